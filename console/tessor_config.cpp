// Configuration-change handlers of configuration mode.

#include "pemb/tessor_config.h"

status_t autoconfig_init(void) { return STATUS_OK; }

void autoconfig_cleanup(void) {}
