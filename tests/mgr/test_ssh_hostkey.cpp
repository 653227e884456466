// SSH host keys that known_hosts does not hold: the question to the engine's callback and
// its answer (at once or passes later, other sessions served meanwhile), the refusal when
// nobody can be asked, and a changed key that is never put to the question.

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "mgr_fixture.h"
#include "scripted_peer.h"
#include "test_netconf_server.h"
#include "test_support/log_check.h"

namespace mgrtest {
namespace {

using velorin::testing::NetconfServer;
using velorin::testing::NetconfServerOptions;

struct Question {
    ses_id_t sid = 0;
    void *session_cb = nullptr;
    std::string host, name, keytype, algorithm, fingerprint, known_hosts;
    uint16_t port = 0;
};

class SshHostKey : public MgrTest {
protected:
    static inline std::vector<Question> questions;
    NetconfServer server;

    void SetUp() override {
        MgrTest::SetUp();
        questions.clear();
        // The questions are only noted; each test answers them itself.
        mgr_ses_set_hostkey_fn(
            [](const mgr_hostkey_info_t *i, void *cookie) {
                EXPECT_EQ(cookie, &questions);
                questions.push_back({i->sid, i->session_cb, i->host, i->known_hosts_name, i->keytype, i->algorithm,
                                     i->fingerprint, i->known_hosts, i->port});
            },
            &questions);
    }

    void start(const NetconfServerOptions &o = {}) {
        std::string err;
        ASSERT_TRUE(server.start(o, &err)) << err;
    }

    Open ssh(bool wait = true) {
        return open(SES_TRANSPORT_SSH, "127.0.0.1", static_cast<uint16_t>(server.ssh_port()), server.user(),
                    server.password(), "", "", "", "", "", -1, 0, wait);
    }

    std::string kh_path() { return std::string(getenv("HOME")) + "/.ssh/known_hosts"; }
    std::string port_name() { return "[127.0.0.1]:" + std::to_string(server.ssh_port()); }

    // The fingerprint as OpenSSH's own tool prints it for the server's public key.
    std::string keygen_fingerprint() {
        std::string cmd = "ssh-keygen -l -E sha256 -f '" + server.host_public_key() + "'";
        FILE *f = popen(cmd.c_str(), "r");
        if (f == nullptr) return "";
        char buf[512] = {0};
        std::string out = fgets(buf, sizeof(buf), f) != nullptr ? buf : "";
        pclose(f);
        std::istringstream words(out);
        std::string bits, fp;
        words >> bits >> fp;
        return fp;
    }

    bool settled(const Open &o) {
        return o.scb->state == SES_STATE_READY || o.scb->state == SES_STATE_CLOSED;
    }

    // A session on a connection the server opened, as a call-home connection is handed
    // over: here a socket of ours connected to the server's SSH port.
    Open called_in(bool wait = true) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(server.ssh_port()));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0) << strerror(errno);
        return open(SES_TRANSPORT_SSH, "127.0.0.1", 0, server.user(), server.password(), "", "", "", "", "",
                    fd, 0, wait);
    }
};

// The question carries what the engine shows; while it is open the session waits and a
// second session on the same loop gets its reply. A refusal closes the session and
// leaves known_hosts as it was.
TEST_F(SshHostKey, UnknownKeyAskedOtherSessionsRunOnRefusedLeavesFileAlone) {
    NetconfServerOptions opt;
    opt.tcp = true;
    start(opt);
    mkdir((std::string(getenv("HOME")) + "/.ssh").c_str(), 0700);
    const std::string before = "other.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGZha2VrZXlmYWtla2V5ZmFrZWtleWZha2Vr\n";
    std::ofstream(kh_path()) << before;

    Open o = ssh(false);
    ASSERT_EQ(o.res, 0);
    ASSERT_TRUE(run_until([&] { return !questions.empty() || o.scb->state == SES_STATE_CLOSED; }));
    ASSERT_EQ(questions.size(), 1u);
    const Question &q = questions[0];
    EXPECT_EQ(q.sid, o.sid);
    EXPECT_EQ(q.session_cb, &session_cb_dummy);
    EXPECT_EQ(q.host, "127.0.0.1");
    EXPECT_EQ(q.port, server.ssh_port());
    EXPECT_EQ(q.name, port_name());
    EXPECT_EQ(q.keytype, "ECDSA");
    EXPECT_EQ(q.algorithm, "ecdsa-sha2-nistp256");
    EXPECT_EQ(q.fingerprint, keygen_fingerprint());
    EXPECT_EQ(q.fingerprint.rfind("SHA256:", 0), 0u);
    EXPECT_EQ(q.fingerprint.find('='), std::string::npos);
    EXPECT_EQ(q.known_hosts, kh_path());
    EXPECT_TRUE(mgr_ses_hostkey_pending(o.sid));

    // Meanwhile another session connects and completes a request.
    Open tcp = open(SES_TRANSPORT_TCP, "127.0.0.1", static_cast<uint16_t>(server.tcp_port()), server.user());
    ASSERT_EQ(tcp.scb->state, SES_STATE_READY);
    ASSERT_EQ(send(tcp.scb, kGetConfig), 0);
    ASSERT_TRUE(run_until([&] { return !replies.empty(); }));
    EXPECT_EQ(replies.back().kind, MGR_RPY_DATA);
    EXPECT_TRUE(mgr_ses_hostkey_pending(o.sid));
    EXPECT_NE(o.scb->state, SES_STATE_CLOSED);

    vtest::expect_logged_error("Host key verification failed: the ECDSA host key of " + port_name() + " (" +
                               q.fingerprint + ") was not accepted");
    EXPECT_EQ(mgr_ses_hostkey_answer(o.sid, false), 0);
    EXPECT_FALSE(mgr_ses_hostkey_pending(o.sid));
    EXPECT_EQ(mgr_ses_hostkey_answer(o.sid, true), 225);  // answered already
    ASSERT_TRUE(run_until([&] { return settled(o); }));
    EXPECT_EQ(o.scb->state, SES_STATE_CLOSED);
    EXPECT_EQ(file_text(kh_path()), before);
    EXPECT_EQ(questions.size(), 1u);
}

