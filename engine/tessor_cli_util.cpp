// Command-line helpers: disabled and hidden commands.

#include "pemb/tessor_cli_util.h"

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"

void cli_disable_commands_cleanup(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        log_error("\nError: INTERNAL in file '%s', function '%s', line %d", __FILE__, __func__,
                  __LINE__);
        return;
    }
    // Nothing can be queued yet: the lists stay empty until commands can be disabled.
}

status_t check_cli_disabled_commands(server_cb_t *server_cb, val_value_t *valset) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // Accepted so that existing configurations still start, but nothing restricts the
    // commands yet: a user who gives one must not believe it is enforced.
    static const char *const kNotEnforced[] = {"disable-command", "hide-command",
                                               "restrict-edit-mode", "with-enable-mode"};
    for (const char *name : kNotEnforced) {
        const val_value_t *val =
            valset != nullptr ? val_find_child(valset, nullptr, reinterpret_cast<const xmlChar *>(name)) : nullptr;
        if (val != nullptr && !val_set_by_default(val)) {
            log_warn("\nWarning: parameter '%s' has no effect yet", name);
        }
    }
    return STATUS_OK;
}

void check_cli_no_aliases(server_cb_t *) {
    // The alias commands are not in the table yet, so there is nothing to disable.
}

void disable_pemb_rpc_obj(server_cb_t *, const xmlChar *) {}

void disable_cmds_for_restrict_edit_mode(server_cb_t *, session_cb_t *) {}
