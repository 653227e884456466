// vexa-app run for real with the sub-agent libraries, checked through their call record.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "test_mgmt_socket.h"
#include "vexa_runner.h"

namespace {

using Lines = std::vector<std::string>;

const char *const usage_text =
    "\nUsage:"
    "\n   vexa-app [--address=string] [--port=num] [--subsys=string] [--library=name] "
    "[--retry-limit=num]"
    "\nUse the --library parameter to select each library instead of all DREV-SA libraries"
    "\nExample:"
    "\n   vexa-app --address=192.168.0.10 --port=2088"
    "\n   Connect to the main server\n\n";

// The poll is ended on its first pass with this injected failure, so that a run of the
// option cases is short and its record complete.
const char *const stop_first_poll = "fendra_check_io=274";
const Lines stopped_poll = {"fendra_check_io", "fendra_check_io\tfailed\t274\toperation failed",
                            "fendra_cleanup\tpolls=1"};

std::string init_line(const std::vector<std::string> &args, const std::string &subsys) {
    std::string line = "fendra_init\t" + std::to_string(args.size() + 1) + "\t" + subsys +
                       "\tvexa-app";
    for (const std::string &a : args) line += "\t" + a;
    return line;
}

Lines concat(Lines a, const Lines &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct OptionCase {
    const char *name;
    std::vector<std::string> args;
    std::string subsys;
    Lines pass2;  // calls between the registration and the first poll
};

// A server-root id that no other test or process uses.
std::string unique_root(const char *what) {
    static int n = 0;
    return std::string("vexa") + what + std::to_string(::getpid()) + "x" + std::to_string(++n);
}

TEST(VexaApp, AppliesEachOptionInOrder) {
    const std::string r = unique_root("opt");
    const OptionCase cases[] = {
        {"no arguments", {}, "subsys1", {"fendra_init2"}},
        {"last subsys wins", {"--subsys=alpha", "--subsys=beta"}, "beta", {"fendra_init2"}},
        {"unknown spelling ignored", {"--subsys-id=zzz", "-x", "plain"}, "subsys1",
         {"fendra_init2"}},
        {"address with default port", {"--address=127.0.0.1"}, "subsys1",
         {"fendra_init2_ha\tserver1\t127.0.0.1\t2023"}},
        {"address and port", {"--port=2088", "--address=10.1.2.3"}, "subsys1",
         {"fendra_init2_ha\tserver1\t10.1.2.3\t2088"}},
        {"port without address unused", {"--port=830"}, "subsys1", {"fendra_init2"}},
        {"port digits then text", {"--address=h", "--port=12abc"}, "subsys1",
         {"fendra_init2_ha\tserver1\th\t12"}},
        {"port at the top", {"--address=h", "--port=65535"}, "subsys1",
         {"fendra_init2_ha\tserver1\th\t65535"}},
        {"with-notif accepted", {"--with-notif"}, "subsys1", {"fendra_init2"}},
        {"libraries first, then limit and root",
         {"--server-root=" + r, "--retry-limit=3", "--library=liba.so", "--retry-limit=7",
          "--library=libb", "--subsys=late"},
         "late",
         {"drev_sa_add_library_parm\tliba.so", "drev_sa_add_library_parm\tlibb",
          "fendra_set_retry_limit\t7", "fendra_set_server_root\t" + r, "fendra_init2"}},
    };
    for (const OptionCase &c : cases) {
        SCOPED_TRACE(c.name);
        vtest::VexaRun run(c.args, stop_first_poll);
        EXPECT_EQ(run.wait_exit(), 274 & 0xff);
        const Lines want = concat(
            concat({init_line(c.args, c.subsys), "drev_sa_register_service"}, c.pass2),
            stopped_poll);
        EXPECT_EQ(run.calls(), want);
        EXPECT_EQ(run.output(), "");
    }
}

struct BadOptionCase {
    std::vector<std::string> args;
    int exit_code;
    bool usage;
    Lines calls;  // after fendra_init and the registration
};

TEST(VexaApp, RefusesBadOptionsWithUsageAndFailureStatus) {
    const BadOptionCase cases[] = {
        {{"--port=0"}, 2, true, {}},
        {{"--port=65536"}, 2, true, {}},
        {{"--port=99999999999999999999999"}, 2, true, {}},
        {{"--port=abc"}, 2, true, {}},
        {{"--port="}, 2, true, {}},
        {{"--retry-limit=0"}, 2, true, {}},
        {{"--retry-limit=70000"}, 2, true, {}},
        {{"--retry-limit="}, 2, true, {}},
        {{"--address="}, 2, true, {}},
        {{"--server-root="}, 2, true, {}},
        {{"--library="}, 2, true, {}},
        {{"--library=good", "--library=bad/name", "--library=never"},
         228,
         true,
         {"drev_sa_add_library_parm\tgood", "drev_sa_add_library_parm\tbad/name",
          "drev_sa_add_library_parm\tfailed\t228\tinvalid name"}},
        {{"--server-root=/nonexistent/vexa"},
         204,
         false,
         {"fendra_set_server_root\t/nonexistent/vexa",
          "fendra_set_server_root\tfailed\t204\tbad path"}},
    };
    for (const BadOptionCase &c : cases) {
        SCOPED_TRACE(c.args.front());
        vtest::VexaRun run(c.args);
        EXPECT_EQ(run.wait_exit(), c.exit_code);
        EXPECT_EQ(run.output(), c.usage ? usage_text : "");
        const Lines want = concat(concat({init_line(c.args, "subsys1"), "drev_sa_register_service"},
                                         c.calls),
                                  {"fendra_cleanup\tpolls=0"});
        EXPECT_EQ(run.calls(), want);
    }
}

// An empty subsystem id stops the program before the channel exists: nothing to clean up.
TEST(VexaApp, EmptySubsysStopsBeforeTheChannel) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--subsys="},
          std::vector<std::string>{"--subsys=ok", "--address=h", "--subsys="}}) {
        vtest::VexaRun run(args);
        EXPECT_EQ(run.wait_exit(), 2);
        EXPECT_EQ(run.output(), usage_text);
        EXPECT_EQ(run.calls(), Lines{});
    }
}

