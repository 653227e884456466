// Value texts of the engine settings: quib::str, quib::val, quib::initVal.
#include <gtest/gtest.h>

#include <stdexcept>

#include "pemb/api_vudevir_types.h"

namespace {

using quib::xstring;

TEST(VudevirTypes, EnumerationTextsRoundTripAndEndWithNull) {
    EXPECT_EQ(quib::str(quib::displaymode::xml_nons), xstring("xml-nons"));
    EXPECT_EQ(quib::str(quib::loglevel::debug4), xstring("debug4"));
    EXPECT_EQ(quib::str(quib::matchnames::first_nocase), xstring("first-nocase"));
    EXPECT_EQ(quib::str(quib::prompttype::full), xstring("full"));
    // A number outside the table gives a null xstring, not an exception: 3 lies beyond the three
    // prompt types, and -1 below the first log level.
    EXPECT_TRUE(quib::str(static_cast<quib::prompttype::type_t>(3)).isNull());
    EXPECT_TRUE(quib::str(static_cast<quib::loglevel::type_t>(-1)).isNull());
    // The built maps hold exactly the table's texts.
    EXPECT_EQ(quib::initVal<quib::loglevel::type_t>().size(), 8u);
    EXPECT_EQ(quib::initVal<quib::matchnames::type_t>().size(), 6u);
    EXPECT_EQ(quib::initVal<quib::prompttype::type_t>().size(), 3u);
    // Relies on the log levels being numbered 0 to 7 without gaps, so a new level changes this
    // bound and the size expected above.
    for (int n = 0; n < 8; ++n) {
        auto level = static_cast<quib::loglevel::type_t>(n);
        EXPECT_EQ(quib::val<quib::loglevel::type_t>(quib::str(level)), level);
    }
}

// A bare name and the same name inside an XML element or a JSON object give the same mode; the
// newlines in the JSON text are part of the input.
TEST(VudevirTypes, DisplayModeMapTakesTheWrappedForms) {
    struct Case {
        const char *text;
        quib::displaymode::type_t mode;
    } cases[] = {
        {"plain", quib::displaymode::plain},
        {"module", quib::displaymode::module},
        {"<display-mode>xml</display-mode>", quib::displaymode::xml},
        {"<display-mode>xml-nons</display-mode>", quib::displaymode::xml_nons},
        {"{\n\"display-mode\":\"json\"\n}", quib::displaymode::json},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(quib::val<quib::displaymode::type_t>(c.text), c.mode) << c.text;
    }
    // Wrapped forms exist for the display mode only.
    EXPECT_THROW(quib::val<quib::loglevel::type_t>("<log-level>info</log-level>"),
                 std::invalid_argument);
    // Matching is case-sensitive, so the upper-case form of a valid mode throws.
    EXPECT_THROW(quib::val<quib::displaymode::type_t>("XML"), std::invalid_argument);
}

TEST(VudevirTypes, BoolAndNumberTexts) {
    EXPECT_TRUE(quib::val<bool>("true"));
    EXPECT_TRUE(quib::val<bool>("1"));
    EXPECT_FALSE(quib::val<bool>("false"));
    EXPECT_FALSE(quib::val<bool>("0"));
    // Unlike the numbers below, a bool tolerates no leading space.
    for (const char *bad : {"", "yes", "TRUE", " true"}) {
        EXPECT_THROW(quib::val<bool>(bad), std::invalid_argument) << bad;
    }
    EXPECT_EQ(quib::val<unsigned int>(" 7"), 7u);
    EXPECT_EQ(quib::val<int>("-1"), -1);
    EXPECT_EQ(quib::val<unsigned short>("65535"), 65535);
    struct Bad {
        const char *text;
    } bad_unsigned[] = {{"7 "}, {""}, {"x"}, {"7x"}, {"-1"}, {" -1"}, {"4294967296"}};
    // A leading space passes but a trailing one throws. The sign must be caught even after a
    // space, since -1 converted to unsigned would wrap to 4294967295; 4294967296 is one past the
    // 32-bit maximum.
    for (const Bad &b : bad_unsigned) {
        EXPECT_THROW(quib::val<unsigned int>(b.text), std::invalid_argument) << b.text;
    }
    // One past the maximum must throw; plain narrowing to 16 bits would give 0.
    EXPECT_THROW(quib::val<unsigned short>("65536"), std::invalid_argument);
    EXPECT_THROW(quib::val<unsigned short>("-1"), std::invalid_argument);
    // The whole text must be consumed; stopping at the point would yield 1.
    EXPECT_THROW(quib::val<int>("1.5"), std::invalid_argument);
}

}  // namespace
