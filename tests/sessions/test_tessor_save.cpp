// save and nvsave decide by the server's writable target and startup kind; what cannot
// be saved is a failure, never a quiet success.

#include <gtest/gtest.h>

#include <string>

#include "mgr/mgr_ses.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_save.h"
#include "qorv/obj.h"
#include "sessions_fixture.h"

namespace {


class Save : public stest::SessionsTest {
protected:
    status_t nvsave() {
        obj_template_t *rpc = obj_find_template_top(get_tessor_mod(), nullptr, X("nvsave"));
        EXPECT_NE(rpc, nullptr);
        return do_nvsave(server_cb_, session_cb_, rpc, X("nvsave"), 6);
    }
};

struct SaveCase {
    mgr_target_t target;
    mgr_start_t start;
    status_t status;
    const char *error;  // logged error, nullptr: none
    const char *shown;  // text in the log, nullptr: none looked for
};

TEST_F(Save, WhatCannotBeSavedFailsAndSendsNothing) {
    start_server();
    if (HasFatalFailure()) {
        return;
    }
    // Not connected: nothing is saved; the command says so and succeeds, so that a
    // script goes on.
    vtest::clear_logged_text();
    EXPECT_EQ(nvsave(), STATUS_OK);
    EXPECT_NE(vtest::logged_text().find("Not connected, cannot save"), std::string::npos);

    ses_cb_t *scb = open_session();
    ASSERT_NE(scb, nullptr);
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    ASSERT_NE(mscb, nullptr);
    const SaveCase cases[] = {
        {MGR_TARGET_NONE, MGR_START_DISTINCT, STATUS_SKIPPED, nullptr,
         "No writable targets supported on this server"},
        {MGR_TARGET_LOCAL_FILE, MGR_START_DISTINCT, STATUS_OPERATION_NOT_SUPPORTED,
         "Local URL target not supported", nullptr},
        {MGR_TARGET_REMOTE_FILE, MGR_START_NONE, STATUS_OPERATION_NOT_SUPPORTED,
         "Local URL target not supported", nullptr},
        {MGR_TARGET_RUNNING, MGR_START_DIRECT, STATUS_SKIPPED, nullptr,
         "No distinct save operation needed for this server"},
    };
    const mgr_target_t target = mscb->target_type;
    const mgr_start_t start = mscb->start_type;
    for (const SaveCase &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.target));
        mscb->target_type = c.target;
        mscb->start_type = c.start;
        vtest::clear_logged_text();
        if (c.error != nullptr) {
            vtest::expect_logged_error(c.error);
        }
        EXPECT_EQ(do_save_ex(server_cb_, session_cb_), c.status);
        if (c.shown != nullptr) {
            EXPECT_NE(vtest::logged_text().find(c.shown), std::string::npos);
        }
        EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));
        EXPECT_EQ(session_cb_->command_mode, CMD_MODE_NONE);
    }
    // nvsave without a distinct startup.
    mscb->target_type = MGR_TARGET_RUNNING;
    mscb->start_type = MGR_START_DIRECT;
    vtest::expect_logged_error("server does not support distinct startup");
    EXPECT_EQ(nvsave(), STATUS_OPERATION_FAILED);
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));
    mscb->target_type = target;
    mscb->start_type = start;
}

// On RESTCONF every edit is in place once sent and the server keeps startup itself: save
// says so and sends nothing (whatever the capability summary says); nvsave names what it
// needs.
TEST_F(Save, RestconfSaysWhatSaveDoesThere) {
    start_server();
    if (HasFatalFailure()) {
        return;
    }
    ses_cb_t *scb = open_session();
    ASSERT_NE(scb, nullptr);
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    ASSERT_NE(mscb, nullptr);
    const qorv_protocol_t protocol = scb->protocol;
    const mgr_target_t target = mscb->target_type;
    scb->protocol = QORV_PROTO_RESTCONF;
    for (mgr_target_t t : {MGR_TARGET_NONE, MGR_TARGET_CANDIDATE}) {
        SCOPED_TRACE(static_cast<int>(t));
        mscb->target_type = t;
        vtest::clear_logged_text();
        EXPECT_EQ(do_save_ex(server_cb_, session_cb_), STATUS_SKIPPED);
        const std::string said = vtest::logged_text();
        EXPECT_NE(said.find("Nothing to save: on RESTCONF each edit takes effect when it is "
                            "sent"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("No writable targets"), std::string::npos) << said;
        EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));
        EXPECT_EQ(session_cb_->command_mode, CMD_MODE_NONE);
    }
    vtest::expect_logged_error("nvsave needs a NETCONF session");
    EXPECT_EQ(nvsave(), STATUS_OPERATION_FAILED);
    EXPECT_TRUE(dlq_empty(&mscb->reqQ));
    scb->protocol = protocol;
    mscb->target_type = target;
}

}  // namespace
