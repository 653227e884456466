// The show plug-in's callback lists.

#include "pemb/tessor_show_extern.h"

#include "pemb/tessor_libshow.h"

status_t call_pemb_show_extern_init(void) {
    // Lists are made only for an open plug-in.
    return STATUS_OK;
}

void pemb_show_extern_cleanup(void) {}

bool pemb_check_extern_do_show(server_cb_t_ *, session_cb_t_ *, obj_template_t *, const xmlChar *,
                               const xmlChar *, val_value_t *, help_mode_t) {
    // No handler is registered without a plug-in.
    return false;
}

status_t pemb_check_extern_show_raw(server_cb_t_ *, session_cb_t_ *, const xmlChar *) {
    // Without a plug-in there is no raw callback to take the line.
    return STATUS_OPERATION_FAILED;
}
