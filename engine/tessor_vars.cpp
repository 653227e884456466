// The settings record and its code defaults.

#include "pemb/tessor_vars.h"

#include <cstdlib>
#include <cstring>

#include "pemb/tessor.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/val.h"

namespace {

cfgvars_t cfgvars;

const xmlChar *X(const char *text) { return reinterpret_cast<const xmlChar *>(text); }

void free_owned(xmlChar *&field) {
    free(field);
    field = nullptr;
}

}  // namespace

void tessor_vars_init_session(program_mode_t program_mode, session_vars_t *vars) {
    if (vars == nullptr) {
        return;
    }
    *vars = session_vars_t{};
    vars->ask_password = true;
    vars->autoload = true;
    vars->autoload_get = true;
    vars->autocomp = true;
    vars->autoconfig = false;
    vars->autoconfig_conf_mode = true;
    vars->autonotif = false;
    vars->auto_reconnect_interval = 10;
    vars->auto_reconnect_max = 5;
    vars->baddata = QORV_BAD_DATA_CHECK;
    vars->default_module = nullptr;
    vars->timeout = 30;
    vars->leaflist_multi_line = false;
    vars->match_names_exec_mode = NCX_MATCH_EXACT;
    vars->keepalive_interval = 30;
    vars->display_mode = QORV_DISPLAY_MODE_PLAIN;
    vars->fixorder = true;
    vars->optional = false;
    vars->testoption = OP_TESTOP_SET;
    vars->erroption = OP_ERROP_NONE;
    vars->defop = OP_DEFOP_MERGE;
    vars->withdefaults = QORV_WITHDEF_NONE;
    vars->prompt_type = 2;  // normal
    vars->defindent = 2;
    vars->message_indent = 0;
    // Only the interactive client echoes notifications by default; the shell and the
    // controller keep them at debug level.
    vars->echo_notifs = (program_mode == PROG_MODE_CLIENT);
    vars->echo_notif_loglevel = (program_mode == PROG_MODE_CLIENT) ? LOG_LEVEL_INFO
                                                                   : LOG_LEVEL_DEBUG;
    vars->echo_replies = (program_mode == PROG_MODE_CLIENT || program_mode == PROG_MODE_SHELL);
    vars->script_input = true;
    vars->time_rpcs = false;
    vars->time_rpcs_stats = false;
    vars->match_names = NCX_MATCH_EXACT;
    vars->alt_names = true;
    vars->force_target = nullptr;
    vars->use_xmlheader = true;
    vars->config_edit_mode = 2;  // level
    vars->config_commit_mode = false;
    vars->check_output = true;
    vars->check_output_error = false;
    vars->check_replies = true;
    vars->check_replies_error = false;
    vars->log_level = LOG_LEVEL_INFO;
    vars->use_rawxml = false;
    vars->ssl_fallback_ok = false;
    vars->encoding = QORV_ENC_NONE;
    vars->use_traceid = false;
    vars->with_term_msg = true;
    vars->allow_shell = false;
}

void tessor_vars_init(program_mode_t program_mode, bool batchmode, bool gui) {
    cfgvars = cfgvars_t{};
    cfgvars.program_mode = program_mode;
    cfgvars.batchmode = batchmode || get_gateway_mode();
    cfgvars.helpmode = 2;  // normal

    // Only the interactive client loads and saves the profile files by itself.
    const bool client = (program_mode == PROG_MODE_CLIENT);
    cfgvars.autoaliases = true;
    cfgvars.autosessions = client;
    cfgvars.autousers = client;
    cfgvars.autoeventhandlers = client;
    cfgvars.autodevices = client;
    cfgvars.autoschemaservers = client;
    cfgvars.autotest = client;
    cfgvars.autohistory = true;
    cfgvars.autouservars = true;

    cfgvars.aliases_file = X(gui ? TESSOR_GUI_ALIASES_FILE : TESSOR_DEF_ALIASES_FILE);
    cfgvars.uservars_file = X(gui ? TESSOR_GUI_USERVARS_FILE : TESSOR_DEF_USERVARS_FILE);
    cfgvars.test_suite_file = X(gui ? TESSOR_GUI_TEST_SUITE_FILE : TESSOR_DEF_TEST_SUITE_FILE);
    cfgvars.test_suite_file_default = true;
    // The enable password is shared by every client of the user, GUI included.
    cfgvars.passwd_file = X(TESSOR_DEF_PASSWD_FILE);
    cfgvars.sessions_file = X(gui ? TESSOR_GUI_SESSIONS_FILE : TESSOR_DEF_SESSIONS_FILE);
    cfgvars.devices_file = X(gui ? TESSOR_GUI_DEVICES_FILE : TESSOR_DEF_DEVICES_FILE);
    cfgvars.schema_servers_file =
        X(gui ? TESSOR_GUI_SCHEMA_SERVERS_FILE : TESSOR_DEF_SCHEMA_SERVERS_FILE);
    cfgvars.users_file = X(gui ? TESSOR_GUI_USERS_FILE : TESSOR_DEF_USERS_FILE);
    cfgvars.event_handlers_file =
        X(gui ? TESSOR_GUI_EVENT_HANDLERS_FILE : TESSOR_DEF_EVENT_HANDLERS_FILE);
    cfgvars.time_rpcs_stats_file = X(gui ? TESSOR_GUI_RPC_STATS_FILE : TESSOR_DEF_RPC_STATS_FILE);

    cfgvars.use_session_vars = true;
    cfgvars.save_session_vars = true;
    cfgvars.use_data_templates = true;

    tessor_vars_init_session(program_mode, &cfgvars.session_vars);
}

