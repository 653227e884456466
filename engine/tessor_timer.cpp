// The timer registry: periodic callbacks run when a check asks for their id.

#include "pemb/tessor_timer.h"

#include <cstdlib>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/log.h"

namespace {

dlq_hdrT timerQ;
bool timerQ_ready = false;
uint32_t last_timer_id = 0;

dlq_hdrT *queue() {
    if (!timerQ_ready) {
        dlq_createSQue(&timerQ);
        timerQ_ready = true;
    }
    return &timerQ;
}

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
    timer->running = true;
    timer->delete_pending = false;
    *res = STATUS_OK;
    if (timer->cbfn != nullptr) {
        *res = timer->cbfn(server_name, session_name, timer->cookie, elapsed);
    }
    timer->running = false;
    if (timer->delete_pending) {
        dlq_remove(timer);
        pemb_free_timer_fn_cb(timer);
        return false;
    }
    return true;
}

}  // namespace

uint32_t get_next_timer_id(void) { return ++last_timer_id; }

void pemb_free_timer_fn_cb(timer_fn_cb_t *timer_cb) { free(timer_cb); }

status_t pemb_extern_timer_register(uint32_t *timer_id, int64_t interval,
                                    pemb_timer_cbfn_t cbfn, void *cookie) {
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

void pemb_extern_timer_unregister(uint32_t timer_id) {
    log_debug3("\nUnregister timer-id %u", timer_id);
    timer_fn_cb_t *timer = find_timer(timer_id);
    if (timer == nullptr) {
        return;
    }
    log_debug3("\nRemove timer cb %p for timer-id %u", static_cast<void *>(timer), timer_id);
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
    time_t now = time(nullptr);
    double elapsed = difftime(now, timer->start);
    if (elapsed < static_cast<double>(timer->interval)) {
        return;
    }
    if (session_cb->session_cfg != nullptr) {
        status_t res = STATUS_OK;
        bool kept = run_timer(timer, server_cb != nullptr ? server_cb->name : nullptr,
                              session_cb->session_cfg->name, elapsed, &res);
        if (res != STATUS_OK) {
            log_error("\nError: pemb_check_timer_keepalive failed (%s)\n",
                      get_error_string(res));
        }
        if (!kept) {
            return;
        }
    }
    timer->start = now;
}

bool check_timer_reconnect(server_cb_t *server_cb, const xmlChar *session_name,
                           uint32_t timer_id) {
    timer_fn_cb_t *timer = find_timer(timer_id);
    if (timer == nullptr) {
        return false;
    }
    time_t now = time(nullptr);
    double elapsed = difftime(now, timer->start);
    if (elapsed < static_cast<double>(timer->interval)) {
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
    timer->start = time(nullptr);
    return true;
}

void pemb_timer_cleanup(void) {
    while (!dlq_empty(queue())) {
        pemb_free_timer_fn_cb(static_cast<timer_fn_cb_t *>(dlq_deque(queue())));
    }
}

uint32_t pemb_timer_count(void) { return dlq_count(queue()); }
