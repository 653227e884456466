/*
 * Configuration mode's link to the server's configuration: the handlers of the
 * configuration-change notifications that keep the client's copy of the running
 * configuration current.
 *
 * So far only their registration exists (nothing is registered while the notification
 * registry is not built); configuration mode itself joins this module later.
 *
 * Not for: the edit commands, the show command.
 */
#ifndef VELORIN_PEMB_TESSOR_CONFIG_H
#define VELORIN_PEMB_TESSOR_CONFIG_H

#include "pemb/pemb_export.h"
#include "status/status.h"

/* Register the configuration-change notification handlers. Non-zero ends start-up. */
PEMB_EXPORT status_t autoconfig_init(void);
/* Unregister them. */
PEMB_EXPORT void autoconfig_cleanup(void);

#endif
