/*
 * XML reader into value trees: libxml2's SAX2 push parser, fed chunk by chunk.
 *
 * A transport feeds the bytes of a message as they arrive (xml_rd_feed) and takes the
 * tree at the end (xml_rd_finish); nothing is buffered beyond libxml2's own window, so
 * memory follows the tree being built. The reader is schema-aware where it can be:
 *   - the top element takes 'obj' when its name matches; otherwise, when 'obj' has a
 *     child object of that name, the element is read as that child (so a parent's
 *     object reads its content); an <rpc-reply> read against an rpc's output object
 *     takes that object (keeping its own name); otherwise the top-level object of the
 *     element's namespace (module registry) is used;
 *   - below a known node each element takes the matching child object (choices and
 *     cases looked through, namespace checked);
 *   - inside anyxml/anydata and unknown elements, and as the content of an anyxml or
 *     anydata 'obj', an element that is a top-level node of its namespace's module is read
 *     with that schema (typed data in <data>); others are kept as generic nodes (as the
 *     content of 'obj' with a warning, unless placed_later: see xml_rd_check_placed).
 * Tolerant reading: an element the schema does not know is kept (flag VAL_FL_UNKNOWN, a
 * container when it has child elements, else a string leaf) with a warning; a value
 * that does not fit its type is kept as text with the node's res set and a warning; a
 * list entry missing a key gets res 306, a second entry with the keys of an earlier one
 * res 224. Warnings are capped per document.
 *
 * Refused (the whole document fails, the error is logged, nothing is returned):
 * malformed XML, bad UTF-8, a DTD, nesting deeper than max_depth (277), a text longer
 * than max_text or a document longer than max_total (259).
 *
 * Not for: writing (xml_wr.h), JSON (json_rd.h), framing of NETCONF messages.
 */
#ifndef VELORIN_QORV_XML_RD_H
#define VELORIN_QORV_XML_RD_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qorv/dlq.h"
#include "qorv/obj.h"
#include "qorv/qorv_export.h"
#include "qorv/val.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct xml_rd_opts_t_ {
    uint32_t max_depth;     /* element nesting; 0: 512 */
    uint64_t max_text;      /* bytes of one element's text; 0: 256 MB */
    uint64_t max_total;     /* bytes of the whole document; 0: 4 GB */
    bool fragment;          /* several top elements (xml_parse_buffer) */
    bool quiet;             /* no warnings for unknown nodes and invalid values */
    bool generic_top;       /* the top element without a schema, its children each by
                             * its own namespace (a notification's wrapper) */
    bool placed_later;      /* the content of an anyxml 'obj' is placed later and checked
                             * there (xml_rd_check_placed): an element that names no
                             * top-level node is kept without a warning */
} xml_rd_opts_t;

typedef struct xml_rd_t_ xml_rd_t;

/* A reader for one document; 'obj' may be NULL, 'opts' may be NULL (defaults). NULL
 * when memory runs out or libxml2 cannot start (212). */
QORV_EXPORT xml_rd_t *xml_rd_new(obj_template_t *obj, const xml_rd_opts_t *opts,
                                 status_t *res);
/* Feed the next bytes. 0, or the status of the failure (213 malformed XML, 259 too
 * big, 277 too deep); after a failure further feeds return the same status. */
QORV_EXPORT status_t xml_rd_feed(xml_rd_t *rd, const char *data, size_t len);
/* End of input: *result receives the tree of the top element (caller frees it). The
 * status is 0, a fatal status (then *result is NULL), or the first value problem of a
 * well-formed document (then *result is set; see the header text). */
QORV_EXPORT status_t xml_rd_finish(xml_rd_t *rd, val_value_t **result);
/* Same for fragments: every top element is appended to 'resQ'. */
QORV_EXPORT status_t xml_rd_finish_que(xml_rd_t *rd, dlq_hdrT *resQ);
/* A reader fed with the element events of a parser its caller runs, so that a message
 * is parsed once for several readers; xml_rd_feed is not used then, the caller enforces
 * the document's size. The start arguments are those of libxml2's SAX2 startElementNs.
 * Each returns 0 or the reader's fatal status. */
QORV_EXPORT xml_rd_t *xml_rd_new_events(obj_template_t *obj, const xml_rd_opts_t *opts,
                                        status_t *res);
QORV_EXPORT status_t xml_rd_event_start(xml_rd_t *rd, const xmlChar *localname,
                                        const xmlChar *uri, int nb_ns, const xmlChar **nss,
                                        int nb_attrs, const xmlChar **attrs);
QORV_EXPORT status_t xml_rd_event_end(xml_rd_t *rd);
QORV_EXPORT status_t xml_rd_event_text(xml_rd_t *rd, const xmlChar *ch, int len);
/* Text of the first fatal error ("line 3: ..."), "" when none. */
QORV_EXPORT const char *xml_rd_error_text(const xml_rd_t *rd);
QORV_EXPORT void xml_rd_free(xml_rd_t *rd);

/* The check of content kept without its schema (an anyxml parameter's elements) once
 * its place is known: 'val' stands for a node of 'obj', and each element below it that
 * the schema does not know there gets the reader's warning ("unknown element ... kept")
 * and is kept; the elements it knows are looked into. Nodes read with their schema
 * object were checked when read. Returns the number of unknown elements. */
QORV_EXPORT uint32_t xml_rd_check_placed(const val_value_t *val, obj_template_t *obj);

/* Whole buffer (zero-terminated), several top elements allowed, each appended to
 * 'resQ'; a leading XML declaration is skipped. */
QORV_EXPORT status_t xml_parse_buffer(const xmlChar *buff, obj_template_t *obj, dlq_hdrT *resQ);
/* Whole buffer with one top element. */
QORV_EXPORT val_value_t *xml_parse_buffer_one(const char *buff, size_t len, obj_template_t *obj,
                                              status_t *res);
/* The same with reader options (NULL: the defaults). */
QORV_EXPORT val_value_t *xml_parse_buffer_one_opts(const char *buff, size_t len,
                                                   obj_template_t *obj,
                                                   const xml_rd_opts_t *opts, status_t *res);
/* Whole file with one top element (read in pieces). */
QORV_EXPORT val_value_t *xml_parse_file(const xmlChar *filespec, obj_template_t *obj,
                                        status_t *res);

#ifdef __cplusplus
}
#endif

#endif
