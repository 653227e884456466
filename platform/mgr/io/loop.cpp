// The poll(2) loop, the library's start and stop, handlers and flags.
//
// A pass (io_pass) never blocks longer than its time-out: it polls every session socket
// and call-home listener, serves what is ready, enforces connect and hello deadlines,
// runs the closed handlers of sessions that closed during the pass, and deletes freed
// sessions once no callback can still be using them.
//
// Callbacks run inside a pass, on a session whose socket, frame decoder and reader are
// in the middle of their work: a pass never runs inside another (a nested one would read
// the same socket into the decoder the outer one is still in), and mgr_cleanup from a
// callback leaves the sessions, libcurl and libssh to the end of the outermost pass.

#include <fcntl.h>
#include <libssh/libssh.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "io/manager.h"
#include "qorv/log.h"
#include "ses/session.h"

namespace mgr {

namespace {

constexpr int kPassMs = 10;

// The wake-up pipe: every pass polls its reading end, mgr_io_wake writes a byte. Made
// once and kept for the process, so a wake from another thread never meets a closed
// descriptor.
struct WakePipe {
    std::atomic<int> rd{-1};
    std::atomic<int> wr{-1};
};

WakePipe &wake_pipe() {
    static WakePipe w;
    static std::once_flag once;
    std::call_once(once, [] {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            w.rd = fds[0];
            w.wr = fds[1];
        }
    });
    return w;
}

void drain_wake(int fd) {
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

// The transports' libraries, once no session uses them.
void finalize_libraries() {
    mgr::http_global_cleanup();
    ssh_finalize();
}

// A loop asked for from a callback: refused, said once per outermost pass (a host that
// loops on it would say it on every call).
bool refuse_nested(const char *what) {
    mgr::Manager &m = mgr::manager();
    if (m.depth == 0) return false;
    if (!m.nested_refused) {
        m.nested_refused = true;
        log_error("\nError: %s called from a callback of the manager loop; refused", what);
    }
    return true;
}

}  // namespace

Manager &manager() {
    static Manager m;
    return m;
}

bool io_pass(int timeout_ms, bool handlers) {
    Manager &m = manager();
    bool work = false;
    if (handlers && m.stdin_handler != nullptr) m.stdin_handler();

    ++m.depth;
    // The sessions are taken by address once per pass: one freed by a callback stays in
    // the graveyard (dead) until the pass ends, so no lookup by id is needed after each
    // callback. After mgr_cleanup from a callback (the epoch tells) none is served more.
    const uint64_t epoch = m.epoch;
    std::vector<pollfd> fds;
    std::vector<Session *> owners;
    std::vector<Session *> resolving;  // no socket yet: looked at after every poll
    std::vector<Session *> timed;      // connect or hello under way: deadlines checked
    fds.reserve(m.sessions.size() + 8);
    owners.reserve(m.sessions.size());
    auto now = Session::Clock::now();
    for (auto &entry : m.sessions) {
        Session &s = *entry.second;
        if (s.closed() || s.dead()) continue;
        if (s.timed()) timed.push_back(&s);
        if (s.wants_now()) timeout_ms = 0;
        if (s.has_deadline()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s.deadline() - now).count();
            if (left < timeout_ms) timeout_ms = left < 0 ? 0 : static_cast<int>(left);
        }
        int fd = s.fd();
        if (fd < 0) {
            if (s.resolving()) resolving.push_back(&s);
            continue;
        }
        fds.push_back({fd, s.events(), 0});
        owners.push_back(&s);
    }
    size_t nses = fds.size();
    callhome_add_fds(fds);
    size_t nch = fds.size();
    collector_add_fds(fds, timeout_ms);
    size_t ncol = fds.size();
    http_add_fds(fds, timeout_ms);
    const bool watching = m.watch_fd >= 0;
    if (watching) {
        if (m.watch_ready != nullptr && m.watch_ready()) timeout_ms = 0;
        fds.push_back({m.watch_fd, POLLIN, 0});
    }
    const int wake_fd = wake_pipe().rd.load(std::memory_order_relaxed);
    const size_t nwatch = fds.size();
    if (wake_fd >= 0) fds.push_back({wake_fd, POLLIN, 0});
    if (!fds.empty() || timeout_ms > 0) {
        int rc = ::poll(fds.data(), fds.size(), timeout_ms);
        if (rc < 0 && errno != EINTR) {
            log_error("\nError: poll failed: %s", std::strerror(errno));
        }
    }
    // False once a callback ran mgr_cleanup: the listeners and transfers polled are gone.
    auto running = [&] { return m.epoch == epoch; };
    auto alive = [&](Session *s) { return running() && !s->dead(); };
    for (size_t i = 0; i < nses; ++i) {
        Session *s = owners[i];
        if (!alive(s)) continue;  // an earlier callback may have freed it
        if (fds[i].revents != 0 || s->wants_now()) work |= s->serve(fds[i].revents);
    }
    for (size_t i = nses; i < nch; ++i) {
        if (fds[i].revents != 0 && running()) work |= callhome_serve(fds[i]);
    }
    for (size_t i = nch; i < ncol; ++i) {
        if (fds[i].revents != 0 && running()) work |= collector_serve(fds[i]);
    }
    size_t nhttp = nwatch - (watching ? 1 : 0);
    if (running()) work |= http_after_poll(fds.data() + ncol, nhttp - ncol);
    if (nhttp < nwatch && fds[nhttp].revents != 0) work = true;
    if (nwatch < fds.size() && fds[nwatch].revents != 0) drain_wake(wake_fd);
    for (Session *s : resolving) {
        if (alive(s)) work |= s->serve(0);
    }
    // Only a session in its connect or hello has a deadline: the others are not visited.
    // One that began its connect during this pass is checked in the next one.
    now = Session::Clock::now();
    for (Session *s : timed) {
        if (alive(s)) work |= s->check_time(now);
    }
    if (running()) collector_check_time(now);
    // Closed handlers run after the I/O, once per closed session.
    if (!m.closed_pending.empty()) {
        std::vector<ses_id_t> closed;
        closed.swap(m.closed_pending);
        for (ses_id_t sid : closed) {
            // The requests first: their callers learn the end before the session's owner
            // frees it from the closed handler.
            if (Session *s = m.find(sid); s != nullptr && !s->dead()) {
                s->answer_orphans();
                // Freed by one of those callbacks: its owner knows, no closed handler.
                if (m.find(sid) == nullptr) continue;
            }
            if (m.closed_fn != nullptr) m.closed_fn(sid);
        }
        if (m.closed_cleanup_fn != nullptr) m.closed_cleanup_fn(false);
        work = true;
    }
    --m.depth;
    if (m.depth == 0) {
        m.graveyard.clear();
        m.nested_refused = false;
        if (m.finalize_pending) {
            m.finalize_pending = false;
            finalize_libraries();
        }
    }
    if (handlers && m.session_handler != nullptr) m.session_handler();
    return work;
}

}  // namespace mgr

