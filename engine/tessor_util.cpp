// Per-user files: default paths, recorded times, changed flags, atomic writes. Command
// classification, name and parameter helpers, mode tests, etag and config id, module
// source files.

#include "pemb/tessor_util.h"
#include "pemb/tessor_secret_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mgr/mgr_io.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_devices.h"
#include "pemb/tessor_file_merge.h"
#include "pemb/tessor_history.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_users.h"
#include "pemb/tessor_ut_run.h"
#include "pemb/tessor_vars.h"
#include "qorv/cap.h"
#include "qorv/val_dump.h"
#include "qorv/xpath.h"
#include "qorv/xpath_yang.h"
#include "qorv/atomic_file.h"
#include "qorv/file_open.h"
#include "qorv/log.h"
#include "qorv/qorvmod.h"

namespace {

// The highest kind is itself a valid index, hence the + 1: loops that run to kKinds and checks
// against TESSOR_FILE_KIND_MAX cover the same range.
constexpr uint32_t kKinds = TESSOR_FILE_KIND_MAX + 1;

// Indexed by the file kind number, so the order here must follow the kind constants. A new kind
// needs its label at the matching place, as a missing initializer would leave a null pointer for
// the log calls to print.
const char *const kLabels[kKinds] = {
    "History", "Aliases",        "Uservars",        "Sessions", "Tests",         "RPC stats",
    "Devices", "users",          "Schema_servers",  "Config password", "Event handler",
};

// Times recorded when this client last read or wrote each default file (0: none).
time_t saved_mtime[kKinds];
// Whether the list behind each file was edited since it was last saved.
bool changed_flag[kKinds] = {true};

// Schema servers and the password file have no changed flag, and out-of-range kinds give false
// too. A true result therefore also means that kind is a valid index into changed_flag, which
// several callers rely on.
bool kind_has_flag(uint32_t kind) {
    return kind <= TESSOR_FILE_KIND_MAX && kind != TESSOR_FILE_SCHEMA_SERVERS &&
           kind != TESSOR_FILE_PASSWORD;
}

// The path and text functions used here hand back malloc'd memory, which must go to free() and not
// to delete. The owner type built on this deleter releases such text on every return path.
struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
using owned_text = std::unique_ptr<xmlChar, FreeDeleter>;

// The kind's default path, without recording an error for kinds that have none.
const xmlChar *def_file(uint32_t kind) {
    switch (kind) {
    case TESSOR_FILE_HISTORY: {
        // The server control block may not exist yet. The null check then selects the ordinary
        // history file, so a path can be asked for before the client is fully set up.
        const server_cb_t *server_cb = get_default_server_cb();
        return X(server_cb != nullptr && server_cb->gui_client ? TESSOR_GUI_HISTORY_FILE
                                                               : TESSOR_DEF_HISTORY_FILE);
    }
    case TESSOR_FILE_ALIASES: return tessor_vars_get_aliases_file();
    case TESSOR_FILE_USERVARS: return tessor_vars_get_uservars_file();
    case TESSOR_FILE_SESSIONS: return tessor_vars_get_sessions_file();
    case TESSOR_FILE_TESTS: return tessor_vars_get_test_suite_file();
    case TESSOR_FILE_DEVICES: return tessor_vars_get_devices_file();
    case TESSOR_FILE_USERS: return tessor_vars_get_users_file();
    case TESSOR_FILE_SCHEMA_SERVERS: return tessor_vars_get_schema_servers_file();
    case TESSOR_FILE_PASSWORD: return X(TESSOR_DEF_PASSWD_FILE);
    // Every client compares against the normal path, so the GUI's own file is never
    // refused.
    case TESSOR_FILE_EVENT_HANDLERS: return X(TESSOR_DEF_EVENT_HANDLERS_FILE);
    default: return nullptr;
    }
}

// Whether 'path' is the kind's default file once that is expanded.
bool is_def_file(uint32_t kind, const xmlChar *path) {
    // Only the default is expanded here; 'path' is compared as plain text. Callers must pass a
    // path that is already expanded, and two different spellings of one file count as different
    // files.
    const xmlChar *def = def_file(kind);
    if (def == nullptr || path == nullptr) {
        return false;
    }
    status_t res = STATUS_OK;
    owned_text expanded(qorv_get_source(def, &res));
    return expanded != nullptr && res == STATUS_OK && xml_strcmp(expanded.get(), path) == 0;
}

// The file's time; 0 and 225 when it does not exist.
status_t file_mtime(const xmlChar *path, time_t *mtime) {
    *mtime = 0;
    // The time has been set to 0 by now, so a caller that goes on after an error reads "no file"
    // and not an uninitialized value.
    if (path == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return qorvmod_get_file_mtime(path, mtime);
}

}  // namespace

// Brings the state to that of a client that has read and saved nothing. With every recorded time
// at 0, check_for_saving_def_tessor_file sees no conflict until a file's time is recorded again.
// The baselines kept by the merge and history code are dropped together with the times, so that
// both describe the same start.
void reset_tessor_file_bookkeeping(void) {
    for (uint32_t kind = 0; kind < kKinds; ++kind) {
        saved_mtime[kind] = 0;
        changed_flag[kind] = false;
    }
    // The history is saved at exit whatever happened.
    changed_flag[TESSOR_FILE_HISTORY] = true;
    tessor_file_forget_baselines();
    tessor_history_forget_baseline();
}

// Unlike def_file, this records an internal error for a kind without a path. 'res' may be null
// when the caller needs only the pointer. The returned text is not a copy for the caller to free.
const xmlChar *get_tessor_def_file(uint32_t kind, status_t *res) {
    const xmlChar *def = def_file(kind);
    if (def == nullptr) {
        status_t err = set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        if (res != nullptr) {
            *res = err;
        }
        return nullptr;
    }
    if (res != nullptr) {
        *res = STATUS_OK;
    }
    return def;
}

void clean_stale_tessor_files(void) {
    int removed = 0;
    for (uint32_t kind = 0; kind <= TESSOR_FILE_KIND_MAX; ++kind) {
        const xmlChar *def = def_file(kind);
        status_t res = STATUS_OK;
        // 'res' starts as OK and expansion is tried only for a kind that has a path, so the null
        // test below covers both a kind without a file and a failed expansion. Such kinds are
        // skipped and the loop goes on with the rest.
        owned_text expanded(def != nullptr ? qorv_get_source(def, &res) : nullptr);
        if (expanded != nullptr && res == STATUS_OK) {
            removed += atomic_file_clean_stale(C(expanded.get()));
        }
    }
    const int folders = qorvmod_clean_stale_program_tempdirs();
    if (removed + folders > 0) {
        log_debug("\nRemoved %d temporary files and %d program folders left by ended clients",
                  removed, folders);
    }
}

time_t get_tessor_file_saved_mtime(uint32_t kind) {
    if (kind > TESSOR_FILE_KIND_MAX) {
        set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        return 0;
    }
    return saved_mtime[kind];
}

// A kind without a flag gives false quietly, while a number beyond the last kind is recorded as an
// internal error.
bool get_tessor_param_change_flag(uint32_t kind) {
    if (kind > TESSOR_FILE_KIND_MAX) {
        set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        return false;
    }
    return kind_has_flag(kind) && changed_flag[kind];
}

status_t update_tessor_param_change_flag(uint32_t kind, bool changed) {
    // This test comes before the array access because it also refuses numbers past the end of
    // changed_flag.
    if (!kind_has_flag(kind)) {
        return STATUS_INTERNAL_VAL;
    }
    changed_flag[kind] = changed;
    return STATUS_OK;
}

// Call this after reading or writing a file, so that the client's own write is not later taken for
// another client's. A path that is not the kind's default succeeds without touching the recorded
// time, because only default files are compared.
status_t update_def_tessor_file_mtime(uint32_t kind, const xmlChar *path) {
    if (kind > TESSOR_FILE_KIND_MAX) {
        return STATUS_INTERNAL_VAL;
    }
    if (!is_def_file(kind, path)) {
        return STATUS_OK;
    }
    time_t mtime = 0;
    status_t res = file_mtime(path, &mtime);
    // No file is a normal state, not an error. It is recorded as time 0, which switches off the
    // comparison in check_for_saving_def_tessor_file until a real time is recorded.
    if (res == STATUS_NOT_FOUND) {
        log_debug("\nNot updating mtime for '%s'; no file yet\n", C(path));
        res = STATUS_OK;
    }
    saved_mtime[kind] = mtime;
    return res;
}

// Decides whether a save may go ahead; it writes nothing itself. OK means write, STATUS_CANCELED
// means another client has changed the file since this one last read or wrote it. On OK for a
// default file the changed flag is already cleared, so the caller must set it again if the write
// then fails, as write_kind_file does.
status_t check_for_saving_def_tessor_file(uint32_t kind, const xmlChar *path) {
    if (kind > TESSOR_FILE_KIND_MAX) {
        return STATUS_INTERNAL_VAL;
    }
    time_t mtime = 0;
    status_t res = file_mtime(path, &mtime);
    // A file that does not exist can still be saved: its time stays 0, which is not later than any
    // recorded time. Other errors stop the save, even for a path that is not the default.
    if (res != STATUS_OK && res != STATUS_NOT_FOUND) {
        return res;
    }
    if (!is_def_file(kind, path)) {
        return STATUS_OK;
    }
    const time_t saved = saved_mtime[kind];
    // A recorded time of 0 means there is nothing to compare with. With 1000 recorded and 1005 on
    // disk the difference is 5 and the save is refused; with 1000 on both sides it is 0 and the
    // save goes on. The refusal returns before the flag is cleared, so the edits still count as
    // unsaved.
    if (saved != 0 && difftime(mtime, saved) > 0) {
        if (log_get_system_log_level() >= LOG_LEVEL_DEBUG2) {
            log_warn("\nWarning: %s are not saved in %s.\nAnother client has modified this file.\n",
                     kLabels[kind], C(def_file(kind)));
        }
        return STATUS_CANCELED;
    }
    if (kind_has_flag(kind) && changed_flag[kind]) {
        changed_flag[kind] = false;
        if (log_get_system_log_level() >= LOG_LEVEL_DEBUG4) {
            log_debug4("\n%s are changed. save %s.\n", kLabels[kind], C(path));
        }
    }
    return STATUS_OK;
}

// Asks only whether the file on disk is newer than the recorded time, and changes no state. A
// missing file, or one whose time was never recorded, counts as unchanged.
bool check_def_file_mtime_changed(uint32_t kind) {
    const xmlChar *def = get_tessor_def_file(kind, nullptr);
    status_t res = STATUS_OK;
    owned_text expanded(def != nullptr ? qorv_get_source(def, &res) : nullptr);
    // An invalid kind also ends here, since it has no default path. That keeps the saved_mtime
    // accesses below within the array.
    if (expanded == nullptr || res != STATUS_OK) {
        log_error("\nError: check def file changes failed");
        return false;
    }
    time_t mtime = 0;
    if (file_mtime(expanded.get(), &mtime) != STATUS_OK || saved_mtime[kind] == 0) {
        return false;
    }
    return difftime(mtime, saved_mtime[kind]) > 0;
}

namespace {

// The per-user folder of a default file holding secrets is the user's alone, as when
// start-up made it: a folder found open (restored from a backup) is closed again.
void make_folder_private(const xmlChar *file) {
    std::string folder = C(file);
    const size_t slash = folder.rfind('/');
    // Without a slash there is no folder name to work on, and a slash at position 0 means the file
    // lies directly in the root directory, whose mode must not be touched.
    if (slash == std::string::npos || slash == 0) {
        return;
    }
    folder.resize(slash);
    struct stat st = {};
    // Only a real directory owned by the effective user is changed, and only if group or others
    // have some access. Mode 0755 has 055 set in the mask and becomes 0700; 0500 has nothing set
    // and stays. The new mode is the old one masked, so the owner never gains a permission. The
    // result of chmod is ignored: a failure does not stop the save.
    if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 077) != 0) {
        (void)chmod(folder.c_str(), st.st_mode & 0700);
    }
}

