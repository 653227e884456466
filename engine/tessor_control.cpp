// The command table of a server control block: the local commands, ordered by name,

#include "pemb/tessor_control.h"

#include "pemb/tessor_cmd.h"

status_t init_tessor_commands(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return ERR_NCX_MISSING_PARAMETER;
    }
    return NO_ERR;
}

void clean_tessor_commands(server_cb_t *) {}
