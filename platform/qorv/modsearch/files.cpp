// Data, script, test-suite and library file searches, listings and whole-file helpers.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "qorv/core_parms.h"
#include "qorv/file_open.h"
#include "qorv/log.h"
#include "qorv/qorv_file.h"
#include "util/read_file.h"
#include "yang/yang_internal.h"

using namespace qorv_internal;

namespace {

// Finds and lists files along ordered directory lists, and offers a few helpers that work on one
// whole file. Each finder builds its list and hands it to search, which returns an allocated path
// for the first match; the listing functions pass similar lists to list_dirs with the suffixes to
// show. When a name exists only as something other than a regular file, search leaves the reason
// in errno, which qorvmod_find_data_file puts in its message. The helpers for format, size,
// removal and reading use no directory list.
bool is_file(const std::string &p) {
    struct stat st;
    // stat follows symlinks, so a link to a regular file counts and a dangling one does not.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Splits a colon-separated list and appends to dirs, keeping the order. Empty items are dropped:
// "a::b:" adds "a" and "b". Null adds nothing.
void add_list(const char *v, std::vector<std::string> &dirs) {
    if (!v) {
        return;
    }
    std::string s(v);
    size_t pos = 0;
    // pos equals the size after a trailing colon; substr still accepts that and yields an empty
    // item, and the loop then ends.
    while (pos <= s.size()) {
        size_t c = s.find(':', pos);
        std::string item = s.substr(pos, c == std::string::npos ? std::string::npos : c - pos);
        if (!item.empty()) {
            dirs.push_back(item);
        }
        if (c == std::string::npos) {
            break;
        }
        pos = c + 1;
    }
}

// The program's parameter (--datapath, --runpath), when given, takes the place of the
// environment variable.
void add_search_list(const xmlChar *parm, const char *env, std::vector<std::string> &dirs) {
    add_list(parm ? cs(parm) : std::getenv(env), dirs);
}

std::string quib() {
    const xmlChar *q = qorvmod_get_quibdir();
    return q ? cs(q) : "";
}

// The order is the search precedence: the current directory, the data path, the data directory
// under VELORIN_HOME, then the one under quib() and quib() itself. With cwd_only just "." remains.
std::vector<std::string> data_dirs(bool cwd_only) {
    std::vector<std::string> d{"."};
    if (cwd_only) {
        return d;
    }
    add_search_list(qorv_parm_get_datapath(), "VELORIN_DATAPATH", d);
    if (const char *h = std::getenv("VELORIN_HOME")) {
        d.push_back(std::string(h) + "/data");
    }
    if (!quib().empty()) {
        d.push_back(quib() + "/data");
        d.push_back(quib());
    }
    return d;
}

// Same scheme as data_dirs, except that quib() itself is not searched, only its scripts directory.
std::vector<std::string> script_dirs() {
    std::vector<std::string> d{"."};
    add_search_list(qorv_parm_get_runpath(), "VELORIN_RUNPATH", d);
    if (const char *h = std::getenv("VELORIN_HOME")) {
        d.push_back(std::string(h) + "/scripts");
    }
    if (!quib().empty()) {
        d.push_back(quib() + "/scripts");
    }
    return d;
}

// Decides whether search looks through the directories at all: "sub/a.xml" or "~/a.xml" is
// resolved as a path, "a.xml" is looked up in each directory. The name must not be null.
bool is_path(const xmlChar *n) { return std::strchr(cs(n), '/') || n[0] == '~' || n[0] == '$'; }

// Why a name the search came across is no file to use: 0 for a regular file or nothing
// there, else the errno that says what it is (a FIFO there would block its reader).
int not_a_file(const std::string &p) {
    const int err = qorv_file_check(p.c_str(), QORV_FILE_REGULAR);
    return err == QORV_ENOTREG ? err : 0;
}

// Not found: 225. Found only as something other than a file: 274 with errno saying what.
xmlChar *search(const xmlChar *fname, const std::vector<std::string> &dirs, bool check_exec,
                status_t *res) {
    *res = STATUS_NOT_FOUND;
    if (!fname || !*fname) {
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    // With check_exec, a file without execute permission is passed over and the search goes on to
    // the next directory.
    auto ok = [&](const std::string &p) {
        return is_file(p) && (!check_exec || ::access(p.c_str(), X_OK) == 0);
    };
    int refused = 0;
    auto refuse = [&]() {
        if (refused != 0) {
            *res = STATUS_OPERATION_FAILED;
            // The caller reads errno after a STATUS_OPERATION_FAILED, so it is set here from the
            // saved value, not left to whatever call came last.
            errno = refused;
        }
        return nullptr;
    };
    if (is_path(fname)) {
        status_t sres = STATUS_OK;
        xmlChar *full = qorv_get_source(fname, &sres);
        if (!full) {
            *res = sres;
            return nullptr;
        }
        if (ok(cs(full))) {
            *res = STATUS_OK;
            return full;
        }
        refused = not_a_file(cs(full));
        // The resolved path is allocated and is not returned on this branch, so it is released
        // here, after the check that still needs it.
        std::free(full);
        return refuse();
    }
    for (const std::string &d : dirs) {
        std::string p = d + "/" + cs(fname);
        if (ok(p)) {
            // A match in "." is returned with the full current directory, so it still names the
            // same file after a chdir. If getcwd fails, the relative form is kept.
            if (d == ".") {
                char cwd[4096];
                if (::getcwd(cwd, sizeof cwd)) {
                    p = std::string(cwd) + "/" + cs(fname);
                }
            }
            // The result is a copy that the caller must free.
            xmlChar *out = xml_strdup(xs(p.c_str()));
            *res = out ? STATUS_OK : STATUS_INTERNAL_MEM;
            return out;
        }
        // Only the first refusal is remembered, and the search continues: a FIFO named a.xml in
        // "." does not hide a regular a.xml in a later directory.
        if (refused == 0) {
            refused = not_a_file(p);
        }
    }
    return refuse();
}

// Directories that cannot be opened are skipped, and the result is STATUS_OK even when nothing was
// listed. A name present in two directories appears under both.
status_t list_dirs(const std::vector<std::string> &dirs, const std::vector<std::string> &exts,
                   help_mode_t mode, bool interactive) {
    auto out = [&](const char *fmt, const char *a) {
        if (interactive) {
            log_stdout(fmt, a);
        } else {
            log_write(fmt, a);
        }
    };
    for (const std::string &d : dirs) {
        DIR *dir = ::opendir(d.c_str());
        if (!dir) {
            continue;
        }
        std::vector<std::string> names;
        while (struct dirent *e = ::readdir(dir)) {
            std::string n = e->d_name;
            // Leaves out "." and ".." along with hidden files.
            if (n[0] == '.') {
                continue;
            }
            // An empty suffix list accepts any name.
            bool want = exts.empty();
            for (const std::string &x : exts) {
                // The size test comes first because the subtraction would wrap for a name shorter
                // than the suffix. The comparison is case-sensitive: "A.XML" does not match
                // ".xml".
                want = want || (n.size() > x.size() && n.compare(n.size() - x.size(), x.size(), x) == 0);
            }
            if (want && is_file(d + "/" + n)) {
                names.push_back(n);
            }
        }
        ::closedir(dir);
        if (names.empty()) {
            continue;
        }
        // readdir returns names in no particular order.
        std::sort(names.begin(), names.end());
        // Brief mode prints the names without the directory headings.
        if (mode != HELP_MODE_BRIEF) {
            out("\n%s:", d.c_str());
        }
        for (const std::string &n : names) {
            out("\n   %s", n.c_str());
        }
    }
    return STATUS_OK;
}

}  // namespace

extern "C" {

// Judges by the name alone; the file need not exist. "Report.XML" gives XML, as case is ignored.
qorv_file_format_t qorv_get_file_result_format(const xmlChar *filename) {
    if (!filename) {
        return QORV_FILE_FMT_NONE;
    }
    std::string n(cs(filename));
    size_t dot = n.rfind('.');
    size_t slash = n.rfind('/');
    // A dot before the last slash belongs to a directory: in "out.d/report" the dot is at 3 and
    // the slash at 5, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return QORV_FILE_FMT_NONE;
    }
    std::string ext = n.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "xml") {
        return QORV_FILE_FMT_XML;
    }
    if (ext == "json") {
        return QORV_FILE_FMT_JSON;
    }
    if (ext == "txt" || ext == "text" || ext == "log") {
        return QORV_FILE_FMT_TEXT;
    }
    return QORV_FILE_FMT_NONE;
}

// A null name returns null without a message, even with generrors set. The status is not handed
// back, only logged in words.
xmlChar *qorvmod_find_data_file(const xmlChar *fname, bool generrors, bool cwd_only) {
    status_t res = STATUS_OK;
    xmlChar *p = search(fname, data_dirs(cwd_only), false, &res);
    if (!p && generrors && fname) {
        if (res == STATUS_OPERATION_FAILED) {
            log_error("\nError: data file '%s' cannot be read (%s)", cs(fname),
                      qorv_file_strerror(errno));
        } else {
            log_error("\nError: data file '%s' not found", cs(fname));
        }
    }
    return p;
}

xmlChar *qorvmod_find_script_file(const xmlChar *fname, status_t *res) {
    return qorvmod_find_script_file_ex(fname, false, res);
}

xmlChar *qorvmod_find_script_file_ex(const xmlChar *fname, bool check_exec, status_t *res) {
    status_t dummy;
    // search writes its status without a null check, so dummy stands in when the caller passes
    // none.
    return search(fname, script_dirs(), check_exec, res ? res : &dummy);
}

// Here quib() comes before the current directory, the reverse of data_dirs.
xmlChar *qorvmod_find_test_suite_file(const xmlChar *fname, status_t *res) {
    status_t dummy;
    std::vector<std::string> dirs;
    if (!quib().empty()) {
        dirs.push_back(quib());
    }
    dirs.emplace_back(".");
    return search(fname, dirs, false, res ? res : &dummy);
}

xmlChar *qorvmod_find_drev_file(const xmlChar *fname, status_t *res) {
    status_t dummy;
    std::vector<std::string> dirs;
    for (const std::string &d : module_search_dirs()) {
        dirs.push_back(d);
        // Each module directory is followed by its sibling lib: "/x/modules" adds
        // "/x/modules/../lib" before the next module directory is tried.
        dirs.push_back(d + "/../lib");
    }
    return search(fname, dirs, false, res ? res : &dummy);
}

// The suffixes limit only this listing; qorvmod_find_data_file finds a name with any extension.
status_t qorvmod_list_data_files(help_mode_t mode, bool interactive) {
    return list_dirs(data_dirs(false), {".xml", ".json", ".txt", ".conf"}, mode, interactive);
}

status_t qorvmod_list_yang_files(help_mode_t mode, bool interactive) {
    return list_dirs(module_search_dirs(), {".yang", ".yin"}, mode, interactive);
}

// No suffix filter, and execute permission is not tested, so other regular files in these
// directories show up too.
status_t qorvmod_list_script_files(help_mode_t mode, bool interactive) {
    return list_dirs(script_dirs(), {}, mode, interactive);
}

void qorv_file_close(FILE *fp) {
    if (fp) {
        std::fclose(fp);
    }
}

status_t qorv_file_remove(const xmlChar *filespec, bool generrors) {
    if (!filespec) {
        return STATUS_MISSING_PARAMETER;
    }
    if (::unlink(cs(filespec)) == 0) {
        return STATUS_OK;
    }
    // errno is turned into a status before log_error runs, which could change it.
    status_t res = errno == ENOENT ? status_t{STATUS_NOT_FOUND} : errno_to_status();
    if (generrors) {
        log_error("\nError: cannot remove file '%s' (%s)", cs(filespec), get_error_string(res));
    }
    return res;
}

// On failure *size is left untouched.
status_t qorv_file_size(const xmlChar *filespec, uint64_t *size) {
    if (!filespec || !size) {
        return STATUS_MISSING_PARAMETER;
    }
    struct stat st;
    if (::stat(cs(filespec), &st) != 0) {
        return errno == ENOENT ? status_t{STATUS_NOT_FOUND} : errno_to_status();
    }
    *size = static_cast<uint64_t>(st.st_size);
    return STATUS_OK;
}

// On success the caller owns the buffer and must free it. Once the arguments are accepted, *buffer
// is null on any failure.
status_t qorv_file_to_buffer(const xmlChar *filespec, char **buffer) {
    if (!filespec || !buffer) {
        return STATUS_MISSING_PARAMETER;
    }
    *buffer = nullptr;
    std::string data;
    status_t res = qorv_util::read_file(cs(filespec), SIZE_MAX, data);
    if (res == STATUS_MISSING_FILE) {
        // Relies on errno as read_file left it, so no other call may come between the two.
        return errno == ENOENT ? status_t{STATUS_NOT_FOUND} : errno_to_status();
    }
    if (res != STATUS_OK) {
        return res;
    }
    // The extra byte holds the terminator, so an empty file gives a valid empty string instead of
    // null.
    char *buf = static_cast<char *>(std::malloc(data.size() + 1));
    if (!buf) {
        return STATUS_INTERNAL_MEM;
    }
    std::memcpy(buf, data.data(), data.size());
    buf[data.size()] = '\0';
    *buffer = buf;
    return STATUS_OK;
}

}  // extern "C"
