// HTTP/2 for the RESTCONF test server's TLS front, on nghttp2: a connection whose client
// chose "h2" by ALPN is served here. Each HTTP/2 stream becomes one HTTP/1.1 request on a
// connection of its own to libmicrohttpd (through a socket pair), and the answer goes back
// on the stream as it arrives, so the event stream and every handler work as over
// HTTP/1.1. What it is not: an HTTP/2 server of its own (no push, no priorities, no
// trailers), nor a fault injector at the frame level (its one misbehaviour on purpose is
// H2Options::lone_streams).
#pragma once

#include <microhttpd.h>
#include <sys/socket.h>

#include <openssl/ssl.h>

namespace rcs {

struct H2Options {
    // Every frame sent and received, and every stream's end with its error code, on
    // stderr: which side ended a stream, and how, is what HTTP/2 faults turn on.
    bool trace = false;
    // As a server that keeps one connection per event stream: an event stream is reset
    // (INTERNAL_ERROR) as soon as another request comes on its connection.
    bool lone_streams = false;
};

// Serves the HTTP/2 connection on 'ssl' (handshake done, "h2" selected; 'fd' its socket)
// until either side ends it. Returns when the connection is over; the caller frees both.
void serve_h2(SSL *ssl, int fd, MHD_Daemon *daemon, const sockaddr_storage &peer, socklen_t peer_len,
              const H2Options &options);

// ALPN choice of a front that speaks HTTP/2 only: "h2" when the client offers it, else
// the handshake fails (so a client that got an answer spoke HTTP/2).
int select_h2(SSL *ssl, const unsigned char **out, unsigned char *outlen, const unsigned char *in,
              unsigned int inlen, void *arg);

}  // namespace rcs
