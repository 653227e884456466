// Request sending and session clean-up: a send on a dropped session, the fates of a
// cleared session (deleted with its profile, kept, no reconnect after close-session),
// mgrload with server-supplied names of any length, and the small shared routines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pemb/tessor_send.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/val.h"
#include "sessions_fixture.h"

namespace stest {
namespace {

using Send = SessionsTest;

TEST_F(Send, SendOnADroppedSessionFreesTheData) {
    obj_template_t *rpc = nullptr;
    session_cb_->mgr_sid = 999999;   // no such manager session
    session_cb_->state = MGR_STATE_READY;
    // The data is consumed (a leak shows under the sanitizer build).
    EXPECT_EQ(send_request_to_server2(server_cb_, session_cb_, rpc, val_new_value()),
              STATUS_MISSING_PARAMETER);
    rpc = obj_find_template_top(qorv_find_module(X("quib-netconf"), nullptr), X("quib-netconf"),
                                X("get"));
    ASSERT_NE(rpc, nullptr);
    vtest::expect_logged_error("session has been dropped by the server");
    EXPECT_EQ(send_request_to_server(session_cb_, rpc, val_new_value()), STATUS_OPERATION_FAILED);
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));
    session_cb_->mgr_sid = 0;
    session_cb_->state = MGR_STATE_IDLE;
}

// A named session whose record owns its profile.
session_cb_t *add_named(server_cb_t *server_cb, const char *name) {
    auto *cfg = static_cast<session_cfg_t *>(calloc(1, sizeof(session_cfg_t)));
    cfg->name = reinterpret_cast<xmlChar *>(strdup(name));
    dlq_createSQue(&cfg->start_commandQ);
    dlq_createSQue(&cfg->varQ);
    dlq_createSQue(&cfg->event_handlerQ);
    session_cb_t *session_cb = add_session_cb(server_cb, cfg);
    session_cb->cfg_owned = true;
    session_cb->state = MGR_STATE_READY;
    return session_cb;
}

TEST_F(Send, ClearedSessionFates) {
    // The controller disconnected it: record and profile go. The profile's name is read
    // before the connection is cleaned (the sanitizer build shows a stale read).
    session_cb_t *gone = add_named(server_cb_, "gone");
    gone->no_reconnect = true;
    server_cb_->cur_session_cb = gone;
    clear_server_cb_session(server_cb_, gone, STATUS_WARN_SESSION_CLOSED_BY_REMOTE_PEER);
    EXPECT_EQ(find_session_cb(server_cb_, X("gone")), nullptr);
    EXPECT_EQ(server_cb_->cur_session_cb, session_cb_);

    // Stopped by name: kept, idle, flags cleared, no reconnect registered.
    session_cb_t *stopped = add_named(server_cb_, "stopped");
    stopped->stop_requested = true;
    stopped->reconnect_wanted = true;
    stopped->session_cfg->reconnect_wanted = true;
    clear_server_cb_session(server_cb_, stopped, STATUS_WARN_SESSION_CLOSED_BY_REMOTE_PEER);
    EXPECT_EQ(find_session_cb(server_cb_, X("stopped")), stopped);
    EXPECT_EQ(stopped->state, static_cast<uint32_t>(MGR_STATE_IDLE));
    EXPECT_FALSE(stopped->stop_requested);
    EXPECT_FALSE(stopped->session_cfg->reconnect_registered);

    // close-session sent on the default session with auto-reconnect wanted: none armed.
    session_cb_->close_sent = true;
    session_cb_->reconnect_wanted = true;
    session_cb_->state = MGR_STATE_READY;
    clear_server_cb_session(server_cb_, session_cb_, STATUS_WARN_SESSION_CLOSED_BY_REMOTE_PEER);
    EXPECT_FALSE(session_cb_->reconnect_registered);
    EXPECT_FALSE(session_cb_->close_sent);
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_IDLE));
    session_cb_->reconnect_wanted = false;

    session_cfg_t *cfg = stopped->session_cfg;
    dlq_remove(stopped);
    stopped->session_cfg = nullptr;
    stopped->cfg_owned = false;
    free_session_cb(stopped);
    free(cfg->name);
    free(cfg);
}

TEST_F(Send, MgrloadLineFitsAnyServerName) {
    EXPECT_EQ(call_do_mgrload(nullptr, nullptr, nullptr), STATUS_VARIABLE_NOT_FOUND);
    // Names far longer than any fixed line: the whole line reaches the dispatcher, which
    // refuses it (the mgrload command is not built yet); the refusal is the result, not
    // a success, and nothing overflows.
    const std::string name(5000, 'm');
    const std::string rev(3000, '1');
    vtest::expect_logged_error("mgrload command");  // refused: not allowed
    status_t res = call_do_mgrload(X(name.c_str()), X(rev.c_str()), X("extra=1"));
    EXPECT_EQ(res, STATUS_OPERATION_FAILED);
    EXPECT_EQ(qorv_find_module(X(name.c_str()), nullptr), nullptr);
}

TEST_F(Send, SmallRoutines) {
    rawline_t *raw = new_rawline(X("  \t show vars \n"));
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(C(raw->line), "show vars");
    free_rawline(raw);
    free_rawline(nullptr);

    xmlChar text[] = "a-b--c-";
    removeChar(text, '-');
    EXPECT_STREQ(C(text), "abc");
    removeChar(nullptr, '-');

    struct AddrCase {
        const char *env;
        const char *addr;
    } cases[] = {
        {"10.0.0.1 5555 10.0.0.2 22", "10.0.0.2"},
        {"10.0.0.1 5555 10.0.0.2", nullptr},
        {nullptr, nullptr},
    };
    for (const AddrCase &c : cases) {
        if (c.env != nullptr) {
            setenv("SSH_CONNECTION", c.env, 1);
        } else {
            unsetenv("SSH_CONNECTION");
        }
        xmlChar *addr = get_server_addr_from_ssh();
        if (c.addr != nullptr) {
            ASSERT_NE(addr, nullptr);
            EXPECT_STREQ(C(addr), c.addr);
        } else {
            EXPECT_EQ(addr, nullptr);
        }
        free(addr);
    }
    unsetenv("SSH_CONNECTION");
}

}  // namespace
}  // namespace stest
