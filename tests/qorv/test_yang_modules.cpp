// Loading modules: imports, includes and submodules, the module queues and lookups,
// revisions, failures with file and line, deviations and augments applied by later
// loads, features, and independently owned loads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qorv/grp.h"
#include "qorv/typ.h"
#include "qorv/xmlns.h"
#include "test_files.h"
#include "test_support/log_check.h"
#include "test_yang_env.h"

using namespace yangtest;

namespace {

// Follows the queue's own links until a null entry ends it, so the names come out in queue order
// and an empty queue gives an empty vector. The entries are untyped and are cast here, so the
// queue passed in must hold module records and nothing else.
std::vector<std::string> names_of(dlq_hdrT *q) {
    std::vector<std::string> out;
    for (auto *m = static_cast<qorv_module_t *>(dlq_firstEntry(q)); m;
         m = static_cast<qorv_module_t *>(dlq_nextEntry(m))) {
        out.push_back(S(m->name));
    }
    return out;
}

// Compares whole strings, so "tq" does not match "tq-main". The tests use it where a name has to
// be present but its place in the list is left open.
bool has(const std::vector<std::string> &v, const std::string &s) {
    for (const auto &e : v) {
        if (e == s) return true;
    }
    return false;
}

}  // namespace

// A single load call is made; whatever else turns up in the queue, in the import and include lists
// or in the namespace registry was put there by that one call.
TEST_F(SchemaTest, LoadBringsImportsAndSubmodulesIntoTheQueue) {
    qorv_module_t *mod = load("tq-main");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(S(mod->name), "tq-main");
    EXPECT_EQ(S(mod->version), "2024-06-01");
    EXPECT_EQ(S(mod->prefix), "tqm");
    EXPECT_EQ(S(mod->ns), "urn:velorin:test:tq-main");
    EXPECT_EQ(mod->langver, 2);
    EXPECT_TRUE(mod->ismod);
    EXPECT_TRUE(mod->implemented);
    EXPECT_EQ(S(mod->source), data_dir() + "/tq-main.yang");
    EXPECT_EQ(S(mod->sourcefn), "tq-main.yang");

    std::vector<std::string> q = names_of(&modQ);
    // Presence alone is checked, so the order in which imports reach the queue may change without
    // breaking this test.
    for (const char *n : {"tq-main", "tq-types", "ietf-inet-types", "ietf-yang-types", "quib-qorv"}) {
        EXPECT_TRUE(has(q, n)) << n;
    }
    // Imported only: header and statements, no objects.
    qorv_module_t *types = qorv_find_module_que(&modQ, X("tq-types"), nullptr);
    ASSERT_NE(types, nullptr);
    EXPECT_FALSE(types->implemented);
    EXPECT_TRUE(dlq_empty(&types->datadefQ));
    EXPECT_EQ(S(types->version), "2024-05-01");
    // The record's version is the date of the first entry in the revision queue. The other
    // revision is only counted.
    EXPECT_EQ(dlq_count(&types->revisionQ), 2u);
    auto *rev = static_cast<qorv_revision_t *>(dlq_firstEntry(&types->revisionQ));
    EXPECT_EQ(S(rev->version), "2024-05-01");
    EXPECT_EQ(S(rev->ref), "none");
    EXPECT_EQ(S(types->contact_info), "tests@example.com");

    // Imports in module order, with prefixes, revisions and resolved records.
    std::vector<std::string> imps;
    for (auto *imp = static_cast<qorv_import_t *>(dlq_firstEntry(&mod->importQ)); imp;
         imp = static_cast<qorv_import_t *>(dlq_nextEntry(imp))) {
        // Folding module, prefix and revision into one string lets a single comparison check order
        // and content together. An import that states no revision date shows as "(null)", which is
        // what S gives for a null pointer.
        imps.push_back(S(imp->module) + "/" + S(imp->prefix) + "/" + S(imp->revision));
        EXPECT_NE(imp->mod, nullptr) << S(imp->module);
    }
    EXPECT_EQ(imps, (std::vector<std::string>{"tq-types/tqt/2024-05-01", "ietf-inet-types/inet/(null)",
                                              "ietf-yang-types/yang/(null)", "quib-qorv/qorv/(null)"}));

    // The submodule: its own record, its definitions found through the module.
    auto *inc = static_cast<qorv_include_t *>(dlq_firstEntry(&mod->includeQ));
    ASSERT_NE(inc, nullptr);
    EXPECT_EQ(S(inc->submodule), "tq-sub");
    ASSERT_NE(inc->submod, nullptr);
    EXPECT_FALSE(inc->submod->ismod);
    EXPECT_EQ(S(inc->submod->belongsto), "tq-main");
    EXPECT_EQ(S(inc->submod->version), "2024-06-01");
    // The type and the grouping are defined in the submodule, yet they are asked for through the
    // main module's record, so these lookups must go on into the includes.
    EXPECT_NE(qorv_find_type(mod, X("sub-count")), nullptr);
    EXPECT_NE(qorv_find_grouping(mod, X("sub-grp")), nullptr);
    // The last argument decides whether the includes are searched: the same name gives null with
    // false and an identity with true.
    EXPECT_EQ(qorv_find_identity(mod, X("sub-proto"), false), nullptr);
    EXPECT_NE(qorv_find_identity(mod, X("sub-proto"), true), nullptr);
    // Data of the submodule is part of the module's tree.
    obj_template_t *fs = qorv_find_object(mod, X("from-sub"));
    ASSERT_NE(fs, nullptr);
    obj_template_t *sl = obj_find_child(fs, nullptr, X("sub-leaf"));
    ASSERT_NE(sl, nullptr);
    // The leaf reports the name of the typedef it uses, not that of the built-in type below it.
    EXPECT_EQ(S(typ_get_name(obj_get_typdef(sl))), "sub-count");
    EXPECT_EQ(S(obj_get_units(sl)), "items");

    // Namespace registry knows the module.
    EXPECT_NE(mod->nsid, 0);
    // The id is followed both ways: from the namespace string to the id, then from the id back to
    // module name and prefix. An id of zero would mean the load had registered nothing, so that is
    // ruled out first.
    EXPECT_EQ(xmlns_find_ns_by_name(mod->ns), mod->nsid);
    EXPECT_EQ(S(xmlns_get_module(mod->nsid)), "tq-main");
    EXPECT_EQ(S(xmlns_get_ns_prefix(mod->nsid)), "tqm");
}

