// A SID dictionary for a loaded module, numbered as a SID file for it would be: the
// module at 'first', its identities after it, then its schema nodes depth first in
// schema order (choices and cases, which a data path does not name, get none). Used by
// the YANG-CBOR tests and by the fuzz target of the YANG-CBOR reader.
#pragma once

#include <cstdint>

#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/sid.h"

namespace sidbuild {

inline void number_nodes(uint32_t dict, obj_template_t *obj, uint64_t &next) {
    for (; obj != nullptr; obj = obj_next_child(obj)) {
        if (!obj_is_choice(obj) && !obj_is_case(obj)) {
            obj->sid = next++;
            obj->dict_id = dict;
            sid_dict_add_data(dict, obj, false);
        }
        number_nodes(dict, obj_first_child(obj), next);
    }
}

// The new dictionary's id (0 when none could be made).
inline uint32_t sid_dict_for_module(qorv_module_t *mod, uint64_t first) {
    uint32_t dict = 0;
    if (mod == nullptr || sid_dict_new(&dict) != 0) return 0;
    uint64_t next = first;
    mod->sid = next++;
    mod->dict_id = dict;
    sid_dict_add_module(dict, mod, false);
    for (auto *id = static_cast<qorv_identity_t *>(dlq_firstEntry(&mod->identityQ)); id != nullptr;
         id = static_cast<qorv_identity_t *>(dlq_nextEntry(id))) {
        id->sid = next++;
        id->dict_id = dict;
        sid_dict_add_identity(dict, id, false);
    }
    number_nodes(dict, static_cast<obj_template_t *>(dlq_firstEntry(&mod->datadefQ)), next);
    return dict;
}

}  // namespace sidbuild
