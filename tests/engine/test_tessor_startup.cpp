// Start-up and shutdown of the whole engine in this process: the per-user folders,
// parameters from the command line and the configuration file, bad parameters, the
// base modules (a missing optional one is passed over, a missing required one ends
// start-up), clean-up after a failed start, the history that a failed load must not
// overwrite, and the test-suite file named on the command line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "mgr/mgr.h"
#include "pemb/tessor.h"
#include "pemb/tessor_alias.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/qorv.h"
#include "qorv/qorv_core.h"
#include "qorv/qorvmod.h"
#include "qorv/var.h"
#include "test_support/log_check.h"

#include <libtecla.h>

using etest::read_file;
using etest::write_file;

namespace fs = std::filesystem;

namespace {

// A private HOME and module folder for each test; the engine is always cleaned up.
class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        const char *old = getenv("HOME");
        old_home_ = old != nullptr ? old : "";
        const char *old_modpath = getenv("VELORIN_MODPATH");
        had_modpath_ = old_modpath != nullptr;
        old_modpath_ = had_modpath_ ? old_modpath : "";
        char tmpl[] = "/tmp/engine_start_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        home_ = root_ / "home";
        fs::create_directories(home_);
        setenv("HOME", home_.c_str(), 1);
        // The core library remembers the per-user folder of the first HOME it saw for
        // the life of the process; each test points it at its own.
        ASSERT_EQ(qorvmod_setup_quibdir_force(X(velorin_dir().c_str())), STATUS_OK);
        fs::remove_all(velorin_dir());
    }

    void TearDown() override {
        tessor_cleanup();
        fs::remove_all(root_);
        setenv("HOME", old_home_.c_str(), 1);
        if (had_modpath_) {
            setenv("VELORIN_MODPATH", old_modpath_.c_str(), 1);
        } else {
            unsetenv("VELORIN_MODPATH");
        }
    }

    status_t start(std::vector<std::string> args, program_mode_t mode = PROG_MODE_CLIENT) {
        args.insert(args.begin(), "tessor");
        argv_store_ = args;
        argv_.clear();
        for (std::string &arg : argv_store_) {
            argv_.push_back(arg.data());
        }
        argv_.push_back(nullptr);
        quick_exit_ = true;
        return tessor_init(static_cast<int>(argv_store_.size()), argv_.data(), mode,
                           &quick_exit_, false, LOG_LEVEL_INFO, nullptr);
    }

    // Modules in a folder searched before the shipped ones: a module that does not
    // parse there hides the shipped one, so its load fails.
    void break_module(const char *name) {
        fs::path dir = root_ / "modules";
        fs::create_directories(dir);
        write_file(dir / (std::string(name) + ".yang"), "module broken {\n");
        setenv("VELORIN_MODPATH", dir.c_str(), 1);
    }

    fs::path velorin_dir() const { return home_ / ".velorin"; }

    fs::path root_;
    fs::path home_;
    std::string old_home_;
    std::string old_modpath_;
    bool had_modpath_ = false;
    std::vector<std::string> argv_store_;
    std::vector<char *> argv_;
    bool quick_exit_ = false;
};

std::string var_text(server_cb_t *server_cb, const char *name) {
    val_value_t *val = var_get(server_cb->runstack_context, X(name), VAR_TYP_CONFIG);
    return (val != nullptr && val_get_str(val) != nullptr) ? C(val_get_str(val)) : "<none>";
}

}  // namespace

