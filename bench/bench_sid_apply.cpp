// Applying a server's SID assignments: our handling of a "get-yang-sid-data" reply of
// some thousands of "data" items against libyang resolving the same schema paths with
// lys_find_path, in the same run, on the same generated module set (bench_gen_modules.h,
// 100 modules, every data node of each: containers, lists, leaves in groupings, choices,
// augments).
//
// The work compared is equal at its core: each side turns the same N RESTCONF-form schema
// paths into schema nodes. Ours does it through the reply as the client receives it (an
// already parsed value tree): per item it also reads the item's four leaves, and it enters
// the node into a new SID dictionary (the old one freed), which is the point of applying.
// The figure is the time per item of our apply over that of libyang's path lookup
// (medians of five repetitions, CPU time).
#include <benchmark/benchmark.h>
#include <libyang/libyang.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_gen_modules.h"
#include "bench_ratio.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cbor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/log.h"
#include "qorv/qorvmod.h"
#include "qorv/ses.h"
#include "qorv/sid.h"
#include "qorv/val.h"
#include "qorv/xml_rd.h"

namespace {

namespace fs = std::filesystem;

// Every data node of generated module i, as RESTCONF-form schema paths (choices and cases
// do not appear in them). The leaf under if-feature is left out: whether a feature is on
// is a loader setting, not path resolution.
std::vector<std::string> module_paths(int i) {
    const std::string top = "/" + bench_gen::name_of(i) + ":top";
    std::vector<std::string> out = {top};
    auto grouping = [&out](const std::string &at) {
        for (const char *leaf : {"/a", "/b", "/c", "/c/d", "/c/e"}) {
            out.push_back(at + leaf);
        }
    };
    grouping(top);
    const std::string item = top + "/item";
    out.push_back(item);
    for (const char *leaf : {"/id", "/name", "/ref", "/kind", "/flags"}) {
        out.push_back(item + leaf);
    }
    grouping(item);
    out.push_back(top + "/on-val");
    out.push_back(top + "/off-val");
    for (int k = 0; k < 10; k++) {
        out.push_back(top + "/x" + std::to_string(k));
    }
    const std::string state = "/" + bench_gen::name_of(i) + ":state";
    out.push_back(state);
    out.push_back(state + "/up");
    out.push_back(state + "/hist");
    if (i > 0 && i % 5 == 0) {
        out.push_back("/" + bench_gen::name_of(i - 1) + ":top/" + bench_gen::name_of(i) +
                      ":aug" + std::to_string(i));
    }
    return out;
}

struct Setup {
    bench_gen::ModuleDir modules;
    fs::path root;
    std::vector<std::string> paths;
    server_cb_t *server_cb = nullptr;
    session_cb_t *session_cb = nullptr;
    ses_cb_t scb = {};
    val_value_t *reply = nullptr;
    ly_ctx *ctx = nullptr;
    std::string error;

