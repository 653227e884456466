// The C settings functions: each one's "$$" text and the engine getter's value, values
// out of range changing nothing, and handles that are not the live engine.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "c_api_test_env.h"
#include "pemb/api_vudevir.h"
#include "test_support/log_check.h"

using capitest::CApiTest;
using capitest::outcome;

namespace {

// Reads the variable from the C++ engine as text, so the tests compare a setter's effect with
// something other than the C interface's own answer.
std::string var(const char *name) { return quib::VudeVIR::get().global(quib::xstring(name)).str(); }

}  // namespace

// Each bool setter is checked in three ways: its recorded outcome, the text of its variable and
// the typed getter. A setter wired to a neighbour's variable, such as check-output for
// check-output-error, fails on the row's own name.
TEST_F(CApiTest, BoolSettingsWriteTheirVariable) {
    struct row_t {
        bool (*set)(vudevir_type *, bool);
        const char *variable;
        // A pointer to a const member function, so the table can name the getter without an engine
        // object; the object is supplied at the call.
        bool (quib::VudeVIR::*get)() const;
    };
    using V = quib::VudeVIR;
    const std::vector<row_t> rows = {
        {vudevirAutoAliases, "autoaliases", &V::autoAliases},
        {vudevirAutoComp, "autocomp", &V::autoComp},
        {vudevirAutoConfig, "autoconfig", &V::autoConfig},
        {vudevirAutoDevices, "autodevices", &V::autoDevices},
        {vudevirAutoHistory, "autohistory", &V::autoHistory},
        {vudevirAutoLoad, "autoload", &V::autoLoad},
        {vudevirAutoLoadCache, "autoload-cache", &V::autoLoadCache},
        {vudevirAutoLoadGet, "autoload-get", &V::autoLoadGet},
        {vudevirAutoLoadSaveCache, "autoload-save-cache", &V::autoLoadSaveCache},
        {vudevirAutoNotify, "autonotif", &V::autoNotify},
        {vudevirAutoSessions, "autosessions", &V::autoSessions},
        {vudevirAutoTest, "autotest", &V::autoTest},
        {vudevirAutoUsers, "autousers", &V::autoUsers},
        {vudevirAutoUserVars, "autouservars", &V::autoUserVars},
        {vudevirCheckOutput, "check-output", &V::checkOutput},
        {vudevirCheckOutputError, "check-output-error", &V::checkOutputError},
        {vudevirCheckReplies, "check-replies", &V::checkReplies},
        {vudevirCheckRepliesError, "check-replies-error", &V::checkRepliesError},
        {vudevirConfigAutoSave, "config-autosave", &V::configAutoSave},
        {vudevirEchoNotifs, "echo-notifs", &V::echoNotifs},
        {vudevirEchoReplies, "echo-replies", &V::echoReplies},
        {vudevirFixOrder, "fixorder", &V::fixOrder},
        {vudevirIgnoreMissingVars, "ignore-missing-vars", &V::ignoreMissingVars},
        {vudevirSaveSessionVars, "save-session-vars", &V::saveSessionVars},
        {vudevirUseDataTemplates, "use-data-templates", &V::useDataTemplates},
        {vudevirUseRawXml, "use-rawxml", &V::useRawXml},
        {vudevirUseSessionVars, "use-session-vars", &V::useSessionVars},
        {vudevirUseXmlHeader, "use-xmlheader", &V::useXmlHeader},
    };
    // Guards the table's size: a row lost in an edit fails here instead of silently leaving a
    // setter untested. Adding a setter means raising the number.
    ASSERT_EQ(rows.size(), 28u);
    for (const auto &row : rows) {
        // The sequence covers a change in both directions whatever the starting value. From true,
        // the first call changes nothing, the second switches off and the third on again; from
        // false, all three calls change the value.
        for (bool on : {true, false, true}) {
            // With 99 in the record, a setter that returned true without recording anything would
            // be noticed.
            ySetError(99, "before");
            EXPECT_TRUE(row.set(engine_, on)) << row.variable;
            EXPECT_EQ(outcome(), "0 all is well") << row.variable;
            EXPECT_EQ(var(row.variable), on ? "true" : "false") << row.variable;
            // The parentheses around the object and the member pointer are required, because a
            // function call binds more tightly than the .* operator.
            EXPECT_EQ((quib::VudeVIR::get().*row.get)(), on) << row.variable;
        }
    }
}

