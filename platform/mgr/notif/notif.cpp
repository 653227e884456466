// Notification messages: the <notification> element, its eventTime and its event.

#include "notif/notif.h"

#include <cstdlib>
#include <cstring>

#include "collector/udpnotif_msg.h"
#include "collector/udpnotif_payload.h"
#include "qorv/ses.h"
#include "qorv/xmlns.h"

namespace mgr {

namespace {

bool set_sequence_id(mgr_not_msg_t *msg, const xmlChar *text) {
    if (text == nullptr) return false;
    char *end = nullptr;
    unsigned long v = std::strtoul(reinterpret_cast<const char *>(text), &end, 10);
    if (end == nullptr || *end != 0 || end == reinterpret_cast<const char *>(text) || v > 0xffffffffUL) {
        return false;
    }
    msg->sequence_id = static_cast<uint32_t>(v);
    msg->has_sequence_id = true;
    return true;
}

// A sequence-id leaf of the event in the value tree; a JSON member of an unknown module
// keeps its "module:name".
void sequence_from_value(mgr_not_msg_t *msg) {
    for (val_value_t *c = val_get_first_child(msg->event); c != nullptr; c = val_get_next_child(c)) {
        const char *cn = val_name(c) ? reinterpret_cast<const char *>(val_name(c)) : "";
        const char *cc = std::strrchr(cn, ':');
        if (std::strcmp(cc ? cc + 1 : cn, "sequence-id") != 0 || c->str == nullptr) continue;
        set_sequence_id(msg, c->str);
        return;
    }
}

}  // namespace

mgr_not_msg_t *notification_from_xml(mgr_xml_node_t *root, val_value_t *val) {
    auto *msg = static_cast<mgr_not_msg_t *>(std::calloc(1, sizeof(mgr_not_msg_t)));
    if (msg == nullptr) {
        mgr_xml_free(root);
        val_free_value(val);
        return nullptr;
    }
    msg->xml = root;
    msg->notification = val;
    if (val != nullptr) {
        // eventTime by name; the event is the first other child (RFC 5277 section 4).
        for (val_value_t *c = val_get_first_child(val); c != nullptr; c = val_get_next_child(c)) {
            if (val_name(c) != nullptr && std::strcmp(reinterpret_cast<const char *>(val_name(c)), "eventTime") == 0) {
                if (msg->eventTime == nullptr) msg->eventTime = c;
            } else if (msg->event == nullptr) {
                msg->event = c;
            }
        }
        if (msg->event != nullptr) sequence_from_value(msg);
    }
    if (root == nullptr) {
        // Only the value tree (event streams): names and texts come from it. The event
        // name is the local part.
        if (msg->eventTime != nullptr) msg->event_time = msg->eventTime->str;
        if (msg->event != nullptr && val_name(msg->event) != nullptr) {
            const char *n = reinterpret_cast<const char *>(val_name(msg->event));
            const char *colon = std::strrchr(n, ':');
            msg->event_name = reinterpret_cast<const xmlChar *>(colon ? colon + 1 : n);
            msg->event_ns = msg->event->nsid ? xmlns_get_ns_name(msg->event->nsid) : nullptr;
        }
        return msg;
    }
    msg->eventTime_xml = mgr_xml_find_child(root, X(kNotifNs), X("eventTime"));
    if (msg->eventTime_xml != nullptr) msg->event_time = msg->eventTime_xml->text;
    // The event is the first element after eventTime (RFC 5277 section 4).
    for (mgr_xml_node_t *c = root->first; c != nullptr; c = c->next) {
        if (c == msg->eventTime_xml) continue;
        msg->event_xml = c;
        break;
    }
    if (msg->event_xml != nullptr) {
        msg->event_name = msg->event_xml->name;
        msg->event_ns = msg->event_xml->ns;
        // A session's element tree keeps the event without content (it is in the value
        // tree); a tree read in full has it.
        if (!msg->has_sequence_id) {
            const mgr_xml_node_t *seq = mgr_xml_find_child(msg->event_xml, nullptr, X("sequence-id"));
            if (seq != nullptr) set_sequence_id(msg, seq->text);
        }
    }
    return msg;
}

bool notification_is_cbor(const ses_cb_t *scb, const char *first, size_t len) {
    // Major type 5 (map), any length: an XML message starts with '<' or white space.
    return scb != nullptr && scb->cbor && len > 0 && (static_cast<uint8_t>(first[0]) & 0xe0) == 0xa0;
}

mgr_not_msg_t *notification_from_cbor(const ses_cb_t *scb, const std::string &bytes, std::string &why) {
    CborFault fault = CborFault::None;
    val_value_t *val = udpnotif_decode(kUdpMtCbor, bytes, scb != nullptr ? scb->sid_dict_id : 0, why, &fault);
    if (val == nullptr) {
        if (fault == CborFault::NoDictionary) why = "CBOR with SID keys or values, and no SID information for this session";
        return nullptr;
    }
    mgr_not_msg_t *msg = notification_from_xml(nullptr, val);
    if (msg == nullptr) why = "out of memory";
    return msg;
}

}  // namespace mgr

extern "C" {

void mgr_not_free_msg(mgr_not_msg_t *msg) {
    if (msg == nullptr) return;
    // eventTime and event are parts of the whole notification value.
    val_free_value(msg->notification);
    mgr_xml_free(msg->xml);
    std::free(msg);
}

}  // extern "C"
