// Server modes for the client's profile tests: RFC 6470 session notifications and a server
// that offers no ietf-netconf-monitoring (so no <get-schema>), with their options.
//
// main.cpp adds VTS_PROFILE_OPTS to its option table and hands every option it does not
// know to profile_opts_parse; the glue calls profile_opts_session_event at each session's
// start and end.
#pragma once

#include "rpc_result.h"

#include <libyang/libyang.h>

#include <string>

namespace vts {

enum {
    kOptSessionNotifs = 560,
    kOptNoMonitoring,
};

#define VTS_PROFILE_OPTS                                                      \
    {"session-notifs", no_argument, nullptr, vts::kOptSessionNotifs},         \
    {"no-monitoring", no_argument, nullptr, vts::kOptNoMonitoring},

extern const char kProfileOptsUsage[];

// True when 'c' is one of these options.
bool profile_opts_parse(int c);
// --no-monitoring: ietf-netconf-monitoring is not loaded (not in the hello, the YANG
// library or the state data; <get-schema> is an unknown operation).
bool profile_opts_no_monitoring();
// --session-notifs: subscribed sessions get netconf-session-start and -end.
bool profile_opts_session_notifs();
// RFC 6470 termination-reason of libnetconf2's NC_SESSION_TERM_REASON value.
const char *profile_opts_term_reason(int reason);
// An ietf-netconf-notifications netconf-session-start (start true) or netconf-session-end
// tree for session 'who'; reason is the RFC 6470 termination-reason (end only), killed_by
// the killer's id (0: none). The caller owns it; NULL when the module is not there.
lyd_node *profile_opts_session_event(ly_ctx *ctx, bool start, const SessionInfo &who,
                                     const std::string &reason, uint32_t killed_by);

}  // namespace vts
