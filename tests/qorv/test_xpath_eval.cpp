// XPath engine behaviour beyond the differential table: errors and their positions,
// the work bound, variables through the callback, name matching on value trees, the
// YANG functions, pcb cloning and result conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "qorv/typ.h"
#include "qorv/val.h"
#include "qorv/xml_val.h"
#include "qorv/xmlns.h"
#include "qorv/xpath.h"
#include "qorv/xpath1.h"
#include "test_support/log_check.h"
#include "test_xpath_util.h"

namespace {

// Parses expressions, evaluates them over small handmade trees and checks statuses, error offsets
// and converted results. Parsing yields a pcb even for bad input and records the outcome in it;
// evaluation then returns an owned result, or null with a status. Most tests send both steps
// through eval_str, which reduces the result to text. Variables take a side path: the evaluator
// calls getvar, which finds its VarEnv through the pcb. Trees and variable values stay owned by
// the test and are borrowed during evaluation, so they are declared ahead of the pcbs and results
// that use them.
std::string S(const xmlChar *s) { return s ? reinterpret_cast<const char *>(s) : "(null)"; }

// Lets unique_ptr release a pcb through the library's own function. unique_ptr skips the call for
// a null pointer, so a failed parse or clone needs no check here.
struct PcbDel {
    void operator()(xpath_pcb_t *p) const { xpath_free_pcb(p); }
};
// A result is released separately from its pcb. Where a test keeps both, the result is declared
// after the pcb and the tree, and locals are destroyed in reverse order, so the result goes first.
struct ResDel {
    void operator()(xpath_result_t *r) const { xpath_free_result(r); }
};
using Pcb = std::unique_ptr<xpath_pcb_t, PcbDel>;
using Res = std::unique_ptr<xpath_result_t, ResDel>;

// ---- a small value tree: data/top/{name, entry x3 {k, v}, flags, kind} ----
struct Tree {
    // The one owning pointer; the other two members point into the same tree and are not freed on
    // their own.
    val_value_t *root;
    val_value_t *top;
    // Indexed from 0 while XPath counts from 1, so entries[1] is /top/entry[2]. The tests use
    // these as context nodes and as places to attach metadata.
    val_value_t *entries[3];
    // The order of the val_add_child calls is the document order that the expectations rely on.
    // Joined together, the leaf texts read "a", "k110", "k220", "k330" and "bold  italic", which
    // is the string value of the whole tree before a test adds to it.
    Tree() {
        root = xml_val_new_struct(X("data"), 0);
        top = xml_val_new_struct(X("top"), 0);
        val_add_child(top, root);
        val_add_child(xml_val_new_cstring(X("name"), 0, X("a")), top);
        const char *keys[] = {"k1", "k2", "k3"};
        const char *vals[] = {"10", "20", "30"};
        for (int i = 0; i < 3; ++i) {
            entries[i] = xml_val_new_struct(X("entry"), 0);
            val_add_child(xml_val_new_cstring(X("k"), 0, X(keys[i])), entries[i]);
            val_add_child(xml_val_new_cstring(X("v"), 0, X(vals[i])), entries[i]);
            val_add_child(entries[i], top);
        }
        // The two blanks between the names are deliberate input for bit-is-set: both 'bold' and
        // 'italic' have to be found, and the gap between them must not count as an empty name.
        val_add_child(xml_val_new_cstring(X("flags"), 0, X("bold  italic")), top);
    }
    // Freeing the root also takes the nodes that tests hang below top, such as "extra" or "color",
    // so they must not be freed a second time.
    ~Tree() { val_free_value(root); }
};

// Evaluates and converts in one go. A node-set converts to the text of its first node in document
// order, so a query that selects k2 and k3 gives "k2", and an empty node-set gives an empty
// string. That keeps an empty answer apart from a failed evaluation, which gives "null".
std::string eval_str(xpath_pcb_t *pcb, val_value_t *ctx, val_value_t *root, status_t *res) {
    Res r(xpath1_eval_expr(pcb, ctx, root, false, false, res));
    if (!r) return "null";
    // Conversion has its own status so that it cannot overwrite the evaluation status in *res,
    // which callers check afterwards.
    status_t sres = STATUS_OK;
    xmlChar *s = xpath_cvt_string(r.get(), &sres);
    std::string out = S(s);
    // The converted text belongs to the caller, so it is copied into a std::string and then
    // released here.
    free(s);
    return out;
}

TEST(XPathErrors, SyntaxErrorsNamePosition) {
    // Where input simply ends, the offset equals the length: "1 +" reports 3. In "a[1]]" the
    // surplus bracket is the fifth byte, so 4. A wrong number of arguments is reported at the
    // function name, as in "concat('a')" with 0. An unknown function is also found while parsing,
    // but with a status of its own.
    struct Case {
        const char *expr;
        status_t res;
        uint32_t pos;  // byte offset of the offending token
    } cases[] = {
        {"", STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, 0},
        {"/a[", STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, 3},
        {"1 +", STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, 3},
        {"a b", STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, 2},
        {"count(1,", STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, 8},
        {"foo::bar", STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, 0},
        {"'open", STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, 0},
        {"$ x", STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, 0},
        {"$1a", STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, 0},
        {"1 ! 2", STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, 2},
        {"a/", STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, 2},
        {"a[1]]", STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, 4},
        {"a | 1 +", STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, 7},
        {"concat('a')", STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, 0},
        {"not()", STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, 0},
        {"a:b:c", STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, 3},
        {"1 # 2", STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, 2},
        {"text(1)", STATUS_INVALID_XPATH_EXPRESSION_SYNTAX, 5},
        {"frobnicate(1)", STATUS_DEFINITION_NOT_FOUND, 0},
        {"x:count(1)", STATUS_DEFINITION_NOT_FOUND, 0},
        {"1 + nosuch()", STATUS_DEFINITION_NOT_FOUND, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        // A syntax error does not give a null pcb. The pcb exists and carries the status and
        // offset, which the checks below read.
        Pcb pcb(xpath_new_pcb(X(c.expr), nullptr));
        ASSERT_TRUE(pcb);
        EXPECT_EQ(pcb->parseres, c.res);
        EXPECT_EQ(pcb->errpos, c.pos);
        // Evaluation reports the same status, never a silent empty result.
        Tree t;
        // Starting from STATUS_OK shows that the evaluator really writes the error. The null
        // result leaves nothing to free, so it is compared directly without a Res.
        status_t res = STATUS_OK;
        EXPECT_EQ(xpath1_eval_expr(pcb.get(), t.root, t.root, false, false, &res), nullptr);
        EXPECT_EQ(res, c.res);
    }
}

TEST(XPathErrors, ErrorsAreLoggedWhenAsked) {
    Tree t;
    Pcb pcb(xpath_new_pcb(X("/top[name = "), nullptr));
    status_t res = STATUS_OK;
    // The expectation has to be set before the call that logs. The expression is 12 bytes long and
    // its operand is missing at the end, at offset 12; the message counts from 1 and so says 13,
    // while errpos counts from 0.
    vtest::expect_logged_error("\nError: invalid XPath expression '/top[name = ' at position 13");
    EXPECT_EQ(xpath1_eval_expr(pcb.get(), t.root, t.root, true, false, &res), nullptr);
    EXPECT_EQ(res, STATUS_INVALID_XPATH_EXPRESSION_SYNTAX);

    // The expression parses, since prefixes are resolved during evaluation. Its left operand is
    // valid, so the error has to come through from the right side of the addition.
    Pcb pcb2(xpath_new_pcb(X("count(/top/name) + zz:x"), nullptr));
    vtest::expect_logged_error("unknown prefix 'zz'");
    EXPECT_EQ(xpath1_eval_expr(pcb2.get(), t.root, t.root, true, false, &res), nullptr);
    EXPECT_EQ(res, STATUS_UNDEFINED_PREFIX);

    // Not logged without the flag.
    EXPECT_EQ(xpath1_eval_expr(pcb2.get(), t.root, t.root, false, false, &res), nullptr);
}

// Unlike the syntax cases, these expressions are well formed and fail only when they run: a wrong
// operand type, an unbound prefix, a variable without a callback, or a pattern that is a string
// value until re-match compiles it.
TEST(XPathErrors, EvaluationErrors) {
    struct Case {
        const char *expr;
        status_t res;
    } cases[] = {
        {"count('a')", STATUS_XPATH_RESULT_NOT_A_NODESET},
        {"sum(3)", STATUS_XPATH_RESULT_NOT_A_NODESET},
        {"'a'/b", STATUS_XPATH_RESULT_NOT_A_NODESET},
        {"(1)[1]", STATUS_XPATH_RESULT_NOT_A_NODESET},
        {"1 | /top", STATUS_XPATH_RESULT_NOT_A_NODESET},
        {"$nosuch", STATUS_VARIABLE_NOT_FOUND},
        {"/top/q:name", STATUS_UNDEFINED_PREFIX},
        {"$q:x", STATUS_UNDEFINED_PREFIX},
        {"re-match('a', '[')", STATUS_INVALID_VALUE},
    };
    Tree t;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        Pcb pcb(xpath_new_pcb(X(c.expr), nullptr));
        // Confirms that the failure below belongs to evaluation; a parse error would be reported
        // by the same evaluator call and could hide the difference.
        ASSERT_EQ(pcb->parseres, STATUS_OK);
        status_t res = STATUS_OK;
        EXPECT_EQ(xpath1_eval_expr(pcb.get(), t.root, t.root, false, false, &res), nullptr);
        EXPECT_EQ(res, c.res);
    }
}

TEST(XPathErrors, HostileNestingIsRefused) {
    // All four inputs are balanced and follow the XPath grammar, so only their size can be the
    // reason for refusal.
    std::string deep(5000, '(');
    deep += "1";
    deep += std::string(5000, ')');
    std::string chain = "1";
    // This chain has no brackets at all, yet 20000 additions are refused, while the 990 further
    // down are accepted. The limit therefore covers long operator chains as well as bracket depth.
    for (int i = 0; i < 20000; ++i) chain += "+1";
    std::string preds = "a";
    for (int i = 0; i < 3000; ++i) preds += "[a";
    preds += std::string(3000, ']');
    std::string neg(10000, '-');
    neg += "1";
    for (const std::string &e : {deep, chain, preds, neg}) {
        Pcb pcb(xpath_new_pcb(X(e.c_str()), nullptr));
        ASSERT_TRUE(pcb);
        // Exceeding the limit is reported as a syntax error, so callers need no separate case for
        // it.
        EXPECT_EQ(pcb->parseres, STATUS_INVALID_XPATH_EXPRESSION_SYNTAX);
    }
    // Moderate nesting is fine.
    Pcb ok(xpath_new_pcb(X("((((((((((1))))))))))+ - - 2"), nullptr));
    EXPECT_EQ(ok->parseres, STATUS_OK);
    // The largest accepted shapes evaluate without exhausting the stack.
    std::string longchain = "1";
    for (int i = 0; i < 990; ++i) longchain += "+1";
    std::string nested = "count(/top";
    // Each of the 90 predicates asks for self::node(), which is true for any node, so /top
    // survives all levels and the count is 1. The long chain adds 990 ones to the first, giving
    // 991.
    for (int i = 0; i < 90; ++i) nested += "[self::node()";
    nested += std::string(90, ']') + ")";
    Tree t;
    for (const std::string &e : {longchain, nested}) {
        Pcb pcb(xpath_new_pcb(X(e.c_str()), nullptr));
        ASSERT_EQ(pcb->parseres, STATUS_OK);
        status_t res = STATUS_OK;
        Res r(xpath1_eval_expr(pcb.get(), t.root, t.root, false, false, &res));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->num, e == longchain ? 991 : 1);
    }
}

