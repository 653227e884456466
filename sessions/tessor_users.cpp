// User profiles: login data (user name, password, keys, TLS files) kept per server
// control block, and the private login record of a session profile.

#include "pemb/tessor_users.h"

#include <cstdlib>
#include <cstring>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_devices.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"

status_t save_users(server_cb_t *, const xmlChar *) { return STATUS_OPERATION_NOT_SUPPORTED; }

status_t load_users(server_cb_t *server_cb, const xmlChar *file, bool must_exist) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return check_profile_file(file != nullptr ? file : tessor_vars_get_users_file(), must_exist);
}

user_cfg_t *create_user_config(const xmlChar *name, const xmlChar *user, bool no_password,
                               const xmlChar *password, const xmlChar *public_key,
                               const xmlChar *private_key, bool ssl_fallback_ok,
                               const xmlChar *ssl_certificate, const xmlChar *ssl_key,
                               const xmlChar *ssl_trust_store, status_t *res) {
    if (res == nullptr) {
        return nullptr;
    }
    if (name == nullptr || user == nullptr) {
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    auto *cfg = static_cast<user_cfg_t *>(calloc(1, sizeof(user_cfg_t)));
    bool ok = cfg != nullptr;
    if (ok) {
        cfg->no_password = no_password;
        cfg->ssl_fallback_ok = ssl_fallback_ok;
        ok = profile_copy_text(name, &cfg->name) && profile_copy_text(user, &cfg->user) &&
             profile_copy_text(password, &cfg->password) &&
             profile_copy_text(public_key, &cfg->public_key) &&
             profile_copy_text(private_key, &cfg->private_key) &&
             profile_copy_text(ssl_certificate, &cfg->ssl_certificate) &&
             profile_copy_text(ssl_key, &cfg->ssl_key) &&
             profile_copy_text(ssl_trust_store, &cfg->ssl_trust_store);
    }
    if (!ok) {
        free_user_cfg(cfg);
        *res = STATUS_INTERNAL_MEM;
        log_error("\nError: Create a user profile failed (%s)", get_error_string(*res));
        return nullptr;
    }
    *res = STATUS_OK;
    return cfg;
}

void free_user_cfg(user_cfg_t *user_cfg) {
    if (user_cfg == nullptr) {
        return;
    }
    if (user_cfg->password != nullptr) {
        explicit_bzero(user_cfg->password, strlen(reinterpret_cast<char *>(user_cfg->password)));
    }
    free(user_cfg->name);
    free(user_cfg->user);
    free(user_cfg->password);
    free(user_cfg->public_key);
    free(user_cfg->private_key);
    free(user_cfg->ssl_certificate);
    free(user_cfg->ssl_key);
    free(user_cfg->ssl_trust_store);
    free(user_cfg->comment);
    free(user_cfg);
}

user_cfg_t *find_user_cfg(server_cb_t *server_cb, const xmlChar *name) {
    if (server_cb == nullptr || name == nullptr) {
        return nullptr;
    }
    for (auto *cfg = static_cast<user_cfg_t *>(dlq_firstEntry(&server_cb->user_cfgQ));
         cfg != nullptr; cfg = static_cast<user_cfg_t *>(dlq_nextEntry(cfg))) {
        if (cfg->name != nullptr && xml_strcmp(cfg->name, name) == 0) {
            return cfg;
        }
    }
    return nullptr;
}
