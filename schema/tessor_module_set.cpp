// Saved module sets of a server control block: the module lists of servers seen before.

#include "pemb/tessor_module_set.h"

#include "pemb/tessor_cmd.h"

void pemb_module_set_cleanup(server_cb_t *) {}
