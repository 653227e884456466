// Shared set-up of the fuzz targets that need the whole engine: started once per
// process with --no-config and HOME in a fresh temporary folder (the module search finds
// the shipped modules through VELORIN_SOURCE_DIR or the installed folder). Output goes
// nowhere: the targets check results, not messages. The folder goes when the fuzzer ends
// (libFuzzer leaves through exit() when its time or run count is up).
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/qorvmod.h"

namespace pemb_fuzz {

// The engine's HOME, removed at exit.
inline std::string &home_folder() {
    static std::string dir;
    return dir;
}

inline void remove_home_folder() {
    if (!home_folder().empty()) {
        std::error_code ec;
        std::filesystem::remove_all(home_folder(), ec);
    }
}

inline server_cb_t *engine() {
    static server_cb_t *server_cb = [] {
        char tmpl[] = "/tmp/pemb_fuzz_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            abort();
        }
        home_folder() = tmpl;
        atexit(remove_home_folder);
        setenv("HOME", tmpl, 1);
        static char arg0[] = "tessor";
        static char arg1[] = "--no-config";
        static char arg2[] = "--batch-mode";
        static char arg3[] = "--log-level=off";
        static char *argv[] = {arg0, arg1, arg2, arg3, nullptr};
        bool quick = false;
        if (tessor_init(4, argv, PROG_MODE_CLIENT, &quick, false, LOG_LEVEL_OFF, nullptr) !=
            STATUS_OK) {
            abort();
        }
        return get_default_server_cb();
    }();
    return server_cb;
}

// The fuzz input as a terminated, modifiable line (cut at the first NUL).
inline std::vector<xmlChar> line_of(const uint8_t *data, size_t size) {
    std::vector<xmlChar> line(data, data + size);
    line.push_back(0);
    line.resize(strlen(reinterpret_cast<const char *>(line.data())) + 1);
    return line;
}

}  // namespace pemb_fuzz
