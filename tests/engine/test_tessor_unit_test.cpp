// Test-suite records and the test-suites file: load, save, load gives equal records;
// bad files load nothing; reply-file names; freeing a step's files.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "engine_started.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_unit_test.h"
#include "test_support/log_check.h"

namespace {

using etest::EngineStarted;
namespace fs = std::filesystem;

// An absent string prints as "<null>", so dump() tells a missing value from an empty one and no
// null pointer is used to build a std::string.
const char *S(const xmlChar *text) {
    return text != nullptr ? reinterpret_cast<const char *>(text) : "<null>";
}

// Every node of the file, with the values that a lossy saver would change.
const char *const full_file = R"(test-suites {
  test-suite s1 {
    description "first suite"
    setup {
      string "sget /interfaces"
      string "sget /interfaces"
      string "xget /users[name='x']"
    }
    cleanup {
      string "discard-changes"
    }
    run-test t1
    run-test t2
    message-indent 4
    test t1 {
      description "the first test"
      step p1 {
        description "get it"
        session-name lab
        result-type data
        result-data-type data-match
        rpc-reply-data "<data><a>1</a></data>"
        command "sget /system"
      }
      step p2 {
        result-type error
        result-error-tag invalid-value
        result-error-apptag too-big
        result-error-info bad-element
        result-error-info bad-value
        command "merge /system/name value=\"a b\""
      }
      step p3 {
        result-type ok
        command commit
      }
      step p4 {
        result-type data
        result-data-type data-empty
        command "get-config source=running"
      }
    }
    test t2 {
      must-pass t1
      step p1 {
        result-type none
        command "sget /x"
      }
    }
  }
  test-suite s2 {
    run-test only
    test only {
      step one {
        command "get"
      }
    }
  }
}
)";

