// Replies and notifications read with the session's modules: RPC output leaves come back
// typed (an identityref keeps its namespace, so it can be sent again), and a
// notification's event is bound by its own namespace whatever module defines the
// wrapper.

#include <cstdlib>
#include <cstring>

#include "mgr_fixture.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/xml_rd.h"
#include "qorv/xml_wr.h"
#include "qorv/xmlns.h"
#include "scripted_peer.h"
#include "test_netconf_server.h"

namespace mgrtest {
namespace {

using velorin::testing::NetconfServer;

std::string errors_of(const Reply &r) {
    std::string out;
    for (const auto &e : r.error_texts) {
        for (const std::string &f : e) out += f + "|";
        out += "\n";
    }
    return out;
}

const char kVty[] = "urn:velorin:params:xml:ns:yang:velorin-typed";

// Loads the test server's typed module and the client's notifications module into a
// session module queue of the test's own.
class Typed : public MgrModulesTest {
protected:
    void SetUp() override {
        MgrTest::SetUp();
        const std::string path = std::string(VELORIN_TEST_YANG_DIR) + ":" + VELORIN_YANG_DIR;
        mod_ = load_modules(path, {"velorin-typed"});
        ASSERT_NE(mod_, nullptr);
        load_modules(path, {"notifications"});
    }

    void TearDown() override {
        for (val_value_t *v : values_) val_free_value(v);
        MgrModulesTest::TearDown();
    }

    // An echo-typed request: 'input_xml' sent as it stands, or (with 'extra') read into
    // a value with the extra children added and written by the library. The reply's
    // value tree is kept.
    val_value_t *echo(ses_cb_t *scb, const std::string &input_xml, std::vector<val_value_t *> extra = {}) {
        obj_template_t *rpc = qorv_find_rpc(mod_, X("echo-typed"));
        EXPECT_NE(rpc, nullptr);
        std::string text = std::string("<echo-typed xmlns=\"") + kVty + "\">" + input_xml + "</echo-typed>";
        val_value_t *data = nullptr;
        if (!extra.empty()) {
            status_t res = 0;
            data = xml_parse_buffer_one(text.c_str(), text.size(), rpc, &res);
            EXPECT_NE(data, nullptr) << res;
            for (val_value_t *c : extra) val_add_child(c, data);
        }
        mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
        req->rpc = rpc;
        req->data = data;
        if (data == nullptr) req->raw_xml = reinterpret_cast<xmlChar *>(strdup(text.c_str()));
        req->timeout = 30;
        val_value_t *kept = nullptr;
        on_reply = [&kept](ses_cb_t *, mgr_rpc_req_t *, mgr_rpc_rpy_t *rpy) {
            if (rpy != nullptr && rpy->reply != nullptr) kept = val_clone(rpy->reply);
        };
        size_t before = replies.size();
        EXPECT_EQ(mgr_rpc_send_request(scb, req, &MgrTest::reply_cb), 0);
        EXPECT_TRUE(run_until([&] { return replies.size() > before; }, 20000));
        on_reply = nullptr;
        if (kept != nullptr) values_.push_back(kept);
        return kept;
    }

    static val_value_t *child(val_value_t *v, const char *name) {
        for (val_value_t *c = val_get_first_child(v); c != nullptr; c = val_get_next_child(c)) {
            if (str(val_name(c)) == name) return c;
        }
        return nullptr;
    }

