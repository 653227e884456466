// auto-test: the random value of each base type follows from its seed (first letter of
// the name, the count of values made, the clock), objects are generated as the schema
// says, each edit carries the target's ancestors, and the run refuses or ends cleanly.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "pemb/tessor_autotest.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_util.h"
#include "qorv/obj.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "sessions_fixture.h"

namespace {

namespace fs = std::filesystem;

// Checks the auto-test value generator and the run around it, with no server started. The module
// text below is loaded by the fixture: box offers leaves of many base types, while shelf holds a
// list with a key, a state leaf, a choice, a nested container and a leaf-list. Expected values are
// worked out separately by reseeding rand() with the same letter, count and clock, so the tests
// depend on g_now and on values_made moving in step with the generator. Later tests write the
// session's auto-test block by hand, then call the payload builder, the reply handler or the
// cancel directly.
constexpr const char *kModule =
    "module at-gen { yang-version 1.1; namespace \"urn:velorin:test:at-gen\"; prefix ag;\n"
    "  identity base-id; typedef small { type int8; }\n"
    "  container box {\n"
    "    leaf e { type enumeration { enum red; enum green; enum blue; } }\n"
    "    leaf em { type empty; }\n"
    "    leaf b { type boolean; }\n"
    "    leaf i8 { type small; }\n"
    "    leaf i16 { type int16; }\n"
    "    leaf i32 { type int32; }\n"
    "    leaf i64 { type int64; }\n"
    "    leaf u8 { type uint8; }\n"
    "    leaf u16 { type uint16; }\n"
    "    leaf u32 { type uint32; }\n"
    "    leaf u64 { type uint64; }\n"
    "    leaf d { type decimal64 { fraction-digits 2; } }\n"
    "    leaf d9 { type decimal64 { fraction-digits 12; } }\n"
    "    leaf s { type string; }\n"
    "    leaf bi { type bits { bit one; } }\n"
    "    leaf bn { type binary; }\n"
    "    leaf un { type union { type int8; type string; } }\n"
    "    leaf ir { type identityref { base base-id; } }\n"
    "    leaf ii { type instance-identifier; }\n"
    "    leaf lr { type leafref { path \"../s\"; } }\n"
    "  }\n"
    "  container shelf {\n"
    "    list slot { key \"id\";\n"
    "      leaf id { type uint8; }\n"
    "      leaf note { type string; }\n"
    "      leaf seen { type uint32; config false; }\n"
    "      choice way { leaf left { type string; } leaf right { type string; } }\n"
    "      container inner { leaf flag { type boolean; } }\n"
    "      leaf-list tags { type string; }\n"
    "    }\n"
    "  }\n"
    "}\n";

// The clock the generator sees, in seconds. Tests move it by hand, so a seed can be repeated;
// SetUp puts it back to 1000 because the variable outlives a single test.
time_t g_now = 1000;
time_t fixed_clock() { return g_now; }

// The random number the generator draws for the n-th value of a leaf named 'name'.
uint32_t draw(const char *name, uint32_t n) {
    // The sum is taken in 32 bits and may wrap. For a leaf named u8 with n = 1 at second 1000 the
    // seed is 117 * 64 + 1000 = 8488. Only the first letter counts, so i8 and i16 are told apart
    // by n alone.
    srand(static_cast<uint32_t>(static_cast<unsigned char>(name[0])) * 64u +
          n * static_cast<uint32_t>(g_now));
    // Just the first number after seeding is used. Another rand() call between the two lines would
    // shift the result away from the generator's.
    return static_cast<uint32_t>(rand());
}

// Text of a signed value: bit 20 of the draw decides the sign, and zero never gets a minus. For an
// int8 leaf, r = 1048576 has bit 20 set and r % 127 = 64, which gives "-64".
std::string neg(uint32_t magnitude, uint32_t r) {
    return ((r >> 20) & 1u) != 0 && magnitude != 0 ? "-" + std::to_string(magnitude)
                                                   : std::to_string(magnitude);
}

// Fixture that loads the module above, fixes the clock and makes sure the session has an auto-test
// block. It opens no session to a server, so tests that need the ready state set it themselves.
class AutoTest : public stest::SessionsTest {
protected:
    void SetUp() override {
        stest::SessionsTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so the failure has to be
        // tested here before root_ is used.
        if (HasFatalFailure()) {
            return;
        }
        fs::path file = root_ / "at-gen.yang";
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // whole text is on disk before the module is loaded.
        std::ofstream(file) << kModule;
        ASSERT_EQ(qorvmod_load_module(X(file.c_str()), nullptr, nullptr, &mod_), STATUS_OK);
        autotest_set_clock(fixed_clock);
        g_now = 1000;
        // Called for its effect as well as its result: the tests below use
        // session_cb_->autotest_cb without a null check.
        ASSERT_NE(autotest_get_cb(session_cb_), nullptr);
    }
    void TearDown() override {
        // The clock is process-wide and not part of the session, so it is handed back here;
        // otherwise later tests would go on reading g_now.
        autotest_set_clock(nullptr);
        // The value tree was built from schema templates, so it goes before the base fixture is
        // torn down.
        val_free_value(parent_);
        stest::SessionsTest::TearDown();
    }

