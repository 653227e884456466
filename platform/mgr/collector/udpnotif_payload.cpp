// UDP-Notif payloads into notification value trees (see udpnotif_payload.h).
//
// CBOR becomes JSON text first (yang_cbor.h), so that all three encodings end in the same
// reader with the same tolerance.

#include "collector/udpnotif_payload.h"

#include <cstring>

#include "collector/udpnotif_msg.h"
#include "collector/yang_cbor.h"
#include "http/reply_sort.h"
#include "qorv/log.h"
#include "qorv/xmlns.h"

namespace mgr {

namespace {

std::string name_of(const val_value_t *v) {
    const xmlChar *n = val_name(v);
    return n != nullptr ? reinterpret_cast<const char *>(n) : "";
}

// RFC 8040 section 6.4: "ietf-restconf:notification" and its eventTime are the JSON names
// of RFC 5277's <notification> and <eventTime>; they become those, so that a JSON or CBOR
// message is shown and kept as the same notification in XML would be.
status_t netconf_envelope(val_value_t *val) {
    const xmlChar *mod = val->nsid != 0 ? xmlns_get_module(val->nsid) : nullptr;
    const std::string name = name_of(val);
    const bool restconf = name == "ietf-restconf:notification" ||
                          (name == "notification" && mod != nullptr &&
                           std::strcmp(reinterpret_cast<const char *>(mod), "ietf-restconf") == 0);
    if (!restconf) return STATUS_OK;
    const xmlns_id_t envelope = val->nsid;
    const xmlns_id_t ncn = xmlns_ncn_id();
    status_t res = val_set_qname(val, ncn, reinterpret_cast<const xmlChar *>("notification"));
    for (val_value_t *c = val_get_first_child(val); c != nullptr && res == STATUS_OK; c = val_get_next_child(c)) {
        const std::string cn = name_of(c);
        if ((cn == "eventTime" && c->nsid == envelope) || cn == "ietf-restconf:eventTime") {
            res = val_set_qname(c, ncn, reinterpret_cast<const xmlChar *>("eventTime"));
        }
    }
    return res;
}

}  // namespace

val_value_t *udpnotif_decode(uint8_t media_type, const std::string &payload, std::string &why) {
    return udpnotif_decode(media_type, payload, 0, why, nullptr);
}

val_value_t *udpnotif_decode(uint8_t media_type, const std::string &payload, uint32_t sid_dict,
                             std::string &why, CborFault *fault) {
    std::string json;
    const std::string *body = &payload;
    BodyKind kind = BodyKind::Xml;
    if (fault != nullptr) *fault = CborFault::None;
    if (media_type == kUdpMtCbor) {
        if (!yang_cbor_to_json(reinterpret_cast<const uint8_t *>(payload.data()), payload.size(), sid_dict,
                               json, why, fault)) {
            return nullptr;
        }
        body = &json;
        kind = BodyKind::Json;
    } else if (media_type == kUdpMtJson) {
        kind = BodyKind::Json;
    } else if (media_type != kUdpMtXml) {
        why = "unknown media type";
        return nullptr;
    }
    if (body_kind(kind == BodyKind::Json ? "json" : "xml", *body) == BodyKind::None) {
        why = "empty payload";
        return nullptr;
    }
    status_t res = 0;
    std::string err;
    val_value_t *val = nullptr;
    {
        // The readers report refused input as errors, as they should for a user's own
        // files; a sender on the network must not write on the user's screen: its
        // reason goes to the caller's debug line instead.
        const log_debug_t level = log_get_log_level();
        log_set_log_level(LOG_LEVEL_OFF);
        val = read_body(kind, *body, nullptr, res, err, true);
        log_set_log_level(level);
    }
    if (val == nullptr) {
        why = err.empty() ? "unreadable payload" : printable(err);
        return nullptr;
    }
    // RFC 5277 / RFC 8639 <notification>, RFC 8040 "ietf-restconf:notification", or the
    // "ietf-notification:notification" of the newer drafts: the name decides, not the module.
    if (local_name(val_name(val)) != "notification") {
        why = "payload is not a notification";
        val_free_value(val);
        return nullptr;
    }
    if (kind == BodyKind::Json && netconf_envelope(val) != STATUS_OK) {
        why = "out of memory";
        val_free_value(val);
        return nullptr;
    }
    return val;
}

}  // namespace mgr