// The records of a context as text: equal text, equal records.
std::string dump(const tessor_ut_context_t &ctx) {
    // Nested walk of the queues: suites, then each suite's setup lines, cleanup lines, run-test
    // names and tests, then each test's must-pass names and steps. Entries print in queue order,
    // so a reordered list changes the text as much as a lost entry does. The indentation and the
    // leading word keep equal values from different queues apart. Fields not printed here, such as
    // a step's run_file and record_file, take no part in the comparison.
    std::ostringstream out;
    for (auto *s = static_cast<tessor_ut_suite_t *>(dlq_firstEntry(&ctx.suiteQ)); s != nullptr;
         s = static_cast<tessor_ut_suite_t *>(dlq_nextEntry(s))) {
        // The int makes the indent print as a number even where its field is a character-sized
        // integer.
        out << "suite " << S(s->name) << " [" << S(s->description) << "] indent "
            << int{s->message_indent} << "\n";
        // Repeated lines print once per entry. Suite s1 has the same sget line twice in its setup,
        // so a load or save that dropped duplicates would change the text.
        for (auto *l = static_cast<rawline_t *>(dlq_firstEntry(&s->setupQ)); l != nullptr;
             l = static_cast<rawline_t *>(dlq_nextEntry(l))) {
            out << " setup " << S(l->line) << "\n";
        }
        for (auto *l = static_cast<rawline_t *>(dlq_firstEntry(&s->cleanupQ)); l != nullptr;
             l = static_cast<rawline_t *>(dlq_nextEntry(l))) {
            out << " cleanup " << S(l->line) << "\n";
        }
        for (auto *r = static_cast<run_test_t *>(dlq_firstEntry(&s->run_testQ)); r != nullptr;
             r = static_cast<run_test_t *>(dlq_nextEntry(r))) {
            out << " run " << S(r->name) << "\n";
        }
        for (auto *t = static_cast<tessor_ut_test_t *>(dlq_firstEntry(&s->testQ)); t != nullptr;
             t = static_cast<tessor_ut_test_t *>(dlq_nextEntry(t))) {
            out << " test " << S(t->name) << " [" << S(t->description) << "]\n";
            for (auto *m = static_cast<tessor_ut_mustpass_t *>(dlq_firstEntry(&t->must_passQ));
                 m != nullptr; m = static_cast<tessor_ut_mustpass_t *>(dlq_nextEntry(m))) {
                out << "  must " << S(m->name) << "\n";
            }
            for (auto *p = static_cast<tessor_ut_step_t *>(dlq_firstEntry(&t->stepQ));
                 p != nullptr; p = static_cast<tessor_ut_step_t *>(dlq_nextEntry(p))) {
                // The result and data types print as their enum numbers. Step p1 of full_file,
                // with result-type data and result-data-type data-match, gives "type 4" and "data
                // 4", which the load test searches for.
                out << "  step " << S(p->name) << " [" << S(p->description) << "] ses "
                    << S(p->session_name) << " type " << p->result_type << " tag "
                    << S(p->error_tag) << " app " << S(p->error_app_tag) << " data "
                    << p->data_type << " reply " << S(p->reply_data) << " cmd "
                    << S(p->command) << "\n";
                // One line for each error-info name, so step p2 of full_file gives two:
                // bad-element, then bad-value.
                for (auto *i = static_cast<tessor_ut_errinfo_t *>(
                         dlq_firstEntry(&p->error_infoQ));
                     i != nullptr; i = static_cast<tessor_ut_errinfo_t *>(dlq_nextEntry(i))) {
                    out << "   info " << S(i->name) << "\n";
                }
            }
        }
    }
    return out.str();
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so a caller
// that must tell them apart has to check that the file exists.
std::string read_file(const fs::path &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Fixture for tests that put a configuration text under the test's root folder, load it into the
// server's test-suite context and compare that context through dump(). Loads add to the suites
// already there; forget_suites() starts again from none.
class UnitTestFile : public EngineStarted {
protected:
    // The stream is a temporary, so it is flushed and closed at the end of its statement and the
    // file is complete before the path is returned. A file of the same name is overwritten.
    fs::path write(const std::string &name, const std::string &text) {
        fs::path path = root_ / name;
        std::ofstream(path) << text;
        return path;
    }
    status_t load(const fs::path &path) {
        return tessor_ut_load(server_cb_, X(path.c_str()), true);
    }
    // The init after the cleanup leaves a context that the next load can fill. Pointers to suites,
    // tests or steps taken before this call must not be used after it.
    void forget_suites() {
        tessor_ut_cleanup(server_cb_);
        tessor_ut_init(server_cb_);
    }
    tessor_ut_context_t &ctx() { return server_cb_->ut_context; }
};

// The round trip: load, dump, save, forget, load the saved file, dump again. The two dumps must be
// equal, while the saved file need not match the input text byte for byte.
TEST_F(UnitTestFile, LoadSaveLoadKeepsEveryRecord) {
    ASSERT_EQ(load(write("in.conf", full_file)), STATUS_OK);
    // The text is a copy, so it outlives the records that forget_suites() drops further down.
    const std::string first = dump(ctx());
    // The file's values arrived (a loader that read nothing would compare equal too).
    EXPECT_NE(first.find("type 4 tag <null> app <null> data 4 reply <data><a>1</a></data>"),
              std::string::npos)
        << first;
    // This is the second of p2's two error-info values, so finding it shows that the loader did
    // not stop at the first.
    EXPECT_NE(first.find("info bad-value"), std::string::npos) << first;
    EXPECT_NE(first.find(" setup xget /users[name='x']"), std::string::npos) << first;
    // Suite s2 sets neither a description nor a message-indent: the first stays null and the
    // second gets the default of 2. Suite s1 sets 4, so its indent is not just the default coming
    // back.
    EXPECT_NE(first.find("suite s2 [<null>] indent 2"), std::string::npos) << first;
    EXPECT_EQ(ctx().state, TESSOR_UT_STATE_READY);

    const fs::path out = root_ / "out.conf";
    ASSERT_EQ(tessor_ut_save(server_cb_, X(out.c_str())), STATUS_OK);
    struct stat st{};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // The mask drops the file-type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new test-suites file is private to its owner";

    // Without this the second load would be refused, because s1 and s2 would still be loaded under
    // the same names.
    forget_suites();
    ASSERT_EQ(load(out), STATUS_OK) << read_file(out);
    EXPECT_EQ(dump(ctx()), first) << read_file(out);
}

// An absent result-type loads as NONE. A step set in memory to NO_REPLY therefore also comes back
// as NONE after a save and a load, and the saved file must still be one that the loader accepts.
TEST_F(UnitTestFile, ResultTypesWithoutNameComeBackAsNone) {
    ASSERT_EQ(load(write("in.conf", full_file)), STATUS_OK);
    auto *suite = find_suite(&ctx().suiteQ, nullptr, X("s2"));
    ASSERT_NE(suite, nullptr);
    tessor_ut_step_t *step = find_step(find_test(suite, X("only")), X("one"));
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->result_type, TESSOR_UT_RESULT_NONE) << "absent result-type";
    // Set directly in the record, since the value under test is one that the saver has to handle
    // and not one read from the input file.
    step->result_type = TESSOR_UT_RESULT_NO_REPLY;
    const fs::path out = root_ / "out.conf";
    ASSERT_EQ(tessor_ut_save(server_cb_, X(out.c_str())), STATUS_OK);
    forget_suites();
    ASSERT_EQ(load(out), STATUS_OK);
    // The earlier step pointer belonged to the records just dropped, so the step is looked up
    // again in the newly loaded ones.
    step = find_step(find_test(find_suite(&ctx().suiteQ, nullptr, X("s2")), X("only")),
                     X("one"));
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->result_type, TESSOR_UT_RESULT_NONE);
}

