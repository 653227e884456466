// XML reader: libxml2 SAX2 push parser building value trees as elements arrive.
#include "qorv/xml_rd.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qorv/file_open.h"
#include "qorv/log.h"
#include "qorv/utf8.h"
#include "qorv/val_util.h"
#include "qorv/xmlns.h"
#include "val/node_slab.h"
#include "val/val_internal.h"

using namespace qorv_val;

namespace {

// These limits apply when the options give 0, so 0 means the default and not unlimited. The depth
// counts open frames, the fragment wrapper included: by default a fragment may nest 511 elements,
// a plain document 512. check_placed uses the same number to bound its recursion.
constexpr uint32_t kDefaultDepth = 512;
constexpr uint64_t kDefaultText = 256ull << 20;
constexpr uint64_t kDefaultTotal = 4ull << 30;
constexpr size_t kSlice = 256 * 1024;

const char *kFragmentWrap = "qorv-fragment-wrapper";

bool all_ws(const std::string &s) {
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return false;
        }
    }
    return true;
}

// libxml2's push parser can let malformed UTF-8 through where a sequence is split
// between two fed pieces; values must never carry it, so texts are checked again.
bool utf8_ok(std::string_view s) { return qorv_utf8_valid(s.data(), s.size(), nullptr); }

// Without entity replacement libxml2 hands "&amp;" in attribute values, namespace
// declarations included, on as "&#38;" (character references are always replaced, so
// turning each back into "&" is safe).
void amp_decode(std::string &s) {
    // Searching on from p + 1 keeps the new & from being read as the start of another reference:
    // "&#38;#38;", written "&amp;#38;" in the document, becomes "&#38;" and stays so.
    for (size_t p = s.find("&#38;"); p != std::string::npos; p = s.find("&#38;", p + 1)) {
        s.replace(p, 5, "&");
    }
}

// 's' decoded into 'tmp', or 's' itself when it holds nothing to decode.
const char *amp_decoded(const char *s, std::string &tmp) {
    if (!s || !std::strstr(s, "&#38;")) {
        return s;
    }
    // The result points into tmp, so it lives until tmp is next changed. start() copies a
    // declaration's URI into scope before reusing tmp, and keeps the element's own URI in a
    // separate string.
    tmp = s;
    amp_decode(tmp);
    return tmp.c_str();
}

// State of one open element, from its start event to its end event. val is owned by the tree and
// just pointed to here; it is null for a dropped element as well as for the wrapper, which is why
// the event methods test it.
struct Frame {
    val_value_t *val = nullptr;     // nullptr for the fragment wrapper
    bool generic = false;           // no schema: inside anydata or unknown
    size_t nsmark = 0;              // scope size before this element's declarations
    bool keep_text = true;          // false in known containers and lists: text dropped
    bool skip = false;              // an element inside a leaf, dropped with its content
    bool mixed = false;             // generic: text other than white space among children
    size_t textnodes = 0;           // generic: text pieces kept as child nodes so far
    uint64_t textlen = 0;           // all text of this element so far
    std::string text;
    // Keys of list entries seen below this element, per list object.
    KeysSeen keys;
};

struct NsBinding {
    std::string prefix;
    std::string uri;
};

}  // namespace

// SAX callbacks, or a caller's own events, reach start(), text(), comment() and end(); frames
// holds the open elements, innermost last, and scope the namespace declarations in force. A value
// is linked into its parent or resQ at its start, and its text is turned into a value at its end,
// when it is complete. The first error is kept in fatal, after which the event methods do nothing.
struct xml_rd_t_ {
    obj_template_t *topobj = nullptr;
    xml_rd_opts_t opts{};
    xmlParserCtxtPtr ctxt = nullptr;
    std::vector<Frame> frames;
    std::vector<NsBinding> scope;
    dlq_hdrT resQ;
    status_t fatal = STATUS_OK;
    std::string errtext;
    uint64_t total = 0;
    ReadReport report;
    bool wrapped = false;
    bool finished = false;
    // Holds the block the nodes are carved from; the nodes outlive it.
    NodeArena nodes;

    // Keeps the first error, since stopping the parser can bring further complaints that say less.
    // A reader fed with events has no parser to stop; there fatal alone makes the later events do
    // nothing.
    void stop(status_t res, const std::string &text) {
        if (fatal == STATUS_OK) {
            fatal = res;
            errtext = text;
        }
        if (ctxt) {
            xmlStopParser(ctxt);
        }
    }

    // Namespace ids of the URIs met in this document: the registry is shared and
    // locked, and a reply names the same few namespaces on every element.
    struct UriHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, xmlns_id_t, UriHash, std::equal_to<>> uri_ids;
    std::string last_uri;
    xmlns_id_t last_uri_id = 0;
    SchemaChildCache children;

