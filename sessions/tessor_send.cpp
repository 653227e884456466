// Request sending, current-session switching and the clean-up of ended sessions.

#include "pemb/tessor_config.h"
#include "pemb/tessor_edit_out.h"
#include "pemb/tessor_connect.h"
#include "pemb/tessor_modset_share.h"
#include "pemb/tessor_send.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mgr/mgr.h"
#include "pemb/tessor.h"
#include "pemb/tessor_callhome.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_lost_session.h"
#include "pemb/tessor_pipe.h"
#include "pemb/tessor_reply.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_ut_run.h"
#include "pemb/tessor_zmq.h"
#include "qorv/cap.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorv_core.h"
#include "qorv/runstack.h"
#include "qorv/ses.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "qorv/var.h"
#include "qorv/xpath.h"

namespace {



// A profile the test-suite runner may call dead when its session ends under a step:
// one without a device, or whose device speaks RESTCONF alone.
bool dies_under_test_step(const session_cfg_t *cfg) {
    // A session may have no profile, and clear_server_cb_session passes its session_cfg unchecked,
    // so null is an expected input and counts as not dying.
    if (cfg == nullptr) {
        return false;
    }
    // The mask starts at zero, receives RESTCONF alone and is compared as a whole, so a device
    // that allows RESTCONF plus a second protocol gives false.
    uint16_t restconf_only = 0;
    qorv_set_val_protocol_enabled(QORV_PROTO_RESTCONF, &restconf_only);
    return cfg->device_cfg == nullptr || cfg->device_cfg->protocols == restconf_only;
}

// Used for log texts: both a missing template and a missing name end in a fixed word, so the
// result can go straight to a %s.
const char *rpc_name(obj_template_t *rpc) {
    const xmlChar *name = rpc != nullptr ? obj_get_name(rpc) : nullptr;
    return name != nullptr ? C(name) : "none";
}

// Unlink the profile from the block's list when it is there and free it.
void delete_profile(server_cb_t *server_cb, session_cfg_t *cfg, const xmlChar *name) {
    if (cfg == nullptr) {
        return;
    }
    // The profile is searched by address, not by name, because dlq_remove may only be applied to
    // an entry that is really queued. A profile outside this list skips the unlinking and is just
    // freed.
    for (session_cfg_t *c = get_first_session_cfg(server_cb); c != nullptr;
         c = get_next_session_cfg(c)) {
        if (c == cfg) {
            dlq_remove(cfg);
            break;
        }
    }
    // The name comes from the caller, whose copy does not depend on the profile about to be freed.
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG) {
        log_debug2("\nDeleting session profile '%s'", C(name));
    }
    free_session_cfg(cfg);
}

}  // namespace

// Builds the record in two allocations and undoes the first when the second fails, so the caller
// gets either a complete record or null. The caller owns the result and gives it back through
// free_rawline.
rawline_t *new_rawline(const xmlChar *line) {
    auto *rawline = static_cast<rawline_t *>(calloc(1, sizeof(rawline_t)));
    if (rawline == nullptr) {
        return nullptr;
    }
    rawline->line = xml_trim_string(line != nullptr ? line : X(""));
    if (rawline->line == nullptr) {
        free(rawline);
        return nullptr;
    }
    return rawline;
}

// Releases the trimmed text before the record that holds the pointer to it; null is accepted.
void free_rawline(rawline_t *rawline) {
    if (rawline != nullptr) {
        free(rawline->line);
        free(rawline);
    }
}

