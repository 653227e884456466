// xmlChar string helpers: bounds, NULL handling, byte order and case folding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "qorv/xml_util.h"

namespace {

// Building a std::string from a null pointer is undefined, so null becomes the visible text
// "<null>".
std::string S(const xmlChar *s) { return s ? reinterpret_cast<const char *>(s) : "<null>"; }

// The copies are released with free, as they are C allocations; the default deleter of unique_ptr
// would use delete.
struct Freer {
    void operator()(xmlChar *p) const { std::free(p); }
};
using Owned = std::unique_ptr<xmlChar, Freer>;

}  // namespace

TEST(XmlUtil, LengthAndCopies) {
    EXPECT_EQ(xml_strlen(nullptr), 0u);
    EXPECT_EQ(xml_strlen(X("")), 0u);
    EXPECT_EQ(xml_strlen(X("h\xc3\xa9llo")), 6u);  // bytes, not characters

    xmlChar buf[16];
    // The fill makes a missing terminator visible, as the text would then run on into the Z bytes.
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(xml_strcpy(buf, X("abc")), 3u);
    EXPECT_EQ(S(buf), "abc");
    // A null source still clears the target, so old text does not remain.
    EXPECT_EQ(xml_strcpy(buf, nullptr), 0u);
    EXPECT_EQ(S(buf), "");
    EXPECT_EQ(xml_strcpy(nullptr, X("abc")), 0u);

    EXPECT_EQ(xml_strcpy(buf, X("ab")), 2u);
    // The result counts the bytes added, here 2, not the new total of 4.
    EXPECT_EQ(xml_strcat(buf, X("cd")), 2u);
    EXPECT_EQ(xml_strcat(buf, nullptr), 0u);
    EXPECT_EQ(S(buf), "abcd");
}

TEST(XmlUtil, BoundedCopyNeverWritesPastItsSize) {
    // size includes the terminator: "hello" needs 6, so size 5 keeps "hell" and reports 4, and
    // size 1 leaves room for the terminator alone.
    const struct {
        const char *src;
        uint32_t size;
        const char *want;
        uint32_t copied;
    } cases[] = {
        {"hello", 10, "hello", 5}, {"hello", 6, "hello", 5}, {"hello", 5, "hell", 4},
        {"hello", 1, "", 0},       {"", 4, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.src) + "/" + std::to_string(c.size));
        xmlChar buf[12];
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(xml_strncpy(buf, X(c.src), c.size), c.copied);
        EXPECT_EQ(S(buf), c.want);
        for (size_t i = c.size; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 'Z') << "byte " << i;
    }
    xmlChar guard = 'Z';
    // With size 0 not even a terminator may be written, so the single byte must stay as it was.
    EXPECT_EQ(xml_strncpy(&guard, X("abc"), 0), 0u);
    EXPECT_EQ(guard, 'Z');
    xmlChar buf[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(xml_strncpy(buf, nullptr, 4), 0u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(xml_strncpy(nullptr, X("abc"), 4), 0u);
}

TEST(XmlUtil, HeapCopies) {
    Owned d(xml_strdup(X("text")));
    EXPECT_EQ(S(d.get()), "text");
    // Null gives null while an empty string gives an allocated empty string, so callers can tell
    // the two apart.
    EXPECT_EQ(xml_strdup(nullptr), nullptr);
    Owned e(xml_strdup(X("")));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(S(e.get()), "");

    Owned n1(xml_strndup(X("abcdef"), 3));
    EXPECT_EQ(S(n1.get()), "abc");
    Owned n2(xml_strndup(X("ab"), 10));  // stops at the terminator
    EXPECT_EQ(S(n2.get()), "ab");
    Owned n3(xml_strndup(X("ab"), 0));
    EXPECT_EQ(S(n3.get()), "");
    EXPECT_EQ(xml_strndup(nullptr, 3), nullptr);
}

TEST(XmlUtil, Comparisons) {
    const struct {
        const char *a;
        const char *b;
        int cmp;    // xml_strcmp sign
        int icmp;   // xml_stricmp sign
    } cases[] = {
        {"abc", "abc", 0, 0},
        {"abc", "abd", -1, -1},
        {"abd", "abc", 1, 1},
        {"ab", "abc", -1, -1},
        {"", "a", -1, -1},
        {"ABC", "abc", -1, 0},
        {"Zeta", "alpha", -1, 1},  // byte order puts capitals first; folding does not
        {"\xc3\xa9", "e", 1, 1},   // bytes compare unsigned: 0xC3 > 'e'
        {"\xc3\x89", "\xc3\xa9", -1, -1},  // non-ASCII letters are not folded
        {nullptr, "a", -1, -1},
        {"a", nullptr, 1, 1},
        {nullptr, nullptr, 0, 0},
    };
    // Reduces a result to -1, 0 or 1, because the table fixes the sign and not the size of the
    // difference.
    auto sgn = [](int v) { return (v > 0) - (v < 0); };
    for (const auto &c : cases) {
        SCOPED_TRACE(S(X(c.a)) + " vs " + S(X(c.b)));
        EXPECT_EQ(sgn(xml_strcmp(X(c.a), X(c.b))), c.cmp);
        EXPECT_EQ(sgn(xml_stricmp(X(c.a), X(c.b))), c.icmp);
    }
    EXPECT_EQ(xml_strncmp(X("abcX"), X("abcY"), 3), 0);
    EXPECT_LT(xml_strncmp(X("abcX"), X("abcY"), 4), 0);
    // Comparing zero bytes finds no difference, whatever the texts are.
    EXPECT_EQ(xml_strncmp(X("a"), X("b"), 0), 0);
    EXPECT_EQ(xml_strnicmp(X("ABCx"), X("abcy"), 3), 0);
    EXPECT_LT(xml_strnicmp(X("ABCx"), X("abcy"), 4), 0);
    EXPECT_EQ(xml_strnicmp(X("AB"), X("ab"), 10), 0);  // stops at the terminator
    EXPECT_LT(xml_strncmp(nullptr, X("a"), 1), 0);
}

TEST(XmlUtil, WhiteSpaceAndTrim) {
    for (uint32_t ch : {' ', '\t', '\n', '\r'}) EXPECT_TRUE(xml_isspace(ch)) << ch;
    // XML white space is narrower than that of C's isspace, which also takes 0x0B and 0x0C.
    // No-break space and the Unicode blanks do not count either.
    for (uint32_t ch : {0x61u, 0x00u, 0x0Bu, 0x0Cu, 0xA0u, 0x2000u}) EXPECT_FALSE(xml_isspace(ch)) << ch;

    const struct {
        const char *in;
        const char *want;
    } cases[] = {
        {"  a b \t\r\n", "a b"}, {"x", "x"}, {"", ""}, {" \t\n ", ""}, {"\na\n", "a"},
    };
    for (const auto &c : cases) {
        // The result is a separate heap string, which allows literals as input. Blanks between
        // words stay, and input of nothing but white space gives an empty string, not null.
        Owned t(xml_trim_string(X(c.in)));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(S(t.get()), c.want) << '"' << c.in << '"';
    }
    EXPECT_EQ(xml_trim_string(nullptr), nullptr);
}
