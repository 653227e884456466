// The command language inside the engine: alias parsing and expansion, the aliases
// file (bad lines, long lines, unset), assignments to variables and result files, the
// user variables file, and scripts with conditionals, loops and eval driven line by
// line through the run stack as the program's input handler does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "engine_started.h"
#include "pemb/tessor.h"
#include "pemb/tessor_alias.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_cmdlang.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_uservars.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/runstack.h"
#include "qorv/val.h"
#include "qorv/var.h"
#include "qorv/xmlns.h"
#include "test_support/log_check.h"

using vtest::expect_logged_error;

namespace fs = std::filesystem;

namespace {

class CmdLang : public etest::EngineStarted {
protected:
    // Runs the lines the run stack supplies (scripts and loop replays) until it is back
    // at the user; the first failing line's status, or 0.
    status_t drain() {
        runstack_context_t *rcxt = server_cb_->runstack_context;
        status_t first = STATUS_OK;
        for (int guard = 0; guard < 100000; ++guard) {
            status_t res = STATUS_OK;
            const xmlChar *line = nullptr;
            switch (runstack_get_source(rcxt)) {
            case RUNSTACK_SOURCE_SCRIPT: line = runstack_get_cmd(rcxt, &res); break;
            case RUNSTACK_SOURCE_LOOP:
                line = runstack_get_loop_cmd(rcxt, &res);
                if (res == RUNSTACK_LOOP_DONE) {
                    continue;
                }
                break;
            default: return first;
            }
            if (line == nullptr) {
                if (res != STATUS_OK && first == STATUS_OK) {
                    first = res;
                }
                continue;
            }
            runstack_save_line(rcxt, line);
            std::string text(C(line));
            res = run(text);
            if (res != STATUS_OK && first == STATUS_OK) {
                first = res;
            }
        }
        ADD_FAILURE() << "the run stack never ended";
        return first;
    }

    std::string var_text(const char *name) {
        val_value_t *val = var_find(server_cb_->runstack_context, X(name));
        if (val == nullptr) {
            return "<none>";
        }
        xmlChar *text = val_make_sprintf_string(val);
        std::string out = text != nullptr ? C(text) : "<null>";
        free(text);
        return out;
    }

    fs::path script(const std::string &name, const std::string &text) {
        fs::path path = root_ / name;
        etest::write_file(path, text);
        return path;
    }
};

struct AliasCase {
    const char *text;
    status_t res;
    const char *name;      // the alias afterwards (NULL: none made)
    const char *value;
    uint8_t quotes;
    const char *error;     // logged error (NULL: none)
};

}  // namespace

TEST_F(CmdLang, AliasParsingTable) {
    const AliasCase cases[] = {
        {"g=get-config source=running", STATUS_OK, "g", "get-config source=running",
         ALIAS_QUOTE_NONE, nullptr},
        {"s='show vars'", STATUS_OK, "s", "show vars", ALIAS_QUOTE_SINGLE, nullptr},
        {"d=\"a b\"", STATUS_OK, "d", "a b", ALIAS_QUOTE_DOUBLE, nullptr},
        {"e=\"\"", STATUS_INVALID_VALUE, nullptr, nullptr, 0, "invalid alias value"},
        {"q='x", STATUS_INVALID_VALUE, nullptr, nullptr, 0, "invalid alias value"},
        {"n=", STATUS_INVALID_VALUE, nullptr, nullptr, 0, "invalid alias 'n=' (invalid value)"},
        {"n= x", STATUS_INVALID_VALUE, nullptr, nullptr, 0, "invalid alias 'n= x'"},
        {"1x=y", STATUS_INVALID_NAME, nullptr, nullptr, 0, "invalid alias (invalid name)"},
        {"a$b=y", STATUS_INVALID_NAME, nullptr, nullptr, 0, "invalid alias (invalid name)"},
        {"=y", STATUS_INVALID_NAME, nullptr, nullptr, 0, "invalid alias (invalid name)"},
        {"nl=a\nb", STATUS_INVALID_VALUE, nullptr, nullptr, 0, "invalid alias"},
        {"ctl=a\x01", STATUS_INVALID_VALUE, nullptr, nullptr, 0, "invalid alias"},
        // A bare name shows the alias (or says it is unknown) and changes nothing.
        {"nosuch", STATUS_OK, nullptr, nullptr, 0, "alias 'nosuch' not found"},
    };
    for (const AliasCase &c : cases) {
        SCOPED_TRACE(c.text);
        if (c.error != nullptr) {
            expect_logged_error(c.error);
        }
        EXPECT_EQ(handle_alias_parm(X(c.text), false, true), c.res);
        if (c.name != nullptr) {
            alias_cb_t *alias = find_alias(X(c.name));
            ASSERT_NE(alias, nullptr);
            EXPECT_STREQ(C(alias->value), c.value);
            EXPECT_EQ(alias->quotes, c.quotes);
        }
    }
    // Only the three good ones exist, in name order.
    std::vector<std::string> names;
    for (alias_cb_t *a = get_first_alias(); a != nullptr; a = get_next_alias(a)) {
        names.push_back(C(get_alias_name(a)));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"d", "g", "s"}));
}

