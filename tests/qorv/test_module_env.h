// Shared base of the core library tests that load modules: a folder of test modules under
// tests/qorv/data/ on the module search path, a module queue of the test's own as the
// session queue (so namespace lookups find its modules), and the clean-up after each test.
#ifndef VELORIN_TESTS_QORV_TEST_MODULE_ENV_H
#define VELORIN_TESTS_QORV_TEST_MODULE_ENV_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "test_support/source_dir.h"

namespace qorvtest {

// tests/qorv/data/<sub> in the source tree.
inline std::string data_dir(const std::string &sub) {
    return vtest::source_dir() + "/tests/qorv/data/" + sub;
}

inline std::string S(const xmlChar *s) { return s ? reinterpret_cast<const char *>(s) : "(null)"; }

class ModuleQueueTest : public ::testing::Test {
protected:
    explicit ModuleQueueTest(const char *data_sub) : dir_(data_dir(data_sub)) {}

    void SetUp() override {
        qorvmod_init();
        qorvmod_set_modpath(X(dir_));
        dlq_createSQue(&modQ);
        dlq_createSQue(&devQ);
        qorv_set_session_modQ(&modQ);
    }
    void TearDown() override {
        qorv_clear_session_modQ();
        qorv_clean_modQ(&modQ);
        qorv_clean_save_deviationsQ(&devQ);
        qorv_clean_deadmodQ();
        qorvmod_set_modpath(nullptr);
    }
    // Loads into the test's queue; fails the test on a non-zero status.
    qorv_module_t *load(const char *name, const char *rev = nullptr) {
        qorv_module_t *m = nullptr;
        status_t res = qorvmod_autoload_module(X(name), rev ? X(rev) : nullptr, &devQ, &modQ,
                                               nullptr, &m);
        EXPECT_EQ(res, 0) << name << ": " << qorvmod_get_last_error();
        EXPECT_NE(m, nullptr) << name;
        return m;
    }
    const std::string &data_folder() const { return dir_; }

    dlq_hdrT modQ{};
    dlq_hdrT devQ{};

private:
    std::string dir_;
};

}  // namespace qorvtest

#endif
