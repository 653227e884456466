// The controller mode of a server control block: queued tasks and remote requests

#include "pemb/tessor_tarqserver.h"

#include "pemb/tessor_cmd.h"

void tessor_tarqserver_cleanup(server_cb_t *) {}
