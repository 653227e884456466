// Fixture of the engine tests that need the whole engine started in this process:
// a private HOME, tessor_init with --no-config, and tessor_cleanup afterwards.
#ifndef VELORIN_TESTS_ENGINE_STARTED_H
#define VELORIN_TESTS_ENGINE_STARTED_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "mgr/mgr_io.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_unit_test.h"
#include "qorv/qorvmod.h"

namespace etest {

namespace fs = std::filesystem;

// The modules of the lookup fixture (tests/engine/data/lookup).
inline std::string lookup_data_dir() {
    if (const char *src = std::getenv("VELORIN_SOURCE_DIR")) {
        return std::string(src) + "/tests/engine/data/lookup";
    }
    std::string here(__FILE__);
    return here.substr(0, here.rfind('/')) + "/data/lookup";
}

// A new folder under /tmp whose "home" becomes HOME, its ".velorin" the per-user folder;
// *root gets the folder, *old_home the HOME before.
inline void enter_engine_home(fs::path *root, std::string *old_home) {
    const char *old = getenv("HOME");
    *old_home = old != nullptr ? old : "";
    char tmpl[] = "/tmp/engine_dispatch_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    *root = tmpl;
    fs::create_directories(*root / "home");
    setenv("HOME", (*root / "home").c_str(), 1);
    ASSERT_EQ(qorvmod_setup_quibdir_force(X((*root / "home" / ".velorin").c_str())), STATUS_OK);
}

// tessor_init of a client with --no-config, in library mode or not.
inline status_t start_engine(bool library_mode) {
    char arg0[] = "tessor";
    char arg1[] = "--no-config";
    char *argv[] = {arg0, arg1, nullptr};
    bool quick = false;
    return tessor_init(2, argv, PROG_MODE_CLIENT, &quick, library_mode, LOG_LEVEL_INFO, nullptr);
}

// A test suite "s" whose one run-test "t" has one step "p" running 'command' (no reply
// expected), loaded into the block and ready to start with tessor_ut_start.
inline void add_one_step_suite(server_cb_t *server_cb, const char *command) {
    tessor_ut_context_t *ctx = &server_cb->ut_context;
    tessor_ut_suite_t *suite = new_suite();
    tessor_ut_test_t *test = new_test();
    tessor_ut_step_t *step = new_step();
    ASSERT_TRUE(suite && test && step);
    suite->name = xml_strdup(X("s"));
    test->name = xml_strdup(X("t"));
    step->name = xml_strdup(X("p"));
    step->result_type = TESSOR_UT_RESULT_NONE;
    step->command = xml_strdup(X(command));
    dlq_enque(step, &test->stepQ);
    dlq_enque(test, &suite->testQ);
    dlq_enque(new_run_test(X("t")), &suite->run_testQ);
    dlq_enque(suite, &ctx->suiteQ);
    ctx->state = TESSOR_UT_STATE_READY;
}

class EngineStarted : public ::testing::Test {
protected:
    void SetUp() override {
        enter_engine_home(&root_, &old_home_);
        if (HasFatalFailure()) {
            return;
        }
        before_start();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(start_engine(false), STATUS_OK);
        server_cb_ = get_default_server_cb();
        ASSERT_NE(server_cb_, nullptr);
        session_cb_ = server_cb_->cur_session_cb;
        ASSERT_NE(session_cb_, nullptr);
    }

    // What a fixture prepares in the private HOME before the engine starts (modules of
    // its own in ~/.velorin/modules are found before the project's).
    virtual void before_start() {}

    static status_t start_engine(bool library_mode) { return etest::start_engine(library_mode); }

    void TearDown() override {
        tessor_cleanup();
        fs::remove_all(root_);
        setenv("HOME", old_home_.c_str(), 1);
    }

    status_t run(const std::string &text) {
        std::vector<xmlChar> line(text.begin(), text.end());
        line.push_back(0);
        return tessor_run_line(server_cb_, session_cb_, line.data(), false);
    }

    // Step the loop until 'pred' holds or 'ms' pass.
    static bool run_until(const std::function<bool()> &pred, int ms = 20000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            mgr_io_step_t step = {};
            mgr_io_run_one(true, &step);
        }
        return true;
    }

    fs::path root_;
    std::string old_home_;
    server_cb_t *server_cb_ = nullptr;
    session_cb_t *session_cb_ = nullptr;
};

}  // namespace etest

#endif
