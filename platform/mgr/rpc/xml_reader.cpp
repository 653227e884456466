// libxml2 SAX2 push parser feeding an mgr_xml_node_t tree, piece by piece as messages
// arrive. No DTDs, no entity expansion beyond the predefined ones, no network, a depth
// limit: server text is hostile input.

#include "rpc/xml_reader.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace mgr {

namespace {

constexpr status_t kStXmlFailed = 213;  // xml reader read failed
constexpr char kNcBaseNs[] = "urn:ietf:params:xml:ns:netconf:base:1.0";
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

bool all_space(const std::string &s) {
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

}  // namespace

struct XmlReader::State {
    xmlParserCtxtPtr ctx = nullptr;
    xmlSAXHandler sax{};
    mgr_xml_node_t *root = nullptr;
    std::vector<mgr_xml_node_t *> stack;
    std::vector<std::string> texts;  // character data of each open element
    std::string error;
    bool failed = false;
    bool done_root = false;
    bool shallow_data = false;
    uint32_t skip_depth = 0;     // > 0 while inside a <data> kept shallow

    void fail(const std::string &why) {
        if (!failed) error = why;
        failed = true;
        if (ctx != nullptr) xmlStopParser(ctx);
    }
};

namespace {

using State = XmlReader::State;

void on_start(void *user, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri,
              int nb_namespaces, const xmlChar **namespaces, int nb_attributes, int,
              const xmlChar **attributes) {
    auto *st = static_cast<State *>(user);
    if (st->failed) return;
    if (st->skip_depth > 0) {
        if (st->stack.size() + st->skip_depth >= static_cast<size_t>(XmlReader::kMaxDepth)) {
            st->fail("elements nested too deep");
            return;
        }
        ++st->skip_depth;
        return;
    }
    if (st->stack.empty() && st->done_root) {
        st->fail("more than one top element");
        return;
    }
    if (st->stack.size() >= static_cast<size_t>(XmlReader::kMaxDepth)) {
        st->fail("elements nested too deep");
        return;
    }
    auto *node = static_cast<mgr_xml_node_t *>(std::calloc(1, sizeof(mgr_xml_node_t)));
    if (node == nullptr) {
        st->fail("out of memory");
        return;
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
        return;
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
    if (st->stack.empty()) {
        st->root = node;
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
    if (st->shallow_data && st->stack.size() == 2 && uri != nullptr &&
        std::strcmp(reinterpret_cast<const char *>(uri), kNcBaseNs) == 0 &&
        std::strcmp(reinterpret_cast<const char *>(localname), "data") == 0 &&
        std::strcmp(reinterpret_cast<const char *>(st->root->name), "rpc-reply") == 0) {
        st->skip_depth = 1;
    }
}

void on_end(void *user, const xmlChar *, const xmlChar *, const xmlChar *) {
    auto *st = static_cast<State *>(user);
    if (st->failed || st->stack.empty()) return;
    if (st->skip_depth > 1) {
        --st->skip_depth;
        return;
    }
    st->skip_depth = 0;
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
    if (st->failed || st->texts.empty() || len <= 0 || st->skip_depth > 0) return;
    st->texts.back().append(reinterpret_cast<const char *>(ch), static_cast<size_t>(len));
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

XmlReader::XmlReader() : st_(std::make_unique<State>()) {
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
}

const std::string &XmlReader::error() const { return st_->error; }

void XmlReader::set_shallow_data(bool on) { st_->shallow_data = on; }

status_t XmlReader::feed(const char *data, size_t len) {
    State &st = *st_;
    if (st.failed) return kStXmlFailed;
    while (len > 0) {
        // xmlParseChunk takes an int size.
        int piece = len > (1u << 30) ? (1 << 30) : static_cast<int>(len);
        if (st.ctx == nullptr) {
            st.ctx = xmlCreatePushParserCtxt(&st.sax, &st, nullptr, 0, nullptr);
            if (st.ctx == nullptr) {
                st.fail("cannot start the XML reader");
                return kStMem;
            }
            xmlCtxtUseOptions(st.ctx, XML_PARSE_NONET | XML_PARSE_NOCDATA);
        }
        int rc = xmlParseChunk(st.ctx, data, piece, 0);
        if (rc != 0 || st.failed) {
            if (st.error.empty()) st.error = "XML error " + std::to_string(rc);
            st.failed = true;
            return kStXmlFailed;
        }
        data += piece;
        len -= static_cast<size_t>(piece);
    }
    return 0;
}

status_t XmlReader::finish(mgr_xml_node_t **root) {
    State &st = *st_;
    *root = nullptr;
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
    if (st.failed) return kStXmlFailed;
    *root = st.root;
    st.root = nullptr;
    return 0;
}

}  // namespace mgr
