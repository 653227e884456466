// UTF-8 from outside: well-formedness with the place of the first fault, the printable
// copy with control characters as \xNN, and errors and warnings that never hand such a
// character to the terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "qorv/log.h"
#include "qorv/utf8.h"
#include "test_support/log_check.h"

namespace {

// Checks the UTF-8 validator and the escaping of control characters on tables of byte strings,
// then that errors and warnings show their arguments escaped while log_info output does not. The
// helper escaped takes ownership of the malloc'd copy, frees it and returns a std::string; a null
// result becomes <null>, so it cannot be mistaken for an empty text.
std::string escaped(const char *text) {
    std::unique_ptr<char, decltype(&free)> out(qorv_escape_controls(text), free);
    return out != nullptr ? std::string(out.get()) : std::string("<null>");
}

}  // namespace

TEST(Utf8, WellFormedOrTheFirstBadByte) {
    // For good text bad_at is the length; otherwise it is the start of the faulty sequence, not
    // the byte where it breaks: "ab" plus a cut three-byte character gives 2, not 4.
    const struct {
        const char *name;
        std::string text;
        bool ok;
        size_t bad_at;
    } cases[] = {
        {"empty", "", true, 0},
        {"ASCII with controls", "a\tb\x1b[0m", true, 7},
        {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true, 9},
        {"highest code point", "\xf4\x8f\xbf\xbf", true, 4},
        {"lead without continuation", "name='\xc3('", false, 6},
        {"cut at the end", "ab\xe2\x82", false, 2},
        {"stray continuation", "a\x80", false, 1},
        {"overlong two bytes", "\xc0\xaf", false, 0},
        {"overlong three bytes", "x\xe0\x80\xaf", false, 1},
        {"overlong four bytes", "\xf0\x80\x80\xaf", false, 0},
        {"surrogate", "\xed\xa0\x80", false, 0},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false, 0},
        {"never a lead byte", "ok\xff", false, 2},
        {"NUL is not this check's business", std::string("a\0b", 3), true, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        size_t bad_at = 99;
        EXPECT_EQ(qorv_utf8_valid(c.text.data(), c.text.size(), &bad_at), c.ok);
        EXPECT_EQ(bad_at, c.bad_at);
    }
    // Null text is accepted with length 0, and the position may be left out.
    EXPECT_TRUE(qorv_utf8_valid(nullptr, 0, nullptr));
}

TEST(Utf8, ControlCharactersShownAsHex) {
    // The C1 literal is split because the hex escape would otherwise take in the digits 31. A lone
    // c2 stays as it is: escaping does not judge well-formedness.
    const struct {
        const char *text;
        const char *shown;
    } cases[] = {
        {"plain text", "plain text"},
        {"line\nand\ttab stay", "line\nand\ttab stay"},
        {"\x1b[31mrunning", "\\x1b[31mrunning"},
        {"cr\r bell\a del\x7f", "cr\\x0d bell\\x07 del\\x7f"},
        {"C1 \xc2\x9b" "31m and \xc2\xa0 (no-break space)", "C1 \\xc2\\x9b31m and \xc2\xa0 (no-break space)"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"ends in a lone \xc2", "ends in a lone \xc2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(escaped(c.text), c.shown);
    }
    EXPECT_EQ(escaped(nullptr), "<null>");
}

TEST(Utf8, ErrorsAndWarningsNeverCarryControls) {
    log_set_log_level(LOG_LEVEL_DEBUG);
    {
        vtest::LogCapture cap;
        log_error("\nError: invalid value '%s'\n", "\x1b[31mrunning");
        log_warn("\nWarning: '%s'", "\x1b[2J");
        log_info("\n%s", "\x1b[1mbold");   // output the program means to show as it is
        // The escape byte in the error and the warning is shown as \x1b, while newlines from the
        // format stay.
        EXPECT_EQ(cap.text(), "\nError: invalid value '\\x1b[31mrunning'\n"
                              "\nWarning: '\\x1b[2J'\n\x1b[1mbold");
        vtest::expect_logged_error("invalid value");
    }
    log_set_log_level(LOG_LEVEL_INFO);
}
