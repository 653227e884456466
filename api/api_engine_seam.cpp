// The engine seam of the module views (see pemb/api_engine_seam.h).
#include "pemb/api_engine_seam.h"

#include "pemb/api_vudevir.h"

namespace quib::detail {

void apiFail(const std::string &message, status_t status) {
    throw api_status_failure_t(message, status);
}

bool apiEngineExists() noexcept { return quib::VudeVIR::_get() != nullptr; }

std::unique_lock<std::recursive_mutex> apiEngineLock() { return quib::VudeVIR::_lock(); }

}  // namespace quib::detail
