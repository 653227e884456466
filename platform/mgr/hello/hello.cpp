// The hello exchange: our <hello>, and the server's read into the control block.
//
// Capability URIs go into the core library's capability lists (standard, module,
// enterprise); the standard ones also set the target and startup kinds (RFC 6241 section 8),
// the with-defaults modes (RFC 6243 section 4) and the YANG library version and set id
// (RFC 7950 section 5.6.4, RFC 8526 section 2).

#include "hello/hello.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace mgr {

namespace {



// The copy comes from strdup, so it belongs to the C heap and must be released with std::free, as
// caps_clean does for the set id.
xmlChar *dup(const std::string &s) {
    return reinterpret_cast<xmlChar *>(strdup(s.c_str()));
}

// Narrows the half-open range [b, e) from both ends, so text of only whitespace ends with b == e
// and gives an empty string. The casts matter because std::isspace is undefined for negative char
// values, which UTF-8 bytes can be.
std::string trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// The match is exact and case-sensitive. An unknown or empty name gives MGR_WITHDEF_NONE, which
// hello_process uses to skip list items it does not recognise.
mgr_withdef_t withdef_mode(const std::string &name) {
    if (name == "report-all") return MGR_WITHDEF_REPORT_ALL;
    if (name == "trim") return MGR_WITHDEF_TRIM;
    if (name == "explicit") return MGR_WITHDEF_EXPLICIT;
    if (name == "report-all-tagged") return MGR_WITHDEF_REPORT_ALL_TAGGED;
    return MGR_WITHDEF_NONE;
}

}  // namespace

// The argument is a mask with one bit per QORV_PROTO_ value, and 0 means no restriction.
// hello_process reads mscb->protocols by the same rule, so change both together or we may offer a
// version we then refuse.
std::string hello_message(uint8_t protocols) {
    bool v10 = protocols == 0 || (protocols & (1u << QORV_PROTO_NETCONF10)) != 0;
    bool v11 = protocols == 0 || (protocols & (1u << QORV_PROTO_NETCONF11)) != 0;
    if (!v10 && !v11) v10 = v11 = true;  // bits for other protocols only: offer both
    std::string msg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hello xmlns=\"";
    msg += kNcNs;
    msg += "\"><capabilities>";
    if (v10) msg += std::string("<capability>") + kNcBase10 + "</capability>";
    if (v11) msg += std::string("<capability>") + kNcBase11 + "</capability>";
    msg += "</capabilities></hello>";
    return msg;
}

// Clearing the pointer after the free makes a second call harmless and lets hello_process store a
// new set id without leaking the old one.
void caps_clean(mgr_scb_t *mscb) {
    if (mscb == nullptr) return;
    cap_clean_caplist(&mscb->caplist);
    cap_clean_caplist(&mscb->yanglib_caplist);
    std::free(mscb->yanglib_setid);
    mscb->yanglib_setid = nullptr;
}

