// Value dumps: the display modes, destinations, host output functions, the alternate
// log output and the configuration-text hook.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "qorv/conf.h"
#include "qorv/log.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "qorv/xml_rd.h"
#include "test_support/log_check.h"
#include "test_val_env.h"

using namespace valtest;

namespace {

// Checks how a value tree is written out: which text each display mode gives, and where that text
// ends up. SetUp parses one small document into val, and dump() renders it to a string that is
// compared with spelled-out text or serves as the reference for what the log, a file or stdout
// received. Tests that change something outside val, such as the configuration writer, the
// alternate log or a flag of a schema object, undo it before they check the result.
class DumpTest : public ValTest {
protected:
    void SetUp() override {
        ValTest::SetUp();
        std::string doc = "<top xmlns=\"urn:velorin:test:val\"><count>5</count><flag/>"
                          "<tags>a</tags><tags>b c</tags>"
                          "<item><id>1</id><sub>a</sub><descr>d</descr></item>"
                          "<item><id>2</id><sub>b</sub></item><pet>cat</pet>"
                          "<state><uptime>9</uptime></state></top>";
        status_t res;
        val.reset(xml_parse_buffer_one(doc.data(), doc.size(), nullptr, &res));
        ASSERT_NE(val.get(), nullptr);
    }
    std::string dump(qorv_display_mode_t mode, bool with_meta = false, bool configonly = false,
                     int32_t start = 0, int32_t indent = 2) {
        xmlChar *buf = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(val_dump_value_buf(val.get(), start, indent, mode, with_meta, configonly, &buf,
                                     &len),
                  0);
        std::string s(buf ? reinterpret_cast<char *>(buf) : "", len);
        std::free(buf);
        return s;
    }
    ValPtr val;
};

TEST_F(DumpTest, TextModesShowNamesAsAsked) {
    // $ stands for the name prefix and % for the identity value. The two keys of an item move up
    // to its own line, so item 1 opens a block only for descr and item 2 needs none; "b c" is
    // quoted for its space.
    const std::string body =
        "top {\n  $count 5\n  $flag\n  $tags a\n  $tags \"b c\"\n  $item 1 a {\n    $descr d\n"
        "  }\n  $item 2 b\n  $pet %\n  $state {\n    $uptime 9\n  }\n}";
    auto expect = [&](const std::string &q, const std::string &idref) {
        std::string s = "\n" + q + body;
        // Each pass searches from the start again and ends only because no q contains a $. With q
        // as vt: the text "$count 5" becomes "vt:count 5".
        for (size_t p; (p = s.find('$')) != std::string::npos;) {
            s.replace(p, 1, q);
        }
        s.replace(s.find('%'), 1, idref);
        return s;
    };
    EXPECT_EQ(dump(QORV_DISPLAY_MODE_PLAIN), expect("", "vt:cat"));
    EXPECT_EQ(dump(QORV_DISPLAY_MODE_CLI), expect("", "vt:cat"));
    EXPECT_EQ(dump(QORV_DISPLAY_MODE_PREFIX), expect("vt:", "vt:cat"));
    EXPECT_EQ(dump(QORV_DISPLAY_MODE_MODULE), expect("val-test:", "val-test:cat"));
}

// A server's text never reaches the terminal as a command to it: control characters
// other than a newline or a tab show as \xNN, in quoted and bare values alike.
TEST_F(DumpTest, ControlCharactersInTextAreShownEscaped) {
    // The carriage return is given as a character reference, since an XML reader turns a raw one
    // into a newline. The literals are split after \x9b because a hex escape would take the 3 and
    // 1 that follow as more digits. The bytes c2 9b encode a control character and are shown one
    // by one, while c3 a9 is a letter and passes unchanged.
    const struct {
        std::string xml, shown;
    } cases[] = {
        {"<descr>a&#13;b</descr>", "descr \"a\\x0db\""},
        {"<descr>x\xc2\x9b" "31m</descr>", "descr x\\xc2\\x9b" "31m"},
        {"<descr>say \"hi\"&#13;</descr>", "descr \"say \\\"hi\\\"\\x0d\""},
        {"<descr>two\nlines\tand tab</descr>", "descr \"two\nlines\tand tab\""},
        {"<descr>caf\xc3\xa9</descr>", "descr caf\xc3\xa9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.xml);
        std::string doc = "<item xmlns=\"urn:velorin:test:val\"><id>1</id><sub>a</sub>" + c.xml +
                          "</item>";
        status_t res;
        val.reset(xml_parse_buffer_one(doc.data(), doc.size(), nullptr, &res));
        ASSERT_NE(val.get(), nullptr);
        const std::string s = dump(QORV_DISPLAY_MODE_PLAIN);
        EXPECT_NE(s.find("\n  " + c.shown + "\n"), std::string::npos) << s;
        EXPECT_EQ(s.find('\r'), std::string::npos);
    }
}

TEST_F(DumpTest, ConfigOnlyIndentAndMetadata) {
    ASSERT_EQ(val_add_meta(val.get(), 0, X("origin"), X("x")), 0);
    // Start column 4 and step 1 put top at column 4 and its children at column 5; the 33
    // characters compared below reach just to the end of the name count.
    std::string s = dump(QORV_DISPLAY_MODE_PLAIN, true, true, 4, 1);
    EXPECT_EQ(s.find("uptime"), std::string::npos);
    EXPECT_EQ(s.substr(0, 33), "\n    top @origin=\"x\" {\n     count");
}

TEST_F(DumpTest, XmlAndJsonModes) {
    std::string x = dump(QORV_DISPLAY_MODE_XML, false, false, 2, 2);
    EXPECT_EQ(x.substr(0, 45), "\n  <top xmlns=\"urn:velorin:test:val\">\n    <co");
    // The XML dump reads back as the same value.
    status_t res;
    ValPtr back(xml_parse_buffer_one(x.data(), x.size(), nullptr, &res));
    ASSERT_NE(back.get(), nullptr);
    EXPECT_EQ(val_compare(val.get(), back.get()), 0);
    std::string nons = dump(QORV_DISPLAY_MODE_XML_NONS);
    EXPECT_EQ(nons.find("xmlns"), std::string::npos);
    EXPECT_NE(nons.find("<pet>vt:cat</pet>"), std::string::npos);
    std::string j = dump(QORV_DISPLAY_MODE_JSON);
    EXPECT_EQ(j.substr(0, 27), "\n{\n  \"val-test:top\": {\n    ");
    // JSON qualifies names by module, not by prefix: top and the identity value both get val-test,
    // while pet, in the same module as its parent, stays bare.
    EXPECT_NE(j.find("\"pet\": \"val-test:cat\""), std::string::npos);
}

TEST_F(DumpTest, DestinationsAndLevels) {
    vtest::LogCapture cap;
    val_dump_value_max(val.get(), 0, 2, DUMP_VAL_STDOUT, QORV_DISPLAY_MODE_PLAIN, false, false, 2);
    EXPECT_EQ(cap.text(), dump(QORV_DISPLAY_MODE_PLAIN));
    cap.clear();
    // Level-guarded log dumps: debug is below the default level info.
    val_dump_value(val.get(), 0, LOG_LEVEL_DEBUG);
    EXPECT_EQ(cap.text(), "");
    val_dump_value(val.get(), 0, LOG_LEVEL_INFO);
    EXPECT_EQ(cap.text(), dump(QORV_DISPLAY_MODE_PLAIN));
}

TEST_F(DumpTest, AlternateOutputGetsTheDumpAndVerbatimText) {
    char tmpl[] = "/tmp/e1-dump-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string path = std::string(tmpl) + "/alt.txt";
    ASSERT_EQ(log_alt_open(path.c_str()), 0);
    val_dump_value_full(val.get(), 0, 2, DUMP_VAL_ALT_LOG, QORV_DISPLAY_MODE_PLAIN, false, false,
                        false, false, 2, false);
    status_t res;
    const char *module_text = "module m {\n  prefix \"m\"; // <&> \"quoted\"\n}\n";
    ValPtr text(val_make_simval_obj(child(top, "note"), X(module_text), &res));
    val_dump_alt_value(text.get(), 0, 2);
    // The <data> of a <get-schema> reply is anyxml holding the module text.
    std::string doc = "<top xmlns=\"urn:velorin:test:val\"><extra>module m {\n  x &lt;y&gt;;\n}\n"
                      "</extra></top>";
    ValPtr reply(xml_parse_buffer_one(doc.data(), doc.size(), nullptr, &res));
    ASSERT_NE(reply.get(), nullptr);
    val_dump_alt_value(val_get_first_child(reply.get()), 0, 2);
    log_alt_close();
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    // The three outputs follow each other with nothing between: the dump ends in a brace and the
    // module text starts right after it, with no leaf name, added quotes or escapes. The entities
    // in the reply come out as plain angle brackets.
    EXPECT_EQ(ss.str(), dump(QORV_DISPLAY_MODE_PLAIN) + module_text + "module m {\n  x <y>;\n}\n");
    std::remove(path.c_str());
    rmdir(tmpl);
}

// Globals, because the host functions are plain function pointers, called without any argument
// that could carry a test's own state.
std::string g_host_text;
std::string g_host_err;
void host_dump(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char buf[4096];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_host_text += buf;
}
void host_error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char buf[4096];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_host_err += buf;
}
// Writes the asked column as a number instead of spaces, so that column 2 shows as 2> at the start
// of a new line.
void host_indent(int32_t n) { g_host_text += "\n" + std::to_string(n) + ">"; }

TEST_F(DumpTest, HostOutputFunctions) {
    g_host_text.clear();
    g_host_err.clear();
    val_value_t *cnt = val_find_child(val.get(), nullptr, X("count"));
    // If the dump used this text as its format, the host's vsnprintf would look for arguments
    // nobody passed, and %n would write through one. Finding it unchanged in g_host_err shows that
    // it was passed as an argument.
    ASSERT_EQ(val_set_simval(cnt, X("%s%n")), 241);   // kept with res set, a format text
    // Each line takes an indent call and then a text call. For count the text goes to host_error,
    // which leaves a bare 2> in g_host_text before the line of flag.
    val_dump_value_full2(val.get(), 0, 2, QORV_DISPLAY_MODE_PLAIN, false, false, false, host_dump,
                         host_error, host_indent);
    // The invalid leaf's line goes to the error function, its indent to the host's.
    EXPECT_EQ(g_host_text.substr(0, 20), "\n0>top {\n2>\n2>flag\n2");
    EXPECT_EQ(g_host_err, "count %s%n");
}

// Puts what it was called with into the text, so a dump of top from column 0 with step 3 must give
// conf:top:0:3. The strdup copy passes to the caller.
xmlChar *fake_conf_writer(const val_value_t *val, int32_t startindent, int32_t indent, bool) {
    std::string s = "conf:" + std::string(reinterpret_cast<const char *>(val_name(val))) + ":" +
                    std::to_string(startindent) + ":" + std::to_string(indent);
    return reinterpret_cast<xmlChar *>(strdup(s.c_str()));
}

TEST_F(DumpTest, ConfModeUsesTheInstalledWriter) {
    vtest::LogCapture cap;
    val_conf_writer_fn_t saved = val_get_conf_writer();
    val_set_conf_writer(fake_conf_writer);
    val_dump_value_full(val.get(), 0, 3, DUMP_VAL_LOG, QORV_DISPLAY_MODE_PLAIN, false, false, true,
                        false, 2, false);
    // Put back before the check, as the writer is installed for the whole program and not just for
    // this test.
    val_set_conf_writer(saved);
    EXPECT_EQ(cap.text(), "conf:top:0:3");
}

// A settings file saved as profiles are: the alternate output opened on the file, the
// value dumped with the configuration-text switches, and read back by the loader.
TEST_F(DumpTest, ConfModeDumpReadsBackThroughTheLoader) {
    char tmpl[] = "/tmp/e1-conf-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string path = std::string(tmpl) + "/saved.conf";
    ASSERT_EQ(log_alt_open_ex(path.c_str(), true), 0);
    val_dump_value_full(val.get(), 0, 2, DUMP_VAL_ALT_LOG, QORV_DISPLAY_MODE_PLAIN, false, false,
                        true, false, 2, false);
    log_alt_close();
    ValPtr back(val_new_value());
    val_init_from_template(back.get(), top);
    bool found = false;
    EXPECT_EQ(conf_parse_val_from_filespec_ex(X(path.c_str()), X("saved values"), back.get(), false,
                                              true, &found),
              0);
    EXPECT_TRUE(found);
    EXPECT_EQ(val_compare(val.get(), back.get()), 0);
    std::remove(path.c_str());
    rmdir(tmpl);
}

TEST_F(DumpTest, PasswordsCanBeHidden) {
    obj_template_t *note = child(top, "note");
    status_t res;
    ValPtr secret(val_make_simval_obj(note, X("hunter2"), &res));
    uint32_t saved = note->flags;
    // The flag sits on the schema object, not on the value, so it also applies to secret, which
    // was made before the flag was set.
    note->flags |= OBJ_FL_PASSWORD;
    vtest::LogCapture cap;
    val_dump_value_full(secret.get(), 0, 2, DUMP_VAL_LOG, QORV_DISPLAY_MODE_PLAIN, false, false,
                        false, false, 2, true);
    val_dump_value_full(secret.get(), 0, 2, DUMP_VAL_LOG, QORV_DISPLAY_MODE_JSON, false, false,
                        false, false, 2, true);
    note->flags = saved;
    EXPECT_EQ(cap.text().find("hunter2"), std::string::npos);
    // Seven letters show as four stars, so the length of the text stays hidden too.
    EXPECT_NE(cap.text().find("note ****"), std::string::npos);
}

}  // namespace
