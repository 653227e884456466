// Fuzz target: the parameters of a command line (inline form and "@file" form) parsed
// with parse_rpc_cli against a few RPCs with different inputs: never a crash or a leak,
// always a status, and never success without a value set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pemb_fuzz_engine.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/val.h"

namespace {

obj_template_t *rpc_of(const char *modname, const char *name) {
    qorv_module_t *mod = qorv_find_module(reinterpret_cast<const xmlChar *>(modname), nullptr);
    return mod != nullptr ? qorv_find_rpc(mod, reinterpret_cast<const xmlChar *>(name)) : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    server_cb_t *server_cb = pemb_fuzz::engine();
    static obj_template_t *const rpcs[] = {
        rpc_of("quib-netconf", "get-config"), rpc_of("quib-netconf", "edit-config"),
        rpc_of("quib-netconf", "lock"), rpc_of("tessor", "quit"),
    };
    if (size == 0) {
        return 0;
    }
    obj_template_t *rpc = rpcs[data[0] % (sizeof rpcs / sizeof rpcs[0])];
    if (rpc == nullptr) {
        abort();
    }
    std::vector<xmlChar> line = pemb_fuzz::line_of(data + 1, size - 1);
    status_t res = 9999;
    bool complete = false;
    bool rawrpc = true;
    val_value_t *val = parse_rpc_cli(server_cb, rpc, line.data(), &res, &complete, &rawrpc);
    // A value may come back with a failure too (the parser's partial set): the caller
    // frees it either way.
    if (rawrpc || res == 9999 || (val == nullptr && res == STATUS_OK && !complete)) {
        abort();
    }
    val_free_value(val);
    return 0;
}
