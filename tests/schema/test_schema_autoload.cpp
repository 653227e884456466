// Module retrieval and compile pieces: the <get-schema> request on the wire, the saved
// text, the session's module list order, failed-module records, base features, and the
// netconf-state list queued once per module.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "pemb/tessor.h"
#include "pemb/tessor_autoload.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_session_cb.h"
#include "qorv/cap.h"
#include "qorv/qorv_list.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/xml_rd.h"
#include "qorv/xml_wr.h"
#include "test_support/log_check.h"

namespace {

using etest::C;
using etest::X;

val_value_t *parse(const std::string &xml) {
    status_t res = STATUS_OK;
    val_value_t *val = xml_parse_buffer_one(xml.c_str(), xml.size(), nullptr, &res);
    EXPECT_EQ(res, STATUS_OK) << xml;
    return val;
}

class AutoloadTest : public etest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        qorv_module_t *mod = nullptr;
        ASSERT_EQ(qorvmod_load_module(X("ietf-netconf-monitoring"), nullptr, nullptr, &mod),
                  STATUS_OK);
        session_ = new_session_cb(nullptr, nullptr);
        ASSERT_NE(session_, nullptr);
    }
    void TearDown() override {
        free_session_cb(session_);
        EngineTest::TearDown();
    }
    session_cb_t *session_ = nullptr;
};

TEST_F(AutoloadTest, GetSchemaInputOnTheWire) {
    struct Case {
        const char *revision;
        const char *version_xml;
    } cases[] = {{"2020-01-01", "<version>2020-01-01</version>"}, {nullptr, "<version/>"}};
    for (const Case &c : cases) {
        status_t res = STATUS_OK;
        val_value_t *input = autoload_make_get_schema_input(X("ex"), X(c.revision), &res);
        ASSERT_NE(input, nullptr);
        xmlChar *buff = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(xml_wr_buff(input, nullptr, false, true, false, false, 0, -1, &buff, &len),
                  STATUS_OK);
        const std::string xml = C(buff);
        free(buff);
        val_free_value(input);
        EXPECT_NE(xml.find("<identifier>ex</identifier>"), std::string::npos) << xml;
        EXPECT_NE(xml.find(c.version_xml), std::string::npos) << xml;
        // format is the identity of ietf-netconf-monitoring: prefixed, prefix bound to it.
        const size_t at = xml.find("<format");
        ASSERT_NE(at, std::string::npos) << xml;
        const std::string fmt = xml.substr(at, xml.find("</format>") - at);
        const size_t colon = fmt.rfind(":yang");
        ASSERT_NE(colon, std::string::npos) << xml;
        const std::string prefix = fmt.substr(fmt.find('>') + 1, colon - fmt.find('>') - 1);
        ASSERT_FALSE(prefix.empty()) << xml;
        const std::string binding =
            "xmlns:" + prefix + "=\"urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring\"";
        EXPECT_NE(xml.find(binding), std::string::npos) << xml;
    }
}

TEST(AutoloadData, TextKeptAsReceived) {
    const std::string module =
        "module ex {\n  namespace \"urn:ex\";\n  prefix ex;\n  description \"a < b & \\\"c\\\"\";\n}\n";
    std::string escaped;
    for (char ch : module) {
        escaped += ch == '<' ? "&lt;" : ch == '&' ? "&amp;" : std::string(1, ch);
    }
    val_value_t *reply = parse("<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
                               "<data xmlns=\"urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring\">" +
                               escaped + "</data></rpc-reply>");
    ASSERT_NE(reply, nullptr);
    std::string text;
    ASSERT_TRUE(autoload_get_data_text(val_find_child(reply, nullptr, X("data")), &text));
    EXPECT_EQ(text, module);
    val_free_value(reply);
}

// A module record of a given name and revision, not loaded anywhere.
struct FakeModule {
    qorv_module_t mod{};
    FakeModule(const char *name, const char *rev) {
        mod.name = xml_strdup(X(name));
        mod.version = rev != nullptr ? xml_strdup(X(rev)) : nullptr;
    }
    ~FakeModule() {
        free(mod.name);
        free(mod.version);
    }
};

TEST_F(AutoloadTest, ModptrSortedNewerFirstOnce) {
    cap_list_t caps;
    cap_init_caplist(&caps);
    ASSERT_EQ(cap_add_module_string(&caps, X("urn:b?module=b&revision=2020-01-01")), STATUS_OK);
    qorvmod_search_result_t sr{};
    sr.cap = cap_find_modcap(&caps, X("b"));
    FakeModule c("c", "2019-01-01"), b_old("b", "2019-01-01"), b_new("b", "2021-01-01"),
        a("a", nullptr);
    add_modptr(session_, &sr, &c.mod);
    add_modptr(session_, &sr, &b_old.mod);
    add_modptr(session_, &sr, &b_new.mod);
    add_modptr(session_, &sr, &a.mod);
    add_modptr(session_, &sr, &b_new.mod);   // once only
    std::string order;
    for (auto *mp = static_cast<modptr_t *>(dlq_firstEntry(get_modptrQ(session_))); mp != nullptr;
         mp = static_cast<modptr_t *>(dlq_nextEntry(mp))) {
        order += std::string(C(mp->mod->name)) + "@" +
                 (mp->mod->version != nullptr ? C(mp->mod->version) : "") + " ";
    }
    EXPECT_EQ(order, "a@ b@2021-01-01 b@2019-01-01 c@2019-01-01 ");
    clean_session_cb_conn(session_);
    cap_clean_caplist(&caps);
}

