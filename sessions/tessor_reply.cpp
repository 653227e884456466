// The reply callback and the reply printers.

#include "pemb/tessor_reply.h"
#include "pemb/tessor_edit_out.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "mgr/mgr.h"
#include "mgr/mgr_io.h"
#include "pemb/tessor.h"
#include "pemb/tessor_autolock.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_cmdlang.h"
#include "pemb/tessor_getwalk.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_http.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_modset_share.h"
#include "pemb/tessor_register_rsp.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_tarqserver.h"
#include "pemb/tessor_show_data.h"
#include "pemb/tessor_show_extern.h"
#include "pemb/tessor_subscribe.h"
#include "pemb/tessor_table.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_term.h"
#include "pemb/tessor_ut_run.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_valid.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/log_watch.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/rpc_err.h"
#include "qorv/runstack.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "qorv/xml_util.h"
#include "quib/detail/redirect.h"
#include "quib/session.h"
#include "quib/status_failure.h"

namespace {

const char *text_or(const xmlChar *text, const char *other) {
    return text != nullptr ? C(text) : other;
}


bool level_at_least(log_debug_t level) { return log_get_log_level() >= level; }

// Free what the callback owns.
void free_both(mgr_rpc_req_t *&req, mgr_rpc_rpy_t *&rpy) {
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    req = nullptr;
    rpy = nullptr;
}

void print_netconf_body(server_cb_t *server_cb, quib::Session &session, mgr_rpc_rpy_t *rpy,
                        session_cb_t *session_cb, bool per_error, uint32_t sid,
                        response_type_t *type, bool *printed, bool *had_error);
void print_rest_body(quib::Session &session, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy,
                     session_cb_t *session_cb, bool per_error, uint32_t sid,
                     ses_transport_t transport, response_type_t *type, bool *printed,
                     bool *had_error);

// A callback without its session or request frees what it got.
bool missing_arguments(ses_cb_t *scb, mgr_rpc_req_t *&req, mgr_rpc_rpy_t *&rpy) {
    if (scb != nullptr && req != nullptr) {
        return false;
    }
    log_error("\nError: reply handler called without %s\n",
              scb == nullptr ? "a session" : "a request");
    free_both(req, rpy);
    return true;
}

// The block of the session a reply belongs to, else the default block.
server_cb_t *server_cb_of_reply(const session_cb_t *session_cb) {
    server_cb_t *server_cb = find_server_cb_of_session(session_cb);
    return server_cb != nullptr ? server_cb : get_default_server_cb();
}

// A show-data reply is printed by the reply it awaited, then the mark goes on every path.
struct ShowDataScope {
    session_cb_t *session_cb;
    bool active;
    explicit ShowDataScope(session_cb_t *s) : session_cb(s), active(show_data_mode(s)) {}
    ~ShowDataScope() {
        if (active) {
            clear_show_data_mode(session_cb);
        }
    }
    ShowDataScope(const ShowDataScope &) = delete;
    ShowDataScope &operator=(const ShowDataScope &) = delete;
};

// Whether the manager session 'sid' still exists and is not closed.
bool session_lives(ses_id_t sid) {
    ses_cb_t *scb = mgr_ses_get_scb(sid);
    return scb != nullptr && !scb->closed && scb->state != SES_STATE_CLOSED;
}

val_value_t *find_child(const val_value_t *parent, const char *name) {
    return val_find_child(parent, nullptr, X(name));
}

bool reply_has_error(const mgr_rpc_rpy_t *rpy) {
    return rpy->kind == MGR_RPY_ERROR || rpy->anyerrors || !dlq_empty(&rpy->errQ) ||
           find_child(rpy->reply, "rpc-error") != nullptr;
}

void dump_value(const val_value_t *val, const session_cb_t *session_cb, log_debug_t level) {
    session_cb_t *scb = const_cast<session_cb_t *>(session_cb);
    val_dump_value_max(val, 0, session_settings(session_cb)->defindent, DUMP_VAL_LOG,
                       get_display_mode(scb), false, false, level);
}

const char *error_type_name(rpc_err_layer_t layer) {
    static const char *const kNames[] = {"none", "transport", "rpc", "protocol", "application"};
    return layer <= RPC_LAYER_APPLICATION ? kNames[layer] : "none";
}

const char *severity_name(rpc_err_severity_t severity) {
    return severity == RPC_SEVERITY_WARNING ? "warning" : "error";
}

// Every field of each rpc-error record (the reply's value tree may not hold them),
// appended to the error message in progress.
void dump_error_record(const rpc_err_rec_t *err) {
    log_error_append("\nrpc-error {");
    log_error_append("\n  error-type %s", error_type_name(err->error_type));
    log_error_append("\n  error-tag %s", text_or(err->error_tag, "operation-failed"));
    log_error_append("\n  error-severity %s", severity_name(err->error_severity));
    if (err->error_app_tag != nullptr) {
        log_error_append("\n  error-app-tag %s", C(err->error_app_tag));
    }
    if (err->error_path != nullptr) {
        log_error_append("\n  error-path %s", C(err->error_path));
    }
    if (err->error_message != nullptr) {
        log_error_append("\n  error-message \"%s\"", C(err->error_message));
    }
    if (err->error_message_lang != nullptr) {
        log_error_append("\n  error-message-lang %s", C(err->error_message_lang));
    }
    for (auto *info = static_cast<rpc_err_info_t *>(dlq_firstEntry(&err->error_info));
         info != nullptr; info = static_cast<rpc_err_info_t *>(dlq_nextEntry(info))) {
        log_error_append("\n  error-info %s %s", text_or(info->name, ""),
                         text_or(info->val, ""));
    }
    log_error_append("\n}");
}

void dump_error_records(const mgr_rpc_rpy_t *rpy) {
    for (auto *err = static_cast<rpc_err_rec_t *>(dlq_firstEntry(&rpy->errQ)); err != nullptr;
         err = static_cast<rpc_err_rec_t *>(dlq_nextEntry(err))) {
        dump_error_record(err);
    }
}

// An error reply's value, appended to the error message in progress.
void dump_error_value(const val_value_t *val, const session_cb_t *session_cb) {
    xmlChar *buff = nullptr;
    uint32_t len = 0;
    status_t res = val_dump_value_buf(val, 0, session_settings(session_cb)->defindent,
                                      get_display_mode(const_cast<session_cb_t *>(session_cb)),
                                      false, false, &buff, &len);
    if (res == STATUS_OK && buff != nullptr) {
        log_error_append("%.*s", static_cast<int>(len), C(buff));
    }
    free(buff);
}

// Print an error reply: its value when it holds the rpc-errors, else the error records.
void dump_error_reply(const mgr_rpc_rpy_t *rpy, const session_cb_t *session_cb) {
    if (find_child(rpy->reply, "rpc-error") != nullptr ||
        (rpy->reply != nullptr && dlq_empty(&rpy->errQ))) {
        dump_error_value(rpy->reply, session_cb);
    } else {
        dump_error_records(rpy);
    }
    log_error_append("\n");
}

// The dumps of one reply go into the host's response file while this lives, with the
// session's indent and display mode.
class ResponseFileDump : public quib::detail::response_dump_t {
public:
    explicit ResponseFileDump(quib::Session &session) : response_dump_t(session) {}

