// The SSH transport against servers it must reach or must refuse with a reason: an RSA
// host key signed with rsa-sha2 only, a peer with no host-key algorithm in common, a
// server that allows no method we can use; and a session whose server process dies just
// before a request goes out (SSH and plain TCP).

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "mgr_fixture.h"
#include "scripted_peer.h"
#include "test_netconf_server.h"
#include "test_support/log_check.h"

namespace mgrtest {
namespace {

using velorin::testing::NetconfServer;
using velorin::testing::NetconfServerOptions;

class SshTransport : public MgrTest {
protected:
    NetconfServer server;

    void start(const NetconfServerOptions &o) {
        std::string err;
        ASSERT_TRUE(server.start(o, &err)) << err;
    }

    Open ssh_password(const std::string &password) {
        return open(SES_TRANSPORT_SSH, "127.0.0.1", static_cast<uint16_t>(server.ssh_port()), server.user(),
                    password);
    }

    static size_t count(const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }
};

// libnetconf2's server signs with an RSA key only as rsa-sha2-256/512 (libssh refuses
// SHA-1 "ssh-rsa"), as OpenSSH does since 8.8.
TEST_F(SshTransport, RsaHostKeyWithSha2SignaturesConnects) {
    NetconfServerOptions o;
    o.ssh_key_type = "rsa";
    start(o);
    for (bool publickey : {false, true}) {
        SCOPED_TRACE(publickey ? "public key" : "password");
        Open s = publickey ? open(SES_TRANSPORT_SSH, "127.0.0.1", static_cast<uint16_t>(server.ssh_port()),
                                  server.user(), "", server.client_public_key(), server.client_key())
                           : ssh_password(server.password());
        ASSERT_EQ(s.res, 0);
        ASSERT_EQ(s.scb->state, SES_STATE_READY);
        EXPECT_EQ(call(s.scb, kGetConfig).kind, MGR_RPY_DATA);
        mgr_ses_free_session(s.sid);
    }
    // Recorded once, as OpenSSH names an RSA key, whatever signature algorithm was used.
    std::string kh = known_hosts();
    EXPECT_EQ(kh.find("[127.0.0.1]:" + std::to_string(server.ssh_port()) + " ssh-rsa "), 0u) << kh;
    EXPECT_EQ(count(kh, "\n"), 1u) << kh;
}

// known_hosts holds only a key of another type for this server: libssh asks for that type
// first, but the server's own type is still taken, checked and recorded next to it.
TEST_F(SshTransport, RecordedKeyOfAnotherTypeStillConnects) {
    start({});  // ECDSA host key
    std::string dir = std::string(getenv("HOME")) + "/.ssh";
    mkdir(dir.c_str(), 0700);
    std::string err;
    ASSERT_TRUE(velorin::testing::detail::run_tool(
        {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/other_key"}, &err))
        << err;
    std::string type, blob;
    std::ifstream(dir + "/other_key.pub") >> type >> blob;
    ASSERT_EQ(type, "ssh-ed25519");
    std::string other = "[127.0.0.1]:" + std::to_string(server.ssh_port()) + " " + type + " " + blob + "\n";
    std::ofstream(dir + "/known_hosts") << other;
    Open s = ssh_password(server.password());
    ASSERT_EQ(s.scb->state, SES_STATE_READY);
    std::string kh = known_hosts();
    EXPECT_EQ(kh.find(other), 0u) << kh;
    EXPECT_NE(kh.find(" ecdsa-sha2-nistp256 "), std::string::npos) << kh;
}

TEST_F(SshTransport, NoMethodWeCanUseNamesWhatTheServerAllows) {
    NetconfServerOptions o;
    o.password_login = false;  // public key only, and we bring just a password
    start(o);
    vtest::expect_logged_error("authentication failed for user 'velorin' (no usable method); the server allows "
                               "publickey");
    Open s = ssh_password(server.password());
    ASSERT_EQ(s.res, 0);
    EXPECT_EQ(s.scb->state, SES_STATE_CLOSED);
}

// A request far larger than the channel's window goes out in pieces as the server opens
// the window again; the reply proves the server read it whole.
TEST_F(SshTransport, LargeRequestWaitsForTheWindow) {
    start({});
    Open s = ssh_password(server.password());
    ASSERT_EQ(s.scb->state, SES_STATE_READY);
    const std::string big = "<get-config><source><running/></source><filter type=\"subtree\">"
                            "<top xmlns=\"urn:velorin:test:none\"><name>" +
                            std::string(8 * 1024 * 1024, 'x') + "</name></top></filter></get-config>";
    ASSERT_EQ(send(s.scb, big), 0);
    ASSERT_TRUE(run_until([&] { return !replies.empty(); }, 30000));
    EXPECT_EQ(replies.back().kind, MGR_RPY_DATA);
    EXPECT_EQ(replies.back().res, 0);
    EXPECT_TRUE(closed.empty());
}

// One SSH binary packet without encryption (RFC 4253 section 6), padded to 8 bytes.
std::string ssh_packet(const std::string &payload) {
    size_t pad = 8 - (payload.size() + 5) % 8;
    if (pad < 4) pad += 8;
    uint32_t len = static_cast<uint32_t>(payload.size() + pad + 1);
    std::string p;
    for (int s = 24; s >= 0; s -= 8) p += static_cast<char>((len >> s) & 0xff);
    p += static_cast<char>(pad);
    return p + payload + std::string(pad, '\0');
}

std::string name_list(const std::string &names) {
    std::string out;
    auto n = static_cast<uint32_t>(names.size());
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((n >> s) & 0xff);
    return out + names;
}

// The peer offers ssh-dss only. When its KEXINIT comes in the same read as its banner (the
// client was slow), our own KEXINIT is still buffered as libssh gives up; the reason must
// survive that too (it did not, about one run in ten on a loaded machine).
TEST_F(SshTransport, NoHostKeyAlgorithmInCommonNamesBothLists) {
    ScriptedPeer peer([](ScriptedPeer &p) {
        std::string banner;
        p.send("SSH-2.0-OldDevice_1.0\r\n");
        if (!p.read_until("\r\n", banner)) return;
        std::string kexinit = std::string(1, '\x14') + std::string(16, 'c');  // SSH_MSG_KEXINIT, cookie
        for (const char *list : {"curve25519-sha256", "ssh-dss", "aes128-ctr", "aes128-ctr", "hmac-sha2-256",
                                 "hmac-sha2-256", "none", "none", "", ""}) {
            kexinit += name_list(list);
        }
        kexinit += std::string(5, '\0');  // first_kex_packet_follows, reserved
        p.send(ssh_packet(kexinit));
        p.wait_closed();
    });
    vtest::expect_logged_error("no host-key algorithm in common: the server offers ssh-dss; we offer ");
    Open s = open(SES_TRANSPORT_SSH, "127.0.0.1", peer.port(), "velorin", "pw");
    ASSERT_EQ(s.res, 0);
    EXPECT_EQ(s.scb->state, SES_STATE_CLOSED);
    std::string log = vtest::logged_text();
    size_t at = log.find("we offer ");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("rsa-sha2-512", at), std::string::npos) << log;
    EXPECT_NE(log.find("ssh-ed25519", at), std::string::npos) << log;
}

// The server process dies; a request goes out before the loop has noticed. The send fails
// on the dead link: the session closes once with one clear error and the program goes on.
TEST_F(SshTransport, RequestRightAfterTheServerDiedClosesOnce) {
    for (bool ssh : {true, false}) {
        SCOPED_TRACE(ssh ? "ssh" : "tcp");
        closed.clear();
        replies.clear();
        NetconfServerOptions o;
        o.ssh = ssh;
        o.tcp = !ssh;
        start(o);
        Open s = ssh ? ssh_password(server.password())
                     : open(SES_TRANSPORT_TCP, "127.0.0.1", static_cast<uint16_t>(server.tcp_port()),
                            server.user());
        ASSERT_EQ(s.res, 0);
        ASSERT_EQ(s.scb->state, SES_STATE_READY);

        vtest::clear_logged_text();
        vtest::expect_logged_error("session " + std::to_string(s.sid) + " to 127.0.0.1 closed");
        ASSERT_EQ(kill(server.pid(), SIGKILL), 0);
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(server.pid()), &info, WEXITED | WNOWAIT);  // gone, not reaped
        // The first request reaches the dead peer's kernel, which answers with a reset;
        // the next ones then fail while they are written.
        for (int i = 0; i < 3; ++i) {
            send(s.scb, kGetConfig);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(run_until([&] { return closed.size() == 1; }, 10000));
        EXPECT_EQ(closed[0], s.sid);
        EXPECT_EQ(s.scb->state, SES_STATE_CLOSED);
        EXPECT_EQ(count(vtest::logged_text(), "closed:"), 1u) << vtest::logged_text();
        // A request on the closed session is refused, not sent.
        EXPECT_NE(send(s.scb, kGetConfig), 0);
        mgr_ses_free_session(s.sid);
        server.stop();
    }
}

}  // namespace
}  // namespace mgrtest
