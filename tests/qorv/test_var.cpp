// Variables: kinds and lookup order, references, right-hand sides of assignments,
// queues, the get-var callback and data templates.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "test_conf_env.h"
#include "qorv/runstack.h"
#include "qorv/var.h"
#include "qorv/xml_val.h"
#include "test_support/log_check.h"

using conftest::S;
using conftest::ValGuard;

namespace {

// Each test gets its own runstack context in rcxt, with the variables reached through it. The
// get-var callback, the data template switch and the missing-variable switch are set without a
// context, so TearDown puts them back; otherwise one test's settings would reach the next.
class Vars : public conftest::ConfTest {
protected:
    void SetUp() override {
        ConfTest::SetUp();
        rcxt = runstack_new_context();
        // A fatal failure here makes gtest skip the test body, so the tests use rcxt without
        // checking it again.
        ASSERT_NE(rcxt, nullptr);
    }
    void TearDown() override {
        runstack_free_context(rcxt);
        // The callback test registers the address of a local int as its cookie, so the
        // registration must not outlive that test.
        var_set_getvar_cb(nullptr, nullptr);
        qorv_use_data_templates(false);
        qorv_ignore_missing_vars(false);
        ConfTest::TearDown();
    }
    // Turns a value into text for comparison. A null pointer gives "(none)", so a failed lookup
    // shows up as a plain text mismatch instead of a crash. The C string is copied into r before
    // it is freed.
    std::string text_of(val_value_t *v) {
        if (!v) return "(none)";
        xmlChar *s = val_make_sprintf_string(v);
        std::string r = S(s);
        free(s);
        return r;
    }
    status_t set(const char *name, var_type_t kind, const char *text) {
        return var_set_from_string(rcxt, X(name), kind, X(text));
    }

    runstack_context_t *rcxt = nullptr;
};

// A script level whose file is a temporary file with 'text'.
void push_script(runstack_context_t *rcxt, const std::string &text) {
    FILE *fp = tmpfile();
    // ASSERT leaves this helper only; the calling test goes on with the next statement.
    ASSERT_NE(fp, nullptr);
    fputs(text.c_str(), fp);
    // The stream was just written, so it must be repositioned before it can be read; without this,
    // reading would start after the text.
    rewind(fp);
    ASSERT_EQ(runstack_push(rcxt, X("test.script"), fp), 0);
}

}  // namespace

TEST_F(Vars, LookupOrderOfTheKinds) {
    // The kinds are added from weakest to strongest under the same name, so each var_find proves
    // that the newest one hides those before it. Together with the session step below, the order
    // is local, session, global, config, system.
    ASSERT_EQ(set("x", VAR_TYP_SYSTEM, "system"), 0);
    EXPECT_EQ(text_of(var_find(rcxt, X("x"))), "system");
    ASSERT_EQ(set("x", VAR_TYP_CONFIG, "setting"), 0);
    EXPECT_EQ(text_of(var_find(rcxt, X("x"))), "setting");
    ASSERT_EQ(set("x", VAR_TYP_GLOBAL, "global"), 0);
    EXPECT_EQ(text_of(var_find(rcxt, X("x"))), "global");
    // Gives the local variable a script level to belong to. The script is empty because nothing is
    // read from it here.
    push_script(rcxt, "");
    ASSERT_EQ(set("x", VAR_TYP_LOCAL, "local"), 0);
    EXPECT_EQ(text_of(var_find(rcxt, X("x"))), "local");
    // Each kind stays reachable on its own.
    EXPECT_EQ(text_of(var_get(rcxt, X("x"), VAR_TYP_CONFIG)), "setting");
    EXPECT_EQ(text_of(var_get(rcxt, X("x"), VAR_TYP_SYSTEM)), "system");
    EXPECT_EQ(text_of(var_get_local(rcxt, X("x"))), "local");
    // Locals belong to their script level.
    runstack_pop(rcxt);
    EXPECT_EQ(var_get_local(rcxt, X("x")), nullptr);
    EXPECT_EQ(text_of(var_find(rcxt, X("x"))), "global");
    // Session variables come before globals while a session is current.
    dlq_hdrT sessQ;
    dlq_createSQue(&sessQ);
    val_value_t *v = xml_val_new_cstring(X("x"), 0, X("session"));
    // The value is moved into the queue, so the test does not free v itself; the var_clean_varQ
    // call at the end empties the queue.
    ASSERT_EQ(var_set_move_que_global(&sessQ, X("x"), v), 0);
    runstack_set_session_varQ(rcxt, &sessQ);
    EXPECT_EQ(text_of(var_find(rcxt, X("x"))), "session");
    // This lookup takes no context, yet it sees the session queue that was made current through
    // rcxt.
    EXPECT_EQ(text_of(var_find_global(X("x"), 1)), "session");
    // The session is detached before its queue is emptied, so that lookups no longer go to sessQ
    // when its entries go away. The next lookup proves it by finding the global again.
    runstack_session_cleanup(rcxt, &sessQ);
    EXPECT_EQ(text_of(var_find(rcxt, X("x"))), "global");
    var_clean_varQ(&sessQ);
}

