/*
 * User profiles: login data (user name, password, keys, TLS files) kept per server
 * control block and saved in the users file.
 *
 * So far only the file save exists, and it reports that it cannot save yet.
 *
 * Not for: devices (tessor_devices.h), session profiles (tessor_sessions.h).
 */
#ifndef VELORIN_PEMB_TESSOR_USERS_H
#define VELORIN_PEMB_TESSOR_USERS_H

#include <stdbool.h>

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;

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