    // Finds a schema node of the test module. With a null name the top-level object itself is
    // returned; an unknown top gives null.
    obj_template_t *child(const char *top, const char *name) {
        obj_template_t *obj = obj_find_template_top(mod_, nullptr, X(top));
        return obj != nullptr && name != nullptr ? obj_find_child(obj, nullptr, X(name)) : obj;
    }

    // A fresh parent node of the given top container.
    val_value_t *fresh_parent(const char *top) {
        // The fixture owns the parent and keeps one at a time. A pointer from an earlier call, or
        // to one of its children, is dead after this line.
        val_free_value(parent_);
        parent_ = val_new_value();
        val_init_from_template(parent_, child(top, nullptr));
        return parent_;
    }

    // The text of the one value made for leaf 'name' of box; "<status N>" on failure.
    std::string make_one(const char *name) {
        // The parent starts empty on every call, which is why its first child can be taken as the
        // value just made.
        val_value_t *parent = fresh_parent("box");
        status_t res = autotest_create_object(server_cb_, session_cb_, child("box", name), parent);
        if (res != STATUS_OK) {
            return "<status " + std::to_string(res) + ">";
        }
        val_value_t *v = val_get_first_child(parent);
        if (v == nullptr) {
            return "<none>";
        }
        // A leaf of type empty has no text to compare, so its boolean is mapped to a marker; the
        // table in the base type test expects the same two words.
        if (v->btyp == QORV_BT_EMPTY) {
            return v->boo ? "<present>" : "<absent>";
        }
        xmlChar *text = val_make_sprintf_string(v);
        std::string out = C(text);
        // The text was allocated for the caller; it is copied into a std::string first and can
        // then be released.
        free(text);
        return out;
    }

