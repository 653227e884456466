/*
 * The UDP-Notif collector of the default server control block, started at start-up
 * when the setting collector-enabled is on.
 *
 * Not available yet: with collector-enabled on, pemb_collector_init reports that it
 * cannot start (273); with it off (the default) there is nothing to do.
 *
 * Not for: receiving and decoding messages (the manager library).
 */
#ifndef VELORIN_PEMB_TESSOR_COLLECTOR_H
#define VELORIN_PEMB_TESSOR_COLLECTOR_H

#include "pemb/pemb_export.h"
#include "status/status.h"

PEMB_EXPORT status_t pemb_collector_init(void);
PEMB_EXPORT void pemb_collector_cleanup(void);

#endif
