// Keepalive, reconnect and session closing: RESTCONF sessions are probed with OPTIONS,
// lost sessions are started again by a timer until they connect or the attempt limit is
// reached, and the manager library's closed handlers clean up after closed sessions.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_connect.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_http.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_tarqserver.h"
#include "pemb/tessor_show_extern.h"
#include "pemb/tessor_subscribe.h"
#include "pemb/tessor_yanglib_convert.h"
#include "pemb/tessor_timer.h"
#include "pemb/tessor_vars.h"
#include "pemb/tessor_zmq.h"
#include "mgr/mgr.h"
#include "mgr/mgr_ses.h"
#include "qorv/cap.h"
#include "qorv/log.h"
#include "qorv/qorvmod.h"
#include "qorv/sm.h"
#include "quib/session.h"

namespace {

// A null name and the literal "default" mean the same session. The null test comes first because
// xml_strcmp would otherwise be handed the null.
bool is_default_name(const xmlChar *name) {
    return name == nullptr || xml_strcmp(name, X("default")) == 0;
}

// The reconnect state that counts: the profile's for a named session, else the record's.
struct reconnect_ref {
    // Zero means no timer is registered; the callback and the unregister call both test for that
    // before they do any work.
    uint32_t *timer;
    // Number of the attempt to make next: 0 until the timer first fires, set to 1 then, and raised
    // after each start that is made.
    uint32_t *attempts;
    // Set when a session closes and should come back. The cleanup pass keeps a record on the
    // strength of it, and the default session's timer check requires it.
    bool *wanted;
    bool *registered;
};

// A given profile wins and session_cb is then not touched, so it may be null; without a profile
// session_cb must not be null. The pointers lead into the record itself and are good only as long
// as it lives, which is why the reconnect code builds a new set after starting a session.
reconnect_ref ref_of(session_cb_t *session_cb, session_cfg_t *cfg) {
    if (cfg != nullptr) {
        return {&cfg->reconnect_timer, &cfg->reconnect_attempts, &cfg->reconnect_wanted,
                &cfg->reconnect_registered};
    }
    return {&session_cb->reconnect_timer, &session_cb->reconnect_attempts,
            &session_cb->reconnect_wanted, &session_cb->reconnect_registered};
}

// A timer that is gone: nothing registered, wanted or counted.
void reset_reconnect(const reconnect_ref &ref) {
    *ref.timer = 0;
    *ref.attempts = 0;
    *ref.wanted = false;
    *ref.registered = false;
}

// The last allowed attempt has failed: stop trying and say so.
void give_up_reconnect(server_cb_t *server_cb, const xmlChar *name) {
    log_warn("\nWarning: max reconnect attempts reached for session '%s'\n", name);
    // Unregistering also sets the attempt count back to 0, so a timer registered later for this
    // session starts again at attempt 1 with the full limit before it.
    session_unregister_auto_reconnect(server_cb, name);
    set_new_cur_session(server_cb);
    if (server_cb->cur_session_cb != nullptr) {
        server_cb->cur_session_cb->report_done = true;
    }
    server_cb->redisplay = true;
}

// The result is a literal except for an unknown type, where it is the caller's buf. The caller
// must therefore keep buf alive for as long as it uses the text.
const char *target_text(const mgr_scb_t *mscb, char *buf, size_t buflen) {
    switch (mscb->target_type) {
    case MGR_TARGET_CANDIDATE:
        return "<candidate>";
    case MGR_TARGET_RUNNING:
        return "<running>";
    case MGR_TARGET_LOCAL_FILE:
        return "none -- local file";
    case MGR_TARGET_REMOTE_FILE:
        return "none -- remote file";
    case MGR_TARGET_CAND_RUNNING: {
        // The forced target matters only when the server offers both. Exactly "running" selects
        // running; null or another value leaves candidate first, the same choice that store_target
        // makes.
        const xmlChar *force = tessor_vars_get_cfgvars()->session_vars.force_target;
        return force != nullptr && xml_strcmp(force, X("running")) == 0
                   ? "<running> (<candidate> also supported)"
                   : "<candidate> (<running> also supported)";
    }
    case MGR_TARGET_NONE:
        return "none";
    default:
        snprintf(buf, buflen, "none -- unknown (%d)", static_cast<int>(mscb->target_type));
        return buf;
    }
}

void store_target(session_cb_t *session_cb, const mgr_scb_t *mscb) {
    // Cleared first, so a server with a file target or none ends with no default target at all.
    // The two supported flags are treated differently: they are raised here but not lowered.
    session_cb->default_target = nullptr;
    session_cb->target_is_candidate = false;
    switch (mscb->target_type) {
    case MGR_TARGET_CANDIDATE:
        session_cb->default_target = X("candidate");
        session_cb->candidate_supported = true;
        break;
    case MGR_TARGET_RUNNING:
        session_cb->default_target = X("running");
        break;
    case MGR_TARGET_CAND_RUNNING: {
        const xmlChar *force = tessor_vars_get_cfgvars()->session_vars.force_target;
        bool running = force != nullptr && xml_strcmp(force, X("running")) == 0;
        session_cb->default_target = running ? X("running") : X("candidate");
        session_cb->candidate_supported = true;
        break;
    }
    default:
        break;
    }
    // Derived from the chosen default, not from what the server supports. With both targets
    // offered and "running" forced, candidate_supported is true while this flag is false.
    session_cb->target_is_candidate = session_cb->default_target != nullptr &&
                                      xml_strcmp(session_cb->default_target,
                                                 X("candidate")) == 0;
    if (mscb->start_type == MGR_START_DISTINCT) {
        session_cb->startup_supported = true;
    }
}

// What `save` will send with the settings in force: it copies running to startup only
// while $$autonvsave is on (nvsave copies whatever this says).
const char *save_text(save_commands_t save, const mgr_scb_t *mscb) {
    bool files = mscb->target_type == MGR_TARGET_LOCAL_FILE ||
                 mscb->target_type == MGR_TARGET_REMOTE_FILE;
    const bool copies = tessor_vars_get_autonvsave();
    switch (save) {
    case SAVE_CMDS_COMMIT:
        return "commit";
    case SAVE_CMDS_COMMIT_AND_COPY:
        return copies ? "commit + copy-config <running> <startup>"
                      : "commit (no copy to startup while $$autonvsave is false)";
    case SAVE_CMDS_COPY_STARTUP:
        // Tested before the $$autonvsave choice, because a file target is saved to its URL
        // whatever that setting says.
        if (files) {
            return "copy-config <running> <url>";
        }
        return copies ? "copy-config <running> <startup>"
                      : "none (no copy to startup while $$autonvsave is false)";
    default:
        return "none";
    }
}

const char *withdef_name(mgr_withdef_t mode) {
    switch (mode) {
    case MGR_WITHDEF_REPORT_ALL:
        return "report-all";
    case MGR_WITHDEF_TRIM:
        return "trim";
    case MGR_WITHDEF_EXPLICIT:
        return "explicit";
    case MGR_WITHDEF_REPORT_ALL_TAGGED:
        return "report-all-tagged";
    // Null marks a mode without a name; the capability report prints "unknown" for it in the basic
    // behaviour line.
    default:
        return nullptr;
    }
}

const char *protocol_text(qorv_protocol_t protocol) {
    switch (protocol) {
    case QORV_PROTO_NETCONF10:
        return "RFC 4741 (base:1.0)";
    case QORV_PROTO_NETCONF11:
        return "RFC 6241 (base:1.1)";
    case QORV_PROTO_YANGAPI:
        return "draft-bierman-netconf-yang-api-01";
    case QORV_PROTO_TARQSHELL:
        return "tarq-shell 1.0";
    case QORV_PROTO_RESTCONF:
        return "RFC 8040";
    default:
        return "unknown";
    }
}

const char *protocol_name(qorv_protocol_t protocol) {
    switch (protocol) {
    case QORV_PROTO_RESTCONF:
        return "RESTCONF";
    case QORV_PROTO_YANGAPI:
        return "YANG-API";
    // Everything that is not HTTP based takes this name, the tarq-shell protocol included;
    // protocol_text tells those apart.
    default:
        return "NETCONF";
    }
}

}  // namespace

