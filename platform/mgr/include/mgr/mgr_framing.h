/*
 * NETCONF message framing: the base:1.0 end-of-message marker (RFC 6242 section 4.3) and
 * base:1.1 chunked framing (RFC 6242 section 4.2), in both directions.
 *
 * The decoder is a streaming state machine: it hands message bytes to its sink as they
 * arrive and never keeps a whole message, so a reply of hundreds of MB costs no more
 * buffer than one read. It tolerates what real servers send: markers and chunk headers
 * split across reads, stray whitespace between chunks and between messages, CR before LF,
 * chunk sizes with leading zeros. Hard faults (garbage where a chunk header belongs, a
 * size of zero or above 4294967295, a message over the size limit) stop it for good: the
 * session is unusable after a framing error.
 *
 * This is the transport's codec, not a message parser: what the bytes mean is the
 * business of the reader the sink feeds. C++ interface, used by the manager library's
 * sessions and by its tests and fuzz target.
 */
#ifndef VELORIN_MGR_FRAMING_H
#define VELORIN_MGR_FRAMING_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "mgr/mgr_export.h"
#include "status/status.h"

namespace mgr {

enum class FrameMode { Eom, Chunked };

/* Receives the bytes of one message after another. */
class FrameSink {
public:
    virtual ~FrameSink() = default;
    /* A piece of the current message (never empty). A non-zero status stops decoding and
     * is returned by FrameDecoder::feed. */
    virtual status_t on_data(const char *data, size_t len) = 0;
    /* The current message is complete. */
    virtual status_t on_end() = 0;
};

class MGR_EXPORT FrameDecoder {
public:
    static constexpr uint64_t kMaxChunk = 4294967295ull;  /* RFC 6242 chunk-size limit */

    explicit FrameDecoder(FrameMode mode = FrameMode::Eom) : mode_(mode) {}

    /* Switching is allowed only between messages (after the hello exchange). */
    void set_mode(FrameMode mode) { mode_ = mode; }
    FrameMode mode() const { return mode_; }
    /* Bytes of one message; a message past it, or a chunk header announcing more than
     * is left of it, is a hard fault (259). 0 means no limit beyond the sink's own. */
    void set_max_message(uint64_t bytes) { max_message_ = bytes; }

    /* Feeds received bytes. Returns 0 or the first error; after an error every further call
     * returns the same error. */
    status_t feed(const char *data, size_t len, FrameSink &sink);

    /* True while no part of a message has been seen since the last end. */
    bool between_messages() const;
    /* Text of the last framing error, for the session's error message. */
    const std::string &error_text() const { return error_text_; }

private:
    status_t fail(status_t res, std::string why);
    std::string limit_text() const;
    status_t chunk_header_done();
    status_t feed_eom(const char *p, size_t n, FrameSink &sink);
    status_t feed_chunked(const char *p, size_t n, FrameSink &sink);
    status_t emit(const char *p, size_t n, FrameSink &sink);
    status_t end_message(FrameSink &sink);

    enum class Ck { Header, Hash, Size, SizeCr, Data, EndLf };

    FrameMode mode_;
    uint64_t max_message_ = 0;
    uint64_t msg_bytes_ = 0;
    bool in_message_ = false;
    status_t error_ = 0;
    std::string error_text_;

    /* end-of-message: how many bytes of "]]>]]>" are matched and held back */
    int eom_matched_ = 0;

    Ck ck_ = Ck::Header;
    uint64_t chunk_left_ = 0;
    int size_digits_ = 0;
};

/* Frames outgoing messages. The caller collects the bytes from out(). */
class MGR_EXPORT FrameEncoder {
public:
    explicit FrameEncoder(FrameMode mode = FrameMode::Eom) : mode_(mode) {}
    void set_mode(FrameMode mode) { mode_ = mode; }
    FrameMode mode() const { return mode_; }

    /* Appends one whole message, framed. */
    void put_message(const char *data, size_t len, std::string &out) const;
    /* Streaming: a piece of the current message (one chunk in chunked mode)... */
    void put_part(const char *data, size_t len, std::string &out) const;
    /* ...and its end. */
    void put_end(std::string &out) const;

private:
    FrameMode mode_;
};

}  // namespace mgr

#endif
