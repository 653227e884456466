// velorin-ops:reset, an action under a list entry (RFC 7950 section 7.15): the reply names
// the entry the request addressed, so a test sees the key the client sent.

#include "ops.h"

#include <string>

namespace vts {

RpcResult Ops::reset_port(const lyd_node *action, const SessionInfo &) {
    const lyd_node *entry = action ? lyd_parent(action) : nullptr;
    const char *name = entry ? leaf_value(entry, "name") : nullptr;
    if (!name) {
        return RpcResult::fail("missing-element", "The port's name is missing.", "protocol");
    }
    lyd_node *out = nullptr;
    if (lyd_dup_single(action, nullptr, 0, &out) != LY_SUCCESS) {
        return RpcResult::fail("operation-failed", "Could not build the reply.");
    }
    const std::string result = std::string("reset ") + name;
    if (lyd_new_term(out, nullptr, "result", result.c_str(), 1, nullptr) != LY_SUCCESS) {
        lyd_free_tree(out);
        return RpcResult::fail("operation-failed", "Could not build the reply.");
    }
    RpcResult r;
    r.kind = RpcResult::data;
    r.output = out;
    return r;
}

}  // namespace vts
