// The session handler: one pass over every session per turn of the manager library's
// loop, moving each one step through its states. Nothing here blocks: a step that needs
// an answer sends one request and the next pass goes on.

#include <exception>

#include "pemb/tessor_group.h"
#include "pemb/tessor_edit_out.h"
#include "pemb/tessor_config.h"
#include "pemb/tessor.h"
#include "pemb/tessor_autoload.h"
#include "pemb/tessor_autolock.h"
#include "pemb/tessor_cli_util.h"
#include "pemb/tessor_autonotif.h"
#include "pemb/tessor_getwalk.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_connect.h"
#include "pemb/tessor_hostkey.h"
#include "pemb/tessor_http.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_lost_session.h"
#include "pemb/tessor_modset_share.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_start_commands.h"
#include "pemb/tessor_schema_servers.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_tarqserver.h"
#include "pemb/tessor_sm.h"
#include "pemb/tessor_cbor.h"
#include "pemb/tessor_subscribe.h"
#include "pemb/tessor_timer.h"
#include "pemb/tessor_ut_run.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "pemb/tessor_autotest.h"
#include "pemb/tessor_zmq.h"
#include "mgr/mgr.h"
#include "mgr/mgr_rpc.h"
#include "mgr/mgr_ses.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/runstack.h"
#include "quib/status_failure.h"

