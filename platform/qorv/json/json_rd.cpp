// JSON reader: simdjson DOM into value trees with RFC 7951 member names.
#include "qorv/json_rd.h"

#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "qorv/log.h"
#include "qorv/val_util.h"
#include "util/read_file.h"
#include "json/json_flags.h"
#include "val/node_slab.h"
#include "val/val_internal.h"

using namespace qorv_val;
namespace sj = simdjson;

namespace {

// Used when the caller gives no options or leaves a limit at 0: nesting of 512 levels and a
// document of 1 << 30 = 1073741824 bytes.
constexpr uint32_t kDefaultDepth = 512;
constexpr uint64_t kDefaultTotal = 1ull << 30;

// RFC 8259 leaves a repeated member name to the reader; RFC 7951 gives every node one
// member (a leaf-list or list one array), so a document that repeats a name is refused:
// read as two nodes it would be written back as something else. The first repeat in
// document order is named, with its line.
bool repeated_member(const sj::dom::element &e, std::string_view &name) {
    // Walks the parsed tree depth first and compares names as written, so "a" and "m:a" count as
    // different here. A name is checked before its value is entered: {"a":{"b":1,"b":2},"a":3}
    // reports "b", because that repeat comes first in the text. The recursion goes no deeper than
    // the parser's depth limit, and 'name' views the parser's storage, so it must be used before
    // that parser parses again.
    if (e.type() == sj::dom::element_type::ARRAY) {
        sj::dom::array arr = e.get_array().value_unsafe();
        for (auto item : arr) {
            if (repeated_member(item, name)) {
                return true;
            }
        }
        return false;
    }
    if (e.type() != sj::dom::element_type::OBJECT) {
        return false;
    }
    sj::dom::object obj = e.get_object().value_unsafe();
    constexpr size_t kSmall = 16;   // most objects: a look back beats hashing
    std::string_view small[kSmall];
    size_t nsmall = 0;
    std::unordered_set<std::string_view> big;
    // The choice is made from the member count before the loop, which keeps nsmall within the
    // array: 16 members fill small[] exactly, and 17 go to the hash set.
    const bool use_big = obj.size() > kSmall;
    for (auto field : obj) {
        bool repeat;
        if (use_big) {
            repeat = !big.insert(field.key).second;
        } else {
            repeat = std::find(small, small + nsmall, field.key) != small + nsmall;
            small[nsmall++] = field.key;
        }
        if (repeat) {
            name = field.key;
            return true;
        }
        if (repeated_member(field.value, name)) {
            return true;
        }
    }
    return false;
}

// The DOM keeps no positions; on this error path the text is walked again on demand,
// where a key still points into the text, to find the line of the same repeat.
bool repeat_offset(sj::ondemand::value &v, const char *base, size_t &offset);

// Must test names in the same order as repeated_member (the name first, then its value), or the
// line reported would belong to another repeat than the name reported.
bool repeat_offset_object(sj::ondemand::object &obj, const char *base, size_t &offset) {
    std::unordered_set<std::string> seen;
    for (auto f : obj) {
        sj::ondemand::field field;
        if (std::move(f).get(field) != sj::SUCCESS) {
            return false;
        }
        // The raw key pointer is taken before unescaped_key(), which consumes the key. It points
        // into the padded text just after the opening quote, so subtracting 'base' gives a byte
        // offset.
        const char *at = field.key().raw();
        std::string_view key;
        if (field.unescaped_key().get(key) != sj::SUCCESS) {
            return false;
        }
        if (!seen.emplace(key).second) {
            offset = static_cast<size_t>(at - base);
            return true;
        }
        if (repeat_offset(field.value(), base, offset)) {
            return true;
        }
    }
    return false;
}

// Enters objects and arrays and passes over scalars. False means either that no repeat lies below
// 'v' or that the walk failed; the caller treats both as "line not found".
bool repeat_offset(sj::ondemand::value &v, const char *base, size_t &offset) {
    sj::ondemand::json_type type;
    if (v.type().get(type) != sj::SUCCESS) {
        return false;
    }
    if (type == sj::ondemand::json_type::object) {
        sj::ondemand::object obj;
        return v.get_object().get(obj) == sj::SUCCESS && repeat_offset_object(obj, base, offset);
    }
    if (type == sj::ondemand::json_type::array) {
        sj::ondemand::array arr;
        if (v.get_array().get(arr) != sj::SUCCESS) {
            return false;
        }
        for (auto item : arr) {
            sj::ondemand::value iv;
            if (std::move(item).get(iv) != sj::SUCCESS) {
                return false;
            }
            if (repeat_offset(iv, base, offset)) {
                return true;
            }
        }
    }
    return false;
}

// Line (from 1) of the first repeated member name; 0 when it cannot be found.
size_t repeat_line(const char *buff, size_t len, uint32_t max_depth) {
    // On-demand parsing needs readable padding after the text, which the caller's buffer may not
    // have, so the walk runs over a padded copy. The copy has the same bytes in the same places,
    // so the offset found in it is also valid in 'buff'.
    sj::padded_string text(buff, len);
    sj::ondemand::parser parser(len < 64 ? 64 : len);
    if (parser.allocate(len < 64 ? 64 : len, max_depth) != sj::SUCCESS) {
        return 0;
    }
    sj::ondemand::document doc;
    sj::ondemand::object root;
    if (parser.iterate(text).get(doc) != sj::SUCCESS || doc.get_object().get(root) != sj::SUCCESS) {
        return 0;
    }
    size_t offset = 0;
    if (!repeat_offset_object(root, text.data(), offset) || offset > len) {
        return 0;
    }
    // Lines are counted by the newlines before the key: with two of them in front, the result is 1
    // + 2 = 3.
    return 1 + static_cast<size_t>(std::count(buff, buff + offset, '\n'));
}

// State of one read. member() resolves a name to a schema object, makes one node per instance,
// links it and calls fill(), which sets a value or calls member() again for each child. Bad values
// and unknown names go to 'report' and the node is kept; only a failed allocation sets 'fatal',
// which the loops test so that the recursion unwinds. The simdjson elements passed around belong
// to the parser, so it must outlive the read and must not parse anything else meanwhile.
struct Reader {
    // Optional schema object the document is read against; when NULL, top-level names are looked
    // up among all top-level objects and a name not found is no cause for a warning.
    obj_template_t *topobj = nullptr;
    json_rd_opts_t opts{};
    status_t fatal = STATUS_OK;
    ReadReport report;
    SchemaChildCache children;
    // Holds the block the nodes are carved from; the nodes outlive it.
    NodeArena nodes;

