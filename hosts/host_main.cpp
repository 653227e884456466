// The shared body of the host programs.

#include "host_main.h"

#include "mgr/mgr.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "status/status.h"

int host_main(int argc, char *argv[], program_mode_t mode) {
    bool quick_exit = false;
    bool return_status = false;
    status_t res = tessor_init(argc, argv, mode, &quick_exit, false, LOG_LEVEL_INFO,
                               &return_status);
    if (res == STATUS_OK && !quick_exit) {
        res = mgr_io_run();
    }
    if (res == STATUS_OK && !quick_exit) {
        if (return_status && !tessor_vars_get_cfgvars()->batchmode) {
            // --return-status: the exit status is the last command line's outcome.
            res = tessor_get_last_status();
        } else {
            // A batch run, or lines piped in: a command that failed (its connect, say)
            // makes the run no success. A batch run with --return-status also needs
            // its last line to have worked.
            res = tessor_get_batch_failure();
            if (res == STATUS_OK && return_status) {
                res = tessor_get_last_status();
            }
        }
    }
    // tessor_cleanup closes the log, so the failure is reported first.
    if (res != STATUS_OK) {
        log_error("\n%s failed (%s)\n", mode == PROG_MODE_SHELL        ? "tarq-shell"
                                        : mode == PROG_MODE_CONTROLLER ? "tarq-controller"
                                                                       : "tessor",
                  get_error_string(res));
    }
    log_write("\n");
    tessor_cleanup();
    return res == STATUS_OK ? 0 : 1;
}
