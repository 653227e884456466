// Model maps applied to a session: which node maps activate, what each invalid one
// logs, the marks on schema objects and their removal with the maps, and an edit of the
// source model converted to the target model.

#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_yangmap.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/op.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/xml_rd.h"
#include "qorv/xpath_yang.h"
#include "test_support/log_check.h"
#include "test_support/source_dir.h"

namespace {


// Runs model maps from XML text to a converted edit. The helpers build map XML, load_map() writes
// and loads it, yangmap_session_setup() validates it against the schema and activates it for the
// session, and yangmap_check_edit() rewrites an edit payload with the active maps. The schema
// objects are shared state: activation sets flags and mapptr on them, and the modules outlive a
// test, so the marks must be gone when it ends. The order is init, load, session setup, edit, then
// session cleanup before yangmap_cleanup(). The mask below lets a test compare an object's map
// flags exactly, ignoring its other flags.
constexpr uint32_t kAllMarks = OBJ_FL_MAP_SOURCE | OBJ_FL_MAP_TARGET | OBJ_FL_MAP_KEY |
                               OBJ_FL_MAP_CHILD;

// Gives null for a path that does not resolve, so a caller can tell a wrong path from an object
// without marks.
obj_template_t *find(const char *path) {
    obj_template_t *obj = nullptr;
    return xpath_find_schema_target_restconf(X(path), &obj) == STATUS_OK ? obj : nullptr;
}

// A null source or constant leaves its element out. Calls here pass exactly one of the two: the
// key value comes either from a source leaf or from a fixed text.
std::string keymap(const char *key, const char *source, const char *constant) {
    std::string out = std::string("<keymap><key-node>") + key + "</key-node>";
    if (source != nullptr) {
        out += std::string("<source-node>") + source + "</source-node>";
    }
    if (constant != nullptr) {
        out += std::string("<source-constant>") + constant + "</source-constant>";
    }
    return out + "</keymap>";
}

// The inner XML is placed as it is after the two paths, so it can hold auto-map, target-keys and
// childmap elements or be empty.
std::string nodemap(const char *source, const char *target, const std::string &inner) {
    return std::string("<nodemap><source-node>") + source + "</source-node><target-node>" +
           target + "</target-node>" + inner + "</nodemap>";
}

// The entry map: the source list onto the two-key target list, one key from a source
// leaf, one constant; 'tag' to 'label' by a child map.
std::string entry_map(const char *auto_map, const char *idconst) {
    // A null auto_map leaves the element out and so tests the default, which the edit test shows
    // to act like "true". With idconst "7", a source entry whose ename is e1 becomes the item with
    // name e1 and id 7.
    return nodemap("/ym-source:conf/entry", "/ym-target:top/item",
                   std::string(auto_map != nullptr ? std::string("<auto-map>") + auto_map +
                                                         "</auto-map>"
                                                   : "") +
                       "<target-keys>" +
                       keymap("/ym-target:top/item/name", "/ym-source:conf/entry/ename",
                              nullptr) +
                       keymap("/ym-target:top/item/id", nullptr, idconst) +
                       "</target-keys><childmap><source-child>tag</source-child>"
                       "<target-node>/ym-target:top/item/label</target-node></childmap>");
}

class YangmapTest : public etest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        const std::string dir = vtest::source_dir() + "/tests/schema/data/";
        ASSERT_EQ(qorvmod_load_module(X((dir + "ym-target.yang").c_str()), nullptr, nullptr,
                                      &target_),
                  STATUS_OK);
        ASSERT_EQ(qorvmod_load_module(X((dir + "ym-source.yang").c_str()), nullptr, nullptr,
                                      &source_),
                  STATUS_OK);
        // Must come before any load_map() call; each test thus starts with the map module
        // initialised and no map loaded.
        ASSERT_EQ(yangmap_init(), STATUS_OK);
        session_ = new_session_cb(nullptr, nullptr);
        ASSERT_NE(session_, nullptr);
        // The server has the target model.
        modptr_t *mp = new_modptr(target_, nullptr, nullptr);
        ASSERT_NE(mp, nullptr);
        // This list decides whether a map's target module counts as present. Only ym-target is
        // queued here, yet maps from ym-source activate, so the source model need not be on the
        // server.
        dlq_enque(mp, &session_->modptrQ);
        // Tests look for exact messages in the captured log, so the level is raised to let
        // detailed ones through.
        log_set_log_level(LOG_LEVEL_DEBUG4);
    }
    void TearDown() override {
        // The session goes first because its active maps rest on the loaded ones that
        // yangmap_cleanup() drops.
        free_session_cb(session_);
        yangmap_cleanup();
        // No mark may outlive the maps: the modules stay for the next test.
        for (const char *path : {"/ym-source:conf/entry", "/ym-source:conf/entry/ename",
                                 "/ym-source:conf/entry/tag", "/ym-source:conf/logs",
                                 "/ym-target:top/item", "/ym-target:top/item/name",
                                 "/ym-target:top/item/id", "/ym-target:top/item/label",
                                 "/ym-target:top/settings/logging", "/ym-target:top/settings",
                                 "/ym-target:top/flag"}) {
            obj_template_t *obj = find(path);
            ASSERT_NE(obj, nullptr) << path;
            EXPECT_EQ(obj->flags & kAllMarks, 0u) << path;
            // A mapptr left behind would refer to a map that no longer exists when the next test
            // uses the same object.
            EXPECT_EQ(obj->mapptr, nullptr) << path;
        }
        EngineTest::TearDown();
    }
    // Write and load one map file.
    void load_map(const std::string &name, const std::string &nodemaps) {
        const std::string xml =
            "<yangmap xmlns=\"urn:velorin:params:xml:ns:yang:harvane-yangmap\">"
            "<source-module>ym-source</source-module><target-module>ym-target</target-module>" +
            nodemaps + "</yangmap>";
        const auto path = home_ / name;
        etest::write_file(path, xml);
        // Loading succeeds even for node maps with unknown or unsuitable paths; those are judged
        // later, in yangmap_session_setup().
        ASSERT_EQ(yangmap_load(X(path.c_str())), STATUS_OK);
    }
    // A <config> payload holding one source entry.
    val_value_t *entry_edit(const char *ename, bool with_note) {
        obj_template_t *conf = find("/ym-source:conf");
        EXPECT_NE(conf, nullptr);
        // The note leaf is optional because the target has no place for it: the edit test adds it
        // to see it dropped.
        std::string xml = "<conf xmlns=\"urn:velorin:test:ym-source\"><entry><ename>" +
                          std::string(ename) +
                          "</ename><descr>first</descr><tag>blue</tag>" +
                          (with_note ? "<note>n</note>" : "") + "</entry></conf>";
        status_t res = STATUS_OK;
        // Parsed against the conf object so that the entry and its leaves carry the schema objects
        // that the map marks are set on.
        val_value_t *top = xml_parse_buffer_one(xml.c_str(), xml.size(), conf, &res);
        EXPECT_NE(top, nullptr);
        EXPECT_EQ(res, STATUS_OK);
        val_value_t *payload = val_new_value();
        val_init_from_template(payload, nullptr);
        val_set_name(payload, X("config"));
        // The entry itself is the mapped top-level node of the edit.
        val_value_t *entry = val_get_first_child(top);
        // Detached before the parent is freed, or the entry would be freed with it. The caller
        // owns the returned payload.
        val_remove_child(entry);
        val_free_value(top);
        val_add_child(entry, payload);
        return payload;
    }
    // Both modules belong to the engine and stay loaded between tests; of these three pointers,
    // TearDown frees only the session.
    qorv_module_t *target_ = nullptr;
    qorv_module_t *source_ = nullptr;
    session_cb_t *session_ = nullptr;
};

