/*
 * Notifications from servers: the one callback the manager library calls for every
 * notification of every session, the process-wide registry of event callbacks it feeds
 * (sorted by module, then event; the latest registration of a pair runs first), the
 * console echo and the session's event log, and the capability-change handler.
 *
 * Not for: subscriptions (tessor_subscribe).
 */
#ifndef VELORIN_PEMB_TESSOR_NOTIF_H
#define VELORIN_PEMB_TESSOR_NOTIF_H

#include <stdbool.h>
#include <stdint.h>

#include "mgr/mgr_not.h"
#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct val_value_t_;

/* An event callback: (session, module, event, eventTime or "none", event element). */
typedef void (*tessor_notif_cbfn_t)(struct session_cb_t_ *session_cb, const xmlChar *modname,
                                    const xmlChar *event, const xmlChar *event_time,
                                    struct val_value_t_ *event_val);
/* An event-log search callback: non-zero ends the search. */
typedef status_t (*tessor_notif_cbfn2_t)(struct session_cb_t_ *session_cb, mgr_not_msg_t *msg,
                                         uint32_t position, void *cookie1, void *cookie2);

/* One registered event callback. */
typedef struct event_cb_t_ {
    dlq_hdrT qhdr;
    xmlChar *modname;
    xmlChar *event;
    tessor_notif_cbfn_t cbfn;
} event_cb_t;

/* Set up the registry and register the capability-change handler. */
PEMB_EXPORT void tessor_notif_init(void);
/* Free every registration. */
PEMB_EXPORT void tessor_notif_cleanup(void);
/* 0; 3 when memory runs out (nothing registered). */
PEMB_EXPORT status_t register_notif_event_handler(const xmlChar *modname, const xmlChar *event,
                                                  tessor_notif_cbfn_t cbfn);
/* Remove the first registration of the pair with this callback; none: nothing. */
PEMB_EXPORT void unregister_notif_event_handler(const xmlChar *modname, const xmlChar *event,
                                                tessor_notif_cbfn_t cbfn);
/* The first registration of the pair, or the next one behind 'curcb'; NULL: none. */
PEMB_EXPORT event_cb_t *find_event_cb(const xmlChar *modname, const xmlChar *event,
                                      event_cb_t *curcb);
/* The manager library's notification callback; *consumed: the engine keeps the message. */
PEMB_EXPORT void tessor_notification_handler(ses_cb_t *scb, mgr_not_msg_t *msg, bool *consumed);
/* The handler's work once the session is known ('sid': the manager session's id): the
 * gateway, the event callbacks, the console echo and the event log. */
PEMB_EXPORT void tessor_notif_dispatch(struct server_cb_t_ *server_cb,
                                       struct session_cb_t_ *session_cb, uint32_t sid,
                                       mgr_not_msg_t *msg, bool *consumed);
/* The handler of "netconf-capability-change": loads an added module with mgrload. */
PEMB_EXPORT void capability_change_handler(struct session_cb_t_ *session_cb,
                                           const xmlChar *modname, const xmlChar *event,
                                           const xmlChar *event_time,
                                           struct val_value_t_ *event_val);
/* Module and revision of a capability text "...?module=M&revision=R..." when M is a YANG
 * identifier and R a YYYY-MM-DD date (both malloc'd); 258 otherwise, nothing set. */
PEMB_EXPORT status_t tessor_notif_parse_added_cap(const xmlChar *captext, xmlChar **module,
                                                  xmlChar **revision);
/* Walk the session's event log from 'start' (1-based), calling 'cbfn' for at most 'max'
 * entries (0: all) that pass the given filters (NULL: not used). The last callback's
 * status; 0 when none was called. */
PEMB_EXPORT status_t pemb_notif_search_eventlog(struct session_cb_t_ *session_cb, uint32_t start,
                                                uint32_t max, const xmlChar *time1,
                                                const xmlChar *time2, const xmlChar *modname,
                                                const xmlChar *event,
                                                struct val_value_t_ *xpath_val,
                                                tessor_notif_cbfn2_t cbfn, void *cookie1,
                                                void *cookie2);
/* Free every entry of a session's event log. */
PEMB_EXPORT void tessor_notif_clean_eventlog(struct session_cb_t_ *session_cb);

#endif
