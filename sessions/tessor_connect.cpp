// Connect and close: the connect command, the choice of transport and port, the call
// that opens the manager session, and <close-session>.
//
//   idle (1, 2) --create_session_ex--> 3 connect started --(session handler)--> 4, 5
//        ^                                   |
//        +------- any failure: state 2 ------+
//   5 ready --send_close_session_to_server--> 8 close-session sent
//
// A connect refused before the manager call (already connected, bad parameters) never
// changes a live session.

#include "pemb/tessor_connect.h"
#include "pemb/tessor_group.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mgr/mgr.h"
#include "mgr/mgr_rpc.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_lost_session.h"
#include "pemb/tessor_modset_share.h"
#include "pemb/tessor_request.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_session_cmds.h"
#include "pemb/tessor_users.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "pemb/tessor_passwd.h"
#include "pemb/tessor_profile_store.h"
#include "pemb/tessor_record_test.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv_core.h"
#include "qorv/qorv_names.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"

namespace {

tessor_new_session_fn_t new_session_fn = mgr_ses_new_session;

// Room for a local server name given as prompt-name: 513 characters and the NUL.
constexpr size_t kServerNameSize = 514;
constexpr uint16_t kDefaultNcPort = 830;

// A leaf of the parameter set that is present and set; a leaf present without a value
// counts as absent.
val_value_t *set_leaf(val_value_t *valset, const char *name) {
    if (valset == nullptr) {
        return nullptr;
    }
    val_value_t *leaf = val_find_child(valset, nullptr, X(name));
    if (leaf == nullptr || leaf->res != STATUS_OK) {
        return nullptr;
    }
    if (leaf->str == nullptr && leaf->btyp != QORV_BT_EMPTY) {
        return nullptr;
    }
    return leaf;
}

const xmlChar *set_text(val_value_t *valset, const char *name) {
    val_value_t *leaf = set_leaf(valset, name);
    return leaf != nullptr ? leaf->str : nullptr;
}

void remove_leaf(val_value_t *valset, const char *name) {
    if (valset == nullptr) {
        return;
    }
    val_value_t *leaf = val_find_child(valset, nullptr, X(name));
    if (leaf != nullptr) {
        val_free_value(leaf);
    }
}

// Whether a bits text names 'bit' (bit names are separated by blanks).
bool has_bit(const xmlChar *bits, const char *bit) {
    if (bits == nullptr) {
        return false;
    }
    std::string text = C(bits);
    std::string word;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ' || text[i] == '\t') {
            if (word == bit) {
                return true;
            }
            word.clear();
        } else {
            word += text[i];
        }
    }
    return false;
}

// What create_session_ex hands to the manager library.
struct connect_args_t {
    const xmlChar *user = nullptr;
    const xmlChar *server = nullptr;
    const xmlChar *password = nullptr;
    const xmlChar *pubkey = nullptr;
    const xmlChar *privkey = nullptr;
    const xmlChar *ssl_cert = nullptr;
    const xmlChar *ssl_key = nullptr;
    const xmlChar *ssl_trust = nullptr;
    const xmlChar *entry_point = nullptr;
    const xmlChar *transport_name = nullptr;
    bool ssl_fallback_ok = true;
    uint16_t port = 0;
    bool default_port = false;
    uint16_t transport = TESSOR_TRANSPORT_SSH;
    uint8_t encoding = 1;
    bool restconf = false;
    uint16_t device_protocols = 0;
    bool direct = false;
};

// Transport and port of the connect-parameter source in the interactive client.
void choose_client_transport(connect_args_t &args) {
    const std::string name = args.transport_name != nullptr ? C(args.transport_name) : "";
    uint16_t default_port = 0;
    if (name.empty() || name == "tls") {
        if (args.restconf) {
            args.transport = TESSOR_TRANSPORT_RESTCONF_TLS;
            default_port = 443;
        } else if (name == "tls") {
            args.transport = TESSOR_TRANSPORT_NETCONF_TLS;
            default_port = 6513;
        } else {
            args.transport = TESSOR_TRANSPORT_SSH;
        }
    } else if (name == "tcp") {
        if (qorv_protocol_enabled(QORV_PROTO_YANGAPI) ||
            qorv_protocol_enabled(QORV_PROTO_RESTCONF) || args.restconf) {
            args.transport = TESSOR_TRANSPORT_HTTP;
            default_port = 80;
        } else {
            args.transport = TESSOR_TRANSPORT_TCP;
            default_port = 2023;
        }
    } else if (name == "http") {
        // Offered by the transport type: RESTCONF over plain HTTP.
        args.transport = TESSOR_TRANSPORT_HTTP;
        default_port = 80;
    } else if (name == "netconf-tcp") {
        args.transport = TESSOR_TRANSPORT_TCP;
        default_port = 2023;
    } else if (name == "tcp-qorv") {
        args.transport = TESSOR_TRANSPORT_TCP_DIRECT;
        default_port = 2023;
    } else if (name == "coap") {
        args.transport = TESSOR_TRANSPORT_COAP;
        default_port = 5683;
    } else if (name == "netconf-tls" || name == "with-netconf-tls") {
        args.transport = TESSOR_TRANSPORT_NETCONF_TLS;
        default_port = 6513;
    } else {
        args.transport = TESSOR_TRANSPORT_SSH;
    }
    if (args.default_port && default_port != 0) {
        args.port = default_port;
    }
}