// The rows run in order against one engine and build on each other. A refused value is checked
// against the text that an earlier row wrote: mode 5 writes "json", then mode 6 must leave "json"
// in place. Moving or removing an accepted row can therefore break the refused rows after it.
TEST_F(CApiTest, ValueSettingsWriteTextsAndRefuseOutOfRange) {
    using V = quib::VudeVIR;
    struct row_t {
        const char *call;
        std::function<bool(vudevir_type *)> set;
        // Code and text in the form that outcome() returns. The first character also stands for
        // the expected return value, see the loop below. The member shares its name with the
        // function only inside this struct, so outcome() in the loop still calls the function.
        const char *outcome;
        // variable → text after the call; for a refused value, the texts it left alone.
        std::vector<std::pair<const char *, const char *>> texts;
        // A further check through the typed getter, run after the texts have been compared.
        std::function<bool()> getter;
    };
    // Stands in where a row has no typed check, so that the loop can call 'getter' without testing
    // for an empty std::function, which would throw.
    auto always = [] { return true; };
    // The limits are tried from both sides where a type allows it: a keepalive of 3600 is
    // accepted, 0 and 3601 are refused. The timeout of 4000000000 lies above the signed 32-bit
    // maximum of 2147483647, so a detour through a signed int would show in the text. Echoing is
    // switched off before EchoNotifLogLevel, so the refused 8 must leave it off and the accepted 2
    // must switch it on. The null UserVarsFile ends in an exception whose message is the standard
    // library's own, so that text depends on the library in use.
    const std::vector<row_t> rows = {
        {"DisplayMode 5", [](vudevir_type *e) { return vudevirDisplayMode(e, 5); }, "0 all is well",
         {{"display-mode", "json"}}, [] { return V::get().displayMode() == quib::displaymode::json; }},
        {"DisplayMode 6", [](vudevir_type *e) { return vudevirDisplayMode(e, 6); },
         "248 invalid range", {{"display-mode", "json"}}, always},
        {"DisplayMode 1", [](vudevir_type *e) { return vudevirDisplayMode(e, 1); }, "0 all is well",
         {{"display-mode", "prefix"}}, [] { return V::get().displayMode() == quib::displaymode::prefix; }},
        {"LogLevel 7", [](vudevir_type *e) { return vudevirLogLevel(e, 7); }, "0 all is well",
         {{"log-level", "debug4"}}, [] { return V::get().logLevel() == quib::loglevel::debug4; }},
        {"LogLevel 8", [](vudevir_type *e) { return vudevirLogLevel(e, 8); }, "248 invalid range",
         {{"log-level", "debug4"}}, always},
        {"LogLevel 3", [](vudevir_type *e) { return vudevirLogLevel(e, 3); }, "0 all is well",
         {{"log-level", "info"}}, always},
        {"MatchNames 5", [](vudevir_type *e) { return vudevirMatchNames(e, 5); }, "0 all is well",
         {{"match-names", "first-nocase"}}, [] { return V::get().matchNames() == quib::matchnames::first_nocase; }},
        {"MatchNames 6", [](vudevir_type *e) { return vudevirMatchNames(e, 6); },
         "248 invalid range", {{"match-names", "first-nocase"}}, always},
        {"PromptType 2", [](vudevir_type *e) { return vudevirPromptType(e, 2); }, "0 all is well",
         {{"prompt-type", "full"}}, [] { return V::get().promptType() == quib::prompttype::full; }},
        {"PromptType 3", [](vudevir_type *e) { return vudevirPromptType(e, 3); },
         "248 invalid range", {{"prompt-type", "full"}}, always},
        {"EchoNotifs off", [](vudevir_type *e) { return vudevirEchoNotifs(e, false); },
         "0 all is well", {{"echo-notifs", "false"}}, always},
        {"EchoNotifLogLevel 8", [](vudevir_type *e) { return vudevirEchoNotifLogLevel(e, 8); },
         "248 invalid range", {{"echo-notifs", "false"}}, always},
        {"EchoNotifLogLevel 2", [](vudevir_type *e) { return vudevirEchoNotifLogLevel(e, 2); },
         "0 all is well", {{"echo-notifs", "true"}, {"echo-notif-loglevel", "warn"}},
         [] { return V::get().echoNotifLogLevel() == quib::loglevel::warn; }},
        {"AutoKeepAlive 3600", [](vudevir_type *e) { return vudevirAutoKeepAlive(e, 3600); },
         "0 all is well", {{"auto-keepalive", "true"}, {"keepalive-interval", "3600"}},
         [] { return V::get().autoKeepAlive() == std::make_pair(true, static_cast<unsigned short>(3600)); }},
        {"AutoKeepAlive 0", [](vudevir_type *e) { return vudevirAutoKeepAlive(e, 0); },
         "248 invalid range", {{"keepalive-interval", "3600"}}, always},
        {"AutoKeepAlive 3601", [](vudevir_type *e) { return vudevirAutoKeepAlive(e, 3601); },
         "248 invalid range", {{"keepalive-interval", "3600"}}, always},
        {"Indent 9", [](vudevir_type *e) { return vudevirIndent(e, 9); }, "0 all is well",
         {{"indent", "9"}}, [] { return V::get().indent() == 9u; }},
        {"Indent 0", [](vudevir_type *e) { return vudevirIndent(e, 0); }, "248 invalid range",
         {{"indent", "9"}}, always},
        {"MessageIndent -1", [](vudevir_type *e) { return vudevirMessageIndent(e, -1); },
         "0 all is well", {{"message-indent", "-1"}}, [] { return V::get().messageIndent() == -1; }},
        {"MessageIndent -2", [](vudevir_type *e) { return vudevirMessageIndent(e, -2); },
         "248 invalid range", {{"message-indent", "-1"}}, always},
        {"MessageIndent 10", [](vudevir_type *e) { return vudevirMessageIndent(e, 10); },
         "248 invalid range", {{"message-indent", "-1"}}, always},
        {"Timeout 0", [](vudevir_type *e) { return vudevirTimeout(e, 0); }, "0 all is well",
         {{"timeout", "0"}}, [] { return V::get().timeout() == 0u; }},
        {"Timeout 4000000000", [](vudevir_type *e) { return vudevirTimeout(e, 4000000000u); },
         "0 all is well", {{"timeout", "4000000000"}}, always},
        {"DefaultModule", [](vudevir_type *e) { return vudevirDefaultModule(e, "apiv"); },
         "0 all is well", {{"default-module", "apiv"}}, [] { return V::get().defaultModule().str() == "apiv"; }},
        {"TimeRpcs file", [](vudevir_type *e) { return vudevirTimeRpcs(e, true, "stats.txt"); },
         "0 all is well",
         {{"time-rpcs", "true"}, {"time-rpcs-stats", "true"}, {"time-rpcs-stats-file", "stats.txt"}},
         [] { return V::get().timeRpcs() == std::make_pair(true, std::string("stats.txt")); }},
        {"TimeRpcs null", [](vudevir_type *e) { return vudevirTimeRpcs(e, true, nullptr); },
         "0 all is well", {{"time-rpcs", "true"}, {"time-rpcs-stats", "false"}}, always},
        {"UserVarsFile", [](vudevir_type *e) { return vudevirUserVarsFile(e, "vars.xml"); },
         "0 all is well", {{"uservars-file", "vars.xml"}},
         [] { return V::get().userVarsFile() == "vars.xml"; }},
        {"UserVarsFile null", [](vudevir_type *e) { return vudevirUserVarsFile(e, nullptr); },
         "18 basic_string: construction from null is not valid", {{"uservars-file", "vars.xml"}},
         always},
    };
    for (const auto &row : rows) {
        ySetError(99, "before");
        const bool ok = row.set(engine_);
        // An outcome starting with '0' requires true; those starting with 248 or 18 require false.
        // Return value and record must agree.
        EXPECT_EQ(ok, row.outcome[0] == '0') << row.call;
        EXPECT_EQ(outcome(), row.outcome) << row.call;
        // One call may write several variables: TimeRpcs with a file sets the switch, the
        // statistics switch and the file name, and all three texts are compared.
        for (const auto &[variable, expected] : row.texts) {
            EXPECT_EQ(var(variable), expected) << row.call << ": " << variable;
        }
        EXPECT_TRUE(row.getter()) << row.call;
    }
}

