/*
 * autonotif: the one stream subscription a session starts by itself after connecting
 * when its "autonotif" setting is on.
 *
 * Not for: subscriptions the user asks for (tessor_subscribe.h).
 */
#ifndef VELORIN_PEMB_TESSOR_AUTONOTIF_H
#define VELORIN_PEMB_TESSOR_AUTONOTIF_H

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* Subscribe to 'stream' (NULL: "NETCONF") without filter or encoding. 0 when the
 * request went out; 257 when the session already started a subscription; else the
 * status of pemb_subscribe_add_stream. */
PEMB_EXPORT status_t start_autonotif_mode(struct server_cb_t_ *server_cb,
                                          struct session_cb_t_ *session_cb,
                                          const xmlChar *stream);

#endif
