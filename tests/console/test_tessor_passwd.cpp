// The enable password against a pseudo-terminal: a child process has the terminal's
// slave side as standard input and output (and as its controlling terminal, so the
// break key raises SIGINT); the parent waits for each prompt, reads the terminal flags
// while the password is asked, types the answer and reads the flags again afterwards.
#include <gtest/gtest.h>

#include <crypt.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "engine_started.h"
#include "mgr/mgr.h"
#include "pemb/crypt_util.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_passwd.h"
#include "pemb/tessor_config.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/log.h"
#include "test_support/log_check.h"

namespace {


// Tested against c_lflag: cleared while a password is being typed and set again once the child is
// done.
constexpr tcflag_t kEcho = ECHO;
// With ECHO off the terminal still echoes a newline when this flag is set, so the cursor moves on
// after the hidden answer.
constexpr tcflag_t kEchoNl = ECHONL;

// Exit codes of the child for the statuses it may see.
int code_of(status_t res) {
    // An exit status keeps just its low eight bits, so 274 would reach the parent as 18 (274 -
    // 256). Small codes keep the statuses apart.
    switch (res) {
    case STATUS_OK: return 0;
    case STATUS_MISSING_PARAMETER: return 1;    // 233
    case STATUS_OPERATION_FAILED: return 2;     // 274
    // No test expects 3, so an unforeseen status shows up as a failure instead of passing for a
    // known one.
    default: return 3;
    }
}

// One exchange with the child. Nothing is added to the answer, so it must carry its own line end
// or control byte.
struct Step {
    std::string prompt;   // wait for this text
    std::string answer;   // then type this
};

// What the parent learned from one run. The code stays -1 when no terminal could be opened and is
// also -1 when a signal ended the child, so it never equals a result of code_of. 'during' gets one
// entry for each step, even if its prompt never came.
struct PtyRun {
    int code = -1;
    // Holds the terminal's echo as well as the child's own output, so typed text found in here
    // means that echo was on.
    std::string shown;
    std::vector<tcflag_t> during;   // c_lflag at each prompt
    tcflag_t after = 0;             // c_lflag once the child is done
};

void on_break(int) { mgr_request_break(); }

// Run 'fn' in a child whose terminal the parent drives with 'steps'.
PtyRun run_in_pty(const std::function<status_t()> &fn, const std::vector<Step> &steps) {
    // 'fn' works on a forked copy of memory: what it changes in the server block is lost to the
    // parent. Results come back through the exit code, the terminal and files, so a test that must
    // see a changed field has to call the function directly.
    PtyRun run;
    int master = -1;
    int slave = -1;
    // Opened before the fork so that both processes have the pair. The parent keeps its copy of
    // the slave side until the end, which stops the terminal from hanging up when the child exits.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // A log hook set in the parent is inherited across the fork; clearing it keeps the child's
        // log lines away from it.
        log_set_hook(nullptr, nullptr);
        // Only a session leader without a terminal can take one with TIOCSCTTY, so setsid has to
        // come first. Without these two calls the byte 0x03 would raise no SIGINT in the child.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        // Standard error is left as it was, so what the child writes there does not mix with the
        // text searched for prompts.
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        close(master);
        // A break requested before the fork would be copied into the child. It is dropped before
        // the handler goes in, so that a break seen by 'fn' comes from this terminal.
        mgr_clear_break();
        mgr_signal_install_break_handler(on_break);
        const status_t res = fn();
        // _exit does not flush stdio, so text still in the buffer would never reach the parent.
        fflush(stdout);
        // Leaves without atexit handlers or static destructors, which belong to the parent's test
        // run and would otherwise run in the child too.
        _exit(code_of(res));
    }
    // Reads what the child showed; false once its side is gone.
    auto read_more = [&](int wait_ms) {
        struct pollfd pfd = {master, POLLIN, 0};
        // A timeout counts as "go on": nothing has come yet, and the caller's own time limit
        // decides when to give up.
        if (poll(&pfd, 1, wait_ms) <= 0) {
            return true;
        }
        char buf[512];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        run.shown.append(buf, static_cast<size_t>(n));
        return true;
    };
    // Search position just behind the last prompt found, so a later step with the same prompt text
    // needs a new occurrence of it.
    size_t seen = 0;
    for (const Step &step : steps) {
        // A generous ceiling on the wait for the prompt, never a fixed pause.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The text is searched before each read, so a prompt that arrived together with earlier
        // output is found without waiting. Each round waits at most 200 ms, which bounds how late
        // the time limit is noticed.
        while (run.shown.find(step.prompt, seen) == std::string::npos &&
               std::chrono::steady_clock::now() < limit && read_more(200)) {
        }
        // A missing prompt is recorded and the answer is typed all the same, so the child is not
        // left waiting for input. ASSERT_NE could not be used here, as it needs a function
        // returning void.
        const size_t at = run.shown.find(step.prompt, seen);
        EXPECT_NE(at, std::string::npos) << "prompt '" << step.prompt << "' not shown: "
                                         << run.shown;
        if (at != std::string::npos) {
            seen = at + step.prompt.size();
        }
        // Both sides share one set of flags, so the master side shows what the child has set.
        // Reading them right after the prompt relies on the child switching echo off before it
        // prints the prompt.
        struct termios tio {};
        tcgetattr(master, &tio);
        run.during.push_back(tio.c_lflag);
        (void)!write(master, step.answer.data(), step.answer.size());
    }
    int status = 0;
    // The child is reaped before the rest of its output is read, so that output has to fit the
    // terminal's buffer; a child blocked on a full buffer would never exit. Keep what 'fn' prints
    // short.
    waitpid(pid, &status, 0);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    struct pollfd pfd = {master, POLLIN, 0};
    // The child has exited, so nothing more can arrive from it and a zero timeout is enough to
    // collect what is left.
    while (poll(&pfd, 1, 0) > 0) {
        char buf[512];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        run.shown.append(buf, static_cast<size_t>(n));
    }
    struct termios tio {};
    // Read while the slave side is still open here, and after the exit, so these are the flags the
    // child left behind.
    tcgetattr(master, &tio);
    run.after = tio.c_lflag;
    close(slave);
    close(master);
    return run;
}

