// Right-hand sides of assignments, script values and data-template substitution.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/runstack.h"
#include "qorv/var.h"
#include "util/read_file.h"

namespace {

// When set, replace_walk leaves a placeholder that has no variable as its literal text, so "$mtu"
// stays "$mtu"; when clear, the walk stops with STATUS_VARIABLE_NOT_FOUND. Both flags here hold
// for the whole process, and being atomic they can be switched while another thread reads them.
std::atomic<bool> ignore_missing{false};
std::atomic<bool> data_templates{false};

// Files read as values are bounded: a script must not make us swallow a disk image.
constexpr size_t kMaxValueFile = 16u * 1024 * 1024;

bool is_space(xmlChar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && is_space(static_cast<xmlChar>(s[b]))) ++b;
    while (e > b && is_space(static_cast<xmlChar>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Quoted string at the start of 's': the unquoted text, *used the bytes consumed.
status_t unquote(const std::string &s, std::string &out, size_t *used) {
    // The caller guarantees a quote at s[0], and that same character closes the string. For "ab"
    // x, i stops at 3 and *used becomes 4; judging the rest is left to the caller.
    char q = s[0];
    size_t i = 1;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == q) {
            *used = i + 1;
            return STATUS_OK;
        }
        // Escapes count in double quotes alone; in single quotes a backslash is ordinary text. A
        // backslash as the very last character fails the length test, is added as text, and the
        // loop then ends without a closing quote.
        if (q == '"' && c == '\\' && i + 1 < s.size()) {
            char e = s[++i];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            // An unknown escape keeps its backslash, so \d comes out as \d.
            default:
                out += '\\';
                out += e;
                break;
            }
            continue;
        }
        out += c;
    }
    return STATUS_UNENDED_QUOTED_STRING;
}

bool leafy(obj_template_t *obj) { return obj && obj_is_leafy(obj); }

