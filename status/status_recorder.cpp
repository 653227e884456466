// The internal-error recorder: a fixed stack of the first errors met and a running count.
//
// Internal errors are the cases that should never happen; the code that meets one reports
// it here with its source position and carries on. With the system log level at 0 the
// errors are kept for print_errors at shutdown; otherwise they are logged at once.
// Nothing here allocates: entries point only at static catalogue texts.
//
// The engine's background thread and the host's own threads can both report errors, so
// one mutex guards the stack and the count; logging happens outside it, on copies, so a
// log function that reports an internal error of its own cannot deadlock here.

#include "status/status.h"

#include <cstring>
#include <mutex>

#include "qorv/log.h"

namespace {

constexpr int max_recorded = 15;
constexpr std::size_t filename_len = 64;

struct error_snapshot_t {
    int32_t linenum;
    int32_t detail;
    status_t status;
    char filename[filename_len];
    const char *msg;
};

std::mutex recorder_lock;
int32_t error_level = 0;
error_snapshot_t error_stack[max_recorded];
uint32_t error_count = 0;

void clear_used_entries() {
    for (int i = 0; i < error_level; ++i) {
        error_snapshot_t &e = error_stack[i];
        e.linenum = 0;
        e.detail = 0;
        e.status = STATUS_OK;
        e.filename[0] = '\0';
        e.msg = nullptr;
    }
    error_level = 0;
}

}  // namespace

extern "C" {

STATUS_EXPORT status_t set_error(const char *filename, int linenum, status_t status,
                                 int detail) {
    const char *file = filename ? filename : "";
    if (log_get_system_log_level() != 0) {
        log_error("\nE0:");
        log_error_append("\n   %s:%d", file, linenum);
        log_error_append("\n   Error %d: %s", static_cast<int>(status),
                         get_error_string(status));
        log_set_backtrace_detail();
        log_backtrace(4, "\n");
        log_error_append("\n");
        log_flush();
        std::lock_guard<std::mutex> guard(recorder_lock);
        ++error_count;
        return status;
    }

    std::lock_guard<std::mutex> guard(recorder_lock);
    if (error_level < max_recorded) {
        error_snapshot_t &e = error_stack[error_level];
        e.linenum = linenum;
        e.detail = detail;
        e.status = status;
        std::strncpy(e.filename, file, filename_len - 1);
        e.filename[filename_len - 1] = '\0';
        e.msg = get_error_string(status);
        ++error_level;
    }
    ++error_count;
    return status;
}

STATUS_EXPORT void clear_errors(void) {
    std::lock_guard<std::mutex> guard(recorder_lock);
    clear_used_entries();
}

STATUS_EXPORT void status_cleanup(void) {
    clear_errors();
}

STATUS_EXPORT void status_init(void) {
    std::lock_guard<std::mutex> guard(recorder_lock);
    error_level = 0;
    std::memset(error_stack, 0, sizeof error_stack);
    error_count = 0;
}

STATUS_EXPORT void print_errors(void) {
    error_snapshot_t copy[max_recorded];
    int32_t used;
    {
        std::lock_guard<std::mutex> guard(recorder_lock);
        used = error_level;
        std::memcpy(copy, error_stack, sizeof copy);
    }
    if (used == 0) {
        return;
    }
    for (int32_t i = 0; i < used; ++i) {
        const error_snapshot_t &e = copy[i];
        log_error("\nE%d:\n   %s:%d\n   Error %d: %s", static_cast<int>(i), e.filename,
                  static_cast<int>(e.linenum), static_cast<int>(e.status),
                  e.msg ? e.msg : "");
    }
    log_error("\n");
}

STATUS_EXPORT void print_error_count(void) {
    uint32_t count;
    {
        std::lock_guard<std::mutex> guard(recorder_lock);
        count = error_count;
        error_count = 0;
    }
    if (count != 0) {
        log_error("\n\n*** Total Internal Errors: %u ***\n", static_cast<unsigned>(count));
    }
}

}  // extern "C"
