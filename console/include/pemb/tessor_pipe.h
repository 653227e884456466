/*
 * Output pipes of command lines ("| include ...", "| redirect ..."): splitting the line
 * at the first bar outside quotes, parsing the pipe parameters, selecting each output
 * line and writing selected lines to a redirect file. The state lives in the session
 * control block (pipe_cb_t) for one command line.
 *
 * Not for: capture and replay of output (tessor_term), the pager (tessor_more).
 */
#ifndef VELORIN_PEMB_TESSOR_PIPE_H
#define VELORIN_PEMB_TESSOR_PIPE_H

#include <stdbool.h>
#include <stdio.h>

#include "pemb/pemb_export.h"
#include "qorv/display_mode.h"
#include "qorv/dlq.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct val_value_t_;
struct _xmlRegexp;
struct pipe_regex_t_;
struct completion_state_t_;
struct session_cb_t_;

/* One filter of a pipe. */
typedef struct pipe_filter_t_ {
    dlq_hdrT qhdr;
    struct val_value_t_ *filter_val;   /* borrowed: a child of pipe_val */
    struct _xmlRegexp *filter_regex;   /* owned; NULL: a plain substring */
    char *filter_literals;             /* owned or NULL: texts every match of the
                                        * expression holds in this order, each
                                        * ending in NUL, the last one empty; a line
                                        * without them is not matched (no call into
                                        * libxml2) */
    struct pipe_regex_t_ *filter_pcre;  /* owned or NULL: the same expression on PCRE2
                                        * (tessor_pipe_regex), asked first; NULL when
                                        * it is left to libxml2 */
} pipe_filter_t;

/* The pipe state of one session. */
typedef struct pipe_cb_t_ {
    dlq_hdrT excludeQ;                 /* pipe_filter_t, in order given */
    dlq_hdrT includeQ;                 /* pipe_filter_t, in order given */
    xmlChar *pipe_cmd;                 /* owned; non-NULL exactly while a pipe is active */
    struct val_value_t_ *pipe_val;     /* owned; parsed pipe parameters */
    pipe_filter_t *begin_filter;       /* owned; freed once it has matched */
    xmlChar *redirect_file;            /* owned; full path */
    bool redirect_append;              /* the target existed when parsed */
    qorv_display_mode_t display_mode;
    FILE *redirect_fp;                 /* open only while one line is written */
    bool separator_done;
} pipe_cb_t;

/* Find the container "pipe" and the objects "xml" and "json" of module "tessor".
 * 274 without the module; 250 when an object is missing. */
PEMB_EXPORT status_t tessor_pipe_init(void);
PEMB_EXPORT void tessor_pipe_init_session(pipe_cb_t *pipe_cb);
/* Free every filter, the pipe text, the parsed value and the redirect name. NULL: no-op. */
PEMB_EXPORT void tessor_pipe_clean_session(pipe_cb_t *pipe_cb);
/* Split 'line' at the first bar outside quotes (the line is cut there) and parse the
 * pipe text. 0 also for a line without a bar; 233 for an empty pipe; 258 a bad value or
 * filter; 225 without a default server control block; tokenizer and parser statuses. */
PEMB_EXPORT status_t tessor_pipe_check_save(struct session_cb_t_ *session_cb, xmlChar *line);
/* The pipe text of the current line, NULL when no pipe is active. */
PEMB_EXPORT const xmlChar *tessor_pipe_get_command(struct session_cb_t_ *session_cb);
/* The display mode chosen by the active pipe, else 0. */
PEMB_EXPORT qorv_display_mode_t tessor_pipe_get_display_mode(struct session_cb_t_ *session_cb);
/* Whether one output line is selected; *add_newline asks the caller for "\n\n" first. */
PEMB_EXPORT bool tessor_pipe_include_line(struct session_cb_t_ *session_cb, const xmlChar *line,
                                          bool *add_newline);
/* Append one selected line to the redirect file: 2001 when nothing is redirected. */
PEMB_EXPORT status_t tessor_pipe_redirect_line(struct session_cb_t_ *session_cb,
                                               const xmlChar *line);
/* Whether 'command' may run with the active pipe. */
PEMB_EXPORT bool tessor_pipe_command_allowed(struct session_cb_t_ *session_cb,
                                             const xmlChar *command);
/* Completion: *pipestart is the offset after the first bar of the first 'len' bytes,
 * or -1. Tokenizer statuses; 3 when memory runs out. */
PEMB_EXPORT status_t tessor_pipe_check_tab(const xmlChar *line, uint32_t len, int *pipestart);
/* Help after a bar: the pipe parameters, in schema order, onto the help list. The first
 * failure of add_obj_backptr; 7 before tessor_pipe_init. */
PEMB_EXPORT status_t tessor_pipe_add_help(struct completion_state_t_ *comstate);
/* Help after "display": the objects "xml", then "json". 7 before tessor_pipe_init. */
PEMB_EXPORT status_t tessor_pipe_add_display_help(struct completion_state_t_ *comstate);

#endif
