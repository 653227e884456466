// YANG paths and the YANG functions against a real schema (data/xpath/xp-test.yang and
// xp-aug.yang): path parsing and validation, instance-identifier value trees, RESTCONF
// URL paths, object and instance identifiers, leafref paths, derived-from, enum-value,
// bit-is-set, deref and `when` with schema values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/xml_val.h"
#include "qorv/xpath.h"
#include "qorv/xpath1.h"
#include "qorv/xpath_val.h"
#include "qorv/xpath_yang.h"
#include "test_support/log_check.h"
#include "test_module_env.h"
#include "test_xpath_util.h"

namespace {

using qorvtest::S;

// Copies a string allocated by the library into a std::string and frees the original. The caller
// must own the buffer and must not use the pointer afterwards.
std::string take(xmlChar *s) {
    std::string out = S(s);
    free(s);
    return out;
}

// Fixture with xp-test and xp-aug loaded. mod, top and entry point into the loaded modules and are
// not freed here. The data tree is built only by the tests that need it, so a test that compares
// values calls make_data or fills data itself before eval.
class XPathSchema : public qorvtest::ModuleQueueTest {
protected:
    XPathSchema() : ModuleQueueTest("xpath") {}
    void SetUp() override {
        ModuleQueueTest::SetUp();
        ASSERT_NE(load("xp-test"), nullptr);
        ASSERT_NE(load("xp-aug"), nullptr);
        // Loading the augmenting module may rebuild the augmented one: look it up after.
        mod = qorv_find_module_que(&modQ, X("xp-test"), nullptr);
        ASSERT_NE(mod, nullptr);
        top = obj_find_template_top(mod, nullptr, X("top"));
        ASSERT_NE(top, nullptr);
        entry = obj_find_child(top, nullptr, X("entry"));
        ASSERT_NE(entry, nullptr);
    }
    void TearDown() override {
        // The values point to schema objects, so the tree goes before the base class cleans up the
        // modules. data is still null when a test built no tree.
        val_free_value(data);
        ModuleQueueTest::TearDown();
    }

    obj_template_t *child(obj_template_t *parent, const char *name) {
        return obj_find_child(parent, nullptr, X(name));
    }

    // With a parent, the new value becomes part of the parent's tree and is freed with it. Without
    // one, the caller owns the result.
    val_value_t *node(obj_template_t *obj, val_value_t *parent) {
        val_value_t *v = val_new_value();
        val_init_from_template(v, obj);
        if (parent) val_add_child(v, parent);
        return v;
    }

    // Converts text by the type of the named child of parent_obj, then links the leaf under
    // parent. A conversion error is recorded with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    val_value_t *leaf(obj_template_t *parent_obj, const char *name, const char *text,
                      val_value_t *parent) {
        status_t res = STATUS_OK;
        val_value_t *v = val_make_simval_obj(child(parent_obj, name), X(text), &res);
        EXPECT_EQ(res, STATUS_OK) << name << "=" << text;
        val_add_child(v, parent);
        return v;
    }

    // data/top with entries (name, unit, type, color, peer, mtu) and a tag.
    val_value_t *make_data() {
        // The member keeps the root, so TearDown frees the tree and the returned pointer is only
        // borrowed. The order of adding matters: top is the first child of data, and the entries
        // come before tag, because tests walk with first child and next child.
        data = xml_val_new_struct(X("data"), 0);
        val_value_t *t = node(top, data);
        // fe1 has the peer eth/0, which exists, while lo names a peer that no entry has, so deref
        // has both a hit and a miss. Red occurs once and blue twice, on units 2 and 3.
        struct E {
            const char *name, *unit, *type, *color, *peer;
        } es[] = {
            {"eth/0", "1", "xt:ethernet", "red", "lo"},
            {"fe1", "2", "xt:fast-ethernet", "blue", "eth/0"},
            {"lo", "3", "xt:loopback", "blue", "nosuch"},
        };
        for (const E &e : es) {
            val_value_t *en = node(entry, t);
            leaf(entry, "name", e.name, en);
            leaf(entry, "unit", e.unit, en);
            leaf(entry, "type", e.type, en);
            leaf(entry, "color", e.color, en);
            leaf(entry, "flags", "b", en);
            leaf(entry, "peer", e.peer, en);
            // Every entry gets an mtu here, even lo, for which the schema's condition is false. It
            // stays until val_remove_false_when is called, so tests that skip that call see three.
            leaf(entry, "mtu", "1500", en);
        }
        leaf(top, "tag", "t1", t);
        return data;
    }

