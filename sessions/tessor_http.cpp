// RESTCONF and YANG-API request objects.

#include "pemb/tessor_http.h"

status_t tessor_http_init(void) { return STATUS_OK; }

void tessor_http_cleanup(void) {}
