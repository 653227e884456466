// --request-log: every request exactly as the server received it, for tests that check
// what a client put on the wire.
//
// Records are appended and flushed one by one, each introduced by a comment line naming
// the connection (numbered in the order they first sent something; the hello is logged
// too):
//     <!-- request connection=3 -->
//     <rpc xmlns="urn:ietf:params:xml:ns:netconf:base:1.0" message-id="1">...</rpc>
#pragma once

#include <cstdint>
#include <string>

namespace vts {

// Opens (creates or appends to) the log; false when it cannot be written.
bool request_log_open(const std::string &path);
bool request_log_enabled();
// Appends one received message (thread-safe).
void request_log_write(uint32_t connection, const char *message, size_t len);

// request_tap.cpp: plain-TCP NETCONF sockets are logged only while watched (other code
// reads other descriptors, and numbers are reused).
void request_tap_watch_fd(int fd, bool on);
// Splits what the sessions send into messages even without a log (--strict needs them).
void request_tap_enable();
// The last whole message this thread read: libnetconf2 reads a request and runs its
// callback in one thread, so inside an operation handler it is the request being handled.
const std::string &request_tap_current();

}  // namespace vts
