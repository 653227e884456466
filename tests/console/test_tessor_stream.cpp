// Lines from a pipe: split anywhere by the writer, up to the limit and past it, a NUL,
// the last line without its end, late lines with the idle function running meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "pemb/tessor_stream.h"

namespace {

// What one read gave, for comparison.
struct got_t {
    pemb_stream_rc_t rc;
    std::string text;
    // Bytes of the line without its end, counted even when the text is refused: 25 x's and a
    // backslash before CR LF give 26.
    size_t length;
    bool too_long;
    bool nul;
    char last;
    bool operator==(const got_t &o) const {
        return rc == o.rc && text == o.text && length == o.length && too_long == o.too_long &&
               nul == o.nul && last == o.last;
    }
};

// GoogleTest finds this through the argument's namespace and prints it when a comparison fails.
// The last character goes out as a number, so a zero byte stays readable.
std::ostream &operator<<(std::ostream &os, const got_t &g) {
    return os << "{rc " << g.rc << " '" << g.text << "' len " << g.length
              << (g.too_long ? " too-long" : "") << (g.nul ? " nul" : "") << " last "
              << static_cast<int>(g.last) << "}";
}

got_t line(const std::string &text) { return {PEMB_STREAM_LINE, text, text.size(), false, false, 0}; }
// A refused line has empty text but keeps its full length and last character. The expected NUL
// flag is the opposite of too_long, so each refusal has exactly one reason.
got_t refused(size_t length, bool too_long, char last) {
    return {PEMB_STREAM_LINE, "", length, too_long, !too_long, last};
}
const got_t kEof{PEMB_STREAM_EOF, "", 0, false, false, 0};

// Reads until end of input (at most 'limit' reads).
std::vector<got_t> read_all(pemb_line_stream_t *stream, size_t limit = 20) {
    std::vector<got_t> out;
    for (size_t i = 0; i < limit; ++i) {
        pemb_stream_line_t l = {};
        pemb_stream_rc_t rc = pemb_line_stream_read(stream, 0, nullptr, nullptr, &l);
        got_t g{rc, "", 0, false, false, 0};
        if (rc == PEMB_STREAM_LINE) {
            // The last character is compared for refused lines only; for an accepted line it is
            // set to 0, which is what line() expects.
            g = {rc, l.text, l.length, l.too_long, l.nul, l.too_long || l.nul ? l.last : '\0'};
        }
        // Stored before the check below, so the result that ends the loop is part of the list and
        // expected lists finish with kEof.
        out.push_back(g);
        if (rc != PEMB_STREAM_LINE) {
            break;
        }
    }
    return out;
}

class Pipe {
public:
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and a
    // constructor cannot hold one.
    Pipe() { EXPECT_EQ(pipe(fd_), 0); }
    ~Pipe() {
        close_write();
        close(fd_[0]);
    }
    int read_end() const { return fd_[0]; }
    // write() may take only part of the data, so the loop continues from the first byte not yet
    // written.
    void write_all(const std::string &data) {
        size_t at = 0;
        while (at < data.size()) {
            ssize_t n = write(fd_[1], data.data() + at, data.size() - at);
            ASSERT_GT(n, 0);
            at += static_cast<size_t>(n);
        }
    }
    // The reader sees end of input only once the write end is closed. Setting -1 makes a second
    // call harmless, which the destructor relies on after a test has closed it already.
    void close_write() {
        if (fd_[1] >= 0) {
            close(fd_[1]);
            fd_[1] = -1;
        }
    }

private:
    int fd_[2] = {-1, -1};
};

}  // namespace

