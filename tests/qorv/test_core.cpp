// Start and stop of the core library, its switches and its version texts.
//
// qorv_init/qorv_cleanup change process-wide state that every other test of this
// program relies on (module registry, namespace ids, log outputs), so the start/stop
// cycles run in child processes (EXPECT_EXIT) that report their findings on stderr.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "qorv/core_parms.h"
#include "qorv/qorv.h"
#include "qorv/qorv_core.h"
#include "qorv/qorv_list.h"
#include "qorv/val.h"
#include "qorv/val_util.h"
#include "qorv/xml_rd.h"
#include "qorv/qorvmod.h"
#include "qorv/xmlns.h"

namespace {

using S = std::string;

// A null pointer comes back as the readable text "(null)", because building a std::string from
// null is undefined. A getter that yields null thus fails its comparison instead of crashing the
// child.
S text(const xmlChar *s) { return s ? reinterpret_cast<const char *>(s) : "(null)"; }

// Collects failed checks of a child process; exits with 0 only when all held.
struct ChildChecks {
    std::ostringstream out;
    int failed = 0;
    // A failed check is only recorded and the child goes on, so one run reports several findings.
    // Where later steps need the checked pointer, the caller has to stop by itself, as
    // parameters_child does when top or parms is null.
    void check(bool ok, const S &what) {
        if (!ok) {
            failed++;
            out << "failed: " << what << "\n";
        }
    }
    // std::_Exit runs no static destructors or atexit handlers and need not flush stdio, hence the
    // explicit flush before it. The exit code is the verdict that EXPECT_EXIT reads in the parent.
    [[noreturn]] void finish() {
        std::fputs(out.str().c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(failed == 0 ? 0 : 1);
    }
};

// Builds a main-style argument vector. The pointers lead into the strings of words, so words must
// not change after construction and the object must outlive every use of argv().
struct Argv {
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    explicit Argv(std::vector<std::string> w) : words(std::move(w)) {
        for (auto &s : words) ptrs.push_back(s.data());
        // The closing null follows the convention of main; argc() counts words and so leaves it
        // out.
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char **argv() { return ptrs.data(); }
};

// Every switch at its documented default.
void check_defaults(ChildChecks &c, const S &when) {
    // Called after a start and again after qorv_cleanup, so these getters have to answer with the
    // defaults even while the library is stopped.
    c.check(!qorv_use_return_status(), when + ": return-status off");
    c.check(!qorv_is_tessor_running(), when + ": not running");
    c.check(!qorv_get_bestmatch(), when + ": best match off");
    c.check(qorv_get_message_indent() == -1, when + ": message indent -1");
    c.check(qorv_get_handle_badreply() == QORV_BADREPLY_WARN, when + ": bad reply warn");
    c.check(qorv_get_json_metadata(), when + ": json metadata on");
    c.check(qorv_warning_enabled(STATUS_WARN_INVALID_MODULE_CAPABILITY_URI), when + ": 1040 on");
    c.check(!qorv_warning_elevated(STATUS_WARN_INVALID_MODULE_CAPABILITY_URI),
            when + ": 1040 not up");
    c.check(qorv_protocol_enabled(QORV_PROTO_NETCONF10) && qorv_protocol_enabled(QORV_PROTO_NETCONF11),
            when + ": netconf on");
    c.check(!qorv_protocol_enabled(QORV_PROTO_RESTCONF) && !qorv_protocol_enabled(QORV_PROTO_YANGAPI),
            when + ": http protocols off");
}

}  // namespace

// A whole life: start with a program path, load a module, change every switch, stop;
// afterwards nothing is left and a second start begins from the defaults.
namespace {

[[noreturn]] void start_stop_child() {
    ChildChecks c;
    // The command line asks for debug while the call below passes LOG_LEVEL_WARN. The level check
    // expects WARN, so qorv_init must not take the log level from argv.
    Argv args({"/opt/velorin/bin/tarq-shell", "--log-level=debug"});
    c.check(qorv_init(true, LOG_LEVEL_WARN, args.argc(), args.argv()) == 0, "init");
    c.check(qorv_is_initialized(), "initialized");
    c.check(qorv_is_controller(), "controller flag kept");
    // Only the last path component counts: "/opt/velorin/bin/tarq-shell" gives "tarq-shell".
    c.check(text(qorv_get_progname()) == "tarq-shell", "program name from argv[0]");
    c.check(log_get_log_level() == LOG_LEVEL_WARN, "log level set");
    check_defaults(c, "after init");
    // A second start changes nothing.
    c.check(qorv_init(false, LOG_LEVEL_DEBUG, args.argc(), args.argv()) == 0, "init again");
    // The repeated call returned 0 although it passed false and DEBUG, both different from the
    // first start. If either had been taken over, this check would show it.
    c.check(qorv_is_controller() && log_get_log_level() == LOG_LEVEL_WARN,
            "second init ignored");

    qorv_module_t *mod = nullptr;
    c.check(qorvmod_load_module(reinterpret_cast<const xmlChar *>("quib-qorv"), nullptr,
                                nullptr, &mod) == 0 && mod,
            "load into the registry");
    c.check(qorv_get_first_module() != nullptr, "registry holds it");

    // These setters move switches away from the values check_defaults expects, for example the
    // indent from -1 to 4 and bad replies from WARN to ERROR. Otherwise the check after cleanup
    // would pass even if nothing had been reset. A new switch belongs in both places.
    qorv_set_tessor_running();
    qorv_set_use_return_status();
    qorv_enable_bestmatch();
    qorv_set_message_indent(4);
    qorv_set_handle_badreply(QORV_BADREPLY_ERROR);
    qorv_set_json_metadata(false);
    qorv_set_warning_up(STATUS_WARN_INVALID_MODULE_CAPABILITY_URI);
    qorv_set_protocol_enabled(QORV_PROTO_RESTCONF, true);
    c.check(qorv_set_bestmatch() == 0 && qorv_get_bestmatch(), "best match in effect");

    // mkstemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char logname[] = "/tmp/qorv-core-log-XXXXXX";
    int fd = mkstemp(logname);
    c.check(fd >= 0, "temp log file");
    // Only the unique name is wanted here; log_open gets the file by name, so this descriptor
    // would otherwise stay open unused.
    if (fd >= 0) close(fd);
    c.check(log_open(logname, false, false) == 0 && log_is_open(), "log open");

    // The log is still open and the module still loaded at this point, so the checks below show
    // that cleanup itself closes the one and drops the other.
    qorv_cleanup();
    c.check(!qorv_is_initialized(), "stopped");
    c.check(qorv_get_first_module() == nullptr, "registry empty");
    c.check(!log_is_open(), "log file closed last");
    c.check(text(qorv_get_progname()) == "tessor", "program name back to default");
    check_defaults(c, "after cleanup");
    qorv_cleanup();   // harmless twice
    // The child ends through std::_Exit, so the file has to be deleted by hand, after cleanup has
    // closed it.
    std::remove(logname);

    Argv plain({""});
    c.check(qorv_init(false, LOG_LEVEL_INFO, plain.argc(), plain.argv()) == 0,
            "library-mode start");
    c.check(text(qorv_get_progname()) == "tessor", "empty argv[0] gives tessor");
    c.check(xmlns_nc_id() != 0, "fixed namespaces back");
    qorv_cleanup();
    c.finish();
}

}  // namespace

TEST(CoreDeathTest, StartStopCycle) {
    // In this style googletest runs the test program anew for the child instead of going on in a
    // forked copy, so the child starts with fresh library state whatever other tests did before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only a normal exit with code 0 passes; a child ended by a signal fails as well. The child
    // function must therefore end in finish() on each path.
    EXPECT_EXIT(start_stop_child(), ::testing::ExitedWithCode(0), "");
}

// The early scan of argv for return-status, in the command-line forms; and the
// refused arguments.
namespace {

[[noreturn]] void init_arguments_child() {
    ChildChecks c;
    struct Case {
        std::vector<std::string> args;
        bool on;
    };
    // The flag alone means true, and a value may follow as the next word or after "=". A following
    // "--server=h" is not taken as its value, "maybe" does not switch it on, a longer name with
    // the same beginning does not match, and of two occurrences the later one decides.
    const std::vector<Case> cases = {
        {{"tessor", "--return-status"}, true},
        {{"tessor", "-return-status", "true"}, true},
        {{"tessor", "return-status=true", "--server=h"}, true},
        {{"tessor", "--return-status", "--server=h"}, true},
        {{"tessor", "--return-status", "false"}, false},
        {{"tessor", "--return-status=false"}, false},
        {{"tessor", "--return-status=maybe"}, false},
        {{"tessor", "--return-status-file=x"}, false},
        {{"tessor", "--return-status", "--return-status=false"}, false},
        {{"tessor"}, false},
    };
    // Each case needs its own full start and stop. Without the cleanup the next qorv_init would be
    // ignored as a repeated start, and the answer of the previous case would be read again.
    for (const Case &k : cases) {
        Argv a(k.args);
        std::string what;
        for (const auto &w : k.args) what += w + " ";
        c.check(qorv_init(false, LOG_LEVEL_INFO, a.argc(), a.argv()) == 0, "init " + what);
        c.check(qorv_use_return_status() == k.on, "return-status for: " + what);
        qorv_cleanup();
    }
    // The refusals are tried while the library is stopped. DEBUG4 + 1 is the first value past the
    // top of the range.
    c.check(qorv_init(false, LOG_LEVEL_DEBUG4 + 1, 0, nullptr) == STATUS_INVALID_VALUE,
            "level above debug4 refused");
    c.check(qorv_init(false, LOG_LEVEL_INFO, 2, nullptr) == STATUS_INTERNAL_PTR,
            "argc without argv refused");
    c.check(qorv_init(false, LOG_LEVEL_INFO, -1, nullptr) == STATUS_INTERNAL_PTR,
            "negative argc refused");
    c.check(!qorv_is_initialized(), "refused starts leave it stopped");
    // A null argv is accepted here because argc is 0; the same null with argc 2 was refused above.
    c.check(qorv_init(false, LOG_LEVEL_OFF, 0, nullptr) == 0, "no arguments at all");
    c.check(text(qorv_get_progname()) == "tessor", "no argv[0] gives tessor");
    qorv_cleanup();
    c.finish();
}

}  // namespace

TEST(CoreDeathTest, InitArguments) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(init_arguments_child(), ::testing::ExitedWithCode(0), "");
}

// The program parameters (val_util.h groups) and the switches give one answer: the
// parameter until the switch is set at run time.
namespace {

[[noreturn]] void parameters_child() {
    ChildChecks c;
    c.check(qorv_init(false, LOG_LEVEL_INFO, 0, nullptr) == 0, "init");
    // The module is loaded into queues owned by this function, so it must clean both of them
    // itself before it ends.
    dlq_hdrT modQ, devQ;
    dlq_createSQue(&modQ);
    dlq_createSQue(&devQ);
    qorv_module_t *mod = nullptr;
    c.check(qorvmod_autoload_module(reinterpret_cast<const xmlChar *>("tessor"), nullptr, &devQ,
                                    &modQ, nullptr, &mod) == 0 && mod,
            "load tessor");
    obj_template_t *top = mod ? qorv_find_object(mod, reinterpret_cast<const xmlChar *>("tessor"))
                              : nullptr;
    c.check(top != nullptr, "tessor container");
    // finish() does not return, so top, and with it mod, is non-null from here on. The failures
    // recorded so far are still printed.
    if (!top) c.finish();
    // The namespace is taken from the loaded module so that the document matches it. The values
    // differ from the defaults: netconf1.0 is left out although it starts enabled, and the indent
    // is 3 instead of -1.
    const std::string doc = "<tessor xmlns=\"" + text(mod->ns) + "\">"
                            "<protocols>netconf1.1 restconf</protocols>"
                            "<message-indent>3</message-indent>"
                            "<warn-off>1040</warn-off><warn-up>1041</warn-up>"
                            "<json-metadata>false</json-metadata></tessor>";
    status_t res = 0;
    val_value_t *parms = xml_parse_buffer_one(doc.data(), doc.size(), top, &res);
    c.check(parms && res == 0, "parameter set");
    if (!parms) c.finish();
    // The chain stops at the first group that fails, so the groups after it are not applied and
    // their checks below may fail too. Look at "groups applied" first.
    c.check(val_set_protocols_parm(parms) == 0 && val_set_message_indent_parm(parms) == 0 &&
                val_set_warning_parms(parms) == 0 && val_set_json_metadata_parm(parms) == 0,
            "groups applied");
    c.check(qorv_protocol_enabled(QORV_PROTO_RESTCONF), "restconf from the parameter");
    c.check(qorv_protocol_enabled(QORV_PROTO_NETCONF11), "netconf1.1 from the parameter");
    // Netconf1.0 is on by default, so its absence shows that the parameter replaces the default
    // set and does not add to it.
    c.check(!qorv_protocol_enabled(QORV_PROTO_NETCONF10), "netconf1.0 not named");
    c.check(qorv_get_message_indent() == 3, "indent from the parameter");
    c.check(!qorv_warning_enabled(static_cast<status_t>(1040)), "1040 off by parameter");
    c.check(qorv_warning_elevated(static_cast<status_t>(1041)), "1041 up by parameter");
    c.check(!qorv_get_json_metadata(), "json metadata off by parameter");

    // Run-time settings win from here on.
    qorv_set_message_indent(5);
    c.check(qorv_get_message_indent() == 5, "setting wins over the parameter");
    qorv_set_protocol_enabled(QORV_PROTO_YANGAPI, true);
    // The set was netconf1.1 and restconf, and adding yang-api makes three. Netconf1.0 staying off
    // shows that the setter starts from the parameter's set, not from the defaults.
    c.check(qorv_protocol_enabled(QORV_PROTO_YANGAPI) && qorv_protocol_enabled(QORV_PROTO_RESTCONF) &&
                !qorv_protocol_enabled(QORV_PROTO_NETCONF10),
            "one protocol added to the parameter's set");
    qorv_set_json_metadata(true);
    // The value was written through the run-time setter and is read through the parameter's
    // getter, so both must share one state.
    c.check(qorv_parm_get_json_metadata(), "one json-metadata switch");
    qorv_reset_warnings();
    // Resetting the warnings does not undo a warn-off that came from the parameter; the check
    // after qorv_cleanup shows what does.
    c.check(!qorv_warning_enabled(static_cast<status_t>(1040)), "parameter's warn-off stays");

    // The tree was parsed against top, which was found in the module, so it is freed before the
    // queue holding that module is cleaned.
    val_free_value(parms);
    qorv_clean_modQ(&modQ);
    qorv_clean_save_deviationsQ(&devQ);
    qorv_cleanup();
    check_defaults(c, "after cleanup");
    c.check(qorv_warning_enabled(static_cast<status_t>(1040)), "parameters reset by cleanup");
    c.finish();
}

}  // namespace

TEST(CoreDeathTest, ParametersFeedTheSwitches) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(parameters_child(), ::testing::ExitedWithCode(0), "");
}

