// File and buffer loaders: statuses for unreadable and missing files, raw-XML expansion.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "mgr/mgr_load.h"
#include "test_support/log_check.h"
#include <gtest/gtest.h>

namespace {

struct TempFile {
    std::string path;
    explicit TempFile(const std::string &text) {
        char tmpl[] = "/tmp/velorin-mgr-load-XXXXXX";
        int fd = mkstemp(tmpl);
        path = tmpl;
        ::close(fd);
        std::ofstream(path) << text;
    }
    ~TempFile() { std::remove(path.c_str()); }
};

TEST(Load, FileStatuses) {
    TempFile good("<?xml version=\"1.0\"?>\n<top xmlns=\"urn:t\"><a>1</a><b><c>x</c></b></top>\n");
    status_t res = 99;
    val_value_t *v = mgr_load_extern_file(X(good.path.c_str()), nullptr, &res);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(res, 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(val_name(v)), "top");
    EXPECT_EQ(val_child_cnt(v), 2u);
    val_free_value(v);

    const char *missing = "/tmp/velorin-mgr-load-does-not-exist.xml";
    EXPECT_EQ(mgr_load_extern_file(X(missing), nullptr, &res), nullptr);
    EXPECT_EQ(res, 212);
    EXPECT_EQ(mgr_load_extern_file_ex(X(missing), nullptr, 0, &res), nullptr);
    EXPECT_EQ(res, 212);
    res = 99;
    EXPECT_EQ(mgr_load_extern_file_ex3(X(missing), nullptr, false, false, true, &res), nullptr);
    EXPECT_EQ(res, 0);  // a missing record file is no error

    // Text that is no XML value: nothing, and the reader says why.
    TempFile bad("this is <not xml");
    vtest::expect_logged_error("XML input refused");
    EXPECT_EQ(mgr_load_extern_file_ex2(X(bad.path.c_str()), nullptr, false, false), nullptr);
    // An unreadable file is reported unless the caller falls back to raw XML.
    vtest::expect_logged_error(std::string("cannot read '") + missing + "'");
    EXPECT_EQ(mgr_load_extern_file_ex2(X(missing), nullptr, false, false), nullptr);
    EXPECT_EQ(mgr_load_extern_file_ex2(X(missing), nullptr, true, false), nullptr);
}

// use-rawxml keeps the file as the text it is; without it the file becomes a tree.
TEST(Load, UseRawXmlKeepsTheFileAsText) {
    const std::string content = "<y xmlns=\"urn:t\">1</y><!-- note --><z xmlns=\"urn:t\">2</z>";
    TempFile two("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + content);
    val_value_t *raw = mgr_load_extern_file_ex2(X(two.path.c_str()), nullptr, true, true);
    ASSERT_NE(raw, nullptr);
    ASSERT_TRUE(val_is_raw_xml(raw));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(val_get_extra(raw)->intern_buf)), "\n" + content);
    EXPECT_STREQ(reinterpret_cast<const char *>(val_name(raw)), "y");  // no object: the first element
    EXPECT_EQ(mgr_load_expand_rawxml(raw), 0);  // and a tree when asked for later
    EXPECT_EQ(val_child_cnt(raw), 2u);
    val_free_value(raw);

    TempFile one("<top xmlns=\"urn:t\"><a>1</a></top>");
    val_value_t *tree = mgr_load_extern_file_ex2(X(one.path.c_str()), nullptr, false, false);
    ASSERT_NE(tree, nullptr);
    EXPECT_FALSE(val_is_raw_xml(tree));
    val_free_value(tree);
    status_t res = 99;
    val_value_t *kept = mgr_load_extern_file_ex3(X(one.path.c_str()), nullptr, true, true, false, &res);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(res, 0);
    EXPECT_TRUE(val_is_raw_xml(kept));
    val_free_value(kept);
    res = 99;
    EXPECT_EQ(mgr_load_extern_file_ex3(X("/tmp/velorin-mgr-load-none.xml"), nullptr, true, true, true, &res), nullptr);
    EXPECT_EQ(res, 0);

    // What would break the message it is sent in is refused, with the reason.
    const struct {
        const char *text;
        const char *error;
    } refused[] = {
        {"this is <not xml", "is not well-formed XML"},
        {"<a>1</a></b>", "is not well-formed XML"},
        {"<a>&undefined;</a>", "is not well-formed XML"},
        {"<a/><!-- ]]>]]> -->", "end-of-message marker"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.text);
        TempFile f(c.text);
        vtest::expect_logged_error(c.error);
        res = 0;
        EXPECT_EQ(mgr_load_extern_file_ex3(X(f.path.c_str()), nullptr, true, true, false, &res), nullptr);
        EXPECT_NE(res, 0);
    }
}

TEST(Load, BufferAndRawExpansion) {
    status_t res = 99;
    val_value_t *v = mgr_load_xml_buffer(X("<x xmlns=\"urn:t\"><y>2</y></x>"), nullptr, &res);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(res, 0);
    val_free_value(v);

    // Raw content below a node, and a raw node holding its own element.
    for (const char *text : {"<y xmlns=\"urn:t\">1</y><z xmlns=\"urn:t\">2</z>",
                             "<config xmlns=\"urn:t\"><y>1</y><z>2</z></config>"}) {
        SCOPED_TRACE(text);
        val_value_t *raw = val_make_rawxml_value(X("config"), 0, X(text));
        ASSERT_NE(raw, nullptr);
        ASSERT_TRUE(val_is_raw_xml(raw));
        EXPECT_EQ(mgr_load_expand_rawxml(raw), 0);
        EXPECT_FALSE(val_is_raw_xml(raw));
        EXPECT_EQ(val_child_cnt(raw), 2u);
        val_free_value(raw);
    }
}

}  // namespace
