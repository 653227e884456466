// Server modes of more_opts.h.

#include "more_opts.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vts {

// main prints this after its own usage text, both for --help and for a bad command line.
const char kMoreOptsUsage[] =
    "  --lock-hold DS:SECONDS     DS (running, candidate, startup) reads as locked by another\n"
    "                             session for SECONDS from the first <lock> of it\n"
    "  --lock-refuse DS:TAG       every <lock> of DS gets an rpc-error with error-tag TAG\n"
    "  --no-candidate             no candidate datastore (:candidate not offered)\n"
    "  --no-startup               no distinct startup datastore (:startup not offered)\n"
    "  --get-bulk                 offer harvane-getbulk (get-bulk paging)\n"
    "  --actions                  offer velorin-ops (an action under a list entry)\n"
    "  --checks                   offer velorin-checks (a must on input, a mandatory output\n"
    "                             leaf; every call answered with <ok/>)\n"
    "  --sid-data                 offer harvane-yang-cbor (a fixed table of SID items)\n"
    "  --no-validate              no validate feature (:validate not offered)\n"
    "  --test-then-set-only       an <edit-config> test-option other than test-then-set gets\n"
    "                             operation-not-supported\n"
    "  --validate-at-commit       edits of the candidate are not validated; <commit> and\n"
    "                             <validate> refuse an invalid candidate\n"
    "  --discard-honors-running-lock  <discard-changes> gets in-use while another session\n"
    "                             holds the lock on running\n";

namespace {

using Clock = std::chrono::steady_clock;

// The test behaviour for <lock> on one datastore. 'until' has a meaning only once 'started' is
// set, which happens at the first lock attempt and not at program start.
struct LockFault {
    bool hold = false;
    int hold_seconds = 0;
    bool started = false;
    Clock::time_point until;
    std::string refuse_tag;  // empty: none
};

// Guards the lock faults while requests are handled. more_opts_parse writes without it, so parsing
// has to be finished before the server runs; the same goes for the plain flags below.
std::mutex g_mu;
// Indexed by the numeric value of Ds, so the size must match the three names in parse_ds.
LockFault g_faults[3];
bool g_no_candidate = false;
bool g_no_startup = false;
bool g_getbulk = false;
bool g_actions = false;
bool g_sid_data = false;
bool g_checks = false;
bool g_no_validate = false;
bool g_test_then_set_only = false;
bool g_validate_at_commit = false;
bool g_discard_honors_running_lock = false;

// The position in kNames is cast straight to Ds, so the names must keep the order of the
// enumerators. *ds is left alone for an unknown name.
bool parse_ds(const std::string &name, Ds *ds) {
    static const char *const kNames[] = {"running", "candidate", "startup"};
    for (int i = 0; i < 3; ++i) {
        if (name == kNames[i]) {
            *ds = static_cast<Ds>(i);
            return true;
        }
    }
    return false;
}

// "DS:REST" split at the first colon.
bool split(const char *arg, Ds *ds, std::string *rest) {
    // "candidate:5" gives candidate and "5". A missing colon or nothing behind it fails here, and
    // ":5" fails in parse_ds because the name is empty.
    const char *colon = std::strchr(arg, ':');
    if (!colon || !colon[1]) {
        return false;
    }
    *rest = colon + 1;
    return parse_ds(std::string(arg, static_cast<size_t>(colon - arg)), ds);
}

}  // namespace