struct FailureCase {
    std::vector<std::string> args;
    std::string fail;
    int exit_code;
    Lines calls;  // after fendra_init
};

// A failing outside call ends the program with its status and no message of its own;
// every way out after fendra_init passes through fendra_cleanup.
TEST(VexaApp, OutsideFailuresEndTheProgramWithTheirStatus) {
    const FailureCase cases[] = {
        {{}, "fendra_init=315", 315 & 0xff, {"fendra_init\tfailed\t315\tconnect failed"}},
        {{"--library=x"},
         "drev_sa_register_service=269",
         269 & 0xff,
         {"drev_sa_register_service", "drev_sa_register_service\tfailed\t269\tresource denied"}},
        {{}, "fendra_init2=317", 317 & 0xff,
         {"drev_sa_register_service", "fendra_init2", "fendra_init2\tfailed\t317\tsession failed"}},
        {{"--address=a"},
         "fendra_init2_ha=316",
         316 & 0xff,
         {"drev_sa_register_service", "fendra_init2_ha\tserver1\ta\t2023",
          "fendra_init2_ha\tfailed\t316\tunknown host"}},
        {{"--library=x"},
         "drev_sa_add_library_parm=257",
         257 & 0xff,
         {"drev_sa_register_service", "drev_sa_add_library_parm\tx",
          "drev_sa_add_library_parm\tfailed\t257\tresource in use"}},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.fail);
        vtest::VexaRun run(c.args, c.fail);
        EXPECT_EQ(run.wait_exit(), c.exit_code);
        const Lines want = concat(concat({init_line(c.args, "subsys1")}, c.calls),
                                  {"fendra_cleanup\tpolls=0"});
        EXPECT_EQ(run.calls(), want);
        // Only a refused library name shows the usage text.
        const bool usage = c.fail.rfind("drev_sa_add_library_parm", 0) == 0;
        EXPECT_EQ(run.output(), usage ? usage_text : "");
    }
}

// The operating system keeps eight bits of the status: a failure whose code is a
// multiple of 256 must still not exit as 0.
TEST(VexaApp, StatusMultipleOf256NeverExitsAsSuccess) {
    for (const char *fail : {"fendra_check_io=256", "fendra_check_io=512",
                             "fendra_check_io=65280", "fendra_check_io=258"}) {
        SCOPED_TRACE(fail);
        vtest::VexaRun run({}, fail);
        const int code = run.wait_exit();
        EXPECT_NE(code, 0);
        if (std::string(fail) == "fendra_check_io=258") {
            EXPECT_EQ(code, 2);
        }
    }
}

TEST(VexaApp, GivesUpWhenTheRetryLimitIsReached) {
    // Nothing listens on this server root's socket.
    vtest::VexaRun local({"--retry-limit=2", "--server-root=" + unique_root("retry")});
    EXPECT_EQ(local.wait_exit(), 315 & 0xff);

    // A TCP port with nobody listening.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    ::close(s);
    vtest::VexaRun tcp({"--address=127.0.0.1", "--port=" + port, "--retry-limit=3"});
    EXPECT_EQ(tcp.wait_exit(), 315 & 0xff);

    for (vtest::VexaRun *run : {&local, &tcp}) {
        const std::string limit = run == &local ? "2" : "3";
        const Lines calls = run->calls();
        ASSERT_GE(calls.size(), 4u);
        EXPECT_EQ(Lines(calls.end() - 4, calls.end() - 1),
                  (Lines{"event\tconnect-failed\t" + limit, "event\tretry-limit-reached\t" + limit,
                         "fendra_check_io\tfailed\t315\tconnect failed"}));
        EXPECT_EQ(calls.back().rfind("fendra_cleanup\tpolls=", 0), 0u);
        EXPECT_EQ(run->output(), "");
    }
}

class ShutdownBySignal : public ::testing::TestWithParam<int> {};

