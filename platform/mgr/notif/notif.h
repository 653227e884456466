// Reading <notification> messages (RFC 5277 section 4).

#ifndef VELORIN_MGR_NOTIF_NOTIF_H
#define VELORIN_MGR_NOTIF_NOTIF_H

#include "mgr/mgr.h"
#include "qorv/val.h"

namespace mgr {

constexpr const char kNotifNs[] = "urn:ietf:params:xml:ns:netconf:notification:1.0";

// A message record made from a <notification> element and the same notification as a
// value tree (either may be NULL, not both); takes ownership of both. NULL when memory runs out (both are
// freed).
mgr_not_msg_t *notification_from_xml(mgr_xml_node_t *root, val_value_t *val);

}  // namespace mgr

#endif
