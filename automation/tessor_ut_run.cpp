// The test-suite runner: hands out the set-up lines, the steps of the run-tests and the
// clean-up lines of a suite, checks each step's reply and keeps the run's log file.

#include "pemb/tessor_ut_run.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mgr/mgr_load.h"
#include "mgr/mgr_rpc.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_connect.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_util.h"
#include "qorv/file_open.h"
#include "qorv/log.h"
#include "qorv/qorvmod.h"
#include "qorv/ses.h"
#include "qorv/tstamp.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "qorv/xml_wr.h"

namespace {

// The result is borrowed: it points at text itself or at dflt, so the caller must not free it, and
// it lives no longer than whichever of the two was chosen.
const char *C_or(const xmlChar *text, const char *dflt) {
    return text != nullptr ? C(text) : dflt;
}

// Lets the early returns in validate_reply_data release a loaded value tree through
// val_free_value; unique_ptr does not call the deleter for a null pointer.
struct FreeVal {
    void operator()(val_value_t *v) const { val_free_value(v); }
};
using val_ptr = std::unique_ptr<val_value_t, FreeVal>;

// The paths held this way are released with free, as the default delete of unique_ptr would not
// match how they are handed over.
struct FreeText {
    void operator()(xmlChar *p) const { free(p); }
};
using text_ptr = std::unique_ptr<xmlChar, FreeText>;

// The context is part of the server block, so the pointer is borrowed and lives as long as the
// block. The entry points test server_cb for null before they come here.
tessor_ut_context_t *ctx_of(server_cb_t *server_cb) { return &server_cb->ut_context; }

// The block whose suite line is being run: only requests sent by that line are awaited,
// not the engine's own (a copy of running fetched in between, a keepalive).
server_cb_t *g_line_block = nullptr;

// A range test, so it relies on the set-up, run-test and clean-up states being numbered one after
// the other (3, 4 and 5 in the notes below). The done state, 6, falls outside: a finished suite is
// not running.
bool running_state(uint32_t state) {
    return state >= TESSOR_UT_STATE_SETUP && state <= TESSOR_UT_STATE_CLEANUP;
}

// States outside the table are a fault of the engine, not of the user.
void check_known_state(uint32_t state) {
    if (state != TESSOR_UT_STATE_NONE && state != TESSOR_UT_STATE_INIT &&
        state != TESSOR_UT_STATE_READY && !running_state(state) &&
        state != TESSOR_UT_STATE_DONE && state != TESSOR_UT_STATE_ERROR) {
        // This reports the fault and returns; the caller still goes on to its own error status or
        // early return.
        set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
    }
}

// The slot owns its text. The old text is freed before the new one is copied, so 'text' must not
// point into the slot's present value. A null 'text' empties the slot and counts as success; false
// means the copy failed, and the slot is then null.
bool replace_text(xmlChar **slot, const xmlChar *text) {
    free(*slot);
    *slot = text != nullptr ? xml_strdup(text) : nullptr;
    return text == nullptr || *slot != nullptr;
}

// A command line as it may be shown: password values masked (the step keeps the text).
std::string shown(const xmlChar *line) { return mask_password_line(C_or(line, "")); }

// log_open in the context is set only when tessor_ut_start opened the log for this run, so a log
// opened elsewhere is left alone. Clearing it makes a second call harmless, which lets every path
// that ends a run call this.
void close_run_log(tessor_ut_context_t *ctx) {
    if (ctx->log_open) {
        log_close();
        ctx->log_open = false;
    }
}

// A run that did not pass: a batch run ends with a failure, and the gateway request that
// started it is answered with one (once the run is over, its report captured whole).
void run_failed(server_cb_t *server_cb, status_t res) {
    // These three statuses do not read as a failure, so they are replaced: a run stopped with
    // STATUS_CANCELED is recorded as STATUS_OPERATION_FAILED. The loop below needs a status other
    // than STATUS_OK, because there STATUS_OK means that no failure has been noted yet.
    if (res == STATUS_OK || res == STATUS_SKIPPED || res == STATUS_CANCELED) {
        res = STATUS_OPERATION_FAILED;
    }
    tessor_set_batch_failure(res);
    for (auto *scb = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
         scb != nullptr; scb = static_cast<session_cb_t *>(dlq_nextEntry(scb))) {
        // The first failure is kept: a later one in the same run finds zmq_failure already set and
        // does not replace it. Sessions with no reply pending are passed over.
        if (scb->zmq_reply_pending && scb->zmq_failure == STATUS_OK) {
            scb->zmq_failure = res;
        }
    }
}

// Gives an empty string when no run-test is current, so callers can print or compare the result
// without a null test. The pointer is borrowed from the run-test.
const xmlChar *run_test_name(const tessor_ut_context_t *ctx) {
    return ctx->cur_run_test != nullptr ? ctx->cur_run_test->name : X("");
}

// The cast is unchecked: the caller must name the type the queue really holds. An empty queue
// gives null, which ends the loops built on this and next_of.
template <typename T>
T *first_of(dlq_hdrT *que) {
    return static_cast<T *>(dlq_firstEntry(que));
}
template <typename T>
T *next_of(T *entry) {
    return static_cast<T *>(dlq_nextEntry(entry));
}

// ---- banners ----

void start_suite_banner(tessor_ut_context_t *ctx) {
    tessor_ut_suite_t *suite = ctx->cur_suite;
    log_debug("\nStarting test-suite '%s'\n  sending results to %s\n", C(suite->name),
              C_or(ctx->logfile, "stdout"));
    if (suite->description != nullptr) {
        log_debug_append("Description: %s\n", C(suite->description));
    }
    // The banner also stamps the start time, so it belongs at the start of a suite, once cur_suite
    // and logfile are set.
    tstamp_datetime(suite->start_time);
}

void start_test_banner(tessor_ut_context_t *ctx, tessor_ut_test_t *test) {
    if (ctx->cur_suite == nullptr || ctx->cur_run_test == nullptr) {
        return;
    }
    log_debug("\nStarting test '%s/%s'\n", C(ctx->cur_suite->name), C(run_test_name(ctx)));
    if (test->description != nullptr) {
        log_debug_append("Description %s\n", C(test->description));
    }
    // A failure left from an earlier run of this test would otherwise stay on it. The reset
    // happens before the first step is handed out, so a failure noted by a step of this run is
    // kept.
    test->failed = false;
    tstamp_datetime(test->start_time);
}

void start_step_banner(tessor_ut_context_t *ctx, const tessor_ut_step_t *step) {
    if (ctx->cur_suite == nullptr || ctx->cur_run_test == nullptr) {
        return;
    }
    log_debug("\nStarting step %s in test '%s/%s'\n", C(step->name), C(ctx->cur_suite->name),
              C(run_test_name(ctx)));
    if (log_get_system_log_level() > LOG_LEVEL_DEV1 && step->description != nullptr) {
        log_debug_append("Description: %s\n", C(step->description));
    } else {
        // The command is printed through shown, so passwords are masked in the log too. This
        // branch also serves a step without a description at the higher log levels.
        log_debug_append("%s\n", shown(step->command).c_str());
    }
}

// ---- lines ----

// The current set-up or clean-up line joined with the lines that continue it. Only a
// pair of single quotes enclosing the whole joined line is removed: quotes inside it
// (XPath literals such as [name='x']) are part of the command.
const xmlChar *get_full_rawline(tessor_ut_context_t *ctx, status_t *res) {
    std::string joined;
    rawline_t *line = ctx->cur_line;
    for (;;) {
        const char *text = C_or(line->line, "");
        size_t len = strlen(text);
        // The backslash is dropped and nothing is put in its place, so any space must stand in the
        // text itself: the lines "get x \" and "y" join to "get x y", while "get x\" and "y" join
        // to "get xy".
        if (len > 0 && text[len - 1] == '\\') {
            joined.append(text, len - 1);
            rawline_t *next = next_of(line);
            // A continuation on the block's last line is only warned about; the text gathered so
            // far is still used as the command.
            if (next == nullptr) {
                log_warn("\nWarning: Expected more input after line continuation (%s)", text);
                break;
            }
            line = next;
            continue;
        }
        joined.append(text, len);
        break;
    }
    ctx->cur_line = line;
    // The test is on the last line taken, not on the joined text: a null or empty line gives no
    // command but a failure status, even when it ends a continuation.
    if (line->line == nullptr || line->line[0] == 0) {
        *res = STATUS_OPERATION_FAILED;
        return nullptr;
    }
    // For example 'get /a' in quotes becomes get /a, while get /a[name='x'] ends in a bracket and
    // stays whole. The length test keeps a lone quote from being taken for both the opening and
    // the closing one, which would make the length passed to substr wrap around.
    if (joined.size() >= 2 && joined.front() == '\'' && joined.back() == '\'') {
        joined = joined.substr(1, joined.size() - 2);
    }
    // The size counts the closing zero: a joined line of 40 characters needs 41 bytes, and a
    // buffer of 41 is used again as it is. The buffer only grows while a suite runs.
    if (joined.size() + 1 > ctx->line_buffer_size || ctx->line_buffer == nullptr) {
        auto *grown = static_cast<xmlChar *>(realloc(ctx->line_buffer, joined.size() + 1));
        if (grown == nullptr) {
            *res = STATUS_INTERNAL_MEM;
            return nullptr;
        }
        // The context takes the new block only after realloc succeeded. On failure the old block
        // is still valid and still owned by the context, so nothing is lost or freed twice.
        ctx->line_buffer = grown;
        ctx->line_buffer_size = static_cast<uint32_t>(joined.size() + 1);
    }
    memcpy(ctx->line_buffer, joined.data(), joined.size());
    ctx->line_buffer[joined.size()] = 0;
    *res = STATUS_OK;
    // The text belongs to the context: the next set-up or clean-up line overwrites it, and
    // start_next_suite frees it. A caller that needs it longer must copy it.
    return ctx->line_buffer;
}

// Every run-test resolved to its test; 225 with the message for a missing one.
status_t resolve_run_tests(tessor_ut_suite_t *suite) {
    // The search stops at the first missing test, leaving later run-tests unresolved. Both callers
    // refuse to run the suite then, which is why runtest_line may use rt->test without a null
    // test.
    for (auto *rt = first_of<run_test_t>(&suite->run_testQ); rt != nullptr; rt = next_of(rt)) {
        rt->test = find_test(suite, rt->name);
        if (rt->test == nullptr) {
            log_info("\nTest-suite '%s' has no test named '%s'; exiting test suite",
                     C(suite->name), C(rt->name));
            return STATUS_NOT_FOUND;
        }
    }
    return STATUS_OK;
}

// 'rt' or the first run-test after it whose must-pass tests did not fail.
run_test_t *run_test_with_no_failed_mustpass(run_test_t *rt) {
    for (; rt != nullptr; rt = next_of(rt)) {
        const tessor_ut_mustpass_t *failed = nullptr;
        if (rt->test != nullptr) {
            for (auto *mp = first_of<tessor_ut_mustpass_t>(&rt->test->must_passQ);
                 mp != nullptr && failed == nullptr; mp = next_of(mp)) {
                // An entry not yet settled does not hold a test back. If test A names B as
                // must-pass but B is run after A, the entry is still unchecked when A is reached,
                // and A runs.
                if (mp->checked && !mp->passed) {
                    failed = mp;
                }
            }
        }
        if (failed == nullptr) {
            return rt;
        }
        log_error("\n(%s) will be skipped, its must_pass (%s) failed.", C(rt->name),
                  C(failed->name));
    }
    return nullptr;
}

// The run-test ended ('passed' or not): every must-pass entry naming it is settled.
void settle_must_pass(tessor_ut_context_t *ctx, bool passed) {
    // The must-pass entries hang on the tests that depend on the one that ended, so every test of
    // the suite is searched for that name. cur_run_test must still be the ended run-test here,
    // since its name is what is compared.
    tessor_ut_suite_t *suite = ctx->cur_suite;
    log_debug3("\nUpdating must_pass_list for %s/%s \n", C(suite->name), C(run_test_name(ctx)));
    for (auto *test = first_of<tessor_ut_test_t>(&suite->testQ); test != nullptr;
         test = next_of(test)) {
        for (auto *mp = first_of<tessor_ut_mustpass_t>(&test->must_passQ); mp != nullptr;
             mp = next_of(mp)) {
            if (xml_strcmp(mp->name, run_test_name(ctx)) != 0) {
                continue;
            }
            mp->checked = true;
            mp->passed = passed;
            if (!passed) {
                log_error("\n(%s)/(%s) failed which is a must_pass for (%s)/(%s)",
                          C(suite->name), C(mp->name), C(suite->name), C(test->name));
            }
        }
    }
}

void end_test(tessor_ut_context_t *ctx, tessor_ut_test_t *test) {
    tstamp_datetime(test->stop_time);
    log_debug("\nTest  %s/%s done\n", C(ctx->cur_suite->name), C(run_test_name(ctx)));
    // The verdict comes from the step results, not from test->failed. A test that was not started
    // settles nothing, so entries naming it stay unchecked.
    if (test->started) {
        settle_must_pass(ctx, !any_test_step_errors(test));
    }
    show_test_suite(ctx, ctx->cur_suite, 2, true);
}

// Sessions whose profile a set-up block started are closed once the run gives up.
void close_setup_sessions(server_cb_t *server_cb) {
    for (auto *scb = first_of<session_cb_t>(&server_cb->session_cbQ); scb != nullptr;
         scb = next_of(scb)) {
        session_cfg_t *cfg = scb->session_cfg;
        // Only sessions that a set-up block started and that are still connected are closed; a
        // session the user had open before the run does not carry the flag and is left alone.
        if (cfg == nullptr || !cfg->ut_setup_started || !session_connected(scb)) {
            continue;
        }
        // The flag is cleared before the close is sent, so a second pass does not try to close the
        // same session again.
        cfg->ut_setup_started = false;
        ses_cb_t *mscb = session_cb_get_scb(scb);
        // The protocol is read before the close is sent because the step after the close depends
        // on it. For RESTCONF the manager session is freed here and the state set to closed at
        // once; for other protocols this function only sends the close.
        const bool restconf = mscb != nullptr && ses_get_protocol(mscb) == QORV_PROTO_RESTCONF;
        if (send_close_session_to_server(server_cb, scb) == STATUS_OK && restconf) {
            mgr_ses_free_session(scb->mgr_sid);
            scb->mgr_sid = 0;
            scb->state = MGR_STATE_CLOSED;
        }
    }
}

// These are declared ahead because the line functions call one another: the end of a suite can
// lead to the next suite's start, and from there to its set-up or first step, all within one call
// of tessor_ut_getline.
const xmlChar *start_next_suite(server_cb_t *server_cb, status_t *res);
const xmlChar *setup_or_cleanup_line(server_cb_t *server_cb, status_t *res);

// The verdict the suite's report gives: FAIL for a failed run or any step in error.
bool suite_failed(tessor_ut_suite_t *suite) {
    // These two cover what the step results may not show: a command that returned an error sets
    // suite->failed, and a cancelled run leaves its status in result_status.
    if (suite->failed || suite->result_status != STATUS_OK) {
        return true;
    }
    for (auto *test = first_of<tessor_ut_test_t>(&suite->testQ); test != nullptr;
         test = next_of(test)) {
        if (test->started && any_test_step_errors(test)) {
            return true;
        }
    }
    return false;
}

// The suite ended normally (state 6); the next suite of a run-all starts.
const xmlChar *finish_test_suite(server_cb_t *server_cb, status_t *res) {
    tessor_ut_context_t *ctx = ctx_of(server_cb);
    tessor_ut_suite_t *suite = ctx->cur_suite;
    const bool last = ctx->one_suite || next_of(suite) == nullptr;
    ctx->state = TESSOR_UT_STATE_DONE;
    ctx->active = false;
    log_debug("\n Test suite %s results:\n", C(suite->name));
    // A batch run (a CI job) or a gateway that ran a failing suite is told so.
    if (suite_failed(suite)) {
        run_failed(server_cb, STATUS_OPERATION_FAILED);
    }
    tstamp_datetime(suite->stop_time);
    show_test_suite(ctx, suite, log_get_system_log_level() > LOG_LEVEL_DEV1 ? 3 : 2, true);
    // When another suite follows, the log stays open so that the whole run-all goes to one file.
    // At the real end the caller gets no line and STATUS_SKIPPED, a status that
    // tessor_ut_handle_return counts as no error.
    if (last) {
        // After the results: a run logged to a file has them in that file.
        close_run_log(ctx);
        *res = STATUS_SKIPPED;
        return nullptr;
    }
    return start_next_suite(server_cb, res);
}

// State 4: the next step, ending tests and going on to clean-up or the finish.
const xmlChar *runtest_line(server_cb_t *server_cb, status_t *res) {
    tessor_ut_context_t *ctx = ctx_of(server_cb);
    tessor_ut_suite_t *suite = ctx->cur_suite;
    for (;;) {
        run_test_t *rt = ctx->cur_run_test;
        if (rt == nullptr) {
            // A failed test left nothing to run: a start run hands out no more lines.
            if (ctx->one_suite) {
                *res = STATUS_OK;
                return nullptr;
            }
            return start_next_suite(server_cb, res);
        }
        tessor_ut_test_t *test = rt->test;
        tessor_ut_step_t *step;
        // A null cur_step means that the run-test has not begun. A test without steps gets a null
        // step here, is still marked started, and goes straight on to end_test below.
        if (ctx->cur_step == nullptr) {
            step = first_of<tessor_ut_step_t>(&test->stepQ);
            start_test_banner(ctx, test);
            test->started = true;
        } else {
            step = next_of(ctx->cur_step);
        }
        // After the last step this becomes null, which is also the mark of a test not yet begun.
        // That is what lets the loop go round and start the next run-test at its first step.
        ctx->cur_step = step;
        if (step != nullptr) {
            // The step is marked run by its return or its reply, once it ran.
            ctx->reply_done = false;
            start_step_banner(ctx, step);
            *res = STATUS_OK;
            // The command is the step's own text, neither copied to line_buffer nor joined, so it
            // must not be changed or freed by the caller.
            return step->command;
        }
        // This has to come before the choice of the next run-test: it settles the must-pass
        // entries which that choice reads, and it takes the ended test's name from cur_run_test,
        // which the next line replaces.
        end_test(ctx, test);
        ctx->cur_run_test = run_test_with_no_failed_mustpass(next_of(rt));
        if (ctx->cur_run_test != nullptr) {
            continue;
        }
        if (!dlq_empty(&suite->cleanupQ)) {
            ctx->state = TESSOR_UT_STATE_CLEANUP;
            // A null cur_line asks setup_or_cleanup_line for the first line of the block instead
            // of the one after the cursor.
            ctx->cur_line = nullptr;
            return setup_or_cleanup_line(server_cb, res);
        }
        return finish_test_suite(server_cb, res);
    }
}

// States 3 and 5: the next set-up or clean-up line.
const xmlChar *setup_or_cleanup_line(server_cb_t *server_cb, status_t *res) {
    tessor_ut_context_t *ctx = ctx_of(server_cb);
    tessor_ut_suite_t *suite = ctx->cur_suite;
    const bool setup = ctx->state == TESSOR_UT_STATE_SETUP;
    dlq_hdrT *que = setup ? &suite->setupQ : &suite->cleanupQ;
    // Callers enter the set-up or clean-up state only when that block has lines, so null here
    // means the block has not begun, while null after the step below means that it has ended.
    if (ctx->cur_line == nullptr) {
        ctx->cur_line = first_of<rawline_t>(que);
        log_debug("\nStarting test-suite '%s' %s block\n", C(suite->name),
                  setup ? "setup" : "cleanup");
    } else {
        ctx->cur_line = next_of(ctx->cur_line);
    }
    if (ctx->cur_line != nullptr) {
        return get_full_rawline(ctx, res);
    }
    if (setup) {
        // The move to the run-tests happens within the same call: the caller that asked for a
        // set-up line gets the first step's command instead and sees no gap. cur_line is null by
        // now and stays so until the clean-up.
        ctx->state = TESSOR_UT_STATE_RUNTEST;
        return runtest_line(server_cb, res);
    }
    return finish_test_suite(server_cb, res);
}

// Run-all: the suite after the current one starts, or nothing when it was the last.
const xmlChar *start_next_suite(server_cb_t *server_cb, status_t *res) {
    tessor_ut_context_t *ctx = ctx_of(server_cb);
    tessor_ut_suite_t *next = ctx->cur_suite != nullptr ? next_of(ctx->cur_suite) : nullptr;
    // The status is left as the caller set it, so tessor_ut_getline then gives no line together
    // with STATUS_OK.
    if (next == nullptr) {
        // Nothing follows: the run is over, and so is its log.
        close_run_log(ctx);
        ctx->state = TESSOR_UT_STATE_DONE;
        ctx->active = false;
        return nullptr;
    }
    clean_suite(next);
    // The default session was taken from whoever started the first suite and is not carried over.
    // Without it tessor_ut_get_target_session gives null for a step that names no session, and
    // tessor_ut_line_session falls back on the session it was passed.
    free(ctx->default_session);
    ctx->default_session = nullptr;
    // A set-up or clean-up line handed out earlier points into this buffer and is no longer valid
    // after this. The size is reset with the pointer so that get_full_rawline allocates afresh.
    free(ctx->line_buffer);
    ctx->line_buffer = nullptr;
    ctx->line_buffer_size = 0;
    ctx->cur_step = nullptr;
    ctx->cur_line = nullptr;
    ctx->cur_suite = next;
    status_t rres = resolve_run_tests(next);
    if (rres != STATUS_OK) {
        close_run_log(ctx);
        ctx->state = TESSOR_UT_STATE_ERROR;
        ctx->active = false;
        *res = rres;
        run_failed(server_cb, rres);
        return nullptr;
    }
    ctx->active = true;
    ctx->exit_status = STATUS_OK;
    ctx->cur_run_test = first_of<run_test_t>(&next->run_testQ);
    next->result_status = STATUS_OK;
    next->ran = true;
    next->failed = false;
    start_suite_banner(ctx);
    if (!dlq_empty(&next->setupQ)) {
        ctx->state = TESSOR_UT_STATE_SETUP;
        return setup_or_cleanup_line(server_cb, res);
    }
    ctx->state = TESSOR_UT_STATE_RUNTEST;
    return runtest_line(server_cb, res);
}

// This reads the current run-test and step, so it must be called before abandon_test, which clears
// the step and moves on to another run-test.
void print_error_exit(tessor_ut_context_t *ctx, status_t res, bool with_test) {
    log_error("\nError exit from test-suite '%s'. (%s)", C(ctx->cur_suite->name),
              get_error_string(res));
    if (with_test && ctx->cur_run_test != nullptr) {
        log_error_append("\nError At test '%s'", C(ctx->cur_run_test->name));
    }
    if (ctx->cur_step != nullptr) {
        log_error_append("\nError at STEP'%s' of command '%s'", C(ctx->cur_step->name),
                         shown(ctx->cur_step->command).c_str());
    }
}

// A step that expects a reply (ok, data or an error) but whose line sent no request
// checked nothing: it fails rather than pass unseen.
void nothing_checked(tessor_ut_context_t *ctx) {
    tessor_ut_step_t *step = ctx->cur_step;
    // Set-up lines, and steps whose expected result is no reply or is not stated, leave here: for
    // them a line that sent no request is no failure.
    if (ctx->state != TESSOR_UT_STATE_RUNTEST || step == nullptr ||
        (step->result_type != TESSOR_UT_RESULT_OK && step->result_type != TESSOR_UT_RESULT_DATA &&
         step->result_type != TESSOR_UT_RESULT_ERROR)) {
        return;
    }
    step->bad_response = true;
    log_error("\nError: step %s in test '%s/%s' sent no request: the '%s' reply it expects "
              "was not checked\n",
              C(step->name), C(ctx->cur_suite->name), C(run_test_name(ctx)),
              C(response_type_str(step->result_type)));
}

// The failed test is given up: the next run-test that may run, else the run waits
// without one (the engine stops a start run; a run-all goes on with the next suite).
void abandon_test(server_cb_t *server_cb) {
    tessor_ut_context_t *ctx = ctx_of(server_cb);
    // A test given up on an error has failed: tests that must see it pass do not run.
    settle_must_pass(ctx, false);
    // Otherwise runtest_line would take the step after the failed one and run it as part of the
    // next test.
    ctx->cur_step = nullptr;
    run_test_t *rt = ctx->cur_run_test;
    // The choice comes after the entries were settled as failed. If B names the failed test A as
    // its must-pass, B is passed over here; settled later, B would still have been chosen.
    ctx->cur_run_test = rt != nullptr ? run_test_with_no_failed_mustpass(next_of(rt)) : nullptr;
    if (ctx->cur_run_test == nullptr) {
        close_setup_sessions(server_cb);
    }
}

// ---- reply checks ----

status_t write_reply(const xmlChar *file, const val_value_t *reply, int8_t indent) {
    xml_attrs_t attrs;
    xml_init_attrs(&attrs);
    // The status is kept rather than returned at once, so the attributes are cleaned up whether or
    // not the write worked.
    status_t res = xml_wr_file(file, reply, &attrs, false, true, true, false, false, 0, indent);
    xml_clean_attrs(&attrs);
    return res;
}

// A check that could not be made fails the step: it must never pass unseen.
void cannot_check(tessor_ut_step_t *step, const char *fmt, status_t res) {
    // The format must hold exactly one %s, which receives the text of the status.
    log_error(fmt, get_error_string(res));
    step->bad_response = true;
}

void validate_reply_data(server_cb_t *server_cb, tessor_ut_step_t *step,
                         const val_value_t *reply) {
    tessor_ut_context_t *ctx = ctx_of(server_cb);
    tessor_ut_suite_t *suite = ctx->cur_suite;
    const xmlChar *test_name = run_test_name(ctx);
    log_debug3("\nValidate data for test-suite:'%s' ", C(suite->name));
    log_debug3_append("test-case:'%s' ", C(test_name));
    log_debug3_append("STEP:'%s'\n", C(step->name));
    if (val_get_first_child(reply) == nullptr) {
        return;
    }
    status_t res = STATUS_OK;
    text_ptr run_file{fullspec_for_ut_data(suite->name, test_name, step->name, false, false,
                                           &res)};
    if (run_file == nullptr) {
        cannot_check(step, "\nError: get run filename failed (%s)", res);
        return;
    }
    res = write_reply(run_file.get(), reply, suite->message_indent);
    // The path is noted before the write's status is looked at, so a step that fails on the write
    // still carries it. A path already set is kept.
    if (step->run_file == nullptr) {
        step->run_file = xml_strdup(run_file.get());
    }
    if (res != STATUS_OK) {
        log_error("\nError: write run file '%s' failed (%s)", C(run_file.get()),
                  get_error_string(res));
        step->bad_response = true;
        return;
    }
    // The reply is read back from the file just written instead of being compared from memory, so
    // both sides of val_compare have been through the same writing and loading as files.
    val_ptr current{mgr_load_extern_file(run_file.get(), nullptr, &res)};
    if (current == nullptr) {
        // A load can give no value and still leave STATUS_OK; a general failure is put in its
        // place so that the message does not name success as the cause.
        cannot_check(step, "\nError: Get current run data value failed (%s)",
                     res != STATUS_OK ? res : static_cast<status_t>(STATUS_OPERATION_FAILED));
        return;
    }
    text_ptr record_file{tessor_ut_recorded_file(server_cb, suite->name, test_name, step->name,
                                                 false, &res)};
    if (record_file == nullptr) {
        cannot_check(step, "\nError: get recorded filename failed (%s)", res);
        return;
    }
    res = STATUS_OK;
    val_ptr recorded{mgr_load_extern_file_ex3(record_file.get(), nullptr, false, false, true,
                                              &res)};
    if (step->record_file == nullptr) {
        step->record_file = xml_strdup(record_file.get());
    }
    if (res != STATUS_OK) {
        // The reference exists but cannot be read: no comparison, no pass.
        log_error("\nError: read recorded file '%s' failed (%s)", C(record_file.get()),
                  get_error_string(res));
        step->bad_response = true;
        return;
    }
    // No value with a good status means there is no reference yet, so this reply becomes it and
    // the step is not failed. The status had to be tested first: otherwise an unreadable reference
    // would look like a missing one and be overwritten by the very reply it should judge.
    if (recorded == nullptr) {
        log_info("\nNo existing recorded data of STEP '%s'\n", C(step->name));
        log_info("\nStart to record this reply data of STEP '%s'\n", C(step->name));
        res = write_reply(record_file.get(), reply, suite->message_indent);
        if (res != STATUS_OK) {
            log_error("\nError: write recorded file '%s' failed (%s)", C(record_file.get()),
                      get_error_string(res));
            step->bad_response = true;
        }
        return;
    }
    if (val_compare(recorded.get(), current.get()) == 0) {
        log_info("\nValidate reply data O.K. at STEP '%s'\n", C(step->name));
        return;
    }
    log_info("\nValidate reply data failed at STEP '%s'\n", C(step->name));
    step->bad_response = true;
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG2) {
        log_debug3("\n The value stored in the reference file.");
        val_dump_value(recorded.get(), 0, LOG_LEVEL_DEBUG3);
        log_debug3("\n The current new value in rpydata.");
        val_dump_value(current.get(), 0, LOG_LEVEL_DEBUG3);
    }
}

