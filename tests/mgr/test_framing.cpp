// Framing codec: tables of wire texts fed whole, byte by byte and at every split point.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mgr/mgr_framing.h"

namespace {

using mgr::FrameDecoder;
using mgr::FrameEncoder;
using mgr::FrameMode;

// Joins the pieces of a message, which may reach on_data() in any number of calls, and files the
// text under msgs at on_end(). What is left in cur belongs to a message that has not ended.
struct Collect : mgr::FrameSink {
    std::vector<std::string> msgs;
    std::string cur;
    status_t on_data(const char *d, size_t n) override {
        cur.append(d, n);
        return 0;
    }
    status_t on_end() override {
        msgs.push_back(cur);
        cur.clear();
        return 0;
    }
};

// res is the first non-zero status, or 0. msgs and partial hold what the sink had received by
// then, also after a failure.
struct Result {
    status_t res;
    std::vector<std::string> msgs;
    std::string partial;
};

// Feeds 'wire' in pieces cut at the given positions.
Result decode(FrameMode mode, const std::string &wire, const std::vector<size_t> &cuts) {
    FrameDecoder dec(mode);
    Collect sink;
    size_t pos = 0;
    status_t res = 0;
    // The end of the wire is added as the last cut, so the remainder is fed whatever the caller
    // gave; with no cuts the wire goes in as one piece.
    std::vector<size_t> all = cuts;
    all.push_back(wire.size());
    for (size_t cut : all) {
        // Cuts that go backwards or past the end are skipped. A cut equal to pos is not: it makes
        // an empty feed, which the decoder must take without harm.
        if (cut < pos || cut > wire.size()) continue;
        res = dec.feed(wire.data() + pos, cut - pos, sink);
        pos = cut;
        // Stops here so that a later feed cannot replace the first error.
        if (res != 0) break;
    }
    return {res, sink.msgs, sink.cur};
}

// For a row with fails set only the error is checked, and want is left empty.
struct Case {
    const char *name;
    FrameMode mode;
    std::string wire;
    std::vector<std::string> want;  // complete messages
    bool fails;
};

std::vector<Case> cases() {
    using V = std::vector<std::string>;
    // In "eom overlap" the text a]]>]]]>]]> matches five characters of the marker, then meets ]
    // instead of >. The decoder must fall back without losing the start of the real marker, the
    // last six characters, which leaves a]]>] as the message. In "chunked data holds headers" the
    // size 7 covers text that looks like framing and must pass through as data. The size
    // 4294967296 is one more than the largest accepted.
    return {
        {"eom one", FrameMode::Eom, "<hello/>]]>]]>", V{"<hello/>"}, false},
        {"eom two and whitespace", FrameMode::Eom, "\n <a/>]]>]]>\r\n\t<b/>\n]]>]]>",
         V{"<a/>", "<b/>\n"}, false},
        {"eom near-markers kept", FrameMode::Eom, "x]]]>]]>", V{"x]"}, false},
        {"eom overlap", FrameMode::Eom, "a]]>]]]>]]>", V{"a]]>]"}, false},
        {"eom marker text in data", FrameMode::Eom, "a]]>]b]]>c]]>]]>", V{"a]]>]b]]>c"}, false},
        {"eom empty message skipped", FrameMode::Eom, "]]>]]><x/>]]>]]>", V{"<x/>"}, false},
        {"eom crlf in text", FrameMode::Eom, "<a>1\r\n2</a>]]>]]>", V{"<a>1\r\n2</a>"}, false},
        {"chunked one", FrameMode::Chunked, "\n#4\n<a/>\n##\n", V{"<a/>"}, false},
        {"chunked several chunks", FrameMode::Chunked, "\n#2\n<a\n#3\n/>x\n##\n\n#1\ny\n##\n",
         V{"<a/>x", "y"}, false},
        {"chunked stray whitespace", FrameMode::Chunked, "\r\n \t\n#3\nabc \n\r\n#1\nd\r\n##\r\n",
         V{"abcd"}, false},
        {"chunked crlf after size", FrameMode::Chunked, "\n#3\r\nabc\n##\n", V{"abc"}, false},
        {"chunked leading zeros", FrameMode::Chunked, "\n#0000000000003\nabc\n##\n", V{"abc"}, false},
        {"chunked data holds headers", FrameMode::Chunked, "\n#7\n\n##\n#1\n\n##\n", V{"\n##\n#1\n"},
         false},
        {"chunked size zero", FrameMode::Chunked, "\n#0\n\n##\n", V{}, true},
        {"chunked size too big", FrameMode::Chunked, "\n#4294967296\nx", V{}, true},
        {"chunked garbage", FrameMode::Chunked, "<rpc-reply/>", V{}, true},
        {"chunked bad size", FrameMode::Chunked, "\n#12a\n", V{}, true},
        {"chunked bad end marker", FrameMode::Chunked, "\n#1\na\n##x", V{}, true},
    };
}

TEST(Framing, TableWholeAndEverySplit) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        Result whole = decode(c.mode, c.wire, {});
        EXPECT_EQ(whole.res != 0, c.fails);
        if (!c.fails) { EXPECT_EQ(whole.msgs, c.want); }
        // Every single cut and every byte-by-byte feed must give the same result.
        for (size_t cut = 0; cut <= c.wire.size(); ++cut) {
            // The cuts at 0 and at the full length also try an empty first and an empty last feed.
            Result r = decode(c.mode, c.wire, {cut});
            ASSERT_EQ(r.res != 0, c.fails) << "cut at " << cut;
            if (!c.fails) { ASSERT_EQ(r.msgs, c.want) << "cut at " << cut; }
        }
        std::vector<size_t> bytes;
        // Cuts at 1 up to size - 1; decode() adds the last one, so each feed is a single byte.
        for (size_t i = 1; i < c.wire.size(); ++i) bytes.push_back(i);
        Result r = decode(c.mode, c.wire, bytes);
        EXPECT_EQ(r.res != 0, c.fails);
        if (!c.fails) { EXPECT_EQ(r.msgs, c.want); }
    }
}

