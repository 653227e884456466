// Atomic replacement of user files: temporary file in the target's folder, fsync, rename.
#include "qorv/atomic_file.h"
#include "qorv/file_open.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>

struct atomic_file_t_ {
    FILE *fp = nullptr;
    std::string target;  // after following symbolic links
    std::string temp;    // empty when the target is written in place
};

namespace {

// As many nested links as the kernel follows before it reports a loop.
constexpr int kMaxLinks = 40;

// The status for the current errno, or `fallback` when there is none; errno is kept so
// that callers can still name the system's reason.
status_t from_errno(status_t fallback) {
    const int err = errno;
    status_t res = err != 0 ? errno_to_status() : status_t{STATUS_OK};
    errno = err;
    return res != STATUS_OK ? res : fallback;
}

// Removes a temporary file without losing the errno of the failure that led here.
void drop_temp(const std::string &temp) {
    if (temp.empty()) return;
    const int err = errno;
    ::unlink(temp.c_str());
    errno = err;
}

// Walks a chain of symbolic links to the file it ends at, existing or not, so that the
// rename replaces that file and the links stay. Only the last component matters: rename
// resolves the folders itself.
bool follow_links(std::string &path) {
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat lst {};
        if (::lstat(path.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return true;
        std::string dest(PATH_MAX, '\0');
        ssize_t n = ::readlink(path.c_str(), dest.data(), dest.size());
        if (n < 0) return false;
        if (n == 0 || static_cast<size_t>(n) >= dest.size()) {
            errno = n == 0 ? ENOENT : ENAMETOOLONG;
            return false;
        }
        dest.resize(static_cast<size_t>(n));
        if (dest[0] != '/') {
            auto slash = path.rfind('/');
            if (slash != std::string::npos) dest = path.substr(0, slash + 1) + dest;
        }
        path = std::move(dest);
    }
    errno = ELOOP;
    return false;
}

// The temporary file is locked (flock) for as long as it is being written: the lock
// dies with the process, so a temporary file that can be locked was left by a crash
// and may go (atomic_file_clean_stale). The lock is taken after mkostemp; a cleaner may
// take the file in between, so the name is checked to still be ours, else another
// is made.
constexpr int kTempTries = 8;

int make_locked_temp(std::string &temp) {
    const std::string tmpl = temp;
    for (int i = 0; i < kTempTries; ++i) {
        temp = tmpl;
        int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat mine {}, named {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &mine) == 0 &&
            ::stat(temp.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino) {
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

status_t begin(const char *path, unsigned options, std::unique_ptr<atomic_file_t> &af) {
    af = std::make_unique<atomic_file_t>();
    af->target = path;
    if (!follow_links(af->target)) return from_errno(STATUS_SYS_CANNOT_OPEN_FILE);

    struct stat st {};
    const bool exists = ::stat(af->target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // Devices, pipes: no file to swap. A folder is refused here.
        errno = 0;
        const qorv_file_accept_t accept =
            (options & ATOMIC_FILE_REGULAR) != 0 ? QORV_FILE_REGULAR : QORV_FILE_STREAM;
        af->fp = qorv_file_fopen(af->target.c_str(), "w", accept);
        return af->fp != nullptr ? status_t{STATUS_OK} : from_errno(STATUS_SYS_CANNOT_OPEN_FILE);
    }

    // Same folder as the target, so that the rename cannot cross file systems.
    std::string temp = af->target + ".tmpXXXXXX";
    int fd = make_locked_temp(temp);
    if (fd < 0) return from_errno(STATUS_SYS_CANNOT_OPEN_FILE);
    // mkostemp made it 0600, which new files keep: they may hold passwords. A file
    // being replaced keeps its mode, unless it must be private; if that cannot be set,
    // 0600 is the safe side.
    if (exists && (options & ATOMIC_FILE_PRIVATE) == 0) (void)::fchmod(fd, st.st_mode & 07777);
    af->fp = ::fdopen(fd, "w");
    if (af->fp == nullptr) {
        status_t res = from_errno(STATUS_SYS_CANNOT_OPEN_FILE);
        ::close(fd);
        drop_temp(temp);
        return res;
    }
    af->temp = std::move(temp);
    return STATUS_OK;
}

}  // namespace

extern "C" {

namespace {

status_t begin_with(const char *path, unsigned options, atomic_file_t **out) {
    if (out != nullptr) *out = nullptr;
    if (path == nullptr || *path == '\0' || out == nullptr) return STATUS_INTERNAL_PTR;
    std::unique_ptr<atomic_file_t> af;
    status_t res = STATUS_OK;
    try {
        res = begin(path, options, af);
    } catch (const std::bad_alloc &) {
        res = STATUS_INTERNAL_MEM;
    }
    if (res != STATUS_OK) {
        atomic_file_abort(af.release());
        return res;
    }
    *out = af.release();
    return STATUS_OK;
}

}  // namespace

QORV_EXPORT status_t atomic_file_begin(const char *path, atomic_file_t **out) {
    return begin_with(path, 0, out);
}

QORV_EXPORT status_t atomic_file_begin_private(const char *path, atomic_file_t **out) {
    return begin_with(path, ATOMIC_FILE_PRIVATE, out);
}

QORV_EXPORT status_t atomic_file_begin_ex(const char *path, unsigned options, atomic_file_t **out) {
    return begin_with(path, options, out);
}

QORV_EXPORT FILE *atomic_file_fp(const atomic_file_t *af) { return af != nullptr ? af->fp : nullptr; }

QORV_EXPORT const char *atomic_file_write_path(const atomic_file_t *af) {
    if (af == nullptr) return nullptr;
    return af->temp.empty() ? af->target.c_str() : af->temp.c_str();
}

QORV_EXPORT const char *atomic_file_target(const atomic_file_t *af) {
    return af != nullptr ? af->target.c_str() : nullptr;
}

QORV_EXPORT status_t atomic_file_commit(atomic_file_t *af) {
    if (af == nullptr) return STATUS_INTERNAL_PTR;
    std::unique_ptr<atomic_file_t> owner(af);
    if (af->fp == nullptr) return STATUS_INTERNAL_PTR;
    status_t res = STATUS_OK;
    errno = 0;
    if (std::fflush(af->fp) != 0 || std::ferror(af->fp)) {
        if (errno == 0) errno = EIO;
        res = from_errno(STATUS_SYS_CANNOT_WRITE_FILE);
    }
    // On disk before the rename makes it the file: a crash must not leave an empty one.
    if (res == STATUS_OK && !af->temp.empty() && ::fsync(::fileno(af->fp)) != 0) {
        res = from_errno(STATUS_SYS_CANNOT_WRITE_FILE);
    }
    // Renamed while still open: closing first would drop the lock that keeps a
    // start-up clean-up of another client away from the temporary file.
    bool renamed = false;
    if (res == STATUS_OK && !af->temp.empty()) {
        if (std::rename(af->temp.c_str(), af->target.c_str()) != 0) {
            res = from_errno(STATUS_SYS_CANNOT_WRITE_FILE);
        } else {
            renamed = true;
        }
    }
    const int err = errno;
    // After fsync and rename the new file is whole on disk; a late close error changes
    // nothing in it.
    if (std::fclose(af->fp) != 0 && res == STATUS_OK && !renamed) {
        res = from_errno(STATUS_SYS_CANNOT_CLOSE_FILE);
    } else {
        errno = err;
    }
    af->fp = nullptr;
    if (res != STATUS_OK && !renamed) drop_temp(af->temp);
    return res;
}

QORV_EXPORT void atomic_file_abort(atomic_file_t *af) {
    if (af == nullptr) return;
    std::unique_ptr<atomic_file_t> owner(af);
    const int err = errno;
    if (af->fp != nullptr) std::fclose(af->fp);
    af->fp = nullptr;
    drop_temp(af->temp);
    errno = err;
}

QORV_EXPORT int atomic_file_clean_stale(const char *path) {
    if (path == nullptr || *path == '\0') return 0;
    std::string target = path;
    if (!follow_links(target)) return 0;
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp";
    constexpr size_t kSuffix = 6;  // what mkostemp puts in place of XXXXXX
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    const int dfd = ::dirfd(dir);
    int removed = 0;
    while (struct dirent *ent = ::readdir(dir)) {
        const std::string name = ent->d_name;
        if (name.size() != prefix.size() + kSuffix || name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        // Never follow a link, never touch another user's file.
        int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {}, named {};
        // A lock that can be had means the writer is gone; it is held over the unlink so
        // that the name removed is the file checked.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == st.st_dev && named.st_ino == st.st_ino &&
            ::unlinkat(dfd, name.c_str(), 0) == 0) {
            ++removed;
        }
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

}  // extern "C"