// Every expected tag, app-tag and error-info name counts as missing.
void all_error_parts_missing(tessor_ut_step_t *step) {
    // Only the parts the step expects are flagged, so a step that merely expects some error and
    // names no tag, app-tag or info gets no flag from this.
    if (step->error_tag != nullptr) {
        step->bad_error_tag = true;
    }
    if (step->error_app_tag != nullptr) {
        step->bad_error_app_tag = true;
    }
    for (auto *info = first_of<tessor_ut_errinfo_t>(&step->error_infoQ); info != nullptr;
         info = next_of(info)) {
        info->found = false;
        step->missing_error_info = true;
    }
}

void check_error_info(tessor_ut_step_t *step, const val_value_t *rpc_error) {
    if (dlq_empty(&step->error_infoQ)) {
        return;
    }
    const val_value_t *error_info = val_find_child(rpc_error, nullptr, X("error-info"));
    for (auto *info = first_of<tessor_ut_errinfo_t>(&step->error_infoQ); info != nullptr;
         info = next_of(info)) {
        // The loop goes on after a miss so that each expected name gets its own mark and message.
        // What is checked is that a child of that name is there; its value is not compared.
        if (error_info == nullptr) {
            info->found = false;
            step->missing_error_info = true;
            log_error("\ntest-suite error: no <error-info> element found looking for <%s> "
                      "child node",
                      C(info->name));
            continue;
        }
        info->found = val_find_child(error_info, nullptr, info->name) != nullptr;
        if (!info->found) {
            step->missing_error_info = true;
            log_error("\ntest-suite error: no <%s> child within <error-info> element found\n",
                      C(info->name));
        }
    }
}

