// The show command: choosing the road (built-in view, plug-in, data), and the views.
//
// One invocation does one thing. The built-in keywords are parsed only while
// show-builtin is on; when the line could also be server data or a plug-in's raw line,
// the parse is quiet so that a data path does not first print parameter complaints.
// Every view that prints a value tree masks passwords: the command-line parameters and
// variables may hold a profile's password.

#include "pemb/tessor_show.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>

#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cache.h"
#include "pemb/tessor_callhome.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_module_set.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_show_data.h"
#include "pemb/tessor_show_extern.h"
#include "pemb/tessor_sm.h"
#include "pemb/tessor_subscribe.h"
#include "pemb/tessor_tab.h"
#include "pemb/tessor_term.h"
#include "pemb/tessor_config.h"
#include "pemb/tessor_devices.h"
#include "pemb/tessor_users.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "pemb/tessor_yanglib.h"
#include "qorv/help.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorv_core.h"
#include "qorv/qorvmod.h"
#include "qorv/runstack.h"
#include "qorv/tk.h"
#include "qorv/typ.h"
#include "qorv/val_dump.h"
#include "qorv/var.h"
#include "qorv/xpath.h"
#include "qorv/xpath1.h"
#include "tessor_pipe_int.h"

namespace {

const char *text_or_empty(const xmlChar *text) { return text != nullptr ? C(text) : ""; }

using ValPtr = std::unique_ptr<val_value_t, void (*)(val_value_t *)>;

constexpr const char *kNoHandler = "\nError: no handler found for show command";
constexpr const char *kNoSession = "\nError: No session available. Not connected to any server.\n";

// Views write to standard output at the prompt and to the log otherwise.
void say(const char *fmt, ...) QORV_LOG_FMT(1, 2);
// Formats into a 512-byte stack buffer first and goes to the heap only for longer text. The
// finished text is handed on as an argument of "%s", so a percent sign inside a printed value is
// not read as a conversion a second time.
void say(const char *fmt, ...) {
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    std::string text;
    // vsnprintf returns the length the full text needs, without its terminator. A result of 512
    // therefore does not fit: the string grows to 513 bytes for the second pass and is cut back to
    // 512 afterwards. The argument list has to be started again, because the first pass used it
    // up.
    if (n >= 0 && static_cast<size_t>(n) >= sizeof small) {
        text.resize(static_cast<size_t>(n) + 1);
        va_start(ap, fmt);
        vsnprintf(text.data(), text.size(), fmt, ap);
        va_end(ap);
        text.resize(static_cast<size_t>(n));
    } else {
        // A negative result means the formatting failed; the view then prints an empty text rather
        // than the contents of the buffer.
        text = n >= 0 ? small : "";
    }
    if (interactive_mode()) {
        log_stdout("%s", text.c_str());
    } else {
        log_write("%s", text.c_str());
    }
}

// Without a session there is no defindent setting to read, so an indent of 2 applies.
int32_t indent_of(session_cb_t *session_cb) {
    return session_cb != nullptr ? session_cb->session_vars.defindent : 2;
}

// The plain value dump of every view, passwords shown as "****".
void plain_dump(session_cb_t *session_cb, const val_value_t *val, int32_t startindent) {
    const val_dumpvalue_mode_t dest = interactive_mode() ? DUMP_VAL_STDOUT : DUMP_VAL_LOG;
    val_dump_value_full(val, startindent, indent_of(session_cb), dest,
                        get_display_mode(session_cb), false, false, false, false,
                        LOG_LEVEL_WRITE, true);
}

// A keyword counts only when it is present with status STATUS_OK. Brief is tested first, so it
// wins if both brief and full are set, and a line with neither gets the normal mode.
help_mode_t help_mode_of(const val_value_t *valset) {
    const val_value_t *brief = val_find_child(valset, X("tessor"), X("brief"));
    if (brief != nullptr && brief->res == STATUS_OK) {
        return HELP_MODE_BRIEF;
    }
    const val_value_t *full = val_find_child(valset, X("tessor"), X("full"));
    if (full != nullptr && full->res == STATUS_OK) {
        return HELP_MODE_FULL;
    }
    return HELP_MODE_NORMAL;
}

// ---- variables ----

void print_user_var(session_cb_t *session_cb, const xmlChar *name, var_type_t vartype,
                    const val_value_t *value, help_mode_t mode) {
    // The value's own type definition decides when it has one; otherwise the base type does. Only
    // values that are not simple are cut down to a type name in brief mode.
    const bool simple = val_typdef(value) != nullptr ? typ_is_simple(val_typdef(value))
                                                 : typ_btype_is_simple(value->btyp);
    // This is a range test on the enum, so it relies on the numeric order of the var_type_t
    // values. A type added outside LOCAL to SYSTEM would skip both the variable name line and the
    // JSON name below.
    const bool known_type = vartype >= VAR_TYP_LOCAL && vartype <= VAR_TYP_SYSTEM;
    // The value's node name tells the two layouts apart. A variable "x" that holds a node named
    // "interfaces" prints "x" and then the node beneath it; a variable "timeout" whose value is
    // also named "timeout" goes on to the shorter form further down.
    const bool holds_node = val_name(value) == nullptr || xml_strcmp(name, val_name(value)) != 0;
    if (known_type && holds_node) {
        say("\n   %s ", C(name));
        // Only a datastore node's id is a path the user can type; a reply's "data"
        // (an RPC output node of the client's own NETCONF module) would name none.
        if (value->obj != nullptr && obj_is_data_db(value->obj)) {
            xmlChar *oid = nullptr;
            if (obj_gen_object_id(value->obj, &oid) == STATUS_OK && oid != nullptr) {
                say("[%s]\n   ", C(oid));
            } else {
                say("[no object id]\n   ");
            }
            // Reached after success and failure alike. The pointer starts as null and free accepts
            // null, so neither branch above needs a release of its own.
            free(oid);
        }
        if (mode == HELP_MODE_BRIEF && !simple) {
            say("\n      (%s)", C(tk_get_btype_sym(value->btyp)));
            return;
        }
        // Twice the indent, because the variable's name already stands on its own line at the
        // first level and the node belongs below it.
        plain_dump(session_cb, value, 2 * indent_of(session_cb));
        return;
    }
    // In JSON mode the name is written here, ahead of the dump. A value that is not simple also
    // gets a line break, so that its body starts below the name.
    if (known_type && get_display_mode(session_cb) == QORV_DISPLAY_MODE_JSON) {
        say("\n   %s: ", C(name));
        if (!simple) {
            say("\n");
        }
    }
    if (mode == HELP_MODE_BRIEF && !simple) {
        say("\n   %s (%s)", C(name), C(tk_get_btype_sym(value->btyp)));
        return;
    }
    plain_dump(session_cb, value, indent_of(session_cb));
}

// A settings variable is shown as it applies to the session: each session keeps its own
// copy of some settings (display-mode, timeout, ...), while the program has one variable,
// which holds what was assigned last, in whichever session.
void show_user_var(session_cb_t *session_cb, const xmlChar *name, var_type_t vartype,
                   const val_value_t *value, help_mode_t mode) {
    // Only config variables are looked up in the session. A null text means there is no session
    // text to show, and then the program's own value is printed unchanged.
    xmlChar *text = vartype == VAR_TYP_CONFIG && session_cb != nullptr
                        ? tessor_vars_session_setting_text(session_settings(session_cb), name)
                        : nullptr;
    // The session's text is put into a clone, so that showing a variable never changes the stored
    // one. The clone is freed when this method returns.
    ValPtr own(text != nullptr ? val_clone(value) : nullptr, val_free_value);
    if (own && val_set_simval(own.get(), text) != STATUS_OK) {
        // If the text cannot be set on the clone, the clone is dropped, and the last line falls
        // back to the program's value instead of showing a half-changed one.
        own.reset();
    }
    free(text);
    print_user_var(session_cb, name, vartype, own ? own.get() : value, mode);
}

// With search set, the passed vartype is ignored: the local scope is tried first, then global,
// config and system, and the first hit wins. A local variable thus hides a global one of the same
// name.
status_t do_show_var(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *name,
                     var_type_t vartype, bool search, help_mode_t mode) {
    runstack_context_t *rcxt = server_cb->runstack_context;
    val_value_t *value = nullptr;
    if (search) {
        static const var_type_t kOrder[] = {VAR_TYP_GLOBAL, VAR_TYP_CONFIG, VAR_TYP_SYSTEM};
        value = var_get_local(rcxt, name);
        vartype = VAR_TYP_LOCAL;
        for (size_t i = 0; value == nullptr && i < sizeof kOrder / sizeof kOrder[0]; ++i) {
            value = var_get(rcxt, name, kOrder[i]);
            // The type has to follow the scope that gave the hit, because show_user_var looks up
            // the session's setting only for VAR_TYP_CONFIG. For a name that exists only as a
            // config variable, the loop misses in global, hits at index 1 and leaves vartype at
            // VAR_TYP_CONFIG.
            vartype = kOrder[i];
        }
    } else {
        value = var_get(rcxt, name, vartype);
    }
    if (value == nullptr) {
        say("\nVariable '%s' not found", C(name));
        // The error status makes do_show add its general error line after this message.
        return STATUS_DEFINITION_NOT_FOUND;
    }
    show_user_var(session_cb, name, vartype, value, mode);
    say("\n");
    return STATUS_OK;
}

// Entries of the global-scope queue of one type, under a heading (or the none text).
void show_global_type(server_cb_t *server_cb, session_cb_t *session_cb, const dlq_hdrT *que,
                      var_type_t vartype, const char *heading, const char *none,
                      help_mode_t mode) {
    // Serves two purposes: it delays the heading until there is an entry to put under it, and if
    // it is still true after the loop, nothing was listed and the none text is printed. Entries
    // without a value do not count as listed.
    bool first = true;
    for (auto *var = static_cast<qorv_var_t *>(dlq_firstEntry(que)); var != nullptr;
         var = static_cast<qorv_var_t *>(dlq_nextEntry(var))) {
        if (var->vartype != vartype || var->val == nullptr) {
            continue;
        }
        if (first) {
            say("%s", heading);
            first = false;
        }
        show_user_var(session_cb, var->name, var->vartype, var->val, mode);
    }
    (void)server_cb;
    if (first) {
        say("%s", none);
    }
    say("\n");
}

void do_show_cli(session_cb_t *session_cb) {
    const val_value_t *cli = get_mgr_cli_valset();
    if (cli == nullptr || val_child_cnt(cli) == 0) {
        say("\nNo CLI variables\n");
        return;
    }
    say("\nCLI Variables\n");
    plain_dump(session_cb, cli, 0);
    say("\n");
}

void do_show_system(server_cb_t *server_cb, session_cb_t *session_cb, help_mode_t mode) {
    const dlq_hdrT *que = runstack_get_que(server_cb->runstack_context, RUNSTACK_QUE_GLOBAL);
    if (que == nullptr) {
        say("\nError: do show system failed");
        return;
    }
    show_global_type(server_cb, session_cb, que, VAR_TYP_SYSTEM,
                     "\nRead-only environment variables\n",
                     "\nNo read-only environment variables\n", mode);
    show_global_type(server_cb, session_cb, que, VAR_TYP_CONFIG,
                     "\nRead-write system variables\n", "\nNo system config variables\n", mode);
}

// All covers the command-line, system, config, global and local variables. Globals and Locals each
// limit the view to that one group.
enum class VarGroups { All, Globals, Locals };

void do_show_vars(server_cb_t *server_cb, session_cb_t *session_cb, help_mode_t mode,
                  VarGroups which) {
    if (which == VarGroups::All) {
        // The brief form of the full listing leaves out the command-line parameters; the system
        // and config variables still follow.
        if (mode != HELP_MODE_BRIEF) {
            do_show_cli(session_cb);
        }
        do_show_system(server_cb, session_cb, mode);
    }
    if (which != VarGroups::Locals) {
        const dlq_hdrT *que = runstack_get_que(server_cb->runstack_context, RUNSTACK_QUE_GLOBAL);
        if (que == nullptr) {
            // A missing global queue is reported but does not end the view, so the locals are
            // still listed when all groups were asked for.
            say("\nError: do show vars failed");
        } else {
            show_global_type(server_cb, session_cb, que, VAR_TYP_GLOBAL, "\nGlobal variables\n",
                             "\nNo global variables\n", mode);
        }
    }
    if (which != VarGroups::Globals) {
        const dlq_hdrT *que = runstack_get_que(server_cb->runstack_context, RUNSTACK_QUE_LOCAL);
        if (que == nullptr) {
            say("\nError: do show vars failed");
            return;
        }
        if (dlq_empty(que)) {
            say("\nNo local variables\n");
        } else {
            say("\nLocal variables\n");
            for (auto *var = static_cast<qorv_var_t *>(dlq_firstEntry(que)); var != nullptr;
                 var = static_cast<qorv_var_t *>(dlq_nextEntry(var))) {
                if (var->val != nullptr) {
                    show_user_var(session_cb, var->name, var->vartype, var->val, mode);
                }
            }
        }
        say("\n");
    }
}

// The name a group-vars or session-vars view uses; 258 when there is none. The command
// line cannot leave the value out, only make it empty: empty stands for "the current
// session's", and the unconnected default session is no current session to name.
status_t view_name(server_cb_t *server_cb, const val_value_t *parm, std::string *name) {
    // A missing parameter, a null string and an empty string are treated alike here, and all three
    // lead to the current session's name. The output name is written only on success.
    const xmlChar *given = parm != nullptr ? parm->str : nullptr;
    if (given != nullptr && given[0] != 0) {
        *name = C(given);
        return STATUS_OK;
    }
    session_cb_t *cur = server_cb->cur_session_cb;
    if (cur == nullptr || !session_connected(cur)) {
        return STATUS_INVALID_VALUE;
    }
    const xmlChar *curname = get_session_name(cur);
    if (curname == nullptr) {
        return STATUS_INVALID_VALUE;
    }
    *name = C(curname);
    return STATUS_OK;
}

void show_varQ(session_cb_t *session_cb, const dlq_hdrT *que, help_mode_t mode) {
    for (auto *var = static_cast<qorv_var_t *>(dlq_firstEntry(que)); var != nullptr;
         var = static_cast<qorv_var_t *>(dlq_nextEntry(var))) {
        if (var->val != nullptr) {
            show_user_var(session_cb, var->name, var->vartype, var->val, mode);
        }
    }
}

status_t do_show_group_vars(server_cb_t *server_cb, session_cb_t *session_cb,
                            const val_value_t *parm, help_mode_t mode) {
    std::string name;
    status_t res = view_name(server_cb, parm, &name);
    if (res != STATUS_OK) {
        return res;
    }
    // A group record keeps no variables of its own, so a group found has none to list.
    (void)session_cb;
    (void)mode;
    // Both outcomes return STATUS_OK. An unknown group is an answer to the question rather than a
    // failed command, so do_show prints no error line after it.
    if (find_group_for_this_name(server_cb, X(name.c_str())) == nullptr) {
        say("\nNo group found for name '%s'\n", name.c_str());
    } else {
        say("\nNo group variables for '%s'\n", name.c_str());
        say("\n");
    }
    return STATUS_OK;
}

status_t do_show_session_vars(server_cb_t *server_cb, session_cb_t *session_cb,
                              const val_value_t *parm, help_mode_t mode) {
    std::string name;
    status_t res = view_name(server_cb, parm, &name);
    if (res != STATUS_OK) {
        return res;
    }
    // The name is compared before the profile lookup, so "default" is answered here and never
    // searched for among the session configs.
    if (name == "default") {
        say("\nNo session vars for the default session\n");
        return STATUS_OK;
    }
    session_cfg_t *cfg = find_session_cfg(server_cb, X(name.c_str()));
    if (cfg == nullptr) {
        say("\nNo session config found for name '%s'\n", name.c_str());
    } else if (!dlq_empty(&cfg->varQ)) {
        say("\nSession variables for '%s'\n", name.c_str());
        show_varQ(session_cb, &cfg->varQ, mode);
        say("\n");
    } else {
        say("\nNo session variables for '%s'\n", name.c_str());
        say("\n");
    }
    return STATUS_OK;
}

// ---- sessions ----

void do_show_connected(server_cb_t *server_cb, help_mode_t mode, bool callhome_only) {
    // The call home view has no such early exit; it prints its count even when that is 0 and
    // returns after the heading.
    if (!callhome_only && !server_connected(server_cb)) {
        log_info("\nNo sessions connected\n");
        return;
    }
    // Counted in a pass of its own because the heading with the number comes before the details.
    // The second pass skips sessions without a session_cfg, so the number can be larger than the
    // count of sessions listed below it.
    uint32_t count = 0;
    for (session_cb_t *s = get_first_connected(server_cb); s != nullptr;
         s = get_next_connected(s)) {
        if (!callhome_only || is_callhome_session(s)) {
            ++count;
        }
    }
    if (callhome_only) {
        log_info("\nCall Home Sessions: %u\n", count);
        if (count == 0) {
            return;
        }
    } else if (count == 1) {
        log_info("\n1 session connected:\n");
    } else {
        log_info("\n%u sessions connected:\n", count);
    }
    // Brief mode is part of the loop condition: the loop then never starts and only the heading is
    // shown.
    for (session_cb_t *s = get_first_connected(server_cb);
         s != nullptr && mode != HELP_MODE_BRIEF; s = get_next_connected(s)) {
        const session_cfg_t *cfg = s->session_cfg;
        if (cfg == nullptr || (callhome_only && !is_callhome_session(s))) {
            continue;
        }
        const device_cfg_t *dev = cfg->device_cfg;
        const user_cfg_t *user = cfg->user_cfg;
        log_info_append("\nSession '%s':  server: %s", text_or_empty(cfg->name),
                        dev != nullptr ? text_or_empty(dev->server) : "");
        if (mode != HELP_MODE_FULL) {
            continue;
        }
        // The password itself never reaches the screen or the log.
        const bool has_password = user != nullptr && user->password != nullptr;
        // The arguments must keep the order of the ten conversions in the format. A session may
        // have no device or no user record, so each field has a substitute: empty text for
        // strings, 0 for the port and for the fallback flag.
        log_info_append(
            "\n   user: %s\n   port: %u\n   protocols: %s\n   password: %s\n"
            "   public-key: %s\n   private-key: %s\n   ssl-fallback-ok: %d\n"
            "   ssl-certificate: %s\n   ssl-key: %s\n   ssl-trust-store: %s\n",
            user != nullptr ? text_or_empty(user->user) : "",
            dev != nullptr ? static_cast<unsigned>(dev->port) : 0u,
            dev != nullptr ? text_or_empty(qorv_get_protocols_enabled(dev->protocols)) : "",
            has_password ? "****" : "", user != nullptr ? text_or_empty(user->public_key) : "",
            user != nullptr ? text_or_empty(user->private_key) : "",
            user != nullptr ? static_cast<int>(user->ssl_fallback_ok) : 0,
            user != nullptr ? text_or_empty(user->ssl_certificate) : "",
            user != nullptr ? text_or_empty(user->ssl_key) : "",
            user != nullptr ? text_or_empty(user->ssl_trust_store) : "");
        if (dev != nullptr && dev->entry_point != nullptr) {
            log_info_append("   entry-point: %s", C(dev->entry_point));
        }
    }
    log_info_append("\n");
}

// Guard of running, edit and diff: a connected current session, profile or not.
bool guard_current_session(server_cb_t *server_cb, const char *trace) {
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG) {
        log_debug2("%s", trace);
    }
    // Two separate checks give two messages: no session at all is connected, or some are but the
    // current one is not. Callers use server_cb->cur_session_cb after a true result without
    // testing it again.
    if (!server_connected(server_cb)) {
        log_info("\nNo sessions connected\n");
        return false;
    }
    session_cb_t *cur = server_cb->cur_session_cb;
    if (cur == nullptr || !session_connected(cur)) {
        log_info("\nNo current session\n");
        return false;
    }
    return true;
}

