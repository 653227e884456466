// SID information applied to a session: which records a reply puts into the session's
// SID dictionary under which SID, which items it skips, and when a reply counts as
// applied (and may be cached).

#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"
#include "pemb/tessor_cbor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorvmod.h"
#include "qorv/ses.h"
#include "qorv/sid.h"
#include "qorv/val.h"
#include "qorv/xml_rd.h"
#include "qorv/xpath_yang.h"
#include "test_support/log_check.h"
#include "test_support/source_dir.h"

namespace {


// Builds one sid-item element. A null argument leaves its element out, which is how the rows with
// a missing part are made. The strings go in without XML escaping, so they must not contain
// characters such as "<" or "&".
std::string item(const char *ns, const char *identifier, const char *sid,
                 const char *module_name) {
    std::string out = "<sid-item>";
    if (ns != nullptr) {
        out += std::string("<namespace>") + ns + "</namespace>";
    }
    if (identifier != nullptr) {
        out += std::string("<identifier>") + identifier + "</identifier>";
    }
    if (sid != nullptr) {
        out += std::string("<sid>") + sid + "</sid>";
    }
    if (module_name != nullptr) {
        out += std::string("<module-name>") + module_name + "</module-name>";
    }
    return out + "</sid-item>";
}

// Fixture that feeds SID replies straight to the handler, without a server. A test calls apply and
// then inspects the session, its dictionary and scb_. The loaded fixture module provides the
// records that the items name, and these are compared by address.
class SidInfoTest : public etest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        const std::string fixture = vtest::source_dir() + "/tests/schema/data/sid-fixture.yang";
        ASSERT_EQ(qorvmod_load_module(X(fixture.c_str()), nullptr, nullptr, &mod_), STATUS_OK);
        const std::string cbor =
            vtest::source_dir() + "/yang/harvane-yang-cbor@2026-12-12.yang";
        qorv_module_t *cbor_mod = nullptr;
        // Only the loading matters, so the pointer is not kept: typed replies are parsed against
        // the object that yang_cbor_sidinfo_obj returns, and apply requires that object to exist.
        ASSERT_EQ(qorvmod_load_module(X(cbor.c_str()), nullptr, nullptr, &cbor_mod), STATUS_OK);
        session_ = new_session_cb(nullptr, nullptr);
        ASSERT_NE(session_, nullptr);
        server_cb_ = get_server_cb(create_server_cb(X("default"), false), false);
        ASSERT_NE(server_cb_, nullptr);
        server_cb_->with_yanglib_cache = false;   // these records have no server to key it
    }
    void TearDown() override {
        free_session_cb(session_);   // frees the dictionary with the connection
        EngineTest::TearDown();
    }
    // Parse 'body' as the output of the SID operation (typed when 'typed') and apply it.
    void apply(const std::string &body, bool typed) {
        // The wrapper's namespace has to be that of the CBOR module for the typed parse to match
        // the reply with its schema.
        const std::string xml =
            "<output xmlns=\"urn:velorin:params:xml:ns:yang:harvane-yang-cbor\">" + body +
            "</output>";
        status_t res = STATUS_OK;
        obj_template_t *obj = typed ? yang_cbor_sidinfo_obj() : nullptr;
        if (typed) {
            // A fatal check in a helper leaves only the helper. The calling test goes on, so its
            // own checks then fail as well.
            ASSERT_NE(obj, nullptr);
        }
        val_value_t *reply = xml_parse_buffer_one(xml.c_str(), xml.size(), obj, &res);
        ASSERT_NE(reply, nullptr) << xml;
        // The first of the two flags marks an error reply, as ErrorReplyAndEncodingSupport uses
        // it. Here the reply counts as a good one.
        handle_sid_info_reply(server_cb_, session_, &scb_, reply, false, false);
        // The reply is gone before a test looks at the session, so the set id and the dictionary
        // must not depend on it.
        val_free_value(reply);
    }

    qorv_module_t *mod_ = nullptr;
    session_cb_t *session_ = nullptr;
    server_cb_t *server_cb_ = nullptr;
    // A zeroed record is enough, because the tests only look at the dictionary id that the handler
    // stores in it.
    ses_cb_t scb_ = {};
};