    xmlns_id_t nsid_of_uri(const char *uri) {
        if (!uri || !*uri) {
            return 0;
        }
        // A run of elements in one namespace costs one string comparison here. An id of 0 is not
        // remembered, so a failed registration is tried again the next time.
        if (last_uri_id && last_uri == uri) {
            return last_uri_id;
        }
        auto it = uri_ids.find(std::string_view(uri));
        xmlns_id_t id = it != uri_ids.end() ? it->second : lookup_uri(uri);
        if (id) {
            last_uri = uri;
            last_uri_id = id;
        }
        return id;
    }

    xmlns_id_t lookup_uri(const char *uri) {
        xmlns_id_t id = xmlns_find_ns_by_name(xs(uri));
        if (!id) {
            // Unknown namespaces are kept so that unknown data keeps its identity.
            if (xmlns_register_ns(xs(uri), nullptr, nullptr, &id) != STATUS_OK) {
                id = 0;
            }
        }
        if (id) {
            uri_ids.emplace(uri, id);
        }
        return id;
    }

    xmlns_id_t resolve(std::string_view prefix) {
        // Innermost declaration first, so that an inner one hides an outer one. The default
        // namespace is stored under the empty prefix; xmlns="" is stored with an empty URI and
        // ends the search with 0 rather than uncovering the outer default.
        for (auto it = scope.rbegin(); it != scope.rend(); ++it) {
            if (it->prefix == prefix) {
                return it->uri.empty() ? 0 : nsid_of_uri(it->uri.c_str());
            }
        }
        return 0;
    }

    // Keeps on 'val' the bindings of the prefixes that 'text' uses, as in scope here.
    void keep_bindings(val_value_t *val, std::string_view text) {
        for_each_qname_prefix(text, [&](std::string_view p) {
            if (fatal != STATUS_OK || find_nsbind(val, p)) {
                return;
            }
            xmlns_id_t id = resolve(p);
            if (id && add_nsbind(val, p, id) != STATUS_OK) {
                stop(STATUS_INTERNAL_MEM, "out of memory");
            }
        });
    }

    // A text or comment child of generic content, in document order.
    val_value_t *add_piece(Frame &fr, uint32_t flag, std::string_view text) {
        val_value_t *v = val_new_value();
        if (!v || !(v->str = dup_view(text))) {
            val_free_value(v);
            stop(STATUS_INTERNAL_MEM, "out of memory");
            return nullptr;
        }
        // Text and comments are nodes without a name, marked by flag; check_placed passes over
        // them for lacking one. They take the parent's namespace and its unknown mark, and once
        // queued belong to the parent.
        v->btyp = QORV_BT_STRING;
        v->flags = flag | (fr.val->flags & VAL_FL_UNKNOWN);
        v->nsid = fr.val->nsid;
        v->parent = fr.val;
        dlq_enque(v, &fr.val->childQ);
        return v;
    }

    // The text read so far in a generic element becomes a child, before a child
    // element or comment that follows it.
    void flush_text(Frame &fr) {
        if (fr.text.empty()) {
            return;
        }
        if (!utf8_ok(fr.text)) {
            stop(STATUS_XML_READER_READ_FAILED, "text is not proper UTF-8");
            return;
        }
        if (!add_piece(fr, VAL_FL_TEXT, fr.text)) {
            return;
        }
        ++fr.textnodes;
        if (!all_ws(fr.text)) {
            fr.mixed = true;
            keep_bindings(fr.val, fr.text);
        }
        // text is emptied for the next piece while textlen runs on, so max_text bounds the
        // element's text as a whole, however many children split it.
        fr.text.clear();
    }

    void comment(const xmlChar *text) {
        if (fatal != STATUS_OK || frames.empty()) {
            return;
        }
        Frame &fr = frames.back();
        if (!fr.val || !fr.generic) {
            return;   // comments are kept only in content without a schema
        }
        std::string_view t = sv(text);
        if (!utf8_ok(t)) {
            stop(STATUS_XML_READER_READ_FAILED, "comment is not proper UTF-8");
            return;
        }
        // Comments count towards the same limit as text: with max_text 10, six bytes of text and a
        // comment of five make 11 and the document is refused.
        fr.textlen += t.size();
        if (fr.textlen > opts.max_text) {
            stop(STATUS_TOO_BIG, "text of element '" + std::string(cs(val_name(fr.val))) +
                                      "' longer than " + std::to_string(opts.max_text) + " bytes");
            return;
        }
        flush_text(fr);
        add_piece(fr, VAL_FL_COMMENT, t);
    }