    void dump(const val_value_t *val, const session_cb_t *session_cb) const {
        response_dump_t::dump(val, session_settings(session_cb)->defindent,
                              get_display_mode(const_cast<session_cb_t *>(session_cb)));
    }
};

// In library mode (not for the GUI client) the host's session handle gets the reply.
void hand_to_host(quib::Session &session, bool gui, bool is_error, const mgr_rpc_req_t *req) {
    if (get_library_mode() && !gui) {
        session._response.read(is_error, quib::xstring(req->name != nullptr ? req->name
                                                                           : X("none")));
    }
}

// "RPC OK Reply" or "REST OK Reply" for the session's own command (any command at
// debug2) with echo-replies on; at debug in configuration mode. True when written.
bool print_ok_line(const session_cb_t *session_cb, const char *kind, const char *id, uint32_t sid) {
    if ((session_cb->command_mode != CMD_MODE_NONE && !level_at_least(LOG_LEVEL_DEBUG2)) ||
        !session_settings(session_cb)->echo_replies) {
        return false;
    }
    // In configuration mode only the answer to a "do" line is shown at info.
    const log_debug_t level =
        session_cb->config_mode && !session_cb->config_do_reply ? LOG_LEVEL_DEBUG
                                                                : LOG_LEVEL_INFO;
    if (!level_at_least(level)) {
        return false;
    }
    log_write_level(level, "\n%s OK Reply %s for session %u [%s]:\n", kind, id, sid,
                    C(get_session_name(session_cb)));
    return true;
}

// The round-trip time of the request, to the statistics file or the log.
void report_timing(session_cb_t *session_cb, const mgr_rpc_req_t *req) {
    struct timeval now = {};
    gettimeofday(&now, nullptr);
    long sec = now.tv_sec - req->perfstarttime.tv_sec;
    long usec = now.tv_usec - req->perfstarttime.tv_usec;
    if (usec < 0) {
        usec += 1000000;
        --sec;
    }
    char text[48];
    snprintf(text, sizeof(text), "%ld.%06ld", sec, usec);
    const session_vars_t *vars = session_settings(session_cb);
    if (vars->time_rpcs_stats && session_cb->rpc_stats_fp != nullptr) {
        if (fprintf(session_cb->rpc_stats_fp, "%s\n", text) < 0) {
            log_error("\nError: write to rpc stats file failed\n");
        }
        return;
    }
    if (interactive_mode()) {
        log_stdout("\nRoundtrip time: %s seconds\n", text);
    } else {
        log_write("\nRoundtrip time: %s seconds\n", text);
    }
}

// The error tag of the first rpc-error for the dispatch: operation-failed without a
// reply value, 0 when the reply names none.
uint32_t first_error_tag(const mgr_rpc_rpy_t *rpy) {
    if (rpy->reply == nullptr) {
        return RPC_TAG_OPERATION_FAILED;
    }
    auto *err = static_cast<rpc_err_rec_t *>(dlq_firstEntry(&rpy->errQ));
    val_value_t *errval = find_child(rpy->reply, "rpc-error");
    if (err == nullptr && errval == nullptr) {
        log_error("\nError: No <rpc-error> elements found\n");
        return 0;
    }
    const xmlChar *tag = err != nullptr ? err->error_tag : nullptr;
    if (tag == nullptr && errval != nullptr) {
        val_value_t *tagval = find_child(errval, "error-tag");
        if (tagval == nullptr) {
            log_error("\nError: <rpc-error> did not contain an <error-tag>\n");
            return 0;
        }
        tag = val_get_str(tagval);
    }
    if (tag == nullptr) {
        log_error("\nError: <rpc-error> did not contain an <error-tag>\n");
        return 0;
    }
    return rpc_err_get_errtag_enum(tag);
}

// A bare operation-not-supported to an edit that carried a test-option: many servers
// take test-then-set only, so the user is told which parameter it was and how to drop it.
void explain_refused_test_option(const mgr_rpc_req_t *req, const mgr_rpc_rpy_t *rpy) {
    val_value_t *testopt = req != nullptr ? find_child(req->data, "test-option") : nullptr;
    if (testopt == nullptr || req->name == nullptr ||
        xml_strcmp(req->name, X("edit-config")) != 0 ||
        first_error_tag(rpy) != RPC_TAG_OPERATION_NOT_SUPPORTED) {
        return;
    }
    log_error("\nError: the server refused the edit with test-option '%s' "
              "(operation-not-supported); 'test-option=none' sends edits without it\n",
              text_or(val_get_str(testopt), ""));
}

// A pending assignment takes the reply's data: the whole reply without children, else
// its "data" child, else its only child. A RESTCONF reply is the resource itself, never
// a wrapper around it: taken whole.
status_t assign_reply(server_cb_t *server_cb, session_cb_t *session_cb, mgr_rpc_rpy_t *rpy) {
    val_value_t *reply = rpy->reply;
    val_value_t *value = nullptr;
    const bool http_data = rpy->http_status != 0 && rpy->kind == MGR_RPY_DATA;
    if (reply == nullptr) {
        value = nullptr;
    } else if (val_child_cnt(reply) == 0 || http_data) {
        value = reply;
        rpy->reply = nullptr;
    } else {
        value = find_child(reply, "data");
        if (value == nullptr && val_child_cnt(reply) == 1) {
            value = val_get_first_child(reply);
        }
        if (value != nullptr) {
            val_remove_child(value);
        }
    }
    if (value == nullptr || val_name(value) == nullptr) {
        val_free_value(value);
        clear_result(server_cb);
        return STATUS_OK;
    }
    return finish_result_assign(server_cb, session_cb, value, nullptr);
}

bool assignment_pending(const server_cb_t *server_cb) {
    return server_cb->result_name != nullptr || server_cb->result_filename != nullptr;
}

// Restore the current session after a reply of 'session_cb' ('lives': it still exists).
void restore_current(server_cb_t *server_cb, session_cb_t *previous, session_cb_t *session_cb,
                     bool lives) {
    if (previous != nullptr && previous != session_cb) {
        set_cur_session_cb(server_cb, previous);
    } else if (previous == nullptr || !lives) {
        set_new_cur_session(server_cb);
    }
}

// Bring-up replies by the core session's state. Frees request and reply; true while
// the session lives on.
bool handle_bringup_reply(session_cb_t *session_cb, ses_cb_t *scb, mgr_rpc_req_t *&req,
                          mgr_rpc_rpy_t *&rpy) {
    const qorv_protocol_t protocol = ses_get_protocol(scb);
    const bool failed = rpy == nullptr || rpy->anyerrors || rpy->kind == MGR_RPY_ERROR;
    val_value_t *value = rpy != nullptr ? rpy->reply : nullptr;
    status_t res = STATUS_OK;
    bool drop = false;
    switch (scb->state) {
    case SES_STATE_HELLO_WAIT:
        if (protocol == QORV_PROTO_YANGAPI) {
            res = rpy == nullptr ? static_cast<status_t>(STATUS_OPERATION_FAILED)
                                 : mgr_hello_process_vudevir(scb, value);
            session_cb->state = MGR_STATE_BRINGUP;
        } else if (protocol == QORV_PROTO_RESTCONF) {
            // The failure line is the exchange's own: no second one below.
            if (process_http_yanglib_reply(session_cb, scb, req, rpy) != STATUS_OK) {
                drop = true;
            }
            break;
        } else {
            res = protocol == QORV_PROTO_NONE ? static_cast<status_t>(STATUS_INTERNAL_VAL)
                                              : static_cast<status_t>(STATUS_OPERATION_FAILED);
        }
        if (res != STATUS_OK) {
            log_error("\nError: %s hello processing failed (%s)",
                      protocol == QORV_PROTO_YANGAPI ? "YANG-API" : "RESTCONF",
                      get_error_string(res));
        }
        break;
    case SES_STATE_ENTRY_POINT_WAIT:
        if (protocol == QORV_PROTO_RESTCONF) {
            res = tessor_reply_process_xrd(scb, rpy, req, session_cb, X("/restconf"));
            req = nullptr;
            rpy = nullptr;
            if (res == STATUS_OK && session_cb->entry_point != nullptr) {
                session_cb->entry_point_pending = false;
            } else {
                drop = true;
            }
        } else {
            drop = true;
        }
        break;
    case SES_STATE_CAPS_WAIT:
        if (protocol != QORV_PROTO_RESTCONF) {
            break;
        }
        if (failed || value == nullptr) {
            log_warn("\nWarning: Failed to get RESTCONF capabilities");
        } else {
            res = pemb_http_process_caps(scb, value);
            if (res != STATUS_OK) {
                log_warn("\nWarning: Failed to get RESTCONF capabilities");
                log_info("\n%s hello processing failed (%s)", "RESTCONF", get_error_string(res));
            }
        }
        // A server without a capability list is brought up without it.
        scb->state = SES_STATE_READY;
        session_cb->capabilities_done = true;
        break;
    default:
        break;
    }
    free_both(req, rpy);
    if (drop) {
        // The manager session goes with the bring-up: the session does not live on.
        scb->closed = true;
        (void)check_session_deleted(scb);
        return false;
    }
    return true;
}

// The reply callback proper; the exception guard is around it.
// 'req' and 'rpy' are set to NULL once freed.
// A typed request's reply that comes while the engine's own work waits for another is
// shown as any typed reply: the owner's mode does not hide it (the mode is back after).
class TypedReplyScope {
public:
    TypedReplyScope(session_cb_t *session_cb, const mgr_rpc_rpy_t *rpy)
        : session_cb_(reply_is_owners(session_cb, rpy) ? nullptr : session_cb),
          mode_(session_cb->command_mode) {
        if (session_cb_ != nullptr) {
            session_cb_->command_mode = CMD_MODE_NONE;
        }
    }
    ~TypedReplyScope() {
        if (session_cb_ != nullptr && session_cb_->command_mode == CMD_MODE_NONE) {
            session_cb_->command_mode = mode_;
        }
    }
    TypedReplyScope(const TypedReplyScope &) = delete;
    TypedReplyScope &operator=(const TypedReplyScope &) = delete;

private:
    session_cb_t *session_cb_;
    uint32_t mode_;
};

bool handle_reply(ses_cb_t *scb, mgr_rpc_req_t *&req, mgr_rpc_rpy_t *&rpy, bool *output,
                  bool *keepalive) {
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    auto *session_cb = mscb != nullptr ? static_cast<session_cb_t *>(mscb->session_cb) : nullptr;
    server_cb_t *server_cb = server_cb_of_reply(session_cb);
    if (server_cb == nullptr) {
        // Nothing to tie the reply to: dropped, but never leaked.
        const ses_id_t sid = scb->sid;
        free_both(req, rpy);
        return session_lives(sid);
    }
    session_cb_t *previous = server_cb->cur_session_cb;
    const qorv_protocol_t protocol = ses_get_protocol(scb);
    const xmlChar *name = req->name != nullptr ? req->name : X("none");
    bool print_netconf = true;
    if (server_cb->show_raw_handler && previous != nullptr &&
        previous->command_mode == CMD_MODE_USERGET) {
        print_netconf = log_get_log_level() >= LOG_LEVEL_DEBUG2;
    }
    if (mscb == nullptr || session_cb == nullptr) {
        log_error("\nError: session no longer valid; dropping reply\n");
        free_both(req, rpy);
        return check_session_deleted(scb);
    }
    if (rpy != nullptr && rpy->kind == MGR_RPY_NONE && rpy->res == STATUS_SESSION_DROPPED) {
        // The session closed before the reply came: the close check reports the loss and
        // clears the session; an assignment waiting for this reply gets nothing.
        log_debug("\nSession %u closed before the <%s> reply", scb->sid, C(name));
        if (server_cb->program_mode == PROG_MODE_CONTROLLER) {
            handle_tarqserver_response(server_cb, session_cb, req, rpy);
        }
        if (server_cb->cur_session_cb == session_cb) {
            clear_result(server_cb);
        }
        free_both(req, rpy);
        return false;
    }
    // Answered, whatever the answer: the server has told what became of an edit (a
    // request that failed without a reply ends the session, which says so).
    if (rpy != nullptr) {
        edit_out_answered(session_cb, req);
    }
    qorv_set_temp_modQ(session_module_queue(session_cb, mscb));
    if (server_cb->cur_session_cb != session_cb) {
        set_cur_session_cb(server_cb, session_cb);
    }
    if (scb->state == SES_STATE_HELLO_WAIT || scb->state == SES_STATE_ENTRY_POINT_WAIT ||
        scb->state == SES_STATE_CAPS_WAIT) {
        return handle_bringup_reply(session_cb, scb, req, rpy);
    }
    if (server_cb->program_mode == PROG_MODE_CONTROLLER) {
        handle_tarqserver_response(server_cb, session_cb, req, rpy);
    }

    bool result = true;
    bool anyerrors = false;
    uint32_t errtag = RPC_TAG_OPERATION_FAILED;
    bool printed = false;
    bool dispatch = true;
    if (rpy == nullptr) {
        log_error("\nError: tessor: no reply parsed\n");
        session_cb->deleted = true;
        dispatch = false;
    } else {
        const bool has_error = reply_has_error(rpy);
        if (has_error) {
            mscb->errors++;
        }
        quib::Session session(scb->sid, false);
        const bool netconf = qorv_protocol_is_netconf(protocol) || protocol == QORV_PROTO_TARQSHELL;
        if (rpy->reply == nullptr && netconf) {
            log_error("\nError: tessor: no reply parsed\n");
            if (rpy->reply_res != STATUS_OK) {
                log_error_append("(%s)\n", get_error_string(rpy->reply_res));
            }
        } else if (!netconf && session_cb->keepalive_pending) {
            // A keepalive's answer is nobody's reply: no printing, hooks or assignment.
            session_cb->keepalive_pending = false;
            *keepalive = !has_error;
            anyerrors = has_error;
        } else {
            const TypedReplyScope typed(session_cb, rpy);
            const session_vars_t *vars = session_settings(session_cb);
            if (vars->time_rpcs) {
                report_timing(session_cb, req);
            }
            status_t res = prep_session_output(server_cb, session_cb, name, 1);
            response_type_t type = RESPONSE_TYPE_DATA;
            bool had_error = false;
            const bool per_error = server_cb->program_mode == PROG_MODE_SHELL ||
                                   server_cb->program_mode == PROG_MODE_CONTROLLER;
            if (netconf) {
                if (print_netconf) {
                    print_netconf_response(server_cb, session, req, rpy, session_cb, per_error,
                                           mscb->server_sid, server_cb->gui_client, &type,
                                           &printed, &had_error);
                }
            } else if (protocol == QORV_PROTO_YANGAPI || protocol == QORV_PROTO_RESTCONF) {
                try {
                    // HTTP has no server session: the reply names the client's, as the
                    // session banner does.
                    print_rest_response(session, req, rpy, session_cb, per_error, scb->sid,
                                        server_cb->gui_client, scb->transport, &type, &printed,
                                        &had_error);
                } catch (...) {
                    res = STATUS_OPERATION_FAILED;
                }
            } else {
                res = STATUS_INTERNAL_VAL;
            }
            // Only a <commit>'s reply decides: the engine's own requests (the refetch of
            // the copy of running after an edit) may answer before the owed discard goes
            // out, and must not cancel it.
            if (xml_strcmp(name, X("commit")) == 0) {
                session_cb->discard_pending =
                    had_error && type == RESPONSE_TYPE_ERROR &&
                    (session_cb->config_mode || tessor_vars_get_auto_discard_changes());
                if (session_cb->discard_pending) {
                    log_info("\ntessor_reply: <commit> failed. <discard-changes> will be sent.\n");
                    // The candidate is one for all: the discard takes more than the edit
                    // the commit was for.
                    log_info(session_cb->config_mode
                                 ? "It drops every uncommitted change of the candidate, "
                                   "including edits made before configuration mode.\n"
                                 : "It drops every uncommitted change of the candidate.\n");
                }
            }
            // A reply that could not reach its redirect file failed the user (it said so).
            const status_t out_res = finish_session_output(server_cb, session_cb, res);
            if (res == STATUS_OK) {
                res = out_res;
            }

            // Hooks: the test suite's check or the show plug-in, the registered handlers,
            // then the profile's own.
            if (!tessor_ut_active(server_cb)) {
                (void)check_extern_response_handler(server_cb, session_cb, type, req->msg_id,
                                                    req->data, rpy->reply);
            } else {
                tessor_ut_handle_reply(server_cb, session_cb, type, req->msg_id, req->data,
                                       rpy->reply);
            }
            (void)check_registered_rsp_handler(server_cb, session_cb, type, name, req->data,
                                               rpy->reply);
            // A host's hook on the profile: (profile name, manager session, type, reply).
            session_cfg_t *cfg = session_cb->session_cfg;
            if (cfg != nullptr && cfg->reply_cb != nullptr) {
                cfg->reply_cb(cfg->name, session_cb->mgr_sid, type, rpy->reply);
            }
            session_cb->config_do_reply = false;

            if (netconf && vars->check_replies && rpy->reply != nullptr && req->rpc != nullptr) {
                if (rpy->res != STATUS_OK) {
                    session_cb->config_error = true;
                    res = rpy->res;
                } else if (!req->novalidate) {
                    res = tessor_valid_rpc_reply(server_cb, session_cb, req->rpc,
                                                 tessor_valid_reply_kind(rpy->reply), rpy->reply);
                }
            }
            // A walk's page is the walk's to assign, with the pages still to come.
            if (assignment_pending(server_cb) && !getwalk_assigns(session_cb)) {
                status_t ares = assign_reply(server_cb, session_cb, rpy);
                if (res == STATUS_OK) {
                    res = ares;
                }
            } else if (level_at_least(LOG_LEVEL_INFO) && !printed && !had_error &&
                       session_cb->command_mode == CMD_MODE_NONE && interactive_mode() &&
                       session_cb->config_mode) {
                log_debug("\nOK\n");
            }
            // A reply that failed here (its check in error mode, its output file) fails
            // the line that asked for it, as an error reply does.
            if (res != STATUS_OK) {
                tessor_note_reply_failed(session_cb);
            }
            // A running suite judges its steps' replies itself: the script that started
            // it goes on, and the suite's verdict is the run's.
            if ((had_error || res != STATUS_OK) && server_cb->runstack_context != nullptr &&
                runstack_level(server_cb->runstack_context) != 0 && !tessor_ut_active(server_cb)) {
                runstack_cancel(server_cb->runstack_context);
            }
            if (netconf && had_error) {
                anyerrors = true;
                errtag = first_error_tag(rpy);
            } else if (!netconf) {
                anyerrors = had_error;
            }
            if (xml_strcmp(name, X("discard-changes")) == 0) {
                pending_discard_answered(session_cb, had_error, errtag);
            }
        }
    }

    // The manager session may go with the reply (a completed close): its id first.
    const ses_id_t sid = scb->sid;
    if (dispatch && !session_cb->deleted && session_cb->command_mode == CMD_MODE_NONE) {
        // A create-subscription typed as a command ends its wait in the subscription list.
        pemb_subscribe_typed_reply(server_cb, session_cb, req->rpc,
                                   anyerrors || rpy == nullptr || rpy->res != STATUS_OK);
    }
    if (dispatch && !session_cb->deleted) {
        status_t res =
            process_session_reply(server_cb, session_cb, scb, mscb, rpy, anyerrors, errtag);
        if (res != STATUS_OK) {
            log_debug("\nProcess reply failed (%s)", get_error_string(res));
        }
    }
    if (!session_cb->deleted) {
        free_both(req, rpy);
        ses_cb_t *live = mgr_ses_get_scb(sid);
        result = live != nullptr && check_session_deleted(live);
        restore_current(server_cb, previous, session_cb, result);
    } else {
        result = false;
        free_both(req, rpy);
        (void)update_group_connected_count(server_cb, session_cb, false);
        clear_server_cb_session(server_cb, session_cb, STATUS_WARN_SESSION_CLOSED_BY_REMOTE_PEER);
        restore_current(server_cb, previous, session_cb, false);
    }
    *output = printed;
    return result;
}

}  // namespace

