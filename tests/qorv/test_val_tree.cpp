// Value trees: building, lookup, copies, comparison, simple values against their types,
// defaults and instance checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "qorv/idref.h"
#include "qorv/val.h"
#include "qorv/val_util.h"
#include "qorv/xml_val.h"
#include "test_support/log_check.h"
#include "test_val_env.h"

using namespace valtest;

namespace {

class ValTreeTest : public ValTest {
protected:
    val_value_t *leaf(val_value_t *parent, const char *name, const char *text) {
        obj_template_t *o = child(parent->obj, name);
        EXPECT_NE(o, nullptr) << name;
        status_t res = 0;
        val_value_t *v = val_make_simval_obj(o, X(text), &res);
        EXPECT_EQ(res, 0) << name << "=" << text;
        val_add_child(v, parent);
        return v;
    }
    val_value_t *node(val_value_t *parent, const char *name) {
        obj_template_t *o = child(parent->obj, name);
        EXPECT_NE(o, nullptr) << name;
        val_value_t *v = val_new_value();
        val_init_from_template(v, o);
        val_add_child(v, parent);
        return v;
    }
    val_value_t *new_top() {
        val_value_t *v = val_new_value();
        val_init_from_template(v, top);
        return v;
    }
    std::vector<std::string> names(const val_value_t *v) {
        std::vector<std::string> out;
        for (val_value_t *c = val_get_first_child(v); c; c = val_get_next_child(c)) {
            out.push_back(S(val_name(c)));
        }
        return out;
    }
};

struct SimpleCase {
    const char *leaf;
    const char *text;
    status_t res;
    const char *shown;   // text form (val_make_sprintf_string); nullptr: not checked
};

// Lexical forms, canonical forms and restrictions of the YANG built-in types.
TEST_F(ValTreeTest, SimpleValuesFromText) {
    const SimpleCase cases[] = {
        {"count", "  42 ", 0, "42"},
        {"count", "+007", 0, "7"},
        {"count", "-9223372036854775808", 0, "-9223372036854775808"},
        {"count", "9223372036854775808", 288, nullptr},
        {"count", "4x", 241, nullptr},
        {"count", "0x10", 241, nullptr},
        {"small", "-128", 0, "-128"},
        {"small", "128", 288, nullptr},
        {"ratio", "3.1", 0, "3.1"},
        {"ratio", "3.10", 0, "3.1"},
        {"ratio", "3", 0, "3.0"},
        {"ratio", "-0.05", 0, "-0.05"},
        {"ratio", "1.234", 363, nullptr},
        {"ratio", "1.", 241, nullptr},
        {"ratio", "92233720368547758.08", 362, nullptr},
        {"level", "100", 0, "100"},
        {"level", "101", 288, nullptr},
        {"enabled", "true", 0, "true"},
        {"enabled", "yes", 258, nullptr},
        {"flag", "", 0, ""},
        {"flag", "x", 258, nullptr},
        {"color", "green", 0, "green"},
        {"color", "purple", 290, nullptr},
        {"perms", "exec  read", 0, "read exec"},
        {"perms", "read read", 224, nullptr},
        {"perms", "fly", 258, nullptr},
        {"blob", "AAEC", 0, "AAEC"},
        {"blob", "AA\nEC", 0, "AAEC"},
        {"blob", "AAE", 258, nullptr},
        {"blob", "AAAAAAAAAAAA", 222, nullptr},
        {"name", "abc-1", 0, "abc-1"},
        {"name", "Abc", 333, nullptr},
        {"name", "", 222, nullptr},
        {"pet", "vt:cat", 0, "vt:cat"},
        {"pet", "dog", 0, "vt:dog"},
        {"pet", "va:bird", 0, "va:bird"},
        {"pet", "val-test-aug:bird", 0, "va:bird"},
        {"pet", "vt:rock", 258, nullptr},
        {"pet", "zz:cat", 229, nullptr},
        {"mixed", "12", 0, "12"},
        {"mixed", "auto", 0, "auto"},
        {"mixed", "hello world", 0, "hello world"},
        {"item-ref", "5", 0, "5"},
        {"item-ref", "x", 241, nullptr},
        {"target", "/vt:top/vt:item[vt:id='1'][vt:sub='a b']", 0,
         "/vt:top/vt:item[vt:id='1'][vt:sub='a b']"},
        {"target", "/zz:top", 349, nullptr},
        {"ports", "70000", 288, nullptr},
        {"note", "  keep  spaces ", 0, "  keep  spaces "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.leaf) + "='" + c.text + "'");
        obj_template_t *o = child(top, c.leaf);
        ASSERT_NE(o, nullptr);
        status_t res = 99;
        ValPtr v(val_make_simval_obj(o, X(c.text), &res));
        ASSERT_NE(v.get(), nullptr);
        EXPECT_EQ(res, c.res);
        EXPECT_EQ(v.get()->res, c.res);
        if (c.shown) {
            xmlChar *s = val_make_sprintf_string(v.get());
            EXPECT_EQ(S(s), c.shown);
            std::free(s);
        }
    }
}

