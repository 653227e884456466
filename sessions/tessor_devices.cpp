// Device profiles and the devices file.

#include "pemb/tessor_devices.h"

#include <cstdlib>

#include "pemb/tessor_connect.h"
#include "qorv/qorv_core.h"
#include "qorv/var.h"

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

bool profile_copy_text(const xmlChar *text, xmlChar **out) {
    *out = nullptr;
    if (text == nullptr) {
        return true;
    }
    *out = xml_strdup(text);
    return *out != nullptr;
}

device_cfg_t *create_device_config(const xmlChar *name, const xmlChar *server, uint16_t port,
                                   uint16_t protocols, const xmlChar *entry_point,
                                   uint32_t transport, status_t *res) {
    if (res == nullptr) {
        return nullptr;
    }
    if (name == nullptr) {
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    auto *dev = static_cast<device_cfg_t *>(calloc(1, sizeof(device_cfg_t)));
    if (dev == nullptr) {
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    dlq_createSQue(&dev->varQ);
    dev->port = port;
    dev->protocols = protocols;
    if (transport == 0) {
        const uint16_t netconf = static_cast<uint16_t>((1u << QORV_PROTO_NETCONF10) |
                                                       (1u << QORV_PROTO_NETCONF11));
        if (port == 6513 && protocols != 0 && (protocols & ~netconf) == 0) {
            transport = TESSOR_TRANSPORT_NETCONF_TLS;
        } else if (port == 2023) {
            transport = TESSOR_TRANSPORT_TCP_DIRECT;
        }
    }
    dev->transport = transport;
    if (!profile_copy_text(name, &dev->name) || !profile_copy_text(server, &dev->server) ||
        !profile_copy_text(entry_point, &dev->entry_point)) {
        free_device_cfg(dev);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    *res = STATUS_OK;
    return dev;
}

void free_device_cfg(device_cfg_t *device_cfg) {
    if (device_cfg == nullptr) {
        return;
    }
    var_clean_varQ(&device_cfg->varQ);
    free(device_cfg->name);
    free(device_cfg->devicetype);
    free(device_cfg->server);
    free(device_cfg->entry_point);
    free(device_cfg->comment);
    free(device_cfg);
}

device_cfg_t *find_device_cfg(server_cb_t *server_cb, const xmlChar *name) {
    if (server_cb == nullptr || name == nullptr) {
        return nullptr;
    }
    for (auto *dev = static_cast<device_cfg_t *>(dlq_firstEntry(&server_cb->device_cfgQ));
         dev != nullptr; dev = static_cast<device_cfg_t *>(dlq_nextEntry(dev))) {
        if (dev->name != nullptr && xml_strcmp(dev->name, name) == 0) {
            return dev;
        }
    }
    return nullptr;
}
