// Notifications: the event-callback registry, dispatch to callbacks, echo and event log,
// the event-log search, the capability texts and the term-msg handler.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "engine_started.h"
#include "pemb/tessor_notif.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/qorv.h"
#include "qorv/val.h"
#include "qorv/xml_rd.h"
#include "qorv/xml_val.h"
#include "qorv/xmlns.h"
#include "qorv/xpath.h"
#include "qorv/xpath_val.h"
#include "quib/session.h"
#include "test_support/log_check.h"

namespace {


// Drives the notification dispatch with hand-built messages and checks what it calls, prints,
// keeps and hands on. Callbacks leave their traces in the variables here, since a plain function
// pointer carries no state of its own; the fixture empties the call list and the seen session
// before a test, while the search variables are reset by the tests that use them. A message
// belongs to the test until the dispatch reports it consumed, and then to the event log. Later
// tests restart the engine in library mode or step through the program modes to show where echo
// and log stay off.
std::vector<std::string> g_calls;
session_cb_t *g_current = nullptr;
// The fixture does not clear this, so a test empties it before each search; otherwise positions
// from the previous search would be compared too.
std::vector<uint32_t> g_found;
// Must be put back to STATUS_OK after use, because the fixture's set-up does not touch it.
status_t g_search_res = STATUS_OK;

// The returned status steers the search: STATUS_OK lets it go on to the next match, while
// STATUS_SKIPPED stops it at once and becomes the result of the search itself.
status_t collect(session_cb_t *, mgr_not_msg_t *, uint32_t position, void *, void *) {
    g_found.push_back(position);
    return g_search_res;
}

void cb_a(session_cb_t *, const xmlChar *, const xmlChar *, const xmlChar *, val_value_t *) {
    g_calls.push_back("a");
}
void cb_b(session_cb_t *, const xmlChar *, const xmlChar *, const xmlChar *, val_value_t *) {
    g_calls.push_back("b");
    // The current session has to be read from inside the callback. The dispatch puts the previous
    // one back before it returns, so the test could not see the switch afterwards.
    g_current = get_default_server_cb()->cur_session_cb;
}

// Lists the callbacks of one module and event in the order the registry yields them. Each found
// entry is passed back as the place to continue from, and nullptr starts at the front, so a
// callback registered twice shows up twice.
std::vector<tessor_notif_cbfn_t> registered(const char *mod, const char *event) {
    std::vector<tessor_notif_cbfn_t> out;
    for (event_cb_t *cb = find_event_cb(X(mod), X(event), nullptr); cb != nullptr;
         cb = find_event_cb(X(mod), X(event), cb)) {
        out.push_back(cb->cbfn);
    }
    return out;
}

class NotifTest : public etest::EngineStarted {
protected:
    // The base set-up comes first because the module lookup needs a started engine. A failed
    // assertion in the lookup only leaves that helper, but GoogleTest then skips the test body, so
    // tests can rely on the template being there.
    void SetUp() override {
        EngineStarted::SetUp();
        g_calls.clear();
        g_current = nullptr;
        find_term_msg();
    }

    // Kept apart from the set-up so that a test which restarts the engine can fetch the template
    // again; the old pointer belongs to the schema of the engine that was cleaned up.
    void find_term_msg() {
        qorv_module_t *mod = qorv_find_module(X("harvane-term-msg"), nullptr);
        ASSERT_NE(mod, nullptr);
        term_msg_obj_ = qorv_find_object(mod, X("term-msg"));
        ASSERT_NE(term_msg_obj_, nullptr);
    }

