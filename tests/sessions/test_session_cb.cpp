// The session record: the save a server needs, and what a record takes along when it
// goes away.

#include <gtest/gtest.h>

#include "pemb/tessor_sessions.h"
#include "pemb/tessor_timer.h"
#include "pemb/tessor_users.h"
#include "sessions_fixture.h"

namespace stest {
namespace {

// One row of the table for save_operation_needed(): the first four fields describe the connected
// server and session, 'expected' is the answer. A null 'default_target' stands for a session
// without one, and 'url' adds the URL capability to the server's list.
struct SaveCase {
    mgr_target_t target;
    mgr_start_t start;
    const char *default_target;
    bool url;
    save_commands_t expected;
};

// Each row builds a session and a manager control block by hand, so no engine or connection is
// needed. The default target matters as much as the server's abilities: with
// MGR_TARGET_CAND_RUNNING and a distinct startup, "candidate" expects commit and copy, while
// "running" expects the copy alone.
TEST(SaveOperation, ByTargetStartupAndDefaultTarget) {
    const SaveCase cases[] = {
        {MGR_TARGET_CANDIDATE, MGR_START_NONE, "candidate", false, SAVE_CMDS_COMMIT},
        {MGR_TARGET_CANDIDATE, MGR_START_DISTINCT, "candidate", false, SAVE_CMDS_COMMIT_AND_COPY},
        {MGR_TARGET_CAND_RUNNING, MGR_START_DISTINCT, "candidate", false,
         SAVE_CMDS_COMMIT_AND_COPY},
        // Both writable, edits go to running: only the copy to startup.
        {MGR_TARGET_CAND_RUNNING, MGR_START_DISTINCT, "running", false, SAVE_CMDS_COPY_STARTUP},
        {MGR_TARGET_CAND_RUNNING, MGR_START_NONE, "running", false, SAVE_CMDS_NONE},
        {MGR_TARGET_CANDIDATE, MGR_START_NONE, nullptr, false, SAVE_CMDS_NONE},
        {MGR_TARGET_RUNNING, MGR_START_DISTINCT, "running", false, SAVE_CMDS_COPY_STARTUP},
        {MGR_TARGET_RUNNING, MGR_START_DIRECT, "running", false, SAVE_CMDS_NONE},
        {MGR_TARGET_LOCAL_FILE, MGR_START_NONE, nullptr, true, SAVE_CMDS_COPY_STARTUP},
        {MGR_TARGET_REMOTE_FILE, MGR_START_DISTINCT, nullptr, false, SAVE_CMDS_NONE},
        {MGR_TARGET_NONE, MGR_START_DISTINCT, "running", true, SAVE_CMDS_NONE},
    };
    for (const SaveCase &c : cases) {
        // Zeroed anew for each row, so nothing carries over from the row before. The default
        // target is only borrowed from a string literal, so this record must not go to code that
        // frees its strings.
        session_cb_t session = {};
        session.default_target = c.default_target != nullptr ? X(c.default_target) : nullptr;
        mgr_scb_t mscb = {};
        // The list must be initialised before a capability is added or looked up, and cleaned at
        // the end of the row because the control block on the stack does not free it.
        cap_init_caplist(&mscb.caplist);
        // The capability alone asks for no save: the local file row with it expects a startup
        // copy, the MGR_TARGET_NONE row with it expects nothing.
        if (c.url) {
            ASSERT_EQ(cap_add_std(&mscb.caplist, CAP_STD_URL), STATUS_OK);
        }
        mscb.target_type = c.target;
        mscb.start_type = c.start;
        // save_operation_needed() receives only the control block, so the default target reaches
        // it through this pointer.
        mscb.session_cb = &session;
        EXPECT_EQ(save_operation_needed(&mscb), c.expected)
            << "target " << c.target << " start " << c.start << " default "
            << (c.default_target != nullptr ? c.default_target : "none");
        cap_clean_caplist(&mscb.caplist);
    }
}

using SessionRecord = SessionsTest;

// Whatever way a record goes, its keepalive timer goes too: a timer left behind would
// run for a session that no longer exists.
TEST_F(SessionRecord, FreeingARecordUnregistersItsKeepaliveTimer) {
    // Compared with a count taken first, not with zero, since the started engine may hold timers
    // of its own.
    uint32_t before = pemb_timer_count();
    session_cb_t *record = new_session_cb(server_cb_, nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->keepalive_timer, 0u);
    EXPECT_EQ(pemb_timer_count(), before + 1);
    free_session_cb(record);
    EXPECT_EQ(pemb_timer_count(), before);
}

TEST_F(SessionRecord, NewRecordAndConnectionReset) {
    session_cb_t *record = new_session_cb(server_cb_, nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->state, static_cast<uint32_t>(MGR_STATE_CREATED));
    EXPECT_EQ(record->command_mode, CMD_MODE_NONE);
    EXPECT_EQ(record->locks_timeout, 120u);
    EXPECT_EQ(record->lock_cb[1].lock_state, LOCK_STATE_NONE);
    EXPECT_STREQ(record->lock_cb[2].config_name, "startup");
    // Each field gets a value other than the one expected after the reset, so the checks below
    // prove that the reset wrote it. The id 42 is made up; no manager session was opened for it.
    record->state = MGR_STATE_WAIT_REPLY;
    record->command_mode = CMD_MODE_AUTOCONFIG;
    record->mgr_sid = 42;
    record->keepalive_flag = 3;
    record->deleted = true;
    clean_session_cb_conn(record);
    // A reset record is idle, not back in the MGR_STATE_CREATED of a new one. The record itself
    // survives the reset and still has to be freed.
    EXPECT_EQ(record->state, static_cast<uint32_t>(MGR_STATE_IDLE));
    EXPECT_EQ(record->command_mode, CMD_MODE_NONE);
    EXPECT_EQ(record->mgr_sid, 0u);
    EXPECT_EQ(record->keepalive_flag, 0u);
    EXPECT_FALSE(record->deleted);
    free_session_cb(record);
}

// get_publisher_cxt() finds a context by name or makes it, and 'created' tells which of the two
// happened. A missing name is refused.
TEST_F(SessionRecord, PublisherContextsByNameAndTheirSidTree) {
    publisher_cxt_t *cxt = nullptr;
    bool created = false;
    EXPECT_EQ(get_publisher_cxt(server_cb_, session_cb_, nullptr, &cxt, &created),
              STATUS_MISSING_PARAMETER);
    ASSERT_EQ(get_publisher_cxt(server_cb_, session_cb_, X("192.0.2.1"), &cxt, &created),
              STATUS_OK);
    EXPECT_TRUE(created);
    publisher_cxt_t *again = nullptr;
    ASSERT_EQ(get_publisher_cxt(server_cb_, session_cb_, X("192.0.2.1"), &again, &created),
              STATUS_OK);
    // 'created' was still true from the first call, so false here shows that the second call set
    // it.
    EXPECT_FALSE(created);
    EXPECT_EQ(again, cxt);
    // Two different ids show which record answers: 7 from the session while it has no current
    // publisher, 9 from the context once cur_publisher points to it.
    session_cb_->sid_tree_id = 7;
    cxt->sid_tree_id = 9;
    EXPECT_FALSE(session_is_publisher(session_cb_));
    EXPECT_EQ(get_sid_tree_id(session_cb_), 7u);
    session_cb_->cur_publisher = cxt;
    EXPECT_TRUE(session_is_publisher(session_cb_));
    EXPECT_EQ(get_sid_tree_id(session_cb_), 9u);
    session_cb_->cur_publisher = nullptr;
    EXPECT_EQ(get_sid_tree_id(nullptr), 0u);
}

}  // namespace
// The profile an unnamed connect gives the default session: private user and device
// records named after it, the device's transport taken from the port when none is
// given, the password wiped and everything freed with it (the sanitizer watches).
TEST(SessionProfile, FromConnectParameters) {
    struct Row {
        uint16_t port;
        uint16_t protocols;
        uint32_t transport;
    };
    const uint16_t nc11 = 1u << QORV_PROTO_NETCONF11;
    const uint16_t restconf = 1u << QORV_PROTO_RESTCONF;
    // The transport follows from port and protocol together: 6513 gives 15 with NETCONF 1.1 but 0
    // with RESTCONF. The protocols are a bit mask, one bit per QORV_PROTO_ number.
    const Row rows[] = {{6513, nc11, 15}, {6513, restconf, 0}, {2023, restconf, 7},
                        {830, nc11, 0}, {0, 0, 0}};
    for (const Row &row : rows) {
        // Starts as an error, so STATUS_OK afterwards must come from the call.
        status_t res = STATUS_INTERNAL_VAL;
        session_cfg_t *cfg =
            new_session_cfg_cli(nullptr, X("h1"), X("u1"), X("pw"), nullptr, X("/k"), true,
                                nullptr, nullptr, nullptr, row.port, row.protocols, X("/rc"), &res);
        ASSERT_EQ(res, STATUS_OK);
        ASSERT_NE(cfg, nullptr);
        EXPECT_STREQ(C(cfg->name), "default");
        ASSERT_NE(cfg->user_cfg, nullptr);
        ASSERT_NE(cfg->device_cfg, nullptr);
        EXPECT_STREQ(C(cfg->user_cfg->name), "default");
        EXPECT_STREQ(C(cfg->user_cfg->password), "pw");
        EXPECT_FALSE(cfg->user_cfg->no_password);
        EXPECT_EQ(cfg->user_cfg->public_key, nullptr);
        EXPECT_STREQ(C(cfg->device_cfg->server), "h1");
        EXPECT_STREQ(C(cfg->device_cfg->entry_point), "/rc");
        EXPECT_EQ(cfg->device_cfg->transport, row.transport) << row.port;
        free_session_cfg(cfg);
    }
    status_t res = STATUS_OK;
    // Without a server address there is no profile: the result is null and the reason comes back
    // in 'res', which is preset to STATUS_OK so that the failure has to be written.
    EXPECT_EQ(new_session_cfg_cli(X("lab"), nullptr, X("u"), nullptr, nullptr, nullptr, true,
                                  nullptr, nullptr, nullptr, 0, 0, nullptr, &res),
              nullptr);
    EXPECT_EQ(res, STATUS_MISSING_PARAMETER);
    free_session_cfg(nullptr);
}

// The default session keeps its name with a profile of its own, and the profile goes
// with the record.
TEST_F(SessionRecord, DefaultSessionWithItsOwnProfile) {
    status_t res = STATUS_OK;
    session_cfg_t *cfg = new_session_cfg_cli(nullptr, X("h"), X("u"), nullptr, nullptr, nullptr,
                                             true, nullptr, nullptr, nullptr, 0, 0, nullptr, &res);
    ASSERT_NE(cfg, nullptr);
    session_cb_->session_cfg = cfg;
    // This profile is on no queue, so the flag makes the record its owner. Freeing it here as well
    // would free it twice.
    session_cb_->cfg_owned = true;
    EXPECT_EQ(find_session_cb(server_cb_, X("default")), session_cb_);
    EXPECT_STREQ(C(get_session_name(session_cb_)), "default");
}

}  // namespace stest
