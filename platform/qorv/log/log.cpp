// Levelled and unconditional log output, levels and their names.
#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "log/log_state.h"
#include "qorv/log_watch.h"
#include "qorv/utf8.h"

namespace qorv_log {

// Turns printf-style calls into one string each and routes that string, under one lock, to a
// single destination. The levelled functions go through vlevel, which drops messages above the
// current level and escapes control characters in errors and warnings; the unconditional ones call
// emit directly. Destinations, flags and the hook live in the one State, whose mutex is recursive,
// so code already holding it may log. The level and the stdout counter are atomics and are used
// without the lock.
State &state() {
    // Never destroyed: log calls may come from other libraries' static destructors.
    static State *s = new State();
    return *s;
}

// The first pass runs on a copy of ap, because a long text needs the arguments again. A result of
// 600 bytes does not fit in buf, so a string of 601 is filled from ap and then cut to 600.
// Afterwards ap is used up: the caller may only call va_end on it.
std::string vformat(const char *fmt, va_list ap) {
    if (fmt == nullptr) return {};
    // A text printed as it is ("%s": command output, replayed lines, a whole captured
    // reply) is taken as it is: vsnprintf would read a large one twice, once into a
    // buffer too small for it.
    if (fmt[0] == '%' && fmt[1] == 's' && fmt[2] == '\0') {
        va_list copy;
        va_copy(copy, ap);
        const char *text = va_arg(copy, const char *);
        va_end(copy);
        return text != nullptr ? std::string(text) : std::string("(null)");
    }
    std::array<char, 512> buf{};
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(buf.data(), buf.size(), fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    // n does not count the terminator: 511 fits, while 512 would have lost its last character and
    // needs the second pass.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    out.resize(static_cast<size_t>(n));
    return out;
}

namespace {

// The stamp, in UTC, goes after the leading newlines, since messages start with "\n" rather than
// end with it: "\nError" keeps its line break and the stamp opens the new line. Text that is empty
// or only newlines comes back without one.
std::string with_stamp(const std::string &text) {
    size_t lead = text.find_first_not_of('\n');
    if (lead == std::string::npos) return text;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &tm);
    return text.substr(0, lead) + std::string(stamp, n) + text.substr(lead);
}

}  // namespace

// The order of the tests is the precedence: capture, forced alternate output, then what dest asks
// for. Exactly one target is chosen, so a captured message does not also reach the log file.
void emit(log_debug_t level, Dest dest, bool append, const std::string &text) {
    State &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.mu);
    FILE *target = nullptr;
    if (s.capture != nullptr) {
        target = s.capture;
    } else if (s.alt.fp != nullptr && s.alt.forced) {
        target = s.alt.fp;
    } else if (dest == Dest::Alt && s.alt.fp != nullptr) {
        target = s.alt.fp;
    } else if (dest == Dest::Stdout) {
        target = stdout;
    } else {
        // Dest::Alt also ends here when no alternate output is open.
        target = s.logfile != nullptr ? s.logfile : stdout;
    }
    // The hook runs with the lock held and gets the text without a stamp, whatever the target is
    // and even when stdout is disabled.
    if (s.hook != nullptr) s.hook(s.hook_cookie, level, append, text.data(), text.size());
    if (target == stdout) {
        // A hook takes the place of the terminal: the message is neither printed nor counted.
        // Messages bound for a file are still written.
        if (s.hook != nullptr || !s.stdout_enabled) return;
        s.stdout_writes.fetch_add(1, std::memory_order_relaxed);
    }
    // Appended text continues a line that is already stamped, so a stamp there would land in the
    // middle of it.
    if (target == s.logfile && s.tstamps && !append && level != LOG_LEVEL_WRITE) {
        std::string stamped = with_stamp(text);
        std::fwrite(stamped.data(), 1, stamped.size(), target);
    } else {
        std::fwrite(text.data(), 1, text.size(), target);
    }
}

}  // namespace qorv_log

using qorv_log::Dest;
using qorv_log::emit;
using qorv_log::state;
using qorv_log::vformat;

