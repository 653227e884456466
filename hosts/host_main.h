/*
 * The body every host program shares: start the engine in the host's program mode,
 * run the manager library's loop until it is asked to stop, and clean up.
 *
 * Not for: library mode (the engine object runs the loop on its own thread).
 */
#ifndef VELORIN_HOSTS_HOST_MAIN_H
#define VELORIN_HOSTS_HOST_MAIN_H

#include "pemb/tessor.h"

/* The process exit code: 0 after a clean run or a help/version request, 1 when
 * start-up failed, when a command failed in a batch run or in a run whose lines come
 * from a pipe or a file, or, with the return-status option, when the last command line
 * failed (at a terminal, and with lines piped in, only that line counts then). */
int host_main(int argc, char *argv[], program_mode_t mode);

#endif
