// The show data path parser: the subtree filter a typed path builds (keys in key order,
// "*" leaving a key out and the index unbuilt, fewer keys than the list has, a leaf-list
// value, an empty selection leaf), names that are not found, and the completion form with
// its datastore word rule.
#include <gtest/gtest.h>

#include <string>

#include "engine_started.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_show_data.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/tk.h"
#include "qorv/val.h"


namespace {

const char kModule[] = R"(module sd-fixture {
  yang-version 1.1;
  namespace "urn:velorin:test:sd-fixture";
  prefix sd;
  container box {
    leaf name { type string; }
    leaf-list tag { type string; }
    list item {
      key "a b";
      leaf a { type uint8; }
      leaf b { type string; }
      leaf note { type string; }
    }
    leaf state { type string; config false; }
  }
  container counters { config false; leaf hits { type uint32; } }
}
)";

class ShowData : public etest::EngineStarted {
protected:
    void SetUp() override {
        EngineStarted::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        etest::write_file(root_ / "sd-fixture.yang", kModule);
        ASSERT_EQ(qorvmod_load_module(X((root_ / "sd-fixture.yang").c_str()), nullptr, nullptr,
                                      &mod_),
                  STATUS_OK);
        session_cb_->show_mode = PEMB_DS_RUNNING;
    }
    void TearDown() override {
        val_free_value(filter_);
        EngineStarted::TearDown();
    }

    // Runs the data road's parse of 'text' for datastore 'ds'; the filter is kept.
    status_t parse(const char *text, uint8_t ds = PEMB_DS_RUNNING) {
        val_free_value(filter_);
        filter_ = nullptr;
        tk_chain_t *tkc = tk_new_chain();
        EXPECT_EQ(tk_setup_chain_cli(tkc, X(text)), STATUS_OK);
        EXPECT_EQ(tk_tokenize_input(tkc, nullptr), STATUS_OK);
        show_cvtparms_t parms = {};
        parms.quiet = true;
        parms.dstype = ds;
        status_t res = STATUS_OK;
        while (res == STATUS_OK && !parms.done) {
            res = parse_show_node(session_cb_, tkc, &parms);
        }
        tk_free_chain(tkc);
        filter_ = parms.rootval;
        target_ = parms.curobj;
        nonconfig_ = parms.nonconfig;
        return res;
    }

    // "name=text" of each child of 'val' in order, blank-separated.
    static std::string children(const val_value_t *val) {
        std::string out;
        for (val_value_t *c = val_get_first_child(val); c != nullptr; c = val_get_next_child(c)) {
            out += (out.empty() ? "" : " ") + std::string(C(val_name(c)));
            if (c->str != nullptr) {
                out += "=" + std::string(C(c->str));
            }
        }
        return out;
    }
    static uint32_t index_count(const val_value_t *entry) {
        return dlq_count(&val_get_extra(entry)->indexQ);
    }

    qorv_module_t *mod_ = nullptr;
    val_value_t *filter_ = nullptr;
    obj_template_t *target_ = nullptr;
    bool nonconfig_ = false;
};

TEST_F(ShowData, KeysInOrderWildcardsAndShortKeyLists) {
    struct Case {
        const char *text;
        const char *keys;       // the list entry's children
        uint32_t index;         // entries of its index chain
    };
    const Case cases[] = {
        {"box item 1 x", "a=1 b=x", 2},
        {"box item 1", "a=1", 1},
        {"box item * x", "b=x", 0},
        {"box item 1 *", "a=1", 0},
        {"box item", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(parse(c.text), STATUS_OK);
        ASSERT_NE(filter_, nullptr);
        EXPECT_STREQ(C(val_name(filter_)), "box");
        const val_value_t *item = val_find_child(filter_, nullptr, X("item"));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(children(item), c.keys);
        EXPECT_EQ(index_count(item), c.index);
        EXPECT_STREQ(C(obj_get_name(target_)), "item");
    }
}

TEST_F(ShowData, LeavesLeafListValuesAndUnknownNames) {
    ASSERT_EQ(parse("box tag red"), STATUS_OK);
    EXPECT_EQ(children(filter_), "tag=red");
    ASSERT_EQ(parse("box name"), STATUS_OK);
    // An empty selection node: the leaf is asked for, its value left to the server.
    EXPECT_EQ(children(filter_), "name");
    EXPECT_EQ(parse("box nosuch"), STATUS_UNKNOWN_OBJECT);
    EXPECT_EQ(parse("nosuch"), STATUS_UNKNOWN_OBJECT);
    // A key value that is no number of the key's type is refused.
    EXPECT_NE(parse("box item 300 x"), STATUS_OK);
}

TEST_F(ShowData, StateDataAndTheDatastore) {
    // From running: a state leaf under a configuration node is found and marked; a
    // state container at the top is not found.
    ASSERT_EQ(parse("box state"), STATUS_OK);
    EXPECT_TRUE(nonconfig_);
    EXPECT_EQ(parse("counters"), STATUS_UNKNOWN_OBJECT);
    // Without a datastore (<get>) the same paths are fine.
    ASSERT_EQ(parse("counters hits", PEMB_DS_NONE), STATUS_OK);
    EXPECT_TRUE(nonconfig_);
}

TEST_F(ShowData, CompletionFormAndTheDatastoreWord) {
    session_cb_->session_vars.match_names = QORV_MATCH_ONE;
    show_tabstate_t ts = {};
    ASSERT_EQ(convert_show_input_to_tabstate(server_cb_, session_cb_, X("show box item 1 "), &ts),
              STATUS_OK);
    EXPECT_STREQ(C(obj_get_name(ts.topobj)), "box");
    EXPECT_EQ(ts.toptoken_len, 3u);
    EXPECT_STREQ(C(obj_get_name(ts.curobj)), "item");
    ASSERT_NE(ts.keyobj, nullptr);
    EXPECT_STREQ(C(obj_get_name(ts.keyobj)), "a");
    EXPECT_TRUE(ts.values_seen);
    EXPECT_TRUE(ts.ends_with_blank);
    EXPECT_EQ(ts.dstype, PEMB_DS_NONE);

    // A word still being typed may be a datastore name of any length ...
    ts = {};
    ASSERT_EQ(convert_show_input_to_tabstate(server_cb_, session_cb_, X("show ru"), &ts),
              STATUS_OK);
    EXPECT_EQ(ts.dstype, PEMB_DS_RUNNING);
    EXPECT_EQ(session_cb_->show_mode, PEMB_DS_RUNNING);
    EXPECT_EQ(ts.topobj, nullptr);
    // ... after a blank it must be longer than two characters.
    ts = {};
    EXPECT_EQ(convert_show_input_to_tabstate(server_cb_, session_cb_, X("show ru "), &ts),
              STATUS_UNKNOWN_OBJECT);
    ASSERT_EQ(convert_show_input_to_tabstate(server_cb_, session_cb_, X("show run box "), &ts),
              STATUS_OK);
    EXPECT_EQ(ts.dstype, PEMB_DS_RUNNING);
    EXPECT_STREQ(C(obj_get_name(ts.curobj)), "box");
    EXPECT_EQ(convert_show_input_to_tabstate(server_cb_, session_cb_, X(""), &ts),
              STATUS_MISSING_PARAMETER);
}

}  // namespace