// ---- modules and objects ----

bool module_kept_for_objects(const qorv_module_t *mod) {
    // Stricter than the module list: objects are taken only from modules that are marked as
    // supported and are not of the yangmap type tested here.
    return qorv_get_module_supported(mod) && !qorv_is_yangmap_type(mod, 0);
}

// Returns whether something was printed, which do_show_objects needs to decide on its closing line
// break. Objects that are not data, have no name, or are hidden or abstract are passed over.
bool do_show_one_object(obj_template_t *obj, help_mode_t mode) {
    if (!obj_is_data(obj) || obj_get_name(obj) == nullptr || is_hidden_obj(obj) ||
        obj_is_abstract(obj)) {
        return false;
    }
    if (mode == HELP_MODE_BRIEF) {
        say("\n%s", C(obj_get_name(obj)));
    } else {
        // Objects are dumped one help level below the one asked for. The brief case has been
        // handled above, so the subtraction does not start from HELP_MODE_BRIEF.
        obj_dump_template(obj, static_cast<help_mode_t>(mode - 1), 0, 0);
    }
    return true;
}

bool do_show_one_choice_object(obj_template_t *choice, help_mode_t mode) {
    bool shown = false;
    for (obj_template_t *c = obj_first_child_deep(choice); c != nullptr; c = obj_next_child_deep(c)) {
        // The call stands to the left of the "or" on purpose. The other way round, the first
        // printed child would make shown true and short-circuit the calls for the children after
        // it.
        shown = do_show_one_object(c, mode) || shown;
    }
    return shown;
}