// Transport of a session profile; the controller also fills in default ports.
void choose_profile_transport(connect_args_t &args, program_mode_t mode, uint32_t device_tp) {
    if (mode != PROG_MODE_CONTROLLER) {
        if (device_tp == TESSOR_TRANSPORT_TCP_DIRECT || device_tp == TESSOR_TRANSPORT_TCP ||
            device_tp == TESSOR_TRANSPORT_HTTP) {
            // A profile that names plain TCP or HTTP means it; SSH there would fail.
            args.transport = static_cast<uint16_t>(device_tp);
        } else if (device_tp == TESSOR_TRANSPORT_NETCONF_TLS ||
                   device_tp == TESSOR_TRANSPORT_RESTCONF_TLS) {
            // TLS: the profile's protocols say whether it carries RESTCONF or NETCONF.
            args.transport =
                args.restconf ? TESSOR_TRANSPORT_RESTCONF_TLS : TESSOR_TRANSPORT_NETCONF_TLS;
        } else {
            args.transport = TESSOR_TRANSPORT_SSH;
        }
        return;
    }
    uint16_t default_port = 0;
    switch (device_tp) {
    case TESSOR_TRANSPORT_RESTCONF_TLS:
        if (args.restconf) {
            args.transport = TESSOR_TRANSPORT_RESTCONF_TLS;
            default_port = 443;
        } else {
            args.transport = TESSOR_TRANSPORT_SSH;
        }
        break;
    case TESSOR_TRANSPORT_TCP:
    case TESSOR_TRANSPORT_TCP_DIRECT:
        args.transport = static_cast<uint16_t>(device_tp);
        default_port = 2023;
        break;
    case TESSOR_TRANSPORT_HTTP:
        args.transport = TESSOR_TRANSPORT_HTTP;
        default_port = 80;
        break;
    case TESSOR_TRANSPORT_COAP:
        args.transport = TESSOR_TRANSPORT_COAP;
        default_port = 5683;
        break;
    case TESSOR_TRANSPORT_NETCONF_TLS:
        args.transport = TESSOR_TRANSPORT_NETCONF_TLS;
        default_port = 6513;
        break;
    default:
        args.transport = TESSOR_TRANSPORT_SSH;
        break;
    }
    if (args.default_port && default_port != 0) {
        args.port = default_port;
    }
}

// The default key files, as the parameter's default names them ("$HOME/...") or
// expanded.
bool is_default_key(const xmlChar *file, const char *tail) {
    if (file == nullptr) {
        return false;
    }
    const std::string name = C(file);
    if (name == std::string("$HOME") + tail) {
        return true;
    }
    const xmlChar *home = qorvmod_get_home();
    return home != nullptr && name == std::string(C(home)) + tail;
}

// Whether the file named (with "~" or "$HOME" expanded) can be read.
bool file_readable(const xmlChar *file) {
    status_t res = STATUS_OK;
    xmlChar *full = file != nullptr ? qorv_get_source(file, &res) : nullptr;
    const bool ok = full != nullptr && access(C(full), R_OK) == 0;
    free(full);
    return ok;
}

// The local server's name: prompt-name, the host name, the SSH client's server
// address, else "localhost".
std::string local_server_name(server_cb_t *server_cb) {
    if (server_cb->prompt_name != nullptr && *server_cb->prompt_name != 0) {
        return std::string(C(server_cb->prompt_name)).substr(0, kServerNameSize - 1);
    }
    char host[kServerNameSize] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != 0) {
        return host;
    }
    xmlChar *addr = get_server_addr_from_ssh();
    if (addr != nullptr) {
        std::string name = C(addr);
        free(addr);
        if (!name.empty()) {
            return name;
        }
    }
    return "localhost";
}

// The parameter set with the password shown as "****", at debug level.
void dump_connect_parms(val_value_t *valset) {
    val_dump_value_full(valset, 0, 2, DUMP_VAL_LOG, QORV_DISPLAY_MODE_PLAIN, false, false, false,
                        false, LOG_LEVEL_DEBUG, true);
}

