// The YANG library cache: per server folder "<address>@<port>" below the cache root,
// holding the module-set id and the cached replies. Addresses come from users and
// servers, so they are checked before they become part of a path.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qorv/atomic_file.h"
#include "qorv/log.h"
#include "qorv/qorv_file.h"
#include "yang/yang_internal.h"

using namespace qorv_internal;

namespace {

// Keeps a small on-disk cache with one folder per server address and port, and holds no state in
// memory, so each call looks at the directory again. Functions that take an address pass it
// through safe_address before using it in a path or as a search prefix. Storing an id prepares the
// root, makes the server folder, drops replies that belong to another id and only then writes the
// new one. Lookup, clearing and listing scan the root and rely on the "<address>@<port>" form of
// the folder names.
const char *kIdFile = "module-set-id";

// Works as an allow list: '/' is absent, so an address stays one path component, and '@' is
// absent, so the first '@' in a folder name ends the address. "fe80::1%eth0" passes, "../x" and
// "a@b" do not.
bool safe_address(const xmlChar *address) {
    if (!address || !*address) {
        return false;
    }
    std::string a(cs(address));
    // The ban on a leading dot also keeps server folders visible to qorvmod_show_yanglib_cache,
    // which skips dot names.
    if (a.size() > 255 || a == "." || a == ".." || a[0] == '.') {
        return false;
    }
    // The unsigned type matters: std::isalnum is undefined for negative values, which a plain char
    // above 127 could give.
    for (unsigned char c : a) {
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':' || c == '%')) {
            return false;
        }
    }
    return true;
}

// Yields an empty string when no cache directory is set. Joined to a server name, that would give
// a path directly below "/", so callers that build paths rule it out first.
std::string root() {
    const xmlChar *r = qorvmod_get_yanglib_cache_dir();
    return r ? cs(r) : "";
}

std::string server_dir(const xmlChar *address, uint16_t port) {
    return root() + "/" + cs(address) + "@" + std::to_string(port);
}

}  // namespace

extern "C" {

// On success the caller owns the string in *id; on failure past the first check *id is null.
status_t qorvmod_get_yanglib_id(const xmlChar *address, uint16_t port, xmlChar **id) {
    if (!id) {
        return STATUS_MISSING_PARAMETER;
    }
    *id = nullptr;
    if (!safe_address(address) || root().empty()) {
        return STATUS_INVALID_VALUE;
    }
    std::ifstream in(server_dir(address, port) + "/" + kIdFile);
    if (!in) {
        return STATUS_NOT_FOUND;
    }
    std::string line;
    std::getline(in, line);
    // A blank first line counts as no id, the same as a missing file.
    if (line.empty()) {
        return STATUS_NOT_FOUND;
    }
    *id = xml_strdup(xs(line.c_str()));
    return *id ? status_t{STATUS_OK} : status_t{STATUS_INTERNAL_MEM};
}

status_t qorvmod_set_yanglib_id(const xmlChar *address, uint16_t port, const xmlChar *id,
                                bool clear_stale) {
    // The reader takes just the first line, so an id with a newline would come back cut short and
    // never match again.
    if (!id || std::strchr(cs(id), '\n')) {
        return STATUS_INVALID_VALUE;
    }
    if (!safe_address(address)) {
        return STATUS_INVALID_VALUE;
    }
    status_t res = qorvmod_setup_yanglib_cache_dir();
    if (res != STATUS_OK) {
        return res;
    }
    std::string dir = server_dir(address, port);
    // A folder left by an earlier call is fine; mode 0700 keeps a new one to its owner.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return errno_to_status();
    }
    // The old id has to be read before the new one replaces it. Removing the replies first means
    // that a stop halfway leaves the old id without replies, not the new id beside replies of the
    // old one. With no stored id there is nothing to compare, and the files stay.
    if (clear_stale) {
        xmlChar *old = nullptr;
        if (qorvmod_get_yanglib_id(address, port, &old) == STATUS_OK && !streq(old, id)) {
            ::unlink((dir + "/modstate.xml").c_str());
            ::unlink((dir + "/sidinfo.xml").c_str());
        }
        std::free(old);
    }
    qorv::AtomicFile file;
    res = file.begin(dir + "/" + kIdFile);
    if (res != STATUS_OK) {
        return res;
    }
    if (!file.write(std::string(cs(id)) + "\n")) {
        return STATUS_SYS_CANNOT_WRITE_FILE;
    }
    return file.commit();
}

