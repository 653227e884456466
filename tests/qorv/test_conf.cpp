// Configuration text: round trips on a table of shapes, the exact written form, tolerant
// values, strict syntax, missing files, values that must not be overwritten, limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "test_conf_env.h"
#include "test_support/log_check.h"
#include "qorv/conf.h"
#include "qorv/log.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"

using conftest::ConfTest;
using conftest::S;
using conftest::ValGuard;

namespace {

// The default indent of 2 matches the layout of the texts in kShapes, which are compared character
// by character. The allocated text is copied and then freed.
std::string write_text(const val_value_t *val, int32_t indent = 2) {
    xmlChar *t = conf_write_val_text(val, 0, indent, false);
    std::string s = S(t);
    free(t);
    return s;
}

// Fixture for reading text into a container built from top. Tests read through parse() or call the
// reader directly when they need a prepared container or other flags.
class ConfText : public ConfTest {
protected:
    // Parse 'text' into a new "tessor" container; the test fails on a non-zero status.
    val_value_t *parse(const std::string &text, status_t expect = 0) {
        // The container is returned even when the status is not the expected one, so the caller
        // has to hold it in either case.
        val_value_t *v = new_node(top);
        // The length is passed explicitly, so the reader does not depend on a terminating zero.
        // The last argument is false: values already in the container are not protected from the
        // text.
        status_t res = conf_parse_val_from_buffer(X(text), static_cast<uint32_t>(text.size()),
                                                  X("test"), v, false);
        EXPECT_EQ(res, expect) << text;
        return v;
    }
};

struct Shape {
    // Printed as the trace of a failing row; the round-trip loop also searches it for "unknown",
    // so the wording matters.
    const char *what;
    const char *text;
};

// Every text must already be in the writer's own form, with two-blank indents and quotes only
// where needed, because the written result is compared with it exactly. Row 5, the keyed list
// entries, is also used by index in the two file tests below, so rows must not be moved or
// inserted ahead of it.
const Shape kShapes[] = {
    {"leaves of several types",
     "tessor {\n  server lab1\n  port 830\n  autoload false\n  display-mode json\n  ratio 3.14\n}\n"},
    {"empty leaf", "tessor {\n  fixorder\n}\n"},
    {"repeated leaves keep their order", "tessor {\n  feature zeta\n  feature alpha\n  feature mid\n}\n"},
    {"quoted text", "tessor {\n  server \"a b\\\"c{d}e;f#g\\nh\\ti\\\\j\"\n}\n"},
    {"empty string", "tessor {\n  server \"\"\n}\n"},
    {"keyed list entries and nested container",
     "tessor {\n  session s1 {\n    user admin\n    opts {\n      level -4\n    }\n  }\n"
     "  session \"two words\" {\n    user bob\n  }\n}\n"},
    {"two keys", "tessor {\n  route 10.0.0.0/8 5 {\n    note \"via gw\"\n  }\n  route 10.0.0.0/8 6 {}\n}\n"},
    {"choice member", "tessor {\n  tls-port 6513\n}\n"},
    {"identityref", "tessor {\n  kind tc:ssh-kind\n}\n"},
    {"instance-identifier",
     "tessor {\n  target \"/tc:tessor/tc:session[tc:name='s 1']/tc:user\"\n}\n"},
    {"union", "tessor {\n  u 7\n}\n"},
    {"union as text", "tessor {\n  u seven\n}\n"},
    {"anydata value",
     "tessor {\n  vars {\n    var x {\n      value {\n        interfaces {\n          interface {\n"
     "            name eth0\n            enabled true\n          }\n        }\n      }\n    }\n"
     "    var y {\n      value \"plain text\"\n    }\n  }\n}\n"},
    {"unknown elements kept", "tessor {\n  mystery {\n    deeper 1\n    flagged\n  }\n  loose word\n}\n"},
    {"empty container", "tessor {\n  vars {}\n}\n"},
};

}  // namespace

TEST_F(ConfText, RoundTripsOnShapes) {
    for (const Shape &shape : kShapes) {
        SCOPED_TRACE(shape.what);
        if (std::string(shape.what).find("unknown") != std::string::npos) {
            vtest::clear_logged_text();
        }
        ValGuard first(parse(shape.text));
        // Three checks follow: the text equals the input, the tree read back equals the first
        // tree, and writing that tree again changes nothing.
        std::string written = write_text(first.val);
        EXPECT_EQ(written, shape.text) << "written form differs from the canonical input";
        ValGuard second(parse(written));
        EXPECT_EQ(val_compare(first.val, second.val), 0) << written;
        EXPECT_EQ(write_text(second.val), written);
    }
}

