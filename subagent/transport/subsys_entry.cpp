// The transport's entry points, called by name by the front ends' hosts.
//
//   run_subsystem_full:  set up ──> environment ──> start_connection ──> signals
//       ──> hello (CLI: terminal raw) ──> io_loop until the session ends ──> terminal back,
//       clean-up (socket closed, signal handlers put back)
//   sub-agent channel:   init_subsystem_fendra_ha (set up, no connection)
//       ──> connect_subsystem_srid (connect, hello; again after a loss)
//       ──> check_subsystem_io every poll ──> cleanup_subsystem_fendra
//   start_subsys_*:      a block of their own for the call; the socket goes to the caller.

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "qorv/alloc_count.h"
#include "subsys_internal.h"

namespace {

// The single block behind run_subsystem_full and the sub-agent channel, so a process can hold just
// one such session at a time. It lives at file scope because the signal handler takes no argument
// and must still reach shutdown_requested. The start_subsys_ connectors allocate their own block
// and leave this one alone.
subsys_cb_t the_block;

struct termios save_termios;
// True from a successful switch to raw mode until restore_terminal puts the old settings back;
// save_termios may be applied only while it is set.
bool term_saved = false;

struct sigaction sh_int, sh_term, sh_hup, sh_pipe, sh_usr1;

extern "C" void subsys_signal_handler(int signo) {
    if (signo == SIGHUP || signo == SIGINT || signo == SIGUSR1 || signo == SIGPIPE ||
        signo == SIGTERM) {
        the_block.shutdown_requested = 1;
    }
}

// Install and restore walk the same table, so a signal added here is both caught and put back.
struct saved_signal {
    int signo;
    struct sigaction *old;
};
const saved_signal saved_signals[] = {{SIGINT, &sh_int},
                                      {SIGTERM, &sh_term},
                                      {SIGHUP, &sh_hup},
                                      {SIGPIPE, &sh_pipe},
                                      {SIGUSR1, &sh_usr1}};

void install_signals(subsys_cb_t *cb) {
    // A second install would save subsys_signal_handler itself as the old action, and the host's
    // own handlers would be lost.
    if (cb->signals_installed) {
        return;
    }
    struct sigaction sa {};
    sa.sa_handler = subsys_signal_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a signal must interrupt the relay's wait
    // SIGPIPE is caught too, so a write to a closed peer fails with an error that the sender can
    // report instead of ending the process.
    for (const saved_signal &s : saved_signals) {
        sigaction(s.signo, &sa, s.old);
    }
    cb->signals_installed = true;
}

void restore_terminal(const subsys_cb_t *cb) {
    // Reads the protocol from the block, so it has to run before cleanup_static_block. Without a
    // raw terminal it does nothing, which lets both exits of run_subsystem_full call it.
    if (cb->protocol == SUBSYS_PROTO_CLI && term_saved) {
        // TCSAFLUSH drops input not yet read, so keys typed during the session do not reach the
        // shell afterwards.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &save_termios);
        term_saved = false;
    }
}

void close_socket(subsys_cb_t *cb) {
    // fd_open, not the value of fd, decides whether there is a socket to close; clearing it makes
    // a second call harmless.
    if (cb->fd_open) {
        ::close(cb->fd);
        cb->fd_open = false;
        cb->fd = -1;
    }
}

void cleanup_static_block(subsys_cb_t *cb) {
    close_socket(cb);
    if (cb->signals_installed) {
        for (const saved_signal &s : saved_signals) {
            sigaction(s.signo, s.old, nullptr);
        }
        cb->signals_installed = false;
    }
    // Comes last because the steps above still read the block's socket and signal flags.
    clean_subsys_cb(cb);
}

void setup_static_block(int protocol, int trace_level, int argc, char **argv, char *const *envp,
                        subsys_stdin_fn_t stdin_fn, subsys_stdout_fn_t stdout_fn,
                        int32_t content_len, bool fendra, const char *subsys_id) {
    subsys_cb_t *cb = &the_block;
    term_saved = false;
    init_subsys_cb(cb);
    cb->stdin_fn = stdin_fn;
    cb->stdout_fn = stdout_fn;
    cb->envp = envp;
    cb->content_len = content_len;
    // For the sub-agent channel both flags go on: init_subsys then stops after the environment,
    // and connect_subsystem_srid makes the connection later.
    cb->want_nonblock = fendra;
    cb->no_connect = fendra;
    cb->protocol = protocol;
    cb->subsys_id = subsys_id;
    cb->trace_level = trace_level;
    cb->fd = -1;
    // Parsed after the caller's values are in place, so what the arguments set is not overwritten
    // by the assignments above.
    if (argc != 0 && argv != nullptr) {
        configure_cli_parms(cb, argc, argv);
    }
    if (cb->trace_level > 0 && cb->trace_file != nullptr) {
        subsys_trace(cb, 1, "\nprint all envp vars");
        for (char *const *e = envp; e != nullptr && *e != nullptr; ++e) {
            subsys_trace(cb, 1, "\nenv: %s", *e);
        }
        subsys_trace(cb, 1, "\ntraceLevel %d\n", cb->trace_level);
        subsys_trace(cb, 1, "content_len %d\n", cb->content_len);
    }
    // Copies content_len into remaining, so it must follow the assignment of content_len. A length
    // of -1 means unknown: the relay then reads until the client's input ends.
    io_loop_reset(cb);
}

// The one-shot connectors share their ending: the socket to the caller on success,
// nothing left open after a failure, the block's strings freed either way.
status_t finish_one_shot(subsys_cb_t *cb, status_t res, int *fd) {
    // On success the caller owns the socket and must close it. On failure *fd keeps the -1 that
    // begin_one_shot stored.
    if (res == STATUS_OK) {
        *fd = cb->fd;
    } else {
        close_socket(cb);
    }
    clean_subsys_cb(cb);
    return res;
}

// The start of every one-shot connector: *fd = -1, a zeroed block of its own.
status_t begin_one_shot(int *fd, std::unique_ptr<subsys_cb_t> *cb) {
    if (fd == nullptr) {
        return STATUS_MISSING_PARAMETER;
    }
    *fd = -1;
    // The nothrow form turns a lack of memory into a status, so no exception crosses the C
    // interface.
    cb->reset(new (std::nothrow) subsys_cb_t);
    if (!*cb) {
        return STATUS_INTERNAL_MEM;
    }
    init_subsys_cb(cb->get());
    (*cb)->fd = -1;
    return STATUS_OK;
}

}  // namespace