template <typename Fn>
status_t for_each_show_module(session_cb_t *session_cb, Fn fn) {
    // The queue is fetched and tested before either road is chosen, so a missing queue is an error
    // even where the program-wide module list would have been walked.
    dlq_hdrT *modQ = get_modptrQ(session_cb);
    if (modQ == nullptr) {
        set_error(__FILE__, __LINE__, STATUS_OPERATION_FAILED, 0);
        return STATUS_OPERATION_FAILED;
    }
    // With a usable session, fn sees the session's modules followed by those of the manager's load
    // queue. Otherwise it sees the program's global module list. Repeats are not filtered: a
    // module in both queues reaches fn twice.
    if (use_session_cb(session_cb)) {
        for (dlq_hdrT *que : {modQ, get_mgrloadQ()}) {
            for (auto *mp = static_cast<modptr_t *>(dlq_firstEntry(que)); mp != nullptr;
                 mp = static_cast<modptr_t *>(dlq_nextEntry(mp))) {
                fn(mp->mod);
            }
        }
        return STATUS_OK;
    }
    for (qorv_module_t *mod = qorv_get_first_module(); mod != nullptr;
         mod = qorv_get_next_module(mod)) {
        fn(mod);
    }
    return STATUS_OK;
}

status_t do_show_objects(session_cb_t *session_cb, help_mode_t mode) {
    bool shown = false;
    status_t res = for_each_show_module(session_cb, [&](qorv_module_t *mod) {
        if (!module_kept_for_objects(mod)) {
            return;
        }
        // Only the module's top-level definitions are walked. A choice is not printed under its
        // own name; its children are shown in its place.
        for (auto *obj = static_cast<obj_template_t *>(dlq_firstEntry(&mod->datadefQ));
             obj != nullptr; obj = static_cast<obj_template_t *>(dlq_nextEntry(obj))) {
            // As in the choice loop, the display call comes before "|| shown", so an object
            // printed earlier does not stop the later ones from being printed.
            shown = (obj_is_choice(obj) ? do_show_one_choice_object(obj, mode)
                                        : do_show_one_object(obj, mode)) || shown;
        }
    });
    if (res == STATUS_OK && shown) {
        say("\n");
    }
    return res;
}

