// Sessions against scripted peers over plain TCP: hello and capabilities, framing in both
// versions, requests and replies, time-outs, notifications, faults and close.

#include <signal.h>

#include <atomic>

#include "mgr_fixture.h"
#include "qorv/xml_val.h"
#include "qorv/xmlns.h"
#include "scripted_peer.h"
#include "test_support/log_check.h"

namespace mgrtest {
namespace {

using Peer = ScriptedPeer;

// Five standard capability URIs, one module URI with its own query, and one enterprise URI. The
// separators are written as &amp; because the string is XML text; after parsing they are plain &
// between parameters. The white space around the last URI is deliberate: the parsed record is
// expected without it.
const std::string kCaps =
    "<capability>urn:ietf:params:netconf:capability:candidate:1.0</capability>"
    "<capability>urn:ietf:params:netconf:capability:writable-running:1.0</capability>"
    "<capability>urn:ietf:params:netconf:capability:startup:1.0</capability>"
    "<capability>urn:ietf:params:netconf:capability:with-defaults:1.0?basic-mode=explicit&amp;"
    "also-supported=report-all,trim</capability>"
    "<capability>urn:ietf:params:netconf:capability:yang-library:1.0?revision=2016-06-21&amp;"
    "module-set-id=abc123</capability>"
    "<capability>urn:example:mod?module=example-mod&amp;revision=2020-01-01&amp;features=f1,f2"
    "</capability>"
    "<capability>\n  http://example.com/enterprise/thing\n</capability>";

// An empty fixture class that only names the suite. GoogleTest builds a new object for each test,
// so what the base class records (states, replies, closed and so on) starts afresh per test, but
// not per pass of a loop inside a test.
class Session : public MgrTest {};

TEST_F(Session, HelloFillsControlBlock) {
    Peer peer([](Peer &p) {
        // The peer speaks first and reads afterwards, which works because neither side has to see
        // the other's hello before sending its own.
        p.send(Peer::hello(true, kCaps, "42"));
        std::string hello;
        if (!p.read_eom(hello)) return;
        p.wait_closed();
    });
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
    ASSERT_EQ(o.res, 0);
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    EXPECT_EQ(ses_get_protocol(o.scb), QORV_PROTO_NETCONF11);
    mgr_scb_t *mscb = mgr_ses_get_mscb(o.scb);
    ASSERT_NE(mscb, nullptr);
    EXPECT_EQ(mscb->server_sid, 42u);
    // The combined target type comes from two capabilities together, candidate and
    // writable-running; startup alone decides the distinct start type on the next line.
    EXPECT_EQ(mscb->target_type, MGR_TARGET_CAND_RUNNING);
    EXPECT_EQ(mscb->start_type, MGR_START_DISTINCT);
    EXPECT_EQ(mscb->withdef_basic, MGR_WITHDEF_EXPLICIT);
    // Each also-supported mode becomes the bit at its enum position, so "report-all,trim" sets two
    // bits and the basic mode, explicit, is kept out of the mask.
    EXPECT_EQ(mscb->withdef_also, (1u << MGR_WITHDEF_REPORT_ALL) | (1u << MGR_WITHDEF_TRIM));
    EXPECT_EQ(mscb->yanglib_version, 1);
    EXPECT_EQ(str(mscb->yanglib_setid), "abc123");
    EXPECT_EQ(dlq_count(&mscb->caplist.capQ), 7u);
    EXPECT_TRUE(cap_std_set(&mscb->caplist, CAP_STD_V11));
    // Module and enterprise URIs are filed in their own queues: the one with a module parameter
    // lands here, the one that is neither standard nor a module in entcapQ below.
    ASSERT_EQ(dlq_count(&mscb->caplist.modcapQ), 1u);
    cap_rec_t *mod = cap_first_modcap(&mscb->caplist);
    EXPECT_EQ(str(mod->cap_module), "example-mod");
    EXPECT_EQ(str(mod->cap_revision), "2020-01-01");
    // The features value "f1,f2" is split at the comma into two list entries.
    EXPECT_EQ(qorv_list_cnt(&mod->cap_feature_list), 2u);
    ASSERT_EQ(dlq_count(&mscb->caplist.entcapQ), 1u);
    // The URI stood between newlines and blanks in the hello and must come back trimmed.
    EXPECT_EQ(str(cap_first_entcap(&mscb->caplist)->cap_uri), "http://example.com/enterprise/thing");
    EXPECT_EQ(mscb->session_cb, &session_cb_dummy);
    EXPECT_EQ(str(o.scb->peeraddr), "127.0.0.1");
    EXPECT_EQ(o.scb->peerport, peer.port());
    EXPECT_EQ(str(o.scb->hostname), "127.0.0.1");
    EXPECT_EQ(str(o.scb->username), "u");
    EXPECT_EQ(o.scb->transport, SES_TRANSPORT_TCP);
    ASSERT_FALSE(states.empty());
    // The state callback is expected to have seen the bring-up state before any other, so the
    // session reports its start and not just the result.
    EXPECT_EQ(states[0].second, static_cast<uint32_t>(MGR_STATE_BRINGUP));
    EXPECT_EQ(mgr_ses_get_scb(o.sid), o.scb);
    mgr_ses_free_session(o.sid);
    // After the free the id no longer resolves, which is how code holding just a session id can
    // tell that the session is gone.
    EXPECT_EQ(mgr_ses_get_scb(o.sid), nullptr);
    EXPECT_EQ(mgr_ses_get_mscb(o.scb), nullptr);
}

// Our hello goes out first, with the end-of-message marker, offering what was asked.
TEST_F(Session, OurHelloAndVersionChoice) {
    struct Case {
        // A bit mask with one bit per protocol number; 0 leaves the choice to the manager, which
        // then offers both versions.
        uint16_t protocols;
        bool peer11;
        qorv_protocol_t want;
        bool offers10, offers11;
    };
    // The highest version both sides offer wins. In the third row the mask holds the 1.0 bit
    // alone, so the session settles on 1.0 although the peer also speaks 1.1.
    const Case cases[] = {
        {0, true, QORV_PROTO_NETCONF11, true, true},
        {0, false, QORV_PROTO_NETCONF10, true, true},
        {1u << QORV_PROTO_NETCONF10, true, QORV_PROTO_NETCONF10, true, false},
        {1u << QORV_PROTO_NETCONF11, true, QORV_PROTO_NETCONF11, false, true},
    };
    for (const Case &c : cases) {
        std::string ours;
        Peer peer([&](Peer &p) {
            p.send(Peer::hello(c.peer11));
            p.read_eom(ours);
            p.wait_closed();
        });
        Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port(), "u", "", "", "", "", "", "", -1, c.protocols);
        ASSERT_EQ(o.res, 0);
        // The session can be ready as soon as the peer's hello has been handled, which may be
        // before the peer has read ours, so the test waits for the text before it looks into it.
        ASSERT_TRUE(run_until([&] { return !ours.empty(); }));
        EXPECT_EQ(ses_get_protocol(o.scb), c.want);
        // The closing tag is part of the search text so that the match is a whole capability
        // ending there, not a longer URI that contains the same words.
        EXPECT_EQ(ours.find("base:1.0</capability>") != std::string::npos, c.offers10);
        EXPECT_EQ(ours.find("base:1.1</capability>") != std::string::npos, c.offers11);
        // In NETCONF the session id is assigned by the server, so a client hello must not carry
        // one.
        EXPECT_EQ(ours.find("session-id"), std::string::npos);
        mgr_ses_free_session(o.sid);
    }
}

// The peer offers 1.0 alone and the manager 1.1 alone, so the two hellos have nothing in common
// and the session ends during bring-up.
TEST_F(Session, NoCommonVersionClosesWithError) {
    vtest::expect_logged_error("shares no NETCONF base version");
    Peer peer([](Peer &p) {
        p.send(Peer::hello(false));
        p.wait_closed();
    });
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port(), "u", "", "", "", "", "", "", -1,
                  1u << QORV_PROTO_NETCONF11);
    // Opening still succeeds, because the TCP connection was made. The failed negotiation shows in
    // the session state and through the closed handler, not in the return code.
    ASSERT_EQ(o.res, 0);
    EXPECT_EQ(o.scb->state, SES_STATE_CLOSED);
    EXPECT_TRUE(o.scb->closed);
    // The closed handler may run from the loop after open has returned, so it is waited for
    // instead of checked at once.
    ASSERT_TRUE(run_until([&] { return closed.size() == 1; }));
    EXPECT_EQ(closed[0], o.sid);
}

