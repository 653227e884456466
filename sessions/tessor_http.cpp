// RESTCONF and YANG-API requests and the bring-up replies they read.

#include "pemb/tessor_http.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "mgr/mgr.h"
#include "mgr/mgr_rpc.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_reply.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_autoload.h"
#include "pemb/tessor_yanglib.h"
#include "pemb/tessor_yanglib_convert.h"
#include "qorv/cap.h"
#include "qorv/grp.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorv_file.h"
#include "qorv/qorv_names.h"
#include "qorv/qorvmod.h"
#include "qorv/rpc_err.h"
#include "qorv/val.h"
#include "qorv/val_dump.h"
#include "qorv/xml_val.h"
#include "qorv/xmlns.h"

namespace {


// The schema objects that HTTP requests hand to the reply parser, gathered by tessor_http_init in
// one go. Requests copy the pointers into reply_obj and errors_obj. Nothing here is freed by this
// code, so the loaded modules must outlive every use of them.
struct HttpObjects {
    bool ready = false;
    obj_template_t *yang_api = nullptr;
    obj_template_t *restconf = nullptr;
    obj_template_t *caps = nullptr;
    obj_template_t *modules = nullptr;
    obj_template_t *yanglib = nullptr;
    obj_template_t *errors = nullptr;
    obj_template_t *xrd = nullptr;
};

// The one shared table. Before tessor_http_init succeeds and after tessor_http_cleanup all its
// pointers are NULL, which is also what the getters below then return.
HttpObjects objs;

bool is_http_protocol(qorv_protocol_t protocol) {
    return protocol == QORV_PROTO_YANGAPI || protocol == QORV_PROTO_RESTCONF;
}

// Load 'modname' and find its top object 'name'; *res: the load status, or 250.
obj_template_t *find_top(const char *modname, const char *name, status_t *res) {
    qorv_module_t *mod = nullptr;
    *res = qorvmod_load_module(X(modname), nullptr, nullptr, &mod);
    // A load failure and a missing object are logged here with the module's name, so callers only
    // pass *res up and add no message of their own.
    if (*res != STATUS_OK) {
        log_error("\nError: load module '%s' failed (%s)\n", modname, get_error_string(*res));
        return nullptr;
    }
    obj_template_t *obj = obj_find_template_top(mod, X(modname), X(name));
    if (obj == nullptr) {
        *res = STATUS_DEFINITION_NOT_FOUND;
        log_error("\nError: object '%s' of module '%s' not found\n", name, modname);
    }
    return obj;
}

// The "errors" container of ietf-restconf: the module offers it only inside its grouping
// "errors" (the yang-data templates are no part of the schema tree).
obj_template_t *find_errors_obj(status_t *res) {
    qorv_module_t *mod = nullptr;
    *res = qorvmod_load_module(X("ietf-restconf"), nullptr, nullptr, &mod);
    if (*res != STATUS_OK) {
        log_error("\nError: load module 'ietf-restconf' failed (%s)\n", get_error_string(*res));
        return nullptr;
    }
    // The groupings are walked by hand because a lookup of top objects would not reach a container
    // that exists only inside a grouping. Both names must match: first the grouping "errors", then
    // a direct data definition "errors" in it. A grouping of that name without the container does
    // not end the search.
    for (auto *grp = static_cast<grp_template_t *>(dlq_firstEntry(&mod->groupingQ)); grp != nullptr;
         grp = grp_next_grouping(grp)) {
        if (grp->name == nullptr || xml_strcmp(grp->name, X("errors")) != 0) {
            continue;
        }
        for (auto *obj = static_cast<obj_template_t *>(dlq_firstEntry(&grp->datadefQ));
             obj != nullptr; obj = static_cast<obj_template_t *>(dlq_nextEntry(obj))) {
            if (xml_strcmp(obj_get_name(obj), X("errors")) == 0) {
                return obj;
            }
        }
    }
    *res = STATUS_DEFINITION_NOT_FOUND;
    log_error("\nError: object 'errors' of module 'ietf-restconf' not found\n");
    return nullptr;
}


// The time-out of the late bring-up requests: the profile's, else the session's setting.
uint32_t late_timeout(const session_cb_t *session_cb) {
    // A profile time-out of 0 means that none was set there, not that the request should have no
    // time to wait. With a profile value of 30 and a session setting of 60 the result is 30; with
    // 0 and 60 it is 60.
    if (session_cb->session_cfg != nullptr && session_cb->session_cfg->timeout != 0) {
        return session_cb->session_cfg->timeout;
    }
    return session_settings(session_cb)->timeout;
}

// A request on 'scb' for 'path' under the entry point; NULL with *res 3 when the request
// or its URI cannot be made ('what' names the request in the allocation message).
mgr_rpc_req_t *new_http_request(ses_cb_t *scb, uint8_t method, const xmlChar *path,
                                uint32_t timeout, const char *what, status_t *res) {
    // The request belongs to this function until the return at its end: every failure after the
    // allocation frees it, so a caller that gets NULL has only its own data to release, such as an
    // edit body. Protocol and encoding are read from the session first because the URI is built
    // from both.
    mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
    if (req == nullptr) {
        log_error("\nError allocating a new HTTP %s request", what);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    qorv_protocol_t protocol = ses_get_protocol(scb);
    req->protocol = static_cast<uint8_t>(protocol);
    req->msg_encoding = ses_get_msg_encoding(scb);
    req->uri = mgr_http_make_uri_body(protocol, req->msg_encoding,
                                      mgr_http_get_entry_point(scb, protocol), path);
    if (req->uri == nullptr) {
        mgr_rpc_free_request(req);
        *res = STATUS_INTERNAL_MEM;
        return nullptr;
    }
    req->method = method;
    req->timeout = timeout;
    *res = set_request_trace_id(req);
    // A request is handed out only once its trace id has been set. Here *res carries the reason
    // given by set_request_trace_id, not a fixed memory error.
    if (*res != STATUS_OK) {
        mgr_rpc_free_request(req);
        return nullptr;
    }
    return req;
}

// One bring-up GET; success puts the session in state 4 (the bring-up waits on it).
status_t send_bringup_get(session_cb_t *session_cb, ses_cb_t *scb, const char *path,
                          obj_template_t *reply_obj, uint32_t timeout) {
    // The bring-up paths exist in RESTCONF only, so a YANG-API session is turned away before
    // anything is allocated.
    if (ses_get_protocol(scb) != QORV_PROTO_RESTCONF) {
        return STATUS_OPERATION_FAILED;
    }
    status_t res = STATUS_OK;
    mgr_rpc_req_t *req = new_http_request(scb, MGR_HTTP_METHOD_GET, X(path), timeout, "GET", &res);
    if (req == nullptr) {
        return res;
    }
    // reply_obj tells how a good answer is to be parsed and may be NULL, as for the library
    // version; errors_obj does the same for an error body and is the same for each bring-up GET.
    req->reply_obj = reply_obj;
    req->errors_obj = objs.errors;
    res = send_request_and_wait(session_cb, scb, req);
    // The state moves only when the send succeeded. After a failure the session keeps its former
    // state, and the caller must act on the returned status, since no reply will come to move it
    // on.
    if (res == STATUS_OK) {
        session_cb->state = MGR_STATE_BRINGUP;
    }
    return res;
}

// The copy is made before the old text is freed. If memory runs out, *dst still holds its former
// value, and a 'text' that points into *dst is still readable while it is copied.
status_t replace_text(xmlChar **dst, const xmlChar *text) {
    xmlChar *copy = xml_strdup(text);
    if (copy == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    free(*dst);
    *dst = copy;
    return STATUS_OK;
}

// The node a remove names is already gone when the DELETE finds no resource (RFC 8040
// section 4.7: 404) or the server says data-missing (section 7: 409).
bool reply_says_absent(const mgr_rpc_rpy_t *rpy) {
    // A 404 is enough by itself, whatever the body says. Other statuses need an error record, and
    // one matching record anywhere in the queue decides.
    if (rpy->http_status == 404) {
        return true;
    }
    for (auto *err = static_cast<const rpc_err_rec_t *>(dlq_firstEntry(&rpy->errQ));
         err != nullptr; err = static_cast<const rpc_err_rec_t *>(dlq_nextEntry(err))) {
        // The record may carry the error as a number, as text or as both, so either form counts.
        // The text is checked for NULL before it is compared.
        if (err->error_id == RPC_TAG_DATA_MISSING ||
            (err->error_tag != nullptr && xml_strcmp(err->error_tag, X("data-missing")) == 0)) {
            return true;
        }
    }
    return false;
}

// The reply of a remove: "not there" becomes the empty success it means, then the reply
// takes the road of every other.
bool remove_reply_handler(ses_cb_t *scb, mgr_rpc_req_t *req, mgr_rpc_rpy_t *rpy) {
    // Without an HTTP status there was no answer from the server to reinterpret, so such a reply
    // goes on unchanged, as does a missing one.
    if (rpy != nullptr && rpy->http_status != 0 && reply_says_absent(rpy)) {
        log_info("\nNothing to remove: the server has no %s",
                 req != nullptr && req->uri != nullptr ? C(req->uri) : "such node");
        // Every trace of the error has to go, since later readers may look at any of these fields:
        // the error queue, the parsed body, the status text and the flags. The freed pointers are
        // set to NULL because the reply structure itself lives on and is passed to the next
        // handler. 204 is HTTP's "No Content", which fits the now empty body.
        rpc_err_clean_errQ(&rpy->errQ);
        val_free_value(rpy->reply);
        rpy->reply = nullptr;
        free(rpy->http_text);
        rpy->http_text = nullptr;
        rpy->http_status = 204;
        rpy->anyerrors = false;
        rpy->kind = MGR_RPY_OK;
        rpy->res = STATUS_OK;
    }
    return tessor_reply_handler(scb, req, rpy);
}

}  // namespace

// Looks the objects up in steps, each run only while 'res' is still good, so the first failure is
// the one returned. The modules are loaded on the way, and a second call without
// tessor_http_cleanup between is refused.
status_t tessor_http_init(void) {
    if (objs.ready) {
        return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    }
    // Results are collected in a local copy and published at the end. A failure halfway leaves
    // objs untouched and not ready, so no getter shows a partly filled table and the init can be
    // tried again.
    HttpObjects found;
    status_t res = STATUS_OK;
    found.yang_api = find_top("harvane-yang-api", "yang-api", &res);
    // The 'modules' child is only checked for, not kept. A missing yang_api needs no handling here
    // because find_top has already set 'res'.
    if (found.yang_api != nullptr &&
        obj_find_child(found.yang_api, X("harvane-yang-api"), X("modules")) == nullptr) {
        log_error("\nError: object 'modules' of 'yang-api' not found\n");
        res = STATUS_DEFINITION_NOT_FOUND;
    }
    if (res == STATUS_OK) {
        found.errors = find_errors_obj(&res);
    }
    if (res == STATUS_OK) {
        found.restconf = find_top("harvane-restconf", "restconf", &res);
    }
    if (res == STATUS_OK) {
        // restconf-state itself is not stored; it is needed only to reach its 'capabilities'
        // child, which is the node the capability request asks for.
        obj_template_t *state = find_top("ietf-restconf-monitoring", "restconf-state", &res);
        if (state != nullptr) {
            found.caps = obj_find_child(state, X("ietf-restconf-monitoring"), X("capabilities"));
            if (found.caps == nullptr) {
                log_error("\nError: object 'capabilities' of 'restconf-state' not found\n");
                res = STATUS_DEFINITION_NOT_FOUND;
            }
        }
    }
    if (res == STATUS_OK) {
        found.modules = find_top("ietf-yang-library", "modules-state", &res);
    }
    if (res == STATUS_OK) {
        found.yanglib = find_top("ietf-yang-library", "yang-library", &res);
    }
    if (res == STATUS_OK) {
        found.xrd = find_top("xrd", "XRD", &res);
    }
    if (res != STATUS_OK) {
        return res;
    }
    found.ready = true;
    objs = found;
    return STATUS_OK;
}

// Forgets the pointers and clears 'ready', which lets tessor_http_init run again. It must be
// called before the modules are unloaded or no later than that, with no HTTP request made
// afterwards.
void tessor_http_cleanup(void) { objs = HttpObjects(); }

obj_template_t *get_http_yang_api_obj(void) { return objs.yang_api; }
obj_template_t *get_http_restconf_obj(void) { return objs.restconf; }
obj_template_t *get_http_caps_obj(void) { return objs.caps; }
obj_template_t *get_http_modules_obj(void) { return objs.modules; }
obj_template_t *get_http_xrd_obj(void) { return objs.xrd; }

// Returns NULL for each protocol other than the two HTTP ones, so the result doubles as a test for
// an HTTP session and must be checked before it is printed.
const char *http_protocol_name(const ses_cb_t *scb) {
    const qorv_protocol_t proto = ses_get_protocol(scb);
    return proto == QORV_PROTO_RESTCONF  ? "RESTCONF"
           : proto == QORV_PROTO_YANGAPI ? "YANG-API"
                                         : nullptr;
}

// Logs the refusal and returns the matching status, so a command can end with a single return
// statement.
status_t refuse_without_netconf(const char *what, const ses_cb_t *scb) {
    const char *proto = http_protocol_name(scb);
    log_error("\nError: %s needs a NETCONF session; this one speaks %s\n", what,
              proto != nullptr ? proto : "no protocol yet");
    return STATUS_OPERATION_NOT_SUPPORTED;
}

// For a session that is not HTTP the result is NULL, because an error body in the RESTCONF format
// cannot be expected there. Both HTTP protocols share the one ietf-restconf container.
obj_template_t *get_http_errors_obj(qorv_protocol_t protocol) {
    return is_http_protocol(protocol) ? objs.errors : nullptr;
}

// Asks for the document that names the RESTCONF entry point; process_http_xrd reads the Link from
// it. The pending flag follows the result of the send, so a request that never left does not keep
// the bring-up waiting for its reply.
status_t send_http_entry_point_request(session_cb_t *session_cb, ses_cb_t *scb, uint32_t timeout) {
    if (session_cb == nullptr || scb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = send_bringup_get(session_cb, scb, "/.well-known/host-meta", objs.xrd, timeout);
    session_cb->entry_point_pending = (res == STATUS_OK);
    return res;
}

// Starts the library talk from scratch. The rest is driven by replies: process_http_yanglib_reply
// sets a NEXT flag, http_yanglib_request_due reports it, and send_http_yanglib_request sends what
// it names.
status_t send_http_modules_request(session_cb_t *session_cb, ses_cb_t *scb, uint32_t timeout) {
    if (session_cb == nullptr || scb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // RFC 8040 section 3.3.3: the library's version says which YANG library to ask first.
    val_free_value(session_cb->yanglib_data);
    session_cb->yanglib_data = nullptr;
    // An assignment, not an OR: the TRIED flags of an earlier round must go too, or this round
    // would count a library as asked already and give up too early.
    session_cb->yanglib_flags = YANGLIB_FL_VERSION_ASKED;
    status_t res = send_bringup_get(session_cb, scb, "/yang-library-version", nullptr, timeout);
    session_cb->modules_state_pending = (res == STATUS_OK);
    return res;
}

// Fetches a module's source text. It does not use new_http_request because the path is already
// complete: putting it under the RESTCONF entry point would change the address. rawrpc is set as
// the answer is not data for a schema object.
status_t send_http_module_text_request(session_cb_t *session_cb, ses_cb_t *scb,
                                       const char *url, uint32_t timeout) {
    if (session_cb == nullptr || scb == nullptr || url == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (ses_get_protocol(scb) != QORV_PROTO_RESTCONF) {
        return STATUS_OPERATION_FAILED;
    }
    // Only the path is used: the text comes over the session's own connection, with its
    // credentials, and the credentials never go to a host the library names.
    std::string path = url;
    const size_t scheme = path.find("://");
    if (scheme != std::string::npos) {
        const size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? std::string("/") : path.substr(slash);
    }
    // Text without a scheme has to be an absolute path already. "mods/a.yang" is refused, since
    // there is no base here to resolve it against.
    if (path.empty() || path[0] != '/') {
        return STATUS_INVALID_VALUE;
    }
    mgr_rpc_req_t *req = mgr_rpc_new_request(scb);
    if (req == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    req->protocol = QORV_PROTO_RESTCONF;
    req->msg_encoding = ses_get_msg_encoding(scb);
    req->method = MGR_HTTP_METHOD_GET;
    req->rawrpc = true;
    req->timeout = timeout;
    req->errors_obj = objs.errors;
    req->uri = xml_strdup(X(path.c_str()));
    status_t res = req->uri != nullptr ? set_request_trace_id(req) : static_cast<status_t>(STATUS_INTERNAL_MEM);
    if (res != STATUS_OK) {
        mgr_rpc_free_request(req);
        return res;
    }
    return send_request_and_wait(session_cb, scb, req);
}

// True while a reply has left a follow-up question to send. The flag is cleared by the sending
// function, not here, so asking twice changes nothing.
bool http_yanglib_request_due(const session_cb_t *session_cb) {
    return session_cb != nullptr &&
           (session_cb->yanglib_flags &
            (YANGLIB_FL_NEXT_8525 | YANGLIB_FL_NEXT_7895 | YANGLIB_FL_NEXT_ID)) != 0;
}

// Sends the one question that the NEXT flags name, the content-id before either library. With no
// NEXT flag set it would ask for modules-state, so http_yanglib_request_due has to be checked
// first.
status_t send_http_yanglib_request(session_cb_t *session_cb, ses_cb_t *scb) {
    if (session_cb == nullptr || scb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // A reference, so each change below goes straight into the session and is seen when the reply
    // is processed.
    uint32_t &flags = session_cb->yanglib_flags;
    if ((flags & YANGLIB_FL_NEXT_ID) != 0) {
        // RFC 8525: the content-id alone says whether the library cached for this server
        // is still the server's.
        flags &= ~YANGLIB_FL_NEXT_ID;
        // ASKED_ID makes the reply be read as a bare id. No TRIED flag is set here: the library
        // itself has not been asked for yet and must stay available if the cached copy turns out
        // to be stale.
        flags |= YANGLIB_FL_ASKED_ID;
        obj_template_t *id_obj =
            obj_find_child(objs.yanglib, X("ietf-yang-library"), X("content-id"));
        status_t res = send_bringup_get(session_cb, scb,
                                        "/data/ietf-yang-library:yang-library/content-id",
                                        id_obj, late_timeout(session_cb));
        session_cb->modules_state_pending = (res == STATUS_OK);
        return res;
    }
    const bool rfc8525 = (flags & YANGLIB_FL_NEXT_8525) != 0;
    // The flags answer three questions. NEXT is what to send and is used up here; ASKED says how
    // to read the coming reply; TRIED stays for the whole round, so that each library is asked for
    // once at most and the fallback between them must end.
    flags &= ~(YANGLIB_FL_NEXT_8525 | YANGLIB_FL_NEXT_7895 | YANGLIB_FL_ASKED_8525);
    flags |= rfc8525 ? (YANGLIB_FL_TRIED_8525 | YANGLIB_FL_ASKED_8525) : YANGLIB_FL_TRIED_7895;
    status_t res = send_bringup_get(
        session_cb, scb,
        rfc8525 ? "/data/ietf-yang-library:yang-library" : "/data/ietf-yang-library:modules-state",
        rfc8525 ? objs.yanglib : objs.modules, late_timeout(session_cb));
    session_cb->modules_state_pending = (res == STATUS_OK);
    return res;
}

// Builds a single line from whatever is known, for example "GET /restconf/data: HTTP 404 Not
// Found: no such resource". Request, reply, status and error record may each be missing, and the
// line is just shorter then.
void log_http_bringup_failure(const mgr_rpc_req_t *req, const mgr_rpc_rpy_t *rpy) {
    const char *method = req != nullptr ? mgr_http_method_name(req->method) : nullptr;
    std::string line = std::string(method != nullptr ? method : "request") + " " +
                       (req != nullptr && req->uri != nullptr ? C(req->uri) : "");
    if (rpy == nullptr) {
        line += ": no reply";
    } else {
        if (rpy->http_status != 0) {
            line += ": HTTP " + std::to_string(rpy->http_status);
            if (rpy->http_text != nullptr && *rpy->http_text != 0) {
                line += std::string(" ") + C(rpy->http_text);
            }
        }
        // Only the first error record is shown, and its tag stands in when it has no message.
        auto *err = static_cast<const rpc_err_rec_t *>(dlq_firstEntry(&rpy->errQ));
        if (err != nullptr && err->error_message != nullptr) {
            line += std::string(": ") + C(err->error_message);
        } else if (err != nullptr && err->error_tag != nullptr) {
            line += std::string(": ") + C(err->error_tag);
        }
    }
    log_error("\nError: RESTCONF session not established: %s", line.c_str());
}

namespace {

// The text of the yang-library-version leaf, wherever the reply put it.
std::string version_text(const val_value_t *value) {
    // Goes down through the first child at each level, so the leaf is found both as the reply's
    // own value and inside a wrapping node. A prefix is cut off before comparing:
    // "ietf-yang-library:yang-library-version" matches as well as the plain name.
    for (const val_value_t *v = value; v != nullptr; v = val_get_first_child(v)) {
        std::string name = val_name(v) != nullptr ? C(val_name(v)) : "";
        size_t colon = name.rfind(':');
        if (colon != std::string::npos) {
            name = name.substr(colon + 1);
        }
        if (name == "yang-library-version") {
            std::string text;
            // Some encodings may leave the value in a node that is not a simple leaf; its text is
            // then taken from the node's content.
            if (val_is_simple(v)) {
                xmlChar *s = val_make_sprintf_string(v);
                text = s != nullptr ? C(s) : "";
                free(s);
            } else {
                (void)autoload_get_data_text(v, &text);
            }
            return text;
        }
    }
    return {};
}

// The text of the first leaf named 'name' in a reply, wherever the reply put it.
std::string leaf_text(const val_value_t *value, const char *name) {
    if (value == nullptr) {
        return {};
    }
    std::string own = val_name(value) != nullptr ? C(val_name(value)) : "";
    size_t colon = own.rfind(':');
    if (colon != std::string::npos) {
        own = own.substr(colon + 1);
    }
    if (own == name && val_is_simple(value)) {
        xmlChar *s = val_make_sprintf_string(value);
        std::string text = s != nullptr ? C(s) : "";
        free(s);
        return text;
    }
    // Depth first through all children, the first non-empty text winning. An empty leaf of the
    // right name therefore does not stop the search, and an empty result means the same as no leaf
    // at all.
    for (const val_value_t *ch = val_get_first_child(value); ch != nullptr;
         ch = val_get_next_child(ch)) {
        std::string text = leaf_text(ch, name);
        if (!text.empty()) {
            return text;
        }
    }
    return {};
}

// The id of the YANG library cached for the session's server ("" when none or the
// cache is off).
std::string cached_library_id(ses_cb_t *scb) {
    // The cache is looked up by the server's address and port, so both must be known. An empty
    // result sends the caller to the full library request, which makes each failure here cost one
    // larger reply and nothing else.
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr || !server_cb->with_yanglib_cache || scb->peeraddr == nullptr ||
        scb->peerport == 0) {
        return {};
    }
    xmlChar *stored = nullptr;
    std::string id;
    if (qorvmod_get_yanglib_id(scb->peeraddr, scb->peerport, &stored) == STATUS_OK &&
        stored != nullptr) {
        id = C(stored);
    }
    free(stored);
    return id;
}

// The cached library when 'content_id' is the one it was saved under, else NULL.
val_value_t *cached_library(session_cb_t *session_cb, const std::string &content_id) {
    server_cb_t *server_cb = get_default_server_cb();
    yanglib_cache_t *cache = nullptr;
    val_value_t *record = nullptr;
    if (server_cb != nullptr && !content_id.empty() &&
        get_yanglib_cache(server_cb, session_cb, X(content_id.c_str()), false, &cache) ==
            STATUS_OK &&
        cache != nullptr && cache->modules_state != nullptr) {
        // The tree is moved out of the cache entry. Setting the pointer to NULL keeps
        // free_yanglib_cache from freeing it with the entry, and the caller now has to free it.
        record = cache->modules_state;
        cache->modules_state = nullptr;
    }
    free_yanglib_cache(cache);
    return record;
}

// The modules-state record of a successful library reply, or NULL (nothing usable).
val_value_t *library_record(const val_value_t *value, bool rfc8525) {
    if (value == nullptr) {
        return nullptr;
    }
    const char *top = rfc8525 ? "yang-library" : "modules-state";
    // The library may be the reply value itself or a direct child of it, depending on how the
    // reply was wrapped.
    const val_value_t *node = xml_strcmp(val_name(value), X(top)) == 0
                                  ? value
                                  : val_find_child(value, nullptr, X(top));
    if (node == nullptr) {
        return nullptr;
    }
    // Both library forms end up as a modules-state tree, so the code after this handles one shape
    // only. The caller owns the result in either case: the conversion makes a new tree, and the
    // older form is cloned because the reply keeps its own.
    if (rfc8525) {
        status_t res = STATUS_OK;
        val_value_t *record = yanglib_convert_to_modules_state(node, &res);
        if (record == nullptr) {
            log_debug("\nRESTCONF yang-library not usable (%s)", get_error_string(res));
        }
        return record;
    }
    if (val_find_child(node, nullptr, X("module")) == nullptr) {
        return nullptr;   // an empty modules-state names nothing
    }
    return val_clone(node);
}

}  // namespace

// Takes one step of the library talk per reply and sends nothing itself. Example: the version
// reply picks yang-library and nothing is cached, so NEXT_8525 is set; that request ends in 404,
// and as modules-state is untried, NEXT_7895 follows; its list is empty, both are now tried, and
// NONE ends the talk. STATUS_OK means "go on", not "a library was found"; only a refused access is
// an error.
status_t process_http_yanglib_reply(session_cb_t *session_cb, ses_cb_t *scb,
                                    const mgr_rpc_req_t *req, const mgr_rpc_rpy_t *rpy) {
    if (session_cb == nullptr || scb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    uint32_t &flags = session_cb->yanglib_flags;
    session_cb->modules_state_pending = false;
    const bool failed = rpy == nullptr || rpy->anyerrors || rpy->kind == MGR_RPY_ERROR;
    // With 401 or 403 the server is denying access, not lacking the library. Asking for the other
    // one would hide that, so the bring-up ends here with the message.
    if (failed && rpy != nullptr && (rpy->http_status == 401 || rpy->http_status == 403)) {
        log_http_bringup_failure(req, rpy);
        return STATUS_ACCESS_DENIED;
    }
    if ((flags & YANGLIB_FL_VERSION_ASKED) != 0) {
        flags &= ~YANGLIB_FL_VERSION_ASKED;
        // A failed version request is no error. The choice is then made from NULL, which
        // yanglib_first_choice can tell apart from a version that was read but empty.
        const std::string version = failed ? std::string() : version_text(rpy->reply);
        const int first = yanglib_first_choice(failed ? nullptr : version.c_str());
        log_debug("\nRESTCONF yang-library-version '%s': asking %s first", version.c_str(),
                  first == 2 ? "yang-library" : "modules-state");
        if (first == 2 && !cached_library_id(scb).empty()) {
            flags |= YANGLIB_FL_NEXT_ID;   // a library is cached: is it still this one?
        } else {
            flags |= first == 2 ? YANGLIB_FL_NEXT_8525 : YANGLIB_FL_NEXT_7895;
        }
        return STATUS_OK;
    }
    const bool id_only = (flags & YANGLIB_FL_ASKED_ID) != 0;
    // A cached library counts as the newer form, since it was confirmed by its content-id. This
    // sets the version recorded below.
    const bool rfc8525 = id_only || (flags & YANGLIB_FL_ASKED_8525) != 0;
    // Cleared before any of the returns below, so that the next reply is not read as the answer to
    // this question.
    flags &= ~(YANGLIB_FL_ASKED_8525 | YANGLIB_FL_ASKED_ID);
    val_value_t *record = nullptr;
    if (id_only) {
        // A failed request or a reply without the id gives an empty text, for which cached_library
        // finds nothing. All these cases, and an id that has changed, lead to the same step: fetch
        // the full library.
        const std::string id = failed ? std::string() : leaf_text(rpy->reply, "content-id");
        record = cached_library(session_cb, id);
        log_debug("\nRESTCONF content-id '%s': %s", id.c_str(),
                  record != nullptr ? "the cached library is current" : "asking yang-library");
        if (record == nullptr) {
            flags |= YANGLIB_FL_NEXT_8525;
            return STATUS_OK;
        }
    } else if (!failed) {
        record = library_record(rpy->reply, rfc8525);
    }
    if (record != nullptr) {
        // The record must pass the hello processing before the session keeps it. On success it
        // moves into yanglib_data and must not be freed here; on any other outcome it is still
        // ours and is freed below.
        status_t res = mgr_hello_process_restconf(scb, record);
        mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
        if (res == STATUS_OK && mscb != nullptr) {
            mscb->yanglib_version = rfc8525 ? 2 : 1;
            // Kept for the autoload, which then asks no module list again.
            val_free_value(session_cb->yanglib_data);
            session_cb->yanglib_data = record;
            return STATUS_OK;
        }
        val_free_value(record);
        log_debug("\nRESTCONF module list not usable (%s)", get_error_string(res));
        // The cached copy could not be used, but the server's own library has not been asked for,
        // so that comes before any fallback to modules-state.
        if (id_only) {
            flags |= YANGLIB_FL_NEXT_8525;   // the library itself, then
            return STATUS_OK;
        }
    }
    // Not found, an error body, or nothing usable: the other library, else none.
    const uint32_t other_tried = rfc8525 ? YANGLIB_FL_TRIED_7895 : YANGLIB_FL_TRIED_8525;
    // 'other_tried' is the flag of the library this reply was not about. If it is clear there is
    // one more source to ask; if it is set, both have failed.
    if ((flags & other_tried) == 0) {
        flags |= rfc8525 ? YANGLIB_FL_NEXT_7895 : YANGLIB_FL_NEXT_8525;
        return STATUS_OK;
    }
    flags |= YANGLIB_FL_NONE;
    log_warn("\nWarning: server reports no YANG library; using local modules");
    return STATUS_OK;
}

status_t send_late_http_modules_request(session_cb_t *session_cb, ses_cb_t *scb) {
    if (session_cb == nullptr || scb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // The module retrieval of this connect starts here: its one deadline covers the
    // library requests as well as the module texts fetched after them.
    autoload_start_deadline(session_cb);
    return send_http_modules_request(session_cb, scb, late_timeout(session_cb));
}

// Puts the session in the same end state as a round that found nothing. NONE replaces all other
// flags, so http_yanglib_request_due is false from here on. 'scb' may be NULL when the connection
// is gone; the session's fields are still reset.
void end_http_yanglib_wait(session_cb_t *session_cb, ses_cb_t *scb) {
    if (session_cb == nullptr) {
        return;
    }
    if (mgr_scb_t *mscb = scb != nullptr ? mgr_ses_get_mscb(scb) : nullptr) {
        mgr_rpc_clean_requestQ(&mscb->reqQ);   // its late reply is dropped
    }
    // Nothing more is asked: the session goes on with local modules, as with a server
    // that offers no library (the deadline's own message said why).
    session_cb->modules_state_pending = false;
    val_free_value(session_cb->yanglib_data);
    session_cb->yanglib_data = nullptr;
    session_cb->yanglib_flags = YANGLIB_FL_NONE;
}

status_t send_http_capability_request(session_cb_t *session_cb, ses_cb_t *scb) {
    if (session_cb == nullptr || scb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    return send_bringup_get(session_cb, scb,
                            "/data/ietf-restconf-monitoring:restconf-state/capabilities",
                            objs.caps, late_timeout(session_cb));
}

// A general GET below the entry point, for either HTTP protocol. Unlike the bring-up requests it
// leaves the session state alone. A NULL errors_obj picks the standard error container.
status_t send_http_get_to_server(session_cb_t *session_cb, ses_cb_t *scb, const xmlChar *geturi,
                                 obj_template_t *reply_obj, obj_template_t *errors_obj,
                                 uint32_t timeout) {
    if (session_cb == nullptr || scb == nullptr || geturi == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = STATUS_OK;
    mgr_rpc_req_t *req = new_http_request(scb, MGR_HTTP_METHOD_GET, geturi, timeout, "GET", &res);
    if (req == nullptr) {
        return res;
    }
    req->reply_obj = reply_obj;
    req->errors_obj = errors_obj != nullptr ? errors_obj : get_http_errors_obj(ses_get_protocol(scb));
    return send_request_and_wait(session_cb, scb, req);
}

status_t send_http_options_to_server(session_cb_t *session_cb, ses_cb_t *scb, const xmlChar *path,
                                     uint32_t timeout) {
    if (session_cb == nullptr || scb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    status_t res = STATUS_OK;
    mgr_rpc_req_t *req =
        new_http_request(scb, MGR_HTTP_METHOD_OPTIONS, path, timeout, "OPTIONS", &res);
    if (req == nullptr) {
        return res;
    }
    req->errors_obj = get_http_errors_obj(ses_get_protocol(scb));
    return send_request_and_wait(session_cb, scb, req);
}

// Takes over both 'content' and 'editval', on failure as well as on success, so the caller must
// not touch or free either one afterwards. Until the request exists each early return frees the
// body; from then on the request holds it.
status_t send_http_edit_to_server(server_cb_t *server_cb, session_cb_t *session_cb, ses_cb_t *scb,
                                  const xmlChar *edituri, val_value_t *content,
                                  val_value_t *editval, uint32_t editop,
                                  obj_template_t *errors_obj, uint32_t timeout) {
    // The body is editval alone; content is only its container.
    val_value_t *body = editval;
    // The two arguments become a single tree before any check can return, which leaves one pointer
    // to free. 'editval' has to be unlinked first when it sits inside 'content', or freeing the
    // container would free the body as well. Passing the same tree twice is allowed and frees
    // nothing here.
    if (content != nullptr && editval != nullptr && content != editval) {
        if (editval->parent != nullptr) {
            val_remove_child(editval);
        }
        val_free_value(content);
    } else if (body == nullptr) {
        body = content;
    }
    if (session_cb == nullptr || scb == nullptr || edituri == nullptr) {
        val_free_value(body);
        return STATUS_INTERNAL_PTR;
    }
    uint8_t method = MGR_HTTP_METHOD_NONE;
    switch (editop) {
    case OP_EDITOP_CREATE: method = MGR_HTTP_METHOD_POST; break;
    case OP_EDITOP_REPLACE: method = MGR_HTTP_METHOD_PUT; break;
    case OP_EDITOP_MERGE: method = MGR_HTTP_METHOD_PATCH; break;
    case OP_EDITOP_DELETE:
    case OP_EDITOP_REMOVE:
        // A DELETE carries no body. RFC 8040 has no remove: it is a DELETE whose "not
        // there" answer counts as done (remove_reply_handler).
        method = MGR_HTTP_METHOD_DELETE;
        val_free_value(body);
        body = nullptr;
        break;
    default:
        val_free_value(body);
        log_error("\nError: edit operation '%s' not supported",
                  C(op_editop_name(static_cast<op_editop_t>(editop))));
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    qorv_protocol_t protocol = ses_get_protocol(scb);
    // Checked before the request is built, because the edit's URI has to start at the entry point.
    // Without one there is no place to send it.
    if (mgr_http_get_entry_point(scb, protocol) == nullptr) {
        val_free_value(body);
        return STATUS_OPERATION_FAILED;
    }
    status_t res = STATUS_OK;
    mgr_rpc_req_t *req = new_http_request(scb, method, edituri, timeout, "edit", &res);
    if (req == nullptr) {
        val_free_value(body);
        return res;
    }
    req->body = body;
    req->errors_obj = errors_obj != nullptr ? errors_obj : get_http_errors_obj(protocol);
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG) {
        log_debug2("\nabout to send REST request URI: %s", C(req->uri));
        if (body != nullptr) {
            const session_vars_t *vars = session_settings(session_cb);
            val_dump_value_max(body, 0, vars->defindent, DUMP_VAL_LOG, vars->display_mode, false,
                               false, LOG_LEVEL_DEBUG2);
        }
    }
    // A group member's edit comes here as that member's own copy (the group walk).
    res = send_request_and_wait_with(
        session_cb, scb, req,
        editop == OP_EDITOP_REMOVE ? remove_reply_handler : tessor_reply_handler);
    if (res != STATUS_OK) {
        log_error("\nError: send_request failed in <edit-config> (%s)", get_error_string(res));
        return res;
    }
    (void)server_cb;
    return STATUS_OK;
}

status_t send_http_datastore_merge(server_cb_t *server_cb, session_cb_t *session_cb,
                                   ses_cb_t *scb, val_value_t *owned, val_value_t *const *tops,
                                   size_t count, uint32_t timeout) {
    // A plain PATCH never creates its target (RFC 8040 4.6.1), and any node of a path may
    // be missing, a top-level one too (deleted, or a list with no entries): the datastore
    // resource is the one target that always exists. It is patched with the top-level
    // nodes in ietf-restconf's "data", each qualified by its module, as RFC 8040 writes a
    // datastore body. One request, no read of what exists first.
    const xmlns_id_t rcns = xmlns_find_ns_by_module(X("ietf-restconf"));
    val_value_t *body = rcns != 0 ? xml_val_new_struct(X("data"), rcns) : nullptr;
    if (body == nullptr) {
        val_free_value(owned);
        return rcns != 0 ? STATUS_INTERNAL_MEM : STATUS_DEFINITION_NOT_FOUND;
    }
    // Each node must leave its old parent before it joins the body, as a node can be in one tree
    // only. Example: 'owned' is a root holding two of the tops; both move to "data", and the
    // emptied root goes along as 'content', which the edit call frees. If 'owned' is itself a top,
    // it is set to NULL so that it is not freed a second time.
    for (size_t i = 0; i < count; ++i) {
        val_value_t *top = tops[i];
        if (top == owned) {
            owned = nullptr;   // all of it goes into the body
        } else if (top->parent != nullptr) {
            val_remove_child(top);
        }
        val_add_child(top, body);
    }
    return send_http_edit_to_server(server_cb, session_cb, scb, X("/data"), owned, body,
                                    OP_EDITOP_MERGE, nullptr, timeout);
}

// Takes the first Link that has rel "restconf" and a string href, and ignores the rest. Links that
// do not fit are skipped, not treated as errors; only a document with no fitting Link at all gives
// STATUS_INVALID_VALUE.
status_t process_http_xrd(session_cb_t *session_cb, ses_cb_t *scb, val_value_t *reply) {
    if (session_cb == nullptr || scb == nullptr || reply == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    val_value_t *child = val_get_first_child(reply);
    if (child == nullptr) {
        log_debug("\nNo child nodes found in XRD element");
        return STATUS_INVALID_VALUE;
    }
    for (; child != nullptr; child = val_get_next_child(child)) {
        if (val_name(child) == nullptr || xml_strcmp(val_name(child), X("Link")) != 0) {
            log_debug("\nSkipping unknown element '%s' in XRD'",
                      val_name(child) != nullptr ? C(val_name(child)) : "");
            continue;
        }
        val_value_t *rel = val_find_meta(child, 0, X("rel"));
        if (rel == nullptr) {
            log_debug("\nSkipping XRD Link, missing 'rel' attr");
            continue;
        }
        if (val_get_str(rel) == nullptr || xml_strcmp(val_get_str(rel), X("restconf")) != 0) {
            log_debug("\nSkipping XRD Link, rel not for restconf");
            continue;
        }
        val_value_t *href = val_find_meta(child, 0, X("href"));
        if (href == nullptr) {
            log_debug("\nSkipping XRD Link, missing 'href' attr");
            continue;
        }
        const xmlChar *entry = val_get_str(href);
        if (val_get_basetype(href) != QORV_BT_STRING || entry == nullptr) {
            log_debug("\nSkipping XRD Link, 'href' attr wrong type");
            continue;
        }
        if (log_get_system_log_level() > LOG_LEVEL_DEBUG) {
            log_debug2("\nGot XRD Link for restconf = '%s'", C(entry));
        }
        // The connection gets the entry point first, since request URIs are built from it. If it
        // does not accept the text, neither the session's nor the device profile's copy is
        // changed.
        status_t res = ses_set_entry_point(scb, entry);
        if (res != STATUS_OK) {
            return res;
        }
        res = replace_text(&session_cb->entry_point, entry);
        if (res == STATUS_OK && session_cb->session_cfg != nullptr &&
            session_cb->session_cfg->device_cfg != nullptr) {
            res = replace_text(&session_cb->session_cfg->device_cfg->entry_point, entry);
        }
        return res;
    }
    return STATUS_INVALID_VALUE;
}

namespace {

// RFC 8040 9.1.2: the defaults capability names the server's basic with-defaults mode.
mgr_withdef_t restconf_basic_mode(const xmlChar *uri) {
    static const std::string kDefaults = "urn:ietf:params:restconf:capability:defaults:1.0";
    const std::string text = C(uri);
    const size_t at = text.find("basic-mode=");
    // The text has to start with the defaults capability and also carry the parameter;
    // "basic-mode=" in some other capability does not count.
    if (text.compare(0, kDefaults.size(), kDefaults) != 0 || at == std::string::npos) {
        return MGR_WITHDEF_NONE;
    }
    // 11 is the length of "basic-mode=". From "...defaults:1.0?basic-mode=trim&x=1" this takes
    // "trim". Without a '&' the find gives npos, the count stays very large, and substr cuts it at
    // the end of the text.
    const std::string mode = text.substr(at + 11, text.find('&', at) - (at + 11));
    switch (qorv_get_withdefaults_enum(X(mode.c_str()))) {
    case QORV_WITHDEF_REPORT_ALL:
        return MGR_WITHDEF_REPORT_ALL;
    case QORV_WITHDEF_TRIM:
        return MGR_WITHDEF_TRIM;
    case QORV_WITHDEF_EXPLICIT:
        return MGR_WITHDEF_EXPLICIT;
    default:
        return MGR_WITHDEF_NONE;
    }
}

}  // namespace

status_t pemb_http_process_caps(ses_cb_t *scb, val_value_t *value) {
    if (scb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // Set before the value is looked at: a server that sent no capability data still gets a
    // working session, only with no capabilities recorded.
    scb->state = SES_STATE_READY;
    log_debug("\nmgr_hello: RESTCONF capability ok");
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb);
    if (value == nullptr || mscb == nullptr) {
        return STATUS_OK;
    }
    for (val_value_t *cap = val_get_first_child(value); cap != nullptr;
         cap = val_get_next_child(cap)) {
        const xmlChar *uri = val_get_str(cap);
        if (val_name(cap) == nullptr || xml_strcmp(val_name(cap), X("capability")) != 0 || uri == nullptr) {
            continue;
        }
        // The capability is still added to the list below; this only notes the mode as well. If
        // several name a mode, the last valid one stays.
        if (const mgr_withdef_t basic = restconf_basic_mode(uri); basic != MGR_WITHDEF_NONE) {
            mscb->withdef_basic = basic;
        }
        // STATUS_SKIPPED marks a URI that is not one of the standard ones. It is then kept as an
        // enterprise capability, so unknown URIs are recorded and not lost.
        if (cap_add_std_string(&mscb->caplist, uri) == STATUS_SKIPPED) {
            if (log_get_system_log_level() > LOG_LEVEL_DEBUG) {
                log_debug2("\nmgr: Got enterprise capability %s", C(uri));
            }
            status_t res = cap_add_ent(&mscb->caplist, uri);
            if (res != STATUS_OK) {
                return res;
            }
        }
    }
    return STATUS_OK;
}
