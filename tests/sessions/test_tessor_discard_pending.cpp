// The <discard-changes> owed after a refused commit (discard_pending): it goes out only
// while the session is connected and idle, once, and its reply is an ordinary one (no lock
// run follows it); a send that fails is reported and not tried again; a refusal says that
// the candidate still holds the edit.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "pemb/tessor_autolock.h"
#include "sessions_fixture.h"

namespace {

// Another client's session (plain TCP, end-of-message framing) that holds running's lock.
class RunningLocker {
public:
    explicit RunningLocker(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            return;
        }
        locked_ = !read_message().empty() &&
                  send_message("<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
                               "<capabilities><capability>urn:ietf:params:netconf:base:1.0"
                               "</capability></capabilities></hello>") &&
                  send_message("<rpc xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" "
                               "message-id=\"1\"><lock><target><running/></target></lock>"
                               "</rpc>") &&
                  read_message().find("<ok/>") != std::string::npos;
    }
    ~RunningLocker() { release(); }

    bool locked() const { return locked_; }
    // TRUE when the server took the <unlock>.
    bool unlock() {
        return send_message("<rpc xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" "
                            "message-id=\"2\"><unlock><target><running/></target></unlock>"
                            "</rpc>") &&
               read_message().find("<ok/>") != std::string::npos;
    }
    void release() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

private:
    bool send_message(const std::string &text) {
        const std::string framed = text + "]]>]]>";
        return write(fd_, framed.data(), framed.size()) == static_cast<ssize_t>(framed.size());
    }
    std::string read_message() {
        std::string in;
        char buf[4096];
        while (in.find("]]>]]>") == std::string::npos) {
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) {
                return "";
            }
            in.append(buf, static_cast<size_t>(n));
        }
        return in;
    }

    int fd_ = -1;
    bool locked_ = false;
};

class DiscardPending : public stest::SessionsTest {
protected:
    void start() {
        ASSERT_NO_FATAL_FAILURE(start_logged_server());
        ASSERT_NE(open_session(), nullptr);
    }

    size_t discards() const {
        const std::string text = requests();
        size_t count = 0;
        for (size_t at = text.find("<discard-changes"); at != std::string::npos;
             at = text.find("<discard-changes", at + 1)) {
            ++count;
        }
        return count;
    }

};

TEST_F(DiscardPending, SentOnceWhenIdleAndItsReplyIsAnOrdinaryOne) {
    start();
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_FALSE(send_pending_discard_changes(server_cb_, session_cb_));   // nothing owed
    session_cb_->discard_pending = true;
    // A reply still to come belongs to the request it answers: the discard waits.
    struct Busy {
        const char *name;
        uint32_t state;
        uint32_t command_mode;
    };
    const Busy busy[] = {
        {"reply outstanding", MGR_STATE_WAIT_REPLY, CMD_MODE_NONE},
        {"configuration fetch", MGR_STATE_READY, CMD_MODE_AUTOCONFIG},
        {"lock run", MGR_STATE_READY, CMD_MODE_AUTOLOCK},
        {"not connected", MGR_STATE_IDLE, CMD_MODE_NONE},
    };
    for (const Busy &b : busy) {
        session_cb_->state = b.state;
        session_cb_->command_mode = b.command_mode;
        EXPECT_FALSE(send_pending_discard_changes(server_cb_, session_cb_)) << b.name;
        EXPECT_TRUE(session_cb_->discard_pending) << b.name;
    }
    session_cb_->state = MGR_STATE_READY;
    session_cb_->command_mode = CMD_MODE_NONE;
    EXPECT_EQ(discards(), 0u);

    ASSERT_TRUE(send_pending_discard_changes(server_cb_, session_cb_));
    EXPECT_FALSE(session_cb_->discard_pending);
    EXPECT_EQ(session_cb_->command_mode, CMD_MODE_NONE);
    ASSERT_TRUE(run_until([&] {
        return session_cb_->state == MGR_STATE_READY && discards() == 1;
    }));
    // The reply ended nothing else: no lock run started from it.
    EXPECT_EQ(session_cb_->command_mode, CMD_MODE_NONE);
    EXPECT_FALSE(session_cb_->locks_active);
    EXPECT_FALSE(send_pending_discard_changes(server_cb_, session_cb_));
    EXPECT_EQ(discards(), 1u);
}

TEST_F(DiscardPending, FailedSendIsReportedOnce) {
    // Idle by its flags, but without a connection to send on.
    session_cb_->state = MGR_STATE_READY;
    session_cb_->command_mode = CMD_MODE_NONE;
    session_cb_->discard_pending = true;
    vtest::expect_logged_error("session has been dropped by the server");
    vtest::expect_logged_error("<discard-changes> not sent");
    EXPECT_FALSE(send_pending_discard_changes(server_cb_, session_cb_));
    EXPECT_FALSE(session_cb_->discard_pending);
    EXPECT_FALSE(send_pending_discard_changes(server_cb_, session_cb_));   // not again
    session_cb_->state = MGR_STATE_IDLE;
}

// A server that refuses <discard-changes> while another session holds running's lock:
// the owed discard's refusal prints the server's error and says that the candidate still
// holds the refused edit and how to clear it; a discard the user typed gets the server's
// error alone, and an owed discard the server takes says nothing more.
TEST_F(DiscardPending, RefusedDiscardSaysTheCandidateStillHoldsTheEdit) {
    ASSERT_NO_FATAL_FAILURE(start_logged_server({"--discard-honors-running-lock"}));
    ASSERT_NE(open_session(), nullptr);
    tessor_vars_get_cfgvars()->session_vars.echo_replies = true;
    auto settle = [&] {
        return run_until([&] {
            return session_cb_->state == MGR_STATE_READY && !session_cb_->discard_sent;
        });
    };
    const std::string still_holds = "the candidate still holds the refused edit";
    RunningLocker locker(server_.tcp_port());
    ASSERT_TRUE(locker.locked());

    vtest::clear_logged_text();
    vtest::expect_logged_error("RPC Error Reply");
    vtest::expect_logged_error(still_holds);
    session_cb_->discard_pending = true;
    ASSERT_TRUE(send_pending_discard_changes(server_cb_, session_cb_));
    ASSERT_TRUE(settle());
    std::string text = vtest::logged_text();
    EXPECT_NE(text.find("The running datastore is locked by session"), std::string::npos) << text;
    EXPECT_NE(text.find("Error: <discard-changes> refused: " + still_holds +
                        " and every other uncommitted change\nOnce the lock is gone, "
                        "'discard-changes' ('do discard-changes' in configuration mode) "
                        "clears them\n"),
              std::string::npos)
        << text;

    // Typed, the same refusal is the user's own: the server's error says it all.
    vtest::clear_logged_text();
    vtest::expect_logged_error("RPC Error Reply");
    ASSERT_EQ(run("discard-changes"), STATUS_OK);
    ASSERT_TRUE(settle());
    text = vtest::logged_text();
    EXPECT_NE(text.find("The running datastore is locked by session"), std::string::npos) << text;
    EXPECT_EQ(text.find(still_holds), std::string::npos) << text;

    // Once the lock is gone the owed discard goes through, and nothing more is said.
    ASSERT_TRUE(locker.unlock());
    vtest::clear_logged_text();
    session_cb_->discard_pending = true;
    ASSERT_TRUE(send_pending_discard_changes(server_cb_, session_cb_));
    ASSERT_TRUE(settle());
    text = vtest::logged_text();
    EXPECT_NE(text.find("RPC OK Reply"), std::string::npos) << text;
    EXPECT_EQ(text.find(still_holds), std::string::npos) << text;
}

}  // namespace
