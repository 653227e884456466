// Tables for the shell routine (interpreter choice, quoting, custom-command arguments),
// the stopwatch arithmetic, the event-log lines per display mode, and the disable lists
// of a started engine.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine_started.h"
#include "pemb/tessor_cli_util.h"
#include "pemb/tessor_cmdlang.h"
#include "pemb/tessor_local.h"
#include "pemb/tessor_shell.h"
#include "pemb/tessor_timer.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_valid.h"
#include "pemb/tessor_vars.h"
#include "libtecla.h"
#include "qorv/qorv.h"
#include "test_support/log_check.h"

namespace {


// Where two rows differ in one field, that field decides. A ".py" path with an empty or null
// Python setting drops back to the ordinary shell choice, and when neither a setting nor an
// environment text applies the answer is still /bin/bash, so the result is never null in these
// rows.
TEST(ShellInterpreter, ByProgramModeSettingEnvAndName) {
    const xmlChar *py = X("/usr/bin/python3");
    const xmlChar *bash = X("/bin/bash");
    const xmlChar *zsh = X("/bin/zsh");
    struct Row {
        program_mode_t mode;
        const char *path;
        const xmlChar *shell;
        const xmlChar *python;
        const char *env;
        const char *want;
    } rows[] = {
        // ".py" (case counts, longer than 3 characters) takes the Python setting.
        {PROG_MODE_CLIENT, "/s/a.py", nullptr, py, "/bin/sh", "/usr/bin/python3"},
        {PROG_MODE_CLIENT, "/s/a.PY", nullptr, py, nullptr, "/bin/bash"},
        {PROG_MODE_CLIENT, ".py", nullptr, py, nullptr, "/bin/bash"},
        {PROG_MODE_CLIENT, "/s/a.py", nullptr, X(""), nullptr, "/bin/bash"},
        // Other modes: a shell setting of /bin/bash gives way to SHELL.
        {PROG_MODE_CLIENT, "/s/a.sh", bash, py, "/bin/sh", "/bin/sh"},
        {PROG_MODE_CLIENT, "/s/a.sh", zsh, py, "/bin/sh", "/bin/zsh"},
        {PROG_MODE_CLIENT, "/s/a.sh", nullptr, py, "/bin/sh", "/bin/sh"},
        {PROG_MODE_CLIENT, "/s/a.sh", nullptr, py, nullptr, "/bin/bash"},
        {PROG_MODE_CONTROLLER, "/s/a", bash, py, "", "/bin/bash"},
        // Program mode 2 takes the setting as it is.
        {PROG_MODE_SHELL, "/s/a.sh", bash, py, "/bin/sh", "/bin/bash"},
        {PROG_MODE_SHELL, "/s/a.sh", nullptr, py, "/bin/sh", "/bin/sh"},
        {PROG_MODE_SHELL, "/s/a.sh", nullptr, py, nullptr, "/bin/bash"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.path) + " mode " + std::to_string(r.mode));
        // SHELL comes in as an argument, so the rows can vary it without touching the environment
        // of the test process.
        const xmlChar *got = choose_shell_interpreter(r.mode, X(r.path), r.shell, r.python, r.env);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(C(got), r.want);
    }
}