bool tessor_reply_handler(ses_cb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    if (missing_arguments(scb, req, rpy)) {
        return false;
    }
    const ses_id_t sid = scb->sid;
    const bool debug2 = log_get_system_log_level() > LOG_LEVEL_DEBUG;
    // The request's name outlives the request for the exit line.
    xmlChar *reqname = xml_strdup(req->name != nullptr ? req->name : X("none"));
    if (debug2) {
        log_debug2("\ntessor: start reply handler for SCB %u REQ '%s'", sid,
                   text_or(reqname, "none"));
    }
    bool output = false;
    bool keepalive = false;
    bool result = false;
    // A status failure names its own status; any other exception is an internal error.
    status_t failure = STATUS_OK;
    const uint64_t shown_before = log_get_stdout_count();
    try {
        result = handle_reply(scb, req, rpy, &output, &keepalive);
    } catch (const quib::StatusFailure &e) {
        failure = e.failureStatus();
    } catch (...) {
        failure = STATUS_INTERNAL_GENERAL;
    }
    if (failure != STATUS_OK) {
        log_error("\nError: reply handler failed (%s)", get_error_string(failure));
        free_both(req, rpy);
        free(reqname);
        return session_lives(sid);
    }
    if (debug2) {
        log_debug2("\ntessor: exit reply handler for SCB %u REQ '%s'", sid,
                   text_or(reqname, "none"));
    }
    free(reqname);
    // A reply that put nothing on the terminal (a keepalive's answer, the dozens of
    // module and library requests of a connect) leaves the prompt as it is.
    if ((keepalive && !output) || log_get_stdout_count() == shown_before) {
        mgr_io_set_reply_output(false);
    }
    return result;
}

