// Path texts of schema objects and instance identifiers of value nodes, in the forms
// the client shows (prompts, messages) and sends (XPath filters, RESTCONF URLs).
#include <cstdlib>
#include <string>
#include <vector>

#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/xmlns.h"
#include "qorv/xpath_yang.h"
#include "xpath/xpath_run.h"

namespace {

// Data-tree ancestors of an object, top first; choices and cases are not in data trees.
std::vector<const obj_template_t *> obj_chain(const obj_template_t *obj) {
    // Walks up through parent and inserts at the front, so the result runs from the top object
    // down to obj itself. The walk ends at the generic container, which is not part of the path.
    std::vector<const obj_template_t *> chain;
    for (const obj_template_t *o = obj; o; o = o->parent) {
        if (o->objtype == OBJ_TYP_CHOICE || o->objtype == OBJ_TYP_CASE) continue;
        if (o == qorv_get_gen_container()) break;
        chain.insert(chain.begin(), o);
    }
    return chain;
}

// Hands out a separate copy that belongs to the caller. When the copy fails, *buff is null and the
// status reports lack of memory.
status_t give(const std::string &s, xmlChar **buff) {
    *buff = xml_strdup(reinterpret_cast<const xmlChar *>(s.c_str()));
    return *buff ? STATUS_OK : STATUS_INTERNAL_MEM;
}

// Shared by the object path functions. With every_prefix each step that has a prefix shows it, as
// in /a:top/a:x/b:y; without it the prefix appears where the module differs from that of the step
// above, as in /a:top/x/b:y.
status_t objid(const obj_template_t *obj, bool every_prefix, xmlChar **buff) {
    if (!buff) return STATUS_INTERNAL_PTR;
    *buff = nullptr;
    if (!obj) return STATUS_INTERNAL_PTR;
    try {
        std::string out;
        const qorv_module_t *last = nullptr;
        for (const obj_template_t *o : obj_chain(obj)) {
            out += "/";
            const qorv_module_t *m = obj_get_mod(o);
            if (every_prefix || m != last) {
                const xmlChar *p = obj_get_mod_prefix(o);
                if (p) out += std::string(CE(p)) + ":";
            }
            last = m;
            out += CE(obj_get_name(o));
        }
        // The chain is empty for the generic container itself, whose path is the root.
        if (out.empty()) out = "/";
        return give(out, buff);
    } catch (const std::bad_alloc &) {
        // The callers are extern "C" functions, so running out of memory is turned into a status
        // here and does not leave as an exception.
        return STATUS_INTERNAL_MEM;
    }
}

// RFC 3986 unreserved characters stay; everything else in a key value is encoded so
// that "/", "," and "=" cannot be mistaken for path syntax (RFC 8040 3.5.3).
std::string pct(const std::string &v) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up give table indexes from 0 to 15.
    // Encoding goes byte by byte: "a/b" becomes a%2Fb and "é" becomes %C3%A9.
    for (unsigned char c : v) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A key or leaf-list value as a URL carries it: an identity names its module, as RFC 7951
// writes it (servers read the URL's values as JSON does; a prefix means nothing there).
std::string url_value(const val_value_t *v) {
    if (val_get_basetype(v) == QORV_BT_IDREF && v->str && v->idref_nsid) {   // unions too
        // Without a module name for the namespace the value falls through to its ordinary text.
        if (const xmlChar *mod = xmlns_get_json_module(v->idref_nsid)) {
            return std::string(CE(mod)) + ":" + CE(v->str);
        }
    }
    return qxp::val_text(v);
}

std::string quoted(const std::string &v, char q) {
    if (v.find(q) != std::string::npos) q = q == '\'' ? '"' : '\'';
    return std::string(1, q) + v + std::string(1, q);
}

bool cli_needs_quotes(const std::string &v) {
    // Unquoted, an empty value would vanish between the separating spaces.
    if (v.empty()) return true;
    for (char c : v) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'') return true;
    }
    return false;
}

// A value without a parent is a root only if it has no object or its object is a root or the
// generic container. Any other parentless value is kept as the first step of the path.
bool is_root_node(const val_value_t *v) {
    return !v->parent && (!v->obj || obj_is_root(v->obj) || v->obj == qorv_get_gen_container());
}

// Compares object pointers, not names, so a child of the same name from another module is not
// taken for the key. Null means the entry has no value for that key.
const val_value_t *key_child(const val_value_t *entry, const obj_template_t *keyobj) {
    for (const val_value_t *c = val_get_first_child(entry); c; c = val_get_next_child(c)) {
        if (c->obj == keyobj) return c;
    }
    return nullptr;
}

