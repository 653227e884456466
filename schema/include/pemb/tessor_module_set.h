/*
 * Saved module sets of a server control block: the module lists of servers seen before.
 *
 * So far only the clean-up exists, and the block holds no saved sets.
 *
 * Not for: the module cache (tessor_cache.h).
 */
#ifndef VELORIN_PEMB_TESSOR_MODULE_SET_H
#define VELORIN_PEMB_TESSOR_MODULE_SET_H

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;

/* Free the block's saved module sets. */
PEMB_EXPORT void pemb_module_set_cleanup(struct server_cb_t_ *server_cb);

#endif
