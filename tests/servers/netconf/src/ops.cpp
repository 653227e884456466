// The NETCONF operations of the test server; see ops.h.
#include "ops.h"
#include "format_text.h"
#include "more_opts.h"

#include "filter.h"
#include "request_log.h"
#include "schema_mount.h"
#include "strict.h"
#include "xnode.h"
#include "yanglib.h"

#include <unistd.h>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vts {

// Dispatches each parsed RPC to a handler and turns the outcome into an RpcResult. handle looks
// the operation up by module and name and runs the handler while holding mu_, so handlers share
// the store, the RPC counter and the subscriptions without locking again. Reading handlers copy a
// datastore, perhaps merge in state_tree, filter the result and pass it to data_reply; changing
// handlers pass the store's errors through ok_or_errors, and those that can alter running also
// through report_change. The make_ methods at the end build notification trees from the context
// alone.
const lyd_node *child_named(const lyd_node *parent, const char *name) {
    for (const lyd_node *c = lyd_child(parent); c; c = c->next) {
        if (c->schema && !std::strcmp(c->schema->name, name)) {
            return c;
        }
    }
    return nullptr;
}

// The text belongs to the node, so it is valid only as long as the request tree. Null means the
// leaf is absent, while a leaf that is present but empty gives an empty string.
const char *leaf_value(const lyd_node *parent, const char *name) {
    const lyd_node *n = child_named(parent, name);
    return n ? lyd_get_value(n) : nullptr;
}

EditOp default_operation(const lyd_node *rpc) {
    const char *v = leaf_value(rpc, "default-operation");
    if (!v) {
        return EditOp::merge;
    }
    // "merge" and any value not listed here share the last branch, which is also the answer for an
    // absent leaf.
    return !std::strcmp(v, "replace") ? EditOp::replace : !std::strcmp(v, "none") ? EditOp::none : EditOp::merge;
}

