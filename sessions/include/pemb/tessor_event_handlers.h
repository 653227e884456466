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

#include <stdbool.h>

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;

/* Write the list to 'file' (NULL: the settings' file). Not available yet: 273
 * (operation not supported), nothing written. */
PEMB_EXPORT status_t save_event_handlers(struct server_cb_t_ *server_cb, const xmlChar *file);
/* Free every profile of the block's list. NULL is ignored. */
PEMB_EXPORT void clean_event_handler_cfgQ(struct server_cb_t_ *server_cb);

/* Read the event-handlers file 'file' (NULL: the settings' file) into the block's list. A
 * missing file gives 0, or 226 when 'must_exist'. Reading profiles is not available
 * yet: a file that exists gives 273 (operation not supported) and leaves the list
 * empty, so nothing of the file is lost or overwritten at exit. */
PEMB_EXPORT status_t load_event_handlers(struct server_cb_t_ *server_cb, const xmlChar *file,
                                bool must_exist);

/* Register the handlers that run event-handler scripts for session notifications;
 * 0 (nothing can be registered while the notification registry is not built). */
PEMB_EXPORT status_t script_event_notif_init(void);
/* Unregister them. */
PEMB_EXPORT void script_event_notif_cleanup(void);

#endif
