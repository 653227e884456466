/*
 * get-walk: page through a large list with get-bulk of module harvane-getbulk. Each page
 * is shown as it arrives; while the server returns last-keys the user at a terminal is
 * asked whether to go on (as the next input line, never by blocking the engine; batch and
 * gateway runs, scripts, piped lines and assignments never ask) and the same request goes
 * out again with those last-keys. An assigned walk puts every page into its variable or
 * file, or nothing when it ends early.
 *
 * Not for: other retrievals (tessor_get.h).
 */
#ifndef VELORIN_PEMB_TESSOR_GETWALK_H
#define VELORIN_PEMB_TESSOR_GETWALK_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;
struct val_value_t_;

/* The command handler (tessor_command_cbfn_t). 273 when the server lacks harvane-getbulk. */
PEMB_EXPORT status_t do_get_walk(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                                 struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);
/* A reply in command mode 18: print the page, then end the walk or go on. */
PEMB_EXPORT status_t getwalk_handle_rpc_reply(struct server_cb_t_ *server_cb,
                                              struct session_cb_t_ *session_cb, ses_cb_t *scb,
                                              struct val_value_t_ *reply, bool anyerrors);
/* TRUE while a walk's page is outstanding for an assignment ("$x = get-walk ..."): the
 * walk completes the assignment with every page, not the reply handler with one. */
PEMB_EXPORT bool getwalk_assigns(const struct session_cb_t_ *session_cb);
/* Free the walk's request and clear its flags. An assignment still waiting for the walk
 * is dropped with an error: it gets all pages or nothing. */
PEMB_EXPORT void handle_walks_cleanup(struct server_cb_t_ *server_cb,
                                      struct session_cb_t_ *session_cb);
/* While the walk asks whether to go on, 'line' is the answer: "q" ends the walk, anything
 * else sends the next page. TRUE when the line was taken as the answer. */
PEMB_EXPORT bool getwalk_take_answer(struct server_cb_t_ *server_cb,
                                     struct session_cb_t_ *session_cb, const xmlChar *line);

#endif