// Gives each test a default server block and the path of the password file in the fixture's
// directory. Tests that need a held password write the file themselves and then call load_passwd.
class PasswdTest : public etest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        token_ = create_server_cb(X("default"), false);
        set_default_server_cb_id(token_);
        server_cb_ = get_server_cb(token_, false);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use server_cb_
        // without a null check.
        ASSERT_NE(server_cb_, nullptr);
    }
    std::filesystem::path file() const { return velorin_dir() / ".tessor.pswd"; }
    static std::string hash_of(const char *password, const char *setting) {
        // crypt_r needs its work area zeroed before the first use.
        struct crypt_data data {};
        const char *out = crypt_r(password, setting, &data);
        // A std::string cannot be built from a null pointer, so a failed crypt_r gives an empty
        // string here.
        return out != nullptr ? out : "";
    }
    quib::Token token_;
    server_cb_t *server_cb_ = nullptr;
};

// Used with regex_match, which must cover the whole text: method 6, exactly 16 salt characters,
// then the hash. A line end after the hash makes the match fail, so the same pattern also shows
// that a saved file holds the hash and nothing else.
const std::regex kSha512Line("\\$6\\$[./0-9A-Za-z]{16}\\$[./0-9A-Za-z]+");

TEST(CryptUtil, NewHashesAreSha512WithSixteenSaltCharacters) {
    // Each successful conversion hands over an allocated string that the caller frees.
    xmlChar *hash = nullptr;
    ASSERT_EQ(crypt_util_convert_password(X("correct horse"), &hash), STATUS_OK);
    ASSERT_NE(hash, nullptr);
    EXPECT_TRUE(std::regex_match(C(hash), kSha512Line)) << C(hash);
    EXPECT_TRUE(crypt_util_check_password(X("correct horse"), hash));
    EXPECT_FALSE(crypt_util_check_password(X("correct hors"), hash));
    xmlChar *again = nullptr;
    ASSERT_EQ(crypt_util_convert_password(X("correct horse"), &again), STATUS_OK);
    EXPECT_STRNE(C(hash), C(again)) << "every hash has its own salt";
    free(hash);
    free(again);
    // 'hash' still holds the address freed above, so finding null afterwards proves that the
    // failing call sets its output.
    EXPECT_EQ(crypt_util_convert_password(X(""), &hash), STATUS_OPERATION_FAILED);
    EXPECT_EQ(hash, nullptr);
}

