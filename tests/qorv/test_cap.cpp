// Capability lists: standard URIs by number, module capability URIs with their
// parameters, malformed and foreign URIs, sorted insertion and the dumps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv/cap.h"
#include "test_support/log_check.h"
#include "test_yang_env.h"

using yangtest::S;

namespace {

// Owns one capability list for the length of a test, so a failed ASSERT that returns early still
// frees it. Pass it by reference: a copy would share the pointer and both destructors would free
// it.
struct CapList {
    CapList() : l(cap_new_caplist()) {}
    ~CapList() { cap_free_caplist(l); }
    cap_list_t *l;
};

// Copies the strings in list order, so comparing the result with an expected vector checks the
// order as well as the content. An empty list gives an empty vector.
std::vector<std::string> lmems(const qorv_list_t *list) {
    std::vector<std::string> out;
    for (qorv_lmem_t *m = qorv_first_lmem(list); m; m = qorv_next_lmem(m)) out.push_back(S(m->str));
    return out;
}

}  // namespace

TEST(Cap, StandardCapabilitiesByUriAndNumber) {
    CapList c;
    ASSERT_NE(c.l, nullptr);
    struct Case {
        const char *uri;
        cap_std_t id;
    } cases[] = {
        {"urn:ietf:params:netconf:base:1.0", CAP_STD_V1},
        {"urn:ietf:params:netconf:base:1.1", CAP_STD_V11},
        {"urn:ietf:params:netconf:capability:candidate:1.0", CAP_STD_CANDIDATE},
        {"urn:ietf:params:netconf:capability:startup:1.0", CAP_STD_STARTUP},
        {"urn:ietf:params:netconf:capability:xpath:1.0", CAP_STD_XPATH},
        {"urn:ietf:params:netconf:capability:notification:1.0", CAP_STD_NOTIFICATION},
        {"urn:ietf:params:netconf:capability:interleave:1.0", CAP_STD_INTERLEAVE},
        {"urn:ietf:params:netconf:capability:with-defaults:1.0?basic-mode=explicit&also-supported=report-all",
         CAP_STD_WITH_DEFAULTS},
        {"urn:ietf:params:netconf:capability:url:1.0?scheme=file,https", CAP_STD_URL},
        {"urn:ietf:params:netconf:capability:validate:1.1", CAP_STD_VALIDATE11},
        {"urn:ietf:params:netconf:capability:yang-library:1.1?revision=2019-01-04&content-id=42",
         CAP_STD_YANG_LIBRARY11},
    };
    // All rows go into the same list, and the checks further down count on what has gathered
    // there. The rows with a query part show that the number is found from the URI even when
    // parameters follow the question mark.
    for (const Case &k : cases) {
        EXPECT_EQ(cap_add_std_string(c.l, X(k.uri)), 0) << k.uri;
        EXPECT_TRUE(cap_std_set(c.l, k.id)) << k.uri;
    }
    // The numbers callers test.
    EXPECT_EQ(CAP_STD_CANDIDATE, 2);
    EXPECT_EQ(CAP_STD_STARTUP, 6);
    EXPECT_EQ(CAP_STD_XPATH, 8);
    EXPECT_EQ(CAP_STD_NOTIFICATION, 9);
    EXPECT_EQ(CAP_STD_INTERLEAVE, 10);
    EXPECT_EQ(CAP_STD_WITH_DEFAULTS, 12);

    // Validate 1.1 was added above, yet the plain validate number stays clear: the two versions
    // are tracked separately. A null list answers false.
    EXPECT_FALSE(cap_std_set(c.l, CAP_STD_WRITE_RUNNING));
    EXPECT_FALSE(cap_std_set(c.l, CAP_STD_VALIDATE));
    EXPECT_FALSE(cap_std_set(nullptr, CAP_STD_V1));
    // Adding again does not duplicate; a non-standard URI is refused with 2001.
    EXPECT_EQ(cap_add_std_string(c.l, X("urn:ietf:params:netconf:base:1.0")), 0);
    EXPECT_EQ(cap_add_std_string(c.l, X("http://example.com/cap")), 2001);
    // The trailing x makes this a different URI. Matching only the start of the string would
    // wrongly accept it as candidate.
    EXPECT_EQ(cap_add_std_string(c.l, X("urn:ietf:params:netconf:capability:candidate:1.0x")), 2001);
    int n = 0;
    // Eleven rows with eleven different numbers were added. The repeated base:1.0 and the two
    // refused URIs must leave no record, so a new row in the table changes this count too.
    for (cap_rec_t *r = cap_first_stdcap(c.l); r; r = cap_next_cap(r)) n++;
    EXPECT_EQ(n, 11);

    // A value ends at the next ampersand or at the end of the URI: content-id comes last and gives
    // 42, while basic-mode is followed by also-supported and gives just explicit. The caller frees
    // the returned string.
    xmlChar *cid = cap_get_std_param(c.l, CAP_STD_YANG_LIBRARY11, X("content-id"));
    EXPECT_EQ(S(cid), "42");
    std::free(cid);
    xmlChar *mode = cap_get_std_param(c.l, CAP_STD_WITH_DEFAULTS, X("basic-mode"));
    EXPECT_EQ(S(mode), "explicit");
    std::free(mode);
    EXPECT_EQ(cap_get_std_param(c.l, CAP_STD_V1, X("x")), nullptr);

    CapList own;
    EXPECT_EQ(cap_add_std(own.l, CAP_STD_V11), 0);
    // The second add reports success but makes no new record, which is why the first record has no
    // successor below.
    EXPECT_EQ(cap_add_std(own.l, CAP_STD_V11), 0);
    EXPECT_EQ(cap_add_std(own.l, static_cast<cap_std_t>(99)), 258);
    EXPECT_EQ(S(cap_first_stdcap(own.l)->cap_uri), "urn:ietf:params:netconf:base:1.1");
    EXPECT_EQ(cap_next_cap(cap_first_stdcap(own.l)), nullptr);
}

