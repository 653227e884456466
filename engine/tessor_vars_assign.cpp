// Assignments to $$ settings variables: check the text, change the setting globally or
// for one session, then store the variable.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "mgr/mgr_io.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_callhome.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_vars.h"
#include "qorv/help.h"
#include "qorv/log_watch.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/qorv_core.h"
#include "qorv/qorv_names.h"
#include "qorv/ses.h"
#include "qorv/typ.h"
#include "qorv/val.h"
#include "qorv/var.h"

namespace {

// File names the record points at after an assignment. The variable's own text goes
// with the next assignment, so the record keeps a copy that lives until exit (one per
// distinct name assigned).
const xmlChar *keep_text(const char *text) {
    // Set nodes don't move when others are inserted, so a c_str() handed out earlier stays valid
    // as the set grows. Elements are not erased here, and that is what lets callers hold bare
    // pointers without owning them.
    static std::set<std::string> kept;
    // insert() returns the existing element for a name seen before, so assigning the same file
    // name twice gives back the same pointer and adds no memory.
    return X(kept.insert(text).first->c_str());
}

// Strict decimal parser: the whole text must be digits and the value at most 'max'. 'out' is
// written on success alone, so a caller's variable keeps its old value after a refusal.
bool parse_unsigned(const char *text, unsigned long max, unsigned long *out) {
    // strtoul by itself skips leading blanks and takes a sign, turning "-1" into ULONG_MAX.
    // Requiring a digit first closes that off, and it also refuses the empty string, whose first
    // character is the terminating zero.
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    // strtoul reports overflow through errno and does not reset it on success, so a value left
    // from an earlier call would look like a failure here.
    errno = 0;
    char *end = nullptr;
    const unsigned long num = strtoul(text, &end, 10);
    // Three separate refusals: overflow of unsigned long, trailing text ("12x" stops at the 'x'),
    // and a number above the caller's limit (65536 with a max of 65535).
    if (errno != 0 || *end != 0 || num > max) {
        return false;
    }
    *out = num;
    // Reaching this point means *out lies in 0..max, so callers may cast to a type that holds
    // 'max' without losing bits.
    return true;
}

// Signed counterpart without a limit argument; callers do their own range tests. A sign or leading
// blanks are accepted, as strtol accepts them, so "-1" parses.
bool parse_signed(const char *text, long *out) {
    // The empty string needs its own test: strtol would convert nothing, return 0 and leave 'end'
    // on the terminating zero, which looks exactly like a good parse of "0".
    if (text == nullptr || *text == 0) {
        return false;
    }
    // Cleared for the same reason as in parse_unsigned: the ERANGE test below must see this call's
    // result.
    errno = 0;
    char *end = nullptr;
    const long num = strtol(text, &end, 10);
    // Text with no digits is caught here too: strtol then sets 'end' to the start of the text, so
    // for "abc" *end is 'a', not zero.
    if (errno != 0 || *end != 0) {
        return false;
    }
    *out = num;
    // The result can be anywhere in the range of long, so a caller must check it before narrowing
    // it to int8_t.
    return true;
}

// One assignment in progress.
struct assign_t {
    // The struct owns nothing. 'name' points into the old variable value, and 'text' into the new
    // value or the caller's string, so those must outlive apply_setting. 'global' is worked out
    // once, before the setting changes, and holds for the whole assignment.
    server_cb_t *server_cb;
    session_cb_t *session_cb;
    cfgvars_t *cfg;
    const char *name;
    const char *text;
    bool global;

    // A "G and S" field of the per-session block.
    template <typename T>
    void set_gs(T session_vars_t::*field, T value) {
        // The session's copy is written in both scopes, the program's block just for a global
        // assignment. The session that made a global change therefore sees it at once, while other
        // existing sessions keep their own values.
        if (global) {
            cfg->session_vars.*field = value;
        }
        session_cb->session_vars.*field = value;
    }

