// The reply to the autoconfig <get-config>: a reply with <data> becomes the session's copy
// of running (and reaches a host that opened the session); an error, or a reply without
// <data>, keeps the old copy and stops automatic fetches. The first fetch is made only
// when the entity tag and the config id differ.
#include <gtest/gtest.h>

#include "engine_fixture.h"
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
    };
    const Case cases[] = {
        {"error reply", "other", true},
        {"no data", nullptr, false},
    };
    for (const Case &c : cases) {
        session_->autoconfig_error = false;
        session_->config_changed = true;
        val_value_t *reply = reply_with(c.child);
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

}  // namespace
