// run-shell and custom commands: the one place where the engine starts another program.

#include "pemb/tessor_shell.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mgr/mgr_ses.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_eval.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/json_wr.h"
#include "qorv/log.h"
#include "qorv/qorv_file.h"
#include "qorv/qorvmod.h"
#include "qorv/runstack.h"
#include "qorv/ses.h"
#include "qorv/val_util.h"
#include "qorv/var.h"

namespace {

// Runs scripts in two ways: as a child process through system(), or, for a custom command whose
// script is in the engine's own language, through do_start_script. The run-shell handler and the
// direct entry points end in start_shell, which finds the script, picks an interpreter, builds one
// quoted command line and waits for it to end. The custom-command handler gathers the same facts
// in a custom_cmd_t, writes the command's input to a numbered JSON file, and passes four derived
// texts to the script. Those texts come from custom_param_text on both routes, so a shell script
// and an engine script see the same values.
constexpr const char *kDefaultShell = "/bin/bash";
constexpr const char *kNone = "none";
constexpr const char *kClientModule = "tessor";

// Frees a script path that the search allocated.
struct owned_text {
    // The destructor releases this with free(), so an instance must stay in one scope: a copy
    // would free the same pointer twice. Anything that borrows the pointer must be finished before
    // that scope ends.
    xmlChar *text = nullptr;
    ~owned_text() { free(text); }
};

// The buffer must hold SHELL_LINE_MAX + 1 bytes, since the limit counts text without its
// terminator. Text that does not fit is refused whole and neither the buffer nor the length
// changes, so a line is never cut in the middle of a word.
bool append_raw(xmlChar *buff, uint32_t *len, const char *text) {
    size_t n = strlen(text);
    if (*len + n > SHELL_LINE_MAX) {
        return false;
    }
    memcpy(buff + *len, text, n);
    *len += static_cast<uint32_t>(n);
    buff[*len] = 0;
    return true;
}

// The connected session's core record, or NULL.
ses_cb_t *connected_scb(session_cb_t *session_cb) {
    // A manager session id of 0 counts as not connected, so callers take their no-session path.
    if (session_cb == nullptr || !session_connected(session_cb) || session_cb->mgr_sid == 0) {
        return nullptr;
    }
    return session_cb_get_scb(session_cb);
}

// A given script name is looked up and gets args; without one, cmd supplies both the path and the
// four custom parameters. The call blocks until the child has ended, so borrowed pointers in args
// and cmd need to last no longer than the call itself.
status_t start_shell(server_cb_t *server_cb, const xmlChar *script,
                     const std::vector<const xmlChar *> &args, custom_cmd_t *cmd) {
    owned_text found;
    const xmlChar *path = nullptr;
    status_t res = STATUS_OK;
    if (script != nullptr) {
        found.text = qorvmod_find_script_file(script, &res);
        if (found.text == nullptr) {
            // The search's own error is passed on when it gave one; finding nothing without an
            // error becomes STATUS_NOT_FOUND.
            return res != STATUS_OK ? res : static_cast<status_t>(STATUS_NOT_FOUND);
        }
        path = found.text;
    } else {
        if (cmd == nullptr || cmd->script_path == nullptr) {
            return STATUS_OPERATION_FAILED;
        }
        path = cmd->script_path;
    }

    const xmlChar *shell_cmd = tessor_vars_get_shell_command();
    const xmlChar *python_cmd = tessor_vars_get_python_command();
    const char *shell_env = getenv("SHELL");
    // Without a server record the program-wide mode decides.
    program_mode_t mode =
        server_cb != nullptr ? server_cb->program_mode : tessor_vars_get_program_mode();
    const xmlChar *interp = choose_shell_interpreter(mode, path, shell_cmd, python_cmd, shell_env);
    // Comparing pointers is enough to tell which choice was made, because choose_shell_interpreter
    // returns one of its own arguments or the built-in default and never a copy.
    if (interp == python_cmd) {
        log_debug2("\nGot %s command '%s'", "Python", C(interp));
    } else if (interp == shell_cmd) {
        log_debug2("\nGot %s command '%s'", "Shell", C(interp));
    } else {
        log_debug2("\nNo shell command found");
        if (shell_env != nullptr && *shell_env != 0) {
            log_debug2("\nGot SHELL env-var '%s'", shell_env);
        } else {
            log_debug2("\nNo SHELL env-var found");
        }
    }

    // The interpreter stays as written: it may carry its own options.
    xmlChar line[SHELL_LINE_MAX + 1] = {0};
    uint32_t len = 0;
    // Worked example: "/bin/bash" takes 9 bytes and the path /tmp/a.sh becomes a space, a quote, 9
    // bytes and a quote, or 12 more, so len is 21 and the parameters start at line + 21.
    if (!append_raw(line, &len, C(interp)) || append_shell_word(line, &len, path) != STATUS_OK) {
        return STATUS_SYS_BUFFER_OVERFLOW_ERROR;
    }

    struct stat st {};
    if (stat(C(path), &st) != 0) {
        log_error("\nError: file '%s' could not be opened\n", C(path));
        return errno_to_status();
    }
    // This comes before fopen because opening a named pipe for reading would block until a writer
    // appeared. Folders are turned away here too.
    if (!S_ISREG(st.st_mode)) {
        log_error("\nError: script '%s' is not a regular file\n", C(path));
        return STATUS_OPERATION_FAILED;
    }
    // The file is opened just to prove that it can be read, and nothing is read from it. Execute
    // permission is not asked for, since the interpreter is what gets started and the script is
    // its argument.
    FILE *fp = fopen(C(path), "r");
    if (fp == nullptr) {
        return errno_to_status();
    }
    fclose(fp);

    if (cmd != nullptr && script == nullptr) {
        uint32_t added = 0;
        // The current length goes in with the write position, so that the parameters are measured
        // against the limit of the whole line and not as if the line were empty.
        res = fill_custom_params(cmd, line + len, len, &added);
        if (res != STATUS_OK) {
            return res;
        }
        len += added;
    } else {
        for (const xmlChar *arg : args) {
            res = append_shell_word(line, &len, arg);
            if (res != STATUS_OK) {
                return res;
            }
        }
    }

    log_debug2("\nAbout to invoke system command:\n'%s'\n", C(line));
    // Text still held in our stdout buffer would otherwise come out after the child's own output.
    fflush(stdout);
    int ret = system(C(line));
    // Both a failure to start the child and a non-zero exit of the script land here, and the
    // caller gets the same status for either. The raw value is seen in the warning alone.
    if (ret != 0) {
        log_warn("\nWarning: system() returned error: %d \n", ret);
        return STATUS_OPERATION_FAILED;
    }
    return STATUS_OK;
}

// P1 to P9 of the set, in order; absent ones leave no gap.
std::vector<const xmlChar *> script_parms(val_value_t *valset) {
    // The pointers are borrowed from the set, which must outlive the returned vector. With P1 and
    // P3 given, the script receives P3 as its second argument.
    std::vector<const xmlChar *> args;
    for (int k = 1; k <= 9 && valset != nullptr; ++k) {
        char name[4];
        snprintf(name, sizeof(name), "P%d", k);
        val_value_t *parm = val_find_child(valset, X(kClientModule), X(name));
        if (parm != nullptr) {
            // A parameter that is present without text still takes its place as an empty argument,
            // so the ones after it do not move up.
            const xmlChar *text = val_get_str(parm);
            args.push_back(text != nullptr ? text : X(""));
        }
    }
    return args;
}

// The program's (or the connected session's) own temporary folder.
std::string custom_temp_dir(session_cb_t *session_cb) {
    // The session's folder wins when there is one; otherwise the program's folder is used. An
    // empty result means that neither exists, and the caller must check for it.
    if (ses_cb_t *scb = connected_scb(session_cb)) {
        mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
        if (mscb != nullptr && mscb->temp_dir != nullptr) {
            return C(mscb->temp_dir);
        }
    }
    qorv_temp_progcb_t *progcb = get_temp_progcb();
    if (progcb != nullptr && progcb->source != nullptr) {
        return C(progcb->source);
    }
    return {};
}

// The input of the run command for a script of our own language: P1 to P4 built as
// nodes straight from the four values, so no value is ever re-parsed as command text.
status_t setup_custom_params(const custom_cmd_t *cmd, val_value_t **valset) {
    *valset = nullptr;
    qorv_module_t *mod = qorv_find_module(X(kClientModule), nullptr);
    obj_template_t *run = mod != nullptr ? qorv_find_object(mod, X("run")) : nullptr;
    obj_template_t *input = run != nullptr ? obj_get_input(run) : nullptr;
    if (input == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    val_value_t *set = val_new_value();
    if (set == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    val_init_from_template(set, input);
    status_t res = STATUS_OK;
    // The loop ends at the first failure, and the half-built set is then freed below. On success
    // the set passes to the caller, who must free it. The digit arithmetic holds for single
    // digits, so k = 3 gives "P3".
    for (uint32_t k = 1; k <= 4 && res == STATUS_OK; ++k) {
        const char parm[] = {'P', static_cast<char>('0' + k), 0};
        obj_template_t *obj = obj_find_child(input, X(kClientModule), X(parm));
        xmlChar *text = custom_param_text(cmd, k);
        // The position is always 1 to 4 here, so a NULL text means that the copy could not be
        // allocated.
        if (obj == nullptr || text == nullptr) {
            res = obj == nullptr ? STATUS_DEFINITION_NOT_FOUND : STATUS_INTERNAL_MEM;
        } else if (val_value_t *val = val_make_simval_obj(obj, text, &res)) {
            val_add_child(val, set);
        }
        free(text);
    }
    if (res != STATUS_OK) {
        val_free_value(set);
        return res;
    }
    *valset = set;
    return STATUS_OK;
}

}  // namespace

// Picks by file suffix first, then by program mode. The result is never NULL and is borrowed from
// the arguments or a constant, so the caller must not free it.
const xmlChar *choose_shell_interpreter(program_mode_t program_mode, const xmlChar *path,
                                        const xmlChar *shell_cmd, const xmlChar *python_cmd,
                                        const char *shell_env) {
    size_t plen = path != nullptr ? strlen(C(path)) : 0;
    // The length test keeps the subtraction in range and also means that a path of just ".py" is
    // not taken as Python.
    if (plen > 3 && strcmp(C(path) + plen - 3, ".py") == 0) {
        return python_cmd != nullptr && *python_cmd != 0 ? python_cmd : X(kDefaultShell);
    }
    bool have_shell = shell_cmd != nullptr && *shell_cmd != 0;
    bool have_env = shell_env != nullptr && *shell_env != 0;
    // In shell mode any configured shell is used. In the other modes one equal to the built-in
    // default counts as not configured and gives way to SHELL: with "/bin/bash" configured and
    // SHELL set to /bin/zsh, shell mode yields /bin/bash and other modes yield /bin/zsh.
    if (program_mode == PROG_MODE_SHELL) {
        if (have_shell) {
            return shell_cmd;
        }
    } else if (have_shell && strcmp(C(shell_cmd), kDefaultShell) != 0) {
        return shell_cmd;
    }
    return have_env ? X(shell_env) : X(kDefaultShell);
}

// Adds a space and the value as one quoted word. A NULL value gives an empty pair of quotes, which
// keeps its place in the argument list. The buffer needs SHELL_LINE_MAX + 1 bytes.
status_t append_shell_word(xmlChar *buff, uint32_t *len, const xmlChar *value) {
    if (buff == nullptr || len == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // Between single quotes the shell takes every byte as it is, save the quote itself,
    // which closes, is given escaped and reopens.
    std::string word = " '";
    for (const xmlChar *p = value != nullptr ? value : X(""); *p != 0; ++p) {
        // For example, the value it's goes out as 'it'\''s', which the shell joins back into a
        // single word.
        if (*p == '\'') {
            word += "'\\''";
        } else {
            word += static_cast<char>(*p);
        }
    }
    word += '\'';
    uint32_t before = *len;
    if (!append_raw(buff, len, word.c_str())) {
        // On overflow the line still ends where it did before the call.
        buff[before] = 0;
        return STATUS_SYS_BUFFER_OVERFLOW_ERROR;
    }
    return STATUS_OK;
}

// Returns a fresh string that the caller must free. NULL stands for a missing cmd, a position
// outside 1 to 4 or a failed allocation; a fact that is merely absent gives "none", so every
// position is filled and scripts can rely on the order.
xmlChar *custom_param_text(const custom_cmd_t *cmd, uint32_t position) {
    if (cmd == nullptr) {
        return nullptr;
    }
    std::string text;
    switch (position) {
    case 1: {
        // The shape is module@version:command, so a command reboot in a module net without a
        // version gives "net@none:reboot".
        const xmlChar *modname = cmd->rpc != nullptr ? obj_get_mod_name(cmd->rpc) : nullptr;
        if (modname == nullptr) {
            text = kNone;
            break;
        }
        qorv_module_t *mod = obj_get_mod(cmd->rpc);
        text = C(modname);
        text += '@';
        text += mod != nullptr && mod->version != nullptr ? C(mod->version) : kNone;
        text += ':';
        text += C(obj_get_name(cmd->rpc));
        break;
    }
    case 2:
        // Both halves are required: a user without a host gives "none", not a partial name. That
        // is also the result without a connected session.
        if (cmd->username == nullptr || cmd->hostname == nullptr) {
            text = kNone;
        } else {
            text = std::string(C(cmd->username)) + "@" + C(cmd->hostname);
        }
        break;
    case 3: text = cmd->input_file != nullptr ? C(cmd->input_file) : kNone; break;
    case 4: {
        const char *level = log_get_debug_level_string(log_get_log_level());
        text = level != nullptr ? level : kNone;
        break;
    }
    default: return nullptr;
    }
    return xml_strdup(X(text.c_str()));
}

// Writes the four quoted parameters at buff, which points to the end of a line already curlen
// bytes long and must have room up to SHELL_LINE_MAX + 1 counted from that line's start. On
// failure buff is left untouched and added is 0.
status_t fill_custom_params(const custom_cmd_t *cmd, xmlChar *buff, uint32_t curlen,
                            uint32_t *added) {
    if (cmd == nullptr || buff == nullptr || added == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    *added = 0;
    // Work on a line of our own so that the running length counts from the line start.
    xmlChar line[SHELL_LINE_MAX + 1] = {0};
    if (curlen > SHELL_LINE_MAX) {
        return STATUS_SYS_BUFFER_OVERFLOW_ERROR;
    }
    uint32_t len = curlen;
    for (uint32_t k = 1; k <= 4; ++k) {
        xmlChar *text = custom_param_text(cmd, k);
        if (text == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        status_t res = append_shell_word(line, &len, text);
        free(text);
        if (res != STATUS_OK) {
            return res;
        }
    }
    // The extra byte carries the terminator. With curlen 21 and four words of 'none', each 7 bytes
    // with its space and quotes, 29 bytes are copied and added is 28.
    memcpy(buff, line + curlen, len - curlen + 1);
    *added = len - curlen;
    return STATUS_OK;
}

// When both script and cmd are given, script wins: its file is run with P1 to P9 from valset, and
// the custom parameters are not used.
status_t int_start_shell_command(server_cb_t *server_cb, const xmlChar *script,
                                 val_value_t *valset, custom_cmd_t *cmd) {
    if (script == nullptr && cmd == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    return start_shell(server_cb, script, script_parms(valset), cmd);
}

extern "C" status_t do_start_shell_command(server_cb_t *server_cb, const xmlChar *script,
                                           val_value_t *valset) {
    if (script == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return int_start_shell_command(server_cb, script, valset, nullptr);
}

status_t pemb_start_shell_argv(server_cb_t *server_cb, const xmlChar *script,
                               const xmlChar *const *argv, uint32_t argc) {
    if (script == nullptr || (argc > 0 && argv == nullptr)) {
        return STATUS_INTERNAL_PTR;
    }
    std::vector<const xmlChar *> args;
    for (uint32_t i = 0; i < argc; ++i) {
        // A NULL entry is refused here, because further down it would quietly turn into an empty
        // argument.
        if (argv[i] == nullptr) {
            return STATUS_INTERNAL_PTR;
        }
        args.push_back(argv[i]);
    }
    return start_shell(server_cb, script, args, nullptr);
}

status_t do_run_shell(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len) {
    // A session's own setting decides when there is a session; the program-wide one applies
    // otherwise.
    bool allow = session_cb != nullptr ? session_settings(session_cb)->allow_shell
                                       : tessor_vars_get_allow_shell();
    if (!allow) {
        log_warn("\nWarning: allow-shell is not enabled.");
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    status_t res = STATUS_OK;
    // The first len bytes of the line are already used up, so parsing of the parameters starts
    // after them.
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (res == STATUS_OK) {
        val_value_t *script =
            valset != nullptr ? val_find_child(valset, X(kClientModule), X("script")) : nullptr;
        if (script == nullptr) {
            res = STATUS_DEFINITION_NOT_FOUND;
        } else if (script->res != STATUS_OK) {
            res = script->res;
        } else {
            // The script name and P1 to P9 are borrowed from valset, so the set can be freed only
            // after this call has returned.
            res = do_start_shell_command(server_cb, val_get_str(script), valset);
            if (res != STATUS_OK) {
                log_error("\nError: start script %s failed (%s)", C(obj_get_name(rpc)),
                          get_error_string(res));
            }
        }
    }
    val_free_value(valset);
    return res;
}

// Runs the script named after the command. The order matters: parse the input, find the script,
// write the input file, fill cmd, then start. cmd holds borrowed pointers throughout, so path and
// input_file must stay alive and unchanged until the start call returns.
status_t do_custom_command(server_cb_t *server_cb, session_cb_t *session_cb,
                           obj_template_t *rpc, const xmlChar *line, uint32_t len) {
    if (server_cb == nullptr || rpc == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    const char *name = C(obj_get_name(rpc));
    status_t res = STATUS_OK;
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    if (valset != nullptr && res == STATUS_OK) {
        res = val_add_defaults(valset, nullptr, nullptr, false);
        if (res != STATUS_OK) {
            log_error("\nError: Could not add defaults to custom command '%s' (%s)", name,
                      get_error_string(res));
        }
    }
    if (valset != nullptr && res == STATUS_OK) {
        log_debug2("\nGot input valset for custom '%s'", name);
    }
    // STATUS_SKIPPED is accepted as a normal outcome and reset below, though defaults are added
    // only when parsing returned STATUS_OK.
    if (res != STATUS_OK && res != STATUS_SKIPPED) {
        val_free_value(valset);
        return res;
    }
    res = STATUS_OK;

    // The script: name.py, name.sh, then the bare name (our own language).
    static const struct {
        const char *suffix;
        uint32_t kind;
        const char *label;
    } kSearch[] = {{".py", CUSTOM_KIND_PYTHON, "Python"},
                   {".sh", CUSTOM_KIND_SHELL, "Shell"},
                   {"", CUSTOM_KIND_TESSOR, "tessor"}};
    custom_cmd_t cmd{};
    cmd.rpc = rpc;
    owned_text path;
    // The first hit wins, so name.py hides a name.sh. The holder is overwritten only while it is
    // still NULL, so no found path is lost.
    for (const auto &s : kSearch) {
        std::string fname = std::string(name) + s.suffix;
        status_t sres = STATUS_OK;
        path.text = qorvmod_find_script_file_ex(X(fname.c_str()), true, &sres);
        if (path.text != nullptr) {
            cmd.script_kind = s.kind;
            log_debug2("\nFound %s script file '%s'", s.label, C(path.text));
            break;
        }
    }
    if (path.text == nullptr) {
        log_error("\nError: Error getting script for custom command '%s' (%s)", name,
                  get_error_string(STATUS_NOT_FOUND));
        val_free_value(valset);
        return STATUS_NOT_FOUND;
    }
    cmd.script_path = path.text;

    bool has_input = valset != nullptr && obj_get_input(rpc) != nullptr &&
                     val_child_cnt(valset) > 0;
    ++server_cb->custom_sequence;
    // Zero is stepped over when the counter wraps, so a sequence number is never 0.
    if (server_cb->custom_sequence == 0) {
        server_cb->custom_sequence = 1;
    }
    uint32_t seq = server_cb->custom_sequence;
    log_debug("\nStarting custom command '%s' with seq_id %u", name, seq);
    log_debug("\n  Script: %s\n", C(cmd.script_path));

    std::string tempdir = custom_temp_dir(session_cb);
    // This also guards the back() call below, which needs a string that is not empty.
    if (tempdir.empty()) {
        val_free_value(valset);
        return STATUS_OPERATION_FAILED;
    }
    std::string input_file;
    if (has_input) {
        if (tempdir.back() != '/') {
            tempdir += '/';
        }
        // The sequence number keeps repeated runs of one command apart: folder /tmp/t, command
        // sync and number 7 give /tmp/t/sync-input-7.json.
        input_file = tempdir + name + "-input-" + std::to_string(seq) + ".json";
        log_debug2("\nCmd Input: '%s'", input_file.c_str());
        // The set carries the command's name until now; renaming it makes the written top node
        // "input" whatever the command is called.
        res = val_set_name(valset, X("input"));
        if (res == STATUS_OK) {
            res = json_wr_file2(X(input_file.c_str()), valset, 0, 2, false);
        }
        if (res != STATUS_OK) {
            // A failed write may have left part of a file behind, so it is removed before giving
            // up.
            qorv_file_remove(X(input_file.c_str()), false);
            val_free_value(valset);
            return res;
        }
        cmd.input_file = X(input_file.c_str());
    } else {
        log_debug2("\nCmd Input: '%s'", kNone);
    }
    if (ses_cb_t *scb = connected_scb(session_cb)) {
        cmd.username = scb->username;
        cmd.hostname = scb->hostname;
    }

    if (cmd.script_kind == CUSTOM_KIND_TESSOR) {
        // The input file must outlive this handler: the script reads it later, and its
        // run-stack level removes it when it ends.
        val_value_t *runset = nullptr;
        res = setup_custom_params(&cmd, &runset);
        if (res == STATUS_OK) {
            res = do_start_script(server_cb, nullptr, runset, &cmd);
        }
        val_free_value(runset);
        if (res != STATUS_OK && cmd.input_file != nullptr) {
            qorv_file_remove(cmd.input_file, false);   // no level took it over
        }
    } else {
        // The shell route has ended by the time this returns, so the input file can go at once,
        // whether or not the script succeeded. A script that leaves a background process behind
        // cannot count on the file still being there.
        res = int_start_shell_command(server_cb, nullptr, nullptr, &cmd);
        if (cmd.input_file != nullptr) {
            qorv_file_remove(cmd.input_file, false);
        }
    }
    val_free_value(valset);
    return res;
}

// Every custom command shares do_custom_command as its handler, which tells them apart by the rpc
// it is given. A failure is logged here and also returned.
status_t register_custom_command(server_cb_t *server_cb, const xmlChar *modname,
                                 const xmlChar *rpcname, bool top) {
    status_t res = register_command(server_cb, modname, rpcname, do_custom_command, top, true,
                                    true, true);
    const char *kind = top ? "top" : "session";
    if (res != STATUS_OK) {
        log_error("\nError: register custom %s command %s:%s failed (%s)", kind,
                  modname != nullptr ? C(modname) : "", rpcname != nullptr ? C(rpcname) : "",
                  get_error_string(res));
    } else {
        log_debug("\n Register custom %s command %s:%s OK", kind, C(modname), C(rpcname));
    }
    return res;
}
