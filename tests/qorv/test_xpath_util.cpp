// Helpers of the XPath tests (see test_xpath_util.h).
#include "test_xpath_util.h"

#include <libxml/xpathInternals.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <stdexcept>

#include "qorv/xml_val.h"
#include "qorv/xmlns.h"
#include "test_support/source_dir.h"

namespace xptest {

namespace {

// Runs one XPath expression through libxml2 and through the engine under test and prints both
// results in the same text form. The engine reaches a libxml2 document through the callbacks in
// kXmlOps, which turn its (ptr, sub) handles into libxml2 pointers and back. For value trees,
// build_val_doc copies the document and notes in ValDoc::map which libxml2 node each value came
// from, so ours_eval_val can print its results with describe() as well. The map and the handles
// only borrow nodes, so the XmlDoc has to outlive their use.
xmlNodePtr XN(xpath_node_t n) { return static_cast<xmlNodePtr>(const_cast<void *>(n.ptr)); }
// Drops sub when p is null, so that "no node" has the single form {nullptr, 0} whatever k was
// passed.
xpath_node_t GN(const void *p, uintptr_t sub = 0) { return xpath_node_t{p, p ? sub : 0}; }

// libxml2 links these into the sibling lists, but the XPath data model has no such nodes. A
// document with a DOCTYPE, for instance, has the DTD node among its children.
bool skipped(xmlNodePtr n) {
    return n->type == XML_DTD_NODE || n->type == XML_ENTITY_DECL || n->type == XML_XINCLUDE_START ||
           n->type == XML_XINCLUDE_END;
}

// Tests n itself first, so callers pass the candidate, not the node they come from. Gives null
// when only skipped nodes remain.
xmlNodePtr forward(xmlNodePtr n) {
    while (n && skipped(n)) n = n->next;
    return n;
}

xmlNodePtr backward(xmlNodePtr n) {
    while (n && skipped(n)) n = n->prev;
    return n;
}

// Namespace nodes are (element, k): k = 1 is the xml namespace, the rest the
// element's in-scope declarations as xmlGetNsList gives them.
std::vector<xmlNsPtr> ns_list(xmlNodePtr elem) {
    // Holds borrowed pointers: the xmlNs structures stay with the document.
    std::vector<xmlNsPtr> out;
    xmlNsPtr *list = xmlGetNsList(elem->doc, elem);
    // xmlGetNsList returns null when no declaration is in scope, which leaves the list empty.
    if (list) {
        for (int i = 0; list[i]; ++i) out.push_back(list[i]);
        // Releases the array only, not the declarations it points to.
        xmlFree(list);
    }
    return out;
}

xpath_nodekind_t x_kind(void *, xpath_node_t n) {
    // sub has to be tested before the type, because ptr of a namespace handle is the owning
    // element and would be reported as XPATH_NK_ELEMENT.
    if (n.sub) return XPATH_NK_NAMESPACE;
    switch (XN(n)->type) {
    case XML_DOCUMENT_NODE: return XPATH_NK_ROOT;
    case XML_ELEMENT_NODE: return XPATH_NK_ELEMENT;
    case XML_ATTRIBUTE_NODE: return XPATH_NK_ATTRIBUTE;
    case XML_TEXT_NODE: case XML_CDATA_SECTION_NODE: return XPATH_NK_TEXT;
    case XML_PI_NODE: return XPATH_NK_PI;
    case XML_COMMENT_NODE: return XPATH_NK_COMMENT;
    default: return XPATH_NK_NONE;
    }
}

xpath_node_t x_parent(void *, xpath_node_t n) {
    // The parent of a namespace node is its element: the same pointer with sub back at 0.
    if (n.sub) return GN(n.ptr);
    xmlNodePtr x = XN(n);
    if (x->type == XML_DOCUMENT_NODE) return GN(nullptr);
    return GN(x->parent);
}

xpath_node_t x_first_child(void *, xpath_node_t n) {
    if (n.sub) return GN(nullptr);
    xmlNodePtr x = XN(n);
    // libxml2 keeps an attribute's value as child text nodes, while an XPath attribute has no
    // children, so only documents and elements may go down.
    if (x->type != XML_DOCUMENT_NODE && x->type != XML_ELEMENT_NODE) return GN(nullptr);
    return GN(forward(x->children));
}

xpath_node_t x_next(void *, xpath_node_t n) {
    if (n.sub) {
        xmlNodePtr elem = XN(n);
        // The last valid k is size() + 1, since k = 1 is not in the list. With two declarations k
        // runs from 1 to 3: 2 < 3 moves on to 3, and 3 < 3 ends the axis.
        return n.sub < ns_list(elem).size() + 1 ? GN(elem, n.sub + 1) : GN(nullptr);
    }
    xmlNodePtr x = XN(n);
    if (x->type == XML_DOCUMENT_NODE) return GN(nullptr);
    // The attribute list is separate from the child list and holds attributes only, so it needs no
    // filtering.
    if (x->type == XML_ATTRIBUTE_NODE) return GN(reinterpret_cast<xmlAttrPtr>(x)->next);
    return GN(forward(x->next));
}

xpath_node_t x_prev(void *, xpath_node_t n) {
    // Stops at k = 1, because sub 0 would mean the element itself and not a namespace node.
    if (n.sub) return n.sub > 1 ? GN(n.ptr, n.sub - 1) : GN(nullptr);
    xmlNodePtr x = XN(n);
    if (x->type == XML_DOCUMENT_NODE) return GN(nullptr);
    if (x->type == XML_ATTRIBUTE_NODE) return GN(reinterpret_cast<xmlAttrPtr>(x)->prev);
    return GN(backward(x->prev));
}

xpath_node_t x_first_attr(void *, xpath_node_t n) {
    xmlNodePtr x = XN(n);
    // Only an element has a properties field; the type test has to come before reading it.
    if (n.sub || x->type != XML_ELEMENT_NODE) return GN(nullptr);
    return GN(x->properties);
}

xpath_node_t x_first_ns(void *, xpath_node_t n) {
    xmlNodePtr x = XN(n);
    if (n.sub || x->type != XML_ELEMENT_NODE) return GN(nullptr);
    // Needs no look at the declarations: the xml namespace is in scope on every element, so k = 1
    // exists even where ns_list is empty.
    return GN(x, 1);
}

// Gives null both for k = 1 and for a k past the end, so callers that must tell these apart test
// for k = 1 first.
xmlNsPtr ns_of(xpath_node_t n) {
    if (n.sub == 1) return nullptr;  // the xml namespace
    std::vector<xmlNsPtr> l = ns_list(XN(n));
    // The list starts at k = 2. With two declarations k = 3 takes l[1], and k = 4 is out of range
    // and gives null.
    return n.sub - 2 < l.size() ? l[n.sub - 2] : nullptr;
}

const xmlChar *x_local(void *, xpath_node_t n) {
    // The local name of a namespace node is the prefix it binds; a default namespace has a null
    // prefix and yields "".
    if (n.sub) {
        if (n.sub == 1) return X("xml");
        xmlNsPtr ns = ns_of(n);
        return ns && ns->prefix ? ns->prefix : X("");
    }
    xmlNodePtr x = XN(n);
    switch (x->type) {
    case XML_ELEMENT_NODE: case XML_ATTRIBUTE_NODE: case XML_PI_NODE: return x->name;
    default: return nullptr;
    }
}

const xmlChar *x_ns(void *, xpath_node_t n) {
    if (n.sub) return nullptr;
    xmlNodePtr x = XN(n);
    // The type test guards the ns field: a document handle points to an xmlDoc, which has other
    // data in that place.
    if ((x->type == XML_ELEMENT_NODE || x->type == XML_ATTRIBUTE_NODE) && x->ns) return x->ns->href;
    return nullptr;
}

const xmlChar *x_prefix(void *, xpath_node_t n) {
    if (n.sub) return nullptr;
    xmlNodePtr x = XN(n);
    // Also null for a name in a default namespace, where ns is set but its prefix is not.
    if ((x->type == XML_ELEMENT_NODE || x->type == XML_ATTRIBUTE_NODE) && x->ns) return x->ns->prefix;
    return nullptr;
}

// Most results are borrowed from the tree or are literals. Only the attribute case allocates, and
// it then hands the same pointer back in *tofree so the caller can release it.
const xmlChar *x_text(void *, xpath_node_t n, xmlChar **tofree) {
    if (n.sub) {
        if (n.sub == 1) return X("http://www.w3.org/XML/1998/namespace");
        xmlNsPtr ns = ns_of(n);
        return ns ? ns->href : X("");
    }
    xmlNodePtr x = XN(n);
    switch (x->type) {
    case XML_TEXT_NODE: case XML_CDATA_SECTION_NODE: case XML_COMMENT_NODE: case XML_PI_NODE:
        return x->content ? x->content : X("");
    case XML_ATTRIBUTE_NODE: {
        // An attribute value may be spread over several child nodes, so libxml2 has to join it.
        // The strdup copy moves it to malloc memory, while libxml2's own buffer goes back through
        // xmlFree.
        xmlChar *s = xmlNodeGetContent(x);
        if (!s) return X("");
        *tofree = reinterpret_cast<xmlChar *>(strdup(reinterpret_cast<char *>(s)));
        xmlFree(s);
        return *tofree;
    }
    default:
        // Elements and the document have no text of their own, which null tells apart from the ""
        // of an empty text node.
        return nullptr;
    }
}

// id(): xml:id attributes, which libxml2 registers as IDs while parsing.
xpath_node_t x_find_id(void *cookie, xpath_node_t, const xmlChar *id) {
    // The cookie is the document that ours_eval_xml passes in. xmlGetID finds the attribute, but
    // id() selects the element carrying it, hence the parent.
    xmlAttrPtr a = xmlGetID(static_cast<xmlDocPtr>(cookie), id);
    return GN(a ? a->parent : nullptr);
}

// The entries are positional and must follow the field order of xpath_node_ops_t; the three slots
// before x_find_id stay null.
const xpath_node_ops_t kXmlOps = {
    x_kind, x_parent, x_first_child, x_next, x_prev, x_first_attr, x_first_ns, x_local,
    x_ns, x_prefix, x_text, nullptr, nullptr, nullptr, x_find_id,
};

// libxml2 prints its XPath errors; the table only needs the outcome.
void quiet(void *, const char *, ...) {}

// Gives equal doubles equal text. NaN is caught first because its printf form differs between
// platforms, and d == 0 also holds for -0, which would otherwise print as "-0". Seventeen digits
// keep distinct doubles apart: 0.1 prints as num:0.10000000000000001.
std::string fmt_num(double d) {
    if (std::isnan(d)) return "num:NaN";
    if (d == 0) return "num:0";
    char buf[64];
    snprintf(buf, sizeof buf, "num:%.17g", d);
    return buf;
}

std::string describe_ns(const std::string &prefix, xmlNodePtr owner) {
    return "ns(" + prefix + ")@" + describe(owner);
}

// desc names the nodes, as handles mean different things in the two kinds of tree. Nodes are
// printed in result order without sorting, so a difference in order shows up as a difference in
// text.
std::string print_result(const xpath_result_t *r,
                         const std::function<std::string(xpath_node_t)> &desc) {
    switch (r->restype) {
    case XPATH_RESULT_NODESET: {
        std::string s = "nodes[";
        bool first = true;
        for (xpath_resnode_t *rn = xpath_get_first_resnode(r); rn; rn = xpath_get_next_resnode(rn)) {
            if (!first) s += ",";
            first = false;
            s += desc(rn->gnode);
        }
        return s + "]";
    }
    case XPATH_RESULT_BOOLEAN: return r->boo ? "bool:true" : "bool:false";
    case XPATH_RESULT_NUMBER: return fmt_num(r->num);
    case XPATH_RESULT_STRING: return std::string("str:") + reinterpret_cast<const char *>(r->str);
    default: return "none";
    }
}

// The caller owns the block and frees it with xpath_free_pcb. The prefixes are the same list that
// libxml_eval registers, so both engines resolve names alike.
xpath_pcb_t *make_pcb(const std::string &expr, const Prefixes &pfx) {
    xpath_pcb_t *pcb = xpath_new_pcb(X(expr.c_str()), nullptr);
    if (!pcb) throw std::runtime_error("pcb");
    pcb->flags |= XP_FL_XML_NAMES;
    for (const auto &p : pfx) xpath_pcb_add_prefix(pcb, X(p.first.c_str()), X(p.second.c_str()));
    return pcb;
}

}  // namespace

std::string data_path(const std::string &name) {
    return vtest::source_dir() + "/tests/qorv/data/xpath/" + name;
}

XmlDoc::XmlDoc(const std::string &file, bool noblanks) {
    // NOCDATA turns CDATA sections into plain text nodes, and NONET keeps the parser from fetching
    // anything over the network.
    int opts = XML_PARSE_NONET | XML_PARSE_NOCDATA | (noblanks ? XML_PARSE_NOBLANKS : 0);
    doc_ = xmlReadFile(data_path(file).c_str(), nullptr, opts);
    if (!doc_) throw std::runtime_error("cannot read " + file);
}

// Frees the whole tree, so pointers obtained from node() or kept in a ValDoc map are invalid
// afterwards.
XmlDoc::~XmlDoc() { xmlFreeDoc(doc_); }

xmlNodePtr XmlDoc::node(const std::string &path, const Prefixes &pfx) const {
    if (path.empty()) return reinterpret_cast<xmlNodePtr>(doc_);
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc_);
    for (const auto &p : pfx) xmlXPathRegisterNs(ctx, X(p.first.c_str()), X(p.second.c_str()));
    xmlXPathObjectPtr o = xmlXPathEvalExpression(X(path.c_str()), ctx);
    xmlNodePtr n = nullptr;
    // Exactly one match is required; none, several or a result that is not a node set all end in
    // the exception below.
    if (o && o->type == XPATH_NODESET && o->nodesetval && o->nodesetval->nodeNr == 1)
        n = o->nodesetval->nodeTab[0];
    xmlXPathFreeObject(o);
    xmlXPathFreeContext(ctx);
    // Thrown only after the result and context are freed, so a bad path does not leak them.
    if (!n) throw std::runtime_error("context not found: " + path);
    return n;
}

