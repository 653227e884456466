// The benches that drive a started engine: a private folder removed at the end, the engine
// started in client mode with the test modules and its printing sent to /dev/null (the
// report goes to a copy of standard output), and its first session connected to the NETCONF
// test server over TCP.
#ifndef VELORIN_BENCH_ENGINE_H
#define VELORIN_BENCH_ENGINE_H

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "mgr/mgr.h"
#include "mgr/mgr_io.h"
#include "pemb/tessor.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_vars.h"
#include "qorv/qorvmod.h"
#include "test_netconf_server.h"

namespace bench_engine {

struct Folder {
    std::filesystem::path path;
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

struct Engine {
    server_cb_t *server_cb = nullptr;
    session_cb_t *session_cb = nullptr;

    status_t run(const std::string &text) {
        std::vector<xmlChar> line(text.begin(), text.end());
        line.push_back(0);
        return tessor_run_line(server_cb, session_cb, line.data(), false);
    }

    bool idle() const {
        return session_cb->state == MGR_STATE_READY && session_cb->ready &&
               session_cb->command_mode == CMD_MODE_NONE;
    }

    // Runs the event loop until pred holds; false when the session ends or time runs out.
    template <typename Pred>
    bool step_until(Pred pred, int seconds = 300) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!pred()) {
            if (session_cb->state <= MGR_STATE_IDLE || std::chrono::steady_clock::now() > end) {
                return false;
            }
            mgr_io_step_t step = {};
            mgr_io_run_one(true, &step);
        }
        return true;
    }

    bool wait_idle(int seconds = 120) {
        return step_until([this] { return idle(); }, seconds);
    }
};

// The test modules, as the benches that show or edit data load them.
inline const std::vector<std::string> kTestModules = {
    "--module=velorin-test", "--module=ietf-interfaces", "--module=iana-if-type"};

// Starts the engine as 'program' with HOME in 'home' (created), the benches' module path and
// the 'extra' arguments. The bench steps the loop itself: no terminal is read, nothing is
// asked. Standard output is the caller's to redirect first.
inline status_t init_engine(const std::filesystem::path &home, const char *program,
                            program_mode_t mode, const std::vector<std::string> &extra,
                            log_debug_t level) {
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    qorvmod_setup_quibdir_force(reinterpret_cast<const xmlChar *>((home / ".velorin").c_str()));
    std::vector<std::string> args = {program, "--no-config",
                                     std::string("--modpath=") + VELORIN_BENCH_YANG_DIRS};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    bool quick = false;
    status_t res =
        tessor_init(static_cast<int>(args.size()), argv.data(), mode, &quick, false, level, nullptr);
    if (res == STATUS_OK) {
        tessor_vars_get_cfgvars()->batchmode = true;
        mgr_io_set_stdin_handler(nullptr);
    }
    return res;
}

// Starts the engine with HOME in 'folder' and fills 'e'; the report stream, or NULL with a
// message on standard error when the engine did not start.
inline FILE *start_engine(const Folder &folder, Engine *e) {
    std::fflush(stdout);
    FILE *report = fdopen(dup(STDOUT_FILENO), "w");
    if (report == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) {
        return nullptr;
    }
    if (init_engine(folder.path / "home", "tessor", PROG_MODE_CLIENT, kTestModules,
                    LOG_LEVEL_WARN) != STATUS_OK) {
        std::fprintf(report, "the engine did not start\n");
        return nullptr;
    }
    e->server_cb = get_default_server_cb();
    e->session_cb = e->server_cb != nullptr ? e->server_cb->cur_session_cb : nullptr;
    return e->session_cb != nullptr ? report : nullptr;
}

// The connect line for the test server's TCP port.
inline std::string connect_line(const velorin::testing::NetconfServer &server) {
    return "connect server=127.0.0.1 user=" + server.user() + " password=" + server.password() +
           " ncport=" + std::to_string(server.tcp_port()) + " transport=tcp";
}

}  // namespace bench_engine

#endif
