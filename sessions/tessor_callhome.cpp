// Call Home (see tessor_callhome.h).
//
//   inactive --callhome_init (enabled) / callhome_start / callhome_start_yang--> active
//   active --callhome_stop / callhome_cleanup--> inactive
//   active --callhome_start_yang with restart-ok--> active (new address and ports)
//
// Active means the manager library listens and the block's loop serves it even with no
// session connected. Every accepted connection goes through accept_callhome.

#include "pemb/tessor_callhome.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mgr/mgr_callhome.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_connect.h"
#include "pemb/tessor_devices.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_hostkey.h"
#include "pemb/tessor_peer_addr.h"
#include "pemb/tessor_profile_store.h"
#include "pemb/tessor_request.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_show.h"
#include "pemb/tessor_users.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/qorv_core.h"
#include "qorv/val.h"

namespace {

// Decides, for a device that dials in, whether its connection becomes a session and with whose
// login. accept_callhome is the handler given to the manager library: it asks user_select_fn
// first, then looks for a saved session at the caller's address, then picks a call-home user; a
// login chosen by name gets a temporary profile in connect_callhome_session_user. The steps share
// their state through server_cb: the callhome flags and listener values, callhome_userQ with each
// user's failed addresses, and session_cfgQ. Temporary profiles are marked callhome, and
// sweep_ended_callhome clears out the ended ones when the next call arrives.
const char *S(const xmlChar *text) { return text != nullptr ? C(text) : ""; }

constexpr const char *kAnyAddress = "0.0.0.0";
// Goes into the profile made for a caller as the device's port. It has nothing to do with the
// ports listened on, and the connection already exists by the time it is used.
constexpr uint16_t kCallhomeNcPort = 830;

// One selector for the whole process, set by callhome_register_callback. While it is null,
// accept_callhome goes straight to the saved sessions and the call-home users.
callhome_user_select_fn_t user_select_fn = nullptr;

// Levelled messages that also tell the manager library the prompt was disturbed.
#define CH_SAY(out, level, fn, ...)                 \
    do {                                            \
        if (log_get_log_level() >= (level)) {       \
            fn(__VA_ARGS__);                        \
            (out) = true;                           \
        }                                           \
    } while (0)

// Frees the user without unlinking it, so the caller takes it off callhome_userQ first, as
// callhome_remove_user and callhome_free_users do. The failed addresses belong to the user and go
// with it.
void free_callhome_user(callhome_user_cb_t *user) {
    if (user == nullptr) {
        return;
    }
    while (!dlq_empty(&user->failed_addrQ)) {
        auto *f = static_cast<callhome_failed_addr_t *>(dlq_deque(&user->failed_addrQ));
        free(f->addr);
        free(f);
    }
    free(user->name);
    free(user);
}

bool has_failed(const callhome_user_cb_t *user, const xmlChar *peer) {
    for (auto *f = static_cast<callhome_failed_addr_t *>(dlq_firstEntry(&user->failed_addrQ));
         f != nullptr; f = static_cast<callhome_failed_addr_t *>(dlq_nextEntry(f))) {
        // Addresses are compared as text: the same host written in another form counts as a
        // different address and gets its own entry.
        if (xml_strcmp(f->addr, peer) == 0) {
            return true;
        }
    }
    return false;
}

// The peer goes once on the list of the call-home user 'id' (if there is one).
void add_failed_addr(server_cb_t *server_cb, const xmlChar *id, const xmlChar *peer,
                     bool &out) {
    // The lookup is by name, and a login that is not on callhome_userQ has no list to write to. A
    // login picked by the selector or taken from a saved session may be such a one, and then
    // nothing is recorded.
    callhome_user_cb_t *user = callhome_find_user(server_cb, id);
    if (user == nullptr || peer == nullptr || has_failed(user, peer)) {
        return;
    }
    CH_SAY(out, LOG_LEVEL_DEBUG, log_debug, "\nAdding failed addr '%s' for callhome-user '%s'",
           C(peer), C(id));
    auto *f = static_cast<callhome_failed_addr_t *>(calloc(1, sizeof(callhome_failed_addr_t)));
    // When calloc fails, the second test is skipped and free gets a null pointer, which does
    // nothing; when only the copy fails, the half-made entry is freed. Either way the user's list
    // stays as it was.
    if (f == nullptr || (f->addr = xml_strdup(peer)) == nullptr) {
        free(f);
        log_error("\nError: malloc failed for backptr");
        out = true;
        return;
    }
    dlq_enque(f, &user->failed_addrQ);
}

status_t do_start_callhome_server(server_cb_t *server_cb, const xmlChar *address,
                                  uint16_t port, uint16_t tls_port) {
    // An address passed in wins, then the configured one, then the wildcard address. Passing the
    // configured address again gives the same result as passing none.
    const xmlChar *configured = server_cb->callhome_address;
    const xmlChar *addr = address != nullptr && (configured == nullptr ||
                                                 xml_strcmp(address, configured) != 0)
                              ? address
                          : configured != nullptr ? configured
                                                  : X(kAnyAddress);
    // Zero means "not given" for both ports, and each falls back by itself: with port 6000 passed,
    // tls_port 0 and callhome_tls_port 6001 configured, the server listens on 6000 and 6001. With
    // nothing configured either, the built-in constant is used.
    if (port == 0) {
        port = server_cb->callhome_port != 0 ? server_cb->callhome_port : TESSOR_CALLHOME_PORT;
    }
    if (tls_port == 0) {
        tls_port = server_cb->callhome_tls_port != 0 ? server_cb->callhome_tls_port
                                                     : TESSOR_CALLHOME_TLS_PORT;
    }
    if (log_get_log_level() >= LOG_LEVEL_DEBUG2) {
        log_debug2("\nEnter start_callhome_server");
        log_debug2("\nStarting Call Home Server:");
        log_debug2_append("\n  IP Addr:  %s", C(addr));
        log_debug2_append("\n  SSH Port: %u", static_cast<unsigned>(port));
        log_debug2_append("\n  TLS Port: %u\n", static_cast<unsigned>(tls_port));
    }
    // The copy is made before the old callhome_active_address is freed further down, so the
    // address passed in may itself be the one now stored there.
    xmlChar *copy = xml_strdup(addr);
    if (copy == nullptr) {
        log_error("\nError: malloc failed");
        return STATUS_INTERNAL_MEM;
    }
    status_t res = mgr_callhome_init(copy, port, tls_port);
    // A failed start returns before server_cb is touched: the copy is freed here and the recorded
    // address and ports keep their earlier values.
    if (res != STATUS_OK) {
        free(copy);
        return res;
    }
    mgr_callhome_register_handler(accept_callhome);
    // From here on accept_callhome lets connections through, and server_cb owns the copy until the
    // next successful start replaces it.
    server_cb->callhome_active = true;
    free(server_cb->callhome_active_address);
    server_cb->callhome_active_address = copy;
    server_cb->callhome_active_port = port;
    server_cb->callhome_active_tls_port = tls_port;
    // Both listeners are named: a start without a TLS port listens for TLS too.
    const std::string shown = strchr(C(copy), ':') != nullptr
                                  ? "[" + std::string(C(copy)) + "]"
                                  : std::string(C(copy));
    // An address with a colon in it, so an IPv6 one, is shown in square brackets; without them the
    // port after the last colon would read as part of the address.
    log_info("\nCall Home server started OK: NETCONF over SSH on %s:%u, over TLS on %s:%u\n",
             shown.c_str(), static_cast<unsigned>(port), shown.c_str(),
             static_cast<unsigned>(tls_port));
    return STATUS_OK;
}

// The session made for a call-home profile goes, with the profile, when it did not
// start: its record first, so none is left pointing to the freed profile.
void drop_callhome_cfg(server_cb_t *server_cb, session_cfg_t *cfg, bool &out) {
    CH_SAY(out, LOG_LEVEL_DEBUG, log_debug, "\nRemoving failed session-cfg %s", S(cfg->name));
    // The detach can refuse, and then the profile has to stay in place, because the record that is
    // still in use points to it.
    if (detach_session_cfg(server_cb, cfg) != STATUS_OK) {
        return;   // still has a manager session: the session clean-up takes it later
    }
    remove_session_cfg(cfg);
}

void run_accept_fn(server_cb_t *server_cb, int sock, bool &out) {
    // The handler is optional and gets the descriptor the session runs on, not the listener's.
    // Both callers run it after the connect succeeded and before they close the listener's
    // descriptor.
    if (server_cb->callhome_accept_fn != nullptr) {
        CH_SAY(out, LOG_LEVEL_DEBUG, log_debug, "\nInvoking tarq-client Call Home handler\n");
        server_cb->callhome_accept_fn(sock);
    }
}

// Call-home profiles are made per connection: once their session has ended (or never
// got a record) they and their idle records go. Done here, between connections, as the
// session clean-up's callers still use the record after it.
void sweep_ended_callhome(server_cb_t *server_cb) {
    // The next entry is fetched before the current one is looked at, since retiring a profile
    // takes it out of the queue being walked.
    for (session_cfg_t *cfg = get_first_session_cfg(server_cb); cfg != nullptr;) {
        session_cfg_t *next = get_next_session_cfg(cfg);
        session_cb_t *scb = find_session_cb(server_cb, cfg->name);
        // A record found under the same name counts only if it points to this very profile, has no
        // manager session and is idle. One that is still connecting therefore keeps its profile.
        const bool ended = scb == nullptr || (scb->session_cfg == cfg && scb->mgr_sid == 0 &&
                                              scb->state == MGR_STATE_IDLE);
        if (cfg->callhome && ended) {
            // Auto-reconnect goes by the session's name, so the name is taken off before the
            // profile behind it goes away.
            session_unregister_auto_reconnect(server_cb, cfg->name);
            // Retired, not freed: a command asking a question may still hold the ended
            // record (current, with auto-reconnect) and its profile until its line ends.
            if (detach_session_cfg(server_cb, cfg) == STATUS_OK) {
                retire_session_cfg(cfg);
            }
        }
        cfg = next;
    }
}

// Every connection that does not become a session is closed with one line saying why
// (the manager library closes the socket when the handler refuses it).
bool closed_because(const xmlChar *peer, const std::string &why, bool &out) {
    // The result is fixed at false, so that a caller can write the line and refuse the connection
    // in one return statement.
    log_info("\nCall Home connection from '%s' closed: %s\n", S(peer), why.c_str());
    out = true;
    return false;
}

// Why no call-home user takes a connection, with what would change that.
std::string no_user_reason(server_cb_t *server_cb) {
    // Collects the names that have no saved user, quoted and separated by commas: two such users
    // bob and amy give "'bob', 'amy'". The comma is put in front of each name but the first.
    std::string missing;
    for (auto *u = static_cast<callhome_user_cb_t *>(dlq_firstEntry(&server_cb->callhome_userQ));
         u != nullptr; u = static_cast<callhome_user_cb_t *>(dlq_nextEntry(u))) {
        if (find_user_cfg(server_cb, u->name) == nullptr) {
            missing += std::string(missing.empty() ? "" : ", ") + "'" + C(u->name) + "'";
        }
    }
    if (dlq_empty(&server_cb->callhome_userQ)) {
        return "no free call-home user (none added: callhome-user add=NAME)";
    }
    if (!missing.empty()) {
        return "no free call-home user (no saved user " + missing + ": user-cfg create=NAME)";
    }
    // Reached when each call-home user has a saved user. After callhome_choose_user found nobody,
    // that means there are two or more of them and each has already failed for this address.
    return "no free call-home user";
}

// Adds the descriptor and the origin of the login at debug level. The line shown at the normal
// level comes from closed_because, which accept_callhome calls right after this, so the result
// here is not needed there.
bool reject(bool from_callback, int sock, const xmlChar *peer, bool &out) {
    if (log_get_log_level() >= LOG_LEVEL_DEBUG) {
        log_debug("\nDropping Call Home session: no user_cfg: %s provided",
                  from_callback ? "callback" : "callhome-user");
        log_debug_append(" FD: %d, addr: '%s'", sock, S(peer));
        out = true;
    }
    return false;
}

// The connect parameter 'name' as text, or NULL.
const xmlChar *connect_parm(val_value_t *valset, const char *name) {
    val_value_t *val = val_find_child(valset, nullptr, X(name));
    // A parameter whose own status is not OK is treated as if it had not been given.
    return val != nullptr && val->res == STATUS_OK ? val_get_str(val) : nullptr;
}

// A missing file of the (private) user record from the connect parameters.
bool fill_in(xmlChar **field, val_value_t *valset, const char *name) {
    // A value the user record already has wins over the connect parameter.
    if (*field != nullptr) {
        return true;
    }
    const xmlChar *text = connect_parm(valset, name);
    // A parameter that was not given leaves the field null and still counts as success. False
    // means one thing, that the copy could not be allocated, and the caller reports it as a memory
    // error.
    return text == nullptr || (*field = xml_strdup(text)) != nullptr;
}

// A call is NETCONF over the listener's transport: a saved session takes it only when it
// is such a session itself (a RESTCONF or plain TCP one could never log in on it).
bool can_take_call(const session_cfg_t *cfg, mgr_ch_proto_t proto) {
    const device_cfg_t *dev = cfg->device_cfg;
    if (dev == nullptr) {
        return false;
    }
    // The protocols field holds one bit per protocol number, so a profile passes when at least one
    // of the two NETCONF bits is set. A field of 0 states no choice and passes as well.
    const uint16_t netconf = static_cast<uint16_t>((1u << QORV_PROTO_NETCONF10) |
                                                   (1u << QORV_PROTO_NETCONF11));
    if (dev->protocols != 0 && (dev->protocols & netconf) == 0) {
        return false;
    }
    switch (proto) {
    case MGR_CH_PROTO_SSH:
        // A transport of 0 counts as SSH: a profile that names none matches a call on the SSH
        // listener and not one on the TLS listener.
        return dev->transport == 0 || dev->transport == TESSOR_TRANSPORT_SSH;
    case MGR_CH_PROTO_TLS:
        return dev->transport == TESSOR_TRANSPORT_NETCONF_TLS ||
               dev->transport == TESSOR_TRANSPORT_RESTCONF_TLS;
    default:
        return false;
    }
}

// The first saved session at the caller's address that can take the call.
session_cfg_t *find_cfg_for_call(server_cb_t *server_cb, const xmlChar *peer,
                                 mgr_ch_proto_t proto) {
    // The two lists run in step, entry for entry, so that the position found among the addresses
    // also picks the profile. With three saved sessions of which the second cannot take the call,
    // position 1 means the third session. Adding to one list without the other would hand the call
    // to the wrong login.
    std::vector<session_cfg_t *> cfgs;
    std::vector<std::string> servers;
    for (session_cfg_t *cfg = get_first_session_cfg(server_cb); cfg != nullptr;
         cfg = get_next_session_cfg(cfg)) {
        if (cfg->device_cfg != nullptr && cfg->device_cfg->server != nullptr &&
            can_take_call(cfg, proto)) {
            cfgs.push_back(cfg);
            servers.emplace_back(C(cfg->device_cfg->server));
        }
    }
    // A negative position means that no address matched. The search is given a time budget, as it
    // runs inside the accept handler and the caller is waiting.
    const int at = peer_addr_find(servers, C(peer), PEER_ADDR_RESOLVE_BUDGET_MS);
    return at >= 0 ? cfgs[static_cast<size_t>(at)] : nullptr;
}

// Step 4 of the accept: a session profile for the peer address. TRUE when it decided
// (*accepted tells how); FALSE to go on with the call-home users.
bool accept_by_profile(server_cb_t *server_cb, int sock, const xmlChar *peer,
                       mgr_ch_proto_t proto, bool &out, bool *accepted) {
    session_cfg_t *cfg = find_cfg_for_call(server_cb, peer, proto);
    if (cfg == nullptr) {
        return false;
    }
    // The match may be a temporary profile from an earlier call by the same address that still has
    // its record. A further call then gets a clone under the next free name: while bob-callhome-1
    // is in use, the new session becomes bob-callhome-2. A saved session is not cloned, so a
    // second call for it fails as already connected.
    if (cfg->callhome && find_session_cb(server_cb, cfg->name) != nullptr) {
        CH_SAY(out, LOG_LEVEL_DEBUG2, log_debug2, "\nMaking new Call Home session cfg");
        const std::string name = get_callhome_session_name(
            server_cb, cfg->user_cfg != nullptr ? cfg->user_cfg->name : nullptr);
        // Without a free name or a clone the profile does not decide, and the call goes on to the
        // call-home users.
        if (name.empty()) {
            return false;
        }
        status_t res = STATUS_OK;
        session_cfg_t *copy = new_session_cfg_clone(X(name.c_str()), cfg, &res);
        if (copy == nullptr) {
            return false;
        }
        // The mark makes the clone temporary: sweep_ended_callhome and the failure path below
        // remove marked profiles and leave saved ones alone. It has to be in session_cfgQ too, as
        // that is where its name is looked up.
        copy->callhome = true;
        dlq_enque(copy, &server_cb->session_cfgQ);
        cfg = copy;
    }
    CH_SAY(out, LOG_LEVEL_DEBUG2, log_debug2,
           "\nAttempting Call Home session FD:%d: to '%s' with session_cfg '%s'", sock, C(peer),
           S(cfg->name));
    cfg->callhome_matched = false;
    // The session owns its own descriptor; 'sock' stays the manager library's to close
    // when this fails, and ours to close when it works.
    const int own = dup(sock);
    // When dup fails, no connect is tried, and the call ends in the same failure path as a session
    // that could not start.
    status_t res = own < 0 ? static_cast<status_t>(STATUS_OPERATION_FAILED)
                           : connect_callhome_session(server_cb, cfg, own, proto, &out);
    if (res == STATUS_OK) {
        CH_SAY(out, LOG_LEVEL_DEBUG2, log_debug2, "\nCall Home session connect OK");
        if (!cfg->callhome) {
            // Matched by address alone: another device behind that address gets this
            // login too, so whose login it is is said every time. The session's report
            // (or its failure) follows and redraws the prompt once for both.
            log_info("\nCall Home: call from %s taken by saved session '%s' (user %s)\n",
                     C(peer), S(cfg->name),
                     S(cfg->user_cfg != nullptr ? cfg->user_cfg->user : nullptr));
        }
        cfg->callhome_matched = true;
        // Looked up only now, because the connect may have just created the record.
        session_cb_t *scb = find_session_cb(server_cb, cfg->name);
        if (scb != nullptr) {
            scb->is_callhome = true;
        }
        run_accept_fn(server_cb, own, out);
        // The session holds its own duplicate, so closing this one does not end the connection.
        // Leaving it open would leak one descriptor per accepted call.
        close(sock);
        *accepted = true;
        return true;
    }
    // The name and the reason are copied into strings before drop_callhome_cfg, which may free the
    // profile they are taken from.
    std::string name = S(cfg->name);
    const session_cb_t *running = find_session_cb(server_cb, cfg->name);
    // A manager session on the record means that an earlier connection holds this profile; the
    // plain status text would not tell the user that.
    const std::string why =
        running != nullptr && running->mgr_sid != 0
            ? "session '" + name + "' is already connected"
            : "session '" + name + "' could not start (" + get_error_string(res) + ")";
    // Only a temporary profile is removed after a failure. A saved one stays in the list for the
    // next call.
    if (cfg->callhome) {
        drop_callhome_cfg(server_cb, cfg, out);
        name = "none";
    }
    log_info("\nCall Home session FD:%d: to '%s' with session_cfg '%s' failed\n(%s)\n", sock,
             C(peer), name.c_str(), get_error_string(res));
    *accepted = closed_because(peer, why, out);
    // True although the call was refused: a matching profile settles the matter, and the call-home
    // users are not tried after it.
    return true;
}

// The login of a call-home user is the saved user of that name: without one, every
// device that calls in is turned away.
void warn_if_no_saved_user(server_cb_t *server_cb, const xmlChar *name) {
    if (name != nullptr && find_user_cfg(server_cb, name) == nullptr) {
        log_warn("\nWarning: no saved user '%s' exists: devices that call in are turned "
                 "away until one is made, e.g. with: user-cfg create=%s user-name=LOGIN "
                 "password=PASSWORD\n",
                 C(name), C(name));
    }
}

}  // namespace

