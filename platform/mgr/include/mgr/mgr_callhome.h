/*
 * NETCONF call home (RFC 8071): listening for servers that connect to us.
 *
 * mgr_callhome_init listens on one address for SSH (default port 4334) and TLS (4335)
 * connections. Each accepted connection is offered to the registered handler with its
 * socket, the peer's address and the protocol; an accepting handler opens a client
 * session on the socket with mgr_ses_new_session (its call-home socket argument) and the
 * session then owns the socket. A rejected or unhandled connection is closed.
 *
 * Not for: the client session itself (mgr_ses.h).
 */
#ifndef VELORIN_MGR_MGR_CALLHOME_H
#define VELORIN_MGR_MGR_CALLHOME_H

#include <stdbool.h>
#include <stdint.h>

#include "mgr/mgr_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum mgr_ch_proto_t_ {
    MGR_CH_PROTO_NONE = 0,
    MGR_CH_PROTO_SSH = 1,
    MGR_CH_PROTO_TLS = 2
} mgr_ch_proto_t;

typedef bool (*mgr_callhome_fn_t)(int sock, const xmlChar *peer_addr, mgr_ch_proto_t proto,
                                  bool *output_printed);

/* Listen on 'address' (NULL: "0.0.0.0") for SSH on 'ssh_port' and TLS on 'tls_port'
 * (0 = the default port of each). 0 on success; 257 when already listening; 315 with
 * the reason logged when a socket cannot be bound. Nothing is left listening on failure. */
MGR_EXPORT status_t mgr_callhome_init(const xmlChar *address, uint16_t ssh_port,
                                      uint16_t tls_port);
MGR_EXPORT void mgr_callhome_register_handler(mgr_callhome_fn_t fn);
/* Stop listening; harmless when not listening. */
MGR_EXPORT void mgr_callhome_cleanup(void);

#ifdef __cplusplus
}
#endif

#endif
