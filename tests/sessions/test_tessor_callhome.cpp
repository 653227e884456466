// Call home on the engine side: which call-home user a connection gets, the names of
// call-home profiles (1 to 1023, then none), which profile a peer address selects
// (literal addresses first, every address of a host name, no long wait on a slow
// name), the listener's start, stop and restart rules through the command, the
// settings and start-up, and the show view.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pemb/tessor_callhome.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_peer_addr.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_users.h"
#include "qorv/dlq.h"
#include "qorv/obj.h"
#include "sessions_fixture.h"

namespace {


uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

// Whether something listens on the loopback port.
bool listening(uint16_t port) {
    int c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool yes = connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0;
    close(c);
    return yes;
}

class CallHome : public stest::SessionsTest {
protected:
    void TearDown() override {
        callhome_stop(server_cb_);
        callhome_free_users(server_cb_);
        callhome_register_callback(nullptr);
        stest::SessionsTest::TearDown();
    }

    void add_user(const char *id) {
        status_t res = STATUS_OK;
        user_cfg_t *u = create_user_config(X(id), X("someone"), false, X("Pw-1"), nullptr,
                                           nullptr, true, nullptr, nullptr, nullptr, &res);
        ASSERT_NE(u, nullptr);
        ASSERT_EQ(add_user_cfg(server_cb_, u), STATUS_OK);
    }

    void add_profile(const char *name, const char *server) {
        status_t res = STATUS_OK;
        session_cfg_t *cfg = new_session_cfg_cli(X(name), X(server), X("someone"), nullptr,
                                                 nullptr, nullptr, true, nullptr, nullptr,
                                                 nullptr, 830, 0, nullptr, &res);
        ASSERT_NE(cfg, nullptr);
        dlq_enque(cfg, &server_cb_->session_cfgQ);
    }

    // Runs 'listen' with two ports free a moment ago, kept in ssh_ and tls_. The listener
    // takes port numbers, not sockets: a port another program took in between (315) is no
    // fault of it, and new ports are tried. The status of the last try.
    status_t on_free_ports(const std::function<status_t()> &listen) {
        status_t res = STATUS_OK;
        for (int attempt = 0; attempt < 20; ++attempt) {
            ssh_ = free_port();
            tls_ = free_port();
            if (ssh_ == tls_) {
                continue;
            }
            res = listen();
            if (res != 315) {
                break;
            }
            vtest::expect_logged_error("call home cannot listen");
        }
        return res;
    }

    // The listener started from the command on two free loopback ports.
    status_t start(bool restart_ok) {
        return on_free_ports([&] {
            return callhome_start_yang(server_cb_, X("127.0.0.1"), ssh_, tls_, restart_ok);
        });
    }

    status_t command(const std::string &name, const std::string &parms) {
        obj_template_t *rpc = obj_find_template_top(get_tessor_mod(), nullptr, X(name.c_str()));
        EXPECT_NE(rpc, nullptr);
        const std::string line = name + " " + parms;
        return name == "callhome-server"
                   ? do_callhome_server(server_cb_, session_cb_, rpc, X(line.c_str()),
                                        static_cast<uint32_t>(name.size()))
                   : do_callhome_user(server_cb_, session_cb_, rpc, X(line.c_str()),
                                      static_cast<uint32_t>(name.size()));
    }

