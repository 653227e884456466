// Per-user files: the "another client changed it" rule, the changed flags, default
// paths, and atomic writes. Command classification, parameter sets, file assignment
// targets, config ids and module files written into the working directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine_fixture.h"
#include "engine_started.h"
#include "test_support/log_check.h"
#include "pemb/tessor.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/cap.h"
#include "qorv/val.h"

using etest::read_file;
using etest::set_mtime;
using etest::write_file;

namespace fs = std::filesystem;

namespace {

// Cookie that the save functions pass through to write_text. It carries the text to put into the
// file and the status to hand back, so a test can play a writer that fails after it has already
// written something. An initializer with only the text leaves the result at STATUS_OK.
struct TextWriter {
    std::string text;
    status_t result = STATUS_OK;
};

// The text goes into the temporary file before the status is returned, whatever that status is. A
// failing writer has therefore left partial content behind, which is the case the save has to tidy
// up.
status_t write_text(const char *temp_path, void *cookie) {
    auto *w = static_cast<TextWriter *>(cookie);
    etest::write_file(temp_path, w->text);
    return w->result;
}

// Files left in a folder whose name starts with 'prefix' (temporary files of a save).
int count_prefixed(const fs::path &dir, const std::string &prefix) {
    // rfind with position 0 can match only at the start of the name, so this is a prefix test. The
    // iterator does not descend into subfolders.
    int n = 0;
    for (const auto &entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            ++n;
        }
    }
    return n;
}

}  // namespace

// Fixture for the per-user files. The tests work on paths below home_, so a path given with a
// tilde and one built by def_path name the same file.
class UserFiles : public etest::EngineTest {
protected:
    // The expanded default path of a kind, as savers pass it.
    std::string def_path(const char *rel) const { return (home_ / rel).string(); }
};

