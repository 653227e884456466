// Fuzz target: the check of a raw request body (rawrpc) on arbitrary text, in both
// framings. A body is accepted exactly when no reason is given; an accepted body never
// holds the base:1.0 end-of-message marker when that framing is asked for, and its
// start lies inside it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mgr/mgr_rpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string body(reinterpret_cast<const char *>(data), size);
    const char *text = body.c_str();  // cut at the first NUL, as a C caller sees it
    for (bool eom : {false, true}) {
        const char *why = nullptr;
        const status_t res = mgr_rpc_check_raw_body(text, eom, &why);
        if ((res == 0) != (why == nullptr)) {
            std::abort();
        }
        if (res == 0 && eom && std::strstr(text, "]]>]]>") != nullptr) {
            std::abort();
        }
    }
    const char *start = mgr_rpc_raw_body_start(text);
    if (start < text || start > text + std::strlen(text)) {
        std::abort();
    }
    return 0;
}