// Gives the request a fresh trace id as decimal text. The largest 32-bit value, 4294967295, needs
// 10 digits and a terminator, so 16 bytes are enough.
status_t set_request_trace_id(mgr_rpc_req_t *req) {
    char text[16];
    snprintf(text, sizeof(text), "%u", allocate_trace_id());
    // The copy is made before the old id is released: when memory runs out, the request keeps the
    // id it had.
    xmlChar *copy = xml_strdup(X(text));
    if (copy == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    free(req->trace_id);
    req->trace_id = copy;
    return STATUS_OK;
}

// Chooses whose settings apply. A named session uses its own only while per-session variables are
// switched on; the default session and a null session use the program-wide ones. The pointer is
// borrowed and must not be freed.
const session_vars_t *session_settings(const session_cb_t *session_cb) {
    if (session_cb != nullptr && !session_cb->is_default && tessor_vars_use_session_vars()) {
        return &session_cb->session_vars;
    }
    return &tessor_vars_get_cfgvars()->session_vars;
}

// Same contract as send_request_and_wait_with, with the standard reply handler filled in.
status_t send_request_and_wait(session_cb_t *session_cb, ses_cb_t *scb, mgr_rpc_req_t *req) {
    return send_request_and_wait_with(session_cb, scb, req, tessor_reply_handler);
}

// Takes over the request: when sending fails it is freed here, and the caller must not touch it or
// free it again.
status_t send_request_and_wait_with(session_cb_t *session_cb, ses_cb_t *scb, mgr_rpc_req_t *req,
                                    mgr_rpc_cbfn_t replycb) {
    status_t res = mgr_rpc_send_request(scb, req, replycb);
    if (res != STATUS_OK) {
        mgr_rpc_free_request(req);
        return res;
    }
    // The state changes only after a successful send. A failed one leaves the session in its
    // earlier state, so it does not wait for a reply that cannot come.
    session_cb->state = MGR_STATE_WAIT_REPLY;
    tessor_ut_check_req(find_server_cb_of_session(session_cb), session_cb, req);
    return STATUS_OK;
}

namespace {

// The first server record whose session queue holds a record 'match' accepts, with that
// record in *found; NULL (and *found NULL) when none does.
template <typename Match>
server_cb_t *find_in_session_queues(Match match, session_cb_t **found) {
    // Walks each server and then that server's session queue, stopping at the first match. Null
    // server entries in the map are skipped.
    server_cb_view_t view = all_server_cbs();
    for (auto &entry : *view.storage) {
        server_cb_t *server_cb = entry.second;
        if (server_cb == nullptr) {
            continue;
        }
        for (auto *scb = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
             scb != nullptr; scb = static_cast<session_cb_t *>(dlq_nextEntry(scb))) {
            if (match(scb)) {
                *found = scb;
                return server_cb;
            }
        }
    }
    *found = nullptr;
    return nullptr;
}

}  // namespace

// Only the address is compared and the given record is never read, so this also works as a test of
// whether a pointer still belongs to a queued session.
server_cb_t *find_server_cb_of_session(const session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return nullptr;
    }
    session_cb_t *found = nullptr;
    return find_in_session_queues(
        [session_cb](const session_cb_t *scb) { return scb == session_cb; }, &found);
}

// Searches by manager session id and hands back both the server and the record; 'found' must not
// be null. Since clean_session_cb_conn sets mgr_sid to 0, an id of 0 would match the first record
// without a connection, so callers should pass the id of a live one.
server_cb_t *find_server_cb_of_sid(ses_id_t sid, session_cb_t **found) {
    return find_in_session_queues([sid](const session_cb_t *scb) { return scb->mgr_sid == sid; },
                                  found);
}

