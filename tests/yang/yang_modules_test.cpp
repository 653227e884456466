// The standard modules the project ships in yang/ must load and compile with libyang,
// with every feature on, and must be exactly the modules their file names say.
#include <gtest/gtest.h>
#include <libyang/libyang.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_support/source_dir.h"

namespace {

namespace fs = std::filesystem;

// The same folder serves as the directory the first test iterates over and as the search path each
// Ctx hands to libyang, so imports are resolved from the files under test.
std::string yang_dir() {
    return vtest::source_dir() + "/yang";
}

// Copies the text out of the context's error record, so the result stays valid after the context
// is gone. A record is there to read because Ctx turns on LY_LOSTORE. No record, or one without a
// message, gives the placeholder.
std::string last_error(const ly_ctx *ctx) {
    const ly_err_item *e = ly_err_last(ctx);
    return e && e->msg ? e->msg : "(no message)";
}

// Warnings libyang logs while compiling: a module must compile without any.
std::vector<std::string> &warnings() {
    // One list for the whole process, because libyang's log callback has no user pointer through
    // which a test could pass its own. Nothing empties it automatically, so a test that reads it
    // has to clear it first.
    static std::vector<std::string> w;
    return w;
}

// Keeps warnings only; errors are read from the context through last_error instead. Message and
// path may both be null. A message "m" with path "/a:b" is stored as "m (/a:b)", and without a
// path as plain "m".
void collect_log(LY_LOG_LEVEL level, const char *msg, const char *path) {
    if (level == LY_LLWRN) {
        warnings().push_back(std::string(msg ? msg : "") + (path ? std::string(" (") + path + ")" : ""));
    }
}

// Ties a libyang context to a scope, be it a whole test or one pass of a loop. Module and schema
// node pointers obtained from the context belong to it and must not be used after the scope ends.
struct Ctx {
    ly_ctx *ctx = nullptr;
    Ctx() {
        // Logging is set up in the library, not in a context, and it comes before ly_ctx_new so
        // that messages from creating the context are handled as well. LY_LOLOG feeds the callback
        // and LY_LOSTORE keeps the records for last_error.
        ly_log_options(LY_LOLOG | LY_LOSTORE);
        // This level lets errors and warnings through. With errors alone, the warning list would
        // stay empty and the check on it would always pass.
        ly_log_level(LY_LLWRN);
        // The 1 asks libyang to pass the path along with the message, which collect_log appends in
        // parentheses.
        ly_set_log_clb(collect_log, 1);
        // An EXPECT, since the ASSERT macros return from the enclosing function with a void
        // expression, which a constructor does not allow. A failure here is recorded and the test
        // runs on.
        EXPECT_EQ(ly_ctx_new(yang_dir().c_str(), 0, &ctx), LY_SUCCESS);
    }
    ~Ctx() { ly_ctx_destroy(ctx); }
};

// Reads the raw bytes without newline translation. A file that cannot be opened gives an empty
// string, which the submodule pattern does not match, so the caller then treats the file as a
// module.
std::string read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The file name alone says what to ask libyang for, and the loaded module is then compared with
// it. The ASSERT checks end the whole test, so the first file that fails one of them hides the
// files after it.
TEST(YangModules, EveryFileCompilesAndMatchesItsName) {
    // Group 1 is the name and group 3 the date, without the @ that group 2 includes.
    // "a-b@2020-01-31.yang" gives "a-b" and "2020-01-31", while "a-b.yang" leaves group 3 empty.
    // The name class has no @, so the split is unambiguous.
    const std::regex name_re(R"(^([A-Za-z_][A-Za-z0-9_.-]*?)(@(\d{4}-\d{2}-\d{2}))?\.yang$)");
    // Captures the submodule's name and its owner's. [\s\S] also crosses line ends, which a dot
    // would not, and the lazy repeat stops at the first belongs-to. The text submodule s {
    // belongs-to "m" gives "s" and "m"; the owner may be quoted, the submodule's name may not.
    const std::regex submodule_re(R"(^\s*submodule\s+([A-Za-z0-9_.-]+)[\s\S]*?belongs-to\s+"?([A-Za-z0-9_.-]+))");
    size_t count = 0;
    for (const auto &entry : fs::directory_iterator(yang_dir())) {
        std::string file = entry.path().filename().string();
        if (entry.path().extension() != ".yang") {
            continue;
        }
        // Adds the file name to any failure reported in this pass, as the checks below do not all
        // print it.
        SCOPED_TRACE(file);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(file, m, name_re)) << "file names are <name>@<revision>.yang";
        const std::string name = m[1].str();
        const std::string rev = m[3].str();
        // A fresh context per file: each module must stand on what the folder offers.
        Ctx c;
        // Cleared after the context is built and before the load, so that neither an earlier file
        // nor the context's own creation is counted against this one.
        warnings().clear();
        // "*" turns on every feature, so nodes behind an if-feature are compiled too. The null
        // ends the array.
        const char *all[] = {"*", nullptr};
        std::string text = read_file(entry.path());
        std::smatch sub;
        if (std::regex_search(text, sub, submodule_re)) {
            // A submodule compiles as part of the module it belongs to.
            EXPECT_EQ(sub[1].str(), name);
            // The submodule's file name carries its own revision, not the owner's, so the owner is
            // loaded without one and libyang takes the newest it finds.
            const lys_module *owner = ly_ctx_load_module(c.ctx, sub[2].str().c_str(), nullptr, all);
            ASSERT_NE(owner, nullptr) << last_error(c.ctx);
            // This searches the submodules of modules already in the context. Finding one
            // therefore proves that the owner includes it, and in the dated revision if the file
            // name has a date.
            const lysp_submodule *sm = ly_ctx_get_submodule(c.ctx, name.c_str(), rev.empty() ? nullptr : rev.c_str());
            EXPECT_NE(sm, nullptr) << sub[2].str() << " does not include " << name;
            // Submodules count towards the total too. The continue skips the warning loop below,
            // which runs for module files only.
            ++count;
            continue;
        }
        // A dated file is requested at exactly that revision, so several revisions of one module
        // would each get their own load. Without a date, null accepts whichever revision is found.
        const lys_module *mod = ly_ctx_load_module(c.ctx, name.c_str(), rev.empty() ? nullptr : rev.c_str(), all);
        ASSERT_NE(mod, nullptr) << last_error(c.ctx);
        EXPECT_STREQ(mod->name, name.c_str());
        if (!rev.empty()) {
            // The revision is null for a module with no revision statement, which contradicts a
            // dated file name.
            ASSERT_NE(mod->revision, nullptr);
            EXPECT_STREQ(mod->revision, rev.c_str());
        }
        // An implemented module has its data nodes compiled, as opposed to one that is present
        // just to serve another module's imports.
        EXPECT_TRUE(mod->implemented);
        // One failure per warning, so a single run shows the full list for this file.
        for (const std::string &w : warnings()) {
            ADD_FAILURE() << "warning: " << w;
        }
        ++count;
    }
    // A floor, not an exact number: the folder may grow freely, but an empty or wrong folder,
    // where the loop would check nothing, cannot pass.
    EXPECT_GE(count, 11u);
}

