// Finding the management server's socket for a control block.
//
//   direct TCP (ha_tcp, extern_tcp) ──> connect_tcp_qorv, nothing else
//   otherwise: server-root map (address, port ──> SRID)
//     ──> information file "/tmp/haldrun-subsys-info[.SRID].txt" names host:port ──> TCP
//     ──> else the local socket "/var/run/haldrun/qorvserver[.SRID].sock", then "/tmp/..."
//
// The information file and the sockets sit in shared folders where any local user could
// plant one and so receive the user name, the access code and all traffic. They are used
// only when they are no symbolic link and belong to root or to our own user (the files also
// not writable by group or others); anything else is skipped, with a trace line, as absent.
// The server-root map, which picks them, gets the same check.

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "subsys_internal.h"

namespace {

// Turns a control block's settings into a connected stream socket. The functions pass their
// results through the block: server_map_read may set srid, srid picks the names built from the
// _fmt constants below, and the connectors leave fd, fd_open and nonblock_set behind. The order in
// start_connection therefore matters, since a map read after the names were built would have no
// effect on them. Without an srid the plain names are used. An absent or skipped file moves the
// search on, while an unreadable or malformed one ends it with an error status.
constexpr const char *default_map_file = "/etc/velorin/server-root-map.txt";
constexpr const char *info_file = "/tmp/haldrun-subsys-info.txt";
constexpr const char *info_file_fmt = "/tmp/haldrun-subsys-info.%s.txt";
constexpr const char *run_socket = "/var/run/haldrun/qorvserver.sock";
constexpr const char *run_socket_fmt = "/var/run/haldrun/qorvserver.%s.sock";
constexpr const char *tmp_socket = "/tmp/qorvserver.sock";
constexpr const char *tmp_socket_fmt = "/tmp/qorvserver.%s.sock";
constexpr size_t max_socket_path = sizeof(sockaddr_un{}.sun_path) - 1;  // 107
constexpr size_t map_line_max = 1024;
constexpr size_t max_srid = 64;

// Texts from strdup must go back through free, so the default delete of unique_ptr would be wrong
// for them.
struct free_deleter {
    void operator()(char *p) const { std::free(p); }
};
using owned_text = std::unique_ptr<char, free_deleter>;

// fclose also closes the descriptor that fdopen took over, so once a stream exists nobody may
// close that descriptor separately.
struct file_closer {
    void operator()(FILE *f) const { std::fclose(f); }
};

// Looks at the owner alone, comparing with the effective user id. Callers add the other
// conditions: open_trusted_file checks file type and write permissions, connect_local checks that
// the path is a socket.
bool trusted_owner(const struct stat &st) {
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

// Called only after connect has succeeded, so the connect itself runs on a blocking socket and
// needs no wait for completion. A failure here does not fail the connection: it is traced, and
// nonblock_set tells later code which mode the socket is really in.
void set_nonblock(subsys_cb_t *cb, const char *failure) {
    if (!cb->want_nonblock) {
        return;
    }
    const int flags = ::fcntl(cb->fd, F_GETFL);
    if (flags >= 0 && ::fcntl(cb->fd, F_SETFL, flags | O_NONBLOCK) == 0) {
        cb->nonblock_set = true;
    } else {
        cb->nonblock_set = false;
        subsys_trace(cb, 1, "%s", failure);
    }
}

// One map line against the block; 0 with *matched when it names our address and port.
status_t check_map_line(subsys_cb_t *cb, char *line, bool *matched) {
    // Splits at the first two blanks, so fields are separated by exactly one blank: "* 830 lab"
    // gives address "*", port "830" and id "lab". Any further blank stays part of the id. The line
    // buffer is cut in place.
    char *blank1 = std::strchr(line, ' ');
    char *blank2 = blank1 != nullptr ? std::strchr(blank1 + 1, ' ') : nullptr;
    if (blank2 == nullptr) {
        return STATUS_INVALID_VALUE;
    }
    *blank1 = '\0';
    *blank2 = '\0';
    const char *addr = line;
    const char *port = blank1 + 1;
    const char *srid = blank2 + 1;
    // Both comparisons are on text, with "*" matching anything. Two spellings of one address, such
    // as "::1" and "0:0:0:0:0:0:0:1", do not match. server_map_read has already made sure that
    // server_address and server_port are set.
    const bool addr_ok = std::strcmp(addr, "*") == 0 || std::strcmp(addr, cb->server_address) == 0;
    const bool port_ok = std::strcmp(port, "*") == 0 || std::strcmp(port, cb->server_port) == 0;
    if (!addr_ok || !port_ok) {
        // A line for another address or port is no error; *matched stays false and the caller
        // reads on. The id of such a line is not checked at all.
        return STATUS_OK;
    }
    const size_t len = std::strlen(srid);
    if (len < 1 || len > max_srid) {
        return STATUS_INVALID_VALUE;
    }
    // The id becomes part of socket and information-file names: it must stay one name.
    if (std::strchr(srid, '/') != nullptr || std::strcmp(srid, ".") == 0 ||
        std::strcmp(srid, "..") == 0) {
        return STATUS_INVALID_VALUE;
    }
    // The copy is made before the old id is freed, so when memory runs out the block still holds
    // its previous valid srid.
    char *copy = ::strdup(srid);
    if (copy == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    std::free(cb->srid);
    cb->srid = copy;
    *matched = true;
    subsys_trace(cb, 2, "DEBUG:  %s(): Found SRID '%s' for IP:'%s' PORT:'%s'\n",
                 "server_map_check_line", cb->srid, cb->server_address, cb->server_port);
    return STATUS_OK;
}

// Opens a file that decides where the connection goes (the server-root map, the
// information file) for reading only when we can trust who wrote it; -1 with errno ENOENT
// when absent or skipped.
int open_trusted_file(subsys_cb_t *cb, const char *path) {
    // O_NOFOLLOW makes open fail with ELOOP when the last path component is a link. O_NONBLOCK
    // keeps the open from hanging if the path is a FIFO without a writer; the type check below
    // then rejects it.
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) {
            subsys_trace(cb, 1, "WARN: init_subsys(): '%s' is a symbolic link, skipped\n", path);
            // Set after the trace call, which may itself change errno. Callers read ENOENT as "go
            // on without this file"; other open errors, such as EACCES, pass through unchanged and
            // stop the search.
            errno = ENOENT;
        }
        return -1;
    }
    struct stat st {};
    // The checks use the open descriptor rather than the path, so they apply to the very file that
    // will be read even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !trusted_owner(st) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        subsys_trace(cb, 1, "WARN: init_subsys(): '%s' is not a trusted file, skipped\n", path);
        ::close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

// open_trusted_file as a stream; NULL with errno ENOENT when absent or skipped.
std::unique_ptr<FILE, file_closer> open_trusted_stream(subsys_cb_t *cb, const char *path) {
    const int fd = open_trusted_file(cb, path);
    if (fd < 0) {
        return nullptr;
    }
    std::unique_ptr<FILE, file_closer> f(::fdopen(fd, "r"));
    if (!f) {
        ::close(fd);
        // Without a stream nothing owns the descriptor, so it is closed by hand. EIO is set after
        // that close, and being different from ENOENT it makes callers report an open failure
        // instead of treating the file as absent.
        errno = EIO;
    }
    return f;
}

// The host and port named by the information file; *found false when there is none.
status_t read_info_file(subsys_cb_t *cb, const char *path, std::string *host, uint16_t *port,
                        bool *found) {
    *found = false;
    std::unique_ptr<FILE, file_closer> f = open_trusted_stream(cb, path);
    if (!f) {
        // An absent or skipped file is a normal outcome: STATUS_OK with *found still false sends
        // start_connection on to the local sockets.
        return errno == ENOENT ? STATUS_OK : STATUS_SYS_CANNOT_OPEN_FILE;
    }
    char line[128];
    // Only the first line counts. An empty file exists but names no server, so it is an error, not
    // the same as an absent file.
    if (std::fgets(line, sizeof line, f.get()) == nullptr) {
        return STATUS_SYS_CANNOT_READ_FILE;
    }
    size_t len = std::strlen(line);
    if (len <= 10) {
        return STATUS_INVALID_VALUE;
    }
    if (line[len - 1] == '\n') {
        line[--len] = '\0';
    }
    // The last colon separates the port, which lets an IPv6 address keep its own colons:
    // "2001:db8::1:2023" gives host "2001:db8::1" and port 2023.
    char *colon = std::strrchr(line, ':');
    if (colon == nullptr) {
        return STATUS_INVALID_VALUE;
    }
    *colon = '\0';
    const char *digits = colon + 1;
    long value = 0;
    bool port_ok = *digits != '\0';
    for (const char *p = digits; *p != '\0'; ++p) {
        // Testing the value before each further digit bounds it: at most 65535 * 10 + 9 = 655359
        // is ever stored, however long the digit string is. For "9999999" the value reaches 99999
        // after five digits and the sixth ends the loop.
        if (*p < '0' || *p > '9' || value > 65535) {
            port_ok = false;
            break;
        }
        value = value * 10 + (*p - '0');
    }
    // Port 0 and port 65535 are both refused. An empty port text was already marked bad before the
    // loop.
    port_ok = port_ok && value >= 1 && value <= 65534;
    // The host may have at most 63 characters. The overflow status is given only when the port is
    // good; with a bad port the line counts as malformed whatever the host's length.
    if (std::strlen(line) >= 64) {
        return port_ok ? STATUS_SYS_BUFFER_OVERFLOW_ERROR : STATUS_INVALID_VALUE;
    }
    if (!port_ok) {
        return STATUS_INVALID_VALUE;
    }
    *host = line;
    *port = static_cast<uint16_t>(value);
    *found = true;
    return STATUS_OK;
}

// A connect to one local socket path; false when absent, untrusted or refused.
bool connect_local(subsys_cb_t *cb, const char *path) {
    struct stat st {};
    // lstat describes a link itself instead of its target, so a symbolic link fails the socket
    // test. When lstat fails, the code goes on to connect, which then supplies the errno that the
    // caller traces.
    if (::lstat(path, &st) == 0 && (!S_ISSOCK(st.st_mode) || !trusted_owner(st))) {
        subsys_trace(cb, 1, "WARN: init_subsys(): '%s' is not a trusted socket, skipped\n", path);
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t len = std::strlen(path);
    // The path must fit sun_path, which connect_local_socket checks for names built from an id.
    // The address was zeroed, so the name stays NUL-terminated although only its characters are
    // copied and counted in addrlen.
    std::memcpy(addr.sun_path, path, len);
    const auto addrlen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);
    int rc;
    do {
        rc = ::connect(cb->fd, reinterpret_cast<sockaddr *>(&addr), addrlen);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

status_t connect_local_socket(subsys_cb_t *cb) {
    owned_text first, second;
    // Without an id both pointers stay empty and the plain names are tried. With one, only the
    // per-server names are tried, so a missing named server never leads to the default server's
    // socket.
    if (cb->srid != nullptr) {
        first.reset(make_srid_filespec(run_socket, run_socket_fmt, cb->srid));
        second.reset(make_srid_filespec(tmp_socket, tmp_socket_fmt, cb->srid));
        if (!first || !second) {
            return STATUS_INTERNAL_MEM;
        }
        // An id from the map has at most 64 characters, giving at most 33 + 64 = 97 for the longer
        // name. The test matters for an srid that reached the block by another way.
        if (std::strlen(first.get()) > max_socket_path ||
            std::strlen(second.get()) > max_socket_path) {
            return STATUS_SYS_BUFFER_OVERFLOW_ERROR;
        }
    }
    const char *paths[] = {first ? first.get() : run_socket, second ? second.get() : tmp_socket};
    int last_errno = ENOENT;
    for (const char *path : paths) {
        // Each path gets a fresh socket, and a failed one is closed and reset to -1 before the
        // next try, so no descriptor leaks and fd never names a closed one.
        cb->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (cb->fd < 0) {
            subsys_trace(cb, 1, "ERROR: init_subsys(): QORV Socket Creation failed\n");
            return STATUS_CONNECT_FAILED;
        }
        if (connect_local(cb, path)) {
            subsys_trace(cb, 2, "DEBUG:  init_subsys(): QORV Socket Connected on '%s' FD: %d\n",
                         path, cb->fd);
            cb->fd_open = true;
            set_nonblock(cb, "ERROR: init_subsys(): non-blocking failed\n");
            return STATUS_OK;
        }
        // Saved before close, which may overwrite errno; the trace after the loop reports the
        // error of the last path tried.
        last_errno = errno;
        ::close(cb->fd);
        cb->fd = -1;
    }
    subsys_trace(cb, 1, "ERROR: init_subsys(): QORV Socket Connect failed (errno=%s) FD:%d\n",
                 std::strerror(last_errno), cb->fd);
    return STATUS_CONNECT_FAILED;
}

}  // namespace

// Returns a heap string that the caller must free, or NULL when memory runs out. The id is spliced
// in as plain text, not passed through a printf call, so a percent sign in it has no effect:
// "/tmp/qorvserver.%s.sock" with "lab" gives "/tmp/qorvserver.lab.sock".
char *make_srid_filespec(const char *defpath, const char *fmt, const char *srid) {
    if (srid == nullptr) {
        return ::strdup(defpath);
    }
    const char *at = std::strstr(fmt, "%s");
    if (at == nullptr) {
        return ::strdup(fmt);
    }
    std::string text(fmt, static_cast<size_t>(at - fmt));
    text += srid;
    text += at + 2;
    return ::strdup(text.c_str());
}

status_t server_map_read(subsys_cb_t *cb) {
    if (cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    // The map can only be searched by the address and port the client reached. Without them, or
    // without a map name, the lookup is skipped and any srid already in the block remains in
    // force.
    if (cb->map_file == nullptr || cb->server_address == nullptr || cb->server_port == nullptr) {
        return STATUS_SKIPPED;
    }
    subsys_trace(cb, 2, "DEBUG:  server_map_read(): Open file '%s'\n", cb->map_file);
    // The map picks the information file and socket: the same trust as for those.
    std::unique_ptr<FILE, file_closer> f = open_trusted_stream(cb, cb->map_file);
    if (!f) {
        return errno == ENOENT ? STATUS_SKIPPED : STATUS_SYS_CANNOT_OPEN_FILE;
    }
    char line[map_line_max];
    while (std::fgets(line, sizeof line, f.get()) != nullptr) {
        if (line[0] == '#') {
            continue;
        }
        size_t len = std::strlen(line);
        if (len > 0 && line[len - 1] == '\n') {
            line[--len] = '\0';
        }
        // Tested after the newline is gone, so a line ending in CR LF loses both and the CR does
        // not become part of the id.
        if (len > 0 && line[len - 1] == '\r') {
            line[--len] = '\0';
        }
        if (len == 0) {
            continue;
        }
        subsys_trace(cb, 2, "DEBUG:  server_map_read(): Checking line '%s'\n", line);
        bool matched = false;
        const status_t res = check_map_line(cb, line, &matched);
        // A malformed line stops the whole lookup, and with it the connection, even if a later
        // line would match. Lines after the first match are not read, so specific entries must
        // stand before wildcard ones.
        if (res != STATUS_OK) {
            subsys_trace(cb, 2, "ERROR:  server_map_read(): process line failed res:%d\n", res);
            return res;
        }
        if (matched) {
            break;
        }
    }
    // Reaching the end without a match is also STATUS_OK; srid is then simply left as it was.
    return STATUS_OK;
}

status_t connect_tcp_qorv(subsys_cb_t *cb, const char *host, uint16_t port) {
    subsys_trace(cb, 2, "DEBUG: attempt connect_tcp_qorv: %s:%u\n", host != nullptr ? host : "",
                 static_cast<unsigned>(port));
    // Cleared before anything can fail, so a caller never sees fd_open left true from an earlier
    // connection after this one fails.
    cb->fd_open = false;
    if (host == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo hints{};
    // The lookup may return IPv4 and IPv6 addresses together, so the loop makes each socket from
    // its own entry's family and tries the entries in order until one connects.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME | AI_ADDRCONFIG;
    addrinfo *list = nullptr;
    const int gai = ::getaddrinfo(host, service, &hints, &list);
    if (gai != 0) {
        subsys_trace(cb, 1, "ERROR: init_subsys(): getaddrinfo failed (%s)\n", ::gai_strerror(gai));
        return STATUS_UNKNOWN_HOST;
    }
    // Takes the list only after getaddrinfo succeeded; from here it is freed on every return path.
    std::unique_ptr<addrinfo, void (*)(addrinfo *)> guard(list, ::freeaddrinfo);
    int attempt = 0;
    for (addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        subsys_trace(cb, 1, "DEBUG: connect: attempt %d\n", ++attempt);
        cb->fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (cb->fd < 0) {
            subsys_trace(cb, 1, "ERROR: init_subsys(): QORV TCP Socket Creation failed\n");
            continue;
        }
        int rc;
        do {
            rc = ::connect(cb->fd, ai->ai_addr, ai->ai_addrlen);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            subsys_trace(cb, 1, "ERROR: init_subsys(): QORV TCP Socket Connect failed (%s)\n",
                         std::strerror(errno));
            ::close(cb->fd);
            cb->fd = -1;
            continue;
        }
        subsys_trace(cb, 2, "DEBUG:  init_subsys(): QORV TCP Socket Connected on FD: %d \n", cb->fd);
        cb->fd_open = true;
        set_nonblock(cb, "ERROR: init_subsys(): TCP non-blocking failed\n");
        return STATUS_OK;
    }
    cb->fd = -1;
    return STATUS_CONNECT_FAILED;
}

extern "C" {

SUBSYS_EXPORT status_t get_server_root_mapfile(subsys_cb_t *cb) {
    if (cb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    const char *env = std::getenv("SERVER_ROOT_MAPFILE");
    cb->map_from_env = env != nullptr;
    // Freeing the old name allows repeated calls, but it requires a block that went through
    // init_subsys_cb first, since map_file must be NULL or a heap string.
    std::free(cb->map_file);
    cb->map_file = ::strdup(env != nullptr ? env : default_map_file);
    if (cb->map_file == nullptr) {
        subsys_trace(cb, 1, "ERROR: init_subsys(): strdup(server_root_file) failed\n");
        return STATUS_INTERNAL_MEM;
    }
    return STATUS_OK;
}

SUBSYS_EXPORT status_t start_connection(subsys_cb_t *cb) {
    if (cb == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    if (cb->ha_tcp || cb->extern_tcp) {
        // The address comes from the block here, so neither the map nor the information file is
        // consulted and a failure has no fallback.
        return connect_tcp_qorv(cb, cb->tcp_address, cb->tcp_port);
    }
    status_t res = server_map_read(cb);
    // STATUS_SKIPPED only means that no map applied, so the search continues with the srid the
    // block already has, if any.
    if (res != STATUS_OK && res != STATUS_SKIPPED) {
        return res;
    }
    owned_text path(make_srid_filespec(info_file, info_file_fmt, cb->srid));
    if (!path) {
        return STATUS_INTERNAL_MEM;
    }
    std::string host;
    uint16_t port = 0;
    bool found = false;
    res = read_info_file(cb, path.get(), &host, &port, &found);
    if (res != STATUS_OK) {
        return res;
    }
    if (found) {
        // Once the information file names a server, its TCP result is final: a refused connection
        // does not fall back to the local sockets.
        return connect_tcp_qorv(cb, host.c_str(), port);
    }
    return connect_local_socket(cb);
}

}  // extern "C"
