// rawrpc and action: requests the schema-driven command path cannot build, and the
// NETCONF keepalive hook.

#include "pemb/tessor_rawrpc.h"
#include "pemb/tessor_group.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mgr/mgr_rpc.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_http.h"
#include "pemb/tessor_reply.h"
#include "pemb/tessor_request.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_ut_run.h"
#include "pemb/tessor_util.h"
#include "qorv/file_open.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorv_file.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "qorv/xml_util.h"

namespace {

// A file body larger than this is refused before it is read: a raw request is typed or
// kept in a small file, never a bulk transfer.
constexpr size_t kMaxRawFile = 64UL * 1024 * 1024;

bool is_netconf(const ses_cb_t *scb) {
    const qorv_protocol_t proto = ses_get_protocol(scb);
    return proto == QORV_PROTO_NETCONF10 || proto == QORV_PROTO_NETCONF11;
}

// The text of a raw value: the file an external value names, or the leaf's string.
// False (logged) when the file cannot be read.
bool raw_text(const val_value_t *rawval, std::string *out) {
    if (!val_is_extern(rawval)) {
        const xmlChar *s = val_get_str(rawval);
        out->assign(s != nullptr ? C(s) : "");
        return true;
    }
    const xmlChar *fspec = val_get_extra(rawval)->extern_fspec;
    if (fspec == nullptr) {
        log_error("\nError: raw RPC input file not given");
        return false;
    }
    FILE *fp = qorv_file_fopen(C(fspec), "rb", QORV_FILE_REGULAR);
    if (fp == nullptr) {
        log_error("\nError: cannot read raw RPC input file '%s' (%s)", C(fspec),
                  qorv_file_strerror(errno));
        return false;
    }
    // Bounded as it is read: the size seen before may grow meanwhile.
    out->clear();
    char buf[65536];
    size_t got = 0;
    bool too_large = false;
    while (!too_large && (got = fread(buf, 1, sizeof buf, fp)) > 0) {
        too_large = out->size() + got > kMaxRawFile;
        if (!too_large) {
            out->append(buf, got);
        }
    }
    const bool failed = ferror(fp) != 0;
    fclose(fp);
    if (too_large) {
        log_error("\nError: raw RPC input file '%s' is too large", C(fspec));
        return false;
    }
    if (failed) {
        log_error("\nError: cannot read raw RPC input file '%s'", C(fspec));
        return false;
    }
    if (out->find('\0') != std::string::npos) {
        log_error("\nError: raw RPC input file '%s' holds a NUL byte", C(fspec));
        return false;
    }
    return true;
}

// The file that an `rpc` value of the form "@filename" names; NULL for a body. A body
// cannot start with "@": its first character is the "<" of its element.
const xmlChar *file_named(const val_value_t *rawval) {
    const xmlChar *s = val_get_str(rawval);
    while (s != nullptr && xml_isspace(*s)) {
        ++s;
    }
    return s != nullptr && *s == '@' ? s + 1 : nullptr;
}

// The file of `rpc=@filename`, found as the "@" form of the whole input finds it, as the
// value that form makes: its content is sent unchanged.
val_value_t *rawrpc_file_value(obj_template_t *rpc, const xmlChar *fspec, status_t *res) {
    *res = STATUS_OK;
    xmlChar *expanded = qorv_get_source_ex(fspec, false, res);
    if (*res == STATUS_SKIPPED) {
        *res = STATUS_OK;  // not there as written: the data search path may hold it
    }
    if (expanded == nullptr || *res != STATUS_OK) {
        free(expanded);
        *res = *res != STATUS_OK ? *res : static_cast<status_t>(STATUS_INTERNAL_MEM);
        log_error("\nError: get source for '%s' failed (%s)", C(fspec), get_error_string(*res));
        return nullptr;
    }
    // Logs "data file ... not found" itself.
    xmlChar *found = qorvmod_find_data_file(expanded, true, false);
    free(expanded);
    if (found == nullptr) {
        *res = STATUS_NOT_FOUND;
        return nullptr;
    }
    val_value_t *val = val_make_external_value(rpc, found);
    free(found);
    *res = val != nullptr ? STATUS_OK : STATUS_INTERNAL_MEM;
    return val;
}

// Owns a value until released.
struct OwnedVal {
    val_value_t *val;
    explicit OwnedVal(val_value_t *v) : val(v) {}
    ~OwnedVal() { val_free_value(val); }
    val_value_t *release() {
        val_value_t *v = val;
        val = nullptr;
        return v;
    }
    OwnedVal(const OwnedVal &) = delete;
    OwnedVal &operator=(const OwnedVal &) = delete;
};

}  // namespace

