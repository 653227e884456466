/*
 * Per-user files: the history, aliases, user variables, test suites, profiles, RPC
 * statistics and enable password that the client keeps under the user's home, and the
 * rule that lets several clients of one user share them.
 *
 * Each kind has a default path and a recorded modification time: the time of the
 * default file when this client last read or wrote it. The files of named entries and
 * the history are saved as a merge with what other clients saved there
 * (tessor_file_merge.h, tessor_history.h). The enable password, one value, keeps the
 * rule: before overwriting the default file, a client checks whether another client
 * changed it since; if so it refuses (status 2002) and leaves the other client's file
 * intact. Only the default file is guarded: a file named by a setting that differs from
 * the default path is written without the check. Each kind also has a "changed" flag
 * that the editing commands set and that decides whether the file is saved at exit. The
 * rule is advisory (no file lock; a change between the check and the write, or within
 * the same second as this client's own access, is not seen).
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
#include "qorv/dlq.h"
#include "qorv/xml_util.h"
#include "qorv/xmlns.h"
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
/* Removes what ended clients of this user left behind: temporary files beside the kinds'
 * default files and program folders below the temp folder, none that a running client
 * holds. Called at start-up once the temp folder is set up. */
PEMB_EXPORT void clean_stale_tessor_files(void);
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
/* The same write without the rule, for a saver that merged the file instead
 * (tessor_file_merge.h): 'expanded' is written atomically with the kind's file mode,
 * the changed flag is cleared when it is the default file (set again when the write
 * fails) and the new time recorded. */
PEMB_EXPORT status_t write_def_tessor_file(uint32_t kind, const xmlChar *expanded,
                                           tessor_file_writer_fn_t writer, void *cookie);
/* TRUE when 'expanded' is the kind's default file (expanded) as the settings name it
 * now. */
PEMB_EXPORT bool is_def_tessor_file(uint32_t kind, const xmlChar *expanded);
/* Why a read of the per-user file 'expanded' failed with 'res', for the user: what the
 * file is when it is there but no file to read (a folder, a FIFO, not permitted), else
 * the status text. */
PEMB_EXPORT const char *tessor_file_read_failure(const xmlChar *expanded, status_t res);

/* ==== command classification and parameter helpers ==== */

struct server_cb_t_;
struct session_cb_t_;
struct modptr_t_;
struct val_value_t_;
struct obj_template_t_;
struct cap_list_t_;
struct qorv_module_t_;

/* The top flag of the local command 'name' (FALSE when it is none). */
PEMB_EXPORT bool is_top_command(const xmlChar *name);
/* "clear", "help", "quit", "show": the client commands "do" may name in configuration
 * mode. */
PEMB_EXPORT bool is_do_command(const xmlChar *name);
/* Those names as one text for messages: "clear, help, quit, show". */
PEMB_EXPORT const char *do_command_names(void);
PEMB_EXPORT bool is_enable_password_command(const xmlChar *name);
/* Whether a tarq-shell user may run RPC 'name' of 'module' (NULL: the client's). */
PEMB_EXPORT bool is_server_command(const xmlChar *module, const xmlChar *name);
/* 0 for a server RPC outside configuration mode, else 273; 274 without a default
 * block. */
PEMB_EXPORT status_t check_server_cmd_for_tab(struct session_cb_t_ *session_cb,
                                              struct obj_template_t_ *obj);
PEMB_EXPORT bool is_tessor_ns(xmlns_id_t nsid);

/* TRUE when 'text' contains ":". */
PEMB_EXPORT bool check_a_prefix_string(const xmlChar *text);
/* Heap copy of the text before the first ":" (the caller frees it), or NULL. */
PEMB_EXPORT xmlChar *find_prefix_from_namestr(const xmlChar *text);
/* Pointer just after the first ":", or NULL. */
PEMB_EXPORT const xmlChar *find_objstr_from_prefix_namestr(const xmlChar *text);
/* The module registered for 'prefix' in the namespace registry, or NULL. */
PEMB_EXPORT struct qorv_module_t_ *pemb_find_module_by_prefix(struct session_cb_t_ *session_cb,
                                                              const xmlChar *prefix);
/* The first record of 'modptrQ' whose module is 'modname' (and 'revision' when given;
 * a module without revision never matches one). */
PEMB_EXPORT struct modptr_t_ *find_modptr(dlq_hdrT *modptrQ, const xmlChar *modname,
                                          const xmlChar *revision);

