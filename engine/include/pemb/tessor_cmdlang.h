/*
 * The command language around a line: assignments at its start, alias expansion of its
 * first word, the start-up script, the disable lists and the client-side checks of
 * server RPCs.
 *
 * - "$x = value", "$$setting = value", "@file = value" and "@$var = value" store the
 *   value at once; with a command on the right side the target waits (one at a time per
 *   block) until finish_result_assign gets the command's result or reply. An empty right
 *   side deletes the variable or the file. Lines in a false branch assign nothing.
 * - expand_alias replaces the first word once; 2001 when there is no alias.
 * - is_a_disabled_command reads the disable lists (tessor_cli_util); the remote checks
 *   of server RPC input and replies live in tessor_valid.cpp.
 *
 * Not for: the settings themselves (tessor_vars.h), the dispatcher (tessor_control.h),
 * result files (tessor_assign.h), the alias queue (tessor_alias.h).
 */
#ifndef VELORIN_PEMB_TESSOR_CMDLANG_H
#define VELORIN_PEMB_TESSOR_CMDLANG_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "pemb/tessor_register_rsp.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* An assignment at the start of 'line'. *len: bytes of the assignment part (0: none);
 * *getval: a command follows (the whole line when *len is 0); *fileassign: the target
 * is a file. 0, or the refusal (logged). */
PEMB_EXPORT status_t check_assign_statement(struct server_cb_t_ *server_cb,
                                            struct session_cb_t_ *session_cb,
                                            const xmlChar *line, uint32_t *len, bool *getval,
                                            bool *fileassign, bool isdo);
/* Complete the block's pending result assignment with 'resultval' (taken over) or
 * 'resultstr'; the pending state is cleared on every path. */
PEMB_EXPORT status_t finish_result_assign(struct server_cb_t_ *server_cb,
                                          struct session_cb_t_ *session_cb,
                                          val_value_t *resultval, const xmlChar *resultstr);
/* The command of the pending assignment failed with 'cmdres': its error text is assigned
 * and, in place of "OK", the user is told that the command failed and what the target
 * now holds. The pending state is cleared on every path. */
PEMB_EXPORT status_t finish_failed_result_assign(struct server_cb_t_ *server_cb,
                                                 struct session_cb_t_ *session_cb,
                                                 status_t cmdres);
/* The "OK" of a completed assignment: at the prompt always, in a script only when its
 * lines are echoed (a transcript), so that a script's assignments print nothing of their
 * own on a terminal. */
PEMB_EXPORT void note_assignment_done(struct server_cb_t_ *server_cb);
/* The line with its first word replaced by its alias (a new buffer, caller frees), the
 * rest of the line kept from the blank after the word. NULL with *res 2001 when the
 * first word is no alias or no name, 3 on memory failure. */
PEMB_EXPORT xmlChar *expand_alias(const xmlChar *line, status_t *res);
/* Whether the disable lists name the command (prefix may be NULL). */
PEMB_EXPORT bool is_a_disabled_command(struct server_cb_t_ *server_cb, const xmlChar *prefix,
                                       const xmlChar *name);
PEMB_EXPORT bool is_a_cli_disabled_obj(obj_template_t *rpc);
/* Whether the command enable-password is disabled for the control block (false while
 * the client module's object is not loaded). */
PEMB_EXPORT bool is_enable_password_disabled(struct server_cb_t_ *server_cb);
/* Start the run-script file as "run script=<name>": 258 for an empty name, 250 without
 * the run command, else run's status. */
PEMB_EXPORT status_t do_startup_script(struct server_cb_t_ *server_cb,
                                       const xmlChar *runscript);
/* Client-side checks of a server RPC's input and of a reply (tessor_valid.cpp). */
PEMB_EXPORT status_t tessor_valid_remote_rpc_input(struct server_cb_t_ *server_cb,
                                                   struct session_cb_t_ *session_cb,
                                                   obj_template_t *rpc, val_value_t *input);
PEMB_EXPORT status_t tessor_valid_rpc_reply(struct server_cb_t_ *server_cb,
                                            struct session_cb_t_ *session_cb,
                                            obj_template_t *rpc, response_type_t kind,
                                            val_value_t *reply);

#endif
