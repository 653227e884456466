// The misbehaving plain-TCP NETCONF peer; see raw_peer.h.
#include "raw_peer.h"
#include "request_log.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace vts {

namespace {

// Runs one NETCONF conversation on a connected socket and spoils the replies in the way the mode
// asks for. raw_peer_serve sends its hello, reads the client's, settles the framing and then
// loops: it reads one request, builds the normal reply, and sends that reply whole, cut, slowed,
// replaced or not at all. Conn does the socket work and keeps bytes read past the end of a message
// for the next read. Socket waits are split into short polls so that clearing the running flag
// ends the conversation.
const char kVtNs[] = "urn:velorin:params:xml:ns:yang:velorin-test";
const size_t kMaxMessage = 16 * 1024 * 1024;
// Longest single poll, so a cleared running flag is noticed within about 200 ms even when the
// client is quiet.
const int kIdleMs = 200;

// A new mode needs its name here and a branch in raw_peer_serve; a name without a branch would end
// up behaving like "silent".
const char *const kModes[] = {"none",   "truncated", "broken-framing", "garbage",       "close-mid-reply",
                              "silent", "slow",      "huge",           "hello-garbage", "hello-silent"};

// Owns the descriptor and closes it on destruction, so every return path of raw_peer_serve
// releases it. The running flag is held by reference and must outlive the object.
class Conn {
public:
    Conn(int fd, const std::atomic<bool> &running) : fd_(fd), running_(running) {}
    ~Conn() { close(fd_); }

