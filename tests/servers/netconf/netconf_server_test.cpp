// Smoke tests of velorin-test-netconf-server: libnetconf2's client talks to it over SSH,
// TLS and plain TCP, and a tiny socket client checks that the raw peer misbehaves the way
// each fault mode promises. The manager library's own tests build on this server, so a
// fault here would mislead them.
#include "test_netconf_server.h"

#include <gtest/gtest.h>
#include <nc_client.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using velorin::testing::load_ceiling_ms;
using velorin::testing::NetconfServer;
using velorin::testing::NetconfServerOptions;

const char kVt[] = "urn:velorin:params:xml:ns:yang:velorin-test";

std::string g_password;

char *password_clb(const char *, const char *, void *) { return strdup(g_password.c_str()); }
int hostkey_clb(const char *, ssh_session, void *) { return 0; }

struct Reply {
    NC_MSG_TYPE type = NC_MSG_ERROR;
    std::string xml;  // envelope and parsed content, printed
};

Reply call(nc_session *s, nc_rpc *rpc, int timeout_ms = load_ceiling_ms(20000)) {
    Reply r;
    uint64_t id = 0;
    if (nc_send_rpc(s, rpc, 5000, &id) != NC_MSG_RPC) {
        nc_rpc_free(rpc);
        return r;
    }
    lyd_node *envp = nullptr, *op = nullptr;
    do {
        r.type = nc_recv_reply(s, rpc, id, timeout_ms, &envp, &op);
    } while (r.type == NC_MSG_NOTIF);
    for (lyd_node *n : {envp, op}) {
        char *str = nullptr;
        if (n && lyd_print_mem(&str, n, LYD_XML, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_SHRINK) == LY_SUCCESS && str) {
            r.xml += str;
        }
        std::free(str);
    }
    lyd_free_all(envp);
    lyd_free_all(op);
    nc_rpc_free(rpc);
    return r;
}

bool has(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

class NetconfServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        nc_client_init();
        nc_verbosity(std::getenv("VTS_DEBUG") ? NC_VERB_DEBUG : NC_VERB_ERROR);
        server_ = new NetconfServer;
        NetconfServerOptions o;
        o.tls = true;
        o.tcp = true;
        std::string err;
        ASSERT_TRUE(server_->start(o, &err)) << err;
        g_password = server_->password();
        // No schema search path: the client then fetches every module with get-schema,
        // which exercises it, and writes no module files anywhere.
        nc_client_ssh_set_username(server_->user().c_str());
        nc_client_ssh_set_auth_hostkey_check_clb(hostkey_clb, nullptr);
        nc_client_ssh_set_auth_password_clb(password_clb, nullptr);
        nc_client_ssh_set_auth_pref(NC_SSH_AUTH_INTERACTIVE, -1);
        nc_client_tls_set_cert_key_paths(server_->client_cert().c_str(), server_->client_cert_key().c_str());
        nc_client_tls_set_trusted_ca_paths(server_->ca_cert().c_str(), nullptr);
    }
    static void TearDownTestSuite() {
        if (server_) {
            EXPECT_EQ(server_->stop(), 0) << "the server did not exit cleanly";
        }
        delete server_;
        server_ = nullptr;
        nc_client_destroy();
    }

    static nc_session *ssh(bool pubkey = false) {
        nc_client_ssh_set_auth_pref(NC_SSH_AUTH_PUBLICKEY, pubkey ? 10 : -1);
        nc_client_ssh_set_auth_pref(NC_SSH_AUTH_PASSWORD, pubkey ? -1 : 10);
        if (pubkey) {
            nc_client_ssh_add_keypair(server_->client_public_key().c_str(), server_->client_key().c_str());
        }
        return nc_connect_ssh("127.0.0.1", static_cast<uint16_t>(server_->ssh_port()), nullptr);
    }

    static NetconfServer *server_;
};

NetconfServer *NetconfServerTest::server_ = nullptr;

TEST_F(NetconfServerTest, SshHelloCapabilitiesAndGetConfig) {
    nc_session *s = ssh();
    ASSERT_NE(s, nullptr);
    for (const char *cap : {"urn:ietf:params:netconf:base:1.1", "urn:ietf:params:netconf:capability:candidate:1.0",
                            "urn:ietf:params:netconf:capability:startup:1.0",
                            "urn:ietf:params:netconf:capability:notification:1.0",
                            "urn:ietf:params:netconf:capability:with-defaults:1.0"}) {
        EXPECT_NE(nc_session_cpblt(s, cap), nullptr) << cap;
    }
    Reply r = call(s, nc_rpc_getconfig(NC_DATASTORE_RUNNING, nullptr, NC_WD_UNKNOWN, NC_PARAMTYPE_CONST));
    EXPECT_EQ(r.type, NC_MSG_REPLY);
    EXPECT_TRUE(has(r.xml, "<hostname>velorin-test</hostname>")) << r.xml;
    EXPECT_TRUE(has(r.xml, "<name>eth0</name>")) << r.xml;
    nc_session_free(s, nullptr);
}

TEST_F(NetconfServerTest, PublicKeyLoginAndFilters) {
    nc_session *s = ssh(true);
    ASSERT_NE(s, nullptr);
    struct Case {
        const char *filter;
        std::vector<const char *> present, absent;
    } cases[] = {
        // subtree: content match on a key plus a selection node
        {"<user xmlns=\"urn:velorin:params:xml:ns:yang:velorin-test\"><name>admin</name><uid/></user>",
         {"<name>admin</name>", "<uid>0</uid>"},
         {"<full-name>", "<interfaces"}},
        // subtree: content match on an identityref written with a prefix of its own
        {"<interfaces xmlns=\"urn:ietf:params:xml:ns:yang:ietf-interfaces\"><interface>"
         "<type xmlns:x=\"urn:ietf:params:xml:ns:yang:iana-if-type\">x:softwareLoopback</type>"
         "</interface></interfaces>",
         {"<name>lo0</name>", "<description>loopback</description>"},
         {"<name>eth0</name>"}},
        // XPath with JSON prefixes
        {"/velorin-test:settings/hostname", {"<hostname>velorin-test</hostname>"}, {"<dns-server>", "<user"}},
    };
    for (const Case &c : cases) {
        Reply r = call(s, nc_rpc_getconfig(NC_DATASTORE_RUNNING, c.filter, NC_WD_UNKNOWN, NC_PARAMTYPE_CONST));
        EXPECT_EQ(r.type, NC_MSG_REPLY) << c.filter;
        for (const char *p : c.present) {
            EXPECT_TRUE(has(r.xml, p)) << c.filter << " -> " << r.xml;
        }
        for (const char *a : c.absent) {
            EXPECT_FALSE(has(r.xml, a)) << c.filter << " -> " << r.xml;
        }
    }
    nc_session_free(s, nullptr);
}

