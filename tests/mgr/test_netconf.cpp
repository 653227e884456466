// Sessions against the NETCONF test server (libnetconf2) over SSH, TLS, TCP and call home,
// and its fault modes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mgr_fixture.h"
#include "test_netconf_server.h"
#include "test_support/log_check.h"

namespace mgrtest {
namespace {

using velorin::testing::NetconfServer;
using velorin::testing::NetconfServerOptions;

// Used to build request bodies and also compared with the namespace of received notifications, so
// it must match the server's module exactly.
const std::string kVt = "urn:velorin:params:xml:ns:yang:velorin-test";

// Each test configures and starts the server through start() and then opens sessions with the
// helpers, which read ports and credentials from the running server. The fault test uses servers
// of its own instead.
class Netconf : public MgrTest {
protected:
    NetconfServer server;

    // An ASSERT returns only from the function it stands in, so a failed start ends this helper
    // and not the test that called it.
    void start(const NetconfServerOptions &o = {}) {
        std::string err;
        ASSERT_TRUE(server.start(o, &err)) << err;
    }

    Open ssh_password() {
        return open(SES_TRANSPORT_SSH, "127.0.0.1", static_cast<uint16_t>(server.ssh_port()), server.user(),
                    server.password());
    }

    // Logs in with the client certificate and no password; the last argument names the CA that the
    // server's certificate is checked against.
    Open tls() {
        return open(SES_TRANSPORT_NETCONF_TLS, "127.0.0.1", static_cast<uint16_t>(server.tls_port()),
                    server.user(), "", "", "", server.client_cert(), server.client_cert_key(), server.ca_cert());
    }
};

TEST_F(Netconf, SshPasswordRecordsHostKeyAndGetsConfig) {
    start();
    Open o = ssh_password();
    ASSERT_EQ(o.res, 0);
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    EXPECT_EQ(ses_get_protocol(o.scb), QORV_PROTO_NETCONF11);
    mgr_scb_t *mscb = mgr_ses_get_mscb(o.scb);
    // The id comes from the server's hello; NETCONF session ids start at 1, so 0 would mean that
    // none was received.
    EXPECT_GT(mscb->server_sid, 0u);
    EXPECT_NE(mscb->target_type, MGR_TARGET_NONE);
    EXPECT_GT(dlq_count(&mscb->caplist.modcapQ), 0u);
    std::string kh = known_hosts();
    // Position 0 means the entry opens the file. The "[host]:port" form is how known_hosts names a
    // host on a port other than 22.
    EXPECT_EQ(kh.find("[127.0.0.1]:" + std::to_string(server.ssh_port()) + " ecdsa-sha2-nistp256 "), 0u) << kh;
    EXPECT_NE(vtest::logged_text().find("recorded in"), std::string::npos);

    Reply r = call(o.scb, kGetConfig);
    EXPECT_EQ(r.kind, MGR_RPY_DATA);
    EXPECT_FALSE(r.anyerrors);
    EXPECT_GT(r.data_nodes, 5u);

    // A second connection finds the recorded key.
    vtest::clear_logged_text();
    Open o2 = ssh_password();
    ASSERT_EQ(o2.scb->state, SES_STATE_READY);
    EXPECT_EQ(vtest::logged_text().find("recorded in"), std::string::npos);
    // The file must be identical, so the second connection neither adds a duplicate nor rewrites
    // the entry.
    EXPECT_EQ(known_hosts(), kh);
}

TEST_F(Netconf, SshPublicKey) {
    start();
    // The password is empty, so only the key pair can get this session to READY.
    Open o = open(SES_TRANSPORT_SSH, "127.0.0.1", static_cast<uint16_t>(server.ssh_port()), server.user(), "",
                  server.client_public_key(), server.client_key());
    ASSERT_EQ(o.res, 0);
    EXPECT_EQ(o.scb->state, SES_STATE_READY);
}

TEST_F(Netconf, SshWrongPasswordIsRefused) {
    vtest::expect_logged_error("authentication failed for user 'velorin'");
    start();
    Open o = open(SES_TRANSPORT_SSH, "127.0.0.1", static_cast<uint16_t>(server.ssh_port()), server.user(),
                  "wrong");
    // Opening reports success because authentication comes later; the refusal appears as the
    // CLOSED state and in the closed list.
    ASSERT_EQ(o.res, 0);
    EXPECT_EQ(o.scb->state, SES_STATE_CLOSED);
    ASSERT_TRUE(run_until([&] { return closed.size() == 1; }));
    // The password never reaches the log.
    EXPECT_EQ(vtest::logged_text().find("wrong"), std::string::npos);
}

TEST_F(Netconf, SshChangedHostKeyIsRefusedNamingTheLine) {
    start();
    std::string path = std::string(getenv("HOME")) + "/.ssh/known_hosts";
    std::string name = "[127.0.0.1]:" + std::to_string(server.ssh_port());
    // The result is ignored, since the directory may already exist.
    mkdir((std::string(getenv("HOME")) + "/.ssh").c_str(), 0700);
    {
        // Somebody else's key (the user key) recorded for this host, on line 3.
        std::ifstream pub(server.client_public_key());
        // A public key file holds the type, the encoded key and a comment, separated by blanks;
        // the two reads take just the first two.
        std::string type, blob;
        pub >> type >> blob;
        std::ofstream out(path);
        out << "# recorded earlier\nother.example " << type << " " << blob << "\n" << name << " " << type << " " << blob
            << "\n";
    }
    vtest::expect_logged_error("does not match the key recorded in " + path + " line 3");
    Open o = ssh_password();
    ASSERT_EQ(o.res, 0);
    EXPECT_EQ(o.scb->state, SES_STATE_CLOSED);
}

TEST_F(Netconf, TlsWithClientCertificate) {
    NetconfServerOptions opt;
    opt.tls = true;
    start(opt);
    Open o = tls();
    ASSERT_EQ(o.res, 0);
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    Reply r = call(o.scb, kGetConfig);
    EXPECT_EQ(r.kind, MGR_RPY_DATA);
}

TEST_F(Netconf, TlsUntrustedServerIsRefused) {
    // Registered before the session is opened, because the refusal is logged while open() runs.
    vtest::expect_logged_error("the server certificate was refused");
    NetconfServerOptions opt;
    opt.tls = true;
    start(opt);
    // Trusting only the client's own certificate: the server's chain does not verify.
    Open o = open(SES_TRANSPORT_NETCONF_TLS, "127.0.0.1", static_cast<uint16_t>(server.tls_port()), server.user(),
                  "", "", "", server.client_cert(), server.client_cert_key(), server.client_cert());
    ASSERT_EQ(o.res, 0);
    EXPECT_EQ(o.scb->state, SES_STATE_CLOSED);
}

TEST_F(Netconf, PlainTcpEditLockAndRead) {
    NetconfServerOptions opt;
    opt.tcp = true;
    start(opt);
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", static_cast<uint16_t>(server.tcp_port()));
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    Reply r = call(o.scb, "<lock><target><running/></target></lock>");
    EXPECT_EQ(r.kind, MGR_RPY_OK);
    // The edit comes from the session that holds the lock, which the lock must let through.
    r = call(o.scb,
             "<edit-config><target><running/></target><config>"
             "<settings xmlns=\"" + kVt + "\"><hostname>edited-by-mgr</hostname></settings>"
             "</config></edit-config>");
    EXPECT_EQ(r.kind, MGR_RPY_OK);
    r = call(o.scb, "<unlock><target><running/></target></unlock>");
    EXPECT_EQ(r.kind, MGR_RPY_OK);
    // A second lock from another session is denied while the first holds it.
    Open o2 = open(SES_TRANSPORT_TCP, "127.0.0.1", static_cast<uint16_t>(server.tcp_port()));
    ASSERT_EQ(o2.scb->state, SES_STATE_READY);
    // The first session takes the lock again after its unlock, so the denial below has a current
    // holder.
    EXPECT_EQ(call(o.scb, "<lock><target><running/></target></lock>").kind, MGR_RPY_OK);
    r = call(o2.scb, "<lock><target><running/></target></lock>");
    EXPECT_EQ(r.kind, MGR_RPY_ERROR);
    // Guards the index in the next line; an empty list would be read out of bounds.
    ASSERT_FALSE(r.error_texts.empty());
    EXPECT_EQ(r.error_texts[0][1], "lock-denied");
    // A lock stops changes by others but not reads, so the session that was denied still gets its
    // data.
    r = call(o2.scb, "<get-config><source><running/></source><filter type=\"subtree\"><settings xmlns=\"" + kVt +
                         "\"/></filter></get-config>");
    EXPECT_EQ(r.kind, MGR_RPY_DATA);
    EXPECT_EQ(r.first_data_child, "settings");
}

TEST_F(Netconf, NotificationsAfterSubscription) {
    start();
    Open o = ssh_password();
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    // The subscription has to come first: a NETCONF server sends notifications only to sessions
    // that have subscribed.
    EXPECT_EQ(call(o.scb, "<create-subscription xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\"/>").kind,
              MGR_RPY_OK);
    EXPECT_EQ(call(o.scb, "<send-notifications xmlns=\"" + kVt + "\"><count>3</count></send-notifications>").kind,
              MGR_RPY_OK);
    // Notifications arrive independently of the reply, so the test waits for all three before it
    // indexes the list.
    ASSERT_TRUE(run_until([&] { return notifs.size() == 3; }));
    EXPECT_EQ(notifs[0].event, "test-event");
    EXPECT_EQ(notifs[0].event_ns, kVt);
    EXPECT_FALSE(notifs[0].time.empty());
}

TEST_F(Netconf, KillSessionReportsTheOtherSessionClosed) {
    start();
    Open a = ssh_password();
    Open b = ssh_password();
    ASSERT_EQ(b.scb->state, SES_STATE_READY);
    // kill-session takes the id that the server assigned, which is not the manager's own b.sid;
    // the closed list below holds the manager's id.
    uint32_t victim = mgr_ses_get_mscb(b.scb)->server_sid;
    Reply r = call(a.scb, "<kill-session><session-id>" + std::to_string(victim) + "</session-id></kill-session>");
    EXPECT_EQ(r.kind, MGR_RPY_OK);
    vtest::expect_logged_error("closed the session");
    ASSERT_TRUE(run_until([&] { return closed.size() == 1; }));
    EXPECT_EQ(closed[0], b.sid);
    // The session that sent the kill must still be usable afterwards.
    EXPECT_EQ(call(a.scb, kGetConfig).kind, MGR_RPY_DATA);
}

TEST_F(Netconf, FiftyMegabyteReply) {
    NetconfServerOptions opt;
    opt.tcp = true;
    opt.raw_fault = "huge";
    start(opt);
    // A mask with a single bit offers one protocol version, so the large reply is read once with
    // chunked framing (1.1) and once with the end-of-message marker (1.0).
    for (uint16_t proto : {uint16_t(1u << QORV_PROTO_NETCONF11), uint16_t(1u << QORV_PROTO_NETCONF10)}) {
        Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", static_cast<uint16_t>(server.tcp_port()), "u", "", "", "", "",
                      "", "", -1, proto);
        ASSERT_EQ(o.scb->state, SES_STATE_READY);
        Reply r = call(o.scb, "<get/>", 120000);
        EXPECT_EQ(r.kind, MGR_RPY_DATA);
        EXPECT_GT(r.data_nodes, 1000u);
        // More than 50,000,000 bytes must have been read, so a short reply of the right kind does
        // not pass.
        EXPECT_GT(o.scb->in_bytes, 50u * 1000 * 1000);
    }
}

// The mode is handed to the server as raw_fault and also labels the trace; error chooses which of
// the two endings the test waits for.
struct FaultCase {
    const char *mode;
    const char *error;  // expected logged error; nullptr: the request times out instead
};

// Every fault ends its own session with a clear error; an SSH session next to it keeps
// being served.
TEST_F(Netconf, FaultModes) {
    const FaultCase cases[] = {
        {"truncated", "invalid XML from the server"},
        {"broken-framing", "broken message framing"},
        {"garbage", "broken message framing"},
        {"close-mid-reply", "the server closed the session"},
        {"hello-garbage", "invalid XML from the server"},
        {"hello-silent", "no hello from the server within 2 seconds"},
        {"silent", nullptr},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.mode);
        // A new server for each case, so that no mode inherits anything from the one before; it
        // goes away at the end of the pass.
        NetconfServer faulty;
        NetconfServerOptions opt;
        // One server offers both: a healthy SSH port for the good session and the raw TCP port
        // that shows the fault.
        opt.ssh = true;
        opt.raw_fault = c.mode;
        std::string err;
        ASSERT_TRUE(faulty.start(opt, &err)) << err;
        // The lists belong to the fixture and outlive a pass; without this, closed[0] could be a
        // session from an earlier case.
        closed.clear();
        replies.clear();
        // Opened while the normal connect time-out still holds, so the short one below cannot hit
        // the good session.
        Open good = open(SES_TRANSPORT_SSH, "127.0.0.1", static_cast<uint16_t>(faulty.ssh_port()), faulty.user(),
                         faulty.password());
        ASSERT_EQ(good.scb->state, SES_STATE_READY);
        if (c.error) vtest::expect_logged_error(c.error);
        // A short hello time-out for the faulty peer only (the deadline is set at connect).
        mgr_io_set_connect_timeout(2);
        Open bad = open(SES_TRANSPORT_TCP, "127.0.0.1", static_cast<uint16_t>(faulty.tcp_port()));
        ASSERT_EQ(bad.res, 0);
        // Put back at once, as the faulty session already has its deadline. The 2 set above is the
        // "within 2 seconds" of the hello-silent error.
        mgr_io_set_connect_timeout(10);
        // A peer that fails during its hello does not get this far, so the request goes out only
        // when a session was established.
        if (bad.scb->state == SES_STATE_READY) {
            ASSERT_EQ(send(bad.scb, "<get/>", 1), 0);
        }
        if (c.error) {
            ASSERT_TRUE(run_until([&] { return !closed.empty(); }, 10000));
            // The faulty session must be the first one closed; the good one standing here would
            // mean that the fault spread.
            EXPECT_EQ(closed[0], bad.sid);
            EXPECT_EQ(bad.scb->state, SES_STATE_CLOSED);
        } else {
            mgr_scb_t *mscb = mgr_ses_get_mscb(bad.scb);
            // Each turn of the wait checks the request queue for expired entries, until the one
            // request is reported. A silent peer costs the request but not the session, which
            // stays READY.
            ASSERT_TRUE(run_until([&] { return mgr_rpc_timeout_requestQ(&mscb->reqQ) == 1; }, 5000));
            EXPECT_EQ(bad.scb->state, SES_STATE_READY);
        }
        // Checked before the good session makes its call, so that only replies to the faulty one
        // would count.
        EXPECT_TRUE(replies.empty());
        EXPECT_EQ(call(good.scb, kGetConfig).kind, MGR_RPY_DATA);
        mgr_ses_free_session(bad.sid);
        mgr_ses_free_session(good.sid);
        mgr_io_set_connect_timeout(10);
    }
}