// Keys may be given inside an entry's block, after other children and in any order; the
// entry reads as if they had come with its name, so its written form reads back equal.
TEST_F(ConfText, KeysInsideTheBlockComeFirst) {
    ValGuard first(parse("tessor {\n  route {\n    note n\n    metric 5\n    dest d\n  }\n}\n"));
    std::string written = write_text(first.val);
    // The keys move to the entry's head in the schema's key order, not in the order typed: metric
    // came before dest, yet the result is "route d 5". note is no key and stays in the block.
    EXPECT_EQ(written, "tessor {\n  route d 5 {\n    note n\n  }\n}\n");
    ValGuard second(parse(written));
    EXPECT_EQ(val_compare(first.val, second.val), 0) << written;
}

TEST_F(ConfText, BareTopLevelReadsLikeTheWrappedForm) {
    ValGuard wrapped(parse("tessor {\n  server a\n  port 1\n}\n"));
    // Has no "tessor" block, comments on a line of their own and behind a value, and a ';' ending
    // a statement.
    ValGuard bare(parse("# comment line\nserver a   # trailing comment\nport 1; \n"));
    EXPECT_EQ(val_compare(wrapped.val, bare.val), 0);
    // Comments and the semicolon must leave no nodes behind.
    EXPECT_EQ(val_child_cnt(bare.val), 2u);
}

TEST_F(ConfText, InvalidValueIsMarkedNotFatal) {
    // 70000 does not fit the 16-bit port and "fancy" is no known mode, yet parse() expects status
    // 0 here: a bad value is recorded on its own node.
    ValGuard v(parse("tessor {\n  port 70000\n  server ok\n  display-mode fancy\n}\n"));
    val_value_t *port = val_find_child(v.val, nullptr, X("port"));
    ASSERT_NE(port, nullptr);
    EXPECT_NE(port->res, 0);
    val_value_t *mode = val_find_child(v.val, nullptr, X("display-mode"));
    ASSERT_NE(mode, nullptr);
    EXPECT_NE(mode->res, 0);
    val_value_t *server = val_find_child(v.val, nullptr, X("server"));
    // A valid leaf between two bad ones must stay unmarked.
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->res, 0);
    EXPECT_NE(vtest::logged_text().find("invalid value '70000' for 'port'"), std::string::npos);
}