// A value of 'obj' (a leaf or leaf-list) from text, else a generic string leaf.
val_value_t *text_value(obj_template_t *obj, const std::string &text, status_t *res) {
    if (leafy(obj)) return val_make_simval_obj(obj, X(text), res);
    val_value_t *val = val_new_value();
    if (!val) {
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    val_init_from_template(val, val_get_gen_string_obj());
    *res = val_set_string(val, X(text));
    if (*res != STATUS_OK) {
        val_free_value(val);
        return nullptr;
    }
    return val;
}

// Whether the first word names an RPC of a loaded module ("name" or "module:name",
// exactly or as an abbreviation the command parser could resolve).
bool names_command(const std::string &word) {
    if (word.empty()) return false;
    size_t colon = word.find(':');
    qorv_module_t *mod = nullptr;
    std::string name = word;
    if (colon != std::string::npos) {
        std::string pfx = word.substr(0, colon);
        name = word.substr(colon + 1);
        mod = qorv_find_module(X(pfx), nullptr);
        if (!mod) mod = qorv_find_module_by_prefix(X(pfx));
        // A prefix that names no loaded module rules a command out at once, so text such as
        // "10:20" falls through to a plain value unless some module goes by "10".
        if (!mod) return false;
    }
    uint32_t count = 0;
    obj_template_t *rpc = qorv_match_any_rpc(mod, X(name), &count);
    return rpc != nullptr || count > 0;
}

// Value forms shared by assignments and script values; *handled false leaves plain text
// to the caller.
val_value_t *special_value(runstack_context_t *rcxt, obj_template_t *obj, const std::string &text,
                           var_load_xml_fn_t loadfn, bool *handled, status_t *res) {
    *handled = true;
    char c = text[0];
    if (c == '"' || c == '\'') {
        std::string out;
        size_t used = 0;
        *res = unquote(text, out, &used);
        if (*res != STATUS_OK) return nullptr;
        if (!trim(text.substr(used)).empty()) {
            *res = STATUS_INVALID_VALUE;
            return nullptr;
        }
        return text_value(obj, out, res);
    }
    if (c == '$') {
        uint32_t len = 0, namelen = 0;
        var_type_t kind = VAR_TYP_NONE;
        const xmlChar *name = nullptr;
        val_value_t *cur = nullptr;
        *res = var_check_ref(rcxt, X(text), VAR_SIDE_RIGHT, &len, &kind, &name, &namelen, &cur);
        if (*res != STATUS_OK) return nullptr;
        // len is how much of the text the reference took up. Zero, or other text after it, makes
        // the value invalid: $x is a value, $x y is not.
        if (len == 0 || !trim(text.substr(len)).empty()) {
            *res = STATUS_INVALID_VALUE;
            return nullptr;
        }
        if (!cur) {
            *res = STATUS_VARIABLE_NOT_FOUND;
            return nullptr;
        }
        // The caller gets a copy it can rename and free. Without it, var_get_script_val_ex would
        // rename the variable itself through val_set_qname.
        val_value_t *copy = val_clone(cur);
        *res = copy ? STATUS_OK : STATUS_INTERNAL_MEM;
        return copy;
    }
    if (c == '<') {
        if (loadfn) {
            *res = STATUS_OK;
            val_value_t *val = loadfn(X(text), obj ? obj : val_get_gen_anyxml_obj(), res);
            // A loader that returns null without setting a status must not look like success: null
            // with STATUS_OK is how var_check_script_val says that the text is a command.
            if (!val && *res == STATUS_OK) *res = STATUS_OPERATION_FAILED;
            return val;
        }
        // No loader: keep the text as raw XML; the engine expands it when it must.
        val_value_t *val = val_make_rawxml_value(reinterpret_cast<const xmlChar *>("value"), 0, X(text));
        *res = val ? STATUS_OK : STATUS_INTERNAL_MEM;
        return val;
    }
    if (c == '@') {
        std::string path = trim(text.substr(1));
        if (path.empty()) {
            *res = STATUS_MISSING_FILE;
            return nullptr;
        }
        std::string content;
        *res = qorv_util::read_named_file(path, kMaxValueFile, content);
        if (*res != STATUS_OK) return nullptr;
        bool is_xml = path.size() > 4 && path.compare(path.size() - 4, 4, ".xml") == 0;
        if (is_xml && loadfn) {
            val_value_t *val = loadfn(X(content), obj ? obj : val_get_gen_anyxml_obj(), res);
            if (!val && *res == STATUS_OK) *res = STATUS_OPERATION_FAILED;
            return val;
        }
        // The file's last line end, LF or CR LF, is no part of the value.
        if (!content.empty() && content.back() == '\n') {
            content.pop_back();
            if (!content.empty() && content.back() == '\r') content.pop_back();
        }
        return text_value(obj, content, res);
    }
    *handled = false;
    return nullptr;
}

// Accepts $name and ${name} when the whole string is the reference; "$a b" and "${a" fail on a
// character outside the set and stay plain text. A string like "$5.00" does pass, as the name
// "5.00", and is then looked up.
bool template_name(const xmlChar *str, std::string &name) {
    if (!str || str[0] != '$') return false;
    std::string s(reinterpret_cast<const char *>(str) + 1);
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
    if (s.empty() || s.size() > VAR_MAX_NAME) return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    name = s;
    return true;
}

// Goes depth first over the children of val; val itself is not tested, so a placeholder has to sit
// below the root. A failure stops the walk where it is, with earlier replacements already in the
// tree.
status_t replace_walk(runstack_context_t *rcxt, val_value_t *val, uint32_t depth) {
    if (depth > 10000) return STATUS_TOO_BIG;
    val_value_t *ch = val_get_first_child(val);
    while (ch) {
        // Taken before ch can be swapped out and freed. It also means that what a variable brings
        // in is not walked in turn: a value "$b" coming from $a stays as it is.
        val_value_t *next = val_get_next_child(ch);
        std::string name;
        if (val_is_simple(ch) && template_name(ch->str, name)) {
            status_t res = STATUS_OK;
            val_value_t *src = nullptr;
            if (qorv_data_templates_ok()) {
                src = var_call_getvar_cb(X(name), static_cast<uint32_t>(name.size()), &res);
            }
            // The callback has first say; when it gives nothing, whatever its status, the
            // variables reachable from rcxt are searched. src is read or cloned here and not
            // freed.
            if (!src) src = var_find(rcxt, X(name));
            if (!src) {
                if (!ignore_missing.load()) return STATUS_VARIABLE_NOT_FOUND;
            } else if (val_is_simple(src)) {
                xmlChar *text = val_make_sprintf_string(src);
                if (!text) return STATUS_INTERNAL_MEM;
                res = val_typdef(ch) ? val_set_simval(ch, text) : val_set_string(ch, text);
                free(text);
                if (res != STATUS_OK) return res;
            } else {
                val_value_t *copy = val_clone(src);
                if (!copy) return STATUS_INTERNAL_MEM;
                xmlChar *chname = xml_strdup(val_name(ch));
                // The copy takes the placeholder's name and namespace: a container variable v used
                // in <server>$v</server> ends up as server, not v.
                res = chname ? val_set_qname(copy, ch->nsid, chname) : static_cast<status_t>(STATUS_INTERNAL_MEM);
                free(chname);
                if (res != STATUS_OK) {
                    val_free_value(copy);
                    return res;
                }
                val_child_swap(copy, ch);
                val_free_value(ch);
            }
        } else if (val_is_complex(ch)) {
            status_t res = replace_walk(rcxt, ch, depth + 1);
            if (res != STATUS_OK) return res;
        }
        ch = next;
    }
    return STATUS_OK;
}

}  // namespace