// The identities of the RFCs that clients and servers exchange: a wrong namespace or
// prefix here breaks interoperation silently, so they are pinned.
TEST(YangModules, NamespacesAndPrefixesAreTheRfcOnes) {
    // The array's size follows from its rows, so pinning another module takes just one more row.
    struct Case {
        const char *name, *ns, *prefix;
    } cases[] = {
        {"ietf-netconf", "urn:ietf:params:xml:ns:netconf:base:1.0", "nc"},
        {"ietf-netconf-monitoring", "urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring", "ncm"},
        {"ietf-netconf-with-defaults", "urn:ietf:params:xml:ns:yang:ietf-netconf-with-defaults", "ncwd"},
        {"notifications", "urn:ietf:params:xml:ns:netconf:notification:1.0", "ncEvent"},
        {"nc-notifications", "urn:ietf:params:xml:ns:netmod:notification", "manageEvent"},
        {"ietf-netconf-notifications", "urn:ietf:params:xml:ns:yang:ietf-netconf-notifications", "ncn"},
        {"ietf-netconf-acm", "urn:ietf:params:xml:ns:yang:ietf-netconf-acm", "nacm"},
        {"ietf-interfaces", "urn:ietf:params:xml:ns:yang:ietf-interfaces", "if"},
        {"iana-if-type", "urn:ietf:params:xml:ns:yang:iana-if-type", "ianaift"},
        {"ietf-restconf", "urn:ietf:params:xml:ns:yang:ietf-restconf", "rc"},
        {"ietf-restconf-monitoring", "urn:ietf:params:xml:ns:yang:ietf-restconf-monitoring", "rcmon"},
        {"ietf-yang-patch", "urn:ietf:params:xml:ns:yang:ietf-yang-patch", "ypatch"},
        {"ietf-datastores", "urn:ietf:params:xml:ns:yang:ietf-datastores", "ds"},
        {"ietf-origin", "urn:ietf:params:xml:ns:yang:ietf-origin", "or"},
        {"ietf-netconf-nmda", "urn:ietf:params:xml:ns:yang:ietf-netconf-nmda", "ncds"},
        {"ietf-yang-library", "urn:ietf:params:xml:ns:yang:ietf-yang-library", "yanglib"},
        {"xrd", "http://docs.oasis-open.org/ns/xri/xrd-1.0", "xrd"},
        {"harvane-system", "urn:velorin:params:xml:ns:yang:harvane-system", "hsys"},
        {"harvane-nmda", "urn:velorin:params:xml:ns:yang:harvane-nmda", "hnmda"},
        {"harvane-restconf", "urn:velorin:params:xml:ns:yang:harvane-restconf", "hrc"},
        {"harvane-yang-api", "urn:velorin:params:xml:ns:yang:harvane-yang-api", "hyapi"},
        {"ietf-subscribed-notifications", "urn:ietf:params:xml:ns:yang:ietf-subscribed-notifications", "sn"},
        {"ietf-yang-push", "urn:ietf:params:xml:ns:yang:ietf-yang-push", "yp"},
        {"ietf-network-instance", "urn:ietf:params:xml:ns:yang:ietf-network-instance", "ni"},
        {"ietf-ip", "urn:ietf:params:xml:ns:yang:ietf-ip", "ip"},
    };
    // One context for all rows also shows that the modules can live together; libyang refuses a
    // second module with a namespace already taken.
    Ctx c;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Null features leave a newly loaded module's features off, which does not matter here:
        // namespace and prefix do not depend on them.
        const lys_module *mod = ly_ctx_load_module(c.ctx, k.name, nullptr, nullptr);
        ASSERT_NE(mod, nullptr) << last_error(c.ctx);
        EXPECT_STREQ(mod->ns, k.ns);
        EXPECT_STREQ(mod->prefix, k.prefix);
    }
}

