// Registration of the sub-agent service and its instrumentation libraries.

#include "subagent/drev_sa.h"

#include <string>
#include <vector>

#include "../record/standin_record.h"

namespace {

constexpr std::size_t max_library_name = 255;

bool registered = false;
std::vector<std::string> libraries;

// A library is named by its file name alone; a path or control bytes in a name given on
// the command line would let the caller load something from anywhere.
bool plain_library_name(const std::string &name) {
    if (name.empty() || name.size() > max_library_name || name.front() == '.') {
        return false;
    }
    for (unsigned char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '+';
        if (!ok) {
            return false;
        }
    }
    return true;
}

status_t refuse(const char *call, status_t res) {
    standin::record({call, "failed", std::to_string(res), standin::status_text(res)});
    return res;
}

}  // namespace

extern "C" {

SUBAGENT_EXPORT status_t drev_sa_register_service(void) {
    standin::record({"drev_sa_register_service"});
    if (const status_t res = standin::injected_failure("drev_sa_register_service")) {
        return refuse("drev_sa_register_service", res);
    }
    registered = true;
    libraries.clear();
    return STATUS_OK;
}

SUBAGENT_EXPORT status_t drev_sa_add_library_parm(const char *library) {
    standin::record({"drev_sa_add_library_parm", library ? library : "(null)"});
    if (const status_t res = standin::injected_failure("drev_sa_add_library_parm")) {
        return refuse("drev_sa_add_library_parm", res);
    }
    if (library == nullptr || *library == '\0') {
        return refuse("drev_sa_add_library_parm", STATUS_MISSING_PARAMETER);
    }
    if (!plain_library_name(library)) {
        return refuse("drev_sa_add_library_parm", STATUS_INVALID_NAME);
    }
    if (!registered) {
        return refuse("drev_sa_add_library_parm", STATUS_INTERNAL_WRONG_INIT_SEQUENCE);
    }
    libraries.emplace_back(library);
    return STATUS_OK;
}

}  // extern "C"
