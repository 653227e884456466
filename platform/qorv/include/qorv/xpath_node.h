/*
 * The tree interface of the XPath engine: how the evaluator walks a tree it does not own.
 *
 * The engine never looks inside a node. A node is an opaque pair (pointer, sub-index) and
 * a tree is a table of walk functions (xpath_node_ops_t) plus a cookie. Value trees are
 * bound through this table inside the library (xpath1_eval_expr); any other tree shape -
 * a libxml2 document in a test, a schema tree - can be evaluated with
 * xpath1_eval_expr_ops. Results of such an evaluation carry the node pairs in
 * xpath_resnode_t.gnode.
 *
 * Not for: building or changing trees; the YANG functions' schema knowledge beyond the
 * optional hooks below.
 */
#ifndef VELORIN_QORV_XPATH_NODE_H
#define VELORIN_QORV_XPATH_NODE_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/qorv_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The seven node kinds of the XPath data model. */
typedef enum xpath_nodekind_t_ {
    XPATH_NK_NONE = 0,
    XPATH_NK_ROOT = 1,
    XPATH_NK_ELEMENT = 2,
    XPATH_NK_ATTRIBUTE = 3,
    XPATH_NK_TEXT = 4,
    XPATH_NK_NAMESPACE = 5,
    XPATH_NK_PI = 6,
    XPATH_NK_COMMENT = 7
} xpath_nodekind_t;

/* A node: 'ptr' NULL means "no node". Two nodes are the same when both fields are equal;
 * 'sub' lets a tree name nodes that have no record of their own (the text of a leaf, the
 * n-th namespace node of an element). */
typedef struct xpath_node_t_ {
    const void *ptr;
    uintptr_t sub;
} xpath_node_t;

/* Walk table. Every function gets the cookie given with the table. Functions that return
 * a node return one with ptr NULL when there is none. Required: kind, parent,
 * first_child, next_sibling, prev_sibling, local_name, ns_uri, text. The others may be
 * NULL: then the tree has no such nodes or the function gives its neutral answer. */
typedef struct xpath_node_ops_t_ {
    xpath_nodekind_t (*kind)(void *cookie, xpath_node_t node);
    /* The owner element of an attribute or namespace node; nothing for the root. */
    xpath_node_t (*parent)(void *cookie, xpath_node_t node);
    /* Children of the root or an element, in document order (no attributes). */
    xpath_node_t (*first_child)(void *cookie, xpath_node_t node);
    /* Siblings of children, and of attributes among attributes, namespace nodes among
     * namespace nodes. */
    xpath_node_t (*next_sibling)(void *cookie, xpath_node_t node);
    xpath_node_t (*prev_sibling)(void *cookie, xpath_node_t node);
    xpath_node_t (*first_attr)(void *cookie, xpath_node_t element);
    xpath_node_t (*first_ns)(void *cookie, xpath_node_t element);
    /* Local name of an element or attribute, target of a PI, prefix of a namespace
     * node (empty for the default namespace); NULL or "" for the other kinds. */
    const xmlChar *(*local_name)(void *cookie, xpath_node_t node);
    /* Namespace URI of an element or attribute; NULL when it has none. */
    const xmlChar *(*ns_uri)(void *cookie, xpath_node_t node);
    /* Prefix used by name(); NULL when the node is shown unprefixed. */
    const xmlChar *(*prefix)(void *cookie, xpath_node_t node);
    /* Own text of a text, attribute, comment, PI or namespace node, or the value of a
     * leaf-like element that has no child nodes (value trees). NULL means "compute the
     * string value from the descendants". The tree may return a heap string in *tofree,
     * which the engine frees with free() after use. */
    const xmlChar *(*text)(void *cookie, xpath_node_t node, xmlChar **tofree);

    /* ---- optional hooks of the YANG functions ---- */
    /* deref(): the node(s) a leafref or instance-identifier node points at, appended
     * through 'add'. Returns 0 or an error status. */
    status_t (*deref)(void *cookie, xpath_node_t node,
                      void (*add)(void *acc, xpath_node_t target), void *acc);
    /* derived-from(): 1 when the identityref value of 'node' is derived from the
     * identity named by 'identity' (a "prefix:name" or "name" text, resolved by the tree
     * in the context of 'node'), or equal to it when 'or_self'; 0 when not; -1 when the
     * node is not an identityref or the identity is unknown (counted as false). */
    int (*derived_from)(void *cookie, xpath_node_t node, const xmlChar *identity,
                        bool or_self);
    /* enum-value(): the assigned value of the enumeration leaf 'node'; false when the
     * node is not an enumeration or its value is unknown (the result is then NaN). */
    bool (*enum_value)(void *cookie, xpath_node_t node, int64_t *value);
    /* id(): the element whose ID is 'id', or nothing. */
    xpath_node_t (*find_id)(void *cookie, xpath_node_t anynode, const xmlChar *id);
} xpath_node_ops_t;

#ifdef __cplusplus
}
#endif

#endif
