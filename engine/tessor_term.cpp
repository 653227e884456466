// Output capture and replay; terminal messages.

#include "pemb/tessor_term.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pemb/tessor.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_more.h"
#include "pemb/tessor_notif.h"
#include "pemb/tessor_pipe.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_util.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"
#include "qorv/utf8.h"
#include "qorv/qorvmod.h"
#include "qorv/val.h"

namespace {

// Inside the program's own temporary folder (0700, unique per process): two clients
// never share them and nobody else can plant a link there.
constexpr const char *CAPTURE_NAME = "tessor-capfile.txt";
// Goes to term_cb as its second path, and finish_session_output then replays this file instead of
// the first capture. The two names must differ, because both paths are in use during that one
// call.
constexpr const char *CAPTURE2_NAME = "tessor-capture2.txt";
// A starting size, not a limit: getline enlarges the buffer when a line is longer.
constexpr size_t LINE_BUFF_SIZE = 5000;

bool term_msg_registered = false;
// Narrows which replies term_cb applies to. While it is null, a registered term_cb forces capture
// for every reply.
pemb_term_test_cbfn_t term_test_cb = nullptr;
pemb_term_cbfn_t term_cb = nullptr;

// An empty result means there is no temporary folder, and prep_session_output turns that into a
// refused command. A source of "/x/t" and one of "/x/t/" both give "/x/t/" followed by the name.
std::string temp_file(const char *name) {
    qorv_temp_progcb_t *progcb = get_temp_progcb();
    if (progcb == nullptr || progcb->source == nullptr) {
        return {};
    }
    std::string path = C(progcb->source);
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    return path + name;
}

// The static string keeps the characters alive after the return, because session_cb->capture_file
// holds this pointer until the output is finished. The next call assigns the string again, so the
// pointer must not be kept beyond that.
const char *capture_path() {
    static std::string path;
    path = temp_file(CAPTURE_NAME);
    return path.c_str();
}

// Has its own static string, so that this path and the one from capture_path can be held side by
// side while term_cb runs.
const char *capture2_path() {
    static std::string path;
    path = temp_file(CAPTURE2_NAME);
    return path.c_str();
}

// Compares device and inode rather than text, so a relative path or a link to the same file still
// matches. If either file does not exist the answer is false, so the test means something only
// once the capture file has been created.
bool same_file(const char *a, const char *b) {
    struct stat sa {};
    struct stat sb {};
    return a != nullptr && b != nullptr && stat(a, &sa) == 0 && stat(b, &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A redirect onto the file being replayed would append each line to it for ever.
bool redirect_onto(session_cb_t *session_cb, const char *path) {
    const xmlChar *target = session_cb->pipe_cb.redirect_file;
    return tessor_pipe_get_command(session_cb) != nullptr && target != nullptr &&
           same_file(C(target), path);
}

// Only reports. Callers log this before end_output, since the message takes the file name from the
// pipe_cb that end_output cleans.
void refuse_redirect(session_cb_t *session_cb) {
    log_error("\nError: cannot redirect output onto the capture file '%s'\n",
              C(session_cb->pipe_cb.redirect_file));
}

// The common exit once a capture has been started: it deletes the capture file, drops the pipe and
// leaves paging. The file is removed before the pointer is cleared, as the pointer is the only
// record of its path in the session.
void end_output(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (session_cb->capture_file != nullptr) {
        remove(session_cb->capture_file);
    }
    session_cb->capture_file = nullptr;
    tessor_pipe_clean_session(&session_cb->pipe_cb);
    tessor_more_exit(server_cb, session_cb);
}

// Offers the line to the filter, then the redirect, then the pager, and prints it directly when
// none of them takes it. STATUS_SKIPPED from the redirect or the pager means "not mine, go on";
// another status goes back to replay, which stops on anything but STATUS_OK.
status_t replay_line(server_cb_t *server_cb, session_cb_t *session_cb, const xmlChar *line,
                     bool *quit) {
    bool add_newline = false;
    const bool selected = tessor_pipe_include_line(session_cb, line, &add_newline);
    // Written before the selection is looked at, so the gap appears even when this line itself is
    // filtered out.
    if (add_newline) {
        log_stdout("\n\n");
    }
    if (!selected) {
        return STATUS_OK;
    }
    status_t res = tessor_pipe_redirect_line(session_cb, line);
    if (res != STATUS_SKIPPED) {
        return res;
    }
    bool stop = false;
    res = tessor_more_handle_line(server_cb, session_cb, line, quit, &stop);
    if (res == STATUS_SKIPPED) {
        log_stdout("%s", C(line));
        return STATUS_OK;
    }
    // The pager can end the replay through either flag; both become the one quit that replay
    // tests.
    if (stop) {
        *quit = true;
    }
    return res;
}

// Each line reaches the filters and the redirect whole, however long: a filter that
// saw a long line in pieces would select a piece without the text around it.
status_t replay(server_cb_t *server_cb, session_cb_t *session_cb, FILE *fp, status_t command_res) {
    size_t size = LINE_BUFF_SIZE;
    // Must come from malloc, since getline may reallocate it.
    auto *buff = static_cast<char *>(malloc(size));
    // Without a buffer the output is still shown, character by character and unfiltered, and the
    // error is returned afterwards.
    if (buff == nullptr) {
        int ch;
        while ((ch = fgetc(fp)) != EOF) {
            log_stdout("%c", ch);
        }
        return STATUS_INTERNAL_MEM;
    }
    status_t res = STATUS_OK;
    bool quit = false;
    while (!quit && res == STATUS_OK) {
        // getline returns a negative value at end of file as well as on failure, and only errno
        // tells them apart. An ENOMEM left from an earlier call would turn a normal end into an
        // error.
        errno = 0;
        if (getline(&buff, &size, fp) < 0) {
            if (errno == ENOMEM) {
                // The line does not fit in memory: the rest goes out unfiltered.
                int ch;
                while ((ch = fgetc(fp)) != EOF) {
                    log_stdout("%c", ch);
                }
                res = STATUS_INTERNAL_MEM;
            }
            break;
        }
        // Output of a command that did not succeed is shown whole, past filter, redirect and
        // pager, so that its error text cannot be filtered away. pass_session_output_to_reply uses
        // this branch on purpose by passing STATUS_SKIPPED.
        if (command_res != STATUS_OK) {
            log_stdout("%s", buff);
            continue;
        }
        res = replay_line(server_cb, session_cb, X(buff), &quit);
    }
    free(buff);
    return res;
}

void term_msg_handler(session_cb_t *session_cb, const xmlChar *, const xmlChar *, const xmlChar *,
                      val_value_t *event_val) {
    if (session_cb == nullptr || !session_cb->session_vars.with_term_msg) {
        return;
    }
    val_value_t *data =
        event_val != nullptr ? val_find_child(event_val, nullptr, X("data")) : nullptr;
    const xmlChar *text = data != nullptr ? val_get_str(data) : nullptr;
    if (text == nullptr) {
        log_info("\n<term-msg> event missing <data> element");
        return;
    }
    // The text comes from the event, so it is escaped before display; otherwise control sequences
    // in it would act on the terminal. If no escaped copy can be made, nothing is shown.
    xmlChar *shown = term_msg_escape(text);
    if (shown != nullptr) {
        log_write("\n%s\n", C(shown));
        free(shown);
    }
}

}  // namespace

// Called before a command's output; finish_session_output or pass_session_output_to_reply closes
// what it opens. When the capture cannot start or the redirect is refused, the pipe is already
// cleaned and the command must not go on.
status_t prep_session_output(server_cb_t *server_cb, session_cb_t *session_cb,
                             const xmlChar *name, int is_reply) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_OK;
    }
    update_term_dims(server_cb);
    // Capture is needed for paging, for a pipe, or for term_cb. With a term_length of 24 an
    // interactive session is captured; with 0 it is captured only if a pipe or term_cb asks for
    // it. A pipe counts in batch mode too.
    const bool needed =
        (interactive_mode() && server_cb->term_length != 0) ||
        tessor_pipe_get_command(session_cb) != nullptr ||
        (term_cb != nullptr && (term_test_cb == nullptr || term_test_cb(session_cb, name, is_reply)));
    if (needed) {
        if (session_cb->capture_active) {
            log_error("\nError: capture mode already active");
            return STATUS_OPERATION_FAILED;
        }
        const char *path = capture_path();
        // Preset to a failure, so that an empty path takes the same error branch as a capture that
        // would not start.
        status_t res = STATUS_OPERATION_FAILED;
        if (*path != 0) {
            res = log_start_capture(path);
        }
        if (res != STATUS_OK) {
            // The pipe must not be lost silently: refuse the command and clear it.
            log_error("\nError: cannot capture output (%s)\n", get_error_string(res));
            tessor_pipe_clean_session(&session_cb->pipe_cb);
            return res;
        }
        session_cb->capture_active = true;
        session_cb->capture_file = path;
        // Tested only after log_start_capture has succeeded, because same_file needs the capture
        // file to exist.
        if (redirect_onto(session_cb, path)) {
            log_end_capture();
            session_cb->capture_active = false;
            refuse_redirect(session_cb);
            end_output(server_cb, session_cb);
            return STATUS_INVALID_VALUE;
        }
    }
    tessor_more_enter(server_cb, session_cb);
    return STATUS_OK;
}

