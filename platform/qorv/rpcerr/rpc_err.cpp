// RPC error and message records.
#include "qorv/rpc_err.h"

#include <cstdlib>
#include <cstring>

#include "qorv/val.h"

namespace {

// Maps NETCONF error tags, layers and severities between text and numbers, and manages the memory
// of error and message records. The tag number is the index into this table, so the order must
// follow the enumeration, with slot 0 unused. A message owns a queue of error records and each
// record owns a queue of info entries, so freeing a message releases the whole tree. Records must
// come from the constructors here, which set up those queues.
const char *const errtags[] = {
    "",                  "in-use",          "invalid-value",     "too-big",
    "missing-attribute", "bad-attribute",   "unknown-attribute", "missing-element",
    "bad-element",       "unknown-element", "unknown-namespace", "access-denied",
    "lock-denied",       "resource-denied", "rollback-failed",   "data-exists",
    "data-missing",      "operation-not-supported", "operation-failed", "partial-operation",
    "malformed-message"};

// A null text equals nothing, which lets the lookups below take null and end at their fallback.
bool same(const xmlChar *a, const char *b) {
    return a && std::strcmp(reinterpret_cast<const char *>(a), b) == 0;
}

}  // namespace

extern "C" {

// Tries the named tags from 1 up, leaving out the empty slot 0. Null, empty or unknown text is
// reported as operation-failed, so the result is a real tag in every case.
rpc_err_tag_t rpc_err_get_errtag_enum(const xmlChar *errtag) {
    for (uint32_t i = RPC_TAG_IN_USE; i <= RPC_TAG_MALFORMED_MESSAGE; ++i) {
        if (same(errtag, errtags[i])) return static_cast<rpc_err_tag_t>(i);
    }
    return RPC_TAG_OPERATION_FAILED;
}

const xmlChar *rpc_err_get_errtag(rpc_err_tag_t errid) {
    // The range is checked before indexing: 0 or a number past malformed-message gives the text
    // "operation-failed".
    uint32_t i = (errid >= RPC_TAG_IN_USE && errid <= RPC_TAG_MALFORMED_MESSAGE)
                     ? static_cast<uint32_t>(errid)
                     : static_cast<uint32_t>(RPC_TAG_OPERATION_FAILED);
    return reinterpret_cast<const xmlChar *>(errtags[i]);
}

rpc_err_layer_t rpc_err_get_errtype_enum(const xmlChar *errtype) {
    if (same(errtype, "transport")) return RPC_LAYER_TRANSPORT;
    if (same(errtype, "rpc")) return RPC_LAYER_RPC;
    if (same(errtype, "protocol")) return RPC_LAYER_PROTOCOL;
    if (same(errtype, "application")) return RPC_LAYER_APPLICATION;
    return RPC_LAYER_NONE;
}

rpc_err_severity_t rpc_err_get_severity_enum(const xmlChar *severity) {
    if (same(severity, "error")) return RPC_SEVERITY_ERROR;
    if (same(severity, "warning")) return RPC_SEVERITY_WARNING;
    return RPC_SEVERITY_NONE;
}

// Zeroed memory leaves the string fields null, so a half-filled record can be freed at any time;
// the queue header needs its own setup.
rpc_err_rec_t *rpc_err_new_record(void) {
    auto *err = static_cast<rpc_err_rec_t *>(calloc(1, sizeof(rpc_err_rec_t)));
    if (err) dlq_createSQue(&err->error_info);
    return err;
}

// Takes the info entries off the queue and frees them before the record that holds the queue
// header. The record's strings must be heap blocks of their own, since they are freed here.
void rpc_err_free_record(rpc_err_rec_t *err) {
    if (!err) return;
    while (auto *info = static_cast<rpc_err_info_t *>(dlq_deque(&err->error_info))) {
        free(info->name);
        free(info->val);
        free(info);
    }
    free(err->error_tag);
    free(err->error_app_tag);
    free(err->error_path);
    free(err->error_message);
    free(err->error_message_lang);
    free(err);
}

// Stores copies, so the caller keeps its own strings. A null val is allowed and stays null in the
// entry.
status_t rpc_err_add_info(rpc_err_rec_t *err, const xmlChar *name, const xmlChar *val) {
    if (!err || !name) return STATUS_INTERNAL_PTR;
    auto *info = static_cast<rpc_err_info_t *>(calloc(1, sizeof(rpc_err_info_t)));
    if (!info) return STATUS_INTERNAL_MEM;
    info->name = xml_strdup(name);
    info->val = val ? xml_strdup(val) : nullptr;
    // Tells a failed copy of val apart from a val that was never given. The entry is queued only
    // once complete, so a failure leaves the record as it was.
    if (!info->name || (val && !info->val)) {
        free(info->name);
        free(info->val);
        free(info);
        return STATUS_INTERNAL_MEM;
    }
    dlq_enque(info, &err->error_info);
    return STATUS_OK;
}

// Empties the queue but does not free its header, which may be part of a larger record, as in
// rpc_msg_t.
void rpc_err_clean_errQ(dlq_hdrT *errQ) {
    if (!errQ) return;
    while (auto *err = static_cast<rpc_err_rec_t *>(dlq_deque(errQ))) rpc_err_free_record(err);
}

rpc_msg_t *rpc_new_msg(void) {
    auto *msg = static_cast<rpc_msg_t *>(calloc(1, sizeof(rpc_msg_t)));
    if (msg) dlq_createSQue(&msg->rpc_errQ);
    return msg;
}

// Releases the queued errors, both value trees and the id along with the message, so anything
// attached to it must not be freed elsewhere as well.
void rpc_free_msg(rpc_msg_t *msg) {
    if (!msg) return;
    rpc_err_clean_errQ(&msg->rpc_errQ);
    val_free_value(msg->rpc_input);
    val_free_value(msg->rpc_data);
    free(msg->msg_id);
    free(msg);
}

}  // extern "C"