TEST_F(Startup, NoConfigStartsAndStopsCleanly) {
    ASSERT_EQ(start({"--no-config"}), STATUS_OK);
    EXPECT_FALSE(quick_exit_);
    EXPECT_TRUE(get_init_done());
    EXPECT_NE(vtest::logged_text().find("Skipping default config file because --no-config "
                                        "specified"),
              std::string::npos);
    for (const char *dir : {"", "modules", "tmp", ".tessor_cache", ".yanglib_cache",
                            "recordtest"}) {
        EXPECT_TRUE(fs::is_directory(velorin_dir() / dir)) << dir;
    }
    server_cb_t *server_cb = get_default_server_cb();
    ASSERT_NE(server_cb, nullptr);
    EXPECT_NE(server_cb->cli_gl, nullptr);
    EXPECT_TRUE(server_cb->history_loaded);
    ASSERT_NE(server_cb->cur_session_cb, nullptr);
    EXPECT_TRUE(server_cb->cur_session_cb->is_default);
    EXPECT_EQ(server_cb->cur_session_cb->state, static_cast<uint32_t>(MGR_STATE_IDLE));
    EXPECT_NE(get_tessor_mod(), nullptr);
    EXPECT_NE(get_unit_test_mod(), nullptr);
    EXPECT_NE(get_do_object(), nullptr);
    EXPECT_NE(get_gotop_object(), nullptr);
    EXPECT_NE(find_tessor_command(server_cb, X("quit")), nullptr);
    EXPECT_NE(tessor_vars_get_connect_valset(), nullptr);
    EXPECT_FALSE(dlq_empty(get_modlibQ()));
    // Trace ids start again with each start-up and are never 0.
    EXPECT_EQ(allocate_trace_id(), 1u);
    EXPECT_EQ(allocate_trace_id(), 2u);
    if (!isatty(STDOUT_FILENO)) {
        // No terminal to measure: the usual 24 by 80.
        EXPECT_EQ(server_cb->term_lines, 24u);
        EXPECT_EQ(server_cb->term_columns, 80u);
    }
    // Settings and system variables exist once the command table does.
    EXPECT_EQ(var_text(server_cb, "display-mode"), "plain");
    EXPECT_EQ(var_text(server_cb, "with-term-msg"), "true");
    val_value_t *home = var_get(server_cb->runstack_context, X("HOME"), VAR_TYP_SYSTEM);
    ASSERT_NE(home, nullptr);
    EXPECT_STREQ(C(val_get_str(home)), home_.c_str());

    // quit stops the loop; the loop then ends at once.
    EXPECT_EQ(tessor_run_line(server_cb, server_cb->cur_session_cb, server_cb->clibuff, false),
              STATUS_OK);
    xmlChar line[] = "quit";
    EXPECT_EQ(tessor_run_line(server_cb, server_cb->cur_session_cb, line, false), STATUS_OK);
    EXPECT_TRUE(mgr_shutdown_requested());
    EXPECT_EQ(mgr_io_run(), STATUS_OK);

    tessor_cleanup();
    EXPECT_FALSE(get_init_done());
    EXPECT_EQ(get_default_server_cb(), nullptr);
    EXPECT_TRUE(all_server_cbs().storage->empty());
    EXPECT_FALSE(qorv_is_initialized());
    // The history of the run was saved.
    EXPECT_TRUE(fs::exists(velorin_dir() / ".tessor_history"));
}

TEST_F(Startup, VersionAndHelpExitQuickly) {
    for (const char *arg : {"--version", "--help"}) {
        SCOPED_TRACE(arg);
        vtest::clear_logged_text();
        ASSERT_EQ(start({"--no-config", arg}), STATUS_OK);
        EXPECT_TRUE(quick_exit_);
        EXPECT_FALSE(get_init_done());
        EXPECT_NE(vtest::logged_text().find("\ntessor version "), std::string::npos);
        EXPECT_EQ(get_default_server_cb()->cli_gl, nullptr);
        tessor_cleanup();
    }
}

