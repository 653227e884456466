// quib::xstring: a std::string plus a null flag.
#include "quib/xstring.h"

#include <cstdlib>
#include <cstring>

namespace quib {

namespace {
// A given length never reads past the text's terminator; all ones means "whole text".
size_t bounded_length(const char *text, size_t len) {
    // Where size_t is 64 bits wide, a 32-bit all-ones length differs from npos, so it is tested
    // separately.
    if (len == xstring::npos || len == 0xFFFFFFFFu) return std::strlen(text);
    // For "abc", a length of 10 gives 3 and a length of 2 gives 2.
    return strnlen(text, len);
}
}  // namespace

xstring::xstring(const char *text) : xstring(text, npos) {}

xstring::xstring(const char *text, size_t len) {
    // Null input leaves the null flag set, while "" clears it, so the two stay distinct.
    if (text == nullptr) return;
    text_.assign(text, bounded_length(text, len));
    null_ = false;
}

xstring::xstring(const xmlChar *text) : xstring(reinterpret_cast<const char *>(text), npos) {}

xstring::xstring(const xmlChar *text, size_t len)
    : xstring(reinterpret_cast<const char *>(text), len) {}

xstring::xstring(const std::string &text) : text_(text), null_(false) {}

xstring::xstring(xstring &&other) noexcept : text_(std::move(other.text_)), null_(other.null_) {
    // A moved-from std::string has unspecified content; clearing it keeps a null source empty.
    other.text_.clear();
    other.null_ = true;
}

xstring &xstring::operator=(xstring &&other) noexcept {
    // Without this test, a self-move would wipe its own text.
    if (this != &other) {
        text_ = std::move(other.text_);
        null_ = other.null_;
        other.text_.clear();
        other.null_ = true;
    }
    return *this;
}

int xstring::compare(const xstring &other) const noexcept {
    // Null sorts before any text, even empty: null against "" gives 0 - 1 = -1, and two nulls give
    // 0.
    if (null_ || other.null_) return static_cast<int>(other.null_) - static_cast<int>(null_);
    // std::string::compare uses char_traits<char>, which compares as unsigned char.
    int c = text_.compare(other.text_);
    return (c > 0) - (c < 0);
}

xmlChar *xstring::dup() const noexcept {
    if (null_) return nullptr;
    // Allocated with malloc, so the caller releases it with free; the extra byte holds the
    // terminator.
    auto *copy = static_cast<xmlChar *>(std::malloc(text_.size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text_.data(), text_.size());
    copy[text_.size()] = 0;
    return copy;
}

}  // namespace quib
