/*
 * Subscriptions of a session: notification streams and datastore updates the server is
 * asked to send. The protocol follows what the server announced: RFC 5277
 * create-subscription when it has only the old notification capability, RFC 8639
 * establish-subscription when it defines that operation, with the RFC 8641 parameters
 * for datastore updates. Stops go out as harvane-system's cancel-subscription (old
 * kind) or delete-subscription (new kind).
 *
 * When the session's modules define exactly one create-subscription, that one is sent
 * (some servers define it in a module of their own and refuse RFC 5277's). On a RESTCONF
 * session a stream subscription is an RFC 8040 event stream (section 6), kept as an RFC
 * 5277 one: the manager library opens the stream's location beside the session, and the
 * stop closes it; datastore subscriptions are refused there. A create-subscription typed
 * as a command joins the list too.
 *
 * One start request is outstanding at a time (the pending subscription, command mode
 * 12); its reply makes it active or deletes it. A subscription removed while its start
 * is outstanding is stopped on the server once the reply names it.
 *
 * Not for: the notifications themselves (tessor_notif.h), the autonotif start
 * (tessor_autonotif.h).
 */
#ifndef VELORIN_PEMB_TESSOR_SUBSCRIBE_H
#define VELORIN_PEMB_TESSOR_SUBSCRIBE_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;
struct val_value_t_;

#define SUBSCRIBE_TYPE_NONE 0u
#define SUBSCRIBE_TYPE_OLD_DYNAMIC 1u   /* RFC 5277 create-subscription */
#define SUBSCRIBE_TYPE_NEW_DYNAMIC 2u   /* RFC 8639 establish-subscription */
#define SUBSCRIBE_TYPE_NEW_CONFIGURED 3u

#define SUBSCRIBE_STATE_NONE 0u
#define SUBSCRIBE_STATE_REQUESTED 1u
#define SUBSCRIBE_STATE_ACTIVE 2u
#define SUBSCRIBE_STATE_SUSPENDED 3u
#define SUBSCRIBE_STATE_END 4u

/* One subscription of a session; every string is owned. */
typedef struct subscribe_cb_t_ {
    dlq_hdrT qhdr;
    xmlChar *stream_name;       /* stream subscriptions */
    xmlChar *datastore_name;    /* datastore subscriptions */
    xmlChar *selection;         /* '/' first: XPath; else a filter name on the server */
    xmlChar *description;
    xmlChar *encoding;          /* "xml", "json", "cbor" are sent; others only kept */
    uint32_t period;            /* centiseconds: period or dampening period */
    uint32_t subscription_id;   /* 0: none yet */
    bool datastore;
    bool on_change;
    uint32_t type;              /* SUBSCRIBE_TYPE_ */
    uint32_t state;             /* SUBSCRIBE_STATE_ */
    bool removed;               /* off the list while its start is outstanding */
    bool typed;                 /* started by a create-subscription typed as a command */
} subscribe_cb_t;

/* Recompute the session's subscription capabilities from its modules and the manager
 * session's capability list. All three are required (an internal error is logged). */
PEMB_EXPORT void pemb_subscribe_set_caps(struct server_cb_t_ *server_cb,
                                         struct session_cb_t_ *session_cb, ses_cb_t *scb);

/* New subscriptions; 0 when the start request went out and the subscription is pending.
 * 233 missing argument, 224 same stream and filter, 257 one already pending or an RFC
 * 5277 one exists (or any on a RESTCONF session), 258 bad datastore or empty filter, 273
 * not offered by the server (datastores on a RESTCONF session), 274 no live session;
 * nothing is kept on failure. */
PEMB_EXPORT status_t pemb_subscribe_add_stream(struct server_cb_t_ *server_cb,
                                               struct session_cb_t_ *session_cb,
                                               const xmlChar *stream, const xmlChar *filter,
                                               const xmlChar *encoding,
                                               const xmlChar *description);
PEMB_EXPORT status_t pemb_subscribe_add_data(struct server_cb_t_ *server_cb,
                                             struct session_cb_t_ *session_cb,
                                             const xmlChar *datastore, const xmlChar *selection,
                                             const xmlChar *encoding, const xmlChar *description,
                                             bool on_change, uint16_t period);

