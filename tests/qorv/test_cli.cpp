// Command-line parsers: program arguments and command parameters on tables of lines,
// errors and their statuses, the quiet mode for unknown parameters, single answers with
// the bad-data policies.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "test_conf_env.h"
#include "qorv/cli.h"
#include "qorv/conf.h"
#include "qorv/runstack.h"
#include "qorv/xml_rd.h"
#include "qorv/xml_val.h"
#include "qorv/xmlns.h"
#include "test_support/log_check.h"

using conftest::S;
using conftest::ValGuard;

namespace {

// Fixture for parsing one command line against the input of a test RPC. A test passes text to
// command(), holds the returned set in a ValGuard and compares it through flat(), so one expected
// string covers names, values and order together. Program arguments are parsed against top in the
// same fixture.
class Cli : public conftest::ConfTest {
protected:
    void SetUp() override {
        // The base set-up runs first because rpc, read just below, is inherited from it.
        ConfTest::SetUp();
        rcxt = runstack_new_context();
        input = obj_get_input(rpc);
        ASSERT_NE(input, nullptr);
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the context goes before the base fixture takes
        // down what it was used with.
        runstack_free_context(rcxt);
        ConfTest::TearDown();
    }
    // Command-mode parse of 'text' against the do-it input.
    val_value_t *command(const std::string &text, status_t *res, bool autocomp = false) {
        // The whole line is a single argv element, so splitting it into parameters is left to the
        // parser; element 0 is the command name and never shows up in the set. The pointers borrow
        // the storage of 'text' and are valid only during this call.
        std::vector<char *> argv = {const_cast<char *>("do-it"), const_cast<char *>(text.c_str())};
        return cli_parse(rcxt, 2, argv.data(), input, true, false, autocomp, CLI_MODE_COMMAND, res);
    }
    // The set as configuration text without the outer block, e.g. "target x;count 3;".
    static std::string flat(const val_value_t *set) {
        // Each child is written separately at indent 0 and the pieces are joined in set order. A
        // leaf written as "count 3" and a newline becomes "count 3;", and an empty set gives an
        // empty string.
        std::string out;
        for (val_value_t *ch = val_get_first_child(set); ch; ch = val_get_next_child(ch)) {
            // The written text is allocated for the caller, so it is copied into a string and
            // freed on every pass.
            xmlChar *t = conf_write_val_text(ch, 0, 0, false);
            std::string s = S(t);
            free(t);
            for (char &c : s) {
                if (c == '\n') c = ';';
            }
            out += s;
        }
        return out;
    }

    // Created anew for each test and released in TearDown.
    runstack_context_t *rcxt = nullptr;
    // Belongs to the RPC's schema tree, so it is not freed here.
    obj_template_t *input = nullptr;
};

}  // namespace

TEST_F(Cli, CommandParameters) {
    // Needed by the "target=$who" row. The value contains a blank, so that row also shows that
    // substituted text stays one value and is not split into words again.
    ASSERT_EQ(var_set_from_string(rcxt, X("who"), VAR_TYP_GLOBAL, X("from var")), 0);
    // Spellings that have to give the same set: with and without dashes, '=' or a blank before the
    // value, blanks around '=', and a module prefix. In "just-a-value verbose" the first word
    // matches no name and becomes the value of target, while the second is recognised as a leaf
    // that needs no value.
    const struct {
        std::string text;
        const char *flat;
    } cases[] = {
        {"target=x count=3", "target x;count 3;"},
        {"target x count 3", "target x;count 3;"},
        {"--target=x --count=3", "target x;count 3;"},
        {"-target x -count 3", "target x;count 3;"},
        {"target = x count =3", "target x;count 3;"},
        {"just-a-value verbose", "target just-a-value;verbose;"},
        {"target=\"two words\" tag=a tag='b c'", "target \"two words\";tag a;tag \"b c\";"},
        {"target=$who", "target \"from var\";"},
        {"tc:target=q", "target q;"},
        {"target=x config=<config><a>1</a></config>", "target x;config {};"},
        {"", ""},
    };
    for (const auto &c : cases) {
        // Starts as non-zero so that a zero afterwards proves the parser wrote the status.
        status_t res = 1;
        ValGuard set(command(c.text, &res));
        EXPECT_EQ(res, 0) << c.text;
        // Holds for the empty line as well: no parameters means an empty set, not a null one.
        ASSERT_NE(set.val, nullptr);
        // Raw XML is checked on the node itself, since the point is how the content is stored and
        // not how it is written out.
        if (c.text.find("config=") != std::string::npos) {
            val_value_t *cfg = val_find_child(set.val, nullptr, X("config"));
            ASSERT_NE(cfg, nullptr);
            EXPECT_TRUE(val_is_raw_xml(cfg)) << "no loader: inline XML is kept raw";
            continue;
        }
        EXPECT_EQ(flat(set.val), c.flat) << c.text;
    }
}

