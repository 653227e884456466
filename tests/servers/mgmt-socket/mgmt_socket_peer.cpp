// velorin-test-mgmt-socket: stands in for the management server's socket in the transport
// tests. Listens on a local socket path and/or a loopback TCP port, prints
// "READY unix=PATH tcp=PORT" on stdout once it listens, and serves connections one after
// the other: reads the qorv-connect hello up to "]]>]]>", checks it with libxml2 (element,
// namespace, access code), reports it, then behaves as --mode says.
//
// Reports go to the --report file (never a pipe, so a test that is busy relaying cannot
// block the peer), one line per fact, values percent-encoded:
//   CONN n unix|tcp            HELLO n ok|bad reason      RAW n <hello bytes>
//   NS n <namespace>           ATTR n name <value>        BODY n <bytes before the marker>
//   END n <bytes after the hello> <FNV-1a 64 of them, hex> <how it ended>
//
// Modes: echo (return every byte), answer (read a body up to the marker, send --reply,
// close), send (send --count bytes of a fixed pattern, close), slow (read --chunk bytes
// with --pause-ms pauses), silent (never write; read until the client ends), close (close
// right after the hello), reset (read --count bytes, then reset the connection), sink (read
// --count bytes without hashing them, answer "done", close: for benchmarks).
// Ends on SIGTERM or SIGINT, or when the process that started it goes away.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "subagent/qorv_connect.h"

namespace {

volatile sig_atomic_t stop_requested = 0;

extern "C" void on_stop(int) {
    stop_requested = 1;
}

struct options {
    std::string unix_path;
    bool tcp = false;
    std::string mode = "echo";
    std::string reply;
    size_t count = 0;
    size_t chunk = 512;
    int pause_ms = 2;
    std::string report;
};

FILE *report_file = nullptr;

std::string pct(const std::string &s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void report(const std::string &line) {
    std::fprintf(report_file, "%s\n", line.c_str());
    std::fflush(report_file);
}

struct fnv {
    uint64_t h = 1469598103934665603ull;
    size_t bytes = 0;
    void add(const char *p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
        }
        bytes += n;
    }
    std::string text() const {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%zu %016llx", bytes, static_cast<unsigned long long>(h));
        return buf;
    }
};

bool send_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads into `in` until `marker` arrives; false at the end of the connection or after 10 s.
bool read_until(int fd, std::string &in, const char *marker) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (in.find(marker) == std::string::npos) {
        if (stop_requested || std::chrono::steady_clock::now() > end || in.size() > (1u << 20)) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        in.append(buf, static_cast<size_t>(n));
    }
    return true;
}

void check_hello(int id, const std::string &hello) {
    report("RAW " + std::to_string(id) + " " + pct(hello));
    const std::string xml = hello.substr(0, hello.size() - QORV_CONNECT_MARKER_LEN);
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "hello.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlNodePtr root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
    std::string verdict = "ok -";
    if (root == nullptr) {
        verdict = "bad not-xml";
    } else if (std::strcmp(reinterpret_cast<const char *>(root->name), "qorv-connect") != 0) {
        verdict = "bad element";
    } else if (root->ns == nullptr ||
               std::strcmp(reinterpret_cast<const char *>(root->ns->href), QORV_CONNECT_NAMESPACE) != 0) {
        verdict = "bad namespace";
    }
    if (root != nullptr && root->ns != nullptr) {
        report("NS " + std::to_string(id) + " " + pct(reinterpret_cast<const char *>(root->ns->href)));
    }
    bool magic_ok = false;
    for (xmlAttrPtr a = root != nullptr ? root->properties : nullptr; a != nullptr; a = a->next) {
        xmlChar *v = xmlNodeListGetString(doc, a->children, 1);
        const std::string value = v != nullptr ? reinterpret_cast<const char *>(v) : "";
        xmlFree(v);
        const std::string name = reinterpret_cast<const char *>(a->name);
        if (name == "magic") magic_ok = value == QORV_CONNECT_MAGIC;
        report("ATTR " + std::to_string(id) + " " + name + " " + pct(value));
    }
    if (verdict == "ok -" && !magic_ok) verdict = "bad magic";
    report("HELLO " + std::to_string(id) + " " + verdict);
    if (doc != nullptr) xmlFreeDoc(doc);
}

