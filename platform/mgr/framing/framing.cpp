// NETCONF framing codec: end-of-message (base:1.0) and chunked (base:1.1), RFC 6242.
//
// Decoder states in chunked mode (the function making each move is feed_chunked):
//
//   Header --'#'--> Hash --digit--> Size --LF--> Data --(size bytes)--> Header
//     ^  (whitespace       |          \--CR--> SizeCr --LF--/
//     |   skipped)          \--'#'--> EndLf --LF--> Header (message ends)
//
// End-of-message mode matches "]]>]]>" with a KMP table so a marker split over reads
// is found while the bytes that might belong to it are held back (at most 5).

#include "mgr/mgr_framing.h"

#include <algorithm>
#include <cstring>

namespace mgr {

namespace {

constexpr char kEom[] = "]]>]]>";
constexpr int kEomLen = 6;
// Prefix function of "]]>]]>": the longest proper prefix that is also a suffix.
constexpr int kEomFail[kEomLen] = {0, 1, 0, 1, 2, 3};
constexpr int kMaxSizeDigits = 64;  // leading zeros are tolerated, but not without end

constexpr status_t kFramingError = 264;  // bad element: the peer broke the framing
constexpr status_t kTooBig = 259;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// The message is what passes the limit, whether a chunk header announced it or the bytes
// came: the limit is said in MiB, the unit of the setting that changes it.
std::string FrameDecoder::limit_text() const {
    constexpr uint64_t kMiB = 1024 * 1024;
    const std::string limit = max_message_ % kMiB == 0
                                  ? std::to_string(max_message_ / kMiB) + " MiB"
                                  : std::to_string(max_message_) + " bytes";
    return "the message passes the limit of " + limit + " per message";
}

status_t FrameDecoder::fail(status_t res, std::string why) {
    error_ = res;
    error_text_ = std::move(why);
    return res;
}

// A chunk is refused at its header when it cannot fit: the session never waits inside
// a chunk it would not finish.
status_t FrameDecoder::chunk_header_done() {
    if (chunk_left_ == 0) return fail(kFramingError, "chunk size out of range");
    if (max_message_ != 0 && chunk_left_ > max_message_ - std::min(msg_bytes_, max_message_)) {
        return fail(kTooBig, limit_text());
    }
    ck_ = Ck::Data;
    return 0;
}

bool FrameDecoder::between_messages() const {
    return !in_message_ && eom_matched_ == 0 && ck_ == Ck::Header;
}

status_t FrameDecoder::emit(const char *p, size_t n, FrameSink &sink) {
    if (n == 0) return 0;
    msg_bytes_ += n;
    if (max_message_ != 0 && msg_bytes_ > max_message_) {
        return fail(kTooBig, limit_text());
    }
    in_message_ = true;
    status_t res = sink.on_data(p, n);
    if (res != 0) error_ = res;
    return res;
}

status_t FrameDecoder::end_message(FrameSink &sink) {
    bool had = in_message_;
    in_message_ = false;
    msg_bytes_ = 0;
    if (!had) return 0;  // an empty message carries nothing to parse
    status_t res = sink.on_end();
    if (res != 0) error_ = res;
    return res;
}

status_t FrameDecoder::feed(const char *data, size_t len, FrameSink &sink) {
    if (error_ != 0) return error_;
    if (data == nullptr || len == 0) return 0;
    return mode_ == FrameMode::Eom ? feed_eom(data, len, sink) : feed_chunked(data, len, sink);
}

status_t FrameDecoder::feed_eom(const char *p, size_t n, FrameSink &sink) {
    size_t i = 0;
    while (i < n) {
        status_t res = 0;
        if (eom_matched_ == 0) {
            if (!in_message_ && is_ws(p[i])) {  // whitespace between messages
                ++i;
                continue;
            }
            const void *q = std::memchr(p + i, ']', n - i);
            size_t end = q ? static_cast<size_t>(static_cast<const char *>(q) - p) : n;
            if (end > i) {
                res = emit(p + i, end - i, sink);
                if (res != 0) return res;
                i = end;
                continue;
            }
            eom_matched_ = 1;
            ++i;
            continue;
        }
        char c = p[i++];
        int m = eom_matched_;
        int held = m;
        while (m > 0 && c != kEom[m]) m = kEomFail[m - 1];
        // The held bytes are always a prefix of the marker, so what drops out of the
        // match is the marker's own first bytes.
        if (held > m) res = emit(kEom, static_cast<size_t>(held - m), sink);
        if (res != 0) return res;
        if (c == kEom[m]) {
            ++m;
        } else {
            res = emit(&c, 1, sink);
            if (res != 0) return res;
        }
        if (m == kEomLen) {
            eom_matched_ = 0;
            res = end_message(sink);
            if (res != 0) return res;
            // The sink may switch to chunked framing at this boundary (after the hello).
            if (mode_ != FrameMode::Eom) return feed_chunked(p + i, n - i, sink);
            continue;
        }
        eom_matched_ = m;
    }
    return 0;
}

status_t FrameDecoder::feed_chunked(const char *p, size_t n, FrameSink &sink) {
    size_t i = 0;
    while (i < n) {
        status_t res = 0;
        char c = p[i];
        switch (ck_) {
        case Ck::Header:
            ++i;
            if (is_ws(c)) break;  // stray whitespace before a chunk header
            if (c != '#') return fail(kFramingError, "invalid chunk header");
            ck_ = Ck::Hash;
            break;
        case Ck::Hash:
            ++i;
            if (c == '#') {
                ck_ = Ck::EndLf;
            } else if (c >= '0' && c <= '9') {
                chunk_left_ = static_cast<uint64_t>(c - '0');
                size_digits_ = 1;
                ck_ = Ck::Size;
            } else {
                return fail(kFramingError, "invalid chunk header");
            }
            break;
        case Ck::Size:
            ++i;
            if (c >= '0' && c <= '9') {
                chunk_left_ = chunk_left_ * 10 + static_cast<uint64_t>(c - '0');
                if (chunk_left_ > kMaxChunk || ++size_digits_ > kMaxSizeDigits) {
                    return fail(kFramingError, "chunk size out of range");
                }
            } else if (c == '\r') {
                ck_ = Ck::SizeCr;
            } else if (c == '\n') {
                res = chunk_header_done();
                if (res != 0) return res;
            } else {
                return fail(kFramingError, "invalid chunk size");
            }
            break;
        case Ck::SizeCr:
            ++i;
            if (c != '\n') return fail(kFramingError, "invalid chunk size");
            res = chunk_header_done();
            if (res != 0) return res;
            break;
        case Ck::Data: {
            size_t take = n - i;
            if (take > chunk_left_) take = static_cast<size_t>(chunk_left_);
            res = emit(p + i, take, sink);
            if (res != 0) return res;
            i += take;
            chunk_left_ -= take;
            if (chunk_left_ == 0) ck_ = Ck::Header;
            break;
        }
        case Ck::EndLf:
            ++i;
            if (c == '\r') break;
            if (c != '\n') return fail(kFramingError, "invalid end-of-chunks marker");
            ck_ = Ck::Header;
            res = end_message(sink);
            if (res != 0) return res;
            break;
        }
    }
    return 0;
}

void FrameEncoder::put_part(const char *data, size_t len, std::string &out) const {
    if (data == nullptr || len == 0) return;
    if (mode_ == FrameMode::Eom) {
        out.append(data, len);
        return;
    }
    while (len > 0) {
        size_t take = len > FrameDecoder::kMaxChunk ? FrameDecoder::kMaxChunk : len;
        out += "\n#";
        out += std::to_string(take);
        out += '\n';
        out.append(data, take);
        data += take;
        len -= take;
    }
}

void FrameEncoder::put_end(std::string &out) const {
    out += mode_ == FrameMode::Eom ? kEom : "\n##\n";
}

void FrameEncoder::put_message(const char *data, size_t len, std::string &out) const {
    put_part(data, len, out);
    put_end(out);
}

}  // namespace mgr