    uint16_t ssh_ = 0;
    uint16_t tls_ = 0;
};

TEST_F(CallHome, UserChoice) {
    struct Row {
        const char *what;
        std::vector<const char *> users;           // call-home users in order
        std::vector<const char *> profiles;        // user profiles that exist
        std::map<std::string, std::vector<const char *>> failed;
        const char *chosen;                        // nullptr: none
    };
    const Row rows[] = {
        {"no users", {}, {"a"}, {}, nullptr},
        {"one user whose profile exists", {"a"}, {"a"}, {}, "a"},
        {"one user, failed before: tried again", {"a"}, {"a"}, {{"a", {"192.0.2.1"}}}, "a"},
        {"one user without a profile", {"a"}, {}, {}, nullptr},
        {"two users: the first", {"a", "b"}, {"a", "b"}, {}, "a"},
        {"first failed from this address: the second", {"a", "b"}, {"a", "b"},
         {{"a", {"192.0.2.1"}}}, "b"},
        {"first failed elsewhere: still the first", {"a", "b"}, {"a", "b"},
         {{"a", {"192.0.2.9"}}}, "a"},
        {"first has no profile: the second", {"a", "b"}, {"b"}, {}, "b"},
        {"both failed: none", {"a", "b"}, {"a", "b"},
         {{"a", {"192.0.2.1"}}, {"b", {"192.0.2.1"}}}, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        callhome_free_users(server_cb_);
        clean_session_cfgQ(server_cb_);
        clean_user_cfgQ(server_cb_);
        for (const char *p : row.profiles) {
            add_user(p);
        }
        for (const char *u : row.users) {
            ASSERT_EQ(callhome_add_user(server_cb_, X(u)), STATUS_OK);
        }
        for (const auto &[user, addrs] : row.failed) {
            callhome_user_cb_t *u = callhome_find_user(server_cb_, X(user.c_str()));
            ASSERT_NE(u, nullptr);
            for (const char *addr : addrs) {
                auto *f = static_cast<callhome_failed_addr_t *>(calloc(1, sizeof(callhome_failed_addr_t)));
                f->addr = xml_strdup(X(addr));
                dlq_enque(f, &u->failed_addrQ);
            }
        }
        callhome_user_cb_t *got = callhome_choose_user(server_cb_, X("192.0.2.1"));
        if (row.chosen == nullptr) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(C(got->name), row.chosen);
        }
    }
    // Clearing the failed addresses makes the first user the choice again.
    callhome_clear_all_failed(server_cb_);
    ASSERT_NE(callhome_choose_user(server_cb_, X("192.0.2.1")), nullptr);
    EXPECT_STREQ(C(callhome_choose_user(server_cb_, X("192.0.2.1"))->name), "a");
}

TEST_F(CallHome, UsersAddedOnceAndRemoved) {
    vtest::LogCapture cap;
    EXPECT_EQ(callhome_add_user(server_cb_, X("u1")), STATUS_OK);
    EXPECT_EQ(callhome_add_user(server_cb_, X("u1")), STATUS_OK);
    EXPECT_EQ(callhome_add_user(server_cb_, nullptr), STATUS_OK);
    EXPECT_EQ(command("callhome-user", "add=u2"), STATUS_OK);
    EXPECT_EQ(dlq_count(&server_cb_->callhome_userQ), 2u);
    EXPECT_EQ(command("callhome-user", "remove=u1"), STATUS_OK);
    EXPECT_EQ(command("callhome-user", "remove=u1"), STATUS_OK);
    EXPECT_EQ(dlq_count(&server_cb_->callhome_userQ), 1u);
    // u2 has no saved user: added, with the warning that says how to make one.
    EXPECT_EQ(cap.text(),
              "\nAdding Call Home user 'u1'\n\nCall Home user 'u1' already added\n"
              "\nAdding Call Home user 'u2'\n"
              "\nWarning: no saved user 'u2' exists: devices that call in are turned away "
              "until one is made, e.g. with: user-cfg create=u2 user-name=LOGIN "
              "password=PASSWORD\n"
              "\nRemoving Call Home user 'u1'\n"
              "\nCall Home user 'u1' not found\n");
    // With its saved user there is nothing to warn of.
    add_user("u3");
    cap.clear();
    EXPECT_EQ(command("callhome-user", "add=u3"), STATUS_OK);
    EXPECT_EQ(cap.text(), "\nAdding Call Home user 'u3'\n");
    // Users of the command line are checked at start-up, once the users file is loaded.
    cap.clear();
    EXPECT_EQ(callhome_init(server_cb_), STATUS_OK);
    EXPECT_EQ(cap.text(),
              "\nWarning: no saved user 'u2' exists: devices that call in are turned away "
              "until one is made, e.g. with: user-cfg create=u2 user-name=LOGIN "
              "password=PASSWORD\n");
}

TEST_F(CallHome, SessionNamesOneTo1023ThenNone) {
    EXPECT_EQ(get_callhome_session_name(server_cb_, X("u")), "u-callhome-1");
    add_profile("u-callhome-1", "192.0.2.1");
    add_profile("u-callhome-3", "192.0.2.1");
    EXPECT_EQ(get_callhome_session_name(server_cb_, X("u")), "u-callhome-2");
    add_profile("u-callhome-2", "192.0.2.1");
    EXPECT_EQ(get_callhome_session_name(server_cb_, X("u")), "u-callhome-4");
    // Another user's names do not count.
    EXPECT_EQ(get_callhome_session_name(server_cb_, X("v")), "v-callhome-1");
    for (unsigned n = 4; n <= 1023; ++n) {
        add_profile(("u-callhome-" + std::to_string(n)).c_str(), "192.0.2.1");
    }
    vtest::LogCapture cap;
    EXPECT_EQ(get_callhome_session_name(server_cb_, X("u")), "");
    EXPECT_EQ(cap.text(), "\nWarning: all callhome sessions in use for user u");
    EXPECT_EQ(get_callhome_session_name(server_cb_, nullptr), "");
    clean_session_cfgQ(server_cb_);
}

// ---- peer address match ----

std::mutex slow_mu;
std::condition_variable slow_cv;
bool slow_released = false;
std::atomic<int> lookups{0};

bool fake_resolve(const std::string &name, std::vector<std::string> *out) {
    ++lookups;
    if (name == "slow.example") {
        std::unique_lock<std::mutex> lock(slow_mu);
        slow_cv.wait(lock, [] { return slow_released; });
        out->push_back("192.0.2.50");
        return true;
    }
    if (name == "multi.example") {
        // Two addresses; the peer is the second.
        out->assign({"2001:db8::1", "192.0.2.7"});
        return true;
    }
    return false;
}

TEST(PeerAddr, LiteralsFirstThenEveryAddressOfAName) {
    peer_addr_set_resolver(fake_resolve);
    peer_addr_clear_cache();
    struct Row {
        std::vector<std::string> configured;
        const char *peer;
        int index;
    };
    const Row rows[] = {
        {{"192.0.2.1"}, "192.0.2.1", 0},
        {{"192.0.2.2"}, "192.0.2.1", -1},
        {{"::ffff:192.0.2.1"}, "192.0.2.1", 0},
        {{"192.0.2.1"}, "::ffff:192.0.2.1", 0},
        {{"0:0::1"}, "::1", 0},
        {{"[::1]"}, "::1", 0},
        {{"fe80::1%eth0"}, "fe80::1", 0},
        // Every address of the name counts, not only its first.
        {{"multi.example"}, "192.0.2.7", 0},
        {{"multi.example"}, "2001:db8::1", 0},
        // A literal later in the list beats a name earlier in it.
        {{"multi.example", "192.0.2.7"}, "192.0.2.7", 1},
        {{"nothing.example", "192.0.2.8"}, "192.0.2.7", -1},
        {{}, "192.0.2.7", -1},
        {{"192.0.2.7"}, "", -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.peer) + " in " +
                     (row.configured.empty() ? "" : row.configured[0]));
        EXPECT_EQ(peer_addr_find(row.configured, row.peer, 5000), row.index);
    }
    // Answers are cached: the same name is not looked up again.
    const int before = lookups.load();
    EXPECT_EQ(peer_addr_find({"multi.example"}, "192.0.2.7", 5000), 0);
    EXPECT_EQ(lookups.load(), before);
    peer_addr_set_resolver(nullptr);
    peer_addr_clear_cache();
}

