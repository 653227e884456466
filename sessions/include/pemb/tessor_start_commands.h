/*
 * The start commands of a session profile: the command lines its file lists, run once per
 * connection, after the session is up, on that session. They go to the run as a script
 * level of their own: in order, each after the reply to the one before, a failing one
 * stopping the rest. A session that comes up while another is current (a reconnect, a
 * group member) runs them when it is made current.
 *
 * Not for: the profile and its file (tessor_sessions.h).
 */
#ifndef VELORIN_PEMB_TESSOR_START_COMMANDS_H
#define VELORIN_PEMB_TESSOR_START_COMMANDS_H

#include "pemb/pemb_export.h"

struct server_cb_t_;
struct session_cb_t_;

/* Hands the start commands of the session's profile to the run, when the session is up,
 * current and has not run them on this connection; otherwise nothing. */
PEMB_EXPORT void session_run_start_commands(struct server_cb_t_ *server_cb,
                                            struct session_cb_t_ *session_cb);

/* Forgets the session record (called as it is freed): a record made later at the same
 * address starts with no start commands run. */
PEMB_EXPORT void session_start_commands_forget(const struct session_cb_t_ *session_cb);

#endif
