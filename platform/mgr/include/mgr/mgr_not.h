/*
 * Notifications received on manager sessions (RFC 5277 section 4).
 *
 * Every <notification> a server sends is read into a message record and handed to the
 * notification callback. The callback sets '*consumed' to keep the message (it then
 * belongs to the engine, which frees it with mgr_not_free_msg); otherwise the library
 * frees it when the callback returns. Without a callback messages are dropped.
 *
 * Not for: subscriptions (the engine sends create-subscription as a request), UDP-Notif.
 */
#ifndef VELORIN_MGR_MGR_NOT_H
#define VELORIN_MGR_MGR_NOT_H

#include <stdbool.h>
#include <stdint.h>

#include "mgr/mgr_export.h"
#include "mgr/mgr_xml.h"
#include "qorv/dlq.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"

#ifdef __cplusplus
extern "C" {
#endif

struct val_value_t_;

typedef struct mgr_not_msg_t_ {
    dlq_hdrT qhdr;                      /* free for the engine's event log */
    struct val_value_t_ *notification;  /* whole notification as a value (when available) */
    struct val_value_t_ *eventTime;
    struct val_value_t_ *event;
    mgr_xml_node_t *xml;                /* the whole <notification> element, owned */
    mgr_xml_node_t *eventTime_xml;      /* <eventTime> inside xml */
    mgr_xml_node_t *event_xml;          /* the event element inside xml */
    const xmlChar *event_time;          /* text of eventTime, as sent */
    const xmlChar *event_name;          /* local name of the event element */
    const xmlChar *event_ns;            /* its namespace URI */
    uint32_t sequence_id;               /* sequence-id child of the event, 0 when none */
    bool has_sequence_id;
} mgr_not_msg_t;

typedef void (*mgr_not_cbfn_t)(ses_cb_t *scb, mgr_not_msg_t *msg, bool *consumed);

MGR_EXPORT void mgr_not_set_callback_fn(mgr_not_cbfn_t cbfn);
/* Free a message the engine consumed (NULL is fine). */
MGR_EXPORT void mgr_not_free_msg(mgr_not_msg_t *msg);

#ifdef __cplusplus
}
#endif

#endif
