// The engine object in library mode: start and stop, the background thread, the typed
// settings, disableCommand and the host's call-home listener. Each test starts its own
// engine (ctest runs each in its own process; run together they follow each other).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pemb/api_vudevir.h"
#include "pemb/tessor_callhome.h"
#include "pemb/tessor_cli_util.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_cmdlang.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_users.h"
#include "quib/detail/engine_hooks.h"
#include "test_support/log_check.h"
#include "vudevir_host.h"

namespace fs = std::filesystem;

namespace {

using quib::StatusFailure;
using quib::VudeVIR;
using quib::xstring;

// A private HOME for the engine's per-user files.
class Vudevir : public ::testing::Test {
protected:
    void SetUp() override {
        const char *old = getenv("HOME");
        old_home_ = old != nullptr ? old : "";
        std::string tmpl = "/tmp/vudevir_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        home_ = tmpl;
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        engine_.reset();
        fs::remove_all(home_);
        setenv("HOME", old_home_.c_str(), 1);
    }
    void start() { engine_ = std::make_unique<VudeVIR>(0, nullptr, PROG_MODE_CLIENT); }

    std::unique_ptr<VudeVIR> engine_;
    fs::path home_;
    std::string old_home_;
};

status_t status_of(const std::function<void()> &fn) {
    try {
        fn();
    } catch (const StatusFailure &e) {
        return e.status();
    }
    return STATUS_OK;
}

TEST_F(Vudevir, OneEngineAtATimeAndANewOneAfterTheFirstIsGone) {
    // The empty object of a direct tessor_init would make this test meaningless.
    ASSERT_EQ(VudeVIR::_get(), nullptr);
    EXPECT_THROW(VudeVIR::get(), std::logic_error);
    start();
    EXPECT_EQ(&VudeVIR::get(), engine_.get());
    EXPECT_TRUE(VudeVIR::_libraryMode());
    try {
        VudeVIR second(0, nullptr, PROG_MODE_CLIENT);
        FAIL() << "a second engine was made";
    } catch (const StatusFailure &e) {
        EXPECT_EQ(e.status(), STATUS_INTERNAL_TOO_MANY_ENTRIES);
        EXPECT_EQ(std::string(e.what()),
                  "a VudeVIR object already exists, can't create a second ('" +
                      e.statusString() + "')");
        EXPECT_FALSE(e.statusString().empty());
    }
    // The first is untouched.
    engine_->timeout(42);
    EXPECT_EQ(engine_->timeout(), 42u);
    engine_.reset();
    EXPECT_EQ(VudeVIR::_get(), nullptr);
    EXPECT_FALSE(VudeVIR::_libraryMode());
    start();
    engine_->timeout(43);
    EXPECT_EQ(engine_->timeout(), 43u);
}

TEST_F(Vudevir, BoolSettingsRoundTripThroughTheirVariables) {
    start();
    struct Case {
        const char *var;
        void (VudeVIR::*set)(bool);
        bool (VudeVIR::*get)() const;
    } cases[] = {
#define CASE(method, var) {var, &VudeVIR::method, &VudeVIR::method},
        PEMB_VUDEVIR_BOOL_SETTINGS(CASE)
#undef CASE
    };
    for (const Case &c : cases) {
        for (bool on : {true, false, true}) {
            (engine_.get()->*c.set)(on);
            EXPECT_EQ(engine_->global(c.var), xstring(on ? "true" : "false")) << c.var;
            EXPECT_EQ((engine_.get()->*c.get)(), on) << c.var;
        }
    }
}

TEST_F(Vudevir, ValueSettingsWriteTheirTextsAndRangesGuardThem) {
    start();
    engine_->logLevel(quib::loglevel::debug2);
    EXPECT_EQ(engine_->global("log-level"), xstring("debug2"));
    EXPECT_EQ(engine_->logLevel(), quib::loglevel::debug2);
    engine_->_logLevel("info");
    EXPECT_EQ(engine_->logLevel(), quib::loglevel::info);
    engine_->matchNames(quib::matchnames::one_nocase);
    EXPECT_EQ(engine_->global("match-names"), xstring("one-nocase"));
    EXPECT_EQ(engine_->matchNames(), quib::matchnames::one_nocase);
    engine_->promptType(quib::prompttype::full);
    EXPECT_EQ(engine_->promptType(), quib::prompttype::full);
    engine_->defaultModule("ietf-interfaces");
    EXPECT_EQ(engine_->defaultModule(), xstring("ietf-interfaces"));
    engine_->timeout(120);
    EXPECT_EQ(engine_->global("timeout"), xstring("120"));

    engine_->echoNotifs(false);
    engine_->echoNotifLogLevel(quib::loglevel::warn);
    EXPECT_TRUE(engine_->echoNotifs());
    EXPECT_EQ(engine_->echoNotifLogLevel(), quib::loglevel::warn);

    engine_->timeRpcs(true, home_ / "stats.txt");
    EXPECT_EQ(engine_->timeRpcs(), std::make_pair(true, (home_ / "stats.txt").string()));
    engine_->timeRpcs(true, "");
    EXPECT_EQ(engine_->global("time-rpcs-stats"), xstring("false"));
    EXPECT_EQ(engine_->timeRpcs(), std::make_pair(true, std::string()));
    engine_->timeRpcs(false, "");
    EXPECT_FALSE(engine_->timeRpcs().first);

    engine_->autoKeepAlive(3600);
    EXPECT_EQ(engine_->global("auto-keepalive"), xstring("true"));
    EXPECT_EQ(engine_->global("keepalive-interval"), xstring("3600"));
    EXPECT_EQ(engine_->autoKeepAlive(), std::make_pair(true, static_cast<unsigned short>(3600)));
    engine_->messageIndent(-1);
    EXPECT_EQ(engine_->global("message-indent"), xstring("-1"));
    EXPECT_EQ(engine_->messageIndent(), -1);
    engine_->messageIndent(4);
    engine_->indent(3);
    EXPECT_EQ(engine_->indent(), 3u);

    // Out of range: 248 and nothing written.
    struct Bad {
        const char *what;
        std::function<void()> call;
    } bad[] = {
        {"keepalive 0", [&] { engine_->autoKeepAlive(0); }},
        {"keepalive 3601", [&] { engine_->autoKeepAlive(3601); }},
        {"message-indent 10", [&] { engine_->messageIndent(10); }},
        {"message-indent -2", [&] { engine_->messageIndent(-2); }},
        {"indent 0", [&] { engine_->indent(0); }},
        {"indent 10", [&] { engine_->indent(10); }},
    };
    for (const Bad &b : bad) {
        EXPECT_EQ(status_of(b.call), STATUS_INVALID_RANGE) << b.what;
    }
    EXPECT_EQ(engine_->global("keepalive-interval"), xstring("3600"));
    EXPECT_EQ(engine_->messageIndent(), 4);
    EXPECT_EQ(engine_->indent(), 3u);
}

// A value the engine refuses is thrown with the engine's status, and every setting the
// call would write keeps its value: the host is never told a refused value was taken.
TEST_F(Vudevir, RefusedValuesAreThrownAndChangeNothing) {
    start();
    const fs::path first = home_ / "first.txt";
    engine_->defaultModule("ietf-interfaces");
    engine_->timeRpcs(true, first);
    engine_->echoNotifs(false);
    engine_->logLevel(quib::loglevel::warn);
    engine_->matchNames(quib::matchnames::one);
    engine_->promptType(quib::prompttype::brief);
    engine_->displayMode(quib::displaymode::prefix);
    const auto kept = [&] {
        return std::vector<std::string>{
            engine_->global("default-module").str(), engine_->global("time-rpcs").str(),
            engine_->global("time-rpcs-stats").str(), engine_->global("time-rpcs-stats-file").str(),
            engine_->global("echo-notifs").str(), engine_->global("echo-notif-loglevel").str(),
            engine_->global("log-level").str(), engine_->global("match-names").str(),
            engine_->global("prompt-type").str(), engine_->global("display-mode").str()};
    };
    const std::vector<std::string> before = kept();
    struct Refused {
        const char *what;
        std::function<void()> call;
        const char *logged;
    } refused[] = {
        {"default module with blanks", [&] { engine_->defaultModule("not a module name!"); },
         "must be a valid module name"},
        {"empty default module", [&] { engine_->defaultModule(""); }, "must be a valid module name"},
        {"null default module", [&] { engine_->defaultModule(xstring()); },
         "must be a valid module name"},
        {"statistics file with a blank", [&] { engine_->timeRpcs(false, home_ / "has space.txt"); },
         "invalid filespec value"},
        {"echo level text", [&] { engine_->_echoNotifLogLevel("loud"); }, "valid log-level"},
        {"echo level value", [&] { engine_->echoNotifLogLevel(static_cast<quib::loglevel::type_t>(9)); },
         "valid log-level"},
        {"log level text", [&] { engine_->_logLevel("loud"); }, "valid log-level"},
        {"log level value", [&] { engine_->logLevel(static_cast<quib::loglevel::type_t>(8)); },
         "valid log-level"},
        {"match names text", [&] { engine_->_matchNames("some"); }, "'exact', 'exact-nocase'"},
        {"prompt type text", [&] { engine_->_promptType("tall"); }, "'brief', 'normal', or 'full'"},
        {"display mode text", [&] { engine_->_displayMode("html"); }, "'plain', 'prefix'"},
        {"display mode value",
         [&] { engine_->displayMode(static_cast<quib::displaymode::type_t>(6)); }, "'plain', 'prefix'"},
    };
    for (const Refused &r : refused) {
        vtest::expect_logged_error(r.logged);
        EXPECT_EQ(status_of(r.call), STATUS_INVALID_VALUE) << r.what;
        EXPECT_EQ(kept(), before) << r.what;
    }
    EXPECT_EQ(engine_->timeRpcs(), std::make_pair(true, first.string()));
    EXPECT_FALSE(engine_->echoNotifs());
    // The remembered display mode is the written one: a read leaves "prefix" in force.
    (void)engine_->timeout();
    EXPECT_EQ(engine_->displayMode(), quib::displaymode::prefix);
    // The thrown text names the setting.
    vtest::expect_logged_error("must be a valid module name");
    try {
        engine_->defaultModule("a b");
        FAIL() << "a refused module name was taken";
    } catch (const StatusFailure &e) {
        EXPECT_NE(std::string(e.what()).find("default-module"), std::string::npos) << e.what();
    }
}

// In library mode the engine's thread runs the loop: a host's own loop is refused at once
// (it would step the sessions beside the thread, without the engine lock).
TEST_F(Vudevir, RunIsRefusedInLibraryMode) {
    start();
    EXPECT_EQ(status_of([&] { engine_->_run(); }), STATUS_OPERATION_NOT_SUPPORTED);
    // The engine goes on: a setting still round-trips, and the engine stops.
    engine_->timeout(17);
    EXPECT_EQ(engine_->timeout(), 17u);
    engine_.reset();
    EXPECT_EQ(VudeVIR::_get(), nullptr);
}

// So is the thread body itself: run beside the engine's thread it would step the sessions
// without the lock and take the thread id that _lock() reads (until the engine went).
TEST_F(Vudevir, BackgroundThreadIsRefusedInLibraryMode) {
    start();
    std::packaged_task<status_t()> call([&] { return status_of([&] { engine_->_backgroundThread(); }); });
    std::future<status_t> result = call.get_future();
    std::thread host(std::move(call));
    const bool returned = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!returned) engine_.reset();  // the stop it waits for
    host.join();
    ASSERT_TRUE(returned);
    EXPECT_EQ(result.get(), STATUS_OPERATION_NOT_SUPPORTED);
    // The engine goes on under its own thread: a line runs under the lock taken from
    // this thread, a setting round-trips, and the engine stops.
    EXPECT_EQ(vudevir_test::run_line("$$timeout = 23"), STATUS_OK);
    EXPECT_EQ(engine_->timeout(), 23u);
    engine_.reset();
    EXPECT_EQ(VudeVIR::_get(), nullptr);
}