status_t send_keepalive_get(server_cb_t *) {
    // NETCONF sessions carry no keepalive traffic of their own: the transport's own
    // liveness (TCP, SSH) and the request time-outs find a dead peer.
    return STATUS_OK;
}

status_t send_rawrpc_to_server(session_cb_t *session_cb, ses_cb_t *scb, val_value_t *rawval,
                               obj_template_t *rpc) {
    OwnedVal owned(rawval);
    log_debug("\nSending raw <rpc> request");
    if (session_cb == nullptr || scb == nullptr || rawval == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    std::string text;
    if (!raw_text(rawval, &text)) {
        return STATUS_INVALID_VALUE;
    }
    const char *why = nullptr;
    status_t res = mgr_rpc_check_raw_body(text.c_str(), ses_get_protocol(scb) == QORV_PROTO_NETCONF10,
                                          &why);
    if (res != STATUS_OK) {
        log_error("\nError: %s; nothing sent", why != nullptr ? why : "bad request body");
        return res;
    }
    mgr_rpc_req_t *req = mgr_rpc_new_raw_request(scb);
    if (req == nullptr) {
        log_error("\nError allocating a new RPC request");
        return STATUS_INTERNAL_MEM;
    }
    req->raw_xml = reinterpret_cast<xmlChar *>(strdup(mgr_rpc_raw_body_start(text.c_str())));
    if (req->raw_xml == nullptr) {
        mgr_rpc_free_request(req);
        return STATUS_INTERNAL_MEM;
    }
    req->rpc = rpc;
    // The body was never read against a schema, so its reply cannot be checked against
    // one either: the rawrpc command's own object has no output.
    req->novalidate = true;
    req->data = owned.release();
    req->timeout = session_cb->session_vars.timeout;
    res = set_request_trace_id(req);
    if (res != STATUS_OK) {
        mgr_rpc_free_request(req);
        return res;
    }
    // Raw requests never take the session-group path and are not recorded for test steps.
    return send_request_and_wait(session_cb, scb, req);
}

status_t do_rawrpc(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                   const xmlChar *line, uint32_t len) {
    status_t res = STATUS_OK;
    OwnedVal valset(get_valset(server_cb, session_cb, rpc, line + len, &res));
    if (res != STATUS_OK) {
        return res;
    }
    if (valset.val == nullptr) {
        return STATUS_OK;
    }
    val_value_t *rawval = nullptr;
    if (valset.val->obj == rpc && val_is_extern(valset.val)) {
        rawval = valset.release();
    } else {
        rawval = val_find_child(valset.val, nullptr, X("rpc"));
        if (rawval == nullptr) {
            log_error("\nError: missing 'rpc' parameter");
            return STATUS_MISSING_PARAMETER;
        }
        val_remove_child(rawval);
        if (const xmlChar *fspec = file_named(rawval)) {
            val_value_t *fromfile = rawrpc_file_value(rpc, fspec, &res);
            val_free_value(rawval);
            if (fromfile == nullptr) {
                return res;
            }
            rawval = fromfile;
        }
    }
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    if (scb == nullptr || !is_netconf(scb)) {
        val_free_value(rawval);
        // A raw request is an <rpc> body: only a NETCONF session can carry it.
        return refuse_without_netconf("rawrpc", scb);
    }
    log_debug("\nSending rawrpc request");
    if (log_get_system_log_level() >= LOG_LEVEL_DEBUG3) {
        log_debug3_append(" value:");
        val_dump_value(rawval, 0, LOG_LEVEL_DEBUG3);
    }
    res = send_rawrpc_to_server(session_cb, scb, rawval, rpc);
    if (res != STATUS_OK) {
        log_error("\nError: cannot send raw RPC request (%s)", get_error_string(res));
    }
    return res;
}

status_t send_action_to_server(server_cb_t *, session_cb_t *session_cb, obj_template_t *action_obj,
                               val_value_t *top, uint32_t timeout) {
    log_debug("\nSending <action> request");
    qorv_module_t *mod = qorv_find_module(X("yang-attributes"), nullptr);
    if (mod == nullptr) {
        return STATUS_MODULE_NOT_FOUND;
    }
    obj_template_t *wrapobj = qorv_find_object(mod, X("action"));
    if (wrapobj == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    if (scb == nullptr || top == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    val_value_t *wrapper = val_new_value();
    if (wrapper == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    val_init_from_template(wrapper, wrapobj);
    mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
    if (req == nullptr) {
        log_error("\nError allocating a new RPC request");
        val_free_value(wrapper);
        return STATUS_INTERNAL_MEM;
    }
    val_add_child(top, wrapper);
    req->rpc = action_obj;
    req->data = wrapper;
    req->timeout = timeout;
    status_t res = set_request_trace_id(req);
    if (res == STATUS_OK) {
        if (log_get_system_log_level() >= LOG_LEVEL_DEBUG2) {
            log_debug2("\nabout to send RPC request with reqdata:");
            val_dump_value(top, 0, LOG_LEVEL_DEBUG2);
        }
        if (group_fans_out(session_cb, req)) {
            // The request is only the template of the group's copies: once they are out,
            // the tree goes with it, as with a request sent on one session; a failed
            // fan-out leaves the tree with the caller.
            res = group_mgr_rpc_send_request(find_server_cb_of_session(session_cb), session_cb,
                                             action_obj, req, false);
            if (res != STATUS_OK) {
                val_remove_child(top);
            }
            mgr_rpc_free_request(req);
            return res;
        }
        res = mgr_rpc_send_request(scb, req, tessor_reply_handler);
    }
    if (res != STATUS_OK) {
        // The tree stays with the caller on every failure: detach it before the request
        // (and its wrapper) is freed.
        val_remove_child(top);
        mgr_rpc_free_request(req);
        return res;
    }
    session_cb->state = MGR_STATE_WAIT_REPLY;
    tessor_ut_check_req(find_server_cb_of_session(session_cb), session_cb, req);
    return STATUS_OK;
}

status_t do_action(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                   const xmlChar *line, uint32_t len) {
    ses_cb_t *scb = session_cb_get_scb(session_cb);
    if (scb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    const bool netconf = is_netconf(scb);
    status_t res = STATUS_OK;
    OwnedVal valset(get_valset(server_cb, session_cb, rpc, line + len, &res));
    if (res != STATUS_OK) {
        return res;
    }
    uint32_t timeout = session_cb->session_vars.timeout;
    if (val_value_t *v = request_parm(valset.val, "timeout")) {
        timeout = static_cast<uint32_t>(v->unum);
    }
    request_flags_t flags{};
    flags.optional = request_parm(valset.val, "optional") != nullptr || server_cb->get_optional;
    flags.fill = request_parm(valset.val, "nofill") == nullptr;
    flags.iswrite = false;
    val_value_t *top = nullptr;
    val_value_t *content =
        get_content_from_choice(server_cb, session_cb, rpc, valset.val, &flags, &res, &top);
    if (content == nullptr) {
        if (res == STATUS_OK) {
            log_info("\nNo content entered, skipping edit\n");
            return STATUS_OK;
        }
        log_debug2("get_content error %d = (%s)", static_cast<int>(res), get_error_string(res));
        return STATUS_MISSING_PARAMETER;
    }
    // The whole chain is ours until a request takes it.
    OwnedVal chain(top != nullptr ? top : content);
    if (res != STATUS_OK || top == nullptr || top == content || content->obj == nullptr ||
        !(obj_is_action(content->obj) || obj_is_sm_rpc(content->obj))) {
        log_error("\nError: node '%s' not a valid YANG action",
                  val_name(content) != nullptr ? C(val_name(content)) : "");
        return STATUS_INVALID_VALUE;
    }
    // Every key on the path must be there: an action addresses one entry. The prompt
    // treats keys as optional parameters, so it asks for them in that mode here.
    const bool get_optional = server_cb->get_optional;
    server_cb->get_optional = true;
    res = complete_path_content(server_cb, session_cb, rpc, top, content,
                                interactive_mode() && flags.fill, false, true);
    server_cb->get_optional = get_optional;
    if (res != STATUS_OK) {
        return res;
    }
    if (!netconf) {
        return refuse_without_netconf("action", scb);
    }
    res = send_action_to_server(server_cb, session_cb, content->obj, top, timeout);
    if (res != STATUS_OK) {
        log_error("\nError: send action operation failed (%s)", get_error_string(res));
        return res;
    }
    chain.release();
    return STATUS_OK;
}
