/*
 * Finding and loading YANG modules: the module search path, loading into module queues,
 * deviations, search results, parser control blocks, per-user directories and
 * temporary directories.
 *
 * Module search path, in order: the alternate path (qorvmod_set_altpath), the "modpath"
 * setting (qorvmod_set_modpath, ':'-separated), $VELORIN_MODPATH (':'-separated),
 * $VELORIN_HOME/modules, the per-user directory's "modules" folder, the installed yang/
 * folder ($VELORIN_SOURCE_DIR/yang, else the source tree's yang/ for programs of a build
 * tree, else <program folder>/../share/velorin/yang, /usr/local/share/velorin/yang,
 * /usr/share/velorin/yang) and libyang's own module folder.
 * Each folder is searched with its subfolders (hidden ones skipped). A module is found in
 * the first folder that has it: "name@revision.yang" for a given revision (or a file
 * "name.yang" stating that revision), else the newest revision that folder has; YIN
 * files (".yin") count as well.
 *
 * Loading puts the module, what it imports and its submodules into a module queue bound
 * to a libyang context of its own (qorv.h). A module that fails to load is reported on
 * the log with its file and line ("\nError: ..."); everything loaded before stays
 * usable, and qorvmod_get_last_error gives the text of the last failure.
 *
 * Not for: fetching modules from servers (the engine's autoload), value files.
 */
#ifndef VELORIN_QORV_QORVMOD_H
#define VELORIN_QORV_QORVMOD_H

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#include "qorv/dlq.h"
#include "qorv/qorv_const.h"
#include "qorv/qorv.h"
#include "qorv/qorv_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

