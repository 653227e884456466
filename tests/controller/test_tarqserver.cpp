// The controller host's view of the engine: queued tasks run one per pass in program
// mode 3 only, and one RPC fanned out to many sessions completes once, with a record per
// target, when every target is settled or the request timed out.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_started.h"
#include "mgr/mgr.h"
#include "mgr/mgr_io.h"
#include "pemb/tessor_connect.h"
#include "pemb/tessor_devices.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_session_cmds.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_tarqserver.h"
#include "pemb/tessor_vars.h"
#include "qorv/dlq.h"
#include "qorv/qorv_core.h"
#include "qorv/val.h"
#include "qorv/xml_val.h"
#include "test_netconf_server.h"
#include "test_support/log_check.h"

namespace {


// What the completion callback saw, copied while the request was alive.
struct Outcome {
    int calls = 0;
    bool timed_out = false;
    status_t send_status = STATUS_SKIPPED;
    struct Target {
        std::string name;
        status_t send_status;
        status_t reply_status;
        bool has_data;
    };
    std::vector<Target> targets;
};

Outcome *outcome_for(tessor_remote_req_t *req) { return *static_cast<Outcome **>(req->caller_data); }

void record_outcome(server_cb_t *, tessor_remote_req_t *req) {
    Outcome *o = outcome_for(req);
    o->calls++;
    o->timed_out = req->timed_out;
    o->send_status = req->send_status;
    o->targets.clear();
    for (auto *rec = static_cast<tarqserver_remote_reply_t *>(dlq_firstEntry(&req->replyQ));
         rec != nullptr; rec = static_cast<tarqserver_remote_reply_t *>(dlq_nextEntry(rec))) {
        o->targets.push_back({rec->target_name != nullptr ? C(rec->target_name) : "",
                              rec->send_status, rec->reply_status, rec->data != nullptr});
    }
}

std::vector<std::pair<session_cb_t *, bool>> session_events;

void record_session(server_cb_t *, session_cb_t *scb, bool active) {
    session_events.emplace_back(scb, active);
}

class ControllerTest : public etest::EngineStarted {
protected:
    void SetUp() override {
        const char *old = getenv("HOME");
        old_home_ = old != nullptr ? old : "";
        char tmpl[] = "/tmp/tarqserver_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        etest::fs::create_directories(root_ / "home");
        setenv("HOME", (root_ / "home").c_str(), 1);
        ASSERT_EQ(qorvmod_setup_quibdir_force(X((root_ / "home" / ".velorin").c_str())),
                  STATUS_OK);
        char arg0[] = "tarq-controller";
        char arg1[] = "--no-config";
        char *argv[] = {arg0, arg1, nullptr};
        bool quick = false;
        ASSERT_EQ(tessor_init(2, argv, PROG_MODE_CONTROLLER, &quick, false, LOG_LEVEL_INFO,
                              nullptr),
                  STATUS_OK);
        server_cb_ = get_default_server_cb();
        ASSERT_NE(server_cb_, nullptr);
        ASSERT_EQ(server_cb_->program_mode, PROG_MODE_CONTROLLER);
        tessor_vars_get_cfgvars()->batchmode = true;
        mgr_io_set_stdin_handler(nullptr);
        session_events.clear();
        register_tarqserver_session_callback(record_session);
    }

    void TearDown() override {
        register_tarqserver_session_callback(nullptr);
        tessor_cleanup();
        // The controller keeps the core library for its host; the test ends it here.
        qorv_cleanup();
        for (auto &s : servers_) {
            s->stop();
        }
        etest::fs::remove_all(root_);
        setenv("HOME", old_home_.c_str(), 1);
    }

    velorin::testing::NetconfServer *start_server(const std::string &raw_fault = "",
                                                  int raw_skip = 0) {
        velorin::testing::NetconfServerOptions opts;
        opts.ssh = false;
        opts.tcp = true;
        opts.raw_fault = raw_fault;
        opts.raw_skip = raw_skip;
        servers_.push_back(std::make_unique<velorin::testing::NetconfServer>());
        std::string err;
        EXPECT_TRUE(servers_.back()->start(opts, &err)) << err;
        return servers_.back().get();
    }

