// Request sending and session clean-up: a send on a dropped session, the fates of a
// cleared session (deleted with its profile, kept, no reconnect after close-session or
// after it died under a test step), mgrload with server-supplied names of any length, a
// capability change that loads its module, and the small shared routines.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mgr/mgr_rpc.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_notif.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_ut_run.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorv_core.h"
#include "qorv/qorvmod.h"
#include "qorv/ses.h"
#include "qorv/val.h"
#include "qorv/xml_rd.h"
#include "sessions_fixture.h"

namespace stest {
namespace {

using Send = SessionsTest;

TEST_F(Send, SendOnADroppedSessionFreesTheData) {
    obj_template_t *rpc = nullptr;
    session_cb_->mgr_sid = 999999;   // no such manager session
    session_cb_->state = MGR_STATE_READY;
    // The data is consumed (a leak shows under the sanitizer build).
    EXPECT_EQ(send_request_to_server2(server_cb_, session_cb_, rpc, val_new_value()),
              STATUS_MISSING_PARAMETER);
    rpc = obj_find_template_top(qorv_find_module(X("quib-netconf"), nullptr), X("quib-netconf"),
                                X("get"));
    ASSERT_NE(rpc, nullptr);
    vtest::expect_logged_error("session has been dropped by the server");
    EXPECT_EQ(send_request_to_server(session_cb_, rpc, val_new_value()), STATUS_OPERATION_FAILED);
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));
    session_cb_->mgr_sid = 0;
    session_cb_->state = MGR_STATE_IDLE;
}

// A named session whose record owns its profile.
session_cb_t *add_named(server_cb_t *server_cb, const char *name) {
    auto *cfg = static_cast<session_cfg_t *>(calloc(1, sizeof(session_cfg_t)));
    cfg->name = reinterpret_cast<xmlChar *>(strdup(name));
    dlq_createSQue(&cfg->start_commandQ);
    dlq_createSQue(&cfg->varQ);
    dlq_createSQue(&cfg->event_handlerQ);
    session_cb_t *session_cb = add_session_cb(server_cb, cfg);
    session_cb->cfg_owned = true;
    session_cb->state = MGR_STATE_READY;
    return session_cb;
}

TEST_F(Send, ClearedSessionFates) {
    // The controller disconnected it: record and profile go. The profile's name is read
    // before the connection is cleaned (the sanitizer build shows a stale read).
    session_cb_t *gone = add_named(server_cb_, "gone");
    gone->no_reconnect = true;
    server_cb_->cur_session_cb = gone;
    clear_server_cb_session(server_cb_, gone, STATUS_WARN_SESSION_CLOSED_BY_REMOTE_PEER);
    EXPECT_EQ(find_session_cb(server_cb_, X("gone")), nullptr);
    EXPECT_EQ(server_cb_->cur_session_cb, session_cb_);

    // Stopped by name: kept, idle, flags cleared, no reconnect registered.
    session_cb_t *stopped = add_named(server_cb_, "stopped");
    stopped->stop_requested = true;
    stopped->reconnect_wanted = true;
    stopped->session_cfg->reconnect_wanted = true;
    clear_server_cb_session(server_cb_, stopped, STATUS_WARN_SESSION_CLOSED_BY_REMOTE_PEER);
    EXPECT_EQ(find_session_cb(server_cb_, X("stopped")), stopped);
    EXPECT_EQ(stopped->state, static_cast<uint32_t>(MGR_STATE_IDLE));
    EXPECT_FALSE(stopped->stop_requested);
    EXPECT_FALSE(stopped->session_cfg->reconnect_registered);

    // close-session sent on the default session with auto-reconnect wanted: none armed.
    session_cb_->close_sent = true;
    session_cb_->reconnect_wanted = true;
    session_cb_->state = MGR_STATE_READY;
    clear_server_cb_session(server_cb_, session_cb_, STATUS_WARN_SESSION_CLOSED_BY_REMOTE_PEER);
    EXPECT_FALSE(session_cb_->reconnect_registered);
    EXPECT_FALSE(session_cb_->close_sent);
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_IDLE));
    session_cb_->reconnect_wanted = false;

    session_cfg_t *cfg = stopped->session_cfg;
    dlq_remove(stopped);
    stopped->session_cfg = nullptr;
    stopped->cfg_owned = false;
    free_session_cb(stopped);
    free(cfg->name);
    free(cfg);
}

