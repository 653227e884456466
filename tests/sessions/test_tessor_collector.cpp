// The engine's UDP-Notif collector: start from settings and from the command, restart
// with and without permission, stop, status, and publishers set up once, their
// notifications in the collector session's event log while the user's session stays
// current.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "mgr/mgr_collector.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_collector.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_util.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/dlq.h"
#include "qorv/log.h"
#include "qorv/qorv_file.h"
#include "qorv/qorvmod.h"
#include "qorv/sid.h"
#include "qorv/xpath_yang.h"
#include "pemb/tessor_cbor.h"
#include "test_support/source_dir.h"
#include "sessions_fixture.h"

namespace {


uint16_t free_udp_port() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

std::string json_datagram(const std::string &event, uint32_t id) {
    std::string body = R"({"ietf-restconf:notification":{"eventTime":"2026-12-12T10:00:00Z","ex:)" + event +
                       R"(":{}}})";
    size_t total = 12 + body.size();
    std::string d;
    d += static_cast<char>((1 << 5) | 1);
    d += static_cast<char>(12);
    d += static_cast<char>(total >> 8);
    d += static_cast<char>(total & 0xff);
    d += std::string("\0\0\0\x07", 4);
    for (int sh = 24; sh >= 0; sh -= 8) d += static_cast<char>((id >> sh) & 0xff);
    return d + body;
}

