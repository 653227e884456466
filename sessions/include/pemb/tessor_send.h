/*
 * The common road of a NETCONF request to the manager library, the switch of the current
 * session, the clean-up of a session whose manager session ended (deleted, kept for a
 * reconnect, or left idle), and small routines several services share: the XPath
 * variable callback, stored command lines, failed-module records, the display mode in
 * force and name helpers.
 *
 * A request's data is consumed on every path of send_request_to_server2; the session
 * waits for a reply (state 6) only after the manager library took the request.
 *
 * Not for: HTTP requests (tessor_http.h), the reply (tessor_reply.h).
 */
#ifndef VELORIN_PEMB_TESSOR_SEND_H
#define VELORIN_PEMB_TESSOR_SEND_H

#include <stdbool.h>
#include <stdint.h>

#include "mgr/mgr_rpc.h"
#include "pemb/pemb_export.h"
#include "qorv/display_mode.h"
#include "qorv/dlq.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;
struct val_value_t_;
struct xpath_pcb_t_;
struct mgr_rpc_req_t_;
struct failedptr_t_;

/* A stored copy of one trimmed input line. */
typedef struct rawline_t_ {
    dlq_hdrT qhdr;
    xmlChar *line;
} rawline_t;

/* A record holding 'line' without leading and trailing white space; NULL when memory
 * runs out. */
PEMB_EXPORT rawline_t *new_rawline(const xmlChar *line);
/* NULL is ignored. */
PEMB_EXPORT void free_rawline(rawline_t *rawline);

/* Give the request a fresh trace id. 0; 3 when memory runs out. */
PEMB_EXPORT status_t set_request_trace_id(struct mgr_rpc_req_t_ *req);

/* The settings block that counts for a session: its own, unless it is the default session
 * or per-session settings are off. */
PEMB_EXPORT const struct session_vars_t_ *session_settings(const struct session_cb_t_ *session_cb);

/* Hand 'req' to the manager library with tessor_reply_handler. 0 with the session waiting
 * for the reply (state 6); else the send status, the request freed and the session as it
 * was (it never waits for a reply that cannot come). */
PEMB_EXPORT status_t send_request_and_wait(struct session_cb_t_ *session_cb, ses_cb_t *scb,
                                           struct mgr_rpc_req_t_ *req);
/* The same with another reply callback, one that ends in tessor_reply_handler. */
PEMB_EXPORT status_t send_request_and_wait_with(struct session_cb_t_ *session_cb, ses_cb_t *scb,
                                                struct mgr_rpc_req_t_ *req,
                                                mgr_rpc_cbfn_t replycb);

/* The server control block whose session queue holds 'session_cb'; NULL when none. */
PEMB_EXPORT struct server_cb_t_ *find_server_cb_of_session(const struct session_cb_t_ *session_cb);
/* The server control block whose session queue holds the record of manager session 'sid',
 * with that record in *found; NULL (and *found NULL) when none. */
PEMB_EXPORT struct server_cb_t_ *find_server_cb_of_sid(ses_id_t sid,
                                                       struct session_cb_t_ **found);

/* Send 'reqdata' (consumed on every path) as RPC 'rpc' on the session's manager session
 * with tessor_reply_handler. 0 with the session in state 6; 233 for a missing argument;
 * 274 without a server control block or manager session; 3 for memory; else the send
 * status (the session unchanged). */
PEMB_EXPORT status_t send_request_to_server2(struct server_cb_t_ *server_cb,
                                             struct session_cb_t_ *session_cb,
                                             struct obj_template_t_ *rpc,
                                             struct val_value_t_ *reqdata);
/* The same with the block looked up from the session. */
PEMB_EXPORT status_t send_request_to_server(struct session_cb_t_ *session_cb,
                                            struct obj_template_t_ *rpc,
                                            struct val_value_t_ *reqdata);

/* Clean up after the session's manager session ended or was abandoned ('status' says
 * why: 1010, 368, 317, 400, 2002, ...): the record returns to state 2 and is then
 * deleted (with its profile), kept for a reconnect or kept idle. */
PEMB_EXPORT void clear_server_cb_session(struct server_cb_t_ *server_cb,
                                         struct session_cb_t_ *session_cb, status_t status);
/* Drop a session found gone or closed (keepalive_flag 2 or 5) and mark it for a
 * reconnect. */
PEMB_EXPORT void server_drop_session(struct server_cb_t_ *server_cb,
                                     struct session_cb_t_ *session_cb);