// The protocol bit of an established session in a profile's protocol set; 0 for none.
// A NETCONF session learns its version only from the hellos, after this: until then it
// counts as what its hello offers.
uint16_t protocol_bit(qorv_protocol_t protocol, bool restconf) {
    switch (protocol) {
    case QORV_PROTO_NONE:
        return restconf ? static_cast<uint16_t>(1u << QORV_PROTO_RESTCONF)
                        : static_cast<uint16_t>((1u << QORV_PROTO_NETCONF10) |
                                                (1u << QORV_PROTO_NETCONF11));
    case QORV_PROTO_NETCONF10:
    case QORV_PROTO_YANGAPI:
        return static_cast<uint16_t>(1u << protocol);
    case QORV_PROTO_NETCONF11:
    case QORV_PROTO_TARQSHELL:
        return static_cast<uint16_t>(1u << QORV_PROTO_NETCONF11);
    case QORV_PROTO_RESTCONF:
        return static_cast<uint16_t>(1u << QORV_PROTO_RESTCONF);
    default:
        return 0;
    }
}

// Bind the session to 'given', or to a profile of its own made from the values used.
// Only a profile the record owns is freed: a saved one stays with its list.
status_t bind_profile(session_cb_t *session_cb, session_cfg_t *given,
                      const connect_args_t &args, qorv_protocol_t protocol) {
    const uint16_t bits = protocol_bit(protocol, args.restconf);
    if (bits == 0) {
        return STATUS_INTERNAL_VAL;
    }
    session_cfg_t *cfg = given;
    if (cfg == nullptr) {
        status_t res = STATUS_OK;
        cfg = new_session_cfg_cli(nullptr, args.server, args.user, args.password, args.pubkey,
                                  args.privkey, args.ssl_fallback_ok, args.ssl_cert, args.ssl_key,
                                  args.ssl_trust, args.port, bits, args.entry_point, &res);
        if (cfg == nullptr) {
            return res;
        }
        cfg->device_cfg->transport = args.transport;
    }
    if (session_cb->cfg_owned && session_cb->session_cfg != cfg) {
        free_session_cfg(session_cb->session_cfg);
    }
    session_cb->session_cfg = cfg;
    session_cb->cfg_owned = given == nullptr;
    return STATUS_OK;
}

}  // namespace

void make_current(server_cb_t *server_cb, session_cb_t *session_cb) {
    // A session chosen earlier with set-current is no longer the user's choice.
    if (server_cb->cur_session_cb != nullptr) {
        server_cb->cur_session_cb->chosen_unconnected = false;
    }
    set_cur_session_cb(server_cb, session_cb);
}

std::string mask_password_line(const char *line) { return passwd_mask_line(line); }

void tessor_connect_set_new_session_fn(tessor_new_session_fn_t fn) {
    new_session_fn = fn != nullptr ? fn : mgr_ses_new_session;
}

