// User profiles: login data (user name, password, keys, TLS files) kept per server

#include "pemb/tessor_users.h"

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"

status_t save_users(server_cb_t *, const xmlChar *) { return STATUS_OPERATION_NOT_SUPPORTED; }

status_t load_users(server_cb_t *server_cb, const xmlChar *file, bool must_exist) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return check_profile_file(file != nullptr ? file : tessor_vars_get_users_file(), must_exist);
}
