// Non-blocking TCP connect (shared by every transport), plain TCP and direct TCP
// (tcp-qorv) transports.
//
// Connect states (SocketConnector::step):
//   unresolved --resolve--> next address --connect()--> in progress --SO_ERROR 0--> connected
//                               ^                             |
//                               +------- failed: next --------+   (none left: 315)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "io/transport.h"

namespace mgr {

namespace {

// Local stream sockets of the management server, for direct TCP without a port.
constexpr const char *kLocalSockets[] = {"/var/run/haldrun/qorvserver.sock",
                                         "/tmp/qorvserver.sock"};

// Namespace of the qorv-connect element, shared with the management server.
constexpr const char kQorvConnectNs[] = "urn:velorin:params:xml:ns:qorv-connect";
// Access code of the transport, shared with the management server.
constexpr const char kQorvMagic[] =
    "k2r7m4qp9w3zt8vn6bh1cj5xd0fs7gl3yr9pk2mw8qt4vz6nb1hc5jx7ds0fg3lP9ra2";

// F_SETFL replaces the whole set of status flags, so the current ones are read first and
// O_NONBLOCK is added to them. A negative F_GETFL result ends the chain before it could be written
// back as flags.
bool set_nonblock(int fd) {
    int fl = fcntl(fd, F_GETFL, 0);
    return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

// XML attribute escaping for texts we put into the qorv-connect element.
std::string attr_escape(const std::string &in) {
    // Works byte by byte, so multi-byte UTF-8 passes through unchanged and an ampersand that
    // already starts an entity is escaped again. Single quotes can stay, because
    // qorv_connect_message puts its values in double quotes. Example: R&D grows from 3 characters
    // to 7.
    std::string out;
    for (char c : in) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

class TcpTransport : public Transport {
public:
    // In C++17 the chosen arm builds conn_ in place. This matters because the SocketConnector
    // destructor closes its descriptor, so a temporary copy would leave conn_ with a closed one. A
    // callhome_fd of 0 or more takes priority over host and port.
    explicit TcpTransport(const ConnectParams &p)
        : conn_(p.callhome_fd >= 0 ? SocketConnector(p.callhome_fd)
                                   : SocketConnector(p.host, p.port)) {}

    status_t connect_step(bool &done) override {
        std::string err;
        status_t res = conn_.step(done, err);
        if (res != 0) return set_error(res, err);
        return 0;
    }
    int fd() const override { return conn_.fd(); }
    std::string peer_addr() const override { return conn_.peer_addr(); }
    uint16_t peer_port() const override { return conn_.peer_port(); }
    bool resolving() const override { return conn_.resolving(); }
    short events(bool have_output) const override {
        // A non-blocking connect makes the socket writable when it succeeds and also when it
        // fails, so POLLOUT is the one event to wait for until then.
        if (!conn_.connected()) return POLLOUT;
        return static_cast<short>(POLLIN | (have_output ? POLLOUT : 0));
    }
    Io read(char *buf, size_t cap, size_t &got) override {
        got = 0;
        // cap must be above zero: recv with no room returns 0, which is taken below as the peer's
        // orderly close.
        ssize_t n = ::recv(conn_.fd(), buf, cap, 0);
        if (n > 0) {
            got = static_cast<size_t>(n);
            return Io::Ok;
        }
        if (n == 0) return Io::Closed;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Io::Again;
        set_error(kStSessionFailed, std::string("read failed: ") + std::strerror(errno));
        return Io::Error;
    }
    Io write(const char *buf, size_t len, size_t &put) override {
        put = 0;
        // MSG_NOSIGNAL turns the SIGPIPE for a closed connection into EPIPE, which is mapped to
        // Closed below; by default the signal would end the process. put can be smaller than len,
        // for example 4096 of 10000 bytes, and the caller has to send the rest.
        ssize_t n = ::send(conn_.fd(), buf, len, MSG_NOSIGNAL);
        if (n >= 0) {
            put = static_cast<size_t>(n);
            return Io::Ok;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Io::Again;
        if (errno == EPIPE || errno == ECONNRESET) return Io::Closed;
        set_error(kStSessionFailed, std::string("write failed: ") + std::strerror(errno));
        return Io::Error;
    }

private:
    SocketConnector conn_;
};

}  // namespace

// Takes ownership of a descriptor that is already connected: the destructor closes it. With
// connected_ set from the start, the first step reports done without any lookup or connect.
SocketConnector::SocketConnector(int fd) : fd_(fd), connected_(true), resolved_(true) {
    set_nonblock(fd_);
    note_peer();
}

SocketConnector::~SocketConnector() { close_fd(); }

void SocketConnector::close_fd() {
    // Can be called repeatedly, since fd_ becomes -1 after the first close. resolved_ and next_
    // are kept, so a later step would go on with the addresses not yet tried.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    connected_ = false;
}

void SocketConnector::note_peer() {
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    // On failure the peer fields keep their earlier values; the connection itself is not affected.
    if (getpeername(fd_, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET) {
        auto *in = reinterpret_cast<sockaddr_in *>(&ss);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
        peer_port_ = ntohs(in->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
        peer_port_ = ntohs(in6->sin6_port);
    } else if (ss.ss_family == AF_UNIX) {
        // A Unix socket has no IP address or port, so a fixed name is used and peer_port_ is left
        // as it was.
        peer_addr_ = "localhost";
        return;
    }
    peer_addr_ = text;
}

status_t SocketConnector::start_next(std::string &error) {
    while (next_ < addrs_.size()) {
        const auto &sa = addrs_[next_];
        int family = families_[next_];
        // Advancing before the attempt keeps a failed address from being tried again, also when
        // step returns here after a connect that failed later.
        ++next_;
        int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            last_error_ = std::strerror(errno);
            continue;
        }
        // TCP_NODELAY sends small messages at once instead of holding them back for an
        // acknowledgement. It is a TCP option, so Unix sockets are left out.
        if (family != AF_UNIX) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        }
        int rc = ::connect(fd, reinterpret_cast<const sockaddr *>(sa.data()),
                           static_cast<socklen_t>(sa.size()));
        // A return of 0 covers both a finished connect and one still in progress; callers must
        // read connected_ to tell them apart. Only in the finished case is there a peer to record
        // already.
        if (rc == 0 || errno == EINPROGRESS) {
            fd_ = fd;
            if (rc == 0) {
                connected_ = true;
                note_peer();
            }
            return 0;
        }
        last_error_ = std::strerror(errno);
        ::close(fd);
    }
    // Carries the reason of the latest failure only: if three addresses fail, the text of the
    // third is shown. "no address" appears when no attempt left a reason, as with an empty list.
    error = "cannot connect to " + host_ + " port " + std::to_string(port_) + ": " +
            (last_error_.empty() ? "no address" : last_error_);
    return kStConnectFailed;
}

// A host-name lookup may take seconds (a slow or absent DNS server): it runs on a thread
// of its own, so the loop keeps serving the other sessions meanwhile.
struct SocketConnector::Resolution {
    // Set last by the lookup thread and checked first by step. This order makes rc, addrs and
    // families visible to the loop without a lock, so none of them may be written after done.
    std::atomic<bool> done{false};
    int rc = 0;
    std::vector<std::vector<unsigned char>> addrs;
    std::vector<int> families;
};

namespace {

int lookup(const std::string &host, uint16_t port, int flags, std::vector<std::vector<unsigned char>> &addrs,
           std::vector<int> &families) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV fits because the service is a port number in digits. The SOCK_STREAM hint
    // keeps an address from being listed once per socket type. flags lets step choose between a
    // literal-only parse and a full lookup.
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo *res = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (rc != 0) return rc;
    for (addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
        const auto *b = reinterpret_cast<const unsigned char *>(ai->ai_addr);
        // Copied byte for byte, because freeaddrinfo releases the originals. The vector's size
        // doubles as the address length for connect, and families must grow in step with addrs, as
        // start_next reads both with one index.
        addrs.emplace_back(b, b + ai->ai_addrlen);
        families.push_back(ai->ai_family);
    }
    freeaddrinfo(res);
    return 0;
}

}  // namespace

status_t SocketConnector::step(bool &done, std::string &error) {
    done = false;
    if (connected_) {
        done = true;
        return 0;
    }
    if (resolution_ != nullptr) {
        if (!resolution_->done) return 0;
        // Clearing resolution_ sends later steps on to the socket checks further down instead of
        // back into this branch.
        std::shared_ptr<Resolution> r = std::move(resolution_);
        if (r->rc != 0) {
            error = "cannot resolve " + host_ + ": " + gai_strerror(r->rc);
            return kStUnknownHost;
        }
        addrs_ = std::move(r->addrs);
        families_ = std::move(r->families);
        status_t res = start_next(error);
        if (res != 0 || !connected_) return res;
        done = true;
        return 0;
    }
    if (!resolved_) {
        // Set before the attempt, so the address list is filled at most once, whatever the
        // outcome.
        resolved_ = true;
        if (port_ == 0) {
            // No port: the management server's local socket.
            for (const char *path : kLocalSockets) {
                sockaddr_un un{};
                un.sun_family = AF_UNIX;
                // un is zero-initialised and the copy stops one byte short of the array, so the
                // path stays null-terminated.
                std::strncpy(un.sun_path, path, sizeof(un.sun_path) - 1);
                const auto *b = reinterpret_cast<const unsigned char *>(&un);
                addrs_.emplace_back(b, b + sizeof(un));
                families_.push_back(AF_UNIX);
            }
        } else if (lookup(host_, port_, AI_NUMERICHOST, addrs_, families_) != 0) {
            // Not an address literal: look the name up without holding the loop.
            auto r = std::make_shared<Resolution>();
            // The thread gets its own copies and a share of r, not the connector itself, so the
            // connector may be destroyed while a slow lookup is still running.
            std::string host = host_;
            uint16_t port = port_;
            try {
                std::thread([r, host, port] {
                    r->rc = lookup(host, port, 0, r->addrs, r->families);
                    r->done = true;
                }).detach();
            } catch (const std::system_error &) {
                error = "cannot resolve " + host_ + ": no thread for the lookup";
                return kStUnknownHost;
            }
            resolution_ = std::move(r);
            return 0;
        }
        status_t res = start_next(error);
        if (res != 0 || !connected_) return res;
        done = true;
        return 0;
    }
    // No socket is open and the list has been set up: carry on with what is left, or report the
    // failure again.
    if (fd_ < 0) return start_next(error);
    // A connect in progress: ready when the socket is writable.
    pollfd pfd{fd_, POLLOUT, 0};
    // The zero timeout makes this a pure check. poll also reports errors and hang-ups that were
    // not asked for, so a refused connect gets past this line and is sorted out by SO_ERROR.
    if (::poll(&pfd, 1, 0) <= 0) return 0;
    int soerr = 0;
    socklen_t len = sizeof(soerr);
    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soerr, &len);
    if (soerr == 0) {
        connected_ = true;
        note_peer();
        done = true;
        return 0;
    }
    last_error_ = std::strerror(soerr);
    ::close(fd_);
    fd_ = -1;
    // The next address may connect at once, as local sockets often do, so done is set here without
    // waiting for another step.
    status_t res = start_next(error);
    if (res == 0 && connected_) done = true;
    return res;
}

std::unique_ptr<Transport> make_tcp_transport(const ConnectParams &p) {
    return std::make_unique<TcpTransport>(p);
}

std::string qorv_connect_message(const std::string &user, const std::string &address,
                                 uint16_t port) {
    // The external-TCP form of the front-end hello: XML declaration, the element, the
    // end-of-message marker, with protocol before transport.
    std::string msg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qorv-connect xmlns=\"";
    msg += kQorvConnectNs;
    // user and address come from the caller and are escaped; the constants go in as they are. Port
    // 0 is written as 2023.
    msg += "\" version=\"1\" user=\"" + attr_escape(user) + "\" address=\"" +
           attr_escape(address) + "\" magic=\"" + kQorvMagic +
           "\" protocol=\"netconf\" transport=\"netconf-tcp-qorv\" port=\"" +
           std::to_string(port == 0 ? 2023 : port) + "\" />\n]]>]]>";
    return msg;
}

}  // namespace mgr
