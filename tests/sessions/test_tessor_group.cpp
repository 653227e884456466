// Session groups: the member rules as a table, the connect status, the sessions file's
// group entries read and written back, and the links between profiles and groups when
// members are removed, groups deleted and replaced by a load.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mgr/mgr_io.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_config.h"
#include "pemb/tessor_connect.h"
#include "pemb/tessor_devices.h"
#include "pemb/tessor_get.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_profile_store.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_sessions.h"
#include "qorv/cap.h"
#include "qorv/obj.h"
#include "qorv/qorv_core.h"
#include "qorv/val.h"
#include "sessions_fixture.h"

namespace {


class GroupTest : public stest::SessionsTest {
protected:
    session_cfg_t *profile(const char *name) {
        status_t res = STATUS_OK;
        session_cfg_t *cfg = new_session_cfg_cli(X(name), X("h"), X("u"), nullptr, nullptr,
                                                 nullptr, true, nullptr, nullptr, nullptr, 0,
                                                 1u << QORV_PROTO_NETCONF11, nullptr, &res);
        EXPECT_NE(cfg, nullptr);
        if (cfg != nullptr) {
            dlq_enque(cfg, &server_cb_->session_cfgQ);
        }
        return cfg;
    }

    // A group of the given members, queued, each member's profile linked to it.
    group_session_t *group(const char *name, const std::vector<const char *> &members) {
        status_t res = STATUS_OK;
        group_session_t *g = group_new(X(name), &res);
        EXPECT_NE(g, nullptr);
        for (const char *m : members) {
            group_member_t *member = static_cast<group_member_t *>(calloc(1, sizeof(*member)));
            member->name = xml_strdup(X(m));
            dlq_enque(member, &g->sessionQ);
            g->session_count++;
            if (session_cfg_t *cfg = find_session_cfg(server_cb_, X(m))) {
                cfg->group = g;
            }
        }
        dlq_enque(g, &get_group_context(server_cb_)->groupQ);
        return g;
    }

    // A session record for the profile in the given state (5: connected and idle).
    session_cb_t *session(const char *name, uint32_t state) {
        session_cfg_t *cfg = find_session_cfg(server_cb_, X(name));
        session_cb_t *scb = add_session_cb(server_cb_, cfg);
        EXPECT_NE(scb, nullptr);
        if (scb != nullptr) {
            scb->state = state;
            made_.push_back(scb);
        }
        return scb;
    }

    // The sessions of the given server profiles, their connects started, in order.
    std::vector<session_cb_t *> connect_members(const std::vector<const char *> &names) {
        std::vector<session_cb_t *> members;
        for (const char *name : names) {
            session_cfg_t *cfg = find_session_cfg(server_cb_, X(name));
            session_cb_t *scb = add_session_cb(server_cb_, cfg);
            EXPECT_NE(scb, nullptr);
            if (scb != nullptr) {
                EXPECT_EQ(create_session(server_cb_, scb, cfg), STATUS_OK);
            }
            members.push_back(scb);
        }
        return members;
    }

    // Group g of m1 and m2 on the test server, both connected and idle: {m1, m2}.
    std::vector<session_cb_t *> two_members_up() {
        start_server();
        if (HasFatalFailure()) {
            return {};
        }
        for (const char *name : {"m1", "m2"}) {
            EXPECT_NE(server_profile(name), nullptr);
        }
        group("g", {"m1", "m2"});
        const std::vector<session_cb_t *> members = connect_members({"m1", "m2"});
        if (HasFailure()) {
            return members;
        }
        EXPECT_TRUE(run_until([&] {
            return members[0]->state == MGR_STATE_READY && members[1]->state == MGR_STATE_READY;
        }));
        return members;
    }

    void TearDown() override {
        // The fake connected records are set back so that they are freed as idle ones.
        for (session_cb_t *scb : made_) {
            scb->state = MGR_STATE_IDLE;
        }
        stest::SessionsTest::TearDown();
    }

    std::string path(const char *name) { return (root_ / name).string(); }

