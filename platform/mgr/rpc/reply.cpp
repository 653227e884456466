// <rpc> text out, <rpc-reply> records in.

#include "rpc/reply.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "hello/hello.h"
#include "qorv/obj.h"
#include "qorv/xml_wr.h"

namespace mgr {

namespace {

// Our attribute for the request's trace id, in a namespace of our own so servers that do
// not know it ignore it and echo it back (RFC 6241 section 4.2).
constexpr const char kTraceNs[] = "urn:velorin:params:xml:ns:trace-id";

// The result goes between double quotes, so a quote in the value must not end the attribute early:
// a"b&c becomes a&quot;b&amp;c. Bytes of multi-byte UTF-8 characters fall to the default case and
// pass unchanged. The input must not be NULL.
std::string attr_escape(const char *in) {
    std::string out;
    for (; *in; ++in) {
        switch (*in) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += *in;
        }
    }
    return out;
}

// Skips white space, an XML declaration and comments in front of the content.
const char *content_start(const char *p) {
    // Goes round again after each skipped piece, since white space, comments and instructions may
    // follow one another: "<?xml version='1.0'?> <!-- x --><get/>" ends at "<get/>".
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
        if (std::strncmp(p, "<?", 2) == 0) {
            const char *e = std::strstr(p, "?>");
            // Without its closing mark the piece cannot be skipped, so the pointer stays on "<?"
            // and the caller sees non-empty content.
            if (e == nullptr) return p;
            p = e + 2;
        } else if (std::strncmp(p, "<!--", 4) == 0) {
            const char *e = std::strstr(p, "-->");
            if (e == nullptr) return p;
            p = e + 3;
        } else {
            return p;
        }
    }
}

xmlChar *dup_text(const xmlChar *s) {
    return s ? reinterpret_cast<xmlChar *>(strdup(C(s))) : nullptr;
}

// The text still belongs to the tree, so callers copy what they keep. An absent child gives NULL.
const xmlChar *child_text(const mgr_xml_node_t *node, const char *name) {
    const mgr_xml_node_t *c = mgr_xml_find_child(node, X(kNcNs), X(name));
    return c ? c->text : nullptr;
}

// Error fields are leaves: surrounding white space is layout.
xmlChar *trimmed(const xmlChar *s) {
    if (s == nullptr) return nullptr;
    const char *b = C(s);
    while (*b == ' ' || *b == '\t' || *b == '\r' || *b == '\n') ++b;
    // Measured after the leading white space is gone, so text of white space only has length 0 and
    // yields an empty string, not NULL. "\n too-big \n" yields "too-big". The caller frees the
    // copy.
    size_t len = std::strlen(b);
    while (len > 0 && (b[len - 1] == ' ' || b[len - 1] == '\t' || b[len - 1] == '\r' ||
                       b[len - 1] == '\n')) {
        --len;
    }
    return reinterpret_cast<xmlChar *>(strndup(b, len));
}

}  // namespace

// Status for an error-tag (RFC 6241 appendix A); the numbers follow the tags' order.
status_t error_tag_status(const xmlChar *tag) {
    // The position in this table is the status: "too-big" at index 2 gives 259. A tag inserted in
    // the middle would shift the status of all tags after it.
    static const char *const kTags[] = {
        "in-use", "invalid-value", "too-big", "missing-attribute", "bad-attribute",
        "unknown-attribute", "missing-element", "bad-element", "unknown-element",
        "unknown-namespace", "access-denied", "lock-denied", "resource-denied",
        "rollback-failed", "data-exists", "data-missing", "operation-not-supported",
        "operation-failed", "partial-operation"};
    if (tag != nullptr) {
        for (size_t i = 0; i < sizeof(kTags) / sizeof(kTags[0]); ++i) {
            if (std::strcmp(C(tag), kTags[i]) == 0) return static_cast<status_t>(257 + i);
        }
    }
    // The same number as "operation-failed", which is at index 17 (257 + 17).
    return 274;
}

