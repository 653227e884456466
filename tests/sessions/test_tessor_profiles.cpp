// Saved profiles: the device and transport rules as tables, the protocol set text, the
// files' read-write round trip, records shared by identity (never by name), and a load
// that stops at a bad entry keeping the exit from saving over the file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_connect.h"
#include "pemb/tessor_devices.h"
#include "pemb/tessor_event_handlers.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_profile_store.h"
#include "pemb/tessor_schema_servers.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_users.h"
#include "pemb/tessor_util.h"
#include "qorv/log.h"
#include "qorv/qorv_core.h"
#include "qorv/var.h"
#include "sessions_fixture.h"

namespace {


constexpr uint16_t kNc10 = 1u << QORV_PROTO_NETCONF10;
constexpr uint16_t kNc11 = 1u << QORV_PROTO_NETCONF11;
constexpr uint16_t kRestconf = 1u << QORV_PROTO_RESTCONF;

TEST(ProfileRules, PortGivesTheTransport) {
    const struct {
        uint16_t port;
        uint16_t protocols;
        uint32_t transport;
    } cases[] = {
        {6513, kNc11, TESSOR_TRANSPORT_NETCONF_TLS},
        {6513, kNc10, TESSOR_TRANSPORT_NETCONF_TLS},
        // Both NETCONF versions are still NETCONF alone.
        {6513, kNc10 | kNc11, TESSOR_TRANSPORT_NETCONF_TLS},
        {6513, kRestconf, 0},
        {6513, kNc11 | kRestconf, 0},
        {6513, 0, 0},
        {2023, kNc11, TESSOR_TRANSPORT_TCP_DIRECT},
        {830, kNc11, 0},
        {0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.port) + "/" + std::to_string(c.protocols));
        EXPECT_EQ(device_transport_from_port(c.port, c.protocols), c.transport);
        status_t res = STATUS_OK;
        device_cfg_t *dev = create_device_config(X("d"), X("h"), c.port, c.protocols, nullptr, 0,
                                                 &res);
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->transport, c.transport);
        free_device_cfg(dev);
    }
    // A transport given is kept whatever the port.
    status_t res = STATUS_OK;
    device_cfg_t *dev = create_device_config(X("d"), X("h"), 6513, kNc11, nullptr,
                                             TESSOR_TRANSPORT_SSH, &res);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->transport, TESSOR_TRANSPORT_SSH);
    free_device_cfg(dev);
}

TEST(ProfileRules, TransportWords) {
    // device-cfg create's words.
    const struct {
        const char *word;
        uint32_t transport;
    } create[] = {{"tcp-qorv", 7}, {"tcp", 7}, {"tls", 5}, {"with-netconf-tls", 15},
                  {"ssh", 0},      {"netconf-tls", 0}, {"http", 0}, {"netconf-tcp", 6}};
    for (const auto &c : create) {
        EXPECT_EQ(device_transport_from_create_word(X(c.word)), c.transport) << c.word;
    }
    EXPECT_EQ(device_transport_from_create_word(nullptr), 0u);
    // The sessions file: written words, and what they read back as.
    const struct {
        uint32_t transport;
        const char *word;
    } written[] = {{1, "ssh"},  {5, "tls"},      {15, "tls"},
                   {6, "netconf-tcp"},  {7, "tcp-qorv"}, {8, "http"}};
    for (const auto &c : written) {
        EXPECT_STREQ(C(session_transport_to_file(c.transport)), c.word) << c.transport;
    }
    for (uint32_t none : {0u, 12u}) {
        EXPECT_EQ(session_transport_to_file(none), nullptr) << none;
    }
    const struct {
        const char *word;
        const char *protocols;
        uint32_t transport;
    } read[] = {
        {"tcp-qorv", nullptr, 7},       {"tcp", nullptr, 7},
        {"tls", "netconf1.1", 15},      {"tls", "netconf1.0 restconf", 15},
        {"tls", "restconf", 5},         {"tls", nullptr, 5},
        {"netconf-tls", nullptr, 15},   {"ssh", nullptr, 1},
        {"http", nullptr, 8},           {"tcp", "restconf", 8},
        {"tcp", "netconf1.1", 7},       {"coap", nullptr, 0},
        {"netconf-tcp", nullptr, 6},    {"netconf-tcp", "netconf1.1", 6},
    };
    for (const auto &c : read) {
        EXPECT_EQ(session_transport_from_file(X(c.word), c.protocols ? X(c.protocols) : nullptr),
                  c.transport)
            << c.word << " " << (c.protocols ? c.protocols : "-");
    }
    // Every transport a session is saved with reads back as itself.
    const struct {
        uint32_t transport;
        const char *protocols;
    } round[] = {{1, "netconf1.1"}, {5, "restconf"}, {6, "netconf1.1"}, {6, nullptr},
                 {7, "netconf1.1"}, {8, "restconf"}, {15, "netconf1.1"}};
    for (const auto &c : round) {
        EXPECT_EQ(session_transport_from_file(session_transport_to_file(c.transport),
                                              c.protocols ? X(c.protocols) : nullptr),
                  c.transport)
            << c.transport;
    }
}

