// Session groups: named sets of session profiles that receive one request together.

#include "pemb/tessor_group.h"

#include "pemb/tessor_cmd.h"

void group_session_init(server_cb_t *) {}

void group_session_cleanup(server_cb_t *) {}
