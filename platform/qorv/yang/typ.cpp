// Type definitions and typedef records: accessors and cleanup.
#include "yang/yang_internal.h"

using namespace qorv_internal;

namespace {

// Gives null-tolerant access to type definitions and typedef records, and frees what they own.
// Readers return pointers into the definition, so these stay valid just as long as it does.
// Enumeration lookups first resolve the definition that holds the names, descending into unions
// where needed, and then walk its queue. Cleanup follows the same ownership tree: a typedef record
// frees its embedded definition, which in turn frees its union members and leafref target
// recursively.
template <typename T> T *first(const dlq_hdrT *q) { return static_cast<T *>(dlq_firstEntry(q)); }
template <typename T> T *next(const T *e) { return static_cast<T *>(dlq_nextEntry(e)); }

// Indexed directly by qorv_btype_t, so the order must match the enum; a new type needs its name at
// the same position.
const char *const kBtypeNames[] = {
    "none",   "anydata", "bits",    "enumeration", "empty",  "boolean", "int8",
    "int16",  "int32",   "int64",   "uint8",       "uint16", "uint32",  "uint64",
    "decimal64", "float64", "string", "binary", "instance-identifier", "union", "leafref",
    "identityref", "slist", "container", "choice", "case", "list", "external", "internal",
    "leaf-list"};

void clean_ranges(dlq_hdrT *que) {
    while (auto *r = static_cast<typ_rangedef_t *>(dlq_deque(que))) {
        std::free(r->lbstr);
        std::free(r->ubstr);
        std::free(r);
    }
}

// Tells whether a queue has been set up. Definitions may carry queues that were not, and those are
// treated as empty here.
bool ok(const dlq_hdrT *q) { return dlq_is_header(q); }

}  // namespace

namespace qorv_internal {

void clean_typedef_queue(dlq_hdrT *que) {
    while (auto *t = static_cast<typ_template_t *>(dlq_deque(que))) {
        typ_free_template(t);
    }
}

}  // namespace qorv_internal

