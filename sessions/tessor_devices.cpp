// Device profiles and the devices file.

#include "pemb/tessor_devices.h"

#include "pemb/tessor_cmd.h"

status_t save_devices(server_cb_t *, const xmlChar *) { return ERR_NCX_OPERATION_NOT_SUPPORTED; }
