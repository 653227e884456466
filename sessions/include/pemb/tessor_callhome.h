/*
 * Call Home (RFC 8071): the listener for servers that open the connection to the
 * client, started at start-up when the setting callhome-enabled is on, and the list of
 * call-home users.
 *
 * Not available yet: with callhome-enabled on, callhome_init reports that it cannot
 * start the listener (273); with it off (the default) there is nothing to do.
 *
 * Not for: the sockets (the manager library's call-home listener).
 */
#ifndef VELORIN_PEMB_TESSOR_CALLHOME_H
#define VELORIN_PEMB_TESSOR_CALLHOME_H

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;

/* Start the listener of the default server control block when call-home is enabled. */
PEMB_EXPORT status_t callhome_init(void);
/* Stop the listener and free the call-home state. */
PEMB_EXPORT void callhome_cleanup(void);
/* Add a call-home user by name. 0; 2 for NULL arguments; 273 (not available yet). */
PEMB_EXPORT status_t callhome_add_user(struct server_cb_t_ *server_cb, const xmlChar *user);

#endif
