// The internal-error recorder and the errno mapping.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "qorv/log.h"
#include "status/status.h"
#include "test_support/log_check.h"

namespace {

// Drives the shared error recorder through its public calls and compares the text it prints; a
// separate table checks how errno becomes a status. Fixture cases begin and end with status_init,
// because stored entries and the count would otherwise carry over from one test to the next.
// record_quietly turns logging off so that errors are stored, then sets the level to INFO;
// printed_errors and printed_count first announce the messages they expect and then capture the
// output. Printing the count also resets it, so the order of the printed_count calls matters.
class StatusRecorder : public ::testing::Test {
protected:
    void SetUp() override { status_init(); }
    void TearDown() override { status_init(); }

    // Records with the system log level at 0, where errors are stored, not logged.
    static void record_quietly(int calls, status_t status = STATUS_INTERNAL_VAL) {
        // The level has to drop before the first set_error; otherwise the errors are logged at
        // once and never reach the stored entries.
        log_set_log_level(LOG_LEVEL_NONE);
        for (int i = 0; i < calls; ++i) {
            // The line number carries the call index, so a printed entry shows which call made it:
            // the third call is recorded as engine.cpp:102.
            set_error("engine.cpp", 100 + i, status, 0);
        }
        log_set_log_level(LOG_LEVEL_INFO);
    }

    // The text print_errors writes; every entry and the final line feed are error
    // messages the test announces.
    static std::string printed_errors(int expected_entries) {
        for (int i = 0; i < expected_entries; ++i) {
            vtest::expect_logged_error("\nE" + std::to_string(i) + ":\n");
        }
        if (expected_entries > 0) {
            vtest::expect_logged_error("\n");
        }
        vtest::LogCapture cap;
        print_errors();
        return cap.text();
    }