void check_error_reply(tessor_ut_step_t *step, const val_value_t *reply) {
    const val_value_t *rpc_error =
        reply != nullptr ? val_find_child(reply, nullptr, X("rpc-error")) : nullptr;
    // A null reply is treated like one without an error element, so every expected part is flagged
    // instead of the checks being skipped.
    if (rpc_error == nullptr) {
        log_error("\nError: no <rpc-error> element found\n");
        all_error_parts_missing(step);
        return;
    }
    if (step->error_tag != nullptr) {
        const val_value_t *tag = val_find_child(rpc_error, nullptr, X("error-tag"));
        // A missing tag flags the step and ends the checks, while a wrong one below is noted and
        // the app-tag and error-info are still looked at.
        if (tag == nullptr) {
            step->bad_error_tag = true;
            log_error("\ntest-suite error: no <error-tag> element found\n");
            return;
        }
        // An element without text is compared as an empty string, so xml_strcmp and the message
        // below are not given a null.
        const xmlChar *got = val_get_str(tag) != nullptr ? val_get_str(tag) : X("");
        if (xml_strcmp(got, step->error_tag) != 0) {
            step->bad_error_tag = true;
            (void)replace_text(&step->got_error_tag, got);
            log_error("\ntest-suite error: wrong <error-tag> element found\nExpected: %s, got %s",
                      C(step->error_tag), C(got));
        }
    }
    if (step->error_app_tag != nullptr) {
        const val_value_t *tag = val_find_child(rpc_error, nullptr, X("error-app-tag"));
        if (tag == nullptr) {
            step->bad_error_app_tag = true;
            log_error("\nError: no <error-app-tag> element found\n");
            return;
        }
        const xmlChar *got = val_get_str(tag) != nullptr ? val_get_str(tag) : X("");
        if (xml_strcmp(got, step->error_app_tag) != 0) {
            step->bad_error_app_tag = true;
            (void)replace_text(&step->got_error_app_tag, got);
        }
    }
    check_error_info(step, rpc_error);
}

