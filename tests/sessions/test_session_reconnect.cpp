// Reconnecting a lost session: the server is killed, the reconnect timer makes its
// attempts (each announced), the session is back once a new server serves its port
// again, and the attempts end with a warning at the maximum however they failed. The
// listening socket is the test's own, handed to each server, so no other program can
// take the port while the server is away.

#include <gtest/gtest.h>

#include "pemb/tessor_timer.h"
#include "sessions_fixture.h"

namespace stest {
namespace {

class Reconnect : public SessionsTest {
protected:
    void SetUp() override {
        SessionsTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        cfgvars_t *cfg = tessor_vars_get_cfgvars();
        cfg->auto_reconnect = true;
        cfg->session_vars.auto_reconnect_interval = 1;
        cfg->session_vars.auto_reconnect_max = 3;
        listener_ = velorin::testing::listen_loopback();
        ASSERT_GE(listener_, 0);
        start_on_listener();
        if (HasFatalFailure()) {
            return;
        }
        port_ = server_.tcp_port();
        std::string line = "connect server=127.0.0.1 user=" + server_.user() +
                           " password=" + server_.password() +
                           " transport=tcp ncport=" + std::to_string(port_);
        ASSERT_EQ(run(line), STATUS_OK);
        ASSERT_TRUE(ready());
    }

    void TearDown() override {
        SessionsTest::TearDown();
        close_listener();
    }

    void start_on_listener() {
        velorin::testing::NetconfServerOptions opts;
        opts.ssh = false;
        opts.tcp_listen_fd = listener_;
        std::string err;
        ASSERT_TRUE(server_.start(opts, &err)) << err;
    }

    void close_listener() {
        if (listener_ >= 0) {
            close(listener_);
            listener_ = -1;
        }
    }

    bool ready() {
        return run_until([&] {
            return session_cb_->state == MGR_STATE_READY && session_cb_->ready;
        });
    }

    // Step the loop and the reconnect check, as the line editor's idle callback does.
    bool step_until(const std::function<bool()> &pred, int ms = 30000) {
        return run_until([&] {
            (void)check_auto_reconnect_timer(server_cb_);
            return pred();
        }, ms);
    }

    // The manager library reports the lost session, then each refused attempt (none
    // while the listening socket stays open: an attempt waits in its backlog).
    void kill_server(int refused_attempts) {
        vtest::expect_logged_error("the server closed the session");
        for (int i = 0; i < refused_attempts; ++i) {
            vtest::expect_logged_error("Connection refused");
        }
        server_.stop();
        ASSERT_TRUE(run_until([&] { return session_cb_->reconnect_registered; }));
        EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_IDLE));
        EXPECT_EQ(session_cb_->mgr_sid, 0u);
    }

    int port_ = 0;
    int listener_ = -1;
};

TEST_F(Reconnect, LostSessionComesBackWhenTheServerListensAgain) {
    kill_server(0);
    ASSERT_TRUE(step_until([&] { return session_cb_->reconnect_attempts >= 1; }));
    std::string text = vtest::logged_text();
    EXPECT_NE(text.find("Starting reconnect attempt 1 of 3 for session 'default'"),
              std::string::npos)
        << text;
    // A new server on the same socket takes the attempt waiting in its backlog.
    start_on_listener();
    ASSERT_EQ(server_.tcp_port(), port_);
    ASSERT_TRUE(step_until([&] {
        return session_cb_->state == MGR_STATE_READY && session_cb_->ready;
    }));
    // Connected again: the reconnect is over.
    EXPECT_FALSE(session_cb_->reconnect_registered);
    EXPECT_EQ(session_cb_->reconnect_timer, 0u);
    EXPECT_EQ(session_cb_->reconnect_attempts, 0u);
}

// Refused connects fail after the attempt has started; they count all the same.
TEST_F(Reconnect, AttemptsEndAtTheMaximumWithAWarning) {
    uint32_t timers = pemb_timer_count();
    close_listener();
    kill_server(3);
    ASSERT_TRUE(step_until([&] { return !session_cb_->reconnect_registered; }));
    std::string text = vtest::logged_text();
    EXPECT_NE(text.find("Starting reconnect attempt 3 of 3"), std::string::npos) << text;
    EXPECT_EQ(text.find("Starting reconnect attempt 4"), std::string::npos) << text;
    EXPECT_NE(text.find("Warning: max reconnect attempts reached for session 'default'"),
              std::string::npos)
        << text;
    EXPECT_EQ(pemb_timer_count(), timers);
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_IDLE));
}

}  // namespace
}  // namespace stest