namespace {

// An OPTIONS request on a RESTCONF or YANG-API session, sent as that session's; nothing
// for other protocols.
status_t send_http_keepalive(server_cb_t *server_cb, session_cb_t *session_cb, ses_cb_t *scb) {
    // Leaves before the current session or the keepalive state is touched, so callers can pass any
    // connected session without checking its protocol.
    if (scb->protocol != QORV_PROTO_YANGAPI && scb->protocol != QORV_PROTO_RESTCONF) {
        return STATUS_OK;
    }
    // The request goes out with its own session as the current one, and the former one is put back
    // afterwards. When there was no current session before, this session stays current.
    session_cb_t *saved = server_cb->cur_session_cb;
    if (saved != session_cb) {
        set_cur_session_cb(server_cb, session_cb);
    }
    // Marked as outstanding before the request is sent and taken back if sending fails, so a
    // failed send does not leave a keepalive marked as waiting for a reply.
    session_cb->keepalive_pending = true;
    status_t res = send_http_options_to_server(session_cb, scb, nullptr,
                                               session_cb->session_vars.timeout);
    if (res != STATUS_OK) {
        session_cb->keepalive_pending = false;
    }
    session_cb->keepalive_flag = 0;
    if (saved != session_cb && saved != nullptr) {
        set_cur_session_cb(server_cb, saved);
    }
    return res;
}

}  // namespace

