// The test-suite runner's reply check, no server: a table of reply kind x expected kind x
// record file (absent, equal, different, unreadable) x expected error parts, giving the
// step's failure flags, the messages and the words of the suite display. Then the
// joining of set-up lines (quotes inside a line stay).

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine_started.h"
#include "mgr/mgr_load.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_ut_run.h"
#include "qorv/xml_wr.h"
#include "test_support/log_check.h"

namespace {

using etest::EngineStarted;
namespace fs = std::filesystem;

// Kept as a complete attribute so that reply_xml can paste it into the start tag. Child elements
// without an xmlns of their own inherit this namespace.
const char *const kNs = "xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"";

// Wraps a body in a complete reply document. Its message-id is the "1" that the table test also
// passes to tessor_ut_handle_reply.
std::string reply_xml(const std::string &body) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rpc-reply ") + kNs +
           " message-id=\"1\">" + body + "</rpc-reply>\n";
}

// Differs from kData2 in one leaf value, a against b, so the "different" rows fail on content and
// not on structure.
const std::string kData1 =
    reply_xml("<data><settings xmlns=\"urn:t\"><hostname>a</hostname></settings></data>");
const std::string kData2 =
    reply_xml("<data><settings xmlns=\"urn:t\"><hostname>b</hostname></settings></data>");
// A reply without children. When data is expected it passes, but it is neither compared nor
// recorded, so no record file appears.
const std::string kEmpty = reply_xml("");
const std::string kOk = reply_xml("<ok/>");
// The expected error-info entries name child elements, so "bad-element" matches the element here
// whatever its value x is.
const std::string kError = reply_xml(
    "<rpc-error><error-type>application</error-type><error-tag>data-exists</error-tag>"
    "<error-severity>error</error-severity><error-app-tag>too-big</error-app-tag>"
    "<error-info><bad-element>x</bad-element></error-info></rpc-error>");

// State of the record file before the reply arrives: missing, written from the same reply, written
// from kData2, or cut off in the middle of the XML.
enum class Record { absent, equal, different, unreadable };

// The rows are initialised by position, so a field that is added or moved here must be added or
// moved in every row. kind is what arrives and expected is what the step asks for; most of the
// outcome follows from that pair.
struct Case {
    const char *name;
    uint32_t kind;               // kind of the reply received
    const std::string *reply;
    uint32_t expected;           // the step's result type
    const char *error_tag;       // expected parts (NULL: none)
    const char *error_app_tag;
    std::vector<const char *> error_infos;
    Record record;
    // outcome
    bool bad_response, bad_error_tag, bad_error_app_tag, missing_error_info;
    // Parts of the error messages, in the order in which they are logged. The unreadable record
    // gives two: the parser's refusal and then the runner's own line.
    std::vector<std::string> errors;      // error messages announced
    std::vector<std::string> shown;       // in the full display once the run ended
    // True also for the unreadable row: the damaged file stays in place instead of being replaced
    // by a new recording.
    bool record_after;                    // the record file exists afterwards
};

// Builds suites directly in memory and drives the runner through its own calls, so no server is
// needed. Replies come from XML text through load, and a step's return or a lost session is
// reported by the test itself.
class UtRun : public EngineStarted {
protected:
    // Parses XML into a value tree that the caller must release with val_free_value. Each call
    // overwrites the same reply.xml.
    val_value_t *load(const std::string &xml) {
        fs::path file = root_ / "reply.xml";
        std::ofstream(file) << xml;
        status_t res = STATUS_OK;
        val_value_t *val = mgr_load_extern_file(X(file.c_str()), nullptr, &res);
        // This is EXPECT because ASSERT cannot be used in a function that returns a value. On a
        // parse failure the caller receives null.
        EXPECT_NE(val, nullptr) << xml;
        return val;
    }
};

