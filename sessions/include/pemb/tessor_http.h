/*
 * RESTCONF (RFC 8040) and YANG-API requests: the bring-up requests of a RESTCONF session
 * (entry point, the YANG library module list, the server's capabilities), GET
 * retrievals, edits and OPTIONS keepalives on a manager session, and the reading of the
 * XRD entry-point document and the capability list. Every request carries
 * tessor_reply_handler.
 *
 * The objects the requests are read against are looked up once at start-up
 * (tessor_http_init) in the client's modules harvane-yang-api, ietf-restconf,
 * harvane-restconf, ietf-restconf-monitoring, ietf-yang-library and xrd.
 *
 * A sender moves the session to state 6 (reply wait) only after the manager library
 * took the request: a refused send leaves the session as it was, so it never waits for a
 * reply that cannot come.
 *
 * Not for: the HTTP transport (the manager library), data paths (the request builders).
 */
#ifndef VELORIN_PEMB_TESSOR_HTTP_H
#define VELORIN_PEMB_TESSOR_HTTP_H

#include <stddef.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;
struct val_value_t_;
struct mgr_rpc_req_t_;
struct mgr_rpc_rpy_t_;

/* Load the modules and find the objects. 0; 7 on a second call; a module's load status
 * when it cannot be loaded; 250 when an object is missing. */
PEMB_EXPORT status_t tessor_http_init(void);
/* Forget all objects (a later tessor_http_init looks them up again). */
PEMB_EXPORT void tessor_http_cleanup(void);

/* The objects (NULL before tessor_http_init). */
PEMB_EXPORT struct obj_template_t_ *get_http_yang_api_obj(void);
PEMB_EXPORT struct obj_template_t_ *get_http_restconf_obj(void);
PEMB_EXPORT struct obj_template_t_ *get_http_caps_obj(void);
PEMB_EXPORT struct obj_template_t_ *get_http_modules_obj(void);
PEMB_EXPORT struct obj_template_t_ *get_http_xrd_obj(void);
/* The errors object for protocols 3 (YANG-API) and 6 (RESTCONF), else NULL. */
PEMB_EXPORT struct obj_template_t_ *get_http_errors_obj(qorv_protocol_t protocol);

/* "RESTCONF" or "YANG-API" for a session that speaks one (a NULL session included:
 * none); NULL otherwise. */
PEMB_EXPORT const char *http_protocol_name(const ses_cb_t *scb);
/* A command that only NETCONF carries, asked of another session: says so, naming the
 * session's protocol ('what' is the command or what it sends). Always 273. */
PEMB_EXPORT status_t refuse_without_netconf(const char *what, const ses_cb_t *scb);

/* GET /.well-known/host-meta. RESTCONF only (else 274). Success: state 4, entry-point
 * flag set; failure: the flag cleared. */
PEMB_EXPORT status_t send_http_entry_point_request(struct session_cb_t_ *session_cb,
                                                   ses_cb_t *scb, uint32_t timeout);
/* GET {entry}/yang-library-version, the start of the YANG-library exchange. RESTCONF
 * only (else 274). Success: state 4, modules-state flag set; failure: the flag cleared. */
PEMB_EXPORT status_t send_http_modules_request(struct session_cb_t_ *session_cb,
                                               ses_cb_t *scb, uint32_t timeout);
/* GET of a module's or submodule's text at 'url' (a YANG library's location or schema):
 * its path only, over the session's connection with its credentials; the reply's "data"
 * child holds the text as received. 274 when the session is no RESTCONF session, 258 for
 * a URL without a path. */
PEMB_EXPORT status_t send_http_module_text_request(struct session_cb_t_ *session_cb, ses_cb_t *scb,
                                                   const char *url, uint32_t timeout);
/* True when the bring-up has a YANG-library request to send next (after the version's
 * reply, or after a library that failed). */
PEMB_EXPORT bool http_yanglib_request_due(const struct session_cb_t_ *session_cb);
/* GET {entry}/data/ietf-yang-library:yang-library or .../modules-state, whichever is due.
 * Success: state 4, modules-state flag set. */
PEMB_EXPORT status_t send_http_yanglib_request(struct session_cb_t_ *session_cb, ses_cb_t *scb);
/* A reply of the bring-up's YANG-library exchange (the version, or a library). 0: go on
 * (maybe with a next request due; with neither library the warning is logged and the
 * session goes on with local modules); 267 when the server refused the credentials (the
 * failure line is logged). The library found is kept in session_cb->yanglib_data. */
