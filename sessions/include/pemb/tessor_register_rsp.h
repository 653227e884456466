/*
 * The response handler registry: functions that hosts and plug-ins register to see the
 * replies of named sessions.
 *
 * So far the registry is created and emptied; registration and lookup join this module
 * with the reply path.
 *
 * Not for: the reply handler itself (tessor_reply).
 */
#ifndef VELORIN_PEMB_TESSOR_REGISTER_RSP_H
#define VELORIN_PEMB_TESSOR_REGISTER_RSP_H

#include "pemb/pemb_export.h"
#include "status/status.h"

/* Create the registry. 0; 7 when it exists already. */
PEMB_EXPORT status_t call_pemb_rsp_register_init(void);
/* Free every registration and the registry. */
PEMB_EXPORT void pemb_rsp_register_cleanup(void);

#endif
