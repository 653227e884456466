/*
 * Notifications from servers: the one callback the manager library calls for every
 * notification of every session, and the registry of event callbacks it feeds.
 *
 * So far the callback leaves every notification to the manager library (which frees
 * it); routing to the gateway, the event handlers, the console echo and the event log
 * joins this module with those consumers.
 *
 * Not for: subscriptions (tessor_subscribe).
 */
#ifndef VELORIN_PEMB_TESSOR_NOTIF_H
#define VELORIN_PEMB_TESSOR_NOTIF_H

#include <stdbool.h>

#include "mgr/mgr_not.h"
#include "pemb/pemb_export.h"
#include "status/status.h"

/* Set up the notification callback registry. */
PEMB_EXPORT void tessor_notif_init(void);
/* Free it. */
PEMB_EXPORT void tessor_notif_cleanup(void);
/* The manager library's notification callback. */
PEMB_EXPORT void tessor_notification_handler(ses_cb_t *scb, mgr_not_msg_t *msg, bool *consumed);

#endif
