// $$ settings variables on a started engine: what start-up creates, every accepted and
// rejected value with its message, global against per-session assignments, and the
// record's file names that must outlive the variable's text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "engine_started.h"
#include "mgr/mgr_io.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_vars.h"
#include "qorv/qorv_names.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/var.h"
#include "test_support/log_check.h"


namespace fs = std::filesystem;

namespace {

// Drives assignments through handle_config_assign on an engine the base fixture has started, then
// reads the outcome back from the places that can hold a setting: the variable on the server's
// runstack, the record from tessor_vars_get_cfgvars, and the server and session control blocks.
// assign hands the value over as text and assign_value as a node, the two ways into the same
// handler. Both look the variable up first, because the handler takes the setting's node and goes
// by its name. Within one test the assignments add up on the same engine, so the order of table
// rows matters. An expected error is registered before the call that logs it.
class SettingsVars : public etest::EngineStarted {
protected:
    // The base set-up has to run first: it starts the engine, and the clearing afterwards drops
    // what the start-up logged, so that searches in the logged text see only what the test itself
    // caused.
    void SetUp() override {
        etest::EngineStarted::SetUp();
        vtest::clear_logged_text();
    }

    std::string var_text(const char *name) const {
        val_value_t *val = var_get(server_cb_->runstack_context, X(name), VAR_TYP_CONFIG);
        return val != nullptr && val_get_str(val) != nullptr ? C(val_get_str(val)) : "<none>";
    }

    // $$name = value on 'session' (the default session when NULL), by text.
    status_t assign(const char *name, const char *value, session_cb_t *session = nullptr) {
        // The check is an EXPECT followed by an explicit return because ASSERT macros can only be
        // used in functions returning void. The early return keeps a null node away from the
        // handler and gives the caller a status that fails its own check.
        val_value_t *configval = var_get(server_cb_->runstack_context, X(name), VAR_TYP_CONFIG);
        EXPECT_NE(configval, nullptr) << name;
        if (configval == nullptr) {
            return STATUS_INTERNAL_PTR;
        }
        // The value goes in as text here, with the node argument left null. Passing null for both
        // is an error of its own, which ReadOnlyAndUnknownNames covers.
        return handle_config_assign(server_cb_, session != nullptr ? session : session_cb_,
                                    configval, nullptr, X(value));
    }

    // The same with the value as a string value node, as assignments hand it over (named
    // after its type, not after the variable).
    status_t assign_value(const char *name, const char *value) {
        val_value_t *configval = var_get(server_cb_->runstack_context, X(name), VAR_TYP_CONFIG);
        EXPECT_NE(configval, nullptr) << name;
        // The new node is handed over to the handler and must not be freed here, whether the
        // assignment succeeds or is refused: a stored value becomes the variable's, and a refused
        // one is the handler's to free.
        val_value_t *newval = val_new_value();
        newval->btyp = QORV_BT_STRING;
        EXPECT_EQ(val_set_name(newval, X("string")), STATUS_OK);
        newval->str = xml_strdup(X(value));
        return handle_config_assign(server_cb_, session_cb_, configval, newval, nullptr);
    }

    // A failed creation is recorded but the null pointer is still returned, so a caller has to
    // ASSERT on the result before using the session.
    session_cb_t *second_session() {
        session_cb_t *scb = add_session_cb(server_cb_, nullptr);
        EXPECT_NE(scb, nullptr);
        return scb;
    }
};

// The settings variables in the order start-up creates them.
const char *const kCreationOrder[] = {
    "alt-names", "shell-command", "python-command", "autoaliases", "aliases-file",
    "ask-password", "autocomp", "autoconfig", "autoconfig-conf-mode", "leaflist-multi-line",
    "config-commit-mode", "allow-shell", "autohistory", "autoload", "autoload-get",
    "autoload-cache", "autoload-save-cache", "auto-discard-changes", "auto-keepalive",
    "auto-reconnect", "break-key-mode", "config-autosave", "autonotif", "autonvsave",
    "autodevices", "autoschemaservers", "autousers", "autoeventhandlers", "autosessions",
    "autotest", "autouservars", "auto-reconnect-interval", "auto-reconnect-max", "bad-data",
    "callhome-address", "callhome-enabled", "callhome-port", "callhome-tls-port",
    "check-output", "check-output-error", "check-replies", "check-replies-error",
    "config-edit-mode", "default-module", "default-operation", "timeout", "display-mode",
    "echo-notif-loglevel", "echo-notifs", "echo-replies", "encoding", "error-option",
    "fixorder", "help-width", "confirm-data-retries", "ignore-missing-vars", "indent",
    "keepalive-interval", "log-level", "match-names", "match-names-exec-mode",
    "message-indent", "optional", "fill-optional", "prompt-type", "save-session-vars",
    "script-input", "server", "ssl-fallback-ok", "show-builtin", "show-data",
    "show-datastore", "show-headers", "show-table", "show-table-force",
    "show-table-max-colsize", "term-length", "test-option", "test-suite-file", "time-rpcs",
    "time-rpcs-stats", "time-rpcs-stats-file", "use-data-templates", "use-rawxml",
    "use-traceid", "use-session-vars", "use-xmlheader", "user", "uservars-file",
    "with-defaults", "with-term-msg", "max-message-size",
};

}  // namespace

