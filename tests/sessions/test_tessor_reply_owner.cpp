// Reply routing by message-id: while the module retrieval waits for its own request's
// reply, a reply with another message-id (a typed request that went out meanwhile) is
// not the retrieval's. The retrieval keeps waiting and saves nothing of it; the reply
// with its own message-id is taken as before.

#include <gtest/gtest.h>

#include <cstring>

#include "mgr/mgr_rpc.h"
#include "pemb/tessor_module_set.h"
#include "qorv/val.h"
#include "sessions_fixture.h"

namespace stest {
namespace {

using ReplyOwner = SessionsTest;

TEST_F(ReplyOwner, OnlyTheOwnersMessageIdReachesTheRetrieval) {
    struct Case {
        const char *msgid;          // of the reply; nullptr: none (nothing to tell by)
        bool owners;                // the retrieval takes it
    };
    const Case cases[] = {
        {"9", false},
        {"70", false},
        {"7", true},
        {nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msgid != nullptr ? c.msgid : "(none)");
        // A submodule fetch waits for the reply to its <get-schema>, message-id 7.
        sub_module_state_t sub{};
        sub.name = const_cast<xmlChar *>(reinterpret_cast<const xmlChar *>("sub-a"));
        sub.missing = true;
        session_cb_->cur_submodule = &sub;
        session_cb_->state = MGR_STATE_WAIT_REPLY;
        session_cb_->command_mode = CMD_MODE_AUTOLOAD_SUBMODULE;
        session_cb_->owner_sid = session_cb_->mgr_sid;
        std::strcpy(session_cb_->owner_msgid, "7");

        mgr_rpc_rpy_t rpy{};
        rpy.msg_id = c.msgid != nullptr
                         ? reinterpret_cast<xmlChar *>(strdup(c.msgid))
                         : nullptr;
        rpy.reply = val_new_value();
        if (c.owners) {
            // The empty reply holds no module text: the retrieval says so.
            vtest::expect_logged_error("save <get-schema> content  for module 'sub-a'");
        }
        EXPECT_EQ(process_session_reply(server_cb_, session_cb_, nullptr, nullptr, &rpy, false,
                                        18),
                  STATUS_OK);
        if (c.owners) {
            EXPECT_FALSE(sub.missing);
            EXPECT_EQ(session_cb_->cur_submodule, nullptr);
            EXPECT_EQ(session_cb_->command_mode, CMD_MODE_NONE);
        } else {
            // Nothing fetched: the submodule is still missing and still awaited, and
            // the retrieval's record waits for its own reply.
            EXPECT_TRUE(sub.missing);
            EXPECT_EQ(session_cb_->cur_submodule, &sub);
            EXPECT_EQ(session_cb_->command_mode, CMD_MODE_AUTOLOAD_SUBMODULE);
            EXPECT_STREQ(session_cb_->owner_msgid, "7");
        }
        val_free_value(rpy.reply);
        free(rpy.msg_id);
        session_cb_->cur_submodule = nullptr;
    }
    session_cb_->owner_msgid[0] = '\0';
    session_cb_->command_mode = CMD_MODE_NONE;
    session_cb_->state = MGR_STATE_IDLE;
}

}  // namespace
}  // namespace stest
