/*
 * Device profiles: named server endpoints (address, port, protocols, transport, entry
 * point) that session, schema-server and event-handler profiles refer to by name, kept
 * per server control block and saved in the devices file.
 *
 * Only the record and the file save exist so far; the profile commands and the loader
 * join this module later.
 *
 * Not for: login data (tessor_users.h), sessions (tessor_sessions.h).
 */
#ifndef VELORIN_PEMB_TESSOR_DEVICES_H
#define VELORIN_PEMB_TESSOR_DEVICES_H

#include <stdint.h>

#include <stdbool.h>

#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;

/* One device profile; every text is an owned copy. */
typedef struct device_cfg_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;
    xmlChar *devicetype;
    xmlChar *server;        /* host name or address */
    uint16_t port;          /* 0: not set */
    uint16_t protocols;     /* core protocol bit set; 0: not set */
    uint32_t transport;     /* core transport number; 0: not set */
    xmlChar *entry_point;
    dlq_hdrT varQ;          /* core variables of the device */
    xmlChar *comment;
} device_cfg_t;

/* Write the device list to 'file' (NULL: the settings' devices file). Not available
 * yet: 273 (operation not supported), nothing written. */
PEMB_EXPORT status_t save_devices(struct server_cb_t_ *server_cb, const xmlChar *file);

/* Read the devices file 'file' (NULL: the settings' file) into the block's list. A
 * missing file gives 0, or 226 when 'must_exist'. Reading profiles is not available
 * yet: a file that exists gives 273 (operation not supported) and leaves the list
 * empty, so nothing of the file is lost or overwritten at exit. */
PEMB_EXPORT status_t load_devices(struct server_cb_t_ *server_cb, const xmlChar *file,
                                bool must_exist);

#endif
