/*
 * Output capture: a command's console output (a local command's handler or a printed
 * reply) is captured in a file of the program's own temporary folder and replayed line
 * by line through the output pipes, the pager or a host's terminal callback.
 * Terminal messages: the "term-msg" notifications of module "harvane-term-msg" that a
 * server sends to be shown on the user's terminal.
 *
 * Not for: the pipe and pager services themselves (console/).
 */
#ifndef VELORIN_PEMB_TESSOR_TERM_H
#define VELORIN_PEMB_TESSOR_TERM_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* Host hooks: the test callback says whether a command's output (is_reply: a server's
 * reply) is to be captured; the callback reads the captured file and writes what is to
 * be shown into the output file, non-zero: nothing shown. */
typedef bool (*pemb_term_test_cbfn_t)(struct session_cb_t_ *session_cb, const xmlChar *name,
                                      int is_reply);
typedef status_t (*pemb_term_cbfn_t)(struct session_cb_t_ *session_cb, const char *capfile,
                                     const char *outfile);

/* Start capturing a command's output when needed (pipe, paging, terminal callback).
 * 274 when capture is already active; the capture's status when it cannot start (the
 * pipe is cleared and the command must not run). */
PEMB_EXPORT status_t prep_session_output(struct server_cb_t_ *server_cb,
                                         struct session_cb_t_ *session_cb, const xmlChar *name,
                                         int is_reply);
/* End the capture and replay it (filters, redirect, pager). 0 when none was active. */
PEMB_EXPORT status_t finish_session_output(struct server_cb_t_ *server_cb,
                                           struct session_cb_t_ *session_cb,
                                           status_t command_res);
/* A command whose output is a reply still to come (show of server data): the capture
 * of its own lines ends and they are shown as they are, while the pipe stays for the
 * reply, whose output prep_session_output captures in turn. */
PEMB_EXPORT status_t pass_session_output_to_reply(struct server_cb_t_ *server_cb,
                                                  struct session_cb_t_ *session_cb);
/* Replace the host's terminal callbacks; NULL clears. */
PEMB_EXPORT void pemb_register_term_callback(pemb_term_test_cbfn_t test_cb, pemb_term_cbfn_t cb);

/* Load harvane-term-msg and register the term-msg handler. 7 on a second call. */
PEMB_EXPORT status_t term_msg_init(void);
PEMB_EXPORT void term_msg_cleanup(void);
/* The printable copy of a server's text (a terminal message, a notification's echo):
 * control characters other than newline and tab (C0, DEL, C1) shown as \xNN.
 * malloc'd; NULL when memory runs out. */
PEMB_EXPORT xmlChar *term_msg_escape(const xmlChar *text);

#endif
