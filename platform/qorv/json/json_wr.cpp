// JSON writer for value trees (RFC 7951 section 4-6 encodings, RFC 7952 metadata).
// A node read without its schema object is written by the schema object found for it
// (below its parent's, or at the top), else as it was read (json/json_flags.h): a
// server reading by the schema refuses a number sent as a string.
#include "qorv/json_wr.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qorv/core_parms.h"
#include "json/json_flags.h"
#include "val/val_internal.h"

using namespace qorv_val;

namespace qorv_val {

void json_escape(std::string_view s, std::string &out) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    // Runs that need no escape, which is nearly all text, go in one piece each.
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xf]);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

}  // namespace qorv_val

namespace {

// Module qualifier of a node for member names; empty when none is known.
std::string module_of(const val_value_t *val) {
    if (!val->nsid) {
        return std::string();
    }
    const xmlChar *m = xmlns_get_json_module(val->nsid);
    if (!m) {
        m = val_get_mod_name(val);
    }
    if (!m) {
        m = xmlns_get_ns_prefix(val->nsid);
    }
    return m ? std::string(cs(m)) : std::string();
}

// 'sch': the node's schema object (its own, or the one found for a node read without).
bool is_multi(const val_value_t *val, const obj_template_t *sch) {
    if (sch) {
        return sch->objtype == OBJ_TYP_LIST || sch->objtype == OBJ_TYP_LEAF_LIST;
    }
    return val->btyp == QORV_BT_LIST || (val->flags & VAL_FL_JSON_ARRAY);
}

// Whether 'text' is a JSON number (RFC 8259 section 6), so it may be written bare.
bool json_number(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    auto digits = [&]() {
        size_t start = i;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        return i > start;
    };
    if (i < n && text[i] == '-') {
        ++i;
    }
    if (i < n && text[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < n && text[i] == '.') {
        ++i;
        if (!digits()) {
            return false;
        }
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (!digits()) {
            return false;
        }
    }
    return i == n;
}

// Whether the node has no schema object of its own: none, or one of the library's
// generic string shapes (a node built by name and text).
bool untyped(const val_value_t *val) {
    // Asked for every node written: the shapes are fetched once.
    static const obj_template_t *const str = val_get_gen_string_obj();
    static const obj_template_t *const strdata = val_get_gen_string_data_obj();
    return !val->obj || val->obj == str || val->obj == strdata;
}

// The schema object of a node read without one, found below its parent's (or at the
// top), so that what a server reads by the schema gets the schema's JSON form.
obj_template_t *schema_for(const val_value_t *val, obj_template_t *parent_sch, bool top) {
    if (!untyped(val)) {
        return val->obj;
    }
    if (!val_name(val) || (val->flags & (VAL_FL_META | VAL_FL_TEXT | VAL_FL_COMMENT))) {
        return nullptr;
    }
    if (top) {
        return val->nsid ? schema_top(val->nsid, sv(val_name(val))) : nullptr;
    }
    if (!parent_sch || parent_sch->objtype == OBJ_TYP_LEAF ||
        parent_sch->objtype == OBJ_TYP_LEAF_LIST || parent_sch->objtype == OBJ_TYP_ANYXML ||
        parent_sch->objtype == OBJ_TYP_ANYDATA) {
        return nullptr;
    }
    return schema_child(parent_sch, val->nsid, sv(val_name(val)));
}

bool is_piece(const val_value_t *val) { return (val->flags & (VAL_FL_TEXT | VAL_FL_COMMENT)) != 0; }

// Whether the children are text and comments only (none at all included).
bool only_pieces(const val_value_t *val) {
    for (const val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
        if (!is_piece(ch)) {
            return false;
        }
    }
    return true;
}

std::string text_of_pieces(const val_value_t *val) {
    std::string t;
    for (const val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
        if ((ch->flags & VAL_FL_TEXT) && ch->str) {
            t += cs(ch->str);
        }
    }
    return t;
}

// The instances written under one member: the first, and the others when there are
// more (no heap block for a member of one node).
struct Group {
    const val_value_t *first;
    std::vector<const val_value_t *> more;
    const val_value_t *front() const { return first; }
    size_t size() const { return 1 + more.size(); }
    void push_back(const val_value_t *v) { more.push_back(v); }
    template <typename Fn>
    void each(Fn fn) const {
        fn(first);
        for (const val_value_t *v : more) {
            fn(v);
        }
    }
};

// A list or leaf-list under one parent: its namespace and name (no copy of the name).
struct MemberKey {
    xmlns_id_t nsid;
    std::string_view name;
    bool operator==(const MemberKey &o) const { return nsid == o.nsid && name == o.name; }
};
struct MemberKeyHash {
    size_t operator()(const MemberKey &k) const {
        return std::hash<std::string_view>{}(k.name) ^ (static_cast<size_t>(k.nsid) << 1);
    }
};

class JsonWriter {
public:
    JsonWriter(const JsonWrOpts &o, Out &out) : opts_(o), out_(out) {}

    status_t write_top(const val_value_t *val) {
        obj_template_t *sch = schema_for(val, nullptr, true);
        if (!opts_.wrap_top) {
            write_value(val, sch, opts_.startindent);
            return STATUS_OK;
        }
        out_.put('{');
        write_member(Group{val, {}}, sch, opts_.startindent + step(), nullptr);
        nl(opts_.startindent);
        out_.put('}');
        return STATUS_OK;
    }

private:
    const JsonWrOpts &opts_;
    Out &out_;
    std::string name_;
    std::string other_;
    std::unordered_map<xmlns_id_t, std::string> mods_;
    // The members of a node being written, one record per depth, kept from node to node
    // so that each list entry does not allocate its own.
    struct Members {
        std::vector<Group> groups;
        std::vector<obj_template_t *> schemas;   // per group
        std::unordered_map<MemberKey, size_t, MemberKeyHash> index;
        void clear() {
            groups.clear();
            schemas.clear();
            index.clear();
        }
    };
    std::vector<std::unique_ptr<Members>> levels_;
    size_t depth_ = 0;

    int32_t step() const { return opts_.indent > 0 ? opts_.indent : 0; }

    void nl(int32_t n) {
        if (opts_.indent > 0) {
            out_.nl_indent(n);
        }
    }

    // Writes each node of g through fn, with the commas between them.
    template <typename Fn>
    void each_item(const Group &g, Fn fn) {
        bool first = true;
        g.each([&](const val_value_t *v) {
            if (!first) {
                out_.put(',');
            }
            first = false;
            fn(v);
        });
    }

    // Escaped straight into the output (an empty put sends it on when it is large).
    void put_string(std::string_view s) {
        json_escape(s, out_.buf);
        out_.put(std::string_view());
    }

    // Module name of a node's namespace; looked up once per namespace and write.
    const std::string &module_name(const val_value_t *val) {
        auto it = mods_.find(val->nsid);
        if (it != mods_.end()) {
            return it->second;
        }
        std::string m = module_of(val);
        if (!xmlns_get_json_module(val->nsid)) {
            // Found through the node's schema object: not a fact of the namespace alone.
            other_ = std::move(m);
            return other_;
        }
        return mods_.emplace(val->nsid, std::move(m)).first->second;
    }

    void put_name(const val_value_t *val, const val_value_t *parent, const char *at) {
        name_.assign(at);
        // A name holding a colon always carries its module, or a reader would take
        // its first part for one.
        bool colon = val_name(val) && std::strchr(cs(val_name(val)), ':') != nullptr;
        if (val->nsid && (!parent || parent->nsid != val->nsid || colon)) {
            std::string mod = module_name(val);
            if (!mod.empty() && (!parent || colon || mod != module_name(parent))) {
                name_ += mod;
                name_.push_back(':');
            }
        }
        name_ += cs(val_name(val));
        put_string(name_);
        out_.put(opts_.indent > 0 ? ": " : ":");
    }

    // A node without its own schema object: its text in the JSON form of the type 'sch'
    // gives (numbers and booleans bare when the text is one), else as it was read.
    void write_untyped_scalar(const val_value_t *val, const obj_template_t *sch) {
        std::string_view text = sv(val->str);
        qorv_btype_t bt = sch ? btype_of_obj(sch) : QORV_BT_NONE;
        switch (bt) {
        case QORV_BT_EMPTY:
            out_.put("[null]");
            return;
        case QORV_BT_BOOLEAN:
            if (text == "true" || text == "false") {
                out_.put(text);
                return;
            }
            break;
        case QORV_BT_INT8: case QORV_BT_INT16: case QORV_BT_INT32:
        case QORV_BT_UINT8: case QORV_BT_UINT16: case QORV_BT_UINT32:
            if (json_number(text) && text.find_first_of(".eE") == std::string_view::npos) {
                out_.put(text);
                return;
            }
            break;
        case QORV_BT_IDREF:
        case QORV_BT_INSTANCE_ID:
            // Read from XML with its prefixes: JSON names modules instead.
            put_string(bound_qnames_json(val, bt));
            return;
        case QORV_BT_NONE:
            if ((val->flags & VAL_FL_JSON_BARE) &&
                (json_number(text) || text == "true" || text == "false")) {
                out_.put(text);
                return;
            }
            break;
        default:
            break;
        }
        put_string(text);
    }

    void write_scalar(const val_value_t *val, const obj_template_t *sch) {
        if (opts_.hide_passwords && is_password(val)) {
            put_string("****");
            return;
        }
        if (untyped(val) && val->str && (val->btyp == QORV_BT_STRING || val->btyp == QORV_BT_NONE)) {
            write_untyped_scalar(val, sch);
            return;
        }
        qorv_btype_t bt = simple_btype(val);
        if (val->res != STATUS_OK) {
            // An identity kept although invalid still names its module; an unresolved
            // text read from XML names the modules its prefixes were bound to.
            put_string(bt == QORV_BT_IDREF && val->idref_nsid ? simple_text(val, QNameForm::Json)
                                                               : bound_qnames_json(val, bt));
            return;
        }
        switch (bt) {
        case QORV_BT_EMPTY:
            out_.put("[null]");
            return;
        case QORV_BT_BOOLEAN:
            // A text kept as given (bad data sent anyway) goes as that text.
            if (val->str && xml_strcmp(val->str, xs("true")) != 0 &&
                xml_strcmp(val->str, xs("false")) != 0) {
                put_string(sv(val->str));
                return;
            }
            out_.put(val->boo ? "true" : "false");
            return;
        case QORV_BT_INT8: case QORV_BT_INT16: case QORV_BT_INT32:
        case QORV_BT_UINT8: case QORV_BT_UINT16: case QORV_BT_UINT32:
            if (val->str && json_number(sv(val->str))) {
                out_.put(sv(val->str));
                return;
            }
            put_string(sv(val->str));
            return;
        case QORV_BT_FLOAT64:
            if (val->str && json_number(sv(val->str))) {
                out_.put(sv(val->str));   // inf and nan have no JSON number form
                return;
            }
            put_string(sv(val->str));
            return;
        default:
            put_string(simple_text(val, QNameForm::Json));
        }
    }

    // Metadata written: all with metadata on, else only a reported default's tag.
    bool meta_shown(const val_value_t *m) const { return opts_.with_meta || val_meta_is_withdef(m); }

    bool any_meta_shown(const val_value_t *val) const {
        for (const val_value_t *m = val_first_meta(val); m; m = val_next_meta(m)) {
            if (meta_shown(m)) {
                return true;
            }
        }
        return false;
    }

    void write_meta_object(const val_value_t *val) {
        out_.put('{');
        bool first = true;
        for (const val_value_t *m = val_first_meta(val); m; m = val_next_meta(m)) {
            if (!meta_shown(m)) {
                continue;
            }
            if (!first) {
                out_.put(',');
            }
            first = false;
            if (val_meta_is_withdef(m)) {
                // RFC 8040 4.8.9: the module's name and a boolean, whatever the XML form.
                put_string("ietf-netconf-with-defaults:default");
                out_.put(opts_.indent > 0 ? ": " : ":");
                out_.put(m->str && xml_strcmp(m->str, xs("true")) == 0
                             ? "true" : "false");
                continue;
            }
            put_name(m, nullptr, "");
            write_scalar(m, m->obj);
        }
        out_.put('}');
    }

    void write_value(const val_value_t *val, obj_template_t *sch, int32_t indent) {
        if (val->btyp == QORV_BT_INTERN || val->btyp == QORV_BT_EXTERN) {
            put_string(val->btyp == QORV_BT_INTERN ? sv(val_get_extra(val)->intern_buf)
                                                    : sv(val_get_extra(val)->extern_fspec));
            return;
        }
        if (!val_is_complex(val)) {
            write_scalar(val, sch);
            return;
        }
        // Anydata or unknown text without child elements is written as a string (JSON
        // has no comments: those are left out).
        if (only_pieces(val)) {
            if (val->str && *val->str) {
                put_string(sv(val->str));
                return;
            }
            std::string text = text_of_pieces(val);
            if (!text.empty()) {
                put_string(text);
                return;
            }
        }
        out_.put('{');
        bool any = false;
        if (any_meta_shown(val)) {
            nl(indent + step());
            out_.put(opts_.indent > 0 ? "\"@\": " : "\"@\":");
            write_meta_object(val);
            any = true;
        }
        // Lists and leaf-lists: all instances under one member, at the place of the
        // first. Other nodes stay in place; consecutive nodes of one unknown name form
        // one array (repeated elements of XML input).
        if (depth_ == levels_.size()) {
            levels_.push_back(std::make_unique<Members>());
        }
        Members &m = *levels_[depth_];
        m.clear();
        auto &groups = m.groups;
        auto &schemas = m.schemas;
        auto &index = m.index;
        for (const val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
            if ((opts_.configonly && skip_nonconfig(ch)) || is_piece(ch)) {
                continue;   // text among elements has no JSON form
            }
            obj_template_t *chsch = schema_for(ch, sch, false);
            bool multi = is_multi(ch, chsch);
            if (!groups.empty()) {
                const val_value_t *g = groups.back().front();
                if (g->nsid == ch->nsid && xml_strcmp(val_name(g), val_name(ch)) == 0 &&
                    (multi || !ch->obj)) {
                    groups.back().push_back(ch);
                    continue;
                }
            }
            if (multi) {
                MemberKey key{ch->nsid, sv(val_name(ch))};
                auto it = index.find(key);
                if (it != index.end()) {
                    groups[it->second].push_back(ch);
                    continue;
                }
                index.emplace(key, groups.size());
            }
            groups.push_back(Group{ch, {}});
            schemas.push_back(chsch);
        }
        ++depth_;
        for (size_t i = 0; i < groups.size(); ++i) {
            if (any) {
                out_.put(',');
            }
            any = true;
            write_member(groups[i], schemas[i], indent + step(), val);
        }
        --depth_;
        if (any) {
            nl(indent);
        }
        out_.put('}');
    }

    // One member: a name and the value, or an array of all instances.
    void write_member(const Group &g, obj_template_t *sch, int32_t indent,
                      const val_value_t *parent) {
        const val_value_t *first = g.front();
        nl(indent);
        put_name(first, parent, "");
        bool array = g.size() > 1 || is_multi(first, sch);
        if (!array) {
            write_value(first, sch, indent);
        } else {
            out_.put('[');
            each_item(g, [&](const val_value_t *v) {
                if (val_is_complex(v)) {
                    nl(indent + step());
                }
                write_value(v, untyped(v) ? sch : v->obj, indent + step());
            });
            if (val_is_complex(first)) {
                nl(indent);
            }
            out_.put(']');
        }
        if (val_is_complex(first)) {
            return;
        }
        bool anymeta = false;
        g.each([&](const val_value_t *v) { anymeta = anymeta || any_meta_shown(v); });
        if (!anymeta) {
            return;
        }
        out_.put(',');
        nl(indent);
        put_name(first, parent, "@");
        if (!array) {
            write_meta_object(first);
            return;
        }
        out_.put('[');
        each_item(g, [&](const val_value_t *v) {
            if (!any_meta_shown(v)) {
                out_.put("null");
            } else {
                write_meta_object(v);
            }
        });
        out_.put(']');
    }
};

status_t run(const val_value_t *val, const JsonWrOpts &opts, Out &out) {
    return write_document(out, opts, [&] { return write_json(val, opts, out); });
}

JsonWrOpts json_opts(int32_t startindent, int32_t indent, bool with_meta, bool configonly) {
    return JsonWrOpts{wr_opts(startindent, indent, with_meta, configonly), true};
}

}  // namespace

namespace qorv_val {

status_t write_json(const val_value_t *val, const JsonWrOpts &opts, Out &out) {
    // The process-wide switch (off in gateways) overrides a caller asking for metadata.
    JsonWrOpts o = opts;
    o.with_meta = o.with_meta && qorv_parm_get_json_metadata();
    JsonWriter w(o, out);
    return w.write_top(val);
}

}  // namespace qorv_val

extern "C" {

status_t json_wr_file2(const xmlChar *filespec, const val_value_t *val, int32_t startindent,
                       int32_t indent, bool with_meta) {
    if (!filespec || !*filespec || !val) {
        return STATUS_INTERNAL_PTR;
    }
    JsonWrOpts opts = json_opts(startindent, indent, with_meta, false);
    return write_file_atomic(filespec, [&](Out &out) { return run(val, opts, out); });
}

status_t json_wr_buff(const val_value_t *val, int32_t startindent, int32_t indent, bool with_meta,
                      bool configonly, xmlChar **buff, uint32_t *len) {
    if (!val || !buff) {
        return STATUS_INTERNAL_PTR;
    }
    *buff = nullptr;
    Out out;
    status_t res = run(val, json_opts(startindent, indent, with_meta, configonly), out);
    status_t bres = take_buffer(out, buff, len);
    return bres != STATUS_OK ? bres : res;
}

status_t json_wr_cb(const val_value_t *val, int32_t startindent, int32_t indent, bool with_meta,
                    bool configonly, json_wr_fn_t fn, void *cookie) {
    if (!val || !fn) {
        return STATUS_INTERNAL_PTR;
    }
    Out out;
    sink_to(out, fn, cookie);
    return run(val, json_opts(startindent, indent, with_meta, configonly), out);
}

}  // extern "C"
