// The engine's entry points for the quib:: classes.
#include "quib/detail/engine_hooks.h"

#include <atomic>

#include "quib/status_failure.h"

namespace quib {
namespace detail {

namespace {
std::atomic<const EngineHooks *> current_hooks{nullptr};
}  // namespace

void setEngineHooks(const EngineHooks *hooks) { current_hooks.store(hooks); }

const EngineHooks &engineHooks() {
    const EngineHooks *h = current_hooks.load();
    if (h == nullptr) {
        throw StatusFailure("no engine is running", STATUS_INTERNAL_WRONG_INIT_SEQUENCE);
    }
    return *h;
}

}  // namespace detail
}  // namespace quib
