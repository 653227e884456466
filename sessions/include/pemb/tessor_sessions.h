/*
 * Session profiles: named, reusable descriptions of one session to one server (who logs
 * in, where to, what to run once connected), kept per server control block in insertion
 * order and saved in the sessions file.
 *
 * So far the record, its constructors for connect parameters and its release exist:
 * an unnamed connect gives the default session a profile of its own, so its keepalive
 * and reconnect timers run. The loader, the profile commands and the C interface join
 * this module later.
 *
 * Not for: the live session (tessor_session_cb.h), devices (tessor_devices.h).
 */
#ifndef VELORIN_PEMB_TESSOR_SESSIONS_H
#define VELORIN_PEMB_TESSOR_SESSIONS_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "pemb/tessor_devices.h"
#include "qorv/dlq.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct user_cfg_t_;
struct group_session_t_;

/* One session profile. It owns its texts and queues; its device and user records are
 * owned only when no saved profile of the same name holds them. */
typedef struct session_cfg_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;                      /* unique in its block; never "default" */
    device_cfg_t *device_cfg;
    struct user_cfg_t_ *user_cfg;
    dlq_hdrT start_commandQ;            /* command lines run once the session is up */
    struct group_session_t_ *group;     /* session group, or NULL */
    uint32_t timeout;                   /* request time-out, seconds */
    bool callhome;                      /* made for an incoming call-home connection */
    uint32_t reconnect_timer;
    uint32_t reconnect_attempts;
    bool reconnect_wanted;
    bool reconnect_registered;
    xmlChar *comment;
    dlq_hdrT varQ;                      /* session variables */
    bool controller_started;
    bool callhome_matched;
    dlq_hdrT event_handlerQ;            /* private event-handler copies */
} session_cfg_t;

/* A zeroed profile with its queues made; NULL when memory runs out. */
PEMB_EXPORT session_cfg_t *malloc_session_cfg(void);

/* A profile from connect parameters, named 'name' (NULL: "default"), with a private user
 * record and a private device record of the same name (the device's transport 0 unless
 * the port implies one). The timeout comes from the settings. NULL with *res 233 (no
 * server or user) or 3 (memory); 'res' must not be NULL. */
PEMB_EXPORT session_cfg_t *new_session_cfg_cli(const xmlChar *name, const xmlChar *server,
                                               const xmlChar *user, const xmlChar *password,
                                               const xmlChar *public_key,
                                               const xmlChar *private_key, bool ssl_fallback_ok,
                                               const xmlChar *ssl_certificate,
                                               const xmlChar *ssl_key,
                                               const xmlChar *ssl_trust_store, uint16_t port,
                                               uint16_t protocols, const xmlChar *entry_point,
                                               status_t *res);

/* Free the profile (not unlinked). Its user and device records go with it unless a saved
 * profile of that name in the default block's lists holds them. NULL is ignored. */
PEMB_EXPORT void free_session_cfg(session_cfg_t *session_cfg);

/* Write the profile list to 'file' (NULL: the settings' sessions file). Not available
 * yet: 273 (operation not supported), nothing written. */
PEMB_EXPORT status_t save_sessions(struct server_cb_t_ *server_cb, const xmlChar *file);

/* Read the sessions file 'file' (NULL: the settings' file) into the block's list. A
 * missing file gives 0, or 226 when 'must_exist'. Reading profiles is not available
 * yet: a file that exists gives 273 (operation not supported) and leaves the list
 * empty, so nothing of the file is lost or overwritten at exit. */
PEMB_EXPORT status_t load_sessions(struct server_cb_t_ *server_cb, const xmlChar *file,
                                bool must_exist);

#endif
