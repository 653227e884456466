// Configuration text writer: the exact syntax conf_read.cpp reads back.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conf/conf_internal.h"
#include "qorv/atomic_file.h"
#include "qorv/conf.h"
#include "qorv/log.h"
#include "qorv/val_dump.h"
#include "qorv/xmlns.h"

namespace {

// Turns a value tree into configuration text, one statement per line, with blocks in braces
// indented by a fixed amount per level. A recursive writer appends to one string, quoting values
// where the reader would otherwise split them, and puts list keys on the entry's own line. Any
// failure gives up the whole text. The entry points return that string or save it through an
// atomic file, and a static object registers the same writer with the value dump when the program
// loads.
bool needs_quotes(const std::string &s) {
    if (s.empty()) return true;
    for (unsigned char c : s) {
        if (c <= ' ' || c == '"' || c == '\'' || c == '{' || c == '}' || c == ';' || c == '#' ||
            c == 0x7f) {
            return true;
        }
    }
    return false;
}

// The escapes mirror those the reader undoes between double quotes. Escaping newlines keeps a
// statement on one line. A backslash alone forces no quotes, since the reader takes it literally
// in a bare word: a\b is written as it is.
void append_value(std::string &out, const std::string &s) {
    if (!needs_quotes(s)) {
        out += s;
        return;
    }
    out += '"';
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c; break;
        }
    }
    out += '"';
}

std::string str_of(const xmlChar *s) { return s ? reinterpret_cast<const char *>(s) : ""; }

// Name of the node, with its module name where the namespace changes.
std::string qname(const val_value_t *val, xmlns_id_t parent_nsid, bool top) {
    std::string name = str_of(val_name(val));
    // The module name may be left out where the namespace equals the parent's, because the reader
    // lets such a name inherit it. A namespace of 0 or one without a module has nothing to print.
    if (top || val->nsid == 0 || val->nsid == parent_nsid) return name;
    const xmlChar *mod = xmlns_get_module(val->nsid);
    if (!mod) return name;
    return str_of(mod) + ":" + name;
}

bool skip_node(const val_value_t *val, bool configonly) {
    if (val->flags & (VAL_FL_TEXT | VAL_FL_COMMENT)) {
        return true;   // text and comments among elements have no form here
    }
    // Only nodes with a schema can be recognized as non-configuration; unknown nodes are written
    // even with configonly.
    return configonly && val->obj && obj_is_data(val->obj) && !obj_get_config_flag_deep(val->obj);
}

val_value_t *find_key_child(const val_value_t *entry, obj_template_t *keyobj) {
    for (val_value_t *ch = val_get_first_child(entry); ch; ch = val_get_next_child(ch)) {
        if (ch->obj == keyobj) return ch;
    }
    // Falls back to module and name for a child that is not tied to this very template.
    return val_find_child(entry, obj_get_mod_name(keyobj), obj_get_name(keyobj));
}

class Writer {
public:
    Writer(int32_t amount, bool configonly) : amount_(amount < 0 ? 0 : amount), configonly_(configonly) {}

