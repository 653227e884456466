/*
 * Edit requests out: each <edit-config>, <commit> and <copy-config> and each RESTCONF
 * edit is noted with its request while its reply is awaited. An edit that ends without
 * its reply (timed out, canceled with the break key, its session lost, the program ended)
 * may still have been applied by the server: the user is told so, on which session and
 * which datastore to look at.
 *
 * Not for: sending the edits (tessor_edit.h), configuration mode's apply.
 */
#ifndef VELORIN_PEMB_TESSOR_EDIT_OUT_H
#define VELORIN_PEMB_TESSOR_EDIT_OUT_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"

struct session_cb_t_;
struct mgr_rpc_req_t_;

/* The edit request 'req' was sent on the session: its reply is awaited. */
PEMB_EXPORT void edit_out_sent(struct session_cb_t_ *session_cb,
                               const struct mgr_rpc_req_t_ *req);
/* The same for the session's last request, when it has more out than 'before' (its
 * count of requests out before the send). */
PEMB_EXPORT void edit_out_sent_last(struct session_cb_t_ *session_cb, uint32_t before);
/* A reply to 'req' came: an edit it answers is no longer out. */
PEMB_EXPORT void edit_out_answered(const struct session_cb_t_ *session_cb,
                                   const struct mgr_rpc_req_t_ *req);
/* The session's requests that are no longer queued were given up ('canceled': by the
 * break key, else by their time-out); 'lost': the session ended, every edit out is given
 * up. Each edit given up is said, with where to look. */
PEMB_EXPORT void edit_out_given_up(struct session_cb_t_ *session_cb, bool canceled, bool lost);
/* Whether an edit of the session is out. */
PEMB_EXPORT bool edit_out_pending(const struct session_cb_t_ *session_cb);
/* The program ends: every edit still out, on any session, is said as given up. Returns
 * whether there was one. */
PEMB_EXPORT bool edit_out_program_end(void);
/* The record is freed: its notes go without a word. */
PEMB_EXPORT void edit_out_forget(const struct session_cb_t_ *session_cb);

#endif
