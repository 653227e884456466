/*
 * Saved module sets: the last YANG library (modules-state) received from each server and
 * each of its schema-mount points, kept in memory for the life of the server control
 * block. A later session announcing the same module-set-id rebuilds its capability list
 * from the saved set; missing submodules are fetched from it; commands ask whether a
 * module belongs to the server. Sets are keyed by server address and port, so two servers
 * on one host never share a set.
 *
 * Also: the module capability URI of one YANG library module entry, and the writable
 * target of a RESTCONF server from the features of "ietf-netconf".
 *
 * Not for: the on-disk YANG library cache (tessor_yanglib), the module cache (tessor_cache).
 */
#ifndef VELORIN_PEMB_TESSOR_MODULE_SET_H
#define VELORIN_PEMB_TESSOR_MODULE_SET_H

#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/qorv_const.h"
#include "qorv/qorv_list.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct val_value_t_;

typedef struct sub_module_state_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;
    xmlChar *revision;          /* NULL: none */
    bool missing;               /* no local copy when saved; cleared once fetched */
} sub_module_state_t;

typedef struct module_state_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;
    xmlChar *revision;
    xmlChar *namespacestr;
    xmlChar *capability;        /* module capability URI built last */
    bool implement;
    qorv_list_t features;       /* created empty */
    qorv_list_t deviations;     /* created empty */
    dlq_hdrT submoduleQ;        /* sub_module_state_t */
} module_state_t;

typedef struct qorvmod_set_server_cb_t_ {
    dlq_hdrT qhdr;
    xmlChar *address;
    uint16_t port;              /* 0: unknown */
    xmlChar *module_set_id;
    xmlChar *mount_module;      /* NULL for the top-level set */
    xmlChar *mount_label;
    bool changed;               /* a listed module was deleted from the module cache */
    dlq_hdrT module_stateQ;     /* module_state_t */
} qorvmod_set_server_cb_t;

/* Save the module set of a modules-state reply (or cached modules-state, or a mount
 * point's modules-state node). 0; 274 bad arguments or failed capability add; 225 no
 * module-set-id; 250 the set cannot be found again; 3 memory. */
PEMB_EXPORT status_t save_module_state_reply(struct server_cb_t_ *server_cb,
                                             struct session_cb_t_ *session_cb, ses_cb_t *scb,
                                             struct val_value_t_ *value, bool from_cache);
/* The saved set of the session's server (and current mount point), or NULL. */
PEMB_EXPORT qorvmod_set_server_cb_t *get_saved_module_set(struct server_cb_t_ *server_cb,
                                                          struct session_cb_t_ *session_cb);
/* Add the saved set's modules to the session's capability list. */
PEMB_EXPORT status_t process_saved_modset(struct server_cb_t_ *server_cb,
                                          struct session_cb_t_ *session_cb, ses_cb_t *scb,
                                          qorvmod_set_server_cb_t *set);
/* The module capability URI of a YANG library "module" entry (caller frees), or NULL
 * with *res 233 (missing name or namespace, nameless deviation) or 3. */
PEMB_EXPORT xmlChar *make_module_cap(struct val_value_t_ *module, status_t *res);
PEMB_EXPORT status_t update_caplist(ses_cb_t *scb, qorv_protocol_t protocol,
                                    struct val_value_t_ *module, module_state_t *modstate);
/* Target code (0 none, 1 candidate, 2 running, 5 both) and startup code (1 direct, 2
 * distinct) of a RESTCONF server from the features of its "ietf-netconf" entry. */
PEMB_EXPORT void restconf_target_codes(const struct val_value_t_ *module, uint32_t *target,
                                       uint32_t *start);
PEMB_EXPORT bool check_if_module_in_module_state(struct server_cb_t_ *server_cb,
                                                 struct session_cb_t_ *session_cb,
                                                 const xmlChar *modname);
PEMB_EXPORT sub_module_state_t *find_missing_sub_module(struct server_cb_t_ *server_cb,
                                                        struct session_cb_t_ *session_cb);
PEMB_EXPORT void all_module_sets_info(struct server_cb_t_ *server_cb, help_mode_t mode);
/* Mark every saved set listing the module or submodule; true when one was marked. */
PEMB_EXPORT bool check_deleted_module_in_module_set(struct server_cb_t_ *server_cb,
                                                    const xmlChar *modname,
                                                    const xmlChar *revision);
/* Free the block's saved module sets. */
PEMB_EXPORT void pemb_module_set_cleanup(struct server_cb_t_ *server_cb);
PEMB_EXPORT void free_module_set_cb(qorvmod_set_server_cb_t *set);
PEMB_EXPORT void free_module_state(module_state_t *modstate);
PEMB_EXPORT void free_sub_module_state(sub_module_state_t *submod);
/* The saved sets of a block (created empty on first use; never NULL for a block). */
PEMB_EXPORT dlq_hdrT *get_module_setQ(struct server_cb_t_ *server_cb);

#endif
