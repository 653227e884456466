// Server modes of profile_opts.h.

#include "profile_opts.h"

namespace vts {

// Holds the two server modes behind these options and builds the session notifications that one of
// them calls for. profile_opts_parse turns the flags on, and the two getters report them, so
// parsing has to come before any code that asks. profile_opts_session_event reads neither flag:
// the caller decides whether an event is wanted and passes in the reason text, which
// profile_opts_term_reason can supply.
const char kProfileOptsUsage[] =
    "  --session-notifs           send netconf-session-start and netconf-session-end to\n"
    "                             subscribed sessions\n"
    "  --no-monitoring            leave out ietf-netconf-monitoring (no <get-schema>)\n";

namespace {

bool g_session_notifs = false;
bool g_no_monitoring = false;

}  // namespace

// Flags are only ever switched on, so repeating an option changes nothing. False leaves 'c' for
// the caller to handle.
bool profile_opts_parse(int c) {
    switch (c) {
    case kOptSessionNotifs:
        g_session_notifs = true;
        return true;
    case kOptNoMonitoring:
        g_no_monitoring = true;
        return true;
    default:
        return false;
    }
}

bool profile_opts_no_monitoring() { return g_no_monitoring; }

bool profile_opts_session_notifs() { return g_session_notifs; }

const char *profile_opts_term_reason(int reason) {
    // NC_SESSION_TERM_CLOSED .. NC_SESSION_TERM_OTHER, in order.
    static const char *const kReasons[] = {"closed", "killed", "dropped", "timeout", "bad-hello", "other"};
    // Reasons count from 1 and the table from 0: 1 gives "closed", 4 gives "timeout", while 0 or 7
    // falls outside and gives "other".
    return reason >= 1 && reason <= 6 ? kReasons[reason - 1] : "other";
}

lyd_node *profile_opts_session_event(ly_ctx *ctx, bool start, const SessionInfo &who,
                                     const std::string &reason, uint32_t killed_by) {
    const lys_module *nn = ly_ctx_get_module_implemented(ctx, "ietf-netconf-notifications");
    lyd_node *n = nullptr;
    if (!nn || lyd_new_inner(nullptr, nn, start ? "netconf-session-start" : "netconf-session-end", 0,
                             &n) != LY_SUCCESS) {
        return nullptr;
    }
    const std::string sid = std::to_string(who.id);
    // An empty user name becomes "unknown", so the event still carries a username. From here on
    // 'ok' skips the remaining steps after the first failure.
    bool ok = lyd_new_term(n, nullptr, "username", who.user.empty() ? "unknown" : who.user.c_str(), 0,
                           nullptr) == LY_SUCCESS &&
              lyd_new_term(n, nullptr, "session-id", sid.c_str(), 0, nullptr) == LY_SUCCESS;
    if (ok && !who.host.empty()) {
        // Optional: a host that is no IP address is left out.
        (void)lyd_new_term(n, nullptr, "source-host", who.host.c_str(), 0, nullptr);
    }
    // A killer's id of 0 means nobody killed the session, and the leaf is then left out.
    if (ok && !start && killed_by != 0) {
        ok = lyd_new_term(n, nullptr, "killed-by", std::to_string(killed_by).c_str(), 0, nullptr) ==
             LY_SUCCESS;
    }
    if (ok && !start) {
        ok = lyd_new_term(n, nullptr, "termination-reason", reason.c_str(), 0, nullptr) == LY_SUCCESS;
    }
    // Freeing the top node also frees the leaves attached so far, so the caller gets a complete
    // event or nothing.
    if (!ok) {
        lyd_free_tree(n);
        return nullptr;
    }
    return n;
}

}  // namespace vts