// A name that is already set is kept. The name may point into the RPC object, the content value or
// name_buf, so only name_buf is ever freed for it.
void request_set_name(mgr_rpc_req_t *req) {
    if (req->name != nullptr) return;
    if (req->rpc != nullptr) {
        req->name = obj_get_name(req->rpc);
        if (req->name != nullptr) return;
    }
    // Raw text wins over the value when both are set, the same choice request_message makes, so
    // the name fits what is sent.
    if (req->raw_xml == nullptr) {
        if (req->data != nullptr) req->name = val_name(req->data);
        return;
    }
    const char *p = content_start(C(req->raw_xml));
    if (*p != '<') return;
    ++p;
    const char *e = p;
    while (*e && *e != ' ' && *e != '>' && *e != '/' && *e != '\t' && *e != '\r' && *e != '\n') ++e;
    std::string qname(p, static_cast<size_t>(e - p));
    // The prefix is dropped: "<nc:get-config>" gives "nc:get-config" and then "get-config".
    size_t colon = qname.find(':');
    if (colon != std::string::npos) qname = qname.substr(colon + 1);
    if (qname.empty()) return;
    // The name is still NULL here, so it cannot be left pointing into the freed buffer.
    std::free(req->name_buf);
    req->name_buf = reinterpret_cast<xmlChar *>(strdup(qname.c_str()));
    req->name = req->name_buf;
}

// Writes to 'out' only once the content is known to be there, so on a failure 'out' keeps what it
// held.
status_t request_message(const mgr_rpc_req_t *req, const std::string &msg_id, bool traceid,
                         std::string &out) {
    // Lives as long as the function because 'content' may point into it until the message is put
    // together.
    std::string written;
    const char *content = nullptr;
    if (req->raw_xml != nullptr) {
        // An XML declaration is only allowed at the very start of a document, so one in the raw
        // text must go before the text is put inside our own element.
        content = content_start(C(req->raw_xml));
    } else if (req->data != nullptr) {
        // The content value as compact XML; operation attributes are metadata.
        xmlChar *buff = nullptr;
        uint32_t len = 0;
        status_t res = xml_wr_buff(req->data, nullptr, false, true, true, false, 0, 0, &buff, &len);
        if (buff != nullptr) written.assign(C(buff), len);
        // Freed before the result is tested, so a failed write that left a buffer does not leak
        // it.
        std::free(buff);
        if (res != 0) return res;
        content = written.c_str();
    } else {
        return 233;
    }
    // Content of nothing but white space and comments is refused with the same status as no
    // content.
    if (*content == 0) return 233;
    out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rpc xmlns=\"";
    out += kNcNs;
    out += "\" message-id=\"" + msg_id + "\"";
    // The prefix is declared on the same element that uses it. Content with unprefixed names takes
    // the default namespace set above, the NETCONF base one.
    if (traceid && req->trace_id != nullptr) {
        out += std::string(" xmlns:trc=\"") + kTraceNs + "\" trc:trace-id=\"" +
               attr_escape(C(req->trace_id)) + "\"";
    }
    out += ">";
    out += content;
    out += "</rpc>";
    return 0;
}

