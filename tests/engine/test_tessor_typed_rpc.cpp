// A server RPC typed at the prompt, as the server and the session see it: the request
// carries a trace id, a typed close-session ends the session without an automatic
// reconnect (while a lost one gets it), and the command table's mode flags decide what
// the controller and a client without a session may run.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine_fixture.h"
#include "engine_started.h"
#include "mgr/mgr.h"
#include "mgr/mgr_rpc.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_vars.h"
#include "qorv/qorvmod.h"
#include "test_netconf_server.h"
#include "test_support/log_check.h"


namespace {

class TypedRpc : public etest::EngineStarted {
protected:
    // A NETCONF test server over plain TCP and the default session connected to it,
    // ready for typed lines.
    ses_cb_t *connect(velorin::testing::NetconfServer *server) {
        velorin::testing::NetconfServerOptions opts;
        opts.ssh = false;
        opts.tcp = true;
        std::string err;
        EXPECT_TRUE(server->start(opts, &err)) << err;
        if (!server->running()) {
            return nullptr;
        }
        // Nothing is asked: the parameters come from the line.
        tessor_vars_get_cfgvars()->batchmode = true;
        mgr_io_set_stdin_handler(nullptr);
        ses_id_t sid = 0;
        ses_cb_t *scb = nullptr;
        EXPECT_EQ(mgr_ses_new_session(X(server->user().c_str()), X(server->password().c_str()),
                                      nullptr, nullptr, true, nullptr, nullptr, nullptr,
                                      X("127.0.0.1"), static_cast<uint16_t>(server->tcp_port()),
                                      SES_TRANSPORT_TCP, 1, nullptr, &sid, nullptr, nullptr, 0,
                                      session_cb_, false, false, -1, &scb),
                  STATUS_OK);
        if (scb == nullptr) {
            return nullptr;
        }
        EXPECT_TRUE(run_until([&] {
            return scb->state == SES_STATE_READY || scb->state == SES_STATE_CLOSED;
        }));
        if (scb->state != SES_STATE_READY) {
            return nullptr;
        }
        session_cb_->mgr_sid = sid;
        session_cb_->state = MGR_STATE_READY;
        return scb;
    }

    // The request of the line just typed, still waiting for its reply.
    static mgr_rpc_req_t *outstanding(ses_cb_t *scb) {
        mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
        return mscb != nullptr ? static_cast<mgr_rpc_req_t *>(dlq_firstEntry(&mscb->reqQ))
                               : nullptr;
    }

    // The session record once the manager session is gone: idle, and whether a
    // reconnect was armed for it.
    bool wait_cleared() {
        return run_until([&] {
            return session_cb_->mgr_sid == 0 && session_cb_->state == MGR_STATE_IDLE;
        });
    }
};

}  // namespace

TEST_F(TypedRpc, EachTypedRpcCarriesItsOwnTraceId) {
    velorin::testing::NetconfServer server;
    ses_cb_t *scb = connect(&server);
    ASSERT_NE(scb, nullptr);
    // The NMDA get-data reply is set up by the first typed RPC.
    EXPECT_FALSE(session_cb_->get_data_fixed);
    std::string first;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(run("get-config source=running"), STATUS_OK);
        mgr_rpc_req_t *req = outstanding(scb);
        ASSERT_NE(req, nullptr);
        ASSERT_NE(req->trace_id, nullptr);
        EXPECT_NE(C(req->trace_id)[0], 0);
        if (i == 0) {
            first = C(req->trace_id);
        } else {
            EXPECT_NE(first, C(req->trace_id)) << "a fresh id for every request";
        }
        EXPECT_TRUE(session_cb_->get_data_fixed);
        ASSERT_TRUE(run_until([&] { return session_cb_->state == MGR_STATE_READY; }));
    }
    mgr_ses_free_session(session_cb_->mgr_sid);
    session_cb_->mgr_sid = 0;
    session_cb_->state = MGR_STATE_IDLE;
}

TEST_F(TypedRpc, TypedCloseSessionIsNoLossToReconnect) {
    ASSERT_EQ(run("$$auto-reconnect = true"), STATUS_OK);
    ASSERT_EQ(run("$$auto-reconnect-interval = 3600"), STATUS_OK);

    // Positive control: the server goes away under the session; a reconnect is armed.
    {
        velorin::testing::NetconfServer lost;
        ASSERT_NE(connect(&lost), nullptr);
        vtest::expect_logged_error("the server closed the session");
        lost.stop();
        ASSERT_TRUE(wait_cleared());
        EXPECT_TRUE(session_cb_->reconnect_registered);
    }
    session_unregister_auto_reconnect(server_cb_, X("default"));
    ASSERT_FALSE(session_cb_->reconnect_registered);

    // The user ends the session: the server answers and closes, and nothing is armed.
    velorin::testing::NetconfServer server;
    ASSERT_NE(connect(&server), nullptr);
    ASSERT_EQ(run("close-session"), STATUS_OK);
    EXPECT_TRUE(session_cb_->close_sent);
    EXPECT_FALSE(session_cb_->shutdown_sent);
    ASSERT_TRUE(wait_cleared());
    EXPECT_FALSE(session_cb_->reconnect_registered);

    // The transport drops before the answer is read (a server that closes at once):
    // the drop is still the user's doing, and nothing is armed.
    ses_cb_t *scb = connect(&server);
    ASSERT_NE(scb, nullptr);
    const ses_id_t sid = session_cb_->mgr_sid;
    ASSERT_EQ(run("close-session"), STATUS_OK);
    ASSERT_TRUE(session_cb_->close_sent);
    tessor_session_closed_handler(sid);
    server_drop_session(server_cb_, session_cb_);
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_IDLE));
    EXPECT_FALSE(session_cb_->reconnect_registered);
    EXPECT_FALSE(session_cb_->close_sent);
    if (mgr_ses_get_scb(sid) != nullptr) {
        mgr_ses_free_session(sid);
    }
}

