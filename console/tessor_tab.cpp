// TAB at the command prompt: the line editor's completion callback, the filler hosts
// call, and the analysis of a command line up to its command word (prefixes "no" and
// "do", variables, pipe keywords, command names, yes/no answers). What follows the
// command word is tessor_tab_parm.cpp's, configuration-mode paths tessor_tab_config.cpp's.

#include <cstdlib>
#include <cstring>
#include <string>

#include "pemb/tessor.h"
#include "pemb/tessor_alias.h"
#include "pemb/tessor_cli_util.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_cmdlang.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_pipe.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/var.h"
#include "tessor_tab_int.h"


namespace tabint {

// These strings go to yang_cpl_add_completion as its last argument, the text that follows a
// finished word. A command or parameter is followed by a blank, a variable name on the command
// line by "=", and an answer to a value prompt by nothing, so that the answer stays exactly the
// value offered.
const char *const kContNone = "";
const char *const kContBlank = " ";
const char *const kContEquals = "=";

// Adds 'name' as a candidate when the 'word_len' bytes typed from 'word_start' match its start.
// The list gets the part still to be typed: for "get-c" and the name "get-config", 'word_len' is 5
// and the suffix is "onfig". A name that does not match is no error, so callers can pass every
// name they walk over without testing it first.
status_t offer_name(yangWordCompletion *cpl, const char *line, const char *name,
                    int word_start, int word_end, int word_len, const char *cont) {
    // Help requests run the same walks with a null list, so a null list counts as success here and
    // not as a failure that would end the walk.
    if (cpl == nullptr || name == nullptr) {
        return STATUS_OK;
    }
    const size_t len = strlen(name);
    // The length test comes first because the suffix is taken at name + word_len, which must not
    // lie past the end of a name shorter than the typed part.
    if (len < static_cast<size_t>(word_len < 0 ? 0 : word_len) ||
        !name_matches(name, line, word_start, word_len)) {
        return STATUS_OK;
    }
    return yang_cpl_add_completion(cpl, line, word_start, word_end, name + word_len, "", cont) == 0
               ? STATUS_OK
               : STATUS_OPERATION_FAILED;
}

// Offers a value in the form the command line needs: bare if it can stand so, else in quotes. The
// quoted text as a whole is then matched by offer_name, so the opening quote and any escapes count
// as typed characters. With "a typed (two bytes) and the value a b, the quoted text is "a b" and
// the suffix is its tail from the third byte: blank, b, closing quote.
status_t offer_value(yangWordCompletion *cpl, const char *line, const char *value,
                     int word_start, int word_end, int word_len, const char *cont) {
    if (cpl == nullptr || value == nullptr) {
        return STATUS_OK;
    }
    const bool opened = word_len > 0 && (line[word_start] == '"' || line[word_start] == '\'');
    // An empty value takes the quoted path too, since nothing would show on the line without its
    // pair of quotes. If the user has already opened a quote, even a plain value is quoted, or it
    // would not match what was typed.
    if (!opened && value[0] != '\0' && strpbrk(value, " \t\"'") == nullptr) {
        return offer_name(cpl, line, value, word_start, word_end, word_len, cont);
    }
    if (word_len > 0 && !opened) {
        return STATUS_OK;   // an unquoted start cannot take the quote it needs
    }
    // The quote already typed is kept, because the candidate has to begin with the same byte as
    // the line does. With nothing typed, double quotes are used: they are the kind that allows
    // escapes below.
    const char quote = opened ? line[word_start] : '"';
    std::string quoted(1, quote);
    for (const char *p = value; *p != '\0'; ++p) {
        if (*p == quote && quote == '\'') {
            return STATUS_OK;   // no escape inside single quotes
        }
        // Inside double quotes a backslash goes before each quote and each backslash of the value:
        // the value x"y is offered as "x\"y". A backslash inside single quotes is copied as it is.
        if (quote == '"' && (*p == '"' || *p == '\\')) {
            quoted += '\\';
        }
        quoted += *p;
    }
    quoted += quote;
    return offer_name(cpl, line, quoted.c_str(), word_start, word_end, word_len, cont);
}

// The completion state outlives a single TAB, so what the last request left here is reset before
// the next one. It also clears 'help_gl', which is why the callback sets that field after this
// call and not before it.
void clear_request_fields(completion_state_t *comstate) {
    comstate->help_gl = nullptr;
    comstate->config_done = false;
    comstate->config_keys_done = false;
    comstate->help_normal_io = false;
    comstate->show_data = false;
    comstate->show_config_only = false;
}

}  // namespace tabint

