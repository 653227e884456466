/*
 * Device profiles: named server endpoints (address, port, protocols, transport, entry
 * point) that session, schema-server and event-handler profiles refer to by name, kept
 * per server control block and saved in the devices file.
 *
 * So far the record serves as the private device of a session profile (an unnamed
 * connect); the device list, its file and the commands join this module later.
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

/* *out = a copy of 'text' (NULL stays NULL); false when memory runs out. */
PEMB_EXPORT bool profile_copy_text(const xmlChar *text, xmlChar **out);

/* A new, unqueued profile with copies of the given texts (NULL: absent). A transport of
 * 0 is taken from the port: 6513 gives 15 (NETCONF over TLS) when the protocols are
 * NETCONF alone (bit set 1 or 2), 2023 gives 7 (direct TCP), any other port keeps 0.
 * NULL with *res 3 when memory runs out (233 for a NULL name or 'res'). */
PEMB_EXPORT device_cfg_t *create_device_config(const xmlChar *name, const xmlChar *server,
                                               uint16_t port, uint16_t protocols,
                                               const xmlChar *entry_point, uint32_t transport,
                                               status_t *res);
/* Free the texts, the variable queue and the record; NULL is ignored. */
PEMB_EXPORT void free_device_cfg(device_cfg_t *device_cfg);
/* The queued device profile 'name' of the block; NULL when none (or a NULL argument). */
PEMB_EXPORT device_cfg_t *find_device_cfg(struct server_cb_t_ *server_cb, const xmlChar *name);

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
