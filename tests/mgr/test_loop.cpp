// The loop on its own: steps, flags, handlers, state names, signal handler, call home.

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mgr_fixture.h"
#include "test_support/log_check.h"

namespace mgrtest {
namespace {

class Loop : public MgrTest {};

int g_passes = 0;

TEST_F(Loop, StepReportsWorkAndFinish) {
    g_passes = 0;
    mgr_io_set_session_handler([] { ++g_passes; });
    mgr_io_step_t step{};
    mgr_io_run_one(false, &step);
    EXPECT_FALSE(step.did_work);
    EXPECT_FALSE(step.finished);
    EXPECT_EQ(g_passes, 1);
    mgr_request_shutdown();
    EXPECT_TRUE(mgr_shutdown_requested());
    mgr_io_run_one(true, &step);
    EXPECT_TRUE(step.finished);
    EXPECT_EQ(g_passes, 1);  // a finished loop runs no more passes
}

TEST_F(Loop, RunStopsWhenAHandlerAsks) {
    g_passes = 0;
    mgr_io_set_stdin_handler([] {
        if (++g_passes == 5) mgr_request_shutdown();
    });
    EXPECT_EQ(mgr_io_run(), 0);
    EXPECT_EQ(g_passes, 5);
}

TEST_F(Loop, BreakFlagFromSignalHandler) {
    mgr_signal_install_break_handler([](int) { mgr_request_break(); });
    EXPECT_FALSE(mgr_break_requested());
    raise(SIGINT);
    EXPECT_TRUE(mgr_break_requested());
    mgr_clear_break();
    EXPECT_FALSE(mgr_break_requested());
    mgr_signal_install_break_handler(nullptr);
}

TEST_F(Loop, ProcessTimeoutWithoutSessions) {
    bool wait = true, out = true;
    EXPECT_TRUE(mgr_io_process_timeout(0, &wait, &out));
    EXPECT_FALSE(wait);
    EXPECT_FALSE(out);
    EXPECT_FALSE(mgr_io_process_timeout(12345, &wait, &out));  // no such session
}

TEST_F(Loop, StateNames) {
    const std::pair<uint32_t, const char *> names[] = {
        {0, "none"},        {1, "init"},           {2, "idle"},           {3, "connect"},
        {4, "conn-start"},  {5, "conn-idle"},      {6, "conn-rpywait"},   {7, "conn-cancelwait"},
        {8, "conn-closewait"}, {9, "closed"},      {10, "shutdown"},      {11, "invalid"},
    };
    for (auto &n : names) EXPECT_STREQ(mgr_io_state_name(n.first), n.second);
}

TEST_F(Loop, LibsshVersionLine) {
    mgr_print_libssh2_version(false);
    EXPECT_NE(vtest::logged_text().find("libssh version 0."), std::string::npos);
}

TEST_F(Loop, CleanupIsRepeatable) {
    mgr_cleanup();
    mgr_cleanup();
    EXPECT_EQ(mgr_io_run(), 7);  // not started
    EXPECT_EQ(mgr_init(), 0);
}

struct Accepted {
    int fd;
    std::string peer;
    mgr_ch_proto_t proto;
};
std::vector<Accepted> g_accepted;
bool g_accept = true;

TEST_F(Loop, CallHomeOffersConnections) {
    g_accepted.clear();
    uint16_t ssh = 0, tls = 0;
    const xmlChar *addr = reinterpret_cast<const xmlChar *>("127.0.0.1");
    ASSERT_EQ(listen_on_free_ports(addr, &ssh, &tls), 0);
    EXPECT_EQ(mgr_callhome_init(addr, ssh, tls), 257);
    mgr_callhome_register_handler([](int fd, const xmlChar *peer, mgr_ch_proto_t proto, bool *printed) {
        g_accepted.push_back({fd, str(peer), proto});
        *printed = true;
        if (g_accept) close(fd);  // a real handler hands it to a session
        return g_accept;
    });
    for (uint16_t port : {ssh, tls}) {
        int c = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
        size_t before = g_accepted.size();
        ASSERT_TRUE(run_until([&] { return g_accepted.size() == before + 1; }, 3000));
        close(c);
    }
    EXPECT_EQ(g_accepted[0].proto, MGR_CH_PROTO_SSH);
    EXPECT_EQ(g_accepted[1].proto, MGR_CH_PROTO_TLS);
    EXPECT_EQ(g_accepted[0].peer, "127.0.0.1");
    bool wait = false, out = false;
    mgr_io_process_timeout(0, &wait, &out);
    mgr_callhome_cleanup();
    mgr_callhome_cleanup();
    // Stopped: both ports are closed (they took connections above), and call home
    // starts again.
    EXPECT_TRUE(refused(ssh));
    EXPECT_TRUE(refused(tls));
    EXPECT_EQ(listen_on_free_ports(addr, &ssh, &tls), 0);
}

TEST_F(Loop, CallHomeBindFailureLeavesNothing) {
    vtest::expect_logged_error("call home cannot listen on 127.0.0.1");
    // The blocker holds the port it bound itself: nobody can take it in between.
    int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
    socklen_t len = sizeof(sa);
    ASSERT_EQ(getsockname(blocker, reinterpret_cast<sockaddr *>(&sa), &len), 0);
    const uint16_t port = ntohs(sa.sin_port);
    ASSERT_EQ(listen(blocker, 1), 0);
    uint16_t ssh = free_port();
    const xmlChar *addr = reinterpret_cast<const xmlChar *>("127.0.0.1");
    EXPECT_EQ(mgr_callhome_init(addr, ssh, port), 315);
    // The SSH listener bound first was released again: nothing listens there, and call
    // home starts.
    EXPECT_TRUE(refused(ssh));
    uint16_t tls = 0;
    EXPECT_EQ(listen_on_free_ports(addr, &ssh, &tls), 0);
    close(blocker);
}

}  // namespace
}  // namespace mgrtest