    // Guards allow-shell, python-command and shell-command: in shell mode an assignment to one of
    // them is answered by read_only().
    bool read_only_in_shell() const { return cfg->program_mode == PROG_MODE_SHELL; }
};

// The core library has one log level, so the setting reaches every session at once
// (call-home sessions too), and those made later through the program's block: a session
// that kept its own copy would put the old level back whenever it became current.
void set_log_level_everywhere(log_debug_t level) {
    // The library's level is set first, then the program's block, then each session found below,
    // so that all the copies end up equal.
    log_set_log_level(level);
    // This write goes to the program's block whatever the scope of the assignment; log-level does
    // not go through set_gs.
    tessor_vars_get_cfgvars()->session_vars.log_level = level;
    server_cb_view_t view = all_server_cbs();
    for (auto &entry : *view.storage) {
        // The map may hold an entry with no control block behind it, and the queue walk below
        // dereferences the pointer.
        if (entry.second == nullptr) {
            continue;
        }
        // Walks the queue of sessions inside each server control block, so sessions other than the
        // one making the assignment are updated too.
        for (auto *scb = static_cast<session_cb_t *>(dlq_firstEntry(&entry.second->session_cbQ));
             scb != nullptr; scb = static_cast<session_cb_t *>(dlq_nextEntry(scb))) {
            scb->session_vars.log_level = level;
        }
    }
    log_check_private();
}

// Common exit for bad text: logs and gives the status that makes handle_config_assign leave the
// stored variable alone. Call it before any field is changed.
status_t rejected(const char *message) {
    // The message is passed as an argument, not as the format, so a percent sign in it would be
    // printed as it stands.
    log_error("%s", message);
    return STATUS_INVALID_VALUE;
}

// The refusal has its own status, STATUS_ACCESS_DENIED, so a caller can tell a forbidden variable
// from bad text.
status_t read_only() {
    log_error("\nError: This is a read-only variable\n");
    return STATUS_ACCESS_DENIED;
}

// Replaces an owned heap string. The field is taken by reference so that the new pointer lands in
// the caller's struct; the field must hold a malloc'd string or NULL, because it is passed to
// free().
status_t replace_copy(xmlChar *&field, const char *text) {
    // The copy is made before the old string is freed. If memory runs out, the field still holds
    // its old, usable text.
    xmlChar *copy = xml_strdup(X(text));
    if (copy == nullptr) {
        log_error("\nError: malloc failed\n");
        return STATUS_INTERNAL_MEM;
    }
    free(field);
    field = copy;
    return STATUS_OK;
}

// Booleans of the record.
const std::map<std::string, bool cfgvars_t::*> kRecordBools = {
    {"autoaliases", &cfgvars_t::autoaliases},
    {"autonvsave", &cfgvars_t::autonvsave},
    {"autouservars", &cfgvars_t::autouservars},
    {"save-session-vars", &cfgvars_t::save_session_vars},
    {"use-session-vars", &cfgvars_t::use_session_vars},
    {"autohistory", &cfgvars_t::autohistory},
};

// Booleans of the record that a per-session assignment leaves alone.
const std::map<std::string, bool cfgvars_t::*> kGlobalOnlyBools = {
    {"autoload-cache", &cfgvars_t::autoload_cache},
    {"autoload-save-cache", &cfgvars_t::autoload_save_cache},
    {"auto-keepalive", &cfgvars_t::auto_keepalive},
    {"auto-discard-changes", &cfgvars_t::auto_discard_changes},
    {"auto-reconnect", &cfgvars_t::auto_reconnect},
    {"config-autosave", &cfgvars_t::config_autosave},
};

// Booleans of the per-session block.
const std::map<std::string, bool session_vars_t::*> kSessionBools = {
    {"ask-password", &session_vars_t::ask_password},
    {"autocomp", &session_vars_t::autocomp},
    {"autoconfig", &session_vars_t::autoconfig},
    {"autoconfig-conf-mode", &session_vars_t::autoconfig_conf_mode},
    {"autoload", &session_vars_t::autoload},
    {"autoload-get", &session_vars_t::autoload_get},
    {"autonotif", &session_vars_t::autonotif},
    {"leaflist-multi-line", &session_vars_t::leaflist_multi_line},
    {"config-commit-mode", &session_vars_t::config_commit_mode},
    {"check-output", &session_vars_t::check_output},
    {"check-output-error", &session_vars_t::check_output_error},
    {"check-replies", &session_vars_t::check_replies},
    {"check-replies-error", &session_vars_t::check_replies_error},
    {"echo-notifs", &session_vars_t::echo_notifs},
    {"echo-replies", &session_vars_t::echo_replies},
    {"script-input", &session_vars_t::script_input},
    {"time-rpcs", &session_vars_t::time_rpcs},
    {"time-rpcs-stats", &session_vars_t::time_rpcs_stats},
    {"alt-names", &session_vars_t::alt_names},
    {"use-rawxml", &session_vars_t::use_rawxml},
    {"use-xmlheader", &session_vars_t::use_xmlheader},
    {"fixorder", &session_vars_t::fixorder},
};

// Booleans of the server control block.
const std::map<std::string, bool server_cb_t::*> kControlBools = {
    {"show-builtin", &server_cb_t::show_builtin},
    {"show-data", &server_cb_t::show_data},
    {"show-datastore", &server_cb_t::show_datastore},
    {"show-headers", &server_cb_t::show_headers},
    {"show-table", &server_cb_t::show_table},
    {"fill-optional", &server_cb_t::fill_optional},
};

// Profile-file switches of program mode 1: the record's flag and the block's copy.
struct profile_switch_t {
    // Pointers to members, so one table row can name the same switch in two different structs.
    // Both are applied together in apply_setting.
    bool cfgvars_t::*record;
    // Rows with NULL here, such as autotest, must be tested before the pointer is used.
    bool server_cb_t::*control;   // NULL: the record only
};
// A new switch needs just a row here: apply_setting handles the mode check, the parsing and the
// two writes for each row alike.
const std::map<std::string, profile_switch_t> kProfileSwitches = {
    {"autodevices", {&cfgvars_t::autodevices, &server_cb_t::autodevices}},
    {"autoschemaservers", {&cfgvars_t::autoschemaservers, &server_cb_t::autoschemaservers}},
    {"autosessions", {&cfgvars_t::autosessions, &server_cb_t::autosessions}},
    {"autoeventhandlers", {&cfgvars_t::autoeventhandlers, &server_cb_t::autoeventhandlers}},
    {"autousers", {&cfgvars_t::autousers, &server_cb_t::autousers}},
    {"autotest", {&cfgvars_t::autotest, nullptr}},
};

// 32-bit numbers of the per-session block.
const std::map<std::string, uint32_t session_vars_t::*> kSessionUint32 = {
    {"keepalive-interval", &session_vars_t::keepalive_interval},
    {"auto-reconnect-interval", &session_vars_t::auto_reconnect_interval},
    {"auto-reconnect-max", &session_vars_t::auto_reconnect_max},
    {"timeout", &session_vars_t::timeout},
};

// Match modes by name; the two settings share the names and the message.
const char kMatchNamesError[] =
    "\nError: value must be 'exact', 'exact-nocase', 'one', 'one-nocase', 'first', or "
    "'first-nocase'\n";

// The name of a log level a user may type ("off" converts to 0 like unknown text).
bool log_level_name(const char *text, log_debug_t *level) {
    *level = log_get_debug_level_enum(text);
    // The second test settles the ambiguous result. "off" gives LOG_LEVEL_OFF and matches the
    // word, so it is accepted; "loud" also gives LOG_LEVEL_OFF but fails the comparison, so it is
    // refused.
    return *level != LOG_LEVEL_OFF || (text != nullptr && strcmp(text, "off") == 0);
}

// The variable-specific check and effect. 0 applied; otherwise nothing changed.
status_t apply_setting(assign_t &a) {
    // The tables are searched first, then the named branches. A name placed in a table hides any
    // branch for it further down, so a setting that needs side effects must stay out of the
    // tables.
    const std::string name = a.name;
    const char *text = a.text;
    cfgvars_t &cfg = *a.cfg;
    server_cb_t *server_cb = a.server_cb;
    session_cb_t *session_cb = a.session_cb;

    // These have no per-session copy. Passing 'true' for the scope writes the record even when the
    // assignment comes from a single session.
    if (auto it = kRecordBools.find(name); it != kRecordBools.end()) {
        return set_boolean(&(cfg.*(it->second)), nullptr, X(text), true);
    }
    if (auto it = kGlobalOnlyBools.find(name); it != kGlobalOnlyBools.end()) {
        // A per-session assignment parses into this throwaway, so bad text such as "maybe" is
        // still refused while the record keeps its value.
        bool ignored = false;
        return set_boolean(a.global ? &(cfg.*(it->second)) : &ignored, nullptr, X(text), true);
    }
    if (auto it = kSessionBools.find(name); it != kSessionBools.end()) {
        // Both addresses are passed and a.global decides about the first: set_boolean skips the
        // program's block for a per-session assignment and writes the session's field in either
        // case.
        return set_boolean(&(cfg.session_vars.*(it->second)),
                           &(session_cb->session_vars.*(it->second)), X(text), a.global);
    }
    if (auto it = kControlBools.find(name); it != kControlBools.end()) {
        // One flag per server control block, so the scope plays no part and 'true' is passed to
        // force the write.
        return set_boolean(&(server_cb->*(it->second)), nullptr, X(text), true);
    }
    if (auto it = kProfileSwitches.find(name); it != kProfileSwitches.end()) {
        // The mode is checked before the text, so outside client mode even a valid boolean is
        // refused and the variable is not stored.
        if (cfg.program_mode != PROG_MODE_CLIENT) {
            log_error("\nError: not supported in server mode\n");
            return STATUS_OPERATION_FAILED;
        }
        // Parsed into a local first, so the record and the control block change together or, on
        // bad text, not at all.
        bool value = false;
        status_t res = set_boolean(&value, nullptr, X(text), true);
        if (res == STATUS_OK) {
            cfg.*(it->second.record) = value;
            if (it->second.control != nullptr) {
                server_cb->*(it->second.control) = value;
            }
        }
        return res;
    }
    if (auto it = kSessionUint32.find(name); it != kSessionUint32.end()) {
        unsigned long num = 0;
        // The limit makes the narrowing below lossless: 4294967295 is accepted, 4294967296 is
        // refused.
        if (!parse_unsigned(text, UINT32_MAX, &num)) {
            return rejected("\nError: must be valid uint32 value\n");
        }
        a.set_gs(it->second, static_cast<uint32_t>(num));
        return STATUS_OK;
    }

    if (name == "server") {
        // The quoting test doubles as the hostname check: a text that would have to be quoted is
        // taken as no hostname. The value then goes to the program's one set of connect
        // parameters, whatever the scope.
        if (val_need_quotes(X(text))) {
            return rejected("\nError: invalid hostname\n");
        }
        return set_connect_val(X("server"), X(text));
    }
    if (name == "user") {
        if (!qorv_valid_name2(X(text))) {
            return rejected("\nError: must be a valid user name\n");
        }
        return set_connect_val(X("user"), X(text));
    }
    // No check of the text here: set_connect_val converts it by the definition of the connect
    // parameter with this name, and a failed conversion comes back as the status.
    if (name == "ssl-fallback-ok" || name == "encoding") {
        return set_connect_val(X(name.c_str()), X(text));
    }
    if (name == "aliases-file" || name == "uservars-file") {
        // The file the exit saves to: with no name there the edits since would be lost.
        if (*text == 0) {
            return rejected("\nError: value must be a file name, not empty\n");
        }
        (name == "aliases-file" ? cfg.aliases_file : cfg.uservars_file) = keep_text(text);
        return STATUS_OK;
    }
    if (name == "test-suite-file") {
        // Kept text is needed because 'text' belongs to the value being assigned. The default flag
        // is cleared along with it, and the two are saved and restored as a pair if storing the
        // variable fails.
        cfg.test_suite_file = keep_text(text);
        cfg.test_suite_file_default = false;
        return STATUS_OK;
    }
    if (name == "allow-shell") {
        if (a.read_only_in_shell()) {
            return read_only();
        }
        // set_boolean applies the scope rule: a per-session assignment changes this session's
        // permission and leaves the program's block alone.
        return set_boolean(&cfg.session_vars.allow_shell, &session_cb->session_vars.allow_shell,
                           X(text), a.global);
    }
    if (name == "break-key-mode") {
        // The mode is chosen fully before anything is written, so an unknown word changes neither
        // the control block nor the handler's copy.
        uint32_t mode = 0;
        if (strcmp(text, "program") == 0) {
            mode = BREAK_KEY_MODE_PROGRAM;
        } else if (strcmp(text, "command") == 0) {
            mode = BREAK_KEY_MODE_COMMAND;
        } else {
            return rejected("\nError: value must be 'program' or 'command'\n");
        }
        server_cb->break_key_mode = mode;
        tessor_set_break_key_mode(mode);   // what the signal handler reads
        return STATUS_OK;
    }
    if (name == "python-command" || name == "shell-command") {
        // The mode check comes before the scope check, so in shell mode a per-session assignment
        // is refused as well, not quietly accepted.
        if (a.read_only_in_shell()) {
            return read_only();
        }
        // These commands exist once, in the record. A per-session assignment reports success
        // without touching them, and the caller goes on to store the variable.
        if (!a.global) {
            return STATUS_OK;
        }
        return replace_copy(name == "python-command" ? cfg.python_command : cfg.shell_command,
                            text);
    }
    if (name == "callhome-enabled") {
        // Parsed into a local because the old state of the flag is needed below to tell a real
        // change from a repeat.
        bool value = false;
        status_t res = set_boolean(&value, nullptr, X(text), true);
        if (res != STATUS_OK) {
            return res;
        }
        // Assigning the value already in force neither starts nor stops the listener, so existing
        // call-home operation is not disturbed by a repeated "true".
        if (value != server_cb->callhome_enabled) {
            // The start looks at the enabled flag; a listener that cannot start leaves
            // the setting as it was.
            server_cb->callhome_enabled = value;
            if (value) {
                res = callhome_start(server_cb);
                if (res != STATUS_OK) {
                    // The early return also skips the record below, so after a failed start both
                    // flags still say false for the listener.
                    server_cb->callhome_enabled = false;
                    return res;
                }
            } else {
                callhome_stop(server_cb);
            }
        }
        // Written after the start has succeeded. It is also done when nothing changed in the
        // block, which brings the record into line with it.
        cfg.callhome_enabled = value;
        server_cb->callhome_enabled = value;
        return STATUS_OK;
    }
    if (name == "callhome-address") {
        // A repeat of the current address ends here, so it does not ask for a restart. A
        // per-session assignment ends here too, since the address exists for the whole program.
        if (!a.global || (server_cb->callhome_address != nullptr &&
                          strcmp(C(server_cb->callhome_address), text) == 0)) {
            return STATUS_OK;
        }
        // The record and the control block each own a string and free it separately. Sharing one
        // pointer would lead to a double free, so two copies are made, both before either old
        // string is released.
        xmlChar *record_copy = xml_strdup(X(text));
        xmlChar *control_copy = xml_strdup(X(text));
        if (record_copy == nullptr || control_copy == nullptr) {
            free(record_copy);
            free(control_copy);
            log_error("\nError: malloc failed\n");
            return STATUS_INTERNAL_MEM;
        }
        free(cfg.callhome_address);
        cfg.callhome_address = record_copy;
        free(server_cb->callhome_address);
        server_cb->callhome_address = control_copy;
        // Nothing is restarted here. The new address is recorded and the two marks tell other code
        // that a restart is due.
        server_cb->callhome_restart_needed = true;
        tessor_vars_mark_callhome_changed();
        return STATUS_OK;
    }
    if (name == "callhome-port" || name == "callhome-tls-port") {
        unsigned long num = 0;
        // Checked before the scope, so a per-session assignment with bad text is refused even
        // though a good one would change nothing. 0 passes; 65536 does not.
        if (!parse_unsigned(text, UINT16_MAX, &num)) {
            return rejected("\nError: must be valid uint16 value\n");
        }
        const bool tls = name == "callhome-tls-port";
        // A reference to the chosen port lets the same comparison and write serve both settings;
        // 'tls' picks the matching record field below.
        uint16_t &control = tls ? server_cb->callhome_tls_port : server_cb->callhome_port;
        // Like the address, an unchanged port causes no restart mark. With 4334 in force,
        // assigning 4334 does nothing, and 4335 updates both copies and marks the restart.
        if (a.global && control != num) {
            control = static_cast<uint16_t>(num);
            (tls ? cfg.callhome_tls_port : cfg.callhome_port) = static_cast<uint16_t>(num);
            server_cb->callhome_restart_needed = true;
            tessor_vars_mark_callhome_changed();
        }
        return STATUS_OK;
    }
    if (name == "prompt") {
        // Outside shell mode the text is not put in the record, yet the status is success, so the
        // variable itself is still stored.
        if (cfg.program_mode == PROG_MODE_SHELL) {
            return replace_copy(cfg.prompt, text);
        }
        log_info("\n$$prompt variable only supported in tarq-shell");
        return STATUS_OK;
    }
    if (name == "bad-data") {
        const qorv_baddata_t value = qorv_get_baddata_enum(X(text));
        // The enum's NONE value stands for unknown text here, so no assignment can set it.
        if (value == QORV_BAD_DATA_NONE) {
            return rejected("\nError: value must be 'ignore', 'warn', 'check', or 'error'\n");
        }
        a.set_gs(&session_vars_t::baddata, value);
        return STATUS_OK;
    }
    if (name == "default-module") {
        if (!qorv_valid_name2(X(text))) {
            return rejected("\nError: must be a valid module name\n");
        }
        // Both copies are made before any old name is freed; a shortage of memory then leaves the
        // two blocks as they were. set_gs can't be used, because it would put one owned pointer in
        // both blocks.
        xmlChar *global_copy = a.global ? xml_strdup(X(text)) : nullptr;
        xmlChar *session_copy = xml_strdup(X(text));
        if (session_copy == nullptr || (a.global && global_copy == nullptr)) {
            free(global_copy);
            free(session_copy);
            log_error("\nError: malloc failed\n");
            return STATUS_INTERNAL_MEM;
        }
        // global_copy is NULL for a per-session assignment, so this test also keeps the program's
        // default module from being wiped.
        if (a.global) {
            free(cfg.session_vars.default_module);
            cfg.session_vars.default_module = global_copy;
        }
        free(session_cb->session_vars.default_module);
        session_cb->session_vars.default_module = session_copy;
        return STATUS_OK;
    }
    if (name == "display-mode") {
        // The word is matched against this list before conversion, so acceptance does not depend
        // on what the converter returns for unknown text. A new mode must be added here as well as
        // to the message.
        static const char *const kModes[] = {"plain", "prefix", "module", "xml", "xml-nons", "json"};
        for (const char *mode : kModes) {
            if (strcmp(text, mode) == 0) {
                a.set_gs(&session_vars_t::display_mode, qorv_get_display_mode_enum(X(text)));
                return STATUS_OK;
            }
        }
        return rejected(
            "\nError: value must be 'plain', 'prefix', 'module', 'xml', 'xml-nons', or 'json'\n");
    }
    if (name == "echo-notif-loglevel" || name == "log-level") {
        log_debug_t level = LOG_LEVEL_OFF;
        // Shared check for both settings; they part below, where log-level reaches all sessions
        // and echo-notif-loglevel follows the usual scope rule.
        if (!log_level_name(text, &level)) {
            return rejected(name == "log-level"
                                ? "\nError: value must be valid log-level:\n       (off, "
                                  "error,warn, info, debug, debug2)\n"
                                : "\nError: value must be valid log-level:\n       (off, "
                                  "error, warn, info, debug, debug2)\n");
        }
        if (name == "log-level") {
            set_log_level_everywhere(level);
        } else {
            a.set_gs(&session_vars_t::echo_notif_loglevel, level);
        }
        return STATUS_OK;
    }
    if (name == "confirm-data-retries") {
        unsigned long num = 0;
        // parse_unsigned has an upper limit but no lower one, so 0 needs the extra test. The range
        // 1..10 also makes the uint8_t cast lossless.
        if (!parse_unsigned(text, 10, &num) || num < 1) {
            log_error("\nError: value must be a uint8 (%u..%u)\n", 1u, 10u);
            return STATUS_INVALID_VALUE;
        }
        server_cb->confirm_data_retries = static_cast<uint8_t>(num);
        return STATUS_OK;
    }
    if (name == "help-width") {
        unsigned long num = 0;
        // The wide limit lets a well-formed number through to the range test, so 70000 gets the
        // message with the range and "abc" gets the one above.
        if (!parse_unsigned(text, ULONG_MAX, &num)) {
            return rejected("\nError: must be valid uint16 value\n");
        }
        // 0 is accepted apart from the range: 0 and 80 pass, 79 and 65536 are refused. The cast to
        // uint16_t relies on this test.
        if (num != 0 && (num < 80 || num > 65535)) {
            log_error("\nError: value must be a uint16 (%u..%u)\n", 80u, 65535u);
            return STATUS_INVALID_VALUE;
        }
        server_cb->help_width = static_cast<uint16_t>(num);
        return STATUS_OK;
    }
    if (name == "max-message-size") {
        // The manager library's one limit: every session, from its next message on.
        unsigned long num = 0;
        if (!parse_unsigned(text, ULONG_MAX, &num) || num < 1 || num > 65535) {
            log_error("\nError: value must be a uint32 (%u..%u)\n", 1u, 65535u);
            return STATUS_INVALID_VALUE;
        }
        // The text counts units of 2^20 bytes: 1 becomes 1048576. The widening cast must come
        // before the shift, since 65535 shifted by 20 needs 36 bits.
        mgr_io_set_max_message(static_cast<uint64_t>(num) << 20);
        return STATUS_OK;
    }
    if (name == "time-rpcs-stats-file") {
        if (val_need_quotes(X(text))) {
            log_error("\nError: invalid filespec value '%s'\n", text);
            return STATUS_INVALID_VALUE;
        }
        // The session stores a bare pointer, so it gets kept text; the assigned value's own string
        // may be gone after the next assignment.
        session_cb->rpc_stats_file = keep_text(text);
        return STATUS_OK;
    }
    if (name == "match-names" || name == "match-names-exec-mode") {
        const qorv_name_match_t mode = qorv_get_name_match_enum(X(text));
        if (mode == QORV_MATCH_INVALID) {
            return rejected(kMatchNamesError);
        }
        // Both settings share one parser and one type, so just the member pointer differs. Scope
        // is handled by set_gs.
        a.set_gs(name == "match-names" ? &session_vars_t::match_names
                                       : &session_vars_t::match_names_exec_mode,
                 mode);
        return STATUS_OK;
    }
    if (name == "ignore-missing-vars" || name == "use-data-templates") {
        const bool missing = name == "ignore-missing-vars";
        // A reference to the field, so after set_boolean it holds the new value that is passed on
        // to the library.
        bool &field = missing ? cfg.ignore_missing_vars : cfg.use_data_templates;
        status_t res = set_boolean(&field, nullptr, X(text), true);
        // The library is told after a successful parse alone; otherwise its switch could differ
        // from the record.
        if (res == STATUS_OK) {
            if (missing) {
                qorv_ignore_missing_vars(field);
            } else {
                qorv_use_data_templates(field);
            }
        }
        return res;
    }
    if (name == "use-traceid") {
        status_t res = set_boolean(&cfg.session_vars.use_traceid,
                                   &session_cb->session_vars.use_traceid, X(text), a.global);
        if (res != STATUS_OK) {
            return res;
        }
        // The control block follows the program's value, not the session's. After a per-session
        // assignment this line writes back the unchanged program value.
        server_cb->use_traceid = cfg.session_vars.use_traceid;
        ses_cb_t *scb = session_cb_get_scb(session_cb);
        // A session without a manager session block has nothing to pass on; the fields set above
        // are all there is to do.
        if (scb != nullptr) {
            res = mgr_set_traceid_par(scb, session_cb->session_vars.use_traceid);
            if (res != STATUS_OK) {
                log_error("\nError: Could not set 'use-traceid' parameter (%s)",
                          get_error_string(res));
            }
        }
        return res;
    }
    if (name == "config-edit-mode") {
        const uint32_t mode = cvt_config_edit_mode_str(X(text));
        // 0 is the converter's answer for unknown text, so it can't be used as a mode.
        if (mode == 0) {
            return rejected("\nError: value must be 'line', 'level', or 'manual'\n");
        }
        a.set_gs(&session_vars_t::config_edit_mode, mode);
        return STATUS_OK;
    }
    if (name == "term-length") {
        unsigned long num = 0;
        // The limit of 511 fits int16_t, so the cast below loses nothing. The scope flag is not
        // passed on; the helper gets both control blocks.
        if (!parse_unsigned(text, 511, &num)) {
            return rejected("\nError: must be valid uint16 value (0 - 511)\n");
        }
        pemb_set_term_length(server_cb, session_cb, static_cast<int16_t>(num));
        return STATUS_OK;
    }
    if (name == "test-option") {
        const op_testop_t op = op_testop_enum(X(text));
        // OP_TESTOP_NONE comes back for the word "none" and for unknown text alike; comparing the
        // word tells a valid choice from a typing error.
        if (op == OP_TESTOP_NONE && strcmp(text, "none") != 0) {
            return rejected("\nError: must be a valid 'test-option'\n       (none, "
                            "test-then-set, set, test-only)\n");
        }
        a.set_gs(&session_vars_t::testoption, op);
        return STATUS_OK;
    }
    if (name == "error-option") {
        const op_errop_t op = op_errop_id(X(text));
        // Same double meaning of the NONE result as for test-option: "none" is accepted, "nonee"
        // is refused.
        if (op == OP_ERROP_NONE && strcmp(text, "none") != 0) {
            return rejected("\nError: must be a valid 'error-option'\n       (none, "
                            "stop-on-error, continue-on-error, rollback-on-error)\n");
        }
        a.set_gs(&session_vars_t::erroption, op);
        return STATUS_OK;
    }
    if (name == "default-operation") {
        const op_defop_t op = op_defop_id(X(text));
        if (op == 0) {
            return rejected("\nError: must be a valid 'default-operation'\n       (none, merge, "
                            "replace, not-used)\n");
        }
        a.set_gs(&session_vars_t::defop, op);
        return STATUS_OK;
    }
    if (name == "optional") {
        status_t res = set_boolean(&cfg.session_vars.optional, &session_cb->session_vars.optional,
                                   X(text), a.global);
        if (res == STATUS_OK) {
            // Taken from the program's block, so a per-session assignment leaves the control
            // block's flag at the program's value.
            server_cb->get_optional = cfg.session_vars.optional;
        }
        return res;
    }
    if (name == "with-defaults") {
        const qorv_withdefaults_t mode = qorv_get_withdefaults_enum(X(text));
        // "none" is recognised by its text, the other three by their enum value. Any further mode
        // the converter may know is refused, because it is not in this list.
        const bool ok = strcmp(text, "none") == 0 || mode == QORV_WITHDEF_REPORT_ALL ||
                        mode == QORV_WITHDEF_TRIM || mode == QORV_WITHDEF_EXPLICIT;
        if (!ok) {
            return rejected(
                "\nError: value must be 'none', 'report-all', 'trim', or 'explicit'\n");
        }
        // For "none" the constant is stored directly, whatever the converter returned for that
        // word.
        a.set_gs(&session_vars_t::withdefaults, strcmp(text, "none") == 0 ? QORV_WITHDEF_NONE : mode);
        return STATUS_OK;
    }
    if (name == "prompt-type") {
        const uint32_t type = help_cvt_str(X(text));
        if (type == 0) {
            return rejected("\nError: value must be 'brief', 'normal', or 'full'\n");
        }
        a.set_gs(&session_vars_t::prompt_type, type);
        return STATUS_OK;
    }
    if (name == "indent") {
        long num = 0;
        // A signed parse, so "-1" is read as a number and refused by the range test. Together with
        // the limit of 9 below, this keeps the int8_t cast in range.
        if (!parse_signed(text, &num) || num < 0 || num > UINT32_MAX) {
            return rejected("\nError: must be valid uint32 value\n");
        }
        if (num > 9) {
            return rejected("\nError: value must be a uint32 (0..9)\n");
        }
        a.set_gs(&session_vars_t::defindent, static_cast<int8_t>(num));
        return STATUS_OK;
    }
    if (name == "message-indent") {
        long num = 0;
        // Two steps give two messages: "200" is no int8 and stops here, while "-2" is a valid int8
        // and stops at the -1..9 test below.
        if (!parse_signed(text, &num) || num < INT8_MIN || num > INT8_MAX) {
            return rejected("\nError: must be valid int8 value\n");
        }
        if (num < -1 || num > 9) {
            return rejected("\nError: value must be a int8 (-1..9)\n");
        }
        const auto indent = static_cast<int8_t>(num);
        a.set_gs(&session_vars_t::message_indent, indent);
        // The value lives in three places: the settings blocks, the library, and the manager
        // session if there is one. The library's value is set for a per-session assignment too.
        qorv_set_message_indent(indent);
        ses_cb_t *scb = session_cb_get_scb(session_cb);
        if (scb != nullptr) {
            ses_set_message_indent(scb, indent);
        }
        return STATUS_OK;
    }
    if (name == "with-term-msg") {
        // The old program value is remembered so that the message appears on a real change alone.
        // A per-session assignment does not alter it and so logs nothing.
        const bool before = cfg.session_vars.with_term_msg;
        status_t res = set_boolean(&cfg.session_vars.with_term_msg,
                                   &session_cb->session_vars.with_term_msg, X(text), a.global);
        if (res == STATUS_OK && cfg.session_vars.with_term_msg != before) {
            log_info(cfg.session_vars.with_term_msg ? "\nEnabling <term-msg> handler\n"
                                                    : "\nDisabling <term-msg> handler\n");
        }
        return res;
    }
    if (name == "show-table-force") {
        const force_table_t force = get_force_table_enum(X(text));
        if (force == FORCE_TABLE_NONE) {
            return rejected("\nError: must be valid enum (off, skipped, width)\n");
        }
        server_cb->show_table_force = force;
        return STATUS_OK;
    }
    if (name == "show-table-max-colsize") {
        unsigned long num = 0;
        if (!parse_unsigned(text, ULONG_MAX, &num)) {
            return rejected("\nError: must be valid uint8 value\n");
        }
        // The upper end, 256, is one more than 8 bits can hold, so the value is stored through a
        // uint16_t cast.
        if (num < 12 || num > 256) {
            return rejected("\nError: value must be a uint8 (12..256)\n");
        }
        server_cb->show_table_max_colsize = static_cast<uint16_t>(num);
        return STATUS_OK;
    }
    // Reached by a name found in no table and no branch. The failure status keeps
    // handle_config_assign from storing the variable.
    log_error("\nError: got unknown parameter name '%s'", a.name);
    return STATUS_OPERATION_FAILED;
}

// Record fields that point at kept text: what a failed store puts back.
struct file_settings_t {
    // Plain pointers are enough for a snapshot: an assignment to these fields replaces the pointer
    // and does not free the old text.
    const xmlChar *aliases_file;
    const xmlChar *uservars_file;
    const xmlChar *test_suite_file;
    bool test_suite_file_default;
};

// Must be called before apply_setting, which overwrites these fields. A new setting held as kept
// text in the record needs a place here and in restore_file_settings.
file_settings_t save_file_settings(const cfgvars_t &cfg) {
    return {cfg.aliases_file, cfg.uservars_file, cfg.test_suite_file, cfg.test_suite_file_default};
}

// Puts back all four fields, whichever setting was assigned; those that were not touched simply
// get their own value again.
void restore_file_settings(cfgvars_t &cfg, const file_settings_t &saved) {
    cfg.aliases_file = saved.aliases_file;
    cfg.uservars_file = saved.uservars_file;
    cfg.test_suite_file = saved.test_suite_file;
    cfg.test_suite_file_default = saved.test_suite_file_default;
}

// Sticky: several changes to address or ports before anyone looks leave a single mark, which stays
// until it is cleared.
bool callhome_changed_flag = false;

}  // namespace

