// Benchmark: a show-data reply of 10,000 list entries printed as a table, side by side with
// the plain dump of the same reply in the same run.
//
//   bench_show_table [--benchmark_filter=...]
//
// The reply: <rpc-reply><data><user> x 10,000 of a keyed list with a string key, a string,
// a number, an enumeration-like string and an empty leaf (one of them left out in every
// tenth entry). Equal work on both sides: the same tree, already in memory, is printed to
// the log, which goes to /dev/null:
// - ours: check_table_output (the decision, the column headers, measuring every cell,
//   the label block and one line per entry);
// - reference: val_dump_value_max of the same <data> node in plain display mode.
// Heap: the bytes each side allocates while it prints (every malloc, calloc and realloc
// of the process counted while a side runs), and the most it holds at once beyond what
// was live before, reported as counters of each line.
//
// Goal: the table within twice the dump's time and heap; the ratio lines print our
// processor time over the dump's (lower is better; processor time, as the machine that
// runs the benches is often shared), and the heap peaks' ratio.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_ratio.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_table.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "qorv/xml_val.h"

// ---- heap counting: glibc's own allocator underneath, counted while a side runs ----

#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void __libc_free(void *ptr);
}
#endif

namespace {

std::atomic<bool> g_counting{false};
long long g_live = 0;
long long g_peak = 0;
long long g_total = 0;

[[maybe_unused]] void note_alloc(void *p) {
    if (p != nullptr && g_counting.load(std::memory_order_relaxed)) {
        const long long n = static_cast<long long>(malloc_usable_size(p));
        g_total += n;
        g_live += n;
        if (g_live > g_peak) {
            g_peak = g_live;
        }
    }
}

[[maybe_unused]] void note_free(void *p) {
    if (p != nullptr && g_counting.load(std::memory_order_relaxed)) {
        g_live -= static_cast<long long>(malloc_usable_size(p));
    }
}

}  // namespace

// A sanitizer brings its own allocator: no counting under it (the heap lines show 0).
#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void *malloc(size_t size) {
    void *p = __libc_malloc(size);
    note_alloc(p);
    return p;
}
void *calloc(size_t n, size_t size) {
    void *p = __libc_calloc(n, size);
    note_alloc(p);
    return p;
}
void *realloc(void *ptr, size_t size) {
    // A failed realloc keeps the old block, so it is counted off only once the new one is.
    const long long old = ptr != nullptr ? static_cast<long long>(malloc_usable_size(ptr)) : 0;
    void *p = __libc_realloc(ptr, size);
    if (p != nullptr && g_counting.load(std::memory_order_relaxed)) {
        g_live -= old;
        note_alloc(p);
    }
    return p;
}
void free(void *ptr) {
    note_free(ptr);
    __libc_free(ptr);
}
}
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 10000;

const char kModule[] = R"(module bench-table {
  namespace "urn:velorin:bench:table";
  prefix bt;
  list user {
    key name;
    leaf name { type string; }
    leaf full-name { type string; }
    leaf uid { type uint32; }
    leaf role { type string; }
    leaf locked { type empty; }
  }
}
)";

struct Setup {
    fs::path root;
    server_cb_t *server_cb = nullptr;
    session_cb_t *session_cb = nullptr;
    obj_template_t *list = nullptr;
    val_value_t *reply = nullptr;
    bool ok = false;