// Schema nodes client code relies on, with the features that gate them.
TEST(YangModules, KeyNodesExist) {
    Ctx c;
    // Nodes behind a disabled feature are absent from the compiled tree. For example, get-config's
    // source/candidate needs "candidate", edit-config's test-option needs "validate" and commit's
    // persist-id needs "confirmed-commit".
    const char *nc_features[] = {"writable-running", "candidate", "confirmed-commit", "rollback-on-error",
                                 "validate", "startup", "url", "xpath", nullptr};
    // Loaded first, with its features chosen. The modules that follow import or augment it, and
    // loading them with null features does not change what was set here.
    ASSERT_NE(ly_ctx_load_module(c.ctx, "ietf-netconf", nullptr, nc_features), nullptr) << last_error(c.ctx);
    for (const char *m : {"ietf-netconf-monitoring", "ietf-netconf-with-defaults", "notifications",
                          "ietf-netconf-notifications", "ietf-interfaces", "ietf-restconf"}) {
        ASSERT_NE(ly_ctx_load_module(c.ctx, m, nullptr, nullptr), nullptr) << m << ": " << last_error(c.ctx);
    }
    // Schema paths as libyang writes them: no input/output or choice steps.
    struct Node {
        const char *path;
        // Since the path leaves out the input and output steps, this flag says which side of an
        // operation to search. "/ietf-netconf:get/data" is part of the reply and is found only
        // with true.
        bool output;
    } nodes[] = {
        {"/ietf-netconf:get-config/source/candidate", false},
        {"/ietf-netconf:edit-config/test-option", false},
        {"/ietf-netconf:edit-config/url", false},
        {"/ietf-netconf:commit/persist-id", false},
        {"/ietf-netconf:cancel-commit", false},
        {"/ietf-netconf:get/ietf-netconf-with-defaults:with-defaults", false},
        {"/ietf-netconf:copy-config/ietf-netconf-with-defaults:with-defaults", false},
        {"/ietf-netconf:get/data", true},
        {"/ietf-netconf-monitoring:get-schema/data", true},
        {"/ietf-netconf-monitoring:netconf-state/schemas/schema/location", false},
        {"/notifications:create-subscription/stopTime", false},
        {"/ietf-netconf-notifications:netconf-session-end/termination-reason", false},
        {"/ietf-interfaces:interfaces/interface/statistics/out-errors", false},
    };
    // EXPECT keeps going, so one run names every path that is not found.
    for (const Node &n : nodes) {
        EXPECT_NE(lys_find_path(c.ctx, nullptr, n.path, n.output), nullptr) << n.path;
    }
    const lysc_node *id = lys_find_path(c.ctx, nullptr, "/ietf-netconf-monitoring:get-schema/identifier", 0);
    ASSERT_NE(id, nullptr);
    // Existence alone would not notice a lost "mandatory true"; the flag check does.
    EXPECT_TRUE(id->flags & LYS_MAND_TRUE);
}

