// The lock machine against the NETCONF test server's lock modes (a datastore held by
// someone else for a while, or refused with another error): one request at a time, the
// right order, retries, the time-out and the clean-up, and what stays held at the end.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "pemb/tessor_autolock.h"
#include "pemb/tessor_lookup.h"
#include "qorv/obj.h"
#include "sessions_fixture.h"

namespace {


class AutoLock : public stest::SessionsTest {
protected:
    void start(const std::vector<std::string> &modes) {
        ASSERT_NO_FATAL_FAILURE(start_logged_server(modes));
        ASSERT_NE(open_session(), nullptr);
    }

    // Runs a command handler of module tessor with the text after its name.
    status_t run(const char *name, const std::string &parms) {
        obj_template_t *rpc = obj_find_template_top(get_tessor_mod(), nullptr, X(name));
        EXPECT_NE(rpc, nullptr) << name;
        const std::string line = std::string(name) + " " + parms;
        const uint32_t len = static_cast<uint32_t>(std::strlen(name));
        return std::strcmp(name, "get-locks") == 0
                   ? do_get_locks(server_cb_, session_cb_, rpc, X(line.c_str()), len)
                   : do_release_locks(server_cb_, session_cb_, rpc, X(line.c_str()), len);
    }

    // The datastores of each <lock> (or <unlock>) the server received, in order.
    std::vector<std::string> sent(const char *op) const {
        const std::string text = requests();
        std::regex re(std::string("<") + op + R"((?:\s[^>]*)?>\s*<target>\s*<(running|candidate|startup)\s*/>)");
        std::vector<std::string> out;
        for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
            out.push_back((*it)[1].str());
        }
        return out;
    }

    bool settled() const {
        return session_cb_->state == MGR_STATE_READY &&
               session_cb_->command_mode == CMD_MODE_NONE;
    }

};

struct LockCase {
    const char *name;
    std::vector<std::string> modes;
    const char *parms;
    std::vector<std::string> errors;    // logged errors
    bool active;                        // a held lock set at the end
    std::vector<std::string> unlocked;  // <unlock> sent by the clean-up
    size_t candidate_attempts;          // at least
};

// Test listings show the case by its name, not as the record's bytes.
void PrintTo(const LockCase &c, std::ostream *os) { *os << c.name; }

class AutoLockCases : public AutoLock, public ::testing::WithParamInterface<LockCase> {};

TEST_P(AutoLockCases, RunEndsAsItMust) {
    const LockCase &c = GetParam();
    start(c.modes);
    if (HasFatalFailure()) {
        return;
    }
    for (const std::string &e : c.errors) {
        vtest::expect_logged_error(e);
    }
    ASSERT_EQ(run("get-locks", c.parms), STATUS_OK);
    // Exactly one request is outstanding while the run goes on.
    ASSERT_TRUE(run_until([&] {
        size_t outstanding = 0;
        for (const lock_cb_t &lc : session_cb_->lock_cb) {
            outstanding += lc.lock_state == LOCK_STATE_REQUEST_SENT ||
                           lc.lock_state == LOCK_STATE_RELEASE_SENT;
        }
        EXPECT_LE(outstanding, 1u);
        return settled();
    }, 60000));
    EXPECT_EQ(session_cb_->locks_active, c.active);
    const std::vector<std::string> locks = sent("lock");
    ASSERT_FALSE(locks.empty());
    EXPECT_EQ(locks.front(), "running");
    EXPECT_GE(static_cast<size_t>(std::count(locks.begin(), locks.end(), "candidate")),
              c.candidate_attempts);
    EXPECT_EQ(sent("unlock"), c.unlocked);
    if (c.active) {
        for (const lock_cb_t &lc : session_cb_->lock_cb) {
            EXPECT_EQ(lc.lock_state, LOCK_STATE_LOCKED) << lc.config_name;
        }
        // release-locks gives them back in the same order and ends the set.
        ASSERT_EQ(run("release-locks", ""), STATUS_OK);
        ASSERT_TRUE(run_until([&] { return settled() && !session_cb_->locks_active; }));
        EXPECT_EQ(sent("unlock"), (std::vector<std::string>{"running", "candidate", "startup"}));
    } else {
        for (const lock_cb_t &lc : session_cb_->lock_cb) {
            EXPECT_FALSE(lc.lock_used) << lc.config_name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AutoLockCases,
    ::testing::Values(
        LockCase{"free", {}, "", {}, true, {}, 1},
        LockCase{"held_then_free", {"--lock-hold", "candidate:1"}, "retry-interval=1", {},
                 true, {}, 2},
        // The time-out leaves room for a retry after a late first attempt on a busy
        // machine.
        LockCase{"held_past_timeout", {"--lock-hold", "candidate:600"},
                 "retry-interval=1 lock-timeout=5", {"get-locks timeout"}, false,
                 {"running", "startup"}, 2},
        LockCase{"refused_fatal", {"--lock-refuse", "candidate:access-denied"},
                 "lock-timeout=0", {"fatal error getting lock on the candidate",
                                    "starting cleanup"},
                 false, {"running"}, 1},
        LockCase{"refused_fatal_no_cleanup", {"--lock-refuse", "candidate:access-denied"},
                 "lock-timeout=0 cleanup=false",
                 {"fatal error getting lock on the candidate", "starting cleanup"}, false, {},
                 1},
        LockCase{"running_refused", {"--lock-refuse", "running:in-use"}, "",
                 {"fatal error getting lock on the running", "starting cleanup"}, false, {},
                 0}),
    [](const ::testing::TestParamInfo<LockCase> &info) { return std::string(info.param.name); });

TEST_F(AutoLock, RefusalsThatSendNothing) {
    start({});
    if (HasFatalFailure()) {
        return;
    }
    vtest::expect_logged_error("locks are not active");
    EXPECT_EQ(run("release-locks", ""), STATUS_OPERATION_FAILED);
    // Bad input runs nothing: neither the old values nor the defaults.
    vtest::expect_logged_error("invalid value 'soon' for parameter 'lock-timeout'");
    vtest::expect_logged_error("Error in the parameters for 'get-locks' command");
    EXPECT_NE(run("get-locks", "lock-timeout=soon"), STATUS_OK);
    EXPECT_FALSE(session_cb_->locks_active);
    ASSERT_EQ(run("get-locks", ""), STATUS_OK);
    ASSERT_TRUE(run_until([&] { return settled(); }));
    vtest::expect_logged_error("locks are already active");
    EXPECT_EQ(run("get-locks", ""), STATUS_OPERATION_FAILED);
    EXPECT_EQ(sent("lock").size(), 3u);
}

}  // namespace
