// The console's line-editor layer with the real libtecla on a pseudo-terminal: "?" as
// text inside an open quote and as the help key elsewhere, removing that binding, the
// prompt in use, and a terminal that reports 0 columns.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine_fixture.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_gl.h"

namespace {

TEST(QuoteScan, OpenOrClosed) {
    struct row_t {
        const char *line;
        bool open;
    };
    const row_t rows[] = {
        {"", false},
        {"get-config", false},
        {"'a", true},
        {"'a'", false},
        {"'a' b", false},
        {"x = \"a b", true},
        {"\"a\\\"", true},            // an escaped quote stays inside
        {"\"a\\\"b\"", false},
        {"\"a\\", true},              // a final backslash inside double quotes
        {"'a\\'", false},             // no escapes in single quotes
        {"\"it's", true},
        {"'say \"hi'", false},
        {"\"a\" 'b", true},
    };
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(pemb_line_in_open_quote(row.line, strlen(row.line)), row.open);
    }
    EXPECT_FALSE(pemb_line_in_open_quote(nullptr, 3));
    // Only the first 'len' bytes count.
    EXPECT_FALSE(pemb_line_in_open_quote("ab'c", 2));
}

// A line editor on the slave side of a pseudo-terminal; the test types on the master.
class EditorOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pty_.open_pty(80), 0);
        server_cb_ = static_cast<server_cb_t *>(calloc(1, sizeof(server_cb_t)));
        server_cb_->cli_gl = new_GetLine(1024, 2048);
        ASSERT_NE(server_cb_->cli_gl, nullptr);
        ASSERT_EQ(gl_change_terminal(server_cb_->cli_gl, pty_.in, pty_.out, "xterm"), 0);
        ASSERT_EQ(pemb_gl_bind_help_key(server_cb_), STATUS_OK);
    }

    void TearDown() override {
        if (server_cb_ != nullptr) {
            del_GetLine(server_cb_->cli_gl);
            free(server_cb_);
        }
        pty_.close_pty();
    }

    // Type 'keys' and read the line the editor returns (without its newline).
    std::string read_line(const std::string &keys) {
        EXPECT_EQ(write(pty_.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        char *line = pemb_gl_get_line(server_cb_->cli_gl, "> ", nullptr, -1);
        drain();
        if (line == nullptr) {
            return "<none>";
        }
        std::string text(line);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }

    // What the editor wrote to the terminal must not fill the master's buffer.
    void drain() {
        const int flags = fcntl(pty_.master, F_GETFL);
        fcntl(pty_.master, F_SETFL, flags | O_NONBLOCK);
        char buff[4096];
        while (read(pty_.master, buff, sizeof buff) > 0) {
        }
        fcntl(pty_.master, F_SETFL, flags);
    }

    etest::RawPty pty_;
    server_cb_t *server_cb_ = nullptr;
};

}  // namespace

TEST_F(EditorOnPty, QuestionMarkIsTextOnlyInsideAnOpenQuote) {
    struct row_t {
        const char *keys;
        const char *line;
    };
    const row_t rows[] = {
        {"'a?\r", "'a?"},
        {"x \"a\\\"?\r", "x \"a\\\"?"},
        {"'a' ?\r", "'a' "},        // closed quote: the help runs, nothing is inserted
        {"get-config?\r", "get-config"},
        {"?\r", ""},
        {"'?b\r", "'?b"},
    };
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.keys);
        EXPECT_EQ(read_line(row.keys), row.line);
    }
    EXPECT_STREQ(gl_current_prompt(server_cb_->cli_gl), "> ");
    EXPECT_EQ(gl_current_prompt(nullptr), nullptr);
}

TEST_F(EditorOnPty, UnregisteredHelpKeyIsPlainText) {
    GetLine *gl = server_cb_->cli_gl;
    errno = 0;
    EXPECT_EQ(gl_unregister_action(gl, "helpmode", nullptr), 1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(gl_unregister_action(nullptr, "helpmode", "?"), 1);
    // Unknown and built-in actions change nothing.
    EXPECT_EQ(gl_unregister_action(gl, "no-such-action", "?"), 0);
    EXPECT_EQ(gl_unregister_action(gl, "complete-word", "^I"), 0);
    EXPECT_EQ(read_line("ab?\r"), "ab");

    EXPECT_EQ(gl_unregister_action(gl, "helpmode", "?"), 0);
    EXPECT_EQ(read_line("ab?\r"), "ab?");
    EXPECT_EQ(read_line("'a?\r"), "'a?");

    // Bound again, it is the help key again.
    ASSERT_EQ(pemb_gl_bind_help_key(server_cb_), STATUS_OK);
    EXPECT_EQ(read_line("ab?\r"), "ab");
}

TEST_F(EditorOnPty, ZeroColumnsTakeALongLineWithTabs) {
    ASSERT_EQ(pty_.set_columns(0), 0);
    std::string keys;
    for (int i = 0; i < 40; ++i) {
        keys += "word\\\t";   // a quoted TAB is inserted, not completed
    }
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        expected += "word\t";
    }
    // "^V" (quote the next key) makes each TAB plain text.
    std::string typed;
    for (char ch : keys) {
        if (ch == '\\') {
            typed += '\x16';
        } else {
            typed += ch;
        }
    }
    EXPECT_EQ(read_line(typed + "\r"), expected);
    const GlTerminalSize size = gl_terminal_size(server_cb_->cli_gl, 80, 24);
    EXPECT_GT(size.ncolumn, 0);
    EXPECT_EQ(pemb_gl_set_term_size(server_cb_->cli_gl, 0, 0), 0);
    EXPECT_EQ(gl_terminal_size(server_cb_->cli_gl, 80, 24).ncolumn, PEMB_GL_DEFAULT_COLUMNS);
}
