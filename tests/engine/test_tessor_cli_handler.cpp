// The command-line handler and the prompt, no server: the prompt of a session of a
// group and of a session left in configuration mode, the switch to the session the
// prompt names, a suite step whose reply can no longer come, a session the manager
// library forgot, and a typed line held back while a stale configuration copy is fetched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine_netconf_session.h"
#include "engine_started.h"
#include "mgr/mgr.h"
#include "pemb/tessor_pipe.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_ut_run.h"
#include "pemb/tessor_vars.h"
#include "mgr/mgr_io.h"
#include "mgr/mgr_ses.h"
#include "qorv/log.h"
#include "test_netconf_server.h"
#include "test_support/log_check.h"

namespace {


class CliHandler : public etest::EngineWithNetconf {
protected:
    // A profile named 'name' owned by the test (freed in TearDown).
    session_cfg_t *profile(const char *name) {
        session_cfg_t *cfg = malloc_session_cfg();
        EXPECT_NE(cfg, nullptr);
        cfg->name = xml_strdup(X(name));
        profiles_.push_back(cfg);
        return cfg;
    }

    // A session record of the block for 'cfg'; the block frees it at clean-up.
    session_cb_t *session(session_cfg_t *cfg) {
        session_cb_t *scb = add_session_cb(server_cb_, cfg);
        EXPECT_NE(scb, nullptr);
        added_.push_back(scb);
        return scb;
    }

    std::string prompt(session_cb_t *scb, uint32_t size = 197) {
        std::vector<xmlChar> buff(size + 1, 'x');
        get_prompt(server_cb_, scb, buff.data(), size);
        EXPECT_EQ(buff[size], 'x') << "never more than the size";
        return C(buff.data());
    }

    void SetUp() override {
        EngineWithNetconf::SetUp();
        if (session_cb_ != nullptr) {
            saved_default_cfg_ = session_cb_->session_cfg;
        }
    }

    void TearDown() override {
        // The added records and the profiles are the test's own; the block gets back
        // what it had.
        if (session_cb_ != nullptr) {
            server_cb_->cur_session_cb = session_cb_;
            session_cb_->session_cfg = saved_default_cfg_;
        }
        for (session_cb_t *scb : added_) {
            dlq_remove(scb);
            scb->session_cfg = nullptr;
            scb->cfg_owned = false;
            free_session_cb(scb);
        }
        for (session_cfg_t *cfg : profiles_) {
            cfg->group = nullptr;
            free_session_cfg(cfg);
        }
        free_group(group_);
        EngineWithNetconf::TearDown();
    }

