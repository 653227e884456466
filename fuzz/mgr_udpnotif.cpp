// Fuzz target: the UDP-Notif collector's reading of datagrams. The input is a run of
// datagrams, each preceded by a two-byte length; they pass through the header reader,
// the reassembly (a millisecond apart, under small caps) and the payload decoder, as the
// collector's socket would pass them. Checks: the payload never starts past the
// datagram, the bytes held never exceed the cap, and every payload ends as a
// notification tree or as a reason.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "collector/udpnotif_msg.h"
#include "collector/udpnotif_payload.h"
#include "qorv/log.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    log_set_log_level(LOG_LEVEL_OFF);
    return 0;
}

namespace {

void decode(uint8_t mt, const std::string &payload) {
    std::string why;
    val_value_t *val = mgr::udpnotif_decode(mt, payload, why);
    if (val == nullptr && why.empty()) abort();
    val_free_value(val);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    mgr::UdpReassemblyLimits limits;
    limits.max_segments = 64;
    limits.max_bytes = 16 * 1024;
    limits.timeout = std::chrono::milliseconds(20);
    mgr::UdpReassembler reassembly(limits);
    auto now = mgr::UdpReassembler::Clock::time_point{};
    size_t off = 0;
    while (off + 2 <= size) {
        size_t len = (static_cast<size_t>(data[off]) << 8) | data[off + 1];
        off += 2;
        if (len > size - off) len = size - off;
        const uint8_t *d = data + off;
        off += len;
        now += std::chrono::milliseconds(1);
        reassembly.expire(now);

        mgr::UdpNotifHeader hdr;
        size_t poff = 0;
        std::string why;
        if (!mgr::udpnotif_parse(d, len, hdr, poff, why)) {
            if (why.empty()) abort();
            continue;
        }
        if (poff > len) abort();
        std::string payload(reinterpret_cast<const char *>(d + poff), len - poff);
        if (!hdr.segmented) {
            decode(hdr.media_type, payload);
            continue;
        }
        std::string whole;
        // The low bit of the publisher id picks one of two sources.
        const char *source = (hdr.publisher_id & 1) ? "192.0.2.1" : "2001:db8::1";
        auto res = reassembly.add(source, hdr, d + poff, len - poff, now, whole, why);
        if (reassembly.bytes_held() > limits.max_bytes) abort();
        if (res == mgr::UdpReassembler::Result::Dropped && why.empty()) abort();
        if (res == mgr::UdpReassembler::Result::Complete) decode(hdr.media_type, whole);
    }
    reassembly.clear();
    if (reassembly.bytes_held() != 0) abort();
    return 0;
}