TEST_F(Vars, SetReplaceUnsetAndReadOnly) {
    ASSERT_EQ(set("HOME", VAR_TYP_SYSTEM, "/home/a"), 0);
    val_value_t *v = xml_val_new_cstring(X("HOME"), 0, X("/tmp"));
    // The first set of HOME was accepted; once a system variable exists, both replacing and
    // removing it are refused. The 4 is the length of the name, which is passed beside the
    // pointer.
    EXPECT_EQ(var_set_move(rcxt, X("HOME"), 4, VAR_TYP_SYSTEM, v), STATUS_VARIABLE_IS_READ_ONLY);
    EXPECT_EQ(var_unset(rcxt, X("HOME"), 4, VAR_TYP_SYSTEM), STATUS_VARIABLE_IS_READ_ONLY);
    EXPECT_EQ(text_of(var_find(rcxt, X("HOME"))), "/home/a");

    ASSERT_EQ(set("count", VAR_TYP_GLOBAL, "1"), 0);
    ASSERT_EQ(set("count", VAR_TYP_GLOBAL, "2"), 0);
    uint32_t n = 0;
    for (qorv_var_t *var = var_get_first(rcxt, false); var; var = var_get_next(var)) ++n;
    // The two are HOME and count. Setting count twice must leave one entry that holds the second
    // value.
    EXPECT_EQ(n, 2u) << "replacing a value must not add a variable";
    EXPECT_EQ(text_of(var_get(rcxt, X("count"), VAR_TYP_GLOBAL)), "2");
    EXPECT_EQ(var_unset(rcxt, X("count"), 5, VAR_TYP_GLOBAL), 0);
    // A second removal is reported as not found, so a caller can tell it from one that did
    // something.
    EXPECT_EQ(var_unset(rcxt, X("count"), 5, VAR_TYP_GLOBAL), STATUS_DEFINITION_NOT_FOUND);

    EXPECT_EQ(set("bad name", VAR_TYP_GLOBAL, "x"), STATUS_INVALID_NAME);
    EXPECT_EQ(set("", VAR_TYP_GLOBAL, "x"), STATUS_INVALID_NAME);
    // One character over the limit, the shortest name that must be refused for its length.
    std::string longname(VAR_MAX_NAME + 1, 'a');
    EXPECT_EQ(set(longname.c_str(), VAR_TYP_GLOBAL, "x"), STATUS_INVALID_NAME);
    // Name and length are valid here, so the status can only come from the kind.
    EXPECT_EQ(var_set_move(rcxt, X("ok"), 2, VAR_TYP_NONE, xml_val_new_flag(X("ok"), 0)), STATUS_INTERNAL_PTR);
}