/* Make a session current: its variables, log level and module queues come into force. */
PEMB_EXPORT void set_cur_session_cb(struct server_cb_t_ *server_cb,
                                    struct session_cb_t_ *session_cb);
/* The first connected session becomes current, else the default one. */
PEMB_EXPORT void set_new_cur_session(struct server_cb_t_ *server_cb);

/* The XPath variable callback: the variable of the run-stack context the pcb carries;
 * *res 0, or 250 when it does not exist. */
PEMB_EXPORT struct val_value_t_ *xpath_getvar_fn(struct xpath_pcb_t_ *pcb,
                                                 const xmlChar *name, status_t *res);

/* Run "mgrload module=<module> [revision=<revision>] [<extra>]" on the default block's
 * current session. 0 when the module is loaded afterwards; 360 without a module, or when
 * the command worked but the module is still not loaded; the command's own status when
 * it failed or was refused (it reported its error); 274 without a server control block;
 * 3 for memory. */
PEMB_EXPORT status_t call_do_mgrload(const xmlChar *module, const xmlChar *revision,
                                     const xmlChar *extra);

/* The display mode of an output pipe when it sets one, else the session's setting. */
PEMB_EXPORT qorv_display_mode_t get_display_mode(struct session_cb_t_ *session_cb);

/* Remove every 'ch' from 'text' in place; NULL is ignored. */
PEMB_EXPORT void removeChar(xmlChar *text, xmlChar ch);
/* The server address of SSH_CONNECTION (its third field), allocated; NULL when missing
 * or malformed. */
PEMB_EXPORT xmlChar *get_server_addr_from_ssh(void);

/* Failed-module records of a session (failedQ). */
PEMB_EXPORT void free_failedptr(struct failedptr_t_ *fp);
PEMB_EXPORT bool check_failedptr(const xmlChar *name, const xmlChar *revision,
                                 struct server_cb_t_ *server_cb,
                                 struct session_cb_t_ *session_cb);

/* The manager session exists and the server has the notification and interleave
 * capabilities. */
PEMB_EXPORT bool notifications_supported(ses_cb_t *scb);
/* Hidden, or hidden from the command line; false for NULL. */
PEMB_EXPORT bool is_hidden_obj(const struct obj_template_t_ *obj);
/* Length of prefix:name (1 + name without a prefix; 0 for NULL). */
PEMB_EXPORT uint32_t get_length_of_nodename_with_prefix(const struct obj_template_t_ *obj);
/* Allocated prefix:name; NULL for NULL or when memory runs out. */
PEMB_EXPORT xmlChar *get_nodename_with_prefix(const struct obj_template_t_ *obj);

/* When 'newvalset' lacks the parameter 'obj' (its module and name) and 'oldvalset' has
 * it, a clone of the old one is added to the new set. 0, or 3 when the clone fails. */
PEMB_EXPORT status_t clone_old_parm(struct val_value_t_ *oldvalset,
                                    struct val_value_t_ *newvalset,
                                    struct obj_template_t_ *obj);
/* The child of 'parent' named by the first 'len' bytes of 'name', matched with the
 * session's match-names and alt-names settings; NULL when there is none. */
PEMB_EXPORT struct obj_template_t_ *find_child_obj_str(struct session_cb_t_ *session_cb,
                                                       struct obj_template_t_ *parent,
                                                       const xmlChar *name, uint32_t len);
/* Module name and revision of a capability URI that holds "?module=" and "revision=":
 * the text after the first "=" behind "?" up to "&", and the text after "revision=" up
 * to "&" (at most 10 bytes); pointers into 'text' and their lengths. 250 otherwise. */
PEMB_EXPORT status_t parse_added_cap_text(const xmlChar *text, const xmlChar **name,
                                          uint32_t *namelen, const xmlChar **rev,
                                          uint32_t *revlen);
/* Module name and revision of the added-capability leaf of a capability-change event
 * ('module': the event's module, NULL for any): pointers into the leaf's text and their
 * lengths (the revision at most 10). 250 when the leaf, "?module=" or "revision=" is
 * missing. */
PEMB_EXPORT status_t get_mod_ver_from_added_cap_event(struct qorv_module_t_ *module,
                                                      struct val_value_t_ *event,
                                                      const xmlChar **name,
                                                      uint32_t *namelen, const xmlChar **rev,
                                                      uint32_t *revlen);
/* An OPTIONS keepalive on every connected, idle RESTCONF or YANG-API session of the
 * block (for hosts). */
PEMB_EXPORT void check_rstfconf_sessions(struct server_cb_t_ *server_cb);

#endif
