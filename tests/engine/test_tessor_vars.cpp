// The settings record: defaults by program mode and GUI flag, the per-session block
// copy, and merging into the connect parameter set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine_fixture.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_vars.h"
#include "qorv/val.h"


// Checks the one settings record that the tessor_vars functions share, and the session blocks and
// connect parameters that go with it. Some tests call tessor_vars_init for a chosen mode and flags
// and read the result back through getters and the record pointer; others change the record
// directly and look at what the getters or a new session then return. Tests that never call
// tessor_vars_init themselves rely on the base fixture having set the record up. Strings put into
// the record or a block must come from the heap, since the cleanup functions free them.
class TessorVars : public etest::EngineTest {};

TEST_F(TessorVars, DefaultsByProgramMode) {
    // Settings that differ by program mode; everything else is the same in all modes.
    const struct {
        program_mode_t mode;
        bool autoprofiles;          // sessions, users, event handlers, devices, schema servers, tests
        bool echo_notifs;
        log_debug_t echo_notif_level;
        bool echo_replies;
    } cases[] = {
        {PROG_MODE_CLIENT, true, true, LOG_LEVEL_INFO, true},
        {PROG_MODE_SHELL, false, false, LOG_LEVEL_DEBUG, true},
        {PROG_MODE_CONTROLLER, false, false, LOG_LEVEL_DEBUG, false},
    };
    // All modes run in one test without a cleanup between them, so each init must also overwrite
    // what the previous mode left. For example, autosessions is true after the client pass and has
    // to be false after the shell pass.
    for (const auto &c : cases) {
        // The mode is added to failure messages, since the same expectations run for each table
        // row.
        SCOPED_TRACE(c.mode);
        tessor_vars_init(c.mode, false, false);
        const cfgvars_t *cfg = tessor_vars_get_cfgvars();
        EXPECT_EQ(tessor_vars_get_program_mode(), c.mode);
        for (bool flag : {cfg->autosessions, cfg->autousers, cfg->autoeventhandlers,
                          cfg->autodevices, cfg->autoschemaservers, cfg->autotest}) {
            EXPECT_EQ(flag, c.autoprofiles);
        }
        EXPECT_EQ(cfg->session_vars.echo_notifs, c.echo_notifs);
        EXPECT_EQ(cfg->session_vars.echo_notif_loglevel, c.echo_notif_level);
        EXPECT_EQ(tessor_vars_get_echo_replies(), c.echo_replies);

        // Mode-independent defaults that other code relies on.
        EXPECT_TRUE(cfg->autoaliases);
        EXPECT_TRUE(cfg->autohistory);
        EXPECT_TRUE(cfg->autouservars);
        EXPECT_FALSE(cfg->batchmode);
        EXPECT_EQ(cfg->helpmode, 2u);
        EXPECT_TRUE(tessor_vars_use_session_vars());
        EXPECT_TRUE(tessor_vars_save_session_vars());
        EXPECT_TRUE(tessor_vars_use_data_templates());
        EXPECT_FALSE(tessor_vars_use_device_vars());
        // No connect parameters exist after init; the set first appears when
        // tessor_vars_replace_connect_valset is called.
        EXPECT_EQ(tessor_vars_get_connect_valset(), nullptr);
        const session_vars_t &sv = cfg->session_vars;
        EXPECT_EQ(sv.timeout, 30u);
        EXPECT_EQ(sv.keepalive_interval, 30u);
        EXPECT_EQ(sv.auto_reconnect_interval, 10u);
        EXPECT_EQ(sv.auto_reconnect_max, 5u);
        EXPECT_EQ(sv.baddata, QORV_BAD_DATA_CHECK);
        EXPECT_EQ(sv.display_mode, QORV_DISPLAY_MODE_PLAIN);
        EXPECT_EQ(sv.match_names, QORV_MATCH_EXACT);
        EXPECT_EQ(sv.match_names_exec_mode, QORV_MATCH_EXACT);
        EXPECT_EQ(sv.defindent, 2);
        EXPECT_EQ(sv.message_indent, 0);
        EXPECT_EQ(sv.testoption, OP_TESTOP_NONE);
        EXPECT_EQ(sv.defop, OP_DEFOP_MERGE);
        EXPECT_EQ(sv.erroption, OP_ERROP_NONE);
        EXPECT_EQ(sv.withdefaults, QORV_WITHDEF_NONE);
        EXPECT_EQ(sv.encoding, QORV_ENC_NONE);
        EXPECT_EQ(sv.config_edit_mode, 2u);
        EXPECT_EQ(sv.log_level, LOG_LEVEL_INFO);
        // The flags are joined with &&, so one false flag fails the line, but the message does not
        // say which one.
        EXPECT_TRUE(sv.ask_password && sv.autoload && sv.autoload_get && sv.autocomp);
        EXPECT_TRUE(sv.fixorder && sv.alt_names && sv.use_xmlheader && sv.with_term_msg);
        EXPECT_TRUE(sv.check_output && sv.check_replies && sv.script_input);
        // Joined with || under EXPECT_FALSE, this holds only if all four flags are off.
        EXPECT_FALSE(sv.autoconfig || sv.allow_shell || sv.ssl_fallback_ok || sv.use_traceid);
        EXPECT_EQ(sv.default_module, nullptr);
    }
}

