// Command control: the command-line handler and its line sources, typed lines, the
// prompt, the line editor's inactivity callback, the break key and the line dispatcher.

#include "pemb/tessor_control.h"

#include "pemb/tessor_connect.h"
#include "pemb/tessor_getwalk.h"
#include "pemb/tessor_local.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mgr/mgr.h"
#include "mgr/mgr_io.h"
#include "mgr/mgr_ses.h"
#include "pemb/tessor.h"
#include "pemb/tessor_autolock.h"
#include "pemb/tessor_cmdlang.h"
#include "pemb/tessor_gl.h"
#include "pemb/tessor_group.h"
#include "pemb/tessor_hostkey.h"
#include "pemb/tessor_send.h"
#include "pemb/tessor_passwd.h"
#include "pemb/tessor_config.h"
#include "pemb/tessor_fill.h"
#include "pemb/tessor_pipe.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_stream.h"
#include "pemb/tessor_timer.h"
#include "pemb/tessor_unit_test.h"
#include "pemb/tessor_users.h"
#include "pemb/tessor_ut_run.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "pemb/tessor_autotest.h"
#include "pemb/tessor_zmq.h"
#include "pemb/tessor_record_test.h"
#include "pemb/tessor_lookup.h"
#include "pemb/tessor_schema_servers.h"
#include "pemb/tessor_session_cmds.h"
#include "pemb/tessor_lost_session.h"
#include "qorv/log.h"
#include "qorv/log_watch.h"
#include "qorv/qorv.h"
#include "qorv/qorv_core.h"
#include "qorv/runstack.h"
#include "qorv/utf8.h"
#include "qorv/val.h"

// The start-up script and command run once per process (tessor.cpp resets them).
extern bool runscriptdone;
extern bool runcommanddone;

// Set while the line read is a command line (not an answer to a question).
// Read by the signal handlers too: whether the program only waited for the user's next line.
static volatile sig_atomic_t g_reading_command = 0;

namespace {

// The outcome of the last command line: its own status, or a failure when the server
// answered its request with an error (the manager session counts its error replies) or
// never answered it (the session was lost, or dropped after a time-out).
struct last_line_t {
    status_t status = STATUS_OK;
    ses_id_t sid = 0;                   // a request of the line is out on this session
    const session_cb_t *session = nullptr;  // compared only, never followed
    uint32_t errors = 0;                // the session's error replies when the line ended
    bool closing = false;               // the request ends the session itself
};
last_line_t g_last_line;

mgr_scb_t *manager_session(ses_id_t sid) {
    ses_cb_t *scb = sid != 0 ? mgr_ses_get_scb(sid) : nullptr;
    return scb != nullptr ? mgr_ses_get_mscb(scb) : nullptr;
}

void note_line_done(session_cb_t *session_cb, status_t res) {
    g_last_line.status = res == STATUS_SKIPPED ? static_cast<status_t>(STATUS_OK) : res;
    g_last_line.sid = 0;
    if (res != STATUS_OK || session_cb == nullptr || session_cb->state != MGR_STATE_WAIT_REPLY) {
        return;
    }
    if (mgr_scb_t *mscb = manager_session(session_cb->mgr_sid)) {
        g_last_line.sid = session_cb->mgr_sid;
        g_last_line.session = session_cb;
        g_last_line.errors = mscb->errors;
        g_last_line.closing = session_cb->close_sent || session_cb->shutdown_sent;
    }
}

// The last line's request was refused or will get no answer: the line failed.
void fail_last_line() {
    g_last_line.sid = 0;
    g_last_line.status = STATUS_OPERATION_FAILED;
    tessor_set_batch_failure(g_last_line.status);
}

// Called once the current session takes lines again: the last line's request has its
// answer, or never will.
void check_line_reply(server_cb_t *server_cb, const session_cb_t *session_cb) {
    if (g_last_line.sid == 0) {
        return;
    }
    const ses_id_t sid = g_last_line.sid;
    g_last_line.sid = 0;
    mgr_scb_t *mscb = manager_session(sid);
    const bool refused = mscb != nullptr && mscb->errors > g_last_line.errors;
    // Waiting again is a keepalive's doing, not a loss.
    const bool dropped = session_cb == g_last_line.session &&
                         (session_cb->mgr_sid != sid || (session_cb->state != MGR_STATE_READY &&
                                                         session_cb->state != MGR_STATE_WAIT_REPLY));
    const bool lost = !g_last_line.closing && (mscb == nullptr || dropped);
    if (!refused && !lost) {
        return;
    }
    fail_last_line();
    // An error reply stops a script already; a request left unanswered does too.
    if (lost && runstack_level(server_cb->runstack_context) > 0) {
        runstack_cancel(server_cb->runstack_context);
    }
}

constexpr uint32_t kPromptBuffSize = 197;
constexpr size_t kMaxLineLen = TESSOR_LINE_BUFF_SIZE - 1;  // 65,534 characters

// Read by the break handler in signal context: no lock, no lookup.
std::atomic<uint32_t> g_break_key_mode{BREAK_KEY_MODE_PROGRAM};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the break handler needs a lock-free mode");

// Keep the prompt's text within the buffer, always terminated.
void append(xmlChar *buff, uint32_t bufflen, const char *text) {
    size_t used = strlen(C(buff));
    if (used + 1 >= bufflen) {
        return;
    }
    size_t room = bufflen - used - 1;
    strncat(reinterpret_cast<char *>(buff), text, room);
}

size_t room_left(const xmlChar *buff, uint32_t bufflen) {
    size_t used = strlen(C(buff));
    return used < bufflen ? bufflen - used : 0;
}

// The prompt without ">" and blanks names the session the next typed line is for.
void note_prompt_session(server_cb_t *server_cb, const xmlChar *prompt) {
    memset(server_cb->prompt_session_name, 0, sizeof server_cb->prompt_session_name);
    size_t out = 0;
    for (const xmlChar *p = prompt; *p != 0 && out + 1 < sizeof server_cb->prompt_session_name;
         ++p) {
        if (*p != '>' && *p != ' ') {
            server_cb->prompt_session_name[out++] = static_cast<char>(*p);
        }
    }
}

// The next line of a running test suite. A run that has nothing left to hand out (a
// start run whose last test failed, a run-all that could not go on) is stopped here,
// so it never stays active while the prompt reads lines. NULL with 2001 when there is
// no line of the suite: the other sources follow.
const xmlChar *test_suite_step(server_cb_t *server_cb, status_t *res) {
    status_t gres = STATUS_OK;
    const xmlChar *line = tessor_ut_getline(server_cb, &gres);
    if (line != nullptr) {
        *res = STATUS_OK;
        return line;
    }
    if (tessor_ut_active(server_cb)) {
        tessor_ut_stop(server_cb, gres == STATUS_SKIPPED ? static_cast<status_t>(STATUS_OK) : gres,
                       nullptr);
    }
    *res = STATUS_SKIPPED;
    return nullptr;
}
// A command line from the ZeroMQ gateway, or NULL. A request still owed its reply takes
// no new one; a reply that became due (its script ended) goes out first.
const xmlChar *gateway_request(server_cb_t *server_cb, session_cb_t *session_cb,
                               status_t *res) {
    *res = STATUS_SKIPPED;
    if (session_cb->zmq_reply_pending) {
        if (pemb_zmq_reply_pending(server_cb, session_cb)) {
            return nullptr;
        }
        status_t sres = pemb_zmq_send_reply(server_cb, session_cb, STATUS_OK);
        if (sres != STATUS_OK) {
            log_error("\nError: send deferred ZMQAPI reply failed (%s)", get_error_string(sres));
        }
    }
    const xmlChar *header = nullptr;
    const xmlChar *payload = nullptr;
    status_t gres = pemb_zmq_get_request(server_cb, session_cb, &header, &payload);
    if (gres != STATUS_OK) {
        if (gres != STATUS_SKIPPED) {
            log_error("\nError: get ZMQAPI request failed (%s)", get_error_string(gres));
        }
        return nullptr;
    }
    free(session_cb->zmq_header);
    free(session_cb->zmq_command);
    session_cb->zmq_header = xml_strdup(header);
    session_cb->zmq_command = xml_strdup(payload);
    if (session_cb->zmq_header == nullptr || session_cb->zmq_command == nullptr) {
        log_error("\nError: get ZMQAPI request failed (%s)", get_error_string(STATUS_INTERNAL_MEM));
        (void)pemb_zmq_send_reply(server_cb, session_cb, STATUS_INTERNAL_MEM);
        return nullptr;
    }
    log_debug2("\nGot ZMQAPI command");
    log_debug2("\n Header: %s", C(session_cb->zmq_header));
    log_debug2("\n Command: %s", C(session_cb->zmq_command));
    // The server's answer is kept for the reply's data part.
    setup_session_last_reply(session_cb);
    *res = STATUS_OK;
    return session_cb->zmq_command;
}

// After a gateway line: answer now, or leave the reply owed while a server reply or a
// script is still to come.
void gateway_line_done(server_cb_t *server_cb, session_cb_t *session_cb, status_t res) {
    if (!session_cb->zmq_reply_pending) {
        return;
    }
    if (res == STATUS_OK && pemb_zmq_reply_pending(server_cb, session_cb)) {
        log_debug3("\nzmqapi: run command OK, waiting for server reply");
        return;
    }
    status_t sres = pemb_zmq_send_reply(server_cb, session_cb, res);
    if (sres != STATUS_OK) {
        log_error("\nError: send pending ZMQAPI reply failed (%s)", get_error_string(sres));
    }
}

// A history recall line ("!..."): never run. 0 when the recall was made: a number
// recalls by index, any other text by prefix. 'typed': the line was typed at the line
// editor, whose next prompt takes the recalled line; anywhere else (a pipe, a script,
// batch mode, the gateway) there is no prompt to load it into.
status_t handle_recall(server_cb_t *server_cb, const xmlChar *line, bool typed) {
    if (!typed || !interactive_mode()) {
        log_error("\nError: history recall '%s' needs lines typed at a terminal\n", C(line));
        return STATUS_OPERATION_NOT_SUPPORTED;
    }
    if (line[1] == 0) {
        log_error("\nError: missing recall string\n");
        return STATUS_DATA_MISSING;
    }
    if (isdigit(line[1])) {
        errno = 0;
        char *end = nullptr;
        unsigned long long num = strtoull(C(line + 1), &end, 10);
        if (errno != 0 || *end != 0 || num > UINT32_MAX) {
            log_error("\nError: invalid number '%s'\n", C(line + 1));
            return STATUS_INVALID_VALUE;
        }
        return do_line_recall(server_cb, static_cast<unsigned long>(num));
    }
    return do_line_recall_string(server_cb, line + 1);
}

}  // namespace

