// The module search path and the lookup of a module file on it.
#include <dirent.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qorv/log.h"
#include "yang/yang_internal.h"

using namespace qorv_internal;

namespace {

void split_filename(const std::string &path, std::string &name, std::string &rev);

// The module files of one folder tree, read once and kept while no folder of it changed.
struct Listing {
    std::vector<std::string> files;   // sorted by path
    // The files by module name: path and the revision in the file name ("" when none).
    std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> named;
    // Every folder read, with its change time when it was read (a folder that could
    // not be read: {-1, -1}).
    std::vector<std::pair<std::string, timespec>> folders;
    timespec read_at{};
};

struct PathState {
    std::mutex mtx;
    std::string modpath;
    std::string altpath;
    bool has_modpath = false;
    bool has_altpath = false;
    // Folder -> files, and the round of look-ups in which the listing was last checked
    // against its folders: each load starts a round (search_cache_reset), and within one
    // a listing is checked once.
    struct Kept {
        std::shared_ptr<const Listing> listing;
        uint64_t checked = 0;
    };
    std::unordered_map<std::string, Kept> cache;
    uint64_t round = 1;
};

PathState &ps() {
    static PathState s;
    return s;
}

void split_into(const std::string &list, std::vector<std::string> &out) {
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t colon = list.find(':', pos);
        std::string item = list.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        if (!item.empty()) {
            status_t res = STATUS_OK;
            xmlChar *full = qorv_get_source(xs(item.c_str()), &res);
            out.emplace_back(full ? cs(full) : item);
            std::free(full);
        }
        if (colon == std::string::npos) {
            break;
        }
        pos = colon + 1;
    }
}

