// The inline-data tracker of the line reader: a command whose inline XML or JSON value
// is still open at the end of a line goes on with the next line ("more> "), exactly as
// far as the tokenizer takes the value as one token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv/qorv_core.h"
#include "qorv/tk.h"

namespace {

// Feeds the lines of one command; returns the tracker's answer after each line.
std::vector<bool> feed(const std::vector<std::string> &lines) {
    qorv_inline_state_t st{};
    std::vector<bool> out;
    for (const auto &l : lines) {
        out.push_back(qorv_check_inline_data_state(X(l), &st));
    }
    return out;
}

struct Case {
    const char *name;
    std::vector<std::string> lines;
    std::vector<bool> open;   // answer after each line
};

}  // namespace

TEST(CoreInline, LinesOfOneCommand) {
    const std::vector<Case> cases = {
        {"no inline value", {"get-config source=running"}, {false}},
        {"closed on its line", {"merge target=/a value=<a><b>1</b></a>"}, {false}},
        {"xml over lines", {"merge value=<a>", "<b>1</b>", "</a> timeout=3"}, {true, true, false}},
        {"json over lines", {"merge value={\"a\": [1,", "2]", "}"}, {true, true, false}},
        {"array at top", {"create value=[1,", "2]"}, {true, false}},
        {"self-closing only", {"merge value=<a/>"}, {false}},
        {"tag split inside", {"merge value=<a", "x='1'>", "</a>"}, {true, true, false}},
        {"attribute with >", {"merge value=<a x=\"b>c\">", "</a>"}, {true, false}},
        {"close tag text in attribute", {"merge value=<a x='</a>'>", "</a>"}, {true, false}},
        {"comment hides tags", {"merge value=<a><!-- </a> ", "--></a>"}, {true, false}},
        {"cdata hides tags", {"merge value=<a><![CDATA[</a>", "]]></a>"}, {true, false}},
        {"processing instruction", {"merge value=<a><?pi x?>", "</a>"}, {true, false}},
        {"json brackets in strings", {"merge value={\"k\": \"}]\\\"\",", "\"j\": 1}"},
         {true, false}},
        {"not right after =", {"merge value= <a>"}, {false}},
        {"quoted value is text", {"merge value=\"<a>\""}, {false}},
        {"= inside a predicate", {"delete target=/a[k='x=<b>']"}, {false}},
        {"xml in a value word", {"merge value=x=<a>"}, {false}},
        {"second value opens", {"merge value=<a/> other={", "}"}, {true, false}},
        {"after a pipe", {"sget /x | include={"}, {true}},
        {"open quote ends it", {"merge value=\"<a>"}, {false}},
        {"end tag closing nothing", {"merge value=</a>"}, {false}},
        {"bracket closing nothing", {"merge value={]}", "x"}, {false, false}},
        {"comment alone at top", {"merge value=<!-- x -->"}, {false}},
        {"comment then element", {"merge value=<!-- x --><a>", "</a>"}, {true, false}},
        {"new command after a closed one", {"merge value={", "}", "get"}, {true, false, false}},
        {"empty line inside", {"merge value=<a>", "", "</a>"}, {true, true, false}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(feed(c.lines), c.open) << c.name;
    }
}

// What the tracker continues is what the tokenizer then takes as one value token.
TEST(CoreInline, JoinedLinesAreOneToken) {
    const std::vector<std::vector<std::string>> commands = {
        {"merge value=<a>", "<b x='>'>1</b>", "</a>"},
        {"merge value={\"a\":", "[1, {\"b\": \"]\"}]", "}"},
        {"merge value=<a><!--", "</a> -->", "</a>"},
    };
    for (const auto &lines : commands) {
        qorv_inline_state_t st{};
        std::string joined;
        for (size_t i = 0; i < lines.size(); i++) {
            bool open = qorv_check_inline_data_state(X(lines[i]), &st);
            joined += (i ? "\n" : "") + lines[i];
            EXPECT_EQ(open, i + 1 < lines.size()) << joined;
        }
        tk_chain_t *tkc = tk_new_chain();
        ASSERT_NE(tkc, nullptr);
        ASSERT_EQ(tk_setup_chain_cli(tkc, X(joined)), 0);
        ASSERT_EQ(tk_tokenize_input(tkc, nullptr), 0) << joined;
        std::vector<tk_type_t> types;
        for (tk_token_t *tk = tk_first_token(tkc); tk; tk = tk_next_token_of(tk)) {
            types.push_back(tk_get_token_type(tk));
        }
        ASSERT_EQ(types.size(), 4u) << joined;
        EXPECT_TRUE(types[3] == TK_TT_XMLSTRING || types[3] == TK_TT_JSONSTRING) << joined;
        tk_free_chain(tkc);
    }
}

TEST(CoreInline, BadArgumentsAndReset) {
    qorv_inline_state_t st{};
    EXPECT_FALSE(qorv_check_inline_data_state(nullptr, &st));
    EXPECT_FALSE(qorv_check_inline_data_state(X("merge value=<a>"), nullptr));
    ASSERT_TRUE(qorv_check_inline_data_state(X("merge value=<a>"), &st));
    // A NULL line (reading failed) ends the command: the state is clean again.
    EXPECT_FALSE(qorv_check_inline_data_state(nullptr, &st));
    EXPECT_EQ(st.kind, 0);
    EXPECT_EQ(st.depth, 0u);
    // Deep nesting is refused rather than counted without end.
    std::string deep = "merge value=" + std::string(20000, '[');
    EXPECT_FALSE(qorv_check_inline_data_state(X(deep), &st));
    EXPECT_EQ(st.kind, 0);
}
