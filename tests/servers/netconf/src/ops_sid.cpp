// harvane-yang-cbor:get-yang-sid-data: a fixed table of SID items for the server's own
// modules, with the flaws a client must get past: an item for a module a client may
// lack, an identity without its module, a path that names no node.

#include "ops.h"
#include "yanglib.h"

#include <string>

namespace vts {

namespace {

struct SidItem {
    const char *ns;
    const char *identifier;
    const char *sid;
    const char *module;   // nullptr: no module-name leaf
};

const SidItem kSidItems[] = {
    {"module", "velorin-test", "60000", nullptr},
    {"identity", "interface-type", "60001", "ietf-interfaces"},
    {"feature", "if-mib", "60002", "ietf-interfaces"},
    {"data", "/velorin-test:settings", "60003", "velorin-test"},
    {"module", "velorin-not-served", "60004", nullptr},
    {"identity", "interface-type", "60005", nullptr},
    {"data", "/velorin-test:no-such-node", "60006", "velorin-test"},
};

}  // namespace

RpcResult Ops::get_sid_data(const lyd_node *rpc, const SessionInfo &me) {
    (void)me;
    lyd_node *out = nullptr;
    lyd_node *data = nullptr;
    const std::string set_id = yanglib_id(LYD_CTX(rpc));
    bool good = lyd_new_inner(nullptr, rpc->schema->module, rpc->schema->name, 0, &out) ==
                    LY_SUCCESS &&
                lyd_new_term(out, nullptr, "current-set-id", set_id.c_str(), 1, nullptr) ==
                    LY_SUCCESS &&
                lyd_new_inner(out, nullptr, "data", 1, &data) == LY_SUCCESS;
    for (const SidItem &item : kSidItems) {
        lyd_node *entry = nullptr;
        good = good && lyd_new_list(data, nullptr, "sid-item", 1, &entry) == LY_SUCCESS &&
               lyd_new_term(entry, nullptr, "namespace", item.ns, 1, nullptr) == LY_SUCCESS &&
               lyd_new_term(entry, nullptr, "identifier", item.identifier, 1, nullptr) ==
                   LY_SUCCESS &&
               lyd_new_term(entry, nullptr, "sid", item.sid, 1, nullptr) == LY_SUCCESS &&
               (item.module == nullptr ||
                lyd_new_term(entry, nullptr, "module-name", item.module, 1, nullptr) ==
                    LY_SUCCESS);
    }
    if (!good) {
        lyd_free_tree(out);
        return RpcResult::fail("operation-failed", "Could not build the reply.");
    }
    RpcResult r;
    r.kind = RpcResult::data;
    r.output = out;
    return r;
}

}  // namespace vts
