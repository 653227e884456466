// Module retrieval at connect: the tessor program connecting to the NETCONF test server
// that offers the generated module set of bench_yang_load (100 modules, RFC 8525 YANG
// library), until the session is usable (a typed read of the last module's container
// answered), next to libyang compiling the same 100 files from disk, in the same run.
//
//   bench_autoload [--benchmark_filter=...]
//
// Lines (wall time of one tessor run each: start, connect, retrieval, compile, the read,
// exit; the client runs as its own process, so CPU time of this one means nothing):
//   Session_EmptyCache  module cache and YANG library cache emptied before each run:
//                       100 <get-schema> and the compile
//   Session_WarmCache   both caches kept from the run before: no <get-schema>, the compile
//   Session_NoModules   the same server without the 100 modules: start, connect, hello,
//                       YANG library and exit, the part of a run that is not the modules
//   Libyang_Compile     libyang alone parsing and compiling the 100 files from disk, with
//                       our loader's context options (bench_gen_modules.h), in this process
// Equal work for the compile step: WarmCache minus NoModules is what the 100 modules cost
// the client once they are on disk (their YANG library entries read, each copied from the
// cache into the session's folder, parsed, compiled and imported into module records);
// Libyang_Compile is the parse and compile of the same files. The ratio of the two is
// printed, with EmptyCache / WarmCache (the price of fetching), and once more in processor
// time (each client run's own, from wait4, against libyang's), which a busy machine
// disturbs far less than wall time.
// Each run checks the server's get-schema counter: 100 per empty run, 0 per warm run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_gen_modules.h"

namespace {

namespace fs = std::filesystem;

const char kUser[] = "velorin";
const char kPassword[] = "bench-secret";

std::string read_file(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// In a forked child: run the program of args[0] with these arguments.
[[noreturn]] void exec_args(std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// One test server process, stopped with the fixture.
struct Server {
    pid_t pid = -1;
    int port = 0;
    std::string counters;

    bool start(const std::vector<std::string> &extra, const std::string &counter_file) {
        counters = counter_file;
        int out[2];
        if (pipe(out) != 0) {
            return false;
        }
        std::vector<std::string> args = {VELORIN_BENCH_NETCONF_SERVER, "--tcp", "127.0.0.1:0",
                                         "--user", kUser, "--password", kPassword,
                                         "--counter-file=" + counter_file};
        args.insert(args.end(), extra.begin(), extra.end());
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            close(out[0]);
            exec_args(args);
        }
        close(out[1]);
        std::string line;
        char ch = 0;
        while (read(out[0], &ch, 1) == 1 && ch != '\n') {
            line += ch;
        }
        close(out[0]);
        size_t at = line.find("tcp=");
        if (line.rfind("READY", 0) != 0 || at == std::string::npos) {
            return false;
        }
        port = std::atoi(line.c_str() + at + 4);
        return port > 0;
    }
    unsigned long get_schemas() const {
        std::istringstream in(read_file(counters));
        std::string key;
        unsigned long n = 0;
        while (in >> key >> n) {
            if (key == "get-schema") {
                return n;
            }
        }
        return 0;
    }
    ~Server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

struct Fixture {
    bench_gen::ModuleDir modules;   // the 100 files the server offers
    std::string work;               // HOME of the client runs, counters, outputs
    Server full;
    Server plain;
    bool ok = false;
    double client_cpu_s = 0;        // processor time of the client runs so far

    Fixture() {
        char tmpl[] = "/tmp/velorin_bench_autoload_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            return;
        }
        work = tmpl;
        fs::create_directories(work + "/home");
        ok = full.start({"--serve-modules=" + modules.dir}, work + "/counters-full") &&
             plain.start({}, work + "/counters-plain");
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(work, ec);
    }

    // One client run to a usable session; its output, or "" when it did not end well.
    std::string run_client(const Server &server, bool typed_read) {
        std::string out = work + "/client.out";
        std::string home = "HOME=" + work + "/home";
        std::vector<std::string> args = {
            VELORIN_BENCH_TESSOR, "--no-config", "--batch-mode", "--autoload-cache=true",
            "--autoload-save-cache=true", "--server=127.0.0.1", std::string("--user=") + kUser,
            std::string("--password=") + kPassword, "--ncport=" + std::to_string(server.port),
            "--transport=tcp",
            typed_read ? "--run-command=sget-config source=running target=/" +
                             bench_gen::name_of(bench_gen::kModules - 1) + ":top"
                       : "--run-command=get-config source=running"};
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, 0);
            putenv(home.data());
            exec_args(args);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        client_cpu_s += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        std::string text = read_file(out);
        // A typed read of a module the session lacks never leaves the client.
        if (!WIFEXITED(status) || text.find("RPC Data Reply") == std::string::npos) {
            return "";
        }
        return text;
    }

    void empty_caches() {
        std::error_code ec;
        fs::remove_all(work + "/home/.velorin/.tessor_cache", ec);
        fs::remove_all(work + "/home/.velorin/.yanglib_cache", ec);
        fs::create_directories(work + "/home/.velorin/.tessor_cache", ec);
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void session_run(benchmark::State &state, bool empty) {
    Fixture &fx = fixture();
    if (!fx.ok) {
        state.SkipWithError("the test server did not start");
        return;
    }
    if (!empty && fx.run_client(fx.full, true).empty()) {   // warms both caches
        state.SkipWithError("the warming run failed");
        return;
    }
    unsigned long fetched = 0;
    const double cpu_before = fx.client_cpu_s;
    for (auto _ : state) {
        if (empty) {
            state.PauseTiming();
            fx.empty_caches();
            state.ResumeTiming();
        }
        unsigned long before = fx.full.get_schemas();
        if (fx.run_client(fx.full, true).empty()) {
            state.SkipWithError("the session was not usable (see the client's output)");
            break;
        }
        fetched += fx.full.get_schemas() - before;
    }
    const double per_run = state.iterations() > 0 ? double(fetched) / double(state.iterations()) : 0;
    state.counters["get_schema"] = per_run;
    state.counters["client_cpu_ms"] =
        state.iterations() > 0 ? (fx.client_cpu_s - cpu_before) * 1e3 / double(state.iterations()) : 0;
    if (empty ? per_run < bench_gen::kModules : per_run != 0) {
        state.SkipWithError("unexpected number of <get-schema> per run");
    }
}

void BM_Session_EmptyCache(benchmark::State &state) { session_run(state, true); }
void BM_Session_WarmCache(benchmark::State &state) { session_run(state, false); }

void BM_Session_NoModules(benchmark::State &state) {
    Fixture &fx = fixture();
    const double cpu_before = fx.client_cpu_s;
    for (auto _ : state) {
        if (fx.run_client(fx.plain, false).empty()) {
            state.SkipWithError("the session was not usable");
            break;
        }
    }
    state.counters["client_cpu_ms"] =
        state.iterations() > 0 ? (fx.client_cpu_s - cpu_before) * 1e3 / double(state.iterations()) : 0;
}

void BM_Libyang_Compile(benchmark::State &state) {
    std::string dir = fixture().modules.dir;
    bench_gen::libyang_compile_loop(state, &dir);
}

}  // namespace

BENCHMARK(BM_Session_EmptyCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)
    ->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Session_WarmCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)
    ->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Session_NoModules)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)
    ->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Libyang_Compile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)
    ->Repetitions(3)->ReportAggregatesOnly(true);

