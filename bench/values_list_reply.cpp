// A 100,000-entry list reply: parsing the XML into a value tree and printing it as plain
// text, XML and JSON, against libyang's lyd_parse_data_mem + lyd_print_mem on the same
// data and schema, in the same run. The goal is at most 1.5 times libyang's time; the
// "tree_bytes" counter of the parse benchmarks compares the memory each tree holds
// (heap in use after the parse, before the free), with the same 1.5 times goal.
#include <benchmark/benchmark.h>
#include <libyang/libyang.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

const char *kModule =
    "module bvals {\n"
    "  yang-version 1.1;\n"
    "  namespace \"urn:velorin:bench:bvals\";\n"
    "  prefix bv;\n"
    "  container bulk {\n"
    "    list entry {\n"
    "      key name;\n"
    "      leaf name { type string; }\n"
    "      leaf value { type uint32; }\n"
    "      leaf descr { type string; }\n"
    "      leaf enabled { type boolean; }\n"
    "    }\n"
    "  }\n"
    "}\n";

const xmlChar *X(const std::string &s) { return reinterpret_cast<const xmlChar *>(s.c_str()); }

struct Fixture {
    std::string dir;
    std::string xml;
    dlq_hdrT modQ;
    dlq_hdrT devQ;
    ly_ctx *ctx = nullptr;

    Fixture() {
        char tmpl[] = "/tmp/velorin-bench-values-XXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream(dir + "/bvals.yang") << kModule;
        xml.reserve(kEntries * 120);
        xml = "<bulk xmlns=\"urn:velorin:bench:bvals\">";
        for (int i = 0; i < kEntries; ++i) {
            std::string n = std::to_string(i);
            xml += "<entry><name>entry-" + n + "</name><value>" + n + "</value><descr>entry number " +
                   n + " of the list</descr><enabled>" + (i % 2 ? "true" : "false") +
                   "</enabled></entry>";
        }
        xml += "</bulk>";

        log_set_log_level(LOG_LEVEL_ERROR);
        qorvmod_init();
        qorvmod_set_modpath(X(dir));
        dlq_createSQue(&modQ);
        dlq_createSQue(&devQ);
        qorv_set_session_modQ(&modQ);
        qorv_module_t *mod = nullptr;
        if (qorvmod_autoload_module(X("bvals"), nullptr, &devQ, &modQ, nullptr, &mod) != 0) {
            std::fprintf(stderr, "loading bvals failed\n");
            std::exit(1);
        }
        if (ly_ctx_new(dir.c_str(), 0, &ctx) != LY_SUCCESS ||
            !ly_ctx_load_module(ctx, "bvals", nullptr, nullptr)) {
            std::fprintf(stderr, "libyang could not load bvals\n");
            std::exit(1);
        }
    }
    ~Fixture() {
        ly_ctx_destroy(ctx);
        std::filesystem::remove_all(dir);
    }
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

void BM_Ours_ParseXml(benchmark::State &state) {
    warm_up();
    size_t bytes = 0;
    for (auto _ : state) {
        size_t before = heap_in_use();
        val_value_t *v = our_parse();
        bytes = heap_in_use() - before;
        if (!v) {
            state.SkipWithError("parse failed");
            break;
        }
        val_free_value(v);
    }
    state.counters["tree_bytes"] = static_cast<double>(bytes);
}

void BM_Libyang_ParseXml(benchmark::State &state) {
    warm_up();
    size_t bytes = 0;
    for (auto _ : state) {
        size_t before = heap_in_use();
        lyd_node *t = ly_parse();
        bytes = heap_in_use() - before;
        lyd_free_all(t);
    }
    state.counters["tree_bytes"] = static_cast<double>(bytes);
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

BENCHMARK_MAIN();