PEMB_EXPORT status_t process_http_yanglib_reply(struct session_cb_t_ *session_cb, ses_cb_t *scb,
                                                const struct mgr_rpc_req_t_ *req,
                                                const struct mgr_rpc_rpy_t_ *rpy);
/* One error line for a failed bring-up request: method, path, status code and reason,
 * and the server's first error-message (else its error-tag). */
PEMB_EXPORT void log_http_bringup_failure(const struct mgr_rpc_req_t_ *req, const struct mgr_rpc_rpy_t_ *rpy);
/* The module-list request with the profile's time-out, else the session's timeout setting;
 * the module retrieval's one deadline starts here. */
PEMB_EXPORT status_t send_late_http_modules_request(struct session_cb_t_ *session_cb,
                                                    ses_cb_t *scb);
/* The module-list wait of the bring-up ends at the retrieval's deadline: the request still
 * out is dropped and no library is asked for any more (the session uses local modules). */
PEMB_EXPORT void end_http_yanglib_wait(struct session_cb_t_ *session_cb, ses_cb_t *scb);
/* GET {entry}/data/ietf-restconf-monitoring:restconf-state/capabilities. RESTCONF only
 * (else 274). Success: state 4. */
PEMB_EXPORT status_t send_http_capability_request(struct session_cb_t_ *session_cb,
                                                  ses_cb_t *scb);

/* GET {entry}{geturi}; 'errors_obj' NULL: the protocol's. 0 or the send status; 3 when
 * the request or the URI cannot be made. */
PEMB_EXPORT status_t send_http_get_to_server(struct session_cb_t_ *session_cb, ses_cb_t *scb,
                                             const xmlChar *geturi,
                                             struct obj_template_t_ *reply_obj,
                                             struct obj_template_t_ *errors_obj,
                                             uint32_t timeout);
/* An edit: create POST, replace PUT, merge PATCH, delete DELETE (no body), remove a
 * DELETE whose "not found" (404, or data-missing) reply is taken as done. 'content' and
 * 'editval' are consumed on every path (the body is 'editval', detached from 'content'
 * when it lives inside it). 273 for any other operation; 274 without an entry point; 3
 * for memory; else the send status. */
PEMB_EXPORT status_t send_http_edit_to_server(struct server_cb_t_ *server_cb,
                                              struct session_cb_t_ *session_cb, ses_cb_t *scb,
                                              const xmlChar *edituri,
                                              struct val_value_t_ *content,
                                              struct val_value_t_ *editval, uint32_t editop,
                                              struct obj_template_t_ *errors_obj,
                                              uint32_t timeout);
/* A RESTCONF merge of any path: PATCH of the datastore resource {+restconf}/data with
 * the 'count' top-level data nodes 'tops' in an ietf-restconf "data" body. Each is taken
 * out of its tree; 'owned', the tree they hang in (or one of them), is consumed on every
 * path. 258 without the ietf-restconf module; else as send_http_edit_to_server. */
PEMB_EXPORT status_t send_http_datastore_merge(struct server_cb_t_ *server_cb,
                                               struct session_cb_t_ *session_cb, ses_cb_t *scb,
                                               struct val_value_t_ *owned,
                                               struct val_value_t_ *const *tops, size_t count,
                                               uint32_t timeout);
/* OPTIONS {entry}{path} ('path' NULL: the entry point itself). */
PEMB_EXPORT status_t send_http_options_to_server(struct session_cb_t_ *session_cb,
                                                 ses_cb_t *scb, const xmlChar *path,
                                                 uint32_t timeout);

/* Read an XRD document: the first Link with rel "restconf" and a string href becomes the
 * entry point of the core session, the session and the profile's device. 258 when there
 * is no such link (or no child at all); 3 for memory; the core session's status. */
PEMB_EXPORT status_t process_http_xrd(struct session_cb_t_ *session_cb, ses_cb_t *scb,
                                      struct val_value_t_ *reply);
/* The capabilities reply: core state 5, each "capability" added as a standard one, else
 * as an enterprise one. 0, or the failure of adding an enterprise capability. */
PEMB_EXPORT status_t pemb_http_process_caps(ses_cb_t *scb, struct val_value_t_ *value);

#endif