/* ---------------- listener ---------------- */

status_t callhome_init(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return STATUS_OK;
    }
    // Users named on the command line are checked here: the users file loads after
    // the parameters. A controller keeps its users elsewhere.
    if (server_cb->program_mode != PROG_MODE_CONTROLLER) {
        // This only warns. A user without a saved login stays on the list and starts to work once
        // a saved user of that name exists, since the lookup is repeated for each call.
        for (auto *u = static_cast<callhome_user_cb_t *>(dlq_firstEntry(&server_cb->callhome_userQ));
             u != nullptr; u = static_cast<callhome_user_cb_t *>(dlq_nextEntry(u))) {
            warn_if_no_saved_user(server_cb, u->name);
        }
    }
    server_cb->callhome_active = false;
    if (!server_cb->callhome_enabled) {
        return STATUS_OK;
    }
    // Null and zeros ask do_start_callhome_server for the configured values, or the built-in ones
    // where nothing is configured.
    status_t res = do_start_callhome_server(server_cb, nullptr, 0, 0);
    server_cb->callhome_restart_needed = false;
    return res;
}

void callhome_cleanup(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    // The server is stopped before the users go, so the listener is closed by the time their list
    // is emptied.
    callhome_stop(server_cb);
    callhome_free_users(server_cb);
}

