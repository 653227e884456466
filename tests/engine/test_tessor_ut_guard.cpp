// The test-suites file keeps the suites this client did not load when a delete,
// delete-test or save writes the loaded ones over it, and what another client saved
// there since; a file that cannot be read is refused and left as it was, and nothing is
// deleted.

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "engine_started.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_util.h"
#include "test_support/log_check.h"

namespace {

using etest::EngineStarted;
namespace fs = std::filesystem;

// A suite with one step per test.
std::string suite(const std::string &name, std::initializer_list<const char *> tests) {
    std::string text = "  test-suite " + name + " {\n";
    for (const char *test : tests) {
        text += std::string("    run-test ") + test + "\n";
    }
    for (const char *test : tests) {
        text += std::string("    test ") + test + " {\n      step s {\n        command \"$" +
                test + " = 1\"\n      }\n    }\n";
    }
    return text + "  }\n";
}

std::string suites(std::initializer_list<std::string> list) {
    std::string text = "test-suites {\n";
    for (const std::string &s : list) {
        text += s;
    }
    return text + "}\n";
}

std::string read_file(const fs::path &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool has(const std::string &text, const std::string &what) {
    return text.find(what) != std::string::npos;
}

class SuiteFileGuard : public EngineStarted {
protected:
    // The test-suite-file setting's file; it does not exist when the engine starts, so
    // whatever is written there later was never read by this client.
    fs::path def_file() { return root_ / "home" / ".velorin" / "tessor_tests.conf"; }

    fs::path write(const fs::path &path, const std::string &text) {
        std::ofstream(path) << text;
        return path;
    }

    // Another client replaces the file (a later time, as a second client's write has).
    void other_client_writes(const fs::path &path, const std::string &text) {
        struct stat st = {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        write(path, text);
        struct timespec times[2] = {{st.st_mtime + 5, 0}, {st.st_mtime + 5, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    bool loaded(const char *name) {
        return find_suite(&server_cb_->ut_context.suiteQ, nullptr, X(name)) != nullptr;
    }

    // The loaded suites come from another file than the setting's.
    void load_other() {
        const fs::path other =
            write(root_ / "other.conf", suites({suite("a1", {"t1"}), suite("a2", {"t1", "t2"})}));
        ASSERT_EQ(run("test-suite load=" + other.string()), STATUS_OK);
        ASSERT_TRUE(loaded("a1"));
    }
};

// The file holds a suite that was never loaded; each write over it keeps that suite and
// makes its own change.
TEST_F(SuiteFileGuard, EveryWriteKeepsTheSuitesItDidNotLoad) {
    struct case_t {
        const char *command;
        std::initializer_list<const char *> present, absent;
    };
    const case_t cases[] = {
        {"test-suite delete suite-name=a1", {"test-suite keep", "test-suite a2"},
         {"test-suite a1"}},
        {"test-suite delete-test suite-name=a2 test-name=t1",
         {"test-suite keep", "test-suite a1", "test-suite a2", "test t2"}, {"run-test t1\n    run"}},
        {"test-suite save=~/.velorin/tessor_tests.conf",
         {"test-suite keep", "test-suite a1", "test-suite a2"}, {}},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.command);
        write(def_file(), suites({suite("keep", {"k"})}));
        load_other();
        ASSERT_EQ(run(c.command), STATUS_OK);
        const std::string text = read_file(def_file());
        for (const char *what : c.present) {
            EXPECT_TRUE(has(text, what)) << what << "\n" << text;
        }
        for (const char *what : c.absent) {
            EXPECT_FALSE(has(text, what)) << what << "\n" << text;
        }
        EXPECT_TRUE(loaded("keep")) << "the file's suite was taken in";
        tessor_ut_cleanup(server_cb_);
        tessor_ut_init(server_cb_);
    }
}

// The audit's case: the file did not load at start-up (a typo) and this client never
// read it; a delete is refused, the file stays as it was and the suite stays loaded.
// With the file mended the same delete goes through.
TEST_F(SuiteFileGuard, AFileThatCannotBeReadIsNotSavedOver) {
    const std::string broken = "test-suites {\n" + suite("keep", {"k"});  // unclosed
    write(def_file(), broken);
    load_other();
    for (const char *command :
         {"test-suite delete suite-name=a1", "test-suite delete-test suite-name=a2 test-name=t1",
          "test-suite save=~/.velorin/tessor_tests.conf"}) {
        SCOPED_TRACE(command);
        vtest::expect_logged_error("missing '}'");
        vtest::expect_logged_error("Parse test suite file");
        vtest::expect_logged_error("could not be read");
        if (has(command, "delete")) {
            vtest::expect_logged_error("is not deleted");
        } else {
            vtest::expect_logged_error("Save test suites to");
        }
        vtest::expect_logged_error("");  // the command handler's own line end
        EXPECT_NE(run(command), STATUS_OK);
        EXPECT_EQ(read_file(def_file()), broken);
        EXPECT_TRUE(loaded("a1"));
        EXPECT_NE(find_test(find_suite(&server_cb_->ut_context.suiteQ, nullptr, X("a2")),
                            X("t1")),
                  nullptr);
    }
    write(def_file(), suites({suite("keep", {"k"})}));
    ASSERT_EQ(run("test-suite delete suite-name=a1"), STATUS_OK);
    const std::string text = read_file(def_file());
    EXPECT_TRUE(has(text, "test-suite keep")) << text;
    EXPECT_FALSE(has(text, "test-suite a1")) << text;
}

// A file that another client rewrote after this one read it keeps what that client
// saved: its new suite stays, the suite deleted here goes.
TEST_F(SuiteFileGuard, AFileAnotherClientChangedIsMerged) {
    write(def_file(), suites({suite("keep", {"k"})}));
    ASSERT_EQ(run("test-suite load=" + def_file().string()), STATUS_OK);
    load_other();
    ASSERT_EQ(run("test-suite delete suite-name=a1"), STATUS_OK);  // read, then written here
    const std::string ours = read_file(def_file());
    ASSERT_FALSE(has(ours, "test-suite a1"));
    // The other client read the same file and adds a suite of its own.
    other_client_writes(def_file(),
                        ours.substr(0, ours.rfind('}')) + suite("theirs", {"x"}) + "}\n");
    EXPECT_EQ(run("test-suite delete suite-name=a2"), STATUS_OK);
    const std::string text = read_file(def_file());
    EXPECT_TRUE(has(text, "test-suite keep")) << text;
    EXPECT_TRUE(has(text, "test-suite theirs")) << text;
    EXPECT_FALSE(has(text, "test-suite a2")) << text;
    EXPECT_FALSE(loaded("a2"));
}

// The guard follows the setting: a file named after start-up is taken in although
// another file was read before; a file named by "save=" is written as asked.
TEST_F(SuiteFileGuard, TheSettingsFileIsGuardedAndANamedFileWrittenAsAsked) {
    write(def_file(), suites({suite("keep", {"k"})}));
    ASSERT_EQ(run("test-suite load=" + def_file().string()), STATUS_OK);
    load_other();
    const fs::path second = write(root_ / "second.conf", suites({suite("kept2", {"k"})}));
    ASSERT_EQ(run("$$test-suite-file = \"" + second.string() + "\""), STATUS_OK);
    ASSERT_EQ(run("test-suite delete suite-name=a1"), STATUS_OK);
    const std::string text = read_file(second);
    EXPECT_TRUE(has(text, "test-suite kept2")) << text;
    EXPECT_TRUE(has(text, "test-suite keep")) << text;
    EXPECT_FALSE(has(text, "test-suite a1")) << text;

    const fs::path named = write(root_ / "named.conf", suites({suite("gone", {"g"})}));
    ASSERT_EQ(run("test-suite save=" + named.string()), STATUS_OK);
    const std::string saved = read_file(named);
    EXPECT_TRUE(has(saved, "test-suite a2")) << saved;
    EXPECT_FALSE(has(saved, "test-suite gone")) << saved;
}

}  // namespace
