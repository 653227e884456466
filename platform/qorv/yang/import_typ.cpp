// Import of types: compiled libyang types into typ_def_t, with the names and the typedef
// chain taken from the parsed trees (compiled types forget which typedef they came from),
// and parsed-only types (groupings, unused typedefs) resolved through the typedef chain
// in scope.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "yang/yang_internal.h"

namespace qorv_internal {

namespace {

// Pairs a YANG built-in type name with its base type code. The name is compared as a whole string
// and carries no prefix.
struct Builtin {
    const char *name;
    qorv_btype_t btyp;
};

// Searched in order by builtin_of. A name missing from this table is taken for a typedef
// reference, so the chain walks below would try to look it up and stop there unresolved.
const Builtin kBuiltins[] = {
    {"binary", QORV_BT_BINARY},       {"bits", QORV_BT_BITS},
    {"boolean", QORV_BT_BOOLEAN},     {"decimal64", QORV_BT_DECIMAL64},
    {"empty", QORV_BT_EMPTY},         {"enumeration", QORV_BT_ENUM},
    {"identityref", QORV_BT_IDREF},   {"instance-identifier", QORV_BT_INSTANCE_ID},
    {"int8", QORV_BT_INT8},           {"int16", QORV_BT_INT16},
    {"int32", QORV_BT_INT32},         {"int64", QORV_BT_INT64},
    {"leafref", QORV_BT_LEAFREF},     {"string", QORV_BT_STRING},
    {"uint8", QORV_BT_UINT8},         {"uint16", QORV_BT_UINT16},
    {"uint32", QORV_BT_UINT32},       {"uint64", QORV_BT_UINT64},
    {"union", QORV_BT_UNION},
};

// Maps the libyang base type of a compiled type to the local code. A value outside the listed
// cases gives QORV_BT_NONE, the same code that marks a type with no compiled form.
qorv_btype_t btype_of_ly(LY_DATA_TYPE t) {
    switch (t) {
    case LY_TYPE_BINARY: return QORV_BT_BINARY;
    case LY_TYPE_UINT8: return QORV_BT_UINT8;
    case LY_TYPE_UINT16: return QORV_BT_UINT16;
    case LY_TYPE_UINT32: return QORV_BT_UINT32;
    case LY_TYPE_UINT64: return QORV_BT_UINT64;
    case LY_TYPE_STRING: return QORV_BT_STRING;
    case LY_TYPE_BITS: return QORV_BT_BITS;
    case LY_TYPE_BOOL: return QORV_BT_BOOLEAN;
    case LY_TYPE_DEC64: return QORV_BT_DECIMAL64;
    case LY_TYPE_EMPTY: return QORV_BT_EMPTY;
    case LY_TYPE_ENUM: return QORV_BT_ENUM;
    case LY_TYPE_IDENT: return QORV_BT_IDREF;
    case LY_TYPE_INST: return QORV_BT_INSTANCE_ID;
    case LY_TYPE_LEAFREF: return QORV_BT_LEAFREF;
    case LY_TYPE_UNION: return QORV_BT_UNION;
    case LY_TYPE_INT8: return QORV_BT_INT8;
    case LY_TYPE_INT16: return QORV_BT_INT16;
    case LY_TYPE_INT32: return QORV_BT_INT32;
    case LY_TYPE_INT64: return QORV_BT_INT64;
    default: return QORV_BT_NONE;
    }
}

// Tells which half of a range record carries the exact bounds. Strings and binaries count as
// unsigned because their restriction is a length, which cannot be negative.
bool is_unsigned(qorv_btype_t b) {
    return b == QORV_BT_UINT8 || b == QORV_BT_UINT16 || b == QORV_BT_UINT32 || b == QORV_BT_UINT64 ||
           b == QORV_BT_STRING || b == QORV_BT_BINARY;
}

// Gives 10 to the power fd as a double. For the 1 to 18 fraction digits that YANG allows, the
// result is exact, since powers of ten up to 10^22 fit a double without rounding.
double pow10i(unsigned fd) {
    double d = 1.0;
    for (unsigned i = 0; i < fd; i++) {
        d *= 10.0;
    }
    return d;
}

// Writes a decimal64, held as an integer scaled by 10^fd, as decimal text without going through
// floating point. With v = -5 and fd = 2 the digits "5" are padded to "005", the point goes in
// before the last two, and the sign is added last: "-0.05". Trailing zeros stay, so 150 gives
// "1.50".
std::string dec64_text(int64_t v, unsigned fd) {
    if (fd == 0) {
        return std::to_string(v);
    }
    bool neg = v < 0;
    // Negating INT64_MIN directly would overflow. Adding 1 first keeps the negation in range, and
    // the missing 1 is put back after the switch to unsigned.
    uint64_t u = neg ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
    std::string digits = std::to_string(u);
    // Pads until there is one digit more than fd, so that at least one digit stands before the
    // point.
    while (digits.size() <= fd) {
        digits.insert(digits.begin(), '0');
    }
    digits.insert(digits.end() - fd, '.');
    return neg ? "-" + digits : digits;
}

// Limits of a base type, for "min" and "max" in parsed ranges.
void type_limits(qorv_btype_t b, int64_t &smin, int64_t &smax, uint64_t &umax) {
    smin = 0;
    smax = 0;
    umax = 0;
    switch (b) {
    case QORV_BT_INT8: smin = INT8_MIN; smax = INT8_MAX; break;
    case QORV_BT_INT16: smin = INT16_MIN; smax = INT16_MAX; break;
    case QORV_BT_INT32: smin = INT32_MIN; smax = INT32_MAX; break;
    case QORV_BT_INT64: case QORV_BT_DECIMAL64: smin = INT64_MIN; smax = INT64_MAX; break;
    case QORV_BT_UINT8: umax = UINT8_MAX; break;
    case QORV_BT_UINT16: umax = UINT16_MAX; break;
    case QORV_BT_UINT32: umax = UINT32_MAX; break;
    default: umax = UINT64_MAX; break;
    }
}

// Appends one interval to the queue with its bounds in text, signed, unsigned and double form. The
// type decides which integer pair is read: lbu and ubu for unsigned types, lbi and ubi for the
// others. The remaining forms are derived from that pair, so a caller may pass zeros for the pair
// that does not apply.
void add_range_part(dlq_hdrT *que, const std::string &lb, const std::string &ub, qorv_btype_t b,
                    uint8_t fd, int64_t lbi, int64_t ubi, uint64_t lbu, uint64_t ubu) {
    auto *r = new_record<typ_rangedef_t>();
    // Queued before its texts are copied, so that if a later step throws, the record can still be
    // reached through the type that owns the queue. The other add_ helpers keep the same order.
    dlq_enque(r, que);
    r->lbstr = dup_text(lb);
    r->ubstr = dup_text(ub);
    if (is_unsigned(b)) {
        r->lb_u = lbu;
        r->ub_u = ubu;
        // The signed view is capped at INT64_MAX; a plain cast of a larger bound, such as an open
        // length of UINT64_MAX, would turn it into -1.
        r->lb_i = static_cast<int64_t>(std::min<uint64_t>(lbu, INT64_MAX));
        r->ub_i = static_cast<int64_t>(std::min<uint64_t>(ubu, INT64_MAX));
        r->lb_d = static_cast<double>(lbu);
        r->ub_d = static_cast<double>(ubu);
    } else {
        r->lb_i = lbi;
        r->ub_i = ubi;
        // A negative bound has no unsigned form and becomes 0, so -10..20 is stored as 0..20 in
        // the unsigned fields.
        r->lb_u = lbi < 0 ? 0 : static_cast<uint64_t>(lbi);
        r->ub_u = ubi < 0 ? 0 : static_cast<uint64_t>(ubi);
        // The integer fields of a decimal64 stay scaled, while the doubles hold the real value:
        // 150 with two fraction digits gives 1.5.
        double scale = b == QORV_BT_DECIMAL64 ? pow10i(fd) : 1.0;
        r->lb_d = static_cast<double>(lbi) / scale;
        r->ub_d = static_cast<double>(ubi) / scale;
    }
}

// Compiled range or length into parts and a text "a..b | c..d".
std::string import_range(dlq_hdrT *que, const lysc_range *range, qorv_btype_t b, uint8_t fd) {
    std::string text;
    if (!range) {
        return text;
    }
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(range->parts, i) {
        const auto &p = range->parts[i];
        std::string lb, ub;
        if (is_unsigned(b)) {
            lb = std::to_string(p.min_u64);
            ub = std::to_string(p.max_u64);
        } else if (b == QORV_BT_DECIMAL64) {
            lb = dec64_text(p.min_64, fd);
            ub = dec64_text(p.max_64, fd);
        } else {
            lb = std::to_string(p.min_64);
            ub = std::to_string(p.max_64);
        }
        // The libyang bounds are a union of signed and unsigned views over the same storage, so
        // both are passed and add_range_part uses the one that fits the type. This comes before
        // "max" is put into ub below, so the queued part keeps the number while the joined text
        // shows the word.
        add_range_part(que, lb, ub, b, fd, p.min_64, p.max_64, p.min_u64, p.max_u64);
        if (!text.empty()) {
            text += " | ";
        }
        // An open length ("1..max") reads as written, not as the largest uint64.
        if ((b == QORV_BT_STRING || b == QORV_BT_BINARY) && p.max_u64 == UINT64_MAX) {
            ub = "max";
        }
        text += lb == ub ? lb : lb + ".." + ub;
    }
    return text;
}

// Turns decimal text into the scaled integer used for decimal64 bounds: "1.5" with two fraction
// digits gives 150. Rounding to nearest matters because the product can land just beside the whole
// number, and a bare cast would then cut it one too low.
int64_t parse_dec64_scaled(const std::string &s, uint8_t fd) {
    double d = std::strtod(s.c_str(), nullptr);
    return static_cast<int64_t>(std::llround(d * pow10i(fd)));
}

// Parsed range text ("1..10 | 20 | 30..max") into parts for a known base type.
void parse_range_text(dlq_hdrT *que, const std::string &text, qorv_btype_t b, uint8_t fd) {
    int64_t smin, smax;
    uint64_t umax;
    type_limits(b, smin, smax, umax);
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t bar = text.find('|', pos);
        std::string part = text.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
        auto trim = [](std::string s) {
            size_t a = s.find_first_not_of(" \t\r\n");
            size_t z = s.find_last_not_of(" \t\r\n");
            return a == std::string::npos ? std::string() : s.substr(a, z - a + 1);
        };
        part = trim(part);
        if (!part.empty()) {
            size_t dots = part.find("..");
            std::string lb = trim(part.substr(0, dots));
            // A single value is both bounds. Searching for two dots leaves the decimal point
            // alone: in "1.5..2.5" the split falls after "1.5".
            std::string ub = dots == std::string::npos ? lb : trim(part.substr(dots + 2));
            int64_t lbi = 0, ubi = 0;
            uint64_t lbu = 0, ubu = 0;
            // Sets the value in the representation the base type uses. The words "min" and "max"
            // set both representations from type_limits; a number sets just one, and the other
            // keeps its initial 0, which add_range_part ignores for that type.
            auto conv = [&](const std::string &s, bool lower, int64_t &iv, uint64_t &uv) {
                if (s == "min") {
                    iv = smin;
                    uv = 0;
                } else if (s == "max") {
                    iv = smax;
                    uv = umax;
                } else if (b == QORV_BT_DECIMAL64) {
                    iv = parse_dec64_scaled(s, fd);
                } else if (is_unsigned(b)) {
                    uv = std::strtoull(s.c_str(), nullptr, 10);
                } else {
                    iv = std::strtoll(s.c_str(), nullptr, 10);
                }
                (void)lower;
            };
            conv(lb, true, lbi, lbu);
            conv(ub, false, ubi, ubu);
            add_range_part(que, lb, ub, b, fd, lbi, ubi, lbu, ubu);
        }
        if (bar == std::string::npos) {
            break;
        }
        pos = bar + 1;
    }
}

void add_pattern(dlq_hdrT *que, const char *expr, bool invert, const char *emsg,
                 const char *eapptag) {
    auto *p = new_record<typ_pattern_t>();
    dlq_enque(p, que);
    p->pattern = dup_text(expr);
    p->invert = invert;
    p->errmsg = dup_text(emsg);
    p->errapptag = dup_text(eapptag);
}

// Obsolete is tested before deprecated. When neither flag is set the result is current, which is
// also the YANG default for a missing status statement.
qorv_yang_status_t status_of(uint16_t flags) {
    if (flags & LYS_STATUS_OBSLT) {
        return QORV_YSTATUS_OBSOLETE;
    }
    if (flags & LYS_STATUS_DEPRC) {
        return QORV_YSTATUS_DEPRECATED;
    }
    return QORV_YSTATUS_CURRENT;
}

// Stores one enum value or bit position; both kinds share typ_enum_t and the same queue. The value
// arrives as int64_t because it must hold negative enum values as well as bit positions above
// INT32_MAX. Both fields are filled by casting, so an enum value of -1 also shows up as pos
// 4294967295.
void add_enum(dlq_hdrT *que, const char *name, int64_t val, uint16_t flags, const char *dsc,
              const char *ref, bool isbit) {
    auto *e = new_record<typ_enum_t>();
    dlq_enque(e, que);
    e->name = dup_text(name);
    if (isbit) {
        e->pos = static_cast<uint32_t>(val);
        e->val = static_cast<int32_t>(val);
    } else {
        e->val = static_cast<int32_t>(val);
        e->pos = static_cast<uint32_t>(val);
    }
    e->status = status_of(flags);
    e->descr = dup_text(dsc);
    e->ref = dup_text(ref);
}

/* ---- parsed typedef chain ---- */

const char *own_prefix(const lysp_module *pmod) {
    if (!pmod) {
        return nullptr;
    }
    if (pmod->is_submod) {
        return reinterpret_cast<const lysp_submodule *>(pmod)->prefix;
    }
    return pmod->mod ? pmod->mod->prefix : nullptr;
}

// Splits at the first colon: "t:percent" gives "t" and "percent", and "percent" gives an empty
// prefix. qname must not be null.
void split_qname(const char *qname, std::string &prefix, std::string &name) {
    const char *colon = std::strchr(qname, ':');
    if (colon) {
        prefix.assign(qname, static_cast<size_t>(colon - qname));
        name = colon + 1;
    } else {
        prefix.clear();
        name = qname;
    }
}

// Returns a pointer into the libyang array itself, not a copy. That address is the key of
// ic.set->tpdfs, so lookups there depend on it. A null array counts as empty.
const lysp_tpdf *find_in_tpdfs(const lysp_tpdf *tpdfs, const std::string &name) {
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(tpdfs, i) {
        if (name == tpdfs[i].name) {
            return &tpdfs[i];
        }
    }
    return nullptr;
}

// Looks at the top level of a module, then at the submodules it includes. outpmod tells which of
// them holds the typedef, since prefixes in its type must be read against that text. It is written
// only on success. A module without a parsed tree finds nothing.
const lysp_tpdf *find_module_tpdf(const lys_module *m, const std::string &name,
                                  const lysp_module **outpmod) {
    if (!m || !m->parsed) {
        return nullptr;
    }
    if (const lysp_tpdf *t = find_in_tpdfs(m->parsed->typedefs, name)) {
        *outpmod = m->parsed;
        return t;
    }
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(m->parsed->includes, i) {
        const lysp_submodule *sm = m->parsed->includes[i].submodule;
        if (sm) {
            if (const lysp_tpdf *t = find_in_tpdfs(sm->typedefs, name)) {
                *outpmod = reinterpret_cast<const lysp_module *>(sm);
                return t;
            }
        }
    }
    return nullptr;
}

// One resolved step of a typedef chain. The next name in the chain has to be looked up from pmod
// and scope of this link, not from where the chain began, because prefixes and local typedefs
// differ from place to place.
struct ChainLink {
    const lysp_tpdf *tpdf = nullptr;
    const lysp_module *pmod = nullptr;   // module the typedef is written in
    const lysp_node *scope = nullptr;    // node holding it, NULL at module level
};

}  // namespace

