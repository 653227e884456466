/*
 * The console's layer over the line editor (libtecla 1.6.3, public API only): what the
 * console needs the library to do differently, done from outside it.
 *
 * - The prompt in use: every call that sets a prompt goes through pemb_gl_get_line or
 *   pemb_gl_replace_prompt, so gl_current_prompt can answer it.
 * - The key "?" is bound as a completion action: inside an open quote of the line it
 *   completes to "?" itself (typed as text); elsewhere it runs the help and offers no
 *   candidates. gl_unregister_action removes such a binding from the application's key
 *   table (the table the binding was written to).
 * - The terminal width handed to the library is never 0 (80 instead).
 * - The input and output the editor uses: standard input and output, or what
 *   pemb_gl_change_terminal gave it, so the engine can tell a terminal from a pipe
 *   (pemb_gl_input_fd, pemb_gl_on_terminal).
 * - The inactivity callback stays off while the terminal is "dumb", whichever way the
 *   terminal was chosen (pemb_gl_inactivity_timeout).
 *
 * State is kept per line editor; the engine uses each from its single thread.
 *
 * Not for: what the help and tab completion offer (tessor_tab.h).
 */
#ifndef VELORIN_PEMB_TESSOR_GL_H
#define VELORIN_PEMB_TESSOR_GL_H

#include <stdbool.h>
#include <stddef.h>

#include <libtecla.h>

#include "pemb/pemb_export.h"
#include "status/status.h"

struct server_cb_t_;

/* Width used where the terminal reports 0 columns. */
#define PEMB_GL_DEFAULT_COLUMNS 80

/* The prompt last given to pemb_gl_get_line or pemb_gl_replace_prompt; NULL for a NULL
 * editor or before the first. The text belongs to this layer. */
PEMB_EXPORT const char *gl_current_prompt(GetLine *gl);
/* gl_get_line with the prompt recorded, after making sure the editor's width is not 0. */
PEMB_EXPORT char *pemb_gl_get_line(GetLine *gl, const char *prompt, const char *start_line,
                                   int start_pos);
/* gl_change_terminal with the input and output recorded; 0 on success as the library's,
 * 1 with errno EINVAL for a NULL editor, input or output. */
PEMB_EXPORT int pemb_gl_change_terminal(GetLine *gl, FILE *input_fp, FILE *output_fp,
                                        const char *term);
/* gl_inactivity_timeout, kept across terminal changes: libtecla 1.6.3 crashes inside
 * gl_get_line when the callback fires on a "dumb" terminal (it reads a terminal string it
 * never set), so while the editor's terminal is dumb (the TERM it started with, or the
 * one pemb_gl_change_terminal gave it) the callback is off, and it comes back with any
 * other terminal. 0 on success as the library's; 1 with errno EINVAL for a NULL editor. */
PEMB_EXPORT int pemb_gl_inactivity_timeout(GetLine *gl, GlTimeoutFn *fn, void *data,
                                           unsigned long sec, unsigned long nsec);
/* TRUE while the callback given above is installed in the editor. */
PEMB_EXPORT bool pemb_gl_timeout_installed(GetLine *gl);
/* The descriptor the editor reads (standard input unless changed above). */
PEMB_EXPORT int pemb_gl_input_fd(GetLine *gl);
/* Whether the editor edits lines: its input and its output both are terminals (standard
 * input and output for a NULL editor). libtecla 1.6.3 edits only then; otherwise its
 * gl_get_line must not be called with an inactivity callback installed (the callback's
 * redraw reads terminal strings it never set), so such input is read as from a pipe. */
PEMB_EXPORT bool pemb_gl_on_terminal(GetLine *gl);
/* Whether the editor itself reads the lines: on a terminal (pemb_gl_on_terminal) that is
 * not "dumb". A dumb terminal is read line by line as typed (the terminal's own line
 * mode), and the engine reads it as it reads a pipe, serving the sessions while it waits
 * (the editor's inactivity callback cannot run there). */
PEMB_EXPORT bool pemb_gl_edits(GetLine *gl);
/* Clear the screen when the editor's output is a terminal that can clear (not "dumb":
 * libtecla 1.6.3 crashes erasing a dumb terminal or a pipe); otherwise nothing. TRUE when
 * the screen was cleared. */
PEMB_EXPORT bool pemb_gl_clear_screen(GetLine *gl);
/* gl_replace_prompt with the prompt recorded. */
PEMB_EXPORT void pemb_gl_replace_prompt(GetLine *gl, const char *prompt);
/* gl_set_term_size with a width of 0 replaced by 80 (and 0 lines by 24). 0 or 1. */
PEMB_EXPORT int pemb_gl_set_term_size(GetLine *gl, int ncolumn, int nline);

/* Bind "?" of the block's editor to the help key (action "helpmode"). 0; 274 (logged)
 * when the editor refuses. Forgets what this layer knew of an earlier editor at the
 * same address. */
PEMB_EXPORT status_t pemb_gl_bind_help_key(struct server_cb_t_ *server_cb);
/* Remove the binding of 'keyseq' when 'name' is an action this layer bound. 1 with
 * errno EINVAL for a NULL argument; 1 when signals cannot be blocked or the key table
 * refuses (the editor's error message says why); 0 otherwise (also for an unknown
 * name, which changes nothing). */
PEMB_EXPORT int gl_unregister_action(GetLine *gl, const char *name, const char *keyseq);

/* Whether the first 'len' bytes of 'line' end inside a quoted string: single quotes
 * without escapes, double quotes where a backslash and a double quote stay inside (a
 * final backslash inside double quotes counts as inside). */
PEMB_EXPORT bool pemb_line_in_open_quote(const char *line, size_t len);

/* The completion callback of "?" ('data' is the block's completion state). */
PEMB_EXPORT CPL_MATCH_FN(pemb_help_key_match);

#endif