TEST_F(Cli, AbbreviationsNeedAutocomp) {
    status_t res = 0;
    // Both words are beginnings of one parameter name only, so "targ" resolves to target and "cou"
    // to count.
    ValGuard a(command("targ=x cou=2", &res, true));
    EXPECT_EQ(res, 0);
    EXPECT_EQ(flat(a.val), "target x;count 2;");
    // The expected message is announced before the call that logs it; the same order is kept
    // throughout these tests.
    vtest::expect_logged_error("Unknown parameter (targ)");
    ValGuard b(command("targ=x", &res, false));
    EXPECT_EQ(res, STATUS_UNKNOWN_PARAMETER);

    // A first word alone that only abbreviates a parameter wanting a value is the
    // default parameter's value ("help no"); with a value after it, or written in
    // full, it is still the name.
    const struct {
        const char *text;
        status_t res;
        const char *flat;
    } lone[] = {
        {"cou", 0, "target cou;"},
        {"cou 5", STATUS_OK, "count 5;"},
        {"--cou", STATUS_EMPTY_VALUE, ""},
        {"count", STATUS_EMPTY_VALUE, ""},
    };
    // Leading dashes also mark a word as a name: "cou" alone becomes the value of target, but
    // "--cou" can only mean count, which then lacks a value and leaves the set empty.
    for (const auto &c : lone) {
        SCOPED_TRACE(c.text);
        // Only the rows that end in the empty-value status announce a message; "cou" and "cou 5"
        // have to succeed.
        if (c.res == STATUS_EMPTY_VALUE) {
            vtest::expect_logged_error("has no value");
        }
        ValGuard v(command(c.text, &res, true));
        EXPECT_EQ(res, c.res);
        EXPECT_EQ(flat(v.val), c.flat);
    }
}

