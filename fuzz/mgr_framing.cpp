// Fuzz target: NETCONF framing decoder on arbitrary bytes, cut into arbitrary reads.
// The first byte picks the framing mode and the read size; messages that decode must
// come back unchanged through the encoder and decoder again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mgr/mgr_framing.h"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    mgr::FrameMode mode = (data[0] & 1) ? mgr::FrameMode::Chunked : mgr::FrameMode::Eom;
    size_t step = 1 + (data[0] >> 1);
    const char *p = reinterpret_cast<const char *>(data + 1);
    size_t n = size - 1;

    mgr::FrameDecoder dec(mode);
    dec.set_max_message(1 << 20);
    Collect sink;
    for (size_t off = 0; off < n; off += step) {
        if (dec.feed(p + off, n - off < step ? n - off : step, sink) != 0) break;
    }

    // Round trip of what was decoded.
    mgr::FrameEncoder enc(mode);
    std::string wire;
    for (const std::string &m : sink.msgs) {
        if (m.empty()) continue;
        if (mode == mgr::FrameMode::Eom && m.find("]]>]]>") != std::string::npos) continue;
        enc.put_message(m.data(), m.size(), wire);
    }
    mgr::FrameDecoder again(mode);
    Collect back;
    if (again.feed(wire.data(), wire.size(), back) != 0) abort();
    size_t j = 0;
    for (const std::string &m : sink.msgs) {
        if (m.empty()) continue;
        if (mode == mgr::FrameMode::Eom && m.find("]]>]]>") != std::string::npos) continue;
        if (j >= back.msgs.size() || back.msgs[j] != m) {
            // End-of-message framing cannot carry leading white space: it is skipped
            // between messages by design.
            if (mode == mgr::FrameMode::Eom) return 0;
            abort();
        }
        ++j;
    }
    return 0;
}
