// Starts and stops velorin-test-netconf-server from GoogleTest (or any C++ test).
//
// NetconfServer::start() makes SSH keys and a small certificate authority (once per test
// process, with ssh-keygen and openssl), runs the server on free loopback ports, waits for
// its "READY" line and reports the ports and credential files; stop() (or the destructor)
// ends it with SIGTERM. Header-only; link the CMake target velorin_test_netconf_server,
// which also makes the test depend on the server's build. For tests only.
//
// Credentials (all PEM unless noted), in NetconfServer::dir():
//   host_key          the server's SSH host key; host_key.pub its OpenSSH public key
//   client_key        the user's SSH key; client_key.pub (OpenSSH), accepted for public-key
//                     login when NetconfServerOptions::authorize_client_key
//                     SSH keys are ECDSA P-256 unless NetconfServerOptions::ssh_key_type
//                     asks for "rsa" (the server then signs with rsa-sha2-256/512 only).
//   ca.pem            the CA that signed server.pem and client.pem
//   server.pem/.key   the server's TLS certificate (CN localhost, SAN DNS:localhost and
//                     IP:127.0.0.1) and key
//   client.pem/.key   the user's TLS client certificate (CN = user) and key; any
//                     certificate signed by ca.pem logs in as the configured user
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace velorin::testing {

struct NetconfServerOptions {
    bool ssh = true;   // listen for SSH
    bool tls = false;  // listen for TLS
    bool tcp = false;  // listen for plain TCP (served by libnetconf2, or by the raw peer)
    std::string user = "velorin";
    std::string password = "velorin-secret";
    bool authorize_client_key = true;
    // SSH logins the server offers (SSH and SSH call home). Keyboard-interactive asks one
    // non-echoed "Password: " question and accepts the user's password as the answer.
    bool password_login = true;
    bool publickey_login = true;
    bool kbdint_login = false;
    std::string ssh_key_type = "ecdsa";  // host and client SSH keys: "ecdsa" or "rsa"
    // Non-empty: plain TCP is served by the raw fault peer in this mode (implies tcp):
    // none truncated broken-framing garbage close-mid-reply silent slow huge
    // hello-garbage hello-silent.
    std::string raw_fault;
    std::string raw_base = "1.1";  // "1.0": the raw peer offers end-of-message framing only
    int raw_skip = 0;              // requests answered normally before the fault
    int raw_delay_ms = 100;        // mode slow: pause between 8-byte pieces
    size_t raw_item_bytes = 960;   // mode huge: payload text of each entry
    size_t bulk_bytes = 0;         // filler state data in get replies (and raw "huge" size)
    int call_home_ssh_port = 0;    // > 0: call home over SSH to 127.0.0.1:port
    int call_home_tls_port = 0;    // > 0: call home over TLS to 127.0.0.1:port
    std::string init_config_xml;   // non-empty: initial running configuration
    std::vector<std::string> extra_args;
    int ready_timeout_ms = 120000;  // long enough for a loaded machine; a dead server says so at once
    // Seconds a client has for its hello and SSH login (--login-timeout): a sanitizer-built
    // client on a loaded machine may need far more than the server's own 10.
    int login_timeout_s = 120;
    // >= 0: plain TCP is served on this listening socket of the caller's (listen_loopback),
    // handed to the server with --tcp-fd. It outlives the server: one started again on it
    // serves the same port, which no other program can take in between.
    int tcp_listen_fd = -1;
};

// The longest wait for an event that takes 'calm_ms' on a calm machine (a ceiling only):
// stretched by the load per core when it is asked, at most five times.
inline int load_ceiling_ms(int calm_ms) {
    double load = 0;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    double factor = 1;
    if (getloadavg(&load, 1) == 1 && cores > 0) {
        factor = std::min(5.0, std::max(1.0, load / static_cast<double>(cores)));
    }
    return static_cast<int>(calm_ms * factor);
}

// A listening socket on a free loopback port (close-on-exec), for
// NetconfServerOptions::tcp_listen_fd; -1 on failure. The caller closes it.
inline int listen_loopback() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    // The kernel's largest accept queue: see the server's own listening socket.
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, SOMAXCONN) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

namespace detail {

inline bool run_tool(const std::vector<std::string> &args, std::string *error) {
    std::vector<char *> argv;
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (error) {
            *error = "command failed: " + args[0] + (args.size() > 1 ? " " + args[1] : "");
        }
        return false;
    }
    return true;
}

inline bool write_text(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return static_cast<bool>(f);
}

