/*
 * The core session record (ses_cb_t): what the rest of the system knows about one session
 * to a server, whatever the transport and protocol.
 *
 * The manager library creates and frees these records (mgr_ses_new_session,
 * mgr_ses_free_session) and keeps their state, protocol and counters up to date; the engine
 * reads them and writes the few fields marked below. This header also fixes the numeric
 * vocabularies of sessions: core states, protocols, transports.
 *
 * Not for: transport work, message framing, requests (all in the manager library).
 */
#ifndef VELORIN_QORV_SES_H
#define VELORIN_QORV_SES_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/dlq.h"
#include "qorv/qorv_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t ses_id_t;

/* Core session states. */
typedef enum ses_state_t_ {
    SES_STATE_NONE = 0,
    SES_STATE_CREATED = 1,               /* created, transport not up yet */
    SES_STATE_HELLO_WAIT = 2,         /* NETCONF hello / RESTCONF modules-state wait */
    SES_STATE_ENTRY_POINT_WAIT = 3,   /* RESTCONF entry-point wait */
    SES_STATE_CAPS_WAIT = 4,          /* RESTCONF capabilities wait */
    SES_STATE_READY = 5,
    SES_STATE_BUSY = 6,               /* reserved */
    SES_STATE_CLOSED = 7
} ses_state_t;

/* Protocols; device profiles use the same numbers as bits. */
typedef enum qorv_protocol_t_ {
    QORV_PROTO_NONE = 0,
    QORV_PROTO_NETCONF10 = 1,
    QORV_PROTO_NETCONF11 = 2,
    QORV_PROTO_YANGAPI = 3,
    QORV_PROTO_TARQSHELL = 4,
    QORV_PROTO_RESTCONF = 6
} qorv_protocol_t;

/* Transports, with the default port of each in a comment. */
typedef enum ses_transport_t_ {
    SES_TRANSPORT_NONE = 0,
    SES_TRANSPORT_SSH = 1,          /* given port */
    SES_TRANSPORT_TLS = 5,          /* RESTCONF over TLS, 443 */
    SES_TRANSPORT_TCP = 6,          /* plain TCP, 2023 */
    SES_TRANSPORT_TCP_DIRECT = 7,   /* tcp-qorv, 2023; port 0 = local socket */
    SES_TRANSPORT_HTTP = 8,         /* 80 */
    SES_TRANSPORT_COAP = 12,        /* 5683 */
    SES_TRANSPORT_NETCONF_TLS = 15  /* 6513 */
} ses_transport_t;

/* Called when a collector publisher's session is set up; non-zero refuses it. */
typedef status_t (*ses_setup_cb_t)(struct ses_cb_t_ *scb, void *cookie);

typedef struct ses_cb_t_ {
    dlq_hdrT qhdr;
    ses_id_t sid;                 /* this client's session id (= manager session id) */
    ses_state_t state;            /* written by the engine too, during RESTCONF bring-up */
    bool closed;                  /* closed mark; the engine may set it */
    qorv_protocol_t protocol;      /* after the hello: 1 or 2 by the common base version */
    ses_transport_t transport;
    uint8_t msg_encoding;         /* message encoding number given at connect */
    xmlChar *entry_point;         /* RESTCONF entry point (ses_set_entry_point) */
    bool event_stream;            /* RESTCONF event stream (SSE) open; engine writes */
    bool cbor;                    /* CBOR-encoded notifications; engine writes */
    uint32_t sid_dict_id;         /* SID dictionary id; engine writes */
    int8_t message_indent;        /* per-session message indent, -1 = the global one */
    uint32_t queued_msgs;         /* messages accepted for sending, not yet on the wire */
    xmlChar *username;
    xmlChar *hostname;            /* the server name or address we connected to */
    xmlChar *peeraddr;            /* peer address text */
    uint16_t peerport;            /* peer TCP port */
    void *mgrcb;                  /* manager control block (mgr_scb_t *) */
    void *server_token;           /* server-context token for the C++ session handle */
    /* counters */
    uint32_t in_msgs;
    uint32_t out_msgs;
    uint64_t in_bytes;
    uint64_t out_bytes;
    /* collector publishers */
    ses_setup_cb_t setup_cb;
    void *setup_cookie;
} ses_cb_t;

/* Allocate a zeroed record in state SES_STATE_CREATED (NULL when memory runs out) and free one
 * with its texts (NULL is fine). The manager library is the usual caller. */
QORV_EXPORT ses_cb_t *ses_new_scb(void);
QORV_EXPORT void ses_free_scb(ses_cb_t *scb);

/* Protocol of a session, QORV_PROTO_NONE for NULL. */
QORV_EXPORT qorv_protocol_t ses_get_protocol(const ses_cb_t *scb);
/* Message encoding for HTTP requests: the number given at connect (1 when NULL). */
QORV_EXPORT uint8_t ses_get_msg_encoding(const ses_cb_t *scb);
/* Replace the entry point; 2 for NULL session, 3 when memory runs out. NULL or empty
 * text restores the default "/restconf". */
QORV_EXPORT status_t ses_set_entry_point(ses_cb_t *scb, const xmlChar *entry_point);
/* The entry point, "/restconf" when none was set. */
QORV_EXPORT const xmlChar *ses_get_entry_point(const ses_cb_t *scb);
QORV_EXPORT void ses_set_message_indent(ses_cb_t *scb, int8_t indent);
/* True while messages are accepted but not yet written out. */
QORV_EXPORT bool ses_msgs_queued(const ses_cb_t *scb);

/* Transport names: display names ("ssh", "tls", "tcp", "tcp-qorv", "http", "coap",
 * "netconf-tls"; "none" for unknown numbers) and YANG enum names (the same texts; NULL
 * when the transport has none). ses_get_transport_enum is the reverse of either: the
 * transport number, or SES_TRANSPORT_NONE with *res = STATUS_INVALID_VALUE (258) for an
 * unknown name ('res' may be NULL). */
QORV_EXPORT const xmlChar *ses_get_transport_name(ses_transport_t transport);
QORV_EXPORT const xmlChar *ses_get_transport_yang_name(ses_transport_t transport);
QORV_EXPORT ses_transport_t ses_get_transport_enum(const xmlChar *name, status_t *res);

/* Register the publisher set-up callback on a collector session. */
QORV_EXPORT void ses_set_setup_cb(ses_cb_t *scb, ses_setup_cb_t cb, void *cookie);

/* True for NETCONF base:1.0 and base:1.1. */
QORV_EXPORT bool qorv_protocol_is_netconf(qorv_protocol_t protocol);

#ifdef __cplusplus
}
#endif

#endif