void do_show_one_module(qorv_module_t *mod, help_mode_t mode) {
    // Modules of either yangmap kind are left out in each help mode.
    if (qorv_is_yangmap_type(mod, 1) || qorv_is_yangmap_type(mod, 0)) {
        return;
    }
    if (mode == HELP_MODE_BRIEF) {
        say("\n  %s", C(mod->name));
    } else if (mode == HELP_MODE_FULL) {
        // Full mode prints the module's help text, but in its brief form, to keep a list of many
        // modules readable. The full text of a single module comes from do_show_module, which
        // passes the mode on unchanged.
        help_data_module(mod, HELP_MODE_BRIEF);
    } else {
        const xmlChar *rev = mod->version;
        // At the prompt an entry reads "prefix:name@revision", in the log "name@revision". The
        // "@revision" part is dropped when the module has no version.
        if (interactive_mode()) {
            if (rev != nullptr) {
                say("\n  %s:%s@%s", text_or_empty(mod->prefix), C(mod->name), C(rev));
            } else {
                say("\n  %s:%s", text_or_empty(mod->prefix), C(mod->name));
            }
        } else if (rev != nullptr) {
            say("\n  %s@%s", C(mod->name), C(rev));
        } else {
            say("\n  %s", C(mod->name));
        }
        if (mod->ocversion != nullptr) {
            say(" (%s)", C(mod->ocversion));
        }
    }
}