TEST_F(ValTreeTest, TypedAccessorsAndUnionMembers) {
    status_t res;
    ValPtr color(val_make_simval_obj(child(top, "color"), X("green"), &res));
    EXPECT_EQ(color.get()->inum, 5);
    ValPtr n(val_make_simval_obj(child(top, "mixed"), X("12"), &res));
    EXPECT_EQ(val_get_basetype(n.get()), QORV_BT_INT32);
    EXPECT_EQ(val_get_int32(n.get()), 12);
    ValPtr e(val_make_simval_obj(child(top, "mixed"), X("auto"), &res));
    EXPECT_EQ(val_get_basetype(e.get()), QORV_BT_ENUM);
    ValPtr s(val_make_simval_obj(child(top, "mixed"), X("hello"), &res));
    EXPECT_EQ(val_get_basetype(s.get()), QORV_BT_STRING);
    ValPtr lr(val_make_simval_obj(child(top, "item-ref"), X("5"), &res));
    EXPECT_EQ(val_get_basetype(lr.get()), QORV_BT_UINT32);
    EXPECT_EQ(val_get_u32(lr.get()), 5u);
    ValPtr pet(val_make_simval_obj(child(top, "pet"), X("va:bird"), &res));
    EXPECT_EQ(pet.get()->idref_nsid, augnsid);
    EXPECT_EQ(S(pet.get()->str), "bird");
    ValPtr tgt(val_make_simval_obj(child(top, "target"), X("/vt:top/va:ext/va:x"), &res));
    EXPECT_EQ(S(tgt.get()->str), "/val-test:top/val-test-aug:ext/val-test-aug:x");
}

