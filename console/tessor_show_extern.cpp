// The show plug-in's callback lists.

#include "pemb/tessor_show_extern.h"

#include "pemb/tessor_libshow.h"

status_t call_pemb_show_extern_init(void) {
    // Lists are made only for an open plug-in.
    return STATUS_OK;
}

void pemb_show_extern_cleanup(void) {}
