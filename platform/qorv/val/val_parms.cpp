// Common program parameters: the parameter groups that read a program's parameter set
// and the process-wide values they leave for the rest of the library.
#include <cerrno>
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "qorv/core_parms.h"
#include "qorv/file_open.h"
#include "qorv/log.h"
#include "qorv/log_watch.h"
#include "qorv/qorvmod.h"
#include "qorv/val_util.h"
#include "val/val_internal.h"
#include "yang/yang_internal.h"

using namespace qorv_val;

namespace {

// Values used until a setter changes them; the initialisers are the defaults that qorv_parms_reset
// brings back. The has_ flags separate a text that was never given from one given as empty, and
// the getters return null when the flag is false.
struct Parms {
    std::string home, datapath, runpath, protocols;
    bool has_home = false, has_datapath = false, has_runpath = false, has_protocols = false;
    bool subdirs = true;
    bool log_console = false;
    bool json_metadata = true;
    uint32_t warn_idlen = 64;
    uint32_t warn_linelen = 72;
    std::vector<status_t> warn_off, warn_up;
    int8_t message_indent = -1;
    bool with_ocpattern = false;
    uint32_t binary_maxlen = 0;
    uint32_t tcp_timeout = 0;
    uint32_t tcp_retries = 0;
    bool feature_default = true;
    std::vector<std::string> feature_on, feature_off;
};

// Guards g_parms in the setters and getters alike. A std::mutex is not recursive, so code that
// holds it must not call a function here that locks it again; the helpers below take no lock and
// leave that to their caller.
std::mutex g_mtx;
Parms g_parms;

// A parameter counts when it is present and its value is valid.
const val_value_t *given(const val_value_t *set, const char *name) {
    const val_value_t *v = val_find_child(set, nullptr, xs(name));
    // A present but invalid value gives the same null as a missing one, so callers cannot tell the
    // two apart.
    return (v && v->res == STATUS_OK) ? v : nullptr;
}

// Returns whether the parameter counted. On false, out keeps its old text, so callers that store
// into g_parms must save the result in the matching has_ flag, which then hides the stale text.
bool text_of(const val_value_t *set, const char *name, std::string &out) {
    const val_value_t *v = given(set, name);
    if (!v) {
        return false;
    }
    out = simple_text(v, QNameForm::Prefix);
    return true;
}

// Leaves out as it was when the parameter does not count, so a default or an earlier setting
// survives a parameter set that does not mention it.
void read_bool(const val_value_t *set, const char *name, bool &out) {
    if (const val_value_t *v = given(set, name)) {
        out = v->boo;
    }
}

void read_u32(const val_value_t *set, const char *name, uint32_t &out) {
    if (const val_value_t *v = given(set, name)) {
        out = static_cast<uint32_t>(v->unum);
    }
}

// Appends one code per instance of a repeated parameter, in the order of the set. It does not
// empty out first; that is the caller's job.
void read_codes(const val_value_t *set, const char *name, std::vector<status_t> &out) {
    for (const val_value_t *v = given(set, name); v; v = val_child_next_same(v)) {
        // given() looked at the first instance, so later ones need their own validity check. Codes
        // above 65535 are skipped without an error: 65535 is kept, 65536 is not.
        if (v->res == STATUS_OK && v->unum <= 0xffff) {
            out.push_back(static_cast<status_t>(v->unum));
        }
    }
}

// Same walk as read_codes, for texts; an instance without a string is passed over, since building
// a std::string from null is undefined.
void read_texts(const val_value_t *set, const char *name, std::vector<std::string> &out) {
    for (const val_value_t *v = given(set, name); v; v = val_child_next_same(v)) {
        if (v->res == STATUS_OK && v->str) {
            out.emplace_back(cs(v->str));
        }
    }
}

}  // namespace