status_t qorvmod_get_yanglib_filespec(const xmlChar *address, uint16_t port,
                                      const xmlChar *filename, xmlChar **filespec) {
    if (!filespec) {
        return STATUS_MISSING_PARAMETER;
    }
    *filespec = nullptr;
    // Just these two file names are accepted, so the name cannot lead out of the server folder.
    // The path is returned whether or not the file exists.
    if (!safe_address(address) || !filename ||
        !(streq(filename, "modstate.xml") || streq(filename, "sidinfo.xml")) || root().empty()) {
        return STATUS_INVALID_VALUE;
    }
    std::string p = server_dir(address, port) + "/" + cs(filename);
    *filespec = xml_strdup(xs(p.c_str()));
    return *filespec ? status_t{STATUS_OK} : status_t{STATUS_INTERNAL_MEM};
}

// Finds a port for a server known by address alone. With several ports cached, the first one
// readdir happens to return wins, and that order is unspecified. *port is left as it was when
// nothing is found.
status_t qorvmod_find_yanglib_server_dir(const xmlChar *address, uint16_t *port) {
    if (!port) {
        return STATUS_MISSING_PARAMETER;
    }
    if (!safe_address(address)) {
        return STATUS_INVALID_VALUE;
    }
    DIR *d = ::opendir(root().c_str());
    if (!d) {
        return STATUS_NOT_FOUND;
    }
    std::string want = std::string(cs(address)) + "@";
    status_t res = STATUS_NOT_FOUND;
    while (struct dirent *e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.compare(0, want.size(), want) == 0) {
            char *end = nullptr;
            unsigned long p = std::strtoul(n.c_str() + want.size(), &end, 10);
            // The number must run to the end of the name and fit a port: "@830" gives 830, while
            // "@830x" and "@70000" are passed over.
            if (end && *end == '\0' && p <= 65535) {
                *port = static_cast<uint16_t>(p);
                res = STATUS_OK;
                break;
            }
        }
    }
    ::closedir(d);
    return res;
}

// A null address means the whole cache: everything below the root goes, not just server folders.
// With an address, its folders for all ports go.
void qorvmod_clear_yanglib_cache(const xmlChar *address) {
    std::string r = root();
    if (r.empty()) {
        return;
    }
    // A rejected address must end the call here and not be treated like null, which would wipe
    // everything.
    if (address && !safe_address(address)) {
        return;
    }
    DIR *d = ::opendir(r.c_str());
    if (!d) {
        return;
    }
    // Paths are gathered first and deleted after the scan, because POSIX leaves open what readdir
    // returns for entries removed while the directory is being read.
    std::vector<std::string> doomed;
    std::string want = address ? std::string(cs(address)) + "@" : "";
    while (struct dirent *e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") {
            continue;
        }
        if (!address || n.compare(0, want.size(), want) == 0) {
            doomed.push_back(r + "/" + n);
        }
    }
    ::closedir(d);
    for (const std::string &p : doomed) {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, so the loop goes on
        // with the next folder.
        std::filesystem::remove_all(p, ec);
    }
}

void qorvmod_show_yanglib_cache(help_mode_t mode) {
    std::string r = root();
    DIR *d = r.empty() ? nullptr : ::opendir(r.c_str());
    if (!d) {
        log_write("\nYANG library cache is empty");
        return;
    }
    std::vector<std::string> names;
    while (struct dirent *e = ::readdir(d)) {
        if (e->d_name[0] != '.') {
            names.emplace_back(e->d_name);
        }
    }
    ::closedir(d);
    // Directory order is unspecified; sorting makes the listing repeatable.
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        log_write("\nYANG library cache is empty");
        return;
    }
    log_write("\nYANG library cache (%s):", r.c_str());
    for (const std::string &n : names) {
        log_write("\n   %s", n.c_str());
        if (mode != HELP_MODE_BRIEF) {
            std::ifstream in(r + "/" + n + "/" + kIdFile);
            std::string id;
            // A folder without a readable id is still listed, just by its name.
            if (in && std::getline(in, id)) {
                log_write("  id: %s", id.c_str());
            }
        }
    }
}

}  // extern "C"
