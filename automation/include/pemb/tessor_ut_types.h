/*
 * The records of test suites: a suite holds set-up and clean-up lines, the tests to run
 * and the tests; a test holds its steps; a step is one command line with the reply it
 * expects. One context record holds the suites of the runner, a second one the suite
 * being recorded; both are embedded in the server control block.
 *
 * Every record that lives in a queue starts with its dlq_hdrT; "owned" strings are
 * freed with the record (tessor_unit_test.h has the constructors and destructors).
 *
 * Not for: loading, saving and lookups (tessor_unit_test.h).
 */
#ifndef VELORIN_PEMB_TESSOR_UT_TYPES_H
#define VELORIN_PEMB_TESSOR_UT_TYPES_H

#include <stdbool.h>
#include <stdint.h>

#include "qorv/dlq.h"
#include "qorv/tstamp.h"
#include "qorv/xml_util.h"
#include "status/status.h"

/* Runner states. */
#define TESSOR_UT_STATE_NONE 0u
#define TESSOR_UT_STATE_INIT 1u
#define TESSOR_UT_STATE_READY 2u
#define TESSOR_UT_STATE_SETUP 3u
#define TESSOR_UT_STATE_RUNTEST 4u
#define TESSOR_UT_STATE_CLEANUP 5u
#define TESSOR_UT_STATE_DONE 6u
/* Recorder states. */
#define TESSOR_UT_STATE_RC_PAUSED 7u
#define TESSOR_UT_STATE_RC_RECORDING 8u
/* The run stopped on an error. */
#define TESSOR_UT_STATE_ERROR 9u

/* Expected data of a data reply (0: a name the loader did not know). */
#define TESSOR_UT_DATA_ANY 1u
#define TESSOR_UT_DATA_EMPTY 2u
#define TESSOR_UT_DATA_NON_EMPTY 3u
#define TESSOR_UT_DATA_MATCH 4u

/* Expected reply kinds of a step (values of response_type_t). */
#define TESSOR_UT_RESULT_UNKNOWN 0u
#define TESSOR_UT_RESULT_NO_REPLY 1u
#define TESSOR_UT_RESULT_NONE 2u
#define TESSOR_UT_RESULT_OK 3u
#define TESSOR_UT_RESULT_DATA 4u
#define TESSOR_UT_RESULT_ERROR 5u

typedef struct tessor_ut_errinfo_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;              /* local name expected inside error-info */
    bool found;
} tessor_ut_errinfo_t;

typedef struct tessor_ut_mustpass_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;              /* another test of the same suite */
    bool checked;
    bool passed;
} tessor_ut_mustpass_t;

typedef struct tessor_ut_step_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;
    xmlChar *description;
    xmlChar *session_name;
    uint32_t result_type;       /* response_type_t */
    xmlChar *error_tag;
    xmlChar *error_app_tag;
    uint32_t data_type;
    xmlChar *reply_data;
    dlq_hdrT error_infoQ;       /* tessor_ut_errinfo_t */
    xmlChar *command;
    uint32_t got_type;          /* response_type_t */
    xmlChar *got_error_tag;
    xmlChar *got_error_app_tag;
    bool ran;
    bool bad_response;
    bool command_failed;
    bool bad_error_tag;
    bool bad_error_app_tag;
    bool missing_error_info;
    xmlChar *record_file;
    xmlChar *run_file;
} tessor_ut_step_t;

typedef struct tessor_ut_test_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;
    xmlChar *description;
    dlq_hdrT must_passQ;        /* tessor_ut_mustpass_t */
    dlq_hdrT stepQ;             /* tessor_ut_step_t */
    bool started;
    bool failed;
    uint32_t step_count;
    xmlChar start_time[TSTAMP_MIN_SIZE];
    xmlChar stop_time[TSTAMP_MIN_SIZE];
} tessor_ut_test_t;

typedef struct run_test_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;
    tessor_ut_test_t *test;     /* looked up when a run starts; not owned */
} run_test_t;

typedef struct tessor_ut_suite_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;
    xmlChar *description;
    dlq_hdrT setupQ;            /* rawline_t */
    dlq_hdrT cleanupQ;          /* rawline_t */
    dlq_hdrT run_testQ;         /* run_test_t */
    dlq_hdrT testQ;             /* tessor_ut_test_t */
    status_t result_status;
    uint32_t shown_state;
    int8_t message_indent;
    bool ran;
    bool failed;
    xmlChar start_time[TSTAMP_MIN_SIZE];
    xmlChar stop_time[TSTAMP_MIN_SIZE];
    xmlChar *server;
    xmlChar *user;
} tessor_ut_suite_t;

typedef struct tessor_ut_context_t_ {
    dlq_hdrT suiteQ;            /* tessor_ut_suite_t */
    uint32_t state;
    bool active;
    status_t exit_status;
    xmlChar *logfile;
    bool log_open;
    xmlChar *default_session;
    xmlChar *line_buffer;
    uint32_t line_buffer_size;
    bool one_suite;
    tessor_ut_suite_t *cur_suite;
    run_test_t *cur_run_test;
    tessor_ut_step_t *cur_step;
    struct rawline_t_ *cur_line;
    bool step_done;
    bool reply_done;
    bool rsp_registered;
    xmlChar *await_session;
    xmlChar *await_msg_id;
    bool waiting;
    bool reply_received;
} tessor_ut_context_t;

#endif
