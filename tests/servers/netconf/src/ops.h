// The NETCONF operations of the test server, on libyang trees.
//
// One handler per operation, registered in a table by "module:name". Handlers read the
// parsed request and return an RpcResult; session-level work (killing sessions,
// subscriptions, sending notifications, the session list) goes through the Host interface
// the libnetconf2 glue implements. All requests are serialised by one lock.
#pragma once

#include "rpc_result.h"
#include "store.h"
#include "subscriptions.h"

#include <libyang/libyang.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vts {

// What one send-notifications request asks for: count test-events interval_ms apart, then
// a term-msg and a capability change when given.
struct NotifyJob {
    uint32_t count = 1;
    uint32_t interval_ms = 0;
    bool with_term_msg = false;
    std::string term_msg;  // control characters already decoded
    std::string added_capability;  // empty: no capability change
    uint32_t config_change_sid = 0;  // non-zero: one netconf-config-change by this session
    int session_event = 0;           // 1: netconf-session-start, 2: -end of 'session'
    SessionInfo session;
    std::string end_reason;          // RFC 6470 termination-reason
    uint32_t killed_by = 0;
};

class Host {
public:
    virtual ~Host() = default;
    virtual std::vector<SessionInfo> sessions() = 0;
    virtual std::vector<std::string> capabilities() = 0;
    // Ends session victim on behalf of session by; false when there is no such session.
    virtual bool kill_session(uint32_t victim, uint32_t by) = 0;
    // Marks sid as subscribed; false when it already was.
    virtual bool subscribe(uint32_t sid) = 0;
    // Queues the notifications of one send-notifications request to every subscribed session.
    virtual void send_notifications(const NotifyJob &job) = 0;
    // Ends the create-subscription (or last stream subscription) of sid.
    virtual void unsubscribe(uint32_t sid) = 0;
    // Queues one notification (owned) for sid alone, sent after the current reply.
    virtual void send_later(uint32_t sid, lyd_node *notif) = 0;
};

struct OpsConfig {
    size_t bulk_bytes = 0;  // filler state data in get replies
    bool strict = false;    // --strict: refuse edit content libyang keeps only as opaque
    bool config_change_notifs = false;  // --config-change-notifs: report changes of running
    std::string get_config_fault;       // --get-config-fault FILE: while FILE exists,
                                        // <get-config> answers with an rpc-error
};

// The first child of parent whose schema node is named name; its value (NULL: none).
const lyd_node *child_named(const lyd_node *parent, const char *name);
const char *leaf_value(const lyd_node *parent, const char *name);
// The default-operation parameter of edit-config and edit-data (merge when absent).
EditOp default_operation(const lyd_node *rpc);

class Ops {
public:
    Ops(ly_ctx *ctx, Store &store, Host &host, OpsConfig cfg);

    RpcResult handle(const lyd_node *rpc, const SessionInfo &me);
    void session_gone(uint32_t sid);
    // Server shutdown: ends waits (the get-schema delay) at once.
    void stop();
    // A velorin-test:test-event notification tree; the caller owns it.
    lyd_node *make_test_event(uint32_t seq);
    // harvane-term-msg:term-msg with data, ietf-netconf-notifications:netconf-capability-change
    // adding one capability; the caller owns them.
    lyd_node *make_term_msg(const std::string &data);
    lyd_node *make_capability_change(const std::string &added);
    lyd_node *make_config_change(uint32_t sid);
    uint64_t rpc_count() const { return rpc_count_; }

private:
    using Handler = RpcResult (Ops::*)(const lyd_node *, const SessionInfo &);

    RpcResult get_config(const lyd_node *rpc, const SessionInfo &me);
    RpcResult get(const lyd_node *rpc, const SessionInfo &me);
    RpcResult edit_config(const lyd_node *rpc, const SessionInfo &me);
    RpcResult copy_config(const lyd_node *rpc, const SessionInfo &me);
    RpcResult delete_config(const lyd_node *rpc, const SessionInfo &me);
    RpcResult lock(const lyd_node *rpc, const SessionInfo &me);
    RpcResult unlock(const lyd_node *rpc, const SessionInfo &me);
    RpcResult kill_session(const lyd_node *rpc, const SessionInfo &me);
    RpcResult commit(const lyd_node *rpc, const SessionInfo &me);
    RpcResult report_change(bool running, RpcResult result, const SessionInfo &me);
    RpcResult discard_changes(const lyd_node *rpc, const SessionInfo &me);
    RpcResult validate(const lyd_node *rpc, const SessionInfo &me);
    RpcResult get_schema(const lyd_node *rpc, const SessionInfo &me);
    RpcResult create_subscription(const lyd_node *rpc, const SessionInfo &me);
    RpcResult send_notifications(const lyd_node *rpc, const SessionInfo &me);
    RpcResult echo_typed(const lyd_node *rpc, const SessionInfo &me);
    RpcResult answer_ok(const lyd_node *rpc, const SessionInfo &me);
    // velorin-ops:reset (ops_action.cpp).
    RpcResult reset_port(const lyd_node *action, const SessionInfo &me);
    // harvane-getbulk:get-bulk (ops_getbulk.cpp).
    RpcResult get_bulk(const lyd_node *rpc, const SessionInfo &me);
    // harvane-yang-cbor:get-yang-sid-data (ops_sid.cpp).
    RpcResult get_sid_data(const lyd_node *rpc, const SessionInfo &me);
    // RFC 8526 (nmda_ops.cpp).
    RpcResult get_data(const lyd_node *rpc, const SessionInfo &me);
    RpcResult edit_data(const lyd_node *rpc, const SessionInfo &me);
    // Subscriptions (subscriptions.cpp).
    RpcResult establish_subscription(const lyd_node *rpc, const SessionInfo &me);
    RpcResult delete_subscription(const lyd_node *rpc, const SessionInfo &me);
    RpcResult cancel_subscription(const lyd_node *rpc, const SessionInfo &me);
    // The running configuration as text while an on-change subscription exists, else "".
    std::string subscriptions_before();
    // After an operation: on-change updates when the running configuration changed.
    void subscriptions_after(const std::string &before);
    void subscriptions_session_gone(uint32_t sid);

public:
    // Periodic updates due now; called by the notification thread about every 200 ms.
    std::vector<DueNotif> subscriptions_tick();

private:

    lyd_node *state_tree(bool with_bulk, bool with_yanglib = true);
    RpcResult data_reply(const lyd_node *rpc, lyd_node *data);

    ly_ctx *ctx_;
    Store &store_;
    Host &host_;
    OpsConfig cfg_;
    std::mutex mu_;
    std::map<std::string, Handler> table_;
    uint64_t rpc_count_ = 0;
    int64_t start_time_;
    std::mutex stop_mu_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
};

}  // namespace vts
