// Replies by command mode: the session leaves the reply wait, the owner of its
// outstanding work gets the reply, a waiting caller keeps it, and a close completes.
// When the owner's step fails, its status, not the reply, answers the waiting caller.
// A reply to another request than the one the owner sent (a typed one that went out
// meanwhile) is a typed request's reply: the owner waits on for its own.

#include <cstring>

#include "pemb/tessor.h"
#include "pemb/tessor_autoload.h"
#include "pemb/tessor_autolock.h"
#include "pemb/tessor_save.h"
#include "pemb/tessor_getwalk.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_config.h"
#include "pemb/tessor_edit.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_zmq.h"
#include "pemb/tessor_show_extern.h"
#include "pemb/tessor_sm.h"
#include "pemb/tessor_cbor.h"
#include "pemb/tessor_subscribe.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_autotest.h"
#include "mgr/mgr_rpc.h"
#include "mgr/mgr_ses.h"
#include "qorv/log.h"
#include "qorv/rpc_err.h"
#include "qorv/val.h"

namespace {

// The client-side configuration copy: an error or an empty reply marks the session.
void autoconfig_reply(server_cb_t *server_cb, session_cb_t *session_cb, mgr_rpc_rpy_t *rpy,
                      bool failed) {
    val_value_t *reply = rpy != nullptr ? rpy->reply : nullptr;
    if (reply != nullptr) {
        (void)get_etag(server_cb, session_cb, reply);
    }
    autoconfig_handle_reply(server_cb, session_cb, rpy != nullptr ? &rpy->reply : nullptr,
                            failed);
}

// The <commit> of a save: the copy to startup follows, and the mode the save started in
// takes over again. A refused commit is the save's failure.
status_t save_reply(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *reply,
                    bool anyerrors, bool failed) {
    session_cb->command_mode = session_cb->saved_command_mode != 0
                                   ? session_cb->saved_command_mode
                                   : CMD_MODE_NONE;
    status_t res = STATUS_OK;
    if (anyerrors) {
        if (save_copy_planned(session_cb)) {
            // Said only of a copy the save would have sent.
            log_warn("\nWarning: Final <copy-config> canceled because <commit> failed");
        }
        res = STATUS_OPERATION_FAILED;
    } else {
        res = finish_save(server_cb, session_cb);
    }
    // An auto-test goes on (or stops) once nothing of its save is outstanding; else it
    // would wait for a reply that never comes.
    if (session_cb->command_mode == CMD_MODE_AUTOTEST &&
        session_cb->state != MGR_STATE_WAIT_REPLY && session_cb->autotest_cb != nullptr) {
        const status_t ares = autotest_handle_rpc_reply(server_cb, session_cb, reply, failed);
        if (res == STATUS_OK) {
            res = ares;
        }
    }
    return res;
}

// The modes whose senders record the message-id of the owner's request: the module
// retrieval's (a schema-server wait sends nothing) and the schema-mount read.
bool owner_request_recorded(uint32_t mode) {
    return (mode >= CMD_MODE_AUTOLOAD && mode <= CMD_MODE_AUTOLOAD_SUBMODULE &&
            mode != CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER) ||
           mode == CMD_MODE_SM_INFO;
}

// The status a typed request's error reply answers with (a gateway's header): the first
// <rpc-error>'s own, else operation-failed.
status_t refusal_status(const mgr_rpc_rpy_t *rpy) {
    const auto *err =
        rpy != nullptr ? static_cast<const rpc_err_rec_t *>(dlq_firstEntry(&rpy->errQ)) : nullptr;
    return err != nullptr && err->error_res != STATUS_OK ? err->error_res
                                                         : static_cast<status_t>(STATUS_OPERATION_FAILED);
}

}  // namespace

uint32_t session_requests_out(session_cb_t *session_cb) {
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    mgr_scb_t *mscb = scb != nullptr ? mgr_ses_get_mscb(scb) : nullptr;
    return mscb != nullptr ? mscb->reqQ_count : 0;
}

bool session_sent_msgid(session_cb_t *session_cb, uint32_t before, char *msgid, size_t len) {
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    mgr_scb_t *mscb = scb != nullptr ? mgr_ses_get_mscb(scb) : nullptr;
    if (mscb == nullptr || mscb->reqQ_count <= before || msgid == nullptr) {
        return false;
    }
    const auto *req = static_cast<const mgr_rpc_req_t *>(dlq_lastEntry(&mscb->reqQ));
    if (req == nullptr || req->msg_id == nullptr ||
        std::strlen(reinterpret_cast<const char *>(req->msg_id)) >= len) {
        return false;
    }
    std::strcpy(msgid, reinterpret_cast<const char *>(req->msg_id));
    return true;
}

void note_owner_request(session_cb_t *session_cb, uint32_t before) {
    if (session_cb == nullptr) {
        return;
    }
    // A request without an id leaves no record: its reply cannot be told apart.
    if (!session_sent_msgid(session_cb, before, session_cb->owner_msgid,
                            sizeof session_cb->owner_msgid)) {
        session_cb->owner_msgid[0] = '\0';
    }
    session_cb->owner_sid = session_cb->mgr_sid;
}

