/*
 * Command control: the command table of a server control block, the command-line
 * handler that the manager library's loop calls for the next line, reading a typed
 * line at the prompt, and handing a line to its command.
 *
 * The table holds the local commands whose handlers exist; so far that is "quit".
 * Lines come from the terminal (interactive) and nowhere else yet: start-up scripts
 * and commands, script files, test suites and the gateway join as those services land.
 * A line whose first word names no command of the table is an unrecognised command.
 *
 * Not for: the server control blocks (tessor_cmd.h), the settings (tessor_vars.h).
 */
#ifndef VELORIN_PEMB_TESSOR_CONTROL_H
#define VELORIN_PEMB_TESSOR_CONTROL_H

#include <stdbool.h>
#include <stdint.h>

#include <libtecla.h>

#include "pemb/pemb_export.h"
#include "pemb/tessor.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* The handler of a command: block, session, the command's RPC, the whole line and the
 * length of its command word. */
typedef status_t (*tessor_command_cbfn_t)(struct server_cb_t_ *server_cb,
                                          struct session_cb_t_ *session_cb,
                                          obj_template_t *rpc, const xmlChar *line,
                                          uint32_t len);

/* One entry of the command table. */
typedef struct tessor_command_t_ {
    xmlChar *name;              /* owned; the key */
    obj_template_t *rpc;
    bool top;                   /* may run with no session connected */
    bool client;                /* program modes 1, 4, 5 */
    bool shell;                 /* program mode 2 */
    bool controller;            /* program mode 3 */
    bool other_module;          /* the RPC is not of module "tessor" */
    tessor_command_cbfn_t callback;
} tessor_command_t;

/* ---- the table ---- */

/* Create the block's empty table. 233 for a NULL block; 7 when it exists; 3 memory. */
PEMB_EXPORT status_t init_tessor_commands(struct server_cb_t_ *server_cb);
/* Free the table and all entries. NULL is ignored. */
PEMB_EXPORT void clean_tessor_commands(struct server_cb_t_ *server_cb);
/* The entry of 'name', or NULL. */
PEMB_EXPORT tessor_command_t *find_tessor_command(struct server_cb_t_ *server_cb,
                                                  const xmlChar *name);
/* Register the RPC 'command' of module 'modname' with its handler and flags. 0; 224
 * already registered (logged); 250 no such module or RPC; 274 module "tessor" not
 * loaded; 3 memory; 2 for NULL pointers. */
PEMB_EXPORT status_t register_command(struct server_cb_t_ *server_cb, const xmlChar *modname,
                                      const xmlChar *command, tessor_command_cbfn_t cbfn,
                                      bool top, bool client, bool shell, bool controller);
/* Register the client's local commands; the first failure is returned. */
PEMB_EXPORT status_t tessor_cmd_init_commands(struct server_cb_t_ *server_cb);
/* Register the custom commands named by the "custom-command" parameters. 233 for NULL
 * pointers, else 0 (each failure is logged). */
PEMB_EXPORT status_t tessor_cmd_init_custom_commands(struct server_cb_t_ *server_cb,
                                                     val_value_t *valset,
                                                     program_mode_t program_mode);

/* ---- lines ---- */

/* The manager library's command-line handler: takes at most one line per call. */
PEMB_EXPORT void tessor_stdin_handler(void);
/* Read one typed line (continuations joined) into the block's line buffer. NULL with
 * *res 240 when reading failed, 106 for a line over 65,534 characters. */
PEMB_EXPORT xmlChar *get_cmd_line(struct server_cb_t_ *server_cb,
                                  struct session_cb_t_ *session_cb, status_t *res,
                                  bool *session_dropped);
/* Write the prompt into 'buff' (never more than 'bufflen' bytes, terminated). */
PEMB_EXPORT void get_prompt(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                            xmlChar *buff, uint32_t bufflen);
/* The line editor's inactivity callback (every 10 ms while it waits). */
PEMB_EXPORT GL_TIMEOUT_FN(get_line_timeout);
/* The break-key (SIGINT) handler: ends the program or cancels the command. */
PEMB_EXPORT void break_key_handler(int signo);
/* Run one line: its first word names the command. 0 for an empty line; 250 (logged)
 * for a word that names no command of the table; the handler's status otherwise. */
PEMB_EXPORT status_t tessor_run_line(struct server_cb_t_ *server_cb,
                                     struct session_cb_t_ *session_cb, xmlChar *line,
                                     bool do_line);

/* ---- commands ---- */

/* quit: state 10 for the current session, and the manager loop is asked to stop. */
PEMB_EXPORT status_t do_quit(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                             obj_template_t *rpc, const xmlChar *line, uint32_t len);

#endif
