/*
 * Save: make the server's configuration permanent in the way the server supports —
 * <commit> when edits go to the candidate datastore, then, with a distinct startup
 * datastore, <copy-config> from running to startup (RFC 6241 sections 8.3 and 8.7). The
 * copy that follows a commit goes out when the commit's reply has come (command mode 15,
 * finish_save).
 *
 * Not for: the edits themselves (tessor_edit.h).
 */
#ifndef VELORIN_PEMB_TESSOR_SAVE_H
#define VELORIN_PEMB_TESSOR_SAVE_H

#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;

/* The command handlers (tessor_command_cbfn_t) of save and nvsave. */
PEMB_EXPORT status_t do_save(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                             struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_nvsave(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                               struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);

/* The save without command parsing. 0 (a commit may leave the session in mode 15 for
 * the copy); 2001 nothing was saved (nothing to do, or no writable target); 273 URL
 * targets; 4 no target known; else the failure of the request. */
PEMB_EXPORT status_t do_save_ex(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb);
/* After a successful <commit> in mode 15: the copy to startup when the server and the
 * settings want one. */
PEMB_EXPORT status_t finish_save(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb);
/* <copy-config> running to startup. */
PEMB_EXPORT status_t send_copy_config_to_server(struct server_cb_t_ *server_cb,
                                                struct session_cb_t_ *session_cb);

#endif
