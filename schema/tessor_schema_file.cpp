// Module files of the schema folder: checked names and whole-file copies.

#include "tessor_schema_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "mgr/mgr_ses.h"
#include "pemb/tessor_cache.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/atomic_file.h"
#include "qorv/val.h"

namespace schema_file {

// Only the revision is optional: module is used without a null test, so callers must pass a real
// name. The dot has to come with ext. For example "foo", "2024-01-31" and ".yang" give
// "foo@2024-01-31.yang", while a null or empty revision gives "foo.yang".
std::string module_file_name(const xmlChar *module, const xmlChar *revision, const char *ext) {
    std::string name = C(module);
    if (revision != nullptr && *revision != 0) {
        name += "@";
        name += C(revision);
    }
    return name + ext;
}

// A missing leaf and one with a bad status both come back as NULL, so callers cannot tell them
// apart; an empty text is a separate case they must test themselves.
const xmlChar *child_str(const val_value_t *parent, const char *name) {
    val_value_t *child = val_find_child(parent, nullptr, X(name));
    return child != nullptr && child->res == STATUS_OK ? val_get_str(child) : nullptr;
}

// With no cache folder set, module "foo" without a revision gives "./foo.yang", relative to the
// working directory.
std::string cache_file_path(const xmlChar *module, const xmlChar *revision) {
    return std::string(text_or(qorvmod_get_modcache_dir(), ".")) + "/" +
           module_file_name(module, revision, ".yang");
}

namespace {

// 'in' to its end through 'write'; false when a read or a write failed.
bool copy_stream(FILE *in, const std::function<bool(const char *, size_t)> &write) {
    char buf[4096];
    size_t n = 0;
    // A 10000-byte file passes through as 4096, 4096 and 1808 bytes. fread returns 0 at the end of
    // the file and also on an error, so ferror after the loop is what tells a complete copy from a
    // broken one.
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
        if (!write(buf, n)) {
            return false;
        }
    }
    return ferror(in) == 0;
}

}  // namespace

status_t copy_whole_file(const char *source, const std::string &target) {
    // The source is opened first, so a missing source is reported before anything is started for
    // the target.
    FILE *in = fopen(source, "rb");
    if (in == nullptr) {
        return STATUS_SYS_CANNOT_OPEN_FILE;
    }
    qorv::AtomicFile out;
    if (out.begin(target) != STATUS_OK) {
        fclose(in);
        return STATUS_SYS_CANNOT_OPEN_FILE;
    }
    const bool ok = copy_stream(in, [&out](const char *buf, size_t n) { return out.write(buf, n); });
    fclose(in);
    // Returning before commit() means an incomplete copy is never renamed over the target.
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

namespace {

// 'target' created (or emptied) for writing, not through a symbolic link; NULL on failure.
FILE *open_scratch(const std::string &target) {
    // The 0600 mode applies only to a file created here; an existing one keeps its mode and loses
    // its content.
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    FILE *fp = fdopen(fd, "wb");
    // fdopen takes over the descriptor only when it succeeds, so on failure it must be closed
    // here.
    if (fp == nullptr) {
        close(fd);
    }
    return fp;
}

status_t close_scratch(FILE *fp, bool ok, const std::string &target) {
    // fclose stands first in the condition so that it runs even after a failed write. It also
    // flushes buffered data, so a full disk may show up only here and still has to count as a
    // failure.
    ok = fclose(fp) == 0 && ok;
    if (!ok) {
        unlink(target.c_str());
        return STATUS_SYS_CANNOT_WRITE_FILE;
    }
    return STATUS_OK;
}

}  // namespace

status_t copy_scratch_file(const char *source, const std::string &target) {
    FILE *in = fopen(source, "rb");
    if (in == nullptr) {
        return STATUS_SYS_CANNOT_OPEN_FILE;
    }
    // Opening the target empties it at once, so source and target must not be the same file.
    FILE *out = open_scratch(target);
    if (out == nullptr) {
        fclose(in);
        return STATUS_SYS_CANNOT_OPEN_FILE;
    }
    const bool ok = copy_stream(
        in, [out](const char *buf, size_t n) { return fwrite(buf, 1, n, out) == n; });
    fclose(in);
    return close_scratch(out, ok, target);
}

status_t write_scratch_file(const std::string &target, const char *data, size_t len) {
    FILE *out = open_scratch(target);
    if (out == nullptr) {
        return STATUS_SYS_CANNOT_OPEN_FILE;
    }
    // The write is finished before close_scratch is entered, since arguments are evaluated first.
    // A len of 0 compares 0 with 0 and leaves an empty file as a success.
    return close_scratch(out, fwrite(data, 1, len, out) == len, target);
}

}  // namespace schema_file
