// Configuration mode's apply without a server: which pending edits the client's copy of
// running already holds, and that an apply whose request cannot go out keeps every
// pending edit, whole, for the next apply.
//
// Fixture: lk-beta's list "user" (key name, leaf role) from tests/engine/data/lookup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engine_started.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_config.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/val_util.h"
#include "qorv/xml_val.h"
#include "qorv/xmlns.h"
#include "test_support/log_check.h"


namespace {

// The names of the user entries of every payload process_apply finished.
std::vector<std::set<std::string>> g_payloads;

void seen_payload(const val_value_t *payload) {
    std::set<std::string> names;
    for (val_value_t *c = val_get_first_child(payload); c != nullptr; c = val_get_next_child(c)) {
        val_value_t *name = val_find_child(c, nullptr, X("name"));
        names.insert(name != nullptr && name->str != nullptr ? C(name->str) : "?");
    }
    g_payloads.push_back(names);
}

class ConfigApply : public etest::EngineStarted {
protected:
    void SetUp() override {
        etest::EngineStarted::SetUp();
        ASSERT_EQ(qorvmod_set_modpath(X(etest::lookup_data_dir().c_str())), STATUS_OK);
        dlq_createSQue(&modQ_);
        dlq_createSQue(&devQ_);
        qorv_set_session_modQ(&modQ_);
        qorv_module_t *beta = nullptr;
        ASSERT_EQ(qorvmod_autoload_module(X("lk-beta"), nullptr, &devQ_, &modQ_, nullptr, &beta),
                  STATUS_OK);
        user_ = qorv_find_object(beta, X("user"));
        ASSERT_NE(user_, nullptr);
        session_cb_->session_vars.config_edit_mode = 3;   // manual
        g_payloads.clear();
        config_set_payload_hook(seen_payload);
    }

    void TearDown() override {
        config_set_payload_hook(nullptr);
        clear_config_edits(session_cb_);
        val_free_value(session_cb_->config_tree);
        session_cb_->config_tree = nullptr;
        etest::EngineStarted::TearDown();
        qorv_clear_session_modQ();
        qorv_clean_modQ(&modQ_);
        qorv_clean_save_deviationsQ(&devQ_);
        qorv_clean_deadmodQ();
        qorvmod_set_modpath(nullptr);
    }

    // A user entry; 'role' nullptr: none.
    val_value_t *user(const char *name, const char *role) {
        val_value_t *entry = val_new_value();
        val_init_from_template(entry, user_);
        status_t res = STATUS_OK;
        val_add_child(val_make_simval_obj(obj_find_child(user_, nullptr, X("name")), X(name), &res),
                      entry);
        if (role != nullptr) {
            val_add_child(
                val_make_simval_obj(obj_find_child(user_, nullptr, X("role")), X(role), &res),
                entry);
        }
        EXPECT_EQ(res, STATUS_OK);
        EXPECT_EQ(val_gen_index_chain(nullptr, entry), STATUS_OK);
        return entry;
    }

    // The client's copy of running: <data> holding the given entries.
    void set_copy(const std::vector<val_value_t *> &entries) {
        val_free_value(session_cb_->config_tree);
        session_cb_->config_tree = xml_val_new_root(X("data"), xmlns_nc_id());
        for (val_value_t *e : entries) {
            val_add_child(e, session_cb_->config_tree);
        }
        session_cb_->config_changed = false;
        session_cb_->autoconfig_error = false;
    }

    config_edit_t *queue(op_editop_t op, val_value_t *value) {
        config_edit_t *edit = new_config_edit(op, value);
        dlq_enque(edit, &session_cb_->config_editQ);
        return edit;
    }

    obj_template_t *user_ = nullptr;
    dlq_hdrT modQ_{};
    dlq_hdrT devQ_{};
};

struct HeldCase {
    const char *what;
    const char *copy_role;   // the copy's entry "ann" (nullptr: no role; "-": no entry)
    const char *edit_role;   // the edit of "ann" (nullptr: key only)
    op_editop_t op;
};

// Without a change subscription nothing says the copy is still what the server holds:
// every edit is sent, also one the copy already holds (another client may have changed
// running since the copy was read), and through apply's index as well.
TEST_F(ConfigApply, EditsAreSentWhileTheCopyMayBeStale) {
    const HeldCase cases[] = {
        {"same entry and leaf", "admin", "admin", OP_EDITOP_MERGE},
        {"a leaf the copy lacks", nullptr, "admin", OP_EDITOP_MERGE},
        {"the copy holds more than the edit", "admin", nullptr, OP_EDITOP_MERGE},
        {"another value", "admin", "ops", OP_EDITOP_MERGE},
        {"an entry the copy lacks", "-", "admin", OP_EDITOP_MERGE},
        {"a delete of held data", "admin", "admin", OP_EDITOP_DELETE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<val_value_t *> entries = {user("bob", "ops")};
        if (c.copy_role == nullptr || std::string(c.copy_role) != "-") {
            entries.push_back(user("ann", c.copy_role));
        }
        set_copy(entries);
        ASSERT_FALSE(autoconfig_copy_current(session_cb_));
        config_edit_t *edit = queue(c.op, user("ann", c.edit_role));
        EXPECT_TRUE(check_edit(session_cb_, edit));
        // bob's edit is held by the copy, and still sent.
        queue(OP_EDITOP_MERGE, user("bob", "ops"));
        g_payloads.clear();
        vtest::expect_logged_error("no writable datastore");
        (void)process_apply(server_cb_, session_cb_);
        std::set<std::string> sent;
        for (const auto &p : g_payloads) {
            sent.insert(p.begin(), p.end());
        }
        EXPECT_EQ(sent, (std::set<std::string>{"ann", "bob"}));
        clear_config_edits(session_cb_);
    }
}

// The session has no server: the payload is built, handed on, and the request fails. The
// pending edits stay queued in order and unchanged, and the next apply builds them all.
TEST_F(ConfigApply, AFailedSendKeepsEveryPendingEdit) {
    set_copy({user("bob", "ops")});
    const std::vector<std::pair<const char *, const char *>> edits = {
        {"ann", "admin"}, {"bob", "admin"}, {"cyd", nullptr}, {"dee", "ops"}};
    std::vector<val_value_t *> expected;
    for (const auto &e : edits) {
        queue(OP_EDITOP_MERGE, user(e.first, e.second));
        expected.push_back(user(e.first, e.second));
    }
    const std::set<std::string> all = {"ann", "bob", "cyd", "dee"};
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        g_payloads.clear();
        vtest::expect_logged_error("no writable datastore");
        EXPECT_NE(process_apply(server_cb_, session_cb_), STATUS_OK);
        ASSERT_EQ(g_payloads.size(), 1u);
        EXPECT_EQ(g_payloads[0], all);
        ASSERT_EQ(dlq_count(&session_cb_->config_editQ), edits.size());
        size_t i = 0;
        for (auto *e = static_cast<config_edit_t *>(dlq_firstEntry(&session_cb_->config_editQ));
             e != nullptr; e = static_cast<config_edit_t *>(dlq_nextEntry(e)), ++i) {
            EXPECT_EQ(e->edit_op, OP_EDITOP_MERGE);
            EXPECT_EQ(val_compare(e->edit_value, expected[i]), 0) << edits[i].first;
            EXPECT_EQ(e->edit_value->parent, nullptr);
        }
        EXPECT_NE(session_cb_->command_mode, CMD_MODE_CONFIG_APPLY);
    }
    for (val_value_t *v : expected) {
        val_free_value(v);
    }
}

}  // namespace
