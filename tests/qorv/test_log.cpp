// Logging: level gating, names, destinations (log file, alternate output, capture,
// standard output) and concurrent writers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qorv/log.h"
#include "test_files.h"
#include "test_support/log_check.h"

namespace fs = std::filesystem;

namespace {

using vtest::read_file;
using vtest::write_file;

// A fresh directory per test, removed afterwards.
class LogFiles : public ::testing::Test {
protected:
    // gtest runs TearDown before it destroys the fixture, so the logging state is cleaned up while
    // the directory in tmp_ still exists.
    void TearDown() override { log_cleanup(); }
    std::string path(const char *name) const { return tmp_.path(name); }
    size_t entries() const { return tmp_.names().size(); }
    vtest::TempDir tmp_{"qorv_log"};
};

using LevelFn = void (*)(const char *, ...);
// fn starts a message and append_fn continues it. Both are checked against the same level, so one
// row covers the pair.
struct LevelCase {
    const char *name;
    LevelFn fn;
    LevelFn append_fn;
    log_debug_t level;
};

// The row order matters: the level test calls the functions and builds its expected text by
// walking this table, so both sides keep the same sequence.
const LevelCase kLevels[] = {
    {"error", log_error, log_error_append, LOG_LEVEL_ERROR},
    {"warn", log_warn, log_warn_append, LOG_LEVEL_WARN},
    {"info", log_info, log_info_append, LOG_LEVEL_INFO},
    {"debug", log_debug, log_debug_append, LOG_LEVEL_DEBUG},
    {"debug2", log_debug2, log_debug2_append, LOG_LEVEL_DEBUG2},
    {"debug3", log_debug3, log_debug3_append, LOG_LEVEL_DEBUG3},
    {"debug4", log_debug4, log_debug4_append, LOG_LEVEL_DEBUG4},
};

}  // namespace

// For each setting, the expected text is rebuilt from the rule current >= level. At LOG_LEVEL_WARN
// that gives "<error><error+><warn><warn+><write><write+><stdout>": info and the debug rows drop
// out, and so does "<level6>".
TEST(Log, WritesAtAndAboveItsLevelOnly) {
    // LOG_LEVEL_UNUSED and LOG_LEVEL_DEV1 have no row in kLevels. They test the numeric comparison
    // between levels: DEV1 is 7, between info (6) and debug (8), so it must print the same as
    // info.
    const log_debug_t settings[] = {LOG_LEVEL_OFF, LOG_LEVEL_UNUSED, LOG_LEVEL_ERROR,
                                    LOG_LEVEL_WARN, LOG_LEVEL_INFO, LOG_LEVEL_DEV1,
                                    LOG_LEVEL_DEBUG, LOG_LEVEL_DEBUG2, LOG_LEVEL_DEBUG3,
                                    LOG_LEVEL_DEBUG4};
    for (log_debug_t current : settings) {
        SCOPED_TRACE(current);
        log_set_log_level(current);
        EXPECT_EQ(log_get_log_level(), current);
        EXPECT_EQ(log_get_system_log_level(), current);
        // Built inside the loop, so each setting is compared with its own output and not with text
        // left from the previous round.
        vtest::LogCapture cap;
        for (const LevelCase &c : kLevels) {
            c.fn("<%s>", c.name);
            c.append_fn("<%s+>", c.name);
        }
        log_write("<write>");
        log_write_append("<write+>");
        log_stdout("<stdout>");
        log_write_level(LOG_LEVEL_INFO, "<level6>");

        std::string want;
        for (const LevelCase &c : kLevels) {
            if (current >= c.level) want += "<" + std::string(c.name) + "><" + c.name + "+>";
        }
        // These three calls take no level, so their text is expected even at LOG_LEVEL_OFF.
        want += "<write><write+><stdout>";
        if (current >= LOG_LEVEL_INFO) want += "<level6>";
        EXPECT_EQ(cap.text(), want);
        // The error row prints nothing at the two settings below LOG_LEVEL_ERROR, so there is no
        // error text to expect there.
        if (current >= LOG_LEVEL_ERROR) vtest::expect_logged_error("<error><error+>");
    }
}

