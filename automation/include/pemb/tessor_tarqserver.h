/*
 * The controller mode of a server control block (program mode 3, tarq-controller): a
 * queue of tasks the host program gives the engine, run one per pass of the event loop,
 * and remote requests: one RPC or action sent to many sessions at once, each reply
 * recorded against the manager request sent for that target, one completion callback
 * when every target is settled (replied, failed, dropped) or the request timed out.
 *
 * The host links the library, starts it in program mode 3 and calls the functions
 * marked "host" below; the engine's session handler, reply handler and session clean-up
 * call the rest.
 *
 * Not for: the gateway (tessor_zmq).
 */
#ifndef VELORIN_PEMB_TESSOR_TARQSERVER_H
#define VELORIN_PEMB_TESSOR_TARQSERVER_H

#include <stdint.h>
#include <time.h>

#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct val_value_t_;
struct rpc_msg_t_;
struct mgr_rpc_req_t_;
struct mgr_rpc_rpy_t_;
struct tarqserver_task_t_;
struct tessor_remote_req_t_;

typedef status_t (*tarqserver_task_cbfn_t)(struct server_cb_t_ *server_cb, const xmlChar *name,
                                           void *arg);
typedef status_t (*tarqserver_remtask_cbfn_t)(struct server_cb_t_ *server_cb,
                                              struct tarqserver_task_t_ *task);
typedef void (*tarqserver_remote_cbfn_t)(struct server_cb_t_ *server_cb,
                                         struct tessor_remote_req_t_ *req);
typedef void (*tarqserver_session_cbfn_t)(struct server_cb_t_ *server_cb,
                                          struct session_cb_t_ *session_cb, bool active);

/* One target's record. A target never reached has send status 225 (no such session) or
 * 274 (not connected) and its name; a reached one its session id. */
typedef struct tarqserver_remote_reply_t_ {
    dlq_hdrT qhdr;
    uint32_t session_id;
    status_t send_status;               /* 2001 until the send was tried */
    status_t reply_status;              /* 2001 while no reply has come; 400: session gone */
    const struct mgr_rpc_req_t_ *req;   /* the manager request sent; compared, never used */
    xmlChar *msg_id;                    /* its message id (owned): pins the match */
    xmlChar *target_name;               /* owned; the session's name */
    struct val_value_t_ *data;          /* copy of the reply (owned) */
} tarqserver_remote_reply_t;

/* One remote request, made by new_tarqserver_remote_req and filled by the host. */
typedef struct tessor_remote_req_t_ {
    dlq_hdrT qhdr;
    dlq_hdrT targetQ;                   /* val_value_t whose str is a session name;
                                         * empty: every connected session */
    uint32_t session_id;                /* the host's; shown in the time-out trace */
    xmlChar *module_name;               /* owned */
    xmlChar *rpc_name;                  /* owned */
    xmlChar *action_path;               /* owned; set: an action is sent */
    void *caller_data;                  /* owned heap block (free) or NULL */
    uint32_t timeout;                   /* seconds; 0: none */
    struct val_value_t_ *input;         /* owned; its children are the input */
    struct rpc_msg_t_ *rpc_msg;         /* owned */
    tarqserver_remote_cbfn_t callback;
    time_t start_time;                  /* set by the host when it submits */
    dlq_hdrT replyQ;                    /* tarqserver_remote_reply_t */
    uint16_t sent_count;
    uint16_t received_count;
    status_t send_status;               /* 2001 until set */
    status_t error_status;              /* 2001 until a reply reports an error */
    bool timed_out;
} tessor_remote_req_t;

typedef struct tarqserver_task_t_ {
    dlq_hdrT qhdr;
    const xmlChar *name;                /* borrowed; traces only */
    tarqserver_task_cbfn_t task_fn;
    tarqserver_remtask_cbfn_t remtask_fn;
    void *arg;
    tessor_remote_req_t *remote_req;    /* owned while queued */
} tarqserver_task_t;

/* ---- host ---- */

/* Append a task; 3 when memory is short. */
PEMB_EXPORT status_t add_tarqserver_task(struct server_cb_t_ *server_cb, const xmlChar *name,
                                         tarqserver_task_cbfn_t task_fn, void *arg);
/* Append a task that runs 'remtask_fn' with the request (which the task now owns). */
PEMB_EXPORT status_t add_tarqserver_request_task(struct server_cb_t_ *server_cb,
                                                 const xmlChar *name,
                                                 tarqserver_remtask_cbfn_t remtask_fn,
                                                 tessor_remote_req_t *req);
PEMB_EXPORT tessor_remote_req_t *new_tarqserver_remote_req(void);
PEMB_EXPORT void free_tarqserver_remote_req(tessor_remote_req_t *req);
PEMB_EXPORT tarqserver_remote_reply_t *new_tarqserver_remote_reply(void);
PEMB_EXPORT void free_tarqserver_remote_reply(tarqserver_remote_reply_t *rpy);
/* The library's own remote-task function: fan the task's request out. */
PEMB_EXPORT status_t tarqserver_send_rpc(struct server_cb_t_ *server_cb,
                                         struct tarqserver_task_t_ *task);
PEMB_EXPORT void register_tarqserver_session_callback(tarqserver_session_cbfn_t cbfn);

/* ---- engine ---- */

/* Run one queued task (program mode 3 only, never re-entered). */
PEMB_EXPORT status_t process_tarqserver_task(struct server_cb_t_ *server_cb);
/* Time out pending requests; does the work on every 21st call. */
PEMB_EXPORT void check_tarqserver_remote_timeout(struct server_cb_t_ *server_cb);
/* Record a reply (or a session-dropped stand-in) if it answers a pending request's send. */
PEMB_EXPORT void handle_tarqserver_response(struct server_cb_t_ *server_cb,
                                            struct session_cb_t_ *session_cb,
                                            const struct mgr_rpc_req_t_ *req,
                                            const struct mgr_rpc_rpy_t_ *rpy);
PEMB_EXPORT void activate_tarqserver_session(struct server_cb_t_ *server_cb,
                                             struct session_cb_t_ *session_cb);
/* The session ends: targets still waiting on it are settled as dropped (400). */
PEMB_EXPORT void deactivate_tarqserver_session(struct server_cb_t_ *server_cb,
                                               struct session_cb_t_ *session_cb);
/* Free the block's queued tasks and pending requests. */
PEMB_EXPORT void tessor_tarqserver_cleanup(struct server_cb_t_ *server_cb);

#endif
