// Command control: the command table, the command-line handler, typed lines and the
// hand-off of a line to its command.

#include "pemb/tessor_control.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "mgr/mgr.h"
#include "pemb/tessor_cli_util.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorv_core.h"
#include "qorv/runstack.h"

struct tessor_cmd_table_t_ {
    std::map<std::string, tessor_command_t *> entries;
};

namespace {

const xmlChar *X(const char *text) { return reinterpret_cast<const xmlChar *>(text); }
const char *C(const xmlChar *text) { return reinterpret_cast<const char *>(text); }

constexpr uint32_t kPromptBuffSize = 197;
constexpr size_t kMaxLineLen = TESSOR_LINE_BUFF_SIZE - 1;  // 65,534 characters

void free_tessor_command(tessor_command_t *entry) {
    if (entry != nullptr) {
        free(entry->name);
        free(entry);
    }
}

// The local commands whose handlers exist, with their flags: no session, client,
// shell, controller.
struct local_command_t {
    const char *name;
    tessor_command_cbfn_t handler;
    bool top;
    bool client;
    bool shell;
    bool controller;
};

const local_command_t kLocalCommands[] = {
    {"quit", do_quit, true, true, true, false},
};

bool allowed_in_mode(const tessor_command_t *entry, program_mode_t mode) {
    switch (mode) {
    case PROG_MODE_SHELL: return entry->shell;
    case PROG_MODE_CONTROLLER: return entry->controller;
    default: return entry->client;
    }
}

// Keep the prompt's text within the buffer, always terminated.
void append(xmlChar *buff, uint32_t bufflen, const char *text) {
    size_t used = strlen(C(buff));
    if (used + 1 >= bufflen) {
        return;
    }
    size_t room = bufflen - used - 1;
    strncat(reinterpret_cast<char *>(buff), text, room);
}

// The prompt without ">" and blanks names the session the next typed line is for.
void note_prompt_session(server_cb_t *server_cb, const xmlChar *prompt) {
    memset(server_cb->prompt_session_name, 0, sizeof server_cb->prompt_session_name);
    size_t out = 0;
    for (const xmlChar *p = prompt; *p != 0 && out + 1 < sizeof server_cb->prompt_session_name;
         ++p) {
        if (*p != '>' && *p != ' ') {
            server_cb->prompt_session_name[out++] = static_cast<char>(*p);
        }
    }
}

}  // namespace

/* ---- the table ---- */

status_t init_tessor_commands(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    if (server_cb->cmdtable != nullptr) {
        return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    }
    server_cb->cmdtable = new (std::nothrow) tessor_cmd_table_t_;
    return server_cb->cmdtable != nullptr ? STATUS_OK : STATUS_INTERNAL_MEM;
}

void clean_tessor_commands(server_cb_t *server_cb) {
    if (server_cb == nullptr || server_cb->cmdtable == nullptr) {
        return;
    }
    for (auto &entry : server_cb->cmdtable->entries) {
        free_tessor_command(entry.second);
    }
    delete server_cb->cmdtable;
    server_cb->cmdtable = nullptr;
}

tessor_command_t *find_tessor_command(server_cb_t *server_cb, const xmlChar *name) {
    if (server_cb == nullptr || server_cb->cmdtable == nullptr || name == nullptr) {
        log_error("\nError: INTERNAL in file '%s', function '%s', line %d", __FILE__, __func__,
                  __LINE__);
        return nullptr;
    }
    auto it = server_cb->cmdtable->entries.find(C(name));
    return it != server_cb->cmdtable->entries.end() ? it->second : nullptr;
}