const xpath_node_ops_t *xml_ops() { return &kXmlOps; }

// Builds the path by recursion towards the document, one step for each level.
std::string describe(xmlNodePtr n) {
    if (!n) return "null";
    if (n->type == XML_DOCUMENT_NODE) return "/";
    std::string step;
    xmlNodePtr parent = n->parent;
    if (n->type == XML_ATTRIBUTE_NODE) {
        step = "@" + std::string(reinterpret_cast<const char *>(n->name));
    } else {
        int idx = 1;
        // Counts earlier siblings of the same kind, and for elements also of the same local name.
        // In item, text, item the second item becomes item[2], because the text between them does
        // not count.
        for (xmlNodePtr s = n->prev; s; s = s->prev) {
            if (s->type == n->type && (n->type != XML_ELEMENT_NODE || xmlStrEqual(s->name, n->name))) ++idx;
        }
        std::string what;
        switch (n->type) {
        case XML_ELEMENT_NODE: what = reinterpret_cast<const char *>(n->name); break;
        case XML_TEXT_NODE: what = "text()"; break;
        case XML_COMMENT_NODE: what = "comment()"; break;
        case XML_PI_NODE: what = "pi()"; break;
        default: what = "?"; break;
        }
        step = what + "[" + std::to_string(idx) + "]";
    }
    std::string up = parent ? describe(parent) : "";
    // The document prints as "/"; emptying it here gives "/doc[1]" instead of "//doc[1]".
    if (up == "/") up = "";
    return up + "/" + step;
}

