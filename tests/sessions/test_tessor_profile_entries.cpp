// The profile entry points for hosts: the set-current placeholders of users, devices,
// schema servers and event handlers (this executable links only against the library's
// exports, so a missing export fails its build), the get-schema capability test and the
// event-handler match as tables; and the session-cfg forms on the default session once
// an unnamed connect gave it a profile of its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pemb/tessor.h"
#include "pemb/tessor_devices.h"
#include "pemb/tessor_event_handlers.h"
#include "pemb/tessor_schema_servers.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_users.h"
#include "pemb/tessor_vars.h"
#include "qorv/cap.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "sessions_fixture.h"
#include "test_support/log_check.h"

namespace {


using entry_fn_t = status_t (*)(server_cb_t *, session_cb_t *, obj_template_t *,
                                const xmlChar *, uint32_t);
using change_fn_t = status_t (*)(server_cb_t *, const xmlChar *);
using named_fn_t = status_t (*)(val_value_t *, server_cb_t *);

class ProfileEntries : public stest::SessionsTest {};

// Each entry point reads its input and gives 0 whatever it holds; nothing changes.
TEST_F(ProfileEntries, SetCurrentPlaceholdersDoNothing) {
    const struct {
        const char *kind;
        entry_fn_t entry;
        change_fn_t change;
        named_fn_t named;
    } kinds[] = {
        {"user", do_user, change_user, connect_named_user},
        {"device", do_device, change_device, connect_named_device},
        {"schema server", do_schema_server, change_schema_server, connect_named_schema_server},
        {"event handler", do_event_handler, change_event_handler, connect_named_event_handler},
    };
    // The one command of the client's module with a "set-current" parameter.
    obj_template_t *rpc = qorv_find_rpc(get_tessor_mod(), X("session"));
    ASSERT_NE(rpc, nullptr);
    const char *lines[] = {"session set-current=nosuch", "session", "session bogus=1"};
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.kind);
        // The unknown parameter is reported as any command input's would be.
        vtest::expect_logged_error("Unknown parameter (bogus)");
        vtest::expect_logged_error("Error in the parameters for 'session' command");
        for (const char *line : lines) {
            SCOPED_TRACE(line);
            EXPECT_EQ(k.entry(server_cb_, session_cb_, rpc, X(line), 7), STATUS_OK);
            EXPECT_EQ(server_cb_->cur_session_cb, session_cb_);
        }
        EXPECT_EQ(k.entry(server_cb_, session_cb_, rpc, nullptr, 0), STATUS_OK);
        EXPECT_EQ(k.change(server_cb_, X("nosuch")), STATUS_OK);
        EXPECT_EQ(k.change(nullptr, nullptr), STATUS_OK);
        EXPECT_EQ(k.named(nullptr, server_cb_), STATUS_OK);
        EXPECT_EQ(k.named(nullptr, nullptr), STATUS_OK);
    }
    EXPECT_TRUE(dlq_empty(&server_cb_->session_cfgQ));
}

