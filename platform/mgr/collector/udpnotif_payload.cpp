// UDP-Notif payloads into notification value trees (see udpnotif_payload.h).
//
// CBOR goes through libcbor's streaming decoder straight into JSON text: no item tree is
// built, so a header that claims a billion array members costs nothing until the members
// really arrive, and our own stack caps the nesting.

#include "collector/udpnotif_payload.h"

#include <cbor.h>

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "collector/udpnotif_msg.h"
#include "http/reply_sort.h"
#include "qorv/log.h"

namespace mgr {

namespace {

constexpr size_t kMaxDepth = 64;

// RFC 9254 section 9.3: tags whose content is a SID (identityref, instance-identifier
// and schema-node references).
bool is_sid_tag(uint64_t tag) { return tag == 45 || tag == 46 || tag == 47; }

constexpr uint64_t kTagDecimalFraction = 4;  // RFC 8949 section 3.4.4; decimal64 in RFC 9254

void append_json_string(std::string &out, const char *s, size_t n) {
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// RFC 7951 section 6.6: binary values are base64 text.
std::string base64(const std::string &in) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (static_cast<uint8_t>(in[i]) << 16) | (static_cast<uint8_t>(in[i + 1]) << 8) |
                     static_cast<uint8_t>(in[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < in.size()) {
        uint32_t v = static_cast<uint8_t>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Mantissa times ten to the exponent as decimal text (decimal64 has at most 18 digits;
// larger exponents are refused by the caller).
std::string decimal_text(bool negative, uint64_t mantissa, int64_t exponent) {
    std::string digits = std::to_string(mantissa);
    if (exponent >= 0) {
        digits.append(static_cast<size_t>(exponent), '0');
    } else {
        auto point = static_cast<size_t>(-exponent);
        if (digits.size() <= point) digits.insert(0, point - digits.size() + 1, '0');
        digits.insert(digits.size() - point, ".");
    }
    return (negative && mantissa != 0 ? "-" : "") + digits;
}

struct Frame {
    enum Kind { Array, Map, Tag, Chunks, DecFrac };
    explicit Frame(Kind k) : kind(k) {}
    Kind kind;
    int64_t left = -1;  // members still to come; -1: until the break
    size_t done = 0;    // members (map: keys and values) written
    uint64_t tag = 0;
    bool bytes = false;  // Chunks: a byte string (else text)
    std::string text;    // Chunks: gathered; DecFrac: unused
    int64_t dec[2] = {0, 0};
    bool dec_neg = false;
};

// The decoder's state; every callback goes through begin_item/end_item.
struct ToJson {
    std::string out;
    std::vector<Frame> stack;
    bool failed = false;
    bool top_done = false;
    std::string why;

    void fail(const char *text) {
        if (!failed) why = text;
        failed = true;
    }

    // Separators and key checks before an item; false when the item may not stand here.
    // 'text_key': the item is a text string (the only key a name-keyed map may have).
    bool begin_item(bool text_key, bool int_item) {
        if (failed) return false;
        if (stack.empty()) {
            if (top_done) {
                fail("more than one top item");
                return false;
            }
            return true;
        }
        Frame &f = stack.back();
        switch (f.kind) {
        case Frame::Array:
            if (f.done > 0) out += ',';
            return true;
        case Frame::Map:
            if (f.done % 2 == 0) {
                if (!text_key) {
                    fail(int_item ? "CBOR with SID keys needs the publisher's SID dictionary"
                                  : "CBOR map key is not a name");
                    return false;
                }
                if (f.done > 0) out += ',';
            } else {
                out += ':';
            }
            return true;
        case Frame::Tag:
            if (is_sid_tag(f.tag) && int_item) {
                fail("CBOR with SID values needs the publisher's SID dictionary");
                return false;
            }
            return true;
        case Frame::Chunks:
            fail("bad chunk in an indefinite string");
            return false;
        case Frame::DecFrac:
            if (!int_item) {
                fail("bad decimal fraction");
                return false;
            }
            return true;
        }
        return true;
    }

    // An item is complete: count it, and close the containers it completes.
    void end_item() {
        while (!failed) {
            if (stack.empty()) {
                top_done = true;
                return;
            }
            Frame &f = stack.back();
            if (f.kind == Frame::Tag) {
                stack.pop_back();
                continue;  // the tagged item completes the tag
            }
            f.done++;
            int64_t need = f.kind == Frame::Map ? f.left * 2 : f.left;
            if (f.left < 0 || static_cast<int64_t>(f.done) < need) return;
            close_top();
            if (failed) return;
        }
    }

    void close_top() {
        Frame f = std::move(stack.back());
        stack.pop_back();
        if (f.kind == Frame::Array) {
            out += ']';
        } else if (f.kind == Frame::Map) {
            if (f.done % 2 != 0) {
                fail("CBOR map member without value");
                return;
            }
            out += '}';
        } else if (f.kind == Frame::DecFrac) {
            // [exponent, mantissa] made the number: replace the tag around it.
            if (f.dec[0] > 18 || f.dec[0] < -18) {
                fail("decimal fraction out of range");
                return;
            }
            uint64_t mant = f.dec_neg ? static_cast<uint64_t>(-(f.dec[1] + 1)) + 1 : static_cast<uint64_t>(f.dec[1]);
            std::string text = decimal_text(f.dec_neg, mant, f.dec[0]);
            append_json_string(out, text.data(), text.size());
        }
    }

    bool push(Frame f) {
        if (stack.size() >= kMaxDepth) {
            fail("CBOR nested too deep");
            return false;
        }
        stack.push_back(std::move(f));
        return true;
    }

    void integer(uint64_t v, bool negative) {
        bool in_dec = !stack.empty() && stack.back().kind == Frame::DecFrac;
        if (!begin_item(false, true)) return;
        if (in_dec) {
            Frame &f = stack.back();
            if (v > static_cast<uint64_t>(INT64_MAX)) {
                fail("decimal fraction out of range");
                return;
            }
            auto s = negative ? -static_cast<int64_t>(v) - 1 : static_cast<int64_t>(v);
            if (f.done == 1) f.dec_neg = negative;
            f.dec[f.done] = s;
            end_item();
            return;
        }
        if (negative) {
            // -1 - v, written without overflow
            out += '-';
            out += v == UINT64_MAX ? "18446744073709551616" : std::to_string(v + 1);
        } else {
            out += std::to_string(v);
        }
        end_item();
    }

    void string(const char *data, size_t len, bool bytes) {
        if (!stack.empty() && stack.back().kind == Frame::Chunks) {
            Frame &f = stack.back();
            if (f.bytes != bytes) {
                fail("bad chunk in an indefinite string");
                return;
            }
            f.text.append(data, len);
            return;
        }
        if (!begin_item(!bytes, false)) return;
        if (bytes) {
            std::string b64 = base64(std::string(data, len));
            append_json_string(out, b64.data(), b64.size());
        } else {
            append_json_string(out, data, len);
        }
        end_item();
    }

    void string_start(bool bytes) {
        if (!begin_item(!bytes, false)) return;
        Frame f{Frame::Chunks};
        f.bytes = bytes;
        push(std::move(f));
    }

    void collection(Frame::Kind kind, int64_t size) {
        if (!stack.empty() && stack.back().kind == Frame::Tag && stack.back().tag == kTagDecimalFraction) {
            if (kind != Frame::Array || size != 2 || !begin_item(false, false)) {
                fail("bad decimal fraction");
                return;
            }
            Frame f{Frame::DecFrac};
            f.left = 2;
            push(std::move(f));
            return;
        }
        if (!begin_item(false, false)) return;
        Frame f{kind};
        f.left = size;
        if (!push(std::move(f))) return;
        out += kind == Frame::Array ? '[' : '{';
        if (size == 0) close_and_end();
    }

    void close_and_end() {
        close_top();
        end_item();
    }

    void tag(uint64_t value) {
        if (!begin_item(false, false)) return;
        Frame f{Frame::Tag};
        f.tag = value;
        push(std::move(f));
    }

    void scalar(const char *json) {
        if (!begin_item(false, false)) return;
        out += json;
        end_item();
    }

    void floating(double v) {
        if (!begin_item(false, false)) return;
        if (v != v || v - v != 0) {
            fail("CBOR float that JSON cannot hold");
            return;
        }
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", v);
        out += text;
        end_item();
    }

    void brk() {
        if (failed) return;
        if (stack.empty()) {
            fail("break outside an indefinite item");
            return;
        }
        Frame &f = stack.back();
        if (f.left >= 0 || f.kind == Frame::Tag || f.kind == Frame::DecFrac) {
            fail("break inside a definite item");
            return;
        }
        if (f.kind == Frame::Chunks) {
            Frame done = std::move(stack.back());
            stack.pop_back();
            if (done.bytes) {
                std::string b64 = base64(done.text);
                append_json_string(out, b64.data(), b64.size());
            } else {
                append_json_string(out, done.text.data(), done.text.size());
            }
            end_item();
            return;
        }
        close_and_end();
    }
};

ToJson &ctx(void *p) { return *static_cast<ToJson *>(p); }

cbor_callbacks make_callbacks() {
    cbor_callbacks cb = cbor_empty_callbacks;
    cb.uint8 = [](void *c, uint8_t v) { ctx(c).integer(v, false); };
    cb.uint16 = [](void *c, uint16_t v) { ctx(c).integer(v, false); };
    cb.uint32 = [](void *c, uint32_t v) { ctx(c).integer(v, false); };
    cb.uint64 = [](void *c, uint64_t v) { ctx(c).integer(v, false); };
    cb.negint8 = [](void *c, uint8_t v) { ctx(c).integer(v, true); };
    cb.negint16 = [](void *c, uint16_t v) { ctx(c).integer(v, true); };
    cb.negint32 = [](void *c, uint32_t v) { ctx(c).integer(v, true); };
    cb.negint64 = [](void *c, uint64_t v) { ctx(c).integer(v, true); };
    cb.byte_string = [](void *c, cbor_data d, size_t n) {
        ctx(c).string(reinterpret_cast<const char *>(d), n, true);
    };
    cb.string = [](void *c, cbor_data d, size_t n) {
        ctx(c).string(reinterpret_cast<const char *>(d), n, false);
    };
    cb.byte_string_start = [](void *c) { ctx(c).string_start(true); };
    cb.string_start = [](void *c) { ctx(c).string_start(false); };
    cb.array_start = [](void *c, size_t n) {
        ctx(c).collection(Frame::Array, n > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int64_t>(n));
    };
    cb.map_start = [](void *c, size_t n) {
        ctx(c).collection(Frame::Map, n > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int64_t>(n));
    };
    cb.indef_array_start = [](void *c) { ctx(c).collection(Frame::Array, -1); };
    cb.indef_map_start = [](void *c) { ctx(c).collection(Frame::Map, -1); };
    cb.tag = [](void *c, uint64_t v) { ctx(c).tag(v); };
    cb.float2 = [](void *c, float v) { ctx(c).floating(v); };
    cb.float4 = [](void *c, float v) { ctx(c).floating(v); };
    cb.float8 = [](void *c, double v) { ctx(c).floating(v); };
    // RFC 9254 section 6.9: the empty type is CBOR null, JSON [null].
    cb.null = [](void *c) { ctx(c).scalar("[null]"); };
    cb.undefined = [](void *c) { ctx(c).fail("CBOR undefined value"); };
    cb.boolean = [](void *c, bool v) { ctx(c).scalar(v ? "true" : "false"); };
    cb.indef_break = [](void *c) { ctx(c).brk(); };
    return cb;
}

}  // namespace

bool udpnotif_cbor_to_json(const uint8_t *data, size_t len, std::string &json, std::string &why) {
    static const cbor_callbacks kCallbacks = make_callbacks();
    ToJson t;
    size_t off = 0;
    while (off < len && !t.failed && !t.top_done) {
        cbor_decoder_result r = cbor_stream_decode(data + off, len - off, &kCallbacks, &t);
        if (r.status != CBOR_DECODER_FINISHED || r.read == 0) {
            t.fail(r.status == CBOR_DECODER_NEDATA ? "truncated CBOR" : "malformed CBOR");
            break;
        }
        off += r.read;
    }
    if (!t.failed && !t.top_done) t.fail("truncated CBOR");
    if (!t.failed && off != len) t.fail("bytes after the CBOR item");
    if (t.failed) {
        why = t.why;
        json.clear();
        return false;
    }
    json = std::move(t.out);
    return true;
}

val_value_t *udpnotif_decode(uint8_t media_type, const std::string &payload, std::string &why) {
    std::string json;
    const std::string *body = &payload;
    BodyKind kind = BodyKind::Xml;
    if (media_type == kUdpMtCbor) {
        if (!udpnotif_cbor_to_json(reinterpret_cast<const uint8_t *>(payload.data()), payload.size(), json, why)) {
            return nullptr;
        }
        body = &json;
        kind = BodyKind::Json;
    } else if (media_type == kUdpMtJson) {
        kind = BodyKind::Json;
    } else if (media_type != kUdpMtXml) {
        why = "unknown media type";
        return nullptr;
    }
    if (body_kind(kind == BodyKind::Json ? "json" : "xml", *body) == BodyKind::None) {
        why = "empty payload";
        return nullptr;
    }
    status_t res = 0;
    std::string err;
    val_value_t *val = nullptr;
    {
        // The readers report refused input as errors, as they should for a user's own
        // files; a sender on the network must not write on the user's screen: its
        // reason goes to the caller's debug line instead.
        const log_debug_t level = log_get_log_level();
        log_set_log_level(LOG_LEVEL_OFF);
        val = read_body(kind, *body, nullptr, res, err, true);
        log_set_log_level(level);
    }
    if (val == nullptr) {
        why = err.empty() ? "unreadable payload" : printable(err);
        return nullptr;
    }
    // RFC 5277 / RFC 8639 <notification>, RFC 8040 "ietf-restconf:notification", or the
    // "ietf-notification:notification" of the newer drafts: the name decides, not the module.
    if (local_name(val_name(val)) != "notification") {
        why = "payload is not a notification";
        val_free_value(val);
        return nullptr;
    }
    return val;
}

}  // namespace mgr
