// JSON reading and writing of value trees (RFC 7951 / 7952 forms), tolerant reading,
// refused input, files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "qorv/json_rd.h"
#include "qorv/json_wr.h"
#include "qorv/val.h"
#include "qorv/val_util.h"
#include "qorv/xml_rd.h"
#include "qorv/xml_val.h"
#include "qorv/xmlns.h"
#include "test_support/log_check.h"
#include "test_val_env.h"

using namespace valtest;

namespace {

class JsonValTest : public ValTest {
protected:
    val_value_t *parse(const std::string &doc, status_t *res = nullptr,
                       obj_template_t *obj = nullptr) {
        status_t r = 99;
        val_value_t *v = json_parse_buffer(doc.data(), doc.size(), obj, &r);
        if (res) {
            *res = r;
        }
        return v;
    }
    std::string write(const val_value_t *v, int32_t indent = 0, bool with_meta = true) {
        xmlChar *buf = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(json_wr_buff(v, 0, indent, with_meta, false, &buf, &len), 0);
        std::string s(buf ? reinterpret_cast<char *>(buf) : "", len);
        std::free(buf);
        return s;
    }
    val_value_t *from_xml(const std::string &body) {
        std::string doc = "<top xmlns=\"urn:velorin:test:val\">" + body + "</top>";
        status_t res;
        return xml_parse_buffer_one(doc.data(), doc.size(), nullptr, &res);
    }
};

TEST_F(JsonValTest, WritesRfc7951Encodings) {
    ValPtr v(from_xml("<count>5</count><small>-1</small><ratio>2.5</ratio><enabled>true</enabled>"
                      "<flag/><tags>a</tags><item><id>1</id><sub>a</sub></item>"
                      "<pet xmlns:a=\"urn:velorin:test:val-aug\">a:bird</pet>"
                      "<target xmlns:t=\"urn:velorin:test:val\" xmlns:g=\"urn:velorin:test:val-aug\">"
                      "/t:top/t:item[t:id='1'][t:sub='a']/g:ext/g:x</target>"
                      "<ext xmlns=\"urn:velorin:test:val-aug\"><x>1</x></ext>"));
    ASSERT_NE(v.get(), nullptr);
    EXPECT_EQ(write(v.get()),
              "{\"val-test:top\":{\"count\":\"5\",\"small\":-1,\"ratio\":\"2.5\","
              "\"enabled\":true,\"flag\":[null],\"tags\":[\"a\"],"
              "\"item\":[{\"id\":1,\"sub\":\"a\"}],\"pet\":\"val-test-aug:bird\","
              "\"target\":\"/val-test:top/item[id='1'][sub='a']/val-test-aug:ext/x\","
              "\"val-test-aug:ext\":{\"x\":1}}}");
    ValPtr small(val_new_value());
    val_init_from_template(small.get(), top);
    val_add_child(val_make_simval_obj(child(top, "note"), X("q\"\\\n\x01"), nullptr), small.get());
    EXPECT_EQ(write(small.get(), 2),
              "{\n  \"val-test:top\": {\n    \"note\": \"q\\\"\\\\\\n\\u0001\"\n  }\n}\n");
}

// Nodes without schema objects: read from JSON they go back out as read (numbers and
// booleans bare, an array of one still an array); built by name and text they take the
// JSON form of the schema object found for them, as a server reading by the schema
// wants it.
TEST_F(JsonValTest, NodesWithoutSchemaObjectsKeepOrTakeTheirJsonForm) {
    const std::string doc =
        R"({"nomod:x":{"n":5,"f":-2.5,"b":false,"s":"5","l":["only"],"e":[null]}})";
    ValPtr generic(parse(doc));
    ASSERT_NE(generic.get(), nullptr);
    EXPECT_EQ(write(generic.get()), doc);
    // A number too large for an integer is written so that it reads back as a number.
    ValPtr big(parse(R"({"nomod:x":{"t":555555555555555550e3,"u":-1e300}})"));
    ASSERT_NE(big.get(), nullptr);
    const std::string big_json = write(big.get());
    EXPECT_EQ(big_json, R"({"nomod:x":{"t":5.5555555555555554e+20,"u":-1e+300}})");
    ValPtr again(parse(big_json));
    ASSERT_NE(again.get(), nullptr);
    EXPECT_EQ(write(again.get()), big_json);
    xmlns_id_t nsid = xmlns_find_ns_by_module(X("val-test"));
    ASSERT_NE(nsid, 0u);
    ValPtr built(xml_val_new_struct(X("top"), nsid));
    for (auto [name, text] : {std::pair{"small", "-1"}, {"enabled", "true"}, {"tags", "a"},
                              {"count", "5"}, {"note", "7"}}) {
        val_add_child(xml_val_new_cstring(X(name), nsid, X(text)), built.get());
    }
    EXPECT_EQ(write(built.get()), "{\"val-test:top\":{\"small\":-1,\"enabled\":true,"
                                  "\"tags\":[\"a\"],\"count\":\"5\",\"note\":\"7\"}}");
}

// NETCONF base-namespace nodes carry their standard module name in JSON, whatever module
// the client keeps its own copy of the operations in.
TEST_F(JsonValTest, NetconfNamespaceNodesUseTheStandardModuleName) {
    const std::string doc =
        "<rpc-error xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
        "<error-tag>in-use</error-tag></rpc-error>";
    status_t res = STATUS_OK;
    ValPtr v(xml_parse_buffer_one(doc.data(), doc.size(), nullptr, &res));
    ASSERT_NE(v.get(), nullptr);
    const std::string json = write(v.get());
    EXPECT_NE(json.find("\"ietf-netconf:rpc-error\""), std::string::npos) << json;
    EXPECT_EQ(json.find("quib-netconf"), std::string::npos) << json;
}

TEST_F(JsonValTest, ReadsNamesNumbersAndMetadata) {
    status_t res;
    ValPtr v(parse("{\"val-test:top\":{\"count\":7,\"small\":\"-3\",\"ratio\":1.25,"
                   "\"ports\":[80,443],\"item\":{\"id\":\"4\",\"sub\":\"s\"},"
                   "\"val-test-aug:ext\":{\"kind\":\"bird\"},"
                   "\"@\":{\"ietf-netconf:operation\":\"replace\"},"
                   "\"note\":\"n\",\"@note\":{\"val-test:tag\":\"t1\"},"
                   "\"tags\":[\"x\",\"y\"],\"@tags\":[null,{\"val-test:tag\":\"t2\"}]}}",
                   &res));
    ASSERT_NE(v.get(), nullptr);
    EXPECT_EQ(res, 0);
    EXPECT_EQ(val_get_int64(val_find_child(v.get(), nullptr, X("count"))), 7);
    EXPECT_EQ(val_get_int32(val_find_child(v.get(), nullptr, X("small"))), -3);
    EXPECT_EQ(S(val_find_child(v.get(), nullptr, X("ratio"))->str), "1.25");
    val_value_t *port = val_find_child(v.get(), nullptr, X("ports"));
    EXPECT_EQ(val_get_u16(val_child_next_same(port)), 443);
    // A single object for a list is taken as one entry.
    val_value_t *item = val_find_child(v.get(), nullptr, X("item"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(dlq_count(val_get_index(item)), 2u);
    // An unqualified identity is one of the leaf's own module.
    val_value_t *ext = val_find_child(v.get(), X("val-test-aug"), X("ext"));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(val_get_first_child(ext)->idref_nsid, augnsid);
    EXPECT_EQ(S(val_get_first_child(ext)->str), "bird");
    EXPECT_NE(val_find_meta(v.get(), 0, X("operation")), nullptr);
    EXPECT_EQ(S(val_find_meta(val_find_child(v.get(), nullptr, X("note")), nsid, X("tag"))->str),
              "t1");
    val_value_t *tag1 = val_find_child(v.get(), nullptr, X("tags"));
    EXPECT_EQ(val_first_meta(tag1), nullptr);
    EXPECT_EQ(S(val_first_meta(val_child_next_same(tag1))->str), "t2");
    // Metadata comes back out the way it came in.
    ValPtr back(parse(write(v.get())));
    ASSERT_NE(back.get(), nullptr);
    EXPECT_EQ(val_compare(v.get(), back.get()), 0);
    EXPECT_EQ(write(back.get()), write(v.get()));
}

TEST_F(JsonValTest, UnknownMembersAreKept) {
    status_t res;
    ValPtr v(parse("{\"val-test:top\":{\"bogus\":{\"a\":[1,2],\"b\":null},"
                   "\"other-mod:thing\":\"x\",\"note\":\"n\",\":odd:name\":1,"
                   "\"val-test:with:colon\":2,\"val-test:@lead\":3}}",
                   &res));
    ASSERT_NE(v.get(), nullptr);
    EXPECT_EQ(res, 0);
    val_value_t *bogus = val_find_child(v.get(), nullptr, X("bogus"));
    ASSERT_NE(bogus, nullptr);
    EXPECT_TRUE(val_is_unknown(bogus));
    val_value_t *a = val_find_child(bogus, nullptr, X("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(S(val_child_next_same(a)->str), "2");
    val_value_t *thing = val_find_child(v.get(), nullptr, X("other-mod:thing"));
    ASSERT_NE(thing, nullptr);
    EXPECT_EQ(thing->nsid, 0);
    EXPECT_NE(val_find_child(v.get(), nullptr, X(":odd:name")), nullptr);
    EXPECT_EQ(val_find_child(v.get(), nullptr, X("with:colon"))->nsid, nsid);
    // Not metadata: an "@" after a module prefix is part of an odd name.
    EXPECT_NE(val_find_child(v.get(), nullptr, X("val-test:@lead")), nullptr);
    EXPECT_NE(vtest::logged_text().find("unknown member 'bogus'"), std::string::npos);
    // Written back unchanged apart from the order of first appearance.
    ValPtr back(parse(write(v.get())));
    EXPECT_EQ(val_compare(v.get(), back.get()), 0);
}

TEST_F(JsonValTest, MalformedInputIsRefused) {
    std::string deep;
    for (int i = 0; i < 600; ++i) {
        deep += "{\"a\":";
    }
    deep += "1";
    for (int i = 0; i < 600; ++i) {
        deep += "}";
    }
    struct Case {
        const char *what;
        std::string doc;
        status_t res;
    } cases[] = {
        {"truncated", "{\"val-test:top\":{\"note\":\"a\"", 258},
        {"bad utf-8", "{\"val-test:top\":{\"note\":\"\xff\"}}", 258},
        {"top not an object", "[1,2]", 231},
        {"empty", "", 258},
        {"deep nesting", deep, 277},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vtest::expect_logged_error("JSON input refused");
        status_t res = 0;
        val_value_t *v = parse(c.doc, &res);
        EXPECT_EQ(v, nullptr);
        val_free_value(v);
        EXPECT_EQ(res, c.res);
    }
}

// Each node has one member; a name given twice would read as two nodes and be written
// back as something else, so the whole document is refused, naming the first repeat.
TEST_F(JsonValTest, RepeatedMemberNameIsRefusedWithItsLine) {
    struct Case {
        const char *what;
        std::string doc;
        const char *message;
    } cases[] = {
        {"leaf-list given twice around another member",
         "{\"x\":{\"t\":[\"a\"],\"y\":1,\"t\":[\"b\"]}}", "member 't' repeated on line 1"},
        {"leaf of a known container, on a later line",
         "{\"val-test:top\":{\n  \"note\":\"a\",\n  \"count\":\"1\",\n  \"note\":\"b\"\n}}",
         "member 'note' repeated on line 4"},
        {"top-level node", "{\"val-test:top\":{},\n\"val-test:top\":{}}",
         "member 'val-test:top' repeated on line 2"},
        {"inside a list entry", "{\"val-test:top\":{\"item\":[{\"id\":1},\n{\"id\":2,\"id\":3}]}}",
         "member 'id' repeated on line 2"},
        {"the same name escaped differently",
         "{\"val-test:top\":{\"note\":\"a\",\"n\\u006fte\":\"b\"}}", "member 'note' repeated on line 1"},
        {"metadata member", "{\"val-test:top\":{\"note\":\"a\",\"@note\":{\"m:a\":1,\"m:a\":2}}}",
         "member 'm:a' repeated on line 1"},
        {"first repeat in document order wins",
         "{\"a\":{\"b\":1,\n\"b\":2},\n\"a\":3}", "member 'b' repeated on line 2"},
        {"object of many members", [] {
             std::string d = "{\"x\":{";
             for (int i = 0; i < 40; ++i) {
                 d += "\"m" + std::to_string(i) + "\":1,\n";
             }
             return d + "\"m7\":2}}";
         }(), "member 'm7' repeated on line 41"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vtest::expect_logged_error(std::string("JSON input refused: ") + c.message);
        status_t res = 0;
        val_value_t *v = parse(c.doc, &res);
        EXPECT_EQ(v, nullptr);
        val_free_value(v);
        EXPECT_EQ(res, 224);
    }
    // Equal names in different objects, and an array of one leaf-list, are no repeat.
    status_t res = 99;
    ValPtr v(parse("{\"val-test:top\":{\"item\":[{\"id\":1,\"sub\":\"a\"},{\"id\":2,\"sub\":\"a\"}],"
                   "\"tags\":[\"a\",\"b\"]}}", &res));
    ASSERT_NE(v.get(), nullptr);
    EXPECT_EQ(res, 0);
}

// Metadata of a module the client does not know cannot keep its module's name: it is
// dropped with a warning, so that what is written reads back to the same tree (two such
// annotations of one name came out as one member name twice).
TEST_F(JsonValTest, MetadataOfAnUnknownModuleIsDroppedAndTheRoundTripHolds) {
    const std::string doc =
        "{\"val-test:top\":{\"@\":{\"tf-a:default\":\"n!\",\"tags:default\":true,"
        "\"ietf-netconf:operation\":\"merge\"},\"tags\":[\"a\",\"b\"],"
        "\"@tags\":[null,{\"x:y\":2}]}}";
    status_t res = 99;
    ValPtr v(parse(doc, &res));
    ASSERT_NE(v.get(), nullptr);
    EXPECT_EQ(res, 0);
    const std::string logged = vtest::logged_text();
    EXPECT_NE(logged.find("metadata 'tf-a:default' of an unknown module dropped"), std::string::npos);
    EXPECT_NE(logged.find("metadata 'x:y' of an unknown module dropped"), std::string::npos);
    const std::string written = write(v.get(), 2);
    EXPECT_NE(written.find("\"ietf-netconf:operation\""), std::string::npos) << written;
    EXPECT_EQ(written.find("default"), std::string::npos) << written;
    ValPtr back(parse(written, &res));
    ASSERT_NE(back.get(), nullptr) << written;
    EXPECT_EQ(res, 0);
    EXPECT_EQ(val_compare(v.get(), back.get()), 0) << written;
}

TEST_F(JsonValTest, ValueProblemsAreMarkedNotFatal) {
    struct Case {
        const char *what;
        std::string doc;
        status_t res;
    } cases[] = {
        {"duplicate keys",
         "{\"val-test:top\":{\"item\":[{\"id\":1,\"sub\":\"a\"},{\"id\":\"1\",\"sub\":\"a\"}]}}", 224},
        {"object for a leaf", "{\"val-test:top\":{\"note\":{\"x\":1}}}", 231},
        {"out of range", "{\"val-test:top\":{\"small\":300}}", 288},
        {"empty leaf with a value", "{\"val-test:top\":{\"flag\":\"x\"}}", 258},
        {"NUL in a text, which a value cannot hold", "{\"val-test:top\":{\"note\":\"a \\u0000b\"}}", 258},
        {"NUL in a member name, which a name cannot hold",
         "{\"val-test:top\":{\"flag\\u0000xx\":[null]}}", 228},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        status_t res;
        ValPtr v(parse(c.doc, &res));
        ASSERT_NE(v.get(), nullptr);
        EXPECT_EQ(res, c.res);
    }
}

// An entry without a key is kept and warned about; an entry with nothing in it at all is
// what a depth limit leaves (RFC 8040 counts keys one level below their entry), and the
// warning says so, from XML and JSON alike.
TEST_F(JsonValTest, EntryWithoutKeysSaysWhetherDepthCutIt) {
    const std::string depth_note = "the server left its keys out because of depth";
    struct Case {
        const char *what;
        std::string json, xml;
        bool depth;
    } cases[] = {
        {"entry cut to nothing", "{\"val-test:top\":{\"item\":[{}]}}", "<item/>", true},
        {"entry with a key missing", "{\"val-test:top\":{\"item\":[{\"id\":1}]}}",
         "<item><id>1</id></item>", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool json : {true, false}) {
            vtest::clear_logged_text();
            status_t res = 99;
            ValPtr v;
            if (json) {
                v.reset(parse(c.json, &res));
            } else {
                const std::string doc = "<top xmlns=\"urn:velorin:test:val\">" + c.xml + "</top>";
                v.reset(xml_parse_buffer_one(doc.data(), doc.size(), nullptr, &res));
            }
            ASSERT_NE(v.get(), nullptr);
            EXPECT_EQ(res, STATUS_MISSING_INDEX_COMPONENT);
            EXPECT_EQ(val_child_cnt(v.get()), 1u);
            const std::string log = vtest::logged_text();
            EXPECT_NE(log.find("Warning: list entry 'item' misses a key"), std::string::npos) << log;
            EXPECT_EQ(log.find(depth_note) != std::string::npos, c.depth) << log;
        }
    }
}

TEST_F(JsonValTest, FileRoundTrip) {
    ValPtr v(from_xml("<item><id>1</id><sub>a</sub></item><tags>t</tags><flag/>"));
    ASSERT_NE(v.get(), nullptr);
    char tmpl[] = "/tmp/e1-json-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string path = std::string(tmpl) + "/out.json";
    ASSERT_EQ(json_wr_file2(X(path.c_str()), v.get(), 0, 2, false), 0);
    status_t res;
    ValPtr back(json_parse_file(X(path.c_str()), nullptr, &res));
    EXPECT_EQ(res, 0);
    ASSERT_NE(back.get(), nullptr);
    EXPECT_EQ(val_compare(v.get(), back.get()), 0);
    std::remove(path.c_str());
    rmdir(tmpl);
}

// A large list, read in blocks of nodes with its key table in huge pages: through JSON and
// back it is the same tree, and an entry repeated far down is still found.
TEST_F(JsonValTest, LargeListsRoundTripAndKeepTheirKeyChecks) {
    const int entries = 40000;
    std::string body;
    for (int i = 0; i < entries; ++i) {
        body += "<item><id>" + std::to_string(i) + "</id><sub>s" + std::to_string(i % 7) +
                "</sub><descr>" + std::string(static_cast<size_t>(i % 41), 'd') +
                "</descr></item>";
    }
    for (bool repeat : {false, true}) {
        SCOPED_TRACE(repeat ? "an entry repeated" : "all entries distinct");
        // The keys of entry 31000 again, after all the others.
        const std::string again = "<item><id>31000</id><sub>s" + std::to_string(31000 % 7) +
                                  "</sub></item>";
        const std::string doc = "<top xmlns=\"urn:velorin:test:val\">" + body +
                                (repeat ? again : "") + "</top>";
        status_t xres = 99;
        ValPtr x(xml_parse_buffer_one(doc.data(), doc.size(), nullptr, &xres));
        ASSERT_NE(x.get(), nullptr);
        EXPECT_EQ(xres, repeat ? STATUS_DUPLICATE_ENTRY : STATUS_OK);
        const std::string json = write(x.get());
        status_t jres = 99;
        ValPtr j(parse(json, &jres));
        ASSERT_NE(j.get(), nullptr);
        EXPECT_EQ(jres, xres);
        EXPECT_EQ(val_compare(x.get(), j.get()), 0);
        EXPECT_EQ(write(j.get()), json);
        EXPECT_EQ(val_child_cnt(j.get()), static_cast<uint32_t>(entries + (repeat ? 1 : 0)));
    }
}

// Entries of 40,000 with the keys of earlier ones put in: right after them, as the last
// after the first, several sets, three copies. Each repeat is marked and kept, one warning
// each, the others untouched; read from XML and from the same tree's JSON alike.
TEST_F(JsonValTest, RepeatedEntriesAreFoundNearAndFarInBothSyntaxes) {
    const int entries = 40000;
    auto item = [](int id) {
        return "<item><id>" + std::to_string(id) + "</id><sub>s" + std::to_string(id % 7) +
               "</sub></item>";
    };
    struct Case {
        const char *what;
        std::vector<int> ids;        // the entries in document order
        std::vector<size_t> marked;  // positions of the repeats
    };
    std::vector<int> plain;
    for (int i = 0; i < entries; ++i) {
        plain.push_back(i);
    }
    auto with = [&](std::vector<std::pair<size_t, int>> inserts) {
        std::vector<int> ids = plain;
        for (auto it = inserts.rbegin(); it != inserts.rend(); ++it) {
            ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(it->first), it->second);
        }
        return ids;
    };
    std::vector<int> first_last = plain;
    first_last.back() = 0;   // the last of 40,000 repeats the first
    const Case cases[] = {
        {"right after its first", with({{2, 1}}), {2}},
        {"the last repeats the first", first_last, {static_cast<size_t>(entries - 1)}},
        // Two put before their first: the later one in the document is the repeat.
        {"several sets, far apart", with({{10, 9000}, {20000, 3}, {39000, 39999}}),
         {9001, 20001, 40002}},
        {"three copies of one entry", with({{100, 50}, {30000, 50}}), {100, 30001}},
        {"all distinct", plain, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string body;
        for (int id : c.ids) {
            body += item(id);
        }
        vtest::clear_logged_text();
        const std::string doc = "<top xmlns=\"urn:velorin:test:val\">" + body + "</top>";
        status_t xres = 99;
        ValPtr x(xml_parse_buffer_one(doc.data(), doc.size(), nullptr, &xres));
        ASSERT_NE(x.get(), nullptr);
        const std::string xml_log = vtest::logged_text();
        vtest::clear_logged_text();
        const std::string json = write(x.get());
        status_t jres = 99;
        ValPtr j(parse(json, &jres));
        ASSERT_NE(j.get(), nullptr);
        const std::string json_log = vtest::logged_text();
        for (const ValPtr *v : {&x, &j}) {
            std::vector<size_t> marked;
            size_t pos = 0;
            for (val_value_t *ch = val_get_first_child(v->get()); ch;
                 ch = val_get_next_child(ch), ++pos) {
                if (ch->res != STATUS_OK) {
                    EXPECT_EQ(ch->res, STATUS_DUPLICATE_ENTRY);
                    marked.push_back(pos);
                }
            }
            EXPECT_EQ(marked, c.marked);
            EXPECT_EQ(val_child_cnt(v->get()), c.ids.size());
        }
        EXPECT_EQ(xres, c.marked.empty() ? STATUS_OK : STATUS_DUPLICATE_ENTRY);
        EXPECT_EQ(jres, xres);
        for (const std::string *log : {&xml_log, &json_log}) {
            size_t warned = 0;
            for (size_t at = log->find("duplicate list entry 'item' kept"); at != std::string::npos;
                 at = log->find("duplicate list entry 'item' kept", at + 1)) {
                ++warned;
            }
            EXPECT_EQ(warned, c.marked.size()) << *log;
        }
    }
}

// A repeat is found when its parent ends, yet the read's result stays the first value
// problem in document order: a repeat before an invalid value, in the same parent or
// another one, wins; an invalid value before the repeat does.
TEST_F(JsonValTest, RepeatedEntryIsTheFirstProblemWhereItLiesFirst) {
    const std::string a = "<item><id>1</id><sub>a</sub></item>";
    const std::string b = "<item><id>2</id><sub>a</sub></item>";
    const std::string bad_depth =
        "<item><id>3</id><sub>a</sub><opts><depth>300</depth></opts></item>";
    const std::string bad_count = "<count>x</count>";
    const std::string bulk = "<bulk xmlns=\"urn:velorin:test:val\">";
    const std::string bulk_ok = bulk + "<entry><name>n</name></entry></bulk>";
    const std::string bulk_dup =
        bulk + "<entry><name>n</name></entry><entry><name>n</name></entry></bulk>";
    const std::string bulk_bad = bulk + "<entry><name>n</name><value>x</value></entry></bulk>";
    struct Case {
        const char *what;
        std::string top_body;
        std::string after;   // a sibling of top after it
        status_t res;
    } cases[] = {
        {"repeat, then an invalid value in a later entry", a + a + bad_depth, bulk_ok,
         STATUS_DUPLICATE_ENTRY},
        {"invalid value in an entry, then a repeat", a + bad_depth + a, bulk_ok, 288},
        {"repeat, then an invalid leaf of the parent", a + b + a + bad_count, bulk_ok,
         STATUS_DUPLICATE_ENTRY},
        {"invalid leaf of the parent, then a repeat", bad_count + a + b + a, bulk_ok, 241},
        {"repeat, then an invalid value in a later parent", a + a, bulk_bad,
         STATUS_DUPLICATE_ENTRY},
        {"invalid value, then a repeat in a later parent", a + bad_depth, bulk_dup, 288},
        {"repeats in two parents", a + a + b, bulk_dup, STATUS_DUPLICATE_ENTRY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string doc = "<data><top xmlns=\"urn:velorin:test:val\">" + c.top_body +
                                "</top>" + c.after + "</data>";
        status_t xres = 99;
        ValPtr x(xml_parse_buffer_one(doc.data(), doc.size(), nullptr, &xres));
        ASSERT_NE(x.get(), nullptr);
        EXPECT_EQ(xres, c.res);
        // The same as JSON: the two containers are members of the top-level object.
        std::string json = "{";
        for (val_value_t *ch = val_get_first_child(x.get()); ch; ch = val_get_next_child(ch)) {
            const std::string one = write(ch);
            json += (json.size() > 1 ? "," : "") + one.substr(1, one.size() - 2);
        }
        json += "}";
        status_t jres = 99;
        ValPtr j(parse(json, &jres));
        ASSERT_NE(j.get(), nullptr) << json;
        EXPECT_EQ(jres, c.res) << json;
    }
}

// Entries read without a parent of their own (several top elements) are checked against
// each other too; hundreds of thousands of distinct entries, whose 32-bit key hashes
// collide by the dozen, are never taken for repeats.
TEST_F(JsonValTest, RepeatsAtTheTopAndNoneAmongManyDistinctEntries) {
    obj_template_t *bulk = topobj("bulk");
    ASSERT_NE(bulk, nullptr);
    const std::string frag = "<entry xmlns=\"urn:velorin:test:val\"><name>a</name></entry>"
                             "<entry xmlns=\"urn:velorin:test:val\"><name>b</name></entry>"
                             "<entry xmlns=\"urn:velorin:test:val\"><name>a</name></entry>";
    dlq_hdrT q;
    dlq_createSQue(&q);
    EXPECT_EQ(xml_parse_buffer(X(frag.c_str()), bulk, &q), STATUS_DUPLICATE_ENTRY);
    std::vector<status_t> marks;
    for (auto *v = static_cast<val_value_t *>(dlq_firstEntry(&q)); v;
         v = static_cast<val_value_t *>(dlq_nextEntry(v))) {
        marks.push_back(v->res);
    }
    EXPECT_EQ(marks, (std::vector<status_t>{STATUS_OK, STATUS_OK, STATUS_DUPLICATE_ENTRY}));
    val_clean_valQ(&q);

    // About n * n / 2^33 pairs of equal hashes: ten or so here.
    const int many = 300000;
    std::string body;
    body.reserve(static_cast<size_t>(many) * 40);
    for (int i = 0; i < many; ++i) {
        body += "<item><id>" + std::to_string(i) + "</id><sub/></item>";
    }
    status_t res = 99;
    const std::string doc = "<top xmlns=\"urn:velorin:test:val\">" + body + "</top>";
    ValPtr v(xml_parse_buffer_one(doc.data(), doc.size(), nullptr, &res));
    ASSERT_NE(v.get(), nullptr);
    EXPECT_EQ(res, STATUS_OK);
    EXPECT_EQ(val_child_cnt(v.get()), static_cast<uint32_t>(many));
}

}  // namespace
