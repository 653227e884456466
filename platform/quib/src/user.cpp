// quib::User: a login entered into the engine's user profiles.
#include "quib/user.h"

#include "quib/detail/engine_hooks.h"

namespace quib {

// Copies the login fields, then passes them to the engine as plain strings through its addUser
// hook when addToTessor is called.
User::User(const xstring &id, const xstring &user, const xstring &password,
           const xstring &publicKey, const xstring &privateKey)
    : id_(id), user_(user), password_(password), publicKey_(publicKey),
      privateKey_(privateKey) {}

bool User::addToTessor() const {
    const detail::EngineHooks &hooks = detail::engineHooks();
    // An invalid user never reaches the hook; it returns false just as an engine refusal does.
    if (!isValid()) return false;
    detail::EngineUser u{id_.str(), user_.str(), password_.str(), publicKey_.str(),
                         privateKey_.str()};
    return hooks.addUser(u) == STATUS_OK;
}

}  // namespace quib
