// send_action_to_server: the data tree belongs to the request only after a send that
// worked; on every failure it comes back detached, for the caller to keep or free.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "pemb/tessor_rawrpc.h"
#include "pemb/tessor_request.h"
#include "qorv/obj.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "sessions_fixture.h"

namespace {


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

    // box/slot[id='s1']/kick as the action command builds it; *action the action node.
    val_value_t *tree(val_value_t **action) {
        obj_template_t *box = obj_find_template_top(mod_, nullptr, X("box"));
        obj_template_t *slot = box != nullptr ? obj_find_child(box, nullptr, X("slot")) : nullptr;
        obj_template_t *kick = slot != nullptr ? obj_find_child(slot, nullptr, X("kick")) : nullptr;
        EXPECT_NE(kick, nullptr);
        EXPECT_TRUE(kick != nullptr && obj_is_action(kick));
        val_value_t *top = val_new_value();
        val_init_from_template(top, box);
        val_value_t *entry = val_new_value();
        val_init_from_template(entry, slot);
        val_add_child(entry, top);
        EXPECT_EQ(request_add_leaf(entry, obj_find_child(slot, nullptr, X("id")), X("s1")),
                  STATUS_OK);
        *action = val_new_value();
        val_init_from_template(*action, kick);
        val_add_child(*action, entry);
        return top;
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

}  // namespace