status_t create_session_ex(server_cb_t *server_cb, session_cb_t *session_cb,
                           session_cfg_t *session_cfg, int callhome_socket, bool *output_shown) {
    // An accepted call-home socket is consumed on every path: the manager library takes
    // it when the session starts; an earlier return closes it here.
    struct SocketGuard {
        int fd;
        ~SocketGuard() {
            if (fd >= 0) {
                close(fd);
            }
        }
    } socket_guard{callhome_socket};
    bool shown_dummy = false;
    bool &shown = output_shown != nullptr ? *output_shown : shown_dummy;
    shown = false;
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    const program_mode_t mode = server_cb->program_mode;
    val_value_t *cp = server_cb->connect_valset;

    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG) {
        if (session_cfg != nullptr) {
            log_debug("\nConnect attempt with session-cfg '%s'\n",
                      session_cfg->name != nullptr ? C(session_cfg->name) : "");
            shown = true;
        } else if (mode == PROG_MODE_SHELL) {
            log_debug("\nServer connect attempt to local server\n");
            shown = true;
        } else if (mode == PROG_MODE_CLIENT && cp != nullptr) {
            log_debug("\nConnect attempt with following parameters:");
            dump_connect_parms(cp);
            shown = true;
        }
    }

    session_cb->mgr_sid = 0;
    session_cb->connect_failed = false;
    const bool reconnect_registered = session_cb->reconnect_registered;
    while (!dlq_empty(&session_cb->modptrQ)) {
        free_modptr(static_cast<modptr_t *>(dlq_deque(&session_cb->modptrQ)));
    }
    modset_share_release(session_cb);

    connect_args_t args;
    std::string local_user;
    std::string local_server;
    device_cfg_t *device = session_cfg != nullptr ? session_cfg->device_cfg : nullptr;
    if (mode == PROG_MODE_SHELL) {
        const char *user = getenv("USER");
        if (user != nullptr) {
            local_user = user;
            args.user = X(local_user.c_str());
        }
        local_server = local_server_name(server_cb);
        args.server = X(local_server.c_str());
    } else if (session_cfg != nullptr) {
        if (const user_cfg_t *user = session_cfg->user_cfg) {
            args.user = user->user;
            args.password = user->no_password ? nullptr : user->password;
            args.pubkey = user->public_key;
            args.privkey = user->private_key;
            args.ssl_fallback_ok = user->ssl_fallback_ok;
            args.ssl_cert = user->ssl_certificate;
            args.ssl_key = user->ssl_key;
            args.ssl_trust = user->ssl_trust_store;
        }
        if (device != nullptr) {
            args.server = device->server;
            args.port = device->port;
            args.default_port = device->port == 0 || device->port == kDefaultNcPort;
            args.entry_point = device->entry_point;
            args.device_protocols = device->protocols;
        }
    } else {
        args.user = set_text(cp, "user");
        args.server = set_text(cp, "server");
        args.password = set_text(cp, "password");
        args.pubkey = set_text(cp, "public-key");
        args.privkey = set_text(cp, "private-key");
        args.ssl_cert = set_text(cp, "ssl-certificate");
        args.ssl_key = set_text(cp, "ssl-key");
        args.ssl_trust = set_text(cp, "ssl-trust-store");
        args.entry_point = set_text(cp, "entry-point");
        args.transport_name = set_text(cp, "transport");
        val_value_t *fallback = set_leaf(cp, "ssl-fallback-ok");
        args.ssl_fallback_ok = fallback == nullptr || fallback->boo;
        val_value_t *port = set_leaf(cp, "ncport");
        if (port == nullptr || port->unum == 0 || val_set_by_default(port)) {
            args.default_port = true;
            args.port = port != nullptr ? static_cast<uint16_t>(port->unum) : 0;
        } else {
            args.port = static_cast<uint16_t>(port->unum);
        }
    }
    const bool no_user = args.user == nullptr || *args.user == 0;
    const bool no_server = args.server == nullptr || *args.server == 0;
    if (no_user || no_server) {
        // Nothing was tried: said, or a start of the default session before any connect
        // fails without a word.
        log_error("\nError: session '%s' cannot start: no %s to connect %s\n",
                  C(get_session_name(session_cb)),
                  no_server ? (no_user ? "server and no user" : "server") : "user",
                  no_server ? "to" : "as");
        shown = true;
        return STATUS_INVALID_VALUE;
    }
    const xmlChar *encoding = set_text(cp, "encoding");
    if (encoding != nullptr) {
        args.encoding = static_cast<uint8_t>(qorv_cvt_encoding_str(encoding));
    }
    const xmlChar *protocols = set_text(cp, "protocols");
    if (has_bit(protocols, "yang-api")) {
        log_error("\nError: YANG-API protocol is obsolete\n");
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    args.restconf = has_bit(protocols, "restconf");
    if (session_cfg != nullptr && device != nullptr && device->protocols != 0) {
        // A profile's device says which protocol it speaks.
        args.restconf = (device->protocols & (1u << QORV_PROTO_RESTCONF)) != 0;
    }

    if (mode != PROG_MODE_SHELL) {
        free(session_cb->entry_point);
        session_cb->entry_point = nullptr;
        if (args.entry_point != nullptr) {
            session_cb->entry_point = xml_strdup(args.entry_point);
            if (session_cb->entry_point == nullptr) {
                return STATUS_INTERNAL_MEM;
            }
        }
    }

    if (mode == PROG_MODE_SHELL) {
        args.transport = TESSOR_TRANSPORT_TCP_DIRECT;
        args.port = 0;
        args.direct = true;
    } else if (session_cfg != nullptr) {
        choose_profile_transport(args, mode, device != nullptr ? device->transport : 0);
    } else if (mode == PROG_MODE_CONTROLLER) {
        args.transport = TESSOR_TRANSPORT_SSH;
    } else {
        choose_client_transport(args);
    }
    if (args.transport == TESSOR_TRANSPORT_SSH && session_cb->callhome_tls) {
        args.transport = TESSOR_TRANSPORT_NETCONF_TLS;
    }
    if (args.transport == TESSOR_TRANSPORT_TCP_DIRECT) {
        args.direct = true;
    }
    const bool tls = args.transport == TESSOR_TRANSPORT_RESTCONF_TLS ||
                     args.transport == TESSOR_TRANSPORT_NETCONF_TLS;
    if (!tls) {
        args.ssl_fallback_ok = true;
        args.ssl_cert = nullptr;
        args.ssl_key = nullptr;
        args.ssl_trust = nullptr;
    }
    if (args.transport == TESSOR_TRANSPORT_NETCONF_TLS) {
        args.ssl_fallback_ok = false;
        // NETCONF over TLS authenticates by the client certificate, the user name mapped
        // from it (RFC 7589): a password is neither sent nor kept in the profile.
        args.password = nullptr;
    } else if (tls && is_default_key(args.ssl_cert, "/.ssl/vudevir-client.crt") &&
               !file_readable(args.ssl_cert)) {
        // The default client certificate names a file most users never make: a RESTCONF
        // server that asks for none is reached without it (one that asks says so).
        log_debug("\nNo client certificate: %s is not there", C(args.ssl_cert));
        args.ssl_cert = nullptr;
        args.ssl_key = nullptr;
    }
    const bool default_key = is_default_key(args.pubkey, "/.ssh/id_rsa.pub") ||
                             is_default_key(args.privkey, "/.ssh/id_rsa");
    val_value_t *parmset = nullptr;
    if (session_cfg == nullptr) {
        parmset = cp != nullptr ? cp : tessor_vars_get_connect_valset();
    }

    session_cb->state = MGR_STATE_CONNECTING;
    // The connect and the server's hello get the session's timeout setting, or the connect
    // command's own (0: the manager library's default).
    uint32_t connect_timeout = session_settings(session_cb)->timeout;
    if (val_value_t *t = cp != nullptr ? val_find_child(cp, nullptr, X("timeout")) : nullptr;
        t != nullptr && t->res == STATUS_OK) {
        connect_timeout = val_get_u32(t);
    }
    mgr_io_set_connect_timeout(connect_timeout);
    ses_id_t sid = 0;
    ses_cb_t *scb = nullptr;
    socket_guard.fd = -1;
    status_t res = new_session_fn(
        args.user, args.password, C(args.pubkey), C(args.privkey), args.ssl_fallback_ok,
        C(args.ssl_cert), C(args.ssl_key), C(args.ssl_trust), args.server, args.port,
        args.transport, args.encoding, server_cb->temp_progcb, &sid, xpath_getvar_fn, parmset,
        args.device_protocols, session_cb, args.direct, default_key, callhome_socket, &scb);
    if (res == STATUS_OK) {
        session_cb->mgr_sid = sid;
        if (log_get_system_log_level() >= LOG_LEVEL_DEBUG) {
            log_debug("\ntessor: Start session %d OK for server '%s'", static_cast<int>(sid),
                      server_cb->name != nullptr ? C(server_cb->name) : "");
            shown = true;
        }
        if (mgr_set_getvar_fn(sid, xpath_getvar_fn) != STATUS_OK) {
            log_error("\nError: Could not set XPath variable callback");
        }
        res = mgr_set_traceid_par(scb, server_cb->use_traceid);
        if (res != STATUS_OK) {
            log_error("\nError: Could not set 'use-traceid' parameter");
        }
    }
    // A session without a profile, and the default session on a new connect (not a
    // reconnect), is bound to the profile of this connect.
    if (res == STATUS_OK && (session_cb->session_cfg == nullptr ||
                             (session_cb->is_default && !reconnect_registered))) {
        res = bind_profile(session_cb, session_cfg, args, ses_get_protocol(scb));
    }
    if (res != STATUS_OK) {
        if (session_cb->mgr_sid != 0) {
            mgr_ses_free_session(session_cb->mgr_sid);
            session_cb->mgr_sid = 0;
        }
        log_info("\ntessor: Start session failed for user %s on %s (%s)\n", C(args.user),
                 C(args.server), get_error_string(res));
        shown = true;
        server_cb->redisplay = true;
        session_cb->state = MGR_STATE_IDLE;
        return res;
    }

    // A call becomes current only once it is up (bringup_ready): while its key exchange
    // runs, a line typed at the prompt stays with the session the prompt names.
    session_cb->current_when_up =
        callhome_socket >= 0 && !(server_cb->gateway_mode && session_cb->is_callhome);
    if (callhome_socket < 0) {
        // Until the session is up, the one current now is the one to go back to.
        session_cb_t *before = server_cb->cur_session_cb;
        if (before != nullptr && before != session_cb) {
            connect_remember_from(session_cb, get_session_name(before));
        }
        make_current(server_cb, session_cb);
    }
    (void)update_group_connected_count(server_cb, session_cb, true);
    return STATUS_OK;
}

