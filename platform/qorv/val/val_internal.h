/*
 * Internal helpers shared by the value, XML, JSON and dump sources: schema walks that
 * look through choices and cases, simple-value parsing with a caller's prefix resolver,
 * text forms of simple values per output syntax, and instance-identifier prefix
 * rewriting.
 *
 * Not for: anything outside platform/qorv (no public symbols here).
 */
#ifndef VELORIN_QORV_VAL_INTERNAL_H
#define VELORIN_QORV_VAL_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/val.h"
#include "qorv/xmlns.h"
#include "val/key_table.h"

namespace qorv_val {

inline const char *cs(const xmlChar *s) { return reinterpret_cast<const char *>(s); }
inline const xmlChar *xs(const char *s) { return reinterpret_cast<const xmlChar *>(s); }
inline std::string_view sv(const xmlChar *s) {
    return s ? std::string_view(cs(s)) : std::string_view();
}

/* Heap copy of a view (malloc), NULL when memory runs out. */
xmlChar *dup_view(std::string_view s);

/* The node's extra record (kept beside the node, see val_extra.cpp): find_extra gives
 * NULL for a node without one; need_extra makes it on first use (NULL when memory runs
 * out); take_extra hands it to the caller, who frees it, and leaves the node without.
 * move_extra gives the record of a node copied to a new place to the copy; false when
 * memory runs out (the old node then keeps it). */
val_extra_t *find_extra(const val_value_t *val);
val_extra_t *need_extra(val_value_t *val);
val_extra_t *take_extra(val_value_t *val);
bool move_extra(val_value_t *from, val_value_t *to);
/* Frees the node's text unless it lives in the node's block; str ends NULL. */
void free_str(val_value_t *val);
/* Makes 'mem' (room for a node) a blank node, as val_new_value gives it. */
val_value_t *blank_node(void *mem);
/* Moves a childless node with a heap text into one block holding both, which saves a
 * heap block and most of its overhead per leaf of a large reply. Links to the node
 * (its queue, its parent's key index, its attributes' parent) follow it. Returns the
 * node's new address, or 'val' unchanged when it does not apply or memory runs out. */
val_value_t *pack_str(val_value_t *val);

/* ---- schema walks (choices and cases looked through) ---- */
/* Child data object of 'parent' (or of module 'mod' at the top when parent is NULL)
 * with namespace 'nsid' (0: any) and 'name'. Rpc input/output are found by name. */
obj_template_t *schema_child(obj_template_t *parent, xmlns_id_t nsid, std::string_view name);
/* schema_child with a memory of the children found, for readers that look up the same
 * few names again for every list entry. Valid while the schema does not change (one
 * read). */
class SchemaChildCache {
public:
    obj_template_t *find(obj_template_t *parent, xmlns_id_t nsid, std::string_view name) {
        auto it = found_.find(Key{parent, nsid, name});
        if (it != found_.end()) {
            return it->second;
        }
        obj_template_t *c = schema_child(parent, nsid, name);
        if (c && c->name && sv(c->name) == name) {
            // The key's name lives in the schema object, as long as the cache.
            found_.emplace(Key{parent, nsid, sv(c->name)}, c);
        }
        return c;
    }

private:
    struct Key {
        const obj_template_t *parent;
        xmlns_id_t nsid;
        std::string_view name;
        bool operator==(const Key &o) const {
            return parent == o.parent && nsid == o.nsid && name == o.name;
        }
    };
    struct KeyHash {
        size_t operator()(const Key &k) const {
            return std::hash<std::string_view>{}(k.name) ^
                   (std::hash<const void *>{}(k.parent) * 31 + k.nsid);
        }
    };
    std::unordered_map<Key, obj_template_t *, KeyHash> found_;
};

/* Top-level data node, rpc or notification of the module whose namespace is 'nsid'. */
obj_template_t *schema_top(xmlns_id_t nsid, std::string_view name);
/* Whether 'obj' lies (through choices/cases) in case 'cas'; the nearest case and
 * choice above a data object (NULL when none). */
obj_template_t *schema_case_of(obj_template_t *obj, obj_template_t **choice);
/* Visit the data objects below 'obj' in schema order, looking through choices and
 * cases (depth first through them). Returns false when 'fn' stopped the walk. */
bool schema_for_each_child(obj_template_t *obj,
                           const std::function<bool(obj_template_t *)> &fn);
/* Base type a value of 'obj' gets. */
qorv_btype_t btype_of_obj(const obj_template_t *obj);
bool obj_is_config_deep(const obj_template_t *obj);

/* ---- simple values ---- */
/* Resolves an XML prefix (or JSON module name) to a namespace id; 0 when unknown.
 * An empty prefix asks for the default namespace of the context. */
using PrefixResolver = std::function<xmlns_id_t(std::string_view prefix)>;

/* Parse 'text' as a value of 'typdef' into 'val' (str, numbers, idref_nsid); the
 * node's res is set to the result. 'defnsid' is the namespace of unprefixed
 * identities. A NULL typdef takes the text as a string. */
status_t parse_simple(val_value_t *val, const typ_def_t *typdef, std::string_view text,
                      const PrefixResolver &resolver, xmlns_id_t defnsid);
/* Resolver for plain texts: prefix of a module in the xmlns registry, else a module
 * name. */
xmlns_id_t default_resolve(std::string_view prefix);

/* Kept prefix bindings of a node (val_value_t.extra->nsbind): add one (a prefix already kept
 * is not added again; 3 on memory failure), find one (0 when not kept), drop all. */
status_t add_nsbind(val_value_t *val, std::string_view prefix, xmlns_id_t nsid);
xmlns_id_t find_nsbind(const val_value_t *val, std::string_view prefix);
void clear_nsbind(val_value_t *val);
/* The same for a record already in hand (a node being freed). */
void free_nsbinds(val_extra_t *x);
/* Calls 'fn' with the prefix of every "prefix:name" in 'text' that could be a QName
 * (a name start after a character that is neither a name character nor a colon). */
void for_each_qname_prefix(std::string_view text,
                           const std::function<void(std::string_view)> &fn);

/* Output forms of identities and instance identifiers. */
enum class QNameForm { Prefix, Module, Json };
/* Text of a simple value: identityref as "prefix:name" (Prefix), "module:name"
 * (Module, Json); instance-identifier with prefixes / module names (Json: module names
 * only where the module changes); other types their canonical text; "" when none. */
std::string simple_text(const val_value_t *val, QNameForm form);
/* The RFC 7951 form of an identityref or instance-identifier text as it was read from
 * XML: each prefix by the module of the binding kept on 'val' (a prefix with none stays);
 * any other type's text as it is. */
std::string bound_qnames_json(const val_value_t *val, qorv_btype_t bt);
/* Rewrite the qualified names of an instance-identifier path: each "pfx:name" at a step
 * or predicate start is passed to 'fn' (prefix, name), which returns the replacement of
 * the prefix (an empty return drops "pfx:"). Quoted texts are left alone. */
std::string rewrite_qnames(std::string_view path,
                           const std::function<std::string(std::string_view,
                                                           std::string_view)> &fn);

/* Effective base type of a simple value (member type of unions/leafrefs). */
qorv_btype_t simple_btype(const val_value_t *val);

/* Default when-hook-aware test: true when the when-condition of 'obj' with 'parent'
 * as context holds or cannot be evaluated. */
bool when_true(val_value_t *parent, obj_template_t *obj, val_value_t *root);

/* ---- text output shared by the writers and dumps ---- */
/* Buffered output: text collects in 'buf' and goes to 'sink' in large pieces (all
 * of it stays in 'buf' when there is no sink). */
struct Out {
    std::string buf;
    std::function<bool(const char *, size_t)> sink;
    bool failed = false;
    void put(std::string_view s) {
        buf.append(s);
        if (sink && buf.size() >= 65536) {
            flush();
        }
    }
    void put(char c) { buf.push_back(c); }
    void nl_indent(int32_t n) {
        buf.push_back('\n');
        if (n > 0) {
            buf.append(static_cast<size_t>(n), ' ');
        }
    }
    bool flush() {
        if (sink && !buf.empty()) {
            if (!sink(buf.data(), buf.size())) {
                failed = true;
            }
            buf.clear();
        }
        return !failed;
    }
};

/* What the XML and JSON writers share of their options. */
struct WrOpts {
    bool with_meta = true;
    bool configonly = false;
    bool hide_passwords = false;
    int32_t startindent = 0;
    int32_t indent = 2;   /* <= 0: compact, no white space added */
};
inline WrOpts wr_opts(int32_t startindent, int32_t indent, bool with_meta, bool configonly) {
    WrOpts o;
    o.startindent = startindent;
    o.indent = indent;
    o.with_meta = with_meta;
    o.configonly = configonly;
    return o;
}

struct XmlWrOpts : WrOpts {
    bool withns = true;
};
/* Write 'val' as XML into 'out'; 0, or the first problem (a node whose name is not an
 * XML name is left out: 228; an external file that cannot be read: 101). */
status_t write_xml(const val_value_t *val, const XmlWrOpts &opts, Out &out);
void xml_escape(std::string_view s, bool attr, std::string &out);

struct JsonWrOpts : WrOpts {
    bool wrap_top = true;       /* {"mod:name": value} around the node */
};
status_t write_json(const val_value_t *val, const JsonWrOpts &opts, Out &out);
void json_escape(std::string_view s, std::string &out);

/* ---- destinations of the writers and dumps (val_out.cpp) ---- */
/* A whole document: 'body' writes after the start indent, a newline ends it when
 * indenting, then all is flushed; a failed flush wins over the body's status. */
status_t write_document(Out &out, const WrOpts &opts, const std::function<status_t()> &body);

/* Write a user file atomically: 'body' writes into the given output, whose text goes
 * to a temporary file renamed over 'filespec' at the end (not on failure). A file that
 * cannot be started is 100. */
status_t write_file_atomic(const xmlChar *filespec, const std::function<status_t(Out &)> &body);

/* The collected text of 'out' (no sink) as a heap copy in *buff, its length in *len. */
status_t take_buffer(const Out &out, xmlChar **buff, uint32_t *len);

/* Sends the text of 'out' to a caller's function in pieces. */
using wr_fn_t = bool (*)(void *cookie, const char *data, size_t len);
void sink_to(Out &out, wr_fn_t fn, void *cookie);

/* ---- what the XML and JSON readers share (val_read.cpp) ---- */
/* An element the schema does not know at its place: its name and namespace. */
constexpr char kUnknownElementWarning[] = "\nWarning: unknown element '%s' (namespace '%s') kept";

/* The problems of one input that do not stop it: the first value error is the read's
 * result; warnings are shown up to a limit and the rest only counted. */
struct ReadReport {
    bool quiet = false;
    status_t first_value_err = STATUS_OK;
    // Changes with first_value_err, so that a list read under a parent can note how many
    // of its entries came before the first error (its repeats are found only at the end).
    uint32_t first_err_serial = 0;
    int warnings = 0;
    int suppressed = 0;

