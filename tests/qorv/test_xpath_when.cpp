// `when` handling on value trees: the hook the value layer calls, removal of nodes whose
// condition is false (own, case and choice conditions), the message form with its
// error reporting, and XPath-typed values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qorv/obj.h"
#include "qorv/val.h"
#include "qorv/xml_val.h"
#include "qorv/xpath.h"
#include "qorv/xpath_val.h"
#include "test_support/log_check.h"

namespace {

// top { mode; speed (when ../mode = 'manual'); auto (when ../mode != 'manual');
//       choice ch { case c1 (when mode = 'manual') { extra } } }
struct Schema {
    // Only top is released by the destructor; the others are borrowed pointers into the tree below
    // it.
    obj_template_t *top, *mode, *speed, *autom, *ch, *c1, *extra;

    static obj_template_t *add(obj_template_t *parent, obj_type_t t, const char *name,
                               const char *when) {
        obj_template_t *o = obj_new_template(t);
        obj_set_name(o, X(name));
        // Allocated with strdup so that a test can free and replace the condition, as
        // BrokenConditionsKeepData does.
        if (when) o->when = reinterpret_cast<xmlChar *>(strdup(when));
        if (parent) {
            // Both links are needed: parent leads upwards and datadefQ downwards. The order of the
            // add calls becomes the order of the schema nodes.
            o->parent = parent;
            dlq_enque(o, &parent->datadefQ);
        }
        return o;
    }

