/*
 * YANG Schema Mount (RFC 8528) per session: the mount points a server reports and the
 * YANG library of each.
 *
 * So far no session holds mount points, so clearing them has nothing to do.
 *
 * Not for: loading modules of servers (tessor_autoload).
 */
#ifndef VELORIN_PEMB_TESSOR_SM_H
#define VELORIN_PEMB_TESSOR_SM_H

#include "pemb/pemb_export.h"

struct session_cb_t_;

/* Forget the schema-mount roots of 'session_cb' (NULL: of every session). */
PEMB_EXPORT void sm_clear_all_rootcbs(struct session_cb_t_ *session_cb);

#endif
