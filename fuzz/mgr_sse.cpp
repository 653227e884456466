// Fuzz target: the event-stream reader on arbitrary bytes. The first byte picks a read
// size; the events must not depend on how the stream was cut into reads.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

#include "http/sse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const size_t step = 1 + data[0];
    const char *p = reinterpret_cast<const char *>(data + 1);
    const size_t n = size - 1;

    mgr::SseReader whole(4096);
    std::deque<std::string> all;
    const bool whole_ok = whole.feed(p, n, all);

    mgr::SseReader pieces(4096);
    std::deque<std::string> cut;
    bool pieces_ok = true;
    for (size_t off = 0; off < n && pieces_ok; off += step) {
        pieces_ok = pieces.feed(p + off, off + step <= n ? step : n - off, cut);
    }
    if (whole_ok != pieces_ok || all != cut) abort();
    return 0;
}
