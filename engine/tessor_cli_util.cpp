// Disabled and hidden commands of a server control block.

#include "pemb/tessor_cli_util.h"

#include <cstdlib>
#include <cstring>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_cmdlang.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/qorv.h"

namespace {

constexpr const char *kClientModule = "tessor";

// The client's editing commands that restrict-edit-mode disables.
const char *const kEditCommands[] = {"create",     "merge",  "remove",     "replace", "delete",
                                     "remove-all", "insert", "delete-all", "nvsave"};

void internal_error(const char *func, int line) {
    log_error("\nError: INTERNAL in file '%s', function '%s', line %d", __FILE__, func, line);
}

void free_disabled_command_cb(cli_command_t *cmd) {
    if (cmd != nullptr) {
        free(cmd->prefix);
        free(cmd->name);
        free(cmd);
    }
}

// Null equals only null here, so a bare entry "get" and an entry "nc:get" are different entries
// and do_track can hold both.
bool same_text(const xmlChar *a, const xmlChar *b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return xml_strcmp(a, b) == 0;
}

// Append one entry; an entry the list holds already is not added twice, so the rules
// that run after every connect do not grow the lists without end.
status_t do_track(dlq_hdrT *que, const xmlChar *name, const xmlChar *prefix) {
    for (auto *cmd = static_cast<cli_command_t *>(dlq_firstEntry(que)); cmd != nullptr;
         cmd = static_cast<cli_command_t *>(dlq_nextEntry(cmd))) {
        if (same_text(cmd->name, name) && same_text(cmd->prefix, prefix)) {
            return STATUS_OK;
        }
    }
    auto *cmd = static_cast<cli_command_t *>(calloc(1, sizeof(cli_command_t)));
    if (cmd == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    // The entry keeps its own copies, so callers may free or reuse their strings as soon as
    // do_track returns.
    cmd->name = xml_strdup(name);
    cmd->prefix = prefix != nullptr ? xml_strdup(prefix) : nullptr;
    // A missing prefix copy is a failure only when a prefix was given; a null prefix is a valid
    // entry that stands for every module.
    if (cmd->name == nullptr || (prefix != nullptr && cmd->prefix == nullptr)) {
        free_disabled_command_cb(cmd);
        return STATUS_INTERNAL_MEM;
    }
    dlq_enque(cmd, que);
    return STATUS_OK;
}

// "prefix:name" or a bare name.
status_t one_cli_disabled_command(dlq_hdrT *que, const xmlChar *text) {
    if (text == nullptr || *text == 0) {
        return STATUS_INVALID_VALUE;
    }
    xmlChar *prefix = find_prefix_from_namestr(text);
    status_t res = STATUS_OK;
    if (prefix != nullptr) {
        // For "nc:get" the entry gets prefix "nc" and name "get". With nothing after the colon, as
        // in "nc:", no entry is made and the value is reported as invalid.
        const xmlChar *name = find_objstr_from_prefix_namestr(text);
        res = STATUS_INVALID_VALUE;
        if (name != nullptr && *name != 0) {
            res = do_track(que, name, prefix);
        }
        free(prefix);
    } else {
        res = do_track(que, text, nullptr);
    }
    return res;
}

// An entry without a prefix matches the name in whatever module it is defined, while an entry with
// one needs both parts to agree. The disabled and the hidden list share this rule.
bool list_match(dlq_hdrT *que, const xmlChar *prefix, const xmlChar *name) {
    for (auto *cmd = static_cast<cli_command_t *>(dlq_firstEntry(que)); cmd != nullptr;
         cmd = static_cast<cli_command_t *>(dlq_nextEntry(cmd))) {
        if (xml_strcmp(cmd->name, name) == 0 &&
            (cmd->prefix == nullptr || xml_strcmp(cmd->prefix, prefix) == 0)) {
            return true;
        }
    }
    return false;
}

// Disable one RPC of 'mod' (list entry with the module's prefix); 'mark' also marks
// the schema object.
void disable_rpc(server_cb_t *server_cb, qorv_module_t *mod, const char *name, bool mark) {
    // A missing module or an RPC the module does not define is passed over silently, so the
    // callers can hand in fixed lists of names without checking them first.
    obj_template_t *rpc = mod != nullptr ? qorv_find_rpc(mod, X(name)) : nullptr;
    if (rpc == nullptr) {
        return;
    }
    (void)do_track(&server_cb->disabled_cmdQ, X(name), mod->prefix);
    if (mark) {
        obj_force_disabled(rpc);
    }
}

// Runs fn on the RPCs of each module in the session's queue. Queue entries without a module are
// skipped, and so are definitions that are not RPCs, so fn gets a module and an object that are
// both set.
template <typename Fn>
void for_each_session_rpc(session_cb_t *session_cb, Fn fn) {
    dlq_hdrT *modQ = get_modptrQ(session_cb);
    if (modQ == nullptr) {
        log_error("\nError: INTERNAL: session has no module queue");
        return;
    }
    for (auto *mp = static_cast<modptr_t *>(dlq_firstEntry(modQ)); mp != nullptr;
         mp = static_cast<modptr_t *>(dlq_nextEntry(mp))) {
        if (mp->mod == nullptr) {
            continue;
        }
        for (auto *obj = static_cast<obj_template_t *>(dlq_firstEntry(&mp->mod->datadefQ));
             obj != nullptr; obj = static_cast<obj_template_t *>(dlq_nextEntry(obj))) {
            if (obj_is_rpc(obj)) {
                fn(mp->mod, obj);
            }
        }
    }
}

}  // namespace

const char *const kNetconfOperations[6] = {"edit-config", "copy-config",    "delete-config",
                                           "cancel-commit", "commit", "discard-changes"};

// Empties both lists and frees their entries, while the queues themselves stay usable. Objects
// already marked disabled or hidden keep their marks, as only the list entries are removed.
void cli_disable_commands_cleanup(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        internal_error(__func__, __LINE__);
        return;
    }
    while (!dlq_empty(&server_cb->disabled_cmdQ)) {
        free_disabled_command_cb(static_cast<cli_command_t *>(dlq_deque(&server_cb->disabled_cmdQ)));
    }
    while (!dlq_empty(&server_cb->hidden_cmdQ)) {
        free_disabled_command_cb(static_cast<cli_command_t *>(dlq_deque(&server_cb->hidden_cmdQ)));
    }
}

