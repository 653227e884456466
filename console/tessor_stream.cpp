// Lines from a pipe or a file on standard input, read with poll so that a late line is
// waited for and the sessions are served meanwhile.
#include "pemb/tessor_stream.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr size_t kReadSize = 65536;

}  // namespace

struct pemb_line_stream_t_ {
    int fd = -1;
    size_t max_len = 0;
    std::string pending;     // bytes read past the last line handed out
    std::string line;        // the line handed out last
    bool eof = false;
    // The line being dropped: it grew past the limit before its end arrived.
    bool dropping = false;
    size_t dropped = 0;
    char dropped_last = 0;
};

pemb_line_stream_t *pemb_new_line_stream(int fd, size_t max_len) {
    auto *stream = new (std::nothrow) pemb_line_stream_t_;
    if (stream != nullptr) {
        stream->fd = fd;
        stream->max_len = max_len;
    }
    return stream;
}

void pemb_free_line_stream(pemb_line_stream_t *stream) { delete stream; }

namespace {

// Hands out the line of 'n' bytes at the front of the pending bytes (plus 'skip' bytes of
// line end); a dropped line's head was counted in 'dropped'.
void take_line(pemb_line_stream_t *s, size_t n, size_t skip, pemb_stream_line_t *out) {
    *out = pemb_stream_line_t{};
    const size_t total = s->dropped + n;
    out->length = total;
    out->last = n > 0 ? s->pending[n - 1] : s->dropped_last;
    if (s->dropping || total > s->max_len) {
        out->too_long = true;
        s->line.clear();
    } else {
        s->line.assign(s->pending, 0, n);
        out->nul = s->line.find('\0') != std::string::npos;
        if (out->nul) {
            s->line.clear();
        }
    }
    s->pending.erase(0, n + skip);
    s->dropping = false;
    s->dropped = 0;
    s->dropped_last = 0;
    out->text = s->line.c_str();
}

// 1 when the 'n' bytes before a line end end in "\r": a line's end is "\n" or "\r\n"
// (files written on Windows), and a "\r" at the end of input ends the last line too.
size_t ends_in_cr(const pemb_line_stream_t *s, size_t n) {
    return n > 0 && s->pending[n - 1] == '\r' ? 1 : 0;
}

// The pending bytes hold no line end: once they pass the limit they are dropped, and the
// rest of that line with them as it arrives. A final "\r" stays pending: it may be the
// first byte of the line end, and the byte before it is the line's last.
void drop_if_past_limit(pemb_line_stream_t *s) {
    const size_t drop = s->pending.size() - ends_in_cr(s, s->pending.size());
    if (s->dropping || drop > s->max_len) {
        s->dropping = true;
        s->dropped += drop;
        if (drop > 0) {
            s->dropped_last = s->pending[drop - 1];
        }
        s->pending.erase(0, drop);
        s->pending.shrink_to_fit();
    }
}

}  // namespace

pemb_stream_rc_t pemb_line_stream_read(pemb_line_stream_t *stream, int period_ms,
                                       pemb_stream_idle_fn_t idle, void *data,
                                       pemb_stream_line_t *line) {
    if (stream == nullptr || line == nullptr) {
        errno = EINVAL;
        return PEMB_STREAM_ERROR;
    }
    size_t scanned = 0;   // pending bytes already known to hold no line end
    for (;;) {
        const size_t nl = stream->pending.find('\n', scanned);
        if (nl != std::string::npos) {
            const size_t cr = ends_in_cr(stream, nl);
            take_line(stream, nl - cr, 1 + cr, line);
            return PEMB_STREAM_LINE;
        }
        drop_if_past_limit(stream);
        scanned = stream->pending.size();
        if (stream->eof) {
            if (stream->pending.empty() && !stream->dropping) {
                return PEMB_STREAM_EOF;
            }
            const size_t cr = ends_in_cr(stream, stream->pending.size());
            take_line(stream, stream->pending.size() - cr, cr, line);
            return PEMB_STREAM_LINE;
        }
        struct pollfd pfd = {stream->fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, idle != nullptr && period_ms > 0 ? period_ms : -1);
        if (ready < 0) {
            return errno == EINTR ? PEMB_STREAM_SIGNAL : PEMB_STREAM_ERROR;
        }
        if (ready == 0) {
            if (!idle(data)) {
                return PEMB_STREAM_ABORT;
            }
            continue;
        }
        char buff[kReadSize];
        const ssize_t got = read(stream->fd, buff, sizeof buff);
        if (got < 0) {
            if (errno == EINTR) {
                return PEMB_STREAM_SIGNAL;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return PEMB_STREAM_ERROR;
        }
        if (got == 0) {
            stream->eof = true;
            continue;
        }
        stream->pending.append(buff, static_cast<size_t>(got));
    }
}
