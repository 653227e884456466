// The show plug-in's entry points on a started engine, called as a plug-in or host
// calls them: the raw callback and its replacement, USERGET start rules and reply
// dispatch, response and session-close callbacks by session name, a keyword named like
// a built-in one, a failing keyword callback's status, and the clean-up. Also: library
// hosts run the reconnect check from the session handler, the client leaves it to the
// line editor.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_started.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_libshow.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_show_extern.h"
#include "pemb/tessor_timer.h"
#include "qorv/qorv.h"
#include "test_support/log_check.h"


namespace {

// Runs the plug-in entry points against a live engine and records what comes back through
// callbacks. Each callback below appends one line to this list, and a test then compares the whole
// list, so a missing, extra or misordered call fails it. The callbacks' return values are chosen
// to show how the engine treats a skip or a failure. The list is global and outlives a test, so
// the fixture empties it before the engine starts.
std::vector<std::string> events;

std::string text(const xmlChar *value) { return value != nullptr ? C(value) : "(null)"; }

// The cookie must be a C string; it labels the line, which shows whose registration was called.
// The line "pass" is declined with STATUS_SKIPPED and any other is taken, so a test can see both
// results come back through the engine.
status_t raw_cb(server_cb_t_ *, session_cb_t_ *, const xmlChar *line, val_value_t_ *reply,
                void *cookie) {
    events.push_back(std::string(static_cast<const char *>(cookie)) + " [" + text(line) +
                     "]" + (reply != nullptr ? " reply" : ""));
    return std::string(text(line)) == "pass" ? STATUS_SKIPPED : STATUS_OK;
}

// The type is noted as its number, so RESPONSE_TYPE_DATA appears as 4 in the expected lines.
status_t response_cb(const xmlChar *addr, const xmlChar *session, response_type_t type,
                     const xmlChar *msg_id, val_value_t *, val_value_t *, void *) {
    events.push_back("response " + text(addr) + " " + text(session) + " " +
                     std::to_string(type) + " " + text(msg_id));
    return STATUS_OK;
}

// Fails on purpose, so the test can check that a failing close callback is logged and still counts
// as found.
status_t closed_cb(const xmlChar *addr, const xmlChar *session, void *) {
    events.push_back("closed " + text(addr) + " " + text(session));
    return STATUS_OPERATION_FAILED;
}

// Returns a status other than STATUS_OK so that the caller's result variable, which starts as
// STATUS_OK, proves the status was passed on.
status_t show_cb(const xmlChar *, obj_template_t *, const xmlChar *args, const xmlChar *,
                 val_value_t *, help_mode_t mode, void *) {
    events.push_back("show [" + text(args) + "] " + std::to_string(static_cast<int>(mode)));
    return STATUS_INVALID_VALUE;
}

status_t timer_cb(const xmlChar *, const xmlChar *session, void *, double) {
    events.push_back("timer " + text(session));
    return STATUS_OK;
}

class ShowExtern : public etest::EngineStarted {
protected:
    void SetUp() override {
        events.clear();
        EngineStarted::SetUp();
    }
    // Looks the keyword up afresh under the input of the show RPC on each call, so the result
    // follows the current state of the tree: a keyword that has been disabled gives nullptr.
    obj_template_t *show_child(const char *name) {
        obj_template_t *rpc = qorv_find_rpc(get_tessor_mod(), X("show"));
        obj_template_t *input = obj_find_child(rpc, X("tessor"), X("input"));
        return obj_find_child(input, X("tessor"), X(name));
    }
};

TEST_F(ShowExtern, RawCallbackTakesLinesFromTheirFirstWordAndIsReplaced) {
    // With nothing registered the line is skipped, which leaves it to the caller.
    EXPECT_EQ(pemb_check_extern_show_raw(server_cb_, session_cb_, X("x")), STATUS_SKIPPED);
    EXPECT_FALSE(server_cb_->show_raw_handler);
    // The cookie is a plain void pointer, so it needs writable storage, and static arrays outlive
    // the test body in which they are registered.
    static char first[] = "first";
    static char second[] = "second";
    ASSERT_EQ(pemb_show_raw_extern_register_callback(raw_cb, first), STATUS_OK);
    EXPECT_TRUE(server_cb_->show_raw_handler);
    // Emptied after the first registration, so the message found below can only come from the
    // second.
    vtest::clear_logged_text();
    ASSERT_EQ(pemb_show_raw_extern_register_callback(raw_cb, second), STATUS_OK);
    EXPECT_NE(vtest::logged_text().find("Replacing show raw callback"), std::string::npos);

    // The callback gets the line without its leading blanks: "  ifaces eth0" arrives as "ifaces
    // eth0".
    EXPECT_EQ(pemb_check_extern_show_raw(server_cb_, session_cb_, X("  ifaces eth0")),
              STATUS_OK);
    EXPECT_EQ(pemb_check_extern_show_raw(server_cb_, session_cb_, X("pass")), STATUS_SKIPPED);
    // Blank text and missing arguments never reach the callback.
    EXPECT_EQ(pemb_check_extern_show_raw(server_cb_, session_cb_, X(" \t ")), STATUS_SKIPPED);
    EXPECT_EQ(pemb_check_extern_show_raw(nullptr, session_cb_, X("x")),
              STATUS_MISSING_PARAMETER);
    // Both lines carry the second cookie and there are no others, so the replaced callback was not
    // called again.
    EXPECT_EQ(events, (std::vector<std::string>{"second [ifaces eth0]", "second [pass]"}));
}

TEST_F(ShowExtern, UsergetStartRulesAndReplyDispatch) {
    static char cookie[] = "raw";
    ASSERT_EQ(pemb_show_raw_extern_register_callback(raw_cb, cookie), STATUS_OK);
    EXPECT_EQ(pemb_show_raw_start_userget(server_cb_, session_cb_, nullptr, false),
              STATUS_MISSING_PARAMETER);
    // Set by hand to stand for a retrieval that is already running.
    session_cb_->command_mode = CMD_MODE_USERGET;
    vtest::expect_logged_error("USERGET already in progress");
    EXPECT_EQ(pemb_show_raw_start_userget(server_cb_, session_cb_, X("/x"), false),
              STATUS_RESOURCE_IN_USE);
    // Another busy mode is refused too, but with a different status from a running USERGET.
    session_cb_->command_mode = CMD_MODE_AUTOLOAD;
    EXPECT_EQ(pemb_show_raw_start_userget(server_cb_, session_cb_, X("/x"), false),
              STATUS_OPERATION_FAILED);
    // Without a connected session the retrieval cannot start: the mode is restored.
    session_cb_->command_mode = CMD_MODE_NONE;
    EXPECT_NE(pemb_show_raw_start_userget(server_cb_, session_cb_, X("/x"), false), STATUS_OK);
    EXPECT_EQ(session_cb_->command_mode, CMD_MODE_NONE);

    // A reply goes to the raw callback with the stored line, which is then freed.
    val_value_t *reply = val_new_value();
    // Must be a heap copy, because the reply handler frees it.
    session_cb_->userget_line = xml_strdup(X("  userget x"));
    // The stored line is passed on as it stands, leading blanks included, unlike a line that goes
    // through pemb_check_extern_show_raw.
    handle_userget_reply(server_cb_, session_cb_, reply, false);
    EXPECT_EQ(session_cb_->userget_line, nullptr);
    session_cb_->userget_line = xml_strdup(X("userget y"));
    vtest::expect_logged_error("USERGET command failed");
    // The last argument marks the reply as an error: the callback is not called, yet the stored
    // line is still freed.
    handle_userget_reply(server_cb_, session_cb_, reply, true);
    EXPECT_EQ(session_cb_->userget_line, nullptr);
    // The handler leaves the reply to its caller, which is why one value serves both calls and is
    // freed here.
    val_free_value(reply);
    EXPECT_EQ(events, (std::vector<std::string>{"raw [  userget x] reply"}));
}

TEST_F(ShowExtern, ResponseAndCloseCallbacksBySessionName) {
    // Taken from the session itself, so the registrations below match whatever name the fixture's
    // session has.
    const std::string name = text(get_session_name(session_cb_));
    ASSERT_EQ(pemb_extern_response_register(1, X("other"), response_cb, nullptr), STATUS_OK);
    // The only registration so far is for "other", so this session's response finds no handler.
    EXPECT_FALSE(check_extern_response_handler(server_cb_, session_cb_, RESPONSE_TYPE_OK,
                                               X("101"), nullptr, nullptr));
    ASSERT_EQ(pemb_extern_response_register(1, X(name.c_str()), response_cb, nullptr),
              STATUS_OK);
    ASSERT_EQ(pemb_extern_response_timeout_register(2, 3, X(name.c_str()), closed_cb, nullptr),
              STATUS_OK);
    // A matching registration makes the response count as handled, and the message id reaches the
    // callback unchanged.
    EXPECT_TRUE(check_extern_response_handler(server_cb_, session_cb_, RESPONSE_TYPE_DATA,
                                              X("102"), nullptr, nullptr));
    vtest::expect_logged_error("pemb_check_extern_response_timeout");
    // True although closed_cb returns a failure: the result tells whether a callback was found,
    // and the failure goes to the log.
    EXPECT_TRUE(check_extern_response_timeout(server_cb_, X(name.c_str())));
    // "other" has a response callback but no close callback; the two are registered separately.
    EXPECT_FALSE(check_extern_response_timeout(server_cb_, X("other")));
    // The address arrives as the text "none", not as a null pointer, which text() would show as
    // "(null)".
    EXPECT_EQ(events, (std::vector<std::string>{"response none " + name + " 4 102",
                                                "closed none " + name}));
}

TEST_F(ShowExtern, KeywordLikeABuiltinDisablesOnlyThatKeyword) {
    status_t res = STATUS_OK;
    obj_template_t *rpc = qorv_find_rpc(get_tessor_mod(), X("show"));
    // Built while the keyword is still enabled, since the registration below takes it out of the
    // parser. The same value set serves both show calls.
    val_value_t *valset = get_valset(server_cb_, session_cb_, rpc, X("terminal"), &res);
    ASSERT_EQ(res, STATUS_OK);
    // Before any registration the keyword is not claimed, so the built-in command would handle it.
    EXPECT_FALSE(pemb_check_extern_do_show(server_cb_, session_cb_, rpc, X("terminal"),
                                           X("default"), valset, HELP_MODE_NORMAL));
    // Both pointers are fetched before the registration, because a disabled keyword can no longer
    // be found by name and its flags are read through the saved pointer.
    obj_template_t *terminal = show_child("terminal");
    obj_template_t *version = show_child("version");
    ASSERT_NE(terminal, nullptr);
    ASSERT_NE(version, nullptr);
    ASSERT_EQ(pemb_show_extern_register_callbacks(X("tessor"), X("terminal"), show_cb, nullptr),
              STATUS_OK);
    // The keyword is gone from the command's parser; its neighbours stay.
    EXPECT_TRUE(terminal->flags & OBJ_FL_DISABLED);
    EXPECT_EQ(show_child("terminal"), nullptr);
    EXPECT_FALSE(version->flags & OBJ_FL_DISABLED);
    EXPECT_EQ(show_child("version"), version);

    // The callback's failure is logged and handed back; the line counts as handled.
    vtest::expect_logged_error("External show function failed");
    status_t cbres = STATUS_OK;
    EXPECT_TRUE(pemb_check_extern_do_show(server_cb_, session_cb_, rpc, X("terminal"),
                                          X("default"), valset, HELP_MODE_BRIEF, &cbres));
    EXPECT_EQ(cbres, STATUS_INVALID_VALUE);
    // HELP_MODE_BRIEF is noted as 1. The single line also shows that the first call, made before
    // the registration, reached no callback.
    EXPECT_EQ(events, (std::vector<std::string>{"show [terminal] 1"}));
    val_free_value(valset);
}

TEST_F(ShowExtern, CleanupDropsRegistrationsAndTimersButTheQueueStays) {
    ASSERT_EQ(pemb_extern_response_register(1, X("default"), response_cb, nullptr), STATUS_OK);
    uint32_t id = 0;
    // An interval of 0 makes the timer due at once, yet it must not run here, as the empty event
    // list at the end checks.
    ASSERT_EQ(pemb_extern_timer_register(&id, 0, timer_cb, nullptr), STATUS_OK);
    pemb_show_extern_cleanup();
    EXPECT_FALSE(check_extern_response_handler(server_cb_, session_cb_, RESPONSE_TYPE_OK,
                                               X("1"), nullptr, nullptr));
    // Counts all timers, so those the engine registered itself must be gone as well as this one.
    EXPECT_EQ(pemb_timer_count(), 0u);
    // Sessions closing afterwards unregister and register on a valid, empty queue.
    pemb_extern_timer_unregister(id);
    // The session may still hold the id of a timer the clean-up has already removed; unregistering
    // such an id must do no harm.
    pemb_extern_timer_unregister(session_cb_->keepalive_timer);
    // No library was loaded in this test, so unloading must also work with nothing to unload.
    showlib_unload();
    EXPECT_FALSE(showlib_loaded());
    EXPECT_TRUE(events.empty());
}

// The reconnect timer of the default session, due at once, counting its runs.
uint32_t arm_default_reconnect(session_cb_t *def) {
    uint32_t id = 0;
    EXPECT_EQ(pemb_extern_timer_register(&id, 0, timer_cb, nullptr), STATUS_OK);
    // The registration names no session. Storing the id in the session, with a reconnect wanted
    // and the state idle, is what sets up the reconnect check the test drives.
    def->reconnect_timer = id;
    def->reconnect_wanted = true;
    def->state = MGR_STATE_IDLE;
    return id;
}

TEST_F(ShowExtern, LibraryHostsRunTimersFromTheSessionHandler) {
    session_cb_t *def = find_session_cb(server_cb_, X("default"));
    ASSERT_NE(def, nullptr);
    // The client: the line editor runs the timers, the session handler does not.
    uint32_t id = arm_default_reconnect(def);
    tessor_session_handler();
    EXPECT_TRUE(events.empty());
    // The timer is removed and the session's copy of its id cleared before the engine is
    // restarted, so no stale id is left behind.
    pemb_extern_timer_unregister(id);
    def->reconnect_timer = 0;

    // Ends the client engine, so every pointer taken from it is dead; the server, default session
    // and current session are all fetched again after the restart.
    tessor_cleanup();
    // The argument true starts the engine as a library host, the one difference from the first
    // half of the test.
    ASSERT_EQ(start_engine(true), STATUS_OK);
    server_cb_ = get_default_server_cb();
    def = find_session_cb(server_cb_, X("default"));
    ASSERT_NE(def, nullptr);
    session_cb_ = server_cb_->cur_session_cb;
    id = arm_default_reconnect(def);
    tessor_session_handler();
    // One handler call gives exactly one run, and the callback is told the name of the session
    // that holds the timer.
    EXPECT_EQ(events, (std::vector<std::string>{"timer default"}));
    pemb_extern_timer_unregister(id);
    def->reconnect_timer = 0;
    // Leaves the session wanting no reconnect when the fixture shuts the engine down.
    def->reconnect_wanted = false;
}

}  // namespace
