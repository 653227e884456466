/*
 * The response handler registry: callbacks that hosts and the test recorder register to
 * see every reply, in registration order, after the reply handler printed it; and the
 * init and cleanup hooks a host may install before the engine starts.
 *
 * One process-wide block, zeroed at load (or by rsp_reg_init). Registrations carry a
 * kind and a name that are kept but never used to select: every callback sees every
 * reply. A failing callback is logged and the others still run.
 *
 * Not for: the reply handler itself (tessor_reply.h).
 */
#ifndef VELORIN_PEMB_TESSOR_REGISTER_RSP_H
#define VELORIN_PEMB_TESSOR_REGISTER_RSP_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct val_value_t_;

/* Kind of a reply, as the printers report it. */
typedef uint32_t response_type_t;
#define RESPONSE_TYPE_NONE ((response_type_t)2)
#define RESPONSE_TYPE_OK ((response_type_t)3)
#define RESPONSE_TYPE_DATA ((response_type_t)4)
#define RESPONSE_TYPE_ERROR ((response_type_t)5)

/* A response callback: block, session, the server address of the session's device
 * ("none" without one), the session name ("none" without a session), the reply kind,
 * request name, request data, reply value and the registration's cookie. */
typedef status_t (*pemb_rsp_cbfn_t)(struct server_cb_t_ *server_cb,
                                    struct session_cb_t_ *session_cb,
                                    const xmlChar *server_addr, const xmlChar *session_name,
                                    response_type_t type, const xmlChar *request_name,
                                    struct val_value_t_ *request_data,
                                    struct val_value_t_ *reply_value, void *cookie);

typedef status_t (*pemb_rsp_init_fn_t)(void);
typedef void (*pemb_rsp_cleanup_fn_t)(void);

/* One registration. */
typedef struct rsp_fn_cb_t_ {
    dlq_hdrT qhdr;
    uint32_t kind;          /* stored only */
    xmlChar *name;          /* copy or NULL; stored only */
    pemb_rsp_cbfn_t callback;
    void *cookie;
} rsp_fn_cb_t;

/* The registry block. */
typedef struct pemb_rsp_reg_cb_t_ {
    dlq_hdrT rspQ;                      /* rsp_fn_cb_t, in registration order */
    pemb_rsp_init_fn_t init_fn;         /* host hook run once at start-up */
    pemb_rsp_cleanup_fn_t cleanup_fn;   /* host hook run at shutdown */
    status_t init_res;                  /* the init hook's result; 2001 after rsp_reg_init */
    bool skip_cleanup;                  /* a host asks not to run cleanup_fn */
    bool initialised;                   /* rspQ exists */
} pemb_rsp_reg_cb_t;

/* The block; hosts fill the hooks and the skip flag through it. */
PEMB_EXPORT pemb_rsp_reg_cb_t *get_pemb_rsp_reg_cb(void);
/* Zero queue header and hooks, init status 2001, both flags off. 0. For hosts, before
 * they set the hooks. */
PEMB_EXPORT status_t rsp_reg_init(void);
/* Start-up: create the queue once and run the init hook when set. 0 when the start-up
 * already ran or without a hook; else the hook's status (logged when it fails). A
 * registration before the start-up makes the queue but leaves the hook to the start-up. */
PEMB_EXPORT status_t call_pemb_rsp_register_init(void);
/* Append a registration. 0; 3 when memory runs out (logged). */
PEMB_EXPORT status_t pemb_rsp_register_callback(uint32_t kind, const xmlChar *name,
                                                pemb_rsp_cbfn_t callback, void *cookie);
/* Remove the first registration of 'callback'; nothing when there is none. */
PEMB_EXPORT void pemb_rsp_unregister_callback(pemb_rsp_cbfn_t callback);
/* Call every registered callback in order. False when none is registered. A callback
 * may unregister any callback (itself included; one removed is not called) or register
 * one (called from the next reply on). */
PEMB_EXPORT bool check_registered_rsp_handler(struct server_cb_t_ *server_cb,
                                              struct session_cb_t_ *session_cb,
                                              response_type_t type,
                                              const xmlChar *request_name,
                                              struct val_value_t_ *request_data,
                                              struct val_value_t_ *reply_value);
/* Shutdown: run the cleanup hook (unless skipped), free every registration. Nothing
 * unless initialised. */
PEMB_EXPORT void pemb_rsp_register_cleanup(void);

#endif
