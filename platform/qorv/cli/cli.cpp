// Command-line parsers: program arguments and command parameters.
#include "qorv/cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/tk.h"
#include "qorv/xml_rd.h"
#include "qorv/xmlns.h"
#include "qorv/xml_val.h"
#include "util/read_file.h"
#include "val/val_internal.h"

namespace {

// Parameter files are bounded like every outside input.
constexpr size_t kMaxParmFile = 16u * 1024 * 1024;

bool is_flag_obj(obj_template_t *obj) { return obj_is_leaf(obj) && obj_get_basetype(obj) == QORV_BT_EMPTY; }

// Whether a loaded value is the parameter's own element: its name, in no namespace or
// in the parameter's.
bool names_parm(const val_value_t *val, obj_template_t *parm) {
    const xmlChar *name = obj_get_name(parm);
    return val_name(val) && name && std::strcmp(CE(val_name(val)), CE(name)) == 0 &&
           (val->nsid == 0 || val->nsid == obj_get_nsid(parm));
}

// 'val' as the content of the anyxml parameter 'parm': a holder node of the parameter with
// 'val' as its only child; 'val' is freed on failure.
val_value_t *hold_in_parm(val_value_t *val, obj_template_t *parm, status_t *res) {
    val_value_t *holder = val_new_value();
    if (!holder) {
        val_free_value(val);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    val_init_from_template(holder, parm);
    holder->res = val->res;
    val_add_child(val, holder);
    return holder;
}

// The tree of an XML text read against 'parm' without a word; NULL when it is no
// well-formed XML. 'res' receives the reader's status.
val_value_t *read_quietly(obj_template_t *parm, const std::string &text, status_t *res) {
    xml_rd_opts_t ropts{};
    ropts.quiet = true;
    xml_rd_t *rd = xml_rd_new(parm, &ropts, res);
    if (!rd) return nullptr;
    *res = xml_rd_feed(rd, text.data(), text.size());
    val_value_t *val = nullptr;
    if (*res == STATUS_OK) *res = xml_rd_finish(rd, &val);
    xml_rd_free(rd);
    return val;
}

// The XML text of an anyxml parameter, read, when the schema refuses some of its values
// as data; NULL otherwise (the caller's loader reads it as usual). Such content is no
// data and goes out as written: an empty element is a subtree filter's selection node,
// or the target of a delete or remove operation.
val_value_t *read_anyxml_as_written(obj_template_t *parm, const std::string &text) {
    if (!obj_is_anyxml(parm)) return nullptr;
    status_t res = STATUS_OK;
    val_value_t *val = read_quietly(parm, text, &res);
    if (res == STATUS_OK) {
        val_free_value(val);
        return nullptr;
    }
    return val;
}

// A container parameter's XML text written without its namespace ("source=<running/>",
// "source=<source><running/></source>") in the parameter's namespace, where that makes it
// the parameter; otherwise the text unchanged.
std::string in_parm_namespace(obj_template_t *parm, const std::string &text) {
    if (!obj_is_container(parm) || obj_is_anyxml(parm)) return text;
    status_t res = STATUS_OK;
    val_value_t *val = read_quietly(parm, text, &res);
    const bool bound = val && val->obj == parm;
    val_free_value(val);
    const xmlChar *ns = xmlns_get_ns_name(obj_get_nsid(parm));
    const xmlChar *name = obj_get_name(parm);
    if (bound || !ns || !name) return text;
    std::string decl = " xmlns=\"";
    qorv_val::xml_escape(CE(ns), true, decl);
    decl += "\"";
    // The text starts with '<' (see make_value); its first element names itself or the content.
    const size_t end = text.find_first_of(" \t\r\n/>", 1);
    std::string fixed = end != std::string::npos && text.compare(1, end - 1, CE(name)) == 0
                            ? text.substr(0, end) + decl + text.substr(end)
                            : "<" + std::string(CE(name)) + decl + ">" + text + "</" + CE(name) + ">";
    val = read_quietly(parm, fixed, &res);
    const bool fits = val && val->obj == parm;
    val_free_value(val);
    return fits ? fixed : text;
}

// What kind of text a value came as.
enum class ValKind { Plain, Quoted, VarRef, Xml, Json };

struct Parser {
    runstack_context_t *rcxt;
    const cli_parse_opts_t *opts;
    val_value_t *valset;
    status_t first = STATUS_OK;

    void note(status_t res) {
        if (first == STATUS_OK) first = res;
    }

    bool quiet(status_t res) const {
        return opts->allow_unknown && (res == STATUS_UNKNOWN_PARAMETER || res == STATUS_EMPTY_VALUE ||
                                       res == STATUS_MULTIPLE_MATCHES_FOUND);
    }

    obj_template_t *find_parm(const std::string &name, status_t *res) {
        std::string modname, local = name;
        size_t colon = name.find(':');
        if (colon != std::string::npos) {
            modname = name.substr(0, colon);
            local = name.substr(colon + 1);
        }
        *res = STATUS_OK;
        if (!modname.empty() && !qorv_find_module(X(modname), nullptr)) {
            // A prefix rather than a module name.
            qorv_module_t *mod = qorv_find_module_by_prefix(X(modname));
            if (mod) modname = CE(qorv_get_modname(mod));
        }
        if (local.empty()) {
            *res = STATUS_UNKNOWN_PARAMETER;
            return nullptr;
        }
        obj_template_t *obj = obj_find_child_ex(opts->obj, modname.empty() ? nullptr : X(modname), X(local),
                                                opts->autocomp ? QORV_MATCH_ONE : QORV_MATCH_EXACT, false,
                                                false, res);
        if (!obj && *res == STATUS_DEFINITION_NOT_FOUND) *res = STATUS_UNKNOWN_PARAMETER;
        if (!obj && *res == STATUS_OK) *res = STATUS_UNKNOWN_PARAMETER;
        return obj;
    }

    // The parameter a first word without a name stands for: the one the schema names,
    // else the first mandatory leaf, else the only leaf.
    obj_template_t *default_parm() {
        const xmlChar *main = obj_get_main_parameter(opts->obj);
        if (main) {
            obj_template_t *named = obj_find_child(opts->obj, nullptr, main);
            if (named) return named;
        }
        obj_template_t *only = nullptr;
        uint32_t leaves = 0;
        for (obj_template_t *ch = obj_first_child_deep(opts->obj); ch; ch = obj_next_child_deep(ch)) {
            if (!obj_is_leaf(ch) || is_flag_obj(ch)) continue;
            if (obj_is_mandatory(ch)) return ch;
            only = ch;
            ++leaves;
        }
        return leaves == 1 ? only : nullptr;
    }

    void report(status_t res, const std::string &name, const std::string &value) {
        note(res);
        if (quiet(res)) return;
        switch (res) {
        case STATUS_UNKNOWN_PARAMETER:
            log_error("\nError: Unknown parameter (%s)", name.c_str());
            break;
        case STATUS_EMPTY_VALUE:
            log_error("\nError: parameter '%s' has no value", name.c_str());
            break;
        case STATUS_MULTIPLE_MATCHES_FOUND:
            log_error("\nError: parameter name '%s' is ambiguous", name.c_str());
            break;
        case STATUS_EXTRA_PARAMETER_INSTANCE:
            log_error("\nError: parameter '%s' given more than once", name.c_str());
            break;
        default:
            log_error("\nError: invalid value '%s' for parameter '%s' (%s)", value.c_str(), name.c_str(),
                      get_error_string(res));
            break;
        }
    }

    bool already_given(obj_template_t *parm) {
        if (obj_is_leaf_list(parm)) return false;
        for (val_value_t *ch = val_get_first_child(valset); ch; ch = val_get_next_child(ch)) {
            if (ch->obj == parm) return true;
        }
        return false;
    }

    // Build the value of 'parm' from its text; NULL with *res set on failure. A value
    // its type refuses comes back with its res set.
    val_value_t *make_value(obj_template_t *parm, std::string text, ValKind kind, status_t *res) {
        *res = STATUS_OK;
        if (kind == ValKind::VarRef) {
            uint32_t len = 0, namelen = 0;
            var_type_t vt = VAR_TYP_NONE;
            const xmlChar *name = nullptr;
            val_value_t *cur = nullptr;
            *res = var_check_ref(rcxt, X(text), VAR_SIDE_RIGHT, &len, &vt, &name, &namelen, &cur);
            if (*res != STATUS_OK) return nullptr;
            if (!cur) {
                *res = STATUS_VARIABLE_NOT_FOUND;
                return nullptr;
            }
            if (!val_is_simple(cur)) {
                val_value_t *copy = val_clone(cur);
                if (!copy) {
                    *res = STATUS_INTERNAL_MEM;
                    return nullptr;
                }
                if (obj_is_anyxml(parm) && cur->obj && cur->obj != parm &&
                    !obj_is_anyxml(cur->obj) && !names_parm(cur, parm)) {
                    // A variable holding a data node itself (read from a file, say) goes
                    // inside the parameter, as the same text given as a file does; a
                    // holder (a reply's data, an XML text) gives its content.
                    return hold_in_parm(copy, parm, res);
                }
                *res = val_set_qname(copy, obj_get_nsid(parm), obj_get_name(parm));
                return copy;
            }
            xmlChar *s = val_make_sprintf_string(cur);
            if (!s) {
                *res = STATUS_INTERNAL_MEM;
                return nullptr;
            }
            text = CE(s);
            free(s);
            kind = ValKind::Quoted;
        }
        if (obj_is_leafy(parm)) {
            if (is_flag_obj(parm) && kind == ValKind::Plain && (text == "true" || text == "false")) {
                // "--flag=false" means the flag is not given.
                if (text == "false") return nullptr;
                text.clear();
            }
            return val_make_simval_obj(parm, X(text), res);
        }
        if (!text.empty() && text[0] == '@' && kind == ValKind::Plain) {
            std::string content;
            *res = qorv_util::read_named_file(text.substr(1), kMaxParmFile, content);
            if (*res != STATUS_OK) return nullptr;
            text = content;
            kind = ValKind::Xml;
            if (text.find('<') == std::string::npos) kind = ValKind::Quoted;
        }
        if (kind == ValKind::Xml || (!text.empty() && text[0] == '<')) {
            size_t start = text.find('<');
            if (start != std::string::npos) text = text.substr(start);
            if (opts->loadfn && !opts->rawrpc) {
                val_value_t *val = read_anyxml_as_written(parm, text);
                if (val) {
                    *res = STATUS_OK;
                } else {
                    text = in_parm_namespace(parm, text);
                    val = opts->loadfn(X(text), parm, res);
                    if (!val && *res == STATUS_OK) *res = STATUS_OPERATION_FAILED;
                }
                if (val && obj_is_anyxml(parm) && val->obj != parm && !names_parm(val, parm)) {
                    // The text is the content itself (the data, not the parameter's own
                    // element): it goes inside the parameter, namespaces as written.
                    return hold_in_parm(val, parm, res);
                }
                return val;
            }
            val_value_t *val = val_make_rawxml_value(obj_get_name(parm), obj_get_nsid(parm), X(text));
            if (!val) *res = STATUS_INTERNAL_MEM;
            return val;
        }
        if (obj_is_container(parm) && kind == ValKind::Plain) {
            // "source=running": the container holding that empty leaf.
            status_t fres = STATUS_OK;
            obj_template_t *flag = obj_find_child_ex(parm, nullptr, X(text),
                                                     opts->autocomp ? QORV_MATCH_ONE : QORV_MATCH_EXACT,
                                                     false, false, &fres);
            if (flag && is_flag_obj(flag)) {
                val_value_t *cont = val_new_value();
                val_value_t *leaf = cont ? val_make_simval_obj(flag, X(""), res) : nullptr;
                if (!cont || !leaf) {
                    val_free_value(cont);
                    val_free_value(leaf);
                    if (*res == STATUS_OK) *res = STATUS_INTERNAL_MEM;
                    return nullptr;
                }
                val_init_from_template(cont, parm);
                val_add_child(leaf, cont);
                return cont;
            }
        }
        if (obj_is_anyxml(parm)) {
            val_value_t *val = val_new_value();
            if (!val) {
                *res = STATUS_INTERNAL_MEM;
                return nullptr;
            }
            val_init_from_template(val, parm);
            *res = val_set_string(val, X(text));
            return val;
        }
        *res = STATUS_WRONG_DATA_TYPE;
        return nullptr;
    }

    // Add one parameter; failures are noted and reported, parsing goes on unless the
    // failure leaves nothing sensible to continue with.
    void add(obj_template_t *parm, const std::string &name, const std::string &text, ValKind kind,
             bool has_value) {
        if (already_given(parm)) {
            report(STATUS_EXTRA_PARAMETER_INSTANCE, name, text);
            return;
        }
        // A leaf named without a value takes its YANG default, marked as such, so that a
        // handler can tell "load" (the default file) from a typed file name.
        const xmlChar *dflt = nullptr;
        if (!has_value && !is_flag_obj(parm)) {
            dflt = obj_is_leaf(parm) ? obj_get_default(parm) : nullptr;
            if (dflt == nullptr) {
                report(STATUS_EMPTY_VALUE, name, text);
                return;
            }
        }
        status_t res = STATUS_OK;
        val_value_t *val = make_value(parm, dflt != nullptr ? CE(dflt) : text, kind, &res);
        if (!val) {
            if (res != STATUS_OK) report(res, name, text);
            return;
        }
        if (dflt != nullptr) {
            val->flags |= VAL_FL_DEFSET;
        }
        val_add_child(val, valset);
        if (res == STATUS_OK && val->res != STATUS_OK) res = val->res;
        if (res != STATUS_OK) {
            val->res = res;
            report(res, name, text);
        }
    }

    void program(int argc, char *const *argv) {
        for (int i = 1; i < argc; ++i) {
            if (!argv[i]) continue;
            std::string word = argv[i];
            size_t dashes = 0;
            while (dashes < 2 && dashes < word.size() && word[dashes] == '-') ++dashes;
            word = word.substr(dashes);
            if (word.empty()) continue;
            std::string name = word, text;
            bool has_value = false;
            size_t eq = word.find('=');
            if (eq != std::string::npos) {
                name = word.substr(0, eq);
                text = word.substr(eq + 1);
                has_value = true;
                if (text.empty()) {
                    report(STATUS_EMPTY_VALUE, name, text);
                    continue;
                }
            }
            status_t res = STATUS_OK;
            obj_template_t *parm = find_parm(name, &res);
            if (!parm) {
                report(res, name, text);
                continue;
            }
            if (!has_value && !is_flag_obj(parm) && i + 1 < argc && argv[i + 1]) {
                text = argv[++i];
                has_value = true;
            }
            ValKind kind = (opts->script && !text.empty() && text[0] == '$') ? ValKind::VarRef : ValKind::Plain;
            add(parm, name, text, kind, has_value);
        }
    }

    static ValKind kind_of(const tk_token_t *tk) {
        switch (tk->typ) {
        case TK_TT_QSTRING:
        case TK_TT_SQSTRING: return ValKind::Quoted;
        case TK_TT_VARBIND: return ValKind::VarRef;
        case TK_TT_XMLSTRING: return ValKind::Xml;
        case TK_TT_JSONSTRING: return ValKind::Json;
        default: return ValKind::Plain;
        }
    }

    // A token read as the start of a parameter: its text, the name it may be (up to two
    // leading dashes dropped), the parameter of that name, and whether an "=" follows.
    struct Word {
        std::string word, name;
        tk_token_t *next = nullptr;
        bool has_eq = false;
        bool joinable = false;
        status_t fres = STATUS_OK;
        obj_template_t *parm = nullptr;
    };

    // The last token of the run that starts at 'tk' with no blank between its tokens,
    // up to a pipe: the whole value a default parameter takes from "a=b" and the like.
    static tk_token_t *joined_run_end(tk_token_t *tk) {
        tk_token_t *last = tk;
        for (tk_token_t *n = tk_next_token_of(tk);
             n && n->typ != TK_TT_BAR && n->linepos == last->linepos + last->len;
             n = tk_next_token_of(n)) {
            last = n;
        }
        return last;
    }

    // Where an unknown name's "=" and the value right behind it end.
    static tk_token_t *past_unknown_value(tk_token_t *eq) {
        tk_token_t *v = tk_next_token_of(eq);
        return v && v->typ != TK_TT_EQUAL && v->linepos == eq->linepos + 1 ? v : eq;
    }

    // A leaf whose type is restricted by patterns that still let the empty text through
    // means something by it (a revision of none); a plain string leaf does not.
    static bool empty_is_a_value(obj_template_t *parm) {
        typ_def_t *typdef = obj_is_leaf(parm) ? obj_get_typdef(parm) : nullptr;
        if (!typdef || !typ_first_pattern(typdef) || is_flag_obj(parm)) return false;
        status_t res = STATUS_OK;
        val_value_t *val = val_make_simval_obj(parm, X(""), &res);
        const bool ok = val && res == STATUS_OK && val->res == STATUS_OK;
        val_free_value(val);
        return ok;
    }

    // The value token of "name=value" or "name = value" ('eq' is the "="), or NULL when
    // there is none: "name=" followed by a blank, a pipe or another "=".
    static tk_token_t *value_after_eq(const tk_token_t *name, tk_token_t *eq) {
        tk_token_t *valtk = tk_next_token_of(eq);
        const bool spaced = eq->linepos != name->linepos + name->len;
        if (!valtk || valtk->typ == TK_TT_EQUAL || valtk->typ == TK_TT_BAR ||
            (!spaced && valtk->linepos != eq->linepos + 1)) {
            return nullptr;
        }
        return valtk;
    }

    Word read_word(tk_token_t *tk) {
        Word w;
        w.word = CE(tk->val);
        bool nameable = tk->typ == TK_TT_ID || tk->typ == TK_TT_MSTRING || tk->typ == TK_TT_TSTRING;
        size_t dashes = 0;
        if (nameable) {
            while (dashes < 2 && dashes < w.word.size() && w.word[dashes] == '-') ++dashes;
        }
        w.name = w.word.substr(dashes);
        w.next = tk_next_token_of(tk);
        w.has_eq = w.next && w.next->typ == TK_TT_EQUAL;
        w.parm = nameable && !w.name.empty() ? find_parm(w.name, &w.fres) : nullptr;
        // A word that cannot be a name ("/a/b", a URL) keeps an "=" it holds: the
        // tokenizer split it there, the value is the whole run up to a blank.
        w.joinable = w.has_eq && !(tk->typ == TK_TT_ID || tk->typ == TK_TT_MSTRING) &&
                     kind_of(tk) == ValKind::Plain;
        return w;
    }

    // A first word standing alone that only abbreviates a parameter wanting a value
    // ("help no": "notification") is the default parameter's value: alone, it could
    // name nothing the command can use.
    bool value_not_name(const Word &w, const tk_token_t *tk, bool first_word) {
        if (!first_word || !w.parm || w.has_eq || w.name != w.word || is_flag_obj(w.parm) ||
            tk->typ == TK_TT_EQUAL || (w.next && w.next->typ != TK_TT_BAR)) {
            return false;
        }
        const xmlChar *full = obj_get_name(w.parm);
        return full && w.name != CE(full) && default_parm() != nullptr;
    }

    status_t command(const xmlChar *text) {
        tk_chain_t *tkc = tk_new_chain();
        if (!tkc) return STATUS_INTERNAL_MEM;
        status_t res = tk_setup_chain_cli(tkc, text);
        if (res == STATUS_OK) res = tk_tokenize_input(tkc, nullptr);
        if (res != STATUS_OK) {
            tk_free_chain(tkc);
            log_error("\nError: invalid command line (%s)", get_error_string(res));
            return res;
        }
        bool first_word = true;
        for (tk_token_t *tk = tk_first_token(tkc); tk; tk = tk_next_token_of(tk)) {
            Word w = read_word(tk);
            const std::string &word = w.word, &name = w.name;
            tk_token_t *next = w.next;
            const bool has_eq = w.has_eq, joinable = w.joinable;
            status_t fres = w.fres;
            obj_template_t *parm = value_not_name(w, tk, first_word) ? nullptr : w.parm;
            if (!parm && first_word && (!has_eq || joinable) && tk->typ != TK_TT_EQUAL) {
                obj_template_t *dflt = default_parm();
                if (dflt) {
                    first_word = false;
                    if (!has_eq) {
                        add(dflt, CE(obj_get_name(dflt)), word, kind_of(tk), true);
                        continue;
                    }
                    tk_token_t *last = joined_run_end(tk);
                    const char *line = reinterpret_cast<const char *>(tkc->text);
                    std::string run(line + tk->linepos - 1, last->linepos + last->len - tk->linepos);
                    tk = last;
                    add(dflt, CE(obj_get_name(dflt)), run, ValKind::Plain, true);
                    continue;
                }
            }
            first_word = false;
            if (!parm) {
                if (fres == STATUS_OK) fres = STATUS_UNKNOWN_PARAMETER;
                report(fres, word, "");
                // Skip the value of the unknown name as well.
                if (has_eq) tk = past_unknown_value(next);
                continue;
            }
            if (has_eq) {
                // "name = value" with blanks around the "=" is one parameter; "name= "
                // followed by a blank has no value.
                tk_token_t *valtk = value_after_eq(tk, next);
                tk = next;
                if (!valtk && !tk_next_token_of(next) && empty_is_a_value(parm)) {
                    // "revision=" ending the line: the empty text, which this leaf
                    // takes as a value of its own.
                    add(parm, name, "", ValKind::Quoted, true);
                    continue;
                }
                if (!valtk) {
                    report(STATUS_EMPTY_VALUE, name, "");
                    continue;
                }
                tk = valtk;
                add(parm, name, CE(valtk->val), kind_of(valtk), true);
                continue;
            }
            if (is_flag_obj(parm)) {
                add(parm, name, "", ValKind::Plain, false);
                continue;
            }
            if (!next || next->typ == TK_TT_BAR) {
                add(parm, name, "", ValKind::Plain, false);
                continue;
            }
            tk = next;
            add(parm, name, CE(next->val), kind_of(next), true);
        }
        tk_free_chain(tkc);
        return STATUS_OK;
    }

    // The values command() would take, reported by position instead of parsed: the same
    // names, abbreviations and default parameter. Where command() refuses a form, this
    // still reports what the user meant as the value: "name = value" with blanks around
    // the "=", and the empty place after "name=" followed by a blank.
    void values(const tk_chain_t *tkc, cli_value_fn_t fn, void *cookie) {
        auto at = [](const tk_token_t *t) { return t->linepos - 1; };
        bool first_word = true;
        for (tk_token_t *tk = tk_first_token(tkc); tk; tk = tk_next_token_of(tk)) {
            const Word w = read_word(tk);
            tk_token_t *next = w.next;
            const bool has_eq = w.has_eq, joinable = w.joinable;
            obj_template_t *parm = value_not_name(w, tk, first_word) ? nullptr : w.parm;
            if (!parm && first_word && (!has_eq || joinable) && tk->typ != TK_TT_EQUAL) {
                first_word = false;
                obj_template_t *dflt = default_parm();
                if (dflt) {
                    tk_token_t *last = has_eq ? joined_run_end(tk) : tk;
                    fn(dflt, at(tk), last->linepos + last->len - tk->linepos, cookie);
                    tk = last;
                    continue;
                }
            }
            first_word = false;
            if (!parm) {
                if (has_eq) tk = past_unknown_value(next);
                continue;
            }
            if (has_eq) {
                tk_token_t *valtk = value_after_eq(tk, next);
                tk = next;
                if (valtk) {
                    fn(parm, at(valtk), valtk->len, cookie);
                    tk = valtk;
                } else {
                    fn(parm, at(next) + next->len, 0, cookie);
                }
                continue;
            }
            if (is_flag_obj(parm) || !next || next->typ == TK_TT_BAR) continue;
            tk = next;
            fn(parm, at(next), next->len, cookie);
        }
    }
};

val_value_t *new_valset(obj_template_t *obj) {
    val_value_t *valset = val_new_value();
    if (valset) val_init_from_template(valset, obj);
    return valset;
}

}  // namespace

extern "C" {

val_value_t *cli_parse_inline2(runstack_context_t *rcxt, int argc, char *const *argv,
                               const cli_parse_opts_t *opts, status_t *res) {
    status_t dummy = STATUS_OK;
    if (!res) res = &dummy;
    *res = STATUS_OK;
    if (!opts || !opts->obj || argc < 0 || (argc > 0 && !argv)) {
        *res = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    val_value_t *valset = new_valset(opts->obj);
    if (!valset) {
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    Parser p{rcxt, opts, valset};
    try {
        if (opts->mode == CLI_MODE_COMMAND) {
            if (argc > 1 && argv[1]) p.note(p.command(reinterpret_cast<const xmlChar *>(argv[1])));
        } else {
            p.program(argc, argv);
        }
    } catch (...) {
        p.note(STATUS_INTERNAL_MEM);
    }
    if (p.first == STATUS_OK && opts->replacefn) p.note(opts->replacefn(rcxt, valset));
    *res = p.first;
    return valset;
}

val_value_t *cli_parse(runstack_context_t *rcxt, int argc, char *const *argv, obj_template_t *obj,
                       bool valonly, bool script, bool autocomp, uint32_t mode, status_t *res) {
    cli_parse_opts_t opts{};
    opts.obj = obj;
    opts.valonly = valonly;
    opts.script = script;
    opts.autocomp = autocomp;
    opts.mode = mode;
    return cli_parse_inline2(rcxt, argc, argv, &opts, res);
}

status_t cli_find_values(obj_template_t *obj, const xmlChar *text, bool autocomp,
                         cli_value_fn_t fn, void *cookie) {
    if (!obj || !text || !fn) return STATUS_INTERNAL_PTR;
    cli_parse_opts_t opts{};
    opts.obj = obj;
    opts.autocomp = autocomp;
    opts.mode = CLI_MODE_COMMAND;
    Parser p{nullptr, &opts, nullptr};
    tk_chain_t *tkc = tk_new_chain();
    if (!tkc) return STATUS_INTERNAL_MEM;
    status_t res = tk_setup_chain_cli(tkc, text);
    if (res == STATUS_OK) res = tk_tokenize_input(tkc, nullptr);
    if (res == STATUS_OK) {
        try {
            p.values(tkc, fn, cookie);
        } catch (...) {
            res = STATUS_INTERNAL_MEM;
        }
    }
    tk_free_chain(tkc);
    return res;
}

status_t cli_parse_parm_ex(runstack_context_t *rcxt, val_value_t *valset, obj_template_t *parm,
                           const xmlChar *strval, bool script, qorv_baddata_t baddata) {
    if (!valset || !parm) return STATUS_INTERNAL_PTR;
    cli_parse_opts_t opts{};
    opts.obj = valset->obj;
    opts.script = script;
    opts.mode = CLI_MODE_COMMAND;
    Parser p{rcxt, &opts, valset};
    std::string text = CE(strval);
    ValKind kind = ValKind::Plain;
    size_t b = text.find_first_not_of(" \t");
    size_t e = text.find_last_not_of(" \t\r\n");
    text = (b == std::string::npos) ? std::string() : text.substr(b, e - b + 1);
    if (text.size() >= 2 && (text[0] == '"' || text[0] == '\'') && text.back() == text[0]) {
        text = text.substr(1, text.size() - 2);
        kind = ValKind::Quoted;
    } else if (script && !text.empty() && text[0] == '$') {
        kind = ValKind::VarRef;
    }
    status_t res = STATUS_OK;
    val_value_t *val = nullptr;
    try {
        val = p.make_value(parm, text, kind, &res);
    } catch (...) {
        res = STATUS_INTERNAL_MEM;
    }
    if (!val) {
        // "--flag=false" style answers leave an empty leaf unset.
        if (res == STATUS_OK && !is_flag_obj(parm)) res = STATUS_OPERATION_FAILED;
        return res;
    }
    if (res == STATUS_OK) res = val->res;
    if (res != STATUS_OK) {
        if (baddata == QORV_BAD_DATA_CHECK || baddata == QORV_BAD_DATA_ERROR || baddata == QORV_BAD_DATA_NONE) {
            val_free_value(val);
            return res;
        }
        if (baddata == QORV_BAD_DATA_WARN) {
            log_warn("\nWarning: invalid value '%s' used for parameter '%s' (%s)", text.c_str(),
                     CE(obj_get_name(parm)), get_error_string(res));
        }
        val->res = STATUS_OK;
    }
    // A leaf that is present is replaced by the answer.
    if (!obj_is_leaf_list(parm)) {
        for (val_value_t *ch = val_get_first_child(valset); ch; ch = val_get_next_child(ch)) {
            if (ch->obj == parm) {
                val_child_swap(val, ch);
                val_free_value(ch);
                return STATUS_OK;
            }
        }
    }
    val_add_child(val, valset);
    return STATUS_OK;
}

status_t cli_parse_parm(runstack_context_t *rcxt, val_value_t *valset, obj_template_t *parm,
                        const xmlChar *strval, bool script) {
    return cli_parse_parm_ex(rcxt, valset, parm, strval, script, QORV_BAD_DATA_CHECK);
}

}  // extern "C"
