// The payload of a UDP-Notif message: a notification in XML (RFC 5277 / RFC 8639
// <notification>), JSON ("ietf-restconf:notification", RFC 8040 section 6.4, or the
// newer "ietf-notification:notification") or CBOR (RFC 9254, yang_cbor.h) with name or SID
// keys, made into a value tree the notification callback takes as it takes a NETCONF one.
//
// CBOR with SID keys or values is read with the publisher's SID dictionary; without one,
// or with a SID it does not know, the message is refused with that reason. Everything
// here reads hostile bytes: no declared length or count is trusted, nesting is capped.

#ifndef VELORIN_MGR_COLLECTOR_UDPNOTIF_PAYLOAD_H
#define VELORIN_MGR_COLLECTOR_UDPNOTIF_PAYLOAD_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "collector/yang_cbor.h"
#include "qorv/val.h"

namespace mgr {

// A message's payload of 'media_type' (kUdpMt*) into a notification value tree (owned
// by the caller); NULL with the reason in 'why'.
val_value_t *udpnotif_decode(uint8_t media_type, const std::string &payload, std::string &why);
// The same with the SID dictionary 'sid_dict' (0: none) for CBOR; 'fault' (may be NULL)
// says why CBOR was refused.
val_value_t *udpnotif_decode(uint8_t media_type, const std::string &payload, uint32_t sid_dict,
                             std::string &why, CborFault *fault);

}  // namespace mgr

#endif
