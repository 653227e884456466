// The session handler: one pass over scripted session states, then real sessions to the
// NETCONF test server (bring-up to command mode 1, break and time-out in the reply wait,
// a bring-up that times out, a completed close, a closed core session).

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "mgr/mgr_rpc.h"
#include "qorv/runstack.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_sessions.h"
#include "sessions_fixture.h"

namespace stest {
namespace {

using Handler = SessionsTest;

struct StateCase {
    uint32_t state;
    bool current;
    uint32_t mode;
    uint32_t expected_state;
    bool expected_ready;
    const char *error;   // error the pass logs, or nullptr
};

// No manager session behind any of these: every connected state is found lost and the
// record returns to state 2; an idle current session in mode 1 takes the next line.
TEST_F(Handler, OnePassOverScriptedStates) {
    tessor_vars_get_cfgvars()->batchmode = false;
    const StateCase cases[] = {
        {MGR_STATE_IDLE, true, CMD_MODE_NONE, MGR_STATE_IDLE, true, nullptr},
        {MGR_STATE_IDLE, false, CMD_MODE_NONE, MGR_STATE_IDLE, false, nullptr},
        {MGR_STATE_IDLE, true, CMD_MODE_AUTOCONFIG, MGR_STATE_IDLE, false, nullptr},
        {MGR_STATE_CREATED, true, CMD_MODE_NONE, MGR_STATE_CREATED, false, nullptr},
        {MGR_STATE_CONNECTING, true, CMD_MODE_NONE, MGR_STATE_IDLE, false, nullptr},
        {MGR_STATE_BRINGUP, true, CMD_MODE_NONE, MGR_STATE_IDLE, true, nullptr},
        {MGR_STATE_READY, true, CMD_MODE_NONE, MGR_STATE_IDLE, false, nullptr},
        {MGR_STATE_WAIT_REPLY, true, CMD_MODE_NONE, MGR_STATE_IDLE, false, nullptr},
        {MGR_STATE_WAIT_CLOSE, true, CMD_MODE_NONE, MGR_STATE_IDLE, false, nullptr},
        {11, true, CMD_MODE_NONE, 11, false, "update session state failed"},
    };
    session_cb_t *other = add_session_cb(server_cb_, nullptr);
    ASSERT_NE(other, nullptr);
    for (const StateCase &c : cases) {
        session_cb_t *record = c.current ? session_cb_ : other;
        server_cb_->cur_session_cb = session_cb_;
        record->state = c.state;
        record->command_mode = c.mode;
        record->mgr_sid = c.state >= MGR_STATE_CONNECTING && c.state <= MGR_STATE_SHUTDOWN
                              ? 999999   // no such manager session
                              : 0;
        record->ready = false;
        if (c.error != nullptr) {
            vtest::expect_logged_error(c.error);
        }
        tessor_session_handler();
        EXPECT_EQ(record->state, c.expected_state) << "state " << c.state;
        EXPECT_EQ(record->ready, c.expected_ready) << "state " << c.state;
        if (c.expected_state == MGR_STATE_IDLE && c.state != MGR_STATE_IDLE) {
            EXPECT_EQ(record->mgr_sid, 0u) << "state " << c.state;
            EXPECT_EQ(record->command_mode, CMD_MODE_NONE);
        }
        record->state = MGR_STATE_IDLE;
        record->command_mode = CMD_MODE_NONE;
    }
    EXPECT_EQ(server_cb_->cur_session_cb, session_cb_);
}

TEST_F(Handler, ShutdownMovesTheFirstSessionToShutdownAndEndsThePass) {
    session_cb_t *other = add_session_cb(server_cb_, nullptr);
    ASSERT_NE(other, nullptr);
    other->state = MGR_STATE_IDLE;
    mgr_request_shutdown();
    tessor_session_handler();
    // The default session comes first; the pass ends there.
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_IDLE));
    EXPECT_FALSE(session_cb_->ready);
    EXPECT_EQ(other->state, static_cast<uint32_t>(MGR_STATE_IDLE));
}

