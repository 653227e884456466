/*
 * Session profile commands: session-cfg, sessions-cfg, session, start-session and
 * stop-session, and the operations behind them that other parts call: starting and
 * stopping the session of a profile, the named connect, and switching the current
 * session.
 *
 * Not for: the profile records and the sessions file (tessor_sessions.h), connecting
 * itself (tessor_connect.h).
 */
#ifndef VELORIN_PEMB_TESSOR_SESSION_CMDS_H
#define VELORIN_PEMB_TESSOR_SESSION_CMDS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;
struct val_value_t_;

/* The names `session set-current` takes, for its completion: the block's sessions, then
 * its groups. is_session_choice_parm tells that parameter. */
PEMB_EXPORT bool is_session_choice_parm(const struct obj_template_t_ *parm);
PEMB_EXPORT std::vector<std::string> session_choice_names(struct server_cb_t_ *server_cb);

/* At most this many sessions of one block are connected at a time. */
#define TESSOR_MAX_SESSIONS 1000u

/* Stop kinds of handle_stop_session. */
#define TESSOR_STOP_USER 1u
#define TESSOR_STOP_CONTROLLER 2u
#define TESSOR_STOP_KIND3 3u

/* Start the session of profile 'name' ("default": the default session). 269 at the
 * session limit, for a session already connected or one that cannot be made; 258 no
 * such profile; the connect's failure (the session is cleared). */
PEMB_EXPORT status_t handle_start_session(struct server_cb_t_ *server_cb, const xmlChar *name);
/* Stop the connected session 'name'. 258 no profile or session; 274 not connected or
 * its manager session gone; a NETCONF session gets <close-session> (the send's status),
 * a RESTCONF one is freed at once (state 9). */
PEMB_EXPORT status_t handle_stop_session(struct server_cb_t_ *server_cb, const xmlChar *name,
                                         uint32_t stop_kind);
/* The connect with session-name: 2001 when 'valset' names no session (or "default"),
 * else a fresh profile from the command, the saved profile of that name and the
 * connect settings, started. On failure the saved profile stays (at the end of the
 * list). */
PEMB_EXPORT status_t connect_named_session(struct val_value_t_ *valset,
                                           struct server_cb_t_ *server_cb);
/* Make the session 'name' current. 250 when there is none. */
PEMB_EXPORT status_t change_session(struct server_cb_t_ *server_cb, const xmlChar *name);
/* Push out pending output when the session is connected. */
PEMB_EXPORT void flush_session(struct session_cb_t_ *session_cb);

struct session_cfg_t_;
/* For the controller: add a session for the profile and open it (269 when the record
 * cannot be made; a failed open clears it). */
PEMB_EXPORT status_t connect_tarqserver_session(struct server_cb_t_ *server_cb,
                                                struct session_cfg_t_ *session_cfg);
/* For the controller: stop the session 'name' (stop kind 2: never reconnected). */
PEMB_EXPORT status_t disconnect_tarqserver_session(struct server_cb_t_ *server_cb,
                                                   const xmlChar *name);

PEMB_EXPORT status_t do_session_cfg(struct server_cb_t_ *server_cb,
                                    struct session_cb_t_ *session_cb,
                                    struct obj_template_t_ *rpc, const xmlChar *line,
                                    uint32_t len);
PEMB_EXPORT status_t do_sessions_cfg(struct server_cb_t_ *server_cb,
                                     struct session_cb_t_ *session_cb,
                                     struct obj_template_t_ *rpc, const xmlChar *line,
                                     uint32_t len);
PEMB_EXPORT status_t do_session(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                                struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_start_session(struct server_cb_t_ *server_cb,
                                      struct session_cb_t_ *session_cb,
                                      struct obj_template_t_ *rpc, const xmlChar *line,
                                      uint32_t len);
PEMB_EXPORT status_t do_stop_session(struct server_cb_t_ *server_cb,
                                     struct session_cb_t_ *session_cb,
                                     struct obj_template_t_ *rpc, const xmlChar *line,
                                     uint32_t len);

#endif
