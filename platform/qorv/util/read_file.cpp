// Whole-file reading, bounded.
#include "util/read_file.h"

#include "qorv/file_open.h"
#include "qorv/log.h"

#include <cerrno>
#include <cstdio>
#include <new>

namespace qorv_util {

// Text already in `out` counts towards `max`, and after a failure `out` keeps the chunks appended
// before it.
status_t read_file(const std::string &path, size_t max, std::string &out) {
    FILE *fp = qorv_file_fopen(path.c_str(), "rb", QORV_FILE_REGULAR);
    if (!fp) {
        return STATUS_MISSING_FILE;
    }
    char buf[65536];
    size_t n;
    status_t res = STATUS_OK;
    try {
        while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) {
            // Testing `n > max` first keeps `max - n` from wrapping. With max 10, 4 bytes held and
            // 7 read, 4 > 3 refuses the whole chunk.
            if (n > max || out.size() > max - n) {
                res = STATUS_TOO_BIG;
                break;
            }
            out.append(buf, n);
        }
    } catch (const std::bad_alloc &) {
        res = STATUS_INTERNAL_MEM;
    }
    // fread returns 0 at the end and on an error alike.
    if (res == STATUS_OK && std::ferror(fp)) {
        res = STATUS_SYS_CANNOT_READ_FILE;
    }
    std::fclose(fp);
    return res;
}

status_t read_named_file(const std::string &path, size_t max, std::string &out) {
    status_t res = read_file(path, max, out);
    // errno is still the failed open's, as read_file returns at once then.
    if (res == STATUS_MISSING_FILE && errno != ENOENT && errno != ENOTDIR) {
        log_error("\nError: file '%s' cannot be read (%s)", path.c_str(), qorv_file_strerror(errno));
        res = STATUS_SYS_CANNOT_OPEN_FILE;
    }
    return res;
}

}  // namespace qorv_util
