// XML reading and writing of value trees: round trips over a table of shapes, tolerant
// reading of unknown data, refused input, chunked feeding, files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qorv/conf.h"
#include "qorv/json_rd.h"
#include "qorv/json_wr.h"
#include "qorv/val.h"
#include "qorv/val_util.h"
#include "qorv/xml_rd.h"
#include "qorv/xml_wr.h"
#include "test_support/log_check.h"
#include "test_val_env.h"

using namespace valtest;

namespace {

// Makes the test namespace the default, so the bodies need prefixes or an xmlns of their own only
// for other namespaces.
const char *kTopOpen = "<top xmlns=\"urn:velorin:test:val\">";

std::string in_top(const std::string &body) { return kTopOpen + body + "</top>"; }

// One body to place inside the top element. The round trip test stops after XML for a shape that
// is not named, since the other two formats have no module name to write for it.
struct Shape {
    const char *what;
    std::string body;
    bool named;   // every namespace has a module name (needed by JSON and config text)
};

// The table is built on the first call and shared after that. Other tests pick entries by position
// (0, 4, 6, 10 and 14), so inserting or reordering shapes changes what those tests cover; add new
// ones at the end.
const std::vector<Shape> &shapes() {
    // The count -9007199254740993 is one beyond 2 to the power 53, so a double cannot hold it
    // exactly. It would come back changed if a reader or writer passed it through floating point.
    static const std::vector<Shape> s = {
        {"list with keys",
         "<item><id>1</id><sub>a</sub><descr>d</descr></item>"
         "<item><id>2</id><sub>b</sub><opts><depth>3</depth></opts></item>",
         true},
        {"leaf-lists", "<tags>a</tags><tags>b c</tags><ports>80</ports><ports>443</ports>", true},
        {"choice members", "<tcp-port>22</tcp-port><tcp-host>h</tcp-host>", true},
        {"empty leaf and presence container", "<flag/><item><id>9</id><sub>z</sub><opts/></item>",
         true},
        {"identityrefs",
         "<pet xmlns:a=\"urn:velorin:test:val-aug\">a:bird</pet>"
         "<ext xmlns=\"urn:velorin:test:val-aug\"><kind xmlns:q=\"urn:velorin:test:val\">q:cat</kind></ext>",
         true},
        {"identityref in the default namespace", "<pet>dog</pet>", true},
        {"instance-identifier",
         "<target xmlns:x=\"urn:velorin:test:val\" xmlns:y=\"urn:velorin:test:val-aug\">"
         "/x:top/x:item[x:id='1'][x:sub='a/b']/y:ext</target>",
         true},
        {"unions", "<mixed>auto</mixed>", true},
        {"union number", "<mixed>-12</mixed>", true},
        {"numbers and bits",
         "<count>-9007199254740993</count><small>-5</small><ratio>0.5</ratio><level>7</level>"
         "<enabled>false</enabled><color>blue</color><perms>write read</perms><blob>AAEC</blob>",
         true},
        {"anydata", "<extra><cfg xmlns=\"urn:velorin:test:val\"><a>1</a><a>2</a><b/></cfg></extra>",
         true},
        {"typed data inside anydata",
         "<extra><top><note>inner</note><count>3</count></top></extra>", true},
        {"unknown element of a known namespace", "<bogus><deeper>x</deeper></bogus>", true},
        {"unknown namespace", "<mystery xmlns=\"urn:velorin:unknown\"><a>1</a><a>2</a></mystery>",
         false},
        {"escaped text",
         "<note>a &amp; b &lt;c&gt; \"q\" 'r' ]]&gt; \xc3\xa9\xe2\x82\xac</note>", true},
        {"cdata and white space", "<note><![CDATA[<raw> & ]]>  x  </note>", true},
        {"augmented container", "<ext xmlns=\"urn:velorin:test:val-aug\"><x>-3</x></ext>", true},
        {"state data", "<state><uptime>100</uptime></state>", true},
    };
    return s;
}

class XmlValTest : public ValTest {
protected:
    // The caller owns the tree that is returned. r starts at 99, so a status the reader did not
    // set cannot pass for success, and res may be left out by callers that look at the tree alone.
    val_value_t *parse(const std::string &doc, status_t *res = nullptr,
                       obj_template_t *obj = nullptr) {
        status_t r = 99;
        val_value_t *v = xml_parse_buffer_one(doc.data(), doc.size(), obj, &r);
        if (res) {
            *res = r;
        }
        return v;
    }
    // EXPECT is used because ASSERT needs a function that returns void. A failed write therefore
    // still reaches the lines below, where a null buffer is replaced by an empty string.
    std::string write(const val_value_t *v, int32_t indent = 0, bool withns = true) {
        xmlChar *buf = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(xml_wr_buff(v, nullptr, false, withns, true, false, 0, indent, &buf, &len), 0);
        std::string s(buf ? reinterpret_cast<char *>(buf) : "", len);
        std::free(buf);
        return s;
    }
    // Same ownership as in write: the buffer is copied into a std::string and then freed here.
    std::string write_json(const val_value_t *v, int32_t indent = 2) {
        xmlChar *buf = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(json_wr_buff(v, 0, indent, true, false, &buf, &len), 0);
        std::string s(buf ? reinterpret_cast<char *>(buf) : "", len);
        std::free(buf);
        return s;
    }
};

// XML -> value -> XML -> value compares equal, and the second writing is the same text;
// the same value through JSON and through configuration text compares equal too.
TEST_F(XmlValTest, RoundTripsOverShapes) {
    for (const auto &sh : shapes()) {
        SCOPED_TRACE(sh.what);
        status_t res;
        ValPtr v1(parse(in_top(sh.body), &res));
        ASSERT_NE(v1.get(), nullptr);
        EXPECT_EQ(res, 0);
        EXPECT_EQ(v1.get()->obj, top);
        std::string x1 = write(v1.get());
        ValPtr v2(parse(x1, &res));
        ASSERT_NE(v2.get(), nullptr) << x1;
        EXPECT_EQ(val_compare(v1.get(), v2.get()), 0) << x1;
        // Compared with the first writing and not with the input, whose spelling need not come
        // back: prefixes, for example, are chosen by the writer.
        EXPECT_EQ(write(v2.get()), x1);
        // Pretty printing adds only ignorable white space.
        ValPtr v3(parse(write(v1.get(), 3)));
        ASSERT_NE(v3.get(), nullptr);
        EXPECT_EQ(val_compare(v1.get(), v3.get()), 0) << write(v1.get(), 3);
        if (!sh.named) {
            continue;
        }
        std::string j1 = write_json(v1.get());
        ValPtr j(json_parse_buffer(j1.data(), j1.size(), nullptr, &res));
        ASSERT_NE(j.get(), nullptr) << j1;
        EXPECT_EQ(res, 0) << j1;
        EXPECT_EQ(val_compare(v1.get(), j.get()), 0) << j1;
        // Writing the value read from JSON must give the same JSON, which also covers details that
        // the value comparison may not look at.
        EXPECT_EQ(write_json(j.get()), j1);
        xmlChar *text = conf_write_val_text(v1.get(), 0, 2, false);
        ASSERT_NE(text, nullptr);
        ValPtr c(val_new_value());
        // The configuration reader fills a value made by the caller instead of returning one, so
        // that value must be tied to the top object before the text is read.
        val_init_from_template(c.get(), top);
        EXPECT_EQ(conf_parse_val_from_buffer(text, xml_strlen(text), X("shape"), c.get(), false), 0);
        EXPECT_EQ(val_compare(v1.get(), c.get()), 0) << text;
        std::free(text);
    }
}

TEST_F(XmlValTest, SchemaShapesNodes) {
    // The id is written "01" on purpose: it must be stored as the number 1.
    ValPtr v(parse(in_top("<item><id>01</id><sub>a</sub></item><flag/><pet>cat</pet>"
                          "<bogus>1</bogus><extra><q>1</q></extra>")));
    ASSERT_NE(v.get(), nullptr);
    val_value_t *item = val_find_child(v.get(), nullptr, X("item"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->btyp, QORV_BT_LIST);
    // The key index is built when first asked for, not while reading.
    EXPECT_TRUE(dlq_empty(&val_get_extra(item)->indexQ));
    // The keys are id and sub.
    EXPECT_EQ(dlq_count(val_get_index(item)), 2u);
    EXPECT_EQ(val_get_u32(val_find_child(item, nullptr, X("id"))), 1u);
    EXPECT_TRUE(val_is_empty_type(val_find_child(v.get(), nullptr, X("flag"))));
    // "cat" has no prefix, so it resolves in the default namespace, that of the test module.
    EXPECT_EQ(val_find_child(v.get(), nullptr, X("pet"))->idref_nsid, nsid);
    val_value_t *bogus = val_find_child(v.get(), nullptr, X("bogus"));
    ASSERT_NE(bogus, nullptr);
    // An element the schema does not know keeps its place and its text, but as a string marked
    // unknown.
    EXPECT_TRUE(val_is_unknown(bogus));
    EXPECT_EQ(bogus->btyp, QORV_BT_STRING);
    EXPECT_EQ(S(bogus->str), "1");
    val_value_t *extra = val_find_child(v.get(), nullptr, X("extra"));
    EXPECT_EQ(extra->btyp, QORV_BT_ANYDATA);
    // The schema of top has no q either, but anydata may hold such content, so it is not marked
    // unknown.
    EXPECT_FALSE(val_is_unknown(val_get_first_child(extra)));
    EXPECT_NE(vtest::logged_text().find("Warning: unknown element 'bogus'"), std::string::npos);
}

// The content of an anyxml object that names a node below the top of its module is
// warned of (a config or filter must hold top-level nodes), unless it is placed later (an
// edit's value for its target): then it is kept as written, without a warning, since only
// where it is placed is it known what it stands for. There the elements the node's schema
// knows pass, in the default namespace or by prefix, and the others are warned of and kept.
TEST_F(XmlValTest, AnyxmlContentIsCheckedWhereItIsPlaced) {
    obj_template_t *item = child(top, "item");
    obj_template_t *raw = child(top, "raw");
    ASSERT_NE(item, nullptr);
    ASSERT_NE(raw, nullptr);
    const std::string vt = "xmlns=\"urn:velorin:test:val\"";
    {
        // Text logged earlier could otherwise satisfy the search for the warning below.
        vtest::clear_logged_text();
        ValPtr v(parse("<item " + vt + "><id>1</id></item>", nullptr, raw));
        ASSERT_NE(v.get(), nullptr);
        EXPECT_NE(vtest::logged_text().find("Warning: unknown element 'item'"), std::string::npos)
            << vtest::logged_text();
    }
    // The other options keep their zero values, as in the limits test further down.
    xml_rd_opts_t placed{};
    placed.placed_later = true;
    const struct {
        const char *what;
        std::string xml;
        std::vector<std::string> unknown;   // the elements warned of, in order
    } cases[] = {
        {"default namespace",
         "<item " + vt + "><id>1</id><sub>a</sub><opts><depth>3</depth></opts></item>", {}},
        {"prefixed",
         "<v:item xmlns:v=\"urn:velorin:test:val\"><v:id>1</v:id><v:sub>a</v:sub></v:item>",
         {}},
        {"unknown elements at two levels",
         "<item " + vt + "><id>1</id><bogus>x</bogus><opts><nope/></opts></item>",
         {"bogus", "nope"}},
        {"a known name in another namespace",
         "<item " + vt + "><id xmlns=\"urn:velorin:unknown\">2</id></item>", {"id"}},
        {"an element inside a leaf", "<item " + vt + "><descr><b>x</b></descr></item>", {"b"}},
        {"the node itself in another namespace",
         "<item xmlns=\"urn:velorin:unknown\"><id>1</id></item>", {"item"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vtest::clear_logged_text();
        status_t res = 99;
        ValPtr v(xml_parse_buffer_one_opts(c.xml.data(), c.xml.size(), raw, &placed, &res));
        ASSERT_NE(v.get(), nullptr);
        EXPECT_EQ(res, STATUS_OK);
        // Until the value is placed it is tied to no schema object; the element's name alone does
        // not decide what it is.
        EXPECT_EQ(v.get()->obj, nullptr);
        EXPECT_EQ(vtest::logged_text().find("Warning"), std::string::npos)
            << vtest::logged_text();
        // The result is the number of elements warned of. In the case with two levels that is 2:
        // bogus directly in the item and nope inside opts.
        EXPECT_EQ(xml_rd_check_placed(v.get(), item), c.unknown.size());
        const std::string log = vtest::logged_text();
        size_t at = 0;
        for (const std::string &name : c.unknown) {
            // Each search starts at the previous hit, so the warnings must come in document order.
            // After a miss, at is npos and the later names fail too.
            at = log.find("\nWarning: unknown element '" + name + "' (namespace '", at);
            EXPECT_NE(at, std::string::npos) << log;
        }
        if (c.unknown.empty()) {
            EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
        }
        // Kept as written.
        for (const std::string &name : c.unknown) {
            // The closing bracket is left out of the pattern because attributes such as xmlns may
            // follow the name.
            EXPECT_NE(write(v.get()).find("<" + name), std::string::npos) << write(v.get());
        }
    }
}

TEST_F(XmlValTest, WriterDeclaresNamespacesWhereNeeded) {
    // An identity of another module is written with a prefix bound for it; one of the
    // element's own namespace (the default in effect) goes bare, which servers that read
    // it as text and those that resolve it both take.
    ValPtr v(parse(in_top("<pet xmlns:zz=\"urn:velorin:test:val-aug\">zz:bird</pet>"
                          "<ext xmlns=\"urn:velorin:test:val-aug\"><x>3</x></ext>"
                          "<note>&lt;&amp;&gt;\"</note>")));
    ASSERT_NE(v.get(), nullptr);
    // The input prefix zz is gone: the value keeps the namespace, and the writer uses va for it.
    // The declaration is put on the pet element, where it is needed.
    EXPECT_EQ(write(v.get()),
              "<top xmlns=\"urn:velorin:test:val\"><pet xmlns:va=\"urn:velorin:test:val-aug\">"
              "va:bird</pet><ext xmlns=\"urn:velorin:test:val-aug\"><x>3</x></ext>"
              "<note>&lt;&amp;&gt;\"</note></top>");
    // With namespaces turned off the identity keeps its prefix, but nothing declares va, so this
    // form cannot be resolved by the text alone.
    EXPECT_EQ(write(v.get(), 2, false),
              "<top>\n  <pet>va:bird</pet>\n  <ext>\n    <x>3</x>\n  </ext>\n"
              "  <note>&lt;&amp;&gt;\"</note>\n</top>\n");
    // The prefix p stands for the default namespace in effect, so it is redundant and goes when
    // written.
    ValPtr own(parse(in_top("<pet xmlns:p=\"urn:velorin:test:val\">p:dog</pet>")));
    ASSERT_NE(own.get(), nullptr);
    EXPECT_EQ(write(own.get()), "<top xmlns=\"urn:velorin:test:val\"><pet>dog</pet></top>");

    // A node without namespace below one with a namespace undeclares the default; a
    // prefix already bound to another namespace is not reused.
    ValPtr w(parse("<a xmlns=\"urn:velorin:x\"><b xmlns=\"\">1</b></a>"));
    ASSERT_NE(w.get(), nullptr);
    EXPECT_EQ(write(w.get()), "<a xmlns=\"urn:velorin:x\"><b xmlns=\"\">1</b></a>");
    // The value holds a quote, a less-than sign and a newline. The newline must be written as
    // &#10;, because an XML parser turns a plain line break inside an attribute into a space.
    ASSERT_EQ(val_add_meta(w.get(), xmlns_nc_id(), X("operation"), X("a\"<\n")), 0);
    EXPECT_EQ(write(w.get()),
              "<a xmlns=\"urn:velorin:x\" xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\" "
              "nc:operation=\"a&quot;&lt;&#10;\"><b xmlns=\"\">1</b></a>");
}

TEST_F(XmlValTest, WriterOptions) {
    ValPtr v(parse(in_top("<note>n</note><state><uptime>1</uptime></state>")));
    ASSERT_NE(v.get(), nullptr);
    xml_attrs_t attrs;
    xml_init_attrs(&attrs);
    ASSERT_EQ(xml_add_attr(&attrs, 0, X("message-id"), X("101")), 0);
    // An attribute with a namespace needs a prefix even where that namespace is the default, so
    // the writer has to add the nc declaration to the element.
    ASSERT_EQ(xml_add_attr(&attrs, xmlns_nc_id(), X("x"), X("<")), 0);
    xmlChar *buf = nullptr;
    uint32_t len = 0;
    // Extra attributes on the top element; config=false nodes left out on request.
    ASSERT_EQ(xml_wr_buff(v.get(), &attrs, true, true, false, true, 0, 0, &buf, &len), 0);
    // The state container is missing because it is config=false. The added attributes follow the
    // namespace declarations in the order in which they were added.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), len),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<top xmlns=\"urn:velorin:test:val\" "
              "xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"101\" "
              "nc:x=\"&lt;\"><note>n</note></top>");
    std::free(buf);
    // The list belongs to the test, and is cleaned once the write that uses it is over.
    xml_clean_attrs(&attrs);
    // Through an output function that gives up: the write stops with 103.
    auto refuse = [](void *, const char *, size_t) { return false; };
    EXPECT_EQ(xml_wr_cb(v.get(), nullptr, false, true, false, false, 0, 0, refuse, nullptr), 103);
}

TEST_F(XmlValTest, ControlCharactersCannotBreakTheDocument) {
    status_t res;
    // The value is made from a string, as no XML 1.0 document can carry the character U+0001, not
    // even as a character reference.
    ValPtr note(val_make_simval_obj(child(top, "note"), X("a\x01z"), &res));
    std::string x = write(note.get());
    // The bytes EF BF BD are U+FFFD, the replacement character. The original character is lost,
    // but the document can be read again.
    EXPECT_EQ(x, "<note xmlns=\"urn:velorin:test:val\">a\xEF\xBF\xBDz</note>");
    ValPtr back(parse(x));
    EXPECT_NE(back.get(), nullptr);
}

TEST_F(XmlValTest, AttributesAreKept) {
    ValPtr v(parse(in_top("<note xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\" "
                          "nc:operation=\"delete\" plain=\"a&amp;b\" xml:lang=\"en\"/>")));
    ASSERT_NE(v.get(), nullptr);
    val_value_t *note = val_find_child(v.get(), nullptr, X("note"));
    ASSERT_NE(note, nullptr);
    // The operation attribute is also turned into a number on the node, 4 for delete, besides
    // being kept as an attribute.
    EXPECT_EQ(note->editop, 4);
    EXPECT_EQ(S(val_find_meta(note, xmlns_nc_id(), X("operation"))->str), "delete");
    // Namespace id 0 stands for none: an attribute without a prefix does not take the default
    // namespace of its element. The entity is stored decoded.
    EXPECT_EQ(S(val_find_meta(note, 0, X("plain"))->str), "a&b");
    ValPtr back(parse(write(v.get())));
    ASSERT_NE(back.get(), nullptr);
    val_value_t *n2 = val_find_child(back.get(), nullptr, X("note"));
    EXPECT_EQ(n2->editop, 4);
    EXPECT_NE(val_find_meta(n2, 0, X("plain")), nullptr);
    // The xml prefix is bound by the XML standard itself, so the input uses it without a
    // declaration and it must still be found after the second reading.
    EXPECT_NE(val_find_meta(n2, xmlns_xml_id(), X("lang")), nullptr);
}

// The readers keep a leaf's text in the leaf's own block, so the leaf moves once read:
// every link to it (siblings, key index, its attributes) must follow, and later
// changes, copies and removals must treat that text as part of the node.
TEST_F(XmlValTest, LeavesWithTheirTextInTheirBlockStayLinked) {
    const std::string body = "<item><id note=\"k\">01</id><sub>a</sub><descr>d</descr></item>";
    ValPtr x(parse(in_top(body)));
    ASSERT_NE(x.get(), nullptr);
    std::string j1 = write_json(x.get());
    status_t res = 99;
    ValPtr j(json_parse_buffer(j1.data(), j1.size(), nullptr, &res));
    ASSERT_NE(j.get(), nullptr) << j1;
    // The same checks run on the tree from the XML reader and on the one from the JSON reader, as
    // both place leaf text this way.
    for (val_value_t *top_val : {x.get(), j.get()}) {
        SCOPED_TRACE(top_val == x.get() ? "xml" : "json");
        val_value_t *item = val_find_child(top_val, nullptr, X("item"));
        ASSERT_NE(item, nullptr);
        val_value_t *id = val_find_child(item, nullptr, X("id"));
        val_value_t *sub = val_find_child(item, nullptr, X("sub"));
        ASSERT_TRUE(id && sub);
        EXPECT_TRUE(id->flags & VAL_FL_STR_INNODE);
        // "01" was read, yet the stored text is "1", the normal form of the number.
        EXPECT_EQ(S(id->str), "1");
        EXPECT_EQ(id->parent, item);
        EXPECT_EQ(val_get_next_child(id), sub);
        EXPECT_EQ(val_get_prev_child(sub), id);
        if (top_val == x.get()) {
            val_value_t *note = val_find_meta(id, 0, X("note"));
            ASSERT_NE(note, nullptr);
            EXPECT_EQ(note->parent, id);
        }
        // Asking for the index here also builds it; the direct looks at indexQ after the removal
        // depend on that.
        auto *ix = static_cast<const val_index_t *>(dlq_firstEntry(val_get_index(item)));
        ASSERT_NE(ix, nullptr);
        // An index entry made for the old address of the leaf would point to freed memory.
        EXPECT_EQ(ix->val, id);
        ValPtr copy(val_clone(item));
        ASSERT_NE(copy.get(), nullptr);
        EXPECT_EQ(val_compare(copy.get(), item), 0);
        // The copy's text is its own, never the original's block.
        const val_value_t *copy_id = val_find_child(copy.get(), nullptr, X("id"));
        EXPECT_NE(copy_id->str, id->str);
        // A copy may keep its text in its own block or outside it. If the flag is set, the text
        // must start right behind the copied node, which is the address copy_id + 1.
        EXPECT_TRUE(!(copy_id->flags & VAL_FL_STR_INNODE) ||
                    copy_id->str == reinterpret_cast<const xmlChar *>(copy_id + 1));
        // A longer text replaces the one in the block.
        const std::string longer(300, 'z');
        // The new text of 300 bytes does not go into the block, so str must point elsewhere and
        // the flag must go; a flag left behind would make later code take the text for part of the
        // node.
        EXPECT_EQ(val_set_simval(sub, X(longer.c_str())), 0);
        EXPECT_EQ(S(sub->str), longer);
        EXPECT_FALSE(sub->flags & VAL_FL_STR_INNODE);
        // The leaf is freed while still linked in the item, so the call has to unlink it as well.
        // id must not be used after this.
        val_free_value(id);   // the key index drops it and keeps the other key
        // Read directly, because val_get_index might build a new index and so hide an entry that
        // had not been dropped.
        ASSERT_EQ(dlq_count(&val_get_extra(item)->indexQ), 1u);
        EXPECT_EQ(static_cast<val_index_t *>(dlq_firstEntry(&val_get_extra(item)->indexQ))->val,
                  sub);
    }
}

// One document to refuse and the status it must give: 213 where the text itself is not accepted,
// 277 for nesting that is too deep.
struct BadDoc {
    const char *what;
    std::string doc;
    status_t res;
};

// Refused input: a clear logged error, no tree, no crash.
TEST_F(XmlValTest, MalformedInputIsRefused) {
    // 600 nested elements with matching end tags are well formed, so only the depth can be the
    // reason for refusing them.
    std::string deep;
    for (int i = 0; i < 600; ++i) {
        deep += "<a>";
    }
    for (int i = 0; i < 600; ++i) {
        deep += "</a>";
    }
    // The truncated document ends right after the start tag of note: the opening of top has 34
    // characters and "<note>" has 6, which makes the 40 that are kept. The dtd case is refused as
    // a whole, so its entity is not expanded.
    const BadDoc cases[] = {
        {"truncated", in_top("<note>a</note>").substr(0, 40), 213},
        {"bad utf-8", in_top("<note>\xff\xfe</note>"), 213},
        {"unbound prefix", "<x:top/>", 213},
        {"mismatched end tag", "<top><note>a</top></note>", 213},
        {"dtd", "<!DOCTYPE top [<!ENTITY a \"b\">]><top>&a;</top>", 213},
        {"two top elements", "<a/><b/>", 213},
        {"empty input", "", 213},
        {"deep nesting", deep, 277},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vtest::expect_logged_error("XML input refused");
        status_t res = 0;
        val_value_t *v = parse(c.doc, &res);
        EXPECT_EQ(v, nullptr);
        // v is null when the test passes; the call matters when a tree came back after all, which
        // would leak.
        val_free_value(v);
        EXPECT_EQ(res, c.res);
    }
}

TEST_F(XmlValTest, LimitsAreConfigurable) {
    xml_rd_opts_t opts{};
    // The note below holds 100 characters, well over this limit.
    opts.max_text = 16;
    status_t res;
    xml_rd_t *rd = xml_rd_new(nullptr, &opts, &res);
    ASSERT_NE(rd, nullptr);
    std::string doc = in_top("<note>" + std::string(100, 'x') + "</note>");
    EXPECT_EQ(xml_rd_feed(rd, doc.data(), doc.size()), 259);
    vtest::expect_logged_error("longer than 16 bytes");
    val_value_t *v = nullptr;
    // The status of the failed feed stays with the reader: finishing gives it again and hands out
    // no tree. The reader itself must still be freed.
    EXPECT_EQ(xml_rd_finish(rd, &v), 259);
    EXPECT_EQ(v, nullptr);
    xml_rd_free(rd);

    // Clears the text limit as well, so that the second part tests the total alone. The document
    // has 153 bytes against the 10 allowed.
    opts = {};
    opts.max_total = 10;
    rd = xml_rd_new(nullptr, &opts, &res);
    EXPECT_EQ(xml_rd_feed(rd, doc.data(), doc.size()), 259);
    vtest::expect_logged_error("document longer than 10 bytes");
    EXPECT_EQ(xml_rd_finish(rd, &v), 259);
    xml_rd_free(rd);
}

// Value problems keep the document: the nodes are marked and the status tells.
TEST_F(XmlValTest, ValueProblemsAreMarkedNotFatal) {
    // Keys are compared by value, so "1" and "01" are duplicates, and the order of the keys inside
    // an entry makes no difference. Entries that differ in one key are distinct. A wrong namespace
    // gives status 0, because an unknown element is only warned of. node is null where no single
    // child is looked up by name.
    struct Case {
        const char *what;
        std::string body;
        status_t res;
        const char *node;
    } cases[] = {
        {"invalid number", "<count>x</count>", 241, "count"},
        {"duplicate keys",
         "<item><id>1</id><sub>a</sub></item><item><id>01</id><sub>a</sub></item>", 224, nullptr},
        {"duplicate keys in another order",
         "<item><sub>a</sub><id>1</id></item><item><id>1</id><sub>a</sub></item>", 224, nullptr},
        {"entries apart by their second key",
         "<item><id>1</id><sub>a</sub></item><item><id>1</id><sub>b</sub></item>", 0, nullptr},
        {"missing key", "<item><id>1</id></item>", 306, "item"},
        {"wrong namespace", "<note xmlns=\"urn:velorin:wrong\">x</note>", 0, nullptr},
        {"unknown identity", "<pet>rock</pet>", 258, "pet"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        status_t res;
        ValPtr v(parse(in_top(c.body), &res));
        ASSERT_NE(v.get(), nullptr);
        EXPECT_EQ(res, c.res);
        if (c.node) {
            // The status of the whole document repeats the one marked on the node, so a caller can
            // find the cause from the tree.
            EXPECT_EQ(val_find_child(v.get(), nullptr, X(c.node))->res, c.res);
        }
    }
    // The duplicate is the second entry; the wrongly qualified node is kept, unknown.
    ValPtr d(parse(in_top("<item><id>1</id><sub>a</sub></item><item><id>1</id><sub>a</sub></item>")));
    val_value_t *first = val_find_child(d.get(), nullptr, X("item"));
    EXPECT_EQ(first->res, 0);
    // The first entry stays valid and the repeated one carries the mark.
    EXPECT_EQ(val_child_next_same(first)->res, 224);
    ValPtr w(parse(in_top("<note xmlns=\"urn:velorin:wrong\">x</note>")));
    val_value_t *n = val_get_first_child(w.get());
    EXPECT_TRUE(val_is_unknown(n));
    EXPECT_EQ(S(n->str), "x");
}

// A leaf holds text only: an element inside one (a hostile or broken peer) is dropped with
// its content and a warning, and the leaf keeps its value and number, and no children.
TEST_F(XmlValTest, ElementsInsideALeafAreDropped) {
    // The log is searched below both for a message and for the absence of one, so it must hold
    // text from this test alone.
    vtest::clear_logged_text();
    status_t res;
    // The dropped element stands after the text in each leaf, and x holds a nested element and a
    // comment, so the reader must skip to the matching end tag before the leaf goes on.
    ValPtr v(parse(in_top("<count>5<x><y>1</y><!-- c --></x></count><enabled>true<b/></enabled>"
                          "<item><id>7<junk>j</junk></id><sub>a</sub></item><small>-5</small>"),
                   &res));
    ASSERT_NE(v.get(), nullptr);
    EXPECT_EQ(res, 0);
    val_value_t *count = val_find_child(v.get(), nullptr, X("count"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->inum, 5);
    EXPECT_EQ(val_get_first_child(count), nullptr);
    EXPECT_EQ(val_child_cnt(count), 0u);
    EXPECT_TRUE(val_find_child(v.get(), nullptr, X("enabled"))->boo);
    val_value_t *item = val_find_child(v.get(), nullptr, X("item"));
    EXPECT_EQ(val_find_child(item, nullptr, X("id"))->unum, 7u);
    EXPECT_EQ(val_find_child(v.get(), nullptr, X("small"))->inum, -5);
    // The output equals the input without the inner elements, so nothing of them is left in the
    // tree.
    EXPECT_EQ(write(v.get()), in_top("<count>5</count><enabled>true</enabled>"
                                     "<item><id>7</id><sub>a</sub></item><small>-5</small>"));
    const std::string log = vtest::logged_text();
    EXPECT_NE(log.find("element 'x' inside leaf 'count' dropped"), std::string::npos) << log;
    // One warning covers the dropped element with its content, so y inside x is not named. This
    // keeps a large dropped part from filling the log.
    EXPECT_EQ(log.find("'y'"), std::string::npos) << log;
    // Copies, compares and frees see the same leaves.
    ValPtr c(val_clone(v.get()));
    EXPECT_EQ(val_compare(v.get(), c.get()), 0);
}

TEST_F(XmlValTest, ChunkedFeedingEqualsWholeDocument) {
    // The chosen bodies hold list keys, prefixed identities, entities with multi-byte characters,
    // and anydata. With a step of 1, pieces end inside tags, entities and characters, so the
    // reader must carry each of these over to the next call.
    std::string doc = "<?xml version=\"1.0\"?>\n" + in_top(shapes()[0].body + shapes()[4].body +
                                                            shapes()[14].body + shapes()[10].body);
    ValPtr whole(parse(doc));
    ASSERT_NE(whole.get(), nullptr);
    for (size_t step : {size_t(1), size_t(7), size_t(64)}) {
        SCOPED_TRACE(step);
        status_t res;
        xml_rd_t *rd = xml_rd_new(nullptr, nullptr, &res);
        ASSERT_NE(rd, nullptr);
        for (size_t i = 0; i < doc.size(); i += step) {
            // The last piece is usually shorter than the step; the minimum keeps the read inside
            // the document.
            ASSERT_EQ(xml_rd_feed(rd, doc.data() + i, std::min(step, doc.size() - i)), 0);
        }
        val_value_t *v = nullptr;
        EXPECT_EQ(xml_rd_finish(rd, &v), 0);
        // The reader is freed before the tree is used, so the tree may not depend on the reader's
        // memory.
        xml_rd_free(rd);
        ValPtr got(v);
        ASSERT_NE(got.get(), nullptr);
        EXPECT_EQ(val_compare(whole.get(), got.get()), 0);
    }
}

// Malformed UTF-8 split between two pieces must not slip into a value.
TEST_F(XmlValTest, BadUtf8SplitAcrossPiecesIsRefused) {
    // C1 85 is an overlong coding of the letter E, which UTF-8 forbids. Seven bytes come before
    // it, so with pieces of 2 bytes C1 ends the fourth piece and 85 begins the fifth. Changing the
    // text before it would move the split.
    const std::string doc = "<a><b>x\xC1\x85y</b></a>";
    status_t res;
    xml_rd_t *rd = xml_rd_new(nullptr, nullptr, &res);
    ASSERT_NE(rd, nullptr);
    for (size_t i = 0; i < doc.size(); i += 2) {
        // Either feeding or finishing may notice the bad bytes. The loop stops at the first
        // refusal, and the checks below hold in both cases.
        if (xml_rd_feed(rd, doc.data() + i, std::min<size_t>(2, doc.size() - i)) != 0) {
            break;
        }
    }
    vtest::expect_logged_error("XML input refused");
    val_value_t *v = nullptr;
    EXPECT_EQ(xml_rd_finish(rd, &v), 213);
    EXPECT_EQ(v, nullptr);
    xml_rd_free(rd);
}

TEST_F(XmlValTest, ObjectGivenForTopOrForItsContent) {
    // The element matches the object: read with it.
    ValPtr a(parse("<top xmlns=\"urn:velorin:test:val\"><count>1</count></top>", nullptr, top));
    ASSERT_NE(a.get(), nullptr);
    EXPECT_EQ(a.get()->obj, top);
    // The element is a child of the object: read as that child.
    ValPtr b(parse("<item xmlns=\"urn:velorin:test:val\"><id>1</id><sub>x</sub></item>", nullptr,
                   top));
    ASSERT_NE(b.get(), nullptr);
    // Although top was the object given, the result is tied to its child item, so callers must
    // look at obj to learn which of the two they got.
    EXPECT_EQ(b.get()->obj, child(top, "item"));
    // Neither: kept as unknown with a warning.
    ValPtr c(parse("<other xmlns=\"urn:velorin:test:val\"/>", nullptr, top));
    ASSERT_NE(c.get(), nullptr);
    EXPECT_TRUE(val_is_unknown(c.get()));
}

// Replies and notifications as they come from a server.
TEST_F(XmlValTest, RepliesAndNotifications) {
    // The output object of the operation describes what stands inside rpc-reply, not the reply
    // element itself.
    obj_template_t *output = obj_get_output(topobj("fetch"));
    ASSERT_NE(output, nullptr);
    std::string reply =
        "<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" message-id=\"7\">"
        "<count xmlns=\"urn:velorin:test:val\">3</count>"
        "<result xmlns=\"urn:velorin:test:val\"><line>a</line><line>b</line></result></rpc-reply>";
    // Made before the first parse and used for both documents, so the last check also covers the
    // reply.
    vtest::LogCapture cap;
    status_t res;
    ValPtr r(parse(reply, &res, output));
    ASSERT_NE(r.get(), nullptr);
    EXPECT_EQ(res, 0);
    // The node keeps the name from the document although it is tied to the output object.
    EXPECT_EQ(S(val_name(r.get())), "rpc-reply");
    EXPECT_EQ(r.get()->obj, output);
    EXPECT_EQ(S(val_find_meta(r.get(), 0, X("message-id"))->str), "7");
    val_value_t *count = val_find_child(r.get(), nullptr, X("count"));
    ASSERT_NE(count, nullptr);
    // Shows that count was read with the output's definition: the leaf of the same name in top
    // takes negative numbers, so it is not a uint32.
    EXPECT_EQ(val_get_basetype(count), QORV_BT_UINT32);
    EXPECT_FALSE(val_is_unknown(val_find_child(r.get(), nullptr, X("result"))));
    EXPECT_EQ(cap.text().find("Warning"), std::string::npos) << cap.text();

    std::string notif =
        "<notification xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\">"
        "<eventTime>2026-01-01T00:00:00Z</eventTime>"
        "<alarm xmlns=\"urn:velorin:test:val\"><severity>major</severity></alarm></notification>";
    // No object is given, so alarm must be found by its namespace and name alone.
    ValPtr n(parse(notif, &res));
    ASSERT_NE(n.get(), nullptr);
    EXPECT_EQ(res, 0);
    val_value_t *alarm = val_find_child(n.get(), X("val-test"), X("alarm"));
    ASSERT_NE(alarm, nullptr);
    EXPECT_EQ(alarm->obj, topobj("alarm"));
    // An enumeration is stored as its number, and "major" has the number 1.
    EXPECT_EQ(val_get_first_child(alarm)->inum, 1);
    EXPECT_EQ(S(val_find_child(n.get(), nullptr, X("eventTime"))->str), "2026-01-01T00:00:00Z");
    EXPECT_EQ(cap.text().find("Warning"), std::string::npos) << cap.text();
}

TEST_F(XmlValTest, FragmentsAndFiles) {
    dlq_hdrT q;
    dlq_createSQue(&q);
    // Two top elements in one buffer are accepted here and become two queue entries, whereas
    // reading a single document refuses them.
    std::string buf = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + in_top("<note>1</note>") +
                      "\n" + in_top("<note>2</note>");
    ASSERT_EQ(xml_parse_buffer(X(buf.c_str()), nullptr, &q), 0);
    ASSERT_EQ(dlq_count(&q), 2u);
    auto *second = static_cast<val_value_t *>(dlq_lastEntry(&q));
    EXPECT_EQ(S(val_get_first_child(second)->str), "2");
    // The queue is a local variable and its values are on the heap, so they must be freed before
    // it goes out of scope.
    val_clean_valQ(&q);

    ValPtr v(parse(in_top(shapes()[0].body + shapes()[6].body)));
    ASSERT_NE(v.get(), nullptr);
    // A writable array is needed because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/e1-xml-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string path = std::string(tmpl) + "/out.xml";
    {
        // The existing content shows that writing replaces a file instead of adding to it. The
        // inner block closes the stream, so the text is on disk before the writer runs.
        std::ofstream old(path);
        old << "old content";
    }
    xml_attrs_t attrs;
    xml_init_attrs(&attrs);
    ASSERT_EQ(xml_wr_file(X(path.c_str()), v.get(), &attrs, false, true, true, false, false, 0, 2),
              0);
    xml_clean_attrs(&attrs);
    std::ifstream in(path);
    std::string first;
    std::getline(in, first);
    // The first line would still be "old content" if the file had not been replaced.
    EXPECT_EQ(first, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    status_t res;
    ValPtr back(xml_parse_file(X(path.c_str()), nullptr, &res));
    EXPECT_EQ(res, 0);
    ASSERT_NE(back.get(), nullptr);
    EXPECT_EQ(val_compare(v.get(), back.get()), 0);
    // Writing into a folder that does not exist fails without leaving anything behind.
    EXPECT_EQ(xml_wr_file(X((std::string(tmpl) + "/no/such/x.xml").c_str()), v.get(), nullptr,
                          false, true, true, false, false, 0, 2),
              100);
    // The file has to go first, as rmdir removes only an empty folder.
    std::remove(path.c_str());
    rmdir(tmpl);
}

}  // namespace