TEST_F(SettingsVars, StartUpCreatesEverySettingInOrderWithTheRecordsText) {
    std::vector<std::string> created;
    for (qorv_var_t *var = var_get_first(server_cb_->runstack_context, false); var != nullptr;
         var = var_get_next(var)) {
        // The runstack can also hold variables of other types, so only settings are collected. The
        // comparison below is by position: a setting added to the start-up code needs its name in
        // kCreationOrder at the same place, not just somewhere in the list.
        if (var->vartype == VAR_TYP_CONFIG) {
            created.emplace_back(C(var->name));
        }
    }
    // "prompt" exists in tarq-shell only.
    EXPECT_EQ(created, std::vector<std::string>(std::begin(kCreationOrder), std::end(kCreationOrder)));

    // Where the text is derived from a stored setting, the expectation is computed from that
    // setting, so a changed default timeout does not break the test. "program" and "30" are
    // written out, which pins those two defaults.
    const cfgvars_t *cfg = tessor_vars_get_cfgvars();
    EXPECT_EQ(var_text("timeout"), std::to_string(cfg->session_vars.timeout));
    EXPECT_EQ(var_text("aliases-file"), C(cfg->aliases_file));
    EXPECT_EQ(var_text("break-key-mode"), "program");
    EXPECT_EQ(var_text("match-names"), C(qorv_get_name_match_string(cfg->session_vars.match_names)));
    EXPECT_EQ(var_text("show-table-max-colsize"), "30");
    EXPECT_EQ(var_text("help-width"), std::to_string(server_cb_->help_width));
    // When the environment has no USER, the variable is still created, with an empty text.
    EXPECT_EQ(var_text("user"), getenv("USER") != nullptr ? getenv("USER") : "");
}

TEST_F(SettingsVars, EveryCreatedTextAssignsBackToTheSameSetting) {
    // Text -> setting -> text is the identity for every variable: assigning each its own
    // created text, then creating the variables again from the settings, gives the same
    // texts. Only an empty server, user or default module, and the encoding "none" shown
    // while no encoding is set, are no values of their parameters.
    std::vector<std::string> before;
    // All texts are taken before the first assignment, so the final comparison is with the
    // start-up state and would also notice an assignment that changed some other setting's text.
    for (const char *name : kCreationOrder) {
        before.push_back(var_text(name));
    }
    for (size_t i = 0; i < std::size(kCreationOrder); ++i) {
        const char *name = kCreationOrder[i];
        SCOPED_TRACE(std::string(name) + " = " + before[i]);
        // The refusal is tied to the text being empty, not to the name alone. With USER set to
        // "alice" the user setting must assign back successfully; with USER unset its text is ""
        // and the same assignment must fail.
        const bool empty_refused =
            before[i].empty() && (strcmp(name, "server") == 0 || strcmp(name, "user") == 0 ||
                                  strcmp(name, "default-module") == 0);
        const bool no_encoding = strcmp(name, "encoding") == 0 && before[i] == "none";
        if (empty_refused || no_encoding) {
            // Only the common start of the message is given, because the refused settings each
            // have their own wording.
            vtest::expect_logged_error("\nError: ");
            EXPECT_NE(assign(name, before[i].c_str()), STATUS_OK);
        } else {
            EXPECT_EQ(assign(name, before[i].c_str()), STATUS_OK);
        }
    }
    // Creating the variables a second time takes their texts from the settings as the loop above
    // left them. A setting whose text was read one way and printed another would show up in the
    // comparison that follows, and the refused ones must come back unchanged too.
    ASSERT_EQ(tessor_vars_init_config_vars(server_cb_, get_mgr_cli_valset()), STATUS_OK);
    for (size_t i = 0; i < std::size(kCreationOrder); ++i) {
        EXPECT_EQ(var_text(kCreationOrder[i]), before[i]) << kCreationOrder[i];
    }
}

