// Browsing a folder of about 100 generated modules through the module views: our
// quib::Library scans the folder, loads every module by its identifier and walks every
// object (name and children, all the way down), against libyang parsing and compiling the
// same files and walking every compiled node (name and children) in the same run.
//
// Equal work: a library load gives each module its own module set, so module N loads with
// all the modules it imports; the reference likewise loads each module into a fresh
// context of its own (imports found through the same folder callback the loading benches
// use) and walks that module's tree. The difference is our import into module records and
// the view records. Each side runs three repetitions of a few iterations; the medians of
// processor time are compared.
#include <benchmark/benchmark.h>
#include <libyang/libyang.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_gen_modules.h"
#include "bench_ratio.h"
#include "pemb/api_library.h"
#include "pemb/api_vudevir.h"
#include "qorv/qorvmod.h"

namespace {

using bench_gen::kModules;
using bench_gen::name_of;

bench_gen::ModuleDir &fixture() {
    static bench_gen::ModuleDir f;
    return f;
}

size_t walkObject(const quib::Object &obj) {
    size_t n = obj.name().length() > 0 ? 1 : 0;
    for (const auto &child : obj.childObjects()) n += walkObject(child);
    return n;
}

void BM_LibraryLoadAndWalk(benchmark::State &state) {
    const std::string &dir = fixture().dir;
    // A library-mode engine whose per-user files go to a HOME of its own.
    std::string home = (std::filesystem::temp_directory_path() / "bench_api_XXXXXX").string();
    if (mkdtemp(home.data()) == nullptr) {
        state.SkipWithError("no temporary HOME");
        return;
    }
    setenv("HOME", home.c_str(), 1);
    auto engine = std::make_unique<quib::VudeVIR>(0, nullptr, PROG_MODE_CLIENT);
    qorvmod_set_modpath(reinterpret_cast<const xmlChar *>(dir.c_str()));
    size_t objects = 0;
    for (auto _ : state) {
        quib::Library lib(dir);
        objects = 0;
        for (int i = 0; i < kModules; i++) {
            quib::Module mod = lib.load(name_of(i) + "@2024-01-01");
            for (const auto &obj : mod.objects()) objects += walkObject(obj);
        }
    }
    qorvmod_set_modpath(nullptr);
    engine.reset();
    std::filesystem::remove_all(home);
    state.counters["objects"] = static_cast<double>(objects);
}

size_t walkNode(const lysc_node *node) {
    size_t n = 0;
    for (; node != nullptr; node = node->next) {
        n += node->name != nullptr && node->name[0] != '\0' ? 1 : 0;
        n += walkNode(lysc_node_child(node));
        if (node->nodetype & (LYS_RPC | LYS_ACTION)) {
            const auto *op = reinterpret_cast<const lysc_node_action *>(node);
            n += walkNode(op->input.child) + walkNode(op->output.child);
        }
        for (const lysc_node_action *a = lysc_node_actions(node); a != nullptr;
             a = reinterpret_cast<const lysc_node_action *>(a->next)) {
            n += 1 + walkNode(a->input.child) + walkNode(a->output.child);
        }
    }
    return n;
}

void BM_LibyangLoadAndWalk(benchmark::State &state) {
    std::string &dir = fixture().dir;
    ly_log_options(LY_LOSTORE);
    const uint16_t opts = LY_CTX_SET_PRIV_PARSED | LY_CTX_NO_YANGLIBRARY |
                          LY_CTX_DISABLE_SEARCHDIRS | LY_CTX_ENABLE_IMP_FEATURES;
    const char *all[] = {"*", nullptr};
    size_t nodes = 0;
    for (auto _ : state) {
        nodes = 0;
        for (int i = 0; i < kModules; i++) {
            ly_ctx *ctx = nullptr;
            if (ly_ctx_new(nullptr, opts, &ctx) != LY_SUCCESS) {
                state.SkipWithError("libyang context failed");
                return;
            }
            ly_ctx_set_module_imp_clb(ctx, bench_gen::import_from_dir, &dir);
            const lys_module *mod = ly_ctx_load_module(ctx, name_of(i).c_str(), nullptr, all);
            if (mod == nullptr || mod->compiled == nullptr) {
                ly_ctx_destroy(ctx);
                state.SkipWithError("libyang load failed");
                return;
            }
            nodes += walkNode(mod->compiled->data);
            for (const lysc_node_action *r = mod->compiled->rpcs; r != nullptr;
                 r = reinterpret_cast<const lysc_node_action *>(r->next)) {
                nodes += 1 + walkNode(r->input.child) + walkNode(r->output.child);
            }
            ly_ctx_destroy(ctx);
        }
    }
    state.counters["objects"] = static_cast<double>(nodes);
}

}  // namespace

BENCHMARK(BM_LibraryLoadAndWalk)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LibyangLoadAndWalk)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)
    ->ReportAggregatesOnly(true);

int main(int argc, char **argv) {
    return bench::run_with_ratios(
        argc, argv, {{"library load and walk", {"BM_LibraryLoadAndWalk"}, {"BM_LibyangLoadAndWalk"}}},
        {}, true);
}
