// A 100,000-entry ietf-interfaces reply (identityref, enumeration, counters and strings
// with patterns): parsing the XML into a value tree and printing it as plain text, XML
// and JSON, against libyang's lyd_parse_data_mem + lyd_print_mem on the same data and the
// same modules, in the same run. The goal: parsing plus printing at most 0.7 of libyang's
// time. The "tree_bytes" counter of the parse benchmarks compares the heap each tree
// holds, taken in one extra parse after the timed ones (mallinfo2 walks the heap and is
// kept out of the timed loop); goal at most libyang's. bench/large_reply measures the
// peak memory of whole reads, each side in its own process.
#include <benchmark/benchmark.h>
#include <libyang/libyang.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_ratio.h"
#include "qorv/dlq.h"
#include "qorv/json_wr.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "qorv/xml_rd.h"
#include "qorv/xml_wr.h"

namespace {

constexpr int kEntries = 100000;

struct Fixture {
    std::string xml;
    dlq_hdrT modQ;
    dlq_hdrT devQ;
    ly_ctx *ctx = nullptr;

    Fixture() {
        xml.reserve(kEntries * 300);
        xml = "<interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\" "
              "xmlns:ianaift=\"urn:ietf:params:xml:ns:yang:iana-if-type\">";
        const char *types[] = {"ianaift:ethernetCsmacd", "ianaift:softwareLoopback",
                               "ianaift:ieee8023adLag", "ianaift:l2vlan"};
        for (int i = 0; i < kEntries; ++i) {
            std::string n = std::to_string(i);
            xml += "<interface><name>eth" + n + "</name><description>port " + n +
                   " of the list</description><type>" + types[i % 4] + "</type><enabled>" +
                   (i % 2 ? "true" : "false") + "</enabled><oper-status>" +
                   (i % 5 ? "up" : "down") + "</oper-status><speed>1000000000</speed>"
                   "<statistics><discontinuity-time>2026-12-12T10:00:00Z</discontinuity-time>"
                   "<in-octets>" + std::to_string(i * 1517) + "</in-octets></statistics>"
                   "</interface>";
        }
        xml += "</interfaces>";

        log_set_log_level(LOG_LEVEL_ERROR);
        qorvmod_init();
        qorvmod_set_modpath(X(VELORIN_YANG_DIR));
        dlq_createSQue(&modQ);
        dlq_createSQue(&devQ);
        qorv_set_session_modQ(&modQ);
        qorv_module_t *mod = nullptr;
        for (const char *m : {"ietf-interfaces", "iana-if-type"}) {
            if (qorvmod_autoload_module(X(m), nullptr, &devQ, &modQ, nullptr, &mod) != 0) {
                std::fprintf(stderr, "loading %s failed\n", m);
                std::exit(1);
            }
        }
        if (ly_ctx_new(VELORIN_YANG_DIR, 0, &ctx) != LY_SUCCESS ||
            !ly_ctx_load_module(ctx, "ietf-interfaces", nullptr, nullptr) ||
            !ly_ctx_load_module(ctx, "iana-if-type", nullptr, nullptr)) {
            std::fprintf(stderr, "libyang could not load ietf-interfaces\n");
            std::exit(1);
        }
    }
    ~Fixture() { ly_ctx_destroy(ctx); }
};

Fixture &fx() {
    static Fixture f;
    return f;
}

val_value_t *our_parse();
lyd_node *ly_parse();

size_t heap_in_use() {
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

val_value_t *our_parse() {
    status_t res;
    return xml_parse_buffer_one(fx().xml.data(), fx().xml.size(), nullptr, &res);
}

lyd_node *ly_parse() {
    lyd_node *tree = nullptr;
    if (lyd_parse_data_mem(fx().ctx, fx().xml.c_str(), LYD_XML, LYD_PARSE_ONLY, 0, &tree) !=
        LY_SUCCESS) {
        std::fprintf(stderr, "libyang parse failed\n");
        std::exit(1);
    }
    return tree;
}

// One parse each before measuring, so that neither side pays for the first touch of
// fresh heap pages.
void warm_up() {
    static bool done = false;
    if (!done) {
        done = true;
        val_free_value(our_parse());
        lyd_free_all(ly_parse());
    }
}

// Heap held by one tree: one more parse outside the timed loop.
template <typename Parse, typename Free>
double tree_bytes(Parse parse, Free release) {
    size_t before = heap_in_use();
    auto *t = parse();
    size_t bytes = heap_in_use() - before;
    release(t);
    return static_cast<double>(bytes);
}

void BM_Ours_ParseXml(benchmark::State &state) {
    warm_up();
    for (auto _ : state) {
        val_value_t *v = our_parse();
        if (!v) {
            state.SkipWithError("parse failed");
            break;
        }
        val_free_value(v);
    }
    state.counters["tree_bytes"] = tree_bytes(our_parse, val_free_value);
}

void BM_Libyang_ParseXml(benchmark::State &state) {
    warm_up();
    for (auto _ : state) {
        lyd_free_all(ly_parse());
    }
    state.counters["tree_bytes"] = tree_bytes(ly_parse, lyd_free_all);
}

void ours_print(benchmark::State &state, int mode) {
    val_value_t *v = our_parse();
    size_t out = 0;
    for (auto _ : state) {
        xmlChar *buf = nullptr;
        uint32_t len = 0;
        if (mode == 0) {
            val_dump_value_buf(v, 0, 2, QORV_DISPLAY_MODE_PLAIN, false, false, &buf, &len);
        } else if (mode == 1) {
            xml_wr_buff(v, nullptr, false, true, false, false, 0, 2, &buf, &len);
        } else {
            json_wr_buff(v, 0, 2, false, false, &buf, &len);
        }
        out = len;
        std::free(buf);
    }
    state.counters["out_bytes"] = static_cast<double>(out);
    val_free_value(v);
}

void ly_print(benchmark::State &state, LYD_FORMAT fmt) {
    lyd_node *t = ly_parse();
    size_t out = 0;
    for (auto _ : state) {
        char *buf = nullptr;
        lyd_print_mem(&buf, t, fmt, LYD_PRINT_WITHSIBLINGS);
        out = buf ? std::char_traits<char>::length(buf) : 0;
        std::free(buf);
    }
    state.counters["out_bytes"] = static_cast<double>(out);
    lyd_free_all(t);
}

void BM_Ours_PrintPlain(benchmark::State &state) { ours_print(state, 0); }
void BM_Ours_PrintXml(benchmark::State &state) { ours_print(state, 1); }
void BM_Libyang_PrintXml(benchmark::State &state) { ly_print(state, LYD_XML); }
void BM_Ours_PrintJson(benchmark::State &state) { ours_print(state, 2); }
void BM_Libyang_PrintJson(benchmark::State &state) { ly_print(state, LYD_JSON); }

BENCHMARK(BM_Ours_ParseXml)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Libyang_ParseXml)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Ours_PrintPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_PrintXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libyang_PrintXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_PrintJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libyang_PrintJson)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    return bench::run_with_ratios(
        argc, argv,
        {{"parse", {"BM_Ours_ParseXml"}, {"BM_Libyang_ParseXml"}},
         {"print xml", {"BM_Ours_PrintXml"}, {"BM_Libyang_PrintXml"}},
         {"print json", {"BM_Ours_PrintJson"}, {"BM_Libyang_PrintJson"}},
         {"parse and print json (goal at most 0.7)", {"BM_Ours_ParseXml", "BM_Ours_PrintJson"},
          {"BM_Libyang_ParseXml", "BM_Libyang_PrintJson"}}});
}