    // A profile 'name' for the server over plain TCP, its session opened the way the
    // host does it; waits until the session is ready.
    session_cb_t *connect(const char *name, velorin::testing::NetconfServer *srv,
                          bool open = true) {
        status_t res = STATUS_OK;
        session_cfg_t *cfg = new_session_cfg_cli(
            X(name), X("127.0.0.1"), X(srv->user().c_str()), X(srv->password().c_str()),
            nullptr, nullptr, true, nullptr, nullptr, nullptr,
            static_cast<uint16_t>(srv->tcp_port()), 0, nullptr, &res);
        EXPECT_NE(cfg, nullptr) << get_error_string(res);
        if (cfg == nullptr) {
            return nullptr;
        }
        cfg->device_cfg->transport = TESSOR_TRANSPORT_TCP;
        dlq_enque(cfg, &server_cb_->session_cfgQ);
        if (!open) {
            return add_session_cb(server_cb_, cfg);
        }
        EXPECT_EQ(connect_tarqserver_session(server_cb_, cfg), STATUS_OK);
        session_cb_t *scb = find_session_cb(server_cb_, X(name));
        EXPECT_NE(scb, nullptr);
        EXPECT_TRUE(run_until([&] { return scb != nullptr && session_connected(scb) && scb->ready; }))
            << name;
        return scb;
    }

    // A remote <get> to the named sessions (none: every connected one), queued as a task.
    tessor_remote_req_t *queue_get(Outcome *o, std::vector<const char *> targets,
                                   uint32_t timeout = 0) {
        tessor_remote_req_t *req = new_tarqserver_remote_req();
        EXPECT_NE(req, nullptr);
        req->module_name = xml_strdup(X("ietf-netconf"));
        req->rpc_name = xml_strdup(X("get"));
        req->timeout = timeout;
        req->start_time = time(nullptr);
        req->callback = record_outcome;
        auto **slot = static_cast<Outcome **>(malloc(sizeof(Outcome *)));
        *slot = o;
        req->caller_data = slot;
        for (const char *t : targets) {
            dlq_enque(xml_val_new_cstring(X("target"), 0, X(t)), &req->targetQ);
        }
        EXPECT_EQ(add_tarqserver_request_task(server_cb_, X("get"), tarqserver_send_rpc, req),
                  STATUS_OK);
        return req;
    }

