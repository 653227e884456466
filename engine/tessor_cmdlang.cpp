// The command language around a line: assignments (settings, variables, result files),
// alias expansion, the start-up script and the disable lists.

#include "pemb/tessor_cmdlang.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mgr/mgr_load.h"
#include "pemb/tessor_cli_util.h"
#include "pemb/tessor.h"
#include "pemb/tessor_passwd.h"
#include "pemb/tessor_alias.h"
#include "pemb/tessor_assign.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_eval.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "pemb/tessor_record_test.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/runstack.h"
#include "qorv/typ.h"
#include "qorv/val.h"
#include "qorv/var.h"

namespace {

// The result stays inside the same string and may point at its terminating 0, so callers can test
// it for end of line and subtract the line start from it to get an offset.
const xmlChar *skip_space(const xmlChar *p) {
    while (*p != 0 && xml_isspace(*p)) {
        ++p;
    }
    return p;
}

// Deletion of a result file by an empty right side.
status_t delete_result_file(server_cb_t *server_cb) {
    // path points into the string that server_cb holds, so clear_result may run only after the
    // last use of it.
    const char *path = C(server_cb->result_filename);
    log_debug("\n*** delete file result '%s'", path);
    struct stat st = {};
    status_t res = STATUS_OK;
    // stat follows a symbolic link while unlink removes the link itself: for a link to a regular
    // file the check looks at the target, and the link is what goes away.
    if (stat(path, &st) != 0) {
        // errno is turned into a status before log_error runs, because the output of the message
        // may change errno.
        res = errno_to_status();
        log_error("\nError: assignment file '%s' could not be opened\n", path);
    } else if (!S_ISREG(st.st_mode)) {
        res = STATUS_OPERATION_FAILED;
        log_error("\nError: assignment file '%s' is not a regular file\n", path);
    } else if (unlink(path) != 0) {
        res = errno_to_status();
        log_error("\nError: assignment file '%s' could not be deleted\n", path);
    }
    // The target is dropped on success and on failure alike. If it stayed, the result of a later
    // command would be written to the file that this line meant to delete.
    clear_result(server_cb);
    return res;
}

// A value on the right side: written to the file, handed to the setting, or stored.
status_t assign_value(server_cb_t *server_cb, session_cb_t *session_cb, bool fileassign,
                      var_type_t vartype, const std::string &name, val_value_t *curval,
                      val_value_t *val) {
    // A file keeps the value's own name; a variable names a generic value.
    if (!fileassign && (val->obj == nullptr || val->obj == val_get_gen_string_obj() ||
                        val->obj == val_get_gen_anyxml_obj())) {
        // This function owns val: each early return frees it, and a call that takes it over is its
        // last use.
        status_t res = val_set_name(val, X(name.c_str()));
        if (res != STATUS_OK) {
            val_free_value(val);
            return res;
        }
    }
    // Raw XML is turned into a value tree unless the session's settings ask to keep it raw.
    // Without a session there is no such setting, so it is expanded.
    if (val_is_raw_xml(val) &&
        (session_cb == nullptr || !session_settings(session_cb)->use_rawxml)) {
        status_t res = mgr_load_expand_rawxml(val);
        if (res != STATUS_OK) {
            val_free_value(val);
            return res;
        }
    }
    // The file case ends before the data node test below, so a file can also take a value that no
    // variable would accept. The output call leaves the value with this function, which frees it.
    if (fileassign) {
        status_t res = output_file_result(server_cb, session_cb, val, nullptr, false);
        val_free_value(val);
        return res;
    }
    // A setting is changed through its current value, so one must exist. The caller makes sure of
    // that by turning an unknown "$$name" into a global variable before it gets here.
    if (vartype == VAR_TYP_CONFIG) {
        if (curval == nullptr) {
            val_free_value(val);
            return STATUS_OPERATION_FAILED;
        }
        return handle_config_assign(server_cb, session_cb, curval, val, nullptr);
    }
    if (val->obj != nullptr && !val_is_data(val)) {
        // Nothing is stored: the dispatcher must not report success.
        log_debug("\nNot data node type.");
        val_free_value(val);
        return STATUS_INVALID_VALUE;
    }
    return var_set_move(server_cb->runstack_context, X(name.c_str()),
                        static_cast<uint32_t>(name.size()), vartype, val);
}

}  // namespace