// A session that ends while a test step waits for its reply has died to the suite; with
// no device in its profile, or a device speaking RESTCONF alone, its wanted reconnect is
// dropped. A NETCONF device, or no step waiting, keeps it.
TEST_F(Send, SessionDiedUnderATestStepIsNotReconnected) {
    uint16_t netconf = 0;
    uint16_t restconf = 0;
    qorv_set_val_protocol_enabled(QORV_PROTO_NETCONF11, &netconf);
    qorv_set_val_protocol_enabled(QORV_PROTO_RESTCONF, &restconf);
    struct Case {
        const char *name;
        bool device;
        uint16_t protocols;
        bool step_waits;
        bool reconnect_kept;
    };
    const Case cases[] = {
        {"nodevice", false, 0, true, false},
        {"restconf", true, restconf, true, false},
        {"netconf", true, netconf, true, true},
        {"nostep", false, 0, false, true},
    };
    // A suite of one step, run anew for each case that waits.
    ASSERT_NO_FATAL_FAILURE(etest::add_one_step_suite(server_cb_, "sget /interfaces"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        session_cb_t *ended = add_named(server_cb_, c.name);
        session_cfg_t *cfg = ended->session_cfg;
        status_t res = STATUS_OK;
        if (c.device) {
            cfg->device_cfg = create_device_config(X(c.name), X("127.0.0.1"), 830, c.protocols,
                                                   nullptr, 0, &res);
            ASSERT_NE(cfg->device_cfg, nullptr);
        }
        ended->reconnect_wanted = true;
        cfg->reconnect_wanted = true;
        cfg->reconnect_registered = true;   // armed already: nothing new is registered
        if (c.step_waits) {
            ASSERT_EQ(tessor_ut_start(server_cb_, ended, X("s"), nullptr), STATUS_OK);
            ASSERT_NE(tessor_ut_getline(server_cb_, &res), nullptr);
            // The step's request went out on this session.
            xmlChar msg_id[] = "1";
            mgr_rpc_req_t req{};
            req.msg_id = msg_id;
            tessor_ut_line_running(server_cb_, true);
            tessor_ut_check_req(server_cb_, ended, &req);
            tessor_ut_line_running(server_cb_, false);
            vtest::expect_logged_error(std::string("session '") + c.name + "' has died");
            // The run stops there, naming the session.
            vtest::expect_logged_error(std::string("got no reply from session '") + c.name +
                                       "', which was lost");
        }
        clear_server_cb_session(server_cb_, ended, STATUS_WARN_SESSION_CLOSED_BY_REMOTE_PEER);
        EXPECT_EQ(ended->reconnect_wanted, c.reconnect_kept);
        EXPECT_EQ(cfg->reconnect_wanted, c.reconnect_kept);
        EXPECT_FALSE(tessor_ut_active(server_cb_));
        dlq_remove(ended);
        ended->session_cfg = nullptr;
        ended->cfg_owned = false;
        free_session_cb(ended);
        free_device_cfg(cfg->device_cfg);
        free(cfg->name);
        free(cfg);
    }
}

TEST_F(Send, MgrloadLineFitsAnyServerName) {
    EXPECT_EQ(call_do_mgrload(nullptr, nullptr, nullptr), STATUS_VARIABLE_NOT_FOUND);
    // Names far longer than any fixed line: the whole line reaches the mgrload command,
    // whose parameters refuse it; the refusal is the result, not a success, and nothing
    // overflows.
    const std::string name(5000, 'm');
    const std::string rev(3000, '1');
    vtest::expect_logged_error("for parameter 'revision' (pattern match failed)");
    vtest::expect_logged_error("Unknown parameter (extra)");
    vtest::expect_logged_error("Error in the parameters for 'mgrload' command");
    status_t res = call_do_mgrload(X(name.c_str()), X(rev.c_str()), X("extra=1"));
    EXPECT_NE(res, STATUS_OK);
    EXPECT_EQ(qorv_find_module(X(name.c_str()), nullptr), nullptr);
}

// A module that the server of a profile's session adds (a netconf-capability-change) is
// loaded by the mgrload command, as if typed: the session's lookups find its objects
// afterwards, and nothing is refused.
TEST_F(Send, CapabilityChangeLoadsTheAddedModule) {
    const std::filesystem::path dir = root_ / "added-modules";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "cap-added@2024-01-02.yang")
        << "module cap-added {\n  yang-version 1.1;\n  namespace \"urn:velorin:test:cap-added\";\n"
           "  prefix ca;\n  revision 2024-01-02;\n  rpc cap-added-reset;\n"
           "  container cap-added-state { leaf level { type uint8; } }\n}\n";
    const xmlChar *old = qorvmod_get_modpath();
    const std::string saved = old != nullptr ? C(old) : "";
    ASSERT_EQ(qorvmod_set_modpath(X(dir.c_str())), STATUS_OK);
    ASSERT_EQ(qorv_find_module(X("cap-added"), nullptr), nullptr);   // not there before

    // A connected session started from a profile, as the handler wants it.
    start_server();
    ASSERT_NE(open_session(), nullptr);
    ASSERT_TRUE(use_session_cb(session_cb_));
    session_cfg_t cfg{};
    session_cb_->session_cfg = &cfg;
    const std::string xml =
        "<netconf-capability-change><added-capability>"
        "urn:velorin:test:cap-added?module=cap-added&amp;revision=2024-01-02"
        "</added-capability></netconf-capability-change>";
    status_t res = STATUS_OK;
    val_value_t *event = xml_parse_buffer_one(xml.c_str(), xml.size(), nullptr, &res);
    ASSERT_NE(event, nullptr);
    vtest::clear_logged_text();
    capability_change_handler(session_cb_, X("ietf-netconf-notifications"),
                              X("netconf-capability-change"), X("2026-01-01T00:00:00Z"), event);
    val_free_value(event);
    const std::string logged = vtest::logged_text();
    EXPECT_EQ(logged.find("not allowed"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("was not loaded"), std::string::npos) << logged;
    qorv_module_t *mod = qorv_find_module(X("cap-added"), X("2024-01-02"));
    EXPECT_NE(mod, nullptr) << logged;
    bool queued = false;
    for (auto *mp = static_cast<modptr_t *>(dlq_firstEntry(get_mgrloadQ())); mp != nullptr;
         mp = static_cast<modptr_t *>(dlq_nextEntry(mp))) {
        queued = queued || (mod != nullptr && mp->mod == mod);
    }
    EXPECT_TRUE(queued);
    // Its objects resolve now: its RPC is a command, its container a data node.
    xmlChar line[] = "cap-added-reset";
    qorv_node_t dtyp = QORV_NT_OBJ;
    uint32_t len = 0;
    auto *rpc = static_cast<obj_template_t *>(
        parse_def(server_cb_, session_cb_, &dtyp, line, &len, &res));
    ASSERT_NE(rpc, nullptr);
    EXPECT_TRUE(obj_is_rpc(rpc));
    EXPECT_STREQ(C(obj_get_mod_name(rpc)), "cap-added");
    obj_template_t *state = find_top_obj(session_cb_, X("cap-added-state"));
    ASSERT_NE(state, nullptr);
    EXPECT_STREQ(C(obj_get_mod_name(state)), "cap-added");

    session_cb_->session_cfg = nullptr;
    (void)qorvmod_set_modpath(saved.empty() ? nullptr : X(saved.c_str()));
}

TEST_F(Send, SmallRoutines) {
    rawline_t *raw = new_rawline(X("  \t show vars \n"));
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(C(raw->line), "show vars");
    free_rawline(raw);
    free_rawline(nullptr);

    xmlChar text[] = "a-b--c-";
    removeChar(text, '-');
    EXPECT_STREQ(C(text), "abc");
    removeChar(nullptr, '-');

    struct AddrCase {
        const char *env;
        const char *addr;
    } cases[] = {
        {"10.0.0.1 5555 10.0.0.2 22", "10.0.0.2"},
        {"10.0.0.1 5555 10.0.0.2", nullptr},
        {nullptr, nullptr},
    };
    for (const AddrCase &c : cases) {
        if (c.env != nullptr) {
            setenv("SSH_CONNECTION", c.env, 1);
        } else {
            unsetenv("SSH_CONNECTION");
        }
        xmlChar *addr = get_server_addr_from_ssh();
        if (c.addr != nullptr) {
            ASSERT_NE(addr, nullptr);
            EXPECT_STREQ(C(addr), c.addr);
        } else {
            EXPECT_EQ(addr, nullptr);
        }
        free(addr);
    }
    unsetenv("SSH_CONNECTION");
}

// A session the user chose with set-current stays the user's choice only until the
// engine itself picks a current session: when it falls back to that same unconnected
// session (nothing connected), the flag goes, so a session that connects later takes over.
TEST_F(Send, TheEnginesChoiceIsNotTheUsers) {
    session_cb_t *other = add_session_cb(server_cb_, nullptr);
    ASSERT_NE(other, nullptr);
    server_cb_->cur_session_cb = other;
    session_cb_->chosen_unconnected = true;
    set_new_cur_session(server_cb_);
    EXPECT_EQ(server_cb_->cur_session_cb, session_cb_);
    EXPECT_FALSE(session_cb_->chosen_unconnected);
}

}  // namespace
}  // namespace stest