TEST_F(SidInfoTest, ItemsByKindAndFlaw) {
    qorv_identity_t *blue = qorv_find_identity(mod_, X("blue"), true);
    qorv_feature_t *fast = qorv_find_feature_all(mod_, X("fast"));
    obj_template_t *level = nullptr;
    ASSERT_EQ(xpath_find_schema_target_restconf(X("/sid-fixture:top/level"), &level), STATUS_OK);
    // The container is looked up to prove an absence: items name its path, but none of them may
    // enter it.
    obj_template_t *top = nullptr;
    ASSERT_EQ(xpath_find_schema_target_restconf(X("/sid-fixture:top"), &top), STATUS_OK);
    ASSERT_NE(blue, nullptr);
    ASSERT_NE(fast, nullptr);

    struct Row {
        const char *what;
        std::string item;
        uint64_t sid;
        const void *record;   // the record the SID names; NULL: the item was skipped
        sid_kind_t kind;
    };
    // The SIDs run from 1000 to 1010 without repeats, so a record filed under the wrong number is
    // noticed. Four of the eleven rows are to be entered: a module, an identity, a feature and a
    // data node. The others each have one flaw and must be skipped without spoiling their
    // neighbours.
    const Row rows[] = {
        {"module loaded", item("module", "sid-fixture", "1000", nullptr), 1000, mod_,
         SID_KIND_MODULE},
        {"module not loaded", item("module", "not-here", "1001", nullptr), 1001, nullptr,
         SID_KIND_NONE},
        {"identity", item("identity", "blue", "1002", "sid-fixture"), 1002, blue,
         SID_KIND_IDENTITY},
        {"identity without module-name", item("identity", "colour", "1003", nullptr), 1003,
         nullptr, SID_KIND_NONE},
        {"feature", item("feature", "fast", "1004", "sid-fixture"), 1004, fast,
         SID_KIND_FEATURE},
        {"feature missing", item("feature", "slow", "1005", "sid-fixture"), 1005, nullptr,
         SID_KIND_NONE},
        {"data path", item("data", "/sid-fixture:top/level", "1006", "sid-fixture"), 1006, level,
         SID_KIND_DATA},
        {"data path not found", item("data", "/sid-fixture:top/nope", "1007", nullptr), 1007,
         nullptr, SID_KIND_NONE},
        {"unknown namespace", item("widget", "sid-fixture", "1008", nullptr), 1008, nullptr,
         SID_KIND_NONE},
        {"no namespace", item(nullptr, "/sid-fixture:top", "1009", nullptr), 1009, nullptr,
         SID_KIND_NONE},
        {"no identifier", item("data", nullptr, "1010", nullptr), 1010, nullptr, SID_KIND_NONE},
    };
    // Both forms must give the same outcome. The second pass works on the same session, on top of
    // what the first one left, and must again end with four entries.
    for (bool typed : {true, false}) {
        SCOPED_TRACE(typed ? "typed reply" : "untyped reply");
        std::string body = "<current-set-id>set-7</current-set-id><data>";
        for (const Row &row : rows) {
            body += row.item;
        }
        // No sid leaf: the container the item names stays out of the dictionary.
        body += item("data", "/sid-fixture:top", nullptr, nullptr) + "</data>";
        apply(body, typed);
        // Read after apply in each pass, so the checks use the dictionary the session holds now
        // and not one from the pass before.
        const uint32_t tree = session_->sid_tree_id;
        ASSERT_NE(tree, 0u);
        EXPECT_EQ(scb_.sid_dict_id, tree);
        EXPECT_TRUE(session_->sid_info_ready);
        ASSERT_NE(session_->sid_set_id, nullptr);
        EXPECT_STREQ(C(session_->sid_set_id), "set-7");
        uint32_t entered = 0;
        for (const Row &row : rows) {
            SCOPED_TRACE(row.what);
            sid_kind_t kind = SID_KIND_NONE;
            // For a skipped row the expected record is null, so this line also checks that nothing
            // was entered under its SID.
            EXPECT_EQ(sid_dict_find(tree, row.sid, &kind), row.record);
            if (row.record != nullptr) {
                ++entered;
                EXPECT_EQ(kind, row.kind);
                // The dictionary has to work in both directions: SID to record above, and record
                // to SID here.
                EXPECT_EQ(sid_dict_get_sid(tree, row.record), row.sid);
            }
        }
        // Two items name this container, one without a namespace and one without a SID. Either of
        // them being accepted would give a value other than 0.
        EXPECT_EQ(sid_dict_get_sid(tree, top), 0u);
        // Lookups by known SIDs cannot reveal extra entries, but the count can: it must equal the
        // four rows that have a record.
        EXPECT_EQ(sid_dict_count(tree), entered);
        // The schema object itself also carries its SID and the id of the dictionary the SID
        // belongs to, so both have to agree with the session.
        EXPECT_EQ(level->sid, 1006u);
        EXPECT_EQ(level->dict_id, tree);
    }
}

