// The guard of the test-suites file: a change is saved over the file's suites, so a file
// never read is taken in first; a file named otherwise than the default that another
// client changed is refused (the default file is merged).

#include "pemb/tessor_ut_guard.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_file_merge.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/qorv_file.h"
#include "qorv/qorvmod.h"

namespace {

struct FreeText {
    void operator()(xmlChar *p) const { free(p); }
};
using text_ptr = std::unique_ptr<xmlChar, FreeText>;

// How a file looked when this client last read or wrote it. An atomic replace by
// another client gives a new inode even within one clock tick.
struct file_mark_t {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {};
};

// Files this client read or wrote since its suites were last forgotten (one engine,
// one thread).
std::map<std::string, file_mark_t> &marks() {
    static std::map<std::string, file_mark_t> table;
    return table;
}

file_mark_t mark_of(const struct stat &st) {
    file_mark_t mark;
    mark.dev = st.st_dev;
    mark.ino = st.st_ino;
    mark.size = st.st_size;
    mark.mtime = st.st_mtim;
    return mark;
}

bool same(const file_mark_t &a, const file_mark_t &b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

enum class file_state_t { ABSENT, AS_KNOWN, CHANGED, UNREAD, UNKNOWN };

file_state_t file_state(const xmlChar *path) {
    struct stat st = {};
    if (stat(C(path), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return file_state_t::ABSENT;
        }
        log_error("\nError: test suites file '%s' cannot be checked (%s)\n", C(path),
                  strerror(errno));
        return file_state_t::UNKNOWN;
    }
    auto it = marks().find(C(path));
    if (it == marks().end()) {
        return file_state_t::UNREAD;
    }
    return same(it->second, mark_of(st)) ? file_state_t::AS_KNOWN : file_state_t::CHANGED;
}

status_t changed_error(const xmlChar *file) {
    log_error("\nError: The test suites cannot be saved in %s. Another client has modified "
              "this file.\n",
              C(file));
    return STATUS_CANCELED;
}

const xmlChar *or_setting(const xmlChar *file) {
    return file != nullptr ? file : tessor_vars_get_test_suite_file();
}

// 0 when a save to 'file' keeps every suite it has. A file never read is taken in when
// 'take_in' (before a change); at the save itself it can only have appeared meanwhile.
status_t guard(server_cb_t *server_cb, const xmlChar *file, bool take_in,
                      text_ptr *path_out) {
    status_t res = STATUS_OK;
    text_ptr path(tessor_ut_file_path(file, &res));
    if (path == nullptr) {
        return res;
    }
    const file_state_t state = file_state(path.get());
    // The default file is saved as the merge with what other clients saved there.
    const bool merged = is_def_tessor_file(TESSOR_FILE_TESTS, path.get());
    if (path_out != nullptr) {
        *path_out = std::move(path);
    }
    switch (state) {
    case file_state_t::ABSENT:
    case file_state_t::AS_KNOWN: return STATUS_OK;
    case file_state_t::CHANGED: return merged ? status_t{STATUS_OK} : changed_error(file);
    case file_state_t::UNKNOWN: return STATUS_OPERATION_FAILED;
    case file_state_t::UNREAD: break;
    }
    if (!take_in) {
        return merged ? status_t{STATUS_OK} : changed_error(file);
    }
    // Never read (a start-up load that failed, autotest off, another client's new
    // file): its suites join the loaded ones, and the load marks the file.
    res = tessor_ut_load(server_cb, file, true);
    if (res != STATUS_OK) {
        log_error("\nError: the test suites in '%s' could not be read (%s); the file is "
                  "left as it is\n",
                  C(file), get_error_string(res));
    }
    return res;
}

}  // namespace

xmlChar *tessor_ut_file_path(const xmlChar *file, status_t *res) {
    file = or_setting(file);
    status_t found_res = STATUS_OK;
    text_ptr found(qorvmod_find_test_suite_file(file, &found_res));
    const xmlChar *target = found != nullptr && found_res == STATUS_OK ? found.get() : file;
    *res = STATUS_OK;
    xmlChar *expanded = qorv_get_source(target, res);
    if (expanded != nullptr && *res != STATUS_OK) {
        free(expanded);
        return nullptr;
    }
    if (expanded == nullptr && *res == STATUS_OK) {
        *res = STATUS_INTERNAL_MEM;
    }
    return expanded;
}

void tessor_ut_mark_file(const xmlChar *path) {
    struct stat st = {};
    if (path == nullptr || stat(C(path), &st) != 0) {
        return;
    }
    marks()[C(path)] = mark_of(st);
}

void tessor_ut_forget_files(void) {
    marks().clear();
    tessor_file_forget_baseline(TESSOR_FILE_TESTS);
}

status_t tessor_ut_take_in_file(server_cb_t *server_cb, const xmlChar *file) {
    return guard(server_cb, or_setting(file), true, nullptr);
}

status_t tessor_ut_save_guarded(server_cb_t *server_cb, const xmlChar *file) {
    file = or_setting(file);
    text_ptr path;
    status_t res = guard(server_cb, file, false, &path);
    if (res != STATUS_OK) {
        return res;
    }
    res = tessor_ut_save(server_cb, file);
    if (res == STATUS_OK) {
        // Our own write is no other client's change to the per-user file.
        (void)update_def_tessor_file_mtime(TESSOR_FILE_TESTS, path.get());
    }
    return res;
}
