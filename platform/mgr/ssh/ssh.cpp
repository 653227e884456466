// NETCONF over SSH (RFC 6242) with libssh, non-blocking on our own socket.
//
// Set-up states (SshTransport::connect_step makes every move):
//
//   Tcp --connected--> Kex --keys agreed--> HostKey --known, or accepted--> AuthNone
//     --> Auth (public key, then password, then keyboard-interactive; first success wins)
//     --> Channel --open--> Subsystem --"netconf" started--> Ready
//
// libssh is non-blocking: every call may answer SSH_AGAIN and is then repeated, with the
// same arguments, on the next readiness of the socket. libssh works on a duplicate of the
// loop's socket (it closes its own descriptor when it is done), so the loop keeps polling
// a descriptor that stays ours. The host key is checked here against known_hosts, never
// by libssh. An unknown key is put to the engine's callback (hostkey_ask.h); HostKey then
// waits, polling only for the peer's hang-up, until the answer comes; the session's
// connect time-out stands still while the question is open, so a person may take the
// time to compare the key.

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/transport.h"
#include "qorv/log.h"
#include "ssh/hostkey_ask.h"
#include "ssh/known_hosts.h"

namespace mgr {

namespace {

// Every host-key algorithm libssh verifies; "ssh-rsa" (SHA-1) last, for old devices only.
constexpr const char kHostKeyPref[] =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,rsa-sha2-512,"
    "rsa-sha2-256,ssh-rsa";

// A server that keeps asking keyboard-interactive questions is refused after this many.
constexpr int kMaxKbdintRounds = 8;
// Bytes handed to libssh per write: libssh buffers what the socket does not take yet, so
// new data waits until that buffer is empty again.
constexpr size_t kWriteChunk = 64 * 1024;

bool file_exists(const std::string &path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// libssh reports a failed negotiation as "... no match for method WHAT: server [A],
// client [B]"; the user gets both lists in plain words.
std::string explain_kex_error(const std::string &msg) {
    static const std::pair<const char *, const char *> kWhat[] = {
        {"kex algos", "key-exchange algorithm"},
        {"server host key algo", "host-key algorithm"},
        {"encryption client->server", "cipher"},
        {"encryption server->client", "cipher"},
        {"mac algo client->server", "MAC algorithm"},
        {"mac algo server->client", "MAC algorithm"},
        {"compression algo client->server", "compression method"},
        {"compression algo server->client", "compression method"},
    };
    const std::string head = "no match for method ";
    size_t m = msg.find(head);
    if (m == std::string::npos) return msg;
    size_t s = msg.find(": server [", m);
    size_t c = s == std::string::npos ? s : msg.find("], client [", s);
    size_t e = c == std::string::npos ? c : msg.find(']', c + 11);
    if (e == std::string::npos) return msg;
    std::string method = msg.substr(m + head.size(), s - m - head.size());
    std::string what = method;
    for (const auto &w : kWhat) {
        if (method == w.first) what = w.second;
    }
    return "no " + what + " in common: the server offers " + msg.substr(s + 10, c - s - 10) +
           "; we offer " + msg.substr(c + 11, e - c - 11);
}

// libssh records why a negotiation failed ("... no match for method ...") and may replace
// that reason at once: when the server's banner and KEXINIT come in one read, our own
// KEXINIT is still buffered as libssh closes the socket, and the failed flush leaves
// "Socket error: " with whatever errno was left over. libssh also passes every reason it
// records to the log at trace level, so the key exchange runs with a log callback that
// keeps the reason. The log settings are per thread; the caller's are put back after, and
// what the caller asked to see still reaches the caller's callback (or stderr).
class KexReasonCatch {
public:
    explicit KexReasonCatch(std::string &reason)
        : reason_(reason), cb_(ssh_get_log_callback()), data_(ssh_get_log_userdata()),
          level_(ssh_get_log_level()) {
        ssh_set_log_callback(&KexReasonCatch::log);
        ssh_set_log_userdata(this);
        ssh_set_log_level(SSH_LOG_TRACE);
    }
    ~KexReasonCatch() {
        ssh_set_log_level(level_);
        // libssh takes no null callback: without one of the caller's, ours stays and prints
        // as libssh's own would.
        if (cb_ != nullptr) ssh_set_log_callback(cb_);
        ssh_set_log_userdata(cb_ != nullptr ? data_ : nullptr);
    }
    KexReasonCatch(const KexReasonCatch &) = delete;
    KexReasonCatch &operator=(const KexReasonCatch &) = delete;

private:
    static void log(int priority, const char *function, const char *text, void *data) {
        auto *self = static_cast<KexReasonCatch *>(data);
        if (self != nullptr) {
            if (std::strstr(text, "no match for method ") != nullptr) self->reason_ = text;
            if (priority > self->level_) return;
            if (self->cb_ != nullptr) {
                self->cb_(priority, function, text, self->data_);
                return;
            }
        }
        std::fprintf(stderr, "libssh: %s\n", text);
    }

    std::string &reason_;
    ssh_logging_callback cb_;
    void *data_;
    int level_;
};

// The key type as OpenSSH names it in its messages ("ED25519 key fingerprint is ...").
const char *openssh_type_name(enum ssh_keytypes_e t) {
    switch (t) {
    case SSH_KEYTYPE_ED25519: return "ED25519";
    case SSH_KEYTYPE_ECDSA:
    case SSH_KEYTYPE_ECDSA_P256:
    case SSH_KEYTYPE_ECDSA_P384:
    case SSH_KEYTYPE_ECDSA_P521: return "ECDSA";
    case SSH_KEYTYPE_RSA: return "RSA";
    case SSH_KEYTYPE_DSS: return "DSA";
    case SSH_KEYTYPE_SK_ECDSA: return "ECDSA-SK";
    case SSH_KEYTYPE_SK_ED25519: return "ED25519-SK";
    default: return "UNKNOWN";
    }
}

// OpenSSH's fingerprint: "SHA256:" and the SHA-256 of the key blob in base64 without
// the padding.
std::string sha256_fingerprint(const std::string &blob) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(blob.data(), blob.size(), md, &len, EVP_sha256(), nullptr) != 1) return "SHA256:?";
    std::string b64 = base64_encode(std::string(reinterpret_cast<char *>(md), len));
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return "SHA256:" + b64;
}

std::string method_names(int mask) {
    static const std::pair<int, const char *> kNames[] = {
        {SSH_AUTH_METHOD_PUBLICKEY, "publickey"},
        {SSH_AUTH_METHOD_PASSWORD, "password"},
        {SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive"},
        {SSH_AUTH_METHOD_HOSTBASED, "hostbased"},
        {SSH_AUTH_METHOD_GSSAPI_MIC, "gssapi-with-mic"},
    };
    std::string out;
    for (const auto &n : kNames) {
        if ((mask & n.first) == 0) continue;
        if (!out.empty()) out += ", ";
        out += n.second;
    }
    return out.empty() ? "none" : out;
}

class SshTransport : public Transport {
public:
    explicit SshTransport(const ConnectParams &p)
        : p_(p), conn_(p.callhome_fd >= 0 ? SocketConnector(p.callhome_fd)
                                          : SocketConnector(p.host, p.port == 0 ? 830 : p.port)) {}

    ~SshTransport() override {
        if (ask_) hostkey_forget(p_.sid);
        release();
    }

    status_t connect_step(bool &done) override;
    int fd() const override { return conn_.fd(); }
    std::string peer_addr() const override { return conn_.peer_addr(); }
    uint16_t peer_port() const override { return conn_.peer_port(); }
    bool resolving() const override { return conn_.resolving(); }
    bool waiting_for_person() const override { return ask_ != nullptr && !ask_->answered; }
    short events(bool have_output) const override;
    bool pending_input() const override {
        // Data (or the end of the channel) libssh has already taken off the socket.
        return phase_ == Phase::Ready && channel_ != nullptr && ssh_channel_poll(channel_, 0) != 0;
    }
    Io read(char *buf, size_t cap, size_t &got) override;
    Io write(const char *buf, size_t len, size_t &put) override;
    void shutdown() override;

private:
    enum class Phase { Tcp, Kex, HostKey, AuthNone, Auth, Channel, Subsystem, Ready };
    enum class Method { PublicKey, Password, KbdInt, None };
    enum class Step { Again, Accepted, Refused };

    status_t start_session();
    status_t check_host_key(bool &wait);
    status_t unknown_host_key(bool &wait);
    status_t next_method();
    status_t auth_step(Step &step);
    int auth_kbdint();
    bool link_down() const {
        return session_ == nullptr || (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
    }
    Io failed(const char *what);
    std::string session_error() const;
    void release();

    ConnectParams p_;
    SocketConnector conn_;
    Phase phase_ = Phase::Tcp;
    ssh_session session_ = nullptr;
    int ssh_fd_ = -1;  // libssh's own copy of the socket
    ssh_channel channel_ = nullptr;
    ssh_key privkey_ = nullptr;
    int methods_ = 0;  // what the server allows
    Method method_ = Method::None;
    int kbd_rounds_ = 0;
    std::string tried_;
    bool broken_ = false;  // the link failed: no polite close
    // The server's key while its question is open.
    std::shared_ptr<HostKeyAsk> ask_;
    std::string key_algo_, key_type_, key_blob_, key_fp_;
    uint16_t key_port_ = 0;
};

std::string SshTransport::session_error() const {
    if (session_ == nullptr) return "no SSH session";
    const char *msg = ssh_get_error(session_);
    return msg != nullptr && *msg != 0 ? std::string(msg) : std::string("unknown SSH error");
}

short SshTransport::events(bool have_output) const {
    if (phase_ == Phase::Tcp) return POLLOUT;
    // Waiting for the answer: nothing to do on the socket but to notice a peer that
    // gives up (a device that dials in hangs up and calls again). Once the answer is
    // there, the writable socket brings the next step at once.
    if (ask_) return ask_->answered ? POLLOUT : POLLRDHUP;
    short ev = POLLIN;
    if (session_ == nullptr) return ev;
    if (phase_ == Phase::Ready && (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0) {
        // Once ready nothing else pushes what libssh still holds: push it before polling.
        ssh_blocking_flush(session_, 0);
    }
    if ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0) ev |= POLLOUT;
    // A closed window: wait for the server's window adjustment, which arrives as input.
    if (phase_ == Phase::Ready && have_output && channel_ != nullptr &&
        ssh_channel_window_size(channel_) > 0) {
        ev |= POLLOUT;
    }
    return ev;
}

status_t SshTransport::start_session() {
    int fd = ::fcntl(conn_.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return set_error(kStConnectFailed, std::string("cannot start SSH: ") + std::strerror(errno));
    session_ = ssh_new();
    if (session_ == nullptr) {
        ::close(fd);
        return set_error(kStMem, "cannot start an SSH session");
    }
    ssh_fd_ = fd;
    socket_t sock = fd;
    ssh_options_set(session_, SSH_OPTIONS_FD, &sock);
    // Only known_hosts and these settings count, never the user's ssh_config.
    bool no = false;
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
    // Host, port and file let libssh prefer the key types already recorded for this host,
    // as OpenSSH does; the check itself is ours.
    ssh_options_set(session_, SSH_OPTIONS_HOST, p_.host.c_str());
    unsigned int port = p_.port == 0 ? 830 : p_.port;
    ssh_options_set(session_, SSH_OPTIONS_PORT, &port);
    std::string kh = known_hosts_path();
    if (!kh.empty()) ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, kh.c_str());
    if (!p_.user.empty()) ssh_options_set(session_, SSH_OPTIONS_USER, p_.user.c_str());
    ssh_options_set(session_, SSH_OPTIONS_HOSTKEYS, kHostKeyPref);
    ssh_set_blocking(session_, 0);
    return 0;
}

status_t SshTransport::check_host_key(bool &wait) {
    wait = false;
    if (ask_) return unknown_host_key(wait);
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session_, &key) != SSH_OK || key == nullptr) {
        return set_error(kStAuthFailed, "the server sent no usable host key");
    }
    enum ssh_keytypes_e ktype = ssh_key_type(key);
    const char *tname = ssh_key_type_to_char(ktype);
    char *b64 = nullptr;
    int rc = ssh_pki_export_pubkey_base64(key, &b64);
    ssh_key_free(key);
    std::string blob;
    bool ok = rc == SSH_OK && b64 != nullptr && tname != nullptr && base64_decode(b64, blob);
    ssh_string_free_char(b64);
    if (!ok) return set_error(kStAuthFailed, "the server sent no usable host key");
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
    case HostKeyCheck::NotFound:
        break;
    }
    key_algo_ = tname;
    key_type_ = openssh_type_name(ktype);
    key_blob_ = blob;
    key_fp_ = sha256_fingerprint(blob);
    key_port_ = port;
    std::string name = known_hosts_name(p_.host, port);
    // A key of another type recorded for the host: said as OpenSSH does, then asked (or
    // refused) as an unknown key.
    std::string other;
    if (r.other_line != 0) {
        other = r.other_type + " in " + path + " line " + std::to_string(r.other_line);
    }
    // Nobody to ask (library and gateway hosts, batch runs): refused, with the way to
    // trust the key on purpose.
    std::string refusal =
        hostkey_refusal(p_.host, port, key_type_, key_algo_, blob, key_fp_, path, other);
    if (!hostkey_can_ask()) return set_error(kStAuthFailed, refusal);
    mgr_hostkey_info_t info{};
    info.sid = p_.sid;
    info.host = p_.host.c_str();
    info.port = port;
    info.known_hosts_name = name.c_str();
    info.keytype = key_type_.c_str();
    info.algorithm = key_algo_.c_str();
    info.fingerprint = key_fp_.c_str();
    info.known_hosts = path.c_str();
    info.refusal = refusal.c_str();
    ask_ = hostkey_ask(info, other);
    return unknown_host_key(wait);
}

