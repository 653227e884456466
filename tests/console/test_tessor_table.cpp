// Table output of show-data replies: labels, widths, cuts, "-" and "set", dropped and
// skipped columns, the force modes, the maximum column size, and a reply whose list
// parent is not one node. Each case builds a small reply tree and compares the exact
// text the table writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_started.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_table.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/val.h"
#include "qorv/xml_val.h"
#include "test_support/log_check.h"


namespace {

const char kModule[] = R"(module table-fixture {
  yang-version 1.1;
  namespace "urn:velorin:test:table-fixture";
  prefix tf;
  container ifs {
    list intf {
      key name;
      leaf name { type string; }
      leaf in-octets { type uint64; }
      leaf admin_status { type string; }
      leaf flag { type empty; }
      leaf unused { type string; }
      leaf-list tag { type string; }
      container counters { leaf err-in-total { type uint32; } }
    }
  }
  list plain { key id; leaf id { type uint8; } leaf note { type string; } }
}
)";

// One list entry: leaf name and text pairs ("counters/x" goes into the container).
using Leaves = std::vector<std::pair<std::string, std::string>>;

class Table : public etest::EngineStarted {
protected:
    void SetUp() override {
        EngineStarted::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        etest::write_file(root_ / "table-fixture.yang", kModule);
        ASSERT_EQ(qorvmod_load_module(X((root_ / "table-fixture.yang").c_str()), nullptr,
                                      nullptr, &mod_),
                  STATUS_OK);
        ifs_ = obj_find_template_top(mod_, nullptr, X("ifs"));
        ASSERT_NE(ifs_, nullptr);
        intf_ = obj_find_child(ifs_, nullptr, X("intf"));
        plain_ = obj_find_template_top(mod_, nullptr, X("plain"));
        ASSERT_NE(intf_, nullptr);
        ASSERT_NE(plain_, nullptr);
        server_cb_->show_table = true;
        server_cb_->show_table_force = FORCE_TABLE_SKIPPED;
        server_cb_->show_table_max_colsize = 30;
        // Running: configuration nodes make the columns.
        session_cb_->show_mode = 2;
        reply_ = xml_val_new_struct(X("rpc-reply"), 0);
        data_ = xml_val_new_struct(X("data"), 0);
        val_add_child(data_, reply_);
    }
    void TearDown() override {
        val_free_value(reply_);
        session_cb_->show_data_obj = nullptr;
        EngineStarted::TearDown();
    }

    static val_value_t *node(obj_template_t *obj) {
        val_value_t *val = val_new_value();
        val_init_from_template(val, obj);
        return val;
    }
    static void leaf(val_value_t *parent, obj_template_t *pobj, const std::string &name,
                     const std::string &text) {
        obj_template_t *obj = obj_find_child(pobj, nullptr, X(name.c_str()));
        ASSERT_NE(obj, nullptr) << name;
        status_t res = STATUS_OK;
        val_value_t *val = val_make_simval_obj(obj, X(text.c_str()), &res);
        ASSERT_EQ(res, STATUS_OK) << name;
        val_add_child(val, parent);
    }
    // A new <ifs> under <data> holding one intf entry per row.
    void add_ifs(const std::vector<Leaves> &rows) {
        val_value_t *ifs = node(ifs_);
        val_add_child(ifs, data_);
        for (const Leaves &row : rows) {
            val_value_t *entry = node(intf_);
            val_add_child(entry, ifs);
            for (const auto &[name, text] : row) {
                if (name.rfind("counters/", 0) == 0) {
                    obj_template_t *cobj = obj_find_child(intf_, nullptr, X("counters"));
                    val_value_t *counters = val_find_child(entry, nullptr, X("counters"));
                    if (counters == nullptr) {
                        counters = node(cobj);
                        val_add_child(counters, entry);
                    }
                    leaf(counters, cobj, name.substr(9), text);
                } else {
                    leaf(entry, intf_, name, text);
                }
            }
        }
    }
    // The table for target 'obj', or "<dumped>" when check_table_output declined.
    std::string table(obj_template_t *obj) {
        session_cb_->show_data_obj = obj;
        vtest::LogCapture capture;
        const bool printed = check_table_output(server_cb_, session_cb_, reply_);
        return printed ? capture.text() : "<dumped>";
    }

    qorv_module_t *mod_ = nullptr;
    obj_template_t *ifs_ = nullptr;
    obj_template_t *intf_ = nullptr;
    obj_template_t *plain_ = nullptr;
    val_value_t *reply_ = nullptr;
    val_value_t *data_ = nullptr;
};

