// Common program parameter groups read from a parameter set of the client's own module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qorv/core_parms.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorv_file.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/val_util.h"
#include "qorv/xml_rd.h"
#include "test_support/log_check.h"
#include "test_support/source_dir.h"
#include "test_val_env.h"

using namespace valtest;

namespace {

// The text of a path the core library handed over, freed.
std::string taken(xmlChar *p) {
    // A null path becomes an empty string, so a file that is not found compares equal to "". The
    // text is copied before the free.
    std::string out = p ? S(p) : "";
    free(p);
    return out;
}

// Each test gets its own module and deviation queues with the tessor module loaded, and parses
// parameter sets against that module's top object.
class ValParmsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Parameters are process-wide, so values set by an earlier test would otherwise show up in
        // checks of the defaults.
        qorv_parms_reset();
        qorvmod_init();
        std::string dir = vtest::source_dir() + "/yang";
        qorvmod_set_modpath(X(dir.c_str()));
        dlq_createSQue(&modQ);
        dlq_createSQue(&devQ);
        // The queues must be set up before the first assertion below: when SetUp fails, gtest
        // skips the test body but still runs TearDown, which cleans both.
        qorv_set_session_modQ(&modQ);
        qorv_module_t *m = nullptr;
        ASSERT_EQ(qorvmod_autoload_module(X("tessor"), nullptr, &devQ, &modQ, nullptr, &m), 0)
            << qorvmod_get_last_error();
        obj = qorv_find_object(m, X("tessor"));
        ASSERT_NE(obj, nullptr);
    }
    void TearDown() override {
        qorv_parms_reset();
        log_set_log_level(LOG_LEVEL_INFO);
        // The session lets go of the queue before its modules are freed, so it is never left
        // pointing at a cleaned queue.
        qorv_clear_session_modQ();
        qorv_clean_modQ(&modQ);
        qorv_clean_save_deviationsQ(&devQ);
        qorv_clean_deadmodQ();
        qorvmod_set_modpath(nullptr);
    }
    // Wraps the body in a tessor element of the module's own namespace and parses it against obj.
    // The body goes in unescaped, so it must be well-formed XML. A failed parse is only recorded
    // here, so callers check for null; the caller frees the tree, here through ValPtr.
    val_value_t *parms(const std::string &body) {
        std::string doc = "<tessor xmlns=\"" + S(obj->mod->ns) + "\">" + body + "</tessor>";
        status_t res;
        val_value_t *v = xml_parse_buffer_one(doc.data(), doc.size(), obj, &res);
        EXPECT_EQ(res, 0) << doc;
        return v;
    }
    dlq_hdrT modQ{};
    dlq_hdrT devQ{};
    // Points into the module held by modQ and is valid only until TearDown cleans that queue.
    obj_template_t *obj = nullptr;
};