status_t do_show_modules(session_cb_t *session_cb, help_mode_t mode) {
    bool any = false;
    status_t res = for_each_show_module(session_cb, [&](qorv_module_t *mod) {
        // Set before do_show_one_module filters its entries. If only yangmap modules are present,
        // the list is blank but the "no modules loaded" message is not printed.
        any = true;
        do_show_one_module(mod, mode);
    });
    if (res != STATUS_OK) {
        return res;
    }
    if (!any) {
        if (interactive_mode()) {
            log_stdout("\ntessor: no modules loaded\n");
        } else {
            log_error("\ntessor: no modules loaded\n");
        }
        return STATUS_OK;
    }
    say("\n");
    return STATUS_OK;
}

status_t do_show_module(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *name,
                        help_mode_t mode) {
    qorv_module_t *mod = name != nullptr ? pemb_find_module(server_cb, session_cb, name) : nullptr;
    if (mod == nullptr) {
        if (interactive_mode()) {
            log_stdout("\ntessor: module (%s) not loaded", text_or_empty(name));
        } else {
            log_error("\ntessor: module (%s) not loaded", text_or_empty(name));
        }
        // A null name and a name that is not found end here alike. Unlike an empty module list,
        // this is a failure, and do_show reports the status as well.
        return STATUS_NOT_FOUND;
    }
    help_data_module(mod, mode);
    return STATUS_OK;
}

status_t do_show_version(server_cb_t *server_cb) {
    xmlChar version[128] = {0};
    // Zeroed up front because the result of the semver call is ignored; if that call fails without
    // writing, an empty text is printed. Only a failure of qorv_get_version ends the view.
    xmlChar semver[64] = {0};
    status_t res = qorv_get_version(version);
    if (res != STATUS_OK) {
        return res;
    }
    (void)qorv_get_semver(semver);
    say("\n%s version %s (%s)\n", server_cb->program_mode == PROG_MODE_SHELL ? "tarq-shell" : "tessor",
        C(version), C(semver));
    return STATUS_OK;
}

// ---- the running copy ----

// The line's pipe may ask for another display mode ("| display json").
void dump_running(session_cb_t *session_cb, const val_value_t *val) {
    // Goes to standard output in each mode, unlike plain_dump, which picks the log outside the
    // prompt. Both the direct view and the later reply print through here, so the two look the
    // same.
    val_dump_value_full(val, 0, indent_of(session_cb), DUMP_VAL_STDOUT,
                        get_display_mode(session_cb), false, false, false, false,
                        LOG_LEVEL_WRITE, true);
}

struct PipeFree {
    void operator()(pipe_cb_t *pipe_cb) const {
        // The pipe's contents are released before the object that holds them. The delete pairs
        // with the plain new in keep_running_pipe.
        tessor_pipe_clean_session(pipe_cb);
        delete pipe_cb;
    }
};
using PipePtr = std::unique_ptr<pipe_cb_t, PipeFree>;

// The pipe of a show running line whose copy is still being fetched: the command line
// ends before the copy comes, and its output must still go where the pipe said. Only
// used while the session's show_running_pending is set (engine thread only).
std::unordered_map<const session_cb_t *, PipePtr> g_running_pipes;

void keep_running_pipe(session_cb_t *session_cb) {
    // An older entry is dropped even if the new line has no pipe; otherwise the output of this
    // line would go through the pipe of an earlier one. It is also needed because emplace does not
    // replace an existing key.
    g_running_pipes.erase(session_cb);
    if (tessor_pipe_get_command(session_cb) == nullptr) {
        return;
    }
    PipePtr kept(new pipe_cb_t);
    // The new object must be initialised before the move, since tessor_pipe_move first frees the
    // state its target holds. After the move the session's own pipe is empty, so the end of the
    // command line finds nothing there to release.
    tessor_pipe_init_session(kept.get());
    tessor_pipe_move(kept.get(), &session_cb->pipe_cb);
    g_running_pipes.emplace(session_cb, std::move(kept));
}

status_t show_running_select(server_cb_t *server_cb, session_cb_t *session_cb,
                             const xmlChar *expr) {
    // A select works on the copy at hand and starts no retrieval, so without a tree it fails. The
    // hint about $$autoconfig is printed only when the session is outside config mode and that
    // setting is off.
    if (session_cb->config_tree == nullptr) {
        if (!session_cb->config_mode && !session_cb->session_vars.autoconfig) {
            log_error("\nError: No running config available. The $$autoconfig variable is set "
                      "to 'false'.\n");
        }
        return STATUS_OPERATION_FAILED;
    }
    // Variables in the expression are resolved through xpath_getvar_fn with the runstack context.
    // The result below is declared after this control block and is therefore destroyed before it.
    std::unique_ptr<xpath_pcb_t, void (*)(xpath_pcb_t *)> pcb(
        xpath_new_pcb_ex(expr, xpath_getvar_fn, server_cb->runstack_context), xpath_free_pcb);
    if (pcb == nullptr) {
        log_error("\nError: Cannot evaluate XPath\n");
        return STATUS_INTERNAL_MEM;
    }
    status_t res = STATUS_OK;
    std::unique_ptr<xpath_result_t, void (*)(xpath_result_t *)> result(
        xpath1_eval_expr(pcb.get(), session_cb->config_tree, session_cb->config_tree, true,
                         false, &res),
        xpath_free_result);
    // Only nodes can be dumped as configuration. An expression such as "count(/a)" gives a number,
    // evaluates without error and is turned into a failure here.
    if (res == STATUS_OK && (result == nullptr || result->restype != XPATH_RESULT_NODESET)) {
        res = STATUS_OPERATION_FAILED;
    }
    if (res == STATUS_OK) {
        bool any = false;
        for (xpath_resnode_t *rn = xpath_get_first_resnode(result.get()); rn != nullptr;
             rn = xpath_get_next_resnode(rn)) {
            const val_value_t *node = xpath_first_resnode_valptr(rn);
            if (node != nullptr) {
                dump_running(session_cb, node);
                any = true;
            }
        }
        // An expression that matches no node prints nothing, not even the line break, and still
        // returns STATUS_OK.
        if (any) {
            log_stdout("\n");
        }
    }
    if (res != STATUS_OK) {
        log_error("\nError: show running failed (%s)\n", get_error_string(res));
    }
    return res;
}

// ---- views that read a session ----

