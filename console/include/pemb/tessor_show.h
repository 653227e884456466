/*
 * The show command: the built-in views (variables, modules, objects, sessions, the
 * client's copy of the running configuration, pending configuration-mode edits, version,
 * terminal and the views of other parts), the hand-over to the show plug-in, and the
 * road to a data retrieval for text that names server data.
 *
 * Not for: the data path parser (tessor_show_data.h), tables (tessor_table.h), the
 * plug-in itself (tessor_show_extern.h).
 */
#ifndef VELORIN_PEMB_TESSOR_SHOW_H
#define VELORIN_PEMB_TESSOR_SHOW_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/obj.h"
#include "qorv/qorv_const.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* The command handler (tessor_command_cbfn_t). */
PEMB_EXPORT status_t do_show(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                             obj_template_t *rpc, const xmlChar *line, uint32_t len);
/* The show line's parameters ('args') name a view of a session's data (its running copy,
 * edits, modules, objects, capabilities, subscriptions, server commands) or data to ask
 * the device for; false for the views of the client's own state. A word that may stand
 * for several views reads a session when one of them does. */
PEMB_EXPORT bool show_reads_session(const xmlChar *args);
/* The connected view restricted to call-home sessions. NULL block: nothing. */
PEMB_EXPORT void do_show_connected_callhome(struct server_cb_t_ *server_cb, help_mode_t mode);
/* Pending configuration-mode edits, and what they change in the running copy. */
PEMB_EXPORT void show_edit(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb);
PEMB_EXPORT void show_diff(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb);
/* The client's copy of the running configuration, all of it or the nodes the input's
 * "select" XPath expression selects; without a fresh copy a retrieval is started and
 * its reply printed. 274 without a connected session with a profile. */
PEMB_EXPORT status_t show_running(struct server_cb_t_ *server_cb,
                                  struct session_cb_t_ *session_cb, val_value_t *valset);
/* The reply path of the running copy's fetch ('fetched': a new copy came): print it,
 * through the pipe of the show running line, when show running asked. */
PEMB_EXPORT void show_running_reply(struct server_cb_t_ *server_cb,
                                    struct session_cb_t_ *session_cb, bool fetched);

#endif
