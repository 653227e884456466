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
#include "test_module_env.h"

namespace yangtest {

using qorvtest::S;

inline std::string data_dir() { return qorvtest::data_dir("yang"); }

class SchemaTest : public qorvtest::ModuleQueueTest {
protected:
    SchemaTest() : ModuleQueueTest("yang") {}
    obj_template_t *path(qorv_module_t *mod, const char *p) {
        return obj_find_template_path(mod, X(p));
    }
};

}  // namespace yangtest

#endif
