// The engine core: start-up and shutdown, the process-wide state and its accessors,
// the trace-id counter and the terminal probe.

#include "pemb/tessor.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include <libtecla.h>

#include "mgr/mgr.h"
#include "mgr/mgr_http.h"
#include "pemb/api_vudevir.h"
#include "pemb/tessor_alias.h"
#include "pemb/tessor_callhome.h"
#include "pemb/tessor_cli_util.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_gl.h"
#include "pemb/tessor_history.h"
#include "pemb/tessor_collector.h"
#include "pemb/tessor_config.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_devices.h"
#include "pemb/tessor_edit_out.h"
#include "pemb/tessor_event_handlers.h"
#include "pemb/tessor_http.h"
#include "pemb/tessor_libshow.h"
#include "pemb/tessor_notif.h"
#include "pemb/tessor_passwd.h"
#include "pemb/tessor_pipe.h"
#include "pemb/tessor_register_rsp.h"
#include "pemb/tessor_schema_servers.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_timer.h"
#include "pemb/tessor_hostkey.h"
#include "pemb/tessor_sessions.h"
#include "pemb/tessor_show_extern.h"
#include "pemb/tessor_sm.h"
#include "pemb/tessor_tab.h"
#include "pemb/tessor_term.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_users.h"
#include "pemb/tessor_uservars.h"
#include "pemb/tessor_ut_run.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_subscribe.h"
#include "pemb/tessor_vars.h"
#include "pemb/tessor_yangmap.h"
#include "pemb/tessor_zmq.h"
#include "qorv/help.h"
#include "qorv/log.h"
#include "qorv/qorv.h"
#include "qorv/qorv_core.h"
#include "qorv/qorvmod.h"
#include "qorv/val_dump.h"
#include "status/status.h"

// The start-up script and command run once per process (the command-line handler
// reads and sets them).
bool runscriptdone = false;
bool runcommanddone = false;

