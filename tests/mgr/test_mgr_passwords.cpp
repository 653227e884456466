// No password reaches the log: at debug4 with a log file, logins with a password (SSH
// password, keyboard-interactive, a wrong password, a key passphrase, RESTCONF basic
// authentication, good and bad) leave no trace of it in the file or the captured log.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mgr/mgr_http.h"
#include "mgr_fixture.h"
#include "qorv/log.h"
#include "test_netconf_server.h"
#include "test_restconf_server.h"
#include "test_support/log_check.h"

namespace mgrtest {
namespace {

using velorin::testing::NetconfServer;
using velorin::testing::NetconfServerOptions;

// Adds a debug4 log file to the manager fixture. A test performs its logins first and then calls
// expect_nowhere() for each secret, so the search covers everything logged up to that point.
class Passwords : public MgrTest {
protected:
    std::string logfile;

    // The base set-up runs before HOME is read and the log is opened. If log_open() fails, gtest
    // skips the test body, so no test runs without its log file.
    void SetUp() override {
        MgrTest::SetUp();
        logfile = std::string(getenv("HOME")) + "/debug4.log";
        ASSERT_EQ(log_open(logfile.c_str(), false, true), 0);
        log_set_log_level(LOG_LEVEL_DEBUG4);
    }

    // The log is closed before the base class takes down its part, the reverse of the order in
    // SetUp().
    void TearDown() override {
        log_close();
        MgrTest::TearDown();
    }

    // Flushes first; a secret still sitting in a buffer would be missed in the file and the search
    // would pass wrongly.
    std::string log_text() {
        log_flush();
        return file_text(logfile);
    }

    void expect_nowhere(const std::string &secret) {
        std::string f = log_text();
        // An empty log would contain no secret either, so the search counts only when something
        // was written.
        EXPECT_FALSE(f.empty());
        EXPECT_EQ(f.find(secret), std::string::npos) << f;
        EXPECT_EQ(vtest::logged_text().find(secret), std::string::npos);
    }

