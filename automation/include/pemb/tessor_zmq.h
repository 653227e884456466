/*
 * The ZeroMQ gateway ("ZMQAPI.1"): a controlling program sends commands over a REP
 * socket and receives events over a PUB socket. Runs inside the engine's single thread:
 * the manager library's poll loop watches the REP socket, the line reader takes one
 * request at a time, and every received request gets exactly one reply.
 *
 * Not for: the line sources of gateway mode (tessor_control).
 */
#ifndef VELORIN_PEMB_TESSOR_ZMQ_H
#define VELORIN_PEMB_TESSOR_ZMQ_H

#include <stddef.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct mgr_not_msg_t_;
struct obj_template_t_;

/* With the block's gateway flag set, bind the sockets; without it 0 at once. */
PEMB_EXPORT status_t pemb_zmq_init(struct server_cb_t_ *server_cb);
/* Publish "shutdown", close the sockets (bounded linger) and the context. */
PEMB_EXPORT void pemb_zmq_cleanup(struct server_cb_t_ *server_cb);
/* Take a waiting request without blocking: 0 with *header and *payload (valid until the
 * next call), 2001 when there is none or it was answered at once (ping, refusal). */
PEMB_EXPORT status_t pemb_zmq_get_request(struct server_cb_t_ *server_cb,
                                          struct session_cb_t_ *session_cb,
                                          const xmlChar **header, const xmlChar **payload);
/* Send the reply the session owes, with 'status'; a 0 gives way to a failure held
 * for the reply (pemb_zmq_report_failure). */
PEMB_EXPORT status_t pemb_zmq_send_reply(struct server_cb_t_ *server_cb,
                                         struct session_cb_t_ *session_cb, status_t status);
/* Note the RPC the current request runs (the first one counts). */
PEMB_EXPORT void pemb_zmq_set_command(struct server_cb_t_ *server_cb,
                                      struct session_cb_t_ *session_cb,
                                      struct obj_template_t_ *obj);
/* The reply must wait: a script runs, the session waits for a server's reply, or its
 * get-locks waits to ask again for a lock another session holds. */
PEMB_EXPORT bool pemb_zmq_reply_pending(struct server_cb_t_ *server_cb,
                                        struct session_cb_t_ *session_cb);
/* A failed step of the session's work: a reply the session owes is sent now with
 * 'status', or, while it must wait, carries the first such failure when it goes. Nothing
 * for 0 or when no reply is owed. */
PEMB_EXPORT void pemb_zmq_report_failure(struct server_cb_t_ *server_cb,
                                         struct session_cb_t_ *session_cb, status_t status);
/* Publish a server's notification to the gateway's subscribers. */
PEMB_EXPORT void pemb_zmq_publish_event(struct server_cb_t_ *server_cb,
                                        struct session_cb_t_ *session_cb,
                                        struct mgr_not_msg_t_ *msg);
/* Gateway events "callhome-start" and "session-closed". */
PEMB_EXPORT void pemb_zmq_ch_session_ready(struct server_cb_t_ *server_cb,
                                           struct session_cb_t_ *session_cb);
PEMB_EXPORT void pemb_zmq_session_closed(struct server_cb_t_ *server_cb,
                                         struct session_cb_t_ *session_cb);

/* ---- message parts, exposed for tests ---- */

/* Check a request header of 'len' bytes: 0 with *digit ('0'..'4') and *tag (NULL: none;
 * else points into 'header'), or 258 with *why naming the fault. */
PEMB_EXPORT status_t pemb_zmq_check_header(const char *header, size_t len, char *digit,
                                           const char **tag, const char **why);

/* Append 'text' to 'out' as the inside of a JSON string (RFC 8259 escaping); invalid
 * UTF-8 bytes become U+FFFD. Returns false when memory runs out. 'out' is a heap buffer
 * of *cap bytes holding *len of them (may start NULL/0). */
PEMB_EXPORT bool pemb_zmq_json_escape(char **out, size_t *len, size_t *cap, const char *text);

/* The session part and the event part (heap texts, free; NULL for memory). */
PEMB_EXPORT char *pemb_zmq_session_text(uint32_t count, uint32_t sid, const char *name,
                                        const char *server, uint32_t port, const char *user);
PEMB_EXPORT char *pemb_zmq_event_text(const char *type, const char *time, const char *module,
                                      const char *revision, const char *name,
                                      const char *path);

#endif
