// Differential tests of the XPath 1.0 engine: each expression is evaluated by libxml2's
// own XPath engine and by ours on the same document, from the same context node, and the
// printed results (node identities in order, numbers, strings, booleans) must be equal.
// The data-like document is also run as a value tree.
#include <gtest/gtest.h>

#include "test_xpath_util.h"

namespace {

using xptest::Prefixes;

// Drives tables of expressions through two evaluators and compares the printed outcomes as plain
// strings. A row pairs a context path with an expression; the path is resolved in the libxml2 tree
// first, libxml2's answer becomes the expected text, and only then is the engine under test asked
// the same question. The data rows serve two tests: one hands the libxml2 node straight to the
// engine, the other first maps it to its counterpart in a value tree built from the same document.
// A separate table carries handwritten answers and does not consult libxml2. Each test loads its
// own document, so no state passes between them.
struct Case {
    // The path is resolved with the same prefix map as the expression, so a row such as
    // "/i:data/i:interfaces/i:interface[2]" depends on "i" being in the map passed with its table.
    // Relative expressions, current position and string() without arguments all start from the
    // node found here.
    const char *context;  // libxml2 path of the context node; "" for the document
    // It has to be an expression that libxml2 can evaluate, because an "error" from the reference
    // side fails the test. Expressions that are meant to fail therefore have no place in these
    // tables.
    const char *expr;
};

const Prefixes kDocPfx = {{"a", "urn:a"}, {"b", "urn:b"}};

// Everything XPath 1.0 defines, over doc.xml (mixed content, comments, PIs,
// attributes, namespaces, non-ASCII text).
const Case kDocCases[] = {
    // location paths, abbreviations, axes
    {"", "/"},
    {"", "/doc"},
    {"", "/doc/title"},
    {"", "/doc/*"},
    {"", "//item"},
    {"", "//a:item"},
    {"", "//a:*"},
    {"", "//b:child"},
    {"", "//child"},
    {"", "//*[local-name()='child']"},
    {"", "//item/@n"},
    {"", "//@*"},
    {"", "//item/@*"},
    {"", "/doc/list/item[2]"},
    {"", "/doc/list/item[last()]"},
    {"", "/doc/list/item[position() < 3]"},
    {"", "/doc/list/item[position() = last() - 1]"},
    {"", "//item[@id]"},
    {"", "//item[not(@id)]"},
    {"", "//item[@id='i2']/following-sibling::*"},
    {"", "//item[@id='i2']/following-sibling::*[1]"},
    {"", "//item[@id='i3']/preceding-sibling::*"},
    {"", "//item[@id='i3']/preceding-sibling::*[1]"},
    {"", "//item[@id='i3']/preceding-sibling::node()[2]"},
    {"", "//sub/ancestor::*"},
    {"", "//sub/ancestor::*[1]"},
    {"", "//sub/ancestor-or-self::*[2]"},
    {"", "//sub/ancestor::node()"},
    {"", "//deep/descendant::z"},
    {"", "//deep/descendant-or-self::*"},
    {"", "//deep//z[1]"},
    {"", "(//deep//z)[1]"},
    {"", "//deep/descendant::z[1]"},
    {"", "//y/following::*"},
    {"", "//y/following::z[1]"},
    {"", "//y/preceding::*"},
    {"", "//x/preceding::node()[3]"},
    {"", "//z[.='z2']/preceding::z"},
    {"", "//z[.='z3']/preceding::*[1]"},
    {"", "//item[@id='i2']/@n/following::*"},
    {"", "//item[@id='i2']/@n/preceding::*[1]"},
    {"", "//item[@id='i2']/@n/parent::*"},
    {"", "//item[@id='i2']/@n/ancestor::*"},
    {"", "//item[@id='i2']/@n/.."},
    {"", "//item[@id='i2']/@n/child::node()"},
    {"", "//item/self::item"},
    {"", "//item/self::a:item"},
    {"", "//text()"},
    {"", "//item/text()"},
    {"", "//comment()"},
    {"", "/comment()"},
    {"", "//processing-instruction()"},
    {"", "//processing-instruction('proc')"},
    {"", "//processing-instruction('other')"},
    {"", "//node()[self::comment() or self::processing-instruction()]"},
    {"", "/descendant::*[3]"},
    {"", "/descendant::item[3]/@n"},
    {"", "//list/node()"},
    {"", "//list/item | //nums/v"},
    {"", "//v | //v[2] | /doc/title"},
    {"", "(//v | //item)[3]"},
    {"", "//v[. > 2]"},
    {"", "//v[. = 2]/following-sibling::v[2]"},
    {"", "//item[sub]"},
    {"", "//item[sub = 3]"},
    {"", "//*[count(*) = 5]"},
    {"", "//*[@*]"},
    {"", "//a:ns/@a:attr"},
    {"", "//a:ns/@plain"},
    {"", "//a:ns/@*[namespace-uri() = 'urn:a']"},
    {"", "count(//a:ns/namespace::*)"},
    {"", "count(//title/namespace::*)"},
    {"", "//a:ns/namespace::a"},
    {"", "//a:ns/namespace::*[name()='a']"},
    {"", "name(//a:ns/namespace::a)"},
    {"", "string(//a:ns/namespace::a)"},
    {"/doc/list", "item"},
    {"/doc/list", "./item[1]"},
    {"/doc/list", "../title"},
    {"/doc/list", "item[1]/following-sibling::item[1]"},
    {"/doc/list", "*[2]/@n"},
    {"/doc/list", ".//text()"},
    {"/doc/list", "//title"},
    {"/doc/list", "self::node()"},
    {"/doc/list/item[2]", "preceding::node()"},
    {"/doc/list/item[2]", "following::text()[1]"},
    {"/doc/list/item[2]", "ancestor-or-self::node()"},
    {"/doc/list/item[2]", "position()"},
    {"/doc/list/item[2]", "last()"},
    {"/doc/list/item[2]", "string()"},
    {"/doc/list/item[2]", "number(@n) * 2"},
    // node-set functions
    {"", "count(//item)"},
    {"", "count(//*)"},
    {"", "count(//node())"},
    {"", "count(/)"},
    {"", "local-name(//a:item)"},
    {"", "local-name(//a:ns/@a:attr)"},
    {"", "local-name(//processing-instruction())"},
    {"", "local-name(//comment())"},
    {"", "local-name(/)"},
    {"", "local-name(//nothing)"},
    {"", "namespace-uri(//a:item)"},
    {"", "namespace-uri(//b:child)"},
    {"", "namespace-uri(//item)"},
    {"", "name(//a:item)"},
    {"", "name(//a:ns/@a:attr)"},
    {"", "name(//b:child)"},
    {"", "name(/doc)"},
    {"", "name(/*)"},
    {"/doc/title", "name()"},
    {"/doc/title", "local-name()"},
    {"", "id('e1')"},
    {"", "id('nope e1 e1')"},
    {"", "id(//title)"},
    {"", "count(id('e1')/preceding-sibling::*)"},
    {"", "id(//empty/@xml:id)"},
    // string functions
    {"", "string(/doc/title)"},
    {"", "string(//item)"},
    {"", "string(//list)"},
    {"", "string(/)"},
    {"", "string(//nothing)"},
    {"", "string(12)"},
    {"", "string(-3.5)"},
    {"", "string(0.25)"},
    {"", "string(1 div 0)"},
    {"", "string(-1 div 0)"},
    {"", "string(0 div 0)"},
    {"", "string(-0)"},
    {"", "string(1000000)"},
    {"", "string(true())"},
    {"", "string(1 = 2)"},
    {"", "concat('a', 'b', 3, true())"},
    {"", "concat(//title, '-', //v[2])"},
    {"", "starts-with('hello', 'he')"},
    {"", "starts-with('hello', '')"},
    {"", "starts-with('he', 'hello')"},
    {"", "contains(//title, 'o W')"},
    {"", "contains('abc', '')"},
    {"", "substring-before('1999/04/01', '/')"},
    {"", "substring-before('abc', 'x')"},
    {"", "substring-after('1999/04/01', '/')"},
    {"", "substring-after('abc', '')"},
    {"", "substring('12345', 2, 3)"},
    {"", "substring('12345', 2)"},
    {"", "substring('12345', 1.5, 2.6)"},
    {"", "substring('12345', 0, 3)"},
    {"", "substring('12345', 0 div 0, 3)"},
    {"", "substring('12345', 1, 0 div 0)"},
    {"", "substring('12345', -42, 1 div 0)"},
    {"", "substring('12345', -1 div 0, 1 div 0)"},
    {"", "substring(//utf, 2, 4)"},
    {"", "string-length(//utf)"},
    {"", "string-length('')"},
    {"", "string-length(//title)"},
    {"/doc/title", "string-length()"},
    {"", "normalize-space(//item[last()])"},
    {"", "normalize-space('  a  b\tc\n ')"},
    {"/doc/list/item[4]", "normalize-space()"},
    {"", "translate('bar', 'abc', 'ABC')"},
    {"", "translate('--aaa--', 'abc-', 'ABC')"},
    {"", "translate(//utf, 'éö', 'eo')"},
    // boolean functions
    {"", "boolean(//item)"},
    {"", "boolean(//nothing)"},
    {"", "boolean('')"},
    {"", "boolean('false')"},
    {"", "boolean(0)"},
    {"", "boolean(0 div 0)"},
    {"", "boolean(-0.1)"},
    {"", "not(true())"},
    {"", "true() and false()"},
    {"", "false() or true()"},
    {"", "lang('en')"},
    {"/doc/title", "lang('en')"},
    {"/doc/title", "lang('EN')"},
    {"/doc/title", "lang('de')"},
    {"/doc/list/item[3]/sub", "lang('de')"},
    {"/doc/list/item[3]/sub", "lang('de-ch')"},
    {"/doc/list/item[3]/sub", "lang('en')"},
    // number functions and arithmetic
    {"", "number('  12.5 ')"},
    {"", "number('-.5')"},
    {"", "number('5.')"},
    {"", "number('+1')"},
    {"", "number('')"},
    {"", "number(true())"},
    {"", "number(//v[2])"},
    {"", "number(//item[@n='x']/@n)"},
    {"", "sum(//v[position() < 5])"},
    {"", "sum(//v)"},
    {"", "sum(//nothing)"},
    {"", "sum(//item/@n)"},
    {"", "floor(2.6)"},
    {"", "floor(-2.5)"},
    {"", "ceiling(2.1)"},
    {"", "ceiling(-2.5)"},
    {"", "round(2.5)"},
    {"", "round(-2.5)"},
    {"", "round(0.4999)"},
    {"", "1 div round(-0.4)"},
    {"", "round(0 div 0)"},
    {"", "round(1 div 0)"},
    {"", "1 + 2 * 3"},
    {"", "(1 + 2) * 3"},
    {"", "7 mod 3"},
    {"", "-7 mod 3"},
    {"", "7 mod -3"},
    {"", "5.5 mod 2"},
    {"", "1 div 0"},
    {"", "-1 div 0"},
    {"", "0 div 0"},
    {"", "7 div 2"},
    {"", "- - 3"},
    {"", "-//v[1]"},
    {"", "//v[1] + //v[2]"},
    {"", "'3' * '4'"},
    {"", "'x' + 1"},
    {"", "true() + true()"},
    {"", "10 div 4 - 1"},
    {"", "2-1"},
    {"", "4 - -2"},
    // comparisons (XPath 1.0 section 3.4)
    {"", "1 = 1.0"},
    {"", "'1' = 1"},
    {"", "'1.0' = '1'"},
    {"", "true() = 'x'"},
    {"", "false() = ''"},
    {"", "true() = 2"},
    {"", "0 div 0 = 0 div 0"},
    {"", "0 div 0 != 0 div 0"},
    {"", "1 < 2"},
    {"", "'10' < '9'"},
    {"", "'abc' < 'abd'"},
    {"", "true() > false()"},
    {"", "2 >= 2"},
    {"", "1 <= 0"},
    {"", "//v = 2"},
    {"", "//v != 2"},
    {"", "//v = 'abc'"},
    {"", "//v = 'zzz'"},
    {"", "//v != 'zzz'"},
    {"", "//v > 4"},
    {"", "//v < 1"},
    {"", "4 < //v"},
    {"", "4 > //v"},
    {"", "//v = //item/@n"},
    {"", "//v != //v"},
    {"", "//v < //item/@n"},
    {"", "//v > //item/@n"},
    {"", "//nothing = //nothing"},
    {"", "//nothing != 1"},
    {"", "//nothing = false()"},
    {"", "//v = true()"},
    {"", "//nothing < true()"},
    {"", "//v >= true()"},
    {"", "//title = 'Hello World'"},
    {"", "//empty = ''"},
    {"", "1 = 1 = 1"},
    {"", "1 < 2 < 3"},
    {"", "3 > 2 > 1"},
    // tokenizer corner cases
    {"", "//v[1]*2"},
    {"", "//v[1] div 2"},
    {"", "//v[1]div 2"},
    {"", "count(//*[name()='div'])"},
    {"", "//list/item[ 2 ]"},
    {"", "child::doc/child::title"},
    {"", "/child::*/child::list/child::*[position()=1]/attribute::n"},
    {"", "//item[@n][@id][2]"},
    {"", "//item[@id][2][@n]"},
    {"", "//item[2 > position()]"},
    {"", "//v[last()][1]"},
    {"", "(//v)[last()]"},
    {"", "(//v)[position() mod 2 = 0]"},
    {"", "//v[position() mod 2 = 0][1]"},
    {"", "//v[true()][2]"},
    {"", "//v['x']"},
    {"", "//v['']"},
    {"", "//v[0]"},
    {"", "//v[1.5]"},
    {"", "//v[//nothing]"},
    {"", "//v[//title]"},
    {"", "//item[number(@n) > 1][last()]"},
    {"", "\"double 'quoted'\""},
    {"", "'single \"quoted\"'"},
    {"", ".5 + 5."},
    {"", "string(.0001)"},
    {"", "//deep/*[1]/*[1]/*[1]"},
    {"", "//z[ancestor::x]"},
    {"", "//z[not(ancestor::x)]"},
    {"", "//*[count(ancestor::*) = 3]"},
    {"", "//*[preceding-sibling::*[1][self::v]][1]"},
};

// The data-like document, run over the libxml2 tree and as a value tree.
const Prefixes kDataPfx = {{"i", "urn:ex:if"}, {"t", "urn:ex:types"}};

// Rows here have to give the same answer on both kinds of tree, so they keep to elements and text
// and use no attribute, comment or namespace steps. Rows that count nodes, such as
// "/descendant::node()[5]", also need both trees to hold the same nodes in the same order.
// Position depends on grouping: "//i:address[2]" takes the second address within each parent,
// while "(//i:address)[2]" takes the second one in the whole document.
const Case kDataCases[] = {
    {"", "/i:data"},
    {"", "/i:data/i:interfaces/i:interface"},
    {"", "/i:data/i:interfaces/i:interface[i:name='eth1']"},
    {"", "/i:data/i:interfaces/i:interface[i:name='eth1']/i:mtu"},
    {"", "//i:interface[i:enabled='true']/i:name"},
    {"", "//i:interface[i:mtu > 1500]"},
    {"", "//i:interface[i:mtu >= 1500 and i:enabled = 'true']/i:name"},
    {"", "count(//i:interface)"},
    {"", "count(//i:address)"},
    {"", "sum(//i:mtu)"},
    {"", "//i:address"},
    {"", "//i:address[2]"},
    {"", "(//i:address)[2]"},
    {"", "//i:address[. = '127.0.0.1']/ancestor::i:interface/i:name"},
    {"", "//i:interface[i:ip/i:address]/i:name"},
    {"", "//i:interface[not(i:ip)]/i:name"},
    {"", "//i:interface[last()]/i:name"},
    {"", "//i:interface[i:name = 'eth0']/following-sibling::i:interface/i:name"},
    {"", "//i:interface[i:name = 'lo']/preceding-sibling::i:interface[1]/i:name"},
    {"", "//i:name/text()"},
    {"", "//i:contact"},
    {"", "string(//i:contact)"},
    {"", "//i:contact/text()"},
    {"", "//t:uptime"},
    {"", "//t:uptime div 60"},
    {"", "//i:system/*"},
    {"", "//i:system/i:*"},
    {"", "//i:system/t:*"},
    {"", "string(//i:system)"},
    {"", "string-length(//i:hostname)"},
    {"", "//i:interface[starts-with(i:name, 'eth')]/i:mtu"},
    {"", "//i:interface[contains(i:type, 'loop')]/i:name"},
    {"", "//i:interface/i:name[. = //i:interface[i:mtu = 9000]/i:name]"},
    {"", "//i:mtu/following::*[1]"},
    {"", "//i:hostname/preceding::i:name"},
    {"", "//i:hostname/preceding::*[2]"},
    {"", "//i:ip/ancestor-or-self::*"},
    {"", "//i:ip/descendant-or-self::node()"},
    {"", "/descendant::node()[5]"},
    {"", "//i:interface[2]/child::node()"},
    {"", "//i:interface[2]/*[last()]"},
    {"", "name(//i:interface[1]/*[2])"},
    {"", "local-name(/*)"},
    {"", "namespace-uri(//t:uptime)"},
    {"", "//i:interface/i:mtu | //t:uptime"},
    {"", "//i:name = 'lo'"},
    {"", "//i:mtu > 60000"},
    {"", "//i:mtu < //t:uptime"},
    {"/i:data/i:interfaces/i:interface[2]", "i:name"},
    {"/i:data/i:interfaces/i:interface[2]", "../i:interface[1]/i:name"},
    {"/i:data/i:interfaces/i:interface[2]", "position()"},
    {"/i:data/i:interfaces/i:interface[2]", "following::i:hostname"},
    {"/i:data/i:interfaces/i:interface[2]", "preceding::i:address"},
    {"/i:data/i:interfaces/i:interface[2]", "/i:data/i:system/i:hostname"},
    {"/i:data/i:interfaces/i:interface[2]/i:mtu", "number(.) + 1"},
    {"/i:data/i:interfaces/i:interface[2]/i:mtu", "../i:name"},
    {"/i:data/i:interfaces/i:interface[2]/i:mtu", "string(.)"},
};

// Runs the rows in order against one loaded document. Context lookup, reference answer and tested
// answer all use the same map, so a difference cannot come from prefixes bound in two ways. The
// function returns nothing, which the fatal assertion below needs, since it leaves by a plain
// return.
void run_table(const xptest::XmlDoc &doc, const Case *cases, size_t n, const Prefixes &pfx) {
    for (size_t i = 0; i < n; ++i) {
        // The comparison itself shows only two result strings. The trace adds the row to a failure
        // message and ends with the loop pass, so it does not spill over to the next row.
        SCOPED_TRACE(std::string("context '") + cases[i].context + "' expr '" + cases[i].expr + "'");
        xmlNodePtr ctx = doc.node(cases[i].context, pfx);
        // The reference is computed first and from the very node pointer that the engine gets
        // below, which is what makes printed node identities comparable.
        std::string want = xptest::libxml_eval(doc, ctx, cases[i].expr, pfx);
        // An "error" here means the row has no reference answer, so there is nothing to compare
        // with. This check is fatal and ends the table, but only by returning from this function;
        // the calling test is marked as failed.
        ASSERT_NE(want, "error");
        // This check is not fatal: after a mismatch the loop goes on, so one run lists all the
        // rows that differ up to the end of the table.
        EXPECT_EQ(xptest::ours_eval_xml(doc, ctx, cases[i].expr, pfx), want);
    }
}

TEST(XPathDiff, DocumentMatchesLibxml2) {
    xptest::XmlDoc doc("doc.xml", false);
    // The element count is the array's size over the size of one row, so added rows are picked up
    // without further change. This works only where the array itself is visible; on a pointer the
    // division would give a wrong count.
    run_table(doc, kDocCases, sizeof kDocCases / sizeof kDocCases[0], kDocPfx);
}

// It shares its rows with the value tree test that follows. A row that passes here and fails there
// points to the value tree, or to the mapping of nodes into it, rather than to the expression.
TEST(XPathDiff, DataDocumentMatchesLibxml2) {
    xptest::XmlDoc doc("data.xml", true);
    run_table(doc, kDataCases, sizeof kDataCases / sizeof kDataCases[0], kDataPfx);
}

// The expected text still comes from the libxml2 tree, while the engine walks the value tree. The
// printed form is the only common ground of the two, so both sides have to describe a node in the
// same words. This is why the loop is written out here instead of calling run_table, which passes
// the libxml2 node to the engine.
TEST(XPathDiff, ValueTreeMatchesLibxml2) {
    xptest::XmlDoc doc("data.xml", true);
    xptest::ValDoc vd;
    // The value tree has to be filled from this same document before the loop, because val_for
    // later looks up nodes by the pointers that doc hands out.
    xptest::build_val_doc(doc, vd);
    for (const Case &c : kDataCases) {
        SCOPED_TRACE(std::string("context '") + c.context + "' expr '" + c.expr + "'");
        xmlNodePtr ctx = doc.node(c.context, kDataPfx);
        std::string want = xptest::libxml_eval(doc, ctx, c.expr, kDataPfx);
        // Contexts in this table are the document or elements. Each has to have a counterpart in
        // the value tree, or the row cannot be run from the right place.
        val_value_t *vctx = xptest::val_for(vd, ctx);
        // Unlike in run_table, this assertion sits in the test body, so a missing counterpart ends
        // the test and leaves the later rows unrun.
        ASSERT_NE(vctx, nullptr);
        EXPECT_EQ(xptest::ours_eval_val(vd, vctx, c.expr, kDataPfx), want);
    }
}

// Where libxml2 departs from XPath 1.0 the expected value is written out: numbers
// print with as many digits as needed to read back the same value (libxml2 rounds to
// 15), and number() takes no exponent (libxml2 accepts one).
struct Fixed {
    // Evaluated from the document node, and none of these rows selects nodes, so the document's
    // content has no influence on the answer.
    const char *expr;
    // The text begins with the result's type: "num:NaN" is the number, and a string result reading
    // NaN would begin with "str:" and not match.
    const char *want;
};

// The sum 0.1 + 0.2 is a double slightly above 0.3; with 15 digits it would print as 0.3 and read
// back as another value, so 17 digits are expected. Results have no exponent: 1 div 1024 three
// times is about 9.313225746154785e-10, written with nine zeros after the point. For the 30-digit
// integer, 17 digits identify the double and 13 zeros fill the places that remain. 4294967296 is 2
// to the power 32, so it also shows that whole numbers are not cut to 32 bits.
const Fixed kFixedCases[] = {
    {"number('1e3')", "num:NaN"},
    {"number('1E3')", "num:NaN"},
    {"string(0.1 + 0.2)", "str:0.30000000000000004"},
    {"string(1 div 3)", "str:0.3333333333333333"},
    {"string(2 div 3)", "str:0.6666666666666666"},
    {"string(123456789012345678901234567890)", "str:123456789012345680000000000000"},
    {"string(0.000001)", "str:0.000001"},
    {"string(1 div 1024 div 1024 div 1024)", "str:0.0000000009313225746154785"},
    {"string(-1.5)", "str:-1.5"},
    {"string(4294967296)", "str:4294967296"},
    {"string(-0.000000000000000000001)", "str:-0.000000000000000000001"},
};

TEST(XPathDiff, StandardWhereLibxml2Differs) {
    xptest::XmlDoc doc("doc.xml", false);
    // One lookup is enough because the rows share the document node as context; a row that needs
    // another context does not fit this table.
    xmlNodePtr root = doc.node("", kDocPfx);
    for (const Fixed &c : kFixedCases) {
        SCOPED_TRACE(c.expr);
        // The left side is a std::string, so the text is compared and not the pointers. A mismatch
        // does not stop the loop.
        EXPECT_EQ(xptest::ours_eval_xml(doc, root, c.expr, kDocPfx), c.want);
    }
}

}  // namespace
