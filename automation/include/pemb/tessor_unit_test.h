/*
 * Test suites of a server control block: the runner's context, the test-suites file
 * (loaded whole or not at all, saved through an atomic replace), the names of a step's
 * reply files, lookups and destructors shared by the runner, the recorder, the
 * test-suite command and the export.
 *
 * Suite, test and step names become parts of file names: a name holding "/" or equal
 * to "." or ".." is refused by the loader and by fullspec_for_ut_data.
 *
 * Not for: recording new tests (tessor_record_test.h); the records themselves
 * (tessor_ut_types.h).
 */
#ifndef VELORIN_PEMB_TESSOR_UNIT_TEST_H
#define VELORIN_PEMB_TESSOR_UNIT_TEST_H

#include <stdbool.h>

#include "pemb/pemb_export.h"
#include "pemb/tessor_ut_types.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* Start the block's runner context: empty, state 1 (init). */
PEMB_EXPORT void tessor_ut_init(struct server_cb_t_ *server_cb);
/* Free the block's runner context and its suites (record files stay). */
PEMB_EXPORT void tessor_ut_cleanup(struct server_cb_t_ *server_cb);
/* A test suite runs on the block. */
PEMB_EXPORT bool tessor_ut_active(struct server_cb_t_ *server_cb);

/* Load the test suites of 'file' (NULL: the settings' file), all or none.
 * 'report_missing': a missing file is an error. 0; 257 during a run; 224 a name used
 * twice; 338 a suite without run-test or test; 306 an entry without name; 233 a step
 * without command; 226/100 a missing file; the parser's status for a bad file. */
PEMB_EXPORT status_t tessor_ut_load(struct server_cb_t_ *server_cb, const xmlChar *file,
                                    bool report_missing);
/* Write every loaded suite to 'file' (NULL: the settings' file), replacing it
 * atomically; a new file is private to the user. The default file keeps the suites other
 * clients saved since this client read it (tessor_file_merge.h). 0; 233 a node missing
 * from the module (nothing written); 274 no module; the status of a default file that
 * cannot be read now; the write's status. */
PEMB_EXPORT status_t tessor_ut_save(struct server_cb_t_ *server_cb, const xmlChar *file);

/* ==== records ==== */

PEMB_EXPORT tessor_ut_suite_t *new_suite(void);
PEMB_EXPORT tessor_ut_test_t *new_test(void);
PEMB_EXPORT tessor_ut_step_t *new_step(void);
PEMB_EXPORT run_test_t *new_run_test(const xmlChar *name);
PEMB_EXPORT tessor_ut_mustpass_t *new_mustpass_name(const xmlChar *name);
PEMB_EXPORT tessor_ut_errinfo_t *new_result_error_info(const xmlChar *name);

/* Free a record with what it owns. 'remove' also deletes the steps' record files; a
 * step's run file is always deleted. NULL is ignored. */
PEMB_EXPORT void free_suite(tessor_ut_suite_t *suite, bool remove);
PEMB_EXPORT void free_test(tessor_ut_test_t *test, bool remove);
PEMB_EXPORT void free_step(tessor_ut_step_t *step, bool remove);
PEMB_EXPORT void free_run_test(run_test_t *run_test);
PEMB_EXPORT void free_mustpass_name(tessor_ut_mustpass_t *mustpass);
PEMB_EXPORT void free_result_error_info(tessor_ut_errinfo_t *errinfo);

/* Free every suite of 'context' (free_suite with 'remove') and what it owns; zeroes it. */
PEMB_EXPORT void free_context_cache(tessor_ut_context_t *context, bool remove);
/* Reset the run data of 'suite' (NULL: every suite), close a log the run opened, free
 * the run's texts; state 2 (ready), not active. */
PEMB_EXPORT void clean_context(tessor_ut_context_t *context, tessor_ut_suite_t *suite);
/* Reset the run data of a suite and everything in it. */
PEMB_EXPORT void clean_suite(tessor_ut_suite_t *suite);
/* Reset the run data of one step. */
PEMB_EXPORT void clean_step(tessor_ut_step_t *step);

/* ==== lookups ==== */

/* The first suite named 'name' in 'que1', else in 'que2' (either may be NULL). */
PEMB_EXPORT tessor_ut_suite_t *find_suite(dlq_hdrT *que1, dlq_hdrT *que2, const xmlChar *name);
PEMB_EXPORT tessor_ut_test_t *find_test(tessor_ut_suite_t *suite, const xmlChar *name);
PEMB_EXPORT tessor_ut_step_t *find_step(tessor_ut_test_t *test, const xmlChar *name);
/* True (with a message) when the runner's suites have that suite with that test. */
PEMB_EXPORT bool check_this_suite_test_exist(struct server_cb_t_ *server_cb,
                                             const xmlChar *suite_name,
                                             const xmlChar *test_name);
