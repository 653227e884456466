// Event-handler profiles: user scripts run when a session receives certain
// notifications, kept per server control block and saved in their file.

#include "pemb/tessor_event_handlers.h"

#include <cstdlib>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_profile_store.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/val.h"

namespace {

const xmlChar *X(const char *text) { return reinterpret_cast<const xmlChar *>(text); }
const char *C(const xmlChar *text) { return reinterpret_cast<const char *>(text); }

// The nodes of an "eventid" entry, in the order they are written.
enum handler_node_t { HN_NAME, HN_MODULE_NAME, HN_EVENT_NAME, HN_SCRIPT, HN_SHELL_SCRIPT, HN_COUNT };
const char *const kHandlerNodes[HN_COUNT] = {"name", "module-name", "event-name", "script",
                                             "shell-script"};

const profile_store_t kHandlerStore = {TESSOR_FILE_EVENT_HANDLERS, "saved-event-handlers",
                                       "saved event_handlers", "event_handler",
                                       "event_handlers"};

// A "script" entry: refused, and skipped with its warning so the entries after it load.
status_t take_handler_entry(server_cb_t *server_cb, val_value_t *entry, const xmlChar **name,
                            void *) {
    *name = profile_entry_text(entry, "name", true);
    status_t res = STATUS_OK;
    event_handler_cfg_t *cfg = create_a_new_event_handler(entry, false, &res);
    if (cfg == nullptr) {
        if (res == STATUS_OPERATION_FAILED) {
            log_warn("\nWarning: saved event_handler '%s' skipped\n", *name != nullptr ? C(*name) : "");
            return STATUS_OK;
        }
        log_error("\nError: Create a event_handler config failed (%s)", get_error_string(res));
        return res;
    }
    if (xml_strcmp(cfg->name, X("default")) == 0 || find_event_handler_cfg(server_cb, cfg->name) != nullptr) {
        log_error("\nError: skipping saved event_handler '%s'; name already used", C(cfg->name));
        free_event_handler_cfg(cfg);
        return STATUS_OK;
    }
    log_debug("\nAdding saved event_handler '%s'", C(cfg->name));
    dlq_enque(cfg, &server_cb->event_handler_cfgQ);
    return STATUS_OK;
}

status_t build_handlers(server_cb_t *server_cb, val_value_t *top, void *) {
    status_t res = STATUS_OK;
    for (event_handler_cfg_t *cfg = get_first_event_handler_cfg(server_cb);
         cfg != nullptr && res == STATUS_OK; cfg = get_next_event_handler_cfg(cfg)) {
        val_value_t *entry = profile_add_entry(top, "eventid", cfg->name, "event_handler", &res);
        const auto add = [&](handler_node_t n, const xmlChar *text) {
            if (res == STATUS_OK && text != nullptr) {
                res = profile_add_leaf(entry, kHandlerNodes[n], text, "event_handler");
            }
        };
        add(HN_MODULE_NAME, cfg->module_name);
        add(HN_EVENT_NAME, cfg->event_name);
        add(HN_SCRIPT, cfg->script);
        add(HN_SHELL_SCRIPT, cfg->shell_script);
    }
    return res;
}

}  // namespace

