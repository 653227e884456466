/*
 * libvelorin_agt: the server agent library that vexa-app carries for the instrumentation
 * libraries it hosts. vexa-app itself calls nothing here; it links the library so that the
 * libraries loaded into it find the agent.
 */
#ifndef VELORIN_SUBAGENT_AGT_H
#define VELORIN_SUBAGENT_AGT_H

#include "subagent/subagent_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Version text of the agent library. */
SUBAGENT_EXPORT const char *agt_library_version(void);

#ifdef __cplusplus
}
#endif

#endif