status_t tessor_vars_set_session(session_vars_t *dst, const session_vars_t *src) {
    if (dst == nullptr || src == nullptr) {
        return ERR_INTERNAL_PTR;
    }
    if (dst == src) {
        return NO_ERR;
    }
    // Copy the text before anything is freed: the source may share it with the target.
    xmlChar *new_module = nullptr;
    status_t res = NO_ERR;
    if (src->default_module != nullptr) {
        new_module = xml_strdup(src->default_module);
        if (new_module == nullptr) {
            res = ERR_INTERNAL_MEM;
        }
    }
    // These three belong to the connection the target block serves, not to the defaults.
    const bool ssl_fallback_ok = dst->ssl_fallback_ok;
    const qorv_encoding_t encoding = dst->encoding;
    const bool allow_shell = dst->allow_shell;
    xmlChar *old_module = dst->default_module;

    *dst = *src;
    dst->ssl_fallback_ok = ssl_fallback_ok;
    dst->encoding = encoding;
    dst->allow_shell = allow_shell;
    dst->default_module = new_module;
    free(old_module);
    return res;
}

void tessor_vars_clean_session(session_vars_t *vars) {
    if (vars == nullptr) {
        return;
    }
    free_owned(vars->default_module);
}

void tessor_vars_cleanup(void) {
    free_owned(cfgvars.run_script);
    free_owned(cfgvars.run_command);
    free_owned(cfgvars.config_file);
    free_owned(cfgvars.callhome_address);
    free_owned(cfgvars.prompt);
    free_owned(cfgvars.shell_command);
    free_owned(cfgvars.python_command);
    val_free_value(cfgvars.connect_valset);
    cfgvars.connect_valset = nullptr;
    tessor_vars_clean_session(&cfgvars.session_vars);
}

status_t tessor_vars_replace_connect_valset(const val_value_t *valset) {
    if (valset == nullptr) {
        return ERR_INTERNAL_PTR;
    }
    if (cfgvars.connect_valset == nullptr) {
        if (log_get_system_log_level() > LOG_LEVEL_DEBUG2) {
            log_debug3("\nCreating new connect_valset");
        }
        cfgvars.connect_valset = val_clone(valset);
        return cfgvars.connect_valset != nullptr ? NO_ERR : ERR_INTERNAL_MEM;
    }
    for (val_value_t *child = val_get_first_child(valset); child != nullptr;
         child = val_get_next_child(child)) {
        val_value_t *copy = val_clone(child);
        if (copy == nullptr) {
            return ERR_INTERNAL_MEM;
        }
        val_value_t *old =
            val_find_child(cfgvars.connect_valset, val_get_mod_name(child), child->name);
        if (old != nullptr) {
            log_debug("\nReplacing connect_valset '%s' parameter",
                      reinterpret_cast<const char *>(child->name));
            val_child_swap(copy, old);
            val_free_value(old);
        } else {
            if (log_get_system_log_level() > LOG_LEVEL_DEBUG2) {
                log_debug3("\nCreating new connect_valset '%s' parameter",
                           reinterpret_cast<const char *>(child->name));
            }
            val_add_child(copy, cfgvars.connect_valset);
        }
    }
    return NO_ERR;
}

// ---- accessors ----

cfgvars_t *tessor_vars_get_cfgvars(void) { return &cfgvars; }
val_value_t *tessor_vars_get_connect_valset(void) { return cfgvars.connect_valset; }
bool tessor_vars_get_allow_shell(void) { return cfgvars.session_vars.allow_shell; }

const xmlChar *tessor_vars_get_python_command(void) {
    return cfgvars.python_command != nullptr ? cfgvars.python_command
                                             : X(TESSOR_DEF_PYTHON_COMMAND);
}

const xmlChar *tessor_vars_get_shell_command(void) {
    return cfgvars.shell_command != nullptr ? cfgvars.shell_command : X(TESSOR_DEF_SHELL_COMMAND);
}