namespace {

// All zero before start-up; start-up is the only writer unless noted.
qorv_module_t *tessor_mod = nullptr;
qorv_module_t *netconf_mod = nullptr;
qorv_module_t *test_suite_mod = nullptr;
// Owned here: tessor_vars_process_cli_input fills it during start-up, load_cli_modules and the
// command set-up read it, and tessor_cleanup frees it. get_mgr_cli_valset hands out a borrowed
// pointer, null before the command line is parsed and after clean-up.
val_value_t *mgr_cli_valset = nullptr;
// These queue heads are not usable as lists until ensure_queues has run, so code that touches one
// calls it first or goes through an accessor that does.
dlq_hdrT mgrloadQ;
dlq_hdrT modlibQ;
dlq_hdrT modcacheQ;
dlq_hdrT modsavedcacheQ;
dlq_hdrT aliasQ;
// Queues are usable (and empty) before any start-up, so a clean-up without one is safe.
bool queues_ready = false;
// The program's temporary folder, made in start-up step 19 and given back by tessor_cleanup. It is
// null in between runs and when start-up ended before that step.
qorv_temp_progcb_t_ *temp_progcb = nullptr;
bool library_mode = false;
bool client_gw_mode = false;
// True only when tessor_init reached its end with STATUS_OK. tessor_cleanup writes the per-user
// files only then, so a start-up that stopped half way cannot replace them with partly loaded
// data.
bool init_done = false;
// Set only after tessor_ut_load returned STATUS_OK. Without it tessor_cleanup does not write the
// test-suite file, even when the tests are flagged as changed.
bool testsuite_file_opened = false;
bool connect_all_in_progress = false;
// The last id handed out, 0 when none has been. allocate_trace_id steps it before returning, so
// the first id after start-up is 1.
uint32_t global_trace_id = 0;
// The command templates from here to return_obj are borrowed from the tessor module.
// find_config_mode_rpcs sets them, and they are cleared at clean-up because they do not outlive
// the module registry.
obj_template_t *do_obj = nullptr;
obj_template_t *config_commit_obj = nullptr;
obj_template_t *config_gotop_obj = nullptr;
obj_template_t *enable_password_obj = nullptr;
obj_template_t *no_obj = nullptr;
obj_template_t *apply_obj = nullptr;
obj_template_t *exit_obj = nullptr;
obj_template_t *return_obj = nullptr;

// SIGTERM and SIGHUP end the program as the break key does in its default mode: the
// handler only asks the loop to stop, and the normal exit path then saves the history
// and the per-user files and removes the program's temporary folder. A signal the parent
// had us ignore (nohup) stays ignored; a host that embeds the library keeps its own.
// The handler restarts no system call: whatever the program waits on (a read, an open
// of a FIFO whose writer never comes) fails at once, and the loop then ends.
constexpr int kExitSignals[] = {SIGTERM, SIGHUP};
// Runs parallel to kExitSignals: entry i says whether our handler was really installed for signal
// i, so that removal touches only those.
bool exit_signal_set[std::size(kExitSignals)] = {};

// The signal that ended the program, and whether a command was under way then (not
// only the wait for the user's next line).
volatile sig_atomic_t ending_signal = 0;
// Written from the signal handler, hence the volatile sig_atomic_t type. It is set together with
// the first ending_signal and then left alone, so it describes the moment the first signal came.
volatile sig_atomic_t ending_busy = 0;

void exit_signal_handler(int signo) { tessor_note_ending_signal(signo); }

// Installs the handler for each exit signal or takes it away again. Both directions can be called
// repeatedly: a second install finds a disposition other than the default and skips it, and a
// second removal finds the flag already cleared.
void install_exit_signals(bool install) {
    for (size_t i = 0; i < std::size(kExitSignals); ++i) {
        // Zeroed, so sa_flags carries no SA_RESTART. That is what makes a blocked read or open
        // return with EINTR instead of resuming.
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        if (install) {
            struct sigaction old {};
            // The first call only asks for the current disposition. Anything other than SIG_DFL,
            // such as SIG_IGN inherited from nohup or a handler the host installed, is left in
            // place and its flag stays false.
            if (sigaction(kExitSignals[i], nullptr, &old) != 0 || old.sa_handler != SIG_DFL) {
                continue;
            }
            sa.sa_handler = exit_signal_handler;
            exit_signal_set[i] = sigaction(kExitSignals[i], &sa, nullptr) == 0;
        } else if (exit_signal_set[i]) {
            // The handler was installed only over SIG_DFL, so going back to SIG_DFL restores
            // exactly what was there.
            sa.sa_handler = SIG_DFL;
            (void)sigaction(kExitSignals[i], &sa, nullptr);
            exit_signal_set[i] = false;
        }
    }
}

// The size set_term_dims falls back to when the terminal gives no usable answer.
constexpr uint32_t kDefaultTermLines = 24;
constexpr uint32_t kDefaultTermColumns = 80;
// One more than the longest line taken, so that a longer one is seen and refused.
constexpr int kMaxLineLen = TESSOR_LINE_BUFF_SIZE;
constexpr size_t kHistoryBytes = 5000;
constexpr unsigned long kTimeoutNsec = 10000000;  // 10 ms
constexpr uint32_t kVersionBuffLen = 196;

const char *kGuiRoot = "~/.config/Harvane/quib-atelier";
// This and the three names below appear only in the error messages of start-up steps 11 and 12.
// The folders themselves are chosen by the qorvmod set-up calls, so changing a text here moves
// nothing.
const char *kCacheDir = "~/.velorin/.tessor_cache";
const char *kGuiCacheDir = "~/.config/Harvane/quib-atelier/.tessor_cache";
const char *kYanglibDir = "~/.velorin/.yanglib_cache";
const char *kGuiYanglibDir = "~/.config/Harvane/quib-atelier/.yanglib_cache";

// Lets a possibly null string go to a "%s" format. The result is borrowed from one of the two
// arguments and must not be freed.
const char *text_or(const xmlChar *text, const char *fallback) {
    return text != nullptr ? C(text) : fallback;
}

// Creates the queue heads once per process. The flag is not cleared at clean-up, so a second
// start-up keeps the heads as they are and depends on the previous clean-up having emptied them.
void ensure_queues() {
    if (!queues_ready) {
        dlq_createSQue(&mgrloadQ);
        dlq_createSQue(&modlibQ);
        dlq_createSQue(&modcacheQ);
        dlq_createSQue(&modsavedcacheQ);
        dlq_createSQue(&aliasQ);
        queues_ready = true;
    }
}

// The deviation modules named on the command line, kept only through start-up.
struct DeviationQueue {
    dlq_hdrT que;
    DeviationQueue() { dlq_createSQue(&que); }
    // The destructor frees the saved deviations on each early return of tessor_init, so the
    // failure paths there need no clean-up call of their own.
    ~DeviationQueue() { qorv_clean_save_deviationsQ(&que); }
};

// Base modules: a missing one of the first five ends start-up, the others are logged.
status_t load_base_modules() {
    struct base_t {
        const char *name;
        qorv_module_t **store;
        bool fatal;
    };
    // A shared place to put the handle of modules that only have to be loaded; its value is never
    // read.
    qorv_module_t *ignored = nullptr;
    const base_t bases[] = {
        {"quib-netconf", &netconf_mod, true},
        {"tessor", &tessor_mod, true},
        {"ietf-netconf-monitoring", &ignored, true},
        {"harvane-test", &test_suite_mod, true},
        {"notifications", &ignored, true},
        {"nc-notifications", &ignored, false},
        {"ietf-netconf-notifications", &ignored, false},
        {"harvane-attrs", &ignored, false},
        {"yang-attributes", &ignored, false},
    };
    // Loads in table order and stops at the first fatal failure, so later entries are then not
    // tried. For example, a failure of "harvane-test" returns its status at once, while one of
    // "harvane-attrs" is logged and the loop moves on to "yang-attributes".
    for (const base_t &base : bases) {
        // A local result, copied to the store only on success, so a failed optional load cannot
        // overwrite an earlier handle.
        qorv_module_t *mod = nullptr;
        status_t res = qorvmod_load_module(X(base.name), nullptr, nullptr, &mod);
        if (res != STATUS_OK) {
            if (base.fatal) {
                return res;
            }
            log_error("\nError: continuing init without finding %s module\n", base.name);
            continue;
        }
        *base.store = mod;
    }
    return STATUS_OK;
}

// Deviations first; the first failure skips the rest of them and every module.
void load_cli_modules(val_value_t *valset, dlq_hdrT *devQ) {
    const xmlChar *mod_name = X("tessor");
    // Walks the values given for the repeated "deviation" parameter. They go first because the
    // saved deviations in devQ are passed to each module load below.
    for (val_value_t *val = val_find_child(valset, mod_name, X("deviation")); val != nullptr;
         val = val_next_child_same(val)) {
        // A value that failed its own parsing, or that has no string, is passed over without
        // ending the loop.
        if (val->res != STATUS_OK || val_get_str(val) == nullptr) {
            continue;
        }
        status_t res = qorvmod_load_deviation(val_get_str(val), devQ);
        if (res != STATUS_OK) {
            log_error("\n load deviation failed (%s)", get_error_string(res));
            // The failure is logged but not returned, as the method has no result: tessor_init
            // goes on without the remaining requested modules.
            return;
        }
        log_info("\n load OK");
    }
    for (val_value_t *val = val_find_child(valset, mod_name, X("module")); val != nullptr;
         val = val_next_child_same(val)) {
        if (val->res != STATUS_OK || val_get_str(val) == nullptr) {
            continue;
        }
        log_info("\ntessor: Loading requested module %s", C(val_get_str(val)));
        // name@revision: the value is cut at the "@" in place.
        auto *text = const_cast<xmlChar *>(val_get_str(val));
        // Stays null when the value holds no "@", which asks for the module without naming a
        // revision.
        const xmlChar *revision = nullptr;
        // With the value "foo@2020-01-31" the "@" becomes a terminator, so text reads "foo" and
        // revision points at "2020-01-31" in the same buffer. The value in the parameter set keeps
        // only "foo" afterwards, which is why the full text is logged before the cut.
        if (xmlChar *at = reinterpret_cast<xmlChar *>(strchr(reinterpret_cast<char *>(text), '@'))) {
            *at = 0;
            revision = at + 1;
        }
        qorv_module_t *mod = nullptr;
        status_t res = qorvmod_load_module(text, revision, devQ, &mod);
        if (res != STATUS_OK) {
            log_error("\n load module failed (%s)", get_error_string(res));
            return;
        }
        log_info("\n load OK");
    }
}

// libtecla 1.6.3 crashes inside gl_get_line when an inactivity callback is installed
// and the terminal is "dumb" (a read of a terminal string it never set). The console's
// layer keeps the callback off on such a terminal, and the command lines typed there are
// read by the engine's own reader, which serves the sessions while it waits.
status_t install_inactivity_callback(server_cb_t *server_cb) {
    const char *term = getenv("TERM");
    // This test only writes a debug line; the call below is made for each kind of terminal, and
    // the console layer decides what to do with it.
    if (term != nullptr && strcmp(term, "dumb") == 0) {
        log_debug("\nNo line editor inactivity callback on a dumb terminal");
    }
    // Asks for get_line_timeout after 0 seconds plus 10,000,000 nanoseconds without input.
    // Sessions are served from that callback while the editor waits for a key. setup_line_editor
    // calls this first, and tessor_init calls it once more after the banner.
    if (pemb_gl_inactivity_timeout(server_cb->cli_gl, get_line_timeout, server_cb, 0,
                                   kTimeoutNsec) != 0) {
        log_error("\nError: cannot set GL inactivity timeout\n");
        return STATUS_OPERATION_FAILED;
    }
    return STATUS_OK;
}

// The line editor of the default block, with its callbacks and the user's history.
status_t setup_line_editor(server_cb_t *server_cb) {
    // The editor is stored in the server block at once. The failure returns below do not free it;
    // it stays with the block, which tessor_cleanup destroys.
    server_cb->cli_gl = new_GetLine(kMaxLineLen, kHistoryBytes);
    if (server_cb->cli_gl == nullptr) {
        log_error("\nError: cannot allocate a new GL\n");
        return STATUS_OPERATION_FAILED;
    }
    // The completion state lives inside the server block, so the block has to outlive the editor
    // that holds its address.
    if (gl_customize_completion(server_cb->cli_gl, &server_cb->completion_state,
                                tessor_tab_callback) != 0) {
        log_error("\nError: cannot set GL tab completion\n");
        return STATUS_OPERATION_FAILED;
    }
    status_t res = install_inactivity_callback(server_cb);
    if (res != STATUS_OK) {
        return res;
    }
    res = register_help_action(server_cb);
    // Two cases leave here: a failed key binding returns its error, and a user without automatic
    // history returns STATUS_OK with history_loaded untouched.
    if (res != STATUS_OK || !server_cb->autohistory) {
        return res;
    }
    status_t expand_res = STATUS_OK;
    // The expanded name is heap memory owned by this method, so each return below frees it first.
    xmlChar *full = qorv_get_source(server_cb->history_filename, &expand_res);
    if (full == nullptr || expand_res != STATUS_OK) {
        // A null name with a good status would look like success to the caller, so it is turned
        // into a memory error.
        if (expand_res == STATUS_OK) {
            expand_res = STATUS_INTERNAL_MEM;
        }
        log_error("\nError: cannot access history file '%s' (%s)\n",
                  text_or(server_cb->history_filename, ""), get_error_string(expand_res));
        free(full);
        return expand_res;
    }
    // libtecla expands "~" itself, but the expanded name is what the per-user file
    // bookkeeping compares.
    res = tessor_history_load(server_cb->cli_gl, full);
    // Only this status means the history itself was not loaded. Any other error concerns the
    // file's modification time: the history is in the editor, so the method goes on to set
    // history_loaded, yet still returns the error, and tessor_init stops on it.
    if (res == STATUS_OPERATION_FAILED) {
        log_error("\nError: cannot load command line history buffer\n");
        free(full);
        return res;
    }
    // From here on the editor holds the user's history, so saving it at exit loses
    // nothing; after a failed load it must not replace the file.
    server_cb->history_loaded = true;
    if (res != STATUS_OK) {
        log_error("\nError: cannot update history file mtime '%s' (%s)\n", C(full),
                  get_error_string(res));
    }
    free(full);
    return res;
}

// Per-user files of the default block (not in program mode 3).
void load_user_files(server_cb_t *server_cb, status_t *fatal) {
    cfgvars_t *cfg = tessor_vars_get_cfgvars();
    // Tells whether a file name is the user's own choice. A null name or either default name gives
    // false, and a different name gives true; the answer goes to the loader as its last argument.
    auto differs = [](const xmlChar *file, const char *def_normal, const char *def_gui) {
        return file != nullptr && xml_strcmp(file, X(def_normal)) != 0 &&
               xml_strcmp(file, X(def_gui)) != 0;
    };
    // Aliases are the one kind of file whose loading can end start-up, through the fatal argument.
    // The user variables and the profiles below only log their errors.
    if (cfg->autoaliases && !server_cb->no_aliases) {
        status_t res = load_aliases(server_cb, server_cb->cur_session_cb, cfg->aliases_file,
                                    differs(cfg->aliases_file, TESSOR_DEF_ALIASES_FILE,
                                            TESSOR_GUI_ALIASES_FILE));
        // Bad lines were reported and the good ones kept: start-up goes on.
        if (res != STATUS_OK && res != STATUS_INVALID_VALUE) {
            *fatal = res;
            return;
        }
    }
    if (cfg->autouservars) {
        status_t res = load_uservars(server_cb, cfg->uservars_file,
                                     differs(cfg->uservars_file, TESSOR_DEF_USERVARS_FILE,
                                             TESSOR_GUI_USERVARS_FILE));
        if (res != STATUS_OK) {
            log_error("\nError: load uservars file failed (%s)\n", get_error_string(res));
        }
    }
    using loader_t = status_t (*)(server_cb_t *, const xmlChar *, bool);
    // One row per profile file: whether to load it, the loader, the configured name (possibly
    // null) and the message for a failure, whose single "%s" takes the error text.
    struct profile_t {
        bool autoload;
        loader_t loader;
        const xmlChar *file;
        const char *errfmt;
    };
    const profile_t profiles[] = {
        {cfg->autoeventhandlers, load_event_handlers, server_cb->event_handlers_file,
         "\nError: load configured eventhandlers file failed (%s) \n"},
        {cfg->autousers, load_users, server_cb->users_file,
         "\nError: load configured users file failed (%s) \n"},
        {cfg->autodevices, load_devices, server_cb->devices_file,
         "\nError: load configured devices file failed (%s) \n"},
        {cfg->autoschemaservers, load_schema_servers, server_cb->schema_servers_file,
         "\nError: load configured schema-server file failed (%s) \n"},
        {cfg->autosessions, load_sessions, server_cb->sessions_file,
         "\nError: load configured sessions file failed (%s) \n"},
    };
    for (const profile_t &profile : profiles) {
        if (!profile.autoload) {
            continue;
        }
        // A configured file name doubles as the loader's last argument: null gives false, a name
        // gives true.
        status_t res = profile.loader(server_cb, profile.file, profile.file != nullptr);
        // STATUS_CANCELED passes without a message, like success. Other errors are logged and the
        // next profile is still tried.
        if (res != STATUS_OK && res != STATUS_CANCELED) {
            log_error(profile.errfmt, get_error_string(res));
        }
    }
    if (cfg->autotest) {
        // A default test-suite file that cannot be loaded is passed over without a word, since
        // many users have none; a file the user named is reported.
        const bool named = !cfg->test_suite_file_default;
        status_t res = tessor_ut_load(server_cb, cfg->test_suite_file, named);
        if (res == STATUS_OK) {
            testsuite_file_opened = true;
        } else if (named) {
            log_error("\nError: load test-suite file failed (%s) \n", get_error_string(res));
        }
    }
}

// Looks up the commands that configuration mode needs and keeps their templates for the accessors.
// It needs tessor_mod, so it can run only after load_base_modules. The first missing command ends
// start-up, leaving the later pointers null.
status_t find_config_mode_rpcs() {
    struct rpc_t {
        const char *name;
        // Used only in the error text. It differs from the looked-up name in one row: the command
        // "gotop" is reported as "config-gotop".
        const char *label;
        obj_template_t **store;
    };
    const rpc_t rpcs[] = {
        {"do", "do", &do_obj},
        {"config-commit", "config-commit", &config_commit_obj},
        {"gotop", "config-gotop", &config_gotop_obj},
        {"enable-password", "enable-password", &enable_password_obj},
        {"no", "no", &no_obj},
        {"apply", "apply", &apply_obj},
        {"exit", "exit", &exit_obj},
        {"return", "return", &return_obj},
    };
    for (const rpc_t &rpc : rpcs) {
        *rpc.store = qorv_find_rpc(tessor_mod, X(rpc.name));
        if (*rpc.store == nullptr) {
            log_error("\nError: '%s' object not found in tessor YANG module", rpc.label);
            return STATUS_DEFINITION_NOT_FOUND;
        }
    }
    return STATUS_OK;
}

// Where the user manual is: the installed copy for an installed library, the source
// tree's copy for a library run from its build tree (the installed one may be missing or
// older there).
std::string manual_path() {
    Dl_info info{};
    std::string lib;
    // The address of a function in this very file makes dladdr name the binary that holds the
    // engine, whichever program loaded it.
    if (dladdr(reinterpret_cast<void *>(&tessor_init), &info) != 0 && info.dli_fname != nullptr) {
        // Resolves symbolic links so that the comparison below sees the real folder. The result is
        // allocated by realpath and freed after the copy; if it fails, the loader's own name is
        // used.
        char *real = realpath(info.dli_fname, nullptr);
        lib = real != nullptr ? real : info.dli_fname;
        free(real);
    }
    // The closing slash keeps a sibling folder from matching: with "/usr/lib" as the install
    // folder, "/usr/lib64/x.so" does not start with "/usr/lib/".
    const std::string libdir = std::string(TESSOR_INSTALL_LIBDIR) + "/";
    // An unknown library path counts as installed, so the result is then the installed manual.
    const bool installed = lib.empty() || lib.compare(0, libdir.size(), libdir) == 0;
    struct stat st = {};
    // The source copy is chosen only if it exists at this moment; otherwise the installed path is
    // returned without a check.
    if (!installed && stat(TESSOR_SOURCE_MANUAL_PATH, &st) == 0) {
        return TESSOR_SOURCE_MANUAL_PATH;
    }
    return TESSOR_MANUAL_PATH;
}

// Prints through log_write by default. In an interactive run with an open log, the version goes to
// the log and the rest to standard output, which is why the output function is held in a variable.
void print_banner(program_mode_t mode) {
    xmlChar version[kVersionBuffLen] = {0};
    qorv_get_full_version(version, sizeof version);
    const char *progname = text_or(qorv_get_progname(), "tessor");
    const bool interactive = interactive_mode();
    using writer_t = void (*)(const char *, ...);
    writer_t out = log_write;
    if (interactive && log_is_open()) {
        log_write("\n  %s version %s\n\n", progname, C(version));
        out = log_stdout;
    }
    // False exactly when the version was already written to the log above, so it is not shown a
    // second time.
    const bool show_version = !(interactive && log_is_open());
    if (mode == PROG_MODE_SHELL || mode == PROG_MODE_CONTROLLER) {
        if (log_get_system_log_level() > LOG_LEVEL_INFO + 1 && show_version) {
            out("\n  %s version %s", progname, C(version));
            out("\n  ");
            mgr_print_libssh2_version(!interactive);
        }
        return;
    }
    // A run on piped input or output (no line editing) shows the banner only when asked
    // for with a debug log level, as the shell and the controller do: its output is the
    // commands' own.
    if (!pemb_gl_on_terminal(nullptr) && log_get_system_log_level() < LOG_LEVEL_DEBUG) {
        return;
    }
    if (log_get_system_log_level() > LOG_LEVEL_WARN && show_version) {
        out("\n  %s version %s", progname, C(version));
        out("\n  ");
        mgr_print_libssh2_version(!interactive);
    }
    out("\n\n  ");
    out("Copyright (c) the Velorin authors.");
    out("  ");
    out("Distributed under the terms of its licence; see the documentation.");
    // The help text below is about typing at a prompt, so a run without one ends after the licence
    // line.
    if (!interactive) {
        return;
    }
    out("\n  Online user manual:");
    out("\n  %s", manual_path().c_str());
    out("\n\n  Type 'help' or 'help <command-name>' to get started");
    out("\n  Use the <tab> key for command and value completion");
    out("\n  Use the <enter> key to accept the default value ");
    out("in brackets");
    out("\n\n  These escape sequences are available ");
    out("when filling parameter values:");
    out("\n\n\t?\thelp");
    out("\n\t??\tfull help");
    out("\n\t?s\tskip current parameter");
    out("\n\t?se\tskip rest of optional parameters");
    out("\n\t?c\tcancel current command");
    out("\n\n  These assignment statements are available ");
    out("when entering commands:");
    out("\n\n\t$<varname> = <expr>\tLocal user variable assignment");
    out("\n\t$$<varname> = <expr>\tGlobal user variable assignment");
    out("\n\t@<filespec> = <expr>\tFile assignment\n");
}

}  // namespace

