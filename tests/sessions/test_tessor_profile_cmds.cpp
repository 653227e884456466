// The profile commands through their one shared path: every form of the single-profile
// and list commands of users, devices, schema servers and event handlers from one table
// of cases (messages and statuses), the in-use refusals, and the private event-handler
// copies a session profile holds.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_devices.h"
#include "pemb/tessor_event_handlers.h"
#include "pemb/tessor_profile_store.h"
#include "pemb/tessor_schema_servers.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cmds.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_users.h"
#include "qorv/xml_val.h"
#include "sessions_fixture.h"
#include "test_support/log_check.h"

namespace {


class ProfileCmds : public stest::SessionsTest {
protected:
    std::string path(const char *name) { return (root_ / name).string(); }

    static std::string read(const std::string &file) {
        std::ifstream in(file);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Run one command line; its status, and what it printed in 'out'.
    status_t line(const std::string &text, std::string *out) {
        vtest::LogCapture cap;
        const status_t res = run(text);
        *out = cap.text();
        return res;
    }

    // Run a line that must succeed and print 'want'.
    void expect(const std::string &text, const std::string &want) {
        std::string out;
        EXPECT_EQ(line(text, &out), STATUS_OK) << text << "\n" << out;
        EXPECT_NE(out.find(want), std::string::npos) << text << "\nwanted: " << want
                                                     << "\ngot: " << out;
    }
};

// One row per store; the schema server's user and device are made by its 'setup' lines,
// after its empty-list checks.
struct store_case_t {
    const char *item;        // the single-profile command
    const char *list;        // the list command
    const char *what;        // one profile in messages
    const char *plural;      // the list in messages
    const char *setup[2];    // lines run before the create
    const char *create;      // the create form's parameters
    const char *created;     // its message
    status_t dup_status;     // the same create again
    const char *name;
    const char *brief;       // the brief display
    const char *full;        // a line of the full display
    bool full_differs;       // the normal display lacks it
    const char *deleted;     // the delete form's message
    const char *file_entry;  // the entry in the list's saved file
};

const store_case_t kStores[] = {
    {"user-cfg", "users-cfg", "user", "users", {nullptr, nullptr},
     "create=u1 user-name=alice password=Secret-77", "A new user is created: user-id=u1 "
     "name=alice password=****", STATUS_DUPLICATE_ENTRY, "u1", "User 'u1'",
     "ssl-fallback-ok: true", true, "Deleted saved user 'u1' ", "userid u1 {"},
    {"device-cfg", "devices-cfg", "device", "devices", {nullptr, nullptr},
     "create=d1 server=10.0.0.1", "A new device is created: device-id=d1 name=d1 "
     "server=10.0.0.1", STATUS_ENTRY_EXISTS, "d1", "Device 'd1': @10.0.0.1",
     "protocols: netconf1.1", true, "Deleting saved device 'd1' ", "device d1 {"},
    {"event-handler-cfg", "event-handlers-cfg", "event_handler", "event_handlers",
     {nullptr, nullptr},
     "create=h1 module-name=ietf-netconf-notifications event-name=netconf-config-change "
     "shell-script=/bin/true",
     "A new event_handler is created: event_handler-id=h1", STATUS_ENTRY_EXISTS, "h1",
     "Event Handler 'h1'", "shell-script=/bin/true", false, "Deleted saved event_handler 'h1' ",
     "eventid h1 {"},
    {"schema-server-cfg", "schema-servers-cfg", "schema_server", "schema_servers",
     {"user-cfg create=su user-name=bob no-password", "device-cfg create=sd server=10.0.0.5"},
     "create=s1 user-id=su device-id=sd",
     "A new schema_server is created: schema_server-id=s1 name=s1 device=sd user=su",
     STATUS_ENTRY_EXISTS, "s1", "Schema Server 's1': @sd su", "password: ", true,
     "Deleting saved schema_server 's1' ", "schema-server-id s1 {"},
};

TEST_F(ProfileCmds, EveryFormOfEachStore) {
    for (const store_case_t &c : kStores) {
        SCOPED_TRACE(c.item);
        const std::string item = c.item;
        const std::string list = c.list;
        const std::string what = c.what;
        const std::string name = c.name;
        // Empty list: each form says so.
        expect(item, "No default saved " + what + " found");
        expect(item + " delete=" + name, "No saved " + std::string(c.plural) + " found");
        expect(list, "No saved " + std::string(c.plural) + " found in memory");
        expect(list + " clear", "No saved " + std::string(c.plural) + " found\n");
        for (const char *setup : c.setup) {
            if (setup != nullptr) {
                std::string out;
                ASSERT_EQ(line(setup, &out), STATUS_OK) << setup << "\n" << out;
            }
        }

        expect(item + " " + c.create, c.created);
        vtest::expect_logged_error(what + "-id already exists '" + name + "'");
        // A failing command also ends with the engine's own error line.
        vtest::expect_logged_error("\n");
        std::string out;
        EXPECT_EQ(line(item + " " + c.create, &out), c.dup_status) << out;

        // The show forms in each help mode; a missing name.
        expect(item + " show=" + name + " brief", c.brief);
        expect(item + " show=" + name + " full", c.full);
        if (c.full_differs) {
            EXPECT_EQ(line(item + " show=" + name, &out), STATUS_OK);
            EXPECT_EQ(out.find(c.full), std::string::npos) << out;
        }
        vtest::expect_logged_error("saved " + what + " 'nosuch' not found");
        EXPECT_EQ(line(item + " show=nosuch", &out), STATUS_OK);
        vtest::expect_logged_error("saved " + what + " 'nosuch' not found");
        EXPECT_EQ(line(item + " delete=nosuch", &out), STATUS_OK);
        // No password reaches a display.
        EXPECT_EQ(vtest::logged_text().find("Secret-77"), std::string::npos);

        // The list forms: save, clear, load again, show.
        const std::string file = path((name + ".conf").c_str());
        expect(list + " save=" + file, "Saved ");
        EXPECT_NE(read(file).find(c.file_entry), std::string::npos) << read(file);
        expect(list + " clear", "Deleting ");
        vtest::expect_logged_error("saved " + what + " '" + name + "' not found");
        EXPECT_EQ(line(item + " show=" + name, &out), STATUS_OK);
        expect(list + " load=" + file, "Loaded saved " + std::string(c.plural) + " OK from");
        expect(list, "Saved " + std::string(c.plural) + " source: '" + file + "'");
        expect(list + " brief", c.brief);

        expect(item + " delete=" + name, c.deleted);
        vtest::expect_logged_error("saved " + what + " '" + name + "' not found");
        EXPECT_EQ(line(item + " show=" + name, &out), STATUS_OK);
    }
    // Each errored show above was announced; what the clear emptied came back by load.
    EXPECT_EQ(find_schema_server_cfg(server_cb_, X("s1")), nullptr);
    EXPECT_NE(find_user_cfg(server_cb_, X("su")), nullptr);
}

// A profile a saved session uses is not deleted (274); a schema server never counts as in
// use. The list clear keeps the used ones and says so.
TEST_F(ProfileCmds, ProfilesInUseAreRefused) {
    std::string out;
    for (const char *setup : {"user-cfg create=u1 user-name=alice no-password",
                              "device-cfg create=d1 server=10.0.0.1",
                              "event-handler-cfg create=h1 module-name=m event-name=e "
                              "shell-script=/bin/true",
                              "schema-server-cfg create=s1 user-id=u1 device-id=d1"}) {
        ASSERT_EQ(line(setup, &out), STATUS_OK) << setup << "\n" << out;
    }
    status_t res = STATUS_OK;
    session_cfg_t *cfg = session_cfg_for_user_device(server_cb_, find_user_cfg(server_cb_, X("u1")),
                                                     find_device_cfg(server_cb_, X("d1")),
                                                     X("s1"), &res);
    ASSERT_NE(cfg, nullptr);
    ASSERT_EQ(session_cfg_add_event_handler(cfg, X("h1")), STATUS_OK);
    const struct {
        const char *cmd;
        const char *what;
        const char *name;
    } used[] = {{"user-cfg", "user", "u1"},
                {"device-cfg", "device", "d1"},
                {"event-handler-cfg", "event_handler", "h1"}};
    for (const auto &u : used) {
        SCOPED_TRACE(u.cmd);
        vtest::expect_logged_error(std::string("cannot delete ") + u.what + " '" + u.name +
                                   "' because " + u.what + " profile in use.");
        vtest::expect_logged_error("\n");
        EXPECT_EQ(line(std::string(u.cmd) + " delete=" + u.name, &out), STATUS_OPERATION_FAILED);
    }
    EXPECT_NE(find_user_cfg(server_cb_, X("u1")), nullptr);
    EXPECT_NE(find_device_cfg(server_cb_, X("d1")), nullptr);
    EXPECT_NE(find_event_handler_cfg(server_cb_, X("h1")), nullptr);
    expect("devices-cfg clear", "Cannot delete device 'd1' because it is in use.");
    EXPECT_NE(find_device_cfg(server_cb_, X("d1")), nullptr);
    expect("schema-server-cfg delete=s1", "Deleting saved schema_server 's1' ");
    EXPECT_EQ(find_schema_server_cfg(server_cb_, X("s1")), nullptr);
    ASSERT_EQ(delete_session_cfg(server_cb_, X("s1"), false), STATUS_OK);
}

// A session profile holds private copies of the handlers it names. The copy outlives the
// saved handler; a script still runs only through the saved handler of that name, so
// after a clear nothing runs and after a new handler of the name the new script runs.
class HandlerCopies : public ProfileCmds {
protected:
    void SetUp() override {
        ProfileCmds::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        out_ = path("runs.txt");
        for (const char *tag : {"a", "b"}) {
            const std::string script = path((std::string("on-") + tag + ".sh").c_str());
            std::ofstream(script) << "#!/bin/sh\nprintf '" << tag << " %s\\n' \"$2\" >> '"
                                  << out_ << "'\n";
            chmod(script.c_str(), 0755);
        }
        event_ = xml_val_new_struct(X("netconf-config-change"), 0);
        ASSERT_NE(event_, nullptr);
    }