void tessor_set_break_key_mode(uint32_t mode) { g_break_key_mode.store(mode); }

uint32_t tessor_get_break_key_mode(void) { return g_break_key_mode.load(); }

/* ---- lines ---- */

void get_prompt(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *buff,
                uint32_t bufflen) {
    if (buff == nullptr || bufflen == 0) {
        return;
    }
    buff[0] = 0;
    if (server_cb == nullptr) {
        append(buff, bufflen, "> ");
        return;
    }
    if (server_cb->climore) {
        append(buff, bufflen, "more> ");
        return;
    }
    if (session_cb == nullptr) {
        session_cb = server_cb->cur_session_cb;
    }
    bool false_branch = server_cb->runstack_context != nullptr &&
                        !runstack_get_cond_state(server_cb->runstack_context);
    std::string filled;
    if (server_cb->filled_cmd_name != nullptr) {
        filled = std::string(":") + C(server_cb->filled_cmd_name);
    }
    uint32_t state = session_cb != nullptr ? session_cb->state
                                           : static_cast<uint32_t>(MGR_STATE_IDLE);
    if (state == MGR_STATE_NONE || state > MGR_STATE_SHUTDOWN) {
        set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        append(buff, bufflen, "> ");
        return;
    }
    if (state < MGR_STATE_READY || state == MGR_STATE_SHUTDOWN) {
        // Configuration mode outlives the connection: "(c)" says the session is still in it.
        const bool config = session_cb != nullptr && session_cb->config_mode;
        size_t need = filled.size() + (false_branch ? 3 : 0) + (config ? 3 : 0) + 3;
        if (bufflen > need) {
            append(buff, bufflen, filled.c_str());
            if (false_branch) {
                append(buff, bufflen, "[F]");
            }
            append(buff, bufflen, "> ");
            if (config) {
                append(buff, bufflen, "(c)");
            }
        } else if (bufflen > 4) {
            if (false_branch) {
                append(buff, bufflen, "[F]");
            }
            append(buff, bufflen, "> ");
        } else {
            append(buff, bufflen, "> ");
        }
        return;
    }
    // Connected: who and where, then the markers.
    const cfgvars_t *cfg = tessor_vars_get_cfgvars();
    if (server_cb->program_mode == PROG_MODE_SHELL) {
        append(buff, bufflen, cfg->prompt != nullptr ? C(cfg->prompt) : "");
    } else {
        const session_vars_t &vars = session_cb->session_vars;
        bool wrote = false;
        if (vars.prompt_type != 1 && session_cb->is_default) {
            const xmlChar *user = nullptr;
            const xmlChar *server = nullptr;
            if (session_cb->session_cfg != nullptr) {
                if (session_cb->session_cfg->user_cfg != nullptr) {
                    user = session_cb->session_cfg->user_cfg->user;
                }
                if (session_cb->session_cfg->device_cfg != nullptr) {
                    server = session_cb->session_cfg->device_cfg->server;
                }
            } else {
                const val_value_t *parms = server_cb->connect_valset != nullptr
                                               ? server_cb->connect_valset
                                               : cfg->connect_valset;
                const val_value_t *u = val_find_child(parms, nullptr, X("user"));
                const val_value_t *s = val_find_child(parms, nullptr, X("server"));
                user = u != nullptr ? val_get_str(u) : nullptr;
                server = s != nullptr ? val_get_str(s) : nullptr;
            }
            if (server != nullptr) {
                if (user != nullptr) {
                    append(buff, bufflen, C(user));
                    append(buff, bufflen, "@");
                }
                append(buff, bufflen, C(server));
                wrote = true;
            }
        }
        const session_cfg_t *profile = session_cb->session_cfg;
        if (server_cb->program_mode == PROG_MODE_CLIENT && profile != nullptr &&
            !session_cb->is_default) {
            // A member of a session group answers for its group.
            const xmlChar *name = profile->group != nullptr && profile->group->name != nullptr
                                      ? profile->group->name
                                      : profile->name;
            if (name != nullptr) {
                append(buff, bufflen, C(name));
            }
        } else if (session_cb->is_default && session_cb->session_cfg != nullptr && !wrote) {
            append(buff, bufflen, "default");
        }
    }
    if (!filled.empty() && room_left(buff, bufflen) > 3) {
        append(buff, bufflen, filled.c_str());
    }
    if (false_branch && room_left(buff, bufflen) > 3) {
        append(buff, bufflen, "[F]");
    }
    if (session_cb->config_mode) {
        // The level in parentheses: its path (prompt-type full) or its node's name.
        std::string level;
        if (session_cb->config_obj != nullptr) {
            if (session_cb->session_vars.prompt_type == 3 && session_cb->config_path != nullptr) {
                level = C(session_cb->config_path);
            } else {
                level = C(obj_get_name(session_cb->config_obj));
            }
        }
        if (!level.empty() && room_left(buff, bufflen) > level.size() + 3) {
            append(buff, bufflen, "(");
            append(buff, bufflen, level.c_str());
            append(buff, bufflen, ")");
        }
        if (session_cb->config_from_enable && room_left(buff, bufflen) > 10) {
            append(buff, bufflen, "(config)");
        }
        if (room_left(buff, bufflen) > 2) {
            append(buff, bufflen, "# ");
        }
        return;
    }
    if (session_cb->enable_mode && room_left(buff, bufflen) > 2) {
        append(buff, bufflen, "# ");
        return;
    }
    if (room_left(buff, bufflen) > 2) {
        append(buff, bufflen, "> ");
    }
}