// Consumes reqdata on every path. Until it is attached to the request each failure exit frees it
// directly; afterwards it lives and dies with the request. A caller must therefore not use it
// after this call, whatever status comes back.
status_t send_request_to_server2(server_cb_t *server_cb, session_cb_t *session_cb,
                                 obj_template_t *rpc, val_value_t *reqdata) {
    if (rpc == nullptr || reqdata == nullptr || session_cb == nullptr) {
        val_free_value(reqdata);
        return STATUS_MISSING_PARAMETER;
    }
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    // The server may be left null, as send_request_to_server does; it is then found through the
    // session queues. Not finding one means the record is no longer queued, and the send is
    // refused.
    if (server_cb == nullptr) {
        server_cb = find_server_cb_of_session(session_cb);
        if (server_cb == nullptr) {
            log_error("\nError: send <%s> request failed for session %u\n", rpc_name(rpc),
                      session_cb->mgr_sid);
            val_free_value(reqdata);
            return STATUS_OPERATION_FAILED;
        }
    }
    // A record can outlive its connection: mgr_sid is then 0 and session_cb_get_scb returns null.
    // Without this check a request would be created on a null connection.
    if (scb == nullptr) {
        log_error("\nError: session has been dropped by the server\n");
        val_free_value(reqdata);
        return STATUS_OPERATION_FAILED;
    }
    mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
    if (req == nullptr) {
        log_error("\nError allocating a new RPC request\n");
        val_free_value(reqdata);
        return STATUS_INTERNAL_MEM;
    }
    // From here on reqdata belongs to the request, which is why the exits below free only the
    // request.
    req->rpc = rpc;
    req->data = reqdata;
    // The timeout is fixed when the request is built, so a later change of the setting affects the
    // next request and not this one.
    req->timeout = session_settings(session_cb)->timeout;
    status_t res = set_request_trace_id(req);
    if (res != STATUS_OK) {
        mgr_rpc_free_request(req);
        return res;
    }
    // The full data dump is made only at levels above debug; at plain debug just the name of the
    // request is logged.
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG) {
        log_debug2("\nabout to send RPC request with reqdata:");
        const session_vars_t *vars = session_settings(session_cb);
        val_dump_value_max(reqdata, 0, vars->defindent, DUMP_VAL_LOG, vars->display_mode, false,
                           false, LOG_LEVEL_DEBUG2);
    } else {
        log_debug("\nabout to send <%s> RPC request", rpc_name(rpc));
    }
    // On failure the request has already been freed by the callee. Only the warning is left to do
    // here, and it uses rpc and session_cb, not req.
    res = send_request_and_wait(session_cb, scb, req);
    if (res != STATUS_OK) {
        log_warn("\nWarning: send <%s> request failed for session %u\n", rpc_name(rpc),
                 session_cb->mgr_sid);
    }
    return res;
}

// For callers that know only the session; the null server makes send_request_to_server2 look it
// up. Ownership of reqdata passes on in the same way.
status_t send_request_to_server(session_cb_t *session_cb, obj_template_t *rpc,
                                val_value_t *reqdata) {
    return send_request_to_server2(nullptr, session_cb, rpc, reqdata);
}

