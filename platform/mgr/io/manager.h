// The library's global state: handlers, flags, the session table, call-home listeners.
// Everything here is touched on the loop's thread only, except the atomic flags.

#ifndef VELORIN_MGR_IO_MANAGER_H
#define VELORIN_MGR_IO_MANAGER_H

#include <poll.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "mgr/mgr.h"
#include "mgr/mgr_http.h"

namespace mgr {

class Session;

constexpr uint64_t kDefaultMaxMessage = 256ull * 1024 * 1024;

struct Manager {
    bool initialized = false;
    std::atomic<bool> shutdown{false};
    std::atomic<bool> brk{false};
    mgr_io_handler_fn_t session_handler = nullptr;
    mgr_io_handler_fn_t stdin_handler = nullptr;
    mgr_ses_closed_fn_t closed_fn = nullptr;
    mgr_ses_closed_cleanup_fn_t closed_cleanup_fn = nullptr;
    mgr_not_cbfn_t not_fn = nullptr;
    mgr_ses_state_fn_t state_fn = nullptr;
    mgr_http_stream_end_fn_t stream_end_fn = nullptr;
    int watch_fd = -1;                      // an outside socket that wakes the poll
    mgr_io_ready_fn_t watch_ready = nullptr;

    std::map<ses_id_t, std::unique_ptr<Session>> sessions;
    // The same sessions by their records' addresses: the engine looks a session up by
    // record once per session and loop pass, which a walk would make quadratic.
    std::unordered_map<const ses_cb_t *, Session *> by_scb;
    std::unordered_map<const mgr_scb_t *, Session *> by_mscb;
    // And by id: the engine asks for a session by id several times per session and pass.
    std::unordered_map<ses_id_t, Session *> by_sid;
    std::vector<std::unique_ptr<Session>> graveyard;  // freed, deleted after the pass
    std::vector<ses_id_t> closed_pending;             // closed handlers still to run
    ses_id_t next_sid = 1;
    uint32_t connect_timeout = 30;
    uint64_t max_message = kDefaultMaxMessage;
    bool output_written = false;
    bool output_before_reply = false;                 // output_written as a reply came
    int depth = 0;                                    // nesting of passes
    bool nested_refused = false;                      // said in this outermost pass
    bool finalize_pending = false;                    // libcurl and libssh go after the pass
    uint64_t epoch = 0;                               // one more at each mgr_cleanup

    // A reply callback may print: count it as output unless the callback says otherwise
    // (mgr_io_set_reply_output).
    void note_reply_output() {
        output_before_reply = output_written;
        output_written = true;
    }

    Session *find(ses_id_t sid) const {
        auto it = by_sid.find(sid);
        return it == by_sid.end() ? nullptr : it->second;
    }
};

Manager &manager();

// Call-home listeners, served by the loop.
void callhome_add_fds(std::vector<pollfd> &fds);
bool callhome_serve(const pollfd &pfd);
void callhome_shutdown();

// The UDP-Notif collector's socket and reassembly time-outs, served by the loop.
void collector_add_fds(std::vector<pollfd> &fds, int &timeout_ms);
bool collector_serve(const pollfd &pfd);
void collector_check_time(std::chrono::steady_clock::time_point now);
// The manager control block of the collector's or a publisher's core session.
mgr_scb_t *collector_mscb_of(const ses_cb_t *scb);

// libcurl's sockets and timer (RESTCONF sessions), served by the loop.
void http_add_fds(std::vector<pollfd> &fds, int &timeout_ms);
bool http_after_poll(const pollfd *fds, size_t count);
status_t http_global_init();
void http_global_cleanup();

// Runs one pass: the work common to mgr_io_run_one and mgr_io_process_timeout.
bool io_pass(int timeout_ms, bool handlers);

}  // namespace mgr

#endif
