// Local utility commands: history, recall, eventlog, log-*, help, pwd, cd, mgrload,
// sleep, terminal, RPC timing, clear; and the table that registers them.

#include "pemb/tessor_local.h"

#include <libtecla.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mgr/mgr.h"
#include "mgr/mgr_not.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_cmdlang.h"
#include "pemb/tessor_control.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_gl.h"
#include "pemb/tessor_history.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_request.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_shell.h"
#include "pemb/tessor_timer.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/file_open.h"
#include "qorv/help.h"
#include "qorv/log.h"
#include "qorv/qorvmod.h"
#include "qorv/val_dump.h"
#include "qorv/val_util.h"
#include "qorv/xmlns.h"

namespace {

// input_t::parm looks up each parameter under this module name, and do_help hands it to
// help_program_module for the full program help. It has to match the schema module that defines
// the command parameters, or no handler would find what was typed.
constexpr const char *kClientModule = "tessor";
// Kept unexpanded: adopt_history_file compares and stores the name as written, and the tilde is
// resolved by qorv_get_source at the time of a load or save.
constexpr const char *kDefaultHistory = "~/.velorin/.tessor_history";
// The last choice of do_start_rpc_timing, after the statfile parameter, the session's
// rpc_stats_path and its rpc_stats_file have all turned out null. The gui_client flag picks
// between this one and kGuiStats.
constexpr const char *kDefaultStats = "~/tessor_rpc_stats.txt";
constexpr const char *kGuiStats = "~/.config/Harvane/quib-atelier/tessor_rpc_stats.txt";
// How many lines 'history' lists when none of show, clear, load or save is given.
constexpr unsigned long kHistoryDefaultShow = 25;

// The texts held by text_ptr are released with free; the default deleter of unique_ptr would call
// delete on them.
struct FreeText {
    void operator()(xmlChar *p) const { free(p); }
};
using text_ptr = std::unique_ptr<xmlChar, FreeText>;

// The input set of a handler, freed on every path.
struct input_t {
    // Stays null when parsing gives no set. parm and str test for that, so a handler may ask for a
    // parameter without looking at this first.
    val_value_t *valset = nullptr;
    // Filled in by get_valset through its address. Handlers check it with failed() before they use
    // parameters; do_fill instead carries it on as its own running status.
    status_t res = STATUS_OK;
    input_t(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
            const xmlChar *line, uint32_t len) {
        // The first len bytes of the line come before the parameters. For a line "sleep 5" with
        // len 5, the parser is given " 5".
        valset = get_valset(server_cb, session_cb, rpc, line + len, &res);
    }
    // What parm returns is a node inside this set, so it is good only while the input_t lives.
    // Anything a handler wants to keep longer has to be copied or unlinked.
    ~input_t() { val_free_value(valset); }
    // A copied input_t would hold the same valset pointer, and the two destructors would free it
    // twice.
    input_t(const input_t &) = delete;
    input_t &operator=(const input_t &) = delete;
    // Parse status worth returning; 2001 passes only for commands without parameters.
    bool failed(bool skip_ok) const {
        // do_help, do_pwd, do_stop_rpc_timing and do_clear pass true, because they have something
        // to do when nothing follows the command name. With false, STATUS_SKIPPED ends the handler
        // and is what it returns.
        return res != STATUS_OK && !(skip_ok && res == STATUS_SKIPPED);
    }
    val_value_t *parm(const char *name) const {
        // Null stands both for "no set" and for "parameter not given"; the handlers tell them
        // apart by testing the status first.
        return valset != nullptr ? val_find_child(valset, X(kClientModule), X(name)) : nullptr;
    }
    const xmlChar *str(const char *name) const {
        val_value_t *v = parm(name);
        // Null can also mean that the parameter is there but has no text, so a handler that needs
        // to know whether it was given asks parm first, as do_history does for load and save.
        return v != nullptr ? val_get_str(v) : nullptr;
    }
    // 1 brief, 3 full, else 2.
    uint32_t help_level() const {
        // Tested first, so brief wins if both are present. The help commands cast the number to
        // help_mode_t, so these values must stay in step with that enum.
        if (parm("brief") != nullptr) {
            return 1;
        }
        return parm("full") != nullptr ? 3 : 2;
    }
};

// Messages this file calls printed: standard output at the prompt, else the log.
template <typename... Args>
void emit(const char *fmt, Args... args) {
    // The arguments go on to a printf-style function as C varargs: pass plain numbers and C
    // strings, and c_str() in place of a std::string.
    if (interactive_mode()) {
        log_stdout(fmt, args...);
    } else {
        log_write(fmt, args...);
    }
}
// Chosen over the template for a call with a single string. The text goes out as the argument of
// "%s", so a percent sign in it is printed and not read as a format.
void emit(const char *text) { emit("%s", text); }

// The settings block that requests of the session read (tessor_send's rule).
session_vars_t *settings_of(session_cb_t *session_cb) {
    // The default session, and any session while tessor_vars_use_session_vars() is false, share
    // the global block. A write through the returned pointer then changes the setting for all of
    // them.
    if (!session_cb->is_default && tessor_vars_use_session_vars()) {
        return &session_cb->session_vars;
    }
    return &tessor_vars_get_cfgvars()->session_vars;
}

// The session passed in wins over the current one. The result is null when there is neither, which
// do_help, do_eventlog and the RPC timing commands turn into STATUS_OPERATION_FAILED.
session_cb_t *current_session(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (session_cb != nullptr) {
        return session_cb;
    }
    return server_cb != nullptr ? server_cb->cur_session_cb : nullptr;
}

// The file a load or save works on: the name given, else the block's own file (the GUI
// client's differs), the fixed default only when the block has none.
const xmlChar *history_file(const server_cb_t *server_cb, const xmlChar *given) {
    // An empty name counts as no name, so a load or save falls back to the block's own file.
    if (given != nullptr && *given != 0) {
        return given;
    }
    // This may return the block's own string and not a copy. The pointer is good until
    // adopt_history_file replaces that string.
    return server_cb->history_filename != nullptr ? server_cb->history_filename
                                                  : X(kDefaultHistory);
}

// A load or save of 'file' went through: it is the block's history file from now on (the
// one saved at exit). A failed one leaves the file as it was.
status_t adopt_history_file(server_cb_t *server_cb, const xmlChar *file) {
    // When no name was given, file can be the very pointer stored in history_filename. Equal text
    // returns here, before the free further down could release the string that the caller passed
    // in.
    if (server_cb->history_filename != nullptr &&
        xml_strcmp(server_cb->history_filename, file) == 0) {
        return STATUS_OK;
    }
    // Copied before the old name is freed, so that running out of memory leaves the old name in
    // place.
    xmlChar *copy = xml_strdup(file);
    if (copy == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    free(server_cb->history_filename);
    server_cb->history_filename = copy;
    return STATUS_OK;
}

// The editor would take a missing or unreadable file as an empty history and drop the
// lines it holds: such a file is refused first, with the reason. Checked without opening
// it: the load reads the file once, and a FIFO named as the file must not block.
status_t check_history_readable(const char *path) {
    int err = qorv_file_check(path, QORV_FILE_REGULAR);
    // Permission is asked about only after the kind of file has passed. access reports its reason
    // through errno, so it is moved to err and both checks share one message.
    if (err == 0 && access(path, R_OK) != 0) {
        err = errno;
    }
    if (err == 0) {
        return STATUS_OK;
    }
    log_error("\nError: history file '%s' cannot be read (%s)\n", path, qorv_file_strerror(err));
    // errno_to_status takes no argument and works from errno, which the file check does not set
    // for certain and the log call may have changed. The cause is put back just before it is
    // needed.
    errno = err;
    return errno_to_status();
}

// The steps are expand, check, load and adopt, and each runs only while res is still STATUS_OK. A
// file that fails the check never reaches the editor, so the lines it holds stay as they are.
status_t history_load(server_cb_t *server_cb, const xmlChar *given) {
    const xmlChar *file = history_file(server_cb, given);
    status_t res = STATUS_OK;
    text_ptr full(qorv_get_source(file, &res));
    // A null text with a good status becomes a memory error, so that full is known to be non-null
    // wherever res is STATUS_OK below.
    if (full == nullptr && res == STATUS_OK) {
        res = STATUS_INTERNAL_MEM;
    }
    if (res == STATUS_OK) {
        // tessor_history_load by itself accepts a missing file as an empty history. A file named
        // in a load command has to exist, so that case is caught here.
        res = check_history_readable(C(full.get()));
    }
    if (res == STATUS_OK) {
        res = tessor_history_load(server_cb->cli_gl, full.get());
    }
    if (res == STATUS_OK) {
        // The name as given is remembered, not the expanded path.
        res = adopt_history_file(server_cb, file);
    }
    if (res == STATUS_OK) {
        server_cb->history_loaded = true;
        log_info("\nOK\n");
    } else {
        log_error("\nError: load history failed\n");
    }
    return res;
}

status_t history_save(server_cb_t *server_cb, const xmlChar *given) {
    // The unexpanded name is passed on, since tessor_history_save does its own expansion and has
    // its own test for the default file.
    const xmlChar *file = history_file(server_cb, given);
    // Lines other clients saved meanwhile stay in the file.
    status_t res = tessor_history_save(server_cb->cli_gl, file);
    if (res == STATUS_OK) {
        res = adopt_history_file(server_cb, file);
    }
    if (res != STATUS_OK) {
        log_error("\nError: save history failed\n");
        // Whatever went wrong, the caller sees STATUS_OPERATION_FAILED; history_load, by contrast,
        // returns the status of the step that failed.
        return STATUS_OPERATION_FAILED;
    }
    log_info("\nOK\n");
    return STATUS_OK;
}

// The help texts of an object kind: name shown for a not-found and for an error.
status_t help_definition(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *name,
                         uint32_t level, const char *what, const char *what_err,
                         bool (*accept)(obj_template_t *)) {
    // parse_def gets a writable buffer that ends in a zero, so it works on a copy and name stays
    // whole for the messages below.
    std::string copy = C(name);
    uint32_t dlen = 0;
    status_t res = STATUS_OK;
    qorv_node_t dtyp = QORV_NT_OBJ;
    std::vector<xmlChar> buff(copy.begin(), copy.end());
    buff.push_back(0);
    auto *obj = static_cast<obj_template_t *>(
        parse_def(server_cb, session_cb, &dtyp, buff.data(), &dlen, &res));
    // An object that accept turns down is not shown but drops through to the not-found message,
    // because obj is then non-null in the test below. A hidden command therefore reads the same as
    // one that does not exist.
    if (obj != nullptr && accept(obj)) {
        help_object(obj, static_cast<help_mode_t>(level));
        if (obj_is_leafy(obj)) {
            emit("\n");
        }
        return STATUS_OK;
    }
    // Passed back with just a line end and no error text, so an ambiguous name is not reported as
    // a missing one.
    if (res == STATUS_AMBIGUOUS_COMMAND) {
        emit("\n");
        return res;
    }
    if (res == STATUS_OK || res == STATUS_DEFINITION_NOT_FOUND || obj != nullptr) {
        // what becomes part of the format itself and must hold no percent sign, while the name
        // goes in as the argument. With "command" and the name foo this prints "Error: command
        // (foo) not found".
        std::string msg = std::string("\nError: ") + what + " (%s) not found";
        // emit would send the text to log_write away from the prompt; going through log_error
        // keeps it an error in the log.
        if (interactive_mode()) {
            log_stdout(msg.c_str(), C(name));
        } else {
            log_error(msg.c_str(), C(name));
        }
        return STATUS_DEFINITION_NOT_FOUND;
    }
    std::string msg = std::string("\nError: ") + what_err + " error (%s)";
    if (interactive_mode()) {
        log_stdout(msg.c_str(), get_error_string(res));
    } else {
        log_error(msg.c_str(), get_error_string(res));
    }
    return res;
}

// The filter of 'help command'. It takes actions as well as RPCs, although list_rpcs lists just
// RPCs, so an action can have help by name without being in the command list.
bool accept_command(obj_template_t *obj) {
    return (obj_is_rpc(obj) || obj_is_action(obj)) && !obj_is_hidden(obj) &&
           !is_a_cli_disabled_obj(obj);
}
// do_help applies this to a plain object name and to a path that starts with a slash, so both
// forms refuse the same objects.
bool accept_object(obj_template_t *obj) { return obj_is_data_db(obj) && !obj_is_hidden(obj); }
bool accept_notification(obj_template_t *obj) { return obj_is_notif(obj) && !obj_is_hidden(obj); }

// Every RPC of 'mod' that help lists; true when one was printed.
bool list_rpcs(qorv_module_t *mod, uint32_t level, bool shell_only) {
    bool any = false;
    for (auto *obj = static_cast<obj_template_t *>(dlq_firstEntry(&mod->datadefQ));
         obj != nullptr; obj = static_cast<obj_template_t *>(dlq_nextEntry(obj))) {
        // Client commands on the disable list are not marked in the schema: ask the list.
        if (!obj_is_rpc(obj) || obj_is_hidden(obj) || (obj->flags & OBJ_FL_DISABLED) != 0 ||
            is_a_cli_disabled_obj(obj)) {
            continue;
        }
        // With shell_only set, the client module's list is cut down to the commands that
        // is_server_command accepts. help_commands asks for this in shell mode.
        if (shell_only && !is_server_command(mod->name, obj_get_name(obj))) {
            continue;
        }
        obj_dump_template_ex(obj, static_cast<help_mode_t>(level), 0, 2, interactive_mode());
        any = true;
    }
    return any;
}

status_t help_commands(server_cb_t *server_cb, session_cb_t *session_cb, uint32_t level) {
    dlq_hdrT *modQ = get_modptrQ(session_cb);
    if (modQ == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    bool any = false;
    // Server commands are listed for a client with a usable session; otherwise the output begins
    // with the local ones.
    if (server_cb->program_mode == PROG_MODE_CLIENT && use_session_cb(session_cb)) {
        emit("\nServer Commands:\n");
        for (auto *mp = static_cast<modptr_t *>(dlq_firstEntry(modQ)); mp != nullptr;
             mp = static_cast<modptr_t *>(dlq_nextEntry(mp))) {
            if (mp->mod != nullptr) {
                // list_rpcs has to stand on the left of the ||. With the operands swapped, the
                // first module that printed something would make any true and the modules after it
                // would no longer be listed.
                any = list_rpcs(mp->mod, level, false) || any;
            }
        }
    }
    emit("\nLocal Commands:\n");
    if (qorv_module_t *mod = get_tessor_mod()) {
        any = list_rpcs(mod, level, server_cb->program_mode == PROG_MODE_SHELL) || any;
    }
    if (any) {
        emit("\n");
    }
    return STATUS_OK;
}

void help_summary(uint32_t level) {
    emit("\n\ntessor summary:");
    emit("\n\n  Commands are defined with YANG rpc statements.");
    emit("\n  Use 'help commands' to see current list of commands.");
    emit("\n\n  Global variables are created with 2 dollar signs\n  in assignment statements "
         "($$foo = 7).");
    emit("\n  Use 'show globals' to see current list of global variables.");
    emit("\n\n  Local variables (within a stack frame) are created\n  with 1 dollar sign in "
         "assignment statements ($foo = $bar).");
    emit("\n  Use 'show locals' to see current list of local variables.");
    emit("\n\n  Use 'show vars' to see all program variables.\n");
    // Level 2, the default, adds the full help of the help command itself, and brief leaves it at
    // the summary. Level 3 does not get here, because do_help has already returned the program
    // help.
    if (level == 2) {
        if (qorv_module_t *mod = get_tessor_mod()) {
            if (obj_template_t *help = qorv_find_rpc(mod, X("help"))) {
                help_object(help, HELP_MODE_FULL);
            }
        }
    }
}

// A failing getcwd is reported, but the status is still STATUS_OK. For do_cd this means that
// success is decided by chdir and not by this printout.
status_t print_cwd() {
    char buff[8192];
    if (getcwd(buff, sizeof(buff)) == nullptr) {
        emit("\nGet CWD failure\n");
    } else {
        emit("\nCurrent working directory is %s\n", buff);
    }
    return STATUS_OK;
}

// The shared body of the four log commands. fn is the log function of the wanted level, and fmt
// must hold exactly one %s, which takes the msg parameter.
status_t log_message(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len, void (*fn)(const char *, ...),
                     const char *fmt) {
    input_t in(server_cb, session_cb, rpc, line, len);
    if (in.failed(false)) {
        return in.res;
    }
    const xmlChar *msg = in.str("msg");
    if (msg == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    // The user's text is an argument and not the format, so a message such as "50% done" is logged
    // as typed.
    fn(fmt, C(msg));
    return STATUS_OK;
}

// The element name of an event as the display mode shows it.
std::string event_name_text(const xmlChar *name, const xmlChar *prefix, const xmlChar *modname,
                             qorv_display_mode_t mode) {
    // Without a name the result is "<>" in every mode, whatever prefix or module is known.
    if (name == nullptr) {
        return "<>";
    }
    switch (mode) {
    case QORV_DISPLAY_MODE_PLAIN:
    case QORV_DISPLAY_MODE_CLI: return std::string("<") + C(name) + ">";
    case QORV_DISPLAY_MODE_PREFIX:
    case QORV_DISPLAY_MODE_XML:
        // A missing prefix leaves the colon standing: the name up gives "<if:up>" with the prefix
        // if, and "<:up>" with none. The module form below does the same.
        return std::string("<") + (prefix != nullptr ? C(prefix) : "") + ":" + C(name) + ">";
    case QORV_DISPLAY_MODE_MODULE:
        return std::string("<") + (modname != nullptr ? C(modname) : "") + ":" + C(name) + ">";
    // A mode not listed above gets the bare name without angle brackets.
    default: return C(name);
    }
}

}  // namespace

// Builds one line of the event log without touching a session. Index 0, level 2, time T, sequence
// number 7 and the name up in plain mode give a line end, " [0]", a tab, " [T] (7)", a tab and
// "<up>". A null time leaves out its brackets.
std::string eventlog_entry_text(uint32_t index, uint32_t help_level, const xmlChar *event_time,
                                bool has_seq, uint32_t seq, const xmlChar *name,
                                const xmlChar *prefix, const xmlChar *modname,
                                qorv_display_mode_t display_mode) {
    std::string text = "\n [" + std::to_string(index) + "]\t";
    // The brief form returns before the time, the sequence number and the display mode are looked
    // at, so its name has no brackets.
    if (help_level == 1) {
        return text + (name != nullptr ? C(name) : "<>");
    }
    if (event_time != nullptr) {
        text += std::string(" [") + C(event_time) + "] ";
    }
    // An event without a sequence number gets "(--)", so the name still follows in the same
    // column.
    text += has_seq ? "(" + std::to_string(seq) + ")\t" : std::string("(--)\t");
    return text + event_name_text(name, prefix, modname, display_mode);
}

// Nothing is run here: the line is stored in recall_line, and recall_pending says that it is
// waiting to be offered at the prompt.
status_t do_line_recall(server_cb_t *server_cb, unsigned long index) {
    if (server_cb == nullptr || server_cb->cli_gl == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    // Taken back first, so that a failed lookup does not leave an earlier recall waiting.
    server_cb->recall_pending = false;
    GlHistoryLine hline{};
    if (gl_lookup_history(server_cb->cli_gl, index, &hline) == 0 || hline.line == nullptr) {
        log_error("\nError: lookup command line history failed");
        return STATUS_OPERATION_FAILED;
    }
    // hline.line points into the editor's memory, which later calls to the editor may overwrite,
    // so the text is copied.
    xmlChar *copy = xml_strdup(X(hline.line));
    if (copy == nullptr) {
        return STATUS_INTERNAL_MEM;
    }
    // The editor keeps the line's newline; the prompt starts with the text alone.
    size_t n = strlen(C(copy));
    while (n > 0 && (copy[n - 1] == '\n' || copy[n - 1] == '\r')) {
        copy[--n] = 0;
    }
    // The old text goes only once the new one is complete, and the flag is set last, so it stands
    // for a finished line.
    free(server_cb->recall_line);
    server_cb->recall_line = copy;
    server_cb->recall_pending = true;
    return STATUS_OK;
}

status_t do_line_recall_string(server_cb_t *server_cb, const xmlChar *text) {
    if (server_cb == nullptr || server_cb->cli_gl == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    // An empty text is a prefix of every line and would just recall the newest one, so it is
    // refused.
    if (text == nullptr || *text == 0) {
        log_error("\nError: missing recall string\n");
        return STATUS_MISSING_PARAMETER;
    }
    GlHistoryRange range{};
    gl_range_of_history(server_cb->cli_gl, &range);
    if (range.nlines == 0) {
        log_error("\nError: no command line history found\n");
        return STATUS_OPERATION_FAILED;
    }
    size_t tlen = strlen(C(text));
    // Newest first; the oldest line may carry id 0.
    for (unsigned long id = range.newest + 1; id-- > range.oldest;) {
        // The loop test has already lowered id. With newest 3 and oldest 1 the body sees 3, 2 and
        // 1; with oldest 0 the test 0 > 0 ends the loop, so the unsigned wrap after it does no
        // harm.
        GlHistoryLine hline{};
        // A lookup that fails just moves on to the next older id. The match is on the start of the
        // line and ignores case, so "SH" finds "show vars".
        if (gl_lookup_history(server_cb->cli_gl, id, &hline) != 0 && hline.line != nullptr &&
            strncasecmp(hline.line, C(text), tlen) == 0) {
            // The line is looked up again by its id, which keeps the copying and trimming in one
            // place.
            return do_line_recall(server_cb, id);
        }
    }
    log_error("\nError: command line '%s' not found\n", C(text));
    return STATUS_OPERATION_FAILED;
}

status_t do_history(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    const xmlChar *line, uint32_t len) {
    input_t in(server_cb, session_cb, rpc, line, len);
    if (in.failed(false)) {
        return in.res;
    }
    if (server_cb->cli_gl == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    uint32_t level = in.help_level();
    val_value_t *show = in.parm("show");
    // With no parameter at all the command shows. If several are given only one is done: show
    // comes before clear, clear before load, and load before save.
    if (show != nullptr || (in.parm("clear") == nullptr && in.parm("load") == nullptr &&
                            in.parm("save") == nullptr)) {
        int count = show != nullptr ? static_cast<int>(show->inum) : static_cast<int>(kHistoryDefaultShow);
        // An open log file gets the listing even at the prompt; standard output is used when there
        // is none.
        FILE *fp = log_get_logfile() != nullptr ? log_get_logfile() : stdout;
        // These are the line editor's codes: %N is the line's number, %D and %T its date and time,
        // and %H its text. Only the full level adds the date and time.
        const char *fmt = level == 3 ? "\n  [%N]\t%D %T %H" : "\n  [%N]\t%H";
        fflush(stdout);
        // The 1 asks for the lines of all history groups, and count limits how many of the newest
        // are shown.
        if (gl_show_history(server_cb->cli_gl, fp, fmt, 1, count) != 0) {
            log_error("\nError: show history failed");
            return STATUS_OPERATION_FAILED;
        }
        fprintf(fp, "\n");
        fflush(fp);
        return STATUS_OK;
    }
    if (in.parm("clear") != nullptr) {
        gl_clear_history(server_cb->cli_gl, 1);
        // Without this mark the next save would merge the old lines of the file back in. With it,
        // tessor_history_save leaves out the lines it last read or wrote, while those that other
        // clients have added since then stay.
        tessor_history_cleared();
        log_info("\nOK\n");
        return STATUS_OK;
    }
    if (in.parm("load") != nullptr) {
        return history_load(server_cb, in.str("load"));
    }
    // Only save can be left here: the tests above have taken the other parameters and the case of
    // no parameter.
    return history_save(server_cb, in.str("save"));
}

status_t do_recall(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                   const xmlChar *line, uint32_t len) {
    input_t in(server_cb, session_cb, rpc, line, len);
    if (in.failed(false)) {
        return in.res;
    }
    // A recalled line is offered at the prompt, so outside interactive mode the command fails.
    if (!interactive_mode()) {
        return STATUS_OPERATION_FAILED;
    }
    val_value_t *index = in.parm("index");
    if (index == nullptr) {
        log_error("\nError: missing index parameter");
        return STATUS_MISSING_PARAMETER;
    }
    return do_line_recall(server_cb, index->unum);
}

status_t do_eventlog(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len) {
    input_t in(server_cb, session_cb, rpc, line, len);
    if (in.failed(false)) {
        return in.res;
    }
    session_cb = current_session(server_cb, session_cb);
    if (session_cb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    uint32_t level = in.help_level();
    val_value_t *start_val = in.parm("start");
    uint32_t start = start_val != nullptr ? start_val->unum : 0;
    val_value_t *show = in.parm("show");
    val_value_t *clear = in.parm("clear");
    // -1 means no limit, for show and for clear alike.
    int32_t count = -1;
    if (show != nullptr) {
        count = static_cast<int32_t>(show->inum);
    } else if (clear != nullptr) {
        // Reached only without show, which wins if both are given. -1 empties the log and 5
        // removes up to five entries, fewer if the queue runs out; 0 and anything below -1 are
        // refused before an entry is touched.
        int32_t n = static_cast<int32_t>(clear->inum);
        if (n == 0 || n < -1) {
            log_error("\nError: clear event log failed\n");
            return STATUS_INVALID_VALUE;
        }
        for (int32_t i = 0; (n == -1 || i < n) && !dlq_empty(&session_cb->notif_eventlogQ);
             ++i) {
            // The message is taken off the queue before it is freed, so the queue does not keep a
            // pointer to it.
            mgr_not_free_msg(static_cast<mgr_not_msg_t *>(dlq_deque(&session_cb->notif_eventlogQ)));
        }
        log_info("\nOK\n");
        return STATUS_OK;
    }
    if (count == 0 || count < -1) {
        return STATUS_INVALID_VALUE;
    }
    qorv_display_mode_t mode = session_cb->session_vars.display_mode;
    // index counts the entries passed and listed counts the ones printed. With start 2 and show 3
    // on a queue of ten, entries 2, 3 and 4 are printed, and they keep those numbers in the
    // output.
    uint32_t index = 0;
    int32_t listed = 0;
    for (auto *msg = static_cast<mgr_not_msg_t *>(dlq_firstEntry(&session_cb->notif_eventlogQ));
         msg != nullptr && (count == -1 || listed < count);
         msg = static_cast<mgr_not_msg_t *>(dlq_nextEntry(msg)), ++index) {
        if (index < start) {
            continue;
        }
        const xmlChar *prefix = nullptr;
        const xmlChar *modname = nullptr;
        // The event's schema object is asked first, and its namespace is looked up when there is
        // no object. With neither, prefix and modname stay null, which event_name_text allows for.
        if (msg->event != nullptr && msg->event->obj != nullptr) {
            prefix = obj_get_mod_prefix(msg->event->obj);
            modname = obj_get_mod_name(msg->event->obj);
        } else if (msg->event_ns != nullptr) {
            xmlns_id_t nsid = xmlns_find_ns_by_name(msg->event_ns);
            prefix = xmlns_get_ns_prefix(nsid);
            modname = xmlns_get_module(nsid);
        }
        std::string text = eventlog_entry_text(index, level, msg->event_time,
                                               msg->has_sequence_id, msg->sequence_id,
                                               msg->event_name, prefix, modname, mode);
        emit("%s", text.c_str());
        // Only the full level dumps the content of the notification under its line, to the same
        // place that emit writes to.
        if (level == 3 && msg->notification != nullptr) {
            val_dump_value_max(msg->notification, session_cb->session_vars.defindent,
                               session_cb->session_vars.defindent,
                               interactive_mode() ? DUMP_VAL_STDOUT : DUMP_VAL_LOG, mode, false,
                               false, LOG_LEVEL_WRITE);
        }
        ++listed;
    }
    if (listed > 0) {
        emit("\n");
    }
    return STATUS_OK;
}

status_t do_log_error(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len) {
    return log_message(server_cb, session_cb, rpc, line, len, log_error, "\nError: %s\n");
}

status_t do_log_warn(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len) {
    return log_message(server_cb, session_cb, rpc, line, len, log_warn, "\nWarning: %s\n");
}

status_t do_log_info(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len) {
    return log_message(server_cb, session_cb, rpc, line, len, log_info, "\nInfo: %s\n");
}

status_t do_log_debug(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                      const xmlChar *line, uint32_t len) {
    return log_message(server_cb, session_cb, rpc, line, len, log_debug, "\nDebug: %s\n");
}

status_t do_help(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                 const xmlChar *line, uint32_t len) {
    // Settled before the line is parsed, so that the parser and the lookups that follow work with
    // the same session.
    session_cb = current_session(server_cb, session_cb);
    if (session_cb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    input_t in(server_cb, session_cb, rpc, line, len);
    if (in.failed(true)) {
        return in.res;
    }
    uint32_t level = in.help_level();
    // The first parameter found decides, in the order command, commands, type, object,
    // notification. The program help comes only when none of them is there.
    if (const xmlChar *cmd = in.str("command")) {
        return help_definition(server_cb, session_cb, cmd, level, "command", "command",
                               accept_command);
    }
    if (in.parm("commands") != nullptr) {
        return help_commands(server_cb, session_cb, level);
    }
    if (const xmlChar *type = in.str("type")) {
        // The + 1 takes the ending zero along, so parse_def gets a complete string that it may
        // write to.
        std::vector<xmlChar> buff(type, type + xml_strlen(type) + 1);
        uint32_t dlen = 0;
        status_t res = STATUS_OK;
        qorv_node_t dtyp = QORV_NT_TYP;
        auto *typ = static_cast<typ_template_t *>(
            parse_def(server_cb, session_cb, &dtyp, buff.data(), &dlen, &res));
        if (typ != nullptr) {
            help_type(typ, static_cast<help_mode_t>(level));
            return STATUS_OK;
        }
        if (res == STATUS_OK || res == STATUS_DEFINITION_NOT_FOUND) {
            emit("\nError: type definition (%s) not found", C(type));
            return STATUS_DEFINITION_NOT_FOUND;
        }
        emit("\nError: type error (%s)", get_error_string(res));
        return res;
    }
    if (const xmlChar *object = in.str("object")) {
        if (object[0] == '/') {
            // A path: resolved against the schema tree (XPath or URL form).
            obj_template_t *obj = nullptr;
            val_value_t *node = nullptr;
            status_t res = STATUS_OK;
            val_value_t *tree = get_instanceid_parm(object, true, false, false, &obj, &node, &res);
            // obj belongs to the schema and not to this tree, so it can still be used after the
            // free. node points into the tree and must not be.
            val_free_value(tree);
            if (res == STATUS_OK && obj != nullptr && accept_object(obj)) {
                help_object(obj, static_cast<help_mode_t>(level));
                if (obj_is_leafy(obj)) {
                    emit("\n");
                }
                return STATUS_OK;
            }
            emit("\nError: object definition (%s) not found", C(object));
            return STATUS_DEFINITION_NOT_FOUND;
        }
        return help_definition(server_cb, session_cb, object, level, "object definition",
                               "object", accept_object);
    }
    if (const xmlChar *notif = in.str("notification")) {
        return help_definition(server_cb, session_cb, notif, level, "notification definition",
                               "notification", accept_notification);
    }
    if (level == 3) {
        return help_program_module(X(kClientModule), HELP_MODE_FULL);
    }
    help_summary(level);
    return STATUS_OK;
}

status_t do_pwd(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                const xmlChar *line, uint32_t len) {
    input_t in(server_cb, session_cb, rpc, line, len);
    if (in.failed(true)) {
        return in.res;
    }
    return print_cwd();
}

status_t do_cd(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
               const xmlChar *line, uint32_t len) {
    input_t in(server_cb, session_cb, rpc, line, len);
    if (in.failed(false)) {
        return in.res;
    }
    const xmlChar *dir = in.str("dir");
    if (dir == nullptr || *dir == 0) {
        log_error("\nError: 'dir' parameter is missing");
        return STATUS_MISSING_PARAMETER;
    }
    status_t res = STATUS_OK;
    text_ptr path(qorv_get_source_ex(dir, false, &res));
    if (res == STATUS_SKIPPED) {
        res = STATUS_OK;    // no such folder: chdir reports it
    }
    // STATUS_SKIPPED has been turned into STATUS_OK by now, so a null path with a good status is
    // left to mean lack of memory.
    if (path == nullptr || res != STATUS_OK) {
        if (res == STATUS_OK) {
            res = STATUS_INTERNAL_MEM;
        }
        log_error("\nError: get path string failed (%s)", get_error_string(res));
        return res;
    }
    if (chdir(C(path.get())) != 0) {
        // The errno's status names the cause where it has one of its own; where it has
        // only the catch-all "operation failed" (not a folder, a loop of links), the
        // system's text does.
        const int err = errno;
        // err is taken before this call because any later call may change errno, and strerror
        // needs the number that chdir left.
        const status_t mapped = errno_to_status();
        emit("\nChange CWD failure (%s)\n",
             mapped != STATUS_OPERATION_FAILED ? get_error_string(mapped) : strerror(err));
        return STATUS_INVALID_VALUE;
    }
    // getcwd gives the resolved path, so after going through a link the printed folder can differ
    // from the one typed.
    return print_cwd();
}

status_t do_mgrload(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                    const xmlChar *line, uint32_t len) {
    input_t in(server_cb, session_cb, rpc, line, len);
    if (in.failed(false)) {
        return in.res;
    }
    const xmlChar *modname = in.str("module");
    if (modname == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    // The lookup passes no revision, and the command returns before it reads its revision
    // parameter. A module already found under this name therefore ends it with success, whatever
    // revision was asked for.
    if (qorv_module_t *loaded = qorv_find_module(modname, nullptr)) {
        if (loaded->version != nullptr) {
            emit("\nModule '%s' revision '%s' already loaded", C(modname), C(loaded->version));
        } else {
            emit("\nModule '%s' already loaded", C(modname));
        }
        return STATUS_OK;
    }
    const xmlChar *revision = in.str("revision");
    dlq_hdrT devQ;
    // Holds the deviations of this one load. They must be queued before qorvmod_load_module is
    // called with the queue, and the cleanup at the end runs after success and failure alike, so
    // no return may be put in between.
    dlq_createSQue(&devQ);
    status_t res = STATUS_OK;
    // Goes through the repeated deviation parameters in turn. The first one that fails ends the
    // loop, and the module is then not loaded.
    for (val_value_t *dev = in.parm("deviation"); dev != nullptr && res == STATUS_OK;
         dev = val_next_child_same(dev)) {
        res = qorvmod_load_deviation(val_get_str(dev), &devQ);
    }
    qorv_module_t *mod = nullptr;
    if (res == STATUS_OK) {
        res = qorvmod_load_module(modname, revision, &devQ, &mod);
    }
    if (res == STATUS_OK && mod != nullptr) {
        modptr_t *mp = new_modptr(mod, nullptr, nullptr);
        if (mp == nullptr) {
            res = STATUS_INTERNAL_MEM;
        } else {
            // The queue holds mp from here on, so it is not freed in this handler.
            dlq_enque(mp, get_mgrloadQ());
        }
    } else if (res == STATUS_OK) {
        // A good status without a module is still a failure: there would be nothing to put on the
        // queue.
        res = STATUS_MODULE_NOT_FOUND;
    }
    if (res == STATUS_OK) {
        if (revision != nullptr) {
            emit("\nLoad module '%s' revision '%s' OK", C(modname), C(revision));
        } else {
            emit("\nLoad module '%s' OK", C(modname));
        }
    } else {
        emit("\nError: Load module failed (%s)", get_error_string(res));
    }
    emit("\n");
    qorv_clean_save_deviationsQ(&devQ);
    return res;
}

status_t do_sleep(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                  const xmlChar *line, uint32_t len) {
    input_t in(server_cb, session_cb, rpc, line, len);
    if (in.failed(false)) {
        return in.res;
    }
    val_value_t *seconds = in.parm("seconds");
    if (seconds == nullptr) {
        return STATUS_DEFINITION_NOT_FOUND;
    }
    // The value is cut to 16 bits, so the longest sleep is 65535 seconds.
    unsigned secs = static_cast<uint16_t>(seconds->unum);
    if (secs <= 1) {
        log_debug3("\nSleeping for 1 second");
    } else {
        log_debug3("\nSleeping for %u seconds", secs);
    }
    // The break key (or SIGTERM) ends the sleep: the program ends, or the script stops,
    // now rather than when the sleep would have. It is looked for before each pass, so a
    // break that came just before the sleep began is not slept through. Meanwhile every
    // session is served as while the prompt waits: replies, notifications, closes,
    // reconnects and calls home.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
    for (;;) {
        // The time is tested near the end of the pass, so even a sleep of 0 seconds looks for a
        // shutdown or break and serves the sessions once.
        if (mgr_shutdown_requested()) {
            return STATUS_CANCELED;
        }
        if (mgr_break_requested()) {
            // The break is used up by ending this sleep; left set, it would also stop the next
            // thing that looks for it. The shutdown request above is left standing, since the
            // whole program has to see it.
            mgr_clear_break();
            return STATUS_CANCELED;
        }
        (void)get_line_timeout(nullptr, server_cb);
        log_flush();   // what the pass said is seen now, as at the prompt, not after the sleep
        // steady_clock keeps a change of the system time from stretching or cutting the sleep.
        // With 25 ms left the wait below is 10 ms and with 3 ms left it is 3; less than 1 ms
        // rounds down to 0 and ends the loop.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        // The editor's own idle period; a signal only makes this pass come sooner.
        (void)poll(nullptr, 0, static_cast<int>(std::min<long long>(left.count(), 10)));
    }
    if (secs <= 1) {
        log_debug3("\nSlept for 1 second");
    } else {
        log_debug3("\nSlept for %u seconds", secs);
    }
    return STATUS_OK;
}

status_t do_terminal(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                     const xmlChar *line, uint32_t len) {
    input_t in(server_cb, session_cb, rpc, line, len);
    if (in.failed(false)) {
        return in.res;
    }
    val_value_t *length = in.parm("length");
    if (length == nullptr) {
        log_error("\nError: missing length parameter");
        return STATUS_MISSING_PARAMETER;
    }
    pemb_set_term_length(server_cb, current_session(server_cb, session_cb),
                         static_cast<int16_t>(length->unum));
    log_info("\nOK\n");
    return STATUS_OK;
}

status_t do_start_rpc_timing(server_cb_t *server_cb, session_cb_t *session_cb,
                             obj_template_t *rpc, const xmlChar *line, uint32_t len) {
    input_t in(server_cb, session_cb, rpc, line, len);
    if (in.failed(false)) {
        return in.res;
    }
    session_cb = current_session(server_cb, session_cb);
    if (session_cb == nullptr) {
        return STATUS_OPERATION_FAILED;
    }
    // A second start would save the flags that timing itself has set, losing the user's own, and
    // would replace the open file pointer without closing it.
    if (session_cb->time_rpcs_active) {
        log_error("\nError: RPC timing statistics already active");
        return STATUS_RESOURCE_IN_USE;
    }
    val_value_t *append = in.parm("append");
    // What stop-rpc-timing puts back: this session's own flags of now.
    session_vars_t *vars = settings_of(session_cb);
    // Saved before any flag is changed. If the file cannot be opened further down these copies do
    // no harm, because stop uses them only while time_rpcs_active is set.
    session_cb->saved_time_rpcs = vars->time_rpcs;
    session_cb->saved_time_rpcs_stats = vars->time_rpcs_stats;
    session_cb->saved_echo_replies = vars->echo_replies;
    // Without append the file is emptied when it is opened, including one left by an earlier run.
    const char *mode = append != nullptr && append->boo ? "a" : "w";
    const xmlChar *file = in.str("statfile");
    // Without a statfile parameter the path of the last timing run comes first, since a successful
    // start stores it in rpc_stats_path. The session's rpc_stats_file comes next, then the fixed
    // default.
    if (file == nullptr) {
        file = session_cb->rpc_stats_path != nullptr ? session_cb->rpc_stats_path
                                                     : session_cb->rpc_stats_file;
    }
    if (file == nullptr) {
        file = X(server_cb->gui_client ? kGuiStats : kDefaultStats);
    }
    status_t res = STATUS_OK;
    text_ptr full(qorv_get_source(file, &res));
    if (full == nullptr || res != STATUS_OK) {
        return res != STATUS_OK ? res : static_cast<status_t>(STATUS_INTERNAL_MEM);
    }
    // Written as replies come: a FIFO or a terminal may take it, if someone reads there.
    FILE *fp = qorv_file_fopen(C(full.get()), mode, QORV_FILE_STREAM);
    if (fp == nullptr) {
        // Read straight after the failed open, before another call can change it.
        const int err = errno;
        res = errno_to_status();
        log_error("\nError: Could not open RPC timing stats file '%s' (%s)", C(full.get()),
                  qorv_file_strerror(err));
        return res;
    }
    // The flags in force, the stored path and the active mark change only after the file is open,
    // so a failed start leaves the session working as before.
    session_cb->rpc_stats_fp = fp;
    vars->time_rpcs = true;
    vars->time_rpcs_stats = true;
    vars->echo_replies = false;
    // file may point to this very string. Freeing it is possible now because full holds the
    // expanded path and file is not used again.
    free(session_cb->rpc_stats_path);
    // Ownership passes to the session, so text_ptr no longer frees the path on return.
    session_cb->rpc_stats_path = full.release();
    session_cb->time_rpcs_active = true;
    return STATUS_OK;
}

status_t do_stop_rpc_timing(server_cb_t *server_cb, session_cb_t *session_cb,
                            obj_template_t *rpc, const xmlChar *line, uint32_t len) {
    input_t in(server_cb, session_cb, rpc, line, len);
    if (in.failed(true)) {
        return in.res;
    }
    session_cb = current_session(server_cb, session_cb);
    if (session_cb == nullptr || !session_cb->time_rpcs_active) {
        log_error("\nError: RPC timing statistics is not active");
        return STATUS_OPERATION_FAILED;
    }
    if (session_cb->rpc_stats_fp != nullptr) {
        fclose(session_cb->rpc_stats_fp);
        // Set to null once closed, so that no later code takes it for an open file.
        session_cb->rpc_stats_fp = nullptr;
    }
    // Back to the session's own flags as they were before timing, not the global ones:
    // a session started from a profile has its own.
    session_vars_t *vars = settings_of(session_cb);
    vars->time_rpcs = session_cb->saved_time_rpcs;
    vars->time_rpcs_stats = session_cb->saved_time_rpcs_stats;
    vars->echo_replies = session_cb->saved_echo_replies;
    // rpc_stats_path is kept, so the next start without a statfile parameter goes back to the same
    // file.
    session_cb->time_rpcs_active = false;
    return STATUS_OK;
}

status_t do_clear(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                  const xmlChar *line, uint32_t len) {
    input_t in(server_cb, session_cb, rpc, line, len);
    if (in.failed(true)) {
        return in.res;
    }
    // A pipe, a file or a dumb terminal has no screen to clear: nothing is done.
    (void)pemb_gl_clear_screen(server_cb->cli_gl);
    return STATUS_OK;
}

namespace {

// A leaf of the target path has a value only when a "[.='x']" step gave it one: a node
// the same as a fresh one from its schema object, or an empty text, is none.
bool has_starting_value(const val_value_t *value) {
    const xmlChar *text = val_get_str(value);
    // For a leaf that has text, only emptiness counts. A null text leads to the comparison with a
    // fresh node below.
    if (text != nullptr) {
        return *text != 0;
    }
    val_value_t *fresh = val_new_value();
    if (fresh == nullptr) {
        // When the comparison cannot be made, the value is kept and not thrown away.
        return true;
    }
    val_init_from_template(fresh, value->obj);
    const bool same = val_compare(fresh, value) == 0;
    val_free_value(fresh);
    return !same;
}

}  // namespace

status_t do_fill(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                 const xmlChar *line, uint32_t len) {
    input_t in(server_cb, session_cb, rpc, line, len);
    // A bad parse does not return at once. Every failure has to reach the end of the function,
    // where clear_result drops the assignment that may be waiting for this command's result.
    status_t res = in.res;
    const xmlChar *target = in.str("target");
    if (res == STATUS_OK && target == nullptr) {
        res = STATUS_MISSING_PARAMETER;
    }
    obj_template_t *obj = nullptr;
    val_value_t *node = nullptr;
    val_value_t *tree = nullptr;
    if (res == STATUS_OK && request_path_is_root(target)) {
        // The path lookup refuses a bare "/" without saying why.
        log_error("\nError: The document root is not allowed here as a target");
        res = STATUS_OPERATION_NOT_SUPPORTED;
    } else if (res == STATUS_OK) {
        tree = get_instanceid_parm(target, true, true, false, &obj, &node, &res);
        // The test above catches a bare "/"; this one catches a path that was looked up without
        // error but led to the root or to no object. After it, a good res means that obj is
        // non-null.
        if (res == STATUS_OK && (obj == nullptr || obj_is_root(obj))) {
            log_error("\nError: The document root is not allowed here as a target");
            res = STATUS_OPERATION_NOT_SUPPORTED;
        }
    }
    // Only the target node is kept from the parsed tree; an empty string leaf is no
    // starting value.
    val_value_t *value = nullptr;
    if (res == STATUS_OK && node != nullptr && node != tree) {
        // Unlinked before the tree is freed below, or the node would be freed along with it.
        val_remove_child(node);
        value = node;
    } else if (res == STATUS_OK && node != nullptr) {
        // The target is the top of the tree, so the whole tree becomes the value. Clearing tree
        // keeps the free below from releasing it.
        value = tree;
        tree = nullptr;
    }
    val_free_value(tree);
    if (value != nullptr && obj_is_leafy(value->obj) && !has_starting_value(value)) {
        // Dropped so that the leaf code further down starts with no value and asks for one.
        val_free_value(value);
        value = nullptr;
    }
    // Put back after the switch. There must be no return between here and there, or the changed
    // setting would stay on for later commands.
    const bool saved_optional = server_cb->get_optional;
    // Either the parameter or the fill_optional setting turns optional nodes on; neither turns
    // them off if get_optional was already set.
    if (in.parm("optional") != nullptr || server_cb->fill_optional) {
        server_cb->get_optional = true;
    }
    // Stays a node of the input set, which frees it, so it must not be freed here.
    val_value_t *offer = in.parm("value");
    // Kept apart from res: when a fill function sets it, the result is thrown away and a waiting
    // assignment is cleared even if res is STATUS_OK.
    bool dropped = false;
    if (res == STATUS_OK) {
        // Not for the leaf-like kinds: fill_value takes any node it is given as the
        // answer and would ask nothing.
        if (value == nullptr && obj->objtype != OBJ_TYP_NONE && obj->objtype != OBJ_TYP_NOTIF &&
            obj->objtype != OBJ_TYP_ACTION && !obj_is_leafy(obj) &&
            obj->objtype != OBJ_TYP_ANYXML && obj->objtype != OBJ_TYP_ANYDATA) {
            value = val_new_value();
            if (value == nullptr) {
                res = STATUS_INTERNAL_MEM;
            } else {
                val_init_from_template(value, obj);
            }
        }
    }
    if (res == STATUS_OK) {
        // get_choice, get_case and fill_valset work on the node in value, which is why one was
        // made above. The leaf-like kinds get their node back from fill_value instead.
        switch (obj->objtype) {
        case OBJ_TYP_CHOICE:
            res = get_choice(server_cb, session_cb, obj, obj, value, offer, true, false, &dropped);
            break;
        case OBJ_TYP_CASE:
            res = get_case(server_cb, session_cb, obj, value, offer, true, false, &dropped);
            break;
        case OBJ_TYP_ANYXML:
        case OBJ_TYP_LEAF:
        case OBJ_TYP_LEAF_LIST:
        case OBJ_TYP_ANYDATA: {
            // An offered value goes before a starting value from the path. The starting value is
            // freed after the call, and the returned node takes its place.
            val_value_t *filled = fill_value(server_cb, session_cb, obj, obj,
                                             offer != nullptr ? offer : value, &res, &dropped);
            val_free_value(value);
            value = filled;
            break;
        }
        case OBJ_TYP_NOTIF:
        case OBJ_TYP_ACTION: res = STATUS_OPERATION_NOT_SUPPORTED; break;
        case OBJ_TYP_NONE: res = STATUS_OPERATION_FAILED; break;
        default:
            res = fill_valset(server_cb, session_cb, obj, value, offer, true, false, &dropped);
            break;
        }
    }
    server_cb->get_optional = saved_optional;
    // Either name set means that the command's result is to go to a variable or a file.
    const bool pending = server_cb->result_name != nullptr || server_cb->result_filename != nullptr;
    if (res == STATUS_OK && !dropped && value != nullptr && pending) {
        (void)val_build_index_chains(value);
        // The value is handed over here, so this path returns without freeing it.
        return finish_result_assign(server_cb, session_cb, value, nullptr);
    }
    if (res != STATUS_OK || dropped) {
        // Without this the names would stay set after a failed or dropped fill, and a later result
        // could go to the wrong target.
        clear_result(server_cb);
    }
    // A good fill with no assignment waiting ends here as well, and its value is discarded.
    val_free_value(value);
    return res;
}