// Keys and certificates for user in dir (see the file comment for the names).
inline bool make_credentials(const std::string &dir, const std::string &user, const std::string &key_type,
                             std::string *error) {
    const std::string d = dir + "/";
    const std::string days = "3650";
    if (key_type != "ecdsa" && key_type != "rsa") {
        if (error) {
            *error = "unknown SSH key type " + key_type;
        }
        return false;
    }
    const std::string bits = key_type == "rsa" ? "2048" : "256";
    return run_tool({"ssh-keygen", "-q", "-t", key_type, "-b", bits, "-m", "PEM", "-N", "", "-f", d + "host_key"},
                    error) &&
           run_tool({"ssh-keygen", "-q", "-t", key_type, "-b", bits, "-m", "PEM", "-N", "", "-f", d + "client_key"},
                    error) &&
           write_text(d + "server.ext",
                      "basicConstraints=CA:FALSE\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n"
                      "extendedKeyUsage=serverAuth\n") &&
           write_text(d + "client.ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n") &&
           run_tool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "ca.key", "-out",
                     d + "ca.pem", "-days", days, "-subj", "/CN=velorin-test-ca"},
                    error) &&
           run_tool({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "server.key", "-out",
                     d + "server.csr", "-subj", "/CN=localhost"},
                    error) &&
           run_tool({"openssl", "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
                     "-set_serial", "2", "-days", days, "-extfile", d + "server.ext", "-out", d + "server.pem"},
                    error) &&
           run_tool({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "client.key", "-out",
                     d + "client.csr", "-subj", "/CN=" + user},
                    error) &&
           run_tool({"openssl", "x509", "-req", "-in", d + "client.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
                     "-set_serial", "3", "-days", days, "-extfile", d + "client.ext", "-out", d + "client.pem"},
                    error);
}

// One credential directory per test process, user and SSH key type, removed at exit.
class CredentialStore {
public:
    static CredentialStore &instance() {
        static CredentialStore store;
        return store;
    }
    bool get(const std::string &user, const std::string &key_type, std::string *dir, std::string *error) {
        std::lock_guard<std::mutex> l(mu_);
        const std::string id = key_type + " " + user;
        for (auto &e : dirs_) {
            if (e.first == id) {
                *dir = e.second;
                return true;
            }
        }
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/velorin-ncsrv-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {
            *error = "mkdtemp failed";
            return false;
        }
        std::string d = buf.data();
        if (!make_credentials(d, user, key_type, error)) {
            std::error_code ec;
            std::filesystem::remove_all(d, ec);
            return false;
        }
        dirs_.emplace_back(id, d);
        *dir = d;
        return true;
    }
    ~CredentialStore() {
        for (auto &e : dirs_) {
            std::error_code ec;
            std::filesystem::remove_all(e.second, ec);
        }
    }

private:
    std::mutex mu_;
    std::vector<std::pair<std::string, std::string>> dirs_;
};

}  // namespace detail

class NetconfServer {
public:
    NetconfServer() = default;
    ~NetconfServer() { stop(); }
    NetconfServer(const NetconfServer &) = delete;
    NetconfServer &operator=(const NetconfServer &) = delete;

    // Starts the server and waits for its READY line. On failure returns false with a
    // reason in *error (when given).
    bool start(const NetconfServerOptions &opts = {}, std::string *error = nullptr) {
        std::string err;
        bool ok = start_impl(opts, &err);
        if (!ok) {
            stop();
            if (error) {
                *error = err;
            }
        }
        return ok;
    }

