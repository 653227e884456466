// The UDP-Notif collector's notifications per second against libyang parsing the same
// payloads, in the same run.
//
// Ours: the collector's whole road for a batch of 64 notifications sent from a UDP socket
// on loopback: the send, the loop's poll and receive, the header, the payload read into
// a value tree (XML or JSON), the message record and the notification callback. The
// reference: libyang's notification parser (lyd_parse_op) on the same 64 payload texts,
// against a module that defines the event, freeing each tree: LYD_TYPE_NOTIF_NETCONF for
// XML, the whole <notification>; for JSON libyang 2.1 has no RESTCONF envelope type, so
// it reads the event object alone (LYD_TYPE_NOTIF_YANG), the same text less the envelope
// and eventTime (about 60 bytes). Ours reads without a schema and also pays for the
// socket; libyang pays for its schema checks. Payloads of about 1 KB and 30 KB, each in
// both encodings. Items per second are notifications.
//
// Memory: a flood of 20,000 segments of 30 KB that never complete (600 MB on the wire)
// against the collector; the line reports the peak resident growth of the process, in
// KiB, beside the bytes sent (counters "peak_kib" and "sent_kib"): the reassembly cap
// (32 MB) and the time-out must hold it flat.
#include <arpa/inet.h>
#include <libyang/libyang.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_child.h"
#include "bench_ratio.h"
#include "mgr/mgr.h"
#include "qorv/log.h"
#include "qorv/qorv.h"

namespace {

constexpr int kBatch = 64;
constexpr const char *kModule =
    "module bench-events { yang-version 1.1; namespace \"urn:example:bench-events\"; prefix be;"
    "  notification alarm { leaf seq { type uint32; }"
    "    list entry { key name; leaf name { type string; } leaf text { type string; } } } }";

// The event with 'entries' entries of about 100 bytes each; 'bare': the JSON event object
// without its envelope.
std::string payload(bool xml, int entries, bool bare = false) {
    std::string p;
    if (xml) {
        p = "<notification xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\">"
            "<eventTime>2026-12-12T10:00:00Z</eventTime>"
            "<alarm xmlns=\"urn:example:bench-events\"><seq>1</seq>";
        for (int i = 0; i < entries; ++i) {
            p += "<entry><name>e" + std::to_string(i) + "</name><text>" + std::string(60, 'a' + i % 26) +
                 "</text></entry>";
        }
        p += "</alarm></notification>";
    } else {
        p = bare ? "{\"bench-events:alarm\":{\"seq\":1,\"entry\":["
                 : "{\"ietf-restconf:notification\":{\"eventTime\":\"2026-12-12T10:00:00Z\","
                   "\"bench-events:alarm\":{\"seq\":1,\"entry\":[";
        for (int i = 0; i < entries; ++i) {
            p += std::string(i ? "," : "") + "{\"name\":\"e" + std::to_string(i) + "\",\"text\":\"" +
                 std::string(60, 'a' + i % 26) + "\"}";
        }
        p += bare ? "]}}" : "]}}}";
    }
    return p;
}

int entries_for(int kb) { return kb * 1024 / 100; }

std::string datagram(bool xml, const std::string &body, uint32_t id, int segment = -1) {
    std::string d;
    size_t hl = segment >= 0 ? 16 : 12;
    size_t total = hl + body.size();
    d += static_cast<char>((1 << 5) | (xml ? 2 : 1));
    d += static_cast<char>(hl);
    d += static_cast<char>(total >> 8);
    d += static_cast<char>(total & 0xff);
    for (int sh = 24; sh >= 0; sh -= 8) d += static_cast<char>((7u >> sh) & 0xff);
    for (int sh = 24; sh >= 0; sh -= 8) d += static_cast<char>((id >> sh) & 0xff);
    if (segment >= 0) {
        d += '\x01';
        d += '\x04';
        d += static_cast<char>((segment << 1) >> 8);
        d += static_cast<char>((segment << 1) & 0xff);
    }
    return d + body;
}

struct Collector {
    int sock = -1;
    sockaddr_in to{};
    ses_cb_t *scb = nullptr;
    bool ok = false;