namespace {

// One read of the line editor or of piped input.
struct line_part_t {
    char *text = nullptr;     // NULL: no line; 'status' (piped) or the editor says why
    size_t length = 0;        // bytes as read, line end excluded
    bool too_long = false;
    bool nul = false;
    char last = 0;            // the last byte of a refused part
    bool piped = false;
    GlReturnStatus status = GLR_NEWLINE;
};

// Input the editor does not edit is read by the stream reader, not the editor: the
// editor gives up on a pipe as soon as a line is late, a terminal whose output is a
// pipe or a file (tessor | tee) would crash it in its inactivity callback, and on a
// dumb terminal that callback cannot run at all (the terminal's own line mode reads
// what is typed there, and the reader serves the sessions meanwhile).
pemb_line_stream_t *line_reader(GetLine *gl) {
    struct reader_t {
        int fd = -1;
        bool edited = false;
        pemb_line_stream_t *stream = nullptr;
        ~reader_t() { pemb_free_line_stream(stream); }
    };
    static reader_t reader;
    const int fd = pemb_gl_input_fd(gl);
    const bool edited = pemb_gl_edits(gl);
    if (fd != reader.fd || edited != reader.edited) {
        pemb_free_line_stream(reader.stream);
        reader.fd = fd;
        reader.edited = edited;
        reader.stream = edited ? nullptr : pemb_new_line_stream(fd, kMaxLineLen);
    }
    return reader.stream;
}

bool piped_idle(void *data) {
    auto *server_cb = static_cast<server_cb_t *>(data);
    return get_line_timeout(server_cb->cli_gl, server_cb) != GLTO_ABORT;
}

// The prompt a dumb terminal shows, and how many messages had reached standard output
// when it was shown.
struct typed_prompt_t {
    std::string text;
    uint64_t outputs = 0;
};
typed_prompt_t g_typed_prompt;

// The prompt at a dumb terminal: written at once, not when stdout's buffer fills.
void show_typed_prompt(const char *prompt) {
    fputs(prompt, stdout);
    fflush(stdout);
    g_typed_prompt = typed_prompt_t{prompt, log_get_stdout_count()};
}

// At a dumb terminal the prompt is text, not a line the editor redraws in place: it is
// shown again below what the sessions printed meanwhile, or when it changed (a lost
// session's switch), and not for a redraw that changed nothing.
bool typed_idle(void *data) {
    auto *server_cb = static_cast<server_cb_t *>(data);
    const GlAfterTimeout after = get_line_timeout(server_cb->cli_gl, server_cb);
    if (after == GLTO_REFRESH) {
        const char *prompt = gl_current_prompt(server_cb->cli_gl);
        prompt = prompt != nullptr ? prompt : "";
        if (log_get_stdout_count() != g_typed_prompt.outputs || g_typed_prompt.text != prompt) {
            fputs("\n", stdout);
            show_typed_prompt(prompt);
        }
    }
    return after != GLTO_ABORT;
}

// A secret typed at a dumb terminal is not echoed (the editor's echo mode off): the
// terminal's own echo is off for the read, the line end still shown.
class TypedEchoOff {
public:
    TypedEchoOff(GetLine *gl, bool typed) {
        fd_ = pemb_gl_input_fd(gl);
        if (!typed || gl_echo_mode(gl, -1) != 0 || tcgetattr(fd_, &saved_) != 0) {
            return;
        }
        struct termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        active_ = tcsetattr(fd_, TCSANOW, &quiet) == 0;
    }
    ~TypedEchoOff() {
        if (active_) {
            (void)tcsetattr(fd_, TCSANOW, &saved_);
        }
    }
    TypedEchoOff(const TypedEchoOff &) = delete;
    TypedEchoOff &operator=(const TypedEchoOff &) = delete;

private:
    int fd_ = -1;
    struct termios saved_ {};
    bool active_ = false;
};

constexpr int kIdlePeriodMs = 10;   // as the editor's inactivity period

void read_line_part(server_cb_t *server_cb, const char *prompt, const char *start,
                    line_part_t *part) {
    pemb_line_stream_t *stream = line_reader(server_cb->cli_gl);
    if (stream == nullptr) {
        part->text = pemb_gl_get_line(server_cb->cli_gl, prompt, start, -1);
        if (part->text != nullptr) {
            part->length = strcspn(part->text, "\n");
        }
        return;
    }
    // No prompt is written for piped input; a dumb terminal shows it. The inactivity
    // callback reads it either way.
    pemb_gl_replace_prompt(server_cb->cli_gl, prompt);
    const bool typed = pemb_gl_on_terminal(server_cb->cli_gl);
    // Before the prompt: the terminal echoes what is typed as soon as it arrives.
    TypedEchoOff echo(server_cb->cli_gl, typed);
    if (typed) {
        show_typed_prompt(prompt);
    }
    part->piped = true;
    pemb_stream_line_t got = {};
    switch (pemb_line_stream_read(stream, kIdlePeriodMs, typed ? typed_idle : piped_idle,
                                  server_cb, &got)) {
    case PEMB_STREAM_LINE:
        part->text = const_cast<char *>(got.text);
        part->length = got.length;
        part->too_long = got.too_long;
        part->nul = got.nul;
        part->last = got.last;
        break;
    case PEMB_STREAM_EOF: part->status = GLR_EOF; break;
    case PEMB_STREAM_ABORT: part->status = GLR_TIMEOUT; break;
    case PEMB_STREAM_SIGNAL: part->status = GLR_SIGNAL; break;
    case PEMB_STREAM_ERROR: part->status = GLR_ERROR; break;
    }
}

// A whole command line into the history: passwords masked, a line that holds a secret
// not at all, a blank one neither.
void remember_command_line(GetLine *gl, const char *line) {
    if (passwd_line_has_secret(line)) {
        return;
    }
    const std::string kept = mask_password_line(line);
    if (kept.find_first_not_of(" \t") != std::string::npos) {
        gl_append_history(gl, kept.c_str());
    }
}

// Input ended while a line was still open: it was not run, and a run read from a pipe
// or a file has failed.
void report_open_line(bool open_xml) {
    log_error(open_xml ? "\nError: input ended inside an XML value; the line was not run\n"
                       : "\nError: input ended after a line continued with '\\'; the line "
                         "was not run\n");
    note_line_done(nullptr, STATUS_EOF_REACHED);
    tessor_set_batch_failure(STATUS_EOF_REACHED);
}

// Text that is not UTF-8 would reach a server as it is: refused here, with where.
bool line_text_ok(const xmlChar *line, size_t len) {
    size_t bad = 0;
    if (qorv_utf8_valid(C(line), len, &bad)) {
        return true;
    }
    log_error("\nError: invalid UTF-8 at character %zu of the line (byte \\x%02x); not run\n",
              bad + 1, static_cast<unsigned>(line[bad]));
    return false;
}

}  // namespace

