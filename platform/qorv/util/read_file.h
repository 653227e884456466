/*
 * Whole-file reading for the core library's own sources: a file's bytes into a string,
 * bounded, with read errors reported rather than taken for the end of the file.
 *
 * Not for: files read as they arrive (the XML reader feeds itself), anything outside
 * platform/qorv (no public symbols here).
 */
#ifndef VELORIN_QORV_UTIL_READ_FILE_H
#define VELORIN_QORV_UTIL_READ_FILE_H

#include <cstddef>
#include <string>

#include "status/status.h"

namespace qorv_util {

/* Appends the bytes of the file `path` to `out`, refusing more than `max` bytes in all.
 * STATUS_MISSING_FILE when it cannot be opened or is no regular file (errno says why:
 * qorv_file_strerror), STATUS_TOO_BIG past
 * the limit, STATUS_SYS_CANNOT_READ_FILE on a read error, STATUS_INTERNAL_MEM. */
status_t read_file(const std::string &path, size_t max, std::string &out);

/* read_file for a file the user named ("@file" values): one that is there but cannot be
 * opened (a FIFO, a folder, no permission) is reported with the reason and gives
 * STATUS_SYS_CANNOT_OPEN_FILE; a missing one gives STATUS_MISSING_FILE, unreported. */
status_t read_named_file(const std::string &path, size_t max, std::string &out);

}  // namespace qorv_util

#endif
