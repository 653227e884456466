// The response handler registry: every registration sees every reply in order, one
// unregister removes the first match only, a failing callback does not stop the others,
// and the init and cleanup hooks run as a host set them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pemb/tessor_register_rsp.h"
#include "test_support/log_check.h"

namespace {

std::vector<std::string> calls;

status_t record_a(server_cb_t_ *, session_cb_t_ *, const xmlChar *addr, const xmlChar *sname,
                  response_type_t type, const xmlChar *rname, val_value_t_ *, val_value_t_ *,
                  void *cookie) {
    calls.push_back(std::string("a:") + static_cast<const char *>(cookie) + ":" +
                    reinterpret_cast<const char *>(addr) + ":" +
                    reinterpret_cast<const char *>(sname) + ":" + std::to_string(type) + ":" +
                    reinterpret_cast<const char *>(rname));
    return STATUS_OK;
}

status_t failing(server_cb_t_ *, session_cb_t_ *, const xmlChar *, const xmlChar *,
                 response_type_t, const xmlChar *, val_value_t_ *, val_value_t_ *, void *) {
    calls.push_back("fail");
    return STATUS_OPERATION_FAILED;
}

int init_runs = 0;
int cleanup_runs = 0;
status_t init_ok() {
    ++init_runs;
    return STATUS_OK;
}
status_t init_fails() {
    ++init_runs;
    return STATUS_RESOURCE_DENIED;
}
void cleanup_hook() { ++cleanup_runs; }

class RspRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        pemb_rsp_register_cleanup();
        rsp_reg_init();
        calls.clear();
        init_runs = cleanup_runs = 0;
    }
    void TearDown() override {
        pemb_rsp_register_cleanup();
        rsp_reg_init();
    }
};

TEST_F(RspRegistry, EveryRegistrationSeesEveryReply) {
    ASSERT_EQ(call_pemb_rsp_register_init(), STATUS_OK);
    EXPECT_FALSE(check_registered_rsp_handler(nullptr, nullptr, RESPONSE_TYPE_OK, X("get"),
                                              nullptr, nullptr));
    char one[] = "1", two[] = "2", three[] = "3";
    ASSERT_EQ(pemb_rsp_register_callback(0, nullptr, record_a, one), STATUS_OK);
    ASSERT_EQ(pemb_rsp_register_callback(7, X("named"), failing, nullptr), STATUS_OK);
    ASSERT_EQ(pemb_rsp_register_callback(0, X("other"), record_a, two), STATUS_OK);
    ASSERT_EQ(pemb_rsp_register_callback(0, nullptr, record_a, three), STATUS_OK);

    vtest::expect_logged_error("rsp handler function failed");
    EXPECT_TRUE(check_registered_rsp_handler(nullptr, nullptr, RESPONSE_TYPE_DATA, X("get"),
                                             nullptr, nullptr));
    EXPECT_EQ(calls, (std::vector<std::string>{"a:1:none:none:4:get", "fail",
                                               "a:2:none:none:4:get", "a:3:none:none:4:get"}));

    // One unregister removes the first registration of the callback only.
    calls.clear();
    pemb_rsp_unregister_callback(record_a);
    pemb_rsp_unregister_callback(failing);
    pemb_rsp_unregister_callback(failing);   // none left: nothing happens
    EXPECT_TRUE(check_registered_rsp_handler(nullptr, nullptr, RESPONSE_TYPE_ERROR, X("lock"),
                                             nullptr, nullptr));
    EXPECT_EQ(calls, (std::vector<std::string>{"a:2:none:none:5:lock", "a:3:none:none:5:lock"}));
}

TEST_F(RspRegistry, InitHookRunsOnceAndCleanupHookUnlessSkipped) {
    // Without a hook: 0, and the init status keeps its value.
    EXPECT_EQ(call_pemb_rsp_register_init(), STATUS_OK);
    EXPECT_EQ(get_pemb_rsp_reg_cb()->init_res, STATUS_SKIPPED);
    // A second start-up finds the registry there: 0, nothing run again.
    EXPECT_EQ(call_pemb_rsp_register_init(), STATUS_OK);
    pemb_rsp_register_cleanup();

    rsp_reg_init();
    get_pemb_rsp_reg_cb()->init_fn = init_fails;
    get_pemb_rsp_reg_cb()->cleanup_fn = cleanup_hook;
    vtest::expect_logged_error("init function failed");
    EXPECT_EQ(call_pemb_rsp_register_init(), STATUS_RESOURCE_DENIED);
    EXPECT_EQ(get_pemb_rsp_reg_cb()->init_res, STATUS_RESOURCE_DENIED);
    pemb_rsp_register_cleanup();
    EXPECT_EQ(cleanup_runs, 1);
    pemb_rsp_register_cleanup();   // not initialised any more: no second run
    EXPECT_EQ(cleanup_runs, 1);

    rsp_reg_init();
    get_pemb_rsp_reg_cb()->init_fn = init_ok;
    get_pemb_rsp_reg_cb()->cleanup_fn = cleanup_hook;
    get_pemb_rsp_reg_cb()->skip_cleanup = true;
    EXPECT_EQ(call_pemb_rsp_register_init(), STATUS_OK);
    EXPECT_EQ(call_pemb_rsp_register_init(), STATUS_OK);
    EXPECT_EQ(init_runs, 2);   // once per start-up: the failing one and this one
    pemb_rsp_register_cleanup();
    EXPECT_EQ(cleanup_runs, 1);
}