TEST_F(ValParmsTest, GroupsApplyWhatIsGiven) {
    // A writable array, because mkdtemp replaces the X's in place; afterwards it holds the real
    // folder name.
    char home[] = "/tmp/qorv-home-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    // Before any group ran the YANG defaults hold.
    EXPECT_EQ(qorv_parm_get_warn_idlen(), 64u);
    EXPECT_EQ(qorv_parm_get_message_indent(), -1);
    EXPECT_TRUE(qorv_parm_get_json_metadata());
    ValPtr p(parms("<home>" + std::string(home) + "</home><log-level>debug2</log-level><json-metadata>false"
                   "</json-metadata><datapath>/d1:/d2</datapath><subdirs>false</subdirs>"
                   "<warn-idlen>20</warn-idlen><warn-off>1040</warn-off><warn-up>1011</warn-up>"
                   "<message-indent>3</message-indent><with-ocpattern>true</with-ocpattern>"
                   "<feature-enable-default>false</feature-enable-default>"
                   "<feature-enable>m:f1</feature-enable><binary-display-maxlen>16"
                   "</binary-display-maxlen><tcp-connect-timeout>9</tcp-connect-timeout>"));
    ASSERT_NE(p.get(), nullptr);
    using Fn = status_t (*)(val_value_t *);
    // Every group gets the same whole set and picks out its own entries. Nothing in the set is
    // named for protocols, and that group must still return 0.
    for (Fn fn : {val_set_home_parms, val_set_logging_parms, val_set_json_metadata_parm,
                  val_set_path_parms, val_set_warning_parms, val_set_subdirs_parm,
                  val_set_protocols_parm, val_set_message_indent_parm, val_set_with_ocpattern_parm,
                  val_set_feature_parms, val_set_binary_display_maxlen_parm,
                  val_set_tcp_connect_parms}) {
        EXPECT_EQ(fn(p.get()), 0);
    }
    EXPECT_EQ(S(qorv_parm_get_home()), home);
    EXPECT_EQ(log_get_log_level(), LOG_LEVEL_DEBUG2);
    EXPECT_FALSE(qorv_parm_get_json_metadata());
    EXPECT_EQ(S(qorv_parm_get_datapath()), "/d1:/d2");
    // No runpath was in the set, so its getter gives null although the same group has just stored
    // a datapath.
    EXPECT_EQ(qorv_parm_get_runpath(), nullptr);
    EXPECT_FALSE(qorv_parm_get_subdirs());
    EXPECT_EQ(qorv_parm_get_warn_idlen(), 20u);
    // Only the listed number is switched off: 1040 is silent while its neighbour 1041 stays
    // enabled.
    EXPECT_FALSE(qorv_parm_warning_enabled(1040));
    EXPECT_TRUE(qorv_parm_warning_enabled(1041));
    EXPECT_TRUE(qorv_parm_warning_is_error(1011));
    EXPECT_EQ(qorv_parm_get_message_indent(), 3);
    EXPECT_TRUE(qorv_parm_get_with_ocpattern());
    // With the default set to false, f1 is on only because m:f1 is listed, and f2 falls back to
    // the default.
    EXPECT_TRUE(qorv_parm_feature_enabled(X("m"), X("f1")));
    EXPECT_FALSE(qorv_parm_feature_enabled(X("m"), X("f2")));
    EXPECT_EQ(qorv_parm_get_binary_display_maxlen(), 16u);
    EXPECT_EQ(qorv_parm_get_tcp_connect_timeout(), 9u);
    std::filesystem::remove_all(home);
}

// --home is the user's home for "~", "$HOME" and the per-user folders, also for the
// folders made before it was read; "~" in its own value is the environment's home.
TEST_F(ValParmsTest, HomeParameterIsTheUsersHome) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/qorv-home-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path root(tmpl);
    const char *old_home = std::getenv("HOME");
    // Copied at once, since the setenv below may invalidate the pointer getenv returned.
    const std::string saved = old_home != nullptr ? old_home : "";
    ::setenv("HOME", (root / "env").c_str(), 1);
    ASSERT_EQ(qorvmod_setup_quibdir(), 0);
    ASSERT_EQ(qorvmod_setup_recordtest_dir(), 0);
    auto source = [](const char *spec) {
        status_t res = STATUS_OK;
        return taken(qorv_get_source(X(spec), &res));
    };
    // The cases run in order with no reset between them. In the second, "~" must give
    // root/env/other although the first has just made root/parm the home. In the third, the path
    // still contains "..", so collapsing it to root/third is left to the code under test.
    const struct {
        std::string given, home;
    } cases[] = {
        {(root / "parm").string(), (root / "parm").string()},
        {"~/other", (root / "env" / "other").string()},
        {(root / "parm" / ".." / "third").string(), (root / "third").string()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        ValPtr p(parms("<home>" + c.given + "</home>"));
        ASSERT_NE(p.get(), nullptr);
        ASSERT_EQ(val_set_home_parms(p.get()), 0);
        EXPECT_EQ(S(qorvmod_get_home()), c.home);
        EXPECT_EQ(S(qorvmod_get_quibdir()), c.home + "/.velorin");
        EXPECT_EQ(S(qorvmod_get_recordtest_dir()), c.home + "/.velorin/recordtest");
        EXPECT_TRUE(fs::is_directory(c.home + "/.velorin/recordtest"));
        EXPECT_EQ(source("~/.velorin/tessor_tests.conf"), c.home + "/.velorin/tessor_tests.conf");
        EXPECT_EQ(source("$HOME/.velorin/.tessor.pswd"), c.home + "/.velorin/.tessor.pswd");
    }
    // A home that cannot hold the folders is refused.
    std::ofstream(root / "file") << "x";
    // The path names a regular file, so no .velorin folder can be created beneath it.
    ValPtr bad(parms("<home>" + (root / "file").string() + "</home>"));
    EXPECT_NE(val_set_home_parms(bad.get()), 0);

    // Back to the environment's home for the tests that follow in this process.
    ::setenv("HOME", saved.c_str(), 1);
    // Going through the same call moves the per-user folders back too, before the temporary root
    // they were under is deleted.
    ValPtr back(parms("<home>" + saved + "</home>"));
    EXPECT_EQ(val_set_home_parms(back.get()), 0);
    qorv_parms_reset();
    fs::remove_all(root);
}