TEST_F(NetconfServerTest, EditConfigOperationsAndErrors) {
    nc_session *s = ssh();
    ASSERT_NE(s, nullptr);
    const std::string nc = " xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\"";
    const std::string vt = std::string(" xmlns=\"") + kVt + "\"";
    struct Case {
        std::string config;
        const char *error_tag;  // nullptr: success
        const char *then_present;
    } cases[] = {
        {"<user" + vt + "><name>bob</name><uid>7</uid></user>", nullptr, "<name>bob</name>"},
        {"<user" + vt + nc + " nc:operation=\"create\"><name>bob</name></user>", "data-exists", nullptr},
        {"<user" + vt + nc + " nc:operation=\"replace\"><name>bob</name><role>operator</role></user>", nullptr,
         "<role>operator</role>"},
        {"<user" + vt + nc + " nc:operation=\"delete\"><name>bob</name></user>", nullptr, nullptr},
        {"<user" + vt + nc + " nc:operation=\"delete\"><name>bob</name></user>", "data-missing", nullptr},
        {"<user" + vt + nc + " nc:operation=\"remove\"><name>bob</name></user>", nullptr, nullptr},
        {"<settings" + vt + "><mtu>12</mtu></settings>", "invalid-value", nullptr},
        {"<settings" + vt + "><uplink>eth9</uplink></settings>", "operation-failed", nullptr},
        {"<settings xmlns=\"urn:example:nowhere\"/>", "unknown-namespace", nullptr},
        {"<settings" + vt + "><colour>red</colour></settings>", "unknown-element", nullptr},
        {"<settings" + vt + "><dns-server>198.51.100.1</dns-server></settings>", nullptr,
         "<dns-server>198.51.100.1</dns-server>"},
    };
    for (const Case &c : cases) {
        Reply r = call(s, nc_rpc_edit(NC_DATASTORE_RUNNING, NC_RPC_EDIT_DFLTOP_UNKNOWN, NC_RPC_EDIT_TESTOPT_UNKNOWN,
                                      NC_RPC_EDIT_ERROPT_UNKNOWN, c.config.c_str(), NC_PARAMTYPE_CONST));
        EXPECT_EQ(r.type, NC_MSG_REPLY) << c.config;
        if (c.error_tag) {
            EXPECT_TRUE(has(r.xml, std::string("<error-tag>") + c.error_tag + "</error-tag>")) << c.config << " -> "
                                                                                              << r.xml;
        } else {
            EXPECT_TRUE(has(r.xml, "<ok")) << c.config << " -> " << r.xml;
        }
        if (c.then_present) {
            Reply g = call(s, nc_rpc_getconfig(NC_DATASTORE_RUNNING, nullptr, NC_WD_UNKNOWN, NC_PARAMTYPE_CONST));
            EXPECT_TRUE(has(g.xml, c.then_present)) << c.config << " -> " << g.xml;
        }
    }
    nc_session_free(s, nullptr);
}

TEST_F(NetconfServerTest, EditOptionsTestOnlyAndContinueOnError) {
    nc_session *s = ssh();
    ASSERT_NE(s, nullptr);
    const std::string vt = std::string(" xmlns=\"") + kVt + "\"";
    auto edit = [&](NC_DATASTORE ds, NC_RPC_EDIT_TESTOPT t, NC_RPC_EDIT_ERROPT e, const std::string &xml) {
        return call(s, nc_rpc_edit(ds, NC_RPC_EDIT_DFLTOP_UNKNOWN, t, e, xml.c_str(), NC_PARAMTYPE_CONST)).xml;
    };
    auto candidate = [&] {
        return call(s, nc_rpc_getconfig(NC_DATASTORE_CANDIDATE, nullptr, NC_WD_UNKNOWN, NC_PARAMTYPE_CONST)).xml;
    };
    // test-only validates but changes nothing, and still reports errors.
    EXPECT_TRUE(has(edit(NC_DATASTORE_CANDIDATE, NC_RPC_EDIT_TESTOPT_TEST, NC_RPC_EDIT_ERROPT_UNKNOWN,
                         "<tag" + vt + ">only-tested</tag>"),
                    "<ok"));
    EXPECT_FALSE(has(candidate(), "only-tested"));
    EXPECT_TRUE(has(edit(NC_DATASTORE_CANDIDATE, NC_RPC_EDIT_TESTOPT_TEST, NC_RPC_EDIT_ERROPT_UNKNOWN,
                         "<settings" + vt + "><uplink>eth9</uplink></settings>"),
                    "<error-tag>operation-failed</error-tag>"));
    // stop-on-error applies nothing of a failing edit; continue-on-error keeps the good parts.
    const std::string mixed = "<tag" + vt + ">kept</tag><settings" + vt + "><mtu>1</mtu></settings>";
    EXPECT_TRUE(has(edit(NC_DATASTORE_CANDIDATE, NC_RPC_EDIT_TESTOPT_UNKNOWN, NC_RPC_EDIT_ERROPT_STOP, mixed),
                    "<error-tag>invalid-value</error-tag>"));
    EXPECT_FALSE(has(candidate(), ">kept<"));
    EXPECT_TRUE(has(edit(NC_DATASTORE_CANDIDATE, NC_RPC_EDIT_TESTOPT_UNKNOWN, NC_RPC_EDIT_ERROPT_CONTINUE, mixed),
                    "<error-tag>invalid-value</error-tag>"));
    EXPECT_TRUE(has(candidate(), ">kept<"));
    // default-operation replace: the new content is all there is.
    EXPECT_TRUE(has(call(s, nc_rpc_edit(NC_DATASTORE_CANDIDATE, NC_RPC_EDIT_DFLTOP_REPLACE,
                                        NC_RPC_EDIT_TESTOPT_UNKNOWN, NC_RPC_EDIT_ERROPT_UNKNOWN,
                                        ("<tag" + vt + ">alone</tag>").c_str(), NC_PARAMTYPE_CONST))
                        .xml,
                    "<ok"));
    std::string replaced = candidate();
    EXPECT_TRUE(has(replaced, ">alone</tag>")) << replaced;
    EXPECT_FALSE(has(replaced, "<hostname>")) << replaced;
    EXPECT_FALSE(has(replaced, ">kept<")) << replaced;
    EXPECT_TRUE(has(call(s, nc_rpc_discard()).xml, "<ok"));
    nc_session_free(s, nullptr);
}

