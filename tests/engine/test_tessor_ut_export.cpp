// YAML export of a test suite, read back with PyYAML's safe_load (a YAML 1.1 loader):
// every key and value equals the records and the reply files without their first line.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_started.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_ut_export.h"
#include "test_support/log_check.h"

namespace {

using etest::EngineStarted;
namespace fs = std::filesystem;

// Prints every scalar of the document as "path value": "~" for null, "s:<hex>" for a
// string, the type's name for anything a loader turned into something else.
const char *const reader = R"(import sys, yaml
doc = yaml.safe_load(open(sys.argv[1], encoding='utf-8'))
out = []
def walk(v, p):
    if isinstance(v, dict):
        for k, x in v.items():
            if not isinstance(k, str):
                out.append(p + "/<key " + type(k).__name__ + ">")
                continue
            walk(x, p + "/" + k)
    elif isinstance(v, list):
        for i, x in enumerate(v):
            walk(x, p + "/" + str(i))
    elif v is None:
        out.append(p + " ~")
    elif isinstance(v, str):
        out.append(p + " s:" + v.encode('utf-8').hex())
    else:
        out.append(p + " " + type(v).__name__ + ":" + repr(v))
walk(doc, "")
with open(sys.argv[2], 'w') as f:
    f.write("\n".join(out) + "\n")
)";

