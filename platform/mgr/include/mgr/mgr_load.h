/*
 * Loading XML files and inline XML text into value trees, and expanding raw XML held in
 * a value tree.
 *
 * The reading itself is the core library's XML reader (schema-aware against the object
 * given, tolerant of unknown data); these functions add what the engine relies on around
 * it: the status for a file that cannot be read, missing files that are not an error, and
 * the raw-XML fallback of request input.
 *
 * Not for: NETCONF messages (sessions read those as they arrive).
 */
#ifndef VELORIN_MGR_MGR_LOAD_H
#define VELORIN_MGR_MGR_LOAD_H

#include <stdbool.h>
#include <stdint.h>

#include "mgr/mgr_export.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The value tree of an XML file read against 'obj' (NULL: no schema object), or NULL
 * with *res set: 212 when the file cannot be opened, else the reader's status. 'res' may
 * be NULL. */
MGR_EXPORT val_value_t *mgr_load_extern_file(const xmlChar *filespec, obj_template_t *obj,
                                             status_t *res);
/* The same; 'flags' is reserved and must be 0. */
MGR_EXPORT val_value_t *mgr_load_extern_file_ex(const xmlChar *filespec, obj_template_t *obj,
                                                uint32_t flags, status_t *res);
/* Request input from a file, NULL when it does not read as a value (the reader logs
 * why). With 'use_rawxml' the file is not read into a tree: the result is a raw-XML node
 * (QORV_BT_INTERN) named after 'obj' (NULL: after the file's first element), holding the
 * file's text without its XML declaration, sent as it stands (mgr_load_expand_rawxml
 * reads it later against 'obj'); text that is not well-formed XML content, or that holds
 * the base:1.0 end-of-message marker, is refused with a logged error. A file that cannot
 * be opened is logged, unless 'use_rawxml' says the caller falls back to sending the file
 * as it is. 'keep_rawxml' has no effect of its own. */
MGR_EXPORT val_value_t *mgr_load_extern_file_ex2(const xmlChar *filespec, obj_template_t *obj,
                                                 bool use_rawxml, bool keep_rawxml);
/* As mgr_load_extern_file; with 'missing_ok' a file that does not exist gives NULL with
 * *res 0. The two flags in the middle are the same as for _ex2. */
MGR_EXPORT val_value_t *mgr_load_extern_file_ex3(const xmlChar *filespec, obj_template_t *obj,
                                                 bool use_rawxml, bool keep_rawxml,
                                                 bool missing_ok, status_t *res);
/* Inline XML text read against 'obj' (the loader callback of the core library's command
 * line and variable parsers). */
MGR_EXPORT val_value_t *mgr_load_xml_buffer(const xmlChar *buffer, obj_template_t *obj,
                                            status_t *res);
/* Turn every raw-XML node (QORV_BT_INTERN) in 'val' into a value tree read against the
 * node's object. 0, or the first failure (that node is left raw). */
MGR_EXPORT status_t mgr_load_expand_rawxml(val_value_t *val);

#ifdef __cplusplus
}
#endif

#endif