status_t tessor_reply_process_xrd(ses_cb_t *scb, mgr_rpc_rpy_t *rpy, mgr_rpc_req_t *req,
                                  session_cb_t *session_cb, const xmlChar *default_entry) {
    status_t res = STATUS_OK;
    bool use_default = rpy == nullptr || rpy->anyerrors || rpy->kind == MGR_RPY_ERROR;
    if (!use_default && session_cb != nullptr && session_cb->entry_point_pending) {
        use_default = process_http_xrd(session_cb, scb, rpy->reply) != STATUS_OK;
    }
    if (use_default && scb != nullptr && session_cb != nullptr) {
        log_warn("\nWarning: Failed to get entry point, Use default '%s'", C(default_entry));
        res = ses_set_entry_point(scb, default_entry);
        if (res == STATUS_OK) {
            xmlChar *copy = xml_strdup(default_entry);
            if (copy == nullptr) {
                res = STATUS_INTERNAL_MEM;
            } else {
                free(session_cb->entry_point);
                session_cb->entry_point = copy;
            }
        }
    }
    free_both(req, rpy);
    return res;
}

void print_netconf_response(server_cb_t *server_cb, quib::Session &session, mgr_rpc_req_t *req,
                            mgr_rpc_rpy_t *rpy, session_cb_t *session_cb, bool per_error,
                            uint32_t sid, bool gui, response_type_t *type, bool *printed,
                            bool *had_error) {
    *type = RESPONSE_TYPE_DATA;
    *printed = false;
    *had_error = false;
    if (session._recordResponse()) {
        return;
    }
    print_netconf_body(server_cb, session, rpy, session_cb, per_error, sid, type, printed,
                       had_error);
    if (*had_error) {
        explain_refused_test_option(req, rpy);
    }
    hand_to_host(session, gui, *had_error, req);
}