// A wide tree: root/n x 'count'.
val_value_t *wide_tree(int count) {
    // The caller owns the returned root and has to free it. The v leaves hold "0" up to count - 1,
    // so '1999' occurs once in a tree of 2000 and -1 does not occur.
    val_value_t *root = xml_val_new_struct(X("data"), 0);
    for (int i = 0; i < count; ++i) {
        val_value_t *n = xml_val_new_struct(X("n"), 0);
        val_add_child(xml_val_new_cstring(X("v"), 0, X(std::to_string(i).c_str())), n);
        val_add_child(n, root);
    }
    return root;
}

TEST(XPathBounds, NestedPredicatesStayLinearOrStop) {
    val_value_t *root = wide_tree(2000);
    // Context-free predicates are computed once per step, so deep nesting over a wide
    // tree is cheap.
    Pcb pcb(xpath_new_pcb(X("count(//n[//n[//n[//n[//n[//v = '1999']]]]])"), nullptr));
    status_t res = STATUS_OK;
    EXPECT_EQ(eval_str(pcb.get(), root, root, &res), "2000");
    EXPECT_EQ(res, STATUS_OK);
    // Context-dependent nesting is quadratic or worse: the work bound ends it with 259.
    Pcb slow(xpath_new_pcb(X("count(//n[following::n[following::n[v = -1]]])"), nullptr));
    // The bound is lowered on the parsed pcb so that the test ends quickly. Since v = -1 is false
    // everywhere, no search can stop early, and 2000 nodes form about 1.3 billion ordered triples,
    // far above two million steps.
    slow->max_steps = 2000000;
    EXPECT_EQ(eval_str(slow.get(), root, root, &res), "null");
    EXPECT_EQ(res, STATUS_TOO_BIG);
    // The same expression on a small tree completes.
    val_value_t *small = wide_tree(20);
    // Reusing the pcb shows that steps are counted afresh for each evaluation and that a stopped
    // run leaves it usable. The status also has to return from STATUS_TOO_BIG to STATUS_OK, so
    // success is written as well. Twenty nodes form only 1140 triples.
    EXPECT_EQ(eval_str(slow.get(), small, small, &res), "0");
    EXPECT_EQ(res, STATUS_OK);
    val_free_value(small);
    val_free_value(root);
}

