/*
 * The optional show plug-in library (libtarq_show): its control block and opening it
 * at start-up.
 *
 * Plug-ins are not opened yet: load_extern_showlib_code finds none, which is the
 * normal case of a client without a plug-in (never an error).
 *
 * Not for: the plug-in's callback lists and registration functions
 * (tessor_show_extern.h).
 */
#ifndef VELORIN_PEMB_TESSOR_LIBSHOW_H
#define VELORIN_PEMB_TESSOR_LIBSHOW_H

#include <stdbool.h>

#include "pemb/pemb_export.h"
#include "status/status.h"

/* Clear the plug-in control block. */
PEMB_EXPORT void showlib_init(void);
/* Open the plug-in when present and look up its functions; a missing plug-in gives 0. */
PEMB_EXPORT status_t load_extern_showlib_code(void);
/* Whether a plug-in is open. */
PEMB_EXPORT bool showlib_loaded(void);

#endif
