// Pipe filter expressions on PCRE2: which expressions are translated, that a translated
// expression answers as libxml2 does for the search within a line, which lines are left
// to libxml2, and the matches libxml2's own matcher misses.
#include <gtest/gtest.h>

#include <libxml/xmlregexp.h>

#include <string>
#include <vector>

#include "engine_started.h"
#include "pemb/tessor_pipe.h"
#include "pemb/tessor_pipe_regex.h"
#include "pemb/tessor_session_cb.h"

namespace {


// libxml2's answer for 'expr' searched within 'line' (the line without its line end).
int libxml2_search(const std::string &expr, const std::string &line) {
    const std::string wrapped = ".*(" + expr + ").*";
    xmlRegexpPtr regex = xmlRegexpCompile(X(wrapped.c_str()));
    if (regex == nullptr) {
        return -2;
    }
    const int rc = xmlRegexpExec(regex, X(line.c_str()));
    xmlRegFreeRegexp(regex);
    return rc;
}

struct Regex {
    explicit Regex(const char *text) : regex(tessor_pipe_regex_compile(text)) {}
    ~Regex() { tessor_pipe_regex_free(regex); }
    int match(const std::string &line) const {
        return tessor_pipe_regex_match(regex, line.data(), line.size());
    }
    pipe_regex_t *regex;
};

TEST(PipeRegexTest, TranslatedExpressionsAnswerAsLibxml2) {
    const char *const exprs[] = {
        "mtu 1[0-9]+ state", "eth4[0-9].*down", "a(b|c)d", "ab?c", "x+yz", "xa{2}b.",
        "xy{1,2}z.", "xy{2,}z.", "\\.conf", "id\\d+x", "\xc3\xa9.x", "(lo0|eth0)", "lo0|eth0",
        "a^b$", "\\p{Lu}ab", "q[)]r", "(a(b)c)+d", "\\(p\\)", "[^a-c]x", "[-a]x", "[a-]x",
        "\\s+up", "\\S+ up", "[\\s]x", "\\i\\c*", "\\w+!", "\\W", "\\D9", "[\\d.]+%", "a|",
        "[#$]\\^", "\\t", "x{3}", "[\\p{L}]1", "[\xc3\xa0-\xc3\xbf]z", "\\[a\\]", "\\{\\}",
    };
    const char *const lines[] = {
        "  interface eth42 mtu 1507 state down", "eth4 up down", "eth49down", "abd acd aed",
        "ac abc", "xyz xxyz", "xaab ab xab!", "xaabc", "app.conf", "appxconf", "id12x id x",
        "\xc3\xa9" "ax", "lo0", "eth0", "a^b$", "Xab xab", "q)r", "abcabcd", "(p)", "xyyz!",
        "xyyyz!", "xz!", "dx -x ax", "\tup  up", "a:b-c.d", "word! #1", "12.5%", "\t",
        "xxx", "b1 \xc3\xa9" "1", "\xc3\xa1z", "[a] {}", "", "no match at all",
    };
    for (const char *expr : exprs) {
        SCOPED_TRACE(expr);
        Regex re(expr);
        ASSERT_NE(re.regex, nullptr);  // the fast path is taken for these
        for (const char *line : lines) {
            SCOPED_TRACE(line);
            const int ours = re.match(line);
            bool ascii = true;
            for (const char *p = line; *p != 0; ++p) {
                ascii = ascii && (static_cast<unsigned char>(*p) & 0x80) == 0;
            }
            if (ascii) {
                ASSERT_NE(ours, -1);  // every ASCII line without controls is decided here
            }
            if (ours != -1) {
                EXPECT_EQ(ours, libxml2_search(expr, line));
            }
        }
    }
}

TEST(PipeRegexTest, ExpressionsLeftToLibxml2) {
    const char *const kept[] = {
        "[a-c-[b]]x",        // class subtraction
        "[a\\-c]",           // libxml2 drops an escaped '-' inside a class
        "[a^]",              // '^' inside a class, not first
        "\\P{Lu}+a",         // libxml2 loses the negation when it repeats the atom
        "[\\P{Lu}]",         // and reads it as \p{Lu} inside a class
        "[\\D]", "[\\S]", "[\\w]",
        "(){2}", "!()",      // empty groups
        "a{0}", "a{0,0}",    // an upper bound of 0
        "x{2000}",           // large counts
        "\\p{IsBasicLatin}", // block names
        "{2}", "a}", "\\-",
    };
    for (const char *expr : kept) {
        SCOPED_TRACE(expr);
        ASSERT_NE(libxml2_search(expr, "x"), -2);  // libxml2 takes each of them
        Regex re(expr);
        EXPECT_EQ(re.regex, nullptr);
    }
}

TEST(PipeRegexTest, LinesLeftToLibxml2) {
    struct Case {
        const char *expr;
        std::string line;
        int want;
    };
    const Case cases[] = {
        {"a.b", "a.b", 1},                            // control: decided
        {"a.b", "xa\rb", -1},                         // CR inside: '.' stops there
        {"b", "a\rb", -1},
        {"a", std::string("a\x1b[0m", 5), -1},        // control character
        {"a", "a\xc3(", -1},                          // not UTF-8
        {"a", "a\xef\xbf\xbe", -1},                   // U+FFFE, no XML character
        {"a", "\xc3\xa9 a", 1},                       // control: UTF-8 is decided
        {"\\d+", "\xd9\xa3 1", -1},                   // categories decide ASCII only
        {"\\d+", "x 1", 1},
        {"[\\p{L}]", "\xc3\xa9", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expr + std::string(" on ") + c.line);
        Regex re(c.expr);
        ASSERT_NE(re.regex, nullptr);
        EXPECT_EQ(re.match(c.line), c.want);
    }
}

class PipeRegexFilterTest : public etest::EngineStarted {
protected:
    bool selects(const std::string &expr, const std::string &line) {
        std::string text = "quit | include '" + expr + "'";
        std::vector<xmlChar> buf(text.begin(), text.end());
        buf.push_back(0);
        EXPECT_EQ(tessor_pipe_check_save(session_cb_, buf.data()), STATUS_OK);
        bool add_newline = false;
        const bool selected =
            tessor_pipe_include_line(session_cb_, X((line + "\n").c_str()), &add_newline);
        tessor_pipe_clean_session(&session_cb_->pipe_cb);
        return selected;
    }
};

// libxml2 takes some expressions for deterministic when repeated classes overlap, and
// then misses matches; the filter finds them.
TEST_F(PipeRegexFilterTest, FindsMatchesLibxml2Misses) {
    const struct {
        const char *expr;
        const char *line;
        const char *other;  // a line without a match
    } cases[] = {
        {"\\c+\\p{P}", "A.", "A"},            // \c+ = "A", \p{P} = "."
        {"\\p{P}+\\c", "{{.-.?", "{{"},       // "{{." then "-"
        {"\\w\\d*\\w\\D", "91b", "91"},
        {"\xe2\x82\xac[^a]+[a-c]", "*.\xe2\x82\xac b", "\xe2\x82\xac" "a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_TRUE(selects(c.expr, c.line));
        EXPECT_FALSE(selects(c.expr, c.other));
    }
    // The same filters still select by libxml2 where the line leaves it to libxml2.
    EXPECT_TRUE(selects("[a-c-[b]]x", "ax"));
    EXPECT_FALSE(selects("[a-c-[b]]x", "bx"));
}

}  // namespace
