// Hostile servers: endless or oversized messages and markup that costs the parser dearly.
// Each ends its own session with a clear error soon after a limit passes, while another
// session on the same loop goes on answering, and memory stays bounded by the limit.

#include <atomic>

#include <chrono>

#include "mgr_fixture.h"
#include "scripted_peer.h"
#include "test_support/heap_in_use.h"
#include "test_support/log_check.h"

namespace mgrtest {
namespace {

using Peer = ScriptedPeer;

constexpr uint64_t kLimit = 4u << 20;
constexpr size_t kMargin = 32u << 20;  // the loop, the other session, the log, libxml2

using vtest::heap_in_use;

const std::string kNc = "urn:ietf:params:xml:ns:netconf:base:1.0";

// One chunk of chunked framing, without the end-of-chunks marker.
std::string framed(const std::string &s) { return "\n#" + std::to_string(s.size()) + "\n" + s; }

// What a hostile server sends after its hello and our first request.
struct Hostile {
    const char *name;
    bool hello_only;     // the hello itself never ends
    bool v11;            // chunked framing after the hello
    bool frame_head;     // the head goes out as one chunk
    std::string head;    // sent once ("$ID" becomes the request's message-id)
    std::string filler;  // then sent until the client hangs up
    const char *error;   // in the logged error
};

class Hostility : public MgrTest {
protected:
    void SetUp() override {
        MgrTest::SetUp();
        mgr_io_set_max_message(kLimit);
    }
};

// A well-behaved server answering every request at once.
void serve_politely(Peer &p) {
    p.send(Peer::hello(true));
    std::string m, r;
    if (!p.read_eom(m)) return;
    while (p.read_chunked(r, 15000)) p.send(Peer::chunk(Peer::reply(Peer::msg_id(r), "<ok/>")));
}

std::string numbered(const std::string &before, const std::string &after, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += before + std::to_string(i) + after;
    return out;
}

TEST_F(Hostility, EachFaultEndsOnlyItsSession) {
    const std::string reply_open = "<rpc-reply xmlns=\"" + kNc + "\" message-id=\"$ID\">";
    const Hostile cases[] = {
        {"oversized chunk", false, true, false, "\n#4294967295\n" + reply_open + "<data>", std::string(65536, 'y'),
         "a message from the server is too large: the message passes the limit of 4 MiB per message; "
         "the max-message-size setting (MiB) changes it"},
        {"endless hello", true, false, false,
         "<hello xmlns=\"" + kNc + "\"><capabilities><capability>urn:ietf:params:netconf:base:1.1</capability>",
         numbered("<capability>urn:example:endless:", "</capability>", 1000),
         "the server's hello is too large: the message passes the limit of 4 MiB per message"},
        {"endless capability text", true, false, false, "<hello xmlns=\"" + kNc + "\"><capabilities><capability>",
         std::string(65536, 'c'), "text of <capability> longer than 1048576 bytes"},
        {"huge text outside <data>", false, false, false, reply_open + "<ok>", std::string(65536, 't'),
         "text of <ok> longer than 1048576 bytes"},
        {"huge error-message", false, true, true,
         reply_open + "<rpc-error><error-type>rpc</error-type><error-tag>operation-failed</error-tag><error-message>",
         framed(std::string(65536, 'e')), "text of <error-message> longer than 1048576 bytes"},
        {"500,000 attributes", false, true, true, reply_open + "<data",
         framed(numbered(" a", "=\"1\"", 5000)), "more than 1024 attributes on one element"},
        {"200,000 namespace declarations", false, false, false, reply_open + "<data",
         numbered(" xmlns:p", "=\"urn:p\"", 5000), "more than 1024 namespace declarations on one element"},
        {"huge reply past the limit", false, true, true, reply_open + "<data>",
         framed("<x xmlns=\"urn:example:filler\">" + std::string(1000, 'd') + "</x>"),
         "the message passes the limit of 4 MiB per message; the max-message-size setting"},
        {"huge reply past the limit, base:1.0", false, false, false, reply_open + "<data>",
         "<x xmlns=\"urn:example:filler\">" + std::string(1000, 'd') + "</x>",
         "a message from the server is too large: the message passes the limit of 4 MiB per message"},
    };
    for (const Hostile &c : cases) {
        SCOPED_TRACE(c.name);
        // What the hostile peer got out before the client closed on it.
        std::atomic<size_t> flooded{0};
        std::atomic<bool> flood_done{false};
        Peer bad([&c, &flooded, &flood_done](Peer &p) {
            struct Done {
                std::atomic<bool> &done;
                ~Done() { done = true; }
            } done{flood_done};
            if (c.hello_only) {
                flooded = p.flood(c.head, c.filler, 64u << 20);
                return;
            }
            p.send(Peer::hello(c.v11));
            std::string m, r;
            if (!p.read_eom(m)) return;
            if (!(c.v11 ? p.read_chunked(r) : p.read_eom(r))) return;
            std::string h = c.head;
            h.replace(h.find("$ID"), 3, Peer::msg_id(r));
            flooded = p.flood(c.frame_head ? framed(h) : h, c.filler, 64u << 20);
        });
        Peer good(serve_politely);

        size_t base = heap_in_use();
        Open b = open(SES_TRANSPORT_TCP, "127.0.0.1", bad.port(), "u", "", "", "", "", "", "", -1, 0, false);
        Open g = open(SES_TRANSPORT_TCP, "127.0.0.1", good.port(), "u", "", "", "", "", "", "", -1, 0, false);
        ASSERT_EQ(b.res, 0);
        ASSERT_EQ(g.res, 0);
        ASSERT_TRUE(run_until([&] { return g.scb->state == SES_STATE_READY; }));
        if (!c.hello_only) {
            ASSERT_TRUE(run_until([&] { return b.scb->state == SES_STATE_READY; }));
            ASSERT_EQ(send(b.scb, "<get/>"), 0);
        }
        vtest::expect_logged_error(c.error);
        replies.clear();
        size_t peak = 0;
        ASSERT_EQ(send(g.scb, "<get/>"), 0);
        bool ended = run_until(
            [&] {
                peak = std::max(peak, heap_in_use());
                return b.scb->state == SES_STATE_CLOSED && !replies.empty();
            },
            20000);
        ASSERT_TRUE(ended) << "bad session state " << b.scb->state << ", replies " << replies.size();
        // Cut short at the fault: the client closed long before the 64 MB flood was
        // through (what went out is the limit plus the socket buffers at most).
        ASSERT_TRUE(run_until([&] { return flood_done.load(); }, 20000));
        EXPECT_LT(flooded.load(), size_t{32} << 20);
        EXPECT_EQ(replies[0].sid, g.sid);
        EXPECT_EQ(g.scb->state, SES_STATE_READY);
        EXPECT_LT(peak - std::min(peak, base), kLimit + kMargin);
        // The other session goes on after the fault.
        size_t before = replies.size();
        ASSERT_EQ(send(g.scb, "<get/>"), 0);
        EXPECT_TRUE(run_until([&] { return replies.size() > before; }));
        mgr_ses_free_session(b.sid);
        mgr_ses_free_session(g.sid);
        run_until([] { return false; }, 50);
    }
}

}  // namespace
}  // namespace mgrtest