    // Picks the schema object for a new element; null means it is kept without a schema. Three
    // cases follow: a top element, where topobj and its children come before the modules'
    // top-level nodes; a child of a node with a schema, which is looked up there alone; and a
    // child of schemaless content or anydata, where a top-level node brings its schema back in.
    obj_template_t *find_obj(const Frame *parent, xmlns_id_t nsid, const char *name,
                             bool &generic, bool &unknown) {
        generic = false;
        unknown = false;
        std::string_view nm(name);
        if (!parent || !parent->val) {
            if (opts.generic_top) {
                generic = true;
                return nullptr;
            }
            if (topobj) {
                // An anyxml or anydata value may be written as its own element
                // without a namespace: "<config>...</config>" for a parameter.
                if (topobj->name && sv(topobj->name) == nm &&
                    (topobj->nsid == 0 || topobj->nsid == nsid ||
                     (nsid == 0 && obj_is_anyxml(topobj)))) {
                    return topobj;
                }
                // A NETCONF reply read against an rpc's output: its children are the
                // output parameters.
                if (topobj->objtype == OBJ_TYP_RPCIO && nm == "rpc-reply") {
                    return topobj;
                }
                obj_template_t *c = schema_child(topobj, nsid, nm);
                if (c) {
                    return c;
                }
            }
            obj_template_t *t = schema_top(nsid, nm);
            if (!t) {
                generic = true;
                // Content placed later (an edit's value) is checked where it is placed
                // (xml_rd_check_placed): an element that names no top-level node is kept
                // as written, without a warning here.
                unknown = topobj != nullptr && !(opts.placed_later && obj_is_anyxml(topobj));
            }
            return t;
        }
        if (!parent->generic && parent->val->obj && parent->val->btyp != QORV_BT_ANYDATA) {
            obj_template_t *c = children.find(parent->val->obj, nsid, nm);
            if (c) {
                return c;
            }
            generic = true;
            unknown = true;
            return nullptr;
        }
        obj_template_t *t = schema_top(nsid, nm);
        if (!t) {
            generic = true;
        }
        return t;
    }

