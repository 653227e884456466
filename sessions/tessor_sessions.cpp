// Session profiles and the sessions file.

#include "pemb/tessor_sessions.h"

#include "pemb/tessor_cmd.h"

status_t save_sessions(server_cb_t *, const xmlChar *) { return ERR_NCX_OPERATION_NOT_SUPPORTED; }
