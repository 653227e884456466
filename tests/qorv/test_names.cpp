// Enumeration names: every vocabulary both ways with its fixed numbers, unknown texts,
// time stamps and rpc-error records.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "qorv/op.h"
#include "qorv/qorv_names.h"
#include "qorv/rpc_err.h"
#include "qorv/tstamp.h"

namespace {

// Building a std::string from a null pointer is undefined. The marker text makes a null result a
// readable mismatch and keeps it distinct from an empty string.
std::string S(const xmlChar *s) { return s ? reinterpret_cast<const char *>(s) : "(null)"; }

}  // namespace

// In each array the index is the enumeration's number, so one entry checks both directions:
// display mode 5 must give "xml-nons", and "xml-nons" must give 5. Inserting or reordering an
// entry shifts the numbers and fails the test.
TEST(Names, VocabulariesBothWays) {
    const char *display[] = {"none", "plain", "prefix", "module", "xml", "xml-nons", "json", "cli"};
    // Starts at 1, so "none" just holds place 0 and is not looked up. The with-defaults and
    // encoding loops start at 0, where "none" must work both ways.
    for (uint32_t i = 1; i < 8; ++i) {
        EXPECT_EQ(S(qorv_get_display_mode_str(static_cast<qorv_display_mode_t>(i))), display[i]);
        EXPECT_EQ(qorv_get_display_mode_enum(X(display[i])), i);
    }
    const char *withdef[] = {"none", "report-all", "report-all-tagged", "trim", "explicit"};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(S(qorv_get_withdefaults_string(static_cast<qorv_withdefaults_t>(i))), withdef[i]);
        EXPECT_EQ(qorv_get_withdefaults_enum(X(withdef[i])), i);
    }
    // The empty first entry keeps index and number aligned; the loop skips it.
    const char *baddata[] = {"", "ignore", "warn", "check", "error"};
    for (uint32_t i = 1; i < 5; ++i) {
        EXPECT_EQ(S(qorv_get_baddata_string(static_cast<qorv_baddata_t>(i))), baddata[i]);
        EXPECT_EQ(qorv_get_baddata_enum(X(baddata[i])), i);
    }
    const char *match[] = {"", "exact", "exact-nocase", "one", "one-nocase", "first", "first-nocase"};
    for (uint32_t i = 1; i < 7; ++i) {
        EXPECT_EQ(S(qorv_get_name_match_string(static_cast<qorv_name_match_t>(i))), match[i]);
        EXPECT_EQ(qorv_get_name_match_enum(X(match[i])), i);
    }
    const char *enc[] = {"none", "xml", "json", "cbor"};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(S(qorv_cvt_encoding_enum(static_cast<qorv_encoding_t>(i))), enc[i]);
        EXPECT_EQ(qorv_cvt_encoding_str(X(enc[i])), i);
    }
}

// The fallback differs by vocabulary: an unknown display mode becomes plain, while unknown
// bad-data and encoding texts become none. For encodings, null and unknown text also differ: null
// gives XML and "yaml" gives none.
TEST(Names, UnknownTextGivesTheDocumentedNumber) {
    EXPECT_EQ(qorv_get_display_mode_enum(X("fancy")), QORV_DISPLAY_MODE_PLAIN);
    EXPECT_EQ(qorv_get_display_mode_enum(nullptr), QORV_DISPLAY_MODE_PLAIN);
    // Differs from the valid "check" in its capital letter alone, so the lookup is case-sensitive.
    EXPECT_EQ(qorv_get_baddata_enum(X("Check")), QORV_BAD_DATA_NONE);
    // Starts with the valid name "exact", so a comparison of the prefix alone would wrongly accept
    // it.
    EXPECT_EQ(qorv_get_name_match_enum(X("exactly")), QORV_MATCH_INVALID);
    EXPECT_EQ(qorv_get_handle_badreply_enum(X("shrug")), QORV_BADREPLY_NONE);
    EXPECT_EQ(qorv_cvt_encoding_str(nullptr), QORV_ENC_XML);
    EXPECT_EQ(qorv_cvt_encoding_str(X("yaml")), QORV_ENC_NONE);
    // The result must be an empty string and not null, which S would turn into "(null)".
    EXPECT_EQ(S(qorv_get_name_match_string(static_cast<qorv_name_match_t>(0))), "");
    EXPECT_TRUE(qorv_is_true(X("true")));
    EXPECT_TRUE(qorv_is_false(X("false")));
    EXPECT_FALSE(qorv_is_true(X("TRUE")));
    // The two checks are not opposites: "TRUE" is not true and "no" is not false, so a caller
    // cannot conclude one from the failure of the other.
    EXPECT_FALSE(qorv_is_false(X("no")));
    EXPECT_FALSE(qorv_is_true(nullptr));
}

TEST(Names, Datastores) {
    EXPECT_EQ(S(qorv_nmda_get_ds_str(QORV_DS_OPERATIONAL)), "operational");
    EXPECT_EQ(S(qorv_nmda_get_full_ds_str(QORV_DS_RUNNING)), "ds:running");
    // The pointer is compared directly here, because a missing name is reported as null and not as
    // an empty string.
    EXPECT_EQ(qorv_nmda_get_ds_str(QORV_DS_NONE), nullptr);
    EXPECT_EQ(S(cfg_get_config_name(QORV_DS_CANDIDATE)), "candidate");
    EXPECT_EQ(cfg_get_config_name(QORV_DS_INTENDED), nullptr);
}

