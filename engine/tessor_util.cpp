// Per-user files: default paths, recorded times, changed flags, atomic writes.

#include "pemb/tessor_util.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_vars.h"
#include "qorv/atomic_file.h"
#include "qorv/log.h"
#include "qorv/qorvmod.h"

namespace {

constexpr uint32_t kKinds = TESSOR_FILE_KIND_MAX + 1;

const char *const kLabels[kKinds] = {
    "History", "Aliases",        "Uservars",        "Sessions", "Tests",         "RPC stats",
    "Devices", "users",          "Schema_servers",  "Config password", "Event handler",
};

// Times recorded when this client last read or wrote each default file (0: none).
time_t saved_mtime[kKinds];
// Whether the list behind each file was edited since it was last saved.
bool changed_flag[kKinds] = {true};

bool kind_has_flag(uint32_t kind) {
    return kind <= TESSOR_FILE_KIND_MAX && kind != TESSOR_FILE_SCHEMA_SERVERS &&
           kind != TESSOR_FILE_PASSWORD;
}

const xmlChar *X(const char *text) { return reinterpret_cast<const xmlChar *>(text); }
const char *C(const xmlChar *text) { return reinterpret_cast<const char *>(text); }

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
using owned_text = std::unique_ptr<xmlChar, FreeDeleter>;

// The kind's default path, without recording an error for kinds that have none.
const xmlChar *def_file(uint32_t kind) {
    switch (kind) {
    case TESSOR_FILE_HISTORY: {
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
    if (path == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return qorvmod_get_file_mtime(path, mtime);
}

}  // namespace

void reset_tessor_file_bookkeeping(void) {
    for (uint32_t kind = 0; kind < kKinds; ++kind) {
        saved_mtime[kind] = 0;
        changed_flag[kind] = false;
    }
    // The history is saved at exit whatever happened.
    changed_flag[TESSOR_FILE_HISTORY] = true;
}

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

time_t get_tessor_file_saved_mtime(uint32_t kind) {
    if (kind > TESSOR_FILE_KIND_MAX) {
        set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        return 0;
    }
    return saved_mtime[kind];
}

bool get_tessor_param_change_flag(uint32_t kind) {
    if (kind > TESSOR_FILE_KIND_MAX) {
        set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        return false;
    }
    return kind_has_flag(kind) && changed_flag[kind];
}

status_t update_tessor_param_change_flag(uint32_t kind, bool changed) {
    if (!kind_has_flag(kind)) {
        return STATUS_INTERNAL_VAL;
    }
    changed_flag[kind] = changed;
    return STATUS_OK;
}

status_t update_def_tessor_file_mtime(uint32_t kind, const xmlChar *path) {
    if (kind > TESSOR_FILE_KIND_MAX) {
        return STATUS_INTERNAL_VAL;
    }
    if (!is_def_file(kind, path)) {
        return STATUS_OK;
    }
    time_t mtime = 0;
    status_t res = file_mtime(path, &mtime);
    if (res == STATUS_NOT_FOUND) {
        log_debug("\nNot updating mtime for '%s'; no file yet\n", C(path));
        res = STATUS_OK;
    }
    saved_mtime[kind] = mtime;
    return res;
}

status_t check_for_saving_def_tessor_file(uint32_t kind, const xmlChar *path) {
    if (kind > TESSOR_FILE_KIND_MAX) {
        return STATUS_INTERNAL_VAL;
    }
    time_t mtime = 0;
    status_t res = file_mtime(path, &mtime);
    if (res != STATUS_OK && res != STATUS_NOT_FOUND) {
        return res;
    }
    if (!is_def_file(kind, path)) {
        return STATUS_OK;
    }
    const time_t saved = saved_mtime[kind];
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

bool check_def_file_mtime_changed(uint32_t kind) {
    const xmlChar *def = get_tessor_def_file(kind, nullptr);
    status_t res = STATUS_OK;
    owned_text expanded(def != nullptr ? qorv_get_source(def, &res) : nullptr);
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

status_t write_tessor_file_atomic(const xmlChar *path, tessor_file_writer_fn_t writer,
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

    // The core's atomic writer follows symbolic links, keeps the file's mode (new files
    // 0600) and syncs before the rename; per-user files must be regular files.
    qorv::AtomicFile file;
    res = file.begin(C(expanded.get()));
    if (res != STATUS_OK) {
        return res;
    }
    struct stat st = {};
    if (stat(file.target(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return STATUS_BAD_FILENAME;
    }
    res = writer(file.write_path(), cookie);
    if (res != STATUS_OK) {
        return res;  // the temporary file goes with `file`
    }
    return file.commit();
}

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
    const bool was_changed = get_tessor_param_change_flag(kind);
    res = check_for_saving_def_tessor_file(kind, expanded.get());
    if (res != STATUS_OK) {
        return res;
    }
    res = write_tessor_file_atomic(expanded.get(), writer, cookie);
    if (res != STATUS_OK) {
        // Nothing was saved: the edits still wait for a save.
        if (was_changed) {
            update_tessor_param_change_flag(kind, true);
        }
        return res;
    }
    return update_def_tessor_file_mtime(kind, expanded.get());
}

status_t check_profile_file(const xmlChar *path, bool must_exist) {
    if (path == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = STATUS_OK;
    xmlChar *full = qorv_get_source(path, &res);
    if (full == nullptr || res != STATUS_OK) {
        free(full);
        return res != STATUS_OK ? res : static_cast<status_t>(STATUS_INTERNAL_MEM);
    }
    struct stat st = {};
    bool exists = stat(reinterpret_cast<const char *>(full), &st) == 0;
    if (!exists && must_exist) {
        log_error("\nError: file '%s' not found\n", reinterpret_cast<const char *>(full));
    }
    free(full);
    if (!exists) {
        return must_exist ? static_cast<status_t>(STATUS_MISSING_FILE) : static_cast<status_t>(STATUS_OK);
    }
    return STATUS_OPERATION_NOT_SUPPORTED;
}
