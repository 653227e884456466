// The C interface over libraries, modules, their records, objects, typedefs and
// groupings, on the view fixture modules and the scan fixture folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "c_api_frame.h"
#include "c_api_test_env.h"
#include "pemb/api_module.h"
#include "test_support/log_check.h"

using capitest::CApiTest;
using capitest::outcome;
using capitest::text;

namespace {

// The module apiv of the views folder, loaded through a library.
class CApiModuleTest : public CApiTest {
protected:
    void SetUp() override {
        CApiTest::SetUp();
        lib_ = capitest::keep(ylibraryCreate(apitest::data_dir("views").c_str()));
        ASSERT_NE(lib_, nullptr) << outcome();
        mod_ = ylibraryLoad(lib_, "apiv");
        ASSERT_NE(mod_, nullptr) << outcome();
    }
    void TearDown() override {
        ymoduleFree(mod_);
        CApiTest::TearDown();
    }

    // The object of that name in a collection, or null.
    static yobject_type *objectNamed(yobject_collection_type *objs, const std::string &name) {
        for (int32_t i = 0; i < yobjectsSize(objs); ++i) {
            yobject_type *o = yobjectsGetItem(objs, i);
            if (text(yobjectName(o)) == name) return o;
        }
        return nullptr;
    }

    ylibrary_type *lib_ = nullptr;
    ymodule_type *mod_ = nullptr;
};

std::string takeList(char *list) {
    std::string s = list == nullptr ? "(null)" : list;
    std::free(list);
    return s;
}

void *failingAlloc(size_t) { return nullptr; }

}  // namespace

TEST_F(CApiModuleTest, HeaderTextsKeepOneSlotPerGetter) {
    struct row_t {
        const yutf8_type *(*getter)(ymodule_type *);
        const char *expected;
    };
    const std::vector<row_t> rows = {
        {ymoduleName, "apiv"},
        {ymoduleModName, "apiv"},
        {ymoduleRevision, "2026-03-02"},
        {ymoduleNamespaceStr, "urn:velorin:test:apiv"},
        {ymodulePrefix, "av"},
        {ymoduleOrganization, "Velorin test org"},
        {ymoduleContact, "tests@velorin.example"},
        {ymoduleDescription, "Module for the view tests."},
        {ymoduleReference, "Test reference."},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(text(row.getter(mod_)), row.expected);
        EXPECT_EQ(outcome(), "0 all is well") << row.expected;
    }
    EXPECT_NE(text(ymoduleSource(mod_)).find("apiv.yang"), std::string::npos);
    EXPECT_TRUE(ymoduleIsMod(mod_));

    // Each getter has its slot: the name stays while the prefix is read.
    const yutf8_type *name = ymoduleName(mod_);
    const yutf8_type *prefix = ymodulePrefix(mod_);
    EXPECT_EQ(text(name), "apiv");
    EXPECT_EQ(text(prefix), "av");
}