// Accepted (a few passes later): recorded, connected, and not asked again.
TEST_F(SshHostKey, AcceptedKeyIsRecordedAndNotAskedAgain) {
    start();
    Open o = ssh(false);
    ASSERT_TRUE(run_until([&] { return !questions.empty(); }));
    for (int i = 0; i < 3; ++i) {
        mgr_io_step_t step{};
        mgr_io_run_one(false, &step);
    }
    EXPECT_EQ(mgr_ses_hostkey_answer(o.sid, true), 0);
    ASSERT_TRUE(run_until([&] { return settled(o); }));
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    std::string kh = file_text(kh_path());
    EXPECT_EQ(kh.find(port_name() + " ecdsa-sha2-nistp256 "), 0u) << kh;
    EXPECT_NE(vtest::logged_text().find("recorded in " + kh_path()), std::string::npos);

    Open again = ssh();
    EXPECT_EQ(again.scb->state, SES_STATE_READY);
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(file_text(kh_path()), kh);
}

// Without a callback nobody can say yes: refused at once, with the host, the fingerprint
// and the way to add the key; no file is written.
TEST_F(SshHostKey, NoCallbackRefusesAndSaysHowToAddTheKey) {
    start();
    mgr_ses_set_hostkey_fn(nullptr, nullptr);
    const std::string fp = keygen_fingerprint();
    vtest::expect_logged_error("Host key verification failed: no host key is known for " + port_name() +
                               " (ECDSA key fingerprint is " + fp + ")");
    Open o = ssh();
    ASSERT_EQ(o.res, 0);
    EXPECT_EQ(o.scb->state, SES_STATE_CLOSED);
    EXPECT_NE(vtest::logged_text().find("ssh-keyscan -p " + std::to_string(server.ssh_port()) +
                                        " -t ecdsa 127.0.0.1 >> " + kh_path()),
              std::string::npos)
        << vtest::logged_text();
    struct stat st {};
    EXPECT_NE(stat(kh_path().c_str(), &st), 0);
}

// A device that calls in cannot be reached by ssh-keyscan: the refusal gives the line to
// add to known_hosts (the host by address alone) once the fingerprint was checked.
TEST_F(SshHostKey, NoCallbackRefusesACallHomeKeyWithItsKnownHostsLine) {
    start();
    mgr_ses_set_hostkey_fn(nullptr, nullptr);
    std::string type, blob;
    std::ifstream(server.host_public_key()) >> type >> blob;
    vtest::expect_logged_error("Host key verification failed: no host key is known for 127.0.0.1 (ECDSA key "
                               "fingerprint is " + keygen_fingerprint() + ")");
    Open o = called_in();
    ASSERT_EQ(o.res, 0);
    EXPECT_EQ(o.scb->state, SES_STATE_CLOSED);
    const std::string text = vtest::logged_text();
    EXPECT_NE(text.find("on the device itself"), std::string::npos) << text;
    EXPECT_NE(text.find("add this line to " + kh_path() + ":\n127.0.0.1 " + type + " " + blob), std::string::npos)
        << text;
    EXPECT_EQ(text.find("ssh-keyscan -"), std::string::npos) << text;
}