// STATUS_OK covers a skipped probe as well as a sent one: another server, a busy current session,
// a reconnect under way or a setting that is off. An error means the named session is missing, not
// connected or could not be sent to.
status_t session_send_keepalive(const xmlChar *server_name, const xmlChar *session_name, void *,
                                double) {
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    if (server_name == nullptr || xml_strcmp(server_name, server_cb->name) != 0) {
        log_debug2("\nThis server is not current (%s)", server_name);
        return STATUS_OK;
    }
    // This gate looks at the current session, not at the one to be probed: while the current one
    // is missing or busy, no session gets a keepalive from here.
    session_cb_t *cur = server_cb->cur_session_cb;
    if (cur == nullptr || cur->state != MGR_STATE_READY) {
        return STATUS_OK;
    }
    // A reconnect context can outlast its purpose. When its session is gone or already connected
    // it is cleared, so that the in-progress test below does not hold back keepalives because of
    // it.
    if (server_cb->reconnect_session_name != nullptr) {
        session_cb_t *rs = find_session_cb(server_cb, server_cb->reconnect_session_name);
        if (rs == nullptr || session_connected(rs)) {
            server_clear_context_reconnect(server_cb);
        }
    }
    if (server_cb->reconnect_in_progress) {
        return STATUS_OK;
    }
    // Both settings must be on; turning off automatic reconnect also stops these keepalives.
    if (!tessor_vars_get_auto_keepalive() || !tessor_vars_get_auto_reconnect()) {
        return STATUS_OK;
    }
    session_cb_t *session_cb = find_session_cb(server_cb, session_name);
    if (session_cb == nullptr || !session_connected(session_cb)) {
        return STATUS_OPERATION_FAILED;
    }
    // Drops the mark left by an earlier probe. An HTTP session gets it again when the new request
    // is sent, while other protocols leave with it cleared.
    session_cb->keepalive_pending = false;
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    if (scb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    return send_http_keepalive(server_cb, session_cb, scb);
}

// Probes each suitable session on the server, without consulting the keepalive and reconnect
// settings. Send results are dropped, so one failing session does not keep the later ones from
// being probed.
void check_rstfconf_sessions(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    for (auto *session_cb = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
         session_cb != nullptr; session_cb = static_cast<session_cb_t *>(dlq_nextEntry(session_cb))) {
        ses_cb_t *scb = session_cb_get_scb(session_cb);
        // Only an idle session: a request still out would take the keepalive's reply.
        if (scb != nullptr && session_connected(session_cb) &&
            session_cb->state == MGR_STATE_READY) {
            (void)send_http_keepalive(server_cb, session_cb, scb);
        }
    }
}

// STATUS_OK does not promise a timer: it is also returned for a connected session, for one
// registered before, and for a named session without a profile. Calling this again for the same
// session therefore adds no second timer.
status_t session_register_auto_reconnect(server_cb_t *server_cb, session_cb_t *session_cb,
                                         session_cfg_t *cfg) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // A connected session needs no timer, so one left from an earlier loss is removed here
    // instead.
    if (session_connected(session_cb)) {
        session_unregister_auto_reconnect(server_cb, get_session_name(session_cb));
        return STATUS_OK;
    }
    uint32_t interval = tessor_vars_get_auto_reconnect_interval();
    // The default session's timer belongs to its session record, because it can exist without a
    // profile. Named sessions keep theirs in the profile, which is still there when the session
    // record has been deleted.
    if (session_cb->is_default) {
        if (session_cb->reconnect_registered) {
            return STATUS_OK;
        }
        status_t res = pemb_extern_timer_register(&session_cb->reconnect_timer, interval,
                                                  session_auto_reconnect, nullptr);
        // On failure the registered flag is still false, so a later call can try again.
        if (res != STATUS_OK) {
            return res;
        }
        session_cb->reconnect_registered = true;
        // The profile gets a copy of the timer id, and unregistering resets both places.
        if (cfg != nullptr) {
            cfg->reconnect_registered = true;
            cfg->reconnect_timer = session_cb->reconnect_timer;
        }
        return STATUS_OK;
    }
    // Without a profile there is nowhere to keep a named session's timer: the callback and the
    // unregister call both find it through the profile.
    if (cfg == nullptr || cfg->reconnect_registered) {
        return STATUS_OK;
    }
    status_t res = pemb_extern_timer_register(&cfg->reconnect_timer, interval,
                                              session_auto_reconnect, nullptr);
    if (res != STATUS_OK) {
        return res;
    }
    cfg->reconnect_registered = true;
    // Copied into the session record so that both agree; the profile's values are the ones the
    // reconnect code reads for a named session.
    session_cb->reconnect_timer = cfg->reconnect_timer;
    session_cb->reconnect_registered = true;
    return STATUS_OK;
}

