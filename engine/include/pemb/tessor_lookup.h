/*
 * Name lookups of the command engine: a typed schema name (plain, prefix:name, an
 * abbreviation or another letter case as match-names allows, an alternative name with
 * alt-names) resolved to a top-level or child object; the modules, features and
 * datastores a session's server supports; the connected sessions of a server control
 * block; small helpers of configuration mode and of the show command.
 *
 * Search order of a top-level name: with a usable session its module list (sorted by
 * name, newest revision first), then, only when that found nothing, the mgrload modules
 * in load order (filled by the mgrload command); without one the core library's session
 * modules. An exact pass over
 * every module runs before the inexact pass of the session's match mode, so an exact
 * match anywhere wins over an abbreviation in an earlier module.
 *
 * Free functions without state of their own (the get-data fix is marked per session);
 * engine thread only. Lookups answer NULL or FALSE on every failure.
 *
 * Not for: resolving the command word of a line (parse_def, tessor_cmd).
 */
#ifndef VELORIN_PEMB_TESSOR_LOOKUP_H
#define VELORIN_PEMB_TESSOR_LOOKUP_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* Datastores of match_datastore_name. */
#define PEMB_DS_NONE 0u
#define PEMB_DS_CANDIDATE 1u
#define PEMB_DS_RUNNING 2u
#define PEMB_DS_STARTUP 3u
#define PEMB_DS_INTENDED 4u
#define PEMB_DS_OPERATIONAL 5u

/* ---- objects ---- */

/* Top-level object for "name" or "prefix:name": an exact pass, then (unless the
 * session's match mode is exact) a pass with its match mode. NULL when none. */
PEMB_EXPORT obj_template_t *find_top_obj(struct session_cb_t_ *session_cb, const xmlChar *name);
/* The same for the first 'len' bytes of 'text' (not terminated there). */
PEMB_EXPORT obj_template_t *find_top_obj_str(struct session_cb_t_ *session_cb,
                                             const xmlChar *text, uint32_t len);
/* "prefix:name" in the prefix's module only; 'exact' forces match mode exact. */
PEMB_EXPORT obj_template_t *find_top_obj_by_prefix(struct session_cb_t_ *session_cb,
                                                   const xmlChar *name, bool exact);
/* Child of 'parent' for a plain or prefixed name; *res (may be NULL) gets the search's
 * status (0, 250, ...). */
PEMB_EXPORT obj_template_t *find_child_obj(struct session_cb_t_ *session_cb,
                                           obj_template_t *parent, const xmlChar *name,
                                           status_t *res);
/* FALSE when 'a' is a data node and 'b' is not, or a notification and 'b' is not; for
 * an RPC 'a', whether 'b' is one; TRUE otherwise. */
PEMB_EXPORT bool same_obj_type(const obj_template_t *a, const obj_template_t *b);
/* Whether 'typed' matches 'candidate' under 'mode' (1 exact ... 6 first-nocase). Mode 0
 * or a NULL text records an internal error and answers FALSE; modes above 6 FALSE. */
PEMB_EXPORT bool test_name_match(const xmlChar *candidate, const xmlChar *typed,
                                 qorv_name_match_t mode);
/* PEMB_DS_* for a typed datastore name; candidate and startup only when supported,
 * intended only with ietf-netconf-nmda. */
PEMB_EXPORT uint32_t match_datastore_name(struct server_cb_t_ *server_cb,
                                          struct session_cb_t_ *session_cb,
                                          const xmlChar *name);
/* Whether a show command of show mode 'show_mode' may name 'obj' as data. */
PEMB_EXPORT bool ok_for_show_data(uint32_t show_mode, obj_template_t *obj);
/* TRUE when the object's local name is also a top-level name of another loaded module;
 * marks such objects (obj_set_dup_local). */
PEMB_EXPORT bool pemb_check_dup_cfg_obj(struct session_cb_t_ *session_cb, obj_template_t *obj);
/* "prefix:name" of the object into 'buff'. 0; 274 without prefix or name; 106 when
 * 'size' is too small (the buffer then holds ""). */
PEMB_EXPORT status_t get_dup_local_name(const obj_template_t *obj, xmlChar *buff, uint32_t size);

/* ---- modules ---- */

/* The session's module list (the shared module set's when it has one), or NULL. */
PEMB_EXPORT dlq_hdrT *get_modptrQ(struct session_cb_t_ *session_cb);
/* The session is past the top states and its module list is not empty. */
PEMB_EXPORT bool use_session_cb(struct session_cb_t_ *session_cb);
/* By name: the session's list (usable session only; first entry, so the newest
 * revision), else the core library's registry. NULL name or no list: internal error. */
