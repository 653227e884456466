// get-locks and release-locks: the lock state machine drawn in tessor_autolock.h.

#include "pemb/tessor_autolock.h"

#include <ctime>

#include "mgr/mgr.h"
#include "mgr/mgr_io.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_request.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/cap.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/rpc_err.h"
#include "qorv/runstack.h"
#include "qorv/val.h"

namespace {

// These are indexes into lock_cb, whose order is also the order of locking: running, candidate,
// then startup at index 2. A record's config_id has to equal its index, because
// send_lock_pdu_to_server stores the id in locks_cur_cfg and autolock_handle_rpc_reply uses that
// value to pick the record a reply belongs to.
constexpr uint8_t kRunning = 0;
constexpr uint8_t kCandidate = 1;

// A missing manager session or manager control block counts as the capability not being there, so
// the datastore is left out of the run instead of failing it.
bool has_std_cap(session_cb_t *session_cb, cap_std_t cap) {
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    mgr_scb_t *mscb = scb != nullptr ? mgr_ses_get_mscb(scb) : nullptr;
    return mscb != nullptr && cap_std_set(&mscb->caplist, cap);
}

// Candidate and startup are examined only once running is locked.
bool eligible(const session_cb_t *session_cb, uint32_t index) {
    // The running record needs no other lock first. Until it reaches LOCKED, a candidate or
    // startup record still in state NONE is passed over by the scans of the get-locks step, so
    // running is requested alone and the others follow after its reply.
    return session_cb->lock_cb[index].lock_used &&
           (index == kRunning || session_cb->lock_cb[kRunning].lock_state == LOCK_STATE_LOCKED);
}

// Tells success from a run that is merely over: get_locks_done also accepts a fatal or released
// record, this one does not. Unused records are skipped, so a server with neither candidate nor
// startup succeeds on the running lock alone.
bool all_used_locked(const session_cb_t *session_cb) {
    for (const lock_cb_t &lc : session_cb->lock_cb) {
        if (lc.lock_used && lc.lock_state != LOCK_STATE_LOCKED) {
            return false;
        }
    }
    return true;
}

// The run is over when every used record has left states 1 to 3.
bool get_locks_done(const session_cb_t *session_cb) {
    for (const lock_cb_t &lc : session_cb->lock_cb) {
        if (lc.lock_used && (lc.lock_state == LOCK_STATE_NONE ||
                             lc.lock_state == LOCK_STATE_REQUEST_SENT ||
                             lc.lock_state == LOCK_STATE_TEMP_ERROR)) {
            return false;
        }
    }
    return true;
}

// After a get-locks step: finished, failed (cleaned up at once, so that no lock mode and
// no held lock outlives a failure), or still under way. The run's failure, else 0.
status_t after_get_locks_step(server_cb_t *server_cb, session_cb_t *session_cb, status_t res,
                              bool done, bool from_reply) {
    if (done) {
        if (all_used_locked(session_cb)) {
            log_info("\nget-locks finished OK");
            // The mode goes back to NONE so that later replies are no longer taken as lock
            // replies. locks_active stays set: it makes do_get_locks refuse a second run and lets
            // do_release_locks work on the locks now held.
            session_cb->locks_waiting = false;
            session_cb->command_mode = CMD_MODE_NONE;
            // A cancel noted in the run stack is cleared here when a reply completed the run; a
            // finish reached from the idle step or after a discard leaves it as it is.
            if (from_reply && server_cb->runstack_context != nullptr) {
                runstack_clear_cancel(server_cb->runstack_context);
                log_debug("\nget-locks finished OK - cancel CANCEL");
            }
            return STATUS_OK;
        }
        log_error("\nError: get-locks failed, starting cleanup\n");
        handle_locks_cleanup(server_cb, session_cb);
        return STATUS_OPERATION_FAILED;
    }
    // A timeout is excluded because the get-locks step has then called handle_locks_cleanup
    // itself. A second call would restart the release while its first unlock may still be
    // outstanding.
    if (res != STATUS_OK && res != STATUS_TIMEOUT_OCCURRED) {
        // 368 has cleaned up already.
        log_error("\nError: get-locks failed, starting cleanup\n");
        handle_locks_cleanup(server_cb, session_cb);
    }
    return res;
}

// Both lock commands refuse a session whose manager side is gone, with the same words.
bool session_dropped(const session_cb_t *session_cb) {
    if (session_cb_get_scb(session_cb) != nullptr) {
        return false;
    }
    log_error("\nError: active session dropped, cannot lock");
    return true;
}

}  // namespace

