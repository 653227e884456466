// Simple values: text to value against a YANG type, canonical text back, and the text
// helpers callers use for quoting (RFC 7950 section 9 for the lexical forms).
#include <libxml/xmlregexp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qorv/idref.h"
#include "qorv/qorv.h"
#include "qorv/val.h"
#include "val/val_internal.h"

using namespace qorv_val;

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Returns a view into the caller's text, so the result lives no longer than that text. Text of
// nothing but white space gives an empty view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_ws(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_ws(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Copies before releasing the old string, so when memory runs out val keeps the text it had. The
// copy belongs to val.
status_t set_str(val_value_t *val, std::string_view s) {
    xmlChar *p = dup_view(s);
    if (!p) {
        return STATUS_INTERNAL_MEM;
    }
    free_str(val);
    val->str = p;
    return STATUS_OK;
}

// Both bounds are inclusive. Types other than the three narrow ones get the full 64-bit range,
// which from_chars has already enforced by then.
void int_limits(qorv_btype_t bt, int64_t &lo, int64_t &hi) {
    switch (bt) {
    case QORV_BT_INT8: lo = INT8_MIN; hi = INT8_MAX; break;
    case QORV_BT_INT16: lo = INT16_MIN; hi = INT16_MAX; break;
    case QORV_BT_INT32: lo = INT32_MIN; hi = INT32_MAX; break;
    default: lo = INT64_MIN; hi = INT64_MAX; break;
    }
}

uint64_t uint_limit(qorv_btype_t bt) {
    switch (bt) {
    case QORV_BT_UINT8: return UINT8_MAX;
    case QORV_BT_UINT16: return UINT16_MAX;
    case QORV_BT_UINT32: return UINT32_MAX;
    default: return UINT64_MAX;
    }
}

// Sign and decimal digits only: from_chars alone would accept what YANG does not.
bool digits_only(std::string_view s) {
    // One sign at most is taken off, so "+-5" fails on its second character and a lone "-" fails
    // as empty.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Whether one part of a range or length restriction (a queue of typ_rangedef_t) holds
// `v`, compared in the fields of its kind; no parts at all means no restriction.
template <typename T>
bool in_parts(const dlq_hdrT *q, T v, T typ_rangedef_t::*lb, T typ_rangedef_t::*ub) {
    const auto *r = static_cast<const typ_rangedef_t *>(dlq_firstEntry(q));
    if (!r) {
        return true;
    }
    for (; r; r = static_cast<const typ_rangedef_t *>(dlq_nextEntry(r))) {
        if (v >= r->*lb && v <= r->*ub) {
            return true;
        }
    }
    return false;
}

template <typename T>
status_t check_range(const typ_def_t *td, T v, T typ_rangedef_t::*lb, T typ_rangedef_t::*ub) {
    // Without a type there is nothing to restrict the value, so it passes.
    return !td || in_parts(&td->rangeQ, v, lb, ub) ? status_t{STATUS_OK}
                                                   : status_t{STATUS_VALUE_NOT_IN_RANGE};
}

// Also used for decimal64, where v is the number scaled by its fraction digits; the bounds have to
// be on that same scale.
status_t check_int_range(const typ_def_t *td, int64_t v) {
    return check_range(td, v, &typ_rangedef_t::lb_i, &typ_rangedef_t::ub_i);
}

status_t check_uint_range(const typ_def_t *td, uint64_t v) {
    return check_range(td, v, &typ_rangedef_t::lb_u, &typ_rangedef_t::ub_u);
}

status_t check_float_range(const typ_def_t *td, double v) {
    return check_range(td, v, &typ_rangedef_t::lb_d, &typ_rangedef_t::ub_d);
}

// The unit of len is the caller's choice: parse_one passes characters for strings and decoded
// bytes for binary.
status_t check_length(const typ_def_t *td, uint64_t len) {
    return !td || in_parts(&td->lengthQ, len, &typ_rangedef_t::lb_u, &typ_rangedef_t::ub_u)
               ? status_t{STATUS_OK}
               : status_t{STATUS_WRONG_LENGTH};
}

uint64_t utf8_chars(std::string_view s) {
    uint64_t n = 0;
    for (unsigned char c : s) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. The two bytes C3 A9
        // therefore count once, for C3.
        if ((c & 0xC0) != 0x80) {
            ++n;
        }
    }
    return n;
}

// Compiled patterns, keyed by their text so a module reload cannot leave a stale entry.
struct PatternCache {
    // Looked up by a view of the pattern: no copy of it per value checked.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view t) const { return std::hash<std::string_view>{}(t); }
    };
    // Guards the map only. Entries are not removed before the destructor runs, so a compiled
    // pattern stays usable after the lock is released.
    std::mutex mtx;
    std::unordered_map<std::string, xmlRegexpPtr, TextHash, std::equal_to<>> map;
    ~PatternCache() {
        for (auto &kv : map) {
            // Patterns that failed to compile are cached as null and have nothing to free.
            if (kv.second) {
                xmlRegFreeRegexp(kv.second);
            }
        }
    }
};

PatternCache &patterns() {
    // Built on first use, which C++ makes thread-safe for a local static, and shared by all
    // threads.
    static PatternCache c;
    return c;
}