    Schema() {
        top = add(nullptr, OBJ_TYP_CONTAINER, "top", nullptr);
        mode = add(top, OBJ_TYP_LEAF, "mode", nullptr);
        speed = add(top, OBJ_TYP_LEAF, "speed", "../mode = 'manual'");
        autom = add(top, OBJ_TYP_LEAF, "auto", "../mode != 'manual'");
        ch = add(top, OBJ_TYP_CHOICE, "ch", nullptr);
        // A case has no data node of its own, so its condition is evaluated from the container top
        // and says mode, where the leaf speed has to say ../mode.
        c1 = add(ch, OBJ_TYP_CASE, "c1", "mode = 'manual'");
        extra = add(c1, OBJ_TYP_LEAF, "extra", nullptr);
    }
    ~Schema() { obj_free_template(top); }
};

// The parent takes over the new value, so freeing the root is enough. Setting obj ties the value
// to its schema node and thus to its condition.
val_value_t *leaf(obj_template_t *obj, const char *text, val_value_t *parent) {
    val_value_t *v = xml_val_new_cstring(obj->name, 0, X(text));
    v->obj = obj;
    val_add_child(v, parent);
    return v;
}

// data/top with mode=<mode> and one of each conditional node.
val_value_t *make_data(const Schema &s, const char *mode) {
    val_value_t *root = xml_val_new_struct(X("data"), 0);
    val_value_t *top = xml_val_new_struct(X("top"), 0);
    top->obj = s.top;
    val_add_child(top, root);
    leaf(s.mode, mode, top);
    leaf(s.speed, "100", top);
    leaf(s.autom, "x", top);
    // Choice and case do not appear in data, so extra sits directly below top although its schema
    // parent is c1.
    leaf(s.extra, "e", top);
    return root;
}

// Puts a space after each name, the last one included, so the expected strings end in a space too.
std::string children(val_value_t *parent) {
    std::string out;
    for (val_value_t *c = val_get_first_child(parent); c; c = val_get_next_child(c)) {
        out += reinterpret_cast<const char *>(val_name(c));
        out += " ";
    }
    return out;
}

TEST(XPathWhen, RemoveFalseWhenKeepsOnlyAllowedNodes) {
    xpath_val_init();
    Schema s;
    struct Case {
        const char *mode;
        const char *left;
    } cases[] = {
        {"manual", "mode speed extra "},
        {"auto", "mode auto "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // Removal changes the tree, so each row gets new data. Under "auto", speed falls to its
        // own condition and extra to that of its case, as it has none itself.
        val_value_t *root = make_data(s, c.mode);
        val_value_t *top = val_get_first_child(root);
        EXPECT_EQ(val_remove_false_when(top), STATUS_OK);
        EXPECT_EQ(children(top), c.left);
        val_free_value(root);
    }
}

TEST(XPathWhen, CheckObjWhenUsesAStandInForMissingNodes) {
    xpath_val_init();
    Schema s;
    val_value_t *root = xml_val_new_struct(X("data"), 0);
    val_value_t *top = xml_val_new_struct(X("top"), 0);
    top->obj = s.top;
    val_add_child(top, root);
    // The only child of top, so speed, auto and extra are all absent when their conditions are
    // checked.
    val_value_t *mode = leaf(s.mode, "manual", top);
    bool cond = false;
    EXPECT_EQ(val_check_obj_when(top, s.speed, root, &cond), STATUS_OK);
    EXPECT_TRUE(cond);
    EXPECT_EQ(val_check_obj_when(top, s.autom, root, &cond), STATUS_OK);
    EXPECT_FALSE(cond);
    // Extra has no condition of its own; the result comes from c1, whose mode = 'manual' holds
    // here.
    EXPECT_EQ(val_check_obj_when(top, s.extra, root, &cond), STATUS_OK);
    EXPECT_TRUE(cond);
    EXPECT_EQ(children(top), "mode ");  // stand-ins are gone again
    // Changing the value in place flips the result for speed, this time with no root passed.
    val_set_string(mode, X("auto"));
    EXPECT_EQ(val_check_obj_when(top, s.speed, nullptr, &cond), STATUS_OK);
    EXPECT_FALSE(cond);
    // A node without any condition counts as true; cond was false before, so the call must have
    // set it.
    EXPECT_EQ(val_check_obj_when(top, s.mode, nullptr, &cond), STATUS_OK);
    EXPECT_TRUE(cond);
    // The value layer reaches the same check through its hook.
    val_when_fn_t hook = val_get_when_hook();
    ASSERT_NE(hook, nullptr);
    // Preset to the opposite of the expected result, so that the false below has to come from the
    // hook.
    cond = true;
    EXPECT_EQ(hook(top, s.speed, root, &cond), STATUS_OK);
    EXPECT_FALSE(cond);
    val_free_value(root);
}

TEST(XPathWhen, BrokenConditionsKeepData) {
    Schema s;
    free(s.speed->when);
    // The right side of the comparison is missing, so the condition fails to parse.
    s.speed->when = reinterpret_cast<xmlChar *>(strdup("../mode = "));
    val_value_t *root = make_data(s, "auto");
    val_value_t *top = val_get_first_child(root);
    EXPECT_EQ(val_remove_false_when(top), STATUS_INVALID_XPATH_EXPRESSION_SYNTAX);
    // Speed stays because its condition gave no answer. Extra is still removed, which shows that
    // the walk goes on after the error and that the error is nevertheless returned.
    EXPECT_EQ(children(top), "mode speed auto ");
    bool cond = false;
    EXPECT_EQ(val_check_obj_when(top, s.speed, root, &cond), STATUS_INVALID_XPATH_EXPRESSION_SYNTAX);
    // On failure cond changes from false to true, so a broken condition counts as fulfilled.
    EXPECT_TRUE(cond);
    val_free_value(root);
}

TEST(XPathWhen, MessageFormReportsRemovedNodes) {
    Schema s;
    val_value_t *root = make_data(s, "auto");
    val_value_t *top = val_get_first_child(root);
    // Both messages are announced before the call that logs them. The one for extra results from
    // the condition on its case.
    vtest::expect_logged_error("\nError: rpc node 'speed' removed: when-stmt tested false");
    vtest::expect_logged_error("\nError: rpc node 'extra' removed: when-stmt tested false");
    EXPECT_EQ(val_remove_false_when_error(X("rpc"), top, s.top, true, true),
              STATUS_WHEN_STMT_TESTED_FALSE);
    EXPECT_EQ(children(top), "mode auto ");
    val_free_value(root);

    root = make_data(s, "manual");
    top = val_get_first_child(root);
    // Empties the log so that the search below sees only what the second call writes.
    vtest::clear_logged_text();
    // Here auto is removed as well, yet the status is STATUS_OK and the log has a warning instead
    // of an error.
    EXPECT_EQ(val_remove_false_when_error(X("rpc-reply"), top, s.top, false, false), STATUS_OK);
    EXPECT_EQ(children(top), "mode speed extra ");
    EXPECT_NE(vtest::logged_text().find("Warning: rpc-reply node 'auto' removed"), std::string::npos);
    val_free_value(root);
}

TEST(XPathWhen, XPathTypedValuesCarryTheirBlock) {
    xpath_val_init();
    val_value_t *v = xml_val_new_cstring(X("select"), 0, X("/top/mode = 'manual'"));
    xpath_pcb_t *pcb = val_get_xpathpcb(v);
    ASSERT_NE(pcb, nullptr);
    EXPECT_EQ(pcb->parseres, STATUS_OK);
    // A second request returns the same block, so it is kept with the value and not built anew.
    EXPECT_EQ(val_get_xpathpcb(v), pcb);
    val_value_t *copy = val_clone(v);
    ASSERT_NE(copy, nullptr);
    // Reads the field directly, because val_get_xpathpcb could create the block on demand and hide
    // that the clone lacked one.
    ASSERT_NE(val_get_extra(copy)->xpathpcb, nullptr);
    // The clone has a block of its own, so the two values can be freed independently.
    EXPECT_NE(val_get_extra(copy)->xpathpcb, pcb);
    val_value_t *bad = xml_val_new_cstring(X("select"), 0, X("/top["));
    // An expression with a syntax error still gets a block, with the failure recorded in parseres.
    EXPECT_EQ(val_get_xpathpcb(bad)->parseres, STATUS_INVALID_XPATH_EXPRESSION_SYNTAX);
    EXPECT_EQ(val_get_xpathpcb(nullptr), nullptr);
    val_free_value(bad);
    val_free_value(copy);
    val_free_value(v);
}

TEST(XPathWhen, EvalBool) {
    Schema s;
    val_value_t *root = make_data(s, "manual");
    val_value_t *top = val_get_first_child(root);
    bool r = false;
    // The leaf holds the string "100", which XPath converts to a number for the comparison: 100 >
    // 50.
    EXPECT_EQ(xpath_eval_bool(X("speed > 50"), nullptr, top, root, false, &r), STATUS_OK);
    EXPECT_TRUE(r);
    // make_data adds all four children whatever the mode, and nothing has removed any here, so the
    // count is 4 and the comparison with 3 is false.
    EXPECT_EQ(xpath_eval_bool(X("count(/top/*) = 3"), nullptr, top, root, false, &r), STATUS_OK);
    EXPECT_FALSE(r);
    EXPECT_EQ(xpath_eval_bool(X("("), nullptr, top, root, false, &r),
              STATUS_INVALID_XPATH_EXPRESSION_SYNTAX);
    val_free_value(root);
}

}  // namespace
