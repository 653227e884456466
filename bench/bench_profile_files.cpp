// How the load and the save of each profile file grow with the file: users, devices,
// schema servers, event handlers, sessions (naming saved users, devices and event handlers,
// with groups), user variables and test suites. Each kind's file is made with N and with
// 10N entries (N is PROFILE_FILES_COUNT, 5,000 when unset), then loaded and saved through
// the engine's own load and save functions.
//
// Equal work: the two files of one kind differ only in the number of entries (the same
// entry shapes, names of the same form), so each ratio line, time at 10N over time at N,
// is the growth factor of that step: about 10 is linear, about 100 quadratic (processor
// time: on a shared machine the wall time measures the other programs too, and a save's
// fsync would add a fixed wait to both sizes). The
// set-up of each line (writing the file, loading what a sessions file names) and the
// freeing of the loaded records are outside the times; each load is checked to have taken
// every entry.
//
// The sessions file holds, per N sessions, N/10 groups of ten members and one group of
// all of them, so that a look-up per member or per group would show.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "bench_tessor_home.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_devices.h"
#include "pemb/tessor_event_handlers.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_schema_servers.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_users.h"
#include "pemb/tessor_uservars.h"
#include "qorv/runstack.h"
#include "qorv/var.h"

namespace {

const char *const kBench = "bench_profile_files";

int base_count() {
    const char *env = std::getenv("PROFILE_FILES_COUNT");
    const int n = env != nullptr ? std::atoi(env) : 0;
    return n > 0 ? n : 5000;
}

server_cb_t *engine() { return bench::start_engine(kBench); }

std::string num(int i) { return std::to_string(i); }

dlq_hdrT *globals(server_cb_t *cb) {
    return runstack_get_que(cb->runstack_context, RUNSTACK_QUE_GLOBAL);
}

size_t global_count(server_cb_t *cb) {
    size_t n = 0;
    for (auto *var = static_cast<qorv_var_t *>(dlq_firstEntry(globals(cb))); var != nullptr;
         var = static_cast<qorv_var_t *>(dlq_nextEntry(var))) {
        n += var->vartype == VAR_TYP_GLOBAL ? 1 : 0;
    }
    return n;
}

size_t suite_count(server_cb_t *cb) { return dlq_count(&cb->ut_context.suiteQ); }

void clear_suites(server_cb_t *cb) {
    tessor_ut_cleanup(cb);
    tessor_ut_init(cb);
}

void clear_sessions(server_cb_t *cb) {
    group_session_cleanup(cb);
    group_session_init(cb);
    clean_session_cfgQ(cb);
}

// One kind of file: how to write it with n entries, load it, save it, clear what it
// loaded, and how many records a whole load makes.
struct FileKind {
    std::string name;
    std::function<std::string(int n)> text;
    std::function<status_t(server_cb_t *, const std::string &)> load;
    std::function<status_t(server_cb_t *, const std::string &)> save;
    std::function<void(server_cb_t *)> clear;
    std::function<size_t(server_cb_t *)> count;
    std::function<size_t(int n)> expected;
    // What the file names and must be loaded first (the sessions' users, devices, handlers).
    std::function<void(server_cb_t *, int n)> before = [](server_cb_t *, int) {};
};

std::string users_text(int n) {
    std::string t = "saved-users {\n";
    for (int i = 0; i < n; ++i) {
        t += "  userid u" + num(i) + " {\n    user name" + num(i) + "\n    password pw-" + num(i) +
             "\n    ssl-fallback-ok true\n  }\n";
    }
    return t + "}\n";
}

std::string devices_text(int n) {
    std::string t = "saved-devices {\n";
    for (int i = 0; i < n; ++i) {
        t += "  device d" + num(i) + " {\n    server host" + num(i) +
             ".example.net\n    ncport 830\n  }\n";
    }
    return t + "}\n";
}

std::string handlers_text(int n) {
    std::string t = "saved-event-handlers {\n";
    for (int i = 0; i < n; ++i) {
        t += "  eventid e" + num(i) + " {\n    module-name ietf-netconf-notifications\n"
             "    event-name netconf-config-change\n    shell-script /bin/true\n  }\n";
    }
    return t + "}\n";
}

std::string sessions_text(int n) {
    std::string t = "saved-sessions {\n";
    for (int i = 0; i < n; ++i) {
        t += "  session s" + num(i) + " {\n    device d" + num(i) + "\n    userid u" + num(i) +
             "\n    use-event-handler e" + num(i) + "\n  }\n";
    }
    for (int g = 0; g < n / 10; ++g) {
        t += "  group g" + num(g) + " {\n";
        for (int i = g * 10; i < g * 10 + 10; ++i) {
            t += "    session s" + num(i) + "\n";
        }
        t += "  }\n";
    }
    t += "  group all {\n";
    for (int i = 0; i < n; ++i) {
        t += "    session s" + num(i) + "\n";
    }
    return t + "  }\n}\n";
}

std::string uservars_text(int n) {
    std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<vars xmlns=\"urn:velorin:params:xml:ns:yang:tessor\">\n";
    for (int i = 0; i < n; ++i) {
        t += "  <var>\n    <name>v" + num(i) + "</name>\n    <value>value " + num(i) +
             "</value>\n  </var>\n";
    }
    return t + "</vars>\n";
}

// n suites of one test of one step, a suite of n tests and a test of n steps.
std::string suites_text(int n) {
    std::string t = "test-suites {\n";
    for (int i = 0; i < n; ++i) {
        t += "  test-suite s" + num(i) + " {\n    run-test t\n    test t {\n"
             "      step p {\n        command \"sget /system\"\n      }\n    }\n  }\n";
    }
    t += "  test-suite wide {\n    run-test t0\n";
    for (int i = 0; i < n; ++i) {
        t += "    test t" + num(i) + " {\n      step p {\n        command commit\n      }\n    }\n";
    }
    t += "  }\n  test-suite long {\n    run-test t\n    test t {\n";
    for (int i = 0; i < n; ++i) {
        t += "      step p" + num(i) + " {\n        command commit\n      }\n";
    }
    return t + "    }\n  }\n}\n";
}

template <typename Load>
std::function<status_t(server_cb_t *, const std::string &)> by_file(Load load) {
    return [load](server_cb_t *cb, const std::string &file) { return load(cb, X(file.c_str()), true); };
}

std::function<status_t(server_cb_t *, const std::string &)> saver(
    status_t (*save)(server_cb_t *, const xmlChar *)) {
    return [save](server_cb_t *cb, const std::string &file) { return save(cb, X(file.c_str())); };
}

std::string file_of(const std::string &kind, int n) {
    return bench::home_file(kind + "-" + num(n) + ".conf");
}

// Write the file of 'kind' with n entries once.
const std::string &made_file(const std::string &kind, int n,
                             const std::function<std::string(int)> &text) {
    static std::map<std::string, std::string> made;
    const std::string key = kind + "-" + num(n);
    auto it = made.find(key);
    if (it == made.end()) {
        const std::string path = file_of(kind, n);
        std::ofstream(path) << text(n);
        it = made.emplace(key, path).first;
    }
    return it->second;
}

void load_named(server_cb_t *cb, int n) {
    clean_user_cfgQ(cb);
    clean_device_cfgQ(cb);
    clean_event_handler_cfgQ(cb);
    if (load_users(cb, X(made_file("users", n, users_text).c_str()), true) != STATUS_OK ||
        load_devices(cb, X(made_file("devices", n, devices_text).c_str()), true) != STATUS_OK ||
        load_event_handlers(cb, X(made_file("handlers", n, handlers_text).c_str()), true) !=
            STATUS_OK) {
        bench::fail_setup(kBench, "the users, devices or handlers a sessions file names did not load");
    }
}

std::vector<FileKind> &kinds() {
    static std::vector<FileKind> all = [] {
        std::vector<FileKind> k;
        k.push_back({"users", users_text, by_file(load_users), saver(save_users),
                     clean_user_cfgQ, [](server_cb_t *cb) { return size_t(dlq_count(&cb->user_cfgQ)); },
                     [](int n) { return size_t(n); }});
        k.push_back({"devices", devices_text, by_file(load_devices), saver(save_devices),
                     clean_device_cfgQ, [](server_cb_t *cb) { return size_t(dlq_count(&cb->device_cfgQ)); },
                     [](int n) { return size_t(n); }});
        k.push_back({"schema-servers",
                     [](int n) {
                         std::string t = "saved-schema-servers {\n";
                         for (int i = 0; i < n; ++i) {
                             t += "  schema-server-id x" + num(i) + " {\n    user-id u" + num(i) +
                                  "\n    device-id d" + num(i) + "\n  }\n";
                         }
                         return t + "}\n";
                     },
                     by_file(load_schema_servers), saver(save_schema_servers), clean_schema_server_cfgQ,
                     [](server_cb_t *cb) { return size_t(dlq_count(&cb->schema_server_cfgQ)); },
                     [](int n) { return size_t(n); }});
        k.push_back({"event-handlers", handlers_text, by_file(load_event_handlers),
                     saver(save_event_handlers), clean_event_handler_cfgQ,
                     [](server_cb_t *cb) { return size_t(dlq_count(&cb->event_handler_cfgQ)); },
                     [](int n) { return size_t(n); }});
        FileKind sessions{"sessions", sessions_text, by_file(load_sessions), saver(save_sessions),
                          clear_sessions,
                          [](server_cb_t *cb) {
                              tessor_group_context_t *ctx = get_group_context(cb);
                              return size_t(dlq_count(&cb->session_cfgQ)) +
                                     (ctx != nullptr ? dlq_count(&ctx->groupQ) : 0);
                          },
                          [](int n) { return size_t(n + n / 10 + 1); }};
        sessions.before = load_named;
        k.push_back(sessions);
        k.push_back({"uservars", uservars_text, by_file(load_uservars), saver(save_uservars),
                     [](server_cb_t *cb) { var_clean_type_from_varQ(globals(cb), VAR_TYP_GLOBAL); },
                     global_count, [](int n) { return size_t(n); }});
        k.push_back({"test-suites", suites_text,
                     [](server_cb_t *cb, const std::string &file) {
                         return tessor_ut_load(cb, X(file.c_str()), true);
                     },
                     saver(tessor_ut_save), clear_suites, suite_count,
                     [](int n) { return size_t(n + 2); }});
        return k;
    }();
    return all;
}

void run_load(benchmark::State &state, const FileKind &kind, int n) {
    server_cb_t *cb = engine();
    kind.before(cb, n);
    const std::string file = made_file(kind.name, n, kind.text);
    kind.clear(cb);
    for (auto _ : state) {
        if (kind.load(cb, file) != STATUS_OK) {
            state.SkipWithError("load failed");
            break;
        }
        state.PauseTiming();
        const bool whole = kind.count(cb) == kind.expected(n);
        kind.clear(cb);
        state.ResumeTiming();
        if (!whole) {
            state.SkipWithError("the load lost entries");
            break;
        }
    }
}

void run_save(benchmark::State &state, const FileKind &kind, int n) {
    server_cb_t *cb = engine();
    kind.before(cb, n);
    kind.clear(cb);
    if (kind.load(cb, made_file(kind.name, n, kind.text)) != STATUS_OK) {
        state.SkipWithError("load failed");
        return;
    }
    const std::string out = bench::home_file(kind.name + "-saved.conf");
    for (auto _ : state) {
        if (kind.save(cb, out) != STATUS_OK) {
            state.SkipWithError("save failed");
            break;
        }
    }
    kind.clear(cb);
}

std::string line_name(const std::string &kind, const char *op, int n) {
    return kind + "_" + op + "_" + num(n);
}

}  // namespace

int main(int argc, char **argv) {
    const int n = base_count();
    std::vector<bench::Ratio> ratios;
    for (const FileKind &kind : kinds()) {
        for (const char *op : {"load", "save"}) {
            for (int size : {n, 10 * n}) {
                benchmark::RegisterBenchmark(line_name(kind.name, op, size).c_str(),
                                             [&kind, op, size](benchmark::State &state) {
                                                 if (op[0] == 'l') {
                                                     run_load(state, kind, size);
                                                 } else {
                                                     run_save(state, kind, size);
                                                 }
                                             })
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(2)
                    ->Repetitions(3);
            }
            ratios.push_back({kind.name + " " + op + " x10", {line_name(kind.name, op, 10 * n)},
                              {line_name(kind.name, op, n)}});
        }
    }
    const int rc = bench::run_with_ratios(argc, argv, ratios, [] { engine(); }, true);
    bench::stop_engine();
    return rc;
}
