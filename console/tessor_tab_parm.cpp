// TAB after the command word: parameter names (given ones not again, the members of a
// choice once one is chosen), values by YANG type (leafrefs from the copy of running),
// "/" data paths, and the data path after show.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pemb/tessor.h"
#include "pemb/tessor_gl.h"
#include "pemb/tessor_idref.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_session_cmds.h"
#include "pemb/tessor_tab_show.h"
#include "pemb/tessor_vars.h"
#include "qorv/cli.h"
#include "qorv/idref.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/typ.h"
#include "qorv/var.h"
#include "qorv/xpath.h"
#include "qorv/xpath1.h"
#include "qorv/xpath_yang.h"
#include "tessor_tab_int.h"


namespace {

// Works out what can follow a command word: parameter names, parameter values, steps of a data
// path, or the path after show. fill_parm_section classifies the word at the cursor and passes it
// to a name, value or path filler; fill_parm_completion picks the values, going by the parameter's
// YANG type. The fillers share the completion state, whose used-parameter list is reset and then
// marked from the typed line before names are offered. A null candidate list means a help request,
// for which schema objects are queued instead. Existing values are read from the session's
// config_tree.
constexpr size_t kNameBuffSize = 4096;

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

// The commands whose data paths name configuration nodes only.
bool config_only_command(const obj_template_t *rpc) {
    static const char *const kCommands[] = {"sget-config", "xget-config", "create", "merge",
                                            "insert", "replace", "delete", "remove",
                                            "delete-all", "remove-all"};
    // A missing RPC gives an empty name, which matches no command. A command outside the table,
    // such as "get", has state nodes offered in its paths too.
    const char *name = rpc != nullptr ? CE(obj_get_name(rpc)) : "";
    for (const char *cmd : kCommands) {
        if (strcmp(name, cmd) == 0) {
            return true;
        }
    }
    return false;
}

// Parameters of an RPC's input carry no config flag; data nodes must have it.
bool offerable_parm(const obj_template_t *node) {
    return !obj_is_list(node) && (obj_is_config(node) || !obj_is_data_db(node));
}

const char *parm_cont(const obj_template_t *node) {
    // An empty leaf or a presence container is complete once it is named, so a blank follows it.
    // Other parameters get "=" and go on to their value.
    return obj_get_basetype(node) == QORV_BT_EMPTY ||
                   (obj_is_container(node) && obj_is_presence(node))
               ? tabint::kContBlank
               : tabint::kContEquals;
}

// 'name' stands in line[from, to) as a word of its own followed by a blank or "=".
bool name_in_line(const char *line, int from, int to, const char *name) {
    const size_t len = strlen(name);
    // The strict comparison leaves room for the character after the name. A name that ends exactly
    // at 'to' is therefore not found: with "mtu" and to = 3 it may still be in the middle of being
    // typed.
    for (int i = from; i + static_cast<int>(len) < to; ++i) {
        if ((i == from || is_blank(line[i - 1]) || line[i - 1] == '-') &&
            strncmp(line + i, name, len) == 0 &&
            (is_blank(line[i + len]) || line[i + len] == '=')) {
            return true;
        }
    }
    return false;
}

// Strip one or two leading dashes.
int skip_dashes(const char *line, int start, int end) {
    // "--target" starts at offset 2 and "-target" at 1; a third dash would stay as part of the
    // name. The start does not pass 'end', so a word made of dashes alone gives an empty name.
    for (int n = 0; n < 2 && start < end && line[start] == '-'; ++n) {
        ++start;
    }
    return start;
}

obj_template_t *find_parm(obj_template_t *input, const char *name, int len) {
    if (len <= 0) {
        return nullptr;
    }
    // The exact lookup comes first, so that a full name which also begins a longer one finds its
    // own node. The looser match is tried after that.
    obj_template_t *parm = obj_find_child_str(input, X(name), static_cast<uint32_t>(len));
    if (parm == nullptr) {
        uint32_t count = 0;
        parm = obj_match_child_str(input, X(name), static_cast<uint32_t>(len), &count);
    }
    return parm;
}

// Mark the parameters that line[from, to) gives: each, and once a choice member is
// given, every other case of its choice and their children.
status_t check_used_params(completion_state_t *comstate, obj_template_t *rpc, const char *line,
                           int from, int to) {
    server_cb_t *server_cb = comstate->server_cb;
    // The marks come from parsing the typed text against the RPC's input, so both the input node
    // and a runstack context for the parser are needed.
    obj_template_t *input = rpc != nullptr ? obj_find_child(rpc, nullptr, X("input")) : nullptr;
    if (server_cb == nullptr || server_cb->runstack_context == nullptr || input == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    // A stretch of blanks gives no parameters, so the parser is not called for it.
    bool blank = true;
    for (int i = from; i < to; ++i) {
        blank = blank && is_blank(line[i]);
    }
    if (blank) {
        return STATUS_OK;
    }
    // The parser takes writable, terminated arguments, while the line is read-only and goes on
    // after 'to'; hence a copy of just this stretch. "top" fills the place of the program name in
    // argv[0].
    std::string text(line + from, static_cast<size_t>(to - from));
    char top[] = "top";
    char *argv[2] = {top, text.data()};
    status_t res = STATUS_OK;
    // Quiet: a half-typed line is no error worth showing. The level comes back always.
    const log_debug_t level = log_get_log_level();
    log_set_log_level(LOG_LEVEL_OFF);
    val_value_t *parsed = cli_parse(server_cb->runstack_context, 2, argv, input, true, true,
                                    tessor_vars_get_autocomp(), 2, &res);
    log_set_log_level(level);
    // A line that cannot be parsed yet marks nothing and is no error; the names are then offered
    // without these marks.
    if (parsed == nullptr) {
        return STATUS_OK;
    }
    status_t out = STATUS_OK;
    for (val_value_t *child = val_get_first_child(parsed); child != nullptr && out == STATUS_OK;
         child = val_get_next_child(child)) {
        obj_template_t *obj = child->obj;
        if (obj == nullptr) {
            continue;
        }
        out = add_used_param(comstate, obj);
        obj_template_t *parent = obj_get_parent(obj);
        // Only a parameter that stands directly in a case rules others out. One that lies straight
        // in the input marks just itself.
        if (out != STATUS_OK || parent == nullptr || !obj_is_case(parent)) {
            continue;
        }
        obj_template_t *choice = obj_get_parent(parent);
        // With a choice of case a (name) and case b (id, type), giving name marks case b, id and
        // type as used. Case a is skipped, so its remaining members can still be offered.
        for (obj_template_t *cas = choice != nullptr ? obj_first_child(choice) : nullptr;
             cas != nullptr && out == STATUS_OK; cas = obj_next_child(cas)) {
            if (cas == parent) {
                continue;
            }
            out = add_used_param(comstate, cas);
            for (obj_template_t *member = obj_first_child_deep(cas);
                 member != nullptr && out == STATUS_OK && tabint::within(member, cas);
                 member = obj_next_child_deep(member)) {
                out = add_used_param(comstate, member);
            }
        }
    }
    // The parsed tree is released after a failure as well, because the loops above stop through
    // 'out' and do not return.
    val_free_value(parsed);
    return out == STATUS_OK ? STATUS_OK : STATUS_INTERNAL_MEM;
}

// Offers the data nodes below 'parent' whose display name begins with the typed part. The deep
// walk goes through choices and cases, so their members appear as if they were direct children, as
// a data path names them. The parent must not be null: fill_xpath_completion gets here after
// resolving at least one step.
status_t do_fill_xpath_children(session_cb_t *session_cb, completion_state_t *comstate,
                                obj_template_t *parent, yangWordCompletion *cpl,
                                const char *line, int word_start, int word_end, int word_len,
                                bool config_only) {
    char buff[kNameBuffSize];
    const char *cont = comstate->show_data ? tabint::kContBlank : tabint::kContNone;
    comstate->help_type = HELP_TYPE_NAMES;
    for (obj_template_t *node = obj_first_child_deep(parent); node != nullptr;
         node = obj_next_child_deep(node)) {
        // Nodes that are not data are passed over, and for a command that works on configuration
        // the state nodes are too.
        if (!obj_is_data_db(node) || (config_only && !obj_is_config(node))) {
            continue;
        }
        // A name is prefixed only where obj_is_dup_local reports a clash. The typed part is
        // compared with the name in this displayed form.
        status_t res = tab_display_name(session_cb, node, obj_is_dup_local(node), buff, sizeof buff);
        if (res != STATUS_OK) {
            return res;
        }
        // Without a candidate list nothing can be offered. The node is queued for a help request,
        // and otherwise the loop just moves on.
        if (cpl == nullptr) {
            if (comstate->help_mode && tabint::name_matches(buff, line, word_start, word_len)) {
                (void)add_obj_backptr(comstate, node);
            }
            continue;
        }
        res = tabint::offer_name(cpl, line, buff, word_start, word_end, word_len, cont);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

// A data path typed up to the cursor: its steps, each a node name with the key
// predicates given after it ("[name='eth0']"), and where the cursor stands.
struct path_step_t {
    // Offsets into the scanned line, with the end exclusive. The step holds no text of its own, so
    // the same line is needed again in step_node.
    int name_start = 0;
    int name_end = 0;
    std::vector<std::pair<std::string, std::string>> keys;   // complete predicates
};

struct path_scan_t {
    std::vector<path_step_t> steps;   // the steps a "/" ends
    path_step_t last;                 // the step at the cursor
    bool in_predicate = false;        // the cursor is inside the last step's "[...]"
    bool after_predicate = false;     // a "]" ends the last step's text
    std::string pred_key;             // inside a predicate: its key name ...
    int value_start = -1;             // ... and where its value starts ("=" seen), else -1
};

// Reads line[start, end) ("/" first). False when the text is no path this can follow.
bool scan_path(const char *line, int start, int end, path_scan_t *scan) {
    int i = start;
    if (i >= end || line[i] != '/') {
        return false;
    }
    // One round reads one step. "/interfaces/interface[name='eth0']/mt" gives the steps
    // "interfaces" and "interface" with the key name = eth0, and "mt" as the last step. The names
    // here are not checked against the schema; that is left to the caller.
    for (;;) {
        path_step_t step;
        // i stands on the "/" here, so the name starts one further. A path that ends in "/" gives
        // a last step with an empty name, for which the children are offered without a filter.
        step.name_start = ++i;
        while (i < end && line[i] != '/' && line[i] != '[' && line[i] != ']') {
            ++i;
        }
        step.name_end = i;
        bool predicates = false;
        while (i < end && line[i] == '[') {
            predicates = true;
            int k = ++i;
            while (i < end && line[i] != '=' && line[i] != ']' && !is_blank(line[i])) {
                ++i;
            }
            std::string key(line + k, static_cast<size_t>(i - k));
            const size_t colon = key.find(':');
            if (colon != std::string::npos) {
                key.erase(0, colon + 1);   // a key leaf lies in its list's module
            }
            while (i < end && is_blank(line[i])) {
                ++i;
            }
            // The cursor inside the predicate: the step and the key typed stand there.
            auto inside = [&](int value_start) {
                scan->last = step;
                scan->in_predicate = true;
                scan->pred_key = key;
                scan->value_start = value_start;
                return true;
            };
            // The text ends before an "=", so the value has no start yet and -1 says so.
            if (i >= end) {
                return inside(-1);
            }
            // Only predicates of the form key=value are followed. A position such as "[1]" reaches
            // "]" without an "=" and ends the scan.
            if (line[i] != '=') {
                return false;
            }
            ++i;
            while (i < end && is_blank(line[i])) {
                ++i;
            }
            const int value_start = i;
            std::string value;
            bool closed = false;
            if (i < end && (line[i] == '\'' || line[i] == '"')) {
                const char quote = line[i++];
                // Everything up to the same quote belongs to the value, including "/", "]" and
                // blanks. If the text ends first, the value is not closed and the cursor stands in
                // it.
                while (i < end && line[i] != quote) {
                    value += line[i++];
                }
                closed = i < end;
                i += closed ? 1 : 0;
            } else {
                while (i < end && line[i] != ']' && !is_blank(line[i])) {
                    value += line[i++];
                }
                // An unquoted value is closed by a blank or "]". At the end of the text it may
                // still grow, so it counts as open.
                closed = i < end;
            }
            while (closed && i < end && is_blank(line[i])) {
                ++i;
            }
            // Even a finished value such as "[name='eth0'" is still inside the predicate while the
            // "]" has not been typed. value_start points at the opening quote, so that the quote
            // is part of the typed text.
            if (!closed || i >= end) {
                return inside(value_start);
            }
            if (line[i] != ']') {
                return false;
            }
            ++i;
            // A key is stored only after its "]", so half-typed predicates do not narrow the
            // entries.
            step.keys.emplace_back(key, value);
        }
        // The text is used up, so this step is the one at the cursor. A closed predicate at the
        // end is reported apart, because a name cannot go on after "]".
        if (i >= end) {
            scan->last = step;
            scan->after_predicate = predicates;
            return true;
        }
        // After a name or its predicates a new step must begin; a stray "]" or text after a
        // predicate is refused.
        if (line[i] != '/') {
            return false;
        }
        scan->steps.push_back(step);
    }
}

// The schema node of a step below 'parent' (NULL: a top-level one).
obj_template_t *step_node(session_cb_t *session_cb, obj_template_t *parent, const char *line,
                          const path_step_t &step) {
    const uint32_t len = static_cast<uint32_t>(step.name_end - step.name_start);
    // An empty step, as in "//", names no node.
    if (len == 0) {
        return nullptr;
    }
    if (parent == nullptr) {
        return find_top_obj_str(session_cb, X(line + step.name_start), len);
    }
    // The child lookup takes a terminated name, so the step is copied out of the line; the
    // top-level lookup takes pointer and length.
    const std::string name(line + step.name_start, len);
    return find_child_obj(session_cb, parent, X(name.c_str()), nullptr);
}

// The nodes of the client's copy of running that 'node', with the keys given, names
// below each of 'parents'.
std::vector<val_value_t *> step_values(const std::vector<val_value_t *> &parents,
                                       obj_template_t *node,
                                       const std::vector<std::pair<std::string, std::string>> &keys) {
    // An empty list of parents gives an empty result. The path can then still be followed in the
    // schema although running holds no such data.
    std::vector<val_value_t *> out;
    for (val_value_t *parent : parents) {
        tabint::for_each_instance(parent, node, [&](val_value_t *entry) {
            for (const auto &[key, value] : keys) {
                val_value_t *leaf = val_find_child(entry, obj_get_mod_name(node), X(key.c_str()));
                status_t res = STATUS_OK;
                // An entry is dropped if the key leaf is missing, differs or cannot be compared.
                // Returning true moves on to the next instance, while false would end the walk.
                // Without keys the inner loop does nothing and the entry is taken.
                if (leaf == nullptr || val_compare_to_string(leaf, X(value.c_str()), &res) != 0 ||
                    res != STATUS_OK) {
                    return true;
                }
            }
            out.push_back(entry);
            return true;
        });
    }
    return out;
}

// Inside "[key=" of a list: the key's values in the entries of running that the path
// names, quoted as XPath quotes them and with the predicate closed. A completion can
// only append, so an unquoted start gets none.
status_t fill_predicate_values(completion_state_t *comstate, yangWordCompletion *cpl, obj_template_t *list,
                               const std::vector<val_value_t *> &parents,
                               const path_scan_t &scan, const char *line, int word_end) {
    // The typed key name must be one of the list's keys; for another name nothing is offered.
    obj_template_t *keyobj = nullptr;
    for (obj_key_t *key = obj_first_key(list); key != nullptr; key = obj_next_key(key)) {
        if (key->keyobj != nullptr && scan.pred_key == CE(obj_get_name(key->keyobj))) {
            keyobj = key->keyobj;
        }
    }
    if (keyobj == nullptr || scan.value_start < 0) {
        return STATUS_OK;
    }
    if (cpl == nullptr) {
        // Help inside a predicate describes the key leaf itself instead of listing the values that
        // exist.
        if (comstate->help_mode) {
            comstate->help_type = HELP_TYPE_VALUE;
            return add_obj_backptr(comstate, keyobj);
        }
        return STATUS_OK;
    }
    // 'typed' counts the opening quote too. For "[name='et" it is 3, the candidate is "'eth0']"
    // and "h0']" is what remains to be added.
    const int typed = word_end - scan.value_start;
    const char opened = typed > 0 ? line[scan.value_start] : '\0';
    if (typed > 0 && opened != '\'' && opened != '"') {
        return STATUS_OK;
    }
    // In a list with several keys the same value can stand in many entries; it is offered once.
    std::set<std::string> seen;
    status_t res = STATUS_OK;
    // Predicates already closed on this step narrow the entries: after "[a='1'][b=" the values of
    // b come from the entries whose a is 1.
    for (val_value_t *entry : step_values(parents, list, scan.last.keys)) {
        val_value_t *leaf = val_find_child(entry, obj_get_mod_name(keyobj), obj_get_name(keyobj));
        if (leaf == nullptr) {
            continue;
        }
        std::string text;
        res = tabint::typed_value_text(leaf, &text);
        if (res != STATUS_OK) {
            return res;
        }
        // XPath has no escapes: a value is quoted with the quote it does not hold.
        const char quote = opened != '\0' ? opened
                                          : (text.find('\'') == std::string::npos ? '\'' : '"');
        // With nothing opened, a value holding a single quote is put in double quotes. A value
        // that holds the chosen quote cannot be written this way and is left out.
        if (text.find(quote) != std::string::npos || !seen.insert(text).second) {
            continue;
        }
        const std::string candidate = quote + text + quote + "]";
        res = tabint::offer_name(cpl, line, candidate.c_str(), scan.value_start, word_end, typed,
                                 tabint::kContNone);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

// A word starting with "/": the steps typed are looked up (their key predicates name
// the entries of running whose keys are offered), the last one completed.
status_t fill_xpath_completion(session_cb_t *session_cb, yangWordCompletion *cpl,
                               completion_state_t *comstate, const char *line, int word_start,
                               int word_end, bool config_only) {
    path_scan_t scan;
    // Right after a "]" there is nothing to append to the step, and a text that is no path gets no
    // candidates either. Neither is an error.
    if (!scan_path(line, word_start, word_end, &scan) || scan.after_predicate) {
        return STATUS_OK;
    }
    // The first step is looked up among the top-level nodes of the modules. For "/int" starting at
    // offset 5 the name starts at 6 and 3 characters are typed.
    if (scan.steps.empty() && !scan.in_predicate) {
        return fill_xpath_root_completion(session_cb, cpl, comstate, line, word_start + 1,
                                          word_end, word_end - word_start - 1, config_only);
    }
    obj_template_t *node = nullptr;
    std::vector<val_value_t *> values;
    // Without a copy of running the node names are still completed from the schema; just the key
    // values stay empty.
    if (session_cb->config_tree != nullptr) {
        values.push_back(session_cb->config_tree);
    }
    // Schema node and data entries move down together: the node decides which names come next, the
    // entries which key values exist. An unknown step ends the request with nothing offered.
    for (const path_step_t &step : scan.steps) {
        node = step_node(session_cb, node, line, step);
        if (node == nullptr) {
            return STATUS_OK;
        }
        values = step_values(values, node, step.keys);
    }
    if (scan.in_predicate) {
        obj_template_t *list = step_node(session_cb, node, line, scan.last);
        // Keys belong to lists, so a predicate on another kind of node gets nothing.
        if (list == nullptr || !obj_is_list(list)) {
            return STATUS_OK;
        }
        return fill_predicate_values(comstate, cpl, list, values, scan, line, word_end);
    }
    // The last step may be empty, as after "/interfaces/", and then the typed length is 0 and the
    // children are not filtered.
    const int at = scan.last.name_start;
    return do_fill_xpath_children(session_cb, comstate, node, cpl, line, at, word_end,
                                  word_end - at, config_only);
}

// A parameter that takes a data path as its value (target=/...): the same completion as
// a path typed alone.
bool path_parm(obj_template_t *parm) {
    // Goes by the name of the parameter's type. For other types a value that starts with "/" is
    // completed like an ordinary value.
    const char *type = CE(typ_get_name(obj_get_typdef(parm)));
    return strcmp(type, "instance-path") == 0 || strcmp(type, "xpath-expr") == 0;
}

// The word at the cursor is a data path, alone ("/a/b") or as a parameter's value
// ("target=/a/b").
bool path_at_cursor(const char *line, int from, int word_end) {
    // Back up from the cursor to the start of the word, but not into the command word before
    // 'from'.
    int start = word_end;
    while (start > from && !is_blank(line[start - 1])) {
        --start;
    }
    start = skip_dashes(line, start, word_end);
    if (start < word_end && line[start] == '/') {
        return true;
    }
    // The first "=" ends the parameter name; later ones belong to key predicates. "target=/a"
    // counts as a path, while "target=" does not yet, because the "/" must lie before the cursor.
    const char *eq = static_cast<const char *>(
        memchr(line + start, '=', static_cast<size_t>(word_end - start)));
    return eq != nullptr && eq + 1 < line + word_end && eq[1] == '/';
}

// Offers the input parameters of the command that begin with the typed part. Callers pass word_len
// 0 with word_start at the cursor to offer those still missing. The used-parameter list must be
// current on entry, since it is what holds back parameters already given and the other cases of a
// chosen choice.
status_t fill_one_rpc_completion_parms(session_cb_t *session_cb, completion_state_t *comstate,
                                       obj_template_t *rpc, yangWordCompletion *cpl,
                                       const char *line, int cmd_end, int word_start,
                                       int word_end, int word_len) {
    // A word that starts with "/" is a data path and not a parameter name.
    if (word_len > 0 && line[word_start] == '/') {
        return fill_xpath_completion(session_cb, cpl, comstate, line, word_start, word_end,
                                     config_only_command(rpc));
    }
    obj_template_t *input = rpc != nullptr ? obj_find_child(rpc, nullptr, X("input")) : nullptr;
    if (input == nullptr || obj_first_child_deep(input) == nullptr) {
        return STATUS_OK;
    }
    comstate->help_type = HELP_TYPE_NAMES;
    for (obj_template_t *node = obj_first_child_deep(input); node != nullptr;
         node = obj_next_child_deep(node)) {
        const char *name = CE(obj_get_name(node));
        // The length test also keeps name + word_len below inside the name.
        if (strlen(name) < static_cast<size_t>(word_len) ||
            !tabint::name_matches(name, line, word_start, word_len)) {
            continue;
        }
        // Help is answered before the filters that follow, so it describes matching parameters
        // even if they are already on the line.
        if (cpl == nullptr) {
            if (comstate->help_mode) {
                (void)add_obj_backptr(comstate, node);
            }
            continue;
        }
        if (!offerable_parm(node) || is_used_param(comstate, node)) {
            continue;
        }
        // The search covers the whole line, including what stands after the cursor, which the
        // parsed part does not reach. A name found there is marked so that later passes skip it at
        // once.
        if (name_in_line(line, cmd_end, static_cast<int>(strlen(line)), name)) {
            (void)add_used_param(comstate, node);
            continue;
        }
        if (yang_cpl_add_completion(cpl, line, word_start, word_end, name + word_len, "",
                                    parm_cont(node)) != 0) {
            return STATUS_OPERATION_FAILED;
        }
    }
    return STATUS_OK;
}

// After a given parameter and a blank: its siblings (the other members of its case, or of
// the input), then whatever lies outside its choice.
status_t fill_sibling_parms(session_cb_t *session_cb, completion_state_t *comstate,
                            yangWordCompletion *cpl, const char *line, int cmd_end,
                            int parm_start, int word_end, obj_template_t *parm) {
    // The group is the case that holds the parameter, or the input itself. Its members are offered
    // first; what remains outside the choice is left to the filler at the end.
    obj_template_t *group = obj_get_parent(parm);
    if (group == nullptr) {
        return STATUS_OK;
    }
    status_t res = STATUS_OK;
    // Marking the group keeps its members from being offered twice for one request. If it was
    // marked before, only the marks from the line are brought up to date.
    if (!is_used_param(comstate, group)) {
        res = add_used_param(comstate, group);
        if (res == STATUS_OK) {
            (void)check_used_params(comstate, comstate->cmdobj, line, parm_start, word_end);
        }
        for (obj_template_t *child = obj_first_child_deep(group);
             child != nullptr && res == STATUS_OK && tabint::within(child, group);
             child = obj_next_child_deep(child)) {
            // Besides used and unsuitable nodes, this skips those that are not direct children of
            // the group, such as members of a choice nested in it.
            if (child == parm || is_used_param(comstate, child) || !offerable_parm(child) ||
                obj_get_parent(child) != group) {
                continue;
            }
            // The mark is set before the offer, so the filler called at the end does not repeat
            // the name. Nothing of the name is typed yet, so it goes in whole as the suffix.
            res = add_used_param(comstate, child);
            if (res == STATUS_OK && cpl != nullptr &&
                yang_cpl_add_completion(cpl, line, word_end, word_end, CE(obj_get_name(child)), "",
                                        parm_cont(child)) != 0) {
                res = STATUS_OPERATION_FAILED;
            }
        }
    } else {
        (void)check_used_params(comstate, comstate->cmdobj, line, parm_start, word_end);
    }
    if (res != STATUS_OK) {
        return res;
    }
    // For a parameter in a case this is the choice; for one directly in the input it is the RPC.
    obj_template_t *grandparent = obj_get_parent(group);
    if (grandparent == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    // Everything below the choice is marked, so that the final call offers only parameters outside
    // it. For a parameter directly in the input this marks the whole input, and the siblings
    // offered above are then the complete answer.
    for (obj_template_t *node = obj_first_child_deep(grandparent);
         node != nullptr && tabint::within(node, grandparent); node = obj_next_child_deep(node)) {
        res = add_used_param(comstate, node);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return fill_one_rpc_completion_parms(session_cb, comstate, comstate->cmdobj, cpl, line,
                                         cmd_end, word_end, word_end, 0);
}

// Callback for qorv_find_all_identities. A type with several bases can reach one identity more
// than once, so it is kept only the first time. Returning true lets the search go on.
bool collect_identity(qorv_identity_t *identity, void *context) {
    auto *found = static_cast<std::vector<qorv_identity_t *> *>(context);
    if (std::find(found->begin(), found->end(), identity) == found->end()) {
        found->push_back(identity);
    }
    return true;
}

// The identities the type accepts, each as the line takes it back: bare where the name is
// unique, else prefixed; once a prefix is typed, prefixed with the identity's module's.
status_t fill_idref_values(const typ_def_t *typdef, yangWordCompletion *cpl,
                           completion_state_t *comstate, const char *line, int word_start,
                           int word_end, int word_len) {
    // The identities are collected over all bases before the first one is offered, so duplicates
    // are settled by then.
    std::vector<qorv_identity_t *> accepted;
    for (typ_idref_t *idref = typ_first_idref(typdef); idref != nullptr;
         idref = typ_next_idref(idref)) {
        if (idref->identity != nullptr) {
            qorv_find_all_identities(idref->identity, collect_identity, &accepted);
        }
    }
    const bool prefix_typed =
        word_len > 0 && memchr(line + word_start, ':', static_cast<size_t>(word_len)) != nullptr;
    for (qorv_identity_t *identity : accepted) {
        if (qorv_identity_only_groups(typdef, identity)) {
            continue;
        }
        std::string text = tessor_idref_value_text(typdef, identity);
        // A bare name cannot begin with a typed text that holds a ":". After "ift:e" the identity
        // "eth" must therefore be spelled "ift:eth" to match.
        if (prefix_typed && text.find(':') == std::string::npos && identity->mod != nullptr &&
            identity->mod->prefix != nullptr) {
            text = std::string(CE(identity->mod->prefix)) + ":" + text;
        }
        status_t res = fill_one_parm_completion(cpl, comstate, line, text.c_str(), word_start,
                                                word_end, word_len);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

// Offers the values that the leafref's path selects in the copy of running. Without that copy, or
// without a parsed path, there is nothing to offer and the request still succeeds.
status_t fill_leafref_values(session_cb_t *session_cb, const typ_def_t *typdef,
                             yangWordCompletion *cpl, completion_state_t *comstate,
                             const char *line, int word_start, int word_end, int word_len) {
    val_value_t *tree = session_cb->config_tree;
    xpath_pcb_t *pcb = typ_get_leafref_pcb(typdef);
    if (tree == nullptr || pcb == nullptr) {
        return STATUS_OK;
    }
    // The evaluation runs on a clone, so the parsed path that the type definition holds stays as
    // it is.
    xpath_pcb_t *clone = xpath_clone_pcb(pcb);
    if (clone == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    status_t res = STATUS_OK;
    xpath_result_t *result = xpath1_eval_expr(clone, tree, tree, false, true, &res);
    status_t out = STATUS_OK;
    // A null result skips the loop, so a path that could not be evaluated offers nothing and is
    // not reported.
    for (xpath_resnode_t *node = result != nullptr ? xpath_get_first_resnode(result) : nullptr;
         node != nullptr && out == STATUS_OK; node = xpath_get_next_resnode(node)) {
        val_value_t *value = xpath_first_resnode_valptr(node);
        if (value == nullptr) {
            continue;
        }
        xmlChar *text = val_make_sprintf_string(value);
        if (text == nullptr) {
            // The loop is left with break and not with return, so that the result and the clone
            // below are still freed.
            out = STATUS_INTERNAL_MEM;
            break;
        }
        out = fill_one_parm_completion(cpl, comstate, line, CE(text), word_start, word_end, word_len);
        // The text can go at once, because the candidate list keeps its own copy of a suffix.
        free(text);
    }
    xpath_free_result(result);
    xpath_free_pcb(clone);
    return out;
}

// Offers the values that a type can list by itself. STATUS_SKIPPED means that the type has none,
// as for strings and numbers, which lets fill_parm_completion fall back on the default. Other
// failures end the request.
status_t fill_type_completion(session_cb_t *session_cb, obj_template_t *parm,
                              const typ_def_t *typdef, yangWordCompletion *cpl,
                              completion_state_t *comstate, const char *line, int word_start,
                              int word_end, int word_len) {
    auto offer = [&](const char *name) {
        return fill_one_parm_completion(cpl, comstate, line, name, word_start, word_end, word_len);
    };
    switch (typ_get_basetype(typdef)) {
    case QORV_BT_BITS:
    case QORV_BT_ENUM: {
        const typ_def_t *enumdef = typ_get_correct_enumdef(typdef);
        if (enumdef == nullptr) {
            return STATUS_OPERATION_FAILED;
        }
        for (typ_enum_t *def = typ_first_enumdef(enumdef); def != nullptr; def = typ_next_enumdef(def)) {
            // Obsolete names are left out; deprecated ones are still offered.
            if (def->status == QORV_YSTATUS_OBSOLETE) {
                continue;
            }
            status_t res = offer(CE(def->name));
            if (res != STATUS_OK) {
                return res;
            }
        }
        return STATUS_OK;
    }
    case QORV_BT_BOOLEAN: {
        status_t res = offer("true");
        return res != STATUS_OK ? res : offer("false");
    }
    case QORV_BT_UNION: {
        // A union offers what its members can list. With an enumeration and a number the
        // enumeration names appear; with a string and a number 'any' stays false and the union as
        // a whole is skipped. Nested unions work through the recursion.
        bool any = false;
        for (typ_def_t *member = typ_first_unionmember(typdef); member != nullptr;
             member = typ_next_unionmember(member)) {
            status_t res = fill_type_completion(session_cb, parm, member, cpl, comstate, line,
                                                word_start, word_end, word_len);
            if (res == STATUS_SKIPPED) {
                continue;
            }
            if (res != STATUS_OK) {
                return res;
            }
            any = true;
        }
        return any ? STATUS_OK : STATUS_SKIPPED;
    }
    case QORV_BT_LEAFREF:
        return fill_leafref_values(session_cb, typdef, cpl, comstate, line, word_start, word_end,
                                   word_len);
    case QORV_BT_IDREF:
        return fill_idref_values(typdef, cpl, comstate, line, word_start, word_end, word_len);
    default:
        return STATUS_SKIPPED;
    }
}

// Offers the datastore names that this session accepts, with a blank after them because a path can
// follow. Names that match_datastore_name does not know are passed over.
status_t fill_show_datastore_completions(server_cb_t *server_cb, session_cb_t *session_cb,
                                         yangWordCompletion *cpl, const char *line,
                                         int word_start, int word_end) {
    static const char *const kNames[] = {"running", "candidate", "startup", "intended",
                                         "operational"};
    const int typed = word_end - word_start;
    for (const char *name : kNames) {
        if (match_datastore_name(server_cb, session_cb, X(name)) == PEMB_DS_NONE) {
            continue;
        }
        status_t res = tabint::offer_name(cpl, line, name, word_start, word_end, typed,
                                          tabint::kContBlank);
        if (res != STATUS_OK) {
            return STATUS_OPERATION_FAILED;
        }
    }
    return STATUS_OK;
}

// The session's show-completion flag, for the duration of the show-data step.
struct show_flag_guard_t {
    // Keeps the previous value and puts that back, so a guard inside another does not clear the
    // flag too early. Copying is ruled out because a copy would restore the flag a second time.
    // The session must not be null and must outlive the guard.
    session_cb_t *session_cb;
    bool saved;
    explicit show_flag_guard_t(session_cb_t *s) : session_cb(s), saved(s->show_data_active) {
        s->show_data_active = true;
    }
    ~show_flag_guard_t() { session_cb->show_data_active = saved; }
    show_flag_guard_t(const show_flag_guard_t &) = delete;
    show_flag_guard_t &operator=(const show_flag_guard_t &) = delete;
};

// A parameter whose value may be a target template: besides what the core library
// counts as one (anyxml, anydata, an empty container), a container or choice that names
// its target by an empty leaf among its children (the datastore of get-config or lock).
bool may_be_target_template(obj_template_t *parm) {
    if (obj_maybe_target_template(parm)) {
        return true;
    }
    if (!obj_is_container(parm) && !obj_is_choice(parm)) {
        return false;
    }
    // The first empty leaf settles the question. The walk is bounded by within, or it could go on
    // into the nodes that follow the parameter.
    for (obj_template_t *node = obj_first_child_deep(parm);
         node != nullptr && tabint::within(node, parm); node = obj_next_child_deep(node)) {
        if (obj_is_leaf(node) && obj_get_basetype(node) == QORV_BT_EMPTY) {
            return true;
        }
    }
    return false;
}

}  // namespace

// ---- values ----

status_t fill_parm_completion(session_cb_t *session_cb, obj_template_t *parm,
                              yangWordCompletion *cpl, completion_state_t *comstate,
                              const char *hint, const char *line, int word_start, int word_end,
                              int word_len) {
    // The sources are tried in a fixed order: a variable reference, the empty leaves of a target,
    // then values by type. The first that applies answers the request.
    if (parm == nullptr) {
        return STATUS_OK;
    }
    if (word_len > 0 && line[word_start] == '$') {
        server_cb_t *server_cb = comstate->server_cb;
        runstack_context_t *rcxt = server_cb != nullptr ? server_cb->runstack_context : nullptr;
        // "$na" names a variable starting one character in, "$$na" one starting two in. The
        // markers are not part of the name, so 'typed' is 2 in both cases.
        const bool settings = word_len > 1 && line[word_start + 1] == '$';
        const int name_start = word_start + (settings ? 2 : 1);
        const int typed = word_end - name_start;
        // Local variables are offered before global ones. For "$$" the local round is skipped.
        for (bool local : {true, false}) {
            if (settings && local) {
                continue;
            }
            for (qorv_var_t *var = var_get_first(rcxt, local); var != nullptr; var = var_get_next(var)) {
                // After a single "$" the system variables among the globals are held back; after
                // "$$" they are offered.
                if (!settings && !local && var->vartype == VAR_TYP_SYSTEM) {
                    continue;
                }
                status_t res = tabint::offer_name(cpl, line, CE(var->name), name_start, word_end,
                                                  typed, tabint::kContNone);
                if (res != STATUS_OK) {
                    return res;
                }
            }
        }
        return STATUS_OK;
    }
    // This has to come before the type is read, because a container or choice is answered by the
    // names below it.
    if (may_be_target_template(parm)) {
        const bool choice = obj_is_choice(parm);
        for (obj_template_t *node = obj_first_child_deep(parm);
             node != nullptr && tabint::within(node, parm);
             node = choice ? obj_next_child_deep_ex(node, true) : obj_next_child_deep(node)) {
            // The name of an empty leaf serves as the value here, as in "target=running"; other
            // nodes below the parameter are passed over.
            if (obj_get_basetype(node) != QORV_BT_EMPTY) {
                continue;
            }
            status_t res = fill_one_parm_completion(cpl, comstate, line, CE(obj_get_name(node)),
                                                    word_start, word_end, word_len);
            if (res != STATUS_OK) {
                return res;
            }
        }
        return STATUS_OK;
    }
    typ_def_t *typdef = obj_get_typdef(parm);
    if (typdef == nullptr) {
        return STATUS_OK;
    }
    // The place the hint will take, noted before it is offered so that its repeats can be found
    // later.
    const uint32_t hint_at = cpl != nullptr ? cpl->count : 0;
    if (hint != nullptr) {
        status_t res = fill_one_parm_completion(cpl, comstate, line, hint, word_start, word_end,
                                                word_len);
        if (res != STATUS_OK) {
            return res;
        }
    }
    // The current value comes first and only there.
    struct hint_once_t {
        yangWordCompletion *cpl;
        uint32_t at;
        // Runs on each return below, so the branches need not remove the repeat themselves. It
        // does nothing without a hint or a candidate list.
        ~hint_once_t() {
            if (cpl == nullptr || at >= cpl->count || cpl->items[at].suffix == nullptr) {
                return;
            }
            // The array is compacted in place: 'kept' is where the next survivor goes. eth1, eth0,
            // eth1 becomes eth1, eth0 with the order kept. The suffix of a dropped item is freed
            // here, because yang_cpl_free walks only as far as the reduced count.
            uint32_t kept = at + 1;
            for (uint32_t i = at + 1; i < cpl->count; ++i) {
                yang_cpl_item_t &item = cpl->items[i];
                if (item.suffix != nullptr && strcmp(item.suffix, cpl->items[at].suffix) == 0) {
                    free(item.suffix);
                    continue;
                }
                cpl->items[kept++] = item;
            }
            cpl->count = kept;
        }
    } hint_once{hint != nullptr ? cpl : nullptr, hint_at};
    // Help for a value queues the parameter itself, which show_value_help then describes.
    if (comstate->help_mode && cpl == nullptr) {
        comstate->help_type = HELP_TYPE_VALUE;
        return add_obj_backptr(comstate, parm);
    }
    // These names come from the client's own session data and not from the type, so the type is
    // not consulted at all.
    if (is_session_choice_parm(parm)) {
        // `session set-current=`: the names of this client's sessions and groups.
        for (const std::string &name : session_choice_names(comstate->server_cb)) {
            status_t res = fill_one_parm_completion(cpl, comstate, line, name.c_str(),
                                                    word_start, word_end, word_len);
            if (res != STATUS_OK) {
                return res;
            }
        }
        return STATUS_OK;
    }
    status_t res = fill_type_completion(session_cb, parm, typdef, cpl, comstate, line, word_start,
                                        word_end, word_len);
    // The type has no values of its own to list, so the default is the one suggestion. Without a
    // default nothing is offered, and that is no error.
    if (res == STATUS_SKIPPED) {
        const xmlChar *def = obj_get_default(parm);
        if (def == nullptr) {
            return STATUS_OK;
        }
        return fill_one_parm_completion(cpl, comstate, line, CE(def), word_start, word_end, word_len);
    }
    return res;
}

// Completes the line typed at a prompt for a single parameter. There the whole line after leading
// blanks is the value, including blanks inside it; cmdcurparm says which parameter it belongs to.
status_t fill_parm_values(session_cb_t *session_cb, yangWordCompletion *cpl,
                          completion_state_t *comstate, const char *line, int word_end) {
    int start = 0;
    while (start < word_end && is_blank(line[start])) {
        ++start;
    }
    return fill_parm_completion(session_cb, comstate->cmdcurparm, cpl, comstate, nullptr, line,
                                start, word_end, word_end - start);
}

// ---- the parameter analysis ----

status_t fill_parm_section(session_cb_t *session_cb, yangWordCompletion *cpl,
                           completion_state_t *comstate, const char *line, int cmd_end,
                           int word_end) {
    obj_template_t *rpc = comstate->cmdobj;
    int parm_start = cmd_end;
    while (parm_start < word_end && is_blank(line[parm_start])) {
        ++parm_start;
    }
    // Only blanks follow the command, so nothing is given yet. The marks are reset and the
    // parameters are offered from the cursor on.
    if (parm_start >= word_end) {
        init_used_param_completion_state(comstate);
        return fill_one_rpc_completion_parms(session_cb, comstate, rpc, cpl, line, cmd_end,
                                             word_end, word_end, 0);
    }
    obj_template_t *input = rpc != nullptr ? obj_find_child(rpc, nullptr, X("input")) : nullptr;
    // A command without parameters has nothing to complete.
    if (input == nullptr || obj_first_child_deep(input) == nullptr) {
        return STATUS_OK;
    }
    comstate->cmdinput = input;
    // A quote the cursor stands in is a value's, where nothing is offered, unless it is a
    // key predicate's in a data path (then the path's step offers the keys).
    const bool in_path = path_at_cursor(line, parm_start, word_end);
    if (!in_path &&
        pemb_line_in_open_quote(line + parm_start, static_cast<size_t>(word_end - parm_start))) {
        return STATUS_OK;
    }
    init_used_param_completion_state(comstate);
    const char last = line[word_end - 1];
    // A word that ends in a quote is finished, and anything appended would stick to it. A path is
    // exempt, because its predicate still needs the "]".
    if (!in_path && (last == '"' || last == '\'')) {
        return STATUS_OK;
    }
    auto offer_rest = [&] {
        return fill_one_rpc_completion_parms(session_cb, comstate, rpc, cpl, line, cmd_end,
                                             word_end, word_end, 0);
    };
    // After a blank the word before it decides: its parameter tells which siblings and choices are
    // still open.
    if (is_blank(last)) {
        int end = word_end;
        while (end > parm_start && is_blank(line[end - 1])) {
            --end;
        }
        if (end <= parm_start) {
            (void)check_used_params(comstate, rpc, line, parm_start, word_end);
            return offer_rest();
        }
        int start = end;
        // Find the start of that last word, going back no further than the first parameter.
        while (start > parm_start && !is_blank(line[start - 1])) {
            --start;
        }
        if (line[start] == '/') {
            // A data path given alone fills its parameter as the line parses it.
            (void)check_used_params(comstate, rpc, line, parm_start, word_end);
            return offer_rest();
        }
        start = skip_dashes(line, start, end);
        // The name ends at "=" or with the word: "mtu=1500 " looks up "mtu", and "--verbose "
        // looks up "verbose".
        int name_end = start;
        while (name_end < end && line[name_end] != '=') {
            ++name_end;
        }
        obj_template_t *parm = find_parm(input, line + start, name_end - start);
        // An unknown word leaves open what could follow, so nothing is offered.
        if (parm == nullptr) {
            return STATUS_OK;
        }
        return fill_sibling_parms(session_cb, comstate, cpl, line, cmd_end, parm_start, word_end,
                                  parm);
    }
    // From here on the cursor stands inside a word, which is completed in place.
    int start = word_end;
    while (start > parm_start && !is_blank(line[start - 1])) {
        --start;
    }
    int equals = 0;
    int eq_at = -1;
    // eq_at keeps the first "=", which separates name and value; 'equals' counts them all for the
    // check further down.
    for (int i = start; i < word_end; ++i) {
        if (line[i] == '=') {
            ++equals;
            eq_at = eq_at < 0 ? i : eq_at;
        }
    }
    const int name_start = skip_dashes(line, start, word_end);
    if (name_start == word_end && equals == 0) {
        // "-" or "--" alone: every parameter not given yet.
        (void)check_used_params(comstate, rpc, line, parm_start, start);
        return offer_rest();
    }
    // A path's key predicates hold "=" signs of their own: "/a/b[k='v']" is one path,
    // and so is the value of "target=/a/b[k='v']".
    if (line[name_start] == '/') {
        return fill_xpath_completion(session_cb, cpl, comstate, line, name_start, word_end,
                                     config_only_command(rpc));
    }
    if (equals > 0) {
        obj_template_t *parm = find_parm(input, line + name_start, eq_at - name_start);
        // The character after "=" is read only when it lies before the cursor. The path then
        // starts right after the "=", so its offsets do not include the parameter name.
        if (parm != nullptr && eq_at + 1 < word_end && line[eq_at + 1] == '/' &&
            path_parm(parm)) {
            return fill_xpath_completion(session_cb, cpl, comstate, line, eq_at + 1, word_end,
                                         config_only_command(rpc));
        }
        // Outside a path a second "=" in the word is not followed, and an unknown parameter has no
        // type to take values from.
        if (parm == nullptr || equals > 1) {
            return STATUS_OK;
        }
        return fill_parm_completion(session_cb, parm, cpl, comstate, nullptr, line, eq_at + 1,
                                    word_end, word_end - eq_at - 1);
    }
    (void)check_used_params(comstate, rpc, line, parm_start, start);
    // The marks were taken only up to the start of this word, so a name that is being completed is
    // not counted as given. Leading dashes are not part of the match: "--mt" has 2 characters
    // typed and "mtu" adds "u".
    return fill_one_rpc_completion_parms(session_cb, comstate, rpc, cpl, line, cmd_end,
                                         name_start, word_end, word_end - name_start);
}

// ---- data paths ----

status_t fill_xpath_root_completion(session_cb_t *session_cb, yangWordCompletion *cpl,
                                    completion_state_t *comstate, const char *line,
                                    int word_start, int word_end, int word_len,
                                    bool config_only) {
    const bool show = comstate->show_data;
    // With neither a candidate list nor a help request there is nowhere to put the result.
    if (cpl == nullptr && !comstate->help_mode) {
        return STATUS_OK;
    }
    comstate->help_type = HELP_TYPE_NAMES;
    const char *cont = show ? tabint::kContBlank : tabint::kContNone;
    char buff[kNameBuffSize];
    auto consider = [&](obj_template_t *obj) -> status_t {
        // During show without a named datastore, ok_for_show_data decides by the session's show
        // mode. Once a datastore is named that test no longer applies, and config_only alone
        // separates configuration from state.
        if (!obj_is_data_db(obj) || !obj_is_enabled(obj) || (config_only && !obj_is_config(obj)) ||
            (show && comstate->show_datastore == PEMB_DS_NONE &&
             !ok_for_show_data(session_cb->show_mode, obj))) {
            return STATUS_OK;
        }
        status_t res = tab_display_name(session_cb, obj, true, buff, sizeof buff);
        if (res != STATUS_OK) {
            return res;
        }
        // For help the typed part is compared here; for TAB offer_name makes the same comparison.
        if (cpl == nullptr) {
            if (!tabint::name_matches(buff, line, word_start, word_len)) {
                return STATUS_OK;
            }
            return add_obj_backptr(comstate, obj);
        }
        return tabint::offer_name(cpl, line, buff, word_start, word_end, word_len, cont);
    };
    // The session's modules come first. The modules loaded by the manager follow only if
    // use_session_cb holds for the session or the first queue is missing.
    for (dlq_hdrT *queue : {get_modptrQ(session_cb), get_mgrloadQ()}) {
        if (queue == nullptr) {
            continue;
        }
        for (auto *mp = static_cast<modptr_t *>(dlq_firstEntry(queue)); mp != nullptr;
             mp = static_cast<modptr_t *>(dlq_nextEntry(mp))) {
            if (mp->mod == nullptr || !qorv_get_module_supported(mp->mod)) {
                continue;
            }
            for (auto *obj = static_cast<obj_template_t *>(dlq_firstEntry(&mp->mod->datadefQ));
                 obj != nullptr; obj = static_cast<obj_template_t *>(dlq_nextEntry(obj))) {
                status_t res = STATUS_OK;
                // A choice does not appear in a data path, so its members are considered in its
                // place. The walk is bounded with within, because it would otherwise climb out of
                // the choice.
                if (obj_is_choice(obj)) {
                    for (obj_template_t *member = obj_first_child_deep(obj);
                         member != nullptr && res == STATUS_OK && tabint::within(member, obj);
                         member = obj_next_child_deep(member)) {
                        res = consider(member);
                    }
                } else {
                    res = consider(obj);
                }
                if (res != STATUS_OK) {
                    return res;
                }
            }
        }
        if (!use_session_cb(session_cb)) {
            break;
        }
    }
    return STATUS_OK;
}

// ---- the data path after show ----

status_t fill_show_data(server_cb_t *server_cb, session_cb_t *session_cb,
                        yangWordCompletion *cpl, completion_state_t *comstate, const char *line,
                        int cmd_start, int word_end, bool *done) {
    *done = false;
    update_term_dims(server_cb);
    show_flag_guard_t guard(session_cb);
    // The text handed on below begins with the command word, so the cursor must lie behind its
    // start.
    if (word_end <= cmd_start) {
        return STATUS_OPERATION_FAILED;
    }
    const std::string text(line + cmd_start, static_cast<size_t>(word_end - cmd_start));
    tab_show_path_t path{};
    status_t res = tessor_tab_show_path(server_cb, session_cb, text.c_str(), &path);
    if (res != STATUS_OK) {
        return res;
    }
    comstate->help_type = HELP_TYPE_NAMES;
    // The name fillers read show_data from the state: it makes them add a blank after a name
    // instead of nothing. It has to be set before they are called.
    comstate->show_data = true;
    comstate->show_datastore = static_cast<uint8_t>(path.datastore);
    comstate->show_config_only = path.datastore != PEMB_DS_NONE &&
                                 path.datastore != PEMB_DS_OPERATIONAL;
    // The parser counts from the command word, the candidate list from the start of the line. For
    // "  show int" cmd_start is 2 and cur_pos is 5, so the word begins at 7.
    const int pos = cmd_start + static_cast<int>(path.cur_pos);
    const int len = static_cast<int>(path.cur_len);
    const bool config_only = comstate->show_config_only;
    if (path.top_obj == nullptr) {
        // After a blank a new word starts at the cursor with nothing typed; otherwise the word at
        // the cursor is completed.
        const int at = path.ends_with_blank ? word_end : pos;
        const int typed = path.ends_with_blank ? 0 : len;
        // Datastore names need the server's show_datastore setting and a candidate list. After
        // "show running " one is already given, so just nodes follow.
        if (server_cb->show_datastore && cpl != nullptr &&
            !(path.ends_with_blank && path.datastore != PEMB_DS_NONE)) {
            res = fill_show_datastore_completions(server_cb, session_cb, cpl, line, at, word_end);
            if (res != STATUS_OK) {
                return res;
            }
        }
        // The top-level nodes come after the datastore names. The request counts as answered only
        // if a datastore was named, because the same word could otherwise still be a parameter of
        // show.
        res = fill_xpath_root_completion(session_cb, cpl, comstate, line, at, word_end, typed,
                                         config_only);
        *done = res == STATUS_OK && path.datastore != PEMB_DS_NONE;
        return res;
    }
    // The typed word is already a full node name but no blank follows, so it may also begin a
    // longer name. The top-level names are offered once more, the exact one among them.
    if (path.top_obj == path.cur_obj && !path.values_seen && !path.ends_with_blank) {
        res = fill_xpath_root_completion(session_cb, cpl, comstate, line, pos, word_end, len,
                                         config_only);
        *done = res == STATUS_OK;
        return res;
    }
    // The top node is settled, so completion goes on below it, starting right behind its name.
    const int start = cmd_start + static_cast<int>(path.top_pos + path.top_len);
    res = fill_one_config_command(session_cb, cpl, comstate, line, start, word_end,
                                  path.ends_with_blank ? 0 : len, path.top_obj, nullptr);
    *done = res == STATUS_OK;
    return res;
}

// The words after the command word: a datastore name first when one is given, then the
// top node. A top name still being typed matches nothing yet, which is what completion
// needs (the show command's own parser would refuse it).
status_t tessor_tab_show_path(server_cb_t *server_cb,
                                                    session_cb_t *session_cb, const char *text,
                                                    tab_show_path_t *path) {
    if (server_cb == nullptr || session_cb == nullptr || text == nullptr || path == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    *path = tab_show_path_t{};
    struct word_t {
        uint32_t pos;
        uint32_t len;
    };
    std::vector<word_t> words;
    const uint32_t total = static_cast<uint32_t>(strlen(text));
    for (uint32_t i = 0; i < total;) {
        while (i < total && is_blank(text[i])) {
            ++i;
        }
        const uint32_t start = i;
        while (i < total && !is_blank(text[i])) {
            ++i;
        }
        // Blanks at the end of the text bring the loop here with an empty word, which is not
        // stored.
        if (i > start) {
            words.push_back({start, i - start});
        }
    }
    if (words.empty()) {
        return STATUS_SKIPPED;
    }
    path->ends_with_blank = total > 0 && is_blank(text[total - 1]);
    // A word counts as complete only when a blank follows it. "show running" has one complete word
    // and "running" may still be a node name; "show running " has two.
    const size_t complete = path->ends_with_blank ? words.size() : words.size() - 1;
    size_t next = 1;   // words[0] is the command word
    if (next < complete) {
        const std::string name(text + words[next].pos, words[next].len);
        path->datastore = match_datastore_name(server_cb, session_cb, X(name.c_str()));
        // If the second word names no datastore, 'next' stays where it is and the same word is
        // tried as the top node.
        if (path->datastore != PEMB_DS_NONE) {
            ++next;
        }
    }
    // After a blank the word at the cursor is empty and lies at the end of the text.
    path->cur_pos = path->ends_with_blank ? total : words.back().pos;
    path->cur_len = path->ends_with_blank ? 0 : words.back().len;
    // In "show running inter" there are 3 words of which 2 are complete. The datastore takes
    // words[1], 'next' becomes 2, and "inter" is looked up as the top node.
    if (next < words.size()) {
        const word_t &top = words[next];
        path->top_obj = find_top_obj_str(session_cb, X(text + top.pos), top.len);
        path->top_pos = top.pos;
        path->top_len = top.len;
        // fill_show_data compares cur_obj with top_obj to tell a top name still at the cursor from
        // one that is finished.
        if (next + 1 == words.size() && !path->ends_with_blank) {
            path->cur_obj = path->top_obj;   // the top node's name is still being typed
        }
        path->values_seen = false;
    }
    return STATUS_OK;
}
