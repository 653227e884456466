// RESTCONF sessions against the RESTCONF test server (tests/servers/restconf) over HTTP
// and HTTPS: entry-point discovery and the bring-up the engine drives, data in XML and
// JSON, every edit method, operations, error replies, event streams, faults.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "http/sse.h"
#include "mgr_fixture.h"
#include "qorv/cap.h"
#include "qorv/json_rd.h"
#include "qorv/json_wr.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/xml_rd.h"
#include "qorv/xml_val.h"
#include "qorv/xmlns.h"
#include "test_restconf_server.h"
#include "test_support/log_check.h"
#include "test_support/source_dir.h"

namespace {

using mgrtest::MgrTest;
using mgrtest::str;

constexpr uint8_t kXml = 1;
constexpr uint8_t kJson = 2;

std::string sample_datastore() {
    return vtest::source_dir() + "/tests/servers/restconf/data/sample.json";
}

struct HReply {
    bool null_reply = false;
    uint16_t status = 0;
    std::string text;
    mgr_rpy_kind_t kind = MGR_RPY_NONE;
    bool anyerrors = false;
    status_t res = 0;
    std::string value_name;
    std::string json;  // the reply value written as JSON
    // type, tag, app-tag, path, message, first error-info "name=value"
    std::vector<std::vector<std::string>> errors;
};

class HttpTest : public MgrTest {
public:
    static HttpTest *self;
    std::vector<HReply> hreplies;
    val_value_t *keep_value = nullptr;  // the last reply's value, kept for the test

    static bool http_cb(ses_cb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
        HReply r;
        r.null_reply = rpy == nullptr;
        if (rpy != nullptr) {
            r.status = rpy->http_status;
            r.text = str(rpy->http_text);
            r.kind = rpy->kind;
            r.anyerrors = rpy->anyerrors;
            r.res = rpy->res;
            if (rpy->reply != nullptr) {
                r.value_name = str(val_name(rpy->reply));
                xmlChar *buf = nullptr;
                uint32_t len = 0;
                json_wr_buff(rpy->reply, 0, 0, false, false, &buf, &len);
                if (buf) r.json.assign(reinterpret_cast<char *>(buf), len);
                std::free(buf);
                val_free_value(self->keep_value);
                self->keep_value = rpy->reply;
                rpy->reply = nullptr;
            }
            for (auto *e = static_cast<rpc_err_rec_t *>(dlq_firstEntry(&rpy->errQ)); e != nullptr;
                 e = static_cast<rpc_err_rec_t *>(dlq_nextEntry(e))) {
                auto *info = static_cast<rpc_err_info_t *>(dlq_firstEntry(&e->error_info));
                r.errors.push_back({std::to_string(e->error_type), str(e->error_tag), str(e->error_app_tag),
                                    str(e->error_path), str(e->error_message),
                                    info ? str(info->name) + "=" + str(info->val) : ""});
            }
        }
        self->hreplies.push_back(r);
        mgr_rpc_free_request(req);
        mgr_rpc_free_reply(rpy);
        return true;
    }

protected:
    void SetUp() override {
        MgrTest::SetUp();
        self = this;
    }
    void TearDown() override {
        val_free_value(keep_value);
        keep_value = nullptr;
        MgrTest::TearDown();
        self = nullptr;
    }

public:
    // Opens a RESTCONF session and waits until the entry point is known (or it closed).
    Open open_rc(uint16_t transport, int port, const std::string &user = "admin",
                 const std::string &password = "secret", const std::string &trust = "",
                 uint8_t encoding = kJson) {
        Open o;
        auto x = [](const std::string &s) { return s.empty() ? nullptr : X(s.c_str()); };
        size_t before = states.size();
        o.res = mgr_ses_new_session(x(user), x(password), nullptr, nullptr, true, nullptr, nullptr,
                                    trust.empty() ? nullptr : trust.c_str(), X("127.0.0.1"),
                                    static_cast<uint16_t>(port), transport, encoding, nullptr, &o.sid,
                                    nullptr, nullptr, 1u << QORV_PROTO_RESTCONF, &session_cb_dummy, false,
                                    false, -1, &o.scb);
        if (o.res == 0) {
            run_until([&] { return states.size() > before || o.scb->state == SES_STATE_CLOSED; });
        }
        return o;
    }

    val_value_t *parse(const std::string &text, uint8_t enc) {
        status_t res = 0;
        val_value_t *v = enc == kJson ? json_parse_buffer(text.data(), text.size(), nullptr, &res)
                                      : xml_parse_buffer_one(text.data(), text.size(), nullptr, &res);
        EXPECT_NE(v, nullptr) << text;
        return v;
    }

    // Sends one request and waits for its reply; ok=false when none came (closed, time).
    status_t send_http(ses_cb_t *scb, uint8_t method, const char *path, uint8_t enc,
                       const std::string &body = "", uint32_t timeout = 10) {
        mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
        if (req == nullptr) return 2;
        req->method = method;
        req->msg_encoding = enc;
        req->protocol = QORV_PROTO_RESTCONF;
        req->uri = mgr_http_make_uri_body(QORV_PROTO_RESTCONF, enc,
                                          mgr_http_get_entry_point(scb, QORV_PROTO_RESTCONF), X(path));
        req->timeout = timeout;
        if (!body.empty()) req->body = parse(body, enc);
        status_t res = mgr_rpc_send_request(scb, req, &HttpTest::http_cb);
        if (res != 0) mgr_rpc_free_request(req);
        return res;
    }

    // A request in the NETCONF style (content value, no method).
    status_t send_op(ses_cb_t *scb, const std::string &json, uint8_t enc = kJson, uint32_t timeout = 10) {
        mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
        if (req == nullptr) return 2;
        req->msg_encoding = enc;
        req->timeout = timeout;
        req->data = parse(json, kJson);
        status_t res = mgr_rpc_send_request(scb, req, &HttpTest::http_cb);
        if (res != 0) mgr_rpc_free_request(req);
        return res;
    }

    bool wait_reply(ses_cb_t *scb, size_t count, int ms = 10000) {
        return run_until([&] { return hreplies.size() >= count || scb->state == SES_STATE_CLOSED; }, ms) &&
               hreplies.size() >= count;
    }

