// vexa-app's command line: each argument is one token, a value follows its "=" directly.

#include "vexa_app_options.h"

#include <cstring>
#include <string_view>

#include "qorv/log.h"

namespace {

constexpr const char *default_subsys_id = "subsys1";

// The text after `prefix` when `arg` starts with it, else nullptr.
const char *value_after(const char *arg, std::string_view prefix) {
    if (std::strncmp(arg, prefix.data(), prefix.size()) != 0) {
        return nullptr;
    }
    return arg + prefix.size();
}

// Leading decimal digits of the text, the rest ignored. Saturates above 65535 so that a
// long run of digits can neither overflow nor wrap into the valid range.
uint32_t leading_number(const char *text) {
    uint32_t value = 0;
    for (const char *p = text; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        if (value > 65535) {
            return 65536;
        }
    }
    return value;
}

bool has_two_entries(int argc, char **argv) {
    return argc > 1 && argv != nullptr && argv[0] != nullptr && argv[1] != nullptr;
}

status_t refuse_with_usage(status_t res) {
    vexa_app_log_usage();
    return res;
}

// A number option from 1 to 65535; 0 when the value is empty or out of range.
uint32_t ranged_number(const char *value) {
    const uint32_t n = leading_number(value);
    return *value != '\0' && n >= 1 && n <= 65535 ? n : 0;
}

}  // namespace

extern "C" {

void vexa_app_log_usage(void) {
    log_info("\nUsage:");
    log_info_append("\n   vexa-app [--address=string] [--port=num] [--subsys=string] "
                    "[--library=name] [--retry-limit=num]");
    log_info_append("\nUse the --library parameter to select each library instead of all "
                    "DREV-SA libraries");
    log_info_append("\nExample:");
    log_info_append("\n   vexa-app --address=192.168.0.10 --port=2088");
    log_info_append("\n   Connect to the main server\n\n");
}

status_t vexa_app_read_subsys_id(int argc, char **argv, const char **subsys_id) {
    *subsys_id = default_subsys_id;
    if (!has_two_entries(argc, argv)) {
        return STATUS_OK;
    }
    for (char **arg = argv + 1; *arg != nullptr; ++arg) {
        const char *value = value_after(*arg, "--subsys=");
        if (value == nullptr) {
            continue;
        }
        if (*value == '\0') {
            return refuse_with_usage(STATUS_INVALID_VALUE);
        }
        *subsys_id = value;
    }
    return STATUS_OK;
}

status_t vexa_app_read_options(int argc, char **argv, vexa_app_options_t *opts,
                               vexa_app_library_fn_t add_library) {
    *opts = vexa_app_options_t{};
    if (!has_two_entries(argc, argv)) {
        return STATUS_OK;
    }
    opts->has_arguments = true;
    for (char **arg = argv + 1; *arg != nullptr; ++arg) {
        const char *value;
        if ((value = value_after(*arg, "--address=")) != nullptr) {
            if (*value == '\0') {
                return refuse_with_usage(STATUS_INVALID_VALUE);
            }
            opts->address = value;
        } else if (std::strcmp(*arg, "--with-notif") == 0) {
            // Accepted for compatibility; notifications need nothing from the host.
        } else if ((value = value_after(*arg, "--port=")) != nullptr) {
            if ((opts->port = ranged_number(value)) == 0) {
                return refuse_with_usage(STATUS_INVALID_VALUE);
            }
        } else if ((value = value_after(*arg, "--library=")) != nullptr) {
            if (*value == '\0') {
                return refuse_with_usage(STATUS_INVALID_VALUE);
            }
            if (const status_t res = add_library(value); res != STATUS_OK) {
                return refuse_with_usage(res);
            }
        } else if ((value = value_after(*arg, "--retry-limit=")) != nullptr) {
            if ((opts->retry_limit = ranged_number(value)) == 0) {
                return refuse_with_usage(STATUS_INVALID_VALUE);
            }
        } else if ((value = value_after(*arg, "--server-root=")) != nullptr) {
            if (*value == '\0') {
                return refuse_with_usage(STATUS_INVALID_VALUE);
            }
            opts->server_root = value;
        }
    }
    return STATUS_OK;
}

}  // extern "C"
