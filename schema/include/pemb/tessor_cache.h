/*
 * The client's module cache: modules fetched from servers, kept for later sessions.
 *
 * So far only the teardown exists, and there is no cache content to keep or clear.
 *
 * Not for: module loading (tessor_autoload).
 */
#ifndef VELORIN_PEMB_TESSOR_CACHE_H
#define VELORIN_PEMB_TESSOR_CACHE_H

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* At teardown, keep or clear the module cache by the autoload-save-cache setting. */
PEMB_EXPORT void tessor_cache_cleanup(struct server_cb_t_ *server_cb,
                                      struct session_cb_t_ *session_cb);

#endif
