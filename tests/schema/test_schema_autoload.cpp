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
#include "qorv/sm.h"
#include "pemb/tessor_sm.h"
#include "qorv/val.h"
#include "qorv/xml_rd.h"
#include "qorv/xml_wr.h"
#include "test_support/log_check.h"

namespace {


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
        EXPECT_EQ(xml.find("<get-schema"), 0u) << xml;   // the operation, input inside
        EXPECT_NE(xml.find("<identifier>ex</identifier>"), std::string::npos) << xml;
        EXPECT_NE(xml.find(c.version_xml), std::string::npos) << xml;
        // format is the bare "yang" under the monitoring namespace as default namespace
        // (what a server that compares text and one that resolves the identity both read):
        // declared on <get-schema>, never changed below it, no prefix anywhere.
        EXPECT_EQ(xml.find("<get-schema xmlns=\"urn:ietf:params:xml:ns:yang:ietf-netconf-monitoring\">"),
                  0u) << xml;
        EXPECT_NE(xml.find("<format>yang</format>"), std::string::npos) << xml;
        EXPECT_EQ(xml.find("xmlns", xml.find("xmlns") + 1), std::string::npos) << xml;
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

// A fetched text is kept under the name it was fetched for only when it is that module or
// submodule with that revision: a reply that answered another request (another module's
// text, a data reply, garbage) is refused with a line saying what it is.
TEST_F(AutoloadTest, FetchedTextMustBeTheModuleAskedFor) {
    const std::string ex =
        "// leading comment\nmodule ex {\n  namespace \"urn:ex\";\n  prefix ex;\n"
        "  revision \"2021-01-01\";\n  revision 2020-01-01 { description \"first\"; }\n}\n";
    struct Case {
        std::string text;
        const char *module;
        const char *revision;
        const char *refusal;   // nullptr: kept
    } cases[] = {
        {ex, "ex", "2021-01-01", nullptr},
        {ex, "ex", "2020-01-01", nullptr},   // an older revision it lists
        {ex, "ex", nullptr, nullptr},
        {ex, "ex", "", nullptr},
        {"submodule ex-sub {\n belongs-to ex { prefix ex; }\n revision 2020-01-01;\n}\n",
         "ex-sub", "2020-01-01", nullptr},
        {ex, "other", "2021-01-01", "is module 'ex' revision '2021-01-01'"},
        {ex, "ex", "2022-01-01", "is module 'ex' without revision '2022-01-01'"},
        {"module ex { description \"revision 2022-01-01;\"; }", "ex", "2022-01-01",
         "is module 'ex' without revision '2022-01-01'"},
        // Words of a description or a comment are no revision statement.
        {"module ex {\n  namespace \"urn:ex\";\n  prefix ex;\n"
         "  description \"Changed in revision 2022-01-01; see below.\";\n"
         "  revision 2020-01-01;\n}\n",
         "ex", "2022-01-01", "is module 'ex' without revision '2022-01-01'"},
        {"module ex {\n  prefix ex;\n  // revision 2022-01-01;\n  revision 2020-01-01 {\n"
         "    description\n      \"Replaces revision 2022-01-01 { }\";\n  }\n}\n",
         "ex", "2022-01-01", "is module 'ex' without revision '2022-01-01'"},
        {"module ex {\n  prefix ex;\n  /* revision 2022-01-01; */\n  revision 2020-01-01;\n"
         "  container c { description \" revision 2022-01-01;\"; }\n}\n",
         "ex", "2022-01-01", "is module 'ex' without revision '2022-01-01'"},
        {"<data><interfaces/></data>", "ex", nullptr, "is no YANG module"},
        {"", "ex", nullptr, "is no YANG module"},
    };
    const std::string path = (home_ / "fetched.yang").string();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text + " as " + c.module);
        etest::write_file(path, c.text);
        if (c.refusal != nullptr) {
            vtest::expect_logged_error(std::string("the text fetched for module '") + c.module +
                                       "'");
        }
        vtest::clear_logged_text();
        const status_t res =
            autoload_check_fetched_text(path, X(c.module), X(c.revision));
        if (c.refusal == nullptr) {
            EXPECT_EQ(res, STATUS_OK);
        } else {
            EXPECT_EQ(res, STATUS_WRONG_VALUE);
            EXPECT_NE(vtest::logged_text().find(c.refusal), std::string::npos)
                << vtest::logged_text();
        }
    }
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

