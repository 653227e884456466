// The command table of a server control block, the resolution of command words, the
// parsing of a command's parameters and the two dispatchers (no session connected /
// a session connected).

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_edit_out.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "mgr/mgr.h"
#include "mgr/mgr_load.h"
#include "mgr/mgr_rpc.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor_cache.h"
#include "pemb/tessor_callhome.h"
#include "pemb/tessor_cbor.h"
#include "pemb/tessor_cli_util.h"
#include "pemb/tessor_cmdlang.h"
#include "pemb/tessor_collector.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_connect.h"
#include "pemb/tessor_edit.h"
#include "pemb/tessor_get.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_list.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_pipe.h"
#include "pemb/tessor_rawrpc.h"
#include "pemb/tessor_autolock.h"
#include "pemb/tessor_save.h"
#include "pemb/tessor_local.h"
#include "pemb/tessor_shell.h"
#include "pemb/tessor_timer.h"
#include "pemb/tessor_getwalk.h"
#include "pemb/tessor_subscribe.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_term.h"
#include "pemb/tessor_ut_run.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_valid.h"
#include "pemb/tessor_vars.h"
#include "pemb/tessor_yanglib.h"
#include "pemb/tessor_refresh_library.h"
#include "pemb/tessor_reply.h"
#include "pemb/tessor_alias.h"
#include "pemb/tessor_eval.h"
#include "pemb/tessor_uservars.h"
#include "pemb/tessor_devices.h"
#include "pemb/tessor_event_handlers.h"
#include "pemb/tessor_schema_servers.h"
#include "pemb/tessor_session_cmds.h"
#include "pemb/tessor_users.h"
#include "qorv/cli.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorv_file.h"
#include "qorv/qorvmod.h"
#include "qorv/runstack.h"
#include "qorv/val_dump.h"
#include "qorv/utf8.h"
#include "qorv/val_util.h"
#include "qorv/var.h"
#include "qorv/xml_rd.h"
#include "qorv/xmlns.h"
#include "pemb/tessor_passwd.h"
#include "pemb/tessor_config.h"
#include "pemb/tessor_show.h"
#include "pemb/tessor_autotest.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_zmq.h"
#include "pemb/tessor_record_test.h"

// Keeps the commands by exact name and turns typed lines into local calls or server requests. The
// table is created, filled from the built-in list and the custom commands, and cleaned at the end;
// it owns its entries. A line goes to top_command or conn_command according to the session's
// state. Both resolve the first word with parse_def, drop lines in a branch not taken, and hand
// local commands to their callbacks. For a server operation conn_command builds the input, wraps
// it in a request and sends it, leaving the session waiting for a reply.
struct tessor_cmd_table_t_ {
    std::map<std::string, tessor_command_t *> entries;
};

namespace {

constexpr const char *kClientModule = "tessor";
constexpr const char *kNetconfModule = "quib-netconf";
// Counted in bytes: startup_checks accepts a line of 5000 and refuses one of 5001.
constexpr size_t kMaxStartupCommand = 5000;

// The rpc an entry points to stays with its module and is not freed here.
void free_tessor_command(tessor_command_t *entry) {
    if (entry != nullptr) {
        free(entry->name);
        free(entry);
    }
}

// The local commands whose handlers exist, with their flags: no session, client,
// shell, controller. A command of module "tessor" joins this table only together with
// its handler; until then typing it gets the "not allowed" refusal (258).
struct local_command_t {
    const char *name;
    tessor_command_cbfn_t handler;
    // True when the command may run with no session connected; do_local_wrapper tests it for lines
    // that come from top_command.
    bool top;
    // This flag and the next two are matched against program_mode in do_local_wrapper. A command
    // whose flag is off for the running mode is still registered, but is refused when typed.
    bool client;
    bool shell;
    bool controller;
    bool shell_needs_exec_ok = false;   // the shell flag holds only with tarqshell-exec-ok
};

// The values follow the field order above. For "cd" they say: runs without a session, allowed for
// client and shell, not for controller, and in the shell only when tarqshell_exec_ok is set. Each
// name needs an RPC of the same name in the client's module, since register_command fails without
// one and that ends the registration of the rest.
const local_command_t kLocalCommands[] = {
    {"cache", do_cache, true, true, true, true},
    {"connect", do_connect, true, true, false, false},
    {"create", do_create, false, true, true, true},
    {"delete", do_delete, false, true, true, true},
    {"delete-all", do_delete_all, false, true, true, true},
    {"insert", do_insert, false, true, true, true},
    {"merge", do_merge, false, true, true, true},
    {"quit", do_quit, true, true, true, false},
    {"remove", do_remove, false, true, true, true},
    {"remove-all", do_remove_all, false, true, true, true},
    {"replace", do_replace, false, true, true, true},
    {"sget", do_sget, false, true, true, true},
    {"sget-config", do_sget_config, false, true, true, true},
    {"sget-data", do_sget_data, false, true, true, true},
    {"xget", do_xget, false, true, true, true},
    {"xget-config", do_xget_config, false, true, true, true},
    {"xget-data", do_xget_data, false, true, true, true},
    {"rawrpc", do_rawrpc, false, true, false, false},
    {"action", do_action, false, true, true, true},
    {"get-locks", do_get_locks, false, true, true, true, true},
    {"release-locks", do_release_locks, false, true, true, true, true},
    {"save", do_save, false, true, true, true},
    {"nvsave", do_nvsave, true, true, true, true},
    {"get-walk", do_get_walk, false, true, true, true},
    {"collector", do_collector, true, true, false, false},
    {"enable", do_enable, true, false, true, false},
    {"enable-password", do_enable_password, false, false, true, false},
    {"config", do_config, false, true, true, false},
    {"exit", do_exit, false, true, true, false},
    {"update-config", do_update_config, false, true, true, true},
    {"auto-test", do_auto_test, false, true, false, false},
    {"test-suite", do_test_suite, true, true, false, false},
    {"record-test", do_record_test, true, true, false, false},
    {"cd", do_cd, true, true, true, false, true},
    {"clear", do_clear, true, true, true, false},
    {"eventlog", do_eventlog, true, true, false, false},
    {"help", do_help, true, true, true, false},
    {"history", do_history, true, true, true, false},
    {"list", do_list, true, true, true, false, true},
    {"log-debug", do_log_debug, true, true, true, true, true},
    {"log-error", do_log_error, true, true, true, true, true},
    {"log-info", do_log_info, true, true, true, true, true},
    {"log-warn", do_log_warn, true, true, true, true, true},
    {"mgrload", do_mgrload, true, true, true, true},
    {"pwd", do_pwd, true, true, true, false, true},
    {"recall", do_recall, true, true, true, false},
    {"run-shell", do_run_shell, true, true, true, false, true},
    {"show", do_show, true, true, true, true},
    {"sleep", do_sleep, true, true, true, false, true},
    {"start-rpc-timing", do_start_rpc_timing, true, true, true, true, true},
    {"start-timer", do_start_timer, true, true, true, false, true},
    {"stop-rpc-timing", do_stop_rpc_timing, true, true, true, true, true},
    {"stop-timer", do_stop_timer, true, true, true, false, true},
    {"terminal", do_terminal, true, true, true, false},
    {"fill", do_fill, true, true, true, false, true},
    {"alias", do_alias, true, true, true, false},
    {"aliases", do_aliases, true, true, true, false},
    {"unset", do_unset, true, true, true, true},
    {"uservars", do_uservars, true, true, false, false},
    {"run", do_run, true, true, true, true, true},
    {"if", do_if, true, true, true, true, true},
    {"elif", do_elif, true, true, true, true, true},
    {"else", do_else, true, true, true, true, true},
    {"end", do_end, true, true, true, true, true},
    {"while", do_while, true, true, true, true, true},
    {"eval", do_eval, true, true, true, true, true},
    {"subscribe", do_subscribe, false, true, false, true},
    {"unsubscribe", do_unsubscribe, false, true, false, true},
    {"session", do_session, true, true, false, false},
    {"session-cfg", do_session_cfg, true, true, false, false},
    {"sessions-cfg", do_sessions_cfg, true, true, false, false},
    {"start-session", do_start_session, true, true, false, false},
    {"stop-session", do_stop_session, true, true, false, false},
    {"user-cfg", do_user_cfg, true, true, false, false},
    {"users-cfg", do_users_cfg, true, true, false, false},
    {"device-cfg", do_device_cfg, true, true, false, false},
    {"devices-cfg", do_devices_cfg, true, true, false, false},
    {"schema-server-cfg", do_schema_server_cfg, true, true, false, false},
    {"schema-servers-cfg", do_schema_servers_cfg, true, true, false, false},
    {"event-handler-cfg", do_event_handler_cfg, true, true, false, false},
    {"event-handlers-cfg", do_event_handlers_cfg, true, true, false, false},
    {"callhome-server", do_callhome_server, true, true, false, false},
    {"callhome-user", do_callhome_user, true, true, false, false},
    {"group", do_group, true, true, false, false},
    {"refresh-library", do_refresh_library, true, true, false, false},
};

// One value of the custom-command setting: module:rpc, optionally /S (needs a
// session) or /T (runs without one); rpc "*" takes every visible RPC of the module.
status_t add_custom_command(server_cb_t *server_cb, const std::string &text,
                            program_mode_t program_mode) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        log_info("\nMissing module name in parameter");
        return STATUS_INVALID_VALUE;
    }
    std::string modname = text.substr(0, colon);
    std::string rpcname = text.substr(colon + 1);
    // The starting value: commands may run without a session outside shell mode. The suffix /S
    // turns this off and /T leaves it as it is.
    bool top = program_mode != PROG_MODE_SHELL;
    size_t slash = rpcname.find('/');
    if (slash != std::string::npos) {
        // For "mod:get-x/S" the suffix is "S", the RPC name is cut back to "get-x" and top becomes
        // false. Another suffix, an empty one included, makes the whole value invalid.
        std::string suffix = rpcname.substr(slash + 1);
        rpcname.resize(slash);
        if (suffix == "S") {
            top = false;
        } else if (suffix != "T") {
            return STATUS_INVALID_VALUE;
        }
    }
    if (modname.empty() || rpcname.empty()) {
        return STATUS_INVALID_VALUE;
    }
    // A module that is already loaded is reused; otherwise it is loaded now.
    qorv_module_t *mod = qorv_find_module(X(modname.c_str()), nullptr);
    if (mod == nullptr) {
        status_t res = qorvmod_load_module(X(modname.c_str()), nullptr, nullptr, &mod);
        if (res != STATUS_OK) {
            return res;
        }
        // The load may succeed without giving a module. There is nothing to register then, and the
        // value is not treated as an error.
        if (mod == nullptr) {
            return STATUS_OK;
        }
    }
    // Completion offers the commands of these modules after the client's own.
    bool listed = mod == get_tessor_mod();
    for (auto *mp = static_cast<modptr_t *>(dlq_firstEntry(&server_cb->custom_modQ));
         mp != nullptr && !listed; mp = static_cast<modptr_t *>(dlq_nextEntry(mp))) {
        listed = mp->mod == mod;
    }
    if (!listed) {
        modptr_t *mp = new_modptr(mod, nullptr, nullptr);
        if (mp == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        dlq_enque(mp, &server_cb->custom_modQ);
    }
    // With "*" the result of each registration is ignored, so one RPC that cannot be registered
    // does not keep the others out. A single named RPC passes its status back instead.
    if (rpcname == "*") {
        for (auto *obj = static_cast<obj_template_t *>(dlq_firstEntry(&mod->datadefQ));
             obj != nullptr; obj = static_cast<obj_template_t *>(dlq_nextEntry(obj))) {
            if (obj_is_rpc(obj) && !is_hidden_obj(obj)) {
                (void)register_custom_command(server_cb, mod->name, obj_get_name(obj), top);
            }
        }
        return STATUS_OK;
    }
    if (qorv_find_rpc(mod, X(rpcname.c_str())) == nullptr) {
        log_error("\nError: RPC '%s' not found in module '%s'", rpcname.c_str(), modname.c_str());
        return STATUS_DEFINITION_NOT_FOUND;
    }
    return register_custom_command(server_cb, mod->name, X(rpcname.c_str()), top);
}