// Callbacks that change the registry while the walk calls them: what each does is in its
// cookie, so one callback serves every case.
struct change_t {
    const char *name;
    void (*change)();   // run inside the callback (may be null)
};

status_t changing(server_cb_t_ *, session_cb_t_ *, const xmlChar *, const xmlChar *,
                  response_type_t, const xmlChar *, val_value_t_ *, val_value_t_ *, void *cookie) {
    const auto *c = static_cast<const change_t *>(cookie);
    calls.push_back(c->name);
    if (c->change != nullptr) c->change();
    return STATUS_OK;
}
status_t later(server_cb_t_ *, session_cb_t_ *, const xmlChar *, const xmlChar *,
               response_type_t, const xmlChar *, val_value_t_ *, val_value_t_ *, void *) {
    calls.push_back("later");
    return STATUS_OK;
}
status_t added(server_cb_t_ *, session_cb_t_ *, const xmlChar *, const xmlChar *,
               response_type_t, const xmlChar *, val_value_t_ *, val_value_t_ *, void *) {
    calls.push_back("added");
    return STATUS_OK;
}

TEST_F(RspRegistry, CallbacksMayChangeTheRegistryDuringTheWalk) {
    static const change_t drop_later = {"drop-later", [] { pemb_rsp_unregister_callback(later); }};
    static const change_t drop_self = {"drop-self", [] {
                                           pemb_rsp_unregister_callback(changing);
                                           pemb_rsp_unregister_callback(later);
                                       }};
    static const change_t add = {"add", [] {
                                     (void)pemb_rsp_register_callback(0, nullptr, added, nullptr);
                                 }};
    static const change_t stop = {"cleanup", [] { pemb_rsp_register_cleanup(); }};
    struct Case {
        const change_t *first;
        std::vector<std::string> walk1, walk2;
    } cases[] = {
        // The record after the caller is freed while the walk stands before it.
        {&drop_later, {"drop-later"}, {"drop-later"}},
        {&drop_self, {"drop-self"}, {}},
        // A registration made by a callback sees the next reply, not this one.
        {&add, {"add", "later"}, {"add", "later", "added"}},
        // A cleanup from a callback: nobody after it is called, and all is freed.
        {&stop, {"cleanup"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first->name);
        pemb_rsp_register_cleanup();
        rsp_reg_init();
        ASSERT_EQ(call_pemb_rsp_register_init(), STATUS_OK);
        ASSERT_EQ(pemb_rsp_register_callback(0, nullptr, changing, const_cast<change_t *>(c.first)),
                  STATUS_OK);
        ASSERT_EQ(pemb_rsp_register_callback(0, nullptr, later, nullptr), STATUS_OK);
        calls.clear();
        EXPECT_TRUE(check_registered_rsp_handler(nullptr, nullptr, RESPONSE_TYPE_OK, X("get"),
                                                 nullptr, nullptr));
        EXPECT_EQ(calls, c.walk1);
        calls.clear();
        (void)check_registered_rsp_handler(nullptr, nullptr, RESPONSE_TYPE_OK, X("get"), nullptr,
                                           nullptr);
        EXPECT_EQ(calls, c.walk2);
    }
}

TEST_F(RspRegistry, ARegistrationBeforeStartUpLeavesTheInitHookToIt) {
    get_pemb_rsp_reg_cb()->init_fn = init_ok;
    char one[] = "1";
    ASSERT_EQ(pemb_rsp_register_callback(0, nullptr, record_a, one), STATUS_OK);
    EXPECT_EQ(init_runs, 0);
    EXPECT_EQ(call_pemb_rsp_register_init(), STATUS_OK);
    EXPECT_EQ(init_runs, 1);
    EXPECT_EQ(get_pemb_rsp_reg_cb()->init_res, STATUS_OK);
    // Once per start-up; the early registration is kept.
    EXPECT_EQ(call_pemb_rsp_register_init(), STATUS_OK);
    EXPECT_EQ(init_runs, 1);
    EXPECT_TRUE(check_registered_rsp_handler(nullptr, nullptr, RESPONSE_TYPE_OK, X("get"),
                                             nullptr, nullptr));
    EXPECT_EQ(calls, (std::vector<std::string>{"a:1:none:none:3:get"}));
}

}  // namespace