// Expands the path, lets 'writer' fill a temporary file and then puts that in the target's place.
// A failure before the commit leaves the previous file as it was. 'cookie' is passed to the writer
// untouched.
status_t write_atomic(const xmlChar *path, tessor_file_writer_fn_t writer, void *cookie,
                      bool private_file) {
    if (path == nullptr || writer == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = STATUS_OK;
    owned_text expanded(qorv_get_source(path, &res));
    // A null result with an OK status is reported as lack of memory, so that the caller never gets
    // OK when nothing was written.
    if (expanded == nullptr) {
        return res != STATUS_OK ? res : status_t{STATUS_INTERNAL_MEM};
    }
    if (res != STATUS_OK) {
        return res;
    }

    // The core's atomic writer follows symbolic links, keeps the file's mode (new files
    // 0600) and syncs before the rename; per-user files must be regular files: a FIFO or
    // a device cannot keep a list that is read back.
    qorv::AtomicFile file;
    res = file.begin(C(expanded.get()),
                     ATOMIC_FILE_REGULAR | (private_file ? ATOMIC_FILE_PRIVATE : 0u));
    if (res != STATUS_OK) {
        log_error("\nError: '%s' cannot be written (%s)\n", C(expanded.get()),
                  qorv_file_strerror(errno));
        return res;
    }
    // The writer gets the temporary file's path, not the target's. It must write to the path it is
    // given, or the commit would install a file without its output.
    res = writer(file.write_path(), cookie);
    if (res != STATUS_OK) {
        return res;  // the temporary file goes with `file`
    }
    return file.commit();
}

}  // namespace

