// The reply handler against the NETCONF test server: one data reply in each display mode,
// echo-replies off, rpc-errors with all their fields, and the handler's fates (no reply,
// a reply nobody owns, a hook that throws, the event-stream handler without a reply).

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "mgr/mgr_rpc.h"
#include "pemb/tessor_register_rsp.h"
#include "pemb/tessor_reply.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_sessions.h"
#include "qorv/rpc_err.h"
#include "qorv/val.h"
#include "quib/session.h"
#include "quib/status_failure.h"
#include "sessions_fixture.h"

namespace stest {
namespace {

class Reply : public SessionsTest {
protected:
    void SetUp() override {
        SessionsTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        start_server();
        if (HasFatalFailure()) {
            return;
        }
        scb_ = open_session();
        ASSERT_NE(scb_, nullptr);
        ASSERT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));
        vars()->echo_replies = true;
    }

    session_vars_t *vars() { return &tessor_vars_get_cfgvars()->session_vars; }

    // Run a command line and wait for its reply; the log text of the reply.
    std::string reply_text(const std::string &line) {
        vtest::clear_logged_text();
        EXPECT_EQ(run(line), STATUS_OK) << line;
        EXPECT_TRUE(run_until([&] { return session_cb_->state == MGR_STATE_READY; })) << line;
        return vtest::logged_text();
    }

    // A request bound to the session, as the manager library would hand it back.
    mgr_rpc_req_t *new_req(const char *name) {
        mgr_rpc_req_t *req = mgr_rpc_new_request(scb_);
        EXPECT_NE(req, nullptr);
        req->name = X(name);
        return req;
    }

    ses_cb_t *scb_ = nullptr;
};

struct ModeCase {
    qorv_display_mode_t mode;
    const char *marker;   // how the reply's envelope looks in this mode
};

TEST_F(Reply, EachDisplayModeOnOneDataReply) {
    const ModeCase cases[] = {
        {QORV_DISPLAY_MODE_PLAIN, "\nrpc-reply {\n  data {\n    interfaces {"},
        {QORV_DISPLAY_MODE_PREFIX, "\nnc:rpc-reply {\n  nc:data {"},
        {QORV_DISPLAY_MODE_MODULE, "netconf:rpc-reply {\n  "},
        {QORV_DISPLAY_MODE_XML, "<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\""},
        {QORV_DISPLAY_MODE_XML_NONS, "<rpc-reply>"},
        {QORV_DISPLAY_MODE_JSON, "netconf:rpc-reply\": {"},
    };
    for (const ModeCase &c : cases) {
        vars()->display_mode = c.mode;
        std::string text = reply_text("get-config source=running");
        EXPECT_NE(text.find("RPC Data Reply"), std::string::npos) << text;
        EXPECT_NE(text.find(c.marker), std::string::npos)
            << "mode " << static_cast<int>(c.mode) << ":\n" << text;
        // The data itself, whatever the mode.
        EXPECT_NE(text.find("velorin-test"), std::string::npos) << text;
        EXPECT_EQ(session_cb_->command_mode, CMD_MODE_NONE);
    }
}

TEST_F(Reply, EchoRepliesOffPrintsNothingButTheSessionGoesOn) {
    vars()->echo_replies = false;
    std::string text = reply_text("get-config source=running");
    EXPECT_EQ(text.find("RPC Data Reply"), std::string::npos) << text;
    EXPECT_EQ(text.find("interfaces"), std::string::npos) << text;
    text = reply_text("lock target=running");
    EXPECT_EQ(text.find("RPC OK Reply"), std::string::npos) << text;
    // Back on: the same request prints its answer.
    vars()->echo_replies = true;
    text = reply_text("unlock target=running");
    EXPECT_NE(text.find("RPC OK Reply"), std::string::npos) << text;
}

TEST_F(Reply, ServerRpcErrorShowsItsFields) {
    reply_text("lock target=running");
    vtest::expect_logged_error("RPC Error Reply");
    std::string text = reply_text("lock target=running");
    EXPECT_NE(text.find("lock-denied"), std::string::npos) << text;
    EXPECT_NE(text.find("protocol"), std::string::npos) << text;
    EXPECT_NE(text.find("error"), std::string::npos) << text;
    EXPECT_NE(text.find("session-id"), std::string::npos) << text;
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));
}