// The run stops because the session a line runs on is gone: not in the list, not
// connected, or lost while the step waited for its reply ('reply_lost'). Said once,
// naming the session; that step (unless it ran) and every step and test after it did
// not run; one report.
void stop_session_gone(server_cb_t *server_cb, const xmlChar *name, bool reply_lost) {
    if (server_cb == nullptr) {
        return;
    }
    tessor_ut_context_t *ctx = ctx_of(server_cb);
    tessor_ut_suite_t *suite = ctx->cur_suite;
    // This is also what makes the message appear once: tessor_ut_stop leaves the running states,
    // so a second report of the same loss returns here.
    if (!running_state(ctx->state) || suite == nullptr) {
        return;
    }
    enable_log_trace();
    const bool in_test = ctx->state == TESSOR_UT_STATE_RUNTEST && ctx->cur_step != nullptr &&
                         ctx->cur_run_test != nullptr && ctx->cur_run_test->test != nullptr;
    const bool listed = name != nullptr && find_session_cb(server_cb, name) != nullptr;
    const char *why = reply_lost ? "which was lost" : "which is not connected";
    if (in_test) {
        tessor_ut_step_t *step = ctx->cur_step;
        if (reply_lost) {
            // Its request went out and no reply will come.
            step->ran = true;
            step->command_failed = true;
            log_error("\nError: test-suite '%s': step %s of test '%s' got no reply from "
                      "session '%s', which was lost: every step and test after it did not "
                      "run\n",
                      C(suite->name), C(step->name), C(run_test_name(ctx)), C_or(name, ""));
        } else {
            log_error("\nError: test-suite '%s': step %s of test '%s' runs on session '%s', "
                      "%s: that step and every step and test after it did not run\n",
                      C(suite->name), C(step->name), C(run_test_name(ctx)), C_or(name, ""),
                      why);
        }
        // A test none of whose steps ran did not run; one stopped part-way failed.
        tessor_ut_test_t *test = ctx->cur_run_test->test;
        bool any_ran = false;
        for (auto *s = first_of<tessor_ut_step_t>(&test->stepQ); s != nullptr; s = next_of(s)) {
            // If step 1 ran and step 2 was refused, the test counts as failed. If step 1 itself
            // was refused, nothing ran and the test is put back to not started. A lost reply marks
            // its step as run above, so that case always ends as failed.
            any_ran = any_ran || s->ran;
        }
        if (any_ran) {
            test->failed = true;
        } else {
            // The mark and the time were set when the first step was handed out, before its
            // session was looked at, so both are taken back here. suite_failed then passes over
            // this test.
            test->started = false;
            test->start_time[0] = 0;
        }
    } else {
        log_error("\nError: test-suite '%s': a %s line runs on session '%s', %s: the run "
                  "stops there\n",
                  C(suite->name),
                  ctx->state == TESSOR_UT_STATE_SETUP     ? "set-up"
                  : ctx->state == TESSOR_UT_STATE_CLEANUP ? "clean-up"
                                                          : "test",
                  C_or(name, ""), why);
    }
    // The status tells the two cases apart: a session no longer in the list gives
    // STATUS_NOT_FOUND, one still listed but without a connection gives STATUS_SESSION_FAILED.
    tessor_ut_stop(server_cb, !listed ? static_cast<status_t>(STATUS_NOT_FOUND)
                                      : static_cast<status_t>(STATUS_SESSION_FAILED),
                   "test-suite session not connected");
    // The report comes after the stop, so it is made with the final state of the run already set.
    show_test_suite(ctx, suite, 2, true);
}

}  // namespace

