// Schema-server profiles: a saved device and user that can hand out the YANG modules

#include "pemb/tessor_schema_servers.h"

#include "pemb/tessor_cmd.h"

status_t save_schema_servers(server_cb_t *, const xmlChar *) {
    return ERR_NCX_OPERATION_NOT_SUPPORTED;
}