    void TearDown() override {
        val_free_value(event_);
        if (saved_cfg_ != nullptr) {
            session_cb_->session_cfg = saved_cfg_;
        }
        ProfileCmds::TearDown();
    }

    void make_handler(const char *tag) {
        expect("event-handler-cfg create=h1 module-name=ietf-netconf-notifications "
               "event-name=netconf-config-change shell-script=" +
                   path((std::string("on-") + tag + ".sh").c_str()),
               "A new event_handler is created: event_handler-id=h1");
    }

    // The notification arrives on a session of profile 'cfg'.
    std::string notify(session_cfg_t *cfg) {
        std::remove(out_.c_str());
        if (saved_cfg_ == nullptr) {
            saved_cfg_ = session_cb_->session_cfg;
        }
        session_cb_->session_cfg = cfg;
        script_event_notif_handler(session_cb_, X("ietf-netconf-notifications"),
                                   X("netconf-config-change"), X("t1"), event_);
        session_cb_->session_cfg = saved_cfg_;
        return read(out_);
    }

    std::string out_;
    val_value_t *event_ = nullptr;
    session_cfg_t *saved_cfg_ = nullptr;
};

TEST_F(HandlerCopies, ProfileKeepsItsCopyTheSavedHandlerRuns) {
    make_handler("a");
    status_t res = STATUS_OK;
    session_cfg_t *s1 = new_session_cfg_cli(X("s1"), X("h"), X("u"), nullptr, nullptr, nullptr,
                                            true, nullptr, nullptr, nullptr, 0, 0, nullptr, &res);
    ASSERT_NE(s1, nullptr);
    dlq_enque(s1, &server_cb_->session_cfgQ);
    ASSERT_EQ(session_cfg_add_event_handler(s1, X("h1")), STATUS_OK);
    event_handler_cfg_t *saved = find_event_handler_cfg(server_cb_, X("h1"));
    event_handler_cfg_t *copy = find_session_event_handler(s1, X("h1"));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, saved);
    EXPECT_STREQ(C(copy->shell_script), C(saved->shell_script));
    EXPECT_EQ(notify(s1), "a h1\n");

