/*
 * What the log did, for callers that must react to it: whether the terminal was
 * written to (a prompt on it then needs drawing again), and the permissions of the log
 * file at debug levels, where it holds every command line.
 *
 * Not for: writing messages or choosing where they go (log.h).
 */
#ifndef VELORIN_QORV_LOG_WATCH_H
#define VELORIN_QORV_LOG_WATCH_H

#include <stdint.h>

#include "qorv/qorv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How many messages have reached standard output so far: a caller that compares two
 * counts knows whether the terminal was written to in between. */
QORV_EXPORT uint64_t log_get_stdout_count(void);

/* At a debug level (or higher), an open log file that group or others can read is
 * warned about once (private_file_warn). For whoever opens the file or raises the
 * level. A new log file is made 0600 by log_open; an existing one keeps its mode. */
QORV_EXPORT void log_check_private(void);

#ifdef __cplusplus
}
#endif

#endif