// Completes the assignment or leaves a pending target for finish_result_assign. With STATUS_OK,
// *getval true means that a command starts at line + *len: a plain command line gives 0 and runs
// whole, while "$a = get", with "get" being a command, gives 5. With *getval false there is
// nothing left for tessor_run_line to run.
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
    // A blank line, or one that starts with neither '@' nor '$', is no assignment. It is handed
    // back whole as a command, with *len still 0.
    const xmlChar *p = skip_space(line);
    if (*p == 0) {
        *getval = true;
        return STATUS_OK;
    }
    if (*p != '@' && *p != '$') {
        *getval = true;
        return STATUS_OK;
    }
    // The test comes after the check of the first character, so ordinary configuration lines pass
    // through and only those that begin with '@' or '$' are refused.
    if (session_cb != nullptr && session_cb->config_mode) {
        log_error("\nError: assignment statements not allowed in config mode\n");
        *len = static_cast<uint32_t>(p - line);
        return STATUS_OPERATION_FAILED;
    }
    runstack_context_t *rcxt = server_cb->runstack_context;
    // Noted before check_filespec can set a new file target. Later on this is the only way to tell
    // a file that an earlier line left pending from the one this line names.
    const bool had_file = server_cb->result_filename != nullptr;
    var_type_t vartype = VAR_TYP_NONE;
    std::string name;
    val_value_t *curval = nullptr;
    status_t res = STATUS_OK;
    if (*p == '@') {
        *fileassign = true;
        ++p;
        // "@$name = ..." takes the file name from a string variable. The variable is read here and
        // not assigned, hence the right-side check, and it must exist already.
        if (*p == '$') {
            uint32_t reflen = 0;
            const xmlChar *vname = nullptr;
            uint32_t vnamelen = 0;
            res = var_check_ref(rcxt, p, VAR_SIDE_RIGHT, &reflen, &vartype, &vname, &vnamelen,
                                &curval);
            if (res != STATUS_OK) {
                return res;
            }
            // vname comes with a length, so the name is copied to get a terminated string for the
            // messages and for check_filespec.
            std::string varname(reflen > 0 ? std::string(C(vname), vnamelen) : std::string());
            if (reflen == 0 || curval == nullptr) {
                log_error("\nError: file assignment variable not found\n");
                return STATUS_VARIABLE_NOT_FOUND;
            }
            if (!val_is_string(curval) || val_get_str(curval) == nullptr) {
                log_error("\nError: file assignment variable '%s' is wrong type '%s'\n",
                          varname.c_str(), C(typ_get_btype_name(curval->btyp)));
                return STATUS_VARIABLE_NOT_FOUND;
            }
            res = check_filespec(server_cb, val_get_str(curval), X(varname.c_str()));
            if (res != STATUS_OK) {
                return res;
            }
            p += reflen;
        } else {
            // A literal file name ends at the first blank or '=': "@out.txt=$x" gives "out.txt". A
            // name that holds either character can only be given through a variable.
            const xmlChar *spec = p;
            while (*p != 0 && *p != '=' && !xml_isspace(*p)) {
                ++p;
            }
            std::string filespec(C(spec), static_cast<size_t>(p - spec));
            res = check_filespec(server_cb, X(filespec.c_str()), nullptr);
            if (res != STATUS_OK) {
                return res;
            }
        }
        // These described the variable that held the file name, not the target. Left as they were,
        // "@$$name = ..." would be treated as a setting further down, and the variable's object
        // would be applied to the right side.
        curval = nullptr;
        vartype = VAR_TYP_NONE;
    } else {
        uint32_t reflen = 0;
        const xmlChar *vname = nullptr;
        uint32_t vnamelen = 0;
        res = var_check_ref(rcxt, p, VAR_SIDE_LEFT, &reflen, &vartype, &vname, &vnamelen,
                            &curval);
        if (res != STATUS_OK) {
            return res;
        }
        // No variable reference after all: the line goes on as a command, with *len still 0.
        if (reflen == 0) {
            *getval = true;
            return STATUS_OK;
        }
        if (curval == nullptr) {
            // A new name: "$$name" that is no setting makes a global user variable; a
            // new "$name" is a local of the current frame, the top frame at the prompt.
            if (vartype == VAR_TYP_CONFIG) {
                vartype = VAR_TYP_GLOBAL;
            } else if (vartype == VAR_TYP_GLOBAL && p[1] != '$') {
                vartype = VAR_TYP_LOCAL;
            }
        }
        // Only local, global and setting targets get past this point, so the code below need not
        // expect any other type for a variable.
        switch (vartype) {
        case VAR_TYP_LOCAL:
        case VAR_TYP_CONFIG:
        case VAR_TYP_GLOBAL: break;
        case VAR_TYP_SYSTEM:
            log_error("\nError: system variables are read-only\n");
            return STATUS_VARIABLE_IS_READ_ONLY;
        default: return set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        }
        name.assign(C(vname), vnamelen);
        p += reflen;
    }
    // Between the target and '=' only blanks may stand. On a syntax error clear_result drops the
    // file target that may just have been set, so no later command's result lands in it.
    p = skip_space(p);
    if (*p == 0) {
        log_error("\nError: truncated assignment statement\n");
        clear_result(server_cb);
        return STATUS_DATA_MISSING;
    }
    if (*p != '=') {
        log_error("\nError: equals sign '=' expected\n");
        clear_result(server_cb);
        return STATUS_WRONG_TOKEN_TYPE;
    }
    p = skip_space(p + 1);
    // In the false branch of a conditional the target and the '=' are still checked, but the right
    // side is not evaluated. *getval stays false, so a command standing there is not run either.
    if (!runstack_get_cond_state(rcxt)) {
        // A file target chosen above must not wait for a result.
        if (*fileassign && !had_file) {
            clear_result(server_cb);
        }
        // The right side may hold a password, so the line is masked before it is logged.
        log_debug("\nrSkipping false conditional command '%s'",
                  passwd_mask_line(C(line)).c_str());
        return STATUS_OK;
    }
    // A file target changes no variable, so it leaves the flag alone.
    if (!*fileassign) {
        update_tessor_param_change_flag(TESSOR_FILE_USERVARS, true);
    }
    // An empty right side removes the target: "@out.txt =" deletes the file and "$x =" unsets the
    // variable. *len covers the whole line to show that all of it was used.
    if (*p == 0) {
        *len = static_cast<uint32_t>(xml_strlen(line));
        if (*fileassign) {
            return delete_result_file(server_cb);
        }
        // VAR_TYP_CONFIG here means a setting that exists, as an unknown "$$name" became a global
        // above. Such a global can be unset; a setting cannot.
        if (vartype == VAR_TYP_CONFIG || vartype == VAR_TYP_SYSTEM) {
            log_error("\nError: cannot remove system variables\n");
            clear_result(server_cb);
            return STATUS_OPERATION_FAILED;
        }
        return var_unset(rcxt, X(name.c_str()), static_cast<uint32_t>(name.size()), vartype);
    }
    if (*fileassign && result_file_exists(server_cb)) {
        // Refused now, before a command on the right side sends anything.
        clear_result(server_cb);
        return STATUS_DATA_EXISTS;
    }
    // "$$log-level = debug" sets the level, even where a server has an RPC "debug".
    val_value_t *val = vartype == VAR_TYP_CONFIG ? tessor_vars_setting_word(X(name.c_str()), p)
                                                 : nullptr;
    if (val == nullptr) {
        // NULL together with STATUS_OK means that the right side is a command and not a value, so
        // the status has to be checked before the pointer.
        val = var_check_script_val(rcxt, curval != nullptr ? curval->obj : nullptr, p, isdo,
                                   mgr_load_xml_buffer, &res);
    }
    if (res != STATUS_OK) {
        val_free_value(val);
        *len = 0;
        clear_result(server_cb);
        return res;
    }
    if (val == nullptr) {
        // A command follows: its result completes the assignment. An older target
        // still waiting is dropped, whether a variable or a file.
        if (server_cb->result_name != nullptr) {
            log_error("\nError: result already pending for %s\n", C(server_cb->result_name));
            free(server_cb->result_name);
            server_cb->result_name = nullptr;
        }
        if (*fileassign) {
            if (had_file) {
                log_error("\nError: result already pending for %s\n",
                          C(server_cb->result_filename));
            }
        } else {
            // At most one target may be pending, a variable or a file. finish_result_assign looks
            // at the file first, so an old file name left here would catch the result meant for
            // this variable.
            if (server_cb->result_filename != nullptr) {
                log_error("\nError: result already pending for %s\n",
                          C(server_cb->result_filename));
                free(server_cb->result_filename);
                server_cb->result_filename = nullptr;
            }
            // A copy is needed because the reply may arrive long after this function and its local
            // name are gone. The variable type is kept beside it for the same reason.
            server_cb->result_name = xml_strdup(X(name.c_str()));
            if (server_cb->result_name == nullptr) {
                clear_result(server_cb);
                return STATUS_INTERNAL_MEM;
            }
            server_cb->result_vartype = vartype;
        }
        // finish_line prefers local_result to any other outcome, so a value left from an earlier
        // command would be stored as the result of this one.
        val_free_value(server_cb->local_result);
        server_cb->local_result = nullptr;
        server_cb->result_pending = true;
        *len = static_cast<uint32_t>(p - line);
        *getval = true;
        if (!*fileassign) {
            // The whole line is the step; the command's own hook then records nothing.
            (void)new_record_step(server_cb, session_cb, nullptr, line);
        }
        return STATUS_OK;
    }
    *len = static_cast<uint32_t>(xml_strlen(line));
    // assign_value takes val over, so it is neither used nor freed here afterwards.
    res = assign_value(server_cb, session_cb, *fileassign, vartype, name, curval, val);
    // Only an assignment that worked becomes a step of a recorded test, and a file assignment does
    // not become one here.
    if (res == STATUS_OK && !*fileassign) {
        (void)new_record_step(server_cb, session_cb, nullptr, line);
    }
    return res;
}