// The element must not be NULL, as its children are read without a check; the value may be. If the
// record cannot be allocated, both are freed here, so the caller must not use them after the call
// in either case.
mgr_rpc_rpy_t *reply_from_xml(mgr_xml_node_t *root, val_value_t *val, status_t val_res) {
    auto *rpy = static_cast<mgr_rpc_rpy_t *>(std::calloc(1, sizeof(mgr_rpc_rpy_t)));
    if (rpy == nullptr) {
        mgr_xml_free(root);
        val_free_value(val);
        return nullptr;
    }
    rpy->xml = root;
    rpy->reply = val;
    // A missing value tree does not fail the reply: the reason is kept here, apart from 'res', and
    // the element tree is still read.
    rpy->reply_res = val == nullptr ? val_res : static_cast<status_t>(STATUS_OK);
    rpy->msg_id = dup_text(mgr_xml_get_attr(root, nullptr, X("message-id")));
    // Set up before the first error can be queued, and also for replies without errors, since
    // mgr_rpc_free_reply cleans the queue each time.
    dlq_createSQue(&rpy->errQ);
    bool ok = false;
    for (mgr_xml_node_t *c = root->first; c != nullptr; c = c->next) {
        bool base = c->ns != nullptr && std::strcmp(C(c->ns), kNcNs) == 0;
        // Children in other namespaces, such as an RPC's own output, do not decide the kind by
        // name; without <ok> or an error the reply ends as MGR_RPY_DATA.
        if (!base) continue;
        if (std::strcmp(C(c->name), "ok") == 0) {
            ok = true;
        } else if (std::strcmp(C(c->name), "data") == 0) {
            // Points into the tree held by 'xml' and is freed with it, not on its own.
            rpy->data = c;
        } else if (std::strcmp(C(c->name), "rpc-error") == 0) {
            rpc_err_rec_t *e = rpc_err_new_record();
            if (e == nullptr) {
                // Out of memory replaces the status of an earlier error, and the rest of the reply
                // is not read.
                rpy->res = 3;
                rpy->anyerrors = true;
                break;
            }
            // The type and severity texts are needed only for the enum lookups and are freed
            // below; the tag text stays with the record.
            xmlChar *type = trimmed(child_text(c, "error-type"));
            xmlChar *sev = trimmed(child_text(c, "error-severity"));
            e->error_tag = trimmed(child_text(c, "error-tag"));
            e->error_type = rpc_err_get_errtype_enum(type);
            e->error_severity = rpc_err_get_severity_enum(sev);
            e->error_id = rpc_err_get_errtag_enum(e->error_tag);
            e->error_app_tag = trimmed(child_text(c, "error-app-tag"));
            e->error_path = trimmed(child_text(c, "error-path"));
            const mgr_xml_node_t *msg = mgr_xml_find_child(c, X(kNcNs), X("error-message"));
            if (msg != nullptr) {
                e->error_message = dup_text(msg->text);
                e->error_message_lang = dup_text(
                    mgr_xml_get_attr(msg, X("http://www.w3.org/XML/1998/namespace"), X("lang")));
            }
            const mgr_xml_node_t *info = mgr_xml_find_child(c, X(kNcNs), X("error-info"));
            for (const mgr_xml_node_t *ic = info ? info->first : nullptr; ic != nullptr; ic = ic->next) {
                // Complex error-info children keep their name; their content stays in
                // the reply's tree.
                xmlChar *val = ic->first == nullptr ? trimmed(ic->text) : nullptr;
                rpc_err_add_info(e, ic->name, val);
                std::free(val);
            }
            e->error_res = error_tag_status(e->error_tag);
            // A reply fails on an error; warnings alone do not fail it. A missing or
            // unknown severity counts as an error: the server did not call it harmless.
            if (e->error_severity != RPC_SEVERITY_WARNING) {
                // The first error that is not a warning sets the status: "lock-denied" followed by
                // "too-big" gives 268. The test must come before 'anyerrors' is set.
                if (!rpy->anyerrors && rpy->res == 0) rpy->res = e->error_res;
                rpy->anyerrors = true;
            }
            std::free(type);
            std::free(sev);
            // Warnings are queued too, so a caller can read them even from a reply that did not
            // fail.
            dlq_enque(e, &rpy->errQ);
        }
    }
    // Errors outrank <ok>. A reply with only warnings and <ok> is MGR_RPY_OK; one with only
    // warnings is MGR_RPY_DATA.
    if (rpy->anyerrors) {
        rpy->kind = MGR_RPY_ERROR;
    } else if (ok) {
        rpy->kind = MGR_RPY_OK;
    } else {
        rpy->kind = MGR_RPY_DATA;
    }
    return rpy;
}

}  // namespace mgr