namespace {

const char *kTimedOut = "\nError: request to server timed out\n";

session_cb_t *first_session(server_cb_t *server_cb) {
    return static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
}

session_cb_t *next_session(session_cb_t *session_cb) {
    return static_cast<session_cb_t *>(dlq_nextEntry(session_cb));
}

void log_state_failure(status_t res) {
    log_error("\nError: update session state failed (%s)\n", get_error_string(res));
}

// Statuses that are no failure of the pass: canceled, timed out (already reported),
// nothing to do.
bool quiet_status(status_t res) {
    return res == STATUS_OK || res == STATUS_CANCELED || res == STATUS_TIMEOUT_OCCURRED ||
           res == STATUS_SKIPPED;
}

// Module retrieval counts among them: a break gives up the outstanding request and the
// modules gathered so far are compiled, so the session stays usable.
bool break_cancels(uint32_t mode) {
    switch (mode) {
    case CMD_MODE_NONE:
    case CMD_MODE_AUTOLOAD:
    case CMD_MODE_AUTOLOAD_GET_SCHEMA:
    case CMD_MODE_AUTOLOAD_NETCONF_SUBMODULE:
    case CMD_MODE_AUTOLOAD_MODULES_STATE:
    case CMD_MODE_AUTOLOAD_SUBMODULE:
    case CMD_MODE_AUTOLOCK:
    case CMD_MODE_AUTOUNLOCK:
    case CMD_MODE_AUTODISCARD:
    case CMD_MODE_AUTOCONFIG:
    case CMD_MODE_AUTOTEST:
    case CMD_MODE_CONFIG_APPLY:
    case CMD_MODE_SAVE:
    case CMD_MODE_GETWALK:
    case CMD_MODE_EDIT_ALL:
        return true;
    default:
        return false;
    }
}

// The modes in which the session waits for a reply of the module retrieval.
bool retrieval_mode(uint32_t mode) {
    switch (mode) {
    case CMD_MODE_AUTOLOAD:
    case CMD_MODE_AUTOLOAD_GET_SCHEMA:
    case CMD_MODE_AUTOLOAD_NETCONF_SUBMODULE:
    case CMD_MODE_AUTOLOAD_MODULES_STATE:
    case CMD_MODE_AUTOLOAD_SUBMODULE:
        return true;
    default:
        return false;
    }
}

bool timed_out(ses_cb_t *scb) {
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    return mscb != nullptr && mgr_rpc_timeout_requestQ(&mscb->reqQ) != 0;
}

// The manager session of the record, freed first when its core session closed.
// NULL when there is none any more.
ses_cb_t *live_scb(session_cb_t *session_cb, bool closed_flag_counts) {
    if (session_cb->mgr_sid == 0) {
        return nullptr;
    }
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    if (scb == nullptr) {
        return nullptr;
    }
    if (scb->state == SES_STATE_CLOSED || (closed_flag_counts && scb->closed)) {
        mgr_ses_free_session(session_cb->mgr_sid);
        return nullptr;
    }
    return scb;
}

// A failed or timed-out bring-up: nothing of the manager session may stay behind, or
// a late hello would move a record that is being reconnected.
void drop_bringup(server_cb_t *server_cb, session_cb_t *session_cb, status_t res) {
    if (session_cb_get_scb(session_cb) != nullptr) {
        mgr_ses_free_session(session_cb->mgr_sid);
    }
    clear_server_cb_session(server_cb, session_cb, res);
    session_cb->state = MGR_STATE_IDLE;
}

// The bring-up failed: state 2; in batch mode the run ends (unless the engine serves a
// GUI, a host library or a gateway). True when the tail should follow.
bool bringup_failed(server_cb_t *server_cb, session_cb_t *session_cb, status_t res,
                    bool gateway_counts) {
    drop_bringup(server_cb, session_cb, res);
    if (!tessor_vars_get_cfgvars()->batchmode) {
        return true;
    }
    if (!server_cb->gui_client && !get_library_mode() &&
        !(gateway_counts && get_gateway_mode())) {
        tessor_set_batch_failure(res != STATUS_OK ? res
                                                  : static_cast<status_t>(STATUS_CONNECT_FAILED));
        mgr_request_shutdown();
    }
    return false;
}

// The capability report, with an exception turned into a status: a status failure keeps
// its own (a throw is never a success), anything else is an internal error.
status_t run_report(server_cb_t *server_cb, session_cb_t *session_cb, ses_cb_t *scb) {
    try {
        report_capabilities(server_cb, session_cb, scb, true, 0);
        return STATUS_OK;
    } catch (const quib::StatusFailure &e) {
        return e.failureStatus();
    } catch (const std::exception &) {
        return STATUS_INTERNAL_GENERAL;
    }
}

void bringup_ready(server_cb_t *server_cb, session_cb_t *session_cb, ses_cb_t *scb) {
    session_cb->state = MGR_STATE_READY;
    // Up: the connect is kept, its profile saved, the session current.
    connect_came_up(session_cb);
    if (session_cb->current_when_up) {
        session_cb->current_when_up = false;
        make_current(server_cb, session_cb);
    }
    lost_session_back(server_cb, session_cb);
    if (server_cb->program_mode == PROG_MODE_CONTROLLER) {
        activate_tarqserver_session(server_cb, session_cb);
    }
    status_t res = STATUS_OK;
    const xmlChar *setid = get_session_cap_yanglib_setid(session_cb);
    if (setid == nullptr) {
        res = run_report(server_cb, session_cb, scb);
        session_cb->post_connect[PC_CAP_REPORT] = 1;
        check_module_capabilities(server_cb, session_cb, scb);
    }
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    if (mscb != nullptr) {
        (void)get_cap_config_id(server_cb, session_cb, &mscb->caplist);
        qorv_set_temp_modQ(session_module_queue(session_cb, mscb));
    }
    session_unregister_auto_reconnect(server_cb, get_session_name(session_cb));
    if (session_cb->command_mode != CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER) {
        check_autoload_use_searchresultq(server_cb, session_cb, scb, setid);
    }
    if (!quiet_status(res)) {
        log_state_failure(res);
    }
    // A group connect goes on with its next member once this one is up.
    check_group_connection(server_cb);
}

// The post-connect chain; false when a step sent a request (the pass ends for the
// session). A step whose setting is off, or that the server cannot serve, is passed.
bool run_post_connect(server_cb_t *server_cb, session_cb_t *session_cb, status_t *res) {
    uint8_t *done = session_cb->post_connect;
    done[PC_CHAIN_STARTED] = 1;
    if (!done[PC_SUBSCRIBE_CAPS]) {
        done[PC_SUBSCRIBE_CAPS] = 1;
        ses_cb_t *scb = session_cb_get_scb(session_cb);
        if (scb != nullptr) {
            pemb_subscribe_set_caps(server_cb, session_cb, scb);
        }
        if (scb != nullptr && session_settings(session_cb)->autonotif) {
            status_t nres = start_autonotif_mode(server_cb, session_cb, nullptr);
            if (nres == STATUS_OK) {
                return false;
            }
            if (nres != STATUS_SKIPPED) {
                log_error("\nError: start autonotif mode failed, Shadow config update "
                          "disabled for this session\n");
            }
        }
    }
    if (!done[PC_SM_INFO]) {
        done[PC_SM_INFO] = 1;
        status_t sres = handle_sm_info_request(server_cb, session_cb);
        if (sres == STATUS_OK) {
            return false;
        }
        if (sres != STATUS_SKIPPED) {
            log_error("\nError: start get schema mount info mode failed, YANG Schema Mount "
                      "disabled for this session\n");
        }
    }
    if (!done[PC_SM_YANGLIB]) {
        // One autoload run per mount point the server reported, until none is pending.
        status_t sres = handle_sm_yanglib_request(server_cb, session_cb);
        if (sres == STATUS_OK) {
            return false;
        }
        if (sres != STATUS_SKIPPED) {
            log_error("\nError: start get schema mount yanglib failed, YANG Schema Mount not "
                      "available for this session\n");
        }
        done[PC_SM_YANGLIB] = 1;
        done[PC_SM_STATE] = 3;
    }
    if (!done[PC_CAP_REPORT]) {
        done[PC_CAP_REPORT] = 1;
        ses_cb_t *scb = session_cb_get_scb(session_cb);
        *res = scb == nullptr ? static_cast<status_t>(STATUS_OPERATION_FAILED)
                              : run_report(server_cb, session_cb, scb);
    }
    if (!done[PC_SM_REPORT]) {
        done[PC_SM_REPORT] = 1;
        if (server_cb->program_mode != PROG_MODE_SHELL &&
            (!get_gateway_mode() || log_get_system_log_level() >= LOG_LEVEL_DEBUG)) {
            report_sm_session_info(session_cb);
        }
    }
    if (!done[PC_SID_REQUESTED]) {
        // The session's modules are known now: apply the disable and hide lists.
        check_server_commands_forced_disabled(server_cb, session_cb);
        check_cli_server_commands_disabled(server_cb, session_cb);
        done[PC_SID_REQUESTED] = 1;
        // The SID assignments, only for a client that loaded the CBOR module.
        if (yang_cbor_encoding_supported(server_cb, session_cb)) {
            status_t sres = send_get_sid_info_to_server(server_cb, session_cb);
            if (sres == STATUS_OK && session_cb->command_mode == CMD_MODE_SID_INFO) {
                return false;
            }
            if (sres != STATUS_OK && sres != STATUS_SKIPPED) {
                log_error("\nError: get YANG SID info failed, YANG CBOR encoding will be disabled "
                          "for this session\n");
            }
        }
    }
    done[PC_SID_REQUESTED] = 1;
    session_run_start_commands(server_cb, session_cb);
    if (session_is_callhome(session_cb) && !session_cb->ch_ready_reported) {
        session_cb->ch_ready_reported = true;
        pemb_zmq_ch_session_ready(server_cb, session_cb);
    }
    return true;
}

// What follows every step once nothing is outstanding: the post-connect chain and
// readiness for the next line.
void tail(server_cb_t *server_cb, session_cb_t *session_cb, bool current, status_t res) {
    if (session_cb->command_mode != CMD_MODE_NONE) {
        return;
    }
    if (session_cb->state == MGR_STATE_READY &&
        !run_post_connect(server_cb, session_cb, &res)) {
        return;
    }
    // A group apply's save waits for every member's edit reply: sent now, it holds the line.
    if (current && !group_replies_pending(server_cb, session_cb) &&
        !config_apply_group_save(server_cb, session_cb)) {
        session_cb->ready = true;
    }
    if (!quiet_status(res)) {
        log_state_failure(res);
    }
}

// A bring-up that ends here: dropped, and the tail unless the run ends.
void end_bringup(server_cb_t *server_cb, session_cb_t *session_cb, bool current, status_t res,
                 bool gateway_counts) {
    if (bringup_failed(server_cb, session_cb, res, gateway_counts)) {
        tail(server_cb, session_cb, current, STATUS_OK);
    }
}

void bringup_timed_out(server_cb_t *server_cb, session_cb_t *session_cb, bool current,
                       bool gateway_counts) {
    log_error("%s", kTimedOut);
    end_bringup(server_cb, session_cb, current, STATUS_TIMEOUT_OCCURRED, gateway_counts);
}

// States 3, 7, 8, 9, 10: the manager session is gone or closed, or its request timed
// out.
void close_check(server_cb_t *server_cb, session_cb_t *session_cb, bool brk) {
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    if (scb == nullptr || scb->state == SES_STATE_CLOSED || scb->closed) {
        if (scb != nullptr) {
            mgr_ses_free_session(session_cb->mgr_sid);
        }
        clear_server_cb_session(server_cb, session_cb, STATUS_WARN_SESSION_CLOSED_BY_REMOTE_PEER);
    } else if (timed_out(scb)) {
        log_error("%s", kTimedOut);
        mgr_ses_free_session(session_cb->mgr_sid);
        clear_server_cb_session(server_cb, session_cb, STATUS_TIMEOUT_OCCURRED);
    }
    if (brk) {
        mgr_clear_break();
    }
}

// The break key during a connect or its bring-up: the session is dropped and the prompt
// comes back.
void break_bringup(server_cb_t *server_cb, session_cb_t *session_cb, bool current) {
    drop_bringup(server_cb, session_cb, STATUS_CANCELED);
    mgr_clear_break();
    tail(server_cb, session_cb, current, STATUS_CANCELED);
}

// State 4. Returns without the tail where the table says "next session".
void bringup_step(server_cb_t *server_cb, session_cb_t *session_cb, bool current, bool brk) {
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    if (brk) {
        break_bringup(server_cb, session_cb, current);
        return;
    }
    if (scb == nullptr) {
        // The manager library closed it (its own error line said why).
        end_bringup(server_cb, session_cb, current, STATUS_WARN_SESSION_CLOSED_BY_REMOTE_PEER,
                    false);
        return;
    }
    bool restconf = scb->protocol == QORV_PROTO_RESTCONF;
    status_t res = STATUS_OK;
    switch (scb->state) {
    case SES_STATE_READY:
        if (!ses_msgs_queued(scb)) {
            bringup_ready(server_cb, session_cb, scb);
            return;
        }
        break;
    case SES_STATE_CAPS_WAIT:
        if (session_cb->capabilities_done) {
            scb->state = SES_STATE_READY;
            return;
        }
        if (timed_out(scb)) {
            bringup_timed_out(server_cb, session_cb, current, false);
        }
        return;
    case SES_STATE_ENTRY_POINT_WAIT:
        if (!restconf) {
            break;
        }
        if (scb->entry_point != nullptr && !session_cb->entry_point_pending) {
            res = send_late_http_modules_request(session_cb, scb);
            if (res == STATUS_OK) {
                scb->state = SES_STATE_HELLO_WAIT;
                return;
            }
        } else if (timed_out(scb)) {
            bringup_timed_out(server_cb, session_cb, current, false);
            return;
        } else {
            return;
        }
        break;
    case SES_STATE_HELLO_WAIT:
        if (session_cb->modules_state_pending || !restconf) {
            if (restconf && autoload_deadline_passed(session_cb)) {
                // The module list is part of the retrieval and bound by its deadline: the
                // bring-up goes on without it rather than failing on the request's time-out.
                end_http_yanglib_wait(session_cb, scb);
                return;
            }
            if (timed_out(scb)) {
                if (restconf && session_cb->autoload_deadline_ms != 0) {
                    // The library request ran out at the retrieval's own bound (the same
                    // timeout setting): the deadline ends here, whichever clock saw it first.
                    autoload_deadline_reached(session_cb);
                    end_http_yanglib_wait(session_cb, scb);
                    return;
                }
                bringup_timed_out(server_cb, session_cb, current, !restconf);
            }
            // The hello (or the module list) is still awaited.
            return;
        }
        if (http_yanglib_request_due(session_cb)) {
            res = send_http_yanglib_request(session_cb, scb);
            if (res == STATUS_OK) {
                return;
            }
            break;
        }
        if (!session_cb->capabilities_done) {
            res = send_http_capability_request(session_cb, scb);
            if (res == STATUS_OK) {
                scb->state = SES_STATE_CAPS_WAIT;
                return;
            }
            break;
        }
        scb->state = SES_STATE_READY;
        return;
    default:
        break;
    }
    if (res != STATUS_OK) {
        if (!quiet_status(res)) {
            log_state_failure(res);
        }
        // A request that cannot go out never gets an answer: end the bring-up now.
        end_bringup(server_cb, session_cb, current, res, false);
        return;
    }
    if (timed_out(scb)) {
        bringup_timed_out(server_cb, session_cb, current, !restconf);
    }
}

// A script, or a loop typed at the prompt, stops at its next line.
void cancel_script(server_cb_t *server_cb, bool current) {
    runstack_context_t *rcxt = server_cb->runstack_context;
    if (!current || rcxt == nullptr) {
        return;
    }
    const runstack_source_t source = runstack_get_source(rcxt);
    if (source == RUNSTACK_SOURCE_SCRIPT || source == RUNSTACK_SOURCE_LOOP) {
        runstack_cancel(rcxt);
    }
}

// The break key between two lines of a script: no request is out to give up, so the
// script itself is what the break cancels. Only the current session is handed the break
// ('brk'); another session's pass must not swallow it before the current one sees it.
void idle_break(server_cb_t *server_cb, bool brk) {
    if (brk) {
        cancel_script(server_cb, true);
        mgr_clear_break();
    }
}

void lost_session(server_cb_t *server_cb, session_cb_t *session_cb, bool brk,
                  status_t res) {
    clear_server_cb_session(server_cb, session_cb, res);
    if (server_cb->program_mode == PROG_MODE_SHELL) {
        mgr_request_shutdown();
    }
    if (brk) {
        mgr_clear_break();
    }
}

// State 5.
void idle_step(server_cb_t *server_cb, session_cb_t *session_cb, bool current, bool brk) {
    if (session_cb->command_mode == CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER) {
        check_session_autoload_hold(server_cb, session_cb, nullptr);
        idle_break(server_cb, brk);
        tail(server_cb, session_cb, current, STATUS_OK);
        return;
    }
    if (live_scb(session_cb, false) == nullptr) {
        lost_session(server_cb, session_cb, brk, STATUS_SESSION_FAILED);
        return;
    }
    if (session_cb->command_mode >= CMD_MODE_AUTOLOCK &&
        session_cb->command_mode <= CMD_MODE_AUTODISCARD) {
        if (brk || check_locks_timeout(session_cb)) {
            cancel_script(server_cb, current);
        }
        // A lock run that ends here failed: the gateway request that started it hears so.
        pemb_zmq_report_failure(server_cb, session_cb,
                                autolock_idle_step(server_cb, session_cb, brk));
        tail(server_cb, session_cb, current, STATUS_OK);
        return;
    }
    if (session_cb->command_mode == CMD_MODE_NONE && session_cb->session_vars.autoconfig &&
        session_cb->deferred_line == nullptr) {
        // The client's copy of running: fetched once, and again when it went stale (in
        // configuration mode only when the mode itself turned autoconfig on). A failed
        // fetch stops the automatic ones.
        if (!session_cb->autoconfig_done) {
            session_cb->autoconfig_done = true;
            const status_t res = start_first_autoconfig(server_cb, session_cb);
            if (res != STATUS_OK && res != STATUS_SKIPPED) {
                log_error("\nError: start autoconfig mode failed, instance tab completion "
                          "disabled for this session\n");
            }
        } else if (session_cb->config_changed && !session_cb->autoconfig_error &&
                   (!session_cb->config_mode || session_cb->config_saved_autoconfig == 0)) {
            (void)start_update_config(server_cb, session_cb, 0);
        }
    }
    idle_break(server_cb, brk);
    tail(server_cb, session_cb, current, STATUS_OK);
}

// The engine's own request was given up: a note when the user canceled it.
void abandoned(bool brk, const char *what) {
    if (brk) {
        log_info("\nNote: %s canceled\n", what);
    } else {
        log_error("\nError: %s failed\n", what);
    }
}

// State 6.
void reply_wait_step(server_cb_t *server_cb, session_cb_t *session_cb, bool current,
                     bool brk) {
    ses_cb_t *scb = live_scb(session_cb, true);
    if (scb == nullptr) {
        lost_session(server_cb, session_cb, brk, STATUS_SESSION_DROPPED);
        return;
    }
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    status_t res;
    if (brk) {
        if (mscb != nullptr) {
            mgr_rpc_clean_requestQ(&mscb->reqQ);
        }
        res = STATUS_CANCELED;
    } else if (retrieval_mode(session_cb->command_mode) && autoload_deadline_passed(session_cb)) {
        // Each request may take the timeout setting, the retrieval as a whole too: the
        // request still out is given up (its late reply is dropped) as on its own time-out.
        if (mscb != nullptr) {
            mgr_rpc_clean_requestQ(&mscb->reqQ);
        }
        res = STATUS_TIMEOUT_OCCURRED;
    } else if (timed_out(scb)) {
        log_error("%s", kTimedOut);
        res = STATUS_TIMEOUT_OCCURRED;
    } else if (session_cb->command_mode >= CMD_MODE_AUTOLOCK &&
               session_cb->command_mode <= CMD_MODE_AUTODISCARD &&
               check_locks_timeout(session_cb)) {
        res = STATUS_TIMEOUT_OCCURRED;
    } else {
        return;
    }
    cancel_script(server_cb, current);
    session_cb->state = MGR_STATE_READY;
    tessor_note_reply_lost(session_cb);   // for the exit status
    // An edit given up may have been applied all the same: said, with where to look.
    edit_out_given_up(session_cb, brk, false);
    // A test suite waiting for this reply counts the line as failed and goes on.
    tessor_ut_reply_lost(server_cb, session_cb, res);
    switch (session_cb->command_mode) {
    case CMD_MODE_NONE:
        if (session_cb->pending_subscription != nullptr &&
            session_cb->pending_subscription->typed) {
            // A typed create-subscription given up: its reply will not come.
            pemb_subscribe_drop_pending(session_cb);
        }
        break;
    case CMD_MODE_AUTOLOAD:
        (void)autoload_compile_modules(server_cb, session_cb, scb);
        break;
    case CMD_MODE_AUTOLOAD_GET_SCHEMA:
    case CMD_MODE_AUTOLOAD_NETCONF_SUBMODULE:
    case CMD_MODE_AUTOLOAD_SUBMODULE:
        (void)autoload_get_schema_timeout(session_cb);
        (void)autoload_compile_modules(server_cb, session_cb, scb);
        break;
    case CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER:
        check_session_autoload_hold(server_cb, session_cb, scb);
        break;
    case CMD_MODE_AUTOLOAD_MODULES_STATE:
        (void)autoload_get_modules_state_timeout(server_cb, session_cb, scb);
        break;
    case CMD_MODE_AUTOCONFIG:
        abandoned(brk, "autoconfig <get-config>");
        session_cb->command_mode = CMD_MODE_NONE;
        // A fetch given up failed: the automatic ones stop, or a mute server would get
        // one after the other, each holding the next line for its time-out.
        session_cb->autoconfig_error = true;
        break;
    case CMD_MODE_AUTONOTIF:
        abandoned(brk, "autonotif start subscription");
        session_cb->command_mode = CMD_MODE_NONE;
        // Its reply will not come: later subscriptions must not wait for it.
        pemb_subscribe_drop_pending(session_cb);
        break;
    case CMD_MODE_AUTOTEST:
        abandoned(brk, "auto-test mode <edit-config>");
        if (session_cb->autotest_cb != nullptr) {
            autotest_cancel(session_cb);
        }
        session_cb->command_mode = CMD_MODE_NONE;
        break;
    case CMD_MODE_CONFIG_APPLY:
        abandoned(brk, "config mode <edit-config>");
        session_cb->command_mode = CMD_MODE_NONE;
        break;
    case CMD_MODE_AUTOLOCK:
    case CMD_MODE_AUTOUNLOCK:
    case CMD_MODE_AUTODISCARD:
        // The request is given up: what is held is released (or forgotten).
        autolock_request_abandoned(server_cb, session_cb);
        break;
    case CMD_MODE_GETWALK:
        handle_walks_cleanup(server_cb, session_cb);
        session_cb->command_mode = CMD_MODE_NONE;
        break;
    default:
        if (session_cb->command_mode >= CMD_MODE_AUTOLOAD &&
            session_cb->command_mode <= CMD_MODE_EDIT_ALL) {
            // Locks, save, get-walk and the rest give up with the request: their own
            // handlers see the session back in no command mode.
            session_cb->command_mode = CMD_MODE_NONE;
        } else {
            log_error("\nTimeout not handled: command_mode %d",
                      static_cast<int>(session_cb->command_mode));
        }
        break;
    }
    // The reply a gateway request waited for will not come.
    pemb_zmq_report_failure(server_cb, session_cb, res);
    if (brk) {
        mgr_clear_break();
    }
    tail(server_cb, session_cb, current, res);
}

void handle_state(server_cb_t *server_cb, session_cb_t *session_cb, bool current, bool brk) {
    switch (session_cb->state) {
    case MGR_STATE_CREATED:
        idle_break(server_cb, brk);
        break;
    case MGR_STATE_IDLE:
        idle_break(server_cb, brk);
        tail(server_cb, session_cb, current, STATUS_OK);
        break;
    case MGR_STATE_CONNECTING:
        // A transport that never comes up (a peer that takes the connection and stays
        // mute) would hold the prompt until the time-out: the break key ends it too.
        if (brk) {
            break_bringup(server_cb, session_cb, current);
            break;
        }
        close_check(server_cb, session_cb, brk);
        break;
    case MGR_STATE_WAIT_CANCEL:
    case MGR_STATE_WAIT_CLOSE:
    case MGR_STATE_CLOSED:
    case MGR_STATE_SHUTDOWN:
        close_check(server_cb, session_cb, brk);
        break;
    case MGR_STATE_BRINGUP:
        bringup_step(server_cb, session_cb, current, brk);
        break;
    case MGR_STATE_READY:
        idle_step(server_cb, session_cb, current, brk);
        break;
    case MGR_STATE_WAIT_REPLY:
        reply_wait_step(server_cb, session_cb, current, brk);
        break;
    default:
        log_state_failure(STATUS_INTERNAL_VAL);
        break;
    }
}

// What the line editor's idle callback does with timers, for hosts that have none:
// each connected session's keepalive, then the reconnect timers of the closed ones.
void check_session_timers(server_cb_t *server_cb) {
    for (auto *scb = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
         scb != nullptr; scb = static_cast<session_cb_t *>(dlq_nextEntry(scb))) {
        if (session_connected(scb) && scb->keepalive_timer != 0) {
            check_timer_keepalive(server_cb, scb, scb->keepalive_timer);
        }
    }
    (void)check_auto_reconnect_timer(server_cb);
}

}  // namespace