// Commands that conn_command calls without the wrapper (no output capture, no mode
// flags): rows arrive with their handlers.
struct direct_command_t {
    const char *name;
    tessor_command_cbfn_t handler;
};

// Returns a row of a static table, so the pointer stays valid, or null when the command has to go
// through do_local_wrapper. A handler listed here can still ask for the wrapper by returning
// STATUS_SKIPPED, which conn_command acts on.
const direct_command_t *find_direct_command(const xmlChar *name) {
    static const direct_command_t kDirect[] = {
        {"cache", do_cache},
        {"create", do_create},           {"delete", do_delete},
        {"delete-all", do_delete_all},   {"insert", do_insert},
        {"merge", do_merge},             {"remove", do_remove},
        {"remove-all", do_remove_all},   {"replace", do_replace},
        {"sget", do_sget},               {"sget-config", do_sget_config},
        {"sget-data", do_sget_data},     {"xget", do_xget},
        {"xget-config", do_xget_config}, {"xget-data", do_xget_data},
        {"rawrpc", do_rawrpc},           {"action", do_action},
        {"get-locks", do_get_locks},     {"release-locks", do_release_locks},
        {"save", do_save},               {"refresh-library", do_refresh_library},
        {"get-walk", do_get_walk},
        {"enable", do_enable},
        {"config", do_config},           {"exit", do_exit},
        {"update-config", do_update_config},
        {"auto-test", do_auto_test},
        {"subscribe", do_subscribe},     {"unsubscribe", do_unsubscribe},
        {"start-rpc-timing", do_start_rpc_timing},
        {"stop-rpc-timing", do_stop_rpc_timing},
    };
    for (const direct_command_t &cmd : kDirect) {
        if (cmd.name != nullptr && xml_strcmp(name, X(cmd.name)) == 0) {
            return &cmd;
        }
    }
    return nullptr;
}

bool in_client_module(const obj_template_t *rpc) {
    const xmlChar *modname = obj_get_mod_name(rpc);
    return modname != nullptr && xml_strcmp(modname, X(kClientModule)) == 0;
}

// The reader of a parameter's XML text. An edit's value is read before its target is
// known: its elements are checked where it is placed, not warned of here.
val_value_t *load_parameter_xml(const xmlChar *buffer, obj_template_t *obj, status_t *res) {
    // The plain reader is used except for one case: the anyxml parameter called "value" in the
    // client's own module. Other modules may have a parameter of that name, which is why the
    // module is tested too.
    if (buffer == nullptr || obj == nullptr || !obj_is_anyxml(obj) || !in_client_module(obj) ||
        xml_strcmp(obj_get_name(obj), X("value")) != 0) {
        return mgr_load_xml_buffer(buffer, obj, res);
    }
    xml_rd_opts_t opts{};
    opts.placed_later = true;
    return xml_parse_buffer_one_opts(C(buffer), strlen(C(buffer)), obj, &opts, res);
}

// Without a run stack there are no conditional blocks, so the line counts as being in a branch
// that is taken.
bool cond_false(const server_cb_t *server_cb) {
    return server_cb->runstack_context != nullptr &&
           !runstack_get_cond_state(server_cb->runstack_context);
}

// The commands that still run in a branch not taken: they keep the blocks in step.
bool is_cond_command(const obj_template_t *rpc) {
    static const char *const kCondCommands[] = {"if", "elif", "else", "end", "while"};
    if (rpc == nullptr || !in_client_module(rpc)) {
        return false;
    }
    for (const char *c : kCondCommands) {
        if (xml_strcmp(obj_get_name(rpc), X(c)) == 0) {
            return true;
        }
    }
    return false;
}

// A line in a branch not taken runs nothing: not a server request, and no error for a
// word that is no command here (a module the server lacks, no session yet), which would
// stop the script that guarded it.
bool skip_in_false_branch(const server_cb_t *server_cb, const obj_template_t *rpc,
                          const xmlChar *line) {
    // A null rpc is not a conditional command either, so a word that did not resolve is skipped as
    // well. The dispatchers therefore call this before they look at the result of parse_def.
    if (!cond_false(server_cb) || is_cond_command(rpc)) {
        return false;
    }
    log_debug("\nrSkipping false conditional command '%s'", mask_password_line(C(line)).c_str());
    return true;
}

// Cut a text with a NUL for the length of a lookup; the character comes back when the
// cut goes out of scope, so the caller's line is unchanged on every return path.
class TextCut {
public:
    // A null position is accepted and makes the whole object do nothing. A position at the end of
    // the text is fine too: the NUL is replaced by a NUL and later put back.
    explicit TextCut(xmlChar *at) : at_(at), saved_(at != nullptr ? *at : 0) {
        if (at_ != nullptr) {
            *at_ = 0;
        }
    }
    ~TextCut() {
        if (at_ != nullptr) {
            *at_ = saved_;
        }
    }
    // A copy would write the saved character back a second time, when its own scope ends, and so
    // could end the cut too early or too late.
    TextCut(const TextCut &) = delete;
    TextCut &operator=(const TextCut &) = delete;

private:
    xmlChar *at_;
    xmlChar saved_;
};

// ---- parse_def's two scans ----

// The word in every module of a queue (modptr_t), counting hits.
void *scan_modQ(server_cb_t *server_cb, session_cb_t *session_cb, dlq_hdrT *modQ,
                const xmlChar *word, qorv_node_t *dtyp, uint32_t *hits) {
    void *found = nullptr;
    for (auto *m = static_cast<modptr_t *>(dlq_firstEntry(modQ)); m != nullptr;
         m = static_cast<modptr_t *>(dlq_nextEntry(m))) {
        // Each module is asked with a copy of the wanted kind, so a failed lookup leaves *dtyp as
        // it was.
        qorv_node_t kind = *dtyp;
        void *def = try_parse_def(server_cb, session_cb, m->mod, nullptr, word, &kind);
        if (def != nullptr) {
            found = def;
            *dtyp = kind;
            ++*hits;
        }
    }
    // With several hits this is the last one found, so the caller must look at the count before
    // using it; parse_def takes the result when there is exactly one hit.
    return found;
}

