// RFC 8526 <get-data> and <edit-data> of the NETCONF test server.
//
// The server has no separate intended or operational store: intended is running, and
// operational is running with the state data of <get>. Origins are derived from the
// schema: configuration nodes come from intended, state nodes from the system.
#include "filter.h"
#include "ops.h"
#include "request_log.h"
#include "strict.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vts {

namespace {

// Answers the two NMDA operations by mapping a datastore identity to one of the server's stores.
// Reading is a pipeline over one copied tree: merge in state data for operational, select by
// filter, prune by config and origin, cut the depth, annotate origins, then hand the tree to
// data_reply. Each step sees only what the earlier ones left, so the order shapes the result.
// Editing accepts fewer datastores and passes the inline content to the store.
enum class NmdaDs { running, candidate, startup, intended, operational, other };

// The 16 compared characters are the module prefix with its colon, so "ietf-datastores:startup"
// gives startup. A null ident, a name without a prefix and another module's identity give other,
// which both callers answer with an error.
NmdaDs nmda_ds(const char *ident) {
    const char *colon = ident ? std::strchr(ident, ':') : nullptr;
    std::string name = colon ? colon + 1 : (ident ? ident : "");
    if (!colon || std::strncmp(ident, "ietf-datastores:", 16) != 0) {
        return NmdaDs::other;
    }
    if (name == "running") return NmdaDs::running;
    if (name == "candidate") return NmdaDs::candidate;
    if (name == "startup") return NmdaDs::startup;
    if (name == "intended") return NmdaDs::intended;
    if (name == "operational") return NmdaDs::operational;
    return NmdaDs::other;
}

// A node without a schema is one of libyang's opaque nodes and never counts as a key.
bool is_key(const lyd_node *n) { return n->schema && lysc_is_key(n->schema); }

bool is_config(const lyd_node *n) { return n->schema && (n->schema->flags & LYS_CONFIG_W); }

using Drop = std::function<bool(const lyd_node *)>;

// True when n is to go: a terminal node drop() selects (never a list key), or an inner
// node whose other children all went (an inner node that had none goes when drop() says).
bool prune_node(lyd_node *n, const Drop &drop) {
    if (!n->schema) {
        return false;
    }
    if (!(n->schema->nodetype & LYD_NODE_INNER)) {
        return !is_key(n) && drop(n);
    }
    // Keys count in neither flag, so a list entry left with only its keys goes as a whole. With
    // config-filter "true", an entry holding its key and one state leaf ends with had set and kept
    // clear, and is dropped.
    bool had = false, kept = false;
    for (lyd_node *c = lyd_child(n), *next; c; c = next) {
        next = c->next;
        if (is_key(c)) {
            continue;
        }
        had = true;
        if (prune_node(c, drop)) {
            lyd_free_tree(c);
        } else {
            kept = true;
        }
    }
    // Once it had non-key children, an inner node is judged by them alone: a configuration
    // container stays as the ancestor of a state leaf even when configuration is being dropped.
    return had ? !kept : drop(n);
}

// Filters a sibling list in place. *first moves on when the head is freed, so the caller never
// holds a freed node, and it ends null when everything goes.
void prune(lyd_node **first, const Drop &drop) {
    for (lyd_node *n = *first, *next; n; n = next) {
        next = n->next;
        if (prune_node(n, drop)) {
            if (n == *first) {
                *first = next;
            }
            lyd_free_tree(n);
        }
    }
}

// max-depth: the selected top-level nodes are level 1; list keys stay with their entry.
void limit_depth(lyd_node *first, uint32_t level, uint32_t max) {
    for (lyd_node *n = first; n; n = n->next) {
        for (lyd_node *c = lyd_child(n), *next; c; c = next) {
            next = c->next;
            // With max 2, a top-level container (level 1) keeps its children, and those children
            // (level 2) lose theirs except list keys. Max 0 acts like 1.
            if (level >= max && !is_key(c)) {
                lyd_free_tree(c);
            }
        }
        if (level < max) {
            limit_depth(lyd_child(n), level + 1, max);
        }
    }
}

const char *origin_of(const lyd_node *n) { return is_config(n) ? "intended" : "system"; }

// Walks down from base through the derived identities, so a filter naming a base identity also
// matches the ones derived from it.
bool derived_or_self(const lysc_ident *x, const lysc_ident *base) {
    if (x == base) {
        return true;
    }
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(base->derived, i) {
        if (derived_or_self(x, base->derived[i])) {
            return true;
        }
    }
    return false;
}

const lysc_ident *origin_ident(const lys_module *origin_mod, const char *name) {
    LY_ARRAY_COUNT_TYPE i;
    LY_ARRAY_FOR(origin_mod->identities, i) {
        if (!std::strcmp(origin_mod->identities[i].name, name)) {
            return &origin_mod->identities[i];
        }
    }
    return nullptr;
}

// The identities of every origin-filter (or negated-origin-filter) entry of rpc.
std::vector<const lysc_ident *> filter_idents(const lyd_node *rpc, const char *name) {
    std::vector<const lysc_ident *> out;
    for (const lyd_node *c = lyd_child(rpc); c; c = c->next) {
        if (c->schema && !std::strcmp(c->schema->name, name)) {
            // The leaf must be an identityref for value.ident to be valid. It points at the
            // context's own compiled identity, the object origin_ident also returns, which is why
            // derived_or_self can compare pointers.
            out.push_back(reinterpret_cast<const lyd_node_term *>(c)->value.ident);
        }
    }
    return out;
}

void annotate_origin(const ly_ctx *ctx, const lys_module *origin_mod, lyd_node *first, const char *parent_origin) {
    for (lyd_node *n = first; n; n = n->next) {
        if (!n->schema) {
            continue;
        }
        const char *o = origin_of(n);
        // Descendants inherit the origin, so only a change is written: a state leaf below a
        // configuration container gets its own "system" mark, its configuration siblings none.
        // Top-level nodes have no parent origin and are marked each time.
        if (!parent_origin || std::strcmp(o, parent_origin) != 0) {
            std::string v = std::string("ietf-origin:") + o;
            lyd_new_meta(ctx, n, origin_mod, "origin", v.c_str(), 0, nullptr);
        }
        annotate_origin(ctx, origin_mod, lyd_child(n), o);
    }
}

}  // namespace