TEST(Log, FormatsLongMessagesWhole) {
    // The expected text is 5004 characters: one newline, 5000 from big and three for "|42". The
    // number after the long string shows that formatting carries on past it.
    std::string big(5000, 'x');
    vtest::LogCapture cap;
    log_info("\n%s|%d", big.c_str(), 42);
    EXPECT_EQ(cap.text(), "\n" + big + "|42");
}

// A text printed as it is ("%s") comes out byte for byte, whatever it holds: long ones,
// '%' signs, an empty one.
TEST(Log, TextAsItIsComesOutUnchanged) {
    // The percent signs are in an argument, not in the format, so "%d" and "%n" must not be
    // interpreted. The empty text must add nothing at all.
    const std::string cases[] = {"", "line\n", "100% %s %d %n", std::string(70000, 'y') + "\n"};
    for (const std::string &text : cases) {
        vtest::LogCapture cap;
        log_stdout("%s", text.c_str());
        log_info("%s", text.c_str());
        // Both calls land in the same capture, hence the doubled text. The failure message is cut
        // to 20 characters, as one case is 70001 long.
        EXPECT_EQ(cap.text(), text + text) << text.substr(0, 20);
    }
}

TEST(Log, LevelNamesAndTheirReverse) {
    // The levels are written as plain numbers, so renumbering the enumeration fails here. Where
    // user_name is false the two directions differ: 7 gives "dev1", but "dev1" gives
    // LOG_LEVEL_NONE.
    const struct {
        log_debug_t level;
        const char *name;
        bool user_name;  // accepted by the reverse lookup
    } cases[] = {
        {0, "off", true},     {1, "unused", false},     {2, "write", false},
        {3, "dev0", false},   {4, "error", true},   {5, "warn", true},
        {6, "info", true},    {7, "dev1", false},   {8, "debug", true},
        {9, "debug2", true},  {10, "debug3", true}, {11, "debug4", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(log_get_debug_level_string(c.level), c.name);
        EXPECT_EQ(log_get_debug_level_enum(c.name), c.user_name ? c.level : LOG_LEVEL_NONE);
    }
    EXPECT_STREQ(log_get_debug_level_string(12), "unknown");
    EXPECT_STREQ(log_get_debug_level_string(0xFFFFFFFFu), "unknown");
    // A name has to match exactly: upper case, a trailing space or a digit past debug4 is enough
    // to be refused.
    for (const char *bad : {"", "INFO", "info ", "debug5", "verbose"}) {
        EXPECT_EQ(log_get_debug_level_enum(bad), LOG_LEVEL_NONE) << bad;
    }
    EXPECT_EQ(log_get_debug_level_enum(nullptr), LOG_LEVEL_NONE);
}

TEST_F(LogFiles, LogFileTakesLogOutputButNotStdout) {
    std::string p = path("run.log");
    // The old line must be gone from the final text, which shows that opening with append set to
    // false empties the file.
    write_file(p, "old\n");
    ASSERT_EQ(log_open(p.c_str(), false, false), 0);
    EXPECT_TRUE(log_is_open());
    EXPECT_NE(log_get_logfile(), nullptr);
    // The refused open must leave the first log working, since the writes below still have to
    // reach it.
    EXPECT_EQ(log_open(p.c_str(), false, false), 257);  // second log refused
    log_info("\ninfo");
    log_write(" write");
    log_stdout(" stdout");
    // This needs a current level below debug; otherwise the text would turn up in the file and
    // break the comparison.
    log_debug(" hidden");
    log_close();
    EXPECT_FALSE(log_is_open());
    EXPECT_EQ(log_get_logfile(), nullptr);
    EXPECT_EQ(read_file(p), "\ninfo write");

    ASSERT_EQ(log_open(p.c_str(), true, false), 0);  // append keeps the text
    log_write("+more");
    log_close();
    EXPECT_EQ(read_file(p), "\ninfo write+more");
}

TEST_F(LogFiles, LogOpenFailures) {
    EXPECT_EQ(log_open(nullptr, false, false), 2);
    EXPECT_NE(log_open(path("no/such/dir/x.log").c_str(), false, false), 0);
    EXPECT_FALSE(log_is_open());
}

TEST_F(LogFiles, TimeStampsGoAfterLeadingNewlinesOfLevelledMessages) {
    std::string p = path("stamped.log");
    ASSERT_EQ(log_open(p.c_str(), false, true), 0);
    log_info("\n\nfirst");
    log_info_append(" cont");
    log_write("\nplain");
    log_close();
    std::string text = read_file(p);
    // "\n\n" + "YYYY-MM-DDTHH:MM:SSZ " + "first cont\nplain"
    ASSERT_EQ(text.size(), std::string("\n\nfirst cont\nplain").size() + 21) << text;
    EXPECT_EQ(text.substr(0, 2), "\n\n");
    // Offsets count from the two newlines: the year fills 2 to 5, so the first dash is at 6, the T
    // at 12, the Z at 21 and the message starts at 23. The size check above keeps these accesses
    // in range. Its 21 extra characters are a single stamp, so neither the appended text nor
    // log_write adds another.
    EXPECT_EQ(text[6], '-');
    EXPECT_EQ(text[12], 'T');
    EXPECT_EQ(text.substr(21, 2), "Z ");
    EXPECT_EQ(text.substr(23), "first cont\nplain");
}

TEST_F(LogFiles, AlternateOutputCapturesADumpAndClosesCleanly) {
    std::string p = path("dump.txt");
    write_file(p, "previous content");
    ASSERT_EQ(log_alt_open(p.c_str()), 0);
    EXPECT_TRUE(log_alt_is_open());
    EXPECT_EQ(log_alt_open(p.c_str()), 257);  // one at a time
    vtest::LogCapture cap;
    log_alt_write("root {");
    // A count of 2 starts a new line with two spaces; the -1 below starts a new line with no
    // spaces, which puts the closing brace in the first column.
    log_alt_indent(2);
    log_alt_write("leaf %d", 7);
    log_alt_indent(-1);
    log_alt_write("}");
    // A plain alternate output takes log_alt_write text, while levelled messages still go the
    // normal way and end up in the capture.
    log_info("\nnot in the dump");
    // Until it is closed, the old file stays as it was.
    EXPECT_EQ(read_file(p), "previous content");
    log_alt_close();
    EXPECT_FALSE(log_alt_is_open());
    EXPECT_EQ(read_file(p), "root {\n  leaf 7\n}");
    EXPECT_EQ(cap.text().find("not in the dump") != std::string::npos, true);
    EXPECT_EQ(entries(), 1u);  // no temporary left behind
    log_alt_close();           // closing twice is harmless
}

TEST_F(LogFiles, AlternateOutputAppendsAndFallsBackToTheLog) {
    std::string p = path("append.txt");
    write_file(p, "a");
    // False means append here, so "b" follows the "a" already in the file.
    ASSERT_EQ(log_alt_open_ex(p.c_str(), false), 0);
    log_alt_write("b");
    log_alt_close();
    EXPECT_EQ(read_file(p), "ab");

    vtest::LogCapture cap;
    log_alt_write("to the log");
    EXPECT_EQ(cap.text(), "to the log");
}

TEST_F(LogFiles, AlternateOutputKeepsModeOfReplacedFileAndMakesNewOnesPrivate) {
    std::string existing = path("existing.txt");
    write_file(existing, "x");
    // 0640 differs from the 0600 expected for new files below, so a kept mode cannot be confused
    // with the default one.
    ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
    ASSERT_EQ(log_alt_open(existing.c_str()), 0);
    log_alt_write("y");
    log_alt_close();
    struct stat st{};
    ASSERT_EQ(::stat(existing.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    std::string fresh = path("fresh.txt");
    ASSERT_EQ(log_alt_open(fresh.c_str()), 0);
    // Nothing was written, yet closing must still leave an empty file behind for the stat call.
    log_alt_close();
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFiles, AlternateOutputReplacesTheFileBehindASymlinkAndWritesDevicesInPlace) {
    std::string real = path("real.conf");
    std::string link = path("link.conf");
    write_file(real, "old");
    fs::create_symlink(real, link);
    ASSERT_EQ(log_alt_open(link.c_str()), 0);
    log_alt_write("new");
    log_alt_close();
    // The new content has to go to the target. Putting a file in place under the link's own name
    // would turn the link into a regular file and leave real.conf with "old".
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), "new");
    EXPECT_EQ(entries(), 2u);

    ASSERT_EQ(log_alt_open("/dev/null"), 0);
    log_alt_write("discarded");
    log_alt_close();
    // A device must not be swapped for a regular file, so its type is checked after the close.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(LogFiles, AlternateOutputOpenFailures) {
    EXPECT_EQ(log_alt_open(nullptr), 2);
    EXPECT_NE(log_alt_open(path("missing/dir/f.txt").c_str()), 0);
    EXPECT_FALSE(log_alt_is_open());
    // A failed open must not leave a partly made file in the directory.
    EXPECT_EQ(entries(), 0u);
}

TEST_F(LogFiles, ForcedAlternateOutputTakesAllOutputAndReplacesAnOpenOne) {
    std::string first = path("first.txt");
    std::string forced = path("forced.txt");
    ASSERT_EQ(log_alt_open_ex(first.c_str(), true), 0);
    log_alt_write("dump");
    // Unlike log_alt_open, which returns 257 while an output is open, the forced open closes the
    // current one and takes over.
    ASSERT_EQ(log_alt_open_force(forced.c_str(), true, true), 0);
    EXPECT_EQ(read_file(first), "dump");  // the replaced output was closed properly
    log_info("i");
    // Forcing redirects output but does not lift the level check, so this text is missing from the
    // expected "iwsa".
    log_debug("hidden");
    log_write("w");
    log_stdout("s");
    log_alt_write("a");
    log_alt_close();
    log_stdout("after");
    EXPECT_EQ(read_file(forced), "iwsa");
}

TEST_F(LogFiles, CaptureTakesEverythingUntilEnded) {
    std::string logp = path("run.log");
    std::string capp = path("capture.txt");
    ASSERT_EQ(log_open(logp.c_str(), false, false), 0);
    ASSERT_EQ(log_start_capture(capp.c_str()), 0);
    EXPECT_EQ(log_start_capture(capp.c_str()), 257);
    log_info("i");
    log_stdout("s");
    // The capture takes precedence over the open log file: run.log gets just the "L" written after
    // the capture ends.
    log_write("w");
    log_end_capture();
    log_write("L");
    log_close();
    EXPECT_EQ(read_file(capp), "isw");
    EXPECT_EQ(read_file(logp), "L");
    EXPECT_EQ(log_start_capture(nullptr), 2);
    EXPECT_NE(log_start_capture(path("none/x").c_str()), 0);
}

TEST_F(LogFiles, ConcurrentWritersNeverInterleaveAMessage) {
    std::string p = path("threads.log");
    ASSERT_EQ(log_open(p.c_str(), false, false), 0);
    const std::string line(200, 'm');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop changes it while the threads run. line can be a reference
        // since the threads are joined before it goes out of scope.
        threads.emplace_back([&line, t] {
            for (int i = 0; i < 500; ++i) log_info("%d%s\n", t, line.c_str());
        });
    }
    for (auto &th : threads) th.join();
    log_close();
    std::istringstream in(read_file(p));
    std::string got;
    int count = 0;
    while (std::getline(in, got)) {
        ++count;
        // A whole line is one thread digit plus 200 letters, 201 in all; mixed messages would
        // change the length or the letters. Stopping here also keeps substr(1) from throwing on an
        // empty line.
        ASSERT_EQ(got.size(), line.size() + 1);
        EXPECT_EQ(got.substr(1), line);
    }
    // 4 threads times 500 messages; a smaller count means that messages were lost.
    EXPECT_EQ(count, 2000);
}

