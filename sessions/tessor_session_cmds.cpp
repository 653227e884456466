// Session profile commands and the operations behind them: start and stop the session
// of a profile, the named connect, switching the current session.

#include "pemb/tessor_session_cmds.h"

#include <cstring>

#include "mgr/mgr_io.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_connect.h"
#include "pemb/tessor_event_handlers.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_lost_session.h"
#include "pemb/tessor_profile_store.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_start_commands.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_users.h"
#include "pemb/tessor_ut_run.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv_core.h"
#include "qorv/ses.h"
#include "qorv/val.h"
#include "quib/status_failure.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Turns a null text into an empty string, because both a %s in a log call and a std::string built
// from a null pointer are undefined in C++.
const char *S(const xmlChar *text) { return text != nullptr ? C(text) : ""; }

// A null name is not the default name, so callers that treat null as an error must test for it
// themselves.
bool is_default_name(const xmlChar *name) {
    return name != nullptr && xml_strcmp(name, X("default")) == 0;
}

// session-cfg save: the current session's profile copied under 'name'.
status_t save_current_session(server_cb_t *server_cb, const xmlChar *name) {
    // An unnamed connect gives the default session a profile of its own: that one is
    // saved too. Only a session that never connected has none.
    session_cb_t *cur = get_cur_session_cb(server_cb);
    // Returning STATUS_OK after the error line means the caller sees the outcome in the log, not
    // in the status.
    if (cur == nullptr || cur->session_cfg == nullptr) {
        log_error("\nError: cannot save current session because it has not been active");
        return STATUS_OK;
    }
    // The profile of a connected session is in use, so it is not replaced. The command ends with
    // STATUS_OK and leaves both the stored profile and the running session as they were.
    session_cb_t *named = find_session_cb(server_cb, name);
    if (named != nullptr && session_connected(named)) {
        log_debug("\nSession '%s' is active.", C(name));
        return STATUS_OK;
    }
    // Looked up just to choose the wording of the message; the replacement itself is done by
    // swap_session_config, which takes the name and the copy.
    session_cfg_t *old = find_session_cfg(server_cb, name);
    log_info(old == nullptr ? "\nSaving current session as '%s'"
                            : "\nReplacing saved session '%s' with current session",
             C(name));
    update_tessor_param_change_flag(TESSOR_FILE_SESSIONS, true);
    status_t res = STATUS_OK;
    session_cfg_t *copy = nullptr;
    try {
        copy = new_session_cfg_clone(name, cur->session_cfg, &res);
    } catch (const quib::StatusFailure &e) {
        // A StatusFailure carries its own status, which is passed on. Anything else that is thrown
        // becomes STATUS_INTERNAL_GENERAL below, so no exception leaves the command from the
        // clone.
        return e.failureStatus();
    } catch (...) {
        // A host's allocator or callback may throw; the command ends, nothing changed.
        return STATUS_INTERNAL_GENERAL;
    }
    if (copy == nullptr) {
        log_error("\nError: save session '%s' failed (%s)", C(name), get_error_string(res));
        return res;
    }
    // Ownership of the copy passes to the session list when the swap succeeds. On failure it is
    // still held here and has to be freed, or it would leak.
    res = swap_session_config(server_cb, name, copy);
    if (res != STATUS_OK) {
        log_error("\nError: save session '%s' failed (%s)", C(name), get_error_string(res));
        free_session_cfg(copy);
    }
    return res;
}

void show_sessions(server_cb_t *server_cb, uint32_t mode) {
    // A false result from profile_list_head means there is nothing more to print, so the loop over
    // the profiles is skipped.
    if (!profile_list_head(sessions_profile_store(), dlq_count(&server_cb->session_cfgQ),
                           server_cb->sessions_file_found, server_cb->sessions_file,
                           tessor_vars_get_sessions_file())) {
        return;
    }
    for (session_cfg_t *cfg = get_first_session_cfg(server_cb); cfg != nullptr;
         cfg = get_next_session_cfg(cfg)) {
        show_session_cfg(server_cb, cfg, mode);
        // The source above is the file's; an entry a call made is in memory only.
        if (cfg->callhome) {
            const char *from = S(cfg->device_cfg != nullptr ? cfg->device_cfg->server : nullptr);
            // In brief mode the note continues the line that show_session_cfg printed for the
            // profile; in the other modes it is a line of its own with a closing newline.
            if (mode == HELP_MODE_BRIEF) {
                log_info(" (made by a call from %s; memory only)", from);
            } else {
                log_info("   source: made by a call from %s (memory only, never saved)\n", from);
            }
        }
    }
}

void clear_sessions(server_cb_t *server_cb) {
    // Session records still point at their profiles: they go first, so none is left
    // pointing at freed memory.
    session_cfg_t *cfg = get_first_session_cfg(server_cb);
    while (cfg != nullptr) {
        // The next entry is fetched before the current one is removed, since its queue links
        // cannot be read afterwards.
        session_cfg_t *next = get_next_session_cfg(cfg);
        // A profile that cannot be detached belongs to an active session. It stays in the list, is
        // reported, and the loop goes on with the others, so a clear may be partial.
        if (detach_session_cfg(server_cb, cfg) == STATUS_OK) {
            remove_session_cfg(cfg);
        } else {
            log_error("\nError: cannot delete session '%s' because it is active", S(cfg->name));
        }
        cfg = next;
    }
}