TEST_F(Table, LabelsWidthsNumbersMissingValuesAndDroppedColumns) {
    add_ifs({{{"name", "eth0"}, {"in-octets", "1234"}, {"admin_status", "up"}, {"flag", ""},
              {"tag", "a"}, {"counters/err-in-total", "7"}},
             {{"name", "lo"}, {"admin_status", "down"}}});
    // Keys first; "-" and "_" split labels onto lines; numbers right-aligned; the
    // unused column is dropped; the leaf-list is skipped (allowed by "skipped").
    const std::string expected =
        "\n                        ERR  "
        "\n     IN     ADMIN       IN   "
        "\nNAME OCTETS STATUS FLAG TOTAL"
        "\n-----------------------------"
        "\neth0   1234 up     set      7"
        "\nlo   -      down   -    -    "
        "\n";
    EXPECT_EQ(table(intf_), expected);
    // The labels are kept in the schema object for later tables.
    EXPECT_STREQ(reinterpret_cast<const char *>(obj_get_tablabel(
                     obj_find_child(intf_, nullptr, X("in-octets")), 1)),
                 "IN");
}

TEST_F(Table, SkippedNodesAndForceModes) {
    add_ifs({{{"name", "eth0"}, {"tag", "a"}}});
    struct Case {
        force_table_t force;
        bool printed;
    };
    for (const Case &c : {Case{FORCE_TABLE_OFF, false}, Case{FORCE_TABLE_SKIPPED, true},
                          Case{FORCE_TABLE_WIDTH, true}}) {
        server_cb_->show_table_force = c.force;
        EXPECT_EQ(table(intf_) != "<dumped>", c.printed) << static_cast<int>(c.force);
    }
}

TEST_F(Table, WideTablesNeedTheWidthMode) {
    // Two columns of 255 characters: wider than any terminal the test may run in.
    server_cb_->show_table_max_colsize = 255;
    const std::string long_text(255, 'x');
    add_ifs({{{"name", long_text}, {"admin_status", long_text}}});
    server_cb_->show_table_force = FORCE_TABLE_SKIPPED;
    EXPECT_EQ(table(intf_), "<dumped>");
    server_cb_->show_table_force = FORCE_TABLE_WIDTH;
    const std::string out = table(intf_);
    EXPECT_NE(out.find("\n" + long_text + " " + long_text), std::string::npos) << out;
}

TEST_F(Table, CutsCountCharactersAndControlsPrintAsBlanks) {
    server_cb_->show_table_max_colsize = 12;
    add_ifs({{{"name", "ÄÖÜäöüßéèêëï€"}, {"admin_status", "administratively-down"}},
             {{"name", "a\tb\x1b[2J"}, {"admin_status", "up"}}});
    const std::string out = table(intf_);
    // 13 characters cut to 11 and "*", never inside a character.
    EXPECT_NE(out.find("\nÄÖÜäöüßéèêë* administrat*"), std::string::npos) << out;
    // Tab and escape are blanks: nothing reaches the terminal as a control.
    EXPECT_NE(out.find("\na b [2J      up          "), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\t'), std::string::npos);
}

TEST_F(Table, MaximumColumnSizeIsOneTo255) {
    // 256 passes the setting's check but a column keeps at most 255 characters.
    server_cb_->show_table_max_colsize = 256;
    server_cb_->show_table_force = FORCE_TABLE_WIDTH;
    add_ifs({{{"name", std::string(300, 'n')}}});
    const std::string out = table(intf_);
    EXPECT_NE(out.find("\n" + std::string(254, 'n') + "*"), std::string::npos);
    EXPECT_EQ(out.find(std::string(255, 'n')), std::string::npos);
}

TEST_F(Table, ParentPathMatchingTwoNodesIsDumped) {
    add_ifs({{{"name", "eth0"}}});
    EXPECT_NE(table(intf_), "<dumped>");
    add_ifs({{{"name", "eth1"}}});
    EXPECT_EQ(table(intf_), "<dumped>");
}

TEST_F(Table, LeafTargetAndTopLevelList) {
    add_ifs({{{"name", "eth0"}, {"admin_status", "up"}, {"in-octets", "5"}}});
    // A leaf of the list: the keys and that leaf only.
    EXPECT_EQ(table(obj_find_child(intf_, nullptr, X("admin_status"))),
              "\n     ADMIN "
              "\nNAME STATUS"
              "\n-----------"
              "\neth0 up    "
              "\n");
    val_value_t *entry = node(plain_);
    leaf(entry, plain_, "id", "7");
    val_add_child(entry, data_);
    // Nobody filled NOTE: the column goes, the gap before it stays.
    EXPECT_EQ(table(plain_),
              "\nID  "
              "\n----"
              "\n  7 "
              "\n");
}

}  // namespace