// ==== entry points ====

status_t tessor_ut_start(server_cb_t *server_cb, session_cb_t *session_cb,
                         const xmlChar *suite_name, const xmlChar *logfile) {
    if (server_cb == nullptr || session_cb == nullptr || suite_name == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    tessor_ut_context_t *ctx = ctx_of(server_cb);
    if (running_state(ctx->state)) {
        ctx->state = TESSOR_UT_STATE_ERROR;
        return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    }
    check_known_state(ctx->state);
    tessor_ut_suite_t *suite = find_suite(&ctx->suiteQ, nullptr, suite_name);
    if (suite == nullptr) {
        log_error("\nError: test-suite '%s' not found", C(suite_name));
        ctx->state = TESSOR_UT_STATE_ERROR;
        return STATUS_NOT_FOUND;
    }
    if (dlq_empty(&suite->run_testQ)) {
        log_info("\nTest-suite '%s' has no run-test statements; exiting test suite",
                 C(suite_name));
        ctx->state = TESSOR_UT_STATE_ERROR;
        return STATUS_SKIPPED;
    }
    // This is refused before anything is cleaned, so the results of an earlier run and the state
    // of the context stay as they were.
    if (logfile != nullptr && log_is_open()) {
        log_error("\nError: log file is already open so test log '%s' cannot be opened",
                  C(logfile));
        return STATUS_RESOURCE_DENIED;
    }
    // Every start begins from clean results: a load in between (state ready) must not
    // leave the last run's verdicts on this suite.
    clean_context(ctx, suite);
    ctx->cur_suite = suite;
    // The names are resolved before the log is opened, so a missing test leaves no log file behind
    // to be closed.
    status_t res = resolve_run_tests(suite);
    if (res != STATUS_OK) {
        ctx->state = TESSOR_UT_STATE_ERROR;
        return res;
    }
    if (logfile != nullptr) {
        xmlChar *path = qorv_get_source(logfile, &res);
        if (path == nullptr) {
            ctx->state = TESSOR_UT_STATE_ERROR;
            return res != STATUS_OK ? res : static_cast<status_t>(STATUS_INTERNAL_MEM);
        }
        // From here the context owns the path, which is why the returns below do not free it. The
        // old path is dropped only once the new one exists.
        free(ctx->logfile);
        ctx->logfile = path;
        res = log_open(C(path), false, true);
        if (res != STATUS_OK) {
            // A log file already open is no fault of the file named.
            log_error("\nCannot open logfile '%s' (%s)", C(path),
                      res == STATUS_RESOURCE_IN_USE ? get_error_string(res)
                                                    : qorv_file_strerror(errno));
            ctx->state = TESSOR_UT_STATE_ERROR;
            return res;
        }
        ctx->log_open = true;
    }
    // The name is copied, so the run does not depend on the session block for it. It becomes the
    // target of lines that name no session. On failure the log opened just above has to be closed
    // again.
    if (!replace_text(&ctx->default_session, get_session_name(session_cb))) {
        close_run_log(ctx);
        ctx->state = TESSOR_UT_STATE_ERROR;
        return STATUS_INTERNAL_MEM;
    }
    suite->result_status = STATUS_OK;
    suite->ran = true;
    suite->failed = false;
    ctx->active = true;
    ctx->exit_status = STATUS_OK;
    ctx->cur_run_test = first_of<run_test_t>(&suite->run_testQ);
    ctx->cur_step = nullptr;
    ctx->cur_line = nullptr;
    // A wait left from an earlier run would hold up the first line of this one in
    // tessor_ut_got_reply.
    ctx->waiting = false;
    ctx->reply_received = false;
    // Nothing is run here: the start only sets the cursors and the state, and the first command
    // comes from the next call of tessor_ut_getline.
    ctx->state = dlq_empty(&suite->setupQ) ? TESSOR_UT_STATE_RUNTEST : TESSOR_UT_STATE_SETUP;
    start_suite_banner(ctx);
    return STATUS_OK;
}

bool tessor_ut_got_reply(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return true;
    }
    tessor_ut_context_t *ctx = ctx_of(server_cb);
    // True means the engine may go on to the next line. It is also the answer when there is
    // nothing to wait for: no run, or a line that sent no request.
    if (!running_state(ctx->state) || !ctx->waiting) {
        return true;
    }
    // The wait ends with the call that sees the reply; later calls return true at the test above
    // until tessor_ut_check_req notes a new request.
    if (ctx->reply_received) {
        ctx->waiting = false;
    }
    // Clean-up lines do not wait for their replies, and with no run-test left there is no step
    // that could use one, so the wait is dropped and treated as answered.
    if (ctx->cur_run_test == nullptr || ctx->state == TESSOR_UT_STATE_CLEANUP) {
        ctx->waiting = false;
        ctx->reply_received = true;
    }
    return ctx->state == TESSOR_UT_STATE_CLEANUP || ctx->reply_received;
}