/* ==== start-up ==== */

status_t tessor_init(int argc, char *argv[], program_mode_t program_mode, bool *quick_exit,
                     bool library_mode_arg, log_debug_t log_level, bool *return_status) {
    // Checked before anything else because the flag is written on the way in; return_status, by
    // contrast, may be null.
    if (quick_exit == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    // 1: a host starting the engine without the C++ object gets an empty one
    quib::VudeVIR::_initFromC();
    *quick_exit = false;
    if (return_status != nullptr) {
        *return_status = false;
    }
    // 2
    log_init();
    log_set_debug_app(true);
    // Declared here so that it covers the returns that follow. Step 33 fills it, and it is emptied
    // explicitly once the commands are initialised.
    DeviationQueue savedevQ;
    tessor_mod = nullptr;
    netconf_mod = nullptr;
    test_suite_mod = nullptr;
    mgr_cli_valset = nullptr;
    runscriptdone = false;
    runcommanddone = false;
    temp_progcb = nullptr;
    ensure_queues();
    library_mode = library_mode_arg;
    client_gw_mode = false;
    init_done = false;
    // 3
    bool gui = false;
    // The GUI and the gateway run as clients with a flag beside them. A GUI start becomes
    // PROG_MODE_CLIENT with gui true, so the later mode tests need to know only the client, the
    // shell and the controller.
    if (program_mode == PROG_MODE_GUI) {
        program_mode = PROG_MODE_CLIENT;
        gui = true;
    } else if (program_mode == PROG_MODE_GATEWAY) {
        program_mode = PROG_MODE_CLIENT;
        client_gw_mode = true;
    }
    // The controller reads no lines: it gets no stdin handler, no line editor and none of the
    // per-user files further down.
    const bool controller = (program_mode == PROG_MODE_CONTROLLER);
    // 4
    // Library mode reads no terminal: it counts as batch mode.
    tessor_vars_init(program_mode, library_mode, gui);
    // 5
    reset_tessor_file_bookkeeping();
    connect_all_in_progress = false;
    global_trace_id = 0;
    do_obj = config_commit_obj = config_gotop_obj = enable_password_obj = nullptr;
    no_obj = apply_obj = exit_obj = return_obj = nullptr;
    testsuite_file_opened = false;
    // 6
    showlib_init();
    // Takes only the character handling from the user's environment. Other categories, such as
    // number formatting, are left as they were.
    setlocale(LC_CTYPE, "");
    // 7
    status_t res = qorv_init(controller, log_level, argc, argv);
    // Asked before the result is examined, so a caller learns of the request even when qorv_init
    // failed. It is asked again after step 25, when the whole command line has been read.
    if (return_status != nullptr && qorv_use_return_status()) {
        *return_status = true;
    }
    if (res != STATUS_OK) {
        return res;
    }
    // 8
    qorv_set_tessor_running();
    tessor_notif_init();
    res = autoconfig_init();
    if (res != STATUS_OK) {
        log_error("\nError: autoconfig module init failed\n");
        return res;
    }
    (void)script_event_notif_init();
    // 9
    res = gui ? qorvmod_setup_quibdir_force(X(kGuiRoot)) : qorvmod_setup_quibdir();
    if (res != STATUS_OK) {
        log_error("\nError: could not setup quib dir '%s'\n",
                  gui ? kGuiRoot : text_or(qorvmod_get_quibdir(), "~/.velorin"));
        return res;
    }
    // Borrowed text, used only in the error messages of steps 10 and 13.
    const char *quibdir = text_or(qorvmod_get_quibdir(), "");
    // 10
    res = qorvmod_setup_tempdir();
    if (res != STATUS_OK) {
        log_error("\nError: could not setup temp dir '%s/tmp'\n", quibdir);
        return res;
    }
    // A client killed in a save or while running leaves these behind for ever otherwise.
    clean_stale_tessor_files();
    // 11
    res = qorvmod_setup_modcache_dir();
    if (res != STATUS_OK) {
        log_error("\nError: could not setup cache '%s' (%s)\n", gui ? kGuiCacheDir : kCacheDir,
                  get_error_string(res));
        return res;
    }
    // 12
    res = qorvmod_setup_yanglib_cache_dir();
    if (res != STATUS_OK) {
        log_error("\nError: could not setup yanglib cache '%s' (%s)\n",
                  gui ? kGuiYanglibDir : kYanglibDir, get_error_string(res));
        return res;
    }
    // 13
    res = qorvmod_setup_recordtest_dir();
    if (res != STATUS_OK) {
        log_error("\nError: could not setup recordtest dir '%s/recordtest'\n", quibdir);
        return res;
    }
    // 14
    log_debug2("\ntessor: Loading Velorin CLI Parameters");
    // 15
    res = load_base_modules();
    if (res != STATUS_OK) {
        return res;
    }
    // 16
    res = mgr_init();
    // A chain in which each step runs only if the one before it succeeded; the single test below
    // then returns the first error.
    if (res == STATUS_OK) {
        res = tessor_pipe_init();
    }
    if (res == STATUS_OK) {
        res = yangmap_init();
    }
    if (res != STATUS_OK) {
        return res;
    }
    // 17
    mgr_not_set_callback_fn(tessor_notification_handler);
    mgr_http_set_stream_end_fn(pemb_subscribe_stream_ended);
    // 18
    obj_template_t *connect_rpc = qorv_find_rpc(tessor_mod, X("connect"));
    // The input part of the "connect" command serves as the template for the connection
    // parameters. Step 42 looks for a "server" value in the set built from it to decide whether to
    // connect at start-up.
    obj_template_t *connect_input =
        connect_rpc != nullptr ? obj_find_child(connect_rpc, nullptr, X("input")) : nullptr;
    if (connect_input == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    cfgvars_t *cfg = tessor_vars_get_cfgvars();
    cfg->connect_valset = val_new_value();
    if (cfg->connect_valset == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    val_init_from_template(cfg->connect_valset, connect_input);
    // 19
    temp_progcb = qorvmod_new_program_tempdir(&res);
    // Either sign of failure ends start-up. A null folder with a good status is reported as a
    // memory error, so that the caller cannot take it for success.
    if (temp_progcb == nullptr || res != STATUS_OK) {
        return res != STATUS_OK ? res : static_cast<status_t>(STATUS_INTERNAL_MEM);
    }
    // 20
    mgr_io_set_session_handler(tessor_session_handler);
    if (!controller) {
        mgr_io_set_stdin_handler(tessor_stdin_handler);
    }
    mgr_set_ses_closed_handler(tessor_session_closed_handler);
    mgr_set_ses_closed_handler_cleanup(tessor_session_closed_handler_cleanup);
    mgr_ses_set_state_fn(tessor_session_state_hook);
    tessor_hostkey_init(true);
    // 21
    res = load_extern_showlib_code();
    if (res != STATUS_OK) {
        return res;
    }
    // 22
    quib::Token token = create_server_cb(X("default"), gui);
    if (token.isNull()) {
        return STATUS_INTERNAL_MEM;
    }
    // The default is remembered by its token, not its address, and get_default_server_cb resolves
    // it on each call. This must come before that call.
    set_default_server_cb_id(token);
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) {
        return STATUS_NOT_FOUND;
    }
    // 23
    res = call_pemb_show_extern_init();
    if (res == STATUS_OK) {
        res = call_pemb_rsp_register_init();
    }
    if (res != STATUS_OK) {
        return res;
    }
    tessor_vars_init_getvar_cb();
    // 24
    session_cb_t *session_cb = new_session_cb(server_cb, nullptr);
    if (session_cb == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    session_cb->is_default = true;
    // Queued at once, so from here the session belongs to the server block and a later failed step
    // needs no separate release. tessor_cleanup walks the same queue to end configuration mode.
    dlq_enque(session_cb, &server_cb->session_cbQ);
    server_cb->cur_session_cb = session_cb;
    // 25
    res = tessor_vars_process_cli_input(server_cb, argc, argv, &mgr_cli_valset);
    if (res != STATUS_OK) {
        return res;
    }
    val_dump_cli_valset(mgr_cli_valset, qorv_get_progname());
    // The second time of asking: the command line handled just above may have switched the option
    // on since step 7.
    if (return_status != nullptr && qorv_use_return_status()) {
        *return_status = true;
    }
    // 26
    if (library_mode && program_mode == PROG_MODE_CLIENT) {
        qorv_enable_bestmatch();
    }
    res = qorv_set_bestmatch();
    if (res != STATUS_OK) {
        return res;
    }
    // 27
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG3 && cfg->session_vars.message_indent <= 0) {
        log_debug4("\nForcing message-indent from %d to 1",
                   static_cast<int>(cfg->session_vars.message_indent));
        cfg->session_vars.message_indent = 1;
    }
    // 28
    if (cfg->versionmode_requested || cfg->helpmode_requested) {
        // A version or help request ends here with STATUS_OK and quick_exit set, so the caller has
        // to test the flag as well as the status. init_done is still false, and clean-up therefore
        // saves no per-user files.
        xmlChar version[kVersionBuffLen] = {0};
        qorv_get_full_version(version, sizeof version);
        log_stdout("\n%s version %s\n\n", text_or(qorv_get_progname(), "tessor"), C(version));
        if (cfg->helpmode_requested) {
            help_program_module(X("tessor"), static_cast<help_mode_t>(cfg->helpmode));
        }
        *quick_exit = true;
        return STATUS_OK;
    }
    // 29
    if (client_gw_mode) {
        qorv_set_json_metadata(false);
    }
    // 30
    server_cb->autohistory = cfg->autohistory;
    server_cb->get_optional = cfg->session_vars.optional;
    server_cb->program_mode = cfg->program_mode;
    // 31
    if (!controller && server_cb->name != nullptr && xml_strcmp(server_cb->name, X("default")) == 0) {
        // Depends on server_cb->autohistory having been copied from the configuration in step 30,
        // since that decides whether the history is loaded. The controller has no editor, so
        // cli_gl is not set up for it.
        res = setup_line_editor(server_cb);
        if (res != STATUS_OK) {
            return res;
        }
    }
    // 32
    res = update_session_cb_vars(session_cb);
    if (res != STATUS_OK) {
        return res;
    }
    res = tessor_http_init();
    if (res != STATUS_OK) {
        return res;
    }
    mgr_signal_install_break_handler(break_key_handler);
    if (!library_mode) {
        install_exit_signals(true);
    }
    // 33
    load_cli_modules(mgr_cli_valset, &savedevQ.que);
    // 34
    res = check_cli_disabled_commands(server_cb, mgr_cli_valset);
    if (res != STATUS_OK) {
        return res;
    }
    check_cli_no_aliases(server_cb);
    res = tessor_cmd_init_commands(server_cb);
    if (res != STATUS_OK) {
        return res;
    }
    // The deviations are needed only while the requested modules load. The destructor of savedevQ
    // later finds the queue empty on this path.
    qorv_clean_save_deviationsQ(&savedevQ.que);
    res = tessor_cmd_init_custom_commands(server_cb, mgr_cli_valset, cfg->program_mode);
    if (res == STATUS_OK) {
        res = tessor_vars_init_system_vars(server_cb);
    }
    if (res == STATUS_OK) {
        res = tessor_vars_init_config_vars(server_cb, mgr_cli_valset);
    }
    if (res != STATUS_OK) {
        return res;
    }
    // 35: the searches report every unreadable file; below debug3 they stay quiet.
    {
        // Logging is switched off around each search and restored before the result is tested, so
        // no early return can leave the program silent. The saved value is the current level,
        // whereas the decision below uses the system log level.
        const log_debug_t saved = log_get_log_level();
        const bool quiet = log_get_system_log_level() < LOG_LEVEL_DEBUG3;
        if (quiet) {
            log_set_log_level(LOG_LEVEL_OFF);
        }
        res = qorvmod_find_all_modules(&modlibQ);
        if (quiet) {
            log_set_log_level(saved);
        }
        if (res != STATUS_OK) {
            return res;
        }
        if (quiet) {
            log_set_log_level(LOG_LEVEL_OFF);
        }
        res = qorvmod_find_all_modules_pemb_cache(&modsavedcacheQ);
        if (quiet) {
            log_set_log_level(saved);
        }
        if (res != STATUS_OK) {
            return res;
        }
    }
    // 36
    if (cfg->session_vars.with_term_msg) {
        res = term_msg_init();
        if (res != STATUS_OK) {
            return res;
        }
    }
    // 37
    if (!controller) {
        // load_user_files writes the status only on a fatal error, so it has to hold STATUS_OK
        // beforehand.
        res = STATUS_OK;
        load_user_files(server_cb, &res);
        if (res != STATUS_OK) {
            return res;
        }
    }
    // 38
    res = find_config_mode_rpcs();
    if (res != STATUS_OK) {
        return res;
    }
    // 39
    if (cfg->program_mode == PROG_MODE_SHELL) {
        // The shell connects to its server here, before its commands are restricted, and cannot
        // start without it. A client connects later, in step 42, and only if a server was named.
        res = tessor_server_connect(server_cb, session_cb);
        if (res != STATUS_OK) {
            return res;
        }
        if (cfg->with_enable_mode) {
            disable_pemb_rpc_obj(server_cb, X("enable-password"));
        }
        if (cfg->restrict_edit_mode) {
            disable_cmds_for_restrict_edit_mode(server_cb, session_cb);
        }
    }
    // 40
    res = load_passwd(server_cb, X(TESSOR_DEF_PASSWD_FILE));
    if (res != STATUS_OK) {
        return res;
    }
    // 41
    if (!library_mode) {
        print_banner(cfg->program_mode);
    }
    // Looked up again by its token instead of relying on the older pointer; the uses that follow
    // allow for null.
    server_cb = get_default_server_cb();
    if (server_cb != nullptr && server_cb->cli_gl != nullptr) {
        // From here a failure no longer returns at once. It stays in res, the steps below test it,
        // and init_done ends up false.
        res = install_inactivity_callback(server_cb);
    }
    // 42
    bool startup_connect = false;
    if (res == STATUS_OK && cfg->program_mode == PROG_MODE_CLIENT && server_cb != nullptr) {
        session_cb = server_cb->cur_session_cb;
        if (session_cb != nullptr) {
            session_cb->state = MGR_STATE_IDLE;
        }
        // A server named on the command line means the program connects without waiting for a
        // command. The flag is set before the attempt, so it records that one was made, whatever
        // came of it.
        if (val_find_child(cfg->connect_valset, X("tessor"), X("server")) != nullptr) {
            startup_connect = true;
            status_t conn = do_connect_ex(server_cb, session_cb, nullptr, nullptr, 0, true);
            // A failed connection ends start-up only in batch mode, where nobody could try again.
            // An interactive user still gets the prompt.
            if (conn != STATUS_OK && cfg->batchmode) {
                res = conn;
            }
        }
    }
    // 43
    qorv_set_search_modQ_ok();
    // 44
    if (res == STATUS_OK) {
        res = callhome_init(server_cb);
        if (res == STATUS_OK) {
            res = pemb_collector_init(server_cb);
        }
        // Skipped when a start-up connection was attempted, and for the shell, which connected in
        // step 39, so the root blocks in use by such a session are not cleared.
        if (res == STATUS_OK && !startup_connect && cfg->program_mode != PROG_MODE_SHELL) {
            sm_clear_all_rootcbs(nullptr);
        }
        if (res == STATUS_OK) {
            res = pemb_zmq_init(server_cb);
        }
    }
    // 45
    init_done = (res == STATUS_OK);
    return res;
}

/* ==== shutdown ==== */

void tessor_cleanup(void) {
    // Clean-up may follow a start-up that stopped at any step, or none at all, so the queues are
    // made usable first and the server block is tested for null before it is used.
    ensure_queues();
    server_cb_t *server_cb = get_default_server_cb();
    cfgvars_t *cfg = tessor_vars_get_cfgvars();
    // Copied now because the mode is tested again at the very end, after tessor_vars_cleanup has
    // taken the configuration down.
    const program_mode_t mode = cfg->program_mode;
    switch (mode) {
    case PROG_MODE_CLIENT: log_debug2("\nShutting down tessor\n"); break;
    case PROG_MODE_SHELL: log_debug2("\nShutting down tarq-shell\n"); break;
    case PROG_MODE_CONTROLLER: log_debug2("\nShutting down tarq-controller\n"); break;
    default: log_debug2("\nShutting down error-mode\n"); break;
    }
    // A host that did not ask still has its edits out said.
    (void)edit_out_program_end();
    if (server_cb != nullptr) {
        // Configuration mode ends with the program (end of input, say) as it ends
        // anywhere: its pending edits are discarded aloud, while their schema still
        // lives to show them.
        for (auto *s = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
             s != nullptr; s = static_cast<session_cb_t *>(dlq_nextEntry(s))) {
            if (s->config_mode) {
                exit_config_mode(server_cb, s);
            }
        }
    }
    // These end while the server blocks still exist, as several of the clean-ups that follow take
    // the block as their argument.
    pemb_show_extern_cleanup();
    pemb_rsp_register_cleanup();
    if (server_cb != nullptr) {
        callhome_cleanup(server_cb);
        pemb_zmq_cleanup(server_cb);
        pemb_collector_cleanup(server_cb);
    }
    term_msg_cleanup();

    // Each save merges with what other clients saved there since this one read it.
    if (mode != PROG_MODE_CONTROLLER && init_done) {
        // A file is written only if its automatic handling is on and its change flag is set, so a
        // run that changed nothing leaves it alone. A failed save is logged and the rest of the
        // clean-up goes on.
        if (cfg->autouservars && get_tessor_param_change_flag(TESSOR_FILE_USERVARS)) {
            status_t res = save_uservars(server_cb, cfg->uservars_file);
            if (res != STATUS_OK) {
                log_error("\nError: tessor user variables could not be saved (%s)\n",
                          get_error_string(res));
            }
        }
        if (cfg->autoaliases && (server_cb == nullptr || !server_cb->no_aliases) &&
            get_tessor_param_change_flag(TESSOR_FILE_ALIASES)) {
            status_t res = save_aliases(cfg->aliases_file);
            if (res != STATUS_OK) {
                log_error("\nError: tessor command aliases could not be saved (%s)\n",
                          get_error_string(res));
            }
        }
        // Needs testsuite_file_opened as well: tests created after a failed load are not written
        // over a file that could not be read.
        if (cfg->autotest && testsuite_file_opened &&
            get_tessor_param_change_flag(TESSOR_FILE_TESTS)) {
            status_t res = tessor_ut_save(server_cb, cfg->test_suite_file);
            if (res != STATUS_OK) {
                log_error("\nError: tessor test suites could not be saved (%s)\n",
                          get_error_string(res));
            }
        }
    }
    if (server_cb != nullptr) {
        passwd_cleanup(server_cb);
    }

    while (!dlq_empty(&mgrloadQ)) {
        free_modptr(static_cast<modptr_t *>(dlq_deque(&mgrloadQ)));
    }
    for (;;) {
        quib::Token first;
        {
            // The view lives only in this inner block, so it is gone before destroy_server_cb
            // changes the collection. Just the token is carried out, and each pass starts again
            // from the first entry instead of keeping an iterator across the removal.
            server_cb_view_t view = all_server_cbs();
            if (view.storage->empty()) {
                break;
            }
            first = view.storage->begin()->first;
        }
        destroy_server_cb(first);
    }
    // The default token named one of the blocks destroyed above, so it is replaced by a null one.
    set_default_server_cb_id(quib::Token());

    val_free_value(mgr_cli_valset);
    mgr_cli_valset = nullptr;
    autoconfig_cleanup();
    tessor_notif_cleanup();
    script_event_notif_cleanup();
    tessor_vars_cleanup();
    tessor_http_cleanup();
    // The handlers stay in place while the server blocks are destroyed and are removed before
    // mgr_cleanup, so the manager cannot call back into engine state that is already gone.
    mgr_io_set_session_handler(nullptr);
    mgr_io_set_stdin_handler(nullptr);
    mgr_set_ses_closed_handler(nullptr);
    mgr_set_ses_closed_handler_cleanup(nullptr);
    mgr_ses_set_state_fn(nullptr);
    mgr_not_set_callback_fn(nullptr);
    mgr_http_set_stream_end_fn(nullptr);
    mgr_signal_install_break_handler(nullptr);
    // Puts back the default action for the signals taken over at start-up. In library mode none
    // were taken, so this changes nothing.
    install_exit_signals(false);
    mgr_cleanup();
    // The plug-in's cleanup ran first; its code goes only now that no session can close.
    showlib_unload();
    pemb_timer_cleanup();
    yangmap_cleanup();
    qorvmod_free_program_tempdir(temp_progcb);
    temp_progcb = nullptr;
    qorvmod_clean_search_result_queue(&modlibQ);
    qorvmod_clean_search_result_queue(&modcacheQ);
    qorvmod_clean_search_result_queue(&modsavedcacheQ);
    free_aliases();
    qorv_clear_temp_modQ();
    qorv_reset_modQ();
    // Module handles die with the core library's registry.
    tessor_mod = netconf_mod = test_suite_mod = nullptr;
    do_obj = config_commit_obj = config_gotop_obj = enable_password_obj = nullptr;
    no_obj = apply_obj = exit_obj = return_obj = nullptr;
    if (mode != PROG_MODE_CONTROLLER) {
        qorv_cleanup();
    }
    // Cleared so that a second clean-up does not save the per-user files again from emptied state.
    init_done = false;
    testsuite_file_opened = false;
}

/* ==== accessors ==== */

qorv_module_t *get_tessor_mod(void) { return tessor_mod; }
qorv_module_t *get_unit_test_mod(void) { return test_suite_mod; }
val_value_t *get_mgr_cli_valset(void) { return mgr_cli_valset; }
// The queue accessors return the engine's own list, not a copy; entries left in it are released by
// tessor_cleanup.
dlq_hdrT *get_mgrloadQ(void) {
    ensure_queues();
    return &mgrloadQ;
}
dlq_hdrT *get_modlibQ(void) {
    ensure_queues();
    return &modlibQ;
}
dlq_hdrT *get_modcacheQ(void) {
    ensure_queues();
    return &modcacheQ;
}
dlq_hdrT *get_modsavedcacheQ(void) {
    ensure_queues();
    return &modsavedcacheQ;
}
dlq_hdrT *get_aliasQ(void) {
    ensure_queues();
    return &aliasQ;
}
// This and the command accessors after it return null until find_config_mode_rpcs has run in step
// 38, and again after clean-up.
obj_template_t *get_do_object(void) { return do_obj; }
obj_template_t *get_config_commit_object(void) { return config_commit_obj; }
obj_template_t *get_gotop_object(void) { return config_gotop_obj; }
obj_template_t *get_enable_password_object(void) { return enable_password_obj; }
obj_template_t *get_no_object(void) { return no_obj; }
obj_template_t *get_apply_object(void) { return apply_obj; }
obj_template_t *get_exit_object(void) { return exit_obj; }
obj_template_t *get_return_object(void) { return return_obj; }
void update_connect_all_in_progress(bool flag) { connect_all_in_progress = flag; }
bool check_connect_all_in_progress(void) { return connect_all_in_progress; }
// Still false while tessor_init runs, so code called from within start-up can tell that it is not
// finished.
bool get_init_done(void) { return init_done; }
bool get_testsuite_file_opened(void) { return testsuite_file_opened; }

bool get_library_mode(void) { return library_mode; }

bool get_gateway_mode(void) { return client_gw_mode; }

qorv_temp_progcb_t_ *get_temp_progcb(void) { return temp_progcb; }

namespace {
status_t batch_failure = STATUS_OK;

// Nobody watches a batch run or lines piped in: whether a command failed is its outcome.
// At a terminal the user saw each failure and answered it.
bool failures_decide_outcome() {
    const cfgvars_t *cfg = tessor_vars_get_cfgvars();
    // Batch mode decides the matter before the terminal is looked at, so it counts even when a
    // user sits at one.
    if (cfg->batchmode) {
        return true;
    }
    if (cfg->program_mode == PROG_MODE_CONTROLLER) {
        return false;   // reads no lines
    }
    server_cb_t *server_cb = get_default_server_cb();
    // Looks at the descriptor the editor reads from, not simply at standard input. With commands
    // piped in, isatty gives 0 and the result is true; at a terminal it gives 1 and the result is
    // false.
    return isatty(pemb_gl_input_fd(server_cb != nullptr ? server_cb->cli_gl : nullptr)) == 0;
}
}  // namespace

// Runs inside the signal handler. The first signal is kept with its circumstances; a second one,
// say SIGHUP after SIGTERM, changes neither value and only repeats the request to stop.
void tessor_note_ending_signal(int signo) {
    if (ending_signal == 0) {
        ending_signal = signo;
        // Has to be sampled now: by the time the loop has ended, the command that was under way
        // may have finished.
        ending_busy = tessor_waits_for_command() ? 0 : 1;
    }
    mgr_request_shutdown();
}

int tessor_end_of_run(void) {
    // Said whatever ended the program: the server may have applied each of them.
    const bool edits_out = edit_out_program_end();
    // One read of the volatile value, so the test and the returned number agree even if a signal
    // arrives in between.
    const int signo = ending_signal;
    // Zero means no signal ended the run, or that it does not count as a failure. SIGTERM at an
    // idle terminal prompt with no edits out gives 0; the same signal in the middle of a command
    // gives 15.
    if (signo == 0) {
        return 0;
    }
    // A signal at the prompt with nothing out is the user's way out, as quit is.
    return edits_out || ending_busy != 0 || failures_decide_outcome() ? signo : 0;
}

// Keeps the first failure only. After OK, error A, OK, error B the stored status is A, so a later
// success does not hide it.
void tessor_set_batch_failure(status_t res) {
    if (batch_failure == STATUS_OK && res != STATUS_OK) {
        batch_failure = res;
    }
}

// The failure is recorded in each kind of run but reported only where failures_decide_outcome says
// it matters. At a terminal the caller gets STATUS_OK even after a failed command.
status_t tessor_get_batch_failure(void) {
    return failures_decide_outcome() ? batch_failure : static_cast<status_t>(STATUS_OK);
}

void set_gui_client(void) {
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb != nullptr) {
        server_cb->gui_client = true;
    }
}

status_t register_help_action(server_cb_t *server_cb) { return pemb_gl_bind_help_key(server_cb); }

// A missing block or editor gives the same error as a failed removal. The tests are made in this
// order, so libtecla is not called without an editor.
status_t unregister_help_action(server_cb_t *server_cb) {
    if (server_cb == nullptr || server_cb->cli_gl == nullptr ||
        gl_unregister_action(server_cb->cli_gl, "helpmode", "?") != 0) {
        log_error("\nError: cannot unregister libtecla help mode key binding\n");
        return STATUS_OPERATION_FAILED;
    }
    return STATUS_OK;
}

// In shell mode the program has just its one server, so losing the session ends it; the other
// modes keep running. A unit test in progress is stopped in either case, with STATUS_NOT_FOUND as
// its result.
void tessor_check_session_drop_exit(void) {
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) {
        log_error("\nError: check session drop failed");
        return;
    }
    if (server_cb->program_mode == PROG_MODE_SHELL) {
        mgr_request_shutdown();
    }
    if (tessor_ut_active(server_cb)) {
        tessor_ut_stop(server_cb, STATUS_NOT_FOUND, "session dropped");
    }
}