// A load is all or nothing. Each bad text has the valid suite "fresh" ahead of its defect, so a
// loader that added suites as it read them would leave "fresh" behind and the dump would differ.
TEST_F(UnitTestFile, BadFileLoadsNothing) {
    // Loaded before the bad files. Its suite name "kept" is the one that the first case uses
    // again.
    const std::string good = "test-suites {\n  test-suite kept {\n    run-test a\n"
                             "    test a {\n      step x {\n        command get\n      }\n"
                             "    }\n  }\n}\n";
    struct bad_t {
        const char *what;
        std::string text;
        const char *msg;
    };
    // A complete suite without the enclosing test-suites block, so that it can be put in front of
    // a defect. Used twice in one text it makes the case of a suite name repeated within the file.
    const std::string ok_suite = "  test-suite fresh {\n    run-test a\n    test a {\n"
                                 "      step x {\n        command get\n      }\n    }\n  }\n";
    // Each row has a label for failure output, the whole file text and the error message that
    // names its defect.
    const bad_t cases[] = {
        {"suite name already loaded",
         "test-suites {\n" + ok_suite +
             "  test-suite kept {\n    run-test a\n    test a {\n      step x {\n"
             "        command get\n      }\n    }\n  }\n}\n", "test suite name 'kept' already used"},
        {"duplicate test name",
         "test-suites {\n" + ok_suite +
             "  test-suite d {\n    run-test a\n    test a {\n      step x {\n        command get\n"
             "      }\n    }\n    test a {\n      step y {\n        command get\n      }\n"
             "    }\n  }\n}\n", "test name 'a' already used"},
        {"suite name twice in the file",
         "test-suites {\n" + ok_suite + ok_suite + "}\n", "test suite name 'fresh' already used"},
        {"duplicate step name",
         "test-suites {\n" + ok_suite +
             "  test-suite d {\n    run-test a\n    test a {\n      step x {\n        command get\n"
             "      }\n      step x {\n        command commit\n      }\n    }\n  }\n}\n",
         "step name 'x' already used"},
        {"no run-test",
         "test-suites {\n" + ok_suite +
             "  test-suite d {\n    test a {\n      step x {\n        command get\n      }\n"
             "    }\n  }\n}\n", "test suite 'd' has no run-test"},
        {"no test", "test-suites {\n" + ok_suite + "  test-suite d {\n    run-test a\n  }\n}\n", "test suite 'd' has no test"},
        {"step without command",
         "test-suites {\n" + ok_suite +
             "  test-suite d {\n    run-test a\n    test a {\n      step x {\n"
             "        result-type ok\n      }\n    }\n  }\n}\n", "step 'x' has no command"},
        {"unknown result-type",
         "test-suites {\n" + ok_suite +
             "  test-suite d {\n    run-test a\n    test a {\n      step x {\n"
             "        result-type maybe\n        command get\n      }\n    }\n  }\n}\n", "invalid value 'maybe' for 'result-type'"},
        {"name with a slash",
         "test-suites {\n" + ok_suite +
             "  test-suite ../../etc/x {\n    run-test a\n    test a {\n      step x {\n"
             "        command get\n      }\n    }\n  }\n}\n", "invalid value '../../etc/x' for 'name'"},
        {"step name ..",
         "test-suites {\n" + ok_suite +
             "  test-suite d {\n    run-test a\n    test a {\n      step .. {\n"
             "        command get\n      }\n    }\n  }\n}\n", "step name '..' cannot be part of a file name"},
    };
    ASSERT_EQ(load(write("good.conf", good)), STATUS_OK);
    const std::string before = dump(ctx());
    ASSERT_NE(before.find("suite kept"), std::string::npos);
    // Positive control: the suite every bad file starts with loads on its own.
    ASSERT_EQ(load(write("fresh.conf", "test-suites {\n" + ok_suite + "}\n")), STATUS_OK);
    // Shows that the shared opening suite is accepted, so the failures below come from what
    // follows it in each text.
    ASSERT_NE(find_suite(&ctx().suiteQ, nullptr, X("fresh")), nullptr);
    // The control has left both "kept" and "fresh" loaded. Unless they are dropped and good.conf
    // alone is loaded again, each case would collide on "fresh" instead of reaching its own
    // defect, and no dump would equal the earlier one.
    forget_suites();
    ASSERT_EQ(load(root_ / "good.conf"), STATUS_OK);
    for (const bad_t &c : cases) {
        const fs::path path = write("bad.conf", c.text);
        // Two messages are expected for each case: the cause, and the name of the file that was
        // not loaded. The cause matters because the status below is only checked to be an error,
        // which a failure for some other reason would satisfy as well.
        vtest::expect_logged_error(c.msg);
        vtest::expect_logged_error("bad.conf' not loaded");
        EXPECT_NE(load(path), STATUS_OK) << c.what;
        // Compared after every case and not just at the end, so a leftover is reported under the
        // case that caused it.
        EXPECT_EQ(dump(ctx()), before) << c.what;
        // A refused load must also leave the user's file as it was.
        EXPECT_EQ(read_file(path), c.text) << c.what;
    }
}

