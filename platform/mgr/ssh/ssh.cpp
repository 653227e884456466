// NETCONF over SSH (RFC 6242) with libssh2, non-blocking on our own socket.
//
// Set-up states (SshTransport::connect_step makes every move):
//
//   Tcp --connected--> Handshake --keys agreed--> HostKey --known/recorded--> AuthList
//     --> Auth (public key, then password, then keyboard-interactive; first success wins)
//     --> Channel --open--> Subsystem --"netconf" started--> Ready
//
// Every libssh2 call may answer EAGAIN; the same call is then repeated on the next
// readiness of the socket in the direction libssh2 reports.

#include <libssh2.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "io/transport.h"
#include "qorv/log.h"
#include "ssh/known_hosts.h"

namespace mgr {

namespace {

// Modern algorithms first. Names this libssh2 does not know are filtered out before the
// list is handed over (libssh2 1.10 corrupts its own list when it drops them itself).
constexpr const char kKexPref[] =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
    "ecdh-sha2-nistp521,diffie-hellman-group-exchange-sha256,diffie-hellman-group16-sha512,"
    "diffie-hellman-group18-sha512,diffie-hellman-group14-sha256";
constexpr const char kHostKeyPref[] =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
    "rsa-sha2-256,ssh-rsa";
constexpr const char kCipherPref[] =
    "aes256-gcm@openssh.com,aes128-gcm@openssh.com,chacha20-poly1305@openssh.com,aes256-ctr,"
    "aes192-ctr,aes128-ctr";
constexpr const char kMacPref[] =
    "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512";

const char *keytype_name(int type) {
    switch (type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return "ssh-rsa";
    case LIBSSH2_HOSTKEY_TYPE_DSS: return "ssh-dss";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return "ecdsa-sha2-nistp256";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return "ecdsa-sha2-nistp384";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return "ecdsa-sha2-nistp521";
#ifdef LIBSSH2_HOSTKEY_TYPE_ED25519
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return "ssh-ed25519";
#endif
    default: return nullptr;
    }
}

// The preference list reduced to what this libssh2 supports; empty when nothing is.
std::string supported_pref(LIBSSH2_SESSION *session, int method, const char *pref) {
    const char **algs = nullptr;
    int n = libssh2_session_supported_algs(session, method, &algs);
    std::string out;
    if (n <= 0 || algs == nullptr) return out;
    std::string list = pref;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        std::string name = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        for (int i = 0; i < n; ++i) {
            if (algs[i] != nullptr && name == algs[i]) {
                if (!out.empty()) out += ',';
                out += name;
                break;
            }
        }
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    libssh2_free(session, algs);
    return out;
}

void set_pref(LIBSSH2_SESSION *session, int method, const char *pref) {
    std::string list = supported_pref(session, method, pref);
    if (!list.empty()) libssh2_session_method_pref(session, method, list.c_str());
}

bool file_exists(const std::string &path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

class SshTransport : public Transport {
public:
    explicit SshTransport(const ConnectParams &p)
        : p_(p), conn_(p.callhome_fd >= 0 ? SocketConnector(p.callhome_fd)
                                          : SocketConnector(p.host, p.port == 0 ? 830 : p.port)) {}

    ~SshTransport() override { release(); }

    status_t connect_step(bool &done) override;
    int fd() const override { return conn_.fd(); }
    std::string peer_addr() const override { return conn_.peer_addr(); }
    uint16_t peer_port() const override { return conn_.peer_port(); }
    bool resolving() const override { return conn_.resolving(); }
    short events(bool have_output) const override;
    bool pending_input() const override {
        return phase_ == Phase::Ready && channel_ != nullptr &&
               libssh2_poll_channel_read(channel_, 0) != 0;
    }
    Io read(char *buf, size_t cap, size_t &got) override;
    Io write(const char *buf, size_t len, size_t &put) override;
    void shutdown() override;

private:
    enum class Phase { Tcp, Handshake, HostKey, AuthList, Auth, Channel, Subsystem, Ready };
    enum class Method { PublicKey, Password, KbdInt, None };

    status_t check_host_key();
    status_t next_method();
    status_t auth_step(bool &again);
    std::string session_error() const;
    void release();

    static void kbd_callback(const char *name, int name_len, const char *instruction,
                             int instruction_len, int num_prompts,
                             const LIBSSH2_USERAUTH_KBDINT_PROMPT *prompts,
                             LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses, void **abstract);

    ConnectParams p_;
    SocketConnector conn_;
    Phase phase_ = Phase::Tcp;
    LIBSSH2_SESSION *session_ = nullptr;
    LIBSSH2_CHANNEL *channel_ = nullptr;
    std::string methods_;   // what the server offers
    Method method_ = Method::None;
    std::string tried_;
};

std::string SshTransport::session_error() const {
    char *msg = nullptr;
    int len = 0;
    if (session_ == nullptr) return "no SSH session";
    libssh2_session_last_error(session_, &msg, &len, 0);
    return msg ? std::string(msg, static_cast<size_t>(len)) : std::string("unknown SSH error");
}

short SshTransport::events(bool have_output) const {
    if (phase_ == Phase::Tcp) return POLLOUT;
    short ev = POLLIN;
    if (session_ != nullptr) {
        int dir = libssh2_session_block_directions(session_);
        if (dir & LIBSSH2_SESSION_BLOCK_OUTBOUND) ev |= POLLOUT;
    }
    if (phase_ == Phase::Ready && have_output) ev |= POLLOUT;
    return ev;
}

status_t SshTransport::check_host_key() {
    size_t len = 0;
    int type = 0;
    const char *key = libssh2_session_hostkey(session_, &len, &type);
    const char *tname = keytype_name(type);
    if (key == nullptr || tname == nullptr) {
        return set_error(kStAuthFailed, "the server sent no usable host key");
    }
    std::string blob(key, len);
    std::string path = known_hosts_path();
    uint16_t port = p_.port == 0 ? 830 : p_.port;
    if (p_.callhome_fd >= 0) port = 0;  // a calling server has no fixed port: key by address
    HostKeyResult r = known_hosts_check(path, p_.host, port, tname, blob);
    switch (r.check) {
    case HostKeyCheck::Match:
        return 0;
    case HostKeyCheck::Revoked:
        return set_error(kStAuthFailed, "the host key of " + known_hosts_name(p_.host, port) +
                                            " is marked revoked in " + path + " line " +
                                            std::to_string(r.line));
    case HostKeyCheck::Mismatch:
        return set_error(kStAuthFailed,
                         "the host key of " + known_hosts_name(p_.host, port) +
                             " has changed: it does not match the key recorded in " + path +
                             " line " + std::to_string(r.line) +
                             "; remove that line if the change is expected");
    case HostKeyCheck::NotFound: {
        std::string err;
        if (!known_hosts_add(path, p_.host, port, tname, blob, err)) {
            // Without a place to record it the key cannot be checked next time; the
            // connection still goes on, as a first connection would.
            log_warn("\nWarning: SSH host key of %s not recorded (%s)",
                     known_hosts_name(p_.host, port).c_str(), err.c_str());
        } else {
            log_info("\nSSH host key of %s (%s) recorded in %s",
                     known_hosts_name(p_.host, port).c_str(), tname, path.c_str());
        }
        return 0;
    }
    }
    return 0;
}

// Picks the next authentication method the server offers and we can use.
status_t SshTransport::next_method() {
    auto offered = [this](const char *m) {
        std::string list = "," + methods_ + ",";
        return list.find(std::string(",") + m + ",") != std::string::npos;
    };
    Method order[] = {Method::PublicKey, Method::Password, Method::KbdInt};
    bool after = method_ == Method::None;
    for (Method m : order) {
        if (!after) {
            if (m == method_) after = true;
            continue;
        }
        if (m == Method::PublicKey && offered("publickey") && !p_.privkey.empty()) {
            if (!file_exists(p_.privkey)) {
                if (!p_.default_key) {
                    return set_error(kStAuthFailed,
                                     "private key file " + p_.privkey + " not found");
                }
                continue;  // the default key is only tried when it exists
            }
            method_ = m;
            return 0;
        }
        if (m == Method::Password && offered("password") && !p_.password.empty()) {
            method_ = m;
            return 0;
        }
        if (m == Method::KbdInt && offered("keyboard-interactive") && !p_.password.empty()) {
            method_ = m;
            return 0;
        }
    }
    method_ = Method::None;
    return set_error(kStAuthFailed,
                     "authentication failed for user '" + p_.user + "'" +
                         (tried_.empty() ? " (no usable method; the server offers " + methods_ +
                                               ")"
                                         : " (tried " + tried_ + ")"));
}

void SshTransport::kbd_callback(const char *, int, const char *, int, int num_prompts,
                                const LIBSSH2_USERAUTH_KBDINT_PROMPT *,
                                LIBSSH2_USERAUTH_KBDINT_RESPONSE *responses, void **abstract) {
    auto *self = static_cast<SshTransport *>(*abstract);
    for (int i = 0; i < num_prompts; ++i) {
        // Every prompt is answered with the password: NETCONF servers ask for just that.
        responses[i].text = strdup(self->p_.password.c_str());
        // Out of memory: an empty answer, never a length over a null text.
        responses[i].length =
            responses[i].text ? static_cast<unsigned int>(self->p_.password.size()) : 0;
    }
}

status_t SshTransport::auth_step(bool &again) {
    again = false;
    int rc = 0;
    const char *user = p_.user.c_str();
    auto ulen = static_cast<unsigned int>(p_.user.size());
    switch (method_) {
    case Method::PublicKey:
        // The password doubles as the passphrase of an encrypted key; a plain key
        // ignores it.
        rc = libssh2_userauth_publickey_fromfile_ex(
            session_, user, ulen, p_.pubkey.empty() ? nullptr : p_.pubkey.c_str(),
            p_.privkey.c_str(), p_.password.empty() ? nullptr : p_.password.c_str());
        break;
    case Method::Password:
        rc = libssh2_userauth_password_ex(session_, user, ulen, p_.password.c_str(),
                                          static_cast<unsigned int>(p_.password.size()),
                                          nullptr);
        break;
    case Method::KbdInt:
        rc = libssh2_userauth_keyboard_interactive_ex(session_, user, ulen, &kbd_callback);
        break;
    case Method::None:
        return kStAuthFailed;
    }
    if (rc == LIBSSH2_ERROR_EAGAIN) {
        again = true;
        return 0;
    }
    if (rc == 0) return 0;
    static const char *names[] = {"publickey", "password", "keyboard-interactive", ""};
    if (!tried_.empty()) tried_ += ", ";
    tried_ += names[static_cast<int>(method_)];
    if (rc != LIBSSH2_ERROR_AUTHENTICATION_FAILED && rc != LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED &&
        rc != LIBSSH2_ERROR_FILE && rc != LIBSSH2_ERROR_METHOD_NOT_SUPPORTED) {
        return set_error(kStAuthFailed, "SSH authentication error: " + session_error());
    }
    return next_method();
}

status_t SshTransport::connect_step(bool &done) {
    done = false;
    for (;;) {
        switch (phase_) {
        case Phase::Tcp: {
            bool up = false;
            std::string err;
            status_t res = conn_.step(up, err);
            if (res != 0) return set_error(res, err);
            if (!up) return 0;
            session_ = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
            if (session_ == nullptr) return set_error(kStMem, "cannot start an SSH session");
            libssh2_session_set_blocking(session_, 0);
            set_pref(session_, LIBSSH2_METHOD_KEX, kKexPref);
            set_pref(session_, LIBSSH2_METHOD_HOSTKEY, kHostKeyPref);
            set_pref(session_, LIBSSH2_METHOD_CRYPT_CS, kCipherPref);
            set_pref(session_, LIBSSH2_METHOD_CRYPT_SC, kCipherPref);
            set_pref(session_, LIBSSH2_METHOD_MAC_CS, kMacPref);
            set_pref(session_, LIBSSH2_METHOD_MAC_SC, kMacPref);
            phase_ = Phase::Handshake;
            break;
        }
        case Phase::Handshake: {
            int rc = libssh2_session_handshake(session_, conn_.fd());
            if (rc == LIBSSH2_ERROR_EAGAIN) return 0;
            if (rc != 0) {
                return set_error(kStConnectFailed, "SSH handshake failed: " + session_error());
            }
            phase_ = Phase::HostKey;
            break;
        }
        case Phase::HostKey: {
            status_t res = check_host_key();
            if (res != 0) return res;
            phase_ = Phase::AuthList;
            break;
        }
        case Phase::AuthList: {
            char *list = libssh2_userauth_list(session_, p_.user.c_str(),
                                               static_cast<unsigned int>(p_.user.size()));
            if (list == nullptr) {
                if (libssh2_userauth_authenticated(session_)) {
                    phase_ = Phase::Channel;  // "none" was accepted
                    break;
                }
                if (libssh2_session_last_errno(session_) == LIBSSH2_ERROR_EAGAIN) return 0;
                return set_error(kStAuthFailed, "SSH authentication failed: " + session_error());
            }
            methods_ = list;
            status_t res = next_method();
            if (res != 0) return res;
            phase_ = Phase::Auth;
            break;
        }
        case Phase::Auth: {
            bool again = false;
            Method before = method_;
            status_t res = auth_step(again);
            if (res != 0) return res;
            if (again) return 0;
            // Same method and no error: it was accepted. Otherwise try the next one.
            if (method_ == before) phase_ = Phase::Channel;
            break;
        }
        case Phase::Channel:
            channel_ = libssh2_channel_open_session(session_);
            if (channel_ == nullptr) {
                if (libssh2_session_last_errno(session_) == LIBSSH2_ERROR_EAGAIN) return 0;
                return set_error(kStSessionFailed, "cannot open an SSH channel: " + session_error());
            }
            phase_ = Phase::Subsystem;
            break;
        case Phase::Subsystem: {
            int rc = libssh2_channel_subsystem(channel_, "netconf");
            if (rc == LIBSSH2_ERROR_EAGAIN) return 0;
            if (rc != 0) {
                return set_error(kStSessionFailed,
                                 "the server refused the netconf subsystem: " + session_error());
            }
            phase_ = Phase::Ready;
            break;
        }
        case Phase::Ready:
            done = true;
            return 0;
        }
    }
}

Io SshTransport::read(char *buf, size_t cap, size_t &got) {
    got = 0;
    ssize_t n = libssh2_channel_read(channel_, buf, cap);
    if (n > 0) {
        got = static_cast<size_t>(n);
        return Io::Ok;
    }
    if (n == LIBSSH2_ERROR_EAGAIN || n == 0) {
        if (libssh2_channel_eof(channel_)) return Io::Closed;
        return Io::Again;
    }
    if (n == LIBSSH2_ERROR_SOCKET_RECV || n == LIBSSH2_ERROR_SOCKET_DISCONNECT ||
        n == LIBSSH2_ERROR_CHANNEL_CLOSED || n == LIBSSH2_ERROR_CHANNEL_EOF_SENT) {
        return Io::Closed;
    }
    set_error(kStSessionFailed, "SSH read failed: " + session_error());
    return Io::Error;
}

Io SshTransport::write(const char *buf, size_t len, size_t &put) {
    put = 0;
    ssize_t n = libssh2_channel_write(channel_, buf, len);
    if (n >= 0) {
        put = static_cast<size_t>(n);
        return Io::Ok;
    }
    if (n == LIBSSH2_ERROR_EAGAIN) return Io::Again;
    if (n == LIBSSH2_ERROR_SOCKET_SEND || n == LIBSSH2_ERROR_SOCKET_DISCONNECT ||
        n == LIBSSH2_ERROR_CHANNEL_CLOSED || n == LIBSSH2_ERROR_CHANNEL_EOF_SENT) {
        return Io::Closed;
    }
    set_error(kStSessionFailed, "SSH write failed: " + session_error());
    return Io::Error;
}

void SshTransport::shutdown() {
    // One non-blocking attempt each; the socket closes right after.
    if (channel_ != nullptr) {
        libssh2_channel_send_eof(channel_);
        libssh2_channel_close(channel_);
    }
    if (session_ != nullptr && phase_ != Phase::Tcp) {
        libssh2_session_disconnect(session_, "closing");
    }
}

void SshTransport::release() {
    // Closing the socket first makes libssh2's own clean-up fail fast instead of
    // waiting on a peer that may be gone.
    conn_.close_fd();
    if (session_ != nullptr) {
        libssh2_session_free(session_);
        session_ = nullptr;
        channel_ = nullptr;
    }
}

}  // namespace

std::unique_ptr<Transport> make_ssh_transport(const ConnectParams &p) {
    return std::make_unique<SshTransport>(p);
}

}  // namespace mgr