RpcResult Ops::get_data(const lyd_node *rpc, const SessionInfo &) {
    const char *ds_ident = leaf_value(rpc, "datastore");
    NmdaDs ds = nmda_ds(ds_ident);
    lyd_node *tree = nullptr;
    switch (ds) {
    case NmdaDs::running:
    case NmdaDs::intended:
        tree = store_.copy(Ds::running);
        break;
    case NmdaDs::candidate:
        tree = store_.copy(Ds::candidate);
        break;
    case NmdaDs::startup:
        tree = store_.copy(Ds::startup);
        break;
    case NmdaDs::operational: {
        tree = store_.copy(Ds::running);
        lyd_node *state = state_tree(true);
        if (state) {
            // The destructive merge uses up state, so it must not be freed or read afterwards.
            lyd_merge_siblings(&tree, state, LYD_MERGE_DESTRUCT | LYD_MERGE_WITH_FLAGS);
        }
        break;
    }
    case NmdaDs::other:
        return RpcResult::fail("invalid-value",
                               std::string("The datastore \"") + (ds_ident ? ds_ident : "") + "\" is not supported.");
    }

    // Filter first, so that the other parameters work on the selected nodes only.
    std::vector<std::string> xpaths;
    // Kept apart from xpaths, because a filter that yields no path must still go through the
    // selection instead of returning the whole datastore.
    bool filtered = false;
    if (const lyd_node *sub = child_named(rpc, "subtree-filter")) {
        filtered = true;
        const lyd_node_any *any = reinterpret_cast<const lyd_node_any *>(sub);
        if (any->value_type == LYD_ANYDATA_DATATREE && any->value.tree) {
            RpcErrors errs = subtree_to_xpaths(ctx_, any->value.tree, &xpaths);
            if (!errs.empty()) {
                lyd_free_all(tree);
                return RpcResult::fail(errs);
            }
        }
    } else if (const char *xp = leaf_value(rpc, "xpath-filter")) {
        filtered = true;
        xpaths.push_back(xp);
    }
    if (filtered) {
        lyd_node *out = nullptr;
        // The selection replaces tree with out; the old pointer is not used again on either path.
        RpcErrors errs = select_by_xpaths(ctx_, xpaths, tree, &out);
        if (!errs.empty()) {
            return RpcResult::fail(errs);
        }
        tree = out;
    }

    if (const char *cf = leaf_value(rpc, "config-filter")) {
        const bool want_config = !std::strcmp(cf, "true");
        prune(&tree, [want_config](const lyd_node *n) { return is_config(n) != want_config; });
    }

    const lys_module *origin_mod = ly_ctx_get_module_implemented(ctx_, "ietf-origin");
    std::vector<const lysc_ident *> only = filter_idents(rpc, "origin-filter");
    std::vector<const lysc_ident *> never = filter_idents(rpc, "negated-origin-filter");
    if (origin_mod && (!only.empty() || !never.empty())) {
        auto matches = [origin_mod](const lyd_node *n, const std::vector<const lysc_ident *> &bases) {
            const lysc_ident *x = origin_ident(origin_mod, origin_of(n));
            for (const lysc_ident *b : bases) {
                if (x && b && derived_or_self(x, b)) {
                    return true;
                }
            }
            return false;
        };
        // When both kinds of filter are present, origin-filter wins and the negated one is
        // ignored.
        if (!only.empty()) {
            prune(&tree, [&](const lyd_node *n) { return !matches(n, only); });
        } else {
            prune(&tree, [&](const lyd_node *n) { return matches(n, never); });
        }
    }

    const char *md = leaf_value(rpc, "max-depth");
    if (md && std::strcmp(md, "unbounded") != 0) {
        limit_depth(tree, 1, static_cast<uint32_t>(std::strtoul(md, nullptr, 10)));
    }
    if (origin_mod && child_named(rpc, "with-origin")) {
        annotate_origin(ctx_, origin_mod, tree, nullptr);
    }
    // data_reply takes tree over, also when it fails.
    return data_reply(rpc, tree);
}