TEST_F(SchemaTest, LoadingTwiceGivesTheSameRecord) {
    qorv_module_t *a = load("tq-main");
    // Counted after the first load, so the imports are included. A second load that added even one
    // import again would change the number, although the main record might still be the same.
    size_t count = dlq_count(&modQ);
    qorv_module_t *b = load("tq-main");
    EXPECT_EQ(a, b);
    EXPECT_EQ(dlq_count(&modQ), count);
}

TEST_F(SchemaTest, LookupsConsultSessionQueueThenRegistry) {
    qorv_module_t *mod = load("tq-main");
    EXPECT_EQ(qorv_find_module(X("tq-main"), nullptr), mod);
    EXPECT_EQ(qorv_find_module(X("tq-main"), X("2024-06-01")), mod);
    // A revision that is not loaded gives null; the lookup does not fall back to the revision that
    // is there.
    EXPECT_EQ(qorv_find_module(X("tq-main"), X("1999-01-01")), nullptr);
    EXPECT_EQ(qorv_find_module_by_nsid(mod->nsid), mod);
    EXPECT_EQ(qorv_find_module_by_prefix(X("tqm")), mod);
    EXPECT_EQ(qorv_get_first_session_module(), dlq_firstEntry(&modQ));
    // Clearing detaches the session queue and frees nothing. The records still sit in modQ, which
    // is why offering that same queue as the temporary one below finds the very same pointer.
    qorv_clear_session_modQ();
    EXPECT_EQ(qorv_find_module(X("tq-main"), nullptr), nullptr);
    EXPECT_EQ(qorv_get_first_session_module(), nullptr);
    qorv_set_temp_modQ(&modQ);
    EXPECT_EQ(qorv_find_module(X("tq-main"), nullptr), mod);
    // The name lookup takes no queue argument, so the temporary queue is state shared between
    // calls. It is reset here so that later lookups do not reach into this test's queue.
    qorv_clear_temp_modQ();
}

TEST_F(SchemaTest, RevisionsOnTheSearchPath) {
    std::string revdir = data_dir() + "/revs";
    // The search path is replaced by this one folder, so both revisions of tq-rev come from there.
    // With no revision asked for, 2021-01-01 wins over 2020-01-01.
    ASSERT_EQ(qorvmod_set_modpath(X(revdir.c_str())), 0);
    qorv_module_t *newest = load("tq-rev");
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(S(newest->version), "2021-01-01");
    EXPECT_NE(qorv_find_object(newest, X("new")), nullptr);

    // The older revision gets a queue of its own, apart from modQ, where the newer record of the
    // same name already is.
    dlq_hdrT otherQ;
    dlq_createSQue(&otherQ);
    qorv_module_t *old = nullptr;
    EXPECT_EQ(qorvmod_autoload_module(X("tq-rev"), X("2020-01-01"), nullptr, &otherQ, nullptr, &old), 0);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(S(old->version), "2020-01-01");
    EXPECT_NE(qorv_find_object(old, X("old")), nullptr);
    qorv_module_t *typed = nullptr;
    // The revision may also be written into the name after an "@". This second request must return
    // the record already in otherQ instead of loading another one.
    EXPECT_EQ(qorvmod_autoload_module(X("tq-rev@2020-01-01"), nullptr, nullptr, &otherQ, nullptr, &typed), 0);
    EXPECT_EQ(typed, old);

    struct Case {
        const char *name;
        const char *rev;
        status_t want;
        const char *msg;
    } cases[] = {
        {"tq-rev", "2019-01-01", 314, "revision '2019-01-01' not found"},
        {"no-such-module", nullptr, 236, "module 'no-such-module' not found"},
    };
    for (const Case &c : cases) {
        vtest::expect_logged_error(c.msg);
        // Starts as a non-null dummy so that the null seen afterwards proves the failing call
        // wrote its result. The dummy is compared and never dereferenced.
        qorv_module_t *m = reinterpret_cast<qorv_module_t *>(1);
        EXPECT_EQ(qorvmod_autoload_module(X(c.name), c.rev ? X(c.rev) : nullptr, nullptr, &otherQ,
                                          nullptr, &m),
                  c.want)
            << c.name;
        EXPECT_EQ(m, nullptr);
    }
    // The queue is local to this test, so its records have to be freed here. Both old and typed
    // point to one record, which the queue holds once.
    qorv_clean_modQ(&otherQ);
}