TEST_F(Cli, ErrorsKeepTheSet) {
    // What stays in the set depends on the error. A refused value is kept as typed ("count abc"),
    // an unknown name adds nothing, and a repeated single leaf keeps its first value. Parsing goes
    // on after a missing value, so "target= count=1" still yields count 1. An unclosed quote
    // spoils the whole line and leaves the set empty.
    const struct {
        const char *text;
        status_t res;
        const char *msg;
        const char *flat;
    } cases[] = {
        {"target=x count=abc", STATUS_INVALID_NUMBER, "invalid value 'abc' for parameter 'count'", "target x;count abc;"},
        {"target=x bogus=1", STATUS_UNKNOWN_PARAMETER, "Unknown parameter (bogus)", "target x;"},
        {"target= count=1", STATUS_EMPTY_VALUE, "parameter 'target' has no value", "count 1;"},
        {"target=a target=b", STATUS_EXTRA_PARAMETER_INSTANCE, "given more than once", "target a;"},
        {"target=x mode=medium", STATUS_INVALID_VALUE, "invalid value 'medium'", "target x;mode medium;"},
        {"target=\"open", STATUS_UNENDED_QUOTED_STRING, "invalid command line", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        vtest::expect_logged_error(c.msg);
        status_t res = 0;
        ValGuard set(command(c.text, &res));
        ASSERT_NE(set.val, nullptr) << "the set is returned even on failure";
        // For refused values any non-zero status will do; the other rows must return exactly the
        // status in the table.
        if (c.res == STATUS_INVALID_NUMBER || c.res == STATUS_INVALID_VALUE) {
            EXPECT_NE(res, 0);
        } else {
            EXPECT_EQ(res, c.res);
        }
        EXPECT_EQ(flat(set.val), c.flat);
    }
}

// A leaf named without a value at the end of the line takes its default, marked as taken
// from the default; a leaf without a default still has no value.
TEST_F(Cli, BareNameTakesTheDefault) {
    // In "target=x level" the 7 appears nowhere on the line, so finding it in the leaf proves that
    // it was taken from the schema.
    const struct {
        const char *text;
        const char *leaf;
        const char *value;
    } cases[] = {
        {"target=x file", "file", ""},
        {"target=x level", "level", "7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        status_t res = 1;
        ValGuard set(command(c.text, &res));
        EXPECT_EQ(res, 0);
        ASSERT_NE(set.val, nullptr);
        val_value_t *leaf = val_find_child(set.val, nullptr, X(c.leaf));
        ASSERT_NE(leaf, nullptr);
        // The mark is what tells a default apart from the same value typed by the user.
        EXPECT_TRUE(val_set_by_default(leaf));
        // Returned as allocated text, hence the free after the comparison.
        xmlChar *text = val_make_sprintf_string(leaf);
        EXPECT_EQ(S(text), c.value);
        free(text);
    }
    // A typed value is not marked.
    status_t res = 1;
    // Here a value is written after the name, if only as a pair of quotes, so the leaf counts as
    // given by the user.
    ValGuard typed(command("target=x file=''", &res));
    EXPECT_EQ(res, 0);
    val_value_t *file = val_find_child(typed.val, nullptr, X("file"));
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(val_set_by_default(file));
    // count has no default to fall back on, so naming it bare at the end of the line is an error.
    vtest::expect_logged_error("parameter 'count' has no value");
    ValGuard none(command("target=x count", &res));
    EXPECT_EQ(res, STATUS_EMPTY_VALUE);
}

TEST_F(Cli, UnknownParametersPassQuietlyWhenAllowed) {
    // No message is announced in this test, as allow_unknown has to keep the parser silent while
    // the status still tells the caller what happened.
    cli_parse_opts_t opts{};
    opts.obj = input;
    opts.valonly = true;
    opts.script = true;
    opts.allow_unknown = true;
    opts.mode = CLI_MODE_COMMAND;
    // Unknown names in three forms, with a value, with an empty one and as a bare word, mixed with
    // a known parameter. The known "count=" comes last and lacks a value, yet the status reported
    // is the one for unknown names.
    std::string text = "bogus=1 junk= target=x other count=";
    std::vector<char *> argv = {const_cast<char *>("do-it"), const_cast<char *>(text.c_str())};
    status_t res = 0;
    ValGuard set(cli_parse_inline2(rcxt, 2, argv.data(), &opts, &res));
    EXPECT_EQ(res, STATUS_UNKNOWN_PARAMETER);
    EXPECT_EQ(flat(set.val), "target x;");

    // A word that abbreviates several names is no error to print either: the caller
    // probes whether the words are parameters at all.
    opts.autocomp = true;
    // "ta" begins both target and tag, so it cannot be resolved; the full name after it is still
    // parsed and kept.
    std::string amb = "ta=1 target=x";
    // Only the text pointer changes; amb has to stay alive until the parse below is done.
    argv[1] = const_cast<char *>(amb.c_str());
    ValGuard probe(cli_parse_inline2(rcxt, 2, argv.data(), &opts, &res));
    EXPECT_EQ(res, STATUS_MULTIPLE_MATCHES_FOUND);
    EXPECT_EQ(flat(probe.val), "target x;");
}

TEST_F(Cli, LoaderAndDataTemplatesRunThroughTheOptions) {
    // Static because the callbacks are plain function pointers: a lambda that captures nothing
    // converts to one, and it can still reach variables with static storage.
    static int loads = 0, replaces = 0;
    // Statics keep their values between runs in one process, so a repeated run of the test has to
    // start from zero again.
    loads = replaces = 0;
    cli_parse_opts_t opts{};
    opts.obj = input;
    opts.mode = CLI_MODE_COMMAND;
    // Ignores the XML text and returns an empty struct named after the parameter's object, so the
    // test depends on the call being made and not on XML parsing.
    opts.loadfn = [](const xmlChar *, obj_template_t *obj, status_t *r) -> val_value_t * {
        ++loads;
        *r = 0;
        return xml_val_new_struct(obj_get_name(obj), obj_get_nsid(obj));
    };
    // Only counts its calls and changes nothing; the first parse must run it exactly once.
    opts.replacefn = [](runstack_context_t *, val_value_t *) -> status_t {
        ++replaces;
        return 0;
    };
    std::string text = "target=x config=<config/>";
    std::vector<char *> argv = {const_cast<char *>("do-it"), const_cast<char *>(text.c_str())};
    status_t res = 1;
    ValGuard set(cli_parse_inline2(rcxt, 2, argv.data(), &opts, &res));
    EXPECT_EQ(res, 0);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(replaces, 1);
    // The loader is still set in the options, so an unchanged count of 1 shows that rawrpc takes
    // precedence over it.
    opts.rawrpc = true;
    ValGuard raw(cli_parse_inline2(rcxt, 2, argv.data(), &opts, &res));
    EXPECT_EQ(loads, 1) << "raw RPCs keep inline XML unchanged";
    EXPECT_TRUE(val_is_raw_xml(val_find_child(raw.val, nullptr, X("config"))));
}

TEST_F(Cli, ProgramArguments) {
    // Unlike a command line, each word arrives as its own argv element, so "--port" takes its
    // value from the next one. "fixorder" is a leaf without a value and must not swallow the
    // argument after it. The two feature values are both kept, in order.
    const char *argv[] = {"tessor", "--server=lab", "--port", "830", "fixorder", "--feature=a",
                          "-feature", "b", "display-mode=json"};
    status_t res = 1;
    ValGuard set(cli_parse(rcxt, 9, const_cast<char *const *>(argv), top, true, false, false,
                           CLI_MODE_PROGRAM, &res));
    EXPECT_EQ(res, 0);
    EXPECT_EQ(flat(set.val), "server lab;port 830;fixorder;feature a;feature b;display-mode json;");

    // Both errors are expected from one parse: after refusing the port the parser carries on and
    // also reports the unknown name.
    const char *bad[] = {"tessor", "--port=x", "--nosuch"};
    vtest::expect_logged_error("invalid value 'x' for parameter 'port'");
    vtest::expect_logged_error("Unknown parameter (nosuch)");
    ValGuard set2(cli_parse(rcxt, 3, const_cast<char *const *>(bad), top, true, false, false,
                            CLI_MODE_PROGRAM, &res));
    EXPECT_NE(res, 0);
    val_value_t *port = val_find_child(set2.val, nullptr, X("port"));
    ASSERT_NE(port, nullptr);
    EXPECT_NE(port->res, 0) << "a refused value stays in the set, marked";

    // Without an object to parse against there is no set to return, so the result is null and the
    // status alone carries the error.
    EXPECT_EQ(cli_parse(rcxt, 1, const_cast<char *const *>(argv), nullptr, true, false, false,
                        CLI_MODE_PROGRAM, &res),
              nullptr);
    EXPECT_EQ(res, STATUS_INTERNAL_PTR);
}

TEST_F(Cli, SingleAnswersFollowTheBadDataPolicy) {
    obj_template_t *count = obj_find_child(input, nullptr, X("count"));
    obj_template_t *tag = obj_find_child(input, nullptr, X("tag"));
    obj_template_t *verbose = obj_find_child(input, nullptr, X("verbose"));
    // Starts as an empty input node; the calls below add to this one set step by step, so each
    // expected text builds on the earlier calls.
    ValGuard set(new_node(input));
    EXPECT_EQ(cli_parse_parm_ex(rcxt, set.val, count, X("12"), true, QORV_BAD_DATA_CHECK), 0);
    // The blanks around the number are dropped before the value is checked, and the result
    // replaces the 12 stored by the call before.
    EXPECT_EQ(cli_parse_parm_ex(rcxt, set.val, count, X(" 13 "), true, QORV_BAD_DATA_CHECK), 0);
    EXPECT_EQ(flat(set.val), "count 13;") << "a present leaf is replaced";
    // The CHECK and ERROR policies both refuse "lots" for a numeric leaf, and a refused answer
    // must leave the earlier 13 in place.
    EXPECT_NE(cli_parse_parm_ex(rcxt, set.val, count, X("lots"), true, QORV_BAD_DATA_CHECK), 0);
    EXPECT_NE(cli_parse_parm_ex(rcxt, set.val, count, X("lots"), true, QORV_BAD_DATA_ERROR), 0);
    EXPECT_EQ(flat(set.val), "count 13;");
    EXPECT_EQ(cli_parse_parm_ex(rcxt, set.val, count, X("lots"), true, QORV_BAD_DATA_IGNORE), 0);
    EXPECT_EQ(flat(set.val), "count lots;") << "used anyway";
    // The enclosing quotes are taken off before storing; flat() puts them back because the value
    // has a blank. tag may occur more than once, so the second call adds an instance where count
    // was replaced.
    EXPECT_EQ(cli_parse_parm_ex(rcxt, set.val, tag, X("\"a b\""), true, QORV_BAD_DATA_CHECK), 0);
    EXPECT_EQ(cli_parse_parm_ex(rcxt, set.val, tag, X("c"), true, QORV_BAD_DATA_CHECK), 0);
    // Null text is a valid answer for a leaf that carries no value.
    EXPECT_EQ(cli_parse_parm(rcxt, set.val, verbose, nullptr, true), 0);
    EXPECT_EQ(flat(set.val), "count lots;tag \"a b\";tag c;verbose;");
    EXPECT_EQ(cli_parse_parm(nullptr, nullptr, verbose, nullptr, true), STATUS_INTERNAL_PTR);
}

// The arguments are parsed first and the file is then read into the same set with existing values
// kept. server is in both, so "from-cli" survives; port is only in the file, so 2022 is added.
TEST_F(Cli, ProgramArgumentsWinOverTheConfigurationFile) {
    const char *argv[] = {"tessor", "--server=from-cli"};
    status_t res = 1;
    ValGuard set(cli_parse(rcxt, 2, const_cast<char *const *>(argv), top, true, false, false,
                           CLI_MODE_PROGRAM, &res));
    ASSERT_EQ(res, 0);
    std::string path = temp_path("tessor.conf");
    {
        // The inner scope closes the stream, which puts the text on disk before the parser opens
        // the file.
        std::ofstream out(path);
        out << "tessor {\n  server from-file\n  port 2022\n}\n";
    }
    ASSERT_EQ(conf_parse_val_from_filespec(X(path), set.val, true, true), 0);
    EXPECT_EQ(flat(set.val), "server from-cli;port 2022;");
    std::remove(path.c_str());
}

namespace {

// Commands of tq-cli-main: a main parameter named on the rpc (inside a choice, ahead of a
// mandatory leaf), one named on the input, and a command without one.
class CliMain : public Cli {
protected:
    // The base set-up comes first, since loading the module relies on the environment it prepares.
    void SetUp() override {
        Cli::SetUp();
        main_mod = load("tq-cli-main");
        ASSERT_NE(main_mod, nullptr);
    }
    // Gives null for an RPC that the module does not have.
    obj_template_t *input_of(const char *rpcname) {
        obj_template_t *r = qorv_find_rpc(main_mod, X(rpcname));
        return r ? obj_get_input(r) : nullptr;
    }
    // Counterpart of command() for any RPC of the module, going through the options structure so
    // that a loader can be passed in. Without a loader, inline XML stays raw.
    val_value_t *parse(const char *rpcname, const std::string &text, status_t *res,
                       var_load_xml_fn_t loadfn = nullptr) {
        cli_parse_opts_t opts{};
        opts.obj = input_of(rpcname);
        opts.valonly = true;
        opts.script = true;
        opts.mode = CLI_MODE_COMMAND;
        opts.loadfn = loadfn;
        std::vector<char *> argv = {const_cast<char *>(rpcname), const_cast<char *>(text.c_str())};
        return cli_parse_inline2(rcxt, 2, argv.data(), &opts, res);
    }
    qorv_module_t *main_mod = nullptr;
};

// Has the signature of the loader callback and really parses the text; obj is the parameter the
// XML is meant for. The length leaves out the terminating zero.
val_value_t *load_xml(const xmlChar *text, obj_template_t *obj, status_t *res) {
    const char *t = reinterpret_cast<const char *>(text);
    return xml_parse_buffer_one(t, strlen(t), obj, res);
}

}  // namespace

TEST_F(CliMain, TheSchemaNamesTheParameterOfANamelessFirstWord) {
    // The later lookups go through this input, so its absence should stop the test here.
    ASSERT_NE(input_of("pick"), nullptr);
    // The declaration is found from either end: "pick" has it on the RPC and its input answers the
    // same, while "pick-input" has it on the input and is asked through the RPC.
    EXPECT_STREQ(S(obj_get_main_parameter(qorv_find_rpc(main_mod, X("pick")))).c_str(), "path");
    EXPECT_STREQ(S(obj_get_main_parameter(input_of("pick"))).c_str(), "path");
    EXPECT_STREQ(S(obj_get_main_parameter(qorv_find_rpc(main_mod, X("pick-input")))).c_str(),
                 "depth");
    // Only a declared parameter is reported; the parser's fallback to a mandatory or only leaf is
    // not visible here.
    EXPECT_EQ(obj_get_main_parameter(input_of("plain")), nullptr);
    EXPECT_EQ(obj_get_main_parameter(nullptr), nullptr);

    // A nameless first word has to survive characters that normally split a line. In
    // "/if/i[name='eth 0']/mtu depth=2" neither the '=' nor the quoted blank inside the brackets
    // ends the word, so path gets all of it and only depth is split off. The URL row does the same
    // for '=' in a query. Double quotes inside a value come back escaped in the written text.
    const struct {
        const char *rpc;
        const char *text;
        const char *flat;
    } cases[] = {
        // the named parameter, ahead of the mandatory leaf 'name', inside a choice
        {"pick", "/a/b name=n", "path /a/b;name n;"},
        {"pick", "/if/i[name='eth 0']/mtu depth=2", "path \"/if/i[name='eth 0']/mtu\";depth 2;"},
        {"pick", "/a[x=\"1\"][y='=']", "path \"/a[x=\\\"1\\\"][y='=']\";"},
        {"pick", "http://h.example/p?a=b&c=d depth=1", "path http://h.example/p?a=b&c=d;depth 1;"},
        {"pick", "\"quoted with blanks\"", "path \"quoted with blanks\";"},
        {"pick", "path=/named", "path /named;"},
        {"pick", "name=n path=/later", "name n;path /later;"},
        {"pick-input", "7 label=x", "depth 7;label x;"},
        // without a declaration the first mandatory or the only leaf, as before
        {"plain", "one=1 two=2", "one 1;two 2;"},
    };
    for (const auto &c : cases) {
        status_t res = 1;
        ValGuard set(parse(c.rpc, c.text, &res));
        EXPECT_EQ(res, 0) << c.text;
        EXPECT_EQ(flat(set.val), c.flat) << c.text;
    }
}

TEST_F(CliMain, OnlyTheFirstWordMayBeNameless) {
    // After the first word every parameter needs its name, and a nameless one is reported as
    // unknown while the set keeps what came before. In "/a path=/b" the first word has already
    // filled path, so naming it again is a repeat and the first value stays. plain declares no
    // main parameter, so there even a leading "/a" is refused.
    const struct {
        const char *rpc;
        const char *text;
        const char *msg;
        const char *flat;
    } cases[] = {
        {"pick", "/a /b", "Unknown parameter (/b)", "path /a;"},
        {"pick", "depth=1 /a", "Unknown parameter (/a)", "depth 1;"},
        {"pick", "/a path=/b", "given more than once", "path /a;"},
        // a word that could be a name is a mistyped name, not a value
        {"pick", "nmae=x", "Unknown parameter (nmae)", ""},
        {"plain", "/a", "Unknown parameter (/a)", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        vtest::expect_logged_error(c.msg);
        status_t res = 0;
        ValGuard set(parse(c.rpc, c.text, &res));
        EXPECT_NE(res, 0);
        EXPECT_EQ(flat(set.val), c.flat);
    }
}

TEST_F(CliMain, AnyxmlContentWithOrWithoutItsOwnElement) {
    // Uses only double quotes, because the tests put the content between single quotes on the
    // command line.
    const std::string data = "<item xmlns=\"urn:x:other\"><k>1</k></item>";
    // The parameter's own element without a namespace, with the module's namespace, and left out
    // altogether; all three have to give the same tree.
    const char *forms[] = {
        "<value>%s</value>",
        "<value xmlns=\"urn:velorin:test:tq-cli-main\">%s</value>",
        "%s",
    };
    for (const char *form : forms) {
        std::string content(form);
        // Plain text replacement of the two characters "%s"; no printf formatting takes place.
        content.replace(content.find("%s"), 2, data);
        SCOPED_TRACE(content);
        status_t res = 1;
        ValGuard set(parse("pick", "/a value='" + content + "'", &res, load_xml));
        EXPECT_EQ(res, 0);
        val_value_t *value = val_find_child(set.val, nullptr, X("value"));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->obj, obj_find_child(input_of("pick"), nullptr, X("value")))
            << "the value belongs to its parameter, so its choice counts as answered";
        // Must hold for the forms that name no module namespace too, so the node takes it from the
        // schema object.
        EXPECT_EQ(value->nsid, obj_get_nsid(value->obj));
        // Exactly one child, named item: a wrapper element from the text must not end up as an
        // extra level below the parameter's node.
        ASSERT_EQ(val_child_cnt(value), 1u);
        val_value_t *item = val_get_first_child(value);
        EXPECT_STREQ(S(val_name(item)).c_str(), "item");
        EXPECT_STREQ(S(xmlns_get_ns_name(item->nsid)).c_str(), "urn:x:other")
            << "children keep their own namespace";
    }
}
