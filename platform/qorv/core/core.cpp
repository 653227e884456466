// Start and stop of the core library and its process-wide switches. The switches are
// atomics: readers sit on hot paths (every request written, every reply read) and never
// need them consistent with each other.
//
// Several switches also come from program parameters, which the parameter groups of
// val_util.h keep in their own store (core_parms.h). One truth per switch: JSON
// metadata lives only there; for the message indent and the protocols a value set here
// (a setting changed at run time) wins over the parameter, and the parameter over the
// default; a warning is off or up when either the parameters or a setter here say so.
#include "qorv/qorv_core.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "qorv/core_parms.h"
#include "qorv/qorvmod.h"
#include "qorv/xmlns.h"
#include "qorv/xpath_val.h"

namespace {

constexpr int8_t kDefIndent = -1;
constexpr uint32_t kWarnFirst = 1000;
constexpr uint32_t kWarnLast = 1059;
constexpr uint32_t kDefProtocols = (1u << QORV_PROTO_NETCONF10) | (1u << QORV_PROTO_NETCONF11);

struct CoreState {
    std::mutex mtx;            // start/stop and the program name
    bool inited = false;
    // A fixed buffer, so the text handed out never moves; longer names are cut.
    char progname[128] = "tessor";
    std::atomic<bool> controller{false};
    std::atomic<bool> running{false};
    std::atomic<bool> return_status{false};
    std::atomic<bool> bestmatch_wanted{false};
    std::atomic<bool> bestmatch{false};
    std::atomic<int> indent{kDefIndent};
    std::atomic<bool> indent_set{false};
    std::atomic<int> badreply{QORV_BADREPLY_WARN};
    std::atomic<uint64_t> warn_off{0};   // bit n: code kWarnFirst + n
    std::atomic<uint64_t> warn_up{0};
    std::atomic<uint32_t> protocols{kDefProtocols};
    std::atomic<bool> protocols_set{false};
};

CoreState &core() {
    static CoreState s;
    return s;
}

void reset_switches(CoreState &s) {
    s.controller = false;
    s.running = false;
    s.return_status = false;
    s.bestmatch_wanted = false;
    s.bestmatch = false;
    s.indent = kDefIndent;
    s.indent_set = false;
    s.badreply = QORV_BADREPLY_WARN;
    s.warn_off = 0;
    s.warn_up = 0;
    s.protocols = kDefProtocols;
    s.protocols_set = false;
    qorv_parms_reset();
}

bool is_warning(status_t res) {
    auto n = static_cast<uint32_t>(res);
    return n >= kWarnFirst && n <= kWarnLast;
}

uint64_t warn_bit(status_t res) { return 1ull << (static_cast<uint32_t>(res) - kWarnFirst); }

// The protocols that have a name, in the order their names are listed.
const struct {
    const char *name;
    qorv_protocol_t proto;
} kBits[] = {{"netconf1.0", QORV_PROTO_NETCONF10},
             {"netconf1.1", QORV_PROTO_NETCONF11},
             {"yang-api", QORV_PROTO_YANGAPI},
             {"restconf", QORV_PROTO_RESTCONF}};
constexpr size_t kNamedBits = sizeof(kBits) / sizeof(kBits[0]);

// Every text qorv_get_protocols_enabled can give, one per subset of the named
// protocols (index bit i: kBits[i]); built once, never freed, so callers may keep it.
const std::array<std::string, 1u << kNamedBits> &protocol_texts() {
    static const std::array<std::string, 1u << kNamedBits> texts = [] {
        std::array<std::string, 1u << kNamedBits> t;
        for (size_t subset = 0; subset < t.size(); subset++) {
            for (size_t i = 0; i < kNamedBits; i++) {
                if ((subset & (1u << i)) == 0) continue;
                if (!t[subset].empty()) t[subset] += ' ';
                t[subset] += kBits[i].name;
            }
        }
        return t;
    }();
    return texts;
}

// The protocols parameter: the bit names of its value, separated by blanks.
uint32_t protocols_of_text(const char *text) {
    uint32_t mask = 0;
    const char *p = text;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == '\n') {
            p++;
        }
        const char *start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n') {
            p++;
        }
        auto len = static_cast<size_t>(p - start);
        for (const auto &b : kBits) {
            if (len == std::strlen(b.name) && std::strncmp(start, b.name, len) == 0) {
                mask |= 1u << b.proto;
            }
        }
    }
    return mask;
}