TEST_F(Reply, RpcErrorRecordPrintsEveryField) {
    auto *rpy = static_cast<mgr_rpc_rpy_t *>(calloc(1, sizeof(mgr_rpc_rpy_t)));
    ASSERT_NE(rpy, nullptr);
    dlq_createSQue(&rpy->errQ);
    rpy->kind = MGR_RPY_ERROR;
    rpy->anyerrors = true;
    rpy->msg_id = reinterpret_cast<xmlChar *>(strdup("42"));
    rpy->reply = val_new_value();
    ASSERT_EQ(val_set_name(rpy->reply, X("rpc-reply")), STATUS_OK);
    rpy->reply->btyp = QORV_BT_CONTAINER;
    rpc_err_rec_t *err = rpc_err_new_record();
    ASSERT_NE(err, nullptr);
    err->error_type = RPC_LAYER_APPLICATION;
    err->error_id = RPC_TAG_DATA_EXISTS;
    err->error_severity = RPC_SEVERITY_ERROR;
    err->error_tag = reinterpret_cast<xmlChar *>(strdup("data-exists"));
    err->error_app_tag = reinterpret_cast<xmlChar *>(strdup("too-many"));
    err->error_path = reinterpret_cast<xmlChar *>(strdup("/if:interfaces/if:interface[if:name='eth0']"));
    err->error_message = reinterpret_cast<xmlChar *>(strdup("Data already exists"));
    err->error_message_lang = reinterpret_cast<xmlChar *>(strdup("en"));
    ASSERT_EQ(rpc_err_add_info(err, X("bad-element"), X("interface")), STATUS_OK);
    dlq_enque(err, &rpy->errQ);

    session_cb_->state = MGR_STATE_WAIT_REPLY;
    vtest::expect_logged_error("RPC Error Reply 42");
    EXPECT_TRUE(tessor_reply_handler(scb_, new_req("edit-config"), rpy));
    const std::string text = vtest::logged_text();
    for (const char *field :
         {"application", "data-exists", "error-severity error", "too-many",
          "/if:interfaces/if:interface[if:name='eth0']", "Data already exists", "en",
          "bad-element interface"}) {
        EXPECT_NE(text.find(field), std::string::npos) << field << "\n" << text;
    }
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));
}

// A NETCONF error reply with one rpc-error of the given tag.
mgr_rpc_rpy_t *error_reply(const char *tag) {
    auto *rpy = static_cast<mgr_rpc_rpy_t *>(calloc(1, sizeof(mgr_rpc_rpy_t)));
    dlq_createSQue(&rpy->errQ);
    rpy->kind = MGR_RPY_ERROR;
    rpy->anyerrors = true;
    rpy->msg_id = reinterpret_cast<xmlChar *>(strdup("7"));
    rpy->reply = val_new_value();
    (void)val_set_name(rpy->reply, X("rpc-reply"));
    rpy->reply->btyp = QORV_BT_CONTAINER;
    rpc_err_rec_t *err = rpc_err_new_record();
    err->error_type = RPC_LAYER_APPLICATION;
    err->error_severity = RPC_SEVERITY_ERROR;
    err->error_tag = reinterpret_cast<xmlChar *>(strdup(tag));
    dlq_enque(err, &rpy->errQ);
    return rpy;
}

// A failed commit leaves a discard due in configuration mode and, outside it, when the
// auto-discard-changes setting is on; no other failure and no other request does, and
// another request's reply leaves a discard that is due as it was.
TEST_F(Reply, FailedCommitLeavesADiscardDue) {
    struct Case {
        const char *rpc;
        bool config_mode;
        bool auto_discard;
        bool due_before;
        bool due;
    };
    const Case cases[] = {
        {"commit", false, false, true, false},
        {"commit", true, false, false, true},
        {"commit", false, true, false, true},
        {"edit-config", false, true, false, false},
        {"get-config", true, false, true, true},
    };
    cfgvars_t *cfg = tessor_vars_get_cfgvars();
    const bool saved = cfg->auto_discard_changes;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.rpc) + (c.config_mode ? " config" : "") +
                     (c.auto_discard ? " auto" : ""));
        cfg->auto_discard_changes = c.auto_discard;
        session_cb_->config_mode = c.config_mode;
        session_cb_->discard_pending = c.due_before;
        session_cb_->state = MGR_STATE_WAIT_REPLY;
        vtest::clear_logged_text();
        vtest::expect_logged_error("RPC Error Reply");
        EXPECT_TRUE(tessor_reply_handler(scb_, new_req(c.rpc), error_reply("operation-failed")));
        EXPECT_EQ(session_cb_->discard_pending, c.due);
        EXPECT_EQ(vtest::logged_text().find("<discard-changes> will be sent") !=
                      std::string::npos,
                  c.due && !c.due_before)
            << vtest::logged_text();
        // The note says what the discard takes: the candidate's every uncommitted change,
        // in configuration mode those made before it too.
        EXPECT_EQ(vtest::logged_text().find(
                      "<discard-changes> will be sent.\nIt drops every uncommitted change of "
                      "the candidate") != std::string::npos,
                  c.due && !c.due_before)
            << vtest::logged_text();
        EXPECT_EQ(vtest::logged_text().find("including edits made before configuration "
                                            "mode.\n") != std::string::npos,
                  c.due && !c.due_before && c.config_mode)
            << vtest::logged_text();
    }
    // A commit that succeeds leaves nothing due.
    cfg->auto_discard_changes = true;
    session_cb_->config_mode = false;
    reply_text("commit");
    EXPECT_FALSE(session_cb_->discard_pending);
    cfg->auto_discard_changes = saved;
}