    // Turns a result into text that a table can hold. A node set becomes the instance id of each
    // node followed by a semicolon, so an empty set gives an empty string. Other results go
    // through string conversion, so a count of three gives "3". Without a result the text is
    // "error" and the status number.
    std::string eval(const char *expr, val_value_t *ctx) {
        xpath_pcb_t *pcb = xpath_new_pcb(X(expr), nullptr);
        pcb->mod = mod;
        status_t res = STATUS_OK;
        xpath_result_t *r = xpath1_eval_expr(pcb, ctx, data, false, false, &res);
        std::string out = r ? "" : "error " + std::to_string(res);
        if (r && r->restype == XPATH_RESULT_NODESET) {
            for (xpath_resnode_t *rn = xpath_get_first_resnode(r); rn; rn = xpath_get_next_resnode(rn)) {
                xmlChar *id = nullptr;
                val_gen_instance_id_ex(xpath_first_resnode_valptr(rn), QORV_IFMT_C, &id);
                out += take(id) + ";";
            }
        } else if (r) {
            out = take(xpath_cvt_string(r, &res));
        }
        // out holds copies of the ids by now, so the result can go. The nodes it referred to
        // remain in data, which later calls evaluate again.
        xpath_free_result(r);
        xpath_free_pcb(pcb);
        return out;
    }

    qorv_module_t *mod = nullptr;
    obj_template_t *top = nullptr;
    obj_template_t *entry = nullptr;
    // Owned by the fixture. A test that assigns a new tree must free the old one first, as only
    // the last one is freed in TearDown.
    val_value_t *data = nullptr;
};