    // Loops until all n bytes are handed to the socket, since one send may take just part of them.
    // False means a send error or a stopping server; some bytes may already be out by then.
    bool send_all(const char *p, size_t n) {
        while (n) {
            pollfd pf{fd_, POLLOUT, 0};
            int r = poll(&pf, 1, kIdleMs);
            if (!running_) {
                return false;
            }
            if (r <= 0) {
                continue;
            }
            // MSG_NOSIGNAL turns a write to a departed client into an error return; without it
            // SIGPIPE would by default end the whole process.
            ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
            if (w < 0) {
                if (errno == EINTR || errno == EAGAIN) {
                    continue;
                }
                return false;
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    bool send_all(const std::string &s) { return send_all(s.data(), s.size()); }

    // Reads more input; false when the peer left or the server stops.
    bool fill() {
        for (;;) {
            pollfd pf{fd_, POLLIN, 0};
            int r = poll(&pf, 1, kIdleMs);
            if (!running_) {
                return false;
            }
            if (r <= 0) {
                continue;
            }
            char buf[65536];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            in_.append(buf, static_cast<size_t>(n));
            return true;
        }
    }

    // Hands out the text before the marker and drops the marker's 6 bytes. What follows stays in
    // in_, which matters after the hello, when the first chunked request may have arrived in the
    // same read.
    bool read_eom(std::string *msg) {
        for (;;) {
            size_t pos = in_.find("]]>]]>");
            if (pos != std::string::npos) {
                *msg = in_.substr(0, pos);
                in_.erase(0, pos + 6);
                return true;
            }
            if (in_.size() > kMaxMessage || !fill()) {
                return false;
            }
        }
    }

    // RFC 6242, section 4.2 chunked framing.
    bool read_chunked(std::string *msg) {
        msg->clear();
        for (;;) {
            size_t nl = std::string::npos;
            // Waits for a complete header line. The search starts at 1 because index 0 holds the
            // line feed that opens the header. More than 64 bytes without a second line feed
            // cannot be a header and ends the read.
            while (in_.size() < 2 || (nl = in_.find('\n', 1)) == std::string::npos) {
                if (in_.size() > 64 || !fill()) {
                    return false;
                }
            }
            if (in_.compare(0, 2, "\n#") != 0) {
                return false;
            }
            // "\n##\n" ends the message. A one-digit size also puts nl at 3, so the third byte has
            // to be checked too. For "\n#5\n<ok/>\n##\n" the first pass finds nl 3 and len 5,
            // takes 5 bytes from index 4 and erases 9; the second pass lands here.
            if (nl == 3 && in_[2] == '#') {
                in_.erase(0, 4);
                return true;
            }
            size_t len = 0;
            for (size_t i = 2; i < nl; ++i) {
                // Testing len before it is multiplied stops a long run of digits from overflowing
                // it.
                if (in_[i] < '0' || in_[i] > '9' || len > kMaxMessage) {
                    return false;
                }
                len = len * 10 + static_cast<size_t>(in_[i] - '0');
            }
            // A chunk of size 0 is refused, and the limit covers the sum of all chunks, not just
            // this one.
            if (len == 0 || msg->size() + len > kMaxMessage) {
                return false;
            }
            while (in_.size() < nl + 1 + len) {
                if (!fill()) {
                    return false;
                }
            }
            msg->append(in_, nl + 1, len);
            in_.erase(0, nl + 1 + len);
        }
    }

    void shutdown_now() { ::shutdown(fd_, SHUT_RDWR); }

private:
    int fd_;
    const std::atomic<bool> &running_;
    std::string in_;
};

// Finds the attribute by text search, without an XML parser, and returns the value with its quotes
// so that reply_open can paste it back unchanged. In message-id="7" the quote sits 11 bytes in and
// the result is the three characters "7". A missing or unquoted value gives an empty string.
std::string message_id(const std::string &msg) {
    size_t p = msg.find("message-id=");
    if (p == std::string::npos || p + 12 > msg.size()) {
        return "";
    }
    char q = msg[p + 11];
    if (q != '"' && q != '\'') {
        return "";
    }
    size_t end = msg.find(q, p + 12);
    if (end == std::string::npos) {
        return "";
    }
    return msg.substr(p + 11, end - p - 10);  // with its quotes
}

// Local name of the operation element inside <rpc>.
std::string op_name(const std::string &msg) {
    // Steps over the XML declaration and comments to reach the <rpc> tag; the next tag after its
    // '>' is taken as the operation. A prefix is cut off, so <nc:get/> gives "get".
    size_t p = 0;
    while ((p = msg.find('<', p)) != std::string::npos && p + 1 < msg.size() && (msg[p + 1] == '?' || msg[p + 1] == '!')) {
        ++p;
    }
    if (p == std::string::npos) {
        return "";
    }
    size_t close = msg.find('>', p);
    size_t op = close == std::string::npos ? std::string::npos : msg.find('<', close);
    if (op == std::string::npos) {
        return "";
    }
    size_t end = msg.find_first_of(" \t\r\n/>", op + 1);
    std::string name = msg.substr(op + 1, end == std::string::npos ? std::string::npos : end - op - 1);
    size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// The id already carries its quotes. With an empty id the attribute is left out.
std::string reply_open(const std::string &id) {
    std::string s = "<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"";
    if (!id.empty()) {
        s += " message-id=" + id;
    }
    return s + ">";
}

// The size counts bytes of msg alone: "<ok/>" becomes "\n#5\n<ok/>\n##\n" when chunked.
std::string frame(const std::string &msg, bool chunked) {
    if (!chunked) {
        return msg + "]]>]]>";
    }
    return "\n#" + std::to_string(msg.size()) + "\n" + msg + "\n##\n";
}

// A xorshift generator with a fixed seed, so each run sends the same bytes and a failing test can
// be repeated. The seed must not be 0, or every byte would be 0.
std::string garbage(size_t n) {
    std::string g(n, '\0');
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        g[i] = static_cast<char>(x & 0xff);
    }
    return g;
}

// Streams the reply in batches instead of building it whole, which keeps memory use near one
// batch. When chunked, each piece is a chunk of its own and the end marker follows once at the
// end.
bool send_huge(Conn &c, const std::string &id, size_t bytes, size_t item_bytes, bool chunked) {
    auto piece = [&](const std::string &s) { return c.send_all(chunked ? "\n#" + std::to_string(s.size()) + "\n" + s : s); };
    if (!piece(reply_open(id) + "<data><bulk xmlns=\"" + kVtNs + "\">")) {
        return false;
    }
    std::string payload(item_bytes, 'x');
    std::string batch;
    size_t sent = 0;
    // 'sent' grows only when a batch of at least 65536 bytes goes out, so the reply overshoots:
    // asking for 100000 bytes takes two batches.
    for (uint32_t id_n = 1; sent < bytes; ++id_n) {
        for (size_t i = 0; i < payload.size(); i += 61) {
            payload[i] = static_cast<char>('a' + (id_n + i) % 26);
        }
        batch += "<item><id>" + std::to_string(id_n) + "</id><payload>" + payload + "</payload></item>";
        if (batch.size() >= 65536) {
            sent += batch.size();
            if (!piece(batch)) {
                return false;
            }
            batch.clear();
        }
    }
    batch += "</bulk></data></rpc-reply>";
    if (!piece(batch)) {
        return false;
    }
    return c.send_all(chunked ? "\n##\n" : "]]>]]>");
}

}  // namespace

bool raw_fault_known(const std::string &mode) {
    for (const char *m : kModes) {
        if (mode == m) {
            return true;
        }
    }
    return false;
}

void raw_peer_serve(int fd, const RawFault &fault, size_t bulk_bytes, uint32_t session_id,
                    const std::atomic<bool> &running) {
    Conn c(fd, running);
    const std::string &mode = fault.mode;
    std::string in;

    if (mode == "hello-silent" || mode == "hello-garbage") {
        if (mode == "hello-garbage") {
            c.send_all(garbage(2048));
        }
        // Keeps the connection open without an answer until the client leaves or the server stops.
        while (c.fill()) {
        }
        return;
    }
    std::string hello =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities>"
        "<capability>urn:ietf:params:netconf:base:1.0</capability>";
    if (fault.base == "1.1") {
        hello += "<capability>urn:ietf:params:netconf:base:1.1</capability>";
    }
    hello += std::string("<capability>") + kVtNs + "?module=velorin-test&amp;revision=2026-01-15</capability>";
    hello += "</capabilities><session-id>" + std::to_string(session_id) + "</session-id></hello>";
    // Both hellos use end-of-message framing, whatever base version is agreed afterwards.
    if (!c.send_all(hello + "]]>]]>") || !c.read_eom(&in)) {
        return;
    }
    // Chunked framing needs base:1.1 from both sides; otherwise the end-of-message marker stays in
    // use.
    bool chunked = fault.base == "1.1" && in.find("urn:ietf:params:netconf:base:1.1") != std::string::npos;

    for (int n = 1;; ++n) {
        if (!(chunked ? c.read_chunked(&in) : c.read_eom(&in))) {
            return;
        }
        // Logged on arrival, before any answer: a test can wait for it.
        if (request_log_enabled()) {
            // This peer reads with recv, which request_tap.cpp does not take over, so it has to
            // write its own log records.
            request_log_write(static_cast<uint32_t>(session_id), in.data(), in.size());
        }
        std::string id = message_id(in);
        std::string op = op_name(in);
        std::string reply = reply_open(id);
        if (op == "get" || op == "get-config") {
            reply += std::string("<data><settings xmlns=\"") + kVtNs +
                     "\"><hostname>raw-peer</hostname></settings></data></rpc-reply>";
        } else {
            reply += "<ok/></rpc-reply>";
        }
        // With skip 2, requests 1 and 2 get normal replies and the third is the first faulty one.
        // close-session is exempt, so a client can still end its session properly.
        bool faulty = n > fault.skip && mode != "none" && op != "close-session";
        if (!faulty) {
            if (!c.send_all(frame(reply, chunked)) || op == "close-session") {
                return;
            }
            continue;
        }
        if (mode == "truncated") {
            // Well framed, but the XML stops in the middle.
            c.send_all(frame(reply.substr(0, reply.size() / 2), chunked));
        } else if (mode == "broken-framing") {
            // Chunked: the size is not a number. Otherwise: the closing marker lacks its last '>'.
            c.send_all((chunked ? "\n#abc\n" : "\n#abc\n]]>") + reply + (chunked ? "\n##\n" : "]]>]]"));
        } else if (mode == "garbage") {
            c.send_all(garbage(4096));
        } else if (mode == "close-mid-reply") {
            std::string f = frame(reply, chunked);
            c.send_all(f.substr(0, f.size() / 2));
            c.shutdown_now();
            return;
        } else if (mode == "silent") {
            // Read on, never answer.
        } else if (mode == "slow") {
            // Pieces of 8 bytes: a framed reply of 100 bytes takes 13 pieces, about 1.3 s at the
            // default delay.
            std::string f = frame(reply, chunked);
            for (size_t i = 0; i < f.size(); i += 8) {
                if (!c.send_all(f.substr(i, 8))) {
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(fault.delay_ms));
                if (!running) {
                    return;
                }
            }
        } else if (mode == "huge") {
            if (op == "get" || op == "get-config") {
                // A bulk_bytes of 0 selects 50 MiB. Operations that return no data get their
                // normal reply below.
                if (!send_huge(c, id, bulk_bytes ? bulk_bytes : 50u * 1024 * 1024, fault.item_bytes, chunked)) {
                    return;
                }
            } else if (!c.send_all(frame(reply, chunked))) {
                return;
            }
        }
    }
}

}  // namespace vts
