// Test recording without a server: which lines make steps, the line rebuilt from a
// completed input, the first reply of a step and its files, finish and cancel.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "engine_started.h"
#include "pemb/tessor_record_test.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_ut_run.h"
#include "pemb/tessor_util.h"
#include "qorv/qorv.h"
#include "qorv/val.h"
#include "test_support/log_check.h"

namespace {

using etest::EngineStarted;
namespace fs = std::filesystem;

const char *S(const xmlChar *text) {
    return text != nullptr ? reinterpret_cast<const char *>(text) : "<null>";
}

val_value_t *node(const char *name, const char *text = nullptr) {
    val_value_t *val = val_new_value();
    val_set_name(val, X(name));
    if (text != nullptr) {
        val_set_string(val, X(text));
    } else {
        val->btyp = QORV_BT_CONTAINER;
    }
    return val;
}

val_value_t *with(val_value_t *parent, val_value_t *child) {
    val_add_child(child, parent);
    return parent;
}

class Recorder : public EngineStarted {
protected:
    tessor_ut_context_t &rc() { return server_cb_->rt_context; }

    // One typed line as the command-line handler runs it.
    status_t line(const std::string &text) {
        set_cur_record_step_done(server_cb_, false);
        return run(text);
    }

    tessor_ut_test_t *test() {
        if (rc().cur_suite == nullptr) {
            return nullptr;
        }
        return static_cast<tessor_ut_test_t *>(dlq_firstEntry(&rc().cur_suite->testQ));
    }

    std::vector<std::string> commands() {
        std::vector<std::string> out;
        tessor_ut_test_t *t = test();
        for (auto *step = t != nullptr ? static_cast<tessor_ut_step_t *>(dlq_firstEntry(&t->stepQ))
                                       : nullptr;
             step != nullptr; step = static_cast<tessor_ut_step_t *>(dlq_nextEntry(step))) {
            out.push_back(std::string(S(step->name)) + ":" + S(step->command));
        }
        return out;
    }

    obj_template_t *rpc(const char *module, const char *name) {
        qorv_module_t *mod = qorv_find_module(X(module), nullptr);
        return mod != nullptr ? qorv_find_rpc(mod, X(name)) : nullptr;
    }

