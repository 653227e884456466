// The <discard-changes> owed after a refused commit (discard_pending): it goes out only
// while the session is connected and idle, once, and its reply is an ordinary one (no lock
// run follows it); a send that fails is reported and not tried again.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "pemb/tessor_autolock.h"
#include "sessions_fixture.h"

namespace {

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

}  // namespace