status_t finish_session_output(server_cb_t *server_cb, session_cb_t *session_cb,
                               status_t command_res) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_OK;
    }
    if (!session_cb->capture_active) {
        // A pipe lives for one command line, captured or not.
        tessor_pipe_clean_session(&session_cb->pipe_cb);
        tessor_more_exit(server_cb, session_cb);
        return STATUS_OK;
    }
    // Capture ends before the file is opened for reading, as the replay sends its lines out
    // through log_stdout again.
    log_end_capture();
    session_cb->capture_active = false;
    const char *replay_file = session_cb->capture_file;
    if (term_cb != nullptr) {
        const char *out = capture2_path();
        status_t res = term_cb(session_cb, session_cb->capture_file, out);
        if (res != STATUS_OK) {
            end_output(server_cb, session_cb);
            return res;
        }
        replay_file = out;
        // prep_session_output could compare the redirect only with the first file. The file that
        // will really be replayed is known here, after term_cb has returned, so the test is
        // repeated for it.
        if (redirect_onto(session_cb, out)) {
            refuse_redirect(session_cb);
            end_output(server_cb, session_cb);
            return STATUS_INVALID_VALUE;
        }
    }
    FILE *fp = fopen(replay_file, "r");
    if (fp == nullptr) {
        // Taken first, because the logging and clean-up that follow may change errno.
        status_t res = errno_to_status();
        log_error("\nError: Open capture file failed (%s)", replay_file);
        end_output(server_cb, session_cb);
        return res;
    }
    status_t res = replay(server_cb, session_cb, fp, command_res);
    fclose(fp);
    end_output(server_cb, session_cb);
    return res;
}