// Where a session logs in: user@server, and the port when one is set. A device that
// called in is shown where its call came from (the port of its profile is none it uses).
std::string session_login(const session_cb_t *scb) {
    const session_cfg_t *cfg = scb->session_cfg;
    // Both the user and the device record are needed to build the text; without them the login is
    // empty, and list_sessions shows a blank column.
    if (cfg == nullptr || cfg->user_cfg == nullptr || cfg->device_cfg == nullptr) {
        return "";
    }
    std::string server = S(cfg->device_cfg->server);
    uint16_t port = cfg->device_cfg->port;
    if (session_is_callhome(scb)) {
        const ses_cb_t *ses = session_cb_get_scb(scb);
        // When the peer address is not known, the server of the profile is shown, and the port
        // becomes 0 so that none is printed.
        const bool known = ses != nullptr && ses->peeraddr != nullptr && ses->peeraddr[0] != 0;
        server = known ? C(ses->peeraddr) : server;
        port = known ? ses->peerport : 0;
    }
    std::string text = S(cfg->user_cfg->user);
    text += "@";
    // With user ann, server 2001:db8::1 and port 830 the result is ann@[2001:db8::1]:830. With
    // port 0 it is ann@2001:db8::1, without brackets, because there is no port to separate from
    // the address.
    if (port != 0) {
        // An IPv6 address takes brackets before its port.
        text += server.find(':') != std::string::npos ? "[" + server + "]" : server;
        text += ":" + std::to_string(port);
    } else {
        text += server;
    }
    return text;
}

const char *session_state_word(const session_cb_t *scb) {
    // The two states of a connect under way are tested first, so a session in bring-up is shown as
    // connecting whatever session_connected says of it.
    if (scb->state == MGR_STATE_CONNECTING || scb->state == MGR_STATE_BRINGUP) {
        return "connecting";
    }
    return session_connected(scb) ? "connected" : "not connected";
}

// `session` alone: every session of this tessor, the current one marked.
void list_sessions(server_cb_t *server_cb) {
    // Two passes are made: the first collects the sessions and measures the widest name and login,
    // the second prints them padded to those widths. With sessions named default and lab the name
    // width is 7, so lab is followed by four extra spaces and the logins line up.
    std::vector<const session_cb_t *> shown;
    size_t name_width = 0;
    size_t login_width = 0;
    for (auto *scb = static_cast<const session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
         scb != nullptr; scb = static_cast<const session_cb_t *>(dlq_nextEntry(scb))) {
        if (scb->connect_failed) {
            continue;   // a connect that never came up, about to go
        }
        shown.push_back(scb);
        name_width = std::max<size_t>(name_width, xml_strlen(get_session_name(scb)));
        login_width = std::max(login_width, session_login(scb).size());
    }
    log_info("\nSessions (* current):");
    for (const session_cb_t *scb : shown) {
        const std::string login = session_login(scb);
        // The mark is set by comparing record pointers, not names. The %-*s conversions take an
        // int width, hence the casts from size_t.
        log_info_append("\n %c %-*s  %-*s  %s", scb == server_cb->cur_session_cb ? '*' : ' ',
                        static_cast<int>(name_width), C(get_session_name(scb)),
                        static_cast<int>(login_width), login.c_str(), session_state_word(scb));
    }
    log_info_append("\n");
}

// These two accessors go into the command table of do_sessions_cfg. sessions_saved gives the
// address of the file name pointer, so that the shared list code can replace the name as well as
// read it.
dlq_hdrT *session_profile_list(server_cb_t *server_cb) { return &server_cb->session_cfgQ; }
xmlChar **sessions_saved(server_cb_t *server_cb) { return &server_cb->sessions_file; }

// The transport the connect command means by its word (as for an unnamed connect).
uint32_t connect_transport_of_word(const xmlChar *word, uint16_t protocols) {
    // The protocol mask decides between the two columns of the table. If RESTCONF is in it the
    // restconf column is used, even when NETCONF is enabled too: tls gives
    // TESSOR_TRANSPORT_RESTCONF_TLS with that bit set and TESSOR_TRANSPORT_NETCONF_TLS without it,
    // while ssh gives the same value either way.
    const bool restconf = (protocols & (1u << QORV_PROTO_RESTCONF)) != 0;
    static const struct {
        const char *word;
        uint32_t netconf;
        uint32_t restconf;
    } kWords[] = {
        {"ssh", TESSOR_TRANSPORT_SSH, TESSOR_TRANSPORT_SSH},
        {"tls", TESSOR_TRANSPORT_NETCONF_TLS, TESSOR_TRANSPORT_RESTCONF_TLS},
        {"tcp", TESSOR_TRANSPORT_TCP, TESSOR_TRANSPORT_HTTP},
        {"netconf-tcp", TESSOR_TRANSPORT_TCP, TESSOR_TRANSPORT_TCP},
        {"tcp-qorv", TESSOR_TRANSPORT_TCP_DIRECT, TESSOR_TRANSPORT_TCP_DIRECT},
        {"http", TESSOR_TRANSPORT_HTTP, TESSOR_TRANSPORT_HTTP},
        {"coap", TESSOR_TRANSPORT_COAP, TESSOR_TRANSPORT_COAP},
        {"netconf-tls", TESSOR_TRANSPORT_NETCONF_TLS, TESSOR_TRANSPORT_NETCONF_TLS},
        {"with-netconf-tls", TESSOR_TRANSPORT_NETCONF_TLS, TESSOR_TRANSPORT_NETCONF_TLS},
    };
    for (const auto &w : kWords) {
        if (xml_strcmp(word, X(w.word)) == 0) {
            return restconf ? w.restconf : w.netconf;
        }
    }
    // An unknown word gives 0, the value connect_named_session also reads as no transport set when
    // it looks at a saved device record.
    return 0;
}

