// Files that hold secrets: one warning when others may read one.
#include "qorv/private_file.h"

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <string>

#include "qorv/log.h"

extern "C" {

QORV_EXPORT bool private_file_warn(const char *path, unsigned mask) {
    if (path == nullptr) return false;
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & mask) == 0) {
        return false;
    }
    // Once per file: the profiles are read again by every load command.
    static std::mutex mu;
    static std::set<std::string> warned;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (!warned.insert(path).second) return false;
    }
    log_warn("\nWarning: permissions %04o for '%s' are too open.\n"
             "It may hold secrets that others can read; make it private: chmod 600 '%s'\n",
             static_cast<unsigned>(st.st_mode & 07777), path, path);
    return true;
}

}  // extern "C"