// Fills both lists from the parameters and then marks the client's own hidden RPCs. The first bad
// value ends the work, and entries added before it stay in their lists until the cleanup.
status_t check_cli_disabled_commands(server_cb_t *server_cb, val_value_t *valset) {
    if (server_cb == nullptr || valset == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    static const struct {
        const char *parm;
        bool hidden;
    } kLists[] = {{"disable-command", false}, {"hide-command", true}};
    for (const auto &list : kLists) {
        dlq_hdrT *que = list.hidden ? &server_cb->hidden_cmdQ : &server_cb->disabled_cmdQ;
        for (val_value_t *val = val_find_child(valset, X(kClientModule), X(list.parm));
             val != nullptr; val = val_next_child_same(val)) {
            const xmlChar *text = val_get_str(val);
            if (one_cli_disabled_command(que, text) != STATUS_OK) {
                // Start-up ends here: the user is told which value of which parameter.
                log_error("\nError: invalid value '%s' for parameter '%s' (no command name)\n",
                          text != nullptr ? C(text) : "", list.parm);
                return STATUS_INVALID_VALUE;
            }
        }
    }
    // The marking waits until both parameters are read, because is_a_hidden_command searches the
    // finished hidden list. RPCs of a server's modules are handled later by
    // check_server_commands_forced_disabled, once a session has its modules.
    qorv_module_t *mod = qorv_find_module(X(kClientModule), nullptr);
    if (mod != nullptr) {
        for (auto *obj = static_cast<obj_template_t *>(dlq_firstEntry(&mod->datadefQ));
             obj != nullptr; obj = static_cast<obj_template_t *>(dlq_nextEntry(obj))) {
            if (obj_is_rpc(obj) && is_a_hidden_command(server_cb, mod->prefix, obj_get_name(obj))) {
                obj_force_hidden(obj);
            }
        }
    }
    return STATUS_OK;
}

void check_cli_no_aliases(server_cb_t *server_cb) {
    if (server_cb == nullptr || !server_cb->no_aliases) {
        return;
    }
    qorv_module_t *mod = qorv_find_module(X(kClientModule), nullptr);
    disable_rpc(server_cb, mod, "aliases", true);
    disable_rpc(server_cb, mod, "alias", true);
}

// Besides marking the schema object, this adds the name to the disabled list, so a check that
// searches the list and one that looks at the object agree. A name the client's module does not
// define changes nothing.
void disable_pemb_rpc_obj(server_cb_t *server_cb, const xmlChar *rpcname) {
    if (server_cb == nullptr || rpcname == nullptr) {
        return;
    }
    disable_rpc(server_cb, qorv_find_module(X(kClientModule), nullptr),
                reinterpret_cast<const char *>(rpcname), true);
}

// Enters the editing commands in the disabled list without marking their schema objects, hence the
// false for the last argument. The client's module comes first; if the session yields no NETCONF
// module, the client's commands are still listed and just the protocol operations are left out.
void disable_cmds_for_restrict_edit_mode(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr) {
        return;
    }
    qorv_module_t *mod = qorv_find_module(X(kClientModule), nullptr);
    if (mod == nullptr) {
        return;
    }
    for (const char *name : kEditCommands) {
        disable_rpc(server_cb, mod, name, false);
    }
    qorv_module_t *ncmod = get_netconf_mod(server_cb, session_cb);
    if (ncmod == nullptr) {
        return;
    }
    for (const char *name : kNetconfOperations) {
        disable_rpc(server_cb, ncmod, name, false);
    }
}