TEST_F(Vudevir, GettersReadPlainTextAndLeaveTheDisplayModeAsItWas) {
    start();
    engine_->timeout(30);
    engine_->displayMode(quib::displaymode::json);
    EXPECT_EQ(engine_->timeout(), 30u);
    EXPECT_EQ(engine_->displayMode(), quib::displaymode::json);
    // Set behind the remembered value's back: the getters still read plain text and do
    // not put the old mode back.
    engine_->_displayMode("xml");
    EXPECT_EQ(engine_->timeout(), 30u);
    EXPECT_EQ(engine_->displayMode(), quib::displaymode::xml);
    // The session's own read is wrapped in that mode; the map takes the wrapped form.
    xstring wrapped = quib::Session::_getDefault().global("display-mode");
    EXPECT_EQ(wrapped, xstring("<display-mode>xml</display-mode>"));
    EXPECT_EQ(quib::val<quib::displaymode::type_t>(wrapped), quib::displaymode::xml);
    engine_->global("display-mode", "plain");
    EXPECT_EQ(engine_->displayMode(), quib::displaymode::plain);
}

TEST_F(Vudevir, LocalAndGlobalUserVariables) {
    start();
    EXPECT_EQ(engine_->global("myvar", "hello"), STATUS_OK);
    EXPECT_EQ(engine_->global("myvar"), xstring("hello"));
    EXPECT_EQ(engine_->_set("myvar", "again"), STATUS_OK);
    EXPECT_EQ(engine_->global("myvar"), xstring("again"));
    EXPECT_EQ(engine_->local("loc", "one"), STATUS_OK);
    EXPECT_EQ(engine_->local("loc"), xstring("one"));
    EXPECT_EQ(status_of([&] { (void)engine_->global("no-such-variable"); }),
              STATUS_VARIABLE_NOT_FOUND);
    // A rejected setting value changes nothing.
    engine_->timeout(11);
    vtest::expect_logged_error("must be valid uint32 value");
    EXPECT_NE(engine_->global("timeout", "not-a-number"), STATUS_OK);
    EXPECT_EQ(engine_->timeout(), 11u);
}