TEST_F(NetconfServerTest, CopyDeleteValidateAndWithDefaults) {
    nc_session *s = ssh();
    ASSERT_NE(s, nullptr);
    auto get = [&](NC_DATASTORE ds, NC_WD_MODE wd) {
        return call(s, nc_rpc_getconfig(ds, nullptr, wd, NC_PARAMTYPE_CONST));
    };
    EXPECT_TRUE(has(call(s, nc_rpc_delete(NC_DATASTORE_STARTUP, nullptr, NC_PARAMTYPE_CONST)).xml, "<ok"));
    EXPECT_FALSE(has(get(NC_DATASTORE_STARTUP, NC_WD_UNKNOWN).xml, "<hostname>"));
    EXPECT_TRUE(has(call(s, nc_rpc_copy(NC_DATASTORE_STARTUP, nullptr, NC_DATASTORE_RUNNING, nullptr, NC_WD_UNKNOWN,
                                        NC_PARAMTYPE_CONST))
                        .xml,
                    "<ok"));
    EXPECT_TRUE(has(get(NC_DATASTORE_STARTUP, NC_WD_UNKNOWN).xml, "<hostname>velorin-test</hostname>"));
    Reply same = call(s, nc_rpc_copy(NC_DATASTORE_RUNNING, nullptr, NC_DATASTORE_RUNNING, nullptr, NC_WD_UNKNOWN,
                                     NC_PARAMTYPE_CONST));
    EXPECT_TRUE(has(same.xml, "<rpc-error>")) << same.xml;

    const std::string bad = std::string("<settings xmlns=\"") + kVt + "\"><uplink>eth9</uplink></settings>";
    EXPECT_TRUE(has(call(s, nc_rpc_validate(NC_DATASTORE_RUNNING, nullptr, NC_PARAMTYPE_CONST)).xml, "<ok"));
    EXPECT_TRUE(has(call(s, nc_rpc_validate(NC_DATASTORE_CONFIG, bad.c_str(), NC_PARAMTYPE_CONST)).xml,
                    "<error-tag>operation-failed</error-tag>"));
    Reply copied = call(s, nc_rpc_copy(NC_DATASTORE_CANDIDATE, nullptr, NC_DATASTORE_CONFIG, bad.c_str(), NC_WD_UNKNOWN,
                                       NC_PARAMTYPE_CONST));
    EXPECT_TRUE(has(copied.xml, "<error-tag>operation-failed</error-tag>")) << copied.xml;

    // Defaults: hidden in the basic mode (explicit), shown with report-all (the tagged
    // mode is checked on the wire in PlainTcpServedByLibnetconf2).
    EXPECT_FALSE(has(get(NC_DATASTORE_RUNNING, NC_WD_UNKNOWN).xml, "<mtu>1500</mtu>"));
    EXPECT_TRUE(has(get(NC_DATASTORE_RUNNING, NC_WD_ALL).xml, "<mtu>1500</mtu>"));
    nc_session_free(s, nullptr);
}

TEST_F(NetconfServerTest, InsertOrdersUserOrderedEntries) {
    nc_session *s = ssh();
    ASSERT_NE(s, nullptr);
    const std::string ns = std::string(" xmlns=\"") + kVt + "\" xmlns:yang=\"urn:ietf:params:xml:ns:yang:1\"";
    auto edit = [&](const std::string &xml) {
        return call(s, nc_rpc_edit(NC_DATASTORE_CANDIDATE, NC_RPC_EDIT_DFLTOP_UNKNOWN, NC_RPC_EDIT_TESTOPT_UNKNOWN,
                                   NC_RPC_EDIT_ERROPT_UNKNOWN, xml.c_str(), NC_PARAMTYPE_CONST))
            .xml;
    };
    auto order = [&](const std::vector<std::string> &items) {
        std::string got = call(s, nc_rpc_getconfig(NC_DATASTORE_CANDIDATE, nullptr, NC_WD_UNKNOWN, NC_PARAMTYPE_CONST)).xml;
        size_t at = 0;
        for (const std::string &i : items) {
            size_t p = got.find(i, at);
            if (p == std::string::npos) {
                return "missing or out of order: " + i + " in " + got;
            }
            at = p;
        }
        return std::string("ok");
    };
    // The candidate starts as running: dns-server 192.0.2.53, 192.0.2.54; user admin.
    EXPECT_TRUE(has(edit("<settings" + ns + "><dns-server yang:insert=\"first\">198.51.100.7</dns-server></settings>"),
                    "<ok"));
    EXPECT_TRUE(has(edit("<settings" + ns + "><dns-server yang:insert=\"after\" yang:value=\"192.0.2.53\">"
                         "198.51.100.8</dns-server></settings>"),
                    "<ok"));
    EXPECT_EQ(order({">198.51.100.7<", ">192.0.2.53<", ">198.51.100.8<", ">192.0.2.54<"}), "ok");
    EXPECT_TRUE(has(edit("<user" + ns + " xmlns:vt=\"" + kVt +
                         "\" yang:insert=\"before\" yang:key=\"[vt:name='admin']\"><name>carol</name></user>"),
                    "<ok"));
    EXPECT_EQ(order({"<name>carol</name>", "<name>admin</name>"}), "ok");
    // Moving an existing entry.
    EXPECT_TRUE(has(edit("<user" + ns + " yang:insert=\"first\"><name>admin</name></user>"), "<ok"));
    EXPECT_EQ(order({"<name>admin</name>", "<name>carol</name>"}), "ok");
    Reply missing = call(s, nc_rpc_edit(NC_DATASTORE_CANDIDATE, NC_RPC_EDIT_DFLTOP_UNKNOWN,
                                        NC_RPC_EDIT_TESTOPT_UNKNOWN, NC_RPC_EDIT_ERROPT_UNKNOWN,
                                        ("<settings" + ns + "><dns-server yang:insert=\"before\" yang:value=\"203.0.113.1\">"
                                         "198.51.100.9</dns-server></settings>")
                                            .c_str(),
                                        NC_PARAMTYPE_CONST));
    EXPECT_TRUE(has(missing.xml, "<error-app-tag>missing-instance</error-app-tag>")) << missing.xml;
    EXPECT_TRUE(has(call(s, nc_rpc_discard()).xml, "<ok"));
    nc_session_free(s, nullptr);
}

