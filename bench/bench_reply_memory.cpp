// Peak memory of a large <get-config> reply read the way tessor reads it: a manager-library
// session over plain TCP to the NETCONF test server's raw peer, which answers with about
// 100 MB of velorin-test "bulk" entries (an id and a payload text each); the reply's value
// tree is kept until the figures are taken, as tessor keeps it to show it.
//
//   bench_reply_memory [MB [payload-bytes ...]]     (default: 100 MB; payloads 150 and 8)
//
// The reference is the reply itself: the figure is the session process's peak resident
// size (VmHWM) above its size right before the request, over the reply's size on the wire.
// Beside it, libyang (lyd_parse_data_mem, LYD_PARSE_ONLY) reads the same text against the
// same module from memory, in its own process, peak above its start over the same size; its
// input buffer is counted in its figure, as the reply arrives in pieces on our side. A
// payload of 150 bytes gives entries of about 217 bytes (3 nodes each); 8 bytes gives tiny
// nodes (about 19 bytes of XML each).
//
// Goal: the session's peak at most twice the reply's size.
#include <libyang/libyang.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_child.h"
#include "mgr/mgr.h"
#include "qorv/log.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "test_netconf_server.h"

namespace {

using velorin::testing::NetconfServer;
using velorin::testing::NetconfServerOptions;

const char *const kVtNs = "urn:velorin:params:xml:ns:yang:velorin-test";

struct Figures {
    long peak_kb = 0;
    long reply_bytes = 0;
    double seconds = 0;
    int ok = 0;
};

mgr_rpc_rpy_t *g_reply = nullptr;

bool on_reply(ses_cb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    mgr_rpc_free_request(req);
    g_reply = rpy;   // kept: its tree is part of the figure
    return true;
}

// The velorin-test module for both readers (the library's copy, as a session would load it).
const char *yang_dirs() { return VELORIN_BENCH_YANG_DIRS; }

Figures ours(int port) {
    Figures f;
    log_set_log_level(LOG_LEVEL_ERROR);
    qorvmod_set_modpath(reinterpret_cast<const xmlChar *>(yang_dirs()));
    qorv_module_t *mod = nullptr;
    if (mgr_init() != 0 ||
        qorvmod_load_module(reinterpret_cast<const xmlChar *>("velorin-test"), nullptr, nullptr,
                            &mod) != 0) {
        return f;
    }
    ses_id_t sid = 0;
    ses_cb_t *scb = nullptr;
    if (mgr_ses_new_session(reinterpret_cast<const xmlChar *>("bench"), nullptr, nullptr, nullptr,
                            true, nullptr, nullptr, nullptr,
                            reinterpret_cast<const xmlChar *>("127.0.0.1"),
                            static_cast<uint16_t>(port), SES_TRANSPORT_TCP, 1, nullptr, &sid,
                            nullptr, nullptr, 0, nullptr, false, false, -1, &scb) != 0) {
        return f;
    }
    while (scb->state != SES_STATE_READY && scb->state != SES_STATE_CLOSED) {
        mgr_io_run_one(true, nullptr);
    }
    if (scb->state != SES_STATE_READY) {
        return f;
    }
    const long base = bench::reset_peak();
    mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
    req->raw_xml = reinterpret_cast<xmlChar *>(
        strdup("<get-config><source><running/></source></get-config>"));
    req->timeout = 600;
    const uint64_t in = scb->in_bytes;
    auto t = std::chrono::steady_clock::now();
    if (mgr_rpc_send_request(scb, req, on_reply) != 0) {
        return f;
    }
    while (!g_reply && scb->state == SES_STATE_READY) {
        mgr_io_run_one(true, nullptr);
    }
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    f.peak_kb = bench::status_kb("VmHWM:") - base;
    f.reply_bytes = static_cast<long>(scb->in_bytes - in);
    f.ok = g_reply && g_reply->kind != MGR_RPY_ERROR && g_reply->reply != nullptr;
    return f;
}

// The reply's <data> content as the raw peer writes it (its "huge" mode).
std::string make_data(size_t bytes, size_t item_bytes) {
    std::string x = std::string("<bulk xmlns=\"") + kVtNs + "\">";
    x.reserve(bytes + 4096);
    std::string payload(item_bytes, 'x');
    size_t sent = 0;
    for (uint32_t id = 1; sent < bytes; ++id) {
        for (size_t i = 0; i < payload.size(); i += 61) {
            payload[i] = static_cast<char>('a' + (id + i) % 26);
        }
        const size_t before = x.size();
        x += "<item><id>" + std::to_string(id) + "</id><payload>" + payload + "</payload></item>";
        sent += x.size() - before;
    }
    x += "</bulk>";
    return x;
}

Figures theirs(size_t bytes, size_t item_bytes) {
    Figures f;
    ly_ctx *ctx = nullptr;
    if (ly_ctx_new(yang_dirs(), 0, &ctx) != LY_SUCCESS ||
        !ly_ctx_load_module(ctx, "velorin-test", nullptr, nullptr)) {
        return f;
    }
    const long base = bench::reset_peak();
    std::string xml = make_data(bytes, item_bytes);
    auto t = std::chrono::steady_clock::now();
    lyd_node *tree = nullptr;
    LY_ERR e = lyd_parse_data_mem(ctx, xml.c_str(), LYD_XML, LYD_PARSE_ONLY, 0, &tree);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    f.peak_kb = bench::status_kb("VmHWM:") - base;
    f.reply_bytes = static_cast<long>(xml.size());
    f.ok = e == LY_SUCCESS;
    return f;
}

}  // namespace

int main(int argc, char **argv) {
    size_t mb = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 100;
    std::vector<size_t> items;
    for (int i = 2; i < argc; ++i) {
        items.push_back(static_cast<size_t>(std::atol(argv[i])));
    }
    if (items.empty()) {
        items = {150, 8};
    }
    std::printf("%8s %9s | %10s %9s %6s | %10s %9s %6s | %6s\n", "payload", "reply MB", "our peak",
                "s", "xReply", "ly peak", "s", "xData", "ours/ly");
    for (size_t item : items) {
        NetconfServer server;
        NetconfServerOptions o;
        o.ssh = false;
        o.raw_fault = "huge";
        o.bulk_bytes = mb << 20;
        o.raw_item_bytes = item;
        std::string err;
        if (!server.start(o, &err)) {
            std::fprintf(stderr, "cannot start the test server: %s\n", err.c_str());
            return 1;
        }
        Figures a, b;
        const int port = server.tcp_port();
        if (!bench::in_child([&] { return ours(port); }, &a) || !a.ok) {
            std::fprintf(stderr, "the session did not read the reply\n");
            return 1;
        }
        if (!bench::in_child([&] { return theirs(mb << 20, item); }, &b) || !b.ok) {
            std::fprintf(stderr, "libyang did not read the data\n");
            return 1;
        }
        const double ra = a.peak_kb * 1024.0 / a.reply_bytes;
        const double rb = b.peak_kb * 1024.0 / b.reply_bytes;
        std::printf("%8zu %9.1f | %10.1f %9.2f %6.2f | %10.1f %9.2f %6.2f | %6.2f\n", item,
                    a.reply_bytes / 1e6, a.peak_kb / 1024.0, a.seconds, ra, b.peak_kb / 1024.0,
                    b.seconds, rb, static_cast<double>(a.peak_kb) / b.peak_kb);
        std::fflush(stdout);
    }
    return 0;
}
