/*
 * The command language in its least form, until assignments to commands and files,
 * aliases, disable lists, scripts and client-side validation of server RPCs land:
 *
 * - "$$name = value" changes a setting (through handle_config_assign); a system
 *   variable is refused with 361. Every other assignment ("$x = ...", "@file = ...",
 *   a command on the right side) is refused with 273: nothing is assigned or run.
 * - expand_alias answers "no alias" (2001); do_startup_script refuses with 273.
 *
 * Not for: the settings themselves (tessor_vars.h), the dispatcher (tessor_control.h).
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
/* The line with its first word replaced by an alias: 2001 (no alias) for now. */
PEMB_EXPORT xmlChar *expand_alias(const xmlChar *line, status_t *res);
/* Whether the disable lists name the command (prefix may be NULL). */
PEMB_EXPORT bool is_a_disabled_command(struct server_cb_t_ *server_cb, const xmlChar *prefix,
                                       const xmlChar *name);
PEMB_EXPORT bool is_a_cli_disabled_obj(obj_template_t *rpc);
/* Start the run-script file: 273 (logged) until scripts run. */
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
