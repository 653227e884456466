// send_action_to_server: the data tree belongs to the request only after a send that
// worked, to one session or to a session group; on every failure it comes back detached,
// for the caller to keep or free.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pemb/tessor_connect.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_rawrpc.h"
#include "pemb/tessor_request.h"
#include "pemb/tessor_send.h"
#include "qorv/obj.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "sessions_fixture.h"
#include "test_support/heap_in_use.h"
#include "test_support/source_dir.h"

namespace {

long heap_in_use() { return static_cast<long>(vtest::heap_in_use()); }

constexpr const char kModule[] = R"(module velorin-act {
  yang-version 1.1;
  namespace "urn:velorin:params:xml:ns:yang:velorin-act";
  prefix va;
  container box {
    list slot {
      key "id";
      leaf id { type string; }
      action kick {
        input { leaf force { type boolean; } }
      }
    }
  }
}
)";

class Action : public stest::SessionsTest {
protected:
    void SetUp() override {
        SessionsTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        const std::string path = (root_ / "velorin-act.yang").string();
        std::ofstream(path) << kModule;
        ASSERT_EQ(qorvmod_load_module_file(X(path.c_str()), nullptr, &mod_), STATUS_OK);
    }

    // What the action command builds for <top>/<list>[<key>='s1']/<action> of 'mod'
    // (default box/slot[id='s1']/kick); *action the action node.
    val_value_t *tree(val_value_t **action, qorv_module_t *mod = nullptr,
                      const char *const (&names)[4] = {"box", "slot", "id", "kick"}) {
        obj_template_t *box = obj_find_template_top(mod != nullptr ? mod : mod_, nullptr,
                                                    X(names[0]));
        obj_template_t *slot = box != nullptr ? obj_find_child(box, nullptr, X(names[1])) : nullptr;
        obj_template_t *kick = slot != nullptr ? obj_find_child(slot, nullptr, X(names[3])) : nullptr;
        EXPECT_NE(kick, nullptr);
        EXPECT_TRUE(kick != nullptr && obj_is_action(kick));
        val_value_t *top = val_new_value();
        val_init_from_template(top, box);
        val_value_t *entry = val_new_value();
        val_init_from_template(entry, slot);
        val_add_child(entry, top);
        EXPECT_EQ(request_add_leaf(entry, obj_find_child(slot, nullptr, X(names[2])), X("s1")),
                  STATUS_OK);
        *action = val_new_value();
        val_init_from_template(*action, kick);
        val_add_child(*action, entry);
        return top;
    }

    // A connected session of a profile (on the test server) that is a member of 'group'.
    session_cb_t *member(const char *name, group_session_t *group) {
        session_cfg_t *cfg = server_profile(name);
        if (cfg == nullptr) {
            return nullptr;
        }
        cfg->group = group;
        auto *m = static_cast<group_member_t *>(calloc(1, sizeof(group_member_t)));
        m->name = xml_strdup(X(name));
        dlq_enque(m, &group->sessionQ);
        group->session_count++;
        session_cb_t *scb = add_session_cb(server_cb_, cfg);
        EXPECT_NE(scb, nullptr);
        if (scb != nullptr) {
            EXPECT_EQ(create_session(server_cb_, scb, cfg), STATUS_OK);
        }
        return scb;
    }

    // The core library keeps the names and attributes of value nodes in a side table
    // found by the node's address, made piece by piece (1 kB each) as addresses first
    // fall into a piece, and kept. Where the allocator puts the nodes of a later send
    // depends on the checkout path and the environment (a sanitizer's allocator does not
    // reuse freed addresses soon), so any send could make a piece: every piece is made
    // now, by named nodes held at once, with room for more than a send holds.
    static void make_side_table_whole() {
        std::vector<val_value_t *> named(8192);
        for (auto &node : named) {
            node = val_new_value();
            ASSERT_NE(node, nullptr);
            ASSERT_EQ(val_set_name(node, X("piece")), STATUS_OK);
        }
        for (auto *node : named) {
            val_free_value(node);
        }
    }

    qorv_module_t *mod_ = nullptr;
};

