/*
 * The engine core: program modes, the engine's process-wide state and its accessors,
 * the trace-id counter and the terminal-size probe.
 *
 * Start-up (tessor_init) brings the engine up in one fixed order: settings, core
 * library, per-user directories, the base YANG modules, the manager library and its
 * callbacks, the default server control block and session, the program's parameters,
 * the line editor, the command table, variables, per-user files, the banner. A failed
 * step returns its status and leaves everything made so far in place; tessor_cleanup
 * copes with any such partial state and takes the engine down in the reverse spirit:
 * per-user files saved (only after a complete start-up), blocks destroyed, services
 * and libraries stopped.
 *
 * Not for: settings (tessor_vars.h), server control blocks (tessor_cmd.h).
 */
#ifndef VELORIN_PEMB_TESSOR_H
#define VELORIN_PEMB_TESSOR_H

#include <stdbool.h>
#include <stdint.h>

#include "pemb/pemb_export.h"
#include "qorv/dlq.h"
#include "qorv/log.h"
#include "qorv/obj.h"
#include "qorv/qorv.h"
#include "qorv/val.h"
#include "status/status.h"

struct server_cb_t_;
struct qorv_temp_progcb_t_;

/* Program mode a host passes to start-up. Modes 4 and 5 run as mode 1 with the GUI
 * flag or the gateway flag set; any other number runs with its own number. */
typedef uint32_t program_mode_t;
#define PROG_MODE_NONE ((program_mode_t)0)
#define PROG_MODE_CLIENT ((program_mode_t)1)
#define PROG_MODE_SHELL ((program_mode_t)2)
#define PROG_MODE_CONTROLLER ((program_mode_t)3)
#define PROG_MODE_GUI ((program_mode_t)4)
#define PROG_MODE_GATEWAY ((program_mode_t)5)

/* ---- start and stop ---- */

/* Bring the engine up. 'quick_exit' (required) is set TRUE when the command line asked
 * only for help or the version (the host then cleans up without running the loop);
 * 'return_status' (may be NULL) reports the core library's return-status option.
 * Returns the first fatal status, 0 when the engine is up. */
PEMB_EXPORT status_t tessor_init(int argc, char *argv[], program_mode_t program_mode,
                                 bool *quick_exit, bool library_mode, log_debug_t log_level,
                                 bool *return_status);
/* Take the engine down; safe after a failed or partial start-up and without one. */
PEMB_EXPORT void tessor_cleanup(void);

/* ---- accessors ---- */
PEMB_EXPORT qorv_module_t *get_tessor_mod(void);
PEMB_EXPORT qorv_module_t *get_unit_test_mod(void);
PEMB_EXPORT val_value_t *get_mgr_cli_valset(void);
PEMB_EXPORT dlq_hdrT *get_mgrloadQ(void);
PEMB_EXPORT dlq_hdrT *get_modlibQ(void);
PEMB_EXPORT dlq_hdrT *get_modcacheQ(void);
PEMB_EXPORT dlq_hdrT *get_modsavedcacheQ(void);
PEMB_EXPORT dlq_hdrT *get_aliasQ(void);
PEMB_EXPORT obj_template_t *get_do_object(void);
PEMB_EXPORT obj_template_t *get_config_commit_object(void);
PEMB_EXPORT obj_template_t *get_gotop_object(void);
PEMB_EXPORT obj_template_t *get_enable_password_object(void);
PEMB_EXPORT obj_template_t *get_no_object(void);
PEMB_EXPORT obj_template_t *get_apply_object(void);
PEMB_EXPORT obj_template_t *get_exit_object(void);
PEMB_EXPORT obj_template_t *get_return_object(void);
PEMB_EXPORT void update_connect_all_in_progress(bool flag);
PEMB_EXPORT bool check_connect_all_in_progress(void);
/* Start-up finished with status 0 (and no quick exit). */
PEMB_EXPORT bool get_init_done(void);
/* The test suites were loaded at start-up. */
PEMB_EXPORT bool get_testsuite_file_opened(void);

/* The GUI flag of the default server control block, when there is one. */
PEMB_EXPORT void set_gui_client(void);
/* Bind / unbind the key "?" of the block's line editor to the help action. 0; 274
 * (logged) when the line editor refuses. */
PEMB_EXPORT status_t register_help_action(struct server_cb_t_ *server_cb);
PEMB_EXPORT status_t unregister_help_action(struct server_cb_t_ *server_cb);
/* A session was lost: program mode 2 ends; a running test suite stops. */
PEMB_EXPORT void tessor_check_session_drop_exit(void);

/* Signal context: the signal 'signo' (the break key's SIGINT in its default mode, SIGTERM,
 * SIGHUP) ends the program; the loop is asked to stop. The first one counts. */
PEMB_EXPORT void tessor_note_ending_signal(int signo);
/* The program's loop has ended: every edit still out is said (the server may have applied
 * it). Returns the signal that cut the run short, or 0: a signal counts when an edit was
 * out, a command or script was under way, or failures decide the outcome (batch mode,
 * lines from a pipe or a file); one that came while the program only waited at its
 * prompt does not. */
PEMB_EXPORT int tessor_end_of_run(void);

/* A failure of the run is recorded (a command line that failed, its connect refused or
 * not brought up, the host key refused, the start-up script not run or stopped at a
 * failing line, the start-up command failed, a line left open at the end of input); the
 * first one counts. */
PEMB_EXPORT void tessor_set_batch_failure(status_t res);
/* The recorded failure when failures decide the run's outcome: in batch mode, and when
 * the lines come from a pipe or a file (not a terminal); else 0. The host exits non-zero
 * when it is set. */
PEMB_EXPORT status_t tessor_get_batch_failure(void);
/* The outcome of the last command line run: its status, or 274 when the server answered
 * its request with an error; 0 before any line. For the return-status option. */
PEMB_EXPORT status_t tessor_get_last_status(void);
/* The request of the session's last command line will get no answer (timed out or
 * given up): the line failed. */
PEMB_EXPORT void tessor_note_reply_lost(const struct session_cb_t_ *session_cb);
/* The reply to the session's last command line came but failed the line (its check
 * failed in error mode, it could not be written where it was sent): the line failed. */
PEMB_EXPORT void tessor_note_reply_failed(const struct session_cb_t_ *session_cb);

/* The host asked for library mode. */
PEMB_EXPORT bool get_library_mode(void);
/* Program mode 5: commands come from the ZeroMQ gateway. */
PEMB_EXPORT bool get_gateway_mode(void);
/* The program's temporary directory (NULL before start-up made it). Every server
 * control block keeps a copy of this handle; the engine core owns it. */
PEMB_EXPORT struct qorv_temp_progcb_t_ *get_temp_progcb(void);

/* Next trace id: never 0 (after 4294967295 comes 1). */
PEMB_EXPORT uint32_t allocate_trace_id(void);

/* Measure the terminal of standard output into the block's terminal lines and columns;
 * 24 lines and 80 columns when the size cannot be read. NULL is ignored. */
PEMB_EXPORT void set_term_dims(struct server_cb_t_ *server_cb);
/* The same for hosts that hold the block as an untyped pointer. */
PEMB_EXPORT void update_term_dims(void *server_cb);

#endif