TEST(Cap, ModuleCapabilities) {
    CapList c;
    struct Case {
        const char *uri;
        status_t res;
        const char *module, *rev, *ns;
        std::vector<std::string> feats, devs;
    } cases[] = {
        {"urn:ietf:params:xml:ns:yang:ietf-interfaces?module=ietf-interfaces&revision=2018-02-20"
         "&features=arbitrary-names,pre-provisioning&deviations=acme-dev",
         0, "ietf-interfaces", "2018-02-20", "urn:ietf:params:xml:ns:yang:ietf-interfaces",
         {"arbitrary-names", "pre-provisioning"}, {"acme-dev"}},
        {"http://acme.example/a?module=acme-a", 0, "acme-a", nullptr, "http://acme.example/a", {}, {}},
        {"urn:x?module=amp-test&amp;revision=2020-01-01", 0, "amp-test", "2020-01-01", "urn:x", {}, {}},
        {"urn:x?module=too-long&revision=2020-01-01x", 258, nullptr, nullptr, nullptr, {}, {}},
        {"urn:x?module=&revision=2020-01-01", 258, nullptr, nullptr, nullptr, {}, {}},
        {"urn:x?module=bad name", 258, nullptr, nullptr, nullptr, {}, {}},
        {"urn:ietf:params:netconf:base:1.1", 2001, nullptr, nullptr, nullptr, {}, {}},
        {"urn:x?revision=2020-01-01", 2001, nullptr, nullptr, nullptr, {}, {}},
    };
    // The refused rows fall into two groups: 2001 means that the URI names no module at all, 258
    // that a module parameter is there but a value is malformed, such as an empty name, a space in
    // it or a revision with an extra character.
    for (const Case &k : cases) {
        EXPECT_EQ(cap_add_module_string2(c.l, X(k.uri), false), k.res) << k.uri;
        // Refused rows hold null for the expected strings, so they must not reach the lookup by
        // module name.
        if (k.res != 0) continue;
        // Earlier rows are still in the list, so each accepted row needs a module name of its own
        // for this to find the right record.
        cap_rec_t *cap = cap_find_modcap(c.l, X(k.module));
        ASSERT_NE(cap, nullptr) << k.uri;
        EXPECT_EQ(cap->cap_subject, CAP_KIND_MODULE);
        EXPECT_FALSE(cap->cap_implemented);
        const xmlChar *m = nullptr, *r = nullptr, *ns = nullptr;
        EXPECT_EQ(cap_split_modcap(cap, &m, &r, &ns), 0);
        EXPECT_EQ(S(m), k.module);
        EXPECT_EQ(S(r), k.rev ? k.rev : "(null)");
        EXPECT_EQ(S(ns), k.ns);
        EXPECT_EQ(lmems(&cap->cap_feature_list), k.feats);
        EXPECT_EQ(lmems(&cap->cap_deviation_list), k.devs);
        // The URI is kept as it was given, parameters included. For amp-test it still contains the
        // escaped ampersand, although the revision behind it was parsed.
        EXPECT_EQ(S(cap->cap_uri), k.uri);
    }
    EXPECT_EQ(cap_find_modcap(c.l, X("nope")), nullptr);
    EXPECT_EQ(cap_split_modcap(nullptr, nullptr, nullptr, nullptr), 258);
}

