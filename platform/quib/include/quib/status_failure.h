/*
 * quib::StatusFailure: a failure of the C++ interface as a status code with its text.
 *
 * what() is the message, then " ('", the catalogue text of the code, then "')".
 * Thrown by the engine object, the module classes and the session handle; the C
 * interface turns it back into its code.
 */
#ifndef VELORIN_QUIB_STATUS_FAILURE_H
#define VELORIN_QUIB_STATUS_FAILURE_H

#include <stdexcept>
#include <string>

#include "quib/quib_export.h"
#include "status/status.h"

namespace quib {

class QUIB_EXPORT StatusFailure : public std::runtime_error {
public:
    StatusFailure(const std::string &message, status_t status);
    status_t status() const noexcept { return status_; }
    // The status a catcher reports: a throw is never a success, so 0 becomes 18.
    status_t failureStatus() const noexcept {
        return status_ != STATUS_OK ? status_ : static_cast<status_t>(STATUS_INTERNAL_GENERAL);
    }
    // The catalogue text of the code.
    std::string statusString() const;

private:
    status_t status_;
};

}  // namespace quib

#endif
