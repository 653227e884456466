// Benchmark: output pipes on a large command output, the engine's capture path side by
// side with grep in the same run.
//
//   bench_pipe [--benchmark_filter=...]
//
// The text: 100,000 lines of a reply-like listing (about 3.5 MB). Equal work on both
// sides: the text is written into a file, filtered, and the selected lines go to
// /dev/null (or to a fresh file for redirect):
// - ours: the whole text is printed while the engine captures it into its capture file
//   (prep_session_output), then finish_session_output replays the file line by line
//   through the pipe filters and prints or redirects the selected lines;
// - reference: the text is written into a file, then grep reads it and prints the
//   selected lines ("| include word" against `grep -F`, "| include regex" against
//   `grep -E`, "| include word | redirect file" against `grep -F word > file`); the
//   reference includes starting grep, which is its cost of use.
// Before timing, the selected lines of each pair are compared once (they must be equal).
// The second expression's plain texts ("mtu 1", " state") are on every line, so libxml2
// matches every line: the case without help from the required-text check.
//
// Goal: the capture path within a small factor of grep; the ratio lines print our time over
// grep's (lower is better; 1 means as fast), within 1.2 on the every-line case. That case
// runs twice: by wall time, and by processor time (ours in this process; grep's in the
// shell and grep it starts, with this process's writing of the file), the figure to read
// on a loaded machine.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_ratio.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_pipe.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_term.h"
#include "qorv/log.h"
#include "qorv/qorvmod.h"

namespace {

namespace fs = std::filesystem;

struct Setup {
    fs::path root;
    fs::path text_file;
    std::string text;
    server_cb_t *server_cb = nullptr;
    session_cb_t *session_cb = nullptr;
    bool ok = false;

    Setup() {
        char tmpl[] = "/tmp/bench_pipe_XXXXXX";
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
        std::ostringstream out;
        for (int i = 0; i < 100000; ++i) {
            out << "  interface eth" << i % 97 << " mtu " << 1500 + i % 13 << " state "
                << (i % 7 == 0 ? "down" : "up") << " id " << i << "\n";
        }
        text = out.str();
        text_file = root / "text.txt";
        std::ofstream(text_file) << text;
        ok = session_cb != nullptr;
    }