// The second load meets s1, the first suite in the file, already in the context. It fails as a
// duplicate and neither replaces nor doubles the records.
TEST_F(UnitTestFile, LoadingTheSameFileTwiceFails) {
    const fs::path path = write("in.conf", full_file);
    ASSERT_EQ(load(path), STATUS_OK);
    const std::string first = dump(ctx());
    vtest::expect_logged_error("test suite name 's1' already used");
    vtest::expect_logged_error("in.conf' not loaded");
    EXPECT_EQ(load(path), STATUS_DUPLICATE_ENTRY);
    EXPECT_EQ(dump(ctx()), first);
}

TEST_F(UnitTestFile, ReplyFileNames) {
    const std::string home = getenv("HOME");
    // The letters n and p have no escaped form in a file name, so the length of the names is plain
    // addition: 160 + 160 + 155 = 475 for the row that fits, and one more for the row that does
    // not.
    const std::string long_name(160, 'n');
    // The request flag matters only together with record: without record the name ends in
    // "_run.xml" either way. The tail is the expected end of the path, left empty in rows that
    // expect an error.
    struct case_t {
        const char *what;
        std::string suite, test, step;
        bool record, request;
        status_t res;
        std::string tail;
    };
    const case_t cases[] = {
        {"run file", "s", "t", "p", false, false, STATUS_OK, "s_t_p_run.xml"},
        {"run ignores request", "s", "t", "p", false, true, STATUS_OK, "s_t_p_run.xml"},
        {"record file", "s", "t", "p", true, false, STATUS_OK, "s_t_p_record.xml"},
        {"request file", "s", "t", "p", true, true, STATUS_OK, "s_t_p_req.xml"},
        // 22 for the folder, 14 more: 475 bytes of names fit, 476 do not.
        {"longest", long_name, long_name, std::string(155, 'p'), true, false, STATUS_OK,
         "_record.xml"},
        {"one byte too long", long_name, long_name, std::string(156, 'p'), true, false,
         STATUS_SYS_BUFFER_OVERFLOW_ERROR, ""},
        {"slash in suite", "a/b", "t", "p", true, false, STATUS_INVALID_NAME, ""},
        {"dot-dot test", "s", "..", "p", true, false, STATUS_INVALID_NAME, ""},
        {"empty step", "s", "t", "", true, false, STATUS_INVALID_NAME, ""},
    };
    for (const case_t &c : cases) {
        // Starts as success; the function reports failure through this variable together with a
        // null path, and both are checked.
        status_t res = STATUS_OK;
        xmlChar *path = fullspec_for_ut_data(X(c.suite.c_str()), X(c.test.c_str()),
                                             X(c.step.c_str()), c.record, c.request, &res);
        EXPECT_EQ(res, c.res) << c.what;
        if (c.res != STATUS_OK) {
            EXPECT_EQ(path, nullptr) << c.what;
        } else if (path != nullptr) {
            const std::string got = S(path);
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means that the path begins with the record folder under HOME.
            EXPECT_EQ(got.rfind(home + "/.velorin/recordtest/", 0), 0u) << c.what << ": " << got;
            EXPECT_EQ(got.substr(got.size() - c.tail.size()), c.tail) << c.what;
        } else {
            // A null path with a success status gets its own failure message instead of being read
            // as a string.
            ADD_FAILURE() << c.what << ": no name";
        }
        // The caller owns the returned path. In the error rows it is null, which free() accepts.
        free(path);
    }
}

