// Session control blocks: creation, queueing by name, lookup and release.

#include "pemb/tessor_session_cb.h"

#include <cstdlib>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_vars.h"
#include "mgr/mgr.h"
#include "qorv/log.h"
#include "qorv/val.h"

namespace {

const xmlChar *X(const char *text) { return reinterpret_cast<const xmlChar *>(text); }

session_cb_t *first_session(server_cb_t *server_cb) {
    return static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
}

session_cb_t *next_session(session_cb_t *session_cb) {
    return static_cast<session_cb_t *>(dlq_nextEntry(session_cb));
}

session_cb_t *default_session(server_cb_t *server_cb) {
    for (session_cb_t *scb = first_session(server_cb); scb != nullptr; scb = next_session(scb)) {
        if (scb->session_cfg == nullptr && scb->is_default) {
            return scb;
        }
    }
    return nullptr;
}

}  // namespace

session_cb_t *new_session_cb(server_cb_t *, session_cfg_t *session_cfg) {
    auto *session_cb = static_cast<session_cb_t *>(calloc(1, sizeof(session_cb_t)));
    if (session_cb == nullptr) {
        return nullptr;
    }
    session_cb->session_cfg = session_cfg;
    dlq_createSQue(&session_cb->modptrQ);
    dlq_createSQue(&session_cb->config_editQ);
    session_cb->state = MGR_STATE_CREATED;
    session_cb->command_mode = CMD_MODE_NORMAL;

    cfgvars_t *cfg = tessor_vars_get_cfgvars();
    session_cb->rpc_stats_file = cfg->time_rpcs_stats_file;
    session_cb->autoconfig_saved = cfg->session_vars.autoconfig;
    status_t res = tessor_vars_set_session(&session_cb->session_vars, &cfg->session_vars);
    if (res != STATUS_OK) {
        log_error("\nError: create session vars failed (%s)\n", get_error_string(res));
        free_session_cb(session_cb);
        return nullptr;
    }
    tstamp_datetime(session_cb->created);
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG3) {
        log_debug4("\nCreated session_cb '%p'", static_cast<void *>(session_cb));
    }
    return session_cb;
}

session_cb_t *add_session_cb(server_cb_t *server_cb, session_cfg_t *session_cfg) {
    if (server_cb == nullptr) {
        return nullptr;
    }
    session_cb_t *session_cb = new_session_cb(server_cb, session_cfg);
    if (session_cb == nullptr) {
        return nullptr;
    }
    session_cb->cfg_owned = false;
    const xmlChar *name = get_session_name(session_cb);
    for (session_cb_t *scb = first_session(server_cb); scb != nullptr; scb = next_session(scb)) {
        // Records without a profile keep their place at the front.
        if (scb->session_cfg == nullptr || scb->session_cfg->name == nullptr) {
            continue;
        }
        if (xml_strcmp(scb->session_cfg->name, name) > 0) {
            dlq_insertAhead(session_cb, scb);
            return session_cb;
        }
    }
    dlq_enque(session_cb, &server_cb->session_cbQ);
    return session_cb;
}

void free_session_cb(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return;
    }
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG3) {
        log_debug4("\nFreeing session_cb '%p'", static_cast<void *>(session_cb));
    }
    if (session_cb->rpc_stats_fp != nullptr) {
        fclose(session_cb->rpc_stats_fp);
    }
    free(session_cb->rpc_stats_path);
    tessor_vars_clean_session(&session_cb->session_vars);
    if (session_cb->cfg_owned && session_cb->session_cfg == nullptr) {
        log_error("\nSession_cfg is NULL but new flag set");
    }
    session_cb->session_cfg = nullptr;
    free(session_cb->deferred_line);
    while (!dlq_empty(&session_cb->modptrQ)) {
        free_modptr(static_cast<modptr_t *>(dlq_deque(&session_cb->modptrQ)));
    }
    free(session_cb->config_id);
    free(session_cb->entry_point);
    while (!dlq_empty(&session_cb->config_editQ)) {
        free_config_edit(static_cast<config_edit_t *>(dlq_deque(&session_cb->config_editQ)));
    }
    val_free_value(session_cb->config_etree);
    free(session_cb);
}

