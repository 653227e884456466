// Streaming reader of one server message: the one XML parse of each message.
//
// The bytes pass the markup guard (xml_guard.h), then libxml2's SAX2 push parser. The
// parse feeds an mgr_xml_node_t tree and, from the top element on, the core library's
// value reader the caller picks when the top element is known (its message-id names the
// request, so the reply is read against that RPC's output). In envelope mode the tree
// keeps only what the library itself reads (<ok>, <rpc-error>, eventTime, every other
// child of the top as an empty element); the content goes to the value tree alone.
// Server text is hostile input: no DTDs, no entity expansion beyond the predefined
// ones, no network, limits on depth, markup and kept text.

#ifndef VELORIN_MGR_RPC_XML_READER_H
#define VELORIN_MGR_RPC_XML_READER_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "mgr/mgr_xml.h"
#include "qorv/xml_rd.h"
#include "rpc/xml_guard.h"
#include "status/status.h"

namespace mgr {

struct ReaderLimits {
    MarkupLimits markup;
    size_t max_text = 1024 * 1024;  // text of one element kept in the tree
};

// What a session reads its messages with, for a per-message limit: the tree's limits
// (a kept text never passes the message limit either) and the value reader's options.
ReaderLimits session_reader_limits(uint64_t max_message);
xml_rd_opts_t session_value_opts(uint64_t max_message);

class XmlReader {
public:
    static constexpr int kMaxDepth = 512;

    // Called once the top element has started: the value reader the message goes to
    // (made with xml_rd_new_events; the XmlReader frees it), or NULL for none.
    using ValueReaderFn = std::function<xml_rd_t *(const mgr_xml_node_t *top)>;

    explicit XmlReader(const ReaderLimits &limits = {});
    ~XmlReader();
    XmlReader(const XmlReader &) = delete;
    XmlReader &operator=(const XmlReader &) = delete;

    // Keep only the envelope in the tree (see above).
    void set_envelope(bool on);
    void set_value_reader(ValueReaderFn fn);

    // A piece of the message; 0 or an error (then the message is lost).
    status_t feed(const char *data, size_t len);
    // End of the message: the root element (the caller owns it), or an error.
    status_t finish(mgr_xml_node_t **root);
    // After finish: the value tree (the caller owns it; NULL without a value reader or
    // when it failed, *res then says why).
    val_value_t *take_value(status_t *res);
    const std::string &error() const;

    struct State;

private:
    std::unique_ptr<State> st_;
};

}  // namespace mgr

#endif
