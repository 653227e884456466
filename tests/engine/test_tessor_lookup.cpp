// Name lookups over fixture modules: the match modes, the exact pass before the
// inexact one, session modules before mgrload modules (in load order), prefixes,
// unusable sessions, datastores, duplicated local names, connected sessions and the
// edits of configuration mode.
//
// Fixture (tests/engine/data/lookup): lk-alpha (al) and lk-beta (be) are the session's
// modules; lk-gamma (ga) and lk-delta (de) are mgrload modules. "sys" exists in alpha and
// beta, "system" in beta and gamma, "system-info" only in alpha, "gizmo" in gamma and
// delta.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine_fixture.h"
#include "engine_started.h"
#include "pemb/tessor.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_util.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/val_util.h"
#include "test_support/log_check.h"


namespace {

class Lookup : public etest::EngineStarted {
protected:
    void SetUp() override {
        etest::EngineStarted::SetUp();
        ASSERT_EQ(qorvmod_set_modpath(X(etest::lookup_data_dir().c_str())), STATUS_OK);
        dlq_createSQue(&modQ_);
        dlq_createSQue(&devQ_);
        qorv_set_session_modQ(&modQ_);
        alpha_ = load("lk-alpha");
        beta_ = load("lk-beta");
        gamma_ = load("lk-gamma");
        delta_ = load("lk-delta");
        ASSERT_TRUE(alpha_ && beta_ && gamma_ && delta_);
        // The session uses alpha and beta (sorted by name). The mgrload queue is filled
        // here by hand, as the mgrload command (not built yet) would: delta first.
        dlq_enque(new_modptr(alpha_, nullptr, nullptr), &session_cb_->modptrQ);
        dlq_enque(new_modptr(beta_, nullptr, nullptr), &session_cb_->modptrQ);
        dlq_enque(new_modptr(delta_, nullptr, nullptr), get_mgrloadQ());
        dlq_enque(new_modptr(gamma_, nullptr, nullptr), get_mgrloadQ());
        session_cb_->state = MGR_STATE_READY;
        set_mode(QORV_MATCH_ONE_NOCASE);
    }

    void TearDown() override {
        while (!dlq_empty(get_mgrloadQ())) {
            free_modptr(static_cast<modptr_t *>(dlq_deque(get_mgrloadQ())));
        }
        session_cb_->state = MGR_STATE_IDLE;
        etest::EngineStarted::TearDown();
        qorv_clear_session_modQ();
        qorv_clean_modQ(&modQ_);
        qorv_clean_save_deviationsQ(&devQ_);
        qorv_clean_deadmodQ();
        qorvmod_set_modpath(nullptr);
    }

    qorv_module_t *load(const char *name) {
        qorv_module_t *mod = nullptr;
        EXPECT_EQ(qorvmod_autoload_module(X(name), nullptr, &devQ_, &modQ_, nullptr, &mod),
                  STATUS_OK)
            << name;
        return mod;
    }

    void set_mode(qorv_name_match_t mode) { session_cb_->session_vars.match_names = mode; }

    // "module:name" of what find_top_obj answers, or "-".
    std::string top(const char *name) {
        obj_template_t *obj = find_top_obj(session_cb_, X(name));
        return obj != nullptr ? std::string(C(obj_get_mod_name(obj))) + ":" + C(obj_get_name(obj))
                              : "-";
    }

    dlq_hdrT modQ_{};
    dlq_hdrT devQ_{};
    qorv_module_t *alpha_ = nullptr;
    qorv_module_t *beta_ = nullptr;
    qorv_module_t *gamma_ = nullptr;
    qorv_module_t *delta_ = nullptr;
};

}  // namespace

