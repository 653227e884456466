// Names of the NETCONF operation vocabularies.
#include "qorv/op.h"

#include <cstring>

namespace {

// Index = number; "" marks a number without a name.
template <size_t N>
const xmlChar *name_at(const char *const (&names)[N], uint32_t num) {
    // The number is unsigned, so a negative enum value arrives as a huge one and fails the bound
    // like any other number past the end.
    return reinterpret_cast<const xmlChar *>(num < N ? names[num] : "");
}

// Returns the position of an exact, case-sensitive match, which is the enumeration number.
template <size_t N>
uint32_t index_of(const char *const (&names)[N], const xmlChar *name) {
    if (!name || !*name) return 0;
    for (size_t i = 0; i < N; ++i) {
        if (std::strcmp(names[i], reinterpret_cast<const char *>(name)) == 0) {
            return static_cast<uint32_t>(i);
        }
    }
    // Zero stands for "not found" and is also a real index. In editops "none" and "bogus" both
    // give 0; in defops "none" gives 1 and "bogus" gives 0.
    return 0;
}

// Position is meaning: "create" is 3 and "remove" is 7. Inserting a name in the middle would shift
// every later number away from its enum value.
const char *const editops[] = {"none",   "merge",  "replace", "create",     "delete",
                               "load",   "commit", "remove",  "delete-all", "remove-all"};
const char *const insertops[] = {"", "first", "last", "before", "after"};
// Slot 0 is empty so that "none", a real choice here, stays distinct from no value at all.
const char *const defops[] = {"", "none", "merge", "replace", "not-used"};
const char *const testops[] = {"none", "test-then-set", "set", "test-only"};
const char *const errops[] = {"none", "stop-on-error", "continue-on-error", "rollback-on-error"};

}  // namespace

extern "C" {

const xmlChar *op_editop_name(op_editop_t op) { return name_at(editops, op); }
op_editop_t op_editop_id(const xmlChar *name) {
    return static_cast<op_editop_t>(index_of(editops, name));
}

const xmlChar *op_insertop_name(op_insertop_t op) { return name_at(insertops, op); }
op_insertop_t op_insertop_id(const xmlChar *name) {
    return static_cast<op_insertop_t>(index_of(insertops, name));
}

const xmlChar *op_defop_name(op_defop_t op) { return name_at(defops, op); }
op_defop_t op_defop_id(const xmlChar *name) { return static_cast<op_defop_t>(index_of(defops, name)); }

const xmlChar *op_testop_name(op_testop_t op) { return name_at(testops, op); }
// Null, empty and unknown names all give 0, the slot of "none".
op_testop_t op_testop_enum(const xmlChar *name) {
    return static_cast<op_testop_t>(index_of(testops, name));
}

const xmlChar *op_errop_name(op_errop_t op) { return name_at(errops, op); }
op_errop_t op_errop_id(const xmlChar *name) { return static_cast<op_errop_t>(index_of(errops, name)); }

}  // extern "C"
