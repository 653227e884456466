// The UDP-Notif collector: datagram headers, reassembly, payloads, and the collector on a
// real loopback socket driven by the loop.

#include <cbor.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "cbor_items.h"
#include "collector/udpnotif_msg.h"
#include "collector/udpnotif_payload.h"
#include "mgr/mgr_collector.h"
#include "mgr_fixture.h"
#include "qorv/log.h"

namespace mgrtest {
namespace {

using mgr::UdpNotifHeader;
using mgr::UdpReassembler;
using Bytes = std::vector<uint8_t>;

// A datagram: header fields, options and payload; 'msg_len' -1 means the right length.
struct Dgram {
    // The version fills the top three bits of the first octet, so a test can ask for 0 to 7; the
    // parser accepts 1 and turns down the others tried below.
    uint8_t version = 1;
    bool s = false;
    uint8_t mt = mgr::kUdpMtJson;
    // Minus one means the true header length, 12 plus the options. A value of 0 or more is written
    // as given and moves no octets, so a test can claim a header that does not match what follows.
    int header_len = -1;
    int msg_len = -1;
    uint32_t pub = 7;
    uint32_t id = 1;
    // Raw option octets, placed between the fixed 12 octets and the payload. An option is a type,
    // a length and a value, and the length counts its own two leading octets: three octets 9, 3,
    // 0xaa make one whole option.
    Bytes options;
    std::string payload = "{}";