TEST(CryptUtil, CheckAcceptsMethodsOneAndSixOnly) {
    struct crypt_data data {};
    // crypt_r returns a pointer into 'data', and the next call overwrites it. Copying each result
    // into a std::string first is what makes reusing one work area correct.
    const std::string md5 = crypt_r("password1", "$1$abcdefgh$", &data);
    const std::string sha256 = crypt_r("password1", "$5$abcdefghijklmnop$", &data);
    const std::string sha512 = crypt_r("password1", "$6$abcdefghijklmnop$", &data);
    struct Case {
        const char *name;
        std::string hash;
        const char *password;
        bool accepted;
    };
    // The sha256 row has the right password and is refused for its method alone. The "no dollar"
    // row replaces just the first character of a good hash with 'x', so the prefix check is what
    // refuses it. "setting only" has method and salt but no hash behind them.
    const Case cases[] = {
        {"md5", md5, "password1", true},
        {"md5 wrong", md5, "password2", false},
        {"sha512", sha512, "password1", true},
        {"sha512 wrong", sha512, "password2", false},
        {"sha256", sha256, "password1", false},
        {"short", "$6$abcdefgh", "password1", false},
        {"setting only", "$6$abcdefghijklmnop$", "password1", false},
        {"refused form", "*0", "password1", false},
        {"no dollar", "x" + sha512.substr(1), "password1", false},
        {"empty password", sha512, "", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(crypt_util_check_password(X(c.password), X(c.hash.c_str())), c.accepted)
            << c.name;
    }
}

TEST_F(PasswdTest, ConfirmedPasswordIsSavedAsOneLineMode0600) {
    struct Case {
        const char *name;
        bool old_file;   // an older file of mode 0644 is there (holding no password)
    };
    // The second round shows that saving over an existing file tightens its mode and does not
    // merely set the mode of a newly created one.
    for (const Case &c : {Case{"new file", false}, Case{"older 0644 file", true}}) {
        std::filesystem::remove(file());
        if (c.old_file) {
            etest::write_file(file(), "");
            // The mode of a newly written file depends on the umask; chmod makes it exactly 0644.
            chmod(file().c_str(), 0644);
        }
        // Called before the fork, so the child starts from the reset state.
        reset_tessor_file_bookkeeping();
        // The password itself is passed as an argument, so the confirmation is the one thing
        // typed.
        PtyRun run = run_in_pty(
            [&] { return config_enable_password(server_cb_, X("secret-one")); },
            {{"Re-enter password: ", "secret-one\n"}});
        EXPECT_EQ(run.code, 0) << c.name << run.shown;
        // Stops the test before during[0] is read if the run failed early and collected no flags.
        ASSERT_EQ(run.during.size(), 1u);
        EXPECT_EQ(run.during[0] & kEcho, 0u) << c.name << ": echo off while reading";
        EXPECT_NE(run.during[0] & kEchoNl, 0u) << c.name << ": the line end still echoed";
        EXPECT_NE(run.after & kEcho, 0u) << c.name << ": echo back on";
        const std::string text = etest::read_file(file());
        EXPECT_TRUE(std::regex_match(text, kSha512Line)) << c.name << ": '" << text << "'";
        EXPECT_TRUE(crypt_util_check_password(X("secret-one"), X(text.c_str()))) << c.name;
        struct stat st = {};
        ASSERT_EQ(stat(file().c_str(), &st), 0);
        // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
        // regular file's 0100600 becomes 0600, and an unwanted special bit would still show.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
        EXPECT_EQ(run.shown.find("secret-one"), std::string::npos) << "typed text not echoed";
    }
}

TEST_F(PasswdTest, RefusedConfirmationWritesNothingAndRestoresEcho) {
    struct Case {
        const char *name;
        const char *password;
        std::vector<Step> steps;
        int code;
    };
    const Case cases[] = {
        {"seven characters", "1234567", {}, 1},
        {"differing confirmation", "secret-one", {{"Re-enter password: ", "secret-two\n"}}, 1},
        {"end of input", "secret-one", {{"Re-enter password: ", "\x04"}}, 1},
        {"break key", "secret-one", {{"Re-enter password: ", "\x03"}}, 1},
        {"line too long", "secret-one",
         {{"Re-enter password: ", std::string(300, 'x') + "\n"}}, 1},
    };
    for (const Case &c : cases) {
        PtyRun run = run_in_pty([&] { return config_enable_password(server_cb_, X(c.password)); },
                                c.steps);
        EXPECT_EQ(run.code, c.code) << c.name << run.shown;
        // The file is not removed between cases, so one written by an earlier case would fail the
        // later ones as well.
        EXPECT_FALSE(std::filesystem::exists(file())) << c.name;
        EXPECT_NE(run.after & kEcho, 0u) << c.name << ": echo back on";
        // Without steps no flags were collected, and during[0] would be out of range.
        if (!c.steps.empty()) {
            ASSERT_EQ(run.during.size(), 1u);
            EXPECT_EQ(run.during[0] & kEcho, 0u) << c.name;
        }
    }
}

TEST_F(PasswdTest, CheckAsksForTheStoredPassword) {
    // A fixed salt gives the same file content on each run, written without going through the
    // saving code.
    etest::write_file(file(), hash_of("secret-one", "$6$abcdefghijklmnop$"));
    ASSERT_EQ(load_passwd(server_cb_, nullptr), STATUS_OK);
    // Makes sure the cases below run against a held password.
    ASSERT_TRUE(server_cb_->passwd_set);
    struct Case {
        const char *name;
        std::string answer;
        int code;
    };
    const Case cases[] = {
        {"right", "secret-one\n", 0},
        {"wrong", "secret-two\n", 1},
        {"end of input", "\x04", 1},
        {"break key", "\x03", 1},
    };
    for (const Case &c : cases) {
        // Each case forks from the same loaded state, so one answer cannot influence the next
        // case.
        PtyRun run = run_in_pty([&] { return check_config_enabled_password(server_cb_); },
                                {{"Enter password: ", c.answer}});
        EXPECT_EQ(run.code, c.code) << c.name << run.shown;
        ASSERT_EQ(run.during.size(), 1u);
        EXPECT_EQ(run.during[0] & kEcho, 0u) << c.name;
        EXPECT_NE(run.after & kEcho, 0u) << c.name << ": echo back on";
    }
}

TEST_F(PasswdTest, FileGuard) {
    const std::string hash = hash_of("secret-one", "$6$abcdefghijklmnop$");
    // Positive control: with the file in place the password is asked for.
    etest::write_file(file(), hash);
    ASSERT_EQ(load_passwd(server_cb_, nullptr), STATUS_OK);
    PtyRun asked = run_in_pty([&] { return check_config_enabled_password(server_cb_); },
                              {{"Enter password: ", "wrong-one\n"}});
    // Code 1 is the status of a wrong answer, so the question was really asked and compared.
    EXPECT_EQ(asked.code, 1);

    // Deleted while running: the user gets in and the password is forgotten.
    std::filesystem::remove(file());
    testing::internal::CaptureStdout();
    // Called in this process rather than in a child, because the cleared passwd_set has to be
    // visible in this server block.
    EXPECT_EQ(check_config_enabled_password(server_cb_), STATUS_OK);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(server_cb_->passwd_set);

    // A file that cannot be read for another reason never lets the user in.
    etest::write_file(file(), hash);
    ASSERT_EQ(load_passwd(server_cb_, nullptr), STATUS_OK);
    ASSERT_TRUE(server_cb_->passwd_set);
    std::filesystem::remove(file());
    // Opening the link fails with ELOOP and not ENOENT, so the entry is still there and must not
    // be treated like a deleted file.
    std::filesystem::create_symlink(file(), file());   // a loop: ELOOP
    // No steps are given because no prompt may appear; the shown text is searched for one below.
    PtyRun refused = run_in_pty([&] { return check_config_enabled_password(server_cb_); }, {});
    EXPECT_EQ(refused.code, 1) << refused.shown;
    EXPECT_EQ(refused.shown.find("Enter password"), std::string::npos);
    EXPECT_TRUE(server_cb_->passwd_set);
    std::filesystem::remove(file());
    // Root can read a file of mode 0, so for root the refusal would not take place and this part
    // is left out.
    if (geteuid() != 0) {
        etest::write_file(file(), hash);
        chmod(file().c_str(), 0);
        PtyRun closed = run_in_pty([&] { return check_config_enabled_password(server_cb_); }, {});
        EXPECT_EQ(closed.code, 1) << closed.shown;
    }
}

TEST_F(PasswdTest, InputThatIsNotATerminalIsRefused) {
    etest::write_file(file(), hash_of("secret-one", "$6$abcdefghijklmnop$"));
    ASSERT_EQ(load_passwd(server_cb_, nullptr), STATUS_OK);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    (void)!write(fds[1], "secret-one\n", 11);
    // Closed before the fork, so no process holds the write end and the child would get end of
    // input after the line instead of blocking.
    close(fds[1]);
    const pid_t pid = fork();
    if (pid == 0) {
        log_set_hook(nullptr, nullptr);
        dup2(fds[0], STDIN_FILENO);
        _exit(code_of(check_config_enabled_password(server_cb_)));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Code 2 is STATUS_OPERATION_FAILED, which tells this refusal from a wrong password (code 1).
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

TEST_F(PasswdTest, StoredFileForms) {
    struct Case {
        const char *name;
        std::string text;
        bool held;
    };
    const std::string hash = hash_of("secret-one", "$6$abcdefghijklmnop$");
    // The order matters: the two forms without a hash follow two that set one, so they also show
    // that loading clears a password held from before.
    const Case cases[] = {
        {"one line", hash, true},
        {"with a line end", hash + "\n", true},
        {"empty", "", false},
        {"only a line end", "\n", false},
    };
    for (const Case &c : cases) {
        etest::write_file(file(), c.text);
        ASSERT_EQ(load_passwd(server_cb_, nullptr), STATUS_OK) << c.name;
        EXPECT_EQ(server_cb_->passwd_set, c.held) << c.name;
        if (c.held) {
            // The stored hash equals the text without its line end in both held cases, so the
            // newline is cut off on loading.
            EXPECT_STREQ(C(server_cb_->passwd_hash), hash.c_str()) << c.name;
        }
    }
    std::filesystem::remove(file());
    // A missing file is no error; it means that no password is held.
    ASSERT_EQ(load_passwd(server_cb_, nullptr), STATUS_OK);
    EXPECT_FALSE(server_cb_->passwd_set);
}

// The shell with with-enable-mode: configuration mode only through enable mode.
TEST_F(PasswdTest, ConfigOutsideEnableModeIsRefused) {
    // The variables are set up anew for the shell, and the server block's own program_mode is
    // changed along with them.
    tessor_vars_cleanup();
    tessor_vars_init(PROG_MODE_SHELL, false, false);
    tessor_vars_get_cfgvars()->with_enable_mode = true;
    server_cb_->program_mode = PROG_MODE_SHELL;
    session_cb_t *session = new_session_cb(server_cb_, nullptr);
    ASSERT_NE(session, nullptr);
    // Announced before the call, as the error is logged inside it.
    vtest::expect_logged_error("must use the 'enable' command to access config mode");
    // 6 is the length of "config", so the rest of the line, " term", starts at that offset.
    EXPECT_EQ(do_config(server_cb_, session, nullptr, X("config term"), 6),
              STATUS_OPERATION_FAILED);
    EXPECT_FALSE(session->config_mode);
    // In enable mode the same command gets past that check (to its parameters).
    session->enable_mode = true;
    // Any other status will do: the point is that this call is no longer refused by the enable
    // mode check.
    EXPECT_NE(do_config(server_cb_, session, nullptr, X("config term"), 6),
              STATUS_OPERATION_FAILED);
    free_session_cb(session);
}

// What a secret on a line is depends on the line's command, resolved by the started
// engine as the dispatcher resolves it.
class PasswdLines : public etest::EngineStarted {};

TEST_F(PasswdLines, SecretLinesAreRecognised) {
    struct Case {
        const char *line;
        bool secret;
    };
    // A true row needs both a command that takes the enable password and a value:
    // "enable-password" alone has no value. The last row holds the same words, but as text for
    // log-info.
    const Case cases[] = {
        {"enable password=abcdefgh", true},
        {"  enable --password=abcdefgh", true},
        {"enable-password abcdefgh", true},
        {"tessor:enable-password abcdefgh", true},
        {"enable-password", false},
        {"enable", false},
        {"enable no-password", false},
        {"sget /settings", false},
        {"enable password abcdefgh", true},
        {"enable -password abcdefgh", true},
        {"enable-password password = abcdefgh", true},
        {"connect password=abcdefgh", false},   // masked, but kept in the history
        {"log-info enable-password abcdefgh", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(passwd_line_has_secret(c.line), c.secret) << c.line;
    }
}

// Every form the command-line parser reads, for every command whose input marks a
// password: the value goes, the rest of the line stays as typed. A word "password" that
// is no password parameter of the line's command stays.
TEST_F(PasswdLines, EveryFormOfAPasswordParameterIsMasked) {
    // Each row is a line and its masked form. The mask is four asterisks whatever the value's
    // length. In "password= user=u" the value is empty, and the next word is not swallowed. An
    // unclosed quote leaves no certain end of the value, so everything after the command word
    // goes, the parameter name included.
    const char *const rows[][2] = {
        {"connect server=h user=u password=abc", "connect server=h user=u password=****"},
        {"connect password = abc user=u", "connect password = **** user=u"},
        {"connect password =abc user=u", "connect password =**** user=u"},
        {"connect password abc user=u", "connect password **** user=u"},
        {"connect -password abc user=u", "connect -password **** user=u"},
        {"connect --password abc", "connect --password ****"},
        {"connect --password=abc", "connect --password=****"},
        {"connect -password=abc", "connect -password=****"},
        {"connect passw=abc user=u", "connect passw=**** user=u"},
        {"connect tessor:password=abc", "connect tessor:password=****"},
        {"connect password='a b c' user=u", "connect password=**** user=u"},
        {"connect password=\"x y\" ncport=1", "connect password=**** ncport=1"},
        {"connect password=$secret", "connect password=****"},
        {"connect password= user=u", "connect password=**** user=u"},
        {"  tessor:connect user=u password=abc", "  tessor:connect user=u password=****"},
        {"conn password abc", "conn password ****"},
        {"$x = connect password abc", "$x = connect password ****"},
        {"connect password=\"open quote", "connect ****"},
        {"user-cfg create=u1 user-name=x password=abc", "user-cfg create=u1 user-name=x password=****"},
        {"user-cfg create=u1 user-name=x password abc", "user-cfg create=u1 user-name=x password ****"},
        {"user-cfg create=u1 user-name=x --password abc", "user-cfg create=u1 user-name=x --password ****"},
        {"enable password=abcdefgh", "enable password=****"},
        {"enable password abcdefgh", "enable password ****"},
        {"enable-password abcdefgh", "enable-password ****"},
        {"enable-password password=abcdefgh", "enable-password password=****"},
        {"tessor --password=s3cret --user=u", "tessor --password=**** --user=u"},
        {"tessor --password s3cret --user=u", "tessor --password **** --user=u"},
        // No password parameter of the command: kept as typed.
        {"connect no-password user=u", "connect no-password user=u"},
        {"connect user=password=x", "connect user=password=x"},
        {"connect user=password ncport=1", "connect user=password ncport=1"},
        {"sget target=/a/password", "sget target=/a/password"},
        {"log-info password=abc", "log-info password=abc"},
        {"no-such-command password=abc", "no-such-command password=abc"},
        {"", ""},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(passwd_mask_line(row[0]), row[1]) << row[0];
    }
    // A null line gives an empty result and is not dereferenced.
    EXPECT_EQ(passwd_mask_line(nullptr), "");
}

}  // namespace