TEST_F(CmdLang, BadNewValueKeepsTheOldOne) {
    ASSERT_EQ(handle_alias_parm(X("g=get-config"), false, false), STATUS_OK);
    expect_logged_error("invalid alias value ''x'");
    EXPECT_EQ(handle_alias_parm(X("g='x"), false, false), STATUS_INVALID_VALUE);
    ASSERT_NE(find_alias(X("g")), nullptr);
    EXPECT_STREQ(C(get_alias_value(find_alias(X("g")))), "get-config");
    // The host interface follows the same rules.
    EXPECT_EQ(handle_alias_action(X("g"), X("\"y"), true), STATUS_INVALID_VALUE);
    EXPECT_EQ(handle_alias_action(X("g"), X("a\nb"), true), STATUS_INVALID_VALUE);
    EXPECT_STREQ(C(get_alias_value(find_alias(X("g")))), "get-config");
    EXPECT_EQ(handle_alias_action(X(""), X("x"), true), STATUS_INVALID_VALUE);
    EXPECT_EQ(handle_alias_action(X("9"), X("x"), true), STATUS_INVALID_NAME);
    EXPECT_EQ(handle_alias_action(X("zz"), nullptr, false), STATUS_NOT_FOUND);
    update_tessor_param_change_flag(TESSOR_FILE_ALIASES, false);
    EXPECT_EQ(handle_alias_action(X("h"), X("'get'"), true), STATUS_OK);
    EXPECT_TRUE(get_tessor_param_change_flag(TESSOR_FILE_ALIASES));
    EXPECT_EQ(find_alias(X("h"))->quotes, ALIAS_QUOTE_SINGLE);
}