// A value the engine refuses gives false with the engine's status and leaves every
// setting the call would write as it was.
TEST_F(CApiTest, RefusedValuesReturnFalseWithTheEnginesStatus) {
    // The two accepted calls give the variables known values first. Without them, "left as it was"
    // could not be told from "was never set".
    ASSERT_TRUE(vudevirDefaultModule(engine_, "apiv")) << outcome();
    ASSERT_TRUE(vudevirTimeRpcs(engine_, true, "first.txt")) << outcome();
    // Put together in the format of outcome(), a code, a blank and its text, from the status
    // constant, so the expectation follows the engine's own catalogue.
    const std::string refused =
        std::to_string(STATUS_INVALID_VALUE) + " " + get_error_string(STATUS_INVALID_VALUE);
    // The complete state that the two calls above leave behind. The refused TimeRpcs row passes
    // false for the switch, so a setter that wrote the switch before it checked the file name
    // would turn time-rpcs to "false" and be caught here.
    const std::vector<std::pair<const char *, const char *>> kept = {
        {"default-module", "apiv"},
        {"time-rpcs", "true"},
        {"time-rpcs-stats", "true"},
        {"time-rpcs-stats-file", "first.txt"},
    };
    struct row_t {
        const char *call;
        std::function<bool(vudevir_type *)> set;
        const char *logged;
    };
    // A null default module is expected to be refused like an empty one, with the engine's status
    // and the same log text. This differs from the null of vudevirUserVarsFile, which is reported
    // as code 18.
    const std::vector<row_t> rows = {
        {"DefaultModule with blanks",
         [](vudevir_type *e) { return vudevirDefaultModule(e, "not a module name!"); },
         "must be a valid module name"},
        {"DefaultModule empty", [](vudevir_type *e) { return vudevirDefaultModule(e, ""); },
         "must be a valid module name"},
        {"DefaultModule null", [](vudevir_type *e) { return vudevirDefaultModule(e, nullptr); },
         "must be a valid module name"},
        {"TimeRpcs with blanks",
         [](vudevir_type *e) { return vudevirTimeRpcs(e, false, "a file with spaces"); },
         "invalid filespec value"},
    };
    for (const auto &row : rows) {
        ySetError(99, "before");
        // Stated before the setter runs, as the refused call is what logs the text.
        vtest::expect_logged_error(row.logged);
        EXPECT_FALSE(row.set(engine_)) << row.call;
        EXPECT_EQ(outcome(), refused) << row.call;
        // All four variables are compared after each row, not just those of the setter called, so
        // a DefaultModule call that disturbed the time-rpcs settings would fail too.
        for (const auto &[variable, expected] : kept) {
            EXPECT_EQ(var(variable), expected) << row.call << ": " << variable;
        }
    }
    // The typed getter must agree with the texts: still on, still with the first file.
    EXPECT_TRUE(quib::VudeVIR::get().timeRpcs() == std::make_pair(true, std::string("first.txt")));
}