    void value_err(status_t res) {
        if (first_value_err == STATUS_OK) {
            first_value_err = res;
            ++first_err_serial;
        }
    }
    /* A value error found after the first one although it lies before it. */
    void earlier_value_err(status_t res) {
        first_value_err = res;
        ++first_err_serial;
    }
    /* Counts a warning; false when it is not to be shown (quiet, or over the limit). */
    bool take_warning();
    template <typename... A>
    void warn(const char *fmt, const A &...a) {
        if (take_warning()) {
            log_warn(fmt, text_arg(a)...);
        }
    }
    /* Says how many warnings were left out; returns the first value error. */
    status_t finish() const;

private:
    static const char *text_arg(const std::string &s) { return s.c_str(); }
    static const char *text_arg(const char *s) { return s; }
};

/* The list entries read under one parent, per list: a word per entry with all its keys
 * (key_table.h), and where the read's first value error lies among them. */
struct KeysSeen {
    struct List {
        const obj_template_t *obj = nullptr;
        WordArray words;
        uint32_t entries = 0;      // entries checked so far: the next one's number
        uint32_t err_serial = 0;   // the first error (ReadReport) that err_after is for
        uint32_t err_after = 0;    // entries checked before that error was reported
    };
    std::vector<List> lists;
    List &of(const obj_template_t *obj) {
        for (auto &l : lists) {
            if (l.obj == obj) {
                return l;
            }
        }
        lists.emplace_back();
        lists.back().obj = obj;
        return lists.back();
    }
};

/* The child of list entry 'entry' that holds key 'key' (found by its schema object, else by
 * name); NULL when the entry lacks it. The one lookup of the key index, the readers'
 * duplicate check and the displays. */
val_value_t *find_key_child(const val_value_t *entry, const obj_key_t *key);

/* Checks a list entry that was read whole: every key present, and (keys non-NULL) its
 * keys noted for the parent's end. A missing key is marked on the entry and reported, and
 * the entry kept; only STATUS_INTERNAL_MEM comes back. The entry's key index is not
 * built here: val_get_index builds it when asked (most entries of a large reply never
 * are), which saves a side record and an index record per entry. */
status_t check_list_entry(val_value_t *val, KeysSeen *keys, ReadReport &report);

/* At the end of the parent whose entries 'keys' noted ('children': its child queue, every
 * entry checked in it still there, in order; NULL for a simple value, which has none):
 * every entry with the same key values as an earlier one is marked
 * STATUS_DUPLICATE_ENTRY, kept and reported in document order, as the first value error
 * where none lies before it. The notes are dropped. Only STATUS_INTERNAL_MEM comes back. */
status_t check_repeated_entries(KeysSeen &keys, const dlq_hdrT *children, ReadReport &report);

/* Whether a node is left out of configuration-only output. */
bool skip_nonconfig(const val_value_t *val);
bool is_password(const val_value_t *val);

}  // namespace qorv_val

#endif