bool is_dir(const std::string &p) {
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

constexpr timespec kUnread{-1, -1};

// Module files of a folder and its subfolders (hidden ones skipped), sorted by path; each
// folder is noted with its change time, which moves with every entry added, removed or
// renamed and with a change of its permissions.
void list_files(const std::string &dir, int depth, Listing &out) {
    if (depth > 8) {
        return;
    }
    struct stat st;
    DIR *d = ::stat(dir.c_str(), &st) == 0 ? ::opendir(dir.c_str()) : nullptr;
    out.folders.emplace_back(dir, d ? st.st_ctim : kUnread);
    if (!d) {
        return;
    }
    std::vector<std::string> names;
    while (struct dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string full = dir + "/" + n;
        if (yang_fileext_is_yang(xs(n.c_str())) || yang_fileext_is_yin(xs(n.c_str()))) {
            out.files.push_back(full);
        } else if (is_dir(full)) {
            list_files(full, depth + 1, out);
        }
    }
}

bool same_time(const timespec &a, const timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A listing still tells what its folders hold when none of them changed since. A folder
// changed less than two seconds before it was read may have changed again within the same
// tick of its file system's clock, so such a listing is read again.
bool still_current(const Listing &l) {
    constexpr time_t kTick = 2;
    for (const auto &[dir, ctime] : l.folders) {
        struct stat st;
        if (::stat(dir.c_str(), &st) != 0) {
            if (same_time(ctime, kUnread)) {
                continue;   // still not there
            }
            return false;
        }
        if (!same_time(st.st_ctim, ctime) || ctime.tv_sec + kTick >= l.read_at.tv_sec) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<const Listing> read_listing(const std::string &dir) {
    auto l = std::make_shared<Listing>();
    ::clock_gettime(CLOCK_REALTIME, &l->read_at);
    list_files(dir, 0, *l);
    for (const std::string &f : l->files) {
        std::string name, rev;
        split_filename(f, name, rev);
        l->named[name].emplace_back(f, rev);
    }
    return l;
}

// The files of a folder: the kept listing while it is current, else a new one.
std::shared_ptr<const Listing> listing_of(const std::string &dir) {
    PathState &s = ps();
    std::lock_guard<std::mutex> g(s.mtx);
    auto it = s.cache.find(dir);
    if (it != s.cache.end() &&
        (it->second.checked == s.round || still_current(*it->second.listing))) {
        it->second.checked = s.round;
        return it->second.listing;
    }
    std::shared_ptr<const Listing> l = read_listing(dir);
    s.cache[dir] = PathState::Kept{l, s.round};
    return l;
}

std::vector<std::string> files_of(const std::string &dir) { return listing_of(dir)->files; }

// What a SearchScope keeps: the search path, and the listing of each folder asked for
// (checked once per scope).
struct ScopeMemory {
    int depth = 0;
    bool has_dirs = false;
    std::vector<std::string> dirs;
    std::unordered_map<std::string, std::shared_ptr<const Listing>> by_dir;

    const Listing &listing(const std::string &dir) {
        auto it = by_dir.find(dir);
        if (it != by_dir.end()) {
            return *it->second;
        }
        return *by_dir.emplace(dir, listing_of(dir)).first->second;
    }
};

thread_local ScopeMemory t_scope;

// "name@rev.yang" -> name, rev; "name.yang" -> name, "".
void split_filename(const std::string &path, std::string &name, std::string &rev) {
    size_t slash = path.rfind('/');
    std::string fn = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = fn.rfind('.');
    std::string stem = fn.substr(0, dot);
    size_t at = stem.find('@');
    if (at == std::string::npos) {
        name = stem;
        rev.clear();
    } else {
        name = stem.substr(0, at);
        rev = stem.substr(at + 1);
    }
}

// The module path and the alternate path: NULL unsets one; the file lists found so far
// are dropped, since they may no longer be on the search path.
void set_path_setting(bool PathState::*has, std::string PathState::*text, const xmlChar *value) {
    PathState &s = ps();
    std::lock_guard<std::mutex> g(s.mtx);
    s.*has = value != nullptr;
    s.*text = value ? cs(value) : "";
    s.cache.clear();
}

const xmlChar *get_path_setting(bool PathState::*has, std::string PathState::*text) {
    PathState &s = ps();
    std::lock_guard<std::mutex> g(s.mtx);
    return s.*has ? xs((s.*text).c_str()) : nullptr;
}

// Adds the scan result of each module file to searchQ; a file that is not a module is
// skipped, running out of memory ends the walk.
status_t scan_into(const std::vector<std::string> &files, dlq_hdrT *searchQ) {
    for (const std::string &f : files) {
        status_t res = STATUS_OK;
        qorvmod_search_result_t *sr = qorvmod_scan_file(xs(f.c_str()), &res);
        if (sr) {
            dlq_enque(sr, searchQ);
        } else if (res == STATUS_INTERNAL_MEM) {
            return res;
        }
    }
    return STATUS_OK;
}

}  // namespace

namespace qorv_internal {

SearchScope::SearchScope() { ++t_scope.depth; }

SearchScope::~SearchScope() {
    if (--t_scope.depth == 0) {
        t_scope.has_dirs = false;
        t_scope.dirs.clear();
        t_scope.by_dir.clear();
    }
}

void search_cache_reset() {
    // Kept listings are checked against their folders on their next use.
    {
        PathState &s = ps();
        std::lock_guard<std::mutex> g(s.mtx);
        s.round++;
    }
    t_scope.by_dir.clear();
    t_scope.has_dirs = false;
}

std::vector<std::string> module_search_dirs() {
    if (t_scope.depth > 0 && t_scope.has_dirs) {
        return t_scope.dirs;
    }
    std::vector<std::string> dirs;
    {
        PathState &s = ps();
        std::lock_guard<std::mutex> g(s.mtx);
        if (s.has_altpath) {
            split_into(s.altpath, dirs);
        }
        if (s.has_modpath) {
            split_into(s.modpath, dirs);
        }
    }
    if (const char *env = std::getenv("VELORIN_MODPATH")) {
        split_into(env, dirs);
    }
    if (const char *home = std::getenv("VELORIN_HOME")) {
        dirs.push_back(std::string(home) + "/modules");
    }
    if (const xmlChar *qd = qorvmod_get_quibdir()) {
        dirs.push_back(std::string(cs(qd)) + "/modules");
    }
    if (const char *src = std::getenv("VELORIN_SOURCE_DIR")) {
        dirs.push_back(std::string(src) + "/yang");
    }
    // Programs run from a build tree find the source tree's yang/ folder; installed ones
    // the share folder next to their bin folder.
    {
#ifdef VELORIN_SOURCE_YANG_DIR
        dirs.emplace_back(VELORIN_SOURCE_YANG_DIR);
#endif
        // The program's own file does not move while it runs: asked once.
        static const std::string share_dir = [] {
            char exe[4096];
            ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
            if (n <= 0) {
                return std::string();
            }
            exe[n] = '\0';
            std::string e(exe);
            size_t slash = e.rfind('/');
            return slash == std::string::npos ? std::string()
                                              : e.substr(0, slash) + "/../share/velorin/yang";
        }();
        if (!share_dir.empty()) {
            dirs.push_back(share_dir);
        }
    }
    dirs.emplace_back("/usr/local/share/velorin/yang");
    dirs.emplace_back("/usr/share/velorin/yang");
    // Standard modules that libyang ships as files (ietf-yang-library, ietf-datastores).
    dirs.emplace_back("/usr/share/yang/modules/libyang");
    std::vector<std::string> out;
    for (const std::string &d : dirs) {
        bool dup = false;
        for (const std::string &o : out) {
            dup = dup || o == d;
        }
        if (!dup && is_dir(d)) {
            out.push_back(d);
        }
    }
    if (t_scope.depth > 0) {
        t_scope.dirs = out;
        t_scope.has_dirs = true;
    }
    return out;
}

std::string find_module_file(const std::string &name, const std::string &revision,
                             bool *other_revs) {
    if (other_revs) {
        *other_revs = false;
    }
    std::vector<std::string> dirs = load_extra_dirs();
    for (const std::string &d : module_search_dirs()) {
        dirs.push_back(d);
    }
    for (const std::string &dir : dirs) {
        std::string best, bestrev;
        bool any = false;
        // Only the files of this name are visited; in a scope each folder is checked
        // once for changes.
        std::shared_ptr<const Listing> unscoped;
        const Listing &listing = t_scope.depth > 0 ? t_scope.listing(dir)
                                                   : *(unscoped = listing_of(dir));
        auto it = listing.named.find(name);
        if (it == listing.named.end()) {
            continue;
        }
        for (const auto &[f, filerev] : it->second) {
            std::string r = filerev;
            any = true;
            if (r.empty()) {
                r = scan_file_revision(f);
            }
            if (!revision.empty()) {
                if (r == revision) {
                    return f;
                }
                continue;
            }
            // Newest revision; a ".yang" file wins over a ".yin" of the same revision.
            if (best.empty() || r > bestrev ||
                (r == bestrev && yang_fileext_is_yang(xs(f.c_str())) &&
                 !yang_fileext_is_yang(xs(best.c_str())))) {
                best = f;
                bestrev = r;
            }
        }
        if (!best.empty()) {
            return best;
        }
        if (any && other_revs) {
            *other_revs = true;
        }
    }
    return {};
}

}  // namespace qorv_internal

extern "C" {

status_t qorvmod_set_modpath(const xmlChar *modpath) {
    set_path_setting(&PathState::has_modpath, &PathState::modpath, modpath);
    return STATUS_OK;
}

const xmlChar *qorvmod_get_modpath(void) {
    return get_path_setting(&PathState::has_modpath, &PathState::modpath);
}

status_t qorvmod_set_altpath(const xmlChar *altpath) {
    set_path_setting(&PathState::has_altpath, &PathState::altpath, altpath);
    return STATUS_OK;
}

void qorvmod_clear_altpath(void) {
    set_path_setting(&PathState::has_altpath, &PathState::altpath, nullptr);
}

const xmlChar *qorvmod_get_altpath(void) {
    return get_path_setting(&PathState::has_altpath, &PathState::altpath);
}

void qorvmod_dump_module_search_path(qorvmod_logfn_t logfn, uint32_t level) {
    if (!logfn) {
        return;
    }
    logfn(level, "\nModule search path:");
    for (const std::string &d : module_search_dirs()) {
        logfn(level, "\n   %s", d.c_str());
    }
}

status_t qorvmod_find_all_modules(dlq_hdrT *searchQ) {
    if (!searchQ) {
        return STATUS_MISSING_PARAMETER;
    }
    search_cache_reset();
    for (const std::string &dir : module_search_dirs()) {
        status_t res = scan_into(files_of(dir), searchQ);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

status_t qorvmod_find_all_modules_pemb_cache(dlq_hdrT *searchQ) {
    if (!searchQ) {
        return STATUS_MISSING_PARAMETER;
    }
    const xmlChar *dir = qorvmod_get_modcache_dir();
    if (!dir) {
        return STATUS_NOT_FOUND;
    }
    Listing listing;
    list_files(cs(dir), 0, listing);
    return scan_into(listing.files, searchQ);
}

qorvmod_search_result_t *qorvmod_find_module(const xmlChar *modname, const xmlChar *revision) {
    if (!modname) {
        return nullptr;
    }
    bool other = false;
    std::string f = find_module_file(cs(modname), revision ? cs(revision) : "", &other);
    if (f.empty()) {
        return nullptr;
    }
    status_t res = STATUS_OK;
    return qorvmod_scan_file(xs(f.c_str()), &res);
}

}  // extern "C"
