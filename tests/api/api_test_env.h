// Shared set-up of the module-view tests: an engine announced to the views, the test
// modules folder on the search path, and helpers for expected failures.
#ifndef VELORIN_TESTS_API_API_TEST_ENV_H
#define VELORIN_TESTS_API_API_TEST_ENV_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pemb/api_engine_seam.h"
#include "qorv/qorvmod.h"
#include "test_support/source_dir.h"

namespace apitest {

inline std::string data_dir(const std::string &sub) {
    return vtest::source_dir() + "/tests/api/data/" + sub;
}

inline const xmlChar *X(const std::string &s) { return reinterpret_cast<const xmlChar *>(s.c_str()); }

class ApiViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        qorvmod_init();
        qorvmod_set_modpath(X(data_dir("views")));
        quib::detail::apiSetEngine(true);
    }
    void TearDown() override {
        quib::detail::apiSetEngine(false);
        qorvmod_set_modpath(nullptr);
    }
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
