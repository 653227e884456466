// The user variables file.

#include "pemb/tessor_uservars.h"

#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"

status_t load_uservars(server_cb_t_ *, const xmlChar *file, bool must_exist) {
    return check_profile_file(file != nullptr ? file : tessor_vars_get_uservars_file(),
                              must_exist);
}

status_t save_uservars(server_cb_t_ *server_cb, const xmlChar *) {
    if (server_cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    return STATUS_OPERATION_NOT_SUPPORTED;
}