namespace {

class AutoloadRunTest : public AutoloadTest {
protected:
    void SetUp() override {
        AutoloadTest::SetUp();
        token_ = create_server_cb(X("default"), false);
        server_cb_ = get_server_cb(token_, false);
        ASSERT_NE(server_cb_, nullptr);
    }
    quib::Token token_;
    server_cb_t *server_cb_ = nullptr;
    ses_cb_t scb_{};   // stands for a core session; no manager session behind it
};

TEST_F(AutoloadRunTest, ModulesStateRepliesLateOrRefused) {
    // Late: its time-out already ran, nothing changes.
    session_->yanglib_autoload = true;
    EXPECT_EQ(check_autoload_modules_state_reply(server_cb_, session_, &scb_, nullptr, true, false),
              STATUS_OK);
    EXPECT_TRUE(session_->yanglib_autoload);
    // Refused during an autoload: the netconf-state list is asked for next (here it
    // cannot be sent, so the run ends idle).
    session_->modules_state_pending = true;
    session_->command_mode = CMD_MODE_AUTOLOAD_MODULES_STATE;
    val_value_t *reply = parse("<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">"
                               "<rpc-error><error-tag>access-denied</error-tag></rpc-error>"
                               "</rpc-reply>");
    EXPECT_EQ(check_autoload_modules_state_reply(server_cb_, session_, &scb_, reply, true, false),
              STATUS_OPERATION_FAILED);
    val_free_value(reply);
    EXPECT_FALSE(session_->modules_state_pending);
    EXPECT_FALSE(session_->yanglib_autoload);
    EXPECT_EQ(session_->command_mode, CMD_MODE_NONE);
}

TEST_F(AutoloadRunTest, PublisherWithoutCacheIsAFailure) {
    publisher_cxt_t *cxt = nullptr;
    bool created = false;
    ASSERT_EQ(get_publisher_cxt(server_cb_, session_, X("192.0.2.1"), &cxt, &created), STATUS_OK);
    session_->cur_publisher = cxt;
    cxt->autoload_res = STATUS_OK;
    server_cb_->with_yanglib_cache = false;
    check_autoload_use_searchresultq(server_cb_, session_, &scb_, nullptr);
    // Nothing was loaded, and that is not reported as success.
    EXPECT_EQ(cxt->autoload_res, STATUS_OPERATION_FAILED);
    EXPECT_EQ(session_->command_mode, CMD_MODE_NONE);
    session_->cur_publisher = nullptr;
}

TEST_F(AutoloadRunTest, MountPointRunEndsWithRootCleared) {
    qorv_sm_rootcb_t *root = sm_new_rootcb(X("root"), X("ex"), X("/ex:top"));
    ASSERT_NE(root, nullptr);
    dlq_enque(root, &session_->rootcbQ);
    root->state = SM_STATE_PENDING;
    // No manager session: the mount step refuses at once and keeps no current root.
    EXPECT_EQ(handle_sm_yanglib_request(server_cb_, session_), STATUS_OPERATION_FAILED);
    EXPECT_EQ(session_->cur_rootcb, nullptr);
    // A run that cannot send its request still ends idle with the root no longer current,
    // so a reconnect's own run loads into the session, not into the mount point.
    session_->cur_rootcb = root;
    session_->sm_yanglib_direct = true;
    check_autoload_use_searchresultq(server_cb_, session_, &scb_, nullptr);
    EXPECT_EQ(session_->cur_rootcb, nullptr);
    EXPECT_FALSE(session_->sm_yanglib_direct);
    EXPECT_EQ(session_->command_mode, CMD_MODE_NONE);
    // No root pending: the mount step is over.
    root->state = SM_STATE_LOADING;
    EXPECT_EQ(handle_sm_yanglib_request(server_cb_, session_), STATUS_SKIPPED);
    EXPECT_EQ(session_->sm_state, 3u);
}

}  // namespace
