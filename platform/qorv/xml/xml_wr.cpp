// XML writer for value trees. Namespaces: a default namespace declaration wherever the
// element namespace changes; prefixes only where attributes or values need them.
#include "qorv/xml_wr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qorv/file_open.h"
#include "val/val_internal.h"

using namespace qorv_val;

namespace qorv_val {

// Appends to out without clearing it. With attr set, quotes, tabs and newlines also become
// references, because an XML parser turns raw tabs and newlines in an attribute value into spaces.
// Carriage return is a reference in both modes, since parsers normalise a raw one to a newline.
// Bytes from 0x80 up pass through unchanged, so UTF-8 sequences stay intact.
void xml_escape(std::string_view s, bool attr, std::string &out) {
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (attr) {
                out += "&quot;";
            } else {
                out.push_back('"');
            }
            break;
        case '\t': if (attr) { out += "&#9;"; } else { out.push_back('\t'); } break;
        case '\n': if (attr) { out += "&#10;"; } else { out.push_back('\n'); } break;
        case '\r': out += "&#13;"; break;
        default:
            if (c < 0x20) {
                out += "\xEF\xBF\xBD";   // XML 1.0 cannot carry this character at all
            } else {
                out.push_back(ch);
            }
        }
    }
}

// True only for a node whose object is of one of the listed data types and lacks the config flag.
// A node with no object, or with another object type, is kept, so configonly output can still
// contain it.
bool skip_nonconfig(const val_value_t *val) {
    const obj_template_t *o = val->obj;
    if (!o || (o->flags & OBJ_FL_CONFIG)) {
        return false;
    }
    switch (o->objtype) {
    case OBJ_TYP_LEAF: case OBJ_TYP_LEAF_LIST: case OBJ_TYP_CONTAINER: case OBJ_TYP_LIST:
    case OBJ_TYP_ANYXML: case OBJ_TYP_ANYDATA:
        return true;
    default:
        return false;
    }
}

bool is_password(const val_value_t *val) {
    return val->obj && (val->obj->flags & OBJ_FL_PASSWORD);
}

}  // namespace qorv_val

namespace {

// Works on single bytes: any byte of a multi-byte UTF-8 character is accepted without decoding.
// The colon is refused here and in name_char, so a name that passes cannot carry a prefix of its
// own.
bool name_start(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool name_char(unsigned char c) {
    return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Null and empty names both fail, the empty one because its terminating zero is not a start
// character.
bool xml_name_ok(const xmlChar *n) {
    if (!n || !name_start(*n)) {
        return false;
    }
    for (const xmlChar *p = n; *p; ++p) {
        if (!name_char(*p)) {
            return false;
        }
    }
    return true;
}

// An nsid of 0 with an empty prefix stands for "no namespace"; write_node emits it as an empty
// default declaration, which cancels the inherited one.
struct Binding {
    std::string prefix;   // "" = default namespace
    xmlns_id_t nsid;
};

class XmlWriter {
public:
    XmlWriter(const XmlWrOpts &o, Out &out) : opts_(o), out_(out) {}

    // The attributes go on the top element only; write_node passes null for children. The result
    // is the first error met, and output written before or after that error stays in out.
    status_t write_top(const val_value_t *val, const xml_attrs_t *attrs) {
        write_node(val, opts_.startindent, attrs);
        return res_;
    }

private:
    // Both options and output are held by reference, so they must outlive the writer.
    const XmlWrOpts &opts_;
    Out &out_;
    // Bindings of the open elements, innermost last, so lookups run backwards and the nearest
    // declaration wins. The current element's own declarations stay in a separate decls vector
    // until its start tag is written.
    std::vector<Binding> scope_;
    status_t res_ = STATUS_OK;
    // Scratch buffer for escaping, cleared before each use. Nested calls overwrite it, so nothing
    // may be kept in it across a call to write_node or write_attr.
    std::string tmp_;

    // Returns 0 when nothing has been declared, the same id as "no namespace", so a top element
    // with nsid 0 needs no declaration.
    xmlns_id_t default_ns() const {
        for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
            if (it->prefix.empty()) {
                return it->nsid;
            }
        }
        return 0;
    }

    // Namespace bound to 'prefix' in scope; -1 when unbound.
    int bound(const std::string &prefix) const {
        for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
            if (it->prefix == prefix) {
                return it->nsid;
            }
        }
        return -1;
    }

    // A prefix for 'nsid', declaring one on the current element when none is in scope.
    std::string prefix_for(xmlns_id_t nsid, std::vector<Binding> &decls) {
        if (nsid == xmlns_xml_id()) {
            return "xml";   // bound by definition; declaring it again is an error
        }
        for (auto it = decls.rbegin(); it != decls.rend(); ++it) {
            if (!it->prefix.empty() && it->nsid == nsid) {
                return it->prefix;
            }
        }
        for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
            // The bound check rejects a prefix that a deeper open element has since bound to
            // another namespace.
            if (!it->prefix.empty() && it->nsid == nsid && bound(it->prefix) == nsid) {
                return it->prefix;
            }
        }
        const xmlChar *pp = xmlns_get_ns_prefix(nsid);
        std::string base = pp && xml_name_ok(pp) && std::strchr(cs(pp), ':') == nullptr
                               ? std::string(cs(pp)) : "ns";
        if (base.size() >= 3 && (base[0] == 'x' || base[0] == 'X') &&
            (base[1] == 'm' || base[1] == 'M') && (base[2] == 'l' || base[2] == 'L')) {
            base = "ns" + base;   // names starting "xml" are reserved
        }
        // Tries the base name, then adds numbers until the prefix is free both in scope and in
        // decls. With "ns" and "ns1" taken, the loop tries "ns", then "ns1", and settles on "ns2".
        std::string p = base;
        for (int i = 1;; ++i) {
            bool taken = bound(p) >= 0;
            for (auto &d : decls) {
                if (d.prefix == p) {
                    taken = true;
                }
            }
            if (!taken) {
                break;
            }
            p = base + std::to_string(i);
        }
        decls.push_back({p, nsid});
        return p;
    }