// A loopback port bound but never listened on, held while the test runs: a connect to it is
// refused at once, and no other program can take it meanwhile.
class RefusingPort {
public:
    RefusingPort() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
            port_ = ntohs(a.sin_port);
        }
    }
    ~RefusingPort() {
        if (fd_ >= 0) close(fd_);
    }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST_F(Startup, ConfigFileAndCommandLineReachTheSettings) {
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    fs::path conf = root_ / "tessor.conf";
    write_file(conf,
               "tessor {\n"
               "  timeout 55\n"
               "  display-mode json\n"
               "  indent 4\n"
               "  break-key-mode command\n"
               "  autoaliases false\n"
               "  autoschemaservers false\n"
               "}\n");
    // The command line wins over the file; the file wins over the YANG defaults.
    ASSERT_EQ(start({"--config=" + conf.string(), "--timeout=77", "--indent", "6",
                     "--server=127.0.0.1", "--ncport=" + std::to_string(refusing.port())}),
              STATUS_OK);
    cfgvars_t *cfg = tessor_vars_get_cfgvars();
    EXPECT_EQ(cfg->session_vars.timeout, 77u);
    // autodevices and autoschemaservers are independent.
    EXPECT_TRUE(cfg->autodevices);
    EXPECT_FALSE(cfg->autoschemaservers);
    EXPECT_FALSE(get_default_server_cb()->autoschemaservers);
    EXPECT_EQ(cfg->session_vars.defindent, 6);
    EXPECT_EQ(cfg->session_vars.display_mode, QORV_DISPLAY_MODE_JSON);
    EXPECT_FALSE(cfg->autoaliases);
    EXPECT_STREQ(C(cfg->config_file), conf.c_str());
    server_cb_t *server_cb = get_default_server_cb();
    EXPECT_EQ(server_cb->break_key_mode, BREAK_KEY_MODE_COMMAND);
    // Sessions copy the block; the default session got the merged settings.
    EXPECT_EQ(server_cb->cur_session_cb->session_vars.timeout, 77u);
    EXPECT_EQ(var_text(server_cb, "timeout"), "77");
    EXPECT_EQ(var_text(server_cb, "display-mode"), "json");
    EXPECT_EQ(var_text(server_cb, "server"), "127.0.0.1");
    // Connect parameters default to what was given.
    val_value_t *server = val_find_child(tessor_vars_get_connect_valset(), nullptr, X("server"));
    ASSERT_NE(server, nullptr);
    EXPECT_STREQ(C(val_get_str(server)), "127.0.0.1");
    // The start-up connection could not be made; outside batch mode that is forgotten.
    // The test's input is no terminal, so nothing was asked: what lacks is named.
    vtest::expect_logged_error("missing parameter 'user', 'password' (or 'no-password')");
    vtest::expect_logged_error("Connect failed due to missing parameter(s)");
    vtest::expect_logged_error("Connect failed (missing parameter)");
    EXPECT_TRUE(get_init_done());
}

TEST_F(Startup, BadParametersEndStartUp) {
    struct Case {
        std::vector<std::string> args;
        status_t status;
        const char *message;
    };
    const Case cases[] = {
        {{"--no-config", "--bogus=1"}, STATUS_UNKNOWN_PARAMETER, "Unknown parameter"},
        {{"--no-config", "--timeout=abc"}, STATUS_INVALID_NUMBER, "timeout"},
        {{"--no-config", "--display-mode=fancy"}, 0, "display-mode"},
        {{"--config=/nonexistent/tessor.conf"}, STATUS_MISSING_FILE, "tessor.conf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        vtest::expect_logged_error(c.message);
        status_t res = start(c.args);
        if (c.status != 0) {
            EXPECT_EQ(res, c.status);
        } else {
            EXPECT_NE(res, STATUS_OK);
        }
        EXPECT_FALSE(get_init_done());
        tessor_cleanup();
    }
}

TEST_F(Startup, MissingOptionalModuleIsPassedOver) {
    break_module("harvane-attrs");
    vtest::expect_logged_error("loading module 'harvane-attrs' failed");
    vtest::expect_logged_error("continuing init without finding harvane-attrs module");
    ASSERT_EQ(start({"--no-config"}), STATUS_OK);
    EXPECT_TRUE(get_init_done());
    const std::string log = vtest::logged_text();
    size_t first = log.find("continuing init without finding");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("continuing init without finding", first + 1), std::string::npos);
}

TEST_F(Startup, MissingRequiredModuleEndsStartUpAndCleanupFreesAll) {
    break_module("harvane-test");
    vtest::expect_logged_error("loading module 'harvane-test' failed");
    status_t res = start({"--no-config"});
    qorv_module_t *mod = nullptr;
    status_t load = qorvmod_load_module(X("harvane-test"), nullptr, nullptr, &mod);
    EXPECT_NE(res, STATUS_OK);
    EXPECT_EQ(res, load);  // the loader's own status
    vtest::expect_logged_error("loading module 'harvane-test' failed");
    EXPECT_FALSE(get_init_done());
    EXPECT_EQ(get_unit_test_mod(), nullptr);
    // Nothing of the failed start survives the clean-up (the sanitizer build checks
    // that nothing leaked); a second clean-up is harmless.
    tessor_cleanup();
    tessor_cleanup();
    EXPECT_EQ(get_default_server_cb(), nullptr);
    EXPECT_FALSE(qorv_is_initialized());
}

TEST_F(Startup, CleanupAfterLateFailureSavesNoUserFiles) {
    // A failure after the default block exists: the block and its session are freed,
    // but the per-user files of a failed start are not written.
    fs::create_directories(velorin_dir());
    write_file(velorin_dir() / ".tessor_aliases", "ll=list\n");
    vtest::expect_logged_error("match-names");
    EXPECT_NE(start({"--no-config", "--match-names=sideways"}), STATUS_OK);
    ASSERT_NE(get_default_server_cb(), nullptr);
    update_tessor_param_change_flag(TESSOR_FILE_ALIASES, true);
    tessor_cleanup();
    EXPECT_EQ(read_file(velorin_dir() / ".tessor_aliases"), "ll=list\n");
    EXPECT_TRUE(all_server_cbs().storage->empty());
}

