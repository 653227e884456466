/*
 * Periodic callbacks with whole-second intervals: each session's keepalive timer and the
 * automatic reconnect timers, and whatever the show plug-in or a host registers.
 *
 * Timers have no clock of their own: a timer runs only when a check is asked for its id
 * (the line editor's inactivity callback, or the session handler in controller mode).
 * A new timer runs at its first check. A callback may unregister any timer, its own
 * included: its own is then freed by the check once the callback has returned.
 *
 * Not for: the request time-outs of the manager library.
 */
#ifndef VELORIN_PEMB_TESSOR_TIMER_H
#define VELORIN_PEMB_TESSOR_TIMER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* (server control block name, session name, cookie, seconds since the last run). */
typedef status_t (*pemb_timer_cbfn_t)(const xmlChar *server_name, const xmlChar *session_name,
                                      void *cookie, double elapsed);

typedef struct timer_fn_cb_t_ {
    dlq_hdrT qhdr;
    uint32_t timer_id;
    int64_t interval;           /* seconds */
    time_t start;               /* last run; 0 at registration */
    pemb_timer_cbfn_t cbfn;
    void *cookie;
    bool running;
    bool delete_pending;        /* unregistered while running */
} timer_fn_cb_t;

/* Append a timer; its id in '*timer_id'. 0, or 3 when memory runs out (logged). */
PEMB_EXPORT status_t pemb_extern_timer_register(uint32_t *timer_id, int64_t interval,
                                                pemb_timer_cbfn_t cbfn, void *cookie);
/* Remove a timer (deferred while its callback runs). Unknown ids do nothing. */
PEMB_EXPORT void pemb_extern_timer_unregister(uint32_t timer_id);
/* Run a connected session's keepalive timer when due (only sessions with a profile run
 * the callback; the others only renew the start time). */
PEMB_EXPORT void check_timer_keepalive(struct server_cb_t_ *server_cb,
                                       struct session_cb_t_ *session_cb, uint32_t timer_id);
/* Run a reconnect timer when due; true when it ran and is still registered. */
PEMB_EXPORT bool check_timer_reconnect(struct server_cb_t_ *server_cb,
                                       const xmlChar *session_name, uint32_t timer_id);
PEMB_EXPORT uint32_t get_next_timer_id(void);
/* The registry's clock in whole seconds: monotonic, so setting the date neither stops
 * nor hurries timers. A test may put its own clock in (NULL restores the monotonic). */
typedef time_t (*pemb_timer_clock_fn_t)(void);
PEMB_EXPORT void pemb_timer_set_clock(pemb_timer_clock_fn_t clock_fn);
PEMB_EXPORT time_t pemb_timer_now(void);
PEMB_EXPORT void pemb_free_timer_fn_cb(timer_fn_cb_t *timer_cb);
/* Free every timer (shutdown). */
PEMB_EXPORT void pemb_timer_cleanup(void);
/* Registered timers, for tests and the show command. */
PEMB_EXPORT uint32_t pemb_timer_count(void);

/* ---- stopwatch timers (start-timer, stop-timer) ----
 * Sixteen per server control block, numbered 0 to 15, each a start time of seconds and
 * microseconds (both zero: stopped). */

/* now minus start, borrowing a second when the microseconds go negative, as
 * "%ld.%06ld" into 'buff' ('size' bytes). */
PEMB_EXPORT void pemb_timer_delta_text(int64_t start_sec, int64_t start_usec, int64_t now_sec,
                                       int64_t now_usec, char *buff, size_t size);

#ifdef __cplusplus
extern "C" {
#endif
/* The handlers of start-timer and stop-timer. stop-timer leaves the timer stopped in
 * every case and hands the time to a pending assignment ($t = stop-timer 1) through the
 * block's local result (a leaf of its output node 'delta'). */
PEMB_EXPORT status_t do_start_timer(struct server_cb_t_ *server_cb,
                                    struct session_cb_t_ *session_cb,
                                    struct obj_template_t_ *rpc, const xmlChar *line,
                                    uint32_t len);
PEMB_EXPORT status_t do_stop_timer(struct server_cb_t_ *server_cb,
                                   struct session_cb_t_ *session_cb,
                                   struct obj_template_t_ *rpc, const xmlChar *line,
                                   uint32_t len);
#ifdef __cplusplus
}
#endif

#endif
