/*
 * Logging of the core library: levelled messages, user output, the log file, the
 * alternate output used for value dumps, and output capture.
 *
 * Every message is formatted printf-style and goes to exactly one destination, chosen
 * per message in this order:
 *   1. an active capture (log_start_capture) takes everything, log_stdout included;
 *   2. a forced alternate output (log_alt_open_force) takes everything likewise;
 *   3. log_stdout writes to standard output; the other functions write to the log file
 *      (log_open) when one is open, else to standard output.
 * Standard output can be switched off (disable_default_stdout, library mode).
 * A plain alternate output (log_alt_open, log_alt_open_ex) receives only what is written
 * with log_alt_write / log_alt_indent: the value dumps decide where their text goes.
 *
 * Levelled functions write only when the current level is at or above their own level;
 * log_write, log_write_append and log_stdout always write. The _append forms continue
 * the previous line and are never time-stamped. All functions are safe to call from
 * several threads (one process-wide lock), and may be called before log_init.
 *
 * Not for: syslog, rotation, per-module levels. Message wording belongs to the callers.
 */
#ifndef VELORIN_QORV_LOG_H
#define VELORIN_QORV_LOG_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "qorv/qorv_export.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Log levels. Callers compare the numbers (e.g. "above 5 means info or more"), so they
 * are a plain integer type rather than an enum type. */
typedef uint32_t log_debug_t;

#define LOG_LEVEL_OFF ((log_debug_t)0)     /* nothing levelled is written; the error recorder stores */
#define LOG_LEVEL_NONE LOG_LEVEL_OFF       /* what an unknown level name converts to */
#define LOG_LEVEL_UNUSED ((log_debug_t)1)  /* kept free so the numbers above stay fixed */
#define LOG_LEVEL_WRITE ((log_debug_t)2)   /* level of log_write output, as the test hook sees it */
#define LOG_LEVEL_DEV0 ((log_debug_t)3)
#define LOG_LEVEL_ERROR ((log_debug_t)4)
#define LOG_LEVEL_WARN ((log_debug_t)5)
#define LOG_LEVEL_INFO ((log_debug_t)6)    /* default */
#define LOG_LEVEL_DEV1 ((log_debug_t)7)
#define LOG_LEVEL_DEBUG ((log_debug_t)8)
#define LOG_LEVEL_DEBUG2 ((log_debug_t)9)
#define LOG_LEVEL_DEBUG3 ((log_debug_t)10)
#define LOG_LEVEL_DEBUG4 ((log_debug_t)11)

#define QORV_LOG_FMT(a, b) __attribute__((format(printf, a, b)))

/* Start and stop. log_init turns standard output on (as enable_default_stdout) and keeps
 * the level and any open file; calling it again is harmless. */
QORV_EXPORT void log_init(void);
QORV_EXPORT void log_cleanup(void);   /* closes log file, alternate output and capture */
QORV_EXPORT void log_set_debug_app(bool is_app);

/* Levelled output. */
QORV_EXPORT void log_error(const char *fmt, ...) QORV_LOG_FMT(1, 2);
QORV_EXPORT void log_error_append(const char *fmt, ...) QORV_LOG_FMT(1, 2);
QORV_EXPORT void log_warn(const char *fmt, ...) QORV_LOG_FMT(1, 2);
QORV_EXPORT void log_warn_append(const char *fmt, ...) QORV_LOG_FMT(1, 2);
QORV_EXPORT void log_info(const char *fmt, ...) QORV_LOG_FMT(1, 2);
QORV_EXPORT void log_info_append(const char *fmt, ...) QORV_LOG_FMT(1, 2);
QORV_EXPORT void log_debug(const char *fmt, ...) QORV_LOG_FMT(1, 2);
QORV_EXPORT void log_debug_append(const char *fmt, ...) QORV_LOG_FMT(1, 2);
QORV_EXPORT void log_debug2(const char *fmt, ...) QORV_LOG_FMT(1, 2);
QORV_EXPORT void log_debug2_append(const char *fmt, ...) QORV_LOG_FMT(1, 2);
QORV_EXPORT void log_debug3(const char *fmt, ...) QORV_LOG_FMT(1, 2);
QORV_EXPORT void log_debug3_append(const char *fmt, ...) QORV_LOG_FMT(1, 2);
QORV_EXPORT void log_debug4(const char *fmt, ...) QORV_LOG_FMT(1, 2);
QORV_EXPORT void log_debug4_append(const char *fmt, ...) QORV_LOG_FMT(1, 2);