// Kinds named here are written with the private flag, and their default folder is closed to other
// users before the write. A new kind that stores passwords or keys has to be added here to get
// both.
bool tessor_file_holds_secrets(uint32_t kind) {
    return kind == TESSOR_FILE_SESSIONS || kind == TESSOR_FILE_USERS ||
           kind == TESSOR_FILE_DEVICES;
}

// For files that belong to no kind: there is no comparison with another client's change, no
// changed flag, no recorded time and no private mode.
status_t write_tessor_file_atomic(const xmlChar *path, tessor_file_writer_fn_t writer,
                                  void *cookie) {
    return write_atomic(path, writer, cookie, false);
}

namespace {

// The write of a default-kind file once the caller decided to write it ('expanded' is
// the expanded path): the changed flag waits for the write, the file's mode follows the
// kind, the new time is recorded.
status_t write_kind_file(uint32_t kind, const xmlChar *expanded, tessor_file_writer_fn_t writer,
                         void *cookie, bool was_changed) {
    const bool secrets = tessor_file_holds_secrets(kind);
    // The folder is tightened only for the default file. A user who names another path may have
    // put it in a shared folder, whose mode is not this client's to change.
    if (secrets && is_def_file(kind, expanded)) {
        make_folder_private(expanded);
    }
    status_t res = write_atomic(expanded, writer, cookie, secrets);
    if (res != STATUS_OK) {
        // Nothing was saved: the edits still wait for a save.
        if (was_changed) {
            update_tessor_param_change_flag(kind, true);
        }
        return res;
    }
    // Recording the new time must follow the commit. Otherwise the next save would find the file
    // newer than the recorded time and refuse it as another client's change.
    return update_def_tessor_file_mtime(kind, expanded);
}

}  // namespace

// The guarded save: expand the path, check for another client's change, then write.
// STATUS_CANCELED means that nothing was written and the edits are still marked unsaved.
status_t save_def_tessor_file(uint32_t kind, const xmlChar *path, tessor_file_writer_fn_t writer,
                              void *cookie) {
    if (path == nullptr || writer == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = STATUS_OK;
    owned_text expanded(qorv_get_source(path, &res));
    if (expanded == nullptr) {
        return res != STATUS_OK ? res : status_t{STATUS_INTERNAL_MEM};
    }
    if (res != STATUS_OK) {
        return res;
    }
    // Must be read before the check below, which clears the flag. write_kind_file needs the old
    // value to restore it when the write fails.
    const bool was_changed = get_tessor_param_change_flag(kind);
    res = check_for_saving_def_tessor_file(kind, expanded.get());
    if (res != STATUS_OK) {
        return res;
    }
    return write_kind_file(kind, expanded.get(), writer, cookie, was_changed);
}

// Writes without asking whether another client changed the file, so the caller must have settled
// that first. 'expanded' must already be an expanded path, because it is compared with the default
// as text. The edits stay marked as unsaved when the path is another file.
status_t write_def_tessor_file(uint32_t kind, const xmlChar *expanded,
                               tessor_file_writer_fn_t writer, void *cookie) {
    if (expanded == nullptr || writer == nullptr || kind > TESSOR_FILE_KIND_MAX) {
        return STATUS_INTERNAL_PTR;
    }
    // Only a write of the default file saves the edits that the exit would save.
    const bool was_changed = get_tessor_param_change_flag(kind);
    if (kind_has_flag(kind) && is_def_file(kind, expanded)) {
        changed_flag[kind] = false;
    }
    return write_kind_file(kind, expanded, writer, cookie, was_changed);
}

bool is_def_tessor_file(uint32_t kind, const xmlChar *expanded) {
    return is_def_file(kind, expanded);
}

// Finds the most telling reason why a read failed. A file of the wrong type or one that cannot be
// read gives the system's text; a missing file, or one with no such problem, gives the text of
// 'res', the status the reader returned.
const char *tessor_file_read_failure(const xmlChar *expanded, status_t res) {
    int err = qorv_file_check(C(expanded), QORV_FILE_REGULAR);
    if (err == 0 && access(C(expanded), R_OK) != 0) {
        err = errno;
    }
    return err != 0 && err != ENOENT ? qorv_file_strerror(err) : get_error_string(res);
}

/* ==== command classification and parameter helpers ==== */

namespace {

// The client commands "do" may run from configuration mode; the server's own operations
// (get-config, get, ...) need no entry here.
const char *const kDoCommands[] = {"clear", "help", "quit", "show"};

// Base-protocol RPCs a tarq-shell user may run.
const char *const kShellNetconfRpcs[] = {
    "get",         "cancel-commit", "commit", "copy-config", "delete-config", "discard-changes",
    "edit-config", "kill-session",  "lock",   "unlock",      "validate",      "get-config",
};

// Matches whole names, and case matters: "Show" or "sho" does not match "show". 'name' must not be
// null.
bool name_in(const xmlChar *name, const char *const *list, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (strcmp(C(name), list[i]) == 0) {
            return true;
        }
    }
    return false;
}

bool text_is(const xmlChar *text, const char *value) {
    return text != nullptr && strcmp(C(text), value) == 0;
}

// The log level that applies now: the program's when the current session is the
// default one, else the current session's own.
log_debug_t applicable_log_level(const server_cb_t *server_cb) {
    const session_cb_t *scb = server_cb->cur_session_cb;
    if (scb == nullptr || scb->is_default) {
        return tessor_vars_get_cfgvars()->session_vars.log_level;
    }
    return scb->session_vars.log_level;
}

// Tests the half-open range from 'from' up to but not including 'to'. The caller guarantees that
// the text is at least 'to' characters long.
bool is_digits(const xmlChar *text, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

// "YYYY-MM-DD".
bool valid_revision(const xmlChar *rev) {
    // The length test comes first so that the fixed positions read after it lie inside the text.
    // Only the shape is tested, not the calendar: "2024-05-01" has dashes at 4 and 7 and passes,
    // while "2024-5-01" is nine characters long and fails.
    return strlen(C(rev)) == 10 && rev[4] == '-' && rev[7] == '-' && is_digits(rev, 0, 4) &&
           is_digits(rev, 5, 7) && is_digits(rev, 8, 10);
}

// "<cwd>/<module>@<revision or none><ext>". Module names and revisions come from
// servers: anything but a YANG identifier and a date could leave the directory.
status_t module_file_path(const xmlChar *module, const xmlChar *revision, const char *ext,
                          std::string *path) {
    if (!qorv_valid_name2(module) || (revision != nullptr && !valid_revision(revision))) {
        log_error("\nError: invalid module name or revision '%s@%s'", C(module),
                  revision != nullptr ? C(revision) : "none");
        return STATUS_INVALID_VALUE;
    }
    char cwd[8192];
    // getcwd also fails when the directory name does not fit the buffer, so a path is never built
    // from a shortened directory.
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        log_error("\nGet CWD failure\n");
        return STATUS_OPERATION_FAILED;
    }
    *path = std::string(cwd) + "/" + C(module) + "@" +
            (revision != nullptr ? C(revision) : "none") + ext;
    return STATUS_OK;
}

}  // namespace