TEST_F(CmdLang, ExpansionTable) {
    ASSERT_EQ(handle_alias_parm(X("g=get-config source=running"), false, false), STATUS_OK);
    ASSERT_EQ(handle_alias_parm(X("loop=loop --x"), false, false), STATUS_OK);
    struct Row {
        const char *line;
        status_t res;
        const char *expanded;
    };
    const Row rows[] = {
        {"g --x", STATUS_OK, "get-config source=running --x"},
        {"   g", STATUS_OK, "get-config source=running"},
        {"g\tdepth=2", STATUS_OK, "get-config source=running\tdepth=2"},
        {"g2 --x", STATUS_SKIPPED, nullptr},
        {"$g = 1", STATUS_SKIPPED, nullptr},
        {"x g", STATUS_SKIPPED, nullptr},
        {"", STATUS_SKIPPED, nullptr},
        {"   ", STATUS_SKIPPED, nullptr},
        {"g$ x", STATUS_SKIPPED, nullptr},
        // One pass: an alias naming itself is not expanded again.
        {"loop y", STATUS_OK, "loop --x y"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        status_t res = 9999;
        xmlChar *out = expand_alias(X(row.line), &res);
        EXPECT_EQ(res, row.res);
        if (row.expanded == nullptr) {
            EXPECT_EQ(out, nullptr);
        } else {
            ASSERT_NE(out, nullptr);
            EXPECT_STREQ(C(out), row.expanded);
        }
        free(out);
    }
}

TEST_F(CmdLang, AliasesFileBadLinesAndUnset) {
    const fs::path file = root_ / "aliases";
    // Line 3 is 5000 characters: one bad line, not two.
    std::string text = "a=1\n#c\n\nb='2'\n" + std::string("x=") + std::string(4998, 'y') +
                       "\nc=\"3\"\nbad line\n";
    etest::write_file(file, text);
    expect_logged_error("alias line too long");
    expect_logged_error("invalid alias (invalid name)");
    expect_logged_error("skipped 2 bad line(s)");
    EXPECT_EQ(load_aliases(server_cb_, session_cb_, X(file.c_str()), true), STATUS_INVALID_VALUE);
    for (const char *name : {"a", "b", "c"}) {
        EXPECT_NE(find_alias(X(name)), nullptr) << name;
    }
    EXPECT_EQ(find_alias(X("x")), nullptr);

    // The fifth bad line ends the read: later good lines are not loaded.
    free_aliases();
    etest::write_file(file, "a=1\n1=x\n2=x\n3=x\n4=x\n5=x\nz=26\n");
    for (int i = 0; i < 5; ++i) {
        expect_logged_error("invalid alias (invalid name)");
    }
    expect_logged_error("skipping aliases; too many errors");
    expect_logged_error("skipped 5 bad line(s)");
    EXPECT_EQ(load_aliases(server_cb_, session_cb_, X(file.c_str()), true), STATUS_INVALID_VALUE);
    EXPECT_NE(find_alias(X("a")), nullptr);
    EXPECT_EQ(find_alias(X("z")), nullptr);

    // aliases load reports the failure instead of "OK".
    expect_logged_error("invalid alias (invalid name)");
    expect_logged_error("invalid alias (invalid name)");
    expect_logged_error("invalid alias (invalid name)");
    expect_logged_error("invalid alias (invalid name)");
    expect_logged_error("invalid alias (invalid name)");
    expect_logged_error("skipping aliases; too many errors");
    expect_logged_error("skipped 5 bad line(s)");
    expect_logged_error("Load aliases from");
    vtest::clear_logged_text();
    EXPECT_EQ(run("aliases load=" + file.string()), STATUS_INVALID_VALUE);
    EXPECT_EQ(vtest::logged_text().find("Loaded aliases OK"), std::string::npos);

    // unset removes the alias and marks the file changed, so the exit save drops it.
    update_tessor_param_change_flag(TESSOR_FILE_ALIASES, false);
    EXPECT_EQ(run("unset name=a"), STATUS_OK);
    EXPECT_EQ(find_alias(X("a")), nullptr);
    EXPECT_TRUE(get_tessor_param_change_flag(TESSOR_FILE_ALIASES));
    expect_logged_error("unknown alias 'a'");
    EXPECT_EQ(run("unset name=a"), STATUS_INVALID_VALUE);
}

TEST_F(CmdLang, AssignmentsToVariablesAndFiles) {
    EXPECT_EQ(run("$x = 'hello world'"), STATUS_OK);
    EXPECT_EQ(var_text("x"), "hello world");
    EXPECT_EQ(run("  $n = 42"), STATUS_OK);
    EXPECT_EQ(var_text("n"), "42");
    EXPECT_EQ(run("$y = $x"), STATUS_OK);
    EXPECT_EQ(var_text("y"), "hello world");
    // A command on the right side: its result completes the assignment.
    EXPECT_EQ(run("$e = eval '1 + 2'"), STATUS_OK);
    EXPECT_EQ(var_text("e"), "3");
    EXPECT_EQ(server_cb_->result_name, nullptr);
    // A setting takes a command's result through the settings check.
    EXPECT_EQ(run("$$timeout = eval '5 + 3'"), STATUS_OK);
    EXPECT_EQ(tessor_vars_get_cfgvars()->session_vars.timeout, 8u);
    // Deletion by an empty right side; settings cannot be deleted.
    EXPECT_EQ(run("$x ="), STATUS_OK);
    EXPECT_EQ(var_text("x"), "<none>");
    expect_logged_error("cannot remove system variables");
    expect_logged_error("Variable assignment failed");
    EXPECT_EQ(run("$$timeout ="), STATUS_OPERATION_FAILED);

    // Result files: written once, refused when present, deleted by an empty right side.
    const fs::path out = fs::current_path() / "cmdlang_out.txt";
    fs::remove(out);
    EXPECT_EQ(run("@cmdlang_out.txt = eval 'concat(\"a\", \"b\")'"), STATUS_OK);
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(etest::read_file(out), "ab\n");
    // Refused before the command on the right side runs.
    expect_logged_error("already exists");
    expect_logged_error("Variable assignment failed");
    EXPECT_EQ(run("@cmdlang_out.txt = eval '1'"), STATUS_DATA_EXISTS);
    EXPECT_EQ(etest::read_file(out), "ab\n");
    EXPECT_EQ(run("@cmdlang_out.txt ="), STATUS_OK);
    EXPECT_FALSE(fs::exists(out));
    expect_logged_error("could not be opened");
    expect_logged_error("Variable assignment failed");
    EXPECT_NE(run("@cmdlang_out.txt ="), STATUS_OK);

    // A new pending target replaces a file still waiting: the stale file gets nothing.
    server_cb_->result_filename = reinterpret_cast<xmlChar *>(strdup(out.c_str()));
    expect_logged_error("result already pending for");
    EXPECT_EQ(run("$r = eval '7'"), STATUS_OK);
    EXPECT_EQ(var_text("r"), "7");
    EXPECT_FALSE(fs::exists(out));

    // The file name from a string variable.
    const fs::path viavar = fs::current_path() / "cmdlang_v.txt";
    fs::remove(viavar);
    ASSERT_EQ(run("$fn = 'cmdlang_v.txt'"), STATUS_OK);
    EXPECT_EQ(run("@$fn = 'hi'"), STATUS_OK);
    EXPECT_EQ(etest::read_file(viavar), "hi\n");
    EXPECT_EQ(run("@$fn ="), STATUS_OK);
    EXPECT_FALSE(fs::exists(viavar));
    expect_logged_error("file assignment variable not found");
    expect_logged_error("Variable assignment failed");
    EXPECT_EQ(run("@$nosuch = 'x'"), STATUS_VARIABLE_NOT_FOUND);

    // A value goes to the file in the format its name says, under its own name.
    ASSERT_EQ(run("$t = <top xmlns=\"urn:example:t\"><a>1</a><a>2</a></top>"), STATUS_OK);
    const fs::path json = fs::current_path() / "cmdlang_t.json";
    fs::remove(json);
    EXPECT_EQ(run("@cmdlang_t.json = $t"), STATUS_OK);
    const std::string text = etest::read_file(json);
    EXPECT_NE(text.find("\"a\": [\"1\",\"2\"]"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"\":"), std::string::npos) << "a nameless member: " << text;
    fs::remove(json);
    expect_logged_error("file assignment variable 't' is wrong type");
    expect_logged_error("Variable assignment failed");
    EXPECT_EQ(run("@$t = 'x'"), STATUS_VARIABLE_NOT_FOUND);
    expect_logged_error("has no known data format");
    expect_logged_error("Variable assignment failed");
    EXPECT_EQ(run("@cmdlang_t.bin = $t"), STATUS_INVALID_VALUE);
    EXPECT_FALSE(fs::exists(fs::current_path() / "cmdlang_t.bin"));

    // A right side that is no data (an operation's element) is not stored, and the
    // line does not report success.
    expect_logged_error("Variable assignment failed");
    EXPECT_EQ(run("$op = <get-config xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"/>"),
              STATUS_INVALID_VALUE);
    EXPECT_EQ(var_text("op"), "<none>");

    // In a false branch nothing is assigned and nothing runs.
    EXPECT_EQ(run("if \"false()\""), STATUS_OK);
    update_tessor_param_change_flag(TESSOR_FILE_USERVARS, false);
    EXPECT_EQ(run("$z = 5"), STATUS_OK);
    EXPECT_EQ(run("@cmdlang_out.txt = eval '1'"), STATUS_OK);
    EXPECT_EQ(run("end"), STATUS_OK);
    EXPECT_EQ(var_text("z"), "<none>");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(get_tessor_param_change_flag(TESSOR_FILE_USERVARS));
    EXPECT_EQ(server_cb_->result_filename, nullptr);
}

// "$$name" sets a setting of that name, else makes or replaces a global user variable in
// every quoting form; a new "$name" at the prompt is a local of the top frame.
TEST_F(CmdLang, DoubleDollarMakesAGlobalUnlessItNamesASetting) {
    runstack_context_t *rcxt = server_cb_->runstack_context;
    auto global_text = [&](const char *name) {
        val_value_t *val = var_get(rcxt, X(name), VAR_TYP_GLOBAL);
        xmlChar *text = val != nullptr ? val_make_sprintf_string(val) : nullptr;
        std::string out = text != nullptr ? C(text) : "<none>";
        free(text);
        return out;
    };
    struct Row {
        const char *line;
        const char *name;
        const char *text;
    } rows[] = {
        {"$$g = hello", "g", "hello"},
        {"$$g = \"hello world\"", "g", "hello world"},
        {"$$g = 'hello'", "g", "hello"},
        {"  $$h = $$g", "h", "hello"},
        {"$$h = eval 'concat($g, \"!\")'", "h", "hello!"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        update_tessor_param_change_flag(TESSOR_FILE_USERVARS, false);
        EXPECT_EQ(run(row.line), STATUS_OK);
        EXPECT_EQ(global_text(row.name), row.text);
        EXPECT_EQ(var_get(rcxt, X(row.name), VAR_TYP_CONFIG), nullptr);
        EXPECT_TRUE(get_tessor_param_change_flag(TESSOR_FILE_USERVARS));
    }
    // A setting stays a setting; no global of its name appears.
    EXPECT_EQ(run("$$timeout = 9"), STATUS_OK);
    EXPECT_EQ(tessor_vars_get_cfgvars()->session_vars.timeout, 9u);
    EXPECT_EQ(global_text("timeout"), "<none>");

    // At the prompt a new "$y" is a local of the top frame, and no global.
    EXPECT_EQ(run("$y = 7"), STATUS_OK);
    EXPECT_NE(var_get(rcxt, X("y"), VAR_TYP_LOCAL), nullptr);
    EXPECT_EQ(global_text("y"), "<none>");
    // "$g" finds the global and replaces it, as "$$g" does.
    EXPECT_EQ(run("$g = again"), STATUS_OK);
    EXPECT_EQ(global_text("g"), "again");
    EXPECT_EQ(var_get(rcxt, X("g"), VAR_TYP_LOCAL), nullptr);

    // The globals go to the user variables file, the local does not; an empty right
    // side deletes a global.
    const fs::path file = root_ / "globals.xml";
    ASSERT_EQ(run("uservars save=" + file.string()), STATUS_OK);
    const std::string saved = etest::read_file(file);
    EXPECT_NE(saved.find("<name>g</name>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("hello!"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("<name>y</name>"), std::string::npos) << saved;
    EXPECT_EQ(run("$$h ="), STATUS_OK);
    EXPECT_EQ(global_text("h"), "<none>");
}

// A file that names a variable twice is refused whole (the list's key); a variable
// already global gets the file's value; the new ones follow the old ones in file order;
// none is lost on the way back to a file.
TEST_F(CmdLang, UservarsFileNamesOnceEach) {
    ASSERT_EQ(run("$$old = before"), STATUS_OK);
    ASSERT_EQ(run("$$kept = same"), STATUS_OK);
    const std::string head = "<vars xmlns=\"urn:velorin:params:xml:ns:yang:tessor\">";
    const fs::path twice = root_ / "twice.xml";
    etest::write_file(twice, head + "<var><name>a</name><value>1</value></var>"
                                    "<var><name>a</name><value>3</value></var></vars>\n");
    EXPECT_EQ(load_uservars(server_cb_, X(twice.c_str()), true), STATUS_DUPLICATE_ENTRY);
    EXPECT_EQ(var_text("a"), "<none>");
    const fs::path file = root_ / "vars.xml";
    etest::write_file(file, head + "<var><name>a</name><value>3</value></var>"
                                   "<var><name>old</name><value>after</value></var>"
                                   "<var><name>b</name><value>2</value></var></vars>\n");
    ASSERT_EQ(load_uservars(server_cb_, X(file.c_str()), true), STATUS_OK);
    EXPECT_EQ(var_text("a"), "3");
    EXPECT_EQ(var_text("old"), "after");
    EXPECT_EQ(var_text("kept"), "same");
    std::vector<std::string> names;
    dlq_hdrT *que = runstack_get_que(server_cb_->runstack_context, RUNSTACK_QUE_GLOBAL);
    for (auto *var = static_cast<qorv_var_t *>(dlq_firstEntry(que)); var != nullptr;
         var = static_cast<qorv_var_t *>(dlq_nextEntry(var))) {
        if (var->vartype == VAR_TYP_GLOBAL) {
            names.emplace_back(C(var->name));
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"old", "kept", "a", "b"}));

    const fs::path out = root_ / "out.xml";
    ASSERT_EQ(save_uservars(server_cb_, X(out.c_str())), STATUS_OK);
    ASSERT_EQ(run("uservars clear"), STATUS_OK);
    ASSERT_EQ(load_uservars(server_cb_, X(out.c_str()), true), STATUS_OK);
    EXPECT_EQ(var_text("a"), "3");
    EXPECT_EQ(var_text("b"), "2");
    EXPECT_EQ(var_text("old"), "after");
    EXPECT_EQ(var_text("kept"), "same");
}

TEST_F(CmdLang, UservarsRoundTrip) {
    ASSERT_EQ(run("$$s = 'two words'"), STATUS_OK);
    ASSERT_EQ(run("$$tree = <top xmlns=\"urn:example:t\"><item><k>1</k></item>"
                  "<item><k>2</k></item><ll>a</ll><ll>b</ll></top>"),
              STATUS_OK);
    const fs::path file = root_ / "vars.xml";
    ASSERT_EQ(run("uservars save=" + file.string()), STATUS_OK);
    const std::string saved = etest::read_file(file);
    EXPECT_NE(saved.find("urn:example:t"), std::string::npos) << saved;
    ASSERT_EQ(run("uservars clear"), STATUS_OK);
    EXPECT_EQ(var_text("s"), "<none>");
    ASSERT_EQ(run("uservars load=" + file.string()), STATUS_OK);
    EXPECT_EQ(var_text("s"), "two words");
    val_value_t *tree = var_find(server_cb_->runstack_context, X("tree"));
    ASSERT_NE(tree, nullptr);
    EXPECT_STREQ(C(val_name(tree)), "tree");
    EXPECT_EQ(val_child_cnt(tree), 4u);
    val_value_t *item = val_get_first_child(tree);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(C(val_name(item)), "item");
    // The children keep their own namespace through the file.
    ASSERT_NE(xmlns_get_ns_name(item->nsid), nullptr);
    EXPECT_STREQ(C(xmlns_get_ns_name(item->nsid)), "urn:example:t");

    // A missing file must exist when named; vartype other than global stops the load.
    expect_logged_error("User variables file");
    EXPECT_EQ(load_uservars(server_cb_, X((root_ / "none.xml").c_str()), true),
              STATUS_SYS_CANNOT_OPEN_FILE);
    EXPECT_EQ(load_uservars(server_cb_, X((root_ / "none.xml").c_str()), false), STATUS_OK);
    const fs::path bad = root_ / "bad.xml";
    etest::write_file(bad, "<vars xmlns=\"" + std::string("urn:velorin:params:xml:ns:yang:tessor") +
                               "\"><var><name>ok</name><value>1</value></var>"
                               "<var><name>no</name><vartype>local</vartype><value>2</value>"
                               "</var></vars>\n");
    expect_logged_error("wrong user variable type 'local'");
    EXPECT_EQ(load_uservars(server_cb_, X(bad.c_str()), true), STATUS_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(var_text("ok"), "1");
    EXPECT_EQ(var_text("no"), "<none>");
}

TEST_F(CmdLang, ScriptsConditionalsLoopsAndEval) {
    const fs::path s = script("cond.tsc",
                              "$out = 'none'\n"
                              "$p1 = $1\n"
                              "$p3 = $3\n"
                              "if \"$p1 = 'a'\"\n"
                              "  $out = 'first'\n"
                              "elif \"$p1 = 'b'\"\n"
                              "  if \"$p3 = 'x'\"\n"
                              "    $out = 'second-x'\n"
                              "  else\n"
                              "    $out = 'second'\n"
                              "  end\n"
                              "elif \"$p1 = 'b'\"\n"
                              "  $out = 'never'\n"
                              "else\n"
                              "  $out = 'other'\n"
                              "end\n"
                              "$result = $out\n");
    // Variables made in a script are the script's own: the result goes to a global
    // that exists before.
    ASSERT_EQ(run("$$result = ''"), STATUS_OK);
    struct Row {
        const char *parms;
        const char *result;
    };
    const Row rows[] = {
        {"P1=a P3=y", "first"},
        {"P1=b P3=x", "second-x"},
        {"P1=b P3=y", "second"},
        {"P1=c P3=x", "other"},
    };
    runstack_context_t *rcxt = server_cb_->runstack_context;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.parms);
        ASSERT_EQ(run("run script=" + s.string() + " " + row.parms), STATUS_OK);
        // P1 and P3 only: $2 is not defined in the script.
        EXPECT_NE(var_get(rcxt, X("1"), VAR_TYP_LOCAL), nullptr);
        EXPECT_EQ(var_get(rcxt, X("2"), VAR_TYP_LOCAL), nullptr);
        EXPECT_NE(var_get(rcxt, X("3"), VAR_TYP_LOCAL), nullptr);
        EXPECT_EQ(drain(), STATUS_OK);
        EXPECT_EQ(var_text("result"), row.result);
        EXPECT_EQ(var_text("out"), "<none>") << "the script's own variable went with it";
    }

    // while with maxloops: three passes, whatever the expression says.
    const fs::path w = script("loop.tsc",
                              "$i = 0\n"
                              "while 'true()' maxloops=3\n"
                              "  $i = eval '$i + 1'\n"
                              "end\n"
                              "$loops = $i\n"
                              // A value without a schema stands for its children.
                              "$c = <c><v>1</v><v>2</v></c>\n"
                              "$cnt = eval 'count($c)'\n"
                              "$b = eval '$cnt > 1'\n"
                              "$none = eval '/nothing'\n"
                              // The loop keeps its docroot for every pass.
                              "$j = 0\n"
                              "while \"$j < count(//x)\" docroot=<d><x/><x/></d>\n"
                              "  $j = eval '$j + 1'\n"
                              "end\n"
                              "$dj = $j\n");
    for (const char *name : {"loops", "cnt", "b", "none", "dj"}) {
        ASSERT_EQ(run(std::string("$$") + name + " = ''"), STATUS_OK);
    }
    ASSERT_EQ(run("run script=" + w.string()), STATUS_OK);
    EXPECT_EQ(drain(), STATUS_OK);
    EXPECT_EQ(var_text("loops"), "3");
    EXPECT_EQ(var_text("cnt"), "2");
    EXPECT_EQ(var_text("b"), "true");
    EXPECT_EQ(var_text("none"), "");
    EXPECT_EQ(var_text("dj"), "2");

    // eval without an assignment prints nothing and succeeds.
    vtest::clear_logged_text();
    EXPECT_EQ(run("eval '1 + 1'"), STATUS_OK);
    EXPECT_EQ(vtest::logged_text().find('2'), std::string::npos);
}

// A script's positional parameters read directly in if, while and eval expressions.
// "OK" after a completed assignment: always at the prompt; in a script only when lines
// are echoed (a transcript: input not interactive, or a log file), so that a script run
// at a terminal prints only what it means to.
TEST_F(CmdLang, ScriptAssignmentsSayOkOnlyWhenEchoed) {
    const fs::path s = script("quiet.tsc", "$a = 1\n$b = eval '1 + 1'\n$$g = 'x'\n");
    auto oks = [] {
        const std::string log = vtest::logged_text();
        size_t n = 0;
        for (size_t at = log.find("\nOK\n"); at != std::string::npos;
             at = log.find("\nOK\n", at + 1)) {
            ++n;
        }
        return n;
    };
    for (bool echoed : {false, true}) {
        SCOPED_TRACE(echoed ? "lines echoed" : "at a terminal");
        tessor_vars_get_cfgvars()->batchmode = echoed;
        ASSERT_EQ(command_echo_on(), echoed);
        vtest::clear_logged_text();
        EXPECT_EQ(run("$p = 1"), STATUS_OK);
        EXPECT_EQ(run("$q = eval '2'"), STATUS_OK);
        EXPECT_EQ(oks(), 2u) << "the prompt's own assignments";
        vtest::clear_logged_text();
        ASSERT_EQ(run("run script=" + s.string()), STATUS_OK);
        EXPECT_EQ(drain(), STATUS_OK);
        EXPECT_EQ(oks(), echoed ? 3u : 0u) << vtest::logged_text();
        EXPECT_EQ(var_text("g"), "x");
    }
    tessor_vars_get_cfgvars()->batchmode = false;
}

// A "$name" word inside a path is no variable there: the path goes out as written and
// the user is told once; a "$" that starts no name, and a path without one, say nothing.
TEST_F(CmdLang, DollarWordInAPathIsWarnedAbout) {
    const struct {
        const char *path;
        const char *word;  // NULL: no warning
    } rows[] = {
        {"/interfaces/interface[name='$ifn']", "'$ifn'"},
        {"/interfaces/interface[name='$$site-1']/mtu", "'$$site-1'"},
        {"/interfaces/interface[name='$1']", "'$1'"},
        {"/interfaces/interface[name='$a'][type='$b']", "'$a'"},
        {"/interfaces/interface[name='cost$']", nullptr},
        {"/interfaces/interface[name='a $ b']", nullptr},
        {"/interfaces/interface[name='eth0']", nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        vtest::clear_logged_text();
        warn_unreplaced_vars(X(row.path));
        const std::string log = vtest::logged_text();
        if (row.word == nullptr) {
            EXPECT_EQ(log.find("Warning:"), std::string::npos) << log;
            continue;
        }
        const std::string want = std::string("Warning: ") + row.word + " in path '" + row.path +
                                 "' is sent as written";
        EXPECT_NE(log.find(want), std::string::npos) << log;
        EXPECT_EQ(log.find("Warning:"), log.rfind("Warning:")) << "one warning a path";
    }
}

TEST_F(CmdLang, ScriptParametersInExpressions) {
    const fs::path s = script("params.tsc",
                              "if '$1 = \"yes\"'\n"
                              "  $$said = 'yes'\n"
                              "else\n"
                              "  $$said = 'no'\n"
                              "end\n"
                              "$n = 0\n"
                              "while '$n < $2' maxloops=10\n"
                              "  $n = eval '$n + 1'\n"
                              "end\n"
                              "$$count = $n\n"
                              "$$both = eval 'concat($1, \"-\", $2)'\n");
    struct Row {
        const char *parms;
        const char *said;
        const char *count;
        const char *both;
    } rows[] = {
        {"P1=yes P2=3", "yes", "3", "yes-3"},
        {"P1=no P2=0", "no", "0", "no-0"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.parms);
        ASSERT_EQ(run("run script=" + s.string() + " " + row.parms), STATUS_OK);
        EXPECT_EQ(drain(), STATUS_OK);
        EXPECT_EQ(var_text("said"), row.said);
        EXPECT_EQ(var_text("count"), row.count);
        EXPECT_EQ(var_text("both"), row.both);
    }
}

TEST_F(CmdLang, ScriptFailuresAndDepthLimit) {
    // A script that runs itself stops at the run stack's depth limit.
    const fs::path self = script("self.tsc", "run script=" + (root_ / "self.tsc").string() + "\n");
    expect_logged_error("cannot run script '" + self.string() + "'");
    ASSERT_EQ(run("run script=" + self.string()), STATUS_OK);
    EXPECT_NE(drain(), STATUS_OK);
    EXPECT_EQ(runstack_level(server_cb_->runstack_context), 0u);

    expect_logged_error("cannot run script 'no-such-script.tsc' (not found)");
    EXPECT_NE(run("run script=no-such-script.tsc"), STATUS_OK);
    EXPECT_EQ(do_startup_script(server_cb_, X("")), STATUS_INVALID_VALUE);
}