    // A received "term-msg" notification with 'data' and eventTime 'when'.
    mgr_not_msg_t *term_msg(const char *data, const char *when) {
        // Zeroed memory, so fields not set below are null or zero. The event is a child of the
        // root, and the message's event pointer only refers into that tree; freeing the event
        // separately would break it.
        auto *msg = static_cast<mgr_not_msg_t *>(calloc(1, sizeof(mgr_not_msg_t)));
        val_value_t *root = val_new_value();
        val_set_name(root, X("notification"));
        root->btyp = QORV_BT_CONTAINER;
        val_value_t *event = val_new_value();
        // The event takes its type from the schema, which lets it be matched by module and name.
        // The root above gets just a name and a container type by hand.
        val_init_from_template(event, term_msg_obj_);
        status_t res = STATUS_OK;
        val_value_t *leaf = val_make_simval_obj(
            obj_find_child(term_msg_obj_, X("harvane-term-msg"), X("data")), X(data), &res);
        val_add_child(leaf, event);
        val_add_child(event, root);
        msg->notification = root;
        msg->event = event;
        times_.push_back(when);
        msg->event_time = X(times_.back().c_str());
        msg->event_name = val_name(event);
        return msg;
    }

    // Hands a message over and settles who frees it. True means the dispatch took it, and the
    // caller must not free it; false means it has already been freed here. Either way a caller
    // should not use the message pointer without finding it again in the event log.
    bool dispatch(mgr_not_msg_t *msg, session_cb_t *session_cb = nullptr) {
        bool consumed = false;
        // The fixed session id 7 is what the expected log texts and the host session handle in
        // these tests refer to.
        tessor_notif_dispatch(server_cb_, session_cb != nullptr ? session_cb : session_cb_, 7,
                              msg, &consumed);
        if (!consumed) {
            mgr_not_free_msg(msg);
        }
        return consumed;
    }