TEST_F(CApiModuleTest, RecordFamiliesFromTheModuleHandle) {
    ymodule_import_collection_type *imports = ymoduleImports(mod_);
    ASSERT_EQ(ymoduleImportsSize(imports), 1);
    ymodule_import_type *imp = ymoduleImportsGetItem(imports, 0);
    EXPECT_EQ(text(ymoduleImportModuleName(imp)) + " " + text(ymoduleImportPrefix(imp)) + " " +
                  text(ymoduleImportRevision(imp)),
              "apiv-base vb 2026-01-01");
    // Index -1 and Size are outside.
    for (int32_t index : {-1, 1}) {
        EXPECT_EQ(ymoduleImportsGetItem(imports, index), nullptr);
        EXPECT_EQ(outcome(), "248 invalid index") << index;
    }

    ymodule_include_collection_type *includes = ymoduleIncludes(mod_);
    EXPECT_EQ(ymoduleIncludesSize(includes), 0);
    EXPECT_EQ(outcome(), "0 all is well");

    ymodule_revision_collection_type *revs = ymoduleRevisions(mod_);
    ASSERT_EQ(ymoduleRevisionsSize(revs), 2);
    EXPECT_EQ(text(ymoduleRevisionDate(ymoduleRevisionsGetItem(revs, 1))), "2026-03-01");
    EXPECT_EQ(ymoduleRevisionReference(ymoduleRevisionsGetItem(revs, 1)), nullptr);
    EXPECT_EQ(outcome(), "0 all is well");

    ymodule_extension_collection_type *exts = ymoduleExtensions(mod_);
    ASSERT_EQ(ymoduleExtensionsSize(exts), 3);
    std::string extTexts;
    for (int32_t i = 0; i < 3; ++i) {
        ymodule_extension_type *e = ymoduleExtensionsGetItem(exts, i);
        extTexts += text(ymoduleExtensionName(e)) + ":" + text(ymoduleExtensionArgName(e)) + ":" +
                    text(ymoduleExtensionArgYinElement(e)) + ":" +
                    text(ymoduleExtensionStatus(e)) + " ";
    }
    EXPECT_EQ(extTexts,
              "ext-yin:text:true:current ext-plain:value:false:deprecated "
              "ext-noarg:(null):false:current ");

    // Features and the if-features of one feature item.
    ymodule_feature_collection_type *feats = ymoduleFeatures(mod_);
    ASSERT_EQ(ymoduleFeaturesSize(feats), 2);
    ymodule_feature_type *f2 = ymoduleFeaturesGetItem(feats, 1);
    EXPECT_EQ(text(ymoduleFeatureName(f2)) + " " + text(ymoduleFeatureStatus(f2)) + " " +
                  text(ymoduleFeatureReference(f2)),
              "f2 obsolete F2 ref");
    ymodule_iffeature_collection_type *iffs = ymoduleFeatureIfFeatures(f2);
    ASSERT_EQ(ymoduleIfFeaturesSize(iffs), 1);
    EXPECT_EQ(text(ymoduleIfFeatureName(ymoduleIfFeaturesGetItem(iffs, 0))), "f1");
    ymodule_iffeature_collection_type *none = ymoduleFeatureIfFeatures(ymoduleFeaturesGetItem(feats, 0));
    EXPECT_EQ(ymoduleIfFeaturesSize(none), 0);

    // Identities: without a base the base texts are absent, with code 0.
    ymodule_identity_collection_type *ids = ymoduleIdentities(mod_);
    ASSERT_EQ(ymoduleIdentitiesSize(ids), 3);
    std::string idTexts;
    for (int32_t i = 0; i < 3; ++i) {
        ymodule_identity_type *id = ymoduleIdentitiesGetItem(ids, i);
        idTexts += text(ymoduleIdentityName(id)) + ":" + text(ymoduleIdentityBasePrefix(id)) +
                   ":" + text(ymoduleIdentityBaseName(id)) + " ";
        EXPECT_EQ(outcome(), "0 all is well");
    }
    EXPECT_EQ(idTexts, "id-root:(null):(null) id-child:av:id-root id-ext:vb:base-id ");

    // Collections are copies: readable after the module handle is gone.
    ymoduleFree(mod_);
    mod_ = nullptr;
    EXPECT_EQ(text(ymoduleFeatureName(f2)), "f2");
    EXPECT_EQ(text(ymoduleIfFeatureName(ymoduleIfFeaturesGetItem(iffs, 0))), "f1");
    EXPECT_EQ(text(ymoduleIdentityName(ymoduleIdentitiesGetItem(ids, 0))), "id-root");

    EXPECT_TRUE(ymoduleImportsFree(imports));
    EXPECT_TRUE(ymoduleIncludesFree(includes));
    EXPECT_TRUE(ymoduleRevisionsFree(revs));
    EXPECT_TRUE(ymoduleExtensionsFree(exts));
    EXPECT_TRUE(ymoduleIfFeaturesFree(iffs));
    EXPECT_TRUE(ymoduleIfFeaturesFree(none));
    EXPECT_TRUE(ymoduleFeaturesFree(feats));
    EXPECT_TRUE(ymoduleIdentitiesFree(ids));
}

TEST_F(CApiModuleTest, CreateFunctionsTakeTheCppVectors) {
    quib::Module *cpp = nullptr;
    ymodule_type *copy = nullptr;
    {
        quib::Module m(quib::xstring("apiv"), quib::xstring(), false);
        cpp = &m;
        copy = ymoduleCreate(cpp);
        ASSERT_NE(copy, nullptr) << outcome();
        const std::vector<quib::Module::import_t> imports = m.imports();
        ymodule_import_collection_type *c = ymoduleImportsCreate(&imports);
        ASSERT_EQ(ymoduleImportsSize(c), 1);
        EXPECT_EQ(text(ymoduleImportPrefix(ymoduleImportsGetItem(c, 0))), "vb");
        ymoduleImportsFree(c);
        const std::vector<quib::Object> objects = m.objects();
        yobject_collection_type *objs = yobjectsCreate(&objects);
        EXPECT_EQ(yobjectsSize(objs), 2);
        yobjectsFree(objs);
    }
    // The handle shares the module's data: it lives on after the C++ handle.
    EXPECT_EQ(text(ymoduleName(copy)), "apiv");
    ymoduleFree(copy);

    // A handle on an invalid module: its getters fail with the view's 236.
    const quib::Module invalid;
    ymodule_type *empty = ymoduleCreate(&invalid);
    ASSERT_NE(empty, nullptr) << outcome();
    EXPECT_EQ(ymoduleName(empty), nullptr);
    EXPECT_EQ(outcome(), "236 module not found");
    EXPECT_FALSE(ymoduleIsMod(empty));
    EXPECT_EQ(outcome(), "236 module not found");
    EXPECT_EQ(ymoduleImports(empty), nullptr);
    EXPECT_EQ(outcome(), "236 module not found");
    ymoduleFree(empty);
}