TEST_F(Vars, QueueCleaningByKind) {
    ASSERT_EQ(set("a", VAR_TYP_GLOBAL, "1"), 0);
    ASSERT_EQ(set("b", VAR_TYP_CONFIG, "2"), 0);
    ASSERT_EQ(set("c", VAR_TYP_GLOBAL, "3"), 0);
    ASSERT_EQ(set("d", VAR_TYP_SYSTEM, "4"), 0);
    dlq_hdrT *gq = runstack_get_que(rcxt, RUNSTACK_QUE_GLOBAL);
    // Takes out a and c by kind. The names left are joined in list order, so "bd" also shows that
    // b and d keep the order in which they were set.
    var_clean_type_from_varQ(gq, VAR_TYP_GLOBAL);
    std::string names;
    for (qorv_var_t *var = var_get_first(rcxt, false); var; var = var_get_next(var)) names += S(var->name);
    EXPECT_EQ(names, "bd");
}

TEST_F(Vars, References) {
    ASSERT_EQ(set("timeout", VAR_TYP_CONFIG, "30"), 0);
    ASSERT_EQ(set("USER", VAR_TYP_SYSTEM, "bob"), 0);
    ASSERT_EQ(set("g", VAR_TYP_GLOBAL, "v"), 0);
    // len counts the whole reference with its dollar signs: "$$timeout=5" gives 2 + 7 = 9. A len
    // of 0 means the text is no reference, which is not an error. One dollar sign takes the kind
    // of the variable found, so "$timeout" is a config variable; for an unknown name it means a
    // new global, while two mean a new config variable.
    const struct {
        const char *line;
        uint32_t len;
        var_type_t kind;
        const char *name;
        bool exists;
    } cases[] = {
        {"$g = 1", 2, VAR_TYP_GLOBAL, "g", true},
        {"$$timeout=5", 9, VAR_TYP_CONFIG, "timeout", true},
        {"$timeout = 5", 8, VAR_TYP_CONFIG, "timeout", true},
        {"$USER = x", 5, VAR_TYP_SYSTEM, "USER", true},
        {"$$USER = x", 6, VAR_TYP_SYSTEM, "USER", true},
        {"$newvar = 1", 7, VAR_TYP_GLOBAL, "newvar", false},
        {"$$newset = 1", 8, VAR_TYP_CONFIG, "newset", false},
        {"$1", 2, VAR_TYP_GLOBAL, "1", false},
        {"$ = 1", 0, VAR_TYP_NONE, "", false},
        {"$-x", 0, VAR_TYP_NONE, "", false},
        {"get-config", 0, VAR_TYP_NONE, "", false},
    };
    for (const auto &c : cases) {
        // len starts at 99 so that the cases expecting 0 prove that the function wrote it.
        uint32_t len = 99, namelen = 0;
        var_type_t kind = VAR_TYP_NONE;
        const xmlChar *name = nullptr;
        val_value_t *cur = nullptr;
        EXPECT_EQ(var_check_ref(rcxt, X(c.line), VAR_SIDE_LEFT, &len, &kind, &name, &namelen, &cur), 0)
            << c.line;
        EXPECT_EQ(len, c.len) << c.line;
        EXPECT_EQ(kind, c.kind) << c.line;
        // The name is compared by its length, since the text it points to may run on. A null name
        // is read as an empty string.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(name ? name : X("")), namelen), c.name) << c.line;
        EXPECT_EQ(cur != nullptr, c.exists) << c.line;
    }
    // Inside a script a new variable is local.
    push_script(rcxt, "");
    uint32_t len = 0, namelen = 0;
    var_type_t kind = VAR_TYP_NONE;
    const xmlChar *name = nullptr;
    // The last argument is null: a caller that has no use for the current value may leave it out.
    EXPECT_EQ(var_check_ref(rcxt, X("$fresh"), VAR_SIDE_LEFT, &len, &kind, &name, &namelen, nullptr), 0);
    EXPECT_EQ(kind, VAR_TYP_LOCAL);
    // Five letters over the limit after the dollar sign. This is an error, unlike "$-x", which
    // just counts as no reference.
    std::string longref = "$" + std::string(VAR_MAX_NAME + 5, 'a');
    EXPECT_EQ(var_check_ref(rcxt, X(longref), VAR_SIDE_LEFT, &len, &kind, &name, &namelen, nullptr),
              STATUS_INVALID_NAME);
}