    obj_template_t *term_msg_obj_ = nullptr;
    // A deque, because its elements stay where they are when more are appended. Messages kept in
    // the event log still point at these characters, and a growing vector would move short strings
    // and leave those pointers dangling.
    std::deque<std::string> times_;
};

TEST_F(NotifTest, RegistryOrder) {
    const char *m = "test-mod";
    ASSERT_EQ(register_notif_event_handler(X(m), X("ev"), cb_a), STATUS_OK);
    ASSERT_EQ(register_notif_event_handler(X(m), X("ev"), cb_b), STATUS_OK);
    // The registry accepts the same callback twice as two entries, so it takes two calls to
    // unregister it completely.
    ASSERT_EQ(register_notif_event_handler(X(m), X("ev"), cb_a), STATUS_OK);  // duplicate
    ASSERT_EQ(register_notif_event_handler(X(m), X("a-ev"), cb_b), STATUS_OK);
    ASSERT_EQ(register_notif_event_handler(X("a-mod"), X("ev"), cb_b), STATUS_OK);
    // The later registration of a pair comes first; other pairs stay apart.
    EXPECT_EQ(registered(m, "ev"), (std::vector<tessor_notif_cbfn_t>{cb_a, cb_b, cb_a}));
    EXPECT_EQ(registered(m, "a-ev"), (std::vector<tessor_notif_cbfn_t>{cb_b}));
    EXPECT_TRUE(registered(m, "zz").empty());
    // Unregistering removes one entry only; an unknown callback changes nothing.
    unregister_notif_event_handler(X(m), X("ev"), cb_a);
    // Shows which duplicate went. From a, b, a the newest entry at the front was removed, leaving
    // b, a; removing the oldest would have left a, b. The list before could not tell, since it
    // reads the same both ways.
    EXPECT_EQ(registered(m, "ev"), (std::vector<tessor_notif_cbfn_t>{cb_b, cb_a}));
    unregister_notif_event_handler(X(m), X("nothing"), cb_a);
    unregister_notif_event_handler(X(m), X("ev"), cb_a);
    unregister_notif_event_handler(X(m), X("ev"), cb_b);
    unregister_notif_event_handler(X(m), X("a-ev"), cb_b);
    unregister_notif_event_handler(X("a-mod"), X("ev"), cb_b);
    EXPECT_TRUE(registered(m, "ev").empty());
    // Start-up registered the capability change and the terminal messages.
    EXPECT_EQ(registered("ietf-netconf-notifications", "netconf-capability-change").size(), 1u);
    EXPECT_EQ(registered("harvane-term-msg", "term-msg").size(), 1u);
}

// The collector's block stands for every UDP-Notif publisher: its messages name the
// collector, not the "default" that a block without a profile would show.
TEST_F(NotifTest, CollectorMessagesNameTheCollector) {
    // The dispatch is given this same session, so the label must come from the block's collector
    // field and not from a different session.
    server_cb_->collector_session = session_cb_;
    vtest::clear_logged_text();
    EXPECT_TRUE(dispatch(term_msg("pushed", "2026-01-01T00:00:00Z")));
    server_cb_->collector_session = nullptr;  // owned by the fixture
    const std::string text = vtest::logged_text();
    EXPECT_NE(text.find("Incoming notification for session 7 [UDP-Notif collector]:"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("[default]"), std::string::npos) << text;
}

TEST_F(NotifTest, DispatchEchoesLogsAndPrintsTermMsg) {
    ASSERT_EQ(register_notif_event_handler(X("harvane-term-msg"), X("term-msg"), cb_b),
              STATUS_OK);
    // Empties the captured log so that the searches below see the output of this one dispatch.
    vtest::clear_logged_text();
    EXPECT_TRUE(dispatch(term_msg("reboot in 5\x1b[2J", "2026-01-01T00:00:00Z")));
    const std::string text = vtest::logged_text();
    EXPECT_NE(text.find("Incoming notification for session 7 [default]:"), std::string::npos);
    // The single byte 0x1b must come out as the four visible characters \x1b, with the harmless
    // "[2J" unchanged. The newline in front checks that the message starts on its own line.
    EXPECT_NE(text.find("\nreboot in 5\\x1b[2J\n"), std::string::npos) << text;
    // The echo shows the server's text visibly too: no raw control byte reaches the screen.
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    // The handler registered at start-up runs as well but does not write to this list, so "b"
    // stands alone while the printed text above proves the other one ran.
    EXPECT_EQ(g_calls, std::vector<std::string>{"b"});
    EXPECT_EQ(dlq_count(&session_cb_->notif_eventlogQ), 1u);

    // Echo off and with-term-msg off: nothing shown, still logged and consumed.
    session_cb_->session_vars.echo_notifs = false;
    // Both switches have to be off for silence: the echo shows the message text as part of the
    // notification, and the term-msg handler prints it separately.
    session_cb_->session_vars.with_term_msg = false;
    vtest::clear_logged_text();
    EXPECT_TRUE(dispatch(term_msg("quiet", "2026-01-02T00:00:00Z")));
    EXPECT_EQ(vtest::logged_text().find("quiet"), std::string::npos);
    EXPECT_EQ(vtest::logged_text().find("Incoming"), std::string::npos);
    // The count goes from 1 to 2, so the display switches have no influence on what is kept.
    EXPECT_EQ(dlq_count(&session_cb_->notif_eventlogQ), 2u);

    unregister_notif_event_handler(X("harvane-term-msg"), X("term-msg"), cb_b);
}

TEST_F(NotifTest, OtherSessionIsCurrentWhileHandled) {
    ASSERT_EQ(register_notif_event_handler(X("harvane-term-msg"), X("term-msg"), cb_b),
              STATUS_OK);
    session_cb_t *other = new_session_cb(server_cb_, nullptr);
    ASSERT_NE(other, nullptr);
    other->session_vars.echo_notifs = false;
    vtest::clear_logged_text();
    EXPECT_TRUE(dispatch(term_msg("for other", "2026-01-01T00:00:00Z"), other));
    // The two checks belong together: the addressed session was current inside the callback, and
    // the fixture's session is current again after the dispatch.
    EXPECT_EQ(g_current, other);
    EXPECT_EQ(server_cb_->cur_session_cb, session_cb_);
    EXPECT_EQ(vtest::logged_text().find("Incoming"), std::string::npos);
    EXPECT_EQ(dlq_count(&other->notif_eventlogQ), 1u);
    free_session_cb(other);
    unregister_notif_event_handler(X("harvane-term-msg"), X("term-msg"), cb_b);
}

// Callbacks that take entries out of the registry while the dispatch walks it (an event
// handler turning with-term-msg off takes its own): the walk steps past every removed
// entry, reaches the live ones, and the removed ones are gone afterwards.
void cb_self(session_cb_t *, const xmlChar *, const xmlChar *, const xmlChar *, val_value_t *) {
    g_calls.push_back("self");
    // Removes the very entry that is being run, so the walk must still be able to move on from it.
    unregister_notif_event_handler(X("harvane-term-msg"), X("term-msg"), cb_self);
}
void cb_next(session_cb_t *, const xmlChar *, const xmlChar *, const xmlChar *, val_value_t *) {
    g_calls.push_back("next");
    // Removes the entry the walk would visit next. It was registered just before this callback and
    // therefore sits directly behind it.
    unregister_notif_event_handler(X("harvane-term-msg"), X("term-msg"), cb_a);
}

TEST_F(NotifTest, CallbacksMayUnregisterDuringTheDispatch) {
    const struct {
        const char *what;
        tessor_notif_cbfn_t first;  // runs first: registered last
        std::vector<std::string> calls;
        std::vector<tessor_notif_cbfn_t> left;
    } cases[] = {
        {"itself", cb_self, {"self", "a"}, {cb_a}},
        {"the entry after it", cb_next, {"next"}, {cb_next}},
    };
    session_cb_->session_vars.echo_notifs = false;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        g_calls.clear();
        // Start-up has its own handler for this event. The snapshot is taken before the row
        // registers anything, so the expectation does not depend on how many such entries there
        // are.
        std::vector<tessor_notif_cbfn_t> before = registered("harvane-term-msg", "term-msg");
        ASSERT_EQ(register_notif_event_handler(X("harvane-term-msg"), X("term-msg"), cb_a),
                  STATUS_OK);
        ASSERT_EQ(register_notif_event_handler(X("harvane-term-msg"), X("term-msg"), c.first),
                  STATUS_OK);
        EXPECT_TRUE(dispatch(term_msg("walk", "2026-01-01T00:00:00Z")));
        EXPECT_EQ(g_calls, c.calls);
        std::vector<tessor_notif_cbfn_t> left = c.left;
        // Older entries come behind newer ones, so the start-up handlers follow whatever this row
        // leaves. For the first row that is cb_a and then the snapshot.
        left.insert(left.end(), before.begin(), before.end());
        EXPECT_EQ(registered("harvane-term-msg", "term-msg"), left);
        // Takes out the survivors so that the next row starts from the same registry as this one
        // did.
        for (tessor_notif_cbfn_t cb : c.left) {
            unregister_notif_event_handler(X("harvane-term-msg"), X("term-msg"), cb);
        }
    }
}

// The kept notifications are read against the connection's modules: they go with the
// connection, before its modules may (a search or eventlog found freed schema nodes).
TEST_F(NotifTest, EventLogGoesWithTheConnection) {
    // A session of its own, so that its connection can be cleaned without disturbing the one the
    // fixture holds.
    session_cb_t *other = new_session_cb(server_cb_, nullptr);
    ASSERT_NE(other, nullptr);
    other->session_vars.echo_notifs = false;
    ASSERT_TRUE(dispatch(term_msg("one", "2026-01-01T00:00:00Z"), other));
    ASSERT_TRUE(dispatch(term_msg("two", "2026-01-02T00:00:00Z"), other));
    g_found.clear();
    EXPECT_EQ(pemb_notif_search_eventlog(other, 0, 0, nullptr, nullptr, X("harvane-term-msg"),
                                         nullptr, nullptr, collect, nullptr, nullptr),
              STATUS_OK);
    EXPECT_EQ(g_found, (std::vector<uint32_t>{1, 2}));
    // Ends the connection only. The session block stays valid, which allows the same search to be
    // repeated below; an empty log then gives STATUS_OK with no matches, not an error.
    clean_session_cb_conn(other);
    EXPECT_TRUE(dlq_empty(&other->notif_eventlogQ));
    g_found.clear();
    EXPECT_EQ(pemb_notif_search_eventlog(other, 0, 0, nullptr, nullptr, X("harvane-term-msg"),
                                         nullptr, nullptr, collect, nullptr, nullptr),
              STATUS_OK);
    EXPECT_TRUE(g_found.empty());
    free_session_cb(other);
}

TEST_F(NotifTest, HostSessionGetsItOutsideGatewayMode) {
    // Opened for the id the dispatch helper uses, on the default server block; with another id the
    // handle would not be the one addressed.
    quib::Session handle = quib::Session::open(7, quib::Token("server_cbs", "default"));
    ASSERT_TRUE(handle.openResponseFile());
    int to_session = 0;
    std::vector<ses_id_t> to_any;
    handle.onNotification([&](const val_value_t *) { ++to_session; });
    quib::Session::onAnyNotification(
        [&](ses_id_t sid, const val_value_t *) { to_any.push_back(sid); });
    EXPECT_TRUE(dispatch(term_msg("for the host", "2026-01-01T00:00:00Z")));
    EXPECT_EQ(to_session, 1);
    EXPECT_EQ(to_any, std::vector<ses_id_t>{7});
    // Taking the responses also empties the list, so the later check for an empty list can only be
    // upset by the second notification.
    std::vector<quib::Response> got = handle.takeResponses();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].isError);
    EXPECT_NE(got[0].text.find("for the host"), std::string::npos) << got[0].text;

    // A gateway publishes; the host session is not told.
    server_cb_->gateway_mode = true;
    // The result is not needed: if the gateway path does not consume the message, the helper has
    // freed it.
    dispatch(term_msg("gateway", "2026-01-02T00:00:00Z"));
    server_cb_->gateway_mode = false;
    EXPECT_EQ(to_session, 1);
    EXPECT_TRUE(handle.takeResponses().empty());
    // The callbacks above capture local variables by reference and other tests dispatch for
    // session 7 too, so neither may stay in place once this test returns.
    quib::Session::onAnyNotification(nullptr);
    quib::Session::forget(7);
}