void connect_remember_from(session_cb_t *session_cb, const xmlChar *from) {
    if (session_cb == nullptr) {
        return;
    }
    free(session_cb->connect_from);
    session_cb->connect_from = from != nullptr ? xml_strdup(from) : nullptr;
}

void connect_came_up(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return;
    }
    connect_remember_from(session_cb, nullptr);
    session_cb->connect_new_profile = false;
    free_session_cfg(session_cb->connect_replaced_cfg);
    session_cb->connect_replaced_cfg = nullptr;
}

void connect_never_came_up(server_cb_t *server_cb, session_cb_t *session_cb, bool quiet) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return;
    }
    // The prompt and the next line stay with the session the user had.
    if (server_cb->cur_session_cb == session_cb && session_cb->connect_from != nullptr) {
        session_cb_t *back = find_session_cb(server_cb, session_cb->connect_from);
        if (back != nullptr && back != session_cb && !back->connect_failed) {
            make_current(server_cb, back);
            // Said only of a session that is there to work with; a call dropped without a
            // word (every few seconds, maybe) never had the prompt: nothing to say or redraw.
            if (!quiet && session_connected(back)) {
                log_info("\nSession '%s' stays current\n", C(get_session_name(back)));
            }
            server_cb->redisplay = server_cb->redisplay || !quiet;
        }
    }
    connect_remember_from(session_cb, nullptr);
    if (!session_cb->connect_new_profile) {
        return;
    }
    // A named connect that never came up saved nothing: its profile leaves the list and
    // the saved profile it replaced (with what was carried over to it) comes back.
    session_cb->connect_new_profile = false;
    session_cfg_t *cfg = session_cb->session_cfg;
    session_cfg_t *replaced = session_cb->connect_replaced_cfg;
    session_cb->connect_replaced_cfg = nullptr;
    for (auto *q = static_cast<session_cfg_t *>(dlq_firstEntry(&server_cb->session_cfgQ));
         q != nullptr && cfg != nullptr; q = static_cast<session_cfg_t *>(dlq_nextEntry(q))) {
        if (q == cfg) {
            dlq_remove(cfg);
            break;
        }
    }
    if (replaced != nullptr) {
        if (cfg != nullptr) {
            (void)session_cfg_carry_over(replaced, cfg);
        }
        dlq_enque(replaced, &server_cb->session_cfgQ);
        session_cb->session_cfg = replaced;
        session_cb->cfg_owned = false;
        free_session_cfg(cfg);
        return;
    }
    // No saved profile of the name: the record keeps its own until the session handler
    // removes it; the prompt never stays on it.
    session_cb->cfg_owned = cfg != nullptr;
    session_cb->connect_failed = true;
    if (server_cb->cur_session_cb == session_cb) {
        set_new_cur_session(server_cb);
    }
}

