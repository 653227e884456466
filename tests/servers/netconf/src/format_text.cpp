// See format_text.h.
#include "format_text.h"

#include <cctype>

namespace vts {

namespace {

// The colon is left out, as the caller accepts it separately. The cast matters because isalnum is
// undefined for negative char values.
bool name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
}

std::string trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

// Scans the raw characters without an XML parser, so prefixes inside the text survive: <a:format>
// x:yang </a:format> gives "x:yang". An end tag never matches, as its slash leaves the name empty.
std::string raw_format_text(const std::string &raw) {
    for (size_t lt = raw.find('<'); lt != std::string::npos; lt = raw.find('<', lt + 1)) {
        size_t p = lt + 1;
        size_t start = p;
        while (p < raw.size() && (name_char(raw[p]) || raw[p] == ':')) ++p;
        std::string qname = raw.substr(start, p - start);
        size_t colon = qname.rfind(':');
        if ((colon == std::string::npos ? qname : qname.substr(colon + 1)) != "format") {
            continue;
        }
        size_t gt = raw.find('>', p);
        // A start tag that is cut off or closes itself has no text, and later format elements are
        // not tried.
        if (gt == std::string::npos || raw[gt - 1] == '/') {
            return "";
        }
        size_t end = raw.find('<', gt + 1);
        return trim(raw.substr(gt + 1, end == std::string::npos ? std::string::npos : end - gt - 1));
    }
    return "";
}

}  // namespace vts