// Returns 0 on success; a nonzero status comes with the reason in 'error', while 'warning'
// collects problems that do not stop the session. Both mscb and mscb->scb must be valid.
status_t hello_process(mgr_scb_t *mscb, const mgr_xml_node_t *root, std::string &error,
                       std::string &warning) {
    if (root == nullptr || root->ns == nullptr || root->name == nullptr ||
        std::strcmp(reinterpret_cast<const char *>(root->ns), kNcNs) != 0 ||
        std::strcmp(reinterpret_cast<const char *>(root->name), "hello") != 0) {
        error = "the server did not start with a <hello>";
        return 264;
    }
    const mgr_xml_node_t *caps = mgr_xml_find_child(root, X(kNcNs), X("capabilities"));
    if (caps == nullptr) {
        error = "the server's <hello> has no <capabilities>";
        return 263;
    }
    // Cleared only once the root and its capabilities element are accepted, so a refusal above
    // leaves the earlier lists untouched. Without this, capabilities from a previous hello would
    // mix with the new ones.
    caps_clean(mscb);
    cap_list_t *caps_out = &mscb->caplist;
    for (const mgr_xml_node_t *c = caps->first; c != nullptr; c = c->next) {
        if (c->name == nullptr || std::strcmp(reinterpret_cast<const char *>(c->name), "capability") != 0) {
            continue;
        }
        std::string uri = trim(c->text ? reinterpret_cast<const char *>(c->text) : "");
        if (uri.empty()) continue;
        status_t res = cap_add_uri(caps_out, X(uri.c_str()));
        // Only running out of memory ends the exchange here; other failures fall through to the
        // warning below.
        if (res == STATUS_INTERNAL_MEM) {
            error = "out of memory reading the server's capabilities";
            return res;
        }
        if (res != 0) {
            // A malformed module capability is still worth showing as it was sent.
            if (!warning.empty()) warning += "; ";
            warning += "capability '" + uri + "' kept as an enterprise capability";
            cap_add_ent(caps_out, X(uri.c_str()));
        }
    }
    auto has = [caps_out](cap_std_t id) { return cap_std_set(caps_out, id); };
    // Copies the value and frees the library's string at once. A missing parameter comes back as
    // an empty string, the same as an empty one.
    auto param = [caps_out](cap_std_t id, const char *name) {
        xmlChar *v = cap_get_std_param(caps_out, id, X(name));
        std::string out = v ? reinterpret_cast<const char *>(v) : "";
        std::free(v);
        return out;
    };
    ses_cb_t *scb = mscb->scb;
    bool want10 = mscb->protocols == 0 || (mscb->protocols & (1u << QORV_PROTO_NETCONF10));
    bool want11 = mscb->protocols == 0 || (mscb->protocols & (1u << QORV_PROTO_NETCONF11));
    if (!want10 && !want11) want10 = want11 = true;
    // Base 1.1 is tested first, so it wins when both sides allow both. With only the 1.0 bit set
    // in the mask, a server offering both gets 1.0.
    if (has(CAP_STD_V11) && want11) {
        scb->protocol = QORV_PROTO_NETCONF11;
    } else if (has(CAP_STD_V1) && want10) {
        scb->protocol = QORV_PROTO_NETCONF10;
    } else {
        error = "the server shares no NETCONF base version with us";
        return 357;
    }
    bool candidate = has(CAP_STD_CANDIDATE);
    bool running = has(CAP_STD_WRITE_RUNNING);
    mscb->target_type = candidate && running ? MGR_TARGET_CAND_RUNNING
                        : candidate          ? MGR_TARGET_CANDIDATE
                        : running            ? MGR_TARGET_RUNNING
                                             : MGR_TARGET_NONE;
    // A distinct startup takes precedence over a writable running. A server with only the
    // candidate capability gets MGR_TARGET_CANDIDATE and MGR_START_NONE.
    mscb->start_type = has(CAP_STD_STARTUP) ? MGR_START_DISTINCT
                       : running              ? MGR_START_DIRECT
                                              : MGR_START_NONE;
    mscb->withdef_basic = MGR_WITHDEF_NONE;
    mscb->withdef_also = 0;
    if (has(CAP_STD_WITH_DEFAULTS)) {
        mscb->withdef_basic = withdef_mode(param(CAP_STD_WITH_DEFAULTS, "basic-mode"));
        std::string also = param(CAP_STD_WITH_DEFAULTS, "also-supported");
        size_t pos = 0;
        // For "trim, explicit" the first comma is at 4, so the next item starts at 5 and loses its
        // space in trim. The <= lets an empty list or a trailing comma make one pass with an empty
        // item, which sets no bit.
        while (pos <= also.size()) {
            size_t comma = also.find(',', pos);
            std::string item = also.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            mgr_withdef_t m = withdef_mode(trim(item));
            if (m != MGR_WITHDEF_NONE) mscb->withdef_also |= 1u << m;
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
    }
    mscb->yanglib_version = 0;
    std::string setid;
    // The newer capability wins when both are present, and each carries its id under a different
    // parameter name.
    if (has(CAP_STD_YANG_LIBRARY11)) {
        mscb->yanglib_version = 2;
        setid = param(CAP_STD_YANG_LIBRARY11, "content-id");
    } else if (has(CAP_STD_YANG_LIBRARY)) {
        mscb->yanglib_version = 1;
        setid = param(CAP_STD_YANG_LIBRARY, "module-set-id");
    }
    if (!setid.empty()) mscb->yanglib_setid = dup(setid);
    const mgr_xml_node_t *sid = mgr_xml_find_child(root, X(kNcNs), X("session-id"));
    if (sid != nullptr && sid->text != nullptr) {
        char *end = nullptr;
        std::string text = trim(reinterpret_cast<const char *>(sid->text));
        unsigned long v = std::strtoul(text.c_str(), &end, 10);
        // The whole text must be a number from 1 to 4294967295: "12x" stops at the x and "0" is
        // below the range. A rejected id only adds a warning and leaves server_sid as it was.
        if (!text.empty() && end != nullptr && *end == 0 && v >= 1 && v <= 0xffffffffUL) {
            mscb->server_sid = static_cast<uint32_t>(v);
        } else {
            warning += (warning.empty() ? "" : "; ") + std::string("the server's session-id '") + text +
                       "' is not valid";
        }
    } else {
        warning += (warning.empty() ? "" : "; ") + std::string("the server's <hello> has no session-id");
    }
    return 0;
}

}  // namespace mgr