// Replies matched by message-id whatever their order; chunks split at odd places.
TEST_F(Session, ChunkedRepliesMatchedById) {
    Peer peer([](Peer &p) {
        p.send(Peer::hello(true));
        std::string m, r1, r2;
        // The hello still ends with the end-of-message marker; chunked framing starts with the
        // first message after it, hence the change of read call.
        p.read_eom(m);
        if (!p.read_chunked(r1) || !p.read_chunked(r2)) return;
        // The peer collects both requests before it answers, then builds its replies from the ids
        // it read. The data goes to the second request and the ok to the first.
        std::string a = Peer::reply(Peer::msg_id(r2), "<data><x xmlns=\"urn:t\">2</x></data>");
        std::string b = Peer::reply(Peer::msg_id(r1), "<ok/>");
        // second reply first; the first split into three chunks with stray white space
        p.send(Peer::chunk(a));
        // A stray CR LF precedes the chunk start, then comes a chunk of ten bytes that cuts the
        // reply inside its opening tag. The parser must carry on across the boundary.
        p.send("\r\n\n#" + std::to_string(10) + "\n" + b.substr(0, 10));
        // This write holds nothing but the next chunk's header, its size being the rest of the
        // reply (for 100 bytes it would be 90). The data and the end-of-chunks mark follow in a
        // write of their own.
        p.send("\n#" + std::to_string(b.size() - 10) + "\n");
        p.send(b.substr(10) + "\n##\n");
        p.wait_closed();
    });
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    ASSERT_EQ(send(o.scb, "<get><filter type=\"subtree\"/></get>"), 0);
    // Raw content may bring its own XML declaration and a namespace prefix. The name recorded for
    // the reply is still the plain "get-config", so both must be coped with when the request is
    // wrapped.
    ASSERT_EQ(send(o.scb, "<?xml version=\"1.0\"?>\n<nc:get-config xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
                          "<nc:source><nc:running/></nc:source></nc:get-config>"),
              0);
    mgr_scb_t *mscb = mgr_ses_get_mscb(o.scb);
    // The loop has not run since the two sends, so both requests are still waiting for their
    // replies.
    EXPECT_EQ(mscb->reqQ_count, 2u);
    ASSERT_TRUE(run_until([&] { return replies.size() == 2; }));
    // Replies are recorded in order of arrival, so the second request's answer is at index 0 and
    // the first one's at index 1.
    EXPECT_EQ(replies[0].name, "get-config");
    EXPECT_EQ(replies[0].kind, MGR_RPY_DATA);
    EXPECT_TRUE(replies[0].has_value);
    EXPECT_EQ(replies[0].value_name, "rpc-reply");
    EXPECT_EQ(replies[0].first_data_child, "x");
    // The count is one more than the number of x elements: one x gives 2 here, and the fifteen of
    // the trickle test further down give 16.
    EXPECT_EQ(replies[0].data_nodes, 2u);
    EXPECT_EQ(replies[1].name, "get");
    EXPECT_EQ(replies[1].kind, MGR_RPY_OK);
    EXPECT_EQ(mscb->reqQ_count, 0u);
}