// Every value reaches a real shell as exactly one argument, byte for byte.
TEST(ShellQuoting, EachValueIsOneArgument) {
    // The list mixes texts that a shell would expand, split or run. "x'; touch pwned; '" closes a
    // plain pair of single quotes early, and the empty string vanishes unless it is quoted.
    const std::vector<std::string> values = {
        "two words", "it's", "say \"hi\"", "$(touch pwned)", "`id`", "a;b", "back\\slash",
        "line\nbreak", "", "x'; touch pwned; '", "'", "''", "$HOME", "*"};
    xmlChar line[SHELL_LINE_MAX + 1] = {0};
    // printf repeats its format for each argument, so every value prints in its own brackets and
    // an empty one shows as "[]". The trailing "sh" becomes $0; without it the first value would
    // take that place and drop out of "$@".
    const char *head = "/bin/sh -c 'printf \"[%s]\" \"$@\"' sh";
    uint32_t len = static_cast<uint32_t>(strlen(head));
    // The extra byte copies the terminator, which keeps the line a valid string before the first
    // append.
    memcpy(line, head, len + 1);
    for (const std::string &v : values) {
        ASSERT_EQ(append_shell_word(line, &len, X(v.c_str())), STATUS_OK);
    }
    // Each append moves len forward itself. Comparing it with strlen shows that the count and the
    // terminator stay in step, which the next append depends on.
    ASSERT_EQ(strlen(C(line)), len);
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/shell_quote_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // "touch pwned" uses a relative name, so a value that got executed would leave its file in
    // this fresh directory, where the check below looks for it.
    std::string cmd = std::string("cd ") + tmpl + " && " + C(line);
    FILE *fp = popen(cmd.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    std::string out;
    char buff[256];
    size_t n = 0;
    // The pipe is read to its end before pclose, which waits for the child; a child blocked on a
    // full pipe would never exit.
    while ((n = fread(buff, 1, sizeof(buff), fp)) > 0) {
        out.append(buff, n);
    }
    EXPECT_EQ(pclose(fp), 0);
    std::string want;
    for (const std::string &v : values) {
        want += "[" + v + "]";
    }
    EXPECT_EQ(out, want);
    EXPECT_FALSE(std::filesystem::exists(std::string(tmpl) + "/pwned"));
    std::filesystem::remove_all(tmpl);
}

TEST(ShellQuoting, OverLongLineIsRefusedUnchanged) {
    xmlChar line[SHELL_LINE_MAX + 1] = {0};
    uint32_t len = 0;
    // A word costs its text plus three characters: SHELL_LINE_MAX - 2 + 3 is SHELL_LINE_MAX + 1.
    std::string big(SHELL_LINE_MAX - 2, 'a');   // " '" + text + "'" is one too many
    EXPECT_EQ(append_shell_word(line, &len, X(big.c_str())), STATUS_SYS_BUFFER_OVERFLOW_ERROR);
    // A refused append must leave both the length and the text alone, so that the caller still
    // holds the line it had before.
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(line[0], 0);
    // One character less gives SHELL_LINE_MAX - 3 + 3, exactly the limit. The limit itself is
    // allowed, since the buffer has one more byte for the terminator.
    big.pop_back();
    EXPECT_EQ(append_shell_word(line, &len, X(big.c_str())), STATUS_OK);
    EXPECT_EQ(len, SHELL_LINE_MAX);
    // The quotes count: a value of quotes grows fourfold.
    len = 0;
    // The raw text would fit easily. Written as four characters per quote it needs at least
    // SHELL_LINE_MAX + 1, even before the blank and the outer quotes, so the size check has to
    // count the escaped form.
    std::string quotes(SHELL_LINE_MAX / 4 + 1, '\'');
    EXPECT_EQ(append_shell_word(line, &len, X(quotes.c_str())), STATUS_SYS_BUFFER_OVERFLOW_ERROR);
}

// Text 2 needs both the user and the host: "ann" alone gives "none", not "ann@". Text 3 is the
// input file name as it stands.
TEST(CustomParams, MissingPiecesAreNone) {
    custom_cmd_t cmd{};
    struct Row {
        const xmlChar *user;
        const xmlChar *host;
        const xmlChar *input;
        const char *p2;
        const char *p3;
    } rows[] = {
        {nullptr, nullptr, nullptr, "none", "none"},
        {X("ann"), nullptr, nullptr, "none", "none"},
        {nullptr, X("r1"), X("/t/x-input-1.json"), "none", "/t/x-input-1.json"},
        {X("ann"), X("r1"), nullptr, "ann@r1", "none"},
    };
    for (const Row &r : rows) {
        cmd.username = r.user;
        cmd.hostname = r.host;
        cmd.input_file = r.input;
        // Each returned text is a separate allocation that the caller frees, and that includes the
        // word "none".
        xmlChar *p1 = custom_param_text(&cmd, 1);
        xmlChar *p2 = custom_param_text(&cmd, 2);
        xmlChar *p3 = custom_param_text(&cmd, 3);
        ASSERT_NE(p1, nullptr);
        EXPECT_STREQ(C(p1), "none");   // no RPC: no module name
        EXPECT_STREQ(C(p2), r.p2);
        EXPECT_STREQ(C(p3), r.p3);
        free(p1);
        free(p2);
        free(p3);
    }
    // A number outside the range gives null instead of "none", so a caller can tell a bad number
    // from a piece that is not set.
    EXPECT_EQ(custom_param_text(&cmd, 5), nullptr);
    EXPECT_EQ(custom_param_text(&cmd, 0), nullptr);
    // Kinds 1 and 2 get four quoted words; an over-long line adds nothing.
    xmlChar line[SHELL_LINE_MAX + 1] = {0};
    uint32_t added = 0;
    // cmd still holds the last row (ann, r1, no input file). The text lands at the start of the
    // pointer passed in, so 10 is only the length already used up, counted against the limit, and
    // not an offset into line.
    ASSERT_EQ(fill_custom_params(&cmd, line, 10, &added), STATUS_OK);
    // The first three words take 7 + 9 + 7 = 23 characters, and 25 ends just after the opening
    // quote of the fourth, whose content is not compared.
    EXPECT_EQ(std::string(C(line)).substr(0, 25), " 'none' 'ann@r1' 'none' '");
    EXPECT_EQ(added, strlen(C(line)));
    // Only 20 characters are left here while the first three words alone need 23. The count from
    // the successful call must also go back to 0.
    EXPECT_EQ(fill_custom_params(&cmd, line, SHELL_LINE_MAX - 20, &added),
              STATUS_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_EQ(added, 0u);
}

// The first pair is subtracted from the second. For 1 s 900200 us to 2 s 100 us the microseconds
// give -900100; borrowing a second makes them 99900 and the seconds 0. The fraction is padded to
// six digits, hence "0.099900" and not "0.99900".
TEST(StopwatchArithmetic, BorrowsASecond) {
    struct Row {
        int64_t s0, u0, s1, u1;
        const char *want;
    } rows[] = {
        {1, 900200, 2, 100, "0.099900"},
        {1, 900200, 2, 900200, "1.000000"},
        {100, 0, 100, 1, "0.000001"},
        {100, 999999, 101, 0, "0.000001"},
        {5, 500000, 7, 499999, "1.999999"},
        {0, 1, 86400, 0, "86399.999999"},
    };
    for (const Row &r : rows) {
        char buff[48];
        pemb_timer_delta_text(r.s0, r.u0, r.s1, r.u1, buff, sizeof(buff));
        EXPECT_STREQ(buff, r.want);
    }
}

// The mode picks the form of the name: bare, with prefix or with module name, in angle brackets
// except for JSON and XML_NONS. Level 1 prints just the index and the bare name, whatever the
// mode. A null time drops its whole bracket, and a null name leaves "<>".
TEST(EventLogLines, PerDisplayMode) {
    const xmlChar *t = X("2026-12-12T10:00:00Z");
    struct Row {
        uint32_t level;
        const xmlChar *time;
        bool has_seq;
        qorv_display_mode_t mode;
        const xmlChar *name;
        const char *want;
    } rows[] = {
        {2, t, true, QORV_DISPLAY_MODE_PLAIN, X("ev"), "\n [3]\t [2026-12-12T10:00:00Z] (7)\t<ev>"},
        {2, t, true, QORV_DISPLAY_MODE_CLI, X("ev"), "\n [3]\t [2026-12-12T10:00:00Z] (7)\t<ev>"},
        {2, t, false, QORV_DISPLAY_MODE_PREFIX, X("ev"),
         "\n [3]\t [2026-12-12T10:00:00Z] (--)\t<ex:ev>"},
        {2, t, false, QORV_DISPLAY_MODE_XML, X("ev"), "\n [3]\t [2026-12-12T10:00:00Z] (--)\t<ex:ev>"},
        {3, nullptr, true, QORV_DISPLAY_MODE_MODULE, X("ev"), "\n [3]\t(7)\t<example:ev>"},
        {2, t, true, QORV_DISPLAY_MODE_JSON, X("ev"), "\n [3]\t [2026-12-12T10:00:00Z] (7)\tev"},
        {2, t, true, QORV_DISPLAY_MODE_XML_NONS, X("ev"), "\n [3]\t [2026-12-12T10:00:00Z] (7)\tev"},
        {2, t, true, QORV_DISPLAY_MODE_PLAIN, nullptr, "\n [3]\t [2026-12-12T10:00:00Z] (7)\t<>"},
        {1, t, true, QORV_DISPLAY_MODE_PREFIX, X("ev"), "\n [3]\tev"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.want);
        // The sequence number 7 is passed in every row; has_seq alone decides between "(7)" and
        // "(--)".
        EXPECT_EQ(eventlog_entry_text(3, r.level, r.time, r.has_seq, 7, r.name, X("ex"),
                                      X("example"), r.mode),
                  r.want);
    }
}

using DisableLists = etest::EngineStarted;

TEST_F(DisableLists, BareNameEveryModulePrefixedOnlyItsOwn) {
    ASSERT_EQ(cli_disable_command(X("get-config")), STATUS_OK);
    ASSERT_EQ(cli_disable_command(X("acme:reboot")), STATUS_OK);
    // Null and empty text are refused with different codes, so a caller can tell them apart.
    EXPECT_EQ(cli_disable_command(nullptr), STATUS_OPERATION_FAILED);
    EXPECT_EQ(cli_disable_command(X("")), STATUS_INVALID_VALUE);
    struct Row {
        const char *prefix;
        const char *name;
        bool want;
    } rows[] = {
        {"nc", "get-config", true},     {"acme", "get-config", true},
        {"acme", "reboot", true},       {"other", "reboot", false},
        {"nc", "edit-config", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.prefix) + ":" + r.name);
        EXPECT_EQ(is_a_disabled_command(server_cb_, X(r.prefix), X(r.name)), r.want);
    }
    // The same text again adds nothing: repeated rules never grow the list.
    uint32_t before = cli_disabled_count(server_cb_, false);
    // A repeated rule reports success like a new one, so the status does not tell whether an entry
    // was added.
    ASSERT_EQ(cli_disable_command(X("get-config")), STATUS_OK);
    ASSERT_EQ(cli_disable_command(X("acme:reboot")), STATUS_OK);
    EXPECT_EQ(cli_disabled_count(server_cb_, false), before);
}

// Configuration mode lifts the rule for "edit-config" but not for "get". The entries stay in the
// list, and the answer depends on the mode at the time of asking.
TEST_F(DisableLists, ConfigurationModeKeepsTheEditingOperations) {
    ASSERT_EQ(cli_disable_command(X("edit-config")), STATUS_OK);
    ASSERT_EQ(cli_disable_command(X("get")), STATUS_OK);
    EXPECT_TRUE(is_a_disabled_command(server_cb_, X("nc"), X("edit-config")));
    // Restricted edit mode of the server-side shell does not take them from it either.
    cfgvars_t *cfg = tessor_vars_get_cfgvars();
    const program_mode_t mode = cfg->program_mode;
    for (bool restricted : {false, true}) {
        SCOPED_TRACE(restricted ? "restricted" : "not restricted");
        cfg->program_mode = restricted ? PROG_MODE_SHELL : mode;
        cfg->restrict_edit_mode = restricted;
        // restrict_edit_mode() takes no arguments and reads the shared settings, so this confirms
        // that the two assignments above took effect before the real checks run.
        ASSERT_EQ(restrict_edit_mode(), restricted);
        session_cb_->config_mode = true;
        EXPECT_FALSE(is_a_disabled_command(server_cb_, X("nc"), X("edit-config")));
        EXPECT_TRUE(is_a_disabled_command(server_cb_, X("nc"), X("get")));
        session_cb_->config_mode = false;
    }
    // These settings are reached without a server block, so the values used in the loop are put
    // back for whatever runs next.
    cfg->program_mode = mode;
    cfg->restrict_edit_mode = false;
}

// After every connect the rule runs again: the list must not grow with each reconnect.
TEST_F(DisableLists, ServerCommandsOffKeepsTheListSizeOverReconnects) {
    qorv_module_t *mon = qorv_find_module(X("ietf-netconf-monitoring"), nullptr);
    ASSERT_NE(mon, nullptr);
    obj_template_t *get_schema = qorv_find_rpc(mon, X("get-schema"));
    ASSERT_NE(get_schema, nullptr);
    // The rule is given the session, so the module has to be in that session's queue for its
    // commands to be considered.
    modptr_t *mp = new_modptr(mon, nullptr, nullptr);
    ASSERT_NE(mp, nullptr);
    dlq_enque(mp, &session_cb_->modptrQ);
    server_cb_->server_commands = false;
    uint32_t before = cli_disabled_count(server_cb_, false);
    check_cli_server_commands_disabled(server_cb_, session_cb_);
    uint32_t once = cli_disabled_count(server_cb_, false);
    EXPECT_GT(once, before);
    EXPECT_TRUE(is_a_disabled_command(server_cb_, mon->prefix, X("get-schema")));
    // Disabling leaves two marks: the list entry that the name check finds and a flag on the RPC
    // object itself.
    EXPECT_NE(get_schema->flags & OBJ_FL_DISABLED, 0u);
    for (int i = 0; i < 10; ++i) {
        check_cli_server_commands_disabled(server_cb_, session_cb_);
    }
    EXPECT_EQ(cli_disabled_count(server_cb_, false), once);
    server_cb_->server_commands = true;
}

// Both conditions must hold. Commit mode with another target gives false, and so does the
// candidate without commit mode.
TEST_F(DisableLists, NeedConfigCommitOnlyForTheCandidate) {
    session_cb_->session_vars.config_commit_mode = true;
    session_cb_->target_is_candidate = false;
    EXPECT_FALSE(need_config_commit_cmd(session_cb_));
    session_cb_->target_is_candidate = true;
    EXPECT_TRUE(need_config_commit_cmd(session_cb_));
    session_cb_->session_vars.config_commit_mode = false;
    EXPECT_FALSE(need_config_commit_cmd(session_cb_));
    // The expected message is registered before the call, because it is logged while the call
    // runs.
    vtest::expect_logged_error("need_config_commit_cmd");
    EXPECT_FALSE(need_config_commit_cmd(nullptr));
}

// A local command run as the dispatcher runs it: the handler with the line after the
// command word.
status_t run_local(server_cb_t *server_cb, const char *command, const std::string &line) {
    // The two lookups fail with different codes: DEFINITION_NOT_FOUND when the module has no such
    // RPC, NOT_FOUND when no handler is registered for it.
    obj_template_t *rpc = qorv_find_rpc(get_tessor_mod(), X(command));
    if (rpc == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    tessor_command_t *entry = find_tessor_command(server_cb, X(command));
    if (entry == nullptr) {
        return STATUS_NOT_FOUND;
    }
    // The handler receives the whole line plus the offset where its arguments begin. For "history
    // load=x" that offset is 7, the blank after the command word.
    std::string full = std::string(command) + " " + line;
    return entry->callback(server_cb, server_cb->cur_session_cb, rpc, X(full.c_str()),
                           static_cast<uint32_t>(strlen(command)));
}

using LocalCommands = etest::EngineStarted;

// history save="" and load="" work on the block's own file, not the fixed default.
TEST_F(LocalCommands, HistoryEmptyNameUsesTheBlocksOwnFile) {
    ASSERT_NE(server_cb_->cli_gl, nullptr);
    const std::string own = (root_ / "own-history").string();
    // The block owns this string, so the old one is freed and the new one is a heap copy, not a
    // pointer into the local std::string.
    free(server_cb_->history_filename);
    server_cb_->history_filename = xml_strdup(X(own.c_str()));
    ASSERT_EQ(gl_append_history(server_cb_->cli_gl, "log-info msg=kept"), 0);
    ASSERT_EQ(run_local(server_cb_, "history", "save=\"\""), STATUS_OK);
    EXPECT_NE(etest::read_file(own).find("log-info msg=kept"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root_ / "home" / ".velorin" / ".tessor_history"));
    // A named file replaces the block's file name; load with an empty name reads it.
    const std::string other = (root_ / "other-history").string();
    // The line starting with "#" is how libtecla stores the time and history group ahead of each
    // entry.
    etest::write_file(other, "# 20261212000000 0\nlog-info msg=loaded\n");
    ASSERT_EQ(run_local(server_cb_, "history", "load=" + other), STATUS_OK);
    EXPECT_STREQ(C(server_cb_->history_filename), other.c_str());
    // The second argument clears every history group. The one line counted at the end can
    // therefore only come from the load that follows.
    gl_clear_history(server_cb_->cli_gl, 1);
    ASSERT_EQ(run_local(server_cb_, "history", "load=\"\""), STATUS_OK);
    GlHistoryRange range{};
    gl_range_of_history(server_cb_->cli_gl, &range);
    EXPECT_EQ(range.nlines, 1);
}

// stop-rpc-timing puts back the flags the session had, whatever they were.
TEST_F(LocalCommands, StopRpcTimingRestoresTheSessionsOwnFlags) {
    const std::string stats = (root_ / "stats.txt").string();
    // With true, the session already has the flags that start sets, so a stop that simply switched
    // timing off would fail. With false, all three flags change and must change back.
    for (bool before : {true, false}) {
        SCOPED_TRACE(before);
        session_vars_t *vars = &tessor_vars_get_cfgvars()->session_vars;
        vars->time_rpcs = before;
        vars->time_rpcs_stats = before;
        vars->echo_replies = !before;
        ASSERT_EQ(run_local(server_cb_, "start-rpc-timing", "statfile=" + stats), STATUS_OK);
        EXPECT_TRUE(vars->time_rpcs);
        EXPECT_TRUE(vars->time_rpcs_stats);
        EXPECT_FALSE(vars->echo_replies);
        vtest::expect_logged_error("RPC timing statistics already active");
        // The refused start must not save the flags again. In the false round that would store the
        // values already switched on, and stop would then restore the wrong ones.
        EXPECT_EQ(run_local(server_cb_, "start-rpc-timing", "statfile=" + stats),
                  STATUS_RESOURCE_IN_USE);
        ASSERT_EQ(run_local(server_cb_, "stop-rpc-timing", ""), STATUS_OK);
        EXPECT_EQ(vars->time_rpcs, before);
        EXPECT_EQ(vars->time_rpcs_stats, before);
        EXPECT_EQ(vars->echo_replies, !before);
        vtest::expect_logged_error("RPC timing statistics is not active");
        EXPECT_EQ(run_local(server_cb_, "stop-rpc-timing", ""), STATUS_OPERATION_FAILED);
    }
    EXPECT_TRUE(std::filesystem::exists(stats));
}

// The outbound check adds the defaults to a private copy: what is sent never changes.
TEST_F(LocalCommands, OutboundCheckLeavesTheInputAsItWas) {
    // This RPC is used only for its input definition; nothing is executed, so no timer "3" has to
    // be running.
    obj_template_t *rpc = qorv_find_rpc(get_tessor_mod(), X("stop-timer"));
    ASSERT_NE(rpc, nullptr);
    val_value_t *input = val_new_value();
    ASSERT_NE(input, nullptr);
    val_init_from_template(input, obj_get_input(rpc));
    status_t res = STATUS_OK;
    val_value_t *id = val_make_simval_obj(obj_find_child(obj_get_input(rpc), X("tessor"), X("id")),
                                          X("3"), &res);
    ASSERT_EQ(res, STATUS_OK);
    // The leaf now belongs to input, and freeing input at the end releases both.
    val_add_child(id, input);
    session_vars_t *vars = &tessor_vars_get_cfgvars()->session_vars;
    vars->check_output = true;
    // A valid input must pass unchanged whether or not check_output_error is set.
    for (bool errmode : {true, false}) {
        vars->check_output_error = errmode;
        EXPECT_EQ(tessor_valid_remote_rpc_input(server_cb_, session_cb_, rpc, input), STATUS_OK);
        // "echo" has a default; the copy got it, the input did not.
        EXPECT_EQ(val_child_cnt(input), 1u);
    }
    val_free_value(input);
}

// stop-timer hands its text to the block's local result for "$t = stop-timer 1".
TEST_F(LocalCommands, StopTimerLeavesItsDeltaAsTheLocalResult) {
    ASSERT_EQ(run_local(server_cb_, "start-timer", "id=1"), STATUS_OK);
    vtest::expect_logged_error("timer '1' is already running");
    // The refusal leaves the running timer alone, which is why the stop below still succeeds.
    EXPECT_EQ(run_local(server_cb_, "start-timer", "id=1 restart-ok=false"),
              STATUS_RESOURCE_IN_USE);
    ASSERT_EQ(run_local(server_cb_, "stop-timer", "id=1 echo=false"), STATUS_OK);
    ASSERT_NE(server_cb_->local_result, nullptr);
    EXPECT_STREQ(C(val_name(server_cb_->local_result)), "delta");
    vtest::expect_logged_error("timer '1' is not running");
    // The first stop ended the timer, so a second one fails until it is started again.
    EXPECT_EQ(run_local(server_cb_, "stop-timer", "id=1"), STATUS_OPERATION_FAILED);
}

}  // namespace