// Takes each path through three steps: parsing looks at syntax alone, validation looks up the
// names in the loaded modules, and building makes a value tree from the keys. Each step runs only
// if the one before it succeeded.
TEST_F(XPathSchema, PathsParseValidateAndBuildValues) {
    struct Case {
        const char *path;
        uint32_t source;
        // The expected status of each step, 0 meaning success. Columns after the first failure are
        // not checked: for /top/nosuch parsing gives 0, validation fails, and the 0 for build is
        // never compared.
        status_t parse, validate, build;
        const char *target;   // object id of the target
        const char *tree;     // instance id of the built target (format 2)
    } cases[] = {
        {"/top/entry[name='a'][unit='2']/mtu", XP_SRC_DATA_PATH, 0, 0, 0, "/xt:top/xt:entry/xt:mtu",
         "/xt:top/xt:entry[xt:name='a'][xt:unit='2']/xt:mtu"},
        {"/xt:top/xt:entry[unit = \"7\"][name='b c']", XP_SRC_DATA_PATH, 0, 0, 0, "/xt:top/xt:entry",
         "/xt:top/xt:entry[xt:name='b c'][xt:unit='7']"},
        {"/xp-test:top/sub/x", XP_SRC_DATA_PATH, 0, 0, 0, "/xt:top/xt:sub/xt:x", "/xt:top/xt:sub/xt:x"},
        {"/top/sub/xa:extra", XP_SRC_DATA_PATH, 0, 0, 0, "/xt:top/xt:sub/xa:extra",
         "/xt:top/xt:sub/xa:extra"},
        {"/top/tag[.='v1']", XP_SRC_DATA_PATH, 0, 0, 0, "/xt:top/xt:tag", "/xt:top/xt:tag[.='v1']"},
        {"/top/entry[name=*]", XP_SRC_DATA_PATH, 0, 0, 0, "/xt:top/xt:entry", "/xt:top/xt:entry"},
        {"/top/entry[bogus='1']", XP_SRC_SCHEMA_PATH, 0, 0, 0, "/xt:top/xt:entry", "/xt:top/xt:entry"},
        {"/top/entry[bogus='1']", XP_SRC_DATA_PATH, 0, STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX, 0, "", ""},
        {"/top/sub[x='1']", XP_SRC_DATA_PATH, 0, STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX, 0, "", ""},
        {"/top/entry[name='a'][unit='300']", XP_SRC_DATA_PATH, 0, 0,
         STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX, "/xt:top/xt:entry", ""},
        {"/top/nosuch", XP_SRC_DATA_PATH, 0, STATUS_DEFINITION_NOT_FOUND, 0, "", ""},
        {"/zz:top", XP_SRC_DATA_PATH, 0, STATUS_UNDEFINED_PREFIX, 0, "", ""},
        {"top", XP_SRC_DATA_PATH, STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX, 0, 0, "", ""},
        {"/top/entry[name='a'", XP_SRC_DATA_PATH, STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX, 0, 0, "", ""},
        {"/top//entry", XP_SRC_DATA_PATH, STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX, 0, 0, "", ""},
        {"/top/entry[0]", XP_SRC_DATA_PATH, STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX, 0, 0, "", ""},
    };
    // Some rows show where a check happens. Keys given as unit, name come out as name, unit. The
    // predicate name=* is accepted but leaves no key in the tree. A unit of 300 passes validation
    // and is refused only when its value is built, so that row has a target but no tree.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        xpath_pcb_t *pcb = xpath_new_pcb(X(c.path), nullptr);
        ASSERT_NE(pcb, nullptr);
        status_t res = xpath_yang_parse_path_ex2(pcb, nullptr, c.source, false);
        EXPECT_EQ(res, c.parse);
        if (res == STATUS_OK) {
            obj_template_t *targ = nullptr;
            // The schema-path flag goes together with the source of the row. That is why
            // entry[bogus='1'] passes as a schema path and fails as a data path, although the text
            // is the same.
            res = xpath_yang_validate_path_ex(pcb, qorv_get_gen_root(),
                                              c.source == XP_SRC_SCHEMA_PATH, false, &targ);
            EXPECT_EQ(res, c.validate);
            if (res == STATUS_OK) {
                xmlChar *id = nullptr;
                // The target is compared before the tree is built, so it is also checked in the
                // row whose build fails.
                EXPECT_EQ(obj_gen_object_id_xpath(targ, &id), STATUS_OK);
                EXPECT_EQ(take(id), c.target);
                val_value_t *tv = nullptr;
                // Returns the root of a new tree that the caller must free, and sets tv to the
                // node inside it that the path names. For /top/entry[name='a'][unit='2']/mtu the
                // root is top and tv is mtu.
                val_value_t *tree = xpath_yang_make_instanceid_val(pcb, &res, &tv);
                EXPECT_EQ(res, c.build);
                // A failed build gives no tree, and its status has already been compared above.
                if (tree) {
                    ASSERT_NE(tv, nullptr);
                    EXPECT_EQ(tv->obj, targ);
                    // Having no parent shows that this is the top of the tree, so freeing it also
                    // frees tv. The id of tv must therefore be made first.
                    EXPECT_EQ(tree->parent, nullptr);
                    EXPECT_EQ(val_gen_instance_id_ex(tv, QORV_IFMT_XPATH1, &id), STATUS_OK);
                    EXPECT_EQ(take(id), c.tree);
                    val_free_value(tree);
                }
            }
        }
        xpath_free_pcb(pcb);
    }
    // Errors are logged when asked.
    xpath_pcb_t *pcb = xpath_new_pcb(X("/top/nosuch"), nullptr);
    // Parsing succeeds although the object does not exist, since names are not looked up until
    // validation.
    ASSERT_EQ(xpath_yang_parse_path_ex2(pcb, nullptr, XP_SRC_DATA_PATH, true), STATUS_OK);
    // The expectation has to be in place before the call that logs. The fourth argument of the
    // validation below asks for the message, and the target pointer may be null when only the
    // status matters.
    vtest::expect_logged_error("\nError: no object 'nosuch' in path '/top/nosuch'");
    EXPECT_EQ(xpath_yang_validate_path_ex(pcb, qorv_get_gen_root(), false, true, nullptr),
              STATUS_DEFINITION_NOT_FOUND);
    xpath_free_pcb(pcb);
}

