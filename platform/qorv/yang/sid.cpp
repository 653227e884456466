// SID dictionaries: two maps per dictionary (SID to record, record to SID).
#include <map>
#include <mutex>
#include <unordered_map>

#include "qorv/sid.h"
#include "yang/yang_internal.h"

using namespace qorv_internal;

namespace {

// Maps numeric SIDs to schema records and back, in separate dictionaries chosen by a numeric id. A
// caller creates a dictionary, passes its id to the add and lookup calls, and frees it at the end.
// The typed add calls take the SID from the record and share one helper that fills both maps. A
// single mutex guards the shared dictionaries, but records are held as bare pointers and are not
// owned, so they must stay alive while a dictionary can still return them.
struct Entry {
    void *record;
    sid_kind_t kind;
};

struct Dict {
    std::unordered_map<uint64_t, Entry> by_sid;
    std::unordered_map<const void *, uint64_t> by_record;
};

struct Dicts {
    // Guards both dicts and next_id; hold it for as long as a reference or iterator into them is
    // in use.
    std::mutex mtx;
    std::map<uint32_t, Dict> dicts;
    uint32_t next_id = 1;
};

// The static is built on first use, which C++ makes thread-safe, so no start-up call is needed.
Dicts &dd() {
    static Dicts d;
    return d;
}

status_t add(uint32_t tree, void *record, uint64_t sid, sid_kind_t kind, bool replace) {
    if (!record) {
        return STATUS_MISSING_PARAMETER;
    }
    // Zero can't be stored because sid_dict_get_sid returns 0 for a record it doesn't know.
    if (sid == 0) {
        return STATUS_INVALID_VALUE;
    }
    Dicts &d = dd();
    std::lock_guard<std::mutex> g(d.mtx);
    auto it = d.dicts.find(tree);
    if (it == d.dicts.end()) {
        return STATUS_NOT_FOUND;
    }
    Dict &dict = it->second;
    try {
        // One hash of the SID whether it is new or taken.
        auto [e, fresh] = dict.by_sid.try_emplace(sid, Entry{record, kind});
        if (!fresh) {
            // Without replace, a taken SID is refused even if the same record holds it, and both
            // maps stay unchanged.
            if (!replace) {
                return STATUS_DUPLICATE_ENTRY;
            }
            // The old record must be read from the entry before the entry is overwritten. If SID
            // 1000 belongs to A and B replaces it, A loses its reverse entry, 1000 then leads to
            // B, and B leads to 1000.
            dict.by_record.erase(e->second.record);
            e->second = Entry{record, kind};
        }
        dict.by_record[record] = sid;
    } catch (const std::bad_alloc &) {
        return STATUS_INTERNAL_MEM;
    }
    return STATUS_OK;
}

}  // namespace

extern "C" {

sid_kind_t sid_kind_from_name(const xmlChar *name) {
    if (streq(name, "module")) {
        return SID_KIND_MODULE;
    }
    if (streq(name, "identity")) {
        return SID_KIND_IDENTITY;
    }
    if (streq(name, "feature")) {
        return SID_KIND_FEATURE;
    }
    if (streq(name, "data")) {
        return SID_KIND_DATA;
    }
    return SID_KIND_NONE;
}

status_t sid_dict_new(uint32_t *tree) {
    if (!tree) {
        return STATUS_MISSING_PARAMETER;
    }
    Dicts &d = dd();
    std::lock_guard<std::mutex> g(d.mtx);
    try {
        uint32_t id = d.next_id++;
        // After id 4294967295 the counter wraps to 0 and is moved on to 1, so 0 is not handed out
        // as an id.
        if (d.next_id == 0) {
            d.next_id = 1;
        }
        d.dicts[id];
        *tree = id;
    } catch (const std::bad_alloc &) {
        return STATUS_INTERNAL_MEM;
    }
    return STATUS_OK;
}

status_t sid_dict_add_module(uint32_t tree, qorv_module_t *mod, bool replace) {
    // A null record passes SID 0, but add tests the record first, so the result is
    // STATUS_MISSING_PARAMETER and not STATUS_INVALID_VALUE.
    return add(tree, mod, mod ? mod->sid : 0, SID_KIND_MODULE, replace);
}
status_t sid_dict_add_identity(uint32_t tree, qorv_identity_t *identity, bool replace) {
    return add(tree, identity, identity ? identity->sid : 0, SID_KIND_IDENTITY, replace);
}
status_t sid_dict_add_feature(uint32_t tree, qorv_feature_t *feature, bool replace) {
    return add(tree, feature, feature ? feature->sid : 0, SID_KIND_FEATURE, replace);
}
status_t sid_dict_add_data(uint32_t tree, obj_template_t *obj, bool replace) {
    return add(tree, obj, obj ? obj->sid : 0, SID_KIND_DATA, replace);
}

// The lock ends on return and doesn't cover later use of the record. On a miss, kind is left
// unwritten, so test the returned pointer before reading it.
void *sid_dict_find(uint32_t tree, uint64_t sid, sid_kind_t *kind) {
    Dicts &d = dd();
    std::lock_guard<std::mutex> g(d.mtx);
    auto it = d.dicts.find(tree);
    if (it == d.dicts.end()) {
        return nullptr;
    }
    auto e = it->second.by_sid.find(sid);
    if (e == it->second.by_sid.end()) {
        return nullptr;
    }
    if (kind) {
        *kind = e->second.kind;
    }
    return e->second.record;
}

uint64_t sid_dict_get_sid(uint32_t tree, const void *record) {
    Dicts &d = dd();
    std::lock_guard<std::mutex> g(d.mtx);
    auto it = d.dicts.find(tree);
    if (it == d.dicts.end()) {
        return 0;
    }
    auto e = it->second.by_record.find(record);
    return e == it->second.by_record.end() ? 0 : e->second;
}

uint32_t sid_dict_count(uint32_t tree) {
    Dicts &d = dd();
    std::lock_guard<std::mutex> g(d.mtx);
    auto it = d.dicts.find(tree);
    return it == d.dicts.end() ? 0 : static_cast<uint32_t>(it->second.by_sid.size());
}

void sid_dict_free(uint32_t tree) {
    Dicts &d = dd();
    std::lock_guard<std::mutex> g(d.mtx);
    // Drops both maps but leaves the records alone; an unknown id changes nothing.
    d.dicts.erase(tree);
}

}  // extern "C"