status_t callhome_start(server_cb_t *server_cb) {
    // STATUS_OK here does not prove that something is listening: a disabled server is left alone
    // and reports success as well. Look at callhome_active to know.
    if (server_cb == nullptr || !server_cb->callhome_enabled || server_cb->callhome_active) {
        return STATUS_OK;
    }
    // Always a real start: being shown active with nothing listening helps nobody, so
    // the configured values are (re)applied whether or not they changed.
    mgr_callhome_cleanup();
    status_t res = do_start_callhome_server(server_cb, nullptr, 0, 0);
    if (res == STATUS_OK) {
        server_cb->callhome_restart_needed = false;
    }
    return res;
}

status_t callhome_start_yang(server_cb_t *server_cb, const xmlChar *address, uint16_t port,
                             uint16_t tls_port, bool restart_ok) {
    if (server_cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    // An explicit start overrides a disabled configuration. The flag has to be set, as
    // accept_callhome turns callers away without it, and it stays set even if the start is refused
    // or fails below.
    if (!server_cb->callhome_enabled) {
        log_debug("\nEnabling Call Home Server");
        server_cb->callhome_enabled = true;
    }
    if (server_cb->callhome_active) {
        if (!restart_ok) {
            log_info("\nCall Home server is running, cannot restart");
            return STATUS_OPERATION_FAILED;
        }
        log_info("\nStopping Call Home server before restart");
        // The old listener is gone before the new one is tried. If the new address or ports cannot
        // be used, Call Home ends up stopped, not back on the old ones.
        callhome_stop(server_cb);
    }
    mgr_callhome_cleanup();
    status_t res = do_start_callhome_server(server_cb, address, port, tls_port);
    if (res == STATUS_OK) {
        server_cb->callhome_active = true;
        server_cb->callhome_restart_needed = false;
    }
    return res;
}

void callhome_stop(server_cb_t *server_cb) {
    if (server_cb == nullptr || !server_cb->callhome_active) {
        return;
    }
    log_debug2("\nStopping Call Home Server");
    mgr_callhome_cleanup();
    // The flag alone marks the stop. The active address and ports keep their last values, which is
    // why they should be read only while callhome_active is true.
    server_cb->callhome_active = false;
    log_info("\nCall Home server stopped OK\n");
}

/* ---------------- users ---------------- */

callhome_user_cb_t *callhome_find_user(server_cb_t *server_cb, const xmlChar *user) {
    if (server_cb == nullptr || user == nullptr) {
        return nullptr;
    }
    for (auto *u = static_cast<callhome_user_cb_t *>(dlq_firstEntry(&server_cb->callhome_userQ));
         u != nullptr; u = static_cast<callhome_user_cb_t *>(dlq_nextEntry(u))) {
        if (xml_strcmp(u->name, user) == 0) {
            return u;
        }
    }
    return nullptr;
}

status_t callhome_add_user(server_cb_t *server_cb, const xmlChar *user) {
    if (server_cb == nullptr || user == nullptr) {
        return STATUS_OK;
    }
    // Names are kept unique, so that callhome_find_user and the failed-address list of a name
    // refer to one entry. Adding a name twice is reported and counts as success.
    if (callhome_find_user(server_cb, user) != nullptr) {
        log_info("\nCall Home user '%s' already added\n", C(user));
        return STATUS_OK;
    }
    auto *u = static_cast<callhome_user_cb_t *>(calloc(1, sizeof(callhome_user_cb_t)));
    // The name is copied only if the entry was allocated. Nothing else hangs on the entry yet, so
    // freeing it is enough when either step fails.
    if (u == nullptr || (u->name = xml_strdup(user)) == nullptr) {
        free(u);
        log_info("\nCannot create Call Home user '%s'\n", C(user));
        return STATUS_INTERNAL_MEM;
    }
    // The list must be set up before the user is queued, because has_failed and the clean-up walk
    // it without checking.
    dlq_createSQue(&u->failed_addrQ);
    log_info("\nAdding Call Home user '%s'\n", C(user));
    dlq_enque(u, &server_cb->callhome_userQ);
    return STATUS_OK;
}

status_t callhome_remove_user(server_cb_t *server_cb, const xmlChar *user) {
    // The lookup accepts a null name and finds nothing, so a missing name ends in the "not found"
    // message and STATUS_OK.
    callhome_user_cb_t *u = callhome_find_user(server_cb, user);
    if (u == nullptr) {
        log_info("\nCall Home user '%s' not found\n", S(user));
        return STATUS_OK;
    }
    log_info("\nRemoving Call Home user '%s'\n", C(user));
    // Unlinked first, since the queue links are part of the memory freed next. The failed
    // addresses go too: a user who is removed and added again starts with an empty list.
    dlq_remove(u);
    free_callhome_user(u);
    return STATUS_OK;
}

void callhome_free_users(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    while (!dlq_empty(&server_cb->callhome_userQ)) {
        free_callhome_user(static_cast<callhome_user_cb_t *>(dlq_deque(&server_cb->callhome_userQ)));
    }
}

// Gives the users another chance at the addresses that failed before. With two or more users,
// callhome_choose_user passes over a user for an address on its list until that list is emptied
// here or the user is removed.
void callhome_clear_all_failed(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    for (auto *u = static_cast<callhome_user_cb_t *>(dlq_firstEntry(&server_cb->callhome_userQ));
         u != nullptr; u = static_cast<callhome_user_cb_t *>(dlq_nextEntry(u))) {
        if (dlq_empty(&u->failed_addrQ)) {
            continue;
        }
        log_debug4("\nClearing failed addresses for callhome-user '%s'", C(u->name));
        while (!dlq_empty(&u->failed_addrQ)) {
            auto *f = static_cast<callhome_failed_addr_t *>(dlq_deque(&u->failed_addrQ));
            free(f->addr);
            free(f);
        }
    }
}

// The last registration wins, and a null function switches the selection off again.
void callhome_register_callback(callhome_user_select_fn_t fn) { user_select_fn = fn; }

std::string get_callhome_session_name(server_cb_t *server_cb, const xmlChar *userid) {
    if (server_cb == nullptr || userid == nullptr) {
        return "";
    }
    // Takes the lowest free number, so gaps are filled: with bob-callhome-1 and bob-callhome-3 in
    // the list, the result is bob-callhome-2. The name is not reserved; it counts as taken once a
    // profile with it is in session_cfgQ, so the caller should queue one before asking again.
    for (unsigned n = 1; n <= CALLHOME_MAX_SESSION_NUM; ++n) {
        std::string name = std::string(C(userid)) + "-callhome-" + std::to_string(n);
        if (find_session_cfg(server_cb, X(name.c_str())) == nullptr) {
            return name;
        }
    }
    // An empty name is the failure value, both here and for a missing user, and callers must test
    // for it before building a profile.
    log_warn("\nWarning: all callhome sessions in use for user %s", C(userid));
    return "";
}

callhome_user_cb_t *callhome_choose_user(server_cb_t *server_cb, const xmlChar *peer) {
    if (server_cb == nullptr || dlq_empty(&server_cb->callhome_userQ)) {
        return nullptr;
    }
    auto *first = static_cast<callhome_user_cb_t *>(dlq_firstEntry(&server_cb->callhome_userQ));
    // With a single user the failed list is ignored, though a saved user is still required.
    if (dlq_nextEntry(first) == nullptr) {
        // The only user is always tried: nobody else could do better.
        return find_user_cfg(server_cb, first->name) != nullptr ? first : nullptr;
    }
    // The order of the queue is the order of preference. With amy before bob, a new address gets
    // amy; once amy has failed for it, the next call from there gets bob; once both have failed,
    // nobody is chosen.
    for (callhome_user_cb_t *u = first; u != nullptr;
         u = static_cast<callhome_user_cb_t *>(dlq_nextEntry(u))) {
        if (!has_failed(u, peer) && find_user_cfg(server_cb, u->name) != nullptr) {
            return u;
        }
    }
    return nullptr;
}

/* ---------------- sessions ---------------- */

status_t connect_callhome_session(server_cb_t *server_cb, session_cfg_t *session_cfg, int sock,
                                  mgr_ch_proto_t proto, bool *output_printed) {
    // The flag is optional for the caller; binding a local in its place lets the code below set it
    // without a test.
    bool dummy = false;
    bool &out = output_printed != nullptr ? *output_printed : dummy;
    if (server_cb == nullptr || session_cfg == nullptr || session_cfg->user_cfg == nullptr ||
        session_cfg->device_cfg == nullptr) {
        // This function takes over the descriptor: each refusal before create_session_ex closes
        // it, so the caller must not close it again.
        if (sock >= 0) {
            close(sock);
        }
        return STATUS_OPERATION_FAILED;
    }
    session_cb_t *scb = find_session_cb(server_cb, session_cfg->name);
    // A record still bringing a session up counts as connected: it has its socket.
    if (scb != nullptr && (session_connected(scb) || scb->mgr_sid != 0)) {
        log_error("\nError: saved session '%s' already connected\n", S(session_cfg->name));
        out = true;
        close(sock);
        return STATUS_RESOURCE_DENIED;
    }
    // A saved session that has not been used yet has no record. One left from an earlier
    // connection is used again after it has been cleaned.
    if (scb == nullptr) {
        scb = add_session_cb(server_cb, session_cfg);
        if (scb == nullptr) {
            log_error("\nError: new session could not be allocated\n");
            out = true;
            close(sock);
            return STATUS_RESOURCE_DENIED;
        }
    }
    // A persistent device dials the same profile again: the record it used before starts
    // its post-connect steps (the report, the modules) afresh, as a typed connect does.
    clean_session_cb_vars(scb);
    // Has to be set before create_session_ex, which brings the session up from this record. A
    // record used again may still carry the transport of the call before.
    scb->callhome_tls = proto == MGR_CH_PROTO_TLS;
    // Kept apart from out, so that a session that printed nothing does not erase the note that
    // something was printed earlier.
    bool shown = false;
    status_t res = create_session_ex(server_cb, scb, session_cfg, sock, &shown);
    out = out || shown;
    if (res != STATUS_OK) {
        // The record goes back to its cleared state, and the profile is left to the caller:
        // accept_by_profile knows whether it is a temporary one.
        clear_server_cb_session(server_cb, scb, res);
        return res;
    }
    if (server_cb->program_mode == PROG_MODE_CONTROLLER) {
        session_cfg->controller_started = true;
    }
    return STATUS_OK;
}

status_t connect_callhome_session_user(server_cb_t *server_cb, const xmlChar *peer,
                                       user_cfg_t *user_cfg, int sock, mgr_ch_proto_t proto,
                                       bool *output_printed) {
    bool dummy = false;
    bool &out = output_printed != nullptr ? *output_printed : dummy;
    // As in connect_callhome_session, the descriptor belongs to this function from the start, and
    // each early return below closes it.
    if (server_cb == nullptr || peer == nullptr || user_cfg == nullptr) {
        close(sock);
        return STATUS_INTERNAL_PTR;
    }
    // The connect parameters stand in for key and certificate files that the saved user does not
    // name.
    val_value_t *connect = tessor_vars_get_connect_valset();
    if (connect == nullptr) {
        close(sock);
        return STATUS_OPERATION_FAILED;
    }
    // The attempt works on a private copy: the saved profile stays as the user made it.
    status_t res = STATUS_OK;
    user_cfg_t *user = new_user_cfg_clone(nullptr, user_cfg, &res);
    if (user == nullptr) {
        close(sock);
        return res != STATUS_OK ? res : static_cast<status_t>(STATUS_INTERNAL_MEM);
    }
    user->ssl_fallback_ok = false;
    // Only the files for the call's own transport are looked at, and only the empty ones are
    // filled: a user with a certificate but no key keeps the certificate and takes the key from
    // the parameters. The chain stops at the first copy that fails.
    const bool filled =
        proto == MGR_CH_PROTO_TLS
            ? fill_in(&user->ssl_certificate, connect, "ssl-certificate") &&
                  fill_in(&user->ssl_key, connect, "ssl-key") &&
                  fill_in(&user->ssl_trust_store, connect, "ssl-trust-store")
            : fill_in(&user->public_key, connect, "public-key") &&
                  fill_in(&user->private_key, connect, "private-key");
    if (!filled) {
        free_user_cfg(user);
        close(sock);
        return STATUS_INTERNAL_MEM;
    }
    // From the cloned user to the finished profile, the clone has no other owner, so each failure
    // in between frees it by hand.
    const std::string name = get_callhome_session_name(server_cb, user->name);
    if (name.empty()) {
        free_user_cfg(user);
        close(sock);
        return STATUS_RESOURCE_DENIED;
    }
    // Starts empty and gets the two NETCONF versions, so can_take_call accepts this profile when
    // the same address calls again.
    uint16_t protocols = 0;
    qorv_set_val_protocol_enabled(QORV_PROTO_NETCONF10, &protocols);
    qorv_set_val_protocol_enabled(QORV_PROTO_NETCONF11, &protocols);
    session_cfg_t *cfg = new_session_cfg_user(X(name.c_str()), peer, user, kCallhomeNcPort,
                                              protocols, nullptr, &res);
    if (cfg == nullptr) {
        free_user_cfg(user);
        close(sock);
        return res != STATUS_OK ? res : static_cast<status_t>(STATUS_OPERATION_FAILED);
    }
    // The copy is not a saved record, so it goes with the profile.
    cfg->callhome = true;
    // Queued before the record is made, so that the name is taken and the profile can be found by
    // name while the session comes up.
    dlq_enque(cfg, &server_cb->session_cfgQ);
    session_cb_t *scb = add_session_cb(server_cb, cfg);
    if (scb == nullptr) {
        log_error("\nError: new callhome session could not be allocated\n");
        out = true;
        // The profile takes the cloned user with it, so there is no separate free_user_cfg here;
        // freeing it again would be a double free.
        remove_session_cfg(cfg);
        close(sock);
        return STATUS_RESOURCE_DENIED;
    }
    scb->callhome_tls = proto == MGR_CH_PROTO_TLS;
    bool shown = false;
    res = create_session_ex(server_cb, scb, cfg, sock, &shown);
    out = out || shown;
    if (res != STATUS_OK) {
        // The record is cleared first, as drop_callhome_cfg cannot detach a record that still has
        // its manager session.
        clear_server_cb_session(server_cb, scb, res);
        drop_callhome_cfg(server_cb, cfg, out);
        return res;
    }
    if (server_cb->program_mode == PROG_MODE_CONTROLLER) {
        cfg->controller_started = true;
    }
    return STATUS_OK;
}

// The result decides who closes sock. On true the session runs on a duplicate and sock has been
// closed here; on false it is still open and is left to the manager library. A new exit from this
// function has to keep to that.
bool accept_callhome(int sock, const xmlChar *peer_addr, mgr_ch_proto_t proto,
                     bool *output_printed) {
    bool dummy = false;
    bool &out = output_printed != nullptr ? *output_printed : dummy;
    CH_SAY(out, LOG_LEVEL_DEBUG4, log_debug4,
           "\npemb: Enter accept_callhome for FD %d, s: '%s' p: %d", sock, S(peer_addr),
           static_cast<int>(proto));
    server_cb_t *server_cb = get_default_server_cb();
    // The null test comes before the address is used as text further down; closed_because itself
    // copes with a null address.
    if (server_cb == nullptr || peer_addr == nullptr) {
        return closed_because(peer_addr, "no client context takes it", out);
    }
    if (!server_cb->callhome_enabled) {
        CH_SAY(out, LOG_LEVEL_DEBUG, log_debug, "\nCall Home disabled by configuration");
        return closed_because(peer_addr, "Call Home is disabled", out);
    }
    if (!server_cb->callhome_active) {
        CH_SAY(out, LOG_LEVEL_DEBUG, log_debug, "\nCall Home Server currently stopped");
        return closed_because(peer_addr, "the Call Home server is stopped", out);
    }
    // Done before a profile is matched or named, so that ended temporary sessions give their names
    // back and are not picked for this call.
    sweep_ended_callhome(server_cb);
    user_cfg_t *user = nullptr;
    bool from_callback = false;
    if (user_select_fn != nullptr) {
        CH_SAY(out, LOG_LEVEL_DEBUG2, log_debug2,
               "\nTrying callhome_user_select callback to get callhome-user");
        // The selector has three answers: drop set refuses the call, a name fixes the login, and
        // null leaves the choice to the steps below. The drop flag is looked at first, so it wins
        // over a name.
        bool drop = false;
        const xmlChar *id = user_select_fn(peer_addr, proto, &drop);
        if (drop) {
            CH_SAY(out, LOG_LEVEL_DEBUG2, log_debug2,
                   "\nDropping Call Home request by user_select_fn");
            return closed_because(peer_addr, "dropped by the host's user selection", out);
        }
        if (id != nullptr) {
            CH_SAY(out, LOG_LEVEL_DEBUG2, log_debug2,
                   "\nGet callhome-user '%s' from user_select_fn", C(id));
            from_callback = true;
            user = find_user_cfg(server_cb, id);
            // A name without a saved user ends the call. It does not fall back to the saved
            // sessions or the call-home users, as the selector has already made its choice.
            if (user == nullptr) {
                reject(true, sock, peer_addr, out);
                return closed_because(peer_addr,
                                      "no user profile '" + std::string(C(id)) + "'", out);
            }
        } else {
            CH_SAY(out, LOG_LEVEL_DEBUG2, log_debug2,
                   "\nDid not get a callhome-user from user_select_fn");
        }
    }
    // Skipped when the selector named a user: that login is used even if a saved session exists
    // for the address.
    if (user == nullptr) {
        bool accepted = false;
        if (accept_by_profile(server_cb, sock, peer_addr, proto, out, &accepted)) {
            return accepted;
        }
        callhome_user_cb_t *chuser = callhome_choose_user(server_cb, peer_addr);
        // callhome_choose_user returns an entry of the call-home list, which holds just a name.
        // The login data comes from the saved user of that name.
        user = chuser != nullptr ? find_user_cfg(server_cb, chuser->name) : nullptr;
        if (user == nullptr) {
            reject(false, sock, peer_addr, out);
            return closed_because(peer_addr, no_user_reason(server_cb), out);
        }
    }
    CH_SAY(out, LOG_LEVEL_DEBUG2, log_debug2,
           "\nAttempting Call Home session FD:%d: to '%s' with user_cfg '%s'", sock,
           C(peer_addr), S(user->name));
    // Duplicated for the same reason as in accept_by_profile: the connect closes its descriptor on
    // failure, while sock must stay open for the manager library.
    const int own = dup(sock);
    status_t res = own < 0 ? static_cast<status_t>(STATUS_OPERATION_FAILED)
                           : connect_callhome_session_user(server_cb, peer_addr, user, own,
                                                           proto, &out);
    if (res == STATUS_OK) {
        CH_SAY(out, LOG_LEVEL_DEBUG2, log_debug2, "\nCall Home session connect OK");
        run_accept_fn(server_cb, own, out);
        close(sock);
        return true;
    }
    // Remembers the failure, so that the next call from this address goes to another call-home
    // user if there is one. This covers a session that could not be started; a login that fails
    // later is recorded in callhome_session_cleared.
    add_failed_addr(server_cb, user->name, peer_addr, out);
    reject(from_callback, sock, peer_addr, out);
    return closed_because(peer_addr,
                          "a session as user '" + std::string(S(user->name)) +
                              "' could not start (" + get_error_string(res) + ")",
                          out);
}

// Looks at a session as it is cleared and records a login that failed after the accept had
// returned. True tells the caller that nothing was printed and the prompt can stay; false covers
// both a reported failure and a session that is no concern of this function.
bool callhome_session_cleared(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return false;
    }
    const session_cfg_t *cfg = session_cb->session_cfg;
    // Saved sessions that took a call are left out too, since the callhome mark is set on
    // temporary profiles alone.
    if (cfg == nullptr || !cfg->callhome || cfg->user_cfg == nullptr ||
        cfg->device_cfg == nullptr) {
        return false;
    }
    // Cleared while still connecting or coming up: the login did not work. Known only
    // now, as the handshake runs after the accept.
    if (session_cb->state != MGR_STATE_CONNECTING && session_cb->state != MGR_STATE_BRINGUP) {
        return false;
    }
    bool out = false;
    // One that ended at the device's host key tried no login: its user is not to blame.
    bool quiet = false;
    // The address recorded is the server of the profile, which was made from the peer's address.
    // It is therefore the same text that has_failed compares at the next call.
    if (!tessor_hostkey_stopped_at_key(session_cb->mgr_sid, &quiet)) {
        add_failed_addr(server_cb, cfg->user_cfg->name, cfg->device_cfg->server, out);
    }
    if (quiet) {
        return true;   // a key refused before: said once already, the prompt stays as it is
    }
    // Why is in the manager library's error just before (the SSH or TLS failure, the
    // peer gone, the connect time-out).
    closed_because(cfg->device_cfg->server,
                   "session '" + std::string(S(cfg->name)) + "' ended before it was up", out);
    // The line was printed outside a command, so the prompt has to be drawn again.
    server_cb->redisplay = true;
    return false;
}

