// UDP-Notif datagram header and reassembly (see udpnotif_msg.h).

#include "collector/udpnotif_msg.h"

namespace mgr {

namespace {

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

bool fail(std::string &why, const char *text) {
    why = text;
    return false;
}

}  // namespace

// The fixed fields are decoded before they are judged, so a refusal can leave 'hdr' filled in
// while 'payload_off' is still 0; the two belong together only after a true return.
bool udpnotif_parse(const uint8_t *data, size_t len, UdpNotifHeader &hdr, size_t &payload_off,
                    std::string &why) {
    hdr = UdpNotifHeader{};
    payload_off = 0;
    if (data == nullptr || len < kUdpHeaderLen) return fail(why, "shorter than the header");
    // A first octet of 0x21 gives version 1, no private bit and media type 1.
    hdr.version = static_cast<uint8_t>(data[0] >> 5);
    hdr.private_mt = (data[0] & 0x10) != 0;
    hdr.media_type = static_cast<uint8_t>(data[0] & 0x0f);
    hdr.header_len = data[1];
    hdr.message_len = be16(data + 2);
    hdr.publisher_id = be32(data + 4);
    hdr.message_id = be32(data + 8);
    if (hdr.version != 1) return fail(why, "unknown version");
    if (hdr.private_mt) return fail(why, "private media type");
    if (hdr.media_type != kUdpMtJson && hdr.media_type != kUdpMtXml && hdr.media_type != kUdpMtCbor) {
        return fail(why, "unknown media type");
    }
    if (hdr.message_len != len) return fail(why, "message length differs from the datagram's");
    // From here on header_len is at most len, so the option loop needs to check only against
    // header_len to stay inside the datagram.
    if (hdr.header_len < kUdpHeaderLen || hdr.header_len > len) return fail(why, "bad header length");
    // Options: type, then the length of the whole option.
    size_t off = kUdpHeaderLen;
    while (off < hdr.header_len) {
        if (hdr.header_len - off < 2) return fail(why, "truncated option");
        uint8_t type = data[off];
        uint8_t olen = data[off + 1];
        // A length below 2 would not even cover the type and length octets, and a length of 0
        // would keep 'off' in place for ever.
        if (olen < 2 || olen > hdr.header_len - off) return fail(why, "bad option length");
        if (type == kUdpOptSegment) {
            if (olen != 4) return fail(why, "bad segmentation option length");
            if (hdr.segmented) return fail(why, "repeated segmentation option");
            uint16_t v = be16(data + off + 2);
            hdr.segmented = true;
            // The low bit is the "last" flag: 0x0005 is segment 2 and the last one, 0x0004 is
            // segment 2 with more to come.
            hdr.segment = static_cast<uint16_t>(v >> 1);
            hdr.last = (v & 1) != 0;
        }
        // Other options (private encodings and the like) do not change how we read.
        off += olen;
    }
    payload_off = hdr.header_len;
    return true;
}

// Keeps partial_, by_order_ and held_ in step. The partial_ entry goes last because its byte count
// and order number are read through 'it', which is invalid afterwards.
void UdpReassembler::erase(std::map<Key, Partial>::iterator it) {
    held_ -= it->second.bytes;
    by_order_.erase(it->second.order);
    partial_.erase(it);
}

void UdpReassembler::clear() {
    partial_.clear();
    by_order_.clear();
    recent_.clear();
    recent_order_.clear();
    held_ = 0;
}

void UdpReassembler::remember(const Key &key, Clock::time_point now) {
    if (limits_.max_recent == 0) return;
    // A key already remembered keeps its first expiry and gets no second queue entry, so recent_
    // and recent_order_ hold the same keys.
    if (!recent_.emplace(key, now + limits_.timeout).second) return;
    recent_order_.push_back(key);
    while (recent_order_.size() > limits_.max_recent) {
        recent_.erase(recent_order_.front());
        recent_order_.pop_front();
    }
}

bool UdpReassembler::recently_done(const Key &key, Clock::time_point now) {
    // Forget what has aged out, oldest first.
    while (!recent_order_.empty()) {
        auto it = recent_.find(recent_order_.front());
        // Keys are queued as they complete and share one time-out, so the first one still alive
        // ends the search.
        if (it != recent_.end() && it->second > now) break;
        if (it != recent_.end()) recent_.erase(it);
        recent_order_.pop_front();
    }
    return recent_.count(key) != 0;
}

bool UdpReassembler::make_room(size_t need, const Key &keep) {
    // A segment that could not fit even with nothing else held is refused before anything is
    // evicted for it.
    if (need > limits_.max_bytes) return false;
    // The oldest incomplete messages go first: a flood of segments that never complete
    // cannot starve the messages that do.
    auto it = by_order_.begin();
    while (held_ + need > limits_.max_bytes && it != by_order_.end()) {
        if (it->second == keep) {
            ++it;
            continue;
        }
        // The iterator moves on before erase(), which removes the by_order_ entry it stood on.
        auto victim = partial_.find(it->second);
        ++it;
        erase(victim);
    }
    return held_ + need <= limits_.max_bytes;
}

UdpReassembler::Result UdpReassembler::add(const std::string &source, const UdpNotifHeader &hdr,
                                           const uint8_t *payload, size_t len,
                                           Clock::time_point now, std::string &out,
                                           std::string &why) {
    out.clear();
    Key key{source, hdr.publisher_id, hdr.message_id};
    // This comes first: a late copy would otherwise open a new partial message that holds memory
    // until it times out.
    if (recently_done(key, now)) {
        why = "segment of a message already complete";
        return Result::Dropped;
    }
    if (hdr.segment >= limits_.max_segments) {
        why = "segment number over the limit";
        auto it = partial_.find(key);
        // Completion needs the numbers 0 to last without a gap, so a message that uses a number
        // over the limit cannot complete and what is held of it is released.
        if (it != partial_.end()) erase(it);
        return Result::Dropped;
    }
    auto it = partial_.find(key);
    // With 1000 payload octets the first segment of a message needs 1000 + 64 + 128 = 1192, a
    // later one 1064.
    size_t need = cost(len) + (it == partial_.end() ? kMessageOverhead : 0);
    if (it != partial_.end()) {
        Partial &p = it->second;
        if (p.segments.count(hdr.segment) != 0) {
            why = "duplicate segment";
            return Result::Dropped;
        }
        bool bad_last = hdr.last && p.last >= 0;
        // With segments 0 and 5 held, a segment 3 flagged last contradicts 5; with last known to
        // be 3, a segment 5 contradicts that.
        bool beyond = (p.last >= 0 && hdr.segment > p.last) ||
                      (hdr.last && !p.segments.empty() && p.segments.rbegin()->first > hdr.segment);
        if (bad_last || beyond) {
            why = "segments disagree on the last one";
            erase(it);
            return Result::Dropped;
        }
    }
    // Eviction skips 'key', so 'it' still points to this message's entry afterwards.
    if (!make_room(need, key)) {
        why = "reassembly memory limit reached";
        if (it != partial_.end()) erase(it);
        return Result::Dropped;
    }
    if (it == partial_.end()) {
        it = partial_.emplace(key, Partial{}).first;
        it->second.started = now;
        it->second.order = next_order_++;
        it->second.bytes = kMessageOverhead;
        by_order_.emplace(it->second.order, key);
        held_ += kMessageOverhead;
    }
    Partial &p = it->second;
    p.segments.emplace(hdr.segment, std::vector<uint8_t>(payload, payload + len));
    p.bytes += cost(len);
    held_ += cost(len);
    if (hdr.last) p.last = hdr.segment;
    if (p.last < 0 || p.segments.size() != static_cast<size_t>(p.last) + 1) return Result::Pending;
    // All of 0..last are here (numbers are unique and none is above last).
    size_t total = 0;
    for (const auto &seg : p.segments) total += seg.second.size();
    out.reserve(total);
    for (const auto &seg : p.segments) out.append(seg.second.begin(), seg.second.end());
    erase(it);
    remember(key, now);
    return Result::Complete;
}

size_t UdpReassembler::expire(Clock::time_point now) {
    size_t n = 0;
    while (!by_order_.empty()) {
        auto it = partial_.find(by_order_.begin()->second);
        // Start times follow the order numbers as long as 'now' does not go back between calls, so
        // the first message still in time ends the loop.
        if (it->second.started + limits_.timeout > now) break;
        erase(it);
        ++n;
    }
    return n;
}

UdpReassembler::Clock::time_point UdpReassembler::next_deadline() const {
    if (by_order_.empty()) return Clock::time_point::max();
    return partial_.find(by_order_.begin()->second)->second.started + limits_.timeout;
}

}  // namespace mgr
