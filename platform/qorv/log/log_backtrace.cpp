// Backtrace of the calling thread into the log (internal-error reports).
#include <execinfo.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "log/log_state.h"

using qorv_log::Dest;
using qorv_log::emit;
using qorv_log::state;
using qorv_log::vformat;

namespace {
constexpr int kBriefFrames = 6;
constexpr int kMaxFrames = 64;
}  // namespace

extern "C" {

QORV_EXPORT void log_set_backtrace_detail(void) {
    std::lock_guard<std::recursive_mutex> guard(state().mu);
    state().backtrace_detail = true;
}

QORV_EXPORT void log_backtrace(log_debug_t level, const char *fmt, ...) {
    auto &s = state();
    bool detail = false;
    {
        std::lock_guard<std::recursive_mutex> guard(s.mu);
        detail = s.backtrace_detail;
        s.backtrace_detail = false;  // one backtrace per request
    }
    if (s.level.load() < level) return;

    void *frames[kMaxFrames + 1];
    int n = backtrace(frames, kMaxFrames + 1);
    // Frame 0 is this function: the report starts at its caller.
    int shown = std::min(n - 1, detail ? kMaxFrames : kBriefFrames);
    std::string text = "\nBacktrace:";
    char **names = backtrace_symbols(frames + 1, shown > 0 ? shown : 0);
    for (int i = 0; i < shown; ++i) {
        text += "\n  [" + std::to_string(i) + "] ";
        text += names != nullptr ? names[i] : "?";
    }
    std::free(names);

    va_list ap;
    va_start(ap, fmt);
    text += vformat(fmt, ap);
    va_end(ap);
    emit(level, Dest::Log, true, text);
}

}  // extern "C"