    void start(const xmlChar *localname, const xmlChar *uri, int nb_ns, const xmlChar **nss,
               int nb_attrs, const xmlChar **attrs) {
        if (fatal != STATUS_OK) {
            return;
        }
        // The first element of a fragment reader is the wrapper fed by new_reader: it gets a frame
        // without a val, so its children count as top elements and go to resQ.
        if (wrapped && frames.empty()) {
            Frame w;
            w.nsmark = scope.size();
            frames.push_back(std::move(w));
            return;
        }
        if (frames.size() >= opts.max_depth) {
            stop(STATUS_WRONG_NODE_DEPTH, "elements nested deeper than " +
                                               std::to_string(opts.max_depth));
            return;
        }
        Frame fr;
        // This element's declarations come into scope before anything is resolved, since its own
        // attributes and text may use them; end() cuts scope back to nsmark.
        fr.nsmark = scope.size();
        std::string tmp;
        for (int i = 0; i < nb_ns; ++i) {
            const xmlChar *p = nss[2 * i];
            const char *u = amp_decoded(cs(nss[2 * i + 1]), tmp);
            scope.push_back({p ? cs(p) : "", u ? u : ""});
        }
        std::string euri;
        uri = xs(amp_decoded(cs(uri), euri));
        if (!utf8_ok(cs(localname)) || (uri && !utf8_ok(cs(uri)))) {
            stop(STATUS_XML_READER_READ_FAILED, "name is not proper UTF-8");
            scope.resize(fr.nsmark);
            return;
        }
        xmlns_id_t nsid = nsid_of_uri(cs(uri));
        // parent points into frames, so it holds until the push that ends this method, which may
        // move the vector's storage.
        Frame *parent = frames.empty() ? nullptr : &frames.back();
        if (parent && (parent->skip || (parent->val && val_is_simple(parent->val)))) {
            // A leaf holds text only: the element has no place in the tree.
            if (!parent->skip) {
                report.warn("\nWarning: element '%s' inside leaf '%s' dropped", cs(localname),
                            cs(val_name(parent->val)));
            }
            // The dropped element still gets a frame, so that its end event pops the right one.
            // Elements inside it find skip set on the parent, are dropped too and bring no further
            // warning.
            fr.skip = true;
            fr.keep_text = false;
            frames.push_back(std::move(fr));
            return;
        }
        bool generic = false, unknown = false;
        obj_template_t *obj = find_obj(parent, nsid, cs(localname), generic, unknown);
        val_value_t *val = nodes.new_value();
        if (!val) {
            stop(STATUS_INTERNAL_MEM, "out of memory");
            scope.resize(fr.nsmark);
            return;
        }
        if (obj) {
            val_init_from_template(val, obj);
            // The top value matched without a namespace keeps its object's.
            val->nsid = (nsid == 0 && !parent && obj == topobj) ? obj->nsid : nsid;
            if (obj->name && std::strcmp(cs(obj->name), cs(localname)) != 0 &&
                val_set_name(val, localname) != STATUS_OK) {
                val_free_value(val);
                stop(STATUS_INTERNAL_MEM, "out of memory");
                scope.resize(fr.nsmark);
                return;
            }
        } else {
            if (val_set_name(val, localname) != STATUS_OK) {
                val_free_value(val);
                stop(STATUS_INTERNAL_MEM, "out of memory");
                scope.resize(fr.nsmark);
                return;
            }
            val->nsid = nsid;
            val->btyp = QORV_BT_CONTAINER;
            if (unknown) {
                val->flags |= VAL_FL_UNKNOWN;
                bool parent_known = !parent || !parent->val || !parent->generic;
                if (parent_known) {
                    const xmlChar *u = uri ? uri : xs("");
                    report.warn(kUnknownElementWarning, cs(localname), cs(u));
                }
            }
        }
        // Anydata has an object, but its content has no schema of its own, hence generic. In known
        // containers and lists keep_text is false, because text between the children is layout.
        fr.generic = generic || (obj && val->btyp == QORV_BT_ANYDATA);
        fr.keep_text = fr.generic || !obj || val_is_simple(val);
        // Below an unknown element the mark is passed down without a new warning, so an unknown
        // subtree is reported at its top. An element for which a schema was found again is not
        // marked.
        if (parent && parent->generic && !obj && parent->val && (parent->val->flags & VAL_FL_UNKNOWN)) {
            val->flags |= VAL_FL_UNKNOWN;
        }
        // libxml2 gives five pointers for an attribute: local name, prefix, URI, start and end of
        // the value. The value is not null-terminated, so its length comes from the two ends.
        for (int i = 0; i < nb_attrs; ++i) {
            const xmlChar *aname = attrs[5 * i];
            const xmlChar *auri = xs(amp_decoded(cs(attrs[5 * i + 2]), tmp));
            const xmlChar *vs = attrs[5 * i + 3];
            const xmlChar *ve = attrs[5 * i + 4];
            std::string value(cs(vs), static_cast<size_t>(ve - vs));
            amp_decode(value);
            if (!utf8_ok(value) || !utf8_ok(cs(aname))) {
                stop(STATUS_XML_READER_READ_FAILED, "attribute is not proper UTF-8");
                break;
            }
            xmlns_id_t ansid = nsid_of_uri(cs(auri));
            if (ansid && ansid == xmlns_nc_id() && std::strcmp(cs(aname), "operation") == 0) {
                // The index is the number stored in editop: merge 1, replace 2, create 3, delete
                // 4, remove 7. 5 and 6 are blanks, and the test of *ops[k] keeps an empty
                // attribute value from matching them. Another word leaves editop as it was, and
                // the attribute is still stored below as meta data.
                static const char *ops[] = {"", "merge", "replace", "create", "delete", "", "",
                                            "remove"};
                for (uint8_t k = 1; k < 8; ++k) {
                    if (value == ops[k] && *ops[k]) {
                        val->editop = k;
                    }
                }
            }
            if (auri && std::strcmp(cs(auri), "urn:ietf:params:xml:ns:netconf:default:1.0") == 0 &&
                std::strcmp(cs(aname), "default") == 0 && value == "true") {
                val->flags |= VAL_FL_WITHDEF;
            }
            if (val_add_meta(val, ansid, aname, xs(value.c_str())) != STATUS_OK) {
                stop(STATUS_INTERNAL_MEM, "out of memory");
            }
            // Prefixes an attribute's text relies on (an XPath filter's select) stay
            // bound wherever the node is written.
            if (value.find(':') != std::string::npos) {
                keep_bindings(val, value);
            }
        }
        // Text of the parent that came before this element is queued ahead of it, which keeps
        // document order: <a>x<b/></a> gives the text x, then b.
        if (parent && parent->val && parent->generic) {
            flush_text(*parent);
        }
        // The value is linked even when the attribute loop stopped with an error, because clearing
        // resQ is then what frees it.
        if (parent && parent->val) {
            val->parent = parent->val;
            dlq_enque(val, &parent->val->childQ);
        } else {
            dlq_enque(val, &resQ);
        }
        fr.val = val;
        frames.push_back(std::move(fr));
    }

    // Parses the collected text under the leaf's type, resolving prefixes through the scope of
    // this element. Running out of memory is fatal; a value the type refuses is not: it is kept as
    // given, reported, and reading goes on. The warning shows 64 bytes of it at most, so a text of
    // 100 bytes appears as its first 64 followed by three dots.
    void finish_simple(Frame &fr) {
        val_value_t *val = fr.val;
        status_t res = parse_simple(val, val_typdef(val), fr.text,
                                    [this](std::string_view p) { return resolve(p); },
                                    val->obj ? val->obj->nsid : val->nsid);
        if (res == STATUS_INTERNAL_MEM) {
            stop(res, "out of memory");
            return;
        }
        if (res != STATUS_OK) {
            // Kept as given: its prefixes keep their meaning only with their bindings.
            keep_bindings(val, fr.text);
            report.value_err(res);
            std::string shown = fr.text.size() > 64 ? fr.text.substr(0, 64) + "..." : fr.text;
            report.warn("\nWarning: invalid value '%s' for '%s' kept", shown, cs(val_name(val)));
        }
    }