// Ends a session's connection but normally keeps its record for a later connect. Steps that need
// the old state, id, modules or flags run first, then clean_session_cb_conn wipes the connection,
// and only then is the follow-up chosen: remove the record, register a reconnect, or leave it
// idle. With no_reconnect set, the profile goes too, and so does the record unless it is the
// default one.
void clear_server_cb_session(server_cb_t *server_cb, session_cb_t *session_cb, status_t status) {
    if (server_cb == nullptr || session_cb == nullptr) {
        log_error("\nError: clear session: no %s\n", server_cb == nullptr ? "server" : "session");
        return;
    }
    // The gateway's request can no longer be answered by this session's server: answer
    // it now, even when it waited for a reply (a REP socket that owes one goes deaf).
    if (session_cb->zmq_reply_pending) {
        // The waiting request got no real answer, so it must not be reported as a success: a
        // status of OK is replaced with an error before the reply goes out.
        status_t zres = status;
        if (zres == STATUS_OK) {
            zres = STATUS_INTERNAL_VAL;
        }
        (void)pemb_zmq_send_reply(server_cb, session_cb, zres);
    }
    // An edit still out may have been applied: said before the session's end is.
    edit_out_given_up(session_cb, false, true);
    // A lost session ends a group connect in progress.
    update_group_connect_progress(server_cb, false);
    // A test suite waiting for this session's reply will not get it.
    const bool step_lost = tessor_ut_reply_lost(server_cb, session_cb, STATUS_SESSION_FAILED);
    // A session that died under a test step stays down: the suite has counted it dead,
    // and a reconnect would serve its later steps from a new session unnoticed.
    const bool died = step_lost && dies_under_test_step(session_cb->session_cfg);
    // Cleared before it was brought up, the session never connected: a batch run that
    // ends now has failed.
    const bool never_up =
        session_cb->state == MGR_STATE_CONNECTING || session_cb->state == MGR_STATE_BRINGUP;
    // never_up had to be read before clean_session_cb_conn, which sets the state to idle. It is
    // used again for the lost-session note and at the very end.
    if (never_up) {
        tessor_set_batch_failure(STATUS_CONNECT_FAILED);
    }
    // A call-home login that failed in its handshake is known only here.
    const bool unsaid = callhome_session_cleared(server_cb, session_cb);
    // The profile and its name first: clean_session_cb_conn may drop the pointer.
    session_cfg_t *cfg = session_cb->session_cfg;
    // The name is copied because the profile that holds it may be freed by delete_profile below,
    // while log messages still need it.
    std::string name = C(get_session_name(session_cb));

    // Leaving configuration mode comes before the flags are reset and the tree is released, so the
    // exit code still sees the mode as it was.
    if (session_cb->config_mode) {
        force_exit_config_mode(server_cb, session_cb);
    }
    session_cb->config_mode = false;
    session_cb->enable_mode = false;
    // The copy belongs to the connection that fetched it.
    val_free_value(session_cb->config_tree);
    session_cb->config_tree = nullptr;
    session_cb->config_changed = false;
    session_cb->autoconfig_done = false;
    session_cb->autoconfig_error = false;
    if (cfg != nullptr) {
        // Done while the connection's modules are still held; clean_session_cb_conn lets go of
        // them further down.
        var_cvt_generic(&cfg->varQ);
        cfg->controller_started = false;
    }

    // Whether a reconnect is due depends on who keeps the wish. The default session answers from
    // its own flags. A named session needs the wish on both the record and the profile. In both
    // cases one already registered blocks a second: wanted on both but registered on the profile
    // gives false. A named session without a profile gives false as well.
    bool reconnect = false;
    if (session_cb->reconnect_wanted) {
        if (session_cb->is_default) {
            reconnect = !session_cb->reconnect_registered;
        } else if (cfg != nullptr) {
            reconnect = cfg->reconnect_wanted && !cfg->reconnect_registered;
        }
    }
    // An HTTP error with status 500 cancels the reconnect worked out above, whatever the flags
    // say.
    if (session_cb->http_error && session_cb->http_status == 500) {
        reconnect = false;
    }

    // Must run before the three end flags are reset below, because it is told through them whether
    // the end was expected.
    lost_session_note(server_cb, session_cb,
                      never_up || session_cb->shutdown_sent || session_cb->close_sent ||
                          session_cb->stop_requested);
    // The profile's variable queue is passed while the profile still exists; the removal branch
    // further down may free it.
    runstack_session_cleanup(server_cb->runstack_context,
                             cfg != nullptr ? &cfg->varQ : nullptr);
    // After this call the state is idle, mgr_sid is 0 and the module lists are empty. Code below
    // relies on the locals saved earlier instead of those fields.
    clean_session_cb_conn(session_cb);
    // A replacement is chosen only when no session is current. If this session is still the
    // current one it stays so, and server_drop_session makes the switch itself.
    if (server_cb->cur_session_cb == nullptr) {
        set_new_cur_session(server_cb);
    }
    server_clear_context_reconnect(server_cb);

    // The wish is cleared on the record and the profile so that neither brings the session back
    // later. The local flag was computed before this point and has to be cleared separately.
    if (died || session_cb->no_reconnect) {
        session_cb->reconnect_wanted = false;
        if (cfg != nullptr) {
            cfg->reconnect_wanted = false;
        }
        reconnect = false;
    }
    // The three flags are saved in one value and then reset, because the record may be connected
    // again: left set, they would make the next loss look like an end the user asked for.
    const bool user_ended =
        session_cb->shutdown_sent || session_cb->close_sent || session_cb->stop_requested;
    session_cb->shutdown_sent = false;
    session_cb->close_sent = false;
    session_cb->stop_requested = false;

    // Decides on arming. With call-home enabled on the server, or for an ordinary session, a
    // reconnect is armed unless the record is being removed or the user ended it. A session that
    // came in by call-home only has its mark taken away, since there the peer opens the
    // connection: callhome_matched with reconnect true still leaves arm false.
    bool remove = session_cb->no_reconnect;
    bool arm = false;
    if (server_cb->callhome_enabled) {
        arm = !remove && !user_ended && reconnect;
    } else if (cfg != nullptr && cfg->callhome_matched) {
        cfg->callhome_matched = false;
        session_cb->is_callhome = false;
    } else if (session_cb->is_callhome) {
        session_cb->is_callhome = false;
    } else {
        arm = !remove && !user_ended && reconnect;
    }

    if (remove) {
        // The record lets go of the profile before it is freed. Otherwise it would hold a dangling
        // pointer, and with cfg_owned set free_session_cb would free the profile a second time.
        session_cb->session_cfg = nullptr;
        session_cb->cfg_owned = false;
        delete_profile(server_cb, cfg, X(name.c_str()));
        // The default record is permanent: it loses its profile but stays queued.
        if (session_cb->is_default) {
            return;
        }
        // This unlinks the record and retires its memory until the current line has ended, so
        // callers further up the stack can still hold the pointer.
        delete_one_session_cb(server_cb, session_cb);
        if (server_cb->cur_session_cb == nullptr) {
            set_new_cur_session(server_cb);
        }
        return;
    }
    if (arm) {
        // A failed registration is only logged. The session is already cleared by now, so there is
        // nothing to undo.
        status_t res = session_register_auto_reconnect(server_cb, session_cb, cfg);
        if (res != STATUS_OK) {
            log_error("\nError: register reconnect for session '%s' failed (%s)\n",
                      name.c_str(), get_error_string(res));
        }
    }
    if (never_up) {
        // A connect that failed changes nothing: the current session, the saved list.
        connect_never_came_up(server_cb, session_cb, unsaid);
    }
}