std::string libxml_eval(const XmlDoc &doc, xmlNodePtr context, const std::string &expr,
                        const Prefixes &pfx) {
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc.doc());
    for (const auto &p : pfx) xmlXPathRegisterNs(ctx, X(p.first.c_str()), X(p.second.c_str()));
    ctx->node = context;
    // Size and position 1 make last() and position() both 1 at the top level of the expression.
    ctx->contextSize = 1;
    ctx->proximityPosition = 1;
    // The handler is global to libxml2, so it is silenced just for this evaluation; passing null
    // afterwards brings back the default one.
    xmlSetGenericErrorFunc(nullptr, quiet);
    xmlXPathObjectPtr o = xmlXPathEvalExpression(X(expr.c_str()), ctx);
    xmlSetGenericErrorFunc(nullptr, nullptr);
    std::string out;
    if (!o) {
        out = "error";
    } else {
        switch (o->type) {
        case XPATH_NODESET: {
            out = "nodes[";
            xmlNodeSetPtr ns = o->nodesetval;
            // An empty result may come with a null node set, which then prints as "nodes[]".
            for (int i = 0; ns && i < ns->nodeNr; ++i) {
                if (i) out += ",";
                xmlNodePtr n = ns->nodeTab[i];
                // A namespace entry is an xmlNs, not an xmlNode, so describe() cannot take it. In
                // XPath node sets libxml2 stores the owning element in its next field.
                if (n->type == XML_NAMESPACE_DECL) {
                    xmlNsPtr x = reinterpret_cast<xmlNsPtr>(n);
                    out += describe_ns(x->prefix ? reinterpret_cast<const char *>(x->prefix) : "",
                                       reinterpret_cast<xmlNodePtr>(x->next));
                } else {
                    out += describe(n);
                }
            }
            out += "]";
            break;
        }
        case XPATH_BOOLEAN: out = o->boolval ? "bool:true" : "bool:false"; break;
        case XPATH_NUMBER: out = fmt_num(o->floatval); break;
        case XPATH_STRING: out = std::string("str:") + reinterpret_cast<const char *>(o->stringval); break;
        default: out = "other"; break;
        }
    }
    xmlXPathFreeObject(o);
    xmlXPathFreeContext(ctx);
    return out;
}

