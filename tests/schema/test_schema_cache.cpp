// Module cache and module sets: names, copies, index and folder kept in step, capability
// URIs of YANG library entries, and the schema-mount reply and request forms.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine_fixture.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cache.h"
#include "pemb/tessor_module_set.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_sm.h"
#include "pemb/tessor_yanglib.h"
#include "qorv/qorvmod.h"
#include "qorv/sm.h"
#include "qorv/val.h"
#include "qorv/xml_rd.h"
#include "test_support/log_check.h"
#include "test_support/source_dir.h"

namespace {

namespace fs = std::filesystem;

// Fixture for the module cache tests: it gives a test a cache folder, a small source file to copy
// and copying switched on. The index reached through get_modsavedcacheQ belongs to the process,
// not to the fixture, so a test checks folder and index side by side and TearDown empties the
// index.
class SchemaTest : public etest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The quib directory is set before the cache directory is set up and asked for. A failed
        // ASSERT here ends SetUp and skips the test body, but TearDown still runs.
        ASSERT_EQ(qorvmod_setup_quibdir_force(X(velorin_dir().c_str())), STATUS_OK);
        ASSERT_EQ(qorvmod_setup_modcache_dir(), STATUS_OK);
        cache_dir_ = C(qorvmod_get_modcache_dir());
        tessor_vars_get_cfgvars()->autoload_cache = true;
        source_ = home_ / "fetched.yang";
        // The text declares module m, yet tests also copy it as "late" and "mine". These copies
        // are expected to succeed, so the name comes from the caller and not from the file's
        // content.
        etest::write_file(source_, "module m { namespace \"urn:m\"; prefix m; }\n");
    }
    void TearDown() override {
        // Entries left in the process-wide index could make a later test find modules whose files
        // were in this test's folder.
        qorvmod_clean_search_result_queue(get_modsavedcacheQ());
        EngineTest::TearDown();
    }
    fs::path cache_dir_;
    fs::path source_;
};