// The views of the client's own state, those of a session's data (what it holds of its
// device, or asks the device for), and the help modes any view may take.
constexpr const char *kClientViews[] = {
    "cache",         "callhome",           "cli",          "connected", "global",
    "globals",       "group-vars",         "local",        "locals",    "modules-state",
    "search-path-module", "session-vars",  "system",       "terminal",  "var",
    "vars",          "version",            "yanglib-cache",
};
// Together with the client list this holds the 27 keywords that run_view tests, 18 there and 9
// here. A new view needs its branch in run_view and an entry in one of the two lists; without the
// entry, show_reads_session would take its name for server data or for a prefix of another view.
constexpr const char *kSessionViews[] = {
    "diff",    "edit",    "module",  "modules", "objects", "running", "server-commands",
    "session", "subscriptions",
};
constexpr const char *kHelpModes[] = {"brief", "normal", "full"};

template <size_t N>
bool listed(const std::string &word, const char *const (&names)[N]) {
    for (const char *name : names) {
        if (word == name) {
            return true;
        }
    }
    return false;
}

// How many of the names the word is a prefix of.
template <size_t N>
size_t prefix_count(const std::string &word, const char *const (&names)[N]) {
    size_t count = 0;
    for (const char *name : names) {
        // The comparison runs over the length of the word, so "va" counts both "var" and "vars",
        // while "vars" does not count "var". An empty word would match every name, which is why
        // the caller skips empty words first.
        count += strncmp(name, word.c_str(), word.size()) == 0 ? 1 : 0;
    }
    return count;
}

// ---- the command ----

struct ViewContext {
    server_cb_t *server_cb;
    // May be null: do_show falls back to the current session, and there may be none. Branches that
    // need a live session test for it themselves.
    session_cb_t *session_cb;
    // Borrowed from do_show, which frees it after the view has returned. A view that finishes
    // later, such as a fetched running copy, must not keep pointers into it.
    val_value_t *valset;
    help_mode_t mode;
};

const val_value_t *keyword(const ViewContext &v, const char *name) {
    return val_find_child(v.valset, X("tessor"), X(name));
}

// Runs the first keyword present, in the table's order. 225 when none is.
status_t run_view(const ViewContext &v) {
    server_cb_t *server_cb = v.server_cb;
    session_cb_t *session_cb = v.session_cb;
    const help_mode_t mode = v.mode;
    // Filled in by the conditions of those branches whose keyword carries a value, such as the
    // variable or module name. The branch then reads the value from parm->str or passes parm on.
    const val_value_t *parm = nullptr;
    // The order of the tests decides when several keywords are present: with both "cli" and
    // "version" set, only the command-line parameters are shown. Branches without a return of
    // their own end in STATUS_OK at the bottom.
    if (keyword(v, "cli") != nullptr) {
        do_show_cli(session_cb);
    } else if (keyword(v, "cache") != nullptr) {
        show_tessor_cache(server_cb, session_cb, mode);
    } else if (keyword(v, "callhome") != nullptr) {
        show_tessor_callhome(server_cb, mode);
    } else if (keyword(v, "search-path-module") != nullptr) {
        qorvmod_dump_module_search_path(
            reinterpret_cast<qorvmod_logfn_t>(log_write_level), LOG_LEVEL_INFO);
    } else if (keyword(v, "server-commands") != nullptr) {
        if (session_cb != nullptr && session_connected(session_cb)) {
            return tessor_show_server_commands(server_cb);
        }
        // A warning only; the command still counts as successful, as the branch then falls through
        // to STATUS_OK.
        log_warn("\nWarning: server is not connected.");
    } else if (keyword(v, "modules-state") != nullptr) {
        all_module_sets_info(server_cb, mode);
    } else if (keyword(v, "connected") != nullptr) {
        do_show_connected(server_cb, mode, false);
    } else if (keyword(v, "running") != nullptr) {
        // This view, edit and diff work on the server's current session, which is the one the
        // guard has checked, rather than on the session passed to the command. When the guard
        // refuses, it has already said why, and the command returns STATUS_OK.
        if (guard_current_session(server_cb, "\n do_show_running.")) {
            return show_running(server_cb, server_cb->cur_session_cb, v.valset);
        }
    } else if (keyword(v, "edit") != nullptr) {
        if (guard_current_session(server_cb, "\n do_show_edit.")) {
            show_edit(server_cb, server_cb->cur_session_cb);
        }
    } else if (keyword(v, "diff") != nullptr) {
        if (guard_current_session(server_cb, "\n do_show_diff.")) {
            show_diff(server_cb, server_cb->cur_session_cb);
        }
    } else if ((parm = keyword(v, "local")) != nullptr) {
        return do_show_var(server_cb, session_cb, parm->str, VAR_TYP_LOCAL, false, mode);
    } else if (keyword(v, "locals") != nullptr) {
        do_show_vars(server_cb, session_cb, mode, VarGroups::Locals);
    } else if (keyword(v, "objects") != nullptr) {
        return do_show_objects(session_cb, mode);
    } else if ((parm = keyword(v, "global")) != nullptr) {
        return do_show_var(server_cb, session_cb, parm->str, VAR_TYP_GLOBAL, false, mode);
    } else if (keyword(v, "globals") != nullptr) {
        do_show_vars(server_cb, session_cb, mode, VarGroups::Globals);
    } else if ((parm = keyword(v, "group-vars")) != nullptr) {
        return do_show_group_vars(server_cb, session_cb, parm, mode);
    } else if (keyword(v, "session") != nullptr) {
        ses_cb_t *scb = session_cb_get_scb(session_cb);
        if (scb == nullptr) {
            log_write("%s", kNoSession);
            // Here a missing session is a failure, unlike in the guarded views, so do_show prints
            // its error line after the message.
            return STATUS_OPERATION_FAILED;
        }
        report_capabilities(server_cb, session_cb, scb, false, mode);
        report_sm_session_info(session_cb);
        log_write("\n");
    } else if ((parm = keyword(v, "session-vars")) != nullptr) {
        return do_show_session_vars(server_cb, session_cb, parm, mode);
    } else if (keyword(v, "subscriptions") != nullptr) {
        if (session_cb_get_scb(session_cb) == nullptr) {
            log_write("%s", kNoSession);
            return STATUS_OPERATION_FAILED;
        }
        pemb_subscribe_show_subs(server_cb, session_cb, mode);
        log_write("\n");
    } else if (keyword(v, "system") != nullptr) {
        do_show_system(server_cb, session_cb, mode);
    } else if (keyword(v, "terminal") != nullptr) {
        say("\nTerminal:\n  length: %u\n", static_cast<unsigned>(server_cb->term_length));
    } else if ((parm = keyword(v, "var")) != nullptr) {
        // The only view that searches the scopes; "local" and "global" each look in their one
        // scope. VAR_TYP_NONE is a placeholder that the search overwrites.
        return do_show_var(server_cb, session_cb, parm->str, VAR_TYP_NONE, true, mode);
    } else if (keyword(v, "vars") != nullptr) {
        do_show_vars(server_cb, session_cb, mode, VarGroups::All);
    } else if ((parm = keyword(v, "module")) != nullptr) {
        return do_show_module(server_cb, session_cb, parm->str, mode);
    } else if (keyword(v, "modules") != nullptr) {
        return do_show_modules(session_cb, mode);
    } else if (keyword(v, "version") != nullptr) {
        return do_show_version(server_cb);
    } else if (keyword(v, "yanglib-cache") != nullptr) {
        show_yanglib_cache(server_cb, session_cb, mode);
    } else {
        return STATUS_NOT_FOUND;
    }
    return STATUS_OK;
}