TEST_F(UserFiles, ChangedFlagsByKind) {
    // One row per file kind. set_result also decides what the flag must read after it is set:
    // where the update is refused, the flag has to stay false.
    const struct {
        uint32_t kind;
        status_t set_result;
        bool initially;
    } cases[] = {
        {TESSOR_FILE_HISTORY, STATUS_OK, true},  {TESSOR_FILE_ALIASES, STATUS_OK, false},
        {TESSOR_FILE_USERVARS, STATUS_OK, false}, {TESSOR_FILE_SESSIONS, STATUS_OK, false},
        {TESSOR_FILE_TESTS, STATUS_OK, false},   {TESSOR_FILE_RPC_STATS, STATUS_OK, false},
        {TESSOR_FILE_DEVICES, STATUS_OK, false}, {TESSOR_FILE_USERS, STATUS_OK, false},
        {TESSOR_FILE_SCHEMA_SERVERS, STATUS_INTERNAL_VAL, false},
        {TESSOR_FILE_PASSWORD, STATUS_INTERNAL_VAL, false},
        {TESSOR_FILE_EVENT_HANDLERS, STATUS_OK, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        // The starting value is read before any update touches it. The history flag already starts
        // out true, so for that kind it is the later clearing that shows an update takes effect.
        EXPECT_EQ(get_tessor_param_change_flag(c.kind), c.initially);
        EXPECT_EQ(update_tessor_param_change_flag(c.kind, true), c.set_result);
        EXPECT_EQ(get_tessor_param_change_flag(c.kind), c.set_result == STATUS_OK);
        EXPECT_EQ(update_tessor_param_change_flag(c.kind, false), c.set_result);
        EXPECT_FALSE(get_tessor_param_change_flag(c.kind));
    }
    // Kind 11 is out of range for both functions. The update reports this through its status; the
    // getter has no status to return, so it logs an error and answers false.
    EXPECT_EQ(update_tessor_param_change_flag(11, true), STATUS_INTERNAL_VAL);
    vtest::expect_logged_error("E0:");
    EXPECT_FALSE(get_tessor_param_change_flag(11));
}

TEST_F(UserFiles, DefaultPaths) {
    // Starts as an error so that the STATUS_OK check below proves the call stored a status.
    status_t res = STATUS_INTERNAL_MEM;
    EXPECT_STREQ(C(get_tessor_def_file(TESSOR_FILE_HISTORY, &res)), "~/.velorin/.tessor_history");
    EXPECT_EQ(res, STATUS_OK);
    EXPECT_STREQ(C(get_tessor_def_file(TESSOR_FILE_PASSWORD, &res)),
                 "$HOME/.velorin/.tessor.pswd");
    // The settings decide kinds 1 to 8, at the time of the call.
    tessor_vars_get_cfgvars()->aliases_file = X("/elsewhere/aliases");
    EXPECT_STREQ(C(get_tessor_def_file(TESSOR_FILE_ALIASES, &res)), "/elsewhere/aliases");

    for (uint32_t kind : {TESSOR_FILE_RPC_STATS, 11u}) {
        SCOPED_TRACE(kind);
        // Reset in each pass, for the opposite reason: an error left from the previous kind would
        // satisfy the check even if this call stored nothing.
        res = STATUS_OK;
        vtest::expect_logged_error("E0:");
        EXPECT_EQ(get_tessor_def_file(kind, &res), nullptr);
        EXPECT_EQ(res, STATUS_INTERNAL_VAL);
    }
}

TEST_F(UserFiles, AnotherClientsChangeIsNotOverwritten) {
    // The modification times in this test are set by hand. Two real writes in quick succession
    // could get the same timestamp, and the change by client B would then go unseen.
    const std::string path = def_path(".velorin/.tessor_sessions.conf");
    write_file(path, "A's sessions\n");
    set_mtime(path, 1000000);
    // Client A loads the file.
    ASSERT_EQ(update_def_tessor_file_mtime(TESSOR_FILE_SESSIONS, X(path.c_str())), STATUS_OK);
    // The recorded time is the file's own, 1000000. The file counts as changed once its time on
    // disk differs from this, as with 1000100 below.
    EXPECT_EQ(get_tessor_file_saved_mtime(TESSOR_FILE_SESSIONS), 1000000);
    EXPECT_FALSE(check_def_file_mtime_changed(TESSOR_FILE_SESSIONS));

    // Client B saves it later.
    write_file(path, "B's sessions\n");
    set_mtime(path, 1000100);
    EXPECT_TRUE(check_def_file_mtime_changed(TESSOR_FILE_SESSIONS));

    // A's save is refused quietly and B's file stays.
    update_tessor_param_change_flag(TESSOR_FILE_SESSIONS, true);
    // The check alone gives the same answer as the full save that follows, and the save must also
    // leave the content and the flag as they were.
    EXPECT_EQ(check_for_saving_def_tessor_file(TESSOR_FILE_SESSIONS, X(path.c_str())),
              STATUS_CANCELED);
    TextWriter a{"A's new sessions\n"};
    // The path is given with its tilde here, while the time was recorded under the expanded path.
    // The refusal shows that both forms are taken as the same default file.
    EXPECT_EQ(save_def_tessor_file(TESSOR_FILE_SESSIONS, X("~/.velorin/.tessor_sessions.conf"),
                                   write_text, &a),
              STATUS_CANCELED);
    EXPECT_EQ(read_file(path), "B's sessions\n");
    EXPECT_TRUE(get_tessor_param_change_flag(TESSOR_FILE_SESSIONS));  // still unsaved

    // Once A reads B's file again, its save goes through and clears the flag.
    ASSERT_EQ(update_def_tessor_file_mtime(TESSOR_FILE_SESSIONS, X(path.c_str())), STATUS_OK);
    // Reading again moved the recorded time from 1000000 to 1000100, which matches the disk, so
    // the same writer and text that were refused before are now accepted.
    EXPECT_EQ(save_def_tessor_file(TESSOR_FILE_SESSIONS, X(path.c_str()), write_text, &a), STATUS_OK);
    EXPECT_EQ(read_file(path), "A's new sessions\n");
    EXPECT_FALSE(get_tessor_param_change_flag(TESSOR_FILE_SESSIONS));
    // The recorded time is that of A's own write: the next save is not refused.
    EXPECT_EQ(check_for_saving_def_tessor_file(TESSOR_FILE_SESSIONS, X(path.c_str())), STATUS_OK);
}

TEST_F(UserFiles, WhenTheRuleDoesNotApply) {
    const std::string aliases = def_path(".velorin/.tessor_aliases");
    write_file(aliases, "x\n");
    set_mtime(aliases, 2000000);

    // Never read by this client: overwriting is allowed.
    EXPECT_EQ(get_tessor_file_saved_mtime(TESSOR_FILE_ALIASES), 0);
    EXPECT_EQ(check_for_saving_def_tessor_file(TESSOR_FILE_ALIASES, X(aliases.c_str())), STATUS_OK);

    // Read, then changed by another client: a different file named by the setting is
    // still written without the check.
    ASSERT_EQ(update_def_tessor_file_mtime(TESSOR_FILE_ALIASES, X(aliases.c_str())), STATUS_OK);
    // 2000000 is recorded and 2000500 is on disk, so the default path is refused. This must hold
    // first, or the acceptance of the other path below would prove nothing.
    set_mtime(aliases, 2000500);
    EXPECT_EQ(check_for_saving_def_tessor_file(TESSOR_FILE_ALIASES, X(aliases.c_str())),
              STATUS_CANCELED);
    const std::string other = def_path("my_aliases");
    write_file(other, "y\n");
    set_mtime(other, 3000000);
    // This file's time, 3000000, differs from the recorded 2000000 as well. It is accepted because
    // its path is not the default one, not because the times agree.
    EXPECT_EQ(check_for_saving_def_tessor_file(TESSOR_FILE_ALIASES, X(other.c_str())), STATUS_OK);
    // ... and its time is not recorded.
    ASSERT_EQ(update_def_tessor_file_mtime(TESSOR_FILE_ALIASES, X(other.c_str())), STATUS_OK);
    // The update reported success but left the default file's time in place. Had it stored
    // 3000000, later checks of the default file would compare against the time of an unrelated
    // file.
    EXPECT_EQ(get_tessor_file_saved_mtime(TESSOR_FILE_ALIASES), 2000000);

    // A default file that does not exist yet: the check passes, the update records 0.
    const std::string devices = def_path(".velorin/.tessor_devices.conf");
    // No file means nothing of another client's can be lost, so a first save is allowed.
    EXPECT_EQ(check_for_saving_def_tessor_file(TESSOR_FILE_DEVICES, X(devices.c_str())), STATUS_OK);
    EXPECT_EQ(update_def_tessor_file_mtime(TESSOR_FILE_DEVICES, X(devices.c_str())), STATUS_OK);
    EXPECT_EQ(get_tessor_file_saved_mtime(TESSOR_FILE_DEVICES), 0);

    // An unknown kind is an error in both calls, which keeps it apart from STATUS_CANCELED, the
    // answer for a file changed by someone else.
    EXPECT_EQ(update_def_tessor_file_mtime(11, X(devices.c_str())), STATUS_INTERNAL_VAL);
    EXPECT_EQ(check_for_saving_def_tessor_file(11, X(devices.c_str())), STATUS_INTERNAL_VAL);
}

TEST_F(UserFiles, GuiEventHandlersCompareAgainstTheNormalPath) {
    tessor_vars_init(PROG_MODE_CLIENT, false, true);
    fs::create_directories(home_ / ".config/Harvane/quib-atelier");
    const std::string gui = def_path(".config/Harvane/quib-atelier/.tessor_event_handlers.conf");
    const std::string normal = def_path(".velorin/.tessor_event_handlers.conf");
    write_file(gui, "g\n");
    write_file(normal, "n\n");
    // Both files carry equal times at each stage, first 4000000 and then 4000100. Any difference
    // between the two results at the end can come only from the path.
    set_mtime(gui, 4000000);
    set_mtime(normal, 4000000);
    ASSERT_EQ(update_def_tessor_file_mtime(TESSOR_FILE_EVENT_HANDLERS, X(gui.c_str())), STATUS_OK);
    ASSERT_EQ(update_def_tessor_file_mtime(TESSOR_FILE_EVENT_HANDLERS, X(normal.c_str())), STATUS_OK);
    set_mtime(gui, 4000100);
    set_mtime(normal, 4000100);
    // The GUI file has moved on from the recorded time just as the normal one has, yet its save is
    // allowed, because only the normal path counts as the default for the comparison.
    EXPECT_EQ(check_for_saving_def_tessor_file(TESSOR_FILE_EVENT_HANDLERS, X(gui.c_str())), STATUS_OK);
    EXPECT_EQ(check_for_saving_def_tessor_file(TESSOR_FILE_EVENT_HANDLERS, X(normal.c_str())),
              STATUS_CANCELED);
}

TEST_F(UserFiles, AtomicWriteReplacesOnlyWhenComplete) {
    const fs::path dir = velorin_dir();
    const fs::path path = dir / "tessor_uservars.xml";
    write_file(path, "old\n");
    // 0640 is chosen to differ from the 0600 that a new file gets further down, so kept
    // permissions cannot be mistaken for the default ones.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);

    // A writer that fails half-way leaves the old file and no temporary file behind.
    update_tessor_param_change_flag(TESSOR_FILE_USERVARS, true);
    // write_text puts "half" into the temporary file and then reports the error. The save must
    // return that same status, drop the temporary file and leave the target alone.
    TextWriter failing{"half", STATUS_SYS_CANNOT_WRITE_FILE};
    EXPECT_EQ(save_def_tessor_file(TESSOR_FILE_USERVARS, X("~/.velorin/tessor_uservars.xml"),
                                   write_text, &failing),
              STATUS_SYS_CANNOT_WRITE_FILE);
    EXPECT_EQ(read_file(path), "old\n");
    EXPECT_EQ(count_prefixed(dir, "tessor_uservars.xml.tmp"), 0);
    // The flag is cleared only by a successful save; after a failure the change still counts as
    // unsaved.
    EXPECT_TRUE(get_tessor_param_change_flag(TESSOR_FILE_USERVARS));

    // A complete write replaces the content and keeps the file's permissions.
    TextWriter ok{"new\n"};
    // This call takes a path but no file kind. It expands the tilde itself, as the check on the
    // real path below shows.
    EXPECT_EQ(write_tessor_file_atomic(X("~/.velorin/tessor_uservars.xml"), write_text, &ok),
              STATUS_OK);
    EXPECT_EQ(read_file(path), "new\n");
    struct stat st = {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask removes the file type bits from st_mode and keeps the permission bits, including
    // set-user-id, set-group-id and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(count_prefixed(dir, "tessor_uservars.xml.tmp"), 0);

    // A new file is private to the user.
    const fs::path fresh = dir / "fresh.conf";
    EXPECT_EQ(write_tessor_file_atomic(X(fresh.c_str()), write_text, &ok), STATUS_OK);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A symbolic link keeps pointing at the file, which receives the content.
    const fs::path real = home_ / "dotfiles_aliases";
    write_file(real, "linked\n");
    const fs::path link = dir / ".tessor_aliases";
    // Renaming a temporary file onto the link itself would replace the link with a regular file
    // and leave the linked file with its old text. The two checks below cover both halves of that.
    fs::create_symlink(real, link);
    TextWriter via_link{"through the link\n"};
    EXPECT_EQ(write_tessor_file_atomic(X(link.c_str()), write_text, &via_link), STATUS_OK);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "through the link\n");

    // A folder that does not exist: an error that says why, nothing created.
    vtest::expect_logged_error("cannot be written (No such file or directory)");
    // Only the failure is required here, not a particular status; the reason is checked through
    // the logged text. The missing parent folders must not be created on the way.
    EXPECT_NE(write_tessor_file_atomic(X("~/missing/dir/file"), write_text, &ok), STATUS_OK);
    EXPECT_FALSE(fs::exists(home_ / "missing"));
}

// ---- command classification, parameter and module-file helpers ----

namespace {

// Fixture for the command helpers, built on the started engine. Each test runs inside an empty
// folder of its own, because the module-file functions write into the current directory.
class CmdHelpers : public etest::EngineStarted {
protected:
    // The order matters: the base class runs first because root_ comes from it, the old directory
    // is noted before it is left, and the new one must exist before it can be entered. The current
    // directory belongs to the whole process, not to this object.
    void SetUp() override {
        etest::EngineStarted::SetUp();
        home_ = root_ / "home";
        old_cwd_ = fs::current_path();
        work_ = home_ / "work";
        fs::create_directories(work_);
        fs::current_path(work_);
    }
    // The old directory is restored before the base class cleans up, so the process is not
    // standing in a test folder at that point and later tests start where this one did.
    void TearDown() override {
        fs::current_path(old_cwd_);
        etest::EngineStarted::TearDown();
    }

    // A <get-schema> reply's data node holding 'text'.
    static val_value_t *schema_text(const char *text) {
        // The value is built by hand without a schema object, holding its own copy of the text.
        // The caller owns it and releases it with val_free_value.
        val_value_t *data = val_new_value();
        EXPECT_EQ(val_set_name(data, X("data")), STATUS_OK);
        data->btyp = QORV_BT_STRING;
        data->str = xml_strdup(X(text));
        return data;
    }

    fs::path home_;
    fs::path old_cwd_;
    fs::path work_;
};

}  // namespace

TEST_F(CmdHelpers, ServerCommandsOfTarqShell) {
    struct row_t {
        const char *module;
        const char *name;
        bool notif_commands;
        bool allowed;
    };
    // The two cancel-subscription rows for acme-system differ only in the notification switch and
    // get opposite answers. partial-unlock is refused even under a vendor's module name, while
    // reboot from that same module is allowed.
    const row_t rows[] = {
        {"ietf-netconf", "get-config", false, true},
        {"quib-netconf", "edit-config", false, true},
        {"ietf-netconf", "close-session", false, false},
        {"ietf-netconf", "create-subscription", false, false},
        {"notifications", "create-subscription", true, true},
        {"ietf-netconf", "partial-lock", false, false},
        {"acme-system", "reboot", false, true},
        {"acme-system", "partial-unlock", false, false},
        {"acme-system", "cancel-subscription", false, false},
        {"acme-system", "cancel-subscription", true, true},
        {"tessor", "quit", false, true},
        {nullptr, "no-such-command", false, false},
    };
    for (const row_t &row : rows) {
        SCOPED_TRACE(std::string(row.module != nullptr ? row.module : "(none)") + ":" + row.name);
        // Set for every row, so no row depends on the value left by the one before it.
        server_cb_->with_notif_commands = row.notif_commands;
        EXPECT_EQ(is_server_command(row.module != nullptr ? X(row.module) : nullptr, X(row.name)),
                  row.allowed);
    }
    // quit can be used without a session's command set, whereas get-config, allowed as a server
    // command above, is not a top command.
    EXPECT_TRUE(is_top_command(X("quit")));
    EXPECT_FALSE(is_top_command(X("get-config")));
    // "do" names only these four of the client's commands: no retrieval, no edit.
    for (const char *name : {"clear", "help", "quit", "show"}) {
        EXPECT_TRUE(is_do_command(X(name))) << name;
    }
    for (const char *name : {"get", "sget", "sget-config", "sget-data", "xget", "xget-config",
                             "xget-data", "merge", "delete-all", "config", "exit"}) {
        EXPECT_FALSE(is_do_command(X(name))) << name;
    }
    EXPECT_TRUE(is_enable_password_command(X("enable-password")));
    EXPECT_TRUE(is_tessor_ns(get_tessor_mod()->nsid));
}

TEST_F(CmdHelpers, StatesAndModes) {
    // Only states 1 and 2 count as top level. 3 to 10 are valid but answer false without an error;
    // 11 is outside the range, so it also answers false but logs.
    for (uint32_t state = 1; state <= 10; ++state) {
        EXPECT_EQ(is_top(state), state <= 2) << state;
    }
    vtest::expect_logged_error("invalid internal value");
    EXPECT_FALSE(is_top(11));
    EXPECT_TRUE(interactive_mode());
    // Batch mode alone is enough to turn interactive mode off. It is put back at once so that the
    // following checks see the normal setting.
    tessor_vars_get_cfgvars()->batchmode = true;
    EXPECT_FALSE(interactive_mode());
    tessor_vars_get_cfgvars()->batchmode = false;
    EXPECT_FALSE(with_enable_mode());
    EXPECT_FALSE(use_servercb(server_cb_, nullptr));
    // Only the session state changes between the two calls, so it is what makes the server's
    // control block usable. The state is forced by hand and returned to idle afterwards.
    session_cb_->state = MGR_STATE_READY;
    EXPECT_TRUE(use_servercb(server_cb_, nullptr));
    session_cb_->state = MGR_STATE_IDLE;
}

TEST_F(CmdHelpers, ParameterSets) {
    val_value_t *set = val_new_value();
    ASSERT_EQ(val_set_name(set, X("input")), STATUS_OK);
    val_value_t *leaf = schema_text("example.com");
    ASSERT_EQ(val_set_name(leaf, X("server")), STATUS_OK);
    // The set receives a clone, so the caller still owns the leaf and has to free it. A null set
    // is accepted as well and reported as STATUS_OK.
    EXPECT_EQ(add_clone_parm(leaf, set), STATUS_OK);
    EXPECT_EQ(add_clone_parm(leaf, nullptr), STATUS_OK);
    // The original is freed before the lookups, so finding "server" afterwards proves that the set
    // holds its own copy.
    val_free_value(leaf);
    ASSERT_NE(findparm(set, nullptr, X("server")), nullptr);
    // get_strparm returns a copy that the caller must free, unlike findparm, whose result stays
    // part of the set. A missing name gives null.
    xmlChar *copy = get_strparm(set, nullptr, X("server"));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(C(copy), "example.com");
    free(copy);
    EXPECT_EQ(get_strparm(set, nullptr, X("user")), nullptr);
    EXPECT_EQ(findparm(nullptr, nullptr, X("server")), nullptr);
    // A set without a schema object cannot take "no-password".
    EXPECT_EQ(add_no_password_leaf(set), STATUS_OPERATION_FAILED);
    val_free_value(set);
}

TEST_F(CmdHelpers, FileAssignmentTargets) {
    // varname may be null. It selects the wording of the error: the same empty filespec is
    // reported as a variable when a name is given and as a filespec otherwise. A null error means
    // that the row is expected to succeed.
    struct row_t {
        const char *filespec;
        const char *varname;
        status_t status;
        const char *error;
    };
    const row_t rows[] = {
        {"", "out", STATUS_INVALID_VALUE, "variable 'out' is empty string"},
        {"", nullptr, STATUS_INVALID_VALUE, "filespec is empty string"},
        {"my file", "out", STATUS_INVALID_VALUE, "variable 'out' contains whitespace (my file)"},
        {"a,b", nullptr, STATUS_INVALID_VALUE, "filespec 'a,b' contains invalid filespec"},
        {"~/out@1.xml", nullptr, STATUS_OK, nullptr},
    };
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.filespec);
        if (row.error != nullptr) {
            vtest::expect_logged_error(row.error);
        }
        EXPECT_EQ(check_filespec(server_cb_, X(row.filespec), row.varname ? X(row.varname) : nullptr),
                  row.status);
    }
    ASSERT_NE(server_cb_->result_filename, nullptr);
    EXPECT_EQ(C(server_cb_->result_filename), (home_ / "out@1.xml").string());
    // These fields are given values first, since finding them null or zero after clear_result
    // would otherwise show nothing.
    server_cb_->result_name = xml_strdup(X("x"));
    server_cb_->result_vartype = 3;
    clear_result(server_cb_);
    EXPECT_EQ(server_cb_->result_filename, nullptr);
    EXPECT_EQ(server_cb_->result_name, nullptr);
    EXPECT_EQ(server_cb_->result_vartype, 0u);
}

