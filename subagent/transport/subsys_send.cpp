// The transport's two send routines and its own small errno mapping.
//
// Both write every byte or report why not. A busy descriptor is waited for (in 10 ms
// polls) rather than retried in a tight loop, and the wait gives up only after 10 s
// without progress, measured on the clock: a slow but live peer gets all its data, a
// stuck one ends the session. Sockets are written with MSG_NOSIGNAL so that a vanished
// peer is a status, never a SIGPIPE.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "subsys_internal.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto no_progress_limit = std::chrono::seconds(10);
constexpr int poll_slice_ms = 10;

ssize_t write_some(int fd, const char *p, size_t n) {
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == ENOTSOCK) {
        r = ::write(fd, p, n);
    }
    return r;
}

status_t dropped(int err) {
    errno = err;
    return STATUS_SESSION_DROPPED;
}

// The shared loop. `nonblock` selects send_buff_nonblock's reporting: 400 with errno
// EPIPE or ETIMEDOUT; send_buff reports the mapped status of the last error instead.
status_t write_all(int fd, const char *data, size_t length, subsys_input_fn_t input,
                   void *cookie, bool nonblock) {
    size_t off = 0;
    auto last_progress = clock_type::now();
    while (off < length) {
        const ssize_t r = write_some(fd, data + off, length - off);
        if (r > 0) {
            off += static_cast<size_t>(r);
            last_progress = clock_type::now();
            continue;
        }
        if (r == 0) {
            return nonblock ? dropped(EPIPE) : errno_to_status_copy(EPIPE);
        }
        const int err = errno;
        if (err == EINTR) {
            continue;
        }
        if (err != EAGAIN && err != EWOULDBLOCK && (nonblock || err != EBUSY)) {
            return errno_to_status_copy(err);
        }
        if (clock_type::now() - last_progress >= no_progress_limit) {
            return nonblock ? dropped(ETIMEDOUT) : errno_to_status_copy(err);
        }
        pollfd p{fd, static_cast<short>(POLLOUT | (input != nullptr ? POLLIN : 0)), 0};
        const int rc = ::poll(&p, 1, poll_slice_ms);
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno_to_status_copy(errno);
        }
        if (rc == 0) {
            continue;
        }
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && nonblock) {
            return dropped(EPIPE);
        }
        if ((p.revents & POLLIN) != 0 && input != nullptr) {
            const status_t res = input(cookie);
            if (res == STATUS_WARN_SESSION_CLOSED_BY_REMOTE_PEER) {
                return dropped(EPIPE);
            }
            if (res != STATUS_OK && res != STATUS_SKIPPED) {
                return res;
            }
        }
        if (err == EBUSY && (p.revents & POLLOUT) != 0) {
            ::poll(nullptr, 0, 1);  // busy though writable: do not spin
        }
    }
    return STATUS_OK;
}

}  // namespace

status_t errno_to_status_copy(int err) {
    switch (err) {
    case ENFILE:
        return STATUS_RESOURCE_DENIED;
    case EACCES:
        return STATUS_ACCESS_DENIED;
    case EINVAL:
        return STATUS_INVALID_VALUE;
    case ENOMEM:
    case ENOBUFS:
        return STATUS_INTERNAL_MEM;
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
        return STATUS_OPERATION_NOT_SUPPORTED;
    default:
        return STATUS_OPERATION_FAILED;
    }
}

extern "C" {

SUBSYS_EXPORT status_t send_buff(int fd, const char *data, size_t length) {
    return write_all(fd, data, length, nullptr, nullptr, false);
}

SUBSYS_EXPORT status_t send_buff_nonblock(int fd, const char *data, size_t length,
                                          subsys_input_fn_t input, void *cookie) {
    return write_all(fd, data, length, input, cookie, true);
}

}  // extern "C"
