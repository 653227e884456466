/*
 * The optional show plug-in library (libtarq_show): its one control block, opening it at
 * start-up and closing it at the very end.
 *
 * The plug-in is found along the module search path. A missing plug-in is the normal
 * case (never an error); a file that cannot be opened, or one another local user could
 * have put there (not owned by the user or root, or writable by group or others), stops
 * start-up. A missing init or cleanup symbol only warns.
 *
 * Shutdown is in two steps: pemb_show_extern_cleanup runs the plug-in's cleanup first
 * and drops every callback it registered; showlib_unload unmaps it after the last
 * session has closed, so nothing can still reach its code.
 *
 * Not for: the callback lists and registration functions (tessor_show_extern.h); the
 * timer registry (tessor_timer.h).
 */
#ifndef VELORIN_PEMB_TESSOR_LIBSHOW_H
#define VELORIN_PEMB_TESSOR_LIBSHOW_H

#include <stdbool.h>

#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/xml_util.h"
#include "status/status.h"

typedef status_t (*pemb_showlib_init_fn_t)(void);
typedef void (*pemb_showlib_cleanup_fn_t)(void);

struct server_cb_t_;
struct session_cb_t_;
struct val_value_t_;

/* The raw show callback: block, session, a show line, the reply of a USERGET (NULL when
 * a line is offered), cookie. 2001 means the line was not taken. */
typedef status_t (*pemb_show_raw_cbfn_t)(struct server_cb_t_ *server_cb,
                                         struct session_cb_t_ *session_cb,
                                         const xmlChar *line,
                                         struct val_value_t_ *reply, void *cookie);

/* The control block. The timers live in the timer registry (tessor_timer.h), whose
 * queue stays valid until the engine's very last clean-up step. */
typedef struct pemb_showlib_cb_t_ {
    dlq_hdrT show_fnQ;              /* show_fn_cb_t, in registration order */
    dlq_hdrT timeout_fnQ;           /* timeout_fn_cb_t: session-close callbacks */
    dlq_hdrT response_fnQ;          /* response_fn_cb_t */
    pemb_show_raw_cbfn_t show_raw_cbfn;
    void *show_raw_cookie;
    void *handle;                   /* dlopen handle; NULL without a plug-in */
    pemb_showlib_init_fn_t init_fn;
    pemb_showlib_cleanup_fn_t cleanup_fn;
    status_t init_status;           /* 2001 until the init function ran */
    bool cleanup_done;
    bool init_done;                 /* the queues exist */
} pemb_showlib_cb_t;

/* Clear the plug-in control block. */
PEMB_EXPORT void showlib_init(void);
/* Open the plug-in when present and look up its functions; a missing plug-in gives 0,
 * one that cannot be opened or is not trusted 274. */
PEMB_EXPORT status_t load_extern_showlib_code(void);
/* Whether a plug-in is open. */
PEMB_EXPORT bool showlib_loaded(void);
/* Unmap the plug-in (after its cleanup and the last session). */
PEMB_EXPORT void showlib_unload(void);
PEMB_EXPORT pemb_showlib_cb_t *get_pemb_showlib_cb(void);

#endif
