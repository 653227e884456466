// Sessions whose servers name the same modules share one compiled module set; a server
// that differs in a module, a revision, a feature or a deviation gives its session a set
// of its own, and nothing one session does to a shared set (a module loaded later, a
// disconnect) changes what the other sees. Two sessions to the test server, their
// module lists written by the test (small modules in a folder on the module path), each
// compiled as at connect.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pemb/tessor_autoload.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_modset_share.h"
#include "pemb/tessor_notif.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_sessions.h"
#include "qorv/cap.h"
#include "qorv/obj.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "sessions_fixture.h"

namespace stest {
namespace {

namespace fs = std::filesystem;

// One module of a list: name@revision, the features and deviations its capability names.
struct Listed {
    const char *name;
    const char *revision;
    const char *features;     // "a,b" or ""
    const char *deviations;
};

using ModuleList = std::vector<Listed>;

const ModuleList kBase = {{"share-top", "2026-01-01", "", ""}};

class ModsetShare : public SessionsTest {
protected:
    void SetUp() override {
        SessionsTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        const fs::path dir = root_ / "share-modules";
        fs::create_directories(dir);
        auto write = [&](const char *file, const char *text) {
            std::ofstream(dir / file) << text;
        };
        write("share-top@2026-01-01.yang",
              "module share-top { yang-version 1.1; namespace \"urn:velorin:share-top\";\n"
              "  prefix st; revision 2026-01-01;\n  feature extra;\n"
              "  container top { leaf x { type string; }\n"
              "    leaf y { if-feature extra; type string; } } }\n");
        write("share-top@2026-02-02.yang",
              "module share-top { yang-version 1.1; namespace \"urn:velorin:share-top\";\n"
              "  prefix st; revision 2026-02-02; revision 2026-01-01;\n  feature extra;\n"
              "  container top { leaf x { type string; } leaf z { type string; }\n"
              "    leaf y { if-feature extra; type string; } } }\n");
        write("share-aug@2026-01-01.yang",
              "module share-aug { yang-version 1.1; namespace \"urn:velorin:share-aug\";\n"
              "  prefix sa;\n"
              "  import share-top { prefix st; revision-date 2026-01-01; } revision 2026-01-01;\n"
              "  augment /st:top { leaf w { type string; } } }\n");
        write("share-dev@2026-01-01.yang",
              "module share-dev { yang-version 1.1; namespace \"urn:velorin:share-dev\";\n"
              "  prefix sd;\n"
              "  import share-top { prefix st; revision-date 2026-01-01; } revision 2026-01-01;\n"
              "  deviation /st:top/st:x { deviate not-supported; } }\n");
        const xmlChar *modpath = qorvmod_get_modpath();
        saved_modpath_ = modpath != nullptr ? C(modpath) : "";
        const std::string path =
            saved_modpath_.empty() ? dir.string() : dir.string() + ":" + saved_modpath_;
        ASSERT_EQ(qorvmod_set_modpath(X(path.c_str())), STATUS_OK);
        cap_init_caplist(&caps_);
        // Only the lists the test writes: nothing is asked of the server.
        tessor_vars_get_cfgvars()->session_vars.autoload = false;
        session_cb_->session_vars.autoload = false;
        start_server();
    }

    void TearDown() override {
        for (session_cb_t *scb : made_) {
            if (scb->mgr_sid != 0) {
                mgr_ses_free_session(scb->mgr_sid);
            }
            clear_server_cb_session(server_cb_, scb, STATUS_OK);
        }
        SessionsTest::TearDown();
        cap_clean_caplist(&caps_);
        (void)qorvmod_set_modpath(saved_modpath_.empty() ? nullptr : X(saved_modpath_.c_str()));
    }

    // A second session record with a profile of its own, its settings as the default's.
    session_cb_t *record(const char *name) {
        status_t res = STATUS_OK;
        session_cfg_t *cfg = new_session_cfg_cli(X(name), X("127.0.0.1"), X("u"), nullptr,
                                                 nullptr, nullptr, true, nullptr, nullptr,
                                                 nullptr, 0, 1u << QORV_PROTO_NETCONF11,
                                                 nullptr, &res);
        EXPECT_NE(cfg, nullptr);
        if (cfg == nullptr) {
            return nullptr;
        }
        dlq_enque(cfg, &server_cb_->session_cfgQ);
        session_cb_t *scb = add_session_cb(server_cb_, cfg);
        EXPECT_NE(scb, nullptr);
        if (scb != nullptr) {
            scb->session_vars.autoload = false;
            made_.push_back(scb);
        }
        return scb;
    }