namespace {

// The datastore chosen in a source/target container; "config"/"url" come back by name.
bool pick_ds(const lyd_node *rpc, const char *container, Ds *ds, std::string *other) {
    // Returns false when the container is missing, empty or holds a node without a schema. On
    // success either *ds or *other is set, never both: for "config" or "url" *ds keeps its old,
    // possibly uninitialized value, so callers must look at other before they use ds.
    const lyd_node *c = child_named(rpc, container);
    const lyd_node *choice = c ? lyd_child(c) : nullptr;
    if (!choice || !choice->schema) {
        return false;
    }
    const char *n = choice->schema->name;
    if (!std::strcmp(n, "running")) {
        *ds = Ds::running;
    } else if (!std::strcmp(n, "candidate")) {
        *ds = Ds::candidate;
    } else if (!std::strcmp(n, "startup")) {
        *ds = Ds::startup;
    } else {
        *other = n;
    }
    return true;
}

std::string time_str(int64_t t) {
    char *s = nullptr;
    // libyang allocates the string and the caller has to free it. If the conversion fails, s stays
    // null and the result is an empty string.
    ly_time_time2str(static_cast<time_t>(t), nullptr, &s);
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

// Grows one tree path by path. Return codes are not checked, so a path that the context cannot
// create adds nothing and the rest of the tree is still built.
void add_path(const ly_ctx *ctx, lyd_node **root, const std::string &path, const char *value) {
    lyd_node *top = nullptr;
    if (*root) {
        // An absolute path may add a new top-level node in front of *root.
        lyd_new_path(*root, ctx, path.c_str(), value, 0, nullptr);
        *root = lyd_first_sibling(*root);
    } else {
        // With no tree yet, the first node created comes back in top and becomes the root for the
        // following calls.
        lyd_new_path(nullptr, ctx, path.c_str(), value, 0, &top);
        *root = top ? lyd_first_sibling(top) : nullptr;
    }
}

RpcResult ok_or_errors(RpcErrors errs) {
    if (errs.empty()) {
        return RpcResult{};
    }
    return RpcResult::fail(std::move(errs));
}

}  // namespace

Ops::Ops(ly_ctx *ctx, Store &store, Host &host, OpsConfig cfg)
    : ctx_(ctx), store_(store), host_(host), cfg_(cfg), start_time_(time(nullptr)) {
    // Keys are the module name, a colon and the RPC name, exactly as handle builds them. The
    // module name is needed because create-subscription exists in two modules; both entries lead
    // to the same handler.
    table_ = {
        {"ietf-netconf:get-config", &Ops::get_config},
        {"ietf-netconf:get", &Ops::get},
        {"ietf-netconf:edit-config", &Ops::edit_config},
        {"ietf-netconf:copy-config", &Ops::copy_config},
        {"ietf-netconf:delete-config", &Ops::delete_config},
        {"ietf-netconf:lock", &Ops::lock},
        {"ietf-netconf:unlock", &Ops::unlock},
        {"ietf-netconf:kill-session", &Ops::kill_session},
        {"ietf-netconf:commit", &Ops::commit},
        {"ietf-netconf:discard-changes", &Ops::discard_changes},
        {"ietf-netconf:validate", &Ops::validate},
        {"ietf-netconf-monitoring:get-schema", &Ops::get_schema},
        {"notifications:create-subscription", &Ops::create_subscription},
        {"velorin-events:create-subscription", &Ops::create_subscription},
        {"velorin-test:send-notifications", &Ops::send_notifications},
        {"velorin-typed:echo-typed", &Ops::echo_typed},
        {"velorin-ops:reset", &Ops::reset_port},
        {"velorin-checks:set-limits", &Ops::answer_ok},
        {"harvane-getbulk:get-bulk", &Ops::get_bulk},
        {"harvane-yang-cbor:get-yang-sid-data", &Ops::get_sid_data},
        {"ietf-netconf-nmda:get-data", &Ops::get_data},
        {"ietf-netconf-nmda:edit-data", &Ops::edit_data},
        {"ietf-subscribed-notifications:establish-subscription", &Ops::establish_subscription},
        {"ietf-subscribed-notifications:delete-subscription", &Ops::delete_subscription},
        {"harvane-system:cancel-subscription", &Ops::cancel_subscription},
    };
}

// Entry point for each request. The configured get-schema delay comes first, then mu_ is taken and
// held until the handler has returned, so requests of different sessions run one after another.
RpcResult Ops::handle(const lyd_node *rpc, const SessionInfo &me) {
    const YangLibConfig &yl = yanglib_config();
    if (yl.get_schema_delay_ms > 0 && rpc && rpc->schema && !std::strcmp(rpc->schema->name, "get-schema")) {
        // Outside the lock, so other sessions are served meanwhile; shutdown cuts it short.
        std::unique_lock<std::mutex> l(stop_mu_);
        // The predicate is tested before waiting as well, so a request that arrives after stop()
        // does not wait at all, and a spurious wake-up does not shorten the delay.
        stop_cv_.wait_for(l, std::chrono::milliseconds(yl.get_schema_delay_ms), [this] { return stopping_; });
    }
    std::lock_guard<std::mutex> g(mu_);
    // Counted before any check, so malformed and unsupported requests are included, and a get
    // reports a count that contains itself.
    ++rpc_count_;
    if (!rpc || !rpc->schema) {
        return RpcResult::fail("malformed-message", "The request could not be understood.", "rpc");
    }
    std::string key = std::string(rpc->schema->module->name) + ":" + rpc->schema->name;
    auto it = table_.find(key);
    if (it == table_.end()) {
        return RpcResult::fail("operation-not-supported", "The operation " + key + " is not supported.", "protocol");
    }
    // The pair brackets the handler under the same lock: what is recorded before the operation is
    // compared or used after it, with no other request in between.
    const std::string before = subscriptions_before();
    RpcResult result = (this->*(it->second))(rpc, me);
    subscriptions_after(before);
    return result;
}

void Ops::stop() {
    {
        // The flag is set under the mutex that the waiting thread holds while it tests the
        // predicate. Otherwise the notification could fall between its test and its wait and be
        // lost, and the full delay would run out.
        std::lock_guard<std::mutex> l(stop_mu_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
}

// Takes mu_ itself, so it must not be called from a handler, which already runs under that
// non-recursive mutex. kill_session therefore calls the store directly.
void Ops::session_gone(uint32_t sid) {
    std::lock_guard<std::mutex> g(mu_);
    store_.session_gone(sid);
    subscriptions_session_gone(sid);
}

// Wraps data in the output of the RPC and takes ownership of it on every path: it is freed on
// failure and otherwise ends up in the reply. The chosen defaults mode travels in r.wd; an absent
// or unlisted value leaves the field as RpcResult initializes it.
RpcResult Ops::data_reply(const lyd_node *rpc, lyd_node *data) {
    RpcResult r;
    r.kind = RpcResult::data;
    const char *wd = leaf_value(rpc, "with-defaults");
    if (wd) {
        if (!std::strcmp(wd, "trim")) {
            r.wd = WdMode::trim;
        } else if (!std::strcmp(wd, "report-all")) {
            r.wd = WdMode::report_all;
        } else if (!std::strcmp(wd, "report-all-tagged")) {
            r.wd = WdMode::report_all_tagged;
        }
    }
    lyd_node *out = nullptr;
    if (lyd_new_inner(nullptr, rpc->schema->module, rpc->schema->name, 0, &out) != LY_SUCCESS) {
        lyd_free_all(data);
        return RpcResult::fail("operation-failed", "Could not build the reply.");
    }
    LY_ERR err;
    if (r.wd == WdMode::report_all_tagged) {
        // libyang tags defaults in the module's namespace; RFC 6243, section 6 puts the
        // attribute in urn:ietf:params:xml:ns:netconf:default:1.0, so this mode is printed here.
        char *xml = nullptr;
        // The tree is printed with its siblings and freed at once, because from here on only the
        // text is used.
        lyd_print_mem(&xml, data, LYD_XML, LYD_PRINT_WITHSIBLINGS | LYD_PRINT_SHRINK | LYD_PRINT_WD_ALL_TAG);
        lyd_free_all(data);
        std::string text = xml ? xml : "";
        std::free(xml);
        const std::string from = "xmlns:ncwd=\"urn:ietf:params:xml:ns:yang:ietf-netconf-with-defaults\"";
        const std::string to = "xmlns:ncwd=\"urn:ietf:params:xml:ns:netconf:default:1.0\"";
        // The search resumes behind the replacement, so each declaration is rewritten once. More
        // than one can occur, as top-level siblings may each declare the prefix.
        for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size())) {
            text.replace(p, from.size(), to);
        }
        err = lyd_new_any(out, nullptr, "data", text.c_str(), 0, LYD_ANYDATA_XML, 1, nullptr);
        // The tags are already in the text, so the result no longer asks for the tagged mode.
        r.wd = WdMode::explicit_;
    } else {
        // The value flag 1 hands the tree itself to the new node instead of copying it. That
        // happens only on success, which is why the failure branch frees data separately from out.
        err = lyd_new_any(out, nullptr, "data", data, 1, LYD_ANYDATA_DATATREE, 1, nullptr);
        if (err != LY_SUCCESS) {
            lyd_free_all(data);
        }
    }
    if (err != LY_SUCCESS) {
        lyd_free_all(out);
        return RpcResult::fail("operation-failed", "Could not build the reply.");
    }
    r.output = out;
    return r;
}

RpcResult Ops::get_config(const lyd_node *rpc, const SessionInfo &) {
    // The file is looked for on every request, so a test can switch the fault on and off while the
    // server runs by creating and removing it. An empty path disables the check.
    if (!cfg_.get_config_fault.empty() && access(cfg_.get_config_fault.c_str(), F_OK) == 0) {
        return RpcResult::fail("operation-failed", "get-config is switched off for this test.");
    }
    Ds ds;
    std::string other;
    // A source given as "config" or "url" leaves ds unset and is refused here, before the store is
    // asked.
    if (!pick_ds(rpc, "source", &ds, &other) || !other.empty()) {
        return RpcResult::fail("invalid-value", "Unsupported source.");
    }
    lyd_node *tree = store_.copy(ds);
    lyd_node *out = nullptr;
    // A missing filter is passed on as null. The filtered tree comes back in out, and tree is not
    // used again after the call.
    RpcErrors errs = apply_filter(ctx_, child_named(rpc, "filter"), tree, &out);
    if (!errs.empty()) {
        return RpcResult::fail(errs);
    }
    return data_reply(rpc, out);
}

// Builds the state data of get and get-data as one sibling list, which the caller then owns. root
// may still be null when the first path is added, and each step may change the first sibling, so
// root is updated throughout. The result can be large; with_bulk lets a caller leave out the
// filler data.
lyd_node *Ops::state_tree(bool with_bulk, bool with_yanglib) {
    lyd_node *root = with_yanglib ? yanglib_data(ctx_) : nullptr;
    if (lyd_node *mounts = schema_mount_state(ctx_)) {
        lyd_merge_siblings(&root, mounts, LYD_MERGE_DESTRUCT);
    }

    const std::string ns = "/ietf-netconf-monitoring:netconf-state";
    for (const std::string &cap : host_.capabilities()) {
        // A state leaf-list takes no value predicate: each path adds one more entry.
        add_path(ctx_, &root, ns + "/capabilities/capability", cap.c_str());
    }
    for (Ds ds : {Ds::running, Ds::candidate, Ds::startup}) {
        std::string p = ns + "/datastores/datastore[name='" + ds_name(ds) + "']";
        const LockInfo &l = store_.lock_info(ds);
        // Holder 0 means the datastore is not locked. It still gets its list entry, only without a
        // locks container.
        if (l.holder) {
            add_path(ctx_, &root, p + "/locks/global-lock/locked-by-session", std::to_string(l.holder).c_str());
            add_path(ctx_, &root, p + "/locks/global-lock/locked-time", time_str(l.since).c_str());
        } else {
            add_path(ctx_, &root, p, nullptr);
        }
    }
    uint32_t idx = 0;
    const lys_module *mod;
    while ((mod = ly_ctx_get_module_iter(ctx_, &idx))) {
        if (!yanglib_lists_schema(mod)) {
            continue;
        }
        // The module and its submodules (RFC 6022: every schema a client may need); a
        // submodule carries its module's namespace.
        std::vector<std::pair<std::string, std::string>> names = {{mod->name, mod->revision ? mod->revision : ""}};
        const lysp_include *includes = mod->parsed ? mod->parsed->includes : nullptr;
        LY_ARRAY_COUNT_TYPE i;
        LY_ARRAY_FOR(includes, i) {
            const lysp_submodule *sub = includes[i].submodule;
            if (sub) {
                names.emplace_back(sub->name, LY_ARRAY_COUNT(sub->revs) ? sub->revs[0].date : "");
            }
        }
        // Each name is listed once per format: a module with one submodule gives two names and so
        // four schema entries.
        for (const auto &n : names) {
            for (const char *fmt : {"yang", "yin"}) {
                std::string p = ns + "/schemas/schema[identifier='" + n.first + "'][version='" + n.second +
                                "'][format='ietf-netconf-monitoring:" + fmt + "']";
                add_path(ctx_, &root, p + "/namespace", mod->ns);
                add_path(ctx_, &root, p + "/location", "NETCONF");
            }
        }
    }
    std::vector<SessionInfo> sessions = host_.sessions();
    for (const SessionInfo &s : sessions) {
        std::string p = ns + "/sessions/session[session-id='" + std::to_string(s.id) + "']";
        // A session over any other transport gets no transport leaf, since only these two
        // identities are written here.
        if (s.transport == "ssh") {
            add_path(ctx_, &root, p + "/transport", "ietf-netconf-monitoring:netconf-ssh");
        } else if (s.transport == "tls") {
            add_path(ctx_, &root, p + "/transport", "ietf-netconf-monitoring:netconf-tls");
        }
        add_path(ctx_, &root, p + "/username", s.user.c_str());
        if (!s.host.empty()) {
            add_path(ctx_, &root, p + "/source-host", s.host.c_str());
        }
        add_path(ctx_, &root, p + "/login-time", time_str(s.login_time).c_str());
    }
    add_path(ctx_, &root, ns + "/statistics/netconf-start-time", time_str(start_time_).c_str());
    // The mask keeps the value within the 32 bits of the standard counter, so a count of
    // 4294967297 would be printed as 1. The rpc-count leaf below prints the count without it.
    add_path(ctx_, &root, ns + "/statistics/in-rpcs", std::to_string(rpc_count_ & 0xffffffffu).c_str());

    const std::string st = "/nc-notifications:netconf/streams/stream[name='NETCONF']";
    add_path(ctx_, &root, st + "/description", "Default NETCONF event stream");
    add_path(ctx_, &root, st + "/replaySupport", "false");

    add_path(ctx_, &root, "/velorin-test:stats/rpc-count", std::to_string(rpc_count_).c_str());
    add_path(ctx_, &root, "/velorin-test:stats/session-count", std::to_string(sessions.size()).c_str());

    if (cfg_.bulk_bytes && with_bulk) {
        const lys_module *vt = ly_ctx_get_module_implemented(ctx_, "velorin-test");
        lyd_node *bulk = nullptr;
        if (vt && lyd_new_inner(nullptr, vt, "bulk", 0, &bulk) == LY_SUCCESS) {
            // Each entry prints as about 1 KiB; the payload varies so nothing compresses it away.
            std::string payload(960, 'x');
            size_t produced = 0;
            // Each entry adds 960 + 64 = 1024 to produced, and the size is tested before each
            // entry. With bulk_bytes 3000 the sums are 1024, 2048 and 3072, so three entries are
            // made and the total may overshoot by less than one entry.
            for (uint32_t id = 1; produced < cfg_.bulk_bytes; ++id) {
                // Changes every 61st byte, 16 positions from 0 to 915. For id 1, position 0
                // becomes 'b' (1 % 26 = 1) and position 61 becomes 'k' (62 % 26 = 10); the next id
                // shifts each letter by one.
                for (size_t i = 0; i < payload.size(); i += 61) {
                    payload[i] = static_cast<char>('a' + (id + i) % 26);
                }
                lyd_node *item = nullptr;
                std::string ids = std::to_string(id);
                if (lyd_new_list(bulk, nullptr, "item", 0, &item, ids.c_str()) != LY_SUCCESS ||
                    lyd_new_term(item, nullptr, "payload", payload.c_str(), 0, nullptr) != LY_SUCCESS) {
                    // Leaves the loop with the entries made so far; they are still inserted below.
                    break;
                }
                produced += payload.size() + 64;
            }
            // The insertion may put bulk in front of the other nodes, so root is passed again to
            // receive the first sibling.
            lyd_insert_sibling(root, bulk, &root);
        }
    }
    return root;
}

// Whether a filter might select the top-level node name: building the filler data for
// every filtered get would slow down clients that only read the YANG library.
static bool filter_may_select(const lyd_node *filter, const char *name) {
    // An XPath filter is an attribute of the filter element. The name only has to occur somewhere
    // in the expression, which is a text search and no evaluation: "/velorin-test:bulk/item"
    // matches "bulk".
    for (const lyd_meta *m = filter->meta; m; m = m->next) {
        if (!std::strcmp(m->name, "select")) {
            const char *v = lyd_get_meta_value(m);
            return v && std::strstr(v, name);
        }
    }
    const lyd_node_any *any = reinterpret_cast<const lyd_node_any *>(filter);
    if (any->value_type != LYD_ANYDATA_DATATREE) {
        // Content that is not a parsed tree cannot be inspected, so the answer leans towards
        // building the data.
        return true;
    }
    // Only the top level of a subtree filter is compared. An empty filter has no nodes here and
    // selects nothing.
    for (const lyd_node *n = any->value.tree; n; n = n->next) {
        if (!std::strcmp(xn_name(n), name)) {
            return true;
        }
    }
    return false;
}

RpcResult Ops::get(const lyd_node *rpc, const SessionInfo &) {
    const lyd_node *filter = child_named(rpc, "filter");
    // A YANG-library request is a get whose filter names the library (the form clients use).
    bool yanglib_request =
        filter && (filter_may_select(filter, "modules-state") || filter_may_select(filter, "yang-library"));
    if (yanglib_request) {
        // Counted before the access check, so denied requests show up in the counter too.
        count_request(Counter::yang_library);
        if (yanglib_config().error) {
            return RpcResult::fail("access-denied", "Access to the YANG library is denied.");
        }
    }
    lyd_node *tree = store_.copy(Ds::running);
    // The configured library error also removes the library from the state data. An unfiltered get
    // thus succeeds but does not return what a filtered one is denied.
    lyd_node *state = state_tree(!filter || filter_may_select(filter, "bulk"), !yanglib_config().error);
    if (state) {
        // Destructive merge: the nodes of state move into tree or are freed, so state must not be
        // used afterwards.
        lyd_merge_siblings(&tree, state, LYD_MERGE_DESTRUCT | LYD_MERGE_WITH_FLAGS);
    }
    lyd_node *out = nullptr;
    RpcErrors errs = apply_filter(ctx_, child_named(rpc, "filter"), tree, &out);
    if (!errs.empty()) {
        return RpcResult::fail(errs);
    }
    return data_reply(rpc, out);
}

// Reads the options, checks the content and leaves the edit to the store. All refusals come before
// store_.edit, so a request rejected here has changed nothing.
RpcResult Ops::edit_config(const lyd_node *rpc, const SessionInfo &me) {
    Ds ds;
    std::string other;
    if (!pick_ds(rpc, "target", &ds, &other) || !other.empty()) {
        return RpcResult::fail("invalid-value", "Unsupported target.");
    }
    EditOp dop = default_operation(rpc);
    bool test_only = false;
    if (const char *v = leaf_value(rpc, "test-option")) {
        // Only "test-only" makes a difference; the other test options are handled like a plain
        // edit.
        test_only = !std::strcmp(v, "test-only");
    }
    ErrorOption eo = ErrorOption::stop_on_error;
    if (const char *v = leaf_value(rpc, "error-option")) {
        // An absent error-option, "stop-on-error" and any other value all end as stop_on_error.
        eo = !std::strcmp(v, "continue-on-error")   ? ErrorOption::continue_on_error
             : !std::strcmp(v, "rollback-on-error") ? ErrorOption::rollback_on_error
                                                    : ErrorOption::stop_on_error;
    }
    const lyd_node *config = child_named(rpc, "config");
    if (!config) {
        return RpcResult::fail("operation-not-supported", "Only inline configuration is supported.", "protocol");
    }
    const lyd_node_any *any = reinterpret_cast<const lyd_node_any *>(config);
    const lyd_node *content = nullptr;
    // Parsed XML arrives as a data tree. Plain text is refused below, while an empty config passes
    // with null content.
    if (any->value_type == LYD_ANYDATA_DATATREE) {
        content = any->value.tree;
    } else if (any->value.str && *any->value.str) {
        return RpcResult::fail("invalid-value", "The config element must hold XML elements.");
    }
    if (cfg_.strict) {
        RpcErrors errs = strict_check_attributes(ctx_, request_tap_current());
        if (!errs.empty()) {
            return RpcResult::fail(errs);
        }
    }
    // A test-only edit changes nothing, so it must not announce a change even when its target is
    // running.
    return report_change(ds == Ds::running && !test_only,
                         ok_or_errors(store_.edit(ds, content, dop, test_only, eo, me.id)), me);
}

// Gets a tree from inline configuration or from another datastore, then replaces the target as a
// whole with it.
RpcResult Ops::copy_config(const lyd_node *rpc, const SessionInfo &me) {
    Ds target, source;
    std::string tother, sother;
    if (!pick_ds(rpc, "target", &target, &tother) || !tother.empty()) {
        return RpcResult::fail("operation-not-supported", "Unsupported target.", "protocol");
    }
    // Unlike for the target, a non-empty sother is not an error yet, because inline "config" is a
    // valid source.
    if (!pick_ds(rpc, "source", &source, &sother)) {
        return RpcResult::fail("missing-element", "No source.", "protocol");
    }
    lyd_node *tree = nullptr;
    if (sother == "config") {
        const lyd_node *config = child_named(child_named(rpc, "source"), "config");
        char *xml = nullptr;
        // Inline content is turned back into XML text, so that parse_config can read it as
        // configuration. The text is allocated by libyang and freed here after parsing, whether or
        // not that worked.
        lyd_any_value_str(config, &xml);
        RpcErrors errs = store_.parse_config(xml, &tree);
        std::free(xml);
        if (!errs.empty()) {
            return RpcResult::fail(errs);
        }
    } else if (!sother.empty()) {
        // This branch must stay ahead of the comparison: source holds a value only when sother is
        // empty.
        return RpcResult::fail("operation-not-supported", "Unsupported source.", "protocol");
    } else if (source == target) {
        return RpcResult::fail("invalid-value", "Source and target are the same datastore.", "protocol");
    } else {
        tree = store_.copy(source);
    }
    // tree is passed to the store and not freed here. The change is reported only when running was
    // the target and the replacement succeeded.
    return report_change(target == Ds::running, ok_or_errors(store_.replace(target, tree, me.id)),
                         me);
}

// Removal is left to the store, which gets the session id along with the datastore. No change is
// reported from here.
RpcResult Ops::delete_config(const lyd_node *rpc, const SessionInfo &me) {
    Ds ds;
    std::string other;
    if (!pick_ds(rpc, "target", &ds, &other) || !other.empty()) {
        return RpcResult::fail("operation-not-supported", "Unsupported target.", "protocol");
    }
    return ok_or_errors(store_.remove_ds(ds, me.id));
}

RpcResult Ops::lock(const lyd_node *rpc, const SessionInfo &me) {
    Ds ds;
    std::string other;
    if (!pick_ds(rpc, "target", &ds, &other) || !other.empty()) {
        return RpcResult::fail("invalid-value", "Unsupported target.");
    }
    RpcResult fault;
    // An injected fault is answered before the store is asked, so the lock is not taken.
    if (more_opts_lock_fault(ds, &fault)) {
        return fault;
    }
    return ok_or_errors(store_.lock(ds, me.id, time(nullptr)));
}

RpcResult Ops::unlock(const lyd_node *rpc, const SessionInfo &me) {
    Ds ds;
    std::string other;
    if (!pick_ds(rpc, "target", &ds, &other) || !other.empty()) {
        return RpcResult::fail("invalid-value", "Unsupported target.");
    }
    return ok_or_errors(store_.unlock(ds, me.id));
}

RpcResult Ops::kill_session(const lyd_node *rpc, const SessionInfo &me) {
    const char *v = leaf_value(rpc, "session-id");
    // A missing session-id becomes 0, which then goes through the same checks as any other number.
    uint32_t victim = v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : 0;
    if (victim == me.id) {
        return RpcResult::fail("invalid-value", "A session cannot kill itself; use close-session.", "protocol");
    }
    if (!host_.kill_session(victim, me.id)) {
        return RpcResult::fail("invalid-value", "No session " + std::to_string(victim) + ".", "protocol");
    }
    // Clears what the store holds for the killed session before the reply goes out. The store is
    // called directly because Ops::session_gone would lock mu_ a second time.
    store_.session_gone(victim);
    return RpcResult{};
}

RpcResult Ops::commit(const lyd_node *, const SessionInfo &me) {
    // A commit writes to running by definition, so the flag is fixed to true and only the result
    // decides about the notification.
    return report_change(true, ok_or_errors(store_.commit(me.id)), me);
}

// With --config-change-notifs, a successful change of running is reported to the
// subscribed sessions (RFC 6470 netconf-config-change, changed-by the session).
RpcResult Ops::report_change(bool running, RpcResult result, const SessionInfo &me) {
    // The result passes through unchanged, which lets callers wrap their return value in this
    // call.
    if (running && cfg_.config_change_notifs && result.kind != RpcResult::error) {
        NotifyJob job;
        // With count 0 the job asks for no test events; the session id alone requests the
        // config-change notification.
        job.count = 0;
        job.config_change_sid = me.id;
        host_.send_notifications(job);
    }
    return result;
}

RpcResult Ops::discard_changes(const lyd_node *, const SessionInfo &me) { return ok_or_errors(store_.discard(me.id)); }

// Accepts the same sources as copy_config, a datastore or inline "config", but works on a separate
// tree, so no datastore changes.
RpcResult Ops::validate(const lyd_node *rpc, const SessionInfo &) {
    Ds ds;
    std::string other;
    if (!pick_ds(rpc, "source", &ds, &other)) {
        return RpcResult::fail("missing-element", "No source.", "protocol");
    }
    lyd_node *tree = nullptr;
    if (other == "config") {
        char *xml = nullptr;
        lyd_any_value_str(child_named(child_named(rpc, "source"), "config"), &xml);
        RpcErrors errs = store_.parse_config(xml, &tree);
        std::free(xml);
        if (!errs.empty()) {
            return RpcResult::fail(errs);
        }
    } else if (!other.empty()) {
        return RpcResult::fail("operation-not-supported", "Unsupported source.", "protocol");
    } else {
        tree = store_.copy(ds);
    }
    // The address is passed because validation may add or remove nodes and so change the first
    // sibling. tree remains owned here and is freed on the next line, whatever the outcome.
    RpcErrors errs = store_.validate(&tree);
    lyd_free_all(tree);
    return ok_or_errors(errs);
}

namespace {

// A module's YANG text as the server holds it: the bytes of the file it was read from.
char *file_text(const char *path) {
    // The length test keeps the suffix comparison inside the string: "a.yang" has length 6, so the
    // comparison starts at offset 1. A null path counts as length 0 and gives null.
    size_t len = path ? std::strlen(path) : 0;
    if (len < 5 || std::strcmp(path + len - 5, ".yang") != 0) {
        return nullptr;
    }
    std::FILE *f = std::fopen(path, "rb");
    if (!f) {
        return nullptr;
    }
    std::string data;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.append(buf, n);
    }
    // A read error looks like the end of the file in the loop above, so it is checked separately;
    // a partly read module must not be returned as complete.
    bool ok = !std::ferror(f);
    std::fclose(f);
    // strdup gives malloc memory, which the caller can release with free just like text printed by
    // libyang. The copy ends at the first NUL byte.
    return ok ? strdup(data.c_str()) : nullptr;
}

// The text of module or submodule id (newest when version is empty) found in ctx, or NULL:
// YANG from the module's file when it has one (libyang's print otherwise), YIN printed.
char *print_schema(const ly_ctx *ctx, const char *id, const char *version, bool yin) {
    // The caller owns the returned text and releases it with free. Modules are tried before
    // submodules, so a module wins if both carry the name.
    bool latest = !version || !*version;
    const lys_module *mod = latest ? ly_ctx_get_module_latest(ctx, id) : ly_ctx_get_module(ctx, id, version);
    char *text = nullptr;
    if (mod) {
        // If the file cannot be used, text is null again and printing takes over.
        if (!yin && (text = file_text(mod->filepath))) {
            return text;
        }
        lys_print_mem(&text, mod, yin ? LYS_OUT_YIN : LYS_OUT_YANG, 0);
        return text;
    }
    const lysp_submodule *sub = latest ? ly_ctx_get_submodule_latest(ctx, id) : ly_ctx_get_submodule(ctx, id, version);
    if (sub && !yin && (text = file_text(sub->filepath))) {
        return text;
    }
    ly_out *o = nullptr;
    if (sub && ly_out_new_memory(&text, 0, &o) == LY_SUCCESS) {
        lys_print_submodule(o, sub, yin ? LYS_OUT_YIN : LYS_OUT_YANG, 0, 0);
        // The last argument 0 frees only the output handle and keeps the buffer, which text points
        // to and the caller receives.
        ly_out_free(o, nullptr, 0);
    }
    return text;
}

}  // namespace