// Clears a session whose connection was lost and marks it for reconnecting. Nothing happens unless
// keepalive_flag is 2 or 5.
void server_drop_session(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        log_error("\nError: drop session: no %s\n", server_cb == nullptr ? "server" : "session");
        return;
    }
    if (session_cb->keepalive_flag == 2 || session_cb->keepalive_flag == 5) {
        const xmlChar *name = get_session_name(session_cb);
        if (log_get_system_log_level() > LOG_LEVEL_DEBUG) {
            log_debug2("\nDropping and clearing session '%s'", C(name));
        }
        // When the reconnect in progress is for this very session, it is left alone; clearing
        // would wipe the server's reconnect context through server_clear_context_reconnect.
        const bool own_reconnect = server_cb->reconnect_in_progress &&
                                   server_cb->reconnect_session_name != nullptr &&
                                   xml_strcmp(server_cb->reconnect_session_name, name) == 0;
        if (!own_reconnect) {
            // Both flags are set before clearing, because clear_server_cb_session asks for the
            // wish on the record and on the profile of a named session.
            session_cb->reconnect_wanted = true;
            if (session_cb->session_cfg != nullptr) {
                session_cb->session_cfg->reconnect_wanted = true;
            }
            // Read beforehand, as the clearing may itself change the current session. Afterwards a
            // switch is still needed if this one was current, because clear_server_cb_session
            // picks a successor only when there is none.
            const bool was_current = server_cb->cur_session_cb == session_cb;
            clear_server_cb_session(server_cb, session_cb, STATUS_SESSION_DROPPED);
            if (server_cb->cur_session_cb == nullptr || was_current) {
                set_new_cur_session(server_cb);
            }
        }
    }
}

// Making a session current also switches the shared state that follows it: the variable queue of
// the runstack, the log level, the module queue of the core and the SID dictionary of the
// connection. Assigning cur_session_cb directly would leave these with the previous session.
void set_cur_session_cb(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return;
    }
    server_cb->cur_session_cb = session_cb;
    if (tessor_vars_use_session_vars()) {
        // Starts from the program-wide level, which is what the default session keeps; a named
        // session replaces it with its own.
        log_debug_t level = tessor_vars_get_cfgvars()->session_vars.log_level;
        if (session_cb->is_default) {
            runstack_set_session_varQ(server_cb->runstack_context, nullptr);
        } else {
            if (session_cb->session_cfg != nullptr) {
                runstack_set_session_varQ(server_cb->runstack_context,
                                          &session_cb->session_cfg->varQ);
            }
            level = session_cb->session_vars.log_level;
        }
        // A level of none counts as not set and leaves the logger as it is; an equal level is not
        // set again.
        if (level != LOG_LEVEL_NONE && level != log_get_log_level()) {
            log_set_log_level(level);
        }
    }
    // The collector's lookups use the modules of the publisher it is serving.
    if (session_cb->cur_publisher != nullptr) {
        qorv_set_session_modQ(&session_cb->cur_publisher->modQ);
    }
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    mgr_scb_t *mscb = scb != nullptr ? mgr_ses_get_mscb(scb) : nullptr;
    if (mscb != nullptr) {
        // The publisher's modules were selected above and must stay in force, so the session's own
        // queue is set only when no publisher is being served.
        if (session_cb->cur_publisher == nullptr) {
            qorv_set_session_modQ(session_module_queue(session_cb, mscb));
        }
        scb->sid_dict_id = session_cb->sid_tree_id;
    }
}

