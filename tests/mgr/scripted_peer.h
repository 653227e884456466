// A NETCONF peer for tests that plays a script over plain TCP on a loopback port: it
// sends what the test tells it, byte for byte, so framing edge cases and faults can be
// produced exactly. One connection per peer, served on a thread of its own.

#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace mgrtest {

// Plays the server side of a NETCONF connection from a script that runs on the peer's own thread.
// The constructor opens the listening port and starts the thread, which accepts one client and
// then hands the peer to the script; the script calls the send and read methods in whatever order
// the test needs. Received bytes collect in one buffer shared by the reading methods, so data that
// arrives early is kept for the next read. The static helpers only build or pick apart message
// text, and the script sends the result itself. Destruction asks the thread to stop and waits for
// it.
class ScriptedPeer {
public:
    using Script = std::function<void(ScriptedPeer &)>;

    explicit ScriptedPeer(Script script) : script_(std::move(script)) {
        lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        // The port is left at 0, so bind picks a free one and getsockname below reads it back.
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(lfd_, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
        ::listen(lfd_, 4);
        socklen_t len = sizeof(sa);
        getsockname(lfd_, reinterpret_cast<sockaddr *>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        // Started last, when the socket is listening and all members are initialised. A client may
        // therefore connect as soon as the constructor returns, even before the thread reaches
        // accept.
        thread_ = std::thread([this] { run(); });
    }

    ~ScriptedPeer() {
        // The order matters: the thread uses both sockets, so it is told to stop and joined before
        // they are closed. The poll loops wait at most 50 ms at a time and so notice the flag
        // soon.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        if (lfd_ >= 0) ::close(lfd_);
    }

    uint16_t port() const { return port_; }
    // Becomes true when the script has returned, and also when no client came and the script never
    // ran.
    bool finished() const { return finished_; }

    void send(const std::string &bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
            // to a closed connection into an error return, where the default would be a SIGPIPE
            // that ends the test process.
            ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }

    // Sends 'head', then 'filler' over and over until the client closes the connection,
    // 'max_bytes' went out or 'ms' passed (a hostile server's endless message). Returns
    // the bytes sent.
    size_t flood(const std::string &head, const std::string &filler, size_t max_bytes, int ms = 20000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        size_t sent = 0;
        std::string cur = head;
        size_t off = 0;
        // The limit is tested before each write and the head counts too, so the total can pass
        // max_bytes. With a head of 10, a filler of 4 and a limit of 15, full writes give 10, 14,
        // then 18.
        while (!stop_ && sent < max_bytes && std::chrono::steady_clock::now() < end) {
            // An empty head moves on to the filler at once.
            if (off == cur.size()) {
                cur = filler;
                off = 0;
            }
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            if (p.revents & (POLLERR | POLLHUP)) break;
            // Poll may report room for less than the whole string. MSG_DONTWAIT takes what fits,
            // so a client that stops reading cannot hold the loop past its deadline.
            ssize_t n = ::send(fd_, cur.data() + off, cur.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (n <= 0) break;
            off += static_cast<size_t>(n);
            sent += static_cast<size_t>(n);
        }
        return sent;
    }

    // Reads until 'marker' has arrived; returns the text before it.
    bool read_until(const std::string &marker, std::string &out, int ms = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            // The buffer is searched before the socket is read, as one recv may bring several
            // messages. With "A]]>]]>B" buffered, out becomes "A" and "B" stays for the next call.
            // On failure out is unchanged and the partial text remains buffered.
            size_t pos = in_.find(marker);
            if (pos != std::string::npos) {
                out = in_.substr(0, pos);
                in_.erase(0, pos + marker.size());
                return true;
            }
            if (stop_ || std::chrono::steady_clock::now() > end) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[65536];
            ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
            if (n <= 0) return false;
            in_.append(buf, static_cast<size_t>(n));
        }
    }

    bool read_eom(std::string &msg, int ms = 5000) { return read_until("]]>]]>", msg, ms); }

    // Reads one chunked message (the end marker), returning the chunk data joined.
    bool read_chunked(std::string &msg, int ms = 5000) {
        std::string raw;
        if (!read_until("\n##\n", raw, ms)) return false;
        msg.clear();
        size_t pos = 0;
        // For raw "\n#4\nabcd\n#2\nef" the first pass reads length 4, takes "abcd" and moves to
        // position 8; the second takes "ef" and ends at 14. Stepping by the length keeps a "\n#"
        // inside chunk data from being taken for a header.
        while ((pos = raw.find("\n#", pos)) != std::string::npos) {
            size_t nl = raw.find('\n', pos + 2);
            size_t len = std::stoul(raw.substr(pos + 2, nl - pos - 2));
            msg += raw.substr(nl + 1, len);
            pos = nl + 1 + len;
        }
        return true;
    }

    // True when the client closed the connection within ms.
    bool wait_closed(int ms = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
            if (n <= 0) return true;
            // Bytes that arrive before the close are kept, so they can still be read from the
            // buffer afterwards.
            in_.append(buf, static_cast<size_t>(n));
        }
        return false;
    }

    void close_now() {
        if (fd_ >= 0) ::close(fd_);
        // Marks the socket as gone, so the destructor does not close the same descriptor number
        // twice.
        fd_ = -1;
    }

    // Ends with the "]]>]]>" marker even when base 1.1 is offered, since chunked framing starts
    // only after the hellos. An empty sid leaves out the session-id element; extra_caps is
    // inserted as it is and must hold complete capability elements.
    static std::string hello(bool v11, const std::string &extra_caps = "", const std::string &sid = "7") {
        std::string caps = "<capability>urn:ietf:params:netconf:base:1.0</capability>";
        if (v11) caps += "<capability>urn:ietf:params:netconf:base:1.1</capability>";
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities>" +
               caps + extra_caps + "</capabilities>" +
               (sid.empty() ? "" : "<session-id>" + sid + "</session-id>") + "</hello>]]>]]>";
    }

    // Frames the message as a single chunk, with its size in bytes: "abc" becomes
    // "\n#3\nabc\n##\n".
    static std::string chunk(const std::string &msg) {
        return "\n#" + std::to_string(msg.size()) + "\n" + msg + "\n##\n";
    }

    static std::string msg_id(const std::string &rpc) {
        size_t p = rpc.find("message-id=\"");
        if (p == std::string::npos) return "";
        // Skips the 12 characters of the attribute name, equals sign and opening quote. In <rpc
        // message-id="5"> the match is at 5, so the value starts at 17.
        p += 12;
        return rpc.substr(p, rpc.find('"', p) - p);
    }

    // The result has no framing: the script passes it through chunk() or appends the end marker
    // before sending.
    static std::string reply(const std::string &id, const std::string &body) {
        return "<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"" + id + "\">" + body +
               "</rpc-reply>";
    }

private:
    void run() {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            pollfd p{lfd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            fd_ = ::accept(lfd_, nullptr, nullptr);
            break;
        }
        // Without a client within 15 seconds, or if accept fails, the descriptor is still -1 and
        // the script is skipped.
        if (fd_ >= 0) script_(*this);
        finished_ = true;
    }

    Script script_;
    int lfd_ = -1;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::string in_;
    std::thread thread_;
    // Both flags are atomic because one thread sets them while another reads them.
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
};

}  // namespace mgrtest