TEST_F(Startup, HistoryIsKeptAndAFailedLoadNeverOverwritesIt) {
    // A run saves its history, and the next run loads it and keeps it.
    ASSERT_EQ(start({"--no-config"}), STATUS_OK);
    ASSERT_EQ(gl_append_history(get_default_server_cb()->cli_gl, "show vars"), 0);
    tessor_cleanup();
    const fs::path history = velorin_dir() / ".tessor_history";
    ASSERT_NE(read_file(history).find("show vars"), std::string::npos);
    ASSERT_EQ(start({"--no-config"}), STATUS_OK);
    EXPECT_TRUE(get_default_server_cb()->history_loaded);
    tessor_cleanup();
    EXPECT_NE(read_file(history).find("show vars"), std::string::npos);

    // A history file the line editor cannot read ends start-up; the clean-up must not
    // replace it with the empty history of this run.
    const std::string unreadable = "#0\nshow vars\n";
    write_file(history, unreadable);
    vtest::expect_logged_error("cannot load command line history buffer");
    EXPECT_EQ(start({"--no-config"}), STATUS_OPERATION_FAILED);
    server_cb_t *server_cb = get_default_server_cb();
    ASSERT_NE(server_cb, nullptr);
    EXPECT_FALSE(server_cb->history_loaded);
    tessor_cleanup();
    EXPECT_EQ(read_file(history), unreadable);
}

TEST_F(Startup, TestSuiteFileNamedOnTheCommandLine) {
    // A named file that does not exist is reported; the default one is not.
    ASSERT_EQ(start({"--no-config"}), STATUS_OK);
    EXPECT_EQ(vtest::logged_text().find("load test-suite file failed"), std::string::npos);
    tessor_cleanup();

    fs::path named = root_ / "suites.conf";
    vtest::expect_logged_error("could not find test suite file");
    vtest::expect_logged_error("load test-suite file failed");
    ASSERT_EQ(start({"--no-config", "--test-suite-file=" + named.string()}), STATUS_OK);
    EXPECT_TRUE(get_init_done());
    EXPECT_FALSE(get_testsuite_file_opened());
    EXPECT_FALSE(tessor_vars_get_cfgvars()->test_suite_file_default);
}

TEST_F(Startup, ModesDiffer) {
    // The controller has no line editor and loads no per-user files; the shell cannot
    // reach its server yet, which ends its start-up.
    fs::create_directories(velorin_dir());
    write_file(velorin_dir() / ".tessor_aliases", "bad alias line\n");
    // Outside the client the automatic profile files stay off whatever is asked.
    ASSERT_EQ(start({"--no-config", "--autosessions=true", "--autotest=true"},
                    PROG_MODE_CONTROLLER),
              STATUS_OK);
    EXPECT_FALSE(tessor_vars_get_cfgvars()->autotest);
    EXPECT_EQ(vtest::logged_text().find("invalid alias"), std::string::npos);
    fs::remove(velorin_dir() / ".tessor_aliases");
    EXPECT_EQ(get_default_server_cb()->cli_gl, nullptr);
    EXPECT_FALSE(tessor_vars_get_cfgvars()->autosessions);
    tessor_cleanup();
    // The controller leaves the core library running at exit.
    EXPECT_TRUE(qorv_is_initialized());
    qorv_cleanup();

    // tarq-shell connects to the local server at start-up: without its address (no
    // SSH_CONNECTION here) the start fails, saying why.
    vtest::expect_logged_error("Error: session 'default' cannot start: ");
    EXPECT_EQ(start({"--no-config"}, PROG_MODE_SHELL), STATUS_INVALID_VALUE);
    tessor_cleanup();

    // The GUI client keeps its files under its own root.
    ASSERT_EQ(start({}, PROG_MODE_GUI), STATUS_OK);
    EXPECT_TRUE(get_default_server_cb()->gui_client);
    EXPECT_TRUE(fs::is_directory(home_ / ".config/Harvane/quib-atelier/.tessor_cache"));
    EXPECT_STREQ(C(get_default_server_cb()->history_filename),
                 "~/.config/Harvane/quib-atelier/.tessor_history");
}