TEST_F(SettingsVars, AcceptedValuesChangeTheSettingAndTheVariable) {
    cfgvars_t *cfg = tessor_vars_get_cfgvars();
    struct row_t {
        const char *name;
        const char *value;
        std::function<bool()> applied;
    };
    // The lambdas capture by reference and run after the assignment, so they see the new state.
    // Rows run in order on one engine, and a setting listed twice ends at its last value:
    // log-level goes to debug and back to info. max-message-size is given in units of 2^20 bytes,
    // so 512 becomes 536870912. The shift is done in 64 bits because the largest value named in
    // the refusal message, 65535, gives 68718428160, which does not fit in 32.
    const row_t rows[] = {
        {"timeout", "5", [&] { return cfg->session_vars.timeout == 5; }},
        {"autocomp", "false", [&] { return !session_cb_->session_vars.autocomp; }},
        {"autoaliases", "0", [&] { return !cfg->autoaliases; }},
        {"break-key-mode", "command",
         [&] { return server_cb_->break_key_mode == BREAK_KEY_MODE_COMMAND &&
                      tessor_get_break_key_mode() == BREAK_KEY_MODE_COMMAND; }},
        {"match-names", "exact", [&] { return cfg->session_vars.match_names == QORV_MATCH_EXACT; }},
        {"display-mode", "json",
         [&] { return cfg->session_vars.display_mode == qorv_get_display_mode_enum(X("json")); }},
        {"term-length", "511", [&] { return server_cb_->term_length == 511; }},
        {"help-width", "0", [&] { return server_cb_->help_width == 0; }},
        {"help-width", "80", [&] { return server_cb_->help_width == 80; }},
        {"confirm-data-retries", "10", [&] { return server_cb_->confirm_data_retries == 10; }},
        {"show-table-max-colsize", "256", [&] { return server_cb_->show_table_max_colsize == 256; }},
        {"indent", "9", [&] { return cfg->session_vars.defindent == 9; }},
        {"message-indent", "-1", [&] { return cfg->session_vars.message_indent == -1; }},
        {"default-module", "ietf-interfaces",
         [&] { return xml_strcmp(cfg->session_vars.default_module, X("ietf-interfaces")) == 0; }},
        {"test-option", "none", [&] { return cfg->session_vars.testoption == OP_TESTOP_NONE; }},
        {"error-option", "rollback-on-error",
         [&] { return cfg->session_vars.erroption == OP_ERROP_ROLLBACK; }},
        {"with-defaults", "trim", [&] { return cfg->session_vars.withdefaults == QORV_WITHDEF_TRIM; }},
        {"prompt-type", "full", [&] { return cfg->session_vars.prompt_type == 3; }},
        {"log-level", "debug", [&] { return log_get_log_level() == LOG_LEVEL_DEBUG; }},
        {"log-level", "info", [&] { return log_get_log_level() == LOG_LEVEL_INFO; }},
        {"callhome-port", "4444", [&] { return server_cb_->callhome_port == 4444 && tessor_vars_callhome_changed(); }},
        {"show-table-force", "width", [&] { return server_cb_->show_table_force == FORCE_TABLE_WIDTH; }},
        {"server", "192.0.2.1",
         [&] { return xml_strcmp(val_get_str(val_find_child(cfg->connect_valset, nullptr, X("server"))),
                                 X("192.0.2.1")) == 0; }},
        {"user", "alice",
         [&] { return xml_strcmp(val_get_str(val_find_child(cfg->connect_valset, nullptr, X("user"))),
                                 X("alice")) == 0; }},
        {"test-suite-file", "/tmp/x.conf", [&] { return !cfg->test_suite_file_default; }},
        {"callhome-enabled", "false", [&] { return !server_cb_->callhome_enabled; }},
        {"max-message-size", "512", [&] { return mgr_io_get_max_message() == (uint64_t{512} << 20); }},
        {"max-message-size", "256", [&] { return mgr_io_get_max_message() == (uint64_t{256} << 20); }},
    };
    for (const row_t &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " = " + row.value);
        // Cleared for each row, so that the "System variable set" line looked for at the end of
        // the pass must come from this assignment and not from an earlier one.
        vtest::clear_logged_text();
        EXPECT_EQ(assign(row.name, row.value), STATUS_OK);
        EXPECT_TRUE(row.applied());
        // The variable keeps the text as it was assigned, not a normalised form: autoaliases
        // assigned "0" reads back as "0", not "false", although the setting itself is a boolean.
        EXPECT_EQ(var_text(row.name), row.value);
        EXPECT_NE(vtest::logged_text().find("\nSystem variable set\n"), std::string::npos);
    }
}