TEST(LineStream, LinesAtAndPastTheLimit) {
    constexpr size_t kMax = 10;
    const std::string over(25, 'x');
    const struct {
        const char *name;
        std::string input;
        std::vector<got_t> want;
    } cases[] = {
        {"plain lines", "a\nbc\n", {line("a"), line("bc"), kEof}},
        {"last line without its end", "a\nlast", {line("a"), line("last"), kEof}},
        {"empty lines", "\n\n", {line(""), line(""), kEof}},
        {"CR LF ends a line, so does a CR at the end", "a\r\n\r\nb\r",
         {line("a"), line(""), line("b"), kEof}},
        {"a CR inside a line stays", "a\rb\r\r\n", {line("a\rb\r"), kEof}},
        {"the limit, CR LF", std::string(kMax, 'y') + "\r\nz\r\n",
         {line(std::string(kMax, 'y')), line("z"), kEof}},
        {"far past it, continued, CR LF", over + "\\\r\nz\r\n",
         {refused(26, true, '\\'), line("z"), kEof}},
        {"exactly the limit", std::string(kMax, 'y') + "\nz\n",
         {line(std::string(kMax, 'y')), line("z"), kEof}},
        {"one past the limit", std::string(kMax + 1, 'y') + "\nz\n",
         {refused(kMax + 1, true, 'y'), line("z"), kEof}},
        {"far past it, continued", over + "\\\nz\n", {refused(26, true, '\\'), line("z"), kEof}},
        {"past it at end of input", over, {refused(25, true, 'x'), kEof}},
        {"a NUL", std::string("ab\0cd\\\nz\n", 9), {refused(6, false, '\\'), line("z"), kEof}},
        {"nothing", "", {kEof}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Pipe p;
        pemb_line_stream_t *stream = pemb_new_line_stream(p.read_end(), kMax);
        // Checked before the thread starts: a fatal failure returns at once, and destroying a
        // thread that was not joined would terminate the program.
        ASSERT_NE(stream, nullptr);
        std::thread writer([&] {
            // Byte by byte: a line is whole whatever pieces it comes in.
            for (char ch : c.input) {
                p.write_all(std::string(1, ch));
            }
            p.close_write();
        });
        EXPECT_EQ(read_all(stream), c.want);
        // The thread uses p and c by reference, so it has to finish before this round of the loop
        // ends.
        writer.join();
        pemb_free_line_stream(stream);
    }
}

TEST(LineStream, LongLinesInLargePiecesKeepMemoryAndOrder) {
    Pipe p;
    constexpr size_t kMax = 65534;
    pemb_line_stream_t *stream = pemb_new_line_stream(p.read_end(), kMax);
    ASSERT_NE(stream, nullptr);
    const std::string ok(kMax, 'a');
    const std::string huge(1000000, 'b');
    // The data is far larger than a pipe normally holds, so writing it from the test's own thread
    // would block before any read began.
    std::thread writer([&] {
        p.write_all(ok + "\n" + huge + "\n" + "quit\n");
        p.close_write();
    });
    EXPECT_EQ(read_all(stream),
              (std::vector<got_t>{line(ok), refused(huge.size(), true, 'b'), line("quit"), kEof}));
    writer.join();
    pemb_free_line_stream(stream);
}

TEST(LineStream, LateLineWaitedForWithIdleCalls) {
    Pipe p;
    pemb_line_stream_t *stream = pemb_new_line_stream(p.read_end(), 100);
    ASSERT_NE(stream, nullptr);
    struct idle_t {
        Pipe *pipe;
        int calls = 0;
    } idle{&p};
    // The line is written by the idle function itself, on its fifth call: the reader must
    // have waited through four empty periods without giving up.
    auto fn = [](void *data) {
        auto *state = static_cast<idle_t *>(data);
        // Equality, not "at least", so the line is written once even if more calls followed.
        if (++state->calls == 5) {
            state->pipe->write_all("late\n");
        }
        return true;
    };
    pemb_stream_line_t l = {};
    ASSERT_EQ(pemb_line_stream_read(stream, 1, fn, &idle, &l), PEMB_STREAM_LINE);
    EXPECT_STREQ(l.text, "late");
    // Four calls without input and the fifth that writes; the line is then returned without
    // another idle call.
    EXPECT_EQ(idle.calls, 5);
    // An idle function that says stop ends the wait; the input is still there afterwards.
    auto stop = [](void *) { return false; };
    // Nothing is in the pipe here, so only the idle function's false can end this read.
    EXPECT_EQ(pemb_line_stream_read(stream, 1, stop, nullptr, &l), PEMB_STREAM_ABORT);
    p.write_all("next\n");
    p.close_write();
    // The same stream is read again after the abort and must give the new line whole. No thread is
    // needed, as these few bytes fit in the pipe.
    EXPECT_EQ(read_all(stream), (std::vector<got_t>{line("next"), kEof}));
    pemb_free_line_stream(stream);
}