    // Produces unescaped text; write_node escapes it later. Namespaces the text needs are added to
    // decls, which is why this runs before the start tag goes out. Masking is tested first, so a
    // hidden password never reaches the type handling below.
    std::string value_text(const val_value_t *val, std::vector<Binding> &decls) {
        if (is_password(val) && opts_.hide_passwords) {
            return "****";
        }
        qorv_btype_t bt = simple_btype(val);
        // An identity kept although invalid keeps its module's prefix too.
        if (bt == QORV_BT_IDREF && val->idref_nsid && val->str) {
            if (!opts_.withns) {
                return simple_text(val, QNameForm::Prefix);
            }
            // A valid identity of the element's own namespace, the default one in effect, goes
            // bare: servers that compare such a value as text ("yang" for a schema's
            // format) and those that resolve it read it alike.
            if (val->res == STATUS_OK && val->idref_nsid == val->nsid && xmlns_get_ns_name(val->nsid)) {
                return cs(val->str);
            }
            return prefix_for(val->idref_nsid, decls) + ":" + cs(val->str);
        }
        if (val->res == STATUS_OK && bt == QORV_BT_INSTANCE_ID && val->str) {
            if (!opts_.withns) {
                return simple_text(val, QNameForm::Prefix);
            }
            // Each module name in the path is swapped for a prefix declared on this element or
            // already in scope. A module name with no known namespace is left as it is.
            return rewrite_qnames(sv(val->str), [&](std::string_view mod, std::string_view) {
                std::string m(mod);
                xmlns_id_t id = xmlns_find_ns_by_module(xs(m.c_str()));
                return id ? prefix_for(id, decls) : m;
            });
        }
        return simple_text(val, QNameForm::Prefix);
    }

    // An empty or null prefix gives a plain attribute name. The value must not point into tmp_,
    // which is cleared before the value is read.
    void write_attr(const char *qname_prefix, const xmlChar *name, std::string_view value) {
        out_.put(' ');
        if (qname_prefix && *qname_prefix) {
            out_.put(qname_prefix);
            out_.put(':');
        }
        out_.put(cs(name));
        out_.put("=\"");
        tmp_.clear();
        xml_escape(value, true, tmp_);
        out_.put(tmp_);
        out_.put('"');
    }