bool reply_is_owners(const session_cb_t *session_cb, const mgr_rpc_rpy_t *rpy) {
    if (session_cb == nullptr || !owner_request_recorded(session_cb->command_mode) ||
        session_cb->owner_msgid[0] == '\0' || session_cb->owner_sid != session_cb->mgr_sid ||
        rpy == nullptr || rpy->msg_id == nullptr) {
        return true;
    }
    return std::strcmp(reinterpret_cast<const char *>(rpy->msg_id), session_cb->owner_msgid) ==
           0;
}

status_t process_session_reply(server_cb_t *server_cb, session_cb_t *session_cb, ses_cb_t *scb,
                               mgr_scb_t *mscb, mgr_rpc_rpy_t *rpy, bool anyerrors,
                               uint32_t errtag) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    log_debug3("\nReply for session '%s' state: '%s' errors: %s\n",
               get_session_name(session_cb), mgr_io_state_name(session_cb->state),
               anyerrors ? "yes" : "no");
    bool back_to_ready_late = false;
    // The server refused a typed request: a gateway waiting for it hears a failure (with
    // the error reply as its data), never 0.
    status_t refused = STATUS_OK;
    // A failed step of the engine's own work (locks, auto-test, configuration-mode apply,
    // save) ends the reply's road here: its status is the answer, not the reply.
    status_t failure = STATUS_OK;
    if (session_cb->state != MGR_STATE_WAIT_REPLY) {
        if (session_cb->state == MGR_STATE_WAIT_CLOSE && mscb != nullptr && mscb->closed_done) {
            // The close is complete: the manager session is freed here, and mgr_sid 0
            // tells the reply handler that its records are gone.
            // The session's module lists point into the manager session's modules,
            // which go with it.
            const ses_id_t sid = session_cb->mgr_sid;
            clean_session_cb_conn(session_cb);
            mgr_ses_free_session(sid);
            session_cb->state = MGR_STATE_IDLE;
            session_cb->mgr_sid = 0;
            if (!session_cb->is_default) {
                log_debug("\nabout to delete session_cb for '%s'", get_session_name(session_cb));
                session_cb->deleted = true;
            }
        }
    } else {
        uint32_t queued = mscb != nullptr ? mscb->reqQ_count : 0;
        if (queued == 0) {
            if (session_cb->command_mode == CMD_MODE_NONE) {
                back_to_ready_late = true;
            } else {
                session_cb->state = MGR_STATE_READY;
            }
        }
        val_value_t *reply = rpy != nullptr ? rpy->reply : nullptr;
        const bool failed = anyerrors || rpy == nullptr || rpy->res != STATUS_OK;
        // A save's step answers for the save by its request, whatever mode the session
        // is in by now (the copy after a commit, a commit without a copy, an auto-test's
        // final copy all come back in mode 1). Taken before the owner below sends the
        // next step.
        const status_t step = save_step_reply(session_cb, rpy, failed);
        // Not the owner's reply: a typed request's, and the owner's record stays for
        // the reply still to come. The owner's: its record is spent (a next request of
        // the owner records its own).
        const bool owners = reply_is_owners(session_cb, rpy);
        if (owners) {
            session_cb->owner_msgid[0] = '\0';
        }
        switch (owners ? session_cb->command_mode : CMD_MODE_NONE) {
        case CMD_MODE_NONE:
            if (reply != nullptr) {
                (void)get_etag(server_cb, session_cb, reply);
            }
            // A running suite's step is judged by the suite (an error may be expected).
            if ((anyerrors || (rpy != nullptr && rpy->res != STATUS_OK)) &&
                !tessor_ut_active(server_cb)) {
                refused = refusal_status(rpy);
            }
            break;
        case CMD_MODE_AUTOLOAD:
            // The handler sets the mode: the next <get-schema> or the end of the run.
            (void)autoload_handle_rpc_reply(server_cb, session_cb, scb, reply, failed);
            break;
        case CMD_MODE_AUTOLOAD_GET_SCHEMA:
        case CMD_MODE_AUTOLOAD_NETCONF_SUBMODULE:
        case CMD_MODE_AUTOLOAD_SUBMODULE: {
            const uint32_t mode = session_cb->command_mode;
            if (session_cb->client_session != nullptr) {
                session_cb->client_session->command_mode = CMD_MODE_NONE;
            }
            session_cb->command_mode = CMD_MODE_NONE;
            if (mode == CMD_MODE_AUTOLOAD_GET_SCHEMA) {
                (void)check_autoload_get_schemas_reply(server_cb, session_cb, scb, reply, failed);
            } else if (mode == CMD_MODE_AUTOLOAD_NETCONF_SUBMODULE) {
                (void)autoload_get_netconf_submodule_rpc_reply(server_cb, session_cb, scb, reply,
                                                               failed);
            } else {
                (void)autoload_submod_handle_rpc_reply(server_cb, session_cb, scb, reply, failed);
            }
            break;
        }
        case CMD_MODE_AUTOLOAD_MODULES_STATE:
            session_cb->command_mode = CMD_MODE_NONE;
            (void)check_autoload_modules_state_reply(server_cb, session_cb, scb, reply, failed,
                                                     false);
            break;
        case CMD_MODE_AUTOLOCK:
        case CMD_MODE_AUTODISCARD:
            // The next lock step (or the end of the run) follows from the reply.
            failure = autolock_handle_rpc_reply(server_cb, session_cb, anyerrors, errtag);
            break;
        case CMD_MODE_AUTOUNLOCK:
            // The unlock's own outcome is logged; the release goes on regardless.
            (void)autolock_handle_rpc_reply(server_cb, session_cb, anyerrors, errtag);
            break;
        case CMD_MODE_AUTOCONFIG:
            autoconfig_reply(server_cb, session_cb, rpy, failed);
            break;
        case CMD_MODE_AUTONOTIF:
            session_cb->command_mode = CMD_MODE_NONE;
            if (!anyerrors) {
                server_cb->notif_listen = true;
            }
            if (!session_cb->notif_cap_active && reply != nullptr) {
                (void)pemb_subscribe_handle_reply(server_cb, session_cb, reply, anyerrors);
            } else if (!session_cb->notif_cap_active && failed) {
                // A refusal without a body to read (an HTTP status alone).
                pemb_subscribe_start_failed(server_cb, session_cb);
            }
            break;
        case CMD_MODE_AUTOTEST:
            failure = autotest_handle_rpc_reply(server_cb, session_cb, reply, failed);
            break;
        case CMD_MODE_CONFIG_APPLY:
            failure = config_apply_reply(server_cb, session_cb, failed);
            break;
        case CMD_MODE_SAVE:
            failure = save_reply(server_cb, session_cb, reply, anyerrors, failed);
            break;
        case CMD_MODE_EDIT_ALL:
            // The instances have come: the edit itself goes out in mode 1, so its
            // reply is printed as any edit's.
            (void)edit_all_handle_reply(server_cb, session_cb, reply, anyerrors);
            break;
        case CMD_MODE_SM_INFO:
            session_cb->command_mode = CMD_MODE_NONE;
            if (reply != nullptr) {
                handle_sm_info_reply(server_cb, session_cb, scb, reply, failed);
            }
            break;
        case CMD_MODE_GETWALK:
            if (scb != nullptr) {
                // A walk that ends early failed its line (an error reply did already).
                const status_t wres =
                    getwalk_handle_rpc_reply(server_cb, session_cb, scb, reply, failed);
                if (wres != STATUS_SKIPPED) {
                    failure = wres;
                }
            } else {
                handle_walks_cleanup(server_cb, session_cb);
                session_cb->command_mode = CMD_MODE_NONE;
            }
            break;
        case CMD_MODE_SID_INFO:
            session_cb->command_mode = CMD_MODE_NONE;
            if (reply != nullptr) {
                handle_sid_info_reply(server_cb, session_cb, scb, reply, failed, false);
            }
            break;
        case CMD_MODE_USERGET:
            // The plug-in's own retrieval: its reply goes to its raw callback.
            session_cb->command_mode = CMD_MODE_NONE;
            handle_userget_reply(server_cb, session_cb, reply, failed);
            break;
        default:
            // No reply is expected in this mode.
            pemb_zmq_report_failure(server_cb, session_cb, STATUS_INTERNAL_VAL);
            return STATUS_INTERNAL_VAL;
        }
        if (failure == STATUS_OK) {
            failure = step;
        }
    }
    if (failure != STATUS_OK) {
        // Nothing of the replies is kept for the caller: the failure is the answer, not
        // an earlier step's <ok/>.
        val_free_value(take_session_last_reply(session_cb));
        const uint32_t state = session_cb->state;
        if (back_to_ready_late) {
            session_cb->state = MGR_STATE_READY;
        }
        pemb_zmq_report_failure(server_cb, session_cb, failure);
        session_cb->state = state;
    } else if (session_cb->keep_last_reply && session_cb->last_reply == nullptr &&
               rpy != nullptr && rpy->reply != nullptr) {
        session_cb->last_reply = rpy->reply;
        rpy->reply = nullptr;
    }
    // A gateway request waits for this answer; a script that sent it answers at its end.
    if (failure == STATUS_OK && session_cb->zmq_reply_pending) {
        const uint32_t state = session_cb->state;
        if (back_to_ready_late) {
            session_cb->state = MGR_STATE_READY;
        }
        if (refused != STATUS_OK) {
            // Answered now, or carried by the answer still to come (a script's end).
            pemb_zmq_report_failure(server_cb, session_cb, refused);
        } else if (!pemb_zmq_reply_pending(server_cb, session_cb)) {
            status_t zres = pemb_zmq_send_reply(server_cb, session_cb, STATUS_OK);
            if (zres != STATUS_OK) {
                log_error("\nError: send pending ZMQAPI reply failed (%s)", get_error_string(zres));
            }
        }
        session_cb->state = state;
    }
    // The keepalive's answer has come (the session waited for nothing else): later
    // replies are the user's again.
    session_cb->keepalive_pending = false;
    if (back_to_ready_late) {
        session_cb->state = MGR_STATE_READY;
    }
    return failure;
}