    // Settles what an element without a schema turns out to be, now that its content is complete.
    // Without child nodes it becomes a plain string, save that an anydata element with nothing but
    // white space is left as it is. With children, the last text is queued, and the white space
    // pieces are dropped unless some piece held more, in which case the pieces all stay.
    void finish_generic(Frame &fr, bool has_children) {
        val_value_t *val = fr.val;
        if (!has_children) {
            if (!val->obj) {
                val_set_btyp(val, QORV_BT_STRING);
            } else if (all_ws(fr.text)) {
                return;
            }
            if (val_set_string(val, xs(fr.text.c_str())) != STATUS_OK) {
                stop(STATUS_INTERNAL_MEM, "out of memory");
                return;
            }
            keep_bindings(val, fr.text);
            return;
        }
        flush_text(fr);
        if (fr.mixed) {
            val->flags |= VAL_FL_MIXED;
            return;
        }
        // Only white space between the elements: layout, not content.
        for (auto *ch = static_cast<val_value_t *>(dlq_firstEntry(&val->childQ));
             ch && fr.textnodes > 0;) {
            auto *next = static_cast<val_value_t *>(dlq_nextEntry(ch));
            if (ch->flags & VAL_FL_TEXT) {
                val_free_value(ch);
                --fr.textnodes;
            }
            ch = next;
        }
    }

    void end() {
        if (fatal != STATUS_OK || frames.empty()) {
            return;
        }
        Frame fr = std::move(frames.back());
        frames.pop_back();
        if (!utf8_ok(fr.text)) {
            frames.push_back(std::move(fr));   // freed with the rest of the tree
            stop(STATUS_XML_READER_READ_FAILED, "text is not proper UTF-8");
            return;
        }
        Frame *parent = frames.empty() ? nullptr : &frames.back();
        val_value_t *val = fr.val;
        const dlq_hdrT *children = val ? val_child_queue_c(val) : &resQ;
        if (check_repeated_entries(fr.keys, children, report) != STATUS_OK) {
            stop(STATUS_INTERNAL_MEM, "out of memory");
            return;
        }
        if (val) {
            bool has_children = !dlq_empty(val_child_queue_c(val));
            if (val->obj && val_is_simple(val)) {
                finish_simple(fr);
                nodes.pack_str(val);   // nothing refers to the leaf by its old address any more
            } else if (!val->obj || val->btyp == QORV_BT_ANYDATA) {
                finish_generic(fr, has_children);
            } else if (val->btyp == QORV_BT_LIST) {
                // The entry's keys are noted in the parent's frame, and repeated entries are
                // looked for when the parent ends. A list entry read as the top element has no
                // parent frame to note them in.
                if (check_list_entry(val, parent ? &parent->keys : nullptr, report) != STATUS_OK) {
                    stop(STATUS_INTERNAL_MEM, "out of memory");
                }
            }
        }
        // This comes after the finishing steps, not before: a value such as x:name in this element
        // may use a prefix declared on its own start tag.
        scope.resize(fr.nsmark);
    }

    void text(const xmlChar *ch, int len) {
        if (fatal != STATUS_OK || frames.empty() || len <= 0) {
            return;
        }
        Frame &fr = frames.back();
        if (!fr.val) {
            return;   // text between fragment elements
        }
        if (!fr.keep_text) {
            return;   // layout between elements of a known container or list
        }
        fr.textlen += static_cast<uint64_t>(len);
        if (fr.textlen > opts.max_text) {
            stop(STATUS_TOO_BIG, "text of element '" + std::string(cs(val_name(fr.val))) +
                                      "' longer than " + std::to_string(opts.max_text) + " bytes");
            return;
        }
        fr.text.append(cs(ch), static_cast<size_t>(len));
    }
};

namespace {

xml_rd_t *self(void *ctx) {
    auto *c = static_cast<xmlParserCtxtPtr>(ctx);
    return static_cast<xml_rd_t *>(c->_private);
}

void on_start(void *ctx, const xmlChar *localname, const xmlChar *, const xmlChar *uri, int nb_ns,
              const xmlChar **nss, int nb_attrs, int, const xmlChar **attrs) {
    self(ctx)->start(localname, uri, nb_ns, nss, nb_attrs, attrs);
}

void on_end(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) { self(ctx)->end(); }

void on_text(void *ctx, const xmlChar *ch, int len) { self(ctx)->text(ch, len); }

void on_comment(void *ctx, const xmlChar *text) { self(ctx)->comment(text); }

void on_dtd(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) {
    self(ctx)->stop(STATUS_XML_READER_READ_FAILED, "a document type declaration is not accepted");
}

void on_error(xml_rd_t *rd, const xmlError *err) {
    if (!rd || !err || err->level < XML_ERR_ERROR) {
        return;
    }
    std::string msg = err->message ? err->message : "XML error";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) {
        msg.pop_back();
    }
    rd->stop(STATUS_XML_READER_READ_FAILED, "line " + std::to_string(err->line) + ": " + msg);
}

