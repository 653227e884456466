// How the test server describes its modules: YANG library version, hello capabilities,
// module-set-id, and the faults of the YANG-library and get-schema options.
//
// The hello is built inside libnetconf2 from the libyang context (RFC 8525 form, with the
// change count as content-id). yanglib.cpp replaces libnetconf2's capability function so the
// hello and /netconf-state/capabilities follow the chosen mode and id instead.
#pragma once

#include <libyang/libyang.h>

#include <cstdint>
#include <set>
#include <string>

namespace vts {

enum class YangLibMode {
    rfc8525,  // yang-library:1.1 with content-id; /yang-library and /modules-state
    rfc7895,  // yang-library:1.0 with module-set-id; /modules-state only
    none,     // no YANG library: every module in the hello, /netconf-state/schemas
};

struct YangLibConfig {
    YangLibMode mode = YangLibMode::rfc8525;
    std::string module_set_id;  // empty: libyang's change count
    bool error = false;         // YANG-library requests get access-denied
    std::set<std::string> get_schema_fail;     // modules whose get-schema fails
    std::set<std::string> get_schema_garbage;  // modules whose get-schema returns no YANG
    int get_schema_delay_ms = 0;               // pause before every get-schema reply
    std::string counter_file;                  // where the request counters are written
    bool empty_modules_state = false;          // 8525: /modules-state without modules
    bool format_text = false;                  // get-schema compares format as text
};

// "8525", "7895" or "none".
bool parse_yanglib_mode(const std::string &text, YangLibMode *mode);

// Fixes the settings for the whole process; call once before the server starts.
void yanglib_configure(ly_ctx *ctx, const YangLibConfig &cfg);
const YangLibConfig &yanglib_config();

// The module-set-id / content-id the server announces.
std::string yanglib_id(const ly_ctx *ctx);

// The YANG library state data of the mode (NULL in mode none); the caller owns it.
lyd_node *yanglib_data(const ly_ctx *ctx);

// Whether a module belongs in /netconf-state/schemas (not ietf-yang-library in mode none).
bool yanglib_lists_schema(const lys_module *mod);

// Request counters, written to the counter file (if any) after every change.
enum class Counter { get_schema, yang_library };
void count_request(Counter which);

}  // namespace vts
