/*
 * Command lines from a standard input that is not a terminal: a pipe, a redirected file,
 * a here-document. The line editor is made for a terminal; on such input this reader
 * takes its place and
 *   - waits for the next line however late it comes, running the caller's idle function
 *     every period meanwhile (sessions keep being served), until end of input;
 *   - hands out lines of any length up to a limit; a longer line is dropped whole, up to
 *     its end, and reported, so the next line is read as a line of its own;
 *   - reports a line that holds a NUL byte instead of cutting it there.
 *
 * Not for: terminals (the line editor, tessor_gl.h), script files (the run stack).
 */
#ifndef VELORIN_PEMB_TESSOR_STREAM_H
#define VELORIN_PEMB_TESSOR_STREAM_H

#include <stdbool.h>
#include <stddef.h>

#include "pemb/pemb_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum pemb_stream_rc_t_ {
    PEMB_STREAM_LINE = 0,   /* a line (the last one may lack its line end) */
    PEMB_STREAM_EOF,        /* end of input, nothing left */
    PEMB_STREAM_ABORT,      /* the idle function asked to stop waiting */
    PEMB_STREAM_SIGNAL,     /* a signal interrupted the wait */
    PEMB_STREAM_ERROR       /* the read failed; errno tells why */
} pemb_stream_rc_t;

/* What a PEMB_STREAM_LINE holds. A refused line ('too_long' or 'nul') has an empty
 * 'text'; 'length' is its length in bytes and 'last' its last byte (0 when empty), so a
 * caller can tell whether it asked for a continuation. */
typedef struct pemb_stream_line_t_ {
    const char *text;       /* terminated, without the line end; valid until the next read */
    size_t length;
    bool too_long;
    bool nul;
    char last;
} pemb_stream_line_t;

/* Called every 'period' while no line is complete: FALSE stops the wait. */
typedef bool (*pemb_stream_idle_fn_t)(void *data);

typedef struct pemb_line_stream_t_ pemb_line_stream_t;

/* A reader of 'fd' (not owned) for lines of at most 'max_len' bytes; NULL when memory
 * runs out. */
PEMB_EXPORT pemb_line_stream_t *pemb_new_line_stream(int fd, size_t max_len);
PEMB_EXPORT void pemb_free_line_stream(pemb_line_stream_t *stream);

/* The next line. 'period_ms' is the idle function's period (NULL: none, the wait is
 * only ended by input or a signal). A line ends with "\n" or "\r\n" (a "\r" just before
 * the end of input ends the last line too); the line end is not part of the line. */
PEMB_EXPORT pemb_stream_rc_t pemb_line_stream_read(pemb_line_stream_t *stream, int period_ms,
                                                   pemb_stream_idle_fn_t idle, void *data,
                                                   pemb_stream_line_t *line);

#ifdef __cplusplus
}
#endif

#endif