// Cancels the timer and then settles which session is current. If no timer was registered it
// returns early and leaves the current session and the reconnect context as they are, so repeated
// calls do no harm.
void session_unregister_auto_reconnect(server_cb_t *server_cb, const xmlChar *name) {
    if (server_cb == nullptr) {
        return;
    }
    bool unregistered = false;
    if (is_default_name(name)) {
        session_cb_t *session_cb = find_session_cb(server_cb, X("default"));
        if (session_cb != nullptr && session_cb->reconnect_timer != 0) {
            pemb_extern_timer_unregister(session_cb->reconnect_timer);
            reset_reconnect(ref_of(session_cb, nullptr));
            if (session_cb->session_cfg != nullptr) {
                reset_reconnect(ref_of(session_cb, session_cb->session_cfg));
            }
            unregistered = true;
        }
    } else {
        session_cfg_t *cfg = find_session_cfg(server_cb, name);
        if (cfg == nullptr) {
            log_error("\nError: cannot find session %s\n", name);
            return;
        }
        if (cfg->reconnect_timer != 0) {
            pemb_extern_timer_unregister(cfg->reconnect_timer);
            reset_reconnect(ref_of(nullptr, cfg));
            session_cb_t *session_cb = find_session_cb(server_cb, name);
            if (session_cb != nullptr) {
                // The record's own wanted flag is left as it is. The profile's flag is now false,
                // and that alone is enough for the closed-session cleanup not to keep the record.
                session_cb->reconnect_timer = 0;
                session_cb->reconnect_registered = false;
            }
            unregistered = true;
        }
    }
    if (!unregistered) {
        return;
    }
    // Goes back to the session that was current when the attempt began, if it is still connected.
    // If a name was saved but its session is gone or down, another one is picked; with no saved
    // name the current session is left alone. The context is cleared last because the saved name
    // is needed here.
    session_cb_t *saved = server_cb->reconnect_saved_cur_name != nullptr
                              ? find_session_cb(server_cb, server_cb->reconnect_saved_cur_name)
                              : nullptr;
    if (saved != nullptr && session_connected(saved)) {
        set_cur_session_cb(server_cb, saved);
    } else if (server_cb->reconnect_saved_cur_name != nullptr) {
        set_new_cur_session(server_cb);
    }
    server_clear_context_reconnect(server_cb);
}

// Timer callback that makes at most one start per firing. The timer stays registered between
// attempts and is removed here on one of three grounds: the session is connected, the attempt
// limit is reached, or the profile is a callhome one.
status_t session_auto_reconnect(const xmlChar *, const xmlChar *session_name, void *, double) {
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) {
        log_error("\nError: cannot find session %s", session_name);
        return STATUS_OPERATION_FAILED;
    }
    // A null name is replaced by the literal, so the lookups, log lines and name copies below have
    // a real string to work with.
    const xmlChar *name = is_default_name(session_name) ? X("default") : session_name;
    session_cb_t *session_cb = find_session_cb(server_cb, name);
    session_cfg_t *cfg = nullptr;
    if (is_default_name(name)) {
        if (session_cb == nullptr) {
            log_error("\nError: cannot find default session");
            return STATUS_OPERATION_FAILED;
        }
        // No timer id means it was unregistered in the meantime, so a late firing starts nothing.
        if (session_cb->reconnect_timer == 0) {
            return STATUS_OK;
        }
    } else {
        cfg = find_session_cfg(server_cb, name);
        if (cfg == nullptr) {
            log_error("\nError: cannot find session %s", name);
            return STATUS_OPERATION_FAILED;
        }
        // A callhome session is not started from this side; its timer is removed so that it does
        // not fire for nothing again.
        if (cfg->callhome) {
            log_debug("\nSkipping reconnect for callhome session '%s'", name);
            session_unregister_auto_reconnect(server_cb, name);
            return STATUS_OK;
        }
        if (cfg->reconnect_timer == 0) {
            return STATUS_OK;
        }
    }
    reconnect_ref ref = ref_of(session_cb, cfg);
    uint32_t max = tessor_vars_get_auto_reconnect_max();
    if (session_cb != nullptr) {
        if (session_connected(session_cb)) {
            session_unregister_auto_reconnect(server_cb, name);
            return STATUS_OK;
        }
        // An earlier attempt is still running. This firing is passed over without being counted,
        // and a later one looks at the outcome.
        if (session_cb->state == MGR_STATE_CONNECTING || session_cb->state == MGR_STATE_BRINGUP ||
            session_cb->state == MGR_STATE_WAIT_REPLY) {
            return STATUS_OK;
        }
    }
    if (*ref.attempts == 0) {
        *ref.attempts = 1;
        // Before the first attempt the default session's leftover variables are cleaned. Sessions
        // with a profile are excluded, and so are later attempts, since the count is then above 0.
        if (session_cb != nullptr && cfg == nullptr) {
            clean_session_cb_vars(session_cb);
        }
    }
    // An attempt may fail long after it started (refused, timed out): the count covers
    // every attempt made, so the limit holds however they failed.
    if (max != 0 && *ref.attempts > max) {
        // With a limit of 3, the starts numbered 1, 2 and 3 leave the count at 4. If the third
        // failed only after it had begun, the next firing finds 4 > 3 and stops here without a
        // fourth start. A limit of 0 means unlimited and skips this test.
        give_up_reconnect(server_cb, name);
        return STATUS_OK;
    }
    // One reconnect runs at a time. If a different session's attempt is still in progress, this
    // one waits for a later firing, uncounted. A context whose session has meanwhile connected is
    // finished and does not block.
    if (server_cb->reconnect_session_name != nullptr) {
        session_cb_t *rs = find_session_cb(server_cb, server_cb->reconnect_session_name);
        if (rs != nullptr && session_connected(rs)) {
            server_clear_context_reconnect(server_cb);
        } else if (server_cb->reconnect_in_progress &&
                   xml_strcmp(server_cb->reconnect_session_name, name) != 0) {
            return STATUS_OK;
        }
    }
    server_clear_context_reconnect(server_cb);
    session_cb_t *cur = server_cb->cur_session_cb;
    if (cur != nullptr && cur->session_cfg != nullptr) {
        // The name is copied, not the session pointer, because starting a session may remove
        // records; unregistering looks the session up again by this name. A current session
        // without a profile is not saved.
        server_cb->reconnect_saved_cur_name = xml_strdup(cur->session_cfg->name);
    }
    if (cur != nullptr && cur != session_cb) {
        log_debug("\ncurrent session died: session");
        log_debug(" %s\n", get_session_name(cur));
    }
    // Taken before the start, since the counter may live in a record that the start removes. The
    // log lines and the limit test below use this number, not the raised one.
    uint32_t attempt = *ref.attempts;
    if (max == 0) {
        log_info("\nStarting reconnect attempt %u of unlimited for session '%s'\n", attempt,
                 name);
    } else {
        log_info("\nStarting reconnect attempt %u of %u for session '%s'\n", attempt, max,
                 name);
    }
    status_t res = handle_start_session(server_cb, name);
    // The start may have cleared the record: look the counters up again.
    session_cb = find_session_cb(server_cb, name);
    // A profile keeps the counters even if the session record is gone. With neither left, there is
    // nothing to count on and the start result is all that remains to return.
    if (cfg == nullptr && session_cb == nullptr) {
        return res;
    }
    ref = ref_of(session_cb, cfg);
    // Raised for failed starts too, which is what makes the limit hold for attempts that fail at
    // once as well as for those that fail later.
    ++*ref.attempts;
    if (res == STATUS_OK) {
        // Success only means that the attempt has begun. The mark makes other sessions' timers
        // wait and holds back keepalives until the context is cleared.
        server_cb->reconnect_in_progress = true;
        server_cb->reconnect_session_name = xml_strdup(name);
    } else if (max != 0 && attempt >= max) {
        // A last attempt that fails at once ends the matter now: with a limit of 3 and attempt 3
        // this is reached straight away, without waiting for another firing.
        give_up_reconnect(server_cb, name);
    }
    return res;
}