    qorv_module_t *mod_ = nullptr;
    // Parent of the most recently generated value, owned by the fixture. It stays null until
    // fresh_parent is first called.
    val_value_t *parent_ = nullptr;
};

TEST_F(AutoTest, EachBaseTypeGetsTheValueItsSeedGives) {
    // The expectation is a function of the draw, since the draw differs for every leaf and clock.
    // The lambdas capture nothing, so a plain function pointer holds them.
    struct Case {
        const char *leaf;
        std::string (*expect)(uint32_t r);
    };
    // The moduli set the reachable range: r % 127 gives int8 magnitudes 0 to 126, so neither 127
    // nor -128 turns up, and r % 255 keeps uint8 at 254 or below. The 64-bit leaves are filled
    // from the same 32-bit draw.
    const Case cases[] = {
        {"e", [](uint32_t r) { return std::string(r % 3 == 0 ? "red" : r % 3 == 1 ? "green" : "blue"); }},
        {"em", [](uint32_t r) { return std::string((r >> 15) & 1u ? "<present>" : "<absent>"); }},
        {"b", [](uint32_t r) { return std::string((r >> 17) & 1u ? "true" : "false"); }},
        {"i8", [](uint32_t r) { return neg(r % 127u, r); }},
        {"i16", [](uint32_t r) { return neg(r % 32767u, r); }},
        {"i32", [](uint32_t r) { return neg(r % 2147483647u, r); }},
        {"i64", [](uint32_t r) { return neg(r, r); }},
        {"u8", [](uint32_t r) { return std::to_string(r % 255u); }},
        {"u16", [](uint32_t r) { return std::to_string(r % 65535u); }},
        {"u32", [](uint32_t r) { return std::to_string(r); }},
        {"u64", [](uint32_t r) { return std::to_string(r); }},
        {"d", [](uint32_t r) {
             // With two fraction digits the draw is read as hundredths: r = 12345 becomes
             // "123.45".
             std::string t = std::to_string(r);
             return t.substr(0, t.size() - 2) + "." + t.substr(t.size() - 2);
         }},
        {"s", [](uint32_t r) {
             // Bit positions paired with names, tested from the lowest up, so the first set bit
             // wins. r = 12 has bits 2 and 3 set and gives "foo"; r = 8 has only bit 3 and gives
             // "bar". The order of the rows therefore matters.
             const std::pair<unsigned, const char *> picks[] = {
                 {2, "foo"}, {3, "bar"}, {4, "baz"}, {6, "fred"}, {9, "barney"},
                 {13, "wilma"}, {17, "betty"}, {21, "bambam"}, {24, "dino"}};
             for (const auto &p : picks) {
                 if ((r >> p.first) & 1u) {
                     return std::string(p.second);
                 }
             }
             return std::string("none");
         }},
    };
    // The second clock is large enough that n times the seconds passes 32 bits from n = 3 on, so
    // the wrapped seed is compared too.
    for (time_t now : {time_t{1000}, time_t{1765600000}}) {
        g_now = now;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.leaf) + " at " + std::to_string(now));
            // Looks ahead to the count the generator will use for its next value, then puts the
            // counter back on the next line so that the generator does the counting itself.
            const uint32_t n = ++session_cb_->autotest_cb->values_made;
            session_cb_->autotest_cb->values_made = n - 1;
            // n is settled beforehand because make_one moves the counter and the order in which
            // the two arguments are evaluated is not fixed.
            EXPECT_EQ(make_one(c.leaf), c.expect(draw(c.leaf, n)));
            // One value must advance the count by exactly one; a second step would shift the seeds
            // of all later values.
            EXPECT_EQ(session_cb_->autotest_cb->values_made, n);
        }
    }
    // Fraction digits beyond the number's digits: leading zeros, still a decimal64.
    const std::string small = make_one("d9");
    // A 32-bit draw has at most 10 digits, fewer than the 12 fraction digits of d9, so the whole
    // part must be 0. Searching backwards from position 0 makes rfind a test for the prefix.
    EXPECT_EQ(small.rfind("0.", 0), 0u) << small;
    // Types the generator cannot fill refuse with 274 and add nothing.
    for (const char *leaf : {"bi", "bn", "un", "ir", "ii", "lr"}) {
        SCOPED_TRACE(leaf);
        // The run stops naming the node it could not fill.
        vtest::expect_logged_error(std::string("for leaf at-gen:") + leaf);
        EXPECT_EQ(make_one(leaf), "<status 274>");
        // parent_ is still the parent make_one used, so a half-made child left behind by the
        // refusal would be counted here.
        EXPECT_EQ(val_child_cnt(parent_), 0u);
    }
}

