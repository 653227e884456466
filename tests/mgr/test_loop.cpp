// The loop on its own: steps, flags, handlers, state names, signal handler, call home,
// and the loop against its own callbacks (a nested loop, mgr_cleanup from a callback).

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mgr_fixture.h"
#include "scripted_peer.h"
#include "test_support/log_check.h"

namespace mgrtest {
namespace {

class Loop : public MgrTest {};

int g_passes = 0;

TEST_F(Loop, StepReportsWorkAndFinish) {
    g_passes = 0;
    mgr_io_set_session_handler([] { ++g_passes; });
    mgr_io_step_t step{};
    mgr_io_run_one(false, &step);
    EXPECT_FALSE(step.did_work);
    EXPECT_FALSE(step.finished);
    EXPECT_EQ(g_passes, 1);
    mgr_request_shutdown();
    EXPECT_TRUE(mgr_shutdown_requested());
    mgr_io_run_one(true, &step);
    EXPECT_TRUE(step.finished);
    EXPECT_EQ(g_passes, 1);  // a finished loop runs no more passes
}

TEST_F(Loop, RunStopsWhenAHandlerAsks) {
    g_passes = 0;
    mgr_io_set_stdin_handler([] {
        if (++g_passes == 5) mgr_request_shutdown();
    });
    EXPECT_EQ(mgr_io_run(), 0);
    EXPECT_EQ(g_passes, 5);
}

TEST_F(Loop, BreakFlagFromSignalHandler) {
    mgr_signal_install_break_handler([](int) { mgr_request_break(); });
    EXPECT_FALSE(mgr_break_requested());
    raise(SIGINT);
    EXPECT_TRUE(mgr_break_requested());
    mgr_clear_break();
    EXPECT_FALSE(mgr_break_requested());
    mgr_signal_install_break_handler(nullptr);
}

TEST_F(Loop, ProcessTimeoutWithoutSessions) {
    bool wait = true, out = true;
    EXPECT_TRUE(mgr_io_process_timeout(0, &wait, &out));
    EXPECT_FALSE(wait);
    EXPECT_FALSE(out);
    EXPECT_FALSE(mgr_io_process_timeout(12345, &wait, &out));  // no such session
}

TEST_F(Loop, StateNames) {
    const std::pair<uint32_t, const char *> names[] = {
        {0, "none"},        {1, "init"},           {2, "idle"},           {3, "connect"},
        {4, "conn-start"},  {5, "conn-idle"},      {6, "conn-rpywait"},   {7, "conn-cancelwait"},
        {8, "conn-closewait"}, {9, "closed"},      {10, "shutdown"},      {11, "invalid"},
    };
    for (auto &n : names) EXPECT_STREQ(mgr_io_state_name(n.first), n.second);
}

TEST_F(Loop, LibsshVersionLine) {
    mgr_print_libssh2_version(false);
    EXPECT_NE(vtest::logged_text().find("libssh version 0."), std::string::npos);
}

TEST_F(Loop, CleanupIsRepeatable) {
    mgr_cleanup();
    mgr_cleanup();
    EXPECT_EQ(mgr_io_run(), 7);  // not started
    EXPECT_EQ(mgr_init(), 0);
}

struct Accepted {
    int fd;
    std::string peer;
    mgr_ch_proto_t proto;
};
std::vector<Accepted> g_accepted;
bool g_accept = true;

TEST_F(Loop, CallHomeOffersConnections) {
    g_accepted.clear();
    uint16_t ssh = 0, tls = 0;
    const xmlChar *addr = reinterpret_cast<const xmlChar *>("127.0.0.1");
    ASSERT_EQ(listen_on_free_ports(addr, &ssh, &tls), 0);
    EXPECT_EQ(mgr_callhome_init(addr, ssh, tls), 257);
    mgr_callhome_register_handler([](int fd, const xmlChar *peer, mgr_ch_proto_t proto, bool *printed) {
        g_accepted.push_back({fd, str(peer), proto});
        *printed = true;
        if (g_accept) close(fd);  // a real handler hands it to a session
        return g_accept;
    });
    for (uint16_t port : {ssh, tls}) {
        int c = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
        size_t before = g_accepted.size();
        ASSERT_TRUE(run_until([&] { return g_accepted.size() == before + 1; }, 3000));
        close(c);
    }
    EXPECT_EQ(g_accepted[0].proto, MGR_CH_PROTO_SSH);
    EXPECT_EQ(g_accepted[1].proto, MGR_CH_PROTO_TLS);
    EXPECT_EQ(g_accepted[0].peer, "127.0.0.1");
    bool wait = false, out = false;
    mgr_io_process_timeout(0, &wait, &out);
    mgr_callhome_cleanup();
    mgr_callhome_cleanup();
    // Stopped: both ports are closed (they took connections above), and call home
    // starts again.
    EXPECT_TRUE(refused(ssh));
    EXPECT_TRUE(refused(tls));
    EXPECT_EQ(listen_on_free_ports(addr, &ssh, &tls), 0);
}

TEST_F(Loop, CallHomeBindFailureLeavesNothing) {
    vtest::expect_logged_error("call home cannot listen on 127.0.0.1");
    // The blocker holds the port it bound itself: nobody can take it in between.
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
    socklen_t len = sizeof(sa);
    ASSERT_EQ(getsockname(blocker, reinterpret_cast<sockaddr *>(&sa), &len), 0);
    const uint16_t port = ntohs(sa.sin_port);
    ASSERT_EQ(listen(blocker, 1), 0);
    uint16_t ssh = free_port();
    const xmlChar *addr = reinterpret_cast<const xmlChar *>("127.0.0.1");
    EXPECT_EQ(mgr_callhome_init(addr, ssh, port), 315);
    // The SSH listener bound first was released again: nothing listens there, and call
    // home starts.
    EXPECT_TRUE(refused(ssh));
    uint16_t tls = 0;
    EXPECT_EQ(listen_on_free_ports(addr, &ssh, &tls), 0);
    close(blocker);
}

// ---- the loop against its own callbacks ----

using Peer = ScriptedPeer;

// A reply whose <data> holds 'bytes' of text: larger than one read, so that a message
// ends in the middle of the bytes the loop has read.
std::string big_reply(const std::string &id, size_t bytes) {
    return Peer::reply(id, "<data><blob xmlns=\"urn:blob\">" + std::string(bytes, 'x') +
                               "</blob></data>");
}

// Takes 'count' requests, then answers them all at once, each reply 'bytes' large, and
// stays until the client leaves.
Peer::Script answer_all_at_once(int count, size_t bytes) {
    return [count, bytes](Peer &p) {
        p.send(Peer::hello(true));
        std::string m, r, out;
        p.read_eom(m);
        for (int i = 0; i < count; ++i) {
            if (!p.read_chunked(r)) return;
            out += Peer::chunk(big_reply(Peer::msg_id(r), bytes));
        }
        p.send(out);
        p.wait_closed(20000);
    };
}

bool nested_now = false;

// A loop run from a reply callback is refused: it would read the socket into the frame
// decoder the outer pass is still in the middle of (the later replies were lost as
// "broken message framing"). Every reply arrives whole and the session stays up.
TEST_F(Loop, ALoopFromACallbackIsRefused) {
    struct Case {
        const char *name;
        std::function<bool()> nested;  // whether the nested call served nothing
    };
    const Case cases[] = {
        {"mgr_io_run_one", [] {
             mgr_io_step_t step{};
             step.did_work = true;
             mgr_io_run_one(false, &step);
             return !step.did_work && !step.finished;
         }},
        {"mgr_io_run", [] { return mgr_io_run() == STATUS_RESOURCE_IN_USE; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vtest::expect_logged_error(std::string(c.name) + " called from a callback");
        replies.clear();
        bool refused_all = true;
        // Without the refusal a nested mgr_io_run would never end: its pass stops it.
        mgr_io_set_session_handler([] {
            if (nested_now) mgr_request_shutdown();
        });
        Peer peer(answer_all_at_once(3, 300 * 1024));
        Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
        ASSERT_EQ(o.scb->state, SES_STATE_READY);
        // The first reply's callback asks three times: said once.
        on_reply = [&](ses_cb_t *, mgr_rpc_req_t *, mgr_rpc_rpy_t *) {
            if (replies.size() != 1) return;
            nested_now = true;
            for (int i = 0; i < 3; ++i) refused_all = c.nested() && refused_all;
            nested_now = false;
        };
        for (int i = 0; i < 3; ++i) ASSERT_EQ(send(o.scb, kGetConfig), 0);
        ASSERT_TRUE(run_until([&] { return replies.size() == 3 || !closed.empty(); }, 30000));
        EXPECT_TRUE(refused_all);
        EXPECT_TRUE(closed.empty());
        EXPECT_EQ(o.scb->state, SES_STATE_READY);
        ASSERT_EQ(replies.size(), 3u);
        for (const Reply &r : replies) {
            EXPECT_EQ(r.first_data_child, "blob");
            EXPECT_FALSE(r.anyerrors);
        }
        EXPECT_FALSE(mgr_shutdown_requested());
        on_reply = nullptr;
        mgr_io_set_session_handler(nullptr);
        mgr_ses_free_session(o.sid);
    }
}

// mgr_cleanup from a callback: the session the pass stands on, and everything it
// reads after the callback returns, stays until the pass ends; no other callback runs,
// and the loop that ran it ends.
TEST_F(Loop, CleanupFromACallbackEndsTheLoopSafely) {
    enum class From { Reply, Dropped, Notification };
    struct Case {
        const char *name;
        From from;
    };
    const Case cases[] = {
        {"reply callback", From::Reply},
        {"dropped-session callback", From::Dropped},
        {"notification callback", From::Notification},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(mgr_init(), 0);
        replies.clear();
        dropped.clear();
        closed.clear();
        static int notifications;
        notifications = 0;
        mgr_set_ses_closed_handler([](ses_id_t sid) { current->closed.push_back(sid); });
        mgr_not_set_callback_fn([](ses_cb_t *, mgr_not_msg_t *, bool *) {
            ++notifications;
            mgr_cleanup();
        });
        const std::string notif = Peer::chunk(
            "<notification xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\">"
            "<eventTime>2026-01-01T00:00:00Z</eventTime><ev xmlns=\"urn:ev\"/></notification>");
        Peer peer([&](Peer &p) {
            p.send(Peer::hello(true));
            std::string m, r1, r2;
            p.read_eom(m);
            // The requests first: the session is up and the test's loop runs.
            if (!p.read_chunked(r1) || !p.read_chunked(r2)) return;
            if (c.from == From::Notification) {
                p.send(notif + notif);
                p.wait_closed(20000);
                return;
            }
            if (c.from == From::Dropped) {
                p.close_now();
                return;
            }
            p.send(Peer::chunk(big_reply(Peer::msg_id(r1), 100 * 1024)) +
                   Peer::chunk(big_reply(Peer::msg_id(r2), 100 * 1024)));
            p.wait_closed(20000);
        });
        if (c.from == From::Dropped) vtest::expect_logged_error("closed the session");
        Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
        ASSERT_EQ(o.scb->state, SES_STATE_READY);
        on_reply = [](ses_cb_t *, mgr_rpc_req_t *, mgr_rpc_rpy_t *) { mgr_cleanup(); };
        ASSERT_EQ(send(o.scb, "<get/>"), 0);
        ASSERT_EQ(send(o.scb, kGetConfig), 0);
        // The loop the host runs ends with the library.
        EXPECT_EQ(mgr_io_run(), STATUS_OK);
        EXPECT_EQ(replies.size() + dropped.size() + static_cast<size_t>(notifications), 1u);
        EXPECT_TRUE(closed.empty());
        EXPECT_EQ(mgr_ses_get_scb(o.sid), nullptr);
        EXPECT_EQ(mgr_io_run(), STATUS_INTERNAL_WRONG_INIT_SEQUENCE);
        on_reply = nullptr;
    }
    // Started again, the library serves a session.
    ASSERT_EQ(mgr_init(), 0);
    Peer peer(answer_all_at_once(1, 10));
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    EXPECT_EQ(call(o.scb, kGetConfig).first_data_child, "blob");
    mgr_ses_free_session(o.sid);
}

}  // namespace
}  // namespace mgrtest
