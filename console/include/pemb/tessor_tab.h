/*
 * Tab completion and "?" help on the line editor: the completion state each server
 * control block keeps, and the two callbacks the line editor calls.
 *
 * So far the state is kept and reset as the prompt needs, and holds the help list that
 * the fillers add schema objects to (add_obj_backptr); the callbacks offer no candidates
 * and no help text yet: the completion engine joins this module later.
 *
 * Not for: reading lines (tessor_control.h), the command table.
 */
#ifndef VELORIN_PEMB_TESSOR_TAB_H
#define VELORIN_PEMB_TESSOR_TAB_H

#include <stdbool.h>
#include <stdint.h>

#include <libtecla.h>

#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/obj.h"
#include "status/status.h"

struct server_cb_t_;

/* Modes of init_completion_state and set_completion_state. */
#define COMPLETION_MODE_COMMAND 1u   /* a new command line: "?" is help */
#define COMPLETION_MODE_PARM 2u      /* a parameter value is asked: "?" is text */
#define COMPLETION_MODE_YESNO 3u     /* a yes/no answer is asked */

/* Kinds of the records of the help list. */
#define HELP_KIND_NONE 0u
#define HELP_KIND_OBJECTS 4u

/* One record of the help list: a schema object. */
typedef struct obj_backptr_t_ {
    dlq_hdrT qhdr;
    obj_template_t *obj;
} obj_backptr_t;

typedef struct completion_state_t_ {
    dlq_hdrT help_backptrQ;           /* obj_backptr_t, by object name, then module name */
    struct server_cb_t_ *server_cb;   /* owner; NULL until the first reset */
    obj_template_t *cmdobj;           /* RPC being completed, or NULL */
    obj_template_t *cmdinput;         /* its input, or NULL */
    obj_template_t *cmdcurparm;       /* parameter being completed, or NULL */
    uint32_t cmdstate;                /* COMPLETION_MODE_* */
    bool config_mode;                 /* reset for configuration mode */
    uint8_t help_kind;                /* HELP_KIND_* of the help list's records */
} completion_state_t;

/* Zero the state once, when its server control block is made. NULL is ignored. */
PEMB_EXPORT void first_init_completion_state(completion_state_t *comstate);
/* Reset for a new input line of 'server_cb' in 'mode' (1 or 2). NULL is ignored. */
PEMB_EXPORT void init_completion_state(completion_state_t *comstate,
                                       struct server_cb_t_ *server_cb, uint32_t mode);
/* Reset for configuration mode. NULL is ignored. */
PEMB_EXPORT void init_config_completion_state(completion_state_t *comstate);
/* Free what the state holds and zero it. NULL is ignored. */
PEMB_EXPORT void clean_completion_state(completion_state_t *comstate);

/* Add 'obj' to the help list, kept sorted by object name, then module name; an object
 * already there is dropped. 231 when the list holds records of another kind; 274 when
 * memory runs out. */
PEMB_EXPORT status_t add_obj_backptr(completion_state_t *comstate, obj_template_t *obj);

/* The line editor's completion callback ('data' is the completion state). */
PEMB_EXPORT CPL_MATCH_FN(tessor_tab_callback);
/* The line editor's action for the key "?" ('data' is the completion state). */
PEMB_EXPORT GL_ACTION_FN(tessor_help_callback);

#endif
