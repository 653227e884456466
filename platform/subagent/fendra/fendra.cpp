// The sub-agent control channel of libvelorin_fendra.
//
//   fendra_init ──> (settings) ──> fendra_init2[_ha] ──> fendra_check_io ...
//   [started]                      [target chosen]       [connecting] ─connect─> [connected]
//        └──────────────── fendra_cleanup (from any state) ──────────────> [stopped]
//
// The channel connects from the poll rather than from fendra_init2 so that vexa-app may
// start before the server: each pass that is due makes one attempt, attempts are 100 ms
// apart, and the retry limit counts failed attempts. Once connected, a pass reads what
// the server sent without blocking; the server closing the channel ends it.

#include "subagent/fendra.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "../record/standin_record.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto retry_interval = std::chrono::milliseconds(100);
constexpr int connect_timeout_ms = 1000;
constexpr const char *socket_name = "qorvserver.sock";
constexpr std::size_t max_socket_path = sizeof(sockaddr_un{}.sun_path) - 1;

enum class target_kind { none, tcp, local };

struct channel_t {
    bool started = false;
    std::string subsys_id;
    uint16_t retry_limit = 0;
    std::string server_root;
    target_kind target = target_kind::none;
    std::string server_name;
    std::string address;
    uint16_t port = 0;
    int fd = -1;
    bool connected = false;
    unsigned failed_attempts = 0;
    clock_type::time_point next_attempt{};
    unsigned long polls = 0;
    bool handlers_installed = false;
    struct sigaction old_int {};
    struct sigaction old_term {};
};

channel_t channel;

volatile sig_atomic_t shutdown_signal = 0;

extern "C" void on_shutdown_signal(int signo) {
    shutdown_signal = signo;
}

void install_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_shutdown_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, &channel.old_int);
    sigaction(SIGTERM, &sa, &channel.old_term);
    channel.handlers_installed = true;
}

void restore_handlers() {
    if (channel.handlers_installed) {
        sigaction(SIGINT, &channel.old_int, nullptr);
        sigaction(SIGTERM, &channel.old_term, nullptr);
        channel.handlers_installed = false;
    }
}

// Returns the status to report, after recording a refusal with its text.
status_t refuse(const char *call, status_t res) {
    standin::record({call, "failed", std::to_string(res), standin::status_text(res)});
    return res;
}

