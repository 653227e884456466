// The management server's local socket for the test server; see local_socket.h.
#include "local_socket.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "subagent/qorv_connect.h"

namespace vts {

namespace {

// The socket file this process made, so that only it is removed at the end.
dev_t g_dev = 0;
// Device and inode together identify the file. local_socket_listen sets them and
// local_socket_remove compares them; a further listen overwrites them, so only the latest file can
// be removed.
ino_t g_ino = 0;

bool make_address(const std::string &path, sockaddr_un *un) {
    *un = sockaddr_un{};
    un->sun_family = AF_UNIX;
    // The size test keeps room for the terminating zero that the copy below includes: with a
    // 108-byte sun_path, 107 characters still fit.
    if (path.empty() || path.size() >= sizeof un->sun_path) {
        return false;
    }
    std::memcpy(un->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when something accepts connections on the socket file 'un' names.
bool somebody_listens(const sockaddr_un &un) {
    // Not blocking: a listener whose backlog is full would hold a blocking connect.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return true;  // cannot tell: leave the file alone
    }
    // Only a refused connection or a vanished file proves that nobody listens. Any other error,
    // such as EAGAIN from a full backlog, counts as in use, so that the file of a live server is
    // not unlinked.
    const bool up = connect(fd, reinterpret_cast<const sockaddr *>(&un), sizeof un) == 0 ||
                    (errno != ECONNREFUSED && errno != ENOENT);
    close(fd);
    return up;
}

// A missing attribute and an empty one both give an empty string, which is how check_hello refuses
// a hello without a user. The copy from xmlGetProp belongs to the caller and is freed here.
std::string attr(xmlNodePtr node, const char *name) {
    xmlChar *v = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
    std::string out = v != nullptr ? reinterpret_cast<const char *>(v) : "";
    xmlFree(v);
    return out;
}

// Returns an empty string when the hello is acceptable, else the reason for the first check that
// failed. The order matters: root and its namespace must be known to exist before they are read.
// Any child node, even white space, makes the element count as not empty.
std::string check_hello(const std::string &xml) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "qorv-connect.xml",
                                  nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlNodePtr root = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
    std::string why;
    if (root == nullptr) {
        why = "the hello is no XML";
    } else if (std::strcmp(reinterpret_cast<const char *>(root->name), "qorv-connect") != 0 ||
               root->children != nullptr) {
        why = "the hello is no empty qorv-connect element";
    } else if (root->ns == nullptr ||
               std::strcmp(reinterpret_cast<const char *>(root->ns->href), QORV_CONNECT_NAMESPACE) != 0) {
        why = "wrong namespace";
    } else if (attr(root, "magic") != QORV_CONNECT_MAGIC) {
        why = "wrong access code";
    } else if (attr(root, "version") != "1" || attr(root, "user").empty()) {
        why = "no version 1 or no user";
    }
    if (doc != nullptr) {
        xmlFreeDoc(doc);
    }
    return why;
}

}  // namespace

// Returns the listening descriptor, which the caller then owns, or -1 with the reason in err. err
// should be empty on entry, since a system error is only written when no text is there yet.
int local_socket_listen(const std::string &path, std::string *err) {
    sockaddr_un un;
    if (!make_address(path, &un)) {
        *err = "socket path empty or longer than 107 characters: " + path;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int rc = bind(fd, reinterpret_cast<const sockaddr *>(&un), sizeof un);
    // A socket file outlives the process that bound it, so an address in use may just be a
    // leftover. It is removed and bound again only if it is a socket and nothing accepts on it;
    // lstat keeps a symbolic link from passing as a socket.
    if (rc != 0 && errno == EADDRINUSE) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            *err = path + " exists and is no socket";
        } else if (somebody_listens(un)) {
            *err = path + " is in use";
        } else if (unlink(path.c_str()) == 0) {
            rc = bind(fd, reinterpret_cast<const sockaddr *>(&un), sizeof un);
        }
    }
    // rc is still non-zero when the file was left alone or the second bind failed, so listen is
    // only reached on a bound socket.
    if (rc != 0 || listen(fd, 16) != 0) {
        if (err->empty()) {
            *err = "cannot listen on " + path + ": " + std::strerror(errno);
        }
        close(fd);
        return -1;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        g_dev = st.st_dev;
        g_ino = st.st_ino;
    }
    return fd;
}