namespace {

// A higher level is more verbose: at info, errors pass and debug messages do not.
bool enabled(log_debug_t level) { return state().level.load() >= level; }

// Errors and warnings quote what users typed and servers sent: a control character in
// them is shown as \xNN and never reaches the terminal as a command to it.
std::string shown(log_debug_t level, std::string text) {
    if (level != LOG_LEVEL_ERROR && level != LOG_LEVEL_WARN) return text;
    for (const char &ch : text) {
        if (qorv_control_len(&ch) != 0) {
            char *escaped = qorv_escape_controls(text.c_str());
            if (escaped != nullptr) {
                text = escaped;
                free(escaped);
            }
            // One control character is enough, as the whole text is escaped at once. Leaving the
            // loop is also required: the assignment to text invalidates the iterators it runs on.
            break;
        }
    }
    return text;
}

// The level is tested before formatting, so a disabled message costs only an atomic load.
void vlevel(log_debug_t level, bool append, const char *fmt, va_list ap) {
    if (!enabled(level)) return;
    emit(level, Dest::Log, append, shown(level, vformat(fmt, ap)));
}

// Indexed by the numeric value of log_debug_t, so the order must follow that enum. The lookups in
// both directions use this table.
constexpr std::array<const char *, 12> kLevelNames = {
    "off", "unused", "write", "dev0", "error", "warn",
    "info", "dev1", "debug", "debug2", "debug3", "debug4"};

}  // namespace

// One body per levelled function pair.
#define QORV_LOG_LEVEL_FN(name, level, append)   \
    QORV_EXPORT void name(const char *fmt, ...) { \
        va_list ap;                               \
        va_start(ap, fmt);                        \
        vlevel(level, append, fmt, ap);           \
        va_end(ap);                               \
    }