    // A copy of the profile takes the handler's name and a copy of its own.
    session_cfg_t *s2 = new_session_cfg_clone(X("s2"), s1, &res);
    ASSERT_NE(s2, nullptr);
    dlq_enque(s2, &server_cb_->session_cfgQ);
    event_handler_cfg_t *copy2 = find_session_event_handler(s2, X("h1"));
    ASSERT_NE(copy2, nullptr);
    EXPECT_NE(copy2, copy);
    EXPECT_TRUE(session_cfg_uses_event_handler(s2, X("h1")));

    // Cleared: the copies stay (shown, saved by name) but nothing runs.
    expect("event-handlers-cfg clear", "Deleting 1 saved event_handlers");
    EXPECT_EQ(find_event_handler_cfg(server_cb_, X("h1")), nullptr);
    EXPECT_EQ(notify(s1), "");
    {
        vtest::LogCapture cap;
        show_session_cfg(server_cb_, s1, HELP_MODE_FULL);
        EXPECT_NE(cap.text().find("use-event-handler: h1"), std::string::npos) << cap.text();
        EXPECT_NE(cap.text().find("shell-script=" + path("on-a.sh")), std::string::npos)
            << cap.text();
    }
    const std::string file = path("sessions.conf");
    ASSERT_EQ(save_sessions(server_cb_, X(file.c_str())), STATUS_OK);
    const std::string text = read(file);
    const size_t s2_at = text.find("session s2 {");
    ASSERT_NE(s2_at, std::string::npos) << text;
    EXPECT_NE(text.find("use-event-handler h1"), std::string::npos) << text;
    EXPECT_NE(text.find("use-event-handler h1", s2_at), std::string::npos) << text;

