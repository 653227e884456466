// quib::StatusFailure: message plus catalogue text.
#include "quib/status_failure.h"

namespace quib {

namespace {
// Builds the exception text once, at construction, in the form message ('catalogue text'). Besides
// that only the status is kept, so statusString looks the text up again; a null lookup counts as
// empty.
std::string describe(const std::string &message, status_t status) {
    const char *text = get_error_string(status);
    return message + " ('" + (text != nullptr ? text : "") + "')";
}
}  // namespace

StatusFailure::StatusFailure(const std::string &message, status_t status)
    : std::runtime_error(describe(message, status)), status_(status) {}

std::string StatusFailure::statusString() const {
    const char *text = get_error_string(status_);
    return text != nullptr ? text : "";
}

}  // namespace quib
