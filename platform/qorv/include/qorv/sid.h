/*
 * SID dictionaries (RFC 9254 YANG-CBOR): per server, a map from 64-bit SIDs to the
 * module, identity, feature and schema-object records they name, and back.
 *
 * The caller sets the SID and the dictionary id in each record (qorv_module_t,
 * qorv_identity_t, qorv_feature_t, obj_template_t) and then enters the record; the
 * dictionary never owns records. Ids start at 1; 0 means "no dictionary".
 *
 * Not for: reading SID files (the engine parses the server's SID data), CBOR encoding.
 */
#ifndef VELORIN_QORV_SID_H
#define VELORIN_QORV_SID_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/qorv_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

struct qorv_module_t_;
struct qorv_identity_t_;
struct qorv_feature_t_;
struct obj_template_t_;

/* Kind of a dictionary entry (the SID item namespaces "module", "identity", "feature",
 * "data"). */
typedef enum sid_kind_t_ {
    SID_KIND_NONE = 0,
    SID_KIND_MODULE = 1,
    SID_KIND_IDENTITY = 2,
    SID_KIND_FEATURE = 3,
    SID_KIND_DATA = 4
} sid_kind_t;

/* Kind of a namespace name; SID_KIND_NONE for anything else (callers report 258). */
QORV_EXPORT sid_kind_t sid_kind_from_name(const xmlChar *name);

/* New empty dictionary; its id in *tree. 3 on memory failure. */
QORV_EXPORT status_t sid_dict_new(uint32_t *tree);
/* Enter a record under the SID it carries. 'replace': a SID already in the dictionary
 * is re-pointed (else 224). 225 for an unknown dictionary, 258 for SID 0. */
QORV_EXPORT status_t sid_dict_add_module(uint32_t tree, struct qorv_module_t_ *mod, bool replace);
QORV_EXPORT status_t sid_dict_add_identity(uint32_t tree, struct qorv_identity_t_ *identity,
                                           bool replace);
QORV_EXPORT status_t sid_dict_add_feature(uint32_t tree, struct qorv_feature_t_ *feature,
                                          bool replace);
QORV_EXPORT status_t sid_dict_add_data(uint32_t tree, struct obj_template_t_ *obj, bool replace);
/* Record of a SID (its kind in *kind), NULL when unknown. */
QORV_EXPORT void *sid_dict_find(uint32_t tree, uint64_t sid, sid_kind_t *kind);
/* SID of a record in the dictionary, 0 when not entered. */
QORV_EXPORT uint64_t sid_dict_get_sid(uint32_t tree, const void *record);
QORV_EXPORT uint32_t sid_dict_count(uint32_t tree);
/* Free a dictionary; 0 and unknown ids are ignored. */
QORV_EXPORT void sid_dict_free(uint32_t tree);

#ifdef __cplusplus
}
#endif

#endif