    // A new handler of that name: its script runs; the profile's copy is the old one.
    make_handler("b");
    EXPECT_EQ(notify(s1), "b h1\n");
    EXPECT_EQ(notify(s2), "b h1\n");
    EXPECT_STREQ(C(find_session_event_handler(s1, X("h1"))->shell_script),
                 path("on-a.sh").c_str());
    ASSERT_EQ(delete_session_cfg(server_cb_, X("s2"), false), STATUS_OK);
    ASSERT_EQ(delete_session_cfg(server_cb_, X("s1"), false), STATUS_OK);
}

// The full display of a session profile shows its password masked (or that it has none),
// the line ending at the mask.
TEST_F(ProfileCmds, FullDisplayShowsThePasswordLine) {
    struct {
        const char *password;
        bool no_password;
        const char *shown;
    } const cases[] = {
        {"Top-Secret-9", false, "\n   user: u\n   password: ****\n   server: h\n"},
        {nullptr, false, "\n   user: u\n   password: \n   server: h\n"},
        {nullptr, true, "\n   user: u\n   no_password\n   server: h\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        status_t res = STATUS_OK;
        session_cfg_t *cfg = new_session_cfg_cli(X("p1"), X("h"), X("u"), X(c.password),
                                                 nullptr, nullptr, false, nullptr, nullptr,
                                                 nullptr, 830, 0, nullptr, &res);
        ASSERT_NE(cfg, nullptr);
        cfg->user_cfg->no_password = c.no_password;
        dlq_enque(cfg, &server_cb_->session_cfgQ);
        std::string out;
        EXPECT_EQ(line("session-cfg show=p1 full", &out), STATUS_OK);
        EXPECT_NE(out.find(c.shown), std::string::npos) << out;
        EXPECT_EQ(out.find("Top-Secret-9"), std::string::npos) << out;
        ASSERT_EQ(delete_session_cfg(server_cb_, X("p1"), false), STATUS_OK);
    }
}

// `session` alone lists every session, the current one marked; the names
// `session set-current=` completes to are the sessions', then the groups'.
TEST_F(ProfileCmds, SessionListsAndOffersTheNames) {
    const std::string file = path("sessions.conf");
    std::ofstream(file) << "saved-sessions {\n"
                           "  session s1 {\n    user u\n    no-password\n    server h\n"
                           "    ncport 8301\n  }\n}\n";
    ASSERT_EQ(load_sessions(server_cb_, X(file.c_str()), true), STATUS_OK);
    ASSERT_EQ(run("group create=g1 session=s1"), STATUS_OK);
    session_cb_t *s1 = add_session_cb(server_cb_, find_session_cfg(server_cb_, X("s1")));
    ASSERT_NE(s1, nullptr);
    std::string out;
    EXPECT_EQ(line("session", &out), STATUS_OK);
    EXPECT_NE(out.find("Sessions (* current):\n * default"), std::string::npos) << out;
    EXPECT_NE(out.find("\n   s1       u@h:8301  not connected\n"), std::string::npos) << out;
    EXPECT_EQ(session_choice_names(server_cb_),
              (std::vector<std::string>{"default", "s1", "g1"}));
    // A record left by a named connect that never came up is neither.
    s1->connect_failed = true;
    EXPECT_EQ(session_choice_names(server_cb_), (std::vector<std::string>{"default", "g1"}));
    EXPECT_EQ(line("session", &out), STATUS_OK);
    EXPECT_EQ(out.find("s1"), std::string::npos) << out;
    s1->connect_failed = false;

    obj_template_t *session = obj_find_template_top(get_tessor_mod(), nullptr, X("session"));
    obj_template_t *start = obj_find_template_top(get_tessor_mod(), nullptr, X("start-session"));
    ASSERT_NE(session, nullptr);
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(is_session_choice_parm(
        obj_find_child(obj_get_input(session), nullptr, X("set-current"))));
    EXPECT_FALSE(is_session_choice_parm(obj_find_child(obj_get_input(start), nullptr, X("name"))));
    EXPECT_FALSE(is_session_choice_parm(nullptr));
}

// The session that the last prompt named no longer holds once another one is chosen:
// the next line (of a script, say) stays with the choice.
TEST_F(ProfileCmds, ChoosingASessionForgetsThePromptsSession) {
    const std::string file = path("sessions.conf");
    std::ofstream(file) << "saved-sessions {\n"
                           "  session s1 {\n    user u\n    no-password\n    server h\n  }\n"
                           "  session s2 {\n    user u\n    no-password\n    server h\n  }\n"
                           "}\n";
    ASSERT_EQ(load_sessions(server_cb_, X(file.c_str()), true), STATUS_OK);
    session_cb_t *s1 = add_session_cb(server_cb_, find_session_cfg(server_cb_, X("s1")));
    session_cb_t *s2 = add_session_cb(server_cb_, find_session_cfg(server_cb_, X("s2")));
    ASSERT_NE(s1, nullptr);
    ASSERT_NE(s2, nullptr);
    session_cb_t *had = server_cb_->cur_session_cb;
    // (prompt's session, chosen, prompt's session after)
    const struct {
        const char *prompt;
        const char *chosen;
        const char *after;
    } rows[] = {{"s1", "s2", ""}, {"s2", "s2", "s2"}, {"s1", "s1", "s1"}};
    for (const auto &row : rows) {
        set_cur_session_cb(server_cb_, row.chosen[1] == '1' ? s2 : s1);
        strcpy(server_cb_->prompt_session_name, row.prompt);
        EXPECT_EQ(change_session(server_cb_, X(row.chosen)), STATUS_OK) << row.chosen;
        EXPECT_STREQ(server_cb_->prompt_session_name, row.after) << row.prompt << row.chosen;
    }
    server_cb_->prompt_session_name[0] = 0;
    server_cb_->cur_session_cb = had;
}

// Where a session logs in: the port when one is set, an IPv6 address in brackets before
// it; a call-home session whose call is not (or no longer) there shows no port, as the
// 830 of its profile is none the device used (its real one comes from the connection).
TEST_F(ProfileCmds, SessionListShowsWhereEachLogsIn) {
    struct row_t {
        const char *name;
        const char *server;
        uint16_t port;
        bool callhome;
        const char *shown;
    } rows[] = {
        {"v4", "192.0.2.1", 830, false, "u@192.0.2.1:830"},
        {"v6", "2001:db8::1", 830, false, "u@[2001:db8::1]:830"},
        {"noport", "h", 0, false, "u@h "},
        {"ch", "192.0.2.7", 830, true, "u@192.0.2.7 "},
    };
    for (const row_t &r : rows) {
        status_t res = STATUS_OK;
        session_cfg_t *cfg = new_session_cfg_cli(X(r.name), X(r.server), X("u"), nullptr, nullptr,
                                                 nullptr, true, nullptr, nullptr, nullptr, r.port,
                                                 0, nullptr, &res);
        ASSERT_NE(cfg, nullptr);
        cfg->callhome = r.callhome;
        dlq_enque(cfg, &server_cb_->session_cfgQ);
        ASSERT_NE(add_session_cb(server_cb_, cfg), nullptr);
    }
    std::string out;
    EXPECT_EQ(line("session", &out), STATUS_OK);
    for (const row_t &r : rows) {
        EXPECT_NE(out.find(r.shown), std::string::npos) << r.name << "\n" << out;
    }
}

// Loading: each named handler is copied; a name without a saved handler is warned about,
// gets no copy and is written back.
TEST_F(HandlerCopies, LoadedProfilesCopyTheirHandlers) {
    make_handler("a");
    const std::string file = path("sessions.conf");
    std::ofstream(file) << "saved-sessions {\n"
                           "  session s1 {\n    user u\n    no-password\n    server h\n"
                           "    use-event-handler h1\n    use-event-handler h9\n  }\n}\n";
    ASSERT_EQ(load_sessions(server_cb_, X(file.c_str()), true), STATUS_OK);
    EXPECT_NE(vtest::logged_text().find("eventid is not configured:(h9)"), std::string::npos);
    session_cfg_t *s1 = find_session_cfg(server_cb_, X("s1"));
    ASSERT_NE(s1, nullptr);
    ASSERT_NE(find_session_event_handler(s1, X("h1")), nullptr);
    EXPECT_EQ(find_session_event_handler(s1, X("h9")), nullptr);
    EXPECT_EQ(dlq_count(&s1->event_handlerQ), 1u);
    EXPECT_EQ(notify(s1), "a h1\n");
    const std::string out = path("sessions-out.conf");
    ASSERT_EQ(save_sessions(server_cb_, X(out.c_str())), STATUS_OK);
    const std::string text = read(out);
    EXPECT_NE(text.find("use-event-handler h1\n    use-event-handler h9"), std::string::npos)
        << text;
    // A clone without a source is a clear error.
    vtest::expect_logged_error("Missing current event_handler info");
    status_t res = STATUS_OK;
    EXPECT_EQ(new_event_handler_cfg_clone(X("x"), nullptr, &res), nullptr);
    EXPECT_EQ(res, STATUS_MISSING_PARAMETER);
}

}  // namespace

namespace {

// A group counts a member as connected by the session's state: 3 (connect started) and
// 5 to 8 count, 4 (bring-up) and the rest do not.
TEST(SessionStates, WhichStatesCountAsConnected) {
    session_cb_t scb{};
    for (uint32_t state = 1; state <= 10; ++state) {
        scb.state = static_cast<decltype(scb.state)>(state);
        const bool want = state == 3 || (state >= 5 && state <= 8);
        EXPECT_EQ(session_connected(&scb), want) << state;
    }
}

}  // namespace
