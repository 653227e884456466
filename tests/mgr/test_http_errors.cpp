// RESTCONF error replies as servers write them: error bodies in XML and JSON with members
// the RFC does not list (error-severity, a vendor's own) are read into records without a
// warning, the extra members only at debug level; a refusal without a body names the
// request and its status in one line.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "http/reply_sort.h"
#include "mgr_fixture.h"
#include "qorv/grp.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorvmod.h"
#include "test_support/log_check.h"

namespace {

using mgrtest::MgrModulesTest;
using mgrtest::MgrTest;

// Feeds made-up HTTP error answers to mgr::sort_reply and checks the reply record and the log text
// that come out. The fixture finds the errors container in ietf-restconf before each test; sort()
// passes it on with a fresh record, and the tests then read that record's errQ, anyerrors and res.
// The log level and the captured log text outlive a single call, so the first test sets or clears
// them before it compares. A record returned by sort() belongs to the test, which releases it with
// mgr_rpc_free_reply.
std::string S(const xmlChar *s) { return s != nullptr ? reinterpret_cast<const char *>(s) : ""; }

class HttpErrors : public MgrModulesTest {
protected:
    void SetUp() override {
        // The base is named outright, so a SetUp defined in MgrModulesTest would not run here;
        // this fixture loads just the one module it needs.
        MgrTest::SetUp();
        qorv_module_t *mod = load_modules(VELORIN_YANG_DIR, {"ietf-restconf"});
        ASSERT_NE(mod, nullptr);
        // The errors container lives in the module's grouping "errors", as the engine finds it.
        for (auto *grp = static_cast<grp_template_t *>(dlq_firstEntry(&mod->groupingQ)); grp != nullptr;
             grp = grp_next_grouping(grp)) {
            // S() turns a null name into an empty string, so a grouping without a name is passed
            // over and not dereferenced.
            if (S(grp->name) != "errors") continue;
            for (auto *obj = static_cast<obj_template_t *>(dlq_firstEntry(&grp->datadefQ)); obj != nullptr;
                 obj = static_cast<obj_template_t *>(dlq_nextEntry(obj))) {
                if (S(obj_get_name(obj)) == "errors") errors_obj_ = obj;
            }
        }
        // A fatal failure in SetUp makes gtest skip the test body, so sort() is not reached with a
        // null errors_obj_.
        ASSERT_NE(errors_obj_, nullptr);
    }

    mgr_rpc_rpy_t *sort(long status, const char *reason, const char *ctype, const std::string &body,
                        const std::string &request) {
        // calloc zeroes the record, so a nonzero anyerrors or res after the call was put there by
        // sort_reply.
        auto *rpy = static_cast<mgr_rpc_rpy_t *>(std::calloc(1, sizeof(mgr_rpc_rpy_t)));
        // errQ is a queue head embedded in the record; it has to be initialised before sort_reply
        // can add error records to it.
        dlq_createSQue(&rpy->errQ);
        mgr::sort_reply(status, reason, ctype, body, nullptr, errors_obj_, 7, rpy, request);
        return rpy;
    }

