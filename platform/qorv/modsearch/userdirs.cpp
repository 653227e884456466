// Per-user folders, temporary folders of the program and its sessions, and the
// expansion of "~" and "$VAR" in file paths.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>

#include "qorv/core_parms.h"
#include "qorv/log.h"
#include "yang/yang_internal.h"

using namespace qorv_internal;

namespace {

// Works out where a user's files live and manages a tree of temporary folders below that. One
// mutex-guarded record holds the folder paths; it is filled on first use from the home parameter
// or $HOME, and can be re-rooted by force or by a later home parameter. Getters name a folder,
// while the setup functions also create it. Temporary data nests as program folder, session
// folder, file: freeing a level frees what is queued below it and deletes it from disk. A lock on
// the program folder tells a running program's folder from a leftover one.
struct Dirs {
    std::mutex mtx;
    // Backs the pointer qorvmod_get_home returns; the other functions work the home out afresh
    // instead of reading it.
    std::string home;
    // Root of the per-user folders. Empty means not named yet, and quibdir_locked fills it on the
    // next use.
    std::string quibdir;
    // Each stays empty until its getter or setup function is first called; that emptiness is what
    // makes get_sub derive the path from the root.
    std::string tempdir, recorddir, yanglibdir, modcachedir;
    // Set once a root was forced; from then on a home parameter no longer moves the folders.
    bool forced = false;
};

// Built on the first call, which the language makes thread-safe; the fields themselves need mtx.
Dirs &dirs() {
    static Dirs d;
    return d;
}

// The user's home: the program's home parameter when given, else $HOME. A parameter
// written with "~" or relative to the current folder is made absolute once here.
std::string home_dir() {
    const char *env = std::getenv("HOME");
    const xmlChar *parm = qorv_parm_get_home();
    std::string home = parm != nullptr ? cs(parm) : std::string();
    if (home.empty()) {
        return env != nullptr ? env : "";
    }
    // Just "~" and "~/..." are handled here; "~bob" falls through and is taken as a relative
    // folder name.
    if (home[0] == '~' && (home.size() == 1 || home[1] == '/')) {
        home = std::string(env != nullptr ? env : "") + home.substr(1);
    }
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(home, ec);
    // With /srv as current folder, "data/../q" becomes "/srv/q". The normalising is textual, so
    // symbolic links are not resolved. If the current folder can't be determined, the text is kept
    // as given.
    return ec ? home : abs.lexically_normal().string();
}

std::string default_quibdir() {
    std::string home = home_dir();
    return home.empty() ? std::string() : home + "/.velorin";
}

// mkdir -p with owner-only permissions for folders we create.
status_t make_dirs(const std::string &path) {
    if (path.empty()) {
        return STATUS_BAD_PATH;
    }
    std::string cur;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        cur = path.substr(0, slash == std::string::npos ? path.size() : slash);
        // After the last component pos goes one past the size, which ends the loop.
        pos = slash == std::string::npos ? path.size() + 1 : slash + 1;
        if (cur.empty()) {
            continue;
        }
        struct stat st;
        // stat follows symbolic links, so a link to a folder counts as a folder.
        if (::stat(cur.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                return STATUS_BAD_PATH;
            }
            continue;
        }
        // EEXIST means another process made the folder between the stat and this call, which is as
        // good as making it here.
        if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) {
            return errno_to_status();
        }
    }
    return STATUS_OK;
}

// The caller must hold d.mtx; std::mutex is not recursive, so locking again here would hang. When
// no home is known the field stays empty, and the next call tries again.
std::string quibdir_locked(Dirs &d) {
    if (d.quibdir.empty()) {
        d.quibdir = default_quibdir();
    }
    return d.quibdir;
}

// The member pointer picks which path of Dirs to set, so one function serves the four subfolders.
// The path is stored after the folder exists; on failure the earlier value stays.
status_t setup_sub(std::string Dirs::*field, const char *sub) {
    Dirs &d = dirs();
    std::lock_guard<std::mutex> g(d.mtx);
    std::string root = quibdir_locked(d);
    if (root.empty()) {
        return STATUS_BAD_PATH;
    }
    std::string p = root + "/" + sub;
    status_t res = make_dirs(p);
    if (res == STATUS_OK) {
        d.*field = p;
    }
    return res;
}