// Maps a prefix, as used in the text of pmod, to a module. An empty prefix and the module's own
// prefix both mean pmod->mod, which for a submodule is the main module. An unknown prefix gives
// null, as does a null pmod.
const lys_module *resolve_prefix(const lysp_module *pmod, const std::string &prefix) {
    if (!pmod) {
        return nullptr;
    }
    const char *own = own_prefix(pmod);
    if (prefix.empty() || (own && prefix == own)) {
        return pmod->mod;
    }
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(pmod->imports, i) {
        if (prefix == pmod->imports[i].prefix) {
            return pmod->imports[i].module;
        }
    }
    return nullptr;
}

namespace {

// One step of the chain: the typedef 'qname' refers to, seen from 'pmod' and 'scope'.
bool find_typedef(const char *qname, const lysp_module *pmod, const lysp_node *scope,
                  ChainLink &out) {
    std::string prefix, name;
    split_qname(qname, prefix, name);
    const char *own = own_prefix(pmod);
    // A foreign prefix goes straight to the top level of that module, since typedefs nested in its
    // nodes are not visible from outside. The module's own prefix is treated like no prefix, so it
    // falls through to the scope search below.
    if (!prefix.empty() && !(own && prefix == own)) {
        const lys_module *m = resolve_prefix(pmod, prefix);
        const lysp_module *fpmod = nullptr;
        const lysp_tpdf *t = find_module_tpdf(m, name, &fpmod);
        if (!t) {
            return false;
        }
        out.tpdf = t;
        // The module recorded in the type itself is preferred, with the place where the typedef
        // was found as fallback.
        out.pmod = t->type.pmod ? t->type.pmod : fpmod;
        out.scope = nullptr;
        return true;
    }
    // Walks from the using node outwards, so the nearest enclosing typedef is found before one at
    // module level. The node that holds it becomes the scope for the next step.
    for (const lysp_node *n = scope; n; n = n->parent) {
        if (const lysp_tpdf *t = find_in_tpdfs(lysp_node_typedefs(n), name)) {
            out.tpdf = t;
            out.pmod = t->type.pmod ? t->type.pmod : pmod;
            out.scope = n;
            return true;
        }
    }
    if (pmod) {
        if (const lysp_tpdf *t = find_in_tpdfs(pmod->typedefs, name)) {
            out.tpdf = t;
            out.pmod = t->type.pmod ? t->type.pmod : pmod;
            out.scope = nullptr;
            return true;
        }
        // Not in pmod's own list, so the main module and its included submodules are tried. This
        // lets a submodule use a typedef written in a sibling.
        const lysp_module *fpmod = nullptr;
        if (const lysp_tpdf *t = find_module_tpdf(pmod->mod, name, &fpmod)) {
            out.tpdf = t;
            out.pmod = t->type.pmod ? t->type.pmod : fpmod;
            out.scope = nullptr;
            return true;
        }
    }
    return false;
}

// Decides where a chain ends. A name with a prefix is never a built-in, because YANG built-in
// names are written without one: "string" ends the chain, "x:string" is a typedef reference.
qorv_btype_t builtin_of(const char *qname) {
    if (!qname || std::strchr(qname, ':')) {
        return QORV_BT_NONE;
    }
    for (const auto &b : kBuiltins) {
        if (std::strcmp(b.name, qname) == 0) {
            return b.btyp;
        }
    }
    return QORV_BT_NONE;
}

// Name fields of the outermost level, units and default of the chain.
void set_names(ImportCtx &ic, typ_def_t *td, const lysp_type *ptype, const lysp_module *pmod,
               const lysp_node *scope) {
    std::string prefix, name;
    split_qname(ptype->name, prefix, name);
    td->typname = dup_text(name);
    if (!prefix.empty()) {
        td->prefix = dup_text(prefix);
    }
    if (builtin_of(ptype->name) != QORV_BT_NONE) {
        return;
    }
    ChainLink link;
    const lysp_type *cur = ptype;
    const lysp_module *curpmod = ptype->pmod ? ptype->pmod : pmod;
    const lysp_node *curscope = scope;
    bool first = true;
    // The limit of 64 steps ends the walk even if typedefs refer to each other in a circle. The
    // other two chain walks have the same limit.
    for (int guard = 0; guard < 64 && builtin_of(cur->name) == QORV_BT_NONE; guard++) {
        if (!find_typedef(cur->name, curpmod, curscope, link)) {
            break;
        }
        if (first) {
            first = false;
            const lysp_module *defmod = link.pmod;
            // Going through mod reports the main module's name even when the typedef is written in
            // a submodule.
            const lys_module *m = defmod ? defmod->mod : nullptr;
            td->typmodname = dup_text(m ? m->name : nullptr);
            // The map holds just the typedefs already registered by import_typedefs; one not
            // registered yet leaves typdef null.
            auto it = ic.set->tpdfs.find(link.tpdf);
            td->typdef = it == ic.set->tpdfs.end() ? nullptr : it->second;
        }
        // The first value met wins, so units or a default on a nearer typedef override those
        // further down the chain. The same test guards defval below.
        if (!td->units && link.tpdf->units) {
            td->units = dup_text(link.tpdf->units);
        }
        if (!td->defval && link.tpdf->dflt.str) {
            td->defval = dup_text(link.tpdf->dflt.str);
        }
        cur = &link.tpdf->type;
        curpmod = link.pmod;
        curscope = link.scope;
    }
}

// The parsed type at the end of the chain (the built-in level) and its module.
const lysp_type *parsed_base(const lysp_type *ptype, const lysp_module *pmod,
                             const lysp_node *scope, const lysp_module **outpmod,
                             const lysp_node **outscope) {
    const lysp_type *cur = ptype;
    const lysp_module *curpmod = ptype->pmod ? ptype->pmod : pmod;
    const lysp_node *curscope = scope;
    ChainLink link;
    for (int guard = 0; guard < 64 && builtin_of(cur->name) == QORV_BT_NONE; guard++) {
        if (!find_typedef(cur->name, curpmod, curscope, link)) {
            return nullptr;
        }
        cur = &link.tpdf->type;
        curpmod = link.pmod;
        curscope = link.scope;
    }
    *outpmod = curpmod;
    *outscope = curscope;
    return cur;
}

void add_idref(ImportCtx &ic, typ_def_t *td, const char *modname, const char *name,
               qorv_identity_t *ident) {
    auto *r = new_record<typ_idref_t>();
    dlq_enque(r, &td->idrefQ);
    r->modname = dup_text(modname);
    r->name = dup_text(name);
    r->identity = ident;
    (void)ic;
}

}  // namespace