std::string ours_eval_xml(const XmlDoc &doc, xmlNodePtr context, const std::string &expr,
                          const Prefixes &pfx) {
    xpath_pcb_t *pcb = make_pcb(expr, pfx);
    status_t res = STATUS_OK;
    // The document is passed twice: as the cookie, which x_find_id casts back, and as the root
    // handle of the tree.
    xpath_result_t *r = xpath1_eval_expr_ops(pcb, xml_ops(), doc.doc(), GN(context),
                                             GN(doc.doc()), false, &res);
    std::string out;
    if (!r) {
        // Carries the status number, unlike the bare "error" of libxml_eval, so failures of the
        // two engines do not compare equal as strings.
        out = "error " + std::to_string(res);
    } else {
        out = print_result(r, [](xpath_node_t n) {
            // Rebuilds the form libxml_eval prints for namespaces: "xml" for k = 1, otherwise the
            // declared prefix, or "" for a default namespace.
            if (n.sub) {
                xmlNodePtr elem = XN(n);
                std::string prefix = "xml";
                if (n.sub > 1) {
                    xmlNsPtr ns = ns_of(n);
                    prefix = ns && ns->prefix ? reinterpret_cast<const char *>(ns->prefix) : "";
                }
                return describe_ns(prefix, elem);
            }
            return describe(XN(n));
        });
    }
    xpath_free_result(r);
    xpath_free_pcb(pcb);
    return out;
}