// Two modules with a top-level node of one name: a path without a prefix means the one
// under which the rest of the path exists; where that does not tell them apart it is
// refused with both prefixes named. A prefix always resolves it.
TEST_F(XPathSchema, UnprefixedTopNameOfTwoModules) {
    // Loaded only in this test, after the fixture's modules. In the other tests, /top without a
    // prefix therefore has a single meaning.
    ASSERT_NE(load("xp-clash"), nullptr);
    struct Case {
        const char *path;
        status_t validate;
        const char *target;
    } cases[] = {
        {"/top/entry[name='a'][unit='2']/mtu", 0, "/xt:top/xt:entry/xt:mtu"},
        {"/top/note", 0, "/xc:top/xc:note"},
        {"/top", STATUS_MULTIPLE_MATCHES_FOUND, ""},
        {"/top/tag", STATUS_MULTIPLE_MATCHES_FOUND, ""},
        {"/top/nosuch", STATUS_MULTIPLE_MATCHES_FOUND, ""},
        {"/xt:top/tag", 0, "/xt:top/xt:tag"},
        {"/xc:top/tag", 0, "/xc:top/xc:tag"},
        {"/only-here/note", 0, "/xc:only-here/xc:note"},
    };
    // entry exists only under the top of xt and note only under that of xc, so the rest of the
    // path decides. tag exists under both and nosuch under neither; both rows end as ambiguous, so
    // an unknown name is not reported as not found here.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        xpath_pcb_t *pcb = xpath_new_pcb(X(c.path), nullptr);
        ASSERT_NE(pcb, nullptr);
        // Parsing accepts the ambiguous paths too, as the modules are not consulted before
        // validation.
        ASSERT_EQ(xpath_yang_parse_path_ex2(pcb, nullptr, XP_SRC_DATA_PATH, false), STATUS_OK);
        if (c.validate != 0) {
            // This message is logged even though the validation call passes false for logging,
            // unlike the one for an unknown object. It must be expected for each ambiguous row,
            // whichever step comes after top.
            vtest::expect_logged_error(std::string("\nError: 'top' in path '") + c.path +
                                       "' is ambiguous: modules with prefixes 'xt' and 'xc' "
                                       "have it at the top; add the prefix");
        }
        obj_template_t *targ = nullptr;
        EXPECT_EQ(xpath_yang_validate_path_ex(pcb, qorv_get_gen_root(), false, false, &targ),
                  c.validate);
        if (c.validate == 0) {
            xmlChar *id = nullptr;
            EXPECT_EQ(obj_gen_object_id_xpath(targ, &id), STATUS_OK);
            EXPECT_EQ(take(id), c.target);
            // The value tree follows the module the path resolved to.
            val_value_t *tv = nullptr;
            status_t res = STATUS_OK;
            val_value_t *tree = xpath_yang_make_instanceid_val(pcb, &res, &tv);
            ASSERT_NE(tree, nullptr);
            EXPECT_EQ(tv->obj, targ);
            val_free_value(tree);
        }
        xpath_free_pcb(pcb);
    }
}