// The alternative to finish_session_output: what was captured goes out as it is, without term_cb,
// filters or redirect. With no capture active it only leaves paging.
status_t pass_session_output_to_reply(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (server_cb == nullptr || session_cb == nullptr) {
        return STATUS_OK;
    }
    status_t res = STATUS_OK;
    if (session_cb->capture_active) {
        log_end_capture();
        session_cb->capture_active = false;
        if (FILE *fp = fopen(session_cb->capture_file, "r")) {
            res = replay(server_cb, session_cb, fp, STATUS_SKIPPED);   // unfiltered
            fclose(fp);
        }
        remove(session_cb->capture_file);
        session_cb->capture_file = nullptr;
    }
    tessor_more_exit(server_cb, session_cb);
    return res;
}

// Both pointers are replaced together and apply to all sessions. A null cb switches the
// replacement step off, whatever test_cb is.
void pemb_register_term_callback(pemb_term_test_cbfn_t test_cb, pemb_term_cbfn_t cb) {
    term_test_cb = test_cb;
    term_cb = cb;
}

// The server keeps the length as given, while the session's page length cannot be negative: 40
// gives 40, and 0 or -1 gives 0. Either pointer may be null to set just the other one.
void pemb_set_term_length(server_cb_t *server_cb, session_cb_t *session_cb, int16_t length) {
    if (server_cb != nullptr) {
        server_cb->term_length = length;
    }
    if (session_cb != nullptr) {
        session_cb->more_cb.page_length = length > 0 ? static_cast<uint16_t>(length) : 0;
    }
}

xmlChar *term_msg_escape(const xmlChar *text) {
    // Control characters other than newline and tab are shown as \xNN: C0, DEL and the
    // C1 controls, which terminals also obey.
    return reinterpret_cast<xmlChar *>(qorv_escape_controls(C(text)));
}

// A second call is refused until term_msg_cleanup has run. The flag is set only after the handler
// is registered, so a failed attempt can be repeated and leaves nothing for the cleanup to undo.
status_t term_msg_init(void) {
    if (term_msg_registered) {
        return STATUS_INTERNAL_WRONG_INIT_SEQUENCE;
    }
    qorv_module_t *mod = nullptr;
    status_t res = qorvmod_load_module(X("harvane-term-msg"), nullptr, nullptr, &mod);
    if (res != STATUS_OK) {
        return res;
    }
    res = register_notif_event_handler(X("harvane-term-msg"), X("term-msg"), term_msg_handler);
    if (res == STATUS_OK) {
        term_msg_registered = true;
    }
    return res;
}

void term_msg_cleanup(void) {
    if (term_msg_registered) {
        unregister_notif_event_handler(X("harvane-term-msg"), X("term-msg"), term_msg_handler);
        term_msg_registered = false;
    }
}