event_handler_cfg_t *create_event_handler_config(const xmlChar *name, const xmlChar *module_name,
                                                 const xmlChar *event_name, const xmlChar *script,
                                                 const xmlChar *shell_script, status_t *res) {
    if (res == nullptr) {
        return nullptr;
    }
    if (name == nullptr || module_name == nullptr || event_name == nullptr ||
        (script == nullptr && shell_script == nullptr)) {
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    auto *cfg = static_cast<event_handler_cfg_t *>(calloc(1, sizeof(event_handler_cfg_t)));
    if (cfg == nullptr || !profile_copy_text(name, &cfg->name) ||
        !profile_copy_text(module_name, &cfg->module_name) ||
        !profile_copy_text(event_name, &cfg->event_name) ||
        !profile_copy_text(script, &cfg->script) ||
        !profile_copy_text(shell_script, &cfg->shell_script)) {
        free_event_handler_cfg(cfg);
        *res = STATUS_INTERNAL_MEM;
        log_error("\nError: Create a event_handler profile failed (%s)", get_error_string(*res));
        return nullptr;
    }
    *res = STATUS_OK;
    return cfg;
}

event_handler_cfg_t *create_a_new_event_handler(const val_value_t *entry, bool create_mode,
                                                status_t *res) {
    const xmlChar *name = profile_entry_text(entry, create_mode ? "create" : "name", true);
    const xmlChar *module_name = profile_entry_text(entry, kHandlerNodes[HN_MODULE_NAME], false);
    if (name == nullptr || module_name == nullptr) {
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    if (profile_entry_text(entry, kHandlerNodes[HN_SCRIPT], true) != nullptr) {
        log_warn("\nWarning:The choice of shell-script is supported for script-type for now.");
        *res = STATUS_OPERATION_FAILED;
        return nullptr;
    }
    const xmlChar *event_name = profile_entry_text(entry, kHandlerNodes[HN_EVENT_NAME], false);
    const xmlChar *shell = profile_entry_text(entry, kHandlerNodes[HN_SHELL_SCRIPT], false);
    auto *cfg = static_cast<event_handler_cfg_t *>(calloc(1, sizeof(event_handler_cfg_t)));
    if (cfg == nullptr || !profile_copy_text(name, &cfg->name) ||
        !profile_copy_text(module_name, &cfg->module_name) ||
        !profile_copy_text(event_name, &cfg->event_name) ||
        !profile_copy_text(shell, &cfg->shell_script)) {
        free_event_handler_cfg(cfg);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    *res = STATUS_OK;
    return cfg;
}

void free_event_handler_cfg(event_handler_cfg_t *cfg) {
    if (cfg == nullptr) {
        return;
    }
    free(cfg->name);
    free(cfg->module_name);
    free(cfg->event_name);
    free(cfg->script);
    free(cfg->shell_script);
    free(cfg);
}

void clean_event_handler_cfgQ(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    while (!dlq_empty(&server_cb->event_handler_cfgQ)) {
        free_event_handler_cfg(
            static_cast<event_handler_cfg_t *>(dlq_deque(&server_cb->event_handler_cfgQ)));
    }
}

event_handler_cfg_t *get_first_event_handler_cfg(server_cb_t *server_cb) {
    return server_cb != nullptr
               ? static_cast<event_handler_cfg_t *>(dlq_firstEntry(&server_cb->event_handler_cfgQ))
               : nullptr;
}

event_handler_cfg_t *get_next_event_handler_cfg(event_handler_cfg_t *cfg) {
    return cfg != nullptr ? static_cast<event_handler_cfg_t *>(dlq_nextEntry(cfg)) : nullptr;
}

event_handler_cfg_t *find_event_handler_cfg(server_cb_t *server_cb, const xmlChar *name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (event_handler_cfg_t *cfg = get_first_event_handler_cfg(server_cb); cfg != nullptr;
         cfg = get_next_event_handler_cfg(cfg)) {
        if (xml_strcmp(cfg->name, name) == 0) {
            return cfg;
        }
    }
    return nullptr;
}

bool check_event_handler_is_in_use(server_cb_t *server_cb, const xmlChar *name) {
    // Session profiles name their handlers (references by name, never pointers).
    for (session_cfg_t *scfg = get_first_session_cfg(server_cb); scfg != nullptr;
         scfg = get_next_session_cfg(scfg)) {
        if (session_cfg_uses_event_handler(scfg, name)) {
            return true;
        }
    }
    return false;
}

status_t delete_one_event_handler(server_cb_t *server_cb, const xmlChar *name) {
    if (check_event_handler_is_in_use(server_cb, name)) {
        log_error("\nError: cannot delete event_handler '%s' because it is in use.", C(name));
        return STATUS_OPERATION_FAILED;
    }
    event_handler_cfg_t *cfg = find_event_handler_cfg(server_cb, name);
    if (cfg != nullptr) {
        dlq_remove(cfg);
        free_event_handler_cfg(cfg);
    }
    return STATUS_OK;
}

status_t save_event_handlers(server_cb_t *server_cb, const xmlChar *file) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return profile_store_save(server_cb, &kHandlerStore,
                              file != nullptr ? file : tessor_vars_get_event_handlers_file(),
                              build_handlers, nullptr);
}

status_t load_event_handlers(server_cb_t *server_cb, const xmlChar *file, bool must_exist) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = profile_store_load(
        server_cb, &kHandlerStore, file != nullptr ? file : tessor_vars_get_event_handlers_file(),
        must_exist, &server_cb->event_handlers_file_found, take_handler_entry, nullptr);
    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG) {
        log_debug("\n load_event_handlers.");
        show_event_handlers_cfg(server_cb, HELP_MODE_NORMAL);
    }
    return res;
}

