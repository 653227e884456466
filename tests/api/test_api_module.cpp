// The module view: header, items, typedefs, groupings to any depth and the object tree
// of a fixture module; the registry's sharing rules; failures and their statuses.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "api_test_env.h"
#include "pemb/api_module.h"
#include "qorv/obj.h"
#include "qorv/qorvmod.h"
#include "test_support/log_check.h"

using apitest::ApiViewTest;
using apitest::statusOf;
using quib::Module;
using quib::Object;
using quib::xstring;

namespace {

// Keeps the order of the vector, so comparing the result with a list of names checks the order and
// the count as well.
std::vector<std::string> namesOf(const std::vector<Object> &objs) {
    std::vector<std::string> out;
    for (const auto &o : objs) out.push_back(o.name().str());
    return out;
}

// The reference points into the vector passed in. Where a caller passes a temporary, the result
// must be used or copied within the same expression. A missing name throws, since there is no
// object to refer to; with equal names the first one wins.
const Object &childNamed(const std::vector<Object> &objs, const std::string &name) {
    for (const auto &o : objs) {
        if (o.name().str() == name) return o;
    }
    throw std::runtime_error("no child " + name);
}

}  // namespace

TEST_F(ApiViewTest, ModuleHeaderImportsRevisionsFeaturesIdentitiesExtensions) {
    // The arguments are the name, the revision and the create flag. False asks for the module to
    // be found or loaded, not made empty.
    Module mod(xstring("apiv"), xstring(), false);
    // Stops the test here on an invalid handle, since each accessor below would otherwise fail
    // with a status of its own.
    ASSERT_TRUE(mod.isValid());
    EXPECT_EQ(mod.name().str(), "apiv");
    EXPECT_EQ(mod.modName().str(), "apiv");
    EXPECT_EQ(mod.prefix().str(), "av");
    EXPECT_EQ(mod.organization().str(), "Velorin test org");
    EXPECT_EQ(mod.contact().str(), "tests@velorin.example");
    EXPECT_EQ(mod.description().str(), "Module for the view tests.");
    EXPECT_EQ(mod.reference().str(), "Test reference.");
    EXPECT_TRUE(mod.isMod());
    EXPECT_EQ(mod.revision().str(), "2026-03-02");
    EXPECT_EQ(mod.namespaceStr().str(), "urn:velorin:test:apiv");
    // The source is a longer path whose folder depends on where the tests run, so only the file
    // name is looked for.
    EXPECT_NE(mod.source().str().find("apiv.yang"), std::string::npos) << mod.source().str();

    auto imports = mod.imports();
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0].moduleName.str(), "apiv-base");
    EXPECT_EQ(imports[0].prefix.str(), "vb");
    EXPECT_EQ(imports[0].revision.str(), "2026-01-01");
    EXPECT_TRUE(mod.includes().empty());

    auto revs = mod.revisions();
    // The newest revision comes first, and its date is the one that revision() gave above.
    ASSERT_EQ(revs.size(), 2u);
    EXPECT_EQ(revs[0].date.str(), "2026-03-02");
    EXPECT_EQ(revs[0].description.str(), "Second.");
    EXPECT_EQ(revs[0].reference.str(), "R2");
    EXPECT_EQ(revs[1].date.str(), "2026-03-01");
    EXPECT_TRUE(revs[1].reference.isNull());

    auto feats = mod.features();
    ASSERT_EQ(feats.size(), 2u);
    EXPECT_EQ(feats[0].name.str(), "f1");
    EXPECT_EQ(feats[0].status.str(), "current");
    EXPECT_EQ(feats[0].description.str(), "First feature.");
    EXPECT_TRUE(feats[0].ifFeatures.empty());
    EXPECT_EQ(feats[1].name.str(), "f2");
    EXPECT_EQ(feats[1].status.str(), "obsolete");
    EXPECT_EQ(feats[1].reference.str(), "F2 ref");
    ASSERT_EQ(feats[1].ifFeatures.size(), 1u);
    // f2 depends on f1, so this is the nested list inside a feature record, used again at the end
    // of the test.
    EXPECT_EQ(feats[1].ifFeatures[0].name.str(), "f1");

    // Identities: with a local base, with an imported base, and without any.
    struct {
        const char *name;
        // A null here also means that the base name is expected to be null, as the first row
        // shows.
        const char *basePrefix;  // nullptr: a null string
        const char *baseName;
    } const idCases[] = {
        {"id-root", nullptr, nullptr},
        {"id-child", "av", "id-root"},
        {"id-ext", "vb", "base-id"},
    };
    auto ids = mod.identities();
    ASSERT_EQ(ids.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(idCases[i].name);
        EXPECT_EQ(ids[i].name.str(), idCases[i].name);
        // Also covers the row without a base: an xstring made from nullptr has to equal the null
        // string in the record. For id-child the expected prefix is "av", the module's own, and
        // for id-ext it is "vb", that of the import.
        EXPECT_EQ(ids[i].baseName, xstring(idCases[i].baseName));
        if (idCases[i].basePrefix == nullptr) {
            EXPECT_TRUE(ids[i].basePrefix.isNull());
            EXPECT_TRUE(ids[i].baseName.isNull());
        } else {
            EXPECT_EQ(ids[i].basePrefix.str(), idCases[i].basePrefix);
        }
    }
    EXPECT_EQ(ids[1].description.str(), "Derived locally.");

    // Extensions: the yin-element flag as "true"/"false", a missing argument as null.
    auto exts = mod.extensions();
    // Three cases: an argument with the flag true, an argument with the flag false, and no
    // argument at all. In the last the name is null but the flag still reads "false".
    ASSERT_EQ(exts.size(), 3u);
    EXPECT_EQ(exts[0].name.str(), "ext-yin");
    EXPECT_EQ(exts[0].argName.str(), "text");
    EXPECT_EQ(exts[0].argYinElement.str(), "true");
    EXPECT_EQ(exts[1].argName.str(), "value");
    EXPECT_EQ(exts[1].argYinElement.str(), "false");
    EXPECT_EQ(exts[1].status.str(), "deprecated");
    EXPECT_TRUE(exts[2].argName.isNull());
    EXPECT_EQ(exts[2].argYinElement.str(), "false");

    // Records are copies: they outlive every handle on the module.
    mod = Module();
    // Reads through two levels, the feature and its if-feature list, so the inner vector must have
    // been copied too.
    EXPECT_EQ(feats[1].ifFeatures[0].name.str(), "f1");
    EXPECT_EQ(imports[0].moduleName.str(), "apiv-base");
}