#ifdef __cplusplus
extern "C" {
#endif

struct cap_rec_t_;

/* ---- start and stop of the module subsystem (qorv_init / qorv_cleanup call them) ---- */
QORV_EXPORT status_t qorvmod_init(void);
QORV_EXPORT void qorvmod_cleanup(void);

/* ---- search path ---- */
QORV_EXPORT status_t qorvmod_set_modpath(const xmlChar *modpath);
QORV_EXPORT const xmlChar *qorvmod_get_modpath(void);
QORV_EXPORT status_t qorvmod_set_altpath(const xmlChar *altpath);
QORV_EXPORT void qorvmod_clear_altpath(void);
QORV_EXPORT const xmlChar *qorvmod_get_altpath(void);
/* Print each folder of the module search path with 'logfn' at 'level'. */
typedef void (*qorvmod_logfn_t)(uint32_t level, const char *fmt, ...);
QORV_EXPORT void qorvmod_dump_module_search_path(qorvmod_logfn_t logfn, uint32_t level);

/* ---- loading ---- */
/* Load 'modname' ('revision' NULL: newest) with its imports and submodules into the
 * current module queue (the registry when none is set), applying the deviation modules
 * of 'devQ' (NULL: none). A module already in that queue is returned as it is.
 * 'modname' may also be "name@revision", or a file path (contains '/' or ends in
 * ".yang"/".yin").
 * Status: 236 not found; 314 wrong version (other revisions exist); 258 syntax or
 * schema error (file and line logged); 3 memory. */
QORV_EXPORT status_t qorvmod_load_module(const xmlChar *modname, const xmlChar *revision,
                                         dlq_hdrT *devQ, qorv_module_t **retmod);
/* Same, with features: 'features' is NULL (all on) or a NULL-terminated list of the
 * feature names to enable in the loaded module (others off). */
QORV_EXPORT status_t qorvmod_load_module_features(const xmlChar *modname,
                                                  const xmlChar *revision, dlq_hdrT *devQ,
                                                  const char *const *features,
                                                  qorv_module_t **retmod);
/* Load into the given queue (bound to its own module set). The alternate path is tried
 * first. Failures are also logged; 'failedQ' is not written (the engine keeps it). */
QORV_EXPORT status_t qorvmod_autoload_module(const xmlChar *modname, const xmlChar *revision,
                                             dlq_hdrT *devQ, dlq_hdrT *modQ, dlq_hdrT *failedQ,
                                             qorv_module_t **retmod);
/* Load a module from a file path into the current queue. */
QORV_EXPORT status_t qorvmod_load_module_file(const xmlChar *filespec, dlq_hdrT *devQ,
                                              qorv_module_t **retmod);
QORV_EXPORT const char *qorvmod_get_last_error(void);

/* Deviation modules parsed ahead of loads: a record per module, applied to every load
 * that names the queue. */
typedef struct qorvmod_deviation_t_ {
    dlq_hdrT qhdr;
    xmlChar *modname;
    xmlChar *source;    /* file path */
} qorvmod_deviation_t;
/* 'devname' is a module name or a file path; 236 when not found, 258 when it does not
 * parse (file and line logged), 224 when already in the queue. */
QORV_EXPORT status_t qorvmod_load_deviation(const xmlChar *devname, dlq_hdrT *devQ);
QORV_EXPORT void qorv_clean_save_deviationsQ(dlq_hdrT *devQ);

/* Parser control block: owns one independently loaded module (its own module set). */
typedef struct yang_pcb_t_ {
    qorv_module_t *top;     /* the loaded top module */
    dlq_hdrT modQ;          /* every module of its private set */
    status_t res;
    bool owns_set;          /* false: 'top' is borrowed from the current queue */
} yang_pcb_t;
/* Load 'modname' (a module name or a file path) with 'revision' (NULL: newest).
 * 'quiet' logs no failure (qorvmod_get_last_error still has it); 'private_set' loads
 * into a new module set owned by the PCB, so that every call gives an independently
 * owned module (else into the current queue, and the PCB borrows the module).
 * 'implement_imports' and 'parse_only' are reserved: accepted and ignored (every load
 * compiles, and imports stay import-only). 'devQ' deviations apply. A PCB may come back
 * with a failure status (and no module); the caller frees it. */
QORV_EXPORT yang_pcb_t *qorvmod_load_module_ex(const xmlChar *modname, const xmlChar *revision,
                                               bool quiet, bool implement_imports,
                                               bool private_set, bool parse_only,
                                               dlq_hdrT *devQ, status_t *res);
QORV_EXPORT void yang_free_pcb(yang_pcb_t *pcb);

/* ---- search results ---- */
typedef struct qorvmod_search_result_t_ {
    dlq_hdrT qhdr;
    xmlChar *module;
    xmlChar *belongsto;     /* submodule: its module */
    xmlChar *revision;      /* NULL allowed */
    xmlChar *namespacestr;  /* module namespace, NULL for a submodule or unknown */
    xmlChar *source;        /* full path; NULL: must be fetched */
    qorv_module_t *mod;     /* loaded module when known; not owned */
    status_t res;           /* 0 found; 236 or 314: must be fetched */
    struct cap_rec_t_ *cap; /* capability that named it; not owned */
    bool ismod;             /* module (true) or submodule */
    bool islocal;           /* a local copy exists */
    bool mark;              /* free for the caller */
} qorvmod_search_result_t;

QORV_EXPORT qorvmod_search_result_t *qorvmod_new_search_result(void);
/* New result without source, status 236 (must be fetched). */
QORV_EXPORT qorvmod_search_result_t *qorvmod_new_search_result_str(const xmlChar *modname,
                                                                   const xmlChar *revision);
QORV_EXPORT qorvmod_search_result_t *qorvmod_clone_search_result(
    const qorvmod_search_result_t *sr);
QORV_EXPORT void qorvmod_free_search_result(qorvmod_search_result_t *sr);
QORV_EXPORT void qorvmod_clean_search_result_queue(dlq_hdrT *searchQ);
/* Match by name, revision (NULL matches any) and namespace (NULL matches any). */
QORV_EXPORT qorvmod_search_result_t *qorvmod_find_search_result(dlq_hdrT *searchQ,
                                                                const xmlChar *modname,
                                                                const xmlChar *revision,
                                                                const xmlChar *nsuri);
/* Locate a module on the search path without loading it; NULL when not found. */
QORV_EXPORT qorvmod_search_result_t *qorvmod_find_module(const xmlChar *modname,
                                                         const xmlChar *revision);
/* Append a result for every module and submodule file of the search path (one per
 * file, in path order then name order). */
QORV_EXPORT status_t qorvmod_find_all_modules(dlq_hdrT *searchQ);
/* Same for the client module cache folder (qorvmod_get_modcache_dir). */
QORV_EXPORT status_t qorvmod_find_all_modules_pemb_cache(dlq_hdrT *searchQ);
/* Header of one module file: name, revision, namespace, module/submodule. */
QORV_EXPORT qorvmod_search_result_t *qorvmod_scan_file(const xmlChar *filespec, status_t *res);
/* Whether the module or submodule file has a revision statement of its own (not one in a
 * description or a comment) for the date 'revision'. */
QORV_EXPORT bool qorvmod_file_lists_revision(const xmlChar *filespec, const xmlChar *revision);

/* ---- per-user directories ---- */
/* "~/.velorin" (or the forced root) with "modules" inside; 0 or the errno status. */
QORV_EXPORT status_t qorvmod_setup_quibdir(void);
QORV_EXPORT status_t qorvmod_setup_quibdir_force(const xmlChar *forced_root);
QORV_EXPORT status_t qorvmod_setup_tempdir(void);            /* <quibdir>/tmp */
QORV_EXPORT status_t qorvmod_setup_recordtest_dir(void);     /* <quibdir>/recordtest */
QORV_EXPORT status_t qorvmod_setup_yanglib_cache_dir(void);  /* <quibdir>/.yanglib_cache */
QORV_EXPORT status_t qorvmod_setup_modcache_dir(void);       /* <quibdir>/.tessor_cache */
QORV_EXPORT const xmlChar *qorvmod_get_quibdir(void);
QORV_EXPORT const xmlChar *qorvmod_get_home(void);
QORV_EXPORT const xmlChar *qorvmod_get_tempdir(void);
QORV_EXPORT const xmlChar *qorvmod_get_recordtest_dir(void);
QORV_EXPORT const xmlChar *qorvmod_get_yanglib_cache_dir(void);
QORV_EXPORT const xmlChar *qorvmod_get_modcache_dir(void);

/* ---- temporary directories ---- */
typedef struct qorv_temp_filcb_t_ {
    dlq_hdrT qhdr;
    xmlChar *source;    /* full path */
    xmlChar *filename;  /* name part */
} qorv_temp_filcb_t;

typedef struct qorv_temp_sescb_t_ {
    dlq_hdrT qhdr;
    xmlChar *source;    /* the session's folder */
    uint32_t sidnum;
    dlq_hdrT temp_filcbQ;
} qorv_temp_sescb_t;

typedef struct qorv_temp_progcb_t_ {
    xmlChar *source;    /* the program's folder, unique per process */
    uint32_t last_sidnum;
    dlq_hdrT temp_sescbQ;
    int lock_fd;        /* the folder, locked while this process lives */
} qorv_temp_progcb_t;

/* A new folder below <quibdir>/tmp, removed with its content when freed. The folder is
 * locked (flock) for the life of the process, so that a crash leaves it unlocked. */
QORV_EXPORT qorv_temp_progcb_t *qorvmod_new_program_tempdir(status_t *res);
/* Removes the program folders ("prog" and six characters) below <quibdir>/tmp that this
 * user's dead clients left: those no live process holds locked. Returns the number
 * removed. */
QORV_EXPORT int qorvmod_clean_stale_program_tempdirs(void);
QORV_EXPORT void qorvmod_free_program_tempdir(qorv_temp_progcb_t *progcb);
QORV_EXPORT qorv_temp_sescb_t *qorvmod_new_session_tempdir(qorv_temp_progcb_t *progcb,
                                                           uint32_t sidnum, status_t *res);
QORV_EXPORT void qorvmod_free_session_tempdir(qorv_temp_sescb_t *sescb);
/* Record of a file 'filename' (a plain name, no '/') in the session folder; the file is
 * not created. 258 for an unsafe name. */
QORV_EXPORT qorv_temp_filcb_t *qorvmod_new_session_tempfile(qorv_temp_sescb_t *sescb,
                                                            const xmlChar *filename,
                                                            status_t *res);
/* Removes the file when it exists and frees the record. */
QORV_EXPORT void qorvmod_free_session_tempfile(qorv_temp_filcb_t *filcb);

/* ---- path helpers ---- */
/* Heap copy of 'fspec' with a leading "~", "~/" or "$HOME" (and $VAR at the start of a
 * segment) expanded; NULL and a status on failure (228 for an unknown variable). */
QORV_EXPORT xmlChar *qorv_get_source(const xmlChar *fspec, status_t *res);
/* Same; with 'expand_cwd' a relative path is made absolute. When the result names no
 * existing file, *res is 2001 and the expansion is still returned. */
QORV_EXPORT xmlChar *qorv_get_source_ex(const xmlChar *fspec, bool expand_cwd, status_t *res);
QORV_EXPORT bool qorvmod_test_filespec(const xmlChar *filespec);
/* Modification time; 225 when the file does not exist. */
QORV_EXPORT status_t qorvmod_get_file_mtime(const xmlChar *filespec, time_t *tstamp);

#ifdef __cplusplus
}
#endif

#endif
