/*
 * Event-handler profiles: user scripts run when a session receives certain
 * notifications, kept per server control block and saved in their file.
 *
 * So far only the file save and the list clean-up exist; the save reports that it
 * cannot save yet, and nothing adds to the list.
 *
 * Not for: notification dispatch.
 */
#ifndef VELORIN_PEMB_TESSOR_EVENT_HANDLERS_H
#define VELORIN_PEMB_TESSOR_EVENT_HANDLERS_H

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;

/* Write the list to 'file' (NULL: the settings' file). Not available yet: 273
 * (operation not supported), nothing written. */
PEMB_EXPORT status_t save_event_handlers(struct server_cb_t_ *server_cb, const xmlChar *file);
/* Free every profile of the block's list. NULL is ignored. */
PEMB_EXPORT void clean_event_handler_cfgQ(struct server_cb_t_ *server_cb);

#endif