TEST_F(ApiViewTest, TypedefsAndGroupingsToAnyDepth) {
    Module mod(xstring("apiv"), xstring(), false);
    auto tds = mod.typedefs();
    ASSERT_EQ(tds.size(), 2u);
    EXPECT_EQ(tds[0].name().str(), "percent");
    EXPECT_EQ(tds[0].typeNameString().str(), "uint8");
    EXPECT_EQ(tds[0].units().str(), "percent");
    EXPECT_EQ(tds[0].defaultString().str(), "0");
    EXPECT_EQ(tds[0].description().str(), "A share.");
    EXPECT_EQ(tds[0].status().str(), "current");
    EXPECT_EQ(tds[1].name().str(), "bare");
    // "percent" is built on uint8; the base type of "bare" only has to be a different one.
    EXPECT_NE(tds[0].baseType(), tds[1].baseType());
    // Absent texts are null, not empty.
    EXPECT_TRUE(tds[1].units().isNull());
    EXPECT_TRUE(tds[1].defaultString().isNull());
    EXPECT_TRUE(tds[1].description().isNull());
    EXPECT_TRUE(tds[1].reference().isNull());

    auto groups = mod.groupings();
    ASSERT_EQ(groups.size(), 1u);
    // Taken out of the vector by value, so that clearing the vector next leaves g1 as the test's
    // only handle on the grouping.
    quib::Grouping g1 = groups[0];
    groups.clear();  // the copy stands on its own
    EXPECT_EQ(g1.name().str(), "g1");
    EXPECT_EQ(g1.description().str(), "Outer.");
    ASSERT_EQ(g1.typedefs().size(), 1u);
    EXPECT_EQ(g1.typedefs()[0].name().str(), "g1-type");
    EXPECT_EQ(namesOf(g1.objects()), std::vector<std::string>{"g1-leaf"});
    ASSERT_EQ(g1.groupings().size(), 1u);
    // Each level is copied into a local before going deeper, because groupings() is called afresh
    // and its result is gone at the end of the statement. The chain is g1, g2, g3, and g3 has none
    // inside it.
    quib::Grouping g2 = g1.groupings()[0];
    EXPECT_EQ(g2.name().str(), "g2");
    EXPECT_EQ(namesOf(g2.objects()), std::vector<std::string>{"g2-leaf"});
    ASSERT_EQ(g2.groupings().size(), 1u);
    quib::Grouping g3 = g2.groupings()[0];
    EXPECT_EQ(g3.name().str(), "g3");
    EXPECT_EQ(g3.status().str(), "deprecated");
    ASSERT_EQ(g3.typedefs().size(), 1u);
    EXPECT_EQ(g3.typedefs()[0].typeNameString().str(), "boolean");
    // ASSERT and not EXPECT, since the next line indexes the first object.
    ASSERT_EQ(namesOf(g3.objects()), std::vector<std::string>{"g3-box"});
    EXPECT_EQ(namesOf(g3.objects()[0].childObjects()), std::vector<std::string>{"g3-leaf"});
    EXPECT_TRUE(g3.groupings().empty());

    // The inner catch checks the message and throws again. Without the rethrow the outer macro
    // would see no exception and report a failure even for the right one.
    EXPECT_THROW(
        {
            try {
                quib::Grouping bad(nullptr);
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "quib::Grouping cannot be initialized with a nullptr");
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(ApiViewTest, ObjectTreeAndTheChildCache) {
    Module mod(xstring("apiv"), xstring(), false);
    // Must stay in scope for the whole test, because "system" below is a reference to its first
    // element.
    auto top = mod.objects();
    ASSERT_EQ(namesOf(top), (std::vector<std::string>{"system", "empty-box"}));
    const Object &system = top[0];
    EXPECT_EQ(system.typeName().str(), "container");
    EXPECT_EQ(system.description().str(), "System settings.");
    EXPECT_EQ(system.moduleName().str(), "apiv");
    EXPECT_EQ(system.moduleRevision().str(), "2026-03-02");
    // Local typedefs and groupings of an object.
    ASSERT_EQ(system.typedefs().size(), 1u);
    EXPECT_EQ(system.typedefs()[0].name().str(), "local-name");
    ASSERT_EQ(system.groupings().size(), 1u);
    EXPECT_EQ(namesOf(system.groupings()[0].objects()), std::vector<std::string>{"lg-leaf"});
    EXPECT_TRUE(top[1].childObjects().empty());

    // Kept in a variable on purpose: these handles hold the child records alive for the sharing
    // check further down.
    auto kids = system.childObjects();
    ASSERT_EQ(namesOf(kids), (std::vector<std::string>{"hostname", "load", "iface"}));
    EXPECT_EQ(kids[0].defaultString().str(), "box");
    // typeName() gives the type the leaf was declared with, here the module's own typedef, while
    // typeString() gives the kind of node.
    EXPECT_EQ(kids[1].typeName().str(), "percent");
    EXPECT_EQ(kids[1].typeString().str(), "leaf");
    auto iface = childNamed(kids, "iface").childObjects();
    ASSERT_EQ(namesOf(iface), (std::vector<std::string>{"name", "mtu"}));
    EXPECT_EQ(iface[1].units().str(), "octets");

    // Held children are shared, child by child.
    auto again = system.childObjects();
    ASSERT_EQ(again.size(), kids.size());
    // Compares the data pointers and not the contents, so equal but separate records would fail.
    for (size_t i = 0; i < kids.size(); ++i) EXPECT_EQ(again[i].data(), kids[i].data());

    // Once every handle is gone, a new record is made (weak cache, no leak of the old).
    std::weak_ptr<Object::data_t> old = kids[0].data();
    // All three vectors have to go. "again" shares the records of "kids", and the entries of
    // "iface" keep their parent's record alive. The weak_ptr above only watches the hostname
    // record and does not hold it.
    kids.clear();
    again.clear();
    iface.clear();
    EXPECT_TRUE(old.expired());
    auto fresh = system.childObjects();
    EXPECT_EQ(fresh[0].name().str(), "hostname");

    // A child keeps its parent's data: it works after every handle on the parent is gone.
    Object mtu = childNamed(system.childObjects(), "iface").childObjects()[1];
    // Watches the parent's record without holding it, so the checks below show what mtu alone
    // keeps alive.
    std::weak_ptr<Object::data_t> ifaceData = mtu.data()->parent;
    // "fresh" also holds a handle on iface. Once it is cleared, mtu's parent link is the only
    // thing left that can keep that record.
    fresh.clear();
    EXPECT_FALSE(ifaceData.expired());
    EXPECT_EQ(mtu.units().str(), "octets");
    // Assigning a handle without data drops mtu's record, and with it the last hold on iface's.
    mtu = Object(std::shared_ptr<Object::data_t>());
    EXPECT_TRUE(ifaceData.expired());

    // Children the core library marks as clones are left out.
    obj_template_t *hostnameTmpl = nullptr;
    Object sys2 = mod.objects()[0];
    // Walks the core library's own child list, not the view's handles, to reach the template whose
    // flag is changed.
    for (auto *c = obj_first_child(sys2.data()->tmpl); c != nullptr; c = obj_next_child(c)) {
        if (std::string(reinterpret_cast<const char *>(c->name)) == "hostname") hostnameTmpl = c;
    }
    ASSERT_NE(hostnameTmpl, nullptr);
    // Set on the live template. The next childObjects() call has to see it, so the list must be
    // filtered at each call: hostname, load, iface becomes load, iface.
    hostnameTmpl->flags |= OBJ_FL_CLONED;
    EXPECT_EQ(namesOf(sys2.childObjects()), (std::vector<std::string>{"load", "iface"}));
    // Clears just that bit again, so the core library's tree is left as it was found.
    hostnameTmpl->flags &= ~OBJ_FL_CLONED;
}

TEST_F(ApiViewTest, RegistrySharesWhileHeldAndReloadsAfter) {
    // Lives outside the block so that it can tell, after both handles are gone, whether their
    // record went with them.
    std::weak_ptr<Module::data_t> first;
    {
        Module a(xstring("apiv"), xstring(), false);
        // A second request shares the record; its revision is not compared.
        Module b(xstring("apiv"), xstring("1999-01-01"), false);
        EXPECT_EQ(a.data(), b.data());
        EXPECT_EQ(Module::_find(xstring("apiv")), a.data());
        // create for a live name is refused.
        EXPECT_EQ(statusOf([] { Module c(xstring("apiv"), xstring(), true); }), 228);
        first = a.data();
    }
    // Holds only if the registry itself keeps no owning reference; otherwise the record would
    // outlive a and b.
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(Module::_find(xstring("apiv")), nullptr);
    Module again(xstring("apiv"), xstring(), false);
    EXPECT_EQ(Module::_find(xstring("apiv")), again.data());
    // The new load is checked for its content as well: system and empty-box again.
    EXPECT_EQ(again.objects().size(), 2u);

    // create for a name whose data is gone, or never existed: an empty module.
    Module made(xstring("apiv-made"), xstring(), true);
    EXPECT_EQ(made.name().str(), "apiv-made");
    // No revision was given, so none is made up. The next module shows that a given one is kept.
    EXPECT_TRUE(made.revision().isNull());
    EXPECT_TRUE(made.objects().empty());
    Module dated(xstring("apiv-dated"), xstring("2026-05-05"), true);
    EXPECT_EQ(dated.revision().str(), "2026-05-05");
}

TEST_F(ApiViewTest, FailuresCarryTheirStatus) {
    std::string what;
    EXPECT_EQ(statusOf([] { Module m(xstring(), xstring(), false); }, &what), 215);
    // rfind with position 0 can match only at the start, so this tests that the message begins
    // with the text. What follows the opening quote is left open.
    EXPECT_EQ(what.rfind("provided module name parameter cannot be null ('", 0), 0u) << what;

    vtest::expect_logged_error("apiv-nosuch");
    EXPECT_EQ(statusOf([] { Module m(xstring("apiv-nosuch"), xstring(), false); }, &what), 236);
    EXPECT_EQ(what.rfind("failed to load module", 0), 0u) << what;
    // A failed load must leave no entry behind under the name.
    EXPECT_EQ(Module::_find(xstring("apiv-nosuch")), nullptr);

    // Every accessor of an invalid handle: 236.
    Module none;
    EXPECT_FALSE(none.isValid());
    // One call per accessor, run in turn below. A new accessor on Module needs an entry here to be
    // covered.
    const std::vector<std::function<void()>> accessors = {
        [&] { none.name(); },         [&] { none.prefix(); },       [&] { none.organization(); },
        [&] { none.contact(); },      [&] { none.description(); },  [&] { none.reference(); },
        [&] { none.isMod(); },        [&] { none.modName(); },      [&] { none.revision(); },
        [&] { none.namespaceStr(); }, [&] { none.source(); },       [&] { none.imports(); },
        [&] { none.includes(); },     [&] { none.revisions(); },    [&] { none.identities(); },
        [&] { none.extensions(); },   [&] { none.features(); },     [&] { none.typedefs(); },
        [&] { none.groupings(); },    [&] { none.objects(); },
    };
    // The index in the failure text tells which accessor it was. "what" is overwritten on each
    // round, so the check after the loop looks at the message of the last one, objects().
    for (size_t i = 0; i < accessors.size(); ++i) {
        EXPECT_EQ(statusOf(accessors[i], &what), 236) << "accessor " << i;
    }
    EXPECT_EQ(what.rfind("tried to use invalid module ('", 0), 0u) << what;

    // Without an engine: 215 still comes first; a live module is still found; else 7.
    Module live(xstring("apiv"), xstring(), false);
    // Stopped while "live" still holds its module, which sets up the three cases below.
    apitest::ApiEngine::stop();
    EXPECT_EQ(statusOf([] { Module m(xstring(), xstring(), false); }), 215);
    // apiv imports this module, yet the import alone does not make it findable here: the request
    // gets as far as needing an engine and fails with 7.
    EXPECT_EQ(statusOf([] { Module m(xstring("apiv-base"), xstring(), false); }, &what), 7);
    EXPECT_EQ(what.rfind("VudeVIR object not initialized", 0), 0u) << what;
    // Answered from the registry without loading, which is why it works with the engine stopped.
    Module found(xstring("apiv"), xstring(), false);
    EXPECT_EQ(found.data(), live.data());
}

TEST_F(ApiViewTest, ObjectsRefuseOnceTheirModuleIsGone) {
    // The lambda runs at once, and its module handle is gone when it returns. Only the child
    // object gets out, so nothing holds the module any more.
    Object box = [] {
        Module mod(xstring("apiv"), xstring(), false);
        Object sys = mod.objects()[0];
        EXPECT_EQ(sys.name().str(), "system");  // positive control while the module lives
        return sys.childObjects()[2];           // "iface"
    }();
    // The object still has its own record, but name() and childObjects() need the module behind it
    // and so report 236.
    EXPECT_EQ(statusOf([&] { box.name(); }), 236);
    EXPECT_EQ(statusOf([&] { box.childObjects(); }), 236);
    // Copied values stay readable.
    EXPECT_TRUE(box.typedefs().empty());
}

TEST_F(ApiViewTest, CreatedAndWrappedObjects) {
    {
        Object made(OBJ_TYP_CONTAINER, xstring("made"));
        EXPECT_EQ(made.name().str(), "made");
        EXPECT_EQ(made.typeName().str(), "container");
        EXPECT_TRUE(made.childObjects().empty());
        Object unnamed(OBJ_TYP_LEAF, xstring());
        // A null name is accepted and stays null; it does not become an empty string.
        EXPECT_TRUE(unnamed.name().isNull());
    }  // freed once each (the sanitizer build checks)
    std::string what;
    // Status 7 is also what a missing engine gives, so the message is checked to tell the two
    // apart.
    EXPECT_EQ(statusOf([] { Object o(nullptr, nullptr); }, &what), 7);
    EXPECT_EQ(what.rfind("can't initialize an Object with a nullptr ('", 0), 0u) << what;

    // A wrapped module: the handle frees nothing of the core library's.
    status_t res = 1;
    yang_pcb_t *pcb = qorvmod_load_module_ex(X("apiv"), nullptr, false, false, true,
                                             false, nullptr, &res);
    // res started at 1, so a 0 here was written by the call and is not a leftover.
    ASSERT_EQ(res, 0);
    ASSERT_NE(pcb, nullptr);
    {
        // In a block of its own so that the handle is destroyed before the checks that follow.
        Module wrapped(pcb->top);
        EXPECT_EQ(wrapped.name().str(), "apiv");
        EXPECT_EQ(namesOf(wrapped.objects()), (std::vector<std::string>{"system", "empty-box"}));
        EXPECT_EQ(Module::_find(xstring("apiv")), nullptr);  // not registered
    }
    // The tree must still be there after the handle's end. The test owns the pcb and frees it
    // last, once nothing refers to its module.
    EXPECT_NE(qorv_find_object(pcb->top, X("system")), nullptr);
    yang_free_pcb(pcb);
}

TEST_F(ApiViewTest, OverlappingConstructionsOfOneNameAllStayValid) {
    // Lookup and insertion are separate critical sections: overlapping loads of one name
    // may both load; every handle must stay valid and walk its own tree.
    constexpr int kThreads = 4;
    // Sized in advance, and each thread writes only its own slot, so the vector needs no lock. It
    // must not be resized while the threads run.
    std::vector<Module> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value because the loop goes on changing it while the threads start.
        threads.emplace_back([&got, i] {
            got[i] = Module(xstring("apiv"), xstring(), false);
            // Walks the tree at once, while other threads may still be loading the same name.
            got[i].objects()[0].childObjects();
        });
    }
    // All threads must be joined before "got" is read below.
    for (auto &t : threads) t.join();
    for (const auto &m : got) {
        ASSERT_TRUE(m.isValid());
        EXPECT_EQ(namesOf(m.objects()[0].childObjects()),
                  (std::vector<std::string>{"hostname", "load", "iface"}));
    }
    // The registry refers to one of them.
    auto registered = Module::_find(xstring("apiv"));
    ASSERT_NE(registered, nullptr);
    bool oneOfThem = false;
    // Handles may share one record or have separate ones, so one or more of the four can match; a
    // single match is enough.
    for (const auto &m : got) oneOfThem = oneOfThem || m.data() == registered;
    EXPECT_TRUE(oneOfThem);
}