    fs::path recordtest() { return root_ / "home" / ".velorin" / "recordtest"; }
    fs::path suites_file() { return root_ / "home" / ".velorin" / "tessor_tests.conf"; }
};

// Lines make steps named 1, 2, 3 with the session they ran on; the recorder's own
// command, the input-steering commands and paused lines make none.
TEST_F(Recorder, EachDispatchedLineIsOneStep) {
    ASSERT_EQ(line("record-test start suite-name=S test-name=T"), STATUS_OK);
    ASSERT_TRUE(is_test_recording_on(server_cb_));
    EXPECT_EQ(line("$answer = 42"), STATUS_OK);
    EXPECT_EQ(line("help"), STATUS_OK);
    // Excluded commands (called as the dispatchers do): no step.
    // (run-script is no command of this client.)
    for (const char *name : {"test-suite", "while", "recall", "else", "if", "end", "run",
                             "quit", "record-test"}) {
        SCOPED_TRACE(name);
        obj_template_t *obj = rpc("tessor", name);
        ASSERT_NE(obj, nullptr);
        set_cur_record_step_done(server_cb_, false);
        EXPECT_EQ(new_record_step(server_cb_, session_cb_, obj, X(name)), STATUS_OK);
    }
    EXPECT_EQ(line("record-test pause"), STATUS_OK);
    EXPECT_EQ(line("help"), STATUS_OK);
    EXPECT_EQ(line("$paused = 1"), STATUS_OK);
    EXPECT_EQ(line("record-test resume"), STATUS_OK);
    EXPECT_EQ(line("$after = 2"), STATUS_OK);
    // The hooks of one line make one step.
    EXPECT_EQ(new_record_step(server_cb_, session_cb_, nullptr, X("$again = 3")), STATUS_OK);
    const std::vector<std::string> want = {"1:$answer = 42", "2:help", "3:$after = 2"};
    EXPECT_EQ(commands(), want);
    tessor_ut_test_t *t = test();
    ASSERT_NE(t, nullptr);
    for (auto *step = static_cast<tessor_ut_step_t *>(dlq_firstEntry(&t->stepQ)); step != nullptr;
         step = static_cast<tessor_ut_step_t *>(dlq_nextEntry(step))) {
        EXPECT_STREQ(S(step->session_name), S(get_session_name(session_cb_)));
    }
    EXPECT_EQ(line("record-test cancel"), STATUS_OK);
    EXPECT_FALSE(is_test_recording_on(server_cb_));
}

// The line rebuilt from a completed input: parameters left at their defaults are not
// written, a password is kept as typed, source=running; a complex value makes no step.
TEST_F(Recorder, CompletedInputIsRecordedAsItsLine) {
    struct Row {
        const char *module;
        const char *rpc;
        const char *args;
        status_t res;
        const char *recorded;   // nullptr: no step
    };
    const Row rows[] = {
        {"tessor", "connect", "server=10.0.0.1 user=ann password='a b'", STATUS_OK,
         "connect server=10.0.0.1 user=ann password=\"a b\""},
        {"tessor", "connect", "server=h user=u password=plain", STATUS_OK,
         "connect server=h user=u password=plain"},
        {"quib-netconf", "get-config", "source=running", STATUS_OK, "get-config source=running"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args);
        ASSERT_EQ(line("record-test start suite-name=S test-name=T"), STATUS_OK);
        obj_template_t *obj = rpc(row.module, row.rpc);
        ASSERT_NE(obj, nullptr);
        status_t res = STATUS_OK;
        val_value_t *valset = get_valset(server_cb_, session_cb_, obj, X(row.args), &res);
        ASSERT_EQ(res, STATUS_OK);
        ASSERT_NE(valset, nullptr);
        set_cur_record_step_done(server_cb_, false);
        EXPECT_EQ(record_new_step_valset(server_cb_, session_cb_, obj, valset), row.res);
        val_free_value(valset);
        if (row.recorded != nullptr) {
            ASSERT_EQ(commands().size(), 1u);
            EXPECT_EQ(commands()[0], std::string("1:") + row.recorded);
            // The dispatcher's hook for the same line adds nothing.
            EXPECT_EQ(new_record_step(server_cb_, session_cb_, obj, X(row.args)), STATUS_OK);
            EXPECT_EQ(commands().size(), 1u);
        }
        EXPECT_EQ(line("record-test cancel"), STATUS_OK);
    }
    // A node with no command-line form cannot be rebuilt: the line as typed is the step
    // when it gives that node itself; asked for at the prompt, the error says that no
    // step is made, and none is.
    struct ComplexRow {
        const char *typed;
        bool recorded;
    };
    const ComplexRow complex_rows[] = {
        {"get-config source=running entry=x", true},
        {"get-config source=running entry x", true},
        {"get-config source=running", false},
        {"get-config source=running entryway=x", false},
    };
    for (const ComplexRow &row : complex_rows) {
        SCOPED_TRACE(row.typed);
        ASSERT_EQ(line("record-test start suite-name=S test-name=T"), STATUS_OK);
        obj_template_t *obj = rpc("quib-netconf", "get-config");
        val_value_t *valset = val_new_value();
        val_init_from_template(valset, obj_get_input(obj));
        val_value_t *list = node("entry");
        list->btyp = QORV_BT_LIST;
        val_add_child(list, valset);
        set_cur_record_step_done(server_cb_, false);
        {
            vtest::LogCapture quiet;
            EXPECT_EQ(record_new_step_valset(server_cb_, session_cb_, obj, valset), STATUS_OK);
            EXPECT_EQ(quiet.text().find("complex"), std::string::npos) << quiet.text();
        }
        val_free_value(valset);
        EXPECT_TRUE(commands().empty());
        if (!row.recorded) {
            vtest::expect_logged_error("cannot record complex value 'entry'");
        }
        EXPECT_EQ(new_record_step(server_cb_, session_cb_, obj, X(row.typed)),
                  row.recorded ? STATUS_OK : STATUS_INVALID_VALUE);
        if (row.recorded) {
            ASSERT_EQ(commands().size(), 1u);
            EXPECT_EQ(commands()[0], std::string("1:") + row.typed);
        } else {
            EXPECT_TRUE(commands().empty());
        }
        EXPECT_EQ(line("record-test cancel"), STATUS_OK);
    }
}

// The first reply of a step is its result; data goes to private record and request
// files; an error keeps its tag; a file that cannot be written is named.
TEST_F(Recorder, FirstReplyOfAStepAndItsFiles) {
    ASSERT_EQ(line("record-test start suite-name=S test-name=T"), STATUS_OK);
    ASSERT_EQ(line("$a = 1"), STATUS_OK);
    val_value_t *reply = with(node("rpc-reply"), with(node("data"), node("name", "x")));
    val_value_t *request = with(node("get-config"), node("filter", "f"));
    EXPECT_EQ(record_step_reply(server_cb_, session_cb_, 4, X("get-config"), request, reply),
              STATUS_OK);
    val_value_t *error =
        with(node("rpc-reply"), with(node("rpc-error"), node("error-tag", "invalid-value")));
    // Later replies of the same step change nothing.
    EXPECT_EQ(record_step_reply(server_cb_, session_cb_, 5, nullptr, nullptr, error), STATUS_OK);
    ASSERT_EQ(line("$b = 2"), STATUS_OK);
    EXPECT_EQ(record_step_reply(server_cb_, session_cb_, 5, nullptr, nullptr, error), STATUS_OK);
    ASSERT_EQ(line("$c = 3"), STATUS_OK);
    EXPECT_EQ(record_step_reply(server_cb_, session_cb_, 9, nullptr, nullptr, nullptr),
              STATUS_INVALID_VALUE);
    tessor_ut_test_t *t = test();
    ASSERT_NE(t, nullptr);
    auto *s1 = static_cast<tessor_ut_step_t *>(dlq_firstEntry(&t->stepQ));
    auto *s2 = static_cast<tessor_ut_step_t *>(dlq_nextEntry(s1));
    EXPECT_EQ(s1->result_type, 4u);
    EXPECT_EQ(s1->error_tag, nullptr);
    EXPECT_EQ(s2->result_type, 5u);
    EXPECT_STREQ(S(s2->error_tag), "invalid-value");
    for (const char *kind : {"record", "req"}) {
        fs::path file = recordtest() / (std::string("S_T_1_") + kind + ".xml");
        SCOPED_TRACE(file.string());
        ASSERT_TRUE(fs::exists(file));
        struct stat st = {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find(std::string(kind) == "record" ? "<name>x</name>"
                                                                : "<filter>f</filter>"),
                  std::string::npos)
            << text.str();
    }
    // Paused: no reply reaches a step.
    ASSERT_EQ(line("record-test pause"), STATUS_OK);
    auto *s3 = static_cast<tessor_ut_step_t *>(dlq_lastEntry(&t->stepQ));
    EXPECT_EQ(record_step_reply(server_cb_, session_cb_, 3, nullptr, nullptr, nullptr), STATUS_OK);
    EXPECT_EQ(s3->result_type, 0u);
    ASSERT_EQ(line("record-test resume"), STATUS_OK);

    // The reply-file folder is no folder: the write fails and says which file.
    fs::remove_all(recordtest());
    { std::ofstream(recordtest()) << "not a folder"; }
    ASSERT_EQ(line("$d = 4"), STATUS_OK);
    vtest::expect_logged_error("S_T_4_record.xml");
    EXPECT_NE(record_step_reply(server_cb_, session_cb_, 4, nullptr, request, reply), STATUS_OK);
    val_free_value(reply);
    val_free_value(request);
    val_free_value(error);
    fs::remove(recordtest());
    fs::create_directories(recordtest());
    EXPECT_EQ(line("record-test cancel"), STATUS_OK);
}

// A finish while a suite runs would add a test to the suite the run resolved: refused
// with a message, the recording and the run go on; once the run ended it finishes.
TEST_F(Recorder, FinishRefusedWhileASuiteRuns) {
    tessor_ut_context_t *runner = &server_cb_->ut_context;
    tessor_ut_suite_t *suite = new_suite();
    suite->name = xml_strdup(X("R"));
    tessor_ut_test_t *t = new_test();
    t->name = xml_strdup(X("a"));
    tessor_ut_step_t *step = new_step();
    step->name = xml_strdup(X("1"));
    step->command = xml_strdup(X("$x = 1"));
    dlq_enque(step, &t->stepQ);
    dlq_enque(t, &suite->testQ);
    dlq_enque(new_run_test(X("a")), &suite->run_testQ);
    dlq_enque(suite, &runner->suiteQ);
    runner->state = TESSOR_UT_STATE_READY;

    ASSERT_EQ(line("record-test start suite-name=R test-name=b"), STATUS_OK);
    ASSERT_EQ(line("$a = 1"), STATUS_OK);
    ASSERT_EQ(tessor_ut_start(server_cb_, session_cb_, X("R"), nullptr), STATUS_OK);
    // While a suite runs the log is quiet at the default level (as the session handler
    // leaves it between lines): the refusal is said all the same.
    disable_unit_test_trace();
    vtest::expect_logged_error("test-suite 'R' is running: record-test finish is refused");
    vtest::LogCapture said;
    EXPECT_EQ(line("record-test finish"), STATUS_RESOURCE_IN_USE);
    EXPECT_NE(said.text().find("record-test finish is refused until the run has ended"),
              std::string::npos)
        << said.text();
    EXPECT_TRUE(is_test_recording_on(server_cb_));
    EXPECT_EQ(dlq_count(&suite->run_testQ), 1u);
    EXPECT_EQ(dlq_count(&suite->testQ), 1u);
    EXPECT_TRUE(tessor_ut_active(server_cb_));
    tessor_ut_stop(server_cb_, STATUS_OK, nullptr);
    EXPECT_EQ(line("record-test finish"), STATUS_OK);
    EXPECT_EQ(dlq_count(&suite->run_testQ), 2u);
}

// Finish right after start leaves nothing; finish with steps saves a private file that
// loads back; cancel removes the reply files; bad names and a taken name start nothing.
TEST_F(Recorder, FinishCancelAndNames) {
    ASSERT_EQ(line("record-test start suite-name=S test-name=T"), STATUS_OK);
    vtest::clear_logged_text();
    EXPECT_EQ(line("record-test finish"), STATUS_OK);
    EXPECT_NE(vtest::logged_text().find("An empty test will be not be saved."), std::string::npos);
    EXPECT_NE(vtest::logged_text().find("Recording canceled: suite=S test=T"), std::string::npos);
    EXPECT_FALSE(is_test_recording_on(server_cb_));
    EXPECT_TRUE(dlq_empty(&server_cb_->ut_context.suiteQ));
    EXPECT_FALSE(fs::exists(suites_file()));

    // Cancel: the data files of the recording go.
    ASSERT_EQ(line("record-test start suite-name=C test-name=T"), STATUS_OK);
    ASSERT_EQ(line("$a = 1"), STATUS_OK);
    val_value_t *reply = with(node("rpc-reply"), with(node("data"), node("name", "x")));
    val_value_t *request = node("get");
    ASSERT_EQ(record_step_reply(server_cb_, session_cb_, 4, nullptr, request, reply), STATUS_OK);
    val_free_value(request);
    ASSERT_TRUE(fs::exists(recordtest() / "C_T_1_record.xml"));
    ASSERT_TRUE(fs::exists(recordtest() / "C_T_1_req.xml"));
    EXPECT_EQ(line("record-test cancel"), STATUS_OK);
    EXPECT_FALSE(fs::exists(recordtest() / "C_T_1_record.xml"));
    EXPECT_FALSE(fs::exists(recordtest() / "C_T_1_req.xml"));

    // Finish: moved into the loaded suites and saved.
    ASSERT_EQ(line("record-test start suite-name=S test-name=T"), STATUS_OK);
    ASSERT_EQ(line("$a = 1"), STATUS_OK);
    ASSERT_EQ(record_step_reply(server_cb_, session_cb_, 4, nullptr, nullptr, reply), STATUS_OK);
    val_free_value(reply);
    ASSERT_EQ(line("$b = 2"), STATUS_OK);
    EXPECT_EQ(line("record-test finish"), STATUS_OK);
    EXPECT_FALSE(is_test_recording_on(server_cb_));
    ASSERT_TRUE(fs::exists(suites_file()));
    struct stat st = {};
    ASSERT_EQ(stat(suites_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::exists(recordtest() / "S_T_1_record.xml"));
    // Read back into an empty runner: the same suite, test and steps.
    free_context_cache(&server_cb_->ut_context, false);
    tessor_ut_init(server_cb_);
    ASSERT_EQ(tessor_ut_load(server_cb_, nullptr, true), STATUS_OK);
    tessor_ut_suite_t *suite = find_suite(&server_cb_->ut_context.suiteQ, nullptr, X("S"));
    ASSERT_NE(suite, nullptr);
    tessor_ut_test_t *t = find_test(suite, X("T"));
    ASSERT_NE(t, nullptr);
    tessor_ut_step_t *s1 = find_step(t, X("1"));
    tessor_ut_step_t *s2 = find_step(t, X("2"));
    ASSERT_NE(s1, nullptr);
    ASSERT_NE(s2, nullptr);
    EXPECT_STREQ(S(s1->command), "$a = 1");
    EXPECT_EQ(s1->result_type, 4u);
    EXPECT_STREQ(S(s2->command), "$b = 2");

    // The runner has S/T: the same names start nothing.
    vtest::clear_logged_text();
    EXPECT_EQ(line("record-test start suite-name=S test-name=T"), STATUS_OK);
    EXPECT_FALSE(is_test_recording_on(server_cb_));
    EXPECT_NE(vtest::logged_text().find("Use a different suite or test name."), std::string::npos);
    // Names that would leave the reply-file folder: the input's pattern refuses "/",
    // the command "." and "..".
    struct Bad {
        const char *args;
        std::vector<const char *> errors;
    };
    const Bad bads[] = {
        {"suite-name=.. test-name=t", {"invalid name '..'"}},
        {"suite-name=s test-name=.", {"invalid name '.'"}},
        {"suite-name=a/b test-name=t", {"pattern match failed", "Error in the parameters"}},
        {"suite-name=s test-name=../x", {"pattern match failed", "Error in the parameters"}},
    };
    for (const Bad &bad : bads) {
        SCOPED_TRACE(bad.args);
        for (const char *error : bad.errors) {
            vtest::expect_logged_error(error);
        }
        EXPECT_NE(line(std::string("record-test start ") + bad.args), STATUS_OK);
        EXPECT_FALSE(is_test_recording_on(server_cb_));
    }
}

// A recording still open when the block goes leaves no reply files behind.
TEST_F(Recorder, CleanupOfAnOpenRecordingRemovesItsFiles) {
    ASSERT_EQ(line("record-test start suite-name=O test-name=T"), STATUS_OK);
    ASSERT_EQ(line("$a = 1"), STATUS_OK);
    val_value_t *reply = with(node("rpc-reply"), with(node("data"), node("name", "x")));
    val_value_t *request = node("get");
    ASSERT_EQ(record_step_reply(server_cb_, session_cb_, 4, nullptr, request, reply), STATUS_OK);
    val_free_value(reply);
    val_free_value(request);
    ASSERT_TRUE(fs::exists(recordtest() / "O_T_1_record.xml"));
    ASSERT_TRUE(fs::exists(recordtest() / "O_T_1_req.xml"));
    record_test_cleanup(server_cb_);
    EXPECT_FALSE(fs::exists(recordtest() / "O_T_1_record.xml"));
    EXPECT_FALSE(fs::exists(recordtest() / "O_T_1_req.xml"));
    record_test_init(server_cb_);
    EXPECT_FALSE(is_test_recording_on(server_cb_));
}

// A test-suites file this client never read (here written after start-up) keeps its
// suites when a recording is saved; a file that does not load is not saved over.
TEST_F(Recorder, FinishKeepsTheSuitesOfAnUnreadFile) {
    const std::string theirs =
        "test-suites {\n  test-suite other {\n    run-test o\n    test o {\n"
        "      step s {\n        command \"$z = 9\"\n      }\n    }\n  }\n}\n";
    { std::ofstream(suites_file()) << theirs; }
    ASSERT_EQ(line("record-test start suite-name=S test-name=T"), STATUS_OK);
    ASSERT_EQ(line("$a = 1"), STATUS_OK);
    ASSERT_EQ(line("record-test finish"), STATUS_OK);
    std::ifstream in(suites_file());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("test-suite other"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("test-suite S"), std::string::npos) << text.str();

    // A broken file of another client: left as it is, the test stays loaded.
    free_context_cache(&server_cb_->ut_context, false);
    tessor_ut_init(server_cb_);
    reset_tessor_file_bookkeeping();
    const std::string broken = "test-suites {\n  test-suite {\n";
    { std::ofstream(suites_file()) << broken; }
    ASSERT_EQ(line("record-test start suite-name=S test-name=U"), STATUS_OK);
    ASSERT_EQ(line("$b = 2"), STATUS_OK);
    vtest::expect_logged_error("");   // the parser's own message about the file
    vtest::expect_logged_error("Parse test suite file");
    vtest::expect_logged_error("could not be read");
    vtest::expect_logged_error("Save recorded test to");
    EXPECT_NE(line("record-test finish"), STATUS_OK);
    std::ifstream again(suites_file());
    std::stringstream now;
    now << again.rdbuf();
    EXPECT_EQ(now.str(), broken);
    tessor_ut_suite_t *suite = find_suite(&server_cb_->ut_context.suiteQ, nullptr, X("S"));
    ASSERT_NE(suite, nullptr);
    EXPECT_NE(find_test(suite, X("U")), nullptr);
}

// A file that another client wrote after this one read it keeps that client's suites;
// the test recorded here joins them.
TEST_F(Recorder, FinishKeepsWhatAnotherClientSaved) {
    ASSERT_EQ(line("record-test start suite-name=S test-name=T"), STATUS_OK);
    ASSERT_EQ(line("$a = 1"), STATUS_OK);
    ASSERT_EQ(line("record-test finish"), STATUS_OK);   // this client wrote the file
    ASSERT_TRUE(fs::exists(suites_file()));
    std::string mine;
    {
        std::ifstream in(suites_file());
        std::stringstream text;
        text << in.rdbuf();
        mine = text.str();
    }
    // Another client's write, a second later than ours: its suite added to ours.
    const std::string other_suite =
        "  test-suite other {\n    run-test o\n    test o {\n"
        "      step s {\n        command \"$z = 9\"\n      }\n    }\n  }\n";
    { std::ofstream(suites_file()) << mine.substr(0, mine.rfind('}')) + other_suite + "}\n"; }
    struct stat st = {};
    ASSERT_EQ(stat(suites_file().c_str(), &st), 0);
    struct timespec times[2] = {{st.st_mtime + 5, 0}, {st.st_mtime + 5, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, suites_file().c_str(), times, 0), 0);
    ASSERT_EQ(line("record-test start suite-name=S test-name=U"), STATUS_OK);
    ASSERT_EQ(line("$b = 2"), STATUS_OK);
    EXPECT_EQ(line("record-test finish"), STATUS_OK);
    std::ifstream in(suites_file());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("test-suite other"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("test U"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("test T"), std::string::npos) << text.str();
}

}  // namespace