    // Lays the datagram out in network byte order: one octet of version, S bit and media type, one
    // of header length, two of message length, four each of publisher and message id, then options
    // and payload. Nothing is checked here, so broken fields go out exactly as asked.
    Bytes bytes() const {
        Bytes b;
        size_t hl = header_len >= 0 ? static_cast<size_t>(header_len) : 12 + options.size();
        // The total is taken from the octets really written, not from header_len, so overriding
        // the header length leaves the message length correct and a test meets one fault at a
        // time.
        size_t total = 12 + options.size() + payload.size();
        size_t ml = msg_len >= 0 ? static_cast<size_t>(msg_len) : total;
        // Version 1 with media type 2 gives 0x20 | 0x02 = 0x22, and the S bit would make it 0x32.
        // The mask keeps a media type above 15 from spilling into the S bit.
        b.push_back(static_cast<uint8_t>((version << 5) | (s ? 0x10 : 0) | (mt & 0x0f)));
        b.push_back(static_cast<uint8_t>(hl));
        b.push_back(static_cast<uint8_t>(ml >> 8));
        b.push_back(static_cast<uint8_t>(ml));
        // The highest octet goes first, so publisher 0x01020304 is sent as 01 02 03 04 whatever
        // the byte order of the host.
        for (int sh = 24; sh >= 0; sh -= 8) b.push_back(static_cast<uint8_t>(pub >> sh));
        for (int sh = 24; sh >= 0; sh -= 8) b.push_back(static_cast<uint8_t>(id >> sh));
        b.insert(b.end(), options.begin(), options.end());
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    }
};

// Builds a segmentation option of four octets: type, length 4, then 16 bits holding the segment
// number above the last-segment bit. Number 2 as the last segment gives 2 * 2 + 1 = 5, sent as 00
// 05.
Bytes seg_opt(uint16_t number, bool last) {
    // The number has 15 bits to live in. 0x7fff with the last bit makes 0xffff, while anything
    // higher would lose its top bit in the cast.
    uint16_t v = static_cast<uint16_t>((number << 1) | (last ? 1 : 0));
    return {mgr::kUdpOptSegment, 4, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// The publisher stays at the default 7, so segments made with the same id and fed from the same
// source belong to one message. A test for another publisher changes pub on the result.
Dgram segment(uint32_t id, uint16_t number, bool last, std::string payload) {
    Dgram d;
    d.id = id;
    d.options = seg_opt(number, last);
    d.payload = std::move(payload);
    return d;
}

// ---- the header ----

TEST(UdpNotifHeaderTest, GoodDatagramsAreRead) {
    Dgram plain;
    plain.mt = mgr::kUdpMtXml;
    // Four different octets show up a swapped byte order, and the id two lines down has its top
    // bit set, so a reading through a signed type would show as well.
    plain.pub = 0x01020304;
    plain.id = 0xfffffffe;
    plain.payload = "<notification/>";
    Bytes b = plain.bytes();
    UdpNotifHeader h;
    size_t off = 0;
    std::string why;
    ASSERT_TRUE(mgr::udpnotif_parse(b.data(), b.size(), h, off, why)) << why;
    EXPECT_EQ(h.media_type, mgr::kUdpMtXml);
    EXPECT_EQ(h.publisher_id, 0x01020304u);
    EXPECT_EQ(h.message_id, 0xfffffffeu);
    EXPECT_FALSE(h.segmented);
    EXPECT_EQ(off, 12u);

    // The highest segment number with the last bit, after an unknown option that is skipped.
    Dgram seg;
    // The unknown option takes three octets and the segmentation option four, so the payload
    // starts at 12 + 3 + 4 = 19. The parser has to step by the length of the first option to find
    // the second.
    seg.options = {9, 3, 0xaa};
    Bytes so = seg_opt(0x7fff, true);
    seg.options.insert(seg.options.end(), so.begin(), so.end());
    b = seg.bytes();
    // The header variable still holds the unsegmented result from above, so the parser must
    // overwrite its fields for these checks to pass.
    ASSERT_TRUE(mgr::udpnotif_parse(b.data(), b.size(), h, off, why)) << why;
    EXPECT_TRUE(h.segmented);
    EXPECT_EQ(h.segment, 0x7fff);
    EXPECT_TRUE(h.last);
    EXPECT_EQ(off, 19u);
    EXPECT_EQ(h.header_len, 19);
}

TEST(UdpNotifHeaderTest, EachBadFieldIsDroppedWithItsReason) {
    struct Case {
        const char *name;
        Dgram d;
        size_t cut;  // bytes taken off the end, after the length was written
        const char *why;
    };
    // Starts from a valid default datagram and applies one change, so the fields a case leaves
    // alone stay correct and cannot be the cause of the refusal.
    auto with = [](auto change) {
        Dgram d;
        change(d);
        return d;
    };
    // The default datagram has 12 + 2 = 14 octets, which makes a message length of 13 too short
    // and 200 too long, and a header length of 40 run past the end. The option {9, 6, 0, 0} claims
    // six octets where the header has four left.
    const Case cases[] = {
        {"version 0", with([](Dgram &d) { d.version = 0; }), 0, "unknown version"},
        {"version 2", with([](Dgram &d) { d.version = 2; }), 0, "unknown version"},
        {"version 7", with([](Dgram &d) { d.version = 7; }), 0, "unknown version"},
        {"private media type", with([](Dgram &d) { d.s = true; }), 0, "private media type"},
        {"media type 0", with([](Dgram &d) { d.mt = 0; }), 0, "unknown media type"},
        {"media type 4", with([](Dgram &d) { d.mt = 4; }), 0, "unknown media type"},
        {"media type 15", with([](Dgram &d) { d.mt = 15; }), 0, "unknown media type"},
        {"message length short", with([](Dgram &d) { d.msg_len = 13; }), 0, "message length"},
        {"message length long", with([](Dgram &d) { d.msg_len = 200; }), 0, "message length"},
        {"datagram cut", Dgram{}, 1, "message length"},
        {"header length 11", with([](Dgram &d) { d.header_len = 11; }), 0, "bad header length"},
        {"header length past the end", with([](Dgram &d) { d.header_len = 40; }), 0, "bad header length"},
        {"one octet of option", with([](Dgram &d) { d.header_len = 13; d.options = {1}; }), 0, "truncated option"},
        {"option length 0", with([](Dgram &d) { d.options = {9, 0}; }), 0, "bad option length"},
        {"option length 1", with([](Dgram &d) { d.options = {9, 1}; }), 0, "bad option length"},
        {"option past the header", with([](Dgram &d) { d.options = {9, 6, 0, 0}; }), 0, "bad option length"},
        {"segmentation length 3", with([](Dgram &d) { d.options = {1, 3, 0}; }), 0, "segmentation option length"},
        {"segmentation length 6", with([](Dgram &d) { d.options = {1, 6, 0, 0, 0, 0}; }), 0, "segmentation option length"},
        {"two segmentation options",
         with([](Dgram &d) { d.options = {1, 4, 0, 0, 1, 4, 0, 3}; }), 0, "repeated segmentation"},
    };
    for (const Case &c : cases) {
        Bytes b = c.d.bytes();
        // The cut comes after the length field was filled in, so the datagram still claims 14
        // octets while 13 are handed over, as with a truncated receive.
        b.resize(b.size() - c.cut);
        UdpNotifHeader h;
        size_t off = 0;
        std::string why;
        EXPECT_FALSE(mgr::udpnotif_parse(b.data(), b.size(), h, off, why)) << c.name;
        // The reason is matched as a part of the text, so the parser may add values to its message
        // without breaking the table.
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
    // Shorter than the header, down to nothing.
    Bytes b = Dgram{}.bytes();
    // The buffer keeps all its 14 octets and just the length passed in shrinks, from 0 to 11. The
    // parser must judge by that length before it reads a field.
    for (size_t n = 0; n < 12; ++n) {
        UdpNotifHeader h;
        size_t off = 0;
        std::string why;
        EXPECT_FALSE(mgr::udpnotif_parse(b.data(), n, h, off, why)) << n;
    }
}

// ---- reassembly ----

struct Feed {
    // Carries one reassembler through a test together with its clock base and its last output, so
    // that a test reads as a list of arriving datagrams.
    UdpReassembler r;
    // Times are offsets from this one reading and are passed in as arguments, so a time-out of
    // several seconds is tested without waiting for it.
    UdpReassembler::Clock::time_point t0 = UdpReassembler::Clock::now();
    // Both strings keep what the latest calls left in them. A test must look at out or why before
    // it adds the next datagram.
    std::string out, why;

    explicit Feed(mgr::UdpReassemblyLimits l = {}) : r(l) {}

    // Sends the datagram through the real parser first, so the reassembler gets a header as the
    // parser fills it in. Without a time the datagram arrives at t0, and without a source it comes
    // from 192.0.2.1.
    UdpReassembler::Result add(const Dgram &d, int ms = 0, const std::string &src = "192.0.2.1") {
        Bytes b = d.bytes();
        UdpNotifHeader h;
        size_t off = 0;
        EXPECT_TRUE(mgr::udpnotif_parse(b.data(), b.size(), h, off, why)) << why;
        // The payload starts at the offset the parser found, past the options. The pointer is good
        // for this call alone, because the buffer goes away on return.
        return r.add(src, h, b.data() + off, b.size() - off, t0 + std::chrono::milliseconds(ms), out, why);
    }
};

using R = UdpReassembler::Result;

TEST(UdpNotifReassemblyTest, OutOfOrderWithDuplicatesCompletesOnce) {
    Feed f;
    // The last segment comes first. Its number 2 with the last bit says the message has three
    // segments, but 0 and 1 are still owed, so it stays pending.
    EXPECT_EQ(f.add(segment(5, 2, true, "C")), R::Pending);
    EXPECT_EQ(f.add(segment(5, 0, false, "A")), R::Pending);
    // Dropped speaks of the one datagram here, not of the message: the segments already held stay,
    // and the message completes below.
    EXPECT_EQ(f.add(segment(5, 0, false, "A")), R::Dropped);
    EXPECT_EQ(f.why, "duplicate segment");
    EXPECT_EQ(f.add(segment(5, 2, true, "C")), R::Dropped);
    EXPECT_GT(f.r.bytes_held(), 0u);
    // Segment 1 fills the gap and completes the message even though it does not carry the last
    // bit. The pieces are joined by number, not by arrival, so C, A, B comes out as ABC.
    EXPECT_EQ(f.add(segment(5, 1, false, "B")), R::Complete);
    EXPECT_EQ(f.out, "ABC");
    EXPECT_EQ(f.r.pending(), 0u);
    EXPECT_EQ(f.r.bytes_held(), 0u);
    // A late copy of a segment of the finished message is no new message.
    EXPECT_EQ(f.add(segment(5, 1, false, "B"), 10), R::Dropped);
    EXPECT_EQ(f.why, "segment of a message already complete");
    EXPECT_EQ(f.r.pending(), 0u);
    // Once the time-out has passed, the same numbers make a new message.
    EXPECT_EQ(f.add(segment(5, 0, false, "X"), 6000), R::Pending);
}

TEST(UdpNotifReassemblyTest, MessagesAreKeptApartBySourcePublisherAndId) {
    Feed f;
    Dgram other_pub = segment(1, 0, false, "p");
    other_pub.pub = 8;
    // Four first segments, where the second differs from this one in source address, the third in
    // publisher id and the fourth in message id. Were one of these left out of the key, two of
    // them would meet as duplicates.
    EXPECT_EQ(f.add(segment(1, 0, false, "a")), R::Pending);
    EXPECT_EQ(f.add(segment(1, 0, false, "b"), 0, "192.0.2.2"), R::Pending);
    EXPECT_EQ(f.add(other_pub), R::Pending);
    EXPECT_EQ(f.add(segment(2, 0, false, "c")), R::Pending);
    EXPECT_EQ(f.r.pending(), 4u);
    // The end of the second source's message must find its own beginning b and not the a that has
    // the same publisher and message id.
    EXPECT_EQ(f.add(segment(1, 1, true, "2"), 0, "192.0.2.2"), R::Complete);
    EXPECT_EQ(f.out, "b2");
    EXPECT_EQ(f.add(segment(1, 1, true, "1")), R::Complete);
    EXPECT_EQ(f.out, "a1");
    EXPECT_EQ(f.r.pending(), 2u);
}

TEST(UdpNotifReassemblyTest, LostSegmentTimesOutAndLateOneStartsNothingWhole) {
    Feed f;
    EXPECT_EQ(f.add(segment(3, 0, false, "A")), R::Pending);
    EXPECT_EQ(f.add(segment(3, 2, true, "C"), 100), R::Pending);
    // The time-out runs from the first segment. The one at 100 ms does not push it back, or the
    // deadline would be 5100 ms.
    EXPECT_EQ(f.r.next_deadline(), f.t0 + std::chrono::milliseconds(5000));
    // One millisecond early nothing goes, and at the deadline itself the message does, so a loop
    // that wakes exactly at next_deadline makes progress.
    EXPECT_EQ(f.r.expire(f.t0 + std::chrono::milliseconds(4999)), 0u);
    EXPECT_EQ(f.r.expire(f.t0 + std::chrono::milliseconds(5000)), 1u);
    EXPECT_EQ(f.r.pending(), 0u);
    EXPECT_EQ(f.r.bytes_held(), 0u);
    // With nothing pending the deadline is the end of time, so taking the minimum with other
    // timers needs no special case.
    EXPECT_EQ(f.r.next_deadline(), UdpReassembler::Clock::time_point::max());
    // The missing segment, late: held again, never completed by the discarded ones.
    EXPECT_EQ(f.add(segment(3, 1, false, "B"), 5100), R::Pending);
    EXPECT_EQ(f.r.pending(), 1u);
}

TEST(UdpNotifReassemblyTest, SegmentsThatDisagreeOnTheEndDropTheMessage) {
    struct Case {
        const char *name;
        std::vector<std::pair<uint16_t, bool>> segs;  // the last one is refused
    };
    // A last bit on segment 2 fixes the end: 3 lies beyond it, and a last bit on 1 contradicts it.
    // In the third case segment 3 is already held when 1 claims to be the last.
    const Case cases[] = {
        {"segment after the last", {{0, false}, {2, true}, {3, false}}},
        {"second last bit", {{0, false}, {2, true}, {1, true}}},
        {"last below a segment seen", {{3, false}, {1, true}}},
    };
    for (const Case &c : cases) {
        // A fresh reassembler for each case, as they share message id 9 and the segments of one
        // would otherwise mix with those of the next.
        Feed f;
        for (size_t i = 0; i + 1 < c.segs.size(); ++i) {
            EXPECT_EQ(f.add(segment(9, c.segs[i].first, c.segs[i].second, "x")), R::Pending) << c.name;
        }
        EXPECT_EQ(f.add(segment(9, c.segs.back().first, c.segs.back().second, "x")), R::Dropped) << c.name;
        EXPECT_EQ(f.why, "segments disagree on the last one") << c.name;
        // A disagreement discards the segments held earlier too, unlike a duplicate, which costs
        // just the one datagram.
        EXPECT_EQ(f.r.pending(), 0u) << c.name;
        EXPECT_EQ(f.r.bytes_held(), 0u) << c.name;
    }
}

TEST(UdpNotifReassemblyTest, SegmentNumberOverTheCapDropsTheMessage) {
    mgr::UdpReassemblyLimits l;
    // The cap counts segments while numbering starts at 0, so 4 admits numbers 0 to 3. The test
    // steps on both sides of that edge.
    l.max_segments = 4;
    Feed f(l);
    EXPECT_EQ(f.add(segment(1, 3, false, "x")), R::Pending);
    EXPECT_EQ(f.add(segment(1, 4, true, "x")), R::Dropped);
    EXPECT_EQ(f.why, "segment number over the limit");
    EXPECT_EQ(f.r.pending(), 0u);
    EXPECT_EQ(f.r.bytes_held(), 0u);
}

TEST(UdpNotifReassemblyTest, MemoryCapEvictsTheOldestIncompleteMessages) {
    mgr::UdpReassemblyLimits l;
    l.max_bytes = 4096;
    Feed f(l);
    // Two hundred messages of 200 octets offer 40000 octets against a cap of 4096. No more than 20
    // such payloads fit, so most of the messages have to be evicted.
    const std::string chunk(200, 'z');
    size_t peak = 0;
    // Each message starts one millisecond after the one before, which leaves no doubt about which
    // is the oldest.
    for (uint32_t id = 0; id < 200; ++id) {
        EXPECT_EQ(f.add(segment(id, 0, false, chunk), static_cast<int>(id)), R::Pending);
        // The peak is taken after each datagram, since a reading at the end would not show an
        // overshoot that was corrected later.
        peak = std::max(peak, f.r.bytes_held());
    }
    EXPECT_LE(peak, l.max_bytes);
    EXPECT_LT(f.r.pending(), 200u);
    // The newest survive, the oldest went; a message still completes under the flood.
    EXPECT_EQ(f.add(segment(199, 1, true, "!"), 300), R::Complete);
    EXPECT_EQ(f.out, chunk + "!");
    // Had segment 0 of this message still been held, the last segment would complete it. Pending
    // proves the eviction, and at 300 ms the time-out cannot be what removed it.
    EXPECT_EQ(f.add(segment(0, 1, true, "!"), 300), R::Pending);
    // A segment larger than the whole cap is refused.
    EXPECT_EQ(f.add(segment(500, 0, false, std::string(5000, 'y')), 300), R::Dropped);
    EXPECT_EQ(f.why, "reassembly memory limit reached");
    EXPECT_LE(f.r.bytes_held(), l.max_bytes);
    f.r.clear();
    EXPECT_EQ(f.r.bytes_held(), 0u);
}

// ---- payloads ----

std::string cbor_to_json(const std::string &bytes, std::string &why) {
    std::string json;
    // The 0 stands for no SID dictionary, so these payloads must name their members. FAILED is not
    // JSON, so it cannot be mistaken for a converted value.
    if (!mgr::yang_cbor_to_json(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), 0, json, why)) {
        return "FAILED";
    }
    return json;
}

TEST(UdpNotifPayloadTest, NameKeyedCborBecomesTheSameJson) {
    struct Case {
        const char *name;
        std::string cbor;
        const char *json;
    };
    // Tag 4 is a decimal fraction, an array of exponent and mantissa. CBOR stores a negative
    // number n as -1 - n, so 1 stands for -2 and 1233 for -1234, and -1234 * 10^-2 is -12.34.
    cbor_item_t *dec = cbor_new_tag(4);
    cbor_item_t *frac = cbor_new_definite_array(2);
    cbor_array_push(frac, cbor_move(cbor_build_negint8(1)));  // exponent -2
    cbor_array_push(frac, cbor_move(cbor_build_negint16(1233)));  // mantissa -1234
    // cbor_move gives up the local reference without freeing the item, so the tag becomes the
    // owner of the array. Without it the reference count would never reach zero.
    cbor_tag_set_item(dec, cbor_move(frac));
    cbor_item_t *indef = cbor_new_indefinite_string();
    cbor_string_add_chunk(indef, cbor_move(cbor_build_string("ab")));
    cbor_string_add_chunk(indef, cbor_move(cbor_build_string("cd")));
    // The negative number is stored as 41 and reads as -1 - 41 = -42. The largest unsigned 64-bit
    // value must keep all its digits, so it cannot pass through a double or a signed integer on
    // the way.
    const Case cases[] = {
        {"integers", cbor_bytes(map_of({{cbor_build_string("a"), cbor_build_uint8(7)},
                                        {cbor_build_string("b"), cbor_build_negint32(41)},
                                        {cbor_build_string("c"), cbor_build_uint64(UINT64_MAX)}})),
         R"({"a":7,"b":-42,"c":18446744073709551615})"},
        {"texts are escaped", cbor_bytes(map_of({{cbor_build_string("m:t"), cbor_build_string("q\"\\\n\x01")}})),
         R"({"m:t":"q\"\\\n\u0001"})"},
        {"binary is base64", cbor_bytes(map_of({{cbor_build_string("b"), cbor_build_bytestring(reinterpret_cast<cbor_data>("hello"), 5)}})),
         R"({"b":"aGVsbG8="})"},
        {"booleans and empty", cbor_bytes(map_of({{cbor_build_string("t"), cbor_build_bool(true)},
                                                  {cbor_build_string("e"), cbor_new_null()}})),
         R"({"t":true,"e":[null]})"},
        {"decimal64", cbor_bytes(map_of({{cbor_build_string("d"), dec}})), R"({"d":"-12.34"})"},
        {"indefinite text", cbor_bytes(map_of({{cbor_build_string("s"), indef}})), R"({"s":"abcd"})"},
        {"empty containers", cbor_bytes(map_of({{cbor_build_string("l"), cbor_new_definite_array(0)},
                                                {cbor_build_string("c"), cbor_new_definite_map(0)}})),
         R"({"l":[],"c":{}})"},
        // Indefinite map and array written by hand: {_ "x": [_ 1, 2]}
        {"indefinite containers", std::string("\xbf\x61x\x9f\x01\x02\xff\xff", 8), R"({"x":[1,2]})"},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_EQ(cbor_to_json(c.cbor, why), c.json) << c.name << ": " << why;
    }
}

TEST(UdpNotifPayloadTest, BadOrSidKeyedCborIsRefusedWithAReason) {
    struct Case {
        const char *name;
        std::string cbor;
        const char *why;
    };
    // The hand-written inputs give their length explicitly, because some contain zero octets and a
    // plain C string would end at the first of them.
    const Case cases[] = {
        {"SID keys", cbor_bytes(map_of({{cbor_build_uint16(1000), cbor_build_uint8(1)}})), "SID dictionary"},
        {"SID identityref", std::string("\xa1\x61i\xd8\x2d\x19\x03\xe8", 8), "SID dictionary"},
        {"byte-string key", std::string("\xa1\x41k\x01", 4), "not a name"},
        {"truncated", std::string("\xa2\x61x\x01", 4), "truncated"},
        {"a billion members claimed", std::string("\x9b\x00\x00\x00\x40\x00\x00\x00\x00", 9), "truncated"},
        {"bytes after the item", std::string("\xa0\x00", 2), "bytes after"},
        {"undefined", std::string("\xa1\x61u\xf7", 4), "undefined"},
        {"stray break", std::string("\xff", 1), "break"},
        {"text chunk in bytes", std::string("\x5f\x61x\xff", 4), "chunk"},
        {"bad decimal fraction", std::string("\xc4\x83\x01\x02\x03", 5), "decimal fraction"},
        {"reserved", std::string("\x1c", 1), "malformed"},
        {"empty", std::string(), "truncated"},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_EQ(cbor_to_json(c.cbor, why), "FAILED") << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
    // A hundred one-element arrays inside each other, closed by an integer. The input is complete,
    // so the refusal comes from its depth and not from a missing octet.
    std::string deep(100, '\x81');
    deep += '\x01';
    std::string why;
    EXPECT_EQ(cbor_to_json(deep, why), "FAILED");
    EXPECT_NE(why.find("nested too deep"), std::string::npos) << why;
}

TEST(UdpNotifPayloadTest, NotificationsInEachEncodingAndWhatIsNone) {
    // The same alarm as in the XML and JSON cases below, built with names as keys, so that it
    // decodes without a dictionary.
    const std::string cbor = cbor_bytes(map_of(
        {{cbor_build_string("ietf-restconf:notification"),
          map_of({{cbor_build_string("eventTime"), cbor_build_string("2026-12-12T10:00:00Z")},
                  {cbor_build_string("ex:alarm"), map_of({{cbor_build_string("level"), cbor_build_uint8(3)}})}})}}));
    struct Case {
        const char *name;
        uint8_t mt;
        std::string payload;
        const char *event;  // nullptr: refused, 'why' holds the text below
        const char *why;
    };
    const Case cases[] = {
        {"xml", mgr::kUdpMtXml,
         "<notification xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\">"
         "<eventTime>2026-12-12T10:00:00Z</eventTime><alarm xmlns=\"urn:ex\"><level>3</level></alarm>"
         "</notification>",
         "alarm", nullptr},
        {"json restconf", mgr::kUdpMtJson,
         R"({"ietf-restconf:notification":{"eventTime":"2026-12-12T10:00:00Z","ex:alarm":{"level":3}}})", "alarm",
         nullptr},
        {"json newer drafts", mgr::kUdpMtJson,
         R"({"ietf-notification:notification":{"eventTime":"2026-12-12T10:00:00Z","ex:alarm":{}}})", "alarm", nullptr},
        {"cbor", mgr::kUdpMtCbor, cbor, "alarm", nullptr},
        {"not a notification", mgr::kUdpMtJson, R"({"ex:data":{}})", nullptr, "not a notification"},
        {"broken xml", mgr::kUdpMtXml, "<notification><eventTime>", nullptr, ""},
        {"broken json", mgr::kUdpMtJson, "{\"a\":", nullptr, ""},
        {"empty", mgr::kUdpMtJson, "  ", nullptr, "empty payload"},
    };
    for (const Case &c : cases) {
        std::string why;
        // The caller owns the tree that comes back and frees it on both paths below.
        val_value_t *val = mgr::udpnotif_decode(c.mt, c.payload, why);
        if (c.event == nullptr) {
            EXPECT_EQ(val, nullptr) << c.name;
            EXPECT_FALSE(why.empty()) << c.name;
            EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
            val_free_value(val);
            continue;
        }
        // Stops the test on a null value, since the loop below would go on to walk it.
        ASSERT_NE(val, nullptr) << c.name << ": " << why;
        bool found = false;
        for (val_value_t *ch = val_get_first_child(val); ch != nullptr; ch = val_get_next_child(ch)) {
            std::string n = str(val_name(ch));
            // The name may come with its prefix, as JSON members do, so an ending also counts: in
            // ex:alarm the comparison starts at 8 - 5 = 3. The size test comes first because the
            // subtraction would wrap around for a shorter name.
            found = found || n == c.event ||
                    (n.size() > std::strlen(c.event) &&
                     n.compare(n.size() - std::strlen(c.event), std::string::npos, c.event) == 0);
        }
        EXPECT_TRUE(found) << c.name;
        val_free_value(val);
    }
}

// ---- the collector on a loopback socket ----

class Collector : public MgrTest {
protected:
    // Runs after tests that have stopped the collector themselves as well, which works because a
    // second clean-up does no harm. The base class goes last, once nothing of the collector is
    // left.
    void TearDown() override {
        mgr_collector_cleanup();
        if (fd_ >= 0) close(fd_);
        MgrTest::TearDown();
    }

    // Starts the collector on a port that was free a moment ago (retrying a lost race).
    void start() {
        // Another process can take the port between the search and the bind, so a failed start is
        // tried again with a new port, up to 20 times. A failure with another status ends the
        // attempt at once.
        for (int attempt = 0; attempt < 20; ++attempt) {
            port_ = free_port(SOCK_DGRAM);
            status_t res = mgr_collector_init(&cookie_, reinterpret_cast<const xmlChar *>("127.0.0.1"), port_,
                                              nullptr, &scb_);
            if (res == 0) break;
            ASSERT_EQ(res, 315u);
            vtest::expect_logged_error("collector cannot listen");
        }
        ASSERT_NE(scb_, nullptr);
        // The tests send everything from this one socket, so the collector sees a single source
        // address and the publishers differ by the id in the header alone.
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd_, 0);
    }

    // One call makes one datagram. Checking the returned size proves that the whole of it was
    // handed to the kernel.
    void send(const Bytes &b) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port_);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)),
                  static_cast<ssize_t>(b.size()));
    }

    // Its address is what the tests compare, the value does not matter.
    int cookie_ = 0;
    // Minus one until start has opened the socket, so TearDown does not close a descriptor it
    // never had.
    int fd_ = -1;
    uint16_t port_ = 0;
    ses_cb_t *scb_ = nullptr;
};