// The bring-up runs to state 5 and command mode 1: the session takes commands, the
// capability report was given and the default target recorded.
TEST_F(Handler, BringUpReachesCommandModeOne) {
    start_server();
    ses_cb_t *scb = open_session();
    ASSERT_NE(scb, nullptr);
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));
    EXPECT_EQ(session_cb_->command_mode, CMD_MODE_NONE);
    EXPECT_TRUE(session_cb_->ready);
    EXPECT_TRUE(session_cb_->report_done);
    EXPECT_NE(session_cb_->default_target, nullptr);
    std::string text = vtest::logged_text();
    EXPECT_NE(text.find("session established for"), std::string::npos) << text;
    EXPECT_NE(text.find("Default target set to: "), std::string::npos);
    EXPECT_EQ(run("get-config source=running"), STATUS_OK);
    EXPECT_TRUE(run_until([&] { return session_cb_->state == MGR_STATE_READY; }));
}

bool drop_reply(ses_cb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    return true;
}

// A raw <get> the silent server never answers; the session waits for it.
void send_unanswered(session_cb_t *session_cb, ses_cb_t *scb, uint32_t timeout) {
    mgr_rpc_req_t *req = mgr_rpc_new_raw_request(scb);
    ASSERT_NE(req, nullptr);
    req->raw_xml = reinterpret_cast<xmlChar *>(strdup("<get/>"));
    req->timeout = timeout;
    ASSERT_EQ(mgr_rpc_send_request(scb, req, drop_reply), STATUS_OK);
    session_cb->state = MGR_STATE_WAIT_REPLY;
}

TEST_F(Handler, BreakInTheReplyWaitDropsTheRequestAndReturnsToIdle) {
    start_server(0, "silent");
    session_cb_->session_vars.autoload = false;   // no module retrieval from a silent peer
    ses_cb_t *scb = open_session();
    ASSERT_NE(scb, nullptr);
    ASSERT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));
    send_unanswered(session_cb_, scb, 0);
    tessor_session_handler();
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_WAIT_REPLY));
    EXPECT_FALSE(session_cb_->ready);

    mgr_request_break();
    tessor_session_handler();
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));
    EXPECT_EQ(session_cb_->command_mode, CMD_MODE_NONE);
    EXPECT_TRUE(session_cb_->ready);
    EXPECT_FALSE(mgr_break_requested());
    EXPECT_EQ(mgr_ses_get_mscb(scb)->reqQ_count, 0u);
}

// The break key between two lines of a script (no request out) stops the script, and
// no other session's pass swallows the break before the current session sees it.
TEST_F(Handler, BreakBetweenScriptLinesStopsTheScript) {
    struct Case {
        const char *name;
        bool default_current;   // else a later session is current, the default idle first
        bool script;
        uint32_t state;
    };
    const Case cases[] = {
        {"default session, no connection", true, true, MGR_STATE_IDLE},
        {"default session, never connected", true, true, MGR_STATE_CREATED},
        {"later session current", false, true, MGR_STATE_IDLE},
        {"no script: nothing to stop", true, false, MGR_STATE_IDLE},
    };
    session_cb_t *other = add_session_cb(server_cb_, nullptr);
    ASSERT_NE(other, nullptr);
    runstack_context_t *rcxt = server_cb_->runstack_context;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        session_cb_t *current = c.default_current ? session_cb_ : other;
        server_cb_->cur_session_cb = current;
        session_cb_->state = MGR_STATE_IDLE;
        other->state = MGR_STATE_IDLE;
        current->state = c.state;
        if (c.script) {
            FILE *fp = tmpfile();
            ASSERT_NE(fp, nullptr);
            fputs("sleep seconds=3600\n", fp);
            rewind(fp);
            ASSERT_EQ(runstack_push(rcxt, X("sleepy.tsc"), fp), STATUS_OK);
        }
        mgr_request_break();
        tessor_session_handler();
        EXPECT_FALSE(mgr_break_requested());
        EXPECT_EQ(runstack_level(rcxt), 0u);
        EXPECT_EQ(runstack_is_canceled(rcxt), c.script);
        runstack_cancel(rcxt);
        runstack_clear_cancel(rcxt);
    }
    server_cb_->cur_session_cb = session_cb_;
}