uint32_t protocol_mask() {
    CoreState &s = core();
    if (s.protocols_set) {
        return s.protocols;
    }
    const xmlChar *parm = qorv_parm_get_protocols();
    return parm ? protocols_of_text(reinterpret_cast<const char *>(parm)) : kDefProtocols;
}

// "true"/"false" as a boolean parameter value; anything else is not one.
bool bool_text(const char *s, bool *val) {
    if (std::strcmp(s, "true") == 0) {
        *val = true;
        return true;
    }
    if (std::strcmp(s, "false") == 0) {
        *val = false;
        return true;
    }
    return false;
}

// The return-status parameter in any of the command-line forms: optional leading
// dashes, "=value" or a following "true"/"false" word, or a bare flag.
bool scan_return_status(int argc, char *argv[]) {
    static const char kName[] = "return-status";
    const size_t namelen = sizeof kName - 1;
    bool on = false;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!a) {
            continue;
        }
        while (*a == '-') {
            a++;
        }
        if (std::strncmp(a, kName, namelen) != 0) {
            continue;
        }
        const char *rest = a + namelen;
        bool val = true;
        if (*rest == '=') {
            if (!bool_text(rest + 1, &val)) {
                continue;   // not a boolean: the full parser reports it
            }
        } else if (*rest != '\0') {
            continue;       // a longer name
        } else if (i + 1 < argc && argv[i + 1] && bool_text(argv[i + 1], &val)) {
            i++;
        }
        on = val;           // the last one given wins, as in the full parse
    }
    return on;
}

void set_progname(CoreState &s, const char *name) {
    std::strncpy(s.progname, name, sizeof s.progname - 1);
    s.progname[sizeof s.progname - 1] = '\0';
}

void set_progname_from(CoreState &s, int argc, char *argv[]) {
    const char *base = (argc >= 1 && argv[0]) ? std::strrchr(argv[0], '/') : nullptr;
    base = base ? base + 1 : (argc >= 1 ? argv[0] : nullptr);
    set_progname(s, (base && *base) ? base : "tessor");
}

}  // namespace

