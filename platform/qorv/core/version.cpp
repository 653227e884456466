// Version texts of the build. VELORIN_VERSION is the project version that CMake passes
// to this file alone, so a new version rebuilds only this file.
#include <cstring>
#include <string>

#include "qorv/qorv_core.h"

#ifndef VELORIN_VERSION
#error "VELORIN_VERSION must be defined by the build (platform/qorv/CMakeLists.txt)"
#endif

namespace {

// major.minor.patch from the project version: missing parts are 0, parts past the
// third (a tweak number) are left out.
std::string semver() {
    std::string v(VELORIN_VERSION);
    std::string out;
    size_t pos = 0;
    for (int part = 0; part < 3; part++) {
        std::string num;
        if (pos <= v.size()) {
            size_t dot = v.find('.', pos);
            num = v.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
            pos = dot == std::string::npos ? v.size() + 1 : dot + 1;
        }
        out += (part ? "." : "") + (num.empty() ? std::string("0") : num);
    }
    return out;
}

status_t copy_out(const std::string &text, xmlChar *buffer, uint32_t bufflen) {
    if (!buffer) {
        return STATUS_INTERNAL_PTR;
    }
    if (bufflen == 0) {
        return STATUS_BUFFER_OVERFLOW;
    }
    if (text.size() >= bufflen) {
        buffer[0] = '\0';
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return STATUS_OK;
}

}  // namespace

extern "C" {

status_t qorv_get_version(xmlChar *buffer) {
    return copy_out(VELORIN_VERSION, buffer, QORV_VERSION_BUFFLEN);
}

status_t qorv_get_semver(xmlChar *buffer) { return copy_out(semver(), buffer, QORV_SEMVER_BUFFLEN); }

status_t qorv_get_full_version(xmlChar *buffer, uint32_t bufflen) {
    return copy_out(semver(), buffer, bufflen);
}

}  // extern "C"
