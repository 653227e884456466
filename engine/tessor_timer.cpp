// The timer registry: periodic callbacks run when a check asks for their id.

#include "pemb/tessor_timer.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/log.h"

namespace {

// Owns the registered timer records. Reach it through queue(), which creates the header on first
// use; the dlq calls must not see it before that. Records leave it by unregistering, by run_timer
// after a postponed unregister, or by pemb_timer_cleanup.
dlq_hdrT timerQ;
bool timerQ_ready = false;
// Not reset by pemb_timer_cleanup, so an id kept from before a cleanup does not match a timer
// registered soon after it.
uint32_t last_timer_id = 0;
// Null means the monotonic clock. Due tests and restarts both read the time through
// pemb_timer_now, so one clock serves both.
pemb_timer_clock_fn_t timer_clock = nullptr;

// Seconds since a start the system chooses; never moved by setting the date.
time_t monotonic_now() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

// Seconds since the timer's last run, and whether it is due. A new timer (start 0) is
// always due. A clock that went back (only a test's clock can) restarts the timer from
// now rather than stopping it until the old time comes round again.
bool timer_due(timer_fn_cb_t *timer, time_t now, double *elapsed) {
    // The test for 0 keeps a new timer new. With start 100, interval 60 and a clock now at 40,
    // start becomes 40 and elapsed 0, so the timer is next due at 100.
    if (timer->start != 0 && now < timer->start) {
        timer->start = now;
    }
    *elapsed = difftime(now, timer->start);
    // With start 100 and interval 30 the timer is not due at 129 and is due at 130. For a new
    // timer elapsed counts from 0, so its first callback receives the whole clock reading rather
    // than a real gap.
    return timer->start == 0 || *elapsed >= static_cast<double>(timer->interval);
}

dlq_hdrT *queue() {
    if (!timerQ_ready) {
        dlq_createSQue(&timerQ);
        timerQ_ready = true;
    }
    return &timerQ;
}

// A linear search; null for an id that is unknown or already unregistered. The pointer is good
// only until the timer is unregistered, so it must not be used after a callback without checking
// run_timer's result.
timer_fn_cb_t *find_timer(uint32_t timer_id) {
    for (auto *t = static_cast<timer_fn_cb_t *>(dlq_firstEntry(queue())); t != nullptr;
         t = static_cast<timer_fn_cb_t *>(dlq_nextEntry(t))) {
        if (t->timer_id == timer_id) {
            return t;
        }
    }
    return nullptr;
}

// Run the callback; false when it unregistered its own timer (now freed).
bool run_timer(timer_fn_cb_t *timer, const xmlChar *server_name, const xmlChar *session_name,
               double elapsed, status_t *res) {
    // Set before the callback, which may unregister its own timer. pemb_extern_timer_unregister
    // sees the flag and only marks the record, so the memory stays valid until the callback has
    // returned.
    timer->running = true;
    timer->delete_pending = false;
    *res = STATUS_OK;
    // A timer without a callback still counts as run, with STATUS_OK.
    if (timer->cbfn != nullptr) {
        *res = timer->cbfn(server_name, session_name, timer->cookie, elapsed);
    }
    timer->running = false;
    // The callback's status is already in the caller's variable, so it can be reported after the
    // record is freed here.
    if (timer->delete_pending) {
        dlq_remove(timer);
        pemb_free_timer_fn_cb(timer);
        return false;
    }
    return true;
}

}  // namespace

// Increments first, so the first id is 1.
uint32_t get_next_timer_id(void) { return ++last_timer_id; }

void pemb_timer_set_clock(pemb_timer_clock_fn_t clock_fn) { timer_clock = clock_fn; }

time_t pemb_timer_now(void) { return timer_clock != nullptr ? timer_clock() : monotonic_now(); }

// Frees the record alone: the cookie stays with whoever registered it. The record must be off the
// queue first, or the queue would keep a link to freed memory.
void pemb_free_timer_fn_cb(timer_fn_cb_t *timer_cb) { free(timer_cb); }

// The interval is in seconds, the unit of pemb_timer_now. Registering runs nothing; the callback
// waits for a check with this id. The caller may pass a null timer_id if it has no use for the id.
status_t pemb_extern_timer_register(uint32_t *timer_id, int64_t interval,
                                    pemb_timer_cbfn_t cbfn, void *cookie) {
    // calloc leaves start at 0, which timer_due reads as "new", so the first check runs the
    // callback without waiting for an interval.
    auto *timer = static_cast<timer_fn_cb_t *>(calloc(1, sizeof(timer_fn_cb_t)));
    if (timer == nullptr) {
        log_error("\nError: pemb_extern_timer_register failed (%s)\n",
                  get_error_string(STATUS_INTERNAL_MEM));
        return STATUS_INTERNAL_MEM;
    }
    timer->timer_id = get_next_timer_id();
    timer->interval = interval;
    timer->cbfn = cbfn;
    timer->cookie = cookie;
    dlq_enque(timer, queue());
    if (timer_id != nullptr) {
        *timer_id = timer->timer_id;
    }
    log_debug3("\nRegister timer cb %p; assigned timer-id %u", reinterpret_cast<void *>(cbfn),
               timer->timer_id);
    return STATUS_OK;
}