// ---- variables ----

struct VarEnv {
    // Keys are names without the dollar sign. The environment owns the values and frees them in
    // its destructor, so it has to outlive the pcbs that were given its address.
    std::map<std::string, val_value_t *> vars;
    int calls = 0;
    ~VarEnv() {
        for (auto &kv : vars) val_free_value(kv.second);
    }
};

val_value_t *getvar(xpath_pcb_t *pcb, const xmlChar *name, status_t *res) {
    // The context is an untyped pointer, so this cast is valid only for pcbs created with a VarEnv
    // address as third argument.
    auto *env = static_cast<VarEnv *>(xpath_get_runstack_context(pcb));
    // Counted before the lookup, so failed lookups are included.
    ++env->calls;
    auto it = env->vars.find(S(name));
    if (it == env->vars.end()) {
        *res = STATUS_DEFINITION_NOT_FOUND;
        // The callback reports STATUS_DEFINITION_NOT_FOUND, but the evaluator turns it into
        // STATUS_VARIABLE_NOT_FOUND, which is what the test further down expects.
        return nullptr;
    }
    *res = STATUS_OK;
    // The pointer is lent, not given away: the same value can be returned again and is freed by
    // the environment.
    return it->second;
}

TEST(XPathVariables, ResolveThroughTheCallback) {
    VarEnv env;
    env.vars["x"] = xml_val_new_cstring(X("x"), 0, X("a"));
    val_value_t *num = xml_val_new_cstring(X("n"), 0, X("42"));
    // The type and the binary value are set together, because a reader of the value picks the
    // field by its type. The arithmetic rows then work from 42, for example $n + 1 gives 43.
    num->btyp = QORV_BT_UINT32;
    num->unum = 42;
    env.vars["n"] = num;
    val_value_t *flag = xml_val_new_cstring(X("f"), 0, X("true"));
    flag->btyp = QORV_BT_BOOLEAN;
    flag->boo = true;
    env.vars["f"] = flag;
    // A container variable acts as the node-set of its children: count($list) is 3 and not 1, and
    // $list[2] is "q".
    val_value_t *list = xml_val_new_struct(X("list"), 0);
    for (const char *v : {"p", "q", "r"}) val_add_child(xml_val_new_cstring(X("e"), 0, X(v)), list);
    env.vars["list"] = list;
    // An XML name cannot start with a digit, so $1 is an addition to plain XPath. It covers digits
    // only: "$1a" is among the syntax errors above.
    env.vars["1"] = xml_val_new_cstring(X("1"), 0, X("yes"));

    Tree t;
    struct Case {
        const char *expr;
        const char *want;
    } cases[] = {
        {"$x = 'a'", "true"},
        {"$x = 'b'", "false"},
        {"concat($x, '-', $x)", "a-a"},
        {"$n + 1", "43"},
        {"$n > 41 and $f", "true"},
        {"count($list) > 2", "true"},
        {"count($list)", "3"},
        {"$list[2]", "q"},
        {"$list[. = 'r'] = 'r'", "true"},
        {"/top/entry[k = 'k2']/v = $n - 22", "true"},
        {"/top/entry[v > $n - 30]/k", "k2"},
        // A script's positional parameter.
        {"$1 = \"yes\"", "true"},
        {"concat($1, $x)", "yesa"},
    };
    // In the row with $n - 22 the comparison value is 20, which is the v of k2. In the row with $n
    // - 30 it is 12, so the entries with 20 and 30 both pass and the text of the first, k2, is
    // returned.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        Pcb pcb(xpath_new_pcb_ex(X(c.expr), getvar, &env));
        status_t res = STATUS_OK;
        EXPECT_EQ(eval_str(pcb.get(), t.root, t.root, &res), c.want);
        EXPECT_EQ(res, STATUS_OK);
    }
    // An unknown variable is an error, not an empty value.
    Pcb pcb(xpath_new_pcb_ex(X("$nosuch = ''"), getvar, &env));
    status_t res = STATUS_OK;
    EXPECT_EQ(eval_str(pcb.get(), t.root, t.root, &res), "null");
    EXPECT_EQ(res, STATUS_VARIABLE_NOT_FOUND);
    // A variable used in a predicate is looked up once per evaluation.
    env.calls = 0;
    // The predicate runs for three entries and is true for each, as no key equals "a". One call in
    // total shows that the value is kept for the rest of the evaluation.
    Pcb many(xpath_new_pcb_ex(X("count(/top/entry[k != $x])"), getvar, &env));
    EXPECT_EQ(eval_str(many.get(), t.root, t.root, &res), "3");
    EXPECT_EQ(env.calls, 1);
}

