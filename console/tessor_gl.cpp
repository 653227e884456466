// The console's layer over the line editor: the prompt in use, the "?" key, a width
// that is never 0, the input it reads and the output it writes.

#include "pemb/tessor_gl.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "pemb/tessor_cmd.h"
#include "pemb/tessor_tab.h"
#include "qorv/log.h"

namespace {

constexpr int kDefaultLines = 24;

// What this layer knows of each editor.
struct editor_state_t {
    std::string prompt;
    bool has_prompt = false;
    std::set<std::string> actions;   // actions bound through this layer
    int input_fd = STDIN_FILENO;     // what the editor reads
    int output_fd = STDOUT_FILENO;   // where it writes prompts and echo
    // The inactivity callback the engine asked for, and whether it is installed: never
    // on a dumb terminal (see pemb_gl_inactivity_timeout).
    GlTimeoutFn *timeout_fn = nullptr;
    void *timeout_data = nullptr;
    unsigned long timeout_sec = 0;
    unsigned long timeout_nsec = 0;
    bool dumb = false;
    bool dumb_known = false;         // false: the terminal is still the one TERM named
    bool help_unbound = false;       // "?" was unbound for a value prompt
};

bool term_is_dumb(const char *term) { return term != nullptr && strcmp(term, "dumb") == 0; }

// The terminal the editor uses now is "dumb".
bool editor_dumb(const editor_state_t &state) {
    return state.dumb_known ? state.dumb : term_is_dumb(getenv("TERM"));
}

// Install or remove the editor's inactivity callback as its terminal allows.
int apply_timeout(GetLine *gl, const editor_state_t &state) {
    if (editor_dumb(state) || state.timeout_fn == nullptr) {
        return gl_inactivity_timeout(gl, nullptr, nullptr, 0, 0);
    }
    return gl_inactivity_timeout(gl, state.timeout_fn, state.timeout_data, state.timeout_sec,
                                 state.timeout_nsec);
}

std::mutex state_mutex;
std::map<const GetLine *, editor_state_t> editors;

void record_prompt(GetLine *gl, const char *prompt) {
    std::lock_guard<std::mutex> lock(state_mutex);
    editor_state_t &state = editors[gl];
    state.prompt = prompt != nullptr ? prompt : "";
    state.has_prompt = true;
}

// The library divides by the width: a terminal that reports 0 columns gets 80.
void keep_width_usable(GetLine *gl) {
    GlTerminalSize size = gl_terminal_size(gl, PEMB_GL_DEFAULT_COLUMNS, kDefaultLines);
    if (size.ncolumn < 1) {
        pemb_gl_set_term_size(gl, PEMB_GL_DEFAULT_COLUMNS, size.nline);
    }
}

}  // namespace

