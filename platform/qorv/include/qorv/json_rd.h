/*
 * JSON reader into value trees (RFC 7951 names and values, RFC 7952 metadata), built
 * on simdjson.
 *
 * The document is one JSON object; each of its members is a top node named
 * "module:name". A member takes 'obj' when its name matches, else the child object of
 * 'obj' of that name, else the top-level object of the named module. Below a known node
 * members take the matching child object (a member without module name stays in the
 * parent's module); lists and leaf-lists are arrays, empty leaves [null]; numbers are
 * accepted as numbers or strings. "@" members become attributes.
 *
 * Tolerant reading as for XML: members the schema does not know are kept (flag
 * VAL_FL_UNKNOWN; objects as containers, arrays as repeated nodes, other values as
 * string leaves) with a warning; a name of an unknown module is kept whole
 * ("mod:name") without namespace; invalid values are kept as text with res set.
 * Refused with a logged error: malformed JSON, bad UTF-8, a top level that is not an
 * object, nesting deeper than max_depth (277), input longer than max_total (259).
 *
 * Not for: writing (json_wr.h), streaming input (the whole text is needed).
 */
#ifndef VELORIN_QORV_JSON_RD_H
#define VELORIN_QORV_JSON_RD_H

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

typedef struct json_rd_opts_t_ {
    uint32_t max_depth;     /* nesting; 0: 512 */
    uint64_t max_total;     /* bytes; 0: 1 GB */
    bool quiet;             /* no warnings for unknown members and invalid values */
} json_rd_opts_t;

/* Every top member appended to 'resQ'. Status: 0, a fatal status (nothing appended),
 * or the first value problem (values appended). */
QORV_EXPORT status_t json_parse_buffer_que(const char *buff, size_t len, obj_template_t *obj,
                                           const json_rd_opts_t *opts, dlq_hdrT *resQ);
/* The first top member (others discarded). */
QORV_EXPORT val_value_t *json_parse_buffer(const char *buff, size_t len, obj_template_t *obj,
                                           status_t *res);
QORV_EXPORT val_value_t *json_parse_file(const xmlChar *filespec, obj_template_t *obj,
                                         status_t *res);

#ifdef __cplusplus
}
#endif

#endif