// What the engine reads from the NMDA, RESTCONF and extension modules: the objects its
// HTTP start-up looks up, the get-data parameters it fills, and the extension leaves it
// puts into get, get-config and get-data requests.
TEST(YangModules, SessionModulesOfferWhatTheEngineReads) {
    Ctx c;
    // The xpath-filter of get-data is gated by the xpath feature of ietf-netconf, not by one of
    // ietf-netconf-nmda, so it has to be on here even though the modules below are loaded with all
    // their own features.
    const char *nc_features[] = {"xpath", "url", nullptr};
    ASSERT_NE(ly_ctx_load_module(c.ctx, "ietf-netconf", nullptr, nc_features), nullptr) << last_error(c.ctx);
    const char *all[] = {"*", nullptr};
    for (const char *m : {"ietf-netconf-nmda", "harvane-system", "harvane-nmda", "harvane-restconf",
                          "harvane-yang-api", "xrd", "ietf-restconf", "ietf-restconf-monitoring",
                          "ietf-yang-library"}) {
        ASSERT_NE(ly_ctx_load_module(c.ctx, m, nullptr, all), nullptr) << m << ": " << last_error(c.ctx);
    }
    struct Node {
        const char *path;
        bool output;
    } nodes[] = {
        {"/harvane-yang-api:yang-api/modules/module/namespace", false},
        {"/harvane-restconf:restconf/yang-library-version", false},
        {"/ietf-restconf-monitoring:restconf-state/capabilities/capability", false},
        {"/ietf-yang-library:modules-state/module/conformance-type", false},
        {"/xrd:XRD/Link/Title", false},
        {"/ietf-netconf-nmda:get-data/datastore", false},
        {"/ietf-netconf-nmda:get-data/subtree-filter", false},
        {"/ietf-netconf-nmda:get-data/xpath-filter", false},
        {"/ietf-netconf-nmda:get-data/config-filter", false},
        {"/ietf-netconf-nmda:get-data/origin-filter", false},
        {"/ietf-netconf-nmda:get-data/negated-origin-filter", false},
        {"/ietf-netconf-nmda:get-data/max-depth", false},
        {"/ietf-netconf-nmda:get-data/with-origin", false},
        {"/ietf-netconf-nmda:get-data/with-defaults", false},
        {"/ietf-netconf-nmda:get-data/data", true},
        {"/ietf-netconf-nmda:edit-data/default-operation", false},
        {"/ietf-netconf-nmda:edit-data/config", false},
        {"/ietf-netconf-nmda:get-data/harvane-nmda:with-owners", false},
        {"/ietf-netconf-nmda:get-data/harvane-nmda:with-last-modified", false},
        {"/ietf-netconf-nmda:get-data/harvane-nmda:with-etag", false},
        {"/harvane-system:cancel-subscription", false},
    };
    for (const Node &n : nodes) {
        EXPECT_NE(lys_find_path(c.ctx, nullptr, n.path, n.output), nullptr) << n.path;
    }
    for (const char *rpc : {"get", "get-config"}) {
        for (const char *leaf : {"depth", "module-tag", "with-owners", "with-last-modified", "with-etag"}) {
            // Two operations times five leaves make ten paths, such as
            // "/ietf-netconf:get/harvane-system:depth". The second module name marks a leaf that
            // harvane-system adds to the operation by augment.
            std::string path = std::string("/ietf-netconf:") + rpc + "/harvane-system:" + leaf;
            EXPECT_NE(lys_find_path(c.ctx, nullptr, path.c_str(), 0), nullptr) << path;
        }
    }
    // The origin annotation and the datastore identities values are checked against.
    const lys_module *ds = ly_ctx_get_module_implemented(c.ctx, "ietf-datastores");
    // No line above loads ietf-datastores by name; it arrives through the modules that import it.
    // This lookup returns it only if it is implemented, so null can also mean that it is merely
    // imported.
    ASSERT_NE(ds, nullptr);
    std::set<std::string> ids;
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(ds->identities, i) {
        ids.insert(ds->identities[i].name);
    }
    // Comparing whole sets catches an extra identity as well as a lost one, whatever the order in
    // the module.
    EXPECT_EQ(ids, (std::set<std::string>{"datastore", "conventional", "running", "candidate", "startup",
                                          "intended", "dynamic", "operational"}));
}