TEST(PeerAddr, SlowNameDoesNotHoldTheMatch) {
    peer_addr_set_resolver(fake_resolve);
    peer_addr_clear_cache();
    // The slow name is first, the answer that matters second: the match comes from the
    // second within the bound, although the first never answers.
    EXPECT_EQ(peer_addr_find({"slow.example", "multi.example"}, "192.0.2.7", 200), 1);
    EXPECT_EQ(peer_addr_find({"slow.example"}, "192.0.2.50", 100), -1);
    {
        std::lock_guard<std::mutex> lock(slow_mu);
        slow_released = true;
    }
    slow_cv.notify_all();
    // The late answer lands in the cache: the next connection matches it.
    EXPECT_EQ(peer_addr_find({"slow.example"}, "192.0.2.50", 60000), 0);
    peer_addr_set_resolver(nullptr);
    peer_addr_clear_cache();
}

TEST_F(CallHome, ProfileByAddress) {
    add_profile("by-name", "localhost");
    add_profile("other", "192.0.2.3");
    add_profile("lit", "127.0.0.1");
    // The literal profile wins though the host name comes first.
    session_cfg_t *cfg = find_session_cfg_by_addr(server_cb_, X("127.0.0.1"));
    ASSERT_NE(cfg, nullptr);
    EXPECT_STREQ(C(cfg->name), "lit");
    cfg = find_session_cfg_by_addr(server_cb_, X("192.0.2.3"));
    ASSERT_NE(cfg, nullptr);
    EXPECT_STREQ(C(cfg->name), "other");
    EXPECT_EQ(find_session_cfg_by_addr(server_cb_, X("192.0.2.4")), nullptr);
    remove_session_cfg(find_session_cfg(server_cb_, X("lit")));
    // Without it, the host name resolves to the peer.
    cfg = find_session_cfg_by_addr(server_cb_, X("127.0.0.1"));
    ASSERT_NE(cfg, nullptr);
    EXPECT_STREQ(C(cfg->name), "by-name");
    clean_session_cfgQ(server_cb_);
}