// An unknown id is ignored, so unregistering twice does no harm.
void pemb_extern_timer_unregister(uint32_t timer_id) {
    log_debug3("\nUnregister timer-id %u", timer_id);
    timer_fn_cb_t *timer = find_timer(timer_id);
    if (timer == nullptr) {
        return;
    }
    log_debug3("\nRemove timer cb %p for timer-id %u", static_cast<void *>(timer), timer_id);
    // The timer's own callback is on the stack. Freeing now would leave run_timer with a dead
    // pointer, so run_timer removes the record when the callback returns.
    if (timer->running) {
        timer->delete_pending = true;
        return;
    }
    dlq_remove(timer);
    pemb_free_timer_fn_cb(timer);
}

void check_timer_keepalive(server_cb_t *server_cb, session_cb_t *session_cb,
                           uint32_t timer_id) {
    if (session_cb == nullptr || !session_connected(session_cb)) {
        return;
    }
    timer_fn_cb_t *timer = find_timer(timer_id);
    if (timer == nullptr) {
        return;
    }
    // Read once and used for both the due test and the new start, so the interval runs from before
    // the callback. With interval 30, a run at 100 that takes 5 seconds is next due at 130;
    // check_timer_reconnect would give 135.
    time_t now = pemb_timer_now();
    double elapsed = 0;
    if (!timer_due(timer, now, &elapsed)) {
        return;
    }
    // Without a session_cfg there is no name to pass, so the callback is skipped, but the timer is
    // still restarted and waits another interval.
    if (session_cb->session_cfg != nullptr) {
        status_t res = STATUS_OK;
        bool kept = run_timer(timer, server_cb != nullptr ? server_cb->name : nullptr,
                              session_cb->session_cfg->name, elapsed, &res);
        // Only res is used here, since the timer may already be freed. A failed callback does not
        // stop the timer: it restarts like a successful one.
        if (res != STATUS_OK) {
            log_error("\nError: pemb_check_timer_keepalive failed (%s)\n",
                      get_error_string(res));
        }
        // The record is gone, so the restart below must not touch it.
        if (!kept) {
            return;
        }
    }
    timer->start = now;
}

// True means that the callback ran and its timer is still registered, even if the callback
// reported an error. False covers an unknown id, a timer that is not due, and one that
// unregistered itself.
bool check_timer_reconnect(server_cb_t *server_cb, const xmlChar *session_name,
                           uint32_t timer_id) {
    timer_fn_cb_t *timer = find_timer(timer_id);
    if (timer == nullptr) {
        return false;
    }
    double elapsed = 0;
    if (!timer_due(timer, pemb_timer_now(), &elapsed)) {
        return false;
    }
    status_t res = STATUS_OK;
    bool kept = run_timer(timer, server_cb != nullptr ? server_cb->name : nullptr,
                          session_name, elapsed, &res);
    if (res != STATUS_OK) {
        log_debug("\nError: pemb_check_timer_reconnect failed (%s)\n", get_error_string(res));
    }
    if (!kept) {
        return false;
    }
    // Start again from the time the callback ended, so a slow attempt is not rerun at once.
    timer->start = pemb_timer_now();
    return true;
}

// Empties the queue but keeps its header ready, so timers can be registered again afterwards. It
// ignores the running flag and so must not be called from a timer callback.
void pemb_timer_cleanup(void) {
    while (!dlq_empty(queue())) {
        pemb_free_timer_fn_cb(static_cast<timer_fn_cb_t *>(dlq_deque(queue())));
    }
}

uint32_t pemb_timer_count(void) { return dlq_count(queue()); }

/* ---- stopwatch timers ---- */

void pemb_timer_delta_text(int64_t start_sec, int64_t start_usec, int64_t now_sec,
                           int64_t now_usec, char *buff, size_t size) {
    if (buff == nullptr || size == 0) {
        return;
    }
    // Seconds and microseconds are subtracted separately, then one second is borrowed if needed.
    // From 10 s 900000 us to 12 s 100000 us gives 2 and -800000, which becomes 1 and 200000,
    // printed as "1.200000".
    int64_t sec = now_sec - start_sec;
    int64_t usec = now_usec - start_usec;
    if (usec < 0) {
        usec += 1000000;
        --sec;
    }
    // The zero padding matters: 5000 microseconds must read ".005000", not ".5000".
    snprintf(buff, size, "%ld.%06ld", static_cast<long>(sec), static_cast<long>(usec));
}