// Two suites whose names join alike ("a_b"/"c" and "a"/"b_c") keep apart files; a "%"
// stays apart from its escape. Names without "_" or "%" are named as they always were.
TEST_F(UnitTestFile, ReplyFilesOfSuitesWhoseNamesJoinAlikeDoNotMeet) {
    struct Row {
        const char *suite, *test, *step;
        const char *file;       // today's name
        const char *old_file;   // the name it had before ("": the same)
    };
    // Within a name "_" is written as %5F and "%" as %25, while the "_" that joins the three names
    // stays plain. So "a_b", "c", "s" becomes a%5Fb_c_s, and "a", "b_c", "s" becomes a_b%5Fc_s,
    // where both used to be a_b_c_s. Escaping "%" keeps a suite really named "a%5Fb" apart from
    // the escaped form of "a_b": it becomes a%255Fb.
    const Row rows[] = {
        {"a_b", "c", "s", "a%5Fb_c_s_record.xml", "a_b_c_s_record.xml"},
        {"a", "b_c", "s", "a_b%5Fc_s_record.xml", "a_b_c_s_record.xml"},
        {"a", "b", "c_s", "a_b_c%5Fs_record.xml", "a_b_c_s_record.xml"},
        {"a%5Fb", "c", "s", "a%255Fb_c_s_record.xml", "a%5Fb_c_s_record.xml"},
        {"lab", "basic", "1", "lab_basic_1_record.xml", ""},
    };
    // Holds the paths of all rows so far, so each new path is compared with every earlier one.
    std::set<std::string> seen;
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.suite) + "/" + row.test + "/" + row.step);
        status_t res = STATUS_OK;
        xmlChar *path = fullspec_for_ut_data(X(row.suite), X(row.test), X(row.step), true,
                                             false, &res);
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(fs::path(S(path)).filename().string(), row.file);
        // The second member of insert()'s result is false when the path was already in the set.
        EXPECT_TRUE(seen.insert(S(path)).second) << "two steps meet in " << S(path);
        free(path);
        // Gives null with a success status when the old name equals today's, as for lab/basic/1,
        // where nothing is escaped. The comparison below turns that null into the empty old_file
        // of the row.
        xmlChar *old = tessor_ut_old_file_name(X(row.suite), X(row.test), X(row.step), true,
                                               false, &res);
        EXPECT_EQ(res, STATUS_OK);
        EXPECT_EQ(old != nullptr ? fs::path(S(old)).filename().string() : "", row.old_file);
        free(old);
    }
}