    static std::string printed_count(uint32_t expected) {
        // A count of zero prints nothing, so there is no message to announce.
        if (expected != 0) {
            vtest::expect_logged_error("*** Total Internal Errors: " + std::to_string(expected) +
                                       " ***");
        }
        vtest::LogCapture cap;
        print_error_count();
        return cap.text();
    }
};

TEST_F(StatusRecorder, KeepsFifteenEntriesAndCountsAll) {
    record_quietly(16);
    const std::string text = printed_errors(15);
    EXPECT_EQ(text.rfind("\nE0:\n   engine.cpp:100\n   Error 4: invalid internal value", 0), 0u);
    EXPECT_NE(text.find("\nE14:\n   engine.cpp:114\n   Error 4: invalid internal value"),
              std::string::npos);
    EXPECT_EQ(text.find("E15:"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');

    // Printing leaves the entries in place.
    EXPECT_EQ(printed_errors(15), text);

    // The first print shows 16 and sets the count back to zero, which is why the second one yields
    // an empty text.
    EXPECT_EQ(printed_count(16), "\n\n*** Total Internal Errors: 16 ***\n");
    EXPECT_EQ(printed_count(0), "");
}

TEST_F(StatusRecorder, ReturnsItsStatusArgument) {
    log_set_log_level(LOG_LEVEL_NONE);
    // Status 0 is stored like an error too, and 65535, which has no message text, prints as "--".
    for (unsigned s : {0u, 4u, 274u, 2002u, 65535u}) {
        EXPECT_EQ(set_error("f.c", 1, static_cast<status_t>(s), 7), s);
    }
    log_set_log_level(LOG_LEVEL_INFO);
    const std::string text = printed_errors(5);
    EXPECT_NE(text.find("\nE0:\n   f.c:1\n   Error 0: ok"), std::string::npos);
    EXPECT_NE(text.find("\nE4:\n   f.c:1\n   Error 65535: --"), std::string::npos);
    printed_count(5);
}

TEST_F(StatusRecorder, LogsAtOnceWhenTheLogLevelIsNotZero) {
    // Both messages carry the number E0: an error that is logged is not stored, so the next number
    // does not advance.
    vtest::expect_logged_error("\nE0:\n   parser.cpp:42\n   Error 4: invalid internal value");
    vtest::expect_logged_error("\nE0:\n   parser.cpp:43\n   Error 258: invalid value");
    EXPECT_EQ(set_error("parser.cpp", 42, STATUS_INTERNAL_VAL, 0), STATUS_INTERNAL_VAL);
    EXPECT_EQ(set_error("parser.cpp", 43, STATUS_INVALID_VALUE, 0), STATUS_INVALID_VALUE);

    // Nothing was stored, but both were counted.
    EXPECT_EQ(printed_errors(0), "");
    EXPECT_EQ(printed_count(2), "\n\n*** Total Internal Errors: 2 ***\n");
}

TEST_F(StatusRecorder, ClearKeepsTheCountInitResetsIt) {
    record_quietly(3);
    clear_errors();
    EXPECT_EQ(printed_errors(0), "");
    EXPECT_EQ(printed_count(3), "\n\n*** Total Internal Errors: 3 ***\n");

    // The print above reset the count. These three errors and the single one after status_cleanup
    // make 4, so cleanup drops the entries, keeps the count and lets numbering start again at E0.
    record_quietly(3);
    status_cleanup();
    EXPECT_EQ(printed_errors(0), "");
    record_quietly(1);
    EXPECT_NE(printed_errors(1).find("\nE0:\n   engine.cpp:100"), std::string::npos);
    EXPECT_EQ(printed_count(4), "\n\n*** Total Internal Errors: 4 ***\n");

    record_quietly(3);
    status_init();
    EXPECT_EQ(printed_errors(0), "");
    EXPECT_EQ(printed_count(0), "");
}

TEST_F(StatusRecorder, CutsLongFileNamesAndAcceptsNull) {
    // Of the 100 characters the first 63 are kept. The null name of the second call prints as an
    // empty one, which leaves ":6".
    const std::string longname(100, 'x');
    log_set_log_level(LOG_LEVEL_NONE);
    set_error(longname.c_str(), 5, STATUS_INTERNAL_VAL, 0);
    set_error(nullptr, 6, STATUS_INTERNAL_VAL, 0);
    log_set_log_level(LOG_LEVEL_INFO);
    const std::string text = printed_errors(2);
    EXPECT_NE(text.find("\nE0:\n   " + std::string(63, 'x') + ":5\n"), std::string::npos);
    EXPECT_NE(text.find("\nE1:\n   :6\n"), std::string::npos);
    printed_count(2);
}

// The recorder is reached from several threads at once; the stack must stay within its
// fifteen entries and no error may be lost from the count.
TEST_F(StatusRecorder, ConcurrentReportsNeverOverflow) {
    constexpr int threads = 8;
    constexpr int per_thread = 2000;
    // Set before the threads start and restored after they are joined, so the level does not
    // change while errors are being reported.
    log_set_log_level(LOG_LEVEL_NONE);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i) {
                set_error("worker.cpp", t, STATUS_INTERNAL_MUTEX, 0);
                // A thread clears at i = 0, 500, 1000 and 1500. Whichever clear comes last, its
                // own thread still reports at least 499 errors after it, so the fifteen entries
                // are full again by the time they are printed.
                if (i % 500 == 0) {
                    clear_errors();
                }
            }
        });
    }
    for (std::thread &th : pool) {
        th.join();
    }
    log_set_log_level(LOG_LEVEL_INFO);
    const std::string text = printed_errors(15);
    EXPECT_EQ(text.find("E15:"), std::string::npos);
    // Clearing does not touch the count, so it must come to exactly 8 * 2000 = 16000.
    EXPECT_EQ(printed_count(threads * per_thread),
              "\n\n*** Total Internal Errors: " + std::to_string(threads * per_thread) +
                  " ***\n");
}

TEST(StatusErrno, MapsKnownErrorsAndDefaultsToOperationFailed) {
    // Errno values are given as Linux numbers. Several share one status, such as 12 and 105 giving
    // 3, while 0, -1 and 100000 show the fallback 274.
    const struct {
        int err;
        status_t want;
    } cases[] = {
        {0, 274},   {-1, 274},  {1, 267},   {2, 225},  {4, 274},  {12, 3},   {13, 267},
        {14, 258},  {16, 269},  {17, 223},  {22, 258}, {23, 269}, {28, 103}, {30, 267},
        {32, 103},  {93, 273},  {97, 273},  {104, 274}, {105, 3}, {106, 274}, {100000, 274},
    };
    for (const auto &c : cases) {
        // errno_to_status takes no argument and reads errno, so nothing that could change errno
        // may come between these two lines.
        errno = c.err;
        EXPECT_EQ(errno_to_status(), c.want) << "errno " << c.err;
    }
}

}  // namespace