TEST(LookupNames, MatchModes) {
    struct row_t {
        const char *candidate;
        const char *typed;
        qorv_name_match_t mode;
        bool match;
    };
    const row_t rows[] = {
        {"system", "system", QORV_MATCH_EXACT, true},
        {"system", "System", QORV_MATCH_EXACT, false},
        {"system", "sys", QORV_MATCH_EXACT, false},
        {"system", "SYSTEM", QORV_MATCH_EXACT_NOCASE, true},
        {"system", "sys", QORV_MATCH_EXACT_NOCASE, false},
        {"system", "sys", QORV_MATCH_ONE, true},
        {"system", "Sys", QORV_MATCH_ONE, false},
        {"system", "Sys", QORV_MATCH_ONE_NOCASE, true},
        {"system", "sys", QORV_MATCH_FIRST, true},
        {"system", "SYS", QORV_MATCH_FIRST_NOCASE, true},
        {"sys", "system", QORV_MATCH_FIRST_NOCASE, false},
        {"system", "", QORV_MATCH_FIRST, true},
        {"system", "system", static_cast<qorv_name_match_t>(7), false},
    };
    for (const row_t &row : rows) {
        SCOPED_TRACE(std::string(row.candidate) + " / " + row.typed + " / " +
                     std::to_string(row.mode));
        EXPECT_EQ(test_name_match(X(row.candidate), X(row.typed), row.mode), row.match);
    }
    // Mode 0 and a missing text are internal errors that answer FALSE.
    vtest::expect_logged_error("invalid internal value");
    vtest::expect_logged_error("invalid internal value");
    EXPECT_FALSE(test_name_match(X("a"), X("a"), QORV_MATCH_INVALID));
    EXPECT_FALSE(test_name_match(nullptr, X("a"), QORV_MATCH_EXACT));
}

TEST(LookupNames, PrefixHelpers) {
    xmlChar *prefix = find_prefix_from_namestr(X("be:sys"));
    ASSERT_NE(prefix, nullptr);
    EXPECT_STREQ(C(prefix), "be");
    free(prefix);
    prefix = find_prefix_from_namestr(X(":sys"));
    ASSERT_NE(prefix, nullptr);
    EXPECT_STREQ(C(prefix), "");
    free(prefix);
    EXPECT_EQ(find_prefix_from_namestr(X("sys")), nullptr);
    EXPECT_STREQ(C(find_objstr_from_prefix_namestr(X("be:sys:x"))), "sys:x");
    EXPECT_EQ(find_objstr_from_prefix_namestr(X("sys")), nullptr);
    EXPECT_TRUE(check_a_prefix_string(X("a:b")));
    EXPECT_FALSE(check_a_prefix_string(X("ab")));
    EXPECT_FALSE(check_a_prefix_string(nullptr));
}

TEST_F(Lookup, ExactPassCoversEveryModuleBeforeTheInexactOne) {
    // alpha comes first and has "system-info"; beta has "system" itself.
    EXPECT_EQ(top("system"), "lk-beta:system");
    EXPECT_EQ(top("system-i"), "lk-alpha:system-info");
    EXPECT_EQ(top("SYSTEM-INFO"), "lk-alpha:system-info");
    set_mode(QORV_MATCH_EXACT);
    EXPECT_EQ(top("system-i"), "-");   // no second pass
    EXPECT_EQ(top("system-info"), "lk-alpha:system-info");
}

TEST_F(Lookup, SessionModulesFirstThenMgrloadInLoadOrder) {
    // "system" is in beta (session) and gamma (mgrload): the session's wins.
    EXPECT_EQ(top("system"), "lk-beta:system");
    // Only mgrload modules have "gizmo": delta was loaded first.
    EXPECT_EQ(top("gizmo"), "lk-delta:gizmo");
    // "sys" is in alpha and beta: the first module of the queue wins.
    EXPECT_EQ(top("sys"), "lk-alpha:sys");
}

TEST_F(Lookup, Prefixes) {
    EXPECT_EQ(top("be:sys"), "lk-beta:sys");
    EXPECT_EQ(top("be:SYS"), "lk-beta:sys");   // second pass, one-nocase
    EXPECT_EQ(top("ga:system"), "lk-gamma:system");
    EXPECT_EQ(top("zz:sys"), "-");             // unknown prefix, even though sys exists
    EXPECT_EQ(top("be:"), "-");
    EXPECT_EQ(pemb_find_module_by_prefix(session_cb_, X("al")), alpha_);
    EXPECT_EQ(pemb_find_module_by_prefix(session_cb_, X("zz")), nullptr);

    obj_template_t *obj = find_top_obj_str(session_cb_, X("be:sysXYZ"), 6);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj_get_mod(obj), beta_);
    obj = find_top_obj_str(session_cb_, X("gizmo and more"), 5);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj_get_mod(obj), delta_);
    EXPECT_EQ(find_top_obj_str(session_cb_, X("zz:sys"), 6), nullptr);
}