extern "C" {

void qorv_parms_reset(void) {
    std::lock_guard<std::mutex> lk(g_mtx);
    // Assigning a fresh Parms replaces the strings too, so pointers handed out earlier by the text
    // getters must not be used after this.
    g_parms = Parms();
}

status_t val_set_home_parms(val_value_t *parmset) {
    if (!parmset) {
        return STATUS_INTERNAL_PTR;
    }
    {
        std::lock_guard<std::mutex> lk(g_mtx);
        // A set without a home clears the flag, so a home from an earlier call is no longer
        // reported, and the function ends without touching the folders.
        g_parms.has_home = text_of(parmset, "home", g_parms.home);
        if (!g_parms.has_home) {
            return STATUS_OK;
        }
    }
    // Outside the lock: the folders ask for the parameter again.
    return qorv_internal::follow_home_parm();
}

// Applies its parameters in order and does not undo them: if the log file fails to open, the new
// level and the console flag are already in force.
status_t val_set_logging_parms(val_value_t *parmset) {
    if (!parmset) {
        return STATUS_INTERNAL_PTR;
    }
    std::string level;
    if (text_of(parmset, "log-level", level)) {
        log_debug_t l = log_get_debug_level_enum(level.c_str());
        // LOG_LEVEL_OFF also stands for a text that was not recognised, so it is accepted just for
        // the literal "off". Any other text that maps to it is rejected before the level changes.
        if (l == LOG_LEVEL_OFF && level != "off") {
            log_error("\nError: invalid log-level value (%s)", level.c_str());
            return STATUS_INVALID_VALUE;
        }
        log_set_log_level(l);
    }
    {
        std::lock_guard<std::mutex> lk(g_mtx);
        // Presence alone sets the flag, and absence resets it to false, unlike the read_bool
        // parameters, which keep their value.
        g_parms.log_console = given(parmset, "log-console") != nullptr;
    }
    std::string path;
    // A log that is already open stays in use, and the path given here is then ignored.
    if (text_of(parmset, "log", path) && !log_is_open()) {
        bool append = given(parmset, "log-append") != nullptr;
        status_t res = log_open(path.c_str(), append, false);
        if (res != STATUS_OK) {
            // errno is read here as left by log_open, so no call that may change it should be put
            // between the two.
            log_error("\nError: log file '%s' could not be opened (%s)", path.c_str(),
                      qorv_file_strerror(errno));
            return res;
        }
        log_check_private();
    }
    return STATUS_OK;
}

status_t val_set_json_metadata_parm(val_value_t *parmset) {
    if (!parmset) {
        return STATUS_INTERNAL_PTR;
    }
    std::lock_guard<std::mutex> lk(g_mtx);
    read_bool(parmset, "json-metadata", g_parms.json_metadata);
    return STATUS_OK;
}

status_t val_set_path_parms(val_value_t *parmset) {
    if (!parmset) {
        return STATUS_INTERNAL_PTR;
    }
    std::string modpath;
    // Done first and without the lock; a failure returns before datapath and runpath are touched.
    if (text_of(parmset, "modpath", modpath)) {
        status_t res = qorvmod_set_modpath(xs(modpath.c_str()));
        if (res != STATUS_OK) {
            return res;
        }
    }
    std::lock_guard<std::mutex> lk(g_mtx);
    g_parms.has_datapath = text_of(parmset, "datapath", g_parms.datapath);
    g_parms.has_runpath = text_of(parmset, "runpath", g_parms.runpath);
    return STATUS_OK;
}

status_t val_set_warning_parms(val_value_t *parmset) {
    if (!parmset) {
        return STATUS_INTERNAL_PTR;
    }
    std::lock_guard<std::mutex> lk(g_mtx);
    read_u32(parmset, "warn-idlen", g_parms.warn_idlen);
    read_u32(parmset, "warn-linelen", g_parms.warn_linelen);
    // The lists are replaced on each call, so a set without these parameters empties them, while
    // the two numbers above keep their earlier values.
    g_parms.warn_off.clear();
    g_parms.warn_up.clear();
    read_codes(parmset, "warn-off", g_parms.warn_off);
    read_codes(parmset, "warn-up", g_parms.warn_up);
    return STATUS_OK;
}

status_t val_set_subdirs_parm(val_value_t *parmset) {
    if (!parmset) {
        return STATUS_INTERNAL_PTR;
    }
    std::lock_guard<std::mutex> lk(g_mtx);
    read_bool(parmset, "subdirs", g_parms.subdirs);
    return STATUS_OK;
}

status_t val_set_protocols_parm(val_value_t *parmset) {
    if (!parmset) {
        return STATUS_INTERNAL_PTR;
    }
    std::lock_guard<std::mutex> lk(g_mtx);
    g_parms.has_protocols = text_of(parmset, "protocols", g_parms.protocols);
    return STATUS_OK;
}

status_t val_set_message_indent_parm(val_value_t *parmset) {
    if (!parmset) {
        return STATUS_INTERNAL_PTR;
    }
    const val_value_t *v = given(parmset, "message-indent");
    if (v) {
        // Checked before the narrowing to int8_t, which would turn 300 into 44. On failure the
        // stored indent is unchanged.
        if (v->inum < -1 || v->inum > 9) {
            return STATUS_VALUE_NOT_IN_RANGE;
        }
        std::lock_guard<std::mutex> lk(g_mtx);
        g_parms.message_indent = static_cast<int8_t>(v->inum);
    }
    return STATUS_OK;
}

status_t val_set_with_ocpattern_parm(val_value_t *parmset) {
    if (!parmset) {
        return STATUS_INTERNAL_PTR;
    }
    std::lock_guard<std::mutex> lk(g_mtx);
    read_bool(parmset, "with-ocpattern", g_parms.with_ocpattern);
    return STATUS_OK;
}

status_t val_set_feature_parms(val_value_t *parmset) {
    if (!parmset) {
        return STATUS_INTERNAL_PTR;
    }
    std::lock_guard<std::mutex> lk(g_mtx);
    read_bool(parmset, "feature-enable-default", g_parms.feature_default);
    // Cleared so that names from an earlier call do not linger; the default flag above is kept
    // when its parameter is absent.
    g_parms.feature_on.clear();
    g_parms.feature_off.clear();
    read_texts(parmset, "feature-enable", g_parms.feature_on);
    read_texts(parmset, "feature-disable", g_parms.feature_off);
    return STATUS_OK;
}

status_t val_set_binary_display_maxlen_parm(val_value_t *parmset) {
    if (!parmset) {
        return STATUS_INTERNAL_PTR;
    }
    std::lock_guard<std::mutex> lk(g_mtx);
    read_u32(parmset, "binary-display-maxlen", g_parms.binary_maxlen);
    return STATUS_OK;
}

status_t val_set_tcp_connect_parms(val_value_t *parmset) {
    if (!parmset) {
        return STATUS_INTERNAL_PTR;
    }
    std::lock_guard<std::mutex> lk(g_mtx);
    read_u32(parmset, "tcp-connect-timeout", g_parms.tcp_timeout);
    read_u32(parmset, "tcp-connect-retries", g_parms.tcp_retries);
    return STATUS_OK;
}

/* ---- getters ---- */

// Texts handed out stay valid until the parameter is set again.
const xmlChar *qorv_parm_get_home(void) {
    std::lock_guard<std::mutex> lk(g_mtx);
    return g_parms.has_home ? xs(g_parms.home.c_str()) : nullptr;
}
const xmlChar *qorv_parm_get_datapath(void) {
    std::lock_guard<std::mutex> lk(g_mtx);
    return g_parms.has_datapath ? xs(g_parms.datapath.c_str()) : nullptr;
}
const xmlChar *qorv_parm_get_runpath(void) {
    std::lock_guard<std::mutex> lk(g_mtx);
    return g_parms.has_runpath ? xs(g_parms.runpath.c_str()) : nullptr;
}
bool qorv_parm_get_subdirs(void) {
    std::lock_guard<std::mutex> lk(g_mtx);
    return g_parms.subdirs;
}
bool qorv_parm_get_log_console(void) {
    std::lock_guard<std::mutex> lk(g_mtx);
    return g_parms.log_console;
}
bool qorv_parm_get_json_metadata(void) {
    std::lock_guard<std::mutex> lk(g_mtx);
    return g_parms.json_metadata;
}
// Overrides the value directly. A later val_set_json_metadata_parm replaces it again if its set
// holds a valid json-metadata, and leaves it otherwise.
void qorv_parm_set_json_metadata(bool on) {
    std::lock_guard<std::mutex> lk(g_mtx);
    g_parms.json_metadata = on;
}
uint32_t qorv_parm_get_warn_idlen(void) {
    std::lock_guard<std::mutex> lk(g_mtx);
    return g_parms.warn_idlen;
}
uint32_t qorv_parm_get_warn_linelen(void) {
    std::lock_guard<std::mutex> lk(g_mtx);
    return g_parms.warn_linelen;
}
// True for a code not listed in warn-off, hence for every code while that list is empty.
bool qorv_parm_warning_enabled(status_t res) {
    std::lock_guard<std::mutex> lk(g_mtx);
    return std::find(g_parms.warn_off.begin(), g_parms.warn_off.end(), res) ==
           g_parms.warn_off.end();
}
// Looks at warn-up alone: a code in both lists is reported as disabled by
// qorv_parm_warning_enabled and as an error here, so the order in which a caller asks matters.
bool qorv_parm_warning_is_error(status_t res) {
    std::lock_guard<std::mutex> lk(g_mtx);
    return std::find(g_parms.warn_up.begin(), g_parms.warn_up.end(), res) != g_parms.warn_up.end();
}
const xmlChar *qorv_parm_get_protocols(void) {
    std::lock_guard<std::mutex> lk(g_mtx);
    return g_parms.has_protocols ? xs(g_parms.protocols.c_str()) : nullptr;
}
int8_t qorv_parm_get_message_indent(void) {
    std::lock_guard<std::mutex> lk(g_mtx);
    return g_parms.message_indent;
}
bool qorv_parm_get_with_ocpattern(void) {
    std::lock_guard<std::mutex> lk(g_mtx);
    return g_parms.with_ocpattern;
}
uint32_t qorv_parm_get_binary_display_maxlen(void) {
    std::lock_guard<std::mutex> lk(g_mtx);
    return g_parms.binary_maxlen;
}
uint32_t qorv_parm_get_tcp_connect_timeout(void) {
    std::lock_guard<std::mutex> lk(g_mtx);
    return g_parms.tcp_timeout;
}
uint32_t qorv_parm_get_tcp_connect_retries(void) {
    std::lock_guard<std::mutex> lk(g_mtx);
    return g_parms.tcp_retries;
}

bool qorv_parm_feature_enabled(const xmlChar *modname, const xmlChar *feature) {
    if (!modname || !feature) {
        return false;
    }
    // Entries are compared as whole "module:feature" texts, case included: module "m" and feature
    // "f" match the entry "m:f", but a bare "f" matches nothing.
    std::string key = std::string(cs(modname)) + ":" + cs(feature);
    std::lock_guard<std::mutex> lk(g_mtx);
    // The enable list is searched first, so a feature named in both lists is enabled; one in
    // neither gets the default.
    if (std::find(g_parms.feature_on.begin(), g_parms.feature_on.end(), key) !=
        g_parms.feature_on.end()) {
        return true;
    }
    if (std::find(g_parms.feature_off.begin(), g_parms.feature_off.end(), key) !=
        g_parms.feature_off.end()) {
        return false;
    }
    return g_parms.feature_default;
}

}  // extern "C"