// The second init follows one that turned batch mode on, so it shows that the flag is stored both
// ways and not merely set when true.
TEST_F(TessorVars, BatchModeFollowsTheFlag) {
    tessor_vars_init(PROG_MODE_CLIENT, true, false);
    EXPECT_TRUE(tessor_vars_get_cfgvars()->batchmode);
    tessor_vars_init(PROG_MODE_CLIENT, false, false);
    EXPECT_FALSE(tessor_vars_get_cfgvars()->batchmode);
}

TEST_F(TessorVars, FileNamesNormalAndGui) {
    // Each row pairs a getter with the path expected without and with the GUI flag, so a new file
    // setting needs just one more row. The paths are compared as literal text: "~" and "$HOME"
    // must still be unexpanded when the getter returns them.
    const struct {
        const xmlChar *(*get)(void);
        const char *normal;
        const char *gui;
    } cases[] = {
        {tessor_vars_get_aliases_file, "~/.velorin/.tessor_aliases",
         "~/.config/Harvane/quib-atelier/.tessor_aliases"},
        {tessor_vars_get_uservars_file, "~/.velorin/tessor_uservars.xml",
         "~/.config/Harvane/quib-atelier/tessor_uservars.xml"},
        {tessor_vars_get_test_suite_file, "~/.velorin/tessor_tests.conf",
         "~/.config/Harvane/quib-atelier/tessor_tests.conf"},
        {tessor_vars_get_sessions_file, "~/.velorin/.tessor_sessions.conf",
         "~/.config/Harvane/quib-atelier/.tessor_sessions.conf"},
        {tessor_vars_get_devices_file, "~/.velorin/.tessor_devices.conf",
         "~/.config/Harvane/quib-atelier/.tessor_devices.conf"},
        {tessor_vars_get_schema_servers_file, "~/.velorin/.tessor_schema_servers.conf",
         "~/.config/Harvane/quib-atelier/.tessor_schema_servers.conf"},
        {tessor_vars_get_users_file, "~/.velorin/.tessor_users.conf",
         "~/.config/Harvane/quib-atelier/.tessor_users.conf"},
        {tessor_vars_get_event_handlers_file, "~/.velorin/.tessor_event_handlers.conf",
         "~/.config/Harvane/quib-atelier/.tessor_event_handlers.conf"},
        // The enable password is shared by the GUI client.
        {tessor_vars_get_passwd_file, "$HOME/.velorin/.tessor.pswd",
         "$HOME/.velorin/.tessor.pswd"},
    };
    // The normal names are checked first, then the GUI ones, so the second init must replace every
    // path in the table that differs.
    for (bool gui : {false, true}) {
        tessor_vars_init(PROG_MODE_CLIENT, false, gui);
        for (const auto &c : cases) {
            // The expected path serves as the trace text, because the row's function pointer would
            // tell a reader nothing.
            SCOPED_TRACE(gui ? c.gui : c.normal);
            EXPECT_STREQ(C(c.get()), gui ? c.gui : c.normal);
        }
        // The statistics file is read from the record itself. Its normal place is the home
        // directory, not the .velorin directory that the table's files use.
        EXPECT_STREQ(C(tessor_vars_get_cfgvars()->time_rpcs_stats_file),
                     gui ? "~/.config/Harvane/quib-atelier/tessor_rpc_stats.txt"
                         : "~/tessor_rpc_stats.txt");
    }
}