// ---- value trees ----

ValDoc::~ValDoc() { val_free_value(root); }

namespace {

xmlns_id_t nsid_of(xmlNsPtr ns) {
    if (!ns || !ns->href) return 0;
    xmlns_id_t id = 0;
    xmlns_register_ns(ns->href, ns->prefix, nullptr, &id);
    return id;
}

val_value_t *copy_elem(xmlNodePtr e, ValDoc &vd) {
    // Whether the value is a struct or a string must be known before it is created, hence a
    // separate pass over the children.
    bool has_elem = false;
    for (xmlNodePtr c = e->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) has_elem = true;
    }
    val_value_t *v;
    if (has_elem) {
        v = xml_val_new_struct(e->name, nsid_of(e->ns));
        for (xmlNodePtr c = e->children; c; c = c->next) {
            // Only child elements are copied, so text in mixed content is dropped: <a>x<b/>y</a>
            // becomes a struct a with the single child b.
            if (c->type == XML_ELEMENT_NODE) val_add_child(copy_elem(c, vd), v);
        }
    } else {
        xmlChar *text = xmlNodeGetContent(e);
        v = xml_val_new_cstring(e->name, nsid_of(e->ns), text);
        xmlFree(text);
        // This key is never dereferenced; it stands for the handle (leaf, 1) that ours_eval_val
        // looks up. An empty element has no text node and gets no entry.
        if (e->children) vd.map[reinterpret_cast<const char *>(v) + 1] = e->children;
    }
    for (xmlAttrPtr a = e->properties; a; a = a->next) {
        xmlChar *text = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
        val_add_meta(v, nsid_of(a->ns), a->name, text);
        xmlFree(text);
        // Takes the tail of metaQ as the entry just added, so it has to follow val_add_meta
        // directly.
        val_value_t *last = static_cast<val_value_t *>(dlq_lastEntry(&val_get_extra(v)->metaQ));
        vd.map[last] = reinterpret_cast<xmlNodePtr>(a);
    }
    vd.map[v] = e;
    return v;
}

}  // namespace