namespace {
// Set while the error text of a failed command is assigned: no "OK" for that.
bool g_assigning_failure = false;
}  // namespace

// Prints "OK" for lines at the prompt. Inside a script it stays silent unless commands are echoed,
// and it says nothing while the error text of a failed command is being stored.
void note_assignment_done(server_cb_t *server_cb) {
    if (g_assigning_failure) {
        return;
    }
    if (server_cb != nullptr && runstack_level(server_cb->runstack_context) > 0 &&
        !command_echo_on()) {
        return;
    }
    log_info("\nOK\n");
}

// Second half of an assignment whose right side was a command. The result comes as a value or,
// when resultval is NULL, as text. It takes resultval over on every path, and past the first check
// every path clears the pending target, so one result is stored at most once.
status_t finish_result_assign(server_cb_t *server_cb, session_cb_t *session_cb,
                              val_value_t *resultval, const xmlChar *resultstr) {
    if (server_cb == nullptr) {
        val_free_value(resultval);
        return STATUS_INTERNAL_PTR;
    }
    disable_unit_test_trace();
    status_t res = STATUS_OK;
    if (resultval != nullptr) {
        res = val_force_dname(resultval);
        if (res != STATUS_OK) {
            val_free_value(resultval);
            clear_result(server_cb);
            return res;
        }
    }
    if (server_cb->result_filename != nullptr) {
        res = output_file_result(server_cb, session_cb, resultval, resultstr, false);
        val_free_value(resultval);
        clear_result(server_cb);
        if (res == STATUS_OK) {
            note_assignment_done(server_cb);
        }
        return res;
    }
    // With no target pending the result is thrown away, which is no error.
    if (server_cb->result_name == nullptr) {
        val_free_value(resultval);
        clear_result(server_cb);
        return STATUS_OK;
    }
    std::string name(C(server_cb->result_name));
    const auto vartype = static_cast<var_type_t>(server_cb->result_vartype);
    runstack_context_t *rcxt = server_cb->runstack_context;
    if (vartype == VAR_TYP_CONFIG) {
        // Only the name of the setting was kept while the command ran, so its current value is
        // looked up afresh instead of trusting a pointer from before.
        val_value_t *curval = var_get(rcxt, X(name.c_str()), VAR_TYP_CONFIG);
        if (curval == nullptr) {
            val_free_value(resultval);
            clear_result(server_cb);
            return set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        }
        res = handle_config_assign(server_cb, session_cb, curval, resultval, resultstr);
        if (res == STATUS_OK) {
            note_assignment_done(server_cb);
        }
        clear_result(server_cb);
        return res;
    }
    if (resultval != nullptr) {
        if (resultval->obj != nullptr && !val_is_data(resultval)) {
            log_debug("\nNot data node type.");
            val_free_value(resultval);
            clear_result(server_cb);
            return STATUS_OK;
        }
        // The value moves into the variable store and must not be touched after this call.
        res = var_set_move(rcxt, X(name.c_str()), static_cast<uint32_t>(name.size()), vartype,
                           resultval);
        if (res != STATUS_OK) {
            log_error("\nError: set result for '%s' failed (%s)\n", name.c_str(),
                      get_error_string(res));
        }
    } else {
        // Without a value the variable gets the text, or an empty string when there is none.
        // finish_line passes "ok" for a command that succeeded without a result, so "$a" then
        // holds "ok".
        res = var_set_from_string(rcxt, X(name.c_str()), vartype,
                                  resultstr != nullptr ? resultstr : X(""));
        if (res != STATUS_OK) {
            log_error("\ntessor: Error setting variable %s (%s)", name.c_str(),
                      get_error_string(res));
        }
    }
    if (res == STATUS_OK) {
        note_assignment_done(server_cb);
    }
    clear_result(server_cb);
    return res;
}