TEST_F(Handler, TimedOutRequestReturnsTheSessionToIdle) {
    start_server(0, "silent");
    session_cb_->session_vars.autoload = false;   // no module retrieval from a silent peer
    ses_cb_t *scb = open_session();
    ASSERT_NE(scb, nullptr);
    session_cb_->command_mode = CMD_MODE_AUTOCONFIG;
    send_unanswered(session_cb_, scb, 1);
    vtest::expect_logged_error("request to server timed out");
    vtest::expect_logged_error("autoconfig <get-config> failed");
    EXPECT_TRUE(run_until([&] { return session_cb_->state == MGR_STATE_READY; }));
    EXPECT_EQ(session_cb_->command_mode, CMD_MODE_NONE);
    EXPECT_NE(session_cb_get_scb(session_cb_), nullptr);   // the session lives on
}

// A bring-up whose request times out leaves no manager session behind: a late answer
// must not move a record that may be connected again.
TEST_F(Handler, BringUpTimeOutFreesTheManagerSession) {
    tessor_vars_get_cfgvars()->batchmode = false;
    start_server(0, "silent");
    session_cb_->session_vars.autoload = false;   // no module retrieval from a silent peer
    ses_cb_t *scb = open_session();
    ASSERT_NE(scb, nullptr);
    ses_id_t sid = session_cb_->mgr_sid;
    send_unanswered(session_cb_, scb, 1);
    // Still bringing the session up, waiting in a state it cannot leave by itself.
    session_cb_->state = MGR_STATE_BRINGUP;
    scb->state = SES_STATE_ENTRY_POINT_WAIT;
    vtest::expect_logged_error("request to server timed out");
    EXPECT_TRUE(run_until([&] { return session_cb_->state == MGR_STATE_IDLE; }));
    EXPECT_EQ(session_cb_->mgr_sid, 0u);
    EXPECT_EQ(mgr_ses_get_scb(sid), nullptr);
    EXPECT_TRUE(run_until([&] { return session_cb_->ready; }));
}

// The <close-session> reply completes the close: the manager session is freed and the
// default session stays, idle.
TEST_F(Handler, CompletedCloseFreesTheManagerSessionAndKeepsTheDefaultSession) {
    start_server();
    ses_cb_t *scb = open_session();
    ASSERT_NE(scb, nullptr);
    ses_id_t sid = session_cb_->mgr_sid;
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    session_cb_->state = MGR_STATE_WAIT_CLOSE;
    mscb->closed_done = true;
    EXPECT_EQ(process_session_reply(server_cb_, session_cb_, scb, mscb, nullptr, false, 18),
              STATUS_OK);
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_IDLE));
    EXPECT_EQ(session_cb_->mgr_sid, 0u);
    EXPECT_FALSE(session_cb_->deleted);
    EXPECT_EQ(mgr_ses_get_scb(sid), nullptr);
}

// A core session marked closed is freed, and the closed handler runs for its id (read
// before the free) and clears the record.
TEST_F(Handler, ClosedCoreSessionIsFreedAndCleared) {
    start_server();
    ses_cb_t *scb = open_session();
    ASSERT_NE(scb, nullptr);
    ses_id_t sid = session_cb_->mgr_sid;
    EXPECT_TRUE(check_session_deleted(scb));
    scb->closed = true;
    EXPECT_FALSE(check_session_deleted(scb));
    EXPECT_EQ(mgr_ses_get_scb(sid), nullptr);
    EXPECT_EQ(session_cb_->mgr_sid, 0u);
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_IDLE));
    EXPECT_FALSE(check_session_deleted(nullptr));
}

// A connect that never comes up changes nothing: the session current before it is
// current again (a connected one, none, one that failed before), and a named connect
// leaves no saved profile behind; a saved profile it replaced comes back as it was.
const char *const kHelloGarbage[] = {"closed: invalid XML from the server"};