TEST_F(CApiModuleTest, ObjectTreeTypedefsAndGroupings) {
    yobject_collection_type *top = ymoduleObjects(mod_);
    ASSERT_EQ(yobjectsSize(top), 2);
    yobject_type *system = objectNamed(top, "system");
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(text(yobjectTypeString(system)), "container");
    EXPECT_EQ(text(yobjectDescription(system)), "System settings.");
    EXPECT_EQ(text(yobjectModuleName(system)), "apiv");
    EXPECT_EQ(text(yobjectModuleRevision(system)), "2026-03-02");

    yobject_collection_type *children = yobjectChildObjects(system);
    yobject_type *hostname = objectNamed(children, "hostname");
    ASSERT_NE(hostname, nullptr);
    EXPECT_EQ(text(yobjectDefaultString(hostname)), "box");
    EXPECT_EQ(text(yobjectTypeName(hostname)), "local-name");
    yobject_collection_type *iface = yobjectChildObjects(objectNamed(children, "iface"));
    EXPECT_EQ(text(yobjectUnits(objectNamed(iface, "mtu"))), "octets");

    ytypedef_collection_type *localTypes = yobjectTypedefs(system);
    ASSERT_EQ(ytypesSize(localTypes), 1);
    EXPECT_EQ(text(ytypeName(ytypesGetItem(localTypes, 0))), "local-name");
    ygrouping_collection_type *localGroups = yobjectGroupings(system);
    ASSERT_EQ(ygroupingsSize(localGroups), 1);
    EXPECT_EQ(text(ygroupingName(ygroupingsGetItem(localGroups, 0))), "local-group");

    // An object without children: an empty collection, not null.
    yobject_collection_type *none = yobjectChildObjects(objectNamed(top, "empty-box"));
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(yobjectsSize(none), 0);
    EXPECT_EQ(outcome(), "0 all is well");
    EXPECT_EQ(yobjectsGetItem(none, 0), nullptr);
    EXPECT_EQ(outcome(), "248 invalid index");
    EXPECT_EQ(yobjectsGetItem(top, -1), nullptr);
    EXPECT_EQ(outcome(), "248 invalid index");

    // Module typedefs: base type and texts; groupings answer their stored texts in place.
    ytypedef_collection_type *types = ymoduleTypedefs(mod_);
    ASSERT_EQ(ytypesSize(types), 2);
    ytypedef_type *percent = ytypesGetItem(types, 0);
    EXPECT_EQ(text(ytypeName(percent)) + " " + text(ytypeUnits(percent)) + " " +
                  text(ytypeDefaultString(percent)) + " " + text(ytypeDescription(percent)),
              "percent percent 0 A share.");
    EXPECT_NE(ytypeBaseType(percent), 0);
    EXPECT_EQ(outcome(), "0 all is well");
    EXPECT_EQ(ytypeReference(percent), nullptr);
    EXPECT_EQ(outcome(), "0 all is well");
    ygrouping_collection_type *groups = ymoduleGroupings(mod_);
    ASSERT_EQ(ygroupingsSize(groups), 1);
    ygrouping_type *g1 = ygroupingsGetItem(groups, 0);
    EXPECT_EQ(ygroupingName(g1), ygroupingName(g1));
    EXPECT_EQ(text(ygroupingDescription(g1)), "Outer.");

    // Typedef and grouping collections are copies; objects refuse once the module is gone.
    ymoduleFree(mod_);
    mod_ = nullptr;
    EXPECT_EQ(text(ytypeName(percent)), "percent");
    EXPECT_EQ(text(ygroupingName(g1)), "g1");
    EXPECT_EQ(yobjectName(system), nullptr);
    EXPECT_EQ(yError(), STATUS_MODULE_NOT_FOUND);
    EXPECT_EQ(yobjectChildObjects(system), nullptr);
    EXPECT_EQ(outcome(), "236 module not found");

    for (auto *c : {top, children, iface, none}) EXPECT_TRUE(yobjectsFree(c));
    EXPECT_TRUE(ytypesFree(localTypes));
    EXPECT_TRUE(ytypesFree(types));
    EXPECT_TRUE(ygroupingsFree(localGroups));
    EXPECT_TRUE(ygroupingsFree(groups));
}