    // A GET the server answers after 2 s, sent with a 1 s time-out, and the loop run until
    // the library gives it up; how many requests were timed out.
    uint32_t time_out_a_get(ses_cb_t *scb, velorin_test::RestconfServer &server) {
        EXPECT_EQ(server.control("fault mode=slow arg=2 times=1 match=settings").rfind("ok", 0), 0u);
        EXPECT_EQ(send_http(scb, MGR_HTTP_METHOD_GET, "/data/rctest:settings", kJson, "", 1), 0);
        mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
        uint32_t timed_out = 0;
        run_until([&] { return (timed_out += mgr_rpc_timeout_requestQ(&mscb->reqQ)) > 0; }, 5000);
        return timed_out;
    }

    HReply call(ses_cb_t *scb, uint8_t method, const char *path, uint8_t enc, const std::string &body = "") {
        size_t n = hreplies.size();
        EXPECT_EQ(send_http(scb, method, path, enc, body), 0);
        EXPECT_TRUE(wait_reply(scb, n + 1)) << path;
        if (hreplies.size() > n) return hreplies.back();
        HReply none;
        none.null_reply = true;
        return none;
    }

    // The engine's part of the bring-up: modules-state (state 2), capabilities (state 4),
    // ready (5).
    void bring_up(ses_cb_t *scb, uint8_t enc) {
        ASSERT_EQ(scb->state, SES_STATE_ENTRY_POINT_WAIT);
        ASSERT_NE(scb->entry_point, nullptr);
        scb->state = SES_STATE_HELLO_WAIT;
        HReply r = call(scb, MGR_HTTP_METHOD_GET, "/data/ietf-yang-library:modules-state", enc);
        ASSERT_EQ(r.kind, MGR_RPY_DATA) << r.text;
        ASSERT_EQ(mgr_hello_process_restconf(scb, keep_value), 0);
        scb->state = SES_STATE_CAPS_WAIT;
        r = call(scb, MGR_HTTP_METHOD_GET, "/data/ietf-restconf-monitoring:restconf-state/capabilities", enc);
        ASSERT_EQ(r.kind, MGR_RPY_DATA);
        mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
        for (val_value_t *c = val_get_first_child(keep_value); c != nullptr; c = val_get_next_child(c)) {
            if (cap_add_std_string(&mscb->caplist, c->str) == 2001) cap_add_ent(&mscb->caplist, c->str);
        }
        scb->state = SES_STATE_READY;
    }
};

HttpTest *HttpTest::self = nullptr;

// One server per protocol for the whole suite; each test resets its datastore and faults.
struct Servers {
    velorin_test::RestconfServer http;
    velorin_test::RestconfServer https;
    std::string dir, cert, key;
    bool up = false;
    std::string error;
};

Servers &servers() {
    static Servers s;
    if (!s.up && s.error.empty()) {
        char tmpl[] = "/tmp/velorin-rc-XXXXXX";
        s.dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        std::vector<std::string> common = {"--user", "admin", "--password", "secret", "--datastore",
                                           sample_datastore(), "--keepalive", "0.1", "--entry", "/rc"};
        if (!s.http.start(common, &s.error)) return s;
        if (!velorin_test::make_test_certificate(s.dir, &s.cert, &s.key)) {
            s.error = "openssl could not make a certificate";
            return s;
        }
        std::vector<std::string> tls = common;
        tls.insert(tls.end(), {"--tls-cert", s.cert, "--tls-key", s.key});
        if (!s.https.start(tls, &s.error)) return s;
        s.up = true;
    }
    return s;
}

struct Proto {
    const char *name;
    uint16_t transport;
};

void PrintTo(const Proto &p, std::ostream *os) { *os << p.name; }

class RestconfTest : public HttpTest, public ::testing::WithParamInterface<Proto> {
protected:
    void SetUp() override {
        HttpTest::SetUp();
        Servers &s = servers();
        ASSERT_TRUE(s.up) << s.error;
        server().control("reset");
    }
    velorin_test::RestconfServer &server() {
        return GetParam().transport == SES_TRANSPORT_TLS ? servers().https : servers().http;
    }
    Open open_default(uint8_t enc = kJson) {
        bool tls = GetParam().transport == SES_TRANSPORT_TLS;
        return open_rc(GetParam().transport, server().port(), "admin", "secret", tls ? servers().cert : "", enc);
    }
};

// ---- pieces without a server

TEST(HttpPieces, SseReaderSplitsEventsAnywhere) {
    const std::string stream =
        ":keep-alive\r\ndata: <a/>\r\n\r\nevent: x\nid: 7\ndata:first\ndata: second\n\n: comment\n\n"
        "data: last\r\rdata: \n\n";
    // Every split point gives the same events; comments never become events.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        mgr::SseReader rd;
        std::deque<std::string> ev;
        ASSERT_TRUE(rd.feed(stream.data(), cut, ev));
        ASSERT_TRUE(rd.feed(stream.data() + cut, stream.size() - cut, ev));
        ASSERT_EQ(ev.size(), 4u) << cut;
        EXPECT_EQ(ev[0], "<a/>");
        EXPECT_EQ(ev[1], "first\nsecond");
        EXPECT_EQ(ev[2], "last");
        EXPECT_EQ(ev[3], "");
        EXPECT_EQ(rd.comments(), 2u);
    }
    mgr::SseReader small(16);
    std::deque<std::string> ev;
    EXPECT_FALSE(small.feed("data: 0123456789abcdefghij\n\n", 28, ev));
    EXPECT_TRUE(ev.empty());
    EXPECT_FALSE(small.feed("data: x\n\n", 9, ev));  // broken for good
}

