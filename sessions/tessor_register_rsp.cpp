// The response handler registry.

#include "pemb/tessor_register_rsp.h"

namespace {

bool registry_ready = false;

}  // namespace

status_t call_pemb_rsp_register_init(void) {
    if (registry_ready) {
        return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    }
    registry_ready = true;
    return STATUS_OK;
}

void pemb_rsp_register_cleanup(void) { registry_ready = false; }