TEST_F(CmdHelpers, InstanceIdentifierOfAStateNodeForConfig) {
    obj_template_t *obj = nullptr;
    val_value_t *target = nullptr;
    status_t res = STATUS_OK;
    // The second flag is the one that demands a config node. With false, the sessions state node
    // is accepted; with true, in the call below, a state node is refused with an error and no
    // tree.
    val_value_t *tree =
        get_instanceid_parm(X("/ncm:netconf-state/ncm:sessions"), true, false, false, &obj,
                            &target, &res);
    ASSERT_EQ(res, STATUS_OK);
    ASSERT_NE(tree, nullptr);
    EXPECT_STREQ(C(obj_get_name(obj)), "sessions");
    EXPECT_NE(target, nullptr);
    // Only the tree is released. The target points to a node inside it and must not be used after
    // this; the object belongs to the schema and is not freed here.
    val_free_value(tree);
    vtest::expect_logged_error("is not a config=true node");
    EXPECT_EQ(get_instanceid_parm(X("/ncm:netconf-state"), true, true, false, &obj, &target, &res),
              nullptr);
    EXPECT_EQ(res, STATUS_CANNOT_WRITE_TO_A_READ_ONLY_OBJECT);
}

TEST_F(CmdHelpers, ConfigIdNeedsItsMarker) {
    // The list lives on the stack but its entries do not, so it needs the init call before use and
    // the clean call at the end.
    cap_list_t caps;
    cap_init_caplist(&caps);
    ASSERT_EQ(cap_add_ent(&caps, X("urn:example:capability:profile:2")), STATUS_OK);
    // Without "config-id?id=" nothing is read from the text (not even from its second
    // character) and nothing is stored.
    EXPECT_EQ(get_cap_config_id(server_cb_, session_cb_, &caps), STATUS_DEFINITION_NOT_FOUND);
    EXPECT_EQ(session_cb_->config_id, nullptr);
    // The marked entry is added behind the unmarked one, so the search has to go past the first
    // entry. What follows "id=" is the stored value: "17a".
    ASSERT_EQ(cap_add_ent(&caps, X("urn:example:config-id?id=17a")), STATUS_OK);
    EXPECT_EQ(get_cap_config_id(server_cb_, session_cb_, &caps), STATUS_OK);
    ASSERT_NE(session_cb_->config_id, nullptr);
    EXPECT_STREQ(C(session_cb_->config_id), "17a");
    cap_clean_caplist(&caps);

    val_value_t *reply = val_new_value();
    ASSERT_EQ(val_set_name(reply, X("rpc-reply")), STATUS_OK);
    // The config id is already "17a" here, but no etag has been taken from a reply yet. One
    // missing side counts as different, not as equal.
    EXPECT_FALSE(check_etag_and_configid_same(server_cb_, session_cb_));
    ASSERT_EQ(val_add_meta(reply, 0, X("etag"), X("17a")), STATUS_OK);
    EXPECT_EQ(get_etag(server_cb_, session_cb_, reply), STATUS_OK);
    EXPECT_TRUE(check_etag_and_configid_same(server_cb_, session_cb_));
    val_free_value(reply);
}