// A FIFO named like a module file is not read (an open of it waits for a writer that never
// comes, and a read for data); the scan names it and indexes the rest. Without that the
// scan would block for good: after a generous wait the test opens the FIFO's other end
// itself, which ends the blocked scan, and fails.
TEST_F(CApiTest, LibraryScanSkipsAndNamesWhatIsNoRegularFile) {
    capitest::TempFolder dir;
    const std::string folder = dir.path();
    std::ofstream(folder + "/good.yang") << "module good { namespace urn:good; prefix g; }\n";
    const std::vector<std::string> fifos = {folder + "/x.yang", folder + "/y.yin"};
    for (const auto &fifo : fifos) ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;

    auto scan = std::async(std::launch::async, [&] {
        ylibrary_type *lib = capitest::keep(ylibraryCreate(folder.c_str()));
        return std::make_pair(lib, outcome());
    });
    const bool done = scan.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    if (!done) {
        // Unblock the scan: each FIFO's writer comes and goes, the reader sees its end.
        for (int round = 0; round < 2 && scan.wait_for(std::chrono::seconds(0)) !=
                                              std::future_status::ready; ++round) {
            for (const auto &fifo : fifos) {
                int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) close(fd);
            }
            scan.wait_for(std::chrono::seconds(5));
        }
    }
    ASSERT_TRUE(done) << "the scan blocked on a FIFO";
    const auto [lib, result] = scan.get();
    ASSERT_NE(lib, nullptr) << result;
    EXPECT_EQ(result, "0 all is well");
    EXPECT_EQ(takeList(ylibraryAvailableModuleNames(lib)), "good");
    for (const auto &fifo : fifos) {
        EXPECT_NE(vtest::logged_text().find("'" + fifo + "' is not a regular file"),
                  std::string::npos)
            << vtest::logged_text();
    }
}

TEST_F(CApiTest, LibraryNameListsFindAndLoad) {
    ylibrary_type *lib = capitest::keep(ylibraryCreate(apitest::data_dir("lib").c_str()));
    ASSERT_NE(lib, nullptr) << outcome();
    // a.yang and b.yang both declare m: the name twice, the identifiers once each.
    EXPECT_EQ(takeList(ylibraryAvailableModuleNames(lib)), "glued\nlic\nm\nm\nthreelines\nyinmod");
    EXPECT_EQ(outcome(), "0 all is well");
    EXPECT_EQ(takeList(ylibraryAvailableModuleIdentifiers(lib)),
              "glued\ncommented\na\nb\nthreeline\nyinmod");

    // A failed allocation of the list is a failure (3), not a silent NULL.
    auto *saved = quib::detail::cApiNameListAlloc;
    quib::detail::cApiNameListAlloc = &failingAlloc;
    EXPECT_EQ(ylibraryAvailableModuleNames(lib), nullptr);
    EXPECT_EQ(outcome(), "3 malloc failed");
    quib::detail::cApiNameListAlloc = saved;

    // Find never loads; after a load it gives a second handle on the same module.
    EXPECT_EQ(ylibraryFind(lib, "glued"), nullptr);
    EXPECT_EQ(outcome(), "356 module not found");
    ymodule_type *loaded = ylibraryLoad(lib, "glued");
    ASSERT_NE(loaded, nullptr) << outcome();
    ymodule_type *found = ylibraryFind(lib, "glued");
    ASSERT_NE(found, nullptr) << outcome();
    ymoduleFree(loaded);
    EXPECT_EQ(text(ymodulePrefix(found)), "gl");
    ymoduleFree(found);
    EXPECT_EQ(ylibraryFind(lib, "glued"), nullptr);

    // By name, the last file declaring m (b.yang) is loaded.
    ymodule_type *m = ylibraryLoad(lib, "m");
    ASSERT_NE(m, nullptr) << outcome();
    EXPECT_EQ(text(ymoduleDescription(m)), "From b.yang.");
    ymoduleFree(m);

    EXPECT_EQ(ylibraryLoad(lib, "no-such"), nullptr);
    EXPECT_EQ(outcome(), "236 module not found");

    // One module: its name alone, no newline.
    capitest::TempFolder one;
    std::ofstream(one.path() + "/foo.yang") << "module foo { namespace \"urn:foo\"; prefix f; }\n";
    ylibrary_type *single = capitest::keep(ylibraryCreate(one.path().c_str()));
    ASSERT_NE(single, nullptr) << outcome();
    EXPECT_EQ(takeList(ylibraryAvailableModuleNames(single)), "foo");
    EXPECT_EQ(takeList(ylibraryAvailableModuleIdentifiers(single)), "foo");

    // A folder without module files: 204, with the folders above as positive controls.
    capitest::TempFolder empty;
    EXPECT_EQ(ylibraryCreate(empty.path().c_str()), nullptr);
    EXPECT_EQ(outcome(), "204 bad path");
}