TEST_F(Netconf, SlowServerStillAnswers) {
    NetconfServerOptions opt;
    opt.raw_fault = "slow";
    opt.raw_delay_ms = 5;
    start(opt);
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", static_cast<uint16_t>(server.tcp_port()));
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    // Same request as on a healthy server, with a larger limit: slow delivery must end in data,
    // not in a time-out.
    Reply r = call(o.scb, kGetConfig, 30000);
    EXPECT_EQ(r.kind, MGR_RPY_DATA);
}

// Shared between the test and accept_callhome(), whose signature has no room for a context
// pointer. The test sets server, the handler fills opened, and the test then waits on it.
struct CallHomeCtx {
    NetconfServer *server = nullptr;
    MgrTest::Open opened;
    int offers = 0;
};
CallHomeCtx g_ch;

// The engine's part of call home: accept and open a client session on the socket.
bool accept_callhome(int fd, const xmlChar *, mgr_ch_proto_t proto, bool *) {
    // The test must have set this pointer before a server calls in.
    NetconfServer &s = *g_ch.server;
    ++g_ch.offers;
    // The result points into the string's own buffer. A temporary built from a literal lives until
    // the end of the whole call expression, which covers mgr_ses_new_session() but nothing after
    // it.
    auto x = [](const std::string &t) { return reinterpret_cast<const xmlChar *>(t.c_str()); };
    status_t res;
    if (proto == MGR_CH_PROTO_SSH) {
        // The port is 0 because the connection already exists: fd is the accepted socket. The TLS
        // branch differs in giving certificate files instead of a password.
        res = mgr_ses_new_session(x(s.user()), x(s.password()), nullptr, nullptr, true, nullptr, nullptr, nullptr,
                                  x("127.0.0.1"), 0, SES_TRANSPORT_SSH, 1, nullptr, &g_ch.opened.sid, nullptr,
                                  nullptr, 0, nullptr, false, false, fd, &g_ch.opened.scb);
    } else {
        res = mgr_ses_new_session(x(s.user()), nullptr, nullptr, nullptr, false, s.client_cert().c_str(),
                                  s.client_cert_key().c_str(), s.ca_cert().c_str(), x("127.0.0.1"), 0,
                                  SES_TRANSPORT_NETCONF_TLS, 1, nullptr, &g_ch.opened.sid, nullptr, nullptr, 0,
                                  nullptr, false, false, fd, &g_ch.opened.scb);
    }
    g_ch.opened.res = res;
    // True only when a session was created on the socket; the status itself is kept in opened.res
    // for the test.
    return res == 0;
}

