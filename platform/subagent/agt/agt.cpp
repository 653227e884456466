// The server agent library carried by vexa-app for the libraries it hosts.

#include "subagent/agt.h"

extern "C" SUBAGENT_EXPORT const char *agt_library_version(void) {
    return "1.0";
}