// Converts RESTCONF URL paths to XPath. Key values in a URL have no names and are matched by
// position: entry=eth%2F0,1 gives name 'eth/0' and unit '1'. The escaped slash is part of the key
// and does not start a new step.
TEST_F(XPathSchema, UrlPathsConvertToXPath) {
    struct Case {
        const char *url;
        // With QORV_MATCH_ONE a shortened name is accepted if it fits, so ent leads to entry. With
        // QORV_MATCH_EXACT the same URL ends as not found.
        qorv_name_match_t match;
        status_t res;
        const char *path;
    } cases[] = {
        {"/xp-test:top/entry=eth%2F0,1/mtu", QORV_MATCH_EXACT, 0,
         "/xt:top/xt:entry[xt:name='eth/0'][xt:unit='1']/xt:mtu"},
        {"/xp-test:top/tag=a%20b", QORV_MATCH_EXACT, 0, "/xt:top/xt:tag[.='a b']"},
        {"/xp-test:top/sub/xp-aug:extra", QORV_MATCH_EXACT, 0, "/xt:top/xt:sub/xa:extra"},
        {"/top/entry=it's,2", QORV_MATCH_EXACT, 0, "/xt:top/xt:entry[xt:name=\"it's\"][xt:unit='2']"},
        {"/xp-test:top/ent=a,1", QORV_MATCH_ONE, 0, "/xt:top/xt:entry[xt:name='a'][xt:unit='1']"},
        {"/xp-test:top/ent=a,1", QORV_MATCH_EXACT, STATUS_DEFINITION_NOT_FOUND, ""},
        {"/xp-test:top/entry=a", QORV_MATCH_EXACT, STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX, ""},
        {"/xp-test:top/sub=a", QORV_MATCH_EXACT, STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX, ""},
        {"/xp-test:top/entry=a%2,1", QORV_MATCH_EXACT, STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX, ""},
        {"/nosuchmod:top", QORV_MATCH_EXACT, STATUS_DEFINITION_NOT_FOUND, ""},
        {"xp-test:top", QORV_MATCH_EXACT, STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX, ""},
        {"/xp-test:top/sub?depth=2", QORV_MATCH_EXACT, 0, "/xt:top/xt:sub"},
    };
    // The refused rows include a list with one of its two keys, a value given to a container, an
    // escape cut short (%2 before a comma) and a missing first slash. A key holding a single quote
    // is put in double quotes, and the query after the question mark is dropped.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        status_t res = STATUS_OK;
        xmlChar *p = xpath_convert_url_to_path(X(c.url), c.match, false, XP_URL_RESTCONF, &res);
        EXPECT_EQ(res, c.res);
        // On failure no string is returned, which is compared as an empty path. The string is
        // taken only when there is one.
        EXPECT_EQ(p ? take(p) : std::string(), c.path);
    }
    // The converted path is a valid instance identifier again.
    status_t res = STATUS_OK;
    xmlChar *p = xpath_convert_url_to_path(X("/xp-test:top/entry=x,4"), QORV_MATCH_EXACT, false,
                                           XP_URL_RESTCONF, &res);
    xpath_pcb_t *pcb = xpath_new_pcb(p, nullptr);
    // The parser block does not need p after its creation, so p is freed before the path is
    // parsed.
    free(p);
    EXPECT_EQ(xpath_yang_parse_path_ex2(pcb, nullptr, XP_SRC_DATA_PATH, false), STATUS_OK);
    EXPECT_EQ(xpath_yang_validate_path_ex(pcb, qorv_get_gen_root(), false, false, nullptr), STATUS_OK);
    xpath_free_pcb(pcb);

    obj_template_t *obj = nullptr;
    // This lookup is for schema nodes, so a list step carries no keys: entry/mtu is found, while
    // entry=a,1 further down is a syntax error.
    EXPECT_EQ(xpath_find_schema_target_restconf(X("/xp-test:top/entry/mtu"), &obj), STATUS_OK);
    EXPECT_EQ(obj, child(entry, "mtu"));
    EXPECT_EQ(xpath_find_schema_target_restconf(X("/xp-test:top/sub/xp-aug:extra"), &obj), STATUS_OK);
    EXPECT_EQ(S(obj_get_name(obj)), "extra");
    EXPECT_EQ(xpath_find_schema_target_restconf(X("/xp-test:top/nosuch"), &obj),
              STATUS_DEFINITION_NOT_FOUND);
    // The failed lookup has cleared obj, which still pointed to extra from the call before.
    // Callers can rely on null after an unknown name.
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(xpath_find_schema_target_restconf(X("/xp-test:top/entry=a,1"), &obj),
              STATUS_INVALID_INSTANCE_IDENTIFIER_SYNTAX);
    // A lone slash names no object, so it counts as not found and not as bad syntax.
    EXPECT_EQ(xpath_find_schema_target_restconf(X("/"), &obj), STATUS_DEFINITION_NOT_FOUND);
}

