// Fuzz target: the module text of a <get-schema> reply, which the retrieval saves as the
// module file. The first byte chooses the form: odd, the rest is a whole reply as the
// server sent it (any markup inside <data>); even, the rest is a module text that a
// server wrote into <data> escaped, split into text and CDATA pieces. Checks: a text is
// taken only from a <data> holding text (never from markup inside it), and an escaped
// text comes back exactly as written (line ends aside: CR LF and CR may be read as LF).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pemb/tessor_autoload.h"
#include "pemb_schema_fuzz.h"

namespace {


const char kHead[] =
    "<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"7\">"
    "<data xmlns=\"urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring\">";
const char kTail[] = "</data></rpc-reply>";

// The text a module author meant, as an XML reader must hand it over.
std::string normalized(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

// Escaped as a server writes it; a "]]" never ends a CDATA piece early.
std::string escaped(const std::string &text, bool cdata) {
    if (cdata && text.find("]]>") == std::string::npos) {
        return "<![CDATA[" + text + "]]>";
    }
    std::string out;
    for (char ch : text) {
        out += ch == '<' ? "&lt;" : ch == '&' ? "&amp;" : ch == '>' ? "&gt;" : std::string(1, ch);
    }
    return out;
}

// Text an XML document may carry: shortest-form UTF-8 of XML 1.0 characters (the reader
// refuses anything else, so it never reaches the retrieval).
bool xml_text_ok(const std::string &s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (n == 0 || i + n > s.size()) {
            return false;
        }
        uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
        for (size_t k = 1; k < n; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (cc & 0x3f);
        }
        static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        const bool xml_char = cp == 0x9 || cp == 0xa || cp == 0xd || (cp >= 0x20 && cp <= 0xd7ff) ||
                              (cp >= 0xe000 && cp <= 0xfffd) || (cp >= 0x10000 && cp <= 0x10ffff);
        if (cp < kLeast[n] || !xml_char) {
            return false;  // overlong, surrogate, out of range, or no XML character
        }
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    (void)schema_fuzz::engine();
    if (size == 0) {
        return 0;
    }
    const bool raw = (data[0] & 1) != 0;
    const std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string doc = body;
    std::string expect;
    if (!raw) {
        if (!xml_text_ok(body)) {
            return 0;
        }
        // Cut where the first byte says: the first piece as text, the rest as CDATA.
        size_t cut = body.empty() ? 0 : (data[0] >> 1) % (body.size() + 1);
        while (cut > 0 && cut < body.size() && (static_cast<unsigned char>(body[cut]) & 0xc0) == 0x80) {
            --cut;  // never inside a character
        }
        doc = kHead + escaped(body.substr(0, cut), false) + escaped(body.substr(cut), true) + kTail;
        // Line ends are read per piece when CDATA markup parts them (a CR ending the text
        // piece meets the markup, not the LF after it).
        const bool parted = body.find("]]>", cut) == std::string::npos;
        expect = parted ? normalized(body.substr(0, cut)) + normalized(body.substr(cut))
                        : normalized(body);
    }
    val_value_t *reply = schema_fuzz::read_reply(reinterpret_cast<const uint8_t *>(doc.data()),
                                                doc.size());
    if (reply == nullptr) {
        if (!raw) {
            abort();  // a well-formed reply was refused
        }
        return 0;
    }
    val_value_t *dnode = val_find_child(reply, nullptr, X("data"));
    std::string text;
    const bool got = dnode != nullptr && autoload_get_data_text(dnode, &text);
    // A module text is never blank; blank data is no module either way.
    const bool blank = body.find_first_not_of(" \t\r\n") == std::string::npos;
    // Line ends may come normalized or as sent; everything else exactly as written.
    if (!raw && !blank && (!got || normalized(text) != expect)) {
        std::fprintf(stderr, "got %d\ntext   [%s]\nexpect [%s]\n", got, text.c_str(), expect.c_str());
        abort();
    }
    val_free_value(reply);
    return 0;
}