TEST(Framing, LargestChunkSizeIsAccepted) {
    FrameDecoder dec(FrameMode::Chunked);
    Collect sink;
    std::string hdr = "\n#4294967295\n";
    ASSERT_EQ(dec.feed(hdr.data(), hdr.size(), sink), 0);
    // Just 1 MiB of the announced chunk is fed. The sink must have it at once, and the decoder
    // must still count itself inside a message.
    std::string block(1 << 20, 'x');
    ASSERT_EQ(dec.feed(block.data(), block.size(), sink), 0);
    EXPECT_EQ(sink.cur.size(), block.size());  // streamed, not held back
    EXPECT_FALSE(dec.between_messages());
}

TEST(Framing, ErrorIsSticky) {
    FrameDecoder dec(FrameMode::Chunked);
    Collect sink;
    EXPECT_NE(dec.feed("junk", 4, sink), 0);
    EXPECT_FALSE(dec.error_text().empty());
    // These nine bytes are a well-formed message holding "a". A decoder that recovered after the
    // junk would deliver it.
    EXPECT_NE(dec.feed("\n#1\na\n##\n", 9, sink), 0);
    EXPECT_TRUE(sink.msgs.empty());
}

// The limit is inclusive and counts content, not framing: 10 bytes pass and 11 fail. It starts
// afresh with each message, and the first one stays delivered although the same feed then fails.
TEST(Framing, MessageLimit) {
    for (FrameMode mode : {FrameMode::Eom, FrameMode::Chunked}) {
        FrameEncoder enc(mode);
        std::string wire;
        enc.put_message("0123456789", 10, wire);
        enc.put_message("01234567890", 11, wire);
        FrameDecoder dec(mode);
        dec.set_max_message(10);
        Collect sink;
        EXPECT_EQ(dec.feed(wire.data(), wire.size(), sink), 259);
        ASSERT_EQ(sink.msgs.size(), 1u);
        EXPECT_EQ(sink.msgs[0], "0123456789");
    }
}