/* Writes when the current level is at or above 'level' (a level-print routine). */
QORV_EXPORT void log_write_level(log_debug_t level, const char *fmt, ...) QORV_LOG_FMT(2, 3);

/* Unconditional output: log_write to the log, log_stdout to standard output. */
QORV_EXPORT void log_write(const char *fmt, ...) QORV_LOG_FMT(1, 2);
QORV_EXPORT void log_write_append(const char *fmt, ...) QORV_LOG_FMT(1, 2);
QORV_EXPORT void log_stdout(const char *fmt, ...) QORV_LOG_FMT(1, 2);

/* Newline followed by 'indentcnt' spaces (nothing for a negative count); always written. */
QORV_EXPORT void log_indent(int32_t indentcnt);
QORV_EXPORT void log_stdout_indent(int32_t indentcnt);

QORV_EXPORT void log_flush(void);

/* Levels. log_get_system_log_level is the number that guards debug output; it equals
 * the current level. */
QORV_EXPORT void log_set_log_level(log_debug_t level);
QORV_EXPORT log_debug_t log_get_log_level(void);
QORV_EXPORT log_debug_t log_get_system_log_level(void);

/* Level names: 0 "off", 1 "unused", 2 "write", 3 "dev0", 4 "error", 5 "warn", 6 "info",
 * 7 "dev1", 8 "debug", 9 "debug2", 10 "debug3", 11 "debug4"; other numbers "unknown".
 * The reverse accepts the user-facing names "off" ... "debug4" (case-sensitive) and
 * returns LOG_LEVEL_OFF for anything else, NULL included. */
QORV_EXPORT const char *log_get_debug_level_string(log_debug_t level);
QORV_EXPORT log_debug_t log_get_debug_level_enum(const char *name);

/* Log file: all log output (not log_stdout) goes to the file until log_close.
 * 'append' keeps existing content; 'tstamps' puts a UTC time stamp in front of each
 * levelled message (after its leading newlines). 257 when a log file is already open,
 * 2 for a NULL path, the errno status when the file cannot be opened. */
QORV_EXPORT status_t log_open(const char *path, bool append, bool tstamps);
QORV_EXPORT void log_close(void);
QORV_EXPORT bool log_is_open(void);
QORV_EXPORT FILE *log_get_logfile(void);   /* the open log file or NULL */

/* Default output to standard output (on at start). Off: text that would go to standard
 * output is dropped (the test hook still sees it). Both return 0. */
QORV_EXPORT status_t enable_default_stdout(void);
QORV_EXPORT status_t disable_default_stdout(void);

/* Alternate output. log_alt_open(path) is log_alt_open_ex(path, true). 'overwrite'
 * truncates the file, else text is appended. 257 when an alternate output is already
 * open (unless forced: then the old one is closed first). A forced alternate output also
 * takes all log and standard output until log_alt_close. */
QORV_EXPORT status_t log_alt_open(const char *path);
QORV_EXPORT status_t log_alt_open_ex(const char *path, bool overwrite);
QORV_EXPORT status_t log_alt_open_force(const char *path, bool overwrite, bool force);
QORV_EXPORT void log_alt_close(void);
QORV_EXPORT bool log_alt_is_open(void);
/* Write to the alternate output; to the log (as log_write) when none is open. */
QORV_EXPORT void log_alt_write(const char *fmt, ...) QORV_LOG_FMT(1, 2);
QORV_EXPORT void log_alt_indent(int32_t indentcnt);

/* Capture: everything the log functions print, log_stdout included, goes into the file
 * (truncated) until log_end_capture. 257 when a capture is active. */
QORV_EXPORT status_t log_start_capture(const char *path);
QORV_EXPORT void log_end_capture(void);

/* Backtrace of the caller, written at 'level' (when the level lets it through),
 * followed by the formatted text. After log_set_backtrace_detail the next backtrace
 * lists every frame instead of the innermost few. */
QORV_EXPORT void log_set_backtrace_detail(void);
QORV_EXPORT void log_backtrace(log_debug_t level, const char *fmt, ...) QORV_LOG_FMT(2, 3);

/* Test hook: when set, every message that is written is also passed to the hook, with
 * its level (LOG_LEVEL_WRITE for log_write, log_stdout and alternate output) and whether
 * it continues the previous message (the _append forms, backtraces); nothing goes to
 * standard output then. Called under the log lock: the hook must not call the log.
 * NULL removes it. */
typedef void (*log_hook_fn_t)(void *cookie, log_debug_t level, bool append,
                              const char *text, size_t len);
QORV_EXPORT void log_set_hook(log_hook_fn_t hook, void *cookie);

#ifdef __cplusplus
}
#endif

#endif