// A reply file named the old way is still read when it can only be this step's; when
// another loaded step had that name too it is used by neither, and a delete leaves it.
TEST_F(UnitTestFile, OldStyleReplyFilesReadWhenTheyCanOnlyBeThisStepsAndNeverDeletedForAnother) {
    // The step a_b / c / s. Together with the step a / b_c / s of the next text it shares the
    // old-style name a_b_c_s_record.xml, while their escaped names differ.
    const char *const one = R"(test-suites {
  test-suite a_b {
    run-test c
    test c {
      step s {
        result-type data
        command "sget /x"
      }
    }
  }
})";
    const char *const two = R"(test-suites {
  test-suite a {
    run-test b_c
    test b_c {
      step s {
        result-type data
        command "sget /x"
      }
    }
  }
})";
    const fs::path dir = root_ / "home" / ".velorin" / "recordtest";
    fs::create_directories(dir);
    const fs::path old_file = dir / "a_b_c_s_record.xml";
    // Placed by hand under the old name, as a file recorded before names were escaped would be.
    // The lookup is then expected to return it while a_b is the only loaded suite that could own
    // it.
    std::ofstream(old_file) << "<rpc-reply/>";
    ASSERT_EQ(load(write("one.conf", one)), STATUS_OK);
    status_t res = STATUS_OK;
    xmlChar *path = tessor_ut_recorded_file(server_cb_, X("a_b"), X("c"), X("s"), false, &res);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(fs::path(S(path)), old_file);
    free(path);

    // Suite "a" joins: the file is no longer known to be a_b's.
    ASSERT_EQ(load(write("two.conf", two)), STATUS_OK);
    for (const char *suite : {"a_b", "a"}) {
        // Pairs each suite with its own test. The std::string makes this a comparison of text and
        // not of pointers.
        const char *test = std::string(suite) == "a" ? "b_c" : "c";
        // A new capture for each suite, so the warning for the first lookup cannot satisfy the
        // check on the second.
        vtest::LogCapture warned;
        path = tessor_ut_recorded_file(server_cb_, X(suite), X(test), X("s"), false, &res);
        // An ambiguous old file is not an error: the lookup still returns a path, just not that of
        // the old file.
        ASSERT_NE(path, nullptr);
        EXPECT_NE(fs::path(S(path)), old_file) << suite;
        EXPECT_NE(warned.text().find("it is not used for either"), std::string::npos)
            << warned.text();
        free(path);
    }
    // Deleting "a" removes its own files and not the one "a_b" may own.
    const fs::path a_file = dir / "a_b%5Fc_s_record.xml";
    std::ofstream(a_file) << "<rpc-reply/>";
    // Builds the command's input by hand: a parent value with one child, suite-name. Once added,
    // the child belongs to the parent, so freeing valset frees both.
    val_value_t *valset = val_new_value();
    val_value_t *name = val_new_value();
    val_set_name(name, X("suite-name"));
    val_set_string(name, X("a"));
    val_add_child(name, valset);
    vtest::LogCapture quiet;
    (void)tessor_ut_delete_suite(server_cb_, valset);
    val_free_value(valset);
    EXPECT_FALSE(fs::exists(a_file));
    // The old file must survive here, because "a_b" is still loaded and its step has the same
    // old-style name.
    EXPECT_TRUE(fs::exists(old_file));
    EXPECT_EQ(find_suite(&ctx().suiteQ, nullptr, X("a")), nullptr);
    // Alone again, a_b owns it: its delete takes it.
    valset = val_new_value();
    // The parent and its child are built afresh, since the earlier pair was freed after the first
    // delete.
    name = val_new_value();
    val_set_name(name, X("suite-name"));
    val_set_string(name, X("a_b"));
    val_add_child(name, valset);
    (void)tessor_ut_delete_suite(server_cb_, valset);
    val_free_value(valset);
    // With "a" gone only one loaded step has the old name, so the same file that the first delete
    // had to leave is now removed with its suite.
    EXPECT_FALSE(fs::exists(old_file));
}

// The run file goes in both passes, while the record file goes only when removal is asked for. The
// pass with false runs first and leaves its record file behind; the second pass writes both files
// again before it frees its step.
TEST_F(UnitTestFile, FreeStepRemovesRunFileAndRecordFileOnlyWhenAsked) {
    for (bool remove : {false, true}) {
        const fs::path run = root_ / "p_run.xml";
        const fs::path rec = root_ / "p_record.xml";
        std::ofstream(run) << "<data/>";
        std::ofstream(rec) << "<data/>";
        // The step is never put in a test's queue, so free_step() is all the cleanup it needs.
        tessor_ut_step_t *step = new_step();
        ASSERT_NE(step, nullptr);
        // The step gets copies of its own, not pointers into the local path objects, which are
        // still needed for the checks after the step is freed.
        step->run_file = xml_strdup(X(run.c_str()));
        step->record_file = xml_strdup(X(rec.c_str()));
        free_step(step, remove);
        EXPECT_FALSE(fs::exists(run)) << "remove " << remove;
        // The expected value follows the flag: the file still exists after false and is gone after
        // true.
        EXPECT_EQ(fs::exists(rec), !remove) << "remove " << remove;
    }
}

}  // namespace
