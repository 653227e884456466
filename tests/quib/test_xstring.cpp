// quib::xstring: null versus empty, construction forms, order, copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "quib/xstring.h"

using quib::xstring;

// Pins how quib::xstring keeps null apart from empty. A null gives null pointers from c_str,
// xmlCharPtr and dup, while an empty text gives a pointer to its terminator. The order keeps the
// two apart as well, with null first, and a move leaves its source null.
TEST(XString, NullEmptyAndText) {
    const struct {
        const char *name;
        xstring value;
        bool is_null;
        bool has_text;
        const char *c_str;  // nullptr for null
    } cases[] = {
        {"default", xstring(), true, false, nullptr},
        {"null char*", xstring(static_cast<const char *>(nullptr)), true, false, nullptr},
        {"null xmlChar*", xstring(static_cast<const xmlChar *>(nullptr)), true, false, nullptr},
        {"null with length", xstring(static_cast<const char *>(nullptr), 3), true, false, nullptr},
        {"empty", xstring(""), false, false, ""},
        {"empty std::string", xstring(std::string()), false, false, ""},
        {"text", xstring("abc"), false, true, "abc"},
        {"whole text by npos", xstring("abcdef", xstring::npos), false, true, "abcdef"},
        {"whole text by 32-bit ones", xstring("abcdef", 0xFFFFFFFFu), false, true, "abcdef"},
        {"prefix", xstring("abcdef", 3), false, true, "abc"},
        {"length beyond the text", xstring("ab", 10), false, true, "ab"},
        {"zero length", xstring("abc", 0), false, false, ""},
        {"xmlChar", xstring(reinterpret_cast<const xmlChar *>("x\xc3\xa9")), false, true, "x\xc3\xa9"},
        {"std::string", xstring(std::string("s")), false, true, "s"},
    };
    // A given length is an upper bound: 3 cuts abcdef to abc, 10 leaves ab whole, and 0 gives an
    // empty text, not a null. A null pointer stays null even with length 3.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.isNull(), c.is_null);
        EXPECT_EQ(c.value.hasText(), c.has_text);
        if (c.c_str == nullptr) {
            EXPECT_EQ(c.value.c_str(), nullptr);
            EXPECT_EQ(c.value.xmlCharPtr(), nullptr);
            // str has no way to show a null, so it gives an empty std::string; only isNull and the
            // pointers tell the two apart.
            EXPECT_EQ(c.value.str(), "");
        } else {
            EXPECT_STREQ(c.value.c_str(), c.c_str);
            EXPECT_STREQ(reinterpret_cast<const char *>(c.value.xmlCharPtr()), c.c_str);
            EXPECT_EQ(static_cast<std::string>(c.value), c.c_str);
            // The length counts bytes, not characters: the xmlChar row, an x and a two-byte
            // letter, has length 3.
            EXPECT_EQ(c.value.length(), std::string(c.c_str).size());
        }
    }
}

TEST(XString, TotalOrder) {
    // Each row is strictly less than the next.
    const xstring ordered[] = {xstring(), xstring(""), xstring("A"), xstring("a"),
                               xstring("ab"), xstring("b"), xstring("\xc3\xa9")};
    const size_t n = sizeof ordered / sizeof ordered[0];
    // The last row starts with byte 0xC3. It sorts after b only if bytes compare as unsigned; as a
    // signed char it would be negative and come before A.
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            SCOPED_TRACE(std::to_string(i) + " vs " + std::to_string(j));
            // Gives -1, 0 or 1: for i = 1 and j = 4 it is 0 - 1 = -1. compare must return exactly
            // this value, not just the right sign.
            int want = (i > j) - (i < j);
            EXPECT_EQ(ordered[i].compare(ordered[j]), want);
            EXPECT_EQ(ordered[i] < ordered[j], i < j);
            EXPECT_EQ(ordered[i] == ordered[j], i == j);
        }
    }
    std::map<xstring, int> m;
    m[xstring("b")] = 1;
    m[xstring("a")] = 2;
    m[xstring()] = 3;
    m[xstring(std::string("a"))] = 4;  // same key as "a"
    // Four assignments leave three keys, because the second a replaces the value 2 with 4.
    ASSERT_EQ(m.size(), 3u);
    EXPECT_TRUE(m.begin()->first.isNull());
    EXPECT_EQ(m[xstring("a")], 4);
}

TEST(XString, CopyAndMove) {
    xstring a("text");
    xstring b = a;
    EXPECT_EQ(b, a);
    xstring c = std::move(b);
    EXPECT_EQ(c, a);
    EXPECT_TRUE(b.isNull());  // NOLINT(bugprone-use-after-move): moved-from is null
    xstring d;
    d = c;
    EXPECT_EQ(d, a);
    xstring e("other");
    // e already holds a text, so the move has to replace it.
    e = std::move(d);
    EXPECT_EQ(e, a);
    xstring n;
    a = n;  // a null can be copied over a text
    EXPECT_TRUE(a.isNull());
}

TEST(XString, DupIsAMallocCopy) {
    xstring s("name");
    xmlChar *copy = s.dup();
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(copy), "name");
    EXPECT_NE(copy, s.xmlCharPtr());
    // dup allocates with malloc, so the caller releases the copy with free, not delete.
    std::free(copy);

    // The temporary xstring dies at the end of this statement, so the copy must not depend on it.
    xmlChar *empty = xstring("").dup();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
    std::free(empty);

    EXPECT_EQ(xstring().dup(), nullptr);
}