/* ---------------- show ---------------- */

void show_tessor_callhome(server_cb_t *server_cb, uint32_t mode) {
    if (server_cb == nullptr) {
        return;
    }
    log_info("\nCall Home Enabled: %s", server_cb->callhome_enabled ? "true" : "false");
    log_info("\nCall Home Active: %s", server_cb->callhome_active ? "true" : "false");
    // Address and ports outlive a stop, so they are shown only while the server is active.
    if (server_cb->callhome_active && server_cb->callhome_active_address != nullptr) {
        log_info("\n  NETCONF over SSH Socket: %s:%u", C(server_cb->callhome_active_address),
                 static_cast<unsigned>(server_cb->callhome_active_port));
        log_info("\n  NETCONF over TLS Socket: %s:%u", C(server_cb->callhome_active_address),
                 static_cast<unsigned>(server_cb->callhome_active_tls_port));
    }
    if (mode == HELP_MODE_BRIEF) {
        log_info("\n\n");
        return;
    }
    log_info("\nCall Home Users: %u", static_cast<unsigned>(dlq_count(&server_cb->callhome_userQ)));
    for (auto *u = static_cast<callhome_user_cb_t *>(dlq_firstEntry(&server_cb->callhome_userQ));
         u != nullptr; u = static_cast<callhome_user_cb_t *>(dlq_nextEntry(u))) {
        log_info("\n  %s", C(u->name));
        // "[cfg: N]" marks a call-home user without a saved user, whom callhome_choose_user passes
        // over.
        log_info("%s", find_user_cfg(server_cb, u->name) != nullptr ? " [cfg: Y]" : " [cfg: N]");
    }
    do_show_connected_callhome(server_cb, static_cast<help_mode_t>(mode));
    log_info("\n");
}

