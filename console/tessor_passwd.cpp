// The enable-password file.

#include "pemb/tessor_passwd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/qorvmod.h"

namespace {

const char *C(const xmlChar *text) { return reinterpret_cast<const char *>(text); }

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};

// A hash is one line of printable characters; longer lines are not ours.
constexpr size_t kMaxHashLen = 512;

status_t write_hash(const char *temp_path, void *cookie) {
    const auto *hash = static_cast<const xmlChar *>(cookie);
    FILE *fp = fopen(temp_path, "w");
    if (fp == nullptr) {
        return errno_to_status();
    }
    bool ok = fprintf(fp, "%s\n", hash != nullptr ? C(hash) : "") >= 0;
    ok = (fclose(fp) == 0) && ok;
    return ok ? STATUS_OK : STATUS_SYS_CANNOT_WRITE_FILE;
}

}  // namespace

status_t load_passwd(server_cb_t *server_cb, const xmlChar *path) {
    if (server_cb == nullptr || path == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = STATUS_OK;
    std::unique_ptr<xmlChar, FreeDeleter> full(qorv_get_source(path, &res));
    if (full == nullptr || res != STATUS_OK) {
        if (res == STATUS_OK) {
            res = STATUS_INTERNAL_MEM;
        }
        log_error("\nError: Expand source '%s' failed (%s)", C(path), get_error_string(res));
        return res;
    }
    FILE *fp = fopen(C(full.get()), "r");
    if (fp == nullptr) {
        log_debug("\npassword file '%s' could not be opened\n", C(full.get()));
        return STATUS_OK;
    }
    char line[kMaxHashLen + 2] = {0};
    bool got = fgets(line, sizeof line, fp) != nullptr;
    fclose(fp);
    update_def_tessor_file_mtime(TESSOR_FILE_PASSWORD, full.get());
    if (!got) {
        return STATUS_OK;
    }
    line[strcspn(line, "\r\n")] = 0;
    if (line[0] == 0) {
        return STATUS_OK;
    }
    xmlChar *copy = xml_strdup(reinterpret_cast<const xmlChar *>(line));
    if (copy == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    free(server_cb->passwd_hash);
    server_cb->passwd_hash = copy;
    server_cb->passwd_set = true;
    server_cb->passwd_changed = false;
    return STATUS_OK;
}

void passwd_cleanup(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    if (server_cb->passwd_changed) {
        status_t res = save_def_tessor_file(TESSOR_FILE_PASSWORD, tessor_vars_get_passwd_file(),
                                            write_hash, server_cb->passwd_hash);
        if (res != STATUS_OK && res != STATUS_CANCELED) {
            log_error("\nError: could not save password file '%s' (%s)\n",
                      C(tessor_vars_get_passwd_file()), get_error_string(res));
        }
    }
    free(server_cb->passwd_hash);
    server_cb->passwd_hash = nullptr;
    free(server_cb->passwd_pending);
    server_cb->passwd_pending = nullptr;
    server_cb->passwd_set = false;
    server_cb->passwd_changed = false;
}