namespace {
// Counts the lines that start with two spaces and a bracket. Moving pos on by one after a match
// keeps find from returning the same place again.
int frame_lines(const std::string &text) {
    int n = 0;
    for (size_t pos = 0; (pos = text.find("\n  [", pos)) != std::string::npos; ++pos) ++n;
    return n;
}

// Nest a few calls so that the stack is deeper than the brief backtrace.
std::string backtrace_at_depth(int depth) {
    // Adding the empty string leaves work to do after the call returns, so it is not a tail call
    // and the frames stay on the stack. Depth 10 gives 11 nested calls, more than the 6 lines
    // allowed for a brief backtrace.
    if (depth > 0) return backtrace_at_depth(depth - 1) + "";
    vtest::LogCapture cap;
    log_backtrace(LOG_LEVEL_ERROR, "<end>\n");
    return cap.text();
}
}  // namespace

TEST(Log, BacktraceFollowsItsLevelAndDetail) {
    log_error("\nE0:");
    std::string brief = backtrace_at_depth(10);
    EXPECT_NE(brief.find("Backtrace:"), std::string::npos);
    EXPECT_EQ(brief.substr(brief.size() - 6), "<end>\n");
    EXPECT_GE(frame_lines(brief), 1);
    EXPECT_LE(frame_lines(brief), 6);

    log_set_backtrace_detail();
    std::string detailed = backtrace_at_depth(10);
    EXPECT_GT(frame_lines(detailed), 6);
    EXPECT_LE(frame_lines(backtrace_at_depth(10)), 6);  // detail was for one backtrace
    vtest::expect_logged_error("E0:");

    log_set_log_level(LOG_LEVEL_OFF);
    // With logging off the heading and the "<end>" text must vanish too, not just the frame lines.
    EXPECT_EQ(backtrace_at_depth(0), "");
}