using vudevir_test::run_line;

TEST_F(Vudevir, DisableCommand) {
    start();
    server_cb_t *server_cb = get_default_server_cb();
    ASSERT_NE(server_cb, nullptr);
    // Runs before; refused by the dispatcher after, in every module (a bare name has no
    // prefix). The list's match takes the command's module prefix: without one (NULL)
    // it answers false by its rule for null arguments.
    EXPECT_EQ(run_line("history"), STATUS_OK);
    const uint32_t before = cli_disabled_count(server_cb, false);
    EXPECT_TRUE(engine_->disableCommand("history"));
    EXPECT_EQ(cli_disabled_count(server_cb, false), before + 1);
    tessor_command_t *command = find_tessor_command(server_cb, X("history"));
    ASSERT_NE(command, nullptr);
    obj_template_t *rpc = command->rpc;
    EXPECT_TRUE(is_a_cli_disabled_obj(rpc));
    EXPECT_TRUE(is_a_disabled_command(server_cb, obj_get_mod_prefix(rpc), X("history")));
    EXPECT_TRUE(cli_disabled_list_match(server_cb, obj_get_mod_prefix(rpc), X("history")));
    EXPECT_TRUE(cli_disabled_list_match(server_cb, X("other"), X("history")));
    EXPECT_FALSE(cli_disabled_list_match(server_cb, nullptr, X("history")));
    vtest::expect_logged_error("The history command is not available");
    EXPECT_NE(run_line("history"), STATUS_OK);
    EXPECT_FALSE(engine_->disableCommand(""));
    EXPECT_FALSE(engine_->disableCommand(nullptr));
}

