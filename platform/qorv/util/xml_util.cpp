// Byte-string helpers on xmlChar texts.
#include "qorv/xml_util.h"

#include <cstdlib>
#include <cstring>

namespace {

const char *cs(const xmlChar *s) { return reinterpret_cast<const char *>(s); }

// Folds ASCII letters only, whatever the locale; bytes of multi-byte characters compare as they
// are.
int fold(xmlChar c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// NULL orders before any text; returns 2 when neither is NULL (compare on).
int null_order(const xmlChar *s1, const xmlChar *s2) {
    if (s1 == nullptr) return s2 == nullptr ? 0 : -1;
    if (s2 == nullptr) return 1;
    return 2;
}

// strcmp promises only the sign of its result; this narrows it to -1, 0 or 1.
int sign(int v) { return (v > 0) - (v < 0); }

// `maxlen` is ignored unless `bounded`. The end of a text compares as 0, so "ab" against "abc"
// gives -1.
int icmp(const xmlChar *s1, const xmlChar *s2, uint32_t maxlen, bool bounded) {
    int n = null_order(s1, s2);
    if (n != 2) return n;
    for (uint32_t i = 0; !bounded || i < maxlen; ++i) {
        int a = fold(s1[i]);
        int b = fold(s2[i]);
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) break;
    }
    return 0;
}

}  // namespace

extern "C" {

QORV_EXPORT uint32_t xml_strlen(const xmlChar *str) {
    return str == nullptr ? 0 : static_cast<uint32_t>(std::strlen(cs(str)));
}

// A null `src` empties `dst`. Nothing bounds the copy: `dst` needs room for the text and its
// terminator.
QORV_EXPORT uint32_t xml_strcpy(xmlChar *dst, const xmlChar *src) {
    if (dst == nullptr) return 0;
    uint32_t len = xml_strlen(src);
    if (len > 0) std::memmove(dst, src, len);
    dst[len] = 0;
    return len;
}

// `size` is the whole buffer with the terminator: "abcdef" into size 4 leaves "abc" and returns 3.
// The cut is by bytes and may split a multi-byte character.
QORV_EXPORT uint32_t xml_strncpy(xmlChar *dst, const xmlChar *src, uint32_t size) {
    if (dst == nullptr || size == 0) return 0;
    uint32_t len = 0;
    if (src != nullptr) {
        while (len + 1 < size && src[len] != 0) ++len;
        std::memmove(dst, src, len);
    }
    dst[len] = 0;
    return len;
}

// Returns the length of the part added, not of the whole text.
QORV_EXPORT uint32_t xml_strcat(xmlChar *dst, const xmlChar *src) {
    if (dst == nullptr) return 0;
    return xml_strcpy(dst + xml_strlen(dst), src);
}

QORV_EXPORT xmlChar *xml_strdup(const xmlChar *str) {
    if (str == nullptr) return nullptr;
    return xml_strndup(str, xml_strlen(str));
}

// Stops at `len` bytes or a terminator, so `str` may be an unterminated slice. The caller releases
// the copy with free.
QORV_EXPORT xmlChar *xml_strndup(const xmlChar *str, uint32_t len) {
    if (str == nullptr) return nullptr;
    uint32_t n = 0;
    while (n < len && str[n] != 0) ++n;
    // Widened before adding 1, which could wrap to 0 in 32 bits.
    auto *copy = static_cast<xmlChar *>(std::malloc(static_cast<size_t>(n) + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, str, n);
    copy[n] = 0;
    return copy;
}

QORV_EXPORT int xml_strcmp(const xmlChar *s1, const xmlChar *s2) {
    int n = null_order(s1, s2);
    return n != 2 ? n : sign(std::strcmp(cs(s1), cs(s2)));
}

// NULL is ordered before `maxlen` is looked at, so NULL and a text differ even at length 0.
QORV_EXPORT int xml_strncmp(const xmlChar *s1, const xmlChar *s2, uint32_t maxlen) {
    int n = null_order(s1, s2);
    return n != 2 ? n : sign(std::strncmp(cs(s1), cs(s2), maxlen));
}

QORV_EXPORT int xml_stricmp(const xmlChar *s1, const xmlChar *s2) {
    return icmp(s1, s2, 0, false);
}

QORV_EXPORT int xml_strnicmp(const xmlChar *s1, const xmlChar *s2, uint32_t maxlen) {
    return icmp(s1, s2, maxlen, true);
}

QORV_EXPORT bool xml_isspace(uint32_t ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

// Returns a new string and leaves `str` alone. For "  a b " start is 2 and end 5, giving "a b"; an
// all-blank text gives an allocated empty string, not NULL.
QORV_EXPORT xmlChar *xml_trim_string(const xmlChar *str) {
    if (str == nullptr) return nullptr;
    uint32_t start = 0;
    uint32_t end = xml_strlen(str);
    while (start < end && xml_isspace(str[start])) ++start;
    while (end > start && xml_isspace(str[end - 1])) --end;
    return xml_strndup(str + start, end - start);
}

}  // extern "C"
