// The session functions the engine calls: open, look up, free.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "hello/hello.h"
#include "io/manager.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorv_core.h"
#include "qorv/qorv_list.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "ses/session.h"

namespace {

std::string text(const xmlChar *s) { return s ? std::string(C(s)) : std::string(); }

xmlChar *dup(const std::string &s) { return reinterpret_cast<xmlChar *>(strdup(s.c_str())); }

// A private directory for files of this session (fetched schemas and the like): inside
// the program's temporary directory when the caller gives one, so that it goes with the
// program's, else in the system's temporary directory.
xmlChar *make_temp_dir(ses_id_t sid, const void *temp_progcb) {
    std::filesystem::path base;
    const auto *prog = static_cast<const qorv_temp_progcb_t *>(temp_progcb);
    if (prog != nullptr && prog->source != nullptr && prog->source[0] != 0) {
        base = C(prog->source);
    } else {
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
    }
    std::string tmpl = (base / ("velorin-ses" + std::to_string(sid) + "-XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return nullptr;
    return dup(buf.data());
}

// The protocol set of a connect without a device profile: the "protocols" leaf of the
// connect parameters (its words, as profiles store them), else the program's own set.
// Only protocols with a name count.
uint16_t connect_protocols(const val_value_t *connect_valset) {
    uint16_t set = 0;
    const val_value_t *leaf = connect_valset != nullptr
                                  ? val_find_child(connect_valset, nullptr, X("protocols"))
                                  : nullptr;
    qorv_list_t *words = nullptr;
    if (leaf != nullptr && leaf->res == 0 && leaf->str != nullptr) {
        words = qorv_new_list(QORV_BT_STRING);
        if (words == nullptr || qorv_set_list(QORV_BT_STRING, leaf->str, words) != 0) {
            qorv_free_list(words);
            return 0;  // out of memory: the library's default, both NETCONF versions
        }
    }
    for (uint32_t n = 1; n < 16; n++) {
        auto proto = static_cast<qorv_protocol_t>(n);
        const xmlChar *name = qorv_get_protocols_enabled(static_cast<uint16_t>(1u << n));
        if (name[0] == 0) continue;
        if (words != nullptr ? qorv_string_in_list(name, words) : qorv_protocol_enabled(proto)) {
            qorv_set_val_protocol_enabled(proto, &set);
        }
    }
    qorv_free_list(words);
    return set;
}

// A file name of the session's parameters with a leading "~" or "$HOME" (the home
// parameter's home) expanded; as given when it cannot be.
std::string file_name(const char *name) {
    if (name == nullptr || name[0] == 0) return {};
    status_t res = 0;
    xmlChar *full = qorv_get_source(X(name), &res);
    std::string out = full != nullptr ? std::string(C(full)) : std::string(name);
    std::free(full);
    return out;
}

bool readable(const std::string &path) { return !path.empty() && ::access(path.c_str(), R_OK) == 0; }

// RESTCONF over TLS with ssl-fallback-ok: client-certificate files that are not there
// (the defaults name files most users never create) are left out, and the server is
// checked against the system's trust store, instead of failing the connect. The server
// is still authenticated; only our own certificate is dropped.
void tls_fallback(mgr::ConnectParams &p, ses_id_t sid) {
    if (!p.ssl_cert.empty() && (!readable(p.ssl_cert) || (!p.ssl_key.empty() && !readable(p.ssl_key)))) {
        log_info("\nSession %u: no client certificate (%s not readable), TLS without one", sid,
                 readable(p.ssl_cert) ? p.ssl_key.c_str() : p.ssl_cert.c_str());
        p.ssl_cert.clear();
        p.ssl_key.clear();
    }
    if (!p.ssl_trust.empty() && !readable(p.ssl_trust)) {
        log_info("\nSession %u: trust store %s not readable, the system's trust store is used",
                 sid, p.ssl_trust.c_str());
        p.ssl_trust.clear();
    }
}

}  // namespace

namespace mgr {

void free_mscb(mgr_scb_t *mscb) {
    if (mscb == nullptr) return;
    mgr::caps_clean(mscb);
    // The modules compiled for this session and the base module's features go with it
    // (the core forgets the queue wherever it was current: session, temporary or
    // current module search).
    qorv_clean_modQ(&mscb->modQ);
    while (auto *m = static_cast<qorv_lmem_t *>(dlq_deque(&mscb->base_featureQ))) {
        std::free(m->str);
        std::free(m);
    }
    if (mscb->temp_dir != nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(C(mscb->temp_dir), ec);
        std::free(mscb->temp_dir);
    }
    std::free(mscb->hostname);
    std::free(mscb);
}

// Owns the two records of a session that never reached the table (failed start).
struct Records {
    ses_cb_t *scb = nullptr;
    mgr_scb_t *mscb = nullptr;
    ~Records() {
        free_mscb(mscb);
        ses_free_scb(scb);
    }
};

}  // namespace mgr

extern "C" {

status_t mgr_ses_new_session(const xmlChar *user, const xmlChar *password,
                             const char *pubkeyfile, const char *privkeyfile,
                             bool ssl_fallback_ok, const char *ssl_certificate,
                             const char *ssl_key, const char *ssl_trust_store,
                             const xmlChar *target, uint16_t port, uint16_t transport,
                             uint8_t msg_encoding, void *temp_progcb, ses_id_t *retsid,
                             xpath_getvar_fn_t getvar_fn, struct val_value_t_ *connect_valset,
                             uint16_t protocols_parent, void *session_cb, bool direct,
                             bool default_key, int callhome_socket, ses_cb_t **retscb) {
    mgr::Manager &m = mgr::manager();
    // The call-home socket is ours from here on, whatever happens.
    struct SocketGuard {
        int fd;
        ~SocketGuard() {
            if (fd >= 0) ::close(fd);
        }
    } sock{callhome_socket};
    if (retsid) *retsid = 0;
    if (retscb) *retscb = nullptr;
    if (retsid == nullptr || retscb == nullptr) return STATUS_INTERNAL_PTR;
    if (!m.initialized) return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;

    // A device profile's set wins; without one the connect parameters say.
    uint16_t protocols = protocols_parent != 0 ? protocols_parent : connect_protocols(connect_valset);
    switch (transport) {
    case SES_TRANSPORT_SSH:
    case SES_TRANSPORT_TCP:
    case SES_TRANSPORT_TCP_DIRECT:
    case SES_TRANSPORT_NETCONF_TLS:
        break;
    case SES_TRANSPORT_TLS:
    case SES_TRANSPORT_HTTP:
        // RESTCONF; YANG-API alone is obsolete and not spoken.
        if ((protocols & (1u << QORV_PROTO_YANGAPI)) != 0 &&
            (protocols & (1u << QORV_PROTO_RESTCONF)) == 0) {
            log_error("\nError: YANG-API sessions are not supported");
            return STATUS_OPERATION_NOT_SUPPORTED;
        }
        if (callhome_socket >= 0) return STATUS_INVALID_VALUE;
        break;
    case SES_TRANSPORT_COAP:
        log_error("\nError: transport '%s' is not supported for NETCONF sessions",
                  C(ses_get_transport_name(static_cast<ses_transport_t>(transport))));
        return STATUS_OPERATION_NOT_SUPPORTED;
    default:
        return STATUS_INVALID_VALUE;
    }
    bool local = transport == SES_TRANSPORT_TCP_DIRECT && port == 0;
    if (callhome_socket < 0 && !local && (target == nullptr || target[0] == 0)) {
        return STATUS_INVALID_VALUE;
    }
    if (target != nullptr && std::strchr(C(target), '@') != nullptr) {
        // "user:password@host" typed as the address: no host name has an '@', and the
        // error must not repeat the password.
        log_error("\nError: the server address '...@%s' holds user information; give the user and "
                  "password as their own parameters",
                  std::strrchr(C(target), '@') + 1);
        return STATUS_INVALID_VALUE;
    }
    if (transport == SES_TRANSPORT_SSH && (user == nullptr || user[0] == 0)) {
        return STATUS_INVALID_VALUE;
    }

    mgr::Records rec;
    rec.scb = ses_new_scb();
    rec.mscb = static_cast<mgr_scb_t *>(std::calloc(1, sizeof(mgr_scb_t)));
    if (rec.scb == nullptr || rec.mscb == nullptr) return STATUS_INTERNAL_MEM;
    ses_id_t sid = m.next_sid++;
    if (m.next_sid == 0) m.next_sid = 1;

    ses_cb_t *scb = rec.scb;
    mgr_scb_t *mscb = rec.mscb;
    scb->sid = sid;
    scb->transport = static_cast<ses_transport_t>(transport);
    scb->msg_encoding = msg_encoding ? msg_encoding : 1;
    scb->username = user ? dup(text(user)) : nullptr;
    scb->hostname = target ? dup(text(target)) : nullptr;
    scb->mgrcb = mscb;
    mscb->sid = sid;
    mscb->scb = scb;
    cap_init_caplist(&mscb->caplist);
    cap_init_caplist(&mscb->yanglib_caplist);
    dlq_createSQue(&mscb->reqQ);
    dlq_createSQue(&mscb->modQ);
    dlq_createSQue(&mscb->base_featureQ);
    mscb->session_cb = session_cb;
    mscb->getvar_fn = getvar_fn;
    mscb->protocols = static_cast<uint8_t>(protocols & 0xff);
    mscb->hostname = target ? dup(text(target)) : nullptr;
    mscb->temp_dir = make_temp_dir(sid, temp_progcb);

    mgr::ConnectParams p;
    p.user = text(user);
    p.password = text(password);
    p.pubkey = file_name(pubkeyfile);
    p.privkey = file_name(privkeyfile);
    p.default_key = default_key;
    p.ssl_cert = file_name(ssl_certificate);
    p.ssl_key = file_name(ssl_key);
    p.ssl_trust = file_name(ssl_trust_store);
    p.host = text(target);
    p.port = port;
    p.transport = transport;
    p.direct = direct;
    p.callhome_fd = callhome_socket;
    p.sid = sid;
    // NETCONF over TLS authenticates the client by its certificate: never without it.
    if (ssl_fallback_ok && transport == SES_TRANSPORT_TLS) tls_fallback(p, sid);
    if (transport == SES_TRANSPORT_TCP && port == 0) p.port = 2023;
    if (transport == SES_TRANSPORT_TCP_DIRECT && port == 0 && !local) p.port = 2023;
    if (transport == SES_TRANSPORT_HTTP && port == 0) p.port = 80;
    if (transport == SES_TRANSPORT_TLS && port == 0) p.port = 443;

    auto session = std::make_unique<mgr::Session>(sid, scb, mscb);
    sock.fd = -1;  // the transport owns it now
    status_t res = session->start(p);
    if (res != 0) return res;  // the session (and socket) go with 'session'; records with 'rec'
    rec.scb = nullptr;
    rec.mscb = nullptr;
    session->set_owns_records();
    *retsid = sid;
    *retscb = scb;
    if (auto old = m.sessions.find(sid); old != m.sessions.end()) {
        mgr::unindex_session(old->second.get());
        // A pass may hold its address: it goes the way a freed session goes.
        old->second->kill();
        if (m.depth > 0) m.graveyard.push_back(std::move(old->second));
    }
    mgr::index_session(session.get());
    m.sessions[sid] = std::move(session);
    return STATUS_OK;
}

ses_cb_t *mgr_ses_get_scb(ses_id_t sid) {
    mgr::Session *s = mgr::manager().find(sid);
    return s != nullptr && !s->dead() ? s->scb() : nullptr;
}

mgr_scb_t *mgr_ses_get_mscb(ses_cb_t *scb) {
    mgr::Session *s = mgr::session_of_scb(scb);
    // The collector's sessions have no transport of their own.
    return s != nullptr ? s->mscb() : mgr::collector_mscb_of(scb);
}

void mgr_ses_free_session(ses_id_t sid) {
    mgr::Manager &m = mgr::manager();
    auto it = m.sessions.find(sid);
    if (it == m.sessions.end()) return;
    std::unique_ptr<mgr::Session> s = std::move(it->second);
    m.sessions.erase(it);
    mgr::unindex_session(s.get());
    s->kill();
    // Its own callback may be running: the object goes after the pass.
    if (m.depth > 0) {
        m.graveyard.push_back(std::move(s));
    }
}

status_t mgr_set_getvar_fn(ses_id_t sid, xpath_getvar_fn_t fn) {
    mgr::Session *s = mgr::manager().find(sid);
    if (s == nullptr || s->dead()) return STATUS_NOT_FOUND;
    s->mscb()->getvar_fn = fn;
    return STATUS_OK;
}

status_t mgr_set_traceid_par(ses_cb_t *scb, bool use_traceid) {
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    if (mscb == nullptr) return STATUS_INTERNAL_PTR;
    mscb->use_traceid = use_traceid;
    return STATUS_OK;
}

void mgr_ses_set_state_fn(mgr_ses_state_fn_t fn) { mgr::manager().state_fn = fn; }

}  // extern "C"
