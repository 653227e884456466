// Benchmark: NETCONF round trips per second and reply throughput (MB/s) on loopback,
// the manager library side by side with libnetconf2's client, in the same run, against
// the same test server over plain TCP (so both measure framing and XML, not ciphers).
//
//   bench_netconf [--benchmark_filter=...]
//
// Round trip: one small <get-config> and its reply. Throughput: one <get> whose reply
// carries about 16 MB of state data, read into a tree by each client.
//
// Equal work on both sides: each client's socket has TCP_NODELAY (without it libnetconf2
// waits on delayed acknowledgements and the round trip measures the kernel, not the
// client), and each reads replies against the same modules, loaded from the same folders
// before the first request: the NETCONF base module (ours: quib-netconf; libnetconf2's:
// ietf-netconf), ietf-netconf-monitoring, nc-notifications and velorin-test with their
// imports; ietf-yang-library comes with each library. libnetconf2 gets them as a fixed
// context, so it fetches and builds nothing at connect time.
//
// Goal: the manager library at least as fast as libnetconf2 on both lines (the ratio lines
// print our time over libnetconf2's: at most 1).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <libyang/libyang.h>
#include <nc_client.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_ratio.h"
#include "mgr/mgr.h"
#include "qorv/qorvmod.h"
#include "test_netconf_server.h"

namespace {

using velorin::testing::NetconfServer;
using velorin::testing::NetconfServerOptions;

constexpr size_t kBulk = 16u * 1024 * 1024;
const char kGetConfig[] = "<get-config><source><running/></source></get-config>";
const char kGet[] = "<get/>";

NetconfServer *g_server = nullptr;
ses_cb_t *g_scb = nullptr;
ses_id_t g_sid = 0;
nc_session *g_nc = nullptr;
int g_done = 0;
uint64_t g_reply_bytes = 0;      // of the last call
uint64_t g_get_reply_bytes = 0;  // of the <get> reply, taken once before the lines run

bool on_reply(ses_cb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    if (rpy == nullptr || rpy->kind == MGR_RPY_ERROR) std::abort();
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    ++g_done;
    return true;
}

void mgr_call(const char *xml) {
    mgr_rpc_req_t *req = mgr_rpc_new_request(g_scb);
    req->raw_xml = reinterpret_cast<xmlChar *>(strdup(xml));
    req->timeout = 60;
    int before = g_done;
    if (mgr_rpc_send_request(g_scb, req, on_reply) != 0) std::abort();
    uint64_t in = g_scb->in_bytes;
    while (g_done == before) mgr_io_run_one(true, nullptr);
    g_reply_bytes = g_scb->in_bytes - in;
}

void nc_call(nc_rpc *rpc) {
    uint64_t id = 0;
    if (nc_send_rpc(g_nc, rpc, 5000, &id) != NC_MSG_RPC) std::abort();
    lyd_node *envp = nullptr, *op = nullptr;
    NC_MSG_TYPE t;
    do {
        t = nc_recv_reply(g_nc, rpc, id, 60000, &envp, &op);
    } while (t == NC_MSG_NOTIF);
    if (t != NC_MSG_REPLY) std::abort();
    lyd_free_all(envp);
    lyd_free_all(op);
}

int tcp_connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;  // as the manager library's own sockets
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) std::abort();
    return fd;
}

void BM_RoundTrip_mgr(benchmark::State &st) {
    for (auto _ : st) mgr_call(kGetConfig);
    st.SetItemsProcessed(st.iterations());
}

void BM_RoundTrip_libnetconf2(benchmark::State &st) {
    nc_rpc *rpc = nc_rpc_getconfig(NC_DATASTORE_RUNNING, nullptr, NC_WD_UNKNOWN, NC_PARAMTYPE_CONST);
    for (auto _ : st) nc_call(rpc);
    nc_rpc_free(rpc);
    st.SetItemsProcessed(st.iterations());
}