    Setup() {
        char tmpl[] = "/tmp/bench_show_table_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            return;
        }
        root = tmpl;
        fs::create_directories(root / "home");
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("VELORIN_SOURCE_DIR", VELORIN_SOURCE_DIR_TEXT, 1);
        qorvmod_setup_quibdir_force(X((root / "home" / ".velorin").c_str()));
        char arg0[] = "tessor";
        char arg1[] = "--no-config";
        char arg2[] = "--batch-mode";
        char *argv[] = {arg0, arg1, arg2, nullptr};
        bool quick = false;
        if (tessor_init(3, argv, PROG_MODE_CLIENT, &quick, false, LOG_LEVEL_ERROR, nullptr) !=
            STATUS_OK) {
            return;
        }
        server_cb = get_default_server_cb();
        session_cb = server_cb != nullptr ? server_cb->cur_session_cb : nullptr;
        const fs::path file = root / "bench-table.yang";
        std::ofstream(file) << kModule;
        qorv_module_t *mod = nullptr;
        if (session_cb == nullptr ||
            qorvmod_load_module(X(file.c_str()), nullptr, nullptr, &mod) != STATUS_OK) {
            return;
        }
        list = obj_find_template_top(mod, nullptr, X("user"));
        ok = list != nullptr && build_reply();
        // Both sides print to the log, which goes nowhere.
        ok = ok && log_open("/dev/null", false, false) == STATUS_OK;
        server_cb->show_table = true;
        server_cb->show_table_force = FORCE_TABLE_WIDTH;
        server_cb->show_table_max_colsize = 30;
        session_cb->show_mode = 2;
    }

    bool add_leaf(val_value_t *entry, const char *name, const std::string &text) {
        obj_template_t *obj = obj_find_child(list, nullptr, X(name));
        status_t res = STATUS_OK;
        val_value_t *val = obj != nullptr ? val_make_simval_obj(obj, X(text.c_str()), &res) : nullptr;
        if (val == nullptr || res != STATUS_OK) {
            val_free_value(val);
            return false;
        }
        val_add_child(val, entry);
        return true;
    }

    bool build_reply() {
        reply = xml_val_new_struct(X("rpc-reply"), 0);
        val_value_t *data = xml_val_new_struct(X("data"), 0);
        val_add_child(data, reply);
        static const char *const kRoles[] = {"admin", "operator", "viewer"};
        for (int i = 0; i < kEntries; ++i) {
            val_value_t *entry = val_new_value();
            val_init_from_template(entry, list);
            val_add_child(entry, data);
            bool ok = add_leaf(entry, "name", "user" + std::to_string(i)) &&
                      add_leaf(entry, "uid", std::to_string(1000 + i)) &&
                      add_leaf(entry, "role", kRoles[i % 3]);
            if (i % 10 != 0) {
                ok = ok && add_leaf(entry, "full-name", "Person Number " + std::to_string(i));
            }
            if (i % 2 == 0) {
                ok = ok && add_leaf(entry, "locked", "");
            }
            if (!ok) {
                return false;
            }
        }
        return true;
    }

    ~Setup() {
        val_free_value(reply);
        log_close();
        if (server_cb != nullptr) {
            tessor_cleanup();
        }
        fs::remove_all(root);
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

// Bytes allocated per run and the largest amount held at once, per side.
double g_table_bytes = 0;
double g_table_peak = 0;
double g_dump_bytes = 0;
double g_dump_peak = 0;

void count_heap(benchmark::State &state, int64_t runs, double *bytes, double *peak) {
    *bytes = runs > 0 ? static_cast<double>(g_total) / static_cast<double>(runs) : 0;
    *peak = static_cast<double>(g_peak);
    state.counters["heap_bytes"] = *bytes;
    state.counters["heap_peak"] = *peak;
}

void BM_Table(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    s.session_cb->show_data_obj = s.list;
    if (!check_table_output(s.server_cb, s.session_cb, s.reply)) {
        state.SkipWithError("no table was printed");
        return;
    }
    g_total = g_live = g_peak = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        g_counting = true;
        benchmark::DoNotOptimize(check_table_output(s.server_cb, s.session_cb, s.reply));
        g_counting = false;
        g_live = 0;
        ++runs;
    }
    count_heap(state, runs, &g_table_bytes, &g_table_peak);
}

void BM_Dump(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    val_value_t *data = val_find_child(s.reply, nullptr, X("data"));
    g_total = g_live = g_peak = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        g_counting = true;
        val_dump_value_max(data, 0, 2, DUMP_VAL_LOG, QORV_DISPLAY_MODE_PLAIN, false, false,
                           LOG_LEVEL_WRITE);
        g_counting = false;
        g_live = 0;
        ++runs;
    }
    count_heap(state, runs, &g_dump_bytes, &g_dump_peak);
}

BENCHMARK(BM_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dump)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    const int rc = bench::run_with_ratios(
        argc, argv, {{"table vs dump (processor time)", {"BM_Table"}, {"BM_Dump"}}},
        [] { setup(); }, true);
    // The dump may allocate next to nothing: the heap lines say what each side took.
    std::printf("heap table: %.0f bytes per run, peak %.0f; dump: %.0f bytes per run, peak %.0f\n",
                g_table_bytes, g_table_peak, g_dump_bytes, g_dump_peak);
    if (g_dump_peak > 0) {
        std::printf("ratio table vs dump (heap peak): %.4f\n", g_table_peak / g_dump_peak);
    }
    return rc;
}