TEST_F(UtRun, ReplyCheckTable) {
    using K = uint32_t;
    const K data = TESSOR_UT_RESULT_DATA, ok = TESSOR_UT_RESULT_OK,
            error = TESSOR_UT_RESULT_ERROR, none = TESSOR_UT_RESULT_NONE;
    // Among the rows that start without a record file, just the one that both expects and gets
    // data with children creates it. "none accepts data" gets the same reply and leaves no file.
    const std::vector<Case> cases = {
        {"first data reply records", data, &kData1, data, nullptr, nullptr, {}, Record::absent,
         false, false, false, false, {}, {"Step p in test s/t [PASS]"}, true},
        {"same data passes", data, &kData1, data, nullptr, nullptr, {}, Record::equal,
         false, false, false, false, {}, {"[PASS]"}, true},
        {"other data fails", data, &kData1, data, nullptr, nullptr, {}, Record::different,
         true, false, false, false, {}, {"Step p in test s/t [FAIL]"}, true},
        {"unreadable record fails", data, &kData1, data, nullptr, nullptr, {},
         Record::unreadable, true, false, false, false, {"XML input refused", "read recorded file"},
         {"Step p in test s/t [FAIL]"}, true},
        {"data without children is not checked", data, &kEmpty, data, nullptr, nullptr, {},
         Record::absent, false, false, false, false, {}, {"[PASS]"}, false},
        {"ok where data expected", ok, &kOk, data, nullptr, nullptr, {}, Record::absent, true,
         false, false, false, {}, {"Response Type: data", "[FAIL]"}, false},
        {"none accepts data", data, &kData1, none, nullptr, nullptr, {}, Record::absent, false,
         false, false, false, {}, {"[PASS]"}, false},
        {"error where ok expected", error, &kError, ok, nullptr, nullptr, {}, Record::absent,
         true, false, false, false, {}, {"[FAIL]"}, false},
        {"expected error tag", error, &kError, error, "data-exists", "too-big",
         {"bad-element"}, Record::absent, false, false, false, false, {},
         {"error-tag: data-exists [PASS]", "error-app-tag: too-big [PASS]",
          "error-info: bad-element [PASS]"},
         false},
        {"wrong tags and a missing error-info", error, &kError, error, "in-use", "too-small",
         {"bad-element", "bad-value"}, Record::absent, false, true, true, true,
         {"wrong <error-tag>", "no <bad-value> child"},
         {"error-tag: in-use [FAIL: got data-exists]",
          "error-app-tag: too-small [FAIL: got too-big]", "error-info: bad-element [PASS]",
          "error-info: bad-value [FAIL]"},
         false},
        {"error reply without rpc-error", error, &kOk, error, "in-use", "too-small",
         {"bad-element"}, Record::absent, false, true, true, true, {"no <rpc-error>"},
         {"error-tag: in-use [FAIL: got none]", "error-app-tag: too-small [FAIL: got none]",
          "error-info: bad-element [FAIL]"},
         false},
    };
    // Record files go into this directory, and neither the test's ofstream nor a plain file write
    // would create it.
    fs::create_directories(root_ / "home" / ".velorin" / "recordtest");
    tessor_ut_context_t *ctx = &server_cb_->ut_context;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tessor_ut_suite_t *suite = new_suite();
        tessor_ut_test_t *test = new_test();
        tessor_ut_step_t *step = new_step();
        run_test_t *rt = new_run_test(X("t"));
        ASSERT_TRUE(suite && test && step && rt);
        suite->name = xml_strdup(X("s"));
        suite->message_indent = 2;
        test->name = xml_strdup(X("t"));
        step->name = xml_strdup(X("p"));
        step->command = xml_strdup(X("sget /settings"));
        step->result_type = c.expected;
        // A null part stays unset in the step and is not checked: the row "error where ok
        // expected" fails on the reply kind alone, with all three error flags false.
        if (c.error_tag != nullptr) {
            step->error_tag = xml_strdup(X(c.error_tag));
        }
        if (c.error_app_tag != nullptr) {
            step->error_app_tag = xml_strdup(X(c.error_app_tag));
        }
        for (const char *info : c.error_infos) {
            dlq_enque(new_result_error_info(X(info)), &step->error_infoQ);
        }
        dlq_enque(step, &test->stepQ);
        dlq_enque(test, &suite->testQ);
        // The run entry is tied to its test by hand, because this test sets up a run in progress
        // and does not call tessor_ut_start.
        rt->test = test;
        dlq_enque(rt, &suite->run_testQ);
        // With started and ran set, the display treats the suite as one that was executed and
        // gives verdicts for it.
        test->started = true;
        suite->ran = true;

        status_t res = STATUS_OK;
        xmlChar *record = fullspec_for_ut_data(X("s"), X("t"), X("p"), true, false, &res);
        ASSERT_NE(record, nullptr);
        // Every row uses the names s, t and p and so the same path. Without the removal, an
        // "absent" row would find the file of the row before it and compare where it should
        // record. Removing a missing file is no error.
        fs::remove(reinterpret_cast<const char *>(record));
        if (c.record == Record::equal || c.record == Record::different) {
            val_value_t *ref = load(c.record == Record::equal ? *c.reply : kData2);
            // The reference is written from a parsed tree, so "equal" means equal as data; the
            // file need not match the reply text byte for byte.
            ASSERT_EQ(xml_wr_file(record, ref, nullptr, false, true, true, false, false, 0, 2),
                      STATUS_OK);
            val_free_value(ref);
        } else if (c.record == Record::unreadable) {
            // The unclosed elements make the parser refuse the file. The step must then fail,
            // since a reply that could not be compared is no pass.
            std::ofstream(reinterpret_cast<const char *>(record)) << "<rpc-reply><data>";
        }

        // These fields put the runner where it stands after handing out step p: a test is running,
        // and the reply to the current step has not been handled.
        ctx->state = TESSOR_UT_STATE_RUNTEST;
        ctx->active = true;
        ctx->cur_suite = suite;
        ctx->cur_run_test = rt;
        ctx->cur_step = step;
        ctx->reply_done = false;
        // Errors have to be announced before the call that logs them.
        for (const std::string &e : c.errors) {
            vtest::expect_logged_error(e);
        }
        val_value_t *reply = load(*c.reply);
        // Starts after the reply is loaded, so the capture holds what the handling logs and
        // nothing from parsing the input.
        vtest::LogCapture during;
        tessor_ut_handle_reply(server_cb_, session_cb_, c.kind, X("1"), nullptr, reply);
        // The reply is released before the suite is displayed, so text such as "got data-exists"
        // has to come from what the step kept and not from this tree.
        val_free_value(reply);

        EXPECT_EQ(step->bad_response, c.bad_response);
        EXPECT_EQ(step->bad_error_tag, c.bad_error_tag);
        EXPECT_EQ(step->bad_error_app_tag, c.bad_error_app_tag);
        EXPECT_EQ(step->missing_error_info, c.missing_error_info);
        // The kind received is stored on a mismatch too: with ok where data was expected, got_type
        // is the ok kind and bad_response is true.
        EXPECT_EQ(step->got_type, c.kind);
        EXPECT_EQ(fs::exists(reinterpret_cast<const char *>(record)), c.record_after);
        // Absent before and present afterwards means that this reply was recorded, which the log
        // must announce.
        if (c.record == Record::absent && c.record_after) {
            EXPECT_NE(during.text().find("Start to record"), std::string::npos);
        }
        if (c.record == Record::equal) {
            EXPECT_NE(during.text().find("Validate reply data O.K."), std::string::npos);
        }

        // Before the run ended no verdict is shown on the error lines; afterwards it is.
        ctx->active = false;
        ctx->state = TESSOR_UT_STATE_DONE;
        suite->shown_state = TESSOR_UT_STATE_DONE;
        vtest::LogCapture shown;
        show_test_suite(ctx, suite, 3, false);
        for (const std::string &s : c.shown) {
            EXPECT_NE(shown.text().find(s), std::string::npos) << s << "\n" << shown.text();
        }
        // One flag is enough to fail the suite. In the row with the wrong tags bad_response is
        // false, yet the suite line must say [FAIL].
        const bool failed = c.bad_response || c.bad_error_tag || c.bad_error_app_tag ||
                            c.missing_error_info;
        EXPECT_NE(shown.text().find(failed ? "Suite name: s [FAIL]" : "Suite name: s [PASS]"),
                  std::string::npos)
            << shown.text();

        // The context outlives the row, so its pointers are cleared before free_suite releases the
        // records they refer to. The suite was not put on suiteQ, so the row has to free it
        // itself.
        ctx->cur_suite = nullptr;
        ctx->cur_run_test = nullptr;
        ctx->cur_step = nullptr;
        ctx->state = TESSOR_UT_STATE_READY;
        free_suite(suite, true);
        // fullspec_for_ut_data returned a heap string that belongs to the caller.
        free(record);
    }
}

