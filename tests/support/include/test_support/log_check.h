/*
 * Test support shared by every test executable (velorin_add_test links it; it also
 * provides main(), so tests must not define one).
 *
 * - Each test starts with a clean log at level info whose output is captured, never
 *   printed. The test FAILS when something was logged at error level (log_error and its
 *   append form) that it did not announce with expect_logged_error(substring), and when
 *   an announced error never came. An error message is one log_error call together with
 *   the appends that follow it.
 * - logged_text() is everything logged in the current test so far (all levels that
 *   passed the level check, log_write and log_stdout included).
 * - LogCapture collects the log output written while it is alive into its own string.
 */
#ifndef VELORIN_TEST_SUPPORT_LOG_CHECK_H
#define VELORIN_TEST_SUPPORT_LOG_CHECK_H

#include <string>

namespace vtest {

// Announce one error message containing 'substring' (each call matches one message).
void expect_logged_error(const std::string &substring);

std::string logged_text();
void clear_logged_text();

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::string &text() const { return text_; }
    void clear() { text_.clear(); }

private:
    friend struct LogRecorder;
    std::string text_;
};

}  // namespace vtest

#endif
