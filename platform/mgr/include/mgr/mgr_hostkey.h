/*
 * More about an open SSH host-key question (mgr_ses.h asks it): where a key of another
 * type of the same host is recorded, so that the question can say the host is not new,
 * as OpenSSH does.
 *
 * Not for: asking or answering (mgr_ses.h), checking keys (the SSH transport's own).
 */
#ifndef VELORIN_MGR_MGR_HOSTKEY_H
#define VELORIN_MGR_MGR_HOSTKEY_H

#include "mgr/mgr_export.h"
#include "qorv/ses.h"

#ifdef __cplusplus
extern "C" {
#endif

/* For the open question of 'sid': "ssh-ed25519 in FILE line N" when known_hosts holds a
 * key of another type for the host, else NULL. Valid until the question is answered. */
MGR_EXPORT const char *mgr_ses_hostkey_other_key(ses_id_t sid);

#ifdef __cplusplus
}
#endif

#endif
