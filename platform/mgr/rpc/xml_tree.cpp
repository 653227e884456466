// Accessors of the reply element tree.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "mgr/mgr_xml.h"

namespace {

// Looks up children and attributes in an element tree, counts its nodes and frees it. Lookups
// return pointers into the tree, so a result lasts only until mgr_xml_free runs on the node
// holding it or an ancestor. Freeing and counting follow the first/next links with a stack of
// their own and rely on each node being reachable once.
bool eq(const xmlChar *a, const xmlChar *b) {
    return a != nullptr && b != nullptr &&
           std::strcmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b)) == 0;
}

void free_one(mgr_xml_node_t *node) {
    std::free(node->name);
    std::free(node->prefix);
    std::free(node->ns);
    std::free(node->text);
    for (uint32_t i = 0; i < node->attr_count; ++i) {
        std::free(node->attrs[i].name);
        std::free(node->attrs[i].ns);
        std::free(node->attrs[i].value);
    }
    std::free(node->attrs);
    std::free(node);
}

}  // namespace

extern "C" {

// Searches direct children only; the first of several matches wins. A null ns matches any
// namespace, but a given ns never matches a child without one.
mgr_xml_node_t *mgr_xml_find_child(const mgr_xml_node_t *node, const xmlChar *ns,
                                   const xmlChar *name) {
    if (node == nullptr || name == nullptr) return nullptr;
    for (mgr_xml_node_t *c = node->first; c != nullptr; c = c->next) {
        if (eq(c->name, name) && (ns == nullptr || eq(c->ns, ns))) return c;
    }
    return nullptr;
}

const xmlChar *mgr_xml_get_attr(const mgr_xml_node_t *node, const xmlChar *ns,
                                const xmlChar *name) {
    if (node == nullptr || name == nullptr) return nullptr;
    for (uint32_t i = 0; i < node->attr_count; ++i) {
        const mgr_xml_attr_t &a = node->attrs[i];
        if (a.name == nullptr) continue;
        const char *n = reinterpret_cast<const char *>(a.name);
        // Skips "xmlns" and "xmlns:nc" but not "xmlnsfoo", whose sixth character is neither the
        // end nor a colon.
        if (a.ns == nullptr && std::strncmp(n, "xmlns", 5) == 0 && (n[5] == 0 || n[5] == ':')) {
            continue;  // a namespace declaration, not an attribute
        }
        if (eq(a.name, name) && (ns == nullptr || eq(a.ns, ns))) return a.value;
    }
    return nullptr;
}

void mgr_xml_free(mgr_xml_node_t *node) {
    // Iterative: a deep tree from a hostile server must not exhaust the stack.
    std::vector<mgr_xml_node_t *> todo;
    if (node != nullptr) todo.push_back(node);
    while (!todo.empty()) {
        mgr_xml_node_t *n = todo.back();
        todo.pop_back();
        // Children are stacked before the node is freed, as its links go with it. Siblings of the
        // starting node are not touched.
        for (mgr_xml_node_t *c = n->first; c != nullptr; c = c->next) todo.push_back(c);
        free_one(n);
    }
}

// Counts the node itself too: an element with two empty children gives 3, null gives 0.
uint64_t mgr_xml_count(const mgr_xml_node_t *node) {
    uint64_t count = 0;
    std::vector<const mgr_xml_node_t *> todo;
    if (node != nullptr) todo.push_back(node);
    while (!todo.empty()) {
        const mgr_xml_node_t *n = todo.back();
        todo.pop_back();
        ++count;
        for (const mgr_xml_node_t *c = n->first; c != nullptr; c = c->next) todo.push_back(c);
    }
    return count;
}

}  // extern "C"