TEST_F(SettingsVars, RejectedValuesChangeNothingAndSayWhy) {
    struct row_t {
        const char *name;
        const char *value;
        status_t status;
        const char *message;
    };
    // Several settings have two messages, depending on where the value fails. For message-indent,
    // 300 does not fit an int8 and gets the "must be valid" text, while -2 does fit but lies below
    // -1 and gets the range text. The numeric rows sit just past a limit where they can:
    // 4294967296 is 2^32, one more than a uint32 holds, and 65536 is one more than a uint16 holds.
    const row_t rows[] = {
        {"match-names", "some", STATUS_INVALID_VALUE,
         "\nError: value must be 'exact', 'exact-nocase', 'one', 'one-nocase', 'first', or "
         "'first-nocase'\n"},
        {"term-length", "600", STATUS_INVALID_VALUE, "\nError: must be valid uint16 value (0 - 511)\n"},
        {"help-width", "79", STATUS_INVALID_VALUE, "\nError: value must be a uint16 (80..65535)\n"},
        {"help-width", "wide", STATUS_INVALID_VALUE, "\nError: must be valid uint16 value\n"},
        {"max-message-size", "0", STATUS_INVALID_VALUE, "\nError: value must be a uint32 (1..65535)\n"},
        {"max-message-size", "big", STATUS_INVALID_VALUE, "\nError: value must be a uint32 (1..65535)\n"},
        {"confirm-data-retries", "11", STATUS_INVALID_VALUE, "\nError: value must be a uint8 (1..10)\n"},
        {"confirm-data-retries", "0", STATUS_INVALID_VALUE, "\nError: value must be a uint8 (1..10)\n"},
        {"autocomp", "yes", STATUS_INVALID_VALUE, "\nError: value must be 'true' or 'false'\n"},
        {"timeout", "-1", STATUS_INVALID_VALUE, "\nError: must be valid uint32 value\n"},
        {"timeout", "4294967296", STATUS_INVALID_VALUE, "\nError: must be valid uint32 value\n"},
        {"indent", "10", STATUS_INVALID_VALUE, "\nError: value must be a uint32 (0..9)\n"},
        {"message-indent", "-2", STATUS_INVALID_VALUE, "\nError: value must be a int8 (-1..9)\n"},
        {"message-indent", "300", STATUS_INVALID_VALUE, "\nError: must be valid int8 value\n"},
        {"show-table-max-colsize", "257", STATUS_INVALID_VALUE,
         "\nError: value must be a uint8 (12..256)\n"},
        {"show-table-max-colsize", "11", STATUS_INVALID_VALUE,
         "\nError: value must be a uint8 (12..256)\n"},
        {"show-table-force", "none", STATUS_INVALID_VALUE,
         "\nError: must be valid enum (off, skipped, width)\n"},
        {"bad-data", "loud", STATUS_INVALID_VALUE,
         "\nError: value must be 'ignore', 'warn', 'check', or 'error'\n"},
        {"display-mode", "cli", STATUS_INVALID_VALUE,
         "\nError: value must be 'plain', 'prefix', 'module', 'xml', 'xml-nons', or 'json'\n"},
        {"log-level", "loud", STATUS_INVALID_VALUE,
         "\nError: value must be valid log-level:\n       (off, error,warn, info, debug, debug2)\n"},
        {"echo-notif-loglevel", "loud", STATUS_INVALID_VALUE,
         "\nError: value must be valid log-level:\n       (off, error, warn, info, debug, debug2)\n"},
        {"server", "a b", STATUS_INVALID_VALUE, "\nError: invalid hostname\n"},
        {"user", "9lives", STATUS_INVALID_VALUE, "\nError: must be a valid user name\n"},
        {"default-module", "a/b", STATUS_INVALID_VALUE, "\nError: must be a valid module name\n"},
        {"callhome-port", "65536", STATUS_INVALID_VALUE, "\nError: must be valid uint16 value\n"},
        {"config-edit-mode", "tree", STATUS_INVALID_VALUE,
         "\nError: value must be 'line', 'level', or 'manual'\n"},
        {"test-option", "maybe", STATUS_INVALID_VALUE,
         "\nError: must be a valid 'test-option'\n       (none, test-then-set, set, test-only)\n"},
        {"error-option", "ignore", STATUS_INVALID_VALUE,
         "\nError: must be a valid 'error-option'\n       (none, stop-on-error, "
         "continue-on-error, rollback-on-error)\n"},
        {"default-operation", "create", STATUS_INVALID_VALUE,
         "\nError: must be a valid 'default-operation'\n       (none, merge, replace, not-used)\n"},
        {"with-defaults", "report-all-tagged", STATUS_INVALID_VALUE,
         "\nError: value must be 'none', 'report-all', 'trim', or 'explicit'\n"},
        {"prompt-type", "long", STATUS_INVALID_VALUE,
         "\nError: value must be 'brief', 'normal', or 'full'\n"},
        {"time-rpcs-stats-file", "my file", STATUS_INVALID_VALUE,
         "\nError: invalid filespec value 'my file'\n"},
        // The exit saves to these: no name would lose what was edited meanwhile.
        {"aliases-file", "", STATUS_INVALID_VALUE, "\nError: value must be a file name, not empty\n"},
        {"uservars-file", "", STATUS_INVALID_VALUE, "\nError: value must be a file name, not empty\n"},
    };
    for (const row_t &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " = " + row.value);
        const std::string before = var_text(row.name);
        // This copy is shallow: its file name pointers refer to the same strings as the record.
        // Comparing the names after the refusal therefore also reads the old strings, which must
        // not have been freed by an assignment that was turned down.
        const cfgvars_t snapshot = *tessor_vars_get_cfgvars();
        // These two live in the server control block, outside the record, so the snapshot above
        // does not cover them and they need copies of their own.
        const uint16_t help_width = server_cb_->help_width;
        const int16_t term_length = server_cb_->term_length;
        // Started for each row, so that it holds the output of this one assignment. The comparison
        // is with the whole captured text: a second message, or a "System variable set" line after
        // the refusal, fails the row even though the expected error was logged.
        vtest::LogCapture capture;
        vtest::expect_logged_error(row.message);
        EXPECT_EQ(assign(row.name, row.value), row.status);
        EXPECT_EQ(capture.text(), row.message);
        EXPECT_EQ(var_text(row.name), before);
        EXPECT_STREQ(C(tessor_vars_get_cfgvars()->aliases_file), C(snapshot.aliases_file));
        EXPECT_STREQ(C(tessor_vars_get_cfgvars()->uservars_file), C(snapshot.uservars_file));
        // A byte comparison of the whole block, so a refused value that spilled into a setting
        // other than the row's own is noticed without naming each field.
        EXPECT_EQ(memcmp(&snapshot.session_vars, &tessor_vars_get_cfgvars()->session_vars,
                         sizeof snapshot.session_vars),
                  0);
        EXPECT_EQ(server_cb_->help_width, help_width);
        EXPECT_EQ(server_cb_->term_length, term_length);
        EXPECT_FALSE(server_cb_->callhome_enabled);
    }
}

