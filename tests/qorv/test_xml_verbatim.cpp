// What the XML reader keeps as it was read and the writer gives back unchanged in meaning:
// mixed content, comments and QNames in anyxml/anydata/unknown content, values kept
// although invalid (with the prefixes their text relies on), and list entries told apart
// by their keys, not by a hash of them.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../../platform/qorv/val/key_table.h"
#include "qorv/val.h"
#include "qorv/xml_rd.h"
#include "qorv/xml_wr.h"
#include "qorv/xmlns.h"
#include "test_support/log_check.h"
#include "test_val_env.h"

using namespace valtest;

namespace {

const char *kTopOpen = "<top xmlns=\"urn:velorin:test:val\">";

std::string in_top(const std::string &body) { return kTopOpen + body + "</top>"; }

class XmlVerbatimTest : public ValTest {
protected:
    val_value_t *parse(const std::string &doc, status_t *res = nullptr) {
        status_t r = 99;
        val_value_t *v = xml_parse_buffer_one(doc.data(), doc.size(), nullptr, &r);
        if (res) {
            *res = r;
        }
        return v;
    }
    std::string write(const val_value_t *v, int32_t indent = 0, status_t expect = 0) {
        xmlChar *buf = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(xml_wr_buff(v, nullptr, false, true, true, false, 0, indent, &buf, &len), expect);
        std::string s(buf ? reinterpret_cast<char *>(buf) : "", len);
        std::free(buf);
        return s;
    }
};

// Generic content comes back with its text pieces, comments and element order as they
// were, compact or indented, and reads again to an equal tree.
TEST_F(XmlVerbatimTest, MixedContentAndCommentsRoundTrip) {
    struct Case {
        const char *what;
        std::string body;      // inside <top>
        std::string written;   // compact writing of the same
    } cases[] = {
        {"text around and between elements in anydata",
         "<extra><a>x<b/>y</a></extra>", "<extra><a>x<b/>y</a></extra>"},
        {"white space inside mixed content is content",
         "<extra><a>x <b>1</b> <c/> y</a></extra>", "<extra><a>x <b>1</b> <c/> y</a></extra>"},
        {"comments kept in place", "<raw><!-- first --><p>1</p><!--second--><q/></raw>",
         "<raw><!-- first --><p>1</p><!--second--><q/></raw>"},
        {"comment inside text", "<raw><p>ab<!--c-->cd</p></raw>", "<raw><p>ab<!--c-->cd</p></raw>"},
        {"unknown element with mixed content",
         "<bogus>lead<i>it</i>tail</bogus>", "<bogus>lead<i>it</i>tail</bogus>"},
        {"layout between elements is not content",
         "<extra>\n  <a>1</a>\n  <b/>\n</extra>", "<extra><a>1</a><b/></extra>"},
        {"escaped text pieces", "<raw><p>&lt;<q/>&amp;</p></raw>", "<raw><p>&lt;<q/>&amp;</p></raw>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        status_t res;
        ValPtr v(parse(in_top(c.body), &res));
        ASSERT_NE(v.get(), nullptr);
        EXPECT_EQ(res, 0);
        std::string x = write(v.get());
        EXPECT_EQ(x, in_top(c.written));
        for (int32_t indent : {0, 2}) {
            ValPtr again(parse(write(v.get(), indent)));
            ASSERT_NE(again.get(), nullptr);
            EXPECT_EQ(write(again.get()), x) << write(v.get(), indent);
        }
    }
    // The pieces are nameless children flagged as text and comment, in order.
    ValPtr v(parse(in_top("<raw><p>x<!--c--><b/>y</p></raw>")));
    val_value_t *p = val_get_first_child(val_get_first_child(v.get()));
    std::vector<uint32_t> kinds;
    for (val_value_t *ch = val_get_first_child(p); ch; ch = val_get_next_child(ch)) {
        kinds.push_back(ch->flags & (VAL_FL_TEXT | VAL_FL_COMMENT));
    }
    EXPECT_EQ(kinds, (std::vector<uint32_t>{VAL_FL_TEXT, VAL_FL_COMMENT, 0, VAL_FL_TEXT}));
    EXPECT_TRUE(p->flags & VAL_FL_MIXED);
}

// QNames in the text of anyxml/anydata/unknown content keep the bindings that were in
// scope where they were read, declared again where the writer needs them.
TEST_F(XmlVerbatimTest, QNamesInGenericContentKeepTheirBindings) {
    struct Case {
        const char *what;
        std::string doc;
        const char *expect;   // in the writing of the anyxml/anydata node
    } cases[] = {
        {"prefix bound outside the anyxml node",
         "<top xmlns=\"urn:velorin:test:val\" xmlns:if=\"urn:example:if\">"
         "<raw><type>if:ethernet</type></raw></top>",
         "<type xmlns:if=\"urn:example:if\">if:ethernet</type>"},
        {"prefix bound on an element between",
         "<top xmlns=\"urn:velorin:test:val\"><extra xmlns:t=\"urn:example:t\">"
         "<a><b>t:x t:y</b></a></extra></top>",
         "<b xmlns:t=\"urn:example:t\">t:x t:y</b>"},
        {"QName in mixed text",
         "<top xmlns=\"urn:velorin:test:val\" xmlns:m=\"urn:example:m\">"
         "<raw><p>m:a<q/></p></raw></top>",
         "<p xmlns:m=\"urn:example:m\">m:a<q/></p>"},
        {"text directly in anydata", "<top xmlns=\"urn:velorin:test:val\" xmlns:k=\"urn:example:k\">"
         "<extra>k:v</extra></top>",
         "xmlns:k=\"urn:example:k\">k:v</extra>"},
        {"binding whose namespace holds an escaped ampersand",
         "<top xmlns=\"urn:velorin:test:val\" xmlns:q=\"urn:example:a&amp;b\">"
         "<raw><type>q:x</type></raw></top>",
         "<type xmlns:q=\"urn:example:a&amp;b\">q:x</type>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ValPtr v(parse(c.doc));
        ASSERT_NE(v.get(), nullptr);
        std::string x = write(val_get_first_child(v.get()));
        EXPECT_NE(x.find(c.expect), std::string::npos) << x;
        // Written alone (as a request would carry it) it reads back to the same text.
        ValPtr again(parse(in_top(x)));
        ASSERT_NE(again.get(), nullptr);
        EXPECT_EQ(write(val_get_first_child(again.get())), x);
    }
    // A binding the writer already has in scope is not declared twice.
    ValPtr v(parse("<top xmlns=\"urn:velorin:test:val\" xmlns:a=\"urn:velorin:test:val-aug\">"
                   "<pet>a:bird</pet><raw><k>a:bird</k></raw></top>"));
    std::string x = write(v.get());
    EXPECT_EQ(x.find("xmlns:a="), x.rfind("xmlns:a=")) << x;
    // An element of a namespace with "&amp;" in it, holding prefixed text: the namespace
    // is the one declared, not its escaped form, and the writing reads back equal.
    status_t res;
    ValPtr u(parse("<top xmlns=\"urn:ex&amp;ample:top\"><target xmlns:x=\"urn:ex:x(\" "
                   "xmlns:y=\"urn:ex:y\">/x:top'x:item[x:id='1'][x:sub='a/b']/y:ext</target></top>",
                   &res));
    ASSERT_NE(u.get(), nullptr);
    EXPECT_EQ(res, 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(xmlns_get_ns_name(u.get()->nsid)), "urn:ex&ample:top");
    x = write(u.get());
    EXPECT_NE(x.find("<top xmlns=\"urn:ex&amp;ample:top\">"), std::string::npos) << x;
    ValPtr back(parse(x, &res));
    ASSERT_NE(back.get(), nullptr);
    EXPECT_EQ(res, 0);
    EXPECT_EQ(val_compare(u.get(), back.get()), 0) << x;
}

// A value kept although invalid is written with its own prefix and that prefix's
// binding, or not at all; never as a name of another namespace.
TEST_F(XmlVerbatimTest, KeptInvalidValuesKeepTheirNamespaces) {
    struct Case {
        const char *what;
        std::string body;
        status_t read_res;
        const char *expect;      // in the writing; nullptr: the node is refused
    } cases[] = {
        {"identity not derived from the base",
         "<pet xmlns:q=\"urn:velorin:test:val\">q:rock</pet>", 258,
         "<pet xmlns:q=\"urn:velorin:test:val\">q:rock</pet>"},
        {"identity unknown in another module",
         "<pet xmlns:z=\"urn:velorin:test:val-aug\">z:fish</pet>", 258,
         "<pet xmlns:z=\"urn:velorin:test:val-aug\">z:fish</pet>"},
        {"identity of an unknown prefix", "<pet>nope:cat</pet>", 229, nullptr},
        {"instance-identifier of an unknown namespace",
         "<target xmlns:u=\"urn:example:u\">/u:box/u:item</target>", 349,
         "<target xmlns:u=\"urn:example:u\">/u:box/u:item</target>"},
        {"instance-identifier with a name of two colons",
         "<target xmlns:x=\"urn:velorin:test:val\">/x:top/x:a:b</target>", 349,
         "<target xmlns:x=\"urn:velorin:test:val\">/x:top/x:a:b</target>"},
        {"instance-identifier with a prefix and no name",
         "<target xmlns:x=\"urn:velorin:test:val\">/x:top/x:-a</target>", 349,
         "<target xmlns:x=\"urn:velorin:test:val\">/x:top/x:-a</target>"},
        {"instance-identifier with an unbound prefix", "<target>/w:box</target>", 349, nullptr},
        {"instance-identifier bound to a namespace with an escaped ampersand",
         "<target xmlns:u=\"urn:example:u&amp;v\">/u:box/u:item[u:id='1']</target>", 349,
         "<target xmlns:u=\"urn:example:u&amp;v\">/u:box/u:item[u:id='1']</target>"},
        {"number text with a prefix",
         "<count xmlns:p=\"urn:example:p\">p:x</count>", 241,
         "<count xmlns:p=\"urn:example:p\">p:x</count>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        status_t res;
        ValPtr v(parse(in_top(c.body), &res));
        ASSERT_NE(v.get(), nullptr);
        val_value_t *leaf = val_get_first_child(v.get());
        EXPECT_EQ(leaf->res, c.read_res);
        EXPECT_NE(leaf->res, 0);
        if (!c.expect) {
            EXPECT_EQ(write(v.get(), 0, 229), kTopOpen + std::string("</top>"));
            continue;
        }
        std::string x = write(v.get());
        EXPECT_NE(x.find(c.expect), std::string::npos) << x;
        // Read again, the value names the same namespace and is still refused the same.
        ValPtr again(parse(x, &res));
        ASSERT_NE(again.get(), nullptr);
        val_value_t *l2 = val_get_first_child(again.get());
        EXPECT_EQ(l2->res, c.read_res);
        EXPECT_EQ(l2->idref_nsid, leaf->idref_nsid);
        EXPECT_EQ(write(again.get()), x);
        // A clone carries the bindings.
        ValPtr cl(val_clone(leaf));
        EXPECT_EQ(write(cl.get()), write(leaf));
    }
    // A value set again drops bindings that belonged to the old text.
    ValPtr v(parse(in_top("<count xmlns:p=\"urn:example:p\">p:x</count>")));
    val_value_t *m = val_get_first_child(v.get());
    ASSERT_NE(val_get_extra(m)->nsbind, nullptr);
    EXPECT_EQ(val_set_simval(m, X("7")), 0);
    EXPECT_EQ(val_get_extra(m)->nsbind, nullptr);
}

// The readers' array of key words keeps every word through its growths: on the heap, into
// huge pages, grown in place, and moved where the address space after it is taken.
TEST(KeyWordArray, KeepsItsWordsThroughEveryGrowth) {
    qorv_val::WordArray words;
    uint64_t n = 0;
    auto fill_to = [&](uint64_t count) {
        for (; n < count; ++n) {
            words.push(n * 0x9e3779b97f4a7c15ull);
        }
    };
    auto intact = [&](qorv_val::WordArray &w) {
        uint64_t i = 0;
        for (const uint64_t *p = w.begin(); p != w.end(); ++p, ++i) {
            if (*p != i * 0x9e3779b97f4a7c15ull) {
                return false;
            }
        }
        return i == n;
    };
    const size_t page_words = qorv_val::kHugePage / sizeof(uint64_t);
    fill_to(page_words + 1);   // past the heap, into huge pages
    ASSERT_TRUE(intact(words));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Take the address space right after the array: the next growth must move it.
        void *after = words.begin() + words.capacity();
        // (Taken already by some other mapping: the same for the array.)
        void *block = mmap(after, 4096, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        ASSERT_TRUE(block == after || (block == MAP_FAILED && errno == EEXIST));
        const uint64_t *was = words.begin();
        fill_to(words.capacity() + 1);
        if (block == after) {
            munmap(block, 4096);
        }
        EXPECT_NE(words.begin(), was);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(words.begin()) % qorv_val::kHugePage, 0u);
        ASSERT_TRUE(intact(words));
        fill_to(words.capacity() + 1);   // free after it, or moved again: the same words
        ASSERT_TRUE(intact(words));
    }
    qorv_val::WordArray moved(std::move(words));
    EXPECT_EQ(words.size(), 0u);
    EXPECT_TRUE(intact(moved));
}

// The words come out in the order std::sort gives, whatever their hashes share.
TEST(KeyWordArray, SortsAsStdSortDoes) {
    std::mt19937_64 rng(7);
    struct Case {
        const char *what;
        size_t n;
        uint64_t hash_mask;   // the hash bits that vary
    } cases[] = {
        {"a few", 5, ~0ull},
        {"just over a bucket", 2049, ~0ull},
        {"many, uniform", 300000, ~0ull},
        {"many, top bytes alike", 100000, 0x0000ffffull},
        {"many, one hash", 50000, 0},
        {"many, a handful of hashes", 70000, 0x3ull << 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint64_t> words;
        for (size_t i = 0; i < c.n; ++i) {
            words.push_back(qorv_val::key_word((rng() & c.hash_mask) << 32,
                                               static_cast<uint32_t>(rng() % c.n)));
        }
        std::vector<uint64_t> want = words;
        std::sort(want.begin(), want.end());
        qorv_val::sort_words(words.data(), words.size());
        EXPECT_EQ(words, want);
    }
}

// Entries are told apart by their key values: a hash collision never makes a distinct
// entry a duplicate, and equal keys always do.
TEST_F(XmlVerbatimTest, DuplicateKeysAreComparedExactly) {
    struct Entry {
        std::string key;
        int id;
    };
    // The repeats among entries noted with the given hashes, as (repeat, first) numbers.
    auto repeats_of = [](std::vector<Entry> &entries, const auto &hash_of) {
        qorv_val::WordArray words;
        for (size_t i = 0; i < entries.size(); ++i) {
            words.push(qorv_val::key_word(hash_of(entries[i]), static_cast<uint32_t>(i)));
        }
        auto eq = [](const Entry *x, const Entry *y) { return x->key == y->key; };
        std::vector<std::pair<uint32_t, uint32_t>> found;
        qorv_val::for_each_hash_collision(words, [&](const uint32_t *ords, size_t n) {
            std::vector<Entry *> run;
            for (size_t i = 0; i < n; ++i) {
                run.push_back(&entries[ords[i]]);
            }
            qorv_val::find_repeats(run.data(), n, eq, [&](size_t r, size_t f) {
                found.emplace_back(ords[r], ords[f]);
            });
        });
        std::sort(found.begin(), found.end());
        return found;
    };
    std::vector<Entry> store = {{"a", 1}, {"b", 2}, {"a", 3}, {"c", 4}, {"b", 5}};
    // Every entry gets the same hash: only the comparison can tell them apart.
    std::vector<int> dups;
    for (auto [r, f] : repeats_of(store, [](const Entry &) { return uint64_t{42}; })) {
        dups.push_back(store[r].id * 10 + store[f].id);
    }
    EXPECT_EQ(dups, (std::vector<int>{31, 52}));

    // Many entries, then all of them again, with hashes that share their low bits or fold
    // to the same value: only a repeat is one, and each is a repeat of its own first.
    std::vector<Entry> many;
    many.reserve(10000);
    for (int i = 0; i < 5000; ++i) {
        many.push_back({std::to_string(i), i});
    }
    const size_t first_count = many.size();
    for (size_t i = 0; i < first_count; ++i) {
        many.push_back(many[i]);
    }
    auto hash_of = [](const Entry &e) {
        const uint64_t n = std::stoull(e.key);
        return (n % 3 == 0) ? (n % 64) : ((n << 32) | n) ^ 0x5a5a;  // collide, fold alike
    };
    const auto found = repeats_of(many, hash_of);
    ASSERT_EQ(found.size(), first_count);
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].first, first_count + i);
        EXPECT_EQ(found[i].second, i);
    }

    // Through the reader: many entries, a few repeated in canonical form only.
    std::string body;
    for (int i = 0; i < 3000; ++i) {
        body += "<item><id>" + std::to_string(i) + "</id><sub>s" + std::to_string(i % 7) +
                "</sub></item>";
    }
    body += "<item><id>0017</id><sub>s3</sub></item><item><id>17</id><sub>s4</sub></item>";
    status_t res;
    ValPtr v(parse(in_top(body), &res));
    ASSERT_NE(v.get(), nullptr);
    EXPECT_EQ(res, 224);
    int marked = 0;
    for (val_value_t *ch = val_get_first_child(v.get()); ch; ch = val_get_next_child(ch)) {
        marked += ch->res == 224;
    }
    EXPECT_EQ(marked, 1);
}

}  // namespace