    // Copies the file in blocks with no escaping or checking, so its content has to be XML that
    // fits at this point. An open or read failure is recorded unless an earlier error is already
    // held, and writing of the rest of the tree goes on.
    void write_file_content(const xmlChar *fspec) {
        std::unique_ptr<FILE, int (*)(FILE *)> f(qorv_file_fopen(cs(fspec), "rb", QORV_FILE_REGULAR),
                                                 std::fclose);
        if (!f) {
            if (res_ == STATUS_OK) {
                res_ = STATUS_SYS_CANNOT_READ_FILE;
            }
            return;
        }
        char buf[65536];
        size_t got = 0;
        while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
            out_.put(std::string_view(buf, got));
        }
        if (std::ferror(f.get()) && res_ == STATUS_OK) {
            res_ = STATUS_SYS_CANNOT_READ_FILE;
        }
    }

    // A value kept as given whose text names a namespace by a prefix that was not bound
    // where it was read: written as it stands it would take whatever binding the
    // prefix has here, so it is not written at all.
    bool unbound_qname(const val_value_t *val) const {
        if (val->res == STATUS_OK || !val->str || val_is_complex(val)) {
            return false;
        }
        qorv_btype_t bt = simple_btype(val);
        // Only two kinds need the prefix check: instance identifiers, and identities whose
        // namespace was not resolved. A resolved identity gets its prefix from value_text instead.
        if ((bt != QORV_BT_IDREF || val->idref_nsid) && bt != QORV_BT_INSTANCE_ID) {
            return false;
        }
        bool unbound = false;
        for_each_qname_prefix(sv(val->str), [&](std::string_view p) {
            unbound = unbound || !find_nsbind(val, p);
        });
        return unbound;
    }

    // Text pieces and comments have no element around them. In comments a space is inserted to
    // break up hyphens: "a--b-" becomes "a- -b- ".
    void write_piece(const val_value_t *val) {
        std::string_view t = sv(val->str);
        tmp_.clear();
        if (val->flags & VAL_FL_TEXT) {
            xml_escape(t, false, tmp_);
            out_.put(tmp_);
            return;
        }
        // "--" cannot stand inside a comment, nor "-" at its end.
        for (char c : t) {
            if (c == '-' && !tmp_.empty() && tmp_.back() == '-') {
                tmp_.push_back(' ');
            }
            tmp_.push_back(c);
        }
        if (!tmp_.empty() && tmp_.back() == '-') {
            tmp_.push_back(' ');
        }
        out_.put("<!--");
        out_.put(tmp_);
        out_.put("-->");
    }

    // Writes one node and, through recursion, its subtree. The start tag is assembled in full
    // before any of it is output, since attributes and value may still add namespace declarations.
    // A node that cannot be written is left out with its whole subtree, the first error is kept in
    // res_, and its siblings are still written.
    void write_node(const val_value_t *val, int32_t indent, const xml_attrs_t *attrs) {
        if (opts_.configonly && skip_nonconfig(val)) {
            return;
        }
        // Must come before the name check, because these nodes are written without using a name.
        if (val->flags & (VAL_FL_TEXT | VAL_FL_COMMENT)) {
            write_piece(val);
            return;
        }
        if (opts_.withns && unbound_qname(val)) {
            if (res_ == STATUS_OK) {
                res_ = STATUS_UNKNOWN_NAMESPACE;
            }
            return;
        }
        if (val->btyp == QORV_BT_INTERN) {
            // The buffer is copied as it stands, without escaping and without an enclosing
            // element. A null buffer writes nothing and is not an error.
            if (const xmlChar *raw = val_get_extra(val)->intern_buf) {
                out_.put(cs(raw));
            }
            return;
        }
        if (val->btyp == QORV_BT_EXTERN) {
            if (const xmlChar *fspec = val_get_extra(val)->extern_fspec) {
                write_file_content(fspec);
            }
            return;
        }
        if (!xml_name_ok(val_name(val))) {
            if (res_ == STATUS_OK) {
                res_ = STATUS_INVALID_NAME;
            }
            return;
        }
        std::vector<Binding> decls;
        if (opts_.withns) {
            xmlns_id_t cur = default_ns();
            // With a parent in namespace 5, a child in 5 declares nothing and a child in 7
            // declares 7. The next sibling in 5 again needs nothing, because the child's bindings
            // are dropped when it closes. A child with nsid 0 gets an empty declaration so that it
            // does not inherit 5.
            if (val->nsid != cur && (val->nsid == 0 || xmlns_get_ns_name(val->nsid))) {
                decls.push_back({"", val->nsid});
            }
        }
        // Bindings the text relies on, as read, unless the same one is in scope.
        for (const val_nsbind_t *b = opts_.withns ? val_get_extra(val)->nsbind : nullptr; b; b = b->next) {
            std::string p(cs(b->prefix));
            // The empty prefix is skipped because the default namespace was settled above. A
            // prefix bound to a different namespace in scope is declared again here, and if the
            // list repeats a prefix the first usable entry wins.
            bool taken = p.empty() || p.compare(0, 3, "xml") == 0 || bound(p) == b->nsid;
            for (auto &d : decls) {
                taken = taken || d.prefix == p;
            }
            if (!taken && b->nsid && xmlns_get_ns_name(b->nsid)) {
                decls.push_back({p, b->nsid});
            }
        }
        // Attributes and value first: they decide the prefixes to declare.
        struct Attr {
            std::string prefix;
            const xmlChar *name;
            std::string value;
        };
        std::vector<Attr> attrlist;
        if (attrs) {
            for (auto *a = static_cast<const xml_attr_t *>(dlq_firstEntry(attrs)); a;
                 a = static_cast<const xml_attr_t *>(dlq_nextEntry(a))) {
                // Attributes with unusable names are dropped without setting an error, unlike
                // elements, which report STATUS_INVALID_NAME.
                if (!xml_name_ok(a->name)) {
                    continue;
                }
                std::string p = (a->nsid && opts_.withns) ? prefix_for(a->nsid, decls) : "";
                attrlist.push_back({p, a->name, a->value ? cs(a->value) : ""});
            }
        }
        {
            for (const val_value_t *m = val_first_meta(val); m; m = val_next_meta(m)) {
                // Metadata is written when with_meta is set; entries that val_meta_is_withdef
                // accepts are written even without it.
                if (!xml_name_ok(val_name(m)) || !(opts_.with_meta || val_meta_is_withdef(m))) {
                    continue;
                }
                std::string p = (m->nsid && opts_.withns) ? prefix_for(m->nsid, decls) : "";
                attrlist.push_back({p, val_name(m), simple_text(m, QNameForm::Prefix)});
            }
        }
        bool complex = val_is_complex(val);
        bool has_children = complex && !dlq_empty(&val->childQ);
        std::string text;
        bool has_text = false;
        if (!complex) {
            text = value_text(val, decls);
            // An empty value counts as no text, so the element takes the short self-closing form.
            has_text = !text.empty();
        } else if (val->str && *val->str) {
            text = cs(val->str);   // text of anydata or mixed unknown content
            has_text = true;
        }

        out_.put('<');
        out_.put(cs(val_name(val)));
        // Must follow the attribute and value steps above, as either may have added to decls.
        for (auto &d : decls) {
            out_.put(d.prefix.empty() ? " xmlns" : " xmlns:");
            out_.put(d.prefix);
            out_.put("=\"");
            const xmlChar *uri = d.nsid ? xmlns_get_ns_name(d.nsid) : nullptr;
            tmp_.clear();
            xml_escape(uri ? sv(uri) : std::string_view(), true, tmp_);
            out_.put(tmp_);
            out_.put('"');
        }
        for (auto &a : attrlist) {
            write_attr(a.prefix.c_str(), a.name, a.value);
        }
        // Returns before scope_ is touched, so there is nothing to undo on this path.
        if (!has_children && !has_text) {
            out_.put("/>");
            return;
        }
        out_.put('>');
        // Children see this element's bindings from here on. Cutting scope_ back to mark before
        // the end tag removes them, so siblings do not rely on prefixes declared here.
        size_t mark = scope_.size();
        scope_.insert(scope_.end(), decls.begin(), decls.end());
        if (has_text) {
            tmp_.clear();
            xml_escape(text, false, tmp_);
            out_.put(tmp_);
        }
        if (has_children) {
            // Line breaks are added only where no text sits beside the children; in mixed content
            // the extra whitespace would become part of the data.
            bool pretty = opts_.indent > 0 && !has_text && !(val->flags & VAL_FL_MIXED);
            for (const val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
                if (pretty) {
                    out_.nl_indent(indent + opts_.indent);
                }
                write_node(ch, indent + opts_.indent, nullptr);
            }
            if (pretty) {
                out_.nl_indent(indent);
            }
        }
        scope_.resize(mark);
        out_.put("</");
        out_.put(cs(val_name(val)));
        out_.put('>');
    }
};

