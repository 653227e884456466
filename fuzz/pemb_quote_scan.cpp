// Fuzz target: the quote scan of the "?" key on arbitrary lines. The scan alone, and the
// key's completion callback through libtecla's own completer: inside an open quote it
// offers exactly the candidate "?", anywhere else none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <libtecla.h>

#include "pemb/tessor_gl.h"
#include "pemb/tessor_tab.h"

namespace {

WordCompletion *completer() {
    static WordCompletion *cpl = new_WordCompletion();
    return cpl;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const bool open = pemb_line_in_open_quote(bytes.data(), bytes.size());
    // A quote added outside quotes always opens one.
    if (!open && (!pemb_line_in_open_quote((bytes + "'").data(), size + 1) ||
                  !pemb_line_in_open_quote((bytes + "\"").data(), size + 1))) {
        abort();
    }

    // The editor hands the callback a terminated line and the cursor at its end.
    const std::string line = bytes.substr(0, bytes.find('\0'));
    completion_state_t state = {};
    CplMatches *matches = cpl_complete_word(completer(), line.c_str(),
                                            static_cast<int>(line.size()), &state,
                                            pemb_help_key_match);
    if (matches == nullptr) {
        abort();
    }
    const bool text = !line.empty() && pemb_line_in_open_quote(line.data(), line.size());
    if (matches->nmatch != (text ? 1 : 0)) {
        abort();
    }
    if (text && std::string(matches->matches[0].suffix) != "?") {
        abort();
    }
    return 0;
}
