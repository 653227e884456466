/*
 * The script run stack: where the next command line comes from, nested scripts with
 * their local variables, conditional blocks (if / elif / else / end) and while loops.
 *
 * A context (one per server control block) starts at level 0, the user (terminal or
 * gateway). runstack_push adds a script level that reads its lines from an open file;
 * the level is popped when its file ends, by runstack_pop, or by runstack_cancel. Each
 * level has its own local variables, conditional blocks and loops, so a script that
 * ends inside a block leaves nothing open behind.
 *
 * Conditional state: true when every open block of every level is in a taken branch.
 * Loops: runstack_handle_while evaluates the expression (only when the conditional state
 * is true) and opens a loop block. The lines that follow, from whatever source, are both
 * run (when the condition held) and collected until the matching "end". There the
 * expression is evaluated again: while it is true and fewer than maxloops passes ran,
 * the collected lines are replayed through runstack_get_loop_cmd (source 3), the "end"
 * line included, which evaluates again. When the loop ends, the next
 * runstack_get_loop_cmd gives RUNSTACK_LOOP_DONE (2003) and the source falls back.
 *
 *   state of the top level          runstack_get_source
 *   a loop replays or has ended     3 loop
 *   a script level (level > 0)      2 script
 *   level 0                         1 user
 *
 * Limits (hostile scripts): RUNSTACK_MAX_LEVELS script levels, RUNSTACK_MAX_BLOCKS open
 * blocks per level, RUNSTACK_MAX_LOOP_LINES collected lines per loop, script lines of at
 * most RUNSTACK_MAX_LINE bytes; exceeding one gives 259 (a too-long line: 106).
 *
 * Not for: reading the terminal, running commands (the engine), XPath itself.
 */
#ifndef VELORIN_QORV_RUNSTACK_H
#define VELORIN_QORV_RUNSTACK_H

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include "qorv/dlq.h"
#include "qorv/qorv_export.h"
#include "qorv/val.h"
#include "qorv/var.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

struct xpath_pcb_t_;

typedef struct runstack_context_t_ runstack_context_t;

typedef enum runstack_source_t_ {
    RUNSTACK_SOURCE_NONE = 0,
    RUNSTACK_SOURCE_USER = 1,
    RUNSTACK_SOURCE_SCRIPT = 2,
    RUNSTACK_SOURCE_LOOP = 3
} runstack_source_t;

/* Status of runstack_get_loop_cmd when a loop has ended. */
#define RUNSTACK_LOOP_DONE ((status_t)2003)

/* runstack_get_que queue ids */
#define RUNSTACK_QUE_LOCAL 1u
#define RUNSTACK_QUE_GLOBAL 4u

#define RUNSTACK_MAX_LEVELS 64u
#define RUNSTACK_MAX_BLOCKS 256u
#define RUNSTACK_MAX_LOOP_LINES 65536u
#define RUNSTACK_MAX_LINE 65534u
#define RUNSTACK_DEFAULT_MAXLOOPS 65535u

/* A new context at level 0 (NULL when memory runs out). The first context alive is the
 * process default context of var.h. Freeing closes every script file, frees every
 * variable and loop. */
QORV_EXPORT runstack_context_t *runstack_new_context(void);
QORV_EXPORT void runstack_free_context(runstack_context_t *rcxt);
/* The process default context, or NULL. */
QORV_EXPORT runstack_context_t *runstack_get_default_context(void);

QORV_EXPORT runstack_source_t runstack_get_source(runstack_context_t *rcxt);
/* Number of script levels (0: no script runs). */
QORV_EXPORT uint32_t runstack_level(runstack_context_t *rcxt);

/* ---- scripts ---- */
/* New script level reading 'fp' (owned from now on; closed when the level goes);
 * 'source' is copied. 2 for NULL arguments, 259 above RUNSTACK_MAX_LEVELS (the caller
 * still owns fp on failure), 3 on memory failure. */
QORV_EXPORT status_t runstack_push(runstack_context_t *rcxt, const xmlChar *source, FILE *fp);
/* The file 'path' belongs to the top script level: it is removed when the level goes
 * (its end, an error, runstack_pop, runstack_cancel). 2 at level 0. */