    ~Setup() {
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

// Our side: print the text under capture, then replay it through the pipe.
bool run_ours(const std::string &pipe, const fs::path &stdout_to) {
    Setup &s = setup();
    std::string line = "quit " + pipe;
    std::string buf = line;
    if (tessor_pipe_check_save(s.session_cb, reinterpret_cast<xmlChar *>(&buf[0])) != STATUS_OK) {
        return false;
    }
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int target = open(stdout_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(target, STDOUT_FILENO);
    close(target);
    bool ok = prep_session_output(s.server_cb, s.session_cb, X("quit"), 0) == STATUS_OK;
    if (ok) {
        log_stdout("%s", s.text.c_str());
        ok = finish_session_output(s.server_cb, s.session_cb, STATUS_OK) == STATUS_OK;
    }
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return ok;
}

bool run_grep(const std::string &args, const fs::path &out) {
    Setup &s = setup();
    std::ofstream(s.text_file) << s.text;
    const std::string cmd = "grep " + args + " " + s.text_file.string() + " > " + out.string();
    return system(cmd.c_str()) == 0;
}

std::string slurp(const fs::path &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Our replay prints "\n\n" before the first selected line.
bool same_selection(const std::string &pipe, const std::string &grep_args) {
    Setup &s = setup();
    const fs::path a = s.root / "ours.txt";
    const fs::path b = s.root / "grep.txt";
    if (!run_ours(pipe, a) || !run_grep(grep_args, b)) {
        return false;
    }
    std::string ours = slurp(a);
    if (ours.rfind("\n\n", 0) == 0) {
        ours.erase(0, 2);
    }
    return ours == slurp(b) && !ours.empty();
}

void bench_ours(benchmark::State &state, const std::string &pipe, const std::string &grep_args) {
    if (!setup().ok || !same_selection(pipe, grep_args)) {
        state.SkipWithError("set-up failed or the selections differ");
        return;
    }
    for (auto _ : state) {
        run_ours(pipe, "/dev/null");
    }
}

void bench_grep(benchmark::State &state, const std::string &grep_args) {
    if (!setup().ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        run_grep(grep_args, "/dev/null");
    }
}

void BM_IncludeWord_Ours(benchmark::State &state) {
    bench_ours(state, "| include eth42", "-F eth42");
}
void BM_IncludeWord_GrepF(benchmark::State &state) { bench_grep(state, "-F eth42"); }
void BM_IncludeRegex_Ours(benchmark::State &state) {
    bench_ours(state, "| include eth4[0-9].*down", "-E 'eth4[0-9].*down'");
}
void BM_IncludeRegex_GrepE(benchmark::State &state) { bench_grep(state, "-E 'eth4[0-9].*down'"); }
void BM_IncludeRegexEveryLine_Ours(benchmark::State &state) {
    bench_ours(state, "| include 'mtu 1[0-9]+ state'", "-E 'mtu 1[0-9]+ state'");
}
void BM_IncludeRegexEveryLine_GrepE(benchmark::State &state) {
    bench_grep(state, "-E 'mtu 1[0-9]+ state'");
}

// Processor time of one run: ours in this process, grep's in the children it waits for
// (the shell and grep, started apart as above).
double processor_seconds(int who) {
    rusage ru{};
    getrusage(who, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The every-line pair again, timed by processor time (a loaded machine stretches the
// wall time of starting grep most).
void BM_IncludeRegexEveryLineCpu_Ours(benchmark::State &state) {
    const std::string pipe = "| include 'mtu 1[0-9]+ state'";
    if (!setup().ok || !same_selection(pipe, "-E 'mtu 1[0-9]+ state'")) {
        state.SkipWithError("set-up failed or the selections differ");
        return;
    }
    for (auto _ : state) {
        const double before = processor_seconds(RUSAGE_SELF);
        run_ours(pipe, "/dev/null");
        state.SetIterationTime(processor_seconds(RUSAGE_SELF) - before);
    }
}
void BM_IncludeRegexEveryLineCpu_GrepE(benchmark::State &state) {
    if (!setup().ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        // Writing the file is this process's part of the reference.
        const double self = processor_seconds(RUSAGE_SELF);
        const double children = processor_seconds(RUSAGE_CHILDREN);
        run_grep("-E 'mtu 1[0-9]+ state'", "/dev/null");
        state.SetIterationTime(processor_seconds(RUSAGE_SELF) - self +
                               processor_seconds(RUSAGE_CHILDREN) - children);
    }
}

void BM_Redirect_Ours(benchmark::State &state) {
    Setup &s = setup();
    const fs::path file = s.root / "redirect.txt";
    fs::remove(file);
    if (!s.ok || !run_ours("| include eth42 | redirect " + file.string(), "/dev/null") ||
        !run_grep("-F eth42", s.root / "grep.txt") || slurp(file) != slurp(s.root / "grep.txt")) {
        state.SkipWithError("set-up failed or the redirected lines differ");
        return;
    }
    for (auto _ : state) {
        fs::remove(file);
        run_ours("| include eth42 | redirect " + file.string(), "/dev/null");
    }
}
void BM_Redirect_Grep(benchmark::State &state) {
    Setup &s = setup();
    const fs::path file = s.root / "redirect-grep.txt";
    for (auto _ : state) {
        run_grep("-F eth42", file);
    }
}

BENCHMARK(BM_IncludeWord_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncludeWord_GrepF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncludeRegex_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncludeRegex_GrepE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncludeRegexEveryLine_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncludeRegexEveryLine_GrepE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IncludeRegexEveryLineCpu_Ours)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_IncludeRegexEveryLineCpu_GrepE)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Redirect_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Redirect_Grep)->Unit(benchmark::kMillisecond);

}  // namespace

// The engine starts ahead of the table, so what it prints stays out of it.
int main(int argc, char **argv) {
    return bench::run_with_ratios(
        argc, argv,
        {{"include word", {"BM_IncludeWord_Ours"}, {"BM_IncludeWord_GrepF"}},
         {"include regex", {"BM_IncludeRegex_Ours"}, {"BM_IncludeRegex_GrepE"}},
         {"include regex, every line passes", {"BM_IncludeRegexEveryLine_Ours"},
          {"BM_IncludeRegexEveryLine_GrepE"}},
         {"include regex, every line passes, processor time", {"BM_IncludeRegexEveryLineCpu_Ours"},
          {"BM_IncludeRegexEveryLineCpu_GrepE"}},
         {"redirect", {"BM_Redirect_Ours"}, {"BM_Redirect_Grep"}}},
        [] { setup(); });
}
