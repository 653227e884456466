// Subscriptions against the test server in its RFC 8639 mode: one removed while its start
// request is out is stopped once the reply names it; the started flag stays while another
// subscription runs; the displays show what the server offers and what runs.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "mgr/mgr_not.h"
#include "pemb/tessor_subscribe.h"
#include "sessions_fixture.h"

namespace {


class Subscribe : public stest::SessionsTest {
protected:
    void SetUp() override {
        stest::SessionsTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(start_logged_server({"--subscribed-notifications"}));
        ASSERT_NE(open_session(), nullptr);
        ses_cb_t *scb = session_cb_get_scb(session_cb_);
        ASSERT_NE(scb, nullptr);
        pemb_subscribe_set_caps(server_cb_, session_cb_, scb);
        ASSERT_TRUE(session_cb_->subscribe_caps.dynamic);
        ASSERT_TRUE(session_cb_->subscribe_caps.delete_sub);
    }

    static size_t count(const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }

    // Starts a stream subscription and waits for its reply.
    void started(const char *filter) {
        ASSERT_EQ(pemb_subscribe_add_stream(server_cb_, session_cb_, X("NETCONF"), X(filter),
                                            nullptr, nullptr),
                  STATUS_OK);
        ASSERT_TRUE(run_until([&] { return session_cb_->pending_subscription == nullptr && idle(); }));
    }