// RESTCONF error reports are yang-data templates; libyang must understand the extension
// and build the "errors" container from it.
TEST(YangModules, RestconfYangDataTemplates) {
    Ctx c;
    for (const char *m : {"ietf-restconf", "ietf-yang-patch"}) {
        const lys_module *mod = ly_ctx_load_module(c.ctx, m, nullptr, nullptr);
        ASSERT_NE(mod, nullptr) << m << ": " << last_error(c.ctx);
    }
    // The template's name and its container's name need not agree: "yang-errors" holds "errors".
    // The first is the extension's argument, the second the node to build.
    struct Case {
        const char *module, *template_name, *container;
    } cases[] = {
        {"ietf-restconf", "yang-errors", "errors"},
        {"ietf-restconf", "yang-api", "restconf"},
        {"ietf-yang-patch", "yang-patch", "yang-patch"},
        {"ietf-yang-patch", "yang-patch-status", "yang-patch-status"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.template_name);
        const lys_module *mod = ly_ctx_get_module_implemented(c.ctx, k.module);
        ASSERT_NE(mod, nullptr);
        const lysc_ext_instance *found = nullptr;
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(mod->compiled->exts, i) {
            const lysc_ext_instance *e = &mod->compiled->exts[i];
            // An extension instance without an argument has a null here, so that is tested before
            // the comparison.
            if (e->argument && !std::strcmp(e->argument, k.template_name)) {
                found = e;
            }
        }
        ASSERT_NE(found, nullptr);
        // The search went by argument alone; this makes sure the instance found is a yang-data
        // template and not some other extension with the same argument.
        EXPECT_STREQ(found->def->name, "yang-data");
        lyd_node *node = nullptr;
        // Creating the container from the extension instance succeeds only if libyang has compiled
        // the schema inside the template, which merely finding the instance does not show.
        EXPECT_EQ(lyd_new_ext_inner(found, k.container, &node), LY_SUCCESS) << last_error(c.ctx);
        lyd_free_all(node);
    }
}

}  // namespace