extern "C" {

// Only switches stdout back on; the level, open files and hook stay as they are.
QORV_EXPORT void log_init(void) {
    std::lock_guard<std::recursive_mutex> guard(state().mu);
    state().stdout_enabled = true;
}

QORV_EXPORT void log_set_debug_app(bool is_app) {
    std::lock_guard<std::recursive_mutex> guard(state().mu);
    state().debug_app = is_app;
}

// The two functions of a pair differ only in the append flag, which emit passes to the hook and
// uses to leave out the stamp.
QORV_LOG_LEVEL_FN(log_error, LOG_LEVEL_ERROR, false)
QORV_LOG_LEVEL_FN(log_error_append, LOG_LEVEL_ERROR, true)
QORV_LOG_LEVEL_FN(log_warn, LOG_LEVEL_WARN, false)
QORV_LOG_LEVEL_FN(log_warn_append, LOG_LEVEL_WARN, true)
QORV_LOG_LEVEL_FN(log_info, LOG_LEVEL_INFO, false)
QORV_LOG_LEVEL_FN(log_info_append, LOG_LEVEL_INFO, true)
QORV_LOG_LEVEL_FN(log_debug, LOG_LEVEL_DEBUG, false)
QORV_LOG_LEVEL_FN(log_debug_append, LOG_LEVEL_DEBUG, true)
QORV_LOG_LEVEL_FN(log_debug2, LOG_LEVEL_DEBUG2, false)
QORV_LOG_LEVEL_FN(log_debug2_append, LOG_LEVEL_DEBUG2, true)
QORV_LOG_LEVEL_FN(log_debug3, LOG_LEVEL_DEBUG3, false)
QORV_LOG_LEVEL_FN(log_debug3_append, LOG_LEVEL_DEBUG3, true)
QORV_LOG_LEVEL_FN(log_debug4, LOG_LEVEL_DEBUG4, false)
QORV_LOG_LEVEL_FN(log_debug4_append, LOG_LEVEL_DEBUG4, true)

QORV_EXPORT void log_write_level(log_debug_t level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vlevel(level, false, fmt, ap);
    va_end(ap);
}

// No level check applies here, and LOG_LEVEL_WRITE keeps emit from adding a stamp even when the
// log file has them.
QORV_EXPORT void log_write(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit(LOG_LEVEL_WRITE, Dest::Log, false, vformat(fmt, ap));
    va_end(ap);
}

QORV_EXPORT void log_write_append(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit(LOG_LEVEL_WRITE, Dest::Log, true, vformat(fmt, ap));
    va_end(ap);
}

// Bypasses the log file, but an active capture or forced alternate output still takes the text.
QORV_EXPORT void log_stdout(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    emit(LOG_LEVEL_WRITE, Dest::Stdout, false, vformat(fmt, ap));
    va_end(ap);
}

// A zero or negative count gives just the newline; the test keeps a negative value from becoming a
// huge size_t.
QORV_EXPORT void log_indent(int32_t indentcnt) {
    emit(LOG_LEVEL_WRITE, Dest::Log, false,
         "\n" + std::string(indentcnt > 0 ? static_cast<size_t>(indentcnt) : 0, ' '));
}

QORV_EXPORT void log_stdout_indent(int32_t indentcnt) {
    emit(LOG_LEVEL_WRITE, Dest::Stdout, false,
         "\n" + std::string(indentcnt > 0 ? static_cast<size_t>(indentcnt) : 0, ' '));
}

// Holding the lock keeps another thread from closing one of these files during the flush.
QORV_EXPORT void log_flush(void) {
    auto &s = state();
    std::lock_guard<std::recursive_mutex> guard(s.mu);
    for (FILE *fp : {s.logfile, s.alt.fp, s.capture}) {
        if (fp != nullptr) std::fflush(fp);
    }
    std::fflush(stdout);
}

QORV_EXPORT void log_set_log_level(log_debug_t level) { state().level.store(level); }

QORV_EXPORT log_debug_t log_get_log_level(void) { return state().level.load(); }

QORV_EXPORT log_debug_t log_get_system_log_level(void) { return state().level.load(); }

// A level past the end of the table gives "unknown", not null, so the result can go straight into
// a format.
QORV_EXPORT const char *log_get_debug_level_string(log_debug_t level) {
    return level < kLevelNames.size() ? kLevelNames[level] : "unknown";
}

// The match is exact and case-sensitive. Null, unknown names and internal ones such as "write" all
// give LOG_LEVEL_NONE.
QORV_EXPORT log_debug_t log_get_debug_level_enum(const char *name) {
    if (name == nullptr) return LOG_LEVEL_NONE;
    // Only the user-facing names; "write" and the dev levels are internal.
    for (log_debug_t lvl : {LOG_LEVEL_OFF, LOG_LEVEL_ERROR, LOG_LEVEL_WARN, LOG_LEVEL_INFO,
                            LOG_LEVEL_DEBUG, LOG_LEVEL_DEBUG2, LOG_LEVEL_DEBUG3,
                            LOG_LEVEL_DEBUG4}) {
        if (std::strcmp(name, kLevelNames[lvl]) == 0) return lvl;
    }
    return LOG_LEVEL_NONE;
}

// Two equal readings mean that emit sent nothing to stdout between them; suppressed messages do
// not count.
QORV_EXPORT uint64_t log_get_stdout_count(void) {
    return state().stdout_writes.load(std::memory_order_relaxed);
}

QORV_EXPORT status_t enable_default_stdout(void) {
    std::lock_guard<std::recursive_mutex> guard(state().mu);
    state().stdout_enabled = true;
    return 0;
}

// Only messages bound for stdout are dropped; the log file, alternate output and capture still get
// theirs.
QORV_EXPORT status_t disable_default_stdout(void) {
    std::lock_guard<std::recursive_mutex> guard(state().mu);
    state().stdout_enabled = false;
    return 0;
}

// Both fields change under the lock that emit holds while calling the hook, so a hook is not
// called with another one's cookie. Null gives the terminal its output back.
QORV_EXPORT void log_set_hook(log_hook_fn_t hook, void *cookie) {
    std::lock_guard<std::recursive_mutex> guard(state().mu);
    state().hook = hook;
    state().hook_cookie = cookie;
}

}  // extern "C"
