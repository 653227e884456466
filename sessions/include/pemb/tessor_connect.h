/*
 * Connect and close: opening a manager session for a session control block and sending
 * <close-session> on it.
 *
 * create_session_ex gathers what the manager library needs (user, credentials, TLS
 * files, server, port, transport, encoding, entry point, protocols) from one of three
 * sources, in this order: the local server (program mode 2), a session profile, or the
 * stored parameters of the last connect command; then it calls mgr_ses_new_session.
 * Everything after that call (hello, capabilities, module loading) is the session
 * handler's. do_connect_ex is the connect command proper: it parses and completes the
 * parameters, keeps a copy as the block's connect parameters and connects the default
 * session. A connected session is never touched by a connect that fails.
 *
 * Passwords never reach the log: the debug dump of the parameters shows "****".
 *
 * Not for: saved session profiles (tessor_sessions.h), the session states after the
 * connect has started (tessor_session_cb.h).
 */
#ifndef VELORIN_PEMB_TESSOR_CONNECT_H
#define VELORIN_PEMB_TESSOR_CONNECT_H

#include <stdbool.h>
#include <stdint.h>

#include <string>

#include "pemb/pemb_export.h"
#include "pemb/tessor_sessions.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"
#include "qorv/xpath.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;
struct val_value_t_;

/* Transport numbers handed to the manager library (those of device_cfg_t). */
#define TESSOR_TRANSPORT_SSH 1u
#define TESSOR_TRANSPORT_RESTCONF_TLS 5u
#define TESSOR_TRANSPORT_TCP 6u
#define TESSOR_TRANSPORT_TCP_DIRECT 7u
#define TESSOR_TRANSPORT_HTTP 8u
#define TESSOR_TRANSPORT_COAP 12u
#define TESSOR_TRANSPORT_NETCONF_TLS 15u

/* Open a manager session for 'session_cb' from 'session_cfg' (NULL: the local server in
 * program mode 2, else the block's stored connect parameters). 'callhome_socket' is an
 * accepted call-home connection (-1: none), consumed on every path. *output_shown is set when a log line was
 * written that disturbs the prompt. 0 with the session in state 3 and current; 258 no
 * user or server (state unchanged); 273 yang-api asked for; else the manager library's
 * failure with the session idle (2) and no manager session left. */
PEMB_EXPORT status_t create_session_ex(struct server_cb_t_ *server_cb,
                                       struct session_cb_t_ *session_cb,
                                       session_cfg_t *session_cfg, int callhome_socket,
                                       bool *output_shown);
/* create_session_ex without call home; the output-shown flag goes to the session. */
PEMB_EXPORT status_t create_session(struct server_cb_t_ *server_cb,
                                    struct session_cb_t_ *session_cb,
                                    session_cfg_t *session_cfg);
/* Makes a session current for a connect (a typed one at once, a call once it is up):
 * one chosen earlier with set-current is no longer the user's choice. */
PEMB_EXPORT void make_current(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb);
/* A connect is undone when its session never comes up: the session current before it is
 * current again, and a named connect's profile leaves the saved list (the saved profile
 * it replaced comes back). connect_remember_from names that earlier session ('from' NULL:
 * none); connect_came_up forgets it all once the session is up; connect_never_came_up
 * undoes it (the session clean-up calls it for a session cleared before it came up;
 * 'quiet' for a call dropped without a word: nothing is said or redrawn). */
PEMB_EXPORT void connect_remember_from(struct session_cb_t_ *session_cb, const xmlChar *from);
PEMB_EXPORT void connect_came_up(struct session_cb_t_ *session_cb);
PEMB_EXPORT void connect_never_came_up(struct server_cb_t_ *server_cb,
                                       struct session_cb_t_ *session_cb, bool quiet);
/* The connect command's handler. */
PEMB_EXPORT status_t do_connect(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                                struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);
/* Send <close-session>; state 8 once sent. 250 no such RPC; 274 no manager session;
 * 3 memory; the send's failure. */
PEMB_EXPORT status_t send_close_session_to_server(struct server_cb_t_ *server_cb,
                                                  struct session_cb_t_ *session_cb);

/* 'line' with the value of every password parameter shown as "****": for the log, the
 * echo and the history. The password module decides (passwd_mask_line). */
PEMB_EXPORT std::string mask_password_line(const char *line);

/* The function that opens manager sessions: mgr_ses_new_session, or what a test puts
 * in its place to see the 22 arguments (NULL restores the library's). */
typedef status_t (*tessor_new_session_fn_t)(
    const xmlChar *user, const xmlChar *password, const char *pubkeyfile,
    const char *privkeyfile, bool ssl_fallback_ok, const char *ssl_certificate,
    const char *ssl_key, const char *ssl_trust_store, const xmlChar *target, uint16_t port,
    uint16_t transport, uint8_t msg_encoding, void *temp_progcb, ses_id_t *retsid,
    xpath_getvar_fn_t getvar_fn, struct val_value_t_ *connect_valset,
    uint16_t protocols_parent, void *session_cb, bool direct, bool default_key,
    int callhome_socket, ses_cb_t **retscb);
PEMB_EXPORT void tessor_connect_set_new_session_fn(tessor_new_session_fn_t fn);

#endif
