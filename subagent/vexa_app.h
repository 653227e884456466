/*
 * The sub-agent host's main road: read the command line in two passes, start the
 * sub-agent control channel, register the service and the instrumentation libraries, and
 * poll the channel every 10 ms until it fails or a shutdown is asked for.
 * Not for: the channel protocol or the libraries themselves, which belong to
 * libvelorin_fendra and libvelorin_drev-sa.
 */
#ifndef VELORIN_SUBAGENT_VEXA_APP_H
#define VELORIN_SUBAGENT_VEXA_APP_H

#include "status/status.h"

/* Runs the host to its end and returns the final status (0 after a clean shutdown). */
status_t vexa_app_run(int argc, char **argv);

/* The process exit code for a final status: its low eight bits, except that a failure
 * whose low eight bits are all zero exits with 1 rather than reading as success. */
int vexa_app_exit_code(status_t res);

#endif
