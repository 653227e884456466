/*
 * Tab completion and "?" help on the line editor: the completion state each server
 * control block keeps, the candidate list the fillers build for one request, the line
 * editor's completion callback, the exported filler for hosts with their own line
 * editing, and the help printer.
 *
 * The state's operations live in engine/tessor_util_tab.cpp (the prompt and the value
 * fillers reset it); the fillers are split by what they complete: commands, variables,
 * pipe keywords and yes/no (tessor_tab.cpp), parameters, values and data paths
 * (tessor_tab_parm.cpp), configuration-mode paths (tessor_tab_config.cpp), help lines
 * (tessor_tab_help.cpp). Engine thread only.
 *
 * Not for: reading lines (tessor_control.h), the "?" key binding (tessor_gl.h).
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
struct session_cb_t_;

/* Command states of the completion state (cmdstate). */
#define COMPLETION_MODE_NONE 0u      /* never initialised */
#define COMPLETION_MODE_COMMAND 1u   /* a new command line: "?" is help */
#define COMPLETION_MODE_PARM 2u      /* a parameter value is asked: "?" is text */
#define COMPLETION_MODE_YESNO 3u     /* a yes/no answer is asked */
#define COMPLETION_MODE_NOCOMP 4u    /* a continuation line: nothing is completed */

/* Kinds of the records of the help list. */
#define HELP_KIND_NONE 0u
#define HELP_KIND_OBJECTS 4u

/* What a help request found (help_type). */
#define HELP_TYPE_NONE 0u
#define HELP_TYPE_NAMES 1u
#define HELP_TYPE_VALUE 2u

/* One record of the help list and of the used-parameter list: a schema object. */
typedef struct obj_backptr_t_ {
    dlq_hdrT qhdr;
    obj_template_t *obj;
} obj_backptr_t;

typedef struct completion_state_t_ {
    dlq_hdrT help_backptrQ;           /* obj_backptr_t, by object name, then module name */
    obj_template_t *cmdobj;           /* RPC being typed or filled, or NULL */
    obj_template_t *cmdinput;         /* its input, or NULL */
    obj_template_t *cmdcurparm;       /* parameter whose value is asked (state 2) */
    struct server_cb_t_ *server_cb;   /* owner; NULL until the first reset */
    GetLine *help_gl;                 /* editor to switch to normal output for help */
    uint8_t help_kind;                /* HELP_KIND_* of the help list's records */
    uint32_t help_type;               /* HELP_TYPE_* */
    uint32_t cmdstate;                /* COMPLETION_MODE_* */
    bool config_done;                 /* configuration-mode completion took the request */
    bool config_keys_done;            /* the keys of the list being walked are complete */
    bool no_prefix;                   /* the line starts with "no " */
    bool do_prefix;                   /* the line starts with "do " */
    bool enable_password_cmd;         /* the command word is enable-password */
    bool help_mode;                   /* the request is a help request */
    bool help_normal_io;              /* the editor was switched to normal output */
    bool help_key_unbound;            /* the "?" binding is removed */
    bool show_data;                   /* a data path after show is completed */
    bool show_config_only;            /* ... restricted to configuration nodes */
    dlq_hdrT used_paramQ;             /* obj_backptr_t: objects the line already uses */
    uint8_t show_datastore;           /* PEMB_DS_* named after show */
    /* request flags kept here for the owning control block */
    bool config_help;                 /* configuration-mode TAB found nothing: help */
    bool server_cmd_listing;          /* show server-commands is collecting */
} completion_state_t;

/* One candidate: the six values of the line editor's cpl_add_completion. */
typedef struct yang_cpl_item_t_ {
    const char *line;                 /* the caller's line, not copied */
    int32_t word_start;
    int32_t word_end;
    char *suffix;                     /* owned copy; may be NULL */
    const char *type_suffix;          /* a constant */
    const char *cont_suffix;          /* a constant: "", " " or "=" */
} yang_cpl_item_t;

/* The candidate list of one request. */
typedef struct yangWordCompletion_ {
    uint32_t capacity;                /* slots allocated; 0 until the first candidate */
    uint32_t count;                   /* slots in use */
    yang_cpl_item_t *items;           /* owned */
    char *error;                      /* owned error text, or NULL */
} yangWordCompletion;

/* ---- the completion state (engine/tessor_util_tab.cpp) ---- */

/* Zero the state and create both queues empty. NULL is ignored. */
PEMB_EXPORT void first_init_completion_state(completion_state_t *comstate);
/* Reset for a new input of 'server_cb' in 'cmdstate': both queues emptied, the request
 * fields cleared; state 2 unbinds the "?" key, state 1 rebinds it when unbound. A
 * failed (un)binding is reported and the state still changes. NULL is ignored. */