// Names the folder without creating it, so the path may not exist yet. The pointer refers to the
// string inside Dirs and holds until that string is changed by a setup call, a forced root or a
// new home; callers copy what they keep.
const xmlChar *get_sub(std::string Dirs::*field, const char *sub) {
    Dirs &d = dirs();
    std::lock_guard<std::mutex> g(d.mtx);
    if ((d.*field).empty()) {
        std::string root = quibdir_locked(d);
        if (root.empty()) {
            return nullptr;
        }
        d.*field = root + "/" + sub;
    }
    return xs((d.*field).c_str());
}

// Accepts a single path component such as "mod@2024-01-01.yang"; null, empty, over-long, "." and
// ".." names and anything with a slash are refused.
bool safe_filename(const xmlChar *name) {
    if (!name || !*name) {
        return false;
    }
    std::string n(cs(name));
    return n.size() <= 255 && n != "." && n != ".." && n.find('/') == std::string::npos;
}

// Looks at the first character alone, so a "~" or "$" further on stays literal. On failure the
// result is empty and the reason is in *res, which must not be null.
std::string expand(const std::string &spec, status_t *res) {
    *res = STATUS_OK;
    if (spec.empty()) {
        return spec;
    }
    if (spec[0] == '~') {
        size_t slash = spec.find('/');
        // For "~bob/x" the slash is at 4, so user is the 3 characters "bob" and rest is "/x". For
        // "~/x" the slash is at 1 and user is empty, meaning the current user.
        std::string user = spec.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        std::string rest = slash == std::string::npos ? "" : spec.substr(slash);
        std::string home;
        if (user.empty()) {
            home = home_dir();
        } else {
            struct passwd pw, *out = nullptr;
            char buf[4096];
            if (getpwnam_r(user.c_str(), &pw, buf, sizeof buf, &out) == 0 && out) {
                // pw_dir points into buf, so it is copied before buf goes out of scope.
                home = out->pw_dir;
            } else {
                *res = STATUS_INVALID_NAME;
                return {};
            }
        }
        if (home.empty()) {
            *res = STATUS_BAD_PATH;
            return {};
        }
        return home + rest;
    }
    if (spec[0] == '$') {
        size_t slash = spec.find('/');
        std::string var = spec.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        std::string rest = slash == std::string::npos ? "" : spec.substr(slash);
        if (var == "HOME") {
            // The same home as "~", the home parameter included.
            return expand("~" + rest, res);
        }
        const char *val = var.empty() ? nullptr : std::getenv(var.c_str());
        if (!val) {
            *res = STATUS_INVALID_NAME;
            return {};
        }
        // The value is inserted as it is: a "~" or "$" inside it is not expanded again.
        return std::string(val) + rest;
    }
    return spec;
}

}  // namespace

namespace qorv_internal {

// The home parameter came after the per-user folders were first named: they move under
// the new home (a forced root stays), and those already made are made there too.
status_t follow_home_parm() {
    Dirs &d = dirs();
    std::lock_guard<std::mutex> g(d.mtx);
    if (d.forced) {
        return STATUS_OK;
    }
    // Without an earlier root nothing was named before, so the new root is just noted and no
    // folder is made for it.
    const bool had_root = !d.quibdir.empty();
    d.quibdir = default_quibdir();
    if (d.quibdir.empty()) {
        return STATUS_BAD_PATH;
    }
    status_t res = had_root ? make_dirs(d.quibdir + "/modules") : static_cast<status_t>(STATUS_OK);
    const std::pair<std::string Dirs::*, const char *> subs[] = {
        {&Dirs::tempdir, "tmp"},
        {&Dirs::recorddir, "recordtest"},
        {&Dirs::yanglibdir, ".yanglib_cache"},
        {&Dirs::modcachedir, ".tessor_cache"},
    };
    // With the home going from /a to /b, a tempdir of /a/.velorin/tmp becomes /b/.velorin/tmp.
    // Just the paths change: files in the old folders stay there. Subfolders not named yet are
    // left empty for get_sub.
    for (const auto &[field, sub] : subs) {
        if ((d.*field).empty()) {
            continue;
        }
        // The path is switched even after a failed make_dirs, so the named folders don't end up
        // split between two roots; the first error is what gets returned.
        d.*field = d.quibdir + "/" + sub;
        if (res == STATUS_OK) {
            res = make_dirs(d.*field);
        }
    }
    return res;
}

}  // namespace qorv_internal