// ---- listener ----

TEST_F(CallHome, StartRestartAndStopByCommand) {
    ASSERT_EQ(start(false), STATUS_OK);
    EXPECT_TRUE(server_cb_->callhome_enabled);
    EXPECT_TRUE(server_cb_->callhome_active);
    EXPECT_TRUE(listening(ssh_));
    EXPECT_TRUE(listening(tls_));
    const uint16_t old_ssh = ssh_;
    // Running, no restart-ok: refused, still listening where it was.
    {
        vtest::LogCapture cap;
        EXPECT_EQ(callhome_start_yang(server_cb_, X("127.0.0.1"), free_port(), free_port(), false),
                  STATUS_OPERATION_FAILED);
        EXPECT_NE(cap.text().find("Call Home server is running, cannot restart"),
                  std::string::npos);
    }
    EXPECT_TRUE(listening(old_ssh));
    // With restart-ok: stopped and started on the new ports.
    {
        vtest::LogCapture cap;
        ASSERT_EQ(start(true), STATUS_OK);
        EXPECT_NE(cap.text().find("\nCall Home server stopped OK\n"), std::string::npos);
        // Both listeners are named, the TLS one too though nobody may have asked for it.
        EXPECT_NE(cap.text().find("\nCall Home server started OK: NETCONF over SSH on 127.0.0.1:" +
                                  std::to_string(ssh_) + ", over TLS on 127.0.0.1:" +
                                  std::to_string(tls_) + "\n"),
                  std::string::npos)
            << cap.text();
    }
    EXPECT_TRUE(listening(ssh_));
    EXPECT_FALSE(listening(old_ssh));
    {
        vtest::LogCapture cap;
        show_tessor_callhome(server_cb_, HELP_MODE_BRIEF);
        EXPECT_EQ(cap.text(), "\nCall Home Enabled: true\nCall Home Active: true"
                              "\n  NETCONF over SSH Socket: 127.0.0.1:" + std::to_string(ssh_) +
                              "\n  NETCONF over TLS Socket: 127.0.0.1:" + std::to_string(tls_) +
                              "\n\n");
    }
    EXPECT_EQ(command("callhome-server", "stop"), STATUS_OK);
    EXPECT_FALSE(server_cb_->callhome_active);
    EXPECT_FALSE(listening(ssh_));
    // The command form with parameters.
    ASSERT_EQ(on_free_ports([&] {
                  return command("callhome-server",
                                 "start callhome-address=127.0.0.1 callhome-port=" +
                                     std::to_string(ssh_) +
                                     " callhome-tls-port=" + std::to_string(tls_));
              }),
              STATUS_OK);
    EXPECT_TRUE(listening(ssh_));
    EXPECT_EQ(command("callhome-server", "start callhome-address=127.0.0.1"),
              STATUS_OPERATION_FAILED);
    EXPECT_TRUE(listening(ssh_));
}

