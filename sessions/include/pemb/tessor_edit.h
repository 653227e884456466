/*
 * Edits: the one sender of <edit-config> (RFC 6241 section 7.2) and the edit commands
 * merge, replace, create, delete, remove, delete-all, remove-all and insert. On RESTCONF
 * sessions the edit commands send the edit to the resource instead (RFC 8040 4.4-4.7).
 *
 * Not for: building the content (tessor_request.h), configuration mode.
 */
#ifndef VELORIN_PEMB_TESSOR_EDIT_H
#define VELORIN_PEMB_TESSOR_EDIT_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/op.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;
struct val_value_t_;

/* <edit-config> on the session's default target with 'content' (its ancestors from
 * 'valroot' when given). Owns valroot (else content) from the call on. 'whole': the
 * content is the whole configuration (delete-all, remove-all). 0 with the session in
 * state 6; 273 no writable target or no edit-config; 274 an empty when-guarded top. */
PEMB_EXPORT status_t send_edit_config_to_server(struct server_cb_t_ *server_cb,
                                                struct session_cb_t_ *session_cb,
                                                struct val_value_t_ *valroot,
                                                struct val_value_t_ *content, bool whole,
                                                uint32_t timeout, op_defop_t defop);
/* As send_edit_config_to_server, to this session alone even when it is a member of a
 * session group (one member's own step of the group's edit). */
PEMB_EXPORT status_t send_edit_config_to_session(struct server_cb_t_ *server_cb,
                                                 struct session_cb_t_ *session_cb,
                                                 struct val_value_t_ *valroot,
                                                 struct val_value_t_ *content, bool whole,
                                                 uint32_t timeout, op_defop_t defop);

/* delete-all and remove-all on NETCONF, first step: <get-config> of the target's
 * instances from the default target, the session in CMD_MODE_EDIT_ALL. Owns valroot
 * (else content). 0 with the session in state 6; 273 no writable target. */
PEMB_EXPORT status_t start_edit_all(struct server_cb_t_ *server_cb,
                                    struct session_cb_t_ *session_cb,
                                    struct val_value_t_ *valroot, struct val_value_t_ *content,
                                    op_editop_t editop, uint32_t timeout);
/* Second step, from the reply dispatch: <edit-config> with default-operation none that
 * deletes (delete-all) or removes (remove-all) each instance found, named by its keys or
 * value. No instance: delete-all fails (272), remove-all sends nothing (0). The session
 * returns to CMD_MODE_NONE. */
PEMB_EXPORT status_t edit_all_handle_reply(struct server_cb_t_ *server_cb,
                                           struct session_cb_t_ *session_cb,
                                           struct val_value_t_ *reply, bool anyerrors);

/* The common edit handler. */
PEMB_EXPORT status_t do_edit(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                             struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len,
                             op_editop_t editop);

/* tessor_command_cbfn_t handlers. */
PEMB_EXPORT status_t do_merge(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                              struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_replace(struct server_cb_t_ *server_cb,
                                struct session_cb_t_ *session_cb, struct obj_template_t_ *rpc,
                                const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_create(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                               struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_delete(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                               struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_remove(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                               struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_delete_all(struct server_cb_t_ *server_cb,
                                   struct session_cb_t_ *session_cb,
                                   struct obj_template_t_ *rpc, const xmlChar *line,
                                   uint32_t len);
PEMB_EXPORT status_t do_remove_all(struct server_cb_t_ *server_cb,
                                   struct session_cb_t_ *session_cb,
                                   struct obj_template_t_ *rpc, const xmlChar *line,
                                   uint32_t len);
PEMB_EXPORT status_t do_insert(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                               struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);

#endif