    // The reply is in and the session takes the next request.
    bool idle() const {
        return session_cb_->command_mode == CMD_MODE_NONE && session_cb_->state == MGR_STATE_READY;
    }
};

TEST_F(Subscribe, RemovedWhilePendingIsStoppedOnceTheReplyNamesIt) {
    struct Case {
        const char *name;
        bool old_kind;       // RFC 5277 create-subscription instead of establish-subscription
        const char *start;   // start request element
        const char *stop;    // the stop that must follow
    } cases[] = {
        {"establish-subscription", false, "<establish-subscription", "<id>"},
        {"create-subscription", true, "<create-subscription", "<cancel-subscription"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        session_cb_->subscribe_caps.dynamic = !c.old_kind;
        const size_t starts = count(requests(), c.start);
        const size_t stops = count(requests(), c.old_kind ? c.stop : "<delete-subscription");
        ASSERT_EQ(pemb_subscribe_add_stream(server_cb_, session_cb_, X("NETCONF"), nullptr,
                                            nullptr, nullptr),
                  STATUS_OK);
        ASSERT_NE(session_cb_->pending_subscription, nullptr);
        EXPECT_TRUE(session_cb_->notifs_started);
        // Removed before the reply: off the list at once, nothing sent yet.
        EXPECT_EQ(pemb_subscribe_remove_stream(server_cb_, session_cb_, X("NETCONF"), nullptr),
                  STATUS_OK);
        EXPECT_TRUE(dlq_empty(&session_cb_->subscriptionQ));
        EXPECT_FALSE(session_cb_->notifs_started);
        // The start arrives, then the reply brings the stop for what the server started.
        EXPECT_TRUE(run_until([&] {
            const std::string log = requests();
            return count(log, c.old_kind ? c.stop : "<delete-subscription") > stops &&
                   session_cb_->pending_subscription == nullptr && idle();
        }));
        const std::string log = requests();
        EXPECT_EQ(count(log, c.start), starts + 1);
        if (!c.old_kind) {
            // The id of the stop is the one the server gave.
            const size_t at = log.rfind("<delete-subscription");
            ASSERT_NE(at, std::string::npos);
            EXPECT_NE(log.find("<id>", at), std::string::npos);
            EXPECT_EQ(log.find("<id>0</id>", at), std::string::npos);
        }
    }
    // Nothing is left behind: a new subscription is not refused as pending.
    session_cb_->subscribe_caps.dynamic = true;
    started(nullptr);
    EXPECT_FALSE(dlq_empty(&session_cb_->subscriptionQ));
}

// A periodic datastore subscription: its updates reach the session's event log, and on a
// server with on-change the request asked for them on change unless told otherwise.
TEST_F(Subscribe, DatastoreUpdatesReachTheEventLog) {
    ASSERT_EQ(pemb_subscribe_add_data(server_cb_, session_cb_, X("running"),
                                      X("/ietf-interfaces:interfaces"), nullptr, nullptr, false,
                                      10),
              STATUS_OK);
    ASSERT_TRUE(run_until([&] { return !dlq_empty(&session_cb_->notif_eventlogQ); }));
    auto *msg = static_cast<mgr_not_msg_t *>(dlq_firstEntry(&session_cb_->notif_eventlogQ));
    ASSERT_NE(msg->event_name, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(msg->event_name), "push-update");
    const auto *sub = static_cast<subscribe_cb_t *>(dlq_firstEntry(&session_cb_->subscriptionQ));
    ASSERT_NE(sub, nullptr);
    EXPECT_FALSE(sub->on_change);
    EXPECT_EQ(sub->state, SUBSCRIBE_STATE_ACTIVE);
    EXPECT_NE(sub->subscription_id, 0u);
}

// A start whose reply is abandoned (break, time-out) leaves nothing pending behind.
TEST_F(Subscribe, AbandonedStartLeavesNothingPending) {
    ASSERT_EQ(pemb_subscribe_add_stream(server_cb_, session_cb_, X("NETCONF"), nullptr, nullptr,
                                        nullptr),
              STATUS_OK);
    // Positive control: while it is pending, another start is refused.
    EXPECT_EQ(pemb_subscribe_add_stream(server_cb_, session_cb_, X("NETCONF"), X("/a"), nullptr,
                                        nullptr),
              STATUS_RESOURCE_IN_USE);
    vtest::clear_logged_text();
    pemb_subscribe_drop_pending(session_cb_);
    EXPECT_NE(vtest::logged_text().find("got no reply"), std::string::npos);
    EXPECT_EQ(session_cb_->pending_subscription, nullptr);
    EXPECT_TRUE(dlq_empty(&session_cb_->subscriptionQ));
    EXPECT_FALSE(session_cb_->notifs_started);
    // The late reply changes nothing; a new start goes out.
    ASSERT_TRUE(run_until([&] { return idle(); }));
    EXPECT_TRUE(dlq_empty(&session_cb_->subscriptionQ));
    started("/a");
}

TEST_F(Subscribe, StartedFlagStaysWhileAnotherRunsAndDisplaysShowThem) {
    started(nullptr);
    started("/velorin-test:test-event");
    vtest::clear_logged_text();
    pemb_subscribe_show_subs(server_cb_, session_cb_, 2);
    pemb_subscribe_show_caps(server_cb_, session_cb_, 2);
    const std::string shown = vtest::logged_text();
    for (const char *text : {"Subscription 2:", "Filter: /velorin-test:test-event",
                             "Type: New Dynamic (RFC 8639)", "State: active",
                             "New Subscriptions (RFC 8639): yes", "On-Change: yes",
                             "Encodings: XML JSON"}) {
        EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
    }
    EXPECT_EQ(shown.find("ID: none"), std::string::npos) << shown;
    // One stops, the other still runs: the flag stays.
    EXPECT_EQ(pemb_subscribe_remove_stream(server_cb_, session_cb_, X("NETCONF"), nullptr),
              STATUS_OK);
    EXPECT_TRUE(session_cb_->notifs_started);
    ASSERT_TRUE(run_until([&] { return idle(); }));
    EXPECT_EQ(pemb_subscribe_remove_stream(server_cb_, session_cb_, X("NETCONF"),
                                           X("/velorin-test:test-event")),
              STATUS_OK);
    EXPECT_FALSE(session_cb_->notifs_started);
    ASSERT_TRUE(run_until([&] { return count(requests(), "<delete-subscription") == 2; }));
}

// The words that started a datastore subscription end it: without datastore= the data
// alone names it, whatever its datastore; when it names several, the datastores are
// listed and nothing is stopped.
TEST_F(Subscribe, UnsubscribeByDataAloneEndsItsSubscription) {
    struct Step {
        const char *line;
        status_t res;
        const char *logged;   // the error logged, nullptr: none
        size_t stops;         // delete-subscription requests sent so far
    } steps[] = {
        {"subscribe data=/ietf-interfaces:interfaces datastore=running on-change=true",
         STATUS_OK, nullptr, 0},
        {"unsubscribe data=/ietf-interfaces:interfaces", STATUS_OK, nullptr, 1},
        {"unsubscribe data=/ietf-interfaces:interfaces", STATUS_NOT_FOUND,
         "unsubscribe failed (not found)", 1},
        {"subscribe data=/ietf-interfaces:interfaces datastore=running on-change=true",
         STATUS_OK, nullptr, 1},
        {"subscribe data=/ietf-interfaces:interfaces on-change=false refresh-rate=500",
         STATUS_OK, nullptr, 1},
        {"unsubscribe data=/ietf-interfaces:interfaces", STATUS_MULTIPLE_MATCHES_FOUND,
         "watch the datastores running, operational: name one with datastore=", 1},
        {"unsubscribe data=/ietf-interfaces:interfaces datastore=operational", STATUS_OK,
         nullptr, 2},
        {"unsubscribe data=/ietf-interfaces:interfaces", STATUS_OK, nullptr, 3},
    };
    const size_t stops = count(requests(), "<delete-subscription");
    for (const Step &step : steps) {
        SCOPED_TRACE(step.line);
        vtest::clear_logged_text();
        if (step.logged != nullptr) {
            vtest::expect_logged_error(step.logged);
        }
        EXPECT_EQ(run(step.line), step.res);
        ASSERT_TRUE(run_until([&] {
            return session_cb_->pending_subscription == nullptr && idle() &&
                   count(requests(), "<delete-subscription") == stops + step.stops;
        }));
    }
    EXPECT_TRUE(dlq_empty(&session_cb_->subscriptionQ));
}

// An RFC 5277 subscription on a server without cancel-subscription runs until the session
// ends: unsubscribe says so and keeps it listed, whether it runs or is still starting.
TEST_F(Subscribe, OldKindWithoutCancelStaysListedAndSaysHowItEnds) {
    session_cb_->subscribe_caps.dynamic = false;
    session_cb_->subscribe_caps.cancel = false;
    ASSERT_TRUE(session_cb_->subscribe_caps.old_notifs);
    const size_t cancels = count(requests(), "<cancel-subscription");
    ASSERT_EQ(pemb_subscribe_add_stream(server_cb_, session_cb_, X("NETCONF"), nullptr, nullptr,
                                        nullptr),
              STATUS_OK);
    for (const char *phase : {"pending", "active"}) {
        SCOPED_TRACE(phase);
        vtest::expect_logged_error("'close-session' ends it");
        EXPECT_EQ(pemb_subscribe_remove_stream(server_cb_, session_cb_, X("NETCONF"), nullptr),
                  STATUS_OPERATION_NOT_SUPPORTED);
        ASSERT_FALSE(dlq_empty(&session_cb_->subscriptionQ));
        EXPECT_TRUE(session_cb_->notifs_started);
        ASSERT_TRUE(run_until([&] { return session_cb_->pending_subscription == nullptr && idle(); }));
    }
    const auto *sub = static_cast<subscribe_cb_t *>(dlq_firstEntry(&session_cb_->subscriptionQ));
    EXPECT_EQ(sub->state, SUBSCRIBE_STATE_ACTIVE);
    EXPECT_EQ(count(requests(), "<cancel-subscription"), cancels);
    // With the operation it ends as before.
    session_cb_->subscribe_caps.cancel = true;
    EXPECT_EQ(pemb_subscribe_remove_stream(server_cb_, session_cb_, X("NETCONF"), nullptr),
              STATUS_OK);
    EXPECT_TRUE(run_until([&] { return count(requests(), "<cancel-subscription") == cancels + 1; }));
}

// On change, the period went out as the dampening period: no refresh rate is shown.
TEST_F(Subscribe, OnChangeShowsItsDampeningPeriodNotARate) {
    ASSERT_EQ(pemb_subscribe_add_data(server_cb_, session_cb_, X("running"),
                                      X("/ietf-interfaces:interfaces"), nullptr, nullptr, true,
                                      25),
              STATUS_OK);
    ASSERT_TRUE(run_until([&] { return session_cb_->pending_subscription == nullptr && idle(); }));
    vtest::clear_logged_text();
    pemb_subscribe_show_subs(server_cb_, session_cb_, 2);
    const std::string shown = vtest::logged_text();
    EXPECT_NE(shown.find("On-Change: yes"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Dampening Period: 25 centiseconds"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Refresh Rate"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Type: New Dynamic (RFC 8639)"), std::string::npos) << shown;
}

}  // namespace
