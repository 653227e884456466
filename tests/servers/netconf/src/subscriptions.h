// Subscriptions of the test server beyond RFC 5277's create-subscription: RFC 8639
// establish-subscription and delete-subscription on the NETCONF stream, RFC 8641 datastore
// subscriptions (periodic push-update, on-change push-change-update after edits), and
// harvane-system:cancel-subscription ending a create-subscription.
//
// --subscribed-notifications offers ietf-subscribed-notifications and ietf-yang-push with
// on-change; --no-on-change the same without on-change. Without either the server stays
// RFC 5277 only. --own-create-subscription offers create-subscription of velorin-events (a
// namespace of its own, as some servers define it) instead of the RFC 5277 one. main.cpp
// adds VTS_SUB_OPTS to its option table and loads sub_opts_modules().
#pragma once

#include <libyang/libyang.h>

#include <string>
#include <vector>

namespace vts {

enum {
    kOptSubNotif = 600,
    kOptNoOnChange,
    kOptOwnCreateSub,
};

#define VTS_SUB_OPTS                                                                   \
    {"subscribed-notifications", no_argument, nullptr, vts::kOptSubNotif},             \
    {"no-on-change", no_argument, nullptr, vts::kOptNoOnChange},                       \
    {"own-create-subscription", no_argument, nullptr, vts::kOptOwnCreateSub},

extern const char kSubOptsUsage[];

// True when 'c' is one of these options.
bool sub_opts_parse(int c);

struct SubModule {
    std::string name;
    std::vector<const char *> features;  // ends with nullptr
};
// The modules the mode adds, with their features.
std::vector<SubModule> sub_opts_modules();
// True when the RFC 5277 modules (notifications, nc-notifications) are not to be loaded.
bool sub_opts_without_rfc5277();

// One notification due for one session: the tree is owned by the receiver.
struct DueNotif {
    uint32_t sid = 0;
    lyd_node *tree = nullptr;
};

}  // namespace vts