// Kept small: libnetconf2 2.0's client needs minutes for a few MB (the server sends 8 MB
// over SSH in about 2 s); large replies are the raw peer's and the manager tests' business.
TEST_F(NetconfServerTest, BulkStateDataOverSsh) {
    NetconfServer srv;
    NetconfServerOptions o;
    o.bulk_bytes = 512u << 10;
    std::string err;
    ASSERT_TRUE(srv.start(o, &err)) << err;
    nc_client_ssh_set_auth_pref(NC_SSH_AUTH_PUBLICKEY, -1);
    nc_client_ssh_set_auth_pref(NC_SSH_AUTH_PASSWORD, 10);
    nc_session *s = nc_connect_ssh("127.0.0.1", static_cast<uint16_t>(srv.ssh_port()), nullptr);
    ASSERT_NE(s, nullptr);
    Reply r = call(s, nc_rpc_get("<bulk xmlns=\"urn:velorin:params:xml:ns:yang:velorin-test\"/>", NC_WD_UNKNOWN,
                                 NC_PARAMTYPE_CONST),
                   60000);
    EXPECT_EQ(r.type, NC_MSG_REPLY);
    EXPECT_GE(r.xml.size(), 480u << 10);
    EXPECT_TRUE(has(r.xml, "<item><id>1</id>")) << r.xml.substr(0, 300);
    Reply small = call(s, nc_rpc_get("/velorin-test:stats", NC_WD_UNKNOWN, NC_PARAMTYPE_CONST));
    EXPECT_LT(small.xml.size(), 4096u);
    nc_session_free(s, nullptr);
    EXPECT_EQ(srv.stop(), 0);
}

TEST_F(NetconfServerTest, LocksAreExclusiveAndDieWithTheSession) {
    nc_session *a = ssh();
    nc_session *b = ssh();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(has(call(a, nc_rpc_lock(NC_DATASTORE_RUNNING)).xml, "<ok"));
    Reply denied = call(b, nc_rpc_lock(NC_DATASTORE_RUNNING));
    EXPECT_TRUE(has(denied.xml, "<error-tag>lock-denied</error-tag>")) << denied.xml;
    EXPECT_TRUE(has(denied.xml, "<session-id>" + std::to_string(nc_session_get_id(a)) + "</session-id>")) << denied.xml;
    Reply in_use = call(b, nc_rpc_edit(NC_DATASTORE_RUNNING, NC_RPC_EDIT_DFLTOP_UNKNOWN, NC_RPC_EDIT_TESTOPT_UNKNOWN,
                                       NC_RPC_EDIT_ERROPT_UNKNOWN,
                                       "<tag xmlns=\"urn:velorin:params:xml:ns:yang:velorin-test\">x</tag>",
                                       NC_PARAMTYPE_CONST));
    EXPECT_TRUE(has(in_use.xml, "<error-tag>in-use</error-tag>")) << in_use.xml;
    nc_session_free(a, nullptr);  // close-session releases the lock
    bool locked = false;
    for (int i = 0; i < 50 && !locked; ++i) {
        locked = has(call(b, nc_rpc_lock(NC_DATASTORE_RUNNING)).xml, "<ok");
        if (!locked) {
            usleep(100000);
        }
    }
    EXPECT_TRUE(locked);
    EXPECT_TRUE(has(call(b, nc_rpc_unlock(NC_DATASTORE_RUNNING)).xml, "<ok"));
    nc_session_free(b, nullptr);
}

TEST_F(NetconfServerTest, CandidateCommitAndDiscard) {
    nc_session *s = ssh();
    ASSERT_NE(s, nullptr);
    auto edit = [&](const char *xml) {
        return call(s, nc_rpc_edit(NC_DATASTORE_CANDIDATE, NC_RPC_EDIT_DFLTOP_UNKNOWN, NC_RPC_EDIT_TESTOPT_UNKNOWN,
                                   NC_RPC_EDIT_ERROPT_UNKNOWN, xml, NC_PARAMTYPE_CONST));
    };
    auto running = [&] {
        return call(s, nc_rpc_getconfig(NC_DATASTORE_RUNNING, nullptr, NC_WD_UNKNOWN, NC_PARAMTYPE_CONST)).xml;
    };
    EXPECT_TRUE(has(edit("<tag xmlns=\"urn:velorin:params:xml:ns:yang:velorin-test\">committed</tag>").xml, "<ok"));
    EXPECT_FALSE(has(running(), "committed"));
    EXPECT_TRUE(has(call(s, nc_rpc_commit(0, 0, nullptr, nullptr, NC_PARAMTYPE_CONST)).xml, "<ok"));
    EXPECT_TRUE(has(running(), ">committed</tag>"));
    EXPECT_TRUE(has(edit("<tag xmlns=\"urn:velorin:params:xml:ns:yang:velorin-test\">dropped</tag>").xml, "<ok"));
    EXPECT_TRUE(has(call(s, nc_rpc_discard()).xml, "<ok"));
    EXPECT_TRUE(has(call(s, nc_rpc_commit(0, 0, nullptr, nullptr, NC_PARAMTYPE_CONST)).xml, "<ok"));
    EXPECT_FALSE(has(running(), "dropped"));
    nc_session_free(s, nullptr);
}

