/*
 * The two requests the schema-driven command path cannot build: `rawrpc`, an <rpc> body
 * sent exactly as the user wrote it (typed, or a file given as @file), and `action`, a
 * YANG 1.1 action (RFC 7950 section 7.15) or an RPC inside a mounted schema, addressed
 * by its data path. Both are NETCONF only.
 *
 * Not for: the reply (tessor_reply.h), the schema-driven RPCs (tessor_request.h).
 */
#ifndef VELORIN_PEMB_TESSOR_RAWRPC_H
#define VELORIN_PEMB_TESSOR_RAWRPC_H

#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;
struct val_value_t_;

/* Send 'rawval' (the `rpc` leaf, or the external value naming the input file) as a raw
 * request of RPC object 'rpc'. The value belongs to the request after 0 and is freed on
 * failure. A body that is not one well-formed element, is itself an <rpc>, or holds
 * "]]>]]>" on a base:1.0 session is refused with a clear error and nothing sent (258). */
PEMB_EXPORT status_t send_rawrpc_to_server(struct session_cb_t_ *session_cb, ses_cb_t *scb,
                                           struct val_value_t_ *rawval,
                                           struct obj_template_t_ *rpc);

/* Send the action 'action_obj' with 'top', the data tree from the top down to the action
 * node and its input. On 0 the tree belongs to the request; on failure it is detached
 * again and stays with the caller. 236 without module yang-attributes, 250 without its
 * `action`, 274 without a manager session, 3 memory, else the send's status. */
PEMB_EXPORT status_t send_action_to_server(struct server_cb_t_ *server_cb,
                                           struct session_cb_t_ *session_cb,
                                           struct obj_template_t_ *action_obj,
                                           struct val_value_t_ *top, uint32_t timeout);

/* The command handlers (tessor_command_cbfn_t). */
PEMB_EXPORT status_t do_rawrpc(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                               struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_action(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                               struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);

#endif