void show_event_handler_cfg(server_cb_t *, const event_handler_cfg_t *cfg, uint32_t mode) {
    if (cfg == nullptr) {
        return;
    }
    if (mode == HELP_MODE_BRIEF) {
        log_info("\nEvent Handler '%s'", C(cfg->name));
        return;
    }
    if (mode != HELP_MODE_NORMAL && mode != HELP_MODE_FULL) {
        set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        return;
    }
    log_info("\n   Event Handler '%s'\n      module-name=%s\n      event-name=%s", C(cfg->name),
             C(cfg->module_name), cfg->event_name != nullptr ? C(cfg->event_name) : "");
    if (cfg->script != nullptr) {
        log_info("\n      script=%s", C(cfg->script));
    } else if (cfg->shell_script != nullptr) {
        log_info("\n      shell-script=%s", C(cfg->shell_script));
    }
}

void show_event_handlers_cfg(server_cb_t *server_cb, uint32_t mode) {
    if (server_cb == nullptr ||
        !profile_list_head(&kHandlerStore, dlq_count(&server_cb->event_handler_cfgQ),
                           server_cb->event_handlers_file_found, server_cb->event_handlers_file,
                           tessor_vars_get_event_handlers_file())) {
        return;
    }
    for (event_handler_cfg_t *cfg = get_first_event_handler_cfg(server_cb); cfg != nullptr;
         cfg = get_next_event_handler_cfg(cfg)) {
        show_event_handler_cfg(server_cb, cfg, mode);
    }
}

