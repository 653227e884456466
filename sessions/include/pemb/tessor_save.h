/*
 * Save: make the server's configuration permanent in the way the server supports —
 * <commit> when edits go to the candidate datastore, then, with a distinct startup
 * datastore, <copy-config> from running to startup (RFC 6241 sections 8.3 and 8.7). The
 * copy that follows a commit goes out when the commit's reply has come (command mode 15,
 * finish_save).
 *
 * Each step that goes to the server (the commit, the copy) is noted with its request, so
 * its reply answers for the save whatever the session's command mode is by then: the
 * save's outcome is the failing step's status, 0 when every step that ran succeeded
 * (save_step_reply). A save typed on a member of a session group saves every connected
 * member, each as one session.
 *
 * Not for: the edits themselves (tessor_edit.h).
 */
#ifndef VELORIN_PEMB_TESSOR_SAVE_H
#define VELORIN_PEMB_TESSOR_SAVE_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;
struct mgr_rpc_rpy_t_;

/* The step of a save whose reply is out (session_cb_t.save_step). */
#define SAVE_STEP_NONE 0u
#define SAVE_STEP_COMMIT 1u
#define SAVE_STEP_COPY 2u

/* The command handlers (tessor_command_cbfn_t) of save and nvsave. */
PEMB_EXPORT status_t do_save(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                             struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_nvsave(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                               struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);

/* The save without command parsing. 0 (a commit may leave the session in mode 15 for
 * the copy); 2001 nothing was saved (nothing to do, or no writable target); 273 URL
 * targets; 4 no target known; else the failure of the request. */
PEMB_EXPORT status_t do_save_ex(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb);
/* do_save_ex, or for a session whose group takes its requests, each connected member's
 * own save (a member's failure named); the session's own steps are noted on it. */
PEMB_EXPORT status_t save_session_or_group(struct server_cb_t_ *server_cb,
                                           struct session_cb_t_ *session_cb);
#ifdef __cplusplus
#include <functional>
/* save_session_or_group for a group, where only the members 'takes' accepts are saved
 * (it names the others itself). */
PEMB_EXPORT status_t save_group_members(
    struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
    const std::function<bool(const struct session_cb_t_ *member)> &takes);
#endif
/* After a successful <commit> in mode 15: the copy to startup when the server and the
 * settings want one. */
PEMB_EXPORT status_t finish_save(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb);
/* Whether a commit's save goes on to copy running to startup: the server keeps a
 * distinct startup and the settings ($$autonvsave, and from configuration mode
 * $$config-autosave) allow the copy. */
PEMB_EXPORT bool save_copy_planned(struct session_cb_t_ *session_cb);
/* A reply of the session: when it answers the save's step that is out (same manager
 * session and message-id), that step is over, and a 'failed' one gives 274, naming the
 * group member it failed on; any other reply (or none) 0, the step still awaited. */
PEMB_EXPORT status_t save_step_reply(struct session_cb_t_ *session_cb,
                                     const struct mgr_rpc_rpy_t_ *rpy, bool failed);
/* <copy-config> running to startup (a step of the save). */
PEMB_EXPORT status_t send_copy_config_to_server(struct server_cb_t_ *server_cb,
                                                struct session_cb_t_ *session_cb);

#endif