qorv_yang_status_t status_from_flags(uint16_t flags) { return status_of(flags); }

// Must run before anything is queued in or cleaned from a type: an empty queue here is a sentinel
// that has to be set up, not zeroed memory.
void init_typdef(typ_def_t *td) {
    dlq_createSQue(&td->rangeQ);
    dlq_createSQue(&td->lengthQ);
    dlq_createSQue(&td->patternQ);
    dlq_createSQue(&td->enumQ);
    dlq_createSQue(&td->idrefQ);
    dlq_createSQue(&td->unionQ);
}

// Builds a new type that the caller owns. Restrictions come from the compiled type, and names,
// units and default from the parsed one. Without ptype the built-in name stands in as typname;
// without a compiled type the result has btyp QORV_BT_NONE and no restrictions. It calls itself
// for leafref targets and union members.
typ_def_t *import_type(ImportCtx &ic, const lysc_type *type, const lysp_type *ptype,
                       const lysp_module *pmod, qorv_module_t *mod, const lysp_node *scope) {
    auto *td = new_record<typ_def_t>();
    init_typdef(td);
    // Nothing else owns the record until it is returned, so a throw at any point, including from a
    // nested import, has to release its contents and the record before passing on.
    try {
        td->btyp = type ? btype_of_ly(type->basetype) : QORV_BT_NONE;
        if (ptype && ptype->name) {
            set_names(ic, td, ptype, pmod, scope);
        } else {
            td->typname = dup_text(typ_get_btype_name(td->btyp));
        }
        if (!type) {
            return td;
        }
        std::string text;
        switch (type->basetype) {
        case LY_TYPE_INT8: case LY_TYPE_INT16: case LY_TYPE_INT32: case LY_TYPE_INT64:
        case LY_TYPE_UINT8: case LY_TYPE_UINT16: case LY_TYPE_UINT32: case LY_TYPE_UINT64:
            text = import_range(&td->rangeQ, reinterpret_cast<const lysc_type_num *>(type)->range,
                                td->btyp, 0);
            break;
        case LY_TYPE_DEC64: {
            auto *t = reinterpret_cast<const lysc_type_dec *>(type);
            td->fraction_digits = t->fraction_digits;
            text = import_range(&td->rangeQ, t->range, td->btyp, t->fraction_digits);
            break;
        }
        case LY_TYPE_STRING: {
            auto *t = reinterpret_cast<const lysc_type_str *>(type);
            text = import_range(&td->lengthQ, t->length, td->btyp, 0);
            LY_ARRAY_COUNT_TYPE i;
            LY_ARRAY_FOR(t->patterns, i) {
                const lysc_pattern *p = t->patterns[i];
                add_pattern(&td->patternQ, p->expr, p->inverted, p->emsg, p->eapptag);
            }
            break;
        }
        case LY_TYPE_BINARY:
            text = import_range(&td->lengthQ, reinterpret_cast<const lysc_type_bin *>(type)->length,
                                td->btyp, 0);
            break;
        case LY_TYPE_ENUM: {
            auto *t = reinterpret_cast<const lysc_type_enum *>(type);
            LY_ARRAY_COUNT_TYPE i;
            LY_ARRAY_FOR(t->enums, i) {
                add_enum(&td->enumQ, t->enums[i].name, t->enums[i].value, t->enums[i].flags,
                         t->enums[i].dsc, t->enums[i].ref, false);
            }
            break;
        }
        case LY_TYPE_BITS: {
            auto *t = reinterpret_cast<const lysc_type_bits *>(type);
            LY_ARRAY_COUNT_TYPE i;
            LY_ARRAY_FOR(t->bits, i) {
                add_enum(&td->enumQ, t->bits[i].name, t->bits[i].position, t->bits[i].flags,
                         t->bits[i].dsc, t->bits[i].ref, true);
            }
            break;
        }
        case LY_TYPE_LEAFREF: {
            auto *t = reinterpret_cast<const lysc_type_leafref *>(type);
            td->leafref_path = dup_text(lyxp_get_expr(t->path));
            td->require_instance = t->require_instance;
            // The target type is imported with no parsed counterpart, so it bears the name of its
            // built-in type rather than that of a typedef.
            if (t->realtype) {
                td->leafref_target = import_type(ic, t->realtype, nullptr, nullptr, mod);
            }
            break;
        }
        case LY_TYPE_INST:
            td->require_instance =
                reinterpret_cast<const lysc_type_instanceid *>(type)->require_instance;
            break;
        case LY_TYPE_IDENT: {
            auto *t = reinterpret_cast<const lysc_type_identityref *>(type);
            LY_ARRAY_COUNT_TYPE i;
            LY_ARRAY_FOR(t->bases, i) {
                add_idref(ic, td, t->bases[i]->module->name, t->bases[i]->name,
                          identity_of(ic, t->bases[i]));
            }
            break;
        }
        case LY_TYPE_UNION: {
            auto *t = reinterpret_cast<const lysc_type_union *>(type);
            const lysp_type *pbase = nullptr;
            const lysp_module *bpmod = nullptr;
            const lysp_node *bscope = nullptr;
            // The union may sit behind several typedefs, so its member statements are found at the
            // end of the chain.
            if (ptype && ptype->name) {
                pbase = parsed_base(ptype, pmod, scope, &bpmod, &bscope);
            }
            // Members are matched by index, which holds only if both lists have the same length.
            // libyang flattens nested unions when compiling: a union of int8 and a two-member
            // union has two parsed members but three compiled ones. In that case members are
            // imported without parsed names rather than with wrong ones.
            bool paired = pbase && LY_ARRAY_COUNT(pbase->types) == LY_ARRAY_COUNT(t->types);
            LY_ARRAY_COUNT_TYPE i;
            LY_ARRAY_FOR(t->types, i) {
                typ_def_t *m = import_type(ic, t->types[i], paired ? &pbase->types[i] : nullptr,
                                           bpmod, mod, bscope);
                dlq_enque(m, &td->unionQ);
            }
            break;
        }
        default:
            break;
        }
        if (!text.empty()) {
            td->rangestr = dup_text(text);
        }
    } catch (...) {
        typ_clean_typdef(td);
        std::free(td);
        throw;
    }
    return td;
}