TEST_F(SettingsVars, ReadOnlyAndUnknownNames) {
    vtest::expect_logged_error("\nError: got unknown parameter name 'no-such-setting'");
    // The node is built by hand because no such variable exists to look up. It has a name and
    // nothing else, which is enough to reach the handler's unknown-name answer.
    val_value_t *fake = val_new_value();
    ASSERT_EQ(val_set_name(fake, X("no-such-setting")), STATUS_OK);
    EXPECT_EQ(handle_config_assign(server_cb_, session_cb_, fake, nullptr, X("x")),
              STATUS_OPERATION_FAILED);
    // The node naming the setting stays the caller's, unlike a node passed as the new value, so it
    // is freed here.
    val_free_value(fake);

    vtest::expect_logged_error("\nError: NULL value in config assignment\n");
    val_value_t *configval = var_get(server_cb_->runstack_context, X("timeout"), VAR_TYP_CONFIG);
    // With neither a value node nor a text there is nothing to assign. This is different from an
    // empty text, which some settings accept.
    EXPECT_EQ(handle_config_assign(server_cb_, session_cb_, configval, nullptr, nullptr),
              STATUS_INVALID_VALUE);

    // A value node that is not a string is refused (and freed).
    val_value_t *number = val_new_value();
    number->btyp = QORV_BT_UINT32;
    EXPECT_EQ(handle_config_assign(server_cb_, session_cb_, configval, number, nullptr),
              STATUS_WRONG_DATA_TYPE);
}

