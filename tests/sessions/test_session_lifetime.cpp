// When a session record may be freed: a record that leaves while a line runs (its device
// hung up during a question) stays readable, unlisted, until the line ends; the command
// that holds it learns after its read that it is gone.

#include <gtest/gtest.h>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_timer.h"
#include "sessions_fixture.h"

namespace stest {
namespace {

using SessionLifetime = SessionsTest;

TEST_F(SessionLifetime, ARecordThatLeavesIsFreedOnlyBetweenLines) {
    session_cfg_t cfg = {};
    cfg.name = xml_strdup(X("lab"));
    session_cb_t *record = add_session_cb(server_cb_, &cfg);
    ASSERT_NE(record, nullptr);
    server_cb_->cur_session_cb = record;
    const uint32_t timers = pemb_timer_count();

    delete_one_session_cb(server_cb_, record);
    EXPECT_FALSE(session_cb_listed(server_cb_, record));
    EXPECT_EQ(find_session_cb(server_cb_, X("lab")), nullptr);
    EXPECT_NE(server_cb_->cur_session_cb, record);
    EXPECT_EQ(pemb_timer_count(), timers - 1);   // no keepalive for a session that left
    // The command that asked a question still holds it: reading it is safe, and it
    // finds the record gone (a freed record would stop the sanitizer build here).
    EXPECT_STREQ(C(get_session_name(record)), "lab");
    EXPECT_TRUE(session_cb_closed_during_read(server_cb_, record, false, "lab"));
    vtest::expect_logged_error("session 'lab' closed while waiting for your answer");

    free_retired_session_cbs();   // between lines
    free(cfg.name);
}

// A record still listed: closed when it was connected before the read and is not now.
TEST_F(SessionLifetime, AListedSessionClosedDuringTheRead) {
    const struct {
        bool was_connected;
        uint32_t state;
        bool closed;
    } cases[] = {
        {true, MGR_STATE_READY, false},
        {true, MGR_STATE_IDLE, true},
        {false, MGR_STATE_IDLE, false},   // never connected (a connect's own questions)
        {false, MGR_STATE_READY, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "was " << c.was_connected << " state " << c.state);
        session_cb_->state = c.state;
        EXPECT_EQ(session_cb_closed_during_read(server_cb_, session_cb_, c.was_connected,
                                                "default"),
                  c.closed);
        if (c.closed) {
            vtest::expect_logged_error("session 'default' closed while waiting for your answer");
        }
    }
    session_cb_->state = MGR_STATE_IDLE;
}

// A call-home profile swept while a command may hold its session: out of the list at
// once, its memory kept until the line ends.
TEST_F(SessionLifetime, ARetiredProfileLeavesItsListAtOnce) {
    session_cfg_t *cfg = malloc_session_cfg();
    ASSERT_NE(cfg, nullptr);
    cfg->name = xml_strdup(X("u1-callhome-1"));
    dlq_enque(cfg, &server_cb_->session_cfgQ);
    retire_session_cfg(cfg);
    EXPECT_EQ(find_session_cfg(server_cb_, X("u1-callhome-1")), nullptr);
    EXPECT_STREQ(C(cfg->name), "u1-callhome-1");
    free_retired_session_cbs();
}

}  // namespace
}  // namespace stest