uint32_t allocate_trace_id(void) {
    // Unsigned arithmetic wraps: after 4294967295 the sum is 0, and the test below turns it into
    // 1.
    uint32_t next = global_trace_id + 1;
    // 0 means "no trace id" on the wire, so the counter skips it when it wraps.
    if (next == 0) {
        next = 1;
    }
    global_trace_id = next;
    return next;
}

// Sets the line and column counts of the server block from the terminal on standard output.
// Neither failure nor an unusable answer is reported to the caller; the block then simply holds 24
// by 80.
void set_term_dims(server_cb_t *server_cb) {
    if (server_cb == nullptr) {
        return;
    }
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG3) {
        log_debug4("\nGetting terminal dimensions");
    }
    // The defaults are stored before the terminal is asked, so both ways of getting no size leave
    // a usable pair.
    server_cb->term_lines = kDefaultTermLines;
    server_cb->term_columns = kDefaultTermColumns;
    struct winsize ws = {};
    // Fails when standard output is not a terminal, for instance when it is redirected to a file,
    // which is why the message is only a debug one.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) {
        // The error number is turned into a status before the log call, which could change errno.
        status_t res = errno_to_status();
        log_debug("\nioctl failed (%s)", get_error_string(res));
    } else if (ws.ws_row != 0 && ws.ws_col != 0) {
        // Some pseudo-terminals report 0 x 0 until a size is set: keep the defaults.
        server_cb->term_lines = ws.ws_row;
        // Lines and columns are taken together or not at all: an answer of 0 by 132 keeps 24 by 80
        // and does not mix the two.
        server_cb->term_columns = ws.ws_col;
    }
    if (log_get_system_log_level() > LOG_LEVEL_DEBUG3) {
        log_debug4("\n  lines: %d columns: %d", static_cast<int>(server_cb->term_lines),
                   static_cast<int>(server_cb->term_columns));
    }
}

// The same work behind an untyped pointer, for callers that carry one. The argument must point to
// a server_cb_t or be null, because the cast checks nothing.
void update_term_dims(void *server_cb) { set_term_dims(static_cast<server_cb_t *>(server_cb)); }
