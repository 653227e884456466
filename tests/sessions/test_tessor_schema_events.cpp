// Event handlers and schema servers at the engine: the notification file name made from
// hostile server text, the script run with its arguments as separate words and the file
// gone afterwards, over-long lines refused, the six registrations, a handler connect
// without a user; the schema-server decision never leaving a session waiting for ever.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_event_handlers.h"
#include "pemb/tessor_notif.h"
#include "pemb/tessor_schema_servers.h"
#include "pemb/tessor_sessions.h"
#include "qorv/qorvmod.h"
#include "qorv/xml_val.h"
#include "sessions_fixture.h"
#include "test_support/log_check.h"

namespace {

namespace fs = std::filesystem;

// Each server time is passed through event_handler_file_path and compared with the whole resulting
// path, so both the folder and the fixed parts around the time are checked. The expected names
// show the rule: letters, digits, dot, colon, plus and minus stay, and every other byte in these
// cases becomes one underscore. "../../etc/passwd" keeps its dots but loses its slashes, so it
// stays a single file name inside dir.
TEST(EventHandlerFile, ServerTimeNeverLeavesTheFolder) {
    const std::string dir = "/run/x/prog";
    // A null time gives the word "none", while an empty one gives nothing between prefix and
    // suffix, so the path ends in "tessor-event-.xml". In the last case each accented letter is
    // two UTF-8 bytes, hence two underscores for each.
    const struct {
        const char *time;
        const char *name;  // NULL: refused (106)
    } cases[] = {
        {"2026-12-13T02:41:00.5+01:00", "2026-12-13T02:41:00.5+01:00"},
        {nullptr, "none"},
        {"", ""},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"/abs", "_abs"},
        {"a b'c\"d", "a_b_c_d"},
        {"x\ny;rm -rf /$(id)`", "x_y_rm_-rf____id__"},
        {"\xc3\xa9t\xc3\xa9", "__t__"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.time != nullptr ? c.time : "(null)");
        xmlChar buff[4096];
        ASSERT_EQ(event_handler_file_path(X(dir.c_str()), c.time != nullptr ? X(c.time) : nullptr,
                                          buff, sizeof(buff)),
                  STATUS_OK);
        EXPECT_EQ(std::string(C(buff)), dir + "/tessor-event-" + c.name + ".xml");
    }
    // Over the 4095-byte limit (or the caller's buffer): refused, never cut short.
    const std::string longest(4095 - dir.size() - 18, 'a');
    // The 18 is the 14 characters of "/tessor-event-" plus the 4 of ".xml". With the 11 characters
    // of dir, longest has 4066, and 11 + 14 + 4066 + 4 makes exactly 4095, which leaves one byte
    // of buff for the terminator.
    xmlChar buff[4096];
    EXPECT_EQ(event_handler_file_path(X(dir.c_str()), X(longest.c_str()), buff, sizeof(buff)),
              STATUS_OK);
    EXPECT_EQ(std::string(C(buff)).size(), 4095u);
    const std::string over = longest + "a";
    EXPECT_EQ(event_handler_file_path(X(dir.c_str()), X(over.c_str()), buff, sizeof(buff)),
              STATUS_SYS_BUFFER_OVERFLOW_ERROR);
    // The size passed in is what counts, not the real size of buff: dir alone is already longer
    // than 10 bytes.
    EXPECT_EQ(event_handler_file_path(X(dir.c_str()), X("t"), buff, 10),
              STATUS_SYS_BUFFER_OVERFLOW_ERROR);
}

// Sets up the chain a notification needs to reach a script: a handler config in the server's
// queue, a profile that lists the handler by name, and the session pointing at that profile. The
// script records how it was called in out_, which the tests read back.
class EventHandlerRun : public stest::SessionsTest {
protected:
    void SetUp() override {
        stest::SessionsTest::SetUp();
        // A failed assertion in the base SetUp returns only from that function, so it has to be
        // tested here before root_ and server_cb_ are used.
        if (HasFatalFailure()) {
            return;
        }
        out_ = (root_ / "runs.txt").string();
        // The space in the file name is deliberate: the script's own path must also survive as one
        // word.
        script_ = (root_ / "on event.sh").string();
        // The script appends each argument in brackets on its own line, so a split or merged
        // argument shows up in the text. It then adds "file-ok" if its sixth argument names a
        // readable file, which can be seen only while the script is running.
        std::ofstream(script_) << "#!/bin/sh\n"
                                  "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> '"
                               << out_
                               << "'\n"
                                  "test -r \"$6\" && printf 'file-ok\\n' >> '"
                               << out_ << "'\n";
        chmod(script_.c_str(), 0755);
        status_t res = STATUS_OK;
        handler_ = create_event_handler_config(X("h1"), X("ietf-netconf-notifications"),
                                               X("netconf-config-change"), nullptr,
                                               X(script_.c_str()), &res);
        ASSERT_NE(handler_, nullptr);
        // The handler is now linked into the server's queue, so TearDown does not free it.
        dlq_enque(handler_, &server_cb_->event_handler_cfgQ);
        profile_ = malloc_session_cfg();
        ASSERT_NE(profile_, nullptr);
        profile_->name = static_cast<xmlChar *>(calloc(1, 4));
        memcpy(profile_->name, "ev", 3);
        ASSERT_EQ(session_cfg_add_event_handler(profile_, X("h1")), STATUS_OK);
        // The session's former profile is kept so that TearDown can put it back before profile_ is
        // freed; otherwise the base TearDown would find the session pointing at freed memory.
        saved_cfg_ = session_cb_->session_cfg;
        session_cb_->session_cfg = profile_;
        event_ = xml_val_new_struct(X("netconf-config-change"), 0);
        ASSERT_NE(event_, nullptr);
    }

