// One module list whichever YANG library the server offers: the choice by a RESTCONF
// server's yang-library-version, and the RFC 8525 library turned into the modules-state
// record (import-only modules, submodules, features, deviations, content-id, locations)
// that the module sets, the cache and the capability URIs read.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "pemb/tessor_module_set.h"
#include "pemb/tessor_yanglib_convert.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/xml_rd.h"
#include "test_support/log_check.h"

namespace {


// Checks two functions: yanglib_first_choice, which turns a version string into 1 or 2, and
// yanglib_convert_to_modules_state, which turns a parsed yang-library tree into a modules-state
// tree. The conversion tests share a fixture that looks up the yang-library schema object once per
// test and parses XML through read(). Results are compared leaf by leaf as text, down to the
// capability URI built from a converted module. The source tree and the converted tree have
// separate owners: the test frees both, whether or not the conversion succeeds.
TEST(YangLibChoice, VersionDecidesTheFirstLibrary) {
    struct Case {
        const char *version;
        int first;
    } cases[] = {
        {"2019-01-04", 2}, {"2021-06-30", 2}, {" 2019-01-04\n", 2},
        {"2016-06-21", 1}, {"2019-01-03", 1}, {nullptr, 1},
        {"", 1},           {"2019-1-4", 1},   {"next year", 1},
        {"2019-01-04x", 1},
    };
    // The boundary is the date 2019-01-04 itself: that day and later ones give 2, the day before
    // gives 1. White space around the date is ignored, but the rest must be a full date, so
    // 2019-1-4 and 2019-01-04x give 1, as do null and the empty string.
    for (const Case &c : cases) {
        EXPECT_EQ(yanglib_first_choice(c.version), c.first) << (c.version ? c.version : "(none)");
    }
}

// Holds one instance of each shape the conversion must handle: a module with two locations, a
// deviation given by name alone, a module without a revision, an import-only module, and a second
// module set that repeats a module of the first.
const char kLibrary[] = R"(<yang-library xmlns="urn:ietf:params:xml:ns:yang:ietf-yang-library">
 <module-set><name>complete</name>
  <module><name>velorin-lab-base</name><revision>2026-11-02</revision>
   <namespace>urn:velorin:lab:base</namespace>
   <location>https://example.net/restconf/modules/velorin-lab-base</location>
   <location>https://mirror.example.net/velorin-lab-base</location>
   <submodule><name>velorin-lab-base-ports</name><revision>2026-11-02</revision>
    <location>https://example.net/restconf/modules/velorin-lab-base-ports</location></submodule>
   <feature>secure</feature>
   <deviation>velorin-lab-deviations</deviation>
  </module>
  <module><name>velorin-lab-deviations</name><revision>2026-11-02</revision>
   <namespace>urn:velorin:lab:deviations</namespace></module>
  <module><name>velorin-lab-plain</name><namespace>urn:velorin:lab:plain</namespace></module>
  <import-only-module><name>velorin-lab-types</name><revision>2026-11-02</revision>
   <namespace>urn:velorin:lab:types</namespace></import-only-module>
 </module-set>
 <module-set><name>again</name>
  <module><name>velorin-lab-plain</name><namespace>urn:velorin:lab:plain</namespace></module>
 </module-set>
 <content-id>cid-7</content-id>
</yang-library>)";

// Keeps a missing child apart from an empty one: missing, or a null parent, gives "(none)", while
// a child that prints as nothing gives "". The expected revision "" of velorin-lab-plain therefore
// demands a revision child that is present and empty.
std::string text(const val_value_t *parent, const char *name) {
    val_value_t *v = parent != nullptr ? val_find_child(parent, nullptr, X(name)) : nullptr;
    if (v == nullptr) {
        return "(none)";
    }
    // The printed value is a heap string owned here, so it is copied before the free.
    xmlChar *s = val_make_sprintf_string(v);
    std::string out = s != nullptr ? C(s) : "";
    free(s);
    return out;
}

class YangLibConvert : public etest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        qorv_module_t *mod = nullptr;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // library_obj_ without checking it.
        ASSERT_EQ(qorvmod_load_module(X("ietf-yang-library"), nullptr, nullptr, &mod), STATUS_OK);
        library_obj_ = qorv_find_object(mod, X("yang-library"));
        ASSERT_NE(library_obj_, nullptr);
    }
    // The library read with its schema (a NETCONF reply) and without (content of an
    // unknown shape); both convert alike.
    val_value_t *read(const std::string &xml, bool typed) {
        status_t res = STATUS_OK;
        val_value_t *v = xml_parse_buffer_one(xml.c_str(), xml.size(), typed ? library_obj_ : nullptr, &res);
        // ASSERT macros need a void function, so this one only records the failure; callers check
        // the returned tree for null themselves and must free it.
        EXPECT_EQ(res, STATUS_OK);
        return v;
    }
    obj_template_t *library_obj_ = nullptr;
};

