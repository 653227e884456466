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

namespace valtest {

inline std::string data_dir() {
    if (const char *src = std::getenv("VELORIN_SOURCE_DIR")) {
        return std::string(src) + "/tests/qorv/data/values";
    }
    std::string here(__FILE__);
    return here.substr(0, here.rfind('/')) + "/data/values";
}

inline const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }
inline std::string S(const xmlChar *s) { return s ? reinterpret_cast<const char *>(s) : "(null)"; }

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

class ValTest : public ::testing::Test {
protected:
    void SetUp() override {
        qorvmod_init();
        qorvmod_set_modpath(X(data_dir().c_str()));
        dlq_createSQue(&modQ);
        dlq_createSQue(&devQ);
        qorv_set_session_modQ(&modQ);
        load("val-test");
        load("val-test-aug");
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
    void TearDown() override {
        qorv_clear_session_modQ();
        qorv_clean_modQ(&modQ);
        qorv_clean_save_deviationsQ(&devQ);
        qorv_clean_deadmodQ();
        qorvmod_set_modpath(nullptr);
    }
    void load(const char *name) {
        qorv_module_t *m = nullptr;
        status_t res = qorvmod_autoload_module(X(name), nullptr, &devQ, &modQ, nullptr, &m);
        ASSERT_EQ(res, 0) << name << ": " << qorvmod_get_last_error();
    }
    obj_template_t *topobj(const char *name) { return obj_find_template_top(mod, nullptr, X(name)); }
    obj_template_t *child(obj_template_t *parent, const char *name) {
        return obj_find_child(parent, nullptr, X(name));
    }

    dlq_hdrT modQ{};
    dlq_hdrT devQ{};
    qorv_module_t *mod = nullptr;
    obj_template_t *top = nullptr;
    xmlns_id_t nsid = 0;
    xmlns_id_t augnsid = 0;
};

}  // namespace valtest

#endif
