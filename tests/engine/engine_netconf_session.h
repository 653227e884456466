// A manager-library NETCONF session over TCP to the in-process test server, for the
// engine tests that need a live connection under a session record.
#ifndef VELORIN_TESTS_ENGINE_NETCONF_SESSION_H
#define VELORIN_TESTS_ENGINE_NETCONF_SESSION_H

#include <gtest/gtest.h>

#include <string>

#include "engine_started.h"
#include "mgr/mgr.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor_vars.h"
#include "test_netconf_server.h"

namespace etest {

// The engine started, plus a live session for a record when a test needs one.
class EngineWithNetconf : public EngineStarted {
protected:
    // A session for 'session_cb', stepped until the manager library has it ready; *sid
    // and *scb name it. The session record is set connected.
    static void open_tcp_session(const velorin::testing::NetconfServer &server,
                                 session_cb_t *session_cb, ses_id_t *sid, ses_cb_t **scb) {
        ASSERT_EQ(mgr_ses_new_session(X(server.user().c_str()), X(server.password().c_str()),
                                      nullptr, nullptr, true, nullptr, nullptr, nullptr,
                                      X("127.0.0.1"), static_cast<uint16_t>(server.tcp_port()),
                                      SES_TRANSPORT_TCP, 1, nullptr, sid, nullptr, nullptr, 0,
                                      session_cb, false, false, -1, scb),
                  STATUS_OK);
        ses_cb_t *got = *scb;
        ASSERT_TRUE(run_until([got] {
            return got->state == SES_STATE_READY || got->state == SES_STATE_CLOSED;
        }));
        ASSERT_EQ(got->state, SES_STATE_READY);
        session_cb->mgr_sid = *sid;
        session_cb->state = MGR_STATE_READY;
    }

    // 'server' started with plain TCP, and a session to it for the default record. The
    // loop steps of the test read no terminal and nothing is asked.
    void start_and_open(velorin::testing::NetconfServer &server, ses_id_t *sid, ses_cb_t **scb) {
        velorin::testing::NetconfServerOptions opts;
        opts.ssh = false;
        opts.tcp = true;
        std::string err;
        ASSERT_TRUE(server.start(opts, &err)) << err;
        tessor_vars_get_cfgvars()->batchmode = true;
        mgr_io_set_stdin_handler(nullptr);
        ASSERT_NO_FATAL_FAILURE(open_tcp_session(server, session_cb_, sid, scb));
    }
};

}  // namespace etest

#endif