// Builds and sends one lock or unlock request with the datastore as an empty child of target. The
// lock record and locks_cur_cfg change only after the send succeeded, so a failed send leaves the
// record in its former state and the caller has to decide what becomes of the run.
status_t send_lock_pdu_to_server(server_cb_t *server_cb, session_cb_t *session_cb,
                                 lock_cb_t *lockcb, bool islock) {
    const char *name = islock ? "lock" : "unlock";
    log_debug("\nSending <%s> request", name);
    qorv_module_t *mod = get_netconf_mod(server_cb, session_cb);
    obj_template_t *rpc = mod != nullptr ? obj_find_template_top(mod, nullptr, X(name)) : nullptr;
    if (rpc == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    obj_template_t *input = obj_get_input(rpc);
    obj_template_t *target = input != nullptr ? obj_find_child(input, nullptr, X("target")) : nullptr;
    // The datastore node is looked up by the record's config_name among the children of target, so
    // the name must match the schema's node name exactly.
    obj_template_t *ds = target != nullptr
                             ? obj_find_child(target, nullptr, X(lockcb->config_name))
                             : nullptr;
    if (ds == nullptr) {
        log_error("\nError: internal error: <%s> of the %s datastore not defined", name,
                  lockcb->config_name);
        return STATUS_DEFINITION_NOT_FOUND;
    }
    val_value_t *reqdata = val_new_value();
    if (reqdata == nullptr) {
        log_error("\nError allocating a new RPC request");
        return STATUS_INTERNAL_MEM;
    }
    val_init_from_template(reqdata, rpc);
    val_value_t *targetval = request_new_child(reqdata, target);
    // Until the request is complete this function owns reqdata and frees the whole tree on
    // failure. Once it is handed to send_request_to_server it is not touched again here, whatever
    // the result.
    if (targetval == nullptr || request_new_child(targetval, ds) == nullptr) {
        val_free_value(reqdata);
        log_error("\nError allocating a new RPC request");
        return STATUS_INTERNAL_MEM;
    }
    status_t res = send_request_to_server(session_cb, rpc, reqdata);
    if (res == STATUS_OK) {
        lockcb->lock_state = islock ? LOCK_STATE_REQUEST_SENT : LOCK_STATE_RELEASE_SENT;
        // The retry interval is measured from this moment, the sending of the request, and not
        // from the arrival of the refusal.
        lockcb->start_time = time(nullptr);
        session_cb->locks_cur_cfg = static_cast<uint8_t>(lockcb->config_id);
    }
    return res;
}

// The limit covers the whole run since locks_start, not a single request, and serves get-locks and
// release-locks alike. A timeout of 0 means no limit. With a timeout of 30 and a start at second
// 100, second 129 is still in time and second 130 is not.
bool check_locks_timeout(session_cb_t *session_cb) {
    if (session_cb == nullptr || session_cb->locks_timeout == 0) {
        return false;
    }
    if (difftime(time(nullptr), session_cb->locks_start) >= session_cb->locks_timeout) {
        log_debug("\nlock timeout");
        return true;
    }
    return false;
}

// Forgets the run locally without sending anything, so a lock still held is no longer tracked
// after this. Timeout, retry interval and the cleanup flag are kept; do_get_locks takes the first
// two as defaults for the next run.
void clear_lock_cbs(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return;
    }
    session_cb->command_mode = CMD_MODE_NONE;
    session_cb->locks_active = false;
    session_cb->locks_waiting = false;
    session_cb->locks_cur_cfg = 0;
    for (lock_cb_t &lc : session_cb->lock_cb) {
        lc.lock_state = LOCK_STATE_NONE;
        lc.lock_used = false;
        lc.start_time = 0;
    }
}

