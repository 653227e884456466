// Shared set-up of the schema tests: the test modules folder on the module search path
// and a module queue of the test's own, cleaned after each test.
#ifndef VELORIN_TESTS_QORV_TEST_YANG_ENV_H
#define VELORIN_TESTS_QORV_TEST_YANG_ENV_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"

namespace yangtest {

inline std::string data_dir() {
    if (const char *src = std::getenv("VELORIN_SOURCE_DIR")) {
        return std::string(src) + "/tests/qorv/data/yang";
    }
    std::string here(__FILE__);
    return here.substr(0, here.rfind('/')) + "/data/yang";
}

inline const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }
inline std::string S(const xmlChar *s) { return s ? reinterpret_cast<const char *>(s) : "(null)"; }

class SchemaTest : public ::testing::Test {
protected:
    void SetUp() override {
        qorvmod_init();
        qorvmod_set_modpath(X(data_dir().c_str()));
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
    // Load into the test's queue; fails the test on a non-zero status.
    qorv_module_t *load(const char *name, const char *rev = nullptr) {
        qorv_module_t *mod = nullptr;
        status_t res = qorvmod_autoload_module(X(name), rev ? X(rev) : nullptr, &devQ, &modQ,
                                               nullptr, &mod);
        EXPECT_EQ(res, 0) << name << ": " << qorvmod_get_last_error();
        EXPECT_NE(mod, nullptr) << name;
        return mod;
    }
    obj_template_t *path(qorv_module_t *mod, const char *p) {
        return obj_find_template_path(mod, X(p));
    }

    dlq_hdrT modQ{};
    dlq_hdrT devQ{};
};

}  // namespace yangtest

#endif