/* Remove one subscription and stop it on the server when it runs there. 225 when none
 * matches, 233 for a missing argument (or id 0). A NULL datastore matches the one
 * subscription of that selection on any datastore; several: 381 with the datastores
 * named. An RFC 5277 subscription the server cannot
 * cancel stays listed: 273, with the way to end it said. */
PEMB_EXPORT status_t pemb_subscribe_remove_stream(struct server_cb_t_ *server_cb,
                                                  struct session_cb_t_ *session_cb,
                                                  const xmlChar *stream, const xmlChar *filter);
PEMB_EXPORT status_t pemb_subscribe_remove_data(struct server_cb_t_ *server_cb,
                                                struct session_cb_t_ *session_cb,
                                                const xmlChar *datastore,
                                                const xmlChar *selection);
PEMB_EXPORT status_t pemb_subscribe_remove_id(struct server_cb_t_ *server_cb,
                                              struct session_cb_t_ *session_cb, uint32_t id);

/* A reply in command mode 12 (the mode already set back to 1): finishes the pending
 * start. 274 without a pending subscription (a stop's reply). */
PEMB_EXPORT status_t pemb_subscribe_handle_reply(struct server_cb_t_ *server_cb,
                                                 struct session_cb_t_ *session_cb,
                                                 struct val_value_t_ *reply, bool anyerrors);

/* A start that failed without a reply value to read (an HTTP status alone): the pending
 * subscription is dropped, with the same error line as a refusal with a body. Nothing
 * without one. */
PEMB_EXPORT void pemb_subscribe_start_failed(struct server_cb_t_ *server_cb,
                                             struct session_cb_t_ *session_cb);

/* A create-subscription typed as a command and sent with 'reqdata' (stream leaf and filter
 * read from it): kept as the session's pending RFC 5277 subscription, marked typed. Nothing
 * while another start is pending. */
PEMB_EXPORT void pemb_subscribe_note_typed(struct server_cb_t_ *server_cb,
                                           struct session_cb_t_ *session_cb,
                                           const struct val_value_t_ *reqdata);

/* The reply of a request 'rpc' in command mode 1: when it answers the pending typed
 * create-subscription, that one becomes active, or is dropped when 'failed'. */
PEMB_EXPORT void pemb_subscribe_typed_reply(struct server_cb_t_ *server_cb,
                                            struct session_cb_t_ *session_cb,
                                            const struct obj_template_t_ *rpc, bool failed);

/* The manager library's stream-end callback (mgr_http_stream_end_fn_t): the subscription
 * of the ended RESTCONF event stream is removed with a warning and the session lives on;
 * a session in event-stream mode (a typed create-subscription) closes with its stream. */
PEMB_EXPORT bool pemb_subscribe_stream_ended(ses_cb_t *scb, const xmlChar *stream,
                                             const char *why);

/* The start request is abandoned (break or time-out): the pending subscription is
 * forgotten, so later ones are not refused as pending; the user is told that the server
 * may still run it. */
PEMB_EXPORT void pemb_subscribe_drop_pending(struct session_cb_t_ *session_cb);

/* Free every subscription of the session without telling the server. */
PEMB_EXPORT void pemb_subscribe_clean_session(struct session_cb_t_ *session_cb);

/* The displays, through the info log; help mode 1 is brief. */
PEMB_EXPORT void pemb_subscribe_show_caps(struct server_cb_t_ *server_cb,
                                          struct session_cb_t_ *session_cb, uint32_t mode);
PEMB_EXPORT void pemb_subscribe_show_subs(struct server_cb_t_ *server_cb,
                                          struct session_cb_t_ *session_cb, uint32_t mode);

/* The command handlers (tessor_command_cbfn_t). */
PEMB_EXPORT status_t do_subscribe(struct server_cb_t_ *server_cb,
                                  struct session_cb_t_ *session_cb,
                                  struct obj_template_t_ *rpc, const xmlChar *line,
                                  uint32_t len);
PEMB_EXPORT status_t do_unsubscribe(struct server_cb_t_ *server_cb,
                                    struct session_cb_t_ *session_cb,
                                    struct obj_template_t_ *rpc, const xmlChar *line,
                                    uint32_t len);

#endif