TEST(Log, DefaultStdoutCanBeSwitchedOff) {
    // Runs without the test hook (which keeps standard output quiet), with file
    // descriptor 1 pointed at a temporary file. The next test reinstalls the hook.
    log_set_hook(nullptr, nullptr);
    // Text still buffered for the real standard output must leave before descriptor 1 is
    // redirected, or it would end up in the temporary file.
    std::fflush(stdout);
    FILE *tmp = std::tmpfile();
    ASSERT_NE(tmp, nullptr);
    int saved = ::dup(1);
    ASSERT_GE(saved, 0);
    ASSERT_GE(::dup2(::fileno(tmp), 1), 0);
    log_stdout("a");
    log_info("b");
    EXPECT_EQ(disable_default_stdout(), 0);
    log_stdout("c");
    log_info("d");
    // log_write is silenced by the switch as well, although it has no level.
    log_write("e");
    EXPECT_EQ(enable_default_stdout(), 0);
    log_stdout("f");
    // Must run before descriptor 1 is restored; an "f" still in the buffer would otherwise miss
    // the temporary file.
    log_flush();
    ::dup2(saved, 1);
    ::close(saved);
    // The duplicated descriptor shares its file position with tmp, so after the writes it stands
    // at the end and has to go back to the start.
    std::rewind(tmp);
    char buf[16] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, tmp);
    std::fclose(tmp);
    EXPECT_EQ(std::string(buf, n), "abf");
}