    obj_template_t *errors_obj_ = nullptr;
};

TEST_F(HttpErrors, BodiesWithMembersTheRfcDoesNotList) {
    const std::string xml =
        R"(<errors xmlns="urn:ietf:params:xml:ns:yang:ietf-restconf"><error>)"
        R"(<error-type>application</error-type><error-tag>data-exists</error-tag>)"
        R"(<error-severity>error</error-severity><error-app-tag>dup</error-app-tag>)"
        R"(<error-path>/ietf-interfaces:interfaces/interface[name='eth0']</error-path>)"
        R"(<error-message>Data already exists.</error-message>)"
        R"(<vendor-code xmlns="urn:example:vendor">E42</vendor-code></error></errors>)";
    // Carries the same values as the XML body, so one set of expectations serves both encodings.
    const std::string json =
        R"({"ietf-restconf:errors":{"error":[{"error-type":"application","error-tag":"data-exists",)"
        R"("error-severity":"error","error-app-tag":"dup",)"
        R"("error-path":"/ietf-interfaces:interfaces/interface[name='eth0']",)"
        R"("error-message":"Data already exists.","example-vendor:vendor-code":"E42"}]}})";
    struct Case {
        const char *ctype;
        // A reference, not a copy: xml and json must stay alive for as long as cases is used.
        const std::string &body;
    } cases[] = {{"application/yang-data+xml", xml}, {"application/yang-data+json", json}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ctype);
        // Drops what the previous encoding logged at debug level; otherwise its error-severity
        // text would fail the info-level check below.
        vtest::clear_logged_text();
        log_set_log_level(LOG_LEVEL_INFO);
        mgr_rpc_rpy_t *rpy = sort(409, "Conflict", c.ctype, c.body, "POST /restconf/data/ietf-interfaces:interfaces");
        // One error entry in the body must give exactly one record. The check is fatal because the
        // lines below dereference the first entry.
        ASSERT_EQ(dlq_count(&rpy->errQ), 1u);
        auto *err = static_cast<rpc_err_rec_t *>(dlq_firstEntry(&rpy->errQ));
        EXPECT_EQ(S(err->error_tag), "data-exists");
        EXPECT_EQ(S(err->error_app_tag), "dup");
        EXPECT_EQ(S(err->error_path), "/ietf-interfaces:interfaces/interface[name='eth0']");
        EXPECT_EQ(S(err->error_message), "Data already exists.");
        EXPECT_EQ(err->error_severity, RPC_SEVERITY_ERROR);
        EXPECT_TRUE(rpy->anyerrors);
        // Positive control first: the same body at debug level names the extra members.
        const std::string at_info = vtest::logged_text();
        mgr_rpc_free_reply(rpy);
        // The level is raised only after at_info has been copied, so the debug output of the
        // second run cannot get into it.
        log_set_log_level(LOG_LEVEL_DEBUG);
        rpy = sort(409, "Conflict", c.ctype, c.body, "POST /restconf/data/ietf-interfaces:interfaces");
        const std::string at_debug = vtest::logged_text();
        mgr_rpc_free_reply(rpy);
        log_set_log_level(LOG_LEVEL_INFO);
        EXPECT_NE(at_debug.find("error-severity"), std::string::npos) << at_debug;
        // A substring search fits both encodings: XML has the bare name vendor-code, JSON has
        // example-vendor:vendor-code.
        EXPECT_NE(at_debug.find("vendor-code"), std::string::npos) << at_debug;
        EXPECT_EQ(at_info.find("Warning"), std::string::npos) << at_info;
        EXPECT_EQ(at_info.find("error-severity"), std::string::npos) << at_info;
    }
}

TEST_F(HttpErrors, BodilessRefusalsNameRequestAndCode) {
    struct Case {
        long status;
        const char *reason;
        const char *request;
    } cases[] = {
        {401, "Unauthorized", "GET /restconf/yang-library-version"},
        {404, "Not Found", "GET /restconf/data/ietf-yang-library:modules-state"},
        {405, "Method Not Allowed", "PATCH /restconf/data/ietf-interfaces:interfaces"},
        {412, "Precondition Failed", "PUT /restconf/data/ietf-interfaces:interfaces/interface=eth0"},
        {415, "Unsupported Media Type", "POST /restconf/operations/ietf-netconf:lock"},
        {500, "Internal Server Error", "DELETE /restconf/data/ietf-interfaces:interfaces/interface=a%2Fb"},
    };
    for (const Case &c : cases) {
        // The first row gives "GET /restconf/yang-library-version: HTTP 401 Unauthorized". In the
        // last row the request holds a%2Fb, and the percent sign must reach the log as it stands,
        // neither decoded nor taken as a format directive.
        const std::string line = std::string(c.request) + ": HTTP " + std::to_string(c.status) + " " + c.reason;
        vtest::expect_logged_error(line);
        mgr_rpc_rpy_t *rpy = sort(c.status, c.reason, "", "", c.request);
        // With no body there is nothing to make an error record from, so the refusal shows only in
        // anyerrors and a nonzero res.
        EXPECT_TRUE(dlq_empty(&rpy->errQ));
        EXPECT_TRUE(rpy->anyerrors);
        EXPECT_NE(rpy->res, 0);
        mgr_rpc_free_reply(rpy);
    }
}

}  // namespace