TEST_F(NetconfServerTest, GetSchemaAndMonitoring) {
    nc_session *s = ssh();
    ASSERT_NE(s, nullptr);
    Reply yang = call(s, nc_rpc_getschema("velorin-test", "2026-01-15", "yang", NC_PARAMTYPE_CONST));
    EXPECT_TRUE(has(yang.xml, "module velorin-test {")) << yang.xml;
    Reply missing = call(s, nc_rpc_getschema("no-such-module", nullptr, nullptr, NC_PARAMTYPE_CONST));
    EXPECT_TRUE(has(missing.xml, "<error-tag>invalid-value</error-tag>")) << missing.xml;
    Reply state = call(s, nc_rpc_get("/ietf-netconf-monitoring:netconf-state/sessions", NC_WD_UNKNOWN,
                                     NC_PARAMTYPE_CONST));
    EXPECT_TRUE(has(state.xml, "<session-id>" + std::to_string(nc_session_get_id(s)) + "</session-id>")) << state.xml;
    EXPECT_TRUE(has(state.xml, "<username>velorin</username>")) << state.xml;
    Reply lib = call(s, nc_rpc_get("/ietf-yang-library:yang-library/module-set/module[name='velorin-test']",
                                   NC_WD_UNKNOWN, NC_PARAMTYPE_CONST));
    EXPECT_TRUE(has(lib.xml, "<revision>2026-01-15</revision>")) << lib.xml;
    nc_session_free(s, nullptr);
}

TEST_F(NetconfServerTest, NotificationsOnDemand) {
    nc_session *s = ssh();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(has(call(s, nc_rpc_subscribe(nullptr, nullptr, nullptr, nullptr, NC_PARAMTYPE_CONST)).xml, "<ok"));
    EXPECT_TRUE(has(call(s, nc_rpc_act_generic_xml("<send-notifications xmlns=\"urn:velorin:params:xml:ns:yang:"
                                                   "velorin-test\"><count>3</count></send-notifications>",
                                                   NC_PARAMTYPE_CONST))
                        .xml,
                    "<ok"));
    for (int seq = 1; seq <= 3; ++seq) {
        lyd_node *envp = nullptr, *op = nullptr;
        ASSERT_EQ(nc_recv_notif(s, 10000, &envp, &op), NC_MSG_NOTIF);
        char *str = nullptr;
        lyd_print_mem(&str, op, LYD_XML, LYD_PRINT_SHRINK);
        EXPECT_TRUE(has(str, "<sequence>" + std::to_string(seq) + "</sequence>")) << str;
        std::free(str);
        lyd_free_all(envp);
        lyd_free_all(op);
    }
    nc_session_free(s, nullptr);
}

TEST_F(NetconfServerTest, KillSessionEndsTheOtherSession) {
    nc_session *a = ssh();
    nc_session *b = ssh();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(has(call(a, nc_rpc_kill(nc_session_get_id(b))).xml, "<ok"));
    Reply after = call(b, nc_rpc_getconfig(NC_DATASTORE_RUNNING, nullptr, NC_WD_UNKNOWN, NC_PARAMTYPE_CONST), 3000);
    EXPECT_NE(after.type, NC_MSG_REPLY);
    Reply self = call(a, nc_rpc_kill(nc_session_get_id(a)));
    EXPECT_TRUE(has(self.xml, "<error-tag>invalid-value</error-tag>")) << self.xml;
    nc_session_free(b, nullptr);
    nc_session_free(a, nullptr);
}

struct KbdintSeen {
    std::string answer;
    std::vector<std::pair<std::string, int>> prompts;  // (prompt, echo)
};

char *kbdint_clb(const char *, const char *, const char *prompt, int echo, void *priv) {
    auto *seen = static_cast<KbdintSeen *>(priv);
    seen->prompts.emplace_back(prompt ? prompt : "", echo);
    return strdup(seen->answer.c_str());
}

