// Atomic replacement of user files: temporary file in the target's folder, fsync, rename.
#include "qorv/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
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

status_t begin(const char *path, bool keep_mode, std::unique_ptr<atomic_file_t> &af) {
    af = std::make_unique<atomic_file_t>();
    af->target = path;
    if (!follow_links(af->target)) return from_errno(STATUS_SYS_CANNOT_OPEN_FILE);

    struct stat st {};
    const bool exists = ::stat(af->target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // Devices, pipes: no file to swap. A folder fails here with EISDIR.
        errno = 0;
        af->fp = std::fopen(af->target.c_str(), "we");
        return af->fp != nullptr ? status_t{STATUS_OK} : from_errno(STATUS_SYS_CANNOT_OPEN_FILE);
    }

    // Same folder as the target, so that the rename cannot cross file systems.
    std::string temp = af->target + ".tmpXXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return from_errno(STATUS_SYS_CANNOT_OPEN_FILE);
    // mkostemp made it 0600, which new files keep: they may hold passwords. A file
    // being replaced keeps its mode, unless it must be private; if that cannot be set,
    // 0600 is the safe side.
    if (exists && keep_mode) (void)::fchmod(fd, st.st_mode & 07777);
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

status_t begin_with(const char *path, bool keep_mode, atomic_file_t **out) {
    if (out != nullptr) *out = nullptr;
    if (path == nullptr || *path == '\0' || out == nullptr) return STATUS_INTERNAL_PTR;
    std::unique_ptr<atomic_file_t> af;
    status_t res = STATUS_OK;
    try {
        res = begin(path, keep_mode, af);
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
    return begin_with(path, true, out);
}

QORV_EXPORT status_t atomic_file_begin_private(const char *path, atomic_file_t **out) {
    return begin_with(path, false, out);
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
    const int err = errno;
    if (std::fclose(af->fp) != 0 && res == STATUS_OK) {
        res = from_errno(STATUS_SYS_CANNOT_CLOSE_FILE);
    } else {
        errno = err;
    }
    af->fp = nullptr;
    if (af->temp.empty()) return res;
    if (res == STATUS_OK && std::rename(af->temp.c_str(), af->target.c_str()) != 0) {
        res = from_errno(STATUS_SYS_CANNOT_WRITE_FILE);
    }
    if (res != STATUS_OK) drop_temp(af->temp);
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

}  // extern "C"