// The usual output, then the ratios of the medians in a few lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median" || r.error_occurred) {
                continue;
            }
            const std::string name = r.benchmark_name();
            const double t = r.GetAdjustedRealTime();
            auto cpu = r.counters.find("client_cpu_ms");
            const double client_cpu = cpu != r.counters.end() ? double(cpu->second) : 0;
            if (name.find("EmptyCache") != std::string::npos) empty = t;
            if (name.find("WarmCache") != std::string::npos) {
                warm = t;
                warm_cpu = client_cpu;
            }
            if (name.find("NoModules") != std::string::npos) {
                base = t;
                base_cpu = client_cpu;
            }
            if (name.find("Libyang_Compile") != std::string::npos) {
                libyang = t;
                libyang_cpu = r.GetAdjustedCPUTime();
            }
        }
    }
    double empty = 0, warm = 0, base = 0, libyang = 0;
    double warm_cpu = 0, base_cpu = 0, libyang_cpu = 0;  // ms
};

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.empty > 0 && reporter.warm > 0) {
        std::printf("usable session, empty / warm module cache (medians): %.2f\n",
                    reporter.empty / reporter.warm);
    }
    if (reporter.warm > 0 && reporter.base > 0 && reporter.libyang > 0) {
        std::printf("compile step (warm - no modules) / libyang compiling the same files: %.2f\n",
                    (reporter.warm - reporter.base) / reporter.libyang);
        std::printf("usable warm session / libyang compiling the same files: %.2f\n",
                    reporter.warm / reporter.libyang);
    }
    // Processor time is steadier on a busy machine: the client's own, from wait4.
    if (reporter.warm_cpu > 0 && reporter.base_cpu > 0 && reporter.libyang_cpu > 0) {
        std::printf("compile step in processor time (client's warm - no modules) / libyang's: "
                    "%.2f\n",
                    (reporter.warm_cpu - reporter.base_cpu) / reporter.libyang_cpu);
    }
    benchmark::Shutdown();
    return 0;
}