// Checks run in a fixed order: count the request, injected failure, literal format text, parsed
// format, then the lookup. A request with a bad format is therefore counted, and a schema set to
// fail does so whatever the format.
RpcResult Ops::get_schema(const lyd_node *rpc, const SessionInfo &) {
    const char *id = leaf_value(rpc, "identifier");
    const char *version = leaf_value(rpc, "version");
    const char *format = leaf_value(rpc, "format");
    count_request(Counter::get_schema);
    const YangLibConfig &yl = yanglib_config();
    if (id && yl.get_schema_fail.count(id)) {
        return RpcResult::fail("operation-failed", std::string("The schema \"") + id + "\" cannot be read now.");
    }
    bool yin = false;
    if (yl.format_text) {
        // As servers that compare the text do: "ncm:yang" is not "yang".
        const std::string text = raw_format_text(request_tap_current());
        // Empty text is accepted only when the format leaf is absent as well; a leaf that is there
        // but whose text is empty is refused.
        if (text != "yang" && text != "yin" && !(text.empty() && !format)) {
            return RpcResult::fail("invalid-value", "Format not supported: " + text);
        }
    }
    if (format) {
        if (!std::strcmp(format, "ietf-netconf-monitoring:yin")) {
            yin = true;
        } else if (std::strcmp(format, "ietf-netconf-monitoring:yang") != 0) {
            return RpcResult::fail("invalid-value", std::string("Format \"") + format + "\" is not offered.");
        }
    }
    char *text = nullptr;
    // The server's own modules, then those mounted only (--schema-mount).
    for (const ly_ctx *ctx : {static_cast<const ly_ctx *>(ctx_), schema_mount_context()}) {
        // The first context that yields text wins, so the server's own module hides a mounted one
        // of the same name. The second context may be null.
        if (id && ctx && !text) {
            text = print_schema(ctx, id, version, yin);
        }
    }
    // Only a schema that was found is replaced, so an unknown identifier still gets the regular
    // error.
    if (text && id && yl.get_schema_garbage.count(id)) {
        // Looks like a reply, holds no module: a client must not take it for one.
        std::free(text);
        text = strdup("%%garbage%% { this is ; not <YANG> & \"never\" will be\n");
    }
    // Reached as well when the identifier is missing; the message then names an empty schema. The
    // revision is mentioned only if one was asked for.
    if (!text) {
        RpcError e;
        e.tag = "invalid-value";
        e.type = "protocol";
        e.message = std::string("No schema \"") + (id ? id : "") + "\"" +
                    (version && *version ? std::string(" revision ") + version : std::string()) + ".";
        return RpcResult::fail(RpcErrors{e});
    }
    RpcResult r;
    r.kind = RpcResult::data;
    lyd_node *out = nullptr;
    // The YANG text travels as escaped character data, YIN as XML.
    if (lyd_new_inner(nullptr, rpc->schema->module, "get-schema", 0, &out) != LY_SUCCESS ||
        lyd_new_any(out, nullptr, "data", text, 1, yin ? LYD_ANYDATA_XML : LYD_ANYDATA_STRING, 1, nullptr) !=
            LY_SUCCESS) {
        // lyd_new_any takes text over only when it succeeds, so both out and text have to be
        // released here.
        lyd_free_all(out);
        std::free(text);
        return RpcResult::fail("operation-failed", "Could not build the reply.");
    }
    r.output = out;
    return r;
}

