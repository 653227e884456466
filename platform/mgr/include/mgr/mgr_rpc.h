/*
 * Requests and replies on manager sessions (RFC 6241 section 4).
 *
 * The engine makes a request bound to a session (mgr_rpc_new_request), fills in what to
 * send, and hands it over with a reply callback (mgr_rpc_send_request). The library wraps
 * the content in <rpc message-id="..."> and queues it; the reply with the same message id
 * is read while it arrives and handed to the callback, which then owns request and reply.
 * A request whose time-out passes is taken out by mgr_rpc_timeout_requestQ and freed; its
 * late reply is then dropped quietly and the session goes on. When a session closes on
 * its own (the server left, a transport or protocol fault, the hello time-out), each
 * request still waiting gets its callback once, before the closed handler runs, with a
 * reply whose res is STATUS_SESSION_DROPPED (400) and kind MGR_RPY_NONE, so no caller
 * waits for ever. Requests of a session freed by mgr_ses_free_session, or dropped by
 * mgr_rpc_clean_requestQ, go without callbacks: their owner ended them.
 *
 * Replies are read into mgr_xml_node_t trees (mgr_xml.h) and sorted: <ok/>, <data>, or
 * <rpc-error>s, each into the core library's error record with every field (RFC 6241
 * section 4.3); a reply counts as failed when an rpc-error has severity "error" (or
 * none).
 *
 * RESTCONF requests (method, URI, body, HTTP status of the reply) are described in
 * mgr_http.h.
 *
 * Not for: building request content from value trees (the core library's writer does
 * that once value trees exist).
 */
#ifndef VELORIN_MGR_MGR_RPC_H
#define VELORIN_MGR_MGR_RPC_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include "mgr/mgr_export.h"
#include "mgr/mgr_ses.h"
#include "mgr/mgr_xml.h"
#include "qorv/dlq.h"
#include "qorv/rpc_err.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

struct obj_template_t_;
struct val_value_t_;

/* What a reply held. */
typedef enum mgr_rpy_kind_t_ {
    MGR_RPY_NONE = 0,
    MGR_RPY_OK = 1,      /* <ok/> */
    MGR_RPY_DATA = 2,    /* <data> or other output */
    MGR_RPY_ERROR = 3    /* one or more <rpc-error> */
} mgr_rpy_kind_t;

struct mgr_rpc_req_t_;
struct mgr_rpc_rpy_t_;

/* Reply callback: runs on the loop's thread, once per delivered reply, or once with a
 * STATUS_SESSION_DROPPED reply when the session closed first. It owns 'req' and
 * 'rpy' (NULL when the request failed after it was accepted) and frees them with
 * mgr_rpc_free_request / mgr_rpc_free_reply. It may free the session. The result tells
 * whether the session lives on (informational). */
typedef bool (*mgr_rpc_cbfn_t)(ses_cb_t *scb, struct mgr_rpc_req_t_ *req,
                               struct mgr_rpc_rpy_t_ *rpy);

typedef struct mgr_rpc_req_t_ {
    dlq_hdrT qhdr;
    ses_id_t sid;                       /* session the request is bound to */
    xmlChar *msg_id;                    /* message-id, set when sent */
    const xmlChar *name;                /* RPC name (the RPC object's or the content's) */
    struct obj_template_t_ *rpc;        /* engine: RPC object */
    struct val_value_t_ *data;          /* engine: content value, owned by the request */
    xmlChar *raw_xml;                   /* engine: content as XML text, owned; sent as is */
    struct obj_template_t_ *output;     /* engine: edit-config output object */
    uint32_t timeout;                   /* engine: seconds, 0 = none */
    xmlChar *trace_id;                  /* engine: trace id, owned */
    bool rawrpc;                        /* content is sent without schema processing;
                                         * HTTP GET: a 2xx body comes back as the text of
                                         * the reply's "data" child, unread */
    bool novalidate;                    /* engine: do not validate the reply */
    /* HTTP requests (mgr_http.h): method is a mgr_http_method_t, uri a path from
     * mgr_http_make_uri_body, body owned by the request */
    uint8_t protocol;
    uint8_t msg_encoding;
    uint8_t method;
    xmlChar *uri;
    struct obj_template_t_ *reply_obj;
    struct obj_template_t_ *errors_obj;
    struct val_value_t_ *body;
    /* set when sent */
    struct timeval perfstarttime;       /* send time, for timing the request */
    time_t start_time;
    mgr_rpc_cbfn_t replycb;
    xmlChar *name_buf;                  /* library: storage behind 'name' when it made it */
} mgr_rpc_req_t;

