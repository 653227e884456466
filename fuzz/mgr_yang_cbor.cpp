// Fuzz target: the YANG-CBOR reader (RFC 9254) of UDP-Notif payloads and of sessions that
// take CBOR notifications, with SID keys and values read through a SID dictionary built
// from the test module velorin-cbor-events (tests/mgr/yang), numbered as in the unit
// tests. The first input byte picks the dictionary (odd) or none (even); the rest is the
// payload. Checks: every refusal has a reason and a kind, every success gives JSON text,
// and whatever the JSON reader then makes of it ends as a notification or a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "collector/udpnotif_msg.h"
#include "collector/udpnotif_payload.h"
#include "collector/yang_cbor.h"
#include "fuzz_cbor_env.h"

namespace {

uint32_t g_dict = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_dict = fuzzenv::cbor_events_dictionary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint32_t dict = (data[0] & 1) != 0 ? g_dict : 0;
    const std::string payload(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string json, why;
    mgr::CborFault fault = mgr::CborFault::None;
    if (mgr::yang_cbor_to_json(data + 1, size - 1, dict, json, why, &fault)) {
        if (json.empty() || fault != mgr::CborFault::None) abort();
    } else if (why.empty() || fault == mgr::CborFault::None || !json.empty()) {
        abort();
    }
    if (dict == 0 && fault == mgr::CborFault::Unresolved && why.find("SID") != std::string::npos) {
        abort();  // without a dictionary no SID is looked up
    }
    why.clear();
    val_value_t *val = mgr::udpnotif_decode(mgr::kUdpMtCbor, payload, dict, why, &fault);
    if (val == nullptr && why.empty()) abort();
    val_free_value(val);
    return 0;
}