TEST_F(Startup, AliasesAtExitKeepWhatAnotherClientSaved) {
    fs::create_directories(velorin_dir());
    const fs::path file = velorin_dir() / ".tessor_aliases";
    write_file(file, "# mine\nll='list all'\nsv=show vars\n");
    ASSERT_EQ(start({"--no-config"}), STATUS_OK);
    alias_cb_t *ll = find_alias(X("ll"));
    ASSERT_NE(ll, nullptr);
    EXPECT_STREQ(C(ll->value), "list all");
    EXPECT_EQ(ll->quotes, ALIAS_QUOTE_SINGLE);
    ASSERT_EQ(handle_alias_parm(X("new=x"), false, false), STATUS_OK);
    update_tessor_param_change_flag(TESSOR_FILE_ALIASES, true);

    // Another client rewrites the file meanwhile (ll changed, sv deleted, other added):
    // this client's new alias joins what that client saved.
    write_file(file, "ll=ls\nother=1\n");
    etest::set_mtime(file, time(nullptr) + 10);
    tessor_cleanup();
    EXPECT_EQ(read_file(file), "ll=ls\nnew=x\nother=1\n");

    // Without another writer the changed aliases are saved, sorted, quotes kept.
    ASSERT_EQ(start({"--no-config"}), STATUS_OK);
    ASSERT_EQ(handle_alias_parm(X("a1=\"show x\""), false, false), STATUS_OK);
    update_tessor_param_change_flag(TESSOR_FILE_ALIASES, true);
    tessor_cleanup();
    EXPECT_EQ(read_file(file), "a1=\"show x\"\nll=ls\nnew=x\nother=1\n");
}

TEST_F(Startup, ModulesAndDeviationsFromTheCommandLine) {
    // name@revision loads that revision. (A module no start-up module imports: the
    // subscription modules bring ietf-interfaces in at every start.)
    ASSERT_EQ(start({"--no-config", "--module=iana-if-type@2014-05-08"}), STATUS_OK);
    EXPECT_NE(qorv_find_module(X("iana-if-type"), X("2014-05-08")), nullptr);
    tessor_cleanup();

    // A failing deviation skips every module parameter; start-up still succeeds.
    vtest::expect_logged_error("deviation module 'no-such-deviation' not found");
    vtest::expect_logged_error("load deviation failed");
    ASSERT_EQ(start({"--no-config", "--deviation=no-such-deviation",
                     "--module=iana-if-type"}),
              STATUS_OK);
    EXPECT_TRUE(get_init_done());
    EXPECT_EQ(qorv_find_module(X("iana-if-type"), nullptr), nullptr);
}

TEST_F(Startup, EarliestFailuresLeaveNothingBehind) {
    char arg0[] = "tessor";
    char *argv[] = {arg0, nullptr};
    EXPECT_EQ(tessor_init(1, argv, PROG_MODE_CLIENT, nullptr, false, LOG_LEVEL_INFO, nullptr),
              STATUS_INTERNAL_PTR);
    // The core library refuses a log level it does not know.
    bool quick = true;
    bool ret = true;
    EXPECT_EQ(tessor_init(1, argv, PROG_MODE_CLIENT, &quick, false,
                          static_cast<log_debug_t>(LOG_LEVEL_DEBUG4 + 1), &ret),
              STATUS_INVALID_VALUE);
    EXPECT_FALSE(quick);
    EXPECT_FALSE(ret);
    EXPECT_FALSE(get_init_done());
    tessor_cleanup();
    EXPECT_EQ(get_default_server_cb(), nullptr);
}

TEST_F(Startup, ConnectDefaults) {
    // With RESTCONF among the protocols and no transport given, connect uses TLS.
    struct Case {
        std::vector<std::string> args;
        const char *transport;
    };
    const Case cases[] = {
        {{"--no-config", "--protocols=netconf1.1 restconf"}, "tls"},
        {{"--no-config", "--protocols=restconf", "--transport=ssh"}, "ssh"},
        {{"--no-config"}, "ssh"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        ASSERT_EQ(start(c.args), STATUS_OK);
        val_value_t *transport =
            val_find_child(tessor_vars_get_connect_valset(), nullptr, X("transport"));
        ASSERT_NE(transport, nullptr);
        EXPECT_STREQ(C(val_get_str(transport)), c.transport);
        tessor_cleanup();
    }
}