// The reply to the <discard-changes> owed after a refused commit: refused, it says that the
// candidate still holds the edit and how to clear it (after a lock's refusal once the
// lock is gone); a discard the user typed, and one the server takes, say nothing more.
TEST_F(Reply, RefusedOwedDiscardSaysHowToClearTheCandidate) {
    struct Case {
        const char *name;
        bool owed;
        const char *tag;     // nullptr: accepted
        const char *said;    // nullptr: nothing more
    };
    const Case cases[] = {
        {"owed, in-use", true, "in-use", "Once the lock is gone, 'discard-changes'"},
        {"owed, lock-denied", true, "lock-denied", "Once the lock is gone, 'discard-changes'"},
        {"owed, other error", true, "operation-failed",
         "Once the server's error above is resolved, 'discard-changes'"},
        {"typed, in-use", false, "in-use", nullptr},
        {"owed, accepted", true, nullptr, nullptr},
    };
    const std::string still_holds = "the candidate still holds the refused edit";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        session_cb_->discard_sent = c.owed;
        session_cb_->state = MGR_STATE_WAIT_REPLY;
        vtest::clear_logged_text();
        mgr_rpc_rpy_t *rpy = nullptr;
        if (c.tag != nullptr) {
            vtest::expect_logged_error("RPC Error Reply");
            rpy = error_reply(c.tag);
        } else {
            rpy = static_cast<mgr_rpc_rpy_t *>(calloc(1, sizeof(mgr_rpc_rpy_t)));
            dlq_createSQue(&rpy->errQ);
            rpy->kind = MGR_RPY_OK;
            rpy->reply = val_new_value();
            (void)val_set_name(rpy->reply, X("rpc-reply"));
            rpy->reply->btyp = QORV_BT_CONTAINER;
        }
        if (c.said != nullptr) {
            vtest::expect_logged_error(still_holds);
        }
        EXPECT_TRUE(tessor_reply_handler(scb_, new_req("discard-changes"), rpy));
        const std::string text = vtest::logged_text();
        EXPECT_EQ(text.find(still_holds) != std::string::npos, c.said != nullptr) << text;
        if (c.said != nullptr) {
            EXPECT_NE(text.find(c.said), std::string::npos) << text;
        }
        // Answered: a later discard is the user's.
        EXPECT_FALSE(session_cb_->discard_sent);
    }
}

// The <commit> of a save (typed, or after a configuration-mode edit) is answered in the
// save's mode: a refusal prints the server's error there too, in and outside
// configuration mode; an auto-test's save reports the refusal itself.
TEST_F(Reply, RefusedCommitOfASaveShowsTheServersError) {
    struct Case {
        bool config_mode;
        uint32_t saved_mode;
        bool shown;
    };
    const Case cases[] = {
        {false, CMD_MODE_NONE, true},
        {true, CMD_MODE_NONE, true},
        {false, CMD_MODE_AUTOTEST, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.config_mode ? "config " : "") + std::to_string(c.saved_mode));
        session_cb_->config_mode = c.config_mode;
        session_cb_->command_mode = CMD_MODE_SAVE;
        session_cb_->saved_command_mode = c.saved_mode;
        session_cb_->state = MGR_STATE_WAIT_REPLY;
        vtest::clear_logged_text();
        if (c.shown) {
            vtest::expect_logged_error("RPC Error Reply");
        }
        EXPECT_TRUE(tessor_reply_handler(scb_, new_req("commit"), error_reply("in-use")));
        EXPECT_EQ(vtest::logged_text().find("in-use") != std::string::npos, c.shown)
            << vtest::logged_text();
        // The save's mode ends with its refused commit.
        EXPECT_EQ(session_cb_->command_mode, c.saved_mode);
    }
    session_cb_->config_mode = false;
    session_cb_->discard_pending = false;
    session_cb_->command_mode = CMD_MODE_NONE;
    session_cb_->saved_command_mode = 0;
}