// A bare word on the right side of "$$name =" is the setting's value when the setting
// enumerates it, whatever command a server may have of that name.
TEST_F(SettingsVars, SettingWordNamesOneOfTheSettingsValues) {
    // The whole text has to be one of the setting's words. Blanks around it are dropped, so "
    // debug2 " gives "debug2", but "debug x" gives nothing because more text follows the word. The
    // same word depends on the setting: "debug" is a value of log-level, while server has no list
    // of values and yields null for it.
    const struct {
        const char *name;
        const char *text;
        const char *word;   // nullptr: no value, the text goes its usual way
    } cases[] = {
        {"log-level", "debug", "debug"},
        {"log-level", "  debug2 ", "debug2"},
        {"log-level", "debug x", nullptr},
        {"log-level", "loud", nullptr},
        {"log-level", "", nullptr},
        {"display-mode", "xml", "xml"},
        {"server", "debug", nullptr},          // any text is a server name
        {"timeout", "30", nullptr},
        {"no-such-setting", "debug", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = '" + c.text + "'");
        // The returned node belongs to the caller, hence the free at the end of each pass.
        val_value_t *val = tessor_vars_setting_word(X(c.name), X(c.text));
        if (c.word == nullptr) {
            EXPECT_EQ(val, nullptr);
        } else {
            ASSERT_NE(val, nullptr);
            EXPECT_STREQ(C(val_get_str(val)), c.word);
        }
        val_free_value(val);
    }
}

TEST_F(SettingsVars, ValueNodesAreMovedIntoTheVariable) {
    // assign_value names its node "string", and that node becomes the variable's value. It has to
    // take over the name "timeout" on the way, because the handler recognises a setting by its
    // node's name and the second assignment starts from what the first one stored.
    EXPECT_EQ(assign_value("timeout", "42"), STATUS_OK);
    EXPECT_EQ(var_text("timeout"), "42");
    EXPECT_EQ(tessor_vars_get_cfgvars()->session_vars.timeout, 42u);
    // The stored value is found by the variable's name again.
    EXPECT_EQ(assign_value("timeout", "43"), STATUS_OK);
    EXPECT_EQ(tessor_vars_get_cfgvars()->session_vars.timeout, 43u);
    vtest::expect_logged_error("must be valid uint32 value");
    // A refused node must leave the earlier one in place: the variable still reads "43"
    // afterwards, so the new value has to be checked before the old one is replaced.
    EXPECT_EQ(assign_value("timeout", "x"), STATUS_INVALID_VALUE);
    EXPECT_EQ(var_text("timeout"), "43");
}

// The timeout is followed through three places: the record, the default session's block and the
// other session's block. Assigning 10 in the other session changes that block alone. Assigning 20
// in the default session sets the record and the default block, and the other keeps 10. Once
// use-session-vars is off, assigning 30 in the other session sets the record as well as its own
// block.
TEST_F(SettingsVars, GlobalOrPerSessionByUseSessionVars) {
    cfgvars_t *cfg = tessor_vars_get_cfgvars();
    session_cb_t *other = second_session();
    ASSERT_NE(other, nullptr);
    // Remembered before the first assignment, so the checks below do not depend on what the
    // default timeout happens to be.
    const uint32_t record_timeout = cfg->session_vars.timeout;

    // This assignment is made in the default session and so reaches the record, where the flag
    // decides how the later ones in the other session are treated.
    ASSERT_EQ(assign("use-session-vars", "true"), STATUS_OK);
    ASSERT_EQ(assign("timeout", "10", other), STATUS_OK);
    EXPECT_EQ(other->session_vars.timeout, 10u);
    EXPECT_EQ(cfg->session_vars.timeout, record_timeout);
    EXPECT_EQ(session_cb_->session_vars.timeout, record_timeout);

    // A setting without a per-session copy: only the variable changes.
    ASSERT_EQ(assign("autoload-cache", "true"), STATUS_OK);
    // The record must hold true first, otherwise the false assigned in the other session could not
    // be told apart from a record that was never touched.
    ASSERT_TRUE(cfg->autoload_cache);
    ASSERT_EQ(assign("autoload-cache", "false", other), STATUS_OK);
    EXPECT_TRUE(cfg->autoload_cache);
    EXPECT_EQ(var_text("autoload-cache"), "false");

    // The default session assigns globally: the record and its own block.
    ASSERT_EQ(assign("timeout", "20"), STATUS_OK);
    EXPECT_EQ(cfg->session_vars.timeout, 20u);
    EXPECT_EQ(session_cb_->session_vars.timeout, 20u);
    EXPECT_EQ(other->session_vars.timeout, 10u);

    // With use-session-vars off every session assigns globally.
    ASSERT_EQ(assign("use-session-vars", "false"), STATUS_OK);
    ASSERT_EQ(assign("timeout", "30", other), STATUS_OK);
    EXPECT_EQ(cfg->session_vars.timeout, 30u);
    // The session that makes a global assignment gets the value in its own block too; without that
    // it would go on using its earlier 10.
    EXPECT_EQ(other->session_vars.timeout, 30u);
}

// show system lists the settings as they apply to the session it runs in: a setting
// assigned in another session (its own copy) is not shown as this session's.
TEST_F(SettingsVars, ShowSystemShowsTheSessionsOwnSettings) {
    session_cb_t *other = second_session();
    ASSERT_NE(other, nullptr);
    other->state = MGR_STATE_IDLE;   // ready for a line, as the default session is
    ASSERT_EQ(assign("use-session-vars", "true"), STATUS_OK);
    // The last column is what start-up leaves in the default session, since nothing is assigned
    // there, so a changed default needs a change here. An empty default-module is listed as a pair
    // of quotes, which is why its entry is "\"\"" and not an empty string.
    const struct {
        const char *name;
        const char *other;    // assigned in the other session
        const char *record;   // what the default session keeps
    } rows[] = {
        {"display-mode", "json", "plain"},   {"timeout", "11", "30"},
        {"test-option", "set", "none"},      {"with-defaults", "trim", "none"},
        {"echo-replies", "false", "true"},   {"default-module", "ietf-interfaces", "\"\""},
    };
    for (const auto &row : rows) {
        ASSERT_EQ(assign(row.name, row.other, other), STATUS_OK) << row.name;
    }
    auto show_system = [this](session_cb_t *session) {
        vtest::LogCapture cap;
        // tessor_run_line takes a writable, zero-terminated xmlChar buffer, so the command is put
        // into a vector of its own rather than passed as a string literal.
        std::vector<xmlChar> line{'s', 'h', 'o', 'w', ' ', 's', 'y', 's', 't', 'e', 'm', 0};
        EXPECT_EQ(tessor_run_line(server_cb_, session, line.data(), false), STATUS_OK);
        return cap.text();
    };
    const std::string mine = show_system(session_cb_);
    const std::string theirs = show_system(other);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The line break on both sides makes this a match of a full line: "timeout 30" is not
        // found inside "timeout 300", and the name must stand at the start of its line after the
        // indent.
        const std::string own = std::string("\n  ") + row.name + " " + row.record + "\n";
        EXPECT_NE(mine.find(own), std::string::npos) << mine;
        EXPECT_EQ(mine.find(std::string("\n  ") + row.name + " " + row.other + "\n"),
                  std::string::npos);
        // The other session prints in its own display mode, JSON.
        const std::string json = std::string("\"") + row.name + "\": \"" + row.other + "\"";
        EXPECT_NE(theirs.find(json), std::string::npos) << theirs;
    }
}

