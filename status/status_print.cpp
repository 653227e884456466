// Printers that write the whole catalogue to the log, for documentation and translation.

#include "status/status.h"

#include "qorv/log.h"

namespace {

struct code_range {
    int first;
    int last;
};

// The information codes (2000 to 2002) are left out of both listings on purpose.
constexpr code_range printed_ranges[] = {{0, 18}, {100, 123}, {200, 439}, {1000, 1059}};

}  // namespace

extern "C" {

STATUS_EXPORT void print_error_messages(void) {
    for (const code_range &r : printed_ranges) {
        for (int code = r.first; code <= r.last; ++code) {
            log_write("\n%3d\t%s", code, get_error_string(static_cast<status_t>(code)));
        }
    }
    log_write("\n");
}

STATUS_EXPORT void print_lang_error_messages(void) {
    log_write("\n");
    for (const code_range &r : printed_ranges) {
        for (int code = r.first; code <= r.last; ++code) {
            log_write("%d@%s\n", code, get_error_string(static_cast<status_t>(code)));
        }
    }
    log_write("\n");
}

}  // extern "C"
