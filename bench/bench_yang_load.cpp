// Loading a set of about 100 generated modules: libyang parsing and compiling them on its
// own, against our load (the same libyang work plus the import into module records).
// Both run in the same process on the same files, and libyang runs with the context
// options our loader gives it (explicit compilation after each module, imports found
// through a callback, no yang-library data), so the difference is our import alone.
// Each side runs for at least two seconds per repetition, five repetitions; the medians
// (CPU time) are compared. The goal is an import overhead of at most 25%.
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

namespace {

constexpr int kModules = 100;

std::string name_of(int i) { return "bgen" + std::to_string(i); }

std::string module_text(int i) {
    std::string n = name_of(i);
    std::string s;
    s += "module " + n + " {\n  yang-version 1.1;\n";
    s += "  namespace \"urn:velorin:bench:" + n + "\";\n  prefix b" + std::to_string(i) + ";\n";
    for (int k = 1; k <= 2; k++) {
        if (i - k >= 0) {
            s += "  import " + name_of(i - k) + " { prefix p" + std::to_string(k) + "; }\n";
        }
    }
    s += "  revision 2024-01-01 { description \"generated\"; }\n";
    s += "  feature f" + std::to_string(i) + ";\n";
    s += "  identity id" + std::to_string(i) + (i > 0 ? " { base p1:id" + std::to_string(i - 1) + "; }\n" : ";\n");
    s += "  typedef name-t { type string { length \"1..64\"; pattern '[a-z][a-z0-9-]*'; } }\n";
    s += "  typedef count-t { type uint32 { range \"0..1000000\"; } units \"items\"; }\n";
    s += "  typedef small-t { type count-t { range \"0..100\"; } default \"7\"; }\n";
    s += "  grouping g {\n";
    s += "    leaf a { type name-t; }\n";
    s += i > 0 ? "    leaf b { type p1:small-t; }\n" : "    leaf b { type small-t; }\n";
    s += "    container c { leaf d { type int8; } leaf e { type enumeration { enum one; enum two; enum three; } } }\n";
    s += "  }\n";
    s += "  container top {\n";
    s += "    uses g;\n";
    s += "    list item {\n      key \"id\";\n      leaf id { type uint32; }\n";
    s += "      leaf name { type name-t; mandatory true; }\n";
    s += "      leaf ref { type leafref { path \"../id\"; } }\n";
    s += "      leaf kind { type identityref { base id" + std::to_string(i) + "; } }\n";
    s += "      leaf flags { type bits { bit x; bit y; bit z; } }\n";
    s += "      leaf opt { if-feature f" + std::to_string(i) + "; type boolean; }\n";
    s += "      uses g;\n";
    s += "      action reset { input { leaf hard { type boolean; } } }\n";
    s += "    }\n";
    s += "    choice mode {\n      case on { leaf on-val { type decimal64 { fraction-digits 2; } } }\n";
    s += "      case off { leaf off-val { type empty; } }\n    }\n";
    for (int k = 0; k < 10; k++) {
        s += "    leaf x" + std::to_string(k) + " { type union { type int32; type name-t; } description \"field " +
             std::to_string(k) + "\"; }\n";
    }
    s += "  }\n";
    s += "  container state { config false; leaf up { type uint64; } leaf-list hist { type string; } }\n";
    s += "  rpc run { input { leaf what { type name-t; } } output { leaf result { type string; } } }\n";
    s += "  notification event { leaf text { type string; } }\n";
    if (i > 0 && i % 5 == 0) {
        s += "  augment \"/p1:top\" { leaf aug" + std::to_string(i) + " { type string; } }\n";
    }
    s += "}\n";
    return s;
}

struct Fixture {
    std::string dir;
    Fixture() {
        char tmpl[] = "/tmp/velorin_bench_yang_XXXXXX";
        if (!::mkdtemp(tmpl)) {
            std::abort();
        }
        dir = tmpl;
        for (int i = 0; i < kModules; i++) {
            std::ofstream(dir + "/" + name_of(i) + "@2024-01-01.yang") << module_text(i);
        }
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

// Finds an imported module in the fixture's folder, as our loader's callback does.
LY_ERR import_from_dir(const char *mod_name, const char *, const char *, const char *,
                       void *user_data, LYS_INFORMAT *format, const char **module_data,
                       ly_module_imp_data_free_clb *free_data) {
    const auto *dir = static_cast<const std::string *>(user_data);
    std::ifstream f(*dir + "/" + mod_name + "@2024-01-01.yang");
    if (!f) {
        return LY_ENOTFOUND;
    }
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    char *buf = static_cast<char *>(std::malloc(text.size() + 1));
    if (!buf) {
        return LY_EMEM;
    }
    std::memcpy(buf, text.c_str(), text.size() + 1);
    *format = LYS_IN_YANG;
    *module_data = buf;
    *free_data = [](void *data, void *) { std::free(data); };
    return LY_SUCCESS;
}

// libyang alone: the same modules loaded one by one into a fresh context with our
// loader's options, compiled after each module as our loader does.
void BM_LibyangCompileAlone(benchmark::State &state) {
    std::string &dir = fixture().dir;
    ly_log_options(LY_LOSTORE);
    const uint16_t opts = LY_CTX_SET_PRIV_PARSED | LY_CTX_NO_YANGLIBRARY |
                          LY_CTX_DISABLE_SEARCHDIRS | LY_CTX_ENABLE_IMP_FEATURES |
                          LY_CTX_EXPLICIT_COMPILE;
    for (auto _ : state) {
        ly_ctx *ctx = nullptr;
        if (ly_ctx_new(nullptr, opts, &ctx) != LY_SUCCESS) {
            state.SkipWithError("ly_ctx_new failed");
            break;
        }
        ly_ctx_set_module_imp_clb(ctx, import_from_dir, &dir);
        const char *all[] = {"*", nullptr};
        for (int i = 0; i < kModules; i++) {
            if (!ly_ctx_load_module(ctx, name_of(i).c_str(), nullptr, all) ||
                ly_ctx_compile(ctx) != LY_SUCCESS) {
                state.SkipWithError("libyang load failed");
                break;
            }
        }
        state.PauseTiming();
        ly_ctx_destroy(ctx);
        state.ResumeTiming();
    }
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
        std::printf("import overhead over libyang alone (medians): %.1f%% (goal: at most 25%%)\n",
                    100.0 * (reporter.ours - reporter.alone) / reporter.alone);
    }
    benchmark::Shutdown();
    return 0;
}