// Fills an already initialised td from the parsed tree alone, walking from the type statement down
// to its built-in type. Text restrictions are collected on the way and converted at the end. If
// the chain breaks, btyp is not set, but what was gathered so far remains. Union members recurse
// with depth + 1, and beyond 16 levels a member is left unfilled.
void import_parsed_type(ImportCtx &ic, typ_def_t *td, const lysp_type *ptype,
                        const lysp_module *pmod, qorv_module_t *mod, const lysp_node *scope,
                        int depth) {
    if (!ptype || !ptype->name || depth > 16) {
        return;
    }
    set_names(ic, td, ptype, pmod, scope);
    // Walk the chain outermost first: the nearest restriction of each kind wins,
    // patterns add up.
    std::string range, length;
    // Each flag is set at the first level that has the statement, so the same statement on a
    // deeper typedef is passed over.
    bool have_enums = false, have_bits = false, have_path = false, have_bases = false;
    bool have_union = false, have_fd = false;
    const lysp_type *cur = ptype;
    const lysp_module *curpmod = ptype->pmod ? ptype->pmod : pmod;
    const lysp_node *curscope = scope;
    for (int guard = 0; guard < 64 && cur; guard++) {
        if (cur->range && range.empty()) {
            range = cur->range->arg.str ? cur->range->arg.str : "";
        }
        if (cur->length && length.empty()) {
            length = cur->length->arg.str ? cur->length->arg.str : "";
        }
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(cur->patterns, i) {
            const char *s = cur->patterns[i].arg.str;
            if (s && *s) {
                // libyang puts a marker byte before the parsed pattern to tell a normal match from
                // an inverted one. It is read for the invert flag and skipped in the copied
                // expression.
                add_pattern(&td->patternQ, s + 1, s[0] == LYSP_RESTR_PATTERN_NACK,
                            cur->patterns[i].emsg, cur->patterns[i].eapptag);
            }
        }
        if (cur->enums && !have_enums) {
            have_enums = true;
            int64_t next = 0;
            LY_ARRAY_FOR(cur->enums, i) {
                int64_t v = (cur->enums[i].flags & LYS_SET_VALUE) ? cur->enums[i].value : next;
                add_enum(&td->enumQ, cur->enums[i].name, v, cur->enums[i].flags,
                         cur->enums[i].dsc, cur->enums[i].ref, false);
                next = v + 1;
            }
        }
        if (cur->bits && !have_bits) {
            have_bits = true;
            int64_t next = 0;
            LY_ARRAY_FOR(cur->bits, i) {
                int64_t v = (cur->bits[i].flags & LYS_SET_VALUE) ? cur->bits[i].value : next;
                add_enum(&td->enumQ, cur->bits[i].name, v, cur->bits[i].flags, cur->bits[i].dsc,
                         cur->bits[i].ref, true);
                next = v + 1;
            }
        }
        if (cur->fraction_digits && !have_fd) {
            have_fd = true;
            td->fraction_digits = cur->fraction_digits;
        }
        if (cur->path && !have_path) {
            have_path = true;
            td->leafref_path = dup_text(lyxp_get_expr(cur->path));
            // Without an explicit require-instance statement the YANG default, true, applies. The
            // instance-identifier case below does the same.
            td->require_instance = (cur->flags & LYS_SET_REQINST) ? cur->require_instance : true;
        }
        if (cur->bases && !have_bases) {
            have_bases = true;
            LY_ARRAY_FOR(cur->bases, i) {
                std::string prefix, name;
                split_qname(cur->bases[i], prefix, name);
                // The prefix is read against curpmod, the module in which this level of the chain
                // is written, since the module using the type may bind the same prefix
                // differently. If it does not resolve, the prefix itself is stored as the module
                // name and the identity stays null.
                const lys_module *m = resolve_prefix(curpmod, prefix);
                qorv_module_t *rec = m ? record_of(ic, m) : nullptr;
                add_idref(ic, td, m ? m->name : prefix.c_str(), name.c_str(),
                          rec ? qorv_find_identity(rec, xs(name.c_str()), true) : nullptr);
            }
        }
        if (cur->types && !have_union) {
            have_union = true;
            LY_ARRAY_FOR(cur->types, i) {
                auto *m = new_record<typ_def_t>();
                init_typdef(m);
                // Queued before it is filled, so the member already belongs to td while the
                // recursive call runs. It gets the module and scope of the current level, where
                // its names were written.
                dlq_enque(m, &td->unionQ);
                import_parsed_type(ic, m, &cur->types[i], curpmod, mod, curscope, depth + 1);
            }
        }
        qorv_btype_t b = builtin_of(cur->name);
        if (b != QORV_BT_NONE) {
            td->btyp = b;
            if (b == QORV_BT_INSTANCE_ID) {
                td->require_instance =
                    (cur->flags & LYS_SET_REQINST) ? cur->require_instance : true;
            }
            break;
        }
        ChainLink link;
        if (!find_typedef(cur->name, curpmod, curscope, link)) {
            break;
        }
        cur = &link.tpdf->type;
        curpmod = link.pmod;
        curscope = link.scope;
    }
    // Conversion waits until the walk has ended because "min", "max" and the decimal scale depend
    // on the base type and fraction digits, which may be known only at the last level. rangestr
    // serves both kinds of restriction; a range on a numeric type takes precedence.
    if (!range.empty() && typ_btype_is_number(td->btyp)) {
        parse_range_text(&td->rangeQ, range, td->btyp, td->fraction_digits);
        td->rangestr = dup_text(range);
    } else if (!length.empty()) {
        // Lengths are parsed as uint64 whatever the base type is, so "1..max" ends at UINT64_MAX.
        parse_range_text(&td->lengthQ, length, QORV_BT_UINT64, 0);
        td->rangestr = dup_text(length);
    }
}