    // The record connected to the test server, its bring-up and first compile done.
    void connect(session_cb_t *scb) {
        scb->state = MGR_STATE_CONNECTING;
        ses_id_t sid = 0;
        ses_cb_t *mscb = nullptr;
        ASSERT_EQ(mgr_ses_new_session(X(server_.user().c_str()), X(server_.password().c_str()),
                                      nullptr, nullptr, true, nullptr, nullptr, nullptr,
                                      X("127.0.0.1"), static_cast<uint16_t>(server_.tcp_port()),
                                      SES_TRANSPORT_TCP, 1, nullptr, &sid, nullptr, nullptr, 0,
                                      scb, false, false, -1, &mscb),
                  STATUS_OK);
        scb->mgr_sid = sid;
        ASSERT_TRUE(run_until([&] {
            return (scb->state == MGR_STATE_READY && scb->command_mode == CMD_MODE_NONE &&
                    !dlq_empty(get_modptrQ(scb))) ||
                   scb->state == MGR_STATE_IDLE;
        }));
        ASSERT_EQ(scb->state, static_cast<uint32_t>(MGR_STATE_READY));
    }

    // The session's modules compiled again from 'list', as a connect compiles them.
    void compile(session_cb_t *scb, const ModuleList &list) {
        modset_share_release(scb);
        for (const Listed &m : list) {
            qorvmod_search_result_t *sr = qorvmod_find_module(X(m.name), X(m.revision));
            ASSERT_NE(sr, nullptr) << m.name;
            ASSERT_NE(sr->source, nullptr) << m.name;
            std::string uri = std::string("urn:velorin:") + m.name + "?module=" + m.name +
                              "&revision=" + m.revision;
            if (*m.features != '\0') {
                uri += std::string("&features=") + m.features;
            }
            if (*m.deviations != '\0') {
                uri += std::string("&deviations=") + m.deviations;
            }
            // One capability record per distinct text, kept for the whole test.
            auto find_cap = [&]() -> cap_rec_t * {
                for (cap_rec_t *c = cap_first_modcap(&caps_); c != nullptr; c = cap_next_cap(c)) {
                    if (xml_strcmp(c->cap_uri, X(uri.c_str())) == 0) {
                        return c;
                    }
                }
                return nullptr;
            };
            cap_rec_t *cap = find_cap();
            if (cap == nullptr) {
                ASSERT_EQ(cap_add_module_string(&caps_, X(uri.c_str())), STATUS_OK) << uri;
                cap = find_cap();
            }
            ASSERT_NE(cap, nullptr) << uri;
            cap->cap_implemented = true;
            sr->cap = cap;
            sr->islocal = true;
            dlq_enque(sr, &scb->searchresultQ);
        }
        ses_cb_t *mscb = session_cb_get_scb(scb);
        ASSERT_NE(mscb, nullptr);
        EXPECT_EQ(autoload_compile_modules(server_cb_, scb, mscb), STATUS_OK);
        EXPECT_NE(find_module_in_session(scb, X("share-top"), nullptr), nullptr);
    }

    // /st:top/<leaf> in the session's tree, usable (present, its features on, not
    // deviated away).
    bool has_leaf(session_cb_t *scb, const char *leaf) {
        qorv_module_t *mod = find_module_in_session(scb, X("share-top"), nullptr);
        obj_template_t *top =
            mod != nullptr ? obj_find_template_top(mod, X("share-top"), X("top")) : nullptr;
        if (top == nullptr) {
            return false;
        }
        const char *module = std::string(leaf) == "w" ? "share-aug" : "share-top";
        obj_template_t *obj = obj_find_child(top, X(module), X(leaf));
        return obj != nullptr && obj_is_enabled(obj) && !obj_is_deleted(obj);
    }

    bool same_set(session_cb_t *a, session_cb_t *b) { return get_modptrQ(a) == get_modptrQ(b); }

    // Two connected sessions sharing the set of the base list.
    void sharing_pair(session_cb_t **a, session_cb_t **b) {
        *a = record("share-a");
        *b = record("share-b");
        ASSERT_NE(*a, nullptr);
        ASSERT_NE(*b, nullptr);
        connect(*a);
        connect(*b);
        compile(*a, kBase);
        compile(*b, kBase);
        ASSERT_TRUE(same_set(*a, *b));
    }