PEMB_EXPORT void init_completion_state(completion_state_t *comstate,
                                       struct server_cb_t_ *server_cb, uint32_t cmdstate);
/* Reset for configuration mode: both queues emptied, the "?" key rebound when it is
 * unbound. NULL is ignored. */
PEMB_EXPORT void init_config_completion_state(completion_state_t *comstate);
/* Empty used_paramQ. */
PEMB_EXPORT void init_used_param_completion_state(completion_state_t *comstate);
PEMB_EXPORT void clean_used_paramQ(completion_state_t *comstate);
/* Bracket of a help request. */
PEMB_EXPORT void init_help_completion_state(completion_state_t *comstate);
PEMB_EXPORT void clean_help_completion_state(completion_state_t *comstate);
/* The command being filled and the parameter asked; state 2 unbinds the "?" key (once),
 * any other rebinds it (when unbound). */
PEMB_EXPORT void set_completion_state(completion_state_t *comstate, obj_template_t *rpc,
                                      obj_template_t *parm, uint32_t cmdstate);
PEMB_EXPORT void set_completion_state_curparm(completion_state_t *comstate,
                                              obj_template_t *parm);
/* A configuration-mode line: no command, state 1. */
PEMB_EXPORT void set_completion_state_config_mode(completion_state_t *comstate);
/* Free what the state holds and zero it, queue headers included. NULL is ignored. */
PEMB_EXPORT void clean_completion_state(completion_state_t *comstate);

/* Add 'obj' to the help list, kept sorted by object name, then module name; an object
 * already there is dropped. 231 when the list holds records of another kind; 274 when
 * memory runs out. */
PEMB_EXPORT status_t add_obj_backptr(completion_state_t *comstate, obj_template_t *obj);
/* Add 'obj' to used_paramQ (once). 274 when memory runs out. */
PEMB_EXPORT status_t add_used_param(completion_state_t *comstate, obj_template_t *obj);
PEMB_EXPORT bool is_used_param(const completion_state_t *comstate, const obj_template_t *obj);

/* ---- the candidate list (tessor_tab_cpl.cpp) ---- */

/* A zeroed list; NULL when memory is short. */
PEMB_EXPORT yangWordCompletion *yang_cpl_new(void);
/* Append a candidate (the suffix copied, the rest stored). 0, or 1 for a NULL list or
 * when memory runs out (the earlier items stay). Room grows 8, 16, 32, ... */
PEMB_EXPORT int yang_cpl_add_completion(yangWordCompletion *cpl, const char *line,
                                        int word_start, int word_end, const char *suffix,
                                        const char *type_suffix, const char *cont_suffix);
/* Replace the error text with a copy of 'text' (NULL clears it). NULL list ignored. */
PEMB_EXPORT void yang_cpl_record_error(yangWordCompletion *cpl, const char *text);
/* Free the list. NULL is ignored. */
PEMB_EXPORT void yang_cpl_free(yangWordCompletion *cpl);
/* Hand the list to the line editor: error text, then each item; a lone suffix of 1 to
 * 511 characters loses its final "*". 0, or 1 when the editor refused an item. */
PEMB_EXPORT int yang_cpl_transfer(const yangWordCompletion *cpl, WordCompletion *wcpl);

/* ---- completion (tessor_tab.cpp) ---- */

/* The line editor's completion callback ('data' is the completion state). */
PEMB_EXPORT CPL_MATCH_FN(tessor_tab_callback);
/* The candidates for 'line' up to the cursor 'word_end' in command state 1, in the order
 * found, for a host with its own line editing; the caller frees the list with
 * yang_cpl_free. NULL on failure (also for a cursor outside the line). */
PEMB_EXPORT yangWordCompletion *tessor_tab_fill(struct server_cb_t_ *server_cb,
                                                const char *line, int word_end);

/* ---- help (tessor_tab_help.cpp) ---- */

/* The line editor's help for the key "?" ('data' is the completion state). */
PEMB_EXPORT GL_ACTION_FN(tessor_help_callback);
/* Print the help list of 'comstate'. */
PEMB_EXPORT void show_help_lines(struct server_cb_t_ *server_cb,
                                 struct session_cb_t_ *session_cb,
                                 completion_state_t *comstate);
/* List the commands the connected server offers. 273 when the current session is not
 * connected, else the status of collecting them. */
PEMB_EXPORT status_t tessor_show_server_commands(struct server_cb_t_ *server_cb);

#endif
