// A notification that the manager library hands over is handled in the server control
// block that owns its session: a session of a second block becomes that block's current
// session while the callbacks run, and the default block's current session is left alone.

#include <gtest/gtest.h>

#include <cstdlib>

#include "mgr/mgr_not.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_notif.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/qorv.h"
#include "qorv/val.h"
#include "sessions_fixture.h"

namespace stest {
namespace {

server_cb_t *g_lab = nullptr;
session_cb_t *g_lab_current = nullptr;
session_cb_t *g_default_current = nullptr;
session_cb_t *g_called_for = nullptr;

void record(session_cb_t *session_cb, const xmlChar *, const xmlChar *, const xmlChar *,
            val_value_t *) {
    g_called_for = session_cb;
    g_lab_current = g_lab->cur_session_cb;
    g_default_current = get_default_server_cb()->cur_session_cb;
}

class NotifOwner : public SessionsTest {
protected:
    // A received "term-msg" notification.
    static mgr_not_msg_t *term_msg() {
        qorv_module_t *mod = qorv_find_module(X("harvane-term-msg"), nullptr);
        obj_template_t *obj = mod != nullptr ? qorv_find_object(mod, X("term-msg")) : nullptr;
        if (obj == nullptr) {
            return nullptr;
        }
        auto *msg = static_cast<mgr_not_msg_t *>(calloc(1, sizeof(mgr_not_msg_t)));
        val_value_t *root = val_new_value();
        val_set_name(root, X("notification"));
        root->btyp = QORV_BT_CONTAINER;
        val_value_t *event = val_new_value();
        val_init_from_template(event, obj);
        val_add_child(event, root);
        msg->notification = root;
        msg->event = event;
        msg->event_name = val_name(event);
        return msg;
    }
};

TEST_F(NotifOwner, SessionOfAnotherBlockIsCurrentThere) {
    start_server();
    ASSERT_FALSE(HasFatalFailure());
    ses_cb_t *scb = open_session();
    ASSERT_NE(scb, nullptr);
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    ASSERT_NE(mscb, nullptr);

    const quib::Token token = create_server_cb(X("lab"), false);
    g_lab = get_server_cb(token, false);
    ASSERT_NE(g_lab, nullptr);
    session_cb_t *lab_own = new_session_cb(g_lab, nullptr);
    session_cb_t *other = new_session_cb(g_lab, nullptr);
    ASSERT_NE(lab_own, nullptr);
    ASSERT_NE(other, nullptr);
    dlq_enque(lab_own, &g_lab->session_cbQ);
    dlq_enque(other, &g_lab->session_cbQ);
    g_lab->cur_session_cb = lab_own;
    other->session_vars.echo_notifs = false;
    other->session_vars.with_term_msg = false;
    ASSERT_EQ(register_notif_event_handler(X("harvane-term-msg"), X("term-msg"), record),
              STATUS_OK);

    // The manager session now carries the other block's session.
    mscb->session_cb = other;
    const uint32_t counted = mscb->notifications;
    mgr_not_msg_t *msg = term_msg();
    ASSERT_NE(msg, nullptr);
    bool consumed = false;
    tessor_notification_handler(scb, msg, &consumed);
    mscb->session_cb = session_cb_;
    if (!consumed) {
        mgr_not_free_msg(msg);
    }

    EXPECT_EQ(g_called_for, other);
    EXPECT_EQ(g_lab_current, other);
    EXPECT_EQ(g_default_current, session_cb_);
    EXPECT_EQ(mscb->notifications, counted + 1);
    // Afterwards each block has its current session back.
    EXPECT_EQ(g_lab->cur_session_cb, lab_own);
    EXPECT_EQ(server_cb_->cur_session_cb, session_cb_);

    unregister_notif_event_handler(X("harvane-term-msg"), X("term-msg"), record);
    destroy_server_cb(token);
    g_lab = nullptr;
}

}  // namespace
}  // namespace stest