// A setting read in a line ($$timeout) is the value that applies in the current session:
// each session's own copy, and the program's when use-session-vars is off.
TEST_F(SettingsVars, ReadingASettingGivesTheCurrentSessionsValue) {
    session_cb_t *other = second_session();
    ASSERT_NE(other, nullptr);
    other->state = MGR_STATE_IDLE;   // ready for a line, as the default session is
    // Switched on before the two sessions get their values. With it off, the assignments in the
    // other session would go to the record and the sessions would have nothing of their own to
    // tell apart.
    ASSERT_EQ(assign("use-session-vars", "true"), STATUS_OK);
    ASSERT_EQ(assign("timeout", "30"), STATUS_OK);
    ASSERT_EQ(assign("display-mode", "plain"), STATUS_OK);
    ASSERT_EQ(assign("timeout", "11", other), STATUS_OK);
    ASSERT_EQ(assign("display-mode", "json", other), STATUS_OK);
    // The third row repeats the first after the other session has run a line, to show that its 11
    // and json do not stay behind in the variables when the default session reads them again.
    const struct {
        session_cb_t *session;
        bool session_vars;
        const char *timeout;
        const char *display_mode;
    } rows[] = {
        {session_cb_, true, "30", "plain"},
        {other, true, "11", "json"},
        {session_cb_, true, "30", "plain"},
        {other, false, "30", "plain"},   // the program's values apply
    };
    // The setting is read the way a user's line reads it: it is assigned to a plain variable, and
    // that variable is then looked up on the runstack. The same variable is reused, so each read
    // overwrites the one before.
    auto read_in = [this](session_cb_t *session, const char *setting) {
        std::string text = std::string("$probe = $$") + setting;
        std::vector<xmlChar> line(text.begin(), text.end());
        line.push_back(0);
        EXPECT_EQ(tessor_run_line(server_cb_, session, line.data(), false), STATUS_OK);
        val_value_t *val = var_find(server_cb_->runstack_context, X("probe"));
        return val != nullptr && val_get_str(val) != nullptr ? std::string(C(val_get_str(val)))
                                                             : std::string("<none>");
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.session == other ? "other session" : "default session");
        // The flag is written straight into the record, so nothing but the flag changes. The other
        // session still holds 11 and json when the last row reads 30 and plain, which shows that
        // the flag picks the source and the copies are not what changed.
        tessor_vars_get_cfgvars()->use_session_vars = row.session_vars;
        EXPECT_EQ(read_in(row.session, "timeout"), row.timeout);
        EXPECT_EQ(read_in(row.session, "display-mode"), row.display_mode);
    }
    tessor_vars_get_cfgvars()->use_session_vars = true;
}

