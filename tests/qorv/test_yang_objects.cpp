// Schema objects and types of a loaded module: kinds and walks, choice and case, keys,
// rpc/action/notification, typedef chains with their names kept, identities, groupings
// from the parsed trees, extension flags, and every name-match mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qorv/grp.h"
#include "qorv/typ.h"
#include "test_support/log_check.h"
#include "test_yang_env.h"

using namespace yangtest;

namespace {

// Fixture of the tests below. googletest builds a new object and runs SetUp again before each
// test, so a test may mark nodes or switch a feature off through mod and system without keeping
// its own copies of these pointers.
class SchemaObjTest : public SchemaTest {
protected:
    // A failed ASSERT here makes googletest skip the test body, which is why the tests use mod and
    // system without checking them again.
    void SetUp() override {
        SchemaTest::SetUp();
        mod = load("tq-main");
        ASSERT_NE(mod, nullptr);
        system = qorv_find_object(mod, X("system"));
        ASSERT_NE(system, nullptr);
    }
    // A lookup by local name with no module filter. It has to use EXPECT, since ASSERT returns
    // without a value and cannot stand in a function that returns a pointer. On a miss the test
    // goes on with null; a nested call such as child(child(system, "user"), "role") then passes
    // null to obj_find_child, which answers null. A node marked disabled or deleted counts as a
    // miss.
    obj_template_t *child(obj_template_t *parent, const char *name) {
        obj_template_t *o = obj_find_child(parent, nullptr, X(name));
        EXPECT_NE(o, nullptr) << name;
        return o;
    }
    qorv_module_t *mod = nullptr;
    obj_template_t *system = nullptr;
};

// Names in the order of the deep walk. Choice and case nodes are passed through rather than
// listed, so a leaf inside a case appears as if it stood directly under the parent. The step
// function gets just the current node, with no parent or iterator state.
std::vector<std::string> deep_names(obj_template_t *parent) {
    std::vector<std::string> out;
    for (obj_template_t *c = obj_first_child_deep(parent); c; c = obj_next_child_deep(c)) {
        out.push_back(S(obj_get_name(c)));
    }
    return out;
}

}  // namespace

TEST_F(SchemaObjTest, KindsWalksAndParents) {
    EXPECT_EQ(obj_get_objtype(system), OBJ_TYP_CONTAINER);
    EXPECT_EQ(S(obj_get_typestr(system)), "container");
    EXPECT_EQ(obj_get_mod(system), mod);
    EXPECT_EQ(S(obj_get_mod_name(system)), "tq-main");
    EXPECT_EQ(S(obj_get_mod_version(system)), "2024-06-01");
    EXPECT_EQ(obj_get_nsid(system), mod->nsid);
    // Levels count from 1 at the top of the module.
    EXPECT_EQ(obj_get_level(system), 1u);
    EXPECT_TRUE(obj_is_data_db(system));
    EXPECT_TRUE(obj_get_config_flag_deep(system));
    EXPECT_EQ(S(obj_get_help_description(system)), "Settings of the system");
    EXPECT_EQ(S(obj_get_info_description(system)), "System settings.");

    // Schema order through the choice; the action of the list is not a data child.
    EXPECT_EQ(deep_names(system),
              (std::vector<std::string>{"hostname", "load", "server", "user", "tcp-port", "udp-port",
                                        "proto", "motd", "tags", "advanced-opt", "host-ref", "mixed",
                                        "flags", "ratio", "when-leaf"}));
    obj_template_t *tcp_port = child(system, "tcp-port");
    // The direct parent is the case, while the real parent skips case and choice and gives the
    // node that holds the leaf in the data tree.
    EXPECT_EQ(obj_get_objtype(obj_get_parent(tcp_port)), OBJ_TYP_CASE);
    EXPECT_EQ(obj_get_real_parent(tcp_port), system);
    // Choice and case count as levels although they are absent from data: system is 1, the choice
    // 2, the case 3 and tcp-port 4.
    EXPECT_EQ(obj_get_level(tcp_port), 4u);
    xmlChar *id = nullptr;
    // The function allocates the text and hands it over, so the caller releases it with free. The
    // id follows the data tree: neither choice nor case shows up in it.
    EXPECT_EQ(obj_gen_object_id(tcp_port, &id), 0);
    EXPECT_EQ(S(id), "/tq-main:system/tcp-port");
    std::free(id);

    // Two steps up from the leaf: first the case, then the choice.
    obj_template_t *choice = obj_get_parent(obj_get_parent(tcp_port));
    ASSERT_EQ(obj_get_objtype(choice), OBJ_TYP_CHOICE);
    // The default of a choice is the name of a case, kept as text; obj_get_default_case turns it
    // into the case object.
    EXPECT_EQ(S(obj_get_default(choice)), "tcp");
    ASSERT_NE(obj_get_default_case(choice), nullptr);
    EXPECT_EQ(S(obj_get_name(obj_get_default_case(choice))), "tcp");
    // A mandatory leaf inside a case matters once that case is chosen. So udp-port is mandatory
    // itself, yet system does not count as having mandatory children.
    EXPECT_TRUE(obj_is_mandatory(child(system, "udp-port")));
    EXPECT_FALSE(obj_has_mandatory_children(system));

    obj_template_t *state = qorv_find_object(mod, X("state"));
    ASSERT_NE(state, nullptr);
    // The deep flag takes the config value in force at the leaf. Here uptime is read-only, and
    // state has read-only descendants but no writable child.
    EXPECT_FALSE(obj_get_config_flag_deep(child(state, "uptime")));
    EXPECT_TRUE(obj_has_ro_descendants(state));
    EXPECT_FALSE(obj_has_rw_children(state));
    EXPECT_TRUE(obj_has_rw_children(system));
    EXPECT_TRUE(qorv_mod_has_data_nodes(mod, true, false));
    EXPECT_TRUE(qorv_mod_has_rpcs(mod));

    // Container facts.
    obj_template_t *server = child(system, "server");
    EXPECT_TRUE(obj_is_presence(server));
    EXPECT_EQ(S(obj_get_presence_string(server)), "Enables the server.");
    EXPECT_FALSE(obj_is_presence(system));

    // The deep walk continues across top-level nodes of a module.
    obj_template_t *names = qorv_find_object(mod, X("names"));
    // Starting from system, the step lands on names and not on hostname: the children of the start
    // node are not entered.
    EXPECT_EQ(obj_next_child_deep_ex(system, true), names);
}

