// Call Home.

#include "pemb/tessor_callhome.h"

#include "pemb/tessor_cmd.h"
#include "qorv/log.h"

status_t callhome_init(void) {
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr || !server_cb->callhome_enabled) {
        return STATUS_OK;
    }
    log_error("\nError: call-home listener cannot be started (%s)\n",
              get_error_string(STATUS_OPERATION_NOT_SUPPORTED));
    return STATUS_OPERATION_NOT_SUPPORTED;
}

void callhome_cleanup(void) {}

status_t callhome_add_user(server_cb_t *server_cb, const xmlChar *user) {
    if (server_cb == nullptr || user == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return STATUS_OPERATION_NOT_SUPPORTED;
}