// A null revision and an empty one both count as "no revision". A present one needs the full
// ten-character date form: "2018-2-20" has nine characters and "2018-02-20x" has eleven, so both
// are refused. In the module name, dots and underscores are fine inside, but a slash or a leading
// digit is not.
TEST(SchemaNames, ModuleFileNames) {
    struct Case {
        const char *module;
        const char *revision;
        bool ok;
    } cases[] = {
        {"ietf-interfaces", "2018-02-20", true}, {"a_b.c", nullptr, true},
        {"m", "", true},                         {"../etc", nullptr, false},
        {"a/b", nullptr, false},                 {"1abc", nullptr, false},
        {"m", "2018-2-20", false},               {"m", "../../x", false},
        {"m", "2018-02-20x", false},             {"", nullptr, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(module_file_name_ok(X(c.module), X(c.revision)), c.ok)
            << c.module << "@" << (c.revision != nullptr ? c.revision : "(none)");
    }
}

TEST_F(SchemaTest, CopyOnceIndexMatchesFolder) {
    EXPECT_EQ(copy_module_to_cache(X("m"), X("2020-01-01"), X(source_.c_str())), STATUS_OK);
    // Copying the same name and revision again reports success but must not add a second index
    // entry, hence the count of 1 below.
    EXPECT_EQ(copy_module_to_cache(X("m"), X("2020-01-01"), X(source_.c_str())), STATUS_OK);
    EXPECT_EQ(dlq_count(get_modsavedcacheQ()), 1u);
    EXPECT_EQ(etest::read_file(cache_dir_ / "m@2020-01-01.yang"), etest::read_file(source_));
    // Revision matching: with and without never match each other.
    EXPECT_NE(check_this_module_in_cache(X("m"), X("2020-01-01")), nullptr);
    // A null revision is not a wildcard: only m@2020-01-01 is cached here, so asking for m without
    // a revision finds nothing.
    EXPECT_EQ(check_this_module_in_cache(X("m"), nullptr), nullptr);
    // This makes a second entry beside the dated one. The deletion further down must then take
    // away the dated copy alone.
    EXPECT_EQ(copy_module_to_cache(X("m"), nullptr, X(source_.c_str())), STATUS_OK);
    EXPECT_NE(check_this_module_in_cache(X("m"), nullptr), nullptr);
    EXPECT_TRUE(fs::exists(cache_dir_ / "m.yang"));
    // Deleting removes file and entry together.
    EXPECT_EQ(delete_a_module_from_cache(nullptr, X("m"), X("2020-01-01")), STATUS_OK);
    EXPECT_FALSE(fs::exists(cache_dir_ / "m@2020-01-01.yang"));
    EXPECT_EQ(check_this_module_in_cache(X("m"), X("2020-01-01")), nullptr);
    // The entry went with the first deletion, so repeating it is reported as not found rather than
    // as success.
    EXPECT_EQ(delete_a_module_from_cache(nullptr, X("m"), X("2020-01-01")), STATUS_NOT_FOUND);
}

TEST_F(SchemaTest, RefusedNamesWriteNothing) {
    EXPECT_EQ(copy_module_to_cache(X("../evil"), nullptr, X(source_.c_str())),
              STATUS_INVALID_VALUE);
    EXPECT_EQ(copy_module_to_cache(X("m"), X("../../x"), X(source_.c_str())),
              STATUS_INVALID_VALUE);
    // Joined to a folder and given the .yang ending, this name would climb out of that folder to a
    // file called fetched.yang, which is also the name of source_. That is why source_ is checked
    // next.
    EXPECT_EQ(delete_a_module_from_cache(nullptr, X("../fetched"), nullptr), STATUS_INVALID_VALUE);
    EXPECT_TRUE(fs::exists(source_));
    // A refusal has to come before anything is written: neither a file in the folder nor an index
    // entry may remain from the two refused copies.
    EXPECT_TRUE(fs::is_empty(cache_dir_));
    EXPECT_TRUE(dlq_empty(get_modsavedcacheQ()));
}

TEST_F(SchemaTest, FailedCopyLeavesNoEntry) {
    EXPECT_EQ(copy_module_to_cache(X("m"), nullptr, X("/nonexistent/m.yang")),
              STATUS_SYS_CANNOT_OPEN_FILE);
    // Without the owner's write permission no new file can be created in the folder, which makes
    // the copy fail at its target, whereas the call above fails at its source.
    fs::permissions(cache_dir_, fs::perms::owner_read | fs::perms::owner_exec);
    // The result is kept and judged only after the permissions are back, so the folder is writable
    // again whatever the checks say.
    const status_t res = copy_module_to_cache(X("m"), nullptr, X(source_.c_str()));
    fs::permissions(cache_dir_, fs::perms::owner_all);
    // The superuser is not held back by permission bits, so for that user the copy may succeed and
    // no failure is demanded.
    if (geteuid() != 0) {
        EXPECT_NE(res, STATUS_OK);
    }
    // This holds for either user: an entry exists exactly when the copy succeeded. A failed copy
    // compares false with false, a successful one true with true.
    EXPECT_EQ(check_this_module_in_cache(X("m"), nullptr) != nullptr, res == STATUS_OK);
}

TEST_F(SchemaTest, SettingOffCopiesNothing) {
    tessor_vars_get_cfgvars()->autoload_cache = false;
    // With the setting off the call is a successful no-op, so a caller need not test the setting
    // first. The empty folder tells this apart from a real copy.
    EXPECT_EQ(copy_module_to_cache(X("m"), nullptr, X(source_.c_str())), STATUS_OK);
    EXPECT_TRUE(fs::is_empty(cache_dir_));
}

// The folder is shared by every run: the end of a run that does not save its copies
// removes the files it wrote and nothing else, also none of a run that never wrote one.
TEST_F(SchemaTest, EndOfRunRemovesOnlyItsOwnCopies) {
    tessor_vars_get_cfgvars()->autoload_save_cache = false;
    tessor_cache_cleanup(nullptr, nullptr);   // earlier tests of this process wrote some
    // Saved by other runs: one found by this run's scan, one written after it.
    etest::write_file(cache_dir_ / "saved@2019-01-01.yang",
                      "module saved { namespace \"urn:s\"; prefix s; revision 2019-01-01; }\n");
    // The scan enters the saved file into the index. The cleanup that follows must therefore not
    // take "is in the index" to mean "was written by this run".
    ASSERT_EQ(qorvmod_find_all_modules_pemb_cache(get_modsavedcacheQ()), STATUS_OK);
    tessor_cache_cleanup(nullptr, nullptr);
    EXPECT_TRUE(fs::exists(cache_dir_ / "saved@2019-01-01.yang"));
    // Cleanup empties the index, so the folder is scanned again to bring the saved module back
    // into it.
    ASSERT_EQ(qorvmod_find_all_modules_pemb_cache(get_modsavedcacheQ()), STATUS_OK);
    // Written after the scan, this file is on disk but unknown to the index, as if another run had
    // saved it in the meantime.
    etest::write_file(cache_dir_ / "late.yang", "module late { namespace \"urn:l\"; prefix l; }\n");
    // The copy succeeds although late.yang is already there, but that must not make the file this
    // run's own: it has to survive the cleanup below.
    EXPECT_EQ(copy_module_to_cache(X("late"), nullptr, X(source_.c_str())), STATUS_OK);
    EXPECT_EQ(copy_module_to_cache(X("mine"), X("2020-01-01"), X(source_.c_str())), STATUS_OK);
    // The dated and undated copies of one module are two separate files, and cleanup has to remove
    // both.
    EXPECT_EQ(copy_module_to_cache(X("mine"), nullptr, X(source_.c_str())), STATUS_OK);
    tessor_cache_cleanup(nullptr, nullptr);
    EXPECT_TRUE(fs::exists(cache_dir_ / "saved@2019-01-01.yang"));
    EXPECT_TRUE(fs::exists(cache_dir_ / "late.yang"));
    EXPECT_FALSE(fs::exists(cache_dir_ / "mine@2020-01-01.yang"));
    EXPECT_FALSE(fs::exists(cache_dir_ / "mine.yang"));
    EXPECT_TRUE(dlq_empty(get_modsavedcacheQ()));
    // Saving keeps this run's copies too.
    tessor_vars_get_cfgvars()->autoload_save_cache = true;
    // The previous cleanup removed mine.yang, so this copy creates it anew. Only the changed
    // setting explains why it is still there after the next cleanup.
    EXPECT_EQ(copy_module_to_cache(X("mine"), nullptr, X(source_.c_str())), STATUS_OK);
    tessor_cache_cleanup(nullptr, nullptr);
    EXPECT_TRUE(fs::exists(cache_dir_ / "mine.yang"));
}

// Parses without a schema object. A parse error is recorded with EXPECT, which does not stop the
// test, so the result may be null and callers assert on it. The caller owns the value and releases
// it with val_free_value.
val_value_t *parse(const std::string &xml) {
    status_t res = STATUS_OK;
    val_value_t *val = xml_parse_buffer_one(xml.c_str(), xml.size(), nullptr, &res);
    EXPECT_EQ(res, STATUS_OK) << xml;
    return val;
}

// The URI is the namespace followed by module, revision, features and deviations, where a part
// without a value is left out. Repeated names are listed once: features f1, f2, f1 give
// "features=f1,f2", and two deviations d give "deviations=d". A missing namespace, or a deviation
// without a name, refuses the whole entry.
TEST(SchemaModuleCap, Uris) {
    struct Case {
        const char *body;
        const char *uri;     // nullptr: refused with 233
    } cases[] = {
        {"<name>a</name><namespace>urn:a</namespace><revision>2020-01-01</revision>",
         "urn:a?module=a&revision=2020-01-01"},
        {"<name>a</name><namespace>urn:a</namespace><revision></revision>", "urn:a?module=a"},
        {"<name>a</name><namespace>urn:a</namespace><feature>f1</feature><feature>f2</feature>"
         "<feature>f1</feature><deviation><name>d</name></deviation>"
         "<deviation><name>d</name></deviation>",
         "urn:a?module=a&features=f1,f2&deviations=d"},
        {"<name>a</name>", nullptr},
        {"<name>a</name><namespace>urn:a</namespace><deviation><x/></deviation>", nullptr},
    };
    for (const Case &c : cases) {
        val_value_t *mod = parse(std::string("<module xmlns=\"urn:x\">") + c.body + "</module>");
        ASSERT_NE(mod, nullptr);
        status_t res = STATUS_OK;
        xmlChar *uri = make_module_cap(mod, &res);
        if (c.uri == nullptr) {
            EXPECT_EQ(uri, nullptr);
            EXPECT_EQ(res, STATUS_MISSING_PARAMETER);
        } else {
            ASSERT_NE(uri, nullptr) << c.body;
            EXPECT_STREQ(C(uri), c.uri);
        }
        // The caller owns the string and releases it with free. In the refused cases it is null,
        // which free accepts.
        free(uri);
        val_free_value(mod);
    }
}

// The features of the ietf-netconf entry decide both codes. The target is 1 for candidate alone, 2
// for writable-running alone and 5 for the two together, so it is not their sum. The start code is
// 2 with startup and 1 otherwise. An unrelated feature such as url changes neither.
TEST(SchemaModuleSet, RestconfTargetCodes) {
    struct Case {
        const char *features;
        uint32_t target;
        uint32_t start;
    } cases[] = {
        {"<feature>candidate</feature><feature>writable-running</feature>", 5, 1},
        {"<feature>writable-running</feature><feature>startup</feature>", 2, 2},
        {"<feature>candidate</feature>", 1, 1},
        {"<feature>url</feature>", 0, 1},
        {"", 0, 1},
    };
    for (const Case &c : cases) {
        val_value_t *mod = parse(std::string("<module xmlns=\"urn:x\"><name>ietf-netconf</name>") +
                                 c.features + "</module>");
        ASSERT_NE(mod, nullptr);
        // No row expects 9, so an output that the call fails to set shows up as a mismatch, also
        // in the rows that expect 0.
        uint32_t target = 9;
        uint32_t start = 9;
        restconf_target_codes(mod, &target, &start);
        EXPECT_EQ(target, c.target) << c.features;
        EXPECT_EQ(start, c.start) << c.features;
        val_free_value(mod);
    }
}

// Fixture for tests that need a session but no connection. Roots made by add_root hang on the
// session's own queue, and no test frees them itself.
class SmTest : public etest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        session_ = new_session_cb(nullptr, nullptr);
        ASSERT_NE(session_, nullptr);
    }
    void TearDown() override {
        free_session_cb(session_);
        EngineTest::TearDown();
    }
    // The returned pointer is borrowed: the root is linked into rootcbQ, and tests keep the
    // pointer only to look at its state later. The config flag is set separately because the
    // constructor takes just label, module and path.
    qorv_sm_rootcb_t *add_root(const char *label, const char *module, const char *path,
                               bool config) {
        qorv_sm_rootcb_t *root = sm_new_rootcb(X(label), X(module), X(path));
        root->config = config;
        dlq_enque(root, &session_->rootcbQ);
        return root;
    }
    session_cb_t *session_ = nullptr;
};

