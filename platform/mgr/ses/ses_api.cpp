// The session functions the engine calls: open, look up, free.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "hello/hello.h"
#include "io/manager.h"
#include "qorv/log.h"
#include "ses/session.h"

namespace {

const char *C(const xmlChar *s) { return reinterpret_cast<const char *>(s); }

std::string text(const char *s) { return s ? std::string(s) : std::string(); }
std::string text(const xmlChar *s) { return s ? std::string(C(s)) : std::string(); }

xmlChar *dup(const std::string &s) { return reinterpret_cast<xmlChar *>(strdup(s.c_str())); }

// A private directory for files of this session (fetched schemas and the like).
xmlChar *make_temp_dir(ses_id_t sid) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string tmpl = (base / ("velorin-ses" + std::to_string(sid) + "-XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return nullptr;
    return dup(buf.data());
}

}  // namespace

namespace mgr {

void free_mscb(mgr_scb_t *mscb) {
    if (mscb == nullptr) return;
    mgr::caps_clean(mscb);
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
    (void)ssl_fallback_ok;  // NETCONF over TLS never falls back to a plain transport
    (void)temp_progcb;
    (void)connect_valset;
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

    switch (transport) {
    case SES_TRANSPORT_SSH:
    case SES_TRANSPORT_TCP:
    case SES_TRANSPORT_TCP_DIRECT:
    case SES_TRANSPORT_NETCONF_TLS:
        break;
    case SES_TRANSPORT_TLS:
    case SES_TRANSPORT_HTTP:
        // RESTCONF; YANG-API alone is obsolete and not spoken.
        if ((protocols_parent & (1u << QORV_PROTO_YANGAPI)) != 0 &&
            (protocols_parent & (1u << QORV_PROTO_RESTCONF)) == 0) {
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
    mscb->protocols = static_cast<uint8_t>(protocols_parent & 0xff);
    mscb->hostname = target ? dup(text(target)) : nullptr;
    mscb->temp_dir = make_temp_dir(sid);

    mgr::ConnectParams p;
    p.user = text(user);
    p.password = text(password);
    p.pubkey = text(pubkeyfile);
    p.privkey = text(privkeyfile);
    p.default_key = default_key;
    p.ssl_cert = text(ssl_certificate);
    p.ssl_key = text(ssl_key);
    p.ssl_trust = text(ssl_trust_store);
    p.host = text(target);
    p.port = port;
    p.transport = transport;
    p.direct = direct;
    p.callhome_fd = callhome_socket;
    p.sid = sid;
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
    m.sessions[sid] = std::move(session);
    return STATUS_OK;
}

ses_cb_t *mgr_ses_get_scb(ses_id_t sid) {
    mgr::Session *s = mgr::manager().find(sid);
    return s != nullptr && !s->dead() ? s->scb() : nullptr;
}

mgr_scb_t *mgr_ses_get_mscb(ses_cb_t *scb) {
    mgr::Session *s = mgr::session_of_scb(scb);
    return s != nullptr ? s->mscb() : nullptr;
}

void mgr_ses_free_session(ses_id_t sid) {
    mgr::Manager &m = mgr::manager();
    auto it = m.sessions.find(sid);
    if (it == m.sessions.end()) return;
    std::unique_ptr<mgr::Session> s = std::move(it->second);
    m.sessions.erase(it);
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
