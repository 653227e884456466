// Byte-stream transports under a NETCONF session: plain TCP, SSH, TLS.
//
// Every transport is non-blocking on a socket the loop polls. connect_step is called
// whenever the socket is ready (or a pass starts) until it reports done; from then on
// read/write move bytes. Errors carry a text for the user.

#ifndef VELORIN_MGR_IO_TRANSPORT_H
#define VELORIN_MGR_IO_TRANSPORT_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "status/status.h"

namespace mgr {

enum class Io { Ok, Again, Closed, Error };

// Status codes used across the transports.
constexpr status_t kStMem = 3;
constexpr status_t kStInvalid = 258;
constexpr status_t kStNotSupported = 273;
constexpr status_t kStFailed = 274;
constexpr status_t kStConnectFailed = 315;
constexpr status_t kStUnknownHost = 316;
constexpr status_t kStSessionFailed = 317;
constexpr status_t kStAuthFailed = 318;
constexpr status_t kStTimeout = 368;

class Transport {
public:
    virtual ~Transport() = default;

    // Moves connection set-up on; sets 'done' once the byte stream is open.
    virtual status_t connect_step(bool &done) = 0;
    // Socket to poll; -1 while there is none.
    virtual int fd() const = 0;
    // poll(2) events wanted now; 'have_output' when bytes wait to be written.
    virtual short events(bool have_output) const = 0;
    // True when the transport holds decrypted input that poll cannot see.
    virtual bool pending_input() const { return false; }
    // True while the host name is being resolved (no socket to poll yet).
    virtual bool resolving() const = 0;
    // True while set-up waits for a person (an open host-key question): the session's
    // connect time-out stands still meanwhile.
    virtual bool waiting_for_person() const { return false; }
    virtual Io read(char *buf, size_t cap, size_t &got) = 0;
    virtual Io write(const char *buf, size_t len, size_t &put) = 0;
    // Polite close without blocking (SSH channel close, TLS close_notify).
    virtual void shutdown() {}
    // The connected peer's address text and port ("" and 0 before the connect).
    virtual std::string peer_addr() const = 0;
    virtual uint16_t peer_port() const = 0;

    const std::string &error() const { return error_; }

protected:
    status_t set_error(status_t res, std::string text) {
        error_ = std::move(text);
        return res;
    }
    std::string error_;
};

// Connects a TCP socket without blocking, trying each resolved address in turn.
class SocketConnector {
public:
    SocketConnector(std::string host, uint16_t port) : host_(std::move(host)), port_(port) {}
    SocketConnector(int fd);  // an already connected socket (call home)
    ~SocketConnector();
    SocketConnector(const SocketConnector &) = delete;
    SocketConnector &operator=(const SocketConnector &) = delete;

    // 0 with 'done' once connected; a failure status with 'error' set.
    status_t step(bool &done, std::string &error);
    int fd() const { return fd_; }
    bool connected() const { return connected_; }
    bool resolving() const { return resolution_ != nullptr; }
    // Address text and port of the peer, after connect.
    const std::string &peer_addr() const { return peer_addr_; }
    uint16_t peer_port() const { return peer_port_; }
    void close_fd();

private:
    status_t start_next(std::string &error);
    void note_peer();

    std::string host_;
    uint16_t port_ = 0;
    int fd_ = -1;
    bool connected_ = false;
    bool resolved_ = false;
    struct Resolution;
    std::shared_ptr<Resolution> resolution_;  // a name lookup running on its own thread
    std::vector<std::vector<unsigned char>> addrs_;  // sockaddr bytes
    std::vector<int> families_;
    size_t next_ = 0;
    std::string last_error_;
    std::string peer_addr_;
    uint16_t peer_port_ = 0;
};

// Connection parameters every transport may need.
struct ConnectParams {
    std::string user;
    std::string password;        // never logged
    std::string pubkey;
    std::string privkey;
    bool default_key = false;
    std::string ssl_cert;
    std::string ssl_key;
    std::string ssl_trust;
    std::string host;
    uint16_t port = 0;
    int transport = 0;
    bool direct = false;
    int callhome_fd = -1;
    uint32_t sid = 0;            // the manager session (host-key questions name it)
};

std::unique_ptr<Transport> make_tcp_transport(const ConnectParams &p);
std::unique_ptr<Transport> make_ssh_transport(const ConnectParams &p);
std::unique_ptr<Transport> make_tls_transport(const ConnectParams &p);

// The text a direct TCP (tcp-qorv) client writes before its hello.
std::string qorv_connect_message(const std::string &user, const std::string &address,
                                 uint16_t port);

}  // namespace mgr

#endif