// Walks the clock through nearly 3000 seconds to check limits and spread, where the test above
// compares exact values.
TEST_F(AutoTest, RangesAndNamesHoldOverManySeconds) {
    const std::set<std::string> names = {"foo",   "bar",   "baz",    "fred", "barney",
                                         "wilma", "betty", "bambam", "dino", "none"};
    bool negative = false;
    bool positive = false;
    std::set<std::string> seen;
    // The loop variable is the clock itself, so each pass runs at a different second, and two
    // values are made in it.
    for (g_now = 1; g_now < 3000; ++g_now) {
        const int v = std::stoi(make_one("i8"));
        // The limits follow from r % 127 with an optional minus: -126 to 126.
        EXPECT_GE(v, -126);
        EXPECT_LE(v, 126);
        negative = negative || v < 0;
        positive = positive || v > 0;
        const std::string s = make_one("s");
        EXPECT_EQ(names.count(s), 1u) << s;
        seen.insert(s);
    }
    EXPECT_TRUE(negative && positive);
    // Half of the ten possible names is enough to show that the choice varies without demanding
    // that rare ones appear.
    EXPECT_GE(seen.size(), 5u);
    // Same second, same name: the count of values made still changes the value.
    g_now = 5000;
    // With clock and first letter held still, consecutive seeds differ by 5000, the step that one
    // more value adds. Five different results are needed for the set to reach size 5.
    std::set<std::string> same_second;
    for (int i = 0; i < 5; ++i) {
        same_second.insert(make_one("u32"));
    }
    EXPECT_EQ(same_second.size(), 5u);
}

TEST_F(AutoTest, ListEntryHasKeysFirstConfigChildrenAndNoChoice) {
    val_value_t *shelf = fresh_parent("shelf");
    obj_template_t *slot = child("shelf", "slot");
    ASSERT_EQ(autotest_create_object(server_cb_, session_cb_, slot, shelf), STATUS_OK);
    val_value_t *entry = val_get_first_child(shelf);
    ASSERT_NE(entry, nullptr);
    std::string order;
    // The names are joined in sibling order, so one comparison covers presence, absence and
    // position together.
    for (val_value_t *v = val_get_first_child(entry); v != nullptr; v = val_get_next_child(v)) {
        order += std::string(C(val_name(v))) + " ";
    }
    // The key leads; the state leaf and the choice's members are not generated.
    EXPECT_EQ(order, "id note inner tags ");
    // The order string shows only the entry's direct children; this looks one level deeper, to see
    // that the nested container was filled as well.
    EXPECT_NE(val_find_child(val_find_child(entry, nullptr, X("inner")), nullptr, X("flag")),
              nullptr);
}

TEST_F(AutoTest, EditCarriesTheAncestorsAndLeavesTheTargetTreeAlone) {
    // Set by hand, as no session is open; the end of the test sets it back to idle.
    session_cb_->state = MGR_STATE_READY;
    autotest_cb_t *at = session_cb_->autotest_cb;
    // One target path with the expected shape of the edit built for it, given as names on the two
    // levels below the root.
    struct Case {
        const char *path;
        const char *top;       // the node under the configuration root
        const char *children;  // its children's names, in order
    };
    const Case cases[] = {
        // A leaf: the container is kept, the leaf is new.
        {"/ag:box/ag:i8", "box", "i8 "},
        // The top of the tree itself: generated directly under the root.
        {"/ag:shelf", "shelf", "slot "},
        // Under a list entry: the key stays, the container is generated beside it.
        {"/ag:shelf/ag:slot[ag:id='7']/ag:inner", "shelf", "slot "},
    };
    auto names = [](const val_value_t *parent) {
        std::string out;
        for (val_value_t *v = val_get_first_child(parent); v != nullptr; v = val_get_next_child(v)) {
            out += std::string(C(val_name(v))) + " ";
        }
        return out;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        status_t res = STATUS_OK;
        obj_template_t *obj = nullptr;
        val_value_t *node = nullptr;
        val_value_t *tree = get_instanceid_parm(X(c.path), true, true, false, &obj, &node, &res);
        ASSERT_EQ(res, STATUS_OK);
        ASSERT_NE(tree, nullptr);
        // The block owns the target tree, so the tree of the previous round is released before the
        // new one takes its place.
        val_free_value(at->target);
        at->target = tree;
        // Points into the tree held by target and is not owned separately, so the two are always
        // set and cleared together.
        at->target_node = node;
        at->target_obj = obj;
        // A top-level target has no parent and is the tree itself; the tree then serves as its own
        // holder and its children are compared instead of its siblings.
        val_value_t *holder = node->parent != nullptr ? node->parent : tree;
        const std::string before = names(holder);
        // The payload comes back as a tree of its own, released at the end of the round, while the
        // block keeps the target tree.
        val_value_t *root = autotest_create_object_payload(server_cb_, session_cb_, obj, &res);
        ASSERT_EQ(res, STATUS_OK);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(names(root), std::string(c.top) + " ");
        val_value_t *top = val_get_first_child(root);
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(names(top), c.children);
        // For the path with a key predicate, the entry must hold the key with the path's value 7
        // ahead of the new container; without it the edit would not say which entry it belongs to.
        if (std::string(c.path).find("inner") != std::string::npos) {
            val_value_t *entry = val_find_child(top, nullptr, X("slot"));
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(names(entry), "id inner ");
            val_value_t *id = val_find_child(entry, nullptr, X("id"));
            ASSERT_NE(id, nullptr);
            EXPECT_STREQ(C(id->str), "7");
        }
        // The kept tree is as it was, the target in its place.
        EXPECT_EQ(names(holder), before);
        EXPECT_TRUE(node == tree || node->parent == holder);
        val_free_value(root);
    }
    val_free_value(at->target);
    at->target = nullptr;
    // Would otherwise point into the tree just released.
    at->target_node = nullptr;
    session_cb_->state = MGR_STATE_IDLE;
}

