// --strict checks of edit content; see strict.h.
#include "strict.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>

namespace vts {

namespace {

// Parses the raw request a second time with libxml2 and looks for attributes in edit content that
// nothing defines. strict_check_attributes finds the edit operations below the root, check_subtree
// walks their config content, and allowed decides on each attribute by namespace, asking the
// loaded modules about metadata annotations last. The first unknown attribute of an operation
// becomes its error.
constexpr const char kNcNs[] = "urn:ietf:params:xml:ns:netconf:base:1.0";
constexpr const char kNmdaNs[] = "urn:ietf:params:xml:ns:yang:ietf-netconf-nmda";
constexpr const char kYangNs[] = "urn:ietf:params:xml:ns:yang:1";
constexpr const char kWdNs[] = "urn:ietf:params:xml:ns:netconf:default:1.0";

// The result points into the document, so it is valid only until xmlFreeDoc.
const char *C(const xmlChar *s) { return reinterpret_cast<const char *>(s); }

// Compares the namespace URI, so the prefix used in the request doesn't matter. An element without
// a namespace never matches.
bool named(const xmlNode *n, const char *ns, const char *name) {
    return n && n->type == XML_ELEMENT_NODE && n->ns && !std::strcmp(C(n->ns->href), ns) &&
           !std::strcmp(C(n->name), name);
}

// Accepts an attribute that the module declares through the ietf-yang-metadata annotation
// extension. The extension's own module is compared too, because another module may define an
// extension with the same name.
bool module_annotates(const ly_ctx *ctx, const char *ns, const char *name) {
    const lys_module *mod = ly_ctx_get_module_implemented_ns(ctx, ns);
    if (!mod || !mod->compiled) {
        return false;
    }
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(mod->compiled->exts, i) {
        const lysc_ext_instance &e = mod->compiled->exts[i];
        if (e.def && !std::strcmp(e.def->name, "annotation") && e.argument && !std::strcmp(e.argument, name) &&
            !std::strcmp(e.def->module->name, "ietf-yang-metadata")) {
            return true;
        }
    }
    return false;
}

bool allowed(const ly_ctx *ctx, const char *ns, const char *name) {
    // An attribute without a namespace belongs to no module, so it is refused before any lookup.
    if (!ns || !*ns) {
        return false;
    }
    if (!std::strcmp(ns, kNcNs)) {
        return !std::strcmp(name, "operation");
    }
    if (!std::strcmp(ns, kYangNs)) {
        return !std::strcmp(name, "insert") || !std::strcmp(name, "value") || !std::strcmp(name, "key");
    }
    if (!std::strcmp(ns, kWdNs)) {
        return !std::strcmp(name, "default");
    }
    return module_annotates(ctx, ns, name);
}

// Goes depth first in document order and stops at the first unknown attribute, checking an
// element's own attributes before its children. err is written only when the result is false.
bool check_subtree(const ly_ctx *ctx, const xmlNode *first, RpcError *err) {
    for (const xmlNode *n = first; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) {
            continue;
        }
        // libxml2 keeps xmlns declarations apart from the properties, so they never show up here
        // as unknown attributes.
        for (const xmlAttr *a = n->properties; a; a = a->next) {
            const char *ns = a->ns ? C(a->ns->href) : nullptr;
            if (!allowed(ctx, ns, C(a->name))) {
                err->tag = "unknown-attribute";
                err->bad_attribute = C(a->name);
                err->bad_element = C(n->name);
                err->message = "Unknown attribute \"" + err->bad_attribute + "\"" +
                               (ns ? std::string(" in namespace \"") + ns + "\"" : std::string(" without a namespace")) +
                               " on element \"" + err->bad_element + "\".";
                return false;
            }
        }
        if (!check_subtree(ctx, n->children, err)) {
            return false;
        }
    }
    return true;
}

}  // namespace

RpcErrors strict_check_attributes(const ly_ctx *ctx, const std::string &raw) {
    xmlDoc *doc = xmlReadMemory(raw.data(), static_cast<int>(raw.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        return {};  // libyang has parsed it already; nothing more to say here
    }
    RpcErrors errs;
    const xmlNode *rpc = xmlDocGetRootElement(doc);
    for (const xmlNode *op = rpc ? rpc->children : nullptr; op; op = op->next) {
        if (!named(op, kNcNs, "edit-config") && !named(op, kNmdaNs, "edit-data")) {
            continue;
        }
        for (const xmlNode *c = op->children; c; c = c->next) {
            RpcError e;
            // Checking begins with the children of config. The break limits the report to one
            // error for each operation, while later operations are still examined.
            if ((named(c, kNcNs, "config") || named(c, kNmdaNs, "config")) && !check_subtree(ctx, c->children, &e)) {
                errs.push_back(e);
                break;
            }
        }
    }
    // The errors hold their own string copies, so they outlive the document.
    xmlFreeDoc(doc);
    return errs;
}

}  // namespace vts