TEST_F(Handler, ConnectThatNeverComesUpChangesNothing) {
    tessor_vars_get_cfgvars()->batchmode = false;
    start_server();
    velorin::testing::NetconfServer bad;   // takes the connection, answers garbage
    velorin::testing::NetconfServerOptions opts;
    opts.ssh = false;
    opts.raw_fault = "hello-garbage";
    std::string err;
    ASSERT_TRUE(bad.start(opts, &err)) << err;
    auto connect = [&](const std::string &name, int port) {
        return "connect " + (name.empty() ? std::string() : "session-name=" + name + " ") +
               "server=127.0.0.1 user=" + server_.user() + " password=" + server_.password() +
               " ncport=" + std::to_string(port) + " transport=tcp";
    };
    auto named = [&](const char *name) { return find_session_cb(server_cb_, X(name)); };
    // Runs a connect to the bad server; true once it is over and its record gone.
    auto fails = [&](const std::string &name) {
        for (const char *e : kHelloGarbage) {
            vtest::expect_logged_error(e);
        }
        EXPECT_EQ(run(connect(name, bad.tcp_port())), STATUS_OK) << name;
        const bool over = run_until([&] {
            session_cb_t *s = named(name.empty() ? "default" : name.c_str());
            return s == nullptr || (s->state == MGR_STATE_IDLE && !s->connect_failed);
        });
        // One more pass: the handler removes what the connect left.
        tessor_session_handler();
        return over;
    };

    ASSERT_EQ(run(connect("up", server_.tcp_port())), STATUS_OK);
    ASSERT_TRUE(run_until([&] {
        session_cb_t *up = named("up");
        return up != nullptr && up->state == MGR_STATE_READY && up->ready;
    }));
    session_cb_t *up = named("up");
    ASSERT_EQ(server_cb_->cur_session_cb, up);
    ASSERT_EQ(run("session-cfg save=kept"), STATUS_OK);
    session_cfg_t *const saved_kept = find_session_cfg(server_cb_, X("kept"));
    ASSERT_NE(saved_kept, nullptr);

    struct Row {
        const char *what;
        session_cb_t *(*before)(server_cb_t *);   // made current before the connect
        const char *name;                          // the connect's session-name
        bool said;   // "stays current": only of a session there to work with
    };
    static session_cb_t *up_cb;
    up_cb = up;
    const Row rows[] = {
        {"named, from a connected session", [](server_cb_t *) { return up_cb; }, "gone", true},
        {"named, from none",
         [](server_cb_t *b) { return find_session_cb(b, X("default")); }, "gone", false},
        {"unnamed, from a connected session", [](server_cb_t *) { return up_cb; }, "", true},
        // The default session's connect failed in the row before.
        {"named, from a session that failed",
         [](server_cb_t *b) { return find_session_cb(b, X("default")); }, "gone", false},
        {"over a saved profile", [](server_cb_t *) { return up_cb; }, "kept", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        session_cb_t *before = row.before(server_cb_);
        ASSERT_NE(before, nullptr);
        set_cur_session_cb(server_cb_, before);
        const std::string was = C(get_session_name(before));
        vtest::LogCapture cap;
        ASSERT_TRUE(fails(row.name));
        EXPECT_EQ(cap.text().find("Session '" + was + "' stays current") != std::string::npos,
                  row.said)
            << cap.text();
        ASSERT_NE(server_cb_->cur_session_cb, nullptr);
        EXPECT_EQ(std::string(C(get_session_name(server_cb_->cur_session_cb))), was);
        EXPECT_EQ(named("gone"), nullptr);
        EXPECT_EQ(find_session_cfg(server_cb_, X("gone")), nullptr);
        // The saved profile itself, as it was.
        session_cfg_t *kept = find_session_cfg(server_cb_, X("kept"));
        ASSERT_EQ(kept, saved_kept);
        EXPECT_EQ(kept->device_cfg->port, server_.tcp_port());
        if (session_cb_t *rec = named("kept")) {
            EXPECT_EQ(rec->session_cfg, kept);
        }
        EXPECT_EQ(up->state, static_cast<uint32_t>(MGR_STATE_READY));
    }
    // A connect refused before it starts leaves the current session too.
    set_cur_session_cb(server_cb_, up);
    vtest::expect_logged_error("missing parameter 'password' (or 'no-password')");
    vtest::expect_logged_error("Connect failed due to missing parameter(s)");
    vtest::expect_logged_error("Connect failed (missing parameter)");
    EXPECT_EQ(run("connect server=127.0.0.1 user=nobody"), STATUS_MISSING_PARAMETER);
    EXPECT_EQ(server_cb_->cur_session_cb, up);
    bad.stop();
}

struct ModeCase {
    uint32_t mode;
    bool anyerrors;
    uint32_t errtag;
    uint32_t lock_index;
    uint32_t expected_mode;
    uint32_t expected_lock_state;   // 0: not looked at
    status_t expected_res;          // what the dispatch returns
    std::vector<const char *> errors;  // logged by the step that follows the reply
};

// Reply dispatch by command mode on a session in the reply wait with nothing else
// queued: back to state 5, the mode's follow-up state. A lock reply sets the state of
// the record being worked on and the lock machine takes its next step: a lock set that
// is complete ends in mode 1 with the locks kept; a refusal to retry waits in mode 8; a
// fatal refusal cleans up at once (this session has no modules: nothing can be sent, so
// the records are cleared); the last unlock clears the set. A step of the engine's own
// work that failed (a refused lock, discard, apply or commit, a save whose copy to
// startup cannot go out) is the dispatch's result.
TEST_F(Handler, ReplyDispatchByCommandMode) {
    const ModeCase cases[] = {
        {CMD_MODE_NONE, false, 18, 0, CMD_MODE_NONE, 0, STATUS_OK, {}},
        {CMD_MODE_AUTOLOCK, false, 18, 0, CMD_MODE_NONE, LOCK_STATE_LOCKED, STATUS_OK, {}},
        {CMD_MODE_AUTOLOCK, true, 12, 0, CMD_MODE_AUTOLOCK, LOCK_STATE_TEMP_ERROR, STATUS_OK,
         {}},
        {CMD_MODE_AUTOLOCK, true, 13, 1, CMD_MODE_AUTOLOCK, LOCK_STATE_TEMP_ERROR, STATUS_OK,
         {}},
        {CMD_MODE_AUTOLOCK, true, 13, 0, CMD_MODE_NONE, LOCK_STATE_NONE, STATUS_OPERATION_FAILED,
         {"fatal error getting lock on the running config", "get-locks failed, starting cleanup",
          "connection lost, canceling release-locks"}},
        {CMD_MODE_AUTODISCARD, true, 18, 0, CMD_MODE_NONE, LOCK_STATE_NONE,
         STATUS_OPERATION_FAILED, {"connection lost, canceling release-locks"}},
        {CMD_MODE_AUTOUNLOCK, false, 18, 2, CMD_MODE_NONE, LOCK_STATE_NONE, STATUS_OK, {}},
        {CMD_MODE_SAVE, false, 18, 0, CMD_MODE_AUTOTEST, 0, STATUS_INTERNAL_VAL, {}},
        {CMD_MODE_SAVE, true, 18, 0, CMD_MODE_AUTOTEST, 0, STATUS_OPERATION_FAILED, {}},
        {CMD_MODE_CONFIG_APPLY, true, 18, 0, CMD_MODE_NONE, 0, STATUS_OPERATION_FAILED, {}},
        {CMD_MODE_GETWALK, false, 18, 0, CMD_MODE_NONE, 0, STATUS_OK, {}},
    };
    for (const ModeCase &c : cases) {
        session_cb_->state = MGR_STATE_WAIT_REPLY;
        session_cb_->command_mode = c.mode;
        session_cb_->saved_command_mode = CMD_MODE_AUTOTEST;
        session_cb_->locks_cur_cfg = static_cast<uint8_t>(c.lock_index);
        session_cb_->keepalive_pending = c.mode == CMD_MODE_NONE;
        // A lock run under way: the record being worked on has its request out; for the
        // candidate the running datastore is locked already.
        session_cb_->locks_active = c.mode == CMD_MODE_AUTOLOCK || c.mode == CMD_MODE_AUTOUNLOCK;
        session_cb_->locks_start = time(nullptr);
        session_cb_->locks_timeout = 0;
        session_cb_->locks_retry_interval = 3600;
        session_cb_->locks_cleanup = true;
        for (lock_cb_t &lc : session_cb_->lock_cb) {
            lc.lock_used = false;
            lc.lock_state = LOCK_STATE_NONE;
        }
        if (session_cb_->locks_active) {
            lock_cb_t &lc = session_cb_->lock_cb[c.lock_index];
            lc.lock_used = true;
            lc.lock_state = c.mode == CMD_MODE_AUTOLOCK ? LOCK_STATE_REQUEST_SENT
                                                        : LOCK_STATE_RELEASE_SENT;
            lc.start_time = time(nullptr);
            if (c.lock_index != 0) {
                session_cb_->lock_cb[0].lock_used = c.mode == CMD_MODE_AUTOLOCK;
                session_cb_->lock_cb[0].lock_state = LOCK_STATE_LOCKED;
            }
        }
        for (const char *e : c.errors) {
            vtest::expect_logged_error(e);
        }
        EXPECT_EQ(process_session_reply(server_cb_, session_cb_, nullptr, nullptr, nullptr,
                                        c.anyerrors, c.errtag),
                  c.expected_res)
            << c.mode;
        EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY)) << c.mode;
        EXPECT_EQ(session_cb_->command_mode, c.expected_mode) << c.mode;
        // The keepalive's answer has come: the next reply is the user's and is shown.
        EXPECT_FALSE(session_cb_->keepalive_pending);
        if (c.expected_lock_state != 0) {
            EXPECT_EQ(session_cb_->lock_cb[c.lock_index].lock_state, c.expected_lock_state)
                << c.mode << " tag " << c.errtag;
        }
    }
    for (lock_cb_t &lc : session_cb_->lock_cb) {
        lc.lock_used = false;
        lc.lock_state = LOCK_STATE_NONE;
    }
    session_cb_->locks_active = false;
    // A schema-server wait expects no reply at all.
    session_cb_->state = MGR_STATE_WAIT_REPLY;
    session_cb_->command_mode = CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER;
    EXPECT_EQ(process_session_reply(server_cb_, session_cb_, nullptr, nullptr, nullptr, false, 18),
              STATUS_INTERNAL_VAL);
    session_cb_->command_mode = CMD_MODE_NONE;
    session_cb_->state = MGR_STATE_IDLE;
}

