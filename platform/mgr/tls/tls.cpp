// NETCONF over TLS (RFC 7589) with OpenSSL, non-blocking on our own socket.
//
// Set-up states (TlsTransport::connect_step):
//   Tcp --connected--> Handshake --SSL_connect done, peer verified--> Ready
//
// The server certificate is always verified: against the trust-store file when one is
// given, else the system's default CA paths, and against the host name or IP address we
// connected to. The client certificate and key authenticate us (RFC 7589 section 7).

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cstring>

#include "io/transport.h"

namespace mgr {

namespace {

std::string ssl_errors() {
    // Empties OpenSSL's per-thread error queue, oldest entry first, and joins the texts with "; ".
    // A second call straight afterwards therefore finds nothing and returns the fallback text.
    std::string out;
    unsigned long e;
    char buf[256];
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, buf, sizeof(buf));
        if (!out.empty()) out += "; ";
        out += buf;
    }
    return out.empty() ? std::string("unknown TLS error") : out;
}

bool is_ip_literal(const std::string &host) {
    // The buffer has the size of an IPv6 address, 16 bytes, which also holds the 4 bytes of IPv4.
    // The parsed value is dropped; only whether parsing worked counts.
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

class TlsTransport : public Transport {
public:
    // Port 0 becomes 6513, the registered port for NETCONF over TLS, so the connector's
    // local-socket case for port 0 is not reached from here.
    explicit TlsTransport(const ConnectParams &p)
        : p_(p), conn_(p.callhome_fd >= 0 ? SocketConnector(p.callhome_fd)
                                          : SocketConnector(p.host, p.port == 0 ? 6513 : p.port)) {}
    // conn_ is destroyed after this body, so the socket is still open while the TLS objects go.
    // SSL_free does not close it, because SSL_set_fd leaves ownership of the descriptor with
    // conn_.
    ~TlsTransport() override {
        if (ssl_ != nullptr) SSL_free(ssl_);
        if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    }

    status_t connect_step(bool &done) override;
    int fd() const override { return conn_.fd(); }
    std::string peer_addr() const override { return conn_.peer_addr(); }
    uint16_t peer_port() const override { return conn_.peer_port(); }
    bool resolving() const override { return conn_.resolving(); }
    short events(bool have_output) const override {
        if (phase_ == Phase::Tcp) return POLLOUT;
        // Input is of interest from the handshake on. Waiting output adds POLLOUT only once Ready,
        // since during the handshake a writable socket with nothing to send would wake the loop
        // without need; want_write_ covers the times when OpenSSL itself must send.
        short ev = POLLIN;
        if (want_write_ || (phase_ == Phase::Ready && have_output)) ev |= POLLOUT;
        return ev;
    }
    // One TLS record can hold more than a read asked for. The rest sits decrypted inside OpenSSL,
    // where poll on the socket cannot see it, so the loop has to ask here before it sleeps.
    bool pending_input() const override { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }
    Io read(char *buf, size_t cap, size_t &got) override;
    Io write(const char *buf, size_t len, size_t &put) override;
    void shutdown() override {
        // Sends close_notify, which makes sense only after a finished handshake. The call is made
        // once and does not wait for the peer's reply.
        if (ssl_ != nullptr && phase_ == Phase::Ready) SSL_shutdown(ssl_);
    }

private:
    enum class Phase { Tcp, Handshake, Ready };
    status_t setup();
    Io io_result(int rc, const char *what);

    ConnectParams p_;
    SocketConnector conn_;
    Phase phase_ = Phase::Tcp;
    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
    // Set when OpenSSL needs the socket writable to go on, which can also happen inside a read.
    // events turns it into POLLOUT.
    bool want_write_ = false;
};

status_t TlsTransport::setup() {
    // Old entries in the queue would otherwise end up in the messages built by ssl_errors below.
    ERR_clear_error();
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr) return set_error(kStMem, "cannot start TLS: " + ssl_errors());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // Our output buffer grows while a write waits to be retried.
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (!p_.ssl_trust.empty()) {
        if (SSL_CTX_load_verify_locations(ctx_, p_.ssl_trust.c_str(), nullptr) != 1) {
            return set_error(kStConnectFailed,
                             "cannot load the trust store " + p_.ssl_trust + ": " + ssl_errors());
        }
    } else {
        SSL_CTX_set_default_verify_paths(ctx_);
    }
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    if (!p_.ssl_cert.empty()) {
        if (SSL_CTX_use_certificate_chain_file(ctx_, p_.ssl_cert.c_str()) != 1) {
            return set_error(kStConnectFailed,
                             "cannot load the certificate " + p_.ssl_cert + ": " + ssl_errors());
        }
        // Without a separate key file, the key is expected in the certificate's PEM file.
        const std::string &key = p_.ssl_key.empty() ? p_.ssl_cert : p_.ssl_key;
        if (SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
            return set_error(kStConnectFailed,
                             "cannot load the private key " + key + ": " + ssl_errors());
        }
        // Catches a mismatched pair here with a clear message, before any handshake starts.
        if (SSL_CTX_check_private_key(ctx_) != 1) {
            return set_error(kStConnectFailed, "the private key " + key +
                                                   " does not match the certificate " +
                                                   p_.ssl_cert);
        }
    }
    ssl_ = SSL_new(ctx_);
    if (ssl_ == nullptr) return set_error(kStMem, "cannot start TLS: " + ssl_errors());
    // Needs a descriptor that is already connected, which is why connect_step runs setup only
    // after conn_ reports up.
    SSL_set_fd(ssl_, conn_.fd());
    SSL_set_connect_state(ssl_);
    // The peer must be the host we asked for (RFC 7589 section 6, RFC 6125).
    if (p_.callhome_fd < 0 && !p_.host.empty()) {
        if (is_ip_literal(p_.host)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), p_.host.c_str());
        } else {
            SSL_set1_host(ssl_, p_.host.c_str());
            // Server name indication lets a host with several names pick the right certificate. It
            // carries DNS names, not IP literals, so the other branch does not set it.
            SSL_set_tlsext_host_name(ssl_, p_.host.c_str());
        }
    }
    return 0;
}

