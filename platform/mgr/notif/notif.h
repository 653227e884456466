// Reading <notification> messages (RFC 5277 section 4).

#ifndef VELORIN_MGR_NOTIF_NOTIF_H
#define VELORIN_MGR_NOTIF_NOTIF_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "mgr/mgr.h"
#include "qorv/val.h"

namespace mgr {

constexpr const char kNotifNs[] = "urn:ietf:params:xml:ns:netconf:notification:1.0";

// A message record made from a <notification> element and the same notification as a
// value tree (either may be NULL, not both); takes ownership of both. NULL when memory runs out (both are
// freed).
mgr_not_msg_t *notification_from_xml(mgr_xml_node_t *root, val_value_t *val);

// A session that asked for YANG-CBOR notifications (ses_cb_t cbor): no standard says how
// they are framed on a NETCONF session, so a framed message whose first byte starts a
// CBOR map is taken as one notification; anything else is XML as always.
bool notification_is_cbor(const ses_cb_t *scb, const char *first, size_t len);
// Such a message, read as a UDP-Notif CBOR payload is (RFC 9254, with the session's SID
// dictionary). NULL with the reason in 'why'.
mgr_not_msg_t *notification_from_cbor(const ses_cb_t *scb, const std::string &bytes, std::string &why);

}  // namespace mgr

#endif