TEST_F(Lookup, UnusableSessionSearchesTheCoreSessionModules) {
    session_cb_->state = MGR_STATE_IDLE;
    EXPECT_FALSE(use_session_cb(session_cb_));
    // The core library's session queue holds all four in load order; no mgrload pass.
    EXPECT_EQ(top("sys"), "lk-alpha:sys");
    EXPECT_EQ(top("gizmo"), "lk-gamma:gizmo");
    // pemb_find_module then asks the core library alone.
    EXPECT_EQ(pemb_find_module(server_cb_, session_cb_, X("lk-alpha")),
              qorv_find_module(X("lk-alpha"), nullptr));
    EXPECT_NE(pemb_find_module(server_cb_, session_cb_, X("tessor")), nullptr);
}

TEST_F(Lookup, ModulesOfTheSession) {
    EXPECT_EQ(pemb_find_module(server_cb_, session_cb_, X("lk-beta")), beta_);
    EXPECT_NE(pemb_find_module(server_cb_, session_cb_, X("tessor")), nullptr);
    EXPECT_TRUE(module_supported_by_session(session_cb_, X("lk-alpha"), nullptr));
    EXPECT_TRUE(module_supported_by_session(session_cb_, X("lk-alpha"), X("2026-01-01")));
    EXPECT_FALSE(module_supported_by_session(session_cb_, X("lk-alpha"), X("2025-01-01")));
    EXPECT_FALSE(module_supported_by_session(session_cb_, X("lk-gamma"), nullptr));
    // A module without revision never matches a given one.
    dlq_hdrT *mgrload = get_mgrloadQ();
    EXPECT_NE(find_modptr(mgrload, X("lk-gamma"), nullptr), nullptr);
    EXPECT_EQ(find_modptr(mgrload, X("lk-gamma"), X("2026-01-01")), nullptr);

    qorv_list_t features;
    qorv_init_list(&features, QORV_BT_STRING);
    ASSERT_EQ(qorv_add_lmem_str(&features, X("fast")), STATUS_OK);
    find_modptr(&session_cb_->modptrQ, X("lk-beta"), nullptr)->feature_list = &features.memQ;
    EXPECT_TRUE(feature_supported_by_session(session_cb_, X("lk-beta"), nullptr, X("fast")));
    EXPECT_FALSE(feature_supported_by_session(session_cb_, X("lk-beta"), nullptr, X("slow")));
    EXPECT_FALSE(feature_supported_by_session(session_cb_, X("lk-alpha"), nullptr, X("fast")));
    find_modptr(&session_cb_->modptrQ, X("lk-beta"), nullptr)->feature_list = nullptr;
    qorv_clean_list(&features);

    // A shared module set's list replaces the session's own.
    dlq_hdrT shared;
    dlq_createSQue(&shared);
    session_cb_->shared_modptrQ = &shared;
    EXPECT_EQ(get_modptrQ(session_cb_), &shared);
    EXPECT_FALSE(use_session_cb(session_cb_));
    session_cb_->shared_modptrQ = nullptr;
    EXPECT_EQ(get_modptrQ(nullptr), nullptr);
}

TEST_F(Lookup, ChildObjects) {
    obj_template_t *sys = find_top_obj(session_cb_, X("al:sys"));
    ASSERT_NE(sys, nullptr);
    status_t res = STATUS_OK;
    obj_template_t *child = find_child_obj(session_cb_, sys, X("host-name"), &res);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(res, STATUS_OK);
    EXPECT_STREQ(C(obj_get_name(child)), "host-name");
    child = find_child_obj(session_cb_, sys, X("al:HOSTID"), &res);
    ASSERT_NE(child, nullptr);
    EXPECT_STREQ(C(obj_get_name(child)), "hostid");
    EXPECT_EQ(find_child_obj(session_cb_, sys, X("contact"), &res), nullptr);
    EXPECT_NE(res, STATUS_OK);
    vtest::expect_logged_error("\nError: could not find a module for (zz:host-name)");
    EXPECT_EQ(find_child_obj(session_cb_, sys, X("zz:host-name"), nullptr), nullptr);
}

