// The pager against pseudo-terminals: a child process pages numbered lines with its
// standard input on one terminal (the keys, typed ahead) and its standard output on
// another; the parent reads what was shown.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "pemb/tessor_more.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/log.h"

namespace {


const std::string P = TESSOR_MORE_PROMPT;
const std::string E = TESSOR_MORE_ERASER;

struct PagerRun {
    std::string shown;
    int exit_code = -1;
};

std::string numbered(int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) {
        out += "L" + std::to_string(100 + i).substr(1) + "\n";
    }
    return out;
}

void raw_attrs(int fd, bool line_editor) {
    struct termios tio {};
    tcgetattr(fd, &tio);
    if (line_editor) {
        // What a line editor holding the terminal leaves: no canonical input, no echo.
        tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        tio.c_cc[VMIN] = 1;
    }
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(fd, TCSANOW, &tio);
}

// Child: page 'lines' with page length 'length'. Exit 0 when the terminal attributes of
// standard input afterwards equal those before, 3 when not, 4 when the pager quit early
// (as flagged), 5 on a set-up failure.
[[noreturn]] void child_pager(int in_slave, int out_slave, uint16_t length,
                              const std::vector<std::string> &lines, bool expect_quit) {
    log_set_hook(nullptr, nullptr);
    if (dup2(in_slave, STDIN_FILENO) < 0 || dup2(out_slave, STDOUT_FILENO) < 0) {
        _exit(5);
    }
    struct termios before {};
    tcgetattr(STDIN_FILENO, &before);
    server_cb_t *server_cb = new server_cb_t{};
    server_cb->term_length = static_cast<int16_t>(length);
    auto *session_cb = new session_cb_t{};
    tessor_more_init_session(&session_cb->more_cb);
    tessor_more_enter(server_cb, session_cb);
    bool quit = false;
    for (const std::string &l : lines) {
        bool stop = false;
        if (tessor_more_handle_line(server_cb, session_cb, X(l.c_str()), &quit, &stop) ==
            STATUS_SKIPPED) {
            log_stdout("%s", l.c_str());
        }
        if (quit) {
            break;
        }
    }
    tessor_more_exit(server_cb, session_cb);
    fflush(stdout);
    struct termios after {};
    tcgetattr(STDIN_FILENO, &after);
    const bool same = before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag &&
                      before.c_oflag == after.c_oflag &&
                      memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) == 0;
    _exit(!same ? 3 : quit != expect_quit ? 4 : 0);
}

// Keys are typed ahead on the input terminal; with 'hang_up' its master is closed once
// the first prompt shows (end of input).
PagerRun run_pager(uint16_t length, const std::vector<std::string> &lines, const std::string &keys,
                   bool hang_up, bool line_editor, bool expect_quit) {
    PagerRun run;
    int in_master = -1, in_slave = -1, out_master = -1, out_slave = -1;
    if (openpty(&in_master, &in_slave, nullptr, nullptr, nullptr) != 0 ||
        openpty(&out_master, &out_slave, nullptr, nullptr, nullptr) != 0) {
        return run;
    }
    raw_attrs(in_slave, line_editor);
    raw_attrs(out_slave, false);
    if (!keys.empty()) {
        // Typed ahead: readable by the pager once it turns canonical input off.
        (void)!write(in_master, keys.data(), keys.size());
    }
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        if (in_master >= 0) {
            close(in_master);
        }
        close(out_master);
        child_pager(in_slave, out_slave, length, lines, expect_quit);
    }
    close(in_slave);
    close(out_slave);
    // Read until the child has exited and the terminal is drained.
    int status = 0;
    bool exited = false;
    for (int rounds = 0; rounds < 3000; ++rounds) {
        struct pollfd pfd = {out_master, POLLIN, 0};
        if (poll(&pfd, 1, 10) > 0 && (pfd.revents & POLLIN) != 0) {
            char buf[4096];
            const ssize_t n = read(out_master, buf, sizeof buf);
            if (n > 0) {
                run.shown.append(buf, static_cast<size_t>(n));
                if (hang_up && in_master >= 0 && run.shown.find(P) != std::string::npos) {
                    // The prompt waits: the terminal goes away.
                    close(in_master);
                    in_master = -1;
                }
                continue;
            }
        }
        if (exited) {
            break;
        }
        exited = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (in_master >= 0) {
        close(in_master);
    }
    close(out_master);
    return run;
}

std::vector<std::string> lines_of(int count) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) {
        out.push_back(numbered(i, i));
    }
    return out;
}