// The login methods offered decide who gets in; keyboard-interactive asks one non-echoed
// "Password: " and takes the password as the answer.
TEST_F(NetconfServerTest, LoginMethodsOfferedAndKeyboardInteractive) {
    NetconfServer srv;
    NetconfServerOptions o;
    o.password_login = false;
    o.publickey_login = false;
    o.kbdint_login = true;
    std::string err;
    ASSERT_TRUE(srv.start(o, &err)) << err;
    struct Case {
        NC_SSH_AUTH_TYPE method;
        std::string secret;
        bool in;
    } cases[] = {
        {NC_SSH_AUTH_INTERACTIVE, srv.password(), true},
        {NC_SSH_AUTH_INTERACTIVE, "wrong", false},
        {NC_SSH_AUTH_PASSWORD, srv.password(), false},   // not offered
        {NC_SSH_AUTH_PUBLICKEY, "", false},              // not offered
    };
    KbdintSeen seen;
    nc_client_ssh_set_auth_interactive_clb(kbdint_clb, &seen);
    // The fixture's public-key login may have added this pair already (same key files).
    bool added = true;
    for (int i = 0; i < nc_client_ssh_get_keypair_count() && added; ++i) {
        const char *pub = nullptr, *priv = nullptr;
        added = !(nc_client_ssh_get_keypair(i, &pub, &priv) == 0 && priv && srv.client_key() == priv);
    }
    if (added) {
        EXPECT_EQ(nc_client_ssh_add_keypair(srv.client_public_key().c_str(), srv.client_key().c_str()), 0);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + " " + c.secret);
        for (NC_SSH_AUTH_TYPE m : {NC_SSH_AUTH_INTERACTIVE, NC_SSH_AUTH_PASSWORD, NC_SSH_AUTH_PUBLICKEY}) {
            nc_client_ssh_set_auth_pref(m, m == c.method ? 10 : -1);
        }
        g_password = c.secret;
        seen.answer = c.secret;
        seen.prompts.clear();
        nc_session *s = nc_connect_ssh("127.0.0.1", static_cast<uint16_t>(srv.ssh_port()), nullptr);
        EXPECT_EQ(s != nullptr, c.in);
        if (c.method == NC_SSH_AUTH_INTERACTIVE) {
            ASSERT_FALSE(seen.prompts.empty());
            EXPECT_EQ(seen.prompts[0].first, "Password: ");
            EXPECT_EQ(seen.prompts[0].second, 0);
        }
        if (s) {
            Reply r = call(s, nc_rpc_getconfig(NC_DATASTORE_RUNNING, "/velorin-test:settings/hostname", NC_WD_UNKNOWN,
                                               NC_PARAMTYPE_CONST));
            EXPECT_TRUE(has(r.xml, "<hostname>velorin-test</hostname>")) << r.xml;
            nc_session_free(s, nullptr);
        }
    }
    if (added) {
        nc_client_ssh_del_keypair(nc_client_ssh_get_keypair_count() - 1);
    }
    nc_client_ssh_set_auth_interactive_clb(nullptr, nullptr);
    nc_client_ssh_set_auth_pref(NC_SSH_AUTH_INTERACTIVE, -1);
    g_password = server_->password();
    EXPECT_EQ(srv.stop(), 0);
}

// ECDSA keys by default; RSA when a test asks.
TEST_F(NetconfServerTest, SshKeyTypes) {
    for (const char *type : {"ecdsa", "rsa"}) {
        SCOPED_TRACE(type);
        NetconfServer srv;
        NetconfServerOptions o;
        if (std::string(type) == "rsa") {
            o.ssh_key_type = "rsa";
        }
        o.password_login = false;
        std::string err;
        ASSERT_TRUE(srv.start(o, &err)) << err;
        const std::string prefix = std::string(type) == "rsa" ? "ssh-rsa " : "ecdsa-sha2-nistp256 ";
        for (const std::string &pub : {srv.host_public_key(), srv.client_public_key()}) {
            std::ifstream in(pub);
            std::string line;
            std::getline(in, line);
            EXPECT_EQ(line.rfind(prefix, 0), 0u) << pub << ": " << line;
        }
        std::ifstream key(srv.host_key());
        std::string first;
        std::getline(key, first);
        EXPECT_EQ(first, std::string(type) == "rsa" ? "-----BEGIN RSA PRIVATE KEY-----"
                                                    : "-----BEGIN EC PRIVATE KEY-----");
        int before = nc_client_ssh_get_keypair_count();
        bool added = nc_client_ssh_add_keypair(srv.client_public_key().c_str(), srv.client_key().c_str()) == 0;
        nc_client_ssh_set_auth_pref(NC_SSH_AUTH_PUBLICKEY, 10);
        nc_client_ssh_set_auth_pref(NC_SSH_AUTH_PASSWORD, -1);
        nc_session *s = nc_connect_ssh("127.0.0.1", static_cast<uint16_t>(srv.ssh_port()), nullptr);
        EXPECT_NE(s, nullptr);
        nc_session_free(s, nullptr);
        if (added && nc_client_ssh_get_keypair_count() > before) {
            nc_client_ssh_del_keypair(before);
        }
        EXPECT_EQ(srv.stop(), 0);
    }
}

TEST_F(NetconfServerTest, TlsHelloAndGetConfig) {
    nc_session *s = nc_connect_tls("127.0.0.1", static_cast<uint16_t>(server_->tls_port()), nullptr);
    ASSERT_NE(s, nullptr);
    Reply r = call(s, nc_rpc_getconfig(NC_DATASTORE_RUNNING, "/velorin-test:settings/hostname", NC_WD_UNKNOWN,
                                       NC_PARAMTYPE_CONST));
    EXPECT_TRUE(has(r.xml, "<hostname>velorin-test</hostname>")) << r.xml;
    nc_session_free(s, nullptr);
}

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

TEST_F(NetconfServerTest, CallHomeOverSshAndTls) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "SSH");
        if (tls) {
            nc_client_tls_ch_set_cert_key_paths(server_->client_cert().c_str(), server_->client_cert_key().c_str());
            nc_client_tls_ch_set_trusted_ca_paths(server_->ca_cert().c_str(), nullptr);
        } else {
            nc_client_ssh_ch_set_username(server_->user().c_str());
            nc_client_ssh_ch_set_auth_hostkey_check_clb(hostkey_clb, nullptr);
            nc_client_ssh_ch_set_auth_password_clb(password_clb, nullptr);
            nc_client_ssh_ch_set_auth_pref(NC_SSH_AUTH_PUBLICKEY, -1);
            nc_client_ssh_ch_set_auth_pref(NC_SSH_AUTH_INTERACTIVE, -1);
        }
        // The listener binds at once: a port someone took since it was free is left for
        // the next one, and the port the listener holds is the one the server calls.
        int port = -1;
        for (int attempt = 0; attempt < 20 && port < 0; ++attempt) {
            const int candidate = free_port();
            ASSERT_GT(candidate, 0);
            const uint16_t p = static_cast<uint16_t>(candidate);
            if ((tls ? nc_client_tls_ch_add_bind_listen("127.0.0.1", p)
                     : nc_client_ssh_ch_add_bind_listen("127.0.0.1", p)) == 0) {
                port = candidate;
            }
        }
        ASSERT_GT(port, 0);
        NetconfServer srv;
        NetconfServerOptions o;
        o.ssh = false;
        (tls ? o.call_home_tls_port : o.call_home_ssh_port) = port;
        std::string err;
        ASSERT_TRUE(srv.start(o, &err)) << err;
        nc_session *s = nullptr;
        EXPECT_EQ(nc_accept_callhome(load_ceiling_ms(20000), nullptr, &s), 1);
        if (s) {
            Reply r = call(s, nc_rpc_getconfig(NC_DATASTORE_RUNNING, "/velorin-test:settings/hostname", NC_WD_UNKNOWN,
                                               NC_PARAMTYPE_CONST));
            EXPECT_TRUE(has(r.xml, "<hostname>velorin-test</hostname>")) << r.xml;
            nc_session_free(s, nullptr);
        }
        if (tls) {
            nc_client_tls_ch_del_bind("127.0.0.1", static_cast<uint16_t>(port));
        } else {
            nc_client_ssh_ch_del_bind("127.0.0.1", static_cast<uint16_t>(port));
        }
        EXPECT_EQ(srv.stop(), 0);
    }
}

