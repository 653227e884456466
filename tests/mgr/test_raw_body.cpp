// The check of a raw request body: what would break the <rpc> around it, or its framing,
// is refused with a reason; everything else goes out unchanged after its prologue.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mgr/mgr_rpc.h"

namespace {

// One body with the outcome expected for it. The rows with status 0 are the ones whose why_has is
// null, and the test uses that to choose its check.
struct RawCase {
    const char *name;
    const char *body;
    bool eom;             // base:1.0 end-of-message framing
    status_t status;
    const char *why_has;  // part of the reason; nullptr when accepted
};

TEST(RawBody, AcceptsOneElementAndRefusesWhatBreaksTheMessage) {
    // The end-of-message marker is refused only under that framing, where it would cut the message
    // even inside an attribute value. "<get/></rpc><rpc>" would turn well-formed once wrapped in
    // an <rpc>, so the body has to be judged on its own.
    const RawCase cases[] = {
        {"plain", "<get/>", true, 0, nullptr},
        {"prologue", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c -->\n<get/>\n", false, 0, nullptr},
        {"own prefix", "<x:do xmlns:x=\"urn:x\"><x:a>1</x:a></x:do>", true, 0, nullptr},
        {"marker in chunked framing", "<get a=\"]]>]]>\"/>", false, 0, nullptr},
        {"marker in eom framing", "<get a=\"]]>]]>\"/>", true, 258, "end-of-message"},
        {"empty", " \n ", false, 233, "empty"},
        {"unclosed", "<get>", false, 258, "well-formed"},
        {"two elements", "<a/><b/>", false, 258, "exactly one element"},
        {"text only", "hello", false, 258, "text outside"},
        {"text after", "<get/> tail", false, 258, "text outside"},
        {"an rpc", "<rpc message-id=\"1\"><get/></rpc>", false, 258, "itself an <rpc>"},
        {"an rpc, prefixed", "<nc:rpc xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\"/>", false,
         258, "itself an <rpc>"},
        {"an rpc of another namespace", "<rpc xmlns=\"urn:other\"/>", false, 0, nullptr},
        {"external entity", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>", false,
         258, "well-formed"},
        {"closing the wrapper", "<get/></rpc><rpc>", false, 258, "well-formed"},
    };
    for (const RawCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null text, so an accepted body shows that the check itself wrote the
        // null.
        const char *why = "unset";
        EXPECT_EQ(mgr_rpc_check_raw_body(c.body, c.eom, &why), c.status);
        if (c.why_has == nullptr) {
            EXPECT_EQ(why, nullptr);
        } else {
            ASSERT_NE(why, nullptr);
            EXPECT_NE(std::strstr(why, c.why_has), nullptr) << why;
        }
    }
    // A null body gets the same status as a blank one, and the caller may pass null when it does
    // not want the reason.
    EXPECT_EQ(mgr_rpc_check_raw_body(nullptr, false, nullptr), 233);
}

TEST(RawBody, StartSkipsOnlyThePrologue) {
    // The byte order mark, declaration, comment and blanks before the element are skipped; the
    // blanks inside it and the final newline stay.
    EXPECT_STREQ(mgr_rpc_raw_body_start("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!--c-->  <a> x </a>\n"),
                 "<a> x </a>\n");
    EXPECT_STREQ(mgr_rpc_raw_body_start("<a/>"), "<a/>");
}

}  // namespace