TEST_F(SchemaTest, BrokenModuleNamesFileAndLineAndOthersStayUsable) {
    qorv_module_t *mod = load("tq-main");
    ASSERT_NE(mod, nullptr);
    struct Case {
        const char *name;
        std::string file;
        const char *line;
    } cases[] = {
        {"tq-broken", data_dir() + "/tq-broken.yang", "line 11"},
        {"tq-badtype", data_dir() + "/tq-badtype.yang", "line 9"},
    };
    for (const Case &c : cases) {
        vtest::expect_logged_error("file '" + c.file + "' " + c.line);
        qorv_module_t *bad = nullptr;
        EXPECT_EQ(qorvmod_autoload_module(X(c.name), nullptr, nullptr, &modQ, nullptr, &bad), 258);
        EXPECT_EQ(bad, nullptr);
        // The stored error text is searched for the path and the line separately, so the wording
        // between the two is not fixed here as it is for the log.
        std::string err = qorvmod_get_last_error();
        EXPECT_NE(err.find(c.file), std::string::npos) << err;
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
        // A module that fails to parse must leave no half-built record behind, or later lookups by
        // name would find it.
        EXPECT_EQ(qorv_find_module_que(&modQ, X(c.name), nullptr), nullptr);
    }
    // What was loaded before is intact, and later loads still work.
    EXPECT_EQ(qorv_find_module_que(&modQ, X("tq-main"), nullptr), mod);
    EXPECT_NE(path(mod, "/tq-main:system/hostname"), nullptr);
    EXPECT_NE(load("tq-aug"), nullptr);
}

TEST_F(SchemaTest, DeviationsApplyOnlyToTheirModuleSet) {
    // The deviation is put on devQ before its target is loaded, because it is the load of tq-main
    // that applies it. Loading the same deviation again returns 224 instead of 0.
    ASSERT_EQ(qorvmod_load_deviation(X("tq-dev"), &devQ), 0);
    EXPECT_EQ(qorvmod_load_deviation(X("tq-dev"), &devQ), 224);
    qorv_module_t *mod = load("tq-main");
    ASSERT_NE(mod, nullptr);
    EXPECT_TRUE(mod->deviated);
    // The deviation has two effects on the tree: the leaf "load" is gone and "hostname" has gained
    // a default.
    EXPECT_EQ(path(mod, "/tq-main:system/load"), nullptr);
    obj_template_t *host = path(mod, "/tq-main:system/hostname");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(S(obj_get_default(host)), "router");

    // Another queue without the deviation keeps the module as written.
    dlq_hdrT plainQ;
    dlq_createSQue(&plainQ);
    qorv_module_t *plain = nullptr;
    ASSERT_EQ(qorvmod_autoload_module(X("tq-main"), nullptr, nullptr, &plainQ, nullptr, &plain), 0);
    // A different pointer shows that the load built a record of its own and did not hand back the
    // deviated one from modQ.
    EXPECT_NE(plain, mod);
    EXPECT_FALSE(plain->deviated);
    EXPECT_NE(obj_find_template_path(plain, X("/tq-main:system/load")), nullptr);
    // With no default in the plain copy, the "router" seen above can only have come from the
    // deviation and not from the module's own text.
    EXPECT_EQ(obj_get_default(obj_find_template_path(plain, X("/tq-main:system/hostname"))), nullptr);
    qorv_clean_modQ(&plainQ);

    vtest::expect_logged_error("deviation module 'nope' not found");
    EXPECT_EQ(qorvmod_load_deviation(X("nope"), &devQ), 236);
}

TEST_F(SchemaTest, LaterAugmentReimportsInPlaceAndKeepsOldObjects) {
    // The record and its top object are both fetched before the augmenting module is loaded, so
    // that the old pointers can be compared with the new state further down.
    qorv_module_t *before = load("tq-main");
    obj_template_t *old_system = qorv_find_object(before, X("system"));
    ASSERT_NE(old_system, nullptr);
    EXPECT_EQ(obj_find_child(old_system, nullptr, X("extra")), nullptr);
    // Settings made on the record survive its new import.
    qorv_set_module_supported(before, false);
    before->autoload = true;
    qorv_set_feature_enabled(qorv_find_feature(before, X("advanced")), false);
    // So do the marks the engine put on objects, down the tree.
    obj_force_disabled(obj_find_child(old_system, nullptr, X("hostname")));
    obj_force_hidden(obj_find_child(old_system, nullptr, X("load")));

    qorv_module_t *aug = load("tq-aug");
    ASSERT_NE(aug, nullptr);
    // The module record keeps its address; its tree now has the augment.
    qorv_module_t *after = qorv_find_module_que(&modQ, X("tq-main"), nullptr);
    EXPECT_EQ(after, before);
    EXPECT_FALSE(after->supported);
    EXPECT_TRUE(after->autoload);
    EXPECT_FALSE(qorv_find_feature(after, X("advanced"))->enabled);
    // The added leaf is addressed with the augmenting module's name although it hangs in the tree
    // of tq-main. The checks that follow confirm that its module and namespace id are those of
    // tq-aug.
    obj_template_t *extra = path(after, "/tq-main:system/tq-aug:extra");
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(obj_get_mod(extra), aug);
    EXPECT_EQ(obj_get_nsid(extra), aug->nsid);
    EXPECT_TRUE(extra->flags & OBJ_FL_AUGMENTED);
    // The augment's if-feature applies to what it adds.
    EXPECT_TRUE(obj_is_enabled(extra));
    qorv_module_t *types = qorv_find_module_que(&modQ, X("tq-types"), nullptr);
    qorv_set_feature_enabled(qorv_find_feature(types, X("fancy")), false);
    // The clear stands between changing the feature and asking again, so that the answer is worked
    // out from the new setting. It is given the module whose tree holds the leaf, not the one that
    // defines the feature or the one that added the leaf.
    qorv_clr_enable_chk(after);
    EXPECT_FALSE(obj_is_enabled(extra));
    obj_template_t *new_system = qorv_find_object(after, X("system"));
    ASSERT_NE(new_system, nullptr);
    // The child lookup no longer finds hostname, because the disabled mark was carried over to the
    // rebuilt object. The hidden leaf below is still found and shows its mark as a flag bit.
    EXPECT_EQ(obj_find_child(new_system, nullptr, X("hostname")), nullptr);
    obj_template_t *load_leaf = obj_find_child(new_system, nullptr, X("load"));
    ASSERT_NE(load_leaf, nullptr);
    EXPECT_TRUE(load_leaf->flags & OBJ_FL_HIDDEN);
    // The leaf "server" was never marked, so a clear bit shows that the hidden mark was carried
    // over node by node and not spread over the whole container.
    EXPECT_FALSE(obj_find_child(new_system, nullptr, X("server"))->flags & OBJ_FL_HIDDEN);

    // Objects handed out before stay readable: their old contents are kept on the
    // dead-module queue until it is cleaned.
    EXPECT_NE(qorv_find_object(after, X("system")), old_system);
    EXPECT_EQ(S(obj_get_name(old_system)), "system");
    EXPECT_EQ(obj_get_mod(old_system), after);
    EXPECT_FALSE(dlq_empty(qorv_get_deadmodQ()));
    EXPECT_EQ(qorv_find_module(X("tq-main"), nullptr), after);
}