    session_cfg_t *saved_default_cfg_ = nullptr;
    group_session_t *group_ = nullptr;
    std::vector<session_cfg_t *> profiles_;
    std::vector<session_cb_t *> added_;
};

// A member of a group shows the group; a session that lost its connection in
// configuration mode says so with "(c)".
TEST_F(CliHandler, PromptGroupNameAndConfigMark) {
    status_t res = STATUS_OK;
    group_ = group_new(X("core"), &res);
    ASSERT_EQ(res, STATUS_OK);
    session_cfg_t *grouped = profile("edge1");
    grouped->group = group_;
    session_cb_t *member = session(grouped);
    session_cb_t *alone = session(profile("lab"));
    ASSERT_FALSE(member->is_default);
    ASSERT_FALSE(alone->is_default);

    struct Row {
        const char *name;
        session_cb_t *scb;
        uint32_t state;
        bool config;
        const char *filled;
        uint32_t size;
        const char *want;
    };
    const Row rows[] = {
        {"group member, connected", member, MGR_STATE_READY, false, nullptr, 197, "core> "},
        {"profile alone, connected", alone, MGR_STATE_READY, false, nullptr, 197, "lab> "},
        {"config mode, not connected", alone, MGR_STATE_IDLE, true, nullptr, 197, "> (c)"},
        {"config mode, filling", alone, MGR_STATE_IDLE, true, "get-config", 197,
         ":get-config> (c)"},
        {"config mode, closing", alone, MGR_STATE_SHUTDOWN, true, nullptr, 197, "> (c)"},
        // No room for the marker: the short form.
        {"config mode, 6 bytes", alone, MGR_STATE_IDLE, true, nullptr, 6, "> "},
        {"not in config mode", alone, MGR_STATE_IDLE, false, nullptr, 197, "> "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        row.scb->state = row.state;
        row.scb->config_mode = row.config;
        server_cb_->filled_cmd_name = row.filled != nullptr ? X(row.filled) : nullptr;
        EXPECT_EQ(prompt(row.scb, row.size), row.want);
        row.scb->state = MGR_STATE_IDLE;
        row.scb->config_mode = false;
    }
    server_cb_->filled_cmd_name = nullptr;
}

// A line typed at a prompt that names another session switches to that session as a
// whole: its own log level (session settings in use) comes with it.
TEST_F(CliHandler, PromptSessionSwitchIsWhole) {
    session_cb_->session_cfg = profile("main");
    session_cb_t *lab = session(profile("lab"));
    lab->session_vars.log_level = LOG_LEVEL_DEBUG2;
    const bool had_use = tessor_vars_get_cfgvars()->use_session_vars;
    tessor_vars_get_cfgvars()->use_session_vars = true;
    const log_debug_t had_level = log_get_log_level();
    ASSERT_NE(had_level, LOG_LEVEL_DEBUG2);

    // Positive control: the prompt names the current session; nothing changes.
    strcpy(server_cb_->prompt_session_name, "main");
    EXPECT_EQ(run("pwd"), STATUS_OK);
    EXPECT_EQ(server_cb_->cur_session_cb, session_cb_);
    EXPECT_EQ(log_get_log_level(), had_level);

    strcpy(server_cb_->prompt_session_name, "lab");
    EXPECT_EQ(run("pwd"), STATUS_OK);
    EXPECT_EQ(server_cb_->cur_session_cb, lab);
    EXPECT_EQ(log_get_log_level(), LOG_LEVEL_DEBUG2);

    log_set_log_level(had_level);
    tessor_vars_get_cfgvars()->use_session_vars = had_use;
    server_cb_->prompt_session_name[0] = 0;
    server_cb_->cur_session_cb = session_cb_;
}

// A suite step waits for its reply while some session can still send it; once none
// is connected the suite ends with 225 instead of waiting for ever.
TEST_F(CliHandler, SuiteWaitingForReplyEndsWhenNoSessionLeft) {
    tessor_ut_context_t *ctx = &server_cb_->ut_context;
    ASSERT_NO_FATAL_FAILURE(etest::add_one_step_suite(server_cb_, "sget /interfaces"));
    ASSERT_EQ(tessor_ut_start(server_cb_, session_cb_, X("s"), nullptr), STATUS_OK);
    status_t res = STATUS_OK;
    ASSERT_NE(tessor_ut_getline(server_cb_, &res), nullptr);
    // The step's request went out; its reply is awaited.
    ctx->waiting = true;
    ctx->reply_received = false;
    ASSERT_FALSE(tessor_ut_got_reply(server_cb_));

    // Connected: keep waiting, the session keeps its turn.
    session_cb_->state = MGR_STATE_READY;
    session_cb_->ready = true;
    tessor_stdin_handler();
    EXPECT_TRUE(tessor_ut_active(server_cb_));
    EXPECT_TRUE(session_cb_->ready);

    // No session left to answer.
    session_cb_->state = MGR_STATE_IDLE;
    tessor_stdin_handler();
    EXPECT_FALSE(tessor_ut_active(server_cb_));
    EXPECT_EQ(ctx->exit_status, STATUS_NOT_FOUND);
}

// A session whose connection the manager library no longer knows loses everything of
// that connection before the next line runs.
TEST_F(CliHandler, ForgottenConnectionCleanedBeforeTheLine) {
    session_cb_->mgr_sid = 4242;   // no such manager session
    session_cb_->state = MGR_STATE_READY;
    session_cb_->command_mode = CMD_MODE_NONE;
    session_cb_->sid_set_id = xml_strdup(X("set-1"));
    session_cb_->sid_info_ready = true;
    session_cb_->locks_active = true;
    session_cb_->deferred_line = xml_strdup(X("pwd"));
    session_cb_->ready = true;
    tessor_stdin_handler();
    EXPECT_EQ(session_cb_->deferred_line, nullptr) << "the line was taken";
    EXPECT_EQ(session_cb_->mgr_sid, 0u);
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_IDLE));
    EXPECT_EQ(session_cb_->sid_set_id, nullptr);
    EXPECT_FALSE(session_cb_->sid_info_ready);
    EXPECT_FALSE(session_cb_->locks_active);
    EXPECT_FALSE(mgr_shutdown_requested()) << "program mode 1 goes on";
}

