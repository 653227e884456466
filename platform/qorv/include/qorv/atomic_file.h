/*
 * Atomic replacement of user files: the one way this code base writes a file that holds
 * user data (profiles, configuration text, dumps, caches, known hosts).
 *
 * atomic_file_begin opens a temporary file in the target's folder; the caller writes
 * through its FILE*; atomic_file_commit flushes it to disk (fsync) and renames it over
 * the target, so readers see the old file or the whole new one, never a torn one.
 * atomic_file_abort (or any failure) removes the temporary file and leaves the target
 * as it was; atomic_file_clean_stale removes those a dead writer left.
 *   - A symbolic link is followed: the file it names is replaced, the link is kept.
 *   - An existing file's permission bits are kept; a new file is 0600, since these files
 *     may hold passwords. atomic_file_begin_private makes the file 0600 even when the
 *     old one was open to others (profiles that hold passwords).
 *   - A target that exists and is not a regular file (/dev/null, a FIFO, a terminal) is
 *     written in place: there is nothing to replace atomically. It is opened without
 *     waiting (file_open.h): a FIFO that nothing reads is refused (errno ENXIO). With
 *     ATOMIC_FILE_REGULAR such a target is refused instead (errno QORV_ENOTREG, EISDIR),
 *     for files that hold a list of the user's that only a regular file can keep.
 *
 * Not for: appending, logs and captures written as they go, creating folders (the caller
 * makes the target's folder first).
 *
 * Failures return a status; errno still tells the system's reason when there was one.
 * All functions accept NULL. In C++, qorv::AtomicFile aborts unless committed.
 */
#ifndef VELORIN_QORV_ATOMIC_FILE_H
#define VELORIN_QORV_ATOMIC_FILE_H

#include <stdio.h>

#include "qorv/qorv_export.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct atomic_file_t_ atomic_file_t;

/* Starts replacing `path`. On success *out is the handle (NULL on failure). */
QORV_EXPORT status_t atomic_file_begin(const char *path, atomic_file_t **out);

/* As atomic_file_begin; the new file is 0600 whatever the old one's mode was. */
QORV_EXPORT status_t atomic_file_begin_private(const char *path, atomic_file_t **out);

/* Options of atomic_file_begin_ex, to be or'ed. */
#define ATOMIC_FILE_PRIVATE 1u /* as atomic_file_begin_private */
#define ATOMIC_FILE_REGULAR 2u /* a target that is no regular file is refused */

/* As atomic_file_begin, with ATOMIC_FILE_ options. */
QORV_EXPORT status_t atomic_file_begin_ex(const char *path, unsigned options, atomic_file_t **out);

/* The stream to write to (owned by the handle; do not close it). */
QORV_EXPORT FILE *atomic_file_fp(const atomic_file_t *af);

/* The name the text goes to: the temporary file, or the target when written in place.
 * For writers that can only write to a file by name; they must not remove it. */
QORV_EXPORT const char *atomic_file_write_path(const atomic_file_t *af);

/* The file that is replaced: the target after following symbolic links. */
QORV_EXPORT const char *atomic_file_target(const atomic_file_t *af);

/* Flushes, fsyncs and renames over the target; frees the handle whatever the result.
 * A write error seen earlier on the stream makes it fail too. */
QORV_EXPORT status_t atomic_file_commit(atomic_file_t *af);

/* Drops the new text: closes and removes the temporary file; frees the handle. */
QORV_EXPORT void atomic_file_abort(atomic_file_t *af);

/* Removes the temporary files that a writer of `path` left when it died (kill -9, a
 * crash): "<path>.tmpXXXXXX" of this user that no live writer holds. A writer holds its
 * temporary file locked until the rename, so another client's save in progress is never
 * touched. Returns the number removed. */
QORV_EXPORT int atomic_file_clean_stale(const char *path);

#ifdef __cplusplus
}  // extern "C"

#include <cstdio>
#include <string>

namespace qorv {

// RAII owner of an atomic_file_t: the temporary file goes away unless commit() ran.
class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile() { abort(); }

    // `options`: ATOMIC_FILE_ options.
    status_t begin(const std::string &path, unsigned options = 0) {
        abort();
        return atomic_file_begin_ex(path.c_str(), options, &af_);
    }
    FILE *fp() const { return atomic_file_fp(af_); }
    const char *write_path() const { return atomic_file_write_path(af_); }
    const char *target() const { return atomic_file_target(af_); }
    // True when every byte went to the stream (the stream may still buffer it).
    bool write(const void *data, size_t len) {
        FILE *f = fp();
        return f != nullptr && (len == 0 || std::fwrite(data, 1, len, f) == len);
    }
    bool write(const std::string &s) { return write(s.data(), s.size()); }
    status_t commit() {
        atomic_file_t *af = af_;
        af_ = nullptr;
        return af != nullptr ? atomic_file_commit(af) : status_t{STATUS_INTERNAL_PTR};
    }
    void abort() {
        atomic_file_abort(af_);
        af_ = nullptr;
    }

private:
    atomic_file_t *af_ = nullptr;
};

}  // namespace qorv
#endif

#endif
