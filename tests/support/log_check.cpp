// The log recorder behind test_support/log_check.h: one hook on the core log that
// feeds the current test's text, its error messages and any live LogCapture.
#include "test_support/log_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "qorv/log.h"

namespace vtest {

struct LogRecorder {
    std::mutex mu;
    std::string text;
    std::vector<std::string> errors;      // one entry per log_error call + its appends
    std::vector<std::string> expected;
    std::vector<LogCapture *> captures;
    bool last_was_error = false;

    static LogRecorder &get() {
        // Never destroyed: the log may be written from static destructors at exit.
        static LogRecorder *r = new LogRecorder();
        return *r;
    }

    static void hook(void *, log_debug_t level, bool append, const char *data, size_t len) {
        LogRecorder &r = get();
        std::lock_guard<std::mutex> guard(r.mu);
        std::string chunk(data, len);
        r.text += chunk;
        for (LogCapture *c : r.captures) c->text_ += chunk;
        bool is_error = level == LOG_LEVEL_ERROR;
        if (is_error) {
            if (append && r.last_was_error && !r.errors.empty()) {
                r.errors.back() += chunk;
            } else {
                r.errors.push_back(chunk);
            }
        }
        r.last_was_error = is_error;
    }
};

void expect_logged_error(const std::string &substring) {
    LogRecorder &r = LogRecorder::get();
    std::lock_guard<std::mutex> guard(r.mu);
    r.expected.push_back(substring);
}

std::string logged_text() {
    LogRecorder &r = LogRecorder::get();
    std::lock_guard<std::mutex> guard(r.mu);
    return r.text;
}

void clear_logged_text() {
    LogRecorder &r = LogRecorder::get();
    std::lock_guard<std::mutex> guard(r.mu);
    r.text.clear();
}

LogCapture::LogCapture() {
    LogRecorder &r = LogRecorder::get();
    std::lock_guard<std::mutex> guard(r.mu);
    r.captures.push_back(this);
}

LogCapture::~LogCapture() {
    LogRecorder &r = LogRecorder::get();
    std::lock_guard<std::mutex> guard(r.mu);
    r.captures.erase(std::remove(r.captures.begin(), r.captures.end(), this), r.captures.end());
}

namespace {

// Runs around every test. Added after gtest's printer: end events run in reverse order,
// so the check below is recorded before the printer reports the test's result.
class LogCheckListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override {
        log_cleanup();
        log_init();
        log_set_log_level(LOG_LEVEL_INFO);
        {
            LogRecorder &r = LogRecorder::get();
            std::lock_guard<std::mutex> guard(r.mu);
            r.text.clear();
            r.errors.clear();
            r.expected.clear();
            r.last_was_error = false;
        }
        // Outside our lock: the log calls the hook (which takes it) under its own lock.
        log_set_hook(&LogRecorder::hook, nullptr);
    }

    void OnTestEnd(const ::testing::TestInfo &) override {
        log_cleanup();
        std::vector<std::string> errors;
        std::vector<std::string> expected;
        {
            LogRecorder &r = LogRecorder::get();
            std::lock_guard<std::mutex> guard(r.mu);
            errors.swap(r.errors);
            expected.swap(r.expected);
        }
        for (const std::string &want : expected) {
            auto it = std::find_if(errors.begin(), errors.end(), [&](const std::string &e) {
                return e.find(want) != std::string::npos;
            });
            if (it == errors.end()) {
                ADD_FAILURE() << "expected an error containing \"" << want
                              << "\" but none was logged";
            } else {
                errors.erase(it);
            }
        }
        for (const std::string &e : errors) {
            ADD_FAILURE() << "unexpected error logged: \"" << e << "\"";
        }
    }
};

}  // namespace

void install_log_check() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new LogCheckListener);
}

}  // namespace vtest
