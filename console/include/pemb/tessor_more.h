/*
 * The pager: stops a command's console output after each screenful at a "--More--"
 * prompt and reads one key (space: a page; q: stop; any other: one line). Pages only
 * when standard input and standard output are both terminals.
 *
 * Not for: capture and replay (tessor_term), pipes (tessor_pipe).
 */
#ifndef VELORIN_PEMB_TESSOR_MORE_H
#define VELORIN_PEMB_TESSOR_MORE_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* The pager state of one session. */
typedef struct more_cb_t_ {
    uint16_t page_length;   /* lines per screen; 0: no paging */
    uint16_t line_count;    /* lines printed since the page began */
    bool active;
    bool quit;
    bool prompt_shown;      /* the cursor stands on the prompt's line */
} more_cb_t;

#define TESSOR_MORE_PROMPT "\r   --More-- "
#define TESSOR_MORE_ERASER "\r            "

PEMB_EXPORT void tessor_more_init_session(more_cb_t *more_cb);
PEMB_EXPORT void tessor_more_clean_session(more_cb_t *more_cb);
/* Start paging a command's output when the terminal length is not 0, batch mode is off
 * and both standard input and output are terminals. */
PEMB_EXPORT void tessor_more_enter(struct server_cb_t_ *server_cb,
                                   struct session_cb_t_ *session_cb);
/* Print one line through the pager: 2001 when paging is off (the caller prints it).
 * *quit when the user pressed q; *stop is always false. */
PEMB_EXPORT status_t tessor_more_handle_line(struct server_cb_t_ *server_cb,
                                             struct session_cb_t_ *session_cb,
                                             const xmlChar *line, bool *quit, bool *stop);
/* End paging: the prompt is erased when it is shown. */
PEMB_EXPORT void tessor_more_exit(struct server_cb_t_ *server_cb,
                                  struct session_cb_t_ *session_cb);

#endif
