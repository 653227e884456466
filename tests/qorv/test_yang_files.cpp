// Per-user and temporary folders, path expansion, data/script searches, the YANG library
// cache, SID dictionaries and schema-mount roots.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qorv/qorv_file.h"
#include "qorv/sid.h"
#include "qorv/sm.h"
#include "test_files.h"
#include "test_support/log_check.h"
#include "test_yang_env.h"

using namespace yangtest;

namespace {

// Gives each test a fresh folder under /tmp and makes it the per-user folder of the library. The
// paths that the tests expect are therefore built from root.
class SchemaFilesTest : public SchemaTest {
protected:
    void SetUp() override {
        SchemaTest::SetUp();
        char tmpl[] = "/tmp/qorv_files_XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so tmpl must be a writable array
        // and not a pointer to a literal.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        ASSERT_EQ(qorvmod_setup_quibdir_force(X(root.c_str())), 0);
    }
    void TearDown() override {
        std::error_code ec;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not keep the base class from cleaning up.
        std::filesystem::remove_all(root, ec);
        SchemaTest::TearDown();
    }
    static void write(const std::string &path, const std::string &text) {
        // The temporary stream is closed at the end of the statement, so the file is complete on
        // return. An existing file is replaced; a missing folder is not created.
        std::ofstream(path) << text;
    }
    std::string root;
};

// True for files and folders alike, and false whenever stat fails.
bool exists(const std::string &p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

TEST_F(SchemaFilesTest, PerUserFoldersAndTemporaryFolders) {
    EXPECT_EQ(S(qorvmod_get_quibdir()), root);
    // The modules folder is there after SetUp alone. The others below appear only through their
    // own set-up calls.
    EXPECT_TRUE(exists(root + "/modules"));
    EXPECT_EQ(qorvmod_setup_tempdir(), 0);
    EXPECT_EQ(qorvmod_setup_recordtest_dir(), 0);
    EXPECT_EQ(qorvmod_setup_yanglib_cache_dir(), 0);
    EXPECT_EQ(qorvmod_setup_modcache_dir(), 0);
    for (const char *sub : {"/tmp", "/recordtest", "/.yanglib_cache", "/.tessor_cache"}) {
        EXPECT_TRUE(exists(root + sub)) << sub;
    }
    EXPECT_EQ(S(qorvmod_get_modcache_dir()), root + "/.tessor_cache");

    // Starts at 1 so that the check for 0 proves that the call has set it.
    status_t res = 1;
    qorv_temp_progcb_t *prog = qorvmod_new_program_tempdir(&res);
    ASSERT_NE(prog, nullptr);
    EXPECT_EQ(res, 0);
    std::string progdir = S(prog->source);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The rest of the folder name is picked by the library and not known here.
    EXPECT_EQ(progdir.rfind(root + "/tmp/", 0), 0u);
    // The session number becomes the name of a folder inside the program folder.
    qorv_temp_sescb_t *ses = qorvmod_new_session_tempdir(prog, 7, &res);
    ASSERT_NE(ses, nullptr);
    EXPECT_EQ(S(ses->source), progdir + "/7");
    qorv_temp_filcb_t *f = qorvmod_new_session_tempfile(ses, X("mod@2020-01-01.yang"), &res);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(S(f->source), progdir + "/7/mod@2020-01-01.yang");
    write(S(f->source), "module x {}");
    // Names that would leave the session folder are refused.
    for (const char *bad : {"../evil.yang", "a/b.yang", "..", ".", ""}) {
        EXPECT_EQ(qorvmod_new_session_tempfile(ses, X(bad), &res), nullptr) << bad;
        EXPECT_EQ(res, 258) << bad;
    }
    // The path is copied because f is gone after the next call, which also deletes the file on
    // disk.
    std::string fpath = S(f->source);
    qorvmod_free_session_tempfile(f);
    EXPECT_FALSE(exists(fpath));
    // Removes the whole program folder, including that of session 7, so ses is not freed
    // separately and must not be used after this.
    qorvmod_free_program_tempdir(prog);
    EXPECT_FALSE(exists(progdir));
}

// A client killed with -9 leaves its program folder; the next start removes it, but never
// the folder of a client still running.
TEST_F(SchemaFilesTest, ProgramFoldersOfEndedClientsAreRemoved) {
    status_t res = 1;
    pid_t client = vtest::start_client([&] { (void)qorvmod_new_program_tempdir(&res); });
    qorv_temp_progcb_t *mine = qorvmod_new_program_tempdir(&res);
    ASSERT_NE(mine, nullptr);
    const std::string tmp = root + "/tmp";
    // Counts the direct entries of the tmp folder, whatever their names.
    auto count = [&] {
        size_t n = 0;
        for (const auto &e : std::filesystem::directory_iterator(tmp)) {
            (void)e;
            ++n;
        }
        return n;
    };
    ASSERT_EQ(count(), 2u);
    // The result is the number of folders removed. Both owners, the client and this process, are
    // still running, so it is 0.
    EXPECT_EQ(qorvmod_clean_stale_program_tempdirs(), 0);
    vtest::kill_client(client);
    // A folder that no client holds, and a folder of another name.
    std::filesystem::create_directories(tmp + "/progQQQQQQ/7");
    write(tmp + "/progQQQQQQ/7/m.yang", "module m {}");
    std::filesystem::create_directories(tmp + "/other");
    // Removes the killed client's folder and progQQQQQQ, although the latter is not empty. Left
    // over are the folder of this process and "other", which does not have the name of a program
    // folder, so the count is 2 again.
    EXPECT_EQ(qorvmod_clean_stale_program_tempdirs(), 2);
    EXPECT_EQ(count(), 2u);
    EXPECT_TRUE(exists(S(mine->source)));
    EXPECT_TRUE(exists(tmp + "/other"));
    qorvmod_free_program_tempdir(mine);
}

TEST_F(SchemaFilesTest, SourceExpansionAndFileHelpers) {
    const char *home = std::getenv("HOME");
    // Keeps a copy of the value, since the pointer from getenv may no longer be valid once HOME is
    // changed. After that, home only tells whether the variable was set.
    std::string saved = home ? home : "";
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("QORV_TEST_VAR", "/var/x", 1);
    struct Case {
        const char *in;
        std::string out;
        status_t res;
    } cases[] = {
        {"~/a/b.xml", root + "/a/b.xml", 0},
        {"~", root, 0},
        {"$HOME/c", root + "/c", 0},
        {"$QORV_TEST_VAR/y", "/var/x/y", 0},
        {"plain/rel", "plain/rel", 0},
        {"$QORV_NO_SUCH_VAR/z", "(null)", 228},
    };
    // A tilde and a leading variable are replaced, and a relative path stays as it is. An unset
    // variable gives status 228 and no string, which S shows as "(null)".
    for (const Case &c : cases) {
        status_t res = 1;
        xmlChar *p = qorv_get_source(X(c.in), &res);
        EXPECT_EQ(res, c.res) << c.in;
        EXPECT_EQ(S(p), c.out) << c.in;
        std::free(p);
    }
    status_t res = 0;
    // For a missing file this form still returns the expanded path along with a status that is not
    // 0, so the string must be freed in this case too.
    xmlChar *p = qorv_get_source_ex(X("~/missing.txt"), false, &res);
    EXPECT_EQ(res, 2001);
    EXPECT_EQ(S(p), root + "/missing.txt");
    std::free(p);
    // If HOME was not set before, it is removed again, as an empty value would not be the same
    // state.
    if (home) {
        ::setenv("HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }

    std::string file = root + "/data.json";
    write(file, "{\"a\": 1}");
    uint64_t size = 0;
    EXPECT_EQ(qorv_file_size(X(file.c_str()), &size), 0);
    EXPECT_EQ(size, 8u);
    char *buf = nullptr;
    EXPECT_EQ(qorv_file_to_buffer(X(file.c_str()), &buf), 0);
    // The comparison needs a terminating zero, so the buffer holds one after the 8 bytes of the
    // file.
    EXPECT_STREQ(buf, "{\"a\": 1}");
    std::free(buf);
    time_t mtime = 0;
    EXPECT_EQ(qorvmod_get_file_mtime(X(file.c_str()), &mtime), 0);
    EXPECT_NE(mtime, 0);
    EXPECT_TRUE(qorvmod_test_filespec(X(file.c_str())));
    EXPECT_EQ(qorv_file_remove(X(file.c_str()), false), 0);
    EXPECT_FALSE(qorvmod_test_filespec(X(file.c_str())));
    EXPECT_EQ(qorv_file_remove(X(file.c_str()), false), 225);
    EXPECT_EQ(qorvmod_get_file_mtime(X(file.c_str()), &mtime), 225);
    EXPECT_EQ(qorv_file_to_buffer(X(file.c_str()), &buf), 225);

    struct Fmt {
        const char *name;
        qorv_file_format_t fmt;
    } fmts[] = {{"a.xml", QORV_FILE_FMT_XML}, {"b.JSON", QORV_FILE_FMT_JSON}, {"c.txt", QORV_FILE_FMT_TEXT},
                {"d.yang", QORV_FILE_FMT_NONE}, {"dir.xml/e", QORV_FILE_FMT_NONE}, {"noext", QORV_FILE_FMT_NONE}};
    // The format follows the ending of the last path part, in upper or lower case: b.JSON is JSON,
    // while dir.xml/e has no ending of its own and gives none.
    for (const Fmt &f : fmts) {
        EXPECT_EQ(qorv_get_file_result_format(X(f.name)), f.fmt) << f.name;
    }

    // Data files in the per-user folder; scripts by name along their path.
    write(root + "/cfg.xml", "<a/>");
    xmlChar *found = qorvmod_find_data_file(X("cfg.xml"), false, false);
    EXPECT_EQ(S(found), root + "/cfg.xml");
    std::free(found);
    // The file is still there, but with the last flag set it is not found. The script search below
    // behaves the same way with its flag and reports 225.
    EXPECT_EQ(qorvmod_find_data_file(X("cfg.xml"), false, true), nullptr);
    vtest::expect_logged_error("data file 'nope.xml' not found");
    EXPECT_EQ(qorvmod_find_data_file(X("nope.xml"), true, false), nullptr);
    std::filesystem::create_directories(root + "/scripts");
    write(root + "/scripts/run.sh", "#!/bin/sh\n");
    xmlChar *script = qorvmod_find_script_file(X("run.sh"), &res);
    EXPECT_EQ(res, 0);
    EXPECT_EQ(S(script), root + "/scripts/run.sh");
    std::free(script);
    EXPECT_EQ(qorvmod_find_script_file_ex(X("run.sh"), true, &res), nullptr);
    EXPECT_EQ(res, 225);
}

TEST_F(SchemaFilesTest, YangLibraryCache) {
    xmlChar *id = nullptr;
    // Nothing is stored yet for this server, so the lookup ends with 225. The same status comes
    // back at the end, after the cache is cleared.
    EXPECT_EQ(qorvmod_get_yanglib_id(X("10.0.0.1"), 830, &id), 225);
    ASSERT_EQ(qorvmod_set_yanglib_id(X("10.0.0.1"), 830, X("set-1"), true), 0);
    ASSERT_EQ(qorvmod_get_yanglib_id(X("10.0.0.1"), 830, &id), 0);
    EXPECT_EQ(S(id), "set-1");
    std::free(id);

    xmlChar *spec = nullptr;
    ASSERT_EQ(qorvmod_get_yanglib_filespec(X("10.0.0.1"), 830, X("modstate.xml"), &spec), 0);
    EXPECT_EQ(S(spec), root + "/.yanglib_cache/10.0.0.1@830/modstate.xml");
    write(S(spec), "<modules-state/>");
    // The same id keeps the cached reply; a new id drops it.
    ASSERT_EQ(qorvmod_set_yanglib_id(X("10.0.0.1"), 830, X("set-1"), true), 0);
    EXPECT_TRUE(exists(S(spec)));
    ASSERT_EQ(qorvmod_set_yanglib_id(X("10.0.0.1"), 830, X("set-2"), true), 0);
    EXPECT_FALSE(exists(S(spec)));
    std::free(spec);
    EXPECT_EQ(qorvmod_get_yanglib_filespec(X("10.0.0.1"), 830, X("other.xml"), &spec), 258);

    uint16_t port = 0;
    // Finds the port from the server name alone, reading it back from the stored entry.
    EXPECT_EQ(qorvmod_find_yanglib_server_dir(X("10.0.0.1"), &port), 0);
    EXPECT_EQ(port, 830);
    EXPECT_EQ(qorvmod_find_yanglib_server_dir(X("10.0.0.2"), &port), 225);
    // The server name becomes part of a folder name, so names that hold a slash, are "..", or are
    // empty are refused.
    for (const char *bad : {"../x", "a/b", "..", ""}) {
        EXPECT_EQ(qorvmod_set_yanglib_id(X(bad), 1, X("i"), false), 258) << bad;
    }
    EXPECT_EQ(qorvmod_set_yanglib_id(X("h"), 1, X("two\nlines"), false), 258);

    // The capture must exist before the call whose output it collects.
    vtest::LogCapture cap;
    qorvmod_show_yanglib_cache(HELP_MODE_NORMAL);
    EXPECT_NE(cap.text().find("10.0.0.1@830  id: set-2"), std::string::npos) << cap.text();
    qorvmod_clear_yanglib_cache(X("10.0.0.1"));
    EXPECT_EQ(qorvmod_get_yanglib_id(X("10.0.0.1"), 830, &id), 225);
}

TEST_F(SchemaFilesTest, SidDictionaries) {
    qorv_module_t *mod = load("tq-main");
    obj_template_t *system = qorv_find_object(mod, X("system"));
    uint32_t tree = 0;
    ASSERT_EQ(sid_dict_new(&tree), 0);
    EXPECT_NE(tree, 0u);
    // The numbers are set by hand: the dictionary takes the SID from the object that is added, so
    // it has to be there before the add calls.
    mod->sid = 1000;
    mod->dict_id = tree;
    system->sid = 1001;
    EXPECT_EQ(sid_dict_add_module(tree, mod, false), 0);
    EXPECT_EQ(sid_dict_add_data(tree, system, false), 0);
    sid_kind_t kind = SID_KIND_NONE;
    EXPECT_EQ(sid_dict_find(tree, 1001, &kind), system);
    EXPECT_EQ(kind, SID_KIND_DATA);
    EXPECT_EQ(sid_dict_get_sid(tree, mod), 1000u);
    obj_template_t *names = qorv_find_object(mod, X("names"));
    // Takes the number that system already holds. Adding without the replace flag fails with 224.
    // With it, 1001 leads to names, and the reverse lookup of system gives 0, which means no SID.
    names->sid = 1001;
    EXPECT_EQ(sid_dict_add_data(tree, names, false), 224);
    EXPECT_EQ(sid_dict_add_data(tree, names, true), 0);
    EXPECT_EQ(sid_dict_find(tree, 1001, nullptr), names);
    EXPECT_EQ(sid_dict_get_sid(tree, system), 0u);
    names->sid = 0;
    EXPECT_EQ(sid_dict_add_data(tree, names, false), 258);
    EXPECT_EQ(sid_kind_from_name(X("identity")), SID_KIND_IDENTITY);
    EXPECT_EQ(sid_kind_from_name(X("other")), SID_KIND_NONE);
    // The dictionary is known by its number only. After this the old number is harmless to use: a
    // search gives null and an add gives 225.
    sid_dict_free(tree);
    EXPECT_EQ(sid_dict_find(tree, 1000, nullptr), nullptr);
    EXPECT_EQ(sid_dict_add_module(tree, mod, false), 225);
    sid_dict_free(0);
}

TEST_F(SchemaFilesTest, MountRootsSwitchLookups) {
    dlq_hdrT roots;
    // The queue header must be set up before anything is added to it.
    dlq_createSQue(&roots);
    qorv_sm_rootcb_t *r = sm_new_rootcb(X("root1"), X("tq-main"), X("/tqm:system"));
    ASSERT_NE(r, nullptr);
    dlq_enque(r, &roots);
    r->state = SM_STATE_LOADING;
    r->reported = true;
    qorv_module_t *inroot = nullptr;
    // Loads into the queue of the root while no root is current, so the ordinary lookup that
    // follows does not find the module.
    ASSERT_EQ(qorvmod_autoload_module(X("tq-types"), nullptr, nullptr, &r->modQ, nullptr, &inroot), 0);
    EXPECT_EQ(qorv_find_module(X("tq-types"), nullptr), nullptr);
    // From here on, lookups go to the modules of this root, until null is set again.
    sm_setup_cur_rootcb(r);
    EXPECT_EQ(qorv_get_cur_rootcb(), r);
    EXPECT_EQ(qorv_find_module(X("tq-types"), nullptr), inroot);
    // Loaded while the root is current: a mounted schema.
    qorv_module_t *mounted = nullptr;
    ASSERT_EQ(qorvmod_autoload_module(X("tq-main"), nullptr, nullptr, &r->modQ, nullptr, &mounted), 0);
    EXPECT_TRUE(obj_is_mounted(obj_find_template_path(mounted, X("/tq-main:system/hostname"))));
    EXPECT_TRUE(obj_is_sm_rpc(qorv_find_rpc(mounted, X("reboot"))));
    // The copy from the fixture's load does not carry the mark, even though the root is still
    // current.
    EXPECT_FALSE(obj_is_sm_rpc(qorv_find_rpc(load("tq-main"), X("reboot"))));
    // Must come before the root is freed at the end, or the current root would point to freed
    // memory.
    sm_setup_cur_rootcb(nullptr);
    // Only the root's copy has to be out of reach. The lookup may still find another copy of the
    // module, so the test does not ask for null.
    EXPECT_NE(qorv_find_module(X("tq-types"), nullptr), inroot);

    // The search goes on while the callback returns true and gives back the root at which it
    // returns false. While r is loading it is therefore the result; after its state is cleared the
    // search runs to the end and returns null.
    auto not_loading = [](qorv_sm_rootcb_t *root, void *) { return root->state != SM_STATE_LOADING; };
    EXPECT_EQ(sm_search_rootcbs(&roots, not_loading, nullptr), r);
    // Resets the state and the reported mark but leaves r in the queue, so it can still be read
    // and shown.
    sm_clear_all_rootcbs(&roots);
    EXPECT_FALSE(r->reported);
    EXPECT_EQ(r->state, SM_STATE_NONE);
    EXPECT_EQ(sm_search_rootcbs(&roots, not_loading, nullptr), nullptr);
    sm_clear_all_rootcbs(nullptr);
    vtest::LogCapture cap;
    sm_show_rootcb(r, 2);
    EXPECT_NE(cap.text().find("Mount point: root1"), std::string::npos);
    // Empties the queue and ends the life of r, which must not be used after this.
    sm_clean_rootcbQ(&roots);
    EXPECT_TRUE(dlq_empty(&roots));
}