// Called by apply_setting for a real change of address or port, next to the restart flag in the
// control block.
void tessor_vars_mark_callhome_changed(void) { callhome_changed_flag = true; }
bool tessor_vars_callhome_changed(void) { return callhome_changed_flag; }
// Reading the mark does not reset it, so whoever has dealt with the change must call this, or the
// same change will be seen again.
void tessor_vars_clear_callhome_changed(void) { callhome_changed_flag = false; }

// Parses once, then writes up to two fields. 'global' governs the first pointer alone; a non-NULL
// session_field is written in either scope. A setting with a single field passes NULL for the
// session and true for the scope.
status_t set_boolean(bool *global_field, bool *session_field, const xmlChar *text, bool global) {
    bool value = false;
    if (qorv_is_true(text)) {
        // The text must be recognised as true or as false; anything else returns before a write,
        // so both fields keep their values.
        value = true;
    } else if (!qorv_is_false(text)) {
        log_error("\nError: value must be 'true' or 'false'\n");
        return STATUS_INVALID_VALUE;
    }
    if (global && global_field != nullptr) {
        *global_field = value;
    }
    if (session_field != nullptr) {
        *session_field = value;
    }
    return STATUS_OK;
}

// Decides whether a bare word is meant as a value of the named setting. Returns a new string value
// if it is, or NULL if the text should be read in some other way; no error is logged here.
val_value_t *tessor_vars_setting_word(const xmlChar *name, const xmlChar *text) {
    if (name == nullptr || text == nullptr) {
        return nullptr;
    }
    std::string word = C(text);
    const size_t first = word.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return nullptr;
    }
    // Trims both ends: "  json \n" loses its first two characters, then everything after the 'n',
    // leaving "json". The test above guarantees a non-blank character, so the second search can't
    // fail.
    word.erase(0, first);
    word.erase(word.find_last_not_of(" \t\r\n") + 1);
    if (word.find_first_of(" \t\r\n") != std::string::npos) {
        return nullptr;   // more than one word: a command with its parameters
    }
    // The setting's parameter of the same name declares its values.
    qorv_module_t *mod = get_tessor_mod();
    obj_template_t *parms = mod != nullptr ? qorv_find_object(mod, X("tessor")) : nullptr;
    obj_template_t *obj = parms != nullptr ? obj_find_child(parms, nullptr, name) : nullptr;
    if (obj == nullptr) {
        return nullptr;
    }
    const qorv_btype_t btyp = obj_get_basetype(obj);
    if (btyp != QORV_BT_ENUM && btyp != QORV_BT_IDREF && btyp != QORV_BT_BITS) {
        return nullptr;   // not a closed set of words: any text could be meant as a value
    }
    status_t res = STATUS_OK;
    // A trial conversion: the typed value serves to learn whether the word is allowed by the
    // definition and is freed at once. Afterwards the pointer is compared with NULL but not
    // followed.
    val_value_t *typed = val_make_simval_obj(obj, X(word.c_str()), &res);
    val_free_value(typed);
    if (typed == nullptr || res != STATUS_OK) {
        return nullptr;
    }
    res = STATUS_OK;
    // Made anew as a generic string, not returned with the enum type, because handle_config_assign
    // refuses a new value that is not a string.
    return val_make_simval_obj(val_get_gen_string_obj(), X(word.c_str()), &res);
}