// Reports whether some lost session's timer calls for a reconnect. The default session is asked
// first, then the profiles in list order, and the search stops at the first yes, so later timers
// are not looked at in that call.
bool check_auto_reconnect_timer(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return false;
    }
    session_cb_t *def = find_session_cb(server_cb, X("default"));
    // The default session must be wanted back and idle. The timer itself is consulted last, once
    // the cheaper tests have passed.
    if (def != nullptr && !session_connected(def) && def->reconnect_wanted &&
        def->state == MGR_STATE_IDLE && def->reconnect_timer != 0 &&
        check_timer_reconnect(server_cb, X("default"), def->reconnect_timer)) {
        return true;
    }
    for (session_cfg_t *cfg = get_first_session_cfg(server_cb); cfg != nullptr;
         cfg = get_next_session_cfg(cfg)) {
        if (!cfg->reconnect_registered || cfg->reconnect_timer == 0) {
            continue;
        }
        session_cb_t *session_cb = find_session_cb(server_cb, cfg->name);
        // A profile without a session record counts as idle, because its record may have been
        // deleted after the loss while the timer lives on in the profile.
        if (session_cb != nullptr && session_cb->state != MGR_STATE_IDLE) {
            continue;
        }
        if (check_timer_reconnect(server_cb, cfg->name, cfg->reconnect_timer)) {
            return true;
        }
    }
    return false;
}

void tessor_session_closed_handler(ses_id_t sid) {
    // The host's handle of a NETCONF session closes with it; an HTTP session's handle
    // stays open (its requests are independent of a connection).
    quib::Session handle(sid, false);
    ses_cb_t *scb = mgr_ses_get_scb(sid);
    bool http = scb != nullptr &&
                (scb->protocol == QORV_PROTO_RESTCONF || scb->protocol == QORV_PROTO_YANGAPI);
    if (handle.isOpen() && !http) {
        handle.close();
    }
    session_cb_t *session_cb = nullptr;
    server_cb_t *server_cb = find_server_cb_of_sid(sid, &session_cb);
    if (server_cb == nullptr || session_cb == nullptr) {
        // No record carries this session (a test server's or an abandoned one).
        return;
    }
    session_cb->keepalive_flag = 2;
    session_cb->deleted = true;
    (void)update_group_connected_count(server_cb, session_cb, false);
    // closed_sid remembers the id whose loss was already handled. If the handler runs twice for
    // session 7, the second call does not ask for a reconnect again, even if the first request was
    // cancelled in between.
    if (!session_cb->no_reconnect && tessor_vars_get_auto_reconnect() &&
        session_cb->closed_sid != sid) {
        session_cb->closed_sid = sid;
        session_cb->reconnect_wanted = true;
        // Both flags are set because the cleanup pass keeps a record with a profile only when the
        // two agree.
        if (session_cb->session_cfg != nullptr) {
            session_cb->session_cfg->reconnect_wanted = true;
        }
    }
    // A batch run that only stays up to listen for notifications has nothing left to wait for once
    // its session closes, so shutdown is requested. The clearing below still takes place. GUI
    // clients and controllers are exempt.
    if (!server_cb->gui_client && server_cb->notif_listen &&
        server_cb->program_mode != PROG_MODE_CONTROLLER && tessor_vars_get_cfgvars()->batchmode) {
        log_debug3("\nEnding batch-mode autonotif listening");
        mgr_request_shutdown();
    } else if (session_cb->state != MGR_STATE_BRINGUP) {
        pemb_zmq_session_closed(server_cb, session_cb);
    }
    // The record may go with the clearing: the plug-in hears of it by a copy of the name.
    const xmlChar *name = get_session_name(session_cb);
    std::string closed_name = name != nullptr ? reinterpret_cast<const char *>(name) : "";
    // Must come before the clearing, after which session_cb may no longer exist.
    if (server_cb->program_mode == PROG_MODE_CONTROLLER) {
        deactivate_tarqserver_session(server_cb, session_cb);
    }
    clear_server_cb_session(server_cb, session_cb, STATUS_WARN_SESSION_CLOSED_BY_REMOTE_PEER);
    if (!closed_name.empty()) {
        (void)check_extern_response_timeout(
            server_cb, reinterpret_cast<const xmlChar *>(closed_name.c_str()));
    }
}

