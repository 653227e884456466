// Event-handler profiles: user scripts run when a session receives certain

#include "pemb/tessor_event_handlers.h"

#include "pemb/tessor_cmd.h"

status_t save_event_handlers(server_cb_t *, const xmlChar *) {
    return ERR_NCX_OPERATION_NOT_SUPPORTED;
}

void clean_event_handler_cfgQ(server_cb_t *) {
    // Nothing can be queued yet: profiles arrive with the loader and the commands.
}