TEST_F(SchemaObjTest, ListKeysUniqueAndLeafLists) {
    obj_template_t *user = child(system, "user");
    EXPECT_TRUE(obj_is_list(user));
    // A key record is separate from the leaf it names; keyobj leads to the leaf. The null after
    // the first record shows that name is the single key.
    ASSERT_NE(obj_first_key(user), nullptr);
    EXPECT_EQ(S(obj_get_name(obj_first_key(user)->keyobj)), "name");
    EXPECT_EQ(obj_next_key(obj_first_key(user)), nullptr);
    EXPECT_TRUE(obj_is_key(child(user, "name")));
    EXPECT_FALSE(obj_is_key(child(user, "uid")));
    // The queue functions return untyped entries, so the cast must fit what the queue holds, here
    // the unique records of the list.
    auto *u = static_cast<obj_unique_t *>(dlq_firstEntry(&user->uniqueQ));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(S(u->xpath), "uid");
    EXPECT_FALSE(obj_table_enabled(user));
    EXPECT_TRUE(obj_table_enabled(system));

    obj_template_t *tags = child(system, "tags");
    EXPECT_TRUE(obj_is_leaf_list(tags));
    EXPECT_TRUE(obj_is_ordered_by_user(tags));
    EXPECT_EQ(obj_get_max_elements(tags), 5u);
    EXPECT_EQ(obj_get_min_elements(tags), 0u);
    // Zero means that no upper limit is set. YANG does not allow zero as a max-elements value, so
    // it cannot be mistaken for a real limit.
    EXPECT_EQ(obj_get_max_elements(user), 0u);

    // The queue lives on the stack and must be initialised before it is filled. obj_fill_keystackQ
    // adds the keys of the lists above the object: secret sits in user, whose one key is name, so
    // one record is expected. The records are cleaned up at the end, before the queue goes out of
    // scope.
    dlq_hdrT keys;
    dlq_createSQue(&keys);
    obj_template_t *secret = child(user, "secret");
    ASSERT_EQ(obj_fill_keystackQ(secret, &keys), 0);
    // The count is asserted before the first entry is dereferenced, as an empty queue has none to
    // read.
    ASSERT_EQ(dlq_count(&keys), 1u);
    EXPECT_EQ(static_cast<obj_key_t *>(dlq_firstEntry(&keys))->keyobj, child(user, "name"));
    obj_clean_keystackQ(&keys);
    EXPECT_TRUE(obj_is_password(secret));
    EXPECT_FALSE(obj_is_password(child(user, "uid")));
}