    Collector() {
        log_set_log_level(LOG_LEVEL_OFF);
        if (mgr_init() != 0) return;
        for (int attempt = 0; attempt < 20 && scb == nullptr; ++attempt) {
            int probe = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(probe, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
            socklen_t len = sizeof sa;
            getsockname(probe, reinterpret_cast<sockaddr *>(&sa), &len);
            close(probe);
            if (mgr_collector_init(nullptr, reinterpret_cast<const xmlChar *>("127.0.0.1"), ntohs(sa.sin_port),
                                   nullptr, &scb) == 0) {
                to = sa;
            }
        }
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        int size = 8 * 1024 * 1024;
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ok = scb != nullptr && sock >= 0;
    }
    ~Collector() {
        if (sock >= 0) close(sock);
        mgr_collector_cleanup();
        mgr_cleanup();
    }
    void send(const std::string &d) const {
        sendto(sock, d.data(), d.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    }
};

long g_received = 0;

void collector_line(benchmark::State &state, bool xml, int kb) {
    Collector c;
    if (!c.ok) {
        state.SkipWithError("collector did not start");
        return;
    }
    g_received = 0;
    mgr_not_set_callback_fn([](ses_cb_t *, mgr_not_msg_t *, bool *consumed) {
        ++g_received;
        *consumed = false;
    });
    const std::string body = payload(xml, entries_for(kb));
    std::vector<std::string> grams;
    for (int i = 0; i < kBatch; ++i) grams.push_back(datagram(xml, body, static_cast<uint32_t>(i)));
    for (auto _ : state) {
        long want = g_received + kBatch;
        for (const std::string &d : grams) c.send(d);
        int idle = 0;
        while (g_received < want && idle < 1000) {
            mgr_io_step_t step{};
            mgr_io_run_one(true, &step);
            idle = step.did_work ? 0 : idle + 1;
        }
        if (g_received < want) {
            state.SkipWithError("datagrams lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    mgr_not_set_callback_fn(nullptr);
}

void libyang_line(benchmark::State &state, bool xml, int kb) {
    ly_ctx *ctx = nullptr;
    ly_log_options(0);
    if (ly_ctx_new(nullptr, 0, &ctx) != LY_SUCCESS || lys_parse_mem(ctx, kModule, LYS_IN_YANG, nullptr) != LY_SUCCESS) {
        state.SkipWithError("libyang context");
        ly_ctx_destroy(ctx);
        return;
    }
    const std::string body = payload(xml, entries_for(kb), true);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            ly_in *in = nullptr;
            ly_in_new_memory(body.c_str(), &in);
            lyd_node *tree = nullptr;
            lyd_node *op = nullptr;
            LY_ERR err = lyd_parse_op(ctx, nullptr, in, xml ? LYD_XML : LYD_JSON,
                                      xml ? LYD_TYPE_NOTIF_NETCONF : LYD_TYPE_NOTIF_YANG, &tree, &op);
            ly_in_free(in, 0);
            lyd_free_all(tree);
            if (err != LY_SUCCESS) {
                state.SkipWithError("libyang refused the payload");
                ly_ctx_destroy(ctx);
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    ly_ctx_destroy(ctx);
}

void BM_CollectorJson1K(benchmark::State &state) { collector_line(state, false, 1); }
void BM_CollectorJson30K(benchmark::State &state) { collector_line(state, false, 30); }
void BM_CollectorXml1K(benchmark::State &state) { collector_line(state, true, 1); }
void BM_CollectorXml30K(benchmark::State &state) { collector_line(state, true, 30); }
void BM_LibyangJson1K(benchmark::State &state) { libyang_line(state, false, 1); }
void BM_LibyangJson30K(benchmark::State &state) { libyang_line(state, false, 30); }
void BM_LibyangXml1K(benchmark::State &state) { libyang_line(state, true, 1); }
void BM_LibyangXml30K(benchmark::State &state) { libyang_line(state, true, 30); }

BENCHMARK(BM_CollectorJson1K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibyangJson1K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CollectorJson30K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibyangJson30K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CollectorXml1K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibyangXml1K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CollectorXml30K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibyangXml30K)->Unit(benchmark::kMicrosecond);

struct FloodFigures {
    long peak_kib = -1;
    long sent_kib = 0;
};

void BM_FloodOfIncompleteSegments(benchmark::State &state) {
    FloodFigures f;
    for (auto _ : state) {
        bool ok = bench::in_child<FloodFigures>([] {
            FloodFigures r;
            Collector c;
            if (!c.ok) return r;
            const std::string body(30 * 1024, 's');
            const long start = bench::reset_peak();
            for (uint32_t id = 0; id < 20000; ++id) {
                // Segment 0 of a message whose other segments never come.
                std::string d = datagram(false, body, id, 0);
                c.send(d);
                r.sent_kib += static_cast<long>(d.size() / 1024);
                if (id % 32 == 31) {
                    for (int i = 0; i < 4; ++i) mgr_io_run_one(false, nullptr);
                }
            }
            for (int i = 0; i < 50; ++i) mgr_io_run_one(false, nullptr);
            r.peak_kib = bench::whole_peak() - start;
            return r;
        }, &f);
        if (!ok || f.peak_kib < 0) {
            state.SkipWithError("flood child failed");
            return;
        }
    }
    state.counters["peak_kib"] = static_cast<double>(f.peak_kib);
    state.counters["sent_kib"] = static_cast<double>(f.sent_kib);
}
BENCHMARK(BM_FloodOfIncompleteSegments)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    std::vector<bench::Ratio> ratios = {
        {"collector/libyang JSON 1 KB", {"BM_CollectorJson1K"}, {"BM_LibyangJson1K"}},
        {"collector/libyang JSON 30 KB", {"BM_CollectorJson30K"}, {"BM_LibyangJson30K"}},
        {"collector/libyang XML 1 KB", {"BM_CollectorXml1K"}, {"BM_LibyangXml1K"}},
        {"collector/libyang XML 30 KB", {"BM_CollectorXml30K"}, {"BM_LibyangXml30K"}},
    };
    return bench::run_with_ratios(argc, argv, ratios);
}
