// Completion without a server: the candidate list and its hand-over to the line editor,
// the extent of a configuration value, and the layout of "?" help.
#include <gtest/gtest.h>

#include <libtecla.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pemb/tessor_tab.h"
#include "pemb/tessor_tab_config.h"
#include "pemb/tessor_tab_help.h"

namespace {

// ---- the candidate list ----

TEST(TabCandidateList, GrowsByDoublingAndOwnsOnlySuffixes) {
    yangWordCompletion *cpl = yang_cpl_new();
    ASSERT_NE(cpl, nullptr);
    // A new list reserves no room. The first add makes room for 8, and the room doubles only when
    // an add would not fit: the 9th add gives 16, the 17th gives 32.
    EXPECT_EQ(cpl->capacity, 0u);
    const char *line = "sget";
    const struct {
        uint32_t adds;        // candidates added so far
        uint32_t capacity;    // room expected
    } steps[] = {{1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}};
    // Never reset between steps, so each row continues the same list: the row {9, 16} adds one
    // item to the eight already there.
    uint32_t added = 0;
    for (const auto &step : steps) {
        while (added < step.adds) {
            // Item 3 is the one added with a null suffix. The other strings die at the end of
            // their pass, so the later checks on items 0 and 16 hold only if the list made its own
            // copies.
            const std::string suffix = added == 3 ? "" : "s" + std::to_string(added);
            ASSERT_EQ(yang_cpl_add_completion(cpl, line, 0, 4, added == 3 ? nullptr : suffix.c_str(),
                                              "", " "),
                      0);
            ++added;
        }
        EXPECT_EQ(cpl->count, step.adds);
        EXPECT_EQ(cpl->capacity, step.capacity) << step.adds;
    }
    // Earlier items survive every growth; a NULL suffix stays NULL; the line is not copied.
    EXPECT_STREQ(cpl->items[0].suffix, "s0");
    EXPECT_EQ(cpl->items[3].suffix, nullptr);
    EXPECT_STREQ(cpl->items[16].suffix, "s16");
    // This compares addresses, not text: the item points into the caller's line, which therefore
    // has to outlive the list.
    EXPECT_EQ(cpl->items[16].line, line);
    EXPECT_STREQ(cpl->items[16].cont_suffix, " ");
    // A missing list is reported as 1, where a successful add returns 0.
    EXPECT_EQ(yang_cpl_add_completion(nullptr, line, 0, 0, "x", "", ""), 1);
    yang_cpl_free(cpl);
    yang_cpl_free(nullptr);
}

TEST(TabCandidateList, ErrorTextIsReplacedAndCleared) {
    yangWordCompletion *cpl = yang_cpl_new();
    ASSERT_NE(cpl, nullptr);
    yang_cpl_record_error(cpl, "first");
    yang_cpl_record_error(cpl, "second");
    EXPECT_STREQ(cpl->error, "second");
    // Recording null is how an earlier error is taken back; hand() below relies on this when it
    // has no error to pass.
    yang_cpl_record_error(cpl, nullptr);
    EXPECT_EQ(cpl->error, nullptr);
    yang_cpl_record_error(nullptr, "ignored");
    yang_cpl_free(cpl);
}

// The list handed to a real line-editor completion record, and what it makes of it.
struct handed_t {
    // In the order the line editor returns them, so a caller that compares them has to sort first.
    std::vector<std::string> suffixes;
    std::string error;
    // Stays false when cpl_complete_word returns null; suffixes is then empty as well.
    bool ok = false;
};

// The list that hand_over reads. It is set only while hand() runs, because hand() passes no data
// pointer through the line editor.
const yangWordCompletion *g_list = nullptr;

// The libtecla macro supplies the parameter list, including the cpl record that the body passes
// on.
CPL_MATCH_FN(hand_over) {
    (void)data;
    (void)line;
    (void)word_end;
    return yang_cpl_transfer(g_list, cpl);
}

// Builds a list, runs one real completion over it and copies the outcome into plain strings. The
// copies are needed because the matches and the error text belong to wcpl and go away with it.
handed_t hand(const std::vector<std::string> &suffixes, const char *error = nullptr) {
    yangWordCompletion *list = yang_cpl_new();
    static const char kLine[] = "x";
    for (const std::string &suffix : suffixes) {
        // Start and end are both 1, the end of "x", so the word being completed is empty and the
        // suffix is the whole candidate.
        EXPECT_EQ(yang_cpl_add_completion(list, kLine, 1, 1, suffix.c_str(), "", " "), 0);
    }
    yang_cpl_record_error(list, error);
    g_list = list;
    WordCompletion *wcpl = new_WordCompletion();
    handed_t out;
    CplMatches *matches = cpl_complete_word(wcpl, kLine, 1, nullptr, hand_over);
    out.ok = matches != nullptr;
    if (matches != nullptr) {
        for (int i = 0; i < matches->nmatch; ++i) {
            out.suffixes.push_back(matches->matches[i].suffix);
        }
    }
    // Read before wcpl is deleted, and null when there is no error, which becomes an empty string
    // here.
    const char *err = cpl_last_error(wcpl);
    out.error = err != nullptr ? err : "";
    del_WordCompletion(wcpl);
    yang_cpl_free(list);
    g_list = nullptr;
    return out;
}

TEST(TabCandidateList, LoneServerCommandLosesItsMarker) {
    // The length includes the marker: 510 letters and "*" make 511, the longest case here that
    // still loses its marker. One letter more makes 512, and that suffix is handed over as it is.
    const std::string s511 = std::string(510, 'a') + "*";
    const std::string s512 = std::string(511, 'a') + "*";
    const struct {
        const char *name;
        std::vector<std::string> given;
        std::vector<std::string> handed;
    } cases[] = {
        {"lone marked", {"et-config*"}, {"et-config"}},
        {"two marked keep theirs", {"et*", "et-config*"}, {"et*", "et-config*"}},
        {"lone unmarked", {"et"}, {"et"}},
        {"lone bare marker", {"*"}, {""}},
        {"511 characters", {s511}, {s511.substr(0, 510)}},
        {"512 characters unchanged", {s512}, {s512}},
    };
    for (const auto &c : cases) {
        handed_t out = hand(c.given);
        ASSERT_TRUE(out.ok) << c.name;
        std::vector<std::string> got = out.suffixes;
        std::vector<std::string> want = c.handed;
        // Both sides are sorted because only the set of suffixes is under test, not their order.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.name;
    }
    // With no candidates at all, the recorded error has to come out as the line editor's own last
    // error.
    EXPECT_EQ(hand({}, "definition not found").error, "definition not found");
}

// ---- the extent of a value on a configuration line ----

TEST(TabConfigValue, FindConfigValueEnd) {
    const struct {
        const char *line;
        // The value starts here, and len counts from here with the quotes included: in x "" the
        // start is 2 and the length 2.
        uint32_t start;
        int end;        // -1: the line's length
        uint32_t len;
        // True when a quote was opened and not closed before the end.
        bool open;
        // True once the value is ended by its closing quote or, for a bare word, by a blank before
        // the cursor. Text that merely stops at the cursor could still grow, so "eth0" is not
        // complete but "eth0 mtu" is.
        bool complete;
    } cases[] = {
        {"eth0 mtu", 0, -1, 4, false, true},
        {"eth0", 0, -1, 4, false, false},           // the cursor ends the word
        {"eth0 mtu", 0, 2, 2, false, false},
        {"\"a b\" x", 0, -1, 5, false, true},
        {"\"a \\\" b\" x", 0, -1, 8, false, true},  // an escaped quote stays inside
        {"\"a b", 0, -1, 4, true, false},
        {"'a \\' b", 0, -1, 5, false, true},        // no escapes in single quotes
        {"'a b", 0, -1, 4, true, false},
        {"\"ab\\", 0, -1, 4, true, false},          // a final backslash never skips the NUL
        {"\"ab\\", 0, 100, 4, true, false},         // nor with the cursor past the text
        {"x \"\"", 2, -1, 2, false, true},
        {"", 0, 0, 0, false, false},
    };
    for (const auto &c : cases) {
        // Both flags start as the opposite of what is expected, so a result the function forgets
        // to write fails the check.
        bool open = !c.open;
        bool complete = !c.complete;
        const uint32_t end = c.end < 0 ? static_cast<uint32_t>(strlen(c.line)) : static_cast<uint32_t>(c.end);
        EXPECT_EQ(find_config_value_end(c.line, c.start, end, &open, &complete), c.len) << c.line;
        EXPECT_EQ(open, c.open) << c.line;
        EXPECT_EQ(complete, c.complete) << c.line;
    }
}

// ---- the help layout ----

tab_help_entry_t entry(const char *name, const char *descr, bool plain = true) {
    // Zeroed first, so the type and the element limits are unset unless a test fills them in.
    tab_help_entry_t e{};
    e.name = name;
    e.descr = descr;
    // False marks a help text, which the name listing shows whole; a plain description is reduced
    // to its first sentence and may be cut.
    e.descr_plain = plain;
    e.counts = true;
    return e;
}

TEST(TabHelpLayout, NameListing) {
    // At 80 columns, 70 + 15 is far beyond the room for a column. The limit lies between the two
    // cases further down: 64 + 15 = 79 gives names only, 63 + 15 = 78 still gets a column.
    const std::string long_name(70, 'n');
    const struct {
        const char *name;
        std::vector<tab_help_entry_t> entries;
        // Counted from the left edge, not from the column. For "ab" the column is 2 + 5 = 7, so a
        // width of 30 leaves 23: 20 characters of text and the three dots. 0 sets no such cut.
        uint16_t help_width;
        std::string out;
    } cases[] = {
        {"first sentence in a column at longest + 5",
         {entry("get", "Get data. More words."), entry("sget*", "Get a subtree.")}, 0,
         "\n  get     Get data.\n  sget*   Get a subtree.\n\n"},
        {"cut to the column with dots",
         {entry("ab", "A very long description that goes on and on.")}, 30,
         "\n  ab   A very long descript...\n\n"},
        {"a help text is shown whole",
         {entry("ab", "A very long help text that goes on and on.", false)}, 30,
         "\n  ab   A very long help text that goes on and on.\n\n"},
        {"no room for a column: names only", {entry(long_name.c_str(), "Text.")}, 0,
         "\n  " + long_name + "\n\n"},
        {"longest + 15 equal to the width: names only",
         {entry(std::string(64, 'm').c_str(), "Text.")}, 0,
         "\n  " + std::string(64, 'm') + "\n\n"},
        {"longest + 15 just below the width: a column",
         {entry(std::string(63, 'm').c_str(), "Text.")}, 0,
         "\n  " + std::string(63, 'm') + "   Text.\n\n"},
        {"unprintable characters become blanks", {entry("a", "Tab\there\x01.")}, 0,
         "\n  a   Tab here .\n\n"},
        {"no description", {entry("a", "")}, 0, "\n  a\n\n"},
    };
    for (const auto &c : cases) {
        std::string errors;
        EXPECT_EQ(tab_help_format_names(c.entries, false, c.help_width, 80, &errors), c.out) << c.name;
        EXPECT_EQ(errors, "") << c.name;
    }
}

TEST(TabHelpLayout, ConfigurationModeParagraphs) {
    const struct {
        const char *name;
        std::string text;
        // Includes the indent of four blanks: a width of 10 leaves 6 characters, so twelve letters
        // without a blank break into two lines of six.
        uint32_t width;
        std::string out;
    } cases[] = {
        {"short text", "One line.", 80, "\n    One line.\n"},
        {"break after the last blank that fits", "aaa bbb ccc", 12, "\n    aaa bbb\n    ccc\n"},
        {"a longer word is broken at the limit", "abcdefghijkl", 10, "\n    abcdef\n    ghijkl\n"},
        {"a line break ends the line", "one\ntwo", 80, "\n    one\n    two\n"},
        {"two breaks make one empty line", "one\n\ntwo", 80, "\n    one\n\n    two\n"},
        {"three breaks make two empty lines", "one\n\n\ntwo", 80, "\n    one\n\n\n    two\n"},
        {"one fewer before a bullet", "one\n\n\n* two", 80, "\n    one\n\n    * two\n"},
        {"two breaks before a bullet keep theirs", "one\n\n- two", 80, "\n    one\n\n    - two\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(config_output_help_description(c.text.data(), c.text.size(), c.width), c.out)
            << c.name;
    }
}

TEST(TabHelpLayout, ConfigurationModeWidthsAndCuts) {
    // Two lines on purpose: configuration mode shows the whole description and keeps its line
    // break, not just the first sentence.
    tab_help_entry_t node = entry("mtu", "Largest frame.\nIn bytes.");
    node.typestr = "leaf";
    std::string errors;
    // A type before the name; the paragraph on lines of its own.
    EXPECT_EQ(tab_help_format_names({node}, true, 0, 80, &errors),
              "\n  leaf mtu \n    Largest frame.\n    In bytes.\n\n\n");
    EXPECT_EQ(errors, "");
    // A terminal that reports 0 columns counts as 80.
    EXPECT_EQ(tab_help_format_names({node}, true, 0, 0, &errors),
              "\n  leaf mtu \n    Largest frame.\n    In bytes.\n\n\n");
    EXPECT_EQ(errors, "");
    // 79 columns: the error line instead of the text.
    EXPECT_EQ(tab_help_format_names({node}, true, 0, 79, &errors), "\n  leaf mtu \n\n");
    // 80 is the narrowest width that gets the text. The name line is still printed, and the
    // message goes only to errors.
    EXPECT_EQ(errors, "\nError: The terminal column width is: 79.  Cannot output help text.");
    // A help-width cut: help-width + column - 3 characters and "...", only when longer.
    tab_help_entry_t wordy = entry("ab", std::string(40, 'x').c_str());
    // The message from the 79-column call is still in the string.
    errors.clear();
    // The column for "ab" is 7, so 20 + 7 - 3 = 24 characters remain of the 40.
    EXPECT_EQ(tab_help_format_names({wordy}, true, 20, 80, &errors),
              "\n  ab   \n    " + std::string(24, 'x') + "...\n\n\n");
    tab_help_entry_t short_text = entry("ab", "short");
    EXPECT_EQ(tab_help_format_names({short_text}, true, 20, 80, &errors),
              "\n  ab   \n    short\n\n\n");
    // A large help-width never reads or writes past the longest text shown.
    tab_help_entry_t huge = entry("ab", std::string(2000, 'y').c_str());
    const std::string out = tab_help_format_names({huge}, true, 4000, 200, &errors);
    // Of the 2000 characters 600 are shown. Counting them keeps the line breaks at 200 columns out
    // of the comparison.
    EXPECT_EQ(std::count(out.begin(), out.end(), 'y'), 600);
    // The help-width limit, 4000 + 7 - 3, lies beyond those 600 characters, so that cut and its
    // dots do not apply.
    EXPECT_EQ(out.find("..."), std::string::npos);
}

TEST(TabHelpLayout, MinAndMaxElements) {
    tab_help_entry_t list = entry("user", "");
    list.min_elements = 1;
    list.max_elements = 4;
    // Its minimum stays 0 from entry(), and the listing leaves out the line for a limit that is
    // not set.
    tab_help_entry_t only_max = entry("route", "");
    only_max.max_elements = 9;
    std::string errors;
    EXPECT_EQ(tab_help_format_names({list, only_max}, false, 0, 80, &errors),
              "\n  user\n    min-elements: 1\n    max-elements: 4\n  route\n    max-elements: 9\n\n");
}

}  // namespace
