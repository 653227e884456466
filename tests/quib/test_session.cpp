// quib::Session handles (one record per session id, open and close, token) and the
// host's side of replies: dumps redirected into the response file, read back as one
// response each; configuration changes handed over as copies.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qorv/xml_rd.h"
#include "quib/detail/redirect.h"
#include "quib/session.h"

namespace {

using quib::Session;
using quib::Token;
using quib::detail::redirect_t;

// Exercises quib::Session by playing both the engine and the host in one process. Handles built
// from the same id share one record, so state set through one is seen through another; each test
// therefore takes its own id and forgets it at the end. A reply is dumped into the response file
// and then read, which queues a response and calls the callback. Configuration changes and
// notifications go from the send calls to the callbacks. Trees made by the parse helper belong to
// the test, which frees them with val_free_value.
val_value_t *parse(const char *xml) {
    status_t res = 0;
    val_value_t *v = xml_parse_buffer_one(xml, std::strlen(xml), nullptr, &res);
    EXPECT_NE(v, nullptr) << xml;
    return v;
}

// What the engine does with one reply: dump it into the locked response file, then read.
void dump_reply(Session &s, const val_value_t *v, bool isError, const char *name) {
    {
        // The block limits the life of file: its destructor ends the redirection before read
        // collects the text.
        quib::detail::response_dump_t file(s);
        file.dump(v, 2, QORV_DISPLAY_MODE_PLAIN);
    }
    s._response.read(isError, name);
}

TEST(QuibSession, HandlesOfOneIdShareOpenStateAndToken) {
    EXPECT_FALSE(Session().isOpen());
    EXPECT_TRUE(Session().token().isNull());
    EXPECT_FALSE(Session(9001, false).isOpen());

    const Token server("server_cbs", "lab");
    Session engine = Session::open(9001, server);
    Session host(9001, false);
    EXPECT_TRUE(engine.isOpen());
    EXPECT_TRUE(host.isOpen());
    EXPECT_EQ(host.token(), server);
    EXPECT_EQ(host.sid(), 9001u);

    // Closed for the host, yet still tied to its server context.
    host.close();
    EXPECT_FALSE(engine.isOpen());
    EXPECT_EQ(engine.token(), server);

    // Forgotten: old handles stay usable and closed, a new one finds nothing.
    Session::open(9001, server);
    // Session::open ran again just before, so the closed state checked next comes from forget and
    // not from the earlier close.
    Session::forget(9001);
    EXPECT_FALSE(engine.isOpen());
    EXPECT_FALSE(Session(9001, false).isOpen());
    EXPECT_TRUE(Session(9001, false).token().isNull());
    Session::forget(9001);  // twice: nothing
}

TEST(QuibSession, DumpsGoIntoTheResponseFileOneResponseEach) {
    Session s = Session::open(9002, Token("server_cbs", "default"));
    std::vector<std::string> seen;
    // The callback notes names only. The texts are checked through takeResponses, which also shows
    // that a callback does not use up the queued responses.
    s.onResponse([&](const quib::Response &r) { seen.push_back(r.name.c_str()); });

    // No file yet: nothing is locked, the response still arrives, without text.
    EXPECT_FALSE(s._lockResponseFile(true));
    s._response.read(false, "ping");

    ASSERT_TRUE(s.openResponseFile());
    val_value_t *a = parse("<data><host>alpha</host></data>");
    val_value_t *b = parse("<rpc-error><error-tag>lock-denied</error-tag></rpc-error>");
    dump_reply(s, a, false, "get-config");
    dump_reply(s, b, true, "lock");

    // Three reads give three responses in call order, including the ping read made before the file
    // was opened.
    std::vector<quib::Response> got = s.takeResponses();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_STREQ(got[0].name.c_str(), "ping");
    EXPECT_EQ(got[0].text, "");
    EXPECT_STREQ(got[1].name.c_str(), "get-config");
    EXPECT_FALSE(got[1].isError);
    EXPECT_NE(got[1].text.find("alpha"), std::string::npos) << got[1].text;
    // Both dumps go through the same file, so a text must hold its own reply alone: lock-denied
    // may not show up here, nor alpha in the lock reply.
    EXPECT_EQ(got[1].text.find("lock-denied"), std::string::npos) << got[1].text;
    EXPECT_TRUE(got[2].isError);
    EXPECT_NE(got[2].text.find("lock-denied"), std::string::npos) << got[2].text;
    EXPECT_EQ(got[2].text.find("alpha"), std::string::npos) << got[2].text;
    EXPECT_EQ(seen, (std::vector<std::string>{"ping", "get-config", "lock"}));
    // The first take emptied the queue.
    EXPECT_TRUE(s.takeResponses().empty());

    // The redirection writes nothing once the file is reset.
    redirect_t::dump("%s", "lost");
    redirect_t::indent(4);

    val_free_value(a);
    val_free_value(b);
    Session::forget(9002);
}

TEST(QuibSession, ResponseFileLockIsHeldAcrossTheDump) {
    Session s = Session::open(9003, Token("server_cbs", "default"));
    ASSERT_TRUE(s.openResponseFile());
    Session::ResponseFile held = s._lockResponseFile(true);
    ASSERT_TRUE(held);
    std::atomic<bool> other{true};
    // The argument false asks for the lock without waiting, so the thread can finish while held
    // still has it. other starts as true, so a false after the join was written by the thread.
    std::thread t([&] { other = static_cast<bool>(Session(9003, false)._lockResponseFile(false)); });
    t.join();
    EXPECT_FALSE(other);  // busy: the other thread does not wait
    // Assigning an empty ResponseFile over held gives up the lock, and the second thread's attempt
    // then succeeds.
    held = Session::ResponseFile();
    std::thread t2([&] { other = static_cast<bool>(Session(9003, false)._lockResponseFile(false)); });
    t2.join();
    EXPECT_TRUE(other);
    Session::forget(9003);
}

TEST(QuibSession, ConfigChangeHandsTheHostACopy) {
    Session s = Session::open(9004, Token("server_cbs", "default"));
    // Recording starts switched off. The flag belongs to the shared record: set through s, it is
    // read back through a second handle.
    EXPECT_FALSE(s._recordResponse());
    s.recordResponses(true);
    EXPECT_TRUE(Session(9004, false)._recordResponse());

    // The counter proves that the callback ran; the name check inside it would go unnoticed if it
    // never did.
    int calls = 0;
    s.onConfigChange([&](const val_value_t *v) {
        ++calls;
        EXPECT_STREQ(reinterpret_cast<const char *>(val_name(v)), "data");
    });
    val_value_t *cfg = parse("<data><host>alpha</host></data>");
    s.sendConfigChange(cfg);
    val_free_value(cfg);  // the engine keeps or frees its own tree
    EXPECT_EQ(calls, 1);
    // The parsed tree is already freed, so reading alpha below works only if copy has nodes of its
    // own. Taking passes ownership: the test frees copy, and a second take gives null.
    val_value_t *copy = Session(9004, false).takeConfiguration();
    ASSERT_NE(copy, nullptr);
    val_value_t *host = val_get_first_child(copy);
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(host->str), "alpha");
    val_free_value(copy);
    EXPECT_EQ(s.takeConfiguration(), nullptr);
    Session::forget(9004);
}