// Switches that the engine sets from settings: accepted values stick, values outside
// their range leave the switch as it was. Restored afterwards for the other tests.
TEST(Core, SwitchesKeepOnlyValidValues) {
    const int8_t indent0 = qorv_get_message_indent();
    for (int8_t v : {int8_t{-1}, int8_t{0}, int8_t{9}}) {
        qorv_set_message_indent(v);
        EXPECT_EQ(qorv_get_message_indent(), v);
    }
    // -2 and 10 lie just outside the range -1 to 9, and 127 and -128 are the ends of int8_t. The
    // expected 9 is the last value the loop above set, so the order of the two loops matters.
    for (int8_t v : {int8_t{-2}, int8_t{10}, int8_t{127}, int8_t{-128}}) {
        qorv_set_message_indent(v);
        EXPECT_EQ(qorv_get_message_indent(), 9) << int(v);
    }
    qorv_set_message_indent(indent0);

    const qorv_badreply_t bad0 = qorv_get_handle_badreply();
    qorv_set_handle_badreply(qorv_get_handle_badreply_enum(reinterpret_cast<const xmlChar *>("ignore")));
    EXPECT_EQ(qorv_get_handle_badreply(), QORV_BADREPLY_IGNORE);
    // What an unknown setting converts to must not change the policy.
    qorv_set_handle_badreply(qorv_get_handle_badreply_enum(reinterpret_cast<const xmlChar *>("loud")));
    qorv_set_handle_badreply(static_cast<qorv_badreply_t>(7));
    // One check covers both bad settings. IGNORE is not the default, so a fall back to WARN would
    // be noticed as well.
    EXPECT_EQ(qorv_get_handle_badreply(), QORV_BADREPLY_IGNORE);
    qorv_set_handle_badreply(bad0);

    // The "tcp" transport rule asks whether an HTTP protocol is on.
    auto http_on = [] {
        return qorv_protocol_enabled(QORV_PROTO_YANGAPI) || qorv_protocol_enabled(QORV_PROTO_RESTCONF);
    };
    // Only restconf is saved and changed, so the expectation that http_on() turns false relies on
    // yang-api being off when this test runs.
    const bool rest0 = qorv_protocol_enabled(QORV_PROTO_RESTCONF);
    qorv_set_protocol_enabled(QORV_PROTO_RESTCONF, true);
    EXPECT_TRUE(http_on());
    qorv_set_protocol_enabled(QORV_PROTO_RESTCONF, false);
    EXPECT_FALSE(http_on());
    // Protocol values serve as bit numbers. Zero names no protocol, and a shift by 32 or more is
    // undefined for a 32-bit word, so such values have to be refused before any shift.
    for (uint32_t p : {0u, 32u, 40u, 0xffffffffu}) {
        qorv_set_protocol_enabled(static_cast<qorv_protocol_t>(p), true);
        EXPECT_FALSE(qorv_protocol_enabled(static_cast<qorv_protocol_t>(p))) << p;
    }
    qorv_set_protocol_enabled(QORV_PROTO_RESTCONF, rest0);
}

