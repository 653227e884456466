// Gateway round trips: one request and its whole multipart reply over the gateway test
// host's REP socket (ipc endpoint), for the ping "." (header checks and an immediate
// reply) and for a local command ("pwd" with reply form 0: the command runs with its
// output captured). Reference, same run and same work on the wire: a bare libzmq REQ/REP
// echo over ipc, whose responder thread answers each request with a two-part reply.
// Ratios: gateway round trip / bare echo round trip.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_ratio.h"

// Starts the gateway host as a child process, runs the benchmarks against it, then stops it and
// removes its folder. All three benchmarks measure the same client code, round_trip; the two
// gateway ones share one connected socket, while the echo builds its own context and sockets on
// each run. The host must be started first, because that step fills the globals the benchmarks
// read, including the folder that holds the echo's endpoint.
extern char **environ;

namespace {

void *g_ctx = nullptr;
std::string g_dir;
pid_t g_host = -1;
void *g_req = nullptr;

// A REQ socket must alternate whole requests and whole replies, so this reads until no part is
// left before returning. The content is ignored, and zmq_recv cuts parts longer than the buffer.
void round_trip(void *req, const char *header, const char *payload) {
    zmq_send(req, header, std::strlen(header), ZMQ_SNDMORE);
    zmq_send(req, payload, std::strlen(payload), 0);
    char buf[4096];
    int more = 1;
    while (more != 0) {
        if (zmq_recv(req, buf, sizeof buf, 0) < 0) {
            std::fprintf(stderr, "no reply: %s\n", zmq_strerror(zmq_errno()));
            std::exit(1);
        }
        size_t sz = sizeof more;
        zmq_getsockopt(req, ZMQ_RCVMORE, &more, &sz);
    }
}

void start_host() {
    char tmpl[] = "/tmp/bench_gateway_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    g_dir = tmpl;
    std::string rep = "--zmqapi-responder-endpoint=ipc://" + g_dir + "/rep";
    std::string pub = "--zmqapi-publisher-endpoint=ipc://" + g_dir + "/pub";
    std::string home = "HOME=" + g_dir;
    std::vector<std::string> args = {VELORIN_GATEWAY_HOST, "--no-config", "--log-level=error",
                                     rep, pub};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // HOME is the child's only environment variable, so the caller's settings do not reach it.
    std::vector<char *> env = {home.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&g_host, argv[0], &fa, nullptr, argv.data(), env.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&fa);
    g_ctx = zmq_ctx_new();
    g_req = zmq_socket(g_ctx, ZMQ_REQ);
    // In milliseconds: a receive on this socket gives up after 60 s, and round_trip then ends the
    // program instead of hanging.
    int timeout = 60000;
    zmq_setsockopt(g_req, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    // Connecting may precede the host's bind: libzmq retries in the background, so the first round
    // trip waits out the startup.
    zmq_connect(g_req, ("ipc://" + g_dir + "/rep").c_str());
    round_trip(g_req, "ZMQAPI.1 REQ R0", ".");  // the host is up
}

void stop_host() {
    // With no linger, destroying the context does not wait for unsent messages.
    int linger = 0;
    zmq_setsockopt(g_req, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(g_req);
    zmq_ctx_destroy(g_ctx);
    kill(g_host, SIGTERM);
    // Reaps the child, so it has exited before its folder is removed.
    waitpid(g_host, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

void BM_GatewayPing(benchmark::State &state) {
    for (auto _ : state) round_trip(g_req, "ZMQAPI.1 REQ R0", ".");
}
BENCHMARK(BM_GatewayPing)->Unit(benchmark::kMicrosecond);

void BM_GatewayLocalCommand(benchmark::State &state) {
    for (auto _ : state) round_trip(g_req, "ZMQAPI.1 REQ R0", "pwd");
}
BENCHMARK(BM_GatewayLocalCommand)->Unit(benchmark::kMicrosecond);

void BM_BareZmqEcho(benchmark::State &state) {
    void *ctx = zmq_ctx_new();
    std::string ep = "ipc://" + g_dir + "/echo";
    void *rep = zmq_socket(ctx, ZMQ_REP);
    zmq_bind(rep, ep.c_str());
    // Answers until a receive fails, which is how the thread ends.
    std::thread responder([rep] {
        char buf[4096];
        for (;;) {
            int n = zmq_recv(rep, buf, sizeof buf, 0);
            if (n < 0) return;
            int more = 1;
            size_t sz = sizeof more;
            // A REP socket can reply only after taking in the whole request: the header was read
            // above, so for round_trip's two parts this loop runs once, for the payload.
            while (zmq_getsockopt(rep, ZMQ_RCVMORE, &more, &sz) == 0 && more != 0) {
                zmq_recv(rep, buf, sizeof buf, 0);
            }
            static const char head[] = "ZMQAPI.1 REP R0 S0 gateway1";
            static const char ses[] =
                "{\"count\":0,\"sid\":0,\"name\":\"default\",\"server\":\"\",\"port\":0,\"user\":\"\"}";
            // The length leaves out the terminating zero.
            zmq_send(rep, head, sizeof head - 1, ZMQ_SNDMORE);
            zmq_send(rep, ses, sizeof ses - 1, 0);
        }
    });
    void *req = zmq_socket(ctx, ZMQ_REQ);
    zmq_connect(req, ep.c_str());
    for (auto _ : state) round_trip(req, "ZMQAPI.1 REQ R0", ".");
    int linger = 0;
    zmq_setsockopt(req, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(req);
    zmq_setsockopt(rep, ZMQ_LINGER, &linger, sizeof linger);
    zmq_ctx_shutdown(ctx);  // ends the responder's receive
    // The thread must have left the socket before it is closed, and zmq_ctx_term blocks until
    // every socket of the context is closed.
    responder.join();
    zmq_close(rep);
    zmq_ctx_term(ctx);
}
BENCHMARK(BM_BareZmqEcho)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    std::vector<bench::Ratio> ratios = {
        {"gateway ping/bare echo", {"BM_GatewayPing"}, {"BM_BareZmqEcho"}},
        {"gateway local command/bare echo", {"BM_GatewayLocalCommand"}, {"BM_BareZmqEcho"}},
    };
    start_host();
    // The result is kept so that the host is stopped before returning it.
    int rc = bench::run_with_ratios(argc, argv, ratios);
    stop_host();
    return rc;
}
