// The timer registry: when a timer runs, what a callback may do to its own timer, and
// the keepalive check's rules for sessions with and without a profile.

#include <gtest/gtest.h>

#include <cstring>

#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_timer.h"

namespace {

struct Calls {
    int count = 0;
    double last_elapsed = -1;
    uint32_t unregister_id = 0;   // the callback unregisters this id when set
    std::string session;
};

status_t count_cb(const xmlChar *, const xmlChar *session_name, void *cookie, double elapsed) {
    auto *calls = static_cast<Calls *>(cookie);
    ++calls->count;
    calls->last_elapsed = elapsed;
    calls->session = session_name != nullptr ? reinterpret_cast<const char *>(session_name) : "";
    if (calls->unregister_id != 0) {
        pemb_extern_timer_unregister(calls->unregister_id);
    }
    return STATUS_OK;
}

class Timers : public ::testing::Test {
protected:
    void TearDown() override { pemb_timer_cleanup(); }

    // A keepalive-style timer (an hour apart) counting into calls_, and a session record
    // whose profile is named "s1" (linked on demand).
    uint32_t hourly() {
        uint32_t id = 0;
        EXPECT_EQ(pemb_extern_timer_register(&id, 3600, count_cb, &calls_), STATUS_OK);
        cfg_.name = reinterpret_cast<xmlChar *>(const_cast<char *>("s1"));
        return id;
    }

    Calls calls_;
    session_cb_t session_ = {};
    session_cfg_t cfg_ = {};
};

TEST_F(Timers, NewTimerRunsAtFirstCheckThenWaitsForItsInterval) {
    Calls calls;
    uint32_t id = 0;
    ASSERT_EQ(pemb_extern_timer_register(&id, 3600, count_cb, &calls), STATUS_OK);
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(check_timer_reconnect(nullptr, reinterpret_cast<const xmlChar *>("default"), id));
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.session, "default");
    // Not due again within the hour.
    EXPECT_FALSE(check_timer_reconnect(nullptr, nullptr, id));
    EXPECT_EQ(calls.count, 1);
}

TEST_F(Timers, IntervalZeroRunsAtEveryCheck) {
    Calls calls;
    uint32_t id = 0;
    ASSERT_EQ(pemb_extern_timer_register(&id, 0, count_cb, &calls), STATUS_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(check_timer_reconnect(nullptr, nullptr, id));
    }
    EXPECT_EQ(calls.count, 3);
}

TEST_F(Timers, CallbackUnregisteringItsOwnTimerEndsIt) {
    Calls calls;
    uint32_t id = 0;
    ASSERT_EQ(pemb_extern_timer_register(&id, 0, count_cb, &calls), STATUS_OK);
    calls.unregister_id = id;
    EXPECT_FALSE(check_timer_reconnect(nullptr, nullptr, id));
    EXPECT_EQ(pemb_timer_count(), 0u);
    EXPECT_FALSE(check_timer_reconnect(nullptr, nullptr, id));
    EXPECT_EQ(calls.count, 1);
}

TEST_F(Timers, UnknownIdsDoNothing) {
    Calls calls;
    uint32_t id = 0;
    ASSERT_EQ(pemb_extern_timer_register(&id, 0, count_cb, &calls), STATUS_OK);
    pemb_extern_timer_unregister(id + 1000);
    EXPECT_EQ(pemb_timer_count(), 1u);
    EXPECT_FALSE(check_timer_reconnect(nullptr, nullptr, id + 1000));
    EXPECT_EQ(calls.count, 0);
}

TEST_F(Timers, KeepaliveRunsOnlyForConnectedSessionsWithAProfile) {
    uint32_t id = hourly();
    session_.state = MGR_STATE_IDLE;   // not connected: nothing at all
    check_timer_keepalive(nullptr, &session_, id);
    EXPECT_EQ(calls_.count, 0);

    // Connected without a profile: the callback never runs, but the start is renewed,
    // so the timer is not due when the session gets a profile.
    session_.state = MGR_STATE_READY;
    check_timer_keepalive(nullptr, &session_, id);
    EXPECT_EQ(calls_.count, 0);
    session_.session_cfg = &cfg_;
    check_timer_keepalive(nullptr, &session_, id);
    EXPECT_EQ(calls_.count, 0);
}

TEST_F(Timers, KeepaliveOfAProfileSessionRunsWithTheProfileName) {
    uint32_t id = hourly();
    session_.session_cfg = &cfg_;
    session_.state = MGR_STATE_WAIT_REPLY;
    check_timer_keepalive(nullptr, &session_, id);
    check_timer_keepalive(nullptr, &session_, id);
    EXPECT_EQ(calls_.count, 1);
    EXPECT_EQ(calls_.session, "s1");
}

}  // namespace
