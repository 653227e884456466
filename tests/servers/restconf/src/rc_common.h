// Shared pieces of the RESTCONF test server: the error every layer throws, the two
// encodings, and the text helpers (escaping, percent-encoding) that paths, replies and
// the request log all need. What it is not: anything that knows libyang or HTTP.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace rcs {

enum class Enc { json, xml };

inline const char *media_type(Enc e) {
    return e == Enc::json ? "application/yang-data+json" : "application/yang-data+xml";
}

// One RESTCONF error (RFC 8040, section 7.1); the HTTP layer turns it into an
// ietf-restconf:errors reply in the encoding the client asked for.
struct RcError {
    int status = 500;
    std::string tag = "operation-failed";
    std::string message;
    std::string type = "protocol";
    std::string app_tag;
    std::string path;       // instance-identifier in its JSON form ("" when none)
    std::string info_json;  // members of error-info, already encoded ("" when none)
    std::string info_xml;
    std::vector<std::pair<std::string, std::string>> headers;
};

inline RcError rc_error(int status, const std::string &tag, const std::string &message,
                        const std::string &path = "") {
    RcError e;
    e.status = status;
    e.tag = tag;
    e.message = message;
    e.path = path;
    e.type = (tag == "malformed-message" || tag == "access-denied" ||
              tag == "operation-not-supported" || tag == "unknown-namespace")
                 ? "protocol"
                 : "application";
    return e;
}

// RFC 8040, section 7: the HTTP status of each error-tag (the first choice where several fit).
int tag_status(const std::string &tag);

std::string json_escape(const std::string &s);
std::string xml_escape(const std::string &s);
// Percent-decoding of one URI component; false on a broken escape.
bool percent_decode(const std::string &in, std::string *out);
// Everything but RFC 3986's unreserved characters is encoded.
std::string percent_encode(const std::string &in);
// "a=1&b=x%20y" -> pairs; false on a broken escape.
bool parse_query(const std::string &q, std::vector<std::pair<std::string, std::string>> *out);

}  // namespace rcs