// A step of the engine's own work that failed ends the reply's road: nothing of the
// reply is kept for a waiting caller (the failure is its answer). A reply in mode 1 is
// kept.
TEST_F(Handler, FailedStepSkipsTheCommonTail) {
    struct Case {
        uint32_t mode;
        bool anyerrors;
        status_t res;
        bool kept;
    };
    const Case cases[] = {
        {CMD_MODE_NONE, true, STATUS_OK, true},
        {CMD_MODE_CONFIG_APPLY, true, STATUS_OPERATION_FAILED, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        mgr_rpc_rpy_t rpy{};
        rpy.reply = val_new_value();
        val_value_t *value = rpy.reply;
        session_cb_->state = MGR_STATE_WAIT_REPLY;
        session_cb_->command_mode = c.mode;
        session_cb_->keep_last_reply = true;
        EXPECT_EQ(process_session_reply(server_cb_, session_cb_, nullptr, nullptr, &rpy,
                                        c.anyerrors, 18),
                  c.res);
        EXPECT_EQ(session_cb_->last_reply, c.kept ? value : nullptr);
        EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));
        EXPECT_EQ(session_cb_->command_mode, CMD_MODE_NONE);
        val_free_value(take_session_last_reply(session_cb_));
        val_free_value(rpy.reply);
    }
    session_cb_->keep_last_reply = false;
    session_cb_->state = MGR_STATE_IDLE;
}

}  // namespace
}  // namespace stest
