// Output pipes: splitting and parsing the pipe text, selecting lines, redirect files, and
// the capture path around a local command (the pipe state lives for one command line).
#include <gtest/gtest.h>

#include <libxml/xmlregexp.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine_started.h"
#include "pemb/tessor_pipe.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_tab.h"
#include "pemb/tessor_term.h"
#include "qorv/log.h"
#include "test_support/log_check.h"

namespace {

namespace fs = std::filesystem;

// Runs the pipe functions on the session of a started engine. The pipe state sits in that session,
// so a test that splits several lines has to clean it between them where the next check expects no
// earlier pipe.
class PipeTest : public etest::EngineStarted {
protected:
    void TearDown() override {
        // A callback registered by a test would otherwise still be in place after the test.
        pemb_register_term_callback(nullptr, nullptr);
        EngineStarted::TearDown();
    }

    // Split 'text' in place; the command part is what is left of the line.
    status_t split(const std::string &text, std::string *command = nullptr) {
        // The split writes into the line, so it gets a writable copy with its own terminating NUL.
        std::vector<xmlChar> line(text.begin(), text.end());
        line.push_back(0);
        status_t res = tessor_pipe_check_save(session_cb_, line.data());
        if (command != nullptr) {
            *command = C(line.data());
        }
        return res;
    }

    // The lines of 'lines' that the active pipe selects; "\n\n" marks a separator.
    std::string select(const std::vector<std::string> &lines) {
        // A bar in the result stands for add_newline. It is written even ahead of a dropped line,
        // so one string shows both answers of tessor_pipe_include_line.
        std::string out;
        for (const std::string &l : lines) {
            bool add_newline = false;
            const bool selected = tessor_pipe_include_line(session_cb_, X(l.c_str()), &add_newline);
            out += add_newline ? "|" : "";
            out += selected ? l : "";
        }
        return out;
    }

