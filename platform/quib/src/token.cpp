// quib::Token: (domain, name) registry keys.
#include "quib/token.h"

#include <new>

namespace quib {

// Builds a key holding both parts or neither: a part without text leaves both at their defaults.
// Keys order by domain, then name.
Token::Token(const xstring &domain, const xstring &name) noexcept {
    if (!domain.hasText() || !name.hasText()) return;
    try {
        domain_ = domain;
        name_ = name;
    } catch (const std::bad_alloc &) {
        // The domain may already be copied when copying the name throws.
        domain_ = xstring();
        name_ = xstring();
    }
}

int Token::compare(const Token &other) const noexcept {
    int c = domain_.compare(other.domain_);
    return c != 0 ? c : name_.compare(other.name_);
}

}  // namespace quib