void check_session_autoload_hold(server_cb_t *server_cb, session_cb_t *session_cb,
                                 ses_cb_t *) {
    if (session_cb == nullptr ||
        session_cb->command_mode != CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER) {
        return;
    }
    ses_cb_t *own = session_cb_get_scb(session_cb);
    // The wait is part of the module retrieval and bound by its one deadline; a schema
    // server whose connect failed ends it too. Either way the session goes on without.
    if (!schema_server_hold_step(server_cb, session_cb) ||
        autoload_deadline_passed(session_cb)) {
        log_info("\nschema server: not available for session %s; going on without it.",
                 get_session_name(session_cb));
        unlink_schema_server_session(session_cb);
        session_cb->command_mode = CMD_MODE_NONE;
        if (own != nullptr) {
            autoload_use_searchresultq(server_cb, session_cb, own);
        }
        return;
    }
    session_cb_t *schema = session_cb->schema_server_session;
    if (schema->client_session != session_cb) {
        return;
    }
    log_info("\nschema server: %s is now connected for its client: %s.",
             get_session_name(schema), get_session_name(session_cb));
    log_info("\nschema server is starting autoload....");
    log_info("\nAnd it will exit after it finishes autoload.");
    mgr_io_write_sessions();
    server_cb->cur_session_cb = session_cb;
    session_cb->command_mode = CMD_MODE_NONE;
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    if (scb != nullptr) {
        autoload_use_searchresultq(server_cb, session_cb, scb);
    }
}

