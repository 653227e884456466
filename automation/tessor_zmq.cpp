// The ZeroMQ gateway.

#include "pemb/tessor_zmq.h"

#include "pemb/tessor_cmd.h"
#include "qorv/log.h"

status_t pemb_zmq_init(server_cb_t *server_cb) {
    if (server_cb == nullptr || !server_cb->gateway_mode) {
        return STATUS_OK;
    }
    log_error("\nError: zmqapi gateway cannot be started (%s)\n",
              get_error_string(STATUS_OPERATION_NOT_SUPPORTED));
    return STATUS_OPERATION_NOT_SUPPORTED;
}

void pemb_zmq_cleanup(server_cb_t *) {}

void pemb_zmq_publish_event(server_cb_t *, session_cb_t *, mgr_not_msg_t_ *) {}