// Set-up lines: a backslash joins a line with the next; quotes inside a line stay (an
// XPath literal), only a pair around the whole line goes.
TEST_F(UtRun, SetupLinesJoinAndKeepInnerQuotes) {
    tessor_ut_context_t *ctx = &server_cb_->ut_context;
    tessor_ut_suite_t *suite = new_suite();
    tessor_ut_test_t *test = new_test();
    ASSERT_TRUE(suite && test);
    suite->name = xml_strdup(X("s"));
    test->name = xml_strdup(X("t"));
    dlq_enque(test, &suite->testQ);
    dlq_enque(new_run_test(X("t")), &suite->run_testQ);
    // Four stored lines give three commands. The first loses its backslash and takes in "depth=2"
    // after the blank already there; the third loses the quotes around it; the last keeps its
    // quotes, because they do not enclose the whole line.
    for (const char *line : {"xget /users[name='x'] \\", "depth=2", "'sget /system'",
                             "sget /a[b='c']"}) {
        dlq_enque(new_rawline(X(line)), &suite->setupQ);
    }
    dlq_enque(suite, &ctx->suiteQ);
    // A start needs a runner that is ready. It is set by hand because the suite was queued
    // directly and not loaded from a file.
    ctx->state = TESSOR_UT_STATE_READY;
    ASSERT_EQ(tessor_ut_start(server_cb_, session_cb_, X("s"), nullptr), STATUS_OK);
    std::vector<std::string> got;
    status_t res = STATUS_OK;
    // Three calls use up all four set-up lines, as the first call takes two of them.
    for (int i = 0; i < 3; ++i) {
        const xmlChar *line = tessor_ut_getline(server_cb_, &res);
        ASSERT_NE(line, nullptr);
        // Copied into a std::string at once, so the comparison does not depend on how long the
        // returned pointer stays valid.
        got.emplace_back(reinterpret_cast<const char *>(line));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"xget /users[name='x'] depth=2", "sget /system",
                                             "sget /a[b='c']"}));
    // The stored lines are unchanged.
    auto *first = static_cast<rawline_t *>(dlq_firstEntry(&suite->setupQ));
    EXPECT_STREQ(reinterpret_cast<const char *>(first->line), "xget /users[name='x'] \\");
    // The test has no steps: it ends at once, and a start run is finished.
    EXPECT_EQ(tessor_ut_getline(server_cb_, &res), nullptr);
    // A null line alone does not say why there is none; this status marks the regular end of the
    // run.
    EXPECT_EQ(res, STATUS_SKIPPED);
    EXPECT_EQ(ctx->state, TESSOR_UT_STATE_DONE);
    EXPECT_FALSE(tessor_ut_active(server_cb_));
    // A test without steps still counts as started once the runner has reached it.
    EXPECT_TRUE(test->started);
}

}  // namespace

