// TLS in front of the RESTCONF test server's HTTP engine, on OpenSSL: each client's TLS
// session is ended here and its bytes pumped to libmicrohttpd through a socket pair. So
// every byte the server writes, a deliberately broken status line included, goes to the
// client inside TLS exactly as over plain HTTP. What it is not: HTTP. Without 'http2' it
// offers no ALPN, so clients speak HTTP/1.1; with it, it takes only clients that choose
// "h2" and serves them through h2_front.h.
#pragma once

#include <microhttpd.h>

#include <atomic>
#include <string>
#include <thread>

#include "h2_front.h"

namespace rcs {

class TlsFront {
public:
    TlsFront() = default;
    ~TlsFront() { stop(); }
    TlsFront(const TlsFront &) = delete;
    TlsFront &operator=(const TlsFront &) = delete;

    // Listens on host:port (0: any free port) and hands each TLS connection to 'daemon'
    // (started with MHD_USE_NO_LISTEN_SOCKET). With 'http2', HTTP/2 only, served as it says.
    bool start(const std::string &host, int port, const std::string &cert_file, const std::string &key_file,
               MHD_Daemon *daemon, std::string *error, const H2Options *http2 = nullptr);
    int port() const { return port_; }
    void stop();

private:
    void accept_loop();

    void *ssl_ctx_ = nullptr;
    MHD_Daemon *daemon_ = nullptr;
    bool http2_ = false;
    H2Options h2_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread acceptor_;
};

}  // namespace rcs
