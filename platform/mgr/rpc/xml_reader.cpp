// libxml2 SAX2 push parser feeding an mgr_xml_node_t tree and a value reader, piece by
// piece as messages arrive.

#include "rpc/xml_reader.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace mgr {

namespace {

constexpr status_t kStXmlFailed = 213;  // xml reader read failed
constexpr char kNcBaseNs[] = "urn:ietf:params:xml:ns:netconf:base:1.0";
constexpr char kNotifNs[] = "urn:ietf:params:xml:ns:netconf:notification:1.0";
constexpr status_t kStMem = 3;

xmlChar *dup_text(const xmlChar *s) {
    if (s == nullptr) return nullptr;
    return reinterpret_cast<xmlChar *>(strdup(reinterpret_cast<const char *>(s)));
}

xmlChar *dup_text(const xmlChar *s, size_t len) {
    auto *out = static_cast<xmlChar *>(std::malloc(len + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, s, len);
    out[len] = 0;
    return out;
}

void no_message(void *, const char *, ...) {}

// libxml2 reports some faults (a failed encoding conversion) without the parser
// context, through its generic handler, which prints to stderr: a server's bytes must
// not write on the user's terminal. The handler is the thread's own.
class QuietLibxml {
public:
    QuietLibxml() : old_(xmlGenericError), old_ctx_(xmlGenericErrorContext) {
        xmlSetGenericErrorFunc(nullptr, no_message);
    }
    ~QuietLibxml() { xmlSetGenericErrorFunc(old_ctx_, old_); }
    QuietLibxml(const QuietLibxml &) = delete;
    QuietLibxml &operator=(const QuietLibxml &) = delete;

private:
    xmlGenericErrorFunc old_;
    void *old_ctx_;
};

bool all_space(std::string_view s) {
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

}  // namespace

struct XmlReader::State {
    xmlParserCtxtPtr ctx = nullptr;
    xmlSAXHandler sax{};
    ReaderLimits limits;
    XmlGuard guard;
    mgr_xml_node_t *root = nullptr;
    std::vector<mgr_xml_node_t *> stack;
    std::vector<std::string> texts;  // character data of each open element
    std::string error;
    status_t fail_res = kStXmlFailed;  // or STATUS_TOO_BIG when a limit was passed
    bool failed = false;
    bool done_root = false;
    bool envelope = false;
    uint32_t skip_depth = 0;     // > 0 while inside content the tree does not keep
    bool dropping = false;       // the skipped element itself is not in the tree either
    XmlReader::ValueReaderFn value_fn;
    xml_rd_t *vrd = nullptr;     // the value reader the events also go to
    status_t vrd_res = 0;
    val_value_t *value = nullptr;

    explicit State(const ReaderLimits &l) : limits(l), guard(l.markup) {}

    void fail(const std::string &why, status_t res = kStXmlFailed) {
        if (!failed) {
            error = why;
            fail_res = res;
        }
        failed = true;
        if (ctx != nullptr) xmlStopParser(ctx);
    }

    // A value reader that fails drops out; the tree goes on without it.
    void value_done(status_t res) {
        if (res == 0) return;
        vrd_res = res;
        xml_rd_free(vrd);
        vrd = nullptr;
    }

    // Envelope mode: what the tree keeps of a child of the top element. A reply keeps
    // <ok> and <rpc-error>s, <data> without content; a notification its eventTime, the
    // event without content. The rest is in the value tree only.
    enum class Keep { Whole, Empty, Nothing };
    bool have_event = false;  // a notification's event element is in the tree
    Keep keeps(const xmlChar *name, const xmlChar *uri) const {
        auto is = [](const xmlChar *a, const char *b) {
            return a != nullptr && std::strcmp(reinterpret_cast<const char *>(a), b) == 0;
        };
        if (is(root->ns, kNcBaseNs) && is(root->name, "rpc-reply") && is(uri, kNcBaseNs)) {
            if (is(name, "ok") || is(name, "rpc-error")) return Keep::Whole;
            if (is(name, "data")) return Keep::Empty;
        }
        if (is(root->ns, kNotifNs) && is(root->name, "notification")) {
            if (is(uri, kNotifNs) && is(name, "eventTime")) return Keep::Whole;
            if (!have_event) return Keep::Empty;
        }
        return Keep::Nothing;
    }
};

namespace {

using State = XmlReader::State;

mgr_xml_node_t *new_node(State *st, const xmlChar *localname, const xmlChar *prefix,
                         const xmlChar *uri, int nb_namespaces, const xmlChar **namespaces,
                         int nb_attributes, const xmlChar **attributes) {
    auto *node = static_cast<mgr_xml_node_t *>(std::calloc(1, sizeof(mgr_xml_node_t)));
    if (node == nullptr) {
        st->fail("out of memory");
        return nullptr;
    }
    node->name = dup_text(localname);
    node->prefix = dup_text(prefix);
    node->ns = dup_text(uri);
    size_t count = static_cast<size_t>(nb_namespaces) + static_cast<size_t>(nb_attributes);
    if (count > 0) {
        node->attrs = static_cast<mgr_xml_attr_t *>(std::calloc(count, sizeof(mgr_xml_attr_t)));
    }
    if (node->name == nullptr || (count > 0 && node->attrs == nullptr)) {
        mgr_xml_free(node);
        st->fail("out of memory");
        return nullptr;
    }
    uint32_t n = 0;
    // Namespace declarations are kept: identityref and instance-identifier values
    // need the prefixes in scope.
    for (int i = 0; i < nb_namespaces; ++i) {
        const xmlChar *pfx = namespaces[2 * i];
        const xmlChar *nsuri = namespaces[2 * i + 1];
        std::string name = pfx ? std::string("xmlns:") + reinterpret_cast<const char *>(pfx)
                               : std::string("xmlns");
        mgr_xml_attr_t &a = node->attrs[n++];
        a.name = dup_text(reinterpret_cast<const xmlChar *>(name.c_str()));
        a.value = dup_text(nsuri ? nsuri : reinterpret_cast<const xmlChar *>(""));
    }
    for (int i = 0; i < nb_attributes; ++i) {
        const xmlChar **at = attributes + 5 * i;
        mgr_xml_attr_t &a = node->attrs[n++];
        a.name = dup_text(at[0]);
        a.ns = dup_text(at[2]);
        a.value = dup_text(at[3], static_cast<size_t>(at[4] - at[3]));
    }
    node->attr_count = n;
    return node;
}

void on_start(void *user, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri,
              int nb_namespaces, const xmlChar **namespaces, int nb_attributes, int,
              const xmlChar **attributes) {
    auto *st = static_cast<State *>(user);
    if (st->failed) return;
    if (st->stack.size() + st->skip_depth >= static_cast<size_t>(XmlReader::kMaxDepth)) {
        st->fail("elements nested too deep");
        return;
    }
    if (st->stack.empty() && st->done_root) {
        st->fail("more than one top element");
        return;
    }
    State::Keep keep = State::Keep::Whole;
    if (st->envelope && st->skip_depth == 0 && st->stack.size() == 1) keep = st->keeps(localname, uri);
    if (st->skip_depth > 0) {
        ++st->skip_depth;
    } else if (keep == State::Keep::Nothing) {
        st->skip_depth = 1;
        st->dropping = true;
    } else {
        mgr_xml_node_t *node = new_node(st, localname, prefix, uri, nb_namespaces, namespaces,
                                        nb_attributes, attributes);
        if (node == nullptr) return;
        if (st->stack.empty()) {
            st->root = node;
            if (st->value_fn) st->vrd = st->value_fn(node);
        } else {
            mgr_xml_node_t *parent = st->stack.back();
            node->parent = parent;
            if (parent->last) {
                parent->last->next = node;
            } else {
                parent->first = node;
            }
            parent->last = node;
        }
        st->stack.push_back(node);
        st->texts.emplace_back();
        if (keep == State::Keep::Empty) {
            st->skip_depth = 1;
            st->have_event = true;  // the one Empty child of a notification; harmless for a reply
        }
    }
    if (st->vrd != nullptr) {
        st->value_done(xml_rd_event_start(st->vrd, localname, uri, nb_namespaces, namespaces,
                                          nb_attributes, attributes));
    }
}

void on_end(void *user, const xmlChar *, const xmlChar *, const xmlChar *) {
    auto *st = static_cast<State *>(user);
    if (st->failed || st->stack.empty()) return;
    if (st->vrd != nullptr) st->value_done(xml_rd_event_end(st->vrd));
    if (st->skip_depth > 1) {
        --st->skip_depth;
        return;
    }
    st->skip_depth = 0;
    if (st->dropping) {
        st->dropping = false;
        return;
    }
    mgr_xml_node_t *node = st->stack.back();
    std::string &text = st->texts.back();
    // Indentation between child elements is layout, not content.
    if (!text.empty() && !(node->first != nullptr && all_space(text))) {
        node->text = dup_text(reinterpret_cast<const xmlChar *>(text.data()), text.size());
        if (node->text == nullptr) st->fail("out of memory");
    }
    st->stack.pop_back();
    st->texts.pop_back();
    if (st->stack.empty()) st->done_root = true;
}

void on_chars(void *user, const xmlChar *ch, int len) {
    auto *st = static_cast<State *>(user);
    if (st->failed || st->texts.empty() || len <= 0) return;
    if (st->vrd != nullptr) st->value_done(xml_rd_event_text(st->vrd, ch, len));
    if (st->skip_depth > 0) return;
    std::string &text = st->texts.back();
    // Indentation between child elements is dropped at the end: never held.
    if (st->stack.back()->first != nullptr && all_space(text) &&
        all_space(std::string_view(reinterpret_cast<const char *>(ch), static_cast<size_t>(len)))) {
        return;
    }
    if (text.size() + static_cast<size_t>(len) > st->limits.max_text) {
        st->fail("text of <" + std::string(reinterpret_cast<const char *>(st->stack.back()->name)) +
                     "> longer than " + std::to_string(st->limits.max_text) + " bytes",
                 STATUS_TOO_BIG);
        return;
    }
    text.append(reinterpret_cast<const char *>(ch), static_cast<size_t>(len));
}

void on_subset(void *user, const xmlChar *, const xmlChar *, const xmlChar *) {
    static_cast<State *>(user)->fail("document type declarations are not accepted");
}

void on_serror(void *user, xmlErrorPtr err) {
    auto *st = static_cast<State *>(user);
    if (err == nullptr || err->level < XML_ERR_ERROR) return;
    std::string msg = err->message ? err->message : "XML error";
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    std::string where = " (line " + std::to_string(err->line) + ")";
    if (!st->failed) st->error = msg + where;
    st->failed = true;
}

}  // namespace

ReaderLimits session_reader_limits(uint64_t max_message) {
    ReaderLimits l;
    if (max_message < l.max_text) l.max_text = static_cast<size_t>(max_message);
    return l;
}

xml_rd_opts_t session_value_opts(uint64_t max_message) {
    xml_rd_opts_t opts{};
    opts.quiet = true;  // a reply's envelope elements are not in the RPC's output
    opts.max_depth = XmlReader::kMaxDepth;
    opts.max_text = max_message;
    return opts;
}

XmlReader::XmlReader(const ReaderLimits &limits) : st_(std::make_unique<State>(limits)) {
    xmlSAXHandler &sax = st_->sax;
    std::memset(&sax, 0, sizeof(sax));
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.characters = on_chars;
    sax.cdataBlock = on_chars;
    sax.internalSubset = on_subset;
    sax.serror = on_serror;
}

XmlReader::~XmlReader() {
    if (st_->ctx != nullptr) xmlFreeParserCtxt(st_->ctx);
    mgr_xml_free(st_->root);
    xml_rd_free(st_->vrd);
    val_free_value(st_->value);
}

const std::string &XmlReader::error() const { return st_->error; }

void XmlReader::set_envelope(bool on) { st_->envelope = on; }

void XmlReader::set_value_reader(ValueReaderFn fn) { st_->value_fn = std::move(fn); }

status_t XmlReader::feed(const char *data, size_t len) {
    State &st = *st_;
    if (st.failed) return st.fail_res;
    // Counted before libxml2 sees the bytes: its cost is in the start tag itself.
    if (!st.guard.scan(data, len)) {
        st.fail(st.guard.error(), st.guard.limit_passed() ? static_cast<status_t>(STATUS_TOO_BIG) : kStXmlFailed);
        return st.fail_res;
    }
    QuietLibxml quiet;
    while (len > 0) {
        // xmlParseChunk takes an int size.
        int piece = len > (1u << 30) ? (1 << 30) : static_cast<int>(len);
        if (st.ctx == nullptr) {
            st.ctx = xmlCreatePushParserCtxt(&st.sax, &st, nullptr, 0, nullptr);
            if (st.ctx == nullptr) {
                st.fail("cannot start the XML reader");
                return kStMem;
            }
            // Our own limits bound names, texts and depth; libxml2's smaller ones would
            // refuse large values the value reader takes.
            xmlCtxtUseOptions(st.ctx, XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_HUGE);
        }
        int rc = xmlParseChunk(st.ctx, data, piece, 0);
        if (rc != 0 || st.failed) {
            if (st.error.empty()) st.error = "XML error " + std::to_string(rc);
            st.failed = true;
            return st.fail_res;
        }
        data += piece;
        len -= static_cast<size_t>(piece);
    }
    return 0;
}

status_t XmlReader::finish(mgr_xml_node_t **root) {
    State &st = *st_;
    *root = nullptr;
    QuietLibxml quiet;
    if (!st.failed) {
        if (st.ctx == nullptr) {
            st.fail("empty message");
        } else {
            int rc = xmlParseChunk(st.ctx, nullptr, 0, 1);
            if (rc != 0 && !st.failed) {
                st.failed = true;
                st.error = "XML error " + std::to_string(rc);
            }
        }
    }
    if (!st.failed && (st.root == nullptr || !st.stack.empty())) st.fail("incomplete message");
    if (st.vrd != nullptr) {
        if (!st.failed) st.vrd_res = xml_rd_finish(st.vrd, &st.value);
        xml_rd_free(st.vrd);
        st.vrd = nullptr;
    }
    if (st.failed) return st.fail_res;
    *root = st.root;
    st.root = nullptr;
    return 0;
}

val_value_t *XmlReader::take_value(status_t *res) {
    if (res != nullptr) *res = st_->vrd_res;
    val_value_t *v = st_->value;
    st_->value = nullptr;
    return v;
}

}  // namespace mgr
