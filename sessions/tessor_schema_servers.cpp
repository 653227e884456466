// Schema-server profiles: a saved device and user that can hand out the YANG modules

#include "pemb/tessor_schema_servers.h"

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_module_set.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"

status_t save_schema_servers(server_cb_t *, const xmlChar *) {
    return STATUS_OPERATION_NOT_SUPPORTED;
}

status_t load_schema_servers(server_cb_t *server_cb, const xmlChar *file, bool must_exist) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return check_profile_file(file != nullptr ? file : tessor_vars_get_schema_servers_file(), must_exist);
}

int check_use_schemaserver(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return 0;
    }
    if (dlq_empty(&session_cb->searchresultQ) &&
        find_missing_sub_module(server_cb, session_cb) == nullptr) {
        return 0;
    }
    return 1;
}