// Names the candidates of the queue's modules in order and then those of the client's module,
// which is not expected to be in the queue. The last argument is true for the first queue entry
// alone.
void list_modQ_candidates(dlq_hdrT *modQ, const xmlChar *word, bool partial) {
    bool first = true;
    for (auto *m = static_cast<modptr_t *>(dlq_firstEntry(modQ)); m != nullptr;
         m = static_cast<modptr_t *>(dlq_nextEntry(m))) {
        qorv_match_rpc_error(m->mod, m->mod->name, word, partial, first);
        first = false;
    }
    qorv_match_rpc_error(get_tessor_mod(), nullptr, word, partial, false);
}

// The RPC that 'word' names or abbreviates in 'mod' (every module when NULL); *res
// tells found or not. More than one match is ambiguous: NULL and 355, listed unless
// quiet.
obj_template_t *unique_rpc_result(obj_template_t *match, uint32_t count,
                                  const xmlChar *modname, const xmlChar *word, bool quiet,
                                  status_t *res) {
    // The count decides before the match is looked at: with two or more matches the pointer is
    // dropped, since it would stand for an arbitrary one of them.
    if (count > 1) {
        if (!quiet) {
            qorv_match_rpc_error(nullptr, modname, word, true, true);
        }
        *res = STATUS_AMBIGUOUS_COMMAND;
        return nullptr;
    }
    *res = match != nullptr ? STATUS_OK : STATUS_DEFINITION_NOT_FOUND;
    return match;
}

// Does the matching itself and leaves the verdict to unique_rpc_result, which also serves the
// caller that already has a match and a count.
obj_template_t *unique_rpc_match(qorv_module_t *mod, const xmlChar *modname,
                                 const xmlChar *word, bool quiet, status_t *res) {
    uint32_t count = 0;
    obj_template_t *match = qorv_match_any_rpc(mod, word, &count);
    return unique_rpc_result(match, count, modname, word, quiet, res);
}

// What qorv_match_any_rpc(NULL, word) gives, when the caller already has it.
struct AllModulesMatch {
    // Tells a search that found nothing from one that was not made: when true, a null match is a
    // real answer and the modules are not walked again.
    bool known = false;
    obj_template_t *match = nullptr;
    uint32_t count = 0;
};

// Abbreviation of an RPC name (autocomp on): a unique partial match over the NETCONF
// module ('ncmod', already looked up by the caller), the session's modules and then all
// modules.
obj_template_t *match_abbreviation(server_cb_t *server_cb, session_cb_t *session_cb,
                                   qorv_module_t *ncmod, const AllModulesMatch &all,
                                   const xmlChar *word, bool quiet, status_t *res) {
    obj_template_t *candidate = nullptr;
    uint32_t count = 0;
    if (ncmod != nullptr) {
        // The count is not used for a verdict at this point. The match over all modules further
        // down decides whether the abbreviation is ambiguous.
        candidate = qorv_match_any_rpc_mod(ncmod, word, &count);
    }
    // The session's modules are tried when the NETCONF module has no match, so a short form of a
    // protocol operation is not taken over by a module the server announced.
    if (candidate == nullptr && use_servercb(server_cb, session_cb)) {
        dlq_hdrT *modQ = get_modptrQ(session_cb);
        uint32_t total = 0;
        for (auto *m = static_cast<modptr_t *>(dlq_firstEntry(modQ)); m != nullptr;
             m = static_cast<modptr_t *>(dlq_nextEntry(m))) {
            uint32_t n = 0;
            obj_template_t *match = qorv_match_any_rpc_mod(m->mod, word, &n);
            if (match != nullptr) {
                total += n;
                candidate = match;
            }
        }
        // The total adds up matches within one module and across modules: one module with two
        // matches and two modules with one match each are both ambiguous.
        if (total >= 2) {
            if (!quiet) {
                list_modQ_candidates(modQ, word, true);
            }
            *res = STATUS_AMBIGUOUS_COMMAND;
            return nullptr;
        }
    }
    obj_template_t *match = all.known
                                ? unique_rpc_result(all.match, all.count, nullptr, word, quiet, res)
                                : unique_rpc_match(nullptr, nullptr, word, quiet, res);
    if (*res == STATUS_AMBIGUOUS_COMMAND) {
        return nullptr;
    }
    // A candidate from the NETCONF or session modules stands when the search over all modules
    // found the same object or nothing. A different object there makes the word ambiguous. The
    // status is set again because the wider search may have left "not found" in it.
    if (candidate != nullptr) {
        if (match != nullptr && match != candidate) {
            if (!quiet) {
                qorv_match_rpc_error(obj_get_mod(match), nullptr, word, true, true);
                qorv_match_rpc_error(obj_get_mod(candidate), nullptr, word, true, true);
            }
            *res = STATUS_AMBIGUOUS_COMMAND;
            return nullptr;
        }
        *res = STATUS_OK;
        return candidate;
    }
    return match;
}

// ---- dispatch helpers ----

// The first word of a line as a message may show it: control characters made visible and
// a long word cut, so that a stray paste cannot flood the screen.
std::string shown_command_word(const xmlChar *line) {
    constexpr size_t kMaxShown = 64;
    const char *p = C(line);
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    std::string word(p, strcspn(p, " \t\r\n"));
    const bool cut = word.size() > kMaxShown;
    if (cut) {
        // The limit is in bytes and may fall inside a character. If a three-byte character takes
        // bytes 63 to 65, two of them are kept; the loop removes the continuation byte and the
        // test after it the lead byte, leaving 62. A multibyte character that ends exactly at byte
        // 64 is dropped in the same way.
        word.resize(kMaxShown);
        // Never end inside a UTF-8 sequence.
        while (!word.empty() && (static_cast<unsigned char>(word.back()) & 0xc0) == 0x80) {
            word.pop_back();
        }
        if (!word.empty() && (static_cast<unsigned char>(word.back()) & 0x80) != 0) {
            word.pop_back();
        }
    }
    char *escaped = qorv_escape_controls(word.c_str());
    std::string shown = escaped != nullptr ? escaped : word;
    free(escaped);
    return cut ? shown + "..." : shown;
}

// A word that resolved to nothing runnable. A pending assignment takes the line's text;
// otherwise the refusal is logged. Returns the status of the line.
status_t no_command(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *line,
                    status_t res) {
    // Tested before the status, because with an assignment pending an unknown or ambiguous word is
    // no error: the line is simply the value to assign.
    if (server_cb->result_name != nullptr || server_cb->result_filename != nullptr) {
        return finish_result_assign(server_cb, session_cb, nullptr, line);
    }
    // A word starting with ":" leaves the status at 0: it is still nothing to run.
    if (res == STATUS_OK || res == STATUS_DEFINITION_NOT_FOUND) {
        log_error("\nError: Unrecognized command '%s'\n", shown_command_word(line).c_str());
        return STATUS_DEFINITION_NOT_FOUND;
    }
    // The candidates were already listed while the word was resolved, so a line end is all that is
    // added.
    if (res == STATUS_AMBIGUOUS_COMMAND) {
        log_error("\n");
        return res;
    }
    log_error("\nError: %s\n", get_error_string(res));
    return res;
}

// Matches by NETCONF namespace or by module name, whichever fits, and then by operation name. An
// RPC called "commit" in some unrelated module is therefore not mistaken for the protocol
// operation.
bool is_netconf_rpc(const obj_template_t *rpc, const char *name) {
    const xmlChar *ns = xmlns_get_ns_name(obj_get_nsid(rpc));
    const xmlChar *modname = obj_get_mod_name(rpc);
    bool base = (ns != nullptr && xml_strcmp(ns, NC_URN) == 0) ||
                (modname != nullptr && xml_strcmp(modname, X(kNetconfModule)) == 0);
    return base && xml_strcmp(obj_get_name(rpc), X(name)) == 0;
}

// An establish-subscription whose encoding is the YANG-CBOR identity (of whichever
// module defines it).
bool asks_yang_cbor(const obj_template_t *rpc, const val_value_t *input) {
    const xmlChar *modname = obj_get_mod_name(rpc);
    if (modname == nullptr || xml_strcmp(modname, X("ietf-subscribed-notifications")) != 0 ||
        xml_strcmp(obj_get_name(rpc), X("establish-subscription")) != 0) {
        return false;
    }
    const val_value_t *enc = val_find_child(input, nullptr, X("encoding"));
    if (enc == nullptr || enc->str == nullptr) {
        return false;
    }
    // Compares the part after the last colon, so "sn:encode-yang-cbor" and a bare
    // "encode-yang-cbor" are both accepted. A value without a colon is compared whole.
    const char *identity = std::strrchr(C(enc->str), ':');
    identity = identity != nullptr ? identity + 1 : C(enc->str);
    return std::strcmp(identity, "encode-yang-cbor") == 0;
}

// Notes what the RPC ends, so that the session's end is not taken for a loss and
// answered with a reconnect.
void note_session_end_request(session_cb_t *session_cb, const obj_template_t *rpc) {
    const xmlChar *name = obj_get_name(rpc);
    // Both flags are written on each call, so an ordinary operation clears what an earlier one
    // set. This must therefore run after a send that worked; after a failed send the old values
    // still hold.
    session_cb->shutdown_sent = xml_strcmp(name, X("shutdown")) == 0;
    session_cb->close_sent = xml_strcmp(name, X("close-session")) == 0;
}