TEST_F(CApiTest, SettingsRefuseHandlesThatAreNotTheLiveEngine) {
    // A positive control first: the live handle writes.
    ASSERT_TRUE(vudevirTimeout(engine_, 11)) << outcome();

    // Null and a wrong handle are told apart: null gives 4, a non-null pointer that is not the
    // live engine gives 7.
    EXPECT_FALSE(vudevirTimeout(nullptr, 12));
    EXPECT_EQ(outcome(), "4 invalid NULL parameter");
    // A local int supplies a valid address that can't be the engine's. Nothing of the engine's
    // type lives there, so the handle has to be refused by what it points to, without being used
    // as an engine.
    int notAnEngine = 0;
    auto *bogus = reinterpret_cast<vudevir_type *>(&notAnEngine);
    EXPECT_FALSE(vudevirTimeout(bogus, 13));
    EXPECT_EQ(outcome(), "7 wrong init sequence");
    // Both the handle and the value are bad here, since mode 6 is already out of range. The answer
    // is 7 and not 248, so the handle is checked before the value.
    EXPECT_FALSE(vudevirDisplayMode(bogus, 9));
    EXPECT_EQ(outcome(), "7 wrong init sequence");
    // The values 12 and 13 of the refused calls have not reached the engine; the control's 11 is
    // still there.
    EXPECT_EQ(var("timeout"), "11");
    // Deinitializing a stale handle frees nothing.
    EXPECT_TRUE(vudevirDeinitialize(bogus));
    // The call returned true although it recorded 7, so a caller has to read the record to learn
    // that the handle was not the engine's. The live engine survives it, as the deinitialization
    // below still succeeds.
    EXPECT_EQ(outcome(), "7 wrong init sequence");

    // A destroyed engine's handle, then a new engine: the old handle is still refused.
    vudevir_type *old = engine_;
    ASSERT_TRUE(vudevirDeinitialize(engine_));
    engine_ = nullptr;
    // At this point there is no engine at all, so this covers a stale handle with nothing to
    // compare it to; the case with a new engine follows.
    EXPECT_FALSE(vudevirAutoLoad(old, true));
    EXPECT_EQ(outcome(), "7 wrong init sequence");
    engine_ = vudevirInitialize();
    ASSERT_NE(engine_, nullptr) << outcome();
    // The new engine may be placed at the address of the old one. Then both handles are the same
    // pointer, the old one is the live one by value, and expecting a refusal would be wrong, so
    // the check is left out.
    if (engine_ != old) {
        EXPECT_FALSE(vudevirAutoLoad(old, true));
        EXPECT_EQ(outcome(), "7 wrong init sequence");
    }
    // The new engine's own handle is accepted, so the refusals above come from the old handle and
    // not from an engine that refuses everything after a restart.
    EXPECT_TRUE(vudevirAutoLoad(engine_, true)) << outcome();
}