TEST(HttpPieces, UriBodiesAndMethodNames) {
    struct Case {
        const char *entry;
        const char *path;
        const char *want;  // nullptr: refused
    } cases[] = {
        {"/restconf", "/data/rctest:settings", "/restconf/data/rctest:settings"},
        {"/restconf/", "/data", "/restconf/data"},
        {"/rc", "data", "/rc/data"},
        {"/restconf", nullptr, "/restconf"},
        {"/restconf", "/data/a b", nullptr},
        {"/restconf", "/data/a\r\nHost: evil", nullptr},
        {"/restconf", "/data#frag", nullptr},
        {nullptr, "/data", nullptr},
    };
    for (const Case &c : cases) {
        xmlChar *uri = mgr_http_make_uri_body(QORV_PROTO_RESTCONF, kJson, c.entry ? X(c.entry) : nullptr,
                                              c.path ? X(c.path) : nullptr);
        if (c.want == nullptr) {
            EXPECT_EQ(uri, nullptr) << (c.path ? c.path : "(null)");
        } else {
            ASSERT_NE(uri, nullptr) << c.path;
            EXPECT_STREQ(reinterpret_cast<char *>(uri), c.want);
        }
        std::free(uri);
    }
    const char *names[] = {nullptr, "OPTIONS", "HEAD", "GET", "POST", "PUT", "PATCH", "DELETE", nullptr};
    for (uint8_t m = 0; m < 9; ++m) {
        EXPECT_STREQ(mgr_http_method_name(m), names[m]) << int(m);
    }
}

// ---- against the server, over HTTP and HTTPS

TEST_P(RestconfTest, DiscoveryAndBringUp) {
    Open o = open_default();
    ASSERT_EQ(o.res, 0);
    ASSERT_EQ(o.scb->state, SES_STATE_ENTRY_POINT_WAIT);
    EXPECT_EQ(o.scb->protocol, QORV_PROTO_RESTCONF);
    EXPECT_STREQ(reinterpret_cast<const char *>(o.scb->entry_point), "/rc");  // from host-meta
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].second, uint32_t{MGR_STATE_BRINGUP});
    EXPECT_EQ(str(o.scb->peeraddr), "127.0.0.1");
    bring_up(o.scb, kJson);
    mgr_scb_t *mscb = mgr_ses_get_mscb(o.scb);
    EXPECT_EQ(mscb->yanglib_version, 1);
    // The server names its module set by a hash of it: 16 hex digits, the same in every run.
    std::string setid = str(mscb->yanglib_setid);
    EXPECT_EQ(setid.size(), 16u) << setid;
    EXPECT_EQ(setid.find_first_not_of("0123456789abcdef"), std::string::npos) << setid;
    cap_rec_t *mod = cap_find_modcap(&mscb->caplist, X("rctest"));
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(str(mod->cap_revision), "2026-12-01");
    EXPECT_TRUE(mod->cap_implemented);
    cap_rec_t *types = cap_find_modcap(&mscb->caplist, X("ietf-yang-types"));
    ASSERT_NE(types, nullptr);
    EXPECT_FALSE(types->cap_implemented);  // import-only
    EXPECT_NE(cap_find_modcap(&mscb->yanglib_caplist, X("ietf-restconf")), nullptr);
    EXPECT_TRUE(cap_uri_set(&mscb->caplist, X("urn:ietf:params:restconf:capability:depth:1.0")));
    // A session that is ready keeps serving: keepalive is OPTIONS on the entry point.
    mgr_rpc_req_t *req = mgr_rpc_new_request(o.scb);
    req->method = MGR_HTTP_METHOD_OPTIONS;
    req->uri = mgr_http_make_uri_body(QORV_PROTO_RESTCONF, kJson, mgr_http_get_entry_point(o.scb, QORV_PROTO_RESTCONF), nullptr);
    ASSERT_EQ(mgr_rpc_send_request(o.scb, req, &HttpTest::http_cb), 0);
    ASSERT_TRUE(wait_reply(o.scb, hreplies.size() + 1));
    EXPECT_EQ(hreplies.back().status, 200);
    EXPECT_EQ(hreplies.back().kind, MGR_RPY_OK);
    EXPECT_TRUE(closed.empty());
}

TEST_P(RestconfTest, GetDataInXmlAndJson) {
    for (uint8_t enc : {kXml, kJson}) {
        Open o = open_default(enc);
        ASSERT_EQ(o.res, 0);
        HReply r = call(o.scb, MGR_HTTP_METHOD_GET, "/data/rctest:settings", enc);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.text, "OK");
        EXPECT_EQ(r.kind, MGR_RPY_DATA);
        ASSERT_NE(keep_value, nullptr);
        val_value_t *host = val_find_child(keep_value, nullptr, X("hostname"));
        ASSERT_NE(host, nullptr) << int(enc) << " " << r.json;
        EXPECT_EQ(str(host->str), "router-1");
        // A key with a slash travels percent-encoded.
        r = call(o.scb, MGR_HTTP_METHOD_GET, "/data/rctest:lab-interfaces/interface=eth1%2F0", enc);
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.json.find("name with a slash"), std::string::npos) << r.json;
        // UTF-8 in a URI goes out percent-encoded: the server finds no such entry.
        r = call(o.scb, MGR_HTTP_METHOD_GET, "/data/rctest:lab-interfaces/interface=\xc3\xa9th0", enc);
        EXPECT_EQ(r.status, 404);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_NE(r.errors[0][3].find("\xc3\xa9th0"), std::string::npos) << r.errors[0][3];
        mgr_ses_free_session(o.sid);
    }
}