    Setup() {
        char tmpl[] = "/tmp/bench_sid_apply_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            error = "no temporary folder";
            return;
        }
        root = tmpl;
        fs::create_directories(root / "home");
        setenv("HOME", (root / "home").c_str(), 1);
        qorvmod_setup_quibdir_force(X((root / "home" / ".velorin").c_str()));
        std::string modpath = "--modpath=" + modules.dir + ":" + VELORIN_YANG_DIR;
        std::string arg0 = "tessor";
        std::string arg1 = "--no-config";
        std::string arg2 = "--batch-mode";
        std::string arg3 = "--module=harvane-yang-cbor";
        char *argv[] = {arg0.data(), arg1.data(), arg2.data(), modpath.data(), arg3.data(),
                        nullptr};
        bool quick = false;
        if (tessor_init(5, argv, PROG_MODE_CLIENT, &quick, false, LOG_LEVEL_ERROR, nullptr) !=
            STATUS_OK) {
            error = "the engine did not start";
            return;
        }
        server_cb = get_default_server_cb();
        session_cb = server_cb != nullptr ? server_cb->cur_session_cb : nullptr;
        if (session_cb == nullptr) {
            error = "no session control block";
            return;
        }
        server_cb->with_yanglib_cache = false;
        for (int i = 0; i < bench_gen::kModules; i++) {
            qorv_module_t *mod = nullptr;
            if (qorvmod_load_module(X(bench_gen::name_of(i).c_str()), nullptr, nullptr, &mod) !=
                STATUS_OK) {
                error = "our load of " + bench_gen::name_of(i) + " failed";
                return;
            }
            for (const std::string &p : module_paths(i)) {
                paths.push_back(p);
            }
        }
        // The reply as the dispatcher hands it over: parsed against the operation's output.
        std::string xml =
            "<output xmlns=\"urn:velorin:params:xml:ns:yang:harvane-yang-cbor\">"
            "<current-set-id>bench</current-set-id><data>";
        uint64_t sid = 60000;
        for (const std::string &p : paths) {
            xml += "<sid-item><namespace>data</namespace><identifier>" + p +
                   "</identifier><sid>" + std::to_string(sid++) + "</sid><module-name>" +
                   p.substr(1, p.find(':') - 1) + "</module-name></sid-item>";
        }
        xml += "</data></output>";
        obj_template_t *obj = yang_cbor_sidinfo_obj();
        status_t res = STATUS_OK;
        reply = obj != nullptr ? xml_parse_buffer_one(xml.c_str(), xml.size(), obj, &res)
                               : nullptr;
        if (reply == nullptr) {
            error = "the reply did not parse";
            return;
        }
        ly_log_options(LY_LOSTORE);
        ctx = bench_gen::libyang_load_all(&modules.dir);
        if (ctx == nullptr) {
            error = "libyang load failed";
        }
    }

    ~Setup() {
        val_free_value(reply);
        if (ctx != nullptr) {
            ly_ctx_destroy(ctx);
        }
        if (server_cb != nullptr) {
            tessor_cleanup();
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Made on first use and destroyed by main: the core library's own statics (the SID
// dictionaries among them) must still exist when the engine is cleaned up.
Setup *the_setup = nullptr;

Setup &setup() {
    if (the_setup == nullptr) {
        the_setup = new Setup;
    }
    return *the_setup;
}

void BM_SidApply_Ours(benchmark::State &state) {
    Setup &s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        handle_sid_info_reply(s.server_cb, s.session_cb, &s.scb, s.reply, false, true);
    }
    // Every item must have been entered, or the time is not for the same work.
    if (sid_dict_count(s.session_cb->sid_tree_id) != s.paths.size()) {
        state.SkipWithError("not every item was applied");
    }
    state.counters["items"] = static_cast<double>(s.paths.size());
    state.counters["per_item"] = benchmark::Counter(
        static_cast<double>(s.paths.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SidApply_LibyangFindPath(benchmark::State &state) {
    Setup &s = setup();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const std::string &p : s.paths) {
            const lysc_node *node = lys_find_path(s.ctx, nullptr, p.c_str(), 0);
            benchmark::DoNotOptimize(node);
            found += node != nullptr ? 1 : 0;
        }
    }
    if (found != s.paths.size()) {
        state.SkipWithError("libyang did not find every path");
    }
    state.counters["items"] = static_cast<double>(s.paths.size());
    state.counters["per_item"] = benchmark::Counter(
        static_cast<double>(s.paths.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SidApply_Ours)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SidApply_LibyangFindPath)->Unit(benchmark::kMicrosecond)->MinTime(1.0)
    ->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

// The engine starts and both sides load the modules ahead of the table.
int main(int argc, char **argv) {
    const int rc = bench::run_with_ratios(
        argc, argv,
        {{"SID apply per item against libyang's path lookup", {"BM_SidApply_Ours"},
          {"BM_SidApply_LibyangFindPath"}}},
        [] {
            Setup &s = setup();
            std::printf("\n%zu data items, %d modules%s%s", s.paths.size(),
                        bench_gen::kModules, s.error.empty() ? "" : "; set-up failed: ",
                        s.error.c_str());
        },
        true);
    delete the_setup;
    return rc;
}
