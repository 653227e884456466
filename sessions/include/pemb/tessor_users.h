/*
 * User profiles: login data (user name, password, keys, TLS files) kept per server
 * control block and saved in the users file.
 *
 * The same record is the private login data of a session profile (not queued). A
 * session profile shares a saved user profile when its record is the queued one
 * (identity, never the name alone). Displays never show a password: "****" stands for
 * one.
 *
 * Not for: devices (tessor_devices.h), session profiles (tessor_sessions.h).
 */
#ifndef VELORIN_PEMB_TESSOR_USERS_H
#define VELORIN_PEMB_TESSOR_USERS_H

#include <stdbool.h>

#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;

/* One user profile; every text is an owned copy. */
typedef struct user_cfg_t_ {
    dlq_hdrT qhdr;
    xmlChar *name;              /* the profile id; a private record: the session profile's */
    xmlChar *user;              /* login user name */
    bool no_password;
    xmlChar *password;          /* plain text; NULL when absent */
    xmlChar *public_key;
    xmlChar *private_key;
    bool ssl_fallback_ok;
    xmlChar *ssl_certificate;
    xmlChar *ssl_key;
    xmlChar *ssl_trust_store;
    xmlChar *comment;
    bool no_save;
} user_cfg_t;

/* A new, unqueued record with copies of the given texts (NULL: absent). NULL with
 * *res 233 for a NULL name or user, 3 when memory runs out; NULL 'res' gives NULL. */
PEMB_EXPORT user_cfg_t *create_user_config(const xmlChar *name, const xmlChar *user,
                                           bool no_password, const xmlChar *password,
                                           const xmlChar *public_key,
                                           const xmlChar *private_key, bool ssl_fallback_ok,
                                           const xmlChar *ssl_certificate,
                                           const xmlChar *ssl_key,
                                           const xmlChar *ssl_trust_store, status_t *res);
/* Free the record and its texts (the password is wiped first); NULL is ignored. */
PEMB_EXPORT void free_user_cfg(user_cfg_t *user_cfg);
/* The queued user profile 'name' of the block; NULL when none (or a NULL argument). */
PEMB_EXPORT user_cfg_t *find_user_cfg(struct server_cb_t_ *server_cb, const xmlChar *name);

/* create_user_config with a comment. */
PEMB_EXPORT user_cfg_t *create_user_config_ex(const xmlChar *name, const xmlChar *user,
                                              bool no_password, const xmlChar *password,
                                              const xmlChar *public_key,
                                              const xmlChar *private_key, bool ssl_fallback_ok,
                                              const xmlChar *ssl_certificate,
                                              const xmlChar *ssl_key,
                                              const xmlChar *ssl_trust_store,
                                              const xmlChar *comment, status_t *res);
/* A copy of every field under 'name' (NULL: the record's own id). */
PEMB_EXPORT user_cfg_t *new_user_cfg_clone(const xmlChar *name, const user_cfg_t *src,
                                           status_t *res);
/* TRUE when 'user_cfg' is a record of the block's user list. */
PEMB_EXPORT bool user_cfg_is_saved(struct server_cb_t_ *server_cb, const user_cfg_t *user_cfg);
/* Append a record: 274 for NULL arguments, 224 for an id already in the list. */
PEMB_EXPORT status_t add_user_cfg(struct server_cb_t_ *server_cb, user_cfg_t *user_cfg);
/* 274 (logged) when a session profile uses the user; else unlink and free it; 0. */
PEMB_EXPORT status_t delete_one_user(struct server_cb_t_ *server_cb, const xmlChar *name);
/* Put 'user_cfg' in place of the user 'name' (appended when none), repointing the
 * session profiles that shared the old record. 257 while a session logged in with the
 * old record is connected. */
PEMB_EXPORT status_t swap_usercfg(struct server_cb_t_ *server_cb, const xmlChar *name,
                                  user_cfg_t *user_cfg);
