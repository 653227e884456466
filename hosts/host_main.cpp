// The shared body of the host programs.

#include "host_main.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mgr/mgr.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "status/status.h"

namespace {

// Output nobody received is no success: a write to standard output that failed (a full
// disk, a closed pipe) fails the run, said on standard error, with the reason when the
// last write tells it (an earlier failure left only the stream's error flag).
int finish(const char *prog, int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && std::ferror(stdout) == 0) {
        return status;
    }
    if (!flushed && errno != 0) {
        std::fprintf(stderr, "\n%s failed (cannot write to standard output: %s)\n", prog,
                     std::strerror(errno));
    } else {
        std::fprintf(stderr, "\n%s failed (cannot write to standard output)\n", prog);
    }
    return status != 0 ? status : 1;
}

}  // namespace

int host_main(int argc, char *argv[], program_mode_t mode) {
    bool quick_exit = false;
    bool return_status = false;
    status_t res = tessor_init(argc, argv, mode, &quick_exit, false, LOG_LEVEL_INFO,
                               &return_status);
    if (res == STATUS_OK && !quick_exit) {
        res = mgr_io_run();
    }
    const char *prog = mode == PROG_MODE_SHELL        ? "tarq-shell"
                       : mode == PROG_MODE_CONTROLLER ? "tarq-controller"
                                                      : "tessor";
    // A signal that cut the run short is its outcome, with the shell's status for it.
    const int signo = quick_exit ? 0 : tessor_end_of_run();
    if (signo != 0) {
        log_error("\n%s failed (ended by %s)\n", prog,
                  signo == SIGINT    ? "the break key"
                  : signo == SIGTERM ? "SIGTERM"
                  : signo == SIGHUP  ? "SIGHUP"
                                     : "a signal");
        log_write("\n");
        tessor_cleanup();
        return finish(prog, 128 + signo);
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
        log_error("\n%s failed (%s)\n", prog, get_error_string(res));
    }
    log_write("\n");
    tessor_cleanup();
    return finish(prog, res == STATUS_OK ? 0 : 1);
}
