// Terminal messages.

#include "pemb/tessor_term.h"

#include "qorv/qorvmod.h"

namespace {

bool term_msg_registered = false;

}  // namespace

status_t term_msg_init(void) {
    if (term_msg_registered) {
        return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    }
    qorv_module_t *mod = nullptr;
    status_t res = qorvmod_load_module(reinterpret_cast<const xmlChar *>("harvane-term-msg"),
                                       nullptr, nullptr, &mod);
    if (res != STATUS_OK) {
        return res;
    }
    term_msg_registered = true;
    return STATUS_OK;
}

void term_msg_cleanup(void) { term_msg_registered = false; }
