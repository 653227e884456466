// The engine started in this process for the benches that drive it: a private HOME (a
// temporary folder removed when the program ends, a failed set-up included), no
// configuration file, batch mode. main stops the engine with stop_engine(), ahead of the
// static objects the engine uses.
#ifndef VELORIN_BENCH_BENCH_TESSOR_HOME_H
#define VELORIN_BENCH_BENCH_TESSOR_HOME_H

#include <malloc.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "qorv/log.h"

namespace bench {

struct TessorHome {
    std::filesystem::path dir;
    bool started = false;
    ~TessorHome() {
        std::error_code ec;
        if (!dir.empty()) {
            std::filesystem::remove_all(dir, ec);
        }
    }
};

inline TessorHome &tessor_home() {
    static TessorHome h;
    return h;
}

[[noreturn]] inline void fail_setup(const char *bench, const std::string &why) {
    std::fprintf(stderr, "%s: %s\n", bench, why.c_str());
    std::exit(1);
}

// Start the engine once; 'bench' names the program in a set-up failure.
inline server_cb_t *start_engine(const char *bench) {
    TessorHome &home = tessor_home();
    if (!home.started) {
        // Freed memory stays with the process: otherwise a step's time depends on whether
        // the step before it gave its pages back (each step then faults them in again).
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
        char tmpl[] = "/tmp/bench_tessor_home_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            fail_setup(bench, "cannot make a temporary folder");
        }
        home.dir = tmpl;
        setenv("HOME", tmpl, 1);
        static char arg0[] = "tessor";
        static char arg1[] = "--no-config";
        static char arg2[] = "--batch-mode";
        static char *argv[] = {arg0, arg1, arg2, nullptr};
        bool quick = false;
        if (tessor_init(3, argv, PROG_MODE_CLIENT, &quick, false, LOG_LEVEL_ERROR, nullptr) !=
            STATUS_OK) {
            fail_setup(bench, "the engine did not start");
        }
        home.started = true;
    }
    return get_default_server_cb();
}

inline void stop_engine() {
    if (tessor_home().started) {
        tessor_cleanup();
        tessor_home().started = false;
    }
}

inline std::string home_file(const std::string &name) {
    return (tessor_home().dir / name).string();
}

inline std::string file_text(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace bench

#endif