TEST_F(AutoTest, RefusalsAndRepliesEndTheRunCleanly) {
    obj_template_t *rpc = obj_find_template_top(get_tessor_mod(), nullptr, X("auto-test"));
    ASSERT_NE(rpc, nullptr);
    auto run = [&](const std::string &text) {
        std::string line = "auto-test " + text;
        // 9 is the length of "auto-test", the offset at which the parameter text begins.
        return do_auto_test(server_cb_, session_cb_, rpc, X(line.c_str()), 9);
    };
    session_cb_->state = MGR_STATE_READY;   // the target resolves against the schema
    vtest::expect_logged_error("session 'nosuch' not found");
    vtest::expect_logged_error("auto-test failed (definition not found)");
    EXPECT_EQ(run("target=/ag:box session-name=nosuch"), STATUS_DEFINITION_NOT_FOUND);
    // The same command now fails at a later point: without a session name the session itself is
    // used, and it is not ready.
    session_cb_->state = MGR_STATE_IDLE;
    vtest::expect_logged_error("not connected");
    vtest::expect_logged_error("auto-test failed (operation failed)");
    EXPECT_EQ(run("target=/ag:box"), STATUS_OPERATION_FAILED);
    // A refused command must leave the session free for the next one, with no auto-test mode set
    // and the run idle.
    EXPECT_EQ(session_cb_->command_mode, CMD_MODE_NONE);
    EXPECT_EQ(session_cb_->autotest_cb->state, AUTOTEST_STATE_IDLE);

    // Replies: an error reply, or one in a state that expects none, cancels.
    val_value_t *reply = val_new_value();
    val_init_from_template(reply, child("box", nullptr));
    struct Case {
        // The state the run is in when the reply arrives; together with the failed flag it decides
        // the returned status.
        uint32_t state;
        bool failed;
        status_t res;
    };
    const Case cases[] = {
        {AUTOTEST_STATE_EDIT_SENT, true, STATUS_OPERATION_FAILED},
        {AUTOTEST_STATE_SAVE_SENT, true, STATUS_OPERATION_FAILED},
        {AUTOTEST_STATE_STARTED, false, STATUS_INTERNAL_VAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        if (c.res == STATUS_INTERNAL_VAL) {
            vtest::expect_logged_error("invalid internal value");
        } else {
            // The refused step is named.
            vtest::expect_logged_error(c.state == AUTOTEST_STATE_SAVE_SENT
                                           ? "the server refused the save"
                                           : "the server refused the edit-config");
        }
        autotest_cb_t *at = session_cb_->autotest_cb;
        // Each round gets its own copy because ending the run clears target; the original reply is
        // needed again in the next round and released after the loop.
        at->target = val_clone(reply);
        at->target_node = at->target;
        at->state = c.state;
        session_cb_->command_mode = CMD_MODE_AUTOTEST;
        // The error reply and the unexpected one return different statuses, yet the checks that
        // follow are the same: mode cleared, state idle, target gone.
        EXPECT_EQ(autotest_handle_rpc_reply(server_cb_, session_cb_, reply, c.failed), c.res);
        EXPECT_EQ(session_cb_->command_mode, CMD_MODE_NONE);
        EXPECT_EQ(at->state, AUTOTEST_STATE_IDLE);
        EXPECT_EQ(at->target, nullptr);
    }
    val_free_value(reply);
}

// Every end of a run that started says what it did: edits sent (a failed send is none),
// accepted and refused; a block that never started says nothing.
TEST_F(AutoTest, RunEndsWithItsSummary) {
    val_value_t *reply = val_new_value();
    val_init_from_template(reply, child("box", nullptr));
    struct Case {
        const char *what;
        uint32_t state, sent, accepted;
        status_t last;
        int reply;  // 0 cancel (the break key), 1 error reply
        const char *summary;
    };
    // An error reply adds one refusal only while an edit is awaited: 3 sent with 2 accepted ends
    // as 1 refused, whereas a refused save leaves 0. An edit still unanswered at a cancel counts
    // as sent and nothing else. With a bad last status the latest send is taken off, so 2 becomes
    // "1 edit sent", in the singular.
    const Case cases[] = {
        {"the third edit refused", AUTOTEST_STATE_EDIT_SENT, 3, 2, STATUS_OK, 1,
         "auto-test: 3 edits sent, 2 accepted, 1 refused"},
        {"the save refused", AUTOTEST_STATE_SAVE_SENT, 1, 1, STATUS_OK, 1,
         "auto-test: 1 edit sent, 1 accepted, 0 refused"},
        {"canceled waiting for an edit", AUTOTEST_STATE_EDIT_SENT, 2, 1, STATUS_OK, 0,
         "auto-test: 2 edits sent, 1 accepted, 0 refused"},
        {"the second send failed", AUTOTEST_STATE_SAVE_SENT, 2, 1, STATUS_INTERNAL_MEM, 0,
         "auto-test: 1 edit sent, 1 accepted, 0 refused"},
        {"never started", AUTOTEST_STATE_IDLE, 0, 0, STATUS_OK, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        autotest_cb_t *at = session_cb_->autotest_cb;
        at->target = val_clone(reply);
        at->target_node = at->target;
        at->state = c.state;
        at->edits_sent = c.sent;
        at->edits_accepted = c.accepted;
        at->edits_refused = 0;
        // Marks whether the latest send worked; the summary's count of sent edits depends on it.
        at->last_status = c.last;
        session_cb_->command_mode = CMD_MODE_AUTOTEST;
        // Without this the summary of an earlier case would still be in the text, and the never
        // started case, which looks for no "auto-test:" at all, would fail.
        vtest::clear_logged_text();
        if (c.reply != 0) {
            // The common beginning of the edit and the save message, so one expectation serves
            // both cases.
            vtest::expect_logged_error("the server refused the");
            EXPECT_EQ(autotest_handle_rpc_reply(server_cb_, session_cb_, reply, true),
                      STATUS_OPERATION_FAILED);
        } else {
            autotest_cancel(session_cb_);
        }
        const std::string log = vtest::logged_text();
        if (c.summary != nullptr) {
            EXPECT_NE(log.find(c.summary), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("auto-test:"), std::string::npos) << log;
        }
        EXPECT_EQ(at->state, AUTOTEST_STATE_IDLE);
    }
    val_free_value(reply);
}

// A caller outside a run (no auto-test block yet) gets a zeroed block, not a crash.
TEST_F(AutoTest, CreateObjectMakesTheMissingBlock) {
    autotest_free_cb(session_cb_->autotest_cb);
    // The pointer must be cleared after the free: the generator makes a new block when it finds
    // none, and a stale pointer would look like an existing one.
    session_cb_->autotest_cb = nullptr;
    val_value_t *box = fresh_parent("box");
    ASSERT_EQ(autotest_create_object(server_cb_, session_cb_, child("box", "u8"), box), STATUS_OK);
    ASSERT_NE(session_cb_->autotest_cb, nullptr);
    // A count of exactly 1 after one value shows that the new block began at zero.
    EXPECT_EQ(session_cb_->autotest_cb->values_made, 1u);
    EXPECT_EQ(session_cb_->autotest_cb->state, AUTOTEST_STATE_IDLE);
    EXPECT_NE(val_get_first_child(box), nullptr);
}

// count instances of a list or leaf-list target per edit, no two with the same key;
// one for count 0 or 1.
TEST_F(AutoTest, CountMakesThatManyDistinctInstances) {
    session_cb_->state = MGR_STATE_READY;
    autotest_cb_t *at = session_cb_->autotest_cb;
    struct Case {
        const char *path;
        const char *list;   // the generated instances' name
        uint32_t count;
        // Instances expected in the edit; it differs from count only for 0, which still makes one.
        uint32_t want;
    };
    const Case cases[] = {
        {"/ag:shelf/ag:slot", "slot", 5, 5},
        {"/ag:shelf/ag:slot", "slot", 0, 1},
        {"/ag:shelf/ag:slot", "slot", 1, 1},
        {"/ag:shelf/ag:slot[ag:id='7']/ag:tags", "tags", 4, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " count " + std::to_string(c.count));
        status_t res = STATUS_OK;
        obj_template_t *obj = nullptr;
        val_value_t *node = nullptr;
        val_value_t *tree = get_instanceid_parm(X(c.path), true, true, false, &obj, &node, &res);
        ASSERT_EQ(res, STATUS_OK);
        val_free_value(at->target);
        at->target = tree;
        at->target_node = node;
        at->target_obj = obj;
        // Read while the payload is built, so it has to be in place before the call below.
        at->count = c.count;
        val_value_t *root = autotest_create_object_payload(server_cb_, session_cb_, obj, &res);
        ASSERT_EQ(res, STATUS_OK);
        ASSERT_NE(root, nullptr);
        // The instances sit under the deepest generated parent.
        val_value_t *under = val_get_first_child(root);
        // Goes down through first children until a node holds the wanted name. For slot it stops
        // at shelf; for tags it goes on into the entry with key 7. If nothing matches it ends at
        // null, which the assertion after the loop reports.
        while (under != nullptr && val_find_child(under, nullptr, X(c.list)) == nullptr) {
            under = val_get_first_child(under);
        }
        ASSERT_NE(under, nullptr);
        std::set<std::string> keys;
        uint32_t made = 0;
        for (val_value_t *v = val_get_first_child(under); v != nullptr; v = val_get_next_child(v)) {
            // Siblings such as the key carried along from the target path are not generated
            // instances and must not be counted.
            if (strcmp(C(val_name(v)), c.list) != 0) {
                continue;
            }
            ++made;
            // A list entry is identified by its id child, a leaf-list entry by its own value.
            const val_value_t *key = strcmp(c.list, "slot") == 0 ? val_find_child(v, nullptr, X("id")) : v;
            ASSERT_NE(key, nullptr);
            keys.insert(C(key->str));
        }
        EXPECT_EQ(made, c.want);
        // Duplicates collapse in the set, so its size equals the wanted count only if all keys
        // differ.
        EXPECT_EQ(keys.size(), c.want);
        val_free_value(root);
        // Moves the clock on, so the next case draws from other seeds.
        g_now += 1;
    }
    val_free_value(at->target);
    at->target = nullptr;
    // Cleared with the tree it pointed into, so the fixture's teardown finds no stale pointer in
    // the block.
    at->target_node = nullptr;
    session_cb_->state = MGR_STATE_IDLE;
}

}  // namespace