// The set id is optional. Data alone makes the session ready, and the id then stays null.
TEST_F(SidInfoTest, WithoutSetIdDataStillApplies) {
    apply("<data>" + item("module", "sid-fixture", "77", nullptr) + "</data>", true);
    EXPECT_TRUE(session_->sid_info_ready);
    EXPECT_EQ(session_->sid_set_id, nullptr);
    // The kind output may be null when only the record is wanted.
    EXPECT_EQ(sid_dict_find(session_->sid_tree_id, 77, nullptr), mod_);
}

TEST_F(SidInfoTest, WithoutDataNotReadyAndNotCached) {
    // SetUp switched the cache off. It has to be on here, or the silence checked at the end would
    // prove nothing.
    server_cb_->with_yanglib_cache = true;
    // Positive control: a reply with data is offered to the cache; with no manager
    // session behind this record the cache cannot take it and says so.
    vtest::expect_logged_error("could not save yanglib SID info");
    apply("<current-set-id>s1</current-set-id><data>" +
              item("module", "sid-fixture", "5", nullptr) + "</data>",
          true);
    EXPECT_TRUE(session_->sid_info_ready);
    // No data: nothing applied, and the cache is not even asked.
    vtest::clear_logged_text();
    // The log was cleared just before, so the text searched below stems from this reply alone.
    apply("<current-set-id>s2</current-set-id>", true);
    EXPECT_FALSE(session_->sid_info_ready);
    // SID 5 came with the first reply. A reply without data must not leave the earlier records in
    // force, so the lookup finds nothing.
    EXPECT_EQ(sid_dict_find(session_->sid_tree_id, 5, nullptr), nullptr);
    EXPECT_EQ(vtest::logged_text().find("could not save"), std::string::npos);
}

TEST_F(SidInfoTest, ErrorReplyAndEncodingSupport) {
    EXPECT_TRUE(yang_cbor_encoding_supported(server_cb_, session_));
    EXPECT_FALSE(yang_cbor_encoding_supported(nullptr, session_));
    EXPECT_FALSE(yang_cbor_encoding_supported(server_cb_, nullptr));
    val_value_t *reply = nullptr;
    status_t res = STATUS_OK;
    // The reply does contain a data element, and the error flag is passed as true. The session
    // must stay not ready and keep dictionary id 0, the value that ItemsByKindAndFlaw rules out
    // after a good reply.
    const std::string xml = "<output><data/></output>";
    reply = xml_parse_buffer_one(xml.c_str(), xml.size(), nullptr, &res);
    ASSERT_NE(reply, nullptr);
    handle_sid_info_reply(server_cb_, session_, &scb_, reply, true, false);
    val_free_value(reply);
    EXPECT_FALSE(session_->sid_info_ready);
    EXPECT_EQ(session_->sid_tree_id, 0u);
    EXPECT_EQ(send_get_sid_info_to_server(nullptr, session_), STATUS_MISSING_PARAMETER);
}

// Marking a session for CBOR notifications tells the user how they are read: framed
// CBOR maps on NETCONF (no standard frames them), none on an HTTP event stream.
TEST(YangCborWarning, SaysHowEachProtocolTakesCborNotifications) {
    struct Case {
        qorv_protocol_t proto;
        const char *text;
    };
    const Case cases[] = {
        {QORV_PROTO_NETCONF11, "no standard says how CBOR notifications are framed on a NETCONF session"},
        {QORV_PROTO_NETCONF10, "each framed message that is a CBOR map is read as one"},
        {QORV_PROTO_RESTCONF, "an HTTP event stream carries no CBOR notifications"},
    };
    for (const Case &c : cases) {
        ses_cb_t *scb = ses_new_scb();
        ASSERT_NE(scb, nullptr);
        scb->protocol = c.proto;
        // Clearing in each round keeps a warning for one protocol from satisfying the check for
        // the next.
        vtest::clear_logged_text();
        yang_cbor_warn_notifications(scb);
        const std::string out = vtest::logged_text();
        // The leading newline is part of the check: the warning has to begin on a line of its own.
        EXPECT_NE(out.find("\nWarning: "), std::string::npos) << out;
        EXPECT_NE(out.find(c.text), std::string::npos) << c.proto << ": " << out;
        ses_free_scb(scb);
    }
    vtest::clear_logged_text();
    // A null session is accepted and logs nothing. The log is cleared first so that the comparison
    // with the empty text is exact.
    yang_cbor_warn_notifications(nullptr);
    EXPECT_EQ(vtest::logged_text(), "");
}

}  // namespace
