/*
 * Plain file helpers of the core library: other search paths (data files, scripts, test
 * suites, instrumentation libraries), listings of them, whole-file reads and removal,
 * the result format of a file by its name, and the YANG library cache of servers.
 *
 * Search paths, each tried in order; a name with a '/' (or starting with '~' or '$') is
 * taken as a path instead:
 *   data files:  the current folder, the datapath parameter or else $VELORIN_DATAPATH
 *                (':'-separated),
 *                $VELORIN_HOME/data, <per-user dir>/data, <per-user dir>
 *   scripts:     the current folder, the runpath parameter or else $VELORIN_RUNPATH
 *                (':'-separated),
 *                $VELORIN_HOME/scripts, <per-user dir>/scripts
 * YANG library cache: <per-user dir>/.yanglib_cache/<address>@<port>/ holding
 * "module-set-id", "modstate.xml" and "sidinfo.xml".
 *
 * Not for: module files (qorvmod.h), user files with change detection (engine).
 */
#ifndef VELORIN_QORV_QORV_FILE_H
#define VELORIN_QORV_QORV_FILE_H

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include "qorv/qorv_const.h"
#include "qorv/qorv_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result format of a file by its extension. */
typedef enum qorv_file_format_t_ {
    QORV_FILE_FMT_NONE = 0,   /* unknown */
    QORV_FILE_FMT_XML = 1,    /* .xml */
    QORV_FILE_FMT_JSON = 2,   /* .json */
    QORV_FILE_FMT_TEXT = 3    /* .txt, .text, .log */
} qorv_file_format_t;

QORV_EXPORT qorv_file_format_t qorv_get_file_result_format(const xmlChar *filename);

/* The searches below take only regular files. A name found only as something else (a
 * folder, a FIFO) gives 274 instead of 225, with errno saying what it is
 * (qorv_file_strerror). */

/* Full path of a data file, heap copy; NULL when not found (then, with 'generrors',
 * "\nError: data file '%s' not found" is logged, or "\nError: data file '%s' cannot be
 * read (%s)" with the reason for a name found only as no regular file). 'cwd_only'
 * searches the current folder only. */
QORV_EXPORT xmlChar *qorvmod_find_data_file(const xmlChar *fname, bool generrors, bool cwd_only);
/* Full path of a script; NULL and 225 when not found. */
QORV_EXPORT xmlChar *qorvmod_find_script_file(const xmlChar *fname, status_t *res);
/* Same; 'check_exec' accepts only files the user may execute. */
QORV_EXPORT xmlChar *qorvmod_find_script_file_ex(const xmlChar *fname, bool check_exec,
                                                 status_t *res);
/* The test-suites file: a path as given, else in the per-user dir, else the current
 * folder; NULL and 225 when not found. */
QORV_EXPORT xmlChar *qorvmod_find_test_suite_file(const xmlChar *fname, status_t *res);
/* An instrumentation library ("libtarq_show.so") in a folder of the module search path
 * or its sibling "lib" folder; NULL and 225 when not found. */
QORV_EXPORT xmlChar *qorvmod_find_drev_file(const xmlChar *fname, status_t *res);

/* Listings (log_stdout when 'interactive', else log_write): the files of each folder
 * of the path; brief lists names, normal and full add the folder. */
QORV_EXPORT status_t qorvmod_list_data_files(help_mode_t mode, bool interactive);
QORV_EXPORT status_t qorvmod_list_yang_files(help_mode_t mode, bool interactive);
QORV_EXPORT status_t qorvmod_list_script_files(help_mode_t mode, bool interactive);

QORV_EXPORT void qorv_file_close(FILE *fp);
/* 0, 225 when the file does not exist (logged when 'generrors'), or the errno status. */
QORV_EXPORT status_t qorv_file_remove(const xmlChar *filespec, bool generrors);
QORV_EXPORT status_t qorv_file_size(const xmlChar *filespec, uint64_t *size);
/* The whole file, terminated, in a heap buffer the caller frees; 225 when missing. */
QORV_EXPORT status_t qorv_file_to_buffer(const xmlChar *filespec, char **buffer);

/* ---- YANG library cache ---- */
/* The stored module-set-id (or content-id) of a server; heap copy the caller frees;
 * 225 when none is stored, 258 for an address that cannot be a folder name. */
QORV_EXPORT status_t qorvmod_get_yanglib_id(const xmlChar *address, uint16_t port, xmlChar **id);
/* Store the id, creating the server's folder; with 'clear_stale' a changed id removes
 * the cached files of the old one. Written to a temporary name and renamed. */
QORV_EXPORT status_t qorvmod_set_yanglib_id(const xmlChar *address, uint16_t port,
                                            const xmlChar *id, bool clear_stale);
/* Path of "modstate.xml" or "sidinfo.xml" in the server's folder (heap copy); 258 for
 * any other file name. The file need not exist. */
QORV_EXPORT status_t qorvmod_get_yanglib_filespec(const xmlChar *address, uint16_t port,
                                                  const xmlChar *filename, xmlChar **filespec);
/* Port of the first cached folder of 'address' whatever its port; 225 when none. */
QORV_EXPORT status_t qorvmod_find_yanglib_server_dir(const xmlChar *address, uint16_t *port);
/* Remove one server's folders (every port), or all with NULL. */
QORV_EXPORT void qorvmod_clear_yanglib_cache(const xmlChar *address);
QORV_EXPORT void qorvmod_show_yanglib_cache(help_mode_t mode);

#ifdef __cplusplus
}
#endif

#endif
