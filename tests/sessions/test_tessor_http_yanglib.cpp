// The RESTCONF bring-up's YANG-library exchange, reply by reply: the version decides
// which library is asked first, a library that is missing, refused or empty makes it ask
// the other, neither gives the warning and local modules, and refused credentials end
// the bring-up with one line naming the request, the status and the server's message.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mgr/mgr.h"
#include "pemb/tessor_http.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_yanglib_convert.h"
#include "qorv/rpc_err.h"
#include "qorv/val.h"
#include "qorv/xml_val.h"
#include "sessions_fixture.h"
#include "test_support/log_check.h"

namespace stest {
namespace {

using HttpYangLib = SessionsTest;

// One server reply: status, and either the version text, an error-message, or an empty
// modules-state (status 200 without those: a library naming no module).
struct Answer {
    uint16_t status;
    const char *version;   // a yang-library-version reply's text
    const char *message;   // an error body's error-message
};

mgr_rpc_rpy_t *make_reply(const Answer &a) {
    auto *rpy = static_cast<mgr_rpc_rpy_t *>(std::calloc(1, sizeof(mgr_rpc_rpy_t)));
    dlq_createSQue(&rpy->errQ);
    rpy->http_status = a.status;
    const bool ok = a.status >= 200 && a.status < 300;
    rpy->kind = ok ? MGR_RPY_DATA : MGR_RPY_ERROR;
    rpy->anyerrors = !ok;
    if (ok && a.version != nullptr) {
        rpy->reply = xml_val_new_cstring(X("yang-library-version"), 0, X(a.version));
    } else if (ok) {
        rpy->reply = xml_val_new_struct(X("modules-state"), 0);
        val_add_child(xml_val_new_cstring(X("module-set-id"), 0, X("1")), rpy->reply);
    }
    if (a.message != nullptr) {
        rpc_err_rec_t *err = rpc_err_new_record();
        err->error_message = reinterpret_cast<xmlChar *>(strdup(a.message));
        dlq_enque(err, &rpy->errQ);
    }
    return rpy;
}

TEST_F(HttpYangLib, EachReplyDecidesTheNextStep) {
    constexpr uint32_t k8525 = YANGLIB_FL_NEXT_8525;
    constexpr uint32_t k7895 = YANGLIB_FL_NEXT_7895;
    constexpr uint32_t kNone = YANGLIB_FL_NONE;
    struct Case {
        const char *what;
        std::vector<Answer> answers;
        uint32_t last;   // what is due (or none) after the last answer
    } cases[] = {
        {"1.1 library offered", {{200, "2019-01-04", nullptr}}, k8525},
        {"a later version", {{200, "2020-02-02", nullptr}}, k8525},
        {"1.0 library offered", {{200, "2016-06-21", nullptr}}, k7895},
        {"no version resource", {{404, nullptr, nullptr}}, k7895},
        {"1.1 without its library", {{200, "2019-01-04", nullptr}, {404, nullptr, nullptr}}, k7895},
        {"1.0 with an empty list", {{200, "2016-06-21", nullptr}, {200, nullptr, nullptr}}, k8525},
        {"neither library",
         {{404, nullptr, nullptr}, {400, nullptr, "Unknown resource."}, {404, nullptr, nullptr}},
         kNone},
    };
    ses_cb_t scb{};   // no RESTCONF session: the next request is marked, never sent
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        session_cb_t *session = new_session_cb(nullptr, nullptr);
        ASSERT_NE(session, nullptr);
        session->yanglib_flags = YANGLIB_FL_VERSION_ASKED;
        mgr_rpc_req_t req{};
        req.method = MGR_HTTP_METHOD_GET;
        for (size_t i = 0; i < c.answers.size(); ++i) {
            if (i > 0) {
                ASSERT_TRUE(http_yanglib_request_due(session));
                EXPECT_EQ(send_http_yanglib_request(session, &scb), STATUS_OPERATION_FAILED);
            }
            if ((c.last & kNone) != 0 && i + 1 == c.answers.size()) {
                vtest::clear_logged_text();
            }
            mgr_rpc_rpy_t *rpy = make_reply(c.answers[i]);
            EXPECT_EQ(process_http_yanglib_reply(session, &scb, &req, rpy), STATUS_OK);
            mgr_rpc_free_reply(rpy);
        }
        const uint32_t due = session->yanglib_flags & (k8525 | k7895 | kNone);
        EXPECT_EQ(due, c.last) << std::hex << session->yanglib_flags;
        EXPECT_EQ(http_yanglib_request_due(session), c.last != kNone);
        if (c.last == kNone) {
            EXPECT_NE(vtest::logged_text().find(
                          "Warning: server reports no YANG library; using local modules"),
                      std::string::npos)
                << vtest::logged_text();
        }
        free_session_cb(session);
    }
}

TEST_F(HttpYangLib, RefusedCredentialsEndTheBringUpInOneLine) {
    struct Case {
        uint32_t flags;   // where the exchange stands
        const char *uri;
        Answer answer;
        const char *line;
    } cases[] = {
        {YANGLIB_FL_VERSION_ASKED, "/restconf/yang-library-version", {401, nullptr, nullptr},
         "RESTCONF session not established: GET /restconf/yang-library-version: HTTP 401"},
        {YANGLIB_FL_ASKED_8525 | YANGLIB_FL_TRIED_8525, "/restconf/data/ietf-yang-library:yang-library",
         {403, nullptr, "Access to the library is denied."},
         "RESTCONF session not established: GET /restconf/data/ietf-yang-library:yang-library: "
         "HTTP 403: Access to the library is denied."},
    };
    ses_cb_t scb{};
    for (const Case &c : cases) {
        session_cb_t *session = new_session_cb(nullptr, nullptr);
        ASSERT_NE(session, nullptr);
        session->yanglib_flags = c.flags;
        mgr_rpc_req_t req{};
        req.method = MGR_HTTP_METHOD_GET;
        req.uri = reinterpret_cast<xmlChar *>(strdup(c.uri));
        vtest::expect_logged_error(c.line);
        mgr_rpc_rpy_t *rpy = make_reply(c.answer);
        EXPECT_EQ(process_http_yanglib_reply(session, &scb, &req, rpy), STATUS_ACCESS_DENIED);
        EXPECT_FALSE(http_yanglib_request_due(session));
        mgr_rpc_free_reply(rpy);
        free(req.uri);
        free_session_cb(session);
    }
}

}  // namespace
}  // namespace stest
