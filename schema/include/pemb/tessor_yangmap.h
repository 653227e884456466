/*
 * Yangmap model mapping: files that map the containers and lists of one YANG model
 * onto another, read against the container "yangmap" of module "harvane-yangmap".
 *
 * Here: loading the module at start-up and the yangmap files named by the yangmap
 * parameter, kept until shutdown; activating them for a session whose server has the
 * target modules (marks on the schema objects), converting configuration edits, and
 * the key objects on the other side of a map for completion.
 *
 * Not for: loading modules of servers (tessor_autoload).
 */
#ifndef VELORIN_PEMB_TESSOR_YANGMAP_H
#define VELORIN_PEMB_TESSOR_YANGMAP_H

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

/* Load the module and find its container, once: a second call before yangmap_cleanup
 * gives 7. Non-zero ends start-up. */
PEMB_EXPORT status_t yangmap_init(void);
/* Load one yangmap file. 0 (also for a file already loaded); 2 for NULL; 7 before
 * yangmap_init; 3 when memory runs out; the load status otherwise (logged). */
PEMB_EXPORT status_t yangmap_load(const xmlChar *filespec);
/* Free every loaded yangmap. */
PEMB_EXPORT void yangmap_cleanup(void);
/* Some yang map is loaded: sessions' trees may get marks of their own. */
PEMB_EXPORT bool yangmap_any_loaded(void);

struct session_cb_t_;
struct val_value_t_;
struct mgr_scb_t_;
struct obj_template_t_;
/* The session's mappings, before and after its modules are compiled. pre_setup frees
 * the session's old active maps and injects the source modules of every map whose
 * target modules are all among the session's search results; setup resolves and checks
 * each map and activates the valid ones (invalid: logged at debug, map skipped). 0;
 * 2 for a NULL argument; 3 when memory runs out. */
PEMB_EXPORT status_t yangmap_session_pre_setup(struct session_cb_t_ *session_cb,
                                               struct mgr_scb_t_ *mscb);
PEMB_EXPORT status_t yangmap_session_setup(struct session_cb_t_ *session_cb);
/* Free the session's active maps; the marks they set come off the objects that still
 * exist. */
PEMB_EXPORT void yangmap_session_cleanup(struct session_cb_t_ *session_cb);
/* Map a configuration-mode payload ('config' root) before it is sent, in place: each
 * top-level mapped source node becomes its target tree; 'defop' is the request's default
 * operation (op_defop_t). 0; a conversion failure is logged and returned (the payload
 * must not be sent). */
PEMB_EXPORT status_t yangmap_check_edit(struct session_cb_t_ *session_cb,
                                        struct val_value_t_ *payload, uint32_t defop);
/* The object on the other side of a map for 'keyobj' of the mapped source list
 * 'listobj', or NULL. */
PEMB_EXPORT struct obj_template_t_ *yangmap_get_keyobj(struct obj_template_t_ *listobj,
                                                      struct obj_template_t_ *keyobj);

#endif
