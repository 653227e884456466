/*
 * The enable password of configuration mode: its hash is kept in the per-user file
 * "$HOME/.velorin/.tessor.pswd" (one line: the crypt(3) hash) and held in the default
 * server control block.
 *
 * Here: reading the file at start-up and saving a changed password at shutdown, both
 * under the per-user file rule (kind 9). Setting and checking the password join this
 * module with the enable commands.
 *
 * Not for: hashing (crypt_util).
 */
#ifndef VELORIN_PEMB_TESSOR_PASSWD_H
#define VELORIN_PEMB_TESSOR_PASSWD_H

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;

/* Read the stored hash of 'path' into the block. A file that cannot be opened is not
 * an error (logged at debug). 0; 2 for a NULL argument; the expansion status when
 * 'path' cannot be expanded; 3 when memory runs out. */
PEMB_EXPORT status_t load_passwd(struct server_cb_t_ *server_cb, const xmlChar *path);
/* Save the password when it changed since it was loaded, then free it. NULL is
 * ignored. */
PEMB_EXPORT void passwd_cleanup(struct server_cb_t_ *server_cb);

#endif