// ---- plain TCP and the raw fault peer, with a minimal socket client ----

int tcp_connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until needle appears, EOF, max bytes or the time-out; returns what came.
std::string read_until(int fd, const std::string &needle, int timeout_ms, size_t max = 1 << 20, bool *eof = nullptr) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(load_ceiling_ms(timeout_ms));
    if (eof) {
        *eof = false;
    }
    while (got.size() < max && (needle.empty() || got.find(needle) == std::string::npos)) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) {
            break;
        }
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (eof) {
                *eof = true;
            }
            break;
        }
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string chunk(const std::string &m) { return "\n#" + std::to_string(m.size()) + "\n" + m + "\n##\n"; }

const char kClientHello[] =
    "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><capabilities>"
    "<capability>urn:ietf:params:netconf:base:1.0</capability>"
    "<capability>urn:ietf:params:netconf:base:1.1</capability></capabilities></hello>]]>]]>";
const char kGet[] =
    "<rpc xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"7\"><get-config><source><running/>"
    "</source></get-config></rpc>";

// The time a client has for its hello is the server's option (10 s when not given): a
// silent client is let go once it is over, and the tests' long one keeps a client slower
// than 10 s, as a sanitizer-built one on a busy machine may be.
TEST(NetconfServerLogin, HelloTimeIsTheServersOption) {
    for (int seconds : {1, 0}) {
        SCOPED_TRACE(seconds ? "short" : "the tests' own");
        NetconfServer srv;
        NetconfServerOptions o;
        o.ssh = false;
        o.tcp = true;
        if (seconds) {
            o.login_timeout_s = seconds;
        }
        std::string err;
        ASSERT_TRUE(srv.start(o, &err)) << err;
        int fd = tcp_connect(srv.tcp_port());
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(has(read_until(fd, "]]>]]>", 60000), "urn:ietf:params:netconf:base:1.1"));
        // Silent for longer than the server's own 10 s (the short one is long over then).
        bool eof = false;
        const std::string more = read_until(fd, "never sent", 11000, 1 << 20, &eof);
        EXPECT_EQ(eof, seconds != 0) << more;
        if (!eof) {
            std::string msg = std::string(kClientHello) + chunk(kGet);
            ASSERT_EQ(send(fd, msg.data(), msg.size(), MSG_NOSIGNAL), static_cast<ssize_t>(msg.size()));
            const std::string reply = read_until(fd, "\n##\n", 20000);
            EXPECT_TRUE(has(reply, "<hostname>velorin-test</hostname>")) << reply;
        }
        close(fd);
        EXPECT_EQ(srv.stop(), 0);
    }
}

TEST_F(NetconfServerTest, PlainTcpServedByLibnetconf2) {
    int fd = tcp_connect(server_->tcp_port());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(has(read_until(fd, "]]>]]>", 5000), "urn:ietf:params:netconf:base:1.1"));
    std::string msg = std::string(kClientHello) + chunk(kGet);
    ASSERT_EQ(send(fd, msg.data(), msg.size(), MSG_NOSIGNAL), static_cast<ssize_t>(msg.size()));
    std::string reply = read_until(fd, "\n##\n", 10000);
    EXPECT_TRUE(has(reply, "message-id=\"7\"")) << reply;
    EXPECT_TRUE(has(reply, "<hostname>velorin-test</hostname>")) << reply;
    // report-all-tagged marks defaults in the namespace RFC 6243, section 6 gives.
    const std::string tagged =
        "<rpc xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"8\"><get-config><source><running/>"
        "</source><with-defaults xmlns=\"urn:ietf:params:xml:ns:yang:ietf-netconf-with-defaults\">"
        "report-all-tagged</with-defaults></get-config></rpc>";
    msg = chunk(tagged);
    ASSERT_EQ(send(fd, msg.data(), msg.size(), MSG_NOSIGNAL), static_cast<ssize_t>(msg.size()));
    reply = read_until(fd, "\n##\n", 10000);
    EXPECT_TRUE(has(reply, "=\"urn:ietf:params:xml:ns:netconf:default:1.0\"")) << reply;
    EXPECT_TRUE(has(reply, ":default=\"true\">1500</mtu>")) << reply;
    EXPECT_FALSE(has(reply, "urn:ietf:params:xml:ns:yang:ietf-netconf-with-defaults")) << reply;
    close(fd);
}

