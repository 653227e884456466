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

#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/val.h"
#include "qorv/xmlns.h"

namespace qorv_val {

inline const char *cs(const xmlChar *s) { return reinterpret_cast<const char *>(s); }
inline const xmlChar *xs(const char *s) { return reinterpret_cast<const xmlChar *>(s); }
inline std::string_view sv(const xmlChar *s) {
    return s ? std::string_view(cs(s)) : std::string_view();
}

/* Heap copy of a view (malloc), NULL when memory runs out. */
xmlChar *dup_view(std::string_view s);

/* ---- schema walks (choices and cases looked through) ---- */
/* Child data object of 'parent' (or of module 'mod' at the top when parent is NULL)
 * with namespace 'nsid' (0: any) and 'name'. Rpc input/output are found by name. */
obj_template_t *schema_child(obj_template_t *parent, xmlns_id_t nsid, std::string_view name);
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
ncx_btype_t btype_of_obj(const obj_template_t *obj);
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

/* Output forms of identities and instance identifiers. */
enum class QNameForm { Prefix, Module, Json };
/* Text of a simple value: identityref as "prefix:name" (Prefix), "module:name"
 * (Module, Json); instance-identifier with prefixes / module names (Json: module names
 * only where the module changes); other types their canonical text; "" when none. */
std::string simple_text(const val_value_t *val, QNameForm form);
/* Rewrite the qualified names of an instance-identifier path: each "pfx:name" at a step
 * or predicate start is passed to 'fn' (prefix, name), which returns the replacement of
 * the prefix (an empty return drops "pfx:"). Quoted texts are left alone. */
std::string rewrite_qnames(std::string_view path,
                           const std::function<std::string(std::string_view,
                                                           std::string_view)> &fn);

/* Effective base type of a simple value (member type of unions/leafrefs). */
ncx_btype_t simple_btype(const val_value_t *val);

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

struct XmlWrOpts {
    bool withns = true;
    bool with_meta = true;
    bool configonly = false;
    bool hide_passwords = false;
    int32_t startindent = 0;
    int32_t indent = 2;   /* <= 0: compact, no white space added */
};
/* Write 'val' as XML into 'out'; 0, or the first problem (a node whose name is not an
 * XML name is left out: 228; an external file that cannot be read: 101). */
status_t write_xml(const val_value_t *val, const XmlWrOpts &opts, Out &out);
void xml_escape(std::string_view s, bool attr, std::string &out);

struct JsonWrOpts {
    bool with_meta = true;
    bool configonly = false;
    bool hide_passwords = false;
    bool wrap_top = true;       /* {"mod:name": value} around the node */
    int32_t startindent = 0;
    int32_t indent = 2;         /* <= 0: compact */
};
status_t write_json(const val_value_t *val, const JsonWrOpts &opts, Out &out);
void json_escape(std::string_view s, std::string &out);

/* Write a user file atomically: 'body' writes into the given output, whose text goes
 * to a temporary file renamed over 'filespec' at the end (not on failure). */
status_t write_file_atomic(const xmlChar *filespec, const std::function<status_t(Out &)> &body);

/* Whether a node is left out of configuration-only output. */
bool skip_nonconfig(const val_value_t *val);
bool is_password(const val_value_t *val);

}  // namespace qorv_val

#endif
