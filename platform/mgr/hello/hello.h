// The NETCONF hello exchange (RFC 6241 section 8.1): our hello, and the server's hello
// read into the manager control block (capabilities, base version, session id).

#ifndef VELORIN_MGR_HELLO_HELLO_H
#define VELORIN_MGR_HELLO_HELLO_H

#include <string>

#include "mgr/mgr.h"

namespace mgr {

constexpr const char kNcNs[] = "urn:ietf:params:xml:ns:netconf:base:1.0";
constexpr const char kNcBase10[] = "urn:ietf:params:netconf:base:1.0";
constexpr const char kNcBase11[] = "urn:ietf:params:netconf:base:1.1";

// Our hello for the protocol bits asked for ((1 << 1) base:1.0, (1 << 2) base:1.1,
// 0 both).
std::string hello_message(uint8_t protocols);

// Reads the server's hello. Sets the core session's protocol, the server session id,
// capability lists, target and startup kinds, with-defaults modes and YANG library data.
// Fails with 'error' set when it is not a hello or shares no base version with us.
status_t hello_process(mgr_scb_t *mscb, const mgr_xml_node_t *root, std::string &error,
                       std::string &warning);

// Frees the capability lists of a control block.
void caps_clean(mgr_scb_t *mscb);

}  // namespace mgr

#endif