// Waits for a non-blocking connect to finish; true when the socket is connected.
bool finish_connect(int fd, int rc) {
    if (rc == 0) {
        return true;
    }
    if (errno != EINPROGRESS) {
        return false;
    }
    pollfd pfd{fd, POLLOUT, 0};
    int n;
    do {
        n = ::poll(&pfd, 1, connect_timeout_ms);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        return false;
    }
    int err = 0;
    socklen_t len = sizeof err;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

int connect_local(const std::string &path) {
    if (path.size() > max_socket_path) {
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int rc = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    if (!finish_connect(fd, rc)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One TCP attempt over every address of the host; -1 when none connects. Sets
// *unknown_host when the resolver does not know the host at all.
int connect_tcp(const std::string &host, uint16_t port, bool *unknown_host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo *list = nullptr;
    const std::string service = std::to_string(port);
    const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (gai != 0) {
        *unknown_host = gai == EAI_NONAME || gai == EAI_FAIL;
        return -1;
    }
    int fd = -1;
    for (addrinfo *ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      ai->ai_protocol);
        if (fd < 0) {
            continue;
        }
        const int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (!finish_connect(fd, rc)) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    return fd;
}

std::vector<std::string> local_paths() {
    if (!channel.server_root.empty()) {
        const std::string &root = channel.server_root;
        return {root + (root.back() == '/' ? "" : "/") + socket_name};
    }
    return {std::string("/var/run/haldrun/") + socket_name, std::string("/tmp/") + socket_name};
}

// One connection attempt; a status other than 0 ends the channel.
status_t attempt_connect() {
    std::string where;
    int fd = -1;
    if (channel.target == target_kind::tcp) {
        bool unknown_host = false;
        where = channel.address + ":" + std::to_string(channel.port);
        fd = connect_tcp(channel.address, channel.port, &unknown_host);
        if (fd < 0 && unknown_host) {
            return refuse("fendra_check_io", STATUS_UNKNOWN_HOST);
        }
    } else {
        for (const std::string &path : local_paths()) {
            fd = connect_local(path);
            if (fd >= 0) {
                where = path;
                break;
            }
        }
    }

    if (fd >= 0) {
        channel.fd = fd;
        channel.connected = true;
        standin::record({"event", "connected", where});
        return STATUS_OK;
    }

    ++channel.failed_attempts;
    standin::record({"event", "connect-failed", std::to_string(channel.failed_attempts)});
    if (channel.retry_limit != 0 && channel.failed_attempts >= channel.retry_limit) {
        standin::record({"event", "retry-limit-reached", std::to_string(channel.retry_limit)});
        return refuse("fendra_check_io", STATUS_CONNECT_FAILED);
    }
    channel.next_attempt = clock_type::now() + retry_interval;
    return STATUS_OK;
}

// Reads what the server sent; the server's wire protocol is not interpreted here. A pass
// reads a bounded amount so that a busy server cannot keep the host from its poll.
status_t drain_channel() {
    constexpr int max_reads_per_pass = 16;
    char buf[4096];
    for (int reads = 0; reads < max_reads_per_pass; ++reads) {
        const ssize_t n = ::recv(channel.fd, buf, sizeof buf, 0);
        if (n > 0) {
            continue;
        }
        if (n == 0) {
            standin::record({"event", "peer-closed"});
            return refuse("fendra_check_io", STATUS_WARN_SESSION_CLOSED_BY_REMOTE_PEER);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return STATUS_OK;
        }
        return refuse("fendra_check_io", STATUS_SESSION_DROPPED);
    }
    return STATUS_OK;
}

}  // namespace

extern "C" {

SUBAGENT_EXPORT status_t fendra_init(int argc, char **argv, const char *subsys_id) {
    std::vector<std::string> fields{"fendra_init", std::to_string(argc),
                                    subsys_id ? subsys_id : "(null)"};
    for (int i = 0; argv != nullptr && i < argc && argv[i] != nullptr; ++i) {
        fields.emplace_back(argv[i]);
    }
    standin::record(fields);

    if (channel.started) {
        return refuse("fendra_init", STATUS_INTERNAL_WRONG_INIT_SEQUENCE);
    }
    if (const status_t res = standin::injected_failure("fendra_init")) {
        return refuse("fendra_init", res);
    }
    if (subsys_id == nullptr || *subsys_id == '\0') {
        return refuse("fendra_init", STATUS_MISSING_PARAMETER);
    }
    channel = channel_t{};
    channel.started = true;
    channel.subsys_id = subsys_id;
    shutdown_signal = 0;
    install_handlers();
    return STATUS_OK;
}

SUBAGENT_EXPORT void fendra_set_retry_limit(uint16_t limit) {
    standin::record({"fendra_set_retry_limit", std::to_string(limit)});
    channel.retry_limit = limit;
}

SUBAGENT_EXPORT status_t fendra_set_server_root(const char *server_root) {
    standin::record({"fendra_set_server_root", server_root ? server_root : "(null)"});
    if (const status_t res = standin::injected_failure("fendra_set_server_root")) {
        return refuse("fendra_set_server_root", res);
    }
    if (server_root == nullptr || *server_root == '\0') {
        return refuse("fendra_set_server_root", STATUS_MISSING_PARAMETER);
    }
    std::string root(server_root);
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    if (root.size() + 1 + std::strlen(socket_name) > max_socket_path) {
        return refuse("fendra_set_server_root", STATUS_SYS_BUFFER_OVERFLOW_ERROR);
    }
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return refuse("fendra_set_server_root", STATUS_BAD_PATH);
    }
    channel.server_root = root;
    return STATUS_OK;
}

SUBAGENT_EXPORT status_t fendra_init2_ha(const char *server_name, const char *address,
                                         uint16_t port) {
    standin::record({"fendra_init2_ha", server_name ? server_name : "(null)",
                     address ? address : "(null)", std::to_string(port)});
    if (!channel.started) {
        return refuse("fendra_init2_ha", STATUS_INTERNAL_WRONG_INIT_SEQUENCE);
    }
    if (const status_t res = standin::injected_failure("fendra_init2_ha")) {
        return refuse("fendra_init2_ha", res);
    }
    if (address == nullptr || *address == '\0' || port == 0) {
        return refuse("fendra_init2_ha", STATUS_MISSING_PARAMETER);
    }
    channel.target = target_kind::tcp;
    channel.server_name = server_name ? server_name : "";
    channel.address = address;
    channel.port = port;
    return STATUS_OK;
}

SUBAGENT_EXPORT status_t fendra_init2(void) {
    standin::record({"fendra_init2"});
    if (!channel.started) {
        return refuse("fendra_init2", STATUS_INTERNAL_WRONG_INIT_SEQUENCE);
    }
    if (const status_t res = standin::injected_failure("fendra_init2")) {
        return refuse("fendra_init2", res);
    }
    channel.target = target_kind::local;
    return STATUS_OK;
}

SUBAGENT_EXPORT status_t fendra_check_io(void) {
    // Only the first pass is recorded: the host polls every 10 ms.
    if (++channel.polls == 1) {
        standin::record({"fendra_check_io"});
    }
    if (channel.target == target_kind::none) {
        return refuse("fendra_check_io", STATUS_INTERNAL_WRONG_INIT_SEQUENCE);
    }
    if (const status_t res = standin::injected_failure("fendra_check_io")) {
        return refuse("fendra_check_io", res);
    }
    if (!channel.connected) {
        if (clock_type::now() < channel.next_attempt) {
            return STATUS_OK;
        }
        if (const status_t res = attempt_connect(); res != STATUS_OK || !channel.connected) {
            return res;
        }
    }
    return drain_channel();
}

SUBAGENT_EXPORT bool fendra_shutdown_now(void) {
    const int signo = shutdown_signal;
    if (signo == 0) {
        return false;
    }
    const char *name = signo == SIGTERM ? "SIGTERM" : signo == SIGINT ? "SIGINT" : "signal";
    standin::record({"fendra_shutdown_now", "true", name});
    return true;
}

SUBAGENT_EXPORT void fendra_cleanup(void) {
    standin::record({"fendra_cleanup", "polls=" + std::to_string(channel.polls)});
    if (channel.fd >= 0) {
        ::close(channel.fd);
    }
    restore_handlers();
    channel = channel_t{};
}

}  // extern "C"
