/*
 * The UDP-Notif collector of a server control block: starting and stopping the manager
 * library's collector, preparing each publisher (its modules and SID information) and
 * the command "collector" (start, stop, status).
 *
 * The collector's session control block is made here when the collector starts and is
 * handed to the manager library as the collector session's back pointer; every
 * publisher's notifications reach the notification handler through it, and its
 * publisher contexts go with it when the collector stops.
 *
 * Not for: receiving and decoding messages (the manager library, mgr_collector.h).
 */
#ifndef VELORIN_PEMB_TESSOR_COLLECTOR_H
#define VELORIN_PEMB_TESSOR_COLLECTOR_H

#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;

/* Start-up: loads the subscription modules and starts the collector when the setting
 * collector-enabled is on. 233 for NULL. */
PEMB_EXPORT status_t pemb_collector_init(struct server_cb_t_ *server_cb);
/* Shutdown: stops an active collector. */
PEMB_EXPORT void pemb_collector_cleanup(struct server_cb_t_ *server_cb);
/* Starts the collector on the configured address and port when it is enabled and not
 * active; 0 without action otherwise. 233 for NULL. */
PEMB_EXPORT status_t pemb_collector_start(struct server_cb_t_ *server_cb);
/* The start of the command: enables the collector and starts it on 'address' (NULL:
 * the setting, else 0.0.0.0) and 'port' (0: the setting, else 10830). A running collector
 * is restarted only with 'restart_ok'; without it 274. */
PEMB_EXPORT status_t pemb_collector_start_yang(struct server_cb_t_ *server_cb,
                                               const xmlChar *address, uint16_t port,
                                               bool restart_ok);
/* Stops an active collector ('text' is not used); nothing happens when it is not active. */
PEMB_EXPORT void pemb_collector_stop(struct server_cb_t_ *server_cb, const xmlChar *text);
/* Prints enabled, active, publishers and messages. */
PEMB_EXPORT void pemb_collector_status(struct server_cb_t_ *server_cb);
/* The publisher set-up callback given to the manager library (cookie: the server
 * control block). */
PEMB_EXPORT status_t collector_setup_fn(ses_cb_t *scb, void *server_cb);
/* The command "collector". */
PEMB_EXPORT status_t do_collector(struct server_cb_t_ *server_cb,
                                  struct session_cb_t_ *session_cb,
                                  struct obj_template_t_ *rpc, const xmlChar *line,
                                  uint32_t len);

#endif
