// Shared set-up of the transport tests.

#include "subsys_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace stest {

namespace {

// Gives each transport test its own surroundings and cleans up after it. EnvGuard hides the
// variables listed here and restores them when destroyed; PeerWorld writes a map file for a fresh
// id, points the environment at it and starts the peer on the matching socket. The EnvGuard must
// therefore exist before the PeerWorld that uses it. The remaining helpers build trace arguments,
// wait for children and read back results.
const char *const transport_vars[] = {
    "REMOTE_ADDR", "REQUEST_URI", "REQUEST_METHOD", "REMOTE_USER", "CONTENT_TYPE",
    "CONTENT_LENGTH", "HTTP_IF_MODIFIED_SINCE", "HTTP_IF_UNMODIFIED_SINCE", "HTTP_IF_MATCH",
    "HTTP_IF_NONE_MATCH", "HTTP_ACCEPT", "HTTP_MESSAGE_ID", "SERVER_ADDR", "SERVER_PORT",
    "SSE_KEEPALIVE", "USER", "SSH_CONNECTION", "SERVER_ROOT_MAPFILE"};

}  // namespace

EnvGuard::EnvGuard() {
    for (const char *v : transport_vars) unset(v);
}

EnvGuard::~EnvGuard() {
    for (const auto &[name, value] : saved_) {
        // An empty optional marks a variable that did not exist before, so it is removed and not
        // set to an empty string.
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

void EnvGuard::remember(const std::string &name) {
    // Later calls must not overwrite the entry, or the destructor would restore a value the test
    // itself had set.
    if (!saved_.count(name)) {
        const char *old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
}

void EnvGuard::set(const std::string &name, const std::string &value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void EnvGuard::set_all(const std::vector<std::pair<std::string, std::string>> &vars) {
    for (const auto &[name, value] : vars) set(name, value);
}

void EnvGuard::unset(const std::string &name) {
    remember(name);
    ::unsetenv(name.c_str());
}

MgmtSocketOptions peer_mode(const std::string &mode, const std::string &reply, size_t count) {
    MgmtSocketOptions o;
    o.mode = mode;
    o.reply = reply;
    o.count = count;
    return o;
}

std::string unique_srid() {
    static std::atomic<int> n{0};
    // The process id separates parallel test programs, the atomic counter the calls within one.
    return "vt" + std::to_string(::getpid()) + "x" + std::to_string(++n);
}

PeerWorld::PeerWorld(EnvGuard &env, MgmtSocketOptions opts) : srid_(unique_srid()) {
    const std::string map = dir_.path() + "/server-root-map.txt";
    std::ofstream(map) << "* * " << srid_ << "\n";
    env.set("SERVER_ROOT_MAPFILE", map);
    opts.unix_path = "/tmp/qorvserver." + srid_ + ".sock";
    opts.tcp = true;
    std::string error;
    // A constructor cannot return an error, so the failure is recorded and the test runs on.
    if (!peer_.start(opts, &error)) {
        ADD_FAILURE() << error;
    }
}

TraceArgs::TraceArgs(const std::string &path, int level)
    : args_{"front-end", "-f", path, "-t", std::to_string(level)} {
    // These pointers lead into the strings of args_, which must not change from here on. The
    // closing null is left out of argc, so five arguments give argc 5.
    for (std::string &a : args_) ptrs_.push_back(a.data());
    ptrs_.push_back(nullptr);
}

int wait_exit(pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    // WNOHANG returns 0 while the child runs, which lets the loop enforce its deadline.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    // Moving on by one character counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string fnv_text(const std::string &data) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%zu %016llx", data.size(), static_cast<unsigned long long>(h));
    return buf;
}

}  // namespace stest
