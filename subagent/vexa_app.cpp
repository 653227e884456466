// The sub-agent host's main road.
//
//   started ──pass 1: fendra_init, drev_sa_register_service──> channel initialised
//     ──pass 2: options, libraries, retry limit, server root, fendra_init2[_ha]──>
//   options applied ──fendra_check_io / fendra_shutdown_now every 10 ms──> polling
//     ──failure or shutdown: fendra_cleanup──> cleaned up
//
// Once fendra_init has been called, every way out goes through fendra_cleanup; an empty
// --subsys= stops the program before that, so there is nothing to clean up.

#include "vexa_app.h"

#include <unistd.h>

#include <cstring>
#include <string_view>

#include "qorv/log.h"
#include "subagent/drev_sa.h"
#include "subagent/fendra.h"

namespace {

constexpr const char *default_subsys_id = "subsys1";
constexpr const char *ha_server_name = "server1";
constexpr uint16_t default_port = 2023;
constexpr useconds_t poll_interval_us = 10000;

void log_usage() {
    log_info("\nUsage:");
    log_info_append("\n   vexa-app [--address=string] [--port=num] [--subsys=string] "
                    "[--library=name] [--retry-limit=num]");
    log_info_append("\nUse the --library parameter to select each library instead of all "
                    "DREV-SA libraries");
    log_info_append("\nExample:");
    log_info_append("\n   vexa-app --address=192.168.0.10 --port=2088");
    log_info_append("\n   Connect to the main server\n\n");
}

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

// Pass 1: the subsystem id. Returns 258 for an empty --subsys= value.
status_t read_subsys_id(int argc, char **argv, const char **subsys_id) {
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
            log_usage();
            return STATUS_INVALID_VALUE;
        }
        *subsys_id = value;
    }
    return STATUS_OK;
}

// Pass 2: options, library registrations and the start of the channel.
status_t apply_options(int argc, char **argv) {
    if (!has_two_entries(argc, argv)) {
        return fendra_init2();
    }

    const char *address = nullptr;
    const char *server_root = nullptr;
    uint32_t port = 0;
    uint32_t retry_limit = 0;

    for (char **arg = argv + 1; *arg != nullptr; ++arg) {
        const char *value;
        if ((value = value_after(*arg, "--address=")) != nullptr) {
            if (*value == '\0') {
                log_usage();
                return STATUS_INVALID_VALUE;
            }
            address = value;
        } else if (std::strcmp(*arg, "--with-notif") == 0) {
            // Accepted for compatibility; notifications need nothing from the host.
        } else if ((value = value_after(*arg, "--port=")) != nullptr) {
            port = leading_number(value);
            if (*value == '\0' || port < 1 || port > 65535) {
                log_usage();
                return STATUS_INVALID_VALUE;
            }
        } else if ((value = value_after(*arg, "--library=")) != nullptr) {
            if (*value == '\0') {
                log_usage();
                return STATUS_INVALID_VALUE;
            }
            if (const status_t res = drev_sa_add_library_parm(value); res != STATUS_OK) {
                log_usage();
                return res;
            }
        } else if ((value = value_after(*arg, "--retry-limit=")) != nullptr) {
            retry_limit = leading_number(value);
            if (*value == '\0' || retry_limit < 1 || retry_limit > 65535) {
                log_usage();
                return STATUS_INVALID_VALUE;
            }
        } else if ((value = value_after(*arg, "--server-root=")) != nullptr) {
            if (*value == '\0') {
                log_usage();
                return STATUS_INVALID_VALUE;
            }
            server_root = value;
        }
    }

    if (retry_limit != 0) {
        fendra_set_retry_limit(static_cast<uint16_t>(retry_limit));
    }
    if (server_root != nullptr) {
        if (const status_t res = fendra_set_server_root(server_root); res != STATUS_OK) {
            return res;
        }
    }
    if (address != nullptr) {
        const uint16_t use_port = port != 0 ? static_cast<uint16_t>(port) : default_port;
        return fendra_init2_ha(ha_server_name, address, use_port);
    }
    return fendra_init2();
}

status_t poll_until_done() {
    status_t res = STATUS_OK;
    bool first = true;
    while (res == STATUS_OK) {
        if (!first) {
            usleep(poll_interval_us);
        }
        first = false;
        res = fendra_check_io();
        if (fendra_shutdown_now()) {
            break;
        }
    }
    return res;
}

}  // namespace

status_t vexa_app_run(int argc, char **argv) {
    const char *subsys_id = nullptr;
    if (const status_t res = read_subsys_id(argc, argv, &subsys_id); res != STATUS_OK) {
        return res;
    }

    status_t res = fendra_init(argc, argv, subsys_id);
    if (res == STATUS_OK) {
        res = drev_sa_register_service();
    }
    if (res == STATUS_OK) {
        res = apply_options(argc, argv);
    }
    if (res == STATUS_OK) {
        res = poll_until_done();
    }
    fendra_cleanup();
    return res;
}

int vexa_app_exit_code(status_t res) {
    const int code = res & 0xff;
    if (res != STATUS_OK && code == 0) {
        return 1;
    }
    return code;
}
