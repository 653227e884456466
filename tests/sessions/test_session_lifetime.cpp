// When a session record may be freed: a record that leaves while a line runs (its device
// hung up during a question) stays readable, unlisted, until the line ends; the command
// that holds it learns after its read that it is gone.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "mgr/mgr_rpc.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_timer.h"
#include "sessions_fixture.h"

namespace stest {
namespace {

using SessionLifetime = SessionsTest;

TEST_F(SessionLifetime, ARecordThatLeavesIsFreedOnlyBetweenLines) {
    session_cfg_t cfg = {};
    cfg.name = xml_strdup(X("lab"));
    session_cb_t *record = add_session_cb(server_cb_, &cfg);
    ASSERT_NE(record, nullptr);
    server_cb_->cur_session_cb = record;
    const uint32_t timers = pemb_timer_count();

    delete_one_session_cb(server_cb_, record);
    EXPECT_FALSE(session_cb_listed(server_cb_, record));
    EXPECT_EQ(find_session_cb(server_cb_, X("lab")), nullptr);
    EXPECT_NE(server_cb_->cur_session_cb, record);
    EXPECT_EQ(pemb_timer_count(), timers - 1);   // no keepalive for a session that left
    // The command that asked a question still holds it: reading it is safe, and it
    // finds the record gone (a freed record would stop the sanitizer build here).
    EXPECT_STREQ(C(get_session_name(record)), "lab");
    EXPECT_TRUE(session_cb_closed_during_read(server_cb_, record, false, "lab"));
    vtest::expect_logged_error("session 'lab' closed while waiting for your answer");

    free_retired_session_cbs();   // between lines
    free(cfg.name);
}

// A record still listed: closed when it was connected before the read and is not now.
TEST_F(SessionLifetime, AListedSessionClosedDuringTheRead) {
    const struct {
        bool was_connected;
        uint32_t state;
        bool closed;
    } cases[] = {
        {true, MGR_STATE_READY, false},
        {true, MGR_STATE_IDLE, true},
        {false, MGR_STATE_IDLE, false},   // never connected (a connect's own questions)
        {false, MGR_STATE_READY, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "was " << c.was_connected << " state " << c.state);
        session_cb_->state = c.state;
        EXPECT_EQ(session_cb_closed_during_read(server_cb_, session_cb_, c.was_connected,
                                                "default"),
                  c.closed);
        if (c.closed) {
            vtest::expect_logged_error("session 'default' closed while waiting for your answer");
        }
    }
    session_cb_->state = MGR_STATE_IDLE;
}

// The socket of this process connected to 'port' on the loopback (-1: none).
int socket_to(int port) {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int found = -1;
    while (dirent *entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (fd > 2 && getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

velorin::testing::NetconfServer *device_to_hang_up = nullptr;
bool reply_served = false;

// Served in the pass of the line editor's idle callback: the other device hangs up then.
bool hang_up_on_reply(ses_cb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    reply_served = true;
    device_to_hang_up->stop();
    return true;
}

// One pass of the idle callback serves every socket: the default session's device hangs
// up during the pass run for that record (a reply of another session is served in it),
// and the close is found by the pass run for the record after it. The callback still
// sees the session closed and ends the read, so that a question of the closed session
// ends and its report reaches the terminal.
TEST_F(SessionLifetime, ACloseFoundInALaterRecordsPassEndsTheRead) {
    start_server();
    ASSERT_NE(open_session(), nullptr);
    velorin::testing::NetconfServer other;
    velorin::testing::NetconfServerOptions opts;
    opts.ssh = false;
    opts.tcp = true;
    opts.raw_fault = "none";   // its whole reply in one write
    std::string err;
    ASSERT_TRUE(other.start(opts, &err)) << err;

    // A saved profile of its own, as start-session brings one up.
    status_t res = STATUS_OK;
    session_cfg_t *cfg = new_session_cfg_cli(
        X("lab"), X("127.0.0.1"), X(other.user().c_str()), X(other.password().c_str()), nullptr,
        nullptr, true, nullptr, nullptr, nullptr, static_cast<uint16_t>(other.tcp_port()),
        1u << QORV_PROTO_NETCONF11, nullptr, &res);
    ASSERT_NE(cfg, nullptr);
    dlq_enque(cfg, &server_cb_->session_cfgQ);
    session_cb_t *lab = add_session_cb(server_cb_, cfg);
    ASSERT_NE(lab, nullptr);
    lab->state = MGR_STATE_CONNECTING;
    ses_id_t sid = 0;
    ses_cb_t *scb = nullptr;
    ASSERT_EQ(mgr_ses_new_session(X(other.user().c_str()), X(other.password().c_str()),
                                  nullptr, nullptr, true, nullptr, nullptr, nullptr,
                                  X("127.0.0.1"), static_cast<uint16_t>(other.tcp_port()),
                                  SES_TRANSPORT_TCP, 1, nullptr, &sid, nullptr, nullptr, 0, lab,
                                  false, false, -1, &scb),
              STATUS_OK);
    lab->mgr_sid = sid;
    ASSERT_TRUE(run_until([&] { return lab->state == MGR_STATE_READY; }));
    // The default record comes first in the list: its pass serves lab's reply.
    ASSERT_EQ(dlq_firstEntry(&server_cb_->session_cbQ), session_cb_);

    mgr_rpc_req_t *req = mgr_rpc_new_raw_request(mgr_ses_get_scb(sid));
    ASSERT_NE(req, nullptr);
    req->raw_xml = reinterpret_cast<xmlChar *>(strdup("<get-config><source><running/></source>"
                                                      "</get-config>"));
    device_to_hang_up = &server_;
    reply_served = false;
    ASSERT_EQ(mgr_rpc_send_request(mgr_ses_get_scb(sid), req, hang_up_on_reply), STATUS_OK);
    const int fd = socket_to(other.tcp_port());
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 120000), 1) << "no reply within the ceiling";

    vtest::expect_logged_error("closed");
    EXPECT_EQ(get_line_timeout(server_cb_->cli_gl, server_cb_), GLTO_ABORT);
    EXPECT_TRUE(reply_served);
    device_to_hang_up = nullptr;

    mgr_ses_free_session(lab->mgr_sid);
    lab->mgr_sid = 0;
    delete_one_session_cb(server_cb_, lab);
    free_retired_session_cbs();
}

// A call-home profile swept while a command may hold its session: out of the list at
// once, its memory kept until the line ends.
TEST_F(SessionLifetime, ARetiredProfileLeavesItsListAtOnce) {
    session_cfg_t *cfg = malloc_session_cfg();
    ASSERT_NE(cfg, nullptr);
    cfg->name = xml_strdup(X("u1-callhome-1"));
    dlq_enque(cfg, &server_cb_->session_cfgQ);
    retire_session_cfg(cfg);
    EXPECT_EQ(find_session_cfg(server_cb_, X("u1-callhome-1")), nullptr);
    EXPECT_STREQ(C(cfg->name), "u1-callhome-1");
    free_retired_session_cbs();
}

}  // namespace
}  // namespace stest