// Works like edit_config, but always applies the change with rollback on error and never as a test
// only.
RpcResult Ops::edit_data(const lyd_node *rpc, const SessionInfo &me) {
    const char *ds_ident = leaf_value(rpc, "datastore");
    Ds ds;
    switch (nmda_ds(ds_ident)) {
    case NmdaDs::running:
        ds = Ds::running;
        break;
    case NmdaDs::candidate:
        ds = Ds::candidate;
        break;
    case NmdaDs::startup:
        ds = Ds::startup;
        break;
    // Intended and operational can be read but not edited, so they end here together with unknown
    // identities.
    default:
        return RpcResult::fail("invalid-value",
                               std::string("The datastore \"") + (ds_ident ? ds_ident : "") + "\" cannot be edited.");
    }
    EditOp dop = default_operation(rpc);
    const lyd_node *config = child_named(rpc, "config");
    if (!config) {
        return RpcResult::fail("operation-not-supported", "Only inline configuration is supported.", "protocol");
    }
    const lyd_node_any *any = reinterpret_cast<const lyd_node_any *>(config);
    const lyd_node *content = any->value_type == LYD_ANYDATA_DATATREE ? any->value.tree : nullptr;
    if (cfg_.strict) {
        // Runs before the store is touched, so a refused request changes nothing.
        RpcErrors errs = strict_check_attributes(ctx_, request_tap_current());
        if (!errs.empty()) {
            return RpcResult::fail(errs);
        }
    }
    RpcErrors errs = store_.edit(ds, content, dop, false, ErrorOption::rollback_on_error, me.id);
    if (errs.empty()) {
        return RpcResult{};
    }
    return RpcResult::fail(std::move(errs));
}

}  // namespace vts
