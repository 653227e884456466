// TLS front of the RESTCONF test server; see tls_front.h.
#include "tls_front.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace rcs {

namespace {

// One client: the handshake, then bytes both ways until either side ends.
void pump(SSL_CTX *ctx, int cfd, MHD_Daemon *daemon, sockaddr_storage peer, socklen_t peer_len, bool http2,
          H2Options h2) {
    timeval tv = {30, 0};  // a client that stalls mid-handshake or mid-record is dropped
    setsockopt(cfd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL *ssl = SSL_new(ctx);
    int sp[2] = {-1, -1};
    // The tests run left to right and the socket pair comes last, so on any failure here sp holds
    // nothing to close. SSL_free() leaves cfd open because SSL_set_fd() does not hand over
    // ownership, hence the separate close() on each way out.
    if (!ssl || SSL_set_fd(ssl, cfd) != 1 || SSL_accept(ssl) != 1 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) {
        if (ssl) SSL_free(ssl);
        close(cfd);
        return;
    }
    // HTTP/2 does not go through the socket pair, so both ends are closed before serve_h2() takes
    // over the session until it returns.
    if (http2) {
        close(sp[0]);
        close(sp[1]);
        serve_h2(ssl, cfd, daemon, peer, peer_len, h2);
        SSL_shutdown(ssl);
        SSL_free(ssl);
        close(cfd);
        return;
    }
    // The daemon owns sp[1] from this call on and closes it even when the call fails, so only
    // sp[0] is closed here. It is given the client's address because the socket pair has none of
    // its own to show.
    if (MHD_add_connection(daemon, sp[1], reinterpret_cast<sockaddr *>(&peer), peer_len) != MHD_YES) {
        close(sp[0]);
        SSL_free(ssl);
        close(cfd);
        return;
    }
    char buf[16384];
    for (;;) {
        // Bytes OpenSSL has already decrypted are invisible to poll(), which could then wait
        // forever on data already here. Only when none are pending does the loop wait on both
        // descriptors.
        if (SSL_pending(ssl) == 0) {
            pollfd p[2] = {{cfd, POLLIN, 0}, {sp[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (p[1].revents) {
                ssize_t n = read(sp[0], buf, sizeof buf);
                if (n <= 0) break;  // the server is done with this connection
                // Without partial-write mode, SSL_write() on this blocking socket returns success
                // only after all n bytes are taken, so no loop is needed, unlike for write()
                // below.
                if (SSL_write(ssl, buf, static_cast<int>(n)) <= 0) break;
                continue;
            }
            if (!p[0].revents) continue;
        }
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        size_t done = 0;
        // write() may take less than it is offered: with n = 16384 and a first result of 10000,
        // the next round sends the remaining 6384 from buf + 10000.
        while (done < static_cast<size_t>(n)) {
            ssize_t w = write(sp[0], buf + done, static_cast<size_t>(n) - done);
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
        // The break above leaves only the inner loop; a short count here ends the connection as
        // well.
        if (done < static_cast<size_t>(n)) break;
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(sp[0]);
    close(cfd);
}

// pump() returns from several places, so the context reference is dropped here, once for all of
// them.
void run_pump(SSL_CTX *ctx, int cfd, MHD_Daemon *daemon, sockaddr_storage peer, socklen_t peer_len, bool http2,
              H2Options h2) {
    pump(ctx, cfd, daemon, peer, peer_len, http2, h2);
    SSL_CTX_free(ctx);  // the reference taken for this connection
}

}  // namespace

bool TlsFront::start(const std::string &host, int port, const std::string &cert_file, const std::string &key_file,
                     MHD_Daemon *daemon, std::string *error, const H2Options *http2) {
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        if (ctx) SSL_CTX_free(ctx);
        *error = "cannot use the TLS certificate " + cert_file + " with key " + key_file;
        return false;
    }
    if (http2 != nullptr) SSL_CTX_set_alpn_select_cb(ctx, select_h2, nullptr);
    // From here on a failed start leaves its context and descriptors in the members, and stop(),
    // which the destructor also calls, releases them.
    ssl_ctx_ = ctx;
    daemon_ = daemon;
    http2_ = http2 != nullptr;
    if (http2 != nullptr) h2_ = *http2;
    addrinfo hints{}, *ai = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &ai) != 0 || !ai) {
        *error = "cannot resolve '" + host + "'";
        return false;
    }
    listen_fd_ = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (listen_fd_ >= 0) setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bool ok = listen_fd_ >= 0 && bind(listen_fd_, ai->ai_addr, ai->ai_addrlen) == 0 && listen(listen_fd_, 64) == 0;
    freeaddrinfo(ai);
    if (!ok || pipe2(wake_, O_CLOEXEC) != 0) {
        *error = "cannot listen on " + host + " port " + std::to_string(port);
        return false;
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // With port 0 the kernel picks the port at bind time, so the number is read back from the
    // socket for port() to report.
    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&ss), &len);
    port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                                           : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
    // Started last: accept_loop() reads the members without a lock, so they must all be set by
    // now.
    acceptor_ = std::thread([this] { accept_loop(); });
    return true;
}

void TlsFront::accept_loop() {
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before accepting, so a stop request wins over a client that is already waiting.
        if (p[1].revents) return;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        int cfd = accept4(listen_fd_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        if (cfd < 0) continue;
        SSL_CTX *ctx = static_cast<SSL_CTX *>(ssl_ctx_);
        // Taken before the thread exists, since stop() may free ssl_ctx_ while the connection is
        // still running.
        SSL_CTX_up_ref(ctx);
        std::thread(run_pump, ctx, cfd, daemon_, peer, len, http2_, h2_).detach();
    }
}

// The order matters: wake the acceptor, join it, and only then close the descriptors it polls.
// Each member is reset afterwards, so a second call, such as the destructor's, does nothing.
void TlsFront::stop() {
    if (acceptor_.joinable()) {
        if (write(wake_[1], "x", 1) < 0) {
            // the acceptor ends with the process anyway
        }
        acceptor_.join();
    }
    if (listen_fd_ >= 0) close(listen_fd_);
    for (int &fd : wake_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    listen_fd_ = -1;
    // Connections still open hold references of their own.
    if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX *>(ssl_ctx_));
    ssl_ctx_ = nullptr;
}

}  // namespace rcs