extern "C" {

status_t qorv_init(bool controller, log_debug_t dlevel, int argc, char *argv[]) {
    if (argc < 0 || (argc > 0 && !argv)) {
        return STATUS_INTERNAL_PTR;
    }
    if (dlevel > LOG_LEVEL_DEBUG4) {
        return STATUS_INVALID_VALUE;
    }
    CoreState &s = core();
    std::lock_guard<std::mutex> g(s.mtx);
    if (s.inited) {
        return STATUS_OK;
    }
    log_set_log_level(dlevel);
    status_t res = xmlns_init();
    if (res == STATUS_OK) {
        res = qorvmod_init();
    }
    if (res != STATUS_OK) {
        return res;
    }
    // The value layer's when-hooks; installed at load already, again in case a host
    // replaced them between a cleanup and this start.
    xpath_val_init();
    set_progname_from(s, argc, argv);
    s.controller = controller;
    if (scan_return_status(argc, argv)) {
        s.return_status = true;
    }
    s.inited = true;
    return STATUS_OK;
}

void qorv_cleanup(void) {
    CoreState &s = core();
    {
        std::lock_guard<std::mutex> g(s.mtx);
        // Modules first: they hold namespace ids and may log while they go.
        qorvmod_cleanup();
        xmlns_cleanup();
        reset_switches(s);
        set_progname(s, "tessor");
        s.inited = false;
    }
    // The log outputs close last so that the clean-up above is still logged.
    log_cleanup();
}

bool qorv_is_initialized(void) {
    CoreState &s = core();
    std::lock_guard<std::mutex> g(s.mtx);
    return s.inited;
}

bool qorv_is_controller(void) { return core().controller; }

void qorv_set_tessor_running(void) { core().running = true; }
bool qorv_is_tessor_running(void) { return core().running; }

bool qorv_use_return_status(void) { return core().return_status; }
void qorv_set_use_return_status(void) { core().return_status = true; }

void qorv_enable_bestmatch(void) { core().bestmatch_wanted = true; }
status_t qorv_set_bestmatch(void) {
    CoreState &s = core();
    s.bestmatch = s.bestmatch_wanted.load();
    return STATUS_OK;
}
bool qorv_get_bestmatch(void) { return core().bestmatch; }

void qorv_set_message_indent(int8_t indent) {
    if (indent >= -1 && indent <= 9) {
        core().indent = indent;
        core().indent_set = true;
    }
}
int8_t qorv_get_message_indent(void) {
    CoreState &s = core();
    return s.indent_set ? static_cast<int8_t>(s.indent.load()) : qorv_parm_get_message_indent();
}

void qorv_set_handle_badreply(qorv_badreply_t mode) {
    switch (mode) {
    case QORV_BADREPLY_IGNORE:
    case QORV_BADREPLY_WARN:
    case QORV_BADREPLY_ERROR:
        core().badreply = mode;
        break;
    default:
        break;
    }
}
qorv_badreply_t qorv_get_handle_badreply(void) {
    return static_cast<qorv_badreply_t>(core().badreply.load());
}

void qorv_set_json_metadata(bool enabled) { qorv_parm_set_json_metadata(enabled); }
bool qorv_get_json_metadata(void) { return qorv_parm_get_json_metadata(); }

status_t qorv_set_warning_off(status_t res) {
    if (!is_warning(res)) {
        return STATUS_INVALID_VALUE;
    }
    core().warn_off |= warn_bit(res);
    return STATUS_OK;
}

status_t qorv_set_warning_up(status_t res) {
    if (!is_warning(res)) {
        return STATUS_INVALID_VALUE;
    }
    core().warn_up |= warn_bit(res);
    return STATUS_OK;
}

void qorv_reset_warnings(void) {
    core().warn_off = 0;
    core().warn_up = 0;
}

bool qorv_warning_enabled(status_t res) {
    // Codes outside the warning range cannot be turned off.
    return !is_warning(res) ||
           ((core().warn_off & warn_bit(res)) == 0 && qorv_parm_warning_enabled(res));
}

bool qorv_warning_elevated(status_t res) {
    return is_warning(res) && qorv_warning_enabled(res) &&
           ((core().warn_up & warn_bit(res)) != 0 || qorv_parm_warning_is_error(res));
}

void qorv_set_protocol_enabled(qorv_protocol_t proto, bool enabled) {
    auto n = static_cast<uint32_t>(proto);
    if (n < 1 || n > 31) {
        return;
    }
    // The first change starts from what the parameter (or the default) gave.
    CoreState &s = core();
    uint32_t mask = protocol_mask();
    mask = enabled ? (mask | (1u << n)) : (mask & ~(1u << n));
    s.protocols = mask;
    s.protocols_set = true;
}

bool qorv_protocol_enabled(qorv_protocol_t proto) {
    auto n = static_cast<uint32_t>(proto);
    return n >= 1 && n <= 31 && (protocol_mask() & (1u << n)) != 0;
}

void qorv_set_val_protocol_enabled(qorv_protocol_t proto, uint16_t *protocols) {
    auto n = static_cast<uint32_t>(proto);
    if (protocols == nullptr || n < 1 || n > 15) {
        return;
    }
    *protocols = static_cast<uint16_t>(*protocols | (1u << n));
}

const xmlChar *qorv_get_protocols_enabled(uint16_t protocols) {
    size_t subset = 0;
    for (size_t i = 0; i < kNamedBits; i++) {
        if ((protocols & (1u << kBits[i].proto)) != 0) subset |= 1u << i;
    }
    return reinterpret_cast<const xmlChar *>(protocol_texts()[subset].c_str());
}

const xmlChar *qorv_get_progname(void) {
    return reinterpret_cast<const xmlChar *>(core().progname);
}

}  // extern "C"
