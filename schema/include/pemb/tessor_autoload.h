/*
 * Module retrieval of a session: which modules the server has and a copy of each for the
 * session's compile. So far only the entry point's frame, the per-connection clean-up of
 * the retrieval fields and the queries on the search results exist; the session keeps the
 * client's own modules until the retrieval machine joins.
 *
 * Not for: the module cache (tessor_cache), saved module sets (tessor_module_set).
 */
#ifndef VELORIN_PEMB_TESSOR_AUTOLOAD_H
#define VELORIN_PEMB_TESSOR_AUTOLOAD_H

#include "pemb/pemb_export.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;

/* Start module retrieval for a ready session (module_set_id: the one the server
 * announced, or NULL). Today: the session keeps the client's modules, command mode 1,
 * and a mount-point run ends at once. */
PEMB_EXPORT void check_autoload_use_searchresultq(struct server_cb_t_ *server_cb,
                                                  struct session_cb_t_ *session_cb, ses_cb_t *scb,
                                                  const xmlChar *module_set_id);
/* True when searchresultQ holds a result for 'modname'. */
PEMB_EXPORT bool autoload_module_in_searchresult(struct session_cb_t_ *session_cb,
                                                 const xmlChar *modname);
/* Forget one connection's retrieval state: current result and submodule, pending flags,
 * module-set-ids, cached results, the mount-point roots and the current root. */
PEMB_EXPORT void autoload_clean_session_conn(struct session_cb_t_ *session_cb);

#endif
