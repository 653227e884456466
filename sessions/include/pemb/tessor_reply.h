/*
 * The reply callback of every request: it finishes the RESTCONF and YANG-API bring-up
 * exchanges, prints the reply in the session's display mode (through the output capture,
 * pipes and pager), runs the reply hooks (registered response handlers), validates the
 * reply when asked, completes a pending assignment of the reply and hands it to the
 * dispatch by command mode (process_session_reply). It frees request and reply on every
 * path and returns whether the session lives on.
 *
 * Printing, for a reply of the session's current command (command mode 1) with
 * echo-replies on: "RPC OK Reply", "RPC Data Reply" with the data, or "RPC Error Reply"
 * with every field of each rpc-error; RESTCONF replies as "REST ... Reply" with the HTTP
 * status of errors. Replies of the engine's own follow-up work print only at debug2.
 *
 * Not for: sending (tessor_send.h, tessor_http.h), the registry of response handlers
 * (tessor_register_rsp.h).
 */
#ifndef VELORIN_PEMB_TESSOR_REPLY_H
#define VELORIN_PEMB_TESSOR_REPLY_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "pemb/tessor_register_rsp.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"
#include "quib/session.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct mgr_rpc_req_t_;
struct mgr_rpc_rpy_t_;

/* The reply callback (rpy NULL: the request failed). True while the session lives on. */
PEMB_EXPORT bool tessor_reply_handler(ses_cb_t *scb, struct mgr_rpc_req_t_ *req,
                                      struct mgr_rpc_rpy_t_ *rpy);
/* The reply callback of a RESTCONF event-stream request. */
PEMB_EXPORT bool tessor_reply_sse_handler(ses_cb_t *scb, struct mgr_rpc_req_t_ *req,
                                          struct mgr_rpc_rpy_t_ *rpy);
/* The reply to the entry-point request: the XRD document's entry point, else
 * 'default_entry' (with a warning). Frees 'req' and 'rpy'. 0; 3 for memory; the failure
 * of setting the entry point. */
PEMB_EXPORT status_t tessor_reply_process_xrd(ses_cb_t *scb, struct mgr_rpc_rpy_t_ *rpy,
                                              struct mgr_rpc_req_t_ *req,
                                              struct session_cb_t_ *session_cb,
                                              const xmlChar *default_entry);

/* Print one NETCONF (or shell) reply. 'session' is the host's handle of the manager
 * session: a host that records responses gets nothing printed, a host's response file gets
 * the dumps, and in library mode the handle reads the reply. 'per_error': program modes 2
 * and 3 print errors tag by tag; 'sid': the server's session id; 'gui': the block's
 * GUI-client flag. *type 3 ok, 4 data, 5 error; *printed: something was written;
 * *had_error: an rpc-error. */
PEMB_EXPORT void print_netconf_response(struct server_cb_t_ *server_cb, quib::Session &session,
                                        struct mgr_rpc_req_t_ *req, struct mgr_rpc_rpy_t_ *rpy,
                                        struct session_cb_t_ *session_cb, bool per_error,
                                        uint32_t sid, bool gui, response_type_t *type,
                                        bool *printed, bool *had_error);
/* Print one RESTCONF or YANG-API reply; an error reply records its HTTP status and marks
 * the session for a reconnect (not over CoAP). */
PEMB_EXPORT void print_rest_response(quib::Session &session, struct mgr_rpc_req_t_ *req,
                                     struct mgr_rpc_rpy_t_ *rpy,
                                     struct session_cb_t_ *session_cb, bool per_error,
                                     uint32_t sid, bool gui, ses_transport_t transport,
                                     response_type_t *type, bool *printed, bool *had_error);

#endif