// A bare reply of the given kind and HTTP status.
mgr_rpc_rpy_t *http_reply(mgr_rpy_kind_t kind, uint16_t status) {
    auto *rpy = static_cast<mgr_rpc_rpy_t *>(calloc(1, sizeof(mgr_rpc_rpy_t)));
    dlq_createSQue(&rpy->errQ);
    rpy->kind = kind;
    rpy->anyerrors = kind == MGR_RPY_ERROR;
    rpy->http_status = status;
    rpy->http_text = reinterpret_cast<xmlChar *>(strdup(status == 500 ? "Internal Server Error" : "OK"));
    return rpy;
}

TEST_F(Reply, RestconfKeepaliveAnswerIsSilentAndErrorsArmAReconnect) {
    static int hook_calls = 0;
    hook_calls = 0;
    auto hook = [](server_cb_t_ *, session_cb_t_ *, const xmlChar *, const xmlChar *,
                   response_type_t, const xmlChar *, val_value_t_ *, val_value_t_ *,
                   void *) -> status_t {
        ++hook_calls;
        return STATUS_OK;
    };
    ASSERT_EQ(pemb_rsp_register_callback(0, nullptr, hook, nullptr), STATUS_OK);
    const qorv_protocol_t saved = scb_->protocol;
    scb_->protocol = QORV_PROTO_RESTCONF;   // the replies are read as RESTCONF ones

    session_cb_->keepalive_pending = true;
    session_cb_->state = MGR_STATE_WAIT_REPLY;
    vtest::clear_logged_text();
    EXPECT_TRUE(tessor_reply_handler(scb_, new_req("options"), http_reply(MGR_RPY_OK, 200)));
    EXPECT_EQ(vtest::logged_text().find("REST OK Reply"), std::string::npos);
    EXPECT_FALSE(session_cb_->keepalive_pending);
    EXPECT_EQ(hook_calls, 0);
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));

    // The same answer to a typed command is printed and seen by the hooks.
    session_cb_->state = MGR_STATE_WAIT_REPLY;
    EXPECT_TRUE(tessor_reply_handler(scb_, new_req("options"), http_reply(MGR_RPY_OK, 200)));
    EXPECT_NE(vtest::logged_text().find("REST OK Reply options"), std::string::npos);
    EXPECT_EQ(hook_calls, 1);

    // A server error: its status is kept and a reconnect is wanted.
    session_cb_->state = MGR_STATE_WAIT_REPLY;
    vtest::expect_logged_error("REST Error Reply get");
    EXPECT_TRUE(tessor_reply_handler(scb_, new_req("get"), http_reply(MGR_RPY_ERROR, 500)));
    EXPECT_NE(vtest::logged_text().find("HTTP Status: 500 Internal Server Error"),
              std::string::npos);
    EXPECT_EQ(session_cb_->http_status, 500u);
    EXPECT_TRUE(session_cb_->http_error);
    EXPECT_TRUE(session_cb_->reconnect_wanted);
    session_cb_->reconnect_wanted = false;

    scb_->protocol = saved;
    pemb_rsp_unregister_callback(hook);
}

TEST_F(Reply, CompletedCloseReportsTheSessionGone) {
    const ses_id_t sid = session_cb_->mgr_sid;
    session_cb_->state = MGR_STATE_WAIT_CLOSE;
    mgr_ses_get_mscb(scb_)->closed_done = true;
    mgr_rpc_rpy_t *rpy = http_reply(MGR_RPY_OK, 0);
    rpy->reply = val_new_value();
    ASSERT_EQ(val_set_name(rpy->reply, X("rpc-reply")), STATUS_OK);
    rpy->reply->btyp = QORV_BT_CONTAINER;
    EXPECT_FALSE(tessor_reply_handler(scb_, new_req("close-session"), rpy));
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_IDLE));
    EXPECT_EQ(session_cb_->mgr_sid, 0u);
    EXPECT_EQ(mgr_ses_get_scb(sid), nullptr);
    // The default session stays, current.
    EXPECT_EQ(server_cb_->cur_session_cb, session_cb_);
}