// Builds the path from the top value down to val. For an entry "a" of list server, keyed by name,
// in module m with prefix p, XPATH1 gives /p:top/p:server[p:name='a'], RESTCONF gives
// /m:top/server=a and CLI2 gives: top server a.
std::string instance_id(const val_value_t *val, uint32_t format) {
    std::vector<const val_value_t *> chain;
    for (const val_value_t *v = val; v; v = v->parent) chain.insert(chain.begin(), v);
    if (!chain.empty() && is_root_node(chain.front())) chain.erase(chain.begin());
    // When val is itself the root no steps remain; CLI2 has no sign for the root and yields an
    // empty text.
    if (chain.empty()) return format == QORV_IFMT_CLI2 ? "" : "/";
    std::string out;
    const xmlChar *lastmod = nullptr;
    char q = format == QORV_IFMT_XPATH2 ? '"' : '\'';
    for (const val_value_t *v : chain) {
        const xmlChar *modname = val_get_mod_name(v);
        const xmlChar *prefix = val_get_mod_prefix(v);
        bool modchange = xml_strcmp(modname, lastmod) != 0;
        lastmod = modname;
        std::string name = CE(val_name(v));
        std::string lead;
        switch (format) {
        case QORV_IFMT_XPATH1: case QORV_IFMT_XPATH2:
            if (prefix) lead = std::string(CE(prefix)) + ":";
            break;
        case QORV_IFMT_CLI:
            // Here the prefix appears where the module changes, whereas the XPath forms above
            // repeat it on each step.
            if (prefix && modchange) lead = std::string(CE(prefix)) + ":";
            break;
        case QORV_IFMT_YANGAPI: case QORV_IFMT_RESTCONF:
            // URLs carry the module name, not the prefix, and again only where the module changes.
            if (modname && modchange) lead = std::string(CE(modname)) + ":";
            break;
        default:
            break;
        }
        if (format == QORV_IFMT_CLI2) {
            if (!out.empty()) out += " ";
            out += name;
        } else {
            out += "/" + lead + name;
        }
        // Keys of a list entry, the value of a leaf-list entry.
        const bool url = format == QORV_IFMT_YANGAPI || format == QORV_IFMT_RESTCONF;
        std::vector<std::pair<std::string, std::string>> keys;
        if (v->obj && obj_is_list(v->obj)) {
            // The URL and CLI2 forms write values without key names, so the order in which the
            // keys are walked here is part of the result.
            for (obj_key_t *k = obj_first_key(v->obj); k; k = obj_next_key(k)) {
                const val_value_t *kv = key_child(v, k->keyobj);
                if (kv) keys.emplace_back(CE(obj_get_name(k->keyobj)), url ? url_value(kv) : qxp::val_text(kv));
            }
        } else if (v->obj && obj_is_leaf_list(v->obj)) {
            // "." stands for the entry's own value and gives predicates such as [.='x'].
            keys.emplace_back(".", url ? url_value(v) : qxp::val_text(v));
        }
        // Steps without keys, such as containers and leaves, end here, so that no bare "=" is
        // added to a URL.
        if (keys.empty()) continue;
        switch (format) {
        case QORV_IFMT_CLI2:
            for (const auto &k : keys)
                out += " " + (cli_needs_quotes(k.second) ? quoted(k.second, '"') : k.second);
            break;
        case QORV_IFMT_YANGAPI: case QORV_IFMT_RESTCONF: {
            out += "=";
            bool first = true;
            for (const auto &k : keys) {
                if (!first) out += ",";
                first = false;
                // Each value is encoded on its own, after which a comma in the output can only be
                // the separator between keys.
                out += pct(k.second);
            }
            break;
        }
        default: {
            // In the XPath forms a key takes the prefix of its list step; in the other bracketed
            // forms key names stay bare even if the step has a prefix.
            std::string klead = format == QORV_IFMT_XPATH1 || format == QORV_IFMT_XPATH2 ? lead : "";
            for (const auto &k : keys) {
                std::string kname = k.first == "." ? "." : klead + k.first;
                out += "[" + kname + "=" + quoted(k.second, q) + "]";
            }
            break;
        }
        }
    }
    return out;
}

}  // namespace

extern "C" {

status_t obj_gen_object_id_xpath(const obj_template_t *obj, xmlChar **buff) {
    return objid(obj, true, buff);
}

status_t obj_gen_object_id_unique(const obj_template_t *obj, xmlChar **buff) {
    return objid(obj, false, buff);
}

// Despite its name, this gives the same fully prefixed text as obj_gen_object_id_xpath. It returns
// the string directly, and null for any failure, so the caller cannot tell the causes apart.
xmlChar *obj_make_plain_pathstr(const obj_template_t *obj) {
    xmlChar *out = nullptr;
    return objid(obj, true, &out) == STATUS_OK ? out : nullptr;
}

// *buff is cleared before the other checks, so after an error it is null and not a stale pointer.
// On success the caller owns the text.
status_t val_gen_instance_id_ex(const val_value_t *val, uint32_t format, xmlChar **buff) {
    if (!buff) return STATUS_INTERNAL_PTR;
    *buff = nullptr;
    if (!val) return STATUS_INTERNAL_PTR;
    // The check relies on QORV_IFMT_C and QORV_IFMT_RESTCONF being the lowest and highest format
    // numbers; a format added outside that range would be refused.
    if (format < QORV_IFMT_C || format > QORV_IFMT_RESTCONF) return STATUS_INVALID_VALUE;
    try {
        return give(instance_id(val, format), buff);
    } catch (const std::bad_alloc &) {
        return STATUS_INTERNAL_MEM;
    }
}

status_t val_gen_instance_id(void *unused, const val_value_t *val, uint32_t format,
                             bool stop_at_top, xmlChar **buff) {
    (void)unused;
    (void)stop_at_top;
    return val_gen_instance_id_ex(val, format, buff);
}

}  // extern "C"