// The input of a server RPC: parsed from the line, else an empty value of the input
// template; then asked for when interactive.
val_value_t *build_rpc_input(server_cb_t *server_cb, session_cb_t *session_cb,
                             obj_template_t *rpc, const xmlChar *args, bool *complete,
                             status_t *res) {
    *complete = false;
    obj_template_t *input = obj_get_input(rpc);
    // An RPC without input gives null together with STATUS_OK, so the caller has to test the
    // pointer as well as the status.
    if (input == nullptr) {
        *res = STATUS_OK;
        return nullptr;
    }
    const session_vars_t *vars = session_settings(session_cb);
    val_value_t *valset = nullptr;
    while (*args != 0 && xml_isspace(*args)) {
        ++args;
    }
    *res = STATUS_OK;
    if (*args != 0) {
        valset = parse_rpc_cli(server_cb, rpc, args, res, complete, nullptr);
        if (*res != STATUS_OK) {
            log_error("\nError in the parameters for '%s' command (%s)\n",
                      C(obj_get_name(rpc)), get_error_string(*res));
        } else if (valset != nullptr && !vars->use_rawxml) {
            status_t xres = mgr_load_expand_rawxml(valset);
            if (xres != STATUS_OK) {
                log_debug("\nCooked XML failed (%s), using raw XML\n", get_error_string(xres));
            }
        }
    }
    // Reached with no parameters on the line, or when the parser succeeded without a value. The
    // empty value gives the fill step below something to add to.
    if (*res == STATUS_OK && valset == nullptr) {
        valset = val_new_value();
        if (valset == nullptr) {
            *res = STATUS_INTERNAL_MEM;
            return nullptr;
        }
        val_init_from_template(valset, input);
    }
    // Missing parameters are asked for only when asking is possible and the input did not come
    // complete from a file. Inside a script, where the run stack level is above 0, script_input
    // must be set too, so that scripts do not stop at a prompt by default.
    if (*res == STATUS_OK && fill_can_ask(server_cb) && !*complete &&
        (runstack_level(server_cb->runstack_context) == 0 || vars->script_input)) {
        bool dropped = false;
        *res = fill_valset(server_cb, session_cb, rpc, valset, nullptr, true, false, &dropped);
        // Cancelling turns into a failure, so nothing is sent. Skipping keeps what has been
        // entered so far and lets the request go on.
        if (*res == STATUS_CANCELED) {
            *res = STATUS_OPERATION_FAILED;
        } else if (*res == STATUS_SKIPPED) {
            *res = STATUS_OK;
        }
    }
    // The value can be non-null even when *res is an error. The caller owns it in both cases and
    // has to free it.
    return valset;
}

}  // namespace

// A command of another module counts as the client's own once its name is in the table. The table
// is searched by name alone, without regard to the module the object comes from.
bool is_client_command(server_cb_t *server_cb, const obj_template_t *rpc) {
    return rpc != nullptr &&
           (in_client_module(rpc) || find_tessor_command(server_cb, obj_get_name(rpc)) != nullptr);
}

/* ---- lines that reach a session ---- */

namespace {

// The client's own commands that neither send the current session's device anything
// nor show what the session holds of it; show and test-suite are told by their
// parameters. Any other command may reach the device: server operations, custom
// commands, and local ones such as nvsave, refresh-library, list, fill or eventlog.
constexpr const char *kSessionFreeCommands[] = {
    "alias", "aliases", "cache", "callhome-server", "callhome-user", "cd", "clear",
    "collector", "connect", "device-cfg", "devices-cfg", "elif", "else", "end", "eval",
    "event-handler-cfg", "event-handlers-cfg", "group", "help", "history", "if",
    "log-debug", "log-error", "log-info", "log-warn", "mgrload", "pwd", "quit", "recall",
    "record-test", "run", "run-shell", "schema-server-cfg", "schema-servers-cfg",
    "session", "session-cfg", "sessions-cfg", "sleep", "start-rpc-timing",
    "start-session", "start-timer", "stop-rpc-timing", "stop-session", "stop-timer",
    "terminal", "unset", "user-cfg", "users-cfg", "uservars", "while", "yanglib-cache",
};

// An empty word is refused explicitly, because comparing zero characters would match every name.
bool is_prefix_of(const std::string &word, const char *name) {
    return !word.empty() && strncmp(name, word.c_str(), word.size()) == 0;
}

}  // namespace

// Gives the bare names of the blank-separated words, so that abbreviated parameters can be tested
// with is_prefix_of. For "--start=x run-all" the result is "start" and "run-all". A word made of
// dashes alone gives an empty name, and null or blank text gives an empty list.
std::vector<std::string> line_parameter_names(const xmlChar *args) {
    std::vector<std::string> names;
    const char *p = C(args);
    while (p != nullptr && *p != 0) {
        p += strspn(p, " \t");
        const size_t len = strcspn(p, " \t");
        if (len == 0) {
            break;
        }
        std::string word(p, len);
        p += len;
        const size_t dashes = word.find_first_not_of('-');
        word = dashes == std::string::npos ? std::string() : word.substr(dashes);
        names.push_back(word.substr(0, word.find('=')));
    }
    return names;
}

// Leans towards true: a missing argument, a word the table does not hold and a command with no
// rule below are all taken to reach the session. False is given for an empty line, a plain value
// or variable, and commands known to work locally.
bool line_reaches_session(server_cb_t *server_cb, const xmlChar *line) {
    if (server_cb == nullptr || line == nullptr) {
        return true;
    }
    const char *p = C(line);
    p += strspn(p, " \t");
    if (*p == '$' || *p == '@') {
        // An assignment reaches the session only through the command it runs: a value,
        // or a variable shown, does not.
        const char *eq = strchr(p, '=');
        if (eq == nullptr) {
            return false;
        }
        // With "$n = 5" the text after the sign starts with a digit, so the answer is false. With
        // "$w = get-walk" it starts with a letter, and get-walk is then judged like a command
        // typed by itself.
        p = eq + 1 + strspn(eq + 1, " \t");
        if (!isalpha(static_cast<unsigned char>(*p))) {
            return false;
        }
    }
    const std::string word(p, strcspn(p, " \t"));
    if (word.empty()) {
        return false;
    }
    const xmlChar *args = X(p + word.size());
    // The lookup takes the exact name, without resolving abbreviations or prefixes, so a short
    // form the table does not hold is answered true by the next test.
    const tessor_command_t *entry = find_tessor_command(server_cb, X(word.c_str()));
    // A command that cannot run without a session is taken to use it, and nothing is known here of
    // what a command of another module does.
    if (entry == nullptr || entry->other_module || !entry->top) {
        return true;
    }
    if (word == "show") {
        // A host's own show handler may show anything.
        return !server_cb->show_builtin || show_reads_session(args);
    }
    if (word == "test-suite") {
        // A run goes on the current session.
        for (const std::string &name : line_parameter_names(args)) {
            // The typed name may be shortened, so it is tested as the beginning of the full one:
            // "run" is a beginning of "run-all" and counts as a run.
            if (is_prefix_of(name, "start") || is_prefix_of(name, "run-all")) {
                return true;
            }
        }
        return false;
    }
    for (const char *free_name : kSessionFreeCommands) {
        if (word == free_name) {
            return false;
        }
    }
    // A command missing from the list above lands here, so a new local command counts as reaching
    // the session until it is added there.
    return true;
}

/* ---- the table ---- */

status_t init_tessor_commands(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    // A second call is refused instead of replacing the table, which would lose the entries of the
    // first. clean_tessor_commands has to run before a new start.
    if (server_cb->cmdtable != nullptr) {
        return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    }
    server_cb->cmdtable = new (std::nothrow) tessor_cmd_table_t_;
    return server_cb->cmdtable != nullptr ? STATUS_OK : STATUS_INTERNAL_MEM;
}

// Entries are freed one by one because the map holds plain pointers. The pointer is reset at the
// end, so a second call does nothing and init_tessor_commands may be called again.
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

// The entry belongs to the table and is valid until clean_tessor_commands runs. A null result
// means either an unknown name or a missing argument or table; the second case is also logged.
tessor_command_t *find_tessor_command(server_cb_t *server_cb, const xmlChar *name) {
    if (server_cb == nullptr || server_cb->cmdtable == nullptr || name == nullptr) {
        log_error("\nError: INTERNAL in file '%s', function '%s', line %d", __FILE__, __func__,
                  __LINE__);
        return nullptr;
    }
    auto it = server_cb->cmdtable->entries.find(C(name));
    return it != server_cb->cmdtable->entries.end() ? it->second : nullptr;
}

// The module and its RPC must exist before a command can be registered, because the entry keeps a
// pointer to the schema object. STATUS_OK does not prove that there is an entry: a disabled
// command is left out and still reported as a success, so that start-up goes on.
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
    // Commands the disable lists name never enter the table.
    if (is_a_cli_disabled_obj(rpc)) {
        log_debug("\nThe %s command is not available\n", C(command));
        return STATUS_OK;
    }
    if (qorv_find_module(X(kClientModule), nullptr) == nullptr) {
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
    // Read by line_reaches_session, which assumes that commands of other modules may use the
    // session.
    entry->other_module = xml_strcmp(modname, X(kClientModule)) != 0;
    entry->callback = cbfn;
    try {
        // The map makes its own key from the name and takes over the entry if the insertion works.
        // If it throws, the entry is still ours and is freed below. A duplicate cannot arrive
        // here, since the name was looked up at the start.
        server_cb->cmdtable->entries.emplace(C(command), entry);
    } catch (...) {
        free_tessor_command(entry);
        log_error("\nError: add command failed (%s)", get_error_string(STATUS_DUPLICATE_ENTRY));
        return STATUS_DUPLICATE_ENTRY;
    }
    return STATUS_OK;
}

