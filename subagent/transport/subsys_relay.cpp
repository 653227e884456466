// The relay between a front end and the management server, one pass at a time.
//
//   pass: shutdown? ──> known length with an input callback: read the client at once
//         └─> otherwise wait (server, plus the client's input while it lasts; an event
//             stream waits for the server alone and writes a keepalive comment each time
//             the wait runs out) ──> client input to the server ──> server output to the client
//
// A request body of known length ends with the end-of-message marker, appended in the
// buffer when it fits so that body and marker usually leave in one write. Nothing is
// allocated here: the block's one buffer serves both directions and the keepalive.
//
// The session ends when the server closes (continuous mode: 0; a single pass, as the
// sub-agent channel runs it: 1010 so the channel ends), when the client's input ends
// (except for HTTP, whose reply must still reach the client), when a write fails, when
// reads keep failing, or when a body ends before its announced length (never handed to
// the server as complete). A single pass never waits.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "subagent/qorv_connect.h"
#include "subsys_internal.h"

namespace {

constexpr char keepalive_comment[] = ":SSE keepalive\n";
constexpr int32_t marker_fits = SUBSYS_BUFFSIZE - QORV_CONNECT_MARKER_LEN;  // 31,994
constexpr uint16_t max_read_failures = 3;

struct pass_result {
    bool end;
    status_t res;
};

constexpr pass_result go_on(status_t res = STATUS_OK) { return {false, res}; }
constexpr pass_result finish(status_t res) { return {true, res}; }

enum class read_kind { data, eof, again, failed };

read_kind do_read(subsys_cb_t *cb, int fd, size_t max, size_t *got) {
    for (;;) {
        const ssize_t n = ::read(fd, cb->buffer, max);
        if (n > 0) {
            *got = static_cast<size_t>(n);
            subsys_trace(cb, 3, "DEBUG: do_read: OK (%zu)\n", *got);
            return read_kind::data;
        }
        if (n == 0) {
            subsys_trace(cb, 1, "INFO: do_read(): closed connection\n");
            return read_kind::eof;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return read_kind::again;  // the wait decides when to try again
        }
        subsys_trace(cb, 1, "ERROR: do_read(): read of FD(%d): failed with error: %s\n", fd,
                     std::strerror(errno));
        return read_kind::failed;
    }
}

bool is_http(const subsys_cb_t *cb) {
    return (cb->protocol & ~4) == SUBSYS_PROTO_YANGAPI;
}

bool client_input_pending(const subsys_cb_t *cb) {
    return !cb->input_ended && (cb->content_len < 0 || cb->remaining > 0);
}

// A read failure ends the session once it keeps repeating; a single pass reports it.
pass_result read_failed(subsys_cb_t *cb, bool once) {
    if (once || ++cb->read_failures >= max_read_failures) {
        return finish(STATUS_READ_FAILED);
    }
    return go_on(STATUS_READ_FAILED);
}

pass_result to_server(subsys_cb_t *cb, const char *data, size_t len) {
    const status_t res = send_buff(cb->fd, data, len);
    if (res != STATUS_OK) {
        subsys_trace(cb, 1, "ERROR: io_loop(): send_buff() to qorvserver failed with %s\n",
                     std::strerror(errno));
        return finish(res);
    }
    return go_on();
}

pass_result to_client(subsys_cb_t *cb, size_t len) {
    subsys_trace(cb, 2, "DEBUG: io_loop: send to STDOUT (%zu)\n", len);
    subsys_trace(cb, 3, "DEBUG: Sending buff to STDOUT\n\n%.*s\n", static_cast<int>(len),
                 cb->buffer);
    const status_t res = cb->stdout_fn != nullptr ? cb->stdout_fn(cb->buffer, len)
                                                  : send_buff(STDOUT_FILENO, cb->buffer, len);
    if (res != STATUS_OK) {
        subsys_trace(cb, 1, "ERROR: send_buff() to STDOUT client failed with %s\n",
                     get_error_string(res));
        return finish(res);
    }
    return go_on();
}

pass_result client_ended(subsys_cb_t *cb, bool once) {
    cb->input_ended = true;
    if (cb->content_len >= 0 && cb->remaining > 0) {
        subsys_trace(cb, 1, "ERROR: io_loop(): client input ended %d bytes before its length\n",
                     cb->remaining);
        return finish(STATUS_EOF_REACHED);
    }
    if (is_http(cb)) {
        subsys_trace(cb, 1, "INFO: io_loop(): no more input from HTTP client\n");
        return go_on();
    }
    return once ? go_on() : finish(STATUS_OK);
}

// Step 6: client input, forwarded to the server.
pass_result client_input(subsys_cb_t *cb, bool once) {
    subsys_trace(cb, 2, "DEBUG: read STDIN\n");
    const size_t max = cb->content_len >= 0
                           ? static_cast<size_t>(std::min<int32_t>(cb->remaining, SUBSYS_BUFFSIZE))
                           : SUBSYS_BUFFSIZE;
    size_t got = 0;
    if (cb->stdin_fn != nullptr) {
        subsys_trace(cb, 3, "DEBUG: calling stdin_fn max:%d\n", static_cast<int>(max));
        const int n = cb->stdin_fn(cb->buffer, static_cast<int>(max));
        if (n < 0) {
            return read_failed(cb, once);
        }
        if (n == 0) {
            return client_ended(cb, once);
        }
        got = std::min(static_cast<size_t>(n), max);  // never trust a count beyond the ask
    } else {
        switch (do_read(cb, STDIN_FILENO, max, &got)) {
        case read_kind::data:
            break;
        case read_kind::eof:
            return client_ended(cb, once);
        case read_kind::again:
            return go_on();
        case read_kind::failed:
            return read_failed(cb, once);
        }
    }
    cb->read_failures = 0;

    bool body_done = false;
    if (cb->content_len >= 0) {
        cb->remaining -= static_cast<int32_t>(got);
        body_done = cb->remaining == 0;
    }
    subsys_trace(cb, 3, "DEBUG: io_loop(): Sending buff\n\n%.*s\n", static_cast<int>(got),
                 cb->buffer);
    if (body_done && static_cast<int32_t>(got) < marker_fits) {
        std::memcpy(cb->buffer + got, QORV_CONNECT_MARKER, QORV_CONNECT_MARKER_LEN);
        got += QORV_CONNECT_MARKER_LEN;
        body_done = false;
    }
    subsys_trace(cb, 2, "DEBUG: io_loop: send to QORVSOCK (%zu)\n", got);
    pass_result r = to_server(cb, cb->buffer, got);
    if (!r.end && body_done) {
        subsys_trace(cb, 2, "DEBUG: io_loop: send to QORVSOCK (%d)\n", QORV_CONNECT_MARKER_LEN);
        r = to_server(cb, QORV_CONNECT_MARKER, QORV_CONNECT_MARKER_LEN);
    }
    return r;
}

// Step 7: server output, delivered to the client.
pass_result server_output(subsys_cb_t *cb, bool once) {
    subsys_trace(cb, 2, "DEBUG: read QORVSOCK\n");
    size_t got = 0;
    switch (do_read(cb, cb->fd, SUBSYS_BUFFSIZE, &got)) {
    case read_kind::data:
        cb->read_failures = 0;
        return to_client(cb, got);
    case read_kind::eof:
        return finish(once ? STATUS_WARN_SESSION_CLOSED_BY_REMOTE_PEER : STATUS_OK);
    case read_kind::again:
        return go_on();
    case read_kind::failed:
        break;
    }
    return read_failed(cb, once);
}

// The event-stream wait: the server alone, a keepalive comment each time it stays silent.
pass_result keepalive_wait(subsys_cb_t *cb) {
    subsys_trace(cb, 3, "DEBUG: io_loop: about to enter select SSE loop (timeout: %u)\n",
                 static_cast<unsigned>(cb->keepalive_secs));
    for (;;) {
        if (cb->shutdown_requested) {
            subsys_trace(cb, 1, "do_select SSE loop: shutdown requested\n");
            return finish(STATUS_OK);
        }
        pollfd p{cb->fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, cb->keepalive_secs * 1000);
        if (rc > 0) {
            subsys_trace(cb, 3, "DEBUG: io_loop: exit select loop SSE mode\n");
            return go_on();
        }
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            subsys_trace(cb, 1, "ERROR: SSE select() failed with error: %s\n", std::strerror(errno));
            return finish(STATUS_OPERATION_FAILED);
        }
        std::memcpy(cb->buffer, keepalive_comment, sizeof keepalive_comment - 1);
        const pass_result r = to_client(cb, sizeof keepalive_comment - 1);
        if (r.end) {
            subsys_trace(cb, 1, "ERROR: write SSE keepalive failed (%d)\n", r.res);
            return r;
        }
    }
}

