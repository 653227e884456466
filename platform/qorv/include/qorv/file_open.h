/*
 * Opening a file that a user named, never waiting in the open itself.
 *
 * A FIFO named where a whole file is read or written blocks open(2) until the other end
 * comes, which may be never; a device may block likewise; a folder only fails later, with
 * a reason that names something else. Every open of a path a user gave (history, scripts,
 * value and result files, per-user files, statistics, logs, recordings) goes through
 * here, so that such a path is refused at once with a reason the user can act on.
 *
 * What is accepted besides a regular file:
 *   QORV_FILE_REGULAR  nothing: a path that is there and is something else (a FIFO, a
 *                      device, a folder) is refused before it is opened (errno
 *                      QORV_ENOTREG).
 *   QORV_FILE_STREAM   also FIFOs and character devices, where writing to a pipe or a
 *                      terminal is the user's plain intent (an output redirect, a log):
 *                      opened without waiting; a FIFO that nothing reads is refused
 *                      (errno ENXIO) instead of waited for; a folder is refused as above.
 * The descriptor comes back in blocking mode, so that a reader that is there gets every
 * byte; close-on-exec is set and a terminal never becomes the controlling one.
 *
 * Not for: replacing a file whole (atomic_file.h uses this for its target), files the
 * program makes for itself (lock files, temporary files).
 *
 * All functions accept NULL.
 */
#ifndef VELORIN_QORV_FILE_OPEN_H
#define VELORIN_QORV_FILE_OPEN_H

#include <errno.h>
#include <stdio.h>
#include <sys/types.h>

#include "qorv/qorv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum qorv_file_accept_t_ {
    QORV_FILE_REGULAR = 0,
    QORV_FILE_STREAM = 1
} qorv_file_accept_t;

/* The errno of a path refused for not being a regular file: the system has none of its
 * own, and no open of a file a user names sets this one. */
#define QORV_ENOTREG EMEDIUMTYPE

/* Whether `path` may be opened under `accept`, looked at without opening it: 0, or the
 * errno that qorv_file_open would leave (ENOENT when there is nothing). */
QORV_EXPORT int qorv_file_check(const char *path, qorv_file_accept_t accept);

/* open(2) of `path` with `flags` (and `mode` when creating) under the rule above.
 * Returns the descriptor, or -1 with errno set (qorv_file_strerror names it). */
QORV_EXPORT int qorv_file_open(const char *path, int flags, mode_t mode, qorv_file_accept_t accept);

/* The same for a stream; `mode` as fopen's: "r", "w", "a", each with "+" or "b". */
QORV_EXPORT FILE *qorv_file_fopen(const char *path, const char *mode, qorv_file_accept_t accept);

/* The reason for an errno left by the functions above, for the user: "not a regular
 * file", "no reader on the pipe", else the system's text. */
QORV_EXPORT const char *qorv_file_strerror(int err);

#ifdef __cplusplus
}
#endif

#endif