void clean_session_cbQ(server_cb_t *server_cb, bool all) {
    if (server_cb == nullptr) {
        return;
    }
    session_cb_t *scb = first_session(server_cb);
    while (scb != nullptr) {
        session_cb_t *next = next_session(scb);
        if (all || !scb->is_default) {
            dlq_remove(scb);
            if (server_cb->cur_session_cb == scb) {
                server_cb->cur_session_cb = nullptr;
            }
            free_session_cb(scb);
        }
        scb = next;
    }
    // The current session must never point at a freed record.
    if (server_cb->cur_session_cb == nullptr) {
        server_cb->cur_session_cb = default_session(server_cb);
    }
}

void delete_one_session_cb(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr || session_cb->is_default) {
        return;
    }
    if (server_cb->cur_session_cb == session_cb) {
        server_cb->cur_session_cb = default_session(server_cb);
    }
    dlq_remove(session_cb);
    free_session_cb(session_cb);
}

session_cb_t *find_session_cb(server_cb_t *server_cb, const xmlChar *name) {
    if (server_cb == nullptr || name == nullptr) {
        return nullptr;
    }
    if (xml_strcmp(name, X("default")) == 0) {
        return default_session(server_cb);
    }
    for (session_cb_t *scb = first_session(server_cb); scb != nullptr; scb = next_session(scb)) {
        if (scb->session_cfg != nullptr && scb->session_cfg->name != nullptr &&
            xml_strcmp(scb->session_cfg->name, name) == 0) {
            return scb;
        }
    }
    return nullptr;
}

const xmlChar *get_session_name(const session_cb_t *session_cb) {
    if (session_cb != nullptr && session_cb->session_cfg != nullptr &&
        session_cb->session_cfg->name != nullptr) {
        return session_cb->session_cfg->name;
    }
    return X("default");
}

bool session_connected(const session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return false;
    }
    switch (session_cb->state) {
    case MGR_STATE_CONNECTING:
    case MGR_STATE_READY:
    case MGR_STATE_WAIT_REPLY:
    case MGR_STATE_WAIT_CANCEL:
    case MGR_STATE_WAIT_CLOSE:
        return true;
    default:
        return false;
    }
}

uint32_t session_connected_count(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return 0;
    }
    uint32_t count = 0;
    for (session_cb_t *scb = first_session(server_cb); scb != nullptr; scb = next_session(scb)) {
        if (session_connected(scb)) {
            ++count;
        }
    }
    return count;
}

void server_clear_context_reconnect(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    free(server_cb->reconnect_session_name);
    server_cb->reconnect_session_name = nullptr;
    free(server_cb->reconnect_saved_cur_name);
    server_cb->reconnect_saved_cur_name = nullptr;
    server_cb->reconnect_in_progress = false;
}

status_t update_session_cb_vars(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return tessor_vars_set_session(&session_cb->session_vars,
                                   &tessor_vars_get_cfgvars()->session_vars);
}

void tessor_session_handler(void) {
    server_cb_view_t view = all_server_cbs();
    for (auto &entry : *view.storage) {
        server_cb_t *server_cb = entry.second;
        if (server_cb == nullptr) {
            continue;
        }
        session_cb_t *next = nullptr;
        for (session_cb_t *scb = first_session(server_cb); scb != nullptr; scb = next) {
            next = next_session(scb);
            bool current = (scb == server_cb->cur_session_cb);
            if (mgr_shutdown_requested()) {
                scb->state = MGR_STATE_SHUTDOWN;
                if (current) {
                    scb->ready = false;
                }
                return;
            }
            if (current) {
                scb->ready = false;
            }
            switch (scb->state) {
            case MGR_STATE_CREATED:
                mgr_clear_break();
                break;
            case MGR_STATE_IDLE:
                mgr_clear_break();
                // Nothing outstanding: the current session takes the next line.
                if (scb->command_mode == CMD_MODE_NORMAL && current) {
                    scb->ready = true;
                }
                break;
            default:
                // Connected states need the connect code; no session reaches them yet.
                break;
            }
        }
    }
}

void tessor_session_closed_handler(ses_id_t) {}

void tessor_session_closed_handler_cleanup(bool) {}

status_t tessor_server_connect(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    log_debug("\ntessor_connect: start local session");
    log_error("\nError: connect failed (%s)\n", get_error_string(STATUS_OPERATION_NOT_SUPPORTED));
    return STATUS_OPERATION_NOT_SUPPORTED;
}

status_t do_connect_ex(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *,
                       const xmlChar *, uint32_t, bool) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    (void)session_cb;
    log_error("\nError: connect failed (%s)\n", get_error_string(STATUS_OPERATION_NOT_SUPPORTED));
    return STATUS_OPERATION_NOT_SUPPORTED;
}
