// Event-handler profiles: user scripts run when a session receives certain

#include "pemb/tessor_event_handlers.h"

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"

status_t save_event_handlers(server_cb_t *, const xmlChar *) {
    return STATUS_OPERATION_NOT_SUPPORTED;
}

void clean_event_handler_cfgQ(server_cb_t *) {
    // Nothing can be queued yet: profiles arrive with the loader and the commands.
}

status_t load_event_handlers(server_cb_t *server_cb, const xmlChar *file, bool must_exist) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return check_profile_file(file != nullptr ? file : tessor_vars_get_event_handlers_file(), must_exist);
}

status_t script_event_notif_init(void) { return STATUS_OK; }

void script_event_notif_cleanup(void) {}