TEST(ProfileRules, ProtocolSetText) {
    const struct {
        const char *text;
        uint16_t set;
        const char *back;
    } cases[] = {
        {"netconf1.1", kNc11, "netconf1.1"},
        {"restconf netconf1.0", static_cast<uint16_t>(kNc10 | kRestconf),
         "netconf1.0 restconf"},
        {"  netconf1.0\tnetconf1.1  ", static_cast<uint16_t>(kNc10 | kNc11),
         "netconf1.0 netconf1.1"},
        {"yang-api", static_cast<uint16_t>(1u << QORV_PROTO_YANGAPI), "yang-api"},
        {"netconf2 rest", 0, ""},
        {"", 0, ""},
    };
    for (const auto &c : cases) {
        const uint16_t set = profile_protocols_from_text(X(c.text));
        EXPECT_EQ(set, c.set) << c.text;
        EXPECT_STREQ(C(qorv_get_protocols_enabled(set)), c.back) << c.text;
    }
    EXPECT_EQ(profile_protocols_from_text(nullptr), 0);
}

class ProfileFiles : public stest::SessionsTest {
protected:
    std::string path(const char *name) { return (root_ / name).string(); }

    void write(const std::string &file, const std::string &text) {
        std::ofstream(file) << text;
    }

    static std::string read(const std::string &file) {
        std::ifstream in(file);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// After "device-cfg create lab", a session profile "lab" with its own server keeps its
// private device: it is saved with its own server (no "device lab"), reloads with it,
// and freeing it leaves the saved device alone.
TEST_F(ProfileFiles, RecordsAreSharedByIdentityNotByName) {
    status_t res = STATUS_OK;
    device_cfg_t *saved = create_device_config(X("lab"), X("10.9.9.9"), 0, kNc11, nullptr, 0, &res);
    ASSERT_NE(saved, nullptr);
    dlq_enque(saved, &server_cb_->device_cfgQ);
    user_cfg_t *user = create_user_config(X("ops"), X("opsuser"), false, X("pw"), nullptr,
                                          nullptr, true, nullptr, nullptr, nullptr, &res);
    ASSERT_NE(user, nullptr);
    dlq_enque(user, &server_cb_->user_cfgQ);

    const std::string file = path("sessions.conf");
    write(file,
          "saved-sessions {\n"
          "  session lab {\n    user admin\n    password pw\n    server 10.0.0.1\n"
          "    ncport 830\n    transport ssh\n  }\n"
          "  session shared {\n    device lab\n    userid ops\n    user ignored\n"
          "    password ignored\n  }\n}\n");
    ASSERT_EQ(load_sessions(server_cb_, X(file.c_str()), true), STATUS_OK);
    session_cfg_t *lab = find_session_cfg(server_cb_, X("lab"));
    session_cfg_t *shared = find_session_cfg(server_cb_, X("shared"));
    ASSERT_NE(lab, nullptr);
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(lab->device_cfg, saved);
    EXPECT_STREQ(C(lab->device_cfg->server), "10.0.0.1");
    EXPECT_EQ(shared->device_cfg, saved);
    EXPECT_EQ(shared->user_cfg, user);
    EXPECT_TRUE(check_device_is_in_use(server_cb_, X("lab")));

    const std::string out = path("sessions-out.conf");
    ASSERT_EQ(save_sessions(server_cb_, X(out.c_str())), STATUS_OK);
    const std::string text = read(out);
    const size_t lab_at = text.find("session lab {");
    const size_t shared_at = text.find("session shared {");
    ASSERT_NE(lab_at, std::string::npos) << text;
    ASSERT_NE(shared_at, std::string::npos) << text;
    const std::string lab_text = text.substr(lab_at, shared_at - lab_at);
    EXPECT_EQ(lab_text.find("device lab"), std::string::npos) << lab_text;
    EXPECT_NE(lab_text.find("server 10.0.0.1"), std::string::npos) << lab_text;
    // The shared profile names its records and writes their own values.
    const std::string shared_text = text.substr(shared_at);
    EXPECT_NE(shared_text.find("device lab"), std::string::npos) << shared_text;
    EXPECT_NE(shared_text.find("userid ops"), std::string::npos) << shared_text;
    EXPECT_NE(shared_text.find("user opsuser"), std::string::npos) << shared_text;
    EXPECT_EQ(shared_text.find("ignored"), std::string::npos) << shared_text;

    // Replacing the saved device repoints the profile that shares it; the private one
    // keeps its own.
    device_cfg_t *next = create_device_config(X("lab"), X("10.8.8.8"), 0, kNc11, nullptr, 0, &res);
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(swap_device_config(server_cb_, X("lab"), next), STATUS_OK);
    EXPECT_EQ(shared->device_cfg, next);
    EXPECT_STREQ(C(lab->device_cfg->server), "10.0.0.1");

    // Deleting the profiles frees only their private records (the sanitizer build
    // reports a double free or a leak here); the saved ones stay listed.
    ASSERT_EQ(delete_session_cfg(server_cb_, X("lab"), false), STATUS_OK);
    ASSERT_EQ(delete_session_cfg(server_cb_, X("shared"), false), STATUS_OK);
    EXPECT_EQ(find_device_cfg(server_cb_, X("lab")), next);
    EXPECT_EQ(find_user_cfg(server_cb_, X("ops")), user);
    EXPECT_FALSE(check_device_is_in_use(server_cb_, X("lab")));
}

// What a profile's file holds but no record reads comes back unchanged.
TEST_F(ProfileFiles, WhatWasReadIsWrittenBack) {
    const std::string devices = path("devices.conf");
    const std::string text =
        "saved-devices {\n"
        "  device r1 {\n    devicetype router\n    server 10.0.0.1\n    ncport 6513\n"
        "    protocols \"netconf1.0 netconf1.1\"\n    transport netconf-tls\n"
        "    comment \"rack 4\"\n  }\n}\n";
    write(devices, text);
    ASSERT_EQ(load_devices(server_cb_, X(devices.c_str()), true), STATUS_OK);
    device_cfg_t *r1 = find_device_cfg(server_cb_, X("r1"));
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(r1->transport, TESSOR_TRANSPORT_NETCONF_TLS);
    const std::string out = path("devices-out.conf");
    ASSERT_EQ(save_devices(server_cb_, X(out.c_str())), STATUS_OK);
    EXPECT_EQ(read(out), text);

    const std::string users = path("users.conf");
    const std::string utext =
        "saved-users {\n"
        "  userid a {\n    user alice\n    no-password\n    ssl-fallback-ok false\n  }\n"
        "  userid b {\n    user bob\n    ssl-fallback-ok true\n    ssl-key /k\n"
        "    comment \"two words\"\n  }\n}\n";
    write(users, utext);
    ASSERT_EQ(load_users(server_cb_, X(users.c_str()), true), STATUS_OK);
    const std::string uout = path("users-out.conf");
    ASSERT_EQ(save_users(server_cb_, X(uout.c_str())), STATUS_OK);
    EXPECT_EQ(read(uout), utext);
    // A user with no-password and a password in the file loads without the password.
    write(users, "saved-users {\n  userid c {\n    user carol\n    no-password\n"
                 "    password leaked\n  }\n}\n");
    ASSERT_EQ(load_users(server_cb_, X(users.c_str()), true), STATUS_OK);
    user_cfg_t *c = find_user_cfg(server_cb_, X("c"));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->no_password);
    EXPECT_EQ(c->password, nullptr);
}

// Duplicates and "default" are skipped; a bad entry ends the load with the entries
// before it kept, and the file is not saved automatically, until a save writes it.
TEST_F(ProfileFiles, BadEntryStopsTheLoadAndTheAutosave) {
    const std::string devices = path("devices.conf");
    write(devices,
          "saved-devices {\n"
          "  device d1 {\n    server 10.0.0.1\n  }\n"
          "  device default {\n    server 10.0.0.9\n  }\n"
          "  device d2 {\n    ncport 830\n  }\n"
          "  device d3 {\n    server 10.0.0.3\n  }\n}\n");
    vtest::expect_logged_error("skipping saved device 'default'; name already used");
    vtest::expect_logged_error("saved device missing 'server' element");
    vtest::expect_logged_error("device 'd2' not loaded");
    EXPECT_EQ(load_devices(server_cb_, X(devices.c_str()), true), STATUS_MISSING_PARAMETER);
    EXPECT_NE(find_device_cfg(server_cb_, X("d1")), nullptr);
    EXPECT_EQ(find_device_cfg(server_cb_, X("d3")), nullptr);
    EXPECT_FALSE(profile_store_autosave_ok(server_cb_, TESSOR_FILE_DEVICES, X(devices.c_str())));
    // Users are not affected by the devices file's mark.
    EXPECT_TRUE(profile_store_autosave_ok(server_cb_, TESSOR_FILE_USERS, nullptr));
    ASSERT_EQ(save_devices(server_cb_, X(devices.c_str())), STATUS_OK);
    EXPECT_TRUE(profile_store_autosave_ok(server_cb_, TESSOR_FILE_DEVICES, X(devices.c_str())));

    // A file whose syntax is broken is not saved over at exit either.
    const std::string users = path("users.conf");
    write(users, "saved-users {\n  userid u1 {\n    user alice\n");
    vtest::expect_logged_error("users.conf");
    vtest::expect_logged_error("saved users file");
    EXPECT_NE(load_users(server_cb_, X(users.c_str()), true), STATUS_OK);
    EXPECT_FALSE(profile_store_autosave_ok(server_cb_, TESSOR_FILE_USERS, X(users.c_str())));

    // A bad session entry ends the sessions only: the group after it is still read.
    const std::string sessions = path("sessions.conf");
    write(sessions,
          "saved-sessions {\n"
          "  session s1 {\n    user u\n    no-password\n    server h\n  }\n"
          "  session s2 {\n    server h\n  }\n"
          "  session s3 {\n    user u\n    no-password\n    server h\n  }\n"
          "  group g1 {\n    session s1\n  }\n}\n");
    vtest::expect_logged_error("saved session missing 'user' element");
    vtest::expect_logged_error("saved session 's2' not loaded");
    EXPECT_EQ(load_sessions(server_cb_, X(sessions.c_str()), true), STATUS_OK);
    EXPECT_NE(find_session_cfg(server_cb_, X("s1")), nullptr);
    EXPECT_EQ(find_session_cfg(server_cb_, X("s3")), nullptr);
    EXPECT_FALSE(profile_store_autosave_ok(server_cb_, TESSOR_FILE_SESSIONS, X(sessions.c_str())));
    const std::string out = path("sessions-out.conf");
    ASSERT_EQ(save_sessions(server_cb_, X(out.c_str())), STATUS_OK);
    EXPECT_NE(read(out).find("group g1 {"), std::string::npos) << read(out);
}

// The exit's guard belongs to the file that was not read completely: a failed load of
// another file (a folder, broken syntax, a bad entry) leaves the first file's exit save
// alone, and a clean load of another file does not lift the guard of a file that failed.
TEST_F(ProfileFiles, TheExitGuardBelongsToTheFileNotReadCompletely) {
    using loader_t = status_t (*)(server_cb_t *, const xmlChar *, bool);
    const struct {
        uint32_t kind;
        const char *container;
        loader_t load;
        const char *bad_entry;   // the second entry cannot be taken in (nullptr: none)
    } kinds[] = {
        {TESSOR_FILE_SESSIONS, "saved-sessions", load_sessions,
         "  session s1 {\n    user u\n    no-password\n    server h\n  }\n"
         "  session s2 {\n    server h\n  }\n"},
        {TESSOR_FILE_USERS, "saved-users", load_users,
         "  userid u1 {\n    user alice\n  }\n  userid u2 {\n    password x\n  }\n"},
        {TESSOR_FILE_DEVICES, "saved-devices", load_devices,
         "  device d1 {\n    server 10.0.0.1\n  }\n  device d2 {\n    ncport 830\n  }\n"},
        {TESSOR_FILE_SCHEMA_SERVERS, "saved-schema-servers", load_schema_servers, nullptr},
        {TESSOR_FILE_EVENT_HANDLERS, "saved-event-handlers", load_event_handlers, nullptr},
    };
    std::filesystem::create_directory(root_ / "folder");
    const std::string folder = path("folder");
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.container);
        const std::string first = path("first.conf"), clean = path("clean.conf"),
                          broken = path("broken.conf"), bad = path("bad.conf");
        write(first, std::string(k.container) + " {\n}\n");
        write(clean, std::string(k.container) + " {\n}\n");
        write(broken, std::string(k.container) + " {\n  x {\n");
        write(bad, std::string(k.container) + " {\n" + (k.bad_entry ? k.bad_entry : "") + "}\n");
        auto ok = [&](const std::string &file) {
            return profile_store_autosave_ok(server_cb_, k.kind, X(file.c_str()));
        };
        // The failed loads' errors are the other tests' business: not logged here.
        auto failing_load = [&](const std::string &file) {
            log_set_log_level(LOG_LEVEL_OFF);
            const status_t res = k.load(server_cb_, X(file.c_str()), true);
            log_set_log_level(LOG_LEVEL_INFO);
            return res;
        };
        ASSERT_EQ(k.load(server_cb_, X(first.c_str()), true), STATUS_OK);
        EXPECT_TRUE(ok(first));
        // Failed loads of other files: each guards itself, not the first file.
        EXPECT_NE(failing_load(folder), STATUS_OK);
        EXPECT_NE(failing_load(broken), STATUS_OK);
        EXPECT_TRUE(ok(first));
        EXPECT_FALSE(ok(folder));
        EXPECT_FALSE(ok(broken));
        if (k.bad_entry != nullptr) {
            (void)failing_load(bad);
            EXPECT_FALSE(ok(bad));
            EXPECT_TRUE(ok(first));
        }
        // A clean load of another file lifts no guard but its own.
        ASSERT_EQ(k.load(server_cb_, X(clean.c_str()), true), STATUS_OK);
        EXPECT_TRUE(ok(clean));
        EXPECT_FALSE(ok(broken));
        // A clean load of the guarded file itself lifts its guard.
        write(broken, std::string(k.container) + " {\n}\n");
        ASSERT_EQ(k.load(server_cb_, X(broken.c_str()), true), STATUS_OK);
        EXPECT_TRUE(ok(broken));
        EXPECT_FALSE(ok(folder));
    }
}

