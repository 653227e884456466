// Text helpers of the RESTCONF test server; see rc_common.h.
#include "rc_common.h"

#include <cstdio>
#include <map>

namespace rcs {

// Works on plain strings, with no shared state beyond a constant table: it maps error-tags to HTTP
// statuses, escapes text for JSON and XML, and codes and decodes URI parts. parse_query splits on
// the raw separators and passes each piece to percent_decode, which reads digits through hexval.
// Both decoders return false on a broken escape and may leave partial output, so callers must
// check the result.
int tag_status(const std::string &tag) {
    static const std::map<std::string, int> table = {
        {"in-use", 409},           {"invalid-value", 400},     {"too-big", 413},
        {"missing-attribute", 400}, {"bad-attribute", 400},    {"unknown-attribute", 400},
        {"bad-element", 400},      {"unknown-element", 400},   {"unknown-namespace", 400},
        {"access-denied", 403},    {"lock-denied", 409},       {"resource-denied", 409},
        {"rollback-failed", 500},  {"data-exists", 409},       {"data-missing", 409},
        {"operation-not-supported", 501}, {"operation-failed", 500},
        {"partial-operation", 500}, {"malformed-message", 400}, {"missing-element", 400},
    };
    auto it = table.find(tag);
    // A tag the table lacks counts as a server error.
    return it == table.end() ? 500 : it->second;
}

std::string json_escape(const std::string &s) {
    std::string out;
    out.reserve(s.size() + 2);
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// Both quote characters are escaped too, so the result fits an attribute value, where
// operations_list puts a namespace.
std::string xml_escape(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

static int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool percent_decode(const std::string &in, std::string *out) {
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            *out += in[i];
            continue;
        }
        // Two digits must follow: in '%4' i + 2 equals the size, so it is refused before in[i + 2]
        // is read. %2F gives 2 * 16 + 15 = 47, a slash.
        if (i + 2 >= in.size()) return false;
        int hi = hexval(in[i + 1]), lo = hexval(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        *out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

std::string percent_encode(const std::string &in) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : in) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // The byte is written as its two hex halves: 0x2F becomes %2F, and a multi-byte UTF-8
            // character is encoded byte by byte.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool parse_query(const std::string &q, std::vector<std::pair<std::string, std::string>> *out) {
    out->clear();
    size_t start = 0;
    while (start <= q.size()) {
        size_t amp = q.find('&', start);
        std::string item = q.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        if (!item.empty()) {
            // Splitting before decoding keeps an encoded & or = inside its value. 'a' alone gets
            // an empty value, and 'a=b=c' splits at the first = into a and b=c. Empty items are
            // dropped, repeated names stay separate pairs.
            size_t eq = item.find('=');
            std::string k, v;
            if (!percent_decode(item.substr(0, eq), &k)) return false;
            if (eq != std::string::npos && !percent_decode(item.substr(eq + 1), &v)) return false;
            out->emplace_back(k, v);
        }
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return true;
}

}  // namespace rcs
