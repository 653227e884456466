/*
 * Internal state of the log module, shared by its source files: the destinations, the
 * level and the one function that routes a formatted message. Not a public header.
 */
#ifndef VELORIN_QORV_LOG_LOG_STATE_H
#define VELORIN_QORV_LOG_LOG_STATE_H

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "qorv/atomic_file.h"
#include "qorv/log.h"

namespace qorv_log {

// Where a message asks to go; the active capture or forced alternate output overrides.
enum class Dest { Log, Stdout, Alt };

// An alternate output written to a temporary file and renamed over its target on close,
// so that a dump that fails half-way never replaces a good file.
struct AltFile {
    FILE *fp = nullptr;
    std::string path;               // as the user named it
    atomic_file_t *atomic = nullptr;  // owns fp when overwriting; null when appending
    bool forced = false;
};

struct State {
    std::recursive_mutex mu;
    std::atomic<log_debug_t> level{LOG_LEVEL_INFO};
    FILE *logfile = nullptr;
    std::string logpath;  // as opened, for the warning about its permissions
    bool tstamps = false;
    AltFile alt;
    FILE *capture = nullptr;
    bool stdout_enabled = true;
    std::atomic<uint64_t> stdout_writes{0};  // messages that reached the terminal
    bool debug_app = false;
    bool backtrace_detail = false;
    log_hook_fn_t hook = nullptr;
    void *hook_cookie = nullptr;
};

State &state();

// Format printf-style into a string.
std::string vformat(const char *fmt, va_list ap);

// Route one message. 'level' and 'append' are reported to the hook; a levelled message
// that does not append gets a time stamp when it lands in a time-stamped log file.
void emit(log_debug_t level, Dest dest, bool append, const std::string &text);

}  // namespace qorv_log

#endif