// The first source to supply a value wins, so callers must go from the highest priority to the
// lowest. The result says whether the parameter is present in this valset, even when *out was
// already filled and is left alone.
bool parm_or(const val_value_t *valset, const char *name, const xmlChar **out) {
    const xmlChar *v = profile_parm_text(valset, name);
    if (v != nullptr && *out == nullptr) {
        *out = v;
    }
    return v != nullptr;
}

}  // namespace

void flush_session(session_cb_t *session_cb) {
    // The write call takes no session, so this test decides whether pending output is written, not
    // whose. A null session is accepted because change_session passes the current one, which may
    // be missing.
    if (session_cb != nullptr && session_connected(session_cb)) {
        mgr_io_write_sessions();
    }
}

// Finds the profile, then finds or creates the session record for it, and hands both to
// create_session. The profile has to be in the session list already, as it is looked up by name;
// connect_named_session relies on this by queuing its new profile first.
status_t handle_start_session(server_cb_t *server_cb, const xmlChar *name) {
    if (server_cb == nullptr || name == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // The limit counts connected sessions and is tested before any record is created or deleted,
    // so a refusal changes nothing.
    if (session_connected_count(server_cb) >= TESSOR_MAX_SESSIONS) {
        log_error("\nError: Maximum number of open sessions reached");
        return STATUS_RESOURCE_DENIED;
    }
    session_cfg_t *cfg = find_session_cfg(server_cb, name);
    if (cfg != nullptr && cfg->callhome) {
        // Its device dials in: a dial-out to it would find nobody listening.
        log_error("\nError: session '%s' was made by a call from %s and cannot be started "
                  "from here: it comes back when the device calls again\n",
                  C(name), S(cfg->device_cfg != nullptr ? cfg->device_cfg->server : nullptr));
        return STATUS_OPERATION_FAILED;
    }
    session_cb_t *scb = nullptr;
    // Only the default session may start without a saved profile. Its record must then exist
    // already: none is created on this path, and a missing one ends in STATUS_OPERATION_FAILED
    // below.
    if (cfg == nullptr) {
        if (!is_default_name(name)) {
            log_error("\nError: saved session '%s' not found\n", C(name));
            return STATUS_INVALID_VALUE;
        }
        scb = find_session_cb(server_cb, name);
    } else {
        scb = find_session_cb(server_cb, name);
        if (scb != nullptr && scb->session_cfg != cfg) {
            // A record left from an earlier profile of this name: it may not be reused.
            if (session_connected(scb)) {
                log_error("\nError: saved session '%s' already connected\n", C(name));
                return STATUS_RESOURCE_DENIED;
            }
            // Setting scb to null after the delete sends control into the block below, which adds
            // a fresh record bound to the current profile.
            delete_one_session_cb(server_cb, scb);
            scb = nullptr;
        }
        if (scb == nullptr) {
            scb = add_session_cb(server_cb, cfg);
            if (scb == nullptr) {
                log_error("\nError: new session could not be allocated\n");
                return STATUS_RESOURCE_DENIED;
            }
        }
    }
    if (scb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    // Bring-up is tested as well as connected, because a second create_session on a session that
    // is still coming up would disturb the first.
    if (session_connected(scb) || scb->state == MGR_STATE_BRINGUP) {
        log_error("\nError: saved session '%s' already connected\n", C(name));
        return STATUS_RESOURCE_DENIED;
    }
    status_t res = create_session(server_cb, scb, cfg);
    // create_session may fail after it has changed the record, so the record is cleaned up here
    // with the failure status, and the caller gets that same status.
    if (res != STATUS_OK) {
        clear_server_cb_session(server_cb, scb, res);
        return res;
    }
    // The two marks below are set only after a successful start, and only on a saved profile; a
    // default session started without one has nowhere to keep them.
    if (cfg != nullptr && server_cb->program_mode == PROG_MODE_CONTROLLER) {
        cfg->controller_started = true;
    }
    if (cfg != nullptr && server_cb->ut_context.state == TESSOR_UT_STATE_SETUP) {
        cfg->ut_setup_started = true;
    }
    return STATUS_OK;
}

status_t handle_stop_session(server_cb_t *server_cb, const xmlChar *name, uint32_t stop_kind) {
    if (server_cb == nullptr || name == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // The default session can run without a saved profile, so the profile check is left out for
    // it; it still needs a record that is connected.
    if (!is_default_name(name) && find_session_cfg(server_cb, name) == nullptr) {
        log_error("\nError: saved session '%s' not found\n", C(name));
        return STATUS_INVALID_VALUE;
    }
    session_cb_t *scb = find_session_cb(server_cb, name);
    if (scb == nullptr) {
        log_error("\nError: session '%s' not found\n", C(name));
        return STATUS_INVALID_VALUE;
    }
    if (!session_connected(scb)) {
        log_error("\nError: session '%s' not connected\n", C(name));
        return STATUS_OPERATION_FAILED;
    }
    // The session to stop is made current before the close. The previous one is remembered so that
    // the paths that do not send a close to the server can put it back.
    session_cb_t *saved_cur = get_cur_session_cb(server_cb);
    set_cur_session_cb(server_cb, scb);
    scb->stop_requested = true;
    ses_cb_t *mscb = session_cb_get_scb(scb);
    if (mscb == nullptr) {
        set_cur_session_cb(server_cb, saved_cur);
        return STATUS_OPERATION_FAILED;
    }
    // The reason for the stop is recorded on the record before the session is closed, so that it
    // is in place when the close is handled. TESSOR_STOP_USER matches neither branch and sets no
    // extra flag.
    if (stop_kind == TESSOR_STOP_CONTROLLER) {
        scb->no_reconnect = true;
    } else if (stop_kind == TESSOR_STOP_KIND3) {
        scb->stop_kind3 = true;
    }
    const qorv_protocol_t proto = ses_get_protocol(mscb);
    // NETCONF ends a session with a close-session request, so the server is asked to close it.
    // YANGAPI and RESTCONF run over HTTP and have no such operation: their session is freed
    // locally and is closed when this function returns.
    if (proto != QORV_PROTO_YANGAPI && proto != QORV_PROTO_RESTCONF) {
        return send_close_session_to_server(server_cb, scb);
    }
    mgr_ses_free_session(scb->mgr_sid);
    // The id is cleared right after the free so that the record no longer refers to a manager
    // session that is gone.
    scb->mgr_sid = 0;
    scb->state = MGR_STATE_CLOSED;
    set_cur_session_cb(server_cb, saved_cur);
    return STATUS_OK;
}

status_t connect_named_session(val_value_t *valset, server_cb_t *server_cb) {
    const xmlChar *name = profile_parm_text(valset, "session-name");
    // STATUS_SKIPPED tells the caller that this is not a named connect and that nothing was done.
    // The name default counts as unnamed here.
    if (valset == nullptr || server_cb == nullptr || name == nullptr || is_default_name(name)) {
        return STATUS_SKIPPED;
    }
    session_cb_t *scb = find_session_cb(server_cb, name);
    if (scb != nullptr && (session_connected(scb) || scb->state == MGR_STATE_BRINGUP)) {
        log_error("\nError: saved session '%s' already connected\n", C(name));
        return STATUS_RESOURCE_DENIED;
    }
    val_value_t *settings = tessor_vars_get_connect_valset();
    if (settings == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    session_cfg_t *old = find_session_cfg(server_cb, name);
    if (old == nullptr) {
        log_debug2("\nConnect a new named session '%s', incomplete params. \n", C(name));
    } else {
        log_debug("\nsession '%s' is found in session_cfgQ \n", C(name));
    }
    // The records of the old profile are borrowed for reading. Like the texts taken from the
    // command and the connect settings, they must stay in place until the new profile has been
    // built from them.
    const user_cfg_t *ou = old != nullptr ? old->user_cfg : nullptr;
    const device_cfg_t *od = old != nullptr ? old->device_cfg : nullptr;

    // Each value from the command, else the saved profile, else the connect settings.
    const xmlChar *user = nullptr, *password = nullptr, *server = nullptr;
    const xmlChar *pubkey = nullptr, *privkey = nullptr, *cert = nullptr, *key = nullptr;
    const xmlChar *trust = nullptr, *entry_point = nullptr;
    // user_given and device_given record whether the command itself named a setting of that
    // record; they decide further down whether the saved record can still be shared.
    bool user_given = parm_or(valset, "user", &user);
    // parm_or stands on the left of the || on purpose. With user_given first, a command that gives
    // user=ann would short-circuit and the password and keys after it would never be read.
    user_given = parm_or(valset, "password", &password) || user_given;
    user_given = parm_or(valset, "public-key", &pubkey) || user_given;
    user_given = parm_or(valset, "private-key", &privkey) || user_given;
    user_given = parm_or(valset, "ssl-certificate", &cert) || user_given;
    user_given = parm_or(valset, "ssl-key", &key) || user_given;
    user_given = parm_or(valset, "ssl-trust-store", &trust) || user_given;
    bool device_given = parm_or(valset, "server", &server);
    device_given = parm_or(valset, "entry-point", &entry_point) || device_given;
    if (ou != nullptr) {
        user = user != nullptr ? user : ou->user;
        // A saved user marked no_password supplies no password, so it stays null unless the
        // command gave one.
        if (password == nullptr && !ou->no_password) {
            password = ou->password;
        }
        pubkey = pubkey != nullptr ? pubkey : ou->public_key;
        privkey = privkey != nullptr ? privkey : ou->private_key;
        cert = cert != nullptr ? cert : ou->ssl_certificate;
        key = key != nullptr ? key : ou->ssl_key;
        trust = trust != nullptr ? trust : ou->ssl_trust_store;
    }
    if (od != nullptr) {
        server = server != nullptr ? server : od->server;
        entry_point = entry_point != nullptr ? entry_point : od->entry_point;
    }
    // The connect settings fill what is still null, and their results are ignored because they are
    // not something the command gave. A private key of a in the command, b in the profile and c in
    // the settings gives a. User, password and server are not taken from here.
    parm_or(settings, "public-key", &pubkey);
    parm_or(settings, "private-key", &privkey);
    parm_or(settings, "ssl-certificate", &cert);
    parm_or(settings, "ssl-key", &key);
    parm_or(settings, "ssl-trust-store", &trust);
    parm_or(settings, "entry-point", &entry_point);

    uint16_t port = 0;
    // A port that the parser filled in as a default was not typed, and must not hide the saved
    // one: with a saved port of 2022 and a defaulted 830 in the command, the result is 2022. A
    // typed 830 wins and marks the device as changed. In the connect settings a default does
    // count, since they come last.
    if (val_value_t *p = profile_entry_leaf(valset, "ncport"); p != nullptr && !val_set_by_default(p)) {
        port = static_cast<uint16_t>(p->unum);
        device_given = true;
    } else if (od != nullptr && od->port != 0) {
        port = od->port;
    } else if (val_value_t *sp = profile_entry_leaf(settings, "ncport")) {
        port = static_cast<uint16_t>(sp->unum);
    }
    // Same order as for the texts: command, saved user, settings. The value true stands when none
    // of them has the leaf.
    bool fallback = true;
    if (val_value_t *f = profile_entry_leaf(valset, "ssl-fallback-ok")) {
        fallback = f->boo;
        user_given = true;
    } else if (ou != nullptr) {
        fallback = ou->ssl_fallback_ok;
    } else if (val_value_t *sf = profile_entry_leaf(settings, "ssl-fallback-ok")) {
        fallback = sf->boo;
    }
    uint16_t protocols = 0;
    if (const xmlChar *words = profile_parm_text(valset, "protocols")) {
        protocols = profile_protocols_from_text(words);
        device_given = true;
    } else if (od != nullptr && od->protocols != 0) {
        // A saved mask of 0 means that no protocol was chosen, so it is passed over and NETCONF
        // 1.1 alone is enabled.
        protocols = od->protocols;
    } else {
        qorv_set_val_protocol_enabled(QORV_PROTO_NETCONF11, &protocols);
    }
    // The word is only noted here; it is turned into a transport once the new profile exists and
    // the protocol mask is final, because words such as tls depend on that mask.
    const xmlChar *transport_word = profile_parm_text(valset, "transport");
    device_given = device_given || transport_word != nullptr;

    status_t res = STATUS_OK;
    session_cfg_t *cfg = new_session_cfg_cli(name, server, user, password, pubkey, privkey,
                                             fallback, cert, key, trust, port, protocols,
                                             entry_point, &res);
    if (cfg == nullptr) {
        // The cause is worked out from the inputs, in order: a missing server is named first, then
        // a missing user, and lack of memory is what remains.
        log_error("\nError: connect session '%s' failed: %s\n", C(name),
                  server == nullptr ? "no server" : user == nullptr ? "no user" : "no memory");
        return STATUS_RESOURCE_DENIED;
    }
    if (transport_word != nullptr) {
        // With no word and no saved transport, the value that new_session_cfg_cli set is kept.
        cfg->device_cfg->transport = connect_transport_of_word(transport_word, protocols);
    } else if (od != nullptr && od->transport != 0) {
        cfg->device_cfg->transport = od->transport;
    }
    // What the connect did not change stays as it was: shared user and device records,
    // start commands, variables, event handlers, comment, group.
    if (old != nullptr) {
        // When the command gave no user setting and the old profile points to a saved user, the
        // new copy is dropped and the saved record is shared again, so later changes to that user
        // still reach this session. The no_password marks must agree, or the session would take on
        // a different password rule from the one just built.
        if (!user_given && user_cfg_is_saved(server_cb, ou) && ou->no_password == cfg->user_cfg->no_password) {
            free_user_cfg(cfg->user_cfg);
            cfg->user_cfg = const_cast<user_cfg_t *>(ou);
        }
        // The device record follows the same rule; a server, entry point, port, protocol or
        // transport in the command keeps the new private record instead.
        if (!device_given && device_cfg_is_saved(server_cb, od)) {
            free_device_cfg(cfg->device_cfg);
            cfg->device_cfg = const_cast<device_cfg_t *>(od);
        }
        // Detaching comes before anything is moved out of the old profile, so when it fails the
        // old one is still complete and in the list, and only the new one has to go.
        if (detach_session_cfg(server_cb, old) != STATUS_OK) {
            free_session_cfg(cfg);
            log_error("\nError: saved session '%s' already connected\n", C(name));
            return STATUS_RESOURCE_DENIED;
        }
        res = session_cfg_carry_over(cfg, old);
        if (res != STATUS_OK) {
            // The carry-over may have stopped halfway. Running it in the other direction gives the
            // old profile back what had already moved, before the new one is freed along with its
            // contents.
            session_cfg_carry_over(old, cfg);
            free_session_cfg(cfg);
            return res;
        }
        // Inserting after the old entry and then unlinking it gives the new profile the same place
        // in the list. From here on the old one is in no list and is held by this function alone.
        dlq_insertAfter(cfg, old);
        dlq_remove(old);
    } else {
        dlq_enque(cfg, &server_cb->session_cfgQ);
    }
    res = handle_start_session(server_cb, name);
    if (res == STATUS_OK) {
        // The new profile is saved only once its session is up: until then the record
        // holds the one it replaced (connect_came_up, connect_never_came_up).
        session_cb_t *started = find_session_cb(server_cb, name);
        // The old profile is kept only while the connect is still under way on a record that uses
        // the new one. The record then owns it and can bring it back; in the other case it is no
        // longer needed and is freed.
        if (started != nullptr && started->session_cfg == cfg &&
            (started->state == MGR_STATE_CONNECTING || started->state == MGR_STATE_BRINGUP)) {
            started->connect_new_profile = true;
            // A profile held from an earlier connect is released first, as the assignment below
            // would lose the last pointer to it.
            free_session_cfg(started->connect_replaced_cfg);
            started->connect_replaced_cfg = old;
        } else {
            free_session_cfg(old);
        }
        return STATUS_OK;
    }
    // The start failed: the saved profile comes back (at the end), with what it carried.
    session_cb_t *left = find_session_cb(server_cb, name);
    // A record that still points to the new profile must go before that profile is freed. The
    // default record is kept, since it is not tied to one named profile.
    if (left != nullptr && left->session_cfg == cfg && !left->is_default) {
        delete_one_session_cb(server_cb, left);
    }
    dlq_remove(cfg);
    if (old != nullptr) {
        // The carried parts go back before the new profile is freed, or they would be freed with
        // it and the restored profile would come back without its start commands, variables and
        // group.
        session_cfg_carry_over(old, cfg);
        dlq_enque(old, &server_cb->session_cfgQ);
    }
    free_session_cfg(cfg);
    return res;
}

namespace {

// A session whose profile follows a group sends every request to the whole group, whichever
// member is current (the prompt shows the group): said when it is made current, with the
// ways out that the group allows now.
void note_group_of_current(server_cb_t *server_cb, const session_cb_t *session_cb,
                           log_debug_t level) {
    group_session_t *group = group_of_session(session_cb);
    if (group == nullptr) {
        return;
    }
    const char *name = C(get_session_name(session_cb));
    log_write_level(level,
                    "\nNote: session '%s' is a member of group '%s': every request still goes "
                    "to the whole group.\n",
                    name, C(group->name));
    // The advice depends on the state of the group: the exact remove command is printed only when
    // the group would accept it now, otherwise the text explains why it would be refused.
    if (group_allows_remove(server_cb, group)) {
        log_write_level(level,
                        "To leave the group, make a session outside it current, or take '%s' "
                        "out of it: group remove=%s session=%s\n",
                        name, C(group->name), name);
    } else {
        log_write_level(level,
                        "To leave the group, make a session outside it current; '%s' stays in "
                        "the connected group (group remove needs a group connected with "
                        "missing-ok=true lost-ok=true).\n",
                        name);
    }
}

// The session named by the last prompt is the one a typed line is meant for; once another
// session is chosen that name no longer holds, or the next line would be run on it again.
void forget_prompt_session(server_cb_t *server_cb, const session_cb_t *chosen) {
    // If the last prompt already named the chosen session the name still holds and is kept.
    if (strcmp(server_cb->prompt_session_name, C(get_session_name(chosen))) != 0) {
        server_cb->prompt_session_name[0] = 0;
    }
}

}  // namespace

status_t change_session(server_cb_t *server_cb, const xmlChar *name) {
    if (server_cb == nullptr || name == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // During a unit test these notes drop to debug level, so that they do not mix with the output
    // of the test.
    const log_debug_t level = tessor_ut_active(server_cb) ? LOG_LEVEL_DEBUG : LOG_LEVEL_INFO;
    session_cb_t *cur = get_cur_session_cb(server_cb);
    // This test comes before the group lookup, so the name of the current session wins even over a
    // group of the same name. Start commands are not run again, but lost_session_chosen is still
    // called, because naming the current session is a choice too.
    if (cur != nullptr && xml_strcmp(get_session_name(cur), name) == 0) {
        log_info("\nCurrent session already set to '%s'\n", C(name));
        note_group_of_current(server_cb, cur, level);
        lost_session_chosen(server_cb);
        return STATUS_OK;
    }
    // Output waiting on the session being left is written before another becomes current.
    flush_session(cur);
    // A group of that name wins over a session: its last connected member becomes current.
    if (group_session_t *group = find_group_for_this_name(server_cb, name)) {
        (void)get_group_connect_status(server_cb, group);
        // The member count is read only after get_group_connect_status has run just above, as the
        // stored count may lag behind sessions that came up or dropped.
        session_cb_t *member = group->connected_count != 0
                                   ? find_a_sescb_connected_in_group(server_cb, group)
                                   : nullptr;
        if (member != nullptr) {
            if (cur != nullptr) {
                cur->chosen_unconnected = false;
            }
            set_cur_session_cb(server_cb, member);
            forget_prompt_session(server_cb, member);
            (void)set_cur_group(server_cb, member, name);
            lost_session_chosen(server_cb);
            log_info("\nGroup '%s' is now active\n", C(name));
            session_run_start_commands(server_cb, member);
        }
        return STATUS_OK;
    }
    session_cb_t *scb = find_session_cb(server_cb, name);
    // A record whose connect failed is treated as absent, matching list_sessions and
    // session_choice_names, which leave it out.
    if (scb == nullptr || scb->connect_failed) {
        log_error("\nError: active session '%s' not found", C(name));
        return STATUS_DEFINITION_NOT_FOUND;
    }
    // An unconnected session may still be chosen; the user is told, and the choice is remembered
    // in chosen_unconnected below.
    if (!session_connected(scb)) {
        log_info("\nNote: session '%s' is not connected", C(name));
    }
    // chosen_unconnected belongs to the current session only, so it is cleared on the one being
    // left before it is set on the new one. The switch itself comes next, ahead of the start
    // commands, which are meant for the new session.
    if (cur != nullptr) {
        cur->chosen_unconnected = false;
    }
    scb->chosen_unconnected = !session_connected(scb);
    set_cur_session_cb(server_cb, scb);
    forget_prompt_session(server_cb, scb);
    lost_session_chosen(server_cb);
    log_write_level(level, "\nSession '%s' is now active\n", C(name));
    note_group_of_current(server_cb, scb, level);
    session_run_start_commands(server_cb, scb);
    return STATUS_OK;
}

bool is_session_choice_parm(const obj_template_t *parm) {
    // set-current of the client's own `session` command.
    auto *obj = const_cast<obj_template_t *>(parm);
    if (obj == nullptr || xml_strcmp(obj_get_name(obj), X("set-current")) != 0) {
        return false;
    }
    // The name alone is not enough, since another module may have a leaf called set-current. The
    // parent must be the input node and its parent the very session template of the client's own
    // module, compared by pointer.
    obj_template_t *input = obj_get_parent(obj);
    obj_template_t *rpc = input != nullptr ? obj_get_parent(input) : nullptr;
    return rpc != nullptr && rpc == obj_find_template_top(get_tessor_mod(), nullptr, X("session"));
}

// Gathers the names that change_session can look up: sessions first, in queue order, then groups.
std::vector<std::string> session_choice_names(server_cb_t *server_cb) {
    std::vector<std::string> names;
    if (server_cb == nullptr) {
        return names;
    }
    for (auto *scb = static_cast<const session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
         scb != nullptr; scb = static_cast<const session_cb_t *>(dlq_nextEntry(scb))) {
        if (!scb->connect_failed) {
            names.emplace_back(C(get_session_name(scb)));
        }
    }
    if (tessor_group_context_t *ctx = get_group_context(server_cb)) {
        for (auto *g = static_cast<const group_session_t *>(dlq_firstEntry(&ctx->groupQ));
             g != nullptr; g = static_cast<const group_session_t *>(dlq_nextEntry(g))) {
            // A group that shares its name with a session is listed once. The vector holds
            // std::string, so std::find compares the characters and not the pointers.
            if (g->name != nullptr &&
                std::find(names.begin(), names.end(), C(g->name)) == names.end()) {
                names.emplace_back(C(g->name));
            }
        }
    }
    return names;
}

status_t do_session_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, uint32_t len) {
    status_t res = STATUS_OK;
    val_value_t *valset = get_handler_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != STATUS_OK) {
        return res;
    }
    disable_unit_test_trace();
    const xmlChar *del = profile_parm_text(valset, "delete");
    const xmlChar *save = profile_parm_text(valset, "save");
    const xmlChar *handler = profile_parm_text(valset, "use-event-handler");
    const xmlChar *show = profile_parm_text(valset, "show");
    // One action is taken per command. If several parameters are given, delete goes before save,
    // save before use-event-handler, and show comes last.
    if (del != nullptr) {
        if (dlq_empty(&server_cb->session_cfgQ)) {
            log_info("\nNo saved sessions found");
        } else {
            res = delete_session_cfg(server_cb, del, true);
        }
    } else if (save != nullptr) {
        res = save_current_session(server_cb, save);
    } else if (handler != nullptr) {
        session_cb_t *cur = get_cur_session_cb(server_cb);
        // The default session is excluded even when it has a profile, so a handler can be added
        // only while a named session is current.
        session_cfg_t *cfg = cur != nullptr && !cur->is_default ? cur->session_cfg : nullptr;
        if (cfg == nullptr) {
            res = STATUS_OPERATION_FAILED;
        } else if (find_event_handler_cfg(server_cb, handler) == nullptr) {
            // An unknown or already added handler is a warning, not a failure: res stays STATUS_OK
            // and the profile is unchanged.
            log_warn("\nWarning: eventid is not configured:(%s)", C(handler));
        } else if (session_cfg_uses_event_handler(cfg, handler)) {
            log_warn("\nWarning: eventid(%s) is already added to the session.", C(handler));
        } else {
            res = session_cfg_add_event_handler(cfg, handler);
            if (res == STATUS_OK) {
                show_session_event_handlers(cfg);
            }
        }
    } else {
        session_cb_t *cur = get_cur_session_cb(server_cb);
        const session_cfg_t *cfg = nullptr;
        // A show with a name looks in the saved profiles; a show with an empty value means the
        // profile of the current session, which may be null.
        if (show != nullptr && *show != 0) {
            cfg = find_session_cfg(server_cb, show);
            if (cfg == nullptr) {
                log_error("\nError: saved session '%s' not found", C(show));
            }
        } else if (show != nullptr && cur != nullptr) {
            cfg = cur->session_cfg;
        }
        if (cfg != nullptr) {
            show_session_cfg(server_cb, cfg, profile_help_mode(valset));
        } else if (show == nullptr || *show == 0) {
            log_info("\nNo default saved session found");
        }
    }
    log_info("\n");
    // Freed last, because the texts read from the valset are used up to this point.
    val_free_value(valset);
    return res;
}

status_t do_sessions_cfg(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         const xmlChar *line, uint32_t len) {
    // The table is filled by position, so its order must follow the members of profile_list_cmd_t.
    // It supplies the session-specific parts, and profile_list_command does the parsing and the
    // choice of action. Being static, it is built once, on the first call.
    static const profile_list_cmd_t cmd = {
        sessions_profile_store(),
        "\nError: session(s) active, cannot clear all sessions\n",
        session_profile_list,
        clear_sessions,
        tessor_vars_get_sessions_file,
        load_sessions,
        save_sessions,
        sessions_saved,
        show_sessions,
    };
    return profile_list_command(server_cb, session_cb, rpc, line, len, &cmd);
}

status_t do_session(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    const xmlChar *line, uint32_t len) {
    status_t res = STATUS_OK;
    val_value_t *valset = get_handler_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != STATUS_OK) {
        return res;
    }
    // With set-current the command switches the session or group; without it the sessions are
    // listed and nothing changes.
    if (const xmlChar *name = profile_parm_text(valset, "set-current")) {
        res = change_session(server_cb, name);
    } else {
        list_sessions(server_cb);
    }
    val_free_value(valset);
    return res;
}

status_t do_start_session(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                          const xmlChar *line, uint32_t len) {
    status_t res = STATUS_OK;
    val_value_t *valset = get_handler_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != STATUS_OK) {
        return res;
    }
    // The general check comes first, then the limit for a named session, then the start itself;
    // each step runs only if the one before it gave STATUS_OK. The default session is exempt from
    // the limit check.
    res = ok_to_start_session(server_cb);
    if (res != STATUS_OK) {
        log_error("\nError: connect failed (%s)\n", get_error_string(res));
    } else if (const xmlChar *name = profile_parm_text(valset, "name")) {
        if (!is_default_name(name)) {
            res = check_start_sesion_cmd_limit(server_cb, name);
        }
        if (res == STATUS_OK) {
            res = handle_start_session(server_cb, name);
        }
        if (res == STATUS_OK) {
            // Called only after a successful start, so a refused one does not count as a choice by
            // the user.
            lost_session_chosen(server_cb);
        }
    }
    val_free_value(valset);
    return res;
}

status_t do_stop_session(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         const xmlChar *line, uint32_t len) {
    status_t res = STATUS_OK;
    val_value_t *valset = get_handler_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != STATUS_OK) {
        return res;
    }
    const xmlChar *name = profile_parm_text(valset, "name");
    if (name == nullptr) {
        log_error("\nError: Missing session name.");
        res = STATUS_MISSING_PARAMETER;
    } else {
        res = STATUS_OK;
        // As with the start command, the limit check applies to named sessions and the default one
        // goes straight to handle_stop_session.
        if (!is_default_name(name)) {
            res = check_stop_sesion_cmd_limit(server_cb, name);
        }
        if (res == STATUS_OK) {
            res = handle_stop_session(server_cb, name, TESSOR_STOP_USER);
        }
    }
    val_free_value(valset);
    return res;
}

status_t connect_tarqserver_session(server_cb_t *server_cb, session_cfg_t *session_cfg) {
    if (server_cb == nullptr || session_cfg == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // Takes the profile directly from the caller rather than by name, so the lookup, the session
    // limit and the duplicate checks of handle_start_session do not apply; the caller has to make
    // sure that the profile has no session yet.
    session_cb_t *scb = add_session_cb(server_cb, session_cfg);
    if (scb == nullptr) {
        log_error("\nError: new tarqserver session could not be allocated\n");
        return STATUS_RESOURCE_DENIED;
    }
    status_t res = create_session(server_cb, scb, session_cfg);
    if (res != STATUS_OK) {
        // As in handle_start_session, a failed create is followed by the cleanup of the record,
        // with the status that is also returned.
        clear_server_cb_session(server_cb, scb, res);
    }
    return res;
}

status_t disconnect_tarqserver_session(server_cb_t *server_cb, const xmlChar *name) {
    // The controller kind sets no_reconnect on the record. Null arguments are rejected by
    // handle_stop_session, which also needs to find a saved profile under this name unless it is
    // the default one.
    return handle_stop_session(server_cb, name, TESSOR_STOP_CONTROLLER);
}
