// The show plug-in's control block, and opening and closing the plug-in library.

#include "pemb/tessor_libshow.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "qorv/log.h"
#include "qorv/qorv_file.h"

namespace {

constexpr const char *kShowLibFile = "libtarq_show.so";
// Prefix of each symbol looked up in the library: load_symbol adds the suffix, so "_init" becomes
// "tarq_show_init".
constexpr const char *kShowLibPrefix = "tarq_show";

// The one control block of the process. The functions below work on it directly and
// get_pemb_showlib_cb hands out its address, so a caller sees later loads and unloads through the
// same pointer.
pemb_showlib_cb_t showlib_cb;

// Whether another local user could have placed or changed the file: the search path
// may hold folders others can write to, and whatever is loaded runs as this user.
bool trusted_file(const char *path, std::string *why) {
    // stat follows symbolic links, so the owner and mode tested are those of the file a link leads
    // to. *why is set only when the answer is false.
    struct stat st {};
    if (stat(path, &st) != 0) {
        *why = "cannot read its attributes";
        return false;
    }
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        *why = "not owned by the user or root";
        return false;
    }
    // Either write bit is enough to refuse: mode 0775 has the group bit and fails, 0755 has
    // neither and passes.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *why = "writable by group or others";
        return false;
    }
    return true;
}

// One symbol "tarq_show<suffix>"; a missing one only warns.
void *load_symbol(void *handle, const char *suffix) {
    std::string name = std::string(kShowLibPrefix) + suffix;
    (void)dlerror();
    void *sym = dlsym(handle, name.c_str());
    // The error text was cleared before dlsym, so a message found here belongs to this lookup and
    // not to an earlier dl call.
    const char *err = dlerror();
    if (sym == nullptr || err != nullptr) {
        log_warn("\nWarning: could not open '%s' (%s)\n", name.c_str(),
                 err != nullptr ? err : "symbol not found");
        return nullptr;
    }
    log_debug2("\nLoad show function '%s' OK\n", name.c_str());
    return sym;
}

}  // namespace

void showlib_init(void) {
    showlib_cb = pemb_showlib_cb_t{};
    // Set after the assignment above, which would otherwise overwrite it.
    showlib_cb.init_status = STATUS_SKIPPED;
}

status_t load_extern_showlib_code(void) {
    status_t res = STATUS_OK;
    xmlChar *path = qorvmod_find_drev_file(reinterpret_cast<const xmlChar *>(kShowLibFile), &res);
    if (path == nullptr) {
        log_debug("\nExternal show library '%s' not found (%s)\n", kShowLibFile,
                  get_error_string(res));
        // The plug-in is optional: a library that is not found is only a debug message, and the
        // caller goes on with showlib_loaded() false.
        return STATUS_OK;
    }
    std::string why;
    if (!trusted_file(C(path), &why)) {
        log_error("\nError: could not open '%s' (%s)\n", C(path), why.c_str());
        free(path);
        return STATUS_OPERATION_FAILED;
    }
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // instead of a later call.
    void *handle = dlopen(C(path), RTLD_NOW);
    if (handle == nullptr) {
        const char *err = dlerror();
        log_error("\nError: could not open '%s' (%s)\n", C(path), err != nullptr ? err : "");
        free(path);
        return STATUS_OPERATION_FAILED;
    }
    showlib_cb.handle = handle;
    log_debug4("\nOpened External Show Library (%s) OK", C(path));
    // Either pointer may end up null, since load_symbol only warns. The library stays loaded all
    // the same, so test a pointer before calling through it.
    showlib_cb.init_fn =
        reinterpret_cast<pemb_showlib_init_fn_t>(load_symbol(handle, "_init"));
    showlib_cb.cleanup_fn =
        reinterpret_cast<pemb_showlib_cleanup_fn_t>(load_symbol(handle, "_cleanup"));
    free(path);
    return STATUS_OK;
}

bool showlib_loaded(void) { return showlib_cb.handle != nullptr; }

void showlib_unload(void) {
    if (showlib_cb.handle != nullptr) {
        dlclose(showlib_cb.handle);
    }
    // After dlclose the two functions may no longer be mapped, so their pointers go with the
    // handle. The null handle also makes a second unload do nothing.
    showlib_cb.handle = nullptr;
    showlib_cb.init_fn = nullptr;
    showlib_cb.cleanup_fn = nullptr;
}

pemb_showlib_cb_t *get_pemb_showlib_cb(void) { return &showlib_cb; }
