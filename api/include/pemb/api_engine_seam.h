/*
 * What the module views need of the engine object: whether one exists, its recursive
 * lock, and the failure type of the C++ interface.
 *
 * The views reach the engine only through this header, so that the engine object can
 * join without touching them: apiEngineExists and apiEngineLock then forward to
 * quib::VudeVIR::_get and quib::VudeVIR::_lock, and api_status_failure_t becomes
 * quib::StatusFailure. Until then a process-wide recursive mutex stands in for the lock
 * and a host (or a test) announces its engine with apiSetEngine.
 *
 * Not for: starting or stopping the engine.
 */
#ifndef VELORIN_PEMB_API_ENGINE_SEAM_H
#define VELORIN_PEMB_API_ENGINE_SEAM_H

#include <mutex>
#include <stdexcept>
#include <string>

#include "pemb/pemb_export.h"
#include "status/status.h"

namespace quib::detail {

// A runtime error with a status: what() is the message, " ('", the catalogue text of
// the status and "')".
class PEMB_EXPORT api_failure_t : public std::runtime_error {
public:
    api_failure_t(const std::string &message, status_t status);
    status_t status() const noexcept { return status_; }
    std::string statusString() const;

private:
    status_t status_;
};

using api_status_failure_t = api_failure_t;

[[noreturn]] PEMB_EXPORT void apiFail(const std::string &message, status_t status);

// True while an engine object exists; takes no lock.
PEMB_EXPORT bool apiEngineExists() noexcept;
PEMB_EXPORT void apiSetEngine(bool present) noexcept;

// The engine's process-wide recursive lock, already held.
PEMB_EXPORT std::unique_lock<std::recursive_mutex> apiEngineLock();

}  // namespace quib::detail

#endif