PEMB_EXPORT user_cfg_t *get_first_user_cfg(struct server_cb_t_ *server_cb);
PEMB_EXPORT user_cfg_t *get_next_user_cfg(user_cfg_t *user_cfg);
/* A session profile shares the saved user 'name'. */
PEMB_EXPORT bool check_user_is_in_use(struct server_cb_t_ *server_cb, const xmlChar *name);
/* A connected session's profile shares the saved user 'name' (profile ids compared). */
PEMB_EXPORT bool check_user_is_connected(struct server_cb_t_ *server_cb, const xmlChar *name);
/* The first saved user with exactly these login values (absent equals absent). */
PEMB_EXPORT user_cfg_t *find_user_profile_match(struct server_cb_t_ *server_cb,
                                                const xmlChar *user, bool no_password,
                                                const xmlChar *password,
                                                const xmlChar *public_key,
                                                const xmlChar *private_key);
/* Free every saved user (at the end of the block). */
PEMB_EXPORT void clean_user_cfgQ(struct server_cb_t_ *server_cb);
/* Display in help mode 1 to 3 (4 recorded for any other). */
PEMB_EXPORT void show_user_cfg(struct server_cb_t_ *server_cb, const user_cfg_t *user_cfg,
                               uint32_t mode);
PEMB_EXPORT void show_users_cfg(struct server_cb_t_ *server_cb, uint32_t mode);

struct session_cb_t_;
struct obj_template_t_;
/* The commands user-cfg and users-cfg. */
PEMB_EXPORT status_t do_user_cfg(struct server_cb_t_ *server_cb,
                                 struct session_cb_t_ *session_cb, struct obj_template_t_ *rpc,
                                 const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t do_users_cfg(struct server_cb_t_ *server_cb,
                                  struct session_cb_t_ *session_cb, struct obj_template_t_ *rpc,
                                  const xmlChar *line, uint32_t len);

struct val_value_t_;
/* Entry points for hosts; the client keeps no current user, so these do nothing and
 * give 0. do_user reads its input and passes its "set-current" to change_user. */
PEMB_EXPORT status_t do_user(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                             struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);
PEMB_EXPORT status_t change_user(struct server_cb_t_ *server_cb, const xmlChar *name);
PEMB_EXPORT status_t connect_named_user(struct val_value_t_ *valset,
                                        struct server_cb_t_ *server_cb);

struct session_cfg_t_;
struct device_cfg_t_;
/* The session profile of a saved user and a saved device (shared, not copied), named
 * 'name' or "<user id>-to-<device name>"; an existing profile of that name is returned
 * as it is. 3 when memory runs out. */
PEMB_EXPORT struct session_cfg_t_ *session_cfg_for_user_device(struct server_cb_t_ *server_cb,
                                                               user_cfg_t *user,
                                                               struct device_cfg_t_ *device,
                                                               const xmlChar *name,
                                                               status_t *res);
/* Start a session of saved user 'user_id' to saved device 'device_name' (2001 when
 * either is missing; 258 when 'session_name' names a profile of other records). */
PEMB_EXPORT status_t connect_user_to_device(const xmlChar *user_id, const xmlChar *device_name,
                                            const xmlChar *session_name);

/* Write the user list to 'file' (NULL: the settings' users file); the default file as
 * the merge with what other clients saved there (tessor_profile_store.h). */
PEMB_EXPORT status_t save_users(struct server_cb_t_ *server_cb, const xmlChar *file);

/* Read the users file 'file' (NULL: the settings' file) into the block's list; ids
 * already present and "default" are skipped. A missing file gives 0, or 226 when
 * 'must_exist'. A bad entry ends the load (those before it stay) and keeps the exit
 * from saving over the file. */
PEMB_EXPORT status_t load_users(struct server_cb_t_ *server_cb, const xmlChar *file,
                                bool must_exist);

#endif
