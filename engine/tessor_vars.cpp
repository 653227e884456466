// The settings record and its code defaults.

#include "pemb/tessor_vars.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "pemb/tessor.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/val.h"
#include "pemb/tessor_cli_util.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_callhome.h"
#include "pemb/tessor_valid.h"
#include "pemb/tessor_yangmap.h"
#include "mgr/mgr_io.h"
#include "qorv/cli.h"
#include "qorv/help.h"
#include "qorv/conf.h"
#include "qorv/qorv.h"
#include "qorv/qorv_core.h"
#include "qorv/qorvmod.h"
#include "qorv/val_util.h"
#include "qorv/var.h"
#include "status/status.h"
#include <string>

namespace {

// One record serves the whole process: the accessors, the parameter steps and the variable set-up
// below all use this object, and nothing here locks it. The working order is tessor_vars_init for
// the code defaults, tessor_vars_process_cli_input to lay the parameters over them, then
// tessor_vars_init_config_vars to publish the result as variables. Its session_vars member is the
// default block. A session has a block of its own, so a later change here does not show there
// until the block is copied with tessor_vars_set_session.
cfgvars_t cfgvars;

// Takes the pointer by reference so that the field itself becomes null. A second clean-up then
// frees null, which free ignores, instead of the same memory twice. Use it for heap copies only;
// several text fields of the record are borrowed.
void free_owned(xmlChar *&field) {
    free(field);
    field = nullptr;
}

}  // namespace

// Overwrites the whole block without freeing anything, so a block that already holds a
// default_module must go through tessor_vars_clean_session first. The program mode decides three
// settings: echo_notifs, echo_notif_loglevel and echo_replies. In shell mode, for example, replies
// are echoed while notifications are not and stay at debug level. A null block is ignored.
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
    // The one text in the block that is owned: a later value is a heap copy, released by
    // tessor_vars_clean_session or when another value takes its place.
    vars->default_module = nullptr;
    vars->timeout = 30;
    vars->leaflist_multi_line = false;
    vars->match_names_exec_mode = QORV_MATCH_EXACT;
    vars->keepalive_interval = 30;
    vars->display_mode = QORV_DISPLAY_MODE_PLAIN;
    vars->fixorder = true;
    vars->optional = false;
    // No test-option unless the user asks: the server's own default is test-then-set,
    // and some servers refuse every other value.
    vars->testoption = OP_TESTOP_NONE;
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
    vars->match_names = QORV_MATCH_EXACT;
    vars->alt_names = true;
    // Borrowed, unlike default_module: the parameter step stores the pointer it gets without
    // copying the text, and the clean-up leaves it alone.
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

// Must run before tessor_vars_process_cli_input, which reads the program mode and the autocomp
// flag from the record. The assignment of an empty record drops the owned pointers without freeing
// them, so a repeated call needs tessor_vars_cleanup before it.
void tessor_vars_init(program_mode_t program_mode, bool batchmode, bool gui) {
    cfgvars = cfgvars_t{};
    cfgvars.program_mode = program_mode;
    // Gateway mode forces batch mode even when the caller passes false. The batch-mode parameter
    // can later switch the flag on but not off.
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

    // The file names are borrowed pointers: built-in names here, possibly a parameter's own text
    // later. That is why tessor_vars_cleanup does not free them, and why a heap copy stored in one
    // of these fields would need an owner elsewhere.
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

    // Has to follow the reset of the record at the top, which would otherwise wipe the block
    // again.
    tessor_vars_init_session(program_mode, &cfgvars.session_vars);
}