    std::string saved_modpath_;
    cap_list_t caps_{};
    std::vector<session_cb_t *> made_;
};

TEST_F(ModsetShare, SameModulesShareOneSetAnyDifferenceGetsItsOwn) {
    session_cb_t *a = record("share-a");
    session_cb_t *b = record("share-b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    connect(a);
    connect(b);
    // The same server: one set, nothing of B's own compiled.
    EXPECT_TRUE(same_set(a, b));
    EXPECT_EQ(modset_share_users(a), 2u);

    struct Case {
        const char *what;
        ModuleList list;
        bool shared;
        std::vector<const char *> a_leaves, b_leaves, b_missing;
    };
    const Case cases[] = {
        {"the same list", kBase, true, {"x"}, {"x"}, {"y", "z", "w"}},
        {"one more module (an augment)",
         {{"share-top", "2026-01-01", "", ""}, {"share-aug", "2026-01-01", "", ""}}, false,
         {"x"}, {"x", "w"}, {}},
        {"another revision", {{"share-top", "2026-02-02", "", ""}}, false, {"x"}, {"x", "z"}, {}},
        {"a feature", {{"share-top", "2026-01-01", "extra", ""}}, false, {"x"}, {"x", "y"}, {}},
        {"a deviation",
         {{"share-top", "2026-01-01", "", "share-dev"}, {"share-dev", "2026-01-01", "", ""}},
         false, {"x"}, {}, {"x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        compile(a, kBase);
        compile(b, c.list);
        EXPECT_EQ(same_set(a, b), c.shared);
        EXPECT_EQ(modset_share_users(a), c.shared ? 2u : 1u);
        EXPECT_EQ(modset_share_users(b), c.shared ? 2u : 1u);
        // A's tree is the base list's whatever B's server said.
        for (const char *leaf : c.a_leaves) {
            EXPECT_TRUE(has_leaf(a, leaf)) << leaf;
        }
        for (const char *leaf : {"y", "z", "w"}) {
            EXPECT_FALSE(has_leaf(a, leaf)) << leaf;
        }
        for (const char *leaf : c.b_leaves) {
            EXPECT_TRUE(has_leaf(b, leaf)) << leaf;
        }
        for (const char *leaf : c.b_missing) {
            EXPECT_FALSE(has_leaf(b, leaf)) << leaf;
        }
    }
}

// A module loaded later into one session of a shared set gives that session a set of
// its own, compiled again: the other keeps its tree, and each keeps every module.
TEST_F(ModsetShare, ModuleLoadedLaterStaysWithItsSession) {
    session_cb_t *a = nullptr;
    session_cb_t *b = nullptr;
    ASSERT_NO_FATAL_FAILURE(sharing_pair(&a, &b));
    const uint32_t count = dlq_count(get_modptrQ(b));
    const uint32_t listed = modset_share_listed_count();

    qorv_module_t *mod = nullptr;
    ses_cb_t *scb = session_cb_get_scb(a);
    ASSERT_NE(scb, nullptr);
    ASSERT_EQ(autoload_inject_module(a, mgr_ses_get_mscb(scb), X("share-aug"), nullptr, &mod),
              STATUS_OK);
    ASSERT_NE(mod, nullptr);
    EXPECT_FALSE(same_set(a, b));
    EXPECT_EQ(modset_share_users(a), 1u);
    EXPECT_EQ(modset_share_users(b), 1u);
    EXPECT_TRUE(has_leaf(a, "w"));
    EXPECT_TRUE(has_leaf(a, "x"));
    EXPECT_NE(find_module_in_session(a, X("quib-netconf"), nullptr), nullptr);
    EXPECT_FALSE(has_leaf(b, "w"));
    EXPECT_TRUE(has_leaf(b, "x"));
    EXPECT_EQ(find_module_in_session(b, X("share-aug"), nullptr), nullptr);
    EXPECT_EQ(dlq_count(get_modptrQ(b)), count);
    // B's set can still be joined; A's, changed, cannot.
    EXPECT_EQ(modset_share_listed_count(), listed);

    // The only user changes its set in place, and takes it off the list.
    ses_cb_t *bscb = session_cb_get_scb(b);
    ASSERT_NE(bscb, nullptr);
    ASSERT_EQ(autoload_inject_module(b, mgr_ses_get_mscb(bscb), X("share-dev"), nullptr, &mod),
              STATUS_OK);
    EXPECT_EQ(modset_share_listed_count(), listed - 1);
    session_cb_t *c = record("share-c");
    ASSERT_NE(c, nullptr);
    connect(c);
    compile(c, kBase);
    EXPECT_FALSE(same_set(c, b));
    EXPECT_TRUE(has_leaf(c, "x"));
}

// A session that got a set of its own still holds what it kept of the shared one (a
// notification in its event log): the other user's close frees none of it.
TEST_F(ModsetShare, WhatASessionKeptOutlivesTheSetItLeft) {
    session_cb_t *a = nullptr;
    session_cb_t *b = nullptr;
    ASSERT_NO_FATAL_FAILURE(sharing_pair(&a, &b));
    qorv_module_t *top_mod = find_module_in_session(a, X("share-top"), nullptr);
    ASSERT_NE(top_mod, nullptr);
    obj_template_t *top = obj_find_template_top(top_mod, X("share-top"), X("top"));
    ASSERT_NE(top, nullptr);
    auto *msg = static_cast<mgr_not_msg_t *>(calloc(1, sizeof(mgr_not_msg_t)));
    msg->notification = val_new_value();
    val_set_name(msg->notification, X("notification"));
    msg->notification->btyp = QORV_BT_CONTAINER;
    msg->event = val_new_value();
    val_init_from_template(msg->event, top);
    val_add_child(msg->event, msg->notification);
    msg->event_name = val_name(msg->event);
    dlq_enque(msg, &a->notif_eventlogQ);

    ses_cb_t *scb = session_cb_get_scb(a);
    ASSERT_NE(scb, nullptr);
    qorv_module_t *mod = nullptr;
    ASSERT_EQ(autoload_inject_module(a, mgr_ses_get_mscb(scb), X("share-aug"), nullptr, &mod),
              STATUS_OK);
    ASSERT_FALSE(same_set(a, b));
    mgr_ses_free_session(b->mgr_sid);
    clear_server_cb_session(server_cb_, b, STATUS_OK);

    // A host's search by module reads the kept event's schema node.
    uint32_t found = 0;
    EXPECT_EQ(pemb_notif_search_eventlog(
                  a, 0, 0, nullptr, nullptr, X("share-top"), X("top"), nullptr,
                  [](session_cb_t *, mgr_not_msg_t *, uint32_t, void *count, void *) {
                      ++*static_cast<uint32_t *>(count);
                      return static_cast<status_t>(STATUS_OK);
                  },
                  &found, nullptr),
              STATUS_OK);
    EXPECT_EQ(found, 1u);
    EXPECT_STREQ(C(obj_get_mod_name(msg->event->obj)), "share-top");
}

// A session closed while another uses the set frees nothing the other needs: the other
// still looks up its objects and reads a reply against them.
TEST_F(ModsetShare, ClosingOneSessionLeavesTheSetToTheOther) {
    session_cb_t *a = nullptr;
    session_cb_t *b = nullptr;
    ASSERT_NO_FATAL_FAILURE(sharing_pair(&a, &b));

    mgr_ses_free_session(a->mgr_sid);
    clear_server_cb_session(server_cb_, a, STATUS_OK);
    EXPECT_EQ(modset_share_users(a), 0u);
    EXPECT_EQ(modset_share_users(b), 1u);
    EXPECT_TRUE(has_leaf(b, "x"));
    server_cb_->cur_session_cb = b;
    const std::string text = "get-config source=running";
    std::vector<xmlChar> line(text.begin(), text.end());
    line.push_back(0);
    EXPECT_EQ(tessor_run_line(server_cb_, b, line.data(), false), STATUS_OK);
    EXPECT_TRUE(run_until([&] {
        return b->state == MGR_STATE_READY && b->command_mode == CMD_MODE_NONE;
    }));

    // A connects again and joins B's set; then B goes, and A keeps it.
    connect(a);
    compile(a, kBase);
    EXPECT_TRUE(same_set(a, b));
    mgr_ses_free_session(b->mgr_sid);
    clear_server_cb_session(server_cb_, b, STATUS_OK);
    EXPECT_EQ(modset_share_users(a), 1u);
    EXPECT_TRUE(has_leaf(a, "x"));
}

}  // namespace
}  // namespace stest