// A leaf-list keeps all its defaults in order; without its own it takes its type's, unless
// min-elements asks for entries (RFC 7950, section 7.7.2). The single default look-up
// stays a leaf's and a choice's.
TEST_F(SchemaObjTest, LeafListDefaults) {
    qorv_module_t *llist = load("tq-llist");
    ASSERT_NE(llist, nullptr);
    // The rows cover a leaf-list with two defaults, one with a single default, and one for which
    // an empty list is expected.
    const struct {
        const char *path;
        std::vector<std::string> defaults;
    } rows[] = {
        {"/tl:servers/tl:name", {"ns1", "ns2"}},
        {"/tl:servers/tl:port", {"830"}},
        {"/tl:servers/tl:needed", {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        obj_template_t *obj = path(llist, row.path);
        ASSERT_NE(obj, nullptr);
        std::vector<std::string> got;
        const qorv_list_t *defs = obj_get_defaults(obj);
        // A leaf-list without defaults gives an empty list, not null. The row for needed depends
        // on this: the loop then adds nothing and got equals {}.
        ASSERT_NE(defs, nullptr);
        for (const qorv_lmem_t *m = qorv_first_lmem(defs); m != nullptr; m = qorv_next_lmem(m)) {
            got.push_back(S(m->str));
        }
        EXPECT_EQ(got, row.defaults);
        // Null even for port, whose one default is 830: a caller has to use obj_get_defaults for a
        // leaf-list however many values there are.
        EXPECT_EQ(obj_get_default(obj), nullptr);
    }
    // A container gives null, which tells it apart from a leaf-list with an empty list of
    // defaults.
    EXPECT_EQ(obj_get_defaults(system), nullptr);
}

TEST_F(SchemaObjTest, RpcActionAndNotification) {
    obj_template_t *reboot = qorv_find_rpc(mod, X("reboot"));
    ASSERT_NE(reboot, nullptr);
    EXPECT_TRUE(obj_is_rpc(reboot));
    // Top-level lookups: qorv_find_object finds every kind (the engine looks commands
    // up with it), the kind-specific ones only their own.
    EXPECT_EQ(qorv_find_object(mod, X("reboot")), reboot);
    EXPECT_EQ(qorv_find_object(mod, X("restarted")), qorv_find_notif(mod, X("restarted")));
    EXPECT_EQ(qorv_find_rpc(mod, X("system")), nullptr);
    EXPECT_EQ(qorv_find_rpc(mod, X("restarted")), nullptr);
    EXPECT_EQ(qorv_find_notif(mod, X("reboot")), nullptr);
    EXPECT_EQ(qorv_find_object(mod, X("no-such-node")), nullptr);
    // The input and output nodes are ordinary children of the RPC and are found by name.
    obj_template_t *input = obj_find_child(reboot, nullptr, X("input"));
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(obj_get_objtype(input), OBJ_TYP_RPCIO);
    EXPECT_TRUE(obj_is_rpc_input(input));
    obj_template_t *delay = child(input, "delay");
    EXPECT_EQ(S(obj_get_units(delay)), "seconds");
    // Parameters of an RPC belong to no datastore, so both the data test and the config flag are
    // false for delay.
    EXPECT_FALSE(obj_is_data_db(delay));
    EXPECT_FALSE(obj_get_config_flag_deep(delay));
    // The input node is skipped just as choice and case are, which makes the RPC itself the real
    // parent.
    EXPECT_EQ(obj_get_real_parent(delay), reboot);
    EXPECT_TRUE(obj_rpc_has_output(reboot));
    EXPECT_FALSE(obj_rpc_has_output(qorv_find_rpc(mod, X("ping"))));
    EXPECT_EQ(obj_get_output(reboot), obj_find_child(reboot, nullptr, X("output")));

    // The direct lookup finds the action, although the deep walk of system leaves it out.
    obj_template_t *reset = obj_find_child(child(system, "user"), nullptr, X("reset"));
    ASSERT_NE(reset, nullptr);
    EXPECT_TRUE(obj_is_action(reset));
    EXPECT_NE(obj_find_child(obj_get_input(reset), nullptr, X("force")), nullptr);

    obj_template_t *notif = qorv_find_notif(mod, X("restarted"));
    ASSERT_NE(notif, nullptr);
    EXPECT_TRUE(obj_is_notif(notif));
    obj_template_t *reason = child(notif, "reason");
    EXPECT_TRUE(obj_in_notif(reason));
    EXPECT_FALSE(obj_is_data_db(reason));

    // Partial RPC names: an exact name wins, otherwise the count tells ambiguity.
    uint32_t count = 9;
    EXPECT_EQ(qorv_match_any_rpc(mod, X("reboot"), &count), reboot);
    EXPECT_EQ(count, 1u);
    // An ambiguous prefix still returns the first match, so a caller has to look at the count
    // before using the result. "re" fits reboot and reset-all, giving 2; restarted starts the same
    // way but is a notification and is not counted.
    EXPECT_EQ(qorv_match_any_rpc(mod, X("re"), &count), reboot);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(qorv_match_any_rpc(mod, X("pi"), &count), qorv_find_rpc(mod, X("ping")));
    EXPECT_EQ(count, 1u);
    // A null module searches the loaded modules together, and a miss sets the count to 0.
    EXPECT_EQ(qorv_match_any_rpc(nullptr, X("zzz"), &count), nullptr);
    EXPECT_EQ(count, 0u);
    // Created just before the call so that the captured text includes what the error report
    // writes. The report names both candidates with their module.
    vtest::LogCapture cap;
    qorv_match_rpc_error(mod, nullptr, X("re"), true, true);
    EXPECT_NE(cap.text().find("tq-main:reboot"), std::string::npos);
    EXPECT_NE(cap.text().find("tq-main:reset-all"), std::string::npos);

    // The one-walk look-up answers as the object loop plus the all-modules RPC match:
    // exact RPC, data node and notification names, partial (ambiguous, unique) and none.
    for (const char *word : {"reboot", "system", "restarted", "re", "pi", "zzz"}) {
        SCOPED_TRACE(word);
        uint32_t want_objs = 0;
        obj_template_t *want = nullptr;
        // Builds the expected answer the long way. Each module is asked for an exact top-level
        // name; the last hit is kept and the hits are counted.
        for (qorv_module_t *m = qorv_get_first_module(); m; m = qorv_get_next_module(m)) {
            if (obj_template_t *o = qorv_find_object(m, X(word))) {
                want = o;
                want_objs++;
            }
        }
        uint32_t want_count = 0;
        // RPC prefixes are tried when no object has the exact name. For "system" one object is
        // found, so the RPC stays null and its count 0. For "re" no object fits, and the match
        // gives reboot with a count of 2.
        obj_template_t *want_rpc =
            want_objs == 0 ? qorv_match_any_rpc(nullptr, X(word), &want_count) : nullptr;
        // The outputs start with wrong values so that an output left untouched shows up. For the
        // word "reboot" the RPC is returned as the object, so the rpc output, preset to reboot,
        // has to be reset to null.
        uint32_t objs = 9, rpc_count = 9;
        obj_template_t *rpc = reboot;
        EXPECT_EQ(qorv_find_object_or_match_rpc(X(word), &objs, &rpc, &rpc_count), want);
        EXPECT_EQ(objs, want_objs);
        EXPECT_EQ(rpc, want_rpc);
        EXPECT_EQ(rpc_count, want_count);
    }
}

TEST_F(SchemaObjTest, TypedefChainsKeepTheirNames) {
    // Expected type facts by leaf. The base type is the resolved one, while typname is the name
    // used by the leaf. For load these are uint8 and small-percent. A null typmod or range means
    // that the record holds no such text.
    struct Case {
        const char *leaf;
        qorv_btype_t btyp;
        const char *typname;
        const char *typmod;
        const char *range;
    } cases[] = {
        {"hostname", QORV_BT_STRING, "name-str", "tq-types", "1..32"},
        {"load", QORV_BT_UINT8, "small-percent", "tq-types", "0..10"},
        {"proto", QORV_BT_IDREF, "identityref", nullptr, nullptr},
        {"tags", QORV_BT_STRING, "string", nullptr, nullptr},
        {"motd", QORV_BT_STRING, "string", nullptr, "1..max"},
        {"host-ref", QORV_BT_LEAFREF, "leafref", nullptr, nullptr},
        {"mixed", QORV_BT_UNION, "union", nullptr, nullptr},
        {"flags", QORV_BT_BITS, "bits", nullptr, nullptr},
        {"ratio", QORV_BT_DECIMAL64, "decimal64", nullptr, "0.000..1.000"},
    };
    for (const Case &c : cases) {
        typ_def_t *td = obj_get_typdef(child(system, c.leaf));
        ASSERT_NE(td, nullptr) << c.leaf;
        EXPECT_EQ(typ_get_basetype(td), c.btyp) << c.leaf;
        EXPECT_EQ(S(typ_get_name(td)), c.typname) << c.leaf;
        // S turns a null pointer into the text "(null)", so an absent value can be compared like
        // any other string.
        EXPECT_EQ(S(td->typmodname), c.typmod ? c.typmod : "(null)") << c.leaf;
        EXPECT_EQ(S(td->rangestr), c.range ? c.range : "(null)") << c.leaf;
    }
    typ_def_t *host = obj_get_typdef(child(system, "hostname"));
    // The prefix is kept beside the name, and typdef points to the record of the typedef that the
    // name resolved to.
    EXPECT_EQ(S(host->prefix), "tqt");
    ASSERT_NE(host->typdef, nullptr);
    EXPECT_EQ(S(host->typdef->name), "name-str");
    ASSERT_NE(typ_first_pattern(host), nullptr);
    EXPECT_EQ(S(typ_first_pattern(host)->pattern), "[a-z][a-z0-9\\-]*");
    ASSERT_NE(typ_first_lengthdef(host), nullptr);
    // Length limits are unsigned and sit in the _u member; 32 is the end of the range text
    // "1..32".
    EXPECT_EQ(typ_first_lengthdef(host)->ub_u, 32u);
    EXPECT_TRUE(typ_is_string(host));

    // Units and default come down the chain: small-percent -> percent.
    obj_template_t *load = child(system, "load");
    EXPECT_EQ(S(obj_get_units(load)), "percent");
    EXPECT_EQ(S(obj_get_default(load)), "5");
    typ_rangedef_t *r = typ_first_rangedef(obj_get_typdef(load));
    ASSERT_NE(r, nullptr);
    // Unsigned types keep their bounds in the _u members and decimal64 in the _d members, so the
    // base type decides which member to read.
    EXPECT_EQ(r->lb_u, 0u);
    EXPECT_EQ(r->ub_u, 10u);
    EXPECT_TRUE(typ_is_number(obj_get_typdef(load)));

    typ_def_t *ratio = obj_get_typdef(child(system, "ratio"));
    EXPECT_EQ(typ_get_fraction_digits(ratio), 3);
    // The bound is stored as a double beside its text: "1.000" in rangestr becomes 1.0.
    EXPECT_DOUBLE_EQ(typ_first_rangedef(ratio)->ub_d, 1.0);

    // Enumerations and bits in definition order with values / positions.
    typ_def_t *role = obj_get_typdef(child(child(system, "user"), "role"));
    // The index is the place in definition order and not the value: index 1 holds 5 and index 2
    // holds 6. An obsolete enum still counts, and an index one past the end gives null.
    ASSERT_EQ(typ_enumdef_count(role), 3u);
    EXPECT_EQ(S(typ_get_enumdef_n(role, 0)->name), "admin");
    EXPECT_EQ(typ_get_enumdef_n(role, 1)->val, 5);
    EXPECT_EQ(typ_get_enumdef_n(role, 2)->val, 6);
    EXPECT_EQ(typ_get_enumdef_n(role, 2)->status, QORV_YSTATUS_OBSOLETE);
    EXPECT_EQ(typ_get_enumdef_n(role, 3), nullptr);
    typ_def_t *flags = obj_get_typdef(child(system, "flags"));
    // Bits share the record type of enums, but their number is in pos rather than val.
    EXPECT_EQ(typ_find_enumdef(flags, X("b"))->pos, 4u);

    // Union members, each with its own name; the enum member is found for completion.
    typ_def_t *mixed = obj_get_typdef(child(system, "mixed"));
    std::vector<std::string> members;
    // Writes each member as name and base type. "percent:uint8" shows that a typedef used as a
    // member keeps its own name while the base type is resolved.
    for (typ_def_t *m = typ_first_unionmember(mixed); m; m = typ_next_unionmember(m)) {
        members.push_back(S(typ_get_name(m)) + ":" + S(typ_get_btype_name(typ_get_basetype(m))));
    }
    EXPECT_EQ(members, (std::vector<std::string>{"int32:int32", "percent:uint8", "enumeration:enumeration"}));
    // A union has no enums of its own here, so the lookup goes into its enumeration member, whose
    // first name is "none".
    ASSERT_NE(typ_get_correct_enumdef(mixed), nullptr);
    EXPECT_EQ(S(typ_first_enumdef(mixed)->name), "none");

    // Leafref: path and the target's type.
    typ_def_t *ref = obj_get_typdef(child(system, "host-ref"));
    // The path stays as relative text, while leafref_target is already resolved to the type of
    // hostname.
    EXPECT_EQ(S(typ_get_leafref_path(ref)), "../hostname");
    ASSERT_NE(ref->leafref_target, nullptr);
    EXPECT_EQ(typ_get_basetype(ref->leafref_target), QORV_BT_STRING);

    // when and must as text.
    obj_template_t *w = child(system, "when-leaf");
    EXPECT_EQ(S(obj_get_when(w)), "../hostname = 'x'");
    ASSERT_NE(obj_first_must(w), nullptr);
    EXPECT_EQ(S(obj_first_must(w)->expr), ". != 'y'");
    EXPECT_EQ(S(obj_first_must(w)->errmsg), "not y");

    // Module-level typedef records, also when nothing uses them.
    qorv_module_t *types = qorv_find_module_que(&modQ, X("tq-types"), nullptr);
    typ_template_t *unused = qorv_find_type(types, X("unused-dec"));
    ASSERT_NE(unused, nullptr);
    EXPECT_EQ(typ_get_basetype(&unused->typdef), QORV_BT_DECIMAL64);
    EXPECT_EQ(typ_get_fraction_digits(&unused->typdef), 2);
    // The range is held both as text and as numbers: "-1.5..99.25" gives a lower bound of -1.5.
    EXPECT_EQ(S(unused->typdef.rangestr), "-1.5..99.25");
    EXPECT_DOUBLE_EQ(typ_first_rangedef(&unused->typdef)->lb_d, -1.5);
    typ_template_t *small = qorv_find_type(types, X("small-percent"));
    ASSERT_NE(small, nullptr);
    // Inside a typedef record the type name is that of the next type down the chain. The record
    // small-percent says percent, while the leaf load, which uses it, says small-percent.
    EXPECT_EQ(S(typ_get_name(&small->typdef)), "percent");
    EXPECT_EQ(typ_get_basetype(&small->typdef), QORV_BT_UINT8);
    // The default belongs to the typedef record itself and not to the type definition inside it.
    EXPECT_EQ(S(small->defval), "5");
}

TEST_F(SchemaObjTest, IdentitiesAndBases) {
    qorv_module_t *types = qorv_find_module_que(&modQ, X("tq-types"), nullptr);
    qorv_identity_t *base = qorv_find_identity(types, X("base-proto"), false);
    ASSERT_NE(base, nullptr);
    typ_def_t *proto = obj_get_typdef(child(system, "proto"));
    ASSERT_NE(typ_first_idref(proto), nullptr);
    // Compares pointers: the reference in the type leads to the very record that the lookup by
    // name returns.
    EXPECT_EQ(typ_first_idref(proto)->identity, base);
    EXPECT_EQ(S(typ_first_idref(proto)->modname), "tq-types");

    std::vector<std::string> derived;
    // The callback gets the vector through the untyped cookie, since a lambda passed as a plain
    // function cannot capture. Returning true asks for the next identity.
    qorv_find_all_identities(
        base,
        [](qorv_identity_t *id, void *cookie) {
            static_cast<std::vector<std::string> *>(cookie)->push_back(S(id->mod->name) + ":" + S(id->name));
            return true;
        },
        &derived);
    // Direct and indirect, submodule identities included (in their module's name); the
    // base itself is not.
    std::sort(derived.begin(), derived.end());
    EXPECT_EQ(derived, (std::vector<std::string>{"tq-main:sub-proto", "tq-types:quic", "tq-types:tcp",
                                                 "tq-types:udp"}));
    qorv_identity_t *quic = qorv_find_identity(types, X("quic"), false);
    qorv_identity_base_t *b = qorv_first_identity_base(quic);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(S(b->name), "udp");
    EXPECT_EQ(S(b->prefix), "tqt");
    EXPECT_EQ(S(b->modname), "tq-types");
    EXPECT_EQ(b->identity, qorv_find_identity(types, X("udp"), false));
    // Derivation is followed through several steps: quic has the base udp, which in turn derives
    // from base-proto. It holds in one direction, so the reverse question is answered with false.
    EXPECT_TRUE(qorv_identity_is_derived(quic, base));
    EXPECT_TRUE(qorv_identity_enabled(quic));
    // The enabled state follows the feature at the time of the call. Switching fancy off after
    // loading disables quic, while base-proto stays enabled.
    qorv_set_feature_enabled(qorv_find_feature(types, X("fancy")), false);
    EXPECT_FALSE(qorv_identity_enabled(quic));
    EXPECT_TRUE(qorv_identity_enabled(base));
    EXPECT_FALSE(qorv_identity_is_derived(base, quic));
    EXPECT_EQ(qorv_first_identity_base(base), nullptr);

    // Stopping early.
    int calls = 0;
    qorv_find_all_identities(
        base, [](qorv_identity_t *, void *c) { return ++*static_cast<int *>(c) < 2; }, &calls);
    EXPECT_EQ(calls, 2);
}

TEST_F(SchemaObjTest, GroupingsFromParsedTrees) {
    grp_template_t *ep = qorv_find_grouping(mod, X("endpoint"));
    ASSERT_NE(ep, nullptr);
    EXPECT_EQ(S(ep->descr), "Where to connect.");
    EXPECT_EQ(ep->status, QORV_YSTATUS_CURRENT);
    // Typedefs written inside the grouping are kept in its own queue.
    typ_template_t *alias = static_cast<typ_template_t *>(dlq_firstEntry(&ep->typedefQ));
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(S(alias->name), "port-alias");
    EXPECT_EQ(typ_get_basetype(&alias->typdef), QORV_BT_UINT16);

    std::vector<std::string> objs;
    // Reads the queue directly, so the objects seen are those of the grouping definition. They
    // carry the grouping flag and are not clones.
    for (auto *o = static_cast<obj_template_t *>(dlq_firstEntry(&ep->datadefQ)); o;
         o = static_cast<obj_template_t *>(dlq_nextEntry(o))) {
        objs.push_back(S(o->name));
        EXPECT_TRUE(o->flags & OBJ_FL_GROUPING);
        EXPECT_FALSE(obj_is_cloned(o));
    }
    EXPECT_EQ(objs, (std::vector<std::string>{"address", "port"}));
    auto *address = static_cast<obj_template_t *>(dlq_firstEntry(&ep->datadefQ));
    EXPECT_EQ(S(typ_get_name(obj_get_typdef(address))), "ip-address");
    EXPECT_EQ(typ_get_basetype(obj_get_typdef(address)), QORV_BT_UNION);
    // Relies on port following address in the queue, which the comparison of names has just
    // established.
    auto *port = static_cast<obj_template_t *>(dlq_nextEntry(address));
    // Grouping's own default; the refine applies only where it is used.
    EXPECT_EQ(S(obj_get_default(port)), "22");
    EXPECT_EQ(S(typ_get_name(obj_get_typdef(port))), "port-alias");
    EXPECT_EQ(typ_get_basetype(obj_get_typdef(port)), QORV_BT_UINT16);
    // The copy made where the grouping is used is a separate object. Its refined default is 830,
    // the definition still says 22, and the type name port-alias survives the copying.
    obj_template_t *used_port = child(child(system, "server"), "port");
    EXPECT_EQ(S(obj_get_default(used_port)), "830");
    EXPECT_EQ(S(typ_get_name(obj_get_typdef(used_port))), "port-alias");
    typ_rangedef_t *r = typ_first_rangedef(obj_get_typdef(used_port));
    ASSERT_NE(r, nullptr);
    // The upper bound is the largest uint16 value, the base type of port-alias.
    EXPECT_EQ(r->ub_u, 65535u);

    // A grouping of the submodule, with a use inside expanded.
    grp_template_t *sg = qorv_find_grouping(mod, X("sub-grp"));
    ASSERT_NE(sg, nullptr);
    auto *sl = static_cast<obj_template_t *>(dlq_firstEntry(&sg->datadefQ));
    ASSERT_NE(sl, nullptr);
    EXPECT_EQ(S(typ_get_name(obj_get_typdef(sl))), "sub-count");
    EXPECT_EQ(typ_get_basetype(obj_get_typdef(sl)), QORV_BT_UINT32);
    EXPECT_EQ(S(obj_get_units(sl)), "items");
}

TEST_F(SchemaObjTest, EveryNameMatchMode) {
    obj_template_t *names = qorv_find_object(mod, X("names"));
    ASSERT_NE(names, nullptr);
    // The rows pair 250 with no match and 381 with more than one. "inter" fits interface and
    // interval, so the ONE modes give 381, while the FIRST modes take interface, the earlier node.
    // "interf" leaves a single candidate. The INVALID mode matches nothing, not even an exact
    // name.
    struct Case {
        qorv_name_match_t mode;
        const char *text;
        const char *want;   // nullptr: not found
        status_t res;
    } cases[] = {
        {QORV_MATCH_EXACT, "interface", "interface", 0},
        {QORV_MATCH_EXACT, "inter", nullptr, 250},
        {QORV_MATCH_EXACT, "Interface", nullptr, 250},
        {QORV_MATCH_EXACT_NOCASE, "INTERVAL", "interval", 0},
        {QORV_MATCH_EXACT_NOCASE, "mode", "mode", 0},      // exact case wins
        {QORV_MATCH_EXACT_NOCASE, "MODE", "MODE", 0},
        {QORV_MATCH_EXACT_NOCASE, "Mode", nullptr, 381},   // two names without case
        {QORV_MATCH_ONE, "inter", nullptr, 381},
        {QORV_MATCH_ONE, "interf", "interface", 0},
        {QORV_MATCH_ONE, "port", "port", 0},               // exact beats partial
        {QORV_MATCH_ONE, "port-", "port-range", 0},
        {QORV_MATCH_ONE, "xyz", nullptr, 250},
        {QORV_MATCH_ONE_NOCASE, "INTERF", "interface", 0},
        {QORV_MATCH_ONE_NOCASE, "INTER", nullptr, 381},
        {QORV_MATCH_FIRST, "inter", "interface", 0},
        {QORV_MATCH_FIRST, "INTER", nullptr, 250},
        {QORV_MATCH_FIRST_NOCASE, "INTER", "interface", 0},
        {QORV_MATCH_FIRST_NOCASE, "Mode", "mode", 0},
        {QORV_MATCH_INVALID, "interface", nullptr, 250},
    };
    for (const Case &c : cases) {
        // Starts at 1, a value that no row expects, so a lookup that does not set the result is
        // caught.
        status_t res = 1;
        // The two flags after the mode switch on alternate names and limit the search to data
        // nodes.
        obj_template_t *o = obj_find_child_ex(names, nullptr, X(c.text), c.mode, false, true, &res);
        EXPECT_EQ(res, c.res) << c.mode << " " << c.text;
        EXPECT_EQ(S(obj_get_name(o)), c.want ? c.want : "(null)") << c.mode << " " << c.text;
    }
    // Module name filter, alternate names, and the same through top-level lookups.
    status_t res = 1;
    // The name exists under names, but the module filter excludes it.
    EXPECT_EQ(obj_find_child_ex(names, X("other-mod"), X("mode"), QORV_MATCH_EXACT, false, true, &res), nullptr);
    EXPECT_EQ(res, 250);
    // The alternate name "pr" leads to port-range when alternate names are allowed; the same text
    // without that flag finds nothing.
    EXPECT_EQ(S(obj_get_name(obj_find_child_ex(names, X("tq-main"), X("pr"), QORV_MATCH_EXACT, true, true, &res))),
              "port-range");
    EXPECT_EQ(obj_find_child_ex(names, nullptr, X("pr"), QORV_MATCH_EXACT, false, true, &res), nullptr);
    EXPECT_EQ(obj_find_template_top_ex(mod, nullptr, X("sys"), QORV_MATCH_ONE, false, true, &res), system);
    // With the data-node flag off, RPCs and notifications compete as well and "re" is ambiguous.
    // With it on, none of the three remains and the result changes from 381 to 250.
    EXPECT_EQ(obj_find_template_top_ex(mod, nullptr, X("re"), QORV_MATCH_ONE, false, false, &res), nullptr);
    EXPECT_EQ(res, 381);   // reboot, reset-all, restarted
    EXPECT_EQ(obj_find_template_top_ex(mod, nullptr, X("re"), QORV_MATCH_ONE, false, true, &res), nullptr);
    EXPECT_EQ(res, 250);   // data nodes only
    EXPECT_EQ(obj_find_template_top(nullptr, X("tq-main"), X("names")), names);

    // Text given by pointer and length.
    const char *line = "interval rest";
    // The length bounds the name: 8 characters give "interval", and the rest of the line plays no
    // part.
    EXPECT_EQ(S(obj_get_name(obj_find_child_str(names, X(line), 8))), "interval");
    uint32_t cnt = 0;
    // Five characters give "inter" with two candidates. An ambiguous match returns null here and
    // leaves the number in cnt, unlike qorv_match_any_rpc, which returns the first one.
    EXPECT_EQ(obj_match_child_str(names, X(line), 5, &cnt), nullptr);
    EXPECT_EQ(cnt, 2u);
    // Four characters of "modex" give "mode". Case matters in this match, so MODE is not counted.
    EXPECT_EQ(S(obj_get_name(obj_match_child_str(names, X("modex"), 4, &cnt))), "mode");
    EXPECT_EQ(cnt, 1u);

    // Siblings of other modules with the same local name are marked.
    EXPECT_FALSE(obj_is_dup_local(child(names, "mode")));
}

// Look-ups see through choices and cases in schema order, and follow marks set on any
// level after the module loaded: a marked choice or case hides its nodes from every mode.
TEST_F(SchemaObjTest, LookupsThroughChoicesFollowMarksSetLater) {
    // These pointers are taken before anything is marked, because a lookup would no longer find a
    // node hidden by its own mark or by one above it.
    obj_template_t *tcp = child(system, "tcp-port");
    obj_template_t *udp = child(system, "udp-port");
    obj_template_t *tcp_case = obj_get_parent(tcp);
    obj_template_t *choice = obj_get_parent(tcp_case);
    ASSERT_EQ(obj_get_objtype(choice), OBJ_TYP_CHOICE);
    // Each row marks one node and says which leaves should stay visible. A mark on the choice
    // hides both, a mark on one case or leaf leaves the other in view.
    struct Case {
        obj_template_t *marked;
        uint32_t flag;
        bool tcp_seen, udp_seen;
    } cases[] = {
        {choice, OBJ_FL_DELETED, false, false},
        {choice, OBJ_FL_DISABLED, false, false},
        {tcp_case, OBJ_FL_DELETED, false, true},
        {tcp, OBJ_FL_DISABLED, false, true},
        {udp, OBJ_FL_DELETED, true, false},
    };
    for (const Case &c : cases) {
        // The flag is written straight into the loaded object, so the lookups have to check marks
        // when called and cannot rely on an index built earlier. It is cleared at the end of the
        // row, which keeps the rows independent.
        c.marked->flags |= c.flag;
        for (qorv_name_match_t mode : {QORV_MATCH_EXACT, QORV_MATCH_ONE, QORV_MATCH_FIRST_NOCASE}) {
            status_t res = 1;
            EXPECT_EQ(obj_find_child_ex(system, nullptr, X("tcp-port"), mode, false, true, &res),
                      c.tcp_seen ? tcp : nullptr)
                << S(c.marked->name) << " " << mode;
            EXPECT_EQ(res, c.tcp_seen ? 0 : 250) << S(c.marked->name) << " " << mode;
            EXPECT_EQ(obj_find_child_ex(system, nullptr, X("udp-port"), mode, false, true, &res),
                      c.udp_seen ? udp : nullptr)
                << S(c.marked->name) << " " << mode;
        }
        // The lookup by pointer and length has to respect the same marks; 8 is the length of
        // "tcp-port".
        EXPECT_EQ(obj_find_child_str(system, X("tcp-port"), 8), c.tcp_seen ? tcp : nullptr);
        c.marked->flags &= ~c.flag;
    }
    EXPECT_EQ(obj_find_child(system, nullptr, X("tcp-port")), tcp);

    // An action is a child unless only data nodes are asked for; the module name given as
    // another copy of the text selects as the record's own does.
    obj_template_t *user = child(system, "user");
    status_t res = 1;
    EXPECT_NE(obj_find_child_ex(user, nullptr, X("reset"), QORV_MATCH_EXACT, false, false, &res),
              nullptr);
    EXPECT_EQ(obj_find_child_ex(user, nullptr, X("reset"), QORV_MATCH_EXACT, false, true, &res),
              nullptr);
    // A copy has a different address from mod->name. With the two calls that follow, this checks
    // that the filter accepts equal text as well as the same pointer.
    std::string modname = "tq-main";
    EXPECT_EQ(obj_find_child_ex(system, X(modname.c_str()), X("tcp-port"), QORV_MATCH_EXACT, false,
                                true, &res),
              tcp);
    EXPECT_EQ(obj_find_child_ex(system, mod->name, X("tcp-port"), QORV_MATCH_EXACT, false, true,
                                &res),
              tcp);
    EXPECT_EQ(obj_find_child_ex(system, X("tq-types"), X("tcp-port"), QORV_MATCH_EXACT, false,
                                true, &res),
              nullptr);
    // A top-level node of any module in view, each module visited once.
    EXPECT_EQ(obj_find_template_top_ex(nullptr, nullptr, X("system"), QORV_MATCH_EXACT, false,
                                       true, &res),
              system);
    // A module visited twice would offer system twice, and the ONE mode would then report an
    // ambiguity instead of returning the node.
    EXPECT_EQ(obj_find_template_top_ex(nullptr, nullptr, X("sys"), QORV_MATCH_ONE, false, true,
                                       &res),
              system);
    EXPECT_EQ(obj_find_template_top_ex(nullptr, nullptr, X("nothing"), QORV_MATCH_EXACT, false,
                                       true, &res),
              nullptr);
    EXPECT_EQ(res, 250);
}

TEST_F(SchemaObjTest, StandAloneTemplatesAndMarks) {
    obj_template_t *t = obj_new_template(OBJ_TYP_CONTAINER);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(obj_get_name(t), nullptr);
    EXPECT_EQ(obj_set_name(t, X("made")), 0);
    EXPECT_EQ(S(obj_get_name(t)), "made");
    // One label for each column, where null leaves a column without one. The width is the length
    // of the label: 4 for "Name", 0 for null and 14 for "A longer label". The last argument is the
    // number of lines.
    EXPECT_EQ(obj_set_tabparms(t, X("Name"), nullptr, X("A longer label"), 3), 0);
    EXPECT_EQ(S(obj_get_tablabel(t, 0)), "Name");
    EXPECT_EQ(obj_get_tabwidth(t, 0), 4);
    EXPECT_EQ(obj_get_tabwidth(t, 1), 0);
    EXPECT_EQ(obj_get_tabwidth(t, 2), 14);
    EXPECT_EQ(obj_get_tablines(t), 3);
    // Three columns were set, so index 3 is past the end.
    EXPECT_EQ(obj_get_tablabel(t, 3), nullptr);
    // This template belongs to no module, so the test that created it frees it.
    obj_free_template(t);
    // A module's own objects are not freed by obj_free_template.
    obj_free_template(system);
    EXPECT_EQ(S(obj_get_name(system)), "system");

    obj_template_t *host = child(system, "hostname");
    EXPECT_TRUE(obj_is_enabled(host));
    // The pointer stays valid after the mark: the leaf is still in the tree but can no longer be
    // looked up by name.
    obj_force_disabled(host);
    EXPECT_FALSE(obj_is_enabled(host));
    EXPECT_EQ(obj_find_child(system, nullptr, X("hostname")), nullptr);
    obj_force_hidden(system);
    EXPECT_TRUE(obj_is_hidden(system));
    EXPECT_TRUE(obj_is_cli_hidden(system));
    obj_force_root(system);
    EXPECT_TRUE(obj_is_root(system));
    obj_set_done(system, true);
    EXPECT_TRUE(system->flags & 0x08000000u);
    obj_set_done(system, false);
    EXPECT_FALSE(obj_is_done(system));
    // The free bits of the model mapping are left alone by the library.
    system->flags |= 0x0f800000u & ~0x08000000u;
    qorv_clr_enable_chk(mod);
    EXPECT_EQ(system->flags & 0x07800000u, 0x07800000u);

    obj_template_t *gen = qorv_get_gen_container();
    ASSERT_NE(gen, nullptr);
    EXPECT_TRUE(obj_is_container(gen));
    // Repeated calls return one shared object rather than a new container.
    EXPECT_EQ(gen, qorv_get_gen_container());

    vtest::LogCapture cap;
    // By now system is marked hidden and root, and the dump still prints it. The leaf line shows
    // the typedef name small-percent, not the base type uint8.
    obj_dump_template(system, HELP_MODE_FULL, 1, 0);
    EXPECT_NE(cap.text().find("container system"), std::string::npos);
    EXPECT_NE(cap.text().find("leaf load [small-percent]"), std::string::npos);
}

// Lookups answer null, the enabled test false and the base type QORV_BT_NONE, so results can be
// chained without a check between calls. The two free calls return nothing, and it is enough that
// they come back.
TEST_F(SchemaObjTest, NullArgumentsAreHarmless) {
    EXPECT_EQ(obj_find_child(nullptr, nullptr, X("a")), nullptr);
    EXPECT_EQ(obj_find_child(system, nullptr, nullptr), nullptr);
    EXPECT_EQ(obj_first_child_deep(nullptr), nullptr);
    EXPECT_EQ(obj_get_name(nullptr), nullptr);
    EXPECT_FALSE(obj_is_enabled(nullptr));
    EXPECT_EQ(qorv_find_object(nullptr, X("x")), nullptr);
    EXPECT_EQ(qorv_find_rpc(mod, nullptr), nullptr);
    EXPECT_EQ(typ_get_basetype(nullptr), QORV_BT_NONE);
    EXPECT_EQ(typ_get_enumdef_n(nullptr, 0), nullptr);
    EXPECT_EQ(qorv_get_modname(nullptr), nullptr);
    qorv_free_module(nullptr);
    obj_free_template(nullptr);
    // A path has to start at the root with a slash. If its last step does not exist the answer is
    // null, not the deepest node that was reached.
    EXPECT_EQ(obj_find_template_path(mod, X("relative/path")), nullptr);
    EXPECT_EQ(obj_find_template_path(mod, X("/tq-main:system/nope")), nullptr);
}
