// The client's module cache: modules fetched from servers, kept for later sessions.

#include "pemb/tessor_cache.h"

#include "pemb/tessor_cmd.h"

void tessor_cache_cleanup(server_cb_t *, session_cb_t *) {}
