// The GUI client's object lists of a session: configuration objects and notifications of
// the session's modules, sorted by name, and gone with the connection's modules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_tab.h"
#include "qorv/obj.h"
#include "qorv/qorvmod.h"
#include "sessions_fixture.h"

namespace {


class GuiClientData : public stest::SessionsTest {
protected:
    std::vector<std::string> names(dlq_hdrT *queue) {
        std::vector<std::string> out;
        for (auto *bp = static_cast<obj_backptr_t *>(dlq_firstEntry(queue)); bp != nullptr;
             bp = static_cast<obj_backptr_t *>(dlq_nextEntry(bp))) {
            out.push_back(std::string(C(obj_get_mod_name(bp->obj))) + ":" + C(obj_get_name(bp->obj)));
        }
        return out;
    }
};

TEST_F(GuiClientData, ConfigObjectsAndNotificationsByName) {
    for (const char *name : {"ietf-netconf-notifications", "ietf-interfaces", "ietf-netconf-acm"}) {
        qorv_module_t *mod = nullptr;
        ASSERT_EQ(qorvmod_load_module(X(name), nullptr, nullptr, &mod), STATUS_OK) << name;
        modptr_t *mp = new_modptr(mod, nullptr, nullptr);
        ASSERT_NE(mp, nullptr);
        dlq_enque(mp, &session_cb_->modptrQ);
    }
    setup_gui_client_data(session_cb_);
    // interfaces-state is not configuration and stays out.
    EXPECT_EQ(names(&session_cb_->config_objectQ),
              (std::vector<std::string>{"ietf-interfaces:interfaces", "ietf-netconf-acm:nacm"}));
    const std::vector<std::string> notifs = names(&session_cb_->notif_objectQ);
    EXPECT_EQ(notifs, (std::vector<std::string>{
                          "ietf-netconf-notifications:netconf-capability-change",
                          "ietf-netconf-notifications:netconf-config-change",
                          "ietf-netconf-notifications:netconf-confirmed-commit",
                          "ietf-netconf-notifications:netconf-session-end",
                          "ietf-netconf-notifications:netconf-session-start"}));
    // Built again, not added twice.
    setup_gui_client_data(session_cb_);
    EXPECT_EQ(names(&session_cb_->notif_objectQ), notifs);
    // The records point into the connection's modules: they go with them.
    clean_session_cb_conn(session_cb_);
    EXPECT_TRUE(dlq_empty(&session_cb_->config_objectQ));
    EXPECT_TRUE(dlq_empty(&session_cb_->notif_objectQ));
}

}  // namespace