TEST_F(Session, EndOfMessageFramingAndRpcErrors) {
    Peer peer([](Peer &p) {
        p.send(Peer::hello(false));
        std::string m, r;
        p.read_eom(m);
        if (!p.read_eom(r)) return;
        std::string rep = Peer::reply(
            Peer::msg_id(r),
            "<rpc-error><error-type>application</error-type><error-tag>lock-denied</error-tag>"
            "<error-severity>error</error-severity><error-app-tag>my-app</error-app-tag>"
            "<error-path>/a/b</error-path><error-message xml:lang=\"en\">locked\r\n by 5</error-message>"
            "<error-info><session-id>5</session-id></error-info></rpc-error>"
            "<rpc-error><error-type>rpc</error-type><error-tag>operation-failed</error-tag>"
            "<error-severity>warning</error-severity></rpc-error>");
        // the marker split across two writes
        p.send(rep + "]]>]");
        // The pause lets the first write be read on its own, so the reader sees "]]>]" at the end
        // of its input and has to remember the partial marker until "]>" arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        p.send("]>");
        if (!p.read_eom(r)) return;
        p.send(Peer::reply(Peer::msg_id(r),
                           "<rpc-error><error-type>rpc</error-type><error-tag>x</error-tag>"
                           "<error-severity>warning</error-severity></rpc-error><ok/>") +
               "]]>]]>");
        p.wait_closed();
    });
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
    ASSERT_EQ(ses_get_protocol(o.scb), QORV_PROTO_NETCONF10);
    ASSERT_EQ(send(o.scb, "<lock><target><running/></target></lock>"), 0);
    ASSERT_TRUE(run_until([&] { return replies.size() == 1; }));
    // This refers to an element of replies, so it is used only before the next request is sent;
    // another recorded reply could move the elements.
    const Reply &r = replies[0];
    EXPECT_EQ(r.kind, MGR_RPY_ERROR);
    // The reply carries one error and one warning. The single error is enough to fail it, and its
    // tag decides the result code.
    EXPECT_TRUE(r.anyerrors);
    EXPECT_EQ(r.res, 268);  // lock-denied
    ASSERT_EQ(r.error_texts.size(), 2u);
    // The texts are, in order, type, tag, severity, app-tag, path, message, language and info. The
    // CR LF in the message is a plain newline after XML parsing, and the error-info child is
    // flattened to name=value.
    EXPECT_EQ(r.error_texts[0], (std::vector<std::string>{"4", "lock-denied", "1", "my-app", "/a/b",
                                                          "locked\n by 5", "en", "session-id=5"}));
    EXPECT_EQ(r.error_texts[1][2], "2");  // warning
    // A warning alone does not fail a reply.
    ASSERT_EQ(send(o.scb, "<unlock><target><running/></target></unlock>"), 0);
    ASSERT_TRUE(run_until([&] { return replies.size() == 2; }));
    EXPECT_FALSE(replies[1].anyerrors);
    EXPECT_EQ(replies[1].kind, MGR_RPY_OK);
}

// Content given as a value tree goes out through the core library's XML writer.
TEST_F(Session, ValueContentIsWritten) {
    std::string got;
    Peer peer([&](Peer &p) {
        p.send(Peer::hello(true));
        std::string m, r;
        p.read_eom(m);
        if (!p.read_chunked(r)) return;
        got = r;
        p.send(Peer::chunk(Peer::reply(Peer::msg_id(r), "<ok/>")));
        p.wait_closed();
    });
    // The namespaces are set up before xmlns_nc_id() is asked for the NETCONF id that the nodes
    // below are created with.
    xmlns_init();
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    auto x = [](const char *t) { return reinterpret_cast<const xmlChar *>(t); };
    val_value_t *content = xml_val_new_struct(x("get-config"), xmlns_nc_id());
    val_value_t *source = xml_val_new_struct(x("source"), xmlns_nc_id());
    // The tree is built from the inside out. val_add_child takes the child first and the parent
    // second, so running goes into source here and source into get-config on the next line.
    val_add_child(xml_val_new_flag(x("running"), xmlns_nc_id()), source);
    val_add_child(source, content);
    mgr_rpc_req_t *req = mgr_rpc_new_request(o.scb);
    ASSERT_NE(req, nullptr);
    req->data = content;  // owned by the request from here on
    ASSERT_EQ(mgr_rpc_send_request(o.scb, req, &MgrTest::reply_cb), 0);
    ASSERT_TRUE(run_until([&] { return replies.size() == 1; }));
    EXPECT_EQ(replies[0].name, "get-config");
    EXPECT_NE(got.find("message-id=\""), std::string::npos);
    // The inner elements must appear without prefixes or repeated namespace declarations, directly
    // followed by the end of the rpc element. On a mismatch the message prints what the peer
    // received.
    EXPECT_NE(got.find("<source><running/></source></get-config></rpc>"), std::string::npos) << got;
}