void BM_Throughput_mgr(benchmark::State &st) {
    uint64_t bytes = 0;
    for (auto _ : st) {
        mgr_call(kGet);
        bytes += g_reply_bytes;
    }
    st.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_Throughput_libnetconf2(benchmark::State &st) {
    nc_rpc *rpc = nc_rpc_get(nullptr, NC_WD_UNKNOWN, NC_PARAMTYPE_CONST);
    for (auto _ : st) nc_call(rpc);
    nc_rpc_free(rpc);
    // The same reply on the wire as the manager library read (not the last call's: the
    // line before may have been a round trip).
    st.SetBytesProcessed(static_cast<int64_t>(g_get_reply_bytes * st.iterations()));
}

// The modules both clients read replies against (see the head comment).
const char *const kModuleDirs = VELORIN_BENCH_YANG_DIRS;  // "dir:dir"
const char *const kOurModules[] = {"quib-netconf", "ietf-netconf-monitoring", "nc-notifications",
                                   "velorin-test"};
const char *const kNc2Modules[] = {"ietf-netconf", "ietf-netconf-monitoring", "nc-notifications",
                                   "velorin-test"};

bool load_our_modules() {
    qorvmod_set_modpath(reinterpret_cast<const xmlChar *>(kModuleDirs));
    for (const char *name : kOurModules) {
        qorv_module_t *mod = nullptr;
        if (qorvmod_load_module(reinterpret_cast<const xmlChar *>(name), nullptr, nullptr, &mod) != 0 ||
            mod == nullptr) {
            std::fprintf(stderr, "cannot load module %s for the manager library\n", name);
            return false;
        }
    }
    return true;
}

ly_ctx *nc2_context() {
    ly_ctx *ctx = nullptr;
    if (ly_ctx_new(kModuleDirs, 0, &ctx) != LY_SUCCESS) return nullptr;
    for (const char *name : kNc2Modules) {
        if (ly_ctx_load_module(ctx, name, nullptr, nullptr) == nullptr) {
            std::fprintf(stderr, "cannot load module %s for libnetconf2\n", name);
            ly_ctx_destroy(ctx);
            return nullptr;
        }
    }
    return ctx;
}

BENCHMARK(BM_RoundTrip_mgr)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RoundTrip_libnetconf2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Throughput_mgr)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Throughput_libnetconf2)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    NetconfServer server;
    NetconfServerOptions o;
    o.ssh = false;
    o.tcp = true;
    o.bulk_bytes = kBulk;
    std::string err;
    if (!server.start(o, &err)) {
        std::fprintf(stderr, "cannot start the test server: %s\n", err.c_str());
        return 1;
    }
    g_server = &server;

    if (mgr_init() != 0 || !load_our_modules()) return 1;
    ses_id_t sid = 0;
    const xmlChar *host = reinterpret_cast<const xmlChar *>("127.0.0.1");
    const xmlChar *user = reinterpret_cast<const xmlChar *>("bench");
    if (mgr_ses_new_session(user, nullptr, nullptr, nullptr, true, nullptr, nullptr, nullptr, host,
                            static_cast<uint16_t>(server.tcp_port()), SES_TRANSPORT_TCP, 1, nullptr, &sid,
                            nullptr, nullptr, 0, nullptr, false, false, -1, &g_scb) != 0) {
        return 1;
    }
    g_sid = sid;
    while (g_scb->state != SES_STATE_READY && g_scb->state != SES_STATE_CLOSED) mgr_io_run_one(true, nullptr);
    if (g_scb->state != SES_STATE_READY) return 1;

    nc_client_init();
    nc_verbosity(NC_VERB_ERROR);
    ly_ctx *ctx = nc2_context();
    if (ctx == nullptr) return 1;
    int fd = tcp_connect(server.tcp_port());
    g_nc = nc_connect_inout(fd, fd, ctx);
    if (g_nc == nullptr) return 1;

    // Measure the manager library's reply size first, for the libnetconf2 throughput line.
    mgr_call(kGet);
    g_get_reply_bytes = g_reply_bytes;
    bench::RatioReporter reporter(false);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::print_ratios(reporter, {{"round trip", {"BM_RoundTrip_mgr"}, {"BM_RoundTrip_libnetconf2"}},
                                   {"throughput (time per reply)", {"BM_Throughput_mgr"},
                                    {"BM_Throughput_libnetconf2"}}});
    benchmark::Shutdown();

    nc_session_free(g_nc, nullptr);
    close(fd);
    ly_ctx_destroy(ctx);
    nc_client_destroy();
    mgr_ses_free_session(g_sid);
    mgr_cleanup();
    return 0;
}
