// Benchmark: relay throughput (MB/s) of vexa-app's client transport, next to a plain
// poll/write copy loop, in the same run, against the same management-server test peer over
// the same kind of socket (a local stream socket).
//
//   bench_relay [--benchmark_filter=...]
//
// Equal work on both sides: a hello-sized first message, then a 64 MB request body taken
// from memory in 32,000-byte blocks (the relay through its input callback, the reference
// by memcpy into its buffer), then the end-of-message marker, then the peer's short answer
// read until the peer closes. The peer counts the bytes without hashing them ("sink"), so
// both sides measure the sender; throughput is taken on the wall clock, since the peer
// works in its own process. The relay also pays its set-up (environment, map file,
// discovery, signal handlers), a fixed cost that is small beside 64 MB.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bench_ratio.h"
#include "subagent/qorv_connect.h"
#include "subagent/subsys.h"
#include "test_mgmt_socket.h"

namespace {

using velorin::testing::MgmtSocketOptions;
using velorin::testing::MgmtSocketPeer;

constexpr size_t kBody = 64u * 1024 * 1024;
constexpr size_t kBlock = SUBSYS_BUFFSIZE;
constexpr size_t kHelloSize = 600;  // about what the RESTCONF hello is

std::string srid;
std::string socket_path;

// The map file the relay's discovery reads; removed at the end of the run.
struct MapFile {
    std::string path;
    ~MapFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
} map_file;
std::string source(kBlock, 'x');
size_t taken = 0;

int body_input(char *buf, int max) {
    const size_t n = std::min(static_cast<size_t>(max), kBody - taken);
    std::memcpy(buf, source.data(), n);
    taken += n;
    return static_cast<int>(n);
}

status_t discard_output(const char *, size_t) {
    return STATUS_OK;
}

MgmtSocketPeer &peer() {
    static MgmtSocketPeer p;
    static bool started = false;
    if (!started) {
        srid = "bench" + std::to_string(::getpid());
        socket_path = "/tmp/qorvserver." + srid + ".sock";
        MgmtSocketOptions o;
        o.unix_path = socket_path;
        o.mode = "sink";
        o.count = kBody + QORV_CONNECT_MARKER_LEN;
        std::string error;
        if (!p.start(o, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        map_file.path = "/tmp/bench-relay-map." + srid + ".txt";
        std::ofstream(map_file.path) << "* * " << srid << "\n";
        ::setenv("SERVER_ROOT_MAPFILE", map_file.path.c_str(), 1);
        ::setenv("REMOTE_ADDR", "192.0.2.7", 1);
        ::setenv("REQUEST_URI", "/restconf/data", 1);
        ::setenv("REQUEST_METHOD", "POST", 1);
        ::setenv("REMOTE_USER", "bench", 1);
        ::setenv("SERVER_ADDR", "192.0.2.1", 1);
        ::setenv("SERVER_PORT", "443", 1);
        started = true;
    }
    return p;
}

void BM_TransportRelay(benchmark::State &state) {
    peer();
    for (auto _ : state) {
        taken = 0;
        const int rc = run_subsystem_full(SUBSYS_PROTO_RESTCONF, 0, 0, nullptr, nullptr,
                                          body_input, discard_output,
                                          static_cast<int32_t>(kBody));
        if (rc != 0 || taken != kBody) {
            state.SkipWithError("relay failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}

bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        pollfd w{fd, POLLOUT, 0};
        if (::poll(&w, 1, -1) < 0) return false;
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// The reference: connect, write the same bytes with a poll/write loop, read until close.
void BM_PlainCopyLoop(benchmark::State &state) {
    peer();
    std::string hello(kHelloSize, 'h');
    hello += QORV_CONNECT_MARKER;
    char buf[kBlock];
    for (auto _ : state) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
                  write_all(fd, hello.data(), hello.size());
        for (size_t sent = 0; ok && sent < kBody; sent += kBlock) {
            const size_t n = std::min(kBlock, kBody - sent);
            std::memcpy(buf, source.data(), n);
            ok = write_all(fd, buf, n);
        }
        ok = ok && write_all(fd, QORV_CONNECT_MARKER, QORV_CONNECT_MARKER_LEN);
        for (;;) {
            pollfd r{fd, POLLIN, 0};
            if (!ok || ::poll(&r, 1, -1) < 0) break;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
        }
        ::close(fd);
        if (!ok) {
            state.SkipWithError("copy failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}

BENCHMARK(BM_TransportRelay)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_PlainCopyLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    return bench::run_with_ratios(
        argc, argv, {{"relay (time per 64 MB)", {"BM_TransportRelay"}, {"BM_PlainCopyLoop"}}});
}