status_t report_parse_failure(status_t res) {
    // Handles the case where the parse gave no value set and yet reported no error. It must not
    // pass as success, so it becomes STATUS_OPERATION_FAILED.
    if (res == STATUS_OK) {
        log_error("%s", kNoHandler);
        return STATUS_OPERATION_FAILED;
    }
    log_error("\nError: %s", get_error_string(res));
    return res;
}

}  // namespace

// Judges the raw words, since it is called after a parse has failed. Help modes are skipped
// wherever they stand before the view, so "brief modules" is judged by "modules". A line with
// nothing but help modes needs no session.
bool show_reads_session(const xmlChar *args) {
    for (const std::string &word : line_parameter_names(args)) {
        if (word.empty() || listed(word, kHelpModes)) {
            continue;
        }
        // The first other word is the view; one that is no view names server data.
        if (listed(word, kClientViews)) {
            return false;
        }
        // An abbreviation needs a session if it could mean a session view or matches no view at
        // all. "mod" fits "modules-state" but also "module" and "modules", so the answer is true.
        // "ver" fits only "version", so it is false. "interfaces" fits nothing and is taken for
        // server data: true.
        return listed(word, kSessionViews) || prefix_count(word, kClientViews) == 0 ||
               prefix_count(word, kSessionViews) != 0;
    }
    return false;
}

// Picks one road for the line. With the built-in views off, it goes to data or to the raw handler.
// With them on, the line is parsed; a plug-in may then claim it, and only after that does run_view
// act. The len argument is the length of the command word, so line + len must stay within the
// string.
status_t do_show(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                 const xmlChar *line, uint32_t len) {
    if (server_cb == nullptr || rpc == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (session_cb == nullptr) {
        session_cb = server_cb->cur_session_cb;
    }
    const xmlChar *args = line + len;
    const bool data = need_check_show_data(server_cb, session_cb);
    const bool raw = server_cb->show_raw_handler;
    if (!server_cb->show_builtin) {
        // Data takes precedence over the raw handler wherever both are possible, here and after a
        // failed quiet parse below.
        if (data) {
            return do_show_data(server_cb, session_cb, args);
        }
        if (raw) {
            return pemb_check_extern_show_raw(server_cb, session_cb, args);
        }
        log_error("%s", kNoHandler);
        return STATUS_OPERATION_FAILED;
    }
    status_t res = STATUS_OK;
    ValPtr valset(nullptr, val_free_value);
    if (data || raw) {
        // Turned off again directly after the parse, whatever its result, so that complaints about
        // later command lines are not lost.
        server_cb->parse_quiet = true;
        valset.reset(get_valset(server_cb, session_cb, rpc, args, &res));
        server_cb->parse_quiet = false;
        // Any parse failure leads away from the built-in views, including a known keyword with a
        // wrong or missing value. For example, "show interfaces" does not parse as a view and goes
        // to do_show_data with the same words, while "show version" parses and carries on to
        // run_view.
        if (valset == nullptr || res != STATUS_OK) {
            valset.reset();
            if (data) {
                return do_show_data(server_cb, session_cb, args);
            }
            return pemb_check_extern_show_raw(server_cb, session_cb, args);
        }
    } else {
        valset.reset(get_valset(server_cb, session_cb, rpc, args, &res));
        if (valset == nullptr || res != STATUS_OK) {
            // No other road could take the line, so the parse was allowed to print its complaints
            // and the failure is final.
            res = report_parse_failure(res);
            if (server_cb->show_data && show_reads_session(args)) {
                // Words of a session's view, or no view at all (server data), need a session.
                log_error("%s", kNoSession);
            }
            return res;
        }
    }
    const help_mode_t mode = help_mode_of(valset.get());
    const xmlChar *sname = session_cb != nullptr ? get_session_name(session_cb) : X("default");
    status_t extern_res = STATUS_OK;
    // Asked before the built-in views, so a plug-in can take over a line that parsed as one of
    // them. A true result means the line was handled, and extern_res is then the result of the
    // whole command.
    if (pemb_check_extern_do_show(server_cb, session_cb, rpc, args, sname, valset.get(), mode,
                                  &extern_res)) {
        return extern_res;
    }
    // The views build strings, allocate and fill containers, and any of these can throw. Catching
    // here turns an exception into a status, so the caller only has to check the return value.
    try {
        res = run_view(ViewContext{server_cb, session_cb, valset.get(), mode});
    } catch (const std::exception &e) {
        log_error("\nError: show failed (%s)", e.what());
        res = STATUS_OPERATION_FAILED;
    } catch (...) {
        res = STATUS_OPERATION_FAILED;
    }
    if (res != STATUS_OK) {
        log_error("\nError: %s", get_error_string(res));
    }
    return res;
}

void do_show_connected_callhome(server_cb_t *server_cb, help_mode_t mode) {
    if (server_cb != nullptr) {
        do_show_connected(server_cb, mode, true);
    }
}

status_t show_running(server_cb_t *server_cb, session_cb_t *session_cb, val_value_t *valset) {
    if (server_cb == nullptr || session_cb == nullptr || !session_connected(session_cb)) {
        return STATUS_OPERATION_FAILED;
    }
    // A select is answered first and from the tree already held, so it neither checks whether that
    // copy is current nor starts a fetch.
    const val_value_t *select =
        valset != nullptr ? val_find_child(valset, X("tessor"), X("select")) : nullptr;
    if (select != nullptr && select->str != nullptr) {
        return show_running_select(server_cb, session_cb, select->str);
    }
    if (autoconfig_copy_current(session_cb)) {
        dump_running(session_cb, session_cb->config_tree);
        log_stdout("\n");
        return STATUS_OK;
    }
    status_t res = start_autoconfig_retrieval(server_cb, session_cb);
    // STATUS_OK here means that the retrieval has started, not that anything was printed. The flag
    // and the saved pipe are set only then; show_running_reply uses both when the copy arrives.
    if (res == STATUS_OK) {
        session_cb->show_running_pending = true;
        keep_running_pipe(session_cb);
    }
    return res;
}

void show_running_reply(server_cb_t *server_cb, session_cb_t *session_cb, bool fetched) {
    if (session_cb == nullptr) {
        return;
    }
    auto it = g_running_pipes.find(session_cb);
    // The saved pipe is taken out of the map before any of the checks below, so no early return
    // leaves an entry behind. Where it is not used, it is released when this method ends.
    PipePtr kept;
    if (it != g_running_pipes.end()) {
        kept = std::move(it->second);
        g_running_pipes.erase(it);
    }
    if (!session_cb->show_running_pending) {
        return;
    }
    // Cleared before the outcome is looked at, so a failed fetch or a failed output setup does not
    // leave the session waiting, and a second reply prints nothing.
    session_cb->show_running_pending = false;
    if (!fetched || session_cb->config_tree == nullptr) {
        return;
    }
    // The pipe has to be back in the session before prep_session_output runs, because the output
    // is set up from the session's state. Without a saved pipe the session is left as it is.
    if (kept) {
        tessor_pipe_move(&session_cb->pipe_cb, kept.get());
    }
    // The output goes through the line's pipe and the pager, as the command's own would.
    status_t res = prep_session_output(server_cb, session_cb, X("show"), 0);
    // After a failed setup nothing is printed and finish_session_output is not called; it belongs
    // to a setup that succeeded.
    if (res != STATUS_OK) {
        return;
    }
    dump_running(session_cb, session_cb->config_tree);
    log_stdout("\n");
    (void)finish_session_output(server_cb, session_cb, STATUS_OK);
}

void show_edit(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return;
    }
    if (!session_cb->config_mode) {
        log_info("\nOnly available in config mode.\n");
        return;
    }
    // Queued edits take precedence over the tree in progress, which is shown only while the queue
    // is empty. With neither, the method prints nothing.
    if (!dlq_empty(&session_cb->config_editQ)) {
        for (auto *e = static_cast<config_edit_t *>(dlq_firstEntry(&session_cb->config_editQ));
             e != nullptr; e = static_cast<config_edit_t *>(dlq_nextEntry(e))) {
            val_dump_value(e->edit_value, 0, LOG_LEVEL_INFO);
        }
    } else if (session_cb->config_etree != nullptr) {
        val_dump_value(session_cb->config_etree, 0, LOG_LEVEL_INFO);
    }
}

