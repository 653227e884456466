// Session profiles and the sessions file.

#include "pemb/tessor_sessions.h"

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"

status_t save_sessions(server_cb_t *, const xmlChar *) { return STATUS_OPERATION_NOT_SUPPORTED; }

status_t load_sessions(server_cb_t *server_cb, const xmlChar *file, bool must_exist) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return check_profile_file(file != nullptr ? file : tessor_vars_get_sessions_file(), must_exist);
}