// A burst of plain-TCP connects, all at once: every session must be taken into the
// server's polling and answer its request. A session left out of it is connected (its
// hello done) but never served, which a client only notices as a lost reply.
TEST(NetconfServerBurst, EverySessionOfAConnectBurstAnswers) {
    constexpr int kSessions = 300;
    NetconfServer srv;
    NetconfServerOptions o;
    o.ssh = false;
    o.tcp = true;
    std::string err;
    ASSERT_TRUE(srv.start(o, &err)) << err;
    struct Conn {
        int fd = -1;
        bool hello = false;  // the server's hello arrived and ours and the request are sent
        bool answered = false;
        std::string in;
    };
    std::vector<Conn> conns(kSessions);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(srv.tcp_port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (Conn &c : conns) {
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(c.fd, 0);
        const int rc = connect(c.fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
    }
    const std::string request = std::string(kClientHello) + chunk(kGet);
    int answered = 0;
    // A generous ceiling for a loaded machine; the wait ends as soon as all have answered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (answered < kSessions && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> fds;
        std::vector<Conn *> who;
        for (Conn &c : conns) {
            if (!c.answered && c.fd >= 0) {
                fds.push_back({c.fd, POLLIN, 0});
                who.push_back(&c);
            }
        }
        if (fds.empty()) {
            break;
        }
        if (poll(fds.data(), fds.size(), 1000) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            Conn &c = *who[i];
            if (fds[i].revents == 0) {
                continue;
            }
            char buf[16384];
            const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    continue;
                }
                close(c.fd);  // closed by the server: counted as not answered below
                c.fd = -1;
                continue;
            }
            c.in.append(buf, static_cast<size_t>(n));
            if (!c.hello && has(c.in, "]]>]]>")) {
                c.hello = true;
                c.in.clear();
                // Small enough for an empty socket buffer: sent whole.
                ASSERT_EQ(send(c.fd, request.data(), request.size(), MSG_NOSIGNAL),
                          static_cast<ssize_t>(request.size()));
            } else if (c.hello && has(c.in, "</rpc-reply>") && has(c.in, "\n##\n")) {
                EXPECT_TRUE(has(c.in, "message-id=\"7\"")) << c.in.substr(0, 300);
                c.answered = true;
                ++answered;
            }
        }
    }
    int helloed = 0;
    for (Conn &c : conns) {
        helloed += c.hello ? 1 : 0;
        if (c.fd >= 0) {
            close(c.fd);
        }
    }
    EXPECT_EQ(helloed, kSessions) << "sessions that got the server's hello";
    EXPECT_EQ(answered, kSessions) << "sessions whose request was answered";
    EXPECT_EQ(srv.stop(), 0);
}

TEST(RawFaultPeer, EachModeMisbehavesAsDocumented) {
    struct Case {
        const char *mode;
        const char *base;
        // What the client sees after sending one get-config.
        bool expect_eof;          // the connection closes before a complete reply
        bool expect_nothing;      // no byte within the wait
        const char *expect_text;  // a substring that must arrive (or nullptr)
        const char *forbid_text;  // a substring that must not arrive (or nullptr)
        size_t min_bytes;
    } cases[] = {
        {"none", "1.1", false, false, "<hostname>raw-peer</hostname></settings></data></rpc-reply>\n##\n", nullptr, 0},
        {"none", "1.0", false, false, "</rpc-reply>]]>]]>", "\n#", 0},
        {"truncated", "1.1", false, false, "\n##\n", "</rpc-reply>", 0},
        {"broken-framing", "1.1", false, false, "\n#abc\n", nullptr, 0},
        {"garbage", "1.1", false, false, nullptr, "rpc-reply", 4096},
        {"close-mid-reply", "1.1", true, false, nullptr, "\n##\n", 0},
        {"silent", "1.1", false, true, nullptr, nullptr, 0},
        {"slow", "1.1", false, false, "</rpc-reply>\n##\n", nullptr, 0},
        {"huge", "1.1", false, false, "</bulk></data></rpc-reply>", nullptr, 4u << 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " base " + c.base);
        NetconfServer srv;
        NetconfServerOptions o;
        o.ssh = false;
        o.raw_fault = c.mode;
        o.raw_base = c.base;
        o.raw_delay_ms = 1;
        o.bulk_bytes = 4u << 20;
        std::string err;
        ASSERT_TRUE(srv.start(o, &err)) << err;
        int fd = tcp_connect(srv.tcp_port());
        ASSERT_GE(fd, 0);
        std::string hello = read_until(fd, "]]>]]>", 5000);
        EXPECT_EQ(has(hello, "base:1.1"), std::string(c.base) == "1.1");
        std::string msg = std::string(kClientHello) + (std::string(c.base) == "1.1" ? chunk(kGet) : kGet + std::string("]]>]]>"));
        send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
        bool eof = false;
        std::string until = c.expect_text ? c.expect_text : "";
        std::string got = read_until(fd, until, c.expect_nothing ? 700 : 10000,
                                     c.min_bytes ? c.min_bytes + (1 << 20) : (1 << 20), &eof);
        if (c.expect_text) {
            EXPECT_TRUE(has(got, c.expect_text)) << got.substr(0, 300);
        }
        if (c.forbid_text) {
            EXPECT_FALSE(has(got, c.forbid_text)) << got.substr(0, 300);
        }
        EXPECT_EQ(eof, c.expect_eof);
        if (c.expect_nothing) {
            EXPECT_TRUE(got.empty());
        }
        EXPECT_GE(got.size(), c.min_bytes);
        close(fd);
        EXPECT_EQ(srv.stop(), 0);
    }
}

TEST(RawFaultPeer, BadHellos) {
    for (const char *mode : {"hello-garbage", "hello-silent"}) {
        SCOPED_TRACE(mode);
        NetconfServer srv;
        NetconfServerOptions o;
        o.ssh = false;
        o.raw_fault = mode;
        std::string err;
        ASSERT_TRUE(srv.start(o, &err)) << err;
        int fd = tcp_connect(srv.tcp_port());
        ASSERT_GE(fd, 0);
        std::string got = read_until(fd, "]]>]]>", 700);
        EXPECT_FALSE(has(got, "<hello"));
        EXPECT_EQ(got.empty(), std::string(mode) == "hello-silent");
        close(fd);
        EXPECT_EQ(srv.stop(), 0);
    }
}

}  // namespace
