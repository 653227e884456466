// Shared set-up of the value tests: the value test modules loaded into a module queue of
// the test's own (session queue, so namespace lookups find them), and small helpers.
#ifndef VELORIN_TESTS_QORV_TEST_VAL_ENV_H
#define VELORIN_TESTS_QORV_TEST_VAL_ENV_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/xmlns.h"
#include "test_module_env.h"

namespace valtest {

using qorvtest::S;

inline std::string data_dir() { return qorvtest::data_dir("values"); }

// Owns a value tree for the length of a test.
struct ValPtr {
    val_value_t *v = nullptr;
    ValPtr() = default;
    explicit ValPtr(val_value_t *p) : v(p) {}
    ~ValPtr() { val_free_value(v); }
    ValPtr(const ValPtr &) = delete;
    ValPtr &operator=(const ValPtr &) = delete;
    void reset(val_value_t *p) {
        val_free_value(v);
        v = p;
    }
    val_value_t *get() const { return v; }
    val_value_t *release() {
        val_value_t *p = v;
        v = nullptr;
        return p;
    }
};

class ValTest : public qorvtest::ModuleQueueTest {
protected:
    ValTest() : ModuleQueueTest("values") {}
    void SetUp() override {
        ModuleQueueTest::SetUp();
        ASSERT_NE(load("val-test"), nullptr);
        ASSERT_NE(load("val-test-aug"), nullptr);
        // Loading the augmenting module may rebuild the augmented one: look it up after.
        mod = qorv_find_module_que(&modQ, X("val-test"), nullptr);
        ASSERT_NE(mod, nullptr);
        top = obj_find_template_top(mod, nullptr, X("top"));
        ASSERT_NE(top, nullptr);
        nsid = mod->nsid;
        qorv_module_t *aug = qorv_find_module_que(&modQ, X("val-test-aug"), nullptr);
        ASSERT_NE(aug, nullptr);
        augnsid = aug->nsid;
    }
    obj_template_t *topobj(const char *name) { return obj_find_template_top(mod, nullptr, X(name)); }
    obj_template_t *child(obj_template_t *parent, const char *name) {
        return obj_find_child(parent, nullptr, X(name));
    }

    qorv_module_t *mod = nullptr;
    obj_template_t *top = nullptr;
    xmlns_id_t nsid = 0;
    xmlns_id_t augnsid = 0;
};

}  // namespace valtest

#endif