TEST_F(Vars, RightHandSides) {
    ASSERT_EQ(set("src", VAR_TYP_GLOBAL, "from var"), 0);
    std::string file = temp_path("value.txt");
    {
        std::ofstream out(file);
        // The file ends with a newline but the expected value is "file text", so the line end is
        // not part of the value.
        out << "file text\n";
    }
    // A null value has two meanings that only res tells apart: 0 means the text is a command, and
    // another status means it was refused. Unquoted words such as "plain words here" are a value,
    // while "do-it target=x" is left to be run.
    const struct {
        std::string text;
        const char *value;   // NULL: a command
        status_t res;
    } cases[] = {
        {"\"quoted \\\"text\\\"\"", "quoted \"text\"", 0},
        {"'single'", "single", 0},
        {"$src", "from var", 0},
        {"$missing", nullptr, STATUS_VARIABLE_NOT_FOUND},
        {"\"open", nullptr, STATUS_UNENDED_QUOTED_STRING},
        {"\"a\" trailing", nullptr, STATUS_INVALID_VALUE},
        {"@" + file, "file text", 0},
        {"@/no/such/file", nullptr, STATUS_MISSING_FILE},
        {"42", "42", 0},
        {"plain words here", "plain words here", 0},
        {"do-it target=x", nullptr, 0},
        {"tc:do-it target=x", nullptr, 0},
        {"do-noth", nullptr, 0},
    };
    for (const auto &c : cases) {
        // Starts at a value no case expects, so a status left unset is noticed.
        status_t res = 1;
        ValGuard v(var_check_script_val(rcxt, nullptr, X(c.text), false, nullptr, &res));
        EXPECT_EQ(res, c.res) << c.text;
        if (c.value) {
            EXPECT_EQ(text_of(v.val), c.value) << c.text;
        } else {
            EXPECT_EQ(v.val, nullptr) << c.text;
        }
    }
    std::remove(file.c_str());
}

TEST_F(Vars, TypedRightHandSidesAndScriptValues) {
    obj_template_t *port = obj_find_child(top, nullptr, X("port"));
    status_t res = 1;
    ValGuard ok(var_check_script_val(rcxt, port, X("830"), false, nullptr, &res));
    EXPECT_EQ(res, 0);
    EXPECT_EQ(val_get_u16(ok.val), 830);
    // 99999 is above 65535, the largest 16-bit number. res is still 0 from the call before, so the
    // range status must come from this one.
    ValGuard bad(var_check_script_val(rcxt, port, X("99999"), false, nullptr, &res));
    EXPECT_EQ(res, STATUS_VALUE_NOT_IN_RANGE);
    EXPECT_EQ(bad.val, nullptr);
    // A script value never counts as a command and takes the target's name.
    obj_template_t *server = obj_find_child(top, nullptr, X("server"));
    // The same word "do-it" starts a command in the table of the previous test; here it becomes
    // the text of a value.
    ValGuard sv(var_get_script_val_ex(rcxt, top, server, X("do-it"), false, nullptr, &res));
    EXPECT_EQ(res, 0);
    ASSERT_NE(sv.val, nullptr);
    EXPECT_EQ(S(val_name(sv.val)), "server");
    EXPECT_EQ(text_of(sv.val), "do-it");
    // Inline XML goes to the loader, or is kept raw without one.
    ValGuard raw(var_check_script_val(rcxt, nullptr, X("<a><b>1</b></a>"), false, nullptr, &res));
    EXPECT_EQ(res, 0);
    ASSERT_NE(raw.val, nullptr);
    EXPECT_TRUE(val_is_raw_xml(raw.val));
    // Static, because the loader lambda has no captures and so cannot use an ordinary local. It is
    // set to 0 again below since a static keeps its value when the test is repeated in one
    // process.
    static int calls = 0;
    calls = 0;
    var_load_xml_fn_t loader = [](const xmlChar *buf, obj_template_t *, status_t *r) -> val_value_t * {
        ++calls;
        *r = 0;
        return xml_val_new_cstring(X("loaded"), 0, buf);
    };
    ValGuard loaded(var_check_script_val(rcxt, nullptr, X("<a/>"), false, loader, &res));
    EXPECT_EQ(calls, 1);
    // The loader makes its value from the buffer it was given, so this shows that the markup
    // reaches it unchanged.
    EXPECT_EQ(text_of(loaded.val), "<a/>");
}