    // Sends SIGTERM and waits for the exit (60 s, a ceiling for a loaded machine, then
    // SIGKILL). Returns the exit status (0: clean exit), 128+signal when killed by a signal,
    // -1 when not running.
    int stop() {
        if (pid_ <= 0) {
            return -1;
        }
        kill(pid_, SIGTERM);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        pid_t r;
        while ((r = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (r == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        if (out_fd_ >= 0) {
            close(out_fd_);
            out_fd_ = -1;
        }
        if (!config_file_.empty()) {
            unlink(config_file_.c_str());
            config_file_.clear();
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    bool running() const { return pid_ > 0 && kill(pid_, 0) == 0; }
    pid_t pid() const { return pid_; }
    int ssh_port() const { return ssh_port_; }  // -1 when not listening
    int tls_port() const { return tls_port_; }
    int tcp_port() const { return tcp_port_; }
    const std::string &user() const { return user_; }
    const std::string &password() const { return password_; }
    const std::string &dir() const { return dir_; }
    std::string host_key() const { return dir_ + "/host_key"; }
    std::string host_public_key() const { return dir_ + "/host_key.pub"; }
    std::string client_key() const { return dir_ + "/client_key"; }
    std::string client_public_key() const { return dir_ + "/client_key.pub"; }
    std::string ca_cert() const { return dir_ + "/ca.pem"; }
    std::string server_cert() const { return dir_ + "/server.pem"; }
    std::string server_key() const { return dir_ + "/server.key"; }
    std::string client_cert() const { return dir_ + "/client.pem"; }
    std::string client_cert_key() const { return dir_ + "/client.key"; }

private:
    bool start_impl(const NetconfServerOptions &o, std::string *err) {
        stop();
        ssh_port_ = tls_port_ = tcp_port_ = -1;
        user_ = o.user;
        password_ = o.password;
        if (!detail::CredentialStore::instance().get(o.user, o.ssh_key_type, &dir_, err)) {
            return false;
        }
        std::vector<std::string> args = {VELORIN_TEST_NETCONF_SERVER, "--host-key", host_key(), "--user", o.user,
                                         "--password", o.password, "--tls-cert", server_cert(), "--tls-key",
                                         server_key(), "--tls-ca", ca_cert()};
        args.insert(args.end(), {"--login-timeout", std::to_string(o.login_timeout_s)});
        if (o.ssh) {
            args.insert(args.end(), {"--ssh", "127.0.0.1:0"});
        }
        if (o.tls) {
            args.insert(args.end(), {"--tls", "127.0.0.1:0"});
        }
        if (o.tcp_listen_fd >= 0) {
            args.insert(args.end(), {"--tcp-fd", std::to_string(o.tcp_listen_fd)});
        } else if (o.tcp || !o.raw_fault.empty()) {
            args.insert(args.end(), {"--tcp", "127.0.0.1:0"});
        }
        if (o.authorize_client_key) {
            args.insert(args.end(), {"--authorized-key", client_public_key()});
        }
        std::string methods;
        for (auto m : {std::make_pair(o.password_login, "password"), std::make_pair(o.publickey_login, "publickey"),
                       std::make_pair(o.kbdint_login, "keyboard-interactive")}) {
            if (m.first) {
                methods += (methods.empty() ? "" : ",") + std::string(m.second);
            }
        }
        args.insert(args.end(), {"--auth-methods", methods});
        if (!o.raw_fault.empty()) {
            args.insert(args.end(), {"--raw-fault", o.raw_fault, "--raw-base", o.raw_base, "--raw-skip",
                                     std::to_string(o.raw_skip), "--raw-delay-ms", std::to_string(o.raw_delay_ms),
                                     "--raw-item-bytes", std::to_string(o.raw_item_bytes)});
        }
        if (o.bulk_bytes) {
            args.insert(args.end(), {"--bulk-bytes", std::to_string(o.bulk_bytes)});
        }
        if (o.call_home_ssh_port > 0) {
            args.insert(args.end(), {"--call-home-ssh", "127.0.0.1:" + std::to_string(o.call_home_ssh_port)});
        }
        if (o.call_home_tls_port > 0) {
            args.insert(args.end(), {"--call-home-tls", "127.0.0.1:" + std::to_string(o.call_home_tls_port)});
        }
        if (!o.init_config_xml.empty()) {
            char name[] = "/tmp/velorin-ncsrv-config-XXXXXX";
            int fd = mkstemp(name);
            if (fd < 0) {
                *err = "mkstemp failed";
                return false;
            }
            close(fd);
            config_file_ = name;
            if (!detail::write_text(config_file_, o.init_config_xml)) {
                *err = "cannot write the initial configuration";
                return false;
            }
            args.insert(args.end(), {"--init-config", config_file_});
        }
        args.insert(args.end(), o.extra_args.begin(), o.extra_args.end());

        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            *err = "pipe failed";
            return false;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (o.tcp_listen_fd >= 0) {
            // Onto itself: the server inherits it (glibc clears close-on-exec for this).
            posix_spawn_file_actions_adddup2(&fa, o.tcp_listen_fd, o.tcp_listen_fd);
        }
        std::vector<char *> argv;
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        out_fd_ = fds[0];
        if (rc != 0) {
            pid_ = -1;
            *err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
            return false;
        }
        return wait_ready(o.ready_timeout_ms, err);
    }

    bool wait_ready(int timeout_ms, std::string *err) {
        std::string buf;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            size_t nl = buf.find('\n');
            if (nl != std::string::npos) {
                std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                if (line.rfind("READY", 0) == 0) {
                    std::istringstream in(line.substr(5));
                    std::string tok;
                    while (in >> tok) {
                        size_t eq = tok.find('=');
                        if (eq == std::string::npos) {
                            continue;
                        }
                        int port = std::atoi(tok.c_str() + eq + 1);
                        std::string key = tok.substr(0, eq);
                        if (key == "ssh") {
                            ssh_port_ = port;
                        } else if (key == "tls") {
                            tls_port_ = port;
                        } else if (key == "tcp") {
                            tcp_port_ = port;
                        }
                    }
                    return true;
                }
                continue;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) {
                *err = "the server did not get ready in time";
                return false;
            }
            pollfd p{out_fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) {
                continue;
            }
            char chunk[512];
            ssize_t n = read(out_fd_, chunk, sizeof chunk);
            if (n <= 0) {
                int status = 0;
                waitpid(pid_, &status, 0);
                pid_ = -1;
                *err = "the server exited before it was ready (status " +
                       std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")";
                return false;
            }
            buf.append(chunk, static_cast<size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int ssh_port_ = -1, tls_port_ = -1, tcp_port_ = -1;
    std::string user_, password_, dir_, config_file_;
};

}  // namespace velorin::testing
