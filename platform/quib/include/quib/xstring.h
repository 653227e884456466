/*
 * quib::xstring: the text type of the C++ interface.
 *
 * A UTF-8 text that may also be null (absent), which is distinct from the empty text:
 * getters of optional fields return a null xstring. It converts to and from the C
 * interface's texts (const char*, const xmlChar*) and std::string, orders totally
 * (usable as a std::map key) and can make a malloc'd copy for records that the core
 * library frees. A null pointer given to any constructor makes a null xstring.
 *
 * Not for: Unicode processing (bytes only), formatting, mutation in place.
 */
#ifndef VELORIN_QUIB_XSTRING_H
#define VELORIN_QUIB_XSTRING_H

#include <cstddef>
#include <string>

#include "qorv/xml_util.h"
#include "quib/quib_export.h"

namespace quib {

class QUIB_EXPORT xstring {
public:
    // A length of all ones (npos or 0xFFFFFFFF) means "the whole text".
    static constexpr size_t npos = static_cast<size_t>(-1);

    xstring() noexcept = default;  // null
    xstring(const char *text);     // NOLINT: implicit on purpose, like std::string
    xstring(const char *text, size_t len);
    xstring(const xmlChar *text);  // NOLINT
    xstring(const xmlChar *text, size_t len);
    xstring(const std::string &text);  // NOLINT
    xstring(const xstring &other) = default;
    xstring(xstring &&other) noexcept;
    xstring &operator=(const xstring &other) = default;
    xstring &operator=(xstring &&other) noexcept;
    ~xstring() = default;

    bool isNull() const noexcept { return null_; }
    // Not null and not empty.
    bool hasText() const noexcept { return !null_ && !text_.empty(); }
    size_t length() const noexcept { return text_.size(); }

    // Total order: null before every text, texts in unsigned byte order. <0, 0, >0.
    int compare(const xstring &other) const noexcept;

    // The text, or nullptr for a null xstring. Valid while this object is unchanged.
    const char *c_str() const noexcept { return null_ ? nullptr : text_.c_str(); }
    const xmlChar *xmlCharPtr() const noexcept {
        return reinterpret_cast<const xmlChar *>(c_str());
    }
    // The text; empty for a null xstring.
    const std::string &str() const noexcept { return text_; }
    operator std::string() const { return text_; }  // NOLINT

    // malloc'd copy (free with free); nullptr for a null xstring or when memory runs out.
    xmlChar *dup() const noexcept;

    friend bool operator==(const xstring &a, const xstring &b) noexcept {
        return a.compare(b) == 0;
    }
    friend bool operator!=(const xstring &a, const xstring &b) noexcept {
        return a.compare(b) != 0;
    }
    friend bool operator<(const xstring &a, const xstring &b) noexcept {
        return a.compare(b) < 0;
    }

private:
    std::string text_;
    bool null_ = true;
};

}  // namespace quib

#endif
