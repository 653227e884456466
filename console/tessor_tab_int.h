// The fillers the completion files share (inside the console only). Each receives the
// line, the start of the word being completed, the cursor and the length of the typed
// part; with a candidate list it offers the names that begin with the typed part (the
// rest of the name as suffix), without one (a help request) it puts schema objects on
// the state's help list. 274 when a candidate cannot be added.
#ifndef VELORIN_CONSOLE_TESSOR_TAB_INT_H
#define VELORIN_CONSOLE_TESSOR_TAB_INT_H

#include <cstring>
#include <string>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_tab.h"
#include "pemb/tessor_tab_config.h"
#include "qorv/val.h"

namespace tabint {

// Continuation suffixes; the list keeps the pointers, so these are the only ones used.
extern const char *const kContNone;
extern const char *const kContBlank;
extern const char *const kContEquals;

// 'name' begins with the word_len characters typed at word_start.
inline bool name_matches(const char *name, const char *line, int word_start, int word_len) {
    return word_len <= 0 || strncmp(name, line + word_start, static_cast<size_t>(word_len)) == 0;
}

// Offer 'name' when it matches: its rest after the typed part, with 'cont'.
status_t offer_name(yangWordCompletion *cpl, const char *line, const char *name,
                    int word_start, int word_end, int word_len, const char *cont);

// 'node' lies below 'ancestor'. The deep walk climbs out of a choice or case when its
// members end, so a walk of one of them is bounded with this.
inline bool within(obj_template_t *node, obj_template_t *ancestor) {
    for (obj_template_t *p = node != nullptr ? obj_get_parent(node) : nullptr; p != nullptr;
         p = obj_get_parent(p)) {
        if (p == ancestor) {
            return true;
        }
    }
    return false;
}

// Offer a value as the line reads it back: a value holding blanks or quotes goes in
// double quotes (inner ones escaped). A completion can only append, so such a value is
// offered where nothing is typed yet or the typed part opens a quote.
status_t offer_value(yangWordCompletion *cpl, const char *line, const char *value,
                     int word_start, int word_end, int word_len, const char *cont);

// Calls fn(entry) for each instance of 'list' (or node of that name) among the children
// of 'parent' (the instances stand together), until fn returns false.
template <typename Fn>
void for_each_instance(val_value_t *parent, obj_template_t *list, Fn fn) {
    if (parent == nullptr) {
        return;
    }
    for (val_value_t *entry = val_find_child(parent, obj_get_mod_name(list), obj_get_name(list));
         entry != nullptr; entry = val_get_next_child(entry)) {
        if (entry->obj != list && (entry->nsid != obj_get_nsid(list) ||
                                   strcmp(CE(val_name(entry)), CE(obj_get_name(list))) != 0)) {
            break;
        }
        if (!fn(entry)) {
            return;
        }
    }
}

// The text of an existing value as it is typed back: an identity as the type's own values
// spell it (bare where that is unique), so it and the identities offered beside it name
// it once; any other value as printed. 3 when memory runs out.
status_t typed_value_text(val_value_t *value, std::string *text);

// Clear the fields of the previous request (help editor, configuration walk, show path).
void clear_request_fields(completion_state_t *comstate);

}  // namespace tabint

// ---- tessor_tab.cpp ----
status_t fill_completion_commands(session_cb_t *session_cb, yangWordCompletion *cpl,
                                  completion_state_t *comstate, const char *line, int word_end);
status_t fill_one_completion_commands(session_cb_t *session_cb, yangWordCompletion *cpl,
                                      completion_state_t *comstate, const char *line,
                                      int word_start, int word_end, int word_len);
status_t fill_one_parm_completion(yangWordCompletion *cpl, completion_state_t *comstate,
                                  const char *line, const char *name, int word_start,
                                  int word_end, int word_len);
status_t fill_one_var_completion(yangWordCompletion *cpl, completion_state_t *comstate,
                                 const char *line, const char *name, int word_start,
                                 int word_end, int word_len);
// Object names with a module prefix when duplicated across modules.
status_t tab_display_name(session_cb_t *session_cb, obj_template_t *obj, bool with_dup,
                          char *buff, size_t size);

// ---- tessor_tab_parm.cpp ----
// The parameters after the command word, which ends at 'cmd_end'.
status_t fill_parm_section(session_cb_t *session_cb, yangWordCompletion *cpl,
                           completion_state_t *comstate, const char *line, int cmd_end,
                           int word_end);
status_t fill_parm_values(session_cb_t *session_cb, yangWordCompletion *cpl,
                          completion_state_t *comstate, const char *line, int word_end);
status_t fill_parm_completion(session_cb_t *session_cb, obj_template_t *parm,
                              yangWordCompletion *cpl, completion_state_t *comstate,
                              const char *hint, const char *line, int word_start, int word_end,
                              int word_len);
// The data path after show (the command word starts at 'cmd_start'); *done tells
// whether the request is answered.
status_t fill_show_data(server_cb_t *server_cb, session_cb_t *session_cb,
                        yangWordCompletion *cpl, completion_state_t *comstate, const char *line,
                        int cmd_start, int word_end, bool *done);
status_t fill_xpath_root_completion(session_cb_t *session_cb, yangWordCompletion *cpl,
                                    completion_state_t *comstate, const char *line,
                                    int word_start, int word_end, int word_len,
                                    bool config_only);

// ---- tessor_tab_config.cpp ----
status_t fill_one_config_command(session_cb_t *session_cb, yangWordCompletion *cpl,
                                 completion_state_t *comstate, const char *line, int word_start,
                                 int word_end, int word_len, obj_template_t *node,
                                 val_value_t *value);

#endif