subsys_cb_t &subsys_static_cb() {
    return the_block;
}

status_t subsys_set_tty_raw(subsys_cb_t *cb) {
    // The terminal is the client's only when it reads descriptor 0 itself.
    if (cb->stdin_fn != nullptr || !::isatty(STDIN_FILENO)) {
        // Piped or callback input counts as success. term_saved stays false, so restore_terminal
        // later leaves the descriptor alone.
        return STATUS_OK;
    }
    subsys_trace(cb, 3, "\nsetting tty_raw\n");
    if (tcgetattr(STDIN_FILENO, &save_termios) != 0) {
        return STATUS_OPERATION_FAILED;
    }
    // Starts from the saved settings so that whatever is not named below, such as the line speed,
    // stays as the user had it.
    struct termios raw = save_termios;
    // With ICRNL off, Enter arrives as byte 13 instead of 10; with IXON off, Ctrl-S and Ctrl-Q
    // reach the server as data.
    raw.c_iflag &= static_cast<tcflag_t>(~(BRKINT | ICRNL | ISTRIP | IXON));
    raw.c_oflag &= static_cast<tcflag_t>(~OPOST);
    // CSIZE is a field of several bits, so it is cleared before CS8 is put in.
    raw.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB));
    raw.c_cflag |= CS8;
    // Without ISIG, Ctrl-C is sent on as byte 3 and raises no SIGINT here; SIGINT from another
    // process still ends the session.
    raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | IEXTEN | ISIG));
    // A read returns as soon as one byte is there, with no timer, so each key goes out at once.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
        return STATUS_OPERATION_FAILED;
    }
    term_saved = true;
    subsys_trace(cb, 3, "\nset tty_raw OK\n");
    return STATUS_OK;
}