TEST_F(CallHome, EnabledOffThenOnListensAgain) {
    // Both starts bind the ports anew: one lost to another program is tried again from
    // the settings on.
    const auto enable = [&] {
        const status_t res = run("$$callhome-enabled = true");
        if (res == 315) {
            vtest::expect_logged_error("Variable assignment failed ($$callhome-enabled = true)");
        }
        return res;
    };
    ASSERT_EQ(on_free_ports([&] {
                  EXPECT_EQ(run("$$callhome-address = 127.0.0.1"), STATUS_OK);
                  EXPECT_EQ(run("$$callhome-port = " + std::to_string(ssh_)), STATUS_OK);
                  EXPECT_EQ(run("$$callhome-tls-port = " + std::to_string(tls_)), STATUS_OK);
                  EXPECT_TRUE(server_cb_->callhome_restart_needed);
                  status_t res = enable();
                  if (res != STATUS_OK) {
                      return res;
                  }
                  EXPECT_TRUE(server_cb_->callhome_active);
                  EXPECT_FALSE(server_cb_->callhome_restart_needed);
                  EXPECT_TRUE(listening(ssh_));
                  EXPECT_EQ(run("$$callhome-enabled = false"), STATUS_OK);
                  EXPECT_FALSE(server_cb_->callhome_active);
                  EXPECT_FALSE(listening(ssh_));
                  // Nothing changed in between: it must still really listen, not only
                  // say so.
                  return enable();
              }),
              STATUS_OK);
    EXPECT_TRUE(server_cb_->callhome_active);
    EXPECT_TRUE(listening(ssh_));
    EXPECT_TRUE(listening(tls_));
}

TEST_F(CallHome, ListenerThatCannotStartLeavesTheSettingOff) {
    // An address of no local interface: bind fails.
    ASSERT_EQ(run("$$callhome-address = 192.0.2.1"), STATUS_OK);
    ASSERT_EQ(run("$$callhome-port = " + std::to_string(free_port())), STATUS_OK);
    vtest::expect_logged_error("call home cannot listen on 192.0.2.1");
    vtest::expect_logged_error("Variable assignment failed ($$callhome-enabled = true)");
    EXPECT_EQ(run("$$callhome-enabled = true"), 315);
    EXPECT_FALSE(server_cb_->callhome_enabled);
    EXPECT_FALSE(server_cb_->callhome_active);
}

TEST_F(CallHome, ShowListsUsersWithTheirProfiles) {
    add_user("u1");
    callhome_add_user(server_cb_, X("u1"));
    callhome_add_user(server_cb_, X("u2"));
    vtest::LogCapture cap;
    show_tessor_callhome(server_cb_, HELP_MODE_NORMAL);
    EXPECT_EQ(cap.text(), "\nCall Home Enabled: false\nCall Home Active: false"
                          "\nCall Home Users: 2\n  u1 [cfg: Y]\n  u2 [cfg: N]"
                          "\nCall Home Sessions: 0\n\n");
    cap.clear();
    show_tessor_callhome(server_cb_, HELP_MODE_BRIEF);
    EXPECT_EQ(cap.text(), "\nCall Home Enabled: false\nCall Home Active: false\n\n");
}

TEST_F(CallHome, DisabledOrStoppedRejectsAtOnce) {
    add_user("u1");
    callhome_add_user(server_cb_, X("u1"));
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    bool printed = false;
    EXPECT_FALSE(accept_callhome(fds[0], X("127.0.0.1"), MGR_CH_PROTO_SSH, &printed));
    server_cb_->callhome_enabled = true;
    EXPECT_FALSE(accept_callhome(fds[0], X("127.0.0.1"), MGR_CH_PROTO_SSH, &printed));
    // Nothing was made for it.
    EXPECT_EQ(get_first_session_cfg(server_cb_), nullptr);
    server_cb_->callhome_enabled = false;
    close(fds[0]);
    close(fds[1]);
}

}  // namespace

namespace {

// ---- accepting: the callback's choice, the private copy, failed logins ----

bool drop_next = false;
const char *select_id = nullptr;

const xmlChar *select_user(const xmlChar *, mgr_ch_proto_t, bool *drop) {
    *drop = drop_next;
    return select_id != nullptr ? X(select_id) : nullptr;
}

class CallHomeAccept : public CallHome {
protected:
    void SetUp() override {
        CallHome::SetUp();
        // Accepting needs no listener: the connections are socket pairs of the test's.
        server_cb_->callhome_enabled = true;
        server_cb_->callhome_active = true;
        callhome_register_callback(select_user);
        drop_next = false;
        select_id = nullptr;
    }

