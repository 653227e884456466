/*
 * Yangmap model mapping: files that map the containers and lists of one YANG model
 * onto another, read against the container "yangmap" of module "harvane-yangmap".
 *
 * Here: loading the module at start-up and the yangmap files named by the yangmap
 * parameter, kept until shutdown. Applying the mappings to sessions joins this module
 * later.
 *
 * Not for: loading modules of servers (tessor_autoload).
 */
#ifndef VELORIN_PEMB_TESSOR_YANGMAP_H
#define VELORIN_PEMB_TESSOR_YANGMAP_H

#include "pemb/pemb_export.h"
#include "qorv/xml_util.h"
#include "status/status.h"

/* Load the module and find its container (once; later calls return 0). Non-zero ends
 * start-up. */
PEMB_EXPORT status_t yangmap_init(void);
/* Load one yangmap file. 0 (also for a file already loaded); 2 for NULL; 7 before
 * yangmap_init; 3 when memory runs out; the load status otherwise (logged). */
PEMB_EXPORT status_t yangmap_load(const xmlChar *filespec);
/* Free every loaded yangmap. */
PEMB_EXPORT void yangmap_cleanup(void);

struct session_cb_t_;
struct val_value_t_;
struct mgr_scb_t_;
/* The session's mappings, before and after its modules are compiled. Applying mappings
 * to a session is not built yet: both do nothing and return 0. */
PEMB_EXPORT status_t yangmap_session_pre_setup(struct session_cb_t_ *session_cb,
                                               struct mgr_scb_t_ *mscb);
PEMB_EXPORT status_t yangmap_session_setup(struct session_cb_t_ *session_cb);
/* Map a configuration-mode payload ('config' root) before it is sent; 'defop' is the
 * request's default operation. Not built yet: changes nothing and returns 0. */
PEMB_EXPORT status_t yangmap_check_edit(struct session_cb_t_ *session_cb,
                                        struct val_value_t_ *payload, uint32_t defop);

#endif