// A bare identity is its leaf's own module's when that module has it; otherwise the one
// identity of that name the type accepts among the loaded modules. None, or two of them,
// is refused. Every way of entering a value parses this way (the prompt, the line,
// configuration mode), so all take the same names.
TEST_F(ValTreeTest, BareIdentitiesNameTheOneIdentityOfTheModuleSet) {
    ASSERT_NE(load("val-test-zoo"), nullptr);
    qorv_module_t *own = qorv_find_module_que(&modQ, X("val-test"), nullptr);
    qorv_module_t *zoo = qorv_find_module_que(&modQ, X("val-test-zoo"), nullptr);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(zoo, nullptr);
    obj_template_t *pet = obj_find_child(obj_find_template_top(own, nullptr, X("top")), nullptr,
                                         X("pet"));
    ASSERT_NE(pet, nullptr);
    const struct {
        const char *text;
        status_t res;
        xmlns_id_t nsid;   // of the identity read; 0: not checked
    } cases[] = {
        {"cat", 0, own->nsid},              // the leaf's own module has it
        {"newt", 0, zoo->nsid},             // one other module has it
        {"bird", 258, 0},                   // two modules have it: say which
        {"va:bird", 0, augnsid},
        {"val-test-zoo:bird", 0, zoo->nsid},
        {"animal", 258, 0},                 // the base is no value of its own
        {"rock", 258, 0},                   // not derived from the base
        {"newt:x", 229, 0},                 // a prefix is never guessed
        {"", 258, 0},
    };
    status_t res = 99;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        res = 99;
        ValPtr v(val_make_simval_obj(pet, X(c.text), &res));
        ASSERT_NE(v.get(), nullptr);
        EXPECT_EQ(res, c.res);
        if (c.nsid != 0) {
            EXPECT_EQ(v.get()->idref_nsid, c.nsid);
        }
        // A value changed in place follows the same rule.
        EXPECT_EQ(val_set_simval(v.get(), X(c.text)), c.res);
    }
    EXPECT_EQ(qorv_find_bare_identity(obj_get_typdef(pet), X("newt")),
              qorv_find_identity(zoo, X("newt"), false));
    EXPECT_EQ(qorv_find_bare_identity(obj_get_typdef(pet), X("bird")), nullptr);
    EXPECT_EQ(qorv_find_bare_identity(obj_get_typdef(pet), X("vz:newt")), nullptr);
    EXPECT_EQ(qorv_find_bare_identity(nullptr, X("newt")), nullptr);
    // Completion leaves out an identity that only groups others; the parser takes it.
    const struct {
        const char *name;
        bool only_groups;
    } groups[] = {
        {"reptile", true},    // gecko's one base
        {"swimmer", false},   // duck has another base beside it
        {"newt", false},      // nothing derives from it
        {"gecko", false},
    };
    for (const auto &g : groups) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(qorv_identity_only_groups(obj_get_typdef(pet),
                                            qorv_find_identity(zoo, X(g.name), false)),
                  g.only_groups);
        ValPtr v(val_make_simval_obj(pet, X(g.name), &res));
        EXPECT_EQ(res, STATUS_OK);
    }
    EXPECT_FALSE(qorv_identity_only_groups(obj_get_typdef(pet), nullptr));
}

TEST_F(ValTreeTest, FindChildrenByModuleAndNamespace) {
    ValPtr t(new_top());
    leaf(t.get(), "note", "a");
    val_value_t *ext = node(t.get(), "ext");
    leaf(ext, "x", "3");
    val_value_t *n2 = leaf(t.get(), "note", "b");

    EXPECT_EQ(val_find_child(t.get(), X("val-test-aug"), X("ext")), ext);
    EXPECT_EQ(val_find_child(t.get(), X("val-test"), X("ext")), nullptr);
    EXPECT_EQ(val_find_child(t.get(), nullptr, X("ext")), ext);
    EXPECT_EQ(val_child_find(t.get(), augnsid, X("ext")), ext);
    EXPECT_EQ(val_child_find(t.get(), nsid, X("ext")), nullptr);
    val_value_t *n1 = val_find_child(t.get(), nullptr, X("note"));
    EXPECT_EQ(val_child_next_same(n1), n2);
    EXPECT_EQ(val_child_next_same(n2), nullptr);
    EXPECT_EQ(val_find_descendant(t.get(), X("val-test-aug"), X("x")), val_get_first_child(ext));
    val_value_t *found = nullptr;
    EXPECT_EQ(val_find_descendant_obj2(t.get(), child(ext->obj, "x"), &found, nullptr), 0);
    EXPECT_EQ(found, val_get_first_child(ext));
    EXPECT_EQ(val_find_descendant_obj2(t.get(), child(ext->obj, "x"), &found, ext->obj), 225);
    EXPECT_EQ(S(val_get_mod_name(ext)), "val-test-aug");
    EXPECT_EQ(val_child_cnt(t.get()), 3u);
}

