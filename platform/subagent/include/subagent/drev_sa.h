/*
 * libvelorin_drev-sa: registration of the sub-agent service and of the instrumentation
 * (DREV-SA) libraries it should load.
 *
 * Library names are plain file names: letters, digits, '.', '_', '-' and '+', not starting
 * with '.', at most 255 characters; anything else is refused with 228 so that no path can
 * be smuggled in. Calls are recorded like those of libvelorin_fendra (see fendra.h).
 * Not for: loading the libraries, which happens in the server's own sub-agent protocol.
 */
#ifndef VELORIN_SUBAGENT_DREV_SA_H
#define VELORIN_SUBAGENT_DREV_SA_H

#include "status/status.h"
#include "subagent/subagent_export.h"

#ifdef __cplusplus
extern "C" {
#endif

SUBAGENT_EXPORT status_t drev_sa_register_service(void);
/* 233 for an empty name, 228 for a name that is not a plain library file name. */
SUBAGENT_EXPORT status_t drev_sa_add_library_parm(const char *library);

#ifdef __cplusplus
}
#endif

#endif
