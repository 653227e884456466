// Shared set-up of the value-reader fuzz targets: logging off and test modules loaded
// into a session module queue of their own (the value test modules, tests/qorv/data/values).
#ifndef VELORIN_FUZZ_VALUES_ENV_H
#define VELORIN_FUZZ_VALUES_ENV_H

#include <cstdlib>
#include <string>

#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"

namespace fuzzenv {

// A folder of the source tree, found through VELORIN_SOURCE_DIR or from this file.
inline std::string source_dir(const std::string &sub) {
    if (const char *src = std::getenv("VELORIN_SOURCE_DIR")) return std::string(src) + "/" + sub;
    std::string here(__FILE__);
    return here.substr(0, here.rfind("/fuzz/")) + "/" + sub;
}

// Module 'name' from 'folder' into the targets' session module queue (NULL when it
// cannot be loaded). The first call turns logging off and sets the queue up.
inline qorv_module_t *load_module(const std::string &folder, const char *name) {
    static dlq_hdrT modQ;
    static dlq_hdrT devQ;
    static const bool ready = [] {
        log_set_log_level(LOG_LEVEL_OFF);
        qorvmod_init();
        dlq_createSQue(&modQ);
        dlq_createSQue(&devQ);
        qorv_set_session_modQ(&modQ);
        return true;
    }();
    (void)ready;
    qorvmod_set_modpath(X(folder));
    qorv_module_t *m = nullptr;
    return qorvmod_autoload_module(X(name), nullptr, &devQ, &modQ, nullptr, &m) == 0 ? m : nullptr;
}

// Call once, before the first input.
inline void load_value_modules() {
    const std::string dir = source_dir("tests/qorv/data/values");
    load_module(dir, "val-test");
    load_module(dir, "val-test-aug");
}

}  // namespace fuzzenv

#endif