TEST_F(ValTreeTest, ListEntriesKeysAndMatching) {
    ValPtr t(new_top());
    auto entry = [&](const char *id, const char *sub) {
        val_value_t *e = node(t.get(), "item");
        leaf(e, "id", id);
        leaf(e, "sub", sub);
        EXPECT_EQ(val_gen_index_chain(nullptr, e), 0);
        return e;
    };
    val_value_t *a = entry("1", "x");
    val_value_t *b = entry("1", "y");
    EXPECT_EQ(dlq_count(&val_get_extra(a)->indexQ), 2u);
    EXPECT_FALSE(val_index_match(a, b));

    ValPtr probe(val_new_value());
    val_init_from_template(probe.get(), child(top, "item"));
    status_t res;
    val_add_child(val_make_simval_obj(child(probe.get()->obj, "sub"), X("y"), &res), probe.get());
    val_add_child(val_make_simval_obj(child(probe.get()->obj, "id"), X("01"), &res), probe.get());
    EXPECT_TRUE(val_index_match(b, probe.get()));
    EXPECT_EQ(val_first_child_match(t.get(), probe.get()), b);

    // A key removed from the entry leaves the chain; a missing key is reported.
    val_value_t *sub = val_find_child(a, nullptr, X("sub"));
    val_remove_child(sub);
    val_free_value(sub);
    EXPECT_EQ(dlq_count(&val_get_extra(a)->indexQ), 1u);
    EXPECT_EQ(val_gen_index_chain(nullptr, a), 306);

    // A key moved to another entry, or freed where it stands, leaves its old entry's
    // chain: no entry keeps pointing at a node it no longer owns.
    val_value_t *bid = val_find_child(b, nullptr, X("id"));
    val_add_child(bid, a);
    EXPECT_EQ(dlq_count(&val_get_extra(b)->indexQ), 1u);
    for (auto *ix = static_cast<val_index_t *>(dlq_firstEntry(&val_get_extra(b)->indexQ)); ix;
         ix = static_cast<val_index_t *>(dlq_nextEntry(ix))) {
        EXPECT_EQ(ix->val->parent, b);
    }
    val_value_t *bsub = val_find_child(b, nullptr, X("sub"));
    val_free_value(bsub);
    EXPECT_TRUE(dlq_empty(&val_get_extra(b)->indexQ));
    val_add_child(val_make_simval_obj(child(b->obj, "id"), X("1"), &res), b);
    val_add_child(val_make_simval_obj(child(b->obj, "sub"), X("y"), &res), b);
    EXPECT_EQ(val_gen_index_chain(nullptr, b), 0);

    // Clones carry their own chain pointing at their own keys.
    ValPtr c(val_clone(b));
    auto *ix = static_cast<val_index_t *>(dlq_firstEntry(&val_get_extra(c.get())->indexQ));
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(ix->val->parent, c.get());
}