// Freeing a profile list whose session records still point at it (clear, swap) must
// delete those records first.
TEST_F(ProfileFiles, ReplacingAProfileDropsItsIdleSessionRecord) {
    status_t res = STATUS_OK;
    session_cfg_t *old = new_session_cfg_cli(X("s1"), X("h"), X("u"), nullptr, nullptr, nullptr,
                                             true, nullptr, nullptr, nullptr, 0, kNc11, nullptr,
                                             &res);
    ASSERT_NE(old, nullptr);
    dlq_enque(old, &server_cb_->session_cfgQ);
    session_cb_t *scb = add_session_cb(server_cb_, old);
    ASSERT_NE(scb, nullptr);
    EXPECT_EQ(find_session_cb(server_cb_, X("s1")), scb);
    session_cfg_t *next = new_session_cfg_cli(X("s1"), X("h2"), X("u"), nullptr, nullptr,
                                              nullptr, true, nullptr, nullptr, nullptr, 0, kNc11,
                                              nullptr, &res);
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(swap_session_config(server_cb_, X("s1"), next), STATUS_OK);
    EXPECT_EQ(find_session_cfg(server_cb_, X("s1")), next);
    EXPECT_EQ(find_session_cb(server_cb_, X("s1")), nullptr);
}

}  // namespace

