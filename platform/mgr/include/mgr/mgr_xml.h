/*
 * The small XML element tree that replies and notifications are read into.
 *
 * Server messages are parsed as they arrive (libxml2 SAX2 push parser) into these plain
 * nodes: element names with their namespace URIs, attributes, text, children, in document
 * order. Nothing is dropped. This stands in for the core library's value trees until the
 * schema-aware reader exists; the reader that builds it lives in one file so that it can
 * be swapped.
 *
 * Not for: building requests, schema checks, XPath.
 */
#ifndef VELORIN_MGR_MGR_XML_H
#define VELORIN_MGR_MGR_XML_H

#include <stdint.h>

#include "mgr/mgr_export.h"
#include "qorv/xml_util.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mgr_xml_attr_t_ {
    xmlChar *name;    /* local name; namespace declarations appear as "xmlns" / "xmlns:p" */
    xmlChar *ns;      /* namespace URI or NULL */
    xmlChar *value;
} mgr_xml_attr_t;

typedef struct mgr_xml_node_t_ {
    struct mgr_xml_node_t_ *parent;
    struct mgr_xml_node_t_ *first;   /* first child element */
    struct mgr_xml_node_t_ *last;
    struct mgr_xml_node_t_ *next;    /* next sibling element */
    xmlChar *name;                   /* local name */
    xmlChar *prefix;                 /* prefix as sent, NULL for the default namespace */
    xmlChar *ns;                     /* namespace URI or NULL */
    xmlChar *text;                   /* character data directly inside, NULL when none */
    mgr_xml_attr_t *attrs;
    uint32_t attr_count;
} mgr_xml_node_t;

/* First child with this local name and namespace (NULL ns: any namespace). */
MGR_EXPORT mgr_xml_node_t *mgr_xml_find_child(const mgr_xml_node_t *node, const xmlChar *ns,
                                              const xmlChar *name);
/* Value of an attribute by local name (NULL ns: any namespace; declarations excluded). */
MGR_EXPORT const xmlChar *mgr_xml_get_attr(const mgr_xml_node_t *node, const xmlChar *ns,
                                           const xmlChar *name);
/* Free a node and everything below it (NULL is fine). */
MGR_EXPORT void mgr_xml_free(mgr_xml_node_t *node);
/* Number of elements in the subtree, the node included. */
MGR_EXPORT uint64_t mgr_xml_count(const mgr_xml_node_t *node);

#ifdef __cplusplus
}
#endif

#endif
