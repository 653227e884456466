// Module files of the schema folder: checked names and whole-file copies.

#include "tessor_schema_file.h"

#include <cerrno>
#include <cstdio>

#include "mgr/mgr_ses.h"
#include "pemb/tessor_cache.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/atomic_file.h"
#include "qorv/val.h"

namespace schema_file {

std::string module_file_name(const xmlChar *module, const xmlChar *revision, const char *ext) {
    std::string name = C(module);
    if (revision != nullptr && *revision != 0) {
        name += "@";
        name += C(revision);
    }
    return name + ext;
}

const xmlChar *child_str(const val_value_t *parent, const char *name) {
    val_value_t *child = val_find_child(parent, nullptr, X(name));
    return child != nullptr && child->res == STATUS_OK ? val_get_str(child) : nullptr;
}

ses_cb_t *session_scb(session_cb_t *session_cb) {
    return session_cb != nullptr && session_cb->mgr_sid != 0 ? mgr_ses_get_scb(session_cb->mgr_sid)
                                                             : nullptr;
}

std::string cache_file_path(const xmlChar *module, const xmlChar *revision) {
    return std::string(text_or(qorvmod_get_modcache_dir(), ".")) + "/" +
           module_file_name(module, revision, ".yang");
}

status_t copy_whole_file(const char *source, const std::string &target) {
    FILE *in = fopen(source, "rb");
    if (in == nullptr) {
        return STATUS_SYS_CANNOT_OPEN_FILE;
    }
    qorv::AtomicFile out;
    if (out.begin(target) != STATUS_OK) {
        fclose(in);
        return STATUS_SYS_CANNOT_OPEN_FILE;
    }
    char buf[4096];
    bool ok = true;
    size_t n = 0;
    while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0) {
        ok = out.write(buf, n);
    }
    ok = ok && ferror(in) == 0;
    fclose(in);
    if (!ok) {
        return STATUS_SYS_CANNOT_WRITE_FILE;
    }
    return out.commit() == STATUS_OK ? static_cast<status_t>(STATUS_OK)
                                     : static_cast<status_t>(STATUS_SYS_CANNOT_WRITE_FILE);
}

status_t write_whole_file(const std::string &target, const char *data, size_t len) {
    qorv::AtomicFile out;
    if (out.begin(target) != STATUS_OK) {
        return STATUS_SYS_CANNOT_OPEN_FILE;
    }
    if (!out.write(data, len)) {
        return STATUS_SYS_CANNOT_WRITE_FILE;
    }
    return out.commit() == STATUS_OK ? static_cast<status_t>(STATUS_OK)
                                     : static_cast<status_t>(STATUS_SYS_CANNOT_WRITE_FILE);
}

}  // namespace schema_file
