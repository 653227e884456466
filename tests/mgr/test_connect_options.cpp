// The connect values a session is opened with take effect: the protocol set of the connect
// parameters (on the wire, against the NETCONF test server), the program's temporary
// folder, and ssl-fallback-ok for RESTCONF over TLS.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "mgr_fixture.h"
#include "qorv/qorvmod.h"
#include "test_netconf_server.h"
#include "test_restconf_server.h"
#include "test_support/log_check.h"

namespace mgrtest {
namespace {

// A loopback relay in front of a server that records what the client sends, so a test
// can read our hello and framing as they went on the wire.
class Relay {
public:
    // sin_port stays zero, so the kernel picks a free port at bind and getsockname() reads it back
    // for port(). The socket already listens when the constructor returns, so a client may connect
    // at once and wait in the backlog until run() accepts it.
    explicit Relay(int server_port) : server_port_(server_port) {
        lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(lfd_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
        ::listen(lfd_, 1);
        socklen_t len = sizeof(sa);
        getsockname(lfd_, reinterpret_cast<sockaddr *>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        // Started last, when lfd_ is listening and every member is initialised: run() uses stop_,
        // mtx_ and sent_, which are declared after thread_.
        thread_ = std::thread([this] { run(); });
    }
    // The listener is closed only after the join, because run() may still be polling it. The polls
    // wake every 50 ms to look at stop_, so an idle relay ends quickly.
    ~Relay() {
        stop_ = true;
        thread_.join();
        ::close(lfd_);
    }
    uint16_t port() const { return port_; }
    // Returns a copy made under the lock, since the relay thread may be appending to sent_
    // meanwhile.
    std::string sent() {
        std::lock_guard<std::mutex> g(mtx_);
        return sent_;
    }

private:
    // Serves a single client: after one accept it copies bytes both ways until either side closes,
    // a send falls short or stop_ is set. A test that needs another connection makes another
    // Relay.
    void run() {
        pollfd lp{lfd_, POLLIN, 0};
        while (!stop_ && ::poll(&lp, 1, 50) <= 0) {
        }
        if (stop_) return;
        int client = ::accept(lfd_, nullptr, nullptr);
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(static_cast<uint16_t>(server_port_));
        if (client >= 0 && ::connect(server, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            char buf[16384];
            while (!stop_) {
                if (::poll(p, 2, 50) <= 0) continue;
                // When both sides are ready the client goes first, and the server's bytes wait for
                // the next poll. A hang-up also sets revents, so the read below then returns 0 and
                // ends the relay.
                int from = (p[0].revents != 0) ? 0 : 1;
                ssize_t n = ::read(p[from].fd, buf, sizeof buf);
                if (n <= 0) break;
                // Recorded before it is forwarded: once a reply has come back, sent() is sure to
                // hold the request that caused it.
                if (from == 0) {
                    std::lock_guard<std::mutex> g(mtx_);
                    sent_.append(buf, static_cast<size_t>(n));
                }
                // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE
                // would kill the whole test program.
                if (::send(p[1 - from].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
            }
        }
        if (client >= 0) ::close(client);
        ::close(server);
    }

    int server_port_;
    int lfd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mtx_;
    std::string sent_;
};

// A connect parameter set with a "protocols" leaf, as the engine passes it.
val_value_t *connect_parms(const char *protocols) {
    // With a null 'protocols' the container comes back without the leaf, which stands for a user
    // who set nothing. The caller frees the returned tree.
    val_value_t *set = val_new_value();
    val_set_name(set, X("connect"));
    set->btyp = QORV_BT_CONTAINER;
    if (protocols != nullptr) {
        val_value_t *leaf = val_new_value();
        val_set_name(leaf, X("protocols"));
        leaf->btyp = QORV_BT_STRING;
        val_set_simval(leaf, X(protocols));
        val_add_child(leaf, set);
    }
    return set;
}

using ConnectOptions = MgrTest;

TEST_F(ConnectOptions, ProtocolsOfTheConnectParametersReachTheWire) {
    velorin::testing::NetconfServerOptions opt;
    // Plain TCP only: over SSH the relay would record encrypted bytes and could not show the hello
    // or the framing.
    opt.ssh = false;
    opt.tcp = true;
    velorin::testing::NetconfServer server;
    std::string err;
    ASSERT_TRUE(server.start(opt, &err)) << err;
    // The closing tag is part of the text, so a longer URI that merely starts the same way does
    // not match.
    const std::string k10 = "urn:ietf:params:netconf:base:1.0</capability>";
    const std::string k11 = "urn:ietf:params:netconf:base:1.1</capability>";
    const struct {
        const char *protocols;  // the connect parameters' leaf; nullptr: none
        uint16_t device_bits;   // a device profile's set
        // What our hello must list, and below it the version both sides then speak. With both
        // offered the session must settle on 1.1. In device_bits each protocol is the bit at its
        // enum value, and 0 leaves the choice to the connect parameters.
        bool offers10, offers11;
        qorv_protocol_t spoken;
    } cases[] = {
        {"netconf1.0", 0, true, false, QORV_PROTO_NETCONF10},
        {"netconf1.1", 0, false, true, QORV_PROTO_NETCONF11},
        {nullptr, 0, true, true, QORV_PROTO_NETCONF11},
        // A device profile's set wins over the connect parameters.
        {"netconf1.1", 1u << QORV_PROTO_NETCONF10, true, false, QORV_PROTO_NETCONF10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.protocols ? c.protocols : "(none)");
        // A new relay for each case, so sent() holds the bytes of this session alone.
        Relay relay(server.tcp_port());
        val_value_t *parms = connect_parms(c.protocols);
        Open o;
        o.res = mgr_ses_new_session(X("u"), nullptr, nullptr, nullptr, true, nullptr, nullptr, nullptr,
                                    X("127.0.0.1"), relay.port(), SES_TRANSPORT_TCP, 1, nullptr, &o.sid, nullptr,
                                    parms, c.device_bits, &session_cb_dummy, false, false, -1, &o.scb);
        val_free_value(parms);  // the session keeps nothing of it
        ASSERT_EQ(o.res, 0);
        // Waiting for CLOSED as well lets a failed connect show up at the next assertion instead
        // of after the full 30 seconds.
        ASSERT_TRUE(run_until([&] { return o.scb->state == SES_STATE_READY || o.scb->state == SES_STATE_CLOSED; },
                              30000));
        ASSERT_EQ(o.scb->state, SES_STATE_READY);
        EXPECT_EQ(ses_get_protocol(o.scb), c.spoken);
        // The replies pile up over the cases, so the wait is for one more than there were.
        size_t n = replies.size();
        ASSERT_EQ(send(o.scb, "<get-config><source><running/></source></get-config>"), 0);
        ASSERT_TRUE(run_until([&] { return replies.size() > n; }, 30000));
        EXPECT_EQ(replies.back().kind, MGR_RPY_DATA);

        std::string wire = relay.sent();
        // The first marker ends the hello, which uses end-of-message framing whichever version
        // follows; the 6 skipped below is the marker's length.
        size_t hello_end = wire.find("]]>]]>");
        ASSERT_NE(hello_end, std::string::npos) << wire;
        std::string hello = wire.substr(0, hello_end);
        EXPECT_EQ(hello.find(k10) != std::string::npos, c.offers10) << hello;
        EXPECT_EQ(hello.find(k11) != std::string::npos, c.offers11) << hello;
        // After the hello: end-of-message framing for 1.0, chunks for 1.1.
        std::string rest = wire.substr(hello_end + 6);
        // Chunk headers and the end-of-chunks marker both begin with these two characters. Each
        // framing is checked for presence and for absence, so a session that mixed the two would
        // fail.
        bool chunked = rest.find("\n#") != std::string::npos;
        bool eom = rest.find("]]>]]>") != std::string::npos;
        EXPECT_EQ(chunked, c.spoken == QORV_PROTO_NETCONF11) << rest;
        EXPECT_EQ(eom, c.spoken == QORV_PROTO_NETCONF10) << rest;
        mgr_ses_free_session(o.sid);
    }
}

TEST_F(ConnectOptions, SessionFolderLivesInTheProgramsFolder) {
    char tmpl[] = "/tmp/velorin-prog-XXXXXX";
    // mkdtemp() writes the real name over the XXXXXX in tmpl, so from here on tmpl is the folder's
    // path.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    qorv_temp_progcb_t prog{};
    // prog and the path it points to are locals, so the session that gets them must be freed
    // before this test returns.
    prog.source = reinterpret_cast<xmlChar *>(tmpl);
    dlq_createSQue(&prog.temp_sescbQ);
    // A listener that never answers: the session waits for the hello meanwhile.
    int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
    ASSERT_EQ(::listen(lfd, 1), 0);
    socklen_t len = sizeof(sa);
    getsockname(lfd, reinterpret_cast<sockaddr *>(&sa), &len);
    Open o;
    o.res = mgr_ses_new_session(X("u"), nullptr, nullptr, nullptr, true, nullptr, nullptr, nullptr,
                                X("127.0.0.1"), ntohs(sa.sin_port), SES_TRANSPORT_TCP, 1, &prog, &o.sid, nullptr,
                                nullptr, 0, &session_cb_dummy, false, false, -1, &o.scb);
    ASSERT_EQ(o.res, 0);
    // Copied, because the path is needed for the last check, after the session has been freed.
    std::string dir = str(mgr_ses_get_mscb(o.scb)->temp_dir);
    // rfind() from position 0 is a prefix test. The added slash demands a folder inside the
    // program's one: for /tmp/velorin-prog-abc, /tmp/velorin-prog-abc/x passes and
    // /tmp/velorin-prog-abcx does not.
    EXPECT_EQ(dir.rfind(std::string(tmpl) + "/", 0), 0u) << dir;
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    mgr_ses_free_session(o.sid);
    EXPECT_FALSE(std::filesystem::exists(dir));
    ::close(lfd);
    // With an error_code a failed clean-up does not throw and so cannot fail the test.
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}

// RESTCONF over TLS with client-certificate files that are not there (the defaults most
// users have): with ssl-fallback-ok the session goes on without a client certificate,
// without it the connect fails and says why.
TEST_F(ConnectOptions, SslFallbackOkDropsAMissingClientCertificate) {
    char tmpl[] = "/tmp/velorin-fb-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl, cert, key;
    ASSERT_TRUE(velorin_test::make_test_certificate(dir, &cert, &key));
    velorin_test::RestconfServer server;
    std::string err;
    ASSERT_TRUE(server.start({"--tls-cert", cert, "--tls-key", key}, &err)) << err;
    // Nothing creates this name in the fresh folder, so the file is sure to be absent.
    const std::string missing = dir + "/no-such-client.crt";
    vtest::expect_logged_error(missing);
    for (bool fallback : {true, false}) {
        SCOPED_TRACE(fallback ? "fallback" : "no fallback");
        Open o;
        size_t before = states.size();
        // The server's own certificate is passed as the trust store, so checking the server
        // succeeds in both rounds and only the missing client certificate can make a difference.
        o.res = mgr_ses_new_session(X("u"), X("p"), nullptr, nullptr, fallback, missing.c_str(), nullptr,
                                    cert.c_str(), X("127.0.0.1"), static_cast<uint16_t>(server.port()),
                                    SES_TRANSPORT_TLS, 1, nullptr, &o.sid, nullptr, nullptr,
                                    1u << QORV_PROTO_RESTCONF, &session_cb_dummy, false, false, -1, &o.scb);
        // The call succeeds even without the fallback; the failure shows later as a closed
        // session, once the loop has run.
        ASSERT_EQ(o.res, 0);
        ASSERT_TRUE(run_until([&] { return states.size() > before || o.scb->state == SES_STATE_CLOSED; }, 30000));
        EXPECT_EQ(o.scb->state, fallback ? SES_STATE_ENTRY_POINT_WAIT : SES_STATE_CLOSED);
        mgr_ses_free_session(o.sid);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace mgrtest