// Applies the lists to the modules of a session. A command that is in both lists is only marked
// disabled, because the hidden test is reached when the disabled test fails.
void check_server_commands_forced_disabled(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return;
    }
    for_each_session_rpc(session_cb, [&](qorv_module_t *mod, obj_template_t *obj) {
        if (is_a_disabled_command(server_cb, mod->prefix, obj_get_name(obj))) {
            obj_force_disabled(obj);
        } else if (is_a_hidden_command(server_cb, mod->prefix, obj_get_name(obj))) {
            obj_force_hidden(obj);
        }
    });
}

// Takes effect when server_commands is off: the session's RPCs are both marked and listed.
void check_cli_server_commands_disabled(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr || server_cb->server_commands) {
        return;
    }
    for_each_session_rpc(session_cb, [&](qorv_module_t *mod, obj_template_t *obj) {
        // The module with prefix "nc" is left alone, so its operations keep working when server
        // commands are switched off.
        if (mod->prefix != nullptr && xml_strcmp(mod->prefix, X("nc")) == 0) {
            return;
        }
        obj_force_disabled(obj);
        (void)do_track(&server_cb->disabled_cmdQ, obj_get_name(obj), mod->prefix);
    });
}

// A missing argument means no match and is not reported, unlike in is_a_hidden_command, which logs
// an internal error for the same case.
bool cli_disabled_list_match(server_cb_t *server_cb, const xmlChar *prefix, const xmlChar *name) {
    return server_cb != nullptr && prefix != nullptr && name != nullptr &&
           list_match(&server_cb->disabled_cmdQ, prefix, name);
}

bool is_a_hidden_command(server_cb_t *server_cb, const xmlChar *prefix, const xmlChar *name) {
    if (server_cb == nullptr || prefix == nullptr || name == nullptr) {
        internal_error(__func__, __LINE__);
        return false;
    }
    return list_match(&server_cb->hidden_cmdQ, prefix, name);
}

// Works on the default server control block and takes the same "prefix:name" or bare form as the
// parameter. The list alone changes; a command already in the command table stays there and is
// refused when it is dispatched.
status_t cli_disable_command(const xmlChar *command) {
    server_cb_t *server_cb = get_default_server_cb();
    if (command == nullptr || server_cb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    return one_cli_disabled_command(&server_cb->disabled_cmdQ, command);
}

// Both conditions must hold: the session is in config commit mode and its edits go to the
// candidate.
bool need_config_commit_cmd(session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        internal_error(__func__, __LINE__);
        return false;
    }
    return session_cb->session_vars.config_commit_mode && session_cb->target_is_candidate;
}

uint32_t cli_disabled_count(server_cb_t *server_cb, bool hidden) {
    if (server_cb == nullptr) {
        return 0;
    }
    return dlq_count(hidden ? &server_cb->hidden_cmdQ : &server_cb->disabled_cmdQ);
}