TEST_F(Lookup, DatastoreNames) {
    struct row_t {
        const char *typed;
        bool candidate;
        bool startup;
        uint32_t ds;
    };
    const row_t rows[] = {
        {"r", false, false, PEMB_DS_RUNNING},      {"running", false, false, PEMB_DS_RUNNING},
        {"o", false, false, PEMB_DS_OPERATIONAL},  {"s", false, true, PEMB_DS_STARTUP},
        {"s", false, false, PEMB_DS_NONE},         {"c", true, false, PEMB_DS_CANDIDATE},
        {"cand", false, false, PEMB_DS_NONE},      {"i", true, true, PEMB_DS_NONE},
        {"x", true, true, PEMB_DS_NONE},
    };
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.typed);
        session_cb_->candidate_supported = row.candidate;
        session_cb_->startup_supported = row.startup;
        EXPECT_EQ(match_datastore_name(server_cb_, session_cb_, X(row.typed)), row.ds);
    }
    set_mode(QORV_MATCH_EXACT);
    EXPECT_EQ(match_datastore_name(server_cb_, session_cb_, X("r")), PEMB_DS_NONE);
}

TEST_F(Lookup, DuplicatedLocalNames) {
    obj_template_t *alpha_sys = qorv_find_object(alpha_, X("sys"));
    obj_template_t *beta_system = qorv_find_object(beta_, X("system"));
    ASSERT_NE(alpha_sys, nullptr);
    EXPECT_TRUE(pemb_check_dup_cfg_obj(session_cb_, alpha_sys));
    EXPECT_TRUE(obj_is_dup_local(alpha_sys));
    EXPECT_TRUE(obj_is_dup_local(qorv_find_object(beta_, X("sys"))));
    // "system" is in gamma too, but gamma is no module of the session.
    EXPECT_FALSE(pemb_check_dup_cfg_obj(session_cb_, beta_system));

    xmlChar buff[8];
    EXPECT_EQ(get_dup_local_name(alpha_sys, buff, sizeof buff), STATUS_OK);
    EXPECT_STREQ(C(buff), "al:sys");
    EXPECT_EQ(get_dup_local_name(alpha_sys, buff, 6), STATUS_SYS_BUFFER_OVERFLOW_ERROR);
    EXPECT_STREQ(C(buff), "");
}

TEST_F(Lookup, ShowDataMatchesByPrefixedNameForDuplicates) {
    session_cb_->show_data_active = true;
    session_cb_->show_mode = 0;   // state data: config nodes only with state below
    alpha_->implemented = beta_->implemented = true;
    // "system-info" is state data of alpha.
    EXPECT_EQ(top("system-i"), "lk-alpha:system-info");
    // Config data: "sys" is duplicated, so it is matched by its prefixed form "al:sys".
    session_cb_->show_mode = 1;
    EXPECT_EQ(top("al"), "lk-alpha:sys");
    EXPECT_EQ(top("be:sy"), "lk-beta:system");
    session_cb_->show_data_active = false;
}

TEST_F(Lookup, ConnectedSessions) {
    session_cb_t *other = add_session_cb(server_cb_, nullptr);
    ASSERT_NE(other, nullptr);
    session_cb_->state = MGR_STATE_IDLE;
    EXPECT_EQ(get_first_connected(server_cb_), nullptr);
    other->mgr_sid = 7;
    other->state = MGR_STATE_READY;
    EXPECT_EQ(get_first_connected(server_cb_), other);
    EXPECT_EQ(get_next_connected(other), nullptr);
    EXPECT_EQ(get_session_cb_from_sid(server_cb_, 7), other);
    EXPECT_EQ(get_session_cb_from_sid(server_cb_, 0), nullptr);
    other->state = MGR_STATE_CLOSED;   // no longer connected
    EXPECT_EQ(get_session_cb_from_sid(server_cb_, 7), nullptr);
    other->mgr_sid = 0;
    EXPECT_EQ(ok_to_start_session(server_cb_), STATUS_OK);
    EXPECT_EQ(ok_to_start_session(nullptr), STATUS_MISSING_PARAMETER);
}

TEST_F(Lookup, ObjectKindsAndShowHelpers) {
    obj_template_t *sys = qorv_find_object(alpha_, X("sys"));
    obj_template_t *rpc = qorv_find_rpc(alpha_, X("reboot-now"));
    ASSERT_TRUE(sys && rpc);
    EXPECT_TRUE(same_obj_type(sys, qorv_find_object(beta_, X("system"))));
    EXPECT_FALSE(same_obj_type(sys, rpc));
    EXPECT_TRUE(same_obj_type(rpc, qorv_find_rpc(beta_, X("reboot"))));
    EXPECT_FALSE(same_obj_type(rpc, sys));

    obj_template_t *state = qorv_find_object(alpha_, X("system-info"));
    EXPECT_TRUE(ok_for_show_data(0, state));
    EXPECT_FALSE(ok_for_show_data(0, sys));
    EXPECT_TRUE(ok_for_show_data(1, sys));
    EXPECT_FALSE(ok_for_show_data(1, state));
    EXPECT_TRUE(ok_for_show_data(5, state));

    EXPECT_TRUE(is_show_command(X("tessor"), X("show")));
    EXPECT_FALSE(is_show_command(X("lk-alpha"), X("show")));
    EXPECT_FALSE(need_check_show_data(server_cb_, nullptr));
}

