/*
 * The test-suite runner: plays one loaded suite (start) or every loaded suite in turn
 * (run-all) through the engine's normal command path. The runner sends nothing itself:
 * the command-line handler asks it for the next line and the session to run it on, and
 * tells it the status of every line; every sender reports the request it sent and the
 * reply handler hands every reply over, which the runner checks against the current step
 * (reply kind, recorded reply data, error-tag, error-app-tag, error-info).
 *
 * A step whose check could not be made (a reply file that cannot be named, written or
 * read) fails; a reply that never comes (time-out, break, a session that died) counts
 * as a failed line and the run goes on. The log file a run opened is closed whenever
 * that run ends, however it ends.
 *
 * Everything runs on the engine's single thread; every entry point does one short step.
 *
 * Not for: the records and the file (tessor_unit_test.h); the display of a suite and the
 * test-suite command (tessor_unit_test.h).
 */
#ifndef VELORIN_PEMB_TESSOR_UT_RUN_H
#define VELORIN_PEMB_TESSOR_UT_RUN_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "pemb/tessor_ut_types.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct mgr_rpc_req_t_;

/* Start a run of the loaded suite 'suite_name' on 'session_cb', logging to 'logfile'
 * (NULL: no log file). 0; 7 a run is in progress (state 9); 225 no such suite or a
 * run-test without its test; 2001 no run-test; 269 a log file is already open. */
PEMB_EXPORT status_t tessor_ut_start(struct server_cb_t_ *server_cb,
                                     struct session_cb_t_ *session_cb,
                                     const xmlChar *suite_name, const xmlChar *logfile);

/* The handler may take the next line: nothing of the run is outstanding. */
PEMB_EXPORT bool tessor_ut_got_reply(struct server_cb_t_ *server_cb);

/* The next command line of the run, valid until the next call, or NULL. *res: 0 with a
 * line (run it); 2001 without one: every suite of the run finished; 0 without one: the
 * run has nothing left; 7 no run in progress; other failures. */
PEMB_EXPORT const xmlChar *tessor_ut_getline(struct server_cb_t_ *server_cb, status_t *res);

/* The name of the session the next line must run on, or NULL for the current one. */
PEMB_EXPORT const xmlChar *tessor_ut_get_target_session(struct server_cb_t_ *server_cb,
                                                        struct session_cb_t_ *session_cb);

/* The handler runs a line the run handed out (true) or has finished it (false): only
 * requests sent meanwhile are the run's. */
PEMB_EXPORT void tessor_ut_line_running(struct server_cb_t_ *server_cb, bool running);

/* A request was sent on 'session_cb': while a run is active and one of its lines runs,
 * its reply is awaited. */
PEMB_EXPORT void tessor_ut_check_req(struct server_cb_t_ *server_cb,
                                     struct session_cb_t_ *session_cb,
                                     const struct mgr_rpc_req_t_ *req);

/* The final status of a line the run handed out (0 and 2001 are success). */
PEMB_EXPORT void tessor_ut_handle_return(struct server_cb_t_ *server_cb, status_t res);

/* A reply arrived: checked against the current step when it is the one awaited.
 * 'kind' is a response_type_t; 'reply' the whole <rpc-reply> value (may be NULL). */
PEMB_EXPORT void tessor_ut_handle_reply(struct server_cb_t_ *server_cb,
                                        struct session_cb_t_ *session_cb, uint32_t kind,
                                        const xmlChar *msg_id, const val_value_t *request,
                                        const val_value_t *reply);

/* The request awaited on 'session_cb' will get no reply ('res': 317 the session died,
 * a time-out, a break): the line counts as failed; true. A session that died stops the
 * run there, said naming it; after a time-out or break the run goes on. Nothing (false)
 * when the run awaits nothing of that session. */
PEMB_EXPORT bool tessor_ut_reply_lost(struct server_cb_t_ *server_cb,
                                      struct session_cb_t_ *session_cb, status_t res);

/* The session the suite's next 'line' runs on ('session_cb' when the suite names none),
 * or NULL when the run stopped there: the session it names is not in the list, or has
 * no connection (none on its way) while the line would reach it (a line that connects
 * it, or needs no session, runs). */
PEMB_EXPORT struct session_cb_t_ *tessor_ut_line_session(struct server_cb_t_ *server_cb,
                                                         struct session_cb_t_ *session_cb,
                                                         const xmlChar *line);

/* The session 'name' the next line must run on is not connected: the run stops (225)
 * saying so, the step and the tests after it not run, and the suite is shown. */
PEMB_EXPORT void tessor_ut_session_missing(struct server_cb_t_ *server_cb,
                                           const xmlChar *name);

/* End the run from outside with 'res' (0 or 2002: normal end shown as FAIL) and an
 * optional text; the run's log file is closed. */
PEMB_EXPORT void tessor_ut_stop(struct server_cb_t_ *server_cb, status_t res,
                                const char *text);

#endif