// Returns true when the option belongs to this group, even if its value is wrong; *bad carries
// that second answer. On false *bad is untouched, so main can offer the code to the next parser.
bool more_opts_parse(int c, const char *arg, bool *bad) {
    Ds ds = Ds::running;
    std::string rest;
    switch (c) {
    case kOptLockHold: {
        char *end = nullptr;
        *bad = !split(arg, &ds, &rest);
        // 'end' stays null when the split failed, so the check after this line must test *bad
        // before it reads *end. "running:30" passes; "running:30s" and "running:3601" are refused.
        long secs = *bad ? 0 : std::strtol(rest.c_str(), &end, 10);
        *bad = *bad || *end || secs < 0 || secs > 3600;
        g_faults[static_cast<int>(ds)].hold = !*bad;
        g_faults[static_cast<int>(ds)].hold_seconds = static_cast<int>(secs);
        return true;
    }
    case kOptLockRefuse:
        *bad = !split(arg, &ds, &rest);
        // The tag is taken as given, without a check against the known error-tags, so a test can
        // make the server send an unusual one.
        g_faults[static_cast<int>(ds)].refuse_tag = *bad ? "" : rest;
        return true;
    case kOptNoCandidate:
        g_no_candidate = true;
        *bad = false;
        return true;
    case kOptNoStartup:
        g_no_startup = true;
        *bad = false;
        return true;
    case kOptGetBulk:
        g_getbulk = true;
        *bad = false;
        return true;
    case kOptActions:
        g_actions = true;
        *bad = false;
        return true;
    case kOptChecks:
        g_checks = true;
        *bad = false;
        return true;
    case kOptSidData:
        g_sid_data = true;
        *bad = false;
        return true;
    case kOptNoValidate:
        g_no_validate = true;
        *bad = false;
        return true;
    case kOptTestThenSetOnly:
        g_test_then_set_only = true;
        *bad = false;
        return true;
    case kOptValidateAtCommit:
        g_validate_at_commit = true;
        *bad = false;
        return true;
    case kOptDiscardHonorsRunningLock:
        g_discard_honors_running_lock = true;
        *bad = false;
        return true;
    default:
        return false;
    }
}

// Drops the switched-off features from the list. The null entry must pass through, since it ends
// the array for libyang.
void more_opts_features(std::vector<const char *> *features) {
    std::vector<const char *> kept;
    for (const char *f : *features) {
        if (f && ((g_no_candidate && !std::strcmp(f, "candidate")) ||
                  (g_no_startup && !std::strcmp(f, "startup")) ||
                  (g_no_validate && !std::strcmp(f, "validate")))) {
            continue;
        }
        kept.push_back(f);
    }
    *features = kept;
}

// The names are string literals, so the pointers stay valid after the vector is gone.
std::vector<const char *> more_opts_modules() {
    std::vector<const char *> names;
    if (g_getbulk) {
        names.push_back("harvane-getbulk");
    }
    if (g_actions) {
        names.push_back("velorin-ops");
    }
    if (g_checks) {
        names.push_back("velorin-checks");
    }
    if (g_sid_data) {
        names.push_back("harvane-yang-cbor");
    }
    return names;
}

bool more_opts_test_option_fault(const char *test_option, RpcResult *out) {
    // A null test_option, meaning that the request gave none, is let through like an explicit
    // test-then-set. *out is filled only when the result is true.
    if (!g_test_then_set_only || !test_option || !std::strcmp(test_option, "test-then-set")) {
        return false;
    }
    // The bare refusal such a server sends: no message, no error-info.
    RpcError e;
    e.tag = "operation-not-supported";
    e.type = "protocol";
    *out = RpcResult::fail(RpcErrors{e});
    return true;
}

bool more_opts_validate_at_commit() { return g_validate_at_commit; }

bool more_opts_discard_honors_running_lock() { return g_discard_honors_running_lock; }

// Returns true with the error in *out when the lock must be refused, and false when normal locking
// should go on. A refusal tag wins over a hold set for the same datastore.
bool more_opts_lock_fault(Ds ds, RpcResult *out) {
    std::lock_guard<std::mutex> g(g_mu);
    LockFault &f = g_faults[static_cast<int>(ds)];
    if (!f.refuse_tag.empty()) {
        *out = RpcResult::fail(f.refuse_tag, "The lock is refused by the server's test mode.", "protocol");
        return true;
    }
    if (!f.hold) {
        return false;
    }
    const Clock::time_point now = Clock::now();
    // The first attempt starts the clock, and it is never restarted. With a hold of 3 seconds,
    // attempts at 0 and 2 seconds are denied and one at 3 seconds goes through; a hold of 0 denies
    // nothing.
    if (!f.started) {
        f.started = true;
        f.until = now + std::chrono::seconds(f.hold_seconds);
    }
    if (now >= f.until) {
        return false;
    }
    RpcError e;
    e.tag = "lock-denied";
    e.type = "protocol";
    e.message = "The datastore is locked by another session.";
    // In a lock-denied error, session-id 0 says that the holder is not a NETCONF session, so a
    // client finds no session it could kill.
    e.session_id = 0;
    *out = RpcResult::fail(RpcErrors{e});
    return true;
}

}  // namespace vts