// Every pattern of the type has to accept the value; the first one that refuses it ends the check.
status_t check_patterns(const typ_def_t *td, std::string_view s) {
    if (!td || dlq_empty(&td->patternQ)) {
        return STATUS_OK;
    }
    // libxml2 wants the text ended by a NUL; the buffer is kept from value to value.
    thread_local std::string text;
    text.assign(s);
    for (const auto *p = static_cast<const typ_pattern_t *>(dlq_firstEntry(&td->patternQ)); p;
         p = static_cast<const typ_pattern_t *>(dlq_nextEntry(p))) {
        if (!p->pattern) {
            continue;
        }
        xmlRegexpPtr re;
        {
            PatternCache &pc = patterns();
            std::lock_guard<std::mutex> lk(pc.mtx);
            auto it = pc.map.find(sv(p->pattern));
            if (it == pc.map.end()) {
                // Compiled with the lock held, so two threads cannot compile and insert the same
                // text. A null result is stored as well, which saves trying a bad pattern again
                // for each value.
                re = xmlRegexpCompile(p->pattern);
                pc.map.emplace(cs(p->pattern), re);
            } else {
                re = it->second;
            }
        }
        if (!re) {
            continue;   // a pattern libxml2 cannot compile is not held against the value
        }
        int rc = xmlRegexpExec(re, xs(text.c_str()));
        // A negative code is an execution error, not a mismatch, so the pattern is passed over
        // like one that does not compile.
        if (rc < 0) {
            continue;
        }
        bool matched = rc == 1;
        // Fails when a normal pattern does not match or an inverted one does: false equals false
        // in the first case, true equals true in the second.
        if (matched == p->invert) {
            return STATUS_PATTERN_MATCH_FAILED;
        }
    }
    return STATUS_OK;
}

bool b64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
}

// Canonical base64 (white space removed) and the decoded length; false when invalid.
bool b64_check(std::string_view in, std::string &out, uint64_t &declen) {
    out.clear();
    for (char c : in) {
        if (!is_ws(c)) {
            out.push_back(c);
        }
    }
    // Base64 comes in groups of four characters. Empty input passes this and gives a decoded
    // length of 0.
    if (out.size() % 4 != 0) {
        return false;
    }
    size_t pad = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        char c = out[i];
        if (c == '=') {
            // Padding may stand only in the last two places, and the branch below refuses a data
            // character after it, so "TQ==" passes while "T=Q=" does not.
            if (i + 2 < out.size()) {
                return false;
            }
            ++pad;
        } else if (pad || !b64_char(c)) {
            return false;
        }
    }
    // Each group of four gives three bytes, less one for each pad: "TQ==" is 4 / 4 * 3 - 2 = 1
    // byte.
    declen = out.size() / 4 * 3 - pad;
    return true;
}

// Writes a scaled integer as canonical text, with at least one digit on each side of the point.
// With 2 digits, -1250 becomes "-12.5" and 300 becomes "3.0".
std::string decimal_text(int64_t v, uint8_t digits) {
    bool neg = v < 0;
    // Negating in unsigned arithmetic gives the right magnitude for INT64_MIN too, where a signed
    // negation would overflow.
    uint64_t a = neg ? (~static_cast<uint64_t>(v) + 1) : static_cast<uint64_t>(v);
    uint64_t scale = 1;
    for (uint8_t i = 0; i < digits; ++i) {
        scale *= 10;
    }
    std::string ip = std::to_string(a / scale);
    std::string fp = std::to_string(a % scale);
    if (fp.size() < digits) {
        // The remainder has lost its leading zeros. With 3 digits the value 5 leaves "5", which
        // has to become "005" to print as 0.005.
        fp.insert(0, digits - fp.size(), '0');
    }
    while (fp.size() > 1 && fp.back() == '0') {
        fp.pop_back();
    }
    if (fp.empty()) {
        fp = "0";
    }
    return (neg ? "-" : "") + ip + "." + fp;
}

// Reads the text as an integer scaled by 10^digits, using no floating point so that no digit is
// lost. On failure out is left alone.
status_t parse_decimal(std::string_view s, uint8_t digits, int64_t &out) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    size_t dot = s.find('.');
    std::string_view ip = s.substr(0, dot);
    std::string_view fp = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    // ".5" is accepted, but "5." and a text with no digits at all are refused.
    if ((ip.empty() && fp.empty()) || (dot != std::string_view::npos && fp.empty())) {
        return STATUS_INVALID_NUMBER;
    }
    for (char c : ip) {
        if (c < '0' || c > '9') {
            return STATUS_INVALID_NUMBER;
        }
    }
    for (char c : fp) {
        if (c < '0' || c > '9') {
            return STATUS_INVALID_NUMBER;
        }
    }
    // Surplus zeros carry no precision, so they are dropped before the length is judged. With 2
    // digits "1.500" is read as 1.50, while "1.505" is an error.
    while (fp.size() > digits && fp.back() == '0') {
        fp.remove_suffix(1);
    }
    if (fp.size() > digits) {
        return STATUS_DECIMAL64_FRACTION_PRECISION_OVERFLOW;
    }
    __int128 acc = 0;
    // The negative side reaches one further, so that INT64_MIN can be read.
    const __int128 lim = static_cast<__int128>(INT64_MAX) + (neg ? 1 : 0);
    for (char c : ip) {
        acc = acc * 10 + (c - '0');
        // Testing after every digit keeps acc close to the 64-bit limit, so the 128-bit sum cannot
        // overflow however long the input is.
        if (acc > lim) {
            return STATUS_DECIMAL64_BASE_NUMBER_OVERFLOW;
        }
    }
    // Runs for exactly digits places and fills in zeros for the missing ones. With 2 digits "12.5"
    // goes 12, 125, 1250.
    for (uint8_t i = 0; i < digits; ++i) {
        acc = acc * 10 + (i < fp.size() ? fp[i] - '0' : 0);
        if (acc > lim) {
            return STATUS_DECIMAL64_BASE_NUMBER_OVERFLOW;
        }
    }
    out = static_cast<int64_t>(neg ? -acc : acc);
    return STATUS_OK;
}

const typ_enum_t *find_enum(const typ_def_t *td, std::string_view name) {
    for (const auto *e = static_cast<const typ_enum_t *>(dlq_firstEntry(&td->enumQ)); e;
         e = static_cast<const typ_enum_t *>(dlq_nextEntry(e))) {
        // The comparison is exact, including case. An entry without a name cannot match.
        if (e->name && sv(e->name) == name) {
            return e;
        }
    }
    return nullptr;
}