TEST_F(SmTest, InfoReplyMarksMatchingRoots) {
    qorv_sm_rootcb_t *a1 = add_root("root", "ex", "/ex:a", true);
    // Same module and label as a1 but another path, so a single reply entry has to mark both
    // roots.
    qorv_sm_rootcb_t *a2 = add_root("root", "ex", "/ex:b", false);
    qorv_sm_rootcb_t *other = add_root("other", "ex", "/ex:c", true);
    // The three entries cover a match, an entry without label, and one whose module "none" fits no
    // root. The root labelled "other" is not mentioned, so its state must not change.
    val_value_t *reply = parse(
        "<rpc-reply xmlns=\"urn:x\"><data><schema-mounts>"
        "<mount-point><module>ex</module><label>root</label><config>true</config></mount-point>"
        "<mount-point><module>ex</module></mount-point>"
        "<mount-point><module>none</module><label>root</label></mount-point>"
        "</schema-mounts></data></rpc-reply>");
    ASSERT_NE(reply, nullptr);
    // The entry without label is refused (233) and the others still apply.
    vtest::expect_logged_error("Schema Mount setup failed (missing parameter)");
    handle_sm_info_reply(nullptr, session_, nullptr, reply, false);
    EXPECT_EQ(a1->state, SM_STATE_PENDING);
    EXPECT_EQ(a2->state, SM_STATE_PENDING);
    EXPECT_FALSE(a2->config);   // config=true never makes a state root writable
    EXPECT_EQ(other->state, SM_STATE_NONE);
    EXPECT_TRUE(session_->sm_reported);
    EXPECT_EQ(session_->sm_state, 1u);
    val_free_value(reply);

    // The mount point's YANG library request, without the direct form's module.
    bool direct = true;
    // Without a current root there is no path to build a command from, so the result is null.
    // direct starts as true to show that the call really clears it.
    EXPECT_EQ(make_sm_get_schema_cmd(session_, &direct), nullptr);
    EXPECT_FALSE(direct);
    // The current root supplies the path: "/ex:a" is put in front of "/yanglib:modules-state" in
    // the select value.
    session_->cur_rootcb = a1;
    xmlChar *cmd = make_sm_get_schema_cmd(session_, &direct);
    ASSERT_NE(cmd, nullptr);
    EXPECT_STREQ(C(cmd), "xget select=/ex:a/yanglib:modules-state");
    free(cmd);
    // The pointer was only lent to the session, so it is taken back before the roots are reset.
    session_->cur_rootcb = nullptr;

    // Resetting the roots through the engine's form.
    sm_clear_all_rootcbs(session_);
    EXPECT_EQ(a1->state, SM_STATE_NONE);
}

}  // namespace

