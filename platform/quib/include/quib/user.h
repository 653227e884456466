/*
 * quib::User: a login a host hands to the engine (call-home users): the profile id,
 * the user name and the password or key files. addToTessor enters it into the engine's
 * user profiles; an id already there keeps its profile.
 */
#ifndef VELORIN_QUIB_USER_H
#define VELORIN_QUIB_USER_H

#include "quib/quib_export.h"
#include "quib/xstring.h"

namespace quib {

class QUIB_EXPORT User {
public:
    User() = default;
    User(const xstring &id, const xstring &user, const xstring &password = xstring(),
         const xstring &publicKey = xstring(), const xstring &privateKey = xstring());

    xstring id() const { return id_; }
    xstring user() const { return user_; }
    // An id and a user name with text.
    bool isValid() const noexcept { return id_.hasText() && user_.hasText(); }
    // False for an invalid user or when the engine refuses; throws StatusFailure 7
    // without an engine.
    bool addToTessor() const;

private:
    xstring id_;
    xstring user_;
    xstring password_;
    xstring publicKey_;
    xstring privateKey_;
};

}  // namespace quib

#endif