// Reads up to and including the end marker, then has check_hello judge the text before it. False
// means that why holds the reason. The descriptor stays open in either case.
bool local_socket_take_hello(int fd, int seconds, std::string *why) {
    const std::string marker = QORV_CONNECT_MARKER;
    // One deadline covers the whole hello, so a peer that sends a byte now and then cannot stretch
    // the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string hello;
    while (hello.size() < marker.size() ||
           hello.compare(hello.size() - marker.size(), marker.size(), marker) != 0) {
        if (hello.size() > 32000) {
            *why = "no end marker within 32,000 bytes";
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            *why = "no hello within " + std::to_string(seconds) + " s";
            return false;
        }
        char c;
        // One byte at a time, so that nothing after the marker is consumed; those bytes stay in
        // the socket for whoever reads next.
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *why = "the connection ended before the hello did";
            return false;
        }
        hello.push_back(c);
    }
    *why = check_hello(hello.substr(0, hello.size() - marker.size()));
    return why->empty();
}

namespace {

enum class Opening { qorv_connect, other, undecided };

// What the first bytes of a connection open with; 'undecided' while the first element's
// name may still be cut off.
Opening opening_of(const std::string &head) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t i = 0;
    while (i < head.size() && is_space(head[i])) {
        ++i;
    }
    const size_t left = head.size() - i;
    // Too short to tell an XML declaration from an element: "<?x" must wait, while "<q" already
    // differs and goes on. Nothing but white space has left 0 and waits as well.
    if (left < 5 && head.compare(i, left, "<?xml", 0, left) == 0) {
        return Opening::undecided;
    }
    if (head.compare(i, 5, "<?xml") == 0) {
        const size_t end = head.find("?>", i);
        if (end == std::string::npos) {
            return Opening::undecided;
        }
        // Steps over the declaration's "?>" and the white space after it, to where the first
        // element should begin.
        i = end + 2;
        while (i < head.size() && is_space(head[i])) {
            ++i;
        }
    }
    if (i == head.size()) {
        return Opening::undecided;
    }
    if (head[i] != '<') {
        return Opening::other;
    }
    const size_t name = i + 1;
    size_t end = name;
    while (end < head.size() && !is_space(head[end]) && head[end] != '>' && head[end] != '/') {
        ++end;
    }
    // No delimiter seen yet, so the name may go on: "<qorv-conn" could still become qorv-connect.
    if (end == head.size()) {
        return Opening::undecided;
    }
    std::string element = head.substr(name, end - name);
    const size_t colon = element.find(':');
    if (colon != std::string::npos) {
        // Drops the prefix, so a prefixed qorv-connect counts too. The namespace is left for
        // check_hello to verify.
        element.erase(0, colon + 1);
    }
    return element == "qorv-connect" ? Opening::qorv_connect : Opening::other;
}

}  // namespace

// Peeks at the connection without consuming anything, so the bytes are still there for
// local_socket_take_hello or another reader. False covers a different opening, a closed or failed
// connection, and no decision within wait_ms.
bool local_socket_opens_with_hello(int fd, int wait_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    size_t seen = 0;
    char buf[512];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n > 0) {
            const Opening o = opening_of(std::string(buf, static_cast<size_t>(n)));
            // A full buffer ends the wait: each peek starts at the same first byte, so later bytes
            // would never come into view.
            if (o != Opening::undecided || static_cast<size_t>(n) == sizeof buf) {
                return o == Opening::qorv_connect;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || left.count() <= 0) {
            return false;
        }
        // seen is the byte count of the previous peek. Peeked bytes keep the socket readable, so
        // poll would return at once and the loop would spin; the short sleep prevents that.
        if (n > 0 && static_cast<size_t>(n) == seen) {
            // Readable already, with no more bytes: poll would not wait for the rest.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else {
            seen = n > 0 ? static_cast<size_t>(n) : 0;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
        }
    }
}

void local_socket_remove(const std::string &path, int fd) {
    struct stat st;
    // The path may by now name a file that another process made, so it is removed only if device
    // and inode still match. A negative fd, as from a failed listen, removes nothing. The
    // descriptor itself is not closed here.
    if (fd >= 0 && stat(path.c_str(), &st) == 0 && st.st_dev == g_dev && st.st_ino == g_ino) {
        unlink(path.c_str());
    }
}

}  // namespace vts