// A call-home session knows its peer from the start, while its question is open; a
// peer that hangs up meanwhile closes the session at once (the time-out stands still, so
// nothing else would), and its question with it.
TEST_F(SshHostKey, CalledInPeerKnownAtOnceAndItsHangUpEndsTheWait) {
    start();
    Open o = called_in(false);
    ASSERT_EQ(o.res, 0);
    ASSERT_TRUE(run_until([&] { return !questions.empty() || o.scb->state == SES_STATE_CLOSED; }));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].port, 0);
    EXPECT_EQ(questions[0].name, "127.0.0.1");
    ASSERT_NE(o.scb->peeraddr, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(o.scb->peeraddr), "127.0.0.1");
    EXPECT_EQ(o.scb->peerport, server.ssh_port());
    vtest::expect_logged_error("closed the connection while its host key waited for confirmation");
    server.stop();
    ASSERT_TRUE(run_until([&] { return o.scb->state == SES_STATE_CLOSED; }, 8000));
    EXPECT_FALSE(mgr_ses_hostkey_pending(o.sid));
}

// A key accepted while another connection waiting for the same answer has recorded it
// already is not recorded twice.
TEST_F(SshHostKey, KeyRecordedMeanwhileIsNotRecordedAgain) {
    start();
    Open o = called_in(false);
    ASSERT_TRUE(run_until([&] { return !questions.empty(); }));
    std::string type, blob;
    std::ifstream(server.host_public_key()) >> type >> blob;
    const std::string line = "127.0.0.1 " + type + " " + blob + "\n";
    mkdir((std::string(getenv("HOME")) + "/.ssh").c_str(), 0700);
    std::ofstream(kh_path()) << line;
    EXPECT_EQ(mgr_ses_hostkey_answer(o.sid, true), 0);
    ASSERT_TRUE(run_until([&] { return settled(o); }));
    EXPECT_EQ(o.scb->state, SES_STATE_READY);
    EXPECT_EQ(file_text(kh_path()), line);
}

// A changed key is refused without a question, naming the file and the line.
TEST_F(SshHostKey, ChangedKeyIsRefusedWithoutAsking) {
    start();
    mkdir((std::string(getenv("HOME")) + "/.ssh").c_str(), 0700);
    std::string type, blob;
    std::ifstream(server.client_public_key()) >> type >> blob;  // not the host's key
    const std::string before = "# first\n" + port_name() + " " + type + " " + blob + "\n";
    std::ofstream(kh_path()) << before;
    vtest::expect_logged_error("does not match the key recorded in " + kh_path() + " line 2");
    Open o = ssh();
    EXPECT_EQ(o.scb->state, SES_STATE_CLOSED);
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(file_text(kh_path()), before);
}

// The connect time-out stands still while the question is open: a session started later
// with the same time-out runs out first (the sign that the deadline has passed), the
// asked one still waits, and a late "yes" connects. A late "no" refuses as at once.
TEST_F(SshHostKey, OpenQuestionStopsTheConnectTimeout) {
    start();
    // Long enough for the key exchange before the question on a loaded machine.
    mgr_io_set_connect_timeout(3);
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "yes" : "no");
        questions.clear();
        closed.clear();
        std::remove(kh_path().c_str());  // the first round recorded the key
        Open o = ssh(false);
        ASSERT_TRUE(run_until([&] { return !questions.empty() || o.scb->state == SES_STATE_CLOSED; }));
        ASSERT_EQ(questions.size(), 1u);
        // Positive control: a peer that never speaks, under the same time-out.
        ScriptedPeer silent([](ScriptedPeer &p) { p.wait_closed(8000); });
        vtest::expect_logged_error("no connection within 3 seconds");
        Open late = open(SES_TRANSPORT_SSH, "127.0.0.1", silent.port(), "u", "p", "", "", "", "", "",
                         -1, 0, false);
        ASSERT_EQ(late.res, 0);
        ASSERT_TRUE(run_until([&] { return late.scb->state == SES_STATE_CLOSED; }, 8000));
        EXPECT_TRUE(mgr_ses_hostkey_pending(o.sid));
        EXPECT_NE(o.scb->state, SES_STATE_CLOSED);
        EXPECT_EQ(closed, std::vector<ses_id_t>{late.sid});
        if (!accept) vtest::expect_logged_error("was not accepted");
        EXPECT_EQ(mgr_ses_hostkey_answer(o.sid, accept), 0);
        ASSERT_TRUE(run_until([&] { return settled(o); }));
        EXPECT_EQ(o.scb->state, accept ? SES_STATE_READY : SES_STATE_CLOSED);
        if (accept) {
            Reply r = call(o.scb, kGetConfig);
            EXPECT_EQ(r.kind, MGR_RPY_DATA);
        }
        mgr_ses_free_session(o.sid);
        mgr_ses_free_session(late.sid);
    }
}

}  // namespace
}  // namespace mgrtest