void set_new_cur_session(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    // A connected session is preferred. If there is none, the default record is taken even though
    // it has no connection, so that commands still have a session to run in.
    session_cb_t *next = get_first_connected(server_cb);
    const bool debug2 = log_get_system_log_level() > LOG_LEVEL_DEBUG;
    if (debug2) {
        log_debug2("\nSetting new default session to ");
    }
    if (next != nullptr) {
        if (debug2) {
            log_debug2_append(" %s", C(get_session_name(next)));
        }
    } else {
        next = find_session_cb(server_cb, X("default"));
        if (debug2) {
            log_debug2_append(" default");
        }
    }
    // If no default record is found either, the current session is left unchanged.
    if (next != nullptr) {
        next->chosen_unconnected = false;   // the engine chose it, not the user
        set_cur_session_cb(server_cb, next);
        lost_session_say_switch(server_cb);
    }
}

// Variable lookup for XPath evaluation, using the runstack of the expression being evaluated. A
// missing context, a missing name and an unknown variable all give null with the same status;
// 'res' may be null.
val_value_t *xpath_getvar_fn(xpath_pcb_t *pcb, const xmlChar *name, status_t *res) {
    val_value_t *val = nullptr;
    if (pcb != nullptr && name != nullptr) {
        val = var_find(static_cast<runstack_context_t *>(xpath_get_runstack_context(pcb)), name);
    }
    if (res != nullptr) {
        *res = val != nullptr ? STATUS_OK : STATUS_DEFINITION_NOT_FOUND;
    }
    return val;
}

// Loads a module by running the mgrload command as text. Module foo without a revision and with
// extra text x=1 gives "mgrload module=foo x=1". Null and empty optional parts are left out.
status_t call_do_mgrload(const xmlChar *module, const xmlChar *revision, const xmlChar *extra) {
    if (module == nullptr || module[0] == 0) {
        return STATUS_VARIABLE_NOT_FOUND;
    }
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) {
        log_error("\nError: call mgrload failed");
        return STATUS_OPERATION_FAILED;
    }
    // The names come from servers: the line is sized to what they hold.
    std::string line = "mgrload module=";
    line += C(module);
    if (revision != nullptr && revision[0] != 0) {
        line += " revision=";
        line += C(revision);
    }
    if (extra != nullptr && extra[0] != 0) {
        line += " ";
        line += C(extra);
    }
    // The dispatcher may write into the line: it gets the string's own buffer. The engine
    // runs it as the local command it is, not as a configuration-mode "do" line (which
    // runs only a few client commands and would refuse it).
    status_t res = top_command(server_cb, server_cb->cur_session_cb,
                               reinterpret_cast<xmlChar *>(line.data()), false, false);
    if (res != STATUS_OK) {
        return res;  // the command reported its error; the module is not loaded
    }
    // An empty revision is turned into null for the lookup. The lookup is needed because the
    // command's success alone does not show that this module is now known.
    const xmlChar *rev = (revision != nullptr && revision[0] != 0) ? revision : nullptr;
    return qorv_find_module(module, rev) != nullptr ? STATUS_OK : STATUS_VARIABLE_NOT_FOUND;
}

// A display mode given in the command's pipe wins; without one, the setting that applies to the
// session decides.
qorv_display_mode_t get_display_mode(session_cb_t *session_cb) {
    qorv_display_mode_t mode = tessor_pipe_get_display_mode(session_cb);
    return mode != QORV_DISPLAY_MODE_NONE ? mode : session_settings(session_cb)->display_mode;
}

// Works in place with one read and one write position. The write position never overtakes the read
// position, so no character is lost: removing '-' from "a-b-c" leaves "abc". The text can only get
// shorter and is ended anew.
void removeChar(xmlChar *text, xmlChar ch) {
    if (text == nullptr) {
        return;
    }
    xmlChar *out = text;
    for (xmlChar *in = text; *in != 0; ++in) {
        if (*in != ch) {
            *out++ = *in;
        }
    }
    *out = 0;
}