    std::vector<std::unique_ptr<velorin::testing::NetconfServer>> servers_;
};

std::vector<std::string> ran;

status_t note_task(server_cb_t *, const xmlChar *name, void *) {
    ran.emplace_back(C(name));
    return STATUS_OK;
}

TEST_F(ControllerTest, TasksRunOnePerPassInOrderAndOnlyInControllerMode) {
    ran.clear();
    ASSERT_EQ(add_tarqserver_task(server_cb_, X("first"), note_task, nullptr), STATUS_OK);
    ASSERT_EQ(add_tarqserver_task(server_cb_, X("second"), note_task, nullptr), STATUS_OK);
    // Program mode 1 never runs them.
    server_cb_->program_mode = PROG_MODE_CLIENT;
    EXPECT_EQ(process_tarqserver_task(server_cb_), STATUS_OK);
    EXPECT_TRUE(ran.empty());
    server_cb_->program_mode = PROG_MODE_CONTROLLER;
    EXPECT_EQ(process_tarqserver_task(server_cb_), STATUS_OK);
    EXPECT_EQ(ran, (std::vector<std::string>{"first"}));
    // The event loop runs the rest, one per pass.
    EXPECT_TRUE(run_until([] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
}

TEST_F(ControllerTest, RequestThatReachesNobodyCallsBackAtOnce) {
    // No connected session and no target: the callback at once, result 0.
    Outcome none;
    queue_get(&none, {});
    EXPECT_EQ(process_tarqserver_task(server_cb_), STATUS_OK);
    EXPECT_EQ(none.calls, 1);
    EXPECT_TRUE(none.targets.empty());
    // A named target that does not exist is visible in the callback.
    Outcome missing;
    queue_get(&missing, {"nosuch"});
    EXPECT_EQ(process_tarqserver_task(server_cb_), STATUS_NOT_FOUND);
    ASSERT_EQ(missing.calls, 1);
    ASSERT_EQ(missing.targets.size(), 1u);
    EXPECT_EQ(missing.targets[0].name, "nosuch");
    EXPECT_EQ(missing.targets[0].send_status, STATUS_NOT_FOUND);
    EXPECT_EQ(missing.send_status, STATUS_NOT_FOUND);
}

TEST_F(ControllerTest, GetFannedOutToTwoSessionsCompletesOnce) {
    session_cb_t *s1 = connect("s1", start_server());
    session_cb_t *s2 = connect("s2", start_server());
    ASSERT_FALSE(HasFailure());
    // Each session was activated once.
    int act1 = 0, act2 = 0;
    for (auto &e : session_events) {
        act1 += e.first == s1 && e.second;
        act2 += e.first == s2 && e.second;
    }
    EXPECT_EQ(act1, 1);
    EXPECT_EQ(act2, 1);

    Outcome all;
    queue_get(&all, {});
    // The caller data is there: one call right after sending, one at completion.
    ASSERT_TRUE(run_until([&] { return all.calls == 2; }));
    ASSERT_EQ(all.targets.size(), 2u);
    for (auto &t : all.targets) {
        EXPECT_EQ(t.send_status, STATUS_OK) << t.name;
        EXPECT_EQ(t.reply_status, STATUS_OK) << t.name;
        EXPECT_TRUE(t.has_data) << t.name;
    }
    EXPECT_EQ(all.send_status, STATUS_OK);

    // A named target that is not connected gets its 274 record; the other's reply
    // completes the request.
    session_cb_t *idle = connect("s3", servers_[0].get(), false);
    ASSERT_NE(idle, nullptr);
    // The task that sends it fails, and the session handler says so.
    vtest::expect_logged_error("process tarqserver task failed (operation failed)");
    Outcome part;
    queue_get(&part, {"s1", "s3"});
    ASSERT_TRUE(run_until([&] { return part.calls == 2; }));
    ASSERT_EQ(part.targets.size(), 2u);
    EXPECT_EQ(part.targets[0].name, "s1");
    EXPECT_EQ(part.targets[0].reply_status, STATUS_OK);
    EXPECT_TRUE(part.targets[0].has_data);
    EXPECT_EQ(part.targets[1].name, "s3");
    EXPECT_EQ(part.targets[1].send_status, STATUS_OPERATION_FAILED);
    EXPECT_EQ(part.targets[1].reply_status, STATUS_SKIPPED);
    EXPECT_EQ(part.send_status, STATUS_OPERATION_FAILED);

    // Two overlapping requests to one session: each gets its own reply.
    Outcome a, b;
    queue_get(&a, {"s2"});
    queue_get(&b, {"s2"});
    ASSERT_TRUE(run_until([&] { return a.calls == 2 && b.calls == 2; }));
    ASSERT_EQ(a.targets.size(), 1u);
    ASSERT_EQ(b.targets.size(), 1u);
    EXPECT_TRUE(a.targets[0].has_data);
    EXPECT_TRUE(b.targets[0].has_data);
}

// The session's bring-up asks two questions; the peer answers those and then no more.
constexpr int kBringupRequests = 2;

TEST_F(ControllerTest, SilentTargetTimesOutOrFailsWhenItGoes) {
    velorin::testing::NetconfServer *quiet = start_server("silent", kBringupRequests);
    session_cb_t *s = connect("quiet", quiet);
    ASSERT_FALSE(HasFailure());
    ASSERT_NE(s, nullptr);
    // A 5-second time-out: marked timed out before the callback runs.
    Outcome timed;
    const time_t start = time(nullptr);
    queue_get(&timed, {"quiet"}, 5);
    ASSERT_TRUE(run_until([&] { return timed.calls == 2; }, 60000));
    EXPECT_TRUE(timed.timed_out);
    EXPECT_GE(time(nullptr) - start, 5);
    ASSERT_EQ(timed.targets.size(), 1u);
    EXPECT_EQ(timed.targets[0].reply_status, STATUS_SKIPPED);

    // No time-out, and the target goes away: the request completes with it failed.
    Outcome gone;
    queue_get(&gone, {"quiet"});
    ASSERT_TRUE(run_until([&] { return gone.calls == 1; }));
    // The silent server never read the request, so its close may reach us as an end of
    // stream or as a reset: either way the session is reported closed.
    vtest::expect_logged_error("127.0.0.1 closed: ");
    quiet->stop();
    ASSERT_TRUE(run_until([&] { return gone.calls == 2; }, 60000));
    EXPECT_FALSE(gone.timed_out);
    ASSERT_EQ(gone.targets.size(), 1u);
    EXPECT_EQ(gone.targets[0].reply_status, STATUS_SESSION_DROPPED);
    // And the host heard that the session ended.
    EXPECT_TRUE(std::any_of(session_events.begin(), session_events.end(),
                            [&](auto &e) { return e.first == s && !e.second; }));
}

}  // namespace
