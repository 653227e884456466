// User profiles: login data (user name, password, keys, TLS files) kept per server

#include "pemb/tessor_users.h"

#include "pemb/tessor_cmd.h"

status_t save_users(server_cb_t *, const xmlChar *) { return ERR_NCX_OPERATION_NOT_SUPPORTED; }