// Gives two lowercase digits per byte, the same form as bytes.hex() in the reader script, so
// expected and read-back lines compare as plain text: "no" becomes "6e6f".
std::string hex(const std::string &text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes are taken as unsigned char because the UTF-8 text holds bytes above 127. Where
    // char is signed, 0xc3 would be negative and c >> 4 would index before the table.
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, so a missing result shows up as a failed comparison.
std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each record field gets a heap copy of its own, so it does not depend on the life of the
// std::string passed in. The text ends at its first NUL.
xmlChar *dup(const std::string &text) { return xml_strdup(X(text.c_str())); }

// The base class supplies root_ and server_cb_. The tests build suite records in memory with
// add_suite, export them to a file under root_ and compare what read_back returns.
class UnitTestExport : public EngineStarted {
protected:
    // The document as "path value" lines, read by PyYAML.
    std::string read_back(const fs::path &yaml) {
        const fs::path script = root_ / "reader.py";
        const fs::path out = root_ / "read.txt";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the script before python3 opens it.
        std::ofstream(script) << reader;
        // The shell splits this text, so the paths must hold no blanks or shell characters. 2>&1
        // puts a Python traceback next to the test's own output.
        const std::string cmd = "/usr/bin/python3 " + script.string() + " " + yaml.string() +
                                " " + out.string() + " 2>&1";
        const int rc = system(cmd.c_str());
        // read.txt is shared by all calls in a test. If the script stops before writing, the text
        // of an earlier call is still there, and this exit code check is what reveals it.
        EXPECT_EQ(rc, 0) << "PyYAML could not read " << yaml << ":\n" << read_file(yaml);
        return read_file(out);
    }

    tessor_ut_suite_t *add_suite(const std::string &name) {
        tessor_ut_suite_t *suite = new_suite();
        suite->name = dup(name);
        dlq_enque(suite, &server_cb_->ut_context.suiteQ);
        return suite;
    }
};

TEST_F(UnitTestExport, EveryValueReadsBackAsWritten) {
    // Names and values a YAML 1.1 loader would turn into numbers, booleans or null, or
    // that need quoting and escapes.
    const std::string suite_name = "yes";
    // Written without quotes, yes would load as True, ~ as None, the step name 1 as an integer,
    // and #lab as a comment that leaves null. The reader would print "bool:True" where "s:796573"
    // is expected.
    const std::string test_name = "~";
    // In a double-quoted YAML scalar \x starts a hex escape and in a plain one " #" starts a
    // comment, so this text survives only if the export quotes and escapes it.
    const std::string command = "sget /a[name=\"b c\"] \\x #y";
    tessor_ut_suite_t *suite = add_suite(suite_name);
    tessor_ut_test_t *test = new_test();
    test->name = dup(test_name);
    // Set on purpose although the expected description is null: the export writes the key but not
    // the text.
    test->description = dup("not exported");
    // The queue links the record itself, so the steps added to the test after this line are still
    // exported.
    dlq_enque(test, &suite->testQ);
    tessor_ut_step_t *recorded = new_step();
    recorded->name = dup("1");
    recorded->session_name = dup("#lab");
    recorded->command = dup(command);
    recorded->result_type = TESSOR_UT_RESULT_DATA;
    recorded->data_type = TESSOR_UT_DATA_MATCH;
    dlq_enque(recorded, &test->stepQ);
    // The second step has no session name, data type or recorded files. It covers the defaults:
    // null for the missing texts and "none" for the data type.
    tessor_ut_step_t *never = new_step();
    never->name = dup("2");
    never->command = dup("commit");
    never->result_type = TESSOR_UT_RESULT_ERROR;
    never->error_tag = dup("invalid-value");
    never->error_app_tag = dup("no");
    dlq_enque(new_result_error_info(X("bad-element")), &never->error_infoQ);
    dlq_enque(new_result_error_info(X("yes")), &never->error_infoQ);
    dlq_enque(never, &test->stepQ);

    // The export looks for recordings here. The directory has to exist before the files are
    // written, since ofstream does not create it.
    const fs::path dir = root_ / "home" / ".velorin" / "recordtest";
    fs::create_directories(dir);
    // The recordings of the first step are thus yes_~_1_req.xml and yes_~_1_record.xml. Step 2 has
    // none, so its request and result-data are expected as null.
    const std::string prefix = suite_name + "_" + test_name + "_1_";
    const std::string request = "<rpc message-id=\"1\">\n  <get/>\n</rpc>\n";
    // The long run of x would show a writer that folds lines, and the indented lines and the final
    // newline would show one that trims or reflows text.
    const std::string record = "<data>\n  <name>Grüße ✓ \"q\" \\ #</name>\n  <big>" +
                               std::string(5000, 'x') + "</big>\n</data>\n";
    std::ofstream(dir / (prefix + "req.xml")) << "<?xml version=\"1.0\"?>\n" << request;
    std::ofstream(dir / (prefix + "record.xml")) << "<?xml version=\"1.0\"?>\n" << record;

    // Queued before the first export, so the exact comparison below also proves that nothing but
    // the named suite is written.
    add_suite("empty");

    const fs::path out = root_ / "suite.yaml";
    ASSERT_EQ(tessor_ut_export(server_cb_, X(suite_name.c_str()), X(out.c_str())), STATUS_OK);
    const std::string s = " s:";
    const std::string step0 = "/tests/0/steps/0/";
    const std::string step1 = "/tests/0/steps/1/";
    // The lines stand in document order, because safe_load fills each dict in that order and walk
    // visits it so. Moving a key in the export fails the test although YAML gives mappings no
    // order.
    const std::vector<std::string> want = {
        "/tessor-export/plan" + s + hex("velorin"),
        "/tessor-export/suite" + s + hex(suite_name),
        "/tessor-export/class" + s + hex("tessorClient"),
        "/tessor-export/export-type" + s + hex("suite"),
        "/tessor-export/tags ~",
        "/servers/0/name" + s + hex("default"),
        "/servers/0/parameters ~",
        "/tests/0/test-name" + s + hex(test_name),
        "/tests/0/description ~",
        "/tests/0/tags ~",
        step0 + "step-name" + s + hex("1"),
        step0 + "session-name" + s + hex("#lab"),
        step0 + "command" + s + hex(command),
        step0 + "request" + s + hex(request),
        step0 + "result-type" + s + hex("data"),
        step0 + "result-data-type" + s + hex("data-match"),
        step0 + "result-error-tag ~",
        step0 + "result-error-apptag ~",
        step0 + "result-error-info ~",
        step0 + "result-data" + s + hex(record),
        step1 + "step-name" + s + hex("2"),
        step1 + "session-name ~",
        step1 + "command" + s + hex("commit"),
        step1 + "request ~",
        step1 + "result-type" + s + hex("error"),
        step1 + "result-data-type" + s + hex("none"),
        step1 + "result-error-tag" + s + hex("invalid-value"),
        step1 + "result-error-apptag" + s + hex("no"),
        step1 + "result-error-info/0" + s + hex("bad-element"),
        step1 + "result-error-info/1" + s + hex("yes"),
        step1 + "result-data ~",
    };
    std::string expected;
    for (const std::string &line : want) {
        expected += line + "\n";
    }
    EXPECT_EQ(read_back(out), expected) << read_file(out);

    // A suite without tests ends after the servers block.
    const fs::path empty = root_ / "empty.yaml";
    ASSERT_EQ(tessor_ut_export(server_cb_, X("empty"), X(empty.c_str())), STATUS_OK);
    const std::string got = read_back(empty);
    EXPECT_NE(got.find("/servers/0/parameters ~\n"), std::string::npos) << got;
    // The leading newline ties the match to the start of a line, that is, to a top-level tests
    // key.
    EXPECT_EQ(got.find("\n/tests"), std::string::npos) << got;
}

TEST_F(UnitTestExport, FailuresKeepTheOldFile) {
    add_suite("s");
    // The target exists with known text, so a failing export that had already truncated or
    // replaced it would be noticed.
    const fs::path out = root_ / "old.yaml";
    std::ofstream(out) << "old: text\n";
    struct case_t {
        const char *what;
        const char *suite;
        status_t res;
        const char *msg;
    };
    const case_t cases[] = {
        {"no suite name", nullptr, STATUS_MISSING_PARAMETER, "suite name to export is missing"},
        {"unknown suite", "nope", STATUS_OPERATION_FAILED, "suite 'nope' not found"},
    };
    for (const case_t &c : cases) {
        // A failing call logs two errors, first the cause and then a line naming the output file.
        // Both are announced before the call is made.
        vtest::expect_logged_error(c.msg);
        vtest::expect_logged_error("old.yaml' failed");
        EXPECT_EQ(tessor_ut_export(server_cb_, c.suite != nullptr ? X(c.suite) : nullptr,
                                   X(out.c_str())),
                  c.res)
            << c.what;
        EXPECT_EQ(read_file(out), "old: text\n") << c.what;
    }
    // Positive control: the same call with a loaded suite replaces the file.
    ASSERT_EQ(tessor_ut_export(server_cb_, X("s"), X(out.c_str())), STATUS_OK);
    EXPECT_NE(read_file(out), "old: text\n");
}

TEST_F(UnitTestExport, DefaultNameRefusesPathsInSuiteNames) {
    status_t res = STATUS_OK;
    // A null file name asks for the default one, built around the suite name; the empty string in
    // the loop below does the same. The result is a heap string that the caller frees.
    xmlChar *name = filespec_for_export(nullptr, X("lab"), &res);
    ASSERT_EQ(res, STATUS_OK);
    EXPECT_STREQ(reinterpret_cast<const char *>(name), "pemb_velorin_lab.yaml");
    free(name);
    // The three names cover a parent step with a separator, a separator alone, and a bare parent
    // directory that holds no separator.
    for (const char *bad : {"../x", "a/b", ".."}) {
        vtest::expect_logged_error(std::string("suite name '") + bad + "' cannot be part");
        EXPECT_EQ(filespec_for_export(X(""), X(bad), &res), nullptr) << bad;
        EXPECT_EQ(res, STATUS_INVALID_NAME) << bad;
    }
}

}  // namespace
