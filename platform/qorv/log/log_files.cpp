// File destinations of the log: the log file, the alternate output and the capture.
#include "log/log_state.h"

#include <fcntl.h>
#include <unistd.h>

#include "qorv/file_open.h"
#include "qorv/log_watch.h"
#include "qorv/private_file.h"

using qorv_log::AltFile;
using qorv_log::Dest;
using qorv_log::emit;
using qorv_log::state;
using qorv_log::vformat;

namespace {

constexpr status_t kNullPtr = 2;
constexpr status_t kCannotOpen = 100;
constexpr status_t kResourceInUse = 257;

status_t open_failure() {
    status_t res = errno_to_status();
    return res != 0 ? res : kCannotOpen;
}

// Opens the alternate output. Overwriting goes through an atomic file that
// log_alt_close commits: a dump that fails half-way (disk full, crash) leaves the old
// file intact, a symlink is kept, /dev/null and pipes are written in place. Appending
// writes in place. Neither waits for a FIFO's reader.
status_t open_alt(const char *path, bool overwrite, AltFile &alt) {
    alt = AltFile{};
    alt.path = path;
    if (!overwrite) {
        alt.fp = qorv_file_fopen(path, "a", QORV_FILE_STREAM);
        return alt.fp != nullptr ? 0 : open_failure();
    }
    status_t res = atomic_file_begin(path, &alt.atomic);
    if (res != 0) return res;
    alt.fp = atomic_file_fp(alt.atomic);
    return 0;
}

// Returns false when the text may not have reached the file.
bool close_alt(AltFile &alt) {
    bool ok;
    if (alt.atomic != nullptr) {
        ok = atomic_file_commit(alt.atomic) == 0;
    } else {
        ok = std::fflush(alt.fp) == 0;
        ok = (std::fclose(alt.fp) == 0) && ok;
    }
    alt = AltFile{};
    return ok;
}

}  // namespace

extern "C" {

QORV_EXPORT status_t log_open(const char *path, bool append, bool tstamps) {
    if (path == nullptr) return kNullPtr;
    auto &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.mu);
    if (s.logfile != nullptr) return kResourceInUse;
    // Private when made here: at debug levels the log holds every command line. A FIFO
    // or a terminal may take the log, if someone reads there.
    const int fd = qorv_file_open(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0600,
                                  QORV_FILE_STREAM);
    if (fd < 0) return open_failure();
    FILE *fp = ::fdopen(fd, append ? "a" : "w");
    if (fp == nullptr) {
        status_t res = open_failure();
        ::close(fd);
        return res;
    }
    s.logfile = fp;
    s.logpath = path;
    s.tstamps = tstamps;
    return 0;
}

QORV_EXPORT void log_check_private(void) {
    std::string path;
    {
        auto &s = state();
        std::lock_guard<std::recursive_mutex> guard(s.mu);
        if (s.logfile == nullptr || s.level.load() < LOG_LEVEL_DEBUG) return;
        path = s.logpath;
    }
    // Outside the lock: the warning is itself logged.
    private_file_warn(path.c_str(), QORV_PRIVATE_READ_ACCESS);
}

QORV_EXPORT void log_close(void) {
    auto &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.mu);
    if (s.logfile == nullptr) return;
    std::fclose(s.logfile);
    s.logfile = nullptr;
    s.logpath.clear();
    s.tstamps = false;
}

QORV_EXPORT bool log_is_open(void) {
    auto &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.mu);
    return s.logfile != nullptr;
}

QORV_EXPORT FILE *log_get_logfile(void) {
    auto &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.mu);
    return s.logfile;
}

QORV_EXPORT status_t log_alt_open(const char *path) { return log_alt_open_ex(path, true); }

QORV_EXPORT status_t log_alt_open_ex(const char *path, bool overwrite) {
    return log_alt_open_force(path, overwrite, false);
}

QORV_EXPORT status_t log_alt_open_force(const char *path, bool overwrite, bool force) {
    if (path == nullptr) return kNullPtr;
    auto &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.mu);
    if (s.alt.fp != nullptr) {
        if (!force) return kResourceInUse;
        log_alt_close();
    }
    AltFile alt;
    status_t res = open_alt(path, overwrite, alt);
    if (res != 0) return res;
    alt.forced = force;
    s.alt = alt;
    return 0;
}

QORV_EXPORT void log_alt_close(void) {
    auto &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.mu);
    if (s.alt.fp == nullptr) return;
    std::string path = s.alt.path;
    if (!close_alt(s.alt)) {
        log_error("\nError: file '%s' could not be written", path.c_str());
    }
}

QORV_EXPORT bool log_alt_is_open(void) {
    auto &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.mu);
    return s.alt.fp != nullptr;
}

QORV_EXPORT void log_alt_write(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit(LOG_LEVEL_WRITE, Dest::Alt, false, vformat(fmt, ap));
    va_end(ap);
}

QORV_EXPORT void log_alt_indent(int32_t indentcnt) {
    emit(LOG_LEVEL_WRITE, Dest::Alt, false,
         "\n" + std::string(indentcnt > 0 ? static_cast<size_t>(indentcnt) : 0, ' '));
}

QORV_EXPORT status_t log_start_capture(const char *path) {
    if (path == nullptr) return kNullPtr;
    auto &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.mu);
    if (s.capture != nullptr) return kResourceInUse;
    FILE *fp = std::fopen(path, "we");
    if (fp == nullptr) return open_failure();
    s.capture = fp;
    return 0;
}

QORV_EXPORT void log_end_capture(void) {
    auto &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.mu);
    if (s.capture == nullptr) return;
    std::fclose(s.capture);
    s.capture = nullptr;
}

QORV_EXPORT void log_cleanup(void) {
    auto &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.mu);
    log_end_capture();
    log_alt_close();
    log_close();
    std::fflush(stdout);
}

}  // extern "C"