TEST(Cap, SortedInsertionAndDumps) {
    CapList c;
    const char *uris[] = {
        "urn:b?module=beta&revision=2020-01-01",
        "urn:a?module=alpha&revision=2019-01-01",
        "urn:b?module=beta&revision=2021-01-01",
        "urn:c?module=gamma",
        "urn:a?module=alpha&revision=2020-05-05",
    };
    // Names sort upwards, but revisions of one module sort newest first. The alpha of 2020-05-05
    // is added last and still ends up at the head, before the alpha of 2019-01-01.
    for (const char *u : uris) {
        ASSERT_EQ(cap_add_module_string_sorted(c.l, X(u)), 0) << u;
    }
    std::vector<std::string> order;
    for (cap_rec_t *r = cap_first_modcap(c.l); r; r = cap_next_cap(r)) {
        order.push_back(S(r->cap_module) + "@" + S(r->cap_revision));
        EXPECT_TRUE(r->cap_implemented);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"alpha@2020-05-05", "alpha@2019-01-01", "beta@2021-01-01",
                                               "beta@2020-01-01", "gamma@(null)"}));
    EXPECT_EQ(cap_add_ent(c.l, X("http://example.com/config-id?id=17")), 0);
    // The general add picks the list by the form of the URI: a known standard URI, one with a
    // module parameter, or anything else, which joins the entry added just above.
    EXPECT_EQ(cap_add_uri(c.l, X("urn:ietf:params:netconf:base:1.0")), 0);
    EXPECT_EQ(cap_add_uri(c.l, X("urn:z?module=zeta")), 0);
    EXPECT_EQ(cap_add_uri(c.l, X("urn:vendor:thing")), 0);
    EXPECT_EQ(cap_first_entcap(c.l)->cap_subject, CAP_KIND_OTHER);
    EXPECT_EQ(CAP_KIND_OTHER, 4);
    EXPECT_TRUE(cap_std_set(c.l, CAP_STD_V1));
    EXPECT_NE(cap_find_modcap(c.l, X("zeta")), nullptr);
    EXPECT_TRUE(cap_uri_set(c.l, X("urn:vendor:thing")));
    // Stored with ?id=17 but found without it, so the query part does not count in this lookup.
    EXPECT_TRUE(cap_uri_set(c.l, X("http://example.com/config-id")));
    EXPECT_FALSE(cap_uri_set(c.l, X("urn:other")));

    vtest::LogCapture cap;
    cap_dump_modcaps(c.l, 6, nullptr);
    // Six modules are listed by now, so only one line is searched for. The dumps below are
    // compared whole, which is why the capture is cleared before each.
    EXPECT_NE(cap.text().find("\n      alpha@2020-05-05"), std::string::npos) << cap.text();
    cap.clear();
    cap_dump_modcaps(c.l, 6, X("gamma"));
    EXPECT_EQ(cap.text(), "\n      gamma");
    cap.clear();
    cap_dump_entcaps(c.l);
    EXPECT_EQ(cap.text(), "\n   http://example.com/config-id?id=17\n   urn:vendor:thing");
    cap.clear();
    cap_dump_stdcaps(c.l);
    EXPECT_EQ(cap.text(), "\n   urn:ietf:params:netconf:base:1.0");
    cap_clean_caplist(c.l);
    EXPECT_EQ(cap_first_modcap(c.l), nullptr);
    EXPECT_FALSE(cap_std_set(c.l, CAP_STD_V1));
}

TEST(Cap, ModuleCapabilityOfALoadedModule) {
    qorvmod_init();
    dlq_hdrT q;
    dlq_createSQue(&q);
    qorvmod_set_modpath(X(yangtest::data_dir().c_str()));
    qorv_module_t *mod = nullptr;
    ASSERT_EQ(qorvmod_autoload_module(X("tq-main"), nullptr, nullptr, &q, nullptr, &mod), 0);
    // The feature state is read when the capability is built: switched off, it leaves no features
    // parameter in the URI.
    qorv_set_feature_enabled(qorv_find_feature(mod, X("advanced")), false);
    CapList c;
    ASSERT_EQ(cap_add_modcap_mod(c.l, mod), 0);
    EXPECT_EQ(S(cap_first_modcap(c.l)->cap_uri), "urn:velorin:test:tq-main?module=tq-main&revision=2024-06-01");
    qorv_set_feature_enabled(qorv_find_feature(mod, X("advanced")), true);
    // Adding the same module and revision again appends a second record instead of updating the
    // first, so the new URI is read from the successor.
    ASSERT_EQ(cap_add_modcap_mod(c.l, mod), 0);
    EXPECT_EQ(S(cap_next_cap(cap_first_modcap(c.l))->cap_uri),
              "urn:velorin:test:tq-main?module=tq-main&revision=2024-06-01&features=advanced");
    qorv_clean_modQ(&q);
    qorvmod_set_modpath(nullptr);
}
