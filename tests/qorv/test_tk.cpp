// Tokenizer: types, values, columns and lengths on a table of command lines; open quotes,
// unbalanced inline values and the size limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv/tk.h"

namespace {

// Runs command lines through the tokenizer and compares what comes out with expected lists of
// type, value, column and length. The helper tokenize sets up a chain, splits the line and copies
// the tokens into Tok records before it frees the chain, so the tests hold nothing that points
// into it. Both lists are then rendered as text, which makes a mismatch readable. Cursor moves and
// size limits are checked on chains driven by hand.
struct Tok {
    tk_type_t typ;
    std::string val;
    uint32_t pos;
    uint32_t len;
};

// "type:value@pos+len" per token, for readable comparisons.
std::string render(const std::vector<Tok> &toks) {
    std::string s;
    for (const Tok &t : toks) {
        s += std::to_string(t.typ) + ":" + t.val + "@" + std::to_string(t.pos) + "+" + std::to_string(t.len) + " ";
    }
    return s;
}

std::vector<Tok> tokenize(const std::string &line, status_t *res) {
    std::vector<Tok> out;
    tk_chain_t *tkc = tk_new_chain();
    EXPECT_NE(tkc, nullptr);
    *res = tk_setup_chain_cli_line(tkc, X(line));
    // Splitting is skipped when setup fails, so the first error is the one reported.
    if (*res == 0) *res = tk_tokenize_input(tkc, nullptr);
    // The walk also runs after a failure; the malformed cases rely on it to show that no tokens
    // were left behind.
    for (tk_token_t *tk = tk_first_token(tkc); tk; tk = tk_next_token_of(tk)) {
        out.push_back({tk_get_token_type(tk), reinterpret_cast<const char *>(tk_get_token_val(tk)),
                       tk_get_token_linepos(tk), tk_get_token_len(tk)});
    }
    tk_free_chain(tkc);
    return out;
}

}  // namespace

TEST(Tokenizer, CommandLines) {
    // Columns count from 1, and the length is that of the source text, quotes and escapes
    // included: the value say "hi" plus a newline has 9 characters but takes 14 in the line.
    // Single quotes keep the backslash of C:\dir. A closing character inside quotes, such as the >
    // in the XML attribute or the ] in the JSON string, does not end an inline value. In a=b=c
    // only the first = splits.
    const struct {
        const char *line;
        std::vector<Tok> toks;
    } cases[] = {
        {"get-config source=running",
         {{TK_TT_ID, "get-config", 1, 10}, {TK_TT_ID, "source", 12, 6}, {TK_TT_EQUAL, "=", 18, 1},
          {TK_TT_ID, "running", 19, 7}}},
        {"show data if:interfaces interface *",
         {{TK_TT_ID, "show", 1, 4}, {TK_TT_ID, "data", 6, 4}, {TK_TT_MSTRING, "if:interfaces", 11, 13},
          {TK_TT_ID, "interface", 25, 9}, {TK_TT_STAR, "*", 35, 1}}},
        {"sget /a/b[name='x | y'] | include \"a|b\"",
         {{TK_TT_ID, "sget", 1, 4}, {TK_TT_TSTRING, "/a/b[name='x | y']", 6, 18}, {TK_TT_BAR, "|", 25, 1},
          {TK_TT_ID, "include", 27, 7}, {TK_TT_QSTRING, "a|b", 35, 5}}},
        {"x msg=\"say \\\"hi\\\"\\n\" path='C:\\dir'",
         {{TK_TT_ID, "x", 1, 1}, {TK_TT_ID, "msg", 3, 3}, {TK_TT_EQUAL, "=", 6, 1},
          {TK_TT_QSTRING, "say \"hi\"\n", 7, 14}, {TK_TT_ID, "path", 22, 4}, {TK_TT_EQUAL, "=", 26, 1},
          {TK_TT_SQSTRING, "C:\\dir", 27, 8}}},
        {"edit config=<config><a x=\"1>\">t</a><b/></config> next",
         {{TK_TT_ID, "edit", 1, 4}, {TK_TT_ID, "config", 6, 6}, {TK_TT_EQUAL, "=", 12, 1},
          {TK_TT_XMLSTRING, "<config><a x=\"1>\">t</a><b/></config>", 13, 36}, {TK_TT_ID, "next", 50, 4}}},
        {"c v={\"a\": [1, \"]\"]} $x $$y 12 -3.5e2 --flag a=b=c",
         {{TK_TT_ID, "c", 1, 1}, {TK_TT_ID, "v", 3, 1}, {TK_TT_EQUAL, "=", 4, 1},
          {TK_TT_JSONSTRING, "{\"a\": [1, \"]\"]}", 5, 15}, {TK_TT_VARBIND, "$x", 21, 2},
          {TK_TT_VARBIND, "$$y", 24, 3}, {TK_TT_DNUM, "12", 28, 2}, {TK_TT_RNUM, "-3.5e2", 31, 6},
          {TK_TT_TSTRING, "--flag", 38, 6}, {TK_TT_ID, "a", 45, 1}, {TK_TT_EQUAL, "=", 46, 1},
          {TK_TT_TSTRING, "b=c", 47, 3}}},
        {"   ", {}},
    };
    for (const auto &c : cases) {
        // Starting at 1 makes the check fail if tokenize never stores a result; the malformed
        // cases start at 0 for the same reason.
        status_t res = 1;
        std::vector<Tok> got = tokenize(c.line, &res);
        EXPECT_EQ(res, 0) << c.line;
        EXPECT_EQ(render(got), render(c.toks)) << c.line;
    }
}