TEST_P(RestconfTest, EachEditMethod) {
    Open o = open_default();
    ASSERT_EQ(o.res, 0);
    struct Case {
        uint8_t method;
        const char *path;
        uint8_t enc;
        const char *body;
        uint16_t status;
        const char *in_dump;   // text the datastore holds afterwards
        const char *not_in_dump;
    } cases[] = {
        {MGR_HTTP_METHOD_POST, "/data/rctest:settings", kXml, R"(<tag xmlns="urn:velorin:test:rctest">lab 2</tag>)",
         201, R"("lab 2")", nullptr},
        {MGR_HTTP_METHOD_POST, "/data/rctest:lab-interfaces", kXml,
         R"(<interface xmlns="urn:velorin:test:rctest"><name>eth3</name></interface>)", 201, R"("name":"eth3")",
         nullptr},
        {MGR_HTTP_METHOD_PUT, "/data/rctest:settings", kXml,
         R"(<settings xmlns="urn:velorin:test:rctest"><hostname>core-9</hostname></settings>)", 204,
         R"("hostname":"core-9")", R"("lab")"},
        {MGR_HTTP_METHOD_PATCH, "/data/rctest:settings", kJson, R"({"rctest:settings": {"hostname": "edge-1"}})",
         204, R"("hostname":"edge-1")", R"("core-9")"},
        {MGR_HTTP_METHOD_DELETE, "/data/rctest:lab-interfaces/interface=eth0", kJson, "", 204, nullptr,
         R"("name":"eth0")"},
    };
    for (const Case &c : cases) {
        HReply r = call(o.scb, c.method, c.path, c.enc, c.body);
        EXPECT_EQ(r.status, c.status) << mgr_http_method_name(c.method) << " " << r.json;
        EXPECT_EQ(r.kind, MGR_RPY_OK);
        EXPECT_FALSE(r.anyerrors);
        std::string dump = server().control("dump");
        if (c.in_dump) {
            EXPECT_NE(dump.find(c.in_dump), std::string::npos) << dump;
        }
        if (c.not_in_dump) {
            EXPECT_EQ(dump.find(c.not_in_dump), std::string::npos) << dump;
        }
    }
    // Creating what exists is an error reply with its record; the session goes on.
    HReply r = call(o.scb, MGR_HTTP_METHOD_POST, "/data/rctest:lab-interfaces", kXml,
                    R"(<interface xmlns="urn:velorin:test:rctest"><name>eth3</name></interface>)");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.kind, MGR_RPY_ERROR);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0][1], "data-exists");
    EXPECT_EQ(r.res, 257 + 14);  // data-exists
    EXPECT_TRUE(closed.empty());
}

// A libyang-based server reads JSON by the schema: a uint16 sent as a string or a
// one-element leaf-list sent without its array is refused. Bodies read without a schema
// go back out as they were read (numbers and booleans bare, arrays as arrays), and nodes
// built without schema objects take the JSON form their schema objects give.
TEST_P(RestconfTest, JsonBodiesTypedAsTheServerReadsThem) {
    Open o = open_default(kJson);
    ASSERT_EQ(o.res, 0);
    // Read without a schema (this process has no rctest module yet).
    HReply r = call(o.scb, MGR_HTTP_METHOD_PATCH, "/data/rctest:settings", kJson,
                    R"({"rctest:settings": {"mtu": 1400, "enabled": false, "tag": ["only"]}})");
    EXPECT_EQ(r.status, 204) << r.json;
    std::string dump = server().control("dump");
    for (const char *text : {R"("mtu":1400)", R"("enabled":false)", R"("lab","only"])"}) {
        EXPECT_NE(dump.find(text), std::string::npos) << text << " in " << dump;
    }
    // Built without schema objects, the module loaded: its types decide.
    server().control("reset");
    qorvmod_init();
    std::string yang_dir = vtest::source_dir() + "/tests/servers/restconf/yang";
    qorvmod_set_modpath(X(yang_dir.c_str()));
    dlq_hdrT modQ, devQ;
    dlq_createSQue(&modQ);
    dlq_createSQue(&devQ);
    qorv_set_session_modQ(&modQ);
    qorv_module_t *mod = nullptr;
    ASSERT_EQ(qorvmod_autoload_module(X("rctest"), nullptr, &devQ, &modQ, nullptr, &mod), 0)
        << qorvmod_get_last_error();
    xmlns_id_t nsid = xmlns_find_ns_by_module(X("rctest"));
    ASSERT_NE(nsid, 0u);
    val_value_t *body = xml_val_new_struct(X("settings"), nsid);
    for (auto [name, text] : {std::pair{"mtu", "1300"}, {"enabled", "true"}, {"tag", "one"}}) {
        val_add_child(xml_val_new_cstring(X(name), nsid, X(text)), body);
    }
    mgr_rpc_req_t *req = mgr_rpc_new_request(o.scb);
    ASSERT_NE(req, nullptr);
    req->method = MGR_HTTP_METHOD_PATCH;
    req->msg_encoding = kJson;
    req->protocol = QORV_PROTO_RESTCONF;
    req->uri = mgr_http_make_uri_body(QORV_PROTO_RESTCONF, kJson,
                                      mgr_http_get_entry_point(o.scb, QORV_PROTO_RESTCONF),
                                      X("/data/rctest:settings"));
    req->timeout = 10;
    req->body = body;
    size_t n = hreplies.size();
    ASSERT_EQ(mgr_rpc_send_request(o.scb, req, &HttpTest::http_cb), 0);
    ASSERT_TRUE(wait_reply(o.scb, n + 1));
    EXPECT_EQ(hreplies.back().status, 204) << hreplies.back().json;
    dump = server().control("dump");
    for (const char *text : {R"("mtu":1300)", R"("enabled":true)", R"("lab","one"])"}) {
        EXPECT_NE(dump.find(text), std::string::npos) << text << " in " << dump;
    }
    mgr_ses_free_session(o.sid);
    qorv_clear_session_modQ();
    qorv_clean_modQ(&modQ);
    qorv_clean_save_deviationsQ(&devQ);
    qorv_clean_deadmodQ();
    qorvmod_set_modpath(nullptr);
}