extern "C" {

SUBSYS_EXPORT int run_subsystem_full(int protocol, int trace_level, int argc, char **argv,
                                     char *const *envp, subsys_stdin_fn_t stdin_fn,
                                     subsys_stdout_fn_t stdout_fn, int32_t content_len) {
    malloc_cnt = 0;
    free_cnt = 0;
    setup_static_block(protocol, trace_level, argc, argv, envp, stdin_fn, stdout_fn, content_len,
                       false, nullptr);
    subsys_cb_t *cb = &the_block;

    // Each step runs only if the one before succeeded, and all failures meet in the ending below.
    // no_connect is false here, so init_subsys also opens the connection.
    status_t res = get_server_root_mapfile(cb);
    if (res == STATUS_OK) {
        res = init_subsys(cb);
    }
    if (res == STATUS_OK) {
        // Installed only once the connection stands; until then a signal has the effect the host
        // gave it.
        install_signals(cb);
        res = send_hello_message(cb, cb->protocol);
    }
    if (res == STATUS_OK) {
        subsys_trace(cb, 3, cb->sse ? "DEBUG: starting io_loop() SSE mode\n"
                                    : "DEBUG: starting io_loop()\n");
        // The relay reports a caught signal as STATUS_OK when it sees the shutdown request, so
        // such a session returns 0 like one the server closed.
        res = io_loop(cb, false);
        if (res == STATUS_OK) {
            subsys_trace(cb, 2, "INFO: io_loop(): exited OK\n");
            restore_terminal(cb);
            subsys_trace(cb, 2, "OK return\n");
            cleanup_static_block(cb);
            return 0;
        }
        subsys_trace(cb, 1, "ERROR: io_loop(): exited with error\n");
    }
    restore_terminal(cb);
    // The caller only gets -1; the status itself appears in the trace alone, which is written
    // before the block is cleaned.
    subsys_trace(cb, 1, "ERROR: return %u\n", res);
    cleanup_static_block(cb);
    return -1;
}

SUBSYS_EXPORT int run_subsystem(int protocol, int trace_level, int argc, char **argv) {
    // Null callbacks make the relay use descriptors 0 and 1, and -1 stands for input of unknown
    // length.
    return run_subsystem_full(protocol, trace_level, argc, argv, nullptr, nullptr, nullptr, -1);
}

SUBSYS_EXPORT status_t init_subsystem_fendra_ha(int trace_level, const char *subsys_id,
                                                const char *server_name, const char *address,
                                                uint16_t port) {
    // subsys_id is kept as a pointer and read again by the hello of each connect, so the caller's
    // string must live as long as the channel. Signal handlers are not installed on this path; the
    // host's own stay in force.
    setup_static_block(SUBSYS_PROTO_FENDRA, trace_level, 0, nullptr, nullptr, nullptr, nullptr,
                       -1, true, subsys_id);
    subsys_cb_t *cb = &the_block;
    // The direct TCP target is taken only when all three parts are given; with port 0, for
    // example, the name and address are ignored.
    if (address != nullptr && server_name != nullptr && port != 0) {
        cb->server_name = server_name;
        cb->tcp_address = address;
        cb->tcp_port = port;
        cb->ha_tcp = true;
    }
    status_t res = get_server_root_mapfile(cb);
    if (res == STATUS_OK) {
        res = init_subsys(cb);
    }
    return res;
}

SUBSYS_EXPORT status_t init_subsystem_fendra(int trace_level, const char *subsys_id) {
    return init_subsystem_fendra_ha(trace_level, subsys_id, nullptr, nullptr, 0);
}

SUBSYS_EXPORT status_t connect_subsystem_srid(const char *srid, int *fd) {
    subsys_cb_t *cb = &the_block;
    // A new connection replaces the old one; the old socket must not leak.
    close_socket(cb);
    // Clears the end-of-input mark and failure count of the lost session, which would otherwise
    // carry over into the new one.
    io_loop_reset(cb);
    if (srid != nullptr) {
        // Copied before the old value is freed, so a lack of memory leaves the previous SRID in
        // the block. A null srid also keeps it, which suits a reconnect.
        char *copy = ::strdup(srid);
        if (copy == nullptr) {
            return STATUS_INTERNAL_MEM;
        }
        std::free(cb->srid);
        cb->srid = copy;
    }
    status_t res = start_connection(cb);
    if (res == STATUS_OK) {
        res = send_hello_message(cb, cb->protocol);
    }
    // The block still owns this socket and closes it at the next connect or at clean-up; the
    // caller may watch it but must not close it. After a failed hello it likewise stays with the
    // block.
    if (res == STATUS_OK && fd != nullptr) {
        *fd = cb->fd;
    }
    return res;
}

SUBSYS_EXPORT status_t connect_subsystem_fendra(int *fd) {
    return connect_subsystem_srid(nullptr, fd);
}

SUBSYS_EXPORT status_t check_subsystem_io(void) {
    // One pass with a zero wait: STATUS_OK also when nothing was ready,
    // STATUS_WARN_SESSION_CLOSED_BY_REMOTE_PEER once the server has closed.
    return io_loop(&the_block, true);
}

SUBSYS_EXPORT void cleanup_subsystem_fendra(status_t res) {
    subsys_cb_t *cb = &the_block;
    // The status only selects the trace line; the clean-up is the same for both.
    if (res != STATUS_OK) {
        subsys_trace(cb, 1, "ERROR: return %u\n", res);
    } else {
        subsys_trace(cb, 2, "OK return\n");
    }
    cleanup_static_block(cb);
}

SUBSYS_EXPORT status_t start_subsys_tarqshell(int *fd) {
    std::unique_ptr<subsys_cb_t> cb;
    if (const status_t res = begin_one_shot(fd, &cb); res != STATUS_OK) {
        return res;
    }
    status_t res = get_ssh_parms(cb.get());
    if (res == STATUS_OK) {
        res = get_server_root_mapfile(cb.get());
    }
    if (res == STATUS_OK) {
        res = start_connection(cb.get());
    }
    if (res == STATUS_OK) {
        res = send_cli_qorvconnect(cb.get());
    }
    return finish_one_shot(cb.get(), res, fd);
}

SUBSYS_EXPORT status_t start_subsys_tcp_qorv(int *fd, const char *user) {
    std::unique_ptr<subsys_cb_t> cb;
    if (const status_t res = begin_one_shot(fd, &cb); res != STATUS_OK) {
        return res;
    }
    cb->user = user;
    // Heap copies, because the block's clean-up frees these two fields; a literal must not be
    // stored in them.
    cb->client_address = ::strdup("127.0.0.1");
    cb->server_port = ::strdup("8000");
    status_t res = STATUS_INTERNAL_MEM;
    if (cb->client_address != nullptr && cb->server_port != nullptr) {
        res = start_connection(cb.get());
    }
    if (res == STATUS_OK) {
        res = send_cli_qorvconnect(cb.get());
    }
    return finish_one_shot(cb.get(), res, fd);
}

SUBSYS_EXPORT status_t start_subsys_extern_tcp_qorv(int *fd, const char *user,
                                                    const char *address, uint16_t port) {
    std::unique_ptr<subsys_cb_t> cb;
    if (const status_t res = begin_one_shot(fd, &cb); res != STATUS_OK) {
        return res;
    }
    cb->extern_tcp = true;
    cb->user = user;
    cb->tcp_address = address;
    // Port 0 selects the default 2023; the hello later announces the port that was really used.
    cb->tcp_port = port != 0 ? port : 2023;
    // Stays the result when address is null, and still passes through finish_one_shot so the block
    // is cleaned.
    status_t res = STATUS_MISSING_PARAMETER;
    if (address != nullptr) {
        res = start_connection(cb.get());
    }
    if (res == STATUS_OK) {
        res = send_extern_tcp_qorvconnect(cb.get());
    }
    return finish_one_shot(cb.get(), res, fd);
}

}  // extern "C"
