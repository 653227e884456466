// Server socket discovery: which listener gets the connection, or which status, for map
// lines, information files and local sockets; planted files and sockets are passed over.
// Everything lives under a unique server-root id; the map file sits in the test's folder.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "subsys_fixture.h"
#include "subsys_internal.h"

namespace {

using stest::EnvGuard;

// Sets up real listeners and planted files, fills a control block as a front end would, calls
// start_connection and then asks which listener has a connection waiting. Listeners offers a local
// socket and a TCP port side by side, so a case can tell where the connection went and also that
// none was made. Block owns the control block and its descriptor for one attempt. Fresh ids keep
// the cases apart, since the sockets and information files sit under the shared /tmp. Expected
// statuses in the tables are plain numbers, with 0 for success.
int listen_unix(const std::string &path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The extra byte copies the terminating null. Path and null together must fit sun_path, which
    // the short test ids ensure.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << path;
    // Nobody accepts while a case runs: the kernel completes the connection and queues it, so
    // start_connection can succeed and who() can look afterwards.
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
}

// The listeners one case offers: the local socket of an id and a loopback TCP port.
class Listeners {
public:
    // The local socket is bound in the initializer list and the TCP port in the body. Failed binds
    // are reported as test failures without stopping the constructor.
    explicit Listeners(const std::string &socket_srid)
        : path_("/tmp/qorvserver." + socket_srid + ".sock"), unix_fd_(listen_unix(path_)) {
        tcp_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port is still 0 here, so the kernel picks a free one. getsockname then reads it
        // back, and the cases write that number into their files.
        EXPECT_EQ(::bind(tcp_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(tcp_fd_, 4), 0);
        ::getsockname(tcp_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    // Closing a local socket leaves its file in place, so the path has to be unlinked as well.
    ~Listeners() {
        ::close(unix_fd_);
        ::close(tcp_fd_);
        ::unlink(path_.c_str());
    }
    int port() const { return port_; }
    const std::string &path() const { return path_; }
    // "unix", "tcp" or "none": who has a connection waiting.
    std::string who() const {
        // The local socket is asked first, so a case with connections on both would report "unix".
        for (auto [fd, name] : {std::pair{unix_fd_, "unix"}, std::pair{tcp_fd_, "tcp"}}) {
            // A listening socket polls as readable when a connection is queued. The zero timeout
            // means the answer covers what is waiting at this moment. Accepting it takes it off
            // the queue, so a second call does not report the same connection again.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) == 1) {
                ::close(::accept(fd, nullptr, nullptr));
                return name;
            }
        }
        return "none";
    }

private:
    // Has to stay declared before unix_fd_: members are initialized in declaration order, and the
    // socket is bound to this path.
    std::string path_;
    int unix_fd_;
    int tcp_fd_ = -1;
    int port_ = 0;
};

struct Block {
    Block() {
        init_subsys_cb(&cb);
        // Gives the descriptor a known value, so a refused attempt can be checked for having left
        // it untouched.
        cb.fd = -1;
    }
    // The descriptor is closed here if the attempt left one open, and before clean_subsys_cb runs
    // on the block. The cases return or fail early without any cleanup of their own.
    ~Block() {
        if (cb.fd_open) ::close(cb.fd);
        clean_subsys_cb(&cb);
    }
    subsys_cb_t cb;
};

struct MapCase {
    const char *name;
    std::string map;          // "%S" stands for the case's id, "%T" for a second one
    const char *client_addr;  // the server address as the client reached it
    status_t status;
    const char *listener;     // on the case's id ("%S") or the second ("%T")
    const char *socket_id;    // "S" or "T": where the listener sits
};

TEST(SubsysDiscovery, ServerRootMapLines) {
    const MapCase cases[] = {
        {"exact address and port", "192.0.2.1 830 %S\n", "192.0.2.1", 0, "unix", "S"},
        {"stars", "* * %S\n", "192.0.2.1", 0, "unix", "S"},
        {"comment and CR/LF", "# 192.0.2.1 830 %T\r\n192.0.2.1 830 %S\r\n", "192.0.2.1", 0, "unix", "S"},
        {"empty lines skipped", "\n\r\n* 830 %S\n", "192.0.2.1", 0, "unix", "S"},
        {"exact before star", "192.0.2.1 830 %T\n* 830 %S\n", "192.0.2.1", 0, "unix", "T"},
        {"star for another address", "192.0.2.1 830 %T\n* 830 %S\n", "192.0.2.2", 0, "unix", "S"},
        {"other port skipped", "* 831 %T\n* 830 %S\n", "192.0.2.1", 0, "unix", "S"},
        {"id keeps its blank", "* * %S b\n", "192.0.2.1", 0, "unix", "S b"},
        {"one blank before a match", "192.0.2.1 830\n* * %S\n", "192.0.2.1", 258, "none", "S"},
    };
    for (const MapCase &c : cases) {
        SCOPED_TRACE(c.name);
        EnvGuard env;
        vtest::TempDir dir;
        const std::string s = stest::unique_srid(), t = stest::unique_srid();
        std::string map = c.map;
        // Replaces until no marker is left. This ends because the generated ids consist of letters
        // and digits and so never bring in a new "%S".
        for (size_t at; (at = map.find("%S")) != std::string::npos;) map.replace(at, 2, s);
        for (size_t at; (at = map.find("%T")) != std::string::npos;) map.replace(at, 2, t);
        // Just one id gets a listener, the one the map should yield. If another id were chosen,
        // the connection would find no socket and the case would fail.
        const std::string socket_id =
            std::string(c.socket_id) == "T" ? t : std::string(c.socket_id) == "S b" ? s + " b" : s;
        Listeners listeners(socket_id);
        // The unnamed stream closes at the end of the statement, so the text is on disk before it
        // is read. The mode is then set explicitly, because a umask of 002 would leave the file
        // group-writable, and such a map is skipped.
        std::ofstream(dir.path() + "/map.txt") << map;
        ::chmod((dir.path() + "/map.txt").c_str(), 0644);
        env.set("SERVER_ROOT_MAPFILE", dir.path() + "/map.txt");
        Block b;
        // Takes the map path from the environment, so the variable has to be set first.
        // map_from_env records where the path came from.
        ASSERT_EQ(get_server_root_mapfile(&b.cb), STATUS_OK);
        EXPECT_TRUE(b.cb.map_from_env);
        // The map lines are matched against these two values, which is why the table's maps speak
        // of port 830.
        b.cb.server_address = strdup(c.client_addr);
        b.cb.server_port = strdup("830");
        EXPECT_EQ(start_connection(&b.cb), c.status);
        EXPECT_EQ(listeners.who(), c.listener);
        if (c.status == STATUS_OK) {
            EXPECT_STREQ(b.cb.srid, socket_id.c_str());
            EXPECT_TRUE(b.cb.fd_open);
        }
    }
}

TEST(SubsysDiscovery, LongIdsAndPathsRefused) {
    EnvGuard env;
    vtest::TempDir dir;
    // A map id of 65 characters, and ids that would leave their folder in a file name.
    for (const std::string &id : {std::string(65, 'i'), std::string("../x"),
                                  std::string("a/b"), std::string("..")}) {
        SCOPED_TRACE(id);
        std::ofstream(dir.path() + "/map.txt") << "* * " << id << "\n";
        ::chmod((dir.path() + "/map.txt").c_str(), 0644);
        // A new block per id, so an id stored by one round could not hide a refusal in the next.
        Block b;
        b.cb.map_file = strdup((dir.path() + "/map.txt").c_str());
        b.cb.server_address = strdup("a");
        b.cb.server_port = strdup("1");
        EXPECT_EQ(start_connection(&b.cb), STATUS_INVALID_VALUE);
        // The refused id must not remain in the block, where later steps would build file names
        // from it.
        EXPECT_EQ(b.cb.srid, nullptr);
    }

    // Socket paths: "/var/run/haldrun/qorvserver.<id>.sock" of 108 characters is refused;
    // of 107 it is tried (nobody listens: connect failed).
    for (auto [len, status] : {std::pair{75, STATUS_SYS_BUFFER_OVERFLOW_ERROR},
                               std::pair{74, STATUS_CONNECT_FAILED}}) {
        Block p;
        // The unique part comes first and the padding is cut to the exact length. The fixed parts
        // of the path take 33 characters, so an id of 75 gives 108 and one of 74 gives 107. On
        // Linux sun_path holds 108 bytes including the null.
        p.cb.srid = strdup((stest::unique_srid() + std::string(75, 'p')).substr(0, len).c_str());
        EXPECT_EQ(start_connection(&p.cb), status) << len;
        EXPECT_FALSE(p.cb.fd_open);
        EXPECT_EQ(p.cb.fd, -1);
    }
}

struct InfoCase {
    const char *name;
    // A function and not a string, because the TCP port is unknown until the listeners are bound.
    std::function<std::string(int port)> line;  // the file's text
    status_t status;
    const char *listener;
    std::function<void(const std::string &path)> plant;  // changes the file after writing
};

TEST(SubsysDiscovery, InformationFile) {
    const auto as_is = [](const std::string &) {};
    const bool root = ::geteuid() == 0;
    // A file that is read but malformed ends the attempt: the result is an error and "none",
    // although the local socket is listening. A file that is skipped lets the attempt go on to
    // that socket. The skipped cases hold a valid address on purpose, so "unix" shows the file was
    // not used. The two hosts of 64 characters show that a bad port gives 258 even when the host
    // alone would give 106.
    const InfoCase cases[] = {
        {"host and port", [](int p) { return "127.0.0.1:" + std::to_string(p) + "\n"; }, 0, "tcp", as_is},
        {"no line feed", [](int p) { return "localhost:" + std::to_string(p); }, 0, "tcp", as_is},
        {"ten characters", [](int) { return std::string("127.0.0.1\n"); }, 258, "none", as_is},
        {"port 65535", [](int) { return std::string("127.0.0.1:65535\n"); }, 258, "none", as_is},
        {"port 0", [](int) { return std::string("127.0.0.1:0000\n"); }, 258, "none", as_is},
        {"no colon", [](int) { return std::string("localhost-no-colon\n"); }, 258, "none", as_is},
        {"empty", [](int) { return std::string(); }, 101, "none", as_is},
        {"host of 64", [](int) { return std::string(64, 'h') + ":1830\n"; }, 106, "none", as_is},
        {"host of 64, bad port", [](int) { return std::string(64, 'h') + ":x\n"; }, 258, "none", as_is},
        {"writable by others: skipped", [](int p) { return "127.0.0.1:" + std::to_string(p) + "\n"; },
         0, "unix", [](const std::string &path) { ::chmod(path.c_str(), 0666); }},
        {"symbolic link: skipped", [](int p) { return "127.0.0.1:" + std::to_string(p) + "\n"; }, 0,
         "unix",
         [](const std::string &path) {
             ::rename(path.c_str(), (path + ".real").c_str());
             ::symlink((path + ".real").c_str(), path.c_str());
         }},
        {"another owner: skipped", [](int p) { return "127.0.0.1:" + std::to_string(p) + "\n"; }, 0,
         "unix", [](const std::string &path) { ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0); }},
    };
    for (const InfoCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another owner: skipped" && !root) {
            continue;  // only root can give a file away
        }
        const std::string id = stest::unique_srid();
        // Both ways in are open in each case, so the listener that gets the connection tells
        // whether the file was used.
        Listeners listeners(id);
        const std::string path = "/tmp/haldrun-subsys-info." + id + ".txt";
        {
            // The inner block is not needed for closing, as the unnamed stream ends with its
            // statement; the text is complete before the mode is set.
            std::ofstream(path) << c.line(listeners.port());
        }
        ::chmod(path.c_str(), 0644);
        // Runs after the mode is set to 0644, so a case that loosens the mode or swaps in a link
        // has the last word.
        c.plant(path);
        Block b;
        // The id is given directly and no map file is named, so the information file is what
        // decides here.
        b.cb.srid = strdup(id.c_str());
        EXPECT_EQ(start_connection(&b.cb), c.status);
        EXPECT_EQ(listeners.who(), c.listener);
        ::unlink(path.c_str());
        ::unlink((path + ".real").c_str());
    }
}

// The server-root map picks the information file and the socket, so it gets their trust
// check: a map anyone could have written is passed over as absent (no id taken from it,
// nothing connected to the socket it names).
TEST(SubsysDiscovery, MapFileTrust) {
    const auto as_is = [](const std::string &) {};
    const bool root = ::geteuid() == 0;
    const struct {
        const char *name;
        // True when the map must be used; false when it must be treated as if it did not exist.
        bool read;
        std::function<void(const std::string &path)> plant;
    } cases[] = {
        {"ours, mode 0644: read", true, as_is},
        {"writable by others: skipped", false, [](const std::string &path) { ::chmod(path.c_str(), 0666); }},
        {"writable by group: skipped", false, [](const std::string &path) { ::chmod(path.c_str(), 0664); }},
        {"symbolic link: skipped", false,
         [](const std::string &path) {
             ::rename(path.c_str(), (path + ".real").c_str());
             ::symlink((path + ".real").c_str(), path.c_str());
         }},
        {"another owner: skipped", false,
         [](const std::string &path) { ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another owner: skipped" && !root) {
            continue;  // only root can give a file away
        }
        EnvGuard env;
        vtest::TempDir dir;
        const std::string id = stest::unique_srid();
        // A listener waits on the id in the map even for the cases that must skip it. Without it,
        // "none" would prove nothing.
        Listeners listeners(id);
        const std::string path = dir.path() + "/map.txt";
        std::ofstream(path) << "* * " << id << "\n";
        ::chmod(path.c_str(), 0644);
        // The link case moves the map to "map.txt.real" and links to it, so the target still has
        // our owner and mode 0644; what differs is that the path is a link.
        c.plant(path);
        Block b;
        b.cb.map_file = strdup(path.c_str());
        b.cb.server_address = strdup("192.0.2.1");
        b.cb.server_port = strdup("830");
        const status_t res = start_connection(&b.cb);
        if (c.read) {
            EXPECT_EQ(res, STATUS_OK);
            EXPECT_STREQ(b.cb.srid, id.c_str());
            EXPECT_EQ(listeners.who(), "unix");
        } else {
            // The status is not compared for a skipped map. What counts is that no id was taken
            // and that the listener saw no connection.
            EXPECT_EQ(b.cb.srid, nullptr);
            EXPECT_EQ(listeners.who(), "none");
        }
    }
}

TEST(SubsysDiscovery, PlantedSocketsAreSkipped) {
    const std::string id = stest::unique_srid();
    // The real socket has its own id, which leaves the path for the tested id free for the link.
    Listeners real(id + "r");
    const std::string link = "/tmp/qorvserver." + id + ".sock";
    ASSERT_EQ(::symlink(real.path().c_str(), link.c_str()), 0);
    Block b;
    b.cb.srid = strdup(id.c_str());
    // The link leads to a working listener and a plain connect would follow it, so the failure
    // comes from refusing the link.
    EXPECT_EQ(start_connection(&b.cb), STATUS_CONNECT_FAILED);
    EXPECT_EQ(real.who(), "none");
    ::unlink(link.c_str());

    // Giving a socket file away needs root. Root may also connect whatever the file's owner, so a
    // failure here comes from the ownership check and not from missing permission.
    if (::geteuid() == 0) {
        Listeners other(id + "o");
        ASSERT_EQ(::chown(other.path().c_str(), 65534, 65534), 0);
        Block o;
        o.cb.srid = strdup((id + "o").c_str());
        EXPECT_EQ(start_connection(&o.cb), STATUS_CONNECT_FAILED);
        EXPECT_EQ(other.who(), "none");
    }
}

// A direct TCP connection reads neither the map nor an information file.
TEST(SubsysDiscovery, DirectTcpSkipsTheFiles) {
    EnvGuard env;
    vtest::TempDir dir;
    // This line has no id to offer. If the map were consulted, the block's address and port could
    // not lead to a successful connection through it.
    std::ofstream(dir.path() + "/map.txt") << "malformed\n";
    const std::string id = stest::unique_srid();
    Listeners listeners(id);
    Block b;
    b.cb.map_file = strdup((dir.path() + "/map.txt").c_str());
    b.cb.server_address = strdup("a");
    b.cb.server_port = strdup("1");
    b.cb.extern_tcp = true;
    b.cb.tcp_address = "127.0.0.1";
    b.cb.tcp_port = static_cast<uint16_t>(listeners.port());
    // Asks for a non-blocking descriptor; nonblock_set reports back that it was switched.
    b.cb.want_nonblock = true;
    EXPECT_EQ(start_connection(&b.cb), STATUS_OK);
    EXPECT_TRUE(b.cb.nonblock_set);
    EXPECT_EQ(listeners.who(), "tcp");

    Block unknown;
    unknown.cb.ha_tcp = true;
    // The ".invalid" domain is reserved and never resolves, so the lookup fails on any network.
    unknown.cb.tcp_address = "no-such-host.invalid";
    unknown.cb.tcp_port = 1;
    EXPECT_EQ(start_connection(&unknown.cb), STATUS_UNKNOWN_HOST);
}

// The SSH connection text: four fields, two fields, one field.
TEST(SubsysDiscovery, SshConnectionFields) {
    struct Case {
        const char *text;
        status_t status;
        const char *client, *server, *port;
    };
    // Four fields are client address, client port, server address and server port. With two, the
    // second is taken as the server port and the server address stays null. With one, the result
    // is 258, yet the client address is already stored; a trailing blank changes nothing.
    const Case cases[] = {
        {"198.51.100.9 51000 203.0.113.4 830", 0, "198.51.100.9", "203.0.113.4", "830"},
        {"198.51.100.9 2022", 0, "198.51.100.9", nullptr, "2022"},
        {"198.51.100.9", 258, "198.51.100.9", nullptr, nullptr},
        {"198.51.100.9 ", 258, "198.51.100.9", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EnvGuard env;
        env.set("SSH_CONNECTION", c.text);
        Block b;
        EXPECT_EQ(get_ssh_parms(&b.cb), c.status);
        // EnvGuard has removed USER, so this is the default name.
        EXPECT_STREQ(b.cb.user, "user");
        EXPECT_STREQ(b.cb.client_address, c.client);
        // EXPECT_STREQ accepts a null pointer when both sides are null, so the missing fields need
        // no separate check.
        EXPECT_STREQ(b.cb.server_address, c.server);
        EXPECT_STREQ(b.cb.server_port, c.port);
    }
}

}  // namespace
