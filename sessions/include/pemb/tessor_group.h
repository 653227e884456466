/*
 * Session groups: named sets of session profiles that receive one request together.
 *
 * So far only the group context's life cycle exists, and it holds no groups.
 *
 * Not for: the profiles themselves (tessor_sessions.h).
 */
#ifndef VELORIN_PEMB_TESSOR_GROUP_H
#define VELORIN_PEMB_TESSOR_GROUP_H

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;

/* Start the block's group context: no groups, no current group. */
PEMB_EXPORT void group_session_init(struct server_cb_t_ *server_cb);
/* Free every group of the block and clear the context. */
PEMB_EXPORT void group_session_cleanup(struct server_cb_t_ *server_cb);

#endif