TEST_P(RestconfTest, OperationsAndErrorRecords) {
    for (uint8_t enc : {kXml, kJson}) {
        Open o = open_default(enc);
        ASSERT_EQ(o.res, 0);
        size_t n = hreplies.size();
        if (enc == kJson) {
            // An RPC without a method goes to the operations resource with its input.
            ASSERT_EQ(send_op(o.scb, R"({"rctest:echo": {"message": "hi"}})", enc), 0);
            ASSERT_TRUE(wait_reply(o.scb, n + 1));
            ASSERT_EQ(send_op(o.scb, R"({"rctest:fail": {"reason": "disk full", "error-tag": "in-use"}})", enc), 0);
        } else {
            ASSERT_EQ(send_http(o.scb, MGR_HTTP_METHOD_POST, "/operations/rctest:echo", enc,
                                R"(<input xmlns="urn:velorin:test:rctest"><message>hi</message></input>)"),
                      0);
            ASSERT_TRUE(wait_reply(o.scb, n + 1));
            ASSERT_EQ(send_http(o.scb, MGR_HTTP_METHOD_POST, "/operations/rctest:fail", enc,
                                R"(<input xmlns="urn:velorin:test:rctest"><reason>disk full</reason>)"
                                R"(<error-tag>in-use</error-tag></input>)"),
                      0);
        }
        EXPECT_EQ(hreplies[n].status, 200);
        EXPECT_EQ(hreplies[n].kind, MGR_RPY_DATA);
        EXPECT_EQ(hreplies[n].value_name.substr(hreplies[n].value_name.find(':') + 1), "output");
        EXPECT_NE(hreplies[n].json.find("hi"), std::string::npos) << hreplies[n].json;
        // An error reply: every field of the RESTCONF error lands in the record.
        ASSERT_TRUE(wait_reply(o.scb, n + 2));
        const HReply &r = hreplies.back();
        EXPECT_EQ(r.status, 409) << int(enc);
        EXPECT_EQ(r.text, "Conflict");
        EXPECT_EQ(r.kind, MGR_RPY_ERROR);
        EXPECT_TRUE(r.anyerrors);
        EXPECT_EQ(r.res, 257);  // in-use
        ASSERT_EQ(r.errors.size(), 1u) << r.json;
        EXPECT_EQ(r.errors[0][0], std::to_string(RPC_LAYER_APPLICATION));
        EXPECT_EQ(r.errors[0][1], "in-use");
        EXPECT_EQ(r.errors[0][2], "rctest:forced-failure");
        EXPECT_NE(r.errors[0][3].find("fail"), std::string::npos);
        EXPECT_EQ(r.errors[0][4], "forced failure: disk full");
        EXPECT_EQ(r.errors[0][5], "reason=disk full");
        mgr_ses_free_session(o.sid);
    }
}

TEST_P(RestconfTest, EventStreamDeliversNotifications) {
    for (uint8_t enc : {kXml, kJson}) {
        Open o = open_default(enc);
        ASSERT_EQ(o.res, 0);
        size_t n = hreplies.size();
        notifs.clear();
        ASSERT_EQ(send_op(o.scb, R"({"create-subscription": {}})", enc), 0);
        ASSERT_TRUE(wait_reply(o.scb, n + 1));
        EXPECT_EQ(hreplies.back().kind, MGR_RPY_OK);
        EXPECT_EQ(hreplies.back().status, 200);
        EXPECT_FALSE(hreplies.back().value_name.empty());
        o.scb->event_stream = true;
        ASSERT_EQ(server().control("wait-streams count=1").rfind("ok", 0), 0u);
        // Keep-alive comments between the events are not events.
        server().control("notify count=3 interval=0.25 message=link-down");
        ASSERT_TRUE(run_until([&] { return notifs.size() >= 3; }));
        run_until([&] { return false; }, 300);
        ASSERT_EQ(notifs.size(), 3u);
        for (const auto &nt : notifs) {
            EXPECT_EQ(nt.event, "test-event") << int(enc);
            EXPECT_FALSE(nt.time.empty());
            EXPECT_EQ(nt.sid, o.sid);
        }
        EXPECT_TRUE(closed.empty());
        // A dropped stream ends the session through the closed handler.
        vtest::expect_logged_error("event stream 'NETCONF' dropped");
        server().control("drop-streams");
        ASSERT_TRUE(run_until([&] { return !closed.empty(); }));
        EXPECT_EQ(closed.back(), o.sid);
        EXPECT_EQ(o.scb->state, SES_STATE_CLOSED);
        mgr_ses_free_session(o.sid);
        closed.clear();
    }
}

TEST_P(RestconfTest, FaultsGiveClearErrorsAndOtherSessionsGoOn) {
    Open other = open_default();
    ASSERT_EQ(other.res, 0);
    struct Case {
        const char *fault;
        bool session_closes;
        uint16_t status;  // of the reply when the session stays
        std::vector<const char *> errors;  // what the user is told
    } cases[] = {
        {"fault mode=bad-status arg=500 times=1 match=settings", false, 500,
         {"HTTP 500 Internal Server Error from the server"}},
        {"fault mode=malformed-body times=1 match=settings", false, 200,
         {"JSON input refused", "cannot read the server's reply (invalid JSON)"}},
        {"fault mode=bad-status times=1 match=settings", true, 0, {"closed: the server's reply is not HTTP"}},
        {"fault mode=close-mid-body times=1 match=settings", true, 0,
         {"closed: the server closed the connection in the middle of a reply"}},
    };
    for (const Case &c : cases) {
        Open o = open_default();
        ASSERT_EQ(o.res, 0);
        closed.clear();
        for (const char *e : c.errors) vtest::expect_logged_error(e);
        ASSERT_EQ(server().control(c.fault).rfind("ok", 0), 0u) << c.fault;
        size_t n = hreplies.size();
        ASSERT_EQ(send_http(o.scb, MGR_HTTP_METHOD_GET, "/data/rctest:settings", kJson), 0);
        run_until([&] { return hreplies.size() > n || !closed.empty(); });
        if (c.session_closes) {
            // The lost request hears the end once, before the closed handler.
            ASSERT_EQ(hreplies.size(), n + 1) << c.fault;
            EXPECT_EQ(hreplies.back().res, STATUS_SESSION_DROPPED);
            EXPECT_EQ(hreplies.back().kind, MGR_RPY_NONE);
            ASSERT_EQ(closed.size(), 1u) << c.fault;
            EXPECT_EQ(o.scb->state, SES_STATE_CLOSED);
        } else {
            ASSERT_EQ(hreplies.size(), n + 1) << c.fault;
            EXPECT_EQ(hreplies.back().status, c.status);
            EXPECT_EQ(hreplies.back().kind, MGR_RPY_ERROR);
            EXPECT_TRUE(hreplies.back().anyerrors);
            EXPECT_NE(hreplies.back().res, 0);
            EXPECT_TRUE(closed.empty());
        }
        mgr_ses_free_session(o.sid);
        // The loop still serves the other session.
        HReply r = call(other.scb, MGR_HTTP_METHOD_GET, "/data/rctest:settings", kJson);
        EXPECT_EQ(r.status, 200) << c.fault;
    }
    closed.clear();
    // A slow answer: the request times out, its late reply is dropped, the session lives.
    size_t n = hreplies.size();
    EXPECT_EQ(time_out_a_get(other.scb, server()), 1u);
    EXPECT_EQ(mgr_ses_get_mscb(other.scb)->reqQ_count, 0u);
    HReply r = call(other.scb, MGR_HTTP_METHOD_GET, "/data/rctest:lab-interfaces", kJson);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(hreplies.size(), n + 1);
    EXPECT_TRUE(closed.empty());
}