TEST_F(Action, FailedSendLeavesTheTreeDetachedWithTheCaller) {
    start_server();
    if (HasFatalFailure()) {
        return;
    }
    // No manager session: refused before the tree is touched.
    val_value_t *action = nullptr;
    val_value_t *top = tree(&action);
    EXPECT_EQ(send_action_to_server(server_cb_, session_cb_, action->obj, top, 30),
              STATUS_OPERATION_FAILED);
    EXPECT_EQ(top->parent, nullptr);
    // A manager session that is not up yet takes no request: the tree was under the
    // <action> wrapper for the send and comes back detached, whole.
    ASSERT_NE(open_session(false), nullptr);
    EXPECT_NE(send_action_to_server(server_cb_, session_cb_, action->obj, top, 30), STATUS_OK);
    EXPECT_EQ(top->parent, nullptr);
    EXPECT_NE(val_find_child(top, nullptr, X("slot")), nullptr);
    EXPECT_NE(session_cb_->state, static_cast<uint32_t>(MGR_STATE_WAIT_REPLY));
    val_free_value(top);  // the caller's: freed once (the sanitizer build checks)
    // Positive control: once the session is up the request goes and the tree is its.
    ASSERT_TRUE(run_until([&] { return session_cb_->state == MGR_STATE_READY; }));
    top = tree(&action);
    EXPECT_EQ(send_action_to_server(server_cb_, session_cb_, action->obj, top, 30), STATUS_OK);
    EXPECT_NE(top->parent, nullptr);
    EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_WAIT_REPLY));
}

// Sent to a group, the tree goes with the request once the copies are out: the caller
// (the action command) lets go of it, and nothing of it is left behind, however many
// actions are sent.
TEST_F(Action, GroupSendTakesTheTreeWithIt) {
    // The server's own action, so that every reply is an answer, not an error.
    start_logged_server({"--actions"});
    ASSERT_FALSE(HasFatalFailure());
    qorv_module_t *ops = nullptr;
    ASSERT_EQ(qorvmod_load_module_file(
                  X((vtest::source_dir() + "/tests/servers/netconf/yang/velorin-ops@2026-12-12.yang")
                        .c_str()),
                  nullptr, &ops),
              STATUS_OK);
    static const char *const kReset[4] = {"ports", "port", "name", "reset"};
    status_t res = STATUS_OK;
    group_session_t *group = group_new(X("g"), &res);
    ASSERT_NE(group, nullptr);
    dlq_enque(group, &get_group_context(server_cb_)->groupQ);
    session_cb_t *m1 = member("m1", group);
    session_cb_t *m2 = member("m2", group);
    ASSERT_FALSE(HasFailure());
    auto idle = [&] { return m1->state == MGR_STATE_READY && m2->state == MGR_STATE_READY; };
    ASSERT_TRUE(run_until(idle));
    set_cur_session_cb(server_cb_, m1);
    auto send_one = [&] {
        val_value_t *action = nullptr;
        val_value_t *top = tree(&action, ops, kReset);
        ASSERT_EQ(send_action_to_server(server_cb_, m1, action->obj, top, 30), STATUS_OK);
        // Both members got a copy; the replies settle.
        EXPECT_EQ(m2->state, static_cast<uint32_t>(MGR_STATE_WAIT_REPLY));
        ASSERT_TRUE(run_until(idle));
        vtest::clear_logged_text();   // the replies' text, kept by the test's log capture
    };
    for (int i = 0; i < 4; ++i) {   // what the first sends make once (buffers, tables)
        send_one();
        ASSERT_FALSE(HasFatalFailure());
    }
    make_side_table_whole();
    ASSERT_FALSE(HasFatalFailure());
    long before = heap_in_use();
    val_value_t *action = nullptr;
    val_free_value(tree(&action, ops, kReset));
    const long freed_tree = before - heap_in_use();   // 0: the tree's bytes came back
    before = heap_in_use();
    val_value_t *probe = tree(&action, ops, kReset);
    const long tree_bytes = heap_in_use() - before;
    val_free_value(probe);
    ASSERT_GT(tree_bytes, 0);
    EXPECT_EQ(freed_tree, 0);
    constexpr int kSends = 32;
    before = heap_in_use();
    for (int i = 0; i < kSends; ++i) {
        send_one();
        ASSERT_FALSE(HasFatalFailure());
    }
    const long grown = heap_in_use() - before;
    // A tree left behind by each send would add kSends trees.
    EXPECT_LT(grown, kSends / 2 * tree_bytes)
        << "grown " << grown << " bytes over " << kSends << " sends; one tree is "
        << tree_bytes << " bytes";
    // Every copy reached the server: each member's, of every send.
    const std::string log = requests();
    size_t resets = 0;
    for (size_t at = log.find("<reset"); at != std::string::npos; at = log.find("<reset", at + 1)) {
        ++resets;
    }
    EXPECT_EQ(resets, 2u * (4 + kSends));
}

}  // namespace