// The returned line is borrowed from the context or from the step. A null result needs the status
// to be understood: STATUS_SKIPPED after the last suite's finish, STATUS_OK when nothing is left
// to hand out, otherwise an error.
const xmlChar *tessor_ut_getline(server_cb_t *server_cb, status_t *res) {
    status_t dummy = STATUS_OK;
    if (res == nullptr) {
        res = &dummy;
    }
    if (server_cb == nullptr) {
        *res = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    tessor_ut_context_t *ctx = ctx_of(server_cb);
    if (!running_state(ctx->state) || ctx->cur_suite == nullptr) {
        check_known_state(ctx->state);
        *res = STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
        return nullptr;
    }
    *res = STATUS_OK;
    if (ctx->state == TESSOR_UT_STATE_RUNTEST) {
        return runtest_line(server_cb, res);
    }
    return setup_or_cleanup_line(server_cb, res);
}

const xmlChar *tessor_ut_get_target_session(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr) {
        return nullptr;
    }
    tessor_ut_context_t *ctx = ctx_of(server_cb);
    if (!running_state(ctx->state)) {
        check_known_state(ctx->state);
        return nullptr;
    }
    if (ctx->state == TESSOR_UT_STATE_RUNTEST && ctx->cur_step != nullptr) {
        // The step's own session comes first, then the caller's session for a step that expects no
        // reply, and the run's default last. Set-up and clean-up lines go straight to the default.
        if (ctx->cur_step->session_name != nullptr) {
            return ctx->cur_step->session_name;
        }
        if (ctx->cur_step->result_type == TESSOR_UT_RESULT_NO_REPLY && session_cb != nullptr) {
            return get_session_name(session_cb);
        }
    }
    return ctx->default_session;
}

