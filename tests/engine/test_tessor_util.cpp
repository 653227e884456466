// Per-user files: the "another client changed it" rule, the changed flags, default
// paths, and atomic writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine_fixture.h"
#include "test_support/log_check.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"

using etest::C;
using etest::read_file;
using etest::set_mtime;
using etest::write_file;
using etest::X;

namespace fs = std::filesystem;

namespace {

struct TextWriter {
    std::string text;
    status_t result = STATUS_OK;
};

status_t write_text(const char *temp_path, void *cookie) {
    auto *w = static_cast<TextWriter *>(cookie);
    etest::write_file(temp_path, w->text);
    return w->result;
}

// Files left in a folder whose name starts with 'prefix' (temporary files of a save).
int count_prefixed(const fs::path &dir, const std::string &prefix) {
    int n = 0;
    for (const auto &entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            ++n;
        }
    }
    return n;
}

}  // namespace

class UserFiles : public etest::EngineTest {
protected:
    // The expanded default path of a kind, as savers pass it.
    std::string def_path(const char *rel) const { return (home_ / rel).string(); }
};

TEST_F(UserFiles, ChangedFlagsByKind) {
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
        EXPECT_EQ(get_tessor_param_change_flag(c.kind), c.initially);
        EXPECT_EQ(update_tessor_param_change_flag(c.kind, true), c.set_result);
        EXPECT_EQ(get_tessor_param_change_flag(c.kind), c.set_result == STATUS_OK);
        EXPECT_EQ(update_tessor_param_change_flag(c.kind, false), c.set_result);
        EXPECT_FALSE(get_tessor_param_change_flag(c.kind));
    }
    EXPECT_EQ(update_tessor_param_change_flag(11, true), STATUS_INTERNAL_VAL);
    vtest::expect_logged_error("E0:");
    EXPECT_FALSE(get_tessor_param_change_flag(11));
}

TEST_F(UserFiles, DefaultPaths) {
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
        res = STATUS_OK;
        vtest::expect_logged_error("E0:");
        EXPECT_EQ(get_tessor_def_file(kind, &res), nullptr);
        EXPECT_EQ(res, STATUS_INTERNAL_VAL);
    }
}

