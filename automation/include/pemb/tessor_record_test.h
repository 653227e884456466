/*
 * The test recorder of a server control block: while a recording runs, every command
 * line the engine dispatches becomes a step of a new test, and the first reply of each
 * step becomes its expected result (data replies also go to the step's record and
 * request files). Finishing moves the test into the loaded suites and saves them.
 *
 * The engine calls the hooks: set_cur_record_step_done before each new line,
 * new_record_step from the dispatchers and the assignment statement,
 * record_new_step_valset from interactive parameter filling, record_step_reply from the
 * response registry and the alias display. Every hook does nothing unless recording.
 *
 * A step keeps its command as typed (a password included, so that a replay can log in);
 * logs show it masked, and the files it reaches are private to the user.
 *
 * Not for: running or loading suites (tessor_unit_test.h).
 */
#ifndef VELORIN_PEMB_TESSOR_RECORD_TEST_H
#define VELORIN_PEMB_TESSOR_RECORD_TEST_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "pemb/tessor_ut_types.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;
struct val_value_t_;

/* Operations of the state check. */
typedef enum test_record_op_t_ {
    TEST_RECORD_OP_START = 0,
    TEST_RECORD_OP_RESUME = 1,
    TEST_RECORD_OP_PAUSE = 2,
    TEST_RECORD_OP_CANCEL = 3,
    TEST_RECORD_OP_FINISH = 4
} test_record_op_t;

/* Reset the block's recorder context: idle, no suite, step_done set. */
PEMB_EXPORT void record_test_init(struct server_cb_t_ *server_cb);
/* Take the recorder's callback out of the response registry and free its data (an
 * unfinished recording leaves no reply files behind). */
PEMB_EXPORT void record_test_cleanup(struct server_cb_t_ *server_cb);

/* Handler of the local command "record-test" (start, pause, resume, cancel, finish). */
PEMB_EXPORT status_t do_record_test(struct server_cb_t_ *server_cb,
                                    struct session_cb_t_ *session_cb,
                                    struct obj_template_t_ *rpc, const xmlChar *line,
                                    uint32_t len);

/* The recorder state is 8 (recording). */
PEMB_EXPORT bool is_test_recording_on(struct server_cb_t_ *server_cb);
/* Set the flag that the current line's step exists (or the line is not recorded). */
PEMB_EXPORT void set_cur_record_step_done(struct server_cb_t_ *server_cb, bool done);

/* Create the step of the line just dispatched ('rpc' NULL for an assignment). 0 also
 * when nothing is recorded; 250 no test; 274 no recorded test; 3 no memory. */
PEMB_EXPORT status_t new_record_step(struct server_cb_t_ *server_cb,
                                     struct session_cb_t_ *session_cb,
                                     struct obj_template_t_ *rpc, const xmlChar *line);
/* Create the step from an interactively completed input value set: the command line
 * rebuilt without the parameters left at their defaults. 0; 274 no value set; 258 a
 * value that has no command-line form (nothing recorded). */
PEMB_EXPORT status_t record_new_step_valset(struct server_cb_t_ *server_cb,
                                            struct session_cb_t_ *session_cb,
                                            struct obj_template_t_ *rpc,
                                            struct val_value_t_ *valset);
/* Store the first reply of the current step: its kind (1 alias shown, 2 none, 3 ok,
 * 4 data, 5 error), the error tag of an error, the files of data. 0; 258 another kind;
 * a write failure of a reply file (reported with the file's name). */
PEMB_EXPORT status_t record_step_reply(struct server_cb_t_ *server_cb,
                                       struct session_cb_t_ *session_cb, uint32_t kind,
                                       const xmlChar *request_name,
                                       struct val_value_t_ *request,
                                       struct val_value_t_ *reply);
/* The recorder's callback in the response registry: passes the reply to
 * record_step_reply; always 0. */
PEMB_EXPORT status_t record_rsp_callback(struct server_cb_t_ *server_cb,
                                         struct session_cb_t_ *session_cb,
                                         const xmlChar *server_addr,
                                         const xmlChar *session_name, uint32_t kind,
                                         const xmlChar *request_name,
                                         struct val_value_t_ *request,
                                         struct val_value_t_ *reply, void *cookie);

/* Whether 'op' may run on 'context' for the current suite and test (messages when not). */
PEMB_EXPORT bool check_test_record(tessor_ut_context_t *context, const xmlChar *suite_name,
                                   const xmlChar *test_name, test_record_op_t op);
/* Drop the recording and its reply files; idle afterwards. 0; 225 not allowed now. */
PEMB_EXPORT status_t do_cancel(struct server_cb_t_ *server_cb, const xmlChar *suite_name,
                               const xmlChar *test_name);

#endif