/* A step of the test has a failure flag set. */
PEMB_EXPORT bool any_test_step_errors(const tessor_ut_test_t *test);
/* Move the recorded test 'test_name' of suite 'suite_name' in 'srcQ' into the runner's
 * suites. 0; 3 no such suite in 'srcQ' or no memory; 274 the runner has the test. */
PEMB_EXPORT status_t add_to_ut_suiteQ_testQ_runQ(struct server_cb_t_ *server_cb, dlq_hdrT *srcQ,
                                                 const xmlChar *suite_name,
                                                 const xmlChar *test_name);

/* "none", "ok", "data", "error" ("" and an internal error for other values). */
PEMB_EXPORT const xmlChar *response_type_str(uint32_t result_type);
/* The container "test-suites" of "harvane-test"; NULL when the module is not loaded. */
PEMB_EXPORT obj_template_t *get_top_obj_ut(void);
/* A name that can be part of a reply-file name: not empty, no "/", not "." or "..". */
PEMB_EXPORT bool tessor_ut_name_ok(const xmlChar *name);
/* The full path of a step's reply file: record false "run", record true "record",
 * record and request "req". NULL with *res: 106 too long, 228 a name that cannot be
 * part of a file name, or the expansion's status. */
PEMB_EXPORT xmlChar *fullspec_for_ut_data(const xmlChar *suite_name, const xmlChar *test_name,
                                          const xmlChar *step_name, bool record, bool request,
                                          status_t *res);

/* The name the step's recorded file ('request' false) or request file had before names
 * escaped their "_", when it differs from today's; NULL otherwise (*res 0) or on a
 * failure (*res as for fullspec_for_ut_data). */
PEMB_EXPORT xmlChar *tessor_ut_old_file_name(const xmlChar *suite_name,
                                             const xmlChar *test_name,
                                             const xmlChar *step_name, bool record,
                                             bool request, status_t *res);
/* The step's recorded file to read: today's name, or a file named the old way when only
 * that one exists and no other step of the client's suites had that name (a warning
 * says so when one had). NULL with *res as for fullspec_for_ut_data. */
PEMB_EXPORT xmlChar *tessor_ut_recorded_file(struct server_cb_t_ *server_cb,
                                             const xmlChar *suite_name,
                                             const xmlChar *test_name,
                                             const xmlChar *step_name, bool request,
                                             status_t *res);
/* Remove the step's recorded and request files, both names; an old-style name that
 * another step (outside the suite when 'whole_suite', else outside the test) had as well
 * stays on disk. The step's record_file is cleared. */
PEMB_EXPORT void tessor_ut_remove_step_files(struct server_cb_t_ *server_cb,
                                             const tessor_ut_suite_t *suite,
                                             const tessor_ut_test_t *test,
                                             tessor_ut_step_t *step, bool whole_suite);

/* ==== the test-suite command and the display ==== */

/* Show one suite with its tests and steps: 'mode' 1 brief, 2 normal, 3 full; 'update'
 * first takes the runner state as the suite's shown state. Quiet during a run while
 * nothing failed at the default log level. */
PEMB_EXPORT void show_test_suite(tessor_ut_context_t *context, tessor_ut_suite_t *suite,
                                 uint32_t mode, bool update);
/* Delete the suite named by "suite-name" of 'valset' (record files removed) and save.
 * 0 or the save's status; 225 (with a message) for an unknown suite, like an unknown
 * test; 228 a name that cannot be part of a file name; 7 during a run. The save goes
 * through the test-suites file guard (tessor_ut_guard.h): when it refuses the file,
 * nothing is deleted and its status is returned. */
PEMB_EXPORT status_t tessor_ut_delete_suite(struct server_cb_t_ *server_cb, val_value_t *valset);
/* Delete the test "test-name" of suite "suite-name" (a suite left empty goes too) and
 * save, guarded as above. 225 unknown suite or test; 7 during a run. */
PEMB_EXPORT status_t tessor_ut_delete_test(struct server_cb_t_ *server_cb, val_value_t *valset);
/* The "test-suite" command. */
PEMB_EXPORT status_t do_test_suite(struct server_cb_t_ *server_cb,
                                   struct session_cb_t_ *session_cb, obj_template_t *rpc,
                                   const xmlChar *line, uint32_t len);

#endif