RpcResult Ops::create_subscription(const lyd_node *rpc, const SessionInfo &me) {
    const char *stream = leaf_value(rpc, "stream");
    // An absent stream means the default one, NETCONF, which is the only stream state_tree lists.
    if (stream && std::strcmp(stream, "NETCONF") != 0) {
        return RpcResult::fail("invalid-value", std::string("No stream \"") + stream + "\".");
    }
    // Matches the replaySupport value "false" in the state data: a start time is refused whatever
    // it says.
    if (child_named(rpc, "startTime")) {
        return RpcResult::fail("operation-failed", "The NETCONF stream does not support replay.");
    }
    if (!host_.subscribe(me.id)) {
        // The host keeps the subscriptions; false from subscribe is reported as a second
        // subscription of the same session.
        return RpcResult::fail("operation-failed", "This session already has a subscription.", "protocol");
    }
    return RpcResult{};
}

namespace {

// "\\xHH" becomes the byte HH (not NUL); everything else stays.
std::string decode_hex_escapes(const char *text) {
    std::string out;
    for (const char *p = text; *p; ++p) {
        // The tests run left to right and stop at the first mismatch, so the terminating NUL is
        // never passed. The casts are needed because isxdigit is undefined for negative char
        // values.
        if (p[0] == '\\' && p[1] == 'x' && std::isxdigit(static_cast<unsigned char>(p[2])) &&
            std::isxdigit(static_cast<unsigned char>(p[3]))) {
            char hex[3] = {p[2], p[3], 0};
            char byte = static_cast<char>(std::strtoul(hex, nullptr, 16));
            if (byte) {
                out += byte;
                // Together with the loop's own step this skips the four characters of the escape:
                // a\x41b becomes aAb. An escape for NUL is not taken, and its four characters are
                // copied as they are.
                p += 3;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

}  // namespace

// Fills a job from the leaves that are present; the others keep the defaults of NotifyJob. The job
// is handed over only after all checks, so a refused request sends nothing.
RpcResult Ops::send_notifications(const lyd_node *rpc, const SessionInfo &) {
    NotifyJob job;
    if (const char *c = leaf_value(rpc, "count")) {
        job.count = static_cast<uint32_t>(std::strtoul(c, nullptr, 10));
    }
    if (const char *i = leaf_value(rpc, "interval-ms")) {
        job.interval_ms = static_cast<uint32_t>(std::strtoul(i, nullptr, 10));
    }
    if (const char *t = leaf_value(rpc, "term-msg")) {
        // A separate flag, because an empty term-msg is still a message to send and could not be
        // told from an absent one by its text.
        job.with_term_msg = true;
        job.term_msg = decode_hex_escapes(t);
    }
    if (const char *cap = leaf_value(rpc, "capability-change")) {
        if (!*cap) {
            return RpcResult::fail("invalid-value", "An added capability cannot be empty.");
        }
        job.added_capability = cap;
    }
    host_.send_notifications(job);
    return RpcResult{};
}

// The input leaves again as output: a client's typed values come back as the server
// read them.
RpcResult Ops::echo_typed(const lyd_node *rpc, const SessionInfo &) {
    lyd_node *out = nullptr;
    if (lyd_new_inner(nullptr, rpc->schema->module, rpc->schema->name, 0, &out) != LY_SUCCESS) {
        return RpcResult::fail("operation-failed", "Could not build the reply.");
    }
    for (const lyd_node *c = lyd_child(rpc); c; c = c->next) {
        // Only leaves directly below the RPC are echoed; containers, lists and leaf-lists are
        // skipped. The argument 1 makes libyang look the name up in the output of the RPC, so each
        // input leaf needs an output leaf of the same name.
        if (c->schema && c->schema->nodetype == LYS_LEAF &&
            lyd_new_term(out, nullptr, c->schema->name, lyd_get_value(c), 1, nullptr) != LY_SUCCESS) {
            lyd_free_all(out);
            return RpcResult::fail("operation-failed", "Could not build the reply.");
        }
    }
    RpcResult r;
    r.kind = RpcResult::data;
    r.output = out;
    return r;
}

// Answers <ok/> whatever the RPC's output asks for: the client's reply check must notice.
RpcResult Ops::answer_ok(const lyd_node *, const SessionInfo &) { return RpcResult{}; }

// Returns a new tree that the caller owns, or null when the module is not implemented in the
// context. For seq 7 the message is "test event 7". Like the other make_ methods it reads only
// ctx_ and does not take mu_.
lyd_node *Ops::make_test_event(uint32_t seq) {
    const lys_module *vt = ly_ctx_get_module_implemented(ctx_, "velorin-test");
    lyd_node *n = nullptr;
    if (!vt || lyd_new_inner(nullptr, vt, "test-event", 0, &n) != LY_SUCCESS) {
        return nullptr;
    }
    lyd_new_term(n, nullptr, "sequence", std::to_string(seq).c_str(), 0, nullptr);
    lyd_new_term(n, nullptr, "message", ("test event " + std::to_string(seq)).c_str(), 0, nullptr);
    return n;
}

lyd_node *Ops::make_term_msg(const std::string &data) {
    const lys_module *tm = ly_ctx_get_module_implemented(ctx_, "harvane-term-msg");
    lyd_node *n = nullptr;
    if (!tm || lyd_new_inner(nullptr, tm, "term-msg", 0, &n) != LY_SUCCESS) {
        return nullptr;
    }
    // Stored as given, unchecked: the text may hold control characters on purpose.
    if (lyd_new_term(n, nullptr, "data", data.c_str(), 0, nullptr) != LY_SUCCESS) {
        // Null means no notification at all: one without its data leaf is never returned.
        lyd_free_tree(n);
        return nullptr;
    }
    return n;
}

// Reports a change of running made by session sid. The username is fixed, so sid is the only part
// that tells sessions apart.
lyd_node *Ops::make_config_change(uint32_t sid) {
    const lys_module *nn = ly_ctx_get_module_implemented(ctx_, "ietf-netconf-notifications");
    lyd_node *n = nullptr, *by = nullptr;
    if (!nn || lyd_new_inner(nullptr, nn, "netconf-config-change", 0, &n) != LY_SUCCESS) {
        return nullptr;
    }
    if (lyd_new_inner(n, nullptr, "changed-by", 0, &by) != LY_SUCCESS ||
        lyd_new_term(by, nullptr, "username", "velorin", 0, nullptr) != LY_SUCCESS ||
        lyd_new_term(by, nullptr, "session-id", std::to_string(sid).c_str(), 0, nullptr) != LY_SUCCESS ||
        lyd_new_term(n, nullptr, "datastore", "running", 0, nullptr) != LY_SUCCESS) {
        // n already owns every node attached so far, including by, so freeing it alone releases
        // the partial tree.
        lyd_free_tree(n);
        return nullptr;
    }
    return n;
}

lyd_node *Ops::make_capability_change(const std::string &added) {
    const lys_module *nn = ly_ctx_get_module_implemented(ctx_, "ietf-netconf-notifications");
    lyd_node *n = nullptr, *by = nullptr;
    if (!nn || lyd_new_inner(nullptr, nn, "netconf-capability-change", 0, &n) != LY_SUCCESS) {
        return nullptr;
    }
    // The change is attributed to the server instead of a session. That leaf has the type empty,
    // hence the null value.
    if (lyd_new_inner(n, nullptr, "changed-by", 0, &by) != LY_SUCCESS ||
        lyd_new_term(by, nullptr, "server", nullptr, 0, nullptr) != LY_SUCCESS ||
        lyd_new_term(n, nullptr, "added-capability", added.c_str(), 0, nullptr) != LY_SUCCESS) {
        lyd_free_tree(n);
        return nullptr;
    }
    return n;
}

}  // namespace vts
