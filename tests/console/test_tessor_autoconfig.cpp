// The reply to the autoconfig <get-config>: a reply with <data> becomes the session's copy
// of running (and reaches a host that opened the session); an error, or a reply without
// <data>, keeps the old copy and stops automatic fetches. The first fetch is made only
// when the entity tag and the config id differ.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "mgr/mgr_ses.h"
#include "qorv/cap.h"
#include "sessions_fixture.h"
#include "pemb/tessor_config.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/val.h"
#include "qorv/xml_util.h"
#include "qorv/xml_val.h"
#include "quib/session.h"
#include "test_support/log_check.h"

namespace {


constexpr ses_id_t kSid = 4711;   // a manager session id no other test opens

// <rpc-reply> holding <data> with one child (or no <data> at all).
val_value_t *reply_with(const char *child) {
    val_value_t *reply = xml_val_new_struct(X("rpc-reply"), 0);
    if (child != nullptr) {
        val_value_t *data = xml_val_new_struct(X("data"), 0);
        val_add_child(xml_val_new_struct(X(child), 0), data);
        val_add_child(data, reply);
    } else {
        val_add_child(xml_val_new_struct(X("ok"), 0), reply);
    }
    return reply;
}

class AutoconfigReply : public etest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        token_ = create_server_cb(X("default"), false);
        set_default_server_cb_id(token_);
        server_cb_ = get_server_cb(token_, false);
        ASSERT_NE(server_cb_, nullptr);
        session_ = new_session_cb(server_cb_, nullptr);
        ASSERT_NE(session_, nullptr);
        session_->mgr_sid = kSid;
    }
    void TearDown() override {
        free_session_cb(session_);
        quib::Session::forget(kSid);
        EngineTest::TearDown();
    }
    quib::Token token_;
    server_cb_t *server_cb_ = nullptr;
    session_cb_t *session_ = nullptr;
};

TEST_F(AutoconfigReply, DataBecomesTheCopyAndReachesAnOpenHost) {
    quib::Session host = quib::Session::open(kSid, token_);
    session_->config_changed = true;
    val_value_t *reply = reply_with("first");
    autoconfig_handle_reply(server_cb_, session_, &reply, false);
    ASSERT_NE(session_->config_tree, nullptr);
    EXPECT_NE(val_find_child(session_->config_tree, nullptr, X("first")), nullptr);
    EXPECT_FALSE(session_->config_changed);
    EXPECT_FALSE(session_->autoconfig_error);
    val_value_t *handed = host.takeConfiguration();
    ASSERT_NE(handed, nullptr);
    EXPECT_NE(val_find_child(handed, nullptr, X("first")), nullptr);
    val_free_value(handed);
    val_free_value(reply);
}

TEST_F(AutoconfigReply, ErrorsAndRepliesWithoutDataKeepTheOldCopy) {
    val_value_t *good = reply_with("kept");
    autoconfig_handle_reply(server_cb_, session_, &good, false);
    val_free_value(good);
    ASSERT_NE(session_->config_tree, nullptr);
    struct Case {
        const char *name;
        const char *child;   // NULL: a reply without <data>
        bool failed;
        const char *said;    // the error the user is told (nobody prints such a reply)
    };
    const Case cases[] = {
        {"error reply", "other", true, "autoconfig <get-config> failed (error reply)"},
        {"no data", nullptr, false,
         "autoconfig <get-config> failed (the reply holds no data)"},
    };
    for (const Case &c : cases) {
        session_->autoconfig_error = false;
        session_->config_changed = true;
        val_value_t *reply = reply_with(c.child);
        vtest::expect_logged_error(c.said);
        autoconfig_handle_reply(server_cb_, session_, &reply, c.failed);
        EXPECT_TRUE(session_->autoconfig_error) << c.name;
        EXPECT_NE(val_find_child(session_->config_tree, nullptr, X("kept")), nullptr) << c.name;
        // With the error flag set no fetch is due, stale or not.
        EXPECT_FALSE(autoconfig_refetch_due(session_)) << c.name;
        val_free_value(reply);
    }
}

