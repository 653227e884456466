// Unknown SSH host keys: what an answer means, and the refusal at once where nobody can
// be asked (here batch mode), through the callback and on a real SSH connect.

#include <gtest/gtest.h>

#include "pemb/tessor_hostkey.h"
#include "sessions_fixture.h"

namespace stest {
namespace {

TEST(HostKeyAnswer, AsOpenSsh) {
    const char *fp = "SHA256:AbCdEf0123456789+/xyz";
    struct row_t {
        const char *text;
        hostkey_answer_t expected;
    } rows[] = {
        {"yes", HOSTKEY_ANSWER_ACCEPT},
        {" YES \n", HOSTKEY_ANSWER_ACCEPT},
        {"no", HOSTKEY_ANSWER_REFUSE},
        {"No", HOSTKEY_ANSWER_REFUSE},
        {"SHA256:AbCdEf0123456789+/xyz", HOSTKEY_ANSWER_ACCEPT},
        // The fingerprint's base64 is case-sensitive; a near miss is asked again.
        {"sha256:abcdef0123456789+/xyz", HOSTKEY_ANSWER_AGAIN},
        {"SHA256:AbCdEf", HOSTKEY_ANSWER_AGAIN},
        {"y", HOSTKEY_ANSWER_AGAIN},
        {"", HOSTKEY_ANSWER_AGAIN},
        {nullptr, HOSTKEY_ANSWER_REFUSE},   // end of input or Ctrl-C
    };
    for (const row_t &r : rows) {
        EXPECT_EQ(tessor_hostkey_parse_answer(r.text, fp), r.expected)
            << (r.text != nullptr ? r.text : "(none)");
    }
}

using HostKey = SessionsTest;

// The refusal's text (host, fingerprint, how to add the key) is the manager library's,
// which knows how the key can be fetched; the engine prints it as the error.
TEST_F(HostKey, BatchModeRefusesAtOnceAndSaysHowToAddTheKey) {
    mgr_hostkey_info_t info{};
    info.sid = 424242;
    info.host = "router1.example";
    info.port = 2222;
    info.known_hosts_name = "[router1.example]:2222";
    info.keytype = "ECDSA";
    info.algorithm = "ecdsa-sha2-nistp256";
    info.fingerprint = "SHA256:AbCdEf0123456789";
    info.known_hosts = "/home/u/.ssh/known_hosts";
    info.refusal = "Host key verification failed: no host key is known for [router1.example]:2222 "
                   "(ECDSA key fingerprint is SHA256:AbCdEf0123456789). Add it with: ssh-keyscan";
    vtest::expect_logged_error("Host key verification failed");
    tessor_hostkey_callback(&info, nullptr);
    EXPECT_FALSE(tessor_hostkey_question_open());
    EXPECT_FALSE(tessor_hostkey_question_waiting());
    std::string text = vtest::logged_text();
    EXPECT_NE(text.find(std::string("\nError: ") + info.refusal + "\n"), std::string::npos) << text;
}

// A real SSH connect in batch mode to a server whose key known_hosts does not hold: no
// question, the connect fails, known_hosts stays as it was.
TEST_F(HostKey, BatchConnectToAnUnknownHostFails) {
    velorin::testing::NetconfServerOptions opts;   // SSH
    std::string err;
    ASSERT_TRUE(server_.start(opts, &err)) << err;
    namespace fs = std::filesystem;
    fs::path known = fs::path(getenv("HOME")) / ".ssh" / "known_hosts";
    vtest::expect_logged_error("Host key verification failed: no host key is known");
    vtest::expect_logged_error("was not accepted");
    std::string line = "connect server=127.0.0.1 user=" + server_.user() +
                       " password=" + server_.password() + " ncport=" +
                       std::to_string(server_.ssh_port());
    (void)run(line);
    EXPECT_TRUE(run_until([&] {
        return session_cb_->state == MGR_STATE_IDLE && session_cb_->mgr_sid == 0;
    }));
    EXPECT_FALSE(tessor_hostkey_question_open());
    EXPECT_FALSE(fs::exists(known) && fs::file_size(known) > 0);
}

}  // namespace
}  // namespace stest