void show_diff(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return;
    }
    if (!session_cb->config_mode) {
        log_info("\nOnly available in config mode.\n");
        return;
    }
    // Unlike show_edit, this view needs at least one queued edit. A tree in progress alone gives
    // "No edits found.", since the operation is read from the first edit.
    auto *first = static_cast<config_edit_t *>(dlq_firstEntry(&session_cb->config_editQ));
    if (first == nullptr) {
        log_info("\nNo edits found.\n");
        return;
    }
    val_value_t *conf = session_cb->config_tree;
    // The edit root: the tree in progress, else the one the first queued edit holds.
    val_value_t *etree = session_cb->config_etree;
    if (etree == nullptr && first->edit_value != nullptr) {
        // The queued value may lie deep in its tree, so the loop climbs the parent links to the
        // top. The match below compares children of the configuration root and needs the edit's
        // topmost node.
        etree = first->edit_value;
        while (etree->parent != nullptr) {
            etree = etree->parent;
        }
    }
    // The configured counterpart of the edit root, or null if either tree is missing or the
    // configuration has no such node. This result separates a merge from an addition.
    const val_value_t *match =
        conf != nullptr && etree != nullptr ? val_first_child_match(conf, etree) : nullptr;
    // The first queued edit alone sets the operation, and with it the heading, for the whole view.
    const bool remove = first->edit_op == VAL_EDITOP_REMOVE;
    // For an edit on a mounted object, both trees are dumped whole and the search for a
    // counterpart plays no part. This must come before the other cases, which would otherwise take
    // the edit.
    if (first->edit_value != nullptr && first->edit_value->obj != nullptr &&
        obj_is_mounted(first->edit_value->obj)) {
        log_info("\n");
        if (conf != nullptr) {
            log_info("\nConfigured:");
            val_dump_value(conf, 0, LOG_LEVEL_INFO);
        }
        if (etree != nullptr) {
            log_info("\nEdited:");
            val_dump_value(etree, 0, LOG_LEVEL_INFO);
        }
        return;
    }
    if (conf != nullptr && etree != nullptr && remove) {
        log_info("\nEdited to remove:");
        show_edit(server_cb, session_cb);
        log_info("\n");
        // A removal is shown even if its target is not in the configuration; only the "Configured"
        // part is then left out.
        if (match != nullptr) {
            log_info("\nConfigured:");
            val_dump_value(match, 0, LOG_LEVEL_INFO);
        }
        return;
    }
    // Removals have returned above when both trees exist, so a match here means that the edit
    // changes a node that is already configured. Both sides are printed for comparison.
    if (conf != nullptr && etree != nullptr && match != nullptr) {
        log_info("\nEdited to merge:");
        show_edit(server_cb, session_cb);
        log_info("\n");
        log_info("\nConfigured:");
        val_dump_value(match, 0, LOG_LEVEL_INFO);
        return;
    }
    // What is left has no configured side to show. With a configuration, an edit root and no
    // match, the heading is "Edited to add". A removal gets here only if one of the trees is
    // missing, and without an edit root the edits follow with no heading.
    if (remove) {
        log_info("\nEdited to remove:");
    } else if (etree != nullptr) {
        log_info("\nEdited to add:");
    }
    show_edit(server_cb, session_cb);
    log_info("\n");
}