pass_result one_pass(subsys_cb_t *cb, bool once) {
    if (cb->shutdown_requested) {
        subsys_trace(cb, 1, "io_loop: shutdown requested\n");
        return finish(STATUS_OK);
    }
    // A known length through the callback: the body is taken first, without waiting.
    if (cb->stdin_fn != nullptr && cb->content_len >= 0 && client_input_pending(cb)) {
        return client_input(cb, once);
    }

    if (cb->sse && cb->keepalive_secs != 0 && !once) {
        const pass_result r = keepalive_wait(cb);
        return r.end ? r : server_output(cb, once);
    }

    // Descriptor 0 is watched while the client's input lasts: always for an unknown
    // length, and for a known one when it is the client's body (no callback).
    nfds_t n = 0;
    cb->read_set[n++] = pollfd{cb->fd, POLLIN, 0};
    if (client_input_pending(cb) && (cb->content_len < 0 || cb->stdin_fn == nullptr)) {
        cb->read_set[n++] = pollfd{STDIN_FILENO, POLLIN, 0};
    }
    subsys_trace(cb, 3, "DEBUG: io_loop: about to call select\n");
    const int rc = ::poll(cb->read_set, n, once ? 0 : -1);
    if (rc < 0) {
        if (errno == EINTR) {
            return go_on();  // the next pass sees a shutdown request
        }
        subsys_trace(cb, 1, "ERROR: io_loop(): select() failed with error: %s\n",
                     std::strerror(errno));
        return finish(STATUS_OPERATION_FAILED);
    }
    if (rc == 0) {
        if (once) {
            return go_on();
        }
        subsys_trace(cb, 1, "ERROR: io_loop(): select() returned 0, exiting...\n");
        return finish(STATUS_OK);
    }
    pass_result r = go_on();
    if (n == 2 && cb->read_set[1].revents != 0) {
        r = (cb->read_set[1].revents & POLLNVAL) != 0 ? client_ended(cb, once)
                                                       : client_input(cb, once);
        if (r.end) {
            return r;
        }
    }
    if ((cb->read_set[0].revents & POLLNVAL) != 0) {
        return finish(STATUS_OPERATION_FAILED);
    }
    if (cb->read_set[0].revents != 0) {
        const pass_result s = server_output(cb, once);
        if (s.end || s.res != STATUS_OK) {
            return s;
        }
    }
    return r;
}

}  // namespace

void io_loop_reset(subsys_cb_t *cb) {
    cb->remaining = cb->content_len;
    cb->input_ended = false;
    cb->read_failures = 0;
}

status_t io_loop(subsys_cb_t *cb, bool once) {
    for (;;) {
        const pass_result r = one_pass(cb, once);
        if (once || r.end) {
            return r.res;
        }
    }
}
