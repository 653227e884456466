// A byte scanner in front of the XML parser: it counts what one start tag carries before
// libxml2 sees it, because libxml2's handling of attributes and namespace declarations is
// quadratic in their number and runs before any SAX callback could stop it.
//
// It follows markup only as far as needed to find start tags (comments, CDATA sections,
// processing instructions and quoted values are skipped) and refuses document type
// declarations. It never judges well-formedness: that stays with the parser.

#ifndef VELORIN_MGR_RPC_XML_GUARD_H
#define VELORIN_MGR_RPC_XML_GUARD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mgr {

// Limits of one message's markup, far above anything NETCONF sends.
struct MarkupLimits {
    uint32_t max_attrs = 1024;         // attributes of one element
    uint32_t max_ns = 1024;            // namespace declarations of one element
    uint32_t max_ns_scope = 4096;      // namespace declarations of all open elements
    size_t max_tag = 1024 * 1024;      // bytes of one start tag
};

class XmlGuard {
public:
    explicit XmlGuard(const MarkupLimits &limits = {}) : lim_(limits) {}

    // Scans the next bytes; false (with error()) once a limit is passed, for good.
    bool scan(const char *data, size_t len);
    const std::string &error() const { return error_; }
    // The failure was a passed limit (not a refused construct).
    bool limit_passed() const { return limit_; }

private:
    enum class St {
        Text, Lt, Bang, Comment, CData, Pi, EndTag, Name, Attrs, AttrName, AfterName, AfterEq,
        Value, Slash
    };

    bool fail(std::string why, bool limit = true);
    bool end_attr_name();
    void end_start_tag(bool empty);

    MarkupLimits lim_;
    St st_ = St::Text;
    std::string bang_;         // what follows "<!" until it is known
    int run_ = 0;              // '-' or ']' seen at the end of a comment or CDATA, '?' of a PI
    char quote_ = 0;
    size_t tag_bytes_ = 0;
    uint32_t attrs_ = 0;
    uint32_t ns_ = 0;
    size_t name_len_ = 0;      // of the attribute name being read
    bool name_xmlns_ = true;   // the name so far matches "xmlns" or "xmlns:"
    uint32_t scope_ = 0;
    std::vector<uint32_t> open_ns_;  // declarations of each open element
    std::string error_;
    bool limit_ = false;
};

}  // namespace mgr

#endif