TEST_F(Lookup, ReplyDataNodeForShow) {
    auto node = [](const char *name, val_value_t *parent) {
        val_value_t *val = val_new_value();
        EXPECT_EQ(val_set_name(val, X(name)), STATUS_OK);
        if (parent != nullptr) {
            val_add_child(val, parent);
        }
        return val;
    };
    val_value_t *reply = node("rpc-reply", nullptr);
    val_value_t *data = node("data", reply);
    val_value_t *top_node = node("sys", data);
    EXPECT_EQ(get_data_node_for_show(reply), top_node);
    node("system", data);
    EXPECT_EQ(get_data_node_for_show(reply), data);   // two children below data
    EXPECT_EQ(get_data_node_for_show(data), data);    // not a reply
    val_free_value(reply);
}

namespace {

// A list entry "user" of lk-beta with key 'name' (and a root 'parent' when given).
val_value_t *user_entry(qorv_module_t *beta, const char *name) {
    obj_template_t *list = qorv_find_object(beta, X("user"));
    val_value_t *entry = val_new_value();
    val_init_from_template(entry, list);
    status_t res = STATUS_OK;
    val_value_t *key = val_make_simval_obj(obj_find_child(list, nullptr, X("name")), X(name), &res);
    EXPECT_EQ(res, STATUS_OK);
    val_add_child(key, entry);
    EXPECT_EQ(val_gen_index_chain(nullptr, entry), STATUS_OK);
    return entry;
}

}  // namespace

TEST_F(Lookup, EditsOfConfigurationMode) {
    val_value_t *ann = user_entry(beta_, "ann");
    val_value_t *ann2 = user_entry(beta_, "ann");
    val_value_t *bob = user_entry(beta_, "bob");
    EXPECT_TRUE(check_edit_vals(ann, ann2));
    EXPECT_FALSE(check_edit_vals(ann, bob));
    EXPECT_FALSE(check_edit_vals(ann, nullptr));
    EXPECT_TRUE(check_real_match(ann, ann2));
    EXPECT_FALSE(check_real_match(ann, bob));

    // A pending edit of bob's entry and one of ann's: the edit in progress is ann's.
    dlq_enque(new_config_edit(OP_EDITOP_MERGE, bob), &session_cb_->config_editQ);
    config_edit_t *ann_edit = new_config_edit(OP_EDITOP_MERGE, ann2);
    dlq_enque(ann_edit, &session_cb_->config_editQ);
    session_cb_->config_editval = ann;
    EXPECT_EQ(get_edit(session_cb_), ann_edit);
    session_cb_->config_editval = nullptr;
    session_cb_->config_obj = qorv_find_object(beta_, X("sys"));
    EXPECT_EQ(get_edit(session_cb_), nullptr);

    // Manual mode on a leaf: an edit value with nothing pending drops the edit tree.
    session_cb_->session_vars.config_edit_mode = 3;
    session_cb_->config_etree = ann;
    val_value_t *leaf = val_get_first_child(ann);
    session_cb_->config_editval = leaf;
    session_cb_->config_edit_pending = true;
    check_clean_etree_after_pending_edit(session_cb_);
    EXPECT_EQ(session_cb_->config_etree, ann);   // kept while an edit is pending
    session_cb_->config_edit_pending = false;
    session_cb_->config_editval = ann;            // a list: kept
    check_clean_etree_after_pending_edit(session_cb_);
    EXPECT_EQ(session_cb_->config_etree, ann);
    session_cb_->config_editval = leaf;
    check_clean_etree_after_pending_edit(session_cb_);
    EXPECT_EQ(session_cb_->config_etree, nullptr);
    EXPECT_EQ(session_cb_->config_editval, nullptr);
    EXPECT_EQ(session_cb_->config_obj, nullptr);
}
