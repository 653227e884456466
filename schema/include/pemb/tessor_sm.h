/*
 * YANG Schema Mount (RFC 8528) per session: one root per mount point the session's
 * modules define (made after the session's compile), the mount points the server
 * reports ("sget /schema-mounts"), the YANG library request of each pending root, and
 * the listing of a session's mount points.
 *
 * Not for: loading the modules of a root (tessor_autoload).
 */
#ifndef VELORIN_PEMB_TESSOR_SM_H
#define VELORIN_PEMB_TESSOR_SM_H

#include "pemb/pemb_export.h"
#include "qorv/qorv_const.h"
#include "qorv/ses.h"
#include "qorv/xml_util.h"
#include "status/status.h"

struct server_cb_t_;
struct session_cb_t_;
struct val_value_t_;
struct qorv_sm_rootcb_t_;

/* Reset the schema-mount roots of 'session_cb' (NULL: of every session). */
PEMB_EXPORT void sm_clear_all_rootcbs(struct session_cb_t_ *session_cb);
/* Make one root per mount point of the session's modules (module and label; the old
 * roots are freed first). 0 or 3. */
PEMB_EXPORT status_t sm_setup_session_rootcbs(struct session_cb_t_ *session_cb);
/* Send "sget /schema-mounts": 0 sent; 2001 the client has no schema mount module. */
PEMB_EXPORT status_t handle_sm_info_request(struct server_cb_t_ *server_cb,
                                            struct session_cb_t_ *session_cb);
PEMB_EXPORT void handle_sm_info_reply(struct server_cb_t_ *server_cb,
                                      struct session_cb_t_ *session_cb, ses_cb_t *scb,
                                      struct val_value_t_ *reply, bool errors);
/* Start the autoload of the next pending root: 0 started; 2001 none left; 274 the
 * manager session is gone; 258 NULL arguments. */
PEMB_EXPORT status_t handle_sm_yanglib_request(struct server_cb_t_ *server_cb,
                                               struct session_cb_t_ *session_cb);
/* The YANG library request of cur_rootcb (caller frees), or NULL. */
PEMB_EXPORT xmlChar *make_sm_get_schema_cmd(struct session_cb_t_ *session_cb, bool *direct);
PEMB_EXPORT void report_sm_session_info(struct session_cb_t_ *session_cb);
/* Search callback: continue while the root is not pending. */
PEMB_EXPORT bool rootcb_searchfn(struct qorv_sm_rootcb_t_ *rootcb, void *cookie);

#endif
