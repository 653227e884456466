/*
 * Datastore locks: `get-locks` takes the NETCONF <lock> (RFC 6241 section 7.5) on every
 * configuration datastore the server has, running first, retrying a refused lock until a
 * lock time-out; `release-locks` gives them back with <unlock>. A small state machine over
 * the three lock records of the session (running, candidate, startup): exactly one
 * request is outstanding at any time; each next step is taken by a reply (command modes
 * 8, 9 and 10) or by the session handler (retries, time-outs, the break key).
 *
 *   record:  1 ready --lock sent--> 2 --ok--> 5 locked --unlock sent--> 6 --ok--> 7
 *                                   2 --lock-denied--> 3 --retry interval--> 2
 *                                   2 --other error--> 4 (the run is cleaned up at once)
 *
 * Not for: the reply's printing (tessor_reply.h).
 */
#ifndef VELORIN_PEMB_TESSOR_AUTOLOCK_H
#define VELORIN_PEMB_TESSOR_AUTOLOCK_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;
struct lock_cb_t_;

/* The command handlers (tessor_command_cbfn_t). */
PEMB_EXPORT status_t do_get_locks(struct server_cb_t_ *server_cb,
                                  struct session_cb_t_ *session_cb,
                                  struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_release_locks(struct server_cb_t_ *server_cb,
                                      struct session_cb_t_ *session_cb,
                                      struct obj_template_t_ *rpc, const xmlChar *line,
                                      uint32_t len);

/* Send the next <lock>, at most one per call; *done when no used record is ready,
 * outstanding or waiting for a retry. 368 after the lock time-out (the run is cleaned
 * up), 274 for a record in the fatal state, else the send's status. */
PEMB_EXPORT status_t handle_get_locks_request_to_server(struct server_cb_t_ *server_cb,
                                                        struct session_cb_t_ *session_cb,
                                                        bool first, bool *done);
/* Send the next <unlock>, or finish (*done, every record cleared). 368 after the lock
 * time-out. */
PEMB_EXPORT status_t handle_release_locks_request_to_server(struct server_cb_t_ *server_cb,
                                                            struct session_cb_t_ *session_cb,
                                                            bool first, bool *done);
/* Release the locks held when the run's cleanup flag is set, else forget them. */
PEMB_EXPORT void handle_locks_cleanup(struct server_cb_t_ *server_cb,
                                      struct session_cb_t_ *session_cb);
/* TRUE when the run's lock time-out (0: none) has passed. */
PEMB_EXPORT bool check_locks_timeout(struct session_cb_t_ *session_cb);
/* Reset every lock record and return the session to command mode 1. */
PEMB_EXPORT void clear_lock_cbs(struct session_cb_t_ *session_cb);
/* <discard-changes>; command mode 10 on success. */
PEMB_EXPORT status_t send_discard_changes_pdu_to_server(struct server_cb_t_ *server_cb,
                                                        struct session_cb_t_ *session_cb);
/* The <discard-changes> owed after a failed <commit> (discard_pending), sent once the
 * session is connected and idle (state ready, command mode 1); the flag is cleared when
 * it is tried (a failed send is reported). TRUE when it went out. */
PEMB_EXPORT bool send_pending_discard_changes(struct server_cb_t_ *server_cb,
                                              struct session_cb_t_ *session_cb);
/* The reply to a <discard-changes> ('refused', and the first error tag 'errtag'): when it
 * answers the one send_pending_discard_changes sent, a refusal says that the candidate
 * still holds the refused edit and how to clear it. */
PEMB_EXPORT void pending_discard_answered(struct session_cb_t_ *session_cb, bool refused,
                                          uint32_t errtag);
/* <lock> ('islock') or <unlock> of the record's datastore. */
PEMB_EXPORT status_t send_lock_pdu_to_server(struct server_cb_t_ *server_cb,
                                             struct session_cb_t_ *session_cb,
                                             struct lock_cb_t_ *lockcb, bool islock);

/* A reply in command mode 8, 9 or 10: 'anyerrors' and the first error tag 'errtag'
 * (RPC_TAG_ numbers) decide the record's state; the next step follows. 0 while the run
 * goes on or when it ended well; a failed get-locks gives 274 (a refused lock or
 * discard), 368 (its time-out) or the failure of the next request. */
PEMB_EXPORT status_t autolock_handle_rpc_reply(struct server_cb_t_ *server_cb,
                                               struct session_cb_t_ *session_cb,
                                               bool anyerrors, uint32_t errtag);
/* The session handler's duty for an idle session in mode 8, 9 or 10: the break key or
 * the lock time-out cleans up (2002, 368); a waiting retry is sent when due (a failure of
 * the run as autolock_handle_rpc_reply gives it). */
PEMB_EXPORT status_t autolock_idle_step(struct server_cb_t_ *server_cb,
                                        struct session_cb_t_ *session_cb, bool brk);
/* The same when the outstanding request was dropped (break) or timed out. */
PEMB_EXPORT void autolock_request_abandoned(struct server_cb_t_ *server_cb,
                                            struct session_cb_t_ *session_cb);

#endif
