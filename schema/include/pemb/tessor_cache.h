/*
 * The client's module cache: modules fetched from servers with <get-schema>, kept in
 * <per-user dir>/.tessor_cache as "name@revision.yang" (or "name.yang") so that a later
 * session needing the same module and revision takes the file instead of fetching it.
 *
 * The index (get_modsavedcacheQ) lists exactly the files in place: an entry is added only
 * once its file has been written (atomically), and removed together with the file.
 * Names that are no YANG identifier and revisions that are not YYYY-MM-DD are refused
 * (258) before any path is built, so a server's names never leave the cache folder.
 *
 * Not for: module loading (tessor_autoload), saved module sets (tessor_module_set).
 */
#ifndef VELORIN_PEMB_TESSOR_CACHE_H
#define VELORIN_PEMB_TESSOR_CACHE_H

#include "pemb/pemb_export.h"
#include "qorv/qorv_const.h"
#include "qorv/qorvmod.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct obj_template_t_;

/* A module name that is a YANG identifier and a revision (NULL allowed) of the form
 * YYYY-MM-DD: the only names module files are made from. */
PEMB_EXPORT bool module_file_name_ok(const xmlChar *module, const xmlChar *revision);

/* Copy a fetched module file into the cache (autoload-cache on). 0 also when the setting
 * is off or the module is cached already; 258 bad name; 100 a file cannot be opened;
 * 103 a write or the final rename failed (nothing left behind); 3 memory. */
PEMB_EXPORT status_t copy_module_to_cache(const xmlChar *module, const xmlChar *revision,
                                          const xmlChar *source);
/* The index entry of the module (revision NULL matches only an entry without one). */
PEMB_EXPORT qorvmod_search_result_t *check_this_module_in_cache(const xmlChar *module,
                                                                const xmlChar *revision);
/* Remove the module's file and its index entry; the saved module sets listing it are
 * marked. 0; 258 bad name; 225 no such file; the system error's status otherwise. */
PEMB_EXPORT status_t delete_a_module_from_cache(struct server_cb_t_ *server_cb,
                                                const xmlChar *module,
                                                const xmlChar *revision);
/* Append an index entry with copies of the texts. 0 or 3. */
PEMB_EXPORT status_t do_savedcahedQ_copy(const xmlChar *module, const xmlChar *revision);
/* List the cached modules but those that failed to load in 'session_cb'. */
PEMB_EXPORT void show_tessor_cache(struct server_cb_t_ *server_cb,
                                   struct session_cb_t_ *session_cb, help_mode_t mode);
/* Delete every cached module but those that failed in 'session_cb', and the saved
 * module sets. */
PEMB_EXPORT void clear_cache(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb);
/* At teardown, keep or clear the module cache by the autoload-save-cache setting. */
PEMB_EXPORT void tessor_cache_cleanup(struct server_cb_t_ *server_cb,
                                      struct session_cb_t_ *session_cb);
/* Free the session's cacheresultQ. */
PEMB_EXPORT void clean_cacheresultQ(struct session_cb_t_ *session_cb);
/* The command "cache": clear, or delete= with revision=. "delete" of a module that is
 * not cached (or only with another revision) gives 225. */
PEMB_EXPORT status_t do_cache(struct server_cb_t_ *server_cb, struct session_cb_t_ *session_cb,
                              struct obj_template_t_ *rpc, const xmlChar *line, uint32_t len);

#endif