TEST_F(SchemaTest, FeaturesAndIfFeatureExpressions) {
    qorv_module_t *mod = load("tq-main");
    qorv_module_t *types = qorv_find_module_que(&modQ, X("tq-types"), nullptr);
    ASSERT_NE(types, nullptr);
    obj_template_t *adv = path(mod, "/tq-main:system/advanced-opt");
    ASSERT_NE(adv, nullptr);
    qorv_feature_t *advanced = qorv_find_feature(mod, X("advanced"));
    qorv_feature_t *fancy = qorv_find_feature(types, X("fancy"));
    qorv_feature_t *fancier = qorv_find_feature(types, X("fancier"));
    ASSERT_TRUE(advanced && fancy && fancier);
    EXPECT_EQ(S(static_cast<qorv_iffeature_t *>(dlq_firstEntry(&fancier->iffeatureQ))->name), "fancy");

    // "advanced and tqt:fancy"; fancier depends on fancy.
    struct Case {
        // In the second row advanced is on and fancy off, so the "and" fails and fancier falls
        // with fancy. In the third row advanced is off, which turns the leaf off but leaves
        // fancier on, since that depends on fancy alone.
        bool advanced, fancy, want_leaf, want_fancier;
    } cases[] = {
        {true, true, true, true},
        {true, false, false, false},
        {false, true, false, true},
    };
    for (const Case &c : cases) {
        qorv_set_feature_enabled(advanced, c.advanced);
        qorv_set_feature_enabled(fancy, c.fancy);
        // Both modules are cleared: the leaf lives in tq-main, while fancy and fancier belong to
        // tq-types.
        qorv_clr_enable_chk(mod);
        qorv_clr_enable_chk(types);
        EXPECT_EQ(obj_is_enabled(adv), c.want_leaf) << c.advanced << c.fancy;
        EXPECT_EQ(qorv_feature_enabled(fancier), c.want_fancier) << c.advanced << c.fancy;
    }
    // A feature reset clears the two low flag bits, as the compile step does.
    fancier->flags |= 0x3;
    qorv_set_feature_enabled(fancier, true);
    EXPECT_EQ(fancier->flags & 0x3u, 0u);

    // Walk order and the submodule option of the walk.
    std::vector<std::string> seen;
    qorv_for_all_features(
        types,
        [](qorv_module_t *, qorv_feature_t *f, void *cookie) {
            // The lambda captures nothing, so the result vector travels through the cookie pointer
            // and is cast back here.
            static_cast<std::vector<std::string> *>(cookie)->push_back(S(f->name));
            return true;
        },
        &seen, false);
    EXPECT_EQ(seen, (std::vector<std::string>{"fancy", "fancier"}));
}

TEST_F(SchemaTest, FeatureListNarrowsAtLoad) {
    // The list has no length argument and is ended by the null pointer, so that entry must stay
    // last.
    const char *feats[] = {"advanced", nullptr};
    // This load function takes no queue argument, so modQ has to be made the current queue before
    // the call. It is reset straight after, ahead of the first assertion that could leave the
    // test.
    qorv_set_cur_modQ(&modQ);
    qorv_module_t *mod = nullptr;
    ASSERT_EQ(qorvmod_load_module_features(X("tq-main"), nullptr, nullptr, feats, &mod), 0);
    qorv_reset_modQ();
    ASSERT_NE(mod, nullptr);
    EXPECT_TRUE(qorv_feature_enabled(qorv_find_feature(mod, X("advanced"))));
    // The object exists whatever the features; the flag decides.
    qorv_module_t *types = qorv_find_module_que(&modQ, X("tq-types"), nullptr);
    // The leaf needs both advanced and the imported module's fancy. It is enabled although fancy
    // is not in the list, so the list given for tq-main did not switch off features of tq-types.
    EXPECT_TRUE(obj_is_enabled(path(mod, "/tq-main:system/advanced-opt")));
    qorv_set_feature_enabled(qorv_find_feature(types, X("fancy")), false);
    qorv_clr_enable_chk(mod);
    EXPECT_FALSE(obj_is_enabled(path(mod, "/tq-main:system/advanced-opt")));
}