// libxml2 passes the parser context (its user data) to the structured handler.
void on_serror(void *ctx, xmlErrorPtr err) { on_error(ctx ? self(ctx) : nullptr, err); }

// A reader; with 'own_parser' false it gets no parser of its own (it is fed events).
xml_rd_t *new_reader(obj_template_t *obj, const xml_rd_opts_t *opts, status_t *res, bool own_parser) {
    status_t dummy;
    status_t &r = res ? *res : dummy;
    auto *rd = new (std::nothrow) xml_rd_t_();
    if (!rd) {
        r = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    rd->topobj = obj;
    if (opts) {
        rd->opts = *opts;
    }
    rd->report.quiet = rd->opts.quiet;
    if (!rd->opts.max_depth) {
        rd->opts.max_depth = kDefaultDepth;
    }
    if (!rd->opts.max_text) {
        rd->opts.max_text = kDefaultText;
    }
    if (!rd->opts.max_total) {
        rd->opts.max_total = kDefaultTotal;
    }
    dlq_createSQue(&rd->resQ);
    if (!own_parser) {
        r = STATUS_OK;
        return rd;
    }
    xmlSAXHandler sax;
    // Callbacks left null are events this reader does not take, and with no default handlers
    // libxml2 builds no document tree of its own. XML_SAX2_MAGIC is what makes it call the
    // namespace-aware element callbacks.
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.characters = on_text;
    sax.cdataBlock = on_text;
    sax.comment = on_comment;
    sax.internalSubset = on_dtd;
    sax.serror = on_serror;
    rd->ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
    if (!rd->ctxt) {
        delete rd;
        r = STATUS_XML_READER_START_FAILED;
        return nullptr;
    }
    // Has to be set before the first xmlParseChunk, the wrapper's tag below included, because the
    // callbacks find the reader through it.
    rd->ctxt->_private = rd;
    // XML_PARSE_HUGE lifts libxml2's built-in limits, so max_depth, max_text and max_total are
    // what bounds a document. XML_PARSE_NONET keeps libxml2 from fetching over the network.
    xmlCtxtUseOptions(rd->ctxt, XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOCDATA);
    // The wrapper gives libxml2 the single root it demands, so a fragment may hold several top
    // elements. finish_common feeds the closing tag.
    rd->wrapped = rd->opts.fragment;
    if (rd->wrapped) {
        std::string open = std::string("<") + kFragmentWrap + ">";
        xmlParseChunk(rd->ctxt, open.data(), static_cast<int>(open.size()), 0);
    }
    r = STATUS_OK;
    return rd;
}

// The elements of 'val' that the schema of 'obj' does not know, warned of.
uint32_t check_placed(const val_value_t *val, obj_template_t *obj, ReadReport &report,
                      uint32_t depth) {
    if (obj_is_anyxml(obj) || depth > kDefaultDepth) {
        return 0;   // any content; deeper than the reader takes it, not from the reader
    }
    uint32_t unknown = 0;
    for (const val_value_t *c = val_get_first_child(val); c != nullptr;
         c = val_get_next_child(c)) {
        if (c->obj != nullptr || val_name(c) == nullptr) {
            continue;   // read with its schema, or a piece of text among the children
        }
        obj_template_t *cobj = schema_child(obj, c->nsid, sv(val_name(c)));
        if (cobj == nullptr) {
            const xmlChar *ns = xmlns_get_ns_name(c->nsid);
            report.warn(kUnknownElementWarning, cs(val_name(c)), ns != nullptr ? cs(ns) : "");
            ++unknown;
            continue;
        }
        unknown += check_placed(c, cobj, report, depth + 1);
    }
    return unknown;
}

}  // namespace

