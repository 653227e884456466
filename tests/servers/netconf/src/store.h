// In-memory configuration datastores of the NETCONF test server.
//
// Holds running, candidate and startup as validated libyang trees, their global locks, and
// applies edit-config (RFC 6241, section 7.2) to them. libyang has merge but no edit-config
// semantics, so the operations are applied here by walking the request's <config> content.
// Not thread-safe: the caller serialises all access. Not a persistent store.
#pragma once

#include "rpc_result.h"

#include <libyang/libyang.h>

#include <cstdint>
#include <string>

namespace vts {

enum class Ds { running = 0, candidate = 1, startup = 2 };
const char *ds_name(Ds ds);

enum class EditOp { none, merge, replace, create, del, remove };

enum class ErrorOption { stop_on_error, continue_on_error, rollback_on_error };

struct LockInfo {
    uint32_t holder = 0;  // 0: not locked
    int64_t since = 0;    // seconds since the epoch
};

class Store {
public:
    explicit Store(ly_ctx *ctx) : ctx_(ctx) {}
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Loads the initial running configuration (XML text; empty: none) and copies it to
    // candidate and startup.
    bool init(const std::string &xml, std::string *error);

    // The tree of a datastore (may be NULL when empty); owned by the store.
    const lyd_node *tree(Ds ds) const { return trees_[static_cast<int>(ds)]; }
    // A copy with flags (default markers) kept; the caller frees it.
    lyd_node *copy(Ds ds) const;
    bool exists(Ds ds) const { return exists_[static_cast<int>(ds)]; }

    // edit-config on target; config is the first node of the <config> anyxml content.
    RpcErrors edit(Ds target, const lyd_node *config, EditOp default_op, bool test_only, ErrorOption eo,
                   uint32_t sid);
    // Replaces the target with tree (consumed). Validates first.
    RpcErrors replace(Ds target, lyd_node *tree, uint32_t sid);
    RpcErrors remove_ds(Ds target, uint32_t sid);  // delete-config
    RpcErrors commit(uint32_t sid);
    RpcErrors discard(uint32_t sid);
    RpcErrors lock(Ds ds, uint32_t sid, int64_t now);
    RpcErrors unlock(Ds ds, uint32_t sid);
    const LockInfo &lock_info(Ds ds) const { return locks_[static_cast<int>(ds)]; }
    // A session ended: drop its locks; a dropped candidate lock discards the changes.
    void session_gone(uint32_t sid);

    // Validates a configuration tree in place (adds defaults); errors carry libyang's text.
    RpcErrors validate(lyd_node **tree) const;
    // Parses configuration XML text into a tree (not yet validated).
    RpcErrors parse_config(const char *xml, lyd_node **tree) const;

private:
    RpcErrors check_writable(Ds ds, uint32_t sid) const;
    void set_tree(Ds ds, lyd_node *tree);

    ly_ctx *ctx_;
    lyd_node *trees_[3] = {nullptr, nullptr, nullptr};
    bool exists_[3] = {true, true, true};
    bool candidate_dirty_ = false;
    LockInfo locks_[3];
};

// libyang's last error message for ctx, or fallback.
std::string ly_last_message(const ly_ctx *ctx, const char *fallback);

// Canonical (JSON-form) value of an XML text value for a leaf or leaf-list, resolving XML
// namespace prefixes (identityref, instance-identifier) from the opaque node that holds it.
// Returns false with *error set when the value is not valid for the type.
bool canonical_value(const lysc_node *schema, const lyd_node *opaq, std::string *out, std::string *error);

}  // namespace vts