TEST_P(RestconfTest, CloseSessionAndFailedConnects) {
    Open o = open_default();
    ASSERT_EQ(o.res, 0);
    size_t n = hreplies.size();
    ASSERT_EQ(send_op(o.scb, R"({"close-session": {}})"), 0);
    ASSERT_TRUE(run_until([&] { return !closed.empty(); }));
    ASSERT_EQ(hreplies.size(), n + 1);
    EXPECT_EQ(hreplies.back().kind, MGR_RPY_OK);
    EXPECT_EQ(o.scb->state, SES_STATE_CLOSED);
    mgr_ses_free_session(o.sid);
    closed.clear();

    // A wrong password and a port nobody listens on: the session closes, nothing hangs.
    bool tls = GetParam().transport == SES_TRANSPORT_TLS;
    vtest::expect_logged_error("closed: authentication failed (HTTP 401)");
    vtest::expect_logged_error("Couldn't connect to server");
    Open bad = open_rc(GetParam().transport, server().port(), "admin", "wrong", tls ? servers().cert : "");
    ASSERT_EQ(bad.res, 0);
    EXPECT_EQ(bad.scb->state, SES_STATE_CLOSED);
    EXPECT_EQ(closed.size(), 1u);
    mgr_ses_free_session(bad.sid);
    int free_port = 0;
    {
        velorin_test::RestconfServer gone;
        ASSERT_TRUE(gone.start({}));
        free_port = gone.port();
    }
    Open none = open_rc(GetParam().transport, free_port, "admin", "secret", tls ? servers().cert : "");
    ASSERT_EQ(none.res, 0);
    EXPECT_EQ(none.scb->state, SES_STATE_CLOSED);
    mgr_ses_free_session(none.sid);
}

INSTANTIATE_TEST_SUITE_P(Transports, RestconfTest,
                         ::testing::Values(Proto{"http", SES_TRANSPORT_HTTP}, Proto{"https", SES_TRANSPORT_TLS}),
                         [](const ::testing::TestParamInfo<Proto> &p) { return std::string(p.param.name); });

// ---- cases of their own

TEST_F(HttpTest, HostMetaMissingGivesDefaultEntryPoint) {
    velorin_test::RestconfServer s;
    std::string err;
    ASSERT_TRUE(s.start({"--no-host-meta"}, &err)) << err;
    Open o = open_rc(SES_TRANSPORT_HTTP, s.port(), "", "");
    ASSERT_EQ(o.res, 0);
    ASSERT_EQ(o.scb->state, SES_STATE_ENTRY_POINT_WAIT);
    EXPECT_STREQ(reinterpret_cast<const char *>(o.scb->entry_point), "/restconf");
    HReply r = call(o.scb, MGR_HTTP_METHOD_GET, "/data/ietf-yang-library:modules-state", kXml);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(mgr_hello_process_restconf(o.scb, keep_value), 0);
    mgr_scb_t *mscb = mgr_ses_get_mscb(o.scb);
    EXPECT_NE(cap_find_modcap(&mscb->caplist, X("rctest")), nullptr);

    // The module lists that are not what they claim: refused, the old lists stay.
    vtest::expect_logged_error("has no modules-state");
    val_value_t *other = parse(R"({"rctest:settings": {"hostname": "x"}})", kJson);
    EXPECT_EQ(mgr_hello_process_restconf(o.scb, other), 258);
    EXPECT_NE(cap_find_modcap(&mscb->caplist, X("rctest")), nullptr);
    val_free_value(other);
    // A YANG-API root lists its modules the same way, features as parameters.
    val_value_t *api = parse(R"({"yang-api": {"modules": {"module": [)"
                             R"({"name": "m1", "revision": "2020-01-01", "namespace": "urn:m1", "feature": ["f1", "f2"]},)"
                             R"({"name": "m2", "namespace": "urn:m2"}]}}})",
                             kJson);
    EXPECT_EQ(mgr_hello_process_vudevir(o.scb, api), 0);
    val_free_value(api);
    cap_rec_t *m1 = cap_find_modcap(&mscb->caplist, X("m1"));
    ASSERT_NE(m1, nullptr);
    EXPECT_EQ(str(m1->cap_revision), "2020-01-01");
    EXPECT_NE(str(m1->cap_uri).find("features=f1,f2"), std::string::npos) << str(m1->cap_uri);
    EXPECT_NE(cap_find_modcap(&mscb->yanglib_caplist, X("m2")), nullptr);
    EXPECT_EQ(cap_find_modcap(&mscb->caplist, X("rctest")), nullptr);  // replaced, not added
}

TEST_F(HttpTest, HttpsRefusesAnUntrustedServer) {
    Servers &s = servers();
    ASSERT_TRUE(s.up) << s.error;
    // No trust store: the system CAs do not know the test certificate.
    vtest::expect_logged_error("SSL certificate problem");
    Open o = open_rc(SES_TRANSPORT_TLS, s.https.port(), "admin", "secret", "");
    ASSERT_EQ(o.res, 0);
    EXPECT_EQ(o.scb->state, SES_STATE_CLOSED);
    EXPECT_EQ(closed.size(), 1u);
}

TEST_F(HttpTest, BadArgumentsAreRefusedAtOnce) {
    ses_id_t sid = 0;
    ses_cb_t *scb = nullptr;
    // A host name that would change the URL, and a YANG-API-only session.
    vtest::expect_logged_error("'evil.example/x?' is not a host name or address");
    vtest::expect_logged_error("YANG-API sessions are not supported");
    EXPECT_EQ(mgr_ses_new_session(nullptr, nullptr, nullptr, nullptr, true, nullptr, nullptr, nullptr,
                                  X("evil.example/x?"), 80, SES_TRANSPORT_HTTP, kJson, nullptr, &sid, nullptr,
                                  nullptr, 0, &session_cb_dummy, false, false, -1, &scb),
              258);
    EXPECT_EQ(scb, nullptr);
    EXPECT_EQ(mgr_ses_new_session(nullptr, nullptr, nullptr, nullptr, true, nullptr, nullptr, nullptr,
                                  X("127.0.0.1"), 80, SES_TRANSPORT_HTTP, kJson, nullptr, &sid, nullptr,
                                  nullptr, 1u << QORV_PROTO_YANGAPI, &session_cb_dummy, false, false, -1, &scb),
              273);
    EXPECT_EQ(mgr_hello_process_restconf(nullptr, nullptr), 2);
}

}  // namespace

