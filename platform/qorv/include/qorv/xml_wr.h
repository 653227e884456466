/*
 * XML writer for value trees: files, memory buffers and a caller's output function.
 *
 * Our own buffered writer. Each element whose namespace differs from its parent's gets
 * a default namespace declaration (xmlns="..."), an element without namespace below one
 * with a namespace gets xmlns=""; prefixes are declared where attributes,
 * identityref values and instance-identifier values need them (the module's preferred
 * prefix, another one when that prefix is taken in scope). Text is escaped (&, <, >
 * and in attributes also ", tab, newline, carriage return); characters XML 1.0 cannot
 * carry (control characters other than tab, newline, carriage return) are written as
 * U+FFFD. Raw-XML nodes are written verbatim, external-file nodes by the file's content.
 * A node whose name is not an XML name is left out and reported (228).
 *
 * Files are written to a temporary name in the same folder and renamed, so a failed
 * write leaves the old file alone.
 *
 * Not for: reading (xml_rd.h), display dumps (val_dump.h), JSON (json_wr.h).
 */
#ifndef VELORIN_QORV_XML_WR_H
#define VELORIN_QORV_XML_WR_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qorv/dlq.h"
#include "qorv/qorv_export.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "qorv/xmlns.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Extra attributes of the top element (e.g. message-id of an <rpc>). */
typedef struct xml_attr_t_ {
    dlq_hdrT qhdr;
    xmlns_id_t nsid;     /* 0: no namespace */
    xmlChar *name;
    xmlChar *value;
} xml_attr_t;

typedef dlq_hdrT xml_attrs_t;

QORV_EXPORT void xml_init_attrs(xml_attrs_t *attrs);
QORV_EXPORT status_t xml_add_attr(xml_attrs_t *attrs, xmlns_id_t nsid, const xmlChar *name,
                                  const xmlChar *value);
QORV_EXPORT void xml_clean_attrs(xml_attrs_t *attrs);

/* Write 'val' as an XML document to the file 'filespec'.
 *   attrs        extra attributes of the top element (NULL: none)
 *   docmode      write only the children of 'val' (each as a top element)
 *   xmlhdr       first line is the XML declaration
 *   withns       namespace declarations (false: plain names, as xml-nons)
 *   with_meta    attributes/metadata of the nodes
 *   configonly   leave config=false nodes out
 *   startindent  indent of the top element
 *   indent       spaces per level; 0 or less: compact output without added white space
 * 0, or the status of the failure (file errors 100-103; 228 see above). */
QORV_EXPORT status_t xml_wr_file(const xmlChar *filespec, const val_value_t *val,
                                 const xml_attrs_t *attrs, bool docmode, bool xmlhdr, bool withns,
                                 bool with_meta, bool configonly, int32_t startindent,
                                 int32_t indent);

/* Same into memory: *buff receives a heap text and *len its length; free *buff whenever
 * it is set, also with a non-zero status (228 leaves nodes out but writes the rest). */
QORV_EXPORT status_t xml_wr_buff(const val_value_t *val, const xml_attrs_t *attrs, bool xmlhdr,
                                 bool withns, bool with_meta, bool configonly,
                                 int32_t startindent, int32_t indent, xmlChar **buff,
                                 uint32_t *len);

/* Same through an output function, called with pieces of up to about 64 KB; it returns
 * false to stop the write (status 103). */
typedef bool (*xml_wr_fn_t)(void *cookie, const char *data, size_t len);
QORV_EXPORT status_t xml_wr_cb(const val_value_t *val, const xml_attrs_t *attrs, bool xmlhdr,
                               bool withns, bool with_meta, bool configonly, int32_t startindent,
                               int32_t indent, xml_wr_fn_t fn, void *cookie);

#ifdef __cplusplus
}
#endif

#endif