bool ident_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
// Digits, '-' and '.' may continue a name but not start it.
bool ident_char(char c) {
    return ident_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool valid_ident(std::string_view s) {
    if (s.empty() || !ident_start(s[0])) {
        return false;
    }
    for (char c : s) {
        if (!ident_char(c)) {
            return false;
        }
    }
    return true;
}

// The identity a prefixed name, or a bare one in the default module, names.
status_t check_idref(val_value_t *val, const typ_def_t *td, std::string_view s,
                     const PrefixResolver &resolver, xmlns_id_t defnsid) {
    size_t colon = s.find(':');
    std::string_view pfx = colon == std::string_view::npos ? std::string_view() : s.substr(0, colon);
    std::string_view name = colon == std::string_view::npos ? s : s.substr(colon + 1);
    // The bare name goes into str and its namespace into idref_nsid, so simple_text can later put
    // whichever qualifier the output form needs in front.
    status_t res = set_str(val, name);
    if (res != STATUS_OK) {
        return res;
    }
    if (!valid_ident(name) || (colon != std::string_view::npos && !valid_ident(pfx))) {
        // With the whole text kept, prefix included, a namespace left here would make simple_text
        // put a second qualifier in front of it.
        val->idref_nsid = 0;
        set_str(val, s);
        return STATUS_INVALID_VALUE;
    }
    xmlns_id_t nsid = pfx.empty() ? defnsid : resolver(pfx);
    // An empty prefix asks the resolver for the default namespace of the place the text came from.
    // When it has one, that takes precedence over defnsid.
    if (pfx.empty() && resolver) {
        xmlns_id_t d = resolver(std::string_view());
        if (d) {
            nsid = d;
        }
    }
    val->idref_nsid = nsid;
    if (!nsid) {
        // Keep what was given so that it can be shown and written back.
        set_str(val, s);
        return STATUS_UNKNOWN_NAMESPACE;
    }
    // Check the identity when its module is loaded; an unloaded module is not an
    // error of the data.
    qorv_module_t *mod = qorv_find_module_by_nsid(nsid);
    if (!mod || !td) {
        return STATUS_OK;
    }
    // The lookup takes a NUL-terminated string, which a view into the middle of a text does not
    // provide.
    std::string nm(name);
    qorv_identity_t *id = qorv_find_identity(mod, xs(nm.c_str()), true);
    if (!id) {
        return STATUS_INVALID_VALUE;
    }
    bool anybase = false, derived = false;
    for (const auto *b = static_cast<const typ_idref_t *>(dlq_firstEntry(&td->idrefQ)); b;
         b = static_cast<const typ_idref_t *>(dlq_nextEntry(b))) {
        if (!b->identity) {
            continue;
        }
        anybase = true;
        if (qorv_identity_is_derived(id, b->identity)) {
            derived = true;
            break;
        }
    }
    return (!anybase || derived) ? STATUS_OK : STATUS_INVALID_VALUE;
}

status_t parse_idref(val_value_t *val, const typ_def_t *td, std::string_view s,
                     const PrefixResolver &resolver, xmlns_id_t defnsid) {
    status_t res = check_idref(val, td, s, resolver, defnsid);
    // Only a bare name checked against a known type gets the second lookup. A prefixed name has
    // said which module it means, and a memory failure is passed on as it is.
    if (res == STATUS_OK || res == STATUS_INTERNAL_MEM || !td || s.find(':') != s.npos) {
        return res;
    }
    // A name without prefix that its default module does not give: the one identity of
    // that name which the type accepts among the session's modules, as users type it.
    std::string nm(s);
    qorv_identity_t *id = qorv_find_bare_identity(td, xs(nm.c_str()));
    // An identity whose module has a parent is recorded under the parent's namespace.
    qorv_module_t *mod = id && id->mod ? (id->mod->parent ? id->mod->parent : id->mod) : nullptr;
    if (!mod || !mod->nsid) {
        return res;
    }
    status_t r = set_str(val, s);
    if (r != STATUS_OK) {
        return r;
    }
    // Replaces the namespace that the failed first lookup may have left.
    val->idref_nsid = mod->nsid;
    return STATUS_OK;
}

// Whether a colon outside quotes stands anywhere but between a prefix and a name
// ("a:b:c", "a:", ":b"), which no reading of the path can give a meaning.
bool has_bad_colon(std::string_view s) {
    // Colons inside quotes are data, as in [t='10:30'], and are passed over. An unclosed quote
    // hides the rest of the text from this check.
    char quote = 0;
    int colons = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (quote) {
            quote = c == quote ? 0 : quote;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            colons = 0;
        } else if (c == ':') {
            // The count starts again at each character that cannot be part of a name, so
            // "/a:b/c:d" has one colon per step and passes, while "/a:b:c" reaches two and fails.
            if (++colons > 1 || i == 0 || !ident_char(s[i - 1]) || i + 1 == s.size() ||
                !ident_start(s[i + 1])) {
                return true;
            }
        } else if (!ident_char(c)) {
            colons = 0;
        }
    }
    return false;
}

// Stores the path with a module name on every node name. If prefix a stands for module mod,
// "/a:x/y" is kept as "/mod:x/mod:y", since a bare name takes the module of the name before it.
// simple_text relies on this form for its conversions.
status_t parse_instance_id(val_value_t *val, std::string_view s, const PrefixResolver &resolver) {
    bool bad = s.empty() || s[0] != '/' || has_bad_colon(s);
    std::string curmod;
    std::string out = rewrite_qnames(s, [&](std::string_view pfx, std::string_view) -> std::string {
        if (pfx.empty()) {
            // The first name has no earlier one to take a module from, so it must carry a prefix.
            if (curmod.empty()) {
                bad = true;
            }
            return curmod;
        }
        xmlns_id_t nsid = resolver ? resolver(pfx) : 0;
        const xmlChar *m = nsid ? xmlns_get_module(nsid) : nullptr;
        if (!m) {
            bad = true;
            return std::string(pfx);
        }
        curmod = cs(m);
        return curmod;
    });
    // One unresolved name spoils the whole path: the text is then kept as given, not half
    // converted, and simple_text returns it unchanged because the status is an error.
    status_t res = set_str(val, bad ? s : std::string_view(out));
    if (res != STATUS_OK) {
        return res;
    }
    return bad ? STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX : STATUS_OK;
}