TEST(XPathPcb, CloneIsIndependent) {
    VarEnv env;
    env.vars["x"] = xml_val_new_cstring(X("x"), 0, X("k3"));
    Pcb pcb(xpath_new_pcb_ex(X("/top/entry[k = $x]/v"), getvar, &env));
    // The expression does not use this prefix; it is there so that the cloned pcb has a prefix
    // list to carry.
    ASSERT_EQ(xpath_pcb_add_prefix(pcb.get(), X("p"), X("urn:p")), STATUS_OK);
    Pcb copy(xpath_clone_pcb(pcb.get()));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->exprstr, pcb->exprstr);
    EXPECT_EQ(S(copy->exprstr), S(pcb->exprstr));
    // The expression text is duplicated, but the context pointer is shared: cloning does not copy
    // the environment, so it has to outlive both pcbs.
    EXPECT_EQ(copy->runstack_context, &env);
    // The original is freed before the copy is used, so the copy cannot lean on memory of the
    // original. It still finds $x as "k3" and returns the matching v, 30.
    pcb.reset();
    Tree t;
    status_t res = STATUS_OK;
    EXPECT_EQ(eval_str(copy.get(), t.root, t.root, &res), "30");
    // A syntax error is cloned too.
    Pcb bad(xpath_new_pcb(X("a["), nullptr));
    Pcb badcopy(xpath_clone_pcb(bad.get()));
    EXPECT_EQ(badcopy->parseres, STATUS_INVALID_XPATH_EXPRESSION_SYNTAX);
    EXPECT_EQ(xpath_clone_pcb(nullptr), nullptr);
    EXPECT_EQ(xpath_new_pcb(nullptr, nullptr), nullptr);
}