    void TearDown() override {
        for (int fd : peers_) {
            close(fd);
        }
        server_cb_->callhome_active = false;
        CallHome::TearDown();
    }

    // One incoming connection from 127.0.0.1; the server's end stays open until 'hangup'.
    bool offer() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peers_.push_back(fds[1]);
        bool printed = false;
        const bool accepted = accept_callhome(fds[0], X("127.0.0.1"), MGR_CH_PROTO_SSH, &printed);
        if (!accepted) {
            close(fds[0]);   // what the manager library does with a refused one
        }
        return accepted;
    }

    void hangup() {
        for (int fd : peers_) {
            close(fd);
        }
        peers_.clear();
    }

    std::vector<int> peers_;
};

TEST_F(CallHomeAccept, CallbackDropsRefusesOrChoosesTheUser) {
    add_user("u1");
    drop_next = true;
    select_id = "u1";
    EXPECT_FALSE(offer());
    drop_next = false;
    select_id = "nobody";
    EXPECT_FALSE(offer());
    EXPECT_EQ(get_first_session_cfg(server_cb_), nullptr);
    select_id = "u1";
    ASSERT_TRUE(offer());
    session_cfg_t *cfg = find_session_cfg(server_cb_, X("u1-callhome-1"));
    ASSERT_NE(cfg, nullptr);
    EXPECT_TRUE(cfg->callhome);
    // The attempt runs on a copy: the saved profile keeps its values.
    user_cfg_t *saved = find_user_cfg(server_cb_, X("u1"));
    ASSERT_NE(saved, nullptr);
    EXPECT_NE(cfg->user_cfg, saved);
    EXPECT_FALSE(cfg->user_cfg->ssl_fallback_ok);
    EXPECT_TRUE(saved->ssl_fallback_ok);
    EXPECT_EQ(saved->public_key, nullptr);
    EXPECT_EQ(saved->private_key, nullptr);
    EXPECT_STREQ(C(cfg->device_cfg->server), "127.0.0.1");
    // The full view lists the session with its login, never the password.
    vtest::LogCapture cap;
    show_tessor_callhome(server_cb_, HELP_MODE_FULL);
    EXPECT_NE(cap.text().find("\nCall Home Sessions: 1\n"), std::string::npos) << cap.text();
    EXPECT_NE(cap.text().find("\nSession 'u1-callhome-1':  server: 127.0.0.1\n   user: someone"),
              std::string::npos)
        << cap.text();
    EXPECT_NE(cap.text().find("\n   password: ****\n"), std::string::npos) << cap.text();
    EXPECT_EQ(cap.text().find("Pw-1"), std::string::npos);
    cap.clear();
    show_tessor_callhome(server_cb_, HELP_MODE_NORMAL);
    EXPECT_NE(cap.text().find("\nSession 'u1-callhome-1':  server: 127.0.0.1\n"),
              std::string::npos);
    EXPECT_EQ(cap.text().find("user: someone"), std::string::npos);
}