// Declared ahead because unions and leafrefs call back into it, and it calls parse_union.
status_t parse_one(val_value_t *val, const typ_def_t *td, qorv_btype_t bt, std::string_view text,
                   const PrefixResolver &resolver, xmlns_id_t defnsid, int depth);

status_t parse_union(val_value_t *val, const typ_def_t *td, std::string_view text,
                     const PrefixResolver &resolver, xmlns_id_t defnsid, int depth) {
    status_t first = STATUS_WRONG_DATA_VALUE;
    bool any = false;
    // Members are tried in schema order and the first to accept wins, so "5" becomes a number if
    // an integer member comes before a string one. A failed attempt may leave its marks in val;
    // the next attempt or the fallback below writes the text afresh.
    for (const auto *m = static_cast<const typ_def_t *>(dlq_firstEntry(&td->unionQ)); m;
         m = static_cast<const typ_def_t *>(dlq_nextEntry(m))) {
        any = true;
        status_t r = parse_one(val, m, m->btyp, text, resolver, defnsid, depth + 1);
        if (r == STATUS_OK) {
            // A nested union or leafref has already recorded the type it settled on, which must
            // not be overwritten with the outer type.
            if (m->btyp != QORV_BT_UNION && m->btyp != QORV_BT_LEAFREF) {
                val->unbtyp = m->btyp;
            }
            return STATUS_OK;
        }
        // Lack of memory says nothing about the value, so trying further members would be
        // pointless.
        if (r == STATUS_INTERNAL_MEM) {
            return r;
        }
    }
    // No member accepted the text, so it is held as a plain string and stays printable. The status
    // is a general one, not that of a particular member; a union with no members accepts
    // everything.
    val->unbtyp = QORV_BT_STRING;
    val->idref_nsid = 0;
    status_t r = set_str(val, text);
    if (r != STATUS_OK) {
        return r;
    }
    return any ? first : static_cast<status_t>(STATUS_OK);
}