// In library mode callbacks run (with the notification's session current), but nothing is
// echoed or kept: the host program has the notification.
TEST_F(NotifTest, LibraryModeNeitherEchoesNorKeeps) {
    // The fixture has already started an engine in the normal mode, so it is taken down before the
    // library start. That makes the template and both block pointers stale, which is why they are
    // all fetched again below.
    tessor_cleanup();
    ASSERT_EQ(start_engine(true), STATUS_OK);
    ASSERT_TRUE(get_library_mode());
    find_term_msg();
    server_cb_ = get_default_server_cb();
    ASSERT_NE(server_cb_, nullptr);
    // Without a current session there would be nothing for the dispatch to switch away from and
    // restore, and the check on that would prove little.
    if (server_cb_->cur_session_cb == nullptr) {
        server_cb_->cur_session_cb = new_session_cb(server_cb_, nullptr);
    }
    session_cb_ = server_cb_->cur_session_cb;
    ASSERT_NE(session_cb_, nullptr);
    session_cb_t *other = new_session_cb(server_cb_, nullptr);
    ASSERT_NE(other, nullptr);
    // Echo is switched on deliberately, so that the missing output can only be due to library
    // mode.
    other->session_vars.echo_notifs = true;
    ASSERT_EQ(register_notif_event_handler(X("harvane-term-msg"), X("term-msg"), cb_b),
              STATUS_OK);
    vtest::clear_logged_text();
    // False here means the dispatch did not keep the message, and the helper has freed it.
    EXPECT_FALSE(dispatch(term_msg("library", "2026-01-01T00:00:00Z"), other));
    EXPECT_EQ(g_calls, std::vector<std::string>{"b"});
    EXPECT_EQ(g_current, other);
    EXPECT_EQ(server_cb_->cur_session_cb, session_cb_);
    EXPECT_EQ(vtest::logged_text().find("Incoming"), std::string::npos);
    EXPECT_TRUE(dlq_empty(&other->notif_eventlogQ));
    unregister_notif_event_handler(X("harvane-term-msg"), X("term-msg"), cb_b);
    free_session_cb(other);
}

