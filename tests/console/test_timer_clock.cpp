// The timer registry on a clock the test sets: when a timer runs, with which elapsed
// time, and what a clock that goes back does. The registry's own clock is monotonic.

#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_timer.h"

namespace {

time_t test_now = 0;
time_t test_clock() { return test_now; }

struct Runs {
    std::vector<double> elapsed;
    uint32_t unregister_id = 0;   // the callback unregisters this id when set
};

status_t record_cb(const xmlChar *, const xmlChar *, void *cookie, double elapsed) {
    auto *runs = static_cast<Runs *>(cookie);
    runs->elapsed.push_back(elapsed);
    if (runs->unregister_id != 0) {
        pemb_extern_timer_unregister(runs->unregister_id);
    }
    return STATUS_OK;
}

class TimerClock : public ::testing::Test {
protected:
    void SetUp() override {
        test_now = 100000;
        pemb_timer_set_clock(test_clock);
    }
    void TearDown() override {
        pemb_timer_set_clock(nullptr);
        pemb_timer_cleanup();
    }

    uint32_t add(int64_t interval) {
        uint32_t id = 0;
        EXPECT_EQ(pemb_extern_timer_register(&id, interval, record_cb, &runs_), STATUS_OK);
        return id;
    }
    bool check(uint32_t id) { return check_timer_reconnect(nullptr, nullptr, id); }

    Runs runs_;
};

TEST_F(TimerClock, IdsCountUpAndTheFirstCheckRunsAtOnce) {
    uint32_t first = add(60);
    uint32_t second = add(60);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(second, first + 1);
    EXPECT_TRUE(check(first));
    ASSERT_EQ(runs_.elapsed.size(), 1u);
    // 59 s later: not due; at 60 s: due, with the real elapsed time.
    test_now += 59;
    EXPECT_FALSE(check(first));
    test_now += 1;
    EXPECT_TRUE(check(first));
    ASSERT_EQ(runs_.elapsed.size(), 2u);
    EXPECT_DOUBLE_EQ(runs_.elapsed[1], 60.0);
}

TEST_F(TimerClock, ChecksFurtherApartThanTheIntervalRunOnceEach) {
    uint32_t id = add(10);
    EXPECT_TRUE(check(id));
    test_now += 35;   // three and a half intervals: one run, no catch-up
    EXPECT_TRUE(check(id));
    EXPECT_FALSE(check(id));
    ASSERT_EQ(runs_.elapsed.size(), 2u);
    EXPECT_DOUBLE_EQ(runs_.elapsed[1], 35.0);
}

TEST_F(TimerClock, IntervalZeroRunsAtEveryCheckWithoutTimePassing) {
    uint32_t id = add(0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(check(id));
    }
    EXPECT_EQ(runs_.elapsed.size(), 3u);
}

TEST_F(TimerClock, AClockSetBackDoesNotStopTheTimer) {
    uint32_t id = add(60);
    EXPECT_TRUE(check(id));
    // An hour back: the timer waits one interval from now, not for the old time.
    test_now -= 3600;
    EXPECT_FALSE(check(id));
    test_now += 60;
    EXPECT_TRUE(check(id));
    EXPECT_EQ(runs_.elapsed.size(), 2u);
}

TEST_F(TimerClock, ProfileLessKeepaliveRenewsItsStartWithoutRunning) {
    uint32_t id = add(60);
    session_cb_t session = {};
    session_cfg_t cfg = {};
    cfg.name = reinterpret_cast<xmlChar *>(const_cast<char *>("s1"));
    session.state = MGR_STATE_READY;
    check_timer_keepalive(nullptr, &session, id);   // due, but no profile: start renewed
    EXPECT_TRUE(runs_.elapsed.empty());
    session.session_cfg = &cfg;
    test_now += 59;
    check_timer_keepalive(nullptr, &session, id);
    EXPECT_TRUE(runs_.elapsed.empty());
    test_now += 1;
    check_timer_keepalive(nullptr, &session, id);
    ASSERT_EQ(runs_.elapsed.size(), 1u);
    EXPECT_DOUBLE_EQ(runs_.elapsed[0], 60.0);
}

TEST_F(TimerClock, SelfUnregisteringAndUnknownIds) {
    uint32_t keep = add(0);
    uint32_t gone = add(0);
    pemb_extern_timer_unregister(gone + 1000);   // unknown: nothing changes
    EXPECT_EQ(pemb_timer_count(), 2u);
    runs_.unregister_id = gone;
    EXPECT_FALSE(check(gone));
    EXPECT_EQ(pemb_timer_count(), 1u);
    EXPECT_FALSE(check(gone));
    runs_.unregister_id = 0;
    EXPECT_TRUE(check(keep));
    EXPECT_EQ(runs_.elapsed.size(), 2u);
}

TEST(TimerMonotonicClock, TheRegistryReadsTheMonotonicClock) {
    pemb_timer_set_clock(nullptr);
    struct timespec before {};
    struct timespec after {};
    clock_gettime(CLOCK_MONOTONIC, &before);
    time_t now = pemb_timer_now();
    clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_GE(now, before.tv_sec);
    EXPECT_LE(now, after.tv_sec);
}

}  // namespace
