// The controller mode of a server control block: queued tasks and remote requests

#include "pemb/tessor_modset_share.h"
#include "pemb/tessor_tarqserver.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "mgr/mgr_rpc.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_rawrpc.h"
#include "pemb/tessor_reply.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_util.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/rpc_err.h"
#include "qorv/ses.h"
#include "qorv/val.h"
#include "qorv/xml_val.h"

// The block's controller state, made on first use.
struct tarqserver_state_t_ {
    dlq_hdrT taskQ;     /* tarqserver_task_t */
    dlq_hdrT reqQ;      /* tessor_remote_req_t, sent and waiting for replies */
    // Counts calls of check_tarqserver_remote_timeout since its last walk of reqQ; it measures
    // neither seconds nor requests. It goes back to 0 when a walk starts.
    uint16_t timeout_count;
};

namespace {

// The check returns while the incremented count is at most this value, so with 20 the calls 1 to
// 20 just count and the 21st walks the waiting requests. A request can therefore outlive its own
// timeout by up to that many calls.
constexpr uint16_t kTimeoutCheckEvery = 20;

// One callback serves the whole process, whichever control block a session belongs to. Null means
// that activation and deactivation are not reported to anyone.
tarqserver_session_cbfn_t session_callback = nullptr;
// True while process_tarqserver_task is inside a task function. The flag is process-wide, so a
// running task of one block holds back the tasks of other blocks as well.
bool in_tarqserver_task = false;

const char *name_or_none(const xmlChar *s) { return s != nullptr ? CE(s) : "none"; }

// With make false this is a plain look: null means that nothing was ever queued or sent for the
// block. With make true, null means that memory ran out. Callers that just look pass false, so a
// block without controller work gets no state.
tarqserver_state_t_ *state_of(server_cb_t *server_cb, bool make) {
    if (server_cb->tarqserver == nullptr && make) {
        auto *st = static_cast<tarqserver_state_t_ *>(calloc(1, sizeof(tarqserver_state_t_)));
        if (st == nullptr) {
            return nullptr;
        }
        // Zeroed memory is not yet a queue. Both headers are created before the block points at
        // the state, so a reader that finds the state also finds usable queues.
        dlq_createSQue(&st->taskQ);
        dlq_createSQue(&st->reqQ);
        server_cb->tarqserver = st;
    }
    return server_cb->tarqserver;
}

// A task owns its remote request but not its name or arg, which stay with whoever gave them.
// tarqserver_send_rpc clears remote_req once the request waits on reqQ; without that the request
// would be freed here while still queued.
void free_task(tarqserver_task_t *task) {
    free_tarqserver_remote_req(task->remote_req);
    free(task);
}

// On failure the task is not queued and still belongs to the caller, which must free it.
status_t queue_task(server_cb_t *server_cb, tarqserver_task_t *task) {
    tarqserver_state_t_ *st = state_of(server_cb, true);
    if (st == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    dlq_enque(task, &st->taskQ);
    return STATUS_OK;
}

// Every target is settled: the host hears of it once, then the request goes.
void complete_request(server_cb_t *server_cb, tessor_remote_req_t *req) {
    log_debug4("\nRemote Request Complete");
    // The request leaves reqQ before the callback runs. If the callback leads back into this code,
    // no look-up finds the request again, so it cannot be completed and freed a second time. The
    // callback may read it but must not keep it, as it is freed right after.
    dlq_remove(req);
    if (req->callback != nullptr) {
        req->callback(server_cb, req);
    }
    free_tarqserver_remote_req(req);
}

// Record one target's outcome; completes the request when it was the last.
void settle_target(server_cb_t *server_cb, tessor_remote_req_t *req,
                   tarqserver_remote_reply_t *rec, status_t status) {
    rec->reply_status = status;
    // error_status keeps the latest failure and a success does not overwrite it: outcomes OK,
    // error, OK leave the error in place. When every target succeeds it stays at the
    // STATUS_SKIPPED that new_tarqserver_remote_req gave it.
    if (status != STATUS_OK) {
        req->error_status = status;
    }
    req->received_count++;
    // Only successful sends are waited for. With three targets of which one was not connected,
    // sent_count is 2 and the second outcome completes the request. After that both req and rec
    // are freed, so callers must not touch them once this function returns.
    if (req->received_count >= req->sent_count) {
        complete_request(server_cb, req);
    }
}

// The record is linked to the request's replyQ and is freed with the request, so callers must not
// free it. It starts with send_status STATUS_SKIPPED, which find_record does not match, until the
// caller writes the outcome of the send.
tarqserver_remote_reply_t *add_reply_record(tessor_remote_req_t *req, uint32_t sid,
                                            const xmlChar *target) {
    tarqserver_remote_reply_t *rec = new_tarqserver_remote_reply();
    if (rec == nullptr) {
        return nullptr;
    }
    rec->session_id = sid;
    if (target != nullptr) {
        rec->target_name = xml_strdup(target);
        if (rec->target_name == nullptr) {
            free_tarqserver_remote_reply(rec);
            return nullptr;
        }
    }
    dlq_enque(rec, &req->replyQ);
    return rec;
}

// The input's children, copied, into 'into'; 3 when the copy fails.
status_t copy_input(const tessor_remote_req_t *req, val_value_t *into) {
    if (req->input == nullptr) {
        return STATUS_OK;
    }
    // One request may go to several sessions, so its input must survive each send. The children
    // are moved out of a clone and the emptied clone is freed, while req->input stays whole for
    // the next target.
    val_value_t *copy = val_clone(req->input);
    if (copy == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    val_move_children(copy, into);
    val_free_value(copy);
    return STATUS_OK;
}

// The manager request just queued on the session (the action send does not hand it out).
const mgr_rpc_req_t *last_request(mgr_scb_t *mscb) {
    return static_cast<const mgr_rpc_req_t *>(dlq_lastEntry(&mscb->reqQ));
}

status_t send_action(server_cb_t *server_cb, session_cb_t *session_cb, ses_cb_t *scb,
                     mgr_scb_t *mscb, const tessor_remote_req_t *req,
                     const mgr_rpc_req_t **sent) {
    // Checked before anything is built, so this way out has nothing to free.
    if (!qorv_protocol_is_netconf(ses_get_protocol(scb))) {
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    obj_template_t *targobj = nullptr;
    val_value_t *targval = nullptr;
    status_t res = STATUS_OK;
    // The action path is turned into a value tree: top is what gets sent, targval is the node that
    // receives the input, and targobj is its template. All three are needed, so a missing one
    // fails the send.
    val_value_t *top =
        get_instanceid_parm(req->action_path, false, false, true, &targobj, &targval, &res);
    if (top == nullptr || res != STATUS_OK || targval == nullptr || targobj == nullptr) {
        val_free_value(top);
        // A conversion that reports OK but yields no usable node becomes STATUS_INVALID_VALUE.
        // Returning the OK as it is would make send_remote_req count a request that never went out
        // and wait for its reply.
        return res != STATUS_OK ? res : static_cast<status_t>(STATUS_INVALID_VALUE);
    }
    res = copy_input(req, targval);
    if (res == STATUS_OK) {
        res = send_action_to_server(server_cb, session_cb, targobj, top, req->timeout);
    }
    // Until the send succeeds, top belongs to this function, so a failed copy and a failed send
    // both free it here. After a success it is not touched again.
    if (res != STATUS_OK) {
        log_error("\nError: send action operation failed (%s)", get_error_string(res));
        val_free_value(top);
        return res;
    }
    *sent = last_request(mscb);
    return STATUS_OK;
}

status_t send_rpc(ses_cb_t *scb, const tessor_remote_req_t *req, const mgr_rpc_req_t **sent) {
    if (req->module_name == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    // A request for ietf-netconf is looked up in quib-netconf instead; any other module name is
    // used as given.
    const xmlChar *modname = xml_strcmp(req->module_name, X("ietf-netconf")) == 0
                                 ? X("quib-netconf")
                                 : req->module_name;
    qorv_module_t *mod = qorv_find_module(modname, nullptr);
    if (mod == nullptr) {
        return STATUS_MODULE_NOT_FOUND;
    }
    obj_template_t *rpc = req->rpc_name != nullptr ? qorv_find_rpc(mod, req->rpc_name) : nullptr;
    if (rpc == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    mgr_rpc_req_t *mreq = mgr_rpc_new_request(scb);
    if (mreq == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    mreq->rpc = rpc;
    mreq->data = xml_val_new_struct(obj_get_name(rpc), obj_get_nsid(rpc));
    status_t res = mreq->data != nullptr ? copy_input(req, mreq->data)
                                           : static_cast<status_t>(STATUS_INTERNAL_MEM);
    if (res == STATUS_OK) {
        mreq->timeout = req->timeout;
        // Room enough for the largest 32-bit number, 4294967295: ten digits and the closing zero.
        char id[16];
        snprintf(id, sizeof id, "%u", allocate_trace_id());
        mreq->trace_id = xml_strdup(X(id));
        res = mreq->trace_id != nullptr ? STATUS_OK : STATUS_INTERNAL_MEM;
    }
    if (res == STATUS_OK) {
        res = mgr_rpc_send_request(scb, mreq, tessor_reply_handler);
    }
    // The common way out for a failed input copy, trace id or send. The manager request is freed
    // here in all three cases, so a failing send must leave it with the caller.
    if (res != STATUS_OK) {
        mgr_rpc_free_request(mreq);
        return res;
    }
    *sent = mreq;
    return STATUS_OK;
}

// One target: the look-ups run against the target's own modules, and the block's
// module queue is as it was on every way out.
status_t send_remote_req(server_cb_t *server_cb, session_cb_t *session_cb,
                         tessor_remote_req_t *req) {
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    mgr_scb_t *mscb = scb != nullptr ? mgr_ses_get_mscb(scb) : nullptr;
    if (mscb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    // The record is made before the send, so a failed send also leaves a trace for the host's
    // callback. If the record cannot be made, nothing is sent: a reply could not be matched to its
    // target.
    tarqserver_remote_reply_t *rec =
        add_reply_record(req, session_cb->mgr_sid, get_session_name(session_cb));
    if (rec == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    dlq_hdrT *saved = qorv_get_session_modQ();
    qorv_set_session_modQ(session_module_queue(session_cb, mscb));
    const mgr_rpc_req_t *sent = nullptr;
    status_t res = req->action_path != nullptr
                       ? send_action(server_cb, session_cb, scb, mscb, req, &sent)
                       : send_rpc(scb, req, &sent);
    if (saved != nullptr) {
        qorv_set_session_modQ(saved);
    } else {
        qorv_clear_session_modQ();
    }
    rec->send_status = res;
    if (res == STATUS_OK) {
        // The pointer serves as an identity: find_record compares it but does not follow it. The
        // message id is copied, so the record does not depend on how long the manager keeps its
        // request.
        rec->req = sent;
        if (sent != nullptr && sent->msg_id != nullptr) {
            rec->msg_id = xml_strdup(sent->msg_id);
        }
        // This is the number of outcomes settle_target waits for, so a failed send must not raise
        // it.
        req->sent_count++;
    }
    return res;
}

// Two missing texts count as equal, and a missing text differs from any present one, the empty
// text included.
bool same_text(const xmlChar *a, const xmlChar *b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return xml_strcmp(a, b) == 0;
}

// The pending request and record whose send 'mreq' was on session 'sid'.
bool find_record(tarqserver_state_t_ *st, uint32_t sid, const mgr_rpc_req_t *mreq,
                 tessor_remote_req_t **reqp, tarqserver_remote_reply_t **recp) {
    for (auto *r = static_cast<tessor_remote_req_t *>(dlq_firstEntry(&st->reqQ)); r != nullptr;
         r = static_cast<tessor_remote_req_t *>(dlq_nextEntry(r))) {
        for (auto *rec = static_cast<tarqserver_remote_reply_t *>(dlq_firstEntry(&r->replyQ));
             rec != nullptr; rec = static_cast<tarqserver_remote_reply_t *>(dlq_nextEntry(rec))) {
            // All four must agree. The send must have worked, the session must be the one the
            // target was sent on, and the request must be the same one. Comparing the message id
            // as well guards against another request that happens to sit at the same address.
            if (rec->send_status == STATUS_OK && rec->session_id == sid && rec->req == mreq &&
                same_text(rec->msg_id, mreq->msg_id)) {
                *reqp = r;
                *recp = rec;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

status_t add_tarqserver_task(server_cb_t *server_cb, const xmlChar *name,
                             tarqserver_task_cbfn_t task_fn, void *arg) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_VAL;
    }
    log_debug4("\nAdding tarqserver task '%s'", name_or_none(name));
    auto *task = static_cast<tarqserver_task_t *>(calloc(1, sizeof(tarqserver_task_t)));
    if (task == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    // The pointers are stored, not the texts behind them, so name and arg must stay valid until
    // the task has run or is cleaned up. Freeing the task leaves both alone.
    task->name = name;
    task->task_fn = task_fn;
    task->arg = arg;
    status_t res = queue_task(server_cb, task);
    if (res != STATUS_OK) {
        free(task);
    }
    return res;
}

status_t add_tarqserver_request_task(server_cb_t *server_cb, const xmlChar *name,
                                     tarqserver_remtask_cbfn_t remtask_fn,
                                     tessor_remote_req_t *req) {
    if (server_cb == nullptr || remtask_fn == nullptr || req == nullptr) {
        log_error("\nError: tarqserver: request task without block, function or request");
        return STATUS_INTERNAL_VAL;
    }
    log_debug4("\nAdding tarqserver remote request task '%s'", name_or_none(name));
    auto *task = static_cast<tarqserver_task_t *>(calloc(1, sizeof(tarqserver_task_t)));
    if (task == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    task->name = name;
    task->remtask_fn = remtask_fn;
    task->arg = req;
    status_t res = queue_task(server_cb, task);
    if (res != STATUS_OK) {
        free(task);
        return res;
    }
    // Set after queueing has worked, because from here on the task owns the request. On any
    // earlier failure the request still belongs to the caller.
    task->remote_req = req;
    return STATUS_OK;
}

tessor_remote_req_t *new_tarqserver_remote_req(void) {
    auto *req = static_cast<tessor_remote_req_t *>(calloc(1, sizeof(tessor_remote_req_t)));
    if (req == nullptr) {
        return nullptr;
    }
    dlq_createSQue(&req->targetQ);
    dlq_createSQue(&req->replyQ);
    // STATUS_SKIPPED stands for no outcome yet, which the zeroed memory would not tell apart from
    // a real result. The timeout stays 0, and such a request does not expire.
    req->send_status = STATUS_SKIPPED;
    req->error_status = STATUS_SKIPPED;
    return req;
}

void free_tarqserver_remote_req(tessor_remote_req_t *req) {
    if (req == nullptr) {
        return;
    }
    // The request must already be off reqQ, as nothing here unlinks it. Its reply records, with
    // any replies saved in them, go with it.
    while (auto *rec = static_cast<tarqserver_remote_reply_t *>(dlq_deque(&req->replyQ))) {
        free_tarqserver_remote_reply(rec);
    }
    val_clean_valQ(&req->targetQ);
    free(req->module_name);
    free(req->rpc_name);
    free(req->action_path);
    free(req->caller_data);
    val_free_value(req->input);
    if (req->rpc_msg != nullptr) {
        rpc_free_msg(req->rpc_msg);
    }
    free(req);
}

tarqserver_remote_reply_t *new_tarqserver_remote_reply(void) {
    auto *rec =
        static_cast<tarqserver_remote_reply_t *>(calloc(1, sizeof(tarqserver_remote_reply_t)));
    if (rec != nullptr) {
        rec->send_status = STATUS_SKIPPED;
        rec->reply_status = STATUS_SKIPPED;
    }
    return rec;
}

void free_tarqserver_remote_reply(tarqserver_remote_reply_t *rec) {
    if (rec == nullptr) {
        return;
    }
    val_free_value(rec->data);
    free(rec->msg_id);
    free(rec->target_name);
    free(rec);
}

void register_tarqserver_session_callback(tarqserver_session_cbfn_t cbfn) {
    session_callback = cbfn;
}

// Sends the task's request to the sessions named in targetQ, or to each connected session when
// none are named. The result is the last failure even if other targets were reached: with one of
// three unconnected it returns STATUS_OPERATION_FAILED while the request waits for two replies.
status_t tarqserver_send_rpc(server_cb_t *server_cb, tarqserver_task_t *task) {
    if (server_cb == nullptr || task == nullptr || task->remote_req == nullptr) {
        return STATUS_INTERNAL_VAL;
    }
    tessor_remote_req_t *req = task->remote_req;
    status_t result = STATUS_OK;
    bool any_sent = false;
    bool all_sent = true;
    if (!dlq_empty(&req->targetQ)) {
        for (auto *tv = static_cast<val_value_t *>(dlq_firstEntry(&req->targetQ)); tv != nullptr;
             tv = static_cast<val_value_t *>(dlq_nextEntry(tv))) {
            session_cb_t *session_cb = tv->str != nullptr ? find_session_cb(server_cb, tv->str)
                                                          : nullptr;
            status_t res = STATUS_OK;
            if (session_cb == nullptr) {
                log_debug("\ntarqserver: Session %s not found", CE(tv->str));
                res = STATUS_NOT_FOUND;
            } else if (!session_connected(session_cb)) {
                log_debug("\ntarqserver: Session %s not connected", CE(tv->str));
                res = STATUS_OPERATION_FAILED;
            }
            if (res != STATUS_OK) {
                // The host's callback must be able to tell who was never reached.
                tarqserver_remote_reply_t *rec = add_reply_record(req, 0, tv->str);
                if (rec != nullptr) {
                    rec->send_status = res;
                }
            } else {
                res = send_remote_req(server_cb, session_cb, req);
            }
            if (res == STATUS_OK) {
                any_sent = true;
            } else {
                all_sent = false;
                req->send_status = res;
                result = res;
            }
        }
    } else {
        for (session_cb_t *session_cb = get_first_connected(server_cb); session_cb != nullptr;
             session_cb = get_next_connected(session_cb)) {
            status_t res = send_remote_req(server_cb, session_cb, req);
            if (res == STATUS_OK) {
                any_sent = true;
            } else {
                all_sent = false;
                result = res;
            }
        }
    }
    // No reply can come, so the host is told at once. The request stays with the task, which frees
    // it when the task function is done. Without named targets and without connected sessions, the
    // result here is still STATUS_OK.
    if (!any_sent) {
        if (req->callback != nullptr) {
            req->callback(server_cb, req);
        }
        return result;
    }
    if (all_sent) {
        req->send_status = STATUS_OK;
    }
    tarqserver_state_t_ *st = state_of(server_cb, true);
    if (st == nullptr) {
        // Nowhere to wait for the replies: the host hears of it now.
        req->send_status = STATUS_INTERNAL_MEM;
        if (req->callback != nullptr) {
            req->callback(server_cb, req);
        }
        return STATUS_INTERNAL_MEM;
    }
    // Ownership passes from the task to reqQ in these two lines, which belong together: with
    // remote_req still set, the end of the task would free a request that waits on the queue.
    dlq_enque(req, &st->reqQ);
    task->remote_req = nullptr;
    // A request that carries caller_data gets an extra call right after the send, before any reply
    // is counted. Its callback runs again at completion or timeout, so it must be able to tell
    // these stages apart.
    if (req->caller_data != nullptr && req->callback != nullptr) {
        req->callback(server_cb, req);
    }
    return result;
}

// Runs at most one queued task per call, oldest first. The flag turns a nested call, made while a
// task function is still running, into a no-op that leaves the queue as it is.
status_t process_tarqserver_task(server_cb_t *server_cb) {
    if (server_cb == nullptr || server_cb->program_mode != PROG_MODE_CONTROLLER ||
        in_tarqserver_task) {
        return STATUS_OK;
    }
    tarqserver_state_t_ *st = state_of(server_cb, false);
    if (st == nullptr) {
        return STATUS_OK;
    }
    auto *task = static_cast<tarqserver_task_t *>(dlq_deque(&st->taskQ));
    if (task == nullptr) {
        return STATUS_OK;
    }
    // A return between here and the reset below would leave the flag set and stop every later task
    // of the process.
    in_tarqserver_task = true;
    const char *name = name_or_none(task->name);
    log_debug4("\nInvoking tarqserver task '%s'", name);
    // Stays the result for a task that has neither kind of function.
    status_t res = STATUS_OPERATION_FAILED;
    if (task->task_fn != nullptr) {
        res = task->task_fn(server_cb, task->name, task->arg);
    } else if (task->remtask_fn != nullptr) {
        res = task->remtask_fn(server_cb, task);
    }
    if (res != STATUS_OK) {
        log_debug("\nInvoking tarqserver task '%s' failed (%s)", name, get_error_string(res));
    } else {
        log_debug4("\ntarqserver task '%s' done OK", name);
    }
    free_task(task);
    in_tarqserver_task = false;
    return res;
}

void check_tarqserver_remote_timeout(server_cb_t *server_cb) {
    tarqserver_state_t_ *st = server_cb != nullptr ? state_of(server_cb, false) : nullptr;
    if (st == nullptr) {
        return;
    }
    if (++st->timeout_count <= kTimeoutCheckEvery) {
        return;
    }
    st->timeout_count = 0;
    const time_t now = time(nullptr);
    tessor_remote_req_t *next = nullptr;
    for (auto *req = static_cast<tessor_remote_req_t *>(dlq_firstEntry(&st->reqQ)); req != nullptr;
         req = next) {
        // Taken before the body runs, because an expired request is unlinked and freed at the end
        // of it.
        next = static_cast<tessor_remote_req_t *>(dlq_nextEntry(req));
        // A timeout of 0 waits without limit. Otherwise the limit itself counts as expired: a
        // request started at second 100 with timeout 10 is kept at 109 and ends at 110.
        if (req->timeout == 0 || now - req->start_time < static_cast<time_t>(req->timeout)) {
            continue;
        }
        const xmlChar *what = req->rpc_name != nullptr ? req->rpc_name : req->action_path;
        log_debug("\nRemote Request: Timeout sid %u task '%s'", req->session_id,
                  name_or_none(what));
        // The same order as in complete_request: unlink, tell the host, free. Replies that came in
        // time are still in replyQ for the callback, and timed_out tells it why the others are
        // missing.
        dlq_remove(req);
        req->timed_out = true;
        if (req->callback != nullptr) {
            req->callback(server_cb, req);
        }
        free_tarqserver_remote_req(req);
    }
}

void handle_tarqserver_response(server_cb_t *server_cb, session_cb_t *session_cb,
                                const mgr_rpc_req_t *req, const mgr_rpc_rpy_t *rpy) {
    if (server_cb == nullptr || session_cb == nullptr || req == nullptr) {
        return;
    }
    tarqserver_state_t_ *st = state_of(server_cb, false);
    if (st == nullptr) {
        return;
    }
    tessor_remote_req_t *rreq = nullptr;
    tarqserver_remote_reply_t *rec = nullptr;
    // Only the reply to the request sent for this target counts: keepalives, module
    // retrievals and other requests on the same session are not the host's.
    if (!find_record(st, session_cb->mgr_sid, req, &rreq, &rec)) {
        return;
    }
    const char *sname = CE(get_session_name(session_cb));
    // A target is settled once. Counting a second reply would raise received_count again and could
    // complete the request while another target is still waiting.
    if (rec->reply_status != STATUS_SKIPPED) {
        log_debug("\ntarqserver: Drop extra response from session '%s' (%u)", sname,
                  session_cb->mgr_sid);
        return;
    }
    status_t status = rpy != nullptr ? rpy->res : static_cast<status_t>(STATUS_OPERATION_FAILED);
    log_debug4("\nRemote Request: Found entry for session '%s': status (%s)", sname,
               get_error_string(status));
    if (rpy != nullptr && rpy->reply != nullptr) {
        // The reply belongs to the manager, so the record keeps its own copy. If copying fails the
        // target is still settled, with a memory error; leaving it open would keep the request
        // waiting until its timeout.
        rec->data = val_clone(rpy->reply);
        if (rec->data == nullptr) {
            log_debug("\ntarqserver: Could not save response from session '%s' (%u)", sname,
                      session_cb->mgr_sid);
            status = STATUS_INTERNAL_MEM;
        }
    }
    // This may free both rreq and rec, so it must stay the last use of them.
    settle_target(server_cb, rreq, rec, status);
}

void activate_tarqserver_session(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr || session_cb->controller_active) {
        return;
    }
    // Set before the callback, so that an activation reached from inside it, or any repeated one,
    // returns early and the host is told once.
    session_cb->controller_active = true;
    log_debug2("\nActivating applications on tarqserver session '%s'",
               CE(get_session_name(session_cb)));
    if (session_callback != nullptr) {
        session_callback(server_cb, session_cb, true);
    }
}

void deactivate_tarqserver_session(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return;
    }
    log_debug2("\nDeactivating applications on tarqserver session '%s'",
               CE(get_session_name(session_cb)));
    if (session_callback != nullptr) {
        session_callback(server_cb, session_cb, false);
    }
    // Targets that wait on this session will never hear from it: settle them as
    // dropped so their requests complete.
    tarqserver_state_t_ *st = state_of(server_cb, false);
    // Session id 0 is what records of targets that could not be reached carry, so it does not
    // identify a session.
    if (st == nullptr || session_cb->mgr_sid == 0) {
        return;
    }
    const uint32_t sid = session_cb->mgr_sid;
    // Settling may free a request: look the next waiting target up afresh each time.
    for (;;) {
        tessor_remote_req_t *found_req = nullptr;
        tarqserver_remote_reply_t *found = nullptr;
        for (auto *r = static_cast<tessor_remote_req_t *>(dlq_firstEntry(&st->reqQ));
             r != nullptr && found == nullptr;
             r = static_cast<tessor_remote_req_t *>(dlq_nextEntry(r))) {
            for (auto *rec = static_cast<tarqserver_remote_reply_t *>(dlq_firstEntry(&r->replyQ));
                 rec != nullptr; rec = static_cast<tarqserver_remote_reply_t *>(dlq_nextEntry(rec))) {
                if (rec->session_id == sid && rec->send_status == STATUS_OK &&
                    rec->reply_status == STATUS_SKIPPED) {
                    found_req = r;
                    found = rec;
                    break;
                }
            }
        }
        // The loop ends because each pass settles one record: its reply_status changes from
        // STATUS_SKIPPED to STATUS_SESSION_DROPPED and it no longer matches.
        if (found == nullptr) {
            return;
        }
        settle_target(server_cb, found_req, found, STATUS_SESSION_DROPPED);
    }
}

void tessor_tarqserver_cleanup(server_cb_t *server_cb) {
    if (server_cb == nullptr || server_cb->tarqserver == nullptr) {
        return;
    }
    tarqserver_state_t_ *st = server_cb->tarqserver;
    // Queued tasks are dropped without being run, and waiting requests are freed without their
    // callbacks being called.
    while (auto *task = static_cast<tarqserver_task_t *>(dlq_deque(&st->taskQ))) {
        free_task(task);
    }
    while (auto *req = static_cast<tessor_remote_req_t *>(dlq_deque(&st->reqQ))) {
        free_tarqserver_remote_req(req);
    }
    free(st);
    // Makes a second cleanup return early, and lets later work on the block create fresh state.
    server_cb->tarqserver = nullptr;
}
