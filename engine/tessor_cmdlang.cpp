// The command language in its least form: settings assignments, and clear refusals for
// the forms whose services are not built yet.

#include "pemb/tessor_cmdlang.h"

#include <cstdlib>

#include "mgr/mgr_load.h"
#include "pemb/tessor_cli_util.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/runstack.h"
#include "qorv/var.h"

namespace {

const char *C(const xmlChar *text) { return reinterpret_cast<const char *>(text); }

status_t not_yet(const char *what) {
    log_error("\nError: %s not supported yet\n", what);
    return STATUS_OPERATION_NOT_SUPPORTED;
}

}  // namespace

status_t check_assign_statement(server_cb_t *server_cb, session_cb_t *session_cb,
                                const xmlChar *line, uint32_t *len, bool *getval,
                                bool *fileassign, bool isdo) {
    if (server_cb == nullptr || line == nullptr || len == nullptr || getval == nullptr ||
        fileassign == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    *len = 0;
    *getval = false;
    *fileassign = false;
    const xmlChar *p = line;
    while (*p != 0 && xml_isspace(*p)) {
        ++p;
    }
    if (*p == '@') {
        *fileassign = true;
        return not_yet("assignment to a file is");
    }
    if (*p != '$') {
        *getval = true;
        return STATUS_OK;
    }
    uint32_t reflen = 0;
    var_type_t vartype = VAR_TYP_NONE;
    const xmlChar *name = nullptr;
    uint32_t namelen = 0;
    val_value_t *curval = nullptr;
    status_t res = var_check_ref(server_cb->runstack_context, p, VAR_SIDE_LEFT, &reflen, &vartype,
                                 &name, &namelen, &curval);
    if (res != STATUS_OK) {
        return res;
    }
    if (reflen == 0) {
        *getval = true;
        return STATUS_OK;
    }
    switch (vartype) {
    case VAR_TYP_SYSTEM:
        log_error("\nError: system variables are read-only\n");
        return STATUS_VARIABLE_IS_READ_ONLY;
    case VAR_TYP_CONFIG: break;
    case VAR_TYP_LOCAL:
    case VAR_TYP_GLOBAL: return not_yet("assignment to a user variable is");
    default: return set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
    }
    p += reflen;
    while (*p != 0 && xml_isspace(*p)) {
        ++p;
    }
    if (*p == 0) {
        log_error("\nError: truncated assignment statement\n");
        return STATUS_DATA_MISSING;
    }
    if (*p != '=') {
        log_error("\nError: equals sign '=' expected\n");
        return STATUS_WRONG_TOKEN_TYPE;
    }
    ++p;
    while (*p != 0 && xml_isspace(*p)) {
        ++p;
    }
    if (!runstack_get_cond_state(server_cb->runstack_context)) {
        log_debug("\nrSkipping false conditional command '%s'", C(line));
        return STATUS_OK;
    }
    if (*p == 0) {
        log_error("\nError: cannot remove system variables\n");
        return STATUS_OPERATION_FAILED;
    }
    if (curval == nullptr) {
        log_error("\nError: unknown system variable\n");
        return STATUS_OPERATION_FAILED;
    }
    val_value_t *val = var_check_script_val(server_cb->runstack_context, curval->obj, p, isdo,
                                            mgr_load_xml_buffer, &res);
    if (res != STATUS_OK) {
        val_free_value(val);
        return res;
    }
    if (val == nullptr) {
        return not_yet("assignment of a command's result is");
    }
    *len = static_cast<uint32_t>(xml_strlen(line));
    // The setting takes the value's text (quotes and variables already resolved).
    xmlChar *text = val_make_sprintf_string(val);
    val_free_value(val);
    if (text == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    res = handle_config_assign(server_cb, session_cb, curval, nullptr, text);
    free(text);
    return res;
}

status_t finish_result_assign(server_cb_t *server_cb, session_cb_t *, val_value_t *resultval,
                              const xmlChar *resultstr) {
    if (server_cb == nullptr) {
        val_free_value(resultval);
        return STATUS_INTERNAL_PTR;
    }
    // Only check_assign_statement sets a pending result, and only for the forms that
    // are refused today; whatever is pending is dropped with a clear refusal.
    val_free_value(resultval);
    (void)resultstr;
    clear_result(server_cb);
    return not_yet("assignment of a command's result is");
}

xmlChar *expand_alias(const xmlChar *, status_t *res) {
    if (res != nullptr) {
        *res = STATUS_SKIPPED;
    }
    return nullptr;
}

bool is_a_disabled_command(server_cb_t *server_cb, const xmlChar *prefix, const xmlChar *name) {
    if (server_cb == nullptr || prefix == nullptr || name == nullptr) {
        return false;
    }
    // Configuration mode needs the NETCONF editing operations, except where
    // restrict-edit-mode took them away on purpose.
    session_cb_t *cur = server_cb->cur_session_cb;
    if (cur != nullptr && cur->config_mode && !restrict_edit_mode()) {
        for (const char *op : kNetconfOperations) {
            if (xml_strcmp(name, reinterpret_cast<const xmlChar *>(op)) == 0) {
                return false;
            }
        }
    }
    return cli_disabled_list_match(server_cb, prefix, name);
}

bool is_a_cli_disabled_obj(obj_template_t *rpc) {
    if (rpc == nullptr) {
        return false;
    }
    return is_a_disabled_command(get_default_server_cb(), obj_get_mod_prefix(rpc),
                                 obj_get_name(rpc));
}

status_t do_startup_script(server_cb_t *, const xmlChar *runscript) {
    log_error("\nError: run-script '%s' not supported yet\n",
              runscript != nullptr ? C(runscript) : "");
    return STATUS_OPERATION_NOT_SUPPORTED;
}