// In docmode val is only a holder: its children are written one after another, val itself does not
// appear, and attrs is not used. Otherwise val is the single top element and carries attrs.
status_t run(const val_value_t *val, const xml_attrs_t *attrs, bool docmode, bool xmlhdr,
             const XmlWrOpts &opts, Out &out) {
    if (xmlhdr) {
        out.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    }
    return write_document(out, opts, [&] {
        if (!docmode) {
            XmlWriter w(opts, out);
            return w.write_top(val, attrs);
        }
        status_t res = STATUS_OK;
        bool first = true;
        for (const val_value_t *ch = val_get_first_child(val); ch; ch = val_get_next_child(ch)) {
            // The break goes between children, not before the first, which directly follows
            // whatever was written before it.
            if (!first && opts.indent > 0) {
                out.nl_indent(opts.startindent);
            }
            first = false;
            status_t r = write_xml(ch, opts, out);
            // Keeps the first child's error while the remaining children are still written.
            if (res == STATUS_OK) {
                res = r;
            }
        }
        return res;
    });
}

XmlWrOpts xml_opts(int32_t startindent, int32_t indent, bool withns, bool with_meta,
                   bool configonly) {
    return XmlWrOpts{wr_opts(startindent, indent, with_meta, configonly), withns};
}

}  // namespace

