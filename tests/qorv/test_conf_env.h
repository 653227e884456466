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
#include "test_module_env.h"

namespace conftest {

using qorvtest::S;

inline std::string data_dir() { return qorvtest::data_dir("conf"); }

// Frees a value tree at the end of a scope.
struct ValGuard {
    explicit ValGuard(val_value_t *v = nullptr) : val(v) {}
    ~ValGuard() { val_free_value(val); }
    ValGuard(const ValGuard &) = delete;
    ValGuard &operator=(const ValGuard &) = delete;
    val_value_t *val;
};

class ConfTest : public qorvtest::ModuleQueueTest {
protected:
    ConfTest() : ModuleQueueTest("conf") {}
    void SetUp() override {
        ModuleQueueTest::SetUp();
        mod = load("tq-conf");
        ASSERT_NE(mod, nullptr);
        top = qorv_find_object(mod, X("tessor"));
        ASSERT_NE(top, nullptr);
        rpc = qorv_find_rpc(mod, X("do-it"));
        ASSERT_NE(rpc, nullptr);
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

    qorv_module_t *mod = nullptr;
    obj_template_t *top = nullptr;
    obj_template_t *rpc = nullptr;
};

}  // namespace conftest

#endif
