// UDP-Notif datagrams (draft-ietf-netconf-udp-notif): reading the header and its options,
// and putting segmented messages back together.
//
// A datagram is a 12-octet big-endian header (version, private-media-type bit, media
// type, header length, message length, publisher id, message id), options as TLVs whose
// length counts the whole TLV, then the payload. A message too large for one datagram is
// sent in segments, each carrying the segmentation option (type 1, length 4: a 15-bit
// segment number counted from 0 and the "last" bit).
//
// Everything here reads what any host on the network may send: lengths are checked
// against the datagram, segments per message and the bytes held are capped, and
// incomplete messages are discarded after a time. Nothing here touches a socket, so the
// unit tests and the fuzz target drive it directly.
//
// Not for: the payload's content (udpnotif_payload.h), the socket (collector.cpp).

#ifndef VELORIN_MGR_COLLECTOR_UDPNOTIF_MSG_H
#define VELORIN_MGR_COLLECTOR_UDPNOTIF_MSG_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace mgr {

// Media types of the header's MT field.
constexpr uint8_t kUdpMtJson = 1;  // application/yang-data+json
constexpr uint8_t kUdpMtXml = 2;   // application/yang-data+xml
constexpr uint8_t kUdpMtCbor = 3;  // application/yang-data+cbor

constexpr size_t kUdpHeaderLen = 12;
constexpr uint8_t kUdpOptSegment = 1;

struct UdpNotifHeader {
    uint8_t version = 0;
    bool private_mt = false;
    uint8_t media_type = 0;
    uint8_t header_len = 0;    // header and options, in octets
    uint16_t message_len = 0;  // this datagram, header included
    uint32_t publisher_id = 0;
    uint32_t message_id = 0;
    bool segmented = false;
    uint16_t segment = 0;      // 15 bits
    bool last = false;
};

// Reads one datagram. True with 'hdr' and the payload's offset set; false with the
// reason in 'why' (any version but 1, a private media type, an unknown media type, a
// length that does not fit, a malformed or repeated segmentation option).
bool udpnotif_parse(const uint8_t *data, size_t len, UdpNotifHeader &hdr, size_t &payload_off,
                    std::string &why);

struct UdpReassemblyLimits {
    size_t max_segments = 2048;                 // per message
    size_t max_bytes = 32u * 1024 * 1024;       // all incomplete messages together
    std::chrono::milliseconds timeout{5000};    // an incomplete message's lifetime
    size_t max_recent = 4096;                   // completed messages remembered
};

// Messages in segments, per source address, publisher id and message id; segments
// arrive in any order, duplicates are dropped, and so are segments of a message that
// was completed a moment ago (late copies).
class UdpReassembler {
public:
    using Clock = std::chrono::steady_clock;
    enum class Result { Complete, Pending, Dropped };

    explicit UdpReassembler(UdpReassemblyLimits limits = {}) : limits_(limits) {}

    // One segment (hdr.segmented) of a message. Complete: 'out' holds the whole
    // payload. Dropped: 'why' says why.
    Result add(const std::string &source, const UdpNotifHeader &hdr, const uint8_t *payload,
               size_t len, Clock::time_point now, std::string &out, std::string &why);
    // Discards the incomplete messages older than the time-out; returns how many.
    size_t expire(Clock::time_point now);
    // When the oldest incomplete message times out (Clock::time_point::max() with none).
    Clock::time_point next_deadline() const;
    void clear();

    // What is held now: payload bytes plus bookkeeping, counted as the cap counts it.
    size_t bytes_held() const { return held_; }
    size_t pending() const { return partial_.size(); }

private:
    using Key = std::tuple<std::string, uint32_t, uint32_t>;
    struct Partial {
        std::map<uint16_t, std::vector<uint8_t>> segments;
        int last = -1;  // number of the last segment, once seen
        size_t bytes = 0;
        Clock::time_point started;
        uint64_t order = 0;  // arrival order, for evicting the oldest
    };

    static size_t cost(size_t payload) { return payload + kSegmentOverhead; }
    void erase(std::map<Key, Partial>::iterator it);
    void remember(const Key &key, Clock::time_point now);
    bool recently_done(const Key &key, Clock::time_point now);
    bool make_room(size_t need, const Key &keep);

    static constexpr size_t kSegmentOverhead = 64;
    static constexpr size_t kMessageOverhead = 128;

    UdpReassemblyLimits limits_;
    std::map<Key, Partial> partial_;
    std::map<uint64_t, Key> by_order_;  // incomplete messages, oldest first
    std::map<Key, Clock::time_point> recent_;
    std::deque<Key> recent_order_;
    size_t held_ = 0;
    uint64_t next_order_ = 0;
};

}  // namespace mgr

#endif
