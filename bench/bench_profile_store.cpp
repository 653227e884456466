// Loading and saving a sessions file of 100,000 session profiles through the profile
// store (load_sessions, save_sessions), against the core library's configuration reader
// and writer alone on the same file in the same run.
//
// Equal work: the file is generated in the form the store writes (every leaf a saved
// profile gets, in the store's order), and the set-up checks that the store's save of it
// is the file itself, byte for byte: so both sides read and write the same text. Each load
// reads that file from disk (the page cache) and parses every statement into a value
// tree; the store then also makes a session record of each entry and checks its name,
// which is what the ratio prices. Each save writes the same profiles as that text to a
// file; the store first builds the tree from its records and writes through the per-user
// file rule (temporary file, fsync, rename), the reference writes the tree the reader made
// straight to a file with the same atomic write (temporary file, fsync, rename). Freeing
// the records and the reference's trees is outside the times; the store frees the tree of
// each load and each save inside, as it must.
//
// Read: "ratio load" and "ratio save" (store time / reference time, processor time: on a
// shared machine the wall time measures the other programs as much as this one, and both
// sides wait alike for the page cache and the fsync); the goal is 1.5 or less for the
// load, and times that grow in proportion to the number of profiles for both
// (bench_profile_files shows the growth of every profile file).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_ratio.h"
#include "bench_tessor_home.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_profile_store.h"
#include "pemb/tessor_sessions.h"
#include "qorv/conf.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/val.h"

namespace {

int profile_count() {
    const char *env = std::getenv("PROFILE_BENCH_COUNT");
    const int n = env != nullptr ? std::atoi(env) : 0;
    return n > 0 ? n : 100000;
}

const char *const kBench = "bench_profile_store";

std::string sessions_file() { return bench::home_file("sessions.conf"); }

size_t session_count(server_cb_t *server_cb) {
    size_t n = 0;
    for (session_cfg_t *cfg = get_first_session_cfg(server_cb); cfg != nullptr;
         cfg = get_next_session_cfg(cfg)) {
        ++n;
    }
    return n;
}

server_cb_t *engine() {
    static server_cb_t *server_cb = [] {
        server_cb_t *cb = bench::start_engine(kBench);
        std::ofstream out(sessions_file());
        out << "saved-sessions {\n";
        for (int i = 0; i < profile_count(); ++i) {
            const std::string n = std::to_string(i);
            out << "  session s" << n << " {\n    user user" << n << "\n    password pw-" << n
                << "\n    ssl-fallback-ok true"
                << "\n    ssl-certificate $HOME/.ssl/vudevir-client.crt"
                << "\n    ssl-key $HOME/.ssl/vudevir-client.key"
                << "\n    ssl-trust-store $HOME/.ssl/trust-store.pem"
                << "\n    server host" << n << ".example.net\n    ncport 830\n  }\n";
        }
        out << "}\n";
        out.close();
        // The store must take every profile, or the comparison says nothing.
        if (load_sessions(cb, X(sessions_file().c_str()), true) != STATUS_OK ||
            session_count(cb) != static_cast<size_t>(profile_count())) {
            bench::fail_setup(kBench, "the generated sessions file did not load whole");
        }
        // Both sides must write the same text.
        const std::string check = bench::home_file("check.conf");
        if (save_sessions(cb, X(check.c_str())) != STATUS_OK ||
            bench::file_text(check) != bench::file_text(sessions_file())) {
            bench::fail_setup(kBench, "the store does not write the generated file back as it is");
        }
        clean_session_cfgQ(cb);
        return cb;
    }();
    return server_cb;
}

val_value_t *new_container() {
    obj_template_t *top = obj_find_template_top(get_tessor_mod(), nullptr, X("saved-sessions"));
    val_value_t *val = top != nullptr ? val_new_value() : nullptr;
    if (val == nullptr) {
        bench::fail_setup(kBench, "no saved-sessions container");
    }
    val_init_from_template(val, top);
    return val;
}

void BM_StoreLoad(benchmark::State &state) {
    server_cb_t *server_cb = engine();
    for (auto _ : state) {
        if (load_sessions(server_cb, X(sessions_file().c_str()), true) != STATUS_OK) {
            state.SkipWithError("load failed");
            break;
        }
        state.PauseTiming();
        clean_session_cfgQ(server_cb);
        state.ResumeTiming();
    }
}

void BM_ReaderAlone(benchmark::State &state) {
    engine();
    for (auto _ : state) {
        val_value_t *val = new_container();
        if (conf_parse_val_from_filespec(X(sessions_file().c_str()), val, false, true) !=
            STATUS_OK) {
            state.SkipWithError("read failed");
        }
        state.PauseTiming();
        val_free_value(val);
        state.ResumeTiming();
    }
}

void BM_StoreSave(benchmark::State &state) {
    server_cb_t *server_cb = engine();
    if (load_sessions(server_cb, X(sessions_file().c_str()), true) != STATUS_OK) {
        state.SkipWithError("load failed");
        return;
    }
    const std::string out = bench::home_file("saved.conf");
    for (auto _ : state) {
        if (save_sessions(server_cb, X(out.c_str())) != STATUS_OK) {
            state.SkipWithError("save failed");
            break;
        }
    }
    clean_session_cfgQ(server_cb);
}

void BM_WriterAlone(benchmark::State &state) {
    engine();
    val_value_t *val = new_container();
    if (conf_parse_val_from_filespec(X(sessions_file().c_str()), val, false, true) != STATUS_OK) {
        state.SkipWithError("read failed");
    }
    const std::string out = bench::home_file("written.conf");
    for (auto _ : state) {
        if (conf_write_val_file(X(out.c_str()), val, 2) != STATUS_OK) {
            state.SkipWithError("write failed");
            break;
        }
    }
    val_free_value(val);
}

}  // namespace

BENCHMARK(BM_ReaderAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);
BENCHMARK(BM_WriterAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);

// The engine starts and the file is made and checked ahead of the table.
int main(int argc, char **argv) {
    const int rc = bench::run_with_ratios(argc, argv,
                                          {{"load", {"BM_StoreLoad"}, {"BM_ReaderAlone"}},
                                           {"save", {"BM_StoreSave"}, {"BM_WriterAlone"}}},
                                          [] { engine(); }, true);
    bench::stop_engine();
    return rc;
}
