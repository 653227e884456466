// Opening files a user named without waiting in the open.
#include "qorv/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool acceptable(const struct stat &st, qorv_file_accept_t accept) {
    if (S_ISREG(st.st_mode)) return true;
    return accept == QORV_FILE_STREAM && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
}


void close_keeping_errno(int fd) {
    const int err = errno;
    ::close(fd);
    errno = err;
}

// fopen's mode letters as open(2) flags; -1 for a mode that is none.
int flags_of(const char *mode) {
    int flags = 0;
    switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return -1;
    }
    if (std::strchr(mode, '+') != nullptr) {
        flags = (flags & ~O_ACCMODE) | O_RDWR;
    }
    return flags;
}

}  // namespace

extern "C" {

QORV_EXPORT int qorv_file_check(const char *path, qorv_file_accept_t accept) {
    if (path == nullptr || *path == '\0') return ENOENT;
    struct stat st {};
    if (::stat(path, &st) != 0) return errno;
    return acceptable(st, accept) ? 0 : QORV_ENOTREG;
}

QORV_EXPORT int qorv_file_open(const char *path, int flags, mode_t mode, qorv_file_accept_t accept) {
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return -1;
    }
    // Looked at first, so that what is refused is never opened: opening a FIFO's write
    // end and closing it again would end its reader's input. A file that is not there
    // yet may be created.
    const int err = qorv_file_check(path, accept);
    if (err != 0 && err != ENOENT) {
        errno = err;
        return -1;
    }
    struct stat st {};
    const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
        // Without a reader a FIFO's write end cannot be had; a device gives the same
        // errno when its driver is missing, which is told apart.
        if (errno == ENXIO && (::stat(path, &st) != 0 || !S_ISFIFO(st.st_mode))) {
            errno = ENODEV;
        }
        return -1;
    }
    // Checked again on what was opened: the name may have changed hands meanwhile.
    if (::fstat(fd, &st) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    if (!acceptable(st, accept)) {
        ::close(fd);
        errno = QORV_ENOTREG;
        return -1;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    return fd;
}

QORV_EXPORT FILE *qorv_file_fopen(const char *path, const char *mode, qorv_file_accept_t accept) {
    const int flags = mode != nullptr ? flags_of(mode) : -1;
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    // As fopen creates: what the umask leaves of read and write for all.
    const int fd = qorv_file_open(path, flags, 0666, accept);
    if (fd < 0) return nullptr;
    FILE *fp = ::fdopen(fd, mode);
    if (fp == nullptr) close_keeping_errno(fd);
    return fp;
}

QORV_EXPORT const char *qorv_file_strerror(int err) {
    switch (err) {
    case QORV_ENOTREG: return "not a regular file";
    case ENXIO: return "no reader on the pipe";
    default: return std::strerror(err);
    }
}

}  // extern "C"