// The line editor's idle call: input is served, output and idle state reported, a closed
// session answers false.
TEST_F(Session, ProcessTimeoutReportsOutputAndClose) {
    // These flags let the test decide when the peer sends and when it closes. They are atomic
    // because the peer's script runs beside the test and polls them.
    std::atomic<bool> go_notify{false}, go_close{false};
    std::string rpc;
    Peer peer([&](Peer &p) {
        p.send(Peer::hello(true));
        std::string m;
        p.read_eom(m);
        while (!go_notify) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        p.send(Peer::chunk("<notification xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\">"
                           "<eventTime>2026-01-01T00:00:00Z</eventTime><ev xmlns=\"urn:ev\"/></notification>"));
        while (!go_close) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        p.close_now();
    });
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    // wait starts out false, so the true expected below can only have been written by the call.
    bool wait = false, out = true;
    EXPECT_TRUE(mgr_io_process_timeout(o.sid, &wait, &out));
    EXPECT_TRUE(wait);  // connected, idle, nothing arrived
    go_notify = true;
    bool saw_output = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // One call may find nothing to read yet, so the call is repeated until output is reported,
    // with five seconds as the limit. As long as the session lives it must answer true.
    while (!saw_output && std::chrono::steady_clock::now() < end) {
        EXPECT_TRUE(mgr_io_process_timeout(o.sid, &wait, &out));
        saw_output = out;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(saw_output);
    EXPECT_EQ(notifs.size(), 1u);
    // The expected error is registered before the peer is told to close, so it is in place by the
    // time the close can be logged.
    vtest::expect_logged_error("the server closed the session");
    go_close = true;
    bool alive = true;
    end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (alive && std::chrono::steady_clock::now() < end) {
        // The first false means the session has ended. The loop stops there and does not call
        // again for a closed session.
        alive = mgr_io_process_timeout(o.sid, &wait, &out);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(alive);
    // The closed handler ran exactly once, even though the end was noticed through the idle call
    // and not through the test's usual loop.
    EXPECT_EQ(closed.size(), 1u);
}

// A reply counts as output (a prompt redraw) unless its callback says it printed
// nothing; output written before that reply still counts.
bool silent_reply_cb(ses_cb_t *, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    // The flag is set while the reply is being handled, so it applies to this reply's pass. The
    // callback then frees the request and the reply, which are its own to release.
    mgr_io_set_reply_output(false);
    mgr_rpc_free_request(req);
    mgr_rpc_free_reply(rpy);
    return true;
}

TEST_F(Session, ReplyOutputAsTheCallbackSays) {
    Peer peer([](Peer &p) {
        p.send(Peer::hello(true));
        std::string m, r;
        p.read_eom(m);
        // The peer answers until a read fails, so one connection serves as many requests as the
        // test cares to send.
        while (p.read_chunked(r)) {
            p.send(Peer::chunk(Peer::reply(Peer::msg_id(r), "<ok/>")));
        }
    });
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    mgr_scb_t *mscb = mgr_ses_get_mscb(o.scb);
    // The answer to one request, with the output flag of the pass that took it.
    auto answered = [&](mgr_rpc_cbfn_t cb) {
        mgr_rpc_req_t *req = mgr_rpc_new_request(o.scb);
        EXPECT_NE(req, nullptr);
        // The request is given a heap copy of its text, because the string has to live on in the
        // request after this lambda's own data is gone.
        req->raw_xml = reinterpret_cast<xmlChar *>(strdup("<get/>"));
        req->timeout = 30;
        EXPECT_EQ(mgr_rpc_send_request(o.scb, req, cb), 0);
        bool wait = false, out = false, any = false;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The request leaves the queue when its reply is taken, so an empty queue marks the pass
        // that handled it.
        while (mscb->reqQ_count != 0 && std::chrono::steady_clock::now() < end) {
            EXPECT_TRUE(mgr_io_process_timeout(o.sid, &wait, &out));
            // out is rewritten by each pass. Collecting it with or keeps a true from an earlier
            // pass that a later idle pass would otherwise hide.
            any = any || out;
        }
        EXPECT_EQ(mscb->reqQ_count, 0u);
        return any;
    };
    EXPECT_FALSE(answered(silent_reply_cb));
    // Running the ordinary callback after the silent one also shows that the silent one's false
    // does not stick to later replies.
    EXPECT_TRUE(answered(&MgrTest::reply_cb));
}

// With the trace-id switch on, requests carry their trace id; without it they do not.
TEST_F(Session, TraceIdOnlyWhenSwitchedOn) {
    std::vector<std::string> got;
    Peer peer([&](Peer &p) {
        p.send(Peer::hello(true));
        std::string m, r;
        p.read_eom(m);
        for (int i = 0; i < 2; ++i) {
            if (!p.read_chunked(r)) return;
            got.push_back(r);
            p.send(Peer::chunk(Peer::reply(Peer::msg_id(r), "<ok/>")));
        }
        p.wait_closed();
    });
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    // Both requests get the same trace id, so the switch is the sole difference between them.
    // Starting with false shows that a stored id alone does not put it on the wire.
    for (bool on : {false, true}) {
        ASSERT_EQ(mgr_set_traceid_par(o.scb, on), 0);
        mgr_rpc_req_t *req = mgr_rpc_new_request(o.scb);
        req->raw_xml = reinterpret_cast<xmlChar *>(strdup("<get/>"));
        // The quotes inside the id must be escaped when it becomes an attribute value: t-"42" goes
        // out as t-&quot;42&quot;.
        req->trace_id = reinterpret_cast<xmlChar *>(strdup("t-\"42\""));
        ASSERT_EQ(mgr_rpc_send_request(o.scb, req, &MgrTest::reply_cb), 0);
        // replies is not cleared between the passes, so its size is 1 after the first pass and 2
        // after the second.
        size_t want = on ? 2 : 1;
        ASSERT_TRUE(run_until([&] { return replies.size() == want; }));
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].find("trace-id"), std::string::npos);
    EXPECT_NE(got[1].find("trc:trace-id=\"t-&quot;42&quot;\""), std::string::npos) << got[1];
    // Without a session the setter reports error 2 and does nothing else that could be seen here.
    EXPECT_EQ(mgr_set_traceid_par(nullptr, true), 2);
}

// Messages a server should not send are dropped with a warning; the session goes on.
TEST_F(Session, OddMessagesAreDroppedWithWarnings) {
    Peer peer([](Peer &p) {
        p.send(Peer::hello(true, "", ""));  // no session-id
        std::string m, r;
        p.read_eom(m);
        if (!p.read_chunked(r)) return;
        // The messages are handled in the order sent. Once the third has been delivered as a
        // reply, the warnings for the first two are already in the log, so the test can read it
        // without waiting further.
        p.send(Peer::chunk(Peer::reply("no-such-id", "<ok/>")));
        p.send(Peer::chunk("<surprise xmlns=\"urn:x\"/>"));
        // an error reply without message-id belongs to the oldest request
        p.send(Peer::chunk("<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><rpc-error>"
                           "<error-type>rpc</error-type><error-tag>malformed-message</error-tag>"
                           "<error-severity>error</error-severity></rpc-error></rpc-reply>"));
        p.wait_closed();
    });
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    // A hello without a session id is reported, yet the session still becomes ready.
    EXPECT_NE(vtest::logged_text().find("has no session-id"), std::string::npos);
    ASSERT_EQ(send(o.scb, "<get/>"), 0);
    ASSERT_TRUE(run_until([&] { return replies.size() == 1; }));
    EXPECT_EQ(replies[0].kind, MGR_RPY_ERROR);
    EXPECT_EQ(replies[0].error_texts[0][1], "malformed-message");
    const std::string log = vtest::logged_text();
    EXPECT_NE(log.find("reply with unknown message-id 'no-such-id' dropped"), std::string::npos);
    EXPECT_NE(log.find("unexpected <surprise> message from the server dropped"), std::string::npos);
    EXPECT_EQ(o.scb->state, SES_STATE_READY);
}

// A request past its time-out is reported by the queue check; its late reply is dropped
// and the session serves the next request.
TEST_F(Session, TimeoutThenLateReplyDropped) {
    Peer peer([](Peer &p) {
        p.send(Peer::hello(true));
        std::string m, r1, r2;
        p.read_eom(m);
        if (!p.read_chunked(r1)) return;
        // The second request is sent only once the first has timed out, so this read gets a longer
        // limit of eight seconds.
        if (!p.read_chunked(r2, 8000)) return;
        // The late answer to the first request goes out ahead of the valid one, so the manager has
        // to drop it before it reaches the reply it is waiting for.
        p.send(Peer::chunk(Peer::reply(Peer::msg_id(r1), "<ok/>")));
        p.send(Peer::chunk(Peer::reply(Peer::msg_id(r2), "<ok/>")));
        p.wait_closed();
    });
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    ASSERT_EQ(send(o.scb, "<get/>", 1), 0);
    mgr_scb_t *mscb = mgr_ses_get_mscb(o.scb);
    // Straight after the send nothing is old enough to expire, so the check reports none and
    // leaves the request in the queue.
    EXPECT_EQ(mgr_rpc_timeout_requestQ(&mscb->reqQ), 0u);
    // The check returns how many requests it timed out on that pass and takes them off the queue,
    // so 1 is seen just once and serves as the condition to stop on.
    ASSERT_TRUE(run_until([&] { return mgr_rpc_timeout_requestQ(&mscb->reqQ) == 1; }, 5000));
    EXPECT_EQ(mscb->reqQ_count, 0u);
    ASSERT_EQ(send(o.scb, "<get-config><source><running/></source></get-config>"), 0);
    ASSERT_TRUE(run_until([&] { return replies.size() == 1; }));
    // The first reply recorded belongs to the second request; had the late one been matched to
    // anything, "get" or a second entry would show up.
    EXPECT_EQ(replies[0].name, "get-config");
    EXPECT_EQ(o.scb->state, SES_STATE_READY);
    EXPECT_TRUE(closed.empty());
}

// A reply that keeps arriving is read to its end however long it takes; only silence
// for the whole time-out ends a request, also in the middle of its reply. The peer
// sends a piece every 200 ms for 3 s against a time-out of 1 s.
TEST_F(Session, TimeoutCountsFromTheLastByteOfTheReply) {
    struct Case {
        const char *name;
        bool pause;  // one second and a half of silence in the middle of the reply
        bool answered;
    };
    const Case cases[] = {{"steady trickle", false, true}, {"silence mid-reply", true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        replies.clear();
        std::atomic<bool> sent_all{false};
        Peer peer([&c, &sent_all](Peer &p) {
            p.send(Peer::hello(true));
            std::string m, r;
            p.read_eom(m);
            if (!p.read_chunked(r)) return;
            const std::string head = "<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" "
                                     "message-id=\"" + Peer::msg_id(r) + "\"><data>";
            // The opening of the reply is a chunk of its own, so the manager knows early which
            // request is being answered while the end is still seconds away.
            p.send("\n#" + std::to_string(head.size()) + "\n" + head);
            for (int i = 0; i < 15; ++i) {
                // Seven pieces have gone out by now, about 1.4 s in. With the pause the eighth
                // follows after 1.5 s of silence, longer than the time-out of 1 s, while the
                // ordinary gap of 0.2 s stays well below it.
                const bool pause = c.pause && i == 7;
                std::this_thread::sleep_for(std::chrono::milliseconds(pause ? 1500 : 200));
                const std::string piece = "<x xmlns=\"urn:example:trickle\">" + std::to_string(i) + "</x>";
                p.send("\n#" + std::to_string(piece.size()) + "\n" + piece);
            }
            const std::string tail = "</data></rpc-reply>";
            p.send("\n#" + std::to_string(tail.size()) + "\n" + tail + "\n##\n");
            sent_all = true;
            p.wait_closed();
        });
        Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
        ASSERT_EQ(o.scb->state, SES_STATE_READY);
        ASSERT_EQ(send(o.scb, "<get/>", 1), 0);
        mgr_scb_t *mscb = mgr_ses_get_mscb(o.scb);
        uint32_t timed_out = 0;
        // What the engine's session handler does on every pass while it waits.
        ASSERT_TRUE(run_until(
            [&] {
                // The count is summed over the passes, because the pass that times the request out
                // reports it once and later ones return 0 again.
                timed_out += mgr_rpc_timeout_requestQ(&mscb->reqQ);
                return !replies.empty() || timed_out > 0;
            },
            15000));
        EXPECT_EQ(timed_out, c.answered ? 0u : 1u);
        if (c.answered) {
            // The peer marks the end after its last send: the reply may be read first.
            EXPECT_TRUE(run_until([&] { return sent_all.load(); }, 15000));
            EXPECT_EQ(replies[0].kind, MGR_RPY_DATA);
            EXPECT_EQ(replies[0].data_nodes, 16u);
        } else {
            // The time-out falls about 1 s into the silence, near 2.4 s, while the peer is not
            // finished before about 4.3 s. The request was thus ended in the middle of its reply.
            EXPECT_FALSE(sent_all.load());
            // The rest of the reply comes late and is dropped; the session goes on.
            ASSERT_TRUE(run_until([&] { return sent_all.load(); }, 15000));
            // A condition that never holds just runs the loop for 200 ms, giving the leftover
            // bytes time to be read. A reply wrongly delivered from them would show in the next
            // check.
            run_until([] { return false; }, 200);
            EXPECT_TRUE(replies.empty());
            EXPECT_EQ(o.scb->state, SES_STATE_READY);
        }
        // Each case ends its own session, which also lets the peer's wait for the close come to an
        // end before the next case starts.
        mgr_ses_free_session(o.sid);
        run_until([] { return false; }, 50);
    }
}

TEST_F(Session, CleanRequestQueueRunsNoCallback) {
    Peer peer([](Peer &p) {
        p.send(Peer::hello(true));
        std::string m, r;
        p.read_eom(m);
        if (!p.read_chunked(r)) return;
        // The delay makes sure the queue is emptied before the reply arrives, so the reply finds
        // no request to match.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        p.send(Peer::chunk(Peer::reply(Peer::msg_id(r), "<ok/>")));
        p.wait_closed();
    });
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
    ASSERT_EQ(send(o.scb, "<get/>"), 0);
    mgr_scb_t *mscb = mgr_ses_get_mscb(o.scb);
    mgr_rpc_clean_requestQ(&mscb->reqQ);
    EXPECT_EQ(mscb->reqQ_count, 0u);
    // The loop runs for 400 ms, well past the peer's delay of 100 ms, so the orphaned reply is
    // read within this time.
    run_until([] { return false; }, 400);
    EXPECT_TRUE(replies.empty());
    // Cleaning the queue is silent: unlike a session that ends in a fault, it does not tell the
    // requests' owners that they were dropped.
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ(o.scb->state, SES_STATE_READY);
}

TEST_F(Session, Notifications) {
    Peer peer([](Peer &p) {
        p.send(Peer::hello(true));
        std::string m;
        p.read_eom(m);
        // The three events differ in the last digit of their time and in their sequence id, 10, 20
        // and 30, so a lost or reordered one would show at index 2.
        for (int i = 1; i <= 3; ++i) {
            p.send(Peer::chunk("<notification xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\">"
                               "<eventTime>2026-01-01T00:00:0" +
                               std::to_string(i) +
                               "Z</eventTime><ev xmlns=\"urn:ev\"><sequence-id>" + std::to_string(i * 10) +
                               "</sequence-id></ev></notification>"));
        }
        p.wait_closed();
    });
    // With this set the fixture holds on to the notification objects, so the test can look at them
    // after their callbacks have returned.
    keep_notifs = true;
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    ASSERT_TRUE(run_until([&] { return notifs.size() == 3; }));
    EXPECT_EQ(notifs[2].event, "ev");
    EXPECT_EQ(notifs[2].event_ns, "urn:ev");
    EXPECT_EQ(notifs[2].time, "2026-01-01T00:00:03Z");
    // The sequence id is taken from inside the event element; has_seq tells a real id apart from a
    // number that was merely left at its default.
    EXPECT_TRUE(notifs[2].has_seq);
    EXPECT_EQ(notifs[2].seq, 30u);
    // The event name and time are checked a second time on the value side, so the parsed XML and
    // the value built from it must agree.
    EXPECT_EQ(notifs[2].value_event, "ev");
    EXPECT_EQ(notifs[2].value_time, "2026-01-01T00:00:03Z");
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(str(kept[0]->event_xml->name), "ev");
}

// <close-session>: the reply sets close-done, the session ends without an error.
TEST_F(Session, CloseSession) {
    Peer peer([](Peer &p) {
        p.send(Peer::hello(true));
        std::string m, r;
        p.read_eom(m);
        if (!p.read_chunked(r)) return;
        p.send(Peer::chunk(Peer::reply(Peer::msg_id(r), "<ok/>")));
        // The peer never closes by itself after the ok; it waits, so the end of the connection has
        // to come from the manager.
        p.wait_closed();
    });
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
    ASSERT_EQ(send(o.scb, "<close-session/>"), 0);
    ASSERT_TRUE(run_until([&] { return closed.size() == 1; }));
    // The reply was delivered before the closed handler ran, so nothing more has to be waited for
    // here.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].kind, MGR_RPY_OK);
    EXPECT_EQ(o.scb->state, SES_STATE_CLOSED);
    // The control block is still readable at this point. Closing ends the traffic, while the
    // records stay until mgr_ses_free_session.
    EXPECT_TRUE(mgr_ses_get_mscb(o.scb)->closed_done);
    // Closed but not yet freed: its records stay, it takes no new request.
    EXPECT_EQ(mgr_rpc_new_request(o.scb), nullptr);
    EXPECT_EQ(mgr_rpc_new_raw_request(o.scb), nullptr);
    mgr_ses_free_session(o.sid);
}

// A reply callback may free its own session.
TEST_F(Session, FreeSessionInsideCallback) {
    Peer peer([](Peer &p) {
        p.send(Peer::hello(true));
        std::string m, r;
        p.read_eom(m);
        if (!p.read_chunked(r)) return;
        // the reply and more input behind it in one write
        p.send(Peer::chunk(Peer::reply(Peer::msg_id(r), "<ok/>")) + Peer::chunk(Peer::reply("99", "<ok/>")));
        p.wait_closed();
    });
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
    // The hook frees the session while its reply is still being dispatched, and finds it through
    // the control block it was handed.
    on_reply = [](ses_cb_t *scb, mgr_rpc_req_t *, mgr_rpc_rpy_t *) { mgr_ses_free_session(scb->sid); };
    ASSERT_EQ(send(o.scb, "<get/>"), 0);
    ASSERT_TRUE(run_until([&] { return replies.size() == 1; }));
    // A little more time in the loop brings out any work that was still queued for the freed
    // session. After this the test goes by the id alone and leaves o.scb untouched.
    run_until([] { return false; }, 100);
    EXPECT_EQ(mgr_ses_get_scb(o.sid), nullptr);
    EXPECT_TRUE(closed.empty());  // freed by the engine: no closed handler
}

struct Fault {
    const char *name;
    std::string after_hello;  // bytes the peer sends in answer to the first request
    // When false the peer keeps the connection open, so the close must be the manager's own
    // reaction to the bytes. When true the peer hangs up right after them.
    bool close_after;
    const char *error;        // expected text in the logged error
};

// Each fault closes its session with a clear error; a second session stays served.
TEST_F(Session, FaultsCloseOnlyTheirSession) {
    // The cases break different layers: text where a chunk header belongs, a sound chunk with
    // mismatched tags, a chunk that announces 500 bytes and delivers 17 before the close, and a
    // document type declaration, which is refused although it is well-formed XML.
    const Fault faults[] = {
        {"garbage", "this is not a chunk", false, "broken message framing"},
        {"bad xml", Peer::chunk("<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><a></b>"), false,
         "invalid XML"},
        {"truncated then closed", "\n#500\n<rpc-reply xmlns=", true, "closed the session"},
        {"doctype", Peer::chunk("<!DOCTYPE x [<!ENTITY e \"boom\">]><rpc-reply/>"), false, "invalid XML"},
    };
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.name);
        vtest::expect_logged_error(f.error);
        // The records are cleared for each fault, so the sizes of 1 below speak of this pass
        // alone.
        closed.clear();
        replies.clear();
        Peer bad([&](Peer &p) {
            p.send(Peer::hello(true));
            std::string m, r;
            p.read_eom(m);
            if (!p.read_chunked(r)) return;
            p.send(f.after_hello);
            if (f.close_after) {
                p.close_now();
                return;
            }
            p.wait_closed();
        });
        Peer good([](Peer &p) {
            p.send(Peer::hello(true));
            std::string m, r;
            p.read_eom(m);
            // The good session's request is sent only after the bad session has ended, so its peer
            // waits longer for it.
            if (!p.read_chunked(r, 8000)) return;
            p.send(Peer::chunk(Peer::reply(Peer::msg_id(r), "<ok/>")));
            p.wait_closed();
        });
        Open b = open(SES_TRANSPORT_TCP, "127.0.0.1", bad.port());
        Open g = open(SES_TRANSPORT_TCP, "127.0.0.1", good.port());
        ASSERT_EQ(b.scb->state, SES_STATE_READY);
        ASSERT_EQ(g.scb->state, SES_STATE_READY);
        ASSERT_EQ(send(b.scb, "<get/>"), 0);
        ASSERT_TRUE(run_until([&] { return closed.size() == 1; }));
        EXPECT_EQ(closed[0], b.sid);
        EXPECT_EQ(b.scb->state, SES_STATE_CLOSED);
        // The broken bytes must not have been delivered as a reply, not even as an error reply.
        EXPECT_TRUE(replies.empty());
        // The request the fault left unanswered heard the end, before the closed handler.
        ASSERT_EQ(dropped.size(), 1u);
        EXPECT_EQ(dropped[0].sid, b.sid);
        EXPECT_EQ(dropped[0].name, "get");
        // Cleared here because the next fault again expects exactly one dropped request.
        dropped.clear();
        ASSERT_EQ(send(g.scb, "<get/>"), 0);
        ASSERT_TRUE(run_until([&] { return replies.size() == 1; }));
        // The session opened beside the broken one still gets its answer, and under its own id.
        EXPECT_EQ(replies[0].sid, g.sid);
        mgr_ses_free_session(b.sid);
        mgr_ses_free_session(g.sid);
    }
}

