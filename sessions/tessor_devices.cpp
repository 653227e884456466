// Device profiles and the devices file.

#include "pemb/tessor_devices.h"

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"

status_t save_devices(server_cb_t *, const xmlChar *) { return STATUS_OPERATION_NOT_SUPPORTED; }

status_t load_devices(server_cb_t *server_cb, const xmlChar *file, bool must_exist) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return check_profile_file(file != nullptr ? file : tessor_vars_get_devices_file(), must_exist);
}
