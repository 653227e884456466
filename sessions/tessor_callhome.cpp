// Call Home.

#include "pemb/tessor_callhome.h"

#include "pemb/tessor_cmd.h"
#include "qorv/log.h"

status_t callhome_init(void) {
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr || !server_cb->callhome_enabled) {
        return NO_ERR;
    }
    log_error("\nError: call-home listener cannot be started (%s)\n",
              get_error_string(ERR_NCX_OPERATION_NOT_SUPPORTED));
    return ERR_NCX_OPERATION_NOT_SUPPORTED;
}

void callhome_cleanup(void) {}

status_t callhome_add_user(server_cb_t *server_cb, const xmlChar *user) {
    if (server_cb == nullptr || user == nullptr) {
        return ERR_INTERNAL_PTR;
    }
    return ERR_NCX_OPERATION_NOT_SUPPORTED;
}