PEMB_EXPORT qorv_module_t *pemb_find_module(struct server_cb_t_ *server_cb,
                                            struct session_cb_t_ *session_cb,
                                            const xmlChar *name);
PEMB_EXPORT qorv_module_t *find_module_in_session(struct session_cb_t_ *session_cb,
                                                  const xmlChar *name, const xmlChar *revision);
PEMB_EXPORT bool module_supported_by_session(struct session_cb_t_ *session_cb,
                                             const xmlChar *name, const xmlChar *revision);
PEMB_EXPORT bool feature_supported_by_session(struct session_cb_t_ *session_cb,
                                              const xmlChar *module, const xmlChar *revision,
                                              const xmlChar *feature);
/* Connected and the server announced with-defaults. */
PEMB_EXPORT bool session_has_with_defaults(struct session_cb_t_ *session_cb);
/* The YANG library set id the manager library keeps for the session, or NULL. */
PEMB_EXPORT const xmlChar *get_session_cap_yanglib_setid(struct session_cb_t_ *session_cb);

PEMB_EXPORT qorv_module_t *get_netconf_mod(struct server_cb_t_ *server_cb,
                                           struct session_cb_t_ *session_cb);
PEMB_EXPORT qorv_module_t *get_netconf_nmda_mod(struct server_cb_t_ *server_cb,
                                                struct session_cb_t_ *session_cb);
PEMB_EXPORT qorv_module_t *get_datastores_mod(struct server_cb_t_ *server_cb,
                                              struct session_cb_t_ *session_cb);
PEMB_EXPORT qorv_module_t *get_origin_mod(struct server_cb_t_ *server_cb,
                                          struct session_cb_t_ *session_cb);
PEMB_EXPORT qorv_module_t *get_notif_mod(struct server_cb_t_ *server_cb,
                                         struct session_cb_t_ *session_cb);
PEMB_EXPORT qorv_module_t *get_new_notif_mod(struct server_cb_t_ *server_cb,
                                             struct session_cb_t_ *session_cb);
PEMB_EXPORT qorv_module_t *get_yang_push_mod(struct server_cb_t_ *server_cb,
                                             struct session_cb_t_ *session_cb);
/* "harvane-system" from the session's list, any revision. */
PEMB_EXPORT qorv_module_t *get_cancel_notif_mod(struct session_cb_t_ *session_cb);
/* Make the output node "data" of get-data a root node, once per session. */
PEMB_EXPORT void fix_nmda_get_data(struct server_cb_t_ *server_cb,
                                   struct session_cb_t_ *session_cb);

/* ---- connected sessions ---- */
PEMB_EXPORT struct session_cb_t_ *get_first_connected(struct server_cb_t_ *server_cb);
PEMB_EXPORT struct session_cb_t_ *get_next_connected(struct session_cb_t_ *session_cb);
/* The connected session with manager session id 'sid'; 0 gives NULL. */
PEMB_EXPORT struct session_cb_t_ *get_session_cb_from_sid(struct server_cb_t_ *server_cb,
                                                          uint32_t sid);
/* 233 without a block, else 0. */
PEMB_EXPORT status_t ok_to_start_session(struct server_cb_t_ *server_cb);

/* ---- configuration mode ---- */
/* Both given, of one object, and for list entries equal keys. */
PEMB_EXPORT bool check_edit_vals(val_value_t *a, val_value_t *b);
/* check_edit_vals holds at every level from 'a' and 'b' up to a's root. */
PEMB_EXPORT bool check_real_match(val_value_t *a, val_value_t *b);
/* The first pending edit of the session that belongs to the edit in progress, or NULL. */
PEMB_EXPORT struct config_edit_t_ *get_edit(struct session_cb_t_ *session_cb);
/* Manual edit mode, on a leaf-like current object: with an edit value and nothing
 * marked pending, free the edit tree and forget the edit in progress. */
PEMB_EXPORT void check_clean_etree_after_pending_edit(struct session_cb_t_ *session_cb);

/* ---- show and completion ---- */
/* The single child of an "rpc-reply" value (and the single child of its "data"). */
PEMB_EXPORT val_value_t *get_data_node_for_show(val_value_t *value);
PEMB_EXPORT bool is_show_command(const xmlChar *module, const xmlChar *name);
PEMB_EXPORT bool need_check_show_data(struct server_cb_t_ *server_cb,
                                      struct session_cb_t_ *session_cb);
/* 0 when the object may be offered as a command; 233 for a missing argument; 2001 for
 * a local non-top command while no session is connected. */
PEMB_EXPORT status_t check_custom_cmd_for_tab(struct server_cb_t_ *server_cb,
                                              struct session_cb_t_ *session_cb,
                                              obj_template_t *obj);

#endif
