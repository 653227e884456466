// TAB in configuration mode (and on the data path after show): a walk over the words of
// the line from the current level, node names, list keys from the client's copy of the
// running configuration, leaf values with the current value first, and the words of
// configuration mode at the start of a line.

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "pemb/tessor_idref.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_yangmap.h"
#include "qorv/qorv.h"
#include "qorv/xpath.h"
#include "qorv/xpath1.h"
#include "qorv/xpath_yang.h"
#include "tessor_tab_int.h"


namespace tabint {

// An identity value is first turned into text through its typedef, using the module found by
// namespace id. If the module or identity isn't found, or that text comes out empty, the general
// value printer is used instead.
status_t typed_value_text(val_value_t *value, std::string *text) {
    if (value->obj != nullptr && obj_get_basetype(value->obj) == QORV_BT_IDREF &&
        value->str != nullptr) {
        qorv_module_t *mod = qorv_find_module_by_nsid(value->idref_nsid);
        qorv_identity_t *identity = mod != nullptr ? qorv_find_identity(mod, value->str, true)
                                                   : nullptr;
        if (identity != nullptr) {
            *text = tessor_idref_value_text(obj_get_typdef(value->obj), identity);
            if (!text->empty()) {
                return STATUS_OK;
            }
        }
    }
    xmlChar *made = val_make_sprintf_string(value);
    if (made == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    *text = CE(made);
    // The printed buffer is owned here and has already been copied into the string, so it is
    // released before returning.
    free(made);
    return STATUS_OK;
}

}  // namespace tabint

namespace {

constexpr size_t kNameBuffSize = 4096;

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

// A list without keys counts as having none to ask for, so callers walk into it as they would a
// container.
bool has_keys(obj_template_t *obj) { return obj_is_list(obj) && obj_first_key(obj) != nullptr; }

// The text of a finished value: quotes removed, escapes of double quotes undone.
std::string value_text(const char *line, int start, int len) {
    // Expects a finished value, so a leading quote is matched by one in the last position and both
    // are dropped. For example "a\"b" of length 6 gives a"b, while in single quotes a backslash
    // stays an ordinary character.
    if (len >= 2 && (line[start] == '"' || line[start] == '\'')) {
        const char quote = line[start];
        std::string out;
        for (int i = start + 1; i < start + len - 1; ++i) {
            // The bound keeps the closing quote out of reach of an escape: the character after the
            // backslash must still lie inside the quotes.
            if (quote == '"' && line[i] == '\\' && i + 1 < start + len - 1) {
                ++i;
            }
            out += line[i];
        }
        return out;
    }
    return std::string(line + start, static_cast<size_t>(len));
}

// The instances of 'list' below 'parent' (the copy of running for a top-level list).
val_value_t *instances_parent(session_cb_t *session_cb, obj_template_t *list, val_value_t *value) {
    if (value != nullptr) {
        return value;
    }
    // Choice and case nodes have no data of their own, so they are skipped when deciding whether
    // the list is top-level. A nested list without parent data gives null rather than the root,
    // which would be the wrong place to look for its entries.
    obj_template_t *parent = obj_get_parent(list);
    while (parent != nullptr && (obj_is_choice(parent) || obj_is_case(parent))) {
        parent = obj_get_parent(parent);
    }
    return parent == nullptr ? session_cb->config_tree : nullptr;
}

// Compares only as many leading keys as were given, in schema key order. With keys name and type
// and given holding just "eth0", entries named eth0 match whatever their type; an empty given
// matches any entry.
bool keys_match(val_value_t *entry, obj_template_t *list, const std::vector<std::string> &given) {
    size_t n = 0;
    for (obj_key_t *key = obj_first_key(list); key != nullptr && n < given.size();
         key = obj_next_key(key), ++n) {
        val_value_t *leaf = val_find_child(entry, obj_get_mod_name(key->keyobj),
                                           obj_get_name(key->keyobj));
        // The status is checked together with the comparison result, so a value that can't be
        // compared counts as a mismatch, as does an entry lacking the key leaf.
        status_t res = STATUS_OK;
        if (leaf == nullptr || val_compare_to_string(leaf, X(given[n].c_str()), &res) != 0 ||
            res != STATUS_OK) {
            return false;
        }
    }
    return true;
}

status_t add_keyval_completion(yangWordCompletion *cpl, val_value_t *value, const char *line,
                               int word_start, int word_end, int word_len,
                               std::set<std::string> *seen) {
    std::string text;
    status_t res = tabint::typed_value_text(value, &text);
    if (res != STATUS_OK) {
        return res;
    }
    // In a list with two keys, entries (a,1) and (a,2) both yield "a" for the first key; the
    // second insert fails and is reported as success without a new candidate.
    if (!seen->insert(text).second) {   // one candidate per value
        return STATUS_OK;
    }
    return tabint::offer_value(cpl, line, text.c_str(), word_start, word_end, word_len,
                               tabint::kContBlank);
}

// A source list of a model map has no instances of its own in the running copy: the
// values of the mapped key in the target model are offered.
status_t add_mapped_key_values(session_cb_t *session_cb, obj_template_t *list,
                               obj_template_t *keyobj, yangWordCompletion *cpl,
                               const char *line, int word_start, int word_end, int word_len,
                               std::set<std::string> *seen) {
    // Finds the mapped key object, turns it into an XPath, evaluates that over the running copy
    // and offers the resulting nodes. No mapping, or no running copy, simply means no candidates.
    obj_template_t *mapped = yangmap_get_keyobj(list, keyobj);
    if (mapped == nullptr || session_cb->config_tree == nullptr) {
        return STATUS_OK;
    }
    xmlChar *path = nullptr;
    if (obj_gen_object_id_xpath(mapped, &path) != STATUS_OK || path == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    xpath_pcb_t *pcb = xpath_new_pcb(path, nullptr);
    free(path);
    if (pcb == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    // Two statuses are kept apart: res belongs to the evaluation and only decides whether nodes
    // are read, while ares records a failure to add a candidate and is what the caller gets.
    status_t res = STATUS_OK;
    xpath_result_t *result = xpath1_eval_expr(pcb, session_cb->config_tree,
                                              session_cb->config_tree, false, true, &res);
    status_t ares = STATUS_OK;
    if (result != nullptr && res == STATUS_OK) {
        for (xpath_resnode_t *rn = xpath_get_first_resnode(result);
             rn != nullptr && ares == STATUS_OK; rn = xpath_get_next_resnode(rn)) {
            val_value_t *val = xpath_first_resnode_valptr(rn);
            if (val != nullptr && val->obj != nullptr &&
                obj_get_basetype(val->obj) != QORV_BT_EMPTY) {
                ares = add_keyval_completion(cpl, val, line, word_start, word_end, word_len,
                                             seen);
            }
        }
    }
    // Released only after the loop, because the values offered are reached through the result's
    // nodes.
    xpath_free_result(result);
    xpath_free_pcb(pcb);
    return ares;
}

// Offers values for the key that follows those in given: first the ones present in entries that
// agree with the earlier keys, then whatever the key's own type suggests through
// fill_parm_completion.
status_t add_list_key_values(session_cb_t *session_cb, obj_template_t *list, val_value_t *value,
                             yangWordCompletion *cpl, completion_state_t *comstate,
                             const std::vector<std::string> &given, const char *line,
                             int word_start, int word_end, int word_len) {
    obj_key_t *key = obj_first_key(list);
    // Steps past the finished keys; with one value in given, key ends on the second key of the
    // list.
    for (size_t n = 0; key != nullptr && n < given.size(); ++n) {
        key = obj_next_key(key);
    }
    if (key == nullptr) {
        return STATUS_OK;
    }
    status_t res = STATUS_OK;
    bool ended = false;
    bool any = false;
    std::set<std::string> seen;
    tabint::for_each_instance(instances_parent(session_cb, list, value), list, [&](val_value_t *entry) {
        // Set before the keys are compared, so the model map is consulted only when the list has
        // no instances, not when instances exist but none agrees with the given keys.
        any = true;
        if (!keys_match(entry, list, given)) {
            return true;
        }
        val_value_t *leaf = val_find_child(entry, obj_get_mod_name(key->keyobj),
                                           obj_get_name(key->keyobj));
        // An entry without this key leaf stops the walk and, through ended, also skips the mapped
        // values and the type-based completion below. Candidates already added stay.
        if (leaf == nullptr) {
            ended = true;
            return false;
        }
        // A key of type empty has no value text to offer, so the walk moves on to the next entry.
        if (obj_get_basetype(key->keyobj) == QORV_BT_EMPTY) {
            return true;
        }
        res = add_keyval_completion(cpl, leaf, line, word_start, word_end, word_len, &seen);
        // Returning false stops the walk, so the first failure is kept in res and not overwritten
        // by a later entry.
        return res == STATUS_OK;
    });
    if (res != STATUS_OK || ended) {
        return res;
    }
    if (!any) {
        res = add_mapped_key_values(session_cb, list, key->keyobj, cpl, line, word_start,
                                    word_end, word_len, &seen);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return fill_parm_completion(session_cb, key->keyobj, cpl, comstate, nullptr, line, word_start,
                                word_end, word_len);
}

// Reads key values by position from word_start, which must not be on a blank, since a blank there
// would read as an empty value. On success, config_keys_done tells the outcome: false means the
// cursor was still among the keys and candidates were offered; true means the keys are finished
// and *consumed covers them and the blanks after them.
status_t fill_config_list_keys(session_cb_t *session_cb, completion_state_t *comstate,
                               obj_template_t *list, val_value_t *value, yangWordCompletion *cpl,
                               const char *line, int word_start, int word_end, int *consumed,
                               val_value_t **entry) {
    *consumed = 0;
    *entry = nullptr;
    obj_key_t *key = obj_first_key(list);
    if (key == nullptr) {
        return STATUS_OK;
    }
    comstate->config_keys_done = false;
    std::vector<std::string> given;
    int pos = word_start;
    // For a list with two keys and the text "eth0 1", the first pass takes 4 characters and one
    // blank, giving pos 5. The second value touches the end of the text, so it is completed from
    // position 5 with length 1, using "eth0" to select entries.
    while (pos < word_end && line[pos] != '\0' && key != nullptr) {
        bool complete = false;
        const int len = static_cast<int>(find_config_value_end(
            line, static_cast<uint32_t>(pos), static_cast<uint32_t>(word_end), nullptr, &complete));
        *consumed += len;
        // The cursor is in this key's value (a quote left open included).
        if (!complete) {
            return add_list_key_values(session_cb, list, value, cpl, comstate, given, line, pos,
                                       word_end, len);
        }
        given.push_back(value_text(line, pos, len));
        key = obj_next_key(key);
        pos += len;
        while (pos < word_end && is_blank(line[pos])) {
            ++pos;
            ++*consumed;
        }
    }
    // The text ended after a finished key with more keys to come, so the next one is completed as
    // an empty word at the cursor.
    if (key != nullptr) {
        return add_list_key_values(session_cb, list, value, cpl, comstate, given, line, word_end,
                                   word_end, 0);
    }
    comstate->config_keys_done = true;
    // The entry stays null when no instance has these keys. That is not an error: a new entry may
    // be being typed, and the walk goes on from the schema without current values.
    tabint::for_each_instance(instances_parent(session_cb, list, value), list, [&](val_value_t *found) {
        if (keys_match(found, list, given)) {
            *entry = found;
            return false;
        }
        return true;
    });
    return STATUS_OK;
}

// Completes the value under the cursor. A finished value yields no candidates; *complete and
// *consumed then let the caller step past it. An empty word leaves *consumed at 0 and *complete
// false.
status_t fill_config_value(session_cb_t *session_cb, obj_template_t *node, val_value_t *value,
                           yangWordCompletion *cpl, completion_state_t *comstate,
                           const char *line, int word_start, int word_end, int *consumed,
                           bool *complete) {
    *consumed = 0;
    *complete = false;
    // A node of type empty takes no value, and no_prefix suppresses value completion for leafs and
    // leaf-lists; both return with nothing consumed.
    if ((obj_is_leafy(node) && comstate->no_prefix) || obj_get_basetype(node) == QORV_BT_EMPTY) {
        return STATUS_OK;
    }
    int typed = 0;
    if (word_start < word_end && line[word_start] != '\0') {
        typed = static_cast<int>(find_config_value_end(line, static_cast<uint32_t>(word_start),
                                                       static_cast<uint32_t>(word_end),
                                                       nullptr, complete));
        *consumed = typed;
        if (*complete) {
            return STATUS_OK;
        }
    }
    xmlChar *hint = nullptr;
    // The current value is passed as a hint only for a leaf, which has a single one. Identity
    // values are left out of the hint.
    if (obj_is_leaf(node) && value != nullptr &&
        obj_get_basetype(node) != QORV_BT_IDREF) {
        hint = val_make_sprintf_string(value);
    }
    status_t res = fill_parm_completion(session_cb, node, cpl, comstate,
                                        hint != nullptr ? CE(hint) : nullptr, line, word_start,
                                        word_end, typed);
    free(hint);
    return res;
}

// Offers the child names that begin with the typed word, then, in configuration mode at the start
// of a line, the mode's own words. With a null cpl no names are added; in help mode the matching
// objects are recorded instead.
status_t fill_one_parent_node(session_cb_t *session_cb, completion_state_t *comstate,
                              obj_template_t *parent, bool config_only, yangWordCompletion *cpl,
                              const char *line, int word_start, int word_end, int word_len) {
    if (config_only && !obj_is_config(parent)) {
        return STATUS_OK;
    }
    const char *cont = (config_only || comstate->show_data) ? tabint::kContBlank : tabint::kContNone;
    char buff[kNameBuffSize];
    for (obj_template_t *node = obj_first_child_deep(parent); node != nullptr;
         node = obj_next_child_deep(node)) {
        // Inside a list in configuration mode the key leafs are skipped, because their values are
        // given by position after the list name rather than by leaf name.
        if (!obj_is_data_db(node) ||
            (config_only && (!obj_is_config(node) || (obj_is_list(parent) && obj_is_key(node))))) {
            continue;
        }
        status_t res = tab_display_name(session_cb, node, obj_is_dup_local(node), buff, sizeof buff);
        if (res != STATUS_OK) {
            return res;
        }
        // The length check guards buff + word_len below, which must not point past the terminator.
        // With "in" typed, "interface" passes and "terface" is the part added.
        if (!tabint::name_matches(buff, line, word_start, word_len) ||
            strlen(buff) < static_cast<size_t>(word_len)) {
            continue;
        }
        if (cpl == nullptr) {
            if (comstate->help_mode) {
                (void)add_obj_backptr(comstate, node);
            }
            continue;
        }
        if (yang_cpl_add_completion(cpl, line, word_start, word_end, buff + word_len, "", cont) != 0) {
            return STATUS_OPERATION_FAILED;
        }
    }
    // The words of configuration mode start a line; never after a blank mid-line.
    if (!session_cb->config_mode || comstate->show_data) {
        return STATUS_OK;
    }
    bool line_start = true;
    for (int i = 0; i < word_start; ++i) {
        line_start = line_start && is_blank(line[i]);
    }
    // Whether the word under the cursor is blank too, which tells an untouched line from one whose
    // first word has been started.
    bool line_empty = line_start;
    for (int i = word_start; i < word_end && line_empty; ++i) {
        line_empty = is_blank(line[i]);
    }
    // When config_only is set and there is no config_etree, the words are offered only on an empty
    // line, so a started first word such as "ex" completes to node names alone. With a
    // config_etree, a started word can complete to "exit" as well.
    if (!line_start || (config_only && session_cb->config_etree == nullptr && !line_empty)) {
        return STATUS_OK;
    }
    const bool pending = !dlq_empty(&session_cb->config_editQ);
    for (const char *word : {"exit", "return", "no", "do", "apply", "gotop"}) {
        // "apply" is left out while the edit queue is empty, as there is nothing to apply.
        if (strcmp(word, "apply") == 0 && !pending) {
            continue;
        }
        status_t res = fill_one_parm_completion(cpl, comstate, line, word, word_start, word_end,
                                                word_len);
        if (res != STATUS_OK) {
            return res;
        }
    }
    return STATUS_OK;
}

// Handles the last step of the walk, once the cursor's word is known: a value for a leaf or
// leaf-list, child names for other nodes, or keys for a list whose keys are still open.
status_t fill_one_config_node(session_cb_t *session_cb, completion_state_t *comstate,
                              obj_template_t *node, bool is_level, val_value_t *value,
                              yangWordCompletion *cpl, const char *line, int word_start,
                              int word_end, int word_len) {
    status_t res = STATUS_OK;
    // The current level never asks for keys, even when it is a list: configuration mode is already
    // inside one of its entries.
    if (is_level || comstate->config_keys_done || !has_keys(node)) {
        if (obj_is_leafy(node)) {
            int consumed = 0;
            bool complete = false;
            res = fill_config_value(session_cb, node, value, cpl, comstate, line, word_start,
                                    word_end, &consumed, &complete);
        } else {
            // Configuration mode always limits the children to configuration nodes; outside it the
            // show_config_only setting decides.
            const bool config_only = session_cb->config_mode ? true : comstate->show_config_only;
            res = fill_one_parent_node(session_cb, comstate, node, config_only, cpl, line,
                                       word_start, word_end, word_len);
        }
    } else {
        int consumed = 0;
        val_value_t *entry = nullptr;
        res = fill_config_list_keys(session_cb, comstate, node, value, cpl, line, word_start,
                                    word_end, &consumed, &entry);
    }
    // Put back to true whichever branch ran, so a false left by the key step doesn't carry into
    // later use of the same completion state.
    comstate->config_keys_done = true;
    return res;
}

}  // namespace

// Returns the length of the value at start, quotes included, and reports whether it is finished. A
// bare word is finished only by a blank after it: "eth0" at the end of the text gives 4 and
// incomplete, since more could be typed. A quoted value is finished by its closing quote, even at
// the end of the text.
uint32_t find_config_value_end(const char *line, uint32_t start, uint32_t end, bool *open_quote,
                               bool *complete) {
    bool open_local = false;
    bool complete_local = true;
    // The references bind to locals when the caller passes null, so the code below can set both
    // results without testing the pointers again.
    bool &open = open_quote != nullptr ? *open_quote : open_local;
    bool &done = complete != nullptr ? *complete : complete_local;
    open = false;
    done = true;
    if (line == nullptr) {
        done = false;
        return 0;
    }
    uint32_t i = start;
    const char first = i < end ? line[i] : '\0';
    if (first == '"' || first == '\'') {
        ++i;
        for (;;) {
            if (i >= end || line[i] == '\0') {
                done = false;
                open = true;
                return i - start;
            }
            // Stepping over the escaped character keeps an escaped quote from closing the value.
            // In "a\"b" the backslash at index 2 moves i to 4, the quote at 5 closes, and the
            // length is 6. At the end of the text the step is 1, so i doesn't pass end.
            if (first == '"' && line[i] == '\\') {
                // The escaped character, unless the text ends right after the backslash.
                i += (i + 1 < end && line[i + 1] != '\0') ? 2 : 1;
                continue;
            }
            if (line[i] == first) {
                return i + 1 - start;
            }
            ++i;
        }
    }
    while (i < end && line[i] != '\0' && !is_blank(line[i])) {
        ++i;
    }
    if (i >= end || line[i] == '\0') {
        done = false;
    }
    return i - start;
}

// Walks the line from the current level, or from a node the caller already has, consuming finished
// names, keys and values until the cursor is reached, then completes what is there. Needs
// configuration mode or a show of data; outside configuration mode the caller must also supply the
// node.
status_t fill_one_config_command(session_cb_t *session_cb, yangWordCompletion *cpl,
                                 completion_state_t *comstate, const char *line, int word_start,
                                 int word_end, int word_len, obj_template_t *node,
                                 val_value_t *value) {
    if (!session_cb->config_mode && !comstate->show_data) {
        return STATUS_OPERATION_FAILED;
    }
    if (!session_cb->config_mode && node == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    bool is_level = false;
    if (session_cb->config_mode) {
        comstate->config_done = true;
    }
    if (node == nullptr) {
        node = session_cb->config_obj;
        if (node == nullptr) {
            return STATUS_MISSING_PARAMETER;
        }
        value = session_cb->config_datanode;
        // Starting at the current level means its keys are already settled, so the first word is
        // read as a child name, not as a key.
        is_level = true;
    } else if (value == nullptr && !obj_is_list(node) && !obj_is_leaf_list(node) &&
               session_cb->config_tree != nullptr) {
        value = val_find_child(session_cb->config_tree, obj_get_mod_name(node), obj_get_name(node));
    }
    (void)word_len;
    obj_template_t *cur = node;
    val_value_t *curval = value;        // the node's data; for a list, its parent's
    bool entered = !is_level;           // a node just named: its keys or value follow
    bool cur_level = is_level;
    int pos = word_start;
    // For "interface eth0 mt", where interface is a list with one key, the first pass takes the
    // name and leaves pos at 9. The second skips a blank, consumes "eth0 " and reaches 15, where
    // "mt" touches the end and is completed as a child name of length 2.
    for (;;) {
        if (entered) {
            entered = false;
            while (pos < word_end && is_blank(line[pos])) {
                ++pos;
            }
            if (has_keys(cur) && !comstate->config_keys_done) {
                int consumed = 0;
                val_value_t *entry = nullptr;
                status_t res = fill_config_list_keys(session_cb, comstate, cur, curval, cpl, line,
                                                     pos, word_end, &consumed, &entry);
                if (res != STATUS_OK || !comstate->config_keys_done) {
                    return res;   // the cursor was reached inside the keys
                }
                pos += consumed;
                // From here the data is the list entry itself, not the list's parent, so child
                // lookups find that entry's values. It may be null for an entry that doesn't exist
                // yet.
                curval = entry;
                comstate->config_keys_done = true;
            } else if (obj_is_leafy(cur)) {
                // Outside configuration mode no value is typed after a leaf, so the walk ends
                // here; help mode just records the object.
                if (!session_cb->config_mode) {
                    if (cpl == nullptr && comstate->help_mode) {
                        (void)add_obj_backptr(comstate, cur);
                    }
                    return STATUS_OK;
                }
                for (;;) {
                    int consumed = 0;
                    bool complete = false;
                    status_t res = fill_config_value(session_cb, cur, curval, cpl, comstate, line,
                                                     pos, word_end, &consumed, &complete);
                    // Ends when the cursor was reached, and also after a leaf's finished value, so
                    // text following "mtu 1500 " gets no candidates. Only a leaf-list continues.
                    if (res != STATUS_OK || pos + consumed >= word_end || !complete ||
                        obj_is_leaf(cur)) {
                        return res;
                    }
                    // A leaf-list takes one more value; a further finished word ends it.
                    pos += consumed;
                    while (pos < word_end && is_blank(line[pos])) {
                        ++pos;
                    }
                    int end = pos;
                    while (end < word_end && !is_blank(line[end])) {
                        ++end;
                    }
                    // After "tag a " or "tag a b" the rest reaches the cursor, and the loop
                    // completes that value. In "tag a b c" the word b is already finished, so
                    // nothing is offered.
                    if (end < word_end) {
                        return STATUS_OK;
                    }
                }
            } else if (obj_is_list(cur)) {
                // Without keys to read, the flag cleared when the list was named is set again, so
                // the children of the list are offered next.
                comstate->config_keys_done = true;
            }
        }
        while (pos < word_end && is_blank(line[pos])) {
            ++pos;
        }
        // The cursor stands after a blank, so everything valid at this point is offered for an
        // empty word.
        if (pos >= word_end || line[pos] == '\0') {
            return fill_one_config_node(session_cb, comstate, cur, cur_level, curval, cpl, line,
                                        word_end, word_end, 0);
        }
        int end = pos;
        while (end < word_end && !is_blank(line[end])) {
            ++end;
        }
        // A word that touches the cursor is still being typed, so it is completed even if it
        // already equals a full node name.
        if (end >= word_end) {
            return fill_one_config_node(session_cb, comstate, cur, cur_level, curval, cpl, line,
                                        pos, word_end, word_end - pos);
        }
        const std::string name(line + pos, static_cast<size_t>(end - pos));
        obj_template_t *child = find_child_obj(session_cb, cur, X(name.c_str()), nullptr);
        // A finished word that names no child ends the walk with success and no candidates,
        // because what follows can't be placed in the schema.
        if (child == nullptr) {
            return STATUS_OK;
        }
        // The data follows the schema one level down. Once a node has no data, curval stays null
        // and the walk continues on the schema alone.
        if (!obj_is_list(child) && !obj_is_leaf_list(child)) {
            curval = curval != nullptr ? val_find_child(curval, obj_get_mod_name(child),
                                                        obj_get_name(child))
                                       : nullptr;
        }
        // A list keeps its parent's data: its entries are looked for there.
        if (obj_is_list(child)) {
            // Makes the next pass read this list's keys, even if an outer list on the same line
            // has just set the flag to true.
            comstate->config_keys_done = false;
        }
        cur = child;
        cur_level = false;
        entered = true;
        pos = end;
    }
}
