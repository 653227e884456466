// Request and reply records, and the request-queue functions the engine calls.

#include <cstdlib>

#include "io/manager.h"
#include "mgr/mgr_rpc.h"
#include "ses/session.h"

#include "qorv/val.h"

namespace {

void free_value(val_value_t *val) { val_free_value(val); }

// The record starts zeroed and takes its session id, protocol and encoding from the session at
// this moment. NULL means no usable session or no memory. The caller releases it with
// mgr_rpc_free_request.
mgr_rpc_req_t *new_request(ses_cb_t *scb, bool raw) {
    // A closed session keeps its records until it is freed, but takes no requests.
    mgr::Session *s = mgr::session_of_scb(scb);
    if (s == nullptr || s->closed()) return nullptr;
    auto *req = static_cast<mgr_rpc_req_t *>(std::calloc(1, sizeof(mgr_rpc_req_t)));
    if (req == nullptr) return nullptr;
    req->sid = scb->sid;
    req->rawrpc = raw;
    req->protocol = static_cast<uint8_t>(scb->protocol);
    req->msg_encoding = scb->msg_encoding;
    return req;
}

}  // namespace

extern "C" {

mgr_rpc_req_t *mgr_rpc_new_request(ses_cb_t *scb) { return new_request(scb, false); }

mgr_rpc_req_t *mgr_rpc_new_raw_request(ses_cb_t *scb) { return new_request(scb, true); }

// A NULL argument and a control block without a session are refused before the request is touched.
status_t mgr_rpc_send_request(ses_cb_t *scb, mgr_rpc_req_t *req, mgr_rpc_cbfn_t rpyfn) {
    if (scb == nullptr || req == nullptr) return STATUS_INTERNAL_PTR;
    mgr::Session *s = mgr::session_of_scb(scb);
    if (s == nullptr) return mgr::kStSessionFailed;
    return s->send_request(req, rpyfn);
}

// 'name' is not freed: it points into name_buf, the content value or the RPC object.
void mgr_rpc_free_request(mgr_rpc_req_t *req) {
    if (req == nullptr) return;
    free_value(req->data);
    free_value(req->body);
    std::free(req->msg_id);
    std::free(req->raw_xml);
    std::free(req->trace_id);
    std::free(req->uri);
    std::free(req->name_buf);
    std::free(req);
}

// 'data' needs no free of its own, as it lies inside the 'xml' tree. The error queue's header is
// part of the record, so it is emptied before the record goes.
void mgr_rpc_free_reply(mgr_rpc_rpy_t *rpy) {
    if (rpy == nullptr) return;
    free_value(rpy->reply);
    rpc_err_clean_errQ(&rpy->errQ);
    std::free(rpy->msg_id);
    std::free(rpy->http_text);
    mgr_xml_free(rpy->xml);
    std::free(rpy);
}

// A queue that belongs to no session counts as having no timeouts.
uint32_t mgr_rpc_timeout_requestQ(dlq_hdrT *reqQ) {
    mgr::Session *s = mgr::session_of_queue(reqQ);
    return s ? s->timeout_requests() : 0;
}

void mgr_rpc_clean_requestQ(dlq_hdrT *reqQ) {
    mgr::Session *s = mgr::session_of_queue(reqQ);
    if (s != nullptr) s->drop_requests();
}

}  // extern "C"