/* The child 'name' of module 'modname' (NULL: any) of 'valset', or NULL. */
PEMB_EXPORT struct val_value_t_ *findparm(struct val_value_t_ *valset, const xmlChar *modname,
                                          const xmlChar *name);
/* A heap copy of that child's string value, or NULL (out of memory logged). */
PEMB_EXPORT xmlChar *get_strparm(struct val_value_t_ *valset, const xmlChar *modname,
                                 const xmlChar *name);
/* Add a copy of 'val' to 'valset'. 0 (also for a NULL set); 3 when the copy fails. */
PEMB_EXPORT status_t add_clone_parm(const struct val_value_t_ *val,
                                    struct val_value_t_ *valset);
/* Add the empty leaf "no-password" in schema order. 0; 274 without schema object;
 * 250 when the object has no such child; 3 memory. */
PEMB_EXPORT status_t add_no_password_leaf(struct val_value_t_ *valset);
/* Check the target file of a result assignment and make it the block's result file.
 * 0; 258 empty, white space or characters outside names, at signs, "." and "/"; the
 * expansion's status. 'varname' (may be NULL) names the variable in messages. */
PEMB_EXPORT status_t check_filespec(struct server_cb_t_ *server_cb, const xmlChar *filespec,
                                    const xmlChar *varname);
/* Warn once when a "$name" word stands inside a path: it is no variable there and goes
 * to the server as written (variables are replaced in whole parameter values and in
 * XPath expressions only). */
PEMB_EXPORT void warn_unreplaced_vars(const xmlChar *path);
/* Parse an XPath or instance-identifier target into an instance-identifier value tree
 * (owned by the caller); *targobj and *targval get the target's object and node. A
 * "$name" word in it is warned about (warn_unreplaced_vars). */
PEMB_EXPORT struct val_value_t_ *get_instanceid_parm(const xmlChar *target, bool schemainst,
                                                     bool configonly, bool flag,
                                                     struct obj_template_t_ **targobj,
                                                     struct val_value_t_ **targval,
                                                     status_t *res);
/* Drop the block's pending result assignment. */
PEMB_EXPORT void clear_result(struct server_cb_t_ *server_cb);

/* FALSE in batch mode, else TRUE unless the engine runs in gateway mode. */
PEMB_EXPORT bool interactive_mode(void);
PEMB_EXPORT bool with_enable_mode(void);
PEMB_EXPORT bool restrict_edit_mode(void);
/* States 1 and 2: TRUE; 3 to 10: FALSE; others: internal error, FALSE. */
PEMB_EXPORT bool is_top(uint32_t state);
/* The session (or the block's current one) is connected. */
PEMB_EXPORT bool use_servercb(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb);

/* Trace levels while test suites run. */
PEMB_EXPORT bool check_autotest_loginfo(void);
PEMB_EXPORT void disable_unit_test_trace(void);
PEMB_EXPORT void enable_log_trace(void);
PEMB_EXPORT void update_user_and_device_for_testsuite(struct server_cb_t_ *server_cb);

/* Keep the reply's etag (an attribute "etag") in the block. 0. */
PEMB_EXPORT status_t get_etag(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                              struct val_value_t_ *reply);
/* Keep the config id of the first enterprise capability holding "config-id?id=". 0;
 * 250 (nothing stored) when there is none. */
PEMB_EXPORT status_t get_cap_config_id(struct server_cb_t_ *server_cb,
                                       struct session_cb_t_ *session_cb,
                                       struct cap_list_t_ *caplist);
PEMB_EXPORT bool check_etag_and_configid_same(struct server_cb_t_ *server_cb,
                                              struct session_cb_t_ *session_cb);

/* Target kinds of the module source helpers: only 0, the working directory, writes. */
#define PEMB_TARGET_CWD 0u
/* Write a <get-schema> reply's text as "module@revision.yang" in the working directory.
 * 0; 271 when the file exists; 258 (nothing written) for a module name that is no YANG
 * identifier or a revision that is not YYYY-MM-DD; 274 without a working directory. */
PEMB_EXPORT status_t save_schema_to_target_dir(struct session_cb_t_ *session_cb,
                                               const xmlChar *module, const xmlChar *revision,
                                               uint32_t target, struct val_value_t_ *data);
/* Copy 'source' to "module@revision.yang" in the working directory through a ".temp"
 * file. 0; 100 cannot open; 103 a failed write or rename (no ".temp" left); 274. */
PEMB_EXPORT status_t copy_module_to_target(const xmlChar *module, const xmlChar *revision,
                                           const xmlChar *source, uint32_t target);

#endif
