// SSH keyboard-interactive login against the NETCONF test server: the session's password
// answers the server's "Password: " question, also after another method was refused on
// the same connection.

#include "mgr_fixture.h"
#include "test_netconf_server.h"
#include "test_support/log_check.h"

namespace mgrtest {
namespace {

using velorin::testing::NetconfServer;
using velorin::testing::NetconfServerOptions;

struct Offer {
    const char *name;
    bool password, publickey;  // offered besides keyboard-interactive
    bool key_authorized;       // the client key would be accepted for public-key login
};

class SshKbdint : public MgrTest {
protected:
    NetconfServer server;

    void start(const Offer &offer) {
        NetconfServerOptions o;
        o.kbdint_login = true;
        o.password_login = offer.password;
        o.publickey_login = offer.publickey;
        o.authorize_client_key = offer.key_authorized;
        std::string err;
        ASSERT_TRUE(server.start(o, &err)) << err;
    }

    // The key pair is always given; whether it may be used depends on the offer.
    Open login(const std::string &password) {
        return open(SES_TRANSPORT_SSH, "127.0.0.1", static_cast<uint16_t>(server.ssh_port()), server.user(),
                    password, server.client_public_key(), server.client_key());
    }

    Reply get_config(ses_cb_t *scb) { return call(scb, kGetConfig); }
};

TEST_F(SshKbdint, PasswordAnswersThePromptAndTheHelloArrives) {
    const Offer offers[] = {
        {"keyboard-interactive only", false, false, false},
        {"public key refused first", false, true, false},
    };
    for (const Offer &offer : offers) {
        SCOPED_TRACE(offer.name);
        start(offer);
        Open o = login(server.password());
        ASSERT_EQ(o.res, 0);
        ASSERT_EQ(o.scb->state, SES_STATE_READY);
        mgr_scb_t *mscb = mgr_ses_get_mscb(o.scb);
        EXPECT_GT(mscb->server_sid, 0u);
        EXPECT_GT(dlq_count(&mscb->caplist.modcapQ), 0u);
        Reply r = get_config(o.scb);
        EXPECT_EQ(r.kind, MGR_RPY_DATA);
        EXPECT_GT(r.data_nodes, 5u);
        EXPECT_EQ(vtest::logged_text().find(server.password()), std::string::npos);
        mgr_ses_free_session(o.sid);
        EXPECT_EQ(server.stop(), 0);
    }
}

TEST_F(SshKbdint, WrongPasswordClosesOnlyThatSession) {
    const struct {
        Offer offer;
        const char *error;
    } cases[] = {
        {{"keyboard-interactive only", false, false, false},
         "authentication failed for user 'velorin' (tried keyboard-interactive)"},
        {{"password refused first", true, false, false},
         "authentication failed for user 'velorin' (tried password, keyboard-interactive)"},
    };
    const std::string wrong = "not-the-password";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.offer.name);
        start(c.offer);
        closed.clear();
        Open good = login(server.password());
        ASSERT_EQ(good.scb->state, SES_STATE_READY);

        vtest::expect_logged_error(c.error);
        Open bad = login(wrong);
        ASSERT_EQ(bad.res, 0);
        EXPECT_EQ(bad.scb->state, SES_STATE_CLOSED);
        ASSERT_TRUE(run_until([&] { return closed.size() == 1; }));
        EXPECT_EQ(closed[0], bad.sid);
        EXPECT_EQ(vtest::logged_text().find(wrong), std::string::npos);

        // The loop goes on serving: the first session still answers, a new one gets in.
        EXPECT_EQ(get_config(good.scb).kind, MGR_RPY_DATA);
        Open again = login(server.password());
        ASSERT_EQ(again.scb->state, SES_STATE_READY);
        EXPECT_EQ(get_config(again.scb).kind, MGR_RPY_DATA);
        EXPECT_EQ(closed.size(), 1u);
        mgr_ses_free_session(good.sid);
        mgr_ses_free_session(again.sid);
        EXPECT_EQ(server.stop(), 0);
    }
}

}  // namespace
}  // namespace mgrtest