TEST_F(TypedRpc, ModeFlagsOfTheCommandTable) {
    struct Row {
        program_mode_t mode;
        const char *line;
        status_t res;
        const char *logged;  // error text, or (for 0) the info text
    };
    const Row rows[] = {
        // Without a session nvsave says why nothing is saved, and a script goes on.
        {PROG_MODE_CLIENT, "nvsave", STATUS_OK, "Not connected, cannot save"},
        {PROG_MODE_CONTROLLER, "nvsave", STATUS_OK, "Not connected, cannot save"},
        // The controller manages no profiles and sessions of its own.
        {PROG_MODE_CONTROLLER, "session-cfg", STATUS_OPERATION_NOT_SUPPORTED,
         "The session-cfg command is not allowed in this mode"},
        {PROG_MODE_CONTROLLER, "start-session", STATUS_OPERATION_NOT_SUPPORTED,
         "The start-session command is not allowed in this mode"},
        {PROG_MODE_CONTROLLER, "group", STATUS_OPERATION_NOT_SUPPORTED,
         "The group command is not allowed in this mode"},
        {PROG_MODE_CONTROLLER, "users-cfg", STATUS_OPERATION_NOT_SUPPORTED,
         "The users-cfg command is not allowed in this mode"},
    };
    const program_mode_t saved = server_cb_->program_mode;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line + std::string(" in mode ") + std::to_string(row.mode));
        server_cb_->program_mode = row.mode;
        vtest::clear_logged_text();
        if (row.res != STATUS_OK) {
            vtest::expect_logged_error(row.logged);
        }
        EXPECT_EQ(run(row.line), row.res);
        EXPECT_NE(vtest::logged_text().find(row.logged), std::string::npos)
            << vtest::logged_text();
    }
    server_cb_->program_mode = saved;
}

TEST_F(TypedRpc, YangCborSubscriptionSwitchesTheNotificationEncoding) {
    // A module of the client's own that defines the YANG-CBOR encoding identity.
    const etest::fs::path dir = root_ / "yang";
    etest::fs::create_directories(dir);
    std::ofstream(dir / "tq-cbor-enc.yang") << R"(module tq-cbor-enc {
  yang-version 1.1;
  namespace "urn:velorin:test:cbor-enc";
  prefix tce;
  import ietf-subscribed-notifications { prefix sn; }
  identity encode-yang-cbor { base sn:encoding; }
}
)";
    std::string src = std::getenv("VELORIN_SOURCE_DIR") != nullptr
                          ? std::getenv("VELORIN_SOURCE_DIR")
                          : std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/tests/"));
    ASSERT_EQ(qorvmod_set_modpath(X((dir.string() + ":" + src + "/yang").c_str())), STATUS_OK);
    qorv_module_t *mod = nullptr;
    ASSERT_EQ(qorvmod_load_module(X("tq-cbor-enc"), nullptr, nullptr, &mod), STATUS_OK);
    ASSERT_NE(mod, nullptr);

    velorin::testing::NetconfServer server;
    ses_cb_t *scb = connect(&server);
    ASSERT_NE(scb, nullptr);
    struct Row {
        const char *encoding;
        bool cbor;
    } rows[] = {{"encode-xml", false}, {"tce:encode-yang-cbor", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.encoding);
        vtest::clear_logged_text();
        // The test server has no subscriptions: its refusal is the reply.
        vtest::expect_logged_error("RPC Error Reply");
        const std::string line =
            std::string("establish-subscription stream=NETCONF encoding=") + row.encoding;
        ASSERT_EQ(run(line), STATUS_OK);
        EXPECT_EQ(scb->cbor, row.cbor);
        // No SID assignments were fetched for this session: said, and switched anyway.
        EXPECT_EQ(vtest::logged_text().find("YANG-CBOR encoding requested but not setup") !=
                      std::string::npos,
                  row.cbor);
        ASSERT_TRUE(run_until([&] { return session_cb_->state == MGR_STATE_READY; }));
    }
    mgr_ses_free_session(session_cb_->mgr_sid);
    session_cb_->mgr_sid = 0;
    session_cb_->state = MGR_STATE_IDLE;
    qorvmod_set_modpath(nullptr);
}
