// The status catalogue: texts, classes, YANG warnings and the catalogue printers.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "qorv/log.h"
#include "status/status.h"
#include "test_support/log_check.h"

namespace {

// The spans that hold texts; the holes inside them (387, 398) are handled separately.
bool has_text(unsigned code) {
    // Tested first because both codes lie inside the 200 to 439 span and would otherwise count as
    // having a text.
    if (code == 387 || code == 398) {
        return false;
    }
    return code <= 18 || (code >= 100 && code <= 123) || (code >= 200 && code <= 439) ||
           (code >= 1000 && code <= 1059) || (code >= 2000 && code <= 2002);
}

// Only upper bounds are tested, so a gap takes the class of the span after it: 19 to 99 are
// system, 124 to 199 user and 440 to 999 warnings. Zero has to come first, or the next test would
// make it internal.
uint32_t expected_class(unsigned code) {
    if (code == 0) return STATUS_CLASS_NONE;
    if (code <= 18) return STATUS_CLASS_INTERNAL;
    if (code <= 123) return STATUS_CLASS_SYSTEM;
    if (code <= 439) return STATUS_CLASS_USER;
    if (code <= 1059) return STATUS_CLASS_WARN;
    return STATUS_CLASS_INFO;
}

// The class is held as a bare number, so the table also pins the numeric values behind the
// STATUS_CLASS names.
struct CatalogueCase {
    unsigned code;
    const char *text;
    uint32_t cls;
};

// The rows sit on both sides of each span's edges, such as 18 and 19 or 99 and 100. A text does
// not identify a code: "EOF reached" belongs to 1 as internal and to 244 as user.
TEST(StatusCatalogue, TextsAndClassesAtTheEdges) {
    const CatalogueCase cases[] = {
        {0, "ok", 0},
        {1, "EOF reached", 1},
        {4, "invalid internal value", 1},
        {18, "unspecified general error", 1},
        {19, "--", 2},
        {99, "--", 2},
        {100, "cannot open file", 2},
        {123, "read directory failed", 2},
        {124, "--", 3},
        {199, "--", 3},
        {200, "no config file", 3},
        {229, "unknown namespace", 3},
        {244, "EOF reached", 3},
        {266, "unknown namespace", 3},
        {274, "operation failed", 3},
        {386, "unended config line block", 3},
        {387, "--", 3},
        {388, "unknown resource instance", 3},
        {398, "--", 3},
        {439, "malformed rpc request received", 3},
        {440, "--", 4},
        {999, "--", 4},
        {1000, "duplicate source", 4},
        {1002, "invalid command line value", 4},
        {1010, "session closed by remote peer", 4},
        {1059, "External YANG statement ignored", 4},
        {1060, "--", 5},
        {1999, "--", 5},
        {2000, "invalid command line value", 5},
        {2001, "operation skipped", 5},
        {2002, "operation canceled", 5},
        {2003, "--", 5},
        {65535, "--", 5},
    };
    for (const CatalogueCase &c : cases) {
        const status_t code = static_cast<status_t>(c.code);
        EXPECT_STREQ(get_error_string(code), c.text) << "code " << c.code;
        EXPECT_EQ(get_errtyp(code), c.cls) << "code " << c.code;
    }
}

// Every 16-bit code: a text is never NULL, "--" exactly outside the catalogue, and the
// class follows the ranges whether or not the code has a text.
TEST(StatusCatalogue, EveryCodeHasATextAndAClass) {
    unsigned with_text = 0;
    // The counter is wider than 16 bits, so it can pass 65535 and end the loop; a 16-bit one would
    // wrap to 0 and run forever.
    for (unsigned code = 0; code <= 65535; ++code) {
        const char *text = get_error_string(static_cast<status_t>(code));
        // Ends the test on a null text, which the strlen call below could not take.
        ASSERT_NE(text, nullptr) << "code " << code;
        if (has_text(code)) {
            ++with_text;
            EXPECT_STRNE(text, "--") << "code " << code;
            EXPECT_GT(std::strlen(text), 1u) << "code " << code;
        } else {
            EXPECT_STREQ(text, "--") << "code " << code;
        }
        EXPECT_EQ(get_errtyp(static_cast<status_t>(code)), expected_class(code))
            << "code " << code;
    }
    // The spans hold 19 + 24 + 240 + 60 + 3 = 346 codes, and the two holes bring that down to 344.
    // Adding or removing a text means changing this number and has_text together.
    EXPECT_EQ(with_text, 344u);
    // The symbolic names carry the fixed numbers.
    EXPECT_EQ(STATUS_INTERNAL_VAL, 4);
    EXPECT_EQ(STATUS_OPERATION_FAILED, 274);
    EXPECT_EQ(STATUS_SKIPPED, 2001);
    EXPECT_EQ(STATUS_CANCELED, 2002);
}

TEST(StatusCatalogue, YangWarningsAreExactlyTheListedCodes) {
    for (unsigned code = 0; code <= 65535; ++code) {
        // 1010 is left out between 1009 and the block, and 1059 just after it, although both have
        // the warning class. That makes 50 codes in all.
        const bool want = code == 1001 || code == 1009 || (code >= 1011 && code <= 1058);
        EXPECT_EQ(is_yang_warning(static_cast<status_t>(code)), want) << "code " << code;
    }
    // Repeats the edges as literals, so a slip in the range expression above cannot hide a wrong
    // answer at these codes.
    for (unsigned code : {1001u, 1009u, 1011u, 1058u}) {
        EXPECT_TRUE(is_yang_warning(static_cast<status_t>(code))) << code;
    }
    for (unsigned code : {1000u, 1002u, 1010u, 1059u, 2000u}) {
        EXPECT_FALSE(is_yang_warning(static_cast<status_t>(code))) << code;
    }
}

// Expected listing of the table layout, built from the lookup itself: the printer must
// cover the four ranges in order, skip nothing inside them and leave out 2000 to 2002.
std::string expected_listing(bool lang) {
    std::ostringstream out;
    if (lang) {
        // In the language layout each entry ends with a newline, so the blank first line is added
        // here. The other layout starts each entry with one instead.
        out << "\n";
    }
    // Both bounds are inclusive. The holes 387 and 398 fall inside the third range, so they are
    // listed with "--" and not skipped.
    const unsigned ranges[][2] = {{0, 18}, {100, 123}, {200, 439}, {1000, 1059}};
    for (const auto &r : ranges) {
        for (unsigned code = r[0]; code <= r[1]; ++code) {
            const char *text = get_error_string(static_cast<status_t>(code));
            char line[160];
            if (lang) {
                std::snprintf(line, sizeof line, "%u@%s\n", code, text);
            } else {
                // Pads the code to three places, so 0 prints as "  0", while 1059 simply takes
                // four. The language layout above has no padding.
                std::snprintf(line, sizeof line, "\n%3u\t%s", code, text);
            }
            out << line;
        }
    }
    // Ends the last entry in the plain layout; in the language layout it leaves a blank line at
    // the end.
    out << "\n";
    return out.str();
}

TEST(StatusCatalogue, PrintersListTheFourRanges) {
    {
        vtest::LogCapture cap;
        print_error_messages();
        EXPECT_EQ(cap.text(), expected_listing(false));
        // The expected listing comes from get_error_string itself, so a wrong text there would
        // match on both sides. These literal fragments fix some entries independently of the
        // lookup.
        EXPECT_NE(cap.text().find("\n  0\tok\n  1\tEOF reached"), std::string::npos);
        EXPECT_NE(cap.text().find("\n1059\tExternal YANG statement ignored\n"),
                  std::string::npos);
        // This is the text of 2001, which has an entry in the catalogue but lies outside the four
        // printed ranges.
        EXPECT_EQ(cap.text().find("operation skipped"), std::string::npos);
        EXPECT_NE(cap.text().find("\n387\t--"), std::string::npos);
    }
    {
        vtest::LogCapture cap;
        print_lang_error_messages();
        EXPECT_EQ(cap.text(), expected_listing(true));
        // A reverse search limited to position 0 succeeds only if the output starts with this
        // text.
        EXPECT_EQ(cap.text().rfind("\n0@ok\n", 0), 0u);
    }
}

// The listings are written whatever the log level, even with levelled output off.
TEST(StatusCatalogue, PrintersIgnoreTheLogLevel) {
    log_set_log_level(LOG_LEVEL_OFF);
    vtest::LogCapture cap;
    print_lang_error_messages();
    // Compares the full listing, so a printer that lost only some of its lines at this level would
    // fail too.
    EXPECT_EQ(cap.text(), expected_listing(true));
}

}  // namespace