TEST_F(SchemaTest, ParserControlBlocksOwnIndependentModules) {
    // Starts at a value other than 0, so the 0 expected below must have been written by the call.
    status_t res = 1;
    yang_pcb_t *a = qorvmod_load_module_ex(X("tq-main"), nullptr, false, false, true, false, nullptr, &res);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(res, 0);
    std::string file = data_dir() + "/tq-main.yang";
    // The first load went by module name and this one goes by file path. Both reach the same
    // source, yet each control block must own a separate top module.
    yang_pcb_t *b = qorvmod_load_module_ex(X(file.c_str()), nullptr, false, false, true, false, nullptr, &res);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(res, 0);
    ASSERT_TRUE(a->top && b->top);
    EXPECT_NE(a->top, b->top);
    EXPECT_EQ(S(b->top->name), "tq-main");
    // Freeing the first block while the second is in use is the point of the test: anything shared
    // between the two would be gone when the path lookup below walks the second tree.
    yang_free_pcb(a);
    // The other one is untouched.
    EXPECT_NE(obj_find_template_path(b->top, X("/tq-main:system/hostname")), nullptr);
    yang_free_pcb(b);

    vtest::expect_logged_error("module 'missing-mod' not found");
    // A failed load still returns a control block, with the status in res and a null top, and the
    // caller has to free it like any other.
    yang_pcb_t *c = qorvmod_load_module_ex(X("missing-mod"), nullptr, false, false, true, false, nullptr, &res);
    EXPECT_EQ(res, 236);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->top, nullptr);
    yang_free_pcb(c);
}

TEST_F(SchemaTest, StandardModulesFromLibyang) {
    // libyang's installed copies, ahead of any other copy on the path.
    const std::string lydir = "/usr/share/yang/modules/libyang";
    std::string modpath = data_dir() + ":" + lydir;
    ASSERT_EQ(qorvmod_set_modpath(X(modpath.c_str())), 0);
    for (const char *n : {"ietf-yang-library", "ietf-datastores", "ietf-yang-types", "ietf-inet-types"}) {
        qorv_module_t *m = load(n);
        ASSERT_NE(m, nullptr) << n;
        EXPECT_EQ(S(m->name), n);
    }
    qorv_module_t *yl = qorv_find_module_que(&modQ, X("ietf-yang-library"), nullptr);
    EXPECT_EQ(S(yl->version), "2019-01-04");
    // With a start position of 0, rfind can match only at the beginning of the string, so a result
    // of 0 means that the source path starts with the libyang folder.
    EXPECT_EQ(S(yl->source).rfind(lydir, 0), 0u) << S(yl->source);
    EXPECT_NE(qorv_find_object(yl, X("yang-library")), nullptr);
    qorv_module_t *ds = qorv_find_module_que(&modQ, X("ietf-datastores"), nullptr);
    qorv_identity_t *datastore = qorv_find_identity(ds, X("datastore"), false);
    ASSERT_NE(datastore, nullptr);
    std::vector<std::string> derived;
    // The walk has to follow indirect derivation too: in ietf-datastores, "running" is based on
    // "conventional", which in turn is based on "datastore".
    qorv_find_all_identities(
        datastore,
        [](qorv_identity_t *id, void *cookie) {
            static_cast<std::vector<std::string> *>(cookie)->push_back(S(id->name));
            return true;
        },
        &derived);
    for (const char *n : {"conventional", "running", "candidate", "startup", "intended", "dynamic", "operational"}) {
        EXPECT_TRUE(has(derived, n)) << n;
    }
    qorv_module_t *yt = qorv_find_module_que(&modQ, X("ietf-yang-types"), nullptr);
    typ_template_t *c64 = qorv_find_type(yt, X("counter64"));
    ASSERT_NE(c64, nullptr);
    EXPECT_EQ(typ_get_basetype(&c64->typdef), QORV_BT_UINT64);
}

TEST_F(SchemaTest, SearchResultsAndScans) {
    dlq_hdrT resQ;
    dlq_createSQue(&resQ);
    // One result is made for each module or submodule found on the search path, and the results
    // belong to resQ until it is cleaned.
    ASSERT_EQ(qorvmod_find_all_modules(&resQ), 0);
    qorvmod_search_result_t *sr = qorvmod_find_search_result(&resQ, X("tq-main"), nullptr, nullptr);
    ASSERT_NE(sr, nullptr);
    EXPECT_EQ(S(sr->revision), "2024-06-01");
    EXPECT_EQ(S(sr->namespacestr), "urn:velorin:test:tq-main");
    EXPECT_EQ(sr->res, 0);
    EXPECT_TRUE(sr->ismod);
    qorvmod_search_result_t *sub = qorvmod_find_search_result(&resQ, X("tq-sub"), nullptr, nullptr);
    ASSERT_NE(sub, nullptr);
    EXPECT_FALSE(sub->ismod);
    EXPECT_EQ(S(sub->belongsto), "tq-main");
    // Revision and namespace act as filters on top of the name: a null argument matches anything,
    // while a value that differs rules the entry out.
    EXPECT_EQ(qorvmod_find_search_result(&resQ, X("tq-main"), X("2000-01-01"), nullptr), nullptr);
    EXPECT_EQ(qorvmod_find_search_result(&resQ, X("tq-main"), nullptr, X("urn:other")), nullptr);

    // The clone is not on any queue, so it is freed on its own. The original stays with resQ.
    qorvmod_search_result_t *clone = qorvmod_clone_search_result(sr);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(S(clone->source), S(sr->source));
    qorvmod_free_search_result(clone);

    qorvmod_search_result_t *fetch = qorvmod_new_search_result_str(X("remote-mod"), X("2020-02-02"));
    ASSERT_NE(fetch, nullptr);
    // A result built from strings alone starts with the status 236 and no source, since no file
    // stands behind it yet.
    EXPECT_EQ(fetch->res, 236);
    EXPECT_EQ(fetch->source, nullptr);
    EXPECT_EQ(fetch->cap, nullptr);
    EXPECT_FALSE(fetch->islocal);
    // From here the queue owns the new result, and the clean call frees it with the rest. After
    // that, sr, sub and fetch must not be used any more.
    dlq_enque(fetch, &resQ);
    EXPECT_EQ(qorvmod_find_search_result(&resQ, X("remote-mod"), X("2020-02-02"), nullptr), fetch);
    qorvmod_clean_search_result_queue(&resQ);
    EXPECT_TRUE(dlq_empty(&resQ));

    // This search returns a single result that belongs to the caller, or null when nothing is
    // found.
    qorvmod_search_result_t *one = qorvmod_find_module(X("tq-types"), nullptr);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(S(one->revision), "2024-05-01");
    qorvmod_free_search_result(one);
    EXPECT_EQ(qorvmod_find_module(X("nothing-here"), nullptr), nullptr);
}