TEST_P(ShutdownBySignal, EndsCleanlyWithStatusZero) {
    // Nothing to connect to: the channel keeps retrying.
    vtest::VexaRun run({"--server-root=" + unique_root("sig"), "--with-notif"});
    ASSERT_TRUE(run.wait_for_line("fendra_check_io")) << run.output();
    run.send_signal(GetParam());
    EXPECT_EQ(run.wait_exit(), 0);
    const Lines calls = run.calls();
    ASSERT_GE(calls.size(), 2u);
    const std::string name = GetParam() == SIGTERM ? "SIGTERM" : "SIGINT";
    EXPECT_EQ(calls[calls.size() - 2], "fendra_shutdown_now\ttrue\t" + name);
    EXPECT_EQ(calls.back().rfind("fendra_cleanup\tpolls=", 0), 0u);
    EXPECT_EQ(run.output(), "");
}

INSTANTIATE_TEST_SUITE_P(VexaApp, ShutdownBySignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

// The channel drives the transport: the peer on the server root's socket gets the
// sub-agent hello with the subsystem id, then the channel's own bytes; SIGTERM ends the
// program cleanly, and so (with 1010) does the server closing the connection.
TEST(VexaApp, SubAgentHelloOnTheServerRootSocket) {
    const std::string root = unique_root("peer");
    velorin::testing::MgmtSocketOptions opts;
    opts.unix_path = "/tmp/qorvserver." + root + ".sock";
    opts.mode = "silent";
    {
        velorin::testing::MgmtSocketPeer peer;
        std::string error;
        ASSERT_TRUE(peer.start(opts, &error)) << error;
        vtest::VexaRun run({"--server-root=" + root, "--subsys=sa<9>"}, "",
                           {"VELORIN_STANDIN_SEND=ping", "USER=op&1"});
        ASSERT_TRUE(run.wait_for_line("event\tsent\t4")) << run.output();
        const Lines calls = run.calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "event\tconnected\tlocal\t" + root),
                  calls.end());
        run.send_signal(SIGTERM);
        EXPECT_EQ(run.wait_exit(), 0);
        const velorin::testing::PeerConnection conn = peer.wait_end(1);
        EXPECT_EQ(conn.via, "unix");
        EXPECT_EQ(conn.verdict, "ok -");
        EXPECT_EQ(conn.attr("protocol"), "fendra");
        EXPECT_EQ(conn.attr("transport"), "netconf-aflocal");
        EXPECT_EQ(conn.attr("subsys-id"), "sa<9>");
        EXPECT_EQ(conn.attr("user"), "op&1");
        EXPECT_EQ(conn.end.substr(0, 2), "4 ");  // "ping" after the hello, nothing more
        EXPECT_EQ(conn.end.substr(conn.end.rfind(' ') + 1), "client-closed");
    }
    opts.mode = "close";
    {
        velorin::testing::MgmtSocketPeer peer;
        std::string error;
        ASSERT_TRUE(peer.start(opts, &error)) << error;
        vtest::VexaRun run({"--server-root=" + root});
        EXPECT_EQ(run.wait_exit(), 1010 & 0xff);
        const Lines calls = run.calls();
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls[calls.size() - 3], "event\tpeer-closed");
        EXPECT_EQ(calls[calls.size() - 2],
                  "fendra_check_io\tfailed\t1010\tsession closed by remote peer");
        EXPECT_EQ(peer.wait_end(1).verdict, "ok -");
    }
}

// libvelorin_agt is never called but must stay linked; the status functions and the client
// transport are exported by name for the libraries loaded into the program.
TEST(VexaApp, LinksTheAgentAndExportsTheStatusFunctions) {
    // The program is part of the build, and readelf comes with the toolchain that built
    // it: a missing one or a failing read is a failure, not a reason to skip.
    ASSERT_EQ(::access(VEXA_APP_PATH, X_OK), 0) << VEXA_APP_PATH;
    FILE *p = ::popen("readelf -d --dyn-syms -W '" VEXA_APP_PATH "' 2>&1", "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int rc = ::pclose(p);
    ASSERT_EQ(rc, 0) << text;
    EXPECT_NE(text.find("Shared library: [libvelorin_agt.so]"), std::string::npos);
    for (const char *fn :
         {" get_error_string", " set_error", " errno_to_status", " print_error_count",
          " run_subsystem_full", " run_subsystem", " init_subsystem_fendra_ha",
          " init_subsystem_fendra", " connect_subsystem_srid", " connect_subsystem_fendra",
          " check_subsystem_io", " cleanup_subsystem_fendra", " start_subsys_tarqshell",
          " start_subsys_tcp_qorv", " start_subsys_extern_tcp_qorv", " init_subsys_cb",
          " clean_subsys_cb", " configure_cli_parms", " get_ssh_parms",
          " get_server_root_mapfile", " start_connection", " send_cli_qorvconnect",
          " send_buff", " send_buff_nonblock"}) {
        EXPECT_NE(text.find(fn), std::string::npos) << fn;
    }
}

}  // namespace