namespace {

// The stream-end callback while it lives: what it heard, as "stream: why"; it keeps the
// session, as the engine's does beside a live session.
struct StreamEnds {
    static inline std::vector<std::string> heard;
    StreamEnds() {
        heard.clear();
        mgr_http_set_stream_end_fn([](ses_cb_t *, const xmlChar *stream, const char *why) {
            heard.push_back(std::string(reinterpret_cast<const char *>(stream)) + ": " + why);
            return true;
        });
    }
    ~StreamEnds() { mgr_http_set_stream_end_fn(nullptr); }
};

// The engine's side of event streams beside a live session: closing one ends it at the
// server, and one the server ends goes to the stream-end callback, which keeps the session.
TEST_F(HttpTest, StreamsCloseAndEndBesideALiveSession) {
    velorin_test::RestconfServer s;
    std::string err;
    ASSERT_TRUE(s.start({"--keepalive", "0.1"}, &err)) << err;
    StreamEnds ends;
    const std::vector<std::string> &ended = ends.heard;
    Open o = open_rc(SES_TRANSPORT_HTTP, s.port(), "", "");
    ASSERT_EQ(o.res, 0);
    ASSERT_EQ(send_op(o.scb, R"({"create-subscription": {}})"), 0);
    ASSERT_TRUE(wait_reply(o.scb, 1));
    ASSERT_EQ(s.control("wait-streams count=1").rfind("ok", 0), 0u);
    EXPECT_EQ(mgr_http_close_stream(o.scb, X("OTHER")), 225);
    EXPECT_EQ(mgr_http_close_stream(o.scb, X("NETCONF")), 0);
    EXPECT_EQ(s.control("wait-streams max=0").rfind("ok", 0), 0u);
    EXPECT_EQ(mgr_http_close_stream(o.scb, X("NETCONF")), 225);
    EXPECT_TRUE(ended.empty());
    // Opened again, then ended by the server: the callback hears why, the session stays.
    ASSERT_EQ(send_op(o.scb, R"({"create-subscription": {}})"), 0);
    ASSERT_TRUE(wait_reply(o.scb, 2));
    ASSERT_EQ(s.control("wait-streams count=1").rfind("ok", 0), 0u);
    s.control("notify count=1 end=1");
    ASSERT_TRUE(run_until([&] { return !ended.empty(); }));
    EXPECT_EQ(ended[0], "NETCONF: the server ended event stream 'NETCONF'");
    EXPECT_TRUE(closed.empty());
    ASSERT_EQ(send_http(o.scb, MGR_HTTP_METHOD_GET, "/data", kJson), 0);
    ASSERT_TRUE(wait_reply(o.scb, 3));
    EXPECT_EQ(hreplies.back().status, 200);
    mgr_ses_free_session(o.sid);
}

// A server that goes away: its open stream and the next request both end their sessions
// through the closed handler; nothing waits for it.
TEST_F(HttpTest, VanishedServerClosesItsSessions) {
    velorin_test::RestconfServer s;
    std::string err;
    ASSERT_TRUE(s.start({"--keepalive", "0.1"}, &err)) << err;
    Open plain = open_rc(SES_TRANSPORT_HTTP, s.port(), "", "");
    Open streamed = open_rc(SES_TRANSPORT_HTTP, s.port(), "", "");
    ASSERT_EQ(plain.res, 0);
    ASSERT_EQ(streamed.res, 0);
    ASSERT_EQ(send_op(streamed.scb, R"({"create-subscription": {"stream": "NETCONF"}})"), 0);
    ASSERT_TRUE(wait_reply(streamed.scb, 1));
    ASSERT_EQ(s.control("wait-streams count=1").rfind("ok", 0), 0u);
    vtest::expect_logged_error("event stream 'NETCONF' dropped");
    vtest::expect_logged_error("Couldn't connect to server");
    s.stop();
    ASSERT_TRUE(run_until([&] { return closed.size() == 1; }));
    EXPECT_EQ(closed[0], streamed.sid);
    ASSERT_EQ(send_http(plain.scb, MGR_HTTP_METHOD_GET, "/data", kJson), 0);
    ASSERT_TRUE(run_until([&] { return closed.size() == 2; }));
    EXPECT_EQ(closed[1], plain.sid);
    EXPECT_EQ(plain.scb->state, SES_STATE_CLOSED);
    EXPECT_EQ(mgr_ses_get_mscb(plain.scb)->reqQ_count, 0u);
    // The stream's opening, then the lost request's end.
    ASSERT_EQ(hreplies.size(), 2u);
    EXPECT_EQ(hreplies[1].res, STATUS_SESSION_DROPPED);
    EXPECT_EQ(hreplies[1].kind, MGR_RPY_NONE);
}

}  // namespace

namespace {

// A bare libcurl client on one HTTP/2 connection: the event stream, and once it is open a
// GET beside it. What the stream ended with (CURLE_AGAIN: it had not ended in time).
CURLcode stream_beside_a_get(int port, const std::string &ca) {
    CURLM *multi = curl_multi_init();
    bool open = false;
    auto easy = [&](const char *path) {
        CURL *e = curl_easy_init();
        curl_easy_setopt(e, CURLOPT_URL, ("https://127.0.0.1:" + std::to_string(port) + path).c_str());
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(e, CURLOPT_USERPWD, "admin:secret");
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, +[](char *, size_t size, size_t n, void *flag) {
            *static_cast<bool *>(flag) = true;  // keep-alive comments: the stream is open
            return size * n;
        });
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &open);
        curl_multi_add_handle(multi, e);
        return e;
    };
    CURL *stream = easy("/restconf/streams/NETCONF/json");
    CURL *get = nullptr;
    CURLcode result = CURLE_AGAIN;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (result == CURLE_AGAIN && std::chrono::steady_clock::now() < deadline) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg *m = curl_multi_info_read(multi, &left)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == stream) result = m->data.result;
        }
        if (open && get == nullptr) get = easy("/restconf/data/rctest:settings");
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    for (CURL *e : {stream, get}) {
        if (e == nullptr) continue;
        curl_multi_remove_handle(multi, e);
        curl_easy_cleanup(e);
    }
    curl_multi_cleanup(multi);
    return result;
}