// Takes the server's own address from the environment variable that sshd sets. The caller frees
// the result; null means the variable is missing or incomplete, or that memory ran out.
xmlChar *get_server_addr_from_ssh(void) {
    const char *conn = getenv("SSH_CONNECTION");
    if (conn == nullptr) {
        log_debug("\nNo SSH_CONNECTION var found");
        return nullptr;
    }
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG) {
        log_debug2("\nSSH_CONNECTION var found (%s)", conn);
    }
    // client address, client port, server address, server port
    std::string fields[4];
    int count = 0;
    const char *p = conn;
    // Splits at blanks and treats several in a row as one separator. "A 50000 B 22" fills the four
    // fields, and fields[2] is B. Reading stops after a fifth field.
    while (*p != 0 && count < 5) {
        while (*p == ' ') {
            ++p;
        }
        if (*p == 0) {
            break;
        }
        const char *start = p;
        while (*p != 0 && *p != ' ') {
            ++p;
        }
        // Only four fields have room, so a fifth is counted but not stored.
        if (count < 4) {
            fields[count].assign(start, static_cast<size_t>(p - start));
        }
        ++count;
    }
    if (count < 4) {
        log_debug("\nmalformed SSH_CONNECTION found");
        return nullptr;
    }
    xmlChar *addr = xml_strdup(X(fields[2].c_str()));
    if (addr == nullptr) {
        log_error("\ntessor: server addr malloc failed");
        return nullptr;
    }
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG) {
        log_debug2("\nserver addr from SSH_CONNECTION (%s)", C(addr));
    }
    return addr;
}

// Frees one entry of the failed-module list; the entry must already be out of its queue.
void free_failedptr(failedptr_t *fp) {
    if (fp != nullptr) {
        free(fp->modname);
        free(fp->revision);
        free(fp);
    }
}

bool check_failedptr(const xmlChar *name, const xmlChar *revision, server_cb_t *,
                     session_cb_t *session_cb) {
    if (name == nullptr || session_cb == nullptr) {
        return false;
    }
    // Name and revision must both match, so one failed revision does not rule out another revision
    // of the same module. The list lasts as long as the connection: clean_session_cb_conn empties
    // it.
    for (auto *fp = static_cast<failedptr_t *>(dlq_firstEntry(&session_cb->failedQ)); fp != nullptr;
         fp = static_cast<failedptr_t *>(dlq_nextEntry(fp))) {
        if (fp->modname != nullptr && xml_strcmp(fp->modname, name) == 0 &&
            yang_compare_revision_dates(fp->revision, revision) == 0) {
            return true;
        }
    }
    return false;
}

// Both capabilities are required. Without interleave, a NETCONF server need not accept other
// requests on a session that has a subscription running.
bool notifications_supported(ses_cb_t *scb) {
    mgr_scb_t *mscb = scb != nullptr ? mgr_ses_get_mscb(scb) : nullptr;
    return mscb != nullptr && cap_std_set(&mscb->caplist, CAP_STD_NOTIFICATION) &&
           cap_std_set(&mscb->caplist, CAP_STD_INTERLEAVE);
}

bool is_hidden_obj(const obj_template_t *obj) {
    return obj != nullptr && (obj_is_hidden(obj) || obj_is_cli_hidden(obj));
}

// Counts prefix, colon and name without the terminator: "if:mtu" gives 2 + 1 + 3 = 6. The colon is
// counted even when the prefix is missing, which matches the text get_nodename_with_prefix builds.
uint32_t get_length_of_nodename_with_prefix(const obj_template_t *obj) {
    if (obj == nullptr) {
        return 0;
    }
    const xmlChar *prefix = obj_get_mod_prefix(obj);
    const xmlChar *name = obj_get_name(obj);
    return (prefix != nullptr ? xml_strlen(prefix) : 0) + 1 +
           (name != nullptr ? xml_strlen(name) : 0);
}

// Returns a new string the caller must free, or null for a null object or when the copy fails. A
// missing prefix still leaves the colon in front of the name.
xmlChar *get_nodename_with_prefix(const obj_template_t *obj) {
    if (obj == nullptr) {
        return nullptr;
    }
    const xmlChar *prefix = obj_get_mod_prefix(obj);
    const xmlChar *name = obj_get_name(obj);
    std::string text = prefix != nullptr ? C(prefix) : "";
    text += ":";
    text += name != nullptr ? C(name) : "";
    return xml_strdup(X(text.c_str()));
}

