// The CLI front end on a pseudo-terminal: raw while the session runs, the settings put back
// exactly on every way out; and the five signal handlers put back after clean-up.

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>
#include <string>
#include <thread>

#include "subsys_fixture.h"

namespace {

using stest::EnvGuard;
using stest::PeerWorld;

bool same_settings(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Runs the CLI front end in a child whose descriptor 0 is the terminal's slave side.
pid_t run_cli_on(int slave) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(slave, 0);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::_exit(run_subsystem(3, 0, 0, nullptr) == 0 ? 0 : 1);
    }
    return pid;
}

TEST(SubsysTerminal, RawWhileRunningAndRestoredAfter) {
    EnvGuard env;
    PeerWorld world(env);  // echo: the session lasts until the signal
    env.set("USER", "tty-user");
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);

    const pid_t pid = run_cli_on(slave);
    bool raw = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!raw && std::chrono::steady_clock::now() < end) {
        termios now{};
        ::tcgetattr(slave, &now);
        raw = (now.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (now.c_oflag & OPOST) == 0 &&
              now.c_cc[VMIN] == 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(raw);
    ::kill(pid, SIGTERM);
    EXPECT_EQ(stest::wait_exit(pid), 0);
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_TRUE(same_settings(before, after));
    EXPECT_EQ(world.peer().wait_end(1).attrs.size() > 0, true);

    // A hello that fails leaves the terminal as it was.
    env.set("USER", std::string(32000, 'u'));
    EXPECT_EQ(stest::wait_exit(run_cli_on(slave)), 1);
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_TRUE(same_settings(before, after));
    ::close(master);
    ::close(slave);
}

extern "C" void handler_a(int) {}
extern "C" void handler_b(int) {}

int no_input(char *, int) { return 0; }
status_t drop_output(const char *, size_t) { return STATUS_OK; }

TEST(SubsysTerminal, SignalHandlersPutBack) {
    const struct {
        int signo;
        void (*handler)(int);
    } mine[] = {{SIGINT, handler_a}, {SIGTERM, SIG_IGN}, {SIGHUP, handler_b},
                {SIGPIPE, SIG_IGN}, {SIGUSR1, SIG_DFL}};
    struct sigaction old[5];
    for (int i = 0; i < 5; ++i) {
        struct sigaction sa {};
        sa.sa_handler = mine[i].handler;
        sigaction(mine[i].signo, &sa, &old[i]);
    }
    for (int protocol : {1, 7}) {  // a clean session, and one whose hello fails
        SCOPED_TRACE(protocol);
        EnvGuard env;
        PeerWorld world(env, stest::peer_mode("close"));
        EXPECT_EQ(run_subsystem_full(protocol, 0, 0, nullptr, nullptr, no_input, drop_output, 0),
                  protocol == 1 ? 0 : -1);
        for (const auto &m : mine) {
            struct sigaction now {};
            sigaction(m.signo, nullptr, &now);
            EXPECT_EQ(now.sa_handler, m.handler) << m.signo;
        }
    }
    for (int i = 0; i < 5; ++i) sigaction(mine[i].signo, &old[i], nullptr);
}

}  // namespace

namespace {

// The trace file never follows a link and is never written when another user owns it.
TEST(SubsysTerminal, TraceFileIsOursOrSilent) {
    vtest::TempDir dir;
    const std::string target = dir.path() + "/target.log";
    { std::ofstream(target) << ""; }
    const std::string link = dir.path() + "/link.log";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    std::vector<std::string> paths = {link};
    const std::string foreign = dir.path() + "/foreign.log";
    if (::geteuid() == 0) {
        { std::ofstream(foreign) << ""; }
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        paths.push_back(foreign);
    }
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        subsys_cb_t cb;
        init_subsys_cb(&cb);
        stest::TraceArgs args(path, 3);
        configure_cli_parms(&cb, args.argc(), args.argv());
        EXPECT_EQ(cb.trace_file, nullptr);
        EXPECT_EQ(cb.trace_level, 3);
        clean_subsys_cb(&cb);
    }
    EXPECT_EQ(stest::read_file(target), "");
    if (::geteuid() == 0) {
        EXPECT_EQ(stest::read_file(foreign), "");
    }

    // A new file is created for the owner alone, with the session's banner.
    subsys_cb_t cb;
    init_subsys_cb(&cb);
    cb.protocol = 6;
    const std::string fresh = dir.path() + "/fresh.log";
    stest::TraceArgs args(fresh, 1);
    configure_cli_parms(&cb, args.argc(), args.argv());
    clean_subsys_cb(&cb);
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(stest::read_file(fresh), "\n*** New RESTCONF Session Started ***\n");
}

// The one-shot connectors leave nothing open after a failed hello.
TEST(SubsysTerminal, OneShotConnectorClosesAfterAFailedHello) {
    EnvGuard env;
    PeerWorld world(env, stest::peer_mode("close"));
    const auto open_now = [] {
        size_t n = 0;
        for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    const size_t before = open_now();
    int fd = 7;
    const std::string user(32000, 'u');
    EXPECT_EQ(start_subsys_extern_tcp_qorv(&fd, user.c_str(), "127.0.0.1",
                                           static_cast<uint16_t>(world.peer().tcp_port())),
              STATUS_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(open_now(), before);
    EXPECT_EQ(world.peer().wait_end(1).raw, "");
}

}  // namespace