TEST_F(AutoloadTest, FailedRecordsRules) {
    struct Step {
        const char *name;
        const char *rev;
    } steps[] = {{"m", "2020-01-01"}, {"m", "2020-01-01"}, {"m", nullptr},
                 {"m", "2021-01-01"}, {"a", nullptr},      {"z", "2000-01-01"}};
    for (const Step &s : steps) {
        EXPECT_EQ(add_failedptr(session_, X(s.name), X(s.rev), STATUS_WRONG_VERSION), STATUS_OK);
    }
    std::string order;
    for (auto *fp = static_cast<failedptr_t *>(dlq_firstEntry(&session_->failedQ)); fp != nullptr;
         fp = static_cast<failedptr_t *>(dlq_nextEntry(fp))) {
        order += std::string(C(fp->modname)) + "@" +
                 (fp->revision != nullptr ? C(fp->revision) : "") + " ";
    }
    EXPECT_EQ(order, "a@ m@2021-01-01 m@2020-01-01 z@2000-01-01 ");
}

TEST(AutoloadBase, FeaturesFromStandardCapabilities) {
    struct Case {
        std::vector<const char *> caps;
        const char *features;
    } cases[] = {
        {{"urn:ietf:params:netconf:capability:validate:1.1",
          "urn:ietf:params:netconf:capability:confirmed-commit:1.1"},
         "confirmed-commit validate "},
        {{"urn:ietf:params:netconf:capability:candidate:1.0",
          "urn:ietf:params:netconf:capability:writable-running:1.0",
          "urn:ietf:params:netconf:capability:xpath:1.0"},
         "writable-running candidate xpath "},
        {{}, ""},
    };
    for (const Case &c : cases) {
        cap_list_t caps;
        cap_init_caplist(&caps);
        for (const char *uri : c.caps) {
            ASSERT_EQ(cap_add_std_string(&caps, X(uri)), STATUS_OK) << uri;
        }
        dlq_hdrT featureQ;
        dlq_createSQue(&featureQ);
        ASSERT_EQ(autoload_base_features(&caps, &featureQ), STATUS_OK);
        std::string got;
        while (auto *m = static_cast<qorv_lmem_t *>(dlq_deque(&featureQ))) {
            got += std::string(C(m->str)) + " ";
            free(m->str);
            free(m);
        }
        EXPECT_EQ(got, c.features);
        cap_clean_caplist(&caps);
    }
}

TEST_F(AutoloadTest, NetconfStateListQueuedOncePerModule) {
    quib::Token token = create_server_cb(X("default"), false);
    server_cb_t *server_cb = get_server_cb(token, false);
    ASSERT_NE(server_cb, nullptr);
    session_->get_schemas_pending = true;
    val_value_t *reply = parse(
        "<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\"><data>"
        "<netconf-state xmlns=\"urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring\"><schemas>"
        "<schema><identifier>lab</identifier><version>2024-01-01</version><format>yang</format></schema>"
        "<schema><identifier>lab</identifier><version>2024-01-01</version><format>yin</format></schema>"
        "<schema><identifier>norev</identifier><version></version><format>yang</format></schema>"
        "<schema><identifier>../x</identifier><version></version><format>yang</format></schema>"
        "</schemas></netconf-state></data></rpc-reply>");
    ASSERT_NE(reply, nullptr);
    // No manager session: nothing can be sent, the run ends in the compile step.
    vtest::expect_logged_error("session has been dropped");
    (void)check_autoload_get_schemas_reply(server_cb, session_, nullptr, reply, false);
    val_free_value(reply);
    EXPECT_FALSE(session_->get_schemas_pending);
    EXPECT_EQ(session_->command_mode, CMD_MODE_NONE);
    std::string queued;
    for (auto *sr = static_cast<qorvmod_search_result_t *>(dlq_firstEntry(&session_->searchresultQ));
         sr != nullptr; sr = static_cast<qorvmod_search_result_t *>(dlq_nextEntry(sr))) {
        queued += std::string(C(sr->module)) + "@" + (sr->revision != nullptr ? C(sr->revision) : "") + " ";
    }
    EXPECT_EQ(queued, "lab@2024-01-01 norev@ ");
    // A late reply (its time-out already ran) changes nothing.
    EXPECT_EQ(check_autoload_get_schemas_reply(server_cb, session_, nullptr, nullptr, true),
              STATUS_OK);
}

}  // namespace