// The first fetch is made only when the server's entity tag and the session's config id
// differ. The session has no live transport here, so a fetch that is tried fails with
// "session terminated": that failure is the sign that it was tried.
TEST_F(AutoconfigReply, FirstFetchOnlyWhenEntityTagAndConfigIdDiffer) {
    struct Case {
        const char *name;
        const char *etag;        // NULL: none received
        const char *config_id;   // NULL: none in the capabilities
        bool fetched;
    };
    const Case cases[] = {
        {"neither known", nullptr, nullptr, true},
        {"no entity tag", nullptr, "17", true},
        {"no config id", "17", nullptr, true},
        {"different", "17", "18", true},
        {"the same", "17", "17", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        free(server_cb_->etag);
        server_cb_->etag = c.etag != nullptr ? xml_strdup(X(c.etag)) : nullptr;
        free(session_->config_id);
        session_->config_id = c.config_id != nullptr ? xml_strdup(X(c.config_id)) : nullptr;
        if (c.fetched) {
            vtest::expect_logged_error("session terminated; Skipping autoconfig");
            EXPECT_EQ(start_first_autoconfig(server_cb_, session_), STATUS_OPERATION_FAILED);
        } else {
            EXPECT_EQ(start_first_autoconfig(server_cb_, session_), STATUS_SKIPPED);
        }
        EXPECT_NE(session_->command_mode, static_cast<uint32_t>(CMD_MODE_AUTOCONFIG));
    }
}

// The first fetch warns only about what keeps the server's change notifications from
// reaching the session, and names it; a server with notifications and :interleave (or
// with RFC 8639 subscriptions) gets no warning.
class AutoconfigWarning : public stest::SessionsTest {};

TEST_F(AutoconfigWarning, NamesWhatIsMissing) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ses_cb_t *scb = open_session();
    ASSERT_NE(scb, nullptr);
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    ASSERT_NE(mscb, nullptr);
    ASSERT_TRUE(cap_std_set(&mscb->caplist, CAP_STD_NOTIFICATION));
    ASSERT_TRUE(cap_std_set(&mscb->caplist, CAP_STD_INTERLEAVE));
    struct Case {
        const char *name;
        bool notification;   // :notification announced
        bool interleave;     // :interleave announced
        bool rfc8639;        // establish-subscription offered
        const char *warning; // nullptr: none
    } cases[] = {
        {"both announced", true, true, false, nullptr},
        {"RFC 8639 without RFC 5277", false, false, true, nullptr},
        {"no :interleave", true, false, false,
         "it does not announce :interleave\nManual autoconfig updates are required"},
        {"no notifications at all", false, false, false,
         "notifications not supported by this session\nManual autoconfig updates are "
         "required"},
    };
    // The hello's other standard capabilities stay; its module capabilities go (the
    // modules are found in the session's own list, as for a server with a YANG library).
    std::vector<cap_std_t> others;
    for (cap_rec_t *cap = cap_first_stdcap(&mscb->caplist); cap != nullptr;
         cap = cap_next_cap(cap)) {
        if (cap->cap_stdid != CAP_STD_NOTIFICATION && cap->cap_stdid != CAP_STD_INTERLEAVE) {
            others.push_back(cap->cap_stdid);
        }
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cap_list_t *caps = &mscb->caplist;
        cap_clean_caplist(caps);
        cap_init_caplist(caps);
        for (cap_std_t id : others) {
            ASSERT_EQ(cap_add_std(caps, id), STATUS_OK);
        }
        if (c.notification) {
            ASSERT_EQ(cap_add_std(caps, CAP_STD_NOTIFICATION), STATUS_OK);
        }
        if (c.interleave) {
            ASSERT_EQ(cap_add_std(caps, CAP_STD_INTERLEAVE), STATUS_OK);
        }
        session_cb_->subscribe_caps.dynamic = c.rfc8639;
        vtest::clear_logged_text();
        ASSERT_EQ(start_autoconfig_retrieval(server_cb_, session_cb_), STATUS_OK);
        const std::string said = vtest::logged_text();
        if (c.warning == nullptr) {
            EXPECT_EQ(said.find("Warning"), std::string::npos) << said;
        } else {
            EXPECT_NE(said.find(c.warning), std::string::npos) << said;
        }
        // The copy is fetched in every case.
        ASSERT_TRUE(run_until([&] {
            return session_cb_->command_mode == CMD_MODE_NONE &&
                   session_cb_->state == MGR_STATE_READY;
        }));
        EXPECT_NE(session_cb_->config_tree, nullptr);
    }
}

}  // namespace