// A value holding a parsed XPath expression, as an XPath-typed parameter carries it.
val_value_t *xpath_value(const char *expr) {
    val_value_t *val = xml_val_new_cstring(X("filter"), 0, X(expr));
    // This holds even for a malformed expression such as "((((": the value still carries a parser
    // block, and the error shows only as a search without matches. The caller frees the value.
    EXPECT_NE(val_get_xpathpcb(val), nullptr);
    return val;
}

TEST_F(NotifTest, EventLogSearch) {
    session_cb_->session_vars.echo_notifs = false;
    session_cb_->session_vars.with_term_msg = false;
    const char *datas[] = {"one", "two", "three", "four", "five"};
    for (int i = 0; i < 5; ++i) {
        // Day and log position agree: index 0 gives 2026-01-01 at position 1, index 4 gives
        // 2026-01-05 at position 5.
        const std::string when = "2026-01-0" + std::to_string(i + 1) + "T00:00:00Z";
        ASSERT_TRUE(dispatch(term_msg(datas[i], when.c_str())));
    }
    // The quib-netconf module answers to "ietf-netconf".
    auto *last = static_cast<mgr_not_msg_t *>(dlq_lastEntry(&session_cb_->notif_eventlogQ));
    // Changes the kept message in place. Position 5 therefore drops out of the "harvane-term-msg"
    // row, yet still matches by event name, which is untouched.
    last->event->nsid = xmlns_find_ns_by_module(X("quib-netconf"));
    ASSERT_NE(last->event->nsid, 0u);

    val_value_t *xpath_val = xpath_value("//*[local-name()='data'] = 'two'");
    val_value_t *bad_xpath = xpath_value("((((");
    const struct {
        const char *what;
        // Positions count from 1, and a start of 0 acts like 1. A maximum of 0 means no limit;
        // start 3 with maximum 2 gives positions 3 and 4.
        uint32_t start, max;
        // Bounds may be shortened times. "2026-01-02" sorts before "2026-01-02T00:00:00Z", so
        // position 2 is in; "2026-01-04T" sorts before "2026-01-04T00:00:00Z", so position 4 is
        // already past the end and the row finds 2 and 3.
        const char *t1, *t2, *mod, *event;
        val_value_t *xpath;
        status_t cb_res;
        std::vector<uint32_t> found;
        status_t res;
    } cases[] = {
        {"all", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, {1, 2, 3, 4, 5}, 0},
        {"start 1", 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, {1, 2, 3, 4, 5}, 0},
        {"start 3 max 2", 3, 2, nullptr, nullptr, nullptr, nullptr, nullptr, 0, {3, 4}, 0},
        {"2001 ends it", 2, 0, nullptr, nullptr, nullptr, nullptr, nullptr, STATUS_SKIPPED,
         {2}, STATUS_SKIPPED},
        {"time bounds", 0, 0, "2026-01-02", "2026-01-04T", nullptr, nullptr, nullptr, 0,
         {2, 3}, 0},
        {"module", 0, 0, nullptr, nullptr, "harvane-term-msg", nullptr, nullptr, 0,
         {1, 2, 3, 4}, 0},
        {"ietf-netconf", 0, 0, nullptr, nullptr, "ietf-netconf", nullptr, nullptr, 0, {5}, 0},
        {"event", 0, 0, nullptr, nullptr, nullptr, "term-msg", nullptr, 0, {1, 2, 3, 4, 5}, 0},
        {"other event", 0, 0, nullptr, nullptr, nullptr, "other", nullptr, 0, {}, 0},
        {"xpath", 0, 0, nullptr, nullptr, nullptr, nullptr, xpath_val, 0, {2}, 0},
        {"bad xpath", 0, 0, nullptr, nullptr, nullptr, nullptr, bad_xpath, 0, {}, 0},
        {"past the end", 9, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        g_found.clear();
        g_search_res = c.cb_res;
        EXPECT_EQ(pemb_notif_search_eventlog(session_cb_, c.start, c.max, X(c.t1), X(c.t2),
                                             X(c.mod), X(c.event), c.xpath, collect, nullptr,
                                             nullptr),
                  c.res);
        EXPECT_EQ(g_found, c.found);
    }
    // Restored for later tests, since the last row need not be one that leaves STATUS_OK.
    g_search_res = STATUS_OK;
    val_free_value(xpath_val);
    val_free_value(bad_xpath);
}

// A profile's session asks for an added module only when the text names a module on the
// search path with a revision date; the load is the mgrload command, run as typed (the
// module is found loaded here), never refused.
TEST_F(NotifTest, CapabilityChangeLoadsOnlyAModuleOnThePath) {
    // An empty configuration is enough to make this a profile's session. It lives on the stack, so
    // the pointer must be cleared before the test ends and the fixture takes the session down.
    session_cfg_t cfg{};
    session_cb_->session_cfg = &cfg;
    const struct {
        const char *captext;
        bool asks;
    } cases[] = {
        {"urn:ietf:params:xml:ns:yang:ietf-interfaces?module=ietf-interfaces&amp;"
         "revision=2018-02-20", true},
        {"urn:x:none?module=no-such-module&amp;revision=2024-01-01", false},
        {"urn:x:y?module=ietf-interfaces", false},
        {"urn:x:y?module=ietf-interfaces&amp;revision=2018-02-20 log-level=debug4", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.captext);
        // The rows write the ampersand as &amp; because the text goes through the XML parser,
        // which turns it back into a plain one before the handler sees it.
        const std::string xml =
            std::string("<netconf-capability-change><added-capability>") + c.captext +
            "</added-capability></netconf-capability-change>";
        status_t res = STATUS_OK;
        val_value_t *event = xml_parse_buffer_one(xml.c_str(), xml.size(), nullptr, &res);
        ASSERT_NE(event, nullptr);
        vtest::clear_logged_text();
        // Called directly, without the dispatch, so no message takes over the event and the test
        // frees it itself.
        capability_change_handler(session_cb_, X("ietf-netconf-notifications"),
                                  X("netconf-capability-change"), X("2026-01-01T00:00:00Z"),
                                  event);
        const std::string logged = vtest::logged_text();
        // The log line naming the module is the evidence that the load ran. Comparing two booleans
        // checks both directions: the last two rows name the same module as the first, but without
        // a date or with text after it, and must not produce the line.
        EXPECT_EQ(logged.find("Module 'ietf-interfaces'") != std::string::npos, c.asks)
            << logged;
        EXPECT_EQ(logged.find("not allowed"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("was not loaded"), std::string::npos) << logged;
        val_free_value(event);
    }
    session_cb_->session_cfg = nullptr;
}

TEST(CapabilityText, OnlyModuleAndDateGoOn) {
    // The order matters: module first, then revision. Later parameters such as features are
    // dropped. "20240102xx" has ten characters like a real date, so a length check alone would let
    // it through, and "9ex" fails because a YANG name cannot start with a digit.
    const struct {
        const char *text;
        const char *module;   // NULL: refused
        const char *revision;
    } cases[] = {
        {"urn:x:y?module=ex-mod&revision=2024-01-02", "ex-mod", "2024-01-02"},
        {"urn:x:y?module=ex&revision=2024-01-02&features=a,b", "ex", "2024-01-02"},
        {"urn:x:y?revision=2024-01-02&module=ex", nullptr, nullptr},
        {"urn:x:y?module=ex", nullptr, nullptr},                       // no revision
        {"urn:x:y?module=ex revision=x&revision=2024-01-02", nullptr, nullptr},
        {"urn:x:y?module=ex&revision=2024-01-02 log-level=debug4", nullptr, nullptr},
        {"urn:x:y?module=ex&revision=20240102xx", nullptr, nullptr},
        {"urn:x:y?module=9ex&revision=2024-01-02", nullptr, nullptr},
        {"urn:x:y?module=&revision=2024-01-02", nullptr, nullptr},
        {"no query at all", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Both start as null, so the refused rows can show that no half result is handed out, even
        // where the module name was fine and only the date was not.
        xmlChar *module = nullptr;
        xmlChar *revision = nullptr;
        const status_t res = tessor_notif_parse_added_cap(X(c.text), &module, &revision);
        if (c.module == nullptr) {
            EXPECT_EQ(res, STATUS_INVALID_VALUE);
            EXPECT_EQ(module, nullptr);
            EXPECT_EQ(revision, nullptr);
        } else {
            ASSERT_EQ(res, STATUS_OK);
            EXPECT_STREQ(C(module), c.module);
            EXPECT_STREQ(C(revision), c.revision);
        }
        // On success the two strings belong to the caller. After a refusal both are null, which
        // free accepts.
        free(module);
        free(revision);
    }
}

}  // namespace

namespace {

// Program modes 2 and 3 neither echo nor keep notifications; the client (1) does.
class NotifModeTest : public etest::EngineTest {};

TEST_F(NotifModeTest, OnlyTheClientEchoesAndKeeps) {
    const struct {
        program_mode_t mode;
        bool kept;
    } cases[] = {{PROG_MODE_CLIENT, true}, {PROG_MODE_SHELL, false},
                 {PROG_MODE_CONTROLLER, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // The state of the previous mode has to go before the next one is set up; the server block
        // is then created anew for every row.
        tessor_vars_cleanup();
        tessor_vars_init(c.mode, false, false);
        const quib::Token token = create_server_cb(X("default"), false);
        ASSERT_FALSE(token.isNull());
        server_cb_t *server_cb = get_server_cb(token, false);
        ASSERT_NE(server_cb, nullptr);
        session_cb_t *session_cb = new_session_cb(server_cb, nullptr);
        ASSERT_NE(session_cb, nullptr);
        // Echo on and a level of info are the same for all rows, which leaves the program mode as
        // the only difference.
        session_cb->session_vars.echo_notifs = true;
        session_cb->session_vars.echo_notif_loglevel = LOG_LEVEL_INFO;

        auto *msg = static_cast<mgr_not_msg_t *>(calloc(1, sizeof(mgr_not_msg_t)));
        msg->notification = val_new_value();
        val_set_name(msg->notification, X("notification"));
        msg->notification->btyp = QORV_BT_CONTAINER;
        vtest::clear_logged_text();
        // Starts as the opposite of the expected value, so a dispatch that never writes the flag
        // fails in every row.
        bool consumed = !c.kept;
        tessor_notif_dispatch(server_cb, session_cb, 3, msg, &consumed);
        EXPECT_EQ(consumed, c.kept);
        EXPECT_EQ(dlq_count(&session_cb->notif_eventlogQ), c.kept ? 1u : 0u);
        EXPECT_EQ(vtest::logged_text().find("Incoming notification") != std::string::npos,
                  c.kept);
        // A kept message belongs to the session's event log; freeing it here as well would free it
        // twice.
        if (!consumed) {
            mgr_not_free_msg(msg);
        }
        // The session goes before the server block it was created on.
        free_session_cb(session_cb);
        destroy_server_cb(token);
    }
}

}  // namespace