xmlChar *get_cmd_line(server_cb_t *server_cb, session_cb_t *session_cb, status_t *res,
                      bool *session_dropped) {
    if (server_cb == nullptr || res == nullptr) {
        if (res != nullptr) {
            *res = STATUS_INTERNAL_PTR;
        }
        return nullptr;
    }
    if (session_dropped != nullptr) {
        *session_dropped = false;
    }
    log_flush();
    *res = STATUS_OK;
    if (server_cb->cli_gl == nullptr) {
        *res = STATUS_READ_FAILED;
        return nullptr;
    }
    if (session_cb == nullptr) {
        session_cb = server_cb->cur_session_cb;
    }
    if (session_cb == nullptr) {
        *res = STATUS_READ_FAILED;
        return nullptr;
    }

    size_t len = 0;
    server_cb->clibuff[0] = 0;
    status_t refused = STATUS_OK;   // why the line being assembled will not run
    qorv_inline_state_t inline_state = {};
    bool open_xml = false;          // the line continues inside an inline XML value
    // A command line goes into the history once it is whole (continued parts joined),
    // with its passwords masked, never as typed; answers keep the history rules of the
    // fill (secrets stay out).
    const bool command = g_reading_command != 0;
    bool keep_in_history = command;
    bool done = false;
    while (!done) {
        xmlChar prompt[kPromptBuffSize];
        get_prompt(server_cb, session_cb, prompt, sizeof prompt);
        note_prompt_session(server_cb, prompt);
        if (!server_cb->climore) {
            fputs("\n", stdout);
            fflush(stdout);
        }
        session_cb->keepalive_flag = 0;
        const char *start = nullptr;
        if (server_cb->recall_pending) {
            start = C(server_cb->recall_line);
            server_cb->recall_pending = false;
        }
        if (command) {
            gl_automatic_history(server_cb->cli_gl, 0);
        }
        line_part_t part;
        read_line_part(server_cb, C(prompt), start, &part);
        char *line = part.text;
        // The read runs the event loop: a session that closed meanwhile (a device that
        // hung up during its call) may have been retired; the current one stands in.
        bool gone = false;
        if (!session_cb_listed(server_cb, session_cb)) {
            gone = true;
            session_cb = server_cb->cur_session_cb;
        }
        if (command) {
            gl_automatic_history(server_cb->cli_gl, 1);
        }
        if (line == nullptr) {
            if (gone || session_cb->keepalive_flag == 2 || session_cb->keepalive_flag == 5) {
                log_debug3("\nSession was dropped by the server");
                if (session_dropped != nullptr) {
                    *session_dropped = true;
                }
            } else {
                GlReturnStatus rt = part.piped ? part.status : gl_return_status(server_cb->cli_gl);
                if (rt == GLR_SIGNAL) {
                    if (mgr_shutdown_requested()) {
                        log_warn("\nWarning: Control-C exit\n");
                    } else {
                        mgr_clear_break();
                    }
                } else if (rt != GLR_TIMEOUT) {
                    const char *name = "<unknown>";
                    switch (rt) {
                    case GLR_NEWLINE: name = "NEWLINE"; break;
                    case GLR_BLOCKED: name = "BLOCKED"; break;
                    case GLR_FDABORT: name = "FDABORT"; break;
                    case GLR_EOF: name = "EOF"; break;
                    case GLR_ERROR: name = "ERROR"; break;
                    default: break;
                    }
                    log_debug2("\nGetLine returned %s (rt:%u errno:%u)", name,
                               static_cast<unsigned>(rt),
                               static_cast<unsigned>(errno));
                    // End of input ends the program too: reading again would only
                    // meet the same end, for ever.
                    if (rt == GLR_ERROR || rt == GLR_EOF) {
                        mgr_request_shutdown();
                    }
                    if (rt == GLR_EOF && server_cb->climore) {
                        report_open_line(open_xml);
                    }
                }
            }
            *res = STATUS_READ_FAILED;
            break;
        }
        size_t linelen = strlen(line);
        while (linelen > 0 && line[linelen - 1] == '\n') {
            line[--linelen] = 0;
        }
        if (part.length > kMaxLineLen) {
            part.too_long = true;
        }
        if (part.too_long || part.nul) {
            // A part that cannot be taken spoils the whole line; its continuation parts
            // are still read (and dropped) so that none of them runs as a line of its own.
            if (refused == STATUS_OK) {
                refused = part.too_long ? STATUS_SYS_BUFFER_OVERFLOW_ERROR : STATUS_INVALID_VALUE;
            }
            keep_in_history = false;
            server_cb->climore = part.last == '\\';
            open_xml = false;
            done = !server_cb->climore;
            continue;
        }
        if (linelen == 0 && !server_cb->climore) {
            break;
        }
        bool more = qorv_check_inline_data_state(X(line), &inline_state);
        open_xml = more;
        if (!more && linelen > 0 && line[linelen - 1] == '\\') {
            line[--linelen] = 0;
            more = true;
        }
        if (refused == STATUS_OK && len + linelen > kMaxLineLen) {
            refused = STATUS_SYS_BUFFER_OVERFLOW_ERROR;
        }
        if (refused == STATUS_OK) {
            memcpy(server_cb->clibuff + len, line, linelen);
            len += linelen;
            server_cb->clibuff[len] = 0;
        }
        server_cb->climore = more;
        done = !more;
    }
    server_cb->climore = false;
    if (*res == STATUS_OK && refused != STATUS_OK) {
        if (refused == STATUS_SYS_BUFFER_OVERFLOW_ERROR) {
            log_error("\nError: line longer than %zu characters; not run\n", kMaxLineLen);
        } else {
            log_error("\nError: line holds a NUL character; not run\n");
        }
        *res = refused;
    }
    if (*res == STATUS_OK && !line_text_ok(server_cb->clibuff, len)) {
        *res = STATUS_INVALID_VALUE;
    }
    if (command && *res != STATUS_OK && *res != STATUS_READ_FAILED) {
        // A command line refused unrun failed as a line that ran and failed does.
        note_line_done(nullptr, *res);
        tessor_set_batch_failure(*res);
    }
    if (*res != STATUS_OK) {
        server_cb->clibuff[0] = 0;
        return nullptr;
    }
    while (len > 0 && isspace(server_cb->clibuff[len - 1])) {
        server_cb->clibuff[--len] = 0;
    }
    if (keep_in_history) {
        remember_command_line(server_cb->cli_gl, C(server_cb->clibuff));
    }
    update_tessor_param_change_flag(TESSOR_FILE_HISTORY, true);
    return server_cb->clibuff;
}

// A session of the block is between connect and ready.
static bool bringup_running(server_cb_t *server_cb) {
    for (auto *scb = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
         scb != nullptr; scb = static_cast<session_cb_t *>(dlq_nextEntry(scb))) {
        if (session_bringup_pending(scb)) {
            return true;
        }
    }
    return false;
}

