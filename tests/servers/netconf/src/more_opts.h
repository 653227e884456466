// Server modes for the client's lock, save, walk and subscription tests: datastores the
// server leaves out, locks it holds for a while or refuses, and their command-line options.
//
// main.cpp adds VTS_MORE_OPTS to its option table and hands every option it does not know
// to more_opts_parse.
#pragma once

#include "rpc_result.h"
#include "store.h"

#include <string>
#include <vector>

namespace vts {

enum {
    kOptLockHold = 500,
    kOptLockRefuse,
    kOptNoCandidate,
    kOptNoStartup,
    kOptGetBulk,
    kOptActions,
    kOptChecks,
    kOptSidData,
    kOptNoValidate,
    kOptTestThenSetOnly,
    kOptValidateAtCommit,
    kOptDiscardHonorsRunningLock,
};

#define VTS_MORE_OPTS                                                  \
    {"lock-hold", required_argument, nullptr, vts::kOptLockHold},      \
    {"lock-refuse", required_argument, nullptr, vts::kOptLockRefuse},  \
    {"no-candidate", no_argument, nullptr, vts::kOptNoCandidate},      \
    {"no-startup", no_argument, nullptr, vts::kOptNoStartup},          \
    {"get-bulk", no_argument, nullptr, vts::kOptGetBulk},              \
    {"actions", no_argument, nullptr, vts::kOptActions},               \
    {"checks", no_argument, nullptr, vts::kOptChecks},                \
    {"sid-data", no_argument, nullptr, vts::kOptSidData},              \
    {"no-validate", no_argument, nullptr, vts::kOptNoValidate},        \
    {"test-then-set-only", no_argument, nullptr, vts::kOptTestThenSetOnly}, \
    {"validate-at-commit", no_argument, nullptr, vts::kOptValidateAtCommit}, \
    {"discard-honors-running-lock", no_argument, nullptr, vts::kOptDiscardHonorsRunningLock},

extern const char kMoreOptsUsage[];

// True when 'c' is one of these options; *bad tells whether its argument was wrong.
bool more_opts_parse(int c, const char *arg, bool *bad);
// Leaves the candidate, startup and validate features out of ietf-netconf's list when asked.
void more_opts_features(std::vector<const char *> *features);
// Modules the modes add to the server's (--get-bulk, --actions, --checks, --sid-data).
std::vector<const char *> more_opts_modules();
// An <edit-config> test-option the server refuses (--test-then-set-only: every value but
// test-then-set, as some servers do); false when the edit goes on.
bool more_opts_test_option_fault(const char *test_option, RpcResult *out);
// A lock of 'ds' the options answer themselves (held by someone else, or refused);
// false when the store decides.
bool more_opts_lock_fault(Ds ds, RpcResult *out);
// --validate-at-commit: edits of the candidate are taken without validation, so that
// <commit> (or <validate>) is what refuses an invalid candidate, as many servers do.
bool more_opts_validate_at_commit();
// --discard-honors-running-lock: <discard-changes> is refused while another session holds
// running's lock, as servers do that copy running into the candidate under that lock.
bool more_opts_discard_honors_running_lock();

}  // namespace vts