TEST_F(ConfText, SyntaxErrorsFailTheRead) {
    const struct {
        const char *text;
        status_t res;
        const char *msg;
    } cases[] = {
        {"tessor {\n  server a\n", STATUS_INVALID_TOKEN, "line 3: missing '}'"},
        {"server \"open\n", STATUS_UNENDED_QUOTED_STRING, "unterminated quoted string"},
        {"server a {\n}\n", STATUS_INVALID_TOKEN, "a leaf takes no block"},
        {"server a b\n", STATUS_INVALID_TOKEN, "too many values"},
        {"}\n", STATUS_INVALID_TOKEN, "unexpected '}'"},
        {"route onlyone {\n}\n", STATUS_INVALID_TOKEN, "wrong number of key values"},
        {"\"quoted\" name\n", STATUS_INVALID_TOKEN, "expected a name"},
        {"tessor {\n}\nextra 1\n", STATUS_INVALID_TOKEN, "unexpected text after the closing brace"},
        {"server \xff\xfe\n", STATUS_INVALID_TOKEN, "line 1: invalid character (not UTF-8 text)"},
        {"server ok\nport \xed\xa0\x80\n", STATUS_INVALID_TOKEN, "line 2: invalid character"},
        {"nosuch:thing 1\n", STATUS_UNKNOWN_MODULE, "unknown module 'nosuch'"},
        {"bad!name 1\n", STATUS_INVALID_TOKEN, "invalid name"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        vtest::expect_logged_error(c.msg);
        // The container is held even though the read fails, since parse() returns it regardless.
        ValGuard v(parse(c.text, c.res));
    }
}

TEST_F(ConfText, NulByteIsRefused) {
    // The explicit length of 11 keeps the zero byte and the text after it; built from the literal
    // alone, the string would end after "server a".
    std::string text("server a\0b\n", 11);
    ValGuard v(new_node(top));
    vtest::expect_logged_error("invalid character");
    EXPECT_EQ(conf_parse_val_from_buffer(X(text), static_cast<uint32_t>(text.size()), X("test"), v.val, false),
              STATUS_INVALID_TOKEN);
    // Although "server a" stands before the zero byte, nothing of it may be added.
    EXPECT_EQ(val_child_cnt(v.val), 0u);
}

TEST_F(ConfText, DeepNestingIsRefused) {
    std::string text;
    // None of the 400 blocks is closed, so getting the depth message and not the one about a
    // missing brace shows that the reader stops at its limit before the end of the text.
    for (int i = 0; i < 400; ++i) text += "mystery {\n";
    vtest::expect_logged_error("nesting too deep");
    ValGuard v(parse(text, STATUS_INVALID_TOKEN));
}

TEST_F(ConfText, RepeatedSingleNodeKeepsTheLaterOne) {
    ValGuard v(parse("server a\nport 1\nserver b\n"));
    // The second server replaces the first and is not added beside it, leaving server and port.
    EXPECT_EQ(val_child_cnt(v.val), 2u);
    EXPECT_EQ(S(val_get_str(val_find_child(v.val, nullptr, X("server")))), "b");
    EXPECT_NE(vtest::logged_text().find("line 3: 'server' given again"), std::string::npos);
}

TEST_F(ConfText, KeepValsLetsGivenParametersWin) {
    ValGuard v(new_node(top));
    status_t res = STATUS_OK;
    // Stands in for a value given on the command line; it has to be in the container before the
    // text is read.
    val_value_t *server = val_make_simval_obj(obj_find_child(top, nullptr, X("server")), X("cli-host"), &res);
    ASSERT_EQ(res, 0);
    val_add_child(server, v.val);
    std::string text = "tessor {\n  server file-host\n  port 22\n}\n";
    // With the last argument true the text only fills gaps: server is present and keeps
    // "cli-host", while port is missing and is taken from the text.
    ASSERT_EQ(conf_parse_val_from_buffer(X(text), static_cast<uint32_t>(text.size()), X("test"), v.val, true), 0);
    EXPECT_EQ(S(val_get_str(val_find_child(v.val, nullptr, X("server")))), "cli-host");
    EXPECT_EQ(val_get_u16(val_find_child(v.val, nullptr, X("port"))), 22);
    EXPECT_EQ(val_child_cnt(v.val), 2u);
}

TEST_F(ConfText, MissingFileAndFoundFlag) {
    std::string path = temp_path("missing.conf");
    // Clears away a file left by an earlier run, so the path is sure to be missing.
    std::remove(path.c_str());
    ValGuard v(new_node(top));
    // Starts as true so that false afterwards proves the reader set it.
    bool found = true;
    // When the file is not required, its absence counts as success and only the flag tells the
    // caller.
    EXPECT_EQ(conf_parse_val_from_filespec_ex(X(path), X("saved sessions"), v.val, false, false, &found), 0);
    EXPECT_FALSE(found);
    vtest::expect_logged_error("config file '" + path + "' could not be opened");
    // The same missing path, now with the file required, has to fail with a logged error.
    EXPECT_EQ(conf_parse_val_from_filespec(X(path), v.val, true, true), STATUS_MISSING_FILE);
}

TEST_F(ConfText, FileWriterAndReaderAgree) {
    ValGuard v(parse(kShapes[5].text));
    std::string path = temp_path("profile.conf");
    // Written with an indent of 4 where the source text had 2; the trees must still be equal, as
    // indentation carries no meaning.
    ASSERT_EQ(conf_write_val_file(X(path), v.val, 4), 0);
    ValGuard back(new_node(top));
    bool found = false;
    ASSERT_EQ(conf_parse_val_from_filespec_ex(X(path), X("test"), back.val, false, true, &found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(val_compare(v.val, back.val), 0);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    // 23 characters are the 9 of "tessor {" with its newline, 4 blanks of indent and the 10 of
    // "session s1", so this checks the indent that was asked for.
    EXPECT_EQ(ss.str().substr(0, 23), "tessor {\n    session s1");
    std::remove(path.c_str());
}

TEST_F(ConfText, ValueDumpInConfModeWritesTheSameText) {
    ValGuard v(parse(kShapes[5].text));
    std::string path = temp_path("dump.conf");
    // The dump goes to the alternate log, which therefore has to be opened on this path first.
    ASSERT_EQ(log_alt_open_ex(path.c_str(), true), 0);
    val_dump_value_full(v.val, 0, 2, DUMP_VAL_ALT_LOG, QORV_DISPLAY_MODE_PLAIN, false, false, true, false,
                        LOG_LEVEL_WRITE, false);
    // Closed before the file is read back, so that the whole text has reached it.
    log_alt_close();
    ValGuard back(new_node(top));
    ASSERT_EQ(conf_parse_val_from_filespec(X(path), back.val, false, true), 0);
    EXPECT_EQ(val_compare(v.val, back.val), 0);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    // The key must follow the list name on the entry's first line, which is how configuration text
    // writes a list entry.
    EXPECT_NE(ss.str().find("session s1 {"), std::string::npos) << ss.str();
    std::remove(path.c_str());
}