// Needs the table from init_tessor_commands and the client's module to be loaded. The first
// command that cannot be registered ends the loop, and those registered before it stay in the
// table.
status_t tessor_cmd_init_commands(server_cb_t *server_cb) {
    for (const local_command_t &cmd : kLocalCommands) {
        // For rows marked shell_needs_exec_ok the shell flag is settled here, once. A later change
        // of tarqshell_exec_ok does not alter the entries.
        bool shell = cmd.shell && (!cmd.shell_needs_exec_ok || server_cb->tarqshell_exec_ok);
        status_t res = register_command(server_cb, X(kClientModule), X(cmd.name), cmd.handler,
                                        cmd.top, cmd.client, shell, cmd.controller);
        if (res != STATUS_OK) {
            return res;
        }
    }
    // The YANG library cache has its command only when the cache is on.
    if (server_cb != nullptr && server_cb->with_yanglib_cache) {
        return register_command(server_cb, X(kClientModule), X("yanglib-cache"),
                                do_yanglib_cache, true, true, true, true);
    }
    return STATUS_OK;
}

status_t tessor_cmd_init_custom_commands(server_cb_t *server_cb, val_value_t *valset,
                                         program_mode_t program_mode) {
    if (server_cb == nullptr || valset == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    for (val_value_t *val = val_find_child(valset, X(kClientModule), X("custom-command"));
         val != nullptr; val = val_next_child_same(val)) {
        // Values that already carry an error, or that have no text, are passed over.
        if (val->res != STATUS_OK || val_get_str(val) == nullptr) {
            continue;
        }
        log_debug2("\nStart add custom command '%s'", C(val_get_str(val)));
        status_t res = add_custom_command(server_cb, C(val_get_str(val)), program_mode);
        // A custom command that fails is logged and the loop goes on, so one bad setting does not
        // cost the user the others. The function then returns STATUS_OK all the same.
        if (res != STATUS_OK) {
            log_error("\nError: add custom-command '%s' failed (%s)", C(val_get_str(val)),
                      get_error_string(res));
        }
    }
    return STATUS_OK;
}

/* ---- command words ---- */

void *try_parse_def(server_cb_t *server_cb, session_cb_t *session_cb, qorv_module_t *mod,
                    const xmlChar *modname, const xmlChar *defname, qorv_node_t *dtyp) {
    // A caller that has the module passes it and may leave modname null; otherwise the module is
    // looked up by name, and an unknown one means not found.
    if (mod == nullptr) {
        mod = pemb_find_module(server_cb, session_cb, modname);
        if (mod == nullptr) {
            return nullptr;
        }
    }
    void *def = nullptr;
    switch (*dtyp) {
    case QORV_NT_NONE:
        // With no kind requested, the order is object, grouping, type, and the first hit decides.
        // A name that is both an object and a type is therefore returned as the object, and *dtyp
        // tells the caller which kind it got.
        if ((def = qorv_find_object(mod, defname)) != nullptr) {
            *dtyp = QORV_NT_OBJ;
        } else if ((def = qorv_find_grouping(mod, defname)) != nullptr) {
            *dtyp = QORV_NT_GRP;
        } else if ((def = qorv_find_type(mod, defname)) != nullptr) {
            *dtyp = QORV_NT_TYP;
        }
        return def;
    case QORV_NT_TYP: return qorv_find_type(mod, defname);
    case QORV_NT_GRP: return qorv_find_grouping(mod, defname);
    case QORV_NT_OBJ: return qorv_find_object(mod, defname);
    default:
        set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        return nullptr;
    }
}

// Resolves the first word of the line to a definition. *len counts from the start of the line,
// leading blanks included, so line + *len is where the parameters begin: for "  nc:get id=1" it is
// 8. The line is cut in place during the lookups and restored on return, so it has to be writable.
// An exact name wins over an abbreviation, and null comes with a status that tells not found from
// ambiguous.
void *parse_def(server_cb_t *server_cb, session_cb_t *session_cb, qorv_node_t *dtyp,
                xmlChar *line, uint32_t *len, status_t *res) {
    assert(server_cb && "server_cb is NULL!");
    status_t dummy = STATUS_OK;
    if (res == nullptr) {
        res = &dummy;
    }
    if (dtyp == nullptr || line == nullptr || len == nullptr) {
        *res = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    // The "*" that lists show after a server command's name, and that TAB completes as if
    // it were not there, is no part of the name (no YANG name holds one): the word is
    // looked up without it, so a line TAB completed runs.
    const xmlChar *typed = line;
    while (*typed != 0 && xml_isspace(*typed)) {
        ++typed;
    }
    const xmlChar *typed_end = typed;
    while (*typed_end != 0 && !xml_isspace(*typed_end)) {
        ++typed_end;
    }
    const auto stars = std::count(typed, typed_end, '*');
    // A word made of stars alone is left as it is. The nested call finds no star in its word, so
    // there is one level of recursion at most.
    if (stars > 0 && stars < typed_end - typed) {
        std::string bare(C(line), C(typed));
        std::remove_copy(typed, typed_end, std::back_inserter(bare), '*');
        bare += C(typed_end);
        void *def = parse_def(server_cb, session_cb, dtyp,
                              reinterpret_cast<xmlChar *>(bare.data()), len, res);
        // The nested call measured the shortened text, so the stars are added back. For " get* x"
        // it reports 4 and the result is 5, which is where the blank before "x" stands in the
        // caller's line.
        if (*len != 0) {
            *len += static_cast<uint32_t>(stars);
        }
        return def;
    }
    // A word that names no single command is no error while an assignment waits for
    // the line: the assignment takes the line's text as its value.
    const bool quiet = server_cb->tab_completion || server_cb->result_name != nullptr ||
                       server_cb->result_filename != nullptr;
    *len = 0;
    dlq_hdrT *modQ = get_modptrQ(session_cb);
    if (modQ == nullptr) {
        log_error("\nError: INTERNAL in file '%s', function '%s', line %d", "tessor_cmd",
                  "parse_def", __LINE__);
        return nullptr;
    }

    xmlChar *start = line;
    while (*start != 0 && xml_isspace(*start)) {
        ++start;
    }
    // Nothing is looked up for an empty word or a leading colon. *res keeps the value the caller
    // gave it, and *len stays 0.
    if (*start == 0 || *start == ':') {
        return nullptr;
    }
    xmlChar *end = start;
    while (*end != 0 && !xml_isspace(*end) && *end != ':') {
        ++end;
    }
    const bool autocomp = session_settings(session_cb)->autocomp;

    // A prefixed word is looked up in the one module its prefix stands for; the other modules are
    // not searched when it is missing there.
    if (*end == ':') {
        xmlChar *name = end + 1;
        xmlChar *name_end = name;
        while (*name_end != 0 && !xml_isspace(*name_end)) {
            ++name_end;
        }
        *len = static_cast<uint32_t>(name_end - line);
        // Two cuts are needed: the first ends the name, the second turns the colon into the end of
        // the prefix. The start of the word and the name can then be passed on as separate strings
        // without copying them.
        TextCut cut_name(name_end);
        TextCut cut_prefix(end);
        xmlns_id_t nsid = xmlns_find_ns_by_prefix(start);
        const xmlChar *modname = nsid != 0 ? xmlns_get_module(nsid) : nullptr;
        if (modname == nullptr) {
            if (!quiet) {
                log_error("\nError: no module found for prefix '%s'", C(start));
            }
            *res = STATUS_DEFINITION_NOT_FOUND;
            return nullptr;
        }
        void *def = try_parse_def(server_cb, session_cb, nullptr, modname, name, dtyp);
        if (def != nullptr) {
            *res = STATUS_OK;
            return def;
        }
        // Looked up again because an abbreviation needs the module itself. With autocomp off, or
        // without a module, the prefixed word is simply not found.
        qorv_module_t *mod = pemb_find_module(server_cb, session_cb, modname);
        if (!autocomp || mod == nullptr) {
            *res = STATUS_DEFINITION_NOT_FOUND;
            return nullptr;
        }
        obj_template_t *match = unique_rpc_match(mod, modname, name, quiet, res);
        if (match != nullptr) {
            *dtyp = QORV_NT_OBJ;
        }
        return match;
    }

    *len = static_cast<uint32_t>(end - line);
    // Stays in force for the rest of the function, so the searches and messages below see the word
    // without the parameters.
    TextCut cut_word(end);
    const xmlChar *word = start;

    // The fixed order: the client's module, the command table, the NETCONF module and
    // the default module win over anything a server announced.
    void *def = try_parse_def(server_cb, session_cb, get_tessor_mod(), nullptr, word, dtyp);
    // This finds commands registered from other modules. Table entries are RPC objects, so the
    // table is left out when a type or a grouping is wanted.
    if (def == nullptr && (*dtyp == QORV_NT_NONE || *dtyp == QORV_NT_OBJ) &&
        server_cb->cmdtable != nullptr) {
        tessor_command_t *entry = find_tessor_command(server_cb, word);
        if (entry != nullptr && entry->rpc != nullptr) {
            def = entry->rpc;
            *dtyp = QORV_NT_OBJ;
        }
    }
    // Looked up once: an abbreviation below asks the same module again.
    qorv_module_t *ncmod = pemb_find_module(server_cb, session_cb, X(kNetconfModule));
    if (def == nullptr && ncmod != nullptr) {
        def = try_parse_def(server_cb, session_cb, ncmod, nullptr, word, dtyp);
    }
    const xmlChar *defmod = tessor_vars_get_default_module();
    // The default module is skipped when it is one of the two already searched.
    if (def == nullptr && defmod != nullptr && xml_strcmp(defmod, X(kClientModule)) != 0 &&
        xml_strcmp(defmod, X(kNetconfModule)) != 0) {
        def = try_parse_def(server_cb, session_cb, nullptr, defmod, word, dtyp);
    }
    if (def != nullptr) {
        *res = STATUS_OK;
        return def;
    }
    // The session's own modules come before the search over everything that is loaded. No hit
    // falls through to that search, while two or more end the lookup as ambiguous.
    if (use_servercb(server_cb, session_cb) && !dlq_empty(modQ)) {
        uint32_t hits = 0;
        def = scan_modQ(server_cb, session_cb, modQ, word, dtyp, &hits);
        if (hits >= 2) {
            if (!quiet) {
                list_modQ_candidates(modQ, word, false);
            }
            *res = STATUS_AMBIGUOUS_COMMAND;
            return nullptr;
        }
        if (hits == 1) {
            *res = STATUS_OK;
            return def;
        }
    }
    uint32_t hits = 0;
    AllModulesMatch all;
    if (*dtyp == QORV_NT_OBJ) {
        // The exact walk also yields the RPC abbreviation match, for the case below.
        def = qorv_find_object_or_match_rpc(word, &hits, &all.match, &all.count);
        all.known = true;
    } else {
        for (qorv_module_t *mod = qorv_get_first_module(); mod != nullptr;
             mod = qorv_get_next_module(mod)) {
            // As in scan_modQ, a copy of the kind is passed, so a module without the word leaves
            // the wanted kind untouched.
            qorv_node_t kind = *dtyp;
            void *found = try_parse_def(server_cb, session_cb, mod, nullptr, word, &kind);
            if (found != nullptr) {
                def = found;
                *dtyp = kind;
                ++hits;
            }
        }
    }
    if (hits >= 2) {
        if (!quiet) {
            qorv_match_rpc_error(nullptr, nullptr, word, false, true);
        }
        *res = STATUS_AMBIGUOUS_COMMAND;
        return nullptr;
    }
    if (hits == 1) {
        *res = STATUS_OK;
        return def;
    }
    // Abbreviations come last, after the exact searches. A word such as "get" that is a full name
    // has already been returned, although it also begins "get-config".
    if (autocomp && (*dtyp == QORV_NT_NONE || *dtyp == QORV_NT_OBJ)) {
        obj_template_t *match = match_abbreviation(server_cb, session_cb, ncmod, all, word, quiet, res);
        if (match != nullptr) {
            *dtyp = QORV_NT_OBJ;
        }
        return match;
    }
    *res = STATUS_DEFINITION_NOT_FOUND;
    return nullptr;
}

/* ---- parameters ---- */

val_value_t *parse_rpc_cli(server_cb_t *server_cb, obj_template_t *rpc, const xmlChar *args,
                           status_t *res, bool *input_complete, bool *is_rawrpc) {
    assert(server_cb != nullptr && rpc != nullptr && res != nullptr && input_complete != nullptr);
    *input_complete = false;
    const bool rawrpc = in_client_module(rpc) && xml_strcmp(obj_get_name(rpc), X("rawrpc")) == 0;
    if (is_rawrpc != nullptr) {
        *is_rawrpc = rawrpc;
    }
    if (args == nullptr) {
        *res = STATUS_OPERATION_FAILED;
        return nullptr;
    }
    // The RPC takes no parameters at all. The input is flagged complete, as there is nothing more
    // to ask the user for.
    if (obj_get_input(rpc) == nullptr) {
        *res = STATUS_DEFINITION_NOT_FOUND;
        *input_complete = true;
        return nullptr;
    }
    // The settings come from the current session, not from a parameter. run_do_command switches
    // cur_session_cb for this reason before it dispatches its line.
    const session_vars_t *vars = session_settings(server_cb->cur_session_cb);

    const xmlChar *p = args;
    while (*p != 0 && xml_isspace(*p)) {
        ++p;
    }
    // "@name" takes the input from a file. When the source lookup answers STATUS_SKIPPED, the text
    // is parsed as ordinary parameters after all.
    if (*p == '@') {
        status_t fres = STATUS_OK;
        xmlChar *expanded = qorv_get_source_ex(p + 1, false, &fres);
        if (fres != STATUS_SKIPPED) {
            if (fres != STATUS_OK) {
                free(expanded);
                *res = fres;
                *input_complete = true;
                return nullptr;
            }
            val_value_t *val = nullptr;
            xmlChar *found = qorvmod_find_data_file(expanded, true, false);
            if (found == nullptr) {
                fres = STATUS_DEFINITION_NOT_FOUND;
            } else if (rawrpc) {
                // rawrpc keeps the file as an external value and does not parse it against the
                // input template.
                val = val_make_external_value(rpc, found);
                fres = val != nullptr ? STATUS_OK : STATUS_INTERNAL_MEM;
            } else {
                val = mgr_load_extern_file_ex2(found, obj_get_input(rpc), vars->use_rawxml,
                                               vars->use_rawxml);
                // The reader logged why the file is no input value.
                fres = val != nullptr ? STATUS_OK : STATUS_OPERATION_FAILED;
                // With raw XML in use, a file that does not load as input is passed on as an
                // external value instead of failing the command.
                if (val == nullptr && vars->use_rawxml) {
                    val = val_make_external_value(rpc, found);
                    fres = val != nullptr ? STATUS_OK : STATUS_INTERNAL_MEM;
                }
            }
            free(expanded);
            free(found);
            *input_complete = true;
            *res = fres;
            // A value is handed back only together with STATUS_OK.
            if (fres != STATUS_OK && val != nullptr) {
                val_free_value(val);
                val = nullptr;
            }
            return val;
        }
        free(expanded);
    }

    *res = STATUS_SKIPPED;
    obj_template_t *input = obj_get_input(rpc);
    // The parser wants an argument vector of writable strings, while both sources are constant, so
    // copies are passed and freed right after the call.
    xmlChar *name_copy = xml_strdup(obj_get_name(rpc));
    xmlChar *text_copy = xml_strdup(args);
    if (name_copy == nullptr || text_copy == nullptr) {
        free(name_copy);
        free(text_copy);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    // Laid out like a program's arguments: the command name first, then the whole parameter text
    // as a single string for the parser to split.
    char *argv[2] = {reinterpret_cast<char *>(name_copy), reinterpret_cast<char *>(text_copy)};
    cli_parse_opts_t opts = {};
    opts.obj = input;
    opts.valonly = true;
    opts.script = true;
    opts.autocomp = vars->autocomp;
    opts.rawrpc = rawrpc;
    // show's quiet parse: a data path is no parameter error.
    opts.allow_unknown = server_cb->accept_unrecognised || server_cb->parse_quiet;
    opts.mode = CLI_MODE_COMMAND;
    opts.loadfn = load_parameter_xml;
    opts.replacefn = tessor_vars_use_data_templates() ? var_replace_subtree : nullptr;
    val_value_t *val = cli_parse_inline2(server_cb->runstack_context, 2, argv, &opts, res);
    free(name_copy);
    free(text_copy);
    return val;
}

/* ---- dispatch ---- */

status_t do_local_wrapper(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                          xmlChar *line, uint32_t len, bool from_top) {
    const xmlChar *name = obj_get_name(rpc);
    tessor_command_t *entry = find_tessor_command(server_cb, name);
    // Covers two refusals: a command the table does not hold, and one that needs a session but was
    // typed without one. The branches below choose the message.
    if (entry == nullptr || (from_top && !entry->top)) {
        // In shell mode nothing is printed, and STATUS_SKIPPED leaves the answer to the caller.
        if (server_cb->program_mode == PROG_MODE_SHELL) {
            return STATUS_SKIPPED;
        }
        if (is_a_cli_disabled_obj(rpc)) {
            log_error("\nError: The %s command is not available\n", C(name));
        } else if (entry != nullptr && !session_connected(session_cb)) {
            // A command that works on a session, typed before any is connected: said as
            // for a server operation. A connected session in a mode that takes local
            // commands only (event stream) refuses it as not allowed.
            log_error("\nError: Not connected to server.\nThe %s command needs a connected "
                      "session.\n", C(name));
        } else {
            log_error("\nError: The %s command is not allowed in this mode\n", C(name));
        }
        return STATUS_INVALID_VALUE;
    }
    bool allowed = false;
    switch (server_cb->program_mode) {
    case PROG_MODE_CLIENT: allowed = entry->client; break;
    case PROG_MODE_SHELL: allowed = entry->shell; break;
    case PROG_MODE_CONTROLLER: allowed = entry->controller; break;
    default: return set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
    }
    if (!allowed) {
        log_error("\nError: The %s command is not allowed in this mode\n", C(name));
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    const bool cond = !cond_false(server_cb);
    log_debug4("\nStart line (%s): %s", cond ? "T" : "F", mask_password_line(C(line)).c_str());
    if (!cond && !is_cond_command(rpc)) {
        log_debug("\nrSkipping false conditional command '%s'", C(name));
        return STATUS_OK;
    }
    // The output is captured when a pipe, the pager or a host's callback wants it.
    status_t res = prep_session_output(server_cb, session_cb, name, 0);
    if (res != STATUS_OK) {
        return res;
    }
    // Noted before the callback runs, so that a wait begun by this command can be told from one
    // that was already going on.
    const bool was_waiting = session_cb != nullptr && session_cb->state == MGR_STATE_WAIT_REPLY;
    res = entry->callback(server_cb, session_cb, rpc, line, len);
    if (res != STATUS_OK) {
        log_error_append("\n");
    }
    if (res == STATUS_OK && !was_waiting && session_cb != nullptr &&
        session_cb->state == MGR_STATE_WAIT_REPLY) {
        // Its answer is a reply still to come (show of server data): the line's pipe
        // is the reply's.
        return pass_session_output_to_reply(server_cb, session_cb);
    }
    // Runs after a failed command as well, so the output set up above is finished either way. The
    // command's own status is returned first; an output error shows only when the command
    // succeeded.
    const status_t out_res = finish_session_output(server_cb, session_cb, res);
    return res != STATUS_OK ? res : out_res;
}

// The dispatcher for a session that is idle or, with sse set, one that is busy as an event stream.
// It runs local commands; the one server operation it passes on is close-session in the event
// stream case.
status_t top_command(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *line,
                     bool do_line, bool sse) {
    assert(server_cb != nullptr && line != nullptr);
    const xmlChar *p = line;
    while (*p != 0 && xml_isspace(*p)) {
        ++p;
    }
    if (*p == 0) {
        return STATUS_OK;
    }
    qorv_node_t dtyp = QORV_NT_OBJ;
    uint32_t len = 0;
    status_t res = STATUS_OK;
    auto *rpc = static_cast<obj_template_t *>(
        parse_def(server_cb, session_cb, &dtyp, line, &len, &res));
    if (skip_in_false_branch(server_cb, rpc, line)) {
        return STATUS_OK;
    }
    if (rpc == nullptr || !obj_is_rpc(rpc)) {
        // An object that is not an RPC gets its own message, unless an assignment is pending; then
        // no_command takes the line's text as the value.
        if (rpc != nullptr && server_cb->result_name == nullptr &&
            server_cb->result_filename == nullptr) {
            log_error("\nError: '%s' is not a YANG rpc-stmt\n", C(obj_get_name(rpc)));
            return STATUS_OPERATION_FAILED;
        }
        return no_command(server_cb, session_cb, line, res);
    }
    const xmlChar *name = obj_get_name(rpc);
    pemb_zmq_set_command(server_cb, session_cb, rpc);
    // A command disabled after start-up (a host's disableCommand) is still in the table:
    // refused here as conn_command refuses it. Commands disabled at start-up never
    // entered the table and keep their own answers.
    if (find_tessor_command(server_cb, name) != nullptr &&
        is_a_disabled_command(server_cb, obj_get_mod_prefix(rpc), name)) {
        log_error("\nError: The %s command is not available\n", C(name));
        return STATUS_INVALID_VALUE;
    }
    const bool client_command = is_client_command(server_cb, rpc);
    if (!tessor_pipe_command_allowed(session_cb, name)) {
        log_error(client_command ? "\nError:pipe command not allowed for '%s' command"
                                 : "\nError: pipe command not allowed for '%s' command",
                  C(name));
        return STATUS_OPERATION_FAILED;
    }
    if (client_command) {
        // In shell mode a local command has to pass is_server_command, and a "do" line has to name
        // one of the commands meant for "do".
        if ((server_cb->program_mode == PROG_MODE_SHELL && !is_server_command(nullptr, name)) ||
            (do_line && !is_do_command(name))) {
            log_error("\nError: %s command not allowed\n", C(name));
            return STATUS_OPERATION_FAILED;
        }
        res = do_local_wrapper(server_cb, session_cb, rpc, line, len, true);
        // Lines that failed are not recorded, so a recorded test holds the steps that worked.
        if (res == STATUS_OK) {
            (void)new_record_step(server_cb, session_cb, rpc, line);
        }
        return res;
    }
    if (!sse) {
        log_error("\nError: Not connected to server.\nLocal commands only in this mode.\n");
        return STATUS_OPERATION_FAILED;
    }
    // Closing has to remain possible on an event stream, as the other server operations are
    // refused there.
    if (is_netconf_rpc(rpc, "close-session")) {
        return conn_command(server_cb, session_cb, line, false, false);
    }
    log_error("\nError: Not available in SSE mode.\nLocal commands only in this mode.\n");
    return STATUS_OPERATION_FAILED;
}

// Runs one line on a connected session. Local commands are called directly or through the wrapper.
// For a server operation the steps are: build the input, move it into a request value, check it,
// create the request and send it. The request value is ours until the request takes it over, so
// each early return in between frees it. STATUS_OK for a server operation usually means that the
// request was sent; the reply comes later, through a handler.
status_t conn_command(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *line,
                      bool do_line, bool internal) {
    assert(server_cb != nullptr && line != nullptr);
    if (session_cb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    const xmlChar *p = line;
    while (*p != 0 && xml_isspace(*p)) {
        ++p;
    }
    if (*p == 0) {
        return STATUS_OK;
    }
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    if (scb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    qorv_node_t dtyp = QORV_NT_OBJ;
    uint32_t len = 0;
    status_t res = STATUS_OK;
    auto *rpc = static_cast<obj_template_t *>(
        parse_def(server_cb, session_cb, &dtyp, line, &len, &res));
    if (skip_in_false_branch(server_cb, rpc, line)) {
        return STATUS_OK;
    }
    if (rpc == nullptr) {
        return no_command(server_cb, session_cb, line, res);
    }
    if (!obj_is_rpc(rpc)) {
        if (server_cb->result_name != nullptr || server_cb->result_filename != nullptr) {
            return finish_result_assign(server_cb, session_cb, nullptr, line);
        }
        log_error("\nError: '%s' is not a YANG rpc-stmt\n", C(obj_get_name(rpc)));
        return STATUS_WRONG_DATA_TYPE;
    }
    const xmlChar *name = obj_get_name(rpc);
    pemb_zmq_set_command(server_cb, session_cb, rpc);
    // Placed before the split into local commands and server operations, so the disabled list
    // holds for both.
    if (is_a_disabled_command(server_cb, obj_get_mod_prefix(rpc), name)) {
        log_error("\nError: The %s command is not available\n", C(name));
        return STATUS_INVALID_VALUE;
    }

    if (is_client_command(server_cb, rpc)) {
        if (do_line) {
            if (!is_do_command(name)) {
                // Said with what "do" does run, so the user need not guess.
                log_error("\nError: operation not allowed\n'do' runs the server's operations "
                          "and only these client commands: %s\n",
                          do_command_names());
                return STATUS_OPERATION_FAILED;
            }
            res = do_local_wrapper(server_cb, session_cb, rpc, line, len, false);
        } else {
            const direct_command_t *direct = find_direct_command(name);
            // STATUS_SKIPPED stands for "not handled yet". Both a command without a direct handler
            // and a direct handler that declines end up in the wrapper below.
            res = STATUS_SKIPPED;
            if (direct != nullptr) {
                if (cond_false(server_cb)) {
                    log_debug("\nrSkipping false conditional command '%s'", C(name));
                    return STATUS_OK;
                }
                res = direct->handler(server_cb, session_cb, rpc, line, len);
            }
            if (res == STATUS_SKIPPED) {
                res = do_local_wrapper(server_cb, session_cb, rpc, line, len, false);
            }
        }
        if (res == STATUS_OK) {
            (void)new_record_step(server_cb, session_cb, rpc, line);
        }
        return res;
    }

    // A server RPC.
    if (server_cb->program_mode == PROG_MODE_SHELL && session_cb->command_mode == CMD_MODE_NONE &&
        !internal && !is_server_command(nullptr, name)) {
        log_error("\nError: %s command not allowed\n", C(name));
        return STATUS_OPERATION_FAILED;
    }
    val_value_t *reqdata = val_new_value();
    if (reqdata == nullptr) {
        log_error("\nError allocating a new RPC request\n");
        return STATUS_INTERNAL_MEM;
    }
    // The value starts as an empty element of the RPC; the parsed parameters are moved into it
    // further down.
    val_init_from_template(reqdata, rpc);

    bool complete = false;
    val_value_t *input = build_rpc_input(server_cb, session_cb, rpc, line + len, &complete, &res);
    if (res == STATUS_OK && input != nullptr) {
        if (complete && val_get_basetype(input) == QORV_BT_INTERN) {
            // A whole request element from a file goes out unchanged.
            val_free_value(reqdata);
            reqdata = input;
            reqdata->flags |= VAL_FL_FIRST;
            // Ownership has passed to reqdata. Without this reset the cleanup below would free the
            // request that is about to be sent.
            input = nullptr;
        } else {
            val_set_canonical_order(input);
            if (server_cb->sid_info && asks_yang_cbor(rpc, input)) {
                if (!session_cb->sid_info_ready) {
                    log_warn("\nWarning: YANG-CBOR encoding requested but not setup for this "
                             "session\n");
                }
                log_debug("\nEnabling binary notifications on session %u", scb->sid);
                // Set before the request goes out, so the session already knows that binary
                // notifications may follow.
                scb->cbor = true;
                yang_cbor_warn_notifications(scb);
            }
            val_fixup_config_subtree(input, qorv_get_mod_nsid(get_tessor_mod()));
            if (session_settings(session_cb)->check_output) {
                // The check is optional and runs while the parameters are still in input. When it
                // fails they are not moved, and the request is dropped below.
                res = tessor_valid_remote_rpc_input(server_cb, session_cb, rpc, input);
            }
            if (res == STATUS_OK) {
                // Metadata and children are moved, not copied, so what remains of input is an
                // empty shell that is freed right after.
                val_move_metadata(input, reqdata);
                val_move_children(input, reqdata);
            }
        }
    }
    val_free_value(input);
    const bool close_session = is_netconf_rpc(rpc, "close-session");
    if (res != STATUS_OK) {
        log_error_append("\n");
        val_free_value(reqdata);
        return res;
    }
    fix_nmda_get_data(server_cb, session_cb);

    if (group_of_session(session_cb) != nullptr) {
        // Closing one member of a group would leave the group half connected.
        res = check_group_command_limit(server_cb, name, session_cb);
        if (res != STATUS_OK) {
            val_free_value(reqdata);
            return res;
        }
    }
    // An empty text means that there is something to send. When the group takes the request, the
    // line goes on even with a text, since this answer concerns the one session.
    if (const std::string nothing = restconf_nothing_to_do(scb, rpc, reqdata);
        !nothing.empty() && !group_takes_request(session_cb)) {
        // As for a RESTCONF member of a group: said, and nothing is sent.
        log_info("\nsession '%s' %s", C(get_session_name(session_cb)), nothing.c_str());
        val_free_value(reqdata);
        return STATUS_OK;
    }
    mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
    if (req == nullptr) {
        log_error("\nError allocating a new RPC request");
        val_free_value(reqdata);
        return STATUS_INTERNAL_MEM;
    }
    // From here on the data belongs to the request, and the error paths below free the request
    // without freeing reqdata separately.
    req->data = reqdata;
    req->rpc = rpc;
    req->timeout = session_settings(session_cb)->timeout;
    res = set_request_trace_id(req);
    if (res != STATUS_OK) {
        mgr_rpc_free_request(req);
        return res;
    }
    // A clone is kept because the request with its own data is handed over when it is sent. The
    // clone of an earlier walk is released first.
    if (session_cb->walk_start) {
        // get-walk keeps the first request as the template of every later page.
        val_free_value(session_cb->walk_request);
        session_cb->walk_request = val_clone(reqdata);
        if (session_cb->walk_request == nullptr) {
            mgr_rpc_free_request(req);
            return STATUS_INTERNAL_MEM;
        }
    }
    // The level is tested first so that the value is not dumped at lower log levels.
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG) {
        log_debug2("\nabout to send <%s> RPC request with reqdata:", C(name));
        val_dump_value(reqdata, 0, LOG_LEVEL_DEBUG2);
    }
    // close-session is kept out of the fan-out and goes to this session alone, if the group check
    // above let it through.
    if (!close_session && group_fans_out(session_cb, req)) {
        // The request is only the template of the group's copies.
        res = group_mgr_rpc_send_request(server_cb, session_cb, rpc, req, false);
        // Freed after success and failure alike, because what was sent were the copies.
        mgr_rpc_free_request(req);
        if (res == STATUS_OK) {
            note_session_end_request(session_cb, rpc);
            (void)new_record_step(server_cb, session_cb, rpc, line);
        }
        return res;
    }
    // A RESTCONF create-subscription makes the session its event stream: the manager
    // library opens the stream, and the event-stream handler leaves local commands only
    // (the subscribe command keeps a stream beside a usable session instead).
    const bool event_stream = scb->protocol == QORV_PROTO_RESTCONF &&
                              xml_strcmp(name, X("create-subscription")) == 0;
    if (event_stream) {
        log_debug2("\nabout to create RESTCONF Subscription ");
    }
    res = mgr_rpc_send_request(scb, req, event_stream ? tessor_reply_sse_handler
                                                      : tessor_reply_handler);
    if (res != STATUS_OK) {
        log_error("\nError: send <%s> message failed (%s)\n", C(name), get_error_string(res));
        log_error_append("\n");
        // The request is still ours after a failed send; the session is unchanged.
        mgr_rpc_free_request(req);
        return res;
    }
    // What follows depends on the request having left: a failed send returned above with the
    // session's flags and state as they were.
    note_session_end_request(session_cb, rpc);
    if (is_netconf_rpc(rpc, "edit-config") || is_netconf_rpc(rpc, "commit") ||
        is_netconf_rpc(rpc, "copy-config")) {
        edit_out_sent(session_cb, req);
    }
    if (xml_strcmp(name, X("create-subscription")) == 0) {
        // Listed with the session's subscriptions, whichever module defines it.
        pemb_subscribe_note_typed(server_cb, session_cb, reqdata);
    }
    // The state steers the next line: run_by_state and do_startup_command accept the idle and
    // ready states, so no further line goes through them until the reply has changed this one.
    session_cb->state = close_session ? MGR_STATE_WAIT_CLOSE : MGR_STATE_WAIT_REPLY;
    tessor_ut_check_req(server_cb, session_cb, req);
    (void)new_record_step(server_cb, session_cb, rpc, line);
    return STATUS_OK;
}

namespace {

// Refuses a missing or empty line as an invalid value and an overlong one as a resource limit,
// before the callers make a copy.
status_t startup_checks(const xmlChar *line) {
    if (line == nullptr || line[0] == 0) {
        return STATUS_INVALID_VALUE;
    }
    if (strlen(C(line)) > kMaxStartupCommand) {
        return STATUS_RESOURCE_DENIED;
    }
    return STATUS_OK;
}

// An idle session takes the local dispatcher and a ready one the connected dispatcher. In other
// states, such as waiting for a reply, the line is refused and not queued.
status_t run_by_state(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *copy,
                      bool do_line) {
    switch (session_cb->state) {
    case MGR_STATE_IDLE: return top_command(server_cb, session_cb, copy, do_line, false);
    case MGR_STATE_READY:
        return conn_command(server_cb, session_cb, copy, do_line, false);
    default: return STATUS_OPERATION_FAILED;
    }
}

}  // namespace

// Works on a copy, because the line is constant here while the dispatchers cut it in place. The
// copy is freed on return, whatever the outcome. The state is tested first, so a session that is
// still waiting for something gives STATUS_OPERATION_FAILED.
status_t do_startup_command(server_cb_t *server_cb, session_cb_t *session_cb,
                            const xmlChar *line) {
    assert(server_cb != nullptr && session_cb != nullptr);
    status_t res = startup_checks(line);
    if (res != STATUS_OK) {
        return res;
    }
    xmlChar *copy = xml_strdup(line);
    if (copy == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    log_debug("\nBegin startup command '%s'", C(copy));
    // Through the line dispatcher, so that "$$name = value" works as a start-up
    // command too; the dispatcher picks top_command or conn_command by the state.
    if (session_cb->state == MGR_STATE_IDLE || session_cb->state == MGR_STATE_READY) {
        res = tessor_run_line(server_cb, session_cb, copy, false);
    } else {
        res = STATUS_OPERATION_FAILED;
    }
    free(copy);
    return res;
}

// Runs one line as a "do" command on the given session, which need not be the current one. A bad
// line or a failed copy returns before anything is changed.
status_t run_do_command(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *line) {
    assert(server_cb != nullptr && session_cb != nullptr);
    status_t res = startup_checks(line);
    if (res != STATUS_OK) {
        return res;
    }
    xmlChar *copy = xml_strdup(line);
    if (copy == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    // The parameter parser takes its settings from the current session, so the given session is
    // put in place for the length of the call and the former one is restored below, on failure
    // too.
    session_cb_t *saved = server_cb->cur_session_cb;
    server_cb->cur_session_cb = session_cb;
    // The reply to the do line is shown as outside configuration mode; the flag stays
    // only while that reply is outstanding (the reply handler clears it).
    session_cb->config_do_reply = true;
    res = run_by_state(server_cb, session_cb, copy, true);
    // The flag stays set in one case: the command worked and its reply is still to come. After a
    // local command, or a failure, no reply would clear it, and the next unrelated reply would be
    // shown as if it belonged to a "do" line.
    if (res != STATUS_OK || session_cb->state != MGR_STATE_WAIT_REPLY) {
        session_cb->config_do_reply = false;
    }
    server_cb->cur_session_cb = saved;
    free(copy);
    return res;
}
