/*
 * A current session lost with its device. The engine makes another session current (the
 * prompt goes on with it) and says so; lines that do not come from the terminal (a
 * script, piped lines, batch and gateway runs) are not sent to that other device: a line
 * that needs a session fails, naming the lost one, until a line chooses a session
 * (session set-current, connect, start-session) or the lost one is back by a reconnect.
 * A line typed at the terminal after the switch is the user's choice of it.
 *
 * Not for: choosing the new current session (tessor_send.h), reconnects (tessor_session_cb.h).
 */
#ifndef VELORIN_PEMB_TESSOR_LOST_SESSION_H
#define VELORIN_PEMB_TESSOR_LOST_SESSION_H

#include <stdbool.h>

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* The session is being cleared after its connection ended: when it was the current
 * session, up, and not ended by the user (close-session, shutdown, stop-session), it is
 * remembered as lost. */
PEMB_EXPORT void lost_session_note(struct server_cb_t_ *server_cb,
                                   const struct session_cb_t_ *session_cb, bool user_ended);

/* The engine made another session current: said once per loss, when that session is
 * connected ("session 'px' closed; session 't1' is now current"). */
PEMB_EXPORT void lost_session_say_switch(struct server_cb_t_ *server_cb);

/* A line chose a session: nothing is held back from now on. */
PEMB_EXPORT void lost_session_chosen(struct server_cb_t_ *server_cb);

/* The session is up again: when it is the lost one, it is current again. */
PEMB_EXPORT void lost_session_back(struct server_cb_t_ *server_cb,
                                   struct session_cb_t_ *session_cb);

/* Before a line's command 'text' runs on 'session_cb': 0 when it may run; 274 with the
 * error said when the current session was lost and the line, not from the terminal,
 * would go to another connected session. A line from the terminal ends the hold. */
PEMB_EXPORT status_t lost_session_check_line(struct server_cb_t_ *server_cb,
                                             const struct session_cb_t_ *session_cb,
                                             const xmlChar *text);

#endif
