/*
 * Files that hold secrets (profiles with passwords, a debug log with every command
 * line): the check that warns when others may read one.
 *
 * private_file_warn looks at a file's permission bits and, when any bit of `mask` is set
 * (QORV_PRIVATE_ANY_ACCESS: read, write or search for group or others), warns once per
 * file and process, naming the file and its mode, as OpenSSH does for a private key. It
 * changes nothing: the writers make the file private when they next write it
 * (atomic_file_begin_private).
 *
 * Not for: writing (atomic_file.h), folders of the per-user files (engine).
 */
#ifndef VELORIN_QORV_PRIVATE_FILE_H
#define VELORIN_QORV_PRIVATE_FILE_H

#include <stdbool.h>

#include "qorv/qorv_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QORV_PRIVATE_ANY_ACCESS 0077u  /* any access for group or others */
#define QORV_PRIVATE_READ_ACCESS 0044u /* read access for group or others */

/* TRUE when the warning was given now (it is given at most once per path). A file that
 * cannot be looked at, or NULL, gives FALSE. */
QORV_EXPORT bool private_file_warn(const char *path, unsigned mask);

#ifdef __cplusplus
}
#endif

#endif