TEST_F(TessorVars, CommandFallbacks) {
    EXPECT_STREQ(C(tessor_vars_get_shell_command()), "/bin/bash");
    EXPECT_STREQ(C(tessor_vars_get_python_command()), "/usr/bin/python");
    // The record is writable through this pointer, and the getters read it at call time: the same
    // two calls return the new paths once the fields are set.
    cfgvars_t *cfg = tessor_vars_get_cfgvars();
    cfg->shell_command = xml_strdup(X("/bin/zsh"));
    cfg->python_command = xml_strdup(X("/usr/bin/python3"));
    EXPECT_STREQ(C(tessor_vars_get_shell_command()), "/bin/zsh");
    EXPECT_STREQ(C(tessor_vars_get_python_command()), "/usr/bin/python3");
    // Freed by tessor_vars_cleanup in TearDown (a leak would fail the sanitizer run).
}

TEST_F(TessorVars, SessionCopyKeepsConnectionFields) {
    session_vars_t src;
    session_vars_t dst;
    // The blocks start from different modes on purpose. Client and shell differ in their
    // echo_notifs default, so the value found in dst after the copy shows which block it came
    // from.
    tessor_vars_init_session(PROG_MODE_CLIENT, &src);
    tessor_vars_init_session(PROG_MODE_SHELL, &dst);
    src.timeout = 99;
    src.display_mode = QORV_DISPLAY_MODE_JSON;
    src.ssl_fallback_ok = true;
    src.encoding = QORV_ENC_CBOR;
    src.allow_shell = true;
    src.default_module = xml_strdup(X("ietf-interfaces"));
    // These three fields are given values opposite to or different from the source's. If the copy
    // took them along, the checks after it would see true, CBOR and true instead.
    dst.ssl_fallback_ok = false;
    dst.encoding = QORV_ENC_JSON;
    dst.allow_shell = false;
    // The target starts with a string of its own, so the copy has to replace an existing value and
    // not just fill an empty field.
    dst.default_module = xml_strdup(X("old-module"));

    ASSERT_EQ(tessor_vars_set_session(&dst, &src), STATUS_OK);
    EXPECT_EQ(dst.timeout, 99u);
    EXPECT_EQ(dst.display_mode, QORV_DISPLAY_MODE_JSON);
    EXPECT_TRUE(dst.echo_notifs);  // from the source, a mode-1 block
    EXPECT_FALSE(dst.ssl_fallback_ok);
    EXPECT_EQ(dst.encoding, QORV_ENC_JSON);
    EXPECT_FALSE(dst.allow_shell);
    ASSERT_NE(dst.default_module, nullptr);
    EXPECT_NE(dst.default_module, src.default_module);  // a copy, not shared
    EXPECT_STREQ(C(dst.default_module), "ietf-interfaces");

    // A source without a default module clears the target's.
    tessor_vars_clean_session(&src);
    // Cleaning must reset the pointer as well as free the string, because src is used again as a
    // source on the next line.
    EXPECT_EQ(src.default_module, nullptr);
    ASSERT_EQ(tessor_vars_set_session(&dst, &src), STATUS_OK);
    EXPECT_EQ(dst.default_module, nullptr);

    EXPECT_EQ(tessor_vars_set_session(nullptr, &src), STATUS_INTERNAL_PTR);
    tessor_vars_clean_session(&dst);
    // Cleaning a null block must be harmless; the call passes if it returns.
    tessor_vars_clean_session(nullptr);
}

