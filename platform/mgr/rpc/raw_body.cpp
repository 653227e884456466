// The check of a raw request body: what would break the <rpc> message around it, or the
// framing it travels in, never leaves the client.

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>
#include <string>

#include "mgr/mgr_rpc.h"

namespace {

constexpr const char kNcNs[] = "urn:ietf:params:xml:ns:netconf:base:1.0";

// Skips a byte-order mark, white space, an XML declaration and comments.
const char *body_start(const char *p) {
    if (std::strncmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
        const char *close = nullptr;
        if (std::strncmp(p, "<?", 2) == 0) {
            close = std::strstr(p, "?>");
            if (close == nullptr) return p;
            p = close + 2;
        } else if (std::strncmp(p, "<!--", 4) == 0) {
            close = std::strstr(p, "-->");
            if (close == nullptr) return p;
            p = close + 3;
        } else {
            return p;
        }
    }
}

bool blank(const xmlChar *s) {
    for (; s != nullptr && *s != 0; ++s) {
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
    }
    return true;
}

}  // namespace

extern "C" {

const char *mgr_rpc_raw_body_start(const char *body) {
    return body != nullptr ? body_start(body) : nullptr;
}

status_t mgr_rpc_check_raw_body(const char *body, bool eom_framing, const char **why) {
    const char *dummy = nullptr;
    const char **reason = why != nullptr ? why : &dummy;
    *reason = nullptr;
    if (body == nullptr || *body_start(body) == 0) {
        *reason = "the request body is empty";
        return STATUS_MISSING_PARAMETER;
    }
    // RFC 6242 section 4.3: base:1.0 framing ends a message at the first "]]>]]>".
    if (eom_framing && std::strstr(body, "]]>]]>") != nullptr) {
        *reason = "the request body holds the end-of-message marker ]]>]]>";
        return STATUS_INVALID_VALUE;
    }
    // Read as the content of our own <rpc>, so unprefixed names take the NETCONF base
    // namespace as they will on the wire. No network access, no entity expansion.
    std::string wrapped = std::string("<rpc xmlns=\"") + kNcNs + "\">" + body_start(body) + "</rpc>";
    if (wrapped.size() > static_cast<size_t>(INT_MAX)) {
        *reason = "the request body is too large";
        return STATUS_TOO_BIG;
    }
    xmlDocPtr doc = xmlReadMemory(wrapped.data(), static_cast<int>(wrapped.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) {
        *reason = "the request body is not well-formed XML";
        return STATUS_INVALID_VALUE;
    }
    status_t res = STATUS_OK;
    int elements = 0;
    for (xmlNodePtr n = xmlDocGetRootElement(doc)->children; n != nullptr; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) {
            ++elements;
            if (std::strcmp(reinterpret_cast<const char *>(n->name), "rpc") == 0 && n->ns != nullptr &&
                n->ns->href != nullptr && std::strcmp(reinterpret_cast<const char *>(n->ns->href), kNcNs) == 0) {
                *reason = "the request body is itself an <rpc>; give only its content";
                res = STATUS_INVALID_VALUE;
                break;
            }
        } else if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && !blank(n->content)) {
            *reason = "the request body holds text outside its element";
            res = STATUS_INVALID_VALUE;
            break;
        }
    }
    if (res == STATUS_OK && elements != 1) {
        *reason = "the request body must be exactly one element";
        res = STATUS_INVALID_VALUE;
    }
    xmlFreeDoc(doc);
    return res;
}

}  // extern "C"