    // Splits "mod:name"; nsid of the module (0 when unknown or unqualified).
    static bool ident(std::string_view s) {
        // Accepts a letter or '_' followed by letters, digits, '_', '-' or '.', and refuses empty
        // text: "ietf-ip" passes, "1a" does not. The casts matter because isalpha and isalnum are
        // undefined for negative char values, which UTF-8 bytes can be.
        if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) {
            return false;
        }
        for (char c : s) {
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) {
                return false;
            }
        }
        return true;
    }

    // "module:name" when the part before the first colon is an identifier; otherwise
    // the whole text is the name.
    static void split_name(std::string_view member, std::string_view &mod, std::string_view &name) {
        // Only the first colon splits: "a:b:c" gives module "a" and name "b:c", while "1a:b" stays
        // whole because "1a" is no identifier. Both results are views into 'member' and live no
        // longer than it does.
        size_t c = member.find(':');
        // "mod:@x" is no qualified name: split, it would be written as metadata "@x".
        if (c == std::string_view::npos || !ident(member.substr(0, c)) ||
            member.substr(c + 1).starts_with('@')) {
            mod = std::string_view();
            name = member;
        } else {
            mod = member.substr(0, c);
            name = member.substr(c + 1);
        }
    }

    // Returns 0 both for an empty module and for one that is not found, so callers test
    // mod.empty() as well to tell the two apart. The copy supplies the terminator that a
    // string_view lacks.
    static xmlns_id_t module_nsid(std::string_view mod) {
        if (mod.empty()) {
            return 0;
        }
        std::string m(mod);
        return xmlns_find_ns_by_module(xs(m.c_str()));
    }

    // Gives the text form of a string, number or boolean. For null, arrays and objects it sets
    // 'ok' to false and returns an empty string, so the caller must look at 'ok' to tell these
    // from a real "".
    static std::string scalar_text(const sj::dom::element &e, bool &ok) {
        ok = true;
        switch (e.type()) {
        case sj::dom::element_type::STRING:
            return std::string(std::string_view(e.get_string().value_unsafe()));
        case sj::dom::element_type::INT64:
            return std::to_string(int64_t(e.get_int64().value_unsafe()));
        case sj::dom::element_type::UINT64:
            return std::to_string(uint64_t(e.get_uint64().value_unsafe()));
        case sj::dom::element_type::DOUBLE: {
            const double d = e.get_double().value_unsafe();
            char buf[64];
            // Without a format argument to_chars gives the shortest text that reads back as the
            // same double, in fixed or exponent form, whichever is shorter: 1.50 becomes "1.5",
            // 1.0 becomes "1" and 100000.0 becomes "1e+05".
            auto w = std::to_chars(buf, buf + sizeof buf, d);
            std::string text(buf, static_cast<size_t>(w.ptr - buf));
            // Example: 1.2345678901234567e19 first comes out as the twenty digits
            // 12345678901234567168, with neither point nor exponent, and is then formatted again
            // as "1.2345678901234567e+19".
            if (text.find_first_of(".eE") == std::string::npos && std::fabs(d) >= 1e18) {
                // Written bare, an integer this long is out of every JSON reader's integer
                // range (ours refuses it): the exponent form keeps it a number.
                w = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
                text.assign(buf, static_cast<size_t>(w.ptr - buf));
            }
            return text;
        }
        case sj::dom::element_type::BOOL:
            return e.get_bool().value_unsafe() ? "true" : "false";
        default:
            ok = false;
            return std::string();
        }
    }

    // Recognises [null], the RFC 7951 encoding of the type empty. The size is tested first, so
    // begin() is not dereferenced on an empty array.
    bool is_empty_marker(const sj::dom::element &e) {
        if (e.type() != sj::dom::element_type::ARRAY) {
            return false;
        }
        sj::dom::array a = e.get_array().value_unsafe();
        return a.size() == 1 && (*a.begin()).type() == sj::dom::element_type::NULL_VALUE;
    }

    // Returns a node that is not linked anywhere yet, or NULL with 'fatal' set. With a schema
    // object the template initialises the node and 'nsid', 'member' and 'unknown' are not used.
    // Without one the node starts as a container, and fill() changes the type when the value turns
    // out to be a scalar or [null].
    val_value_t *new_node(obj_template_t *obj, xmlns_id_t nsid, std::string_view member,
                          bool unknown) {
        val_value_t *val = nodes.new_value();
        if (!val) {
            fatal = STATUS_INTERNAL_MEM;
            return nullptr;
        }
        if (obj) {
            val_init_from_template(val, obj);
            return val;
        }
        std::string n(member);
        if (val_set_name(val, xs(n.c_str())) != STATUS_OK) {
            val_free_value(val);
            fatal = STATUS_INTERNAL_MEM;
            return nullptr;
        }
        val->nsid = nsid;
        val->btyp = QORV_BT_CONTAINER;
        if (unknown) {
            val->flags |= VAL_FL_UNKNOWN;
        }
        return val;
    }

    // Takes one metadata object and attaches its scalar members to 'val'. Other values of 'e' are
    // ignored, which lets a null stand in a leaf-list's metadata array for an entry that has none.
    void add_meta(val_value_t *val, const sj::dom::element &e) {
        if (e.type() != sj::dom::element_type::OBJECT) {
            return;
        }
        sj::dom::object mobj = e.get_object().value_unsafe();
        for (auto field : mobj) {
            std::string_view mod, name;
            split_name(field.key, mod, name);
            bool ok = false;
            std::string text = scalar_text(field.value, ok);
            if (!ok) {
                continue;
            }
            std::string n(name);
            const xmlns_id_t nsid = module_nsid(mod);
            // An unqualified name also has nsid 0 but is kept; only a name whose module was given
            // and not found is dropped.
            if (nsid == 0 && !mod.empty()) {
                // Kept, its module's name would be lost: "a:x" and "b:x" would both come
                // out as "x", which no reader takes back.
                std::string shown(field.key);
                report.warn("\nWarning: metadata '%s' of an unknown module dropped",
                            shown.c_str());
                continue;
            }
            if (val_add_meta(val, nsid, xs(n.c_str()), xs(text.c_str())) != STATUS_OK) {
                fatal = STATUS_INTERNAL_MEM;
                return;
            }
            if (mod == "ietf-netconf" && name == "operation") {
                static const char *ops[] = {"", "merge", "replace", "create", "delete", "", "",
                                            "remove"};
                // The position in ops[] is the editop number: "merge" is 1, "delete" is 4 and
                // "remove" is 7. Positions 5 and 6 are gaps, and the test of *ops[k] stops an
                // empty annotation text from matching them.
                for (uint8_t k = 1; k < 8; ++k) {
                    if (text == ops[k] && *ops[k]) {
                        val->editop = k;
                    }
                }
            }
        }
    }

    // Fill one node from a JSON value (not an array of instances).
    void fill(val_value_t *val, const sj::dom::element &e, bool generic, int depth) {
        // Expects 'val' to be linked already. A leaf with a schema object is parsed by its type,
        // any other non-object value is kept as text or as an empty, and an object is taken member
        // by member.
        if (fatal != STATUS_OK) {
            return;
        }
        if (val->obj && val_is_simple(val)) {
            std::string text;
            bool ok = true;
            // For a leaf of type empty, [null] is passed on as empty text. For every other simple
            // type the same array falls to scalar_text, which clears 'ok' and so gives a
            // wrong-type status.
            if (simple_btype(val) == QORV_BT_EMPTY && is_empty_marker(e)) {
                text.clear();
            } else {
                text = scalar_text(e, ok);
            }
            status_t res = ok ? parse_simple(val, val_typdef(val), text, default_resolve, val->obj->nsid)
                              : static_cast<status_t>(STATUS_WRONG_DATA_TYPE);
            // Only a memory failure stops the read. Any other bad value is recorded in the report
            // and the node stays in the tree, so one wrong leaf does not cost the caller the rest
            // of the document.
            if (res == STATUS_INTERNAL_MEM) {
                fatal = res;
                return;
            }
            if (!ok) {
                val->res = res;
                val_set_string(val, xs(""));
                // Set once more so that the node ends up with the error status whatever
                // val_set_string leaves in 'res'.
                val->res = res;
            }
            if (res != STATUS_OK) {
                report.value_err(res);
                report.warn("\nWarning: invalid value for '%s' kept", cs(val_name(val)));
            }
            return;
        }
        if (e.type() != sj::dom::element_type::OBJECT) {
            // Scalar for a node without schema, or text content of anydata.
            bool ok = true;
            std::string text;
            if (is_empty_marker(e)) {
                if (!val->obj) {
                    val_set_btyp(val, QORV_BT_EMPTY);
                    val->boo = true;
                }
                return;
            }
            text = scalar_text(e, ok);
            if (!val->obj) {
                val_set_btyp(val, QORV_BT_STRING);
                // The number 5 and the string "5" both have the text 5; the flag keeps them apart
                // for the writer.
                if (e.type() != sj::dom::element_type::STRING) {
                    val->flags |= VAL_FL_JSON_BARE;
                }
            }
            if (val_set_string(val, xs(text.c_str())) != STATUS_OK) {
                fatal = STATUS_INTERNAL_MEM;
            }
            // Plain text is acceptable content for anydata, but a container or list entry needs an
            // object, so there the text is kept with an error status on the node.
            if (val->obj && val->btyp != QORV_BT_ANYDATA) {
                val->res = STATUS_WRONG_DATA_TYPE;
                report.value_err(val->res);
                report.warn("\nWarning: '%s' is not an object; kept as text", cs(val_name(val)));
            }
            return;
        }
        // A node found under a node without schema (a notification's event inside its
        // envelope) has its own children: only a node without schema makes them generic.
        (void)generic;
        bool child_generic = !val->obj || val->btyp == QORV_BT_ANYDATA;
        // Metadata is held back until all members are read, since "@x" may come before "x" in the
        // text. The '@' is stripped here, so "@m:x" is stored as "m:x".
        std::unordered_map<std::string, sj::dom::element> leafmeta;
        // New for each object, so list entries are compared with entries under the same parent and
        // not with those elsewhere in the tree.
        KeysSeen keys;
        sj::dom::object obj = e.get_object().value_unsafe();
        for (auto field : obj) {
            if (fatal != STATUS_OK) {
                return;
            }
            std::string_view key = field.key;
            if (key == "@") {
                add_meta(val, field.value);
                continue;
            }
            if (!key.empty() && key[0] == '@') {
                leafmeta.emplace(std::string(key.substr(1)), field.value);
                continue;
            }
            member(val, key, field.value, child_generic, depth + 1, keys);
        }
        // Runs after the member loop because it needs the full set of entries and the finished
        // child queue.
        if (fatal == STATUS_OK &&
            check_repeated_entries(keys, val_child_queue_c(val), report) != STATUS_OK) {
            fatal = STATUS_INTERNAL_MEM;
        }
        if (fatal != STATUS_OK) {
            return;
        }
        // Metadata of leaves and leaf-lists ("@name" siblings).
        for (auto &lm : leafmeta) {
            std::string_view mod, name;
            split_name(lm.first, mod, name);
            std::string n(name);
            size_t idx = 0;
            bool array = lm.second.type() == sj::dom::element_type::ARRAY;
            // An array is matched by position, which works because member() queues leaf-list
            // entries in array order. With "x":[1,2,3] and "@x":[null,{"m:a":"b"}], the first
            // entry meets null and gets nothing, the second gets the annotation, and the third is
            // past the end of the array. A single metadata object goes to the first child of that
            // name.
            for (val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
                if (xml_strcmp(val_name(ch), xs(n.c_str())) != 0) {
                    continue;
                }
                if (!array) {
                    add_meta(ch, lm.second);
                    break;
                }
                sj::dom::array a = lm.second.get_array().value_unsafe();
                if (idx < a.size()) {
                    add_meta(ch, a.at(idx).value_unsafe());
                }
                ++idx;
            }
        }
    }

    // Finds the schema object for a name, or NULL. 'unknown' is set only where a schema was there
    // to be searched and lacked the name; under a generic parent a miss is normal and stays
    // unmarked.
    obj_template_t *lookup(val_value_t *parent, xmlns_id_t nsid, std::string_view name,
                           bool generic, bool &unknown) {
        unknown = false;
        if (!parent) {
            // At the top the document may carry the object itself, one of its children, or some
            // other top-level node, and these are tried in that order. An nsid of 0 matches the
            // object in any namespace.
            if (topobj) {
                if (topobj->name && sv(topobj->name) == name &&
                    (nsid == 0 || topobj->nsid == nsid)) {
                    return topobj;
                }
                obj_template_t *c = schema_child(topobj, nsid, name);
                if (c) {
                    return c;
                }
            }
            obj_template_t *t = schema_top(nsid, name);
            unknown = !t && topobj;
            return t;
        }
        // Under a parent with a schema only its own children count; there is no fallback to
        // top-level objects, so a misplaced top-level name is reported as unknown.
        if (!generic && parent->obj) {
            obj_template_t *c = children.find(parent->obj, nsid, name);
            unknown = !c;
            return c;
        }
        return schema_top(nsid, name);
    }

    // One member of an object: one node, or one per array element for lists,
    // leaf-lists and repeated unknown members.
    void member(val_value_t *parent, std::string_view key, const sj::dom::element &e,
                bool generic, int depth,
                KeysSeen &keys) {
        // Names are C strings everywhere after this reader: a member whose name holds a NUL
        // cannot be kept as it came, so it is left out and the read is not clean.
        if (key.find('\0') != std::string_view::npos) {
            report.value_err(STATUS_INVALID_NAME);
            report.warn("\nWarning: member name with a NUL character left out");
            return;
        }
        std::string_view mod, name;
        split_name(key, mod, name);
        // An unqualified member takes its parent's namespace, as RFC 7951 has it; at the top level
        // there is none to inherit and 0 is used.
        xmlns_id_t nsid = mod.empty() ? (parent ? parent->nsid : 0) : module_nsid(mod);
        bool unknown_mod = !mod.empty() && !nsid;
        bool unknown = false;
        obj_template_t *obj = unknown_mod ? nullptr : lookup(parent, nsid, name, generic, unknown);
        if (unknown_mod) {
            unknown = !generic;
        }
        // With an unknown module the whole "mod:name" becomes the node's name, since an nsid of 0
        // would otherwise lose the module.
        std::string_view nodename = unknown_mod ? key : name;
        // Only the topmost unknown node is warned about. Nodes below it find the flag on their
        // parent and stay quiet, so one foreign subtree gives one warning.
        if (unknown && (!parent || !(parent->flags & VAL_FL_UNKNOWN))) {
            report.warn("\nWarning: unknown member '%s' kept", std::string(key));
        }
        // With a schema the object type decides, so an array given for a plain leaf goes whole to
        // fill(), where [null] is handled. Without one any array except [null] is spread out:
        // "x":[1,2] becomes two sibling nodes named x, and "x":[] leaves no node.
        bool multi = obj ? (obj->objtype == OBJ_TYP_LIST || obj->objtype == OBJ_TYP_LEAF_LIST)
                         : (e.type() == sj::dom::element_type::ARRAY && !is_empty_marker(e));
        // Links the node before filling it, so that a node left half filled by a memory failure is
        // still reached when the caller cleans the result queue.
        auto make = [&](const sj::dom::element &v) {
            val_value_t *val = new_node(obj, obj ? obj->nsid : nsid, nodename, unknown);
            if (!val) {
                return;
            }
            if (!obj && parent && (parent->flags & VAL_FL_UNKNOWN)) {
                val->flags |= VAL_FL_UNKNOWN;
            }
            // One element alone would look the same as a plain member once it is a node, so the
            // flag records that [7] was an array and not 7.
            if (!obj && multi) {
                val->flags |= VAL_FL_JSON_ARRAY;
            }
            if (parent) {
                val->parent = parent;
                dlq_enque(val, &parent->childQ);
            } else {
                dlq_enque(val, resQ);
            }
            fill(val, v, generic || !obj, depth);
            if (fatal == STATUS_OK && val->obj && val_is_simple(val)) {
                nodes.pack_str(val);   // a leaf is complete once filled; nothing holds it yet
                return;
            }
            // A list entry's keys are among its children, so it can be checked only after fill()
            // has read them.
            if (fatal == STATUS_OK && val->btyp == QORV_BT_LIST && val->obj) {
                if (check_list_entry(val, &keys, report) != STATUS_OK) {
                    fatal = STATUS_INTERNAL_MEM;
                }
            }
        };
        if (multi && e.type() == sj::dom::element_type::ARRAY) {
            sj::dom::array arr = e.get_array().value_unsafe();
            for (auto item : arr) {
                if (fatal != STATUS_OK) {
                    return;
                }
                make(item);
            }
        } else {
            make(e);
        }
    }

    // Receives nodes that have no parent. It must be set before member() is called with a NULL
    // parent, and it is borrowed, not owned.
    dlq_hdrT *resQ = nullptr;
};

}  // namespace