// A schema-server session that served 'client' and was started for that (it bears a
// schema-server profile's name) and serves no other session: it can be stopped.
static bool schema_server_done(server_cb_t *server_cb, session_cb_t *schema,
                               const session_cb_t *client) {
    if (!check_if_a_schema_server(server_cb, get_session_name(schema))) {
        return false;   // a session of the user's that happens to reach the same device
    }
    for (auto *scb = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
         scb != nullptr; scb = static_cast<session_cb_t *>(dlq_nextEntry(scb))) {
        if (scb != client && scb->schema_server_session == schema) {
            return false;
        }
    }
    return true;
}

// The current session between two reads: a session that is gone gives way to a connected
// one; a schema-server session hands the prompt back to its client; a client whose module
// loading is over lets its schema server go; then a <discard-changes> owed after a failed
// <commit> goes out. TRUE when the prompt was changed.
static bool idle_current_session(server_cb_t *server_cb, GetLine *gl) {
    session_cb_t *cur = server_cb->cur_session_cb;
    if (!session_connected(cur)) {
        // A session being brought up stays current: its prompt comes when it is ready.
        // (A connect without its manager session yet is no choice: nothing to switch to.)
        // So does one the user chose with set-current, as its answer said it would be.
        if (!cur->chosen_unconnected && !session_bringup_pending(cur) &&
            get_first_connected(server_cb) != nullptr) {
            set_new_cur_session(server_cb);
        }
        return false;
    }
    // Connected now: when it is lost later, another connected session takes over.
    cur->chosen_unconnected = false;
    session_cb_t *client = cur->client_session;
    if (client != nullptr && session_connected(client)) {
        set_cur_session_cb(server_cb, client);
        if (gl != nullptr) {
            xmlChar prompt[kPromptBuffSize];
            get_prompt(server_cb, client, prompt, sizeof prompt);
            pemb_gl_replace_prompt(gl, C(prompt));
        }
        return true;
    }
    session_cb_t *schema = cur->schema_server_session;
    if (schema != nullptr && session_connected(schema) && schema_server_session_ready(cur)) {
        const bool stop = schema_server_done(server_cb, schema, cur);
        unlink_schema_server_session(cur);
        if (stop) {
            // Copied: the stop may free the record that holds the name.
            const std::string name = C(get_session_name(schema));
            log_debug("\nschema server: %s finished autoload and exiting.", name.c_str());
            (void)handle_stop_session(server_cb, X(name.c_str()), TESSOR_STOP_USER);
            // The stop makes the stopped session current while it closes.
            set_cur_session_cb(server_cb, cur);
        }
        return false;
    }
    (void)send_pending_discard_changes(server_cb, cur);
    return false;
}

GL_TIMEOUT_FN(get_line_timeout) {
    auto *server_cb = static_cast<server_cb_t *>(data);
    if (server_cb == nullptr) {
        return GLTO_CONTINUE;
    }
    bool output = false;
    bool closed = false;
    bool prompt_rebuilt = false;
    bool reconnect_started = false;
    if (server_connected(server_cb)) {
        // A pass of the manager library may delete session records (a closed session's
        // clean-up): walk a snapshot and touch a record only while it is still queued.
        std::vector<std::pair<session_cb_t *, ses_id_t>> snapshot;
        for (auto *scb = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
             scb != nullptr; scb = static_cast<session_cb_t *>(dlq_nextEntry(scb))) {
            snapshot.emplace_back(scb, scb->mgr_sid);
        }
        auto still_queued = [server_cb](const session_cb_t *rec, ses_id_t sid) {
            for (auto *q = static_cast<session_cb_t *>(dlq_firstEntry(&server_cb->session_cbQ));
                 q != nullptr; q = static_cast<session_cb_t *>(dlq_nextEntry(q))) {
                if (q == rec) {
                    return q->mgr_sid == sid;
                }
            }
            return false;
        };
        for (const auto &[scb, sid] : snapshot) {
            if (!still_queued(scb, sid)) {
                // One pass serves every socket: a session whose device hung up closes in
                // the pass run for an earlier record and is as closed as one of its own.
                closed = closed || sid != 0;
                continue;
            }
            if (!session_connected(scb)) {
                if (check_auto_reconnect_timer(server_cb)) {
                    reconnect_started = true;
                    break;
                }
                continue;
            }
            scb->keepalive_flag = 0;
            if (session_cb_get_scb(scb) == nullptr) {
                scb->state = MGR_STATE_IDLE;
                scb->keepalive_flag = 2;
            }
            bool wait_data = false;
            bool out = false;
            // false: the manager library found the session closed or gone.
            const bool alive = mgr_io_process_timeout(scb->mgr_sid, &wait_data, &out);
            output = output || out;
            if (!still_queued(scb, sid)) {
                closed = true;   // cleaned up and deleted during the pass
                continue;
            }
            if (!alive) {
                scb->state = MGR_STATE_IDLE;
                scb->keepalive_flag = 5;
                closed = true;
            } else {
                if (scb->keepalive_flag == 0) {
                    scb->keepalive_flag = wait_data ? 3 : 4;
                }
                check_timer_keepalive(server_cb, scb, scb->keepalive_timer);
            }
        }
        // A record whose turn came before the pass that found its session closed (run for
        // a later record) is gone too: as closed as one found in its own turn.
        for (const auto &[scb, sid] : snapshot) {
            closed = closed || (sid != 0 && !still_queued(scb, sid));
        }
        if (closed) {
            // One that ended without a word and leaves the prompt as it is (a call dropped
            // for a key refused before) leaves the line being typed alone too.
            xmlChar prompt[kPromptBuffSize];
            get_prompt(server_cb, server_cb->cur_session_cb, prompt, sizeof prompt);
            const char *shown = gl_current_prompt(gl);
            if (output || shown == nullptr || strcmp(shown, C(prompt)) != 0) {
                return GLTO_ABORT;
            }
        }
    } else {
        reconnect_started = check_auto_reconnect_timer(server_cb);
        // A reconnect attempt or a call-home, collector or bring-up in progress needs the
        // manager library served while the user types.
        if (reconnect_started || server_cb->callhome_active || server_cb->collector_connected ||
            bringup_running(server_cb)) {
            mgr_io_process_timeout(0, nullptr, &output);
        }
    }
    // The manager library's idle processing runs no session handler: a session that is
    // connecting or reconnecting is brought up now, not once the user has ended the line.
    if (bringup_running(server_cb)) {
        tessor_session_handler_idle();
        output = output || server_cb->redisplay;
    }
    bool redraw = output || server_cb->redisplay;
    server_cb->redisplay = false;
    if (idle_current_session(server_cb, gl)) {
        redraw = true;
    }
    session_cb_t *cur = server_cb->cur_session_cb;
    // A session coming up in the background (call home, a reconnect) gets its prompt
    // with its connect report, in one redraw.
    if (cur != nullptr && session_connected(cur) && gl != nullptr &&
        cur->post_connect[PC_CAP_REPORT] != 0) {
        const char *shown = gl_current_prompt(gl);
        if (shown == nullptr || shown[0] == 0 || strcmp(shown, "> ") == 0) {
            xmlChar prompt[kPromptBuffSize];
            get_prompt(server_cb, cur, prompt, sizeof prompt);
            // Replacing the prompt redraws the line: only when it really changes, not
            // every 10 ms while a session (a call-home one, say) is coming up.
            if (shown == nullptr || strcmp(shown, C(prompt)) != 0) {
                pemb_gl_replace_prompt(gl, C(prompt));
                prompt_rebuilt = true;
            }
        }
    }
    if (gl != nullptr && gl_current_prompt(gl) != nullptr) {
        note_prompt_session(server_cb, X(gl_current_prompt(gl)));
    }
    if ((prompt_rebuilt || reconnect_started) && !server_connected(server_cb)) {
        redraw = true;
    }
    // An unknown host key's question comes at once: the command line being typed gives
    // way, and the session handler's next pass asks.
    if (g_reading_command && tessor_hostkey_question_waiting()) {
        return GLTO_ABORT;
    }
    if (redraw) {
        // What the pass printed (a closed session's report ends without a newline) goes
        // out before the editor redraws its line, which it writes past stdio.
        fflush(stdout);
    }
    return redraw ? GLTO_REFRESH : GLTO_CONTINUE;
}