extern "C" {

qorv_btype_t typ_get_basetype(const typ_def_t *typdef) { return typdef ? typdef->btyp : QORV_BT_NONE; }
const xmlChar *typ_get_name(const typ_def_t *typdef) { return typdef ? typdef->typname : nullptr; }

const xmlChar *typ_get_btype_name(qorv_btype_t btyp) {
    // The unsigned cast turns a negative value into a large one, so one comparison rejects both
    // ends. The table has 30 names: 29 gives "leaf-list" and 30 falls back to "none".
    auto i = static_cast<unsigned>(btyp);
    return xs(i < sizeof(kBtypeNames) / sizeof(kBtypeNames[0]) ? kBtypeNames[i] : "none");
}

qorv_btype_t typ_get_btype_by_name(const xmlChar *name) {
    if (!name) {
        return QORV_BT_NONE;
    }
    for (unsigned i = QORV_FIRST_DATATYPE; i <= QORV_LAST_DATATYPE; i++) {
        // These two have names in the table but are not accepted as input, so looking up "float64"
        // gives QORV_BT_NONE although typ_get_btype_name can return it.
        if (i != QORV_BT_ANYDATA && i != QORV_BT_FLOAT64 && streq(name, kBtypeNames[i])) {
            return static_cast<qorv_btype_t>(i);
        }
    }
    return QORV_BT_NONE;
}

// Both range tests rely on the enum order: a type inserted between the end points joins the group
// without any change here.
bool typ_btype_is_number(qorv_btype_t b) { return b >= QORV_BT_INT8 && b <= QORV_BT_FLOAT64; }
bool typ_btype_is_simple(qorv_btype_t b) { return b >= QORV_BT_BITS && b <= QORV_BT_IDREF; }
bool typ_is_string(const typ_def_t *typdef) { return typdef && typdef->btyp == QORV_BT_STRING; }
bool typ_is_number(const typ_def_t *typdef) { return typdef && typ_btype_is_number(typdef->btyp); }
bool typ_is_simple(const typ_def_t *typdef) { return typdef && typ_btype_is_simple(typdef->btyp); }

const typ_def_t *typ_get_correct_enumdef(const typ_def_t *typdef) {
    if (!typdef) {
        return nullptr;
    }
    if (typdef->btyp == QORV_BT_ENUM || typdef->btyp == QORV_BT_BITS) {
        return typdef;
    }
    if (typdef->btyp == QORV_BT_UNION && ok(&typdef->unionQ)) {
        // Searches members depth first and stops at the first enumeration or bits type. For a
        // union of string, enumeration and bits, the enumeration is returned; a nested union is
        // searched completely before the next member.
        for (auto *m = first<typ_def_t>(&typdef->unionQ); m; m = next(m)) {
            if (const typ_def_t *e = typ_get_correct_enumdef(m)) {
                return e;
            }
        }
    }
    return nullptr;
}

typ_enum_t *typ_first_enumdef(const typ_def_t *typdef) {
    const typ_def_t *e = typ_get_correct_enumdef(typdef);
    return e ? first<typ_enum_t>(&e->enumQ) : nullptr;
}
// Stays in the queue of the given entry, so a walk over a union doesn't move on to another
// member's names.
typ_enum_t *typ_next_enumdef(const typ_enum_t *enumdef) { return enumdef ? next(enumdef) : nullptr; }

uint32_t typ_enumdef_count(const typ_def_t *typdef) {
    const typ_def_t *e = typ_get_correct_enumdef(typdef);
    return e ? dlq_count(&e->enumQ) : 0;
}

typ_enum_t *typ_get_enumdef_n(const typ_def_t *typdef, uint32_t n) {
    typ_enum_t *e = typ_first_enumdef(typdef);
    // n counts from 0. With three entries, n = 2 takes two steps to the third; n = 3 steps once
    // more to null, which ends the loop and is returned.
    for (uint32_t i = 0; e && i < n; i++) {
        e = next(e);
    }
    return e;
}

// For a union this searches the one definition chosen by typ_get_correct_enumdef, not the names of
// later members.
typ_enum_t *typ_find_enumdef(const typ_def_t *typdef, const xmlChar *name) {
    for (typ_enum_t *e = typ_first_enumdef(typdef); e; e = next(e)) {
        if (streq(e->name, name)) {
            return e;
        }
    }
    return nullptr;
}

typ_def_t *typ_first_unionmember(const typ_def_t *typdef) {
    return typdef && typdef->btyp == QORV_BT_UNION && ok(&typdef->unionQ)
               ? first<typ_def_t>(&typdef->unionQ)
               : nullptr;
}
typ_def_t *typ_next_unionmember(const typ_def_t *member) { return member ? next(member) : nullptr; }

typ_rangedef_t *typ_first_rangedef(const typ_def_t *typdef) {
    return typdef && ok(&typdef->rangeQ) ? first<typ_rangedef_t>(&typdef->rangeQ) : nullptr;
}
// Lengths use the same record type as ranges, so typ_next_rangedef walks both queues.
typ_rangedef_t *typ_first_lengthdef(const typ_def_t *typdef) {
    return typdef && ok(&typdef->lengthQ) ? first<typ_rangedef_t>(&typdef->lengthQ) : nullptr;
}
typ_rangedef_t *typ_next_rangedef(const typ_rangedef_t *rdef) { return rdef ? next(rdef) : nullptr; }
typ_pattern_t *typ_first_pattern(const typ_def_t *typdef) {
    return typdef && ok(&typdef->patternQ) ? first<typ_pattern_t>(&typdef->patternQ) : nullptr;
}
typ_pattern_t *typ_next_pattern(const typ_pattern_t *pat) { return pat ? next(pat) : nullptr; }
typ_idref_t *typ_first_idref(const typ_def_t *typdef) {
    return typdef && ok(&typdef->idrefQ) ? first<typ_idref_t>(&typdef->idrefQ) : nullptr;
}
typ_idref_t *typ_next_idref(const typ_idref_t *idref) { return idref ? next(idref) : nullptr; }
const xmlChar *typ_get_leafref_path(const typ_def_t *typdef) {
    return typdef ? typdef->leafref_path : nullptr;
}
uint8_t typ_get_fraction_digits(const typ_def_t *typdef) {
    return typdef ? typdef->fraction_digits : 0;
}
const xmlChar *typ_get_units(const typ_def_t *typdef) { return typdef ? typdef->units : nullptr; }
const xmlChar *typ_get_default(const typ_def_t *typdef) { return typdef ? typdef->defval : nullptr; }

const xmlChar *typ_get_typedef_name(const typ_template_t *typ) { return typ ? typ->name : nullptr; }
// The definition is embedded in the typedef record, so it must not be freed on its own.
typ_def_t *typ_get_typdef(typ_template_t *typ) { return typ ? &typ->typdef : nullptr; }
typ_template_t *typ_next_typedef(const typ_template_t *typ) { return typ ? next(typ) : nullptr; }

// Frees what the definition owns but not td itself, because it may be embedded in a typedef
// record. btyp and fraction_digits keep their values.
void typ_clean_typdef(typ_def_t *td) {
    if (!td) {
        return;
    }
    if (ok(&td->rangeQ)) {
        clean_ranges(&td->rangeQ);
    }
    if (ok(&td->lengthQ)) {
        clean_ranges(&td->lengthQ);
    }
    if (ok(&td->patternQ)) {
        while (auto *p = static_cast<typ_pattern_t *>(dlq_deque(&td->patternQ))) {
            std::free(p->pattern);
            std::free(p->errmsg);
            std::free(p->errapptag);
            std::free(p);
        }
    }
    if (ok(&td->enumQ)) {
        while (auto *e = static_cast<typ_enum_t *>(dlq_deque(&td->enumQ))) {
            std::free(e->name);
            std::free(e->descr);
            std::free(e->ref);
            std::free(e);
        }
    }
    if (ok(&td->idrefQ)) {
        while (auto *r = static_cast<typ_idref_t *>(dlq_deque(&td->idrefQ))) {
            std::free(r->modname);
            std::free(r->name);
            std::free(r);
        }
    }
    if (ok(&td->unionQ)) {
        while (auto *m = static_cast<typ_def_t *>(dlq_deque(&td->unionQ))) {
            // A member's contents must go before its struct, since the member holds the last
            // pointers to them. Nested unions are handled by the same recursion.
            typ_clean_typdef(m);
            std::free(m);
        }
    }
    // The target is owned by this definition, so it must not be shared with another one or it
    // would be freed twice.
    if (td->leafref_target) {
        typ_clean_typdef(td->leafref_target);
        std::free(td->leafref_target);
        td->leafref_target = nullptr;
    }
    xmlChar *texts[] = {td->typname, td->prefix, td->typmodname, td->rangestr,
                        td->leafref_path, td->units, td->defval};
    for (xmlChar *t : texts) {
        std::free(t);
    }
    // Clearing the pointers makes a second cleanup harmless: free accepts null, and the queues are
    // already empty.
    td->typname = td->prefix = td->typmodname = td->rangestr = nullptr;
    td->leafref_path = td->units = td->defval = nullptr;
}

void typ_free_template(typ_template_t *typ) {
    if (!typ) {
        return;
    }
    // Unlinks the record first so that a queue still holding it keeps no pointer to freed memory.
    // clean_typedef_queue arrives here with records it has already dequeued.
    dlq_remove(typ);
    typ_clean_typdef(&typ->typdef);
    std::free(typ->name);
    // These units and defval strings are separate from those in the embedded definition, which
    // typ_clean_typdef has just freed; the two must not share memory.
    std::free(typ->units);
    std::free(typ->defval);
    std::free(typ->descr);
    std::free(typ->ref);
    std::free(typ);
}

}  // extern "C"