TEST(XPathResults, KindsConversionsAndWalks) {
    Tree t;
    status_t res = STATUS_OK;
    Pcb nodes(xpath_new_pcb(X("/top/entry/v"), nullptr));
    Res r(xpath1_eval_expr(nodes.get(), t.top, t.root, false, false, &res));
    ASSERT_TRUE(r);
    EXPECT_EQ(xpath_get_restype(r.get()), XPATH_RESULT_NODESET);
    EXPECT_EQ(xpath1_res_get_count(r.get()), 3u);
    std::string seen;
    // The walk follows document order, which the joined string below depends on. The value
    // pointers lead into the tree, so they are valid only while the tree lives and are not freed
    // here.
    for (xpath_resnode_t *rn = xpath_get_first_resnode(r.get()); rn; rn = xpath_get_next_resnode(rn)) {
        val_value_t *v = xpath_first_resnode_valptr(rn);
        ASSERT_TRUE(v);
        seen += S(v->str) + ",";
    }
    EXPECT_EQ(seen, "10,20,30,");
    // Text nodes of leaves report their leaf.
    Pcb texts(xpath_new_pcb(X("/top/entry/k/text()"), nullptr));
    Res tr(xpath1_eval_expr(texts.get(), t.top, t.root, false, false, &res));
    ASSERT_EQ(xpath1_res_get_count(tr.get()), 3u);
    // A leaf's text is not a value of its own in the tree, so the text node hands back the k leaf
    // that contains it.
    val_value_t *k1 = xpath_first_resnode_valptr(xpath_get_first_resnode(tr.get()));
    ASSERT_NE(k1, nullptr);
    EXPECT_EQ(S(val_name(k1)), "k");
    EXPECT_EQ(S(tr->str), "k1");
    EXPECT_TRUE(xpath_cvt_boolean(r.get()));
    // A node-set becomes a number through the text of its first node, "10"; the other two values
    // have no part in it.
    EXPECT_EQ(xpath_cvt_number(r.get()), 10);

    Pcb none(xpath_new_pcb(X("/top/nothing"), nullptr));
    Res e(xpath1_eval_expr(none.get(), t.root, t.root, false, false, &res));
    EXPECT_FALSE(xpath_cvt_boolean(e.get()));
    // An empty node-set converts to an empty string, and that is not a number, so the result is
    // NaN and not 0. NaN is unequal to itself, hence isnan.
    EXPECT_TRUE(std::isnan(xpath_cvt_number(e.get())));
    EXPECT_EQ(xpath_get_first_resnode(e.get()), nullptr);

    Pcb num(xpath_new_pcb(X("count(/top/entry) div 2"), nullptr));
    Res n(xpath1_eval_expr(num.get(), t.root, t.root, false, false, &res));
    EXPECT_EQ(n->restype, XPATH_RESULT_NUMBER);
    EXPECT_EQ(n->num, 1.5);
    // Count and node walk also accept a result that is not a node-set and report nothing, so
    // callers can ask without checking the type first.
    EXPECT_EQ(xpath1_res_get_count(n.get()), 0u);
    EXPECT_EQ(xpath_get_first_resnode(n.get()), nullptr);

    EXPECT_FALSE(xpath_cvt_boolean(nullptr));
    EXPECT_EQ(xpath1_res_get_count(nullptr), 0u);

    // The full text 1234567.5 needs nine characters and a terminator. With eight bytes, seven
    // characters fit, and the return value is the length written and not the length needed.
    // Negative zero prints without its sign.
    char buf[8];
    EXPECT_EQ(xpath1_format_number(1234567.5, buf, sizeof buf), 7u);
    EXPECT_STREQ(buf, "1234567");
    EXPECT_EQ(xpath1_format_number(-0.0, buf, sizeof buf), 1u);
    EXPECT_STREQ(buf, "0");
}

