// Whole-file reading, bounded.
#include "util/read_file.h"

#include <cstdio>
#include <new>

namespace qorv_util {

status_t read_file(const std::string &path, size_t max, std::string &out) {
    FILE *fp = std::fopen(path.c_str(), "rbe");
    if (!fp) {
        return STATUS_MISSING_FILE;
    }
    char buf[65536];
    size_t n;
    status_t res = STATUS_OK;
    try {
        while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) {
            if (n > max || out.size() > max - n) {
                res = STATUS_TOO_BIG;
                break;
            }
            out.append(buf, n);
        }
    } catch (const std::bad_alloc &) {
        res = STATUS_INTERNAL_MEM;
    }
    if (res == STATUS_OK && std::ferror(fp)) {
        res = STATUS_SYS_CANNOT_READ_FILE;
    }
    std::fclose(fp);
    return res;
}

}  // namespace qorv_util
