/*
 * The manager library (libvelorin_mgr): start and stop, the loop's handlers, and the
 * shutdown and break flags.
 *
 * The manager library is the engine's only way to servers: sessions over SSH, TLS and
 * TCP and RESTCONF over HTTP(S) (mgr_ses.h, mgr_http.h), requests and replies (mgr_rpc.h),
 * notifications (mgr_not.h), call home
 * (mgr_callhome.h), all driven by one poll(2) loop (mgr_io.h); and XML file loaders
 * (mgr_load.h). Everything runs on the
 * thread that runs the loop; the only exception is the break-key signal handler, which
 * may call mgr_request_break / mgr_request_shutdown (they only set flags).
 *
 * This header is also the umbrella: including it gives the whole public interface.
 * Not for: YANG or value trees (the core library).
 */
#ifndef VELORIN_MGR_MGR_H
#define VELORIN_MGR_MGR_H

#include <stdbool.h>
#include <stdint.h>

#include "mgr/mgr_export.h"
#include "qorv/ses.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Start the library: transport libraries, handler table; SIGPIPE is ignored from then on
 * when it had its default action (a reset connection must not end the program). 0 or the
 * failing status; calling it twice is harmless. mgr_cleanup closes every session (no callbacks run), stops call
 * home and releases everything; harmless when not started. Called from a callback of the
 * loop, it ends the loop (mgr_io_run returns) and the sessions' memory and the transport
 * libraries go when the pass under way ends. */
MGR_EXPORT status_t mgr_init(void);
MGR_EXPORT void mgr_cleanup(void);

/* Handlers the loop calls. All take NULL to remove. */
typedef void (*mgr_io_handler_fn_t)(void);
typedef void (*mgr_ses_closed_fn_t)(ses_id_t sid);
typedef void (*mgr_ses_closed_cleanup_fn_t)(bool flag);
typedef void (*mgr_break_fn_t)(int signo);

/* Called on every pass of the loop (the engine's session handler). */
MGR_EXPORT void mgr_io_set_session_handler(mgr_io_handler_fn_t fn);
/* Called on every pass before the sessions are served (the command-line handler). */
MGR_EXPORT void mgr_io_set_stdin_handler(mgr_io_handler_fn_t fn);
/* An outside file descriptor (fd < 0: none) that wakes the poll when it becomes
 * readable. 'ready' (may be NULL) is asked before each poll: true means input already
 * waits (an edge-triggered descriptor such as a ZeroMQ socket's), so the pass does not
 * wait at all and the command-line handler comes round at once. */
typedef bool (*mgr_io_ready_fn_t)(void);
MGR_EXPORT void mgr_io_set_watch_fd(int fd, mgr_io_ready_fn_t ready);
/* Called with the session id each time a session closes (peer closed, transport error,
 * time-out of the hello, framing or XML fault, <close-session> done). The session's core
 * record is then in state SES_STATE_CLOSED with its closed flag set; it stays until
 * mgr_ses_free_session. */
MGR_EXPORT void mgr_set_ses_closed_handler(mgr_ses_closed_fn_t fn);
/* Called with false after a pass in which closed handlers ran. */
MGR_EXPORT void mgr_set_ses_closed_handler_cleanup(mgr_ses_closed_cleanup_fn_t fn);

/* Install 'fn' as the SIGINT handler (SA_RESTART). It runs in signal context: it may only
 * call mgr_request_break, mgr_request_shutdown and the like. NULL restores the default. */
MGR_EXPORT void mgr_signal_install_break_handler(mgr_break_fn_t fn);

/* Flags; safe from a signal handler and from other threads. */
MGR_EXPORT void mgr_request_shutdown(void);
MGR_EXPORT bool mgr_shutdown_requested(void);
MGR_EXPORT void mgr_request_break(void);
MGR_EXPORT bool mgr_break_requested(void);
MGR_EXPORT void mgr_clear_break(void);

/* Print the SSH library's version line: to standard output when 'flag' is true, else to
 * the log at info level. */
MGR_EXPORT void mgr_print_libssh2_version(bool flag);

#ifdef __cplusplus
}
#endif

#include "mgr/mgr_io.h"
#include "mgr/mgr_ses.h"
#include "mgr/mgr_rpc.h"
#include "mgr/mgr_not.h"
#include "mgr/mgr_callhome.h"
#include "mgr/mgr_collector.h"
#include "mgr/mgr_http.h"
#include "mgr/mgr_load.h"

#endif