namespace {

// strip_stars copies the line with its terminating zero, so the longest line that fits has 2047
// bytes. Its callers test the length before they call it.
constexpr size_t kLineCopySize = 2048;   // a line whose "*" markers are removed
constexpr size_t kNameBuffSize = 4096;   // a name with module prefix and marker

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

session_cb_t *current_session(completion_state_t *comstate) {
    server_cb_t *server_cb = comstate->server_cb;
    return server_cb != nullptr ? server_cb->cur_session_cb : nullptr;
}

// Puts the text of a failed status into the completion list, so that the reason travels with the
// list. A null list, as in a help request, and a good status leave nothing behind.
void record_status(yangWordCompletion *cpl, status_t res) {
    if (cpl != nullptr && res != STATUS_OK) {
        yang_cpl_record_error(cpl, get_error_string(res));
    }
}

bool pending_edits(session_cb_t *session_cb) { return !dlq_empty(&session_cb->config_editQ); }

// ---- yes/no ----

status_t fill_completion_yesno(yangWordCompletion *cpl, const char *line, int word_end) {
    // The words are offered only while there is nothing but blanks before the cursor. Once a
    // letter is typed there is no candidate, not even for "y", because the suffix added below is
    // the whole word and not the rest of it.
    for (int i = 0; i < word_end; ++i) {
        if (!is_blank(line[i])) {
            return STATUS_OK;
        }
    }
    for (const char *word : {"yes", "no"}) {
        if (cpl != nullptr &&
            yang_cpl_add_completion(cpl, line, 0, word_end, word, "", tabint::kContBlank) != 0) {
            return STATUS_OPERATION_FAILED;
        }
    }
    return STATUS_OK;
}

// ---- the module walk ----

bool is_client_module(const qorv_module_t *mod) { return mod != nullptr && mod == get_tessor_mod(); }

// True when 'obj' is no candidate for the command word in the current mode. With 'cfgnodes' set
// only configuration data nodes pass, otherwise only RPCs do; 'top_only' further limits the
// commands outside configuration mode to the top ones. The module walk calls this before it
// compares names, so a skipped object is neither offered nor listed in help.
bool skip_object(server_cb_t *server_cb, session_cb_t *session_cb, completion_state_t *comstate,
                 obj_template_t *obj, bool cfgnodes, bool top_only) {
    if (!obj_is_enabled(obj) || obj_is_deleted(obj) || is_hidden_obj(obj)) {
        return true;
    }
    if (cfgnodes) {
        if (!obj_is_data_db(obj) || !obj_get_config_flag_deep(obj)) {
            return true;
        }
    } else if (!obj_is_rpc(obj)) {
        return true;
    }
    const xmlChar *name = obj_get_name(obj);
    if (!session_cb->config_mode && top_only && !is_top_command(name)) {
        return true;
    }
    // "do" runs every server operation, and of the client's commands only a few.
    if (session_cb->config_mode && comstate->do_prefix && is_client_command(server_cb, obj) &&
        !is_do_command(name)) {
        return true;
    }
    if (tessor_vars_get_program_mode() == PROG_MODE_SHELL && obj_is_rpc(obj) &&
        !is_server_command(obj_get_mod_name(obj), name)) {
        return true;
    }
    if (is_a_disabled_command(server_cb, obj_get_mod_prefix(obj), name)) {
        return true;
    }
    // This command has offerers of its own: fill_extra_words for completion, add_config_mode_help
    // and the end of the module walk for help. They test the program mode or the prefix first,
    // which this general walk does not do for it.
    if (strcmp(CE(name), "enable-password") == 0) {
        return true;
    }
    return check_custom_cmd_for_tab(server_cb, session_cb, obj) != STATUS_OK;
}

// The members of a top-level choice, each as a candidate of the typed line.
status_t fill_choice_members(yangWordCompletion *cpl, completion_state_t *comstate,
                             obj_template_t *choice, const char *line, int word_start,
                             int word_end, int word_len) {
    // The walk ends at the first node that is no longer within the choice, so that what follows
    // the choice in the tree is not offered as one of its members.
    for (obj_template_t *member = obj_first_child_deep(choice);
         member != nullptr && tabint::within(member, choice); member = obj_next_child_deep(member)) {
        const char *name = CE(obj_get_name(member));
        if (strlen(name) < static_cast<size_t>(word_len) ||
            !tabint::name_matches(name, line, word_start, word_len)) {
            continue;
        }
        // Without a list there is nothing to complete. In help mode the matching member is
        // collected as an object, and show_help_lines prints the collected objects later.
        if (cpl == nullptr) {
            if (comstate->help_mode) {
                (void)add_obj_backptr(comstate, member);
            }
            continue;
        }
        // Like every other candidate: the typed line, its word and the rest of the name.
        if (yang_cpl_add_completion(cpl, line, word_start, word_end, name + word_len, "",
                                    tabint::kContBlank) != 0) {
            return STATUS_OPERATION_FAILED;
        }
    }
    return STATUS_OK;
}

// Offers the matching top-level objects of one module, either configuration nodes or RPCs. One
// walk serves three requests: with a list it adds candidates, without one it collects objects for
// help, and with 'server_cmd_listing' it collects only the server commands. A module that has
// nothing of the wanted kind returns success, so the caller goes on with the next module.
status_t fill_one_module_completion_commands(session_cb_t *session_cb, qorv_module_t *mod,
                                             yangWordCompletion *cpl,
                                             completion_state_t *comstate, const char *line,
                                             int word_start, int word_end, int word_len) {
    server_cb_t *server_cb = comstate->server_cb;
    const bool client = is_client_module(mod);
    if (mod == nullptr || (with_enable_mode() && session_cb->enable_mode && !client) ||
        mod->yangmap_set) {
        return STATUS_OK;
    }
    const bool top_only = client && !use_servercb(server_cb, session_cb);
    // "do" in configuration mode turns the search back to RPCs: "do " before the word makes this
    // false although 'config_mode' is set. The checks below and skip_object all follow this one
    // flag.
    const bool cfgnodes = session_cb->config_mode && !comstate->do_prefix;
    if (cfgnodes && client) {
        return STATUS_OK;   // the client's own settings are no configuration of the server
    }
    if (cfgnodes ? !qorv_mod_has_data_nodes(mod, true, false) : !qorv_mod_has_rpcs(mod)) {
        return STATUS_OK;
    }
    // True when the line goes on after the first word. In "interface eth" the word has 9 bytes and
    // the cursor is at 13, so the word is finished: a name that merely starts with it no longer
    // counts, and the test below wants exactly 9 bytes.
    const bool more_text = word_start + word_len < word_end;
    char buff[kNameBuffSize];
    for (auto *obj = static_cast<obj_template_t *>(dlq_firstEntry(&mod->datadefQ)); obj != nullptr;
         obj = static_cast<obj_template_t *>(dlq_nextEntry(obj))) {
        if (skip_object(server_cb, session_cb, comstate, obj, cfgnodes, top_only)) {
            continue;
        }
        const char *name = CE(obj_get_name(obj));
        const bool dup = pemb_check_dup_cfg_obj(session_cb, obj);
        const char *compared = name;
        // A name that several modules share is compared in its longer form once something is
        // typed, since that is the form offered further down. With nothing typed the plain name
        // will do for the comparison, and the longer form is built later just for the objects that
        // are really offered.
        if (word_len > 0 && dup) {
            status_t res = get_dup_local_name(obj, reinterpret_cast<xmlChar *>(buff), sizeof buff);
            if (res != STATUS_OK) {
                return res;
            }
            compared = buff;
        }
        const size_t clen = strlen(compared);
        if (clen < static_cast<size_t>(word_len) ||
            !tabint::name_matches(compared, line, word_start, word_len) ||
            (more_text && clen != static_cast<size_t>(word_len))) {
            continue;
        }
        // The first word names this node, so the rest of the line belongs to the nodes below it.
        // The new search starts behind the word with nothing typed yet, and its status ends the
        // walk through this module.
        if (cfgnodes && more_text) {
            return fill_one_config_command(session_cb, cpl, comstate, line, word_start + word_len,
                                           word_end, 0, obj, nullptr);
        }
        if (obj_is_choice(obj)) {
            status_t res = fill_choice_members(cpl, comstate, obj, line, word_start, word_end,
                                               word_len);
            if (res != STATUS_OK) {
                return res;
            }
            continue;
        }
        // A listing of server commands also comes without a list, so it must pass this point; its
        // objects are collected below, after the server check.
        if (cpl == nullptr && !comstate->server_cmd_listing) {
            if (comstate->help_mode) {
                (void)add_obj_backptr(comstate, obj);
            }
            continue;
        }
        // In enable mode only "exit" and "config" are left of all commands, and after "no" not
        // even these, as neither has a negated form.
        if (session_cb->enable_mode &&
            ((strcmp(name, "exit") != 0 && strcmp(name, "config") != 0) || comstate->no_prefix)) {
            continue;
        }
        if (client) {
            if (strcmp(name, "enable") == 0 && !with_enable_mode() && !session_cb->enable_mode) {
                continue;
            }
            if (strcmp(name, "config") == 0 && with_enable_mode()) {
                continue;
            }
        }
        const bool server_cmd = check_server_cmd_for_tab(session_cb, obj) == STATUS_OK;
        // The listing wants objects and not words, so it leaves the loop here, before any text is
        // built or the list is touched.
        if (comstate->server_cmd_listing) {
            if (server_cmd) {
                (void)add_obj_backptr(comstate, obj);
            }
            continue;
        }
        std::string text;
        if (dup) {
            status_t res = get_dup_local_name(obj, reinterpret_cast<xmlChar *>(buff), sizeof buff);
            if (res != STATUS_OK) {
                return res;
            }
            text = buff;
        } else {
            text = name;
        }
        // The star marks a server command in the list and can reach the line as part of the
        // completed word. The next TAB takes it out again with strip_stars before the line is
        // analysed.
        if (server_cmd) {
            text += '*';
        }
        // The second half guards the pointer below: the text offered can be another string than
        // the one compared above, and text.c_str() + word_len must stay inside it.
        if (text.size() >= kNameBuffSize || text.size() < static_cast<size_t>(word_len)) {
            return STATUS_OPERATION_FAILED;
        }
        if (yang_cpl_add_completion(cpl, line, word_start, word_end, text.c_str() + word_len, "",
                                    tabint::kContBlank) != 0) {
            return STATUS_OPERATION_FAILED;
        }
    }
    if (session_cb->enable_mode && comstate->no_prefix &&
        tessor_vars_get_program_mode() == PROG_MODE_SHELL && cpl == nullptr &&
        get_enable_password_object() != nullptr) {
        (void)add_obj_backptr(comstate, get_enable_password_object());
    }
    return STATUS_OK;
}

// The special commands of configuration mode, as objects for a help request.
void add_config_mode_help(session_cb_t *session_cb, completion_state_t *comstate,
                          const char *line, int word_start, int word_len) {
    server_cb_t *server_cb = comstate->server_cb;
    const bool pending = pending_edits(session_cb);
    obj_template_t *enable_pw = get_enable_password_object();
    const bool enable_pw_ok = tessor_vars_get_program_mode() == PROG_MODE_SHELL &&
                              enable_pw != nullptr && !is_enable_password_disabled(server_cb);
    obj_template_t *const objects[] = {
        get_do_object(),
        need_config_commit_cmd(session_cb) ? get_config_commit_object() : nullptr,
        enable_pw_ok ? enable_pw : nullptr,
        get_no_object(),
        pending ? get_apply_object() : nullptr,
        get_exit_object(),
        get_return_object(),
        pending ? get_gotop_object() : nullptr,
    };
    for (obj_template_t *obj : objects) {
        if (obj != nullptr && tabint::name_matches(CE(obj_get_name(obj)), line, word_start, word_len)) {
            (void)add_obj_backptr(comstate, obj);
        }
    }
}

// Adds the words that are no objects of a module. Outside the special modes these are the aliases;
// in configuration and enable mode they are the fixed commands of that mode, cut down by prefix
// and state. It runs after the module walks, so it is reached only if they all succeeded.
status_t fill_extra_words(session_cb_t *session_cb, yangWordCompletion *cpl,
                          completion_state_t *comstate, const char *line, int word_start,
                          int word_end, int word_len) {
    server_cb_t *server_cb = comstate->server_cb;
    const bool special = session_cb->config_mode || session_cb->enable_mode;
    auto offer = [&](const char *word) {
        return fill_one_parm_completion(cpl, comstate, line, word, word_start, word_end, word_len);
    };
    if (!special) {
        for (alias_cb_t *alias = get_first_alias(); alias != nullptr; alias = get_next_alias(alias)) {
            status_t res = offer(CE(get_alias_name(alias)));
            if (res != STATUS_OK) {
                return res;
            }
        }
        return STATUS_OK;
    }
    if (comstate->no_prefix) {
        if (with_enable_mode()) {
            return STATUS_OK;
        }
        return offer("enable-password");
    }
    // After "do" only operations may follow, and the module walks have offered those. A help
    // request gets the special commands as objects from add_config_mode_help, so adding the words
    // here is left out.
    if (comstate->do_prefix || comstate->enable_password_cmd || comstate->help_mode) {
        return STATUS_OK;
    }
    std::vector<const char *> words{"exit"};
    if (session_cb->enable_mode) {
        words.push_back("config");
    } else {
        words.insert(words.end(), {"return", "no", "do"});
        if (need_config_commit_cmd(session_cb)) {
            words.push_back("config-commit");
        }
    }
    if (tessor_vars_get_program_mode() == PROG_MODE_SHELL && !with_enable_mode() &&
        get_enable_password_object() != nullptr && !is_enable_password_disabled(server_cb)) {
        words.push_back("enable-password");
    }
    if (pending_edits(session_cb)) {
        words.push_back("apply");
    }
    if (session_cb->config_mode) {
        words.push_back("gotop");   // as at every level of configuration mode
    }
    for (const char *word : words) {
        status_t res = offer(word);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

// ---- variables and pipes ----

status_t fill_variables(yangWordCompletion *cpl, completion_state_t *comstate, const char *line,
                        int name_start, int word_end, bool settings) {
    // The names come from the runstack's variables, read through the server block; without a
    // server block a null context is passed. 'name_start' is the byte after "$" or "$$": in "$$ab"
    // it is 2 and the cursor is at 4, so two bytes are typed.
    server_cb_t *server_cb = comstate->server_cb;
    runstack_context_t *rcxt = server_cb != nullptr ? server_cb->runstack_context : nullptr;
    const int typed = word_end - name_start;
    auto walk = [&](bool local) -> status_t {
        for (qorv_var_t *var = var_get_first(rcxt, local); var != nullptr; var = var_get_next(var)) {
            if (var->vartype == VAR_TYP_SYSTEM) {
                continue;
            }
            status_t res = fill_one_var_completion(cpl, comstate, line, CE(var->name), name_start,
                                                   word_end, typed);
            if (res != STATUS_OK) {
                return res;
            }
        }
        return STATUS_OK;
    };
    // A plain "$" sees the local variables first and then the global ones. "$$" means the global
    // ones alone, so the first walk is skipped.
    if (!settings) {
        status_t res = walk(true);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return walk(false);
}

status_t fill_pipe_keywords(yangWordCompletion *cpl, completion_state_t *comstate,
                            const char *line, int after_bar, int word_end) {
    comstate->help_type = HELP_TYPE_NAMES;
    const std::string rest(line + after_bar, static_cast<size_t>(word_end - after_bar));
    bool only_blanks = true;
    for (char ch : rest) {
        only_blanks = only_blanks && is_blank(ch);
    }
    if (cpl == nullptr) {
        if (!comstate->help_mode) {
            return STATUS_OK;
        }
        // Help for the whole set of keywords is given directly after the bar or when nothing but
        // blanks follow it. After other text a blank is needed before help is given, because a
        // half-typed keyword is no finished word yet.
        if (after_bar == word_end || (is_blank(line[word_end - 1]) && only_blanks)) {
            return tessor_pipe_add_help(comstate);
        }
        if (!is_blank(line[word_end - 1])) {
            return STATUS_OK;
        }
        // The only keyword with help of its own here is "display", and only while nothing but
        // blanks follow it; the 7 is the length of that word.
        const size_t at = rest.find("display");
        if (at != std::string::npos) {
            bool tail_blank = true;
            for (size_t i = at + 7; i < rest.size(); ++i) {
                tail_blank = tail_blank && is_blank(rest[i]);
            }
            if (tail_blank) {
                return tessor_pipe_add_display_help(comstate);
            }
        }
        return STATUS_OK;
    }
    static const char *const kWords[] = {"begin", "include", "exclude", "redirect", "display"};
    int start = word_end;
    int typed = 0;
    bool once_rule = false;
    // There are three cases: nothing behind the bar, a finished word, or a word in progress. For
    // "get | inc" with 'after_bar' 5 and the cursor at 9, the loop steps back from 9 to the blank
    // at 5, so 'start' is 6 and 'typed' is 3, and "include" is completed with "lude".
    if (after_bar != word_end) {
        if (is_blank(line[word_end - 1])) {
            start = after_bar;
            once_rule = true;
        } else {
            start = word_end;
            while (start > after_bar && !is_blank(line[start - 1])) {
                --start;
            }
            typed = word_end - start;
        }
    }
    for (const char *word : kWords) {
        // The filters "include" and "exclude" may be repeated, so they are offered again after a
        // finished word. The other keywords are searched for as plain text anywhere behind the
        // bar, so a pattern that contains one of them hides it as well.
        if (once_rule && strcmp(word, "include") != 0 && strcmp(word, "exclude") != 0 &&
            rest.find(word) != std::string::npos) {
            continue;   // begin, redirect and display come once
        }
        // After a blank the keyword is written from the bar on: the typed part is empty.
        status_t res = tabint::offer_name(cpl, line, word, once_rule ? word_end : start, word_end,
                                          typed, tabint::kContBlank);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

// The command word's RPC, looked up quietly.
obj_template_t *lookup_command(server_cb_t *server_cb, session_cb_t *session_cb,
                               const char *word, status_t *res) {
    std::string copy(word);
    qorv_node_t dtyp = static_cast<qorv_node_t>(4);
    uint32_t len = 0;
    // Both flags belong to the server block and are read outside this function too, so their old
    // values are kept and put back right after the parse, whether it found the command or not.
    const bool quiet = server_cb->parse_quiet;
    const bool tab = server_cb->tab_completion;
    server_cb->parse_quiet = true;
    server_cb->tab_completion = true;
    void *def = parse_def(server_cb, session_cb, &dtyp, reinterpret_cast<xmlChar *>(copy.data()),
                          &len, res);
    server_cb->parse_quiet = quiet;
    server_cb->tab_completion = tab;
    // A null result must not go out with a good status: the caller returns this status when there
    // is no RPC, and the unknown command would then count as a completed one.
    if (def == nullptr && *res == STATUS_OK) {
        *res = STATUS_DEFINITION_NOT_FOUND;
    }
    return static_cast<obj_template_t *>(def);
}

// Copy 'line' without its "*" markers into 'copy' (kLineCopySize bytes, the line shorter);
// the cursor moves back by the markers that stood before it.
int strip_stars(const char *line, size_t len, int word_end, char *copy) {
    // Only the stars before the cursor move it. In "get*" with the cursor at 4 there is one, so
    // the copy is "get" and the cursor 3. Stars behind the cursor are removed from the copy but do
    // not change the result.
    int before = 0;
    for (int k = 0; k < word_end; ++k) {
        before += line[k] == '*' ? 1 : 0;
    }
    memcpy(copy, line, len + 1);
    removeChar(reinterpret_cast<xmlChar *>(copy), '*');
    return word_end - before;
}

}  // namespace

// ---- shared offerers ----

status_t fill_one_parm_completion(yangWordCompletion *cpl, completion_state_t *comstate,
                                  const char *line, const char *name, int word_start,
                                  int word_end, int word_len) {
    if (comstate->cmdstate != COMPLETION_MODE_COMMAND) {
        // An answer to a value prompt is taken as typed, quotes and all.
        return tabint::offer_name(cpl, line, name, word_start, word_end, word_len,
                                  tabint::kContNone);
    }
    return tabint::offer_value(cpl, line, name, word_start, word_end, word_len,
                               tabint::kContBlank);
}

// A variable name is offered bare, never in quotes, because it is a name and not a value. On the
// command line "=" follows it, ready for an assignment; at a value prompt nothing does.
status_t fill_one_var_completion(yangWordCompletion *cpl, completion_state_t *comstate,
                                 const char *line, const char *name, int word_start,
                                 int word_end, int word_len) {
    return tabint::offer_name(cpl, line, name, word_start, word_end, word_len,
                              comstate->cmdstate == COMPLETION_MODE_COMMAND ? tabint::kContEquals
                                                                            : tabint::kContNone);
}

// Writes the name under which an object is shown into the caller's buffer. With 'with_dup' a name
// that several modules share gets its longer form, otherwise the plain name is copied. 'size'
// counts the terminating zero, so a buffer of 8 takes a name of 7 bytes and one of 8 is refused,
// not cut.
status_t tab_display_name(session_cb_t *session_cb, obj_template_t *obj, bool with_dup,
                          char *buff, size_t size) {
    if (with_dup && pemb_check_dup_cfg_obj(session_cb, obj)) {
        return get_dup_local_name(obj, reinterpret_cast<xmlChar *>(buff), static_cast<uint32_t>(size));
    }
    const char *name = CE(obj_get_name(obj));
    if (strlen(name) >= size) {
        return STATUS_OPERATION_FAILED;
    }
    strcpy(buff, name);
    return STATUS_OK;
}

// ---- command names ----

namespace {

// The level has a configuration node named 'word' (with 'whole' false: one whose name
// starts with it).
bool level_offers(session_cb_t *session_cb, obj_template_t *level, const std::string &word,
                  bool whole) {
    // A finished word is looked up as a name, while a word still being typed is compared as a
    // prefix. Mixing the two would let a short finished word stop at a level that only has a
    // longer name starting with it.
    if (whole) {
        obj_template_t *child = find_child_obj(session_cb, level, X(word.c_str()), nullptr);
        return child != nullptr && obj_get_config_flag_deep(child);
    }
    for (obj_template_t *child = obj_first_child_deep(level); child != nullptr;
         child = obj_next_child_deep(child)) {
        if (obj_is_data_db(child) && obj_get_config_flag_deep(child) &&
            strncmp(CE(obj_get_name(child)), word.c_str(), word.size()) == 0) {
            return true;
        }
    }
    return false;
}

// The session's level while a completion looks at a level above it.
struct level_swap_t {
    session_cb_t *session_cb;
    obj_template_t *obj;
    val_value_t *datanode;
    // The constructor notes the session's level and the destructor puts it back, so
    // fill_one_completion_commands may climb freely and return from any point without leaving the
    // session at another level.
    explicit level_swap_t(session_cb_t *s)
        : session_cb(s), obj(s->config_obj), datanode(s->config_datanode) {}
    ~level_swap_t() {
        session_cb->config_obj = obj;
        session_cb->config_datanode = datanode;
    }
};

}  // namespace

status_t fill_one_completion_commands(session_cb_t *session_cb, yangWordCompletion *cpl,
                                      completion_state_t *comstate, const char *line,
                                      int word_start, int word_end, int word_len) {
    dlq_hdrT *modQ = get_modptrQ(session_cb);
    if (modQ == nullptr) {
        log_error("\nError: INTERNAL in file '%s', function '%s', line %d", __FILE__, __func__,
                  __LINE__);
        return STATUS_OPERATION_FAILED;
    }
    comstate->help_type = HELP_TYPE_NAMES;
    level_swap_t level(session_cb);
    if (session_cb->config_mode && session_cb->config_obj != nullptr && !comstate->do_prefix &&
        session_cb->config_leaf_level) {
        // A leaf value left the level at the leaf's parent: a first word the level lacks
        // is taken from the nearest level above that has it, as the line will take it.
        int end = word_start;
        while (end < word_end && !is_blank(line[end])) {
            ++end;
        }
        // The word ends at the first blank or at the cursor. If a blank came first the word is
        // whole and must name a node; if the cursor came first it may be the start of one.
        const std::string word(line + word_start, static_cast<size_t>(end - word_start));
        const bool whole = end < word_end;
        // An empty word stays at the current level, since every level would match it. Otherwise
        // the search goes up one level at a time until the word fits.
        while (session_cb->config_obj != nullptr &&
               !(word.empty() || level_offers(session_cb, session_cb->config_obj, word, whole))) {
            obj_template_t *up = obj_get_real_parent(session_cb->config_obj);
            // The root does not count as a level. Climbing that far sets the level to null, which
            // skips the call below and lets the module walks offer the top-level nodes instead.
            session_cb->config_obj = up != nullptr && !obj_is_root(up) ? up : nullptr;
            // A list entry's data lies below the list's parent node.
            if (session_cb->config_datanode != nullptr) {
                session_cb->config_datanode = session_cb->config_datanode->parent;
            }
        }
    }
    // Inside a configuration level the candidates come from that level alone. The module walks and
    // the extra words further down are for the top level, for "do" and for the other modes.
    if (session_cb->config_mode && session_cb->config_obj != nullptr && !comstate->do_prefix) {
        return fill_one_config_command(session_cb, cpl, comstate, line, word_start, word_end,
                                       word_len, nullptr, nullptr);
    }
    if (use_session_cb(session_cb)) {
        for (dlq_hdrT *queue : {modQ, get_mgrloadQ()}) {
            if (queue == nullptr) {
                continue;
            }
            for (auto *mp = static_cast<modptr_t *>(dlq_firstEntry(queue)); mp != nullptr;
                 mp = static_cast<modptr_t *>(dlq_nextEntry(mp))) {
                status_t res = fill_one_module_completion_commands(
                    session_cb, mp->mod, cpl, comstate, line, word_start, word_end, word_len);
                // 'config_done' ends the search early with a good status: the request has been
                // answered, and other modules must not add to it.
                if (res != STATUS_OK || comstate->config_done) {
                    return res;
                }
            }
        }
    }
    status_t res = fill_one_module_completion_commands(session_cb, get_tessor_mod(), cpl, comstate,
                                                       line, word_start, word_end, word_len);
    server_cb_t *server_cb = comstate->server_cb;
    for (auto *mp = server_cb != nullptr
                        ? static_cast<modptr_t *>(dlq_firstEntry(&server_cb->custom_modQ))
                        : nullptr;
         mp != nullptr && res == STATUS_OK; mp = static_cast<modptr_t *>(dlq_nextEntry(mp))) {
        res = fill_one_module_completion_commands(session_cb, mp->mod, cpl, comstate, line,
                                                  word_start, word_end, word_len);
    }
    if (res != STATUS_OK) {
        return res;
    }
    if (comstate->help_mode && cpl == nullptr && session_cb->config_mode && !comstate->do_prefix) {
        add_config_mode_help(session_cb, comstate, line, word_start, word_len);
    }
    return fill_extra_words(session_cb, cpl, comstate, line, word_start, word_end, word_len);
}

// ---- the command line ----

status_t fill_completion_commands(session_cb_t *session_cb, yangWordCompletion *cpl,
                                  completion_state_t *comstate, const char *line, int word_end) {
    server_cb_t *server_cb = comstate->server_cb;
    // The flags describe one line, but the state is used again for the next TAB. Without this
    // reset a "no" typed earlier would still filter the candidates of a line that has no prefix.
    comstate->no_prefix = false;
    comstate->do_prefix = false;
    comstate->enable_password_cmd = false;
    int i = 0;
    while (i < word_end && is_blank(line[i])) {
        ++i;
    }
    if (i >= word_end) {
        return fill_one_completion_commands(session_cb, cpl, comstate, line, word_end, word_end, 0);
    }
    const bool special = session_cb->config_mode || session_cb->enable_mode;
    // A prefix counts only with a blank behind it, hence at least three bytes before the cursor.
    // "no" with the cursor right behind it is still a word to complete, and "node" is no prefix at
    // all.
    if (special && word_end - i >= 3 && is_blank(line[i + 2]) &&
        (strncmp(line + i, "no", 2) == 0 || strncmp(line + i, "do", 2) == 0)) {
        (line[i] == 'n' ? comstate->no_prefix : comstate->do_prefix) = true;
        i += 3;
        while (i < word_end && is_blank(line[i])) {
            ++i;
        }
        if (i >= word_end) {
            return fill_one_completion_commands(session_cb, cpl, comstate, line, word_end, word_end, 0);
        }
    }
    if (line[i] == '@' || line[i] == '$') {
        if (session_cb->config_mode) {
            return STATUS_OK;
        }
        const bool at_sign = line[i] == '@';
        // "$$" is taken as a settings reference only if both signs stand before the cursor, and
        // the name then starts one byte later.
        const bool settings = !at_sign && i + 1 < word_end && line[i + 1] == '$';
        int name_start = i + 1 + (settings ? 1 : 0);
        int k = name_start;
        while (k < word_end && !is_blank(line[k]) && line[k] != '=') {
            ++k;
        }
        // The name is still being typed if it reaches the cursor and neither a blank nor "="
        // follows there. The byte at the cursor may be the line's terminating zero, which is
        // neither, so a name at the end of the line is completed.
        if (k >= word_end && !is_blank(line[word_end]) && line[word_end] != '=') {
            if (at_sign || cpl == nullptr) {
                return STATUS_OK;
            }
            status_t res = fill_variables(cpl, comstate, line, name_start, word_end, settings);
            record_status(cpl, res);
            return res;
        }
        // An assignment: the command after "name =" is completed as a line of its own.
        while (k < word_end && is_blank(line[k])) {
            ++k;
        }
        if (k < word_end && line[k] == '=') {
            ++k;
        }
        while (k < word_end && is_blank(line[k])) {
            ++k;
        }
        if (k >= word_end) {
            return STATUS_OK;
        }
        // From here on the line starts at the command: in "$x = get" the scan passes the name, the
        // blanks and the sign and stops at 5. The steps below use 'i' alone, so they need not know
        // of the assignment.
        i = k;
    }
    if (!session_cb->config_mode) {
        // The cheap search for a bar avoids the full check on lines that have none. A bar found
        // here may still turn out to be no pipe; then the offset stays negative and the line is
        // treated as an ordinary command.
        const char *bar = static_cast<const char *>(memchr(line + i, '|', static_cast<size_t>(word_end - i)));
        if (bar != nullptr) {
            int offset = -1;
            status_t res = tessor_pipe_check_tab(X(line + i), static_cast<uint32_t>(word_end - i), &offset);
            if (res != STATUS_OK) {
                record_status(cpl, res);
                return res;
            }
            if (offset >= 0) {
                // The offset counts from the start of the command and not of the line, so 'i' is
                // added to it.
                res = fill_pipe_keywords(cpl, comstate, line, i + offset, word_end);
                record_status(cpl, res);
                return res;
            }
        }
    }
    int j = i;
    while (j < word_end && !is_blank(line[j])) {
        ++j;
    }
    if (j >= word_end) {
        status_t res = fill_one_completion_commands(session_cb, cpl, comstate, line, i, word_end,
                                                    word_end - i);
        record_status(cpl, res);
        return res;
    }
    const std::string word(line + i, static_cast<size_t>(j - i));
    if (word == "enable-password" && !is_enable_password_disabled(server_cb)) {
        comstate->enable_password_cmd = true;
    }
    // In configuration mode the word is a data node and no RPC, so the lookup below would not find
    // it. The typed length is that of the word while the end is the cursor, and this difference
    // tells the callee that more text follows.
    if (session_cb->config_mode && !comstate->do_prefix && !comstate->enable_password_cmd) {
        return fill_one_completion_commands(session_cb, cpl, comstate, line, i, word_end, j - i);
    }
    status_t res = STATUS_OK;
    obj_template_t *rpc = lookup_command(server_cb, session_cb, word.c_str(), &res);
    if (rpc == nullptr) {
        record_status(cpl, res);
        return res;
    }
    // fill_parm_section gets the command through the state, so both fields must be set before it
    // is called.
    comstate->cmdobj = rpc;
    comstate->cmdinput = obj_find_child(rpc, nullptr, X("input"));
    if (is_show_command(obj_get_mod_name(rpc), obj_get_name(rpc))) {
        if (need_check_show_data(server_cb, session_cb)) {
            bool done = false;
            res = fill_show_data(server_cb, session_cb, cpl, comstate, line, i, word_end, &done);
            // Failure to complete show data does not end the request; it is logged at debug level,
            // and a skipped status not even that. Only 'done' says that the candidates are
            // complete.
            if (res != STATUS_OK && res != STATUS_SKIPPED) {
                log_debug("\nfill show data failed (%s)", get_error_string(res));
            }
            if (done) {
                return STATUS_OK;
            }
        }
        if (!server_cb->show_builtin) {
            return STATUS_OK;
        }
    }
    return fill_parm_section(session_cb, cpl, comstate, line, j, word_end);
}

// ---- entry points ----

namespace {

// Chooses the filler by what the prompt expects: a command line, a parameter value, a yes/no
// answer or nothing. An unknown state is reported as an internal error, so a new state needs its
// own case here.
status_t fill_by_state(session_cb_t *session_cb, yangWordCompletion *list,
                       completion_state_t *comstate, const char *line, int word_end) {
    switch (comstate->cmdstate) {
    case COMPLETION_MODE_COMMAND:
        return fill_completion_commands(session_cb, list, comstate, line, word_end);
    case COMPLETION_MODE_PARM:
        return fill_parm_values(session_cb, list, comstate, line, word_end);
    case COMPLETION_MODE_YESNO:
        return fill_completion_yesno(list, line, word_end);
    case COMPLETION_MODE_NOCOMP:
        return STATUS_OK;
    default:
        return set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
    }
}

}  // namespace

// The line editor calls this on TAB with the line and the cursor. It returns 0 for a request it
// ignores, such as a cursor past the end of the line, and 1 for a failure.
CPL_MATCH_FN(tessor_tab_callback) {
    auto *comstate = static_cast<completion_state_t *>(data);
    if (comstate == nullptr || line == nullptr || word_end < 0) {
        return 0;
    }
    const int len = static_cast<int>(strlen(line));
    if (word_end > len) {
        return 0;
    }
    // Nothing is offered when a backslash stands at the cursor. Reading that byte is within
    // bounds, as 'word_end' was checked against the length and can at most point to the
    // terminating zero.
    if (word_end > 0 && line[word_end] == '\\') {
        return 0;
    }
    tabint::clear_request_fields(comstate);
    server_cb_t *server_cb = comstate->server_cb;
    session_cb_t *session_cb = current_session(comstate);
    if (server_cb == nullptr || session_cb == nullptr) {
        return 0;
    }
    if (server_cb->climore) {
        comstate->cmdstate = COMPLETION_MODE_NOCOMP;
    }
    const char *use_line = line;
    int use_end = word_end;
    char copy[kLineCopySize];
    // The star must directly follow a non-blank, as the marker of an offered command does: "get*"
    // is stripped, while a star standing alone after a blank is left to the user.
    if (!session_cb->config_mode && word_end >= 2 && line[word_end - 1] == '*' &&
        !is_blank(line[word_end - 2])) {
        if (static_cast<size_t>(len) >= kLineCopySize) {
            return 1;
        }
        use_end = strip_stars(line, static_cast<size_t>(len), word_end, copy);
        use_line = copy;
    }
    yangWordCompletion *list = yang_cpl_new();
    if (list == nullptr) {
        return 1;
    }
    int result = fill_by_state(session_cb, list, comstate, use_line, use_end) != STATUS_OK ? 1 : 0;
    if (yang_cpl_transfer(list, cpl) != 0) {
        result = 1;
    }
    // Configuration mode: a TAB that finds nothing shows what may be typed instead. The
    // line editor would add "Error completing word." to a result of 2, so it gets 0.
    if (session_cb->config_mode && list->capacity == 0) {
        comstate->config_help = true;
        tabint::clear_request_fields(comstate);
        init_help_completion_state(comstate);
        comstate->help_gl = server_cb->cli_gl;
        // The same analysis runs again with a null list, which makes the fillers collect objects
        // instead of candidates. It uses the line as typed. The help state is cleaned up
        // afterwards whether or not the analysis succeeded.
        if (fill_completion_commands(session_cb, nullptr, comstate, line, word_end) == STATUS_OK) {
            show_help_lines(server_cb, session_cb, comstate);
        }
        clean_help_completion_state(comstate);
        result = 0;
    }
    comstate->config_help = false;
    yang_cpl_free(list);
    return result;
}

// The same completion for a host program that has no line editor. The list returned belongs to the
// caller. Null means a bad argument or a failure, whereas an empty list means there is nothing to
// offer, as with no current session. The items keep a pointer to 'line', so the line must live as
// long as the list is read.
yangWordCompletion *tessor_tab_fill(server_cb_t *server_cb, const char *line, int word_end) {
    if (server_cb == nullptr || line == nullptr || word_end < 0) {
        return nullptr;
    }
    const size_t len = strlen(line);
    if (static_cast<size_t>(word_end) > len) {
        return nullptr;   // a host's cursor past the line is never read
    }
    const char *use_line = line;
    int use_end = word_end;
    char copy[kLineCopySize];
    bool stars = false;
    if (word_end >= 2 && line[word_end - 1] == '*' && !is_blank(line[word_end - 2])) {
        if (len >= kLineCopySize) {
            return nullptr;
        }
        use_end = strip_stars(line, len, word_end, copy);
        use_line = copy;
        stars = true;
    }
    yangWordCompletion *list = yang_cpl_new();
    if (list == nullptr) {
        return nullptr;
    }
    if (!stars && word_end > 0 && line[word_end] == '\\') {
        return list;
    }
    completion_state_t *comstate = &server_cb->completion_state;
    // The state is set up afresh for each call, always for a command line. This has to come before
    // current_session, which finds the session through the server block held in the state.
    init_completion_state(comstate, server_cb, COMPLETION_MODE_COMMAND);
    session_cb_t *session_cb = current_session(comstate);
    if (session_cb == nullptr) {
        return list;
    }
    tabint::clear_request_fields(comstate);
    // While the server block's 'climore' flag is set the input is no command line, so the host
    // gets an empty list and the state is left as one without completion.
    if (server_cb->climore) {
        comstate->cmdstate = COMPLETION_MODE_NOCOMP;
        return list;
    }
    if (fill_by_state(session_cb, list, comstate, use_line, use_end) != STATUS_OK) {
        // On failure the candidates gathered so far are freed here, because the caller gets null
        // and could not free them.
        yang_cpl_free(list);
        return nullptr;
    }
    if (stars) {
        // The items point into the local copy: give them the caller's line.
        for (uint32_t k = 0; k < list->count; ++k) {
            list->items[k].line = line;
        }
    }
    return list;
}
