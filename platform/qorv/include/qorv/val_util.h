/*
 * Value trees against their schema: defaults, instance counts, canonical order, list
 * index chains and the checks requests and replies go through.
 *
 * These functions walk a value node together with its obj_template_t. `when`
 * conditions are evaluated through the hook of val.h (val_set_when_hook) that the XPath
 * code installs; without it every condition counts true. Errors found by the checks
 * are logged with log_error when the caller asks for it and are returned as status.
 *
 * Not for: building or editing single nodes (val.h), XPath evaluation.
 */
#ifndef VELORIN_QORV_VAL_UTIL_H
#define VELORIN_QORV_VAL_UTIL_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/obj.h"
#include "qorv/qorv_export.h"
#include "qorv/val.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Add the YANG defaults below 'val' (leaves with a default, leaf-lists with defaults,
 * non-presence containers that then hold defaults, the default case of a choice with
 * no member present), recursively into existing and added containers. Added nodes carry
 * VAL_FL_DEFSET. 'valroot' is the document root for when-conditions (NULL: the top of
 * 'val'); with 'scriptmode' config=false nodes are skipped too. */
QORV_EXPORT status_t val_add_defaults(val_value_t *val, val_value_t *valroot,
                                      val_value_t *cxtval, bool scriptmode);
/* Same during interactive filling; 'runstack' is the caller's run-stack context (kept
 * for the when hook's variables, may be NULL). */
QORV_EXPORT status_t val_add_defaults_ex(val_value_t *val, void *runstack,
                                         val_value_t *valroot, bool scriptmode);

/* Instance check of the children of 'valset' against 'obj's child objects: missing
 * mandatory leaf/anyxml (310), missing mandatory choice (296), members of two cases of
 * one choice (295), min-elements (338), max-elements (337), more than one instance of a
 * leaf, container or anyxml (294). The first failure is returned; each failure is
 * logged as an error. Nodes whose when-condition is false are not required. */
QORV_EXPORT status_t val_instance_check(val_value_t *valset, obj_template_t *obj);
/* Same, recursively through complex children, but not into the content of anyxml and
 * anydata nodes; 'raise_error' false makes it report the failures as warnings and
 * return 0. */
QORV_EXPORT status_t val_instance_check_max(val_value_t *val, obj_template_t *obj,
                                            bool raise_error);

/* Put the children of 'val' (and recursively of its complex children) in schema order:
 * list keys first in key order, then the other children in the order of the schema;
 * instances of one object keep their relative order; unknown children go last. */
QORV_EXPORT void val_set_canonical_order(val_value_t *val);

/* Request input fix-up: nodes of the client module's namespace 'nsid' that hold
 * configuration data as anyxml ("config" parameters and alike) get the namespace of the
 * NETCONF base, so they are written as <config> in the NETCONF namespace. */
QORV_EXPORT void val_fixup_config_subtree(val_value_t *val, xmlns_id_t nsid);

/* Index chains: val_gen_index_chain builds the chain of one list entry from its key
 * children (obj: the list object, NULL: the entry's own); 306 when a key is missing
 * (the chain then holds the keys found). val_build_index_chains does it for every list
 * entry of a subtree; val_clean_index_chain empties the chain of one entry. */
QORV_EXPORT status_t val_gen_index_chain(obj_template_t *obj, val_value_t *entry);
QORV_EXPORT status_t val_build_index_chains(val_value_t *val);
QORV_EXPORT void val_clean_index_chain(val_value_t *entry);
/* The key index of a list entry (val_index_t records), built first when it is empty: the
 * XML and JSON readers leave it to be built when asked, so the entries of a large reply
 * cost no index records until one is used. An empty queue for other nodes. */
QORV_EXPORT const dlq_hdrT *val_get_index(val_value_t *entry);

/* Common program parameter groups of a parsed parameter set. Each applies the
 * parameters of its group that are present and returns 0, or the status of the first
 * failure. */
QORV_EXPORT status_t val_set_home_parms(val_value_t *parmset);
QORV_EXPORT status_t val_set_logging_parms(val_value_t *parmset);
QORV_EXPORT status_t val_set_json_metadata_parm(val_value_t *parmset);
QORV_EXPORT status_t val_set_path_parms(val_value_t *parmset);
QORV_EXPORT status_t val_set_warning_parms(val_value_t *parmset);
QORV_EXPORT status_t val_set_subdirs_parm(val_value_t *parmset);
QORV_EXPORT status_t val_set_protocols_parm(val_value_t *parmset);
QORV_EXPORT status_t val_set_message_indent_parm(val_value_t *parmset);
QORV_EXPORT status_t val_set_with_ocpattern_parm(val_value_t *parmset);
QORV_EXPORT status_t val_set_feature_parms(val_value_t *parmset);
QORV_EXPORT status_t val_set_binary_display_maxlen_parm(val_value_t *parmset);
QORV_EXPORT status_t val_set_tcp_connect_parms(val_value_t *parmset);

#ifdef __cplusplus
}
#endif

#endif