// Stores the error text of a failed command in the pending target, so that the target does not
// keep an older value. The returned status is that of the storing; finish_line still reports the
// command's own failure.
status_t finish_failed_result_assign(server_cb_t *server_cb, session_cb_t *session_cb,
                                     status_t cmdres) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // The description of the target is built first, because finish_result_assign clears both names
    // and the warning below needs one of them.
    const std::string target =
        server_cb->result_filename != nullptr ? "'" + std::string(C(server_cb->result_filename)) + "'"
        : server_cb->result_name != nullptr ? "$" + std::string(C(server_cb->result_name))
                                            : std::string();
    const char *text = get_error_string(cmdres);
    // Raised around this one call only, with no return in between, or later assignments would lose
    // their "OK".
    g_assigning_failure = true;
    const status_t res = finish_result_assign(server_cb, session_cb, nullptr, X(text));
    g_assigning_failure = false;
    // The warning says that the target holds the text, so it is given only when there was a target
    // and the storing worked.
    if (res == STATUS_OK && !target.empty()) {
        log_warn("\nWarning: the command failed: %s holds its error text \"%s\"\n",
                 target.c_str(), text);
    }
    return res;
}

// Returns a new line that the caller must free, or NULL. The status tells the NULL cases apart:
// STATUS_SKIPPED means no alias and the line runs as it is, STATUS_INTERNAL_MEM means the
// expansion failed.
xmlChar *expand_alias(const xmlChar *line, status_t *res) {
    status_t dummy = STATUS_OK;
    status_t &out = res != nullptr ? *res : dummy;
    // Set first, so the plain NULL returns below already carry the right status.
    out = STATUS_SKIPPED;
    if (line == nullptr) {
        return nullptr;
    }
    const xmlChar *word = line;
    while (*word != 0 && xml_isspace(*word)) {
        ++word;
    }
    if (*word == 0 || !qorv_valid_fname_ch(*word)) {
        return nullptr;
    }
    // The whole word up to the next blank must be made of name characters. One other character in
    // it means that it cannot be an alias, and the lookup is left out.
    const xmlChar *end = word + 1;
    while (*end != 0 && !xml_isspace(*end)) {
        if (!qorv_valid_name_ch(*end)) {
            return nullptr;
        }
        ++end;
    }
    const alias_cb_t *alias = find_alias_len(word, static_cast<uint32_t>(end - word));
    if (alias == nullptr) {
        return nullptr;
    }
    // One pass only: the new line is not searched for aliases again. The blank after
    // the word stays.
    const size_t vlen = alias->value != nullptr ? xml_strlen(alias->value) : 0;
    const size_t rlen = xml_strlen(end);
    // For an alias "ll" with the value "show sessions" and the line "ll brief", vlen is 13 and
    // rlen is 6 for " brief", so 20 bytes hold "show sessions brief" and its terminator.
    auto *newline = static_cast<xmlChar *>(malloc(vlen + rlen + 1));
    if (newline == nullptr) {
        out = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    // An alias may have no value. Then there is nothing to copy, and the new line is just the rest
    // after the word.
    if (vlen > 0) {
        memcpy(newline, alias->value, vlen);
    }
    // The extra byte copies the terminator of the old line along with its rest.
    memcpy(newline + vlen, end, rlen + 1);
    log_debug2("\nExpanded alias '%s'; new line: '%s'", C(alias->name),
               passwd_mask_line(C(newline)).c_str());
    out = STATUS_OK;
    return newline;
}

// With an argument missing the answer is "not disabled", so a caller cannot take false as proof
// that the command exists.
bool is_a_disabled_command(server_cb_t *server_cb, const xmlChar *prefix, const xmlChar *name) {
    if (server_cb == nullptr || prefix == nullptr || name == nullptr) {
        return false;
    }
    // Configuration mode needs the NETCONF editing operations, also where
    // restrict-edit-mode took them away from the prompt.
    session_cb_t *cur = server_cb->cur_session_cb;
    if (cur != nullptr && cur->config_mode) {
        // The comparison uses the name alone, so in configuration mode the prefix makes no
        // difference for these operations and the disable list is not consulted for them.
        for (const char *op : kNetconfOperations) {
            if (xml_strcmp(name, reinterpret_cast<const xmlChar *>(op)) == 0) {
                return false;
            }
        }
    }
    return cli_disabled_list_match(server_cb, prefix, name);
}

// The question is put to the default server block, whichever block the caller is working with.
bool is_a_cli_disabled_obj(obj_template_t *rpc) {
    if (rpc == nullptr) {
        return false;
    }
    return is_a_disabled_command(get_default_server_cb(), obj_get_mod_prefix(rpc),
                                 obj_get_name(rpc));
}

// If the object is not there, the answer is false, the same as for a command that is enabled.
bool is_enable_password_disabled(server_cb_t *server_cb) {
    obj_template_t *enable_pw = get_enable_password_object();
    return enable_pw != nullptr &&
           is_a_disabled_command(server_cb, obj_get_mod_prefix(enable_pw), obj_get_name(enable_pw));
}

// Runs the script through the "run" command: "init.txt" becomes the parameter line "script
// init.txt", read from offset 0. tessor_stdin_handler sets its done flag before the call, so a
// script that fails to start is not tried again.
status_t do_startup_script(server_cb_t *server_cb, const xmlChar *runscript) {
    if (server_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (runscript == nullptr || runscript[0] == 0) {
        return STATUS_INVALID_VALUE;
    }
    // The command is looked up by name in the loaded module. Until that definition is present no
    // script can start.
    qorv_module_t *mod = qorv_find_module(X("tessor"), nullptr);
    obj_template_t *rpc = mod != nullptr ? qorv_find_object(mod, X("run")) : nullptr;
    if (rpc == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    std::string line = std::string("script ") + C(runscript);
    log_debug("\nBegin startup script '%s'", C(runscript));
    // The text belongs to the local string, so the pointer is good only for the duration of this
    // call.
    return do_run(server_cb, server_cb->cur_session_cb, rpc, X(line.c_str()), 0);
}
