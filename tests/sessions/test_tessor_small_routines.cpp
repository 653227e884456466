// Small exported routines for hosts: the capability URI of a capability-change event,
// carrying a parameter over from an older input set, a child found by a counted name.

#include <gtest/gtest.h>

#include <string>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_util.h"
#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/xml_rd.h"
#include "sessions_fixture.h"

namespace {


// Exercises small exported helpers directly, with input each test builds for itself: an XML event
// parsed into a value tree, a command line parsed against the sget template, or the object tree of
// the tessor module. The value trees belong to the test that made them and are freed there, while
// object templates are only read. Results that come back as a pointer and a length are compared by
// that length, not up to a terminator.
class SmallRoutines : public stest::SessionsTest {
protected:
    // A parse error is reported but does not stop the test, so the result can still be null and
    // callers check it before use. The caller frees the returned set.
    val_value_t *sget_input(const char *parms) {
        obj_template_t *sget = obj_find_template_top(get_tessor_mod(), nullptr, X("sget"));
        status_t res = STATUS_OK;
        bool complete = false;
        val_value_t *set = parse_rpc_cli(server_cb_, sget, X(parms), &res, &complete, nullptr);
        EXPECT_EQ(res, STATUS_OK) << parms;
        return set;
    }
};

TEST_F(SmallRoutines, AddedCapabilityOfAnEvent) {
    // The XML parser turns &amp; into &, so the routine sees module=ex&revision=... as plain text.
    // In the third row the revision is cut after ten characters, dropping the trailing 99. Either
    // part missing makes the lookup fail, and the empty row leaves out the added-capability
    // element altogether.
    const struct {
        const char *uri;
        const char *name;   // NULL: 250
        const char *rev;
    } cases[] = {
        {"urn:x:y?module=ex-mod&amp;revision=2024-01-02", "ex-mod", "2024-01-02"},
        {"urn:x:y?module=ex&amp;revision=2024-01-02&amp;features=a", "ex", "2024-01-02"},
        {"urn:x:y?module=ex&amp;revision=2024-01-0299", "ex", "2024-01-02"},
        {"urn:x:y?module=ex", nullptr, nullptr},
        {"urn:x:y?revision=2024-01-02", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uri);
        const std::string doc = std::string("<netconf-capability-change xmlns=\"urn:ietf:params:"
                                            "xml:ns:yang:ietf-netconf-notifications\">") +
                                (*c.uri ? std::string("<added-capability>") + c.uri +
                                              "</added-capability>"
                                        : std::string()) +
                                "</netconf-capability-change>";
        status_t res = STATUS_OK;
        val_value_t *event = xml_parse_buffer_one(doc.data(), doc.size(), nullptr, &res);
        ASSERT_NE(event, nullptr);
        const xmlChar *name = nullptr;
        const xmlChar *rev = nullptr;
        uint32_t namelen = 0;
        uint32_t revlen = 0;
        res = get_mod_ver_from_added_cap_event(nullptr, event, &name, &namelen, &rev, &revlen);
        if (c.name == nullptr) {
            EXPECT_EQ(res, STATUS_DEFINITION_NOT_FOUND);
        } else {
            // Stops here on failure, since the comparisons below would build strings from null
            // pointers.
            ASSERT_EQ(res, STATUS_OK);
            EXPECT_EQ(std::string(C(name), namelen), c.name);
            EXPECT_EQ(std::string(C(rev), revlen), c.rev);
        }
        // Freed only after name and rev are compared, as they may point into the event.
        val_free_value(event);
    }
}

TEST_F(SmallRoutines, OldParameterIsCarriedOverOnlyWhenMissing) {
    val_value_t *old = sget_input("target=/a depth=3");
    val_value_t *plain = sget_input("target=/b");
    val_value_t *given = sget_input("target=/b depth=5");
    ASSERT_TRUE(old != nullptr && plain != nullptr && given != nullptr);
    // Relies on old having been parsed with depth=3: the child is dereferenced without a check.
    obj_template_t *depth = val_find_child(old, nullptr, X("depth"))->obj;
    EXPECT_EQ(clone_old_parm(old, plain, depth), STATUS_OK);
    // A parameter that is already present is no error, so only the values compared below tell the
    // two calls apart.
    EXPECT_EQ(clone_old_parm(old, given, depth), STATUS_OK);
    // A missing depth gives an empty string, so a failed carry-over shows as a mismatch with "3"
    // and not as a crash.
    auto text = [](val_value_t *set) {
        val_value_t *d = val_find_child(set, nullptr, X("depth"));
        xmlChar *t = d != nullptr ? val_make_sprintf_string(d) : nullptr;
        std::string out = t != nullptr ? C(t) : "";
        free(t);
        return out;
    };
    EXPECT_EQ(text(plain), "3");
    EXPECT_EQ(text(given), "5");
    val_free_value(old);
    val_free_value(plain);
    val_free_value(given);
}

TEST_F(SmallRoutines, ChildByCountedName) {
    obj_template_t *sget = obj_find_template_top(get_tessor_mod(), nullptr, X("sget"));
    obj_template_t *input = obj_get_input(sget);
    ASSERT_NE(input, nullptr);
    // The count of 6 covers just "target", so the search has to ignore the "=/x" that follows in
    // the same string.
    obj_template_t *target = find_child_obj_str(session_cb_, input, X("target=/x"), 6);
    ASSERT_NE(target, nullptr);
    EXPECT_STREQ(C(obj_get_name(target)), "target");
    EXPECT_EQ(find_child_obj_str(session_cb_, input, X("nosuch"), 6), nullptr);
    EXPECT_EQ(find_child_obj_str(session_cb_, nullptr, X("target"), 6), nullptr);
    // No connected HTTP session: nothing is sent and nothing breaks.
    check_rstfconf_sessions(server_cb_);
    check_rstfconf_sessions(nullptr);
}

}  // namespace
