/*
 * The user variables file: the global user variables kept between runs in XML under
 * the per-user directory ("~/.velorin/tessor_uservars.xml").
 *
 * Reading and writing the variables is not available yet: a file that exists is
 * reported (273) and left untouched; a missing one is not an error unless it must
 * exist.
 *
 * Not for: the variables themselves (the core library's variable store).
 */
#ifndef VELORIN_PEMB_TESSOR_USERVARS_H
#define VELORIN_PEMB_TESSOR_USERVARS_H

#include <stdbool.h>

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;

/* Read the file ('file' NULL: the uservars-file setting). */
PEMB_EXPORT status_t load_uservars(struct server_cb_t_ *server_cb, const xmlChar *file,
                                   bool must_exist);
/* Write the global variables that have a value. 233 without a block; 273 otherwise. */
PEMB_EXPORT status_t save_uservars(struct server_cb_t_ *server_cb, const xmlChar *file);

#endif
