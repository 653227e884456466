/*
 * The ZeroMQ gateway ("ZMQAPI.1"): a controlling program sends commands over a REP
 * socket and receives events over a PUB socket.
 *
 * Not available yet: a server control block with the gateway flag (program mode 5)
 * cannot start it (273); without the flag there is nothing to do.
 *
 * Not for: the line sources of gateway mode (tessor_control).
 */
#ifndef VELORIN_PEMB_TESSOR_ZMQ_H
#define VELORIN_PEMB_TESSOR_ZMQ_H

#include "pemb/pemb_export.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct mgr_not_msg_t_;

/* With the block's gateway flag set, bind the sockets; without it 0 at once. */
PEMB_EXPORT status_t pemb_zmq_init(struct server_cb_t_ *server_cb);
/* Close the sockets and the context. */
PEMB_EXPORT void pemb_zmq_cleanup(struct server_cb_t_ *server_cb);
/* Publish a server's notification to the gateway's subscribers (nothing is published
 * until the gateway runs). */
PEMB_EXPORT void pemb_zmq_publish_event(struct server_cb_t_ *server_cb,
                                        struct session_cb_t_ *session_cb,
                                        struct mgr_not_msg_t_ *msg);

#endif