status_t register_command(server_cb_t *server_cb, const xmlChar *modname, const xmlChar *command,
                          tessor_command_cbfn_t cbfn, bool top, bool client, bool shell,
                          bool controller) {
    if (server_cb == nullptr || modname == nullptr || command == nullptr || cbfn == nullptr ||
        server_cb->cmdtable == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (server_cb->cmdtable->entries.count(C(command)) != 0) {
        log_error("\nError: '%s' command already registered\n", C(command));
        return STATUS_DUPLICATE_ENTRY;
    }
    qorv_module_t *mod = qorv_find_module(modname, nullptr);
    if (mod == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    obj_template_t *rpc = qorv_find_rpc(mod, command);
    if (rpc == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    if (qorv_find_module(X("tessor"), nullptr) == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    auto *entry = static_cast<tessor_command_t *>(calloc(1, sizeof(tessor_command_t)));
    if (entry == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    entry->name = xml_strdup(command);
    if (entry->name == nullptr) {
        free(entry);
        return STATUS_INTERNAL_MEM;
    }
    entry->rpc = rpc;
    entry->top = top;
    entry->client = client;
    entry->shell = shell;
    entry->controller = controller;
    entry->other_module = xml_strcmp(modname, X("tessor")) != 0;
    entry->callback = cbfn;
    try {
        server_cb->cmdtable->entries.emplace(C(command), entry);
    } catch (...) {
        free_tessor_command(entry);
        log_error("\nError: add command failed (%s)", get_error_string(STATUS_DUPLICATE_ENTRY));
        return STATUS_DUPLICATE_ENTRY;
    }
    return STATUS_OK;
}

status_t tessor_cmd_init_commands(server_cb_t *server_cb) {
    for (const local_command_t &cmd : kLocalCommands) {
        status_t res = register_command(server_cb, X("tessor"), X(cmd.name), cmd.handler, cmd.top,
                                        cmd.client, cmd.shell, cmd.controller);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

status_t tessor_cmd_init_custom_commands(server_cb_t *server_cb, val_value_t *valset,
                                         program_mode_t) {
    if (server_cb == nullptr || valset == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    // Custom commands run scripts; until those can run, each one named is refused
    // with its own message so that nobody waits for a command that is not there.
    for (val_value_t *val = val_find_child(valset, X("tessor"), X("custom-command"));
         val != nullptr; val = val_next_child_same(val)) {
        if (val->res != STATUS_OK || val_get_str(val) == nullptr) {
            continue;
        }
        log_debug2("\nStart add custom command '%s'", C(val_get_str(val)));
        log_error("\nError: add custom-command '%s' failed (%s)", C(val_get_str(val)),
                  get_error_string(STATUS_OPERATION_NOT_SUPPORTED));
    }
    return STATUS_OK;
}

/* ---- lines ---- */

void get_prompt(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *buff,
                uint32_t bufflen) {
    if (buff == nullptr || bufflen == 0) {
        return;
    }
    buff[0] = 0;
    if (server_cb == nullptr) {
        append(buff, bufflen, "> ");
        return;
    }
    if (server_cb->climore) {
        append(buff, bufflen, "more> ");
        return;
    }
    bool false_branch = server_cb->runstack_context != nullptr &&
                        !runstack_get_cond_state(server_cb->runstack_context);
    std::string filled;
    if (server_cb->filled_cmd_name != nullptr) {
        filled = std::string(":") + C(server_cb->filled_cmd_name);
    }
    // Sessions never get past bring-up yet, so the prompt is the unconnected one.
    (void)session_cb;
    size_t need = filled.size() + (false_branch ? 3 : 0) + 3;
    if (bufflen > need) {
        append(buff, bufflen, filled.c_str());
        if (false_branch) {
            append(buff, bufflen, "[F]");
        }
        append(buff, bufflen, "> ");
    } else if (bufflen > 4) {
        if (false_branch) {
            append(buff, bufflen, "[F]");
        }
        append(buff, bufflen, "> ");
    } else {
        append(buff, bufflen, "> ");
    }
}

xmlChar *get_cmd_line(server_cb_t *server_cb, session_cb_t *session_cb, status_t *res,
                      bool *session_dropped) {
    if (server_cb == nullptr || res == nullptr) {
        if (res != nullptr) {
            *res = STATUS_INTERNAL_PTR;
        }
        return nullptr;
    }
    if (session_dropped != nullptr) {
        *session_dropped = false;
    }
    log_flush();
    *res = STATUS_OK;
    if (server_cb->cli_gl == nullptr) {
        *res = STATUS_READ_FAILED;
        return nullptr;
    }
    if (session_cb == nullptr) {
        session_cb = server_cb->cur_session_cb;
    }
    if (session_cb == nullptr) {
        *res = STATUS_READ_FAILED;
        return nullptr;
    }

    size_t len = 0;
    server_cb->clibuff[0] = 0;
    qorv_inline_state_t inline_state = {};
    bool done = false;
    while (!done) {
        xmlChar prompt[kPromptBuffSize];
        get_prompt(server_cb, session_cb, prompt, sizeof prompt);
        note_prompt_session(server_cb, prompt);
        if (!server_cb->climore) {
            fputs("\n", stdout);
            fflush(stdout);
        }
        session_cb->keepalive_flag = 0;
        const char *start = nullptr;
        if (server_cb->recall_pending) {
            start = C(server_cb->recall_line);
            server_cb->recall_pending = false;
        }
        char *line = gl_get_line(server_cb->cli_gl, C(prompt), start, -1);
        if (line == nullptr) {
            if (session_cb->keepalive_flag == 2 || session_cb->keepalive_flag == 5) {
                log_debug3("\nSession was dropped by the server");
                if (session_dropped != nullptr) {
                    *session_dropped = true;
                }
            } else {
                GlReturnStatus rt = gl_return_status(server_cb->cli_gl);
                if (rt == GLR_SIGNAL) {
                    if (mgr_shutdown_requested()) {
                        log_warn("\nWarning: Control-C exit\n");
                    } else {
                        mgr_clear_break();
                    }
                } else if (rt != GLR_TIMEOUT) {
                    const char *name = "<unknown>";
                    switch (rt) {
                    case GLR_NEWLINE: name = "NEWLINE"; break;
                    case GLR_BLOCKED: name = "BLOCKED"; break;
                    case GLR_FDABORT: name = "FDABORT"; break;
                    case GLR_EOF: name = "EOF"; break;
                    case GLR_ERROR: name = "ERROR"; break;
                    default: break;
                    }
                    log_debug2("\nGetLine returned %s (rt:%u errno:%u)", name,
                               static_cast<unsigned>(rt),
                               static_cast<unsigned>(errno));
                    // End of input ends the program too: reading again would only
                    // meet the same end, for ever.
                    if (rt == GLR_ERROR || rt == GLR_EOF) {
                        mgr_request_shutdown();
                    }
                }
            }
            *res = STATUS_READ_FAILED;
            break;
        }
        size_t linelen = strlen(line);
        while (linelen > 0 && line[linelen - 1] == '\n') {
            line[--linelen] = 0;
        }
        if (linelen == 0 && !server_cb->climore) {
            break;
        }
        bool more = qorv_check_inline_data_state(X(line), &inline_state);
        if (!more && linelen > 0 && line[linelen - 1] == '\\') {
            line[--linelen] = 0;
            more = true;
        }
        if (len + linelen > kMaxLineLen) {
            *res = STATUS_SYS_BUFFER_OVERFLOW_ERROR;
            break;
        }
        memcpy(server_cb->clibuff + len, line, linelen);
        len += linelen;
        server_cb->clibuff[len] = 0;
        server_cb->climore = more;
        done = !more;
    }
    server_cb->climore = false;
    if (*res != STATUS_OK) {
        server_cb->clibuff[0] = 0;
        return nullptr;
    }
    while (len > 0 && isspace(server_cb->clibuff[len - 1])) {
        server_cb->clibuff[--len] = 0;
    }
    update_tessor_param_change_flag(TESSOR_FILE_HISTORY, true);
    return server_cb->clibuff;
}

GL_TIMEOUT_FN(get_line_timeout) {
    (void)gl;
    auto *server_cb = static_cast<server_cb_t *>(data);
    if (server_cb == nullptr) {
        return GLTO_CONTINUE;
    }
    bool output = false;
    // No session connects yet; call-home and the collector are served without one.
    if (server_cb->callhome_active || server_cb->collector_connected) {
        mgr_io_process_timeout(0, nullptr, &output);
    }
    bool redraw = output || server_cb->redisplay;
    server_cb->redisplay = false;

    return redraw ? GLTO_REFRESH : GLTO_CONTINUE;
}

void break_key_handler(int) {
    // Signal context: only the manager library's flags are touched.
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) {
        return;
    }
    if (server_cb->break_key_mode == BREAK_KEY_MODE_PROGRAM) {
        mgr_request_shutdown();
    } else if (server_cb->break_key_mode == BREAK_KEY_MODE_COMMAND) {
        mgr_request_break();
    }
}

status_t tessor_run_line(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *line,
                         bool) {
    if (server_cb == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    const char *p = C(line);
    while (*p != 0 && isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (*p == 0) {
        return STATUS_OK;
    }
    size_t wordlen = 0;
    while (p[wordlen] != 0 && !isspace(static_cast<unsigned char>(p[wordlen]))) {
        ++wordlen;
    }
    std::string word(p, wordlen);
    tessor_command_t *entry = find_tessor_command(server_cb, X(word.c_str()));
    if (entry == nullptr || !allowed_in_mode(entry, server_cb->program_mode)) {
        if (server_cb->program_mode == PROG_MODE_SHELL) {
            log_error("\nError: unknown command\n");
            return STATUS_INVALID_VALUE;
        }
        log_error("\nError: Unrecognized command\n");
        return STATUS_DEFINITION_NOT_FOUND;
    }
    return entry->callback(server_cb, session_cb, entry->rpc, X(p),
                           static_cast<uint32_t>(wordlen));
}

void tessor_stdin_handler(void) {
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) {
        return;
    }
    if (server_cb->program_mode == PROG_MODE_SHELL &&
        (mgr_shutdown_requested() || mgr_break_requested())) {
        return;
    }
    if (server_cb->program_mode == PROG_MODE_CONTROLLER) {
        return;
    }
    session_cb_t *session_cb = server_cb->cur_session_cb;
    if (session_cb == nullptr || !session_cb->ready) {
        return;
    }
    session_cb->ready = false;
    if (session_cb->command_mode == CMD_MODE_NORMAL && server_cb->filled_cmd_name == nullptr &&
        !server_cb->climore) {
        init_completion_state(&server_cb->completion_state, server_cb, COMPLETION_MODE_COMMAND);
    }
    if (mgr_shutdown_requested()) {
        session_cb->state = MGR_STATE_SHUTDOWN;
    }

    status_t res = STATUS_OK;
    xmlChar *line = nullptr;
    runstack_source_t source = runstack_get_source(server_cb->runstack_context);
    if (source == RUNSTACK_SOURCE_USER && interactive_mode()) {
        bool dropped = false;
        line = get_cmd_line(server_cb, session_cb, &res, &dropped);
        if (line != nullptr && res == STATUS_OK) {
            runstack_save_line(server_cb->runstack_context, line);
        }
    }
    runstack_clear_cancel(server_cb->runstack_context);
    if (line == nullptr) {
        if (source == RUNSTACK_SOURCE_USER && res == STATUS_OK) {
            cfgvars_t *cfg = tessor_vars_get_cfgvars();
            if (cfg->batchmode && !server_cb->notif_listen && !server_cb->gui_client) {
                mgr_request_shutdown();
            }
        }
        return;
    }
    if (line[0] == '!') {
        // History recall needs the history commands; nothing is run.
        if (!interactive_mode()) {
            return;
        }
        if (line[1] == 0) {
            log_error("\nError: missing recall string\n");
        }
        return;
    }
    (void)tessor_run_line(server_cb, session_cb, line, false);
}

/* ---- commands ---- */

status_t do_quit(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *,
                 const xmlChar *, uint32_t) {
    if (session_cb == nullptr && server_cb != nullptr) {
        session_cb = server_cb->cur_session_cb;
    }
    if (session_cb != nullptr) {
        session_cb->state = MGR_STATE_SHUTDOWN;
    }
    mgr_request_shutdown();
    return STATUS_OK;
}