namespace qorv_val {

// Each call starts with an empty scope, so the output declares the namespaces it needs and does
// not depend on anything written earlier to out.
status_t write_xml(const val_value_t *val, const XmlWrOpts &opts, Out &out) {
    XmlWriter w(opts, out);
    return w.write_top(val, nullptr);
}

}  // namespace qorv_val

extern "C" {

// Has to be called before xml_add_attr, which queues onto the header set up here.
void xml_init_attrs(xml_attrs_t *attrs) {
    if (attrs) {
        dlq_createSQue(attrs);
    }
}

// Copies name and value, so the caller keeps its own strings. A null value is stored as an empty
// string. The entry is queued only once both copies exist, so a failure leaves the list unchanged.
// The name's syntax is not checked here; write_node skips bad ones.
status_t xml_add_attr(xml_attrs_t *attrs, xmlns_id_t nsid, const xmlChar *name,
                      const xmlChar *value) {
    if (!attrs || !name) {
        return STATUS_INTERNAL_PTR;
    }
    auto *a = static_cast<xml_attr_t *>(std::calloc(1, sizeof(xml_attr_t)));
    if (!a) {
        return STATUS_INTERNAL_MEM;
    }
    a->nsid = nsid;
    a->name = xml_strdup(name);
    a->value = xml_strdup(value ? value : xs(""));
    if (!a->name || !a->value) {
        std::free(a->name);
        std::free(a->value);
        std::free(a);
        return STATUS_INTERNAL_MEM;
    }
    dlq_enque(a, attrs);
    return STATUS_OK;
}

// Frees the entries and their strings, leaving an empty queue. The header itself stays with the
// caller.
void xml_clean_attrs(xml_attrs_t *attrs) {
    if (!attrs) {
        return;
    }
    xml_attr_t *a;
    while ((a = static_cast<xml_attr_t *>(dlq_deque(attrs))) != nullptr) {
        std::free(a->name);
        std::free(a->value);
        std::free(a);
    }
}

// The only one of the three entry points that offers docmode; the buffer and callback forms always
// write val as one element.
status_t xml_wr_file(const xmlChar *filespec, const val_value_t *val, const xml_attrs_t *attrs,
                     bool docmode, bool xmlhdr, bool withns, bool with_meta, bool configonly,
                     int32_t startindent, int32_t indent) {
    if (!filespec || !*filespec || !val) {
        return STATUS_INTERNAL_PTR;
    }
    XmlWrOpts opts = xml_opts(startindent, indent, withns, with_meta, configonly);
    return write_file_atomic(filespec, [&](Out &out) {
        return run(val, attrs, docmode, xmlhdr, opts, out);
    });
}

status_t xml_wr_buff(const val_value_t *val, const xml_attrs_t *attrs, bool xmlhdr, bool withns,
                     bool with_meta, bool configonly, int32_t startindent, int32_t indent,
                     xmlChar **buff, uint32_t *len) {
    if (!val || !buff) {
        return STATUS_INTERNAL_PTR;
    }
    *buff = nullptr;
    Out out;
    status_t res = run(val, attrs, false, xmlhdr,
                       xml_opts(startindent, indent, withns, with_meta, configonly), out);
    // Runs even when run has failed, so check the buffer as well as the status after an error. A
    // failure to hand over the buffer takes precedence over an error from writing.
    status_t bres = take_buffer(out, buff, len);
    return bres != STATUS_OK ? bres : res;
}

status_t xml_wr_cb(const val_value_t *val, const xml_attrs_t *attrs, bool xmlhdr, bool withns,
                   bool with_meta, bool configonly, int32_t startindent, int32_t indent,
                   xml_wr_fn_t fn, void *cookie) {
    if (!val || !fn) {
        return STATUS_INTERNAL_PTR;
    }
    Out out;
    // The callback has to be attached before run, which starts producing output at once with the
    // XML header.
    sink_to(out, fn, cookie);
    return run(val, attrs, false, xmlhdr,
               xml_opts(startindent, indent, withns, with_meta, configonly), out);
}

}  // extern "C"