TEST_F(YangLibConvert, LibraryBecomesOneModuleList) {
    for (bool typed : {true, false}) {
        SCOPED_TRACE(typed ? "typed" : "schemaless");
        val_value_t *library = read(kLibrary, typed);
        ASSERT_NE(library, nullptr);
        status_t res = STATUS_OK;
        val_value_t *ms = yanglib_convert_to_modules_state(library, &res);
        // The source goes before the result is looked at, so the converted tree has to hold its
        // own copies of the names, locations and features.
        val_free_value(library);
        ASSERT_EQ(res, STATUS_OK);
        ASSERT_NE(ms, nullptr);
        EXPECT_STREQ(C(val_name(ms)), "modules-state");
        EXPECT_EQ(text(ms, "module-set-id"), "cid-7");
        // Deviations are written as name@revision and submodules as "name@revision schema", so
        // that one string comparison covers a whole entry.
        struct Want {
            const char *name, *revision, *conformance, *schema;
            std::vector<std::string> features, deviations, submodules;
        } want[] = {
            {"velorin-lab-base", "2026-11-02", "implement",
             "https://example.net/restconf/modules/velorin-lab-base", {"secure"},
             {"velorin-lab-deviations@2026-11-02"},
             {"velorin-lab-base-ports@2026-11-02 https://example.net/restconf/modules/velorin-lab-base-ports"}},
            {"velorin-lab-deviations", "2026-11-02", "implement", "(none)", {}, {}, {}},
            {"velorin-lab-plain", "", "implement", "(none)", {}, {}, {}},
            {"velorin-lab-types", "2026-11-02", "import", "(none)", {}, {}, {}},
        };
        // Each entry once (the second set's velorin-lab-plain is the same entry), in order.
        std::vector<val_value_t *> modules;
        for (val_value_t *m = val_find_child(ms, nullptr, X("module")); m != nullptr; m = val_child_next_same(m)) {
            modules.push_back(m);
        }
        // The library has five module entries and four are wanted. The check is fatal because the
        // loop below indexes want by the same position.
        ASSERT_EQ(modules.size(), std::size(want));
        for (size_t i = 0; i < modules.size(); ++i) {
            const Want &w = want[i];
            val_value_t *m = modules[i];
            SCOPED_TRACE(w.name);
            EXPECT_EQ(text(m, "name"), w.name);
            EXPECT_EQ(text(m, "revision"), w.revision);
            EXPECT_EQ(text(m, "conformance-type"), w.conformance);
            // A module has one schema but may list several locations: for velorin-lab-base the
            // first location is the one expected, not the mirror.
            EXPECT_EQ(text(m, "schema"), w.schema);
            std::vector<std::string> features, deviations, submodules;
            for (val_value_t *f = val_find_child(m, nullptr, X("feature")); f; f = val_child_next_same(f)) {
                features.push_back(C(val_get_str(f)));
            }
            // The library names the deviating module without a revision; the 2026-11-02 expected
            // here is found in that module's own entry.
            for (val_value_t *d = val_find_child(m, nullptr, X("deviation")); d; d = val_child_next_same(d)) {
                deviations.push_back(text(d, "name") + "@" + text(d, "revision"));
            }
            for (val_value_t *s = val_find_child(m, nullptr, X("submodule")); s; s = val_child_next_same(s)) {
                submodules.push_back(text(s, "name") + "@" + text(s, "revision") + " " + text(s, "schema"));
            }
            EXPECT_EQ(features, w.features);
            EXPECT_EQ(deviations, w.deviations);
            EXPECT_EQ(submodules, w.submodules);
        }
        // The capability URI the session gets carries the features and deviations.
        status_t cres = STATUS_OK;
        // modules[0] is velorin-lab-base, the one entry with features and deviations. The URI
        // lists the deviating module by name, without the revision kept in the record, and does
        // not mention the submodule.
        xmlChar *cap = make_module_cap(modules[0], &cres);
        ASSERT_NE(cap, nullptr);
        EXPECT_STREQ(C(cap), "urn:velorin:lab:base?module=velorin-lab-base&revision=2026-11-02"
                             "&features=secure&deviations=velorin-lab-deviations");
        free(cap);
        // Freed last, since the modules vector holds pointers into this tree.
        val_free_value(ms);
    }
}

TEST_F(YangLibConvert, LibrariesThatNameNothingAreRefused) {
    struct Case {
        const char *what;
        const char *xml;
        status_t res;
    } cases[] = {
        {"no module", R"(<yang-library xmlns="urn:ietf:params:xml:ns:yang:ietf-yang-library">)"
                      R"(<module-set><name>s</name></module-set><content-id>1</content-id></yang-library>)",
         STATUS_NOT_FOUND},
        {"no content-id", R"(<yang-library xmlns="urn:ietf:params:xml:ns:yang:ietf-yang-library">)"
                          R"(<module-set><name>s</name><module><name>m</name><namespace>urn:m</namespace>)"
                          R"(</module></module-set></yang-library>)",
         STATUS_DATA_MISSING},
    };
    // The first library has a content-id but an empty module set, the second a module but no
    // content-id; each gap has its own status. Since res starts as STATUS_OK, the expected code
    // must come from the call.
    for (const Case &c : cases) {
        val_value_t *library = read(c.xml, false);
        ASSERT_NE(library, nullptr) << c.what;
        status_t res = STATUS_OK;
        EXPECT_EQ(yanglib_convert_to_modules_state(library, &res), nullptr) << c.what;
        EXPECT_EQ(res, c.res) << c.what;
        val_free_value(library);
    }
    status_t res = STATUS_OK;
    // A null library is reported through the status as well, instead of being treated as an empty
    // one.
    EXPECT_EQ(yanglib_convert_to_modules_state(nullptr, &res), nullptr);
    EXPECT_EQ(res, STATUS_INTERNAL_PTR);
}

}  // namespace