// Copies the settings of one block into another while the target keeps its own heap copy of the
// module name and its connection values. If the name cannot be duplicated, the other settings are
// still copied, default_module becomes null and STATUS_INTERNAL_MEM is returned, so an error does
// not mean that the target is unchanged.
status_t tessor_vars_set_session(session_vars_t *dst, const session_vars_t *src) {
    if (dst == nullptr || src == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // Copying a block onto itself has nothing to change, so it returns before any allocation that
    // could fail.
    if (dst == src) {
        return STATUS_OK;
    }
    // Copy the text before anything is freed: the source may share it with the target.
    xmlChar *new_module = nullptr;
    status_t res = STATUS_OK;
    if (src->default_module != nullptr) {
        new_module = xml_strdup(src->default_module);
        if (new_module == nullptr) {
            res = STATUS_INTERNAL_MEM;
        }
    }
    // These three belong to the connection the target block serves, not to the defaults.
    const bool ssl_fallback_ok = dst->ssl_fallback_ok;
    // Saved before the whole-block assignment below and put back after it. With allow_shell false
    // in the target and true in the source, the target still has false afterwards.
    const qorv_encoding_t encoding = dst->encoding;
    const bool allow_shell = dst->allow_shell;
    // Remembered here because the assignment below overwrites the only pointer to the old text.
    xmlChar *old_module = dst->default_module;

    *dst = *src;
    dst->ssl_fallback_ok = ssl_fallback_ok;
    dst->encoding = encoding;
    dst->allow_shell = allow_shell;
    // The block assignment has just put the source's pointer in this field. Without this line both
    // blocks would own the same text, and it would be freed twice.
    dst->default_module = new_module;
    free(old_module);
    return res;
}

// Releases the one owned text of the block. The plain values stay as they are, and since the
// pointer is set to null the call can be repeated.
void tessor_vars_clean_session(session_vars_t *vars) {
    if (vars == nullptr) {
        return;
    }
    free_owned(vars->default_module);
}

// Frees what the record owns: the heap copies made by replace_owned, the connect set and the
// default block's module name. Pointers to these that the accessors handed out are dangling
// afterwards. The flags, numbers and borrowed file names keep their values.
void tessor_vars_cleanup(void) {
    free_owned(cfgvars.run_script);
    free_owned(cfgvars.run_command);
    free_owned(cfgvars.config_file);
    free_owned(cfgvars.callhome_address);
    free_owned(cfgvars.prompt);
    free_owned(cfgvars.shell_command);
    free_owned(cfgvars.python_command);
    val_free_value(cfgvars.connect_valset);
    // Besides guarding against a second free, the null makes the next
    // tessor_vars_replace_connect_valset call build a new set instead of merging into freed
    // memory.
    cfgvars.connect_valset = nullptr;
    tessor_vars_clean_session(&cfgvars.session_vars);
}

// Merges the given values into the default input of connect, working on clones so that the caller
// keeps its own set. Parameters that the new set lacks stay: server=a, user=x merged with user=y,
// timeout=5 gives server=a, user=y, timeout=5. When a clone fails part way, the children already
// merged remain and STATUS_INTERNAL_MEM is returned.
status_t tessor_vars_replace_connect_valset(const val_value_t *valset) {
    if (valset == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (cfgvars.connect_valset == nullptr) {
        if (log_get_system_log_level() > LOG_LEVEL_DEBUG2) {
            log_debug3("\nCreating new connect_valset");
        }
        // With no set to merge into, the whole input is cloned at once and becomes the record's
        // own.
        cfgvars.connect_valset = val_clone(valset);
        return cfgvars.connect_valset != nullptr ? STATUS_OK : STATUS_INTERNAL_MEM;
    }
    for (val_value_t *child = val_get_first_child(valset); child != nullptr;
         child = val_get_next_child(child)) {
        // Cloned before the old value is looked up, so a failed allocation leaves the present
        // value of this parameter in place.
        val_value_t *copy = val_clone(child);
        if (copy == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        // Module name and parameter name must both match for a value to be replaced.
        val_value_t *old =
            val_find_child(cfgvars.connect_valset, val_get_mod_name(child), val_name(child));
        if (old != nullptr) {
            log_debug("\nReplacing connect_valset '%s' parameter",
                      reinterpret_cast<const char *>(val_name(child)));
            // The clone takes the place of the old value in the set. Once swapped out, the old
            // value no longer belongs to a parent and has to be freed here.
            val_child_swap(copy, old);
            val_free_value(old);
        } else {
            if (log_get_system_log_level() > LOG_LEVEL_DEBUG2) {
                log_debug3("\nCreating new connect_valset '%s' parameter",
                           reinterpret_cast<const char *>(val_name(child)));
            }
            val_add_child(copy, cfgvars.connect_valset);
        }
    }
    return STATUS_OK;
}

// ---- accessors ----

cfgvars_t *tessor_vars_get_cfgvars(void) { return &cfgvars; }
// Hands out the record's own set, not a copy: the caller must not free it, and it can be null when
// no set has been made.
val_value_t *tessor_vars_get_connect_valset(void) { return cfgvars.connect_valset; }
// Reads the default block, so it tells nothing about a session whose own copy of the flag differs.
bool tessor_vars_get_allow_shell(void) { return cfgvars.session_vars.allow_shell; }

// The field stays null unless a command was set, and the built-in command is supplied at the time
// of the call. The result is therefore not null, but it belongs to the record or is a constant and
// must not be freed.
const xmlChar *tessor_vars_get_python_command(void) {
    return cfgvars.python_command != nullptr ? cfgvars.python_command
                                             : X(TESSOR_DEF_PYTHON_COMMAND);
}

// Same fallback as for the python command: null in the record means that the built-in shell
// command applies.
const xmlChar *tessor_vars_get_shell_command(void) {
    return cfgvars.shell_command != nullptr ? cfgvars.shell_command : X(TESSOR_DEF_SHELL_COMMAND);
}

const xmlChar *tessor_vars_get_aliases_file(void) { return cfgvars.aliases_file; }
const xmlChar *tessor_vars_get_passwd_file(void) { return cfgvars.passwd_file; }
// Unlike the two commands above, the prompt has no built-in fallback here, and the parameter step
// fills it in shell mode alone, so a caller must be ready for null.
const xmlChar *tessor_vars_get_prompt(void) { return cfgvars.prompt; }
const xmlChar *tessor_vars_get_devices_file(void) { return cfgvars.devices_file; }
const xmlChar *tessor_vars_get_schema_servers_file(void) { return cfgvars.schema_servers_file; }
const xmlChar *tessor_vars_get_users_file(void) { return cfgvars.users_file; }
const xmlChar *tessor_vars_get_event_handlers_file(void) { return cfgvars.event_handlers_file; }
const xmlChar *tessor_vars_get_sessions_file(void) { return cfgvars.sessions_file; }
const xmlChar *tessor_vars_get_test_suite_file(void) { return cfgvars.test_suite_file; }
const xmlChar *tessor_vars_get_uservars_file(void) { return cfgvars.uservars_file; }
program_mode_t tessor_vars_get_program_mode(void) { return cfgvars.program_mode; }

// From here to tessor_vars_get_check_output_error the accessors read the default block of the
// record. What a session has changed in its own block does not show in them.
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

// Asks the session's own block, not the defaults, so an assignment made in one session affects
// that session alone. Without a session the answer is false, even though the code default is true.
bool tessor_vars_get_autoload(const session_cb_t *session_cb) {
    return session_cb != nullptr && session_cb->session_vars.autoload;
}
bool tessor_vars_get_autoload_get(const session_cb_t *session_cb) {
    return session_cb != nullptr && session_cb->session_vars.autoload_get;
}

// The accessors from here on read settings of the whole client, which have no copy per session.
// tessor_vars_init does not assign the autoload-cache, auto-keepalive, auto-reconnect or callhome
// settings, so these keep the value of an empty record until a parameter sets them.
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

/* ==== program parameters ==== */

namespace {

// Serves twice: as the module name in the parameter look-ups below, and as the name of the object
// that describes the command line in tessor_vars_process_cli_input.
const xmlChar *kMod = reinterpret_cast<const xmlChar *>("tessor");

// A parameter counts when the set has it and its value parsed.
val_value_t *given(val_value_t *valset, const char *name) {
    val_value_t *val = val_find_child(valset, kMod, X(name));
    // A value filled in from the YANG default passes this test too, because the defaults are added
    // to the set before the parameters are applied. Use given_explicitly where a default must not
    // replace what the code has chosen.
    return (val != nullptr && val->res == STATUS_OK) ? val : nullptr;
}

// Given, and not filled in from the YANG default.
val_value_t *given_explicitly(val_value_t *valset, const char *name) {
    val_value_t *val = given(valset, name);
    // Needed for settings whose code default depends on the program mode. A fixed YANG default
    // would otherwise overwrite that choice at each start.
    return (val != nullptr && !val_set_by_default(val)) ? val : nullptr;
}

// Boolean parameters set the field only when given.
void set_bool(val_value_t *valset, const char *name, bool *field) {
    // When the parameter is absent the field keeps its earlier value, which is how the code
    // defaults of tessor_vars_init survive.
    if (val_value_t *val = given(valset, name)) {
        *field = val_get_bool(val);
    }
}

const xmlChar *str_of(val_value_t *val) { return val != nullptr ? val_get_str(val) : nullptr; }

// Swaps in a heap copy of the text. The copy is made before the old text is freed, so the new text
// may be the old one, and on a failed allocation the field keeps its old value.
status_t replace_owned(xmlChar *&field, const xmlChar *text) {
    xmlChar *copy = xml_strdup(text);
    if (copy == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    free(field);
    field = copy;
    return STATUS_OK;
}

// A copy of the parameter goes to the default input of connect.
status_t to_connect(val_value_t *valset, const char *name) {
    // An absent parameter is no error: the loop does not start and the result is STATUS_OK. The
    // same happens when the first value did not parse.
    for (val_value_t *val = given(valset, name); val != nullptr;
         val = val_next_child_same(val)) {
        // The check in given covers the first value only, so each later one is tested here and a
        // bad one is passed over without ending the loop.
        if (val->res != STATUS_OK) {
            continue;
        }
        status_t res = add_clone_parm(val, cfgvars.connect_valset);
        if (res != STATUS_OK) {
            return res;
        }
        // Only a leaf-list can carry several values, so for any other parameter the loop ends
        // after the first copy. A leaf-list with three good values adds three clones.
        if (val->obj == nullptr || val_is_leaf_list_entry(val) == false) {
            break;
        }
    }
    return STATUS_OK;
}

// Applies the parameters that belong to the library rather than to this client. The setters run in
// the order of the table, and the first failure ends the run with the earlier ones still in
// effect.
status_t apply_core_parms(server_cb_t *server_cb, val_value_t *valset) {
    using setter_t = status_t (*)(val_value_t *);
    const setter_t setters[] = {
        val_set_home_parms, val_set_logging_parms, val_set_json_metadata_parm,
        val_set_path_parms, val_set_warning_parms, val_set_subdirs_parm,
        val_set_protocols_parm, val_set_message_indent_parm, val_set_with_ocpattern_parm,
        val_set_feature_parms,
    };
    for (setter_t setter : setters) {
        status_t res = setter(valset);
        if (res != STATUS_OK) {
            return res;
        }
        // The library has just worked out its log level, so the default block takes it over at
        // once. Without this step the block would keep LOG_LEVEL_INFO from the code defaults
        // whatever the user asked for.
        if (setter == val_set_logging_parms) {
            cfgvars.session_vars.log_level = log_get_log_level();
        }
    }
    (void)server_cb;
    return STATUS_OK;
}

// Takes the parameters over step by step into the record, its default block, the server block and
// the connect set. The numbers at the right mark the order, which matters in places: the
// echo-notifs step reads autonotif, and the transport step reads the protocols already copied for
// connect. Nothing is rolled back when a step fails. Text stored straight from val_get_str is not
// copied, so the parameter set must outlive its use.
status_t apply_engine_parms(server_cb_t *server_cb, val_value_t *valset) {
    cfgvars_t &cfg = cfgvars;
    session_vars_t &blk = cfg.session_vars;
    const bool gui = server_cb->gui_client;
    const program_mode_t mode = cfg.program_mode;
    status_t res = STATUS_OK;
    val_value_t *val = nullptr;

// Leaves the enclosing function on the first error. The do-while wrapper makes the macro a single
// statement, so it can stand in an if branch without braces, and the macro is removed again at the
// end of the function.
#define TRY(expr)            \
    do {                     \
        res = (expr);        \
        if (res != STATUS_OK) { \
            return res;      \
        }                    \
    } while (0)

    TRY(to_connect(valset, "server"));                                    // 1
    if ((val = given(valset, "return-status")) && val_get_bool(val)) {    // 2
        qorv_set_use_return_status();
    }
    // Has to come before the transport step, which looks for this copy in the connect set.
    TRY(to_connect(valset, "protocols"));                                 // 3
    TRY(to_connect(valset, "encoding"));                                  // 4
    set_bool(valset, "autoaliases", &cfg.autoaliases);                    // 5
    // In the GUI the parameter is passed over, so the GUI file name chosen by tessor_vars_init
    // stays. The other parameters guarded by the same flag below follow this rule.
    if (!gui && (val = given(valset, "aliases-file"))) {                  // 6
        cfg.aliases_file = val_get_str(val);
    }
    // Exactly two words are accepted. Any other text, or none, ends the whole run with
    // STATUS_INVALID_VALUE, so none of the later steps take place.
    if ((val = given(valset, "break-key-mode"))) {                        // 7
        const xmlChar *text = val_get_str(val);
        if (text != nullptr && xml_strcmp(text, X("program")) == 0) {
            server_cb->break_key_mode = BREAK_KEY_MODE_PROGRAM;
        } else if (text != nullptr && xml_strcmp(text, X("command")) == 0) {
            server_cb->break_key_mode = BREAK_KEY_MODE_COMMAND;
        } else {
            return STATUS_INVALID_VALUE;
        }
    }
    // The prompt text is taken in shell mode alone; in the other modes the parameter has no effect
    // and no prompt variable is created later.
    if (mode == PROG_MODE_SHELL && (val = given(valset, "prompt"))) {     // 8
        TRY(replace_owned(cfg.prompt, val_get_str(val)));
    }
    if ((val = given(valset, "prompt-name"))) {                           // 9
        server_cb->prompt_name = val_get_str(val);
    }
    set_bool(valset, "autocomp", &blk.autocomp);                          // 10
    set_bool(valset, "ask-password", &blk.ask_password);
    set_bool(valset, "autoconfig", &blk.autoconfig);
    set_bool(valset, "autoconfig-conf-mode", &blk.autoconfig_conf_mode);
    set_bool(valset, "leaflist-multi-line", &blk.leaflist_multi_line);
    set_bool(valset, "autohistory", &cfg.autohistory);                    // 11
    set_bool(valset, "autoload", &blk.autoload);                          // 12
    set_bool(valset, "autoload-get", &blk.autoload_get);
    set_bool(valset, "autoload-cache", &cfg.autoload_cache);              // 13
    set_bool(valset, "autoload-save-cache", &cfg.autoload_save_cache);
    set_bool(valset, "auto-keepalive", &cfg.auto_keepalive);
    set_bool(valset, "auto-discard-changes", &cfg.auto_discard_changes);
    set_bool(valset, "auto-reconnect", &cfg.auto_reconnect);
    set_bool(valset, "config-autosave", &cfg.config_autosave);
    set_bool(valset, "autonotif", &blk.autonotif);                        // 14
    // The server block has flags of its own for these profile files. They are copied from the
    // record even when no parameter was given, so that both agree on the code default as well.
    if (mode == PROG_MODE_CLIENT) {                                       // 15
        set_bool(valset, "autodevices", &cfg.autodevices);
        server_cb->autodevices = cfg.autodevices;
        set_bool(valset, "autoschemaservers", &cfg.autoschemaservers);
        server_cb->autoschemaservers = cfg.autoschemaservers;
    }
    set_bool(valset, "autonvsave", &cfg.autonvsave);                      // 16
    if (mode == PROG_MODE_CLIENT) {                                       // 17
        set_bool(valset, "autosessions", &cfg.autosessions);
        server_cb->autosessions = cfg.autosessions;
        set_bool(valset, "autousers", &cfg.autousers);
        server_cb->autousers = cfg.autousers;
        // Not a command-line parameter: the block takes the record's flag, so a file
        // loaded at start-up is saved at exit like the other profile files.
        server_cb->autoeventhandlers = cfg.autoeventhandlers;
        set_bool(valset, "autotest", &cfg.autotest);
    }
    set_bool(valset, "autouservars", &cfg.autouservars);                  // 18
    if ((val = given(valset, "bad-data"))) {                              // 19
        qorv_baddata_t baddata = qorv_get_baddata_enum(val_get_str(val));
        // The enum conversion gives this value for text it does not know. The error is recorded,
        // but start-up goes on with the same mode that the code defaults use.
        if (baddata == QORV_BAD_DATA_NONE) {
            set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
            baddata = QORV_BAD_DATA_CHECK;
        }
        blk.baddata = baddata;
    }
    // Presence alone counts here; the value is not read. The help, version and no-aliases steps
    // work the same way.
    if (given(valset, "batch-mode")) {                                    // 20
        cfg.batchmode = true;
    }
    TRY(val_set_binary_display_maxlen_parm(valset));                      // 21
    set_bool(valset, "with-enable-mode", &cfg.with_enable_mode);          // 22
    set_bool(valset, "restrict-edit-mode", &cfg.restrict_edit_mode);
    if ((val = given(valset, "callhome-address"))) {                      // 23
        // Two separate heap copies are made, because the server block and the record each own
        // theirs and tessor_vars_cleanup frees the record's copy alone.
        TRY(replace_owned(server_cb->callhome_address, val_get_str(val)));
        TRY(replace_owned(cfg.callhome_address, val_get_str(val)));
    }
    if ((val = given(valset, "callhome-enabled"))) {                      // 24
        server_cb->callhome_enabled = cfg.callhome_enabled = val_get_bool(val);
    }
    if ((val = given(valset, "callhome-port"))) {
        server_cb->callhome_port = cfg.callhome_port = val_get_u16(val);
    }
    if ((val = given(valset, "callhome-tls-port"))) {
        server_cb->callhome_tls_port = cfg.callhome_tls_port = val_get_u16(val);
    }
    // The parameter can occur several times. Values that did not parse are skipped one by one, and
    // each good one is added to the server block's list.
    for (val = given(valset, "callhome-user"); val != nullptr;            // 25
         val = val_next_child_same(val)) {
        if (val->res == STATUS_OK) {
            callhome_add_user(server_cb, val_get_str(val));
        }
    }
    set_bool(valset, "check-output", &blk.check_output);                  // 26
    set_bool(valset, "check-output-error", &blk.check_output_error);
    set_bool(valset, "check-replies", &blk.check_replies);
    set_bool(valset, "check-replies-error", &blk.check_replies_error);
    if ((val = given(valset, "collector-address"))) {                     // 27
        TRY(replace_owned(server_cb->collector_address, val_get_str(val)));
    }
    set_bool(valset, "collector-enabled", &server_cb->collector_enabled); // 28
    if ((val = given(valset, "collector-port"))) {
        server_cb->collector_port = val_get_u16(val);
    }
    set_bool(valset, "config-commit-mode", &blk.config_commit_mode);      // 29
    if ((val = given(valset, "allow-shell"))) {                           // 30
        // Written to the record and to its default block together. tessor_vars_get_allow_shell
        // reads the block, and tessor_vars_set_session leaves the flag of its target alone.
        cfg.allow_shell = blk.allow_shell = val_get_bool(val);
    }
    if (given(valset, "default-module")) {                                // 31
        xmlChar *copy = get_strparm(valset, kMod, X("default-module"));
        // The text handed back here is kept as the block's own and freed with it. When none comes
        // back, the module name set earlier stays.
        if (copy != nullptr) {
            free(blk.default_module);
            blk.default_module = copy;
        }
    }
    if ((val = given(valset, "display-mode"))) {                          // 32
        blk.display_mode = qorv_get_display_mode_enum(val_get_str(val));
    }
    if ((val = given(valset, "test-option"))) {
        blk.testoption = op_testop_enum(val_get_str(val));
    }
    if ((val = given(valset, "error-option"))) {
        blk.erroption = op_errop_id(val_get_str(val));
    }
    if ((val = given(valset, "default-operation"))) {
        blk.defop = op_defop_id(val_get_str(val));   // the parameter's type admits no other
    }
    // The code default is info level for the interactive client and debug level for the rest, so a
    // value that merely comes from the YANG default must not replace it.
    if ((val = given_explicitly(valset, "echo-notif-loglevel"))) {        // 33
        blk.echo_notif_loglevel = log_get_debug_level_enum(C(val_get_str(val)));
    }
    if ((val = given(valset, "echo-notifs"))) {                           // 34
        // A value the user typed is obeyed either way. A default value is not copied, since the
        // code default depends on the program mode, but with autonotif on it switches the echo on.
        // A shell started with autonotif and nothing else thus echoes notifications, while an
        // explicit false keeps them off.
        if (!val_set_by_default(val)) {
            blk.echo_notifs = val_get_bool(val);
        } else if (blk.autonotif) {
            blk.echo_notifs = true;
        }
    }
    // Follows the same rule as the notification log level: the program mode's choice holds unless
    // the user gave a value.
    if ((val = given_explicitly(valset, "echo-replies"))) {               // 35
        blk.echo_replies = val_get_bool(val);
    }
    if ((val = given(valset, "encoding"))) {                              // 36
        blk.encoding = qorv_cvt_encoding_str(val_get_str(val));
    }
    set_bool(valset, "script-input", &blk.script_input);                  // 37
    set_bool(valset, "time-rpcs", &blk.time_rpcs);
    set_bool(valset, "time-rpcs-stats", &blk.time_rpcs_stats);
    if (!gui && (val = given(valset, "time-rpcs-stats-file"))) {          // 38
        cfg.time_rpcs_stats_file = val_get_str(val);
    }
    set_bool(valset, "fixorder", &blk.fixorder);                          // 39
    if (given(valset, "help")) {                                          // 40
        cfg.helpmode_requested = true;
    }
    // When both words are given, brief wins because it is tested first. With neither, the mode
    // goes back to 2, the same value as the code default.
    if (given(valset, "brief")) {
        cfg.helpmode = 1;
    } else if (given(valset, "full")) {
        cfg.helpmode = 3;
    } else {
        cfg.helpmode = 2;
    }
    if ((val = given(valset, "confirm-data-retries"))) {                  // 41
        server_cb->confirm_data_retries = static_cast<uint8_t>(val_get_u32(val));
    }
    if ((val = given(valset, "help-width"))) {
        server_cb->help_width = val_get_u16(val);
    }
    if (!gui && (val = given(valset, "history-file"))) {                  // 42
        const xmlChar *path = val_get_str(val);
        // The name is replaced only if the server block already has one and the new one differs. A
        // block without a history file name does not get one from this parameter.
        if (path != nullptr && server_cb->history_filename != nullptr &&
            xml_strcmp(path, server_cb->history_filename) != 0) {
            xmlChar *copy = xml_strdup(path);
            if (copy == nullptr) {
                // A failed copy is reported but does not stop start-up; the old file name stays in
                // use.
                log_error("\nError: cannot copy string '%s'", C(path));
            } else {
                free(server_cb->history_filename);
                server_cb->history_filename = copy;
            }
        }
    }
    if ((val = given(valset, "indent"))) {                                // 43
        blk.defindent = static_cast<int8_t>(val_get_int32(val));
    }
    cfg.insecure_ok = false;                                              // 44
    if ((val = given(valset, "message-indent"))) {                        // 45
        blk.message_indent = static_cast<int8_t>(val_get_int32(val));
    }
    // At most one of the two reaches the connect set, and a password wins over no-password.
    if (given(valset, "password")) {                                      // 46
        TRY(to_connect(valset, "password"));
    } else if (given(valset, "no-password")) {
        TRY(to_connect(valset, "no-password"));
    }
    TRY(to_connect(valset, "ncport"));                                    // 47
    TRY(to_connect(valset, "entry-point"));
    TRY(to_connect(valset, "private-key"));
    TRY(to_connect(valset, "public-key"));
    for (const char *name : {"shell-command", "python-command"}) {        // 48
        if ((val = given(valset, name))) {
            // The first letter tells the two names apart: s selects the shell command, p the
            // python command. A third name in the list would need a different test.
            xmlChar *&field = (name[0] == 's') ? cfg.shell_command : cfg.python_command;
            if (replace_owned(field, val_get_str(val)) != STATUS_OK) {
                log_error("\nError: malloc failed\n");
                return STATUS_INTERNAL_MEM;
            }
        }
    }
    // The value goes to two places: the connect set as input for connect, and the default block,
    // from which the ssl-fallback-ok variable gets its text.
    if ((val = given(valset, "ssl-fallback-ok"))) {                       // 49
        TRY(to_connect(valset, "ssl-fallback-ok"));
        blk.ssl_fallback_ok = val_get_bool(val);
    }
    TRY(to_connect(valset, "ssl-certificate"));                           // 50
    TRY(to_connect(valset, "ssl-key"));
    TRY(to_connect(valset, "ssl-trust-store"));
    if ((val = given(valset, "term-length"))) {                           // 51
        server_cb->term_length = static_cast<int16_t>(val_get_u16(val));
    }
    if ((val = given(valset, "transport"))) {                             // 52
        val_value_t *protocols =
            val_find_child(cfgvars.connect_valset, kMod, X("protocols"));
        const xmlChar *ptext = str_of(protocols);
        // A transport the user chose is left alone. If the value is just the default and the
        // protocols for connect mention restconf, the parameter itself is changed to tls first, so
        // that the copy made below carries the new value. The search is for a substring, so
        // restconf is found within a longer list of protocols too.
        if (val_set_by_default(val) && ptext != nullptr &&
            strstr(C(ptext), "restconf") != nullptr) {
            TRY(val_set_simval(val, X("tls")));
        }
        TRY(to_connect(valset, "transport"));
    }
    if ((val = given(valset, "run-script"))) {                            // 53
        TRY(replace_owned(cfg.run_script, val_get_str(val)));
    }
    if ((val = given(valset, "run-command"))) {
        TRY(replace_owned(cfg.run_command, val_get_str(val)));
    }
    // Timeout, keepalive and reconnect values are stored twice: in the block as the setting, and
    // in the connect set as default input for the command.
    if ((val = given(valset, "timeout"))) {                               // 54
        blk.timeout = val_get_u32(val);
        TRY(to_connect(valset, "timeout"));
    }
    if ((val = given(valset, "keepalive-interval"))) {
        blk.keepalive_interval = val_get_u32(val);
        TRY(to_connect(valset, "keepalive-interval"));
    }
    if ((val = given(valset, "auto-reconnect-interval"))) {
        blk.auto_reconnect_interval = val_get_u32(val);
        TRY(to_connect(valset, "auto-reconnect-interval"));
    }
    if ((val = given(valset, "auto-reconnect-max"))) {
        blk.auto_reconnect_max = val_get_u32(val);
        TRY(to_connect(valset, "auto-reconnect-max"));
    }
    TRY(to_connect(valset, "user"));                                      // 55
    if (given(valset, "version")) {                                       // 56
        cfg.versionmode_requested = true;
    }
    // The loop covers two parameters that share one set of values. An unknown word ends the run
    // with STATUS_INVALID_VALUE, and a first parameter already stored stays stored.
    for (const char *name : {"match-names", "match-names-exec-mode"}) {   // 57
        if ((val = given(valset, name))) {
            qorv_name_match_t match = qorv_get_name_match_enum(val_get_str(val));
            if (match == QORV_MATCH_INVALID) {
                return STATUS_INVALID_VALUE;
            }
            (name[11] == 0 ? blk.match_names : blk.match_names_exec_mode) = match;
        }
    }
    set_bool(valset, "alt-names", &blk.alt_names);                        // 58
    if ((val = given(valset, "force-target"))) {
        blk.force_target = val_get_str(val);
    }
    // The library has its own switch for this, so it is told as well; setting the record alone
    // would change only what the accessor reports. The data-template switch below is handled the
    // same way.
    if ((val = given(valset, "ignore-missing-vars"))) {                   // 59
        cfg.ignore_missing_vars = val_get_bool(val);
        qorv_ignore_missing_vars(cfg.ignore_missing_vars);
    }
    set_bool(valset, "fill-optional", &server_cb->fill_optional);         // 60
    // One parameter feeds both the server block and the default block, so the two start out equal.
    if ((val = given(valset, "optional"))) {                              // 61
        server_cb->get_optional = blk.optional = val_get_bool(val);
    }
    set_bool(valset, "save-session-vars", &cfg.save_session_vars);        // 62
    if ((val = given(valset, "use-data-templates"))) {                    // 63
        cfg.use_data_templates = val_get_bool(val);
        qorv_use_data_templates(cfg.use_data_templates);
    }
    set_bool(valset, "use-rawxml", &blk.use_rawxml);                      // 64
    if ((val = given(valset, "use-traceid"))) {                           // 65
        server_cb->use_traceid = blk.use_traceid = val_get_bool(val);
    }
    set_bool(valset, "use-session-vars", &cfg.use_session_vars);          // 66
    set_bool(valset, "use-xmlheader", &blk.use_xmlheader);                // 67
    // A word that is not recognised is stored as 0 and gives an empty text when the variable is
    // made.
    if ((val = given(valset, "config-edit-mode"))) {                      // 68
        blk.config_edit_mode = cvt_config_edit_mode_str(val_get_str(val));
    }
    if (given(valset, "no-aliases")) {                                    // 69
        server_cb->no_aliases = true;
    }
    set_bool(valset, "server-commands", &server_cb->server_commands);     // 70
    if (!gui && (val = given(valset, "uservars-file"))) {                 // 71
        cfg.uservars_file = val_get_str(val);
    }
    if (!gui && (val = given(valset, "test-suite-file"))) {
        cfg.test_suite_file = val_get_str(val);
        // Tells a file the user named from the one filled in by the YANG default, which the path
        // itself cannot show.
        cfg.test_suite_file_default = val_set_by_default(val);
    }
    set_bool(valset, "with-term-msg", &blk.with_term_msg);                // 72
    // Several map files can be given and are loaded in the order of the set. The first one that
    // fails to load ends the run.
    for (val = given(valset, "yangmap"); val != nullptr;                  // 73
         val = val_next_child_same(val)) {
        if (val->res == STATUS_OK) {
            TRY(yangmap_load(val_get_str(val)));
        }
    }
    set_bool(valset, "with-notif-commands", &server_cb->with_notif_commands);  // 74
    if ((val = given(valset, "handle-bad-reply"))) {                      // 75
        qorv_badreply_t mode_br = qorv_get_handle_badreply_enum(val_get_str(val));
        // Stopping here keeps an unknown mode from reaching the library's setting.
        if (mode_br == QORV_BADREPLY_NONE) {
            log_error("\nError: invalid handle-bad-reply value (%s)", C(val_get_str(val)));
            return STATUS_INVALID_VALUE;
        }
        qorv_set_handle_badreply(mode_br);
    }
    TRY(val_set_tcp_connect_parms(valset));                               // 76
    if ((val = given(valset, "max-message-size"))) {
        // The parameter counts units of 1048576 bytes: 4 becomes 4194304. Widening to 64 bits
        // before the shift matters from 4096 upwards, where the product no longer fits in 32 bits.
        mgr_io_set_max_message(static_cast<uint64_t>(val_get_u32(val)) << 20);
    }
    // 77: only when given; the gateway applies its own defaults when it starts.
    if ((val = given_explicitly(valset, "zmqapi-gateway-id"))) {
        server_cb->zmqapi_gateway_id = val_get_str(val);
    }
    if ((val = given_explicitly(valset, "zmqapi-responder-endpoint"))) {
        server_cb->zmqapi_responder_endpoint = val_get_str(val);
    }
    if ((val = given_explicitly(valset, "zmqapi-publisher-endpoint"))) {
        server_cb->zmqapi_publisher_endpoint = val_get_str(val);
    }
    set_bool(valset, "tarqshell-exec-ok", &server_cb->tarqshell_exec_ok); // 78
    set_bool(valset, "show-headers", &server_cb->show_headers);           // 79
    set_bool(valset, "show-builtin", &server_cb->show_builtin);
    set_bool(valset, "show-data", &server_cb->show_data);
    set_bool(valset, "show-datastore", &server_cb->show_datastore);
    set_bool(valset, "show-table", &server_cb->show_table);
    if ((val = given(valset, "show-table-force"))) {
        server_cb->show_table_force = get_force_table_enum(val_get_str(val));
    }
    if ((val = given(valset, "show-table-max-colsize"))) {
        server_cb->show_table_max_colsize = static_cast<uint16_t>(val_get_u32(val));
    }
    set_bool(valset, "with-yanglib-cache", &server_cb->with_yanglib_cache);  // 80
#undef TRY
    return STATUS_OK;
}

}  // namespace

// Turns the word into the number kept in config_edit_mode. Null and unknown words give 0, which is
// not a mode, so a caller can tell them from the three valid ones. The comparison is exact, and
// the numbers must stay in step with cvt_config_edit_mode_enum below.
uint32_t cvt_config_edit_mode_str(const xmlChar *name) {
    if (name == nullptr) {
        return 0;
    }
    if (xml_strcmp(name, X("line")) == 0) {
        return 1;
    }
    if (xml_strcmp(name, X("level")) == 0) {
        return 2;
    }
    if (xml_strcmp(name, X("manual")) == 0) {
        return 3;
    }
    return 0;
}

// The reverse of the conversion above: level gives 2, and 2 gives level again. Any other number
// yields an empty text rather than null, so the result can go straight into a string.
const xmlChar *cvt_config_edit_mode_enum(uint32_t mode) {
    switch (mode) {
    case 1: return X("line");
    case 2: return X("level");
    case 3: return X("manual");
    default: return X("");
    }
}

// Builds the parameter set in layers: the command line first, then a configuration file, then the
// YANG defaults, and applies it after validation. Once the command line has parsed, the set is
// handed to the caller even if a later step fails, so the caller must free it on an error as well.
// If parsing itself fails, the set is freed here and the caller gets null.
status_t tessor_vars_process_cli_input(server_cb_t *server_cb, int argc, char *argv[],
                                       val_value_t **valset) {
    if (valset == nullptr || server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    *valset = nullptr;
    // The object describes the parameters, so its module has to be loaded before this call;
    // otherwise the result is STATUS_NOT_FOUND.
    obj_template_t *obj = qorv_find_object(get_tessor_mod(), kMod);
    if (obj == nullptr) {
        return STATUS_NOT_FOUND;
    }
    status_t res = STATUS_OK;
    val_value_t *set = nullptr;
    // With nothing but the program name there is nothing to parse. An empty set is still needed,
    // because the configuration file and the defaults are added to it.
    if (argc < 2) {
        set = val_new_value();
        if (set == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        val_init_from_template(set, obj);
    } else {
        set = cli_parse(server_cb->runstack_context, argc, argv, obj, true, false,
                        cfgvars.session_vars.autocomp, CLI_MODE_PROGRAM, &res);
        if (res != STATUS_OK || set == nullptr) {
            val_free_value(set);
            // The parser may return no set and yet no error. That case is turned into
            // STATUS_INTERNAL_MEM so that the caller does not take a null set for success.
            return res != STATUS_OK ? res : static_cast<status_t>(STATUS_INTERNAL_MEM);
        }
    }
    *valset = set;

    // A file named by the user wins over no-config, and its name is kept in the record. Without
    // either parameter the default file is read, except in the GUI, which reads a file only when
    // one is named.
    if (val_value_t *val = given(set, "config")) {
        res = replace_owned(cfgvars.config_file, val_get_str(val));
        if (res == STATUS_OK) {
            res = conf_parse_val_from_filespec(val_get_str(val), set, true, true);
        }
    } else if (given(set, "no-config")) {
        log_info("\nSkipping default config file because --no-config specified");
    } else if (!server_cb->gui_client) {
        res = conf_parse_val_from_filespec(X(TESSOR_DEF_CONF_FILE), set, true, false);
    }
    if (res != STATUS_OK) {
        return res;
    }
    // Defaults come after both the command line and the file, so that they fill in only what
    // neither of them gave. Added earlier, they would already occupy the parameters when the file
    // is read.
    res = val_add_defaults(set, nullptr, nullptr, false);
    if (res == STATUS_OK) {
        res = tessor_valid_cli_input(server_cb, set, obj);
    }
    if (res == STATUS_OK) {
        // The library parameters go first, since the logging step has to be in effect before the
        // client's own steps produce messages.
        res = apply_core_parms(server_cb, set);
    }
    if (res == STATUS_OK) {
        res = apply_engine_parms(server_cb, set);
    }
    return res;
}

/* ==== system and settings variables ==== */

namespace {

const char *bool_text(bool flag) { return flag ? "true" : "false"; }

std::string num_text(uint64_t num) { return std::to_string(num); }
std::string int_text(int64_t num) { return std::to_string(num); }

// A std::string must not be built from a null pointer, and several of the conversions used below
// may have no text for a value. The empty text stands in for null there.
const char *text_or_empty(const xmlChar *text) { return text != nullptr ? C(text) : ""; }

// The settings of which each session keeps a copy of its own (an assignment in a session
// changes that copy), and their text as their variables hold it: a flag of the block, or
// a function for the others.
struct session_setting_t {
    const char *name;
    // A pointer to a member, not to a flag: it names the field, and the block to read is supplied
    // later. Each row sets either this or the text function and leaves the other null.
    bool session_vars_t::*flag;
    std::string (*text)(const session_vars_t &);
};
// The single place that says how a per-session setting becomes text. The first set-up of the
// variables and the later comparison in tessor_vars_follow_session both use it, so equal values
// give equal text. The encoding and ssl-fallback-ok are absent, so tessor_vars_follow_session
// leaves their variables alone. A new setting needs a row here before per_session can be used for
// it.
const session_setting_t kSessionSettings[] = {
    {"alt-names", &session_vars_t::alt_names, nullptr},
    {"ask-password", &session_vars_t::ask_password, nullptr},
    {"autocomp", &session_vars_t::autocomp, nullptr},
    {"autoconfig", &session_vars_t::autoconfig, nullptr},
    {"autoconfig-conf-mode", &session_vars_t::autoconfig_conf_mode, nullptr},
    {"leaflist-multi-line", &session_vars_t::leaflist_multi_line, nullptr},
    {"config-commit-mode", &session_vars_t::config_commit_mode, nullptr},
    {"allow-shell", &session_vars_t::allow_shell, nullptr},
    {"autoload", &session_vars_t::autoload, nullptr},
    {"autoload-get", &session_vars_t::autoload_get, nullptr},
    {"autonotif", &session_vars_t::autonotif, nullptr},
    {"check-output", &session_vars_t::check_output, nullptr},
    {"check-output-error", &session_vars_t::check_output_error, nullptr},
    {"check-replies", &session_vars_t::check_replies, nullptr},
    {"check-replies-error", &session_vars_t::check_replies_error, nullptr},
    {"echo-notifs", &session_vars_t::echo_notifs, nullptr},
    {"echo-replies", &session_vars_t::echo_replies, nullptr},
    {"fixorder", &session_vars_t::fixorder, nullptr},
    {"optional", &session_vars_t::optional, nullptr},
    {"script-input", &session_vars_t::script_input, nullptr},
    {"time-rpcs", &session_vars_t::time_rpcs, nullptr},
    {"time-rpcs-stats", &session_vars_t::time_rpcs_stats, nullptr},
    {"use-rawxml", &session_vars_t::use_rawxml, nullptr},
    {"use-traceid", &session_vars_t::use_traceid, nullptr},
    {"use-xmlheader", &session_vars_t::use_xmlheader, nullptr},
    {"with-term-msg", &session_vars_t::with_term_msg, nullptr},
    {"auto-reconnect-interval", nullptr,
     [](const session_vars_t &b) { return num_text(b.auto_reconnect_interval); }},
    {"auto-reconnect-max", nullptr,
     [](const session_vars_t &b) { return num_text(b.auto_reconnect_max); }},
    {"bad-data", nullptr,
     [](const session_vars_t &b) -> std::string {
         return text_or_empty(qorv_get_baddata_string(b.baddata));
     }},
    {"config-edit-mode", nullptr,
     [](const session_vars_t &b) -> std::string {
         return C(cvt_config_edit_mode_enum(b.config_edit_mode));
     }},
    {"default-module", nullptr,
     [](const session_vars_t &b) -> std::string { return text_or_empty(b.default_module); }},
    {"default-operation", nullptr,
     [](const session_vars_t &b) -> std::string { return text_or_empty(op_defop_name(b.defop)); }},
    {"timeout", nullptr, [](const session_vars_t &b) { return num_text(b.timeout); }},
    {"display-mode", nullptr,
     [](const session_vars_t &b) -> std::string {
         return text_or_empty(qorv_get_display_mode_str(b.display_mode));
     }},
    {"echo-notif-loglevel", nullptr,
     [](const session_vars_t &b) -> std::string {
         return log_get_debug_level_string(b.echo_notif_loglevel);
     }},
    {"error-option", nullptr,
     [](const session_vars_t &b) -> std::string {
         return text_or_empty(op_errop_name(b.erroption));
     }},
    {"indent", nullptr, [](const session_vars_t &b) { return int_text(b.defindent); }},
    {"keepalive-interval", nullptr,
     [](const session_vars_t &b) { return num_text(b.keepalive_interval); }},
    {"match-names", nullptr,
     [](const session_vars_t &b) -> std::string {
         return text_or_empty(qorv_get_name_match_string(b.match_names));
     }},
    {"match-names-exec-mode", nullptr,
     [](const session_vars_t &b) -> std::string {
         return text_or_empty(qorv_get_name_match_string(b.match_names_exec_mode));
     }},
    {"message-indent", nullptr, [](const session_vars_t &b) { return int_text(b.message_indent); }},
    {"prompt-type", nullptr,
     [](const session_vars_t &b) -> std::string {
         return text_or_empty(help_cvt_enum(b.prompt_type));
     }},
    {"test-option", nullptr,
     [](const session_vars_t &b) -> std::string {
         return text_or_empty(op_testop_name(b.testoption));
     }},
    {"with-defaults", nullptr,
     [](const session_vars_t &b) -> std::string {
         return text_or_empty(qorv_get_withdefaults_string(b.withdefaults));
     }},
};

// A plain scan for an exact, case-sensitive match; null tells that the name is not a per-session
// setting.
const session_setting_t *find_session_setting(const char *name) {
    for (const session_setting_t &setting : kSessionSettings) {
        if (strcmp(setting.name, name) == 0) {
            return &setting;
        }
    }
    return nullptr;
}

std::string session_setting_text(const session_setting_t &setting, const session_vars_t &blk) {
    // A row with a flag yields true or false; the text function is called only when the flag
    // pointer is null, so a row with neither would crash here.
    return setting.flag != nullptr ? bool_text(blk.*setting.flag) : setting.text(blk);
}

// A settings variable of a per-session setting, with the block's text.
std::pair<const char *, std::string> per_session(const session_vars_t &blk, const char *name) {
    const session_setting_t *setting = find_session_setting(name);
    // The names come from the list in tessor_vars_init_config_vars, so a miss means that the list
    // and the table disagree. The assert reports that in a debug build; with asserts off, the next
    // line would follow a null pointer.
    assert(setting != nullptr);
    return {name, session_setting_text(*setting, blk)};
}

}  // namespace

// Gives the text of one setting as a new heap string that the caller must free. Null stands for a
// null argument, a name that is not in the table, or a failed allocation, and the caller cannot
// tell these apart.
xmlChar *tessor_vars_session_setting_text(const session_vars_t *vars, const xmlChar *name) {
    const session_setting_t *setting =
        vars != nullptr && name != nullptr ? find_session_setting(C(name)) : nullptr;
    return setting != nullptr ? xml_strdup(X(session_setting_text(*setting, *vars).c_str()))
                              : nullptr;
}

// Brings the settings variables into line with a session's block. For each setting in the table
// the text from the block is compared with what the variable holds, and only a difference is
// written. With timeout 60 in the block and 30 in the variable, the variable becomes 60, while the
// ones that agree are left untouched.
void tessor_vars_follow_session(server_cb_t *server_cb, const session_vars_t *vars) {
    if (server_cb == nullptr || vars == nullptr) {
        return;
    }
    for (const session_setting_t &setting : kSessionSettings) {
        const val_value_t *now =
            var_get(server_cb->runstack_context, X(setting.name), VAR_TYP_CONFIG);
        // A variable that does not exist is not created here; that is left to
        // tessor_vars_init_config_vars.
        if (now == nullptr) {
            continue;
        }
        // The text is a string of its own, so it does not depend on the variable that is about to
        // be replaced.
        const std::string text = session_setting_text(setting, *vars);
        const xmlChar *held = val_get_str(now);
        if (held == nullptr || text != C(held)) {
            (void)create_config_var(server_cb, X(setting.name), X(text.c_str()));
        }
    }
}

// Sets a system variable from text. A null value is stored as an empty text, which lets the caller
// pass the result of getenv directly; a null name or server block is an error.
status_t create_system_var(server_cb_t *server_cb, const char *varname, const char *varval) {
    if (server_cb == nullptr || varname == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return var_set_from_string(server_cb->runstack_context, X(varname), VAR_TYP_SYSTEM,
                               X(varval != nullptr ? varval : ""));
}

// The counterpart for settings variables. It differs from create_system_var in the variable type,
// and tessor_vars_follow_session later looks the variables up under that same type.
status_t create_config_var(server_cb_t *server_cb, const xmlChar *varname,
                           const xmlChar *varval) {
    if (server_cb == nullptr || varname == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return var_set_from_string(server_cb->runstack_context, varname, VAR_TYP_CONFIG,
                               varval != nullptr ? varval : X(""));
}

// Creates one variable for each name in the list. A name missing from the environment still gets a
// variable, with an empty text, so a script can refer to it. The first failure ends the loop and
// leaves the earlier variables in place.
status_t tessor_vars_init_system_vars(server_cb_t *server_cb) {
    const char *names[] = {"PWD", "HOME", "HOSTNAME", "SHELL", "USER", "LANG",
                           "VELORIN_HOME", "VELORIN_MODPATH", "VELORIN_DATAPATH",
                           "VELORIN_RUNPATH"};
    for (const char *name : names) {
        const char *value = nullptr;
        // The home directory comes from the library, not from the environment, so the variable
        // agrees with the path the library itself uses.
        if (strcmp(name, "HOME") == 0) {
            value = text_or_empty(qorvmod_get_home());
        } else {
            value = getenv(name);
        }
        status_t res = create_system_var(server_cb, name, value);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

// Publishes the settings as variables, so it has to follow the processing of the parameters;
// called earlier it would show just the code defaults. The parameter set may be null, in which
// case the texts taken directly from it are empty. When one variable cannot be created, the
// earlier ones stay and the error is returned.
status_t tessor_vars_init_config_vars(server_cb_t *server_cb, val_value_t *valset) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    const cfgvars_t &cfg = cfgvars;
    const session_vars_t &blk = cfg.session_vars;
    // Returns text that belongs to the parameter set, or an empty constant. It is not to be freed,
    // and the set must exist until the list below has copied it.
    auto parm_text = [valset](const char *name) -> const char * {
        val_value_t *val = valset != nullptr ? given(valset, name) : nullptr;
        return val != nullptr ? text_or_empty(val_get_str(val)) : "";
    };
    const char *user = parm_text("user");
    // An absent or empty user parameter falls back to the login name in the environment. If that
    // is missing too, the variable is created with an empty text.
    if (user[0] == 0 && getenv("USER") != nullptr) {
        user = getenv("USER");
    }
    // A snapshot of all the texts, taken before the first variable is written. Each pair owns its
    // string, so temporaries and borrowed texts are safely copied. The message limit is shifted
    // back by 20 bits, the reverse of the parameter step: 4194304 bytes are shown as 4.
    const std::pair<const char *, std::string> vars[] = {
        per_session(blk, "alt-names"),
        {"shell-command", C(tessor_vars_get_shell_command())},
        {"python-command", C(tessor_vars_get_python_command())},
        {"autoaliases", bool_text(cfg.autoaliases)},
        {"aliases-file", text_or_empty(cfg.aliases_file)},
        per_session(blk, "ask-password"),
        per_session(blk, "autocomp"),
        per_session(blk, "autoconfig"),
        per_session(blk, "autoconfig-conf-mode"),
        per_session(blk, "leaflist-multi-line"),
        per_session(blk, "config-commit-mode"),
        per_session(blk, "allow-shell"),
        {"autohistory", bool_text(cfg.autohistory)},
        per_session(blk, "autoload"),
        per_session(blk, "autoload-get"),
        {"autoload-cache", bool_text(cfg.autoload_cache)},
        {"autoload-save-cache", bool_text(cfg.autoload_save_cache)},
        {"auto-discard-changes", bool_text(cfg.auto_discard_changes)},
        {"auto-keepalive", bool_text(cfg.auto_keepalive)},
        {"auto-reconnect", bool_text(cfg.auto_reconnect)},
        {"break-key-mode",
         server_cb->break_key_mode == BREAK_KEY_MODE_PROGRAM ? "program" : "command"},
        {"config-autosave", bool_text(cfg.config_autosave)},
        per_session(blk, "autonotif"),
        {"autonvsave", bool_text(cfg.autonvsave)},
        {"autodevices", bool_text(cfg.autodevices)},
        {"autoschemaservers", bool_text(cfg.autoschemaservers)},
        {"autousers", bool_text(cfg.autousers)},
        {"autoeventhandlers", bool_text(cfg.autoeventhandlers)},
        {"autosessions", bool_text(cfg.autosessions)},
        {"autotest", bool_text(cfg.autotest)},
        {"autouservars", bool_text(cfg.autouservars)},
        per_session(blk, "auto-reconnect-interval"),
        per_session(blk, "auto-reconnect-max"),
        per_session(blk, "bad-data"),
        {"callhome-address", parm_text("callhome-address")},
        {"callhome-enabled", bool_text(server_cb->callhome_enabled)},
        {"callhome-port", num_text(cfg.callhome_port)},
        {"callhome-tls-port", num_text(cfg.callhome_tls_port)},
        per_session(blk, "check-output"),
        per_session(blk, "check-output-error"),
        per_session(blk, "check-replies"),
        per_session(blk, "check-replies-error"),
        per_session(blk, "config-edit-mode"),
        per_session(blk, "default-module"),
        per_session(blk, "default-operation"),
        per_session(blk, "timeout"),
        per_session(blk, "display-mode"),
        per_session(blk, "echo-notif-loglevel"),
        per_session(blk, "echo-notifs"),
        per_session(blk, "echo-replies"),
        {"encoding", text_or_empty(qorv_cvt_encoding_enum(blk.encoding))},
        per_session(blk, "error-option"),
        per_session(blk, "fixorder"),
        {"help-width", num_text(server_cb->help_width)},
        {"confirm-data-retries", num_text(server_cb->confirm_data_retries)},
        {"ignore-missing-vars", bool_text(cfg.ignore_missing_vars)},
        per_session(blk, "indent"),
        per_session(blk, "keepalive-interval"),
        {"log-level", log_get_debug_level_string(log_get_log_level())},
        per_session(blk, "match-names"),
        per_session(blk, "match-names-exec-mode"),
        per_session(blk, "message-indent"),
        per_session(blk, "optional"),
        {"fill-optional", bool_text(server_cb->fill_optional)},
        {"prompt", cfg.program_mode == PROG_MODE_SHELL ? text_or_empty(cfg.prompt) : ""},
        per_session(blk, "prompt-type"),
        {"save-session-vars", bool_text(cfg.save_session_vars)},
        per_session(blk, "script-input"),
        {"server", parm_text("server")},
        {"ssl-fallback-ok", bool_text(blk.ssl_fallback_ok)},
        {"show-builtin", bool_text(server_cb->show_builtin)},
        {"show-data", bool_text(server_cb->show_data)},
        {"show-datastore", bool_text(server_cb->show_datastore)},
        {"show-headers", bool_text(server_cb->show_headers)},
        {"show-table", bool_text(server_cb->show_table)},
        {"show-table-force", C(get_force_table_str(server_cb->show_table_force))},
        {"show-table-max-colsize", num_text(server_cb->show_table_max_colsize)},
        {"term-length", int_text(server_cb->term_length)},
        per_session(blk, "test-option"),
        {"test-suite-file", text_or_empty(cfg.test_suite_file)},
        per_session(blk, "time-rpcs"),
        per_session(blk, "time-rpcs-stats"),
        {"time-rpcs-stats-file", text_or_empty(cfg.time_rpcs_stats_file)},
        {"use-data-templates", bool_text(cfg.use_data_templates)},
        per_session(blk, "use-rawxml"),
        per_session(blk, "use-traceid"),
        {"use-session-vars", bool_text(cfg.use_session_vars)},
        per_session(blk, "use-xmlheader"),
        {"user", user},
        {"uservars-file", text_or_empty(cfg.uservars_file)},
        per_session(blk, "with-defaults"),
        per_session(blk, "with-term-msg"),
        // The manager library's message limit (a setting of this client's own).
        {"max-message-size", num_text(mgr_io_get_max_message() >> 20)},
    };
    for (const auto &var : vars) {
        // Outside shell mode the prompt variable is left out altogether instead of being created
        // empty.
        if (strcmp(var.first, "prompt") == 0 && cfg.program_mode != PROG_MODE_SHELL) {
            continue;
        }
        status_t res = create_config_var(server_cb, X(var.first), X(var.second.c_str()));
        if (res != STATUS_OK) {
            return res;
        }
    }
    // The flag that the test-suite file is the default keeps what the parameters said:
    // a file named on the command line stays "named", so a missing one is reported.
    return STATUS_OK;
}

// Looks up a global variable for the library. The name comes with its length, which is passed on
// as given. Two conditions must hold first: data templates are enabled and the cookie is not null.
// Otherwise the status is STATUS_OPERATION_FAILED, which a caller can tell from
// STATUS_VARIABLE_NOT_FOUND for a look-up that ran without a match. The status pointer may be
// null.
val_value_t *tessor_getvar_fn(const xmlChar *name, uint32_t namelen, void *cookie,
                              status_t *res) {
    if (qorv_data_templates_ok() && cookie != nullptr) {
        val_value_t *val = var_find_global(name, namelen);
        if (res != nullptr) {
            *res = val != nullptr ? STATUS_OK : STATUS_VARIABLE_NOT_FOUND;
        }
        return val;
    }
    if (res != nullptr) {
        *res = STATUS_OPERATION_FAILED;
    }
    return nullptr;
}

// The default server block is fetched once, at this call, and becomes the cookie. It has to exist
// by then: with a null cookie each look-up through the callback fails until this is called again.
void tessor_vars_init_getvar_cb(void) { var_set_getvar_cb(tessor_getvar_fn, get_default_server_cb()); }