TEST_F(ValTreeTest, CloneCompareAndEdits) {
    ValPtr t(new_top());
    leaf(t.get(), "note", "hello");
    leaf(t.get(), "count", "5");
    leaf(t.get(), "tags", "a");
    leaf(t.get(), "tags", "b");
    ASSERT_EQ(val_add_one_operation_attr(t.get(), 2), 0);
    ValPtr c(val_clone(t.get()));
    ASSERT_NE(c.get(), nullptr);
    EXPECT_EQ(val_compare(t.get(), c.get()), 0);
    EXPECT_EQ(S(val_find_meta(c.get(), xmlns_nc_id(), X("operation"))->str), "replace");
    EXPECT_EQ(c.get()->editop, 2);
    EXPECT_EQ(val_add_one_operation_attr(c.get(), 9), 258);

    val_value_t *cnt = val_find_child(c.get(), nullptr, X("count"));
    EXPECT_EQ(val_compare_to_string(cnt, X("0005"), nullptr), 0);
    EXPECT_NE(val_compare_to_string(cnt, X("6"), nullptr), 0);
    ASSERT_EQ(val_set_simval(cnt, X("6")), 0);
    EXPECT_NE(val_compare(t.get(), c.get()), 0);

    // A merge of a subset changes nothing; a differing value does.
    ValPtr part(new_top());
    leaf(part.get(), "note", "hello");
    EXPECT_EQ(val_compare_for_edit(t.get(), part.get(), true), 0);
    EXPECT_NE(val_compare_for_edit(t.get(), part.get(), false), 0);
    leaf(part.get(), "count", "7");
    EXPECT_NE(val_compare_for_edit(t.get(), part.get(), true), 0);

    // Swap, move children and move metadata.
    val_value_t *note = val_find_child(c.get(), nullptr, X("note"));
    val_value_t *repl = val_make_simval_obj(note->obj, X("bye"), nullptr);
    val_child_swap(repl, note);
    EXPECT_EQ(note->parent, nullptr);
    val_free_value(note);
    EXPECT_EQ(val_get_first_child(c.get()), repl);
    ValPtr other(new_top());
    val_move_children(c.get(), other.get());
    val_move_metadata(c.get(), other.get());
    EXPECT_EQ(val_child_cnt(c.get()), 0u);
    EXPECT_EQ(val_child_cnt(other.get()), 4u);
    EXPECT_EQ(repl->parent, other.get());
    EXPECT_NE(val_find_meta(other.get(), 0, X("operation")), nullptr);
    EXPECT_EQ(val_first_meta(c.get()), nullptr);
}

TEST_F(ValTreeTest, CanonicalOrderPutsKeysFirstAndFollowsSchema) {
    ValPtr t(new_top());
    val_value_t *e = node(t.get(), "item");
    leaf(e, "descr", "d");
    leaf(e, "sub", "s");
    leaf(e, "id", "1");
    leaf(t.get(), "tags", "x");
    leaf(t.get(), "note", "n");
    leaf(t.get(), "tags", "y");
    val_value_t *unknown = xml_val_new_cstring(X("zzz"), 0, X("?"));
    val_add_child(unknown, t.get());
    leaf(t.get(), "count", "1");
    val_set_canonical_order(t.get());
    EXPECT_EQ(names(t.get()), (std::vector<std::string>{"count", "note", "tags", "tags", "item", "zzz"}));
    EXPECT_EQ(names(e), (std::vector<std::string>{"id", "sub", "descr"}));
    val_value_t *tag = val_find_child(t.get(), nullptr, X("tags"));
    EXPECT_EQ(S(tag->str), "x");
}

TEST_F(ValTreeTest, SortedAddAndChoiceCleanup) {
    ValPtr t(new_top());
    leaf(t.get(), "note", "n");
    val_value_t *port = leaf(t.get(), "tcp-port", "22");
    leaf(t.get(), "tcp-host", "h");
    status_t res;
    val_value_t *cnt = val_make_simval_obj(child(top, "count"), X("1"), &res);
    val_add_child_sorted(cnt, t.get());
    EXPECT_EQ(val_get_first_child(t.get()), cnt);

    dlq_hdrT cleanQ;
    dlq_createSQue(&cleanQ);
    val_value_t *udp = val_make_simval_obj(child(top, "udp-port"), X("53"), &res);
    ASSERT_EQ(val_child_add_clean2(t.get(), udp, &cleanQ), 0);
    EXPECT_EQ(dlq_count(&cleanQ), 2u);
    EXPECT_EQ(dlq_firstEntry(&cleanQ), port);
    EXPECT_EQ(names(t.get()), (std::vector<std::string>{"count", "note", "udp-port"}));
    val_clean_valQ(&cleanQ);
    EXPECT_TRUE(dlq_empty(&cleanQ));
}

