// The show plug-in's control block.

#include "pemb/tessor_libshow.h"

namespace {

struct showlib_cb_t {
    void *handle;   // dlopen handle of the plug-in, NULL when none is open
};

showlib_cb_t showlib_cb;

}  // namespace

void showlib_init(void) { showlib_cb = showlib_cb_t{}; }

status_t load_extern_showlib_code(void) {
    // No plug-in is looked for yet, which is what a client without one sees.
    return STATUS_OK;
}

bool showlib_loaded(void) { return showlib_cb.handle != nullptr; }
