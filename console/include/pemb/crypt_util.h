/*
 * Hashing of the enable password with libcrypt's crypt_r: new hashes are SHA-512 crypt
 * ("$6$", 16 salt characters, "$", the hash text); stored hashes of method '1' (MD5
 * crypt) and '6' are checked.
 *
 * Not for: reading passwords from the terminal or the password file (tessor_passwd).
 */
#ifndef VELORIN_PEMB_CRYPT_UTIL_H
#define VELORIN_PEMB_CRYPT_UTIL_H

#include <stdbool.h>

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

/* Hash 'password' with a fresh salt into *hash (owned by the caller; NULL on failure).
 * 274 for an empty password or when libcrypt refuses (a NULL result or one starting
 * with '*'); 3 when memory runs out; 2 for a NULL argument. */
PEMB_EXPORT status_t crypt_util_convert_password(const xmlChar *password, xmlChar **hash);

/* TRUE when 'password' hashes to the whole of 'hash' (method '1' or '6'). FALSE for an
 * empty password, a hash of 11 characters or fewer, another method, or any failure. */
PEMB_EXPORT bool crypt_util_check_password(const xmlChar *password, const xmlChar *hash);

#endif