TEST(Names, Operations) {
    // The numbers are spelled out because they are not consecutive: 4 is followed by 7, so an
    // array index could not stand in for them.
    const struct {
        uint32_t num;
        const char *name;
    } editops[] = {{1, "merge"}, {2, "replace"}, {3, "create"}, {4, "delete"},
                   {7, "remove"}, {8, "delete-all"}, {9, "remove-all"}};
    for (const auto &e : editops) {
        EXPECT_EQ(S(op_editop_name(static_cast<op_editop_t>(e.num))), e.name);
        EXPECT_EQ(op_editop_id(X(e.name)), e.num);
    }
    EXPECT_EQ(op_editop_id(X("frobnicate")), OP_EDITOP_NONE);
    // An unknown number gives an empty string here, unlike the datastore names, which give null.
    EXPECT_EQ(S(op_editop_name(static_cast<op_editop_t>(42))), "");
    EXPECT_EQ(op_insertop_id(X("before")), OP_INSOP_BEFORE);
    EXPECT_EQ(S(op_insertop_name(OP_INSOP_LAST)), "last");
    EXPECT_EQ(op_defop_id(X("none")), OP_DEFOP_NONE);
    EXPECT_EQ(op_defop_id(X("merge")), OP_DEFOP_MERGE);
    EXPECT_EQ(S(op_defop_name(OP_DEFOP_REPLACE)), "replace");
    EXPECT_EQ(S(op_defop_name(OP_DEFOP_NOT_USED)), "not-used");
    EXPECT_EQ(S(op_testop_name(OP_TESTOP_NONE)), "none");
    EXPECT_EQ(op_testop_enum(X("test-only")), OP_TESTOP_TESTONLY);
    EXPECT_EQ(S(op_errop_name(OP_ERROP_ROLLBACK)), "rollback-on-error");
    EXPECT_EQ(op_errop_id(X("continue-on-error")), OP_ERROP_CONTINUE);
}

TEST(Names, DateTimeStamps) {
    // The stamps below have 20 characters, so the buffer needs room for at least 21 with the
    // terminator.
    xmlChar buf[TSTAMP_MIN_SIZE];
    tstamp_time2datetime(0, buf);
    EXPECT_EQ(S(buf), "1970-01-01T00:00:00Z");
    // 1700000000 seconds are 19675 whole days plus 80000 seconds, and 80000 seconds are 22:13:20.
    tstamp_time2datetime(1700000000, buf);
    EXPECT_EQ(S(buf), "2023-11-14T22:13:20Z");
    // The current time changes between runs, so just the length of the result is checked.
    tstamp_datetime(buf);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf)).size(), 20u);
    tstamp_datetime(nullptr);
}

TEST(RpcErr, TagsInRfcOrder) {
    EXPECT_EQ(rpc_err_get_errtag_enum(X("in-use")), 1);
    EXPECT_EQ(rpc_err_get_errtag_enum(X("lock-denied")), 12);
    EXPECT_EQ(rpc_err_get_errtag_enum(X("resource-denied")), 13);
    EXPECT_EQ(rpc_err_get_errtag_enum(X("malformed-message")), 20);
    // Unknown text and null share the number 18, so a caller cannot tell them apart by the result.
    EXPECT_EQ(rpc_err_get_errtag_enum(X("nonsense")), 18);
    EXPECT_EQ(rpc_err_get_errtag_enum(nullptr), 18);
    EXPECT_EQ(S(rpc_err_get_errtag(RPC_TAG_DATA_EXISTS)), "data-exists");
    EXPECT_EQ(rpc_err_get_errtype_enum(X("application")), RPC_LAYER_APPLICATION);
    EXPECT_EQ(rpc_err_get_severity_enum(X("warning")), RPC_SEVERITY_WARNING);
}

TEST(RpcErr, RecordsOwnTheirContent) {
    rpc_msg_t *msg = rpc_new_msg();
    ASSERT_NE(msg, nullptr);
    rpc_err_rec_t *err = rpc_err_new_record();
    ASSERT_NE(err, nullptr);
    // The tag is a heap copy because the record takes it over and releases it; a string literal
    // could not be freed.
    err->error_tag = reinterpret_cast<xmlChar *>(strdup("in-use"));
    EXPECT_EQ(rpc_err_add_info(err, X("session-id"), X("7")), 0);
    // An info entry may lack a value but not a name: the next call passes a null name and must be
    // refused.
    EXPECT_EQ(rpc_err_add_info(err, X("bad-element"), nullptr), 0);
    EXPECT_EQ(rpc_err_add_info(err, nullptr, X("x")), STATUS_INTERNAL_PTR);
    // From here on the message owns the record, so the test frees the message alone; freeing err
    // as well would release it twice.
    dlq_enque(err, &msg->rpc_errQ);
    rpc_free_msg(msg);   // sanitizers catch leaks and double frees
    rpc_free_msg(nullptr);
}
