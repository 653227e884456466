/*
 * Device profiles: named server endpoints (address, port, protocols, transport, entry
 * point) that session, schema-server and event-handler profiles refer to by name, kept
 * per server control block and saved in the devices file.
 *
 * The same record is the private device of a session profile (not queued). A session
 * profile shares a saved device when its record is the queued one (identity, never the
 * name alone).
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

/* create_device_config with a comment; the device type is not stored. */
PEMB_EXPORT device_cfg_t *create_device_config_ex(const xmlChar *name, const xmlChar *server,
                                                  const xmlChar *devicetype, uint16_t port,
                                                  uint16_t protocols,
                                                  const xmlChar *entry_point,
                                                  uint32_t transport, const xmlChar *comment,
                                                  status_t *res);
/* The transport a port implies: 6513 gives 15 when the protocols are NETCONF versions
 * only (one or both), 2023 gives 7, else 0. */
PEMB_EXPORT uint32_t device_transport_from_port(uint16_t port, uint16_t protocols);
/* The transport of device-cfg create's word: "tcp-qorv" and "tcp" 7, "tls" 5,
 * "with-netconf-tls" 15, anything else (NULL too) 0. */
PEMB_EXPORT uint32_t device_transport_from_create_word(const xmlChar *word);
/* The protocol set of a blank-separated list of "netconf1.0", "netconf1.1", "yang-api"
 * and "restconf" (other words ignored; NULL gives 0). */
PEMB_EXPORT uint16_t profile_protocols_from_text(const xmlChar *text);
/* TRUE when 'device_cfg' is a record of the block's device list. */
PEMB_EXPORT bool device_cfg_is_saved(struct server_cb_t_ *server_cb,
                                     const device_cfg_t *device_cfg);
PEMB_EXPORT device_cfg_t *get_first_device_cfg(struct server_cb_t_ *server_cb);
PEMB_EXPORT device_cfg_t *get_next_device_cfg(device_cfg_t *device_cfg);
/* The first saved device with this server address and port. */
PEMB_EXPORT device_cfg_t *find_device_profile_match(struct server_cb_t_ *server_cb,
                                                    const xmlChar *server, uint16_t port);
/* A session profile shares the saved device 'name'. */
PEMB_EXPORT bool check_device_is_in_use(struct server_cb_t_ *server_cb, const xmlChar *name);
/* A connected session's profile shares the saved device 'name'. */
PEMB_EXPORT bool check_device_is_connected(struct server_cb_t_ *server_cb,
                                           const xmlChar *name);
/* 274 (logged) when in use; else unlink and free the device 'name' if any; 0. */
PEMB_EXPORT status_t delete_one_device(struct server_cb_t_ *server_cb, const xmlChar *name);
/* Put 'device_cfg' in place of the device 'name' (appended when none), repointing the
 * session profiles that shared the old one. 257 while it is connected. */
PEMB_EXPORT status_t swap_device_config(struct server_cb_t_ *server_cb, const xmlChar *name,
                                        device_cfg_t *device_cfg);
/* Free every saved device (at the end of the block). */
PEMB_EXPORT void clean_device_cfgQ(struct server_cb_t_ *server_cb);
PEMB_EXPORT void show_device_cfg(struct server_cb_t_ *server_cb, const device_cfg_t *device_cfg,
                                 uint32_t mode);
PEMB_EXPORT void show_devices_cfg(struct server_cb_t_ *server_cb, uint32_t mode);

struct session_cb_t_;
struct obj_template_t_;
/* The commands device-cfg and devices-cfg. */
PEMB_EXPORT status_t do_device_cfg(struct server_cb_t_ *server_cb,
                                   struct session_cb_t_ *session_cb,
                                   struct obj_template_t_ *rpc, const xmlChar *line,
                                   uint32_t len);
PEMB_EXPORT status_t do_devices_cfg(struct server_cb_t_ *server_cb,
                                    struct session_cb_t_ *session_cb,
                                    struct obj_template_t_ *rpc, const xmlChar *line,
                                    uint32_t len);

struct val_value_t_;
/* Entry points for hosts; the client keeps no current device, so these do nothing and
 * give 0. do_device reads its input and passes its "set-current" to change_device. */
PEMB_EXPORT status_t do_device(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                               struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t change_device(struct server_cb_t_ *server_cb, const xmlChar *name);
PEMB_EXPORT status_t connect_named_device(struct val_value_t_ *valset,
                                          struct server_cb_t_ *server_cb);

/* Write the device list to 'file' (NULL: the settings' devices file); the default file
 * as the merge with what other clients saved there (tessor_profile_store.h). */
PEMB_EXPORT status_t save_devices(struct server_cb_t_ *server_cb, const xmlChar *file);

/* Read the devices file 'file' (NULL: the settings' file) into the block's list; names
 * already present and "default" are skipped. A missing file gives 0, or 226 when
 * 'must_exist'. A bad entry ends the load (those before it stay) and keeps the exit
 * from saving over the file. */
PEMB_EXPORT status_t load_devices(struct server_cb_t_ *server_cb, const xmlChar *file,
                                bool must_exist);

#endif