// A port free at the time of asking (another program may take it before the listener binds
// it).
unsigned short free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        if (fd >= 0) close(fd);
        return 0;
    }
    close(fd);
    return ntohs(addr.sin_port);
}

void ignore_socket(int) {}

TEST_F(Vudevir, StartCallhomeServerChecksItsUsersAndRunsOnce) {
    start();
    server_cb_t *server_cb = get_default_server_cb();
    ASSERT_NE(server_cb, nullptr);
    std::vector<quib::User> none;
    vtest::expect_logged_error("must provide at least 1 callhome-user");
    vtest::expect_logged_error("callhomeUser not valid");
    vtest::expect_logged_error("startCallhomeServer already called");
    EXPECT_FALSE(engine_->startCallhomeServer(ignore_socket, none, nullptr, "127.0.0.1", 0, 0));
    EXPECT_FALSE(server_cb->callhome_active);
    EXPECT_FALSE(engine_->startCallhomeServer(ignore_socket, quib::User("", "admin"),
                                              "127.0.0.1", 0, 0));
    EXPECT_FALSE(server_cb->callhome_active);
    EXPECT_EQ(find_user_cfg(server_cb, X("ch-user")), nullptr);

    quib::User user("ch-user", "admin", "secret");
    ASSERT_TRUE(user.isValid());
    // The engine binds port numbers: one another program took since it was free leaves
    // the server stopped, and new ones are tried.
    unsigned short ssh = 0, tls = 0;
    bool started = false;
    for (int attempt = 0; attempt < 20 && !started; ++attempt) {
        ssh = free_port();
        tls = free_port();
        ASSERT_NE(ssh, 0);
        ASSERT_NE(tls, 0);
        if (ssh == tls) continue;
        started = engine_->startCallhomeServer(ignore_socket, user, "127.0.0.1", ssh, tls);
        if (!started) vtest::expect_logged_error("call home cannot listen on 127.0.0.1");
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(server_cb->callhome_active);
    EXPECT_EQ(server_cb->callhome_port, ssh);
    EXPECT_NE(find_user_cfg(server_cb, X("ch-user")), nullptr);
    EXPECT_NE(callhome_find_user(server_cb, X("ch-user")), nullptr);
    EXPECT_FALSE(engine_->startCallhomeServer(ignore_socket, quib::User("other", "admin"),
                                              "127.0.0.1", ssh, tls));
    EXPECT_EQ(callhome_find_user(server_cb, X("other")), nullptr);
}

TEST_F(Vudevir, DestroyingWhileTheHostHoldsTheLockDoesNotHang) {
    start();
    // A host thread writes settings while the background thread steps the loop.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (unsigned i = 0; !done.load() && i < 200; ++i) {
            engine_->timeout(i + 1);
            (void)engine_->timeout();
        }
    });
    writer.join();
    done = true;
    auto lock = VudeVIR::_lock();
    engine_.reset();
    EXPECT_EQ(VudeVIR::_get(), nullptr);
}