// Parses the text as bt and leaves the canonical form in val->str. When the text cannot be read,
// most cases keep it as given so that it can still be shown. A value that reads well but breaks a
// range, length or pattern keeps its canonical text and decoded fields along with the error.
status_t parse_one(val_value_t *val, const typ_def_t *td, qorv_btype_t bt, std::string_view text,
                   const PrefixResolver &resolver, xmlns_id_t defnsid, int depth) {
    // Unions and leafrefs each add one level, so a chain of types that leads back to itself ends
    // here.
    if (depth > 16) {
        return STATUS_DEFINITION_LOOP_DETECTED;
    }
    // White space belongs to the value of a string but is only padding for the other types. Unions
    // and leafrefs pass on the untrimmed text, so a string further down still sees it all.
    std::string_view t = (bt == QORV_BT_STRING) ? text : trim(text);
    switch (bt) {
    case QORV_BT_INT8: case QORV_BT_INT16: case QORV_BT_INT32: case QORV_BT_INT64: {
        if (!digits_only(t)) {
            set_str(val, text);
            return STATUS_INVALID_NUMBER;
        }
        // from_chars does not take a leading '+'. Reading t[0] is valid because digits_only
        // refuses an empty text.
        std::string_view d = t[0] == '+' ? t.substr(1) : t;
        int64_t v = 0;
        auto r = std::from_chars(d.data(), d.data() + d.size(), v);
        int64_t lo, hi;
        int_limits(bt, lo, hi);
        // The error code covers numbers beyond 64 bits and the limits cover the narrower types:
        // "300" reads well but exceeds the int8 maximum of 127.
        if (r.ec != std::errc() || v < lo || v > hi) {
            set_str(val, text);
            return STATUS_VALUE_NOT_IN_RANGE;
        }
        val->inum = v;
        // Formatting the number again gives the canonical text, so "+007" is stored as "7".
        status_t res = set_str(val, std::to_string(v));
        return res != STATUS_OK ? res : check_int_range(td, v);
    }
    case QORV_BT_UINT8: case QORV_BT_UINT16: case QORV_BT_UINT32: case QORV_BT_UINT64: {
        if (!digits_only(t) || t[0] == '-') {
            // A negative number is well formed but too small, so "-5" reports a range error while
            // "abc" reports an invalid number.
            bool neg = !t.empty() && t[0] == '-' && digits_only(t);
            set_str(val, text);
            return neg ? STATUS_VALUE_NOT_IN_RANGE : STATUS_INVALID_NUMBER;
        }
        std::string_view d = t[0] == '+' ? t.substr(1) : t;
        uint64_t v = 0;
        auto r = std::from_chars(d.data(), d.data() + d.size(), v);
        if (r.ec != std::errc() || v > uint_limit(bt)) {
            set_str(val, text);
            return STATUS_VALUE_NOT_IN_RANGE;
        }
        val->unum = v;
        status_t res = set_str(val, std::to_string(v));
        return res != STATUS_OK ? res : check_uint_range(td, v);
    }
    case QORV_BT_DECIMAL64: {
        // A type without fraction digits, or no type, is read with one. The cap of 18 keeps 10^18,
        // the largest scale used, within 64 bits.
        uint8_t fd = td && td->fraction_digits ? td->fraction_digits : 1;
        if (fd > 18) {
            fd = 18;
        }
        int64_t v = 0;
        status_t res = parse_decimal(t, fd, v);
        if (res != STATUS_OK) {
            set_str(val, text);
            return res;
        }
        // Holds the scaled integer: "12.5" with 2 fraction digits is 1250. It can be read only
        // together with fdigits.
        val->inum = v;
        val->fdigits = fd;
        res = set_str(val, decimal_text(v, fd));
        return res != STATUS_OK ? res : check_int_range(td, v);
    }
    case QORV_BT_FLOAT64: {
        double v = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        // The end pointer must reach the end of the text, or "1.5x" would pass as 1.5. NaN is
        // refused, but infinities are not.
        if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || std::isnan(v)) {
            set_str(val, text);
            return STATUS_INVALID_REAL_NUMBER;
        }
        val->dnum = v;
        char buf[64];
        // Without a precision to_chars gives the shortest text that reads back as the same double,
        // which fits easily in the buffer.
        auto w = std::to_chars(buf, buf + sizeof buf, v);
        status_t res = set_str(val, std::string_view(buf, static_cast<size_t>(w.ptr - buf)));
        return res != STATUS_OK ? res : check_float_range(td, v);
    }
    case QORV_BT_BOOLEAN:
        if (t == "true" || t == "false") {
            val->boo = t == "true";
            return set_str(val, t);
        }
        set_str(val, text);
        return STATUS_INVALID_VALUE;
    case QORV_BT_EMPTY:
        // The type has no text, only presence, so str is dropped even when the input is refused.
        free_str(val);
        val->boo = true;
        return t.empty() ? STATUS_OK : STATUS_INVALID_VALUE;
    case QORV_BT_ENUM: {
        const typ_enum_t *e = td ? find_enum(td, t) : nullptr;
        // An accepted name is stored trimmed, an unknown one as given. Without a type any name is
        // accepted and gets the number 0.
        status_t res = set_str(val, (td && !e) ? text : t);
        if (res != STATUS_OK) {
            return res;
        }
        if (td && !e) {
            return STATUS_INVALID_ENUM_VALUE;
        }
        val->inum = e ? e->val : 0;
        return STATUS_OK;
    }
    case QORV_BT_BITS: {
        std::vector<const typ_enum_t *> bits;
        std::vector<std::string_view> names;
        size_t i = 0;
        // Splits on runs of white space, so several blanks or line breaks between names make no
        // empty entries.
        while (i < t.size()) {
            while (i < t.size() && is_ws(t[i])) {
                ++i;
            }
            size_t j = i;
            while (j < t.size() && !is_ws(t[j])) {
                ++j;
            }
            if (j > i) {
                names.push_back(t.substr(i, j - i));
            }
            i = j;
        }
        for (auto n : names) {
            const typ_enum_t *e = td ? find_enum(td, n) : nullptr;
            if (td && !e) {
                set_str(val, text);
                return STATUS_INVALID_VALUE;
            }
            for (const auto *b : bits) {
                // Without a type the entries are all null; the test of e stops two different names
                // from counting as duplicates then.
                if (b == e && e) {
                    set_str(val, text);
                    return STATUS_DUPLICATE_ENTRY;
                }
            }
            bits.push_back(e);
        }
        std::string out;
        if (td) {
            // The canonical order is by bit position, not as typed: with a at 0 and b at 1, "b a"
            // is stored as "a b".
            std::sort(bits.begin(), bits.end(),
                      [](const typ_enum_t *a, const typ_enum_t *b) { return a->pos < b->pos; });
            for (const auto *b : bits) {
                if (!out.empty()) {
                    out.push_back(' ');
                }
                out += cs(b->name);
            }
        } else {
            // Without a type there are no positions, so the names keep their order and only the
            // spacing is normalised.
            for (auto n : names) {
                if (!out.empty()) {
                    out.push_back(' ');
                }
                out += n;
            }
        }
        return set_str(val, out);
    }
    case QORV_BT_STRING: {
        status_t res = set_str(val, text);
        if (res != STATUS_OK) {
            return res;
        }
        // Length restrictions on strings count characters, not bytes. The value is already stored,
        // so a failed check leaves it readable.
        res = check_length(td, utf8_chars(text));
        return res != STATUS_OK ? res : check_patterns(td, text);
    }
    case QORV_BT_BINARY: {
        std::string canon;
        uint64_t declen = 0;
        if (!b64_check(t, canon, declen)) {
            set_str(val, text);
            return STATUS_INVALID_VALUE;
        }
        status_t res = set_str(val, canon);
        // For binary the restriction is on the decoded bytes, not on the base64 characters.
        return res != STATUS_OK ? res : check_length(td, declen);
    }
    case QORV_BT_IDREF:
        return parse_idref(val, td, t, resolver, defnsid);
    case QORV_BT_INSTANCE_ID:
        return parse_instance_id(val, t, resolver);
    case QORV_BT_UNION:
        if (!td) {
            return set_str(val, text);
        }
        return parse_union(val, td, text, resolver, defnsid, depth);
    // A leafref takes its value space from its target, so the text is parsed as the target's type;
    // with no target known it is taken as a string.
    case QORV_BT_LEAFREF: {
        const typ_def_t *target = td ? td->leafref_target : nullptr;
        qorv_btype_t tb = target ? target->btyp : QORV_BT_STRING;
        status_t res = parse_one(val, target, tb, text, resolver, defnsid, depth + 1);
        // A target that is itself a union or leafref has recorded the final type during the inner
        // call.
        if (tb != QORV_BT_UNION && tb != QORV_BT_LEAFREF) {
            val->unbtyp = tb;
        }
        return res;
    }
    default:
        return set_str(val, text);
    }
}

}  // namespace