    pipe_cb_t &pipe() { return session_cb_->pipe_cb; }
};

TEST_F(PipeTest, SplitAndParse) {
    // 'command' is compared for refused pipes too, since the line is cut at the bar either way.
    // The counts and 'begin' are checked for accepted lines, and a null pipe_cmd just skips the
    // comparison of the pipe text.
    struct Case {
        const char *line;
        status_t res;
        const char *command;      // line after the split
        const char *pipe_cmd;     // NULL: no pipe active
        size_t includes, excludes;
        bool begin;
        const char *error;        // the error logged for the refused pipe (NULL: none)
    };
    // The split takes the first bar outside quotes and keeps the blank before it: "show x |
    // include eth0" leaves "show x " and the pipe text " include eth0". Later bars separate
    // further pipe parameters, so "begin a | exclude b" fills both the begin filter and the
    // exclude queue.
    const Case cases[] = {
        {"show x", STATUS_OK, "show x", nullptr, 0, 0, false, nullptr},
        {"show x | include eth0", STATUS_OK, "show x ", " include eth0", 1, 0, false, nullptr},
        {"show x|include a include b", STATUS_OK, "show x", "include a include b", 2, 0, false,
         nullptr},
        {"show x | begin a | exclude b", STATUS_OK, "show x ", nullptr, 0, 1, true, nullptr},
        {"show x | include eth.*", STATUS_OK, "show x ", nullptr, 1, 0, false, nullptr},
        {"echo \"a | b\"", STATUS_OK, "echo \"a | b\"", nullptr, 0, 0, false, nullptr},
        {"echo 'a|b' | include a", STATUS_OK, "echo 'a|b' ", nullptr, 1, 0, false, nullptr},
        {"show x |", STATUS_MISSING_PARAMETER, "show x ", nullptr, 0, 0, false, nullptr},
        {"show x |    ", STATUS_MISSING_PARAMETER, "show x ", nullptr, 0, 0, false, nullptr},
        {"show x | include \"[\"", STATUS_INVALID_VALUE, "show x ", nullptr, 0, 0, false,
         "Error: invalid pipe command filter '['"},
        {"show x | include a)", STATUS_INVALID_VALUE, "show x ", nullptr, 0, 0, false,
         "Error: invalid pipe command filter 'a)'"},
        {"show x | display yaml", STATUS_INVALID_ENUM_VALUE, "show x ", nullptr, 0, 0, false,
         "yaml"},
        // A byte outside UTF-8 in an expression is refused before libxml2 sees it (its
        // compiler never ends on one inside a class); a plain text may hold it.
        {"show x | include 'q[\x85)]r'", STATUS_INVALID_VALUE, "show x ", nullptr, 0, 0, false,
         "Error: invalid pipe command filter 'q[\x85)]r'"},
        {"show x | include q\x85r", STATUS_OK, "show x ", nullptr, 1, 0, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // The expected error has to be announced before the split that logs it.
        if (c.error != nullptr) {
            vtest::expect_logged_error(c.error);
        }
        std::string command;
        const status_t res = split(c.line, &command);
        EXPECT_EQ(res, c.res);
        EXPECT_EQ(command, c.command);
        if (res == STATUS_OK) {
            if (c.pipe_cmd != nullptr) {
                ASSERT_NE(tessor_pipe_get_command(session_cb_), nullptr);
                EXPECT_STREQ(C(tessor_pipe_get_command(session_cb_)), c.pipe_cmd);
            }
            EXPECT_EQ(dlq_count(&pipe().includeQ), c.includes);
            EXPECT_EQ(dlq_count(&pipe().excludeQ), c.excludes);
            EXPECT_EQ(pipe().begin_filter != nullptr, c.begin);
        }
        // A line without a bar leaves an earlier pipe in place, so without this a case could see
        // the filters of the one before.
        tessor_pipe_clean_session(&pipe());
    }
}

TEST_F(PipeTest, LineWithoutBarKeepsEarlierPipe) {
    ASSERT_EQ(split("a | include x"), STATUS_OK);
    // The split alone does not end a pipe; whoever runs a command line has to clean it up.
    ASSERT_EQ(split("plain line"), STATUS_OK);
    ASSERT_NE(tessor_pipe_get_command(session_cb_), nullptr);
    EXPECT_EQ(dlq_count(&pipe().includeQ), 1u);
}

TEST_F(PipeTest, DisplayModes) {
    // "display curmode" and a pipe without any display parameter both give the session's own mode,
    // so the last two rows read it from the session.
    const struct {
        const char *pipe;
        qorv_display_mode_t mode;
    } cases[] = {{"| display json", QORV_DISPLAY_MODE_JSON},
                 {"| display xml", QORV_DISPLAY_MODE_XML},
                 {"| display plain", QORV_DISPLAY_MODE_PLAIN},
                 {"| display cli", QORV_DISPLAY_MODE_CLI},
                 {"| display curmode", session_cb_->session_vars.display_mode},
                 {"| include a", session_cb_->session_vars.display_mode}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pipe);
        ASSERT_EQ(split(std::string("get ") + c.pipe), STATUS_OK);
        EXPECT_EQ(tessor_pipe_get_display_mode(session_cb_), c.mode);
        tessor_pipe_clean_session(&pipe());
        // NONE means that no pipe is active, which differs from an active pipe that falls back to
        // the session's mode.
        EXPECT_EQ(tessor_pipe_get_display_mode(session_cb_), QORV_DISPLAY_MODE_NONE);
    }
}

// Selection order: begin first (its line gets the separator even when then dropped),
// then exclude, then include; the first selected line gets the separator otherwise.
// Texts an expression requires let most lines be refused without libxml2; the result must
// always be the one of libxml2 alone (the expression searched within the line).
TEST_F(PipeTest, RegexPrefilterKeepsLibxml2Results) {
    const char *const exprs[] = {"eth4[0-9].*down", "a(b|c)d", "ab?c", "x+yz", "xa{2}b.",
                                 "\\.conf", "id\\d+x", "\xc3\xa9.x", "(lo0|eth0)",
                                 "lo0|eth0", "a^b$", "\\p{Lu}ab", "[a-c-[b]]x", "q[)]r",
                                 "(a(b)c)+d", "\\(p\\)",
                                 // libxml2 reads an unclosed quantity leniently
                                 "\\(bbb{2}\\d{2}{2|", "xy{1,2}z.", "xy{2,}z."};
    // Several lines are near misses. "eth4 up down" holds both texts that "eth4[0-9].*down"
    // requires but no digit after eth4, so the texts let it through and the full expression has to
    // refuse it. "appxconf" lacks the literal dot of "\.conf".
    const char *const lines[] = {"  interface eth42 state down", "eth4 up down", "eth49down",
                                 "abd acd aed", "ac abc", "xyz xxyz", "xaab ab xab!", "xaabc", "app.conf",
                                 "appxconf", "id12x id x", "\xc3\xa9" "ax", "lo0", "eth0",
                                 "a^b$", "Xab xab", "ax cx bx", "q)r", "abcabcd", "(p)",
                                 "bbb{2", "xyyz!", "xyyyz!", "xz!", "", "no match at all"};
    for (const char *expr : exprs) {
        SCOPED_TRACE(expr);
        // The single quotes keep a bar inside an expression, as in "lo0|eth0", from being taken as
        // another pipe separator. The command word does not matter, since nothing is run.
        ASSERT_EQ(split(std::string("quit | include '") + expr + "'"), STATUS_OK);
        auto *f = static_cast<pipe_filter_t *>(dlq_firstEntry(&pipe().includeQ));
        ASSERT_NE(f, nullptr);
        // No cleaning happens between rounds, so finding this expression first also shows that a
        // new pipe replaces the earlier one.
        ASSERT_STREQ(C(val_get_str(f->filter_val)), expr);
        // libxml2 matches an expression against the whole string, so ".*" on both sides turns it
        // into a search. The parentheses keep an alternation together; without them "lo0|eth0"
        // would read as ".*lo0" or "eth0.*".
        const std::string wrapped = std::string(".*(") + expr + ").*";
        xmlRegexpPtr alone = xmlRegexpCompile(X(wrapped.c_str()));
        ASSERT_NE(alone, nullptr);
        for (const char *line : lines) {
            SCOPED_TRACE(line);
            bool add_newline = false;
            const std::string text = std::string(line) + "\n";
            // The pipe gets the line with its line end, as output lines have one, and libxml2 gets
            // it without. Equal answers mean that the line end takes no part in the match.
            // xmlRegexpExec gives 1 for a match, 0 for none and a negative value on error.
            EXPECT_EQ(tessor_pipe_include_line(session_cb_, X(text.c_str()), &add_newline),
                      xmlRegexpExec(alone, X(line)) == 1);
        }
        xmlRegFreeRegexp(alone);
    }
    // The texts kept: in order, each ending in NUL; none under an alternation.
    ASSERT_EQ(split("quit | include eth4[0-9].*down include 'lo0|eth0'"), STATUS_OK);
    auto *first = static_cast<pipe_filter_t *>(dlq_firstEntry(&pipe().includeQ));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->filter_literals, nullptr);
    // Five bytes for "eth4" with its NUL, five for "down" with its NUL and one more NUL that ends
    // the list make 11. The length is passed explicitly because a plain C string would stop after
    // "eth4".
    EXPECT_EQ(std::string(first->filter_literals, 11), std::string("eth4\0down\0\0", 11));
    auto *second = static_cast<pipe_filter_t *>(dlq_nextEntry(first));
    ASSERT_NE(second, nullptr);
    // A line may match either branch, so neither text is required. Null means that each line goes
    // to the full expression.
    EXPECT_EQ(second->filter_literals, nullptr);
}

