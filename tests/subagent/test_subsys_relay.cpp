// The relay between a front end and the test peer: request bodies and their marker,
// replies until the server closes, event-stream keepalives, slow and resetting peers, and
// the client's input through callbacks or (in a forked child) descriptors 0 and 1.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "subsys_fixture.h"
#include "subsys_internal.h"

namespace {

using stest::EnvGuard;
using stest::PeerWorld;

// The client's side, through the callbacks.
struct Client {
    std::vector<int> chunks;  // what each stdin_fn call returns (bytes, or negative)
    // Index of the next entry in chunks. It moves on for zero and negative entries too, and stops
    // once the list is used up.
    size_t next = 0;
    // Everything client_input has handed over. Its size is also the pattern offset of the next
    // chunk.
    std::string sent;
    std::string received;
    bool stop_on_keepalive = false;
} client;

// The letters A to W repeat every 23 bytes. A lost or repeated block shows because usual block
// sizes are no multiple of 23: 4096 bytes shift the sequence by 2 letters, 32000 bytes by 7.
char pattern_byte(size_t i) { return static_cast<char>('A' + i % 23); }

// Cuts n bytes out of one endless sequence, starting at offset from, so pieces taken at growing
// offsets join without a seam. pattern(2, 22) is "WA".
std::string pattern(size_t n, size_t from = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = pattern_byte(from + i);
    return s;
}

// Plays back client.chunks, one entry per call. Once the list is used up, each further call
// returns 0, which stands for the end of the input.
int client_input(char *buf, int max) {
    if (client.next >= client.chunks.size()) return 0;
    int n = client.chunks[client.next++];
    if (n <= 0) return n;
    // An entry larger than max is cut, and the rest of it is dropped rather than kept for the next
    // call.
    n = std::min(n, max);
    // Continuing at the count already sent makes chunks of 60 and 40 give the same bytes as
    // pattern(100).
    const std::string bytes = pattern(static_cast<size_t>(n), client.sent.size());
    std::copy(bytes.begin(), bytes.end(), buf);
    client.sent += bytes;
    return n;
}

status_t client_output(const char *buf, size_t len) {
    client.received.append(buf, len);
    // The search covers all output so far, so a keepalive split over two calls is still found.
    if (client.stop_on_keepalive && client.received.find(":SSE keepalive\n") != std::string::npos) {
        ::raise(SIGUSR1);  // the transport's handler asks the relay to end
    }
    return STATUS_OK;
}

// The callbacks take no context argument, so their state is global. Each run needs this call
// first, or old bytes would count as sent and shift the pattern.
void reset_client(std::vector<int> chunks) {
    client = Client{};
    client.chunks = std::move(chunks);
}

// A RESTCONF request whose server address and port lead through the map to the peer.
void restconf_env(EnvGuard &env, const std::string &method, const std::string &uri) {
    // RequiredCgiVariables removes the first four of these one at a time and expects the session
    // to be refused each time.
    env.set("REMOTE_ADDR", "192.0.2.7");
    env.set("REQUEST_URI", uri);
    env.set("REQUEST_METHOD", method);
    env.set("REMOTE_USER", "ann");
    env.set("SERVER_ADDR", "192.0.2.1");
    env.set("SERVER_PORT", "443");
}

// Protocol 6 is RESTCONF. The callbacks keep the session away from the test's own descriptors 0
// and 1, and length is the announced body size.
int run_restconf(PeerWorld &w, int32_t length, int trace_level = 2) {
    stest::TraceArgs args(w.trace_path(), trace_level);
    return run_subsystem_full(6, 0, args.argc(), args.argv(), nullptr, client_input,
                              client_output, length);
}

// The sizes of the writes to the server, from the trace.
std::vector<std::string> server_writes(const std::string &trace) {
    std::vector<std::string> out;
    // The key ends with the opening bracket, so the text up to the closing one is the size, kept
    // as a string: "(46)" gives "46".
    const std::string key = "DEBUG: io_loop: send to QORVSOCK (";
    for (size_t at = trace.find(key); at != std::string::npos; at = trace.find(key, at + 1)) {
        const size_t from = at + key.size();
        out.push_back(trace.substr(from, trace.find(')', from) - from));
    }
    return out;
}

// The iterator's own descriptor is counted too. It is there in every call, so comparing two counts
// still works.
size_t open_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Returns the last word of the end text, such as "client-closed". Without a space, rfind gives
// npos, adding 1 wraps to 0, and the whole text comes back.
std::string how_it_ended(const stest::PeerConnection &c) {
    return c.end.substr(c.end.rfind(' ') + 1);
}

TEST(SubsysRelay, RequestBodyEndsWithTheMarker) {
    struct Case {
        int32_t length;
        std::vector<int> chunks;
        std::vector<std::string> writes;
    };
    // The marker is 6 bytes and joins the last chunk only while the sum stays below 32000. 31993 +
    // 6 = 31999 goes out as one write, 31994 + 6 = 32000 is already split in two, and in the last
    // row only the second chunk grows, to 8006.
    const Case cases[] = {
        {100, {60, 40}, {"60", "46"}},
        {31993, {31993}, {"31999"}},
        {31994, {31994}, {"31994", "6"}},
        {40000, {32000, 8000}, {"32000", "8006"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        // Locals are destroyed in reverse order, so env is declared first to outlive the world
        // that was built with it.
        EnvGuard env;
        PeerWorld world(env, stest::peer_mode("answer", "<ok/>"));
        restconf_env(env, "POST", "/restconf/data");
        reset_client(c.chunks);
        EXPECT_EQ(run_restconf(world, c.length), 0);
        const stest::PeerConnection conn = world.peer().wait_end(1);
        // The peer's body leaves out the marker, so it must equal exactly what the client handed
        // over.
        EXPECT_EQ(conn.body, client.sent);
        EXPECT_EQ(client.sent.size(), static_cast<size_t>(c.length));
        EXPECT_EQ(client.received, "<ok/>");
        EXPECT_EQ(server_writes(stest::read_file(world.trace_path())), c.writes);
    }
}

// Input that fails or ends before the announced length never reaches the server as a
// complete body, and the session ends instead of asking again forever.
TEST(SubsysRelay, CutOrFailingBodyEndsTheSession) {
    struct Case {
        const char *name;
        std::vector<int> chunks;
        const char *status;
    };
    // Both scripts deliver less than the 100 bytes announced below. In the second, a sixth read
    // would return 0 and look like an end of input, so the relay has to give up within five failed
    // reads.
    const Case cases[] = {
        {"ends after 60 of 100", {60, 0}, "ERROR: return 244"},
        {"read keeps failing", {-1, -1, -1, -1, -1}, "ERROR: return 240"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EnvGuard env;
        PeerWorld world(env, stest::peer_mode("answer"));
        restconf_env(env, "POST", "/restconf/data");
        reset_client(c.chunks);
        EXPECT_EQ(run_restconf(world, 100), -1);
        const stest::PeerConnection conn = world.peer().wait_end(1);
        EXPECT_EQ(how_it_ended(conn), "no-marker");
        EXPECT_NE(stest::read_file(world.trace_path()).find(c.status), std::string::npos);
    }
}

TEST(SubsysRelay, ReplyIsRelayedUntilTheServerCloses) {
    EnvGuard env;
    // More than nine times 32000 bytes, so the reply cannot pass in a single read of that size.
    const size_t count = 300000;
    PeerWorld world(env, stest::peer_mode("send", "", count));
    restconf_env(env, "GET", "/restconf/data/big");
    reset_client({});
    EXPECT_EQ(run_restconf(world, 0), 0);
    // The peer's filler runs from a to z with a period of 26, unlike the client's own pattern.
    std::string want(count, '\0');
    for (size_t i = 0; i < count; ++i) want[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(client.received, want);
    EXPECT_EQ(client.next, 0u);  // a length of 0: the client is never read
}

TEST(SubsysRelay, SilentEventStreamGetsKeepalives) {
    EnvGuard env;
    PeerWorld world(env, stest::peer_mode("silent"));
    restconf_env(env, "GET", "/restconf/streams/NETCONF/xml");
    env.set("SSE_KEEPALIVE", "5");
    reset_client({});
    // This must come after reset_client, which clears the flag.
    client.stop_on_keepalive = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_restconf(world, 0, 3), 0);
    // The keepalive is due after 5 s; 100 ms are allowed for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
    // Exactly one keepalive is expected, because the first one already raises the signal that ends
    // the session.
    EXPECT_EQ(client.received, ":SSE keepalive\n");
    const std::string trace = stest::read_file(world.trace_path());
    EXPECT_NE(trace.find("DEBUG: starting io_loop() SSE mode"), std::string::npos);
    EXPECT_NE(trace.find("do_select SSE loop: shutdown requested"), std::string::npos);
}

TEST(SubsysRelay, KeepaliveSettingAndEventStreamTest) {
    struct Case {
        const char *method, *uri;
        const char *process_value;  // nullptr: unset
        // Entries for cb.envp, used only when the process variable is unset. With 30 in the list,
        // an empty process value still gives 0 seconds, while an unset one gives 30.
        std::vector<std::string> list;
        status_t status;
        bool sse;
        uint16_t secs;
    };
    // Accepted values are 0, meaning no keepalive, and 5 to 3600: 4 and 3601 just miss the range,
    // and "00" is refused although it is zero. Event-stream mode is expected for a GET on streams
    // or subscriptions, even below a prefix such as /x.
    const Case cases[] = {
        {"GET", "/x/restconf/streams", "5", {}, 0, true, 5},
        {"GET", "/restconf/subscriptions/1", "3600", {}, 0, true, 3600},
        {"POST", "/restconf/streams", "4", {}, 258, false, 0},
        {"GET", "/restconf/data", "3601", {}, 258, false, 0},
        {"GET", "/restconf/data", "00", {}, 258, false, 0},
        {"GET", "/restconf/data", "0", {}, 0, false, 0},
        {"GET", "/restconf/data", "", {"SSE_KEEPALIVE=30"}, 0, false, 0},
        {"GET", "/restconf/data", nullptr, {"SSE_KEEPALIVE=30"}, 0, false, 30},
        {"GET", "/restconf/data", nullptr, {"SSE_KEEPALIVEX=9", "SSE_KEEPALIVE="}, 0, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uri + std::string(" ") + (c.process_value ? c.process_value : "-"));
        EnvGuard env;
        restconf_env(env, c.method, c.uri);
        if (c.process_value) env.set("SSE_KEEPALIVE", c.process_value);
        // envp needs writable char pointers and the case is const, hence the copy. The pointers
        // lead into these strings, so list must stay unchanged while cb is in use.
        std::vector<std::string> list = c.list;
        std::vector<char *> envp;
        for (std::string &e : list) envp.push_back(e.data());
        envp.push_back(nullptr);
        subsys_cb_t cb;
        init_subsys_cb(&cb);
        cb.protocol = 6;
        // Lets init_subsys check the settings without a server, so this test starts no peer.
        cb.no_connect = true;
        cb.envp = envp.data();
        EXPECT_EQ(init_subsys(&cb), c.status);
        if (c.status == STATUS_OK) {
            EXPECT_EQ(cb.sse, c.sse);
            EXPECT_EQ(cb.keepalive_secs, c.secs);
            // restconf_env sets no content variables, so these are the defaults.
            EXPECT_STREQ(cb.content_type, "none");
            EXPECT_STREQ(cb.content_length, "0");
        }
        clean_subsys_cb(&cb);
    }
}

TEST(SubsysRelay, RequiredCgiVariables) {
    for (const char *missing : {"REMOTE_ADDR", "REQUEST_URI", "REQUEST_METHOD", "REMOTE_USER"}) {
        SCOPED_TRACE(missing);
        EnvGuard env;
        vtest::TempDir dir;
        restconf_env(env, "GET", "/restconf/data");
        // Must follow restconf_env, which would set the variable again.
        env.unset(missing);
        stest::TraceArgs args(dir.path() + "/trace.log", 1);
        // Protocol 2 is the one whose banner says YANG-API. No peer is needed, as the session
        // fails while its variables are read.
        EXPECT_EQ(run_subsystem_full(2, 0, args.argc(), args.argv(), nullptr, client_input,
                                     client_output, 0),
                  -1);
        const std::string trace = stest::read_file(dir.path() + "/trace.log");
        EXPECT_NE(trace.find(std::string("ERROR: init_subsys(): Get ") + missing +
                             " variable failed\n"),
                  std::string::npos);
        EXPECT_NE(trace.find("ERROR: return 4\n"), std::string::npos);
        EXPECT_NE(trace.find("*** New YANG-API Session Started ***"), std::string::npos);
    }
}

// A slow reader gets every byte, in order, over the sub-agent's non-blocking socket.
TEST(SubsysRelay, SlowPeerGetsEveryByteOverTheNonBlockingSocket) {
    EnvGuard env;
    env.set("USER", "sa");
    // At 4096 bytes and a 1 ms pause, the 4 MiB sent below take 1024 steps, so the sender keeps
    // running into a full socket and has to wait for room.
    stest::MgmtSocketOptions opts;
    opts.mode = "slow";
    opts.chunk = 4096;
    opts.pause_ms = 1;
    PeerWorld world(env, opts);
    ASSERT_EQ(init_subsystem_fendra(0, "bulk"), STATUS_OK);
    int fd = -1;
    ASSERT_EQ(connect_subsystem_srid(world.srid().c_str(), &fd), STATUS_OK);
    // Without this check the test could pass on a blocking socket and prove nothing about partial
    // writes.
    ASSERT_TRUE(subsys_static_cb().nonblock_set);
    // The second block starts 7 letters further on, so swapping the two blocks would change the
    // checksum.
    const std::string first = pattern(2 << 20), second = pattern(2 << 20, 7);
    EXPECT_EQ(send_buff(fd, first.data(), first.size()), STATUS_OK);
    EXPECT_EQ(send_buff_nonblock(fd, second.data(), second.size(), nullptr, nullptr), STATUS_OK);
    cleanup_subsystem_fendra(STATUS_OK);
    const stest::PeerConnection conn = world.peer().wait_end(1, std::chrono::seconds(60));
    EXPECT_EQ(conn.end, stest::fnv_text(first + second) + " client-closed");
}

TEST(SubsysRelay, PeerResetEndsTheRelayWithAStatus) {
    EnvGuard env;
    PeerWorld world(env, stest::peer_mode("reset", "", 100000));
    restconf_env(env, "POST", "/restconf/data");
    // 400 chunks of 32000 are 12.8 million bytes, far beyond the 100000 given to the peer, so the
    // reset falls in the middle of the body.
    reset_client(std::vector<int>(400, 32000));
    EXPECT_EQ(run_restconf(world, 400 * 32000), -1);
    const std::string trace = stest::read_file(world.trace_path());
    EXPECT_NE(trace.find("send_buff() to qorvserver failed"), std::string::npos);
    EXPECT_NE(trace.find("ERROR: return 274\n"), std::string::npos);
    // The relay must stop asking the client for input once the server is gone.
    EXPECT_LT(client.sent.size(), 400u * 32000u);

    // The sub-agent's non-blocking socket: the peer gone is reported, not waited for.
    env.set("USER", "sa");
    ASSERT_EQ(init_subsystem_fendra(0, "r"), STATUS_OK);
    int fd = -1;
    ASSERT_EQ(connect_subsystem_srid(world.srid().c_str(), &fd), STATUS_OK);
    // 8 MiB are meant to exceed what the socket buffers hold, so the send cannot succeed by
    // queueing alone.
    const std::string big = pattern(8 << 20);
    EXPECT_NE(send_buff_nonblock(fd, big.data(), big.size(), nullptr, nullptr), STATUS_OK);
    cleanup_subsystem_fendra(STATUS_OK);
}

// A single pass (the sub-agent channel's poll) never waits; the server closing is 1010.
TEST(SubsysRelay, SinglePassNeverWaitsAndReportsTheServerClosing) {
    EnvGuard env;
    PeerWorld world(env, stest::peer_mode("send", "", 10));
    ASSERT_EQ(init_subsystem_fendra(0, "once"), STATUS_OK);
    int fd = -1;
    ASSERT_EQ(connect_subsystem_srid(world.srid().c_str(), &fd), STATUS_OK);
    // A second connect replaces the first socket rather than leaking it.
    world.peer().wait_end(1);
    // The first socket is still open on this side although the peer has finished with it. An equal
    // count after the second connect shows that it was closed.
    const size_t open_before = open_descriptors();
    ASSERT_EQ(connect_subsystem_srid(world.srid().c_str(), &fd), STATUS_OK);
    EXPECT_EQ(open_descriptors(), open_before);
    world.peer().wait_end(2);

    // Server output goes to descriptor 1: keep it out of the test's own output.
    const int saved_stdout = ::dup(1);
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    status_t res = STATUS_OK;
    const auto start = std::chrono::steady_clock::now();
    int passes = 0;
    // Early passes may only move the peer's 10 bytes. The cap turns a close that is never reported
    // into a failed check instead of a hang.
    while (res == STATUS_OK && passes < 100000) {
        res = check_subsystem_io();
        ++passes;
    }
    ::dup2(saved_stdout, 1);
    ::close(saved_stdout);
    ::close(devnull);
    // The checks wait until descriptor 1 is back, or their failure messages would go to /dev/null.
    EXPECT_EQ(res, STATUS_WARN_SESSION_CLOSED_BY_REMOTE_PEER);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    cleanup_subsystem_fendra(res);
}

// Descriptors 0 and 1 are the client's only in a forked child with pipes.
class ForkedFrontEnd {
public:
    ForkedFrontEnd(int protocol, int32_t length, const std::string &trace) {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        pid_ = ::fork();
        // The child closes its spare pipe ends, since holding a write end of its own input would
        // hide the end of that input. It leaves through _exit so that the test's destructors and
        // the remaining tests do not run twice.
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[0]); ::close(in[1]); ::close(out[0]); ::close(out[1]);
            stest::TraceArgs args(trace, 3);
            // Null callbacks make the session use descriptors 0 and 1.
            const int rc = run_subsystem_full(protocol, 0, args.argc(), args.argv(), nullptr,
                                              nullptr, nullptr, length);
            ::_exit(rc == 0 ? 0 : 1);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps one end of each pipe. With its copy of the output's write end closed,
        // read_until sees the end once the child is gone.
        to_child_ = in[1];
        from_child_ = out[0];
    }
    ~ForkedFrontEnd() {
        close_input();
        ::close(from_child_);
        // Kills and collects a child that a failed test left behind; after wait_exit the pid is -1
        // and nothing is done.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void write(const std::string &s) { EXPECT_EQ(::write(to_child_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    // May be called twice: the destructor calls it again after a test has closed the input itself.
    void close_input() {
        if (to_child_ >= 0) ::close(to_child_);
        to_child_ = -1;
    }
    // Reads the child's output until it holds `want` (or 10 s pass).
    std::string read_until(const std::string &want) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (output_.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{from_child_, POLLIN, 0};
            // Waiting in 50 ms slices lets the loop check its deadline even when the child stays
            // silent.
            if (::poll(&p, 1, 50) != 1) continue;
            char buf[4096];
            const ssize_t n = ::read(from_child_, buf, sizeof buf);
            // At the end of the output or on an error the text so far is returned, and the
            // caller's comparison then fails.
            if (n <= 0) break;
            output_.append(buf, static_cast<size_t>(n));
        }
        return output_;
    }
    // Call this only before wait_exit, which sets pid_ to -1; kill takes -1 as every process it
    // may signal.
    void signal(int signo) { ::kill(pid_, signo); }
    // The child's exit code, or -1 when it had to be killed after 20 s.
    int wait_exit() {
        const int code = stest::wait_exit(pid_);
        pid_ = -1;
        return code;
    }

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    // Grows over all read_until calls, so later results also contain the earlier output.
    std::string output_;
};

// The body on descriptor 0 with a known length: counted, ended with the marker, and the
// server's reply is read while descriptor 0 stays open.
TEST(SubsysRelay, BodyOnDescriptorZeroWithALength) {
    EnvGuard env;
    PeerWorld world(env, stest::peer_mode("answer", "R"));
    restconf_env(env, "POST", "/restconf/data");
    // The two writes below add up to these 5 bytes, so the body is complete without closing the
    // input.
    ForkedFrontEnd fe(6, 5, world.trace_path());
    fe.write("hel");
    fe.write("lo");
    EXPECT_EQ(fe.read_until("R"), "R");
    EXPECT_EQ(fe.wait_exit(), 0);
    EXPECT_EQ(world.peer().wait_end(1).body, "hello");
}

// SSH, unknown length: data passes as it comes, never with a marker; the end of the
// client's input ends the session.
TEST(SubsysRelay, SshEndsAtTheEndOfClientInput) {
    EnvGuard env;
    PeerWorld world(env);  // echo
    env.set("SSH_CONNECTION", "192.0.2.7 5000 192.0.2.1 830");
    ForkedFrontEnd fe(1, -1, world.trace_path());
    fe.write("abc");
    EXPECT_EQ(fe.read_until("abc"), "abc");
    // Text that looks like the start of a marker must pass through unchanged.
    fe.write("]]>def");
    EXPECT_EQ(fe.read_until("def"), "abc]]>def");
    fe.close_input();
    EXPECT_EQ(fe.wait_exit(), 0);
    // The checksum covers just the client's bytes, so a marker added by the relay would change it.
    EXPECT_EQ(world.peer().wait_end(1).end, stest::fnv_text("abc]]>def") + " client-closed");
}

// After an HTTP client's input has ended, a silent server is waited for without spinning.
TEST(SubsysRelay, SilentServerAfterInputEndKeepsPassesFew) {
    EnvGuard env;
    PeerWorld world(env, stest::peer_mode("silent"));
    restconf_env(env, "GET", "/restconf/data");
    ForkedFrontEnd fe(6, -1, world.trace_path());
    fe.close_input();
    // The quiet window starts once the front end has seen the end of the input, however
    // slowly it got there.
    const std::string ended = "INFO: io_loop(): no more input from HTTP client";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stest::read_file(world.trace_path()).find(ended) == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The silent server would never end the session, so the signal has to.
    fe.signal(SIGUSR1);
    EXPECT_EQ(fe.wait_exit(), 0);
    const std::string trace = stest::read_file(world.trace_path());
    EXPECT_NE(trace.find(ended), std::string::npos);
    // A relay that spins would log this line far more often during the 300 ms; four leaves room
    // for start-up, the end of the input and the signal.
    EXPECT_LE(stest::count_of(trace, "DEBUG: io_loop: about to call select"), 4u);
}

}  // namespace
