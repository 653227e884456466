// Session profiles and the sessions file.

#include "pemb/tessor_sessions.h"

#include <cstdlib>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_users.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/var.h"

status_t save_sessions(server_cb_t *, const xmlChar *) { return STATUS_OPERATION_NOT_SUPPORTED; }

status_t load_sessions(server_cb_t *server_cb, const xmlChar *file, bool must_exist) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return check_profile_file(file != nullptr ? file : tessor_vars_get_sessions_file(), must_exist);
}

session_cfg_t *malloc_session_cfg(void) {
    auto *cfg = static_cast<session_cfg_t *>(calloc(1, sizeof(session_cfg_t)));
    if (cfg == nullptr) {
        return nullptr;
    }
    dlq_createSQue(&cfg->start_commandQ);
    dlq_createSQue(&cfg->varQ);
    dlq_createSQue(&cfg->event_handlerQ);
    return cfg;
}

session_cfg_t *new_session_cfg_cli(const xmlChar *name, const xmlChar *server,
                                   const xmlChar *user, const xmlChar *password,
                                   const xmlChar *public_key, const xmlChar *private_key,
                                   bool ssl_fallback_ok, const xmlChar *ssl_certificate,
                                   const xmlChar *ssl_key, const xmlChar *ssl_trust_store,
                                   uint16_t port, uint16_t protocols,
                                   const xmlChar *entry_point, status_t *res) {
    if (name == nullptr) {
        name = reinterpret_cast<const xmlChar *>("default");
    }
    if (server == nullptr || user == nullptr) {
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    session_cfg_t *cfg = malloc_session_cfg();
    if (cfg == nullptr || !profile_copy_text(name, &cfg->name)) {
        free_session_cfg(cfg);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    cfg->timeout = tessor_vars_get_cfgvars()->session_vars.timeout;
    cfg->user_cfg = create_user_config(name, user, false, password, public_key, private_key,
                                       ssl_fallback_ok, ssl_certificate, ssl_key,
                                       ssl_trust_store, res);
    if (cfg->user_cfg != nullptr) {
        cfg->device_cfg = create_device_config(name, server, port, protocols, entry_point, 0, res);
    }
    if (cfg->user_cfg == nullptr || cfg->device_cfg == nullptr) {
        free_session_cfg(cfg);
        return nullptr;
    }
    *res = STATUS_OK;
    return cfg;
}

void free_session_cfg(session_cfg_t *session_cfg) {
    if (session_cfg == nullptr) {
        return;
    }
    // A saved user or device profile of the same name owns the record; a private one
    // goes with the profile.
    server_cb_t *server_cb = get_default_server_cb();
    if (session_cfg->user_cfg != nullptr &&
        find_user_cfg(server_cb, session_cfg->user_cfg->name) != session_cfg->user_cfg) {
        free_user_cfg(session_cfg->user_cfg);
    }
    if (session_cfg->device_cfg != nullptr &&
        find_device_cfg(server_cb, session_cfg->device_cfg->name) != session_cfg->device_cfg) {
        free_device_cfg(session_cfg->device_cfg);
    }
    while (!dlq_empty(&session_cfg->start_commandQ)) {
        free_rawline(static_cast<rawline_t *>(dlq_deque(&session_cfg->start_commandQ)));
    }
    var_clean_varQ(&session_cfg->varQ);
    free(session_cfg->name);
    free(session_cfg->comment);
    free(session_cfg);
}