// What the set-up callback saw. The callback captures nothing, so it can report to the test
// through a global alone.
struct SetupSeen {
    int calls = 0;
    void *cookie = nullptr;
    std::string addr;
};
SetupSeen g_setup;

TEST_F(Collector, DeliversEachMessageOnceThroughThePublishersSession) {
    start();
    int engine_block = 0;
    mgr_scb_t *mscb = mgr_ses_get_mscb(scb_);
    ASSERT_NE(mscb, nullptr);
    // Set before the first datagram arrives, because the publisher's session is made on arrival.
    // The block is a plain int here, as its address is all that counts.
    mscb->session_cb = &engine_block;
    g_setup = SetupSeen{};
    ses_set_setup_cb(scb_, [](ses_cb_t *pub, void *cookie) -> status_t {
        g_setup.calls++;
        g_setup.cookie = cookie;
        g_setup.addr = str(udpnotif_get_print_addr(pub));
        return STATUS_OPERATION_FAILED;  // no modules for it: the message still counts
    }, &cookie_);
    EXPECT_EQ(udpnotif_get_publisher_cnt(scb_), 0u);
    // The reasons for dropped datagrams are looked up in the log further down, so the level is
    // raised before anything is sent.
    log_set_log_level(LOG_LEVEL_DEBUG);

    // A message in three segments, out of order with a duplicate, and a bad datagram.
    const std::string json =
        R"({"ietf-restconf:notification":{"eventTime":"2026-12-12T10:00:00Z","ex:link-down":{"if":"eth0"}}})";
    // Cuts at 20 and 50 fall in the middle of the JSON text, so no piece can be parsed alone and
    // the decoder must be given the joined message.
    const std::string a = json.substr(0, 20), b = json.substr(20, 30), c = json.substr(50);
    send(segment(11, 2, true, c).bytes());
    send(segment(11, 0, false, a).bytes());
    send(segment(11, 0, false, a).bytes());
    Dgram bad;
    bad.version = 2;
    send(bad.bytes());
    // Segment 1 is sent last on purpose: the message completes with it, so the duplicate and the
    // bad datagram have been handled by the time the notification shows.
    send(segment(11, 1, false, b).bytes());
    ASSERT_TRUE(run_until([&] { return !notifs.empty(); }));
    EXPECT_EQ(notifs[0].value_event, "ex:link-down");
    EXPECT_EQ(notifs[0].value_time, "2026-12-12T10:00:00Z");
    // Five datagrams came from this address, but set-up belongs to the session and runs once.
    EXPECT_EQ(g_setup.calls, 1);
    EXPECT_EQ(g_setup.cookie, &cookie_);
    EXPECT_EQ(g_setup.addr, "127.0.0.1");
    EXPECT_EQ(udpnotif_get_publisher_cnt(scb_), 1u);
    const std::string log = vtest::logged_text();
    EXPECT_NE(log.find("duplicate segment"), std::string::npos);
    EXPECT_NE(log.find("unknown version"), std::string::npos);

    // A second publisher id from the same address shares its session; the late copy of
    // a finished segment shows nothing.
    Dgram x;
    x.mt = mgr::kUdpMtXml;
    x.pub = 99;
    x.id = 1;
    x.payload = "<notification xmlns=\"urn:ietf:params:xml:ns:netconf:notification:1.0\">"
                "<eventTime>2026-12-12T10:00:01Z</eventTime><tick xmlns=\"urn:ex\"/></notification>";
    // The late copy goes ahead of the new message. When the new one has been delivered, the late
    // one has been dealt with too and its log line can be checked.
    send(segment(11, 1, false, b).bytes());
    send(x.bytes());
    ASSERT_TRUE(run_until([&] { return notifs.size() >= 2; }));
    EXPECT_EQ(notifs[1].event, "tick");
    EXPECT_EQ(notifs[1].sid, notifs[0].sid);
    EXPECT_EQ(udpnotif_get_publisher_cnt(scb_), 1u);
    EXPECT_NE(vtest::logged_text().find("already complete"), std::string::npos);
    // Some more turns of the loop give an extra delivery the chance to appear before the final
    // count.
    for (int i = 0; i < 20; ++i) mgr_io_run_one(false, nullptr);
    EXPECT_EQ(notifs.size(), 2u);
}

