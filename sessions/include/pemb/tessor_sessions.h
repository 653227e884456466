/*
 * Session profiles: named, reusable descriptions of one session to one server (who logs
 * in, where to, what to run once connected), kept per server control block in insertion
 * order and saved in the sessions file.
 *
 * A profile shares a saved user or device profile when its record is the one in that
 * list (identity, never the name alone); otherwise the record is private and goes with
 * the profile. Nodes of the file that no record holds yet (session variables,
 * event-handler names, session groups) are carried as read and written back.
 * Displays never show a password.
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
struct val_value_t_;

/* One session profile. It owns its texts and queues; its device and user records are
 * owned only when no saved profile of the same name holds them. */
typedef struct session_cfg_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;                      /* unique in its block; never "default" */
    device_cfg_t *device_cfg;
    struct user_cfg_t_ *user_cfg;
    dlq_hdrT start_commandQ;            /* command lines run once the session is up */
    struct group_session_t_ *group;     /* session group, or NULL */
    void (*reply_cb)(const xmlChar *, uint32_t, uint32_t, struct val_value_t_ *); /* host hook */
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
    struct val_value_t_ *carried_val;   /* "vars" and "use-event-handler" nodes as read
                                         * from the file; owned; NULL: none */
    bool ut_setup_started;              /* started by a test suite's set-up block: closed
                                         * when the run gives up */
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

/* Free the profile (not unlinked). Its user and device records go with it unless they
 * are records of its block's user and device lists. NULL is ignored. */
PEMB_EXPORT void free_session_cfg(session_cfg_t *session_cfg);

/* A profile from one "session" entry of the sessions file (saved users and devices of
 * the block are shared by name). NULL with *res 233 (logged) or 3. */
PEMB_EXPORT session_cfg_t *new_session_cfg(struct server_cb_t_ *server_cb,
                                           const struct val_value_t_ *entry, status_t *res);
/* A profile sharing 'user_cfg' (a saved user record, not freed with the profile) with a
 * new private device; NULL name gives "default". For call-home connections. */
PEMB_EXPORT session_cfg_t *new_session_cfg_user(const xmlChar *name, const xmlChar *server,
                                                struct user_cfg_t_ *user_cfg, uint16_t port,
                                                uint16_t protocols, const xmlChar *entry_point,
                                                status_t *res);
/* A copy of 'src' named 'name' (NULL: the source's); saved user and device records are
 * shared, private ones copied. Start commands, variables, comment and group link are
 * not copied. */
PEMB_EXPORT session_cfg_t *new_session_cfg_clone(const xmlChar *name, const session_cfg_t *src,
                                                 status_t *res);
/* Move the start commands, variables, event handlers and carried file nodes of 'from'
 * to 'to'; copy its comment (unless 'to' has one) and group link. */
PEMB_EXPORT status_t session_cfg_carry_over(session_cfg_t *to, session_cfg_t *from);
/* For hosts: a profile of the given records (taken over), not queued. 228 for a name
 * that is not a YANG identifier. */
PEMB_EXPORT session_cfg_t *create_session_config_ex(const xmlChar *name,
                                                    device_cfg_t *device_cfg,
                                                    struct user_cfg_t_ *user_cfg,
                                                    const xmlChar *comment, status_t *res);
PEMB_EXPORT session_cfg_t *create_session_config(const xmlChar *name, device_cfg_t *device_cfg,
                                                 struct user_cfg_t_ *user_cfg, status_t *res);
/* Unlink and free. NULL is ignored. */
PEMB_EXPORT void remove_session_cfg(session_cfg_t *session_cfg);
/* Delete the session records that point to the profile and are not connected (so none
 * is left pointing to freed memory); 257 when one is connected or has a manager
 * session. */
PEMB_EXPORT status_t detach_session_cfg(struct server_cb_t_ *server_cb,
                                        session_cfg_t *session_cfg);
/* Remove the saved profile 'name': 274 when its group forbids it, 257 when its session
 * is connected; its unconnected session record goes first. 0 also when there is none
 * ("not found" logged with 'verbose'). */
PEMB_EXPORT status_t delete_session_cfg(struct server_cb_t_ *server_cb, const xmlChar *name,
                                        bool verbose);
PEMB_EXPORT status_t delete_one_session_cfg(struct server_cb_t_ *server_cb,
                                            const xmlChar *name);
/* Put 'session_cfg' in place of the profile 'name' (appended when none). 257 when the
 * old one's session is connected or its group forbids it; nothing changes then. */
PEMB_EXPORT status_t swap_session_config(struct server_cb_t_ *server_cb, const xmlChar *name,
                                         session_cfg_t *session_cfg);
/* Whether the group rules let the profile go. */
PEMB_EXPORT bool check_session_is_allowed_to_delete(struct server_cb_t_ *server_cb,
                                                    const session_cfg_t *session_cfg);
/* Free every profile of the block (at its end). */
PEMB_EXPORT void clean_session_cfgQ(struct server_cb_t_ *server_cb);
/* Display in help mode 1 to 3 (4 recorded for any other). */
PEMB_EXPORT void show_session_cfg(struct server_cb_t_ *server_cb, const session_cfg_t *cfg,
                                  uint32_t mode);
/* What the sessions file is, for the list command's forms. */
PEMB_EXPORT const struct profile_store_t_ *sessions_profile_store(void);
/* Event handlers a profile uses are kept by name (never pointers into the list). */
PEMB_EXPORT bool session_cfg_uses_event_handler(const session_cfg_t *cfg, const xmlChar *id);
/* Append the handler 'id' to the profile's list; 250 without the schema node, 3. */
PEMB_EXPORT status_t session_cfg_add_event_handler(session_cfg_t *cfg, const xmlChar *id);
/* "   use-event-handler: <id>" per handler the profile uses. */
PEMB_EXPORT void show_session_event_handlers(const session_cfg_t *cfg);
/* The sessions file's transport word: 1 "ssh", 5 and 15 "tls", 6 "tcp", 7 "tcp-qorv",
 * NULL for any other (not written). */
PEMB_EXPORT const xmlChar *session_transport_to_file(uint32_t transport);
/* The reverse: "tcp-qorv" and "tcp" 7; "tls" 15 when 'protocols' names a NETCONF
 * version, else 5; "netconf-tls" 15; "ssh" 1; anything else 0. */
PEMB_EXPORT uint32_t session_transport_from_file(const xmlChar *word, const xmlChar *protocols);

/* Write the profile list (call-home profiles and names that are not YANG identifiers
 * left out) and the groups to 'file' (NULL: the settings' sessions file); the default
 * file as the merge with what other clients saved there (tessor_profile_store.h). */
PEMB_EXPORT status_t save_sessions(struct server_cb_t_ *server_cb, const xmlChar *file);

/* Read the sessions file 'file' (NULL: the settings' file) into the block's list; names
 * already present and "default" are skipped. A missing file gives 0, or 226 when
 * 'must_exist'. A bad session entry ends the reading of sessions (groups are still
 * read) and keeps the exit from saving over the file. */
PEMB_EXPORT status_t load_sessions(struct server_cb_t_ *server_cb, const xmlChar *file,
                                bool must_exist);

#endif
