/*
 * RPC error records and RPC message records.
 *
 * An rpc_err_rec_t holds one <rpc-error> (RFC 6241 section 4.3) field for field: type,
 * tag, severity, app-tag, path, message (with its language) and the error-info children
 * as name/value pairs. An rpc_msg_t is one request the client keeps while it waits for
 * the answer: its input value tree, its reply data and the error records of the reply.
 * Records own every text and value they point at.
 *
 * Not for: sending or parsing messages (the manager library does), the status catalogue.
 */
#ifndef VELORIN_QORV_RPC_ERR_H
#define VELORIN_QORV_RPC_ERR_H

#include <stdint.h>

#include "qorv/dlq.h"
#include "qorv/qorv_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

struct val_value_t_;

/* error-tag values in the order of RFC 6241 Appendix A. 18 (operation-failed) also
 * stands for an unknown or missing tag. */
typedef enum rpc_err_tag_t_ {
    RPC_TAG_NONE = 0,
    RPC_TAG_IN_USE = 1,
    RPC_TAG_INVALID_VALUE = 2,
    RPC_TAG_TOO_BIG = 3,
    RPC_TAG_MISSING_ATTRIBUTE = 4,
    RPC_TAG_BAD_ATTRIBUTE = 5,
    RPC_TAG_UNKNOWN_ATTRIBUTE = 6,
    RPC_TAG_MISSING_ELEMENT = 7,
    RPC_TAG_BAD_ELEMENT = 8,
    RPC_TAG_UNKNOWN_ELEMENT = 9,
    RPC_TAG_UNKNOWN_NAMESPACE = 10,
    RPC_TAG_ACCESS_DENIED = 11,
    RPC_TAG_LOCK_DENIED = 12,
    RPC_TAG_RESOURCE_DENIED = 13,
    RPC_TAG_ROLLBACK_FAILED = 14,
    RPC_TAG_DATA_EXISTS = 15,
    RPC_TAG_DATA_MISSING = 16,
    RPC_TAG_OPERATION_NOT_SUPPORTED = 17,
    RPC_TAG_OPERATION_FAILED = 18,
    RPC_TAG_PARTIAL_OPERATION = 19,
    RPC_TAG_MALFORMED_MESSAGE = 20
} rpc_err_tag_t;

/* error-type: 1 transport, 2 rpc, 3 protocol, 4 application. */
typedef enum rpc_err_layer_t_ {
    RPC_LAYER_NONE = 0,
    RPC_LAYER_TRANSPORT = 1,
    RPC_LAYER_RPC = 2,
    RPC_LAYER_PROTOCOL = 3,
    RPC_LAYER_APPLICATION = 4
} rpc_err_layer_t;

/* error-severity: 1 error, 2 warning. */
typedef enum rpc_err_severity_t_ {
    RPC_SEVERITY_NONE = 0,
    RPC_SEVERITY_ERROR = 1,
    RPC_SEVERITY_WARNING = 2
} rpc_err_severity_t;

typedef struct rpc_err_info_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;      /* element name of the error-info child */
    xmlChar *val;       /* its text (NULL for a complex child) */
} rpc_err_info_t;

typedef struct rpc_err_rec_t_ {
    dlq_hdrT qhdr;
    status_t error_res;           /* status the client maps the error to */
    rpc_err_layer_t error_type;
    rpc_err_tag_t error_id;
    rpc_err_severity_t error_severity;
    xmlChar *error_tag;
    xmlChar *error_app_tag;
    xmlChar *error_path;
    xmlChar *error_message;
    xmlChar *error_message_lang;
    dlq_hdrT error_info;          /* rpc_err_info_t */
} rpc_err_rec_t;

typedef struct rpc_msg_t_ {
    dlq_hdrT qhdr;
    xmlChar *msg_id;                  /* message-id sent, or NULL */
    struct val_value_t_ *rpc_input;   /* request input */
    struct val_value_t_ *rpc_data;    /* reply data */
    dlq_hdrT rpc_errQ;                /* rpc_err_rec_t of the reply */
} rpc_msg_t;

/* error-tag text -> number; unknown or NULL text gives 18. */
QORV_EXPORT rpc_err_tag_t rpc_err_get_errtag_enum(const xmlChar *errtag);
/* number -> error-tag text; "operation-failed" for unknown numbers. */
QORV_EXPORT const xmlChar *rpc_err_get_errtag(rpc_err_tag_t errid);
/* "transport", "rpc", "protocol", "application" <-> number; unknown text gives 0. */
QORV_EXPORT rpc_err_layer_t rpc_err_get_errtype_enum(const xmlChar *errtype);
/* "error", "warning" <-> number; unknown text gives 0. */
QORV_EXPORT rpc_err_severity_t rpc_err_get_severity_enum(const xmlChar *severity);

/* New zeroed error record (NULL when memory runs out) and its destructor (unlink first
 * when it is queued). */
QORV_EXPORT rpc_err_rec_t *rpc_err_new_record(void);
QORV_EXPORT void rpc_err_free_record(rpc_err_rec_t *err);
/* Append one error-info pair (both copied); 3 when memory runs out. */
QORV_EXPORT status_t rpc_err_add_info(rpc_err_rec_t *err, const xmlChar *name, const xmlChar *val);
/* Free every record of a queue of rpc_err_rec_t; the queue ends empty. */
QORV_EXPORT void rpc_err_clean_errQ(dlq_hdrT *errQ);

/* New empty message (NULL when memory runs out); rpc_free_msg frees it with its input,
 * data, message-id and error records. */
QORV_EXPORT rpc_msg_t *rpc_new_msg(void);
QORV_EXPORT void rpc_free_msg(rpc_msg_t *msg);

#ifdef __cplusplus
}
#endif

#endif
