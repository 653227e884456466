/*
 * Per-user files that may hold passwords: the sessions, users and devices profile files.
 *
 * save_def_tessor_file writes them 0600 whatever mode they were found with (their
 * default folder 0700), and the profile store warns once when it reads one that group
 * or others may access (qorv/private_file.h).
 *
 * Not for: the per-user file rule itself (tessor_util.h).
 */
#ifndef VELORIN_PEMB_TESSOR_SECRET_FILES_H
#define VELORIN_PEMB_TESSOR_SECRET_FILES_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"

/* TRUE for a TESSOR_FILE_ kind whose file may hold passwords. */
PEMB_EXPORT bool tessor_file_holds_secrets(uint32_t kind);

#endif
