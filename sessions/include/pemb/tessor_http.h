/*
 * RESTCONF and YANG-API requests: the objects of the client's modules they are built
 * from, looked up once at start-up.
 *
 * Not for: the HTTP transport (the manager library).
 */
#ifndef VELORIN_PEMB_TESSOR_HTTP_H
#define VELORIN_PEMB_TESSOR_HTTP_H

#include "pemb/pemb_export.h"
#include "status/status.h"

/* Look up the request objects. 0 (nothing to look up until the requests are built). */
PEMB_EXPORT status_t tessor_http_init(void);
/* Forget them. */
PEMB_EXPORT void tessor_http_cleanup(void);

#endif