// Takes one step of the lock run and sends at most one request. It is called to start the run,
// after each lock reply and from the idle step while a retry is awaited. The scans are ordered: a
// fatal record ends the run, an outstanding request blocks further sending, records not yet tried
// come next, and retries come last. The result is 0 both when a request went out and when there is
// nothing to do yet; only done tells that the run is over.
status_t handle_get_locks_request_to_server(server_cb_t *server_cb, session_cb_t *session_cb,
                                            bool first, bool *done) {
    *done = false;
    if (first) {
        session_cb->locks_start = time(nullptr);
    } else if (check_locks_timeout(session_cb)) {
        log_error("\nError: get-locks timeout");
        // Cleanup comes before the return, and the timeout status tells after_get_locks_step not
        // to repeat it.
        handle_locks_cleanup(server_cb, session_cb);
        return STATUS_TIMEOUT_OCCURRED;
    }
    for (uint32_t i = 0; i < SESSION_LOCK_COUNT; ++i) {
        if (eligible(session_cb, i) &&
            session_cb->lock_cb[i].lock_state == LOCK_STATE_FATAL_ERROR) {
            log_error("\nError: fatal error getting lock on the %s config",
                      session_cb->lock_cb[i].config_name);
            return STATUS_OPERATION_FAILED;
        }
    }
    // One request at a time: while one is outstanding its reply takes the next step.
    for (uint32_t i = 0; i < SESSION_LOCK_COUNT; ++i) {
        if (eligible(session_cb, i) &&
            session_cb->lock_cb[i].lock_state == LOCK_STATE_REQUEST_SENT) {
            return STATUS_OK;
        }
    }
    // First attempts go before retries. If candidate was refused for now and startup is still
    // untried, startup is requested next, and candidate gets its second attempt in a later step.
    for (uint32_t i = 0; i < SESSION_LOCK_COUNT; ++i) {
        if (eligible(session_cb, i) && session_cb->lock_cb[i].lock_state == LOCK_STATE_NONE) {
            // The mode is set before the send so that the reply is routed to the lock run. When
            // the send fails the mode stays set until the caller clears or cleans up the run.
            session_cb->command_mode = CMD_MODE_AUTOLOCK;
            return send_lock_pdu_to_server(server_cb, session_cb, &session_cb->lock_cb[i], true);
        }
    }
    // Recomputed on every pass that gets this far: it ends up true when a refused record's
    // interval has not yet passed, which is what makes the idle step call here again.
    session_cb->locks_waiting = false;
    for (uint32_t i = 0; i < SESSION_LOCK_COUNT; ++i) {
        lock_cb_t &lc = session_cb->lock_cb[i];
        if (!eligible(session_cb, i) || lc.lock_state != LOCK_STATE_TEMP_ERROR) {
            continue;
        }
        // With a retry interval of 5 and a request sent at second 100 and refused at 101, the next
        // attempt is due from second 105. Until then the record stays in TEMP_ERROR, which also
        // keeps get_locks_done false.
        if (difftime(time(nullptr), lc.start_time) >= session_cb->locks_retry_interval) {
            session_cb->command_mode = CMD_MODE_AUTOLOCK;
            return send_lock_pdu_to_server(server_cb, session_cb, &lc, true);
        }
        session_cb->locks_waiting = true;
    }
    *done = get_locks_done(session_cb);
    return STATUS_OK;
}