// The server reported a change and the copy is stale: the typed line waits, the fetch
// goes out first and says so; after the reply the line runs.
TEST_F(CliHandler, LineWaitsForFreshConfigCopy) {
    velorin::testing::NetconfServer server;
    ses_id_t sid = 0;
    ses_cb_t *scb = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_and_open(server, &sid, &scb));
    session_cb_->command_mode = CMD_MODE_NONE;
    session_cb_->session_vars.autoconfig = true;
    session_cb_->config_changed = true;
    session_cb_->autoconfig_error = false;

    const log_debug_t had_level = log_get_log_level();
    log_set_log_level(LOG_LEVEL_DEBUG);
    vtest::LogCapture shown;
    session_cb_->deferred_line = xml_strdup(X("pwd"));
    session_cb_->ready = true;
    tessor_stdin_handler();
    log_set_log_level(had_level);
    EXPECT_NE(shown.text().find("Config has changed on server; Retrieving new config now!"),
              std::string::npos)
        << shown.text();
    ASSERT_NE(session_cb_->deferred_line, nullptr) << "the line waits";
    EXPECT_STREQ(C(session_cb_->deferred_line), "pwd");
    EXPECT_EQ(session_cb_->command_mode, static_cast<uint32_t>(CMD_MODE_AUTOCONFIG));
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_WAIT_REPLY));

    // The reply comes: the copy is fresh and the session is ready for the held line.
    EXPECT_TRUE(run_until([&] {
        return session_cb_->state == MGR_STATE_READY &&
               session_cb_->command_mode == CMD_MODE_NONE;
    }));
    EXPECT_FALSE(session_cb_->config_changed);
    mgr_ses_free_session(sid);
    session_cb_->mgr_sid = 0;
    session_cb_->state = MGR_STATE_IDLE;
    session_cb_->session_vars.autoconfig = false;
}

// A host that restricts pipes: on a connected session a piped server command is refused
// and nothing is sent; the read commands still take a pipe.
TEST_F(CliHandler, RestrictedPipeRefusesPipedServerCommands) {
    velorin::testing::NetconfServer server;
    ses_id_t sid = 0;
    ses_cb_t *scb = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_and_open(server, &sid, &scb));
    session_cb_->command_mode = CMD_MODE_NONE;
    server_cb_->restricted_pipe = true;
    vtest::expect_logged_error("pipe command not allowed for server command");
    EXPECT_EQ(run("get-config source=running | include x"), STATUS_OPERATION_FAILED);
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY)) << "nothing sent";
    EXPECT_EQ(tessor_pipe_get_command(session_cb_), nullptr);
    EXPECT_TRUE(tessor_pipe_command_allowed(session_cb_, X("sget")));
    // Control: without the restriction the same line goes out.
    server_cb_->restricted_pipe = false;
    EXPECT_EQ(run("get-config source=running | include x"), STATUS_OK);
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_WAIT_REPLY));
    EXPECT_TRUE(run_until([&] { return session_cb_->state == MGR_STATE_READY; }));
    mgr_ses_free_session(sid);
    session_cb_->mgr_sid = 0;
    session_cb_->state = MGR_STATE_IDLE;
}

}  // namespace