// The subscription requests the client builds: every leaf it sends exists where the RFCs
// put it, the filters and the datastore are only there with their features, and the
// encodings are identities of the encoding base.
TEST(YangModules, SubscriptionNodesOfTheRfcs) {
    Ctx c;
    const char *sn_features[] = {"encode-xml", "encode-json", "xpath", "subtree", nullptr};
    const char *yp_features[] = {"on-change", nullptr};
    // ietf-yang-push augments this module, so it goes first with its features chosen; the filter
    // leaves checked below depend on "xpath" and "subtree".
    ASSERT_NE(ly_ctx_load_module(c.ctx, "ietf-subscribed-notifications", nullptr, sn_features), nullptr)
        << last_error(c.ctx);
    ASSERT_NE(ly_ctx_load_module(c.ctx, "ietf-yang-push", nullptr, yp_features), nullptr) << last_error(c.ctx);
    struct Node {
        const char *path;
        bool output;
    } nodes[] = {
        {"/ietf-subscribed-notifications:establish-subscription/stream", false},
        {"/ietf-subscribed-notifications:establish-subscription/stream-xpath-filter", false},
        {"/ietf-subscribed-notifications:establish-subscription/stream-subtree-filter", false},
        {"/ietf-subscribed-notifications:establish-subscription/stream-filter-name", false},
        {"/ietf-subscribed-notifications:establish-subscription/encoding", false},
        {"/ietf-subscribed-notifications:establish-subscription/id", true},
        {"/ietf-subscribed-notifications:delete-subscription/id", false},
        {"/ietf-subscribed-notifications:filters/stream-filter/name", false},
        {"/ietf-subscribed-notifications:establish-subscription/ietf-yang-push:datastore", false},
        {"/ietf-subscribed-notifications:establish-subscription/ietf-yang-push:datastore-xpath-filter", false},
        {"/ietf-subscribed-notifications:establish-subscription/ietf-yang-push:selection-filter-ref", false},
        {"/ietf-subscribed-notifications:establish-subscription/ietf-yang-push:periodic/period", false},
        {"/ietf-subscribed-notifications:establish-subscription/ietf-yang-push:on-change/dampening-period",
         false},
        {"/ietf-yang-push:push-update/datastore-contents", false},
        {"/ietf-yang-push:push-change-update/datastore-changes/yang-patch/edit/value", false},
    };
    for (const Node &n : nodes) {
        EXPECT_NE(lys_find_path(c.ctx, nullptr, n.path, n.output), nullptr) << n.path;
    }
    const lys_module *sn = ly_ctx_get_module_implemented(c.ctx, "ietf-subscribed-notifications");
    ASSERT_NE(sn, nullptr);
    // No CBOR encoding in RFC 8639: the client must not send one in this module's name.
    bool cbor = false;
    LY_ARRAY_COUNT_TYPE i;
    // These are the identities defined in this module itself. One that another module derives from
    // the same base would not show up here.
    LY_ARRAY_FOR(sn->identities, i) {
        cbor = cbor || std::string(sn->identities[i].name) == "encode-cbor";
    }
    EXPECT_FALSE(cbor);
    // Without the on-change feature its container is gone.
    Ctx plain;
    // A second context is needed because null features would leave those already enabled in the
    // first one as they are. Here ietf-subscribed-notifications comes in through the import.
    ASSERT_NE(ly_ctx_load_module(plain.ctx, "ietf-yang-push", nullptr, nullptr), nullptr) << last_error(plain.ctx);
    // The periodic container serves as the control: it shows that the augment is in place, so the
    // null for on-change below is down to the feature and not to a module that failed to apply.
    EXPECT_NE(lys_find_path(plain.ctx, nullptr,
                            "/ietf-subscribed-notifications:establish-subscription/ietf-yang-push:periodic", 0),
              nullptr);
    EXPECT_EQ(lys_find_path(plain.ctx, nullptr,
                            "/ietf-subscribed-notifications:establish-subscription/ietf-yang-push:on-change", 0),
              nullptr);
}
