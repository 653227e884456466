/*
 * Command control: the command-line handler that the manager library's loop calls for
 * the next line, the line sources in their fixed order (start-up script and command,
 * a line held back during a configuration refresh, a test-suite step, the script run
 * stack, the terminal or the gateway), reading a typed line at the prompt, the prompt,
 * the line editor's inactivity callback, the break key, and the line dispatcher that
 * hands a line to its assignment or command.
 *
 * A source with nothing to hand out answers "none" (2001) and the next one is asked: no
 * line is ever made up.
 *
 * Not for: the command table and the command dispatchers (tessor_cmd.h), the settings
 * (tessor_vars.h).
 */
#ifndef VELORIN_PEMB_TESSOR_CONTROL_H
#define VELORIN_PEMB_TESSOR_CONTROL_H

#include <stdbool.h>
#include <stdint.h>

#include <libtecla.h>

#include "pemb/pemb_export.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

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
/* Signal-safe: the program waits for the user's next command line and runs nothing. */
PEMB_EXPORT bool tessor_waits_for_command(void);
/* The line dispatcher: an assignment, an alias, a pipe suffix, configuration mode or a
 * command (top_command without a connected session, conn_command with one). A line on
 * a session that waits for a reply or is closing (any state but 2 and 5) runs nothing:
 * 274 with "Error: session is busy", and a pending assignment this line made is
 * dropped. 0 when the line was handled. */
PEMB_EXPORT status_t tessor_run_line(struct server_cb_t_ *server_cb,
                                     struct session_cb_t_ *session_cb, xmlChar *line,
                                     bool do_line);
/* Whether command lines are echoed: when a transcript is kept (not interactive, or a
 * log file open) at log level info or above. */
PEMB_EXPORT bool command_echo_on(void);
/* Echo the line, prefixed by the prompt, into the log for transcripts. */
PEMB_EXPORT void check_echo_command(struct server_cb_t_ *server_cb,
                                    struct session_cb_t_ *session_cb, const xmlChar *line);
/* The break-key mode the signal handler reads (lock-free); set wherever the mode
 * changes. */
PEMB_EXPORT void tessor_set_break_key_mode(uint32_t mode);
PEMB_EXPORT uint32_t tessor_get_break_key_mode(void);

/* ---- commands ---- */

/* quit: state 10 for the current session, and the manager loop is asked to stop. */
PEMB_EXPORT status_t do_quit(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                             obj_template_t *rpc, const xmlChar *line, uint32_t len);

#endif