// Sets one parameter in the program's stored connect values: an existing child is changed in
// place, a missing one is built from the input definition of the "connect" operation and added.
status_t set_connect_val(const xmlChar *name, const xmlChar *text) {
    if (name == nullptr || text == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    cfgvars_t *cfg = tessor_vars_get_cfgvars();
    val_value_t *child =
        cfg->connect_valset != nullptr ? val_find_child(cfg->connect_valset, nullptr, name) : nullptr;
    // Changing the child in place avoids a second child with the same name.
    if (child != nullptr) {
        status_t res = val_set_simval(child, text);
        if (res != STATUS_OK) {
            log_error("\nError: setting connect val '%s' failed (%s)\n", C(name),
                      get_error_string(res));
        }
        return res;
    }
    qorv_module_t *mod = get_tessor_mod();
    obj_template_t *rpc = mod != nullptr ? qorv_find_rpc(mod, X("connect")) : nullptr;
    obj_template_t *input = rpc != nullptr ? obj_get_input(rpc) : nullptr;
    obj_template_t *obj = input != nullptr ? obj_find_child(input, nullptr, name) : nullptr;
    // Each lookup step passes NULL along, so this one test covers a missing module, operation,
    // input or parameter.
    if (obj == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    status_t res = STATUS_OK;
    val_value_t *val = val_make_simval_obj(obj, text, &res);
    // A NULL value with a good status would slip past the next test, so it is turned into a memory
    // error.
    if (val == nullptr && res == STATUS_OK) {
        res = STATUS_INTERNAL_MEM;
    }
    if (res != STATUS_OK) {
        log_error("\nError: setting connect val '%s' failed (%s)\n", C(name),
                  get_error_string(res));
        val_free_value(val);
        return res;
    }
    // The container is created on first use, and after the new value has been converted, so bad
    // text does not leave an empty container behind.
    if (cfg->connect_valset == nullptr) {
        cfg->connect_valset = val_new_value();
        if (cfg->connect_valset == nullptr) {
            val_free_value(val);
            return STATUS_INTERNAL_MEM;
        }
        val_init_from_template(cfg->connect_valset, input);
    }
    // From here the value belongs to the container; the paths that free it have all returned
    // earlier.
    val_add_child(val, cfg->connect_valset);
    return STATUS_OK;
}

// Entry point of an assignment: get the text, apply the setting, then store the variable. It takes
// over 'newval', which is freed on the failure paths before the store, so a caller must not use it
// afterwards. 'newvalstr' is used when 'newval' is NULL and stays the caller's.
status_t handle_config_assign(server_cb_t *server_cb, session_cb_t *session_cb,
                              val_value_t *configval, val_value_t *newval,
                              const xmlChar *newvalstr) {
    if (server_cb == nullptr || session_cb == nullptr || configval == nullptr) {
        log_error("\nError: INTERNAL in file '%s', function '%s', line %d (%s)", __FILE__,
                  __func__, __LINE__,
                  server_cb == nullptr ? "server_cb" : session_cb == nullptr ? "session_cb"
                                                                             : "configval");
        val_free_value(newval);
        return STATUS_INTERNAL_PTR;
    }
    const char *text = nullptr;
    if (newval != nullptr) {
        // The type definition decides when there is one; a value without it is judged by its base
        // type.
        const bool is_string = val_typdef(newval) != nullptr ? typ_is_string(val_typdef(newval))
                                                         : newval->btyp == QORV_BT_STRING;
        if (!is_string) {
            val_free_value(newval);
            return STATUS_WRONG_DATA_TYPE;
        }
        if (val_get_str(newval) == nullptr) {
            val_free_value(newval);
            return STATUS_INVALID_VALUE;
        }
        // Borrowed from 'newval', which therefore must stay alive until apply_setting has
        // returned.
        text = C(val_get_str(newval));
    } else if (newvalstr != nullptr) {
        text = C(newvalstr);
    } else {
        log_error("\nError: NULL value in config assignment\n");
        return STATUS_INVALID_VALUE;
    }

    cfgvars_t *cfg = tessor_vars_get_cfgvars();
    // An assignment is global when made in the default session, or in any session while
    // use-session-vars is off. Turning that setting on takes effect with the next assignment,
    // since the scope is fixed here.
    assign_t assign = {server_cb, session_cb, cfg, C(val_name(configval)), text,
                       session_cb->is_default || !cfg->use_session_vars};
    const file_settings_t saved = save_file_settings(*cfg);
    // Applied before storing, so text that a check refuses doesn't reach the variable, and the
    // variable goes on showing its old value.
    status_t res = apply_setting(assign);
    if (res != STATUS_OK) {
        val_free_value(newval);
        return res;
    }

    // Storing replaces (frees) 'configval': keep the name. The stored value carries the
    // variable's name, so the next assignment finds its setting by it.
    const std::string varname = C(val_name(configval));
    if (newval != nullptr) {
        res = val_set_name(newval, X(varname.c_str()));
        if (res == STATUS_OK) {
            // Hands 'newval' itself to the variable store without a copy, so it is not freed or
            // read below this call.
            res = var_set_move(server_cb->runstack_context, X(varname.c_str()),
                               static_cast<uint32_t>(varname.size()), VAR_TYP_CONFIG, newval);
        } else {
            val_free_value(newval);
        }
    } else {
        // No value object was given, so the store builds one from the caller's string.
        res = var_set_from_string(server_cb->runstack_context, X(varname.c_str()), VAR_TYP_CONFIG,
                                  newvalstr);
    }
    if (res != STATUS_OK) {
        // The variable keeps its old text, so the file names it shows stay true.
        restore_file_settings(*cfg, saved);
        log_error("\nError: set result for '%s' failed (%s)\n", varname.c_str(),
                  get_error_string(res));
        return res;
    }
    log_info("\nSystem variable set\n");
    return STATUS_OK;
}