void break_key_handler(int) {
    // Signal context: only the lock-free mode is read and the manager library's flags
    // are set.
    switch (g_break_key_mode.load()) {
    case BREAK_KEY_MODE_PROGRAM: tessor_note_ending_signal(SIGINT); break;
    case BREAK_KEY_MODE_COMMAND: mgr_request_break(); break;
    default: break;
    }
}

bool tessor_waits_for_command(void) { return g_reading_command != 0; }

bool command_echo_on(void) {
    return !(interactive_mode() && !log_is_open()) &&
           log_get_system_log_level() >= LOG_LEVEL_INFO;
}

void check_echo_command(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *line) {
    if (server_cb == nullptr || line == nullptr || !command_echo_on()) {
        return;
    }
    if (log_get_system_log_level() < LOG_LEVEL_DEBUG && xml_strlen(line) > 8 &&
        strncmp(C(line), "log-", 4) == 0) {
        return;
    }
    xmlChar prompt[TESSOR_PROMPT_SESSION_SIZE];
    get_prompt(server_cb, session_cb, prompt, sizeof prompt);
    log_info("\n%s%s\n", C(prompt), mask_password_line(C(line)).c_str());
}

namespace {

// The command word of a line: up to the first blank.
std::string first_word(const xmlChar *text) {
    const char *t = C(text);
    while (*t == ' ' || *t == '\t') {
        ++t;
    }
    return std::string(t, strcspn(t, " \t"));
}

bool pending_result(const server_cb_t *server_cb) {
    return server_cb->result_name != nullptr || server_cb->result_filename != nullptr;
}

status_t finish_line(server_cb_t *server_cb, status_t res) {
    if (res != STATUS_OK && runstack_level(server_cb->runstack_context) > 0) {
        runstack_cancel(server_cb->runstack_context);
    }
    session_cb_t *cur = server_cb->cur_session_cb;
    if (cur == nullptr || (cur->state != MGR_STATE_IDLE && cur->state != MGR_STATE_READY)) {
        return res;
    }
    if (!pending_result(server_cb)) {
        clear_result(server_cb);
        return res;
    }
    status_t ares;
    if (server_cb->local_result != nullptr) {
        val_value_t *val = server_cb->local_result;
        server_cb->local_result = nullptr;
        ares = finish_result_assign(server_cb, cur, val, nullptr);
    } else if (res != STATUS_OK) {
        ares = finish_failed_result_assign(server_cb, cur, res);
    } else {
        ares = finish_result_assign(server_cb, cur, nullptr, X("ok"));
    }
    return res != STATUS_OK ? res : ares;
}

}  // namespace

status_t tessor_run_line(server_cb_t *server_cb, session_cb_t *session_cb, xmlChar *line,
                         bool do_line) {
    if (server_cb == nullptr || line == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    if (session_cb == nullptr) {
        session_cb = server_cb->cur_session_cb;
    }
    if (session_cb == nullptr) {
        return STATUS_INTERNAL_PTR;
    }
    session_cb_t *cur = server_cb->cur_session_cb;
    // Only a line read after a prompt is meant for the session that prompt named: the
    // lines of a script follow the session choices made before and in it.
    if (runstack_level(server_cb->runstack_context) == 0 &&
        server_cb->prompt_session_name[0] != 0 && cur != nullptr && cur->session_cfg != nullptr &&
        cur->session_cfg->name != nullptr &&
        strcmp(server_cb->prompt_session_name, C(cur->session_cfg->name)) != 0) {
        session_cb_t *named = find_session_cb(server_cb, X(server_cb->prompt_session_name));
        if (named != nullptr) {
            // The whole switch: session variables, log level, modules and SID dictionary.
            set_cur_session_cb(server_cb, named);
        }
    }
    // "$$timeout" read in this line is the value that applies to the line's session.
    tessor_vars_follow_session(server_cb, session_settings(session_cb));

    // A UTF-8 byte order mark that an editor put at the start of a script (or of piped
    // input) is invisible and no part of the command.
    if (strncmp(C(line), "\xEF\xBB\xBF", 3) == 0) {
        line += 3;
    }
    // Lines of scripts and start-up commands never passed get_cmd_line's check.
    if (!line_text_ok(line, xml_strlen(line))) {
        if (runstack_level(server_cb->runstack_context) > 0) {
            runstack_cancel(server_cb->runstack_context);
        }
        return STATUS_INVALID_VALUE;
    }
    // get-walk asked whether to go on: this line is the answer.
    if (getwalk_take_answer(server_cb, session_cb, line)) {
        return STATUS_OK;
    }
    const bool had_pending = pending_result(server_cb);
    uint32_t len = 0;
    bool getval = false;
    bool fileassign = false;
    status_t res = check_assign_statement(server_cb, session_cb, line, &len, &getval, &fileassign,
                                          do_line);
    if (res != STATUS_OK) {
        log_error("\ntessor: Variable assignment failed (%s) (%s)\n",
                  passwd_mask_line(C(line)).c_str(),
                  get_error_string(res));
        if (runstack_level(server_cb->runstack_context) > 0) {
            runstack_cancel(server_cb->runstack_context);
        }
        if (session_cb->command_mode == CMD_MODE_AUTOTEST && session_cb->autotest_cb != nullptr) {
            autotest_cancel(session_cb);
        } else if (session_cb->command_mode > CMD_MODE_EDIT_ALL) {
            set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
        }
        return res;
    }
    if (!getval) {
        check_echo_command(server_cb, session_cb, line);
        note_assignment_done(server_cb);
        return STATUS_OK;
    }
    xmlChar *text = line + len;

    // Aliases are not looked for in configuration mode.
    status_t ares = STATUS_SKIPPED;
    xmlChar *expanded = session_cb->config_mode ? nullptr : expand_alias(text, &ares);
    if (ares == STATUS_OK && expanded == nullptr) {
        return set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0);
    }
    if (ares != STATUS_OK && ares != STATUS_SKIPPED) {
        log_error("\nError: %s\n", get_error_string(ares));
        return finish_line(server_cb, ares);
    }
    if (expanded != nullptr) {
        text = expanded;
    }
    struct FreeText {
        xmlChar *p;
        ~FreeText() { free(p); }
    } free_expanded{expanded};

    if (session_cb->command_mode == CMD_MODE_NONE &&
        (session_cb->state == MGR_STATE_IDLE || session_cb->state == MGR_STATE_READY)) {
        // A pipe lives for one line: one left by a request that never got its reply
        // (time-out, dropped session) must not filter this line's output.
        tessor_pipe_clean_session(&session_cb->pipe_cb);
        res = tessor_pipe_check_save(session_cb, text);
        if (res != STATUS_OK) {
            log_error(res == STATUS_MISSING_PARAMETER ? "\nError: missing pipe command\n"
                                                      : "\nError: invalid pipe command\n");
            tessor_pipe_clean_session(&session_cb->pipe_cb);
            return finish_line(server_cb, res);
        }
    }

    // After the current session was lost, a line not from the terminal goes to no other
    // device until a session is chosen.
    res = lost_session_check_line(server_cb, session_cb, text);
    if (res != STATUS_OK) {
        if (!had_pending) {
            clear_result(server_cb);
        }
        if (runstack_level(server_cb->runstack_context) > 0) {
            runstack_cancel(server_cb->runstack_context);
        }
        tessor_pipe_clean_session(&session_cb->pipe_cb);
        return res;
    }
    switch (session_cb->state) {
    case MGR_STATE_IDLE:
        check_echo_command(server_cb, session_cb, text);
        res = top_command(server_cb, session_cb, text, false, false);
        break;
    case MGR_STATE_READY: {
        check_echo_command(server_cb, session_cb, text);
        ses_cb_t *scb = session_cb_get_scb(session_cb);
        if (!do_line && (session_cb->config_mode || session_cb->enable_mode)) {
            // Configuration and enable mode take the line themselves.
            if (session_cb->pipe_cb.pipe_cmd != nullptr) {
                log_error("\nError: pipe command not allowed in config mode");
                tessor_pipe_clean_session(&session_cb->pipe_cb);
                res = STATUS_OPERATION_FAILED;
            } else {
                res = handle_config_input(server_cb, session_cb, text);
                if (res != STATUS_OK) {
                    log_warn(session_cb->enable_mode && !session_cb->config_mode
                                 ? "\nWarning: Enable Mode Error: %s"
                                 : "\nWarning: Config Mode Error: %s",
                             get_error_string(res));
                }
            }
        } else if (server_cb->restricted_pipe && session_cb->pipe_cb.pipe_cmd != nullptr &&
                   !tessor_pipe_command_allowed(session_cb, X(first_word(text).c_str()))) {
            // A host restricted pipes to the read commands.
            log_error("\nError: pipe command not allowed for server command");
            tessor_pipe_clean_session(&session_cb->pipe_cb);
            res = STATUS_OPERATION_FAILED;
        } else if (scb != nullptr && scb->event_stream) {
            res = top_command(server_cb, session_cb, text, false, true);
        } else {
            res = conn_command(server_cb, session_cb, text, false, false);
            if (res == STATUS_SKIPPED && server_cb->program_mode == PROG_MODE_SHELL &&
                !with_enable_mode()) {
                log_error("\nError: unknown command\n");
                res = STATUS_INVALID_VALUE;
            }
        }
        break;
    }
    default:
        // A request is in flight or the session is closing: this line runs nothing,
        // and an assignment it made must not take the reply meant for another line.
        log_error("\nError: session is busy (%s); the line was not run\n",
                  mgr_io_state_name(session_cb->state));
        if (!had_pending) {
            clear_result(server_cb);
        }
        res = STATUS_OPERATION_FAILED;
        if (runstack_level(server_cb->runstack_context) > 0) {
            runstack_cancel(server_cb->runstack_context);
        }
        tessor_pipe_clean_session(&session_cb->pipe_cb);
        return res;
    }
    if (res != STATUS_OK && res != STATUS_SKIPPED) {
        tessor_pipe_clean_session(&session_cb->pipe_cb);
    }
    return finish_line(server_cb, res);
}