extern "C" {

status_t qorvmod_setup_quibdir(void) {
    Dirs &d = dirs();
    std::lock_guard<std::mutex> g(d.mtx);
    std::string root = quibdir_locked(d);
    if (root.empty()) {
        return STATUS_BAD_PATH;
    }
    status_t res = make_dirs(root);
    return res == STATUS_OK ? make_dirs(root + "/modules") : res;
}

status_t qorvmod_setup_quibdir_force(const xmlChar *forced_root) {
    if (!forced_root) {
        return STATUS_MISSING_PARAMETER;
    }
    status_t res = STATUS_OK;
    // Expanded before the lock is taken, as this needs nothing from Dirs.
    std::string root = expand(cs(forced_root), &res);
    if (res != STATUS_OK) {
        return res;
    }
    Dirs &d = dirs();
    std::lock_guard<std::mutex> g(d.mtx);
    res = make_dirs(root);
    // The root is taken over after it could be made; on failure the previous root and subfolders
    // stay in force.
    if (res == STATUS_OK) {
        d.quibdir = root;
        d.forced = true;
        // These still point below the old root; emptied, they are derived from the new one on
        // their next use.
        d.tempdir.clear();
        d.recorddir.clear();
        d.yanglibdir.clear();
        d.modcachedir.clear();
        res = make_dirs(root + "/modules");
    }
    return res;
}

status_t qorvmod_setup_tempdir(void) { return setup_sub(&Dirs::tempdir, "tmp"); }
status_t qorvmod_setup_recordtest_dir(void) { return setup_sub(&Dirs::recorddir, "recordtest"); }
status_t qorvmod_setup_yanglib_cache_dir(void) {
    return setup_sub(&Dirs::yanglibdir, ".yanglib_cache");
}
status_t qorvmod_setup_modcache_dir(void) { return setup_sub(&Dirs::modcachedir, ".tessor_cache"); }

const xmlChar *qorvmod_get_quibdir(void) {
    Dirs &d = dirs();
    std::lock_guard<std::mutex> g(d.mtx);
    std::string root = quibdir_locked(d);
    // Returns the text of the field and not of the local copy, which ends with this call.
    return root.empty() ? nullptr : xs(d.quibdir.c_str());
}

const xmlChar *qorvmod_get_home(void) {
    Dirs &d = dirs();
    std::lock_guard<std::mutex> g(d.mtx);
    // Worked out on each call, so a home parameter set later is seen. This rewrites the string
    // behind the pointer returned earlier.
    d.home = home_dir();
    return d.home.empty() ? nullptr : xs(d.home.c_str());
}

const xmlChar *qorvmod_get_tempdir(void) { return get_sub(&Dirs::tempdir, "tmp"); }
const xmlChar *qorvmod_get_recordtest_dir(void) { return get_sub(&Dirs::recorddir, "recordtest"); }
const xmlChar *qorvmod_get_yanglib_cache_dir(void) {
    return get_sub(&Dirs::yanglibdir, ".yanglib_cache");
}
const xmlChar *qorvmod_get_modcache_dir(void) { return get_sub(&Dirs::modcachedir, ".tessor_cache"); }

namespace {

constexpr char kProgPrefix[] = "prog";
constexpr size_t kProgSuffix = 6;  // what mkdtemp puts in place of XXXXXX

// The program folder is made, then locked; a start-up clean-up of another client may
// take it in between and remove it, which the folder's link count then shows: another
// is made.
int make_locked_progdir(const std::string &tempdir, std::string &path) {
    constexpr int kTries = 8;
    for (int i = 0; i < kTries; ++i) {
        path = tempdir + "/" + kProgPrefix + "XXXXXX";
        // mkdtemp replaces the XXXXXX inside path itself, so path then holds the real name; it
        // must be built anew on each try.
        if (!::mkdtemp(path.data())) {
            return -1;
        }
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            // rmdir may overwrite errno, and the caller turns errno into its status.
            const int err = errno;
            ::rmdir(path.c_str());
            errno = err;
            return -1;
        }
        struct stat st {};
        // flock waits here while a clean-up holds the folder. Once it returns, a link count of 0
        // means the folder was removed meanwhile.
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

qorv_temp_progcb_t *qorvmod_new_program_tempdir(status_t *res) {
    status_t dummy;
    status_t *r = res ? res : &dummy;
    *r = qorvmod_setup_tempdir();
    if (*r != STATUS_OK) {
        return nullptr;
    }
    std::string path;
    const int fd = make_locked_progdir(cs(qorvmod_get_tempdir()), path);
    if (fd < 0) {
        *r = errno_to_status();
        return nullptr;
    }
    auto *p = static_cast<qorv_temp_progcb_t *>(std::calloc(1, sizeof(qorv_temp_progcb_t)));
    if (!p || !(p->source = xml_strdup(xs(path.c_str())))) {
        // The folder is removed while the lock is still held, and the descriptor closed after
        // that.
        std::free(p);
        ::rmdir(path.c_str());
        ::close(fd);
        *r = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    // Kept open for the life of the record, so a clean-up by another program finds the folder
    // locked and passes over it.
    p->lock_fd = fd;
    dlq_createSQue(&p->temp_sescbQ);
    return p;
}

// Returns how many folders were fully removed. A folder whose owner still runs is locked and is
// skipped; the lock of an ended process is dropped by the system, which is what marks its folder
// as stale.
int qorvmod_clean_stale_program_tempdirs(void) {
    const xmlChar *tempdir = qorvmod_get_tempdir();
    if (!tempdir) {
        return 0;
    }
    DIR *dir = ::opendir(cs(tempdir));
    if (!dir) {
        return 0;
    }
    const int dfd = ::dirfd(dir);
    int removed = 0;
    while (struct dirent *ent = ::readdir(dir)) {
        const std::string name = ent->d_name;
        // "prog" plus six characters makes 10, so "progAb12Cd" qualifies while "program" does not.
        if (name.size() != sizeof kProgPrefix - 1 + kProgSuffix || !name.starts_with(kProgPrefix)) {
            continue;
        }
        // O_NOFOLLOW together with O_DIRECTORY leaves out symbolic links and plain files with a
        // fitting name.
        int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat st {};
        // Held over the removal, so that a client making this very folder waits and
        // then sees it gone.
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ec;
            std::filesystem::remove_all(std::string(cs(tempdir)) + "/" + name, ec);
            removed += ec ? 0 : 1;
        }
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

void qorvmod_free_program_tempdir(qorv_temp_progcb_t *progcb) {
    if (!progcb) {
        return;
    }
    // Ends because freeing a session also takes it off this queue; the sessions must go before the
    // record that holds the queue.
    while (auto *s = static_cast<qorv_temp_sescb_t *>(dlq_firstEntry(&progcb->temp_sescbQ))) {
        qorvmod_free_session_tempdir(s);
    }
    if (progcb->source) {
        std::error_code ec;
        std::filesystem::remove_all(cs(progcb->source), ec);
    }
    // Closed after the removal, so the lock covers the folder until it is gone.
    if (progcb->lock_fd > 0) {
        ::close(progcb->lock_fd);
    }
    std::free(progcb->source);
    std::free(progcb);
}

qorv_temp_sescb_t *qorvmod_new_session_tempdir(qorv_temp_progcb_t *progcb, uint32_t sidnum,
                                               status_t *res) {
    status_t dummy;
    status_t *r = res ? res : &dummy;
    if (!progcb || !progcb->source) {
        *r = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    // Session 7 gets the folder "7" inside the program folder; one that already exists is
    // accepted.
    std::string path = std::string(cs(progcb->source)) + "/" + std::to_string(sidnum);
    *r = make_dirs(path);
    if (*r != STATUS_OK) {
        return nullptr;
    }
    auto *s = static_cast<qorv_temp_sescb_t *>(std::calloc(1, sizeof(qorv_temp_sescb_t)));
    if (!s || !(s->source = xml_strdup(xs(path.c_str())))) {
        std::free(s);
        *r = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    s->sidnum = sidnum;
    dlq_createSQue(&s->temp_filcbQ);
    dlq_enque(s, &progcb->temp_sescbQ);
    // Keeps the highest number seen: sessions 5, 9, 7 leave 9.
    if (sidnum > progcb->last_sidnum) {
        progcb->last_sidnum = sidnum;
    }
    return s;
}

void qorvmod_free_session_tempdir(qorv_temp_sescb_t *sescb) {
    if (!sescb) {
        return;
    }
    // Taken off the program's queue first, which the loop in qorvmod_free_program_tempdir relies
    // on to reach the next session.
    dlq_remove(sescb);
    while (auto *f = static_cast<qorv_temp_filcb_t *>(dlq_firstEntry(&sescb->temp_filcbQ))) {
        qorvmod_free_session_tempfile(f);
    }
    if (sescb->source) {
        std::error_code ec;
        // Also takes files in the folder that were never registered as session files.
        std::filesystem::remove_all(cs(sescb->source), ec);
    }
    std::free(sescb->source);
    std::free(sescb);
}

// Registers a path and creates no file: writing it is up to the caller, and freeing the record
// deletes it. The record belongs to the session's queue.
qorv_temp_filcb_t *qorvmod_new_session_tempfile(qorv_temp_sescb_t *sescb, const xmlChar *filename,
                                                status_t *res) {
    status_t dummy;
    status_t *r = res ? res : &dummy;
    if (!sescb || !filename) {
        *r = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    // The name may come from a server (module@revision): refuse anything that could
    // leave the session folder.
    if (!safe_filename(filename)) {
        *r = STATUS_INVALID_VALUE;
        return nullptr;
    }
    auto *f = static_cast<qorv_temp_filcb_t *>(std::calloc(1, sizeof(qorv_temp_filcb_t)));
    if (!f) {
        *r = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    std::string path = std::string(cs(sescb->source)) + "/" + cs(filename);
    f->source = xml_strdup(xs(path.c_str()));
    f->filename = xml_strdup(filename);
    if (!f->source || !f->filename) {
        // One of the two copies may have succeeded; free ignores a null pointer, so both are
        // simply passed.
        std::free(f->source);
        std::free(f->filename);
        std::free(f);
        *r = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    dlq_enque(f, &sescb->temp_filcbQ);
    *r = STATUS_OK;
    return f;
}

void qorvmod_free_session_tempfile(qorv_temp_filcb_t *filcb) {
    if (!filcb) {
        return;
    }
    dlq_remove(filcb);
    if (filcb->source) {
        ::unlink(cs(filcb->source));
    }
    std::free(filcb->source);
    std::free(filcb->filename);
    std::free(filcb);
}

// The caller frees the result. Null means failure, with the reason in *res; on success *res is
// STATUS_OK, set by expand.
xmlChar *qorv_get_source(const xmlChar *fspec, status_t *res) {
    status_t dummy;
    status_t *r = res ? res : &dummy;
    if (!fspec) {
        *r = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    std::string out = expand(cs(fspec), r);
    if (*r != STATUS_OK) {
        return nullptr;
    }
    xmlChar *copy = xml_strdup(xs(out.c_str()));
    if (!copy) {
        *r = STATUS_INTERNAL_MEM;
    }
    return copy;
}

// A returned path does not mean the file exists: *res is STATUS_OK for a regular file and kSkipped
// otherwise, with the path still handed over for the caller to free.
xmlChar *qorv_get_source_ex(const xmlChar *fspec, bool expand_cwd, status_t *res) {
    status_t dummy;
    status_t *r = res ? res : &dummy;
    xmlChar *path = qorv_get_source(fspec, r);
    if (!path) {
        return nullptr;
    }
    std::string p(cs(path));
    // In /srv, "mods/a.yang" becomes "/srv/mods/a.yang". If getcwd fails, the relative path is
    // kept.
    if (expand_cwd && !p.empty() && p[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) {
            p = std::string(cwd) + "/" + p;
            std::free(path);
            path = xml_strdup(xs(p.c_str()));
            if (!path) {
                *r = STATUS_INTERNAL_MEM;
                return nullptr;
            }
        }
    }
    struct stat st;
    *r = (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ? status_t{STATUS_OK} : kSkipped;
    return path;
}

// Takes the path literally, without expanding "~" or "$"; a symbolic link to a regular file
// passes.
bool qorvmod_test_filespec(const xmlChar *filespec) {
    struct stat st;
    return filespec && ::stat(cs(filespec), &st) == 0 && S_ISREG(st.st_mode);
}

status_t qorvmod_get_file_mtime(const xmlChar *filespec, time_t *tstamp) {
    if (!filespec || !tstamp) {
        return STATUS_MISSING_PARAMETER;
    }
    struct stat st;
    if (::stat(cs(filespec), &st) != 0) {
        // A missing file gets its own status, so callers can tell it from, say, a permission
        // error; *tstamp is left untouched on failure.
        return errno == ENOENT ? status_t{STATUS_NOT_FOUND} : errno_to_status();
    }
    *tstamp = st.st_mtime;
    return STATUS_OK;
}

}  // extern "C"