TEST_F(Vars, GetvarCallbackAndDataTemplates) {
    status_t res = 0;
    // No callback is registered yet, which relies on TearDown having cleared the one from an
    // earlier test.
    EXPECT_EQ(var_call_getvar_cb(X("x"), 1, &res), nullptr);
    EXPECT_EQ(res, STATUS_OPERATION_FAILED);
    ASSERT_EQ(set("host", VAR_TYP_GLOBAL, "lab7"), 0);
    static int cookie_seen = 0;
    int cookie = 5;
    var_set_getvar_cb(
        [](const xmlChar *name, uint32_t len, void *ck, status_t *r) -> val_value_t * {
            cookie_seen = *static_cast<int *>(ck);
            // Returns what the lookup found, not a copy, so the variable stays the owner.
            val_value_t *v = var_find_global(name, len);
            *r = v ? 0 : STATUS_VARIABLE_NOT_FOUND;
            return v;
        },
        &cookie);
    qorv_use_data_templates(true);
    ValGuard tree(xml_val_new_struct(X("config"), 0));
    val_add_child(xml_val_new_cstring(X("server"), 0, X("$host")), tree.val);
    val_add_child(xml_val_new_cstring(X("other"), 0, X("${host}")), tree.val);
    // Has the variable's name but no dollar sign, so it must stay plain text.
    val_add_child(xml_val_new_cstring(X("plain"), 0, X("host")), tree.val);
    EXPECT_EQ(var_replace_subtree(rcxt, tree.val), 0);
    EXPECT_EQ(cookie_seen, 5);
    // The children are looked up again after the replacement, so the test does not depend on the
    // nodes staying at the same address.
    EXPECT_EQ(text_of(val_find_child(tree.val, nullptr, X("server"))), "lab7");
    EXPECT_EQ(text_of(val_find_child(tree.val, nullptr, X("other"))), "lab7");
    EXPECT_EQ(text_of(val_find_child(tree.val, nullptr, X("plain"))), "host");

    val_add_child(xml_val_new_cstring(X("gone"), 0, X("$nosuch")), tree.val);
    // The earlier children already hold "lab7", so "$nosuch" is the one reference left that can
    // fail.
    EXPECT_EQ(var_replace_subtree(rcxt, tree.val), STATUS_VARIABLE_NOT_FOUND);
    qorv_ignore_missing_vars(true);
    EXPECT_EQ(var_replace_subtree(rcxt, tree.val), 0);
    // Ignoring a missing variable leaves the reference in place as text; it is not emptied or
    // removed.
    EXPECT_EQ(text_of(val_find_child(tree.val, nullptr, X("gone"))), "$nosuch");
}

TEST_F(Vars, GenericConversionDetachesFromTheSchema) {
    dlq_hdrT q;
    dlq_createSQue(&q);
    status_t res = 0;
    val_value_t *v = val_make_simval_obj(obj_find_child(top, nullptr, X("port")), X("22"), &res);
    ASSERT_EQ(res, 0);
    // The variable is called p while its value is called port; the two names are separate, and the
    // conversion below keeps the value's own.
    ASSERT_EQ(var_set_move_que_global(&q, X("p"), v), 0);
    var_cvt_generic(&q);
    auto *var = static_cast<qorv_var_t *>(dlq_firstEntry(&q));
    ASSERT_NE(var, nullptr);
    // The conversion drops the link to the schema object, yet name and text must survive without
    // it.
    EXPECT_EQ(var->val->obj, nullptr);
    EXPECT_EQ(S(val_name(var->val)), "port");
    EXPECT_EQ(text_of(var->val), "22");
    var_clean_varQ(&q);
    EXPECT_TRUE(dlq_empty(&q));
}