// Expects a fresh ValDoc, since root is overwritten without freeing an earlier tree. The "data"
// root is mapped to the document node and so prints as "/".
void build_val_doc(const XmlDoc &doc, ValDoc &out) {
    out.root = xml_val_new_struct(X("data"), 0);
    out.map[out.root] = reinterpret_cast<xmlNodePtr>(doc.doc());
    val_add_child(copy_elem(xmlDocGetRootElement(doc.doc()), out), out.root);
}

// Searches the map backwards, and gives null for nodes that were not copied, such as comments.
// Pass an element, an attribute or the document: the key of a leaf's text is not the start of a
// value.
val_value_t *val_for(const ValDoc &vd, xmlNodePtr n) {
    for (const auto &kv : vd.map) {
        if (kv.second == n) {
            return static_cast<val_value_t *>(const_cast<void *>(kv.first));
        }
    }
    return nullptr;
}

std::string ours_eval_val(const ValDoc &vd, val_value_t *context, const std::string &expr,
                          const Prefixes &pfx) {
    xpath_pcb_t *pcb = make_pcb(expr, pfx);
    status_t res = STATUS_OK;
    xpath_result_t *r = xpath1_eval_expr(pcb, context, vd.root, false, false, &res);
    std::string out;
    if (!r) {
        out = "error " + std::to_string(res);
    } else {
        out = print_result(r, [&vd](xpath_node_t n) {
            // A leaf's text node is (leaf, 1): the map keys it one byte past the leaf.
            const void *key = n.sub ? static_cast<const char *>(n.ptr) + 1 : n.ptr;
            auto it = vd.map.find(key);
            // A node missing from the map becomes visible text, so it fails the string comparison
            // instead of stopping the run.
            return it == vd.map.end() ? std::string("unmapped") : describe(it->second);
        });
    }
    xpath_free_result(r);
    xpath_free_pcb(pcb);
    return out;
}

}  // namespace xptest
