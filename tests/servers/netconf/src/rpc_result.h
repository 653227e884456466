// Result records the test server's operation handlers return.
//
// The handlers work on libyang trees only; the libnetconf2 glue (nc_glue.cpp) turns these
// records into rpc-reply messages. Not a general error model: it carries exactly the
// rpc-error fields the server produces.
#pragma once

#include <libyang/libyang.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vts {

struct RpcError {
    std::string tag;                   // error-tag, e.g. "invalid-value"
    std::string type = "application";  // error-type
    std::string app_tag;
    std::string path;
    std::string message;
    std::string bad_element;
    std::string bad_attribute;
    std::string bad_namespace;
    uint32_t session_id = 0;  // lock-denied: the lock holder
};

using RpcErrors = std::vector<RpcError>;

// With-defaults reporting mode of a data reply (RFC 6243).
enum class WdMode { explicit_, trim, report_all, report_all_tagged };

struct RpcResult {
    enum Kind { ok, data, error } kind = ok;
    lyd_node *output = nullptr;  // kind data: the operation node with its output children; owned
    WdMode wd = WdMode::explicit_;
    RpcErrors errors;

    static RpcResult fail(RpcErrors errs) {
        RpcResult r;
        r.kind = error;
        r.errors = std::move(errs);
        return r;
    }
    static RpcResult fail(const std::string &tag, const std::string &message, const std::string &type = "application") {
        RpcError e;
        e.tag = tag;
        e.type = type;
        e.message = message;
        return fail(RpcErrors{e});
    }
};

// What the handlers know about the session that sent a request.
struct SessionInfo {
    uint32_t id = 0;
    std::string user;
    std::string host;
    std::string transport;  // "ssh", "tls" or "tcp"
    int64_t login_time = 0;
};

}  // namespace vts
