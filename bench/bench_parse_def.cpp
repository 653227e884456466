// Resolving a command word with parse_def while 500 generated modules are loaded, against
// a plain loop of qorv_find_object over the same modules in the same run. Equal work:
// the exact word exists only in the last module, so both sides visit every module once
// (parse_def first tries its fixed modules and the command table, then walks the
// registry); the abbreviation and the ambiguous word add the RPC name matching that the
// plain loop does not do, so their ratios show what that matching costs on top of one
// full walk. Read the ratios of the three parse_def times to the loop's time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "bench_tessor_home.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"

namespace {

constexpr int kModules = 500;

std::string module_text(int i) {
    std::string n = "bpd" + std::to_string(i);
    std::string s = "module " + n + " {\n  yang-version 1.1;\n  namespace \"urn:velorin:bench:" +
                    n + "\";\n  prefix p" + std::to_string(i) + ";\n";
    s += "  container top-" + std::to_string(i) + " { leaf x { type string; } }\n";
    // Every module has the shared RPC "common-op" (ambiguous) and two of its own.
    s += "  rpc common-op { input { leaf a { type string; } } }\n";
    s += "  rpc own-op-" + std::to_string(i) + " { input { leaf a { type string; } } }\n";
    s += "  rpc unique-op-" + std::to_string(i) + "-tail { }\n";
    s += "}\n";
    return s;
}

server_cb_t *engine() {
    static server_cb_t *server_cb = [] {
        server_cb_t *cb = bench::start_engine("bench_parse_def");
        for (int i = 0; i < kModules; ++i) {
            const std::string file = bench::home_file("bpd" + std::to_string(i) + ".yang");
            std::ofstream(file) << module_text(i);
            qorv_module_t *mod = nullptr;
            if (qorvmod_load_module(X(file.c_str()), nullptr, nullptr, &mod) != STATUS_OK) {
                bench::fail_setup("bench_parse_def", "a generated module did not load");
            }
        }
        return cb;
    }();
    return server_cb;
}

void run_parse_def(benchmark::State &state, const std::string &word, status_t want) {
    server_cb_t *server_cb = engine();
    server_cb->tab_completion = true;   // quiet: the ambiguity list is not printed
    std::vector<xmlChar> line(word.begin(), word.end());
    line.push_back(0);
    for (auto _ : state) {
        qorv_node_t kind = QORV_NT_OBJ;
        uint32_t len = 0;
        status_t res = STATUS_OK;
        benchmark::DoNotOptimize(
            parse_def(server_cb, server_cb->cur_session_cb, &kind, line.data(), &len, &res));
        if (res != want) {
            state.SkipWithError("unexpected status");
            break;
        }
    }
    server_cb->tab_completion = false;
}

void BM_ParseDefExact(benchmark::State &state) {
    run_parse_def(state, "own-op-" + std::to_string(kModules - 1), STATUS_OK);
}

void BM_ParseDefAbbreviation(benchmark::State &state) {
    run_parse_def(state, "unique-op-" + std::to_string(kModules - 1) + "-ta", STATUS_OK);
}

void BM_ParseDefAmbiguous(benchmark::State &state) {
    run_parse_def(state, "common-o", STATUS_AMBIGUOUS_COMMAND);
}

void BM_FindObjectLoop(benchmark::State &state) {
    engine();
    const std::string word = "own-op-" + std::to_string(kModules - 1);
    for (auto _ : state) {
        obj_template_t *found = nullptr;
        for (qorv_module_t *mod = qorv_get_first_module(); mod != nullptr;
             mod = qorv_get_next_module(mod)) {
            obj_template_t *obj = qorv_find_object(mod, X(word.c_str()));
            if (obj != nullptr) {
                found = obj;
            }
        }
        benchmark::DoNotOptimize(found);
    }
}

}  // namespace

BENCHMARK(BM_FindObjectLoop);
BENCHMARK(BM_ParseDefExact);
BENCHMARK(BM_ParseDefAbbreviation);
BENCHMARK(BM_ParseDefAmbiguous);

// The engine starts (and loads its modules) ahead of the table, so what it prints stays
// out of it; its folder goes when the program ends.
int main(int argc, char **argv) {
    const int rc = bench::run_with_ratios(
        argc, argv,
        {{"exact word", {"BM_ParseDefExact"}, {"BM_FindObjectLoop"}},
         {"abbreviation", {"BM_ParseDefAbbreviation"}, {"BM_FindObjectLoop"}},
         {"ambiguous word", {"BM_ParseDefAmbiguous"}, {"BM_FindObjectLoop"}}},
        [] { engine(); }, true);
    bench::stop_engine();
    return rc;
}
