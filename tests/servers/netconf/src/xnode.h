// Uniform read access to the content of anyxml request parameters (<config>, <filter>).
//
// libyang parses that content into typed nodes where the schema knows the element and the
// value is valid, and into opaque nodes otherwise, freely mixed; these helpers read a
// node's name, namespace, text and NETCONF attributes the same way for both kinds.
#pragma once

#include <libyang/libyang.h>

#include <cstring>

namespace vts {

inline const lyd_node_opaq *xn_opaq(const lyd_node *n) { return reinterpret_cast<const lyd_node_opaq *>(n); }

inline const char *xn_name(const lyd_node *n) { return n->schema ? n->schema->name : xn_opaq(n)->name.name; }

inline const char *xn_ns(const lyd_node *n) {
    return n->schema ? n->schema->module->ns : xn_opaq(n)->name.module_ns;
}

// Text content: the canonical value of a typed leaf, the raw text of an opaque node.
inline const char *xn_text(const lyd_node *n) {
    if (n->schema) {
        return (n->schema->nodetype & LYD_NODE_TERM) ? lyd_get_value(n) : "";
    }
    const char *v = xn_opaq(n)->value;
    return v ? v : "";
}

// Value of an attribute/metadata with local name and module (by name for typed nodes,
// by namespace for opaque ones); NULL when absent.
inline const char *xn_attr(const lyd_node *n, const char *module, const char *ns, const char *name) {
    if (n->schema) {
        for (const lyd_meta *m = n->meta; m; m = m->next) {
            if (!std::strcmp(m->name, name) && m->annotation && !std::strcmp(m->annotation->module->name, module)) {
                return lyd_get_meta_value(m);
            }
        }
        return nullptr;
    }
    for (const lyd_attr *a = xn_opaq(n)->attr; a; a = a->next) {
        if (a->name.name && !std::strcmp(a->name.name, name) && a->name.module_ns &&
            !std::strcmp(a->name.module_ns, ns)) {
            return a->value ? a->value : "";
        }
    }
    return nullptr;
}

}  // namespace vts