    void TearDown() override {
        val_free_value(event_);
        if (profile_ != nullptr) {
            session_cb_->session_cfg = saved_cfg_;
            free_session_cfg(profile_);
        }
        stest::SessionsTest::TearDown();
    }

    // A file that does not exist reads as an empty string, which is how the tests see that the
    // script did not run.
    static std::string read(const std::string &file) {
        std::ifstream in(file);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    static size_t files_in(const xmlChar *dir) {
        size_t n = 0;
        for (const auto &entry : fs::directory_iterator(C(dir))) {
            // rfind with position 0 can match only at the start, so this is a prefix test.
            n += entry.path().filename().string().rfind("tessor-event-", 0) == 0 ? 1 : 0;
        }
        return n;
    }

    std::string out_, script_;
    event_handler_cfg_t *handler_ = nullptr;
    session_cfg_t *profile_ = nullptr;
    session_cfg_t *saved_cfg_ = nullptr;
    val_value_t *event_ = nullptr;
};

TEST_F(EventHandlerRun, SixNotificationsAreRegistered) {
    const char *const events[][2] = {
        {"ietf-netconf-notifications", "netconf-config-change"},
        {"quib-system", "sysConfigChange"},
        {"ietf-netconf-notifications", "netconf-session-start"},
        {"quib-system", "sysSessionStart"},
        {"ietf-netconf-notifications", "netconf-session-end"},
        {"quib-system", "sysSessionEnd"},
    };
    for (const auto &ev : events) {
        SCOPED_TRACE(ev[1]);
        bool found = false;
        // More than one callback may be registered for an event; passing the last one found
        // continues the search after it.
        for (event_cb_t *cb = find_event_cb(X(ev[0]), X(ev[1]), nullptr); cb != nullptr;
             cb = find_event_cb(X(ev[0]), X(ev[1]), cb)) {
            found = found || cb->cbfn == script_event_notif_handler;
        }
        EXPECT_TRUE(found);
    }
}

TEST_F(EventHandlerRun, HostileServerTextStaysOneArgumentAndTheFileGoes) {
    const qorv_temp_progcb_t *prog = get_temp_progcb();
    ASSERT_NE(prog, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(C(prog->source), &st), 0);
    // The folder holding the notification files must be open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string pwned = (root_ / "pwned").string();
    const std::string hostile = "../x 'y\" $(touch " + pwned + ");z";
    xmlChar file[4096];
    // The expected path is worked out from the same folder and time that the handler will use, so
    // it can be compared with the script's sixth argument.
    ASSERT_EQ(event_handler_file_path(prog->source, X(hostile.c_str()), file, sizeof(file)),
              STATUS_OK);
    script_event_notif_handler(session_cb_, X("ietf-netconf-notifications"),
                               X("netconf-config-change"), X(hostile.c_str()), event_);
    // P1 to P7, each one word as sent; no P8 without a server address.
    const std::string runs = read(out_);
    // "$@" begins with the script's path because that is passed as P1. The closing "file-ok" shows
    // that the file existed during the run, and the checks below that it was removed afterwards.
    EXPECT_EQ(runs, "[" + script_ + "]\n[h1]\n[ietf-netconf-notifications]\n"
                    "[netconf-config-change]\n[" + hostile + "]\n[" + C(file) + "]\n[ev]\n"
                    "file-ok\n");
    // This file would exist if a shell had expanded the $(touch ...) in the time.
    EXPECT_FALSE(fs::exists(pwned));
    EXPECT_FALSE(fs::exists(C(file)));
    EXPECT_EQ(files_in(prog->source), 0u);

    // A handler for another event of the profile's list does not run.
    std::remove(out_.c_str());
    script_event_notif_handler(session_cb_, X("ietf-netconf-notifications"),
                               X("netconf-session-end"), X("t"), event_);
    EXPECT_EQ(read(out_), "");
}

TEST_F(EventHandlerRun, OverLongLinesAreRefused) {
    const qorv_temp_progcb_t *prog = get_temp_progcb();
    ASSERT_NE(prog, nullptr);
    // The file name fits, the script's line would not.
    const std::string time(2500, '1');
    // The time appears twice on the command line, as its own argument and within the file path, so
    // 2500 characters become over 5000 there but only once that in the file name.
    vtest::expect_logged_error("the script's command line would be over 4095 bytes");
    script_event_notif_handler(session_cb_, X("ietf-netconf-notifications"),
                               X("netconf-config-change"), X(time.c_str()), event_);
    // The file name itself would not fit.
    const std::string longer(4100, '2');
    vtest::expect_logged_error("the notification file name would be over 4095 bytes");
    script_event_notif_handler(session_cb_, X("ietf-netconf-notifications"),
                               X("netconf-config-change"), X(longer.c_str()), event_);
    EXPECT_EQ(read(out_), "");
    // In the first case the name was acceptable, so this also checks that the refusal left no
    // notification file behind.
    EXPECT_EQ(files_in(prog->source), 0u);
}

TEST_F(EventHandlerRun, HandlerConnectWithoutUserIsAClearError) {
    status_t res = STATUS_OK;
    device_cfg_t *dev = create_device_config(X("r1"), X("127.0.0.1"), 0, 0, nullptr, 0, &res);
    ASSERT_NE(dev, nullptr);
    dlq_enque(dev, &server_cb_->device_cfgQ);
    // Counted beforehand to show that the failed connect adds no session profile.
    const uint32_t profiles = dlq_count(&server_cb_->session_cfgQ);
    // The saved session is looked up under the handler's and the device's names joined by "-to-".
    vtest::expect_logged_error("no saved session 'h1-to-r1' with a user");
    EXPECT_EQ(connect_event_handler_to_device(X("h1"), X("r1"), nullptr),
              STATUS_OPERATION_FAILED);
    EXPECT_EQ(dlq_count(&server_cb_->session_cfgQ), profiles);
    vtest::expect_logged_error("event_handler profile 'nosuch' is not found");
    // An unknown handler or device gives STATUS_SKIPPED, unlike the STATUS_OPERATION_FAILED above,
    // where both were found but no user was.
    EXPECT_EQ(connect_event_handler_to_device(X("nosuch"), X("r1"), nullptr), STATUS_SKIPPED);
    vtest::expect_logged_error("device profile 'nodev' is not found");
    EXPECT_EQ(connect_event_handler_to_device(X("h1"), X("nodev"), nullptr), STATUS_SKIPPED);
}

class SchemaServerUse : public stest::SessionsTest {};

// A session whose server cannot hand out a missing module: without a usable schema
// server it goes on (1) instead of waiting for one that never comes.
TEST_F(SchemaServerUse, NoUsableSchemaServerNeverHolds) {
    EXPECT_EQ(check_use_schemaserver(server_cb_, session_cb_), 0);  // nothing missing
    qorvmod_search_result_t *sr = qorvmod_new_search_result_str(X("velorin-absent"), nullptr);
    ASSERT_NE(sr, nullptr);
    // This result in the session's queue is what makes a module count as missing; before it the
    // same call returned 0.
    sr->res = STATUS_MODULE_NOT_FOUND;
    dlq_enque(sr, &session_cb_->searchresultQ);
    session_cb_->get_schema_ok = true;
    EXPECT_EQ(check_use_schemaserver(server_cb_, session_cb_), 1);  // its own server gives it
    session_cb_->get_schema_ok = false;
    EXPECT_EQ(check_use_schemaserver(server_cb_, session_cb_), 1);  // no profile at all
    status_t res = STATUS_OK;
    schema_server_cfg_t *cfg = create_schema_server_config(X("ss"), X("nouser"), X("nodev"), &res);
    ASSERT_NE(cfg, nullptr);
    dlq_enque(cfg, &server_cb_->schema_server_cfgQ);
    EXPECT_EQ(check_use_schemaserver(server_cb_, session_cb_), 1);  // its device is missing
    EXPECT_EQ(session_cb_->schema_server_session, nullptr);
    // The session must not be left in the connecting mode, where it would wait for a schema server
    // that was never started.
    EXPECT_NE(session_cb_->command_mode, CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER);
    EXPECT_EQ(connect_a_schema_server(server_cb_, X("ss"), nullptr), STATUS_SKIPPED);
    EXPECT_EQ(check_connect_schema_servers(server_cb_), 0);
}

}  // namespace