namespace {

void print_netconf_body(server_cb_t *server_cb, quib::Session &session, mgr_rpc_rpy_t *rpy,
                        session_cb_t *session_cb, bool per_error, uint32_t sid,
                        response_type_t *type, bool *printed, bool *had_error) {
    disable_unit_test_trace();
    ResponseFileDump file(session);
    const session_vars_t *vars = session_settings(session_cb);
    const uint32_t mode = session_cb->command_mode;
    const char *msgid = text_or(rpy->msg_id, "none");
    const char *sname = C(get_session_name(session_cb));
    const bool config_mode = session_cb->config_mode;
    const ShowDataScope show_data(session_cb);

    if (reply_has_error(rpy)) {
        // The <commit> of a save (typed, or after a configuration-mode edit) is the
        // user's request too: its refusal says why. An auto-test reports its own.
        const bool save_commit =
            mode == CMD_MODE_SAVE && session_cb->saved_command_mode != CMD_MODE_AUTOTEST;
        if (file.active()) {
            file.dump(rpy->reply, session_cb);
        } else if ((mode == CMD_MODE_NONE || level_at_least(LOG_LEVEL_DEBUG) ||
                    mode == CMD_MODE_CONFIG_APPLY || mode == CMD_MODE_EDIT_ALL || save_commit) &&
                   (vars->echo_replies || config_mode)) {
            if (per_error) {
                val_value_t *data = find_child(rpy->reply, "data");
                if (data != nullptr) {
                    log_info("\nReceived data and rpc-error\n");
                    dump_value(data, session_cb, LOG_LEVEL_INFO);
                }
                for (auto *err = static_cast<rpc_err_rec_t *>(dlq_firstEntry(&rpy->errQ));
                     err != nullptr; err = static_cast<rpc_err_rec_t *>(dlq_nextEntry(err))) {
                    log_error("\n\nError: %s", text_or(err->error_tag, "operation failed"));
                    dump_error_record(err);
                }
            } else {
                log_error("\nRPC Error Reply %s for session %u [%s]:\n", msgid, sid, sname);
                dump_error_reply(rpy, session_cb);
                *printed = true;
            }
        }
        *had_error = true;
        *type = RESPONSE_TYPE_ERROR;
        return;
    }
    if (rpy->kind == MGR_RPY_OK) {
        *printed = !file.active() && print_ok_line(session_cb, "RPC", msgid, sid);
        *type = RESPONSE_TYPE_OK;
        return;
    }

    // Data: the reply reduced to its data unless headers are shown.
    val_value_t *value = rpy->reply;
    if (!server_cb->show_headers || session_cb->show_data_active || show_data.active) {
        value = get_data_node_for_show(value);
    }
    if (file.active()) {
        file.dump(value, session_cb);
        return;
    }
    if (server_cb->result_filename != nullptr) {
        return;   // an assignment writes the data to its file, and only there
    }
    const bool echo = vars->echo_replies || per_error;
    if (session_cb->dump_next_reply && echo) {
        log_debug("\nRPC Data Reply %s for session %u [%s]:\n", msgid, sid, sname);
        val_dump_value(value, 0, LOG_LEVEL_INFO);
        log_info("\n");
        *printed = true;
        session_cb->dump_next_reply = false;
        return;
    }
    const bool gate = (mode == CMD_MODE_NONE && level_at_least(LOG_LEVEL_INFO)) ||
                      level_at_least(LOG_LEVEL_DEBUG2);
    if (!gate || !echo) {
        return;
    }
    // In configuration mode only the answer to a "do" line is shown at info.
    if (!config_mode || session_cb->config_do_reply) {
        if (session_cb->quiet_reply) {
            return;
        }
        if (show_data.active && check_table_output(server_cb, session_cb, rpy->reply)) {
            *printed = true;
            return;
        }
        if (server_cb->show_headers && !session_cb->show_data_active && !show_data.active) {
            log_info("\nRPC Data Reply %s for session %u [%s]: ", msgid, sid, sname);
            log_info("\n");
        }
        if (!(get_gateway_mode() && !level_at_least(LOG_LEVEL_DEBUG))) {
            dump_value(value, session_cb, LOG_LEVEL_INFO);
            log_info("\n");
        }
        *printed = true;
    } else if (level_at_least(LOG_LEVEL_DEBUG)) {
        log_debug("\nRPC Data Reply %s for session %u [%s]: ", msgid, sid, sname);
        dump_value(value, session_cb, LOG_LEVEL_DEBUG);
        *printed = true;
    }
}

}  // namespace