TEST_F(Session, SilentPeerHitsHelloTimeout) {
    vtest::expect_logged_error("no hello from the server within 1 seconds");
    // The limit set for connecting also covers the wait for the server's hello, so one second is
    // enough to end this session.
    mgr_io_set_connect_timeout(1);
    // The peer accepts and says nothing, and it stays for up to four seconds so that the manager's
    // limit runs out first.
    Peer peer([](Peer &p) { p.wait_closed(4000); });
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
    ASSERT_EQ(o.res, 0);
    EXPECT_EQ(o.scb->state, SES_STATE_CLOSED);
    ASSERT_TRUE(run_until([&] { return closed.size() == 1; }));
}

TEST_F(Session, ConnectRefusedIsReported) {
    vtest::expect_logged_error("cannot connect to 127.0.0.1 port");
    // A port nobody listens on: bind one and close it again.
    uint16_t port;
    {
        // The script is empty because nobody will talk to this peer; the inner block ends its life
        // and thereby gives the port back.
        Peer p([](Peer &) {});
        port = p.port();
    }
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", port);
    // A refusal can be learned at once or later from the loop. In the late case a session exists
    // and ends as closed; in the immediate one open returns 315 and leaves no session behind.
    if (o.res == 0) {
        EXPECT_EQ(o.scb->state, SES_STATE_CLOSED);
        ASSERT_TRUE(run_until([&] { return closed.size() == 1; }));
    } else {
        EXPECT_EQ(o.res, 315);
        EXPECT_EQ(mgr_ses_get_scb(o.sid), nullptr);
    }
}