typedef struct mgr_rpc_rpy_t_ {
    dlq_hdrT qhdr;
    xmlChar *msg_id;                    /* message-id of the reply (NULL when it had none) */
    status_t res;                       /* 0, or the failure that the reply reports */
    bool anyerrors;                     /* an rpc-error with severity "error" */
    mgr_rpy_kind_t kind;
    uint16_t http_status;               /* HTTP only */
    xmlChar *http_text;                 /* HTTP only */
    struct val_value_t_ *reply;         /* the whole <rpc-reply> as a value tree; detachable */
    status_t reply_res;                 /* why 'reply' is NULL (size or depth limits) */
    mgr_xml_node_t *xml;                /* the <rpc-reply> element: envelope and rpc-errors */
    mgr_xml_node_t *data;               /* <data> inside xml, kept without its content
                                         * (the content is in 'reply') */
    dlq_hdrT errQ;                      /* rpc_err_rec_t, one per <rpc-error>, in order */
} mgr_rpc_rpy_t;

/* A new empty request bound to the session; NULL for a NULL or closed session or when
 * memory runs out. */
MGR_EXPORT mgr_rpc_req_t *mgr_rpc_new_request(ses_cb_t *scb);
/* The same, marked rawrpc: the content goes out without schema processing. */
MGR_EXPORT mgr_rpc_req_t *mgr_rpc_new_raw_request(ses_cb_t *scb);
/* Queue the request for sending. On 0 the library owns the request until the callback
 * (or a time-out, or the session's end). On failure the caller still owns it: 2 for NULL
 * arguments, 317 when the session is not ready, 233 when the request has no content, 3
 * for memory. */
MGR_EXPORT status_t mgr_rpc_send_request(ses_cb_t *scb, mgr_rpc_req_t *req,
                                         mgr_rpc_cbfn_t rpyfn);
MGR_EXPORT void mgr_rpc_free_request(mgr_rpc_req_t *req);
MGR_EXPORT void mgr_rpc_free_reply(mgr_rpc_rpy_t *rpy);

/* Whether 'body' can go out as the content of a raw request: exactly one well-formed
 * element (unprefixed names are in the NETCONF base namespace), not itself an <rpc>, and
 * without the end-of-message marker "]]>]]>" when 'eom_framing' (base:1.0). A leading
 * XML declaration, comments and white space are allowed and left out when sent. 0; else
 * 233 empty, 258 refused, 259 too large, with *why (may be NULL) set to the reason. */
MGR_EXPORT status_t mgr_rpc_check_raw_body(const char *body, bool eom_framing, const char **why);
/* Where the element of a raw body starts: after a byte-order mark, white space, an XML
 * declaration and comments. */
MGR_EXPORT const char *mgr_rpc_raw_body_start(const char *body);

/* Take the requests whose time-out has passed out of a session's request queue
 * (&mscb->reqQ) and free them; returns how many there were. Their replies are dropped
 * when they arrive later. */
MGR_EXPORT uint32_t mgr_rpc_timeout_requestQ(dlq_hdrT *reqQ);
/* Drop every outstanding request of the queue; no callback runs; late replies are
 * dropped. */
MGR_EXPORT void mgr_rpc_clean_requestQ(dlq_hdrT *reqQ);

#ifdef __cplusplus
}
#endif

#endif