TEST_F(Reply, NoReplyClearsTheSession) {
    session_cb_->state = MGR_STATE_WAIT_REPLY;
    vtest::expect_logged_error("no reply parsed");
    EXPECT_FALSE(tessor_reply_handler(scb_, new_req("get"), nullptr));
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_IDLE));
    EXPECT_EQ(session_cb_->mgr_sid, 0u);
    EXPECT_EQ(server_cb_->cur_session_cb, session_cb_);
}

// The manager library's word that the session closed before the reply: freed without a
// message (the close is reported once, by the close check), and an assignment waiting
// for the reply gets nothing; the session is left to the close check.
TEST_F(Reply, SessionDroppedReplyEndsTheWaitQuietly) {
    session_cb_->state = MGR_STATE_WAIT_REPLY;
    server_cb_->result_name = reinterpret_cast<xmlChar *>(strdup("x"));
    server_cb_->result_pending = true;
    auto *rpy = static_cast<mgr_rpc_rpy_t *>(calloc(1, sizeof(mgr_rpc_rpy_t)));
    ASSERT_NE(rpy, nullptr);
    dlq_createSQue(&rpy->errQ);
    rpy->kind = MGR_RPY_NONE;
    rpy->res = STATUS_SESSION_DROPPED;
    rpy->anyerrors = true;
    vtest::clear_logged_text();
    EXPECT_FALSE(tessor_reply_handler(scb_, new_req("get"), rpy));
    EXPECT_EQ(vtest::logged_text().find("no reply parsed"), std::string::npos);
    EXPECT_EQ(server_cb_->result_name, nullptr);
    EXPECT_FALSE(server_cb_->result_pending);
    EXPECT_NE(session_cb_->mgr_sid, 0u);
    EXPECT_EQ(server_cb_->cur_session_cb, session_cb_);
}

TEST_F(Reply, EventStreamHandlerWithoutReplyClearsTheSession) {
    session_cb_->state = MGR_STATE_WAIT_REPLY;
    vtest::expect_logged_error("no HTTP reply parsed");
    EXPECT_FALSE(tessor_reply_sse_handler(scb_, new_req("create-subscription"), nullptr));
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_IDLE));
    EXPECT_EQ(session_cb_->mgr_sid, 0u);
}

TEST_F(Reply, ReplyOfAnUnknownSessionIsDroppedAndFreed) {
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb_);
    ASSERT_NE(mscb, nullptr);
    mscb->session_cb = nullptr;
    auto *rpy = static_cast<mgr_rpc_rpy_t *>(calloc(1, sizeof(mgr_rpc_rpy_t)));
    ASSERT_NE(rpy, nullptr);
    dlq_createSQue(&rpy->errQ);
    vtest::expect_logged_error("session no longer valid");
    // The manager session itself is alive: the result says so.
    EXPECT_TRUE(tessor_reply_handler(scb_, new_req("get"), rpy));
    mscb->session_cb = session_cb_;
}

status_t throwing_hook(server_cb_t_ *, session_cb_t_ *, const xmlChar *, const xmlChar *,
                       response_type_t, const xmlChar *, val_value_t_ *, val_value_t_ *,
                       void *) {
    throw std::runtime_error("hook failed");
}

TEST_F(Reply, ExceptionInAHookFreesRequestAndReply) {
    ASSERT_EQ(pemb_rsp_register_callback(0, nullptr, throwing_hook, nullptr), STATUS_OK);
    vtest::expect_logged_error("reply handler failed");
    // Run through the loop: the request and the reply are the library's until the
    // handler; a leak shows under the sanitizer build.
    EXPECT_EQ(run("get-config source=running"), STATUS_OK);
    EXPECT_TRUE(run_until([&] { return dlq_empty(&mgr_ses_get_mscb(scb_)->reqQ); }));
    pemb_rsp_unregister_callback(throwing_hook);
    EXPECT_NE(session_cb_get_scb(session_cb_), nullptr);
}

status_t status_failure_hook(server_cb_t_ *, session_cb_t_ *, const xmlChar *, const xmlChar *,
                             response_type_t, const xmlChar *, val_value_t_ *, val_value_t_ *,
                             void *) {
    throw quib::StatusFailure("hook refused", STATUS_ACCESS_DENIED);
}