TEST_F(CmdHelpers, SavedSchemaStaysInTheWorkingDirectory) {
    // One value serves all the saves in this test, refused ones included. None of them takes
    // ownership, so it is freed once at the end.
    val_value_t *data = schema_text("module acme { }");
    EXPECT_EQ(save_schema_to_target_dir(session_cb_, X("acme"), X("2026-03-04"),
                                        PEMB_TARGET_CWD, data),
              STATUS_OK);
    // The file name is the module, an at sign, the revision and ".yang". With a null revision the
    // word "none" takes its place, as in the names checked further down.
    const fs::path saved = work_ / "acme@2026-03-04.yang";
    ASSERT_TRUE(fs::exists(saved));
    const std::string text = read_file(saved);
    EXPECT_NE(text.find("module acme"), std::string::npos);
    // Saved already: 271, the file unchanged.
    EXPECT_EQ(save_schema_to_target_dir(session_cb_, X("acme"), X("2026-03-04"),
                                        PEMB_TARGET_CWD, data),
              STATUS_DATA_EXISTS);
    EXPECT_EQ(read_file(saved), text);
    // Names and revisions a server gave that could leave the folder: nothing written.
    struct row_t {
        const char *module;
        const char *revision;
    };
    // Either part can make a row bad: a slash, a name of two dots, an empty name, or a revision
    // not in the full date form, such as "2026-3-04" with its one-digit month.
    const row_t bad[] = {{"../evil", nullptr}, {"a/b", "2026-03-04"}, {"..", nullptr},
                         {"acme", "../../x"}, {"acme", "2026-3-04"}, {"", nullptr}};
    for (const row_t &row : bad) {
        SCOPED_TRACE(row.module);
        vtest::expect_logged_error("invalid module name or revision");
        EXPECT_EQ(save_schema_to_target_dir(session_cb_, X(row.module),
                                            row.revision ? X(row.revision) : nullptr,
                                            PEMB_TARGET_CWD, data),
                  STATUS_INVALID_VALUE);
    }
    // The one entry is the acme file saved earlier, so none of the bad rows left anything in the
    // folder. "../evil" would have landed one level up, which the next check covers.
    EXPECT_EQ(std::distance(fs::directory_iterator(work_), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(home_ / "evil@none.yang"));
    // Other targets write nothing.
    EXPECT_EQ(save_schema_to_target_dir(session_cb_, X("other"), nullptr, 1, data), STATUS_OK);
    EXPECT_FALSE(fs::exists(work_ / "other@none.yang"));
    val_free_value(data);
}

TEST_F(CmdHelpers, CopiedModuleLeavesNoTemporaryFile) {
    const fs::path source = home_ / "src.yang";
    write_file(source, "module acme {\n  prefix a;\n}\n");
    // The copy is built under a name ending in ".temp" and renamed once complete, so both names
    // are checked: the final one with the exact content, the temporary one gone.
    EXPECT_EQ(copy_module_to_target(X("acme"), nullptr, X(source.c_str()), PEMB_TARGET_CWD),
              STATUS_OK);
    EXPECT_EQ(read_file(work_ / "acme@none.yang"), "module acme {\n  prefix a;\n}\n");
    EXPECT_FALSE(fs::exists(work_ / "acme@none.temp"));

    // A source that cannot be opened gives its own status, different from the one for a failed
    // write below, and leaves no temporary file either.
    EXPECT_EQ(copy_module_to_target(X("acme"), nullptr, X("/no/such/file"), PEMB_TARGET_CWD),
              STATUS_SYS_CANNOT_OPEN_FILE);
    EXPECT_FALSE(fs::exists(work_ / "acme@none.temp"));

    // A rename that fails (a folder holds the name) is a failed write: 103, and the
    // temporary file goes.
    fs::create_directories(work_ / "busy@2026-01-01.yang" / "inside");
    vtest::expect_logged_error("rename temp file");
    EXPECT_EQ(copy_module_to_target(X("busy"), X("2026-01-01"), X(source.c_str()),
                                    PEMB_TARGET_CWD),
              STATUS_SYS_CANNOT_WRITE_FILE);
    EXPECT_FALSE(fs::exists(work_ / "busy@2026-01-01.temp"));
}