// The open question: wait for the answer, then record the key or refuse it.
status_t SshTransport::unknown_host_key(bool &wait) {
    std::string name = known_hosts_name(p_.host, key_port_);
    if (!ask_->answered) {
        // Only the peer's hang-up or an error wakes a waiting transport.
        pollfd pfd{conn_.fd(), POLLRDHUP, 0};
        if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            broken_ = true;
            return set_error(kStConnectFailed, "the server " + name +
                                                   " closed the connection while its host key "
                                                   "waited for confirmation");
        }
        wait = true;
        return 0;
    }
    bool accept = ask_->accept;
    bool quiet = ask_->quiet;
    hostkey_forget(p_.sid);
    ask_.reset();
    if (!accept && quiet) {
        return set_error(kStAuthFailed, "");   // an empty reason closes without a line
    }
    if (!accept) {
        return set_error(kStAuthFailed, "Host key verification failed: the " + key_type_ +
                                            " host key of " + name + " (" + key_fp_ +
                                            ") was not accepted");
    }
    std::string path = known_hosts_path();
    std::string err;
    if (known_hosts_check(path, p_.host, key_port_, key_algo_, key_blob_).check == HostKeyCheck::Match) {
        return 0;  // another connection waiting for the same answer recorded it
    }
    if (!known_hosts_add(path, p_.host, key_port_, key_algo_, key_blob_, err)) {
        // Accepted for this connection; without a place to record it the question comes
        // again next time.
        log_warn("\nWarning: SSH host key of %s not recorded (%s)", name.c_str(), err.c_str());
    } else {
        log_info("\nSSH host key of %s (%s) recorded in %s", name.c_str(), key_algo_.c_str(), path.c_str());
    }
    return 0;
}

