// The response handler registry.

#include "pemb/tessor_register_rsp.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "pemb/tessor_session_cb.h"
#include "qorv/log.h"

namespace {

// Zero at load: a host may set the hooks before anything else runs.
pemb_rsp_reg_cb_t registry;

// Whether the start-up ran; apart from 'initialised', which a registration before the
// start-up also sets (it makes the queue), so that the host's init hook still runs.
bool started = false;

// Walks under way (a callback may cause a reply of its own). While one runs, a removed
// record stays linked, marked dead, so that the walk can step past it; the outermost
// walk frees the dead ones when it ends.
int walks = 0;
std::unordered_set<const rsp_fn_cb_t *> dead;
// A cleanup asked for during a walk: done by the walk's end.
bool cleanup_pending = false;

// The server address a callback is told: the session device's, else "none".
const xmlChar *server_addr_of(const session_cb_t *session_cb) {
    if (session_cb != nullptr && session_cb->session_cfg != nullptr &&
        session_cb->session_cfg->device_cfg != nullptr &&
        session_cb->session_cfg->device_cfg->server != nullptr) {
        return session_cb->session_cfg->device_cfg->server;
    }
    return X("none");
}

void free_rsp_fn_cb(rsp_fn_cb_t *rec) {
    if (rec != nullptr) {
        free(rec->name);
        free(rec);
    }
}

void free_all_records() {
    while (!dlq_empty(&registry.rspQ)) {
        free_rsp_fn_cb(static_cast<rsp_fn_cb_t *>(dlq_deque(&registry.rspQ)));
    }
    dead.clear();
    registry.initialised = false;
    started = false;
}

// After the outermost walk: unlink and free what the callbacks removed.
void sweep_dead() {
    if (cleanup_pending) {
        cleanup_pending = false;
        free_all_records();
        return;
    }
    auto *rec = static_cast<rsp_fn_cb_t *>(dlq_firstEntry(&registry.rspQ));
    while (rec != nullptr && !dead.empty()) {
        auto *next = static_cast<rsp_fn_cb_t *>(dlq_nextEntry(rec));
        if (dead.erase(rec) != 0) {
            dlq_remove(rec);
            free_rsp_fn_cb(rec);
        }
        rec = next;
    }
    dead.clear();
}

}  // namespace

pemb_rsp_reg_cb_t *get_pemb_rsp_reg_cb(void) { return &registry; }

status_t rsp_reg_init(void) {
    memset(&registry.rspQ, 0, sizeof(registry.rspQ));
    registry.init_fn = nullptr;
    registry.cleanup_fn = nullptr;
    registry.init_res = STATUS_SKIPPED;
    registry.skip_cleanup = false;
    registry.initialised = false;
    started = false;
    dead.clear();
    cleanup_pending = false;
    return STATUS_OK;
}

status_t call_pemb_rsp_register_init(void) {
    if (started) {
        return STATUS_OK;
    }
    if (!registry.initialised) {
        dlq_createSQue(&registry.rspQ);
        registry.initialised = true;
    }
    started = true;
    if (registry.init_fn == nullptr) {
        return STATUS_OK;
    }
    log_debug("\nCalling  init fn");
    registry.init_res = registry.init_fn();
    if (registry.init_res != STATUS_OK) {
        log_error("\nError:  init function failed (%s)\n", get_error_string(registry.init_res));
    }
    return registry.init_res;
}

status_t pemb_rsp_register_callback(uint32_t kind, const xmlChar *name, pemb_rsp_cbfn_t callback,
                                    void *cookie) {
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG) {
        log_debug2("\nCalling pemb_rsp_register\n");
    }
    if (!registry.initialised) {
        // Registering before start-up still works: the queue is made here.
        dlq_createSQue(&registry.rspQ);
        registry.initialised = true;
    }
    auto *rec = static_cast<rsp_fn_cb_t *>(calloc(1, sizeof(rsp_fn_cb_t)));
    if (rec != nullptr && name != nullptr) {
        rec->name = xml_strdup(name);
        if (rec->name == nullptr) {
            free(rec);
            rec = nullptr;
        }
    }
    if (rec == nullptr) {
        log_error("\nError: pemb_rsp_register_callbackfailed (%s)\n",
                  get_error_string(STATUS_INTERNAL_MEM));
        return STATUS_INTERNAL_MEM;
    }
    rec->kind = kind;
    rec->callback = callback;
    rec->cookie = cookie;
    dlq_enque(rec, &registry.rspQ);
    return STATUS_OK;
}

void pemb_rsp_unregister_callback(pemb_rsp_cbfn_t callback) {
    if (!registry.initialised) {
        return;
    }
    for (auto *rec = static_cast<rsp_fn_cb_t *>(dlq_firstEntry(&registry.rspQ)); rec != nullptr;
         rec = static_cast<rsp_fn_cb_t *>(dlq_nextEntry(rec))) {
        if (rec->callback != callback || dead.count(rec) != 0) {
            continue;
        }
        if (walks > 0) {
            dead.insert(rec);   // a walk may stand on it or step to it next
        } else {
            dlq_remove(rec);
            free_rsp_fn_cb(rec);
        }
        return;
    }
}

bool check_registered_rsp_handler(server_cb_t_ *server_cb, session_cb_t_ *session_cb,
                                  response_type_t type, const xmlChar *request_name,
                                  val_value_t_ *request_data, val_value_t_ *reply_value) {
    if (!registry.initialised || dlq_empty(&registry.rspQ)) {
        return false;
    }
    const xmlChar *addr = server_addr_of(session_cb);
    const xmlChar *session_name = session_cb != nullptr ? get_session_name(session_cb) : X("none");
    // A callback may unregister any record, itself included, or register one: removed
    // records stay linked until the walk ends, so every step stands on a live link. A
    // record registered meanwhile sees the next reply, not this one.
    ++walks;
    const void *last = dlq_lastEntry(&registry.rspQ);
    for (auto *rec = static_cast<rsp_fn_cb_t *>(dlq_firstEntry(&registry.rspQ)); rec != nullptr;
         rec = static_cast<rsp_fn_cb_t *>(dlq_nextEntry(rec))) {
        if (rec->callback != nullptr && dead.count(rec) == 0 && !cleanup_pending) {
            log_debug("\nCalling rsp handler fn");
            status_t res = rec->callback(server_cb, session_cb, addr, session_name, type,
                                         request_name, request_data, reply_value, rec->cookie);
            if (res != STATUS_OK) {
                log_error("\nError: rsp handler function failed (%s)\n",
                          get_error_string(res));
            }
        }
        if (rec == last) {
            break;
        }
    }
    if (--walks == 0) {
        sweep_dead();
    }
    return true;
}

void pemb_rsp_register_cleanup(void) {
    if (!registry.initialised || cleanup_pending) {
        return;
    }
    if (registry.cleanup_fn != nullptr && !registry.skip_cleanup) {
        registry.cleanup_fn();
    }
    if (walks > 0) {
        cleanup_pending = true;   // the walk still stands on a record: it frees them all
        return;
    }
    free_all_records();
}
