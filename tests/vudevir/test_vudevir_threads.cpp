// The engine object across threads: destroyed from a callback on its own background
// thread, a host thread writing settings while the background thread serves a NETCONF
// session (the case the ThreadSanitizer build checks), and an engine that is not in
// library mode, whose variables and settings all refuse with 7.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "mgr/mgr.h"
#include "pemb/api_vudevir.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_register_rsp.h"
#include "pemb/tessor_session_cb.h"
#include "test_netconf_server.h"
#include "test_support/log_check.h"
#include "vudevir_host.h"

namespace fs = std::filesystem;

namespace {

using quib::StatusFailure;
using quib::VudeVIR;

// A generous ceiling on waits for an event; never what decides a result.
constexpr auto kCeiling = std::chrono::seconds(120);

bool wait_until(const std::function<bool()> &done) {
    const auto end = std::chrono::steady_clock::now() + kCeiling;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class VudevirThreads : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vudevir_threads_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        home_ = tmpl;
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(home_); }

    fs::path home_;
};

// ---- destroyed from a callback on the background thread ----

std::atomic<VudeVIR *> victim{nullptr};
std::atomic<bool> destroyed_on_loop_thread{false};
std::atomic<std::thread::id> loop_thread{};

// The manager loop calls this on every pass, on the engine's background thread.
void destroy_from_the_loop() {
    loop_thread = std::this_thread::get_id();
    VudeVIR *engine = victim.exchange(nullptr);
    if (engine == nullptr) return;
    delete engine;
    destroyed_on_loop_thread = true;
}

TEST_F(VudevirThreads, DestroyedFromItsOwnThreadItRefusesToJoinAndStillStops) {
    VudeVIR *engine = new VudeVIR(0, nullptr, PROG_MODE_CLIENT);
    engine->timeout(17);
    vtest::expect_logged_error("cannot be stopped from its own thread");
    victim = engine;
    {
        auto lock = VudeVIR::_lock();
        mgr_io_set_stdin_handler(destroy_from_the_loop);
    }
    // The delete returned on that thread (a join of itself would have hung it), the
    // object is gone at once, and the thread shuts the engine down after the step.
    ASSERT_TRUE(wait_until([] { return destroyed_on_loop_thread.load(); }));
    EXPECT_NE(loop_thread.load(), std::this_thread::get_id());
    EXPECT_EQ(VudeVIR::_get(), nullptr);
    EXPECT_THROW(VudeVIR::get(), std::logic_error);
    ASSERT_TRUE(wait_until([] { return !VudeVIR::_libraryMode(); }));
    // A new engine works.
    VudeVIR next(0, nullptr, PROG_MODE_CLIENT);
    next.timeout(18);
    EXPECT_EQ(next.timeout(), 18u);
}

// ---- settings written while the background thread serves a session ----

using vudevir_test::run_line;

// Connected, its modules known, and no command of its own running.
bool session_idle() {
    auto lock = VudeVIR::_lock();
    const session_cb_t *session_cb = get_cur_session_cb(get_default_server_cb());
    return session_cb->state == MGR_STATE_READY && session_cb->ready &&
           session_cb->command_mode == CMD_MODE_NONE;
}

// The NETCONF test server on plain TCP.
void start_tcp_server(velorin::testing::NetconfServer *server) {
    velorin::testing::NetconfServerOptions opts;
    opts.ssh = false;
    opts.tcp = true;
    std::string err;
    ASSERT_TRUE(server->start(opts, &err)) << err;
}

// The engine's default session connected to it, idle.
void connect_to(const velorin::testing::NetconfServer &server) {
    ASSERT_EQ(run_line("connect server=127.0.0.1 user=" + server.user() +
                       " password=" + server.password() +
                       " ncport=" + std::to_string(server.tcp_port()) + " transport=tcp"),
              STATUS_OK);
    ASSERT_TRUE(wait_until(session_idle));
}