TEST_F(SchemaTest, YinModules) {
    qorv_module_t *mod = load("tq-yin");
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(S(mod->version), "2024-08-01");
    EXPECT_EQ(S(mod->sourcefn), "tq-yin.yin");
    // The YIN text ends up as the same kind of object tree as YANG text, so paths and type queries
    // work on it unchanged.
    EXPECT_EQ(typ_get_basetype(obj_get_typdef(path(mod, "/tq-yin:box/size"))), QORV_BT_UINT16);
    std::string file = data_dir() + "/tq-yin.yin";
    status_t res = 1;
    qorvmod_search_result_t *sr = qorvmod_scan_file(X(file.c_str()), &res);
    ASSERT_NE(sr, nullptr);
    EXPECT_EQ(S(sr->module), "tq-yin");
    EXPECT_EQ(S(sr->revision), "2024-08-01");
    EXPECT_EQ(S(sr->namespacestr), "urn:velorin:test:tq-yin");
    qorvmod_free_search_result(sr);
}

// A FIFO named like a module is no module: the scan neither opens it for good nor
// takes it for one.
TEST_F(SchemaTest, ScanPassesOverWhatIsNoRegularFile) {
    // A writable array is needed, because mkdtemp replaces the X characters in place with the name
    // it picked.
    char dir[] = "/tmp/qorv-fifo-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/tq-fifo.yang";
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would wait without
    // end, and the test would hang instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    status_t res = STATUS_OK;
    qorvmod_search_result_t *sr = qorvmod_scan_file(X(fifo.c_str()), &res);
    // Two outcomes are accepted: no result at all, or a result that names no module.
    if (sr != nullptr) {
        EXPECT_EQ(sr->module, nullptr);
        qorvmod_free_search_result(sr);
    }
    ::unlink(fifo.c_str());
    ::rmdir(dir);
}