TEST_F(ValParmsTest, LogFileThatCannotBeOpenedFails) {
    ValPtr p(parms("<log>/nonexistent-dir-e1/x.log</log>"));
    ASSERT_NE(p.get(), nullptr);
    // The expected message is registered before the call that logs it.
    vtest::expect_logged_error("log file '/nonexistent-dir-e1/x.log' could not be opened");
    EXPECT_NE(val_set_logging_parms(p.get()), 0);
    EXPECT_FALSE(log_is_open());
}

// --datapath and --runpath take the place of their environment variables in the searches;
// without them the environment holds.
TEST_F(ValParmsTest, PathParametersReplaceTheEnvironmentInSearches) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/qorv-paths-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path root(tmpl);
    fs::create_directories(root / "parm");
    fs::create_directories(root / "env");
    // Each folder holds a file the other lacks, so the name that is found tells which folder was
    // searched.
    std::ofstream(root / "parm" / "p.txt") << "x";
    std::ofstream(root / "env" / "e.txt") << "x";
    const std::string parm = (root / "parm").string(), env = (root / "env").string();
    ::setenv("VELORIN_DATAPATH", env.c_str(), 1);
    ::setenv("VELORIN_RUNPATH", env.c_str(), 1);
    auto data = [](const char *name) {
        return taken(qorvmod_find_data_file(X(name), false, false));
    };
    auto script = [](const char *name) {
        status_t res = STATUS_OK;
        return taken(qorvmod_find_script_file(X(name), &res));
    };
    EXPECT_EQ(data("e.txt"), env + "/e.txt");
    EXPECT_EQ(script("e.txt"), env + "/e.txt");
    EXPECT_EQ(data("p.txt"), "");
    // The first datapath entry does not exist, so finding p.txt also shows that the search carries
    // on past a missing folder.
    ValPtr p(parms("<datapath>/nonexistent-q1:" + parm + "</datapath><runpath>" + parm +
                   "</runpath>"));
    ASSERT_NE(p.get(), nullptr);
    ASSERT_EQ(val_set_path_parms(p.get()), 0);
    EXPECT_EQ(data("p.txt"), parm + "/p.txt");
    EXPECT_EQ(script("p.txt"), parm + "/p.txt");
    // The file still exists and both variables are still set, so an empty result proves the
    // parameters replace the environment's folders instead of adding to them.
    EXPECT_EQ(data("e.txt"), "");
    EXPECT_EQ(script("e.txt"), "");
    ::unsetenv("VELORIN_DATAPATH");
    ::unsetenv("VELORIN_RUNPATH");
    fs::remove_all(root);
}

}  // namespace
