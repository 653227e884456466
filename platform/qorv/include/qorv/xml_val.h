/*
 * Small constructors of generic value nodes used to build requests by hand.
 *
 * The nodes get no schema object unless the caller sets one: a container takes the
 * library's generic container shape (any child allowed), a string leaf the generic
 * string shape. Names are copied.
 *
 * Not for: schema-shaped nodes (val_init_from_template), parsing.
 */
#ifndef VELORIN_QORV_XML_VAL_H
#define VELORIN_QORV_XML_VAL_H

#include "qorv/qorv_export.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "qorv/xmlns.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Container node (request element, "rpc", "data"); NULL when memory runs out. */
QORV_EXPORT val_value_t *xml_val_new_struct(const xmlChar *name, xmlns_id_t nsid);
/* String leaf holding a copy of 'text'. */
QORV_EXPORT val_value_t *xml_val_new_cstring(const xmlChar *name, xmlns_id_t nsid,
                                             const xmlChar *text);
/* Empty (flag) leaf. */
QORV_EXPORT val_value_t *xml_val_new_flag(const xmlChar *name, xmlns_id_t nsid);
/* Root node ("config" of an edit payload): a container that accepts any child. */
QORV_EXPORT val_value_t *xml_val_new_root(const xmlChar *name, xmlns_id_t nsid);

#ifdef __cplusplus
}
#endif

#endif
