// The pager: "--More--" after each screenful of a command's output.

#include "pemb/tessor_more.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "mgr/mgr.h"
#include "pemb/tessor_cmd.h"
#include "pemb/tessor_session_cb.h"
#include "pemb/tessor_vars.h"
#include "qorv/log.h"

namespace {

// Columns the prompt covers; a shorter line printed over it is padded to this width.
constexpr size_t PROMPT_COLUMNS = 11;

void reset(more_cb_t *more_cb) {
    more_cb->page_length = 0;
    more_cb->line_count = 0;
    more_cb->active = false;
    more_cb->quit = false;
}

bool paging_possible(const server_cb_t *server_cb) {
    return !tessor_vars_get_cfgvars()->batchmode && server_cb != nullptr &&
           server_cb->term_length > 0;
}

// One key from file descriptor 0 in raw mode. False at end of input or on a read error:
// the caller stops paging. The terminal's attributes are put back exactly as read, so a
// line editor holding the terminal raw keeps its mode.
bool read_key(unsigned char *key) {
    *key = 0;
    struct termios saved {};
    const bool have_attrs = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (!have_attrs) {
        if (errno == EIO) {
            return false;  // the terminal went away: end of input
        }
        log_error("\nError: tcsetattr() failed");
    } else {
        struct termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
            if (errno == EIO) {
                return false;  // the terminal went away before the key: end of input
            }
            log_error("\nError: tcsetattr ICANON failed");
        }
    }
    // The break key (or SIGTERM) is no key to wait past: it answers as q. Its handler
    // restarts a read, so the wait is a poll, which a signal always ends. A break typed
    // as soon as "--More--" showed may have come before the poll: it is looked for first.
    bool broken = false;
    for (;;) {
        if (mgr_shutdown_requested() || mgr_break_requested()) {
            broken = true;
            break;
        }
        struct pollfd in = {STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, -1) >= 0 || errno != EINTR) {
            break;
        }
    }
    ssize_t n = 1;
    if (broken) {
        mgr_clear_break();
        *key = 'q';
    } else {
        do {
            n = read(STDIN_FILENO, key, 1);
        } while (n < 0 && errno == EINTR);  // a resize (SIGWINCH) loses no key
    }
    // The terminal went away: end of input (EIO, or an end once the poll saw the hang-up).
    const bool hung_up = (n < 0 && errno == EIO) || n == 0;
    if (n < 0 && !hung_up) {
        log_error("\nError: read() failed");
    }
    if (have_attrs) {
        int rc;
        do {
            rc = tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0 && !hung_up) {
            log_error("\nError: tcsetattr ~ICANON failed");
        }
    }
    return n == 1;
}

void print_over_prompt(const xmlChar *line) {
    const size_t len = strlen(C(line));
    if (len > PROMPT_COLUMNS) {
        log_stdout("\r%s", C(line));
        return;
    }
    if (len == 0) {
        return;
    }
    // Every byte of a short line stays; blanks after it cover the rest of the prompt.
    size_t text = len;
    if (line[text - 1] == '\n') {
        --text;
    }
    log_stdout("\r%.*s%*s\n", static_cast<int>(text), C(line),
               static_cast<int>(text < PROMPT_COLUMNS ? PROMPT_COLUMNS - text : 0), "");
}

}  // namespace

void tessor_more_init_session(more_cb_t *more_cb) {
    assert(more_cb != nullptr);
    reset(more_cb);
}

void tessor_more_clean_session(more_cb_t *more_cb) {
    if (more_cb != nullptr) {
        reset(more_cb);
    }
}

void tessor_more_enter(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (session_cb == nullptr || !paging_possible(server_cb)) {
        return;
    }
    // Output to a pipe or file, or keys that would come from a script: no paging.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        return;
    }
    more_cb_t *m = &session_cb->more_cb;
    m->page_length = static_cast<uint16_t>(server_cb->term_length);
    m->line_count = 0;
    m->active = true;
    m->quit = false;
}

status_t tessor_more_handle_line(server_cb_t *, session_cb_t *session_cb, const xmlChar *line,
                                 bool *quit, bool *stop) {
    assert(session_cb != nullptr && line != nullptr && quit != nullptr && stop != nullptr);
    *quit = false;
    *stop = false;
    more_cb_t *m = &session_cb->more_cb;
    if (!m->active || m->page_length == 0) {
        return STATUS_SKIPPED;
    }
    if (m->prompt_shown) {
        print_over_prompt(line);
        m->prompt_shown = false;
    } else {
        log_stdout("%s", C(line));
    }
    ++m->line_count;
    if (m->line_count + 1 < m->page_length) {
        return STATUS_OK;
    }
    m->quit = false;
    log_stdout("%s", TESSOR_MORE_PROMPT);
    fflush(stdout);
    m->prompt_shown = true;
    unsigned char key = 0;
    if (!read_key(&key)) {
        // End of input: the rest of the output is printed without prompts.
        log_stdout("%s\r", TESSOR_MORE_ERASER);
        m->prompt_shown = false;
        m->active = false;
        return STATUS_OK;
    }
    if (key == ' ') {
        m->line_count = 0;
    } else if (key == 'q' || key == 'Q') {
        m->quit = true;
        *quit = true;
    } else {
        m->line_count = static_cast<uint16_t>(m->page_length - 1);
    }
    return STATUS_OK;
}

void tessor_more_exit(server_cb_t *server_cb, session_cb_t *session_cb) {
    if (session_cb == nullptr) {
        return;
    }
    more_cb_t *m = &session_cb->more_cb;
    if (paging_possible(server_cb) && m->prompt_shown) {
        log_stdout("%s", TESSOR_MORE_ERASER);
        fflush(stdout);
    }
    reset(m);
}
