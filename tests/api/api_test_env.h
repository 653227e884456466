// Shared set-up of the module-view tests: a library-mode engine (one at a time, started
// again after a test dropped it), the test modules folder on the search path, and helpers
// for expected failures.
#ifndef VELORIN_TESTS_API_API_TEST_ENV_H
#define VELORIN_TESTS_API_API_TEST_ENV_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "pemb/api_engine_seam.h"
#include "pemb/api_vudevir.h"
#include "qorv/qorvmod.h"
#include "test_support/source_dir.h"

namespace apitest {

inline std::string data_dir(const std::string &sub) {
    return vtest::source_dir() + "/tests/api/data/" + sub;
}

// The engine's per-user files go to a private HOME, removed with the engine.
class ApiEngine {
public:
    static void start() {
        if (engine() != nullptr) return;
        if (home().empty()) {
            std::string tmpl = (std::filesystem::temp_directory_path() / "apiview_XXXXXX").string();
            ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
            home() = tmpl;
            setenv("HOME", home().c_str(), 1);
        }
        engine() = std::make_unique<quib::VudeVIR>(0, nullptr, PROG_MODE_CLIENT);
    }
    static void stop() { engine().reset(); }
    static void finish() {
        stop();
        if (!home().empty()) std::filesystem::remove_all(home());
    }

private:
    static std::unique_ptr<quib::VudeVIR> &engine() {
        static std::unique_ptr<quib::VudeVIR> object;
        return object;
    }
    static std::string &home() {
        static std::string path;
        return path;
    }
};

// Stops the last engine and removes its HOME once all tests ran.
class ApiEngineEnvironment : public ::testing::Environment {
public:
    void TearDown() override { ApiEngine::finish(); }
};
inline ::testing::Environment *const kApiEngineEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApiEngineEnvironment);

class ApiViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ApiEngine::start();
        qorvmod_set_modpath(X(data_dir("views")));
    }
    void TearDown() override { qorvmod_set_modpath(nullptr); }
};

// Runs 'call' and returns the status of the failure it throws; -1 when it throws none.
inline int statusOf(const std::function<void()> &call, std::string *what = nullptr) {
    try {
        call();
    } catch (const quib::detail::api_status_failure_t &e) {
        if (what != nullptr) *what = e.what();
        return e.status();
    }
    return -1;
}

}  // namespace apitest

#endif