// A host name is looked up off the loop; the session then connects as with an address.
TEST_F(Session, HostNameIsResolved) {
    Peer peer([](Peer &p) {
        p.send(Peer::hello(true));
        std::string m;
        p.read_eom(m);
        p.wait_closed();
    });
    Open o = open(SES_TRANSPORT_TCP, "localhost", peer.port());
    ASSERT_EQ(o.res, 0);
    EXPECT_EQ(o.scb->state, SES_STATE_READY);
    // The peer address holds the numeric result of the lookup, not the name that was passed in.
    EXPECT_EQ(str(o.scb->peeraddr), "127.0.0.1");
}

TEST_F(Session, BadArguments) {
    struct Case {
        uint16_t transport;
        const char *host;
        const char *user;
        status_t want;
    };
    // 273 stands for a transport that is known but not supported; 258 covers an unknown transport
    // number, an empty host and, for SSH, an empty user name.
    const Case cases[] = {
        {SES_TRANSPORT_COAP, "h", "u", 273}, {99, "h", "u", 258},
        {SES_TRANSPORT_TCP, "", "u", 258},   {SES_TRANSPORT_SSH, "h", "", 258},
    };
    for (const Case &c : cases) {
        // Of the four cases just the unsupported transport announces an error in the log, so the
        // others must not register one.
        if (c.want == 273) vtest::expect_logged_error("is not supported");
        Open o = open(c.transport, c.host, 1, c.user, "", "", "", "", "", "", -1, 0, false);
        EXPECT_EQ(o.res, c.want) << c.transport;
        // Refused arguments leave nothing to free: there is no control block, and the id is 0.
        EXPECT_EQ(o.scb, nullptr);
        EXPECT_EQ(o.sid, 0u);
    }
}