// Takes one step of the release: it sends an unlock for the first record still LOCKED and leaves
// the rest to the calls made on each reply. When none is left it resets the run and sets done. A
// failed send returns with the mode still AUTOUNLOCK, so callers clear the records on any error.
status_t handle_release_locks_request_to_server(server_cb_t *server_cb, session_cb_t *session_cb,
                                                bool first, bool *done) {
    *done = false;
    if (first) {
        session_cb->command_mode = CMD_MODE_AUTOUNLOCK;
        // The release gets its own full time limit. Without the restart, a release begun because
        // get-locks timed out would count as timed out at its first reply, leaving the other locks
        // unreleased.
        session_cb->locks_start = time(nullptr);
    } else if (check_locks_timeout(session_cb)) {
        log_error("\nError: release-locks timeout");
        // The release is given up here: no unlock is sent for records still LOCKED, and they are
        // forgotten with the rest.
        clear_lock_cbs(session_cb);
        return STATUS_TIMEOUT_OCCURRED;
    }
    for (lock_cb_t &lc : session_cb->lock_cb) {
        // Records in RELEASED or FATAL_ERROR are passed over, so a refused unlock is not sent
        // again and does not keep the remaining locks from being released.
        if (lc.lock_used && lc.lock_state == LOCK_STATE_LOCKED) {
            return send_lock_pdu_to_server(server_cb, session_cb, &lc, false);
        }
    }
    // On later calls reaching this point means the last unlock has been answered, so the message
    // is limited to a run that found nothing to do.
    if (first) {
        log_info("\nNo locks to release");
    }
    session_cb->state = MGR_STATE_READY;
    clear_lock_cbs(session_cb);
    *done = true;
    return STATUS_OK;
}

// Ends a lock run that failed, timed out or was broken off. If locks are to be given back it turns
// the run into a release, which continues over later replies in mode AUTOUNLOCK; otherwise the
// records are just cleared. A caller must therefore not assume that the session is free on return,
// as an unlock may be outstanding.
void handle_locks_cleanup(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (!use_session_cb(session_cb)) {
        log_error("\nError: connection lost, canceling release-locks");
        clear_lock_cbs(session_cb);
        return;
    }
    // With cleanup switched off no unlock is sent: locks already granted are left as they are and
    // the client stops tracking them.
    if (!session_cb->locks_cleanup) {
        clear_lock_cbs(session_cb);
        return;
    }
    session_cb->command_mode = CMD_MODE_AUTOUNLOCK;
    bool done = false;
    status_t res = handle_release_locks_request_to_server(server_cb, session_cb, true, &done);
    if (res != STATUS_OK) {
        log_error("\nError: handle lock request failed (%s)", get_error_string(res));
        // Nothing is outstanding: the run cannot go on.
        clear_lock_cbs(session_cb);
    } else if (done) {
        clear_lock_cbs(session_cb);
    }
}