// Start-up initialises the module once: a second call is a fault of the caller's order.
TEST_F(YangmapTest, ASecondInitIsAWrongInitSequence) {
    // SetUp has already made the first call, so this is the second. The init after the cleanup
    // shows that the module can be started again and leaves it ready for TearDown.
    EXPECT_EQ(yangmap_init(), STATUS_INTERNAL_WRONG_INIT_SEQUENCE);
    yangmap_cleanup();
    EXPECT_EQ(yangmap_init(), STATUS_OK);
}

// One row of the invalid-map table: a label for the failure trace, the node map under test and the
// log text that must name the reason.
struct BadMap {
    const char *why;
    std::string nodemaps;
    const char *logged;
};

TEST_F(YangmapTest, EachInvalidNodemapDiscardsTheMapWithItsReason) {
    // Each row breaks one rule. The item list has the keys name and id, so mapping name alone
    // gives 1 of 2 entries. In the overlap row the source, settings/logging, lies inside the
    // target, settings.
    const BadMap rows[] = {
        {"a target key without key map",
         nodemap("/ym-source:conf/entry", "/ym-target:top/item",
                 "<target-keys>" +
                     keymap("/ym-target:top/item/name", "/ym-source:conf/entry/ename",
                            nullptr) +
                     "</target-keys>"),
         "Expected 2 target keystack entries, got 1"},
        {"unknown source", nodemap("/ym-source:conf/nothing", "/ym-target:top/settings", ""),
         "invalid path for child node 'source-node'"},
        {"unknown target", nodemap("/ym-source:conf/logs", "/ym-target:top/nothing", ""),
         "invalid path for child node 'target-node'"},
        {"source is target", nodemap("/ym-target:top/settings", "/ym-target:top/settings", ""),
         "Nodemap invalid -- source == target"},
        {"a root", nodemap("/ym-source:conf/logs", "/ym-target:holder", ""),
         "Nodemap invalid -- source or target is root"},
        {"not data", nodemap("/ym-source:conf/logs", "/ym-target:doit/input/args", ""),
         "Nodemap invalid -- source or target not data"},
        {"not config", nodemap("/ym-source:conf/logs", "/ym-target:top/state", ""),
         "Nodemap invalid -- source or target not config"},
        {"source a leaf", nodemap("/ym-source:conf/logs/level", "/ym-target:top/settings", ""),
         "Nodemap invalid -- source not container or list"},
        {"target a leaf", nodemap("/ym-source:conf/logs", "/ym-target:top/flag", ""),
         "Nodemap invalid -- target not container or list"},
        {"overlap", nodemap("/ym-target:top/settings/logging", "/ym-target:top/settings", ""),
         "Nodemap invalid -- source/target overlap"},
    };
    int n = 0;
    for (const BadMap &row : rows) {
        SCOPED_TRACE(row.why);
        // A valid node map first: the bad one after it still discards the whole map.
        load_map("bad" + std::to_string(n++) + ".xml",
                 nodemap("/ym-source:conf", "/ym-target:top/settings/logging", "") +
                     row.nodemaps);
        // Cleared after loading, so the text searched below comes from the session setup alone.
        vtest::clear_logged_text();
        // A discarded map is logged but does not fail the setup: the session goes on without it.
        ASSERT_EQ(yangmap_session_setup(session_), STATUS_OK);
        const std::string text = vtest::logged_text();
        EXPECT_NE(text.find(row.logged), std::string::npos) << text;
        EXPECT_NE(text.find("Failed to create nodemaps for"), std::string::npos) << text;
        EXPECT_TRUE(dlq_empty(&session_->active_yangmapQ));
        // The valid first node map joins these two objects. Their clean flags show that whatever
        // it had marked was taken back when the second node map failed.
        EXPECT_EQ(find("/ym-source:conf")->flags & kAllMarks, 0u);
        EXPECT_EQ(find("/ym-target:top/settings/logging")->flags & kAllMarks, 0u);
        // Drops this row's map before the next one is loaded; otherwise the next setup would meet
        // it again and log its reason too.
        yangmap_cleanup();
        ASSERT_EQ(yangmap_init(), STATUS_OK);
    }
}

