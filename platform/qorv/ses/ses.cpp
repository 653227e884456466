// Core session records and the session vocabularies (protocols, transports).

#include "qorv/ses.h"

#include <cstdlib>
#include <cstring>

namespace {

// Creates and frees session records, reads and writes some of their fields, and maps transport
// values to names and back. A record begins in ses_new_scb and ends in ses_free_scb, which also
// releases the strings it holds. The getters accept a null record and answer with a default. Both
// name lookups and the reverse lookup scan the same table, so an entry added there is known to all
// three.
struct TransportName {
    ses_transport_t transport;
    const char *name;
};

constexpr TransportName kTransports[] = {
    {SES_TRANSPORT_SSH, "ssh"},          {SES_TRANSPORT_TLS, "tls"},
    {SES_TRANSPORT_TCP, "tcp"},          {SES_TRANSPORT_TCP_DIRECT, "tcp-qorv"},
    {SES_TRANSPORT_HTTP, "http"},        {SES_TRANSPORT_COAP, "coap"},
    {SES_TRANSPORT_NETCONF_TLS, "netconf-tls"},
};

constexpr const char kDefaultEntryPoint[] = "/restconf";

}  // namespace

extern "C" {

ses_cb_t *ses_new_scb(void) {
    // Zero-filled memory leaves the string pointers null, so a record that was never filled in can
    // still go to ses_free_scb.
    auto *scb = static_cast<ses_cb_t *>(std::calloc(1, sizeof(ses_cb_t)));
    if (scb == nullptr) return nullptr;
    scb->state = SES_STATE_CREATED;
    scb->msg_encoding = 1;
    scb->message_indent = -1;
    return scb;
}

void ses_free_scb(ses_cb_t *scb) {
    if (scb == nullptr) return;
    // These strings go to free, so code that sets them must store heap copies. The setup cookie is
    // not released here.
    std::free(scb->entry_point);
    std::free(scb->username);
    std::free(scb->hostname);
    std::free(scb->peeraddr);
    std::free(scb);
}

qorv_protocol_t ses_get_protocol(const ses_cb_t *scb) {
    return scb ? scb->protocol : QORV_PROTO_NONE;
}

uint8_t ses_get_msg_encoding(const ses_cb_t *scb) {
    return scb ? scb->msg_encoding : 1;
}

status_t ses_set_entry_point(ses_cb_t *scb, const xmlChar *entry_point) {
    if (scb == nullptr) return STATUS_INTERNAL_PTR;
    // The copy is made before the old value is freed, so a failed allocation leaves the record
    // unchanged. Null or empty text keeps copy null, which brings back the default path.
    xmlChar *copy = nullptr;
    if (entry_point != nullptr && entry_point[0] != 0) {
        copy = xml_strdup(entry_point);
        if (copy == nullptr) return STATUS_INTERNAL_MEM;
    }
    std::free(scb->entry_point);
    scb->entry_point = copy;
    return STATUS_OK;
}

const xmlChar *ses_get_entry_point(const ses_cb_t *scb) {
    if (scb == nullptr || scb->entry_point == nullptr) return X(kDefaultEntryPoint);
    return scb->entry_point;
}

void ses_set_message_indent(ses_cb_t *scb, int8_t indent) {
    if (scb != nullptr) scb->message_indent = indent;
}

bool ses_msgs_queued(const ses_cb_t *scb) {
    return scb != nullptr && scb->queued_msgs != 0;
}

const xmlChar *ses_get_transport_name(ses_transport_t transport) {
    for (const auto &t : kTransports) {
        if (t.transport == transport) return X(t.name);
    }
    return X("none");
}

const xmlChar *ses_get_transport_yang_name(ses_transport_t transport) {
    for (const auto &t : kTransports) {
        if (t.transport == transport) return X(t.name);
    }
    // Unlike ses_get_transport_name, which answers "none", an unlisted transport gives null here,
    // so callers must check.
    return nullptr;
}

ses_transport_t ses_get_transport_enum(const xmlChar *name, status_t *res) {
    if (name != nullptr) {
        for (const auto &t : kTransports) {
            if (std::strcmp(reinterpret_cast<const char *>(name), t.name) == 0) {
                if (res) *res = STATUS_OK;
                return t.transport;
            }
        }
    }
    if (res) *res = STATUS_INVALID_VALUE;
    return SES_TRANSPORT_NONE;
}

void ses_set_setup_cb(ses_cb_t *scb, ses_setup_cb_t cb, void *cookie) {
    if (scb == nullptr) return;
    scb->setup_cb = cb;
    scb->setup_cookie = cookie;
}

bool qorv_protocol_is_netconf(qorv_protocol_t protocol) {
    return protocol == QORV_PROTO_NETCONF10 || protocol == QORV_PROTO_NETCONF11;
}

}  // extern "C"