namespace {

const xmlChar *TX(const char *text) { return reinterpret_cast<const xmlChar *>(text); }

// The id parameter of a timer command: true with *id set; false when it is missing.
bool timer_parms(val_value_t *valset, uint32_t *id) {
    val_value_t *v = valset != nullptr ? val_find_child(valset, TX("tessor"), TX("id")) : nullptr;
    if (v == nullptr || v->res != STATUS_OK) {
        return false;
    }
    *id = v->unum;
    // The id is used directly as an index into timer_sec and timer_usec, so callers may use it
    // only when this is true.
    return *id < TESSOR_STOPWATCH_COUNT;
}

// Null when the parameter is absent, and each caller picks its own default: a missing restart-ok
// allows the restart, and a missing echo prints the value.
val_value_t *timer_bool(val_value_t *valset, const char *name) {
    return valset != nullptr ? val_find_child(valset, TX("tessor"), TX(name)) : nullptr;
}

// The input of a timer command with its id; the set is the caller's in every case.
status_t timer_input(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len, val_value_t **valset, uint32_t *id) {
    status_t res = STATUS_OK;
    *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res == STATUS_OK && !timer_parms(*valset, id)) {
        log_error("\nError: missing 'id' parameter");
        res = STATUS_MISSING_PARAMETER;
    }
    return res;
}

}  // namespace

extern "C" status_t do_start_timer(server_cb_t *server_cb, session_cb_t *session_cb,
                                   obj_template_t *rpc, const xmlChar *line, uint32_t len) {
    val_value_t *valset = nullptr;
    uint32_t id = 0;
    status_t res = timer_input(server_cb, session_cb, rpc, line, len, &valset, &id);
    if (res == STATUS_OK) {
        val_value_t *restart = timer_bool(valset, "restart-ok");
        // There is no separate running flag: a stopwatch is stopped when both its fields are 0, so
        // the two must be set and cleared together.
        bool running = server_cb->timer_sec[id] != 0 || server_cb->timer_usec[id] != 0;
        if (restart != nullptr && !restart->boo && running) {
            log_error("\nError: timer '%u' is already running", id);
            res = STATUS_RESOURCE_IN_USE;
        } else {
            struct timeval now {};
            gettimeofday(&now, nullptr);
            server_cb->timer_sec[id] = now.tv_sec;
            server_cb->timer_usec[id] = now.tv_usec;
            log_info("\nOK\n");
        }
    }
    val_free_value(valset);
    return res;
}

extern "C" status_t do_stop_timer(server_cb_t *server_cb, session_cb_t *session_cb,
                                  obj_template_t *rpc, const xmlChar *line, uint32_t len) {
    // Read before the input is parsed, so that the time get_valset takes is not added to the
    // measured value.
    struct timeval now {};
    gettimeofday(&now, nullptr);
    val_value_t *valset = nullptr;
    uint32_t id = 0;
    status_t res = timer_input(server_cb, session_cb, rpc, line, len, &valset, &id);
    if (res == STATUS_OK && server_cb->timer_sec[id] == 0 && server_cb->timer_usec[id] == 0) {
        log_error("\nError: timer '%u' is not running", id);
        res = STATUS_OPERATION_FAILED;
    }
    if (res == STATUS_OK) {
        // Large enough for any two 64-bit numbers: 20 characters each, the dot and the final zero
        // make 42.
        char text[48];
        pemb_timer_delta_text(server_cb->timer_sec[id], server_cb->timer_usec[id], now.tv_sec,
                              now.tv_usec, text, sizeof(text));
        // Cleared only after the text is made from them. The timer therefore stays stopped even if
        // building the result below fails.
        server_cb->timer_sec[id] = 0;
        server_cb->timer_usec[id] = 0;
        val_value_t *echo = timer_bool(valset, "echo");
        if (echo == nullptr || echo->boo) {
            // An interactive session gets the value on the terminal, and a log file, if one is
            // open, gets its own copy. Otherwise log_write does the whole output.
            if (interactive_mode()) {
                log_stdout("\nTimer %u value: %s seconds\n", id, text);
                if (FILE *fp = log_get_logfile()) {
                    fprintf(fp, "\nTimer %u value: %s seconds\n", id, text);
                }
            } else {
                log_write("\nTimer %u value: %s seconds\n", id, text);
            }
        }
        obj_template_t *output = obj_get_output(rpc);
        obj_template_t *delta =
            output != nullptr ? obj_find_child(output, TX("tessor"), TX("delta")) : nullptr;
        val_value_t *result = delta != nullptr ? val_make_simval_obj(delta, TX(text), &res)
                                               : nullptr;
        // A null result with an OK status, as when the delta object is not found, is turned into
        // an error so that the command does not report success without a result.
        if (result == nullptr || res != STATUS_OK) {
            if (res == STATUS_OK) {
                res = STATUS_INTERNAL_MEM;
            }
            log_error("\nError: set value failed (%s)", get_error_string(res));
            val_free_value(result);
        } else {
            // server_cb owns the last local result, so the old one is freed before its pointer is
            // overwritten.
            if (server_cb->local_result != nullptr) {
                log_debug3("\nDeleting old local result");
                val_free_value(server_cb->local_result);
            }
            server_cb->local_result = result;
        }
    } else if (res != STATUS_MISSING_PARAMETER && timer_parms(valset, &id)) {
        // A failed stop still leaves the named timer stopped.
        server_cb->timer_sec[id] = 0;
        server_cb->timer_usec[id] = 0;
    }
    val_free_value(valset);
    return res;
}