TEST_F(PipeTest, SelectionOrder) {
    const std::vector<std::string> lines = {"  name eth0\n", "  mtu 1500\n", "  name eth1\n",
                                            "  name lo\n", "  mtu 9000\n"};
    // Several includes select a line matching one of them, and several excludes drop a line
    // matching one of them. In "begin eth1 exclude eth1" the third line starts the output and gets
    // the bar, is then dropped, and "name lo" follows without a second bar. If nothing is ever
    // selected, as with "include ^x", there is no bar either.
    const struct {
        const char *pipe;
        const char *selected;
    } cases[] = {
        {"include eth0", "|  name eth0\n"},
        {"include eth.*", "|  name eth0\n  name eth1\n"},          // a search, not whole-line
        {"include e.h1", "|  name eth1\n"},
        {"include lo include 9000", "|  name lo\n  mtu 9000\n"},
        {"exclude name", "|  mtu 1500\n  mtu 9000\n"},
        {"exclude name exclude 1500", "|  mtu 9000\n"},
        {"begin eth1", "|  name eth1\n  name lo\n  mtu 9000\n"},
        {"begin eth1 exclude eth1", "|  name lo\n  mtu 9000\n"},     // separator kept
        {"begin mtu exclude name include 9000", "|  mtu 9000\n"},
        {"begin nowhere", ""},
        {"include ^x", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pipe);
        ASSERT_EQ(split(std::string("get | ") + c.pipe), STATUS_OK);
        EXPECT_EQ(select(lines), c.selected);
        tessor_pipe_clean_session(&pipe());
    }
    // Without a pipe every line is selected, with no separator.
    EXPECT_EQ(select(lines), "  name eth0\n  mtu 1500\n  name eth1\n  name lo\n  mtu 9000\n");
}

