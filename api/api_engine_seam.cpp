// The engine seam of the module views (see pemb/api_engine_seam.h).
#include "pemb/api_engine_seam.h"

#include <atomic>

namespace quib::detail {

namespace {

std::string failureText(const std::string &message, status_t status) {
    const char *text = get_error_string(status);
    return message + " ('" + (text != nullptr ? text : "") + "')";
}

std::atomic<bool> engine_present{false};

std::recursive_mutex &engineMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace

api_failure_t::api_failure_t(const std::string &message, status_t status)
    : std::runtime_error(failureText(message, status)), status_(status) {}

std::string api_failure_t::statusString() const {
    const char *text = get_error_string(status_);
    return text != nullptr ? text : "";
}

void apiFail(const std::string &message, status_t status) {
    throw api_status_failure_t(message, status);
}

bool apiEngineExists() noexcept { return engine_present.load(); }

void apiSetEngine(bool present) noexcept { engine_present.store(present); }

std::unique_lock<std::recursive_mutex> apiEngineLock() {
    return std::unique_lock<std::recursive_mutex>(engineMutex());
}

}  // namespace quib::detail