class Collector : public stest::SessionsTest {
protected:
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
        stest::SessionsTest::TearDown();
    }

    // Starts from the command on 127.0.0.1 and a free port (a port lost to someone else
    // in between is tried again).
    status_t start(bool restart_ok) {
        status_t res = STATUS_OK;
        for (int attempt = 0; attempt < 20; ++attempt) {
            port_ = free_udp_port();
            res = pemb_collector_start_yang(server_cb_, X("127.0.0.1"), port_, restart_ok);
            if (res != 315) break;
            vtest::expect_logged_error("collector cannot listen");
        }
        return res;
    }

    void send(const std::string &d) {
        if (fd_ < 0) fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port_);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)),
                  static_cast<ssize_t>(d.size()));
    }

    // A datagram from another loopback address: another publisher.
    void send_from(const char *from_addr, const std::string &d) {
        int other = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(other, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = inet_addr(from_addr);
        ASSERT_EQ(bind(other, reinterpret_cast<sockaddr *>(&from), sizeof(from)), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(sendto(other, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)),
                  static_cast<ssize_t>(d.size()));
        close(other);
    }

    // Start, logging at 'level' while the collector's block is current and after it.
    session_cb_t *start_logging_at(log_debug_t level) {
        EXPECT_EQ(start(false), STATUS_OK);
        session_cb_t *collector = server_cb_->collector_session;
        if (collector != nullptr) {
            log_set_log_level(level);
            collector->session_vars.log_level = level;
            tessor_vars_get_cfgvars()->session_vars.log_level = level;
        }
        return collector;
    }

    // A file of the YANG library cache of 'addr' under the identifier 'setid' (a
    // publisher's port is looked up in the cache, so any port serves).
    void write_cache(const char *addr, uint16_t port, const std::string &setid,
                     const char *file, const std::string &text) {
        ASSERT_EQ(qorvmod_set_yanglib_id(X(addr), port, X(setid.c_str()), true), STATUS_OK);
        xmlChar *spec = nullptr;
        ASSERT_EQ(qorvmod_get_yanglib_filespec(X(addr), port, X(file), &spec), STATUS_OK);
        std::ofstream(C(spec)) << text;
        free(spec);
    }

    publisher_cxt_t *publisher(const char *name) {
        session_cb_t *collector = server_cb_->collector_session;
        for (auto *p = collector != nullptr ? static_cast<publisher_cxt_t *>(
                                                  dlq_firstEntry(&collector->publisherQ))
                                            : nullptr;
             p != nullptr; p = static_cast<publisher_cxt_t *>(dlq_nextEntry(p))) {
            if (strcmp(C(p->name), name) == 0) return p;
        }
        return nullptr;
    }

    std::string status_text() {
        vtest::LogCapture cap;
        pemb_collector_status(server_cb_);
        return cap.text();
    }

    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST_F(Collector, StartFromSettingsUsesTheirAddressAndPort) {
    EXPECT_EQ(pemb_collector_start(server_cb_), STATUS_OK);  // not enabled: nothing
    EXPECT_FALSE(server_cb_->collector_connected);
    server_cb_->collector_enabled = true;
    server_cb_->collector_port = free_udp_port();
    log_set_log_level(LOG_LEVEL_DEBUG2);
    vtest::clear_logged_text();
    ASSERT_EQ(pemb_collector_start(server_cb_), STATUS_OK);
    const std::string log = vtest::logged_text();
    EXPECT_NE(log.find("IP Addr:  0.0.0.0"), std::string::npos) << log;
    EXPECT_NE(log.find("UDP Port: " + std::to_string(server_cb_->collector_port)), std::string::npos) << log;
    EXPECT_NE(log.find("UDP-Notif Collector started OK"), std::string::npos);
    EXPECT_TRUE(server_cb_->collector_connected);
    ASSERT_NE(server_cb_->collector_session, nullptr);
    EXPECT_EQ(pemb_collector_start(server_cb_), STATUS_OK);  // already active: nothing
    pemb_collector_cleanup(server_cb_);
    EXPECT_FALSE(server_cb_->collector_connected);
    EXPECT_EQ(server_cb_->collector_session, nullptr);
}

TEST_F(Collector, RestartNeedsPermissionAndStopIsQuietWhenStopped) {
    EXPECT_NE(status_text().find("Collector Enabled: false\nCollector Active: false\n"
                                 "Collector Publishers: 0\nCollector Messages: 0\n\n"),
              std::string::npos);
    ASSERT_EQ(start(false), STATUS_OK);
    EXPECT_TRUE(server_cb_->collector_enabled);
    const uint16_t first = port_;
    vtest::clear_logged_text();
    EXPECT_EQ(pemb_collector_start_yang(server_cb_, X("127.0.0.1"), first, false), STATUS_OPERATION_FAILED);
    EXPECT_NE(vtest::logged_text().find("UDP-Notif Collector is running, cannot restart"), std::string::npos);
    EXPECT_TRUE(server_cb_->collector_connected);

    vtest::clear_logged_text();
    ASSERT_EQ(start(true), STATUS_OK);
    std::string log = vtest::logged_text();
    const size_t stopped = log.find("UDP-Notif Collector stopped OK");
    ASSERT_NE(stopped, std::string::npos);
    EXPECT_NE(log.find("UDP-Notif Collector started OK", stopped), std::string::npos);
    send(json_datagram("after-restart", 1));
    ASSERT_TRUE(run_until([&] { return status_text().find("Publishers: 1") != std::string::npos; }));

    // Positive control: a running collector says that it stops; a stopped one says nothing.
    vtest::clear_logged_text();
    pemb_collector_stop(server_cb_, nullptr);
    EXPECT_NE(vtest::logged_text().find("UDP-Notif Collector stopped OK"), std::string::npos);
    vtest::clear_logged_text();
    pemb_collector_stop(server_cb_, nullptr);
    EXPECT_EQ(vtest::logged_text(), "");
    EXPECT_NE(status_text().find("Collector Enabled: true\nCollector Active: false\n"
                                 "Collector Publishers: 0\nCollector Messages: 0\n"),
              std::string::npos);
}

TEST_F(Collector, PublisherIsSetUpOnceAndItsNotificationsAreLogged) {
    session_cb_t *user_session = server_cb_->cur_session_cb;
    ASSERT_EQ(start(false), STATUS_OK);
    session_cb_t *collector = server_cb_->collector_session;
    ASSERT_NE(collector, nullptr);
    log_set_log_level(LOG_LEVEL_DEBUG2);
    vtest::clear_logged_text();
    send(json_datagram("first", 1));
    send(json_datagram("second", 2));
    ASSERT_TRUE(run_until([&] { return dlq_count(&collector->notif_eventlogQ) >= 2; }));
    const std::string log = vtest::logged_text();
    const std::string need = "Need to load modules for publisher '127.0.0.1'";
    const size_t at = log.find(need);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(need, at + 1), std::string::npos);
    EXPECT_NE(log.find("Collector: got session setup for '127.0.0.1'"), std::string::npos);
    EXPECT_EQ(dlq_count(&collector->publisherQ), 1u);
    // The user's session is still the current one.
    EXPECT_EQ(server_cb_->cur_session_cb, user_session);
    pemb_collector_stop(server_cb_, nullptr);
    EXPECT_EQ(server_cb_->cur_session_cb, user_session);
}

TEST_F(Collector, CommandRowParsesEachForm) {
    obj_template_t *rpc = obj_find_template_top(get_tessor_mod(), nullptr, X("collector"));
    ASSERT_NE(rpc, nullptr);
    auto run = [&](const std::string &parms) {
        const std::string line = "collector " + parms;
        return do_collector(server_cb_, session_cb_, rpc, X(line.c_str()), 9);
    };
    port_ = free_udp_port();
    ASSERT_EQ(run("start collector-address=127.0.0.1 collector-port=" + std::to_string(port_)), STATUS_OK);
    EXPECT_TRUE(server_cb_->collector_connected);
    EXPECT_EQ(run("start collector-address=127.0.0.1 collector-port=" + std::to_string(port_)),
              STATUS_OPERATION_FAILED);
    EXPECT_NE(status_text().find("Collector Active: true"), std::string::npos);
    EXPECT_EQ(run("stop"), STATUS_OK);
    EXPECT_FALSE(server_cb_->collector_connected);
    vtest::LogCapture cap;
    EXPECT_EQ(run("status"), STATUS_OK);
    EXPECT_NE(cap.text().find("Collector Active: false"), std::string::npos);
}

