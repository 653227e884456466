// Fuzz target: resolving the command word of arbitrary lines with parse_def, with the
// abbreviation setting on and off and the quiet flag of tab completion. The line must
// come back unchanged, the length must stay inside it, and a definition comes back
// exactly when the status is 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pemb_fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    server_cb_t *server_cb = pemb_fuzz::engine();
    std::vector<xmlChar> line = pemb_fuzz::line_of(data, size);
    const std::vector<xmlChar> before = line;
    const size_t len_text = line.size() - 1;
    for (int round = 0; round < 4; ++round) {
        tessor_vars_get_cfgvars()->session_vars.autocomp = (round & 1) != 0;
        server_cb->tab_completion = (round & 2) != 0;
        qorv_node_t kind = round == 3 ? QORV_NT_NONE : QORV_NT_OBJ;
        uint32_t len = 0;
        status_t res = 9999;
        void *def = parse_def(server_cb, server_cb->cur_session_cb, &kind, line.data(), &len,
                              &res);
        if (line != before || len > len_text) {
            abort();
        }
        if ((def != nullptr) != (res == STATUS_OK)) {
            // NULL with the status untouched only for a blank line or a leading ":".
            if (!(def == nullptr && res == 9999)) {
                abort();
            }
        }
        if (def != nullptr && kind == QORV_NT_NONE) {
            abort();
        }
    }
    server_cb->tab_completion = false;
    return 0;
}
