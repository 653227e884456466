// Shared set-up of the configuration-text, command-line and variable tests: the module
// tq-conf loaded into a queue of the test's own, and small helpers.
#ifndef VELORIN_TESTS_QORV_CONF_TEST_ENV_H
#define VELORIN_TESTS_QORV_CONF_TEST_ENV_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"

namespace conftest {

inline std::string data_dir() {
    if (const char *src = std::getenv("VELORIN_SOURCE_DIR")) {
        return std::string(src) + "/tests/qorv/data/conf";
    }
    std::string here(__FILE__);
    return here.substr(0, here.rfind('/')) + "/data/conf";
}

inline const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }
inline const xmlChar *X(const std::string &s) { return reinterpret_cast<const xmlChar *>(s.c_str()); }
inline std::string S(const xmlChar *s) { return s ? reinterpret_cast<const char *>(s) : "(null)"; }

// Frees a value tree at the end of a scope.
struct ValGuard {
    explicit ValGuard(val_value_t *v = nullptr) : val(v) {}
    ~ValGuard() { val_free_value(val); }
    ValGuard(const ValGuard &) = delete;
    ValGuard &operator=(const ValGuard &) = delete;
    val_value_t *val;
};

class ConfTest : public ::testing::Test {
protected:
    void SetUp() override {
        qorvmod_init();
        qorvmod_set_modpath(X(data_dir()));
        dlq_createSQue(&modQ);
        dlq_createSQue(&devQ);
        qorv_set_session_modQ(&modQ);
        qorv_module_t *m = nullptr;
        status_t res = qorvmod_autoload_module(X("tq-conf"), nullptr, &devQ, &modQ, nullptr, &m);
        ASSERT_EQ(res, 0) << qorvmod_get_last_error();
        mod = m;
        top = qorv_find_object(mod, X("tessor"));
        ASSERT_NE(top, nullptr);
        rpc = qorv_find_rpc(mod, X("do-it"));
        ASSERT_NE(rpc, nullptr);
    }
    void TearDown() override {
        qorv_clear_session_modQ();
        qorv_clean_modQ(&modQ);
        qorv_clean_save_deviationsQ(&devQ);
        qorv_clean_deadmodQ();
        qorvmod_set_modpath(nullptr);
    }
    // A new empty node of 'obj'.
    static val_value_t *new_node(obj_template_t *obj) {
        val_value_t *v = val_new_value();
        val_init_from_template(v, obj);
        return v;
    }
    // Temporary file path unique to the test.
    static std::string temp_path(const char *name) {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string dir = ::testing::TempDir();
        if (!dir.empty() && dir.back() != '/') dir += '/';
        return dir + "e2_" + info->name() + "_" + name;
    }

    dlq_hdrT modQ{};
    dlq_hdrT devQ{};
    qorv_module_t *mod = nullptr;
    obj_template_t *top = nullptr;
    obj_template_t *rpc = nullptr;
};

}  // namespace conftest

#endif