// A publisher cannot be asked for its SID assignments: they come from its YANG library
// cache only. One with a cached "sidinfo.xml" keeps the dictionary made from it in its
// context (and the collector's block keeps none); one with nothing cached gets 274 and
// SID id 0.
TEST_F(Collector, PublisherSidInfoComesFromItsCache) {
    for (const char *file : {"/tests/schema/data/sid-fixture.yang",
                             "/yang/harvane-yang-cbor@2026-12-12.yang"}) {
        qorv_module_t *mod = nullptr;
        const std::string path = vtest::source_dir() + file;
        ASSERT_EQ(qorvmod_load_module(X(path.c_str()), nullptr, nullptr, &mod), STATUS_OK);
    }
    server_cb_->with_yanglib_cache = true;
    // The cache of 127.0.0.1 (any port: a publisher's port is looked up).
    write_cache("127.0.0.1", 4330, "pub-set", "sidinfo.xml",
                "<output xmlns=\"urn:velorin:params:xml:ns:yang:harvane-yang-cbor\">"
                "<current-set-id>pub-set</current-set-id><data>"
                "<sid-item><namespace>module</namespace><identifier>sid-fixture</identifier>"
                "<sid>60000</sid></sid-item>"
                "<sid-item><namespace>data</namespace><identifier>/sid-fixture:top/level"
                "</identifier><sid>60002</sid></sid-item></data></output>");
    session_cb_t *collector = start_logging_at(LOG_LEVEL_DEBUG);
    ASSERT_NE(collector, nullptr);
    vtest::clear_logged_text();

    send(json_datagram("cached", 1));
    ASSERT_TRUE(run_until([&] { return publisher("127.0.0.1") != nullptr; }));
    publisher_cxt_t *cached = publisher("127.0.0.1");
    const uint32_t tree = cached->sid_tree_id;
    ASSERT_NE(tree, 0u) << vtest::logged_text();
    EXPECT_EQ(collector->sid_tree_id, 0u);
    obj_template_t *level = nullptr;
    ASSERT_EQ(xpath_find_schema_target_restconf(X("/sid-fixture:top/level"), &level), STATUS_OK);
    EXPECT_EQ(sid_dict_find(tree, 60000, nullptr), qorv_find_module(X("sid-fixture"), nullptr));
    EXPECT_EQ(sid_dict_find(tree, 60002, nullptr), level);
    std::string log = vtest::logged_text();
    EXPECT_NE(log.find("Got SID info reply from yanglib_cache"), std::string::npos) << log;
    EXPECT_EQ(log.find("Could not get YANG SID info"), std::string::npos) << log;

    // A second publisher (another loopback address) with nothing cached.
    send_from("127.0.0.2", json_datagram("uncached", 2));
    ASSERT_TRUE(run_until([&] { return publisher("127.0.0.2") != nullptr; }));
    EXPECT_EQ(publisher("127.0.0.2")->sid_tree_id, 0u);
    log = vtest::logged_text();
    EXPECT_NE(log.find("Could not get YANG SID info for publisher '127.0.0.2' (" +
                       std::string(get_error_string(STATUS_OPERATION_FAILED)) + ")"),
              std::string::npos)
        << log;
    // The first publisher's dictionary is untouched by the second one.
    EXPECT_EQ(sid_dict_find(tree, 60002, nullptr), level);
    // Stopping frees both contexts, and the dictionary goes with its context.
    EXPECT_EQ(sid_dict_count(tree), 2u);
    pemb_collector_stop(server_cb_, nullptr);
    EXPECT_EQ(sid_dict_count(tree), 0u);
}