// Profiles store a protocol set as its text and rebuild it word by word, so the text of
// every set must give the same set back, and unnamed or out-of-range bits never show.
TEST(Core, ProtocolSetTextRoundTrip) {
    // The protocols are switched on in mixed order while the expected text has a fixed one:
    // restconf then netconf1.1 still gives "netconf1.1 restconf".
    const struct {
        std::vector<qorv_protocol_t> on;
        const char *text;
    } cases[] = {
        {{}, ""},
        {{QORV_PROTO_NETCONF10}, "netconf1.0"},
        {{QORV_PROTO_RESTCONF, QORV_PROTO_NETCONF11}, "netconf1.1 restconf"},
        {{QORV_PROTO_RESTCONF, QORV_PROTO_YANGAPI, QORV_PROTO_NETCONF11, QORV_PROTO_NETCONF10},
         "netconf1.0 netconf1.1 yang-api restconf"},
        // tarq-shell has no name in a profile; 0 is no protocol.
        {{QORV_PROTO_TARQSHELL, QORV_PROTO_NONE}, ""},
    };
    // This array and names run in parallel and the loop below counts to 4, so a new named protocol
    // must be added to both at the same position and the count raised.
    const qorv_protocol_t named[] = {QORV_PROTO_NETCONF10, QORV_PROTO_NETCONF11,
                                     QORV_PROTO_YANGAPI, QORV_PROTO_RESTCONF};
    const char *names[] = {"netconf1.0", "netconf1.1", "yang-api", "restconf"};
    for (const auto &tc : cases) {
        uint16_t set = 0;
        for (qorv_protocol_t p : tc.on) qorv_set_val_protocol_enabled(p, &set);
        EXPECT_EQ(text(qorv_get_protocols_enabled(set)), tc.text);
        qorv_list_t *words = qorv_new_list(QORV_BT_STRING);
        ASSERT_NE(words, nullptr);
        ASSERT_EQ(qorv_set_list(QORV_BT_STRING, qorv_get_protocols_enabled(set), words), 0);
        uint16_t back = 0;
        for (size_t i = 0; i < 4; i++) {
            if (qorv_string_in_list(reinterpret_cast<const xmlChar *>(names[i]), words)) {
                qorv_set_val_protocol_enabled(named[i], &back);
            }
        }
        qorv_free_list(words);
        // The tarq-shell bit may stand in the set but has no word, so it cannot come back and is
        // masked out. In the last case back is 0, which also proves that QORV_PROTO_NONE set no
        // bit.
        EXPECT_EQ(back, set & ~(1u << QORV_PROTO_TARQSHELL)) << tc.text;
    }
    qorv_set_val_protocol_enabled(QORV_PROTO_NETCONF10, nullptr);  // ignored, no crash
}

