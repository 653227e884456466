// A hand-written NETCONF peer over plain TCP that misbehaves on purpose.
//
// libnetconf2 always frames and writes correct messages, so the faults client tests need
// (truncated or garbage replies, broken framing, a connection closed mid-reply, silence,
// slow or huge replies, a bad hello) come from this small peer instead. It speaks the hello
// and both framings by hand, answers get/get-config with a little data and everything else
// with <ok/>, and applies the fault from the (skip+1)-th request on.
#pragma once

#include "options.h"

#include <atomic>
#include <cstdint>

namespace vts {

// The fault modes the peer knows; false for an unknown name.
bool raw_fault_known(const std::string &mode);

// Serves one connection until the client leaves, the fault ends it or running turns false.
// Closes fd.
void raw_peer_serve(int fd, const RawFault &fault, size_t bulk_bytes, uint32_t session_id,
                    const std::atomic<bool> &running);

}  // namespace vts