void print_rest_response(quib::Session &session, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy,
                         session_cb_t *session_cb, bool per_error, uint32_t sid, bool gui,
                         ses_transport_t transport, response_type_t *type, bool *printed,
                         bool *had_error) {
    *type = RESPONSE_TYPE_DATA;
    *printed = false;
    *had_error = false;
    session_cb->http_status = 0;
    session_cb->http_error = false;
    session_cb->http_error_no_reconnect = false;
    if (session_cb->session_cfg != nullptr) {
        session_cb->session_cfg->reconnect_wanted = false;
    }
    if (session._recordResponse()) {
        return;
    }
    print_rest_body(session, req, rpy, session_cb, per_error, sid, transport, type, printed,
                    had_error);
    hand_to_host(session, gui, *had_error, req);
}

namespace {

void print_rest_body(quib::Session &session, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy,
                     session_cb_t *session_cb, bool per_error, uint32_t sid,
                     ses_transport_t transport, response_type_t *type, bool *printed,
                     bool *had_error) {
    ResponseFileDump file(session);
    if (file.active() && rpy->reply != nullptr) {
        file.dump(rpy->reply, session_cb);
    }
    const bool quiet = file.active();
    const session_vars_t *vars = session_settings(session_cb);
    const uint32_t mode = session_cb->command_mode;
    const char *rname = text_or(req->name, "none");
    const char *sname = C(get_session_name(session_cb));
    const bool config_mode = session_cb->config_mode;
    const ShowDataScope show_data(session_cb);

    if (reply_has_error(rpy) || rpy->http_status >= 400) {
        if (!quiet && (mode == CMD_MODE_NONE || level_at_least(LOG_LEVEL_DEBUG)) &&
            vars->echo_replies && !per_error) {
            log_error("\nREST Error Reply %s for session %u [%s]:\n", rname, sid, sname);
            log_error_append("\nHTTP Status: %d %s", rpy->http_status,
                             text_or(rpy->http_text, ""));
            dump_error_reply(rpy, session_cb);
            *printed = true;
        }
        *had_error = true;
        *type = RESPONSE_TYPE_ERROR;
        session_cb->http_status = rpy->http_status;
        session_cb->http_error = true;
        session_cb->http_error_no_reconnect = rpy->http_status == 500;
        if (transport != SES_TRANSPORT_COAP) {
            session_cb->reconnect_wanted = true;
            if (session_cb->session_cfg != nullptr) {
                session_cb->session_cfg->reconnect_wanted = true;
            }
        }
        return;
    }
    if (rpy->reply == nullptr) {
        *printed = !quiet && print_ok_line(session_cb, "REST", rname, sid);
        *type = RESPONSE_TYPE_OK;
        return;
    }
    const bool gate = (mode == CMD_MODE_NONE && level_at_least(LOG_LEVEL_INFO)) ||
                      level_at_least(LOG_LEVEL_DEBUG2);
    if (quiet || !gate || !(vars->echo_replies || per_error)) {
        return;
    }
    const server_cb_t *server_cb = server_cb_of_reply(session_cb);
    if (rpy->http_status != 204 && server_cb != nullptr && server_cb->result_filename != nullptr) {
        return;   // an assignment writes the data to its file, and only there
    }
    if (rpy->http_status == 204) {
        const log_debug_t level =
            (session_cb->dump_next_reply || config_mode) ? LOG_LEVEL_DEBUG : LOG_LEVEL_INFO;
        log_write_level(level, "\nREST OK Reply %s for session %u [%s]\n", rname, sid, sname);
        *printed = level_at_least(level);
        *type = RESPONSE_TYPE_OK;
        return;
    }
    if (session_cb->dump_next_reply) {
        log_debug("\nREST Data Reply %s for session %u [%s]: ", rname, sid, sname);
        log_debug("\n");
        val_dump_value(rpy->reply, 0, LOG_LEVEL_INFO);
        log_debug("\n");
        session_cb->dump_next_reply = false;
        *printed = true;
        return;
    }
    const log_debug_t level =
        config_mode && !session_cb->config_do_reply ? LOG_LEVEL_DEBUG : LOG_LEVEL_INFO;
    if (show_data.active && level_at_least(level) &&
        check_table_output(server_cb_of_reply(session_cb), session_cb, rpy->reply)) {
        *printed = true;
        return;
    }
    if (level_at_least(level)) {
        log_write_level(level, "\nREST Data Reply %s for session %u [%s]: ", rname, sid, sname);
        log_write_level(level, "\n");
        dump_value(rpy->reply, session_cb, level);
        log_write_level(level, "\n");
        *printed = true;
    }
}

}  // namespace

