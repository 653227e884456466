/*
 * The local command "refresh-library": rescan the module search path into the
 * session's list of available modules, without a restart.
 */
#ifndef VELORIN_PEMB_TESSOR_REFRESH_LIBRARY_H
#define VELORIN_PEMB_TESSOR_REFRESH_LIBRARY_H

#include "pemb/pemb_export.h"
#include "status/status.h"
#include "qorv/xml_util.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;

/* Empties the session's searchresultQ and refills it from the module search path; the
 * program-wide module library is left alone. Always 0. */
PEMB_EXPORT status_t do_refresh_library(struct server_cb_t_ *server_cb,
                                        struct session_cb_t_ *session_cb,
                                        struct obj_template_t_ *rpc, const xmlChar *line,
                                        uint32_t len);

#endif