bool is_top_command(const xmlChar *name) {
    assert(name != nullptr);
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) {
        log_error("\nError: Check if command name is a top failed");
        return false;
    }
    // A name that is not in the command table is not a top command, and this is no error.
    const tessor_command_t *cmd = find_tessor_command(server_cb, name);
    return cmd != nullptr && cmd->top;
}

bool is_do_command(const xmlChar *name) {
    assert(name != nullptr);
    return name_in(name, kDoCommands, std::size(kDoCommands));
}

const char *do_command_names(void) {
    // The text is built from kDoCommands on the first call and kept for the life of the program,
    // so the returned pointer stays valid and must not be freed. A separator goes before every
    // name but the first, giving "clear, help, quit, show".
    static const std::string names = [] {
        std::string text;
        for (const char *name : kDoCommands) {
            text += (text.empty() ? "" : ", ") + std::string(name);
        }
        return text;
    }();
    return names.c_str();
}

bool is_enable_password_command(const xmlChar *name) {
    assert(name != nullptr);
    return text_is(name, "enable-password");
}

// Tells whether a command may be used in the tarq-shell, by module. The client's own commands
// follow the table's shell mark, the base protocol modules follow a list of permitted names, and
// other modules are open except for the few names tested last. A null module is treated as the
// client's own.
bool is_server_command(const xmlChar *module, const xmlChar *name) {
    assert(name != nullptr);
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) {
        log_error("\nError: Check if command nameis available to tarq-shell failed");
        return false;
    }
    if (module == nullptr || text_is(module, "tessor")) {
        const tessor_command_t *cmd = find_tessor_command(server_cb, name);
        return cmd != nullptr && cmd->shell;
    }
    if (text_is(module, "quib-netconf") || text_is(module, "ietf-netconf") ||
        text_is(module, "notifications")) {
        // Tested before the list, which does not hold this name: it depends on whether
        // notification commands are switched on, so a lookup alone would refuse it in every case.
        if (text_is(name, "create-subscription")) {
            return server_cb->with_notif_commands;
        }
        return name_in(name, kShellNetconfRpcs, std::size(kShellNetconfRpcs));
    }
    if (text_is(name, "cancel-subscription")) {
        return server_cb->with_notif_commands;
    }
    return !text_is(name, "partial-lock") && !text_is(name, "partial-unlock");
}

// OK means that the object may be offered for completion as a server command. It must be an RPC
// from outside the client's module, have no client command of the same name, and the session must
// not be in configuration mode. A null session counts as not being in that mode.
status_t check_server_cmd_for_tab(session_cb_t *session_cb, obj_template_t *obj) {
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) {
        log_error("\nError: check server cmd for tab failed");
        return STATUS_OPERATION_FAILED;
    }
    // The client module's RPCs are local commands too, with or without a table row
    // (the configuration-mode keywords have none): they never run on the server.
    if (obj != nullptr && obj_is_rpc(obj) && !is_tessor_ns(obj_get_nsid(obj)) &&
        find_tessor_command(server_cb, obj_get_name(obj)) == nullptr &&
        (session_cb == nullptr || !session_cb->config_mode)) {
        return STATUS_OK;
    }
    return STATUS_OPERATION_NOT_SUPPORTED;
}

bool is_tessor_ns(xmlns_id_t nsid) {
    // Before the client's module is loaded nothing matches, and namespace 0 is never a match, not
    // even if the module itself had no namespace number yet.
    const qorv_module_t *mod = get_tessor_mod();
    return mod != nullptr && nsid != 0 && mod->nsid == nsid;
}

