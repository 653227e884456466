/*
 * Disabled and hidden commands of a server control block.
 *
 * Two lists per block (freed with it): disabled commands are refused, left out of help
 * and never enter the command table; hidden commands have their schema objects marked
 * hidden. An entry names a command, optionally with the XML prefix of its module (no
 * prefix: the name in every module). The lists are filled from disable-command and
 * hide-command, cli_disable_command, no-aliases, restrict-edit-mode, enable mode of
 * tarq-shell, and after each connect with server-commands false; an entry is never added
 * twice, so reconnects leave the lists as they were.
 *
 * While the current session is in configuration mode the six NETCONF editing operations
 * are never disabled, unless restrict-edit-mode disabled them.
 *
 * Not for: the command table (tessor_cmd.h).
 */
#ifndef VELORIN_PEMB_TESSOR_CLI_UTIL_H
#define VELORIN_PEMB_TESSOR_CLI_UTIL_H

#include <stdbool.h>

#include "pemb/pemb_export.h"
#include "pemb/tessor_util.h" /* interactive_mode, get_strparm, add_clone_parm */
#include "qorv/dlq.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* One entry of either list. */
typedef struct cli_command_t_ {
    dlq_hdrT qhdr;
    xmlChar *prefix;        /* XML prefix of the command's module; NULL: any module */
    xmlChar *name;
} cli_command_t;

/* The NETCONF operations of restrict-edit-mode and of the configuration-mode exemption. */
PEMB_EXPORT extern const char *const kNetconfOperations[6];

/* Free both lists of the block (when the block is freed). NULL logs an internal error. */
PEMB_EXPORT void cli_disable_commands_cleanup(struct server_cb_t_ *server_cb);
/* Start-up: the disable-command and hide-command parameters of 'valset' fill the lists;
 * client RPCs the hidden list names are marked hidden. 0; 258 for a value that cannot be
 * added; 274 for a NULL argument. */
PEMB_EXPORT status_t check_cli_disabled_commands(struct server_cb_t_ *server_cb,
                                                 val_value_t *valset);
/* Start-up: with no-aliases set, the alias commands are disabled. */
PEMB_EXPORT void check_cli_no_aliases(struct server_cb_t_ *server_cb);
/* Disable one RPC of the client's module. */
PEMB_EXPORT void disable_pemb_rpc_obj(struct server_cb_t_ *server_cb, const xmlChar *rpcname);
/* Disable the editing commands (tarq-shell with restrict-edit-mode). */
PEMB_EXPORT void disable_cmds_for_restrict_edit_mode(struct server_cb_t_ *server_cb,
                                                     struct session_cb_t_ *session_cb);
/* After connecting: mark the session's RPCs the lists name disabled or hidden. */
PEMB_EXPORT void check_server_commands_forced_disabled(struct server_cb_t_ *server_cb,
                                                       struct session_cb_t_ *session_cb);
/* After connecting, with server-commands false: disable every server RPC outside the
 * module with prefix "nc". */
PEMB_EXPORT void check_cli_server_commands_disabled(struct server_cb_t_ *server_cb,
                                                    struct session_cb_t_ *session_cb);
/* The disabled list names the command (no configuration-mode exemption). */
PEMB_EXPORT bool cli_disabled_list_match(struct server_cb_t_ *server_cb, const xmlChar *prefix,
                                         const xmlChar *name);
/* The hidden list names the command; a NULL argument logs an internal error. */
PEMB_EXPORT bool is_a_hidden_command(struct server_cb_t_ *server_cb, const xmlChar *prefix,
                                     const xmlChar *name);
/* Add "name" or "prefix:name" to the default block's disabled list: 0; 274 for NULL or
 * no default block; 258 for an empty text; 3 when memory runs out. */
PEMB_EXPORT status_t cli_disable_command(const xmlChar *command);
/* Configuration mode needs config-commit: config-commit-mode on and edits going to the
 * candidate datastore. NULL logs an internal error and gives false. */
PEMB_EXPORT bool need_config_commit_cmd(struct session_cb_t_ *session_cb);
/* Entries of the disabled (or hidden) list. */
PEMB_EXPORT uint32_t cli_disabled_count(struct server_cb_t_ *server_cb, bool hidden);

#endif