TEST_F(ValTreeTest, DefaultsFollowCasesAndContainers) {
    ValPtr t(new_top());
    ASSERT_EQ(val_add_defaults(t.get(), nullptr, nullptr, false), 0);
    val_value_t *level = val_find_child(t.get(), nullptr, X("level"));
    ASSERT_NE(level, nullptr);
    EXPECT_TRUE(val_set_by_default(level));
    EXPECT_EQ(val_get_u32(level), 50u);
    val_value_t *settings = val_find_child(t.get(), nullptr, X("settings"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(S(val_find_child(settings, nullptr, X("mode"))->str), "auto");
    EXPECT_EQ(val_get_u32(val_find_child(settings, nullptr, X("retries"))), 3u);
    EXPECT_EQ(S(val_find_child(t.get(), nullptr, X("plain-mode"))->str), "text");
    // Presence containers, keys and nodes without defaults stay absent.
    EXPECT_EQ(val_find_child(t.get(), nullptr, X("state")), nullptr);
    EXPECT_EQ(val_find_child(t.get(), nullptr, X("note")), nullptr);

    // The default case is not used when another case has a member; set values stay.
    ValPtr t2(new_top());
    leaf(t2.get(), "fancy-mode", "x");
    leaf(t2.get(), "level", "7");
    ASSERT_EQ(val_add_defaults(t2.get(), nullptr, nullptr, false), 0);
    EXPECT_EQ(val_find_child(t2.get(), nullptr, X("plain-mode")), nullptr);
    val_value_t *lv = val_find_child(t2.get(), nullptr, X("level"));
    EXPECT_EQ(val_get_u32(lv), 7u);
    EXPECT_FALSE(val_set_by_default(lv));
    EXPECT_EQ(val_child_next_same(lv), nullptr);
}

status_t when_false(val_value_t *, obj_template_t *, val_value_t *, bool *result) {
    *result = false;
    return 0;
}

TEST_F(ValTreeTest, InstanceChecks) {
    obj_template_t *strict = topobj("strict");
    ASSERT_NE(strict, nullptr);
    ValPtr s(val_new_value());
    val_init_from_template(s.get(), strict);
    vtest::expect_logged_error("missing mandatory node 'must-have'");
    vtest::expect_logged_error("too few instances of 'one-at-least'");
    EXPECT_EQ(val_instance_check(s.get(), strict), 310);

    leaf(s.get(), "must-have", "x");
    val_value_t *e = node(s.get(), "one-at-least");
    leaf(e, "k", "1");
    EXPECT_EQ(val_instance_check(s.get(), strict), 0);
    for (const char *v : {"a", "b", "c"}) {
        leaf(s.get(), "two-at-most", v);
    }
    vtest::expect_logged_error("too many instances of 'two-at-most'");
    EXPECT_EQ(val_instance_check(s.get(), strict), 337);
    // Without the error switch the failure is only a warning.
    EXPECT_EQ(val_instance_check_max(s.get(), strict, false), 0);
    EXPECT_NE(vtest::logged_text().find("Warning: too many instances"), std::string::npos);

    // Two cases of one choice, and a second instance of a leaf.
    ValPtr t(new_top());
    leaf(t.get(), "tcp-port", "1");
    leaf(t.get(), "udp-port", "2");
    vtest::expect_logged_error("more than one case of choice 'transport'");
    EXPECT_EQ(val_instance_check(t.get(), top), 295);
    ValPtr t2(new_top());
    leaf(t2.get(), "note", "1");
    leaf(t2.get(), "note", "2");
    vtest::expect_logged_error("extra instance of 'note'");
    EXPECT_EQ(val_instance_check(t2.get(), top), 294);
}

TEST_F(ValTreeTest, WhenHookDecidesWhetherMandatoryNodesAreRequired) {
    // Only the hook is consulted; the test module's nodes have no when statements, so
    // give one to the mandatory leaf for the length of the test.
    obj_template_t *strict = topobj("strict");
    obj_template_t *must = child(strict, "must-have");
    xmlChar *saved = must->when;
    must->when = reinterpret_cast<xmlChar *>(const_cast<char *>("false()"));
    val_when_fn_t saved_hook = val_get_when_hook();
    val_set_when_hook(when_false);
    ValPtr s(val_new_value());
    val_init_from_template(s.get(), strict);
    val_value_t *e = node(s.get(), "one-at-least");
    leaf(e, "k", "1");
    EXPECT_EQ(val_instance_check(s.get(), strict), 0);
    val_set_when_hook(saved_hook);
    must->when = saved;
}

// A simple value's number and a node's children share their place in the node.
TEST_F(ValTreeTest, ChildrenAndNumbersShareTheirPlace) {
    status_t res;
    // An odd number would read as a marked queue link if it were taken for children.
    ValPtr count(val_make_simval_obj(child(top, "count"), X("-9007199254740993"), &res));
    ASSERT_EQ(res, 0);
    val_value_t *stray = xml_val_new_cstring(X("stray"), nsid, X("s"));
    EXPECT_EQ(val_child_add(stray, count.get()), STATUS_WRONG_NODE_TYPE);
    val_add_child(stray, count.get());
    EXPECT_EQ(stray->parent, nullptr);
    EXPECT_EQ(count.get()->inum, -9007199254740993LL);
    EXPECT_EQ(val_get_first_child(count.get()), nullptr);
    EXPECT_EQ(val_get_last_child(count.get()), nullptr);
    EXPECT_EQ(val_child_cnt(count.get()), 0u);
    ValPtr copy(val_clone(count.get()));
    EXPECT_EQ(copy.get()->inum, count.get()->inum);
    val_free_value(stray);

    // A blank node takes children, and so does a former number once made a container.
    ValPtr blank(val_new_value());
    val_add_child(xml_val_new_flag(X("a"), nsid), blank.get());
    EXPECT_EQ(val_child_cnt(blank.get()), 1u);
    val_set_btyp(count.get(), QORV_BT_CONTAINER);
    EXPECT_EQ(val_child_cnt(count.get()), 0u);
    val_add_child(xml_val_new_flag(X("b"), nsid), count.get());
    val_add_child(xml_val_new_flag(X("c"), nsid), count.get());
    EXPECT_EQ(val_child_cnt(count.get()), 2u);
    // Back to a simple value: the children go, the number starts at zero.
    val_set_btyp(count.get(), QORV_BT_INT64);
    EXPECT_EQ(count.get()->inum, 0);
    EXPECT_EQ(val_get_first_child(count.get()), nullptr);
    ASSERT_EQ(val_set_simval(count.get(), X("41")), 0);
    EXPECT_EQ(count.get()->inum, 41);
    // A container given a value through the simple-value path is refused while it has
    // children, and its children stay.
    EXPECT_EQ(val_set_simval(blank.get(), X("x")), STATUS_WRONG_DATA_TYPE);
    EXPECT_EQ(val_child_cnt(blank.get()), 1u);
}

// A node's own name, type and attributes live in a record beside it: the record follows
// the node when it moves to hold its text, stays with the original when copied, and is
// kept apart for nodes made on several threads at once.
TEST_F(ValTreeTest, ExtraRecordsFollowTheirNodes) {
    ValPtr t(new_top());
    val_value_t *note = leaf(t.get(), "note", "n");
    ASSERT_EQ(val_set_name(note, X("renamed")), 0);
    ASSERT_EQ(val_add_meta(note, 0, X("tag"), X("v")), 0);
    EXPECT_EQ(val_get_extra(t.get())->dname, nullptr);   // the shared empty record
    ValPtr copy(val_clone(note));
    ASSERT_EQ(val_set_name(copy.get(), X("copied")), 0);
    EXPECT_EQ(S(val_name(note)), "renamed");
    EXPECT_EQ(S(val_name(copy.get())), "copied");
    EXPECT_EQ(val_first_meta(copy.get())->parent, copy.get());
    val_free_value(note);   // the copy's record is its own
    EXPECT_EQ(S(val_find_meta(copy.get(), 0, X("tag"))->str), "v");
    // Names that the schema does not give, set on many threads at once.
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([k, &wrong] {
            std::vector<val_value_t *> made;
            for (int i = 0; i < 2000; ++i) {
                std::string n = "n" + std::to_string(k) + "-" + std::to_string(i);
                made.push_back(xml_val_new_cstring(X(n.c_str()), 0, X("x")));
            }
            for (int i = 0; i < 2000; ++i) {
                std::string n = "n" + std::to_string(k) + "-" + std::to_string(i);
                wrong[k] += S(val_name(made[i])) != n;
                val_free_value(made[i]);
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    // Records freed out of order leave the others found (the table closes its gaps).
    std::vector<val_value_t *> made;
    for (int i = 0; i < 5000; ++i) {
        made.push_back(xml_val_new_cstring(X(("m" + std::to_string(i)).c_str()), 0, X("x")));
    }
    for (int i = 0; i < 5000; i += 3) {
        val_free_value(made[(i * 7919) % 5000]);
        made[(i * 7919) % 5000] = nullptr;
    }
    int lost = 0;
    for (int i = 0; i < 5000; ++i) {
        if (made[i]) {
            lost += S(val_name(made[i])) != "m" + std::to_string(i);
            val_free_value(made[i]);
        }
    }
    EXPECT_EQ(lost, 0);
}

TEST_F(ValTreeTest, GenericNodesAndTextHelpers) {
    ValPtr root(val_make_config_root());
    ASSERT_NE(root.get(), nullptr);
    EXPECT_EQ(S(val_name(root.get())), "config");
    EXPECT_EQ(root.get()->nsid, xmlns_nc_id());
    val_value_t *s = xml_val_new_cstring(X("identifier"), nsid, X("m"));
    val_add_child(s, root.get());
    EXPECT_TRUE(val_is_string(s));
    val_value_t *f = xml_val_new_flag(X("all"), nsid);
    val_add_child(f, root.get());
    EXPECT_TRUE(val_is_empty_type(f));
    ASSERT_EQ(val_set_name(s, X("format")), 0);
    EXPECT_EQ(S(val_name(s)), "format");
    val_change_nsid2(root.get(), 0);
    EXPECT_EQ(s->nsid, 0);

    ValPtr ext(val_make_external_value(nullptr, X("/tmp/x.xml")));
    EXPECT_TRUE(val_is_extern(ext.get()));
    ValPtr raw(val_make_rawxml_value(X("rpc"), xmlns_nc_id(), X("<get/>")));
    EXPECT_TRUE(val_is_raw_xml(raw.get()));
    EXPECT_TRUE(val_need_quotes(X("a b")));
    EXPECT_TRUE(val_need_quotes(X("")));
    EXPECT_FALSE(val_need_quotes(X("abc")));
    EXPECT_TRUE(val_has_dquotes(X("a\"b")));
    EXPECT_TRUE(val_any_whitespace(X("a\tb")));

    status_t res;
    ValPtr blob(val_make_simval_obj(child(top, "blob"), X("AAECAw=="), &res));
    xmlChar buf[8];
    uint32_t len = 0;
    EXPECT_EQ(val_sprintf_binary(nullptr, blob.get(), 0, &len), 0);
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(val_sprintf_binary(buf, blob.get(), 4, &len), 0);
    EXPECT_EQ(S(buf), "AAEC");
    EXPECT_EQ(val_sprintf_simval_nc(nullptr, root.get(), &len), 231);
    // Simple values only go into simple nodes.
    EXPECT_EQ(val_set_simval(root.get(), X("x")), 231);
    EXPECT_EQ(val_child_cnt(root.get()), 2u);
    EXPECT_EQ(val_make_simval_obj(child(top, "item"), X("x"), &res), nullptr);
    EXPECT_EQ(res, 231);
}

}  // namespace
