// The message reader: the markup guard's counts (what counts, what hides inside
// comments, CDATA and quoted values), and the envelope tree next to the value tree from
// one parse.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "rpc/xml_guard.h"
#include "rpc/xml_reader.h"

namespace {

// The index goes between the two parts, so the names differ: numbered(" a", "='1'", 2) gives "
// a0='1' a1='1'". Repeated attribute names would make the element malformed.
std::string numbered(const std::string &before, const std::string &after, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += before + std::to_string(i) + after;
    return out;
}

// A null or unnamed node gives "", so a missing node shows up as a failed comparison instead of a
// crash.
std::string name_of(const mgr_xml_node_t *n) { return n && n->name ? reinterpret_cast<const char *>(n->name) : ""; }

TEST(XmlGuard, CountsOnlyWhatAStartTagCarries) {
    struct Case {
        const char *name;
        std::string text;
        bool ok;
        const char *error;
    };
    // Exactly 1024 attributes, the most one element may carry; the refused case adds a single b to
    // it.
    const std::string lots = numbered(" a", "='1'", 1024);
    const std::string lots_dq = numbered(" a", "=\"1\"", 1024);
    // The scope rows stay under the limit for one element: five open elements with 1000
    // declarations each make 5000, above 4096. The same numbers pass when each element is closed
    // before the next one starts.
    const Case cases[] = {
        {"1024 attributes", "<e" + lots + "/>", true, ""},
        {"1025 attributes", "<e" + lots + " b='2'>", false, "more than 1024 attributes on one element"},
        {"1024 declarations", "<e" + numbered(" xmlns:p", "='u'", 1024) + ">", true, ""},
        {"1025 declarations", "<e xmlns='u'" + numbered(" xmlns:p", "='u'", 1024) + ">", false,
         "more than 1024 namespace declarations on one element"},
        {"declarations in scope", numbered("<e", numbered(" xmlns:p", "='u'", 1000) + ">", 5), false,
         "more than 4096 namespace declarations in scope"},
        {"closed elements leave the scope",
         numbered("<e", numbered(" xmlns:p", "='u'", 1000) + "/>", 5) +
             numbered("<f", numbered(" xmlns:q", "='u'", 1000) + "></f>", 5),
         true, ""},
        {"xmlns-like names are attributes", "<e" + numbered(" xmlnsx", "='1'", 1024) + ">", true, ""},
        {"markup inside values, comments, CDATA and PIs",
         "<e v='<a " + lots_dq + "' w=\"/>\"><!-- <x" + lots + "> --><![CDATA[<y" + lots + ">]]><?pi <z" + lots +
             "?></e>",
         true, ""},
        {"a long start tag", "<e v='" + std::string(2u << 20, 'v') + "'>", false, "a start tag longer than"},
        {"a long text is no tag", "<e>" + std::string(2u << 20, 't') + "</e>", true, ""},
        {"doctype", "<!DOCTYPE e><e/>", false, "document type declarations are not accepted"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each text is scanned whole and again in 7-byte pieces. "<![CDATA[" has 9 bytes, so in
        // the second pass it is split between calls and the guard must carry its state over.
        for (size_t piece : {c.text.size(), size_t{7}}) {
            mgr::XmlGuard g;
            bool ok = true;
            for (size_t i = 0; i < c.text.size() && ok; i += piece) {
                ok = g.scan(c.text.data() + i, std::min(piece, c.text.size() - i));
            }
            EXPECT_EQ(ok, c.ok) << g.error();
            // An accepted case has an empty expected error, which find() locates at 0 in any
            // string; for those rows the result above is the real check.
            EXPECT_NE(g.error().find(c.error), std::string::npos) << g.error();
        }
    }
}

TEST(XmlReader, EnvelopeTreeAndValueTreeFromOneParse) {
    const std::string nc = "urn:ietf:params:xml:ns:netconf:base:1.0";
    const std::string reply = "<rpc-reply xmlns='" + nc + "' message-id='9'>\n  <out xmlns='urn:x'>" +
                              std::string(3u << 20, 'o') +
                              "</out>\n  <data><big xmlns='urn:x'>many</big></data>\n  <ok/>\n</rpc-reply>";
    // Stays null until the value reader callback has run, which tells "never called" apart from a
    // wrong id.
    const std::string *seen_id = nullptr;
    std::string id;
    mgr::XmlReader rd(mgr::session_reader_limits(64u << 20));
    rd.set_envelope(true);
    rd.set_value_reader([&](const mgr_xml_node_t *top) {
        // The id is copied into a string that outlives the callback. The attribute has to be
        // there, because a std::string cannot be assigned from a null pointer.
        id = reinterpret_cast<const char *>(
            mgr_xml_get_attr(top, nullptr, reinterpret_cast<const xmlChar *>("message-id")));
        seen_id = &id;
        xml_rd_opts_t opts = mgr::session_value_opts(64u << 20);
        return xml_rd_new_events(nullptr, &opts, nullptr);
    });
    // Pieces of 4096 bytes make the 3 MiB leaf span hundreds of feed() calls.
    for (size_t i = 0; i < reply.size(); i += 4096) {
        ASSERT_EQ(rd.feed(reply.data() + i, std::min<size_t>(4096, reply.size() - i)), 0) << rd.error();
    }
    mgr_xml_node_t *root = nullptr;
    ASSERT_EQ(rd.finish(&root), 0) << rd.error();
    ASSERT_NE(seen_id, nullptr);
    EXPECT_EQ(id, "9");
    // The tree: <data> without content, <ok/>; the output leaf (past the kept-text limit)
    // is not in it.
    ASSERT_NE(root, nullptr);
    // The root counts too: rpc-reply, data and ok make 3.
    EXPECT_EQ(mgr_xml_count(root), 3u);
    EXPECT_EQ(name_of(root->first), "data");
    // The big element inside data belongs to the value tree only, which is checked below.
    EXPECT_EQ(root->first->first, nullptr);
    EXPECT_EQ(name_of(root->last), "ok");
    EXPECT_EQ(root->text, nullptr);
    status_t vres = 1;
    val_value_t *val = rd.take_value(&vres);
    ASSERT_NE(val, nullptr);
    val_value_t *out = val_get_first_child(val);
    ASSERT_NE(out, nullptr);
    // The value tree holds all 3145728 bytes of the leaf that the envelope tree leaves out.
    EXPECT_EQ(std::strlen(reinterpret_cast<const char *>(out->str)), 3u << 20);
    val_value_t *data = val_get_next_child(out);
    ASSERT_NE(data, nullptr);
    ASSERT_NE(val_get_first_child(data), nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(val_get_first_child(data)->str), "many");
    val_free_value(val);
    mgr_xml_free(root);
}

// A byte sequence libxml2 cannot convert fails the message and writes nothing on stderr.
TEST(XmlReader, UnconvertibleBytesFailQuietly) {
    // The length is given because the text starts with zero bytes; without it the string would end
    // up empty.
    const std::string text("\x00\x00\x00\x3c\x00\x00\x00\x61\xff\xff\xff\xff\x00\x00\x00\x3e", 16);
    // Output still buffered from earlier goes to the real stderr, so it is not counted below.
    std::fflush(stderr);
    int saved = dup(2);
    FILE *tmp = std::tmpfile();
    ASSERT_NE(tmp, nullptr);
    // Replacing descriptor 2 catches output written through stdio as well as direct writes to the
    // descriptor.
    dup2(fileno(tmp), 2);
    mgr::XmlReader rd;
    status_t res = rd.feed(text.data(), text.size());
    mgr_xml_node_t *root = nullptr;
    // The failure may surface in either call, so finish() runs only when feed() took the bytes.
    if (res == 0) res = rd.finish(&root);
    // Flushed before descriptor 2 is put back; text left in the buffer would otherwise miss the
    // temporary file and the count.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fseek(tmp, 0, SEEK_END);
    long written = std::ftell(tmp);
    std::fclose(tmp);
    EXPECT_NE(res, 0);
    EXPECT_FALSE(rd.error().empty());
    EXPECT_EQ(written, 0);
    mgr_xml_free(root);
}

}  // namespace