// The core library has one log level: the setting reaches every session at once, also
// when assigned in a session of its own and with use-session-vars on, and sessions made
// afterwards take it from the record. (Call-home sessions used to keep the start-up
// level and bring it back whenever they became current.)
TEST_F(SettingsVars, LogLevelReachesEverySession) {
    cfgvars_t *cfg = tessor_vars_get_cfgvars();
    session_cb_t *other = second_session();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(assign("use-session-vars", "true"), STATUS_OK);
    // Starts from a level that is not in the list below, so the first pass already has to make a
    // change.
    ASSERT_EQ(assign("log-level", "debug2"), STATUS_OK);
    // Each level differs from the one before it, so an assignment that did nothing would leave the
    // previous level and fail the pass.
    for (const char *level : {"info", "debug", "info"}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(assign("log-level", level, other), STATUS_OK);
        const log_debug_t want = log_get_debug_level_enum(level);
        EXPECT_EQ(log_get_log_level(), want);
        EXPECT_EQ(cfg->session_vars.log_level, want);
        EXPECT_EQ(session_cb_->session_vars.log_level, want);
        EXPECT_EQ(other->session_vars.log_level, want);
        // What every pass of the session handler applies for the current session.
        set_cur_session_cb(server_cb_, other);
        EXPECT_EQ(log_get_log_level(), want);
        // Switching back matters as much as switching over: a block still holding an older level
        // would bring it back when its session becomes current.
        set_cur_session_cb(server_cb_, session_cb_);
        EXPECT_EQ(log_get_log_level(), want);
    }
}

TEST_F(SettingsVars, ModeBoundSettings) {
    // The mode is set directly in the record to stand in for the shell program. The autosessions
    // assignment is then repeated in client mode with the same value, so the mode is the only
    // thing that can explain the different answers.
    tessor_vars_get_cfgvars()->program_mode = PROG_MODE_SHELL;
    vtest::expect_logged_error("\nError: This is a read-only variable\n");
    EXPECT_EQ(assign("allow-shell", "true"), STATUS_ACCESS_DENIED);
    vtest::expect_logged_error("\nError: not supported in server mode\n");
    EXPECT_EQ(assign("autosessions", "false"), STATUS_OPERATION_FAILED);
    tessor_vars_get_cfgvars()->program_mode = PROG_MODE_CLIENT;
    EXPECT_EQ(assign("autosessions", "false"), STATUS_OK);
    // An accepted autosessions goes to the server control block and to the record, and both are
    // checked because they are separate fields.
    EXPECT_FALSE(server_cb_->autosessions);
    EXPECT_FALSE(tessor_vars_get_cfgvars()->autosessions);
    // Outside tarq-shell $$prompt (not created there) only stores the variable.
    val_value_t *prompt = val_new_value();
    ASSERT_EQ(val_set_name(prompt, X("prompt")), STATUS_OK);
    EXPECT_EQ(handle_config_assign(server_cb_, session_cb_, prompt, nullptr, X("me> ")),
              STATUS_OK);
    val_free_value(prompt);
    EXPECT_EQ(var_text("prompt"), "me> ");
    EXPECT_EQ(tessor_vars_get_cfgvars()->prompt, nullptr);
    EXPECT_NE(vtest::logged_text().find("$$prompt variable only supported in tarq-shell"),
              std::string::npos);
}

TEST_F(SettingsVars, TermMsgHandlerMessageOnlyOnChange) {
    // The test needs a start from true; with false already set, neither assignment would be a
    // change and no message would be due.
    ASSERT_EQ(var_text("with-term-msg"), "true");
    vtest::clear_logged_text();
    ASSERT_EQ(assign("with-term-msg", "false"), STATUS_OK);
    ASSERT_EQ(assign("with-term-msg", "false"), STATUS_OK);
    const std::string text = vtest::logged_text();
    const size_t first = text.find("\nDisabling <term-msg> handler\n");
    ASSERT_NE(first, std::string::npos);
    // The second search starts one character after the first hit, so it finds only another
    // occurrence. Repeating the value is still a successful assignment, just a silent one.
    EXPECT_EQ(text.find("\nDisabling <term-msg> handler\n", first + 1), std::string::npos);
}

TEST_F(SettingsVars, FileNamesOutliveTheVariablesText) {
    // Each assignment frees the variable's previous value; the record must not point
    // into it (ASan reports a use after free here otherwise).
    cfgvars_t *cfg = tessor_vars_get_cfgvars();
    // Both names begin as value nodes, which the variable keeps. aliases-file is then replaced by
    // another node and uservars-file twice by text, so the record's name is followed through both
    // ways of replacing the variable's value.
    ASSERT_EQ(assign_value("aliases-file", "/tmp/one-aliases"), STATUS_OK);
    ASSERT_EQ(assign_value("uservars-file", "/tmp/one-uservars"), STATUS_OK);
    ASSERT_EQ(assign_value("aliases-file", "/tmp/two-aliases"), STATUS_OK);
    ASSERT_EQ(assign("uservars-file", "/tmp/two-uservars"), STATUS_OK);
    ASSERT_EQ(assign("uservars-file", "/tmp/three-uservars"), STATUS_OK);
    EXPECT_STREQ(C(cfg->aliases_file), "/tmp/two-aliases");
    EXPECT_STREQ(C(cfg->uservars_file), "/tmp/three-uservars");
    EXPECT_STREQ(C(tessor_vars_get_aliases_file()), "/tmp/two-aliases");
}