// Picks the next authentication method the server allows and we can use.
status_t SshTransport::next_method() {
    Method order[] = {Method::PublicKey, Method::Password, Method::KbdInt};
    bool after = method_ == Method::None;
    for (Method m : order) {
        if (!after) {
            if (m == method_) after = true;
            continue;
        }
        if (m == Method::PublicKey && (methods_ & SSH_AUTH_METHOD_PUBLICKEY) && !p_.privkey.empty()) {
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
        if (m == Method::Password && (methods_ & SSH_AUTH_METHOD_PASSWORD) && !p_.password.empty()) {
            method_ = m;
            return 0;
        }
        if (m == Method::KbdInt && (methods_ & SSH_AUTH_METHOD_INTERACTIVE) && !p_.password.empty()) {
            method_ = m;
            kbd_rounds_ = 0;
            return 0;
        }
    }
    method_ = Method::None;
    return set_error(kStAuthFailed,
                     "authentication failed for user '" + p_.user + "'" +
                         (tried_.empty() ? " (no usable method)" : " (tried " + tried_ + ")") +
                         "; the server allows " + method_names(methods_));
}

// Keyboard-interactive: every question is answered with the password (NETCONF servers ask
// for just that), for a bounded number of rounds.
int SshTransport::auth_kbdint() {
    for (;;) {
        int rc = ssh_userauth_kbdint(session_, nullptr, nullptr);
        if (rc != SSH_AUTH_INFO) return rc;
        if (++kbd_rounds_ > kMaxKbdintRounds) return SSH_AUTH_DENIED;
        int n = ssh_userauth_kbdint_getnprompts(session_);
        for (int i = 0; i < n; ++i) {
            if (ssh_userauth_kbdint_setanswer(session_, static_cast<unsigned int>(i),
                                              p_.password.c_str()) < 0) {
                return SSH_AUTH_ERROR;
            }
        }
    }
}

status_t SshTransport::auth_step(Step &step) {
    step = Step::Again;
    int rc = SSH_AUTH_DENIED;
    switch (method_) {
    case Method::PublicKey:
        if (privkey_ == nullptr) {
            // The password doubles as the passphrase of an encrypted key; a plain key
            // ignores it.
            if (ssh_pki_import_privkey_file(p_.privkey.c_str(),
                                            p_.password.empty() ? nullptr : p_.password.c_str(),
                                            nullptr, nullptr, &privkey_) != SSH_OK) {
                privkey_ = nullptr;
                log_warn("\nWarning: cannot read the private key %s", p_.privkey.c_str());
                break;  // refused: the next method is tried
            }
        }
        rc = ssh_userauth_publickey(session_, nullptr, privkey_);
        break;
    case Method::Password:
        rc = ssh_userauth_password(session_, nullptr, p_.password.c_str());
        break;
    case Method::KbdInt:
        rc = auth_kbdint();
        break;
    case Method::None:
        return kStAuthFailed;
    }
    if (rc == SSH_AUTH_AGAIN) return 0;
    if (rc == SSH_AUTH_SUCCESS) {
        step = Step::Accepted;
        return 0;
    }
    if (rc == SSH_AUTH_ERROR) {
        broken_ = true;
        return set_error(kStAuthFailed, "SSH authentication error: " + session_error());
    }
    // Denied, or a partial success that needs more: the list may have changed.
    static const char *names[] = {"publickey", "password", "keyboard-interactive", ""};
    if (!tried_.empty()) tried_ += ", ";
    tried_ += names[static_cast<int>(method_)];
    int allowed = ssh_userauth_list(session_, nullptr);
    if (allowed != 0) methods_ = allowed;
    step = Step::Refused;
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
            res = start_session();
            if (res != 0) return res;
            phase_ = Phase::Kex;
            break;
        }
        case Phase::Kex: {
            std::string reason;
            int rc = SSH_ERROR;
            {
                KexReasonCatch keep(reason);
                rc = ssh_connect(session_);
            }
            if (rc == SSH_AGAIN) return 0;
            if (rc != SSH_OK) {
                broken_ = true;
                return set_error(kStConnectFailed, "SSH key exchange with " + p_.host + " failed: " +
                                                       explain_kex_error(reason.empty() ? session_error() : reason));
            }
            phase_ = Phase::HostKey;
            break;
        }
        case Phase::HostKey: {
            bool wait = false;
            status_t res = check_host_key(wait);
            if (res != 0) return res;
            if (wait) return 0;
            phase_ = Phase::AuthNone;
            break;
        }
        case Phase::AuthNone: {
            // Asks for the methods the server allows; a server may also let us in as is.
            int rc = ssh_userauth_none(session_, nullptr);
            if (rc == SSH_AUTH_AGAIN) return 0;
            if (rc == SSH_AUTH_SUCCESS) {
                phase_ = Phase::Channel;
                break;
            }
            if (rc == SSH_AUTH_ERROR) {
                broken_ = true;
                return set_error(kStAuthFailed, "SSH authentication failed: " + session_error());
            }
            methods_ = ssh_userauth_list(session_, nullptr);
            status_t res = next_method();
            if (res != 0) return res;
            phase_ = Phase::Auth;
            break;
        }
        case Phase::Auth: {
            Step step = Step::Again;
            status_t res = auth_step(step);
            if (res != 0) return res;
            if (step == Step::Again) return 0;
            if (step == Step::Accepted) phase_ = Phase::Channel;
            break;
        }
        case Phase::Channel: {
            if (channel_ == nullptr) {
                channel_ = ssh_channel_new(session_);
                if (channel_ == nullptr) return set_error(kStMem, "cannot open an SSH channel");
            }
            int rc = ssh_channel_open_session(channel_);
            if (rc == SSH_AGAIN) return 0;
            if (rc != SSH_OK) {
                return set_error(kStSessionFailed, "cannot open an SSH channel: " + session_error());
            }
            phase_ = Phase::Subsystem;
            break;
        }
        case Phase::Subsystem: {
            int rc = ssh_channel_request_subsystem(channel_, "netconf");
            if (rc == SSH_AGAIN) return 0;
            if (rc != SSH_OK) {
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

// A failed read or write: a link that went down is the end of the session, anything else
// an error with libssh's reason.
Io SshTransport::failed(const char *what) {
    broken_ = true;
    if (link_down() || ssh_channel_is_closed(channel_) || ssh_channel_is_eof(channel_)) return Io::Closed;
    set_error(kStSessionFailed, std::string("SSH ") + what + " failed: " + session_error());
    return Io::Error;
}

Io SshTransport::read(char *buf, size_t cap, size_t &got) {
    got = 0;
    if (broken_) return Io::Closed;
    auto want = static_cast<uint32_t>(std::min<size_t>(cap, UINT32_MAX));
    // NETCONF has no use for the error stream; drained, it cannot pile up in libssh.
    if (ssh_channel_poll(channel_, 1) > 0) ssh_channel_read_nonblocking(channel_, buf, want, 1);
    int n = ssh_channel_read_nonblocking(channel_, buf, want, 0);
    if (n > 0) {
        got = static_cast<size_t>(n);
        return Io::Ok;
    }
    if (n == 0) {
        if (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_) || link_down()) {
            return Io::Closed;
        }
        return Io::Again;
    }
    if (n == SSH_EOF) return Io::Closed;
    return failed("read");
}

Io SshTransport::write(const char *buf, size_t len, size_t &put) {
    put = 0;
    if (broken_) return Io::Closed;
    if ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0) {
        if (ssh_blocking_flush(session_, 0) == SSH_ERROR) return failed("write");
        if ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0) return Io::Again;
    }
    auto chunk = static_cast<uint32_t>(std::min(len, kWriteChunk));
    int n = ssh_channel_write(channel_, buf, chunk);
    if (n == SSH_ERROR) return failed("write");
    if (n == 0 && (ssh_channel_is_closed(channel_) || ssh_channel_is_eof(channel_) || link_down())) {
        broken_ = true;
        return Io::Closed;
    }
    put = static_cast<size_t>(n > 0 ? n : 0);
    return put > 0 ? Io::Ok : Io::Again;
}