// Checks the text forms of schema objects first, then those of data values. Both write into the
// same id pointer, so each string must be taken before the next call overwrites it.
TEST_F(XPathSchema, ObjectAndInstanceIdentifiers) {
    obj_template_t *extra = child(child(top, "sub"), "extra");
    ASSERT_NE(extra, nullptr);
    xmlChar *id = nullptr;
    EXPECT_EQ(obj_gen_object_id_xpath(extra, &id), STATUS_OK);
    EXPECT_EQ(take(id), "/xt:top/xt:sub/xa:extra");
    // This form writes a prefix only where the module changes: sub is in the same module as top
    // and has none, while extra comes from xp-aug and gets xa.
    EXPECT_EQ(obj_gen_object_id_unique(extra, &id), STATUS_OK);
    EXPECT_EQ(take(id), "/xt:top/sub/xa:extra");
    EXPECT_EQ(take(obj_make_plain_pathstr(entry)), "/xt:top/xt:entry");
    EXPECT_EQ(obj_gen_object_id_xpath(nullptr, &id), STATUS_INTERNAL_PTR);

    make_data();
    // These steps rely on the order in make_data: the first child of data is top, and the first
    // child of top is entry eth/0.
    val_value_t *t = val_get_first_child(data);
    val_value_t *e0 = val_get_first_child(t);
    val_value_t *mtu = val_find_child(e0, nullptr, X("mtu"));
    val_value_t *tag = val_find_child(t, nullptr, X("tag"));
    struct Case {
        uint32_t format;
        val_value_t *val;
        const char *want;
    } cases[] = {
        {QORV_IFMT_C, mtu, "/top/entry[name='eth/0'][unit='1']/mtu"},
        {QORV_IFMT_XPATH1, mtu, "/xt:top/xt:entry[xt:name='eth/0'][xt:unit='1']/xt:mtu"},
        {QORV_IFMT_XPATH2, mtu, "/xt:top/xt:entry[xt:name=\"eth/0\"][xt:unit=\"1\"]/xt:mtu"},
        {QORV_IFMT_CLI, mtu, "/xt:top/entry[name='eth/0'][unit='1']/mtu"},
        {QORV_IFMT_CLI2, mtu, "top entry eth/0 1 mtu"},
        {QORV_IFMT_YANGAPI, mtu, "/xp-test:top/entry=eth%2F0,1/mtu"},
        {QORV_IFMT_RESTCONF, mtu, "/xp-test:top/entry=eth%2F0,1/mtu"},
        {QORV_IFMT_RESTCONF, tag, "/xp-test:top/tag=t1"},
        {QORV_IFMT_XPATH1, tag, "/xt:top/xt:tag[.='t1']"},
        {QORV_IFMT_RESTCONF, data, "/"},
        {QORV_IFMT_CLI2, data, ""},
    };
    // The same mtu node is written in each format. The CLI2 form keeps the key values but drops
    // their names, and the RESTCONF form escapes the slash in eth/0 because a plain one would end
    // the step. The root has no step of its own, giving "/" or an empty string.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(val_gen_instance_id_ex(c.val, c.format, &id), STATUS_OK);
        EXPECT_EQ(take(id), c.want);
    }
    EXPECT_EQ(val_gen_instance_id(nullptr, mtu, QORV_IFMT_CLI, false, &id), STATUS_OK);
    EXPECT_EQ(take(id), "/xt:top/entry[name='eth/0'][unit='1']/mtu");
    // 9 is not a known format. The call must also reset id, which otherwise would still hold the
    // address of the string freed just above.
    EXPECT_EQ(val_gen_instance_id_ex(mtu, 9, &id), STATUS_INVALID_VALUE);
    EXPECT_EQ(id, nullptr);

    // The plain path of an object compiles and finds its instances.
    EXPECT_EQ(eval("count(/xt:top/xt:entry)", data), "3");
    xmlChar *plain = obj_make_plain_pathstr(entry);
    // The plain path has no key predicates, so it selects all the entries, in the order they were
    // added.
    EXPECT_EQ(eval(reinterpret_cast<const char *>(plain), data),
              "/top/entry[name='eth/0'][unit='1'];/top/entry[name='fe1'][unit='2'];"
              "/top/entry[name='lo'][unit='3'];");
    free(plain);
}