namespace {

// Schema-server profiles: the file reads back as written, and the full display masks the
// user's password.
TEST_F(ProfileFiles, SchemaServersRoundTripWithoutPasswords) {
    status_t res = STATUS_OK;
    user_cfg_t *user = create_user_config(X("ops"), X("opsuser"), false, X("Top-Secret-9"),
                                          nullptr, nullptr, true, nullptr, nullptr, nullptr, &res);
    ASSERT_NE(user, nullptr);
    dlq_enque(user, &server_cb_->user_cfgQ);
    device_cfg_t *dev = create_device_config(X("repo"), X("10.0.0.5"), 830, kNc11, nullptr, 0, &res);
    ASSERT_NE(dev, nullptr);
    dlq_enque(dev, &server_cb_->device_cfgQ);
    const std::string file = path("schema.conf");
    const std::string text =
        "saved-schema-servers {\n"
        "  schema-server-id s1 {\n    user-id ops\n    device-id repo\n  }\n"
        "  schema-server-id s2 {\n    user-id nobody\n    device-id repo\n  }\n}\n";
    write(file, text);
    ASSERT_EQ(load_schema_servers(server_cb_, X(file.c_str()), true), STATUS_OK);
    schema_server_cfg_t *s1 = find_schema_server_cfg(server_cb_, X("s1"));
    ASSERT_NE(s1, nullptr);
    vtest::LogCapture cap;
    show_schema_server_cfg(server_cb_, s1, HELP_MODE_FULL);
    EXPECT_NE(cap.text().find("port: 830"), std::string::npos) << cap.text();
    EXPECT_NE(cap.text().find("password: ****"), std::string::npos) << cap.text();
    EXPECT_EQ(cap.text().find("Top-Secret-9"), std::string::npos) << cap.text();
    const std::string out = path("schema-out.conf");
    ASSERT_EQ(save_schema_servers(server_cb_, X(out.c_str())), STATUS_OK);
    EXPECT_EQ(read(out), text);
}

}  // namespace

