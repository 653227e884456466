// Copies of value trees: a copy equals its original in everything an edit or a writer
// reads (values, names, attributes, key index, prefix bindings), shares no storage with
// it, and stays whole when the original goes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qorv/val.h"
#include "qorv/val_util.h"
#include "qorv/xml_rd.h"
#include "qorv/xml_val.h"
#include "qorv/xml_wr.h"
#include "test_val_env.h"

using namespace valtest;

namespace {

struct CloneCase {
    const char *what;
    std::string body;   // the content of <top>
};

const std::vector<CloneCase> &clone_cases() {
    static const std::vector<CloneCase> c = {
        {"list entries with two keys and a presence container",
         "<item><id>1</id><sub>a</sub><descr>d</descr></item>"
         "<item><id>2</id><sub>b</sub><opts><depth>3</depth></opts></item>"},
        {"leaf-lists", "<tags>a</tags><tags>b c</tags><tags></tags><ports>80</ports><ports>443</ports>"},
        {"identities of two modules",
         "<pet xmlns:a=\"urn:velorin:test:val-aug\">a:bird</pet>"
         "<ext xmlns=\"urn:velorin:test:val-aug\"><kind xmlns:q=\"urn:velorin:test:val\">q:cat</kind></ext>"},
        {"instance-identifier",
         "<target xmlns:x=\"urn:velorin:test:val\" xmlns:y=\"urn:velorin:test:val-aug\">"
         "/x:top/x:item[x:id='1'][x:sub='a/b']/y:ext</target>"},
        {"numbers, unions, bits, binary, empty",
         "<count>-9007199254740993</count><small>-5</small><ratio>0.5</ratio><level>7</level>"
         "<enabled>false</enabled><color>blue</color><perms>write read</perms><blob>AAEC</blob>"
         "<mixed>auto</mixed><flag/>"},
        {"attributes and operations",
         "<note xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\" nc:operation=\"delete\" "
         "plain=\"a&amp;b\" xml:lang=\"en\">x</note>"
         "<item xmlns:nc=\"urn:ietf:params:xml:ns:netconf:base:1.0\" nc:operation=\"replace\">"
         "<id note=\"k\">7</id><sub>s</sub></item>"},
        {"anydata with text among its elements and a comment",
         "<extra><cfg xmlns=\"urn:velorin:test:val\">head<a>1</a>mid<!-- c --><a>2</a><b/>"
         "</cfg></extra>"},
        {"anyxml", "<raw><p xmlns=\"urn:velorin:other\" q=\"1\"><r>t</r></p></raw>"},
        {"unknown namespace and long text",
         "<mystery xmlns=\"urn:velorin:unknown\"><a>1</a><a>2</a></mystery><note>" +
             std::string(600, 'n') + "</note>"},
    };
    return c;
}

class ValCloneTest : public ValTest {
protected:
    val_value_t *parse(const std::string &body) {
        const std::string doc = "<top xmlns=\"urn:velorin:test:val\">" + body + "</top>";
        status_t res = 99;
        val_value_t *v = xml_parse_buffer_one(doc.data(), doc.size(), nullptr, &res);
        EXPECT_EQ(res, 0) << doc;
        return v;
    }
    std::string write(const val_value_t *v) {
        xmlChar *buf = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(xml_wr_buff(v, nullptr, false, true, true, false, 0, 0, &buf, &len), 0);
        std::string s(buf ? reinterpret_cast<char *>(buf) : "", len);
        std::free(buf);
        return s;
    }
};

// Every node of 'b' matches the node of 'a' at the same place in what val_compare leaves
// out, and no node or text of 'b' is one of 'a'.
void expect_same_apart(const val_value_t *a, const val_value_t *b, const val_value_t *bparent) {
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(b->parent, bparent);
    EXPECT_EQ(a->obj, b->obj);
    EXPECT_EQ(val_typdef(a), val_typdef(b));
    EXPECT_EQ(a->btyp, b->btyp);
    EXPECT_EQ(a->res, b->res);
    EXPECT_EQ(a->flags & ~VAL_FL_STR_INNODE, b->flags & ~VAL_FL_STR_INNODE);
    EXPECT_EQ(a->editop, b->editop);
    if (val_is_simple(a)) {   // the number fields; others hold children there
        EXPECT_EQ(a->unbtyp, b->unbtyp);
        EXPECT_EQ(a->idref_nsid, b->idref_nsid);
    }
    EXPECT_EQ(a->nsid, b->nsid);
    EXPECT_EQ(S(val_name(a)), S(val_name(b)));
    EXPECT_EQ(a->str == nullptr, b->str == nullptr);
    if (a->str && b->str) {
        EXPECT_NE(a->str, b->str);
        EXPECT_EQ(S(a->str), S(b->str));
    }
    if (b->flags & VAL_FL_STR_INNODE) {
        // A text kept in the node's block is the copy's own block.
        EXPECT_EQ(b->str, reinterpret_cast<const xmlChar *>(b + 1));
    }
    const val_extra_t *ax = val_get_extra(a);
    const val_extra_t *bx = val_get_extra(b);
    // Attributes, in order, with their values.
    const val_value_t *ma = val_first_meta(a);
    const val_value_t *mb = val_first_meta(b);
    for (; ma && mb; ma = val_next_meta(ma), mb = val_next_meta(mb)) {
        expect_same_apart(ma, mb, b);
    }
    EXPECT_TRUE(ma == nullptr && mb == nullptr) << "attribute count differs at " << S(val_name(a));
    // Prefix bindings the text relies on.
    const val_nsbind_t *ba = ax->nsbind;
    const val_nsbind_t *bb = bx->nsbind;
    for (; ba && bb; ba = ba->next, bb = bb->next) {
        EXPECT_EQ(ba->nsid, bb->nsid);
        EXPECT_EQ(S(ba->prefix), S(bb->prefix));
    }
    EXPECT_TRUE(ba == nullptr && bb == nullptr) << "bindings differ at " << S(val_name(a));
    // Children, and the key index: the copy's chain names the copy's own keys at the
    // original's positions.
    std::vector<const val_value_t *> ca, cb;
    for (const val_value_t *c = val_get_first_child(a); c; c = val_get_next_child(c)) {
        ca.push_back(c);
    }
    for (const val_value_t *c = val_get_first_child(b); c; c = val_get_next_child(c)) {
        cb.push_back(c);
    }
    ASSERT_EQ(ca.size(), cb.size()) << S(val_name(a));
    for (size_t i = 0; i < ca.size(); ++i) {
        expect_same_apart(ca[i], cb[i], b);
    }
    auto *ia = static_cast<const val_index_t *>(dlq_firstEntry(&ax->indexQ));
    auto *ib = static_cast<const val_index_t *>(dlq_firstEntry(&bx->indexQ));
    for (; ia && ib; ia = static_cast<const val_index_t *>(dlq_nextEntry(ia)),
                     ib = static_cast<const val_index_t *>(dlq_nextEntry(ib))) {
        size_t pos = 0;
        while (pos < ca.size() && ca[pos] != ia->val) {
            ++pos;
        }
        ASSERT_LT(pos, ca.size());
        EXPECT_EQ(ib->val, cb[pos]);
    }
    EXPECT_TRUE(ia == nullptr && ib == nullptr) << "key index differs at " << S(val_name(a));
}

// Read trees (texts kept in the leaves' blocks) and built trees (texts on the heap).
TEST_F(ValCloneTest, CopiesEqualTheirOriginalsAndOutliveThem) {
    for (const auto &cc : clone_cases()) {
        SCOPED_TRACE(cc.what);
        ValPtr orig(parse(cc.body));
        ASSERT_NE(orig.get(), nullptr);
        ValPtr copy(val_clone(orig.get()));
        ASSERT_NE(copy.get(), nullptr);
        EXPECT_EQ(val_compare(orig.get(), copy.get()), 0);
        expect_same_apart(orig.get(), copy.get(), nullptr);
        const std::string text = write(orig.get());
        EXPECT_EQ(write(copy.get()), text);
        // A copy of the copy, with the original gone, is still the same document.
        ValPtr again(val_clone(copy.get()));
        orig.reset(nullptr);
        ASSERT_NE(again.get(), nullptr);
        EXPECT_EQ(write(again.get()), text);
        EXPECT_EQ(val_compare(copy.get(), again.get()), 0);
    }
}

TEST_F(ValCloneTest, BuiltTreesAndChangedCopies) {
    ValPtr t(val_new_value());
    val_init_from_template(t.get(), top);
    obj_template_t *item = child(top, "item");
    val_value_t *entry = val_new_value();
    val_init_from_template(entry, item);
    status_t res = 0;
    val_add_child(val_make_simval_obj(child(item, "id"), X("4"), &res), entry);
    val_add_child(val_make_simval_obj(child(item, "sub"), X("k"), &res), entry);
    val_add_child(val_make_simval_obj(child(item, "descr"), X("first"), &res), entry);
    ASSERT_EQ(val_gen_index_chain(item, entry), 0);
    val_add_child(entry, t.get());
    val_add_child(val_make_simval_obj(child(top, "pet"), X("dog"), &res), t.get());
    ASSERT_EQ(res, 0);
    ASSERT_EQ(val_add_one_operation_attr(entry, 2), 0);

    ValPtr copy(val_clone(t.get()));
    ASSERT_NE(copy.get(), nullptr);
    expect_same_apart(t.get(), copy.get(), nullptr);
    const std::string before = write(t.get());
    EXPECT_EQ(write(copy.get()), before);

    // Changing, replacing and freeing the copy's leaves leaves the original as it was.
    val_value_t *centry = val_find_child(copy.get(), nullptr, X("item"));
    ASSERT_NE(centry, nullptr);
    val_value_t *descr = val_find_child(centry, nullptr, X("descr"));
    ASSERT_NE(descr, nullptr);
    const std::string longer(300, 'z');
    ASSERT_EQ(val_set_simval(descr, X(longer.c_str())), 0);
    EXPECT_EQ(S(descr->str), longer);
    ASSERT_EQ(val_set_simval(descr, X("s")), 0);
    EXPECT_EQ(S(descr->str), "s");
    val_free_value(val_find_child(centry, nullptr, X("sub")));
    EXPECT_EQ(dlq_count(&val_get_extra(centry)->indexQ), 1u);
    EXPECT_EQ(write(t.get()), before);
    EXPECT_NE(val_compare(t.get(), copy.get()), 0);
}

TEST_F(ValCloneTest, TypeOtherThanTheObjectsFollowsTheNode) {
    obj_template_t *count = child(top, "count");
    ValPtr v(xml_val_new_cstring(X("n"), nsid, X("x")));
    ASSERT_NE(v.get(), nullptr);
    const typ_def_t *own = val_typdef(v.get());  // the generic string object's
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(val_set_typdef(v.get(), count->typdef), 0);
    EXPECT_EQ(val_typdef(v.get()), count->typdef);
    EXPECT_NE(val_set_simval(v.get(), X("x")), 0);  // checked against the number type
    EXPECT_EQ(val_set_simval(v.get(), X("12")), 0);
    ValPtr copy(val_clone(v.get()));
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_EQ(val_typdef(copy.get()), count->typdef);
    ASSERT_EQ(val_set_typdef(v.get(), nullptr), 0);
    EXPECT_EQ(val_typdef(v.get()), own);
    // Shaped by an object again: the object's type, the one given before is gone.
    val_init_from_template(copy.get(), child(top, "pet"));
    EXPECT_EQ(val_typdef(copy.get()), child(top, "pet")->typdef);
    ValPtr box(val_new_value());
    val_init_from_template(box.get(), top);
    EXPECT_EQ(val_typdef(box.get()), nullptr);
}

// A large read keeps its nodes in blocks of its own: each node still goes alone, a node
// taken out of its tree outlives the tree, and a copy outlives both. Texts of every
// length, so that some leaves straddle the end of a block.
TEST_F(ValCloneTest, NodesOfALargeReadLiveOnAlone) {
    const int entries = 30000;   // about 120,000 nodes: several blocks
    std::string body;
    for (int i = 0; i < entries; ++i) {
        body += "<item><id>" + std::to_string(i) + "</id><sub>s</sub><descr>" +
                std::string(static_cast<size_t>(i % 97), 'a' + i % 26) + "</descr></item>";
    }
    ValPtr tree(parse(body));
    ASSERT_NE(tree.get(), nullptr);
    std::vector<val_value_t *> items;
    for (val_value_t *c = val_get_first_child(tree.get()); c; c = val_get_next_child(c)) {
        items.push_back(c);
    }
    ASSERT_EQ(items.size(), static_cast<size_t>(entries));
    auto descr_of = [](int i) { return std::string(static_cast<size_t>(i % 97), 'a' + i % 26); };
    for (int i : {0, 5000, 17000, entries - 1}) {
        val_value_t *d = val_find_child(items[i], nullptr, X("descr"));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(S(d->str), descr_of(i)) << i;
    }

    // One taken out and kept, one copied, one freed alone, a leaf changed in place.
    const int kept_at = 20000, copied_at = 25000;
    val_value_t *kept = items[kept_at];
    const std::string kept_text = write(kept);
    val_remove_child(kept);
    ValPtr kept_owner(kept);
    ValPtr copy(val_clone(items[copied_at]));
    ASSERT_NE(copy.get(), nullptr);
    const std::string copy_text = write(items[copied_at]);
    val_free_value(items[12345]);
    val_value_t *d = val_find_child(items[100], nullptr, X("descr"));
    ASSERT_EQ(val_set_simval(d, X(std::string(200, 'q').c_str())), 0);
    EXPECT_EQ(S(d->str), std::string(200, 'q'));
    EXPECT_EQ(val_child_cnt(tree.get()), static_cast<uint32_t>(entries - 2));

    tree.reset(nullptr);
    EXPECT_EQ(write(kept), kept_text);
    EXPECT_EQ(write(copy.get()), copy_text);
    // The kept entry changes and loses its children as any other.
    val_value_t *kd = val_find_child(kept, nullptr, X("descr"));
    ASSERT_NE(kd, nullptr);
    ASSERT_EQ(val_set_simval(kd, X("changed")), 0);
    val_free_value(val_find_child(kept, nullptr, X("sub")));
    EXPECT_NE(write(kept).find("changed"), std::string::npos);
    // A second read after the first is gone reads the same.
    ValPtr again(parse(body));
    ASSERT_NE(again.get(), nullptr);
    EXPECT_EQ(val_child_cnt(again.get()), static_cast<uint32_t>(entries));
}

}  // namespace