const xmlChar *tessor_vars_get_aliases_file(void) { return cfgvars.aliases_file; }
const xmlChar *tessor_vars_get_passwd_file(void) { return cfgvars.passwd_file; }
const xmlChar *tessor_vars_get_prompt(void) { return cfgvars.prompt; }
const xmlChar *tessor_vars_get_devices_file(void) { return cfgvars.devices_file; }
const xmlChar *tessor_vars_get_schema_servers_file(void) { return cfgvars.schema_servers_file; }
const xmlChar *tessor_vars_get_users_file(void) { return cfgvars.users_file; }
const xmlChar *tessor_vars_get_event_handlers_file(void) { return cfgvars.event_handlers_file; }
const xmlChar *tessor_vars_get_sessions_file(void) { return cfgvars.sessions_file; }
const xmlChar *tessor_vars_get_test_suite_file(void) { return cfgvars.test_suite_file; }
const xmlChar *tessor_vars_get_uservars_file(void) { return cfgvars.uservars_file; }
program_mode_t tessor_vars_get_program_mode(void) { return cfgvars.program_mode; }

bool tessor_vars_get_ask_password(void) { return cfgvars.session_vars.ask_password; }
bool tessor_vars_get_autocomp(void) { return cfgvars.session_vars.autocomp; }
qorv_name_match_t tessor_vars_get_match_names(void) { return cfgvars.session_vars.match_names; }
qorv_name_match_t tessor_vars_get_match_names_exec_mode(void) {
    return cfgvars.session_vars.match_names_exec_mode;
}
uint32_t tessor_vars_get_auto_reconnect_interval(void) {
    return cfgvars.session_vars.auto_reconnect_interval;
}
uint32_t tessor_vars_get_auto_reconnect_max(void) {
    return cfgvars.session_vars.auto_reconnect_max;
}
qorv_baddata_t tessor_vars_get_baddata(void) { return cfgvars.session_vars.baddata; }
bool tessor_vars_get_time_rpcs(void) { return cfgvars.session_vars.time_rpcs; }
bool tessor_vars_get_time_rpcs_stats(void) { return cfgvars.session_vars.time_rpcs_stats; }
bool tessor_vars_get_echo_replies(void) { return cfgvars.session_vars.echo_replies; }
const xmlChar *tessor_vars_get_default_module(void) { return cfgvars.session_vars.default_module; }
int8_t tessor_vars_get_defindent(void) { return cfgvars.session_vars.defindent; }
bool tessor_vars_get_check_output_error(void) { return cfgvars.session_vars.check_output_error; }

bool tessor_vars_get_autoload(const session_cb_t *session_cb) {
    return session_cb != nullptr && session_cb->session_vars.autoload;
}
bool tessor_vars_get_autoload_get(const session_cb_t *session_cb) {
    return session_cb != nullptr && session_cb->session_vars.autoload_get;
}

bool tessor_vars_get_autoload_cache(void) { return cfgvars.autoload_cache; }
bool tessor_vars_get_autoload_save_cache(void) { return cfgvars.autoload_save_cache; }
bool tessor_vars_get_auto_keepalive(void) { return cfgvars.auto_keepalive; }
bool tessor_vars_get_auto_discard_changes(void) { return cfgvars.auto_discard_changes; }
bool tessor_vars_get_auto_reconnect(void) { return cfgvars.auto_reconnect; }
bool tessor_vars_get_config_autosave(void) { return cfgvars.config_autosave; }
bool tessor_vars_get_autonvsave(void) { return cfgvars.autonvsave; }
bool tessor_vars_get_callhome_enabled(void) { return cfgvars.callhome_enabled; }
const xmlChar *tessor_vars_get_callhome_address(void) { return cfgvars.callhome_address; }
uint16_t tessor_vars_get_callhome_port(void) { return cfgvars.callhome_port; }
uint16_t tessor_vars_get_callhome_tls_port(void) { return cfgvars.callhome_tls_port; }
bool tessor_vars_get_insecure_ok(void) { return cfgvars.insecure_ok; }

bool tessor_vars_ignore_missing_vars(void) { return cfgvars.ignore_missing_vars; }
bool tessor_vars_use_data_templates(void) { return cfgvars.use_data_templates; }
bool tessor_vars_use_session_vars(void) { return cfgvars.use_session_vars; }
bool tessor_vars_save_session_vars(void) { return cfgvars.save_session_vars; }
bool tessor_vars_use_device_vars(void) { return cfgvars.use_device_vars; }
bool tessor_vars_save_device_vars(void) { return cfgvars.save_device_vars; }
bool tessor_vars_save_schema_server_vars(void) { return cfgvars.save_schema_server_vars; }