TEST(VudevirNoEngine, SessionVariablesNeedAnEngine) {
    // No engine in this process yet: the quib entry points are not there or find no
    // engine; both give 7.
    if (VudeVIR::_get() != nullptr) GTEST_SKIP() << "an engine is running";
    EXPECT_EQ(status_of([] { (void)quib::Session::_getDefault().global("timeout"); }),
              STATUS_INTERNAL_WRONG_INIT_SEQUENCE);
}

// A host that starts the engine with tessor_init directly, then tries the constructor:
// the process's exit code is 0 when that gives 12.
void direct_init_then_construct() {
    std::string tmpl = "/tmp/vudevir_direct_XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::_Exit(3);
    setenv("HOME", tmpl.c_str(), 1);
    char arg0[] = "tessor";
    char arg1[] = "--no-config";
    char *argv[] = {arg0, arg1, nullptr};
    bool quick = false;
    int code = 0;
    if (tessor_init(2, argv, PROG_MODE_CLIENT, &quick, true, LOG_LEVEL_INFO, nullptr) !=
        STATUS_OK) {
        code = 4;
    } else if (VudeVIR::_get() == nullptr) {
        code = 5;
    } else {
        try {
            VudeVIR engine(0, nullptr, PROG_MODE_CLIENT);
            code = 6;
        } catch (const StatusFailure &e) {
            code = e.status() == STATUS_INTERNAL_TOO_MANY_ENTRIES ? 0 : 7;
        }
    }
    tessor_cleanup();
    fs::remove_all(tmpl);
    std::_Exit(code);
}

TEST(VudevirDirectInit, AnEngineStartedWithTessorInitBlocksTheConstructor) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(direct_init_then_construct(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