// Warning 1040 decides between "Warning: skipping ..." and "Error: skipping ...".
TEST(Core, WarningsOffAndUp) {
    const status_t w = STATUS_WARN_INVALID_MODULE_CAPABILITY_URI;
    qorv_reset_warnings();
    EXPECT_TRUE(qorv_warning_enabled(w));
    EXPECT_FALSE(qorv_warning_elevated(w));
    EXPECT_EQ(qorv_set_warning_up(w), 0);
    EXPECT_TRUE(qorv_warning_enabled(w));
    EXPECT_TRUE(qorv_warning_elevated(w));
    // The warning is still marked as up from the step before, so this shows that off wins over up.
    EXPECT_EQ(qorv_set_warning_off(w), 0);
    EXPECT_FALSE(qorv_warning_enabled(w));
    EXPECT_FALSE(qorv_warning_elevated(w));   // an unshown warning is no error either
    // Neighbours are untouched; the ends of the range are warnings too.
    EXPECT_TRUE(qorv_warning_enabled(static_cast<status_t>(1041)));
    EXPECT_EQ(qorv_set_warning_off(static_cast<status_t>(1000)), 0);
    EXPECT_EQ(qorv_set_warning_up(static_cast<status_t>(1059)), 0);
    EXPECT_TRUE(qorv_warning_elevated(static_cast<status_t>(1059)));
    // Codes that are not warnings are refused and can never be hidden or raised.
    for (uint32_t code : {0u, 258u, 999u, 1060u, 2001u}) {
        auto res = static_cast<status_t>(code);
        EXPECT_EQ(qorv_set_warning_off(res), STATUS_INVALID_VALUE) << code;
        EXPECT_EQ(qorv_set_warning_up(res), STATUS_INVALID_VALUE) << code;
        EXPECT_TRUE(qorv_warning_enabled(res)) << code;
        EXPECT_FALSE(qorv_warning_elevated(res)) << code;
    }
    // Besides being checked, this reset leaves no changed warnings behind for the other tests in
    // the same process.
    qorv_reset_warnings();
    EXPECT_TRUE(qorv_warning_enabled(w));
    EXPECT_TRUE(qorv_warning_enabled(static_cast<status_t>(1000)));
    EXPECT_FALSE(qorv_warning_elevated(static_cast<status_t>(1059)));
}