void tessor_session_state_hook(void *cookie, uint32_t state) {
    auto *session_cb = static_cast<session_cb_t *>(cookie);
    if (session_cb == nullptr) {
        return;
    }
    // Only a connect that is under way moves on; a record already cleared stays idle.
    if (state == MGR_STATE_BRINGUP && session_cb->state == MGR_STATE_CONNECTING) {
        session_cb->state = MGR_STATE_BRINGUP;
    }
}

namespace {
bool in_line_editor = false;   // a pass run from the line editor's idle callback
}  // namespace

bool session_bringup_pending(const session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return false;
    }
    switch (session_cb->state) {
    case MGR_STATE_CONNECTING:
    case MGR_STATE_BRINGUP:
        return true;
    case MGR_STATE_READY:
        // Connected, the post-connect steps (the capability report among them) not done.
        return session_cb->post_connect[PC_SID_REQUESTED] == 0;
    default:
        return false;
    }
}

void tessor_session_handler_idle(void) {
    in_line_editor = true;
    tessor_session_handler();
    in_line_editor = false;
}

void tessor_session_handler(void) {
    disable_unit_test_trace();
    // A pass of the event loop's own runs between lines: the records retired during the
    // last line can go. A pass from the line editor may be inside a command's question.
    if (!in_line_editor) {
        free_retired_session_cbs();
    }
    // An unknown host key waits for the user's answer; the loop runs on while it is read
    // (never from inside the line editor, which reads one line at a time).
    if (!in_line_editor) {
        tessor_hostkey_ask_pending(get_default_server_cb());
    }
    server_cb_view_t view = all_server_cbs();
    for (auto &entry : *view.storage) {
        server_cb_t *server_cb = entry.second;
        if (server_cb == nullptr) {
            continue;
        }
        session_cb_t *next = nullptr;
        for (session_cb_t *scb = first_session(server_cb); scb != nullptr; scb = next) {
            // Handling may retire the record: take the next one first.
            next = next_session(scb);
            // Retired while an earlier record was handled (out of the queue, its memory
            // kept until the line ends): nothing of it runs now.
            if (!dlq_is_linked(scb)) {
                continue;
            }
            if (server_cb->gui_client && scb->deleted) {
                continue;
            }
            // A named connect that never came up leaves no session behind.
            if (scb->connect_failed && !scb->is_default && scb->mgr_sid == 0) {
                delete_one_session_cb(server_cb, scb);
                continue;
            }
            bool current = (scb == server_cb->cur_session_cb);
            if (scb->keepalive_flag == 3) {
                log_debug2("\ntessor: sending dummy <get> keepalive");
                (void)send_keepalive_get(server_cb);
                scb->keepalive_flag = 0;
            }
            if (mgr_shutdown_requested()) {
                scb->state = MGR_STATE_SHUTDOWN;
                if (current) {
                    scb->ready = false;
                }
                close_check(server_cb, scb, false);
                return;
            }
            if (current) {
                scb->ready = false;
            }
            if (current && mgr_break_requested()) {
                if (break_cancels(scb->command_mode)) {
                    handle_state(server_cb, scb, current, true);
                } else {
                    scb->state = MGR_STATE_CLOSED;
                    close_check(server_cb, scb, true);
                    if (server_cb->gui_client) {
                        scb->deleted = true;
                    }
                }
            } else {
                handle_state(server_cb, scb, current, false);
            }
            if (mgr_shutdown_requested()) {
                return;
            }
        }
        // The host's queued work: one task per pass (controller mode only).
        status_t task_res = process_tarqserver_task(server_cb);
        if (task_res != STATUS_OK && task_res != STATUS_SKIPPED) {
            log_error("\nError: process tarqserver task failed (%s)", get_error_string(task_res));
        }
        if (server_cb->program_mode == PROG_MODE_CONTROLLER) {
            check_tarqserver_remote_timeout(server_cb);
            (void)check_auto_reconnect_timer(server_cb);
        } else if (get_library_mode() || get_gateway_mode()) {
            // No line editor runs the timers here: keepalives and reconnects are due
            // from this loop instead.
            check_session_timers(server_cb);
        }
    }
}
