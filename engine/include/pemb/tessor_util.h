/*
 * Per-user files: the history, aliases, user variables, test suites, profiles, RPC
 * statistics and enable password that the client keeps under the user's home, and the
 * rule that lets several clients of one user share them.
 *
 * Each kind has a default path and a recorded modification time: the time of the
 * default file when this client last read or wrote it. Before overwriting the default
 * file, a client checks whether another client changed it since; if so it refuses
 * (status 2002) and leaves the other client's file intact. Only the default file is
 * guarded: a file named by a setting that differs from the default path is written
 * without the check. Each kind also has a "changed" flag that the editing commands set
 * and that decides whether the file is saved at exit. The rule is advisory (no file
 * lock; a change between the check and the write, or within the same second as this
 * client's own access, is not seen).
 *
 * Files are written atomically: into a temporary file next to the target, renamed over
 * it only once complete, so a failed or interrupted save never leaves a truncated file.
 *
 * The bookkeeping is process-wide and belongs to the engine thread.
 *
 * Not for: the file formats (each loader and saver owns its own).
 */
#ifndef VELORIN_PEMB_TESSOR_UTIL_H
#define VELORIN_PEMB_TESSOR_UTIL_H

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

/* Kinds of per-user files. */
#define TESSOR_FILE_HISTORY 0u
#define TESSOR_FILE_ALIASES 1u
#define TESSOR_FILE_USERVARS 2u
#define TESSOR_FILE_SESSIONS 3u
#define TESSOR_FILE_TESTS 4u
#define TESSOR_FILE_RPC_STATS 5u     /* no default file for the rule */
#define TESSOR_FILE_DEVICES 6u
#define TESSOR_FILE_USERS 7u
#define TESSOR_FILE_SCHEMA_SERVERS 8u
#define TESSOR_FILE_PASSWORD 9u
#define TESSOR_FILE_EVENT_HANDLERS 10u
#define TESSOR_FILE_KIND_MAX 10u

/* Reset the bookkeeping: no times recorded; the history counts as changed, the other
 * kinds as unchanged. */
PEMB_EXPORT void reset_tessor_file_bookkeeping(void);

/* The kind's default path as the settings hold it now (not owned; may start with "~"
 * or "$HOME"). *res 0; kind 5 or above 10: NULL, *res 4 and an internal error recorded.
 * 'res' may be NULL. */
PEMB_EXPORT const xmlChar *get_tessor_def_file(uint32_t kind, status_t *res);
/* The kind's saved time, 0 when none (above 10: 0 and an internal error recorded). */
PEMB_EXPORT time_t get_tessor_file_saved_mtime(uint32_t kind);
/* The kind's changed flag; kinds 8 and 9 are always FALSE (above 10: FALSE and an
 * internal error recorded). */
PEMB_EXPORT bool get_tessor_param_change_flag(uint32_t kind);
/* Store the changed flag of kinds 0 to 7 and 10: 0; kinds 8, 9 and above 10: 4. */
PEMB_EXPORT status_t update_tessor_param_change_flag(uint32_t kind, bool changed);

/* After reading or writing 'path': record its time when it is the kind's default file
 * (expanded). A missing file records 0 and counts as success. 4 for a kind above 10. */
PEMB_EXPORT status_t update_def_tessor_file_mtime(uint32_t kind, const xmlChar *path);
/* Before writing 'path' (expanded): 0 go ahead, 2002 another client changed the
 * default file since this client last read or wrote it, or the status of a failed time
 * lookup. Going ahead clears the kind's changed flag. 4 for a kind above 10. */
PEMB_EXPORT status_t check_for_saving_def_tessor_file(uint32_t kind, const xmlChar *path);
/* TRUE when the kind's default file now has a later time than the one recorded. */
PEMB_EXPORT bool check_def_file_mtime_changed(uint32_t kind);

/* Writes the content of one file to 'temp_path' (a new, empty file). */
typedef status_t (*tessor_file_writer_fn_t)(const char *temp_path, void *cookie);

/* Write 'path' (expanded here) atomically: 'writer' fills a temporary file in the same
 * directory, which then replaces the target by rename. An existing target keeps its
 * permissions (a symbolic link keeps pointing at the file it named); a new file is
 * private to the user (0600). On any failure the target is untouched and the temporary
 * file removed. Returns the writer's status or the status of the failed step. */
PEMB_EXPORT status_t write_tessor_file_atomic(const xmlChar *path, tessor_file_writer_fn_t writer,
                                              void *cookie);
/* The whole save of a per-user file: expand 'path', apply the rule
 * (check_for_saving_def_tessor_file; 2002 writes nothing), write atomically, then record
 * the new time (update_def_tessor_file_mtime). */
PEMB_EXPORT status_t save_def_tessor_file(uint32_t kind, const xmlChar *path,
                                          tessor_file_writer_fn_t writer, void *cookie);

/* For loaders whose file format is not read yet: expand 'path' and look for the file.
 * 0 when it does not exist; 226 (logged) when it does not exist and 'must_exist';
 * 273 (operation not supported) when it exists, since its content cannot be taken in;
 * the expansion status when 'path' cannot be expanded. */
PEMB_EXPORT status_t check_profile_file(const xmlChar *path, bool must_exist);

#endif