TEST_F(UserFiles, AnotherClientsChangeIsNotOverwritten) {
    const std::string path = def_path(".velorin/.tessor_sessions.conf");
    write_file(path, "A's sessions\n");
    set_mtime(path, 1000000);
    // Client A loads the file.
    ASSERT_EQ(update_def_tessor_file_mtime(TESSOR_FILE_SESSIONS, X(path.c_str())), STATUS_OK);
    EXPECT_EQ(get_tessor_file_saved_mtime(TESSOR_FILE_SESSIONS), 1000000);
    EXPECT_FALSE(check_def_file_mtime_changed(TESSOR_FILE_SESSIONS));

    // Client B saves it later.
    write_file(path, "B's sessions\n");
    set_mtime(path, 1000100);
    EXPECT_TRUE(check_def_file_mtime_changed(TESSOR_FILE_SESSIONS));

    // A's save is refused quietly and B's file stays.
    update_tessor_param_change_flag(TESSOR_FILE_SESSIONS, true);
    EXPECT_EQ(check_for_saving_def_tessor_file(TESSOR_FILE_SESSIONS, X(path.c_str())),
              STATUS_CANCELED);
    TextWriter a{"A's new sessions\n"};
    EXPECT_EQ(save_def_tessor_file(TESSOR_FILE_SESSIONS, X("~/.velorin/.tessor_sessions.conf"),
                                   write_text, &a),
              STATUS_CANCELED);
    EXPECT_EQ(read_file(path), "B's sessions\n");
    EXPECT_TRUE(get_tessor_param_change_flag(TESSOR_FILE_SESSIONS));  // still unsaved

    // Once A reads B's file again, its save goes through and clears the flag.
    ASSERT_EQ(update_def_tessor_file_mtime(TESSOR_FILE_SESSIONS, X(path.c_str())), STATUS_OK);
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
    set_mtime(aliases, 2000500);
    EXPECT_EQ(check_for_saving_def_tessor_file(TESSOR_FILE_ALIASES, X(aliases.c_str())),
              STATUS_CANCELED);
    const std::string other = def_path("my_aliases");
    write_file(other, "y\n");
    set_mtime(other, 3000000);
    EXPECT_EQ(check_for_saving_def_tessor_file(TESSOR_FILE_ALIASES, X(other.c_str())), STATUS_OK);
    // ... and its time is not recorded.
    ASSERT_EQ(update_def_tessor_file_mtime(TESSOR_FILE_ALIASES, X(other.c_str())), STATUS_OK);
    EXPECT_EQ(get_tessor_file_saved_mtime(TESSOR_FILE_ALIASES), 2000000);

    // A default file that does not exist yet: the check passes, the update records 0.
    const std::string devices = def_path(".velorin/.tessor_devices.conf");
    EXPECT_EQ(check_for_saving_def_tessor_file(TESSOR_FILE_DEVICES, X(devices.c_str())), STATUS_OK);
    EXPECT_EQ(update_def_tessor_file_mtime(TESSOR_FILE_DEVICES, X(devices.c_str())), STATUS_OK);
    EXPECT_EQ(get_tessor_file_saved_mtime(TESSOR_FILE_DEVICES), 0);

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
    set_mtime(gui, 4000000);
    set_mtime(normal, 4000000);
    ASSERT_EQ(update_def_tessor_file_mtime(TESSOR_FILE_EVENT_HANDLERS, X(gui.c_str())), STATUS_OK);
    ASSERT_EQ(update_def_tessor_file_mtime(TESSOR_FILE_EVENT_HANDLERS, X(normal.c_str())), STATUS_OK);
    set_mtime(gui, 4000100);
    set_mtime(normal, 4000100);
    EXPECT_EQ(check_for_saving_def_tessor_file(TESSOR_FILE_EVENT_HANDLERS, X(gui.c_str())), STATUS_OK);
    EXPECT_EQ(check_for_saving_def_tessor_file(TESSOR_FILE_EVENT_HANDLERS, X(normal.c_str())),
              STATUS_CANCELED);
}

TEST_F(UserFiles, AtomicWriteReplacesOnlyWhenComplete) {
    const fs::path dir = velorin_dir();
    const fs::path path = dir / "tessor_uservars.xml";
    write_file(path, "old\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);

    // A writer that fails half-way leaves the old file and no temporary file behind.
    update_tessor_param_change_flag(TESSOR_FILE_USERVARS, true);
    TextWriter failing{"half", STATUS_SYS_CANNOT_WRITE_FILE};
    EXPECT_EQ(save_def_tessor_file(TESSOR_FILE_USERVARS, X("~/.velorin/tessor_uservars.xml"),
                                   write_text, &failing),
              STATUS_SYS_CANNOT_WRITE_FILE);
    EXPECT_EQ(read_file(path), "old\n");
    EXPECT_EQ(count_prefixed(dir, "tessor_uservars.xml.tmp"), 0);
    EXPECT_TRUE(get_tessor_param_change_flag(TESSOR_FILE_USERVARS));

    // A complete write replaces the content and keeps the file's permissions.
    TextWriter ok{"new\n"};
    EXPECT_EQ(write_tessor_file_atomic(X("~/.velorin/tessor_uservars.xml"), write_text, &ok),
              STATUS_OK);
    EXPECT_EQ(read_file(path), "new\n");
    struct stat st = {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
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
    fs::create_symlink(real, link);
    TextWriter via_link{"through the link\n"};
    EXPECT_EQ(write_tessor_file_atomic(X(link.c_str()), write_text, &via_link), STATUS_OK);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "through the link\n");

    // A folder that does not exist: an error, nothing created.
    EXPECT_NE(write_tessor_file_atomic(X("~/missing/dir/file"), write_text, &ok), STATUS_OK);
    EXPECT_FALSE(fs::exists(home_ / "missing"));
}
