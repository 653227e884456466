/*
 * JSON writer for value trees (RFC 7951, metadata as RFC 7952).
 *
 * The node is written as one JSON object {"module:name": value}. Member names carry
 * their module name where the module differs from the parent's (always at the top);
 * containers are objects, lists and leaf-lists arrays (all instances of one list or
 * leaf-list are gathered under one member, in order of first appearance); int64,
 * uint64 and decimal64 are strings, smaller integers numbers, empty is [null],
 * identityrefs "module:identity", instance-identifiers with module names where the
 * module changes. Nodes without a known module keep their names as they are.
 * Attributes are written as "@" members when asked for and the process-wide JSON
 * metadata switch (core_parms.h) is on.
 *
 * Files are written to a temporary name and renamed.
 *
 * Not for: reading (json_rd.h), XML (xml_wr.h), display dumps (val_dump.h).
 */
#ifndef VELORIN_QORV_JSON_WR_H
#define VELORIN_QORV_JSON_WR_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qorv/qorv_export.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Write 'val' as a JSON document to 'filespec'; 'indent' spaces per level (0 or less:
 * compact); 'with_meta' adds the attributes. 0 or the failure (file errors 100-103). */
QORV_EXPORT status_t json_wr_file2(const xmlChar *filespec, const val_value_t *val,
                                   int32_t startindent, int32_t indent, bool with_meta);

/* Same into memory: *buff receives a heap text (free), *len its length. 'configonly'
 * leaves config=false nodes out. */
QORV_EXPORT status_t json_wr_buff(const val_value_t *val, int32_t startindent, int32_t indent,
                                  bool with_meta, bool configonly, xmlChar **buff,
                                  uint32_t *len);

/* Same through an output function (pieces of up to about 64 KB; false stops: 103). */
typedef bool (*json_wr_fn_t)(void *cookie, const char *data, size_t len);
QORV_EXPORT status_t json_wr_cb(const val_value_t *val, int32_t startindent, int32_t indent,
                                bool with_meta, bool configonly, json_wr_fn_t fn, void *cookie);

#ifdef __cplusplus
}
#endif

#endif