TEST_F(YangmapTest, ASecondMapOntoAMappedTargetIsNotActivated) {
    load_map("first.xml", nodemap("/ym-source:conf/logs", "/ym-target:top/settings/logging", ""));
    // Both files are well formed and differ in their source; the clash is over the shared target,
    // settings/logging, and the map loaded first keeps it.
    load_map("second.xml",
             nodemap("/ym-source:conf/entry", "/ym-target:top/settings/logging", ""));
    vtest::clear_logged_text();
    ASSERT_EQ(yangmap_session_setup(session_), STATUS_OK);
    EXPECT_NE(vtest::logged_text().find("Nodemap invalid -- target already mapped"),
              std::string::npos);
    // Unlike a bad node map inside one file, a clash between two maps costs only the later map:
    // the first stays active and the source of the second gets no mark.
    EXPECT_EQ(dlq_count(&session_->active_yangmapQ), 1u);
    obj_template_t *logs = find("/ym-source:conf/logs");
    EXPECT_EQ(logs->flags & kAllMarks, OBJ_FL_MAP_SOURCE);
    EXPECT_EQ(find("/ym-source:conf/entry")->flags & kAllMarks, 0u);
    EXPECT_NE(logs->mapptr, nullptr);
}

TEST_F(YangmapTest, MarksGoWithTheMapsThatSetThem) {
    load_map("entry.xml", entry_map(nullptr, "7"));
    ASSERT_EQ(yangmap_session_setup(session_), STATUS_OK);
    ASSERT_EQ(dlq_count(&session_->active_yangmapQ), 1u);
    obj_template_t *entry = find("/ym-source:conf/entry");
    obj_template_t *item = find("/ym-target:top/item");
    obj_template_t *ename = find("/ym-source:conf/entry/ename");
    obj_template_t *name = find("/ym-target:top/item/name");
    obj_template_t *tag = find("/ym-source:conf/entry/tag");
    obj_template_t *label = find("/ym-target:top/item/label");
    EXPECT_EQ(entry->flags & kAllMarks, OBJ_FL_MAP_SOURCE);
    EXPECT_EQ(item->flags & kAllMarks, OBJ_FL_MAP_TARGET);
    // Both ends share one map record, which is how either object leads to the other.
    EXPECT_EQ(entry->mapptr, item->mapptr);
    // A key leaf gets the key mark and a childmap leaf the child mark, neither of them together
    // with the source mark of their list.
    EXPECT_EQ(ename->flags & kAllMarks, OBJ_FL_MAP_KEY);
    EXPECT_EQ(tag->flags & kAllMarks, OBJ_FL_MAP_CHILD);
    EXPECT_TRUE(qorv_is_yangmap_type(source_, QORV_YANGMAP_SOURCE));
    EXPECT_TRUE(qorv_is_yangmap_type(target_, QORV_YANGMAP_TARGET));
    // Completion's view across the map.
    EXPECT_EQ(yangmap_get_keyobj(entry, ename), name);
    EXPECT_EQ(yangmap_get_keyobj(entry, name), ename);
    EXPECT_EQ(yangmap_get_keyobj(entry, tag), label);
    EXPECT_EQ(yangmap_get_keyobj(entry, find("/ym-source:conf/entry/descr")), nullptr);
    EXPECT_EQ(yangmap_get_keyobj(item, name), nullptr);
    // The session's maps end: the marks go, and the same map activates again.
    yangmap_session_cleanup(session_);
    EXPECT_EQ(entry->flags & kAllMarks, 0u);
    EXPECT_EQ(item->mapptr, nullptr);
    EXPECT_EQ(label->mapptr, nullptr);
    ASSERT_EQ(yangmap_session_setup(session_), STATUS_OK);
    EXPECT_EQ(dlq_count(&session_->active_yangmapQ), 1u);
    EXPECT_EQ(item->flags & kAllMarks, OBJ_FL_MAP_TARGET);
}

