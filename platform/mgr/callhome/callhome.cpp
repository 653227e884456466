// Call-home listeners (RFC 8071 section 3): two TCP listening sockets served by the
// loop; each accepted connection is offered to the engine's handler.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "io/manager.h"
#include "qorv/log.h"

namespace mgr {

namespace {

// Each port stands in when mgr_callhome_init is given 0 for that protocol.
constexpr uint16_t kSshPort = 4334;   // RFC 8071 section 5
constexpr uint16_t kTlsPort = 4335;
constexpr int kBacklog = 16;

// An fd of -1 means closed. callhome_add_fds, callhome_serve and callhome_shutdown all test for
// it, so whatever closes the socket must also reset the field.
struct Listener {
    int fd = -1;
    mgr_ch_proto_t proto = MGR_CH_PROTO_NONE;
};

// One shared state serves the loop functions and the C entry points. Slot 0 listens for SSH and
// slot 1 for TLS. The active flag is set only once both listen.
struct CallHome {
    Listener listeners[2];
    mgr_callhome_fn_t handler = nullptr;
    bool active = false;
};

CallHome &ch() {
    static CallHome c;
    return c;
}

// Tries the resolved addresses in order and keeps the first that can be bound and listened on. The
// listener is written only then, so a failure leaves its fd at -1.
status_t listen_on(const std::string &addr, uint16_t port, Listener &l, mgr_ch_proto_t proto) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *res = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(addr.c_str(), service.c_str(), &hints, &res);
    if (rc != 0) {
        log_error("\nError: call home address '%s': %s", addr.c_str(), gai_strerror(rc));
        return 316;
    }
    std::string last = "no address";
    for (addrinfo *ai = res; ai != nullptr; ai = ai->ai_next) {
        // Non-blocking mode is what lets the accept loop in callhome_serve end when the queue is
        // empty.
        int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            last = std::strerror(errno);
            continue;
        }
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, kBacklog) == 0) {
            l.fd = fd;
            l.proto = proto;
            freeaddrinfo(res);
            return 0;
        }
        // The reason is saved before close, which may overwrite errno. Only the last address's
        // reason is logged.
        last = std::strerror(errno);
        ::close(fd);
    }
    freeaddrinfo(res);
    log_error("\nError: call home cannot listen on %s port %u: %s", addr.c_str(), port, last.c_str());
    return 315;
}

}  // namespace

void callhome_add_fds(std::vector<pollfd> &fds) {
    for (const Listener &l : ch().listeners) {
        if (l.fd >= 0) fds.push_back({l.fd, POLLIN, 0});
    }
}

// Returns true when at least one connection was taken from the queue, even if it was then refused,
// and false for a descriptor that is not an open listener.
bool callhome_serve(const pollfd &pfd) {
    Listener *l = nullptr;
    for (Listener &x : ch().listeners) {
        if (x.fd >= 0 && x.fd == pfd.fd) l = &x;
    }
    if (l == nullptr) return false;
    bool work = false;
    for (;;) {
        sockaddr_storage ss{};
        socklen_t len = sizeof(ss);
        int fd = ::accept4(l->fd, reinterpret_cast<sockaddr *>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;  // EAGAIN: nothing more queued
        work = true;
        // The buffer fits both address families, and the text stays empty for any other family.
        char text[INET6_ADDRSTRLEN] = "";
        if (ss.ss_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&ss)->sin_addr, text, sizeof(text));
        } else if (ss.ss_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_addr, text, sizeof(text));
        }
        log_debug("\nCall home connection from %s (%s)", text,
                  l->proto == MGR_CH_PROTO_SSH ? "SSH" : "TLS");
        bool accepted = false;
        bool printed = false;
        mgr_ch_proto_t proto = l->proto;
        if (ch().handler != nullptr) {
            // The handler owns the socket once it accepts (it hands it to a session).
            accepted = ch().handler(fd, reinterpret_cast<const xmlChar *>(text), proto, &printed);
            if (printed) manager().output_written = true;
        }
        // A refused socket still belongs to this loop and is closed here. An accepted one must not
        // be touched again.
        if (!accepted) {
            // The handler has said why; without one nobody takes call-home connections.
            if (ch().handler == nullptr) {
                log_info("\nCall home connection from %s refused: no handler", text);
                manager().output_written = true;
            } else {
                log_debug("\nCall home connection from %s refused", text);
            }
            ::close(fd);
        }
        // The handler may have stopped call home.
        if (l->fd < 0) break;
    }
    return work;
}

// Resetting each fd to -1 also ends a callhome_serve loop whose handler called this. The handler
// stays registered for a later start.
void callhome_shutdown() {
    for (Listener &l : ch().listeners) {
        if (l.fd >= 0) ::close(l.fd);
        l.fd = -1;
    }
    ch().active = false;
}

}  // namespace mgr

extern "C" {

// Opens both listeners or neither. A null or empty address means all IPv4 interfaces, and the
// ports default separately: 0 and 5000 give 4334 for SSH and 5000 for TLS.
status_t mgr_callhome_init(const xmlChar *address, uint16_t ssh_port, uint16_t tls_port) {
    mgr::CallHome &c = mgr::ch();
    if (c.active) return STATUS_RESOURCE_IN_USE;
    std::string addr = address && address[0] ? reinterpret_cast<const char *>(address) : "0.0.0.0";
    status_t res = mgr::listen_on(addr, ssh_port ? ssh_port : mgr::kSshPort, c.listeners[0],
                                  MGR_CH_PROTO_SSH);
    if (res == 0) {
        res = mgr::listen_on(addr, tls_port ? tls_port : mgr::kTlsPort, c.listeners[1],
                             MGR_CH_PROTO_TLS);
    }
    // When the TLS port fails, the SSH listener is already open and has to be closed too.
    if (res != 0) {
        mgr::callhome_shutdown();
        return res;
    }
    c.active = true;
    return STATUS_OK;
}

// The handler is looked up for each connection, so it may be set before or after the listeners
// open. Null makes later connections be refused.
void mgr_callhome_register_handler(mgr_callhome_fn_t fn) { mgr::ch().handler = fn; }

void mgr_callhome_cleanup(void) { mgr::callhome_shutdown(); }

}  // extern "C"
