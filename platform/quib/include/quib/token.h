/*
 * quib::Token: a registry key made of a domain and a name (e.g. domain "server_cbs",
 * name "default").
 *
 * Tokens are small values: copyable, totally ordered (domain, then name; usable as a
 * std::map key) and possibly null. Building a token fails, giving a null token, when the
 * domain or the name is null or empty, or when memory runs out; lookups with a null
 * token find nothing.
 *
 * Not for: interning, hashing, holding the registered object itself.
 */
#ifndef VELORIN_QUIB_TOKEN_H
#define VELORIN_QUIB_TOKEN_H

#include "quib/quib_export.h"
#include "quib/xstring.h"

namespace quib {

class QUIB_EXPORT Token {
public:
    Token() noexcept = default;  // null
    Token(const xstring &domain, const xstring &name) noexcept;

    bool isNull() const noexcept { return domain_.isNull(); }
    const xstring &domain() const noexcept { return domain_; }
    const xstring &name() const noexcept { return name_; }

    // Null tokens order first (and equal each other); then by domain, then by name.
    int compare(const Token &other) const noexcept;

    friend bool operator==(const Token &a, const Token &b) noexcept { return a.compare(b) == 0; }
    friend bool operator!=(const Token &a, const Token &b) noexcept { return a.compare(b) != 0; }
    friend bool operator<(const Token &a, const Token &b) noexcept { return a.compare(b) < 0; }

private:
    xstring domain_;
    xstring name_;
};

}  // namespace quib

#endif
