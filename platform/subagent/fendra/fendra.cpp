// The sub-agent control channel of libvelorin_fendra.
//
//   fendra_init ──> (settings) ──> fendra_init2[_ha] ──> fendra_check_io ...
//   [started]                      [transport set up]    [connecting] ─connect─> [connected]
//        └──────────────── fendra_cleanup (from any state) ──────────────> [stopped]
//
// The channel drives vexa-app's client transport by name: init_subsystem_fendra[_ha] sets
// it up, connect_subsystem_srid (with the server root as the server-root id) connects and
// sends the sub-agent hello, check_subsystem_io relays on every poll, and
// cleanup_subsystem_fendra ends it. The channel connects from the poll rather than from
// fendra_init2 so that vexa-app may start before the server: each pass that is due makes
// one attempt, attempts are 100 ms apart, and the retry limit counts failed attempts.

#include "subagent/fendra.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../record/standin_record.h"
#include "subagent/subsys.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto retry_interval = std::chrono::milliseconds(100);
// The server root names the server's instance inside the socket path
// "/var/run/haldrun/qorvserver.<root>.sock", which holds at most 107 characters.
constexpr std::size_t max_server_root = 107 - std::char_traits<char>::length(
                                                  "/var/run/haldrun/qorvserver..sock");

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
    bool transport_set_up = false;
    int fd = -1;
    bool connected = false;
    status_t last_status = STATUS_OK;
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

status_t set_up_transport(status_t res, const char *call) {
    if (res != STATUS_OK) {
        return refuse(call, res);
    }
    channel.transport_set_up = true;
    return STATUS_OK;
}

// Failures worth another attempt: nobody listening yet, or the hello lost on the way.
bool retryable(status_t res) {
    return res == STATUS_CONNECT_FAILED || res == STATUS_OPERATION_FAILED ||
           res == STATUS_SESSION_DROPPED;
}

// While our own write waits for the socket, the server's output is still served.
extern "C" status_t serve_input(void *) {
    return check_subsystem_io();
}

// Test knob: bytes the channel writes once connected (VELORIN_STANDIN_SEND).
status_t send_standin_bytes() {
    const char *text = std::getenv("VELORIN_STANDIN_SEND");
    if (text == nullptr || *text == '\0') {
        return STATUS_OK;
    }
    const size_t len = std::strlen(text);
    const status_t res = send_buff_nonblock(channel.fd, text, len, serve_input, nullptr);
    if (res != STATUS_OK) {
        return refuse("fendra_check_io", res);
    }
    standin::record({"event", "sent", std::to_string(len)});
    return STATUS_OK;
}

// One connection attempt; a status other than 0 ends the channel.
status_t attempt_connect() {
    const char *srid = channel.server_root.empty() ? nullptr : channel.server_root.c_str();
    int fd = -1;
    const status_t res = connect_subsystem_srid(srid, &fd);
    if (res == STATUS_OK) {
        channel.fd = fd;
        channel.connected = true;
        if (channel.target == target_kind::tcp) {
            standin::record({"event", "connected", "tcp",
                             channel.address + ":" + std::to_string(channel.port)});
        } else {
            standin::record({"event", "connected", "local", srid != nullptr ? srid : "-"});
        }
        return send_standin_bytes();
    }
    if (!retryable(res)) {
        return refuse("fendra_check_io", res);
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

// One relay pass of the transport; the server closing the channel ends it.
status_t relay_pass() {
    const status_t res = check_subsystem_io();
    if (res == STATUS_WARN_SESSION_CLOSED_BY_REMOTE_PEER) {
        standin::record({"event", "peer-closed"});
    }
    return res == STATUS_OK ? res : refuse("fendra_check_io", res);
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
    const std::string root(server_root);
    if (root.find('/') != std::string::npos) {
        return refuse("fendra_set_server_root", STATUS_BAD_PATH);
    }
    if (root.size() > max_server_root) {
        return refuse("fendra_set_server_root", STATUS_SYS_BUFFER_OVERFLOW_ERROR);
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
    return set_up_transport(init_subsystem_fendra_ha(0, channel.subsys_id.c_str(),
                                                     channel.server_name.c_str(),
                                                     channel.address.c_str(), port),
                            "fendra_init2_ha");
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
    return set_up_transport(init_subsystem_fendra(0, channel.subsys_id.c_str()), "fendra_init2");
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
            return channel.last_status = res;
        }
    }
    return channel.last_status = relay_pass();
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
    if (channel.transport_set_up) {
        cleanup_subsystem_fendra(channel.last_status);  // closes the socket
    }
    restore_handlers();
    channel = channel_t{};
}

}  // extern "C"
