// Shared set-up of the value-reader fuzz targets: logging off and the value test modules
// (tests/qorv/data/values) loaded once into a session queue of their own.
#ifndef VELORIN_FUZZ_VALUES_ENV_H
#define VELORIN_FUZZ_VALUES_ENV_H

#include <cstdlib>
#include <string>

#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"

namespace fuzzenv {

inline std::string values_dir() {
    if (const char *src = std::getenv("VELORIN_SOURCE_DIR")) {
        return std::string(src) + "/tests/qorv/data/values";
    }
    std::string here(__FILE__);
    return here.substr(0, here.rfind("/fuzz/")) + "/tests/qorv/data/values";
}

// Call once, before the first input.
inline void load_value_modules() {
    static dlq_hdrT modQ;
    static dlq_hdrT devQ;
    log_set_log_level(LOG_LEVEL_OFF);
    qorvmod_init();
    qorvmod_set_modpath(X(values_dir()));
    dlq_createSQue(&modQ);
    dlq_createSQue(&devQ);
    qorv_set_session_modQ(&modQ);
    qorv_module_t *m = nullptr;
    qorvmod_autoload_module(X("val-test"), nullptr, &devQ, &modQ, nullptr, &m);
    qorvmod_autoload_module(X("val-test-aug"), nullptr, &devQ, &modQ, nullptr, &m);
}

}  // namespace fuzzenv

#endif
