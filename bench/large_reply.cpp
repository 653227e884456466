// Reading a large ietf-interfaces reply (identityref, enumeration, counters, pattern-checked
// strings): our XML reader into a value tree against libyang's lyd_parse_data_mem on the
// same text with the same modules, then printing each tree as JSON, in the same run. Each
// side runs in its own forked child, so the peak memory of one cannot hide in the other's:
// the figure is the child's peak resident size (VmHWM, reset at the child's start) above
// its size at the start, taken right after the read. Sizes given as arguments (entries,
// default 100000 300000 1000000; about 480 bytes each, so 250000 is a 120 MB reply) show
// whether the time grows linearly.
//
// Goals: reading plus printing at most 0.7 of libyang's time, peak memory of the read at
// most libyang's, and time per entry the same from 100,000 to 1,000,000 entries.
#include <libyang/libyang.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_child.h"
#include "qorv/dlq.h"
#include "qorv/json_wr.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/xml_rd.h"

namespace {

std::string make_reply(long entries) {
    std::string x;
    x.reserve(static_cast<size_t>(entries) * 420 + 256);
    x = "<interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\"\n"
        "            xmlns:ianaift=\"urn:ietf:params:xml:ns:yang:iana-if-type\">\n";
    const char *types[] = {"ianaift:ethernetCsmacd", "ianaift:softwareLoopback",
                           "ianaift:ieee8023adLag", "ianaift:l2vlan"};
    char mac[32];
    for (long i = 0; i < entries; ++i) {
        std::string n = std::to_string(i);
        std::snprintf(mac, sizeof mac, "02:00:%02lx:%02lx:%02lx:%02lx", (i >> 24) & 0xff,
                      (i >> 16) & 0xff, (i >> 8) & 0xff, i & 0xff);
        x += "  <interface>\n    <name>eth" + n + "</name>\n    <description>port " + n +
             " of the bench reply</description>\n    <type>" + types[i % 4] +
             "</type>\n    <enabled>" + (i % 3 ? "true" : "false") +
             "</enabled>\n    <oper-status>" + (i % 5 ? "up" : "down") +
             "</oper-status>\n    <phys-address>" + mac +
             "</phys-address>\n    <speed>1000000000</speed>\n    <statistics>\n"
             "      <discontinuity-time>2026-12-12T10:00:00Z</discontinuity-time>\n"
             "      <in-octets>" + std::to_string(i * 1517) + "</in-octets>\n      <out-octets>" +
             std::to_string(i * 907) + "</out-octets>\n    </statistics>\n  </interface>\n";
    }
    x += "</interfaces>\n";
    return x;
}

using bench::reset_peak;
using bench::status_kb;

struct Figures {
    double read_s = 0;
    double print_s = 0;
    long peak_kb = 0;
    long out_bytes = 0;
    int ok = 0;
};

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// 'fn' (given the child's size at its start) in a child of its own.
template <typename Fn>
Figures in_child(Fn fn) {
    Figures f;
    if (!bench::in_child([&] { return fn(reset_peak()); }, &f)) {
        f.ok = 0;
    }
    return f;
}

Figures ours(const std::string &xml, long base) {
    Figures f;
    auto t = Clock::now();
    status_t res;
    val_value_t *v = xml_parse_buffer_one(xml.data(), xml.size(), nullptr, &res);
    f.read_s = since(t);
    f.peak_kb = status_kb("VmHWM:") - base;
    if (!v || res != 0) {
        return f;
    }
    t = Clock::now();
    xmlChar *buf = nullptr;
    uint32_t len = 0;
    json_wr_buff(v, 0, 2, true, false, &buf, &len);
    f.print_s = since(t);
    f.out_bytes = len;
    f.ok = buf != nullptr;
    return f;
}

Figures theirs(ly_ctx *ctx, const std::string &xml, long base) {
    Figures f;
    auto t = Clock::now();
    lyd_node *tree = nullptr;
    LY_ERR e = lyd_parse_data_mem(ctx, xml.c_str(), LYD_XML, LYD_PARSE_ONLY, 0, &tree);
    f.read_s = since(t);
    f.peak_kb = status_kb("VmHWM:") - base;
    if (e != LY_SUCCESS) {
        return f;
    }
    t = Clock::now();
    char *buf = nullptr;
    lyd_print_mem(&buf, tree, LYD_JSON, LYD_PRINT_WITHSIBLINGS);
    f.print_s = since(t);
    f.out_bytes = buf ? static_cast<long>(std::strlen(buf)) : 0;
    f.ok = buf != nullptr;
    return f;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) {
        sizes.push_back(std::atol(argv[i]));
    }
    if (sizes.empty()) {
        sizes = {100000, 300000, 1000000};
    }
    log_set_log_level(LOG_LEVEL_ERROR);
    qorvmod_init();
    qorvmod_set_modpath(X(VELORIN_YANG_DIR));
    dlq_hdrT modQ, devQ;
    dlq_createSQue(&modQ);
    dlq_createSQue(&devQ);
    qorv_set_session_modQ(&modQ);
    qorv_module_t *mod = nullptr;
    if (qorvmod_autoload_module(X("ietf-interfaces"), nullptr, &devQ, &modQ, nullptr, &mod) != 0 ||
        qorvmod_autoload_module(X("iana-if-type"), nullptr, &devQ, &modQ, nullptr, &mod) != 0) {
        std::fprintf(stderr, "loading ietf-interfaces failed\n");
        return 1;
    }
    ly_ctx *ctx = nullptr;
    if (ly_ctx_new(VELORIN_YANG_DIR, 0, &ctx) != LY_SUCCESS ||
        !ly_ctx_load_module(ctx, "ietf-interfaces", nullptr, nullptr) ||
        !ly_ctx_load_module(ctx, "iana-if-type", nullptr, nullptr)) {
        std::fprintf(stderr, "libyang could not load ietf-interfaces\n");
        return 1;
    }
    std::printf("%9s %8s | %9s %9s %9s %9s | %9s %9s %9s %9s | %6s %6s %6s\n", "entries",
                "MB", "our read", "print", "peak MB", "us/entry", "ly read", "print", "peak MB",
                "us/entry", "t(r+p)", "t(r)", "mem");
    for (long n : sizes) {
        std::string xml = make_reply(n);
        Figures a = in_child([&](long base) { return ours(xml, base); });
        Figures b = in_child([&](long base) { return theirs(ctx, xml, base); });
        if (!a.ok || !b.ok) {
            std::fprintf(stderr, "a read failed (ours %d, libyang %d)\n", a.ok, b.ok);
            return 1;
        }
        double ta = a.read_s + a.print_s, tb = b.read_s + b.print_s;
        std::printf("%9ld %8.1f | %9.3f %9.3f %9.1f %9.2f | %9.3f %9.3f %9.1f %9.2f | %6.2f %6.2f "
                    "%6.2f\n",
                    n, xml.size() / 1e6, a.read_s, a.print_s, a.peak_kb / 1024.0, ta * 1e6 / n,
                    b.read_s, b.print_s, b.peak_kb / 1024.0, tb * 1e6 / n, ta / tb,
                    a.read_s / b.read_s, static_cast<double>(a.peak_kb) / b.peak_kb);
        std::fflush(stdout);
    }
    ly_ctx_destroy(ctx);
    return 0;
}