namespace {

TEST_F(SmTest, YanglibCacheOffOrUnkeyed) {
    quib::Token token = create_server_cb(X("default"), false);
    server_cb_t *server_cb = get_server_cb(token, false);
    ASSERT_NE(server_cb, nullptr);
    // The address only serves as a non-null start value and is never read through. Finding null
    // afterwards proves that the call reset the output even though it failed.
    yanglib_cache_t *out = reinterpret_cast<yanglib_cache_t *>(&token);   // must be reset
    EXPECT_EQ(get_yanglib_cache(nullptr, session_, X("1"), false, &out), STATUS_MISSING_PARAMETER);
    EXPECT_EQ(out, nullptr);
    server_cb->with_yanglib_cache = false;
    // A disabled cache is not an error: reading succeeds with no result, and writing succeeds
    // without doing anything, even with a null value.
    EXPECT_EQ(get_yanglib_cache(server_cb, session_, X("1"), false, &out), STATUS_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(set_yanglib_cache(server_cb, session_, X("1"), nullptr), STATUS_OK);
    // With the cache on, a session without transport has no key: nothing read or written.
    server_cb->with_yanglib_cache = true;
    EXPECT_EQ(get_yanglib_cache(server_cb, session_, X("1"), false, &out), STATUS_OPERATION_FAILED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(set_yanglib_cache(server_cb, session_, X("1"), nullptr), STATUS_OPERATION_FAILED);
}

}  // namespace

namespace {

TEST_F(SmTest, RootsFromMountPointsWithLabels) {
    const std::string path = vtest::source_dir() + "/tests/schema/data/ex-mount.yang";
    qorv_module_t *mod = nullptr;
    ASSERT_EQ(qorvmod_load_module(X(path.c_str()), nullptr, nullptr, &mod), STATUS_OK);
    ASSERT_NE(mod, nullptr);
    modptr_t *mp = new_modptr(mod, nullptr, nullptr);
    ASSERT_NE(mp, nullptr);
    // The module has to be on the session's list before the roots are set up, since that is where
    // this session gets its modules from.
    dlq_enque(mp, &session_->modptrQ);
    ASSERT_EQ(sm_setup_session_rootcbs(session_), STATUS_OK);
    std::string roots;
    // The roots are joined in queue order, so the one comparison below checks their number, order,
    // labels and config flags together.
    for (auto *root = static_cast<qorv_sm_rootcb_t *>(dlq_firstEntry(&session_->rootcbQ));
         root != nullptr; root = static_cast<qorv_sm_rootcb_t *>(dlq_nextEntry(root))) {
        roots += std::string(C(root->modname)) + ":" + C(root->label) +
                 (root->config ? " config " : " state ");
    }
    EXPECT_EQ(roots, "ex-mount:inner-root config ex-mount:state-root state ");
    // Made again (a reconnect): the old roots go, the same roots come back.
    ASSERT_EQ(sm_setup_session_rootcbs(session_), STATUS_OK);
    // Two and not four: the second setup replaced the roots instead of adding to them.
    EXPECT_EQ(dlq_count(&session_->rootcbQ), 2u);
}

}  // namespace
