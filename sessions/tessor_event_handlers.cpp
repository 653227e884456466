// Event-handler profiles: user scripts run when a session receives certain
// notifications, kept per server control block and saved in their file.

#include "pemb/tessor_event_handlers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_devices.h"
#include "pemb/tessor_notif.h"
#include "pemb/tessor_session_cmds.h"
#include "pemb/tessor_shell.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_profile_store.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/qorv_core.h"
#include "qorv/qorv_file.h"
#include "qorv/qorvmod.h"
#include "qorv/ses.h"
#include "qorv/val.h"
#include "qorv/xml_wr.h"

namespace {

// The nodes of an "eventid" entry, in the order they are written.
enum handler_node_t { HN_NAME, HN_MODULE_NAME, HN_EVENT_NAME, HN_SCRIPT, HN_SHELL_SCRIPT, HN_COUNT };
// Indexed by handler_node_t, so the order here must follow the enum; a name out of place would
// save and read a text under the wrong node.
const char *const kHandlerNodes[HN_COUNT] = {"name", "module-name", "event-name", "script",
                                             "shell-script"};

// Shared by loading, saving, the list heading and both command tables below, so a change here
// reaches all of them.
const profile_store_t kHandlerStore = {TESSOR_FILE_EVENT_HANDLERS, "saved-event-handlers",
                                       "saved event_handlers", "event_handler",
                                       "event_handlers"};

// A "script" entry: refused, and skipped with its warning so the entries after it load.
status_t take_handler_entry(server_cb_t *server_cb, val_value_t *entry, const xmlChar **name,
                            void *cookie) {
    // The cookie is the ProfileNames object that load_event_handlers keeps for the length of one
    // load.
    auto *names = static_cast<ProfileNames *>(cookie);
    *name = profile_entry_text(entry, "name", true);
    status_t res = STATUS_OK;
    event_handler_cfg_t *cfg = create_a_new_event_handler(entry, false, &res);
    if (cfg == nullptr) {
        // create_a_new_event_handler gives STATUS_OPERATION_FAILED for a "script" entry alone,
        // which is why this code can mean "skip". A missing name or lack of memory has another
        // status and is returned as an error.
        if (res == STATUS_OPERATION_FAILED) {
            log_warn("\nWarning: saved event_handler '%s' skipped\n", *name != nullptr ? C(*name) : "");
            return STATUS_OK;
        }
        log_error("\nError: Create a event_handler config failed (%s)", get_error_string(res));
        return res;
    }
    // "default" is refused as a saved name, and so is a name already taken. The new handler is not
    // in the queue yet, so it is freed here, and STATUS_OK lets the load go on.
    if (xml_strcmp(cfg->name, X("default")) == 0 ||
        names->taken<event_handler_cfg_t>(&server_cb->event_handler_cfgQ, entry, cfg->name)) {
        log_error("\nError: skipping saved event_handler '%s'; name already used", C(cfg->name));
        free_event_handler_cfg(cfg);
        return STATUS_OK;
    }
    log_debug("\nAdding saved event_handler '%s'", C(cfg->name));
    // The name is recorded so that a second entry with the same name later in the load is found as
    // a duplicate. After the enqueue below, the server control block's queue owns the handler.
    names->add(cfg->name);
    dlq_enque(cfg, &server_cb->event_handler_cfgQ);
    return STATUS_OK;
}

// Turns the handler queue into "eventid" entries under 'top'. The first failure stops the loop and
// its status is returned, so 'top' may then hold part of the list.
status_t build_handlers(server_cb_t *server_cb, val_value_t *top, void *) {
    status_t res = STATUS_OK;
    for (event_handler_cfg_t *cfg = get_first_event_handler_cfg(server_cb);
         cfg != nullptr && res == STATUS_OK; cfg = get_next_event_handler_cfg(cfg)) {
        val_value_t *entry = profile_add_entry(top, "eventid", cfg->name, "event_handler", &res);
        // Does nothing once res has failed, so the four calls below need no checks of their own
        // and 'entry' is not used after a failed profile_add_entry. Null texts are left out of the
        // file.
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

// Builds a handler from separate texts; at least one of script and shell_script must be given. The
// result is in no queue: the caller owns it and releases it with free_event_handler_cfg. Apart
// from a null 'res', the outcome is told in *res.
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
    // The zeroed memory matters: if a copy below fails, the members not yet reached are null and
    // free_event_handler_cfg can release the half-built handler.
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

// Builds a handler from a value tree, either a saved entry, named by "name", or the parameters of
// a command, named by "create". 'res' must not be null, since it is written without a test. On
// success the caller owns the result and puts it in a queue.
event_handler_cfg_t *create_a_new_event_handler(const val_value_t *entry, bool create_mode,
                                                status_t *res) {
    const xmlChar *name = profile_entry_text(entry, create_mode ? "create" : "name", true);
    const xmlChar *module_name = profile_entry_text(entry, kHandlerNodes[HN_MODULE_NAME], false);
    if (name == nullptr || module_name == nullptr) {
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    // Tested before anything is allocated. The status set here is the one take_handler_entry reads
    // as "skip this entry", so another failure in this function must not use it.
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
        // cfg may be null here, when calloc itself failed; free_event_handler_cfg accepts that.
        free_event_handler_cfg(cfg);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    *res = STATUS_OK;
    return cfg;
}

// The handler must be out of its queue before this call, as nothing here unlinks it. A null cfg is
// ignored, and null members are fine for free().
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

// Makes a full copy with its own texts, so that the copy and its source can be freed in either
// order. A null 'name' keeps the source's name.
event_handler_cfg_t *new_event_handler_cfg_clone(const xmlChar *name,
                                                 const event_handler_cfg_t *src, status_t *res) {
    if (res == nullptr) {
        return nullptr;
    }
    if (src == nullptr) {
        log_error("\nError: Missing current event_handler info");
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    auto *cfg = static_cast<event_handler_cfg_t *>(calloc(1, sizeof(event_handler_cfg_t)));
    if (cfg == nullptr || !profile_copy_text(name != nullptr ? name : src->name, &cfg->name) ||
        !profile_copy_text(src->module_name, &cfg->module_name) ||
        !profile_copy_text(src->event_name, &cfg->event_name) ||
        !profile_copy_text(src->script, &cfg->script) ||
        !profile_copy_text(src->shell_script, &cfg->shell_script)) {
        free_event_handler_cfg(cfg);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    *res = STATUS_OK;
    return cfg;
}

// Searches the copies held by one session profile, not the server's list, which
// find_event_handler_cfg covers. Names must match exactly, case included.
event_handler_cfg_t *find_session_event_handler(const session_cfg_t *cfg, const xmlChar *name) {
    if (cfg == nullptr || name == nullptr) {
        return nullptr;
    }
    for (auto *copy = static_cast<event_handler_cfg_t *>(dlq_firstEntry(&cfg->event_handlerQ));
         copy != nullptr; copy = static_cast<event_handler_cfg_t *>(dlq_nextEntry(copy))) {
        if (xml_strcmp(copy->name, name) == 0) {
            return copy;
        }
    }
    return nullptr;
}

status_t session_cfg_copy_event_handler(session_cfg_t *cfg, const event_handler_cfg_t *src) {
    if (cfg == nullptr || src == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // A copy of that name already held counts as success and is left as it is, even if 'src' has
    // other texts by now.
    if (find_session_event_handler(cfg, src->name) != nullptr) {
        return STATUS_OK;
    }
    status_t res = STATUS_OK;
    event_handler_cfg_t *copy = new_event_handler_cfg_clone(nullptr, src, &res);
    if (copy != nullptr) {
        // From here the session profile owns the copy, and clean_session_event_handlers frees it.
        // If the clone failed, the queue is unchanged and res tells why.
        dlq_enque(copy, &cfg->event_handlerQ);
    }
    return res;
}

// Takes each copy off the queue before freeing it, so the queue is empty and usable afterwards. A
// null cfg ends the loop at once.
void clean_session_event_handlers(session_cfg_t *cfg) {
    while (cfg != nullptr && !dlq_empty(&cfg->event_handlerQ)) {
        free_event_handler_cfg(static_cast<event_handler_cfg_t *>(dlq_deque(&cfg->event_handlerQ)));
    }
}

void show_event_handler_session(server_cb_t *server_cb, const session_cfg_t *cfg, uint32_t mode) {
    if (cfg == nullptr) {
        return;
    }
    for (auto *copy = static_cast<event_handler_cfg_t *>(dlq_firstEntry(&cfg->event_handlerQ));
         copy != nullptr; copy = static_cast<event_handler_cfg_t *>(dlq_nextEntry(copy))) {
        show_event_handler_cfg(server_cb, copy, mode);
    }
}

void clean_event_handler_cfgQ(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    // Each handler leaves the queue before it is freed, so the queue does not refer to freed
    // memory at any step and can be filled again.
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

// Reads the link inside cfg, so a loop that removes or frees handlers must fetch the next one
// first.
event_handler_cfg_t *get_next_event_handler_cfg(event_handler_cfg_t *cfg) {
    return cfg != nullptr ? static_cast<event_handler_cfg_t *>(dlq_nextEntry(cfg)) : nullptr;
}

// Returns the queue's own handler, not a copy, so the pointer is good until that handler is
// deleted or the list is cleared. A null server_cb gives null, through
// get_first_event_handler_cfg.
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

// Looks through the saved session profiles, connected or not, and stops at the first that uses the
// name. For use by connected sessions see check_event_handler_is_connected.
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
    // The check must come before the removal: session profiles refer to the handler by name, and
    // deleting it would leave them with a name that finds nothing.
    if (check_event_handler_is_in_use(server_cb, name)) {
        log_error("\nError: cannot delete event_handler '%s' because it is in use.", C(name));
        return STATUS_OPERATION_FAILED;
    }
    event_handler_cfg_t *cfg = find_event_handler_cfg(server_cb, name);
    // An unknown name is no error; the function then returns STATUS_OK with the list unchanged.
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
    // A null 'file' stands for the default path from tessor_vars. build_handlers supplies the
    // content from the current queue, so handlers in memory are what gets written.
    return profile_store_save(server_cb, &kHandlerStore,
                              file != nullptr ? file : tessor_vars_get_event_handlers_file(),
                              build_handlers, nullptr);
}

status_t load_event_handlers(server_cb_t *server_cb, const xmlChar *file, bool must_exist) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // Lives for this one load and is handed to take_handler_entry as its cookie, so names are
    // checked for duplicates across the entries of the file.
    ProfileNames names;
    const xmlChar *path = file != nullptr ? file : tessor_vars_get_event_handlers_file();
    status_t res = profile_store_load(server_cb, &kHandlerStore, path, must_exist,
                                      &server_cb->event_handlers_file_found, take_handler_entry,
                                      &names);
    // Called whatever res is, with the path just used and the builder that save_event_handlers
    // uses. It does not change the status returned.
    profile_store_loaded(server_cb, &kHandlerStore, path, build_handlers, nullptr);
    // The listing below is printed through log_info, so without this test it would appear at lower
    // log levels too.
    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG) {
        log_debug("\n load_event_handlers.");
        show_event_handlers_cfg(server_cb, HELP_MODE_NORMAL);
    }
    return res;
}

// Brief mode prints the name alone; normal and full print the same details. If a handler has both
// script and shell_script, just the script is shown, the one script_event_notif_handler would also
// pick.
void show_event_handler_cfg(server_cb_t *, const event_handler_cfg_t *cfg, uint32_t mode) {
    if (cfg == nullptr) {
        return;
    }
    if (mode == HELP_MODE_BRIEF) {
        log_info("\nEvent Handler '%s'", C(cfg->name));
        return;
    }
    if (mode != HELP_MODE_NORMAL && mode != HELP_MODE_FULL) {
        // Another mode is a caller's mistake: it is recorded as an internal error and nothing is
        // printed.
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
    // The null test must stay first, because the arguments of profile_list_head read server_cb.
    // When that call returns false, no handlers are listed.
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

namespace {

// "save": the whole list goes to the default file when the handler named exists.
status_t save_handler_file(server_cb_t *server_cb, const val_value_t *, const xmlChar *save) {
    // The name given decides just whether to save. An unknown one ends with a warning and
    // STATUS_OK, and the file is not touched.
    if (find_event_handler_cfg(server_cb, save) == nullptr) {
        log_warn("\nWarning:This event handler is not configured.");
        return STATUS_OK;
    }
    const xmlChar *file = tessor_vars_get_event_handlers_file();
    status_t res = save_event_handlers(server_cb, file);
    if (res == STATUS_OK) {
        log_info("\nSaved '%s' event_handler to '%s'\n", C(save), C(file));
    } else if (res != STATUS_CANCELED) {
        log_error("\nSave event_handlers to '%s' failed (%s)\n", C(file), get_error_string(res));
    }
    return res;
}

// "create" with "module-name" and "event-name"; without either nothing is made.
status_t create_handler(server_cb_t *server_cb, const val_value_t *valset) {
    const xmlChar *create = profile_parm_text(valset, "create");
    const xmlChar *module_name = profile_parm_text(valset, "module-name");
    const xmlChar *event_name = profile_parm_text(valset, "event-name");
    if (module_name == nullptr || event_name == nullptr) {
        return STATUS_OK;
    }
    log_debug("\nThe event_handler id '%s' ", C(create));
    log_debug("\nThe event_handler module name '%s' ", C(module_name));
    log_debug("\nThe event_handler event name '%s' ", C(event_name));
    // Checked before the handler is built, because find_event_handler_cfg returns the first match
    // and a second handler of the same name could not be reached by it.
    if (find_event_handler_cfg(server_cb, create) != nullptr) {
        log_error("\nThis event_handler-id already exists '%s' ", C(create));
        return STATUS_ENTRY_EXISTS;
    }
    status_t res = STATUS_OK;
    // 'true' makes it take the name from the "create" parameter. A refused "script" parameter
    // gives null here, and its status goes back through res.
    event_handler_cfg_t *cfg = create_a_new_event_handler(valset, true, &res);
    if (cfg != nullptr) {
        // The queue owns the handler from here on. It is in memory alone until a save writes the
        // file.
        dlq_enque(cfg, &server_cb->event_handler_cfgQ);
        log_info("\nA new event_handler is created: event_handler-id=%s", C(create));
        show_event_handler_cfg(server_cb, cfg, HELP_MODE_FULL);
    }
    return res;
}

}  // namespace

namespace {

// Plain function for the command tables below, which need the queue's address but hold function
// pointers. server_cb must not be null.
dlq_hdrT *handler_list(server_cb_t *server_cb) { return &server_cb->event_handler_cfgQ; }
// Gives the address of the member, not its value, so the generic list command can reach the member
// itself.
xmlChar **handlers_saved(server_cb_t *server_cb) { return &server_cb->event_handlers_file; }

// Session profiles refer to handlers by name: clearing leaves nothing pointing into the
// list.
const profile_list_cmd_t kHandlersCmd = {
    &kHandlerStore,
    "\nError: user(s) active, cannot clear all event_handlers\n",
    handler_list,
    clean_event_handler_cfgQ,
    tessor_vars_get_event_handlers_file,
    load_event_handlers,
    save_event_handlers,
    handlers_saved,
    show_event_handlers_cfg,
};

// The item table works with untyped pointers. What comes out here is an event_handler_cfg_t, and
// show_handler casts it back to that type.
void *find_handler(server_cb_t *server_cb, const xmlChar *name) {
    return find_event_handler_cfg(server_cb, name);
}

void show_handler(server_cb_t *server_cb, const void *cfg, uint32_t mode) {
    show_event_handler_cfg(server_cb, static_cast<const event_handler_cfg_t *>(cfg), mode);
}

const profile_item_cmd_t kHandlerCmd = {
    &kHandlerStore,
    "\n do_event_handler_cfg.",
    handler_list,
    find_handler,
    check_event_handler_is_in_use,
    delete_one_event_handler,
    "Deleted",
    save_handler_file,
    nullptr,
    create_handler,
    show_handler,
};

}  // namespace

status_t do_event_handler_cfg(server_cb_t *server_cb, session_cb_t *session_cb,
                              obj_template_t *rpc, const xmlChar *line, uint32_t len) {
    // The generic command does the work and reaches this file through kHandlerCmd: find_handler,
    // save_handler_file, create_handler and the others listed there.
    return profile_item_command(server_cb, session_cb, rpc, line, len, &kHandlerCmd);
}

status_t do_event_handlers_cfg(server_cb_t *server_cb, session_cb_t *session_cb,
                               obj_template_t *rpc, const xmlChar *line, uint32_t len) {
    // As above, but for the whole list, with clearing, loading, saving and showing taken from
    // kHandlersCmd.
    return profile_list_command(server_cb, session_cb, rpc, line, len, &kHandlersCmd);
}

status_t do_event_handler(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                          const xmlChar *line, uint32_t len) {
    return profile_set_current_command(server_cb, session_cb, rpc, line, len, change_event_handler);
}

status_t change_event_handler(server_cb_t *, const xmlChar *) { return STATUS_OK; }

status_t connect_named_event_handler(val_value_t *, server_cb_t *) { return STATUS_OK; }

namespace {

// The six notifications whose handlers run scripts, in registration order.
const char *const kScriptEvents[][2] = {
    {"ietf-netconf-notifications", "netconf-config-change"},
    {"quib-system", "sysConfigChange"},
    {"ietf-netconf-notifications", "netconf-session-start"},
    {"quib-system", "sysSessionStart"},
    {"ietf-netconf-notifications", "netconf-session-end"},
    {"quib-system", "sysSessionEnd"},
};

// The limit of the notification file's path and of the script's command line, the
// terminating zero included.
constexpr size_t kScriptLineMax = 4096;

// One value as one single-quoted shell word (each ' written '\''), as run-shell's line
// would hold it: only its length matters here, the script gets the values as a vector.
size_t quoted_length(const xmlChar *value) {
    // For "it's" the result is 10: 3 here, 1 for each of i, t and s, and 4 for the quote. An empty
    // value still counts 3, since it is written as a pair of quotes.
    size_t len = 3;  // the blank and the two quotes
    for (const xmlChar *c = value; *c != 0; ++c) {
        len += *c == '\'' ? 4 : 1;
    }
    return len;
}

// The saved handler the session's profile uses first for this notification.
event_handler_cfg_t *matching_handler(server_cb_t *server_cb, const session_cfg_t *scfg,
                                      const xmlChar *modname, const xmlChar *event) {
    // The order of "use-event-handler" in the session profile decides: with two handlers for the
    // same event, the first named there is taken and the second does not run.
    for (val_value_t *v = val_get_first_child(scfg->carried_val); v != nullptr;
         v = val_get_next_child(v)) {
        if (xml_strcmp(val_name(v), X("use-event-handler")) != 0 || v->str == nullptr) {
            continue;
        }
        // Looked up by name at the time of the event, so an edit of the saved list takes effect at
        // once. A name with no saved handler is passed over and the search goes on.
        event_handler_cfg_t *cfg = find_event_handler_cfg(server_cb, v->str);
        // Both event and module must match, so a handler for an event of the same name in another
        // module is not taken.
        if (cfg != nullptr && cfg->event_name != nullptr &&
            xml_strcmp(cfg->event_name, event) == 0 &&
            xml_strcmp(cfg->module_name, modname) == 0) {
            return cfg;
        }
    }
    return nullptr;
}

// Write the event element to a new file 'path': created here (never an existing file,
// never through a link), readable by the user alone.
status_t write_notif_file(const std::string &path, val_value_t *event_val) {
    xmlChar *buff = nullptr;
    uint32_t len = 0;
    // The XML is made in memory before the file is opened, so a failed conversion leaves no file
    // behind.
    status_t res = xml_wr_buff(event_val, nullptr, true, true, false, false, 0, 2, &buff, &len);
    if (res != STATUS_OK) {
        free(buff);
        return res;
    }
    // O_CLOEXEC keeps the descriptor from being passed on to a program started by exec while the
    // file is open.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        free(buff);
        return errno_to_status();
    }
    size_t done = 0;
    // write() may take less than asked. With len 5000 and a first result of 4096, the next round
    // writes the remaining 904 bytes from buff + 4096.
    while (done < len) {
        const ssize_t n = write(fd, buff + done, len - done);
        // A signal interrupted the call before it wrote anything, so the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure as well; going on without progress could loop forever.
        if (n <= 0) {
            res = STATUS_SYS_CANNOT_WRITE_FILE;
            break;
        }
        done += static_cast<size_t>(n);
    }
    free(buff);
    // close() can report a write error that write() did not. An error found earlier is kept, and
    // the descriptor is closed in both cases.
    if (close(fd) != 0 && res == STATUS_OK) {
        res = STATUS_SYS_CANNOT_WRITE_FILE;
    }
    // No partial file may stay: a script could not tell it from a whole one, and O_EXCL would
    // refuse the same name next time. After success the caller removes the file.
    if (res != STATUS_OK) {
        (void)unlink(path.c_str());
    }
    return res;
}

// An empty address is given as null, like a missing one, so the caller has a single case to test
// before it adds the last script argument.
const xmlChar *peer_address(session_cb_t *session_cb) {
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    return scb != nullptr && scb->peeraddr != nullptr && *scb->peeraddr != 0 ? scb->peeraddr
                                                                             : nullptr;
}

}  // namespace

// Builds the path and creates no file. With dir "/home/u/t" and time "2024-05-01T10:00:00Z" the
// result is "/home/u/t/tessor-event-2024-05-01T10:00:00Z.xml". On failure buff is left untouched.
status_t event_handler_file_path(const xmlChar *dir, const xmlChar *event_time, xmlChar *buff,
                                 uint32_t bufflen) {
    if (dir == nullptr || buff == nullptr || bufflen == 0) {
        return STATUS_INTERNAL_PTR;
    }
    std::string path = C(dir);
    path += "/tessor-event-";
    // The server's text becomes part of a file name: anything but letters, digits and
    // ".:+-" is replaced, so no "/" moves the file and no control character or blank
    // reaches a script that reads the name.
    for (const xmlChar *c = event_time != nullptr ? event_time : X("none"); *c != 0; ++c) {
        // Works byte by byte, so a character of two bytes in UTF-8 becomes two underscores, and
        // "a/b c" becomes "a_b_c".
        const bool safe = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                          (*c >= '0' && *c <= '9') || *c == '.' || *c == ':' || *c == '+' ||
                          *c == '-';
        path += safe ? static_cast<char>(*c) : '_';
    }
    path += ".xml";
    // The 1 is the terminating zero: with a buffer of 4096 bytes a path of 4095 fits and one of
    // 4096 is refused. Nothing is cut short, since a shortened name could be that of another file.
    if (path.size() + 1 > bufflen || path.size() + 1 > kScriptLineMax) {
        return STATUS_SYS_BUFFER_OVERFLOW_ERROR;
    }
    memcpy(buff, path.c_str(), path.size() + 1);
    return STATUS_OK;
}

// Runs for the events registered in script_event_notif_init. It finds the session's handler,
// writes the event to a temporary file, starts the script with the file's path among its arguments
// and removes the file. It returns nothing, so failures in naming, writing or starting are logged
// here. An event without a matching handler ends quietly.
void script_event_notif_handler(session_cb_t *session_cb, const xmlChar *modname,
                                const xmlChar *event, const xmlChar *event_time,
                                val_value_t *event_val) {
    server_cb_t *server_cb = get_default_server_cb();
    // The empty-list test spares the rest of the work for users who have no handlers at all.
    if (server_cb == nullptr || dlq_empty(&server_cb->event_handler_cfgQ) ||
        session_cb == nullptr || session_cb->session_cfg == nullptr || modname == nullptr ||
        event == nullptr || event_val == nullptr) {
        return;
    }
    session_cfg_t *scfg = session_cb->session_cfg;
    event_handler_cfg_t *cfg = matching_handler(server_cb, scfg, modname, event);
    // script comes before shell_script when a handler has both.
    const xmlChar *script =
        cfg == nullptr ? nullptr : (cfg->script != nullptr ? cfg->script : cfg->shell_script);
    if (script == nullptr) {
        return;
    }
    // Deliberately the per-user temporary folder, not /tmp: owner-only, no symlink races.
    const qorv_temp_progcb_t *progcb = get_temp_progcb();
    if (progcb == nullptr || progcb->source == nullptr) {
        return;
    }
    // The same text goes to the file name and to the script. The script gets it unchanged, while
    // event_handler_file_path replaces characters in the name, so the two can differ.
    const xmlChar *when = event_time != nullptr ? event_time : X("none");
    xmlChar path[kScriptLineMax];
    if (event_handler_file_path(progcb->source, when, path, sizeof(path)) != STATUS_OK) {
        log_error("\nError: event_handler '%s': the notification file name would be over %u "
                  "bytes; script not run",
                  C(cfg->name), static_cast<unsigned>(kScriptLineMax - 1));
        return;
    }
    const xmlChar *address = peer_address(session_cb);
    // The script relies on this order by position. The address comes last because it is the one
    // value that may be missing: argc 7 then leaves it out without moving the others.
    const xmlChar *args[] = {script, cfg->name, modname, event, when, path, scfg->name, address};
    const uint32_t argc = address != nullptr ? 8 : 7;
    // The line run-shell would get: " script=" and " Pn=" with each value one word.
    size_t line = 8 + quoted_length(script) - 1;
    // quoted_length counts a blank that the prefix already holds, hence the minus 1. For the value
    // "a.sh" it gives 7, and with the 4 characters of " Pn=" the line grows by 10.
    for (uint32_t n = 0; n < argc; ++n) {
        line += 4 + quoted_length(args[n]) - 1;
    }
    // Tested before the file is written, so a refusal leaves nothing to clean up. With the
    // terminating zero counted, 4095 characters is the longest line accepted.
    if (line + 1 > kScriptLineMax) {
        log_error("\nError: event_handler '%s': the script's command line would be over %u "
                  "bytes; script not run",
                  C(cfg->name), static_cast<unsigned>(kScriptLineMax - 1));
        return;
    }
    status_t res = write_notif_file(C(path), event_val);
    if (res != STATUS_OK) {
        log_error("\nError: event_handler '%s': notification file '%s' not written (%s)",
                  C(cfg->name), C(path), get_error_string(res));
        return;
    }
    // The values go as separate arguments, so no quoting is needed here. The file must exist
    // before this call, and it is removed after the call returns, whether or not the script was
    // started.
    res = pemb_start_shell_argv(server_cb, script, args, argc);
    if (res != STATUS_OK) {
        log_error("\nError: start script %s failed (%s)", "run-shell", get_error_string(res));
    }
    (void)qorv_file_remove(path, false);
}

status_t script_event_notif_init(void) {
    for (const auto &ev : kScriptEvents) {
        status_t res =
            register_notif_event_handler(X(ev[0]), X(ev[1]), script_event_notif_handler);
        // Stops at the first failure and returns its status; the registrations made before it stay
        // in place until script_event_notif_cleanup.
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

void script_event_notif_cleanup(void) {
    for (const auto &ev : kScriptEvents) {
        // Must name the same module, event and function as the registration, which is why both
        // loops walk kScriptEvents.
        unregister_notif_event_handler(X(ev[0]), X(ev[1]), script_event_notif_handler);
    }
}

// Finds a handler by its content instead of its name. All four texts are needed, and a null one
// gives no match. Of several equal handlers the first in the list is returned.
event_handler_cfg_t *find_event_handler_profile_match(server_cb_t *server_cb,
                                                      const xmlChar *module_name,
                                                      const xmlChar *event_name,
                                                      const xmlChar *script,
                                                      const xmlChar *shell_script) {
    if (module_name == nullptr || event_name == nullptr || script == nullptr ||
        shell_script == nullptr) {
        return nullptr;
    }
    // A text the handler lacks equals nothing, so a handler without a script or a shell_script is
    // not found here.
    const auto same = [](const xmlChar *have, const xmlChar *want) {
        return have != nullptr && xml_strcmp(have, want) == 0;
    };
    for (event_handler_cfg_t *cfg = get_first_event_handler_cfg(server_cb); cfg != nullptr;
         cfg = get_next_event_handler_cfg(cfg)) {
        if (same(cfg->event_name, event_name) && same(cfg->module_name, module_name) &&
            same(cfg->script, script) && same(cfg->shell_script, shell_script)) {
            return cfg;
        }
    }
    return nullptr;
}

bool check_event_handler_is_connected(server_cb_t *server_cb, const xmlChar *name) {
    if (server_cb == nullptr || name == nullptr || !server_connected(server_cb)) {
        return false;
    }
    for (auto *scb = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
         scb != nullptr; scb = static_cast<session_cb_t *>(dlq_nextEntry(scb))) {
        // Both conditions must hold for the same session: a connected session without the handler,
        // or a session with it that is not connected, does not count.
        if (session_connected(scb) && session_cfg_uses_event_handler(scb->session_cfg, name)) {
            return true;
        }
    }
    return false;
}

// Finds the saved session profile for a handler and a device; it does not create one. The result
// still belongs to the server's list and must not be freed by the caller. Null is returned with
// the reason in *res, provided res itself is not null.
session_cfg_t *session_cfg_for_event_handler_device(server_cb_t *server_cb,
                                                    event_handler_cfg_t *handler,
                                                    device_cfg_t *device,
                                                    const xmlChar *session_name, status_t *res) {
    if (server_cb == nullptr || handler == nullptr || device == nullptr || res == nullptr) {
        if (res != nullptr) {
            *res = STATUS_INTERNAL_PTR;
        }
        return nullptr;
    }
    // Without a session name the profile is looked for under a made-up one: handler "h1" and
    // device "r1" give "h1-to-r1".
    std::string name = session_name != nullptr
                           ? C(session_name)
                           : std::string(C(handler->name)) + "-to-" + C(device->name);
    // An exception from the alias call is turned into a status here, so callers have just *res to
    // check.
    try {
        (void)add_server_cb_alias(server_cb, X(name.c_str()));
    } catch (...) {
        *res = STATUS_OPERATION_FAILED;
        return nullptr;
    }
    session_cfg_t *scfg = find_session_cfg(server_cb, X(name.c_str()));
    if (scfg == nullptr) {
        // A profile of a device and a handler alone has no user to log in with, and
        // starting or saving it needs one: refused with a clear word instead.
        log_error("\nError: no saved session '%s' with a user for event_handler '%s' and "
                  "device '%s'; create it with session-cfg first",
                  name.c_str(), C(handler->name), C(device->name));
        *res = STATUS_OPERATION_FAILED;
        return nullptr;
    }
    log_debug("\nAdding saved session '%s'", name.c_str());
    *res = STATUS_OK;
    return scfg;
}

// Starts a session for a handler on a device. It first resolves both profiles, then finds the
// session profile by its given name or as "handler-to-device", and starts it if it has a user.
// Both profiles must be in the same server control block.
status_t connect_event_handler_to_device(const xmlChar *handler_name, const xmlChar *device_name,
                                         const xmlChar *session_name) {
    // A session name selects the control block looked up for that name; without one the default is
    // used. The handler and device are then searched in that block alone.
    server_cb_t *server_cb =
        session_name != nullptr ? get_server_cb(session_name, true) : get_default_server_cb();
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    event_handler_cfg_t *handler = find_event_handler_cfg(server_cb, handler_name);
    if (handler == nullptr) {
        log_error("\nError: event_handler profile '%s' is not found",
                  handler_name != nullptr ? C(handler_name) : "");
        // STATUS_SKIPPED tells a missing handler or device profile apart from a session profile
        // that does not fit, which gives other codes.
        return STATUS_SKIPPED;
    }
    device_cfg_t *device = find_device_cfg(server_cb, device_name);
    if (device == nullptr) {
        log_error("\nError: device profile '%s' is not found",
                  device_name != nullptr ? C(device_name) : "");
        return STATUS_SKIPPED;
    }
    session_cfg_t *scfg = nullptr;
    // The assignment inside the condition is intended. With no name given, or a name not found,
    // scfg is null and the else branch does the lookup.
    if (session_name != nullptr && (scfg = find_session_cfg(server_cb, session_name)) != nullptr) {
        // An existing profile of that name is accepted just when it uses this handler and points
        // to this very device profile. The devices are compared by address, not by name. Otherwise
        // the name belongs to some other connection and nothing is started.
        if (!session_cfg_uses_event_handler(scfg, handler->name) || scfg->device_cfg != device) {
            log_error("\nError: session name is already used '%s'", C(session_name));
            return STATUS_INVALID_VALUE;
        }
    } else {
        status_t res = STATUS_OK;
        // The callee has already logged the reason for a null result, so no message is added, and
        // its detailed status is replaced by STATUS_OPERATION_FAILED.
        scfg = session_cfg_for_event_handler_device(server_cb, handler, device, session_name, &res);
        if (scfg == nullptr) {
            return STATUS_OPERATION_FAILED;
        }
    }
    // Both branches above can end with a profile that lacks a user, so the test stands here, after
    // them, and before the start.
    if (scfg->user_cfg == nullptr) {
        log_error("\nError: saved session '%s' has no user profile; cannot connect",
                  C(scfg->name));
        return STATUS_OPERATION_FAILED;
    }
    return handle_start_session(server_cb, scfg->name);
}
