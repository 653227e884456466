// YANG-CBOR (RFC 9254) into the JSON text (RFC 7951) of the same data, which the JSON
// reader then makes into a value tree. Used for UDP-Notif payloads and for the
// CBOR-encoded notifications of a session that asked for them.
//
// Member names come as names (RFC 9254 section 3.3) or as SIDs (section 3.2): a SID key is
// the delta from the SID of its parent node (tag 47: absolute), resolved in a SID
// dictionary of the core library (qorv/sid.h). Where the dictionary names the node, its
// schema types the value: an identityref is the SID of its identity (section 6.10), an
// enumeration its integer value (6.6), bits a bitmap (6.7), an instance-identifier a SID
// or a SID with key values (6.13); in a union the tags 43 to 46 say which.
//
// Everything here reads hostile bytes: no declared length or count is trusted, nesting is
// capped, and a SID the dictionary does not know is refused by its number.
//
// Not for: the notification envelope (udpnotif_payload.h), the dictionary itself.

#ifndef VELORIN_MGR_COLLECTOR_YANG_CBOR_H
#define VELORIN_MGR_COLLECTOR_YANG_CBOR_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace mgr {

// Why a CBOR item was refused.
enum class CborFault {
    None,
    Malformed,     // not CBOR, or CBOR that no YANG data is
    NoDictionary,  // SID keys or values, and no dictionary was given
    Unresolved     // a SID, enum value or bit the dictionary and its schema do not name
};

// One CBOR item of 'len' bytes into JSON text. 'sid_dict': the dictionary for SID keys
// and values (0: none, names only). False with the reason in 'why' (and its kind in
// 'fault' when given).
bool yang_cbor_to_json(const uint8_t *data, size_t len, uint32_t sid_dict, std::string &json,
                       std::string &why, CborFault *fault = nullptr);

}  // namespace mgr

#endif
