// Loading a set of about 100 generated modules: libyang parsing and compiling them on its
// own, against our load (the same libyang work plus the import into module records).
// Both run in the same process on the same files, and libyang runs with the context
// options our loader gives it (explicit compilation after each module, imports found
// through a callback, no yang-library data), so the difference is our import alone.
// Each side runs for at least two seconds per repetition, five repetitions; the medians
// (CPU time) are compared. The goal is an import overhead of at most 10%.
//
// The generated modules import their two predecessors, use typedef chains, groupings,
// lists with keys and leafrefs, choices, identities, rpcs, notifications, and every
// fifth one augments its predecessor (which makes our side re-import that module).
#include <benchmark/benchmark.h>
#include <libyang/libyang.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>
#include <filesystem>
#include <fstream>
#include <string>

#include "qorv/dlq.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"

#include "bench_gen_modules.h"

namespace {

using bench_gen::kModules;
using bench_gen::name_of;

bench_gen::ModuleDir &fixture() {
    static bench_gen::ModuleDir f;
    return f;
}

// libyang alone: the same modules loaded one by one into a fresh context with our
// loader's options, compiled after each module as our loader does.
void BM_LibyangCompileAlone(benchmark::State &state) {
    std::string &dir = fixture().dir;
    bench_gen::libyang_compile_loop(state, &dir);
    state.counters["modules"] = kModules;
}

// Our load: libyang's work plus the import of every module into module records.
void BM_QorvLoadAndImport(benchmark::State &state) {
    const std::string &dir = fixture().dir;
    qorvmod_init();
    qorvmod_set_modpath(reinterpret_cast<const xmlChar *>(dir.c_str()));
    for (auto _ : state) {
        dlq_hdrT modQ;
        dlq_createSQue(&modQ);
        for (int i = 0; i < kModules; i++) {
            qorv_module_t *mod = nullptr;
            if (qorvmod_autoload_module(reinterpret_cast<const xmlChar *>(name_of(i).c_str()), nullptr,
                                        nullptr, &modQ, nullptr, &mod) != 0) {
                state.SkipWithError(qorvmod_get_last_error());
                break;
            }
        }
        state.PauseTiming();
        qorv_clean_modQ(&modQ);
        qorv_clean_deadmodQ();
        state.ResumeTiming();
    }
    qorvmod_set_modpath(nullptr);
    state.counters["modules"] = kModules;
}

}  // namespace

BENCHMARK(BM_LibyangCompileAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_QorvLoadAndImport)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The usual output, then the overhead of our import over libyang alone in one line.
class OverheadReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") {
                continue;
            }
            double t = r.GetAdjustedCPUTime();   // steadier than wall time on a shared machine
            if (r.benchmark_name().find("LibyangCompileAlone") != std::string::npos) {
                alone = t;
            } else if (r.benchmark_name().find("QorvLoadAndImport") != std::string::npos) {
                ours = t;
            }
        }
    }
    double alone = 0, ours = 0;
};

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    OverheadReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.alone > 0 && reporter.ours > 0) {
        std::printf("import overhead over libyang alone (medians): %.1f%% (goal: at most 10%%)\n",
                    100.0 * (reporter.ours - reporter.alone) / reporter.alone);
    }
    benchmark::Shutdown();
    return 0;
}