/* ---------------- commands ---------------- */

status_t do_callhome_server(server_cb_t *server_cb, session_cb_t *session_cb,
                            obj_template_t *rpc, const xmlChar *line, uint32_t len) {
    status_t res = STATUS_OK;
    // Parses what follows the command name. On an error the set is still released, as it may have
    // been partly built.
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != STATUS_OK) {
        val_free_value(valset);
        return res;
    }
    // If both are present, start wins over stop. With neither, nothing changes and the status
    // stays OK.
    if (request_parm(valset, "start") != nullptr) {
        val_value_t *addr = request_parm(valset, "callhome-address");
        val_value_t *port = request_parm(valset, "callhome-port");
        val_value_t *tls = request_parm(valset, "callhome-tls-port");
        // A parameter left out is passed as null or 0, which do_start_callhome_server replaces
        // with the configured or built-in value. The address still belongs to valset, which is why
        // the set is freed only after the call.
        res = callhome_start_yang(server_cb, addr != nullptr ? addr->str : nullptr,
                                  port != nullptr ? static_cast<uint16_t>(port->unum) : 0,
                                  tls != nullptr ? static_cast<uint16_t>(tls->unum) : 0,
                                  request_parm(valset, "restart-ok") != nullptr);
    } else if (request_parm(valset, "stop") != nullptr) {
        callhome_stop(server_cb);
    }
    val_free_value(valset);
    return res;
}

status_t do_callhome_user(server_cb_t *server_cb, session_cb_t *session_cb,
                          obj_template_t *rpc, const xmlChar *line, uint32_t len) {
    status_t res = STATUS_OK;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != STATUS_OK) {
        val_free_value(valset);
        return res;
    }
    // One action per command: when add is present, remove is not looked at.
    if (val_value_t *add = request_parm(valset, "add")) {
        const xmlChar *name = val_get_str(add);
        callhome_add_user(server_cb, name);
        // Said on each add, even for a name that is already on the list, because the saved user
        // may still be missing.
        warn_if_no_saved_user(server_cb, name);
    } else if (val_value_t *remove = request_parm(valset, "remove")) {
        callhome_remove_user(server_cb, val_get_str(remove));
    }
    val_free_value(valset);
    return STATUS_OK;
}