namespace {

// An entry with "script" (which a host may set and the saver writes) is skipped with its
// warning; the entries after it still load.
TEST_F(ProfileFiles, EventHandlerScriptEntryIsSkippedNotFatal) {
    const std::string file = path("handlers.conf");
    write(file,
          "saved-event-handlers {\n"
          "  eventid h1 {\n    module-name ietf-netconf-notifications\n"
          "    event-name netconf-config-change\n    shell-script /bin/on-change.sh\n  }\n"
          "  eventid h2 {\n    module-name m\n    event-name e\n    script s.txt\n  }\n"
          "  eventid default {\n    module-name m\n    shell-script x\n  }\n"
          "  eventid h3 {\n    module-name m\n    shell-script y\n  }\n}\n");
    vtest::expect_logged_error("skipping saved event_handler 'default'; name already used");
    ASSERT_EQ(load_event_handlers(server_cb_, X(file.c_str()), true), STATUS_OK);
    EXPECT_NE(find_event_handler_cfg(server_cb_, X("h1")), nullptr);
    EXPECT_EQ(find_event_handler_cfg(server_cb_, X("h2")), nullptr);
    EXPECT_NE(find_event_handler_cfg(server_cb_, X("h3")), nullptr);
    EXPECT_NE(vtest::logged_text().find("shell-script is supported"), std::string::npos);
    EXPECT_TRUE(profile_store_autosave_ok(server_cb_, TESSOR_FILE_EVENT_HANDLERS, nullptr));
    const std::string out = path("handlers-out.conf");
    ASSERT_EQ(save_event_handlers(server_cb_, X(out.c_str())), STATUS_OK);
    EXPECT_EQ(read(out),
              "saved-event-handlers {\n"
              "  eventid h1 {\n    module-name ietf-netconf-notifications\n"
              "    event-name netconf-config-change\n    shell-script /bin/on-change.sh\n  }\n"
              "  eventid h3 {\n    module-name m\n    shell-script y\n  }\n}\n");
}

}  // namespace

