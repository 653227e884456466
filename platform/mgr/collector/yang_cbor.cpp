// YANG-CBOR into JSON text (see yang_cbor.h).
//
// libcbor's streaming decoder calls us item by item: no item tree is built, so a header
// that claims a billion members costs nothing until the members really arrive. A stack
// of frames says where the next item stands (map key or value, array entry, tagged item,
// chunk of a string) and, once a SID has named it, which schema node it is the value of.

#include "collector/yang_cbor.h"

#include <cbor.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/sid.h"
#include "qorv/typ.h"

namespace mgr {

namespace {

// Counts frames, so tags and indefinite strings use up depth as arrays and maps do.
constexpr size_t kMaxDepth = 64;
constexpr size_t kMaxPathNodes = 64;

// RFC 8949 section 3.4.4; decimal64 in RFC 9254 section 6.3.
constexpr uint64_t kTagDecimalFraction = 4;
// RFC 9254 section 9.3.
constexpr uint64_t kTagBits = 43;
constexpr uint64_t kTagEnum = 44;
constexpr uint64_t kTagIdentity = 45;
constexpr uint64_t kTagInstanceId = 46;
constexpr uint64_t kTagSid = 47;

const char *txt(const xmlChar *s) { return s != nullptr ? reinterpret_cast<const char *>(s) : ""; }

void append_json_string(std::string &out, const char *s, size_t n) {
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void append_json_string(std::string &out, const std::string &s) { append_json_string(out, s.data(), s.size()); }

// RFC 7951 section 6.6: binary values are base64 text.
std::string base64(const std::string &in) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // Three bytes make 24 bits, cut into four groups of six: "Man" becomes "TWFu".
        uint32_t v = (static_cast<uint8_t>(in[i]) << 16) | (static_cast<uint8_t>(in[i + 1]) << 8) |
                     static_cast<uint8_t>(in[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left over and the output is padded to four characters: "M" becomes
    // "TQ==", "Ma" becomes "TWE=".
    if (i < in.size()) {
        uint32_t v = static_cast<uint8_t>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Mantissa times ten to the exponent as decimal text (decimal64 has at most 18 digits;
// larger exponents are refused by the caller).
std::string decimal_text(bool negative, uint64_t mantissa, int64_t exponent) {
    std::string digits = std::to_string(mantissa);
    if (exponent >= 0) {
        digits.append(static_cast<size_t>(exponent), '0');
    } else {
        auto point = static_cast<size_t>(-exponent);
        // Pads so that a digit stands before the point: mantissa 5 with exponent -3 becomes
        // "0005", then "0.005".
        if (digits.size() <= point) digits.insert(0, point - digits.size() + 1, '0');
        digits.insert(digits.size() - point, ".");
    }
    return (negative && mantissa != 0 ? "-" : "") + digits;
}

std::string integer_text(uint64_t v, bool negative) {
    // -1 - v, written without overflow
    if (!negative) return std::to_string(v);
    // The wire value 0 is -1. The largest value is spelled out because v + 1 would wrap to 0.
    return "-" + (v == UINT64_MAX ? std::string("18446744073709551616") : std::to_string(v + 1));
}

// ---- the schema side ----

// The type that decides a leaf's or leaf-list's value (a leafref's target type).
const typ_def_t *value_type(obj_template_t *obj) {
    if (obj == nullptr || !obj_is_leafy(obj)) return nullptr;
    const typ_def_t *td = obj_get_typdef(obj);
    // The hop count ends the walk even if leafrefs point at each other; after 16 hops a type that
    // is still a leafref is returned as it is.
    for (int i = 0; td != nullptr && typ_get_basetype(td) == QORV_BT_LEAFREF && i < 16; ++i) {
        td = td->leafref_target;
    }
    return td;
}

// The type or union member of base type 'bt'.
const typ_def_t *type_of_kind(const typ_def_t *td, qorv_btype_t bt, int depth = 0) {
    for (int i = 0; td != nullptr && typ_get_basetype(td) == QORV_BT_LEAFREF && i < 16; ++i) {
        td = td->leafref_target;
    }
    if (td == nullptr || depth > 8) return nullptr;
    if (typ_get_basetype(td) == bt) return td;
    if (typ_get_basetype(td) != QORV_BT_UNION) return nullptr;
    // Members are searched depth first, and the first one of the wanted base type wins. The depth
    // limit stops unions nested too deep.
    for (const typ_def_t *m = typ_first_unionmember(td); m != nullptr; m = typ_next_unionmember(m)) {
        if (const typ_def_t *found = type_of_kind(m, bt, depth + 1)) return found;
    }
    return nullptr;
}

// A missing type becomes QORV_BT_NONE, so callers can compare without testing for NULL first.
qorv_btype_t base_of(const typ_def_t *td) { return td != nullptr ? typ_get_basetype(td) : QORV_BT_NONE; }

// A node whose members a map holds: children are checked against it.
bool has_members(obj_template_t *obj) {
    return obj != nullptr && (obj_is_container(obj) || obj_is_list(obj) || obj_is_notif(obj) ||
                              obj_is_rpcio(obj) || obj_is_rpc(obj) || obj_is_action(obj));
}

const char *sid_kind_name(sid_kind_t kind) {
    switch (kind) {
    case SID_KIND_MODULE: return "a module";
    case SID_KIND_IDENTITY: return "an identity";
    case SID_KIND_FEATURE: return "a feature";
    default: return "a data node";
    }
}

// A key value inside a path predicate, in whichever quotes it does not hold.
bool append_predicate_value(std::string &out, const std::string &v) {
    // Single quotes are preferred: eth0 gives 'eth0', a value with an apostrophe gets double
    // quotes, and one with both kinds is refused before anything is appended.
    char q = v.find('\'') == std::string::npos ? '\'' : '"';
    if (q == '"' && v.find('"') != std::string::npos) return false;
    out += q;
    out += v;
    out += q;
    return true;
}

// ---- the decoder ----

struct Frame {
    // DecFrac and InstId are arrays on the wire but a single string in JSON: their entries are
    // collected in the frame, and text is written only when the frame closes.
    enum Kind { Array, Map, Tag, Chunks, DecFrac, InstId };
    explicit Frame(Kind k) : kind(k) {}
    Kind kind;
    int64_t left = -1;  // members still to come; -1: until the break
    size_t done = 0;    // members (map: keys and values) written
    uint64_t tag = 0;   // Tag: its number; Chunks: the tag around the string
    bool bytes = false;  // Chunks: a byte string (else text)
    bool at_key = false; // Tag, Chunks: the item is a map key
    std::string text;    // Chunks: gathered
    // DecFrac: [0] is the exponent, [1] the mantissa, in wire order.
    int64_t dec[2] = {0, 0};
    bool dec_neg = false;
    // Map: the node whose members these are; Array: the list or leaf-list whose entries
    // these are; Tag, Chunks: the node whose value the item is. NULL: not known.
    obj_template_t *obj = nullptr;
    // Children of a frame add their integer keys to this, so with 0 a delta is the SID itself.
    uint64_t sid = 0;                  // SID of 'obj', the base of member deltas (0: none)
    obj_template_t *member = nullptr;  // Map: node of the member whose value comes next
    uint64_t member_sid = 0;
    std::vector<std::string> keys;     // InstId: the key values after the SID
    uint64_t inst_sid = 0;
};

// Where the next item stands.
struct Slot {
    bool key = false;         // a map key
    bool element = false;     // an entry of an array
    obj_template_t *obj = nullptr;
    uint64_t sid = 0;
    uint64_t tag = 0;         // the tag around the item, 0 when none
};

// Just enough about an item to judge whether it may stand where it does. Byte strings, arrays,
// maps, floats and simple values are all Other.
enum class Cls { Text, Int, Tag, Other };

// Turns the decoder's callbacks into JSON text. An item passes through the same stages: slot()
// says where it stands, begin_item() checks that and writes the separator, the handler writes the
// value or pushes a frame, and end_item() counts the finished item in its parent. After a failure
// 'out' may hold half a document, so it is usable only when 'failed' is false and 'top_done' is
// true.
struct ToJson {
    explicit ToJson(uint32_t d) : dict(d) {}

    uint32_t dict;
    std::string out;
    std::vector<Frame> stack;
    bool failed = false;
    bool top_done = false;
    CborFault fault = CborFault::None;
    std::string why;

    void fail(const std::string &text, CborFault kind = CborFault::Malformed) {
        // The first failure is kept: what follows from it would hide the real reason.
        if (!failed) {
            why = text;
            fault = kind;
        }
        failed = true;
    }
    void no_dictionary() { fail("CBOR with SID keys or values, and no SID dictionary", CborFault::NoDictionary); }

    Slot slot() const {
        Slot s;
        if (stack.empty()) return s;
        const Frame &f = stack.back();
        if (f.kind == Frame::Map) {
            // Keys and values are counted together, so an even count means that a key comes next
            // and an odd one that its value does.
            s.key = f.done % 2 == 0;
            if (!s.key) {
                s.obj = f.member;
                s.sid = f.member_sid;
            }
        } else if (f.kind == Frame::Array) {
            s.element = true;
            s.obj = f.obj;
            s.sid = f.sid;
        } else if (f.kind == Frame::Tag) {
            s.key = f.at_key;
            s.obj = f.obj;
            s.sid = f.sid;
            // Only the innermost tag is reported; the node and SID were copied into the tag frame
            // when it was pushed and so pass through nested tags.
            s.tag = f.tag;
        }
        return s;
    }

    // The map whose key is being read (under a tag 47 when there is one).
    Frame *key_map() {
        // The pointer refers into 'stack' and is good only until the next push or pop.
        for (size_t i = stack.size(); i > 0; --i) {
            if (stack[i - 1].kind == Frame::Map) return &stack[i - 1];
            if (stack[i - 1].kind != Frame::Tag) return nullptr;
        }
        return nullptr;
    }

    // Separators and key checks before an item; false when the item may not stand here.
    bool begin_item(Cls cls) {
        if (failed) return false;
        if (stack.empty()) {
            // The main loop stops at the end of the top item, and this check keeps the rule here
            // as well.
            if (top_done) {
                fail("more than one top item");
                return false;
            }
            return true;
        }
        Frame &f = stack.back();
        switch (f.kind) {
        case Frame::Array:
            if (f.done > 0) out += ',';
            return true;
        case Frame::Map:
            if (f.done % 2 == 0) {
                // Text is a name, an integer a SID delta, and a tag may introduce an absolute SID;
                // nothing else can be a key.
                if (cls == Cls::Other) {
                    fail("CBOR map key is not a name or a SID");
                    return false;
                }
                if (f.done > 0) out += ',';
            } else {
                out += ':';
            }
            return true;
        case Frame::Tag:
            // The tag has been accepted as 47 by tag(), so what it wraps has to be the SID number.
            if (f.at_key && cls != Cls::Int) {
                fail("CBOR map key is not a name or a SID");
                return false;
            }
            return true;
        case Frame::Chunks:
            // string() takes the proper chunks before it gets here, so an item that reaches this
            // case does not belong in the string.
            fail("bad chunk in an indefinite string");
            return false;
        case Frame::DecFrac:
            if (cls != Cls::Int) {
                fail("bad decimal fraction");
                return false;
            }
            return true;
        case Frame::InstId:
            if (cls != Cls::Int && cls != Cls::Text) {
                fail("bad instance-identifier");
                return false;
            }
            return true;
        }
        return true;
    }

    // An item is complete: count it, and close the containers it completes.
    void end_item() {
        // Closing one container completes an item of the next one out, hence the loop. In [[1]]
        // the 1 fills the inner array, which is closed and counted in the outer one, which is
        // closed too; then the stack is empty and the top item is done.
        while (!failed) {
            if (stack.empty()) {
                top_done = true;
                return;
            }
            Frame &f = stack.back();
            if (f.kind == Frame::Tag) {
                stack.pop_back();
                continue;  // the tagged item completes the tag
            }
            f.done++;
            // The header of a map counts pairs while 'done' counts keys and values, so a map of 3
            // is full at 6. An indefinite container stays open here until its break.
            int64_t need = f.kind == Frame::Map ? f.left * 2 : f.left;
            if (f.left < 0 || static_cast<int64_t>(f.done) < need) return;
            close_top();
            if (failed) return;
        }
    }

    void close_top() {
        // The frame is moved out before the pop, as a reference to it would dangle afterwards.
        Frame f = std::move(stack.back());
        stack.pop_back();
        if (f.kind == Frame::Array) {
            out += ']';
        } else if (f.kind == Frame::Map) {
            // Only a break can cause this, since a definite map closes at an even count.
            if (f.done % 2 != 0) {
                fail("CBOR map member without value");
                return;
            }
            out += '}';
        } else if (f.kind == Frame::DecFrac) {
            // [exponent, mantissa] made the number: replace the tag around it.
            if (f.dec[0] > 18 || f.dec[0] < -18) {
                fail("decimal fraction out of range");
                return;
            }
            // Adding 1 before negating avoids overflow at the smallest int64: -5 gives 4 + 1 = 5,
            // and INT64_MIN gives INT64_MAX + 1 as unsigned.
            uint64_t mant = f.dec_neg ? static_cast<uint64_t>(-(f.dec[1] + 1)) + 1 : static_cast<uint64_t>(f.dec[1]);
            append_json_string(out, decimal_text(f.dec_neg, mant, f.dec[0]));
        } else if (f.kind == Frame::InstId) {
            // An indefinite array can be ended by a break before its SID has arrived.
            if (f.done == 0) {
                fail("bad instance-identifier");
                return;
            }
            std::string path;
            // On failure node_path() has already recorded the reason, so nothing is written.
            if (node_path(f.inst_sid, &f.keys, path)) append_json_string(out, path);
        }
    }

    bool push(Frame f) {
        // The limit bounds the memory that nesting alone can claim. Callers must not go on with
        // the container when this returns false.
        if (stack.size() >= kMaxDepth) {
            fail("CBOR nested too deep");
            return false;
        }
        stack.push_back(std::move(f));
        return true;
    }

    // ---- SIDs ----

    // The record of a SID of the expected kind; NULL after a failure that names it.
    void *lookup(uint64_t sid, sid_kind_t want) {
        if (dict == 0) {
            no_dictionary();
            return nullptr;
        }
        sid_kind_t kind = SID_KIND_NONE;
        void *rec = sid_dict_find(dict, sid, &kind);
        if (rec == nullptr) {
            fail("unknown SID " + std::to_string(sid), CborFault::Unresolved);
            return nullptr;
        }
        // The kind decides what the record points to, so it must match before a caller casts the
        // pointer.
        if (kind != want) {
            fail("SID " + std::to_string(sid) + " names " + sid_kind_name(kind) + ", not " +
                     sid_kind_name(want),
                 CborFault::Unresolved);
            return nullptr;
        }
        return rec;
    }

    // A map key that is a SID: the member's name, qualified where its module is not its
    // parent's (RFC 7951 section 4).
    void key_by_sid(uint64_t sid, Frame &map) {
        auto *obj = static_cast<obj_template_t *>(lookup(sid, SID_KIND_DATA));
        if (obj == nullptr) return;
        // A delta is plain arithmetic and can land on a node from elsewhere in the schema; such a
        // member is refused instead of being written under the wrong parent.
        if (has_members(map.obj) && obj_get_real_parent(obj) != map.obj) {
            fail("SID " + std::to_string(sid) + " ('" + txt(obj_get_name(obj)) + "') is not a child of '" +
                     txt(obj_get_name(map.obj)) + "'",
                 CborFault::Unresolved);
            return;
        }
        // Outside known data (the envelope) only a top node can stand.
        if (map.obj == nullptr && obj_get_real_parent(obj) != nullptr) {
            fail("SID " + std::to_string(sid) + " ('" + txt(obj_get_name(obj)) + "') is not a top-level node",
                 CborFault::Unresolved);
            return;
        }
        std::string name;
        const xmlChar *mod = obj_get_mod_name(obj);
        // At the top, or where the module changes, the name is written as "module:name"; a child
        // from its parent's own module gets the bare name.
        if (map.obj == nullptr || std::strcmp(txt(obj_get_mod_name(map.obj)), txt(mod)) != 0) {
            name = std::string(txt(mod)) + ":";
        }
        name += txt(obj_get_name(obj));
        append_json_string(out, name);
        // slot() hands these to the value that comes next, where the SID becomes the base for the
        // deltas one level down.
        map.member = obj;
        map.member_sid = sid;
    }

    // A SID key relative to the map's own SID.
    void key_by_delta(uint64_t v, bool negative, Frame &map) {
        if (dict == 0) {
            no_dictionary();
            return;
        }
        uint64_t sid = 0;
        if (!negative) {
            // With map SID 60000, key 1 means 60001. The test is made before the addition because
            // the sum could wrap.
            if (v > UINT64_MAX - map.sid) {
                fail("SID delta out of range");
                return;
            }
            sid = map.sid + v;
        } else {
            // -1 - v
            if (v >= map.sid) {
                fail("SID delta out of range");
                return;
            }
            // A key of -2 arrives as v = 1, so under map SID 60000 it means 60000 - 1 - 1 = 59998.
            // The check above keeps the result from going below 0.
            sid = map.sid - v - 1;
        }
        key_by_sid(sid, map);
    }

    // A map key that is a name: the member's node when the map's node has it.
    void key_by_name(const std::string &key, Frame &map) {
        // Cleared first, so that the value of an unknown name is not read with the type of the
        // member before it.
        map.member = nullptr;
        map.member_sid = 0;
        std::string mod, name = key;
        // "mod:leaf" splits at the first colon; a name without one leaves the module NULL for the
        // child lookup.
        if (size_t colon = key.find(':'); colon != std::string::npos) {
            mod = key.substr(0, colon);
            name = key.substr(colon + 1);
        }
        const auto *m = mod.empty() ? nullptr : reinterpret_cast<const xmlChar *>(mod.c_str());
        const auto *n = reinterpret_cast<const xmlChar *>(name.c_str());
        obj_template_t *child = nullptr;
        if (map.obj == nullptr) {
            // Outside known data (the envelope, the top): a qualified name may be a top
            // node of a module the client has, such as the event itself.
            if (m == nullptr || name.empty()) return;
            child = obj_find_template_top(nullptr, m, n);
        } else if (has_members(map.obj)) {
            child = obj_find_child(map.obj, m, n);
        }
        // An unknown name is no failure: the member keeps its name, and its value is written
        // without the help of a schema type.
        map.member = child;
        // Without a node or a dictionary the base is 0, and integer keys further down are then
        // taken as absolute SIDs.
        map.member_sid = child != nullptr && dict != 0 ? sid_dict_get_sid(dict, child) : 0;
    }

    void identity(uint64_t v, bool negative) {
        // Identity SIDs are used as they stand and not as deltas, so a negative one has no
        // meaning.
        if (negative) {
            fail("negative identity SID");
            return;
        }
        auto *id = static_cast<qorv_identity_t *>(lookup(v, SID_KIND_IDENTITY));
        if (id == nullptr) return;
        std::string text = id->mod != nullptr ? std::string(txt(id->mod->name)) + ":" : std::string();
        text += txt(id->name);
        append_json_string(out, text);
    }

    // The data node path of a SID (RFC 7951 section 6.11), with the key values of the
    // lists on the way when 'keys' is given.
    bool node_path(uint64_t sid, const std::vector<std::string> *keys, std::string &path) {
        auto *obj = static_cast<obj_template_t *>(lookup(sid, SID_KIND_DATA));
        if (obj == nullptr) return false;
        std::vector<obj_template_t *> chain;
        // Walks from the node up to its top ancestor. The loop may collect one node more than the
        // limit, which is how the check below tells a path that is too long from one that just
        // fits.
        for (obj_template_t *o = obj; o != nullptr && chain.size() <= kMaxPathNodes; o = obj_get_real_parent(o)) {
            chain.push_back(o);
        }
        if (chain.size() > kMaxPathNodes) {
            fail("instance-identifier too deep");
            return false;
        }
        // The chain was gathered leaf first, while the path is written from the top.
        std::reverse(chain.begin(), chain.end());
        size_t used = 0;
        const char *prev = "";
        for (obj_template_t *o : chain) {
            const char *mod = txt(obj_get_mod_name(o));
            path += '/';
            // The module is written only where it differs from the node before, giving paths such
            // as /a:top/list/b:leaf.
            if (std::strcmp(prev, mod) != 0) {
                path += mod;
                path += ':';
            }
            prev = mod;
            path += txt(obj_get_name(o));
            // Without 'keys' the path names the schema node alone, and lists on the way get no
            // predicates.
            if (keys == nullptr || !obj_is_list(o)) continue;
            // Key values are used up in order, outer lists first: for [SID, "eth0"] and a list
            // keyed by name, the step becomes list[name='eth0'].
            for (obj_key_t *k = obj_first_key(o); k != nullptr; k = obj_next_key(k)) {
                if (used >= keys->size()) {
                    fail("instance-identifier without all its keys");
                    return false;
                }
                path += '[';
                path += txt(obj_get_name(k->keyobj));
                path += '=';
                if (!append_predicate_value(path, (*keys)[used++])) {
                    fail("instance-identifier key with both quotes");
                    return false;
                }
                path += ']';
            }
        }
        // Values left over mean that the sender's idea of the keys differs from the schema, so the
        // path cannot be relied on.
        if (keys != nullptr && used != keys->size()) {
            fail("instance-identifier with keys its path has no place for");
            return false;
        }
        return true;
    }

    // A value whose type the schema must give: without a node there is nothing to read
    // it by (the dictionary named no node, or there was no dictionary to name one).
    void untyped(const std::string &what, const Slot &s) {
        // The two cases are told apart because NoDictionary and Unresolved are different faults to
        // the caller: here a dictionary might have named the node.
        if (s.obj == nullptr && dict == 0) {
            no_dictionary();
            return;
        }
        fail(what + (s.obj != nullptr ? std::string(" of '") + txt(obj_get_name(s.obj)) + "'" : std::string(" of an unnamed node")) +
                 ", which has no such type",
             CborFault::Unresolved);
    }

    void enumeration(const typ_def_t *td, uint64_t v, bool negative, const Slot &s) {
        const std::string value = integer_text(v, negative);
        if (td == nullptr) {
            untyped("enumeration value " + value, s);
            return;
        }
        // Checked before the cast below. As a negative number is -1 - v, the same bound lets in
        // exactly the int32 range, down to -2147483648.
        if (v > static_cast<uint64_t>(INT32_MAX)) {
            fail("enumeration value " + value + " out of range", CborFault::Unresolved);
            return;
        }
        // The wire value 0 with the negative flag is -1, and 4 is -5.
        const int64_t want = negative ? -static_cast<int64_t>(v) - 1 : static_cast<int64_t>(v);
        for (typ_enum_t *e = typ_first_enumdef(td); e != nullptr; e = typ_next_enumdef(e)) {
            if (e->val == want) {
                append_json_string(out, txt(e->name));
                return;
            }
        }
        fail("enumeration value " + value + " is not in the type of '" + txt(obj_get_name(s.obj)) + "'",
             CborFault::Unresolved);
    }

    // RFC 9254 section 6.7: bit n is bit n % 8 of byte n / 8.
    void bits(const typ_def_t *td, const std::string &map, const Slot &s) {
        if (td == nullptr) {
            untyped("bits", s);
            return;
        }
        std::string text;
        for (size_t byte = 0; byte < map.size(); ++byte) {
            for (unsigned bit = 0; bit < 8; ++bit) {
                // For the bytes 05 01 the set positions are 0, 2 and 8, and the names come out in
                // that order with spaces between them.
                if ((static_cast<uint8_t>(map[byte]) & (1u << bit)) == 0) continue;
                const uint64_t pos = byte * 8 + bit;
                const typ_enum_t *found = nullptr;
                for (typ_enum_t *e = typ_first_enumdef(td); e != nullptr; e = typ_next_enumdef(e)) {
                    if (e->pos == pos) {
                        found = e;
                        break;
                    }
                }
                // An unknown bit refuses the whole value; leaving it out would report a different
                // value from the one sent.
                if (found == nullptr) {
                    fail("bit " + std::to_string(pos) + " is not in the type of '" + txt(obj_get_name(s.obj)) + "'",
                         CborFault::Unresolved);
                    return;
                }
                if (!text.empty()) text += ' ';
                text += txt(found->name);
            }
        }
        append_json_string(out, text);
    }

    // ---- items ----

    void integer(uint64_t v, bool negative) {
        if (failed) return;
        // Entries of a decimal fraction are numbers for decimal_text() and not values of a node,
        // so they are taken out before the schema is asked.
        if (!stack.empty() && stack.back().kind == Frame::DecFrac) {
            if (!begin_item(Cls::Int)) return;
            Frame &f = stack.back();
            // Within this bound both v and -1 - v fit an int64.
            if (v > static_cast<uint64_t>(INT64_MAX)) {
                fail("decimal fraction out of range");
                return;
            }
            auto s = negative ? -static_cast<int64_t>(v) - 1 : static_cast<int64_t>(v);
            // Entry 1 is the mantissa, whose sign decimal_text() takes separately. 'done' can only
            // be 0 or 1 here, because end_item() closes the frame at 2.
            if (f.done == 1) f.dec_neg = negative;
            f.dec[f.done] = s;
            end_item();
            return;
        }
        if (!stack.empty() && stack.back().kind == Frame::InstId) {
            Frame &f = stack.back();
            // The first entry is the SID of the target node, and the later ones are key values
            // kept as text for the predicates.
            if (f.done == 0) {
                if (negative) {
                    fail("bad instance-identifier");
                    return;
                }
                f.inst_sid = v;
            } else {
                f.keys.push_back(integer_text(v, negative));
            }
            end_item();
            return;
        }
        const Slot s = slot();
        if (!begin_item(Cls::Int)) return;
        if (s.key) {
            Frame *map = key_map();
            if (map == nullptr) {
                fail("CBOR map key is not a name or a SID");
                return;
            }
            // Under tag 47 the number is an absolute SID; a bare integer is a delta from the SID
            // of the enclosing map.
            if (s.tag == kTagSid) {
                if (negative) {
                    fail("negative SID");
                    return;
                }
                if (dict == 0) {
                    no_dictionary();
                    return;
                }
                key_by_sid(v, *map);
            } else {
                key_by_delta(v, negative, *map);
            }
            // Counting the key makes the map's count odd, so the next item is taken as its value.
            end_item();
            return;
        }
        const typ_def_t *td = value_type(s.obj);
        const qorv_btype_t bt = base_of(td);
        // An explicit tag decides first, and the schema is used only for an untagged number. A
        // union is not looked into without a tag, so its plain integers stay integers.
        if (s.tag == kTagIdentity || (s.tag == 0 && bt == QORV_BT_IDREF)) {
            identity(v, negative);
        } else if (s.tag == kTagInstanceId || s.tag == kTagSid || (s.tag == 0 && bt == QORV_BT_INSTANCE_ID)) {
            std::string path;
            if (negative) {
                fail("negative SID");
            } else if (node_path(v, nullptr, path)) {
                append_json_string(out, path);
            }
        } else if (s.tag == kTagEnum || (s.tag == 0 && bt == QORV_BT_ENUM)) {
            // The node's type may be a union, so the enumeration is searched for among its
            // members.
            enumeration(type_of_kind(td, QORV_BT_ENUM), v, negative, s);
        } else {
            out += integer_text(v, negative);
        }
        // Does nothing if one of the branches has failed.
        end_item();
    }

    // A whole text or byte string, at the slot it was begun in.
    void text_item(const std::string &data, bool bytes, const Slot &s) {
        if (!stack.empty() && stack.back().kind == Frame::InstId) {
            Frame &f = stack.back();
            // A name cannot stand in for the SID, which has to come first; byte strings are not
            // accepted as key values.
            if (f.done == 0 || bytes) {
                fail("bad instance-identifier");
                return;
            }
            f.keys.push_back(data);
            end_item();
            return;
        }
        if (s.key) {
            // The lookup only finds the node for the value to come; the name itself is written
            // just as the sender spelled it.
            if (Frame *map = key_map()) key_by_name(data, *map);
            append_json_string(out, data);
        } else if (bytes) {
            const typ_def_t *td = value_type(s.obj);
            // A byte string is a bit map only under tag 43 or for a node of type bits; otherwise
            // it becomes base64 text.
            if (s.tag == kTagBits || (s.tag == 0 && base_of(td) == QORV_BT_BITS)) {
                bits(type_of_kind(td, QORV_BT_BITS), data, s);
            } else {
                append_json_string(out, base64(data));
            }
        } else {
            append_json_string(out, data);
        }
        if (!failed) end_item();
    }

    void string(const char *data, size_t len, bool bytes) {
        if (failed) return;
        // A chunk is only gathered: no separator is written and nothing is counted until the break
        // completes the string.
        if (!stack.empty() && stack.back().kind == Frame::Chunks) {
            Frame &f = stack.back();
            // The chunks of a text string must be text and those of a byte string bytes.
            if (f.bytes != bytes) {
                fail("bad chunk in an indefinite string");
                return;
            }
            f.text.append(data, len);
            return;
        }
        const Slot s = slot();
        if (!begin_item(bytes ? Cls::Other : Cls::Text)) return;
        text_item(std::string(data, len), bytes, s);
    }

    void string_start(bool bytes) {
        const Slot s = slot();
        // The separator is written now, at the start; the text itself follows when brk() ends the
        // string.
        if (!begin_item(bytes ? Cls::Other : Cls::Text)) return;
        Frame f{Frame::Chunks};
        f.bytes = bytes;
        // The position is kept in the frame, because slot() gives an empty one while a Chunks
        // frame is on top. brk() rebuilds it from these fields.
        f.at_key = s.key;
        f.obj = s.obj;
        f.sid = s.sid;
        f.tag = s.tag;
        push(std::move(f));
    }

    void collection(Frame::Kind kind, int64_t size) {
        if (failed) return;
        const Slot s = slot();
        if (s.tag == kTagDecimalFraction && !stack.empty() && stack.back().kind == Frame::Tag) {
            // Only a definite array of two fits; the exponent and mantissa then arrive as the next
            // two integers. For example, tag 4 around [-2, 27315] becomes "273.15".
            if (kind != Frame::Array || size != 2 || !begin_item(Cls::Other)) {
                fail("bad decimal fraction");
                return;
            }
            // The frame goes on top of the tag's own frame, which end_item() removes once the
            // fraction is closed.
            Frame f{Frame::DecFrac};
            f.left = 2;
            push(std::move(f));
            return;
        }
        if (!begin_item(Cls::Other)) return;
        // RFC 9254 section 6.13: an instance-identifier of a list entry is [SID, keys...].
        const qorv_btype_t bt = base_of(value_type(s.obj));
        // An untagged array is ambiguous for a leaf-list of this type: the outer array holds the
        // entries, and only an array that is itself an entry is one identifier. For a leaf the
        // array is the identifier.
        const bool inst = kind == Frame::Array &&
                          (s.tag == kTagInstanceId ||
                           (s.tag == 0 && bt == QORV_BT_INSTANCE_ID && (obj_is_leaf(s.obj) || s.element)));
        Frame f{inst ? Frame::InstId : kind};
        f.left = size;
        // The node is carried over unchanged, so the maps inside a list's array are read as
        // entries of that list and take its SID as their base.
        f.obj = s.obj;
        f.sid = s.sid;
        if (!push(std::move(f))) return;
        // No bracket is written: the result is one string, produced when the frame closes.
        if (inst) {
            if (size == 0) fail("bad instance-identifier");
            return;
        }
        out += kind == Frame::Array ? '[' : '{';
        // An empty container has no last member whose end_item() would close it, so it is closed
        // at once.
        if (size == 0) close_and_end();
    }

    void close_and_end() {
        close_top();
        end_item();
    }

    void tag(uint64_t value) {
        if (failed) return;
        const Slot s = slot();
        // Refused here, before a frame is pushed, so that a tag frame with 'at_key' set has number
        // 47.
        if (s.key && value != kTagSid) {
            fail("CBOR map key is not a name or a SID");
            return;
        }
        if (!begin_item(Cls::Tag)) return;
        Frame f{Frame::Tag};
        f.tag = value;
        f.at_key = s.key;
        f.obj = s.obj;
        f.sid = s.sid;
        // The tag itself writes nothing; begin_item() has already put the separator before the
        // item it wraps.
        push(std::move(f));
    }

    void scalar(const char *json) {
        // Cls::Other makes a simple value as a map key fail here.
        if (!begin_item(Cls::Other)) return;
        out += json;
        end_item();
    }

    void floating(double v) {
        if (!begin_item(Cls::Other)) return;
        // The first test catches NaN; the second catches the infinities, where v - v is NaN and so
        // differs from 0.
        if (v != v || v - v != 0) {
            fail("CBOR float that JSON cannot hold");
            return;
        }
        char text[40];
        // 17 significant digits are enough to read the same double back.
        std::snprintf(text, sizeof text, "%.17g", v);
        out += text;
        end_item();
    }

    void brk() {
        if (failed) return;
        if (stack.empty()) {
            fail("break outside an indefinite item");
            return;
        }
        Frame &f = stack.back();
        // A tag frame has 'left' at -1 as an indefinite container has, so it is named here: a
        // break straight after a tag would leave the tag without its item.
        if (f.left >= 0 || f.kind == Frame::Tag || f.kind == Frame::DecFrac) {
            fail("break inside a definite item");
            return;
        }
        if (f.kind == Frame::Chunks) {
            // The frame is taken off before text_item(), which has to see the enclosing map, array
            // or tag on top to find the key's map and count the item.
            Frame done = std::move(stack.back());
            stack.pop_back();
            Slot s;
            s.key = done.at_key;
            s.obj = done.obj;
            s.sid = done.sid;
            s.tag = done.tag;
            text_item(done.text, done.bytes, s);
            return;
        }
        // A map broken off after a key fails in close_top().
        close_and_end();
    }
};

ToJson &ctx(void *p) { return *static_cast<ToJson *>(p); }

// The table holds no state; the decoder passes the ToJson of the current call as 'c'. Entries
// start out as libcbor's callbacks that do nothing.
cbor_callbacks make_callbacks() {
    cbor_callbacks cb = cbor_empty_callbacks;
    cb.uint8 = [](void *c, uint8_t v) { ctx(c).integer(v, false); };
    cb.uint16 = [](void *c, uint16_t v) { ctx(c).integer(v, false); };
    cb.uint32 = [](void *c, uint32_t v) { ctx(c).integer(v, false); };
    cb.uint64 = [](void *c, uint64_t v) { ctx(c).integer(v, false); };
    // libcbor hands over the encoded argument, which stands for -1 - v. Passing it on with a flag
    // instead of converting it keeps numbers down to -2^64, which no 64-bit type holds.
    cb.negint8 = [](void *c, uint8_t v) { ctx(c).integer(v, true); };
    cb.negint16 = [](void *c, uint16_t v) { ctx(c).integer(v, true); };
    cb.negint32 = [](void *c, uint32_t v) { ctx(c).integer(v, true); };
    cb.negint64 = [](void *c, uint64_t v) { ctx(c).integer(v, true); };
    cb.byte_string = [](void *c, cbor_data d, size_t n) {
        ctx(c).string(reinterpret_cast<const char *>(d), n, true);
    };
    cb.string = [](void *c, cbor_data d, size_t n) {
        ctx(c).string(reinterpret_cast<const char *>(d), n, false);
    };
    cb.byte_string_start = [](void *c) { ctx(c).string_start(true); };
    cb.string_start = [](void *c) { ctx(c).string_start(false); };
    cb.array_start = [](void *c, size_t n) {
        // The cap keeps a huge declared count from turning negative, which would read as
        // "indefinite", and leaves room for end_item() to double it. No memory is reserved for the
        // count.
        ctx(c).collection(Frame::Array, n > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int64_t>(n));
    };
    cb.map_start = [](void *c, size_t n) {
        ctx(c).collection(Frame::Map, n > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int64_t>(n));
    };
    cb.indef_array_start = [](void *c) { ctx(c).collection(Frame::Array, -1); };
    cb.indef_map_start = [](void *c) { ctx(c).collection(Frame::Map, -1); };
    cb.tag = [](void *c, uint64_t v) { ctx(c).tag(v); };
    cb.float2 = [](void *c, float v) { ctx(c).floating(v); };
    cb.float4 = [](void *c, float v) { ctx(c).floating(v); };
    cb.float8 = [](void *c, double v) { ctx(c).floating(v); };
    // RFC 9254 section 6.9: the empty type is CBOR null, JSON [null].
    cb.null = [](void *c) { ctx(c).scalar("[null]"); };
    cb.undefined = [](void *c) { ctx(c).fail("CBOR undefined value"); };
    cb.boolean = [](void *c, bool v) { ctx(c).scalar(v ? "true" : "false"); };
    cb.indef_break = [](void *c) { ctx(c).brk(); };
    return cb;
}

}  // namespace

bool yang_cbor_to_json(const uint8_t *data, size_t len, uint32_t sid_dict, std::string &json,
                       std::string &why, CborFault *fault) {
    // Built once and shared between calls, which works because the state of a conversion is in
    // 't'.
    static const cbor_callbacks kCallbacks = make_callbacks();
    ToJson t(sid_dict);
    size_t off = 0;
    // One step decodes one item head, with its data for a definite string. A callback cannot stop
    // the decoder, so its failure is noticed here before the next step.
    while (off < len && !t.failed && !t.top_done) {
        cbor_decoder_result r = cbor_stream_decode(data + off, len - off, &kCallbacks, &t);
        // A step that reads nothing is treated as an error, since the loop would otherwise not
        // move on.
        if (r.status != CBOR_DECODER_FINISHED || r.read == 0) {
            t.fail(r.status == CBOR_DECODER_NEDATA ? "truncated CBOR" : "malformed CBOR");
            break;
        }
        off += r.read;
    }
    // Covers empty input and data that ends between two items of an open container, where the
    // decoder itself saw nothing wrong.
    if (!t.failed && !t.top_done) t.fail("truncated CBOR");
    // The loop leaves at the end of the top item, so bytes that follow it show as a difference
    // between 'off' and 'len'.
    if (!t.failed && off != len) t.fail("bytes after the CBOR item");
    if (fault != nullptr) *fault = t.failed ? t.fault : CborFault::None;
    if (t.failed) {
        why = t.why;
        // The text written so far stays in 't', and the caller's string is emptied so that nothing
        // from an earlier use is taken for a result.
        json.clear();
        return false;
    }
    json = std::move(t.out);
    return true;
}

}  // namespace mgr
