// Requests still waiting when their session closes: each caller hears the end once, with
// a reply that says the session is gone, before the closed handler runs; a caller that
// frees the session from that callback ends the others quietly; a session its owner frees
// or cleans runs no callback.

#include <map>

#include "mgr_fixture.h"
#include "scripted_peer.h"
#include "test_support/log_check.h"

namespace mgrtest {
namespace {

using Peer = ScriptedPeer;

class SessionClose : public MgrTest {
protected:
    // Requests sent before the handler ran, per closed session.
    static inline std::map<ses_id_t, size_t> dropped_at_close;

    void SetUp() override {
        MgrTest::SetUp();
        dropped_at_close.clear();
        mgr_set_ses_closed_handler([](ses_id_t sid) {
            current->closed.push_back(sid);
            dropped_at_close[sid] = current->dropped.size();
        });
    }

    // A peer that takes 'count' requests, answers none and then goes away.
    static Peer::Script take_and_leave(int count) {
        return [count](Peer &p) {
            p.send(Peer::hello(true));
            std::string m, r;
            p.read_eom(m);
            for (int i = 0; i < count; ++i) {
                if (!p.read_chunked(r)) return;
            }
            p.close_now();
        };
    }

    void passes(int n) {
        for (int i = 0; i < n; ++i) {
            mgr_io_step_t step{};
            mgr_io_run_one(false, &step);
        }
    }
};

TEST_F(SessionClose, EveryQueuedRequestHearsTheEndOnce) {
    vtest::expect_logged_error("closed the session");
    Peer peer(take_and_leave(3));
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    ASSERT_EQ(send(o.scb, "<get/>"), 0);
    ASSERT_EQ(send(o.scb, kGetConfig), 0);
    ASSERT_EQ(send(o.scb, "<lock><target><running/></target></lock>"), 0);
    ASSERT_TRUE(run_until([&] { return !closed.empty(); }));
    EXPECT_EQ(closed, std::vector<ses_id_t>{o.sid});
    EXPECT_EQ(dropped_at_close[o.sid], 3u);  // all of them before the closed handler
    ASSERT_EQ(dropped.size(), 3u);
    const char *names[] = {"get", "get-config", "lock"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(dropped[i].sid, o.sid);
        EXPECT_EQ(dropped[i].name, names[i]);
        EXPECT_TRUE(dropped[i].anyerrors);
        EXPECT_FALSE(dropped[i].has_value);
    }
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(mgr_ses_get_mscb(o.scb)->reqQ_count, 0u);
    passes(5);
    EXPECT_EQ(dropped.size(), 3u);  // once each
    EXPECT_EQ(closed.size(), 1u);
    mgr_ses_free_session(o.sid);
}

// The first callback frees its session: the requests behind it are freed without a
// callback (the sanitizer build checks nothing leaks) and no closed handler follows.
TEST_F(SessionClose, CallbackFreeingTheSessionEndsTheRestQuietly) {
    vtest::expect_logged_error("closed the session");
    Peer peer(take_and_leave(2));
    Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
    ASSERT_EQ(o.scb->state, SES_STATE_READY);
    on_reply = [](ses_cb_t *scb, mgr_rpc_req_t *, mgr_rpc_rpy_t *) { mgr_ses_free_session(scb->sid); };
    ASSERT_EQ(send(o.scb, "<get/>"), 0);
    ASSERT_EQ(send(o.scb, kGetConfig), 0);
    ASSERT_TRUE(run_until([&] { return !dropped.empty(); }));
    passes(5);
    EXPECT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].name, "get");
    EXPECT_TRUE(closed.empty());
    EXPECT_EQ(mgr_ses_get_scb(o.sid), nullptr);
}

// Ended by its owner, a session's requests go without callbacks: freed at once, or
// cleaned from the queue and then closed by the peer.
TEST_F(SessionClose, OwnerEndedRequestsRunNoCallback) {
    for (bool clean : {false, true}) {
        SCOPED_TRACE(clean ? "cleaned, then the peer leaves" : "session freed");
        closed.clear();
        if (clean) vtest::expect_logged_error("closed the session");
        Peer peer(take_and_leave(1));
        Open o = open(SES_TRANSPORT_TCP, "127.0.0.1", peer.port());
        ASSERT_EQ(o.scb->state, SES_STATE_READY);
        ASSERT_EQ(send(o.scb, "<get/>"), 0);
        if (clean) {
            mgr_rpc_clean_requestQ(&mgr_ses_get_mscb(o.scb)->reqQ);
            // Positive control: the close itself is seen.
            ASSERT_TRUE(run_until([&] { return !closed.empty(); }));
            mgr_ses_free_session(o.sid);
        } else {
            mgr_ses_free_session(o.sid);
            passes(5);
        }
        EXPECT_TRUE(dropped.empty());
        EXPECT_TRUE(replies.empty());
    }
}

}  // namespace
}  // namespace mgrtest