status_t do_event_handler_cfg(server_cb_t *server_cb, session_cb_t *session_cb,
                              obj_template_t *rpc, const xmlChar *line, uint32_t len) {
    status_t res = STATUS_OK;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != STATUS_OK && res != STATUS_SKIPPED) {
        val_free_value(valset);
        return res;
    }
    res = STATUS_OK;
    log_debug("\n do_event_handler_cfg.");
    const xmlChar *del = profile_parm_text(valset, "delete");
    const xmlChar *save = profile_parm_text(valset, "save");
    const xmlChar *create = profile_parm_text(valset, "create");
    const xmlChar *show = profile_parm_text(valset, "show");
    if (del != nullptr) {
        if (dlq_empty(&server_cb->event_handler_cfgQ)) {
            log_info("\nNo saved event_handlers found");
        } else if (find_event_handler_cfg(server_cb, del) == nullptr) {
            log_error("\nError: saved event_handler '%s' not found", C(del));
        } else if (check_event_handler_is_in_use(server_cb, del)) {
            log_error("\nError: cannot delete event_handler '%s' because event_handler profile "
                      "in use.",
                      C(del));
            res = STATUS_OPERATION_FAILED;
        } else {
            res = delete_one_event_handler(server_cb, del);
            log_info("\nDeleted saved event_handler '%s' ", C(del));
            update_tessor_param_change_flag(TESSOR_FILE_EVENT_HANDLERS, true);
        }
    } else if (save != nullptr) {
        if (find_event_handler_cfg(server_cb, save) == nullptr) {
            log_warn("\nWarning:This event handler is not configured.");
        } else {
            const xmlChar *file = tessor_vars_get_event_handlers_file();
            res = save_event_handlers(server_cb, file);
            if (res == STATUS_OK) {
                log_info("\nSaved '%s' event_handler to '%s'\n", C(save), C(file));
            } else if (res != STATUS_CANCELED) {
                log_error("\nSave event_handlers to '%s' failed (%s)\n", C(file),
                          get_error_string(res));
            }
        }
    } else if (create != nullptr) {
        const xmlChar *module_name = profile_parm_text(valset, "module-name");
        const xmlChar *event_name = profile_parm_text(valset, "event-name");
        if (module_name != nullptr && event_name != nullptr) {
            log_debug("\nThe event_handler id '%s' ", C(create));
            log_debug("\nThe event_handler module name '%s' ", C(module_name));
            log_debug("\nThe event_handler event name '%s' ", C(event_name));
            if (find_event_handler_cfg(server_cb, create) != nullptr) {
                log_error("\nThis event_handler-id already exists '%s' ", C(create));
                res = STATUS_ENTRY_EXISTS;
            } else {
                event_handler_cfg_t *cfg = create_a_new_event_handler(valset, true, &res);
                if (cfg != nullptr) {
                    dlq_enque(cfg, &server_cb->event_handler_cfgQ);
                    log_info("\nA new event_handler is created: event_handler-id=%s", C(create));
                    show_event_handler_cfg(server_cb, cfg, HELP_MODE_FULL);
                }
            }
        }
    } else if (show != nullptr) {
        event_handler_cfg_t *cfg = find_event_handler_cfg(server_cb, show);
        if (cfg == nullptr) {
            log_error("\nError: saved event_handler '%s' not found", C(show));
        } else {
            show_event_handler_cfg(server_cb, cfg, profile_help_mode(valset));
        }
    } else {
        log_info("\nNo default saved event_handler found");
    }
    log_info("\n");
    val_free_value(valset);
    return res;
}

status_t do_event_handlers_cfg(server_cb_t *server_cb, session_cb_t *session_cb,
                               obj_template_t *rpc, const xmlChar *line, uint32_t len) {
    status_t res = STATUS_OK;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res != STATUS_OK && res != STATUS_SKIPPED) {
        val_free_value(valset);
        return res;
    }
    res = STATUS_OK;
    const xmlChar *load = profile_parm_text(valset, "load");
    const xmlChar *save = profile_parm_text(valset, "save");
    if (profile_parm_text(valset, "clear") != nullptr) {
        if (dlq_empty(&server_cb->event_handler_cfgQ)) {
            log_info("\nNo saved event_handlers found\n");
        } else if (server_connected(server_cb)) {
            log_error("\nError: user(s) active, cannot clear all event_handlers\n");
        } else {
            // Session profiles refer to handlers by name: nothing points into the list.
            log_info("\nDeleting %u saved event_handlers\n",
                     dlq_count(&server_cb->event_handler_cfgQ));
            clean_event_handler_cfgQ(server_cb);
            update_tessor_param_change_flag(TESSOR_FILE_EVENT_HANDLERS, true);
        }
    } else if (load != nullptr) {
        res = profile_list_load(server_cb, &kHandlerStore, load,
                                profile_parm_typed(valset, "load"),
                                tessor_vars_get_event_handlers_file(), load_event_handlers);
    } else if (save != nullptr) {
        res = profile_list_save(server_cb, &kHandlerStore, save,
                                tessor_vars_get_event_handlers_file(),
                                dlq_count(&server_cb->event_handler_cfgQ), save_event_handlers,
                                &server_cb->event_handlers_file);
    } else {
        show_event_handlers_cfg(server_cb, profile_help_mode(valset));
    }
    log_info("\n");
    val_free_value(valset);
    return res;
}

status_t script_event_notif_init(void) { return STATUS_OK; }

void script_event_notif_cleanup(void) {}