void tessor_ut_check_req(server_cb_t *server_cb, session_cb_t *session_cb,
                         const mgr_rpc_req_t *req) {
    // The last test means that tessor_ut_line_running must be called before the line is run.
    // Otherwise its request is not noted here, and tessor_ut_handle_return would take the line for
    // one that sent nothing and fail a step that expects a reply.
    if (server_cb == nullptr || session_cb == nullptr || req == nullptr ||
        !tessor_ut_active(server_cb) || g_line_block != server_cb) {
        return;
    }
    tessor_ut_context_t *ctx = ctx_of(server_cb);
    // Each request replaces the one noted before, so when a line sends several, the reply to the
    // last of them is the one awaited.
    if (!replace_text(&ctx->await_session, get_session_name(session_cb))) {
        log_error("\nError: malloc failed for test-suite save session");
    }
    if (!replace_text(&ctx->await_msg_id, req->msg_id)) {
        log_error("\nError: malloc failed for test-suite save msg id");
    }
    ctx->waiting = true;
    ctx->reply_received = false;
}

void tessor_ut_handle_return(server_cb_t *server_cb, status_t res) {
    if (server_cb == nullptr) {
        return;
    }
    tessor_ut_context_t *ctx = ctx_of(server_cb);
    // The return of a clean-up line is not looked at, so a clean-up line that fails does not keep
    // the later ones from running.
    if (ctx->state != TESSOR_UT_STATE_SETUP && ctx->state != TESSOR_UT_STATE_RUNTEST) {
        return;
    }
    enable_log_trace();
    const bool ok = res == STATUS_OK || res == STATUS_SKIPPED;
    if (ctx->state == TESSOR_UT_STATE_SETUP) {
        if (ok) {
            return;
        }
        // A failed set-up line ends the whole run and not just one test, since the tests count on
        // what the set-up prepared. The state leaves the running ones, so tessor_ut_getline hands
        // out nothing more.
        ctx->state = TESSOR_UT_STATE_ERROR;
        ctx->active = false;
        show_test_suite(ctx, ctx->cur_suite, 2, true);
        print_error_exit(ctx, res, true);
        // The run is over: its log goes with it.
        close_run_log(ctx);
        run_failed(server_cb, res);
        return;
    }
    tessor_ut_test_t *test = ctx->cur_run_test != nullptr ? ctx->cur_run_test->test : nullptr;
    if (ok || test == nullptr) {
        if (ctx->cur_step != nullptr) {
            // This is provisional for a line that sent a request: when its reply comes,
            // tessor_ut_handle_reply replaces the type with the one received.
            ctx->cur_step->got_type = TESSOR_UT_RESULT_NO_REPLY;
            ctx->cur_step->ran = true;
        }
        if (ok) {
            // A line that sent nothing is answered by its own return: no later reply
            // (one the engine asked for itself) is taken for it.
            if (!ctx->waiting) {
                ctx->reply_done = true;
                nothing_checked(ctx);
            }
            return;
        }
        show_test_suite(ctx, ctx->cur_suite, 2, true);
        print_error_exit(ctx, res, false);
        run_failed(server_cb, res);
        abandon_test(server_cb);
        return;
    }
    run_failed(server_cb, res);
    // Both marks are needed: the test's own mark, and the suite's, which suite_failed reads at the
    // finish even if the later tests pass.
    test->failed = true;
    ctx->cur_suite->failed = true;
    if (ctx->cur_step != nullptr) {
        ctx->cur_step->command_failed = true;
        ctx->cur_step->got_type = TESSOR_UT_RESULT_NO_REPLY;
        ctx->cur_step->ran = true;
    }
    // The report and the exit message come before abandon_test, while the context still points at
    // the failed test and step.
    show_test_suite(ctx, ctx->cur_suite, 2, true);
    print_error_exit(ctx, res, true);
    abandon_test(server_cb);
}

