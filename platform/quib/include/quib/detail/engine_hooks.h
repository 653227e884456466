/*
 * The engine's entry points for the quib:: classes. platform/quib never links the
 * engine: the engine hands these over at start-up (setEngineHooks) and takes them back
 * at shutdown (nullptr). Without them every call throws StatusFailure 7.
 *
 * Each entry returns a status; texts come back through 'out'. The engine takes its own
 * lock inside every entry.
 */
#ifndef VELORIN_QUIB_DETAIL_ENGINE_HOOKS_H
#define VELORIN_QUIB_DETAIL_ENGINE_HOOKS_H

#include <string>

#include "quib/quib_export.h"
#include "status/status.h"

namespace quib {
namespace detail {

struct EngineUser {
    std::string id;
    std::string user;
    std::string password;
    std::string publicKey;
    std::string privateKey;
};

struct EngineHooks {
    // The value of a session-local variable as text.
    status_t (*localGet)(const std::string &name, std::string *out);
    status_t (*localSet)(const std::string &name, const std::string &value);
    // A setting ($$name) or global user variable as text; 'plain' reads it unwrapped
    // whatever the display mode.
    status_t (*globalGet)(const std::string &name, bool plain, std::string *out);
    // A setting takes the road of a typed "$$name = value"; other names are stored as
    // global user variables.
    status_t (*globalSet)(const std::string &name, const std::string &value);
    // Enter a user into the engine's user profiles (an existing id is kept).
    status_t (*addUser)(const EngineUser &user);
};

// nullptr withdraws them.
QUIB_EXPORT void setEngineHooks(const EngineHooks *hooks);
// The hooks, or a throw of StatusFailure 7 when the engine gave none.
QUIB_EXPORT const EngineHooks &engineHooks();

}  // namespace detail
}  // namespace quib

#endif