namespace qorv_val {

// Tries module names before prefixes, so a text that is both is taken as the module. Zero for an
// empty prefix lets check_idref keep its default namespace.
xmlns_id_t default_resolve(std::string_view prefix) {
    if (prefix.empty()) {
        return 0;
    }
    std::string p(prefix);
    xmlns_id_t id = xmlns_find_ns_by_module(xs(p.c_str()));
    if (!id) {
        id = xmlns_find_ns_by_prefix(xs(p.c_str()));
    }
    return id;
}

// Entry point for setting a value from text. The text is read again after val->str has been
// replaced, so it must not be a view of that string. Except on a null val, children or a memory
// failure, the outcome is also recorded in val->res.
status_t parse_simple(val_value_t *val, const typ_def_t *typdef, std::string_view text,
                      const PrefixResolver &resolver, xmlns_id_t defnsid) {
    if (!val) {
        return STATUS_INTERNAL_PTR;
    }
    qorv_btype_t bt = typdef ? typdef->btyp : QORV_BT_STRING;
    // Without a type definition the value's present simple type decides how the text is read.
    if (!typdef && val_is_simple(val)) {
        bt = val->btyp;
    }
    if (!val_is_simple(val)) {
        // A node given a value becomes a simple one; children are not a value.
        if (!dlq_empty(&val->childQ)) {
            return STATUS_WRONG_DATA_TYPE;
        }
        val_set_btyp(val, val_btyp_is_simple(bt) ? bt : QORV_BT_STRING);
    }
    // Cleared before parsing because parse_one sets these only for some types; a leftover would
    // give the new text an old type or namespace. Bindings for the new text have to be added after
    // this call.
    val->unbtyp = QORV_BT_NONE;
    val->idref_nsid = 0;
    clear_nsbind(val);   // they belonged to the text being replaced
    static const PrefixResolver by_default(default_resolve);
    const PrefixResolver &r = resolver ? resolver : by_default;   // no copy per value
    status_t res = parse_one(val, typdef, bt, text, r, defnsid, 0);
    // Returns before val->res is written, so the recorded status describes a value and not a
    // shortage of memory.
    if (res == STATUS_INTERNAL_MEM) {
        return res;
    }
    // A value is held as a C string: text with a NUL in it (JSON "\u0000") is kept only
    // up to it, which is a problem of the value, never a clean read.
    if (res == STATUS_OK && text.find('\0') != std::string_view::npos) {
        res = STATUS_INVALID_VALUE;
    }
    val->res = res;
    return res;
}

status_t add_nsbind(val_value_t *val, std::string_view prefix, xmlns_id_t nsid) {
    // The first binding of a prefix wins: a later call with another namespace reports success and
    // changes nothing.
    if (find_nsbind(val, prefix)) {
        return STATUS_OK;
    }
    auto *b = static_cast<val_nsbind_t *>(std::calloc(1, sizeof(val_nsbind_t)));
    if (!b) {
        return STATUS_INTERNAL_MEM;
    }
    b->prefix = dup_view(prefix);
    if (!b->prefix) {
        std::free(b);
        return STATUS_INTERNAL_MEM;
    }
    // Fetched last of the steps that can fail, so an early failure leaves the value's list as it
    // was and only the new entry has to be freed.
    val_extra_t *x = need_extra(val);
    if (!x) {
        std::free(b->prefix);
        std::free(b);
        return STATUS_INTERNAL_MEM;
    }
    b->nsid = nsid;
    // Linked at the head; from here on the list owns the entry and its prefix.
    b->next = x->nsbind;
    x->nsbind = b;
    return STATUS_OK;
}

// Zero means that the prefix is not bound.
xmlns_id_t find_nsbind(const val_value_t *val, std::string_view prefix) {
    for (const val_nsbind_t *b = val_get_extra(val)->nsbind; b; b = b->next) {
        if (sv(b->prefix) == prefix) {
            return b->nsid;
        }
    }
    return 0;
}

void clear_nsbind(val_value_t *val) {
    if (val_extra_t *x = find_extra(val)) {
        free_nsbinds(x);
    }
}

void free_nsbinds(val_extra_t *x) {
    while (x->nsbind) {
        val_nsbind_t *b = x->nsbind;
        // The head moves on before its entry is freed, which leaves the list empty at the end, so
        // a second call does nothing.
        x->nsbind = b->next;
        std::free(b->prefix);
        std::free(b);
    }
}

// Calls fn for each prefix, once per occurrence and without regard to quotes. "/if:x[y='z:w']"
// gives "if" and "z", so callers may get prefixes that are only part of a string literal.
void for_each_qname_prefix(std::string_view text,
                           const std::function<void(std::string_view)> &fn) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        // A word counts only from its first character, and not after a colon: in "a:b:c" just "a"
        // is reported, and "1ab:c" gives nothing.
        if (!ident_start(text[i]) || (i > 0 && (ident_char(text[i - 1]) || text[i - 1] == ':'))) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && ident_char(text[j])) {
            ++j;
        }
        if (j + 1 < n && text[j] == ':' && ident_start(text[j + 1])) {
            fn(text.substr(i, j - i));
        }
        i = j;
    }
}

// Gives the type the value was actually read as. A union or leafref not yet resolved reports
// itself.
qorv_btype_t simple_btype(const val_value_t *val) {
    if ((val->btyp == QORV_BT_UNION || val->btyp == QORV_BT_LEAFREF) && val->unbtyp != QORV_BT_NONE) {
        return val->unbtyp;
    }
    return val->btyp;
}