// The header scan reads a file as a server may send it: words in YIN comments are no
// statements, both XML quote styles name a module, a NUL byte makes no name, and a
// revision that is no date is no revision the file states.
TEST_F(SchemaTest, HeaderScanOfOddFiles) {
    using namespace std::string_literals;
    vtest::TempDir tmp("qorv_scan");
    const struct {
        const char *what;
        const char *file;
        // Held as a std::string because some texts contain a NUL byte. Those literals carry the s
        // suffix, which keeps their full length; without it the text would end at the first NUL.
        std::string text;
        const char *module;     // NULL: no module found
        // In the last row the first revision statement has control bytes where the day should be,
        // so it is passed over, and 2015-05-05 is reported although it comes second.
        const char *revision;   // NULL: none
    } cases[] = {
        {"yin comment", "c.yin",
         "<?xml version=\"1.0\"?>\n<!-- <module name=\"commented\"> <revision date=\"1999-01-01\"/> -->\n"
         "<module name=\"real\" xmlns=\"urn:ietf:params:xml:ns:yang:yin:1\">\n"
         "  <revision date=\"2020-02-02\"/>\n</module>\n",
         "real", "2020-02-02"},
        {"yin single quotes", "q.yin",
         "<y:submodule xmlns:y='urn:ietf:params:xml:ns:yang:yin:1' name='quoted'>\n</y:submodule>\n",
         "quoted", nullptr},
        {"yin no module root", "n.yin", "<!-- <module name=\"x\"> -->\n<data/>\n", nullptr, nullptr},
        {"yin nul name", "z.yin", "<module name=\"\0abc\">\n</module>\n"s, nullptr,
         nullptr},
        {"yang nul name", "z.yang", "module a\0b {\n  revision 2020-01-01;\n}\n"s,
         nullptr, nullptr},
        {"yang revision no date", "r.yang",
         "module r {\n  revision 2016-06-\x06\0;\n  revision 2015-05-05;\n}\n"s, "r",
         "2015-05-05"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (tmp.dir() / c.file).string();
        // Binary mode writes the bytes as they are. The stream is a temporary that is destroyed at
        // the end of this statement, so the file is flushed and closed before the scan opens it.
        std::ofstream(path, std::ios::binary) << c.text;
        status_t res = STATUS_OK;
        qorvmod_search_result_t *sr = qorvmod_scan_file(X(path.c_str()), &res);
        if (c.module == nullptr) {
            EXPECT_EQ(sr, nullptr) << S(sr != nullptr ? sr->module : nullptr);
            // Normally sr is null here. It is passed on regardless, so an unexpected hit is
            // reported above and still freed.
            qorvmod_free_search_result(sr);
            continue;
        }
        ASSERT_NE(sr, nullptr);
        EXPECT_EQ(S(sr->module), c.module);
        EXPECT_EQ(S(sr->revision), c.revision != nullptr ? c.revision : "(null)");
        qorvmod_free_search_result(sr);
        if (c.revision != nullptr) {
            // A second reader of the same file has to agree with the scan about the revision.
            EXPECT_TRUE(qorvmod_file_lists_revision(X(path.c_str()), X(c.revision)));
        }
    }
}

TEST_F(SchemaTest, NamesRevisionsAndFileExtensions) {
    // The first character follows stricter rules than the rest: "_a.b-c9" passes with a dot,
    // hyphen and digit further in, while "9abc" and "-x" fail at the start.
    struct {
        const char *name;
        bool ok;
    } names[] = {{"abc", true}, {"_a.b-c9", true}, {"9abc", false}, {"", false},
                 {"a b", false}, {"a:b", false}, {"-x", false}};
    for (auto &n : names) {
        EXPECT_EQ(qorv_valid_name2(X(n.name)), n.ok) << n.name;
    }
    EXPECT_FALSE(qorv_valid_name2(nullptr));
    // A name of 256 letters is refused for its length alone, as each of its characters would be
    // valid.
    std::string longname(256, 'a');
    EXPECT_FALSE(qorv_valid_name2(X(longname.c_str())));
    EXPECT_TRUE(qorv_valid_fname_ch('_'));
    EXPECT_FALSE(qorv_valid_fname_ch('1'));
    EXPECT_TRUE(qorv_valid_name_ch('.'));
    EXPECT_FALSE(qorv_valid_name_ch('@'));

    EXPECT_EQ(yang_compare_revision_dates(X("2020-01-01"), X("2020-01-01")), 0);
    EXPECT_GT(yang_compare_revision_dates(X("2021-01-01"), X("2020-12-31")), 0);
    // A missing date compares as older than a date that is given.
    EXPECT_LT(yang_compare_revision_dates(nullptr, X("2020-12-31")), 0);
    EXPECT_TRUE(yang_fileext_is_yang(X("a@2020-01-01.yang")));
    // The extension alone is not enough; at least one character of a file name must stand before
    // it.
    EXPECT_FALSE(yang_fileext_is_yang(X(".yang")));
    EXPECT_TRUE(yang_fileext_is_yin(X("a.yin")));
    EXPECT_FALSE(yang_fileext_is_yin(X("a.yang")));
    EXPECT_EQ(S(qorv_get_status_string(QORV_YSTATUS_OBSOLETE)), "obsolete");
    EXPECT_EQ(S(qorv_get_status_string(static_cast<qorv_yang_status_t>(9))), "none");
}

TEST_F(SchemaTest, ShorthandCasesGetCaseNodesAlsoUnderAnAugment) {
    qorv_module_t *mod = load("tq-short");
    ASSERT_NE(mod, nullptr);
    qorv_module_t *main_mod = qorv_find_module_que(&modQ, X("tq-main"), nullptr);
    ASSERT_NE(main_mod, nullptr);
    const struct {
        // This is the module whose tree the path starts in, which need not be the one that defines
        // the node: sctp-port comes from tq-short but is looked up from tq-main.
        qorv_module_t *mod;
        const char *path;
        const char *choice;
    } cases[] = {
        {mod, "/tq-short:link/fibre", "medium"},
        {mod, "/tq-short:link/copper", "medium"},
        {main_mod, "/tq-main:system/tq-short:sctp-port", "transport"},
        {mod, "/tq-short:probe/input/ping", "kind"},
        {mod, "/tq-short:probe/input/trace", "kind"},
    };
    for (const auto &c : cases) {
        obj_template_t *node = path(c.mod, c.path);
        ASSERT_NE(node, nullptr) << c.path;
        // The paths leave out choice and case, so the test climbs to them. From "fibre" the parent
        // must be a case, also named "fibre", and the parent of that must be the choice "medium".
        obj_template_t *cas = obj_get_parent(node);
        ASSERT_NE(cas, nullptr) << c.path;
        EXPECT_EQ(obj_get_objtype(cas), OBJ_TYP_CASE) << c.path;
        EXPECT_EQ(S(obj_get_name(cas)), S(obj_get_name(node))) << c.path;
        EXPECT_EQ(S(obj_get_name(obj_get_parent(cas))), c.choice) << c.path;
    }
}

// Look-ups by name answer from the module set's index: it must follow every record that
// joins the queue (loads, imports) or leaves it (a record freed, the queue cleaned), keep
// a record re-imported in place, and a queue no load filled is still walked.
TEST_F(SchemaTest, NameLookupsFollowTheQueueAsRecordsComeAndGo) {
    qorv_module_t *main_mod = load("tq-main");
    qorv_module_t *types = qorv_find_module_que(&modQ, X("tq-types"), nullptr);
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(qorv_find_module_que(&modQ, X("tq-types"), X("2024-05-01")), types);
    EXPECT_EQ(qorv_find_module_que(&modQ, X("tq-types"), X("2000-01-01")), nullptr);
    EXPECT_EQ(qorv_find_module_que(&modQ, X("tq-type"), nullptr), nullptr);   // no prefixes
    EXPECT_EQ(qorv_find_module_que(&modQ, X("ietf-inet-types"), nullptr),
              qorv_find_module(X("ietf-inet-types"), nullptr));

    qorv_module_t *aug = load("tq-aug");   // re-imports tq-main into the same record
    EXPECT_EQ(qorv_find_module_que(&modQ, X("tq-main"), nullptr), main_mod);
    EXPECT_EQ(qorv_find_module_que(&modQ, X("tq-aug"), nullptr), aug);
    // No separate removal from the queue comes first: freeing a record must also unlink it and
    // drop its name from the index.
    qorv_free_module(aug);
    EXPECT_EQ(qorv_find_module_que(&modQ, X("tq-aug"), nullptr), nullptr);
    EXPECT_EQ(qorv_find_module_que(&modQ, X("tq-main"), nullptr), main_mod);

    // Every module pointer fetched so far is dead after this, so the checks that follow compare
    // lookups with null or with the newly loaded record.
    qorv_clean_modQ(&modQ);
    EXPECT_EQ(qorv_find_module_que(&modQ, X("tq-main"), nullptr), nullptr);
    EXPECT_EQ(qorv_find_module_que(&modQ, X("tq-types"), nullptr), nullptr);
    qorv_module_t *again = load("tq-main");
    EXPECT_EQ(qorv_find_module_que(&modQ, X("tq-main"), nullptr), again);

    // A queue of records made by hand: two revisions, the newer one found without one.
    dlq_hdrT handQ;
    dlq_createSQue(&handQ);
    qorv_module_t *made[2] = {qorv_new_module(), qorv_new_module()};
    const char *revs[2] = {"2020-01-01", "2022-01-01"};
    for (int i = 0; i < 2; i++) {
        ASSERT_NE(made[i], nullptr);
        // The strings are heap copies, since the record owns them and they go when it is freed.
        made[i]->name = xml_strdup(X("by-hand"));
        made[i]->version = xml_strdup(X(revs[i]));
        dlq_enque(made[i], &handQ);
    }
    // The records were queued oldest first, so a lookup that simply took the first match would
    // return 2020-01-01 and fail here.
    EXPECT_EQ(qorv_find_module_que(&handQ, X("by-hand"), nullptr), made[1]);
    EXPECT_EQ(qorv_find_module_que(&handQ, X("by-hand"), X("2020-01-01")), made[0]);
    // Freeing both records must leave the queue empty without any clean call.
    qorv_free_module(made[0]);
    qorv_free_module(made[1]);
    EXPECT_TRUE(dlq_empty(&handQ));
}

// The files of each search folder are listed once and kept while the folder is
// unchanged: a module file added, or removed, between two loads is seen by the second
// one, also in a subfolder, and also once the listing is old enough to be trusted.
TEST_F(SchemaTest, ModuleFilesAddedOrRemovedBetweenLoadsAreSeen) {
    vtest::TempDir tmp("qorv_search");
    // The scratch folder comes first, and the data folder stays on the path because each generated
    // module imports tq-types from there.
    std::string modpath = tmp.dir().string() + ":" + data_dir();
    ASSERT_EQ(qorvmod_set_modpath(X(modpath.c_str())), 0);
    auto module_file = [](const std::string &name) {
        return "module " + name + " {\n  namespace \"urn:velorin:test:" + name + "\";\n  prefix " +
               name + ";\n  import tq-types { prefix t; }\n  leaf here { type t:percent; }\n}\n";
    };
    // Each look at the folder in a queue of its own: a loaded module is not looked for.
    auto loads = [](const char *name) {
        dlq_hdrT q;
        dlq_createSQue(&q);
        qorv_module_t *m = nullptr;
        // Only the status and whether m was set are used afterwards, as the record itself is freed
        // with the queue.
        status_t res = qorvmod_autoload_module(X(name), nullptr, nullptr, &q, nullptr, &m);
        qorv_clean_modQ(&q);
        return res == 0 && m != nullptr;
    };
    // Announces the log message before loading, so it fits only a module that must not be found.
    auto gone = [&](const char *name) {
        vtest::expect_logged_error(std::string("module '") + name + "' not found");
        return !loads(name);
    };
    vtest::write_file(tmp.path("tq-fresh1.yang"), module_file("tq-fresh1"));
    EXPECT_TRUE(loads("tq-fresh1"));
    vtest::write_file(tmp.path("tq-fresh2.yang"), module_file("tq-fresh2"));
    EXPECT_TRUE(loads("tq-fresh2"));
    std::filesystem::remove(tmp.path("tq-fresh2.yang"));
    EXPECT_TRUE(gone("tq-fresh2"));

    // Once the folders' last change is older than their file system's clock could hide,
    // the listing is kept; changes made after it still show.
    std::filesystem::create_directories(tmp.dir() / "sub");
    vtest::write_file(tmp.path("sub/tq-deep1.yang"), module_file("tq-deep1"));
    auto changed_at = [](const std::filesystem::path &p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_ctim.tv_sec;
    };
    // The later of the two change times counts, because the listings of both folders have to be
    // old enough.
    const time_t last_change = std::max(changed_at(tmp.dir()), changed_at(tmp.dir() / "sub"));
    // Works in whole seconds: if the last change was at 100, the loop ends once the clock shows
    // 103.
    while (::time(nullptr) <= last_change + 2) {
        ::usleep(100 * 1000);
    }
    EXPECT_TRUE(loads("tq-deep1"));   // read now: trusted from here on
    EXPECT_TRUE(loads("tq-fresh1"));
    vtest::write_file(tmp.path("tq-late.yang"), module_file("tq-late"));
    EXPECT_TRUE(loads("tq-late"));
    // Adding a file here changes the time of the subfolder and not that of its parent, so a check
    // of the top folder alone would miss it.
    vtest::write_file(tmp.path("sub/tq-deep2.yang"), module_file("tq-deep2"));
    EXPECT_TRUE(loads("tq-deep2"));
    // This module was loaded after the wait, so a stale listing would still name its file.
    std::filesystem::remove(tmp.path("sub/tq-deep1.yang"));
    EXPECT_TRUE(gone("tq-deep1"));
}
