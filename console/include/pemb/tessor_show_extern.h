/*
 * The show plug-in's side of the engine: the functions the plug-in (or a host) calls
 * to register show keywords, a raw show callback, response and session-close callbacks
 * and its own retrievals (USERGET), and the dispatch of console events to them.
 *
 * Everything runs on the engine's thread. Registrations last until the plug-in's
 * cleanup; there is no removal. Records keep own copies of their strings.
 *
 * Not for: opening the plug-in (tessor_libshow.h); timers (tessor_timer.h).
 */
#ifndef VELORIN_PEMB_TESSOR_SHOW_EXTERN_H
#define VELORIN_PEMB_TESSOR_SHOW_EXTERN_H

#include <stdbool.h>
#include <stdint.h>

#include <libxml/xmlstring.h>

#include "pemb/pemb_export.h"
#include "pemb/tessor_libshow.h"
#include "pemb/tessor_register_rsp.h"
#include "qorv/dlq.h"
#include "qorv/obj.h"
#include "qorv/qorv_const.h"
#include "qorv/val.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* A plug-in keyword: server address of the current session's device (or NULL), the show
 * RPC, the text after the command word, the current session's name, the parsed input,
 * help mode, cookie. */
typedef status_t (*pemb_show_cbfn_t)(const xmlChar *server_addr, obj_template_t *rpc,
                                     const xmlChar *args, const xmlChar *session_name,
                                     val_value_t *valset, help_mode_t mode, void *cookie);
/* After a reply: server address or "none", session name or "none", reply kind, the
 * request's message id, its content and the reply's data, cookie. */
typedef status_t (*pemb_response_cbfn_t)(const xmlChar *server_addr,
                                         const xmlChar *session_name, response_type_t type,
                                         const xmlChar *msg_id, val_value_t *request,
                                         val_value_t *reply, void *cookie);
/* A session closed: server address or "none", session name, cookie. */
typedef status_t (*pemb_response_timeout_cbfn_t)(const xmlChar *server_addr,
                                                 const xmlChar *session_name, void *cookie);

typedef struct show_fn_cb_t_ {
    dlq_hdrT qhdr;
    xmlChar *modname;
    xmlChar *keyword;
    pemb_show_cbfn_t cbfn;
    void *cookie;
} show_fn_cb_t;

typedef struct timeout_fn_cb_t_ {
    dlq_hdrT qhdr;
    uint32_t key;                   /* the plug-in's; unused here */
    uint64_t value;                 /* the plug-in's; unused here */
    xmlChar *session_name;
    pemb_response_timeout_cbfn_t cbfn;
    void *cookie;
} timeout_fn_cb_t;

typedef struct response_fn_cb_t_ {
    dlq_hdrT qhdr;
    uint32_t key;                   /* the plug-in's; unused here */
    xmlChar *session_name;
    pemb_response_cbfn_t cbfn;
    void *cookie;
} response_fn_cb_t;

/* Create the plug-in's callback lists and call its init function (once). */
PEMB_EXPORT status_t call_pemb_show_extern_init(void);
/* Call the plug-in's clean-up once and free every registration. The library stays
 * mapped until showlib_unload. */
PEMB_EXPORT void pemb_show_extern_cleanup(void);

/* ---- registration, for the plug-in and hosts ---- */

/* A keyword of module 'modname' in the show input. A keyword named like a built-in one
 * disables that built-in case (with its siblings under the same parent). */
PEMB_EXPORT status_t pemb_show_extern_register_callbacks(const xmlChar *modname,
                                                         const xmlChar *keyword,
                                                         pemb_show_cbfn_t cbfn, void *cookie);
/* The one raw show callback (a second replaces the first); show then parses quietly
 * and hands what it cannot parse to it. */
PEMB_EXPORT status_t pemb_show_raw_extern_register_callback(pemb_show_raw_cbfn_t cbfn,
                                                            void *cookie);
/* Start a retrieval whose reply goes to the raw callback with the line that started
 * it; 257 while one is running. */
PEMB_EXPORT status_t pemb_show_raw_start_userget(struct server_cb_t_ *server_cb,
                                                 struct session_cb_t_ *session_cb,
                                                 const xmlChar *target, bool config_only);
PEMB_EXPORT status_t pemb_extern_response_register(uint32_t key, const xmlChar *session_name,
                                                   pemb_response_cbfn_t cbfn, void *cookie);
PEMB_EXPORT status_t pemb_extern_response_timeout_register(uint32_t key, uint64_t value,
                                                           const xmlChar *session_name,
                                                           pemb_response_timeout_cbfn_t cbfn,
                                                           void *cookie);

/* ---- session queries (the control block is found by the session name) ---- */

/* The session's copy of the running configuration (owned by the session), or NULL. */
PEMB_EXPORT val_value_t *get_running_config_tree(const xmlChar *server_name,
                                                 const xmlChar *session_name);
/* Make the session current and run "get-my-session" on it. */
PEMB_EXPORT status_t pemb_get_my_session(const xmlChar *server_name,
                                         const xmlChar *session_name);
PEMB_EXPORT bool pemb_is_session_connected(const xmlChar *server_name,
                                           const xmlChar *session_name);

/* ---- dispatch, called by the console ---- */

/* Offer a parsed show command to the plug-in's handlers: true when one took it (also
 * when its callback failed; the status is in '*res' when given). */
PEMB_EXPORT bool pemb_check_extern_do_show(struct server_cb_t_ *server_cb,
                                           struct session_cb_t_ *session_cb,
                                           obj_template_t *rpc, const xmlChar *args,
                                           const xmlChar *session_name, val_value_t *valset,
                                           help_mode_t mode, status_t *res = nullptr);
/* Hand a show line the built-in parser could not take to the plug-in's raw callback:
 * 2001 when nothing took it. */
PEMB_EXPORT status_t pemb_check_extern_show_raw(struct server_cb_t_ *server_cb,
                                                struct session_cb_t_ *session_cb,
                                                const xmlChar *args);
/* The reply of a USERGET (the session's mode already back to normal). */
PEMB_EXPORT void handle_userget_reply(struct server_cb_t_ *server_cb,
                                      struct session_cb_t_ *session_cb, val_value_t *reply,
                                      bool failed);
/* After a reply was printed: true when a response callback of the session ran. */
PEMB_EXPORT bool check_extern_response_handler(struct server_cb_t_ *server_cb,
                                               struct session_cb_t_ *session_cb,
                                               response_type_t type, const xmlChar *msg_id,
                                               val_value_t *request, val_value_t *reply);
/* A session closed: true when a session-close callback of that name ran. */
PEMB_EXPORT bool check_extern_response_timeout(struct server_cb_t_ *server_cb,
                                               const xmlChar *session_name);

#endif