using mgr::manager;

extern "C" {

status_t mgr_init(void) {
    mgr::Manager &m = manager();
    if (m.initialized) return STATUS_OK;
    if (m.finalize_pending) {
        // Stopped and started again from one callback: the libraries never went down.
        m.finalize_pending = false;
    } else {
        if (ssh_init() != SSH_OK) {
            log_error("\nError: the SSH library could not be started");
            return STATUS_INTERNAL_VAL;
        }
        if (status_t res = mgr::http_global_init(); res != STATUS_OK) {
            ssh_finalize();
            return res;
        }
    }
    // A peer that resets a TLS connection must not kill the program: OpenSSL writes with
    // plain write(2). Only the default disposition is replaced.
    struct sigaction old;
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
        signal(SIGPIPE, SIG_IGN);
    }
    (void)mgr::wake_pipe();
    m.shutdown = false;
    m.brk = false;
    m.initialized = true;
    return STATUS_OK;
}

void mgr_cleanup(void) {
    mgr::Manager &m = manager();
    if (!m.initialized) return;
    mgr_callhome_cleanup();
    mgr_collector_cleanup();
    // Sessions go without callbacks: the engine is shutting down.
    for (auto &entry : m.sessions) entry.second->kill();
    std::vector<std::unique_ptr<mgr::Session>> all;
    for (auto &entry : m.sessions) all.push_back(std::move(entry.second));
    ++m.epoch;  // a pass under way stops using its session addresses
    m.sessions.clear();
    m.by_scb.clear();
    m.by_mscb.clear();
    m.by_sid.clear();
    m.closed_pending.clear();
    if (m.depth > 0) {
        // From a callback: the pass still stands on one of these sessions (its decoder,
        // its reader, libcurl's transfer). They and the libraries go when it ends.
        for (auto &s : all) m.graveyard.push_back(std::move(s));
        m.finalize_pending = true;
    } else {
        all.clear();
        m.graveyard.clear();
        mgr::finalize_libraries();
    }
    m.session_handler = nullptr;
    m.stdin_handler = nullptr;
    m.closed_fn = nullptr;
    m.closed_cleanup_fn = nullptr;
    m.not_fn = nullptr;
    m.state_fn = nullptr;
    mgr_ses_set_hostkey_fn(nullptr, nullptr);
    m.connect_timeout = 30;
    m.max_message = mgr::kDefaultMaxMessage;
    m.output_written = false;
    m.initialized = false;
}