// Copies the path and asks fn for the new prefix of each node name; an empty answer leaves the
// name bare. fn is called from left to right, which lets callers carry the module of one step to
// the next.
std::string rewrite_qnames(std::string_view path,
                           const std::function<std::string(std::string_view, std::string_view)> &fn) {
    std::string out;
    out.reserve(path.size() + 16);
    size_t i = 0;
    const size_t n = path.size();
    bool expect_name = true;   // at the start, after '/' or '['
    while (i < n) {
        char c = path[i];
        if (c == '\'' || c == '"') {
            // Quoted text is copied untouched, so a value that looks like a path or a prefixed
            // name is not rewritten. An unclosed quote takes the rest of the path.
            size_t j = path.find(c, i + 1);
            if (j == std::string_view::npos) {
                j = n - 1;
            }
            out.append(path.substr(i, j - i + 1));
            i = j + 1;
            expect_name = false;
            continue;
        }
        if (c == '/' || c == '[') {
            out.push_back(c);
            ++i;
            expect_name = true;
            continue;
        }
        // Blanks after '/' or '[' do not end the wait for a name, so "[ a:k = 'v']" still has its
        // key rewritten.
        if (expect_name && is_ws(c)) {
            out.push_back(c);
            ++i;
            continue;
        }
        if (expect_name && ident_start(c)) {
            size_t j = i;
            while (j < n && ident_char(path[j])) {
                ++j;
            }
            std::string_view first = path.substr(i, j - i);
            // A colon not followed by the start of a name is no prefix separator; the word before
            // it is then handled as a bare name and the colon is copied on its own.
            if (j < n && path[j] == ':' && j + 1 < n && ident_start(path[j + 1])) {
                size_t k = j + 1;
                while (k < n && ident_char(path[k])) {
                    ++k;
                }
                std::string_view name = path.substr(j + 1, k - j - 1);
                std::string np = fn(first, name);
                if (!np.empty()) {
                    out += np;
                    out.push_back(':');
                }
                out.append(name);
                i = k;
            } else {
                std::string np = fn(std::string_view(), first);
                if (!np.empty()) {
                    out += np;
                    out.push_back(':');
                }
                out.append(first);
                i = j;
            }
            expect_name = false;
            continue;
        }
        out.push_back(c);
        ++i;
        // Any other character ends the wait, so words after an operator, as y in "[x=y]", are
        // copied as they stand.
        expect_name = false;
    }
    return out;
}

namespace {

// RFC 7951 6.11: a step of an instance-identifier names its module only where the
// module changes from the step before.
struct JsonSteps {
    // Starts empty, so the first named module is written out. One object must serve one path only,
    // with its steps given in order.
    std::string current;
    std::string qualifier(std::string module) {
        // For "/m:a/m:b/n:c" the result is "/m:a/b/n:c": the second step repeats m and loses it,
        // the third brings a new module.
        if (module == current) {
            return std::string();
        }
        current = std::move(module);
        return current;
    }
};

}  // namespace

// For text that still carries the prefixes it was read with, resolved through the bindings on the
// value. simple_text instead starts from the stored module names.
std::string bound_qnames_json(const val_value_t *val, qorv_btype_t bt) {
    std::string_view text = sv(val->str);
    // The module of a prefix bound where the text was read; the prefix itself without one.
    auto module_of = [val](std::string_view pfx) {
        xmlns_id_t id = find_nsbind(val, pfx);
        const xmlChar *m = id ? xmlns_get_module(id) : nullptr;
        return m ? std::string(cs(m)) : std::string(pfx);
    };
    if (bt == QORV_BT_IDREF) {
        size_t colon = text.find(':');
        if (colon == std::string_view::npos) {
            return std::string(text);
        }
        // The second part starts at the colon, so the separator comes with it.
        return module_of(text.substr(0, colon)) + std::string(text.substr(colon));
    }
    if (bt != QORV_BT_INSTANCE_ID) {
        return std::string(text);
    }
    JsonSteps steps;
    return rewrite_qnames(text, [&](std::string_view pfx, std::string_view) {
        // A bare name stays bare and does not change the module remembered for the following
        // steps.
        return pfx.empty() ? std::string() : steps.qualifier(module_of(pfx));
    });
}

std::string simple_text(const val_value_t *val, QNameForm form) {
    if (!val) {
        return std::string();
    }
    qorv_btype_t bt = simple_btype(val);
    // Decided by the resolved type, so a union that settled on an empty member also gives no text.
    if (bt == QORV_BT_EMPTY) {
        return std::string();
    }
    if (!val->str) {
        return std::string();
    }
    // An identity kept although invalid still names its module: never drop the prefix,
    // which would move it into another namespace.
    if (bt == QORV_BT_IDREF && val->idref_nsid) {
        const xmlChar *q = form == QNameForm::Prefix ? xmlns_get_ns_prefix(val->idref_nsid)
                                                     : xmlns_get_module(val->idref_nsid);
        // If the wanted kind of name is not known, the other kind is used, so the identity still
        // shows its module.
        if (!q) {
            q = form == QNameForm::Prefix ? xmlns_get_module(val->idref_nsid)
                                          : xmlns_get_ns_prefix(val->idref_nsid);
        }
        if (q) {
            return std::string(cs(q)) + ":" + cs(val->str);
        }
        return cs(val->str);
    }
    // Only a value that parsed well has module names in its path. A failed one holds the text as
    // given and falls through to be returned unchanged.
    if (bt == QORV_BT_INSTANCE_ID && val->res == STATUS_OK) {
        if (form == QNameForm::Module) {
            return cs(val->str);
        }
        JsonSteps steps;
        return rewrite_qnames(sv(val->str), [&](std::string_view pfx, std::string_view) {
            std::string m(pfx);
            if (form == QNameForm::Json) {
                return steps.qualifier(std::move(m));
            }
            xmlns_id_t id = xmlns_find_ns_by_module(xs(m.c_str()));
            const xmlChar *p = id ? xmlns_get_ns_prefix(id) : nullptr;
            // A module without a known prefix keeps its module name.
            return p ? std::string(cs(p)) : m;
        });
    }
    return cs(val->str);
}

}  // namespace qorv_val

