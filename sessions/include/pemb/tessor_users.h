/*
 * User profiles: login data (user name, password, keys, TLS files) kept per server
 * control block and saved in the users file.
 *
 * So far the record exists for the private login data of a session profile (an unnamed
 * connect); the user list, its file and the commands join this module later.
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

/* Write the user list to 'file' (NULL: the settings' users file). Not available yet:
 * 273 (operation not supported), nothing written. */
PEMB_EXPORT status_t save_users(struct server_cb_t_ *server_cb, const xmlChar *file);

/* Read the users file 'file' (NULL: the settings' file) into the block's list. A
 * missing file gives 0, or 226 when 'must_exist'. Reading profiles is not available
 * yet: a file that exists gives 273 (operation not supported) and leaves the list
 * empty, so nothing of the file is lost or overwritten at exit. */
PEMB_EXPORT status_t load_users(struct server_cb_t_ *server_cb, const xmlChar *file,
                                bool must_exist);

#endif