TEST_F(VudevirThreads, HostThreadWritesSettingsWhileTheLoopServesASession) {
    velorin::testing::NetconfServer server;
    ASSERT_NO_FATAL_FAILURE(start_tcp_server(&server));

    VudeVIR engine(0, nullptr, PROG_MODE_CLIENT);
    ASSERT_NO_FATAL_FAILURE(connect_to(server));

    std::atomic<bool> done{false};
    std::atomic<unsigned> writes{0};
    std::thread writer([&] {
        for (unsigned i = 1; !done.load(); ++i) {
            engine.timeout(30 + i % 50);
            engine.indent(1 + i % 9);
            engine.fixOrder(i % 2 == 0);
            engine.global("writer-count", std::to_string(i));
            (void)engine.timeout();
            (void)engine.global("writer-count");
            ++writes;
        }
    });
    // Requests whose replies the background thread reads while the writer runs.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(run_line("get-config source=running"), STATUS_OK) << i;
        ASSERT_TRUE(wait_until(session_idle)) << i;
    }
    ASSERT_TRUE(wait_until([&] { return writes.load() > 20; }));
    done = true;
    writer.join();
    EXPECT_GE(engine.indent(), 1u);
    EXPECT_LE(engine.indent(), 9u);
    EXPECT_EQ(engine.global("writer-count"), quib::xstring(std::to_string(writes.load())));
}

// ---- a host's reply callbacks and init hook, set before the engine starts ----

std::atomic<int> host_init_runs{0};
std::atomic<int> first_calls{0};
std::atomic<int> second_calls{0};

status_t host_init() {
    ++host_init_runs;
    return STATUS_OK;
}
status_t second_callback(server_cb_t_ *, session_cb_t_ *, const xmlChar *, const xmlChar *,
                         response_type_t, const xmlChar *, val_value_t_ *, val_value_t_ *,
                         void *) {
    ++second_calls;
    return STATUS_OK;
}
// Takes the callback after it out of the registry while the walk stands on this one.
status_t first_callback(server_cb_t_ *, session_cb_t_ *, const xmlChar *, const xmlChar *,
                        response_type_t, const xmlChar *, val_value_t_ *, val_value_t_ *,
                        void *) {
    ++first_calls;
    pemb_rsp_unregister_callback(second_callback);
    return STATUS_OK;
}

TEST_F(VudevirThreads, AHostsInitHookAndCallbacksSetBeforeStartUp) {
    velorin::testing::NetconfServer server;
    ASSERT_NO_FATAL_FAILURE(start_tcp_server(&server));

    rsp_reg_init();
    get_pemb_rsp_reg_cb()->init_fn = host_init;
    ASSERT_EQ(pemb_rsp_register_callback(0, nullptr, first_callback, nullptr), STATUS_OK);
    ASSERT_EQ(pemb_rsp_register_callback(0, nullptr, second_callback, nullptr), STATUS_OK);
    VudeVIR engine(0, nullptr, PROG_MODE_CLIENT);
    EXPECT_EQ(host_init_runs.load(), 1);

    ASSERT_NO_FATAL_FAILURE(connect_to(server));
    for (int i = 0; i < 2; ++i) {
        const int before = first_calls.load();
        ASSERT_EQ(run_line("get-config source=running"), STATUS_OK) << i;
        ASSERT_TRUE(wait_until([&] { return first_calls.load() > before; })) << i;
        ASSERT_TRUE(wait_until(session_idle)) << i;
    }
    // The first reply's walk took the second callback out before reaching it.
    EXPECT_EQ(second_calls.load(), 0);
}

// ---- the loop asked for from a callback ----

std::atomic<int> nested_loops_refused{0};
std::atomic<int> loop_callbacks{0};

// A host's reply callback that steps the loop itself: the step it is in reads the very
// socket such a step would read.
status_t looping_callback(server_cb_t_ *, session_cb_t_ *, const xmlChar *, const xmlChar *,
                          response_type_t, const xmlChar *, val_value_t_ *, val_value_t_ *,
                          void *) {
    if (loop_callbacks++ == 0) {
        for (int i = 0; i < 3; ++i) {
            if (VudeVIR::_loop(false)) ++nested_loops_refused;
        }
    }
    return STATUS_OK;
}

