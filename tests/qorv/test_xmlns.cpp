// Namespace registry: ids, prefixes, module names and the fixed namespaces.
#include <gtest/gtest.h>

#include <string>

#include "qorv/xmlns.h"
#include "test_yang_env.h"

using yangtest::S;

TEST(Xmlns, RegisterAndLookUp) {
    ASSERT_EQ(xmlns_init(), 0);
    xmlns_id_t nc = xmlns_nc_id();
    EXPECT_NE(nc, 0);
    EXPECT_EQ(S(xmlns_get_ns_name(nc)), "urn:ietf:params:xml:ns:netconf:base:1.0");
    EXPECT_EQ(xmlns_find_ns_by_name(NC_URN), nc);
    EXPECT_EQ(xmlns_find_ns_by_prefix(X("nc")), nc);

    xmlns_id_t a = 0, again = 0;
    ASSERT_EQ(xmlns_register_ns(X("urn:test:xmlns-a"), X("xa"), nullptr, &a), 0);
    EXPECT_NE(a, 0);
    EXPECT_EQ(xmlns_get_module(a), nullptr);
    // The same URI keeps its id and gains the module name it lacked.
    ASSERT_EQ(xmlns_register_ns(X("urn:test:xmlns-a"), X("other"), X("xmlns-a-mod"), &again), 0);
    EXPECT_EQ(again, a);
    EXPECT_EQ(S(xmlns_get_ns_prefix(a)), "xa");
    EXPECT_EQ(S(xmlns_get_module(a)), "xmlns-a-mod");
    EXPECT_EQ(xmlns_find_ns_by_module(X("xmlns-a-mod")), a);
    EXPECT_EQ(xmlns_find_ns_by_prefix(X("xa")), a);

    // Texts handed out stay valid while later namespaces are added.
    const xmlChar *name = xmlns_get_ns_name(a);
    for (int i = 0; i < 200; i++) {
        xmlns_id_t id = 0;
        std::string uri = "urn:test:bulk:" + std::to_string(i);
        ASSERT_EQ(xmlns_register_ns(X(uri.c_str()), nullptr, nullptr, &id), 0);
    }
    EXPECT_EQ(S(name), "urn:test:xmlns-a");
    EXPECT_GE(xmlns_count(), 200);

    EXPECT_EQ(xmlns_find_ns_by_name(X("urn:unknown")), 0);
    EXPECT_EQ(xmlns_find_ns_by_prefix(nullptr), 0);
    EXPECT_EQ(xmlns_get_ns_name(0), nullptr);
    EXPECT_EQ(xmlns_get_ns_name(static_cast<xmlns_id_t>(60000)), nullptr);
    EXPECT_EQ(xmlns_register_ns(nullptr, nullptr, nullptr, &a), 2);
    EXPECT_NE(xmlns_ncn_id(), nc);
    EXPECT_NE(xmlns_yang_id(), 0);
}