status_t create_session(server_cb_t *server_cb, session_cb_t *session_cb,
                        session_cfg_t *session_cfg) {
    bool shown = false;
    status_t res = create_session_ex(server_cb, session_cb, session_cfg, -1, &shown);
    if (session_cb != nullptr) {
        session_cb->output_shown = shown;
    }
    return res;
}

status_t tessor_server_connect(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    log_debug("\ntessor_connect: start local session");
    return create_session(server_cb, session_cb, nullptr);
}

namespace {

// The default session, made current; refused while it is connected.
status_t take_default_session(server_cb_t *server_cb, session_cb_t **out) {
    session_cb_t *def = find_session_cb(server_cb, X("default"));
    if (def == nullptr) {
        log_debug("\nError: saved 'default' session not found\n");
        return STATUS_OPERATION_FAILED;
    }
    if (session_connected(def) || def->state == MGR_STATE_BRINGUP) {
        log_info("\nNote: Already connected\n");
        return STATUS_OPERATION_FAILED;
    }
    make_current(server_cb, def);
    *out = def;
    return STATUS_OK;
}

// Whether a connect's parameters choose NETCONF over TLS, where the client certificate
// is the login and no password is asked or used.
bool certificate_login(val_value_t *valset) {
    connect_args_t args;
    args.transport_name = set_text(valset, "transport");
    args.restconf = has_bit(set_text(valset, "protocols"), "restconf");
    choose_client_transport(args);
    return args.transport == TESSOR_TRANSPORT_NETCONF_TLS;
}

// What a connect still lacks, by name, for the error that refuses it.
void report_missing_connect_parms(val_value_t *valset, bool login_given) {
    std::string names;
    for (const char *name : {"server", "user"}) {
        if (set_leaf(valset, name) == nullptr) {
            names += names.empty() ? "'" : ", '";
            names += name;
            names += "'";
        }
    }
    if (!login_given) {
        names += names.empty() ? "" : ", ";
        names += "'password' (or 'no-password')";
    }
    log_error("\nError: missing parameter %s", names.c_str());
}

// A connect refused on the spot: the session current before it ('name') is current again.
void give_back_current(server_cb_t *server_cb, const std::string &name) {
    session_cb_t *back = find_session_cb(server_cb, X(name.c_str()));
    if (back != nullptr && back != server_cb->cur_session_cb) {
        make_current(server_cb, back);
    }
}

// Apply the password rule: without ask-password (or with it off) and without a password
// given, the connect goes on with no-password.
status_t apply_no_password(val_value_t *valset, bool from_file) {
    if (tessor_vars_get_ask_password() || from_file) {
        return STATUS_OK;
    }
    if (val_find_child(valset, nullptr, X("password")) != nullptr ||
        val_find_child(valset, nullptr, X("no-password")) != nullptr) {
        return STATUS_OK;
    }
    return add_no_password_leaf(valset);
}

}  // namespace