bool tessor_reply_sse_handler(ses_cb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    if (missing_arguments(scb, req, rpy)) {
        return false;
    }
    const ses_id_t sid = scb->sid;
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG) {
        log_debug2("\ntessor: start HTTP reply handler for SCB %u REQ '%s'", sid,
                   text_or(req->name, "none"));
    }
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    auto *session_cb = mscb != nullptr ? static_cast<session_cb_t *>(mscb->session_cb) : nullptr;
    server_cb_t *server_cb = server_cb_of_reply(session_cb);
    if (server_cb == nullptr) {
        free_both(req, rpy);
        return session_lives(sid);
    }
    if (mscb == nullptr || session_cb == nullptr) {
        log_error("\nError: session no longer valid; dropping reply\n");
        free_both(req, rpy);
        return check_session_deleted(scb);
    }
    session_cb_t *previous = server_cb->cur_session_cb;
    set_cur_session_cb(server_cb, session_cb);
    bool errors = false;
    if (rpy == nullptr) {
        // No reply at all: the stream never opened, so the session goes as for any
        // request without a reply.
        log_error("\n\nError: tessor: no HTTP reply parsed\n");
        session_cb->deleted = true;
    } else if (reply_has_error(rpy)) {
        errors = true;
        log_error("\n\nREST Error Reply for SSE session %u [%s]:\n", mscb->server_sid,
                  C(get_session_name(session_cb)));
    } else {
        log_info("\n\nREST OK Reply for SSE session %u [%s]:\n", mscb->server_sid,
                 C(get_session_name(session_cb)));
        if (session_cb->command_mode == CMD_MODE_NONE && interactive_mode()) {
            log_info("\nOK\n");
        }
    }
    session_cb->command_mode = CMD_MODE_AUTONOTIF;
    bool result = false;
    if (!session_cb->deleted) {
        (void)process_session_reply(server_cb, session_cb, scb, mscb, rpy, errors,
                                    RPC_TAG_OPERATION_FAILED);
    }
    free_both(req, rpy);
    if (session_cb->deleted) {
        (void)update_group_connected_count(server_cb, session_cb, false);
        clear_server_cb_session(server_cb, session_cb, STATUS_WARN_SESSION_CLOSED_BY_REMOTE_PEER);
        restore_current(server_cb, previous, session_cb, false);
        return false;
    }
    ses_cb_t *live = mgr_ses_get_scb(sid);
    result = live != nullptr && check_session_deleted(live);
    restore_current(server_cb, previous, session_cb, result);
    log_info("\ntessor: SSE mode is ON, ONLY local commands are available for SCB %u", sid);
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG) {
        log_debug2("\ntessor: exit reply handler for SCB %u", sid);
    }
    if (live != nullptr && result) {
        live->event_stream = true;
    }
    return result;
}
