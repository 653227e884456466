/*
 * YANG library cache (setting with-yanglib-cache): per server (address and port), on
 * disk, the last modules-state and SID information received, stamped with the server's
 * module-set-id, so that a later session announcing the same identifier asks nothing.
 *
 * A changed identifier is stored with the core's stale-file clearing, so old files never
 * sit under a new identifier; a lookup without a stored identifier finds nothing (225).
 *
 * Not for: saved module sets in memory (tessor_module_set).
 */
#ifndef VELORIN_PEMB_TESSOR_YANGLIB_H
#define VELORIN_PEMB_TESSOR_YANGLIB_H

#include "pemb/pemb_export.h"
#include "qorv/qorv_const.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct val_value_t_;
struct obj_template_t_;

typedef struct yanglib_cache_t_ {
    struct val_value_t_ *modules_state;     /* owned; NULL when none */
    struct val_value_t_ *sidinfo;           /* owned; NULL when none */
} yanglib_cache_t;

/* Cached modules-state (sidinfo false) or SID information of the session's server. 0
 * with *out set or NULL (cache off); 233 NULL argument; 274 no address or port; 225 no
 * stored identifier; 314 another identifier stored; a read status. */
PEMB_EXPORT status_t get_yanglib_cache(struct server_cb_t_ *server_cb,
                                       struct session_cb_t_ *session_cb,
                                       const xmlChar *module_set_id, bool sidinfo,
                                       yanglib_cache_t **out);
/* The same for the current publisher of a collector session, without identifier check:
 * 274 when the cache is off or there is no publisher. */
PEMB_EXPORT status_t get_publisher_yanglib_cache(struct server_cb_t_ *server_cb,
                                                 struct session_cb_t_ *session_cb, bool sidinfo,
                                                 yanglib_cache_t **out);
/* Store the identifier and, when given, the modules-state. 0 also when the cache is off
 * or the identifier is stored already. */
PEMB_EXPORT status_t set_yanglib_cache(struct server_cb_t_ *server_cb,
                                       struct session_cb_t_ *session_cb,
                                       const xmlChar *module_set_id,
                                       struct val_value_t_ *modules_state);
/* Store a SID reply under the stored identifier; 274 when none is stored. */
PEMB_EXPORT status_t set_yanglib_cache_sidinfo(struct server_cb_t_ *server_cb,
                                               struct session_cb_t_ *session_cb,
                                               struct val_value_t_ *sid_reply);
PEMB_EXPORT void free_yanglib_cache(yanglib_cache_t *cache);
/* The command "yanglib-cache" (registered only with with-yanglib-cache). */
PEMB_EXPORT status_t do_yanglib_cache(struct server_cb_t_ *server_cb,
                                      struct session_cb_t_ *session_cb,
                                      struct obj_template_t_ *rpc, const xmlChar *line,
                                      uint32_t len);
PEMB_EXPORT void show_yanglib_cache(struct server_cb_t_ *server_cb,
                                    struct session_cb_t_ *session_cb, help_mode_t mode);

#endif
