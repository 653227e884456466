/*
 * The manager library's event loop: one poll(2) over every session socket, call-home
 * listener and the sockets libcurl uses for RESTCONF sessions, run whole (mgr_io_run) or one step at a time (mgr_io_run_one,
 * mgr_io_process_timeout).
 *
 * A pass: call the command-line handler (when set); poll the sockets (at most 10 ms, or
 * less when a deadline is nearer); move each session's transport, framing and reader on;
 * deliver replies and notifications to their callbacks; close sessions whose peer left,
 * whose connect or hello passed its time-out, or that broke the protocol, and run the
 * closed handlers; call the session handler. Nothing in a pass blocks.
 *
 * This header also names the engine's session states (the numbers of a session control
 * block's state, mgr_io_state_name). Not for: the sessions themselves (mgr_ses.h).
 */
#ifndef VELORIN_MGR_MGR_IO_H
#define VELORIN_MGR_MGR_IO_H

#include <stdbool.h>
#include <stdint.h>

#include "mgr/mgr_export.h"
#include "qorv/ses.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* States of the engine's session control block. */
typedef enum mgr_io_state_t_ {
    MGR_STATE_NONE = 0,
    MGR_STATE_CREATED = 1,          /* created, never connected */
    MGR_STATE_IDLE = 2,          /* no manager session */
    MGR_STATE_CONNECTING = 3,       /* connect started */
    MGR_STATE_BRINGUP = 4,    /* transport up, bring-up running */
    MGR_STATE_READY = 5,     /* connected and idle */
    MGR_STATE_WAIT_REPLY = 6,  /* waiting for a reply */
    MGR_STATE_WAIT_CANCEL = 7,
    MGR_STATE_WAIT_CLOSE = 8,  /* <close-session> sent */
    MGR_STATE_CLOSED = 9,        /* close or stop requested */
    MGR_STATE_SHUTDOWN = 10          /* shutting down */
} mgr_io_state_t;

/* Result of one step. */
typedef struct mgr_io_step_t_ {
    bool did_work;   /* some socket was served, a message delivered or a session closed */
    bool finished;   /* shutdown was requested: the loop is over */
    uint32_t events; /* sockets served in the step */
} mgr_io_step_t;

/* Run passes until mgr_request_shutdown (or mgr_cleanup). 0, or 7 when the library is not
 * started; 257 from a callback of a pass (a pass never runs inside another: it would read
 * the sockets the outer one is reading), an error logged. */
MGR_EXPORT status_t mgr_io_run(void);

/* One pass. With 'blocking' the poll may wait up to 10 ms for input, else not at all.
 * 'res' may be NULL. From a callback of a pass nothing is served (did_work false) and
 * an error is logged, as for mgr_io_run. */
MGR_EXPORT void mgr_io_run_one(bool blocking, mgr_io_step_t *res);

/* Whether a pass is under way on the loop: true inside the loop's callbacks. */
MGR_EXPORT bool mgr_io_in_pass(void);

/* Wakes a pass that waits in poll(2): it returns at once. Safe from any thread at any
 * time (a host calling into an engine whose loop waits on a thread of its own). */
MGR_EXPORT void mgr_io_wake(void);

/* Serve input and timers without waiting, for the line editor's idle callback. 'sid' is
 * the session the caller cares about, 0 for none. Returns false when that session is
 * closed or gone. '*wait_data' (may be NULL) is set when the session is connected and
 * idle: nothing arrived for it and no reply is outstanding. '*output' (may be NULL) is set
 * when the library or a callback it ran wrote output (the prompt needs a redraw). */
MGR_EXPORT bool mgr_io_process_timeout(ses_id_t sid, bool *wait_data, bool *output);
/* Called by a reply callback while it runs: whether it wrote anything. A reply counts as
 * output (a prompt redraw) unless its callback says it printed nothing; output written
 * before the reply still counts. */
MGR_EXPORT void mgr_io_set_reply_output(bool printed);

/* Push out pending output of every session now, as far as the sockets take it. */
MGR_EXPORT void mgr_io_write_sessions(void);

/* Name of a session-control-block state: "init", "idle", "connect", "conn-start",
 * "conn-idle", "conn-rpywait", "conn-cancelwait", "conn-closewait", "closed", "shutdown";
 * "none" for 0 and "invalid" for other numbers. */
MGR_EXPORT const char *mgr_io_state_name(uint32_t state);

/* Time allowed for connect, authentication and the server's hello, in seconds (default
 * 30; 0 restores the default). A session that passes it is closed with an error. */
MGR_EXPORT void mgr_io_set_connect_timeout(uint32_t seconds);

/* Largest NETCONF message a session reads, in bytes (default 256 MiB, as for RESTCONF
 * replies; 0 restores the default); sessions take it when their hello completes. A
 * server whose message, or announced chunk, passes it loses its session with an error.
 * The server's hello has a limit of its own (4 MiB, or this one when smaller). */
MGR_EXPORT void mgr_io_set_max_message(uint64_t bytes);
MGR_EXPORT uint64_t mgr_io_get_max_message(void);

#ifdef __cplusplus
}
#endif

#endif
