// UTF-8 well-formedness (RFC 3629, section 4): no overlong forms, no surrogates, nothing
// above U+10FFFF.
#include "qorv/utf8.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

// On failure `bad_at` gets the index of the first byte of the bad sequence, not of the byte that
// broke it; on success it gets `len`. A null text counts as valid.
QORV_EXPORT bool qorv_utf8_valid(const char *text, size_t len, size_t *bad_at) {
    size_t i = 0;
    bool ok = true;
    while (text != nullptr && i < len) {
        // Eight ASCII bytes at a time: names and most values are nothing else.
        if (i + 8 <= len) {
            uint64_t w;
            std::memcpy(&w, text + i, 8);
            // The mask picks the top bit of each byte, so the machine's byte order does not
            // matter.
            if ((w & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n;
        uint32_t cp;
        // 0x80 to 0xBF cannot start a sequence, and 0xC0 and 0xC1 could only start overlong ones,
        // so two-byte forms need no range check later.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            cp = c & 0x07;
        } else {
            ok = false;
            break;
        }
        // Must come before the loop below, which reads up to text[i + n - 1].
        if (i + n > len) {
            ok = false;
            break;
        }
        for (size_t k = 1; k < n && ok; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // E0 80 80 decodes to 0 (overlong), ED A0 80 to 0xD800 (a surrogate), F4 90 80 80 to
        // 0x110000 (too high).
        if (ok && ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                   (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
            ok = false;
        }
        if (!ok) {
            break;
        }
        i += n;
    }
    if (bad_at != nullptr) {
        *bad_at = ok ? len : i;
    }
    return ok;
}

// Gives the byte length of the control character at `p`, 0 for none. p[1] is read only after 0xC2,
// so a terminated text is never overrun.
QORV_EXPORT size_t qorv_control_len(const char *p) {
    const auto c = static_cast<unsigned char>(p[0]);
    if ((c < 0x20 && c != '\n' && c != '\t' && c != 0) || c == 0x7f) {
        return 1;
    }
    const auto c2 = static_cast<unsigned char>(c == 0xc2 ? p[1] : 0);
    return c2 >= 0x80 && c2 <= 0x9f ? 2 : 0;
}

QORV_EXPORT char *qorv_escape_controls(const char *text) {
    if (text == nullptr) {
        return nullptr;
    }
    size_t need = 1;
    for (const char *p = text; *p != 0;) {
        const size_t ctl = qorv_control_len(p);
        // Must count just as the writing loop below does: "a", ESC, "b" needs 1 + 1 + 4 + 1 = 7
        // bytes.
        need += ctl != 0 ? 4 * ctl : 1;
        p += ctl != 0 ? ctl : 1;
    }
    auto *out = static_cast<char *>(malloc(need));
    if (out == nullptr) {
        return nullptr;
    }
    char *o = out;
    for (const char *p = text; *p != 0;) {
        size_t ctl = qorv_control_len(p);
        if (ctl == 0) {
            *o++ = *p++;
            continue;
        }
        for (; ctl > 0; --ctl, ++p) {
            // The size 5 includes snprintf's terminator, which the next output byte overwrites.
            snprintf(o, 5, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(*p)));
            o += 4;
        }
    }
    *o = 0;
    return out;
}

}  // extern "C"
