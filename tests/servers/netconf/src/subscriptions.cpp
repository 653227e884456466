// Subscriptions of subscriptions.h: the mode's options and modules, and the operations.

#include "subscriptions.h"

#include "ops.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <map>
#include <set>

namespace vts {

// Turns command-line options into a set of modules to load, then serves subscriptions from one
// in-memory table that the operations, the edit hooks and the timer share. Establishing adds an
// entry under a fresh id; deleting it or losing the session removes it. Periodic entries are
// served by subscriptions_tick, which returns the due trees to its caller, while on-change entries
// are served by the pair subscriptions_before and subscriptions_after, called around an edit with
// the text of the first passed to the second. The options have to be parsed before
// sub_opts_modules is asked, since it reads the flags they set.
const char kSubOptsUsage[] =
    "  --subscribed-notifications offer RFC 8639 establish-subscription and RFC 8641\n"
    "                             datastore subscriptions (periodic and on-change)\n"
    "  --no-on-change             the same without the on-change feature\n"
    "  --own-create-subscription  create-subscription of velorin-events (a namespace of its\n"
    "                             own) instead of the RFC 5277 one, which is not offered\n";

namespace {

using Clock = std::chrono::steady_clock;

bool g_sub_notif = false;
// Starts true and is only ever cleared, so --no-on-change wins whatever the order of the options.
bool g_on_change = true;
bool g_own_create_sub = false;

constexpr const char *kSn = "ietf-subscribed-notifications";
constexpr const char *kYp = "ietf-yang-push";

// Filters the server knows by name: a stream filter and a datastore selection filter.
const std::map<std::string, std::string> kStreamFilters = {
    {"test-events", "/velorin-test:test-event"},
};
const std::map<std::string, std::string> kSelectionFilters = {
    {"interfaces", "/ietf-interfaces:interfaces"},
};

// One established subscription. A stream entry has datastore false and is skipped by both push
// paths, which look at datastore entries alone.
struct Sub {
    uint32_t sid = 0;
    bool datastore = false;
    std::string xpath;      // selection ("" = the whole datastore)
    bool on_change = false;
    // Centiseconds, as in the YANG model; it is multiplied by 10 wherever a time in milliseconds
    // is needed.
    uint32_t period_cs = 0;
    // Earliest time of the next periodic push; subscriptions_tick moves it forward.
    Clock::time_point next;
};

std::map<uint32_t, Sub> g_subs;  // by subscription id; guarded by Ops' lock
// Ids start at 1, which leaves 0 free to stand for a missing id in delete_subscription.
uint32_t g_next_id = 1;

// The error RFC 8639 describes: error-tag and the identity as error-app-tag.
RpcResult sn_error(const std::string &tag, const std::string &identity, const std::string &message) {
    RpcError e;
    e.tag = tag;
    e.type = "application";
    // The prefix is fixed to kSn: "no-such-subscription" becomes
    // "ietf-subscribed-notifications:no-such-subscription". An error whose identity lives in
    // another module has to overwrite app_tag afterwards, and an empty identity gives no app-tag.
    e.app_tag = identity.empty() ? "" : std::string(kSn) + ":" + identity;
    e.message = message;
    return RpcResult::fail(RpcErrors{e});
}

// Tells whether the session still needs the event stream because of an entry in g_subs. A plain
// create-subscription has no entry here, so it does not count.
bool session_has_stream_subs(uint32_t sid) {
    for (const auto &kv : g_subs) {
        if (kv.second.sid == sid && !kv.second.datastore) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool sub_opts_parse(int c) {
    switch (c) {
    case kOptSubNotif:
        g_sub_notif = true;
        return true;
    case kOptNoOnChange:
        // Also switches the feature set on, so this option works without
        // --subscribed-notifications beside it.
        g_sub_notif = true;
        g_on_change = false;
        return true;
    case kOptOwnCreateSub:
        g_own_create_sub = true;
        return true;
    default:
        return false;
    }
}

bool sub_opts_without_rfc5277() { return g_own_create_sub; }

// Each feature list ends with nullptr because libyang reads it as a NULL-terminated array. A list
// holding nothing but nullptr loads the module with no feature enabled, which is how on-change is
// withheld from ietf-yang-push.
std::vector<SubModule> sub_opts_modules() {
    std::vector<SubModule> mods;
    if (g_own_create_sub) {
        mods.push_back({"velorin-events", {nullptr}});
    }
    if (!g_sub_notif) {
        return mods;
    }
    mods.push_back({kSn, {"encode-xml", "encode-json", "xpath", "subtree", nullptr}});
    if (g_on_change) {
        mods.push_back({kYp, {"on-change", nullptr}});
    } else {
        mods.push_back({kYp, {nullptr}});
    }
    return mods;
}

// Fills a local Sub first and touches g_subs only after every check has passed, so a refused
// request leaves no entry and uses up no id. A stream is looked for before a datastore.
RpcResult Ops::establish_subscription(const lyd_node *rpc, const SessionInfo &me) {
    Sub sub;
    sub.sid = me.id;
    const char *stream = leaf_value(rpc, "stream");
    const char *datastore = leaf_value(rpc, "datastore");
    if (stream) {
        if (std::strcmp(stream, "NETCONF") != 0) {
            return sn_error("invalid-value", "", std::string("No stream \"") + stream + "\".");
        }
        if (const char *name = leaf_value(rpc, "stream-filter-name")) {
            auto it = kStreamFilters.find(name);
            if (it == kStreamFilters.end()) {
                return sn_error("invalid-value", "filter-unsupported",
                                std::string("No stream filter \"") + name + "\".");
            }
            sub.xpath = it->second;
        } else if (const char *xp = leaf_value(rpc, "stream-xpath-filter")) {
            sub.xpath = xp;
        }
    } else if (datastore) {
        // The canonical value names the identity with its module.
        if (std::strcmp(datastore, "ietf-datastores:running") != 0 &&
            std::strcmp(datastore, "ietf-datastores:operational") != 0 &&
            std::strcmp(datastore, "ietf-datastores:candidate") != 0) {
            return sn_error("invalid-value", "", std::string("Datastore ") + datastore + " is not offered.");
        }
        sub.datastore = true;
        // A filter given by name is resolved to its XPath here, so later pushes need only
        // sub.xpath. With neither kind of filter it stays empty, which select_data takes as the
        // whole tree.
        if (const char *name = leaf_value(rpc, "selection-filter-ref")) {
            auto it = kSelectionFilters.find(name);
            if (it == kSelectionFilters.end()) {
                return sn_error("invalid-value", "filter-unsupported",
                                std::string("No selection filter \"") + name + "\".");
            }
            sub.xpath = it->second;
        } else if (const char *xp = leaf_value(rpc, "datastore-xpath-filter")) {
            sub.xpath = xp;
        }
        const lyd_node *periodic = child_named(rpc, "periodic");
        const lyd_node *onchange = child_named(rpc, "on-change");
        if (onchange) {
            sub.on_change = true;
            const char *d = leaf_value(onchange, "dampening-period");
            sub.period_cs = d ? static_cast<uint32_t>(std::strtoul(d, nullptr, 10)) : 0;
        } else if (periodic) {
            const char *p = leaf_value(periodic, "period");
            sub.period_cs = p ? static_cast<uint32_t>(std::strtoul(p, nullptr, 10)) : 0;
            // A missing period reads as 0 and is refused here too. The lower bound also keeps a
            // periodic entry from being due at every tick: 10 centiseconds is 100 ms.
            if (sub.period_cs < 10) {
                RpcResult r = sn_error("invalid-value", "", "The period must be at least 10 centiseconds.");
                // This identity belongs to ietf-yang-push, so the prefix that sn_error put in is
                // replaced.
                r.errors[0].app_tag = std::string(kYp) + ":period-unsupported";
                return r;
            }
        } else {
            return sn_error("missing-element", "", "A datastore subscription needs periodic or on-change.");
        }
    } else {
        return sn_error("missing-element", "", "Neither a stream nor a datastore was given.");
    }
    // The number is taken before the reply is built and not given back if that fails, so a client
    // never sees it attached to two subscriptions in a row.
    const uint32_t id = g_next_id++;
    // The first periodic push comes one full period after the request, not at once: a period of
    // 500 gives 5000 ms.
    sub.next = Clock::now() + std::chrono::milliseconds(10 * sub.period_cs);
    if (!sub.datastore) {
        host_.subscribe(me.id);  // false when already subscribed: that is fine here
    }
    g_subs[id] = sub;
    lyd_node *out = nullptr;
    // The reply is an RPC node with the output leaf below it. The 1 passed for "id" makes libyang
    // look the leaf up in the output of the RPC instead of its input.
    if (lyd_new_inner(nullptr, rpc->schema->module, rpc->schema->name, 0, &out) != LY_SUCCESS ||
        lyd_new_term(out, nullptr, "id", std::to_string(id).c_str(), 1, nullptr) != LY_SUCCESS) {
        lyd_free_all(out);
        g_subs.erase(id);
        return RpcResult::fail("operation-failed", "Could not build the reply.");
    }
    RpcResult r;
    r.kind = RpcResult::data;
    r.output = out;
    return r;
}

// A subscription of another session gets the same answer as one that does not exist, so a session
// can end only its own.
RpcResult Ops::delete_subscription(const lyd_node *rpc, const SessionInfo &me) {
    const char *idtext = leaf_value(rpc, "id");
    const uint32_t id = idtext ? static_cast<uint32_t>(std::strtoul(idtext, nullptr, 10)) : 0;
    auto it = g_subs.find(id);
    if (it == g_subs.end() || it->second.sid != me.id) {
        RpcResult r = sn_error("invalid-value", "no-such-subscription",
                               "No subscription " + std::to_string(id) + " of this session.");
        return r;
    }
    g_subs.erase(it);
    // The host's stream subscription is per session while g_subs may hold several stream entries
    // for it. With two of them, deleting the first keeps the stream and deleting the second ends
    // it.
    if (!session_has_stream_subs(me.id)) {
        host_.unsubscribe(me.id);
    }
    return RpcResult{};
}

RpcResult Ops::cancel_subscription(const lyd_node *, const SessionInfo &me) {
    // Ending the host's stream here would silence entries that remain in g_subs, so the request is
    // refused while the session has any.
    if (session_has_stream_subs(me.id)) {
        return RpcResult::fail("operation-failed", "Subscriptions of establish-subscription end with delete-subscription.");
    }
    host_.unsubscribe(me.id);
    return RpcResult{};
}

void Ops::subscriptions_session_gone(uint32_t sid) {
    for (auto it = g_subs.begin(); it != g_subs.end();) {
        // erase returns the following element, which keeps the iterator valid while entries are
        // removed during the walk.
        it = it->second.sid == sid ? g_subs.erase(it) : std::next(it);
    }
}

namespace {

// The selected part of a datastore tree as a new tree (NULL when nothing is selected).
lyd_node *select_data(const lyd_node *tree, const std::string &xpath) {
    if (!tree) {
        return nullptr;
    }
    lyd_node *out = nullptr;
    if (xpath.empty()) {
        lyd_dup_siblings(tree, nullptr, LYD_DUP_RECURSIVE, &out);
        return out;
    }
    ly_set *set = nullptr;
    if (lyd_find_xpath(tree, xpath.c_str(), &set) != LY_SUCCESS || !set) {
        return nullptr;
    }
    for (uint32_t i = 0; i < set->count; ++i) {
        lyd_node *dup = nullptr;
        // Each match is copied together with its ancestors, because a bare inner node would not be
        // a valid datastore tree. The returned node is the match itself, hence the climb to the
        // top of the copy.
        if (lyd_dup_single(set->dnodes[i], nullptr, LYD_DUP_RECURSIVE | LYD_DUP_WITH_PARENTS, &dup) ==
            LY_SUCCESS) {
            while (dup->parent) {
                dup = lyd_parent(dup);
            }
            if (!out) {
                out = dup;
            } else {
                // Matches often share ancestors: two interfaces each arrive in their own copy of
                // the container, and merging joins them under one. The DESTRUCT flag lets the
                // merge consume dup, so it must not be used or freed after this.
                lyd_merge_siblings(&out, dup, LYD_MERGE_DESTRUCT);
            }
        }
    }
    ly_set_free(set, nullptr);
    return out;
}

// Builds the notification around an already selected tree. A push-update carries that tree
// directly, whereas the other name wraps it in a YANG patch.
lyd_node *make_push(ly_ctx *ctx, const char *name, uint32_t id, lyd_node *data) {
    const lys_module *yp = ly_ctx_get_module_implemented(ctx, kYp);
    lyd_node *n = nullptr;
    if (!yp || lyd_new_inner(nullptr, yp, name, 0, &n) != LY_SUCCESS ||
        lyd_new_term(n, nullptr, "id", std::to_string(id).c_str(), 0, nullptr) != LY_SUCCESS) {
        lyd_free_all(n);
        lyd_free_all(data);
        return nullptr;
    }
    if (!std::strcmp(name, "push-update")) {
        // The 1 hands data itself to the new node instead of a copy, so it is freed here only when
        // the call fails.
        if (lyd_new_any(n, nullptr, "datastore-contents", data, 1, LYD_ANYDATA_DATATREE, 0, nullptr) !=
            LY_SUCCESS) {
            lyd_free_all(data);
        }
        return n;
    }
    // The patch is not a difference: its one edit replaces "/" with the whole selection. The
    // patch-id comes from the subscription id, so subscription 3 sends "change-3" each time.
    lyd_node *changes = nullptr, *patch = nullptr, *edit = nullptr;
    if (lyd_new_inner(n, nullptr, "datastore-changes", 0, &changes) != LY_SUCCESS ||
        lyd_new_inner(changes, nullptr, "yang-patch", 0, &patch) != LY_SUCCESS ||
        lyd_new_term(patch, nullptr, "patch-id", ("change-" + std::to_string(id)).c_str(), 0, nullptr) !=
            LY_SUCCESS ||
        lyd_new_list(patch, nullptr, "edit", 0, &edit, "edit1") != LY_SUCCESS ||
        lyd_new_term(edit, nullptr, "operation", "replace", 0, nullptr) != LY_SUCCESS ||
        lyd_new_term(edit, nullptr, "target", "/", 0, nullptr) != LY_SUCCESS ||
        lyd_new_any(edit, nullptr, "value", data, 1, LYD_ANYDATA_DATATREE, 0, nullptr) != LY_SUCCESS) {
        lyd_free_all(n);
        return nullptr;
    }
    return n;
}

}  // namespace

namespace {

bool any_on_change() {
    for (const auto &kv : g_subs) {
        if (kv.second.datastore && kv.second.on_change) {
            return true;
        }
    }
    return false;
}

// Never returns an empty string, even without data, because subscriptions_after reads an empty one
// as "nobody was listening before the edit".
std::string tree_text(const lyd_node *tree) {
    char *text = nullptr;
    if (!tree || lyd_print_mem(&text, tree, LYD_XML, LYD_PRINT_WITHSIBLINGS) != LY_SUCCESS || !text) {
        return "<empty/>";
    }
    std::string out = text;
    std::free(text);
    return out;
}

}  // namespace

// Printing the datastore is costly, so it is done only when an on-change subscription exists.
std::string Ops::subscriptions_before() {
    return any_on_change() ? tree_text(store_.tree(Ds::running)) : std::string();
}

void Ops::subscriptions_after(const std::string &before) {
    // The comparison covers all of running, not each selection, and an edit that leaves the
    // printed text the same triggers no push.
    if (before.empty() || tree_text(store_.tree(Ds::running)) == before) {
        return;
    }
    for (const auto &kv : g_subs) {
        const Sub &s = kv.second;
        if (!s.datastore || !s.on_change) {
            continue;
        }
        lyd_node *n = make_push(ctx_, "push-change-update", kv.first, select_data(store_.tree(Ds::running), s.xpath));
        if (n) {
            host_.send_later(s.sid, n);
        }
    }
}

// Takes mu_ itself, so the caller must not hold it already. The trees are returned rather than
// sent here, and the receiver has to free them.
std::vector<DueNotif> Ops::subscriptions_tick() {
    std::vector<DueNotif> due;
    std::lock_guard<std::mutex> g(mu_);
    const Clock::time_point now = Clock::now();
    for (auto &kv : g_subs) {
        Sub &s = kv.second;
        if (!s.datastore || s.on_change || now < s.next) {
            continue;
        }
        // Counted from now rather than from the old deadline, so a late tick causes no burst of
        // catch-up pushes. With a one-second period due at 10.00 and a tick at 10.03, the next is
        // due at 11.03. It moves on even if building the notification fails.
        s.next = now + std::chrono::milliseconds(10 * s.period_cs);
        lyd_node *n = make_push(ctx_, "push-update", kv.first, select_data(store_.tree(Ds::running), s.xpath));
        if (n) {
            due.push_back({s.sid, n});
        }
    }
    return due;
}

}  // namespace vts