void SshTransport::shutdown() {
    // One non-blocking attempt each, on a link that still works; the socket closes after.
    if (broken_ || link_down()) return;
    if (channel_ != nullptr && phase_ == Phase::Ready) ssh_channel_close(channel_);
    if (phase_ != Phase::Tcp) ssh_disconnect(session_);
}

void SshTransport::release() {
    conn_.close_fd();
    if (privkey_ != nullptr) ssh_key_free(privkey_);
    privkey_ = nullptr;
    if (session_ != nullptr) {
        // libssh closes the descriptor it was given only while its socket still holds it:
        // ssh_disconnect lets go of it unclosed, and so would leave the connection
        // half-open (CLOSE-WAIT) for good once the server hangs up. The channel is freed
        // with the session.
        const bool libssh_closes = ssh_fd_ >= 0 && ssh_get_fd(session_) == ssh_fd_;
        ssh_free(session_);
        if (!libssh_closes && ssh_fd_ >= 0) ::close(ssh_fd_);
        session_ = nullptr;
        channel_ = nullptr;
    }
    ssh_fd_ = -1;
}

}  // namespace

std::unique_ptr<Transport> make_ssh_transport(const ConnectParams &p) {
    return std::make_unique<SshTransport>(p);
}

}  // namespace mgr