TEST_F(XPathSchema, YangFunctionsWithSchemaValues) {
    make_data();
    val_value_t *t = val_get_first_child(data);
    // The second entry, fe1, is the context node. Relative paths and current() in the table start
    // from it, so current()/peer is eth/0.
    val_value_t *e1 = val_get_next_child(val_get_first_child(t));
    struct Case {
        const char *expr;
        const char *want;
    } cases[] = {
        {"count(/top/entry[derived-from(type, 'xt:iftype')])", "3"},
        {"count(/top/entry[derived-from(type, 'xt:ethernet')])", "1"},
        {"count(/top/entry[derived-from-or-self(type, 'xt:ethernet')])", "2"},
        {"count(/top/entry[derived-from-or-self(type, 'ethernet')])", "2"},
        {"derived-from(/top/entry[name='lo']/type, 'xt:loopback')", "false"},
        {"derived-from-or-self(/top/entry[name='lo']/type, 'xt:loopback')", "true"},
        {"derived-from(/top/entry/name, 'xt:iftype')", "false"},
        {"/top/entry[1]/type", "/top/entry[name='eth/0'][unit='1']/type;"},
        {"string(/top/entry[1]/type)", "xt:ethernet"},
        {"/top/entry[type = 'xt:loopback']/name", "/top/entry[name='lo'][unit='3']/name;"},
        {"enum-value(/top/entry[1]/color)", "3"},
        {"sum(/top/entry/color[enum-value(.) > 5]/../unit)", "5"},
        {"bit-is-set(/top/entry[1]/flags, 'b')", "true"},
        {"bit-is-set(/top/entry[1]/flags, 'a')", "false"},
        {"deref(/top/entry[2]/peer)", "/top/entry[name='eth/0'][unit='1']/name;"},
        {"deref(/top/entry[2]/peer)/../unit + 0", "1"},
        {"count(deref(/top/entry[3]/peer))", "0"},
        {"deref(current()/peer)/../color", "/top/entry[name='eth/0'][unit='1']/color;"},
        {"current()/name", "/top/entry[name='fe1'][unit='2']/name;"},
        {"re-match(current()/name, 'fe[0-9]+')", "true"},
        {"derived-from(type, 'zz:iftype')", "false"},
    };
    // derived-from leaves out the identity itself: for xt:ethernet it counts only fe1, while the
    // or-self form also counts eth/0. Red has the value 3 and blue one above 5, so the sum takes
    // units 2 and 3 and gives 5. deref of lo's peer is an empty set, and an unknown prefix gives
    // false, not an error.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(eval(c.expr, e1), c.want);
    }
}