TEST(Core, VersionTexts) {
    xmlChar version[QORV_VERSION_BUFFLEN];
    xmlChar semver[QORV_SEMVER_BUFFLEN];
    xmlChar full[QORV_FULL_VERSION_BUFFLEN];
    ASSERT_EQ(qorv_get_version(version), 0);
    ASSERT_EQ(qorv_get_semver(semver), 0);
    ASSERT_EQ(qorv_get_full_version(full, sizeof full), 0);
    // The comparison below covers only the length of the shorter text. With "2.1" and "2.1.0" it
    // compares three characters and holds, while "2.1" and "2.2.0" would differ.
    const S v = text(version), sv = text(semver);
    EXPECT_TRUE(std::regex_match(v, std::regex(R"(\d+(\.\d+){0,3})"))) << v;
    EXPECT_TRUE(std::regex_match(sv, std::regex(R"(\d+\.\d+\.\d+)"))) << sv;
    // The semantic version is the build's version completed to three parts.
    EXPECT_EQ(sv.compare(0, std::min(v.size(), sv.size()), v, 0, std::min(v.size(), sv.size())), 0)
        << v << " / " << sv;
    EXPECT_EQ(text(full), sv);
    // The banner line of the host fits its 196-byte buffer.
    char banner[QORV_FULL_VERSION_BUFFLEN];
    // snprintf returns the length the whole line needs, without the terminator, even when it had
    // to cut it. A result below the buffer size therefore proves that nothing was lost.
    int n = std::snprintf(banner, sizeof banner, "\n%s version %s\n\n",
                          reinterpret_cast<const char *>(qorv_get_progname()),
                          reinterpret_cast<const char *>(full));
    EXPECT_LT(n, static_cast<int>(sizeof banner));

    EXPECT_EQ(qorv_get_version(nullptr), STATUS_INTERNAL_PTR);
    EXPECT_EQ(qorv_get_semver(nullptr), STATUS_INTERNAL_PTR);
    EXPECT_EQ(qorv_get_full_version(nullptr, 10), STATUS_INTERNAL_PTR);
    // The filler is non-zero so that a terminator at index 0 must have been written by the call.
    // Three parts such as "1.2.3" need six bytes with the terminator, so three bytes always
    // overflow.
    xmlChar tiny[3] = {'x', 'y', 'z'};
    EXPECT_EQ(qorv_get_full_version(tiny, sizeof tiny), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(tiny[0], '\0');
    // With size 0 there is no room even for a terminator, so only the status is checked.
    EXPECT_EQ(qorv_get_full_version(tiny, 0), STATUS_BUFFER_OVERFLOW);
}
