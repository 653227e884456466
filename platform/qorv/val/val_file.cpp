// Atomic writes of user files: text goes to a temporary file in the same folder, which
// replaces the target only when everything was written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "val/val_internal.h"

namespace qorv_val {

status_t write_file_atomic(const xmlChar *filespec, const std::function<status_t(Out &)> &body) {
    if (!filespec || !*filespec) {
        return ERR_INTERNAL_PTR;
    }
    std::string path(cs(filespec));
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> tbuf(tmpl.begin(), tmpl.end());
    tbuf.push_back('\0');
    int fd = mkstemp(tbuf.data());
    if (fd < 0) {
        return ERR_SYS_CANNOT_OPEN_FILE;
    }
    // mkstemp creates 0600; a new user file gets the usual permissions.
    mode_t um = umask(0);
    umask(um);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        fchmod(fd, st.st_mode & 07777);
    } else {
        fchmod(fd, 0666 & ~um);
    }
    Out out;
    out.sink = [fd](const char *d, size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd, d, n);
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            d += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    };
    status_t res = body(out);
    if (!out.flush() && (res == NO_ERR || res == ERR_NCX_INVALID_NAME)) {
        res = ERR_SYS_CANNOT_WRITE_FILE;
    }
    if (::close(fd) != 0 && (res == NO_ERR || res == ERR_NCX_INVALID_NAME)) {
        res = ERR_SYS_CANNOT_WRITE_FILE;
    }
    // A left-out node (228) is reported but the rest of the file is still good.
    if (res != NO_ERR && res != ERR_NCX_INVALID_NAME) {
        ::unlink(tbuf.data());
        return res;
    }
    if (std::rename(tbuf.data(), path.c_str()) != 0) {
        ::unlink(tbuf.data());
        return ERR_SYS_CANNOT_WRITE_FILE;
    }
    return res;
}

}  // namespace qorv_val