TEST_F(YangmapTest, MissingTargetModuleSkipsTheMap) {
    // Written by hand because load_map() always names ym-target as the target module.
    const std::string xml =
        "<yangmap xmlns=\"urn:velorin:params:xml:ns:yang:harvane-yangmap\">"
        "<source-module>ym-source</source-module><target-module>ym-absent</target-module>" +
        nodemap("/ym-source:conf/logs", "/ym-target:top/settings/logging", "") + "</yangmap>";
    etest::write_file(home_ / "absent.xml", xml);
    ASSERT_EQ(yangmap_load(X((home_ / "absent.xml").c_str())), STATUS_OK);
    vtest::clear_logged_text();
    // A map for a module the server lacks is no error: setup returns STATUS_OK and nothing becomes
    // active.
    ASSERT_EQ(yangmap_session_setup(session_), STATUS_OK);
    EXPECT_NE(vtest::logged_text().find("testing target module 'ym-absent': FALSE"),
              std::string::npos);
    EXPECT_TRUE(dlq_empty(&session_->active_yangmapQ));
}

std::string child_text(val_value_t *parent, const char *name) {
    val_value_t *child = val_find_child(parent, nullptr, X(name));
    return child != nullptr && val_get_str(child) != nullptr ? C(val_get_str(child)) : "<none>";
}