    qorv_module_t *mod_ = nullptr;

private:
    std::vector<val_value_t *> values_;
};

TEST_F(Typed, OutputLeavesComeBackTypedAndTheIdentityGoesBackAccepted) {
    NetconfServer server;
    std::string err;
    ASSERT_TRUE(server.start({}, &err)) << err;
    Open o = open(SES_TRANSPORT_SSH, "127.0.0.1", static_cast<uint16_t>(server.ssh_port()), server.user(),
                  server.password());
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    xmlns_id_t vty = xmlns_find_ns_by_name(X(kVty));

    // The server writes the identity with a prefix of its own choosing.
    val_value_t *reply = echo(o.scb, "<kind xmlns:m=\"urn:velorin:params:xml:ns:yang:velorin-typed\">m:fibre</kind>"
                                     "<count>42</count><level>max</level>");
    ASSERT_NE(reply, nullptr);
    ASSERT_TRUE(replies.back().error_texts.empty()) << errors_of(replies.back());
    val_value_t *kind = child(reply, "kind");
    val_value_t *count = child(reply, "count");
    val_value_t *level = child(reply, "level");
    ASSERT_NE(kind, nullptr);
    ASSERT_NE(count, nullptr);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(kind->btyp, QORV_BT_IDREF);
    EXPECT_EQ(kind->res, 0);
    EXPECT_EQ(kind->idref_nsid, vty);
    EXPECT_EQ(count->btyp, QORV_BT_UINT32);
    EXPECT_EQ(count->unum, 42u);
    EXPECT_EQ(level->btyp, QORV_BT_UNION);
    EXPECT_EQ(level->unbtyp, QORV_BT_ENUM);

    // The identity read from the reply, assigned into a new request: the server, which
    // refuses an identity whose prefix is not bound, takes it and sends it back.
    val_value_t *again = echo(o.scb, "<count>7</count><level>3</level>", {val_clone(kind)});
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(replies.back().error_texts.empty()) << errors_of(replies.back());
    val_value_t *kind2 = child(again, "kind");
    ASSERT_NE(kind2, nullptr);
    EXPECT_EQ(kind2->idref_nsid, vty);
    EXPECT_EQ(str(kind2->str), str(kind->str));
    val_value_t *level2 = child(again, "level");
    ASSERT_NE(level2, nullptr);
    EXPECT_EQ(level2->unbtyp, QORV_BT_UINT8);
}

TEST_F(Typed, NotificationEventBoundWithTheWrapperModuleLoaded) {
    ScriptedPeer peer([](ScriptedPeer &p) {
        p.send(ScriptedPeer::hello(true));
        std::string m;
        p.read_eom(m);
        p.send(ScriptedPeer::chunk(
            "<notification xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\">"
            "<eventTime>2026-12-12T10:00:00Z</eventTime>"
            "<node-touched xmlns=\"urn:velorin:params:xml:ns:yang:velorin-typed\">"
            "<target xmlns:t=\"urn:velorin:params:xml:ns:yang:velorin-typed\">/t:typed-settings/t:name</target>"
            "</node-touched></notification>"));
        p.wait_closed();
    });
    keep_notifs = true;
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    ASSERT_TRUE(run_until([&] { return !kept.empty(); }));
    mgr_not_msg_t *msg = kept[0];
    EXPECT_EQ(str(msg->event_name), "node-touched");
    ASSERT_NE(msg->event, nullptr);
    EXPECT_NE(msg->event->obj, nullptr);  // bound to the notification's schema
    val_value_t *target = child(msg->event, "target");
    ASSERT_NE(target, nullptr);
    EXPECT_NE(target->obj, nullptr);
    EXPECT_EQ(target->res, 0);

    xmlChar *buff = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(xml_wr_buff(msg->event, nullptr, false, true, false, false, 0, 0, &buff, &len), 0);
    std::string written(reinterpret_cast<char *>(buff), len);
    std::free(buff);
    // Whatever prefix the path is written with is declared for the module's namespace.
    size_t open_tag = written.find("<target");
    ASSERT_NE(open_tag, std::string::npos) << written;
    size_t text = written.find('>', open_tag) + 1;
    ASSERT_EQ(written[text], '/') << written;
    std::string prefix = written.substr(text + 1, written.find(':', text) - text - 1);
    EXPECT_NE(written.find("xmlns:" + prefix + "=\"" + kVty + "\""), std::string::npos) << written;
    mgr_ses_free_session(o.sid);
}

}  // namespace
}  // namespace mgrtest