    // Goes further than a READY state: the session has to carry a request and bring back data.
    bool get_config(ses_cb_t *scb) { return call(scb, kGetConfig).kind == MGR_RPY_DATA; }
};

TEST_F(Passwords, SshLoginsLeaveNoPasswordInTheLog) {
    const std::string secret = "Ssh-Pw-4711";
    NetconfServerOptions o;
    o.password = secret;
    o.kbdint_login = true;
    NetconfServer server;
    std::string err;
    ASSERT_TRUE(server.start(o, &err)) << err;
    // Without key files pw is the login password; with them it serves as the passphrase of the
    // private key.
    auto ssh = [&](const std::string &pw, const std::string &pub = "", const std::string &priv = "") {
        return open(SES_TRANSPORT_SSH, "127.0.0.1", static_cast<uint16_t>(server.ssh_port()), server.user(), pw,
                    pub, priv);
    };

    // A wrong password first, then the right one.
    vtest::expect_logged_error("authentication failed for user");
    // Each secret in this test is a different string, so a hit in the log shows which login leaked
    // it.
    Open bad = ssh("Wrong-Pw-0815");
    EXPECT_EQ(bad.scb->state, SES_STATE_CLOSED);
    Open good = ssh(secret);
    ASSERT_EQ(good.scb->state, SES_STATE_READY);
    EXPECT_TRUE(get_config(good.scb));

    // The key passphrase: a copy of the user key, encrypted.
    const std::string phrase = "Key-Phrase-0042";
    std::string key = std::string(getenv("HOME")) + "/enc_key";
    {
        // The inner block closes the copy, which writes it out completely before ssh-keygen opens
        // it. Working on a copy leaves the server's own key file unencrypted.
        std::ifstream in(server.client_key());
        std::ofstream out(key);
        out << in.rdbuf();
    }
    // ssh-keygen refuses a private key that others can read, and a new file gets its mode from the
    // umask.
    chmod(key.c_str(), 0600);
    // Changes the passphrase in place, from the empty one (-P) to phrase (-N), without a prompt.
    ASSERT_TRUE(velorin::testing::detail::run_tool({"ssh-keygen", "-q", "-p", "-P", "", "-N", phrase, "-f", key}, &err))
        << err;
    // The server's password is secret, not phrase, so phrase cannot log in as a password; READY
    // means that the key was decrypted and used.
    Open keyed = ssh(phrase, server.client_public_key(), key);
    ASSERT_EQ(keyed.scb->state, SES_STATE_READY);
    EXPECT_TRUE(get_config(keyed.scb));

    // Searched after all three logins, so a late message about an earlier login is found too.
    expect_nowhere("Wrong-Pw-0815");
    expect_nowhere(secret);
    expect_nowhere(phrase);
}

TEST_F(Passwords, KeyboardInteractiveAnswersLeaveNoPasswordInTheLog) {
    const std::string secret = "Kbd-Pw-2718";
    NetconfServerOptions o;
    o.password = secret;
    o.kbdint_login = true;
    // With password and public key logins off, keyboard-interactive is the method left, so
    // reaching READY means the secret was sent as an answer to a prompt.
    o.password_login = false;
    o.publickey_login = false;
    NetconfServer server;
    std::string err;
    ASSERT_TRUE(server.start(o, &err)) << err;
    Open s = open(SES_TRANSPORT_SSH, "127.0.0.1", static_cast<uint16_t>(server.ssh_port()), server.user(), secret);
    ASSERT_EQ(s.scb->state, SES_STATE_READY);
    EXPECT_TRUE(get_config(s.scb));
    expect_nowhere(secret);
}

TEST_F(Passwords, RestconfBasicAuthLeavesNoPasswordInTheLog) {
    const std::string secret = "Rc-Pw-31415";
    velorin_test::RestconfServer server;
    std::string err;
    ASSERT_TRUE(server.start({"--user", "admin", "--password", secret}, &err)) << err;
    // The wrong password goes first and expects a logged 401; the right one then goes on to send a
    // request.
    for (const std::string &pw : {std::string("Rc-Bad-27182"), secret}) {
        SCOPED_TRACE(pw);
        if (pw != secret) vtest::expect_logged_error("authentication failed (HTTP 401)");
        // Taken before the session is opened, so that a state change reported from here on ends
        // the wait below.
        size_t states_before = states.size();
        ses_id_t sid = 0;
        ses_cb_t *scb = nullptr;
        // Creating the session succeeds even with the wrong password; the refusal shows later as
        // the CLOSED state.
        ASSERT_EQ(mgr_ses_new_session(reinterpret_cast<const xmlChar *>("admin"),
                                      reinterpret_cast<const xmlChar *>(pw.c_str()), nullptr, nullptr, true, nullptr,
                                      nullptr, nullptr, reinterpret_cast<const xmlChar *>("127.0.0.1"),
                                      static_cast<uint16_t>(server.port()), SES_TRANSPORT_HTTP, 1, nullptr, &sid,
                                      nullptr, nullptr, 1u << QORV_PROTO_RESTCONF, &session_cb_dummy, false, false,
                                      -1, &scb),
                  0);
        ASSERT_TRUE(run_until([&] { return states.size() > states_before || scb->state == SES_STATE_CLOSED; }));
        // A closed session cannot carry a request, so the pass with the wrong password ends here.
        if (scb->state == SES_STATE_CLOSED) continue;
        mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
        ASSERT_NE(req, nullptr);
        req->method = MGR_HTTP_METHOD_GET;
        req->msg_encoding = 1;
        req->uri = mgr_http_make_uri_body(QORV_PROTO_RESTCONF, 1, mgr_http_get_entry_point(scb, QORV_PROTO_RESTCONF),
                                          reinterpret_cast<const xmlChar *>("/data/ietf-yang-library:modules-state"));
        req->timeout = 10;
        // Counted before sending, so a reply from earlier cannot satisfy the wait. The wait also
        // ends when the session closes, instead of running into its time limit.
        size_t before = replies.size();
        ASSERT_EQ(mgr_rpc_send_request(scb, req, &MgrTest::reply_cb), 0);
        ASSERT_TRUE(run_until([&] { return replies.size() > before || scb->state == SES_STATE_CLOSED; }));
        mgr_ses_free_session(sid);
    }
    // This literal repeats the one in the loop's list; change both together, or the search looks
    // for a string that was never used.
    expect_nowhere("Rc-Bad-27182");
    expect_nowhere(secret);
}

// "user:password@host" given as the address is refused without repeating the password.
TEST_F(Passwords, UserinfoInTheAddressIsRefusedWithoutThePassword) {
    for (uint16_t transport : {uint16_t{SES_TRANSPORT_SSH}, uint16_t{SES_TRANSPORT_HTTP}, uint16_t{SES_TRANSPORT_TLS}}) {
        SCOPED_TRACE(transport);
        vtest::expect_logged_error("the server address '...@127.0.0.1' holds user information");
        // No server is started here, and the refusal is the result of open() itself, unlike a
        // wrong password, which yields 0 and closes the session later. SSH passes 0 as the
        // protocol mask, the other two the RESTCONF bit.
        Open o = open(transport, "admin:Info-Pw-1618@127.0.0.1", 8080, "admin", "x", "", "", "", "", "", -1,
                      transport == SES_TRANSPORT_SSH ? 0 : 1u << QORV_PROTO_RESTCONF);
        EXPECT_EQ(o.res, 258);
    }
    expect_nowhere("Info-Pw-1618");
}

}  // namespace
}  // namespace mgrtest