TEST_F(XPathSchema, WhenWithIdentitiesAndLeafrefPaths) {
    make_data();
    val_value_t *t = val_get_first_child(data);
    // mtu exists only for ethernet and what derives from it.
    EXPECT_EQ(val_remove_false_when(t), STATUS_OK);
    EXPECT_EQ(eval("count(/top/entry/mtu)", data), "2");
    EXPECT_EQ(eval("/top/entry[not(mtu)]/name", data), "/top/entry[name='lo'][unit='3']/name;");

    // The leafref path of a type, compiled once, cloned by callers.
    obj_template_t *peer = child(entry, "peer");
    // The parser block belongs to the type: asking again gives the same pointer, so it must not be
    // freed here. A leaf that is not a leafref, such as name, has none.
    xpath_pcb_t *lp = typ_get_leafref_pcb(obj_get_typdef(peer));
    ASSERT_NE(lp, nullptr);
    EXPECT_EQ(S(lp->exprstr), "/xt:top/xt:entry/xt:name");
    EXPECT_EQ(typ_get_leafref_pcb(obj_get_typdef(peer)), lp);
    EXPECT_EQ(typ_get_leafref_pcb(obj_get_typdef(child(entry, "name"))), nullptr);
    // The evaluation runs on a copy, which the caller owns and frees, so the shared block of the
    // type stays as it is for the next caller.
    xpath_pcb_t *copy = xpath_clone_pcb(lp);
    status_t res = STATUS_OK;
    // The path is absolute, so the root will do as the context node. It selects the name of each
    // of the three entries, eth/0 first.
    xpath_result_t *r = xpath1_eval_expr(copy, data, data, false, false, &res);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(xpath1_res_get_count(r), 3u);
    EXPECT_EQ(S(xpath_first_resnode_valptr(xpath_get_first_resnode(r))->str), "eth/0");
    xpath_free_result(r);
    xpath_free_pcb(copy);
}

// An augment's `when` is written for the augment target, not for the nodes it adds.
TEST_F(XPathSchema, AugmentWhenIsEvaluatedAtTheAugmentTarget) {
    obj_template_t *sub = child(top, "sub");
    ASSERT_NE(sub, nullptr);
    for (const char *x : {"on", "off"}) {
        SCOPED_TRACE(x);
        // Frees the tree of the previous pass before the member is overwritten. In the first pass
        // data is null, and the last tree is left to TearDown.
        val_free_value(data);
        data = xml_val_new_struct(X("data"), 0);
        val_value_t *t = node(top, data);
        val_value_t *s = node(sub, t);
        leaf(sub, "x", x, s);
        leaf(sub, "gated", "g", s);
        // gated was added in both passes, so the count shows what this call did: the leaf stays
        // when x is "on" and is deleted when x is "off".
        EXPECT_EQ(val_remove_false_when(t), STATUS_OK);
        EXPECT_EQ(eval("count(/top/sub/xp-aug:gated)", data), std::string(x) == "on" ? "1" : "0");
    }
}

// Resolves variables for the evaluator: $t is the node passed as the context when the parser block
// was made, and other names give null. The node is only lent, since it still belongs to the
// fixture's tree.
val_value_t *var_is_top(xpath_pcb_t *pcb, const xmlChar *name, status_t *res) {
    *res = STATUS_OK;
    auto *t = static_cast<val_value_t *>(xpath_get_runstack_context(pcb));
    return S(name) == "t" ? t : nullptr;
}

TEST_F(XPathSchema, DataNodeVariablesAndConfigOnly) {
    make_data();
    val_value_t *t = val_get_first_child(data);
    val_value_t *st = node(child(top, "state"), t);
    leaf(child(top, "state"), "up", "true", st);
    // A variable holding a data node is that node.
    xpath_pcb_t *pcb = xpath_new_pcb_ex(X("count($t/entry) = 3 and count($t) = 1"), var_is_top, t);
    status_t res = STATUS_OK;
    // $t counts as a set of one node, so a path can go on from it to the three entries.
    xpath_result_t *r = xpath1_eval_expr(pcb, data, data, false, false, &res);
    EXPECT_TRUE(xpath_cvt_boolean(r));
    xpath_free_result(r);
    xpath_free_pcb(pcb);
    // config-only evaluation does not see state data.
    pcb = xpath_new_pcb(X("count(/top/state/up) + count(//up)"), nullptr);
    // The absolute path and the descendant search each find the one leaf, so the sum is 1 + 1 = 2.
    // With the config-only flag set in the next evaluation, both find nothing.
    r = xpath1_eval_expr(pcb, data, data, false, false, &res);
    EXPECT_EQ(xpath_cvt_number(r), 2);
    xpath_free_result(r);
    r = xpath1_eval_expr(pcb, data, data, false, true, &res);
    EXPECT_EQ(xpath_cvt_number(r), 0);
    xpath_free_result(r);
    xpath_free_pcb(pcb);
}

}  // namespace