// Removes records whose sessions have ended and will not return. A true flag turns the whole pass
// off.
void tessor_session_closed_handler_cleanup(bool flag) {
    if (flag) {
        return;
    }
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) {
        log_error("\nError: closed handler cleanup failed");
        return;
    }
    session_cb_t *next = nullptr;
    for (auto *scb = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
         scb != nullptr; scb = next) {
        // Fetched before the record is handled, because deleting it takes its queue links along.
        next = static_cast<session_cb_t *>(dlq_nextEntry(scb));
        // A nonzero id means the record still has a manager session, so it is in use.
        if (scb->mgr_sid != 0) {
            continue;
        }
        // A record waiting for a reconnect stays, provided its profile, if it has one, still wants
        // that too. The default session's record stays in either case.
        bool keep = scb->reconnect_wanted &&
                    (scb->session_cfg == nullptr || scb->session_cfg->reconnect_wanted);
        if (keep || scb->is_default) {
            continue;
        }
        // For a GUI client the record is only marked closed and remains in the queue; elsewhere it
        // is deleted.
        if (server_cb->gui_client) {
            scb->state = MGR_STATE_CLOSED;
        } else {
            delete_one_session_cb(server_cb, scb);
        }
    }
}

// True means the session is still there and may be used. After false the caller must not touch
// scb: it was null or has just been freed.
bool check_session_deleted(ses_cb_t *scb) {
    if (scb == nullptr) {
        return false;
    }
    if (!scb->closed) {
        return true;
    }
    // The record goes with the free: keep its id for the closed handler.
    ses_id_t sid = scb->sid;
    log_debug("\ncheck_session_deleted: deleting session %u", sid);
    mgr_ses_free_session(sid);
    try {
        // Called after the free, so it works from the saved id alone. An exception from it is
        // logged and goes no further, and the result is false either way.
        tessor_session_closed_handler(sid);
    } catch (const std::exception &) {
        log_info("\nSession closed handler failed for session %u", sid);
    }
    return false;
}

