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

#include "vexa_app_options.h"
#include "subagent/drev_sa.h"
#include "subagent/fendra.h"

namespace {

constexpr const char *ha_server_name = "server1";
constexpr uint16_t default_port = 2023;
constexpr useconds_t poll_interval_us = 10000;

// Pass 2: options, library registrations and the start of the channel.
status_t apply_options(int argc, char **argv) {
    vexa_app_options_t opts;
    if (const status_t res = vexa_app_read_options(argc, argv, &opts, drev_sa_add_library_parm);
        res != STATUS_OK) {
        return res;
    }
    if (!opts.has_arguments) {
        return fendra_init2();
    }
    if (opts.retry_limit != 0) {
        fendra_set_retry_limit(static_cast<uint16_t>(opts.retry_limit));
    }
    if (opts.server_root != nullptr) {
        if (const status_t res = fendra_set_server_root(opts.server_root); res != STATUS_OK) {
            return res;
        }
    }
    if (opts.address != nullptr) {
        const uint16_t use_port = opts.port != 0 ? static_cast<uint16_t>(opts.port) : default_port;
        return fendra_init2_ha(ha_server_name, opts.address, use_port);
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
    if (const status_t res = vexa_app_read_subsys_id(argc, argv, &subsys_id); res != STATUS_OK) {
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