extern "C" {

// Appends the top-level nodes of a JSON object to 'resQ'. Refused input (too long, bad syntax, not
// an object, a repeated name, no memory) leaves 'resQ' as it was. Bad values do not: the nodes are
// delivered together with the report's status, so a caller must deal with the queue even when the
// result is not 0.
status_t json_parse_buffer_que(const char *buff, size_t len, obj_template_t *obj,
                               const json_rd_opts_t *opts, dlq_hdrT *resQ) {
    if (!buff || !resQ) {
        return STATUS_INTERNAL_PTR;
    }
    Reader rd;
    rd.topobj = obj;
    if (opts) {
        rd.opts = *opts;
    }
    rd.report.quiet = rd.opts.quiet;
    if (!rd.opts.max_depth) {
        rd.opts.max_depth = kDefaultDepth;
    }
    if (!rd.opts.max_total) {
        rd.opts.max_total = kDefaultTotal;
    }
    if (len > rd.opts.max_total) {
        log_error("\nError: JSON input refused: %s", "document too long");
        return STATUS_TOO_BIG;
    }
    // Documents up to 256 KB share one parser per thread, grown to the largest seen: its
    // buffers, several times the document's size, would otherwise be mapped and
    // unmapped by malloc for every document above the mmap threshold (notifications
    // arrive by the thousand). A larger document, or a nested call, gets a parser of its
    // own that goes with it.
    thread_local sj::dom::parser shared_parser;
    thread_local bool shared_busy = false;
    constexpr size_t kSharedMax = 256 * 1024;
    // A nested call on the same thread must not touch the shared parser: parsing again would
    // overwrite the document the outer call is still walking.
    const bool use_shared = !shared_busy && len <= kSharedMax;
    sj::dom::parser own_parser;
    sj::dom::parser &parser = use_shared ? shared_parser : own_parser;
    const size_t want = len < 64 ? 64 : len;
    // The parser is set up again when it is too small or was last used with another depth limit,
    // because the shared one keeps the settings of the previous call.
    if ((parser.capacity() < want || parser.max_depth() != rd.opts.max_depth) &&
        parser.allocate(want, rd.opts.max_depth) != sj::SUCCESS) {
        return STATUS_INTERNAL_MEM;
    }
    // Releases the shared parser on every return path below. A call that uses its own parser
    // constructs this with false and leaves the outer call's mark alone.
    struct Busy {
        bool on;
        explicit Busy(bool b) : on(b) { if (on) shared_busy = true; }
        ~Busy() { if (on) shared_busy = false; }
    } busy(use_shared);
    sj::dom::element root;
    // The last argument lets simdjson copy the text when its padding is missing, so callers may
    // pass a buffer that ends right after the document.
    auto err = parser.parse(buff, len, true).get(root);
    if (err != sj::SUCCESS) {
        log_error("\nError: JSON input refused: %s", sj::error_message(err));
        if (err == sj::DEPTH_ERROR) {
            return STATUS_WRONG_NODE_DEPTH;
        }
        if (err == sj::MEMALLOC) {
            return STATUS_INTERNAL_MEM;
        }
        return STATUS_INVALID_VALUE;
    }
    if (root.type() != sj::dom::element_type::OBJECT) {
        log_error("\nError: JSON input refused: %s", "the top level is not an object");
        return STATUS_WRONG_DATA_TYPE;
    }
    // Done before any node is made, so this refusal has nothing to free.
    if (std::string_view repeat; repeated_member(root, repeat)) {
        // The name is cut at its first NUL because it is printed as a C string. A line of 0 in the
        // message means the second walk did not find the place.
        std::string shown(repeat.substr(0, repeat.find('\0')));
        log_error("\nError: JSON input refused: member '%s' repeated on line %zu", shown.c_str(),
                  repeat_line(buff, len, rd.opts.max_depth));
        return STATUS_DUPLICATE_ENTRY;
    }
    // Nodes are collected in a local queue first, which is what keeps 'resQ' unchanged when memory
    // runs out halfway.
    dlq_hdrT tmpQ;
    dlq_createSQue(&tmpQ);
    rd.resQ = &tmpQ;
    KeysSeen keys;
    sj::dom::object rootobj = root.get_object().value_unsafe();
    for (auto field : rootobj) {
        if (rd.fatal != STATUS_OK) {
            break;
        }
        if (field.key == "@" || (!field.key.empty() && field.key[0] == '@')) {
            continue;   // metadata of top-level nodes is not kept
        }
        rd.member(nullptr, field.key, field.value, false, 1, keys);
    }
    if (rd.fatal == STATUS_OK && check_repeated_entries(keys, &tmpQ, rd.report) != STATUS_OK) {
        rd.fatal = STATUS_INTERNAL_MEM;
    }
    // 'fatal' is only ever set to the memory status, so this one message fits all cases.
    if (rd.fatal != STATUS_OK) {
        val_clean_valQ(&tmpQ);
        log_error("\nError: JSON input refused: %s", "out of memory");
        return rd.fatal;
    }
    status_t res = rd.report.finish();
    dlq_block_enque(&tmpQ, resQ);
    return res;
}

// Returns the first top-level node, which the caller then owns, and frees the others. A node can
// come back together with a non-zero status when a value in it was bad, so the pointer alone does
// not show success. 'res' may be NULL.
val_value_t *json_parse_buffer(const char *buff, size_t len, obj_template_t *obj, status_t *res) {
    status_t dummy;
    status_t &r = res ? *res : dummy;
    dlq_hdrT q;
    dlq_createSQue(&q);
    r = json_parse_buffer_que(buff, len, obj, nullptr, &q);
    auto *val = static_cast<val_value_t *>(dlq_deque(&q));
    val_clean_valQ(&q);
    // An empty object "{}" parses without error but gives no node; this turns it into an error, so
    // NULL never comes with status 0.
    if (!val && r == STATUS_OK) {
        r = STATUS_MISSING_ELEMENT;
    }
    return val;
}

val_value_t *json_parse_file(const xmlChar *filespec, obj_template_t *obj, status_t *res) {
    status_t dummy;
    status_t &r = res ? *res : dummy;
    if (!filespec) {
        r = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    std::string text;
    status_t rres = qorv_util::read_file(cs(filespec), SIZE_MAX, text);
    if (rres != STATUS_OK) {
        // A missing file is reported as one that cannot be opened; other read errors are passed on
        // unchanged.
        r = rres == STATUS_MISSING_FILE ? status_t{STATUS_SYS_CANNOT_OPEN_FILE} : rres;
        return nullptr;
    }
    return json_parse_buffer(text.data(), text.size(), obj, res);
}

}  // extern "C"
