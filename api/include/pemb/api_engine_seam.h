/*
 * What the module views need of the engine object: whether one exists, its recursive
 * lock, and the failure type of the C++ interface.
 *
 * The views reach the engine only through this header, so that they do not depend on
 * the engine object's own header.
 *
 * Not for: starting or stopping the engine.
 */
#ifndef VELORIN_PEMB_API_ENGINE_SEAM_H
#define VELORIN_PEMB_API_ENGINE_SEAM_H

#include <mutex>
#include <string>

#include "pemb/pemb_export.h"
#include "quib/status_failure.h"

namespace quib::detail {

using api_status_failure_t = quib::StatusFailure;

[[noreturn]] PEMB_EXPORT void apiFail(const std::string &message, status_t status);

// True while an engine object exists; takes no lock.
PEMB_EXPORT bool apiEngineExists() noexcept;

// The engine's process-wide recursive lock, already held.
PEMB_EXPORT std::unique_lock<std::recursive_mutex> apiEngineLock();

}  // namespace quib::detail

#endif
