// Fuzz target: vexa-app's command line. The input is split at NUL and line-feed bytes into
// arguments after the program name, then read by both passes; a library name holding a
// '/' is refused by the callback, as the registration would, to reach that way out too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qorv/log.h"
#include "vexa_app_options.h"

namespace {

status_t check_library(const char *name) {
    if (name == nullptr || *name == '\0') std::abort();  // never called with an empty value
    return std::strchr(name, '/') != nullptr ? STATUS_INVALID_NAME : STATUS_OK;
}

bool points_into(const char *p, const std::vector<std::string> &args) {
    for (const std::string &a : args) {
        if (p >= a.data() && p <= a.data() + a.size()) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    log_set_log_level(LOG_LEVEL_OFF);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args{"vexa-app"};
    std::string cur;
    for (size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\0' || c == '\n') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) args.push_back(cur);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    const char *subsys = nullptr;
    const status_t r1 = vexa_app_read_subsys_id(argc, argv.data(), &subsys);
    if (subsys == nullptr) std::abort();
    if (r1 == STATUS_OK && std::strcmp(subsys, "subsys1") != 0 &&
        (!points_into(subsys, args) || *subsys == '\0')) {
        std::abort();
    }
    if (r1 != STATUS_OK && r1 != STATUS_INVALID_VALUE) std::abort();

    vexa_app_options_t opts;
    const status_t r2 = vexa_app_read_options(argc, argv.data(), &opts, check_library);
    if (r2 == STATUS_OK) {
        if (opts.port > 65535 || opts.retry_limit > 65535) std::abort();
        if (opts.address != nullptr && (*opts.address == '\0' || !points_into(opts.address, args))) {
            std::abort();
        }
        if (opts.server_root != nullptr && *opts.server_root == '\0') std::abort();
        if (opts.has_arguments != (argc > 1)) std::abort();
    } else if (r2 != STATUS_INVALID_VALUE && r2 != STATUS_INVALID_NAME) {
        std::abort();
    }
    return 0;
}