TEST_F(Collector, PublisherSessionCarriesTheEngineBlockAndStopsCleanly) {
    start();
    int engine_block = 0;
    mgr_ses_get_mscb(scb_)->session_cb = &engine_block;
    keep_notifs = true;
    // Static, so that the callback can reach it without a capture, and cleared on the next line
    // because it outlives one run of the test.
    static ses_cb_t *seen = nullptr;
    seen = nullptr;
    mgr_not_set_callback_fn([](ses_cb_t *s, mgr_not_msg_t *msg, bool *consumed) {
        seen = s;
        // The callback reports the message as consumed, so it has to keep it somewhere; the
        // fixture's list takes it over.
        current->kept.push_back(msg);
        *consumed = true;
    });
    Dgram d;
    d.payload = R"({"ietf-restconf:notification":{"eventTime":"2026-12-12T10:00:00Z","ex:e":{}}})";
    send(d.bytes());
    ASSERT_TRUE(run_until([&] { return seen != nullptr; }));
    mgr_scb_t *pub = mgr_ses_get_mscb(seen);
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(pub->session_cb, &engine_block);
    EXPECT_EQ(str(udpnotif_get_print_addr(seen)), "127.0.0.1");
    EXPECT_EQ(udpnotif_get_print_addr(scb_), nullptr);  // the collector is no publisher
    EXPECT_EQ(udpnotif_get_publisher_cnt(seen), 0u);    // a publisher is no collector

    // One collector runs at a time. A second start is refused while the first is active, and after
    // the clean-up below the first is gone.
    EXPECT_EQ(mgr_collector_init(&cookie_, nullptr, port_, nullptr, &scb_), STATUS_RESOURCE_IN_USE);
    mgr_collector_cleanup();
    EXPECT_EQ(udpnotif_get_publisher_cnt(scb_), 0u);
    mgr_collector_cleanup();  // stopping a stopped collector is harmless
}

}  // namespace
}  // namespace mgrtest