// Sends a discard-changes request without input. On success the mode becomes AUTODISCARD, whose
// reply resumes the lock run; a caller outside a lock run has to set the mode back, as
// send_pending_discard_changes does. On failure the mode is unchanged.
status_t send_discard_changes_pdu_to_server(server_cb_t *server_cb, session_cb_t *session_cb) {
    log_debug("\nSending <discard-changes> request");
    qorv_module_t *mod = get_netconf_mod(server_cb, session_cb);
    obj_template_t *rpc =
        mod != nullptr ? obj_find_template_top(mod, nullptr, X("discard-changes")) : nullptr;
    if (rpc == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    val_value_t *reqdata = val_new_value();
    if (reqdata == nullptr) {
        log_error("\nError allocating a new RPC request");
        return STATUS_INTERNAL_MEM;
    }
    val_init_from_template(reqdata, rpc);
    status_t res = send_request_to_server(session_cb, rpc, reqdata);
    if (res == STATUS_OK) {
        session_cb->command_mode = CMD_MODE_AUTODISCARD;
    }
    return res;
}

// Sends the discard noted in discard_pending once the session is idle. True means a request went
// out and its reply is to be expected; false covers both nothing to send and a failed send.
bool send_pending_discard_changes(server_cb_t *server_cb, session_cb_t *session_cb) {
    // Only between requests: a reply still to come belongs to the mode it was sent in.
    if (session_cb == nullptr || !session_cb->discard_pending ||
        session_cb->state != MGR_STATE_READY || session_cb->command_mode != CMD_MODE_NONE) {
        return false;
    }
    log_debug("\nSend discard-change on the errors of the edit and save mode.\n");
    status_t res = send_discard_changes_pdu_to_server(server_cb, session_cb);
    // Not retried: a send that failed fails again, every 10 ms.
    session_cb->discard_pending = false;
    if (res != STATUS_OK) {
        log_error("\nError: <discard-changes> not sent (%s); the candidate keeps the edits "
                  "of the failed <commit>\n",
                  get_error_string(res));
        return false;
    }
    // Its reply is an ordinary one: no lock run waits for it.
    session_cb->command_mode = CMD_MODE_NONE;
    // With the mode back at NONE nothing else marks the coming reply as that of the discard, so
    // this flag is what pending_discard_answered goes by.
    session_cb->discard_sent = true;
    return true;
}

// Does nothing unless a pending discard was sent. The flag is dropped before the result is looked
// at, so one discard is reported at most once and later refusals of other requests are not taken
// for it.
void pending_discard_answered(session_cb_t *session_cb, bool refused, uint32_t errtag) {
    if (session_cb == nullptr || !session_cb->discard_sent) {
        return;
    }
    session_cb->discard_sent = false;
    if (!refused) {
        return;
    }
    // Refused, the discard leaves in the candidate what the refused commit would have put
    // in running: the next commit, anyone's, would take it there.
    const bool locked = errtag == RPC_TAG_IN_USE || errtag == RPC_TAG_LOCK_DENIED;
    log_error("\nError: <discard-changes> refused: the candidate still holds the refused edit "
              "and every other uncommitted change\n"
              "%s, 'discard-changes' ('do discard-changes' in configuration mode) clears "
              "them\n",
              locked ? "Once the lock is gone" : "Once the server's error above is resolved");
}

// Starts a lock run and returns once the first request, for running, has gone out. A result of 0
// therefore does not mean that the locks are held: success or failure is reported later, from the
// replies or the idle step.
status_t do_get_locks(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len) {
    if (session_cb->locks_active) {
        log_error("\nError: locks are already active");
        return STATUS_OPERATION_FAILED;
    }
    if (session_cb->state != MGR_STATE_READY) {
        log_error("\nError: no active session to lock");
        return STATUS_OPERATION_FAILED;
    }
    if (session_dropped(session_cb)) {
        return STATUS_OPERATION_FAILED;
    }
    status_t res = STATUS_OK;
    val_value_t *valset = get_handler_valset(server_cb, session_cb, rpc, line + len, &res);
    // Bad input runs nothing: the old values would be used silently.
    if (res != STATUS_OK) {
        return res;
    }
    // Timeout and retry interval default to the values the session has now, and a given value is
    // stored back, so a lock-timeout of 60 also applies to a later get-locks without one. Cleanup
    // does not carry over: it is true again unless the command says otherwise.
    uint32_t timeout = session_cb->locks_timeout;
    uint32_t retry = session_cb->locks_retry_interval;
    bool cleanup = true;
    if (val_value_t *v = request_parm(valset, "lock-timeout")) {
        timeout = static_cast<uint32_t>(v->unum);
    }
    if (val_value_t *v = request_parm(valset, "retry-interval")) {
        retry = static_cast<uint32_t>(v->unum);
    }
    if (val_value_t *v = request_parm(valset, "cleanup")) {
        cleanup = v->boo;
    }
    // The three values have been copied out by now, so the parsed input can go before the run
    // starts.
    val_free_value(valset);

    session_cb->locks_active = true;
    session_cb->locks_waiting = false;
    session_cb->locks_cur_cfg = 0;
    for (lock_cb_t &lc : session_cb->lock_cb) {
        lc.lock_state = LOCK_STATE_NONE;
        lc.start_time = 0;
        lc.lock_used = false;
    }
    session_cb->lock_cb[kRunning].lock_used = true;
    // Running is always part of the run, while the other two depend on what the server announced.
    // An unused record is ignored by every scan, so it can neither hold up nor fail the run.
    session_cb->lock_cb[kCandidate].lock_used = has_std_cap(session_cb, CAP_STD_CANDIDATE);
    session_cb->lock_cb[2].lock_used = has_std_cap(session_cb, CAP_STD_STARTUP);
    session_cb->locks_timeout = timeout;
    session_cb->locks_retry_interval = retry;
    session_cb->locks_cleanup = cleanup;
    if (log_get_system_log_level() >= LOG_LEVEL_INFO) {
        log_info("\nSending <lock> operations for get-locks...\n");
    }
    bool done = false;
    res = handle_get_locks_request_to_server(server_cb, session_cb, true, &done);
    if (res != STATUS_OK) {
        // Nothing was sent: no lock is held and the session is free again.
        clear_lock_cbs(session_cb);
    }
    return res;
}

status_t do_release_locks(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                          const xmlChar *line, uint32_t len) {
    if (!session_cb->locks_active) {
        log_error("\nError: locks are not active");
        return STATUS_OPERATION_FAILED;
    }
    if (session_dropped(session_cb)) {
        return STATUS_OPERATION_FAILED;
    }
    status_t res = STATUS_OK;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    val_free_value(valset);
    // A skipped status is accepted like success. The input is parsed for errors only: no value of
    // it is used, which is why it is freed before the status is checked.
    if (res != STATUS_OK && res != STATUS_SKIPPED) {
        return res;
    }
    // An explicit release overrides a cleanup=false given to get-locks, so a later call of
    // handle_locks_cleanup sends unlocks too.
    session_cb->locks_cleanup = true;
    bool any_locked = false;
    for (lock_cb_t &lc : session_cb->lock_cb) {
        lc.start_time = 0;
        any_locked = any_locked || (lc.lock_used && lc.lock_state == LOCK_STATE_LOCKED);
    }
    if (!any_locked) {
        return STATUS_OK;
    }
    if (log_get_system_log_level() >= LOG_LEVEL_INFO) {
        log_info("\nSending <unlock> operations for release-locks...\n");
    }
    bool done = false;
    res = handle_release_locks_request_to_server(server_cb, session_cb, true, &done);
    // When the first unlock could not be sent no reply will come to carry the release on, so the
    // records and the mode are reset here.
    if (done || res != STATUS_OK) {
        clear_lock_cbs(session_cb);
    }
    return res;
}

// Records the outcome of the outstanding request and takes the next step. For example, running is
// granted at index 0, so candidate is requested and locks_cur_cfg becomes 1; a lock-denied reply
// puts candidate in TEMP_ERROR, startup is requested if used, and candidate is tried again once
// its interval has passed. The result is the failure of the run, or 0 while it goes on or has
// succeeded.
status_t autolock_handle_rpc_reply(server_cb_t *server_cb, session_cb_t *session_cb, bool anyerrors,
                                   uint32_t errtag) {
    const uint8_t index = session_cb->locks_cur_cfg;
    // The index is checked before use; out of range, no record is updated but the step is still
    // taken.
    lock_cb_t *lc = index < SESSION_LOCK_COUNT ? &session_cb->lock_cb[index] : nullptr;
    bool done = false;
    status_t res = STATUS_OK;
    switch (session_cb->command_mode) {
    case CMD_MODE_AUTOLOCK:
        if (lc != nullptr) {
            if (!anyerrors) {
                // A refusal with lock-denied can pass, so the lock is retried. Resource-denied is
                // retried for candidate only; on running or startup it is fatal, like any other
                // error, and the next step ends the run.
                lc->lock_state = LOCK_STATE_LOCKED;
            } else if (errtag == RPC_TAG_LOCK_DENIED ||
                       (errtag == RPC_TAG_RESOURCE_DENIED && index == kCandidate)) {
                lc->lock_state = LOCK_STATE_TEMP_ERROR;
            } else {
                lc->lock_state = LOCK_STATE_FATAL_ERROR;
            }
        }
        res = handle_get_locks_request_to_server(server_cb, session_cb, false, &done);
        return after_get_locks_step(server_cb, session_cb, res, done, true);
    case CMD_MODE_AUTOUNLOCK:
        if (lc != nullptr) {
            // Either state takes the record out of LOCKED, so the next step moves on to another
            // lock even when this unlock was refused.
            lc->lock_state = anyerrors ? LOCK_STATE_FATAL_ERROR : LOCK_STATE_RELEASED;
        }
        res = handle_release_locks_request_to_server(server_cb, session_cb, false, &done);
        if (done || res != STATUS_OK) {
            clear_lock_cbs(session_cb);
        }
        return res;
    case CMD_MODE_AUTODISCARD:
        // The lock run resumes in its own mode. The next step sets the mode only when it sends
        // something, and the idle step would not retry a waiting lock in any other mode.
        session_cb->command_mode = CMD_MODE_AUTOLOCK;
        if (anyerrors) {
            // The candidate cannot be made clean for its lock: the run has failed.
            handle_locks_cleanup(server_cb, session_cb);
            return STATUS_OPERATION_FAILED;
        }
        res = handle_get_locks_request_to_server(server_cb, session_cb, false, &done);
        return after_get_locks_step(server_cb, session_cb, res, done, false);
    default:
        return STATUS_INTERNAL_VAL;
    }
}

// Called between replies: it handles a user break and the time limit, and drives retries, for
// which no reply would ever arrive. A break is looked at first, so when both apply the result is
// canceled and no timeout is logged.
status_t autolock_idle_step(server_cb_t *server_cb, session_cb_t *session_cb, bool brk) {
    const uint32_t mode = session_cb->command_mode;
    if (brk || check_locks_timeout(session_cb)) {
        if (brk) {
            mgr_clear_break();
        } else {
            log_error("\nError: %s timeout", mode == CMD_MODE_AUTOUNLOCK ? "release-locks" : "get-locks");
        }
        // A release that is broken off or too slow is dropped, since starting cleanup would begin
        // the same release again. A lock run goes to cleanup instead, to give back what it already
        // holds.
        if (mode == CMD_MODE_AUTOUNLOCK) {
            clear_lock_cbs(session_cb);
        } else {
            handle_locks_cleanup(server_cb, session_cb);
        }
        return brk ? STATUS_CANCELED : STATUS_TIMEOUT_OCCURRED;
    }
    if (mode == CMD_MODE_AUTOLOCK && session_cb->locks_waiting) {
        bool done = false;
        status_t res = handle_get_locks_request_to_server(server_cb, session_cb, false, &done);
        return after_get_locks_step(server_cb, session_cb, res, done, false);
    }
    return STATUS_OK;
}

// For a lock-mode request whose reply is no longer awaited. An abandoned unlock ends the release
// at once; an abandoned lock or discard ends the get-locks run through cleanup, which unlocks the
// records already LOCKED when cleanup is on.
void autolock_request_abandoned(server_cb_t *server_cb, session_cb_t *session_cb) {
    switch (session_cb->command_mode) {
    case CMD_MODE_AUTOUNLOCK:
        clear_lock_cbs(session_cb);
        break;
    case CMD_MODE_AUTODISCARD:
        session_cb->command_mode = CMD_MODE_AUTOLOCK;
        handle_locks_cleanup(server_cb, session_cb);
        break;
    default:
        handle_locks_cleanup(server_cb, session_cb);
        break;
    }
}
