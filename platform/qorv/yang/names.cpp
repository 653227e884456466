// YANG identifier checks, revision-date ordering and file-extension tests.
#include <cstring>

#include "qorv/qorv.h"

namespace {

// Checks YANG names, compares revision dates and tests file extensions, all without state or
// allocation. The name checks build on each other: qorv_valid_name2 measures a terminated string
// and passes it to qorv_valid_name, which applies the first-character test once and the looser
// test to the rest.
bool is_alpha(uint32_t ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
bool is_digit(uint32_t ch) { return ch >= '0' && ch <= '9'; }

bool ends_with(const xmlChar *s, const char *ext) {
    if (!s) {
        return false;
    }
    size_t n = std::strlen(reinterpret_cast<const char *>(s));
    size_t e = std::strlen(ext);
    // The strict n > e demands a stem: ".yang" alone is refused, "a.yang" passes. It also keeps s
    // + n - e inside the string.
    return n > e && std::memcmp(s + n - e, ext, e) == 0;
}

}  // namespace

extern "C" {

bool qorv_valid_fname_ch(uint32_t ch) { return is_alpha(ch) || ch == '_'; }

bool qorv_valid_name_ch(uint32_t ch) {
    return is_alpha(ch) || is_digit(ch) || ch == '_' || ch == '-' || ch == '.';
}

bool qorv_valid_name(const xmlChar *str, uint32_t len) {
    // Length is tested before str[0] is read, so an empty name is never dereferenced.
    if (!str || len == 0 || len > 255 || !qorv_valid_fname_ch(str[0])) {
        return false;
    }
    for (uint32_t i = 1; i < len; i++) {
        if (!qorv_valid_name_ch(str[i])) {
            return false;
        }
    }
    return true;
}

bool qorv_valid_name2(const xmlChar *str) {
    if (!str) {
        return false;
    }
    size_t n = std::strlen(reinterpret_cast<const char *>(str));
    // The bound is checked on the size_t, before the cast to 32 bits could wrap a huge length into
    // range.
    return n <= 255 && qorv_valid_name(str, static_cast<uint32_t>(n));
}

int yang_compare_revision_dates(const xmlChar *a, const xmlChar *b) {
    if (!a && !b) {
        return 0;
    }
    if (!a) {
        return -1;
    }
    if (!b) {
        return 1;
    }
    // Dates are YYYY-MM-DD, so byte order is date order.
    int r = std::strcmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b));
    // strcmp promises only a sign, so the result is brought to exactly -1, 0 or 1.
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool yang_fileext_is_yang(const xmlChar *filename) { return ends_with(filename, ".yang"); }
bool yang_fileext_is_yin(const xmlChar *filename) { return ends_with(filename, ".yin"); }

const xmlChar *qorv_get_status_string(qorv_yang_status_t status) {
    switch (status) {
    case QORV_YSTATUS_CURRENT:
        return reinterpret_cast<const xmlChar *>("current");
    case QORV_YSTATUS_DEPRECATED:
        return reinterpret_cast<const xmlChar *>("deprecated");
    case QORV_YSTATUS_OBSOLETE:
        return reinterpret_cast<const xmlChar *>("obsolete");
    default:
        return reinterpret_cast<const xmlChar *>("none");
    }
}

}  // extern "C"
