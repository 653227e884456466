// RESTCONF requests: the start-up objects, the XRD entry-point document, and senders
// that leave the session alone when nothing was sent.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pemb/tessor_http.h"
#include "qorv/op.h"
#include "qorv/val.h"
#include "sessions_fixture.h"

namespace stest {
namespace {

using Http = SessionsTest;

// The getters only read what start-up has already looked up, so this test relies on the fixture
// having run it. YANG-API and RESTCONF share one errors object, a protocol without HTTP gets a
// null pointer, and a further init call has to be refused.
TEST_F(Http, StartUpFoundEveryObject) {
    EXPECT_NE(get_http_yang_api_obj(), nullptr);
    EXPECT_NE(get_http_restconf_obj(), nullptr);
    EXPECT_NE(get_http_caps_obj(), nullptr);
    EXPECT_NE(get_http_modules_obj(), nullptr);
    EXPECT_NE(get_http_xrd_obj(), nullptr);
    EXPECT_NE(get_http_errors_obj(QORV_PROTO_RESTCONF), nullptr);
    EXPECT_EQ(get_http_errors_obj(QORV_PROTO_YANGAPI), get_http_errors_obj(QORV_PROTO_RESTCONF));
    EXPECT_EQ(get_http_errors_obj(QORV_PROTO_NETCONF11), nullptr);
    EXPECT_EQ(tessor_http_init(), STATUS_INTERNAL_WRONG_INIT_SEQUENCE);
}

// One XRD child: an element name and its attributes (NULL: absent).
struct LinkSpec {
    const char *element;
    const char *rel;
    const char *href;
    bool href_number;   // the href attribute has a non-string type
};

// Builds the parsed form of an XRD document by hand, one container child per LinkSpec in the given
// order. The caller owns the returned tree and releases it, children included, with a single
// val_free_value.
val_value_t *make_xrd(const std::vector<LinkSpec> &links) {
    val_value_t *xrd = val_new_value();
    val_set_name(xrd, X("XRD"));
    xrd->btyp = QORV_BT_CONTAINER;
    for (const LinkSpec &l : links) {
        val_value_t *link = val_new_value();
        val_set_name(link, X(l.element));
        link->btyp = QORV_BT_CONTAINER;
        if (l.rel != nullptr) {
            val_add_meta(link, 0, X("rel"), X(l.rel));
        }
        if (l.href != nullptr) {
            val_add_meta(link, 0, X("href"), X(l.href));
            // The attribute is added as a string first and only then retyped, so its name and
            // place match a normal href and the type alone makes it unusable.
            if (l.href_number) {
                val_find_meta(link, 0, X("href"))->btyp = QORV_BT_INT32;
            }
        }
        val_add_child(link, xrd);
    }
    return xrd;
}

struct XrdCase {
    std::vector<LinkSpec> links;
    status_t res;
    const char *entry;   // entry point after the call, nullptr: untouched
};

TEST_F(Http, XrdDocumentNamesTheEntryPoint) {
    // No children means no entry point. With two matching links the first wins, so "/second" is
    // ignored. In the third case each child before the last breaks one condition: wrong element
    // name, no rel, another rel, no href, an href that is not a string. Only "/found" meets them
    // all.
    const XrdCase cases[] = {
        {{}, STATUS_INVALID_VALUE, nullptr},
        {{{"Link", "restconf", "/top/restconf", false}, {"Link", "restconf", "/second", false}},
         STATUS_OK, "/top/restconf"},
        {{{"Title", "restconf", "/not-a-link", false},
          {"Link", nullptr, "/no-rel", false},
          {"Link", "lrdd", "/other-rel", false},
          {"Link", "restconf", nullptr, false},
          {"Link", "restconf", "7", true},
          {"Link", "restconf", "/found", false}},
         STATUS_OK, "/found"},
        {{{"Link", "lrdd", "/other-rel", false}, {"Alias", nullptr, nullptr, false}},
         STATUS_INVALID_VALUE, nullptr},
    };
    // A profile with a device: the device keeps the entry point too.
    device_cfg_t device = {};
    // Profile and device live on the stack, and the profile name points at a literal, so neither
    // may be handed to code that frees them.
    session_cfg_t profile = {};
    profile.name = reinterpret_cast<xmlChar *>(const_cast<char *>("rest"));
    profile.device_cfg = &device;
    for (const XrdCase &c : cases) {
        ses_cb_t *scb = ses_new_scb();
        ASSERT_NE(scb, nullptr);
        // Clearing the value left by the previous case lets the null check below prove that a
        // failing call wrote nothing.
        free(session_cb_->entry_point);
        session_cb_->entry_point = nullptr;
        session_cb_->session_cfg = &profile;
        val_value_t *xrd = make_xrd(c.links);
        EXPECT_EQ(process_http_xrd(session_cb_, scb, xrd), c.res);
        // The session must not keep a pointer to the local profile, also because a failed ASSERT
        // below returns from the test at once.
        session_cb_->session_cfg = nullptr;
        if (c.entry != nullptr) {
            EXPECT_STREQ(C(ses_get_entry_point(scb)), c.entry);
            ASSERT_NE(session_cb_->entry_point, nullptr);
            EXPECT_STREQ(C(session_cb_->entry_point), c.entry);
            ASSERT_NE(device.entry_point, nullptr);
            EXPECT_STREQ(C(device.entry_point), c.entry);
        } else {
            // A control block that was given no entry point reports the default path. The device
            // is not checked here, since it still holds "/found" from the case before.
            EXPECT_STREQ(C(ses_get_entry_point(scb)), "/restconf");
            EXPECT_EQ(session_cb_->entry_point, nullptr);
        }
        val_free_value(xrd);
        ses_free_scb(scb);
    }
    free(device.entry_point);
}

// A refused edit never leaves the session waiting for a reply.
TEST_F(Http, RefusedEditLeavesTheSessionAlone) {
    start_server();
    ses_cb_t *scb = open_session();
    ASSERT_NE(scb, nullptr);
    // The starting state is pinned down first, otherwise the same check after the refusal would
    // say little.
    ASSERT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));

    vtest::expect_logged_error("edit operation 'delete-all' not supported");
    EXPECT_EQ(send_http_edit_to_server(server_cb_, session_cb_, scb, X("/data/x"), nullptr,
                                       val_new_value(), OP_EDITOP_DELETE_ALL, nullptr, 5),
              STATUS_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));
    // An empty request queue shows that no request was left registered for a reply that would
    // never come.
    EXPECT_TRUE(dlq_empty(&mgr_ses_get_mscb(scb)->reqQ));
}

}  // namespace
}  // namespace stest