status_t TlsTransport::connect_step(bool &done) {
    done = false;
    // The phases are plain ifs rather than a switch, so one call can go from a finished TCP
    // connect straight into the handshake. Once Ready, further calls just report done.
    if (phase_ == Phase::Tcp) {
        bool up = false;
        std::string err;
        status_t res = conn_.step(up, err);
        if (res != 0) return set_error(res, err);
        if (!up) return 0;
        res = setup();
        if (res != 0) return res;
        phase_ = Phase::Handshake;
    }
    if (phase_ == Phase::Handshake) {
        // SSL_get_error also looks at the error queue, so a stale entry could make a harmless "try
        // again" look like a failure.
        ERR_clear_error();
        int rc = SSL_connect(ssl_);
        if (rc != 1) {
            int e = SSL_get_error(ssl_, rc);
            want_write_ = e == SSL_ERROR_WANT_WRITE;
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
            // A refused certificate also shows up as a general handshake failure. The verify
            // result tells the two apart, so the user gets an authentication error with the reason
            // instead of a connect error.
            long vr = SSL_get_verify_result(ssl_);
            if (vr != X509_V_OK) {
                return set_error(kStAuthFailed, std::string("the server certificate was refused: ") +
                                                    X509_verify_cert_error_string(vr));
            }
            return set_error(kStConnectFailed, "TLS handshake failed: " + ssl_errors());
        }
        want_write_ = false;
        phase_ = Phase::Ready;
    }
    done = true;
    return 0;
}

Io TlsTransport::io_result(int rc, const char *what) {
    // Must directly follow the failed call on the same thread, as the answer depends on the state
    // that call left behind.
    int e = SSL_get_error(ssl_, rc);
    switch (e) {
    case SSL_ERROR_WANT_READ:
        return Io::Again;
    case SSL_ERROR_WANT_WRITE:
        want_write_ = true;
        return Io::Again;
    // The peer sent close_notify, the orderly end of a TLS session.
    case SSL_ERROR_ZERO_RETURN:
        return Io::Closed;
    case SSL_ERROR_SYSCALL:
        // Peeking leaves the queue as it is, so if there is an entry, ssl_errors can still report
        // it after the fall-through.
        if (ERR_peek_error() == 0) return Io::Closed;  // peer went away without close_notify
        [[fallthrough]];
    default:
        set_error(kStSessionFailed, std::string("TLS ") + what + " failed: " + ssl_errors());
        return Io::Error;
    }
}

Io TlsTransport::read(char *buf, size_t cap, size_t &got) {
    got = 0;
    ERR_clear_error();
    want_write_ = false;
    int rc = SSL_read_ex(ssl_, buf, cap, &got) == 1 ? 1 : 0;
    if (rc == 1) return Io::Ok;
    Io r = io_result(0, "read");
    // SSL_ERROR_SSL after the peer reset also means the end of the session.
    return r;
}

Io TlsTransport::write(const char *buf, size_t len, size_t &put) {
    put = 0;
    ERR_clear_error();
    // Cleared before each attempt, so a need for POLLOUT from an earlier call does not linger;
    // io_result sets it again when required.
    want_write_ = false;
    if (SSL_write_ex(ssl_, buf, len, &put) == 1) return Io::Ok;
    return io_result(0, "write");
}

}  // namespace

std::unique_ptr<Transport> make_tls_transport(const ConnectParams &p) {
    return std::make_unique<TlsTransport>(p);
}

}  // namespace mgr