// Over HTTP/2 an event stream keeps a connection of its own: the server here resets an
// event stream as soon as another request comes on its connection (as some servers do),
// yet the stream outlives GETs, every edit method and a request that times out, then
// brings every event, and its ends, clean or not, are still reported as they happen.
TEST_F(HttpTest, Http2EventStreamOutlivesOtherRequests) {
    Servers &sv = servers();
    ASSERT_TRUE(sv.up) << sv.error;
    velorin_test::RestconfServer s;
    std::string err;
    ASSERT_TRUE(s.start({"--user", "admin", "--password", "secret", "--datastore", sample_datastore(), "--keepalive",
                         "0.1", "--tls-cert", sv.cert, "--tls-key", sv.key, "--http2", "--http2-lone-streams"},
                        &err))
        << err;
    // The server does what this test needs: a stream that shares its connection is reset.
    EXPECT_EQ(stream_beside_a_get(s.port(), sv.cert), CURLE_HTTP2_STREAM);
    StreamEnds ends;
    const std::vector<std::string> &ended = ends.heard;
    Open o = open_rc(SES_TRANSPORT_TLS, s.port(), "admin", "secret", sv.cert);
    ASSERT_EQ(o.res, 0);
    ASSERT_EQ(o.scb->state, SES_STATE_ENTRY_POINT_WAIT);
    // No time-out the library knows may end a stream: it outlives them all here.
    mgr_io_set_connect_timeout(2);
    ASSERT_EQ(send_op(o.scb, R"({"create-subscription": {}})", kJson, 2), 0);
    ASSERT_TRUE(wait_reply(o.scb, 1));
    ASSERT_EQ(hreplies.back().kind, MGR_RPY_OK);
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_EQ(s.control("wait-streams count=1").rfind("ok", 0), 0u);

    struct Step {
        uint8_t method;
        const char *path;
        uint8_t enc;
        const char *body;
        uint16_t status;
    } steps[] = {
        {MGR_HTTP_METHOD_GET, "/data/rctest:settings", kJson, "", 200},
        {MGR_HTTP_METHOD_POST, "/data/rctest:lab-interfaces", kXml,
         R"(<interface xmlns="urn:velorin:test:rctest"><name>eth7</name></interface>)", 201},
        {MGR_HTTP_METHOD_PUT, "/data/rctest:settings", kXml,
         R"(<settings xmlns="urn:velorin:test:rctest"><hostname>core-9</hostname></settings>)", 204},
        {MGR_HTTP_METHOD_PATCH, "/data/rctest:settings", kJson, R"({"rctest:settings": {"hostname": "edge-1"}})",
         204},
        {MGR_HTTP_METHOD_DELETE, "/data/rctest:lab-interfaces/interface=eth7", kJson, "", 204},
        {MGR_HTTP_METHOD_GET, "/data/rctest:lab-interfaces", kXml, "", 200},
    };
    for (const Step &step : steps) {
        HReply r = call(o.scb, step.method, step.path, step.enc, step.body);
        EXPECT_EQ(r.status, step.status) << mgr_http_method_name(step.method) << " " << step.path;
    }
    // A request given up on is reset by the client on the shared connection.
    size_t before = hreplies.size();
    EXPECT_EQ(time_out_a_get(o.scb, s), 1u);
    EXPECT_EQ(hreplies.size(), before);

    run_until([&] { return std::chrono::steady_clock::now() - opened > std::chrono::seconds(3); });
    // Still open at the server, and every event arrives.
    EXPECT_EQ(s.control("wait-streams count=1 timeout=0").rfind("ok", 0), 0u);
    notifs.clear();
    ASSERT_EQ(s.control("notify count=4 interval=0.1 message=after-edits"), "ok notify 4 subscribers=1");
    EXPECT_TRUE(run_until([&] { return notifs.size() >= 4; }));
    EXPECT_EQ(notifs.size(), 4u);
    for (const auto &nt : notifs) {
        EXPECT_EQ(nt.event, "test-event");
        EXPECT_EQ(nt.sid, o.sid);
    }
    EXPECT_TRUE(ended.empty()) << ended[0];
    EXPECT_TRUE(closed.empty());
    EXPECT_EQ(call(o.scb, MGR_HTTP_METHOD_GET, "/data/rctest:settings", kJson).status, 200);

    // The server ends it: told once, the session goes on.
    ASSERT_EQ(s.control("notify count=1 end=1").rfind("ok", 0), 0u);
    ASSERT_TRUE(run_until([&] { return !ended.empty(); }));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0], "NETCONF: the server ended event stream 'NETCONF'");
    EXPECT_EQ(notifs.size(), 5u);
    // Opened again, then cut by the server: reset on the wire, told as dropped.
    ASSERT_EQ(send_op(o.scb, R"({"create-subscription": {}})"), 0);
    ASSERT_TRUE(wait_reply(o.scb, hreplies.size() + 1));
    ASSERT_EQ(s.control("wait-streams count=1").rfind("ok", 0), 0u);
    ASSERT_EQ(s.control("drop-streams").rfind("ok", 0), 0u);
    ASSERT_TRUE(run_until([&] { return ended.size() == 2; }));
    EXPECT_EQ(ended[1].rfind("NETCONF: event stream 'NETCONF' dropped: ", 0), 0u) << ended[1];
    EXPECT_TRUE(closed.empty());
    EXPECT_EQ(call(o.scb, MGR_HTTP_METHOD_GET, "/data/rctest:settings", kJson).status, 200);
    mgr_ses_free_session(o.sid);
}

}  // namespace