void tessor_ut_handle_reply(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t kind,
                            const xmlChar *msg_id, const val_value_t *,
                            const val_value_t *reply) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return;
    }
    tessor_ut_context_t *ctx = ctx_of(server_cb);
    const xmlChar *session_name = get_session_name(session_cb);
    log_debug2("\nautotest: start session '%s' reply '%s'", C_or(session_name, ""),
               C_or(msg_id, ""));
    if (!running_state(ctx->state)) {
        check_known_state(ctx->state);
        log_debug("\nAutotest: Skipping reply for message '%s' because autotest not active\n",
                  C_or(msg_id, ""));
        return;
    }
    if (ctx->await_session != nullptr && ctx->await_msg_id != nullptr) {
        // Both the session and the message id must match. While message 7 of session a is awaited,
        // message 7 of session b and message 6 of session a are skipped, and the wait goes on.
        if (session_name == nullptr || msg_id == nullptr ||
            xml_strcmp(session_name, ctx->await_session) != 0 ||
            xml_strcmp(msg_id, ctx->await_msg_id) != 0) {
            log_debug("\nAutotest: Skipping reply '%s' for session '%s', expecting session "
                      "'%s' msg '%s'",
                      C_or(msg_id, ""), C_or(session_name, ""), C(ctx->await_session),
                      C(ctx->await_msg_id));
            return;
        }
        ctx->reply_received = true;
    }
    tessor_ut_step_t *step = ctx->cur_step;
    // One reply answers a step; a later one is not the step's.
    if (ctx->state != TESSOR_UT_STATE_RUNTEST || step == nullptr || ctx->reply_done) {
        log_debug2("\nautotest: finish reply");
        return;
    }
    // The verdict starts afresh here and is set again only by the checks below, so it must come
    // before them.
    step->bad_response = false;
    step->got_type = kind;
    step->ran = true;
    if (kind != step->result_type) {
        // A step with no stated result type accepts whatever comes: the reply is noted as its
        // result but neither flagged nor checked further.
        if (step->result_type != TESSOR_UT_RESULT_NONE) {
            step->bad_response = true;
            ctx->reply_done = true;
            log_info("\nError: step %s in test '%s/%s'\nGot response type '%s', expected "
                     "'%s'\n",
                     C(step->name), C(ctx->cur_suite->name), C(run_test_name(ctx)),
                     C(response_type_str(kind)), C(response_type_str(step->result_type)));
        }
    } else if (kind >= TESSOR_UT_RESULT_NO_REPLY && kind <= TESSOR_UT_RESULT_OK) {
        ctx->reply_done = true;
    } else if (kind == TESSOR_UT_RESULT_DATA) {
        if (!ctx->reply_done && reply != nullptr) {
            validate_reply_data(server_cb, step, reply);
        }
        ctx->reply_done = true;
    } else if (kind == TESSOR_UT_RESULT_ERROR) {
        check_error_reply(step, reply);
        ctx->reply_done = true;
    } else {
        set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
    }
    log_debug2("\nautotest: finish reply");
}

void tessor_ut_line_running(server_cb_t *server_cb, bool running) {
    // To be called with true before a suite line is run and with false after it. One block is held
    // at a time, so a second call with true takes the place of the first.
    g_line_block = running ? server_cb : nullptr;
}

bool tessor_ut_reply_lost(server_cb_t *server_cb, session_cb_t *session_cb, status_t res) {
    if (server_cb == nullptr || session_cb == nullptr || !tessor_ut_active(server_cb)) {
        return false;
    }
    tessor_ut_context_t *ctx = ctx_of(server_cb);
    const xmlChar *name = get_session_name(session_cb);
    // Only the loss of the awaited reply is handled: nothing happens when no reply is awaited,
    // when it has already come, or when another session was lost. False tells the caller that the
    // loss was not the suite's.
    if (!ctx->waiting || ctx->reply_received || ctx->await_session == nullptr ||
        name == nullptr || xml_strcmp(name, ctx->await_session) != 0) {
        return false;
    }
    enable_log_trace();
    // Set before anything else, so that tessor_ut_got_reply stops waiting and a second report of
    // the same loss is turned away by the test above.
    ctx->reply_received = true;
    if (res == STATUS_SESSION_FAILED) {
        log_error("\n\nsession '%s' has died", C(name));
        // Every later line of the run would meet a session that is gone.
        stop_session_gone(server_cb, name, true);
        return true;
    }
    // With any other status the session may still serve later lines, so this is handled like a
    // command that returned the error: the step's test is given up and the run can go on.
    tessor_ut_handle_return(server_cb, res);
    return true;
}

session_cb_t *tessor_ut_line_session(server_cb_t *server_cb, session_cb_t *session_cb,
                                     const xmlChar *line) {
    if (server_cb == nullptr) {
        return nullptr;
    }
    const xmlChar *target = tessor_ut_get_target_session(server_cb, session_cb);
    // No target means the line runs on the session the caller passed in. A null result from this
    // function means the line must not be run; if a suite was running, it has been stopped by
    // then.
    session_cb_t *named = target != nullptr ? find_session_cb(server_cb, target) : session_cb;
    if (named == nullptr) {
        tessor_ut_session_missing(server_cb, target);
        return nullptr;
    }
    // Not connected, with no connect on its way: a line that needs the session's device
    // or its data would fail for that alone, and so would every later one. A line that
    // connects it, or needs no session, runs.
    const bool unconnected = !session_connected(named) && named->state != MGR_STATE_BRINGUP;
    if (unconnected && line != nullptr && line_reaches_session(server_cb, line)) {
        stop_session_gone(server_cb, get_session_name(named), false);
        return nullptr;
    }
    return named;
}

void tessor_ut_session_missing(server_cb_t *server_cb, const xmlChar *name) {
    stop_session_gone(server_cb, name, false);
}

void tessor_ut_stop(server_cb_t *server_cb, status_t res, const char *text) {
    if (server_cb == nullptr) {
        return;
    }
    tessor_ut_context_t *ctx = ctx_of(server_cb);
    enable_log_trace();
    tessor_ut_suite_t *suite = ctx->cur_suite;
    const char *suite_name = suite != nullptr ? C(suite->name) : "";
    // The suite had already ended and its verdict was given by finish_test_suite, so no failure is
    // recorded here; only the exit status is set and the log closed.
    if (ctx->state == TESSOR_UT_STATE_DONE) {
        ctx->active = false;
        ctx->exit_status = res;
        close_run_log(ctx);
        log_debug("\nFinished test-suite '%s': %s\n", suite_name,
                  text != nullptr ? text : get_error_string(res));
        return;
    }
    if (!running_state(ctx->state)) {
        if (ctx->state != TESSOR_UT_STATE_ERROR) {
            check_known_state(ctx->state);
        }
        log_error("\nError: no test-suite is active");
        return;
    }
    ctx->active = false;
    // A stopped run is over: the log it opened is closed so later output comes back.
    close_run_log(ctx);
    // Stopped before its end, the suite did not pass (it shows FAIL or ERROR).
    run_failed(server_cb, res);
    // A stop without an error still counts as a cancelled run: STATUS_OK ends in the done state
    // with STATUS_CANCELED as exit status, whereas STATUS_SESSION_FAILED ends in the error state
    // and is kept as it is.
    if (res == STATUS_OK || res == STATUS_CANCELED) {
        ctx->state = TESSOR_UT_STATE_DONE;
        ctx->exit_status = STATUS_CANCELED;
        if (suite != nullptr) {
            suite->result_status = STATUS_CANCELED;
        }
    } else {
        ctx->state = TESSOR_UT_STATE_ERROR;
        ctx->exit_status = res;
        if (suite != nullptr) {
            suite->shown_state = TESSOR_UT_STATE_ERROR;
        }
    }
    log_debug3("\nStopping test-suite '%s': %s\n", suite_name,
               text != nullptr ? text : get_error_string(ctx->exit_status));
}