const char *gl_current_prompt(GetLine *gl) {
    if (gl == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(state_mutex);
    auto it = editors.find(gl);
    return it != editors.end() && it->second.has_prompt ? it->second.prompt.c_str() : nullptr;
}

char *pemb_gl_get_line(GetLine *gl, const char *prompt, const char *start_line, int start_pos) {
    if (gl == nullptr) {
        return nullptr;
    }
    record_prompt(gl, prompt);
    keep_width_usable(gl);
    return gl_get_line(gl, prompt, start_line, start_pos);
}

int pemb_gl_change_terminal(GetLine *gl, FILE *input_fp, FILE *output_fp, const char *term) {
    if (gl == nullptr || input_fp == nullptr || output_fp == nullptr) {
        errno = EINVAL;
        return 1;
    }
    const int result = gl_change_terminal(gl, input_fp, output_fp, term);
    if (result == 0) {
        std::lock_guard<std::mutex> lock(state_mutex);
        editor_state_t &state = editors[gl];
        state.input_fd = fileno(input_fp);
        state.output_fd = fileno(output_fp);
        // A terminal switched to or from "dumb" takes the inactivity callback's rule along.
        state.dumb = term_is_dumb(term);
        state.dumb_known = true;
        (void)apply_timeout(gl, state);
    }
    return result;
}

int pemb_gl_inactivity_timeout(GetLine *gl, GlTimeoutFn *fn, void *data, unsigned long sec,
                               unsigned long nsec) {
    if (gl == nullptr) {
        errno = EINVAL;
        return 1;
    }
    std::lock_guard<std::mutex> lock(state_mutex);
    editor_state_t &state = editors[gl];
    state.timeout_fn = fn;
    state.timeout_data = data;
    state.timeout_sec = sec;
    state.timeout_nsec = nsec;
    return apply_timeout(gl, state);
}

bool pemb_gl_timeout_installed(GetLine *gl) {
    std::lock_guard<std::mutex> lock(state_mutex);
    auto it = editors.find(gl);
    if (it == editors.end() || it->second.timeout_fn == nullptr) {
        return false;
    }
    return !editor_dumb(it->second);
}

int pemb_gl_input_fd(GetLine *gl) {
    std::lock_guard<std::mutex> lock(state_mutex);
    auto it = editors.find(gl);
    return it != editors.end() ? it->second.input_fd : STDIN_FILENO;
}

bool pemb_gl_on_terminal(GetLine *gl) {
    int input_fd = STDIN_FILENO;
    int output_fd = STDOUT_FILENO;
    if (gl != nullptr) {
        std::lock_guard<std::mutex> lock(state_mutex);
        auto it = editors.find(gl);
        if (it != editors.end()) {
            input_fd = it->second.input_fd;
            output_fd = it->second.output_fd;
        }
    }
    return isatty(input_fd) != 0 && isatty(output_fd) != 0;
}

namespace {

// The editor's terminal is "dumb" (the TERM it started with for an unknown editor).
bool gl_dumb(GetLine *gl) {
    std::lock_guard<std::mutex> lock(state_mutex);
    auto it = editors.find(gl);
    return it != editors.end() ? editor_dumb(it->second) : term_is_dumb(getenv("TERM"));
}

}  // namespace

bool pemb_gl_edits(GetLine *gl) { return pemb_gl_on_terminal(gl) && !gl_dumb(gl); }

bool pemb_gl_clear_screen(GetLine *gl) {
    // The library edits (and knows how to clear) only a terminal on both sides, not a
    // dumb one.
    if (gl == nullptr || !pemb_gl_edits(gl)) {
        return false;
    }
    return gl_erase_terminal(gl) == 0;
}

void pemb_gl_replace_prompt(GetLine *gl, const char *prompt) {
    if (gl == nullptr) {
        return;
    }
    record_prompt(gl, prompt);
    gl_replace_prompt(gl, prompt);
}

int pemb_gl_set_term_size(GetLine *gl, int ncolumn, int nline) {
    return gl_set_term_size(gl, ncolumn > 0 ? ncolumn : PEMB_GL_DEFAULT_COLUMNS,
                            nline > 0 ? nline : kDefaultLines);
}

bool pemb_line_in_open_quote(const char *line, size_t len) {
    if (line == nullptr) {
        return false;
    }
    enum { kOutside, kSingle, kDouble } state = kOutside;
    for (size_t i = 0; i < len; ++i) {
        const char ch = line[i];
        switch (state) {
        case kOutside:
            if (ch == '\'') {
                state = kSingle;
            } else if (ch == '"') {
                state = kDouble;
            }
            break;
        case kSingle:
            if (ch == '\'') {
                state = kOutside;
            }
            break;
        case kDouble:
            if (ch == '\\' && i + 1 < len && line[i + 1] == '"') {
                ++i;   // an escaped quote stays inside
            } else if (ch == '"') {
                state = kOutside;
            }
            break;
        }
    }
    return state != kOutside;
}

CPL_MATCH_FN(pemb_help_key_match) {
    const size_t len = line != nullptr ? strlen(line) : 0;
    // At a prompt of interactive filling "?" starts an answer ("?", "??", "?c", "?s").
    const auto *comstate = static_cast<const completion_state_t *>(data);
    const bool answer = comstate != nullptr && (comstate->cmdstate == COMPLETION_MODE_PARM ||
                                                comstate->cmdstate == COMPLETION_MODE_YESNO);
    if (answer || (len > 0 && pemb_line_in_open_quote(line, len))) {
        // Typed as text: the one candidate adds "?" at the cursor, with nothing after.
        return cpl_add_completion(cpl, line, word_end, word_end, "?", "", "");
    }
    // The help; no candidates, and 0 so the library reports no error.
    tessor_help_callback(nullptr, data, 1, word_end, line);
    return 0;
}

status_t pemb_gl_bind_help_key(server_cb_t *server_cb) {
    if (server_cb == nullptr || server_cb->cli_gl == nullptr) {
        log_error("\nError: cannot set libtecla help mode key binding\n");
        return STATUS_OPERATION_FAILED;
    }
    GetLine *gl = server_cb->cli_gl;
    {
        // A new editor reads standard input; binding "?" again after a value prompt keeps
        // what the editor reads and shows.
        std::lock_guard<std::mutex> lock(state_mutex);
        auto it = editors.find(gl);
        if (it != editors.end() && it->second.help_unbound) {
            it->second.help_unbound = false;
        } else {
            editors[gl] = editor_state_t{};
        }
    }
    if (gl_completion_action(gl, &server_cb->completion_state, pemb_help_key_match, 0,
                             "helpmode", "?") != 0) {
        log_error("\nError: cannot set libtecla help mode key binding\n");
        return STATUS_OPERATION_FAILED;
    }
    std::lock_guard<std::mutex> lock(state_mutex);
    editors[gl].actions.insert("helpmode");
    return STATUS_OK;
}

int gl_unregister_action(GetLine *gl, const char *name, const char *keyseq) {
    if (gl == nullptr || name == nullptr || keyseq == nullptr) {
        errno = EINVAL;
        return 1;
    }
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    if (pthread_sigmask(SIG_BLOCK, &all, &old) != 0) {
        return 1;
    }
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        auto it = editors.find(gl);
        known = it != editors.end() && it->second.actions.count(name) != 0;
        if (known && strcmp(name, "helpmode") == 0) {
            it->second.help_unbound = true;
        }
    }
    int result = 0;
    if (known) {
        // The application's key table is the one the binding was written to.
        result = gl_bind_keyseq(gl, GL_APP_KEY, keyseq, nullptr) != 0 ? 1 : 0;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return result;
}