TEST_F(YangmapTest, AnEditOfTheSourceBecomesTheTargetTree) {
    struct Row {
        const char *auto_map;
        uint32_t defop;
        bool merge_attr;
        const char *descr;
    };
    // The rows pair the auto-map setting with the edit's default operation. Without auto-map
    // "false", descr is carried over by its name. The operation attribute is expected on the new
    // top node unless the default is merge: under replace, a bare top container would stand for
    // replacing everything below it, and under none it would change nothing by itself.
    const Row rows[] = {
        {nullptr, OP_DEFOP_MERGE, false, "first"},
        {"false", OP_DEFOP_NONE, true, "<none>"},
        {"true", OP_DEFOP_REPLACE, true, "first"},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(n);
        load_map("edit" + std::to_string(n++) + ".xml", entry_map(row.auto_map, "7"));
        ASSERT_EQ(yangmap_session_setup(session_), STATUS_OK);
        ASSERT_EQ(dlq_count(&session_->active_yangmapQ), 1u);
        val_value_t *payload = entry_edit("e1", true);
        ASSERT_EQ(yangmap_check_edit(session_, payload, row.defop), STATUS_OK);
        // The payload is rewritten in place: its single child is now a tree starting at the
        // target's top container, built around the item although the map itself names only
        // top/item.
        val_value_t *top = val_get_first_child(payload);
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(val_get_next_child(top), nullptr);
        EXPECT_EQ(top->obj, find("/ym-target:top"));
        EXPECT_EQ(val_find_meta(top, 0, X("operation")) != nullptr, row.merge_attr);
        val_value_t *item = val_find_child(top, nullptr, X("item"));
        ASSERT_NE(item, nullptr);
        // The three mapped leaves do not depend on auto-map: name comes from ename, id from the
        // constant, and label from tag through the childmap.
        EXPECT_EQ(child_text(item, "name"), "e1");
        EXPECT_EQ(child_text(item, "id"), "7");
        EXPECT_EQ(child_text(item, "label"), "blue");
        EXPECT_EQ(child_text(item, "descr"), row.descr);
        // The note leaf is dropped without failing the edit, even with auto-map "true", and tag
        // must not appear a second time under its source name.
        EXPECT_EQ(val_find_child(item, nullptr, X("note")), nullptr);
        EXPECT_EQ(val_find_child(item, nullptr, X("tag")), nullptr);
        val_free_value(payload);
        // The session's maps end before the loaded ones are dropped, and the new init lets the
        // next row load its own variant of the same map.
        yangmap_session_cleanup(session_);
        yangmap_cleanup();
        ASSERT_EQ(yangmap_init(), STATUS_OK);
    }
}

TEST_F(YangmapTest, AFailedConversionRejectsTheEdit) {
    // The constant does not fit the id key, but neither loading nor session setup objects; it
    // fails once an edit makes the conversion create the key.
    load_map("badkey.xml", entry_map(nullptr, "not-a-number"));
    ASSERT_EQ(yangmap_session_setup(session_), STATUS_OK);
    val_value_t *payload = entry_edit("e1", false);
    // Both errors are announced before the call that logs them: the inner one names the key and
    // value, the outer one reports the failed edit.
    vtest::expect_logged_error("could not create id = 'not-a-number'");
    vtest::expect_logged_error("Error: convert yangmap edit failed");
    EXPECT_NE(yangmap_check_edit(session_, payload, OP_DEFOP_MERGE), STATUS_OK);
    // The payload is unchanged: still the source entry.
    val_value_t *first = val_get_first_child(payload);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->obj, find("/ym-source:conf/entry"));
    // The payload still belongs to the test after a rejected edit.
    val_free_value(payload);
}

}  // namespace
