// Shared set-up of the fuzz targets that read YANG-CBOR: the test module
// velorin-cbor-events (tests/mgr/yang) and a SID dictionary for it, numbered as the unit
// tests number theirs (needs tests/mgr on the include path).
#ifndef VELORIN_FUZZ_CBOR_ENV_H
#define VELORIN_FUZZ_CBOR_ENV_H

#include <cstdint>
#include <cstdlib>

#include "fuzz_values_env.h"
#include "sid_dict_builder.h"

namespace fuzzenv {

// Call once, before the first input; the dictionary's id. Aborts when either cannot be made.
inline uint32_t cbor_events_dictionary() {
    qorv_module_t *mod = load_module(source_dir("tests/mgr/yang"), "velorin-cbor-events");
    const uint32_t dict = sidbuild::sid_dict_for_module(mod, 61000);
    if (dict == 0) abort();
    return dict;
}

}  // namespace fuzzenv

#endif