extern "C" {

status_t val_add_nsbind(val_value_t *val, const xmlChar *prefix, xmlns_id_t nsid) {
    if (!val || !prefix) {
        return STATUS_INTERNAL_PTR;
    }
    return add_nsbind(val, sv(prefix), nsid);
}

// A text that does not fit the type still returns a value, with the error in res and in the value;
// null means bad arguments or no memory. The caller owns the result.
val_value_t *val_make_simval_obj(obj_template_t *obj, const xmlChar *text, status_t *res) {
    status_t dummy;
    // Binding to a local when res is null lets the rest of the function write the status without
    // testing.
    status_t &r = res ? *res : dummy;
    if (!obj) {
        r = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    if (obj->objtype != OBJ_TYP_LEAF && obj->objtype != OBJ_TYP_LEAF_LIST) {
        r = STATUS_WRONG_DATA_TYPE;
        return nullptr;
    }
    val_value_t *val = val_new_value();
    if (!val) {
        r = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    val_init_from_template(val, obj);
    // The null resolver selects default_resolve, and obj->nsid becomes the namespace for
    // identities written without a prefix.
    r = parse_simple(val, val_typdef(val), sv(text), nullptr, obj->nsid);
    if (r == STATUS_INTERNAL_MEM) {
        val_free_value(val);
        return nullptr;
    }
    return val;
}

status_t val_set_simval(val_value_t *val, const xmlChar *text) {
    if (!val) {
        return STATUS_INTERNAL_PTR;
    }
    // Refused before anything changes, so a value with children or of a complex type is left as it
    // was.
    if (val_is_complex(val) || val->btyp == QORV_BT_INTERN || val->btyp == QORV_BT_EXTERN ||
        !dlq_empty(val_child_queue_c(val))) {
        return STATUS_WRONG_DATA_TYPE;
    }
    if (!val_typdef(val) && val->btyp == QORV_BT_NONE) {
        val_set_btyp(val, QORV_BT_STRING);
    }
    // The schema object's namespace is preferred as the default for bare identities; the value's
    // own serves when it has no object.
    return parse_simple(val, val_typdef(val), sv(text), nullptr,
                        val->obj ? val->obj->nsid : val->nsid);
}

status_t val_set_simval_obj(val_value_t *val, obj_template_t *obj, const xmlChar *text) {
    if (!val || !obj) {
        return STATUS_INTERNAL_PTR;
    }
    // Done first because the template supplies the type that val_set_simval then parses with.
    val_init_from_template(val, obj);
    return val_set_simval(val, text);
}

// Stores the text without parsing, so no type restriction is applied and the decoded number fields
// are not updated. Only a value with no type and no children becomes a string.
status_t val_set_string(val_value_t *val, const xmlChar *text) {
    if (!val) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = set_str(val, sv(text));
    if (res == STATUS_OK) {
        if (val->btyp == QORV_BT_NONE && dlq_empty(val_child_queue_c(val))) {
            val_set_btyp(val, QORV_BT_STRING);
        }
        val->res = STATUS_OK;
    }
    return res;
}

xmlChar *val_make_sprintf_string(const val_value_t *val) {
    if (!val) {
        return nullptr;
    }
    // The caller owns the copy. Null means a null value or no memory; a value without text gives
    // an empty string.
    return dup_view(simple_text(val, QNameForm::Prefix));
}

status_t val_sprintf_simval_nc(xmlChar *buff, const val_value_t *val, uint32_t *len) {
    if (!val || !len) {
        return STATUS_INTERNAL_PTR;
    }
    if (val_is_complex(val)) {
        return STATUS_WRONG_DATA_TYPE;
    }
    // Meant for two calls: the first with a null buff to learn the length, the second with a
    // buffer of at least *len + 1 bytes, since *len leaves out the closing NUL.
    std::string s = simple_text(val, QNameForm::Prefix);
    *len = static_cast<uint32_t>(s.size());
    if (buff) {
        std::memcpy(buff, s.data(), s.size());
        buff[s.size()] = 0;
    }
    return STATUS_OK;
}

status_t val_sprintf_binary(xmlChar *buff, const val_value_t *val, uint32_t maxlen, uint32_t *len) {
    if (!val || !len) {
        return STATUS_INTERNAL_PTR;
    }
    // Tests the resolved type, so a union that settled on binary is accepted.
    if (simple_btype(val) != QORV_BT_BINARY) {
        return STATUS_WRONG_DATA_TYPE;
    }
    // This is the stored base64 text, not the decoded bytes; the lengths reported below are of
    // that text.
    std::string_view s = sv(val->str);
    if (!buff) {
        *len = static_cast<uint32_t>(s.size());
        return STATUS_OK;
    }
    // Longer text is cut at maxlen and *len tells how much was written. The NUL comes on top, so
    // buff needs room for maxlen + 1 bytes.
    size_t n = s.size() < maxlen ? s.size() : maxlen;
    std::memcpy(buff, s.data(), n);
    buff[n] = 0;
    *len = static_cast<uint32_t>(n);
    return STATUS_OK;
}

bool val_any_whitespace(const xmlChar *str) {
    // A null string has no white space; the loop condition takes care of it.
    for (const xmlChar *p = str; p && *p; ++p) {
        if (is_ws(static_cast<char>(*p))) {
            return true;
        }
    }
    return false;
}

bool val_has_dquotes(const xmlChar *str) {
    return str && std::strchr(cs(str), '"') != nullptr;
}

bool val_need_quotes(const xmlChar *str) {
    // Empty text must be quoted, or nothing at all would show where the value stands.
    if (!str || !*str) {
        return true;
    }
    for (const xmlChar *p = str; *p; ++p) {
        char c = static_cast<char>(*p);
        // Besides blanks and quotes these are the characters that end a statement or open and
        // close a block, which would cut a bare word short.
        if (is_ws(c) || c == '"' || c == '\'' || c == ';' || c == '{' || c == '}') {
            return true;
        }
    }
    return false;
}

bool val_pattern_match(struct _xmlRegexp *regex, const xmlChar *line) {
    if (!regex || !line) {
        return false;
    }
    std::string s(cs(line));
    // Line ends left by reading a line are not part of the value, so "abc\r\n" is matched as
    // "abc". Other trailing blanks stay and count.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
        s.pop_back();
    }
    // Only 1 is a match, so an execution error counts as no match here, while check_patterns
    // passes over it.
    return xmlRegexpExec(regex, xs(s.c_str())) == 1;
}

}  // extern "C"
