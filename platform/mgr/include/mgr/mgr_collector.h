/*
 * The UDP-Notif collector (draft-ietf-netconf-udp-notif): one UDP socket on which devices
 * push notifications, served by the library's loop without ever blocking.
 *
 * Each datagram is checked (version 1, a standard media type, lengths that fit), the
 * segments of a message are put back together (any order, duplicates dropped,
 * incomplete messages discarded after a few seconds, segments per message and memory
 * capped), and the payload (XML, JSON, or CBOR with name keys) becomes a message record
 * handed to the notification callback of mgr_not.h, as a NETCONF session's would be.
 * Whatever is dropped is logged at debug level with the reason.
 *
 * Sessions: the collector has a core session (returned by mgr_collector_init) whose
 * manager control block's session_cb the engine sets to its collector session control
 * block. Every publisher address gets a core session of its own, made on its first
 * message, whose manager control block carries that same session_cb; before each of its
 * messages goes to the callback, the set-up callback registered on the collector's
 * session (ses_set_setup_cb) is called with the publisher's session. A set-up failure is
 * logged at debug level; the message is still delivered (shown without the publisher's
 * modules) rather than lost.
 *
 * Not for: subscriptions (the publisher is configured elsewhere), SID dictionaries.
 */
#ifndef VELORIN_MGR_MGR_COLLECTOR_H
#define VELORIN_MGR_MGR_COLLECTOR_H

#include <stdint.h>

#include "mgr/mgr_export.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Default address and port of the collector. */
#define MGR_COLLECTOR_DEF_ADDR "0.0.0.0"
#define MGR_COLLECTOR_DEF_PORT 10830

/* Start listening on 'address' (NULL or "": 0.0.0.0) and UDP 'port' (0: 10830).
 * 'server_cb' is the caller's own and kept as the default set-up cookie; '*fd_out'
 * (may be NULL) gets the socket, -1 on failure. 0 with '*scb_out' set to the collector's
 * core session; 257 when the collector runs already; 316 for an unknown address; 315
 * with the reason logged when the socket cannot be bound; 233 for a NULL 'scb_out'. */
MGR_EXPORT status_t mgr_collector_init(void *server_cb, const xmlChar *address, uint16_t port,
                                       int *fd_out, ses_cb_t **scb_out);
/* Stop the collector: socket, publishers' sessions, partial messages. Harmless when it
 * is not running. */
MGR_EXPORT void mgr_collector_cleanup(void);
/* The printable address of a publisher's session; NULL for any other session. */
MGR_EXPORT const xmlChar *udpnotif_get_print_addr(const ses_cb_t *scb);
/* The number of publishers heard from, given the collector's session; 0 otherwise. */
MGR_EXPORT uint32_t udpnotif_get_publisher_cnt(const ses_cb_t *scb);

#ifdef __cplusplus
}
#endif

#endif