TEST_F(PipeTest, RedirectModes) {
    const fs::path fresh = root_ / "new.txt";
    const fs::path existing = root_ / "old.txt";
    etest::write_file(existing, "before\n");
    // A redirect appends: the new file gets both lines, and the existing one keeps "before" ahead
    // of them. Both lines go through one pipe, so the second must not overwrite the first.
    for (const fs::path &target : {fresh, existing}) {
        ASSERT_EQ(split("get | redirect " + target.string()), STATUS_OK);
        EXPECT_EQ(tessor_pipe_redirect_line(session_cb_, X("one\n")), STATUS_OK);
        EXPECT_EQ(tessor_pipe_redirect_line(session_cb_, X("two\n")), STATUS_OK);
        tessor_pipe_clean_session(&pipe());
    }
    // Read only after the pipes have been cleaned, so that no output is still held by an open
    // redirect.
    EXPECT_EQ(etest::read_file(fresh), "one\ntwo\n");
    EXPECT_EQ(etest::read_file(existing), "before\none\ntwo\n");

    // Nothing redirected: 2001, the caller prints the line.
    EXPECT_EQ(tessor_pipe_redirect_line(session_cb_, X("x\n")), STATUS_SKIPPED);
    // An active pipe without a redirect gives the same answer as no pipe at all.
    ASSERT_EQ(split("get | include x"), STATUS_OK);
    EXPECT_EQ(tessor_pipe_redirect_line(session_cb_, X("x\n")), STATUS_SKIPPED);
    tessor_pipe_clean_session(&pipe());

    // The split accepts a path that cannot be opened. The file is opened when the first line is
    // written, and that is where the error appears.
    ASSERT_EQ(split("get | redirect " + (root_ / "no" / "such" / "dir.txt").string()), STATUS_OK);
    vtest::expect_logged_error("Open redirect file failed");
    EXPECT_NE(tessor_pipe_redirect_line(session_cb_, X("x\n")), STATUS_OK);
}

