// Where the request log gets its bytes: the three reads libnetconf2 takes a session's
// input with (read() for plain TCP, SSL_read for TLS, ssh_channel_read for SSH) are
// defined here, so the dynamic linker binds libnetconf2's calls to them; each passes the
// call on to the real function and, while a request log is open, splits what came in into
// NETCONF messages (end-of-message marker before a base:1.1 hello, chunked framing after)
// and logs each whole message. libnetconf2 has no hook that sees a request before it is
// parsed, and its own debug output aborts on large messages.
//
// No system header that declares these functions is included here: with fortified builds
// <unistd.h> defines read() inline.
#include "request_log.h"

#include <dlfcn.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace vts {

namespace {

struct Stream {
    std::string buf;   // bytes not yet part of a whole message
    std::string msg;   // chunked framing: the message assembled so far
    bool chunked = false;
    uint32_t id = 0;
};

std::mutex g_mu;
std::atomic<bool> g_enabled{false};
thread_local std::string t_current;
std::set<int> g_fds;  // plain-TCP NETCONF sockets
std::map<const void *, Stream> g_streams;
uint32_t g_next_id = 0;

// Takes every whole message out of s.buf.
void split(Stream &s) {
    for (;;) {
        if (!s.chunked) {
            size_t end = s.buf.find("]]>]]>");
            if (end == std::string::npos) {
                // A base:1.1 peer switches to chunks right after its hello.
                size_t lead = s.buf.find_first_not_of(" \t\r\n");
                if (lead != std::string::npos && s.buf.compare(lead, 1, "#") == 0) {
                    s.chunked = true;
                    continue;
                }
                return;
            }
            t_current.assign(s.buf, 0, end);
            request_log_write(s.id, s.buf.data(), end);
            s.buf.erase(0, end + 6);
            continue;
        }
        // A connection that reuses a finished one's SSL or channel address starts with a
        // hello in end-of-message framing.
        size_t lead = s.buf.find_first_not_of(" \t\r\n");
        if (s.msg.empty() && lead != std::string::npos && s.buf[lead] == '<') {
            s.chunked = false;
            continue;
        }
        // RFC 6242, section 4.2: LF '#' size LF data ... LF "##" LF.
        size_t lf = s.buf.find('\n');
        if (lf == std::string::npos) {
            return;
        }
        if (lf != 0) {  // whitespace before a chunk header: not a chunk header, drop it
            s.buf.erase(0, lf);
            continue;
        }
        size_t eol = s.buf.find('\n', 1);
        if (eol == std::string::npos) {
            return;
        }
        std::string head = s.buf.substr(1, eol - 1);
        if (head == "##") {
            request_log_write(s.id, s.msg.data(), s.msg.size());
            t_current.swap(s.msg);
            s.msg.clear();
            s.buf.erase(0, eol + 1);
            continue;
        }
        if (head.size() < 2 || head[0] != '#') {
            s.buf.erase(0, 1);  // broken framing: resynchronise at the next line feed
            continue;
        }
        size_t n = std::strtoul(head.c_str() + 1, nullptr, 10);
        if (s.buf.size() < eol + 1 + n) {
            return;
        }
        s.msg.append(s.buf, eol + 1, n);
        s.buf.erase(0, eol + 1 + n);
    }
}

void tap(const void *key, const void *data, long n) {
    if (n <= 0 || !g_enabled.load()) {
        return;
    }
    std::lock_guard<std::mutex> g(g_mu);
    Stream &s = g_streams[key];
    if (!s.id) {
        s.id = ++g_next_id;
    }
    s.buf.append(static_cast<const char *>(data), static_cast<size_t>(n));
    split(s);
}

template <typename Fn>
Fn real(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void request_tap_enable() { g_enabled = true; }

const std::string &request_tap_current() { return t_current; }

void request_tap_watch_fd(int fd, bool on) {
    std::lock_guard<std::mutex> g(g_mu);
    const void *key = reinterpret_cast<const void *>(static_cast<intptr_t>(fd) + 1);
    g_streams.erase(key);
    if (on) {
        g_fds.insert(fd);
    } else {
        g_fds.erase(fd);
    }
}

bool request_tap_fd_watched(int fd) {
    std::lock_guard<std::mutex> g(g_mu);
    return g_fds.count(fd) != 0;
}

}  // namespace vts

extern "C" {

__attribute__((visibility("default"))) ssize_t read(int fd, void *buf, size_t count) {
    using Fn = ssize_t (*)(int, void *, size_t);
    static std::atomic<Fn> next{nullptr};
    if (!next.load()) {
        next = vts::real<Fn>("read");
    }
    ssize_t n = next.load()(fd, buf, count);
    if (n > 0 && vts::g_enabled.load() && vts::request_tap_fd_watched(fd)) {
        vts::tap(reinterpret_cast<const void *>(static_cast<intptr_t>(fd) + 1), buf, n);
    }
    return n;
}

__attribute__((visibility("default"))) int SSL_read(void *ssl, void *buf, int num) {
    using Fn = int (*)(void *, void *, int);
    static std::atomic<Fn> next{nullptr};
    if (!next.load()) {
        next = vts::real<Fn>("SSL_read");
    }
    int n = next.load()(ssl, buf, num);
    vts::tap(ssl, buf, n);
    return n;
}

__attribute__((visibility("default"))) int ssh_channel_read(void *channel, void *dest, uint32_t count, int is_stderr) {
    using Fn = int (*)(void *, void *, uint32_t, int);
    static std::atomic<Fn> next{nullptr};
    if (!next.load()) {
        next = vts::real<Fn>("ssh_channel_read");
    }
    int n = next.load()(channel, dest, count, is_stderr);
    vts::tap(channel, dest, n);
    return n;
}

}  // extern "C"