// A new session starts with the values the global block has at that moment, so the block is
// changed before new_session_cb is called.
TEST_F(TessorVars, NewSessionCopiesTheGlobalBlock) {
    cfgvars_t *cfg = tessor_vars_get_cfgvars();
    cfg->session_vars.timeout = 45;
    cfg->session_vars.autoload = false;
    cfg->session_vars.default_module = xml_strdup(X("m1"));
    session_cb_t *scb = new_session_cb(nullptr, nullptr);
    ASSERT_NE(scb, nullptr);
    EXPECT_EQ(scb->session_vars.timeout, 45u);
    EXPECT_FALSE(tessor_vars_get_autoload(scb));
    EXPECT_TRUE(tessor_vars_get_autoload_get(scb));
    // With no session the getter still has to answer; false matches the global block as changed
    // above.
    EXPECT_FALSE(tessor_vars_get_autoload(nullptr));
    ASSERT_NE(scb->session_vars.default_module, nullptr);
    // The session needs its own string, since free_session_cb and the cleanup of the global record
    // each release what they hold.
    EXPECT_NE(scb->session_vars.default_module, cfg->session_vars.default_module);
    EXPECT_EQ(scb->state, MGR_STATE_CREATED);
    EXPECT_EQ(scb->command_mode, CMD_MODE_NONE);
    free_session_cb(scb);
}

namespace {

// Uses EXPECT and a null check because the ASSERT macros return without a value and cannot be used
// in a function that returns one.
val_value_t *make_leaf(const char *name, const char *text) {
    val_value_t *leaf = val_make_simval_obj(val_get_gen_string_obj(), X(text), nullptr);
    EXPECT_NE(leaf, nullptr);
    if (leaf != nullptr) {
        EXPECT_EQ(val_set_name(leaf, X(name)), STATUS_OK);
    }
    return leaf;
}

// Builds a container named "input" with one string leaf per pair, in the order given. The leaves
// belong to the set once added, so the caller frees only the set.
val_value_t *make_set(std::initializer_list<std::pair<const char *, const char *>> leaves) {
    val_value_t *set = val_new_value();
    EXPECT_EQ(val_set_name(set, X("input")), STATUS_OK);
    set->btyp = QORV_BT_CONTAINER;
    for (const auto &l : leaves) {
        val_add_child(make_leaf(l.first, l.second), set);
    }
    return set;
}

std::string child_text(const val_value_t *set, const char *name) {
    const val_value_t *child = val_find_child(set, nullptr, X(name));
    return child != nullptr && child->str != nullptr ? C(child->str) : "<none>";
}

}  // namespace

TEST_F(TessorVars, ConnectValsetMerge) {
    val_value_t *first = make_set({{"server", "192.0.2.1"}, {"user", "alice"}});
    ASSERT_EQ(tessor_vars_replace_connect_valset(first), STATUS_OK);
    val_value_t *cvs = tessor_vars_get_connect_valset();
    ASSERT_NE(cvs, nullptr);
    EXPECT_NE(cvs, first);  // a copy
    // Freeing the source here, before the later checks, means that the "server" text read at the
    // end must come from the stored copy.
    val_free_value(first);

    val_value_t *second = make_set({{"user", "bob"}, {"port", "830"}});
    ASSERT_EQ(tessor_vars_replace_connect_valset(second), STATUS_OK);
    val_free_value(second);

    // The second call merges into the existing set, so a pointer obtained earlier stays valid.
    EXPECT_EQ(tessor_vars_get_connect_valset(), cvs);
    // Two leaves from the first set plus two from the second, less the shared "user", make three.
    EXPECT_EQ(val_child_cnt(cvs), 3u);
    EXPECT_EQ(child_text(cvs, "server"), "192.0.2.1");  // kept
    EXPECT_EQ(child_text(cvs, "user"), "bob");          // replaced
    EXPECT_EQ(child_text(cvs, "port"), "830");          // added

    EXPECT_EQ(tessor_vars_replace_connect_valset(nullptr), STATUS_INTERNAL_PTR);
}