void mgr_io_set_session_handler(mgr_io_handler_fn_t fn) { manager().session_handler = fn; }
void mgr_not_set_callback_fn(mgr_not_cbfn_t cbfn) { manager().not_fn = cbfn; }
void mgr_io_set_stdin_handler(mgr_io_handler_fn_t fn) { manager().stdin_handler = fn; }
void mgr_io_set_watch_fd(int fd, mgr_io_ready_fn_t ready) {
    manager().watch_fd = fd;
    manager().watch_ready = ready;
}
void mgr_set_ses_closed_handler(mgr_ses_closed_fn_t fn) { manager().closed_fn = fn; }
void mgr_set_ses_closed_handler_cleanup(mgr_ses_closed_cleanup_fn_t fn) {
    manager().closed_cleanup_fn = fn;
}

void mgr_signal_install_break_handler(mgr_break_fn_t fn) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = fn != nullptr ? fn : SIG_DFL;
    sigaction(SIGINT, &sa, nullptr);
}

void mgr_io_wake(void) {
    const int fd = mgr::wake_pipe().wr.load(std::memory_order_relaxed);
    if (fd >= 0) {
        // A full pipe already wakes the poll: nothing is lost when this write fails.
        ssize_t n = write(fd, "w", 1);
        (void)n;
    }
}

void mgr_request_shutdown(void) { manager().shutdown = true; }
bool mgr_shutdown_requested(void) { return manager().shutdown; }
void mgr_request_break(void) { manager().brk = true; }
bool mgr_break_requested(void) { return manager().brk; }
void mgr_clear_break(void) { manager().brk = false; }

void mgr_print_libssh2_version(bool flag) {
    const char *v = ssh_version(0);
    if (flag) {
        log_stdout("\nlibssh version %s", v ? v : "unknown");
    } else {
        log_info("\nlibssh version %s", v ? v : "unknown");
    }
}

status_t mgr_io_run(void) {
    mgr::Manager &m = manager();
    if (!m.initialized) return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    if (mgr::refuse_nested("mgr_io_run")) return STATUS_RESOURCE_IN_USE;
    // A callback's mgr_cleanup ends the loop too.
    while (m.initialized && !m.shutdown) mgr::io_pass(mgr::kPassMs, true);
    return STATUS_OK;
}

void mgr_io_run_one(bool blocking, mgr_io_step_t *res) {
    mgr::Manager &m = manager();
    mgr_io_step_t step{};
    if (m.initialized && !m.shutdown && !mgr::refuse_nested("mgr_io_run_one")) {
        step.did_work = mgr::io_pass(blocking ? mgr::kPassMs : 0, true);
    }
    step.finished = m.shutdown;
    if (res != nullptr) *res = step;
}

bool mgr_io_in_pass(void) { return manager().depth > 0; }

bool mgr_io_process_timeout(ses_id_t sid, bool *wait_data, bool *output) {
    mgr::Manager &m = manager();
    if (wait_data) *wait_data = false;
    if (output) *output = false;
    if (!m.initialized) return sid == 0;
    mgr::Session *s = sid ? m.find(sid) : nullptr;
    if (s != nullptr) s->clear_got_input();
    // Nested in a pass (a callback asked): report, do not serve again.
    if (m.depth == 0) mgr::io_pass(0, false);
    if (output) {
        *output = m.output_written;
        m.output_written = false;
    }
    if (sid == 0) return true;
    s = m.find(sid);
    if (s == nullptr || s->dead() || s->closed()) return false;
    if (wait_data) {
        *wait_data = s->ready() && !s->got_input() && s->mscb()->reqQ_count == 0;
    }
    return true;
}

void mgr_io_set_reply_output(bool printed) {
    mgr::Manager &m = manager();
    m.output_written = m.output_before_reply || printed;
}

void mgr_io_write_sessions(void) {
    for (auto &entry : manager().sessions) {
        if (!entry.second->dead()) entry.second->flush();
    }
}

const char *mgr_io_state_name(uint32_t state) {
    static const char *const kNames[] = {"none",        "init",          "idle",
                                         "connect",     "conn-start",    "conn-idle",
                                         "conn-rpywait", "conn-cancelwait", "conn-closewait",
                                         "closed",      "shutdown"};
    if (state < sizeof(kNames) / sizeof(kNames[0])) return kNames[state];
    return "invalid";
}

void mgr_io_set_connect_timeout(uint32_t seconds) {
    manager().connect_timeout = seconds == 0 ? 30 : seconds;
}

void mgr_io_set_max_message(uint64_t bytes) {
    manager().max_message = bytes == 0 ? mgr::kDefaultMaxMessage : bytes;
}

uint64_t mgr_io_get_max_message(void) { return manager().max_message; }

}  // extern "C"