    // Returns false when the tree is too deep or a value cannot be turned into text. out_ then
    // holds partial text, which the caller must drop. A skipped node counts as success and adds
    // nothing.
    bool write(const val_value_t *val, int32_t indent, xmlns_id_t parent_nsid, bool top, uint32_t depth) {
        if (depth > qorv_conf::kMaxDepth) return false;
        if (skip_node(val, configonly_)) return true;
        out_.append(static_cast<size_t>(indent < 0 ? 0 : indent), ' ');
        out_ += qname(val, parent_nsid, top);
        if (!qorv_conf::is_complex(val)) {
            // A flag, and a text-less unknown leaf, is the name alone.
            if (!qorv_conf::is_flag(val) && val->str) {
                xmlChar *text = val_make_sprintf_string(val);
                if (!text) return false;
                out_ += ' ';
                append_value(out_, str_of(text));
                free(text);
            }
            out_ += '\n';
            return true;
        }
        // List entry: key values on the statement line, in key order.
        std::vector<const val_value_t *> keys;
        if (val->obj && obj_is_list(val->obj)) {
            // All keys or none, as the reader refuses a partial set on the line. If one of two
            // keys is missing, keys is cleared and the other is written inside the block.
            bool all = obj_key_count(val->obj) > 0;
            for (obj_key_t *k = obj_first_key(val->obj); k && all; k = obj_next_key(k)) {
                val_value_t *kv = find_key_child(val, k->keyobj);
                if (!kv || !val_is_simple(kv)) all = false;
                else keys.push_back(kv);
            }
            if (!all) keys.clear();
        }
        for (const val_value_t *kv : keys) {
            xmlChar *text = val_make_sprintf_string(kv);
            if (!text) return false;
            out_ += ' ';
            append_value(out_, str_of(text));
            free(text);
        }
        if (!val_get_first_child(val) && val->str) {
            // Anydata holding text only.
            out_ += ' ';
            append_value(out_, str_of(val->str));
            out_ += '\n';
            return true;
        }
        bool any = false;
        for (val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
            bool is_key = false;
            // Compares pointers, not names, so only the very nodes already written on the line are
            // left out.
            for (const val_value_t *kv : keys) is_key = is_key || kv == ch;
            if (is_key || skip_node(ch, configonly_)) continue;
            // The brace is opened by the first child really written, so an entry holding only its
            // keys ends in {} below.
            if (!any) out_ += " {\n";
            any = true;
            if (!write(ch, indent + amount_, val->nsid, false, depth + 1)) return false;
        }
        if (!any) {
            // The braces are needed even when empty: without them the reader would take an unknown
            // container for a flag.
            out_ += " {}\n";
        } else {
            out_.append(static_cast<size_t>(indent < 0 ? 0 : indent), ' ');
            out_ += "}\n";
        }
        return true;
    }

    std::string &text() { return out_; }

private:
    int32_t amount_;
    bool configonly_;
    std::string out_;
};

xmlChar *writer_hook(const val_value_t *val, int32_t startindent, int32_t indent_amount, bool configonly) {
    return conf_write_val_text(val, startindent, indent_amount, configonly);
}

// The value dump writes configuration text through this writer.
struct InstallWriter {
    // Runs during static initialization, so no explicit setup call is needed.
    InstallWriter() { val_set_conf_writer(writer_hook); }
} install_writer;

}  // namespace

namespace qorv_conf {

bool is_flag(const val_value_t *val) {
    return val_get_basetype(val) == QORV_BT_EMPTY || (!val->str && val->btyp == QORV_BT_EMPTY);
}

bool is_complex(const val_value_t *val) {
    // The schema kind is enough here, so an empty container still gets its braces. Without a
    // template, children or the base type decide.
    if (val->obj && (obj_is_container(val->obj) || obj_is_list(val->obj) || obj_is_anyxml(val->obj) ||
                     obj_is_rpcio(val->obj) || obj_is_rpc(val->obj) || obj_is_notif(val->obj))) {
        return true;
    }
    if (val_get_first_child(val)) return true;
    return val->btyp == QORV_BT_CONTAINER || val->btyp == QORV_BT_LIST || val->btyp == QORV_BT_ANYDATA;
}

}  // namespace qorv_conf

extern "C" {

// The caller frees the returned string. The root is written without a module name, and the reader
// accepts a block named like its target as a wrapper. A root that is skipped gives an empty
// string, not null.
xmlChar *conf_write_val_text(const val_value_t *val, int32_t startindent, int32_t indent_amount,
                             bool configonly) {
    if (!val) return nullptr;
    try {
        Writer w(indent_amount, configonly);
        if (!w.write(val, startindent, val->nsid, true, 0)) return nullptr;
        return xml_strdup(reinterpret_cast<const xmlChar *>(w.text().c_str()));
    } catch (...) {
        return nullptr;
    }
}

status_t conf_write_val_file(const xmlChar *filespec, const val_value_t *val, int32_t indent_amount) {
    if (!filespec || !val) return STATUS_INTERNAL_PTR;
    // The text is complete before the file is begun, so a failed conversion never touches it. With
    // configonly false, non-configuration data is written too.
    xmlChar *text = conf_write_val_text(val, 0, indent_amount, false);
    if (!text) return STATUS_INTERNAL_MEM;
    qorv::AtomicFile file;
    status_t res = file.begin(reinterpret_cast<const char *>(filespec));
    if (res == STATUS_OK) {
        // Commit only follows a full write.
        res = file.write(str_of(text)) ? file.commit() : status_t{STATUS_SYS_CANNOT_WRITE_FILE};
    }
    free(text);
    return res;
}

}  // extern "C"