status_t do_connect_ex(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                       const xmlChar *line, uint32_t len, bool startup) {
    status_t res = ok_to_start_session(server_cb);
    if (res != STATUS_OK) {
        log_error("\nError: connect failed (%s)\n", get_error_string(res));
        return res;
    }
    if (rpc == nullptr) {
        rpc = obj_find_template_top(get_tessor_mod(), nullptr, X("connect"));
        if (rpc == nullptr) {
            log_error("\nError finding the 'connect' RPC method");
            return STATUS_DEFINITION_NOT_FOUND;
        }
    }
    if (obj_get_input(rpc) == nullptr) {
        log_error("\nError finding the connect RPC 'input' node");
        return STATUS_DEFINITION_NOT_FOUND;
    }
    val_value_t *settings_set = tessor_vars_get_connect_valset();
    if (settings_set == nullptr) {
        return STATUS_OPERATION_FAILED;
    }

    // Refusals up to the manager call leave the session as it is: a connected session
    // stays connected. Whatever fails, the session current now stays current.
    const std::string before = C(get_session_name(get_cur_session_cb(server_cb)));
    val_value_t *valset = nullptr;
    bool from_file = false;
    session_cb_t *target = nullptr;
    const xmlChar *args = line != nullptr ? line + len : nullptr;
    while (args != nullptr && *args != 0 && xml_isspace(*args)) {
        ++args;
    }
    if (args != nullptr && *args != 0) {
        valset = parse_rpc_cli(server_cb, rpc, args, &res, &from_file, nullptr);
        if (res != STATUS_OK) {
            log_error("\nError in the parameters for '%s' command (%s)", C(obj_get_name(rpc)),
                      get_error_string(res));
            val_free_value(valset);
            return res;
        }
        // A named session starts from its profile; the default session goes on below.
        res = connect_named_session(valset, server_cb);
        if (res != STATUS_SKIPPED) {
            if (res != STATUS_OK) {
                tessor_set_batch_failure(res);
                give_back_current(server_cb, before);
            } else if (session_cb_t *named = find_session_cb(
                           server_cb, profile_parm_text(valset, "session-name"))) {
                // The record made for the connect may replace the one current before.
                connect_remember_from(named, X(before.c_str()));
            }
            val_free_value(valset);
            return res;
        }
        res = STATUS_OK;
    }
    res = take_default_session(server_cb, &target);
    if (res != STATUS_OK) {
        tessor_set_batch_failure(res);
        val_free_value(valset);
        return res;
    }
    if (valset == nullptr) {
        if (startup) {
            valset = val_clone(settings_set);
            if (valset == nullptr) {
                log_error("\nError: malloc failed");
                return STATUS_INTERNAL_MEM;
            }
        } else {
            valset = val_new_value();
            if (valset == nullptr) {
                return STATUS_INTERNAL_MEM;
            }
            val_init_from_template(valset, obj_get_input(rpc));
        }
    }
    if (!startup) {
        res = apply_no_password(valset, from_file);
    }

    // Parameter rules.
    bool direct = false;
    if (res == STATUS_OK) {
        const xmlChar *protocols = set_text(valset, "protocols");
        if (val_find_child(valset, nullptr, X("protocols")) == nullptr) {
            log_debug3("\ntessor: connect without protocol param");
            remove_leaf(settings_set, "protocols");
        }
        const xmlChar *transport = set_text(valset, "transport");
        if (transport == nullptr && set_leaf(settings_set, "transport") != nullptr) {
            if (has_bit(protocols, "restconf")) {
                val_set_simval(val_find_child(settings_set, nullptr, X("transport")), X("tls"));
            } else {
                remove_leaf(settings_set, "transport");
            }
        }
        // Plain TCP needs no login, except HTTP for RESTCONF: its basic authentication
        // asks for the password as SSH does, when a terminal can answer.
        const bool tcp = transport != nullptr && xml_strcmp(transport, X("tcp")) == 0;
        const bool http = tcp && has_bit(protocols, "restconf");
        direct = (tcp && (!http || isatty(STDIN_FILENO) == 0)) ||
                 (transport != nullptr && xml_strcmp(transport, X("tcp-qorv")) == 0);
        if (set_leaf(valset, "encoding") == nullptr) {
            remove_leaf(settings_set, "encoding");
        }
    }

    // Ask for what is missing: only at a terminal, where the answers come from.
    auto login_given = [&] {
        return set_leaf(valset, "password") != nullptr || direct || certificate_login(valset) ||
               val_find_child(valset, nullptr, X("no-password")) != nullptr;
    };
    if (res == STATUS_OK && fill_can_ask(server_cb) && !from_file) {
        const bool complete = set_leaf(valset, "server") != nullptr &&
                              set_leaf(valset, "user") != nullptr && login_given();
        if (startup && complete) {
            log_debug3(direct ? "\ntessor: CLI direct TCP connect mode"
                              : "\ntessor: connect no-password mode");
        } else {
            bool dropped = false;
            res = fill_valset(server_cb, target, rpc, valset, settings_set, true, false,
                              &dropped);
            if (res == STATUS_SKIPPED) {
                res = STATUS_OK;
            }
            if (res == STATUS_OK && dropped) {
                res = STATUS_OPERATION_FAILED;
            }
            // The login choice is no mandatory node: ask for the password itself, the
            // last one offered as "****".
            if (res == STATUS_OK && tessor_vars_get_ask_password() && !login_given()) {
                obj_template_t *pwobj =
                    obj_find_child(obj_get_input(rpc), nullptr, X("password"));
                bool skip_rest = false;
                if (pwobj != nullptr) {
                    const bool saved = server_cb->get_optional;
                    server_cb->get_optional = true;   // the leaf itself is optional
                    res = get_parm(server_cb, target, rpc, pwobj, valset, settings_set,
                                   &dropped, &skip_rest);
                    server_cb->get_optional = saved;
                }
                if (res == STATUS_SKIPPED) {
                    res = STATUS_OK;
                }
                if (res == STATUS_OK && dropped) {
                    res = STATUS_OPERATION_FAILED;
                }
                if (res == STATUS_OK) {
                    // A recorded step holds the password too, so that a replay logs in.
                    (void)record_new_step_valset(server_cb, target, rpc, valset);
                }
            }
        }
    }

    if (res == STATUS_OK && (set_leaf(valset, "server") == nullptr ||
                             set_leaf(valset, "user") == nullptr || !login_given())) {
        report_missing_connect_parms(valset, login_given());
        log_error("\nError: Connect failed due to missing parameter(s)");
        res = STATUS_MISSING_PARAMETER;
    }
    if (res == STATUS_OK) {
        // The block keeps its own copy; the set itself goes on to the merge below.
        val_value_t *copy = val_clone(valset);
        if (copy == nullptr) {
            res = STATUS_INTERNAL_MEM;
        } else {
            val_free_value(server_cb->connect_valset);
            server_cb->connect_valset = copy;
        }
    }
    if (res == STATUS_OK) {
        // ncport and entry-point belong to this connect only.
        val_value_t *port = val_find_child(valset, nullptr, X("ncport"));
        val_value_t *entry = val_find_child(valset, nullptr, X("entry-point"));
        if (port != nullptr) {
            val_remove_child(port);
        }
        if (entry != nullptr) {
            val_remove_child(entry);
        }
        if (tessor_vars_replace_connect_valset(valset) != STATUS_OK) {
            log_warn("\nWarning: connection parameters could not be saved");
        }
        val_free_value(port);
        val_free_value(entry);
        target->output_shown = false;
        // A new connection starts its post-connect steps (the report among them) afresh.
        clean_session_cb_vars(target);
        res = create_session(server_cb, target, nullptr);
        if (res == STATUS_OK) {
            update_session_cb_vars(target);
            connect_remember_from(target, X(before.c_str()));
        }
    }
    if (res != STATUS_OK) {
        if (res != STATUS_CANCELED) {
            log_error("\nError: Connect failed (%s)", get_error_string(res));
        }
        if (!session_connected(target)) {
            target->state = MGR_STATE_IDLE;
        }
        tessor_set_batch_failure(res);
        // The default session was made current for this connect only.
        give_back_current(server_cb, before);
    }
    val_free_value(valset);
    (void)session_cb;
    return res;
}

status_t do_connect(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    const xmlChar *line, uint32_t len) {
    const status_t res = do_connect_ex(server_cb, session_cb, rpc, line, len, false);
    if (res == STATUS_OK) {
        lost_session_chosen(server_cb);
    }
    return res;
}

status_t send_close_session_to_server(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    log_debug("\nSending <close-session> request");
    qorv_module_t *ncmod = get_netconf_mod(server_cb, session_cb);
    obj_template_t *rpc =
        ncmod != nullptr ? obj_find_template_top(ncmod, nullptr, X("close-session")) : nullptr;
    if (rpc == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    if (scb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    val_value_t *reqdata = val_new_value();
    if (reqdata == nullptr) {
        log_error("\nError allocating a new RPC request");
        return STATUS_INTERNAL_MEM;
    }
    val_init_from_template(reqdata, rpc);
    status_t res =
        send_data_request(session_cb, rpc, reqdata, session_cb->session_vars.timeout, nullptr);
    if (res == STATUS_OK) {
        session_cb->state = MGR_STATE_WAIT_CLOSE;
    }
    return res;
}