// A connection that does not become a session is closed with one line saying why.
TEST_F(CallHomeAccept, EveryRefusalSaysWhy) {
    add_user("u1");
    struct Case {
        const char *name;
        std::function<void()> setup;
        const char *why;
    };
    const Case cases[] = {
        {"callback drops", [] { drop_next = true; }, "dropped by the host's user selection"},
        {"callback names nobody", [] { select_id = "nobody"; }, "no user profile 'nobody'"},
        {"no call-home user", [] {}, "no free call-home user (none added: callhome-user add=NAME)"},
        {"no saved user", [this] { callhome_add_user(server_cb_, X("gone")); },
         "no free call-home user (no saved user 'gone': user-cfg create=NAME)"},
        {"stopped", [this] { server_cb_->callhome_active = false; },
         "the Call Home server is stopped"},
        {"disabled", [this] { server_cb_->callhome_enabled = false; }, "Call Home is disabled"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        drop_next = false;
        select_id = nullptr;
        server_cb_->callhome_enabled = true;
        server_cb_->callhome_active = true;
        c.setup();
        vtest::LogCapture cap;
        EXPECT_FALSE(offer());
        EXPECT_NE(cap.text().find(std::string("\nCall Home connection from '127.0.0.1' closed: ") +
                                  c.why + "\n"),
                  std::string::npos)
            << cap.text();
    }
    server_cb_->callhome_enabled = true;
    server_cb_->callhome_active = true;
    EXPECT_EQ(get_first_session_cfg(server_cb_), nullptr);
}

TEST_F(CallHomeAccept, FailedLoginMovesTheNextCallToTheNextUser) {
    add_user("u1");
    add_user("u2");
    callhome_add_user(server_cb_, X("u1"));
    callhome_add_user(server_cb_, X("u2"));
    ASSERT_TRUE(offer());
    ASSERT_NE(find_session_cfg(server_cb_, X("u1-callhome-1")), nullptr);
    ASSERT_NE(find_session_cb(server_cb_, X("u1-callhome-1")), nullptr);
    callhome_user_cb_t *u1 = callhome_find_user(server_cb_, X("u1"));
    ASSERT_NE(u1, nullptr);
    EXPECT_TRUE(dlq_empty(&u1->failed_addrQ));
    // The server goes away during the handshake: the login did not work. (The session's
    // record goes with the clean-up; the address stays on the user's list.)
    hangup();
    vtest::expect_logged_error("127.0.0.1");
    ASSERT_TRUE(run_until([&] { return dlq_count(&u1->failed_addrQ) == 1u; }));
    EXPECT_EQ(find_session_cb(server_cb_, X("u1-callhome-1")), nullptr);
    EXPECT_STREQ(C(static_cast<callhome_failed_addr_t *>(dlq_firstEntry(&u1->failed_addrQ))->addr),
                 "127.0.0.1");
    // The next call from there gets the second user; the ended profile has gone.
    ASSERT_TRUE(offer());
    EXPECT_EQ(find_session_cfg(server_cb_, X("u1-callhome-1")), nullptr);
    EXPECT_NE(find_session_cfg(server_cb_, X("u2-callhome-1")), nullptr);
}

// A profile made by a call is the device's to bring back: start-session does not dial out
// to it (nobody listens there), and sessions-cfg does not pass it off as the file's.
TEST_F(CallHomeAccept, EndedCallIsNotStartedFromHereAndIsShownAsMadeByACall) {
    add_user("u1");
    callhome_add_user(server_cb_, X("u1"));
    ASSERT_TRUE(offer());
    hangup();
    vtest::expect_logged_error("127.0.0.1");
    ASSERT_TRUE(run_until([&] { return find_session_cb(server_cb_, X("u1-callhome-1")) == nullptr; }));
    ASSERT_NE(find_session_cfg(server_cb_, X("u1-callhome-1")), nullptr);
    {
        vtest::LogCapture cap;
        EXPECT_EQ(run("sessions-cfg"), STATUS_OK);
        EXPECT_NE(cap.text().find("Session 'u1-callhome-1':"), std::string::npos) << cap.text();
        EXPECT_NE(cap.text().find("   source: made by a call from 127.0.0.1 (memory only, never "
                                  "saved)\n"),
                  std::string::npos)
            << cap.text();
    }
    vtest::expect_logged_error("comes back when the device calls again");
    vtest::LogCapture cap;
    EXPECT_EQ(run("start-session name=u1-callhome-1"), STATUS_OPERATION_FAILED);
    EXPECT_NE(cap.text().find("\nError: session 'u1-callhome-1' was made by a call from 127.0.0.1 "
                              "and cannot be started from here: it comes back when the device "
                              "calls again\n"),
              std::string::npos)
        << cap.text();
    // Nothing was dialled: no record for the name.
    EXPECT_EQ(find_session_cb(server_cb_, X("u1-callhome-1")), nullptr);
}

TEST_F(CallHomeAccept, SecondCallFromALiveCallHomeAddressGetsTheNextName) {
    add_user("u1");
    callhome_add_user(server_cb_, X("u1"));
    ASSERT_TRUE(offer());
    // Still coming up: the profile for 127.0.0.1 is taken, so a copy is made for this one.
    ASSERT_TRUE(offer());
    session_cfg_t *second = find_session_cfg(server_cb_, X("u1-callhome-2"));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->callhome);
    EXPECT_NE(find_session_cfg(server_cb_, X("u1-callhome-1")), nullptr);
}

}  // namespace