bool check_a_prefix_string(const xmlChar *text) {
    return text != nullptr && strchr(C(text), ':') != nullptr;
}

// Returns a new string that the caller frees. For "if:mtu" the colon is at offset 2, so 3 bytes
// are allocated and "if" is returned. A text that starts with a colon gives an empty string, not
// null; null means no colon, no text or no memory.
xmlChar *find_prefix_from_namestr(const xmlChar *text) {
    const char *colon = text != nullptr ? strchr(C(text), ':') : nullptr;
    if (colon == nullptr) {
        return nullptr;
    }
    const size_t len = static_cast<size_t>(colon - C(text));
    auto *prefix = static_cast<xmlChar *>(malloc(len + 1));
    if (prefix != nullptr) {
        memcpy(prefix, text, len);
        prefix[len] = 0;
    }
    return prefix;
}

// Returns a pointer into 'text', so it must not be freed and lives only as long as 'text' does.
// Only the first colon splits: "if:mtu" gives "mtu", and "a:b:c" gives "b:c".
const xmlChar *find_objstr_from_prefix_namestr(const xmlChar *text) {
    const char *colon = text != nullptr ? strchr(C(text), ':') : nullptr;
    return colon != nullptr ? X(colon + 1) : nullptr;
}

qorv_module_t *pemb_find_module_by_prefix(session_cb_t *, const xmlChar *prefix) {
    if (prefix == nullptr) {
        return nullptr;
    }
    // The lookup goes in steps, from prefix to namespace number to module name to module, and a
    // failed step ends it with null. The session argument is not used. No revision is passed to
    // the final lookup.
    const xmlns_id_t nsid = xmlns_find_ns_by_prefix(prefix);
    const xmlChar *modname = nsid != 0 ? xmlns_get_module(nsid) : nullptr;
    if (modname == nullptr) {
        return nullptr;
    }
    log_debug2("\nmodname '%s'", C(modname));
    return qorv_find_module(modname, nullptr);
}

modptr_t *find_modptr(dlq_hdrT *modptrQ, const xmlChar *modname, const xmlChar *revision) {
    assert(modptrQ != nullptr && modname != nullptr);
    for (auto *mp = static_cast<modptr_t *>(dlq_firstEntry(modptrQ)); mp != nullptr;
         mp = static_cast<modptr_t *>(dlq_nextEntry(mp))) {
        if (xml_strcmp(mp->mod->name, modname) != 0) {
            continue;
        }
        // Without a revision the first entry with the right name wins, so the order of the queue
        // matters. With one, a module that has no version cannot match, and the search goes on to
        // later entries of the same name.
        if (revision == nullptr ||
            (mp->mod->version != nullptr && xml_strcmp(mp->mod->version, revision) == 0)) {
            return mp;
        }
    }
    return nullptr;
}

val_value_t *findparm(val_value_t *valset, const xmlChar *modname, const xmlChar *name) {
    assert(name != nullptr);
    return valset != nullptr ? val_find_child(valset, modname, name) : nullptr;
}

// The caller owns the returned copy and must free it. Null can mean that the parameter is absent,
// has an error status or no string, or that memory ran out; only the last is logged.
xmlChar *get_strparm(val_value_t *valset, const xmlChar *modname, const xmlChar *name) {
    val_value_t *val = findparm(valset, modname, name);
    if (val == nullptr || val->res != STATUS_OK || val_get_str(val) == nullptr) {
        return nullptr;
    }
    xmlChar *copy = xml_strdup(val_get_str(val));
    if (copy == nullptr) {
        log_error("\ntessor: Out of Memory error");
    }
    return copy;
}

status_t add_clone_parm(const val_value_t *val, val_value_t *valset) {
    // A missing value is an optional parameter that was not given, so there is nothing to add and
    // the call succeeds.
    if (valset == nullptr || val == nullptr) {
        return STATUS_OK;
    }
    // The set gets a copy of its own, so the caller's value stays where it is and keeps its owner.
    val_value_t *copy = val_clone(val);
    if (copy == nullptr) {
        log_error("\ntessor: val_clone failed");
        return STATUS_INTERNAL_MEM;
    }
    val_add_child(copy, valset);
    return STATUS_OK;
}

