// Retrieval and edits: RESTCONF GET URIs, XPath names prefixed, insert attributes, and
// the commands against the NETCONF test server (connect over TCP, edit, read back).

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_connect.h"
#include "pemb/tessor_edit.h"
#include "pemb/tessor_get.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_request.h"
#include "pemb/tessor_util.h"
#include "qorv/obj.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/xmlns.h"
#include "qorv/xpath_yang.h"
#include "sessions_fixture.h"

namespace {


// Fixture for tests whose paths resolve against ietf-interfaces. It loads that module after the
// base set-up and owns the last parsed sget parameter set, because the depth leaf handed to the
// tests lives inside it.
class Ops : public stest::SessionsTest {
protected:
    void SetUp() override {
        SessionsTest::SetUp();
        // A fatal assertion in the base set-up only returns from that function, so without this
        // check the module load would go on with a half-built session.
        if (HasFatalFailure()) {
            return;
        }
        qorv_module_t *mod = nullptr;
        ASSERT_EQ(qorvmod_load_module(X("ietf-interfaces"), nullptr, nullptr, &mod), STATUS_OK);
    }

    // The value tree of a path; *target the node inside it.
    val_value_t *path_tree(const char *path, val_value_t **target) {
        // The returned top owns the whole tree and the caller frees it, while the target is a
        // pointer into that tree. A path that fails to resolve is reported without stopping the
        // test, so callers check the pointer themselves.
        obj_template_t *obj = nullptr;
        status_t res = STATUS_OK;
        val_value_t *top = get_instanceid_parm(X(path), false, false, true, &obj, target, &res);
        EXPECT_EQ(res, STATUS_OK) << path;
        return top;
    }

    // A depth leaf as the sget command would give it.
    val_value_t *depth_of(const char *text) {
        // Parsing a real parameter line, such as "target=/interfaces depth=2", gives the leaf the
        // type that the sget definition declares instead of one made up here.
        obj_template_t *sget = obj_find_template_top(get_tessor_mod(), nullptr, X("sget"));
        status_t res = STATUS_OK;
        bool complete = false;
        std::string parms = std::string("target=/interfaces depth=") + text;
        // Each call frees the previous set, so a leaf from an earlier call is invalid afterwards.
        // Callers never free the leaf themselves.
        val_free_value(depth_set_);
        depth_set_ = parse_rpc_cli(server_cb_, sget, X(parms.c_str()), &res, &complete, nullptr);
        EXPECT_EQ(res, STATUS_OK);
        return depth_set_ != nullptr ? val_find_child(depth_set_, nullptr, X("depth")) : nullptr;
    }

    void TearDown() override {
        // The set goes before the base tear-down, while everything the base set up still exists.
        val_free_value(depth_set_);
        SessionsTest::TearDown();
    }

