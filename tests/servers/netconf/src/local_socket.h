// --local-socket PATH: NETCONF on the management server's local stream socket, where the
// shell connects at start-up. A connection there starts with the front end's qorv-connect
// hello (XML declaration, one empty qorv-connect element, "]]>]]>"); the NETCONF hello
// follows. A hello with the wrong element, namespace or access code ends the connection,
// as the management server would.
#pragma once

#include <string>

namespace vts {

// A listening socket on 'path'. A path another program listens on is refused ("in use");
// a socket file nobody listens on (left by an ended server) is replaced. -1 and *err on
// failure.
int local_socket_listen(const std::string &path, std::string *err);

// Reads the qorv-connect hello from a fresh connection, one byte at a time so that no byte
// of the NETCONF hello behind it is taken, and checks it. Reads through read(), so an open
// request log records the hello as the connection's first message. Gives up after
// 'seconds' or when the connection ends. False with *why when the hello is missing or wrong.
bool local_socket_take_hello(int fd, int seconds, std::string *why);

// True when a fresh connection opens with the qorv-connect hello, as a management server's
// TCP port may see. Only peeks, so no byte of a NETCONF hello is taken. Decides as soon as
// the first element's name is in; a client that sends nothing waits at most 'wait_ms'.
bool local_socket_opens_with_hello(int fd, int wait_ms);

// Removes the socket file when it is still the one local_socket_listen made for 'fd'.
void local_socket_remove(const std::string &path, int fd);

}  // namespace vts