TEST_F(PipeTest, CheckTabGivesTheOffsetAfterTheBar) {
    // The offset counts from the start of the line: in "get | inc" the bar is at 4, so completion
    // starts at 5. A bar inside quotes is text and gives -1, like a line without any bar.
    const struct {
        const char *line;
        int start;
    } cases[] = {{"get | inc", 5}, {"get|", 4}, {"get \"a|b\"", -1}, {"get", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Neither an offset nor the "no bar" value, so a call that left the result unset would be
        // noticed.
        int start = -2;
        EXPECT_EQ(tessor_pipe_check_tab(X(c.line), static_cast<uint32_t>(strlen(c.line)), &start),
                  STATUS_OK);
        EXPECT_EQ(start, c.start);
    }
    int start = 0;
    // Only the first 3 bytes count.
    EXPECT_EQ(tessor_pipe_check_tab(X("get | x"), 3, &start), STATUS_OK);
    EXPECT_EQ(start, -1);
}

// Help after a bar lists the pipe parameters, after "display" the two formats: one sorted
// help list without duplicates.
TEST_F(PipeTest, CompletionHelpLists) {
    completion_state_t state;
    // Sets up a state that has never been used; init_completion_state below is called on one that
    // already holds a list.
    first_init_completion_state(&state);
    auto names = [&state] {
        std::string out;
        // Walks the queue in its stored order, so the comparison checks the sorting and not just
        // the membership.
        for (auto *bp = static_cast<obj_backptr_t *>(dlq_firstEntry(&state.help_backptrQ));
             bp != nullptr; bp = static_cast<obj_backptr_t *>(dlq_nextEntry(bp))) {
            out += std::string(out.empty() ? "" : " ") + C(obj_get_name(bp->obj));
        }
        return out;
    };
    ASSERT_EQ(tessor_pipe_add_help(&state), STATUS_OK);
    EXPECT_EQ(names(), "begin display exclude include redirect");
    EXPECT_EQ(state.help_kind, HELP_KIND_OBJECTS);
    // Adding the same parameters again must leave the list unchanged. The display formats then go
    // to their sorted places: "json" between "include" and "redirect", "xml" at the end.
    ASSERT_EQ(tessor_pipe_add_help(&state), STATUS_OK);
    ASSERT_EQ(tessor_pipe_add_display_help(&state), STATUS_OK);
    EXPECT_EQ(names(), "begin display exclude include json redirect xml");
    // A list of another kind refuses objects.
    init_completion_state(&state, server_cb_, COMPLETION_MODE_COMMAND);
    // Initialising again empties the list built so far.
    EXPECT_EQ(names(), "");
    state.help_kind = 1;
    EXPECT_EQ(tessor_pipe_add_display_help(&state), STATUS_WRONG_DATA_TYPE);
    // A list without a kind takes objects; the kind is settled by the first entries added.
    state.help_kind = HELP_KIND_NONE;
    ASSERT_EQ(tessor_pipe_add_display_help(&state), STATUS_OK);
    clean_completion_state(&state);
    EXPECT_TRUE(dlq_empty(&state.help_backptrQ));
    EXPECT_EQ(state.help_kind, HELP_KIND_NONE);
}

// ---- the capture path around a local command ----

int g_lines = 0;

status_t print_lines(server_cb_t *, session_cb_t *, obj_template_t *, const xmlChar *, uint32_t) {
    for (int i = 1; i <= g_lines; ++i) {
        // Written with log_stdout, the output path that the capture has to catch. The words even
        // and odd give the filters half of the lines each.
        log_stdout("line %d %s\n", i, i % 2 == 0 ? "even" : "odd");
    }
    return STATUS_OK;
}

// Replaces the handler of "quit" with print_lines, so that a whole command line can be run with
// known output. The split, the capture, the filters and the redirect then work together as they do
// for a real command.
class CaptureTest : public PipeTest {
protected:
    void SetUp() override {
        PipeTest::SetUp();
        // A local command of the client's module that prints numbered lines.
        tessor_command_t *entry = find_tessor_command(server_cb_, X("quit"));
        ASSERT_NE(entry, nullptr);
        // Kept so that TearDown can put the real handler back.
        saved_ = entry->callback;
        entry->callback = print_lines;
        g_lines = 6;
    }
    void TearDown() override {
        // Done before the base class shuts the engine down, while the server block is still there
        // to look the command up in.
        find_tessor_command(server_cb_, X("quit"))->callback = saved_;
        PipeTest::TearDown();
    }
    fs::path capture_file() const {
        return fs::path(C(get_temp_progcb()->source)) / "tessor-capfile.txt";
    }
    tessor_command_cbfn_t saved_ = nullptr;
};

TEST_F(CaptureTest, FiltersAndRedirectsALocalCommand) {
    const fs::path out = root_ / "out.txt";
    ASSERT_EQ(run("quit | include even | redirect " + out.string()), STATUS_OK);
    // Only selected lines reach the redirect file, and the separator that the first selected line
    // would get is not written to it.
    EXPECT_EQ(etest::read_file(out), "line 2 even\nline 4 even\nline 6 even\n");
    // The pipe ended with its line; the capture file is gone and was never under /tmp.
    EXPECT_EQ(tessor_pipe_get_command(session_cb_), nullptr);
    EXPECT_FALSE(session_cb_->capture_active);
    EXPECT_FALSE(fs::exists(capture_file()));
    EXPECT_FALSE(fs::exists("/tmp/tessor-capfile.txt"));

    // Excluding "odd" selects the same three lines as including "even", and since the file already
    // exists they are appended: six lines in all.
    ASSERT_EQ(run("quit | exclude odd | redirect " + out.string()), STATUS_OK);
    EXPECT_EQ(etest::read_file(out),
              "line 2 even\nline 4 even\nline 6 even\nline 2 even\nline 4 even\nline 6 even\n");
}

TEST_F(CaptureTest, RefusedPipesRunNothing) {
    const fs::path out = root_ / "out.txt";
    vtest::expect_logged_error("missing pipe command");
    EXPECT_EQ(run("quit |"), STATUS_MISSING_PARAMETER);
    // One refused line logs two errors: the filter that failed and then the pipe command as a
    // whole.
    vtest::expect_logged_error("invalid pipe command filter");
    vtest::expect_logged_error("invalid pipe command");
    EXPECT_NE(run("quit | include \"[\" | redirect " + out.string()), STATUS_OK);
    // The redirect stands behind the bad filter, so a file here would mean that the pipe had
    // partly taken effect.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(tessor_pipe_get_command(session_cb_), nullptr);
}

// A host may restrict pipes to the read commands: others are refused and run nothing.
TEST_F(CaptureTest, RestrictedPipeAllowsOnlyTheReadCommands) {
    const fs::path out = root_ / "out.txt";
    server_cb_->restricted_pipe = true;
    vtest::expect_logged_error("pipe command not allowed for 'quit' command");
    EXPECT_EQ(run("quit | include even | redirect " + out.string()), STATUS_OPERATION_FAILED);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(tessor_pipe_get_command(session_cb_), nullptr);
    // Split directly, without running a command, so the restriction does not refuse the line and a
    // pipe is active for the checks below.
    ASSERT_EQ(split("x | include even"), STATUS_OK);
    for (const char *name : {"sget", "sget-config", "sget-data", "show"}) {
        EXPECT_TRUE(tessor_pipe_command_allowed(session_cb_, X(name))) << name;
    }
    // The allowed set is made up of particular command names: sget-config is in it, while
    // get-config is not.
    EXPECT_FALSE(tessor_pipe_command_allowed(session_cb_, X("get-config")));
    tessor_pipe_clean_session(&session_cb_->pipe_cb);
    // Control: without the restriction the same line runs.
    server_cb_->restricted_pipe = false;
    ASSERT_EQ(run("quit | include even | redirect " + out.string()), STATUS_OK);
    EXPECT_EQ(etest::read_file(out), "line 2 even\nline 4 even\nline 6 even\n");
}

TEST_F(CaptureTest, RedirectOntoTheCaptureFileIsRefused) {
    // The directory may not exist yet at this point, and creating one that does is no error.
    fs::create_directories(capture_file().parent_path());
    etest::write_file(capture_file(), "");
    vtest::expect_logged_error("cannot redirect output onto the capture file");
    EXPECT_EQ(run("quit | redirect " + capture_file().string()), STATUS_INVALID_VALUE);
    EXPECT_EQ(tessor_pipe_get_command(session_cb_), nullptr);
    EXPECT_FALSE(session_cb_->capture_active);
    // The next line without a bar runs normally.
    vtest::clear_logged_text();
    EXPECT_EQ(run("quit"), STATUS_OK);
    EXPECT_NE(vtest::logged_text().find("line 6 even"), std::string::npos);
}

TEST_F(CaptureTest, PipeLeftByAnUnansweredRequestFiltersNothing) {
    // A request that never got its reply leaves its pipe behind.
    const fs::path out = root_ / "stale.txt";
    // The split alone puts the pipe into the session without running anything, which gives the
    // leftover state.
    ASSERT_EQ(split("get-config source=running | redirect " + out.string()), STATUS_OK);
    // A split of a line without a bar keeps the earlier pipe, so running the command has to drop
    // it. Otherwise this output would end up in the stale redirect file.
    EXPECT_EQ(run("quit"), STATUS_OK);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(tessor_pipe_get_command(session_cb_), nullptr);
}

TEST_F(CaptureTest, CaptureThatCannotStartRefusesTheCommand) {
    const fs::path dir = capture_file().parent_path();
    // Without its directory the capture file cannot be created.
    fs::remove_all(dir);
    const fs::path out = root_ / "never.txt";
    g_lines = 1;
    vtest::expect_logged_error("cannot capture output");
    // The search below has to see the output of this run alone.
    vtest::clear_logged_text();
    // Output that cannot be captured could not be filtered or redirected either, so the command is
    // refused instead of being shown unfiltered.
    EXPECT_NE(run("quit | redirect " + out.string()), STATUS_OK);
    // The handler never ran.
    EXPECT_EQ(vtest::logged_text().find("line 1 odd"), std::string::npos);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(tessor_pipe_get_command(session_cb_), nullptr);
    EXPECT_FALSE(session_cb_->capture_active);
    // Put back, since later code may expect the directory to be there.
    fs::create_directories(dir);
}

TEST_F(CaptureTest, UnwritableRedirectEndsThePipe) {
    vtest::expect_logged_error("Open redirect file failed");
    EXPECT_NE(run("quit | redirect " + (root_ / "none" / "x.txt").string()), STATUS_OK);
    EXPECT_EQ(tessor_pipe_get_command(session_cb_), nullptr);
    // The failed redirect must not stay with the session: the next plain line succeeds.
    EXPECT_EQ(run("quit"), STATUS_OK);
}

// A host's terminal callback: refusing shows nothing; rewriting replaces the output.
status_t g_cb_res = STATUS_OK;
// Copy of the capture file as the callback saw it, taken because that file is gone once the
// command has ended.
std::string g_seen;

// Gets the captured output in one file and leaves what is to be shown in another. When it refuses,
// it writes no output file and its status ends the command.
status_t rewrite_cb(session_cb_t *, const char *capfile, const char *outfile) {
    g_seen = etest::read_file(capfile);
    if (g_cb_res != STATUS_OK) {
        return g_cb_res;
    }
    etest::write_file(outfile, "rewritten even\nrewritten odd\n");
    return STATUS_OK;
}

TEST_F(CaptureTest, HostTerminalCallback) {
    const fs::path out = root_ / "cb.txt";
    pemb_register_term_callback(nullptr, rewrite_cb);
    ASSERT_EQ(run("quit | include even | redirect " + out.string()), STATUS_OK);
    // The callback sees the raw capture: an odd line is in it although the pipe includes only even
    // ones.
    EXPECT_NE(g_seen.find("line 5 odd"), std::string::npos);
    // The filter is applied to the rewritten text, after the callback, so "rewritten odd" is
    // dropped.
    EXPECT_EQ(etest::read_file(out), "rewritten even\n");

    g_cb_res = STATUS_OPERATION_FAILED;
    // The first run created the file, so it has to go before its absence can prove anything.
    fs::remove(out);
    EXPECT_EQ(run("quit | redirect " + out.string()), STATUS_OPERATION_FAILED);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(tessor_pipe_get_command(session_cb_), nullptr);
    // The variable outlives the test and would make the callback refuse in a later one.
    g_cb_res = STATUS_OK;
}

TEST(TermMsg, ControlCharactersShownVisibly) {
    // A control byte becomes four visible characters, such as \x1b for escape, while newline and
    // tab stay. U+009B is two bytes in UTF-8 and both are escaped; U+00A0 lies just above the
    // range and stays. A lone 0xC2 at the end is kept as it is. The literals are split before "2J"
    // because a hex escape would otherwise take the 2 as another digit.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {{"plain text", "plain text"},
                 {"two\nlines\tand tab", "two\nlines\tand tab"},
                 {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
                 {"bell\a cr\r del\x7f", "bell\\x07 cr\\x0d del\\x7f"},
                 // C1 controls (U+0080 to U+009F, e.g. CSI) too; other UTF-8 stays.
                 {"csi\xc2\x9b" "2J nbsp\xc2\xa0 e\xc3\xa9", "csi\\xc2\\x9b" "2J nbsp\xc2\xa0 e\xc3\xa9"},
                 {"cut\xc2", "cut\xc2"},
                 {"", ""}};
    for (const auto &c : cases) {
        // The result is a separate allocated string, also for text without control characters, and
        // the caller frees it.
        xmlChar *shown = term_msg_escape(X(c.in));
        ASSERT_NE(shown, nullptr);
        EXPECT_STREQ(C(shown), c.out);
        free(shown);
    }
}

}  // namespace
