// Processor time of an idle engine over 10 seconds: the engine object in library mode
// (its background thread stepping the manager loop, each step waiting in poll(2) on the
// loop's descriptors and the wake-up pipe) against the same engine, started with a
// command line, idling in _run (the manager loop's own blocking wait), in the same run.
// Goal: library mode within 1.2 times _run.
//
// Equal work: both engines are started the same way, with no session, no terminal input
// (the command-line handler removed in both) and nothing to do for 10 seconds of wall
// time; each line is one such window. The process's processor time over the window is
// compared (all threads: the library engine's work is on its background thread).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_ratio.h"
#include "mgr/mgr.h"
#include "pemb/api_vudevir.h"

namespace {

constexpr auto kWindow = std::chrono::seconds(10);

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_LibraryModeIdle(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<quib::VudeVIR>(0, nullptr, PROG_MODE_CLIENT);
        state.ResumeTiming();
        const double before = process_cpu_seconds();
        std::this_thread::sleep_for(kWindow);
        state.counters["cpu_s"] = process_cpu_seconds() - before;
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
}

void BM_RunLoopIdle(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        static char arg0[] = "tessor";
        static char arg1[] = "--no-config";
        char *argv[] = {arg0, arg1, nullptr};
        // Its start-up banner would land in the table: sent to /dev/null.
        std::fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
        auto engine = std::make_unique<quib::VudeVIR>(2, argv, PROG_MODE_CLIENT);
        std::fflush(stdout);
        if (saved >= 0) dup2(saved, STDOUT_FILENO);
        for (int fd : {saved, null_fd}) {
            if (fd >= 0) close(fd);
        }
        // No terminal input, as in library mode.
        mgr_io_set_stdin_handler(nullptr);
        state.ResumeTiming();
        const double before = process_cpu_seconds();
        std::thread stopper([] {
            std::this_thread::sleep_for(kWindow);
            mgr_request_shutdown();
        });
        try {
            engine->_run();
        } catch (const quib::StatusFailure &e) {
            state.SkipWithError(e.what());
        }
        stopper.join();
        state.counters["cpu_s"] = process_cpu_seconds() - before;
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
}

// Process processor time (all threads), one 10-second window per line.
BENCHMARK(BM_LibraryModeIdle)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_RunLoopIdle)->Unit(benchmark::kMillisecond)->Iterations(1)
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char **argv) {
    // The engines' per-user files go to a private HOME, removed at the end.
    std::string tmpl = (std::filesystem::temp_directory_path() / "bench_idle_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return 1;
    setenv("HOME", tmpl.c_str(), 1);
    int rc = bench::run_with_ratios(
        argc, argv, {{"idle processor time, library mode / _run", {"BM_LibraryModeIdle"},
                      {"BM_RunLoopIdle"}}},
        {}, true);
    std::filesystem::remove_all(tmpl);
    return rc;
}
