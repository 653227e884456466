// The UDP-Notif collector.

#include "pemb/tessor_collector.h"

#include "pemb/tessor_cmd.h"
#include "qorv/log.h"

status_t pemb_collector_init(void) {
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr || !server_cb->collector_enabled) {
        return STATUS_OK;
    }
    log_error("\nError: collector cannot be started (%s)\n",
              get_error_string(STATUS_OPERATION_NOT_SUPPORTED));
    return STATUS_OPERATION_NOT_SUPPORTED;
}

void pemb_collector_cleanup(void) {}