namespace {

// A user and a device joined into a session profile: "<user>-to-<device>", made once,
// sharing both records.
TEST_F(ProfileFiles, UserToDeviceProfileIsMadeOnce) {
    status_t res = STATUS_OK;
    user_cfg_t *user = create_user_config(X("ops"), X("opsuser"), true, nullptr, nullptr, nullptr,
                                          true, nullptr, nullptr, nullptr, &res);
    device_cfg_t *dev = create_device_config(X("r1"), X("10.0.0.1"), 0, kNc11, nullptr, 0, &res);
    ASSERT_NE(user, nullptr);
    ASSERT_NE(dev, nullptr);
    dlq_enque(user, &server_cb_->user_cfgQ);
    dlq_enque(dev, &server_cb_->device_cfgQ);
    session_cfg_t *first = session_cfg_for_user_device(server_cb_, user, dev, nullptr, &res);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(C(first->name), "ops-to-r1");
    EXPECT_EQ(session_cfg_for_user_device(server_cb_, user, dev, nullptr, &res), first);
    EXPECT_EQ(dlq_count(&server_cb_->session_cfgQ), 1u);
    EXPECT_TRUE(check_user_is_in_use(server_cb_, X("ops")));
    EXPECT_FALSE(check_user_is_connected(server_cb_, X("ops")));
    // The in-use user cannot be deleted; a named profile of other records is refused.
    vtest::expect_logged_error("cannot delete user 'ops' because it is in use");
    EXPECT_EQ(delete_one_user(server_cb_, X("ops")), STATUS_OPERATION_FAILED);
    vtest::expect_logged_error("user profile 'nobody' is not found");
    EXPECT_EQ(connect_user_to_device(X("nobody"), X("r1"), nullptr), STATUS_SKIPPED);
}

}  // namespace