std::string over_prompt(const std::string &line) {
    std::string text = line.substr(0, line.size() - 1);
    return "\r" + text + std::string(11 - text.size(), ' ') + "\n";
}

class PagerTest : public etest::EngineTest {};

TEST_F(PagerTest, KeysOfLength10) {
    // Space: a page; Return: one line; q: the end, prompt erased.
    const PagerRun r = run_pager(10, lines_of(25), " \rq", false, true, true);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.shown, numbered(1, 9) + P + over_prompt("L10\n") + numbered(11, 18) + P +
                           over_prompt("L19\n") + P + E);
}

TEST_F(PagerTest, LengthOneAndNulKey) {
    // Every line prompts; NUL and letters count as "one more line".
    const PagerRun r = run_pager(1, lines_of(3), std::string("\0x ", 3), false, false, false);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.shown, "L01\n" + P + over_prompt("L02\n") + P + over_prompt("L03\n") + P + E);
}

TEST_F(PagerTest, Length24PagesAndEndsWithoutQuit) {
    const PagerRun r = run_pager(24, lines_of(30), " ", false, true, false);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.shown, numbered(1, 23) + P + over_prompt("L24\n") + numbered(25, 30));
}

TEST_F(PagerTest, ShortLinesCoverThePromptWhole) {
    const std::vector<std::string> lines = {"first\n", "ab", "a longer line than eleven\n",
                                            "\n", "x\n"};
    const PagerRun r = run_pager(2, lines, "\r\r\r\r\r", false, true, false);
    EXPECT_EQ(r.exit_code, 0);
    // "ab" without a newline keeps both bytes; the empty line still prints its newline.
    EXPECT_EQ(r.shown, "first\n" + P + "\rab" + std::string(9, ' ') + "\n" + P +
                           "\ra longer line than eleven\n" + P + "\r" + std::string(11, ' ') +
                           "\n" + P + over_prompt("x\n") + P + E);
}

TEST_F(PagerTest, EndOfInputPrintsTheRest) {
    const PagerRun r = run_pager(5, lines_of(12), "", true, false, false);
    // A hung-up terminal takes no attributes any more (exit 3); the output is what counts.
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 3) << r.exit_code;
    EXPECT_EQ(r.shown, numbered(1, 4) + P + E + "\r" + numbered(5, 12));
}

// Paging needs a length and both standard streams on a terminal: keys come from the
// input and the prompt goes to the output. Each stream in turn is a pipe, then both are
// terminals with length 0; the last row, both terminals with a length, is the control
// that the pager does start where it may.
TEST_F(PagerTest, NoPagingWithoutTerminalsOrLength) {
    struct Row {
        bool in_tty, out_tty;
        int16_t length;
        bool pages;
    };
    const Row rows[] = {{false, true, 10, false},
                        {true, false, 10, false},
                        {true, true, 0, false},
                        {true, true, 10, true}};
    for (const Row &row : rows) {
        int master = -1, slave = -1, fds[2] = {-1, -1};
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(pipe(fds), 0);
        fflush(stdout);
        const int saved_in = dup(STDIN_FILENO), saved_out = dup(STDOUT_FILENO);
        ASSERT_GE(saved_in, 0);
        ASSERT_GE(saved_out, 0);
        dup2(row.in_tty ? slave : fds[0], STDIN_FILENO);
        dup2(row.out_tty ? slave : fds[1], STDOUT_FILENO);
        auto *server_cb = new server_cb_t{};
        auto *session_cb = new session_cb_t{};
        tessor_more_init_session(&session_cb->more_cb);
        server_cb->term_length = row.length;
        tessor_more_enter(server_cb, session_cb);
        bool quit = true, stop = true;
        const status_t res =
            tessor_more_handle_line(server_cb, session_cb, X("x\n"), &quit, &stop);
        tessor_more_exit(server_cb, session_cb);
        fflush(stdout);
        dup2(saved_in, STDIN_FILENO);
        dup2(saved_out, STDOUT_FILENO);
        for (int fd : {saved_in, saved_out, master, slave, fds[0], fds[1]}) {
            close(fd);
        }
        delete session_cb;
        delete server_cb;
        SCOPED_TRACE(testing::Message() << "input terminal " << row.in_tty << ", output terminal "
                                        << row.out_tty << ", length " << row.length);
        EXPECT_EQ(res, row.pages ? STATUS_OK : STATUS_SKIPPED);
        EXPECT_FALSE(quit);
        EXPECT_FALSE(stop);
    }
}

}  // namespace