    val_value_t *depth_set_ = nullptr;
};

// Checks the exact URI text for one list entry under both HTTP protocols, then the whole
// datastore, then arguments that have to be refused. The key "eth1/0" contains a slash, which must
// appear as %2F so that it is not read as a path separator.
TEST_F(Ops, RestconfGetUris) {
    val_value_t *target = nullptr;
    val_value_t *top = path_tree("/interfaces/interface[name='eth1/0']", &target);
    ASSERT_NE(top, nullptr);
    val_value_t *depth = depth_of("2");
    struct row_t {
        qorv_protocol_t proto;
        bool configonly;
        qorv_withdefaults_t withdef;
        bool with_depth;
        const char *uri;
    };
    // For RESTCONF, configonly selects content=config and its absence content=all; with-defaults
    // is left out for NONE, and depth comes last. YANG-API uses /datastore, adds config=false only
    // when more than configuration is wanted, and shows no with-defaults parameter even when one
    // is passed.
    const row_t rows[] = {
        {QORV_PROTO_RESTCONF, false, QORV_WITHDEF_TRIM, true,
         "/data/ietf-interfaces:interfaces/interface=eth1%2F0"
         "?content=all&with-defaults=trim&depth=2"},
        {QORV_PROTO_RESTCONF, true, QORV_WITHDEF_NONE, false,
         "/data/ietf-interfaces:interfaces/interface=eth1%2F0?content=config"},
        {QORV_PROTO_RESTCONF, true, QORV_WITHDEF_REPORT_ALL_TAGGED, false,
         "/data/ietf-interfaces:interfaces/interface=eth1%2F0"
         "?content=config&with-defaults=report-all-tagged"},
        {QORV_PROTO_YANGAPI, false, QORV_WITHDEF_TRIM, false,
         "/datastore/ietf-interfaces:interfaces/interface=eth1%2F0?config=false"},
        {QORV_PROTO_YANGAPI, true, QORV_WITHDEF_REPORT_ALL, false,
         "/datastore/ietf-interfaces:interfaces/interface=eth1%2F0"},
    };
    for (const row_t &row : rows) {
        std::string uri;
        EXPECT_EQ(make_get_http_uri(target, row.proto, row.configonly, row.withdef,
                                    row.with_depth ? depth : nullptr, &uri),
                  STATUS_OK);
        EXPECT_EQ(uri, row.uri);
    }
    std::string uri;
    // A null target stands for the whole datastore, so the path ends at /data and only the query
    // follows.
    EXPECT_EQ(make_get_http_uri(nullptr, QORV_PROTO_RESTCONF, false, QORV_WITHDEF_NONE,
                                nullptr, &uri),
              STATUS_OK);
    EXPECT_EQ(uri, "/data?content=all");
    // The YANG default of depth is never sent.
    depth = depth_of("unbounded");
    // Here the leaf comes from an explicit "depth=unbounded", and the expected URI carries that
    // value.
    EXPECT_EQ(make_get_http_uri(nullptr, QORV_PROTO_RESTCONF, true, QORV_WITHDEF_NONE, depth,
                                &uri),
              STATUS_OK);
    EXPECT_EQ(uri, "/data?content=config&depth=unbounded");
    // A NETCONF session has no request URI, so the call fails instead of inventing one. The next
    // call passes a with-defaults value the function does not recognise, which is an internal
    // error and not a user error.
    EXPECT_EQ(make_get_http_uri(target, QORV_PROTO_NETCONF11, false, QORV_WITHDEF_NONE,
                                nullptr, &uri),
              STATUS_OPERATION_FAILED);
    EXPECT_EQ(make_get_http_uri(target, QORV_PROTO_RESTCONF, false,
                                static_cast<qorv_withdefaults_t>(9), nullptr, &uri),
              STATUS_INTERNAL_VAL);
    val_free_value(top);
}

TEST_F(Ops, XPathNamesGetTheirPrefixBoundOnTheFilter) {
    struct row_t {
        const char *in;
        const char *out;
    };
    // Names get a prefix only where they resolve to schema nodes. Function names, the operator
    // "and", quoted text such as 'a/b and c' and names already prefixed stay as they are, and an
    // unknown path comes back unchanged. In the last row .5 has to be read as a number and not as
    // a "." step followed by 5.
    const row_t rows[] = {
        {"/interfaces/interface[name='eth0']/description",
         "/if:interfaces/if:interface[if:name='eth0']/if:description"},
        {"/if:interfaces/interface", "/if:interfaces/if:interface"},
        {"/interfaces/interface[name='a/b and c']", "/if:interfaces/if:interface[if:name='a/b and c']"},
        {"count(/interfaces/interface) > 1", "count(/if:interfaces/if:interface) > 1"},
        {"/interfaces/interface[enabled='true' and name!='x']",
         "/if:interfaces/if:interface[if:enabled='true' and if:name!='x']"},
        {"/nosuch/thing", "/nosuch/thing"},
        // A parent step: the names after it are its parent's children again.
        {"/interfaces/interface[name='a']/../interface[name='b']/description",
         "/if:interfaces/if:interface[if:name='a']/../if:interface[if:name='b']/if:description"},
        {"/interfaces/interface/name/../../interface/type",
         "/if:interfaces/if:interface/if:name/../../if:interface/if:type"},
        {"/interfaces/interface[.5 < 1.5]/name", "/if:interfaces/if:interface[.5 < 1.5]/if:name"},
    };
    for (const row_t &row : rows) {
        // Every row gets a new filter, so a binding made for an earlier expression cannot satisfy
        // the check for this one.
        val_value_t *filter = val_new_value();
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(prefix_xpath_names(X(row.in), filter), row.out) << row.in;
        const val_nsbind_t *bind = val_get_extra(filter)->nsbind;
        const bool bound = bind != nullptr;
        // A prefix in the text is useless without its namespace declaration, and a declaration
        // nobody uses is not wanted, so the two must occur together. For "/nosuch/thing" neither
        // is present.
        EXPECT_EQ(bound, std::string(row.out).find("if:") != std::string::npos) << row.in;
        if (bound) {
            EXPECT_STREQ(C(bind->prefix), "if");
        }
        val_free_value(filter);
    }
}

TEST_F(Ops, InsertAttributesOnListAndLeafList) {
    val_value_t *entry = nullptr;
    val_value_t *top = path_tree("/interfaces/interface[name='eth5']", &entry);
    ASSERT_NE(top, nullptr);
    // The key is typed without a prefix and must come out as [if:name='eth0'], because the server
    // resolves the name through the namespace binding that is placed on the entry as well.
    EXPECT_EQ(add_one_insert_attrs(entry, OP_INSOP_AFTER, X("[name='eth0']")), STATUS_OK);
    val_value_t *insert = val_find_meta(entry, xmlns_yang_id(), X("insert"));
    val_value_t *key = val_find_meta(entry, xmlns_yang_id(), X("key"));
    ASSERT_NE(insert, nullptr);
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(C(insert->str), "after");
    EXPECT_STREQ(C(key->str), "[if:name='eth0']");
    ASSERT_NE(val_get_extra(entry)->nsbind, nullptr);
    EXPECT_STREQ(C(val_get_extra(entry)->nsbind->prefix), "if");
    // A list entry is identified by its key predicates, so a bare value like "eth0" cannot name
    // the neighbour to insert next to.
    EXPECT_EQ(add_one_insert_attrs(entry, OP_INSOP_BEFORE, X("eth0")), STATUS_INVALID_VALUE);
    vtest::expect_logged_error("no key predicate");
    val_free_value(top);
}

TEST_F(Ops, EditWithoutWritableTargetSendsNothing) {
    val_value_t *target = nullptr;
    val_value_t *top = path_tree("/interfaces/interface[name='eth5']", &target);
    ASSERT_NE(top, nullptr);
    // Without a default target there is no datastore the edit could be written to, which has to be
    // noticed before the request is built and sent.
    session_cb_->default_target = nullptr;
    vtest::expect_logged_error("no writable datastore");
    EXPECT_EQ(send_edit_config_to_server(server_cb_, session_cb_, top, target, false, 30,
                                         OP_DEFOP_MERGE),
              STATUS_OPERATION_NOT_SUPPORTED);
    // A session left waiting here would never become ready again, since no reply is on its way.
    // The tree remains the test's to free after the failed call.
    EXPECT_NE(session_cb_->state, MGR_STATE_WAIT_REPLY);
}

// The show views' retrieval picks its request by datastore and the server's NMDA
// support: with it <get-data> of that datastore; without it running and candidate
// <get-config>, operational <get>, intended refused before anything is sent. No
// datastore is always <get>. The show plug-in's user get is a <get> of its path.
TEST_F(Ops, ShowDataAndUserGetRequests) {
    start_logged_server();
    ASSERT_NE(open_session(), nullptr);
    // The log keeps growing over the test, so only the text from the last "<rpc " onward belongs
    // to the newest request. Searching all of it could match an earlier row.
    auto last_request = [this] {
        const std::string text = requests();
        size_t at = text.rfind("<rpc ");
        return at == std::string::npos ? std::string() : text.substr(at);
    };
    struct Row {
        qorv_datastore_t ds;
        const char *with_nmda;
        const char *without_nmda;   // NULL: refused
    };
    // The search texts are chosen to match one request kind: "<get " with its blank does not match
    // <get-config> or <get-data>, and "ds:running<" includes the start of the closing tag so that
    // the identity has to end there.
    const Row rows[] = {{QORV_DS_RUNNING, "ds:running<", "<get-config"},
                        {QORV_DS_CANDIDATE, "ds:candidate<", "<candidate/>"},
                        {QORV_DS_OPERATIONAL, "ds:operational<", "<get "},
                        {QORV_DS_INTENDED, "ds:intended<", nullptr},
                        {QORV_DS_NONE, "<get ", "<get "}};
    // What the connected server announced decides which column applies, so one run exercises
    // either the NMDA texts or the others, never both.
    const bool nmda = get_netconf_nmda_mod(server_cb_, session_cb_) != nullptr;
    for (const Row &row : rows) {
        val_value_t *target = nullptr;
        path_tree("/interfaces", &target);
        ASSERT_NE(target, nullptr);
        const char *expect = nmda ? row.with_nmda : row.without_nmda;
        if (expect == nullptr) {
            vtest::expect_logged_error("NMDA <get-data> operation not supported");
            EXPECT_EQ(do_show_data_sget(server_cb_, session_cb_, target, row.ds),
                      STATUS_OPERATION_NOT_SUPPORTED);
            // Nothing was sent, so the session must be ready at once and there is no reply to wait
            // for.
            EXPECT_EQ(session_cb_->state, static_cast<uint32_t>(MGR_STATE_READY));
            continue;
        }
        EXPECT_EQ(do_show_data_sget(server_cb_, session_cb_, target, row.ds), STATUS_OK) << row.ds;
        // The reply has to be handled before the next row, because a session still waiting cannot
        // take another command.
        EXPECT_TRUE(run_until([&] { return session_cb_->state == MGR_STATE_READY; }));
        const std::string sent = last_request();
        EXPECT_NE(sent.find(expect), std::string::npos) << row.ds << ": " << sent;
        EXPECT_NE(sent.find("<interfaces"), std::string::npos) << sent;
    }

    // With trace ids asked for, the retrieval carries one like every other request.
    ASSERT_EQ(mgr_set_traceid_par(session_cb_get_scb(session_cb_), true), STATUS_OK);
    EXPECT_EQ(do_userget_sget(server_cb_, session_cb_, X("/interfaces/interface[name='eth0']"),
                              false),
              STATUS_OK);
    EXPECT_TRUE(run_until([&] { return session_cb_->state == MGR_STATE_READY; }));
    const std::string sent = last_request();
    EXPECT_NE(sent.find("<get "), std::string::npos) << sent;
    EXPECT_NE(sent.find("eth0"), std::string::npos) << sent;
    // The opening quote is part of the search text, so the match is an attribute that is given a
    // value and not just the name.
    EXPECT_NE(sent.find("trace-id=\""), std::string::npos) << sent;
}

// "/" names the whole datastore: the retrievals of it go without any filter (an XPath
// select of the root node alone is read differently by servers), and an edit of it is
// refused with a reason before anything is sent.
TEST_F(Ops, DocumentRootIsTheWholeDatastore) {
    start_logged_server();
    ASSERT_NE(open_session(), nullptr);
    struct Row {
        const char *line;
        tessor_command_cbfn_t fn;
        const char *sent;   // NULL: refused
    };
    // The root is given as a positional argument, with extra blanks around it, and as target=,
    // since all these spellings have to lead to the same request.
    const Row rows[] = {{"sget /", do_sget, "<get "},
                        {"sget  / ", do_sget, "<get "},
                        {"sget-config / source=running", do_sget_config, "<get-config"},
                        {"sget-config target=/ source=candidate", do_sget_config, "<candidate/>"},
                        {"xget /", do_xget, "<get "},
                        {"xget-config / source=running", do_xget_config, "<get-config"},
                        {"merge target=/ value=x", do_merge, nullptr}};
    for (const Row &row : rows) {
        const std::string line = row.line;
        // Command functions take the whole line plus the length of the command name, after which
        // the parameters start. For "sget-config / source=running" that length is 11.
        const size_t namelen = line.find(' ');
        const std::string name = line.substr(0, namelen);
        obj_template_t *rpc = obj_find_template_top(get_tessor_mod(), nullptr, X(name.c_str()));
        ASSERT_NE(rpc, nullptr) << name;
        const std::string before = requests();
        if (row.sent == nullptr) {
            vtest::expect_logged_error("The document root is not allowed here as a target");
            // Only failure is asked for here, not a particular status; the logged reason and the
            // unchanged request log carry the rest of the check.
            EXPECT_NE(row.fn(server_cb_, session_cb_, rpc, X(line.c_str()),
                             static_cast<uint32_t>(namelen)),
                      STATUS_OK) << line;
            EXPECT_EQ(requests(), before) << line;
            continue;
        }
        ASSERT_EQ(row.fn(server_cb_, session_cb_, rpc, X(line.c_str()),
                         static_cast<uint32_t>(namelen)),
                  STATUS_OK) << line;
        EXPECT_TRUE(run_until([&] { return session_cb_->state == MGR_STATE_READY; })) << line;
        const std::string all = requests();
        const size_t at = all.rfind("<rpc ");
        const std::string sent = at == std::string::npos ? std::string() : all.substr(at);
        EXPECT_NE(sent.find(row.sent), std::string::npos) << line << ": " << sent;
        // The word must be missing altogether, as an empty filter or one selecting "/" would not
        // mean the same as no filter.
        EXPECT_EQ(sent.find("filter"), std::string::npos) << line << ": " << sent;
    }
}

// delete-all and remove-all with no instance found: nothing is sent, the session is back
// in command mode 1; delete-all says so as an error.
TEST_F(Ops, EditAllWithoutInstancesSendsNothing) {
    val_value_t *target = nullptr;
    val_value_t *top = path_tree("/interfaces/interface", &target);
    ASSERT_NE(target, nullptr);
    for (op_editop_t op : {OP_EDITOP_DELETE_ALL, OP_EDITOP_REMOVE_ALL}) {
        // This stands in for the server's answer to the retrieval that comes before the edits: a
        // reply whose data element has no children.
        val_value_t *reply = val_new_value();
        val_set_name(reply, X("rpc-reply"));
        val_value_t *data = val_new_value();
        val_set_name(data, X("data"));
        val_add_child(data, reply);
        // These three fields are what the command leaves behind while its retrieval is under way,
        // so setting them lets the reply handler be called directly without a server.
        session_cb_->command_mode = CMD_MODE_EDIT_ALL;
        session_cb_->edit_all_op = static_cast<uint8_t>(op);
        session_cb_->edit_all_obj = target->obj;
        if (op == OP_EDITOP_DELETE_ALL) {
            vtest::expect_logged_error("no instances of");
        }
        // The two operations differ as delete and remove do in NETCONF: deleting something that
        // does not exist is an error, removing it succeeds. Both have to leave the edit-all state
        // cleared, or the next reply would be taken for part of this command.
        EXPECT_EQ(edit_all_handle_reply(server_cb_, session_cb_, reply, false),
                  op == OP_EDITOP_DELETE_ALL ? STATUS_DATA_MISSING : STATUS_OK);
        EXPECT_EQ(session_cb_->command_mode, CMD_MODE_NONE);
        EXPECT_EQ(session_cb_->edit_all_obj, nullptr);
        EXPECT_NE(session_cb_->state, static_cast<uint32_t>(MGR_STATE_WAIT_REPLY));
        val_free_value(reply);
    }
    val_free_value(top);
}

// What a group's members each get: a copy of the tree with the content found at its place
// (the top itself, deep under a keyed entry beside its key, or alone), and a variable's
// content given its ancestors once, standing where a path's content stands.
TEST_F(Ops, GroupCopiesStandWhereTheContentStands) {
    // The RESTCONF instance identifier spells out all ancestors and keys, so equal text for two
    // nodes means they stand at the same place. The buffer is allocated by the call, hence the
    // copy into a string before it is freed.
    auto restconf_id = [](const val_value_t *v) {
        xmlChar *buff = nullptr;
        std::string id;
        if (val_gen_instance_id_ex(v, QORV_IFMT_RESTCONF, &buff) == STATUS_OK && buff != nullptr) {
            id = C(buff);
        }
        free(buff);
        return id;
    };
    for (const char *path : {"/interfaces", "/interfaces/interface[name='eth1/0']/description",
                             "/interfaces/interface[name='eth1/0']/enabled"}) {
        val_value_t *target = nullptr;
        val_value_t *top = path_tree(path, &target);
        ASSERT_NE(target, nullptr) << path;
        // The second pass gives no root, which is possible only when the target is itself the top.
        // "/interfaces" therefore runs both passes and the two deeper paths one each, four copies
        // in all.
        for (val_value_t *root : {top, static_cast<val_value_t *>(nullptr)}) {
            if (root == nullptr && target != top) {
                continue;   // alone: only a node without parent
            }
            val_value_t *content = nullptr;
            val_value_t *copy = request_clone_content(root, target, &content);
            ASSERT_NE(copy, nullptr) << path;
            ASSERT_NE(content, nullptr) << path;
            // The content must be the counterpart inside the copy, not the original node, or the
            // members of a group would share one tree.
            EXPECT_NE(content, target) << path;
            EXPECT_EQ(copy->parent, nullptr) << path;
            EXPECT_EQ(content->obj, target->obj) << path;
            EXPECT_EQ(restconf_id(content), restconf_id(target)) << path;
            // Freeing the copy also frees its content node and must leave the original intact,
            // since the next pass and the final free still use it.
            val_free_value(copy);
        }
        val_free_value(top);
    }

    // A list entry held alone, as a variable holds it: its chain is built once.
    val_value_t *entry = nullptr;
    val_value_t *top = path_tree("/interfaces/interface[name='eth0']", &entry);
    ASSERT_NE(entry, nullptr);
    // The entry has to be unlinked before the tree is freed, otherwise it would be freed along
    // with it. Afterwards it has no parent, as a variable's value would.
    val_remove_child(entry);
    val_free_value(top);
    obj_template_t *sget = obj_find_template_top(get_tessor_mod(), nullptr, X("sget"));
    val_value_t *root = nullptr;
    // With no root given, the function builds the missing ancestors from the schema and returns
    // their top through the root argument.
    EXPECT_EQ(request_anchor_content(server_cb_, session_cb_, sget, &root, entry, false),
              STATUS_OK);
    ASSERT_NE(root, nullptr);
    // The entry itself is hung into the new chain, not a copy of it. From here on the root owns
    // it, so the single free of the root at the end releases both.
    EXPECT_EQ(entry->parent, root);
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(restconf_id(entry), "/ietf-interfaces:interfaces/interface=eth0");
    val_value_t *content = nullptr;
    val_value_t *copy = request_clone_content(root, entry, &content);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(restconf_id(content), "/ietf-interfaces:interfaces/interface=eth0");
    val_free_value(copy);
    val_free_value(root);
}

// The with-meta leaves, and depth on <get>, belong to a module of the server's: when the
// session lacks it the request is refused here, with nothing sent, although the client
// knows the module's namespace.
TEST_F(Ops, MakerModuleParametersNeedTheServersModule) {
    start_logged_server();
    ASSERT_NE(open_session(), nullptr);
    auto idle = [&] { return session_cb_->state == MGR_STATE_READY; };
    // In the first row the accepted and the refused command ask for different leaves; in the
    // second they are the same text, so the missing module alone makes the difference.
    const struct {
        const char *sent, *refused, *leaf, *error;
    } rows[] = {
        {"sget target=/settings with-owners", "sget target=/settings with-etag", "with-owners",
         "server does not support with-etag parameter"},
        {"sget target=/settings depth=2", "sget target=/settings depth=2", "depth",
         "server does not support depth parameter"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.leaf);
        // The test server has the module: the leaf goes out.
        EXPECT_EQ(run(row.sent), STATUS_OK);
        EXPECT_TRUE(run_until(idle));
        EXPECT_NE(requests().find(row.leaf), std::string::npos);
        modptr_t *mp = find_modptr(get_modptrQ(session_cb_), X("harvane-system"), nullptr);
        ASSERT_NE(mp, nullptr);
        // Unlinking the entry makes the session look like one whose server never announced the
        // module, while the client's own schema still has it. The entry stays allocated for
        // putting back.
        dlq_remove(mp);
        const size_t before = requests().size();
        // Two lines are expected, the specific reason first and then the general failure of the
        // get operation.
        vtest::expect_logged_error(row.error);
        vtest::expect_logged_error("send get operation failed");
        EXPECT_EQ(run(row.refused), STATUS_OPERATION_NOT_SUPPORTED);
        EXPECT_TRUE(run_until(idle));
        // The log only grows when a request arrives, so an unchanged size proves that nothing was
        // sent.
        EXPECT_EQ(requests().size(), before);
        // The next row needs the module again for its accepted command. The checks since the
        // removal are all non-fatal, so a failing one cannot skip this line; an ASSERT among them
        // could.
        dlq_enque(mp, get_modptrQ(session_cb_));
    }
}

}  // namespace