TEST(XPathValueTree, NamesAndContext) {
    Tree t;
    xmlns_id_t nsid = 0;
    // Registered before the leaf is made, because the leaf stores the id. Prefix and module name
    // differ on purpose, so the rows can show that either one resolves.
    ASSERT_EQ(xmlns_register_ns(X("urn:test:xp"), X("txp"), X("test-xp"), &nsid), STATUS_OK);
    val_value_t *nsleaf = xml_val_new_cstring(X("extra"), nsid, X("e"));
    val_add_child(nsleaf, t.top);
    // Metadata plays the part of an attribute: only the second entry has @mark. It stays out of
    // the string value and out of //text(), whose 9 nodes are name, six entry leaves, flags and
    // extra.
    val_add_meta(t.entries[1], 0, X("mark"), X("m2"));
    struct Case {
        const char *expr;
        val_value_t *ctx;
        const char *want;
    } cases[] = {
        // Without a module, unprefixed names match any namespace; prefixes resolve
        // through the registered prefix or module name.
        {"/top/extra", nullptr, "e"},
        {"/top/txp:extra", nullptr, "e"},
        {"/top/test-xp:extra", nullptr, "e"},
        {"count(/top/txp:*)", nullptr, "1"},
        {"name(/top/txp:extra)", nullptr, "txp:extra"},
        {"namespace-uri(/top/extra)", nullptr, "urn:test:xp"},
        {"k", t.entries[2], "k3"},
        {"../name", t.entries[2], "a"},
        {"current()/k", t.entries[0], "k1"},
        {"/top/entry[k = current()/../entry[2]/k]/v", t.entries[0], "20"},
        {"count(ancestor::node())", t.entries[0], "2"},
        {"/", nullptr, "ak110k220k330bold  italice"},
        {"string(/top/entry[@mark]/k)", nullptr, "k2"},
        {"/top/entry/@mark", nullptr, "m2"},
        {"count(//text())", nullptr, "9"},
        {"count(/top/entry[1]/k/text())", nullptr, "1"},
        {"/..", nullptr, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        Pcb pcb(xpath_new_pcb(X(c.expr), nullptr));
        status_t res = STATUS_OK;
        // A null context in the table stands for the root. The root passed in is itself the
        // document node, so entries[0] has two ancestors, top and data, with no extra node above
        // them.
        EXPECT_EQ(eval_str(pcb.get(), c.ctx ? c.ctx : t.root, t.root, &res), c.want);
        EXPECT_EQ(res, STATUS_OK);
    }
    // The document root is the node given: nothing above it is reachable.
    Pcb up(xpath_new_pcb(X("count(ancestor::node())"), nullptr));
    status_t res = STATUS_OK;
    // The same entry now has one ancestor, because top is given as the root and data above it is
    // cut off. With a null root, the evaluator climbs to data and finds two again.
    EXPECT_EQ(eval_str(up.get(), t.entries[0], t.top, &res), "1");
    // Without a root, the top of the context node's tree is the root.
    Res r(xpath1_eval_expr(up.get(), t.entries[0], nullptr, false, false, &res));
    EXPECT_EQ(r->num, 2);
}

// ---- YANG functions ----

TEST(XPathYang, StringAndValueFunctions) {
    Tree t;
    val_value_t *color = xml_val_new_cstring(X("color"), 0, X("blue"));
    // enum-value reads the number and not the text "blue", so both the type and inum have to be
    // set. A leaf of another type gives NaN, as the row for /top/name shows.
    color->btyp = QORV_BT_ENUM;
    color->inum = 7;
    val_add_child(color, t.top);
    // re-match has to cover the whole text, so 'abcd' fails against [a-c]+ although its start
    // fits. In the row with two predicates, the first is true for all three entries and [2] then
    // picks the second of them, k2.
    struct Case {
        const char *expr;
        const char *want;
    } cases[] = {
        {"re-match('abc', '[a-c]+')", "true"},
        {"re-match('abcd', '[a-c]+')", "false"},
        {"re-match('1.2.3.4', '(\\d{1,3}\\.){3}\\d{1,3}')", "true"},
        {"re-match('', 'a*')", "true"},
        {"re-match(/top/name, 'a|b')", "true"},
        {"bit-is-set(/top/flags, 'bold')", "true"},
        {"bit-is-set(/top/flags, 'italic')", "true"},
        {"bit-is-set(/top/flags, 'ital')", "false"},
        {"bit-is-set(/top/flags, '')", "false"},
        {"bit-is-set(/top/nothing, 'bold')", "false"},
        {"enum-value(/top/color)", "7"},
        {"enum-value(/top/name)", "NaN"},
        {"enum-value(/top/nothing)", "NaN"},
        {"/top/entry[enum-value(/top/color) = 7][2]/k", "k2"},
        {"count(deref(/top/name))", "0"},
        {"derived-from(/top/name, 'x')", "false"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        Pcb pcb(xpath_new_pcb(X(c.expr), nullptr));
        ASSERT_EQ(pcb->parseres, STATUS_OK);
        status_t res = STATUS_OK;
        EXPECT_EQ(eval_str(pcb.get(), t.root, t.root, &res), c.want);
        EXPECT_EQ(res, STATUS_OK);
    }
}

TEST(XPathYang, DerefFollowsLeafrefsAndInstanceIdentifiers) {
    Tree t;
    typ_def_t leafref{};
    leafref.btyp = QORV_BT_LEAFREF;
    // The field takes a non-const pointer, so the cast is needed; the literal behind it must not
    // be written to.
    leafref.leafref_path = const_cast<xmlChar *>(X("/top/entry/k"));
    typ_def_t instid{};
    instid.btyp = QORV_BT_INSTANCE_ID;
    val_value_t *ref = xml_val_new_cstring(X("ref"), 0, X("k2"));
    // The kind is marked on the value and on its type, and the type also supplies the path that
    // deref has to follow.
    ref->btyp = QORV_BT_LEAFREF;
    val_set_typdef(ref, &leafref);
    val_add_child(ref, t.top);
    // No entry has the key k9, so following this reference gives an empty node-set, not an error.
    val_value_t *dangling = xml_val_new_cstring(X("dangling"), 0, X("k9"));
    dangling->btyp = QORV_BT_LEAFREF;
    val_set_typdef(dangling, &leafref);
    val_add_child(dangling, t.top);
    // An instance identifier carries its target path in its own text, so its type needs no path.
    // This one leads to the v of the third entry, 30.
    val_value_t *iid = xml_val_new_cstring(X("iid"), 0, X("/top/entry[k='k3']/v"));
    iid->btyp = QORV_BT_INSTANCE_ID;
    val_set_typdef(iid, &instid);
    val_add_child(iid, t.top);
    struct Case {
        const char *expr;
        const char *want;
    } cases[] = {
        {"deref(/top/ref)", "k2"},
        {"deref(/top/ref)/../v", "20"},
        {"count(deref(/top/dangling))", "0"},
        {"deref(/top/iid)", "30"},
        {"/top/entry[k = deref(current()/ref)]/v", "20"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        Pcb pcb(xpath_new_pcb(X(c.expr), nullptr));
        status_t res = STATUS_OK;
        // The context is top and not the root, so that current()/ref finds the leaf. Inside a
        // predicate the context moves to the entry while current() stays at top: ref leads to k2,
        // and the matching v is 20.
        EXPECT_EQ(eval_str(pcb.get(), t.top, t.root, &res), c.want);
        EXPECT_EQ(res, STATUS_OK);
    }
}

// derived-from through the tree's hook: a libxml2 document whose <id> texts name
// identities of a fixed little hierarchy (ethernet -> iftype, fast-ethernet ->
// ethernet).
int hier_derived(void *, xpath_node_t n, const xmlChar *identity, bool or_self) {
    xmlChar *tofree = nullptr;
    const xmlNode *x = static_cast<const xmlNode *>(n.ptr);
    // The identity name is read from the first child's text, so an element without children has
    // none. The answer -1 says that the node names no known identity, as opposed to 0 for a known
    // one that is not derived.
    if (!x || x->type != XML_ELEMENT_NODE || !x->children) return -1;
    std::string mine = reinterpret_cast<const char *>(x->children->content);
    std::string base = S(identity);
    free(tofree);
    // Map keys carry the prefix "t:" and parents do not. The wanted name is therefore stripped
    // here, and the prefix is put back for each lookup.
    if (base.rfind("t:", 0) == 0) base = base.substr(2);
    static const std::map<std::string, std::string> parent = {
        {"t:ethernet", "iftype"}, {"t:fast-ethernet", "ethernet"}, {"t:iftype", ""}};
    auto it = parent.find(mine);
    if (it == parent.end()) return -1;
    if (or_self && mine == "t:" + base) return 1;
    // Climbs from parent to parent. For t:fast-ethernet and base iftype, p is first "ethernet",
    // then "iftype", which matches. The empty parent of t:iftype ends the loop; at() throws on a
    // missing key, so a parent added to the map needs an entry of its own.
    for (std::string p = it->second; !p.empty(); p = parent.at("t:" + p)) {
        if (p == base) return 1;
    }
    return 0;
}

TEST(XPathYang, DerivedFromUsesTheTreeHook) {
    xptest::XmlDoc doc("data.xml", true);
    // The table of tree functions is copied, so replacing one hook stays local to this test and
    // does not alter the table that xml_ops hands to others.
    xpath_node_ops_t ops = *xptest::xml_ops();
    ops.derived_from = hier_derived;
    struct Case {
        const char *expr;
        const char *want;
    } cases[] = {
        {"derived-from(//i:interface[1]/i:type, 't:iftype')", "true"},
        {"derived-from(//i:interface[1]/i:type, 't:ethernet')", "false"},
        {"derived-from-or-self(//i:interface[1]/i:type, 't:ethernet')", "true"},
        {"count(//i:interface[derived-from(i:type, 't:iftype')])", "2"},
        {"count(//i:interface[derived-from-or-self(i:type, 't:loopback')])", "0"},
        {"derived-from(//i:nothing, 't:iftype')", "false"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expr);
        Pcb pcb(xpath_new_pcb(X(c.expr), nullptr));
        pcb->flags |= XP_FL_XML_NAMES;
        // Only "i" is bound, because it is used in path steps. The "t:" in the identity arguments
        // is part of a plain string, which the hook takes apart itself. The binding has to be in
        // place before evaluation, when prefixes are resolved.
        xpath_pcb_add_prefix(pcb.get(), X("i"), X("urn:ex:if"));
        // The document node serves as both context and root, so the absolute paths in the rows
        // start at the top of the libxml2 tree.
        xpath_node_t root{doc.doc(), 0};
        status_t res = STATUS_OK;
        Res r(xpath1_eval_expr_ops(pcb.get(), &ops, doc.doc(), root, root, false, &res));
        ASSERT_TRUE(r);
        xmlChar *s = xpath_cvt_string(r.get(), &res);
        EXPECT_EQ(S(s), c.want);
        // The converted text is owned by the test and has to be freed in each pass, after the
        // comparison has copied it.
        free(s);
    }
}

}  // namespace