// Serves two uses: with store set it records what a new session offers and reports it, without it
// the report is only shown. The result is true only when the full report was written, so false
// does not mean failure.
bool report_capabilities(server_cb_t *server_cb, session_cb_t *session_cb, ses_cb_t *scb,
                         bool store, uint32_t mode) {
    if (server_cb == nullptr || session_cb == nullptr || scb == nullptr) {
        return false;
    }
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    if (mscb == nullptr) {
        return false;
    }
    const bool info = log_get_system_log_level() >= LOG_LEVEL_INFO;
    // A quiet log level ends a mere display here. With store set the work goes on, because the
    // target must be recorded even when nothing is printed.
    if (!store && !info) {
        return false;
    }
    cap_fix_modcaps_modules(&mscb->caplist);
    // At connect the report is the client's own; asked for (show session) it is given in
    // the interactive client and the shell alike.
    const bool full =
        info && (store ? server_cb->program_mode == PROG_MODE_CLIENT &&
                             (!server_cb->gateway_mode ||
                              log_get_system_log_level() >= LOG_LEVEL_DEBUG)
                       : server_cb->program_mode == PROG_MODE_CLIENT ||
                             server_cb->program_mode == PROG_MODE_SHELL);
    // Placed before the test for a full report, so that programs which print nothing still learn
    // their default target.
    if (store) {
        store_target(session_cb, mscb);
    }
    if (!full) {
        if (!store && mode < 2) {
            pemb_subscribe_show_caps(server_cb, session_cb, mode);
        }
        return false;
    }
    const char *host = reinterpret_cast<const char *>(
        mscb->hostname != nullptr ? mscb->hostname
        : scb->hostname != nullptr ? scb->hostname : X("localhost"));
    const char *user = scb->username != nullptr ? reinterpret_cast<const char *>(scb->username)
                                                : "";
    log_info("\n\n%s session established for %s on %s", protocol_name(scb->protocol), user,
             host);
    log_info("\n\nClient Session Id: %u", scb->sid);
    log_info("\nServer Session Id: %u", mscb->server_sid);
    if (mode >= 2) {
        log_write("\n\nServer Protocol Capabilities");
        cap_dump_stdcaps(&mscb->caplist);
        log_write("\n\nServer Module Capabilities");
        cap_dump_modcaps(&mscb->caplist, 4, nullptr);
        log_write("\n\nServer Enterprise Capabilities");
        cap_dump_entcaps(&mscb->caplist);
        log_write("\n");
    }
    log_info("\nProtocol version set to: %s", protocol_text(scb->protocol));
    // A display below mode 2 ends with the subscription capabilities; targets, save mapping and
    // library details are left to mode 2 and to the report at connect.
    if (!store && mode < 2) {
        pemb_subscribe_show_caps(server_cb, session_cb, mode);
        return true;
    }
    // Ample for the one text built at run time: "none -- unknown (-2147483648)" takes 29
    // characters and its terminator.
    char buf[48];
    log_info("\nDefault target set to: %s", target_text(mscb, buf, sizeof buf));
    log_info("\nSave operation mapped to: %s", save_text(save_operation_needed(mscb), mscb));
    const char *basic = withdef_name(mscb->withdef_basic);
    log_info("\nDefault with-defaults behavior: %s", basic != nullptr ? basic : "unknown");
    if (scb->protocol != QORV_PROTO_RESTCONF) {
        std::string also;
        // Each mode's enum value is its bit number in withdef_also. If the bits for trim and
        // explicit are set, the line reads "trim explicit"; the space is added only once a name is
        // already there.
        for (int m = MGR_WITHDEF_REPORT_ALL; m <= MGR_WITHDEF_REPORT_ALL_TAGGED; ++m) {
            if ((mscb->withdef_also & (1u << m)) != 0) {
                also += also.empty() ? "" : " ";
                also += withdef_name(static_cast<mgr_withdef_t>(m));
            }
        }
        // An empty list reads "none" if the basic mode is known, since the server then did
        // describe its behaviour, and "unknown" otherwise.
        log_info("\nAdditional with-defaults behavior: %s",
                 !also.empty() ? also.c_str() : (basic != nullptr ? "none" : "unknown"));
    }
    const char *setid = mscb->yanglib_setid != nullptr
                            ? reinterpret_cast<const char *>(mscb->yanglib_setid)
                            : "unknown";
    // RESTCONF names its library by what the bring-up read, not by a capability.
    if (mscb->yanglib_version == 2 || cap_std_set(&mscb->caplist, CAP_STD_YANG_LIBRARY11)) {
        // The newer library is tested first, so a server that announces both is reported as 1.1.
        // The two versions also name their identifier differently: content-id here, module-set-id
        // below.
        log_info("\nYANG library set to: 1.1 (RFC 8525)");
        log_info("\ncontent-id: %s", setid);
    } else if (mscb->yanglib_version == 1 || cap_std_set(&mscb->caplist, CAP_STD_YANG_LIBRARY)) {
        log_info("\nYANG library set to: 1.0 (RFC 7895)");
        log_info("\nmodule-set-id: %s", setid);
    } else {
        log_info("\nYANG library URI not found");
    }
    if (!store) {
        pemb_subscribe_show_caps(server_cb, session_cb, mode);
        return true;
    }
    if (mscb->yanglib_setid != nullptr) {
        // The session owns its copy, so the one from an earlier connect is freed before it is
        // replaced. If the server sent no id, the old one stays.
        free(session_cb->yanglib_setid);
        session_cb->yanglib_setid = xml_strdup(mscb->yanglib_setid);
    }
    pemb_subscribe_set_caps(server_cb, session_cb, scb);
    pemb_subscribe_show_caps(server_cb, session_cb, mode);
    if (mode == 1) {
        log_info("\n");
    }
    session_cb->report_done = true;
    server_cb->redisplay = true;
    return true;
}

namespace {

// The module capabilities the session's modules follow: those of the mount point being
// loaded, else the server's YANG library list when it sent one, else its hello.
// What the user can do about a module neither the server nor the module path gives.
constexpr const char *kModpathRemedy = " (name a folder holding it with the modpath parameter)";

cap_list_t *modcap_source(session_cb_t *session_cb, mgr_scb_t *mscb) {
    if (session_cb->cur_rootcb != nullptr) {
        return session_cb->cur_rootcb->caplist;
    }
    // A library list counts only if it holds at least one module; an empty one falls through to
    // the hello's capabilities. The mount point's list above is returned as it is, even if null,
    // and the caller allows for that.
    if (cap_first_modcap(&mscb->yanglib_caplist) != nullptr) {
        return &mscb->yanglib_caplist;
    }
    return &mscb->caplist;
}

}  // namespace