extern "C" {

void qorv_ignore_missing_vars(bool ignore) { ignore_missing.store(ignore); }
void qorv_use_data_templates(bool use) { data_templates.store(use); }
bool qorv_data_templates_ok(void) { return data_templates.load(); }

// Handles a script text that may be a value or a command. Null with STATUS_OK tells the caller
// that the first word names a command; null with another status is an error. Quoting keeps a value
// from being taken for a command, because special_value runs before names_command.
val_value_t *var_check_script_val(runstack_context_t *rcxt, obj_template_t *obj, const xmlChar *strval,
                                  bool /*isdo*/, var_load_xml_fn_t loadfn, status_t *res) {
    status_t dummy = STATUS_OK;
    if (!res) res = &dummy;
    *res = STATUS_OK;
    if (!strval) {
        *res = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    std::string text = trim(reinterpret_cast<const char *>(strval));
    if (text.empty()) return text_value(obj, text, res);
    bool handled = false;
    val_value_t *val = special_value(rcxt, obj, text, loadfn, &handled, res);
    if (handled) {
        if (val && *res != STATUS_OK) {
            val_free_value(val);
            val = nullptr;
        }
        return val;
    }
    size_t end = 0;
    while (end < text.size() && !is_space(static_cast<xmlChar>(text[end]))) ++end;
    if (names_command(text.substr(0, end))) return nullptr;
    val = text_value(obj, text, res);
    if (val && *res != STATUS_OK) {
        val_free_value(val);
        val = nullptr;
    }
    return val;
}

// Unlike var_check_script_val this does not look for commands, so the text "get" is a value here.
// A result built for an object takes that object's name and namespace, which matters for a cloned
// variable, as it arrives under its own name.
val_value_t *var_get_script_val_ex(runstack_context_t *rcxt, obj_template_t * /*parentobj*/,
                                   obj_template_t *obj, const xmlChar *strval, bool /*istop*/,
                                   var_load_xml_fn_t loadfn, status_t *res) {
    status_t dummy = STATUS_OK;
    if (!res) res = &dummy;
    *res = STATUS_OK;
    if (!strval) {
        *res = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    std::string text = trim(reinterpret_cast<const char *>(strval));
    bool handled = false;
    val_value_t *val = text.empty() ? nullptr : special_value(rcxt, obj, text, loadfn, &handled, res);
    if (!handled) val = text_value(obj, text, res);
    if (val && obj && *res == STATUS_OK) {
        *res = val_set_qname(val, obj_get_nsid(obj), obj_get_name(obj));
        // The value may carry a failed status of its own. It is passed on and the value freed
        // below, so the caller gets either a tree or an error.
        if (*res == STATUS_OK && val->res != STATUS_OK) *res = val->res;
    }
    if (*res != STATUS_OK) {
        val_free_value(val);
        return nullptr;
    }
    return val;
}

status_t var_replace_subtree(runstack_context_t *rcxt, val_value_t *val) {
    if (!val) return STATUS_INTERNAL_PTR;
    return replace_walk(rcxt, val, 0);
}

}  // extern "C"