// The failure line names the status a status failure carries; any other exception is
// an internal error.
TEST_F(Reply, ExceptionStatusIsKeptInTheFailureLine) {
    struct Case {
        pemb_rsp_cbfn_t hook;
        status_t shown;
    };
    const Case cases[] = {
        {status_failure_hook, STATUS_ACCESS_DENIED},
        {throwing_hook, STATUS_INTERNAL_GENERAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(get_error_string(c.shown));
        ASSERT_EQ(pemb_rsp_register_callback(0, nullptr, c.hook, nullptr), STATUS_OK);
        const std::string line =
            std::string("reply handler failed (") + get_error_string(c.shown) + ")";
        vtest::clear_logged_text();
        vtest::expect_logged_error(line);
        EXPECT_EQ(run("get-config source=running"), STATUS_OK);
        EXPECT_TRUE(run_until([&] { return dlq_empty(&mgr_ses_get_mscb(scb_)->reqQ); }));
        pemb_rsp_unregister_callback(c.hook);
        EXPECT_NE(vtest::logged_text().find(line), std::string::npos) << vtest::logged_text();
        // The handler stopped before the dispatch that would end the wait.
        session_cb_->state = MGR_STATE_READY;
    }
}

TEST_F(Reply, HostResponseFileTakesTheDumps) {
    quib::Session host(session_cb_->mgr_sid);
    const std::string path = (root_ / "responses.txt").string();
    ASSERT_TRUE(host.openResponseFile(path));
    std::string text = reply_text("get-config source=running");
    EXPECT_EQ(text.find("RPC Data Reply"), std::string::npos) << text;
    EXPECT_EQ(text.find("velorin-test"), std::string::npos) << text;
    host.closeResponseFile();
    EXPECT_NE(etest::read_file(path).find("velorin-test"), std::string::npos);

    // A host that records responses itself: nothing printed at all.
    host.recordResponses(true);
    text = reply_text("get-config source=running");
    EXPECT_EQ(text.find("velorin-test"), std::string::npos) << text;
    host.recordResponses(false);
    text = reply_text("get-config source=running");
    EXPECT_NE(text.find("velorin-test"), std::string::npos) << text;
}

TEST_F(Reply, RegisteredHandlersSeeTheReply) {
    static std::string seen;
    seen.clear();
    auto hook = [](server_cb_t_ *, session_cb_t_ *, const xmlChar *, const xmlChar *sname,
                   response_type_t type, const xmlChar *rname, val_value_t_ *,
                   val_value_t_ *reply, void *) -> status_t {
        seen = std::string(C(rname)) + "/" + C(sname) + "/" + std::to_string(type) + "/" +
               (reply != nullptr ? "value" : "none");
        return STATUS_OK;
    };
    ASSERT_EQ(pemb_rsp_register_callback(0, nullptr, hook, nullptr), STATUS_OK);
    reply_text("get-config source=running");
    pemb_rsp_unregister_callback(hook);
    EXPECT_EQ(seen, "get-config/default/4/value");
}


// The profile's hook runs after the registered handlers and gets the profile's name, the
// manager session, the type and the reply.
TEST_F(Reply, ProfileHookRunsAfterTheRegisteredHandlers) {
    static std::string seen;
    seen.clear();
    auto hook = [](server_cb_t_ *, session_cb_t_ *, const xmlChar *, const xmlChar *,
                   response_type_t, const xmlChar *, val_value_t_ *, val_value_t_ *,
                   void *) -> status_t {
        seen += "registered;";
        return STATUS_OK;
    };
    static uint32_t hook_sid = 0;
    auto profile_hook = [](const xmlChar *name, uint32_t sid, uint32_t type,
                           val_value_t_ *reply) {
        seen += std::string("profile ") + (name != nullptr ? C(name) : "?") + "/" +
                std::to_string(type) + "/" + (reply != nullptr ? "value" : "none") + ";";
        hook_sid = sid;
    };
    session_cfg_t *cfg = malloc_session_cfg();
    ASSERT_NE(cfg, nullptr);
    cfg->name = xml_strdup(X("p1"));
    cfg->reply_cb = profile_hook;
    session_cfg_t *saved = session_cb_->session_cfg;
    session_cb_->session_cfg = cfg;
    ASSERT_EQ(pemb_rsp_register_callback(0, nullptr, hook, nullptr), STATUS_OK);
    reply_text("get-config source=running");
    pemb_rsp_unregister_callback(hook);
    session_cb_->session_cfg = saved;
    free_session_cfg(cfg);
    EXPECT_EQ(seen, "registered;profile p1/4/value;");
    EXPECT_EQ(hook_sid, session_cb_->mgr_sid);
}

}  // namespace
}  // namespace stest