// Each publisher gets a module set of its own from its cached YANG library: its modules
// are compiled into its context, the collector's block looks modules up in the set of
// the publisher at hand, and one publisher's failed modules are not kept for the next.
TEST_F(Collector, PublishersKeepModuleSetsOfTheirOwn) {
    server_cb_->with_yanglib_cache = true;
    // A module the module path lists but cannot load: it fails for the second publisher.
    const std::string ghost = (root_ / "pub-ghost@2026-01-01.yang").string();
    { std::ofstream(ghost) << "module pub-ghost { this is no YANG"; }
    qorvmod_search_result_t *ghost_sr =
        qorvmod_new_search_result_str(X("pub-ghost"), X("2026-01-01"));
    ASSERT_NE(ghost_sr, nullptr);
    ghost_sr->source = xml_strdup(X(ghost.c_str()));
    ghost_sr->res = STATUS_OK;
    dlq_enque(ghost_sr, get_modlibQ());
    auto module = [](const char *name, const char *rev, const char *ns) {
        return std::string("<module><name>") + name + "</name><revision>" + rev +
               "</revision><namespace>" + ns +
               "</namespace><conformance-type>implement</conformance-type></module>";
    };
    struct Pub {
        const char *addr;
        uint16_t port;
        std::string modules;
    } pubs[] = {
        {"127.0.0.1", 4330,
         module("ietf-interfaces", "2018-02-20", "urn:ietf:params:xml:ns:yang:ietf-interfaces")},
        {"127.0.0.2", 4331,
         module("ietf-origin", "2018-02-14", "urn:ietf:params:xml:ns:yang:ietf-origin") +
             module("pub-ghost", "2026-01-01", "urn:example:pub-ghost")},
    };
    for (const Pub &p : pubs) {
        const std::string setid = std::string("set-") + p.addr;
        write_cache(p.addr, p.port, setid, "modstate.xml",
                    "<modules-state xmlns=\"urn:ietf:params:xml:ns:yang:ietf-yang-library\">"
                    "<module-set-id>" + setid + "</module-set-id>" + p.modules +
                        "</modules-state>");
    }
    session_cb_t *collector = start_logging_at(LOG_LEVEL_DEBUG3);
    ASSERT_NE(collector, nullptr);
    vtest::expect_logged_error("module 'pub-ghost' not found");
    vtest::expect_logged_error("Auto-load for module 'pub-ghost' failed");
    vtest::clear_logged_text();
    send(json_datagram("from-a", 1));
    ASSERT_TRUE(run_until([&] { return publisher("127.0.0.1") != nullptr; }));
    send_from("127.0.0.2", json_datagram("from-b", 2));
    ASSERT_TRUE(run_until([&] { return publisher("127.0.0.2") != nullptr; }));
    const std::string log = vtest::logged_text();
    publisher_cxt_t *a = publisher("127.0.0.1");
    publisher_cxt_t *b = publisher("127.0.0.2");
    EXPECT_EQ(a->autoload_res, STATUS_OK) << log;

    auto in_set = [](publisher_cxt_t *p, const char *name) -> qorv_module_t * {
        modptr_t *mp = find_modptr(&p->modptrQ, X(name), nullptr);
        return mp != nullptr ? mp->mod : nullptr;
    };
    // Each set holds its own publisher's modules, and the base module, compiled apart.
    ASSERT_NE(in_set(a, "ietf-interfaces"), nullptr) << log;
    EXPECT_EQ(in_set(a, "ietf-origin"), nullptr);
    ASSERT_NE(in_set(b, "ietf-origin"), nullptr) << log;
    EXPECT_EQ(in_set(b, "ietf-interfaces"), nullptr);
    EXPECT_EQ(in_set(b, "pub-ghost"), nullptr);
    ASSERT_NE(in_set(a, "quib-netconf"), nullptr);
    ASSERT_NE(in_set(b, "quib-netconf"), nullptr);
    EXPECT_NE(in_set(a, "quib-netconf"), in_set(b, "quib-netconf"));
    EXPECT_EQ(qorv_find_module_que(&a->modQ, X("ietf-interfaces"), nullptr),
              in_set(a, "ietf-interfaces"));
    EXPECT_EQ(qorv_find_module_que(&b->modQ, X("ietf-origin"), nullptr), in_set(b, "ietf-origin"));
    EXPECT_TRUE(dlq_empty(&collector->modptrQ));

    // The collector's block answers with the set of the publisher at hand.
    publisher_cxt_t *saved = collector->cur_publisher;
    collector->cur_publisher = a;
    EXPECT_EQ(get_modptrQ(collector), &a->modptrQ);
    EXPECT_NE(find_module_in_session(collector, X("ietf-interfaces"), nullptr), nullptr);
    EXPECT_EQ(find_module_in_session(collector, X("ietf-origin"), nullptr), nullptr);
    collector->cur_publisher = b;
    EXPECT_EQ(find_module_in_session(collector, X("ietf-interfaces"), nullptr), nullptr);
    EXPECT_NE(find_module_in_session(collector, X("ietf-origin"), nullptr), nullptr);
    collector->cur_publisher = saved;

    // The second publisher's failure was listed at the end of its compile, then let go.
    const size_t warned = log.find("WARNING: autoload failed for:");
    ASSERT_NE(warned, std::string::npos) << log;
    EXPECT_NE(log.find("module pub-ghost@2026-01-01", warned), std::string::npos) << log;
    EXPECT_TRUE(dlq_empty(&collector->failedQ));

    // Stopping frees both sets with their contexts.
    pemb_collector_stop(server_cb_, nullptr);
    dlq_remove(ghost_sr);
    qorvmod_free_search_result(ghost_sr);
}

}  // namespace