// Serves one connection after its hello; `rest` holds bytes that came with the hello.
std::string serve(const options &o, int id, int fd, std::string rest, fnv &sum) {
    char buf[65536];
    sum.add(rest.data(), rest.size());
    if (o.mode == "close") {
        return "closed";
    }
    if (o.mode == "send") {
        std::string data(o.count, '\0');
        for (size_t i = 0; i < o.count; ++i) data[i] = static_cast<char>('a' + i % 26);
        return send_all(fd, data.data(), data.size()) ? "sent" : "send-failed";
    }
    if (o.mode == "answer") {
        if (!read_until(fd, rest, QORV_CONNECT_MARKER)) return "no-marker";
        const size_t at = rest.find(QORV_CONNECT_MARKER);
        report("BODY " + std::to_string(id) + " " + pct(rest.substr(0, at)));
        return send_all(fd, o.reply.data(), o.reply.size()) ? "answered" : "send-failed";
    }
    if (o.mode == "sink") {
        // Counts without hashing, so that a benchmark measures the sender, not the peer.
        size_t got = rest.size();
        while (got < o.count) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return "client-closed";
            got += static_cast<size_t>(n);
        }
        sum.bytes = got;
        return send_all(fd, "done", 4) ? "sunk" : "send-failed";
    }
    if (o.mode == "echo" && !send_all(fd, rest.data(), rest.size())) return "echo-failed";
    size_t since_reset = rest.size();
    for (;;) {
        if (stop_requested) return "stopped";
        if (o.mode == "reset" && since_reset >= o.count) {
            linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            return "reset";
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const size_t want = o.mode == "slow" ? o.chunk : sizeof buf;
        const ssize_t n = ::recv(fd, buf, want < sizeof buf ? want : sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? "client-closed" : "read-failed";
        sum.add(buf, static_cast<size_t>(n));
        since_reset += static_cast<size_t>(n);
        if (o.mode == "echo" && !send_all(fd, buf, static_cast<size_t>(n))) return "echo-failed";
        if (o.mode == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(o.pause_ms));
    }
}

int listen_unix(const std::string &path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 8) != 0) {
        return -1;
    }
    return fd;
}

int listen_tcp(int *port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

bool parse(int argc, char **argv, options *o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--tcp") {
            o->tcp = true;
        } else if (!has_value) {
            return false;
        } else if (a == "--unix") {
            o->unix_path = argv[++i];
        } else if (a == "--mode") {
            o->mode = argv[++i];
        } else if (a == "--reply") {
            o->reply = argv[++i];
        } else if (a == "--count") {
            o->count = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--chunk") {
            o->chunk = std::strtoul(argv[++i], nullptr, 10);
        } else if (a == "--pause-ms") {
            o->pause_ms = std::atoi(argv[++i]);
        } else if (a == "--report") {
            o->report = argv[++i];
        } else {
            return false;
        }
    }
    return !o->report.empty() && (o->tcp || !o->unix_path.empty()) && o->chunk > 0;
}

}  // namespace

int main(int argc, char **argv) {
    options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: velorin-test-mgmt-socket --report FILE [--unix PATH] [--tcp]\n"
                     "  [--mode echo|answer|send|slow|silent|close|reset|sink] [--reply TEXT]\n"
                     "  [--count N] [--chunk N] [--pause-ms N]\n");
        return 2;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    report_file = std::fopen(o.report.c_str(), "a");
    if (report_file == nullptr) return 1;
    int port = 0;
    const int ufd = o.unix_path.empty() ? -1 : listen_unix(o.unix_path);
    const int tfd = o.tcp ? listen_tcp(&port) : -1;
    if ((!o.unix_path.empty() && ufd < 0) || (o.tcp && tfd < 0)) {
        std::fprintf(stderr, "cannot listen: %s\n", std::strerror(errno));
        return 1;
    }
    std::string ready = "READY";
    if (ufd >= 0) ready += " unix=" + o.unix_path;
    if (tfd >= 0) ready += " tcp=" + std::to_string(port);
    std::printf("%s\n", ready.c_str());
    std::fflush(stdout);

    int id = 0;
    while (!stop_requested) {
        pollfd p[2] = {{ufd, POLLIN, 0}, {tfd, POLLIN, 0}};
        if (::poll(p, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if ((p[i].revents & POLLIN) == 0) continue;
            const int fd = ::accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const std::string n = std::to_string(++id);
            report("CONN " + n + (i == 0 ? " unix" : " tcp"));
            std::string in;
            fnv sum;
            std::string how = "no-hello";
            if (read_until(fd, in, QORV_CONNECT_MARKER)) {
                const size_t end = in.find(QORV_CONNECT_MARKER) + QORV_CONNECT_MARKER_LEN;
                check_hello(id, in.substr(0, end));
                how = serve(o, id, fd, in.substr(end), sum);
            }
            ::close(fd);
            report("END " + n + " " + sum.text() + " " + how);
        }
    }
    if (ufd >= 0) ::unlink(o.unix_path.c_str());
    return 0;
}
