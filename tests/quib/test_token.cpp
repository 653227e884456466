// quib::Token: building, null tokens, order as a map key.
#include <gtest/gtest.h>

#include <map>

#include "quib/token.h"

using quib::Token;
using quib::xstring;

// Pins the rules that let quib::Token serve as a map key. A token needs both a domain and a name;
// if either is null or empty, the result equals the default null token. Copied and assigned tokens
// find the entry stored under their source.
TEST(Token, BuildingFailsToANullToken) {
    const struct {
        const char *name;
        xstring domain;
        xstring tname;
        bool is_null;
    } cases[] = {
        {"both given", "server_cbs", "default", false},
        {"null name", "server_cbs", xstring(), true},
        {"empty name", "server_cbs", "", true},
        {"null domain", xstring(), "default", true},
        {"empty domain", "", "default", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Token t(c.domain, c.tname);
        EXPECT_EQ(t.isNull(), c.is_null);
        if (!c.is_null) {
            EXPECT_EQ(t.domain(), c.domain);
            EXPECT_EQ(t.name(), c.tname);
        } else {
            // A failed build keeps no trace of the part that was given: it compares equal to
            // Token() whichever part was missing.
            EXPECT_EQ(t, Token());
        }
    }
    EXPECT_TRUE(Token().isNull());
}

TEST(Token, OrdersByDomainThenName) {
    const Token ordered[] = {Token(), Token("a", "z"), Token("server_cbs", "alias"),
                             Token("server_cbs", "default"), Token("server_cbs", "e")};
    const size_t n = sizeof ordered / sizeof ordered[0];
    // Pairs are compared both ways round. The null token comes first, and domain a with name z
    // precedes server_cbs with alias although z sorts after alias, so the domain decides before
    // the name.
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            SCOPED_TRACE(std::to_string(i) + " vs " + std::to_string(j));
            EXPECT_EQ(ordered[i] < ordered[j], i < j);
            EXPECT_EQ(ordered[i] == ordered[j], i == j);
        }
    }
}

TEST(Token, CopiesAreEqualKeys) {
    std::map<Token, int> registry;
    Token t("server_cbs", "default");
    Token copy = t;
    registry[t] = 1;
    EXPECT_EQ(registry.count(copy), 1u);
    EXPECT_EQ(registry.count(Token("server_cbs", "other")), 0u);
    EXPECT_EQ(registry.count(Token("server_cbs", "")), 0u);  // failed build finds nothing
    Token assigned;
    assigned = copy;
    EXPECT_EQ(registry.at(assigned), 1);
}