void tessor_stdin_handler(void) {
    // Between lines: no command holds a record, so the retired ones can go.
    free_retired_session_cbs();
    server_cb_t *server_cb = get_default_server_cb();
    if (server_cb == nullptr) {
        return;
    }
    // Keep the mode the break handler reads in step with the block's setting.
    tessor_set_break_key_mode(server_cb->break_key_mode);
    if (server_cb->program_mode == PROG_MODE_SHELL &&
        (mgr_shutdown_requested() || mgr_break_requested())) {
        return;
    }
    if (server_cb->program_mode == PROG_MODE_CONTROLLER) {
        return;
    }
    session_cb_t *session_cb = server_cb->cur_session_cb;
    if (session_cb == nullptr || !session_cb->ready) {
        return;
    }
    // A suite's step still waits for its reply: keep waiting while a session can send it.
    if (tessor_ut_active(server_cb) && !tessor_ut_got_reply(server_cb)) {
        if (!server_connected(server_cb)) {
            tessor_ut_stop(server_cb, STATUS_NOT_FOUND, "session has died or some other error");
        }
        return;
    }
    check_line_reply(server_cb, session_cb);
    session_cb->ready = false;
    // A <discard-changes> owed after a refused commit goes out before the next line:
    // piped lines never leave the reader idle long enough for the inactivity pass.
    if (send_pending_discard_changes(server_cb, session_cb)) {
        return;
    }
    // The next line gets a step of its own while a test is recorded.
    set_cur_record_step_done(server_cb, false);
    if (session_cb->command_mode == CMD_MODE_NONE && server_cb->filled_cmd_name == nullptr &&
        !server_cb->climore) {
        init_completion_state(&server_cb->completion_state, server_cb, COMPLETION_MODE_COMMAND);
    }
    if (mgr_shutdown_requested()) {
        session_cb->state = MGR_STATE_SHUTDOWN;
    }

    cfgvars_t *cfg = tessor_vars_get_cfgvars();
    status_t res = STATUS_OK;
    const xmlChar *line = nullptr;
    bool from_source = false;
    bool typed = false;   // the line was typed at the line editor
    if (cfg->run_script != nullptr && !runscriptdone) {
        runscriptdone = true;
        res = do_startup_script(server_cb, cfg->run_script);
        if (res != STATUS_OK) {
            // A start script that cannot be run fails the run; lines piped in still run.
            tessor_set_batch_failure(res);
            if (cfg->batchmode) {
                mgr_request_shutdown();
                return;
            }
        }
        session_cb = server_cb->cur_session_cb;
        res = STATUS_OK;
    } else if (cfg->run_command != nullptr) {
        if (!runcommanddone) {
            runcommanddone = true;
            status_t cres = do_startup_command(server_cb, session_cb, cfg->run_command);
            note_line_done(server_cb->cur_session_cb, cres);
            if (cres != STATUS_SKIPPED) {
                tessor_set_batch_failure(cres);
            }
            return;
        }
        if (cfg->batchmode && !tessor_ut_active(server_cb)) {
            mgr_request_shutdown();
            return;
        }
    }
    if (session_cb->deferred_line != nullptr) {
        size_t n = strnlen(C(session_cb->deferred_line), kMaxLineLen);
        memcpy(server_cb->clibuff, session_cb->deferred_line, n);
        server_cb->clibuff[n] = 0;
        free(session_cb->deferred_line);
        session_cb->deferred_line = nullptr;
        line = server_cb->clibuff;
    }
    bool suite_line = false;
    if (line == nullptr && tessor_ut_active(server_cb)) {
        line = test_suite_step(server_cb, &res);
        if (res == STATUS_SKIPPED) {
            res = STATUS_OK;
        } else if (line != nullptr) {
            log_debug("\nAutotest input: %s", mask_password_line(C(line)).c_str());
            suite_line = true;
        }
    }
    runstack_context_t *rcxt = server_cb->runstack_context;
    runstack_source_t source = runstack_get_source(rcxt);
    if (line == nullptr) {
        from_source = true;
        for (bool again = true; again;) {
            again = false;
            source = runstack_get_source(rcxt);
            switch (source) {
            case RUNSTACK_SOURCE_SCRIPT: line = runstack_get_cmd(rcxt, &res); break;
            case RUNSTACK_SOURCE_LOOP:
                line = runstack_get_loop_cmd(rcxt, &res);
                again = (res == RUNSTACK_LOOP_DONE);
                break;
            case RUNSTACK_SOURCE_USER:
                if (interactive_mode()) {
                    bool dropped = false;
                    g_reading_command = 1;
                    typed = pemb_gl_on_terminal(server_cb->cli_gl);
                    line = get_cmd_line(server_cb, session_cb, &res, &dropped);
                    g_reading_command = 0;
                    if (dropped) {
                        tessor_check_session_drop_exit();
                    }
                } else if (server_cb->gateway_mode) {
                    line = gateway_request(server_cb, session_cb, &res);
                    if (line == nullptr) {
                        return;
                    }
                }
                break;
            default: res = set_error(__FILE__, __LINE__, STATUS_INTERNAL_VAL, 0); break;
            }
        }
        if (line != nullptr && res == STATUS_OK) {
            runstack_save_line(rcxt, line);
        }
    }
    if (server_cb->cur_session_cb != session_cb && server_cb->cur_session_cb != nullptr) {
        log_debug3("\nChanging current session to server_cb current!");
        session_cb = server_cb->cur_session_cb;
    }
    if (session_cb->mgr_sid != 0 && session_cb_get_scb(session_cb) == nullptr) {
        // The connection is gone: nothing of it (modules, locks, subscriptions, SIDs) stays.
        clean_session_cb_conn(session_cb);
        if (server_cb->program_mode == PROG_MODE_SHELL) {
            mgr_request_shutdown();
        }
    }
    if (from_source) {
        source = runstack_get_source(rcxt);
        // A script stopped by a failing line (its own, or the error reply to it): a
        // batch run that ends so is no success.
        if (runstack_is_canceled(rcxt)) {
            tessor_set_batch_failure(STATUS_OPERATION_FAILED);
        }
        runstack_clear_cancel(rcxt);
        if (source == RUNSTACK_SOURCE_USER && line == nullptr) {
            // End of input: stop in batch mode; otherwise the read itself asked the
            // loop to stop (reading again would meet the same end for ever).
            // A gateway's input never ends: the end of a script it ran is no end.
            if (res == STATUS_OK && cfg->batchmode && !server_cb->notif_listen &&
                !server_cb->gui_client && !server_cb->gateway_mode) {
                mgr_request_shutdown();
            }
            if (tessor_ut_active(server_cb)) {
                tessor_ut_stop(server_cb, res, "Exit from script mode.");
            }
            return;
        }
        if (res != STATUS_OK || line == nullptr) {
            if (tessor_ut_active(server_cb)) {
                tessor_ut_stop(server_cb, res, nullptr);
            }
            return;
        }
    }
    // A keepalive went out while the line was being typed: the line waits for its
    // answer instead of being refused as busy.
    session_cb_t *now = server_cb->cur_session_cb;
    if (!suite_line && now != nullptr && now->deferred_line == nullptr &&
        source == RUNSTACK_SOURCE_USER && autoconfig_refetch_due(now)) {
        // The copy of running went stale: this line waits for the new one.
        log_debug("\nConfig has changed on server; Retrieving new config now!\n");
        if (start_update_config(server_cb, now, 0) != STATUS_OK) {
            log_error("\nError: cannot start autoconfig update!\n"
                      "Config cache is out of date on server!\n");
        } else {
            now->deferred_line = xml_strdup(line);
            if (now->deferred_line != nullptr) {
                return;
            }
        }
    }
    if (now != nullptr && (now->keepalive_pending || now->command_mode == CMD_MODE_AUTOCONFIG) &&
        now->state == MGR_STATE_WAIT_REPLY && now->deferred_line == nullptr) {
        now->deferred_line = xml_strdup(line);
        if (now->deferred_line != nullptr) {
            return;
        }
    }
    if (line[0] == '!') {
        // A recall runs nothing; a gateway hears its status (273: no history to recall
        // from without a terminal), never a success for a line that did nothing. Inside a
        // suite a recalled step still counts as a step.
        // A suite's step keeps the rule of the prompt it runs under.
        status_t rres = handle_recall(server_cb, line, suite_line || typed);
        if (rres != STATUS_OK && !suite_line) {
            // A refused recall is a failed line like any other.
            note_line_done(nullptr, rres);
            tessor_set_batch_failure(rres);
            if (runstack_level(rcxt) > 0) {
                runstack_cancel(rcxt);
            }
        }
        if (rres != STATUS_OK || !tessor_ut_active(server_cb)) {
            if (server_cb->gateway_mode) {
                gateway_line_done(server_cb, session_cb, rres);
            }
            return;
        }
    }
    // A suite's line runs on the session the suite names for it, current for that line:
    // the current one's output goes out first, and it is current again afterwards.
    session_cb_t *previous = nullptr;
    if (suite_line) {
        session_cb_t *named = tessor_ut_line_session(server_cb, session_cb, line);
        if (named == nullptr) {
            return;
        }
        if (named != server_cb->cur_session_cb) {
            flush_session(server_cb->cur_session_cb);
            previous = server_cb->cur_session_cb;
            set_cur_session_cb(server_cb, named);
        }
        session_cb = named;
    }
    // The run stack's buffer may change while the line runs: run a copy.
    std::vector<xmlChar> buff(line, line + xml_strlen(line) + 1);
    session_cb_t *line_session = session_cb;
    tessor_ut_line_running(server_cb, suite_line);
    status_t lres = tessor_run_line(server_cb, session_cb, buff.data(), false);
    tessor_ut_line_running(server_cb, false);
    // A suite's line answers to the suite (its step's verdict), not to the run's status.
    note_line_done(suite_line ? nullptr : server_cb->cur_session_cb, lres);
    if (!suite_line && g_last_line.status != STATUS_OK) {
        tessor_set_batch_failure(g_last_line.status);
    }
    // The next line of a script or a pipe need not wait out the loop's idle poll: a
    // local command wakes nothing else, and a long script would crawl at that pace.
    mgr_io_wake();
    if (suite_line && tessor_ut_active(server_cb)) {
        tessor_ut_handle_return(server_cb, lres);
    }
    // A line that chose a session itself keeps it; a session gone meanwhile is not made
    // current again.
    if (previous != nullptr && server_cb->cur_session_cb == line_session &&
        session_cb_listed(server_cb, previous)) {
        set_cur_session_cb(server_cb, previous);
    }
    // A gateway's request that started a suite is answered by the suite's end.
    if (server_cb->gateway_mode && !suite_line) {
        gateway_line_done(server_cb, line_session, lres);
    }
}

status_t tessor_get_last_status(void) { return g_last_line.status; }

void tessor_note_reply_failed(const session_cb_t *session_cb) {
    if (g_last_line.sid != 0 && session_cb != nullptr && g_last_line.session == session_cb) {
        fail_last_line();
    }
}

void tessor_note_reply_lost(const session_cb_t *session_cb) { tessor_note_reply_failed(session_cb); }

/* ---- commands ---- */

status_t do_quit(server_cb_t *server_cb, session_cb_t *session_cb, obj_template_t *rpc,
                 const xmlChar *line, uint32_t len) {
    if (rpc != nullptr && line != nullptr) {
        // "quit" takes no parameters: a line with more is refused, and the program goes on.
        status_t res = STATUS_OK;
        val_free_value(get_handler_valset(server_cb, session_cb, rpc, line + len, &res));
        if (res != STATUS_OK) {
            return res;
        }
    }
    if (session_cb == nullptr && server_cb != nullptr) {
        session_cb = server_cb->cur_session_cb;
    }
    if (session_cb != nullptr) {
        session_cb->state = MGR_STATE_SHUTDOWN;
    }
    mgr_request_shutdown();
    return STATUS_OK;
}