// Sorts the server's modules into the session's search result queue: a local copy is queued as
// found, a module the server or a schema server can supply is queued for fetching, and the rest
// are only warned about. A null server_cb is allowed and just rules out schema servers.
void check_module_capabilities(server_cb_t *server_cb, session_cb_t *session_cb, ses_cb_t *scb) {
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    if (session_cb == nullptr || mscb == nullptr) {
        return;
    }
    log_debug("\n\nChecking Server Modules...\n");
    if (qorv_protocol_is_netconf(scb->protocol) && mscb->yanglib_version == 0 &&
        !cap_std_set(&mscb->caplist, CAP_STD_V1)) {
        log_debug("\nNETCONF base:1.0 capability not found");
    }
    // A RESTCONF server's library may say where its module texts are instead, or list
    // ietf-netconf-monitoring, whose get-schema operation serves the texts it does not place.
    const bool restconf = scb->protocol == QORV_PROTO_RESTCONF;
    cap_list_t *caplist = modcap_source(session_cb, mscb);
    const bool restconf_get_schema =
        restconf && yanglib_lists_module(session_cb->yanglib_data, X("ietf-netconf-monitoring"));
    // Worked out before the autoload test, so the flag is right for this session even when
    // autoload is off and no module is queued.
    session_cb->get_schema_ok =
        cap_uri_set(&mscb->caplist, X("urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring")) ||
        restconf_get_schema ||
        (restconf && yanglib_schema_url(session_cb->yanglib_data, nullptr, nullptr) != nullptr);
    if (!tessor_vars_get_autoload(session_cb)) {
        log_info("\nAutoload: Skipping module capabilities, autoload disabled");
        return;
    }
    // A NETCONF server without <get-schema> may have its modules fetched from a schema
    // server (check_use_schemaserver decides once the list is known).
    const bool schema_server_can_fetch = !restconf && !session_cb->get_schema_ok &&
                                         server_cb != nullptr &&
                                         !dlq_empty(&server_cb->schema_server_cfgQ);
    for (cap_rec_t *cap = caplist != nullptr ? cap_first_modcap(caplist) : nullptr;
         cap != nullptr; cap = cap_next_cap(cap)) {
        const xmlChar *module = nullptr;
        const xmlChar *revision = nullptr;
        const xmlChar *ns = nullptr;
        (void)cap_split_modcap(cap, &module, &revision, &ns);
        // Entries without a namespace cannot be matched to a YANG module, so they are passed over
        // and the loop goes on.
        if (ns == nullptr) {
            log_warn("\nWarning: skipping enterprise capability for URI '%s'",
                     cap->cap_uri != nullptr ? reinterpret_cast<const char *>(cap->cap_uri) : "");
            continue;
        }
        if (module == nullptr) {
            log_info("\nAutoload skipping cap; No module name found for ns '%s'\n",
                     reinterpret_cast<const char *>(ns));
            continue;
        }
        // Each module once (a mount point's list and the hello may name one twice).
        if (qorvmod_find_search_result(&session_cb->searchresultQ, module, revision, nullptr) !=
            nullptr) {
            continue;
        }
        // The module library must match on namespace too; the saved cache is asked only after that
        // fails, and by name and revision alone.
        qorvmod_search_result_t *found =
            qorvmod_find_search_result(get_modlibQ(), module, revision, ns);
        if (found == nullptr) {
            found = qorvmod_find_search_result(get_modsavedcacheQ(), module, revision, nullptr);
        }
        // A capability without revision is matched only by a copy without one.
        if (found != nullptr && revision == nullptr && found->revision != nullptr) {
            found = nullptr;
        }
        if (found != nullptr) {
            // The found entry stays linked in its own queue, so a clone is queued for the session.
            // If memory runs out the function stops, and the entries queued so far remain.
            qorvmod_search_result_t *copy = qorvmod_clone_search_result(found);
            if (copy == nullptr) {
                log_error("\nError: cannot load file, malloc failed\n");
                return;
            }
            // Points into the capability list and is not a copy, so that list must outlive the
            // queued entry.
            copy->cap = cap;
            copy->islocal = true;
            copy->res = STATUS_OK;
            dlq_enque(copy, &session_cb->searchresultQ);
        } else if ((session_cb->get_schema_ok &&
                    (!restconf || restconf_get_schema ||
                     yanglib_schema_url(session_cb->yanglib_data, module, revision) != nullptr)) ||
                   schema_server_can_fetch) {
            // Queued without the local mark, as a module still to be fetched. A RESTCONF server
            // must be able to supply this very module: if it gives a location for module a but not
            // for b, and does not list ietf-netconf-monitoring, then a is queued and b gets the
            // warning below.
            qorvmod_search_result_t *sr = qorvmod_new_search_result_str(module, revision);
            if (sr == nullptr) {
                log_error("\nError: cannot load module '%s', malloc failed\n",
                          reinterpret_cast<const char *>(module));
                return;
            }
            sr->cap = cap;
            dlq_enque(sr, &session_cb->searchresultQ);
            log_debug("\ncheck_module_capabilities: Module '%s' not available, will try <get-schema>",
                      reinterpret_cast<const char *>(module));
        } else if (revision != nullptr) {
            // Nothing is queued for such a module; the loop carries on, so one missing module does
            // not stop the others from loading.
            log_warn("\nWarning: module '%s' revision '%s' not available%s",
                     reinterpret_cast<const char *>(module), reinterpret_cast<const char *>(revision),
                     kModpathRemedy);
        } else {
            log_warn("\nWarning: module '%s' (no revision) not available%s",
                     reinterpret_cast<const char *>(module), kModpathRemedy);
        }
    }
}