namespace {

// A loaded suite "s" with tests "t1" (one step holding a password) and "t2".
tessor_ut_suite_t *add_suite(tessor_ut_context_t *ctx) {
    tessor_ut_suite_t *suite = new_suite();
    suite->name = xml_strdup(X("s"));
    // Each test goes into two lists: testQ holds its definition and run_testQ names it for the
    // run. A delete has to take it out of both, which the Deletes test checks.
    for (const char *name : {"t1", "t2"}) {
        tessor_ut_test_t *test = new_test();
        test->name = xml_strdup(X(name));
        tessor_ut_step_t *step = new_step();
        step->name = xml_strdup(X("p"));
        step->result_type = TESSOR_UT_RESULT_NONE;
        step->command = xml_strdup(X("connect server=h user=u password=secret-pw"));
        dlq_enque(step, &test->stepQ);
        dlq_enque(test, &suite->testQ);
        dlq_enque(new_run_test(X(name)), &suite->run_testQ);
    }
    dlq_enque(suite, &ctx->suiteQ);
    // Stands in for a load, after which a start is accepted.
    ctx->state = TESSOR_UT_STATE_READY;
    return suite;
}

// The step keeps the password so that it replays; displays and banners mask it.
TEST_F(UtRun, PasswordsMaskedInDisplayAndBanners) {
    tessor_ut_context_t *ctx = &server_cb_->ut_context;
    add_suite(ctx);
    // One capture covers the whole test, so the last search for the password looks through the
    // display and the run's messages together.
    vtest::LogCapture shown;
    ASSERT_EQ(run("test-suite show=s full"), STATUS_OK);
    // The expected text stops after "password=" and so does not depend on what the mask looks
    // like.
    EXPECT_NE(shown.text().find("Command: connect server=h user=u password="),
              std::string::npos)
        << shown.text();
    // At debug level the capture also receives what the run logs at that level, so the password
    // check covers those messages as well.
    log_set_log_level(LOG_LEVEL_DEBUG);
    ASSERT_EQ(tessor_ut_start(server_cb_, session_cb_, X("s"), nullptr), STATUS_OK);
    status_t res = STATUS_OK;
    const xmlChar *line = tessor_ut_getline(server_cb_, &res);
    ASSERT_NE(line, nullptr);
    // What the handler runs is the text as recorded.
    EXPECT_STREQ(reinterpret_cast<const char *>(line),
                 "connect server=h user=u password=secret-pw");
    EXPECT_NE(shown.text().find("Starting step p in test 's/t1'"), std::string::npos);
    // This check would pass on an empty capture. The two matches above, for the command and the
    // step banner, show that there was text to search.
    EXPECT_EQ(shown.text().find("secret-pw"), std::string::npos) << shown.text();
    tessor_ut_stop(server_cb_, STATUS_OK, nullptr);
    EXPECT_FALSE(tessor_ut_active(server_cb_));
}

// The deletes: names that could reach a file path are refused, an unknown suite or test
// is an error (225), deleting the last test deletes the suite.
TEST_F(UtRun, Deletes) {
    tessor_ut_context_t *ctx = &server_cb_->ut_context;
    add_suite(ctx);
    struct Row {
        const char *line;
        status_t res;
        const char *error;
    };
    // The name check comes before the lookup: "../s" is no loaded suite either, yet it gives
    // STATUS_INVALID_NAME and not STATUS_NOT_FOUND.
    const Row rows[] = {
        {"test-suite delete suite-name=../s", STATUS_INVALID_NAME, "cannot be part"},
        {"test-suite delete suite-name=nosuch", STATUS_NOT_FOUND, "'nosuch' not found"},
        {"test-suite delete-test suite-name=nosuch test-name=t1", STATUS_NOT_FOUND,
         "'nosuch' not found"},
        {"test-suite delete-test suite-name=s test-name=nosuch", STATUS_NOT_FOUND,
         "test-name='nosuch' not found"},
        {"test-suite delete-test suite-name=s test-name=a/b", STATUS_INVALID_NAME,
         "cannot be part"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        vtest::expect_logged_error(row.error);
        vtest::expect_logged_error("");  // the command line's own failure line
        EXPECT_EQ(run(row.line), row.res);
        // A refused delete leaves the suite in the queue, so each row starts from the same state.
        EXPECT_EQ(dlq_count(&ctx->suiteQ), 1u);
    }
    EXPECT_EQ(run("test-suite delete-test suite-name=s test-name=t1"), STATUS_OK);
    // Looked up again after the delete, so that the checks read what the queue holds now and do
    // not rest on an earlier pointer.
    tessor_ut_suite_t *suite = find_suite(&ctx->suiteQ, nullptr, X("s"));
    ASSERT_NE(suite, nullptr);
    EXPECT_EQ(find_test(suite, X("t1")), nullptr);
    // Of the two run entries only the one for t2 is left. An entry for the deleted t1 would let a
    // later start refer to a test that is gone.
    EXPECT_EQ(dlq_count(&suite->run_testQ), 1u);
    // t2 is the last test, so the suite goes with it and the pointer suite must not be used after
    // this line.
    EXPECT_EQ(run("test-suite delete-test suite-name=s test-name=t2"), STATUS_OK);
    EXPECT_TRUE(dlq_empty(&ctx->suiteQ));
    // While a run is active every change is refused (257) and the run goes on.
    add_suite(ctx);
    ASSERT_EQ(tessor_ut_start(server_cb_, session_cb_, X("s"), nullptr), STATUS_OK);
    // x.conf is not created by this test. The answer is still STATUS_RESOURCE_IN_USE, so the check
    // for an active run comes before the file is opened.
    for (const char *line : {"test-suite delete suite-name=s", "test-suite load=x.conf",
                             "test-suite start=s"}) {
        vtest::expect_logged_error("tests are active");
        vtest::expect_logged_error("");
        EXPECT_EQ(run(line), STATUS_RESOURCE_IN_USE) << line;
    }
    EXPECT_TRUE(tessor_ut_active(server_cb_));
    tessor_ut_stop(server_cb_, STATUS_OK, nullptr);
}

}  // namespace

namespace {

// A loaded suite "v": test "t1" with steps "ok1" (expects ok) and "none1" (expects none),
// test "t2" with step "d1" (expects data).
tessor_ut_suite_t *add_checked_suite(tessor_ut_context_t *ctx) {
    tessor_ut_suite_t *suite = new_suite();
    suite->name = xml_strdup(X("v"));
    struct StepDef {
        const char *test, *step;
        uint32_t expected;
    };
    // Three rows make two tests. The first creates t1, the second finds it and adds a step, and
    // the third creates t2. The order of the rows is the order in which the steps are handed out.
    const StepDef defs[] = {{"t1", "ok1", TESSOR_UT_RESULT_OK},
                            {"t1", "none1", TESSOR_UT_RESULT_NONE},
                            {"t2", "d1", TESSOR_UT_RESULT_DATA}};
    for (const StepDef &d : defs) {
        tessor_ut_test_t *test = find_test(suite, X(d.test));
        if (test == nullptr) {
            test = new_test();
            test->name = xml_strdup(X(d.test));
            dlq_enque(test, &suite->testQ);
            // Queued just when the test is new. An entry per step would list t1 for running twice.
            dlq_enque(new_run_test(X(d.test)), &suite->run_testQ);
        }
        tessor_ut_step_t *step = new_step();
        step->name = xml_strdup(X(d.step));
        step->result_type = d.expected;
        // The command text is not executed in these tests: they fetch the line with
        // tessor_ut_getline and report its outcome themselves.
        step->command = xml_strdup(X("pwd"));
        dlq_enque(step, &test->stepQ);
    }
    dlq_enque(suite, &ctx->suiteQ);
    ctx->state = TESSOR_UT_STATE_READY;
    return suite;
}

// Returns the step still held by the suite, so a test can read its flags after each call. The
// names must exist, as callers use the result without a null check.
tessor_ut_step_t *step_named(tessor_ut_suite_t *suite, const char *test, const char *step) {
    return find_step(find_test(suite, X(test)), X(step));
}

// "v" loaded and started, its first step handed out.
tessor_ut_suite_t *start_checked_suite(server_cb_t *server_cb, session_cb_t *session_cb) {
    // Brings the runner to the point where ok1 is the current step and its line has been handed
    // out but not reported back. The calls under test then act on ok1.
    tessor_ut_suite_t *suite = add_checked_suite(&server_cb->ut_context);
    EXPECT_EQ(tessor_ut_start(server_cb, session_cb, X("v"), nullptr), STATUS_OK);
    status_t res = STATUS_OK;
    EXPECT_NE(tessor_ut_getline(server_cb, &res), nullptr);
    return suite;
}

// A step is marked run only once its line ran; a step that expects a reply but whose line
// sent no request fails (it checked nothing); one that expects none passes.
TEST_F(UtRun, StepsRunAndCheckedOnlyWhenTheyWere) {
    tessor_ut_context_t *ctx = &server_cb_->ut_context;
    tessor_ut_suite_t *suite = start_checked_suite(server_cb_, session_cb_);
    tessor_ut_step_t *ok1 = step_named(suite, "t1", "ok1");
    EXPECT_FALSE(ok1->ran) << "handed out is not run";
    vtest::expect_logged_error("step ok1 in test 'v/t1' sent no request");
    // Reports that the line returned without trouble although no reply was handled in between. For
    // a step that expects ok this is a failure despite STATUS_OK.
    tessor_ut_handle_return(server_cb_, STATUS_OK);
    EXPECT_TRUE(ok1->ran);
    EXPECT_TRUE(ok1->bad_response);
    status_t res = STATUS_OK;
    // The run goes on after the failed step: the next line belongs to none1, which expects no
    // reply and passes on the same kind of return.
    ASSERT_NE(tessor_ut_getline(server_cb_, &res), nullptr);
    tessor_ut_handle_return(server_cb_, STATUS_OK);
    tessor_ut_step_t *none1 = step_named(suite, "t1", "none1");
    EXPECT_TRUE(none1->ran);
    EXPECT_FALSE(none1->bad_response);
    // Stopped before anything of t2 is handed out, which is why the display below must call t2
    // [NOT RUN].
    tessor_ut_stop(server_cb_, STATUS_OK, nullptr);
    vtest::LogCapture shown;
    show_test_suite(ctx, suite, 3, false);
    EXPECT_NE(shown.text().find("Step ok1 in test v/t1 [FAIL]"), std::string::npos)
        << shown.text();
    EXPECT_NE(shown.text().find("Step none1 in test v/t1 [PASS]"), std::string::npos);
    // The open bracket at the end matters: the display may name step d1 but must not attach a
    // verdict to it.
    EXPECT_EQ(shown.text().find("Step d1 in test v/t2 ["), std::string::npos) << shown.text();
    EXPECT_NE(shown.text().find("Test name: v/t2 [NOT RUN]"), std::string::npos);
}

// A start after a load (the runner is ready again) begins from clean results: nothing of
// the last run's verdicts stays.
TEST_F(UtRun, StartAfterALoadShowsNothingOfTheLastRun) {
    tessor_ut_context_t *ctx = &server_cb_->ut_context;
    tessor_ut_suite_t *suite = start_checked_suite(server_cb_, session_cb_);
    vtest::expect_logged_error("sent no request");
    tessor_ut_handle_return(server_cb_, STATUS_OK);
    tessor_ut_stop(server_cb_, STATUS_OK, nullptr);
    tessor_ut_step_t *ok1 = step_named(suite, "t1", "ok1");
    // Makes sure that a failure from the first run is really there. Otherwise the checks after the
    // second start would prove nothing.
    ASSERT_TRUE(ok1->bad_response);
    ctx->state = TESSOR_UT_STATE_READY;   // as a load of another file leaves it
    ASSERT_EQ(tessor_ut_start(server_cb_, session_cb_, X("v"), nullptr), STATUS_OK);
    // No line is fetched after the second start, so every flag seen here is either cleared by the
    // start or left over from the first run.
    EXPECT_FALSE(ok1->ran);
    EXPECT_FALSE(ok1->bad_response);
    // A start does not mark tests as started; that happens when tessor_ut_getline reaches them.
    EXPECT_FALSE(find_test(suite, X("t1"))->started);
    EXPECT_EQ(suite->result_status, STATUS_OK);
    tessor_ut_stop(server_cb_, STATUS_OK, nullptr);
}

// A step on a session that is not connected: the run stops (225) saying which session,
// and neither the step nor its test shows a verdict of a run that did not happen.
TEST_F(UtRun, MissingSessionStopsTheRunWithoutAVerdictForWhatDidNotRun) {
    tessor_ut_context_t *ctx = &server_cb_->ut_context;
    tessor_ut_suite_t *suite = start_checked_suite(server_cb_, session_cb_);
    vtest::expect_logged_error("runs on session 't1', which is not connected");
    // The capture is open before the call because the call itself prints the closing report;
    // show_test_suite is not used here.
    vtest::LogCapture shown;
    // This "t1" is the name of a session and only looks like that of the test. The step had been
    // handed out, but its line did not run.
    tessor_ut_session_missing(server_cb_, X("t1"));
    // The run has ended by itself, so no tessor_ut_stop follows.
    EXPECT_FALSE(tessor_ut_active(server_cb_));
    EXPECT_EQ(ctx->state, TESSOR_UT_STATE_ERROR);
    EXPECT_EQ(ctx->exit_status, STATUS_NOT_FOUND);
    EXPECT_FALSE(step_named(suite, "t1", "ok1")->ran);
    EXPECT_NE(shown.text().find("Suite name: v [ERROR]"), std::string::npos) << shown.text();
    EXPECT_NE(shown.text().find("Test name: v/t1 [NOT RUN]"), std::string::npos)
        << shown.text();
    // Nothing was executed, so [PASS] must not appear anywhere in the report.
    EXPECT_EQ(shown.text().find("[PASS]"), std::string::npos) << shown.text();
}

}  // namespace

namespace {

// A suite's line on a session that has no connection: one that would reach the session
// (a request, a view of its data) stops the run there naming the session, one report;
// one that needs no session, or connects one, runs on it.
TEST_F(UtRun, ALineOnASessionWithNoConnectionStopsTheRunOnlyWhenItWouldReachIt) {
    // The whole table rests on this: on a connected session no row would have a reason to stop.
    ASSERT_FALSE(session_connected(session_cb_));
    struct Row {
        const char *line;
        bool stops;
    };
    // Arguments decide as well as the command word. "show brief modules" stops but "show brief
    // version" does not, and "$x = sget /interfaces" stops while "$b = 1" does not, so an
    // assignment is judged by its right side. An ambiguous "show s" and an unknown command count
    // as reaching the session.
    const Row rows[] = {
        {"sget /interfaces", true},
        {"get-config source=running", true},
        {"$x = sget /interfaces", true},
        {"show running", true},
        {"show run", true},
        {"show brief modules", true},
        {"show s", true},   // session, session-vars, subscriptions, system...
        {"show /interfaces", true},
        {"nvsave", true},
        {"refresh-library", true},
        {"list modules", true},
        {"eventlog", true},
        {"test-suite start=v", true},
        {"nosuch-command", true},
        {"$b = 1", false},
        {"show vars", false},
        {"show brief version", false},
        {"show var=b", false},
        {"show connected", false},
        {"test-suite show=v", false},
        {"connect server=127.0.0.1 user=u", false},
        {"session set-current=default", false},
        {"log-info 'here'", false},
        {"pwd", false},
    };
    tessor_ut_context_t *ctx = &server_cb_->ut_context;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        tessor_ut_suite_t *suite = start_checked_suite(server_cb_, session_cb_);
        if (row.stops) {
            // The message names ok1 because start_checked_suite left it as the current step,
            // although the line being judged is the row's and not the step's own command.
            vtest::expect_logged_error(
                "step ok1 of test 't1' runs on session 'default', which is not connected");
        }
        vtest::LogCapture shown;
        // Decides for one line and does not run it. The result is the session to run it on, or
        // null when the run was stopped.
        session_cb_t *on = tessor_ut_line_session(server_cb_, session_cb_, X(row.line));
        if (!row.stops) {
            EXPECT_EQ(on, session_cb_);
            EXPECT_TRUE(tessor_ut_active(server_cb_));
            // A row that does not stop leaves the run active, and the next row's start would be
            // refused while it is.
            tessor_ut_stop(server_cb_, STATUS_OK, nullptr);
        } else {
            EXPECT_EQ(on, nullptr);
            EXPECT_FALSE(tessor_ut_active(server_cb_));
            EXPECT_EQ(ctx->state, TESSOR_UT_STATE_ERROR);
            EXPECT_FALSE(step_named(suite, "t1", "ok1")->ran);
            const std::string text = shown.text();
            EXPECT_NE(text.find("Suite name: v [ERROR]"), std::string::npos) << text;
            // The second search begins one character after the first match, so it can only find
            // another report. With a first match at 40 it starts at 41.
            EXPECT_EQ(text.find("Suite name: v", text.find("Suite name: v") + 1),
                      std::string::npos)
                << "one report: " << text;
            EXPECT_NE(text.find("Test name: v/t1 [NOT RUN]"), std::string::npos) << text;
            // Tests the run had not reached are listed as well, so the report accounts for the
            // entire suite.
            EXPECT_NE(text.find("Test name: v/t2 [NOT RUN]"), std::string::npos) << text;
        }
        // A stopped run leaves the error state behind. The runner is made ready again so that the
        // next row can start.
        ctx->state = TESSOR_UT_STATE_READY;
    }
}

// The session a step waits on is lost: the step ran and failed, the run stops there
// (nothing after it runs) and says so once, naming the session.
TEST_F(UtRun, ASessionLostUnderAStepStopsTheRunWithOneReport) {
    tessor_ut_context_t *ctx = &server_cb_->ut_context;
    tessor_ut_suite_t *suite = start_checked_suite(server_cb_, session_cb_);
    // These three fields describe a step whose request is out and whose reply has not come. The
    // session name is a heap copy, so the context holds a string of its own.
    ctx->waiting = true;
    ctx->reply_received = false;
    ctx->await_session = xml_strdup(X("default"));
    // Two messages are expected: one for the death of the session, and one that ties the loss to
    // the waiting step.
    vtest::expect_logged_error("session 'default' has died");
    vtest::expect_logged_error("step ok1 of test 't1' got no reply from session 'default', "
                               "which was lost");
    vtest::LogCapture shown;
    // The call ends the run itself, so no tessor_ut_stop is needed after it.
    EXPECT_TRUE(tessor_ut_reply_lost(server_cb_, session_cb_, STATUS_SESSION_FAILED));
    EXPECT_FALSE(tessor_ut_active(server_cb_));
    EXPECT_EQ(ctx->state, TESSOR_UT_STATE_ERROR);
    EXPECT_EQ(ctx->exit_status, STATUS_SESSION_FAILED);
    tessor_ut_step_t *ok1 = step_named(suite, "t1", "ok1");
    // Unlike a step whose session was missing from the start, this one counts as run, because its
    // request had been sent. The failure is noted in command_failed, as there was no reply to
    // judge.
    EXPECT_TRUE(ok1->ran);
    EXPECT_TRUE(ok1->command_failed);
    const std::string text = shown.text();
    EXPECT_NE(text.find("Suite name: v [ERROR]"), std::string::npos) << text;
    EXPECT_EQ(text.find("Suite name: v", text.find("Suite name: v") + 1), std::string::npos)
        << "one report: " << text;
    // The test gets [FAIL] while the suite gets [ERROR]: a step of t1 ran and failed, but the run
    // as a whole was cut short.
    EXPECT_NE(text.find("Test name: v/t1 [FAIL]"), std::string::npos) << text;
    EXPECT_NE(text.find("Test name: v/t2 [NOT RUN]"), std::string::npos) << text;
    status_t res = STATUS_OK;
    EXPECT_EQ(tessor_ut_getline(server_cb_, &res), nullptr) << "nothing after it runs";
}

}  // namespace