// The sink's own status comes back unchanged from feed(), and again from the next feed, although
// that one brings a new, complete message.
TEST(Framing, SinkErrorStopsDecoding) {
    struct Refuse : mgr::FrameSink {
        status_t on_data(const char *, size_t) override { return 274; }
        status_t on_end() override { return 0; }
    } sink;
    FrameDecoder dec(FrameMode::Eom);
    EXPECT_EQ(dec.feed("<a/>]]>]]>", 10, sink), 274);
    EXPECT_EQ(dec.feed("<b/>]]>]]>", 10, sink), 274);
}

// Encoder output decodes back to the same messages however the stream is cut.
TEST(Framing, EncodeDecodeRoundTripRandomCuts) {
    // A fixed seed, so a failure can be repeated with the same messages and cuts.
    std::mt19937 rng(42);
    for (FrameMode mode : {FrameMode::Eom, FrameMode::Chunked}) {
        FrameEncoder enc(mode);
        std::vector<std::string> msgs;
        std::string wire;
        for (int m = 0; m < 20; ++m) {
            // The tag in front keeps the random text from opening a message with whitespace, which
            // the decoder drops between messages in end-of-message mode.
            std::string msg = "<rpc-reply message-id=\"" + std::to_string(m) + "\">";
            size_t len = rng() % 3000;
            // Eight characters, mostly those that framing is made of, so near-markers and false
            // chunk headers turn up often.
            for (size_t i = 0; i < len; ++i) msg += "ab]>#\n\r "[rng() % 8];
            msg += "</rpc-reply>";
            msgs.push_back(msg);
            // Streamed in a few parts: several chunks per message in chunked mode.
            size_t half = msg.size() / 2;
            enc.put_part(msg.data(), half, wire);
            enc.put_part(msg.data() + half, msg.size() - half, wire);
            enc.put_end(wire);
        }
        if (mode == FrameMode::Eom) {
            // ']' '>' content could form a marker by chance; keep only safe texts.
            bool clash = false;
            for (auto &m : msgs) clash |= m.find("]]>]]>") != std::string::npos;
            // The messages share one wire, so a single clash skips the whole mode. Chunked mode
            // needs no such check, as its sizes say where data ends.
            if (clash) continue;
        }
        for (int round = 0; round < 20; ++round) {
            std::vector<size_t> cuts;
            size_t pos = 0;
            while (pos < wire.size()) {
                // Steps of 1 to 700 bytes. The last cut may pass the end; decode() skips it and
                // feeds the rest by its own final cut.
                pos += 1 + rng() % 700;
                cuts.push_back(pos);
            }
            Result r = decode(mode, wire, cuts);
            ASSERT_EQ(r.res, 0);
            ASSERT_EQ(r.msgs, msgs);
        }
    }
}

// The hello ends in end-of-message framing and chunks follow in the same read: the
// switch made at the message boundary applies to the rest of that read.
TEST(Framing, ModeSwitchAtMessageBoundary) {
    struct Switch : Collect {
        FrameDecoder *dec = nullptr;
        status_t on_end() override {
            // Files the message first, then switches from inside the running feed(). After the
            // chunked message this runs again and sets the mode already in force.
            Collect::on_end();
            dec->set_mode(FrameMode::Chunked);
            return 0;
        }
    } sink;
    FrameDecoder dec(FrameMode::Eom);
    sink.dec = &dec;
    // After the hello, a chunk of 3 bytes (<a/) and one of 1 byte (>) make up the second message,
    // <a/>.
    std::string wire = "<hello/>]]>]]>\n#3\n<a/\n#1\n>\n##\n";
    ASSERT_EQ(dec.feed(wire.data(), wire.size(), sink), 0);
    EXPECT_EQ(sink.msgs, (std::vector<std::string>{"<hello/>", "<a/>"}));
}

TEST(Framing, ChunkedEncoderShape) {
    FrameEncoder enc(FrameMode::Chunked);
    std::string out;
    enc.put_message("<a/>", 4, out);
    EXPECT_EQ(out, "\n#4\n<a/>\n##\n");
    FrameEncoder eom(FrameMode::Eom);
    // The encoder appends to its output, so the chunked text has to be cleared first.
    out.clear();
    eom.put_message("<a/>", 4, out);
    EXPECT_EQ(out, "<a/>]]>]]>");
}

}  // namespace
