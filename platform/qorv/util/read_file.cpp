// Whole-file reading, bounded.
#include "util/read_file.h"

#include <cstdio>
#include <new>

namespace qorv_util {

status_t read_file(const std::string &path, size_t max, std::string &out) {
    FILE *fp = std::fopen(path.c_str(), "rbe");
    if (!fp) {
        return ERR_NCX_MISSING_FILE;
    }
    char buf[65536];
    size_t n;
    status_t res = NO_ERR;
    try {
        while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) {
            if (n > max || out.size() > max - n) {
                res = ERR_NCX_TOO_BIG;
                break;
            }
            out.append(buf, n);
        }
    } catch (const std::bad_alloc &) {
        res = ERR_INTERNAL_MEM;
    }
    if (res == NO_ERR && std::ferror(fp)) {
        res = ERR_SYS_CANNOT_READ_FILE;
    }
    std::fclose(fp);
    return res;
}

}  // namespace qorv_util