    static std::string read(const std::string &file) {
        std::ifstream in(file);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::vector<session_cb_t *> made_;
};

constexpr status_t k323 = STATUS_RESTRICTION_NOT_ALLOWED_FOR_THIS_TYPE;

// One row per group shape: what starting, stopping and deleting one member alone gives.
TEST_F(GroupTest, MemberRules) {
    const struct {
        const char *what;
        bool missing_ok, missing_connect_ok, lost_ok;
        int members;
        bool connected;             // the first member's session is up
        status_t start, stop, allowed_to_stop, del;
    } cases[] = {
        {"two members, no flags", false, false, false, 2, false, k323, k323, k323, k323},
        {"one member", false, false, false, 1, false, STATUS_OK, k323, k323, k323},
        {"missing-connect-ok alone", false, true, false, 2, false, k323, k323, STATUS_OK, k323},
        {"missing-connect-ok and lost-ok", false, true, true, 2, false, STATUS_OK, k323,
         STATUS_OK, k323},
        {"missing-ok, not connected", true, false, false, 2, false, k323, k323, k323, STATUS_OK},
        {"missing-ok, connected", true, false, false, 2, true, k323, k323, k323, k323},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        profile("m1");
        profile("m2");
        group_session_t *g = group("g", c.members == 2 ? std::vector<const char *>{"m1", "m2"}
                                                       : std::vector<const char *>{"m1"});
        g->missing_ok = c.missing_ok;
        g->missing_connect_ok = c.missing_connect_ok;
        g->lost_ok = c.lost_ok;
        if (c.connected) {
            session("m1", MGR_STATE_READY);
        }
        // The refusals say why.
        if (c.start != STATUS_OK) {
            vtest::expect_logged_error("The session m1 is in the group g.");
            vtest::expect_logged_error("Use group connect command for this session.");
        }
        vtest::expect_logged_error("Session m1 is in the group g.");
        if (c.connected) {
            vtest::expect_logged_error("session m1 is configured in group g");
            vtest::expect_logged_error("session m1 is configured in group g");
        }
        if (c.del != STATUS_OK) {
            vtest::expect_logged_error("cannot delete session 'm1' because it is restricted");
        }
        EXPECT_EQ(check_start_sesion_cmd_limit(server_cb_, X("m1")), c.start);
        EXPECT_EQ(check_stop_sesion_cmd_limit(server_cb_, X("m1")), c.stop);
        EXPECT_EQ(check_session_is_allowed_to_stop(server_cb_, X("m1")), c.allowed_to_stop);
        EXPECT_EQ(check_group_allows_delete(server_cb_, X("m1")), c.del);
        EXPECT_EQ(delete_session_cfg(server_cb_, X("m1"), false),
                  c.del == STATUS_OK ? STATUS_OK : STATUS_OPERATION_FAILED);
        // Clean slate for the next row.
        for (session_cb_t *scb : made_) {
            scb->state = MGR_STATE_IDLE;
            delete_one_session_cb(server_cb_, scb);
        }
        made_.clear();
        group_session_cleanup(server_cb_);
        group_session_init(server_cb_);
        for (const char *n : {"m1", "m2"}) {
            if (session_cfg_t *cfg = find_session_cfg(server_cb_, X(n))) {
                EXPECT_EQ(cfg->group, nullptr);
                remove_session_cfg(cfg);
            }
        }
    }
    // A name without a profile, and a profile outside any group.
    vtest::expect_logged_error("saved session 'nosuch' not found");
    EXPECT_EQ(check_start_sesion_cmd_limit(server_cb_, X("nosuch")), STATUS_INVALID_VALUE);
    profile("solo");
    EXPECT_EQ(check_start_sesion_cmd_limit(server_cb_, X("solo")), STATUS_OK);
    EXPECT_EQ(check_stop_sesion_cmd_limit(server_cb_, X("solo")), STATUS_OK);
}

// Not, partly and fully connected; the connected member found for "session set-current";
// close-session refused for a member.
TEST_F(GroupTest, ConnectStatusAndCommandLimit) {
    profile("a");
    profile("b");
    profile("c");
    group_session_t *g = group("g", {"a", "b", "c"});
    EXPECT_EQ(get_group_connect_status(server_cb_, g), 0u);
    EXPECT_FALSE(is_group_connected(server_cb_, g));
    EXPECT_EQ(find_a_sescb_connected_in_group(server_cb_, g), nullptr);
    // The first member in its bring-up: a look at the status keeps the connect going;
    // with nothing in progress it ends.
    session_cb_t *a = session("a", MGR_STATE_BRINGUP);
    g->connecting = true;
    EXPECT_EQ(get_group_connect_status(server_cb_, g), 0u);
    EXPECT_TRUE(g->connecting);
    a->state = MGR_STATE_IDLE;
    EXPECT_EQ(get_group_connect_status(server_cb_, g), 0u);
    EXPECT_FALSE(g->connecting);
    a->state = MGR_STATE_READY;
    session_cb_t *b = session("b", MGR_STATE_IDLE);
    EXPECT_EQ(get_group_connect_status(server_cb_, g), 1u);
    EXPECT_EQ(g->connected_count, 1u);
    // A member with an unconnected session: not connected as a group.
    EXPECT_FALSE(is_group_connected(server_cb_, g));
    EXPECT_EQ(find_a_sescb_connected_in_group(server_cb_, g), a);
    b->state = MGR_STATE_READY;
    EXPECT_TRUE(is_group_connected(server_cb_, g));
    EXPECT_EQ(find_a_sescb_connected_in_group(server_cb_, g), b);
    // "c" has no session: still partly connected by count.
    g->connecting = true;
    EXPECT_EQ(check_ok_to_connect_group(server_cb_, get_group_context(server_cb_), g),
              STATUS_RESOURCE_IN_USE);
    session("c", MGR_STATE_READY);
    EXPECT_EQ(get_group_connect_status(server_cb_, g), 2u);
    EXPECT_FALSE(g->connecting);
    // A deleted member's profile no longer counts: still fully connected.
    vtest::expect_logged_error("configured in group");
    EXPECT_EQ(check_group_allows_delete(server_cb_, X("c")), k323);

    vtest::expect_logged_error("The session a is in  group g.");
    vtest::expect_logged_error("The command is not supported in group");
    EXPECT_EQ(check_group_command_limit(server_cb_, X("close-session"), a), k323);
    EXPECT_EQ(check_group_command_limit(server_cb_, X("get-config"), a), STATUS_OK);
    EXPECT_EQ(check_group_command_limit(server_cb_, X("close-session"), nullptr),
              STATUS_INVALID_VALUE);

    // set_cur_group names a group that must exist.
    vtest::expect_logged_error("group 'nosuch' not found");
    EXPECT_EQ(set_cur_group(server_cb_, a, X("nosuch")), STATUS_NOT_FOUND);
    EXPECT_EQ(set_cur_group(server_cb_, a, X("g")), STATUS_OK);
    EXPECT_EQ(get_group_context(server_cb_)->cur_group, g);

    // A connected group is not deleted, and says so by its status.
    vtest::expect_logged_error("cannot delete group 'g' because it is active");
    EXPECT_EQ(do_group_delete(server_cb_, get_group_context(server_cb_), X("g")),
              STATUS_OPERATION_FAILED);
    EXPECT_EQ(find_group_for_this_name(server_cb_, X("g")), g);
    EXPECT_EQ(find_session_cfg(server_cb_, X("a"))->group, g);
}

// The kept count follows a member's real connect and its close by the server, without a
// recount in between.
TEST_F(GroupTest, ConnectedCountFollowsAMembersConnectAndClose) {
    start_server();
    ASSERT_FALSE(HasFatalFailure());
    session_cfg_t *cfg = server_profile("m");
    ASSERT_NE(cfg, nullptr);
    profile("other");
    group_session_t *g = group("g", {"m", "other"});
    session_cb_t *m = add_session_cb(server_cb_, cfg);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(g->connected_count, 0u);   // never counted yet

    ASSERT_EQ(create_session(server_cb_, m, cfg), STATUS_OK);
    EXPECT_EQ(g->connected_count, 1u);
    EXPECT_TRUE(run_until([&] { return m->state == MGR_STATE_READY; }));
    EXPECT_EQ(g->connected_count, 1u);

    vtest::expect_logged_error("the server closed the session");
    server_.stop();
    // The closed session's record may go with the clean-up: looked up by name.
    EXPECT_TRUE(run_until([&] {
        session_cb_t *left = find_session_cb(server_cb_, X("m"));
        return left == nullptr || left->mgr_sid == 0;
    }));
    EXPECT_EQ(g->connected_count, 0u);
}

// The counts read the members as they are at each look, also when the list was changed
// in place after an earlier look: an entry added, a name given twice.
TEST_F(GroupTest, CountsFollowAMemberListChangedInPlace) {
    profile("a");
    profile("b");
    group_session_t *g = group("g", {"a"});
    session("a", MGR_STATE_READY);
    session_cb_t *b = session("b", MGR_STATE_READY);
    EXPECT_EQ(get_group_connect_status(server_cb_, g), 2u);
    EXPECT_EQ(g->connected_count, 1u);
    EXPECT_EQ(g->session_count, 1u);
    const struct {
        const char *added;
        uint32_t entries;
    } steps[] = {{"b", 2}, {"a", 3}, {"nosuch", 3}};
    for (const auto &step : steps) {
        auto *member = static_cast<group_member_t *>(calloc(1, sizeof(group_member_t)));
        member->name = xml_strdup(X(step.added));
        dlq_enque(member, &g->sessionQ);
        EXPECT_EQ(get_group_connect_status(server_cb_, g), 2u) << step.added;
        EXPECT_EQ(g->connected_count, step.entries) << step.added;
        EXPECT_EQ(g->session_count, step.entries) << step.added;
    }
    // A member coming down is counted at once, by the status and by the kept count.
    b->state = MGR_STATE_IDLE;
    EXPECT_EQ(get_group_connect_status(server_cb_, g), 1u);
    EXPECT_EQ(g->connected_count, 2u);
    ASSERT_EQ(update_group_connected_count(server_cb_, b, false), STATUS_OK);
    EXPECT_EQ(g->connected_count, 2u);
}

// A group connect over a real server brings its members up one after the other: each
// member's bring-up starts the next, and the chain ends with every member up.
TEST_F(GroupTest, ConnectChainBringsEveryMemberUp) {
    start_server();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<const char *> names = {"m1", "m2", "m3", "m4"};
    for (const char *name : names) {
        ASSERT_NE(server_profile(name), nullptr);
    }
    group_session_t *g = group("g", names);
    ASSERT_EQ(connect_group(server_cb_, get_group_context(server_cb_), g), STATUS_OK);
    EXPECT_TRUE(g->connecting);
    EXPECT_TRUE(run_until([&] { return !g->connecting; }));
    EXPECT_EQ(get_group_connect_status(server_cb_, g), 2u);
    EXPECT_EQ(g->connected_count, names.size());
    for (const char *name : names) {
        session_cb_t *scb = find_session_cb(server_cb_, X(name));
        ASSERT_NE(scb, nullptr) << name;
        EXPECT_TRUE(session_connected(scb)) << name;
    }
}

// A typed retrieval of a member goes to every member of its group, each copy on the
// member's own session. A member whose copy cannot go out (here one still in its
// bring-up) ends the fan-out: the members after it are skipped and named, a member that
// is not connected is named too, and the command fails with the first failure's status.
TEST_F(GroupTest, ReadFansOutAndStopsAfterAFailedMember) {
    start_server();
    ASSERT_FALSE(HasFatalFailure());
    auto start = [&](const char *name) {
        session_cfg_t *cfg = find_session_cfg(server_cb_, X(name));
        session_cb_t *scb = add_session_cb(server_cb_, cfg);
        EXPECT_NE(scb, nullptr);
        EXPECT_EQ(create_session(server_cb_, scb, cfg), STATUS_OK);
        return scb;
    };
    for (const char *name : {"m1", "m2", "m3", "m4", "m5"}) {
        ASSERT_NE(server_profile(name), nullptr);
    }
    group("g", {"m1", "m2", "m3", "m4", "m5"});
    session_cb_t *m1 = start("m1");
    session_cb_t *m2 = start("m2");
    session_cb_t *m4 = start("m4");
    ASSERT_TRUE(run_until([&] {
        return m1->state == MGR_STATE_READY && m2->state == MGR_STATE_READY &&
               m4->state == MGR_STATE_READY;
    }));
    set_cur_session_cb(server_cb_, m1);
    obj_template_t *sget = obj_find_template_top(get_tessor_mod(), nullptr, X("sget"));
    ASSERT_NE(sget, nullptr);
    const char *line = "sget /";

    // Both connected members get the read; m3 and m5 are not connected and named so.
    vtest::clear_logged_text();
    EXPECT_EQ(do_sget(server_cb_, m1, sget, X(line), 4), STATUS_OK);
    EXPECT_EQ(m1->state, static_cast<uint32_t>(MGR_STATE_WAIT_REPLY));
    EXPECT_EQ(m2->state, static_cast<uint32_t>(MGR_STATE_WAIT_REPLY));
    EXPECT_EQ(m4->state, static_cast<uint32_t>(MGR_STATE_WAIT_REPLY));
    std::string log = vtest::logged_text();
    EXPECT_NE(log.find("on Group of 'g' Session of 'm1'"), std::string::npos) << log;
    EXPECT_NE(log.find("on Group of 'g' Session of 'm2'"), std::string::npos) << log;
    EXPECT_NE(log.find("on Group of 'g' Session of 'm4'"), std::string::npos) << log;
    EXPECT_NE(log.find("group 'g' session 'm3': <get> not sent (not connected)"),
              std::string::npos) << log;
    ASSERT_TRUE(run_until([&] {
        return m1->state == MGR_STATE_READY && m2->state == MGR_STATE_READY &&
               m4->state == MGR_STATE_READY;
    }));

    // m3 is in its bring-up: counted as connected, but its session takes no request yet.
    session_cb_t *m3 = start("m3");
    ASSERT_TRUE(session_connected(m3));
    vtest::clear_logged_text();
    vtest::expect_logged_error("group 'g' session 'm3': <get> not sent (the session is still "
                               "being brought up)");
    vtest::expect_logged_error("group 'g' session 'm4': <get> not sent (skipped after session "
                               "'m3' failed)");
    // The last line says where the read went, nothing reads as if none went out.
    vtest::expect_logged_error("group 'g': <get> sent to sessions 'm1', 'm2'; not sent to "
                               "sessions 'm3', 'm4', 'm5'");
    EXPECT_NE(do_sget(server_cb_, m1, sget, X(line), 4), STATUS_OK);
    EXPECT_EQ(m1->state, static_cast<uint32_t>(MGR_STATE_WAIT_REPLY));
    EXPECT_EQ(m2->state, static_cast<uint32_t>(MGR_STATE_WAIT_REPLY));
    EXPECT_EQ(m4->state, static_cast<uint32_t>(MGR_STATE_READY));
    log = vtest::logged_text();
    EXPECT_EQ(log.find("Session of 'm4'"), std::string::npos) << log;
    EXPECT_NE(log.find("group 'g' session 'm5': <get> not sent (not connected)"),
              std::string::npos) << log;
    EXPECT_TRUE(run_until([&] {
        return m1->state == MGR_STATE_READY && m2->state == MGR_STATE_READY &&
               m3->state == MGR_STATE_READY;
    }));
}

// A configuration-mode apply on a group is followed by its session's record until its
// members have answered. Freed before then (its session gone), the record takes what was
// kept of it along: a record made later at the same address starts with nothing of it.
TEST_F(GroupTest, AGroupApplyGoesWithItsRecord) {
    const std::vector<session_cb_t *> members = two_members_up();
    ASSERT_FALSE(HasFailure());
    session_cb_t *m1 = members[0];
    set_cur_session_cb(server_cb_, m1);
    qorv_module_t *mod = find_module_in_session(m1, X("ietf-interfaces"), nullptr);
    obj_template_t *top =
        mod != nullptr ? obj_find_template_top(mod, nullptr, X("interfaces")) : nullptr;
    ASSERT_NE(top, nullptr);
    val_value_t *edit = val_new_value();
    val_init_from_template(edit, top);
    dlq_enque(new_config_edit(OP_EDITOP_MERGE, edit), &m1->config_editQ);
    m1->config_mode = true;
    ASSERT_EQ(process_apply(server_cb_, m1), STATUS_OK);
    EXPECT_TRUE(config_apply_group_open(m1));
    // The session is lost with both edits out; its record is freed between lines.
    mgr_ses_free_session(m1->mgr_sid);
    m1->mgr_sid = 0;
    m1->config_mode = false;
    delete_one_session_cb(server_cb_, m1);
    free_retired_session_cbs();
    EXPECT_FALSE(config_apply_group_open(m1));   // the address only, never followed
}

// A member in the middle of work of its own (its modules, its copy of running) tells its
// replies apart by that work alone: it gets no copy of a typed read, named with why, and
// the members after it still do; the next line waits while such a member has a request
// of its own out.
TEST_F(GroupTest, AMemberBusyWithItsOwnWorkGetsNoCopy) {
    start_server();
    ASSERT_FALSE(HasFatalFailure());
    for (const char *name : {"m1", "m2", "m3"}) {
        ASSERT_NE(server_profile(name), nullptr);
    }
    group("g", {"m1", "m2", "m3"});
    const std::vector<session_cb_t *> members = connect_members({"m1", "m2", "m3"});
    ASSERT_FALSE(HasFailure());
    session_cb_t *m1 = members[0];
    session_cb_t *m2 = members[1];
    session_cb_t *m3 = members[2];
    auto idle = [&] {
        return m1->state == MGR_STATE_READY && m2->state == MGR_STATE_READY &&
               m3->state == MGR_STATE_READY;
    };
    ASSERT_TRUE(run_until(idle));
    set_cur_session_cb(server_cb_, m1);
    obj_template_t *sget = obj_find_template_top(get_tessor_mod(), nullptr, X("sget"));
    ASSERT_NE(sget, nullptr);
    const struct {
        uint32_t mode;
        const char *named;
    } rows[] = {
        {CMD_MODE_AUTOLOAD_GET_SCHEMA, "group 'g' session 'm2' is still loading its modules; "
                                       "<get> not sent"},
        {CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER,
         "group 'g' session 'm2' is still loading its modules; <get> not sent"},
        {CMD_MODE_AUTOCONFIG, "group 'g' session 'm2' is busy with requests of its own; <get> "
                              "not sent"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mode);
        m2->command_mode = row.mode;
        // Its own request out holds the next line; so does a wait for its schema server.
        m2->state = MGR_STATE_WAIT_REPLY;
        EXPECT_TRUE(group_replies_pending(server_cb_, m1));
        m2->state = MGR_STATE_READY;
        EXPECT_EQ(group_replies_pending(server_cb_, m1),
                  row.mode == CMD_MODE_AUTOLOAD_CONNECTING_SCHEMA_SERVER);
        vtest::clear_logged_text();
        EXPECT_EQ(do_sget(server_cb_, m1, sget, X("sget /"), 4), STATUS_OK);
        m2->command_mode = CMD_MODE_NONE;
        EXPECT_EQ(m1->state, static_cast<uint32_t>(MGR_STATE_WAIT_REPLY));
        EXPECT_EQ(m2->state, static_cast<uint32_t>(MGR_STATE_READY));
        EXPECT_EQ(m3->state, static_cast<uint32_t>(MGR_STATE_WAIT_REPLY));
        const std::string log = vtest::logged_text();
        EXPECT_NE(log.find(row.named), std::string::npos) << log;
        EXPECT_EQ(log.find("Session of 'm2'"), std::string::npos) << log;
        EXPECT_NE(log.find("on Group of 'g' Session of 'm3'"), std::string::npos) << log;
        ASSERT_TRUE(run_until(idle));
    }
}

// An xget of a group whose member m2's server lacks :xpath: the member's bad-data setting
// decides as for a session alone, asked once before any member is sent to (the walk asks
// nothing): ignore and warn send to both (warn names m2), check asks (a test answers no:
// nothing sent), error refuses m2 alone by name.
TEST_F(GroupTest, XPathRuleOfAGroupIsSettledBeforeTheWalk) {
    const std::vector<session_cb_t *> members = two_members_up();
    ASSERT_FALSE(HasFailure());
    session_cb_t *m1 = members[0];
    session_cb_t *m2 = members[1];
    auto idle = [&] { return m1->state == MGR_STATE_READY && m2->state == MGR_STATE_READY; };
    mgr_scb_t *mscb = mgr_ses_get_mscb(session_cb_get_scb(m2));
    ASSERT_NE(mscb, nullptr);
    mscb->caplist.cap_std &= ~(1u << CAP_STD_XPATH);
    set_cur_session_cb(server_cb_, m1);
    obj_template_t *xget = obj_find_template_top(get_tessor_mod(), nullptr, X("xget"));
    ASSERT_NE(xget, nullptr);
    const char *line = "xget /interfaces";
    const struct {
        qorv_baddata_t mode;
        status_t res;
        bool m1_sent;
        bool m2_sent;
        bool warned;
    } rows[] = {
        {QORV_BAD_DATA_IGNORE, STATUS_OK, true, true, false},
        {QORV_BAD_DATA_WARN, STATUS_OK, true, true, true},
        {QORV_BAD_DATA_CHECK, STATUS_CANCELED, false, false, true},
        {QORV_BAD_DATA_ERROR, STATUS_OPERATION_NOT_SUPPORTED, true, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(static_cast<int>(row.mode));
        m2->session_vars.baddata = row.mode;
        vtest::clear_logged_text();
        if (row.mode == QORV_BAD_DATA_ERROR) {
            vtest::expect_logged_error("group 'g' session 'm2': <get> not sent (server does not "
                                       "have :xpath support)");
            vtest::expect_logged_error("group 'g': <get> sent to session 'm1'; not sent to "
                                       "session 'm2'");
        }
        EXPECT_EQ(do_xget(server_cb_, m1, xget, X(line), 4), row.res);
        EXPECT_EQ(m1->state == MGR_STATE_WAIT_REPLY, row.m1_sent);
        EXPECT_EQ(m2->state == MGR_STATE_WAIT_REPLY, row.m2_sent);
        const std::string log = vtest::logged_text();
        EXPECT_EQ(log.find("server does not have :xpath support (session 'm2')") !=
                      std::string::npos,
                  row.warned)
            << log;
        ASSERT_TRUE(run_until(idle));
    }
}

// The sessions file's group entries: every node read (missing-connect-ok too), bad
// members dropped with an error, written back in the file's order; a group written
// before the sessions still finds its members.
TEST_F(GroupTest, FileRoundTrip) {
    const std::string file = path("sessions.conf");
    std::ofstream(file) << "saved-sessions {\n"
                           "  group g0 {\n    session s2\n  }\n"
                           "  session s1 {\n    user u\n    no-password\n    server h\n  }\n"
                           "  session s2 {\n    user u\n    no-password\n    server h\n  }\n"
                           "  group g1 {\n    missing-connect-ok true\n    missing-ok true\n"
                           "    lost-ok true\n    reconnect-interval 9\n    reconnect-tries 2\n"
                           "    session s1\n    session nosuch\n    session default\n"
                           "    session s1\n    session s2\n  }\n}\n";
    vtest::expect_logged_error("Incorrect session 'nosuch'");
    vtest::expect_logged_error("Incorrect session 'default'");
    vtest::expect_logged_error("Duplicate session 's1'");
    ASSERT_EQ(load_sessions(server_cb_, X(file.c_str()), true), STATUS_OK);
    group_session_t *g1 = find_group_for_this_name(server_cb_, X("g1"));
    group_session_t *g0 = find_group_for_this_name(server_cb_, X("g0"));
    ASSERT_NE(g1, nullptr);
    ASSERT_NE(g0, nullptr);
    EXPECT_TRUE(g1->missing_connect_ok);
    EXPECT_TRUE(g1->missing_ok);
    EXPECT_TRUE(g1->lost_ok);
    EXPECT_EQ(g1->reconnect_interval, 9u);
    EXPECT_EQ(g1->reconnect_tries, 2u);
    EXPECT_EQ(g1->session_count, 2u);
    EXPECT_EQ(g0->session_count, 1u);
    // A profile follows the last group it was added to.
    EXPECT_EQ(find_session_cfg(server_cb_, X("s1"))->group, g1);
    EXPECT_EQ(find_session_cfg(server_cb_, X("s2"))->group, g1);
    EXPECT_EQ(find_group_for_this_session(server_cb_, X("s2")), g0);

    const std::string out = path("out.conf");
    ASSERT_EQ(save_sessions(server_cb_, X(out.c_str())), STATUS_OK);
    const std::string text = read(out);
    const std::string groups =
        "  group g0 {\n    missing-connect-ok false\n    missing-ok false\n    lost-ok false\n"
        "    reconnect-interval 30\n    reconnect-tries 5\n    session s2\n  }\n"
        "  group g1 {\n    missing-connect-ok true\n    missing-ok true\n    lost-ok true\n"
        "    reconnect-interval 9\n    reconnect-tries 2\n    session s1\n    session s2\n"
        "  }\n}\n";
    ASSERT_GE(text.size(), groups.size()) << text;
    EXPECT_EQ(text.substr(text.size() - groups.size()), groups) << text;
    EXPECT_LT(text.find("session s2 {"), text.find("group g0 {")) << text;

    // A group entry without a name ends the load and keeps the exit from saving.
    std::ofstream(file) << "saved-sessions {\n  group {\n    session s1\n  }\n}\n";
    vtest::expect_logged_error("saved group missing 'name' element");
    EXPECT_NE(load_sessions(server_cb_, X(file.c_str()), true), STATUS_OK);
    EXPECT_FALSE(profile_store_autosave_ok(server_cb_, TESSOR_FILE_SESSIONS, X(file.c_str())));
}

// The links between profiles and groups stay true: removing a member clears only a link
// to this group; a loaded group that replaces an unconnected one leaves no profile
// pointing to the freed group (the sanitizer build reports a use after free); a loaded
// group does not replace a connected one.
TEST_F(GroupTest, LinksStayTrue) {
    profile("s1");
    profile("s2");
    group_session_t *ga = group("ga", {"s1", "s2"});
    group_session_t *gb = group("gb", {"s1"});
    ASSERT_EQ(find_session_cfg(server_cb_, X("s1"))->group, gb);
    // "remove" from ga: s1 follows gb and keeps that link.
    ASSERT_EQ(run("group remove=ga session=s1"), STATUS_OK);
    EXPECT_EQ(find_session_in_this_group(ga, X("s1")), nullptr);
    EXPECT_EQ(ga->session_count, 1u);
    EXPECT_EQ(find_session_cfg(server_cb_, X("s1"))->group, gb);

    // Deleting gb clears s1's link; s2 still follows ga.
    ASSERT_EQ(do_group_delete(server_cb_, get_group_context(server_cb_), X("gb")), STATUS_OK);
    EXPECT_EQ(find_session_cfg(server_cb_, X("s1"))->group, nullptr);
    EXPECT_EQ(find_session_cfg(server_cb_, X("s2"))->group, ga);
    EXPECT_EQ(do_group_delete(server_cb_, get_group_context(server_cb_), X("nosuch")), STATUS_OK);

    // A load brings a new "ga" of s1 only: the old one goes, s2's link with it.
    const std::string file = path("sessions.conf");
    std::ofstream(file) << "saved-sessions {\n  group ga {\n    session s1\n  }\n}\n";
    ASSERT_EQ(load_sessions(server_cb_, X(file.c_str()), true), STATUS_OK);
    group_session_t *loaded = find_group_for_this_name(server_cb_, X("ga"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(find_session_cfg(server_cb_, X("s1"))->group, loaded);
    EXPECT_EQ(find_session_cfg(server_cb_, X("s2"))->group, nullptr);
    EXPECT_EQ(dlq_count(&get_group_context(server_cb_)->groupQ), 1u);

    // Connected, it stays; the members keep following it.
    session("s1", MGR_STATE_READY);
    std::ofstream(file) << "saved-sessions {\n  group ga {\n    session s2\n  }\n}\n";
    vtest::expect_logged_error("skipping saved group 'ga'; group name exists and is connected");
    ASSERT_EQ(load_sessions(server_cb_, X(file.c_str()), true), STATUS_OK);
    EXPECT_EQ(find_group_for_this_name(server_cb_, X("ga")), loaded);
    EXPECT_EQ(find_session_cfg(server_cb_, X("s1"))->group, loaded);
    EXPECT_EQ(find_session_cfg(server_cb_, X("s2"))->group, nullptr);
    EXPECT_NE(find_session_in_this_group(loaded, X("s1")), nullptr);
}

// The command's forms and their refusals.
TEST_F(GroupTest, CommandForms) {
    profile("a");
    profile("b");
    // Members without a profile, or named like the group: no group is left behind.
    vtest::expect_logged_error("session x is not configured in saved list");
    vtest::expect_logged_error("group name a cannot be the same as a session name a");
    vtest::expect_logged_error("session a is not added to the group a");
    ASSERT_EQ(run("group create=a session=x session=a"), STATUS_OK);
    EXPECT_EQ(find_group_for_this_name(server_cb_, X("a")), nullptr);
    vtest::expect_logged_error("Session parameter must also be present");
    EXPECT_EQ(run("group create=g"), STATUS_MISSING_INDEX_COMPONENT);
    ASSERT_EQ(run("group create=g session=a"), STATUS_OK);
    group_session_t *g = find_group_for_this_name(server_cb_, X("g"));
    ASSERT_NE(g, nullptr);
    vtest::expect_logged_error("group g already exists");
    vtest::expect_logged_error("use command of group add to add to group g");
    ASSERT_EQ(run("group create=g session=b"), STATUS_OK);
    EXPECT_EQ(g->session_count, 1u);
    ASSERT_EQ(run("group add=g session=b session=a"), STATUS_OK);
    EXPECT_EQ(g->session_count, 2u);
    EXPECT_EQ(find_session_cfg(server_cb_, X("b"))->group, g);
    vtest::expect_logged_error("group h is not configured");
    vtest::expect_logged_error("Use the 'group create h' command instead");
    ASSERT_EQ(run("group add=h session=a"), STATUS_OK);
    EXPECT_EQ(find_group_for_this_name(server_cb_, X("h")), nullptr);

    // A connected group refuses add and remove, unless missing-ok and lost-ok allow the
    // removal.
    session("a", MGR_STATE_READY);
    session("b", MGR_STATE_READY);
    profile("c");
    vtest::expect_logged_error("cannot add to the group 'g' because it is active");
    ASSERT_EQ(run("group add=g session=c"), STATUS_OK);
    EXPECT_EQ(find_session_cfg(server_cb_, X("c"))->group, nullptr);
    vtest::expect_logged_error("cannot remove a session from group 'g' because it is active");
    ASSERT_EQ(run("group remove=g session=b"), STATUS_OK);
    EXPECT_EQ(g->session_count, 2u);
    g->missing_ok = true;
    g->lost_ok = true;
    ASSERT_EQ(run("group remove=g session=b"), STATUS_OK);
    EXPECT_EQ(find_session_in_this_group(g, X("b")), nullptr);
    EXPECT_EQ(find_session_cfg(server_cb_, X("b"))->group, nullptr);
    // Delete of a connected group: refused, and the command says so by its status.
    vtest::expect_logged_error("cannot delete group 'g' because it is active");
    EXPECT_EQ(run("group delete=g"), STATUS_OPERATION_FAILED);
    EXPECT_EQ(find_group_for_this_name(server_cb_, X("g")), g);
    for (session_cb_t *scb : made_) {
        scb->state = MGR_STATE_IDLE;
    }
    ASSERT_EQ(run("group delete=g"), STATUS_OK);
    EXPECT_EQ(find_group_for_this_name(server_cb_, X("g")), nullptr);
    EXPECT_EQ(find_session_cfg(server_cb_, X("a"))->group, nullptr);
}

}  // namespace