TEST(Tokenizer, MalformedInput) {
    const struct {
        const char *line;
        status_t res;
    } cases[] = {
        {"a \"open", STATUS_UNENDED_QUOTED_STRING},
        {"a 'open", STATUS_UNENDED_QUOTED_STRING},
        {"sget /a[name='x]", STATUS_UNENDED_QUOTED_STRING},
        {"c x=<a><b></a>", STATUS_INVALID_TOKEN},
        {"c x=<a>", STATUS_INVALID_TOKEN},
        {"c x={\"a\": [1}", STATUS_INVALID_TOKEN},
        {"c x=[[[", STATUS_INVALID_TOKEN},
    };
    for (const auto &c : cases) {
        status_t res = 0;
        std::vector<Tok> got = tokenize(c.line, &res);
        EXPECT_EQ(res, c.res) << c.line;
        EXPECT_TRUE(got.empty()) << c.line;
    }
}

TEST(Tokenizer, CursorWalk) {
    tk_chain_t *tkc = tk_new_chain();
    ASSERT_EQ(tk_setup_chain_cli(tkc, X("running a b")), 0);
    ASSERT_EQ(tk_tokenize_input(tkc, nullptr), 0);
    EXPECT_EQ(tk_token_count(tkc), 3u);
    // After tokenizing, the cursor stands before the first token: there is no current one, and
    // next means "running".
    EXPECT_EQ(tk_cur_token(tkc), nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(tk_next_val(tkc)), "running");
    EXPECT_EQ(tk_advance(tkc), 0);
    EXPECT_EQ(tk_next_typ(tkc), TK_TT_ID);
    EXPECT_EQ(tk_advance(tkc), 0);
    EXPECT_EQ(tk_advance(tkc), 0);
    // The step past the end is refused and leaves the cursor on the last token, b.
    EXPECT_EQ(tk_advance(tkc), STATUS_EOF_REACHED);
    EXPECT_STREQ(reinterpret_cast<const char *>(tk_get_token_val(tk_cur_token(tkc))), "b");
    EXPECT_EQ(tk_next_val(tkc), nullptr);
    // Reset moves the cursor back but keeps the tokens, as no second tokenizing follows.
    tk_reset_chain(tkc);
    EXPECT_STREQ(reinterpret_cast<const char *>(tk_next_val(tkc)), "running");
    tk_free_chain(tkc);
}

TEST(Tokenizer, Limits) {
    tk_chain_t *tkc = tk_new_chain();
    std::string huge(TK_MAX_TEXT + 1, 'a');
    EXPECT_EQ(tk_setup_chain_cli(tkc, X(huge)), STATUS_MAX_LENGTH_EXCEEDED);
    std::string many;
    // The <= yields TK_MAX_TOKENS + 1 tokens, one more than allowed.
    for (uint32_t i = 0; i <= TK_MAX_TOKENS; ++i) many += "a ";
    ASSERT_EQ(tk_setup_chain_cli(tkc, X(many)), 0);
    EXPECT_EQ(tk_tokenize_input(tkc, nullptr), STATUS_TOO_BIG);
    // A failed run leaves no partial list.
    EXPECT_EQ(tk_token_count(tkc), 0u);
    EXPECT_EQ(tk_setup_chain_cli(nullptr, X("a")), STATUS_INTERNAL_PTR);
    tk_free_chain(tkc);
}

TEST(Tokenizer, BaseTypeNames) {
    EXPECT_STREQ(reinterpret_cast<const char *>(tk_get_btype_sym(QORV_BT_STRING)), "string");
    EXPECT_STREQ(reinterpret_cast<const char *>(tk_get_btype_sym(QORV_BT_UINT32)), "uint32");
    EXPECT_STREQ(reinterpret_cast<const char *>(tk_get_btype_sym(QORV_BT_CONTAINER)), "container");
    EXPECT_STREQ(reinterpret_cast<const char *>(tk_get_btype_sym(QORV_BT_LIST)), "list");
    EXPECT_STREQ(reinterpret_cast<const char *>(tk_get_btype_sym(QORV_BT_ANYDATA)), "anydata");
    EXPECT_STREQ(reinterpret_cast<const char *>(tk_get_btype_sym(static_cast<qorv_btype_t>(99))), "none");
}
