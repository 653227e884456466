/*
 * Command-line helpers: disabled and hidden commands of a server control block.
 *
 * The disable lists are kept per block and freed with it; filling them from the
 * disable-command and hide-command parameters and the restricted modes of tarq-shell
 * joins this module with the command parser, so those parameters have no effect yet
 * (start-up still calls the functions in their place, and a given one is warned about).
 *
 * Not for: the command table (tessor_control.h).
 */
#ifndef VELORIN_PEMB_TESSOR_CLI_UTIL_H
#define VELORIN_PEMB_TESSOR_CLI_UTIL_H

#include <stdbool.h>

#include "pemb/pemb_export.h"
#include "pemb/tessor_util.h" /* interactive_mode, get_strparm, add_clone_parm */
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* Free both lists of the block (when the block is freed). NULL logs an internal error. */
PEMB_EXPORT void cli_disable_commands_cleanup(struct server_cb_t_ *server_cb);
/* Start-up: the disable-command and hide-command parameters of 'valset'; each of them,
 * restrict-edit-mode and with-enable-mode, when given, logs a warning that it has no
 * effect yet. 0; 2 for a NULL block. */
PEMB_EXPORT status_t check_cli_disabled_commands(struct server_cb_t_ *server_cb,
                                                 val_value_t *valset);
/* Start-up: with no-aliases set, the alias commands are disabled. */
PEMB_EXPORT void check_cli_no_aliases(struct server_cb_t_ *server_cb);
/* Disable one RPC of the client's module. */
PEMB_EXPORT void disable_pemb_rpc_obj(struct server_cb_t_ *server_cb, const xmlChar *rpcname);
/* Disable the editing commands (tarq-shell with restrict-edit-mode). */
PEMB_EXPORT void disable_cmds_for_restrict_edit_mode(struct server_cb_t_ *server_cb,
                                                     struct session_cb_t_ *session_cb);

#endif