extern "C" {

xml_rd_t *xml_rd_new(obj_template_t *obj, const xml_rd_opts_t *opts, status_t *res) {
    return new_reader(obj, opts, res, true);
}

// Returns the number of elements in val that obj does not know, each warned of. Where val was read
// without a schema and both namespaces are set and differ, val as a whole counts as 1; a namespace
// of 0 on either side is let pass and the children are checked.
uint32_t xml_rd_check_placed(const val_value_t *val, obj_template_t *obj) {
    if (val == nullptr || obj == nullptr) {
        return 0;
    }
    ReadReport report;
    uint32_t unknown = 0;
    const xmlns_id_t nsid = obj_get_nsid(obj);
    if (val->obj == nullptr && val->nsid != 0 && nsid != 0 && val->nsid != nsid) {
        // Named like the node but in another namespace: not that node.
        const xmlChar *ns = xmlns_get_ns_name(val->nsid);
        report.warn(kUnknownElementWarning, cs(val_name(val)), ns != nullptr ? cs(ns) : "");
        unknown = 1;
    } else {
        unknown = check_placed(val, obj, report, 0);
    }
    (void)report.finish();
    return unknown;
}

// For a reader from xml_rd_new, as it needs the parser. The total is tested before parsing, so a
// piece that crosses the limit is refused unread. After an error the same status comes back on
// further calls, and after a finish new data is refused.
status_t xml_rd_feed(xml_rd_t *rd, const char *data, size_t len) {
    if (!rd || (!data && len)) {
        return STATUS_INTERNAL_PTR;
    }
    if (rd->fatal != STATUS_OK) {
        return rd->fatal;
    }
    if (rd->finished) {
        return STATUS_XML_READER_READ_FAILED;
    }
    rd->total += len;
    if (rd->total > rd->opts.max_total) {
        rd->stop(STATUS_TOO_BIG, "document longer than " + std::to_string(rd->opts.max_total) +
                                      " bytes");
        return rd->fatal;
    }
    // In slices: libxml2 copies what it is given into its own buffer before parsing,
    // so a whole large reply given at once would be held twice.
    while (len > 0 && rd->fatal == STATUS_OK) {
        // 600 KiB go in as 262144, 262144 and 90112 bytes. The slice also keeps n within an int
        // however large len is.
        int n = len > kSlice ? static_cast<int>(kSlice) : static_cast<int>(len);
        int rc = xmlParseChunk(rd->ctxt, data, n, 0);
        if (rc != 0 && rd->fatal == STATUS_OK) {
            rd->stop(STATUS_XML_READER_READ_FAILED, "malformed XML");
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return rd->fatal;
}

// Shared end of both finish calls; a second call just returns the stored status. It closes the
// wrapper, then tells libxml2 that no more data comes, which brings out errors such as an unclosed
// element. Open frames or an empty resQ mean that the document ended early, so input without a
// single element is an error.
static status_t finish_common(xml_rd_t *rd) {
    if (rd->finished) {
        return rd->fatal;
    }
    rd->finished = true;
    if (rd->fatal == STATUS_OK) {
        if (rd->wrapped) {
            std::string close = std::string("</") + kFragmentWrap + ">";
            xmlParseChunk(rd->ctxt, close.data(), static_cast<int>(close.size()), 0);
        }
        int rc = rd->ctxt ? xmlParseChunk(rd->ctxt, nullptr, 0, 1) : 0;  // none: fed events
        if (rc != 0 && rd->fatal == STATUS_OK) {
            rd->stop(STATUS_XML_READER_READ_FAILED, "malformed XML");
        }
        if (rd->fatal == STATUS_OK && (!rd->frames.empty() || dlq_empty(&rd->resQ))) {
            rd->stop(STATUS_XML_READER_EOF, "document ended early");
        }
    }
    if (rd->fatal != STATUS_OK) {
        // Frees the partial tree; the frames still point into it and have to go too.
        val_clean_valQ(&rd->resQ);
        rd->frames.clear();
        log_error("\nError: XML input refused: %s", rd->errtext.c_str());
        return rd->fatal;
    }
    return rd->report.finish();
}

// Hands over the first top-level value, owned by the caller from then on, and frees the others a
// fragment may have brought. The test is on fatal and not on res: a status from the report is
// returned together with the value.
status_t xml_rd_finish(xml_rd_t *rd, val_value_t **result) {
    if (!rd || !result) {
        return STATUS_INTERNAL_PTR;
    }
    *result = nullptr;
    status_t res = finish_common(rd);
    if (rd->fatal != STATUS_OK) {
        return res;
    }
    *result = static_cast<val_value_t *>(dlq_deque(&rd->resQ));
    val_clean_valQ(&rd->resQ);
    return res;
}

// Moves the reader's whole queue to the caller's, leaving nothing there for xml_rd_free to free.
// On a fatal error the caller's queue is not touched.
status_t xml_rd_finish_que(xml_rd_t *rd, dlq_hdrT *resQ) {
    if (!rd || !resQ) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = finish_common(rd);
    if (rd->fatal != STATUS_OK) {
        return res;
    }
    dlq_block_enque(&rd->resQ, resQ);
    return res;
}

// A reader without a parser: the caller sends start, text and end events through the xml_rd_event
// functions, then calls a finish function. The options are copied to switch fragment off, as there
// is no parser to feed the wrapper tags to.
xml_rd_t *xml_rd_new_events(obj_template_t *obj, const xml_rd_opts_t *opts, status_t *res) {
    xml_rd_opts_t o = opts ? *opts : xml_rd_opts_t{};
    o.fragment = false;
    return new_reader(obj, &o, res, false);  // the caller parses
}

status_t xml_rd_event_start(xml_rd_t *rd, const xmlChar *localname, const xmlChar *uri,
                            int nb_ns, const xmlChar **nss, int nb_attrs, const xmlChar **attrs) {
    if (!rd || !localname) {
        return STATUS_INTERNAL_PTR;
    }
    if (rd->finished) {
        return STATUS_XML_READER_READ_FAILED;
    }
    rd->start(localname, uri, nb_ns, nss, nb_attrs, attrs);
    return rd->fatal;
}

status_t xml_rd_event_end(xml_rd_t *rd) {
    if (!rd) {
        return STATUS_INTERNAL_PTR;
    }
    // Without an open element this does nothing, and a finish leaves no frames behind, so a late
    // end event has no effect.
    rd->end();
    return rd->fatal;
}

status_t xml_rd_event_text(xml_rd_t *rd, const xmlChar *ch, int len) {
    if (!rd) {
        return STATUS_INTERNAL_PTR;
    }
    rd->text(ch, len);
    return rd->fatal;
}

const char *xml_rd_error_text(const xml_rd_t *rd) { return rd ? rd->errtext.c_str() : ""; }

// Values not handed over by a finish call are freed here. xmlFreeParserCtxt does not free a
// document hanging on the context, so myDoc goes first.
void xml_rd_free(xml_rd_t *rd) {
    if (!rd) {
        return;
    }
    val_clean_valQ(&rd->resQ);
    if (rd->ctxt) {
        if (rd->ctxt->myDoc) {
            xmlFreeDoc(rd->ctxt->myDoc);
        }
        xmlFreeParserCtxt(rd->ctxt);
    }
    delete rd;
}

status_t xml_parse_buffer(const xmlChar *buff, obj_template_t *obj, dlq_hdrT *resQ) {
    if (!buff || !resQ) {
        return STATUS_INTERNAL_PTR;
    }
    std::string_view s(cs(buff));
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) {
        ++i;
    }
    // XML allows its declaration at the very start of a document alone, and xml_rd_new feeds the
    // wrapper tag ahead of this text, so the declaration is cut off: for <?xml version="1.0"?><a/>
    // the feed begins at <a/>.
    if (s.compare(i, 5, "<?xml") == 0) {
        size_t e = s.find("?>", i);
        if (e == std::string_view::npos) {
            log_error("\nError: XML input refused: %s", "unterminated XML declaration");
            return STATUS_XML_READER_READ_FAILED;
        }
        i = e + 2;
    }
    xml_rd_opts_t opts{};
    opts.fragment = true;
    status_t res;
    xml_rd_t *rd = xml_rd_new(obj, &opts, &res);
    if (!rd) {
        return res;
    }
    res = xml_rd_feed(rd, s.data() + i, s.size() - i);
    // Finish is called after a failed feed too, since it logs the error and frees the partial
    // tree.
    status_t fres = xml_rd_finish_que(rd, resQ);
    xml_rd_free(rd);
    return res != STATUS_OK ? res : fres;
}

val_value_t *xml_parse_buffer_one(const char *buff, size_t len, obj_template_t *obj,
                                  status_t *res) {
    return xml_parse_buffer_one_opts(buff, len, obj, nullptr, res);
}

val_value_t *xml_parse_buffer_one_opts(const char *buff, size_t len, obj_template_t *obj,
                                       const xml_rd_opts_t *opts, status_t *res) {
    status_t dummy;
    status_t &r = res ? *res : dummy;
    if (!buff) {
        r = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    xml_rd_t *rd = xml_rd_new(obj, opts, &r);
    if (!rd) {
        return nullptr;
    }
    // The status of the feed can be ignored: an error stays in the reader and xml_rd_finish
    // returns it.
    xml_rd_feed(rd, buff, len);
    val_value_t *val = nullptr;
    r = xml_rd_finish(rd, &val);
    xml_rd_free(rd);
    return val;
}

val_value_t *xml_parse_file(const xmlChar *filespec, obj_template_t *obj, status_t *res) {
    status_t dummy;
    status_t &r = res ? *res : dummy;
    if (!filespec) {
        r = STATUS_INTERNAL_PTR;
        return nullptr;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> f(qorv_file_fopen(cs(filespec), "rb", QORV_FILE_REGULAR),
                                             std::fclose);
    if (!f) {
        r = STATUS_SYS_CANNOT_OPEN_FILE;
        return nullptr;
    }
    xml_rd_t *rd = xml_rd_new(obj, nullptr, &r);
    if (!rd) {
        return nullptr;
    }
    // The file is read piece by piece, so its text is not held in memory as a whole. A failed feed
    // ends the loop, and xml_rd_finish returns its status.
    char buf[65536];
    size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
        if (xml_rd_feed(rd, buf, got) != STATUS_OK) {
            break;
        }
    }
    val_value_t *val = nullptr;
    r = xml_rd_finish(rd, &val);
    // fread gives 0 for a read error as well as at the end of the file. A document that happened
    // to be complete by then is still refused, since the rest of the file is unknown.
    if (r == STATUS_OK && std::ferror(f.get())) {
        val_free_value(val);
        val = nullptr;
        r = STATUS_SYS_CANNOT_READ_FILE;
    }
    xml_rd_free(rd);
    return val;
}

}  // extern "C"