TEST_F(ProfileEntries, GetSchemaCapabilityIsTheMonitoringModule) {
    const char *kMon = "urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring";
    const std::string mon = kMon;
    const struct {
        const char *what;
        std::vector<std::string> uris;
        bool want;
    } cases[] = {
        {"empty list", {}, false},
        {"module with revision", {mon + "?module=ietf-netconf-monitoring&revision=2010-10-04"},
         true},
        {"module without revision", {mon + "?module=ietf-netconf-monitoring"}, true},
        {"behind other modules",
         {"urn:ietf:params:xml:ns:yang:ietf-interfaces?module=ietf-interfaces",
          "urn:ietf:params:netconf:base:1.1",
          mon + "?module=ietf-netconf-monitoring&revision=2010-10-04"},
         true},
        {"only standard capabilities",
         {"urn:ietf:params:netconf:base:1.1", "urn:ietf:params:netconf:capability:candidate:1.0"},
         false},
        // The namespace alone is no module capability.
        {"bare namespace", {mon}, false},
        {"module of a longer name",
         {"urn:x:mon-ext?module=ietf-netconf-monitoring-ext&revision=2020-01-01"}, false},
        {"other module in the same namespace", {mon + "?module=ietf-netconf-state"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cap_list_t *caps = cap_new_caplist();
        ASSERT_NE(caps, nullptr);
        for (const std::string &uri : c.uris) {
            ASSERT_EQ(cap_add_uri(caps, X(uri.c_str())), STATUS_OK) << uri;
        }
        EXPECT_EQ(check_session_get_schema_capability(server_cb_, session_cb_, caps), c.want);
        cap_free_caplist(caps);
    }
}

TEST_F(ProfileEntries, EventHandlerMatchNeedsBothScripts) {
    const char *kMod = "ietf-netconf-notifications";
    const struct {
        const char *name, *module, *event, *script, *shell;
    } profiles[] = {
        {"h1", kMod, "netconf-session-start", "/s/a", "/sh/a"},
        {"h2", kMod, "netconf-session-start", "/s/a", "/sh/a"},  // same values, later
        {"h3", kMod, "netconf-session-end", nullptr, "/sh/c"},   // no script
        {"h4", "quib-system", "netconf-session-start", "/s/d", "/sh/d"},
    };
    for (const auto &p : profiles) {
        status_t res = STATUS_OK;
        event_handler_cfg_t *cfg = create_event_handler_config(
            X(p.name), X(p.module), X(p.event), p.script != nullptr ? X(p.script) : nullptr,
            X(p.shell), &res);
        ASSERT_NE(cfg, nullptr) << p.name;
        dlq_enque(cfg, &server_cb_->event_handler_cfgQ);
    }
    const struct {
        const char *what, *module, *event, *script, *shell;
        const char *want;  // the profile found, or nullptr
    } cases[] = {
        {"first of two equal profiles", kMod, "netconf-session-start", "/s/a", "/sh/a", "h1"},
        {"module tells apart", "quib-system", "netconf-session-start", "/s/d", "/sh/d", "h4"},
        {"other module", kMod, "netconf-session-start", "/s/d", "/sh/d", nullptr},
        {"other event", kMod, "netconf-session-end", "/s/a", "/sh/a", nullptr},
        {"other shell-script", kMod, "netconf-session-start", "/s/a", "/sh/d", nullptr},
        {"other script", kMod, "netconf-session-start", "/s/d", "/sh/a", nullptr},
        // Both scripts must be given, and both set in the profile.
        {"no script given", kMod, "netconf-session-end", nullptr, "/sh/c", nullptr},
        {"profile without script", kMod, "netconf-session-end", "", "/sh/c", nullptr},
        {"no shell-script given", kMod, "netconf-session-start", "/s/a", nullptr, nullptr},
        {"no module given", nullptr, "netconf-session-start", "/s/a", "/sh/a", nullptr},
        {"no event given", kMod, nullptr, "/s/a", "/sh/a", nullptr},
    };
    const auto opt = [](const char *text) { return text != nullptr ? X(text) : nullptr; };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        event_handler_cfg_t *found = find_event_handler_profile_match(
            server_cb_, opt(c.module), opt(c.event), opt(c.script), opt(c.shell));
        if (c.want == nullptr) {
            EXPECT_EQ(found, nullptr) << C(found->name);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(C(found->name), c.want);
            EXPECT_EQ(found, find_event_handler_cfg(server_cb_, X(c.want)));
        }
    }
    EXPECT_EQ(find_event_handler_profile_match(nullptr, X(kMod), X("netconf-session-start"),
                                               X("/s/a"), X("/sh/a")),
              nullptr);
}

// An unnamed connect leaves the default session with a profile of its own (named
// "default"); session-cfg shows it and saves a copy under a new name.
TEST_F(ProfileEntries, DefaultSessionProfileIsShownAndSaved) {
    std::string out;
    const auto line = [&](const std::string &text) {
        vtest::LogCapture cap;
        const status_t res = run(text);
        out = cap.text();
        return res;
    };
    // Positive control first: without a profile both forms refuse.
    ASSERT_EQ(session_cb_->session_cfg, nullptr);
    vtest::expect_logged_error("cannot save current session because it has not been active");
    EXPECT_EQ(line("session-cfg save=P1"), STATUS_OK);
    EXPECT_NE(out.find("cannot save current session because it has not been active"),
              std::string::npos)
        << out;
    EXPECT_EQ(line("session-cfg show=''"), STATUS_OK);
    EXPECT_NE(out.find("No default saved session found"), std::string::npos) << out;
    EXPECT_EQ(find_session_cfg(server_cb_, X("P1")), nullptr);

    status_t res = STATUS_OK;
    session_cfg_t *own = new_session_cfg_cli(nullptr, X("192.0.2.7"), X("alice"), X("pw-1"),
                                             nullptr, nullptr, true, nullptr, nullptr, nullptr,
                                             2023, 1u << QORV_PROTO_NETCONF11, nullptr, &res);
    ASSERT_NE(own, nullptr);
    session_cb_->session_cfg = own;
    session_cb_->cfg_owned = true;

    EXPECT_EQ(line("session-cfg show=''"), STATUS_OK);
    EXPECT_NE(out.find("Session 'default'"), std::string::npos) << out;
    EXPECT_EQ(out.find("No default saved session found"), std::string::npos) << out;

    EXPECT_EQ(line("session-cfg save=P1"), STATUS_OK);
    EXPECT_NE(out.find("Saving current session as 'P1'"), std::string::npos) << out;
    session_cfg_t *saved = find_session_cfg(server_cb_, X("P1"));
    ASSERT_NE(saved, nullptr);
    EXPECT_NE(saved, own);
    ASSERT_NE(saved->device_cfg, nullptr);
    ASSERT_NE(saved->user_cfg, nullptr);
    EXPECT_NE(saved->device_cfg, own->device_cfg);
    EXPECT_NE(saved->user_cfg, own->user_cfg);
    EXPECT_STREQ(C(saved->device_cfg->server), "192.0.2.7");
    EXPECT_EQ(saved->device_cfg->port, 2023);
    EXPECT_EQ(saved->device_cfg->transport, own->device_cfg->transport);
    EXPECT_STREQ(C(saved->user_cfg->user), "alice");
    EXPECT_STREQ(C(saved->user_cfg->password), "pw-1");
    // The session keeps its own profile; the second save replaces the copy.
    EXPECT_EQ(session_cb_->session_cfg, own);
    EXPECT_EQ(line("session-cfg save=P1"), STATUS_OK);
    EXPECT_NE(out.find("Replacing saved session 'P1' with current session"), std::string::npos)
        << out;
    EXPECT_EQ(dlq_count(&server_cb_->session_cfgQ), 1u);
}

// After its input is read, session-cfg sets the log level that applies (a running test
// suite's trace level is put back).
TEST_F(ProfileEntries, SessionCfgPutsBackTheApplicableLogLevel) {
    const log_debug_t before = log_get_log_level();
    const log_debug_t configured = tessor_vars_get_cfgvars()->session_vars.log_level;
    tessor_vars_get_cfgvars()->session_vars.log_level = LOG_LEVEL_WARN;
    log_set_log_level(LOG_LEVEL_DEBUG2);
    vtest::expect_logged_error("saved session 'nosuch' not found");
    EXPECT_EQ(run("session-cfg show=nosuch"), STATUS_OK);
    EXPECT_EQ(log_get_log_level(), LOG_LEVEL_WARN);
    tessor_vars_get_cfgvars()->session_vars.log_level = configured;
    log_set_log_level(before);
}

}  // namespace
