// The payload of a UDP-Notif message: a notification in XML (RFC 5277 / RFC 8639
// <notification>), JSON ("ietf-restconf:notification", RFC 8040 section 6.4, or the
// newer "ietf-notification:notification") or CBOR (RFC 9254) with name keys, made into a
// value tree the notification callback takes as it takes a NETCONF one.
//
// CBOR with SID keys needs the publisher's SID dictionary, which the collector does not
// have: such messages are refused with a reason. Everything here reads hostile bytes:
// no declared length or count is trusted, nesting is capped.

#ifndef VELORIN_MGR_COLLECTOR_UDPNOTIF_PAYLOAD_H
#define VELORIN_MGR_COLLECTOR_UDPNOTIF_PAYLOAD_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "qorv/val.h"

namespace mgr {

// A message's payload of 'media_type' (kUdpMt*) into a notification value tree (owned
// by the caller); NULL with the reason in 'why'.
val_value_t *udpnotif_decode(uint8_t media_type, const std::string &payload, std::string &why);

// CBOR with name keys into the same data as JSON text (RFC 9254 section 3 mirrors
// RFC 7951). False with the reason in 'why'.
bool udpnotif_cbor_to_json(const uint8_t *data, size_t len, std::string &json, std::string &why);

}  // namespace mgr

#endif