status_t add_no_password_leaf(val_value_t *valset) {
    if (valset == nullptr || valset->obj == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    // The leaf must be defined in the schema of this very set. An RPC without it gives
    // STATUS_DEFINITION_NOT_FOUND, which is separate from a set that has no schema object at all.
    obj_template_t *obj = obj_find_child(valset->obj, X("tessor"), X("no-password"));
    if (obj == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    val_value_t *leaf = val_new_value();
    if (leaf == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    val_init_from_template(leaf, obj);
    val_add_child_sorted(leaf, valset);
    return STATUS_OK;
}

// Validates the target of a file assignment and, only if every test passes, stores its expanded
// path as the result file. After a failure an earlier result file name is still in place.
// 'varname' serves the messages only: when given, the text is reported as that variable's value.
status_t check_filespec(server_cb_t *server_cb, const xmlChar *filespec, const xmlChar *varname) {
    if (server_cb == nullptr || filespec == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (*filespec == 0) {
        if (varname != nullptr) {
            log_error("\nError: file assignment variable '%s' is empty string", C(varname));
        } else {
            log_error("\nError: file assignment filespec is empty string");
        }
        return STATUS_INVALID_VALUE;
    }
    if (val_need_quotes(filespec)) {
        if (varname != nullptr) {
            log_error("\nError: file assignment variable '%s' contains whitespace (%s)",
                      C(varname), C(filespec));
        } else {
            log_error("\nError: file assignment filespec '%s' contains whitespace", C(filespec));
        }
        return STATUS_INVALID_VALUE;
    }
    status_t res = STATUS_OK;
    owned_text expanded(qorv_get_source_ex(filespec, false, &res));
    if (res == STATUS_SKIPPED && expanded != nullptr) {
        res = STATUS_OK;   // the result file is usually new
    }
    if (expanded == nullptr || res != STATUS_OK) {
        if (res == STATUS_OK) {
            res = STATUS_INTERNAL_MEM;
        }
        log_error("\nError: get source for '%s' failed (%s)", C(filespec), get_error_string(res));
        return res;
    }
    // The expanded path is tested, not the text as typed, so that characters brought in by the
    // expansion are checked as well. The messages show the typed text, which is what the user can
    // recognize.
    for (const xmlChar *p = expanded.get(); *p != 0; ++p) {
        if (*p != '@' && *p != '.' && *p != '/' && !qorv_valid_name_ch(*p)) {
            if (varname != nullptr) {
                log_error("\nError: file assignment variable '%s' contains invalid filespec (%s)",
                          C(varname), C(filespec));
            } else {
                log_error("\nError: file assignment filespec '%s' contains invalid filespec",
                          C(filespec));
            }
            return STATUS_INVALID_VALUE;
        }
    }
    free(server_cb->result_filename);
    // Ownership moves to server_cb, and release() keeps owned_text from freeing the string as
    // well. clear_result frees it later.
    server_cb->result_filename = expanded.release();
    return STATUS_OK;
}

// Only warns; the path is sent as it is. For "/if[name=$port]/mtu" the scan stops at the '$',
// counts the four characters of "port", reports "$port" and returns, so at most one warning
// appears for a path.
void warn_unreplaced_vars(const xmlChar *path) {
    if (path == nullptr) {
        return;
    }
    for (const char *p = C(path); (p = strchr(p, '$')) != nullptr;) {
        const char *name = p + 1;
        // A double '$' is taken as one variable mark, so that the warning shows both signs
        // together with the name.
        if (*name == '$') {
            ++name;
        }
        size_t len = 0;
        while (name[len] != 0 && (isalnum(static_cast<unsigned char>(name[len])) ||
                                  name[len] == '_' || name[len] == '-' || name[len] == '.')) {
            ++len;
        }
        // A '$' with no name after it, or with a name starting with '-' or '.', is ordinary text.
        // The scan resumes after the mark, which always moves forward and so cannot loop on the
        // same character.
        if (len == 0 || !(isalnum(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
            p = name;
            continue;
        }
        const std::string word(p, static_cast<size_t>(name - p) + len);
        log_warn("\nWarning: '%s' in path '%s' is sent as written: a variable is replaced "
                 "only as a whole parameter value (target=$path) or in an XPath expression",
                 word.c_str(), C(path));
        return;
    }
}

// Turns a target path into an instance value in three stages: parse, validate against the object
// tree, then build the value. If the validation finds no such definition, the text may be tried
// once more as a URL path. On failure the result is null and *res holds the reason; on success
// *targobj is the schema object found.
val_value_t *get_instanceid_parm(const xmlChar *target, bool schemainst, bool configonly,
                                 bool flag, obj_template_t **targobj, val_value_t **targval,
                                 status_t *res) {
    assert(targobj != nullptr && targval != nullptr && res != nullptr);
    *targobj = nullptr;
    *targval = nullptr;
    *res = STATUS_OK;
    warn_unreplaced_vars(target);
    server_cb_t *server_cb = get_default_server_cb();
    session_cb_t *session_cb = server_cb != nullptr ? server_cb->cur_session_cb : nullptr;
    if (target == nullptr || session_cb == nullptr) {
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    const qorv_name_match_t match = tessor_vars_get_match_names_exec_mode();
    const uint32_t source = schemainst ? XP_SRC_SCHEMA_PATH : XP_SRC_DATA_PATH;
    const bool autoload = session_cb->session_vars.autoload;
    // The second try is allowed only with autoload on, outside configuration mode and when names
    // need not match exactly. The first validation is told whether a retry may follow, since not
    // finding the definition is then not yet the final answer.
    const bool can_retry = autoload && !session_cb->config_mode && match != QORV_MATCH_EXACT;

    struct pcb_deleter {
        void operator()(xpath_pcb_t *pcb) const { xpath_free_pcb(pcb); }
    };
    std::unique_ptr<xpath_pcb_t, pcb_deleter> pcb(xpath_new_pcb(target, nullptr));
    if (pcb == nullptr) {
        log_error("\nError: malloc failed");
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    *res = xpath_yang_parse_path_ex2(pcb.get(), nullptr, source, flag);
    if (*res != STATUS_OK) {
        log_error("\nError: parse XPath target '%s' failed", C(target));
        return nullptr;
    }
    *res = xpath_yang_validate_path_ex(pcb.get(), qorv_get_gen_root(), schemainst, !can_retry,
                                       targobj);
    // Only a missing definition leads to the second try; other validation errors go straight to
    // the common failure exit below.
    if (*res == STATUS_DEFINITION_NOT_FOUND && can_retry) {
        // The target may be written as a RESTCONF or YANG-API resource path.
        if (session_cb->mgr_sid == 0) {
            *res = STATUS_OPERATION_FAILED;
            return nullptr;
        }
        ses_cb_t *scb = session_cb_get_scb(session_cb);
        const uint32_t proto =
            scb != nullptr && scb->protocol == QORV_PROTO_YANGAPI ? XP_URL_YANGAPI : XP_URL_RESTCONF;
        status_t conv = STATUS_OK;
        owned_text path(xpath_convert_url_to_path(target, match, session_cb->session_vars.alt_names,
                                                  proto, &conv));
        if (path == nullptr) {
            if (conv == STATUS_OK) {
                log_error("\nError: internal XPath error");
                conv = STATUS_OPERATION_FAILED;
            }
            *res = conv;
            return nullptr;
        }
        // The control block still holds the text as first typed. It is replaced, and the old one
        // freed, so that parsing starts afresh on the converted path and the final value is built
        // from the path that validated.
        pcb.reset(xpath_new_pcb(path.get(), nullptr));
        if (pcb == nullptr) {
            log_error("\nError: malloc failed");
            *res = STATUS_INTERNAL_MEM;
            return nullptr;
        }
        *res = xpath_yang_parse_path_ex2(pcb.get(), nullptr, source, true);
        if (*res == STATUS_OK) {
            *res = xpath_yang_validate_path_ex(pcb.get(), qorv_get_gen_root(), schemainst, true,
                                               targobj);
        }
        if (*res == STATUS_OK) {
            log_debug("\nValidated against the object tree: (%s)", C(path.get()));
        }
    }
    // Shared exit for both tries. The message shows the target as the user wrote it, even if the
    // converted form was what failed.
    if (*res != STATUS_OK) {
        log_error("\nError: validate XPath target '%s' failed", C(target));
        *targobj = nullptr;
        return nullptr;
    }
    // Checked only after validation, because the schema object is what tells whether the node can
    // be written.
    if (configonly && *targobj != nullptr && !obj_is_config(*targobj)) {
        log_error("\nError: XPath target '%s' is not a config=true node", C(target));
        *res = STATUS_CANNOT_WRITE_TO_A_READ_ONLY_OBJECT;
        return nullptr;
    }
    return xpath_yang_make_instanceid_val(pcb.get(), res, targval);
}

// Frees and empties everything a pending assignment holds. The pointers are set to null because
// check_filespec frees result_filename again when it stores the next one.
void clear_result(server_cb_t *server_cb) {
    assert(server_cb != nullptr);
    val_free_value(server_cb->local_result);
    server_cb->local_result = nullptr;
    free(server_cb->result_name);
    server_cb->result_name = nullptr;
    free(server_cb->result_filename);
    server_cb->result_filename = nullptr;
    server_cb->result_vartype = 0;
    server_cb->result_pending = false;
}

bool interactive_mode(void) {
    if (tessor_vars_get_cfgvars()->batchmode) {
        return false;
    }
    return !get_gateway_mode();
}

// Enable mode needs all three: a default server control block, the shell as the running program
// and the setting itself. The setting alone has no effect in other program modes.
bool with_enable_mode(void) {
    const cfgvars_t *cfg = tessor_vars_get_cfgvars();
    return get_default_server_cb() != nullptr && cfg->program_mode == PROG_MODE_SHELL &&
           cfg->with_enable_mode;
}

bool restrict_edit_mode(void) {
    const cfgvars_t *cfg = tessor_vars_get_cfgvars();
    return cfg->program_mode == PROG_MODE_SHELL && cfg->restrict_edit_mode;
}

bool is_top(uint32_t state) {
    // These two states come before the range test, so that what remains between idle and shutdown
    // is a session in use. A value outside the known states is recorded as an internal error and
    // treated as not top.
    if (state == MGR_STATE_CREATED || state == MGR_STATE_IDLE) {
        return true;
    }
    if (state > MGR_STATE_IDLE && state <= MGR_STATE_SHUTDOWN) {
        return false;
    }
    set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
    return false;
}

bool use_servercb(server_cb_t *server_cb, session_cb_t *session_cb) {
    // A session that is passed in decides alone; the current session is not consulted even if the
    // given one is not connected. Only a null session falls back to the current one.
    if (session_cb != nullptr) {
        return session_connected(session_cb);
    }
    return server_cb != nullptr && server_cb->cur_session_cb != nullptr &&
           session_connected(server_cb->cur_session_cb);
}

bool check_autotest_loginfo(void) {
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) {
        log_error("\nError: check autotest loginfo failed");
        return false;
    }
    return tessor_ut_active(server_cb) && applicable_log_level(server_cb) == LOG_LEVEL_INFO;
}

// During a test run at info level, logging is silenced completely. In other cases the applicable
// level is put back if it differs, so calling this after the run has ended also undoes the
// silence.
void disable_unit_test_trace(void) {
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) {
        log_error("\nError: disable unit test trace failed");
        return;
    }
    const log_debug_t level = applicable_log_level(server_cb);
    if (tessor_ut_active(server_cb)) {
        // Done before the early return below, so that the suite gets its user and device names in
        // the silenced case as well.
        update_user_and_device_for_testsuite(server_cb);
        if (level == LOG_LEVEL_INFO) {
            log_set_log_level(LOG_LEVEL_NONE);
            return;
        }
    }
    if (log_get_log_level() != level) {
        log_set_log_level(level);
    }
}

void enable_log_trace(void) {
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) {
        log_error("\nError: enable log trace failed");
        return;
    }
    log_set_log_level(applicable_log_level(server_cb));
}

// Fills in the suite's server and user names from the session the test line runs on. Each is set
// only while it is still null, so the first session that has one decides and later calls change
// nothing. If a copy fails, the field stays null and the next call tries again.
void update_user_and_device_for_testsuite(server_cb_t *server_cb) {
    if (server_cb == nullptr || !tessor_ut_active(server_cb)) {
        return;
    }
    const tessor_ut_context_t *ctx = &server_cb->ut_context;
    tessor_ut_suite_t *suite = ctx->cur_suite;
    // The session the run's line in hand runs on, which need not be the current one;
    // before its first line the run has run on none.
    if (ctx->cur_step == nullptr && ctx->cur_line == nullptr) {
        return;
    }
    // A line that names a target session uses that one. If no session of that name is found, the
    // configuration is null and nothing is filled in; the current session is not used in its
    // place.
    const xmlChar *target = tessor_ut_get_target_session(server_cb, server_cb->cur_session_cb);
    session_cb_t *session_cb =
        target != nullptr ? find_session_cb(server_cb, target) : server_cb->cur_session_cb;
    session_cfg_t *cfg = session_cb != nullptr ? session_cb->session_cfg : nullptr;
    if (suite == nullptr || cfg == nullptr) {
        return;
    }
    if (suite->server == nullptr && cfg->device_cfg != nullptr &&
        cfg->device_cfg->server != nullptr) {
        suite->server = xml_strdup(cfg->device_cfg->server);
    }
    if (suite->user == nullptr && cfg->user_cfg != nullptr && cfg->user_cfg->user != nullptr) {
        suite->user = xml_strdup(cfg->user_cfg->user);
    }
}

// Keeps the etag of the latest reply that carried one. A reply without an etag is no error and
// leaves the stored value as it was.
status_t get_etag(server_cb_t *server_cb, session_cb_t *, val_value_t *reply) {
    assert(reply != nullptr);
    val_value_t *etag = val_find_meta(reply, 0, X("etag"));
    if (server_cb == nullptr || etag == nullptr || val_get_str(etag) == nullptr) {
        return STATUS_OK;
    }
    const xmlChar *text = val_get_str(etag);
    log_debug2("\netag: %s \n", C(text));
    if (server_cb->etag == nullptr || xml_strcmp(server_cb->etag, text) != 0) {
        // The copy is made before the old text is freed, so that running out of memory leaves the
        // previous etag usable instead of a dangling pointer.
        xmlChar *copy = xml_strdup(text);
        if (copy == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        free(server_cb->etag);
        server_cb->etag = copy;
    }
    return STATUS_OK;
}

// Takes the config id from the first matching capability and stores a copy in the session,
// replacing an older one. If no capability matches, the session keeps the id it had.
status_t get_cap_config_id(server_cb_t *, session_cb_t *session_cb, cap_list_t *caplist) {
    if (caplist == nullptr || session_cb == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    static const char kMarker[] = "config-id?id=";
    for (cap_rec_t *cap = cap_first_entcap(caplist); cap != nullptr; cap = cap_next_cap(cap)) {
        // Only capabilities of the "other" kind with a URI can carry the marker, and strstr needs
        // a non-null text.
        if (cap->cap_subject != CAP_KIND_OTHER || cap->cap_uri == nullptr) {
            continue;
        }
        const char *marker = strstr(C(cap->cap_uri), kMarker);
        if (marker == nullptr) {
            continue;
        }
        const char *id = strchr(C(cap->cap_uri), '=') + 1;
        log_debug2("\nconfig_id: %s \n", id);
        xmlChar *copy = xml_strdup(X(id));
        if (copy == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        // Freed only now that the copy exists, so a failed allocation does not lose the earlier
        // id.
        free(session_cb->config_id);
        session_cb->config_id = copy;
        return STATUS_OK;
    }
    // Without "config-id?id=" there is no config id: nothing is read from the text.
    return STATUS_DEFINITION_NOT_FOUND;
}

// Both texts must be known: if the server has sent no etag or no config id yet, the answer is
// false, even when both are missing.
bool check_etag_and_configid_same(server_cb_t *server_cb, session_cb_t *session_cb) {
    return server_cb != nullptr && session_cb != nullptr && server_cb->etag != nullptr &&
           session_cb->config_id != nullptr &&
           xml_strcmp(server_cb->etag, session_cb->config_id) == 0;
}

status_t save_schema_to_target_dir(session_cb_t *, const xmlChar *module, const xmlChar *revision,
                                   uint32_t target, val_value_t *data) {
    if (module == nullptr || data == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    log_debug("\nGot get schema reply for '%s' r'%s'", C(module),
              revision != nullptr ? C(revision) : "");
    log_debug2("\n*** output <get-schema> result \n   module '%s'\n   revision '%s'", C(module),
               revision != nullptr ? C(revision) : "none");
    // Other targets need no file from here, so the call succeeds after logging.
    if (target != PEMB_TARGET_CWD) {
        return STATUS_OK;
    }
    std::string path;
    status_t res = module_file_path(module, revision, ".yang", &path);
    if (res != STATUS_OK) {
        return res;
    }
    struct stat st = {};
    // An existing file is kept and reported as STATUS_DATA_EXISTS, which the caller can tell apart
    // from a real failure. The name includes the revision, so another revision of the same module
    // does not collide with it.
    if (stat(path.c_str(), &st) == 0) {
        log_debug2("\nfile '%s' already exists", path.c_str());
        return STATUS_DATA_EXISTS;
    }
    // The value is dumped through the alternate log, which is one shared output. It must be closed
    // again after the dump, or later alternate output would still go into the module file.
    res = log_alt_open(path.c_str());
    if (res != STATUS_OK) {
        return res;
    }
    val_dump_alt_value(data, 0, 2);
    log_alt_close();
    return STATUS_OK;
}

// Copies a module source file into the current directory through a temporary file. The ".yang"
// name appears only after the whole text has been written and closed, so a failed copy leaves no
// partial module under the final name. An existing file of that name is replaced.
status_t copy_module_to_target(const xmlChar *module, const xmlChar *revision,
                               const xmlChar *source, uint32_t target) {
    assert(module != nullptr && source != nullptr);
    if (target != PEMB_TARGET_CWD) {
        return STATUS_OK;
    }
    std::string base;
    status_t res = module_file_path(module, revision, "", &base);
    if (res != STATUS_OK) {
        return res;
    }
    // Both names share the same base and so the same directory. This keeps the rename within one
    // file system, where it can replace the file in one step.
    const std::string temp = base + ".temp";
    const std::string final_path = base + ".yang";
    FILE *out = fopen(temp.c_str(), "w");
    // The source is opened only if the output could be, so a null 'in' covers both failures. If
    // only the source failed, the empty temporary file has to be closed and removed.
    FILE *in = out != nullptr ? fopen(C(source), "r") : nullptr;
    if (in == nullptr) {
        if (out != nullptr) {
            fclose(out);
            remove(temp.c_str());
        }
        return STATUS_SYS_CANNOT_OPEN_FILE;
    }
    char buff[4096];
    bool failed = false;
    while (!failed && fgets(buff, sizeof buff, in) != nullptr) {
        failed = fputs(buff, out) == EOF;
    }
    fclose(in);
    // Buffered data may reach the disk only at fclose, so its result counts as a write error too.
    // The call stands first in the expression because '||' would otherwise skip it after an
    // earlier failure and leave the file open.
    failed = fclose(out) != 0 || failed;
    if (failed) {
        log_error("\nError: copy to temp file failed");
        remove(temp.c_str());
        return STATUS_SYS_CANNOT_WRITE_FILE;
    }
    if (rename(temp.c_str(), final_path.c_str()) != 0) {
        // A failed rename saved nothing: say so, and leave no temporary file behind.
        log_error("\nError: rename temp file '%s' failed", temp.c_str());
        remove(temp.c_str());
        return STATUS_SYS_CANNOT_WRITE_FILE;
    }
    return STATUS_OK;
}