// Direct TCP opens with the qorv-connect message before the hello.
TEST_F(Session, DirectTcpSendsQorvConnect) {
    std::string first;
    Peer peer([&](Peer &p) {
        // The peer holds back its hello until the connect message has come, which shows that the
        // manager sends it without waiting for the server.
        if (!p.read_eom(first)) return;
        p.send(Peer::hello(true));
        std::string m;
        p.read_eom(m);
        p.wait_closed();
    });
    Open o = open(SES_TRANSPORT_TCP_DIRECT, "127.0.0.1", peer.port(), "alice");
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    // The whole message is compared, so the order of the attributes, the blanks and the final
    // newline are all fixed. The user, the address and the port come from the call to open.
    EXPECT_EQ(first,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qorv-connect xmlns=\"urn:velorin:params:xml:ns:qorv-connect\" "
              "version=\"1\" user=\"alice\" address=\"127.0.0.1\" "
              "magic=\"k2r7m4qp9w3zt8vn6bh1cj5xd0fs7gl3yr9pk2mw8qt4vz6nb1hc5jx7ds0fg3lP9ra2\" "
              "protocol=\"netconf\" transport=\"netconf-tcp-qorv\" port=\"" +
                  std::to_string(peer.port()) + "\" />\n");
}

}  // namespace
}  // namespace mgrtest