QORV_EXPORT status_t runstack_set_level_file(runstack_context_t *rcxt, const xmlChar *path);
/* Remove the top script level (nothing at level 0). */
QORV_EXPORT void runstack_pop(runstack_context_t *rcxt);
/* Next line of the top script (trailing CR/LF removed; valid until the next call).
 * At the end of the file the level is popped and NULL returned with *res 0; a line
 * longer than RUNSTACK_MAX_LINE gives NULL and 106, a line holding a NUL byte NULL and
 * 258 (the level is popped in both). */
QORV_EXPORT const xmlChar *runstack_get_cmd(runstack_context_t *rcxt, status_t *res);
/* Next line of the replaying loop; NULL and RUNSTACK_LOOP_DONE when it has ended. */
QORV_EXPORT const xmlChar *runstack_get_loop_cmd(runstack_context_t *rcxt, status_t *res);
/* Record a line the user typed (collected by open loops). */
QORV_EXPORT status_t runstack_save_line(runstack_context_t *rcxt, const xmlChar *line);
/* Name of the top script, NULL at level 0. */
QORV_EXPORT const xmlChar *runstack_get_source_name(runstack_context_t *rcxt);

/* ---- conditionals and loops ---- */
QORV_EXPORT bool runstack_get_cond_state(runstack_context_t *rcxt);
/* A branch of the innermost if block was taken already (false when the innermost block
 * is not an if). */
QORV_EXPORT bool runstack_get_if_used(runstack_context_t *rcxt);
/* Open an if block; its branch is taken when 'cond' holds and the state was true.
 * 259 when too many blocks are open. */
QORV_EXPORT status_t runstack_handle_if(runstack_context_t *rcxt, bool cond);
/* Move the innermost if block to an elif branch (taken when 'cond' holds and no branch
 * was taken before). 274 when the innermost block is not an if, or after its else. */
QORV_EXPORT status_t runstack_handle_elif(runstack_context_t *rcxt, bool cond);
QORV_EXPORT status_t runstack_handle_else(runstack_context_t *rcxt);
/* Close the innermost if block, or end a pass of the innermost loop. 274 when no block
 * is open. */
QORV_EXPORT status_t runstack_handle_end(runstack_context_t *rcxt);
/* Open a loop over the lines that follow (see the header text). 'pcb' and 'docroot' are
 * owned from a 0 result on. An evaluation error is returned and nothing is opened. */
QORV_EXPORT status_t runstack_handle_while(runstack_context_t *rcxt, uint32_t maxloops,
                                           struct xpath_pcb_t_ *pcb, val_value_t *docroot);

/* Drop every script level, loop and block (a command failed, a time-out, the break
 * key); the cancel flag stays set until runstack_clear_cancel. */
QORV_EXPORT void runstack_cancel(runstack_context_t *rcxt);
QORV_EXPORT void runstack_clear_cancel(runstack_context_t *rcxt);
QORV_EXPORT bool runstack_is_canceled(runstack_context_t *rcxt);

/* ---- variables ---- */
/* RUNSTACK_QUE_LOCAL: the current level's local queue; RUNSTACK_QUE_GLOBAL: the
 * global-scope queue (kinds 2, 3, 4). Queues of qorv_var_t; NULL for other ids. */
QORV_EXPORT dlq_hdrT *runstack_get_que(runstack_context_t *rcxt, uint32_t queue_id);
/* Session variables searched before the globals while set (not owned); NULL clears. */
QORV_EXPORT void runstack_set_session_varQ(runstack_context_t *rcxt, dlq_hdrT *varQ);
QORV_EXPORT dlq_hdrT *runstack_get_session_varQ(runstack_context_t *rcxt);
/* A session goes: forget its variable queue when it is the one in use (NULL: whatever
 * queue is in use). */
QORV_EXPORT void runstack_session_cleanup(runstack_context_t *rcxt, dlq_hdrT *session_varQ);

#ifdef __cplusplus
}
#endif

#endif
