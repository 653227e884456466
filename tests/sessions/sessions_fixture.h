// Shared fixture of the session tests: the whole engine started in this process (private
// HOME, no configuration file), the loop stepped by the test without a terminal, and a
// NETCONF test server on a free loopback TCP port when a test asks for one.
#ifndef VELORIN_TESTS_SESSIONS_FIXTURE_H
#define VELORIN_TESTS_SESSIONS_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine_started.h"
#include "mgr/mgr.h"
#include "mgr/mgr_io.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_vars.h"
#include "test_netconf_server.h"
#include "test_support/log_check.h"

namespace stest {


class SessionsTest : public etest::EngineStarted {
protected:
    void SetUp() override {
        etest::EngineStarted::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // The test steps the loop itself: no terminal is read, nothing is asked.
        tessor_vars_get_cfgvars()->batchmode = true;
        mgr_io_set_stdin_handler(nullptr);
    }

    void TearDown() override {
        if (session_cb_ != nullptr && session_cb_->mgr_sid != 0) {
            mgr_ses_free_session(session_cb_->mgr_sid);
            session_cb_->mgr_sid = 0;
        }
        server_.stop();
        etest::EngineStarted::TearDown();
    }

    // A NETCONF server on plain TCP; 'port' 0: a free one, else that port again.
    void start_server(int port = 0, const std::string &raw_fault = "") {
        velorin::testing::NetconfServerOptions opts;
        opts.ssh = false;
        opts.raw_fault = raw_fault;
        if (port == 0) {
            opts.tcp = true;
        } else {
            opts.extra_args = {"--tcp", "127.0.0.1:" + std::to_string(port)};
        }
        std::string err;
        ASSERT_TRUE(server_.start(opts, &err)) << err;
    }

    // The server as start_server gives it, logging every request it gets (requests()),
    // with 'extra' server options.
    void start_logged_server(const std::vector<std::string> &extra = {}) {
        log_ = (root_ / "requests.log").string();
        velorin::testing::NetconfServerOptions opts;
        opts.ssh = false;
        opts.tcp = true;
        opts.extra_args = {"--request-log", log_};
        opts.extra_args.insert(opts.extra_args.end(), extra.begin(), extra.end());
        std::string err;
        ASSERT_TRUE(server_.start(opts, &err)) << err;
    }
    // The requests the logging server received so far.
    std::string requests() const {
        std::ifstream in(log_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Open a manager session for the default session the way connect does (state 3,
    // manager session, back pointer) and let the loop bring it up.
    ses_cb_t *open_session(bool wait_ready = true) {
        session_cb_->state = MGR_STATE_CONNECTING;
        ses_id_t sid = 0;
        ses_cb_t *scb = nullptr;
        status_t res = mgr_ses_new_session(
            X(server_.user().c_str()), X(server_.password().c_str()), nullptr, nullptr, true,
            nullptr, nullptr, nullptr, X("127.0.0.1"),
            static_cast<uint16_t>(server_.tcp_port()), SES_TRANSPORT_TCP, 1, nullptr, &sid,
            nullptr, nullptr, 0, session_cb_, false, false, -1, &scb);
        EXPECT_EQ(res, STATUS_OK);
        if (res != STATUS_OK) {
            return nullptr;
        }
        session_cb_->mgr_sid = sid;
        if (wait_ready) {
            EXPECT_TRUE(run_until([&] {
                return (session_cb_->state == MGR_STATE_READY && session_cb_->ready) ||
                       session_cb_->state == MGR_STATE_IDLE;
            }));
        }
        return mgr_ses_get_scb(sid);
    }

    // A profile connecting to the test server over TCP, queued.
    session_cfg_t *server_profile(const char *name) {
        status_t res = STATUS_OK;
        session_cfg_t *cfg = new_session_cfg_cli(
            X(name), X("127.0.0.1"), X(server_.user().c_str()), X(server_.password().c_str()),
            nullptr, nullptr, true, nullptr, nullptr, nullptr,
            static_cast<uint16_t>(server_.tcp_port()), 1u << QORV_PROTO_NETCONF11, nullptr, &res);
        EXPECT_NE(cfg, nullptr);
        if (cfg != nullptr) {
            cfg->device_cfg->transport = SES_TRANSPORT_TCP;
            dlq_enque(cfg, &server_cb_->session_cfgQ);
        }
        return cfg;
    }

    velorin::testing::NetconfServer server_;
    std::string log_;   // the request log of start_logged_server
};

}  // namespace stest

#endif
