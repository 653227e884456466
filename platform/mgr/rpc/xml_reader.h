// Streaming reader of one server message into an mgr_xml_node_t tree.
//
// This file pair is the one place that knows how messages become trees: when the core
// library's schema-aware reader into value trees exists, it replaces this reader.

#ifndef VELORIN_MGR_RPC_XML_READER_H
#define VELORIN_MGR_RPC_XML_READER_H

#include <cstddef>
#include <memory>
#include <string>

#include "mgr/mgr_xml.h"
#include "status/status.h"

namespace mgr {

class XmlReader {
public:
    static constexpr int kMaxDepth = 1024;

    XmlReader();
    ~XmlReader();
    XmlReader(const XmlReader &) = delete;
    XmlReader &operator=(const XmlReader &) = delete;

    // Keep <data> of an <rpc-reply> as an empty element: its content goes to the value
    // tree only, so a large reply is not held twice.
    void set_shallow_data(bool on);

    // A piece of the message; 0 or an error (then the message is lost).
    status_t feed(const char *data, size_t len);
    // End of the message: the root element (the caller owns it), or an error.
    status_t finish(mgr_xml_node_t **root);
    const std::string &error() const;

    struct State;

private:
    std::unique_ptr<State> st_;
};

}  // namespace mgr

#endif