// Works in two passes over one list. The first creates and registers a template for each typedef,
// the second fills in the types. set_names looks templates up in ic.set->tpdfs, so with a single
// pass a typedef that refers to a later one would get a null typdef.
void import_typedefs(ImportCtx &ic, dlq_hdrT *que, const lysp_tpdf *tpdfs,
                     const lysp_module *pmod, qorv_module_t *mod, const lysp_node *scope) {
    LY_ARRAY_COUNT_TYPE i;
    // Records first, so that typedefs referring to later ones of the same list link up.
    std::vector<typ_template_t *> made;
    LY_ARRAY_FOR(tpdfs, i) {
        const lysp_tpdf *t = &tpdfs[i];
        auto *typ = new_record<typ_template_t>();
        init_typdef(&typ->typdef);
        dlq_enque(typ, que);
        typ->name = dup_text(t->name);
        typ->units = dup_text(t->units);
        typ->defval = dup_text(t->dflt.str);
        typ->status = status_of(t->flags);
        typ->descr = dup_text(t->dsc);
        typ->ref = dup_text(t->ref);
        typ->mod = mod;
        ic.set->tpdfs[t] = typ;
        made.push_back(typ);
    }
    LY_ARRAY_FOR(tpdfs, i) {
        const lysp_tpdf *t = &tpdfs[i];
        // made has one entry per typedef in the same order, so the index carries over from the
        // first pass.
        typ_template_t *typ = made[i];
        if (t->type.compiled) {
            // Restrictions as libyang compiled them; the names from the parsed chain.
            typ_def_t *td = import_type(ic, t->type.compiled, &t->type, pmod, mod, scope);
            // The plain struct copy hands the strings and nested pointers of td over to the
            // template. From here on td must not be cleaned, only its shell freed, or the template
            // would be left with dangling pointers.
            typ->typdef = *td;
            // Queues hold addresses of their sentinels: rebuild them in the embedded copy.
            dlq_hdrT *ques[] = {&td->rangeQ, &td->lengthQ, &td->patternQ,
                                &td->enumQ,  &td->idrefQ,  &td->unionQ};
            dlq_hdrT *dsts[] = {&typ->typdef.rangeQ, &typ->typdef.lengthQ,
                                &typ->typdef.patternQ, &typ->typdef.enumQ,
                                &typ->typdef.idrefQ, &typ->typdef.unionQ};
            // The copied queue headers still point into td. Each one is reset, then the records
            // are moved over as a block, which has to happen before td is freed.
            for (size_t k = 0; k < 6; k++) {
                dlq_createSQue(dsts[k]);
                dlq_block_enque(ques[k], dsts[k]);
            }
            std::memset(&typ->typdef.qhdr, 0, sizeof(typ->typdef.qhdr));
            std::free(td);
        } else {
            // No compiled form exists for this typedef, so the embedded type, initialised in the
            // first pass, is filled in place and nothing has to be moved.
            import_parsed_type(ic, &typ->typdef, &t->type, pmod, mod, scope, 0);
        }
    }
}

}  // namespace qorv_internal