TEST(QuibSession, NotificationsReachTheSessionAndTheProcessWideCallback) {
    Session s = Session::open(9005, Token("server_cbs", "default"));
    EXPECT_EQ(s.localSessionId(), 9005u);
    std::vector<std::string> seen;
    // The callback is set through a temporary handle that dies at once. It stays with the record
    // of id 9005 and still runs for calls made on s.
    Session(9005, false).onNotification([&](const val_value_t *v) {
        seen.push_back(std::string("session ") + reinterpret_cast<const char *>(val_name(v)));
    });
    Session::onAnyNotification([&](ses_id_t sid, const val_value_t *v) {
        seen.push_back("any " + std::to_string(sid) + " " +
                       reinterpret_cast<const char *>(val_name(v)));
    });
    val_value_t *n = parse("<notification><eventTime>2026-01-01T00:00:00Z</eventTime></notification>");
    // This call reaches the process-wide callback, which gets the session id as an argument; the
    // next one reaches the session's own callback. Two sends therefore give exactly two entries,
    // in that order.
    s.sendNotificationMVal(s.localSessionId(), n);
    s.sendNotificationVal(n);
    EXPECT_EQ(seen, (std::vector<std::string>{"any 9005 notification", "session notification"}));

    // Without callbacks, or on a handle of no session, nothing happens.
    seen.clear();
    // The process-wide callback refers to the local seen and is not tied to this session, so it
    // must be cleared before the test returns.
    Session::onAnyNotification(nullptr);
    s.onNotification(nullptr);
    s.sendNotificationMVal(9005, n);
    s.sendNotificationVal(n);
    Session().sendNotificationVal(n);
    EXPECT_TRUE(seen.empty());
    val_free_value(n);
    Session::forget(9005);
}

TEST(QuibSession, ResponseDumpWritesOnlyWithAResponseFile) {
    Session s = Session::open(9006, Token("server_cbs", "default"));
    val_value_t *v = parse("<data><host>beta</host></data>");
    {
        quib::detail::response_dump_t none(s);
        EXPECT_FALSE(none.active());
        none.dump(v, 2, QORV_DISPLAY_MODE_PLAIN);
    }
    ASSERT_TRUE(s.openResponseFile());
    {
        quib::detail::response_dump_t file(s);
        ASSERT_TRUE(file.active());
        // file already holds the lock in this thread, and true means waiting for it. The line
        // returns only because the same thread may lock again.
        EXPECT_EQ(redirect_t::mFile, s._lockResponseFile(true).file());
        file.dump(v, 2, QORV_DISPLAY_MODE_PLAIN);
    }
    EXPECT_EQ(redirect_t::mFile, nullptr);
    s._response.read(false, "");
    std::vector<quib::Response> got = s.takeResponses();
    // The dump tried on none, before the file was opened, leaves no response behind; the one
    // counted here comes from the read above.
    ASSERT_EQ(got.size(), 1u);
    // Plain display mode writes a leaf as its name and value, not as XML tags.
    EXPECT_NE(got[0].text.find("host beta"), std::string::npos) << got[0].text;
    val_free_value(v);
    Session::forget(9006);
}

}  // namespace
