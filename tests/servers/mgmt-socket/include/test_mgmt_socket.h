// Starts and stops velorin-test-mgmt-socket from GoogleTest.
//
// MgmtSocketPeer::start() runs the peer with the given options (a local socket path, a
// loopback TCP port on 0, a mode), waits for its READY line and reads the port from it;
// report() returns the peer's report file, one fact per line (see the peer's file head);
// stop() (or the destructor) ends it with SIGTERM. Header-only; link the CMake target
// velorin_test_mgmt_socket. For tests only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace velorin::testing {

struct MgmtSocketOptions {
    std::string unix_path;   // empty: no local socket
    bool tcp = false;        // listen on a free loopback port
    std::string mode = "echo";
    std::string reply;       // mode answer
    size_t count = 0;        // mode send: bytes sent; reset, sink: bytes read first
    size_t chunk = 512;      // mode slow: bytes per read
    int pause_ms = 2;        // mode slow: pause after each read
};

// Decodes the peer's percent-encoded values.
inline std::string pct_decode(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// What the peer reported about one connection.
struct PeerConnection {
    std::string via;                            // "unix" or "tcp"
    std::string verdict;                        // "ok -" or "bad <reason>"
    std::string raw;                            // the hello, bytes as sent
    std::string ns;
    std::vector<std::pair<std::string, std::string>> attrs;  // in document order
    std::string body;                           // mode answer
    std::string end;                            // "<bytes> <fnv> <how>", empty while open
    std::string attr(const std::string &name) const {
        for (const auto &a : attrs) {
            if (a.first == name) return a.second;
        }
        return "<absent>";
    }
};

class MgmtSocketPeer {
public:
    MgmtSocketPeer() = default;
    ~MgmtSocketPeer() { stop(); }
    MgmtSocketPeer(const MgmtSocketPeer &) = delete;
    MgmtSocketPeer &operator=(const MgmtSocketPeer &) = delete;

    bool start(const MgmtSocketOptions &o, std::string *error) {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/velorin-mgmt-XXXXXX";
        const int rfd = ::mkstemp(tmpl.data());
        if (rfd < 0) {
            *error = "mkstemp failed";
            return false;
        }
        ::close(rfd);
        report_path_ = tmpl;
        std::vector<std::string> args = {VELORIN_TEST_MGMT_SOCKET, "--report", report_path_,
                                         "--mode", o.mode, "--count", std::to_string(o.count),
                                         "--chunk", std::to_string(o.chunk), "--pause-ms",
                                         std::to_string(o.pause_ms)};
        if (!o.unix_path.empty()) args.insert(args.end(), {"--unix", o.unix_path});
        if (o.tcp) args.push_back("--tcp");
        if (!o.reply.empty()) args.insert(args.end(), {"--reply", o.reply});
        unix_path_ = o.unix_path;

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            *error = "pipe failed";
            return false;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            pid_ = -1;
            *error = std::string("cannot start the peer: ") + std::strerror(rc);
            return false;
        }
        const bool ok = wait_ready(fds[0], error);
        ::close(fds[0]);
        return ok;
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > end) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            pid_ = -1;
        }
        if (!report_path_.empty()) {
            ::unlink(report_path_.c_str());
            report_path_.clear();
        }
        if (!unix_path_.empty()) {
            ::unlink(unix_path_.c_str());
            unix_path_.clear();
        }
    }

    int tcp_port() const { return tcp_port_; }

    // Every connection reported so far, numbered from 1.
    std::map<int, PeerConnection> connections() const {
        std::map<int, PeerConnection> out;
        std::ifstream in(report_path_);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string kind, rest;
            int id = 0;
            words >> kind >> id;
            std::getline(words, rest);
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            PeerConnection &c = out[id];
            if (kind == "CONN") c.via = rest;
            else if (kind == "HELLO") c.verdict = rest;
            else if (kind == "RAW") c.raw = pct_decode(rest);
            else if (kind == "NS") c.ns = pct_decode(rest);
            else if (kind == "BODY") c.body = pct_decode(rest);
            else if (kind == "END") c.end = rest;
            else if (kind == "ATTR") {
                const size_t sp = rest.find(' ');
                c.attrs.emplace_back(rest.substr(0, sp),
                                     sp == std::string::npos ? "" : pct_decode(rest.substr(sp + 1)));
            }
        }
        return out;
    }

    // Waits until connection `id` has ended; its report (empty `end` after the limit).
    PeerConnection wait_end(int id, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto all = connections();
            auto it = all.find(id);
            if ((it != all.end() && !it->second.end.empty()) || std::chrono::steady_clock::now() > end) {
                return it != all.end() ? it->second : PeerConnection{};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    bool wait_ready(int fd, std::string *error) {
        std::string buf;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (buf.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                *error = "the peer did not get ready in time";
                return false;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[256];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) {
                *error = "the peer exited before it was ready";
                return false;
            }
            buf.append(chunk, static_cast<size_t>(n));
        }
        if (buf.rfind("READY", 0) != 0) {
            *error = "unexpected first line: " + buf;
            return false;
        }
        const size_t at = buf.find(" tcp=");
        if (at != std::string::npos) tcp_port_ = std::atoi(buf.c_str() + at + 5);
        return true;
    }

    pid_t pid_ = -1;
    int tcp_port_ = -1;
    std::string report_path_;
    std::string unix_path_;
};

}  // namespace velorin::testing