// Carries one parameter over from an earlier value set. A value already in the new set wins, and a
// parameter the old set lacks is no error: both cases return OK without a change.
status_t clone_old_parm(val_value_t *oldvalset, val_value_t *newvalset, obj_template_t *obj) {
    if (oldvalset == nullptr || newvalset == nullptr || obj == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    const xmlChar *modname = obj_get_mod_name(obj);
    const xmlChar *name = obj_get_name(obj);
    if (val_find_child(newvalset, modname, name) != nullptr) {
        return STATUS_OK;
    }
    val_value_t *old = val_find_child(oldvalset, modname, name);
    if (old == nullptr) {
        return STATUS_OK;
    }
    // A clone is added, so the old set keeps its own value and the two sets can be freed
    // independently.
    val_value_t *copy = val_clone(old);
    if (copy == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    val_add_child(copy, newvalset);
    return STATUS_OK;
}

obj_template_t *find_child_obj_str(session_cb_t *session_cb, obj_template_t *parent,
                                   const xmlChar *name, uint32_t len) {
    if (session_cb == nullptr || parent == nullptr || name == nullptr) {
        return nullptr;
    }
    // The name may be a piece of a longer text, so at most len characters are copied into a string
    // that ends there: "interfaces/x" with length 10 looks up "interfaces".
    const std::string text(C(name), strnlen(C(name), len));
    status_t res = STATUS_OK;
    obj_template_t *obj = obj_find_child_ex(parent, nullptr, X(text.c_str()),
                                            session_cb->session_vars.match_names,
                                            session_cb->session_vars.alt_names, true, &res);
    // Not finding the child is an ordinary outcome and is not logged; callers see it as null.
    if (res != STATUS_OK && res != STATUS_DEFINITION_NOT_FOUND) {
        log_debug("\nCould not retrieve child name (%s)", get_error_string(res));
    }
    return obj;
}

// Finds module name and revision in a capability URI without copying. The results point into
// 'text', are not terminated, and hold only as long as that text does. The outputs are emptied
// first, so a failure leaves null pointers and zero lengths.
status_t parse_added_cap_text(const xmlChar *text, const xmlChar **name, uint32_t *namelen,
                              const xmlChar **rev, uint32_t *revlen) {
    *name = *rev = nullptr;
    *namelen = *revlen = 0;
    if (text == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    const char *t = C(text);
    const char *q = strchr(t, '?');
    // Once "?module=" is known to be present, an equals sign must follow the first question mark,
    // so the search in the next step cannot come back null.
    if (q == nullptr || strstr(t, "?module=") == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    const char *m = strchr(q, '=') + 1;
    const char *r = strstr(m, "revision=");
    // A capability without a revision is reported as not found, even though its module name was
    // recognised.
    if (r == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    // For "urn:x?module=foo&revision=..." the name starts at foo and has length 3. The revision
    // ends at the next ampersand or after 10 characters, the length of a YANG revision date, so
    // trailing text is cut off.
    r += strlen("revision=");
    *name = X(m);
    *namelen = static_cast<uint32_t>(strcspn(m, "&"));
    *rev = X(r);
    *revlen = static_cast<uint32_t>(std::min<size_t>(strnlen(r, 10), strcspn(r, "&")));
    return STATUS_OK;
}

// Reads the same data from a capability-change event. A missing leaf is passed on as null text and
// comes back as not found; only missing arguments count as an internal error.
status_t get_mod_ver_from_added_cap_event(qorv_module_t *module, val_value_t *event,
                                          const xmlChar **name, uint32_t *namelen,
                                          const xmlChar **rev, uint32_t *revlen) {
    if (event == nullptr || name == nullptr || namelen == nullptr || rev == nullptr ||
        revlen == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    val_value_t *leaf = val_find_child(event, module != nullptr ? module->name : nullptr,
                                       X("added-capability"));
    return parse_added_cap_text(leaf != nullptr ? val_get_str(leaf) : nullptr, name, namelen,
                                rev, revlen);
}
