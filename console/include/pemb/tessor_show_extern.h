/*
 * The show plug-in's side of the engine: the callback lists the plug-in registers into,
 * created once the plug-in is open, and its clean-up.
 *
 * Without an open plug-in (the only case so far) the init and clean-up have nothing to
 * do and succeed.
 *
 * Not for: opening the plug-in (tessor_libshow.h).
 */
#ifndef VELORIN_PEMB_TESSOR_SHOW_EXTERN_H
#define VELORIN_PEMB_TESSOR_SHOW_EXTERN_H

#include "pemb/pemb_export.h"
#include "status/status.h"

/* Create the plug-in's callback lists and call its init function. */
PEMB_EXPORT status_t call_pemb_show_extern_init(void);
/* Call the plug-in's clean-up once, close it and free its lists. */
PEMB_EXPORT void pemb_show_extern_cleanup(void);

#endif