TEST_F(VudevirThreads, ALoopStepFromACallbackIsRefusedAndTheReplyGoesOn) {
    velorin::testing::NetconfServer server;
    ASSERT_NO_FATAL_FAILURE(start_tcp_server(&server));
    vtest::expect_logged_error("mgr_io_run_one called from a callback of the manager loop");
    rsp_reg_init();
    ASSERT_EQ(pemb_rsp_register_callback(0, nullptr, looping_callback, nullptr), STATUS_OK);
    VudeVIR engine(0, nullptr, PROG_MODE_CLIENT);
    ASSERT_NO_FATAL_FAILURE(connect_to(server));
    const int before = loop_callbacks.load();
    ASSERT_EQ(run_line("get-config source=running"), STATUS_OK);
    ASSERT_TRUE(wait_until([&] { return loop_callbacks.load() > before; }));
    ASSERT_TRUE(wait_until(session_idle));
    EXPECT_EQ(nested_loops_refused.load(), 3);
    // The session serves the next request.
    const int after = loop_callbacks.load();
    ASSERT_EQ(run_line("get-config source=running"), STATUS_OK);
    ASSERT_TRUE(wait_until([&] { return loop_callbacks.load() > after; }));
    ASSERT_TRUE(wait_until(session_idle));
}

// ---- destroyed from a callback of the host's own loop ----

std::atomic<VudeVIR *> run_victim{nullptr};
bool get_sent = false;

status_t destroying_callback(server_cb_t_ *, session_cb_t_ *, const xmlChar *, const xmlChar *,
                             response_type_t, const xmlChar *, val_value_t_ *, val_value_t_ *,
                             void *) {
    delete run_victim.exchange(nullptr);
    return STATUS_OK;
}

// The host's command source: one request once the session is up.
void request_when_idle() {
    if (!get_sent && session_idle()) {
        get_sent = true;
        (void)run_line("get-config source=running");
    }
}

// The exit code is 0 when _run ended with the engine destroyed from a reply callback,
// the engine shut down after the step (a new one starts) and nothing read freed memory.
void destroyed_while_running(int port, const std::string &user, const std::string &password) {
    char arg0[] = "tessor";
    char arg1[] = "--no-config";
    char *argv[] = {arg0, arg1, nullptr};
    int code = 0;
    try {
        auto *engine = new VudeVIR(2, argv, PROG_MODE_CLIENT);
        mgr_io_set_stdin_handler(request_when_idle);
        if (run_line("connect server=127.0.0.1 user=" + user + " password=" + password +
                     " ncport=" + std::to_string(port) + " transport=tcp") != STATUS_OK) {
            code = 3;
        }
        if (pemb_rsp_register_callback(0, nullptr, destroying_callback, nullptr) != STATUS_OK) {
            code = code ? code : 7;
        }
        run_victim = engine;
        engine->_run();
        if (run_victim.load() != nullptr || VudeVIR::_get() != nullptr) code = code ? code : 4;
        VudeVIR next(0, nullptr, PROG_MODE_CLIENT);
        next.timeout(19);
        if (next.timeout() != 19u) code = code ? code : 5;
    } catch (...) {
        code = 6;
    }
    std::_Exit(code);
}

TEST_F(VudevirThreads, DestroyedFromACallbackOfTheHostsLoopItStopsAfterTheStep) {
    velorin::testing::NetconfServer server;
    ASSERT_NO_FATAL_FAILURE(start_tcp_server(&server));
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(destroyed_while_running(server.tcp_port(), server.user(), server.password()),
                ::testing::ExitedWithCode(0), "");
}

// ---- not library mode: no session handle ----

// The exit code is 0 when every variable call and setting refused with 7.
void non_library_engine() {
    char arg0[] = "tessor";
    char arg1[] = "--no-config";
    char *argv[] = {arg0, arg1, nullptr};
    int code = 0;
    try {
        VudeVIR engine(2, argv, PROG_MODE_CLIENT);
        if (VudeVIR::_libraryMode()) code = 3;
        const std::function<void()> calls[] = {
            [&] { (void)engine.local("x"); },
            [&] { (void)engine.local("x", "1"); },
            [&] { (void)engine.global("timeout"); },
            [&] { (void)engine.global("x", "1"); },
            [&] { (void)engine._set("x", "1"); },
            [&] { engine.timeout(5); },
            [&] { (void)engine.timeout(); },
            [&] { engine.autoHistory(true); },
            [&] { (void)engine.displayMode(); },
        };
        for (const auto &call : calls) {
            try {
                call();
                code = code == 0 ? 4 : code;
            } catch (const StatusFailure &e) {
                if (e.status() != STATUS_INTERNAL_WRONG_INIT_SEQUENCE) code = 5;
            }
        }
    } catch (...) {
        code = 6;
    }
    std::_Exit(code);
}

TEST_F(VudevirThreads, AnEngineNotInLibraryModeRefusesVariablesAndSettingsWith7) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(non_library_engine(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
