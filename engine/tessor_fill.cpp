// Input value sets and interactive filling of missing parameters.

#include "pemb/tessor_fill.h"

#include <libtecla.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mgr/mgr.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_gl.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_record_test.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_tab.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/cli.h"
#include "qorv/log.h"
#include "qorv/runstack.h"
#include "qorv/typ.h"
#include "qorv/utf8.h"
#include "qorv/val_dump.h"
#include "qorv/val_util.h"
#include "qorv/xmlns.h"
#include "qorv/xpath_val.h"

bool fill_can_ask(server_cb_t *server_cb) {
    if (server_cb == nullptr || server_cb->cli_gl == nullptr || !interactive_mode()) {
        return false;
    }
    // Piped or redirected input holds commands: a line taken as an answer would be lost.
    // Typed lines the editor does not edit (its output a pipe or a file) show no question.
    return pemb_gl_on_terminal(server_cb->cli_gl);
}

namespace {

// What the person typed, as an error line may show it: control characters as \xNN, so an
// answer never drives the terminal.
std::string shown(const xmlChar *answer) {
    char *escaped = qorv_escape_controls(C(answer));
    std::string out = escaped != nullptr ? escaped : "";
    free(escaped);
    return out;
}

// The command being filled: below its first level the object in hand is a container
// or case of its input, not the command.
const char *rpc_name(const server_cb_t *server_cb, const obj_template_t *rpc) {
    if (server_cb->filled_cmd_name != nullptr) {
        return C(server_cb->filled_cmd_name);
    }
    return rpc != nullptr ? C(obj_get_name(rpc)) : "REST edit";
}

bool not_plain_text(qorv_btype_t btyp) {
    return btyp == QORV_BT_ANYDATA || btyp == QORV_BT_CONTAINER || btyp == QORV_BT_EXTERN;
}

// While a secret is typed: no echo and no history; both come back on every path.
class SecretRead {
public:
    SecretRead(GetLine *gl, bool password, bool keep_out_of_history) : gl_(gl) {
        if (gl_ == nullptr) {
            return;
        }
        if (password) {
            old_echo_ = gl_echo_mode(gl_, 0);
        }
        // libtecla has no getter for automatic history and the engine keeps it on, so
        // "turned off here" is what must be undone (the call answers 0 for success).
        if (keep_out_of_history) {
            history_off_ = gl_automatic_history(gl_, 0) == 0;
        }
    }
    ~SecretRead() {
        if (gl_ == nullptr) {
            return;
        }
        if (old_echo_ >= 0) {
            gl_echo_mode(gl_, old_echo_);
        }
        if (history_off_) {
            gl_automatic_history(gl_, 1);
        }
    }
    SecretRead(const SecretRead &) = delete;
    SecretRead &operator=(const SecretRead &) = delete;

private:
    GetLine *gl_;
    int old_echo_ = -1;
    bool history_off_ = false;
};

// One answer line, with leading white space skipped; NULL with *res on a failed read.
// The completion mode tells the line editor that "?" is part of the answer ("?c", "??").
const xmlChar *read_answer(server_cb_t *server_cb, session_cb_t *session_cb, bool *dropped,
                           status_t *res, bool secret = false, bool password = false,
                           uint32_t mode = COMPLETION_MODE_PARM) {
    if (!fill_can_ask(server_cb)) {
        // The questions check this first; no way through here takes a command line.
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    // Filling reached without a command line before it (configuration mode, an edit's
    // content) still answers in the prompt's state; a yes/no question set its own.
    completion_state_t *comstate = &server_cb->completion_state;
    if (comstate->cmdstate != mode) {
        const bool parm = mode == COMPLETION_MODE_PARM;
        set_completion_state(comstate, parm ? comstate->cmdobj : nullptr,
                             parm ? comstate->cmdcurparm : nullptr, mode);
    }
    SecretRead guard(server_cb->cli_gl, password, secret);
    // The read runs the event loop: the session may close or its record be retired while
    // the user thinks. Its name is taken now, as the record may not tell it afterwards.
    const std::string name = C(get_session_name(session_cb));
    const bool was_connected = session_connected(session_cb);
    bool lost = false;
    xmlChar *line = nullptr;
    for (;;) {
        lost = false;
        line = get_cmd_line(server_cb, session_cb, res, &lost);
        if (session_cb_closed_during_read(server_cb, session_cb, was_connected,
                                          name.c_str())) {
            if (dropped != nullptr) {
                *dropped = true;
            }
            *res = STATUS_SESSION_DROPPED;
            return nullptr;
        }
        // Another session that closed ended the read: this question is still open.
        if (line != nullptr || lost || *res != STATUS_READ_FAILED ||
            gl_return_status(server_cb->cli_gl) != GLR_TIMEOUT || mgr_shutdown_requested()) {
            break;
        }
    }
    if (lost && dropped != nullptr) {
        *dropped = true;
    }
    if (line == nullptr) {
        if (*res == STATUS_OK) {
            *res = STATUS_READ_FAILED;
        }
        return nullptr;
    }
    while (*line != 0 && xml_isspace(*line)) {
        ++line;
    }
    return line;
}

// What a question that cannot be put says instead: the missing node by its path.
void report_unasked(const char *what, obj_template_t *obj) {
    xmlChar *path = nullptr;
    (void)obj_gen_object_id(obj, &path);
    log_error("\nError: missing %s '%s': input is not a terminal, nothing is asked", what,
              path != nullptr ? C(path) : C(obj_get_name(obj)));
    free(path);
}

bool is_answer(const xmlChar *text, const char *code) {
    size_t n = strlen(code);
    return strncasecmp(C(text), code, n) == 0;
}

void brief_help(session_cb_t *session_cb, obj_template_t *obj) {
    obj_dump_template(obj, HELP_MODE_NORMAL, 0, session_settings(session_cb)->defindent);
    log_stdout("\n");
}

void full_help(obj_template_t *obj) {
    obj_dump_template(obj, HELP_MODE_FULL, 0, 0);
    log_stdout("\n");
}

// The default shown for a parameter: the old value, else the schema default (every
// default of a leaf-list, in schema order).
std::string shown_default(obj_template_t *parm, val_value_t *oldval) {
    if (oldval != nullptr) {
        xmlChar *text = val_make_sprintf_string(oldval);
        std::string out = text != nullptr ? C(text) : "";
        free(text);
        return out;
    }
    if (obj_is_leaf_list(parm)) {
        std::string out;
        const qorv_list_t *defs = obj_get_defaults(parm);
        for (const qorv_lmem_t *m = defs != nullptr ? qorv_first_lmem(defs) : nullptr;
             m != nullptr; m = qorv_next_lmem(m)) {
            out += out.empty() ? "" : ", ";
            out += C(m->str);
        }
        return out;
    }
    const xmlChar *def = obj_get_default(parm);
    return def != nullptr ? C(def) : "";
}

// Print the question of one parameter; the default in brackets comes back.
std::string ask_parm(obj_template_t *parm, val_value_t *oldval, bool confirm) {
    const qorv_btype_t btyp = obj_get_basetype(parm);
    const xmlChar *name = obj_get_name(parm);
    const xmlChar *typestr = obj_get_typestr(parm);
    if (btyp == QORV_BT_EMPTY) {
        log_stdout("\nShould flag %s be set? [Y, N]", C(name));
        log_stdout(oldval != nullptr ? " [Y]" : " [N]");
        return oldval != nullptr ? "Y" : "N";
    }
    if (not_plain_text(btyp)) {
        log_stdout("\nEnter value for %s <%s>", C(typestr), C(name));
        if (oldval != nullptr) {
            log_stdout(" [%s contents not shown]", C(typestr));
        }
        return "";
    }
    const xmlChar *tname = typ_get_name(obj_get_typdef(parm));
    if (tname == nullptr) {
        tname = typ_get_btype_name(btyp);
    }
    log_stdout(confirm ? "\nConfirm %s value for %s <%s>" : "\nEnter %s value for %s <%s>",
               C(tname), C(typestr), C(name));
    std::string def = shown_default(parm, oldval);
    if (!def.empty()) {
        // An old password is offered, never shown.
        log_stdout(" [%s]", obj_is_password(parm) ? "****" : def.c_str());
    }
    return obj_is_password(parm) ? (oldval != nullptr ? def : "") : def;
}

// The answer's value into the set; "check" asks before a bad value is used.
status_t store_answer(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      obj_template_t *parm, val_value_t *valset, const xmlChar *text,
                      bool *dropped, bool *again) {
    *again = false;
    const qorv_baddata_t baddata = session_settings(session_cb)->baddata;
    status_t res = cli_parse_parm_ex(server_cb->runstack_context, valset, parm, text, true,
                                     baddata);
    if (res == STATUS_OK) {
        return res;
    }
    switch (baddata) {
    case QORV_BAD_DATA_IGNORE:
    case QORV_BAD_DATA_WARN: return res;
    case QORV_BAD_DATA_ERROR:
        log_error("\nError: set parameter '%s' failed (%s)\n", C(obj_get_name(parm)),
                  get_error_string(res));
        return res;
    case QORV_BAD_DATA_CHECK: break;
    default: return set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
    }
    if (res < 124 || res == STATUS_MISSING_PARAMETER || res == STATUS_EOF_REACHED) {
        return res;
    }
    std::string saved = C(text);
    log_stdout("\nError: parameter '%s' value '%s' is invalid\nShould this value be used "
               "anyway? [Y, N] [N]",
               C(obj_get_name(parm)), shown(text).c_str());
    for (;;) {
        status_t rres = STATUS_OK;
        const xmlChar *answer = read_answer(server_cb, session_cb, dropped, &rres);
        if (answer == nullptr) {
            return rres;
        }
        if (*answer == 'Y' || *answer == 'y') {
            return cli_parse_parm_ex(server_cb->runstack_context, valset, parm, X(saved.c_str()),
                                     true, QORV_BAD_DATA_IGNORE);
        }
        if (*answer == 0 || *answer == 'N' || *answer == 'n') {
            *again = true;
            return STATUS_OK;
        }
        if (is_answer(answer, "?c")) {
            log_stdout("\n%s command canceled\n", rpc_name(server_cb, rpc));
            return STATUS_CANCELED;
        }
        if (is_answer(answer, "?s")) {
            log_stdout("\n%s parameter skipped\n", C(obj_get_name(parm)));
            return STATUS_SKIPPED;
        }
        if (is_answer(answer, "??")) {
            full_help(parm);
        } else if (*answer == '?') {
            brief_help(session_cb, parm);
        } else {
            log_stdout("\nInvalid input.");
        }
    }
}

// Parameters of an RPC or action input count as writable: the core library marks only
// datastore nodes as configuration.
bool writable(obj_template_t *obj) {
    if (obj_get_config_flag_deep(obj)) {
        return true;
    }
    for (obj_template_t *p = obj; p != nullptr; p = obj_get_parent(p)) {
        if (obj_is_rpc_input(p)) {
            return true;
        }
    }
    return false;
}

// Asked without being optional: a mandatory node, or a container without presence that
// holds one (the <source> of <get-config>), which is filled without the yes/no question.
bool must_be_there(obj_template_t *obj) {
    return obj_is_mandatory(obj) || (obj_get_objtype(obj) == OBJ_TYP_CONTAINER &&
                                     !obj_is_presence(obj) && obj_has_mandatory_children(obj));
}

bool eligible(obj_template_t *obj) {
    return writable(obj) && !obj_is_abstract(obj) &&
           obj_get_status(obj) != QORV_YSTATUS_OBSOLETE;
}

val_value_t *new_child(obj_template_t *obj, val_value_t *parent) {
    val_value_t *child = val_new_value();
    if (child == nullptr) {
        log_error("\nError: malloc of new value failed");
        return nullptr;
    }
    val_init_from_template(child, obj);
    val_add_child(child, parent);
    return child;
}

}  // namespace

/* ---- one parameter ---- */

status_t get_parm(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                  obj_template_t *parm, val_value_t *valset, val_value_t *oldvalset,
                  bool *dropped, bool *skip_rest) {
    if (dropped != nullptr) {
        *dropped = false;
    }
    if (skip_rest != nullptr) {
        *skip_rest = false;
    }
    // A list key is never optional: an entry without it is no entry.
    if (!obj_is_mandatory(parm) && !obj_is_key(parm) && !server_cb->get_optional) {
        return STATUS_SKIPPED;
    }
    const xmlChar *name = obj_get_name(parm);
    const xmlChar *modname = obj_get_mod_name(parm);
    if (obj_is_leaf_list(parm) && server_cb->leaflist_repeat &&
        val_find_child(valset, modname, name) != nullptr) {
        return STATUS_SKIPPED;
    }
    if (!fill_can_ask(server_cb)) {
        // Asked for with get-optional on, an optional one simply stays out.
        if (!obj_is_mandatory(parm) && !obj_is_key(parm)) {
            return STATUS_SKIPPED;
        }
        report_unasked("parameter", parm);
        return STATUS_MISSING_PARAMETER;
    }
    val_value_t *oldval =
        oldvalset != nullptr ? val_find_child(oldvalset, modname, name) : nullptr;
    const bool password = obj_is_password(parm);
    const bool confirm = obj_is_confirm_data(parm) && server_cb->confirm_count != 0;
    const qorv_btype_t btyp = obj_get_basetype(parm);

    for (;;) {
        if (server_cb->fill_headers && obj_is_data(parm) && !obj_is_rpcio(parm)) {
            xmlChar *path = nullptr;
            if (obj_gen_object_id(parm, &path) == STATUS_OK) {
                log_stdout("\nFilling %s %s %s:",
                           obj_is_key(parm) ? "key"
                           : password       ? "password"
                           : obj_is_mandatory(parm) ? "mandatory"
                                                    : "optional",
                           C(obj_get_typestr(parm)), C(path));
            }
            free(path);
        }
        std::string def = ask_parm(parm, oldval, confirm);
        set_completion_state_curparm(&server_cb->completion_state, parm);
        status_t res = STATUS_OK;
        const xmlChar *answer = read_answer(server_cb, session_cb, dropped, &res,
                                            password || obj_is_confirm_data(parm), password);
        if (answer == nullptr) {
            return res;
        }
        if (is_answer(answer, "??")) {
            full_help(parm);
            continue;
        }
        if (is_answer(answer, "?c")) {
            log_stdout("\n%s command canceled", rpc_name(server_cb, rpc));
            return STATUS_CANCELED;
        }
        if (is_answer(answer, "?s")) {
            if ((answer[2] == 'e' || answer[2] == 'E') && skip_rest != nullptr) {
                *skip_rest = true;
            }
            log_stdout("\n%s parameter skipped", C(name));
            return STATUS_SKIPPED;
        }
        if (*answer == '?') {
            brief_help(session_cb, parm);
            continue;
        }
        if (btyp == QORV_BT_EMPTY) {
            bool set = false;
            if (*answer == 0) {
                set = def == "Y";
            } else if (*answer == 'Y' || *answer == 'y') {
                set = true;
            } else if (*answer == 'N' || *answer == 'n') {
                set = false;
            } else if (oldval != nullptr) {
                set = true;
            } else {
                return STATUS_WRONG_VALUE;
            }
            if (!set) {
                return STATUS_OK;
            }
            return cli_parse_parm(server_cb->runstack_context, valset, parm, nullptr, true);
        }
        std::string text = C(answer);
        if (text.empty()) {
            if (oldval != nullptr) {
                val_value_t *copy = val_clone(oldval);
                if (copy == nullptr) {
                    return STATUS_INTERNAL_MEM;
                }
                val_add_child(copy, valset);
                return STATUS_OK;
            }
            if (!def.empty()) {
                if (obj_is_leaf_list(parm)) {
                    return STATUS_OK;
                }
                text = def;
            } else if (not_plain_text(btyp)) {
                return STATUS_DATA_MISSING;
            }
        }
        bool again = false;
        res = store_answer(server_cb, session_cb, rpc, parm, valset, X(text.c_str()), dropped,
                           &again);
        if (res == STATUS_OK && !again) {
            return res;
        }
        if (!again) {
            // A type that refuses the empty string means the answer is missing.
            return text.empty() ? static_cast<status_t>(STATUS_DATA_MISSING) : res;
        }
    }
}

namespace {

// A yes/no question has a completion state of its own; asked while a command is being
// filled, the fill's value prompts go on in theirs afterwards, on every way out.
class YesNoState {
public:
    explicit YesNoState(completion_state_t *comstate)
        : comstate_(comstate), rpc_(comstate->cmdobj), parm_(comstate->cmdcurparm),
          filling_(comstate->cmdstate == COMPLETION_MODE_PARM) {
        set_completion_state(comstate_, nullptr, nullptr, COMPLETION_MODE_YESNO);
    }
    ~YesNoState() {
        if (filling_) {
            set_completion_state(comstate_, rpc_, parm_, COMPLETION_MODE_PARM);
        }
    }
    YesNoState(const YesNoState &) = delete;
    YesNoState &operator=(const YesNoState &) = delete;

private:
    completion_state_t *comstate_;
    obj_template_t *rpc_;
    obj_template_t *parm_;
    bool filling_;
};

}  // namespace

status_t get_yesno(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *prompt,
                   const xmlChar *name, uint32_t defcode, uint32_t *retcode) {
    if (server_cb == nullptr || retcode == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // While a test suite runs, and when nobody can answer, the answer is no: nothing
    // optional is added and nothing doubtful is sent.
    if (tessor_ut_active(server_cb) || !fill_can_ask(server_cb)) {
        *retcode = YESNO_NO;
        return STATUS_OK;
    }
    log_stdout("\n%s", prompt != nullptr ? C(prompt) : "");
    if (name != nullptr) {
        log_stdout("'%s'?", C(name));
    }
    log_stdout("\nEnter Y for yes, N for no, or C to cancel:");
    log_stdout(defcode == YESNO_NO ? " [default: N]" : " [default: Y]");
    YesNoState question(&server_cb->completion_state);
    for (;;) {
        status_t res = STATUS_OK;
        bool dropped = false;
        const xmlChar *answer = read_answer(server_cb, session_cb, &dropped, &res, false,
                                            false, COMPLETION_MODE_YESNO);
        if (answer == nullptr) {
            return res;
        }
        switch (*answer) {
        case 0: *retcode = defcode == YESNO_NO ? YESNO_NO : YESNO_YES; return STATUS_OK;
        case 'C':
        case 'c': *retcode = YESNO_CANCEL; return STATUS_OK;
        case 'N':
        case 'n': *retcode = YESNO_NO; return STATUS_OK;
        case 'Y':
        case 'y': *retcode = YESNO_YES; return STATUS_OK;
        default: log_stdout("\nError: invalid value '%s'\n", shown(answer).c_str()); break;
        }
    }
}

/* ---- choices ---- */

namespace {

// The case of 'choic' that a node of 'valset' already belongs to (a case given on the
// command line), or NULL.
obj_template_t *chosen_case(obj_template_t *choic, val_value_t *valset) {
    for (val_value_t *v = val_get_first_child(valset); v != nullptr; v = val_get_next_child(v)) {
        for (obj_template_t *o = v->obj; o != nullptr && o != valset->obj;
             o = obj_get_parent(o)) {
            if (obj_get_parent(o) == choic) {
                return o;
            }
        }
    }
    return nullptr;
}

// A "Filling ..." line with the object's path, when someone is asked.
void fill_header(server_cb_t *server_cb, const char *format, const char *what,
                 obj_template_t *obj) {
    if (!fill_can_ask(server_cb)) {
        return;
    }
    xmlChar *path = nullptr;
    const status_t res = obj_gen_object_id(obj, &path);
    if (res != STATUS_OK) {
        log_error("\nError: generate object ID failed (%s)", get_error_string(res));
        return;
    }
    if (what != nullptr) {
        log_stdout(format, what, C(path));
    } else {
        log_stdout(format, C(path));
    }
    free(path);
}

// Whether a case already chosen still lacks a node that would be asked.
bool case_lacks(server_cb_t *server_cb, obj_template_t *cas, val_value_t *valset) {
    for (obj_template_t *c = obj_first_child(cas); c != nullptr; c = obj_next_child(c)) {
        if (eligible(c) && (server_cb->get_optional || must_be_there(c)) &&
            val_find_child(valset, obj_get_mod_name(c), obj_get_name(c)) == nullptr) {
            return true;
        }
    }
    return false;
}

// A case worth a line of the menu: one of its children can be written.
bool shown_case(obj_template_t *cas) {
    for (obj_template_t *c = obj_first_child(cas); c != nullptr; c = obj_next_child(c)) {
        if (writable(c) && !obj_is_abstract(c)) {
            return true;
        }
    }
    return false;
}

// A case that can be filled.
bool fillable_case(obj_template_t *cas) {
    return eligible(cas) && obj_first_child(cas) != nullptr;
}

}  // namespace

status_t get_case(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *cas,
                  val_value_t *valset, val_value_t *oldvalset, bool iswrite, bool iskey,
                  bool *dropped) {
    if (!writable(cas) || obj_is_abstract(cas)) {
        log_stdout("\nError: No writable objects to fill for this case");
        return STATUS_SKIPPED;
    }
    if (server_cb->fill_headers && obj_is_data(cas)) {
        fill_header(server_cb, "\nFilling %s case %s:",
                    obj_is_mandatory(obj_get_parent(cas)) ? "mandatory" : "optional", cas);
    }
    const bool saved = server_cb->get_optional;
    obj_template_t *only = obj_first_child(cas);
    if (only != nullptr && obj_next_child(only) == nullptr &&
        obj_get_basetype(only) == QORV_BT_EMPTY &&
        val_find_child(valset, obj_get_mod_name(only), obj_get_name(only)) == nullptr) {
        return cli_parse_parm(server_cb->runstack_context, valset, only, nullptr, true);
    }
    status_t res =
        fill_valset(server_cb, session_cb, cas, valset, oldvalset, iswrite, iskey, dropped);
    server_cb->get_optional = saved;
    return res;
}

status_t get_choice(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    obj_template_t *choic, val_value_t *valset, val_value_t *oldvalset,
                    bool iswrite, bool iskey, bool *dropped) {
    if (iswrite && (!writable(choic) || obj_is_abstract(choic))) {
        log_stdout("\nError: choice '%s' has no configurable parameters",
                   C(obj_get_name(choic)));
        return STATUS_ACCESS_DENIED;
    }
    if (server_cb->fill_headers && obj_is_data(choic)) {
        fill_header(server_cb, "\nFilling choice %s:", nullptr, choic);
    }
    const bool saved = server_cb->get_optional;
    struct Restore {
        server_cb_t *scb;
        bool value;
        ~Restore() { scb->get_optional = value; }
    } restore{server_cb, saved};
    const bool mandatory = obj_is_mandatory(choic);
    if (mandatory && iswrite) {
        server_cb->get_optional = true;
    }
    // A case given on the command line: only what it still lacks is asked.
    if (obj_template_t *set = chosen_case(choic, valset)) {
        if (!server_cb->get_optional && !iswrite) {
            return STATUS_OK;
        }
        if (!case_lacks(server_cb, set, valset)) {
            return STATUS_OK;
        }
        if (fill_can_ask(server_cb)) {
            log_stdout("\nEnter more parameters to complete the choice:");
        }
        // 2001 here is a gap the user left in the case: passed on.
        return fill_valset_val(server_cb, session_cb, set, valset, oldvalset, iswrite, iskey,
                               dropped);
    }
    if (!server_cb->get_optional && !iswrite) {
        return STATUS_SKIPPED;
    }
    // The menu numbers the cases that show a writable child; only those that can be
    // filled are taken.
    std::vector<obj_template_t *> menu;
    bool any_fillable = false;
    for (obj_template_t *cas = obj_first_child(choic); cas != nullptr; cas = obj_next_child(cas)) {
        if (shown_case(cas)) {
            menu.push_back(cas);
        }
        any_fillable = any_fillable || fillable_case(cas);
    }
    if (!any_fillable) {
        return STATUS_SKIPPED;
    }
    obj_template_t *chosen = nullptr;
    obj_template_t *single = nullptr;
    uint32_t fillable = 0;
    for (obj_template_t *cas = obj_first_child(choic); cas != nullptr; cas = obj_next_child(cas)) {
        if (fillable_case(cas)) {
            single = cas;
            ++fillable;
        }
    }
    if (mandatory && fillable == 1) {
        chosen = single;
    } else {
        if (!fill_can_ask(server_cb)) {
            if (!mandatory) {
                return STATUS_SKIPPED;
            }
            report_unasked("choice", choic);
            return STATUS_MISSING_PARAMETER;
        }
        log_stdout("\nEnter the number of the selected case statement:\n");
        if (!mandatory) {
            log_stdout("\n  0: skip optional choice '%s'", C(obj_get_name(choic)));
        }
        for (size_t i = 0; i < menu.size(); ++i) {
            log_stdout("\n  %zu: case %s:", i + 1, C(obj_get_name(menu[i])));
            for (obj_template_t *c = obj_first_child(menu[i]); c != nullptr;
                 c = obj_next_child(c)) {
                if (writable(c) && !obj_is_abstract(c)) {
                    log_stdout("\n       %s %s", C(obj_get_typestr(c)), C(obj_get_name(c)));
                }
            }
        }
        log_stdout("\n");
        obj_template_t *defcase = obj_get_default_case(choic);
        const size_t low = mandatory ? 1 : 0;
        const size_t high = menu.size();
        for (;;) {
            if (defcase != nullptr) {
                log_stdout("\nEnter choice number [%zu - %zu], [ENTER] for default (%s): ", low,
                           high, C(obj_get_name(defcase)));
            } else {
                log_stdout("\nEnter case number [%zu - %zu]: ", low, high);
            }
            status_t res = STATUS_OK;
            const xmlChar *answer = read_answer(server_cb, session_cb, dropped, &res);
            if (answer == nullptr) {
                return res;
            }
            if (*answer == 0) {
                if (defcase == nullptr) {
                    log_stdout("\nError: Choice does not have a default case\n");
                    continue;
                }
                chosen = defcase;
                break;
            }
            if (is_answer(answer, "??")) {
                full_help(choic);
                continue;
            }
            if (is_answer(answer, "?c")) {
                log_stdout("\n%s command canceled\n", rpc_name(server_cb, rpc));
                return STATUS_CANCELED;
            }
            if (is_answer(answer, "?s")) {
                log_stdout("\n%s choice skipped\n", C(obj_get_name(choic)));
                return STATUS_SKIPPED;
            }
            if (*answer == '?') {
                brief_help(session_cb, choic);
                continue;
            }
            // A number out of range is an invalid answer, never a wrapped one.
            errno = 0;
            char *end = nullptr;
            unsigned long long num = strtoull(C(answer), &end, 10);
            bool numeric = end != C(answer) && *end == 0 && errno == 0 && answer[0] != '-';
            if (!numeric && end == C(answer)) {
                num = 0;
                numeric = true;
            }
            if (numeric && num == 0) {
                if (mandatory) {
                    // Name what was typed: a word counts as 0 but is not "0".
                    log_stdout("\nError: invalid case number '%s'", shown(answer).c_str());
                    continue;
                }
                log_stdout("\nChoice '%s' skipped\n", C(obj_get_name(choic)));
                return STATUS_SKIPPED;
            }
            if (!numeric || num > high) {
                log_stdout("\nError: invalid value '%s'\n", shown(answer).c_str());
                continue;
            }
            chosen = menu[num - 1];
            break;
        }
        // A case on the menu, or the default case, with nothing that can be filled.
        if (!fillable_case(chosen)) {
            log_stdout("\nError: No case to fill for this choice");
            return STATUS_SKIPPED;
        }
    }
    status_t res =
        get_case(server_cb, session_cb, chosen, valset, oldvalset, iswrite, iskey, dropped);
    // A case with nothing writable is no failure; a case whose fill left a gap stays 2001.
    if (res == STATUS_SKIPPED && (!writable(chosen) || obj_is_abstract(chosen))) {
        res = STATUS_OK;
    }
    return res;
}

/* ---- one level ---- */

status_t fill_valset_val(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                         val_value_t *valset, val_value_t *oldvalset, bool iswrite, bool iskey,
                         bool *dropped) {
    obj_template_t *level = obj_is_case(rpc) ? rpc : valset->obj;
    if (level == nullptr) {
        return STATUS_INTERNAL_VAL;
    }
    // A nested level (a container, a list entry) hands the name back as it found it.
    struct RestoreName {
        server_cb_t *scb;
        const xmlChar *before;
        ~RestoreName() { scb->filled_cmd_name = before; }
    } restore_name{server_cb, server_cb->filled_cmd_name};
    if (obj_is_rpc(rpc) || obj_is_action(rpc)) {
        server_cb->filled_cmd_name = obj_get_name(rpc);
    }
    // An RPC or action level is filled from its input: the parameters are the children
    // of the RPC's or action's own node; its output is no part of a request.
    const bool operation = obj_is_rpc(level) || obj_is_action(level);
    obj_template_t *walk = operation ? obj_get_input(level) : level;
    if (walk == nullptr) {
        return STATUS_OK;
    }
    if (server_cb->fill_headers && !operation && !obj_is_rpcio(level) && !obj_is_case(level) &&
        (!obj_is_data(level) || iswrite || iskey)) {
        fill_header(server_cb, "\nFilling %s %s:", C(obj_get_typestr(level)), level);
    }
    // A list entry gets its keys first, in key order, whatever their place in the schema.
    std::vector<obj_template_t *> children;
    const bool list = obj_is_list(walk);
    if (list) {
        for (obj_key_t *key = obj_first_key(walk); key != nullptr; key = obj_next_key(key)) {
            if (key->keyobj != nullptr) {
                children.push_back(key->keyobj);
            }
        }
    }
    for (obj_template_t *child = obj_first_child(walk); child != nullptr;
         child = obj_next_child(child)) {
        if (!(list && obj_is_key(child))) {
            children.push_back(child);
        }
    }
    bool skip_rest = false;
    // An edit's content that lacks a node the user skipped (a mandatory node, a key, a
    // case begun) is incomplete: reported as 2001 once the level is walked.
    bool incomplete = false;
    for (obj_template_t *child : children) {
        const obj_type_t typ = obj_get_objtype(child);
        if (typ == OBJ_TYP_ACTION || typ == OBJ_TYP_NOTIF || typ == OBJ_TYP_RPC) {
            continue;
        }
        if (obj_is_data_db(child) && !obj_is_config(child)) {
            continue;
        }
        // The client's own parameters depend on each other only through the input, so
        // their when-statements can be decided here; a server's may look at its data.
        if (obj_get_mod(child) == get_tessor_mod() && !obj_is_data_db(child) &&
            !obj_in_notif(child) && obj_has_when(child)) {
            bool present = true;
            if (val_check_obj_when(valset, child, nullptr, &present) == STATUS_OK && !present) {
                log_debug2("\ntessor_cmd: skip child '%s:%s' due to false when-stmt",
                           C(obj_get_mod_name(child)), C(obj_get_name(child)));
                continue;
            }
        }
        bool ask;
        if (server_cb->get_optional) {
            ask = !iskey || obj_is_key(child);
        } else if (!iswrite && !obj_is_action(level) && !obj_is_sm_rpc(level) &&
                   xml_strcmp(obj_get_name(level), X("action")) != 0) {
            ask = false;
        } else {
            ask = eligible(child) &&
                  (!iskey || obj_is_key(child)) &&
                  (must_be_there(child) || obj_is_key(child));
        }
        const xmlChar *name = obj_get_name(child);
        const xmlChar *modname = obj_get_mod_name(child);
        if (!ask) {
            if (oldvalset != nullptr && !(iskey && !obj_is_key(child)) &&
                val_find_child(valset, modname, name) == nullptr) {
                val_value_t *old = val_find_child(oldvalset, modname, name);
                if (old != nullptr) {
                    val_value_t *copy = val_clone(old);
                    if (copy == nullptr) {
                        return STATUS_INTERNAL_MEM;
                    }
                    val_add_child(copy, valset);
                }
            }
            continue;
        }
        if (skip_rest && !must_be_there(child)) {
            log_stdout("\n%s parameter skipped", C(name));
            continue;
        }
        status_t res = STATUS_OK;
        switch (typ) {
        case OBJ_TYP_ANYXML:
        case OBJ_TYP_LEAF:
        case OBJ_TYP_ANYDATA:
            if (val_find_child(valset, modname, name) != nullptr) {
                break;
            }
            res = get_parm(server_cb, session_cb, rpc, child, valset, oldvalset, dropped,
                           &skip_rest);
            if (res == STATUS_OK && obj_is_confirm_data(child) &&
                server_cb->confirm_data_retries != 0) {
                // Asked again until two answers agree; the first is set aside.
                for (;;) {
                    val_value_t *first = val_find_child(valset, modname, name);
                    if (first == nullptr) {
                        break;
                    }
                    val_remove_child(first);
                    ++server_cb->confirm_count;
                    res = get_parm(server_cb, session_cb, rpc, child, valset, oldvalset,
                                   dropped, &skip_rest);
                    val_value_t *second = val_find_child(valset, modname, name);
                    if (res != STATUS_OK || second == nullptr) {
                        val_free_value(first);
                        break;
                    }
                    bool same = val_compare(first, second) == 0;
                    val_free_value(first);
                    if (same) {
                        break;
                    }
                    log_info("\nValues do not match. Try again.");
                    if (server_cb->confirm_count >= server_cb->confirm_data_retries) {
                        log_warn("\nWarning: Failed to confirm the data. Canceling operation");
                        val_remove_child(second);
                        val_free_value(second);
                        res = STATUS_CANCELED;
                        break;
                    }
                }
                server_cb->confirm_count = 0;
            }
            incomplete = incomplete || (res == STATUS_SKIPPED &&
                                        (must_be_there(child) || obj_is_key(child)));
            break;
        case OBJ_TYP_CONTAINER:
        case OBJ_TYP_RPCIO: {
            if (val_find_child(valset, modname, name) != nullptr) {
                break;
            }
            if (typ == OBJ_TYP_CONTAINER && !must_be_there(child)) {
                uint32_t answer = YESNO_YES;
                res = get_yesno(server_cb, session_cb, X("Add optional container "), name,
                                YESNO_YES, &answer);
                if (res != STATUS_OK) {
                    break;
                }
                if (answer == YESNO_NO) {
                    break;
                }
                if (answer == YESNO_CANCEL) {
                    res = STATUS_CANCELED;
                    break;
                }
            }
            val_value_t *cval = new_child(child, valset);
            if (cval == nullptr) {
                res = STATUS_INTERNAL_MEM;
                break;
            }
            val_value_t *oldchild =
                oldvalset != nullptr ? val_find_child(oldvalset, modname, name) : nullptr;
            res = fill_valset_val(server_cb, session_cb, child, cval, oldchild, iswrite, iskey,
                                  dropped);
            incomplete = incomplete || res == STATUS_SKIPPED;
            if (res == STATUS_SKIPPED && val_child_cnt(cval) == 0) {
                // Left empty by the skip: not there, so the input check can name it.
                val_remove_child(cval);
                val_free_value(cval);
            }
            break;
        }
        case OBJ_TYP_LEAF_LIST: {
            server_cb->leaflist_repeat = true;
            for (;;) {
                const uint32_t before = val_child_cnt(valset);
                res = get_parm(server_cb, session_cb, rpc, child, valset, oldvalset, dropped,
                               &skip_rest);
                server_cb->leaflist_repeat = false;
                if (res != STATUS_OK) {
                    if (res == STATUS_SKIPPED) {
                        incomplete = incomplete ||
                                     (must_be_there(child) &&
                                      val_find_child(valset, modname, name) == nullptr);
                        res = STATUS_OK;
                    }
                    break;
                }
                // Enter at the schema defaults adds no entry: the defaults stand.
                if (val_child_cnt(valset) == before) {
                    break;
                }
                uint32_t answer = YESNO_NO;
                res = get_yesno(server_cb, session_cb, X("Add another entry for leaf-list "),
                                name, YESNO_NO, &answer);
                if (res != STATUS_OK || answer == YESNO_NO) {
                    break;
                }
                if (answer == YESNO_CANCEL) {
                    res = STATUS_CANCELED;
                    break;
                }
            }
            server_cb->leaflist_repeat = false;
            break;
        }
        case OBJ_TYP_LIST: {
            if (!obj_is_mandatory(child)) {
                uint32_t answer = YESNO_YES;
                res = get_yesno(server_cb, session_cb, X("Add optional list "), name, YESNO_YES,
                                &answer);
                if (res != STATUS_OK || answer == YESNO_NO) {
                    break;
                }
                if (answer == YESNO_CANCEL) {
                    res = STATUS_CANCELED;
                    break;
                }
            }
            for (;;) {
                val_value_t *entry = new_child(child, valset);
                if (entry == nullptr) {
                    res = STATUS_INTERNAL_MEM;
                    break;
                }
                res = fill_valset_val(server_cb, session_cb, child, entry, nullptr, iswrite,
                                      iskey, dropped);
                if (res != STATUS_OK && res != STATUS_SKIPPED) {
                    break;
                }
                incomplete = incomplete || res == STATUS_SKIPPED;
                uint32_t answer = YESNO_NO;
                res = get_yesno(server_cb, session_cb, X("Add another entry for list "), name,
                                YESNO_NO, &answer);
                if (res != STATUS_OK || answer == YESNO_NO) {
                    break;
                }
                if (answer == YESNO_CANCEL) {
                    res = STATUS_CANCELED;
                    break;
                }
            }
            break;
        }
        case OBJ_TYP_CHOICE:
            // A case given on the line is completed; otherwise the case is chosen first.
            if (obj_template_t *cas = chosen_case(child, valset)) {
                if (case_lacks(server_cb, cas, valset)) {
                    res = get_case(server_cb, session_cb, cas, valset, oldvalset, iswrite,
                                   iskey, dropped);
                }
            } else {
                res = get_choice(server_cb, session_cb, rpc, child, valset, oldvalset, iswrite,
                                 iskey, dropped);
            }
            // An optional choice passed over is no gap; a mandatory one, or a case begun
            // and left without a mandatory node, is.
            incomplete = incomplete ||
                         (res == STATUS_SKIPPED &&
                          (obj_is_mandatory(child) || chosen_case(child, valset) != nullptr));
            break;
        case OBJ_TYP_NOTIF:
        case OBJ_TYP_RPC:
        case OBJ_TYP_ACTION: break;
        default: res = set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0); break;
        }
        if (dropped != nullptr && *dropped) {
            return STATUS_OPERATION_FAILED;
        }
        if (res != STATUS_OK && res != STATUS_SKIPPED) {
            return res;
        }
    }
    return incomplete && iswrite ? static_cast<status_t>(STATUS_SKIPPED)
                                 : static_cast<status_t>(STATUS_OK);
}

status_t fill_valset(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     val_value_t *valset, val_value_t *oldvalset, bool iswrite, bool iskey,
                     bool *dropped) {
    if (server_cb == nullptr || rpc == nullptr || valset == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // An action, or an RPC of a mounted schema, addressed by a data path: its input
    // parameters are asked below its own node.
    obj_template_t *op = valset->obj;
    if (op != nullptr && (obj_is_action(op) || obj_is_sm_rpc(op))) {
        obj_template_t *input = obj_get_input(op);
        if (input == nullptr) {
            return STATUS_OPERATION_FAILED;
        }
        const bool mandatory = obj_has_mandatory_children(input);
        // A mount point with a root holds the mounted schema's nodes, not children of its own.
        const bool has_parms = obj_first_child(input) != nullptr ||
                               (obj_is_mount_point(input) && input->smroot != nullptr);
        if (has_parms && (mandatory || server_cb->get_optional)) {
            fill_header(server_cb,
                        obj_is_action(op) ? "\nFilling %s action %s:"
                                          : "\nFilling %s mounted RPC %s:",
                        mandatory ? "mandatory" : "optional", op);
        }
    }
    status_t res = fill_valset_val(server_cb, session_cb, rpc, valset, oldvalset, iswrite,
                                   iskey, dropped);
    // A command's whole input completed at the prompt is recorded as the line it makes.
    if (res == STATUS_OK && (dropped == nullptr || !*dropped) && obj_is_rpc(rpc) &&
        valset->obj == obj_get_input(rpc)) {
        (void)record_new_step_valset(server_cb, session_cb, rpc, valset);
    }
    return res;
}

/* ---- the input of a command ---- */

namespace {

// The words after the command word parsed, or failed only in a way the block lets pass
// (unknown and empty parameters while the show plug-in parses).
bool parse_passes(const server_cb_t *server_cb, status_t res) {
    return res == STATUS_OK ||
           ((server_cb->accept_unrecognised || server_cb->parse_quiet) &&
            (res == STATUS_UNKNOWN_PARAMETER || res == STATUS_EMPTY_VALUE));
}

}  // namespace

val_value_t *get_valset(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        const xmlChar *line, status_t *res) {
    if (server_cb == nullptr || rpc == nullptr || res == nullptr) {
        if (res != nullptr) {
            *res = STATUS_INTERNAL_PTR;
        }
        return nullptr;
    }
    *res = STATUS_OK;
    set_completion_state(&server_cb->completion_state, rpc, nullptr, COMPLETION_MODE_PARM);
    val_value_t *valset = nullptr;
    bool complete = false;
    bool rawrpc = false;
    bool text = false;
    for (const xmlChar *p = line; p != nullptr && *p != 0; ++p) {
        text = text || !xml_isspace(*p);
    }
    if (text) {
        valset = parse_rpc_cli(server_cb, rpc, line, res, &complete, &rawrpc);
        if (*res == STATUS_SKIPPED) {
            log_error("\nError: no parameters defined for '%s' command", C(obj_get_name(rpc)));
        } else if (!parse_passes(server_cb, *res)) {
            log_error("\nError in the parameters for '%s' command (%s)", C(obj_get_name(rpc)),
                      get_error_string(*res));
        }
    }
    obj_template_t *input = obj_get_input(rpc);
    if (input == nullptr || obj_first_child(input) == nullptr) {
        val_free_value(valset);
        // Words after a command that takes none are refused: 2001 would run the command.
        if (text && !parse_passes(server_cb, *res)) {
            *res = *res == STATUS_SKIPPED ? static_cast<status_t>(STATUS_EXTRA_PARAMETER) : *res;
            return nullptr;
        }
        *res = STATUS_SKIPPED;
        return nullptr;
    }
    if (*res == STATUS_OK && valset == nullptr) {
        valset = val_new_value();
        if (valset == nullptr) {
            *res = STATUS_INTERNAL_MEM;
            return nullptr;
        }
        val_init_from_template(valset, input);
        *res = val_add_defaults_ex(valset, server_cb->runstack_context, nullptr, false);
    }
    const session_vars_t *vars = session_settings(session_cb);
    // Input that is not a terminal is never asked: the instance check below names what
    // is missing, as in batch mode, and the next line is read as a command.
    bool gap = false;
    if (!rawrpc && *res == STATUS_OK && !complete && fill_can_ask(server_cb) &&
        (runstack_level(server_cb->runstack_context) == 0 || vars->script_input)) {
        bool dropped = false;
        *res = fill_valset(server_cb, session_cb, rpc, valset, nullptr, true, false, &dropped);
        if (dropped) {
            *res = STATUS_OPERATION_FAILED;
        }
        // A mandatory parameter skipped at its question: the instance check names it.
        gap = *res == STATUS_SKIPPED;
        if (gap) {
            *res = STATUS_OK;
        }
    }
    if (!rawrpc && *res == STATUS_OK && !complete) {
        *res = val_instance_check(valset, valset->obj);
    }
    if (gap && *res == STATUS_OK) {
        // Skipped deeper than the check looks: the command has nothing to run with.
        log_stdout("\n%s command skipped: a mandatory parameter was skipped\n",
                   C(obj_get_name(rpc)));
        *res = STATUS_CANCELED;
    }
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG3) {
        log_debug4("\nget_valset complete:\n");
        // Passwords typed on the line never reach the log.
        val_dump_value_full(valset, 0, 2, DUMP_VAL_LOG, QORV_DISPLAY_MODE_PLAIN, false, false,
                            false, false, LOG_LEVEL_DEBUG4, true);
    }
    return valset;
}

val_value_t *get_handler_valset(server_cb_t *server_cb, session_cb_t *session_cb,
                                obj_template_t *rpc, const xmlChar *line, status_t *res) {
    val_value_t *valset = get_valset(server_cb, session_cb, rpc, line, res);
    if (*res == STATUS_SKIPPED) {
        *res = STATUS_OK;
    } else if (*res != STATUS_OK) {
        val_free_value(valset);
        valset = nullptr;
    }
    return valset;
}

val_value_t *fill_value(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                        obj_template_t *parm, val_value_t *oldval, status_t *res,
                        bool *dropped) {
    const obj_type_t typ = obj_get_objtype(parm);
    if (typ != OBJ_TYP_ANYXML && typ != OBJ_TYP_LEAF && typ != OBJ_TYP_LEAF_LIST &&
        typ != OBJ_TYP_ANYDATA) {
        *res = set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        return nullptr;
    }
    if (obj_is_abstract(parm)) {
        log_error("\nError: no access to abstract objects");
        *res = STATUS_MAX_ACCESS_EXCEEDED;
        return nullptr;
    }
    if (oldval != nullptr) {
        val_value_t *copy = val_clone(oldval);
        if (copy == nullptr) {
            log_error("\nError: malloc failed");
            *res = STATUS_INTERNAL_MEM;
            return nullptr;
        }
        if (copy->obj != parm) {
            val_set_qname(copy, obj_get_nsid(parm), obj_get_name(parm));
        }
        *res = STATUS_OK;
        return copy;
    }
    if (!fill_can_ask(server_cb)) {
        report_unasked("value", parm);
        *res = STATUS_MISSING_PARAMETER;
        return nullptr;
    }
    obj_template_t *parentobj = obj_get_real_parent(parm);
    if (parentobj == nullptr) {
        parentobj = qorv_get_gen_container();
    }
    val_value_t *parent = val_new_value();
    if (parent == nullptr) {
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    val_init_from_template(parent, parentobj);
    server_cb->filled_cmd_name = rpc != nullptr ? obj_get_name(rpc) : nullptr;
    const bool saved = server_cb->get_optional;
    server_cb->get_optional = true;
    bool skip_rest = false;
    *res = get_parm(server_cb, session_cb, rpc, parm, parent, nullptr, dropped, &skip_rest);
    server_cb->get_optional = saved;
    server_cb->filled_cmd_name = nullptr;
    val_value_t *val = nullptr;
    if (*res == STATUS_SKIPPED) {
        *res = STATUS_OK;
    } else if (*res == STATUS_OK) {
        val = val_get_first_child(parent);
        if (val != nullptr) {
            val_remove_child(val);
        }
    }
    val_free_value(parent);
    return val;
}
