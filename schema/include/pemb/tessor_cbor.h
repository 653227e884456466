/*
 * SID information of the YANG-to-CBOR mapping: a server's SID assignments asked for with
 * "get-yang-sid-data" (module "harvane-yang-cbor") or taken from the YANG library cache,
 * and applied as the session's SID dictionary of the core library.
 *
 * Not for: the dictionary itself (qorv/sid.h), the cache files (tessor_yanglib).
 */
#ifndef VELORIN_PEMB_TESSOR_CBOR_H
#define VELORIN_PEMB_TESSOR_CBOR_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct ses_cb_t_;
struct obj_template_t_;
struct val_value_t_;

/* The SID step of a session once its modules are loaded: a cached copy for the
 * session's module-set-id (a publisher: its cache) is applied at once (0); else the
 * request is sent and command mode 20 set (the send status). 2001 when
 * "harvane-yang-cbor" is not loaded, 250 without its operation, 274 for a publisher
 * without cached SID information, 233 for NULL arguments; 0 without action when the
 * SID setting is off. */
PEMB_EXPORT status_t send_get_sid_info_to_server(struct server_cb_t_ *server_cb,
                                                 struct session_cb_t_ *session_cb);
/* The same for the manager session 'scb' (NULL: none alive): a UDP-Notif publisher's
 * core session is not one of the manager's sessions, so its collector passes it. 0
 * without action when the server control block's SID setting is off. */
PEMB_EXPORT status_t send_get_sid_info_for_scb(struct server_cb_t_ *server_cb,
                                               struct session_cb_t_ *session_cb,
                                               struct ses_cb_t_ *scb);
/* Apply a reply (or, 'from_cache', the cached copy): a new dictionary into the session's
 * sid_tree_id and the manager session's sid_dict_id, then each "sid-item"; a bad item is
 * logged and skipped. sid_info_ready is set, and a server reply cached, only once its
 * "data" has been applied. */
PEMB_EXPORT void handle_sid_info_reply(struct server_cb_t_ *server_cb,
                                       struct session_cb_t_ *session_cb,
                                       struct ses_cb_t_ *scb, struct val_value_t_ *reply,
                                       bool errors, bool from_cache);
/* Both arguments given and "harvane-yang-cbor" loaded. */
PEMB_EXPORT bool yang_cbor_encoding_supported(struct server_cb_t_ *server_cb,
                                              struct session_cb_t_ *session_cb);
/* The output object of "get-yang-sid-data"; NULL when the module or operation is
 * missing. */
PEMB_EXPORT struct obj_template_t_ *yang_cbor_sidinfo_obj(void);
/* The core session 'scb' now takes its notifications in CBOR: tells the user how they
 * are read. No standard frames them on a NETCONF session (the manager library takes each
 * framed message that is a CBOR map as one), and an HTTP event stream carries none. */
PEMB_EXPORT void yang_cbor_warn_notifications(struct ses_cb_t_ *scb);
/* Free a SID dictionary; 0 is ignored. */
PEMB_EXPORT void yang_cbor_clean_tree(uint32_t tree);

#endif