namespace {

// A profile's "vars" become its variables (with use-session-vars on) and the node is
// written back as read; a bad variable stops the entry as any other bad node.
TEST_F(ProfileFiles, SessionVarsAreLoaded) {
    const std::string file = path("sessions.conf");
    write(file,
          "saved-sessions {\n"
          "  session s1 {\n    user u\n    no-password\n    server h\n"
          "    vars {\n      var speed {\n        value 100\n      }\n"
          "      var mode {\n        vartype global\n        value fast\n      }\n    }\n"
          "  }\n"
          "  session s2 {\n    user u\n    no-password\n    server h\n"
          "    vars {\n      var broken {\n      }\n    }\n  }\n}\n");
    vtest::expect_logged_error("user variable 'broken' missing 'value' element");
    vtest::expect_logged_error("saved session 's2' not loaded");
    ASSERT_EQ(load_sessions(server_cb_, X(file.c_str()), true), STATUS_OK);
    session_cfg_t *s1 = find_session_cfg(server_cb_, X("s1"));
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(find_session_cfg(server_cb_, X("s2")), nullptr);
    std::string names;
    for (auto *var = static_cast<qorv_var_t *>(dlq_firstEntry(&s1->varQ)); var != nullptr;
         var = static_cast<qorv_var_t *>(dlq_nextEntry(var))) {
        names += C(var->name) + std::string(" ");
    }
    EXPECT_EQ(names, "speed mode ");
    const std::string out = path("out.conf");
    ASSERT_EQ(save_sessions(server_cb_, X(out.c_str())), STATUS_OK);
    const std::string text = read(out);
    EXPECT_NE(text.find("var speed {"), std::string::npos) << text;
    EXPECT_NE(text.find("value fast"), std::string::npos) << text;
}

// Many profiles that name each other: every session finds the saved user, device and
// event handler it names (the first of a name, as the lists' own look-up), each group its
// members; saving, clearing and loading again loses nothing and writes the same text; and
// freeing the sessions leaves the saved records in their lists (the sanitizer build
// reports a double free or a leak here).
TEST_F(ProfileFiles, ManyProfilesNamingEachOtherRoundTripWhole) {
    constexpr int kCount = 300;
    std::string users = "saved-users {\n";
    std::string devices = "saved-devices {\n";
    std::string handlers = "saved-event-handlers {\n";
    std::string sessions = "saved-sessions {\n";
    for (int i = 0; i < kCount; ++i) {
        const std::string n = std::to_string(i);
        users += "  userid u" + n + " {\n    user name" + n + "\n    password pw" + n + "\n  }\n";
        devices += "  device d" + n + " {\n    server h" + n + "\n  }\n";
        handlers += "  eventid e" + n + " {\n    module-name m\n    event-name ev\n"
                    "    shell-script /bin/true\n  }\n";
        sessions += "  session s" + n + " {\n    device d" + n + "\n    userid u" + n +
                    "\n    use-event-handler e" + n + "\n  }\n";
    }
    for (int g = 0; g < kCount / 10; ++g) {
        sessions += "  group g" + std::to_string(g) + " {\n";
        for (int i = g * 10; i < g * 10 + 10; ++i) {
            sessions += "    session s" + std::to_string(i) + "\n";
        }
        sessions += "  }\n";
    }
    users += "}\n";
    devices += "}\n";
    handlers += "}\n";
    sessions += "}\n";
    const std::string files[] = {path("users.conf"), path("devices.conf"), path("handlers.conf"),
                                 path("sessions.conf")};
    write(files[0], users);
    write(files[1], devices);
    write(files[2], handlers);
    write(files[3], sessions);
    // A second user of a taken name, listed by hand: a session names the first.
    status_t res = STATUS_OK;
    user_cfg_t *first = create_user_config(X("dup"), X("one"), true, nullptr, nullptr, nullptr,
                                           true, nullptr, nullptr, nullptr, &res);
    user_cfg_t *second = create_user_config(X("dup"), X("two"), true, nullptr, nullptr, nullptr,
                                            true, nullptr, nullptr, nullptr, &res);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    dlq_enque(first, &server_cb_->user_cfgQ);
    dlq_enque(second, &server_cb_->user_cfgQ);
    ASSERT_EQ(load_users(server_cb_, X(files[0].c_str()), true), STATUS_OK);
    ASSERT_EQ(load_devices(server_cb_, X(files[1].c_str()), true), STATUS_OK);
    ASSERT_EQ(load_event_handlers(server_cb_, X(files[2].c_str()), true), STATUS_OK);
    ASSERT_EQ(load_sessions(server_cb_, X(files[3].c_str()), true), STATUS_OK);
    const std::string dup = path("dup.conf");
    write(dup, "saved-sessions {\n  session sd {\n    userid dup\n    server h\n  }\n}\n");
    ASSERT_EQ(load_sessions(server_cb_, X(dup.c_str()), true), STATUS_OK);
    ASSERT_NE(find_session_cfg(server_cb_, X("sd")), nullptr);
    EXPECT_EQ(find_session_cfg(server_cb_, X("sd"))->user_cfg, first);
    ASSERT_EQ(delete_session_cfg(server_cb_, X("sd"), false), STATUS_OK);

    EXPECT_EQ(dlq_count(&server_cb_->session_cfgQ), static_cast<uint32_t>(kCount));
    EXPECT_EQ(dlq_count(&get_group_context(server_cb_)->groupQ), static_cast<uint32_t>(kCount / 10));
    for (int i = 0; i < kCount; i += 37) {
        const std::string n = std::to_string(i);
        const session_cfg_t *cfg = find_session_cfg(server_cb_, X(("s" + n).c_str()));
        ASSERT_NE(cfg, nullptr) << n;
        EXPECT_EQ(cfg->user_cfg, find_user_cfg(server_cb_, X(("u" + n).c_str()))) << n;
        EXPECT_EQ(cfg->device_cfg, find_device_cfg(server_cb_, X(("d" + n).c_str()))) << n;
        EXPECT_EQ(dlq_count(&cfg->event_handlerQ), 1u) << n;
        ASSERT_NE(cfg->group, nullptr) << n;
        EXPECT_STREQ(C(cfg->group->name), ("g" + std::to_string(i / 10)).c_str()) << n;
    }

    // Saved, cleared and loaded again: the same text.
    const std::string saved = path("sessions-1.conf");
    ASSERT_EQ(save_sessions(server_cb_, X(saved.c_str())), STATUS_OK);
    const std::string text = read(saved);
    for (int i = 0; i < kCount; ++i) {
        ASSERT_NE(text.find("  session s" + std::to_string(i) + " {\n    device d"),
                  std::string::npos) << i;
    }
    // Dropping every group clears every link to them (the profiles outlive the groups).
    group_session_cleanup(server_cb_);
    group_session_init(server_cb_);
    for (session_cfg_t *cfg = get_first_session_cfg(server_cb_); cfg != nullptr;
         cfg = get_next_session_cfg(cfg)) {
        ASSERT_EQ(cfg->group, nullptr) << C(cfg->name);
    }
    clean_session_cfgQ(server_cb_);
    EXPECT_EQ(dlq_count(&server_cb_->user_cfgQ), static_cast<uint32_t>(kCount + 2));
    EXPECT_EQ(dlq_count(&server_cb_->device_cfgQ), static_cast<uint32_t>(kCount));
    ASSERT_EQ(load_sessions(server_cb_, X(saved.c_str()), true), STATUS_OK);
    const std::string again = path("sessions-2.conf");
    ASSERT_EQ(save_sessions(server_cb_, X(again.c_str())), STATUS_OK);
    EXPECT_EQ(read(again), text);
}

}  // namespace