TEST_F(Netconf, CallHomeOverSshAndTls) {
    for (mgr_ch_proto_t proto : {MGR_CH_PROTO_SSH, MGR_CH_PROTO_TLS}) {
        SCOPED_TRACE(proto == MGR_CH_PROTO_SSH ? "ssh" : "tls");
        uint16_t ssh = 0, tlsp = 0;
        // Both ports are opened on every pass, but the server is told of only one, so the
        // connection arrives with the protocol under test.
        ASSERT_EQ(listen_on_free_ports(reinterpret_cast<const xmlChar *>("127.0.0.1"), &ssh, &tlsp), 0);
        mgr_callhome_register_handler(accept_callhome);
        // Clears the session pointer of the previous pass, which was freed there; the wait below
        // would otherwise read it. The server pointer is set afterwards because this resets it
        // too.
        g_ch = {};
        g_ch.server = &server;
        NetconfServerOptions opt;
        opt.ssh = false;
        if (proto == MGR_CH_PROTO_SSH) {
            opt.call_home_ssh_port = ssh;
        } else {
            opt.call_home_tls_port = tlsp;
        }
        // Started last, since the server connects on its own and the handler and its context must
        // be in place by then.
        start(opt);
        // The pointer is null until the handler has run, so it is tested before the state. CLOSED
        // also ends the wait, so a failed login is reported without using up the limit.
        ASSERT_TRUE(run_until([&] {
            return g_ch.opened.scb != nullptr &&
                   (g_ch.opened.scb->state == SES_STATE_READY || g_ch.opened.scb->state == SES_STATE_CLOSED);
        }, 20000));
        ASSERT_EQ(g_ch.opened.res, 0);
        ASSERT_EQ(g_ch.opened.scb->state, SES_STATE_READY);
        EXPECT_EQ(call(g_ch.opened.scb, kGetConfig).kind, MGR_RPY_DATA);
        // The session goes first, then the server, then the listeners, so the next pass can start
        // the same server object and listen again.
        mgr_ses_free_session(g_ch.opened.sid);
        server.stop();
        mgr_callhome_cleanup();
    }
}

}  // namespace
}  // namespace mgrtest
